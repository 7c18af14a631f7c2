#pragma once

#include <optional>

#include "base/settings.h"

namespace kestu {

// The part of each source the Clip / Trim tab selects, in seconds of the
// source's own timeline.
struct ClipRange {
    double start = 0.0;
    double end = 0.0; // 0: no end limit
    bool operator==(const ClipRange&) const = default;
};

// The range as it is set: unreadable values count as 0 and a negative start
// becomes 0; the end stays where it is.
ClipRange clip_range_as_set(double start, double end);

// A range whose end is set (not 0) at or before its start selects nothing.
bool ends_at_or_before_start(const ClipRange& range);

// The range as it is set, with a non-zero end below the start pulled up to it.
ClipRange normalized_clip_range(double start, double end);

// The range every encode selects while the clip is on; nothing while it is off.
std::optional<ClipRange> clip_range_of(const EncodeSnapshot& snapshot);

// Seconds of media an encode writes from a source that long: the part the
// range selects (to the source's end when the range's end is not above its
// start), or all of it without a range. Nothing when the length is unknown.
std::optional<double> encoded_length(std::optional<double> duration,
                                     const std::optional<ClipRange>& clip);

} // namespace kestu
