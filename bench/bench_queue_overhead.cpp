// Wall time of whole queue runs through the engine against the bare ffmpeg
// argument lists run one after another, and against HandBrakeCLI with the
// same settings when it is installed. Prints the ratios per batch.
//
//   build/bin/bench_queue_overhead [repetitions] [short|long]
//
// Each configuration runs `repetitions` times (default 1), interleaved; the
// fastest run of each counts, which damps the noise of a shared machine.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "app/app_shell.h"
#include "app/dialogs.h"
#include "app/my_app.h"
#include "app/widget_updates.h"
#include "encode/command_builder.h"
#include "media/tool_runner.h"

using namespace kestu;

namespace {

// Widget updates that go nowhere, except that the end of a run is signalled.
class QuietUpdates : public WidgetUpdates {
public:
    void log(const QString& message) override
    {
        if (message == QStringLiteral("🎉 Queue finished.")) {
            std::lock_guard guard(m_lock);
            m_finished = true;
            m_changed.notify_all();
        }
    }
    void log_without_scroll(const QString&) override {}
    void debug(const QString&) override {}
    void set_current_file(const QString&) override {}
    void set_file_progress(double) override {}
    void set_file_progress_text(const QString&) override {}
    void set_total_progress(int, const QString&) override {}
    void append_history(const QString&) override {}
    void set_stats_text(const QString&) override {}
    void refresh_item(const QueueItemPtr&) override {}
    void set_run_status(const RunStatus&) override {}
    void show_warning_and_wait(const QString&, const QString&) override {}

    void reset()
    {
        std::lock_guard guard(m_lock);
        m_finished = false;
    }
    void wait_finished()
    {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [this] { return m_finished; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_finished = false;
};

class NoDialogs : public Dialogs {
public:
    QStringList open_files(const QString&, const QList<FileFilter>&) override { return {}; }
    QString open_file(const QString&, const QList<FileFilter>&) override { return {}; }
    QString choose_folder(const QString&) override { return {}; }
    void information(const QString&, const QString&) override {}
    void warning(const QString&, const QString&) override {}
    void error(const QString&, const QString&) override {}
    bool ask_yes_no(const QString&, const QString&) override { return false; }
    std::optional<QString> pick_color(const QString&, const QString&) override { return {}; }
};

class BenchShell : public AppShell {
public:
    QuietUpdates quiet;
    NoDialogs none;
    void attach(MyApp&) override {}
    void set_window_title(const QString&) override {}
    QString set_window_icon(const QString&) override { return {}; }
    void apply_startup_theme() override {}
    void create_widgets() override {}
    void setup_traces() override {}
    bool has_display() const override { return false; }
    WidgetUpdates& updates() override { return quiet; }
    Dialogs& dialogs() override { return none; }
};

struct Batch {
    const char* label;
    int clips;
    int seconds;
    QString folder;
    QStringList sources;
};

bool run_ok(const QString& program, const QStringList& args)
{
    const ToolRun run = run_tool(program, args, {false, std::nullopt, ConsoleMode::Default});
    if (!run.succeeded())
        std::fprintf(stderr, "%s failed: %s\n%s\n", qPrintable(program), qPrintable(run.error),
                     run.err.right(2000).constData());
    return run.succeeded();
}

void make_batch(const QString& ffmpeg, Batch& batch)
{
    QDir().mkpath(batch.folder);
    const QString first = QDir(batch.folder).filePath(QStringLiteral("clip01.mp4"));
    const QString length = QString::number(batch.seconds);
    run_ok(ffmpeg, {"-y",
                    "-v",
                    "error",
                    "-f",
                    "lavfi",
                    "-i",
                    "testsrc2=size=1280x720:rate=30:duration=" + length,
                    "-f",
                    "lavfi",
                    "-i",
                    "sine=frequency=440:sample_rate=48000:duration=" + length,
                    "-c:v",
                    "libx264",
                    "-preset",
                    "veryfast",
                    "-crf",
                    "18",
                    "-pix_fmt",
                    "yuv420p",
                    "-c:a",
                    "aac",
                    "-b:a",
                    "128k",
                    "-shortest",
                    first});
    batch.sources << first;
    for (int i = 2; i <= batch.clips; ++i) {
        const QString copy =
            QDir(batch.folder).filePath(QStringLiteral("clip%1.mp4").arg(i, 2, 10, QChar('0')));
        QFile::copy(first, copy);
        batch.sources << copy;
    }
}

void empty_folder(const QString& path)
{
    QDir(path).removeRecursively();
    QDir().mkpath(path);
}

double run_engine(MyApp& app, BenchShell& shell, const Batch& batch)
{
    empty_folder(batch.folder + QStringLiteral("_converted"));
    app.queue().clear();
    app.queue().add_files(batch.sources, QString());
    shell.quiet.reset();
    QElapsedTimer timer;
    timer.start();
    app.start_queue_thread();
    shell.quiet.wait_finished();
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

double run_bare(const QString& ffmpeg, const Batch& batch, const QString& out_dir)
{
    empty_folder(out_dir);
    QElapsedTimer timer;
    timer.start();
    for (const QString& source : batch.sources) {
        EncodeCommand c;
        c.ffmpeg_path = ffmpeg;
        c.src_file = source;
        c.output_file = QDir(out_dir).filePath(QFileInfo(source).completeBaseName() + ".mp4");
        c.encoder = QStringLiteral("libx265");
        c.preset = QStringLiteral("fast");
        c.crf = QStringLiteral("22");
        c.audio.codec = QStringLiteral("aac");
        c.audio.bitrate = QStringLiteral("96k");
        c.audio.sample_rate = QStringLiteral("48000");
        c.audio.channels = QStringLiteral("2");
        c.framerate = QStringLiteral("Original");
        c.subtitle_mode = QStringLiteral("none");
        const QStringList cmd = build_encode_command(c);
        run_ok(cmd.first(), cmd.mid(1));
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

// kestu-encode on the batch's folder: a whole process per run, its start-up,
// folder walk and source probes included, as a script would pay them.
double run_command_line(const QString& cli, const Batch& batch)
{
    empty_folder(batch.folder + QStringLiteral("_converted"));
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(cli, {batch.folder});
    process.waitForFinished(-1);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "kestu-encode failed on %s\n", qPrintable(batch.folder));
    return seconds;
}

double run_handbrake(const QString& handbrake, const Batch& batch, const QString& out_dir)
{
    empty_folder(out_dir);
    QElapsedTimer timer;
    timer.start();
    for (const QString& source : batch.sources) {
        const QString out = QDir(out_dir).filePath(QFileInfo(source).completeBaseName() + ".mp4");
        run_ok(handbrake, {"-i",        source,     "-o",
                           out,         "--format", "av_mp4",
                           "-e",        "x265",     "--encoder-preset",
                           "fast",      "-q",       "22",
                           "-E",        "av_aac",   "-B",
                           "96",        "-R",       "48",
                           "--mixdown", "stereo"});
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

} // namespace

// The engine mirrors every Debug Log line to standard output, as the
// application does; a desktop program's output usually goes nowhere, so it is
// sent to /dev/null and the report goes to a copy of the original stream.
FILE* report_stream()
{
#if defined(Q_OS_UNIX)
    std::fflush(stdout);
    const int original = dup(STDOUT_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (original >= 0 && null_fd >= 0) {
        dup2(null_fd, STDOUT_FILENO);
        close(null_fd);
        if (FILE* report = fdopen(original, "w"))
            return report;
    }
#endif
    return stdout;
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    FILE* out = report_stream();
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    const QString handbrake = QStandardPaths::findExecutable(QStringLiteral("HandBrakeCLI"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr, "ffmpeg and ffprobe are needed on the PATH\n");
        return 1;
    }
    if (handbrake.isEmpty())
        std::fprintf(out, "HandBrakeCLI is not installed (apt-get install handbrake-cli): "
                          "its column is skipped.\n");

    QTemporaryDir temp;
    const QDir root(temp.path());
    const QString app_dir = root.filePath(QStringLiteral("app"));
    QDir().mkpath(app_dir);
    QFile::link(ffmpeg, QDir(app_dir).filePath(QStringLiteral("ffmpeg")));
    QFile::link(ffprobe, QDir(app_dir).filePath(QStringLiteral("ffprobe")));

    std::vector<Batch> batches{
        {"10 clips of 2 s", 10, 2, root.filePath(QStringLiteral("short")), {}},
        {"3 clips of 20 s", 3, 20, root.filePath(QStringLiteral("long")), {}},
    };
    std::fprintf(out, "Making the clips (1280x720 test pattern with a tone)...\n");
    std::fflush(out);
    if (only == QLatin1String("short"))
        batches.pop_back();
    else if (only == QLatin1String("long"))
        batches.erase(batches.begin());
    for (Batch& batch : batches)
        make_batch(ffmpeg, batch);

    BenchShell shell;
    AppEnvironment env;
    env.base_dir = app_dir;
    env.start_dir = app_dir;
    env.vendor_base_url = QStringLiteral("http://127.0.0.1:9");
    MyApp app(shell, env);
    app.startup();

    const QString cli = QDir(QCoreApplication::applicationDirPath()).filePath("kestu-encode");
    const QString bare_out = root.filePath(QStringLiteral("bare_out"));
    const QString handbrake_out = root.filePath(QStringLiteral("handbrake_out"));
    for (const Batch& batch : batches) {
        double engine = std::numeric_limits<double>::max();
        double bare = engine;
        double hb = engine;
        double command_line = engine;
        // Alternate the order, so that no configuration always meets the
        // same neighbours' load.
        for (int r = 0; r < repetitions; ++r) {
            const auto run_hb = [&] {
                if (!handbrake.isEmpty())
                    hb = std::min(hb, run_handbrake(handbrake, batch, handbrake_out));
            };
            if (r % 2 == 0) {
                bare = std::min(bare, run_bare(ffmpeg, batch, bare_out));
                engine = std::min(engine, run_engine(app, shell, batch));
                command_line = std::min(command_line, run_command_line(cli, batch));
                run_hb();
            } else {
                run_hb();
                command_line = std::min(command_line, run_command_line(cli, batch));
                engine = std::min(engine, run_engine(app, shell, batch));
                bare = std::min(bare, run_bare(ffmpeg, batch, bare_out));
            }
        }
        std::fprintf(out, "\n%s (best of %d):\n", batch.label, repetitions);
        std::fprintf(out, "  engine        %8.2f s\n  bare ffmpeg   %8.2f s\n", engine, bare);
        if (!handbrake.isEmpty())
            std::fprintf(out, "  HandBrakeCLI  %8.2f s\n", hb);
        std::fprintf(out, "  command line  %8.2f s\n", command_line);
        std::fprintf(out, "  engine / bare ffmpeg   = %.3f\n", engine / bare);
        std::fprintf(out, "  kestu-encode / bare    = %.3f  (target: %s)\n", command_line / bare,
                     batch.seconds < 10 ? "<= 1.10" : "<= 1.03");
        if (!handbrake.isEmpty())
            std::fprintf(out, "  engine / HandBrakeCLI  = %.3f\n", engine / hb);
        std::fflush(out);
    }
    return 0;
}
