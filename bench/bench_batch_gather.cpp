// How long kestu-encode takes to gather a large batch before its first
// encode: a tree of video files walked, each file named once, sharded. The
// folder walk alone is timed as well, so the ratio shows what gathering adds
// to it. Prints the times and how the whole compares with the 2-second goal.
//
//   build/bin/bench_batch_gather [files]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include "queue/batch.h"
#include "queue/folder_walk.h"

using namespace kestu;

namespace {

// count empty videos, a hundred to a folder, ten folders to a parent.
bool make_tree(const QString& root, int count)
{
    for (int i = 0; i < count; ++i) {
        const QString folder =
            QStringLiteral("%1/part %2/folder %3").arg(root).arg(i / 1000).arg(i / 100);
        if (i % 100 == 0 && !QDir().mkpath(folder))
            return false;
        QFile file(QStringLiteral("%1/clip_%2.mp4").arg(folder).arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

double seconds_of(QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    QTemporaryDir dir;
    const QString root = dir.filePath(QStringLiteral("videos"));
    if (!make_tree(root, count)) {
        std::fprintf(stderr, "could not make the tree\n");
        return 1;
    }
    const SkipWords words{split_skip_words(QStringLiteral("converted")),
                          split_skip_words(QStringLiteral("sample,converted"))};

    QElapsedTimer clock;
    clock.start();
    const WalkResult walked = walk_folder(root, words);
    const double walk = seconds_of(clock);

    clock.restart();
    const Batch batch = gather_batch({root}, words);
    const double gathered_at = seconds_of(clock);
    const std::vector<BatchSource> shard = take_shard(batch.sources, {3, 8});
    const double gather = seconds_of(clock);

    // The folder named twice, as a user retrying a part might: each file once.
    clock.restart();
    const Batch twice = gather_batch({root, root}, words);
    const double twice_seconds = seconds_of(clock);

    std::printf("files: %d, walked: %lld, gathered: %zu, shard 3/8: %zu\n", count,
                static_cast<long long>(walked.videos.size()), batch.sources.size(), shard.size());
    std::printf("walk alone: %.3f s\n", walk);
    std::printf("gathering: %.3f s, and sharding: %.3f s\n", gathered_at, gather - gathered_at);
    std::printf("the folder named twice: %.3f s, %zu items\n", twice_seconds, twice.sources.size());
    std::printf("gathering / walk: %.2f\n", gather / walk);
    std::printf("gathering / 2-second goal: %.2f\n", gather / 2.0);
    return 0;
}
