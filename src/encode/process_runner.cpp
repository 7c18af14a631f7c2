/*
 * Runs one ffmpeg job from start to verdict and reports on it line by line. run_encode_job starts
 * the tool, gets the source's length, then passes each trimmed output line to follow_encode_line,
 * which updates progress and statistics, holds the loop while the run is paused, and tells it when
 * to kill the tool. Once the process has ended, the exit code and the written file decide the
 * result, and exceptions caught on the way become a failed result. The pause and force-stop flags
 * are shared through the app's run control and read afresh on each line.
 */
#include "encode/process_runner.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/output_check.h"
#include "media/probe.h"
#include "media/tool_runner.h"

namespace kestu {

namespace {
// How often a suspended tool looks at the pause flag again.
constexpr std::chrono::milliseconds SUSPENDED_POLL{200};
} // namespace

std::optional<double> progress_position(const QString& line)
{
    // Built once and reused, as this runs on every output line. Digits are required in each field,
    // so "time=N/A" gives no position.
    static const QRegularExpression pattern(QStringLiteral("time=(\\d+):(\\d+):(\\d+)\\.(\\d+)"));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    const double hours = match.captured(1).toDouble();
    const double minutes = match.captured(2).toDouble();
    const double seconds = match.captured(3).toDouble();
    const double hundredths = match.captured(4).toDouble();
    // "time=00:01:30.50" gives 0 + 60 + 30 + 0.5 = 90.5 seconds.
    return hours * 3600.0 + minutes * 60.0 + seconds + hundredths / 100.0;
}

std::optional<double> progress_percent(const QString& line, double duration)
{
    // Written as a negated comparison so that a NaN duration is turned away along with zero and
    // negative ones.
    if (!(duration > 0.0))
        return std::nullopt;
    const std::optional<double> position = progress_position(line);
    if (!position)
        return std::nullopt;
    // 90.5 s of a 181 s duration gives 50.0; a position past the end, say 182 s, is held at 100.
    return std::min(100.0, *position / duration * 100.0);
}

QString percent_text(double percent)
{
    return QString::number(percent, 'f', 1) + u'%';
}

void begin_file_stats(MyApp& app, const QString& file, const std::optional<double>& duration)
{
    // The statistics get the length to be written, not the source's, so this needs the duration
    // first and has to come before the file's first on_line call.
    EncodeSettings& settings = app.settings();
    // The encode has already put the clip range into its normal form.
    app.run_stats().begin_file(file,
                               encoded_length(duration, settings.clip_enabled.get(),
                                              settings.clip_start.get(), settings.clip_end.get()),
                               RunStats::Clock::now());
    app.publish_run_status();
}

void remove_partial_output(MyApp& app, const QString& output_file)
{
    // A tool that failed before creating its file leaves nothing to remove, and nothing is logged
    // then.
    if (!QFileInfo::exists(output_file))
        return;
    if (QFile::remove(output_file))
        app.debug(QStringLiteral("Removed partial output: %1").arg(output_file));
    else
        app.debug(QStringLiteral("Could not remove partial output: %1").arg(output_file));
}

bool follow_encode_line(MyApp& app, ToolProcess& tool, const QString& line,
                        const std::optional<double>& duration, const QString& force_stop_message)
{
    const RunControl& run = app.run_control();
    // Without a duration no percent can be worked out, but the statistics below still get the
    // line.
    if (duration) {
        if (const std::optional<double> percent = progress_percent(line, *duration)) {
            app.updates().set_file_progress(*percent);
            app.updates().set_file_progress_text(percent_text(*percent));
        }
    }
    if (app.run_stats().on_line(line, RunStats::Clock::now()))
        app.publish_run_status();
    // Tested before the pause, so a run that is both paused and force stopped ends here instead of
    // being suspended.
    if (run.force_stopping) {
        app.log(force_stop_message);
        return true;
    }
    if (run.paused) {
        // Force stop is not looked at while suspended: it takes effect at the
        // first line after the resume.
        const long long pid = tool.pid();
        suspend(pid);
        app.run_stats().set_paused(true);
        app.publish_run_status();
        // The wait blocks the thread that reads the tool's output. Shutting down ends it too, and
        // the resume below then still runs, so the tool is not left suspended.
        while (run.paused && !run.shutting_down)
            std::this_thread::sleep_for(SUSPENDED_POLL);
        resume(pid);
        app.run_stats().set_paused(false);
        app.publish_run_status();
    }
    return false;
}

EncodeResult run_encode_job(MyApp& app, const EncodeJob& job)
{
    WidgetUpdates& updates = app.updates();
    // The path the tool really writes to, and so the one to check and clean up; without a partial
    // file that is the final path itself.
    const QString written = job.partial_file.isEmpty() ? job.output_file : job.partial_file;
    const QString failure_start = QStringLiteral("❌ Error during encoding: %1").arg(job.file);
    // Tells the catch block whether the tool ever ran. If it did not, a file already at that path
    // is not this attempt's and stays.
    bool started = false;
    try {
        updates.set_current_file(QStringLiteral("Now encoding: %1").arg(job.file));
        updates.set_file_progress(0);
        app.log(QStringLiteral("🎬 Now encoding: %1").arg(job.file));

        // The summary's length serves when it has one (it is the same
        // question to ffprobe). Otherwise the duration probe runs while the
        // tool starts up, which hides most of its cost on short files. Its
        // Debug Log lines are held and written before any line of the tool,
        // which waits in its pipe until then.
        QStringList probe_lines;
        // Both branches give the same future type: the deferred one just returns the known value
        // inside get(), the other probes on its own thread. The future is declared after
        // probe_lines, so on an early exit its destructor waits for the probe before the list it
        // writes to goes away.
        auto duration_probe =
            job.known_duration
                ? std::async(std::launch::deferred, [&job] { return job.known_duration; })
                : std::async(std::launch::async, [&app, &probe_lines, &job] {
                      const MediaProbe probe(
                          app.ffprobe_path(),
                          [&probe_lines](const QString& line) { probe_lines << line; });
                      return probe.get_video_duration(job.src_file);
                  });
        const auto probed_duration = [&] {
            // get() waits for the probe to finish, so the list can be read here without a lock. It
            // may be called only once, and it rethrows what the probe threw.
            const std::optional<double> value = duration_probe.get();
            for (const QString& line : std::as_const(probe_lines))
                app.debug(line);
            return value;
        };

        int exit_code = -1;
        bool killed = false;
        std::optional<double> duration;
        RecentLines recent;
        {
            // Leaving this block ends a tool that is still running (one that
            // was killed is reaped here) before its output file is touched.
            ToolProcess tool;
            QString error;
            // The command must not be empty: its first entry is the program, the rest are the
            // arguments.
            const bool tool_started =
                tool.start(job.cmd.first(), job.cmd.mid(1), ConsoleMode::Hidden, &error);
            // Collected even when the start failed, so that the probe's lines reach the Debug Log
            // before the error is thrown.
            duration = probed_duration();
            if (!tool_started)
                throw std::runtime_error(error.toStdString());
            started = true;
            begin_file_stats(app, job.file, duration);

            const RunControl& run = app.run_control();
            const auto stop_asked = [&run] { return run.force_stopping.load(); };
            while (const std::optional<QString> raw = tool.read_line(stop_asked)) {
                const QString line = raw->trimmed();
                if (!line.isEmpty())
                    app.debug(line);
                // Kept so that a failure can be explained later by the tool's own words.
                recent.add(line);
                if (follow_encode_line(app, tool, line, duration,
                                       QStringLiteral("💥 Force stop! Killing ffmpeg."))) {
                    tool.kill();
                    killed = true;
                    break;
                }
            }
            // A killed tool has no exit code worth asking for; the killed branch below returns
            // before exit_code is looked at.
            if (!killed)
                exit_code = tool.wait_for_exit();
        }
        if (killed) {
            remove_partial_output(app, written);
            return EncodeResult::failed();
        }
        if (exit_code != 0) {
            const QString said = ffmpeg_error_line(recent.lines());
            QString reason = said;
            // The tool's own error line comes first. Failing that, a negative code reads as a kill
            // or crash, and a code such as 1 is quoted as "exit status 1".
            if (reason.isEmpty())
                reason = exit_code < 0
                             ? QStringLiteral("ffmpeg was killed or crashed")
                             : QStringLiteral("ffmpeg ended with exit status %1").arg(exit_code);
            app.log(QStringLiteral("%1 – %2").arg(failure_start, reason));
            remove_partial_output(app, written);
            return EncodeResult::failed();
        }
        // An exit code of 0 alone is not taken as success; the file must exist as well.
        if (!QFileInfo::exists(written)) {
            app.log(QStringLiteral("%1 – ffmpeg wrote no output file").arg(failure_start));
            return EncodeResult::failed();
        }
        // Output written straight to its final path is accepted as it is; a partial file goes
        // through finish_output, whose result stands.
        const EncodeResult result =
            job.partial_file.isEmpty()
                ? EncodeResult::done(job.output_file)
                : finish_output(app, {job.partial_file, job.output_file, job.file, failure_start,
                                      ffmpeg_error_line(recent.lines()), duration, job.clip});
        // The last position line may fall short of the duration, so a success sets the display to
        // full itself.
        if (result.success) {
            updates.set_file_progress(100);
            updates.set_file_progress_text(QStringLiteral("100.0%"));
        }
        return result;
    } catch (const std::exception& error) {
        app.log(QStringLiteral("❌ Fatal error in encode_one_file: %1")
                    .arg(QString::fromStdString(error.what())));
        if (started)
            remove_partial_output(app, written);
        return EncodeResult::failed();
    }
}

} // namespace kestu
