// Add Folder on a tree of 1,000 small real videos, through the window's own
// add command, against ffprobe run over the same files one after another in
// this process; the longest stall of the UI event loop while the add runs;
// the time of the queue commands and the resident memory with 10,000 rows.
//
//   build/bin/bench_folder_add [repetitions]
//
// The tree is made once (ten clips made by ffmpeg, linked into ten folders
// of a hundred) and kept in bench-cache/ beside the build's bin/ folder.
// Each measurement runs `repetitions` times (default 3), interleaved; the
// best run counts, which damps the noise of a shared machine.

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
#include <memory>
#include <vector>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#include "app/my_app.h"
#include "base/dialogs.h"
#include "media/probe.h"
#include "media/tool_runner.h"
#include "queue/folder_add.h"
#include "ui/main_window.h"
#include "ui/queue_view.h"

using namespace kestu;

namespace {

constexpr int FOLDERS = 10;
constexpr int PER_FOLDER = 100;
constexpr int BIG_QUEUE = 10000;

// Answers the folder chooser with one folder; everything else is cancelled.
class FolderDialogs : public UnattendedDialogs {
public:
    FolderDialogs() : UnattendedDialogs(false) {}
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

// Ten distinct clips, each linked (or copied) into ten folders of a hundred.
QStringList make_tree(const QString& root)
{
    const QString clips = QDir(root).filePath(QStringLiteral("clips"));
    const QString tree = QDir(root).filePath(QStringLiteral("tree"));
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
    for (int folder = 0; folder < FOLDERS; ++folder) {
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
    qint64 longest_stall_ms = 0;
    int rows = 0;
};

AddRun add_through_window(MyApp& app, ui::MainWindow& window, FolderDialogs& dialogs,
                          const QString& folder)
{
    ui::QueueView* view = window.queue_view();
    view->queue_clear();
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
        if (!app.adding())
            loop.quit();
    });

    QElapsedTimer timer;
    timer.start();
    ticks.start();
    ticker.start(5);
    done.start(1);
    view->queue_add_folder();
    loop.exec();
    result.wall = seconds(timer);
    ticker.stop();
    done.stop();
    result.rows = view->queue_list()->topLevelItemCount();
    return result;
}

double probe_one_by_one(const QString& ffprobe, const QStringList& files)
{
    const MediaProbe probe(ffprobe, [](const QString&) {});
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : files)
        probe.probe_quick(file);
    return seconds(timer);
}

template <typename Fn> double timed_ms(Fn&& fn)
{
    QElapsedTimer timer;
    timer.start();
    fn();
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // 0 repetitions: only the long-queue part.
    const int repetitions = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3;

    const QString cache = QDir(QCoreApplication::applicationDirPath())
                              .filePath(QStringLiteral("../bench-cache/folder_add"));
    const QStringList files = make_tree(cache);
    if (files.size() != FOLDERS * PER_FOLDER)
        return 1;
    const QString tree = QDir(cache).filePath(QStringLiteral("tree"));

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
                FOLDERS * PER_FOLDER, FOLDERS, app->adder().probe_threads(),
                QThread::idealThreadCount(), repetitions);
    std::vector<double> sequential, added, stalls;
    for (int i = 0; i < repetitions; ++i) {
        sequential.push_back(probe_one_by_one(app->ffprobe_path(), files));
        const AddRun run = add_through_window(*app, *window, dialogs, tree);
        if (run.rows != FOLDERS * PER_FOLDER) {
            std::fprintf(stderr, "the add gave %d rows\n", run.rows);
            return 1;
        }
        added.push_back(run.wall);
        stalls.push_back(static_cast<double>(run.longest_stall_ms));
        std::printf("  run %d: sequential ffprobe %.2f s, folder add %.2f s (ratio %.2f), longest "
                    "UI stall %lld ms\n",
                    i + 1, sequential.back(), added.back(), added.back() / sequential.back(),
                    run.longest_stall_ms);
    }
    if (repetitions > 0) {
        const double best_sequential = *std::min_element(sequential.begin(), sequential.end());
        const double best_added = *std::min_element(added.begin(), added.end());
        const double best_stall = *std::min_element(stalls.begin(), stalls.end());
        std::printf("folder add / sequential ffprobe: %.2f (%.2f s / %.2f s; target <= 0.60)\n",
                    best_added / best_sequential, best_added, best_sequential);
        std::printf("longest UI stall during the add: %.0f ms (target <= 50 ms)\n", best_stall);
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
            std::vector<QueueItem> batch(prepared.begin() + static_cast<long>(start),
                                         prepared.begin() + static_cast<long>(end));
            view->items_added(app->queue().add_prepared(std::move(batch)));
        }
        QCoreApplication::processEvents();
    });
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
    std::fflush(stdout);

    app.reset();
    window.reset();
    return 0;
}
