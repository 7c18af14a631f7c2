#pragma once

#include <QString>

#include "media/skip_rules.h"
#include "queue/queue.h"

namespace kestu {

// Read-only description of one queue item: status, source, plan, upscaling
// and how the skip rules judge it, with the rules ticked now (not those of
// the item's plan) and the very tests the encode applies. Lines joined by
// "\n", none after the last.
QString format_details_text(const QueueItem& item, const SkipRules& skips);

// Length in characters (code points), as the details' log line reports it.
qsizetype character_count(const QString& text);

// The first max_chars characters of a text as a single-quoted literal: line
// breaks, tabs, quotes and backslashes escaped, so it fits on one log line.
QString quoted_preview(const QString& text, qsizetype max_chars = 200);

} // namespace kestu
