#pragma once

#include <QString>

#include "queue/queue.h"

namespace kestu {

// The three skip settings as they stand now; the details judge every item by
// the current rules, not by those of its plan.
struct SkipRuleSettings {
    bool skip_if_hevc = false;
    bool skip_if_low_bitrate = false;
    bool skip_if_same_resolution = false;
};

// Read-only description of one queue item: status, source, plan, upscaling
// and how the skip rules judge it. Lines joined by "\n", none after the last.
QString _format_details_text(const QueueItem& item, const SkipRuleSettings& skips);

// Length in characters (code points), as the details' log line reports it.
qsizetype character_count(const QString& text);

// The first max_chars characters of a text as a single-quoted literal: line
// breaks, tabs, quotes and backslashes escaped, so it fits on one log line.
QString quoted_preview(const QString& text, qsizetype max_chars = 200);

} // namespace kestu
