#pragma once

#include <QString>

#include "media/skip_rules.h"
#include "queue/queue.h"

namespace kestu {

// What an attempt at the item would do with the options as they are now,
// as the window works it out before showing the details.
struct ItemPreview {
    // "encode to /videos_converted/a.mp4", "skip: output exists", ...
    QString outcome;
    // The changes the attempt would make to the options for this source.
    QStringList notes;
};

// What the window knows beyond the item itself.
struct DetailsContext {
    // The options the encode will read when it starts (an item still to be
    // encoded); without them the item's own plan is shown.
    std::optional<EncodePlan> plan_now;
    std::optional<ItemPreview> preview;
    std::optional<long long> source_size; // bytes
};

// Read-only description of one queue item for a person: where it stands,
// its source (path, size, length, codec), what its encode does or did (the
// output and the options), and how the skip rules judge it, with the rules
// ticked now and the very tests the encode applies. Lines joined by "\n",
// none after the last.
QString format_details_text(const QueueItem& item, const SkipRules& skips,
                            const DetailsContext& context = {});

// Length in characters (code points), as the details' log line reports it.
qsizetype character_count(const QString& text);

// The first max_chars characters of a text as a single-quoted literal: line
// breaks, tabs, quotes and backslashes escaped, so it fits on one log line.
QString quoted_preview(const QString& text, qsizetype max_chars = 200);

} // namespace kestu
