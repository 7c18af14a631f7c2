#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

#include "app/my_app.h"
#include "media/probe.h"
#include "support/app_environment.h"
#include "support/fake_tools.h"
#include "support/fixtures.h"
#include "support/headless_shell.h"
#include "support/temp_folder.h"

namespace kestu::test {

// An application object over a temporary application folder holding the
// system's ffprobe and either the system's ffmpeg or a script standing in
// for it; sources and outputs go to a second temporary folder.
class EngineApp {
public:
    // Each script is a body for fake_tool::script; empty means the real tool.
    explicit EngineApp(const QString& ffmpeg_script = {}, const QString& ffprobe_script = {})
    {
        if (ffmpeg_script.isEmpty())
            QFile::link(system_ffmpeg(), base.file("ffmpeg"));
        else
            fake_tool::script(base.path(), "ffmpeg", ffmpeg_script);
        if (ffprobe_script.isEmpty())
            QFile::link(system_ffprobe(), base.file("ffprobe"));
        else
            fake_tool::script(base.path(), "ffprobe", ffprobe_script);
        AppEnvironment env = environment_in(base.path());
        // The engine's tests need neither the version check nor the encoder
        // report of start-up (the start-up tests have them); the encoder
        // list is still read when something asks for it.
        env.contact_vendor = false;
        env.report_encoders_at_startup = false;
        app = std::make_unique<MyApp>(shell, env);
        app->startup();
        shell.recorder.clear();
    }

    RecordingUpdates& rec() { return shell.recorder; }

    // A copy of a fixture under the work folder, e.g. "videos/a.mp4".
    QString source(Fixture which, const QString& relative_path)
    {
        return work.put(relative_path, which);
    }

    // Starts the queue and waits for the end of the run.
    bool run_queue()
    {
        app->start_queue_thread();
        return rec().wait_for_run_end();
    }

    // The Status Log lines so far.
    QStringList logs() { return rec().texts("log"); }

    TempFolder base;
    TempFolder work;
    HeadlessShell shell; // outlives the application object
    std::unique_ptr<MyApp> app;
};

// A stand-in for ffmpeg: for encodes (first argument "-y") it records its
// process id in pid_file, optionally creates the output (the last argument)
// as a partial file, reports progress `lines` times `interval` apart (the
// statistics line on standard error, a block of the progress report on
// standard output), then runs the real ffmpeg with the same arguments, or
// (lines < 0) reports forever. Other uses go straight to the real tool.
inline QString slow_ffmpeg_script(const QString& pid_file, int lines, const QString& interval,
                                  bool write_partial = false)
{
    QString body = QStringLiteral("case \"$1\" in -y) ;; *) exec '%1' \"$@\" ;; esac\n"
                                  "echo $$ > '%2'\n"
                                  "for a; do out=$a; done\n")
                       .arg(system_ffmpeg(), pid_file);
    if (write_partial)
        body += QStringLiteral("printf 'partial' > \"$out\"\n");
    // Built by concatenation: the printf format must not meet QString::arg.
    const QString count = QString::number(lines);
    body +=
        QStringLiteral("i=0\nwhile [ ") + count + QStringLiteral(" -lt 0 ] || [ $i -lt ") + count
        + QStringLiteral(" ]; do\n"
                         "  printf 'frame=1 fps=1 size=1kB time=00:00:00.%02d speed=1x\\r' "
                         "$((i % 100)) >&2\n"
                         "  printf 'out_time_us=%d\\nfps=1.00\\nspeed=1x\\nprogress=continue\\n' "
                         "$((i % 100 * 10000))\n"
                         "  sleep ")
        + interval + QStringLiteral("; i=$((i+1))\ndone\nexec '") + system_ffmpeg()
        + QStringLiteral("' \"$@\"\n");
    return body;
}

// Probes with the system's ffprobe, outside any application object.
inline MediaProbe system_probe()
{
    return MediaProbe(system_ffprobe(), [](const QString&) {});
}

// The one-letter state of a process from /proc, or '?' when it is gone.
inline char process_state(long long pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '?';
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && close + 2 < text.size() ? text[close + 2] : '?';
}

inline long long read_pid(const QString& pid_file)
{
    QFile file(pid_file);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.readAll().trimmed().toLongLong();
}

} // namespace kestu::test
