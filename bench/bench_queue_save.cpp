// What keeping the queue on disk costs: adding 10,000 items with the store
// listening against adding them to a queue nobody saves, and the time of one
// write of the whole queue. Prints the ratios.
//
//   build/bin/bench_queue_save [items]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

#include "base/settings.h"
#include "queue/queue_store.h"

using namespace kestu;

namespace {

QStringList source_paths(int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QStringLiteral("/home/someone/Videos/holiday %1/clip_%2.mp4").arg(i / 100).arg(i);
    return paths;
}

// Adds every path as the window does: the item, then its probe result and plan.
double add_all(QueueManager& queue, const QStringList& paths, const EncodePlan& plan)
{
    QElapsedTimer clock;
    clock.start();
    for (const QString& path : paths) {
        const QueueItemPtr item = queue.add_file(path, QString());
        queue.with_item(item, [&plan](QueueItem& data) {
            data.src_info = SourceInfo{QStringLiteral("h264"), QStringLiteral("1920x1080"), 4500,
                                       QStringLiteral("mov"), std::nullopt};
            data.plan_info = plan;
        });
    }
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const QStringList paths = source_paths(count);
    const EncodeSettings settings;
    const EncodePlan plan = settings.snapshot_plan();
    QTemporaryDir dir;

    QueueManager bare;
    const double bare_ms = add_all(bare, paths, plan);

    QueueManager saved;
    QueueStore store(saved, dir.filePath(SAVED_QUEUE_FILE));
    saved.add_change_listener([&store] { store.changed(); });
    const double saved_ms = add_all(saved, paths, plan);

    QElapsedTimer clock;
    clock.start();
    store.flush();
    const double write_ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;

    std::printf("items: %d\n", count);
    std::printf("adding without saving: %.1f ms\n", bare_ms);
    std::printf("adding with saving:    %.1f ms  (ratio %.2f)\n", saved_ms, saved_ms / bare_ms);
    std::printf("one write of the whole queue: %.1f ms  (%.2f of adding it)\n", write_ms,
                write_ms / bare_ms);
    std::printf("writes during the adds: %zu\n", store.write_count() - 1);
    return 0;
}
