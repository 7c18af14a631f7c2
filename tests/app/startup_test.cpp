/*
 * Checks how the program starts, first in-process and then as a built executable. The in-process
 * tests put files in a temporary folder, build a MyApp on a HeadlessShell that records window
 * steps, call startup() and read back the steps and paths. The later tests copy the program into
 * such a folder, run it there and judge it by exit code and output. In both, the folder must be
 * filled before the start, since the tools and the version file are looked up in it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/my_app.h"
#include "support/app_environment.h"
#include "support/headless_shell.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::environment_in;
using kestu::test::HeadlessShell;
using kestu::test::ProgramRun;
using kestu::test::RunOptions;
using kestu::test::TempFolder;

TEST(Startup, RunsTheWindowStepsInOrder)
{
    TempFolder dir;
    dir.write("ffprobe", "#!/bin/sh\n", true);
    // The blank and the line break around the number are there to be stripped: the version is
    // expected back as plain 2.0.1.
    dir.write("current_version.txt", " 2.0.1\n");
    HeadlessShell shell;
    MyApp app(shell, environment_in(dir.path()));
    app.startup();

    EXPECT_EQ(shell.title, "Kestu Batch Video Encoder");
    EXPECT_EQ(shell.steps, QStringList({"attach", "title", "icon", "theme", "widgets", "traces"}));
    EXPECT_EQ(app.info().version, "2.0.1");
    EXPECT_EQ(app.ffprobe_path(), dir.file("ffprobe"));
    // No ffmpeg was put in the folder: its path is worked out all the same and, unlike ffprobe,
    // its absence does not stop the start.
    EXPECT_EQ(app.ffmpeg_path(), dir.file("ffmpeg"));
    EXPECT_EQ(app.settings().encoder.get(), "libx265");
}

TEST(Startup, StopsAtTheProbeCheckWithTheFullPath)
{
    TempFolder dir;
    dir.write("ffprobe", "#!/bin/sh\n"); // present but not executable
    HeadlessShell shell;
    MyApp app(shell, environment_in(dir.path()));
    try {
        app.startup();
        // FAIL() returns from the test, so the checks below the catch run only when startup()
        // threw.
        FAIL() << "start-up went on without a usable ffprobe";
    } catch (const FatalStartupError& error) {
        EXPECT_EQ(error.message(), "ffprobe not found or not executable: " + dir.file("ffprobe"));
    }
    EXPECT_FALSE(shell.steps.contains("theme"));
    EXPECT_FALSE(shell.steps.contains("widgets"));
}

TEST(Startup, DebugLinesReachThePaneOnlyOnceItExists)
{
    TempFolder dir;
    dir.write("ffprobe", "#!/bin/sh\n", true);
    HeadlessShell shell;
    MyApp app(shell, environment_in(dir.path()));
    app.debug("before the window");
    app.startup();
    app.debug("after the window");
    const QStringList pane = shell.recorder.texts("debug");
    EXPECT_FALSE(pane.contains("before the window"));
    EXPECT_TRUE(pane.contains("after the window"));
}

// ---------------------------------------------------------------- black box

namespace {
// Copies the built program into dir, beside whatever the test put there, and
// runs it until it ends or until its standard output shows `ready`.
ProgramRun run_copy(const TempFolder& dir, const QString& ready = {})
{
    const QString exe = dir.file("kestu-video-encoder");
    QFile::copy(QStringLiteral(KESTU_APP_EXE), exe);
    // Adds the owner's execute bit to whatever permissions the copy received; without it the
    // program could not be launched.
    QFile::setPermissions(exe, QFile::permissions(exe) | QFileDevice::ExeOwner);
    return kestu::test::run_program(exe, {},
                                    RunOptions()
                                        .in(dir.path())
                                        .with(kestu::test::window_program_env(dir))
                                        .within(60s)
                                        .until(ready));
}

void link_tool(const TempFolder& dir, const QString& tool)
{
    QFile::link(QDir(QStringLiteral(KESTU_APP_BIN_DIR)).filePath(tool), dir.file(tool));
}
} // namespace

TEST(StartupProgram, RefusesToStartWithoutAnExecutableProbe)
{
    TempFolder missing;
    const ProgramRun without = run_copy(missing);
    ASSERT_TRUE(without.finished);
    EXPECT_EQ(without.exit_code, 1);
    // Compared whole, so one extra line on standard error fails the test too.
    EXPECT_EQ(without.err,
              "ffprobe not found or not executable: " + missing.file("ffprobe") + "\n");

    TempFolder not_executable;
    not_executable.write("ffprobe", "#!/bin/sh\n");
    const ProgramRun plain = run_copy(not_executable);
    ASSERT_TRUE(plain.finished);
    EXPECT_EQ(plain.exit_code, 1);
    EXPECT_EQ(plain.err,
              "ffprobe not found or not executable: " + not_executable.file("ffprobe") + "\n");
}

TEST(StartupProgram, UnreadableVersionFileIsFatal)
{
    TempFolder dir;
    link_tool(dir, "ffprobe");
    // A folder under the version file's name exists but cannot be read as a file. Removing read
    // permission instead would have no effect for root.
    dir.make_dir("current_version.txt");
    const ProgramRun result = run_copy(dir);
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(result.err.contains(dir.file("current_version.txt"))) << result.err.toStdString();
}

TEST(StartupProgram, StartsWithAnExecutableProbe)
{
    TempFolder dir;
    link_tool(dir, "ffprobe");
    link_tool(dir, "ffmpeg");
    const ProgramRun result = run_copy(dir, "✅ Encoder detection complete.");
    // The window program keeps running once its text has appeared, so run_copy ends it there and
    // finished stays false; true would mean it quit by itself.
    EXPECT_FALSE(result.finished) << result.err.toStdString();
    EXPECT_TRUE(result.out.contains("icon.png not found for non-Windows icon."));
}
