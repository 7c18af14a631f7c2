#include "encode/encoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/ai_pipeline.h"
#include "encode/command_builder.h"
#include "encode/compat.h"
#include "encode/output_check.h"
#include "encode/output_names.h"
#include "media/probe.h"
#include "report/history.h"

namespace kestu {

namespace {
constexpr std::chrono::milliseconds PAUSE_POLL{100};

// The per-file delay, cut short only when the application goes away.
void wait_delay(const RunControl& run, int seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!run.shutting_down) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(left, PAUSE_POLL));
    }
}

bool is_ai_mode(const EncodeSettings& settings)
{
    return settings.upscale_mode.get() == QLatin1String("ai");
}

// The clip range the encode will select, as _get_clip_args normalises it.
std::optional<ClipRange> clip_range_of(const EncodeSettings& settings)
{
    if (!settings.clip_enabled.get())
        return std::nullopt;
    return normalized_clip_range(settings.clip_start.get(), settings.clip_end.get());
}

// Names of the regular files beside the source: what its output name may
// not collide with.
QStringList files_in_folder(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Codec names of the source's audio streams, for judging a copy.
QStringList source_audio_codecs(const MediaProbe& probe, const QString& src_file)
{
    QStringList codecs;
    const QJsonObject info = probe.ffprobe_full_info(src_file);
    for (const QJsonValue& entry : info.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("audio"))
            codecs << stream.value(QLatin1String("codec_name")).toString();
    }
    return codecs;
}
// Whether the options can work for this source, and how. Options that cannot
// work end the item with what to choose instead; options ffmpeg would refuse
// but that have a sensible stand-in go on, each change said.
CompatDecision compatibility_for(MyApp& app, const MediaProbe& probe, const QString& src_file,
                                 const QString& encoder)
{
    EncodeSettings& settings = app.settings();
    CompatRequest request;
    request.container = settings.output_format.get();
    request.encoder = encoder;
    request.remove_audio = settings.remove_audio.get();
    request.audio = audio_output_from(settings);
    request.av1_encoder = app.av1_encoder();
    if (!request.remove_audio && request.audio.codec == QLatin1String("copy"))
        request.source_audio_codecs = source_audio_codecs(probe, src_file);
    return check_compatibility(request);
}

// The audio an attempt writes: none when audio is removed.
std::optional<AudioOutput> audio_of(const EncodeSettings& settings, const CompatDecision& compat)
{
    if (settings.remove_audio.get())
        return std::nullopt;
    return compat.audio;
}
} // namespace

AttemptSettings attempt_settings(const EncodeSettings& settings)
{
    return {settings.encoder.get(),
            settings.preset.get(),
            settings.resolution.get(),
            settings.framerate.get(),
            QString::number(settings.quality.get()),
            settings.delay.get()};
}

OutputPlace output_place(const EncodeSettings& settings, const QString& src_file,
                         const QString& dest_base)
{
    const QFileInfo source(src_file);
    const QString folder = destination_folder(
        source.path(), dest_base, settings.append_folder.get(), settings.folder_suffix.get());
    OutputNameOptions name_options;
    name_options.append_filename = settings.append_filename.get();
    name_options.filename_suffix = settings.filename_suffix.get();
    name_options.output_format = settings.output_format.get();
    // A folder that does not exist yet cannot be the source's own.
    name_options.beside_sources =
        QFileInfo(folder).canonicalFilePath() == QFileInfo(source.path()).canonicalFilePath();
    const OutputName name =
        distinct_output_name(source.fileName(), files_in_folder(source.path()), name_options);
    return {folder, QDir::cleanPath(QDir(folder).absoluteFilePath(name.name)), name.changed};
}

QStringList encode_arguments(MyApp& app, const AttemptSettings& attempt, const QString& src_file,
                             const QString& output_file, const MediaSummary& summary,
                             const std::optional<AudioOutput>& audio)
{
    EncodeSettings& settings = app.settings();
    EncodeCommand command;
    command.ffmpeg_path = app.ffmpeg_path();
    command.src_file = src_file;
    command.output_file = output_file;
    command.clip_args = _get_clip_args(settings);
    command.encoder = attempt.encoder;
    command.preset = attempt.preset;
    command.crf = attempt.crf;
    command.remove_audio = !audio.has_value();
    if (audio)
        command.audio = *audio;
    command.device_args = hardware_device_args(attempt.encoder);
    command.pix_fmt = output_pixel_format(attempt.encoder, summary.pix_fmt);
    QString size_note;
    command.video_filters =
        video_filter_chain(build_upscale_filters(settings, summary, attempt.resolution),
                           attempt.encoder, summary.width, summary.height, &size_note);
    if (!size_note.isEmpty())
        app.debug(size_note);
    command.framerate = attempt.framerate;
    command.subtitle_mode = settings.subtitle_mode.get();
    return build_encode_command(command);
}

EncodePreview preview_encode(MyApp& app, const QString& src_file, const QString& dest_base)
{
    using Action = EncodePreview::Action;
    EncodeSettings& settings = app.settings();
    const AttemptSettings attempt = attempt_settings(settings);
    if (!QFileInfo::exists(src_file))
        return {Action::Missing, {}, {}, {}};
    const MediaProbe probe(app.ffprobe_path(), [&app](const QString& line) { app.debug(line); });
    const std::optional<MediaSummary> summary = probe.ffprobe_info(src_file);
    if (!summary)
        return {Action::ProbeFailed, {}, {}, {}};
    const CompatDecision compat = compatibility_for(app, probe, src_file, attempt.encoder);
    if (compat.verdict == Verdict::Refused)
        return {
            Action::Refused, {}, {}, refusal_line(QFileInfo(src_file).fileName(), compat.refusal)};
    if (should_skip_encoding(settings, *summary, attempt.resolution))
        return {Action::Skip, {}, {}, {}};
    const OutputPlace place = output_place(settings, src_file, dest_base);
    if (QFileInfo::exists(place.file))
        return {Action::OutputExists, place.file, {}, {}};
    if (is_ai_mode(settings))
        return {Action::AiPipeline, place.file, {}, {}};
    return {
        Action::Encode,
        place.file,
        encode_arguments(app, attempt, src_file, place.file, *summary, audio_of(settings, compat)),
        {}};
}

EncodeResult encode_one_file(MyApp& app, const QString& src_file, const QString& dest_base)
{
    try {
        EncodeSettings& settings = app.settings();
        const RunControl& run = app.run_control();

        const AttemptSettings attempt = attempt_settings(settings);

        if (run.force_stopping) {
            app.log(QStringLiteral("❌ Force stop triggered."));
            return EncodeResult::failed();
        }
        while (run.paused && !run.shutting_down)
            std::this_thread::sleep_for(PAUSE_POLL);

        const QFileInfo source(src_file);
        const QString file = source.fileName();
        app.log(QStringLiteral("🕐 Waiting %1 seconds before encoding %2...")
                    .arg(attempt.delay)
                    .arg(file));
        wait_delay(run, attempt.delay);

        if (!source.exists()) {
            app.log(QStringLiteral("❌ Missing file: %1").arg(src_file));
            return EncodeResult::failed();
        }
        const long long orig_size = QFileInfo(src_file).size();

        const MediaProbe probe(app.ffprobe_path(),
                               [&app](const QString& line) { app.debug(line); });
        const std::optional<MediaSummary> summary = app.summary_prefetch().take(
            probe, src_file, [&app](const QString& line) { app.debug(line); });
        if (!summary) {
            app.log(QStringLiteral("⚠️ Could not retrieve ffprobe info for %1").arg(file));
            return EncodeResult::failed();
        }

        const CompatDecision compat = compatibility_for(app, probe, src_file, attempt.encoder);
        if (compat.verdict == Verdict::Refused) {
            app.log(refusal_line(file, compat.refusal));
            return EncodeResult::refused();
        }
        for (const QString& adjustment : compat.adjustments)
            app.log(adjustment_line(file, adjustment));
        const std::optional<AudioOutput> audio = audio_of(settings, compat);

        if (is_ai_mode(settings) && !app.ensure_ai_engine(settings.upscale_ai_engine.get())) {
            app.log(QStringLiteral("❌ AI engine not available; aborting this file."));
            return EncodeResult::failed();
        }

        if (should_skip_encoding(settings, *summary, attempt.resolution)) {
            RunTotals& totals = app.totals();
            totals.skipped_files += 1;
            totals.skipped_size_total += orig_size;
            app.log(
                QStringLiteral("⏭ Skipping %1 – matches all selected skip conditions").arg(file));
            app.updates().append_history(
                QStringLiteral("%1: ⏭ Skipped (%2)\n").arg(file, format_size(orig_size)));
            return EncodeResult::skipped();
        }

        // A range that starts at or after the end would give an empty file;
        // no retry can change that, so the item is given up at once.
        if (const std::optional<ClipRange> clip = clip_range_of(settings);
            clip && clip->start > 0.0) {
            const std::optional<double> duration =
                summary->duration ? summary->duration : probe.get_video_duration(src_file);
            if (duration && clip_starts_past_end(*clip, *duration)) {
                app.log(QStringLiteral("❌ Clip start %1 is at or after the end of %2 (%3 long); "
                                       "nothing to encode.")
                            .arg(seconds_text(clip->start), file, seconds_text(*duration)));
                return EncodeResult::refused();
            }
        }

        const auto [dest_folder, output_file, name_changed] =
            output_place(settings, src_file, dest_base);
        if (!QDir().mkpath(dest_folder))
            throw std::runtime_error(
                QStringLiteral("cannot create the folder %1").arg(dest_folder).toStdString());
        if (name_changed)
            app.log(
                QStringLiteral("ℹ️ %1 is written as %2: another video in its folder has the "
                               "same name.")
                    .arg(file, QFileInfo(output_file).fileName()));

        // Left by an attempt that never finished (a crash, a power cut).
        const QString partial_file = partial_output_path(output_file);
        if (QFileInfo(partial_file).exists() || QFileInfo(partial_file).isSymLink()) {
            if (QFile::remove(partial_file))
                app.debug(QStringLiteral("Removed an unfinished output of an earlier run: %1")
                              .arg(partial_file));
        }

        // History reuses the source's summary rather than probing it again.
        const auto with_summary = [&summary](EncodeResult result) {
            if (result.success && result.output_path)
                result.source_summary = summary;
            return result;
        };

        if (QFileInfo::exists(output_file)) {
            app.log(
                QStringLiteral("⚠️ Skipping %1 – output exists: %2").arg(file, output_file));
            return with_summary(EncodeResult::done(output_file));
        }

        if (is_ai_mode(settings)) {
            const EncodeResult result = ai_upscale_and_encode_via_frames(
                app, {src_file, dest_folder, output_file, attempt.encoder, attempt.preset,
                      attempt.crf, attempt.resolution, attempt.framerate, orig_size, audio});
            if (result.success && result.output_path && !result.output_path->isEmpty()
                && QFileInfo::exists(*result.output_path))
                return with_summary(result);
            return EncodeResult::failed();
        }

        return with_summary(run_encode_job(
            app,
            {encode_arguments(app, attempt, src_file, partial_file, *summary, audio), output_file,
             src_file, file, partial_file, clip_range_of(settings), summary->duration}));
    } catch (const std::exception& error) {
        app.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        return EncodeResult::failed();
    }
}

} // namespace kestu
