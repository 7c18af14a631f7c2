// Processes draining one manifest through claims, as cluster tasks do: each
// takes the next item whose output is neither there nor claimed by a live
// process, claims it, "encodes" it (a stand-in that writes the output through
// a hidden partial file and renames it into place without replacing) and lets
// the claim go. Checks every item was encoded exactly once and prints the
// cost per item against the 2 ms goal: the processes' whole processor time
// (claims, looks at items others took, the stand-in) over the items, the
// drain's wall time over the items, and the time spent in claim calls
// (which, with more processes than processors, includes waiting for one).
//
//   build/bin/bench_claims [processes] [items]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>

#include "base/file_names.h"
#include "base/file_system.h"
#include "encode/claims.h"

using namespace kestu;

namespace {

QString output_of(const QString& root, int item)
{
    return QStringLiteral("%1/out/folder %2/clip_%3.mp4").arg(root).arg(item / 100).arg(item);
}

// One worker: prints how many items it took and the nanoseconds spent on
// claims.
int work(const QString& root, int items)
{
    const ClaimHolder me = ClaimHolder::this_process();
    const ClaimLease lease;
    const QByteArray content = QByteArray::number(QCoreApplication::applicationPid()) + '\n';
    long long claim_ns = 0;
    int taken = 0;
    QElapsedTimer clock;
    for (int item = 0; item < items; ++item) {
        const QString output = output_of(root, item);
        clock.start();
        if (QFileInfo::exists(output) || OutputClaim::live_holder(output, lease)) {
            claim_ns += clock.nsecsElapsed();
            continue;
        }
        OutputClaim::Attempt attempt = OutputClaim::take(output, me, lease);
        claim_ns += clock.nsecsElapsed();
        if (!attempt.claim)
            continue;
        if (!QFileInfo::exists(output)) {
            const QString partial = partial_output_path(output);
            QFile file(partial);
            if (file.open(QIODevice::WriteOnly) && file.write(content) == content.size()) {
                file.close();
                if (rename_no_replace(partial, output).isEmpty())
                    ++taken;
                else
                    QFile::remove(partial);
            }
        }
        clock.start();
        attempt.claim.reset();
        claim_ns += clock.nsecsElapsed();
    }
    std::printf("%d %lld\n", taken, claim_ns);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 5 && QByteArray(argv[1]) == "--worker")
        return work(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]));

    const int processes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    const int items = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    QTemporaryDir dir;
    for (int folder = 0; folder * 100 < items; ++folder)
        QDir().mkpath(QStringLiteral("%1/out/folder %2").arg(dir.path()).arg(folder));

    QElapsedTimer wall;
    wall.start();
    std::vector<std::unique_ptr<QProcess>> workers;
    for (int i = 0; i < processes; ++i) {
        workers.push_back(std::make_unique<QProcess>());
        workers.back()->start(QCoreApplication::applicationFilePath(),
                              {"--worker", dir.path(), QString::number(items), "x"});
    }
    int taken = 0;
    long long claim_ns = 0;
    for (auto& worker : workers) {
        worker->waitForFinished(-1);
        const QList<QByteArray> figures = worker->readAllStandardOutput().trimmed().split(' ');
        taken += figures.value(0).toInt();
        claim_ns += figures.value(1).toLongLong();
    }
    const double seconds = static_cast<double>(wall.nsecsElapsed()) / 1e9;

    // Every output once, written by one process, nothing left beside them.
    int outputs = 0;
    int leftovers = 0;
    for (int item = 0; item < items; ++item)
        outputs += QFileInfo::exists(output_of(dir.path(), item)) ? 1 : 0;
    for (int folder = 0; folder * 100 < items; ++folder) {
        const QDir out(QStringLiteral("%1/out/folder %2").arg(dir.path()).arg(folder));
        for (const QString& name : out.entryList(QDir::Files | QDir::Hidden))
            leftovers += name.startsWith(u'.') ? 1 : 0;
    }
    const double per_item_ms = static_cast<double>(claim_ns) / 1e6 / items;
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    const double cpu_seconds =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    const double cpu_ms = cpu_seconds * 1000.0 / items;
    const double wall_ms = seconds * 1000.0 / items;
    std::printf("processes: %d, items: %d, wall %.2f s\n", processes, items, seconds);
    std::printf("encoded: %d (taken %d times), hidden files left: %d -> %s\n", outputs, taken,
                leftovers,
                outputs == items && taken == items && leftovers == 0 ? "each once" : "WRONG");
    std::printf("processor time: %.3f ms per item (goal 2 ms: %.2fx of it)\n", cpu_ms,
                cpu_ms / 2.0);
    std::printf("drain wall time: %.3f ms per item (goal 2 ms: %.2fx of it)\n", wall_ms,
                wall_ms / 2.0);
    std::printf("in claim calls: %.3f ms per item summed over the processes\n", per_item_ms);
    return outputs == items && taken == items && leftovers == 0 ? 0 : 1;
}
