#include "encode/attempt_planner.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include "encode/compat.h"
#include "encode/output_check.h"
#include "encode/output_names.h"
#include "media/probe.h"

namespace kestu {

namespace {
bool is_ai_mode(const EncodePlan& plan)
{
    return plan.upscale_mode == QLatin1String("ai");
}

bool copies_audio(const EncodePlan& plan)
{
    return !plan.remove_audio && plan.audio_codec == QLatin1String("copy");
}

// Codec names of the audio streams in a full probe, for judging a copy.
QStringList audio_codecs_of(const QJsonObject& full_probe)
{
    QStringList codecs;
    for (const QJsonValue& entry : full_probe.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("audio"))
            codecs << stream.value(QLatin1String("codec_name")).toString();
    }
    return codecs;
}

AttemptPlan ending(AttemptPlan plan, AttemptAction action, const QString& line)
{
    plan.action = action;
    plan.lines << line;
    return plan;
}
} // namespace

QString ai_engine_missing_line()
{
    return QStringLiteral("❌ AI engine not available; aborting this file. The AI upscaling "
                          "engine is not installed: install it with \"Download / Update AI "
                          "Engine…\" on the window's Upscaling tab, or choose another "
                          "upscaling mode.");
}

OutputPlace output_place(const EncodeSnapshot& snapshot, const QString& src_file,
                         const QString& dest_base, const QStringList& folder_files,
                         bool beside_sources)
{
    const QFileInfo source(src_file);
    const QString folder = destination_folder(source.path(), dest_base, snapshot.append_folder,
                                              snapshot.folder_suffix);
    OutputNameOptions name_options;
    name_options.append_filename = snapshot.append_filename;
    name_options.filename_suffix = snapshot.filename_suffix;
    name_options.output_format = snapshot.plan.output_format;
    name_options.beside_sources = beside_sources;
    const OutputName name = distinct_output_name(source.fileName(), folder_files, name_options);
    return {folder, QDir::cleanPath(QDir(folder).absoluteFilePath(name.name)), name.changed};
}

AttemptPlan plan_attempt(const EncodeSnapshot& snapshot, const SourceFacts& facts,
                         const PlanTools& tools)
{
    const EncodePlan& options = snapshot.plan;
    AttemptPlan plan;
    plan.file = QFileInfo(facts.src_file).fileName();
    plan.source_size = facts.size;
    plan.summary = facts.summary;
    plan.source_duration = facts.duration;
    plan.clip = clip_range_of(snapshot);

    if (!facts.exists)
        return ending(plan, AttemptAction::Fail,
                      QStringLiteral("❌ Missing file: %1").arg(facts.src_file));
    if (!facts.summary)
        return ending(
            plan, AttemptAction::Fail,
            QStringLiteral("⚠️ Could not retrieve ffprobe info for %1").arg(plan.file));
    const MediaSummary& summary = *facts.summary;

    // Options that cannot work end the item with what to choose instead;
    // options ffmpeg would refuse but that have a sensible stand-in go on,
    // each change said.
    CompatRequest request;
    request.container = options.output_format;
    request.encoder = options.encoder;
    request.remove_audio = options.remove_audio;
    request.audio = audio_output_of(options);
    request.av1_encoder = tools.av1_encoder;
    if (copies_audio(options))
        request.source_audio_codecs = audio_codecs_of(facts.full_probe);
    const CompatDecision compat = check_compatibility(request);
    if (compat.verdict == Verdict::Refused)
        return ending(plan, AttemptAction::Refuse, refusal_line(plan.file, compat.refusal));
    for (const QString& adjustment : compat.adjustments)
        plan.lines << adjustment_line(plan.file, adjustment);
    const std::optional<AudioOutput> audio =
        options.remove_audio ? std::nullopt : std::optional(compat.audio);

    // Checked before the skip rules: every item of an AI run needs the engine.
    if (is_ai_mode(options) && !facts.ai_engine) {
        plan.ai_engine_missing = true;
        return ending(plan, AttemptAction::Refuse, ai_engine_missing_line());
    }

    if (should_skip_encoding(summary, options.resolution, skip_rules_of(snapshot)))
        return ending(
            plan, AttemptAction::Skip,
            QStringLiteral("⏭ Skipping %1 – matches all selected skip conditions").arg(plan.file));

    // A range that starts at or after the end would give an empty file; no
    // retry can change that.
    if (plan.clip && plan.clip->start > 0.0 && facts.duration
        && clip_starts_past_end(*plan.clip, *facts.duration))
        return ending(
            plan, AttemptAction::Refuse,
            QStringLiteral("❌ Clip start %1 is at or after the end of %2 (%3 long); "
                           "nothing to encode.")
                .arg(seconds_text(plan.clip->start), plan.file, seconds_text(*facts.duration)));

    const OutputPlace place = output_place(snapshot, facts.src_file, facts.dest_base,
                                           facts.folder_files, facts.beside_sources);
    plan.dest_folder = place.folder;
    plan.output_file = place.file;
    plan.partial_file = partial_output_path(place.file);
    if (place.name_changed)
        plan.lines
            << QStringLiteral(
                   "ℹ️ %1 is written as %2: another video in its folder has the same name.")
                   .arg(plan.file, QFileInfo(place.file).fileName());

    if (facts.output_exists)
        return ending(
            plan, AttemptAction::OutputExists,
            QStringLiteral("⚠️ Skipping %1 – output exists: %2").arg(plan.file, place.file));

    QString size_note;
    if (is_ai_mode(options)) {
        plan.action = AttemptAction::AiPipeline;
        plan.ai = plan_ai_pipeline(snapshot,
                                   {tools.ffmpeg_path, facts.src_file, place.folder,
                                    plan.partial_file, *facts.ai_engine, facts.full_probe, audio},
                                   &size_note);
    } else {
        plan.action = AttemptAction::Encode;
        EncodeCommand command;
        command.ffmpeg_path = tools.ffmpeg_path;
        command.src_file = facts.src_file;
        command.output_file = plan.partial_file;
        command.clip_args = clip_args_for(plan.clip);
        command.encoder = options.encoder;
        command.preset = options.preset;
        command.crf = crf_text(options);
        command.remove_audio = !audio;
        if (audio)
            command.audio = *audio;
        command.device_args = hardware_device_args(options.encoder);
        command.pix_fmt = output_pixel_format(options.encoder, summary.pix_fmt);
        command.video_filters = video_filter_chain(
            build_upscale_filters(options.resolution, upscale_options_of(options)), options.encoder,
            summary.width, summary.height, &size_note);
        command.framerate = options.framerate;
        command.subtitle_mode = options.subtitle_mode;
        plan.cmd = build_encode_command(command);
    }
    if (!size_note.isEmpty())
        plan.debug_lines << size_note;
    return plan;
}

SourceFacts look_at_source(const LookTools& tools, const EncodeSnapshot& snapshot,
                           const QString& src_file, const QString& dest_base,
                           const std::function<std::optional<MediaSummary>()>& summary)
{
    const EncodePlan& options = snapshot.plan;
    SourceFacts facts;
    facts.src_file = src_file;
    facts.dest_base = dest_base;
    const QFileInfo source(src_file);
    facts.exists = source.exists();
    if (!facts.exists)
        return facts;
    facts.size = source.size();

    const MediaProbe probe(tools.ffprobe_path, tools.debug);
    facts.summary = summary ? summary() : probe.ffprobe_info(src_file);
    if (!facts.summary)
        return facts;

    const bool ai = is_ai_mode(options);
    if (ai || copies_audio(options))
        facts.full_probe = probe.ffprobe_full_info(src_file);
    if (ai && tools.ai_engine)
        facts.ai_engine = tools.ai_engine(options.upscale_ai_engine);

    facts.duration = facts.summary->duration;
    const std::optional<ClipRange> clip = clip_range_of(snapshot);
    if (!facts.duration && (ai || (clip && clip->start > 0.0)))
        facts.duration = probe.get_video_duration(src_file);

    facts.folder_files =
        QDir(source.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    const QString folder = destination_folder(source.path(), dest_base, snapshot.append_folder,
                                              snapshot.folder_suffix);
    // A folder that does not exist yet cannot be the source's own.
    facts.beside_sources =
        QFileInfo(folder).canonicalFilePath() == QFileInfo(source.path()).canonicalFilePath();
    const OutputPlace place =
        output_place(snapshot, src_file, dest_base, facts.folder_files, facts.beside_sources);
    facts.output_exists = QFileInfo::exists(place.file);
    return facts;
}

} // namespace kestu
