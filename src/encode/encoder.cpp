#include "encode/encoder.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/ai_pipeline.h"
#include "encode/command_builder.h"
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
} // namespace

EncodeResult encode_one_file(MyApp& app, const QString& src_file, const QString& dest_base)
{
    try {
        EncodeSettings& settings = app.settings();
        const RunControl& run = app.run_control();

        const QString encoder = settings.encoder.get();
        const QString preset = settings.preset.get();
        const QString resolution = settings.resolution.get();
        const QString framerate = settings.framerate.get();
        const QString crf = QString::number(settings.quality.get());
        const int delay = settings.delay.get();

        if (run.force_stopping) {
            app.log(QStringLiteral("❌ Force stop triggered."));
            return EncodeResult::failed();
        }
        while (run.paused && !run.shutting_down)
            std::this_thread::sleep_for(PAUSE_POLL);

        const QFileInfo source(src_file);
        const QString file = source.fileName();
        app.log(QStringLiteral("🕐 Waiting %1 seconds before encoding %2...").arg(delay).arg(file));
        wait_delay(run, delay);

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

        if (is_ai_mode(settings) && !app.ensure_ai_engine(settings.upscale_ai_engine.get())) {
            app.log(QStringLiteral("❌ AI engine not available; aborting this file."));
            return EncodeResult::failed();
        }

        if (should_skip_encoding(settings, *summary, resolution)) {
            RunTotals& totals = app.totals();
            totals.skipped_files += 1;
            totals.skipped_size_total += orig_size;
            app.log(
                QStringLiteral("⏭ Skipping %1 – matches all selected skip conditions").arg(file));
            app.updates().append_history(
                QStringLiteral("%1: ⏭ Skipped (%2)\n").arg(file, format_size(orig_size)));
            return EncodeResult::skipped();
        }

        const QString dest_folder = destination_folder(
            source.path(), dest_base, settings.append_folder.get(), settings.folder_suffix.get());
        if (!QDir().mkpath(dest_folder))
            throw std::runtime_error(
                QStringLiteral("cannot create the folder %1").arg(dest_folder).toStdString());

        const QString output_name =
            output_file_name(file, settings.append_filename.get(), settings.filename_suffix.get(),
                             settings.output_format.get());
        const QString output_file =
            QDir::cleanPath(QDir(dest_folder).absoluteFilePath(output_name));
        if (QFileInfo::exists(output_file)) {
            app.log(
                QStringLiteral("⚠️ Skipping %1 – output exists: %2").arg(file, output_file));
            return EncodeResult::done(output_file);
        }

        if (is_ai_mode(settings)) {
            const EncodeResult result = ai_upscale_and_encode_via_frames(
                app, {src_file, dest_folder, output_file, encoder, preset, crf, resolution,
                      framerate, orig_size});
            if (result.success && result.output_path && !result.output_path->isEmpty()
                && QFileInfo::exists(*result.output_path))
                return EncodeResult::done(*result.output_path);
            return EncodeResult::failed();
        }

        EncodeCommand command;
        command.ffmpeg_path = app.ffmpeg_path();
        command.src_file = src_file;
        command.output_file = output_file;
        command.clip_args = _get_clip_args(settings);
        command.encoder = encoder;
        command.preset = preset;
        command.crf = crf;
        command.remove_audio = settings.remove_audio.get();
        if (!command.remove_audio)
            command.audio = audio_output_from(settings);
        command.video_filters = build_upscale_filters(settings, *summary, resolution);
        command.framerate = framerate;
        command.subtitle_mode = settings.subtitle_mode.get();

        return run_encode_job(app, {build_encode_command(command), output_file, src_file, file});
    } catch (const std::exception& error) {
        app.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        return EncodeResult::failed();
    }
}

} // namespace kestu
