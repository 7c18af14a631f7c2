// A manifest for a large share: how long kestu-encode takes to list 100,000
// files once (--write-manifest), and how soon a task working from that
// manifest (--manifest) starts its first encode. Prints both times and how
// they compare with the goals (5 s to list, 1 s to the first encode).
//
//   build/bin/bench_manifest [files]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace {

// count videos, a hundred to a folder, ten folders to a parent; the first
// (in the walk's order) is a real clip, the others are empty.
bool make_tree(const QString& root, int count, const QString& clip)
{
    for (int i = 0; i < count; ++i) {
        const QString folder =
            QStringLiteral("%1/part %2/folder %3").arg(root).arg(i / 1000).arg(i / 100);
        if (i % 100 == 0 && !QDir().mkpath(folder))
            return false;
        const QString path = QStringLiteral("%1/clip_%2.mp4").arg(folder).arg(i);
        if (i == 0) {
            if (!QFile::copy(clip, path))
                return false;
            continue;
        }
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return false;
    }
    return true;
}

double seconds_of(const QElapsedTimer& clock)
{
    return static_cast<double>(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100000;
    const QString bin = QCoreApplication::applicationDirPath();
    const QString cli = QDir(bin).filePath(QStringLiteral("kestu-encode"));
    QTemporaryDir dir;
    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    if (QProcess::execute(
            QDir(bin).filePath(QStringLiteral("ffmpeg")),
            {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25", "-t", "2", clip})
        != 0) {
        std::fprintf(stderr, "could not make the clip\n");
        return 1;
    }
    const QString root = dir.filePath(QStringLiteral("videos"));
    if (!make_tree(root, count, clip)) {
        std::fprintf(stderr, "could not make the tree\n");
        return 1;
    }
    const QString manifest = dir.filePath(QStringLiteral("batch.jsonl"));

    QElapsedTimer clock;
    clock.start();
    QProcess listing;
    listing.setStandardOutputFile(QProcess::nullDevice());
    listing.setStandardErrorFile(QProcess::nullDevice());
    listing.start(cli, {"--write-manifest", manifest, "--dest", dir.filePath("out"), root});
    if (!listing.waitForFinished(600000) || listing.exitCode() != 0) {
        std::fprintf(stderr, "--write-manifest failed\n");
        return 1;
    }
    const double list_seconds = seconds_of(clock);

    // A task from start to its first encode's first line.
    clock.restart();
    QProcess task;
    task.setProcessChannelMode(QProcess::MergedChannels);
    task.start(cli, {"--manifest", manifest});
    QByteArray seen;
    while (!seen.contains("🎬 Now encoding") && task.waitForReadyRead(60000))
        seen += task.readAll();
    const double first_seconds = seconds_of(clock);
    task.kill();
    task.waitForFinished();
    if (!seen.contains("🎬 Now encoding")) {
        std::fprintf(stderr, "the task never started an encode:\n%s\n", seen.constData());
        return 1;
    }

    std::printf("files: %d\n", count);
    std::printf("--write-manifest: %.2f s (goal 5 s: %.2fx of it)\n", list_seconds,
                list_seconds / 5.0);
    std::printf("--manifest to the first encode: %.2f s (goal 1 s: %.2fx of it)\n", first_seconds,
                first_seconds / 1.0);
    return 0;
}
