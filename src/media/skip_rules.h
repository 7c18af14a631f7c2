#pragma once

#include <QString>

#include "media/media_types.h"

namespace kestu {

// The Skip Rules tab's three tests of a source; the encode and the item
// details both judge by them.

struct SkipRules {
    bool if_hevc = false;
    bool if_low_bitrate = false;
    bool if_same_resolution = false;
};

// Bit rates below this count as low; 0 (not reported) counts as low too.
inline constexpr long long LOW_BITRATE_LIMIT = 1'500'000;

// How each rule's test comes out for a source, ticked or not, and whether the
// source is skipped: at least one rule ticked and every ticked test true.
struct SkipVerdict {
    bool hevc = false;
    bool low_bitrate = false;
    bool same_resolution = false; // false while the source's size is unknown
    bool skip = false;
};
SkipVerdict judge_skip_rules(const MediaSummary& probe, const QString& target_resolution,
                             const SkipRules& rules);
inline bool should_skip_encoding(const MediaSummary& probe, const QString& target_resolution,
                                 const SkipRules& rules)
{
    return judge_skip_rules(probe, target_resolution, rules).skip;
}

} // namespace kestu
