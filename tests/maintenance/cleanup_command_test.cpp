/*
 * Drives the manual cleanup command through a complete application object, with a scripted shell
 * standing in for the windows. The tests build a CleanupFixture, set options, queue a folder for
 * the picker or leave the queue empty, and then call run_manual_cleanup. Afterwards they compare
 * the recorded log and debug lines with exact lists and look at the files on disk. Options and the
 * picker's answer have to be in place before that call.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>

#include "app/my_app.h"
#include "support/app_environment.h"
#include "support/headless_shell.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::HeadlessShell;
using kestu::test::TempFolder;

namespace {

// A started application (so that Debug Log lines reach the pane) with a
// folder tree to clean below the temporary folder.
struct CleanupFixture {
    TempFolder dir;
    HeadlessShell shell;
    // Declared after dir and shell, so it is destroyed before either of them.
    std::unique_ptr<MyApp> app;
    QString root;

    CleanupFixture()
    {
        dir.write("app/ffprobe", "#!/bin/sh\n", true);
        app = std::make_unique<MyApp>(shell, test::environment_in(dir.file("app")));
        app->startup();
        // Drops what startup recorded, because the tests compare complete lists of lines.
        shell.recorder.clear();

        dir.write("work_converted/sub_converted/clip_converted.mp4", "c");
        // Occupies the name that clip_old.mkv would get once _old is cut, so that rename has to
        // fail.
        dir.write("work_converted/sub_converted/clip.mkv", "taken");
        dir.write("work_converted/sub_converted/clip_old.mkv", "o");
        root = dir.file("work_converted");
    }
    QString under(const QString& relative) const { return root + u'/' + relative; }
};

} // namespace

TEST(CleanupCommand, CancelledPickerOnlySaysSo)
{
    CleanupFixture f;
    f.app->settings().cleanup_rename_files.set(true);
    f.app->settings().cleanup_rename_folders.set(true);

    f.app->run_manual_cleanup();

    // Nothing was pushed to script.folders, which the command takes as a cancelled picker.
    EXPECT_EQ(f.shell.script.shown, QStringList({"choose_folder|Select folder to clean"}));
    EXPECT_EQ(f.shell.recorder.texts("log"),
              QStringList({"⚠️ Cleanup cancelled: no folder selected."}));
    EXPECT_TRUE(QFile::exists(f.under("sub_converted/clip_converted.mp4")));
}

TEST(CleanupCommand, BothBoxesRenameFilesBeforeFolders)
{
    CleanupFixture f;
    EncodeSettings& settings = f.app->settings();
    settings.cleanup_rename_files.set(true);
    settings.cleanup_rename_folders.set(true);
    // Spaces are trimmed and the blank part between the commas is dropped, which leaves _converted
    // and _old.
    settings.cleanup_file_suffix_input.set(" _converted , ,_old");
    settings.cleanup_folder_suffix_input.set("_converted");
    f.shell.script.folders.push_back(f.root);

    f.app->run_manual_cleanup();

    // The file line still has sub_converted in its path, so the folder was renamed only after the
    // files inside it.
    EXPECT_EQ(f.shell.recorder.texts("log"),
              QStringList({
                  "🧽 Cleaning filenames using suffixes: ['_converted', '_old']",
                  "✅ Renamed file: " + f.under("sub_converted/clip_converted.mp4") + " -> "
                      + f.under("sub_converted/clip.mp4"),
                  "🧽 Cleaning folder names using suffixes: ['_converted']",
                  "✅ Renamed folder: " + f.under("sub_converted") + " -> " + f.under("sub"),
                  "✅ Manual cleanup complete.",
              }));
    // The refused rename is reported among the debug lines only, and the command still runs on to
    // its completion line.
    const QStringList debug = f.shell.recorder.texts("debug");
    ASSERT_EQ(debug.size(), 1);
    EXPECT_TRUE(debug[0].startsWith("⚠️ Failed to rename file "
                                    + f.under("sub_converted/clip_old.mkv") + ": "));
    EXPECT_EQ(QDir(f.under("sub")).entryList(QDir::Files, QDir::Name),
              QStringList({"clip.mkv", "clip.mp4", "clip_old.mkv"}));
    // The old content shows that clip_old.mkv did not overwrite the file already holding the name.
    QFile taken(f.under("sub/clip.mkv"));
    ASSERT_TRUE(taken.open(QIODevice::ReadOnly));
    EXPECT_EQ(taken.readAll(), "taken");
    EXPECT_TRUE(QDir(f.root).exists()); // the chosen folder keeps its name
}

TEST(CleanupCommand, NeitherBoxOnlyCompletes)
{
    CleanupFixture f;
    f.shell.script.folders.push_back(f.root);

    f.app->run_manual_cleanup();

    EXPECT_EQ(f.shell.recorder.texts("log"), QStringList({"✅ Manual cleanup complete."}));
    EXPECT_TRUE(f.shell.recorder.texts("debug").isEmpty());
    EXPECT_TRUE(QFile::exists(f.under("sub_converted/clip_converted.mp4")));
}
