#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

#include "media/tool_runner.h"

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

namespace kestu::bench {

// Processor seconds used so far by this process and its reaped children
// (user and system).
inline double processor_seconds()
{
#if defined(Q_OS_UNIX)
    double total = 0.0;
    for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                 + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
#else
    return 0.0;
#endif
}

// Runs a tool to its end; says on standard error why when it fails.
inline bool run_ok(const QString& program, const QStringList& args)
{
    const ToolRun run = run_tool(program, args, {false, std::nullopt, ConsoleMode::Default});
    if (!run.succeeded())
        std::fprintf(stderr, "%s failed: %s\n%s\n", qPrintable(program), qPrintable(run.error),
                     run.err.right(2000).constData());
    return run.succeeded();
}

// The clip the queue benches encode: a 1280x720, 30 fps test pattern (through
// `filter` when one is given) with a 440 Hz tone, `seconds` long, in H.264
// and AAC.
inline bool make_test_clip(const QString& ffmpeg, const QString& file, int seconds,
                           const QString& filter = {})
{
    const QString length = QString::number(seconds);
    QString pattern = QStringLiteral("testsrc2=size=1280x720:rate=30:duration=") + length;
    if (!filter.isEmpty())
        pattern += u',' + filter;
    return run_ok(ffmpeg, {"-y",
                           "-v",
                           "error",
                           "-f",
                           "lavfi",
                           "-i",
                           pattern,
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
                           file});
}

} // namespace kestu::bench
