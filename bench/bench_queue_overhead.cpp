// Wall time of whole queue runs through the engine against the same ffmpeg
// argument lists run bare, one after another and two at once (as xargs -P2
// would). Prints one table row per configuration and batch: best, median and
// worst of the repetitions, their spread, and the ratios of the best run to
// each bare run's best, with the targets.
//
//   build/bin/bench_queue_overhead [repetitions] [short|long]
//
// Each configuration runs `repetitions` times (default 3), in turns whose
// order rotates, so that no configuration always meets the same neighbours'
// load on a shared machine. Beside the wall times, the processor time of the
// whole run (this process and every tool it started, user and system) is
// printed: it shows the work a front end adds, and varies far less than the
// wall time on a machine shared with others. Another front end is measured by adding a row to
// the configuration table in main().

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "app/app_shell.h"
#include "app/my_app.h"
#include "base/dialogs.h"
#include "base/widget_updates.h"
#include "bench_support.h"
#include "encode/command_builder.h"
#include "media/tool_runner.h"

using namespace kestu;
using kestu::bench::run_ok;

namespace {

// Widget updates that go nowhere, except that the end of a run is signalled.
class QuietUpdates : public WidgetUpdates {
public:
    void post(Update update) override
    {
        const auto* line = std::get_if<LogLine>(&update);
        if (line && line->text == QStringLiteral("🎉 Queue finished.")) {
            std::lock_guard guard(m_lock);
            m_finished = true;
            m_changed.notify_all();
        }
    }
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

class BenchShell : public AppShell {
public:
    QuietUpdates quiet;
    UnattendedDialogs none{false};
    void attach(const AppParts&) override {}
    void set_window_title(const QString&) override {}
    void set_window_icon() override {}
    void apply_startup_theme() override {}
    void create_widgets() override {}
    void register_preset_listeners() override {}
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

void make_batch(const QString& ffmpeg, Batch& batch)
{
    QDir().mkpath(batch.folder);
    const QString first = QDir(batch.folder).filePath(QStringLiteral("clip01.mp4"));
    bench::make_test_clip(ffmpeg, first, batch.seconds);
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

double run_engine(MyApp& app, BenchShell& shell, const Batch& batch, const QString& jobs)
{
    app.settings().jobs.set(jobs);
    // Bare ffmpeg measures nothing after its encode; neither does the engine here.
    app.settings().measure_quality.set(false);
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

// Bare ffmpeg over the batch, `at_once` processes at a time, each taking the
// next source when it ends.
double run_bare(const QString& ffmpeg, const Batch& batch, const QString& out_dir, int at_once)
{
    empty_folder(out_dir);
    QElapsedTimer timer;
    timer.start();
    std::atomic<std::size_t> next{0};
    const auto encode_one = [&](const QString& source) {
        EncodeCommand c;
        c.ffmpeg_path = ffmpeg;
        c.src_file = source;
        c.output_file = QDir(out_dir).filePath(QFileInfo(source).completeBaseName() + ".mp4");
        c.encoder = QStringLiteral("libx265");
        c.preset = QStringLiteral("fast");
        c.crf = QStringLiteral("22");
        c.audio.codec = AudioCodec::Aac;
        c.audio.bitrate = QStringLiteral("96k");
        c.audio.sample_rate = QStringLiteral("48000");
        c.audio.channels = QStringLiteral("2");
        c.framerate = QStringLiteral("Original");
        c.subtitle_mode = SubtitleMode::None;
        const QStringList cmd = build_encode_command(c);
        run_ok(cmd.first(), cmd.mid(1));
    };
    const auto worker = [&] {
        for (std::size_t i = next++; i < static_cast<std::size_t>(batch.sources.size()); i = next++)
            encode_one(batch.sources[static_cast<qsizetype>(i)]);
    };
    std::vector<std::thread> others;
    for (int i = 1; i < at_once; ++i)
        others.emplace_back(worker);
    worker();
    for (std::thread& other : others)
        other.join();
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
    process.start(cli, {"--set", "measure_quality=false", batch.folder});
    process.waitForFinished(-1);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        std::fprintf(stderr, "kestu-encode failed on %s\n", qPrintable(batch.folder));
    return seconds;
}

// Best, median and worst of a configuration's runs.
struct Timings {
    std::vector<double> runs;
    std::vector<double> cpu; // processor seconds of each run
    double least_cpu() const { return *std::min_element(cpu.begin(), cpu.end()); }
    double best() const { return *std::min_element(runs.begin(), runs.end()); }
    double worst() const { return *std::max_element(runs.begin(), runs.end()); }
    double median() const
    {
        std::vector<double> sorted = runs;
        std::sort(sorted.begin(), sorted.end());
        const std::size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2.0;
    }
};

// A target: the best run over the best of the reference rows named (the
// better of them when several are), at most `ratio`.
struct Target {
    std::vector<std::size_t> references;
    double ratio;
};

// One row of the table: how a batch is run, and its targets per batch
// label (none for a reference row).
struct Config {
    const char* label;
    std::function<double(const Batch&)> run;
    std::map<std::string, std::vector<Target>> targets;
};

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
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();

    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffmpeg.isEmpty() || ffprobe.isEmpty()) {
        std::fprintf(stderr, "ffmpeg and ffprobe are needed on the PATH\n");
        return 1;
    }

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
    // Taken before a batch is left out below: the targets are per batch.
    const std::string short_batch = batches.front().label;
    const std::string long_batch = batches.back().label;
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
    // Rows 0 and 1 are the references the ratios are taken against.
    const std::vector<Config> configs{
        {"bare ffmpeg",
         [&](const Batch& batch) { return run_bare(ffmpeg, batch, bare_out, 1); },
         {}},
        {"bare ffmpeg x2",
         [&](const Batch& batch) { return run_bare(ffmpeg, batch, bare_out, 2); },
         {}},
        {"engine 1",
         [&](const Batch& batch) { return run_engine(app, shell, batch, QStringLiteral("1")); },
         {{short_batch, {{{0}, 1.03}}}, {long_batch, {{{0}, 1.03}}}}},
        {"engine Auto",
         [&](const Batch& batch) { return run_engine(app, shell, batch, JOBS_AUTO); },
         {{short_batch, {{{0}, 0.85}, {{1}, 1.05}}}, {long_batch, {{{0, 1}, 1.02}}}}},
        {"kestu-encode", [&](const Batch& batch) { return run_command_line(cli, batch); }, {}},
    };

    std::fprintf(
        out,
        "\nBest of %d runs per row; spread = (worst - best) / best; ratio = best over bare\n"
        "ffmpeg's best (one at a time, then two at once); cpu = least processor time of a run\n"
        "(user + system, tools included), cpu x = that over bare ffmpeg's (one at a time).\n"
        "engine 1 encodes one item at a time, engine Auto and kestu-encode decide by length.\n\n",
        repetitions);
    std::fprintf(out, "%-16s %-15s %8s %8s %8s %7s %7s %7s %8s %7s  %s\n", "batch", "run by",
                 "best", "median", "worst", "spread", "ratio", "ratio2", "cpu", "cpu x", "target");
    bool all_met = true;
    for (const Batch& batch : batches) {
        std::vector<Timings> timings(configs.size());
        for (int r = 0; r < repetitions; ++r) {
            for (std::size_t k = 0; k < configs.size(); ++k) {
                const std::size_t c = (k + static_cast<std::size_t>(r)) % configs.size();
                const double cpu_before = kestu::bench::processor_seconds();
                timings[c].runs.push_back(configs[c].run(batch));
                timings[c].cpu.push_back(kestu::bench::processor_seconds() - cpu_before);
            }
        }
        const double cpu_reference = timings.front().least_cpu();
        for (std::size_t c = 0; c < configs.size(); ++c) {
            const Timings& t = timings[c];
            QStringList verdicts;
            const auto found = configs[c].targets.find(batch.label);
            if (found != configs[c].targets.end()) {
                for (const Target& target : found->second) {
                    double reference = timings[target.references.front()].best();
                    QString names = QString::fromLatin1(configs[target.references.front()].label);
                    for (std::size_t i = 1; i < target.references.size(); ++i) {
                        reference = std::min(reference, timings[target.references[i]].best());
                        names = QStringLiteral("better bare");
                    }
                    const double ratio = t.best() / reference;
                    const bool met = ratio <= target.ratio;
                    all_met = all_met && met;
                    verdicts << QStringLiteral("%1 vs %2 <= %3 %4")
                                    .arg(ratio, 0, 'f', 3)
                                    .arg(names)
                                    .arg(target.ratio, 0, 'f', 2)
                                    .arg(met ? QStringLiteral("met") : QStringLiteral("MISSED"));
                }
            }
            std::fprintf(out,
                         "%-16s %-15s %7.2fs %7.2fs %7.2fs %6.1f%% %7.3f %7.3f %7.2fs %7.3f  %s\n",
                         c == 0 ? batch.label : "", configs[c].label, t.best(), t.median(),
                         t.worst(), (t.worst() - t.best()) / t.best() * 100.0,
                         t.best() / timings[0].best(), t.best() / timings[1].best(), t.least_cpu(),
                         t.least_cpu() / cpu_reference, qPrintable(verdicts.join("; ")));
        }
        std::fflush(out);
    }
    std::fprintf(out, "\n%s\n", all_met ? "All targets met." : "Some targets missed.");
    return 0;
}
