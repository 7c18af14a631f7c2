#include "app/item_details.h"

#include <QFileInfo>

#include "base/settings.h"
#include "encode/attempt_planner.h"
#include "encode/queue_runner.h"
#include "media/capability.h"
#include "online/ai_engine.h"
#include "queue/queue.h"

namespace kestu {

namespace {
// The planner's decision in the words of the details.
ItemPreview preview_of(const AttemptPlan& plan)
{
    ItemPreview preview;
    switch (plan.action) {
    case AttemptAction::Encode:
    case AttemptAction::AiPipeline:
        preview.outcome = QStringLiteral("encode to ") + plan.output_file;
        break;
    case AttemptAction::Skip:
        preview.outcome = QStringLiteral("skip it (%1)").arg(plan.skip_reason);
        break;
    case AttemptAction::Refuse:
    case AttemptAction::Fail:
        preview.outcome =
            QStringLiteral("fail: ")
            + (plan.lines.isEmpty() ? QStringLiteral("no reason given") : plan.lines.last());
        break;
    }
    // The decision's own last line is the outcome; the lines before it say
    // what changes for this source.
    QStringList notes = plan.lines;
    if (plan.action != AttemptAction::Encode && plan.action != AttemptAction::AiPipeline
        && !notes.isEmpty())
        notes.removeLast();
    preview.notes = notes;
    return preview;
}
} // namespace

DetailsContext ItemDetails::context(const QueueItem& item) const
{
    DetailsContext context;
    const QFileInfo source(item.src_path);
    if (source.isFile())
        context.source_size = source.size();
    if (item.status != ItemStatus::Pending && item.status != ItemStatus::Failed)
        return context;
    // What an attempt would do now: the options it will read and the
    // planner's decision on them, the probe the add made reused while the
    // file is unchanged.
    const EncodeSnapshot snapshot = m_parts.settings.snapshot_encode();
    context.plan_now = snapshot.plan;
    const std::optional<ProbedDetails> known = item.src_details;
    const bool unchanged =
        known && known->size == source.size() && known->modified == source.lastModified();
    LookTools tools;
    tools.ffprobe_path = m_parts.tools.ffprobe_path;
    tools.debug = m_parts.debug;
    tools.ai_engine = [this](const QString& engine) {
        return m_parts.ai_engine.installed_binary(engine);
    };
    tools.av1_encoder = [this] { return m_parts.capability.av1_encoder(); };
    std::function<DetailsProbe()> details;
    if (unchanged)
        details = [known] { return DetailsProbe{known->details, QString(), false}; };
    const SourceFacts facts = look_at_source(tools, snapshot, item.src_path, item.dest_folder,
                                             m_parts.runner.batch_outputs(snapshot), details);
    PlanTools plan_tools;
    plan_tools.ffmpeg_path = m_parts.tools.ffmpeg_path;
    context.preview = preview_of(plan_attempt(snapshot, facts, plan_tools));
    return context;
}

QString ItemDetails::text(const QueueItem& item) const
{
    const EncodeSettings& settings = m_parts.settings;
    const SkipRules skips{settings.skip_if_hevc.get(), settings.skip_if_low_bitrate.get(),
                          settings.skip_if_same_resolution.get()};
    return format_details_text(item, skips, context(item));
}

} // namespace kestu
