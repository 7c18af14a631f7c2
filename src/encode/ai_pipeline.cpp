#include "encode/ai_pipeline.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

#include <chrono>
#include <functional>
#include <stdexcept>

#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/ai_models.h"
#include "encode/command_builder.h"
#include "encode/compat.h"
#include "encode/output_check.h"
#include "encode/output_names.h"
#include "media/probe.h"
#include "media/tool_runner.h"
#include "report/history.h"

namespace kestu {

namespace {
const QString ORIGINAL = QStringLiteral("Original");

// Fails the item after its Status Log line has been written.
struct StepFailed {};

struct StepOutcome {
    bool killed = false;
    int exit_code = -1;
};

// Runs one tool of the path, every line to the Debug Log. on_line sees each
// line and returns true to have the tool killed (not waited for); the tool
// is reaped when this returns, so its files may be removed afterwards.
StepOutcome run_step(MyApp& app, const QStringList& cmd,
                     const std::function<bool(const QString&, ToolProcess&)>& on_line)
{
    ToolProcess tool;
    QString error;
    if (!tool.start(cmd.first(), cmd.mid(1), ConsoleMode::Hidden, &error))
        throw std::runtime_error(error.toStdString());
    StepOutcome outcome;
    const RunControl& run = app.run_control();
    const auto stop_asked = [&run] { return run.force_stopping.load(); };
    while (const std::optional<QString> raw = tool.read_line(stop_asked)) {
        const QString line = raw->trimmed();
        if (!line.isEmpty())
            app.debug(line);
        if (on_line && on_line(line, tool)) {
            tool.kill();
            outcome.killed = true;
            return outcome;
        }
    }
    outcome.exit_code = tool.wait_for_exit();
    return outcome;
}

// Deletes the temporary folder however the item ends.
class TempFolderGuard {
public:
    explicit TempFolderGuard(QString path) : m_path(std::move(path)) {}
    TempFolderGuard(const TempFolderGuard&) = delete;
    TempFolderGuard& operator=(const TempFolderGuard&) = delete;
    ~TempFolderGuard() { QDir(m_path).removeRecursively(); }

private:
    QString m_path;
};
} // namespace

// ---------------------------------------------------------------- the rules

AiTempPaths ai_temp_paths(const QString& dest_folder, const QString& src_file)
{
    AiTempPaths paths;
    paths.root = QDir(dest_folder)
                     .filePath(name_without_extension(QFileInfo(src_file).fileName())
                               + QStringLiteral("_ai_tmp"));
    paths.frames = QDir(paths.root).filePath(QStringLiteral("frames"));
    paths.frames_up = QDir(paths.root).filePath(QStringLiteral("frames_up"));
    paths.audio = QDir(paths.root).filePath(QStringLiteral("audio.mka"));
    return paths;
}

QString frame_pattern(const QString& frames_folder)
{
    // ffmpeg reads every "%" of an image sequence's path as part of the
    // pattern; "%%" stands for a plain one.
    QString folder = frames_folder;
    folder.replace(u'%', QStringLiteral("%%"));
    return QDir(folder).filePath(QStringLiteral("frame_%08d.png"));
}

qsizetype count_frames(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("*.png")}, QDir::Files).size();
}

QString ai_frame_rate(const QJsonObject& full_probe)
{
    for (const QJsonValue& entry : full_probe.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() != QLatin1String("video"))
            continue;
        QString rate = stream.value(QLatin1String("avg_frame_rate")).toString();
        if (rate.isEmpty())
            rate = stream.value(QLatin1String("r_frame_rate")).toString();
        if (!rate.isEmpty() && rate != QLatin1String("0/0"))
            return rate;
        break;
    }
    return QStringLiteral("30");
}

QSize ai_source_size(const QJsonObject& full_probe)
{
    for (const QJsonValue& entry : full_probe.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = entry.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("video"))
            return {stream.value(QLatin1String("width")).toInt(),
                    stream.value(QLatin1String("height")).toInt()};
    }
    return {};
}

QStringList build_frame_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& prefilter,
                                           const QString& frames_folder)
{
    QStringList cmd{ffmpeg, QStringLiteral("-y")};
    cmd << clip_args << QStringLiteral("-i") << src_file;
    if (!prefilter.isEmpty())
        cmd << QStringLiteral("-vf") << prefilter;
    cmd << frame_pattern(frames_folder);
    return cmd;
}

QStringList build_audio_extraction_command(const QString& ffmpeg, const QStringList& clip_args,
                                           const QString& src_file, const QString& audio_file)
{
    QStringList cmd{ffmpeg, QStringLiteral("-y")};
    cmd << clip_args << QStringLiteral("-i") << src_file << QStringLiteral("-vn")
        << QStringLiteral("-c:a") << QStringLiteral("copy") << audio_file;
    return cmd;
}

QStringList build_ai_engine_command(const QString& engine, const QString& frames_folder,
                                    const QString& frames_up_folder, int scale,
                                    const QString& model)
{
    return {engine,
            QStringLiteral("-i"),
            frames_folder,
            QStringLiteral("-o"),
            frames_up_folder,
            QStringLiteral("-s"),
            QString::number(scale),
            QStringLiteral("-n"),
            model};
}

QStringList build_ai_final_command(const AiFinalEncode& e)
{
    QStringList cmd{e.ffmpeg_path, QStringLiteral("-y")};
    cmd << e.device_args;
    cmd << QStringLiteral("-framerate") << e.input_framerate << QStringLiteral("-i")
        << frame_pattern(e.frames_up_folder);
    if (!e.remove_audio) {
        cmd << QStringLiteral("-i") << e.audio_file;
        cmd << QStringLiteral("-map") << QStringLiteral("0:v:0") << QStringLiteral("-map")
            << QStringLiteral("1:a:0");
    } else {
        cmd << QStringLiteral("-map") << QStringLiteral("0:v:0");
    }
    cmd << video_encoder_args(e.encoder, e.preset, e.crf);
    if (!e.pix_fmt.isEmpty())
        cmd << QStringLiteral("-pix_fmt") << e.pix_fmt;
    if (!e.video_filters.isEmpty())
        cmd << QStringLiteral("-vf") << e.video_filters;
    else if (e.resolution != ORIGINAL)
        cmd << QStringLiteral("-vf") << QStringLiteral("scale=") + e.resolution;
    if (!e.remove_audio) {
        cmd << audio_output_args(e.audio);
    } else {
        cmd << QStringLiteral("-an");
    }
    if (e.framerate != ORIGINAL)
        cmd << QStringLiteral("-r") << e.framerate;
    if (e.subtitle_mode == QLatin1String("remove"))
        cmd << QStringLiteral("-sn");
    cmd << e.output_file;
    return cmd;
}

// ------------------------------------------------------------- the pipeline

EncodeResult ai_upscale_and_encode_via_frames(MyApp& app, const AiEncodeRequest& r)
{
    EncodeSettings& settings = app.settings();
    const RunControl& run = app.run_control();
    WidgetUpdates& updates = app.updates();
    const QString file = QFileInfo(r.src_file).fileName();
    const AiTempPaths tmp = ai_temp_paths(r.dest_folder, r.src_file);
    const QString partial_file = partial_output_path(r.output_file);
    const TempFolderGuard remove_tmp(tmp.root);
    bool final_encode_started = false;

    try {
        // Frames left by an interrupted run would be encoded with this one's.
        if (QFileInfo::exists(tmp.root)) {
            app.debug(QStringLiteral("Emptying the temporary folder left by an earlier run: %1")
                          .arg(tmp.root));
            QDir(tmp.root).removeRecursively();
        }
        if (!QDir().mkpath(tmp.frames) || !QDir().mkpath(tmp.frames_up))
            throw std::runtime_error(
                QStringLiteral("cannot create the folder %1").arg(tmp.root).toStdString());
        app.log(QStringLiteral("🎨 AI Upscaling first: %1").arg(file));

        const MediaProbe probe(app.ffprobe_path(),
                               [&app](const QString& line) { app.debug(line); });
        const QJsonObject source_probe = probe.ffprobe_full_info(r.src_file);
        const QString input_framerate = ai_frame_rate(source_probe);

        const QString profile_setting = settings.upscale_ai_profile.get();
        const QString profile = normalized_ai_profile(profile_setting);
        const QString prefilter = ai_prefilter_for_profile(profile_setting);

        // The frames are taken from the clip range only, so that is what the
        // output should last.
        const std::optional<ClipRange> clip =
            settings.clip_enabled.get() ? std::optional(
                normalized_clip_range(settings.clip_start.get(), settings.clip_end.get()))
                                        : std::nullopt;

        // Frames.
        app.debug(QStringLiteral("AI step 1: extracting frames... (profile=%1, vf=%2)")
                      .arg(profile, prefilter.isEmpty() ? QStringLiteral("none") : prefilter));
        const StepOutcome frames =
            run_step(app,
                     build_frame_extraction_command(app.ffmpeg_path(), _get_clip_args(settings),
                                                    r.src_file, prefilter, tmp.frames),
                     [&](const QString&, ToolProcess&) {
                         if (!run.force_stopping)
                             return false;
                         app.log(QStringLiteral(
                             "💥 Force stop during AI frame extraction – killing ffmpeg."));
                         return true;
                     });
        if (frames.killed)
            throw StepFailed{};
        const qsizetype extracted = count_frames(tmp.frames);
        if (frames.exit_code != 0 || extracted == 0) {
            app.log(QStringLiteral("❌ Failed to extract frames for AI upscaling."));
            throw StepFailed{};
        }

        // Audio. One reading of the setting serves this step and the final
        // encode, so that the final encode never asks for a copy never made.
        const bool remove_audio = settings.remove_audio.get();
        if (!remove_audio) {
            const QStringList cmd = build_audio_extraction_command(
                app.ffmpeg_path(), _get_clip_args(settings), r.src_file, tmp.audio);
            app.debug(QStringLiteral("AI step 1b: extracting audio..."));
            app.debug(cmd.join(u' '));
            const StepOutcome audio = run_step(app, cmd, {});
            if (audio.exit_code != 0 || !QFileInfo::exists(tmp.audio)) {
                app.log(QStringLiteral("❌ Failed to extract audio for AI pipeline."));
                throw StepFailed{};
            }
        }

        // Engine.
        const std::optional<QString> engine =
            app._ai_engine_binary_path(settings.upscale_ai_engine.get());
        if (!engine || !QFileInfo::exists(*engine)) {
            app.log(QStringLiteral("❌ AI engine binary not found after ensure_ai_engine."));
            throw StepFailed{};
        }
        const AiModel model = ai_model_for_setting(settings.upscale_ai_model.get());
        app.log(QStringLiteral("🚀 Running AI upscaler: %1 (model=%2, scale=%3x)")
                    .arg(*engine, model.model_name)
                    .arg(model.scale));
        const StepOutcome upscale = run_step(
            app,
            build_ai_engine_command(*engine, tmp.frames, tmp.frames_up, model.scale,
                                    model.model_name),
            [&](const QString&, ToolProcess&) {
                if (!run.force_stopping)
                    return false;
                app.log(QStringLiteral("💥 Force stop during AI upscaling – killing AI process."));
                return true;
            });
        if (upscale.killed)
            throw StepFailed{};
        if (upscale.exit_code != 0) {
            app.log(QStringLiteral("❌ AI upscaler exited with code %1").arg(upscale.exit_code));
            throw StepFailed{};
        }
        // An engine that skips frames would give a shorter, faster video.
        if (const qsizetype enlarged = count_frames(tmp.frames_up); enlarged != extracted) {
            app.log(QStringLiteral("❌ AI upscaler wrote %1 enlarged frames for %2 extracted "
                                   "frames.")
                        .arg(enlarged)
                        .arg(extracted));
            throw StepFailed{};
        }

        // Final encode.
        updates.set_current_file(QStringLiteral("Now encoding (AI): %1").arg(file));
        updates.set_file_progress(0);
        app.log(QStringLiteral("🎬 Now encoding from AI-upscaled frames: %1").arg(file));
        const std::optional<double> duration = probe.get_video_duration(r.src_file);

        AiFinalEncode encode;
        encode.ffmpeg_path = app.ffmpeg_path();
        encode.input_framerate = input_framerate;
        encode.frames_up_folder = tmp.frames_up;
        encode.audio_file = tmp.audio;
        encode.remove_audio = remove_audio;
        encode.encoder = r.encoder;
        encode.preset = r.preset;
        encode.crf = r.crf;
        encode.resolution = r.resolution;
        if (!remove_audio)
            encode.audio = r.audio ? *r.audio : audio_output_from(settings);
        // The engine writes 8-bit RGB frames: players want them as 4:2:0, at
        // an even size (a 3x model makes an odd source size odd again).
        encode.device_args = hardware_device_args(r.encoder);
        encode.pix_fmt = output_pixel_format(r.encoder, QString());
        const QSize source_size = ai_source_size(source_probe);
        QString size_note;
        encode.video_filters = video_filter_chain(
            r.resolution == ORIGINAL ? QString() : QStringLiteral("scale=") + r.resolution,
            r.encoder, source_size.width() * model.scale, source_size.height() * model.scale,
            &size_note);
        if (!size_note.isEmpty())
            app.debug(size_note);
        encode.framerate = r.framerate;
        encode.subtitle_mode = settings.subtitle_mode.get();
        encode.output_file = partial_file;
        const QStringList cmd = build_ai_final_command(encode);

        app.debug(QStringLiteral("AI step 3: ffmpeg final encode from upscaled frames..."));
        final_encode_started = true;
        RecentLines recent;
        begin_file_stats(app, file, duration);
        const StepOutcome final_run =
            run_step(app, cmd, [&](const QString& line, ToolProcess& tool) {
                recent.add(line);
                return follow_encode_line(
                    app, tool, line, duration,
                    QStringLiteral("💥 Force stop during AI final encode – killing ffmpeg."));
            });
        if (final_run.killed)
            throw StepFailed{};
        const QString failure_start = QStringLiteral("❌ Error during AI final encode.");
        if (final_run.exit_code != 0 || !QFileInfo::exists(partial_file)) {
            const QString said = ffmpeg_error_line(recent.lines());
            app.log(said.isEmpty() ? failure_start
                                   : QStringLiteral("%1 – %2").arg(failure_start, said));
            throw StepFailed{};
        }

        EncodeResult result =
            finish_output(app, {partial_file, r.output_file, file, failure_start,
                                ffmpeg_error_line(recent.lines()), duration, clip});
        if (!result.success)
            throw StepFailed{};

        updates.append_history(
            QStringLiteral("%1: ✅ Encoded with AI Upscaling (%2 → %3)\n")
                .arg(file, format_size(r.orig_size), format_size(QFileInfo(r.output_file).size())));
        return result;
    } catch (const StepFailed&) {
    } catch (const std::exception& error) {
        app.log(QStringLiteral("❌ Fatal error in ai_upscale_and_encode_via_frames: %1")
                    .arg(QString::fromStdString(error.what())));
    }
    if (final_encode_started)
        remove_partial_output(app, partial_file);
    return EncodeResult::failed();
}

} // namespace kestu
