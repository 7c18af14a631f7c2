#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <atomic>
#include <thread>

#include "app/single_instance.h"
#include "support/run_program.h"
#include "support/temp_folder.h"
#include "support/wait.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::TempFolder;

TEST(SingleInstance, ALaterStartHandsItsPathsToTheFirstOfTheSameUserOnly)
{
    TempFolder dir;
    qputenv("XDG_RUNTIME_DIR", dir.make_dir("runtime").toUtf8());
    const QString config = dir.make_dir("config");
    SingleInstance first(config);
    ASSERT_TRUE(first.claim());
    QList<QStringList> received;

    SingleInstance second(config);
    EXPECT_FALSE(second.claim());
    // Another user (another configuration folder) has a window of its own.
    SingleInstance other_user(dir.make_dir("other-config"));
    EXPECT_TRUE(other_user.claim());
    EXPECT_NE(other_user.server_name(), first.server_name());

    // The hand-over blocks, as a starting program does; the first answers
    // from its event loop.
    // Paths that come while the window is still being built wait for it.
    std::atomic<bool> taken{false};
    std::thread early([&] { taken = second.hand_over({"/videos/a.mp4", "/videos/b d"}, 10s); });
    EXPECT_TRUE(test::wait_until([&] { return taken.load(); }, 15s));
    early.join();
    first.on_paths([&](const QStringList& paths) { received << paths; });
    EXPECT_EQ(received, QList<QStringList>({{"/videos/a.mp4", "/videos/b d"}}));

    taken = false;
    std::thread later([&] { taken = second.hand_over({"/videos/c.mkv"}, 10s); });
    EXPECT_TRUE(test::wait_until([&] { return received.size() == 2; }, 15s));
    later.join();
    EXPECT_TRUE(taken);
    EXPECT_EQ(received.last(), QStringList("/videos/c.mkv"));
}

TEST(SingleInstance, ArgumentsBecomeAbsolutePathsWithoutOptions)
{
    EXPECT_EQ(paths_from_arguments({"a.mp4", "../b/c.mkv", "/abs/d.mov", "-style", "--x",
                                    "file:///e%20f.mp4", "https://host/g.mp4", ""},
                                   "/work/here"),
              QStringList({"/work/here/a.mp4", "/work/b/c.mkv", "/abs/d.mov", "/e f.mp4"}));
}

TEST(SingleInstanceProgram, SecondStartAddsItsFileToTheFirstWindowAndEnds)
{
    TempFolder dir;
    for (const char* tool : {"ffprobe", "ffmpeg"})
        QFile::link(QDir(QStringLiteral(KESTU_APP_BIN_DIR)).filePath(tool), dir.file(tool));
    const QString exe = dir.file("kestu-video-encoder");
    ASSERT_TRUE(QFile::copy(QStringLiteral(KESTU_APP_EXE), exe));
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    const auto env = test::window_program_env(dir);
    const QString video = dir.write("clips/holiday.mp4", "not really a video");

    QProcess first;
    test::start_program(first, exe, {}, test::RunOptions().in(dir.path()).with(env));
    QByteArray seen;
    ASSERT_TRUE(test::wait_for_output(first, seen, "✅ Encoder detection complete.",
                                      QProcess::StandardOutput))
        << seen.toStdString();

    // Started as Open With starts it: a relative path from its own folder.
    const test::ProgramRun second =
        test::run_program(exe, {"clips/holiday.mp4"},
                          test::RunOptions().in(dir.path()).with(env).merged().within(60s));
    EXPECT_TRUE(second.finished);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_TRUE(second.out.contains("already running")) << second.out.toStdString();

    // The first window queued it: its kept queue, which it alone writes,
    // names the file.
    const QString kept = dir.file("config/kestu_encoder/saved_queue.json");
    EXPECT_TRUE(test::wait_until(
        [&] {
            QFile file(kept);
            return file.open(QIODevice::ReadOnly) && file.readAll().contains(video.toUtf8());
        },
        30s));
    first.terminate();
    EXPECT_TRUE(first.waitForFinished(30000));
}
