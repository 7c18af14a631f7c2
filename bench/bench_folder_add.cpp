// Add Folder on a tree of 1,000 small real videos, through the window's own
// add command, against the ffprobe program run over the same files one after
// another (the details probe's question); the longest stall of the UI event
// loop while the add runs; the same add on a tree of 10,000; the time of the
// queue commands and the resident memory with 10,000 rows.
//
//   build/bin/bench_folder_add [repetitions] [--add-only]
//
// --add-only leaves out the loop of ffprobe (and so the ratios), for looking
// at the add alone.
//
// The trees are made once (ten clips made by ffmpeg, hard-linked into folders
// of a hundred) and kept in bench-cache/ beside the build's bin/ folder.
// Each measurement runs `repetitions` times (default 3), interleaved; the
// best run counts, which damps the noise of a shared machine, and the spread
// (worst - best) / best is printed beside it. Processor times (user + system,
// of this program and the tools it ran) are printed beside the wall times.

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QItemSelection>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "app/my_app.h"
#include "base/dialogs.h"
#include "bench_support.h"
#include "media/tool_runner.h"
#include "queue/folder_add.h"
#include "ui/main_window.h"
#include "ui/queue_view.h"

using namespace kestu;

namespace {

constexpr int FOLDERS = 10;
constexpr int PER_FOLDER = 100;
constexpr int BIG_QUEUE = 10000;
constexpr int BIG_FOLDERS = BIG_QUEUE / PER_FOLDER;

// Answers the folder chooser with one folder, and yes to every question (the
// Clear Queue before each add asks whether to drop the pending items).
class FolderDialogs : public UnattendedDialogs {
public:
    FolderDialogs() : UnattendedDialogs(true) {}
    QString folder;
    QString choose_folder(const QString&) override { return folder; }
};

QString system_tool(const char* name)
{
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        const QString path = QDir(QString::fromLatin1(dir)).filePath(QString::fromLatin1(name));
        if (QFileInfo(path).isExecutable())
            return path;
    }
    return QString::fromLatin1(name);
}

// Ten distinct clips, each linked (or copied) into `folders` folders of a
// hundred below root/tree_name.
QStringList make_tree(const QString& root, const QString& tree_name, int folders)
{
    const QString clips = QDir(root).filePath(QStringLiteral("clips"));
    const QString tree = QDir(root).filePath(tree_name);
    QDir().mkpath(clips);
    QStringList sources;
    const char* colours[] = {"red",  "green",   "blue", "white",  "yellow",
                             "cyan", "magenta", "gray", "orange", "purple"};
    for (int i = 0; i < FOLDERS; ++i) {
        const QString clip = QDir(clips).filePath(QStringLiteral("clip%1.mp4").arg(i));
        if (!QFileInfo::exists(clip)) {
            const ToolRun run =
                run_tool(system_tool("ffmpeg"),
                         {"-y",
                          "-v",
                          "error",
                          "-f",
                          "lavfi",
                          "-i",
                          QStringLiteral("testsrc=size=160x120:rate=25:duration=1,drawbox=c=%1:t=8")
                              .arg(QLatin1String(colours[i])),
                          "-f",
                          "lavfi",
                          "-i",
                          "sine=frequency=440:duration=1",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:a",
                          "aac",
                          "-shortest",
                          clip + ".tmp.mp4"});
            if (!run.succeeded() || !QFile::rename(clip + ".tmp.mp4", clip)) {
                std::fprintf(stderr, "ffmpeg could not make %s\n%s\n", qPrintable(clip),
                             run.err.constData());
                return {};
            }
        }
        sources << clip;
    }
    QStringList files;
    for (int folder = 0; folder < folders; ++folder) {
        const QString dir = QDir(tree).filePath(QStringLiteral("folder %1").arg(folder + 1));
        QDir().mkpath(dir);
        for (int n = 0; n < PER_FOLDER; ++n) {
            const QString file = QDir(dir).filePath(QStringLiteral("video %1.mp4").arg(n + 1));
            if (!QFileInfo::exists(file)) {
                const QString& source = sources[(folder + n) % FOLDERS];
#if defined(Q_OS_UNIX)
                if (::link(QFile::encodeName(source).constData(),
                           QFile::encodeName(file).constData())
                    != 0)
#endif
                    QFile::copy(source, file);
            }
            files << file;
        }
    }
    return files;
}

long long status_kib(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(qstrlen(field)))
                .trimmed()
                .split(' ')[0]
                .toLongLong();
    }
    return -1;
}

double seconds(const QElapsedTimer& timer)
{
    return static_cast<double>(timer.nsecsElapsed()) / 1e9;
}

struct AddRun {
    double wall = 0;
    double cpu = 0;
    qint64 longest_stall_ms = 0;
    int rows = 0;
};

struct Timed {
    double wall = 0;
    double cpu = 0;
};

double best(const std::vector<double>& values)
{
    return *std::min_element(values.begin(), values.end());
}

double spread(const std::vector<double>& values)
{
    const double least = best(values);
    return (*std::max_element(values.begin(), values.end()) - least) / least * 100.0;
}

AddRun add_through_window(MyApp& app, ui::MainWindow& window, FolderDialogs& dialogs,
                          const QString& folder)
{
    ui::QueueView* view = window.queue_view();
    // Each add starts from an empty queue: files still queued would be
    // passed over as duplicates.
    view->queue_clear();
    QCoreApplication::processEvents();
    if (!app.queue().items().empty() || view->queue_list()->topLevelItemCount() != 0)
        std::fprintf(stderr, "the queue was not cleared before the add\n");
    dialogs.folder = folder;

    AddRun result;
    QElapsedTimer ticks;
    qint64 last = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = ticks.elapsed();
        result.longest_stall_ms = std::max(result.longest_stall_ms, now - last);
        last = now;
    });
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, &loop, [&] {
        if (!app.adds().adding())
            loop.quit();
    });

    QElapsedTimer timer;
    const double cpu_before = kestu::bench::processor_seconds();
    timer.start();
    ticks.start();
    ticker.start(5);
    done.start(1);
    view->queue_add_folder();
    loop.exec();
    result.wall = seconds(timer);
    result.cpu = kestu::bench::processor_seconds() - cpu_before;
    ticker.stop();
    done.stop();
    result.rows = view->queue_list()->topLevelItemCount();
    return result;
}

// The ffprobe program asked, file after file, what the add asks of each.
Timed probe_one_by_one(const QString& ffprobe, const QStringList& files)
{
    QElapsedTimer timer;
    const double cpu_before = kestu::bench::processor_seconds();
    timer.start();
    for (const QString& file : files) {
        const ToolRun run =
            run_tool(ffprobe, {"-v", "error", "-print_format", "json", "-show_format",
                               "-show_streams", "-show_chapters", file});
        if (!run.succeeded() || run.out.isEmpty())
            std::fprintf(stderr, "ffprobe failed on %s\n", qPrintable(file));
    }
    return {seconds(timer), kestu::bench::processor_seconds() - cpu_before};
}

template <typename Fn> double timed_ms(Fn&& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

// Notes the longest event the UI thread handled, and what it was, so that a
// stall can be traced to its cause.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --m_depth;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const QString what = QStringLiteral("%1 (event %2)")
                                 .arg(QLatin1String(receiver->metaObject()->className()))
                                 .arg(static_cast<int>(event->type()));
        const bool handled = QApplication::notify(receiver, event);
        --m_depth;
        const qint64 ms = timer.elapsed();
        if (ms > longest_ms) {
            longest_ms = ms;
            longest = what;
        }
        return handled;
    }
    void reset()
    {
        longest_ms = 0;
        longest.clear();
    }
    qint64 longest_ms = 0;
    QString longest;

private:
    int m_depth = 0;
};

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TimedApplication application(argc, argv);
    // 0 repetitions: only the long-queue part.
    const int repetitions = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3;
    const bool add_only = argc > 2 && std::strcmp(argv[2], "--add-only") == 0;

    const QString cache = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../bench-cache/folder_add"));
    const QStringList files = make_tree(cache, QStringLiteral("tree"), FOLDERS);
    if (files.size() != FOLDERS * PER_FOLDER)
        return 1;
    const QString tree = QDir(cache).filePath(QStringLiteral("tree"));
    const QStringList big_files = make_tree(cache, QStringLiteral("tree10k"), BIG_FOLDERS);
    if (big_files.size() != BIG_QUEUE)
        return 1;
    const QString big_tree = QDir(cache).filePath(QStringLiteral("tree10k"));

    // An application folder holding the system's tools, as the program has.
    QTemporaryDir base;
    // The kept queue and the identifier go there too, not to the user's own.
    qputenv("XDG_CONFIG_HOME", QDir(base.path()).filePath(QStringLiteral("config")).toUtf8());
    for (const char* tool : {"ffmpeg", "ffprobe"})
        QFile::link(system_tool(tool), QDir(base.path()).filePath(QString::fromLatin1(tool)));
    AppEnvironment env;
    env.base_dir = base.path();
    env.start_dir = base.path();
    env.vendor_base_url = QStringLiteral("http://127.0.0.1:9"); // nothing listens there
    FolderDialogs dialogs;
    auto window = std::make_unique<ui::MainWindow>();
    auto app = std::make_unique<MyApp>(*window, env);
    window->set_dialogs(&dialogs);
    app->startup();
    window->show();

    std::printf("Add Folder of %d files in %d folders, %d probe threads, %d core(s); best of %d\n",
                FOLDERS * PER_FOLDER, FOLDERS, app->adds().adder().probe_threads(),
                QThread::idealThreadCount(), repetitions);
    std::vector<double> sequential, sequential_cpu, added, added_cpu, ratios, stalls;
    for (int i = 0; i < repetitions; ++i) {
        const Timed loop =
            add_only ? Timed{1.0, 1.0} : probe_one_by_one(app->ffprobe_path(), files);
        sequential.push_back(loop.wall);
        sequential_cpu.push_back(loop.cpu);
        application.reset();
        const AddRun run = add_through_window(*app, *window, dialogs, tree);
        if (run.rows != FOLDERS * PER_FOLDER) {
            std::fprintf(stderr, "the add gave %d rows\n", run.rows);
            return 1;
        }
        added.push_back(run.wall);
        added_cpu.push_back(run.cpu);
        ratios.push_back(run.wall / loop.wall);
        stalls.push_back(static_cast<double>(run.longest_stall_ms));
        std::printf("  run %d: sequential ffprobe %.2f s (cpu %.2f s), folder add %.2f s (cpu %.2f "
                    "s), ratio %.3f (cpu %.3f), longest UI stall %lld ms (longest event %lld ms: "
                    "%s)\n",
                    i + 1, loop.wall, loop.cpu, run.wall, run.cpu, ratios.back(),
                    run.cpu / loop.cpu, run.longest_stall_ms, application.longest_ms,
                    qPrintable(application.longest));
    }
    double best_sequential = 0;
    if (repetitions > 0) {
        best_sequential = best(sequential);
        const double best_added = best(added);
        std::printf("folder add / sequential ffprobe: %.3f (%.2f s / %.2f s; target <= 0.10); "
                    "spread: add %.1f%%, ffprobe %.1f%%, ratio %.3f-%.3f\n",
                    best_added / best_sequential, best_added, best_sequential, spread(added),
                    spread(sequential), best(ratios),
                    *std::max_element(ratios.begin(), ratios.end()));
        std::printf("processor time, folder add / sequential ffprobe: %.3f (%.2f s / %.2f s)\n",
                    best(added_cpu) / best(sequential_cpu), best(added_cpu), best(sequential_cpu));
        std::printf("longest UI stall during the add: %.0f ms (target <= 50 ms); worst run %.0f "
                    "ms\n",
                    best(stalls), *std::max_element(stalls.begin(), stalls.end()));
    }

    // 10,000 rows: added as the adder hands them to the view, then the
    // commands a user runs on a long queue.
    ui::QueueView* view = window->queue_view();
    view->queue_clear();
    const EncodePlan plan = app->snapshot_plan();
    std::vector<QueueItem> prepared;
    prepared.reserve(BIG_QUEUE);
    for (int i = 0; i < BIG_QUEUE; ++i) {
        QueueItem item;
        item.src_path = files[i % files.size()] + QStringLiteral(".%1.mp4").arg(i);
        SourceInfo info;
        info.codec = QStringLiteral("h264");
        info.res = QStringLiteral("160x120");
        info.bitrate_k = 80;
        info.format = QStringLiteral("mov");
        info.duration = 1.0;
        item.src_info = info;
        item.plan_info = plan;
        prepared.push_back(std::move(item));
    }
    const double insert_ms = timed_ms([&] {
        for (std::size_t start = 0; start < prepared.size(); start += 256) {
            const auto end = std::min(prepared.size(), start + 256);
            // Moved, as the adder hands its items over: the rows are the
            // queue's, not copies the bench still holds.
            std::vector<QueueItem> batch(
                std::make_move_iterator(prepared.begin() + static_cast<long>(start)),
                std::make_move_iterator(prepared.begin() + static_cast<long>(end)));
            view->items_added(app->queue().add_prepared(std::move(batch)));
        }
        QCoreApplication::processEvents();
    });
    prepared = {};
    const long long rss_kib = status_kib("VmRSS:");
    const long long peak_kib = status_kib("VmHWM:");

    QTreeWidget* tree_view = view->queue_list();
    const double select_ms = timed_ms([&] {
        tree_view->selectAll();
        (void)view->selected_keys();
    });
    const double move_all_ms = timed_ms([&] { view->queue_move_down(); });
    // Every other row selected: the worst case of separate runs.
    QItemSelection every_other;
    for (int row = 0; row < BIG_QUEUE; row += 2) {
        const QModelIndex index = tree_view->model()->index(row, 0);
        every_other.select(index, index);
    }
    const double select_half_ms = timed_ms([&] {
        tree_view->selectionModel()->select(every_other, QItemSelectionModel::ClearAndSelect
                                                             | QItemSelectionModel::Rows);
    });
    const double move_half_ms = timed_ms([&] { view->queue_move_up(); });
    const double retry_ms = timed_ms([&] { view->queue_retry_failed(); });
    // The rows were rebuilt: a selection of the new ones.
    every_other.clear();
    for (int row = 0; row < BIG_QUEUE; row += 2) {
        const QModelIndex index = tree_view->model()->index(row, 0);
        every_other.select(index, index);
    }
    tree_view->selectionModel()->select(every_other, QItemSelectionModel::ClearAndSelect
                                                         | QItemSelectionModel::Rows);
    const double remove_ms = timed_ms([&] { view->queue_remove_selected(); });
    if (tree_view->topLevelItemCount() != BIG_QUEUE / 2)
        std::fprintf(stderr, "remove left %d rows\n", tree_view->topLevelItemCount());
    std::printf("%d rows: insert %.0f ms, select all %.0f ms, move all down %.0f ms, select every "
                "other %.0f ms, move those up %.0f ms, retry failed %.0f ms, remove every other "
                "%.0f ms\n",
                BIG_QUEUE, insert_ms, select_ms, move_all_ms, select_half_ms, move_half_ms,
                retry_ms, remove_ms);
    std::printf("resident memory with %d rows: %.1f MB now, %.1f MB peak (target <= 150 MB)\n",
                BIG_QUEUE, static_cast<double>(rss_kib) / 1024.0,
                static_cast<double>(peak_kib) / 1024.0);
    if (repetitions > 0) {
        // 10,000 files: the loop of ffprobe would take ten times the 1,000
        // files' (the files are the same ten clips), so it is not run again.
        std::vector<double> big_added, big_cpu, big_stalls;
        for (int i = 0; i < repetitions; ++i) {
            application.reset();
            const AddRun run = add_through_window(*app, *window, dialogs, big_tree);
            if (run.rows != BIG_QUEUE) {
                std::fprintf(stderr, "the add gave %d rows\n", run.rows);
                return 1;
            }
            big_added.push_back(run.wall);
            big_cpu.push_back(run.cpu);
            big_stalls.push_back(static_cast<double>(run.longest_stall_ms));
            std::printf("  run %d: folder add of %d files %.2f s (cpu %.2f s), longest UI stall "
                        "%lld ms (longest event %lld ms: %s)\n",
                        i + 1, BIG_QUEUE, run.wall, run.cpu, run.longest_stall_ms,
                        application.longest_ms, qPrintable(application.longest));
        }
        const double scale = static_cast<double>(BIG_QUEUE) / (FOLDERS * PER_FOLDER);
        std::printf("folder add of %d files: %.2f s (spread %.1f%%), %.3f of %.0f x the "
                    "sequential ffprobe of 1,000; cpu %.2f s (%.3f); longest UI stall %.0f ms; "
                    "resident memory with its %d rows %.1f MB\n",
                    BIG_QUEUE, best(big_added), spread(big_added),
                    best(big_added) / (scale * best_sequential), scale, best(big_cpu),
                    best(big_cpu) / (scale * best(sequential_cpu)), best(big_stalls), BIG_QUEUE,
                    static_cast<double>(status_kib("VmRSS:")) / 1024.0);
    }
    std::fflush(stdout);

    app.reset();
    window.reset();
    return 0;
}
