#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <sys/stat.h>

#include "base/file_names.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {
void put(const TempFolder& folder, const QString& name)
{
    QDir().mkpath(QFileInfo(folder.file(name)).path());
    QFile::copy(fixture(Fixture::H264Aac), folder.file(name));
}

bool is_fifo(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISFIFO(info.st_mode);
}
} // namespace

// Anyone who may write in an output folder can put a pipe where a claim
// goes: the item is refused with the reason, the pipe left alone, and the
// run goes on and ends; a SIGTERM ends a run at once whatever it waits on,
// the per-file delay included.
TEST(Stops, NeitherAPipeForAClaimNorADelayHoldsTheRun)
{
    TempFolder folder;
    put(folder, "src/a.mp4");
    put(folder, "src/b.mp4");
    QDir().mkpath(folder.file("src_converted"));
    const QString claim = claim_path(folder.file("src_converted/a.mp4"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(claim).constData(), 0666), 0);

    const ProgramRun run =
        run_cli({"--set", "preset=ultrafast", folder.file("src")}, RunOptions().within(60s));
    ASSERT_TRUE(run.finished) << run.err.toStdString();
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_TRUE(run.err.contains("❌ a.mp4: its output cannot be claimed")) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("is not a claim file")) << run.err.toStdString();
    EXPECT_TRUE(is_fifo(claim));
    EXPECT_FALSE(QFileInfo::exists(folder.file("src_converted/a.mp4")));
    EXPECT_TRUE(QFileInfo::exists(folder.file("src_converted/b.mp4")));

    // The pipe stays; the next run waits out a long delay before its items,
    // and is ended there.
    QFile::remove(folder.file("src_converted/b.mp4"));
    QProcess process;
    start_program(process, cli_program(), {"--set", "delay=60", folder.file("src")});
    QByteArray seen;
    ASSERT_TRUE(wait_for_output(process, seen, "Waiting 60 seconds before encoding"))
        << seen.toStdString();
    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_LT(clock.elapsed(), 1000);
    EXPECT_EQ(process.exitCode(), 130);
    EXPECT_TRUE(is_fifo(claim));
}
