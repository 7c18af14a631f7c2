/*
 * Tests a source's codec, bit rate and size, then combines the results of the ticked rules into
 * one verdict.
 */
#include "media/skip_rules.h"

#include "base/choices.h"

namespace kestu {

SkipVerdict judge_skip_rules(const MediaSummary& probe, const QString& target_resolution,
                             const SkipRules& rules)
{
    SkipVerdict verdict;
    verdict.hevc = probe.codec == QLatin1String("hevc");
    verdict.low_bitrate = probe.bitrate < LOW_BITRATE_LIMIT;
    if (probe.width != 0 && probe.height != 0) {
        const QString size = QStringLiteral("%1x%2").arg(probe.width).arg(probe.height);
        verdict.same_resolution = target_resolution == ORIGINAL || target_resolution == size;
    }
    // An unticked rule cannot block the skip. With if_hevc and if_low_bitrate ticked, an hevc
    // source at 2000000 is not skipped.
    verdict.skip = (rules.if_hevc || rules.if_low_bitrate || rules.if_same_resolution)
                   && (!rules.if_hevc || verdict.hevc)
                   && (!rules.if_low_bitrate || verdict.low_bitrate)
                   && (!rules.if_same_resolution || verdict.same_resolution);
    return verdict;
}

} // namespace kestu
