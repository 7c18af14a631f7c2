/*
 * Works out which seconds of a source an encode covers and how long the result is. The raw
 * settings first have non-finite numbers and a negative start turned to 0, then an end below the
 * start is pulled up to it, and encoded_length fits that range to a known duration. An end of 0
 * means no limit at every step.
 */
#include "base/clip_range.h"

#include <algorithm>
#include <cmath>

namespace kestu {

namespace {
double readable_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}
} // namespace

ClipRange clip_range_as_set(double start, double end)
{
    ClipRange range{readable_or_zero(start), readable_or_zero(end)};
    if (range.start < 0.0)
        range.start = 0.0;
    return range;
}

bool ends_at_or_before_start(const ClipRange& range)
{
    return range.end != 0.0 && range.end <= range.start;
}

ClipRange normalized_clip_range(double start, double end)
{
    ClipRange range = clip_range_as_set(start, end);
    if (range.end != 0.0 && range.end < range.start)
        range.end = range.start;
    return range;
}

std::optional<ClipRange> clip_range_of(const EncodeSnapshot& snapshot)
{
    if (!snapshot.clip_enabled)
        return std::nullopt;
    return normalized_clip_range(snapshot.clip_start, snapshot.clip_end);
}

std::optional<double> encoded_length(std::optional<double> duration,
                                     const std::optional<ClipRange>& clip)
{
    // Negating the comparison also turns away a NaN duration, which a plain <= 0.0 would let
    // through.
    if (!duration || !(*duration > 0.0))
        return std::nullopt;
    if (!clip)
        return duration;
    // For a 60-second source, 50 to 90 gives 10 seconds, and a start of 70 with no end gives 0.
    const double start = std::clamp(clip->start, 0.0, *duration);
    // An end not above the start sets no end (no "-to" is passed): the range
    // runs to the end of the source.
    const double end =
        clip->end > clip->start ? std::clamp(clip->end, start, *duration) : *duration;
    return end - start;
}

} // namespace kestu
