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

// Unreadable values count as 0, a negative start becomes 0 and a non-zero end
// below the start is pulled up to it.
ClipRange normalized_clip_range(double start, double end);

// The range every encode selects while the clip is on; nothing while it is off.
std::optional<ClipRange> clip_range_of(const EncodeSnapshot& snapshot);

// Seconds of media an encode writes from a source that long: the part the
// range selects (to the source's end when the range's end is not above its
// start), or all of it without a range. Nothing when the length is unknown.
std::optional<double> encoded_length(std::optional<double> duration,
                                     const std::optional<ClipRange>& clip);

} // namespace kestu
