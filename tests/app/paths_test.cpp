/*
 * Checks the path helpers with plain values and small files made on the spot. Platform is an
 * argument, so the Windows and Mac answers are checked on whatever system runs the tests. The
 * tests that touch the disk each work in temporary folders of their own, so they share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "base/paths.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::TempFolder;

TEST(Paths, IsVideoLooksOnlyAtTheEnding)
{
    // The dot belongs to the ending: ".webm" counts with nothing before it, while a bare "mp4"
    // does not.
    const std::vector<std::pair<QString, bool>> cases = {
        {"clip.mp4", true},
        {"CLIP.MP4", true},
        {"a.b.MkV", true},
        {"clip.mp4.part", false},
        {"clip", false},
        {".webm", true},
        {"movie.flv", true},
        {"notes.txt", false},
        {"x.mov", true},
        {"x.avi", true},
        {"mp4", false},
        // Camera, broadcast, disc and phone endings.
        {"00001.MTS", true},
        {"a.m2ts", true},
        {"rec.TS", true},
        {"old.mpg", true},
        {"old.MPEG", true},
        {"a.m4v", true},
        {"a.wmv", true},
        {"a.3gp", true},
        {"a.ogv", true},
        {"VTS_01_1.VOB", true},
        {"a.ogg", false},
        {"a.m4a", false},
        {"a.mts.txt", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(is_video(name), expected) << name.toStdString();
}

TEST(Paths, ToolPathsPerPlatform)
{
    const ToolPaths linux_tools = get_ffmpeg_paths("/opt/app", Platform::Linux);
    EXPECT_EQ(linux_tools.ffmpeg_path, "/opt/app/ffmpeg");
    EXPECT_EQ(linux_tools.ffprobe_path, "/opt/app/ffprobe");
    const ToolPaths windows_tools = get_ffmpeg_paths("/opt/app", Platform::Windows);
    EXPECT_EQ(windows_tools.ffprobe_path, "/opt/app/ffprobe.exe");
    EXPECT_EQ(get_ffplay_path("/opt/app", Platform::Windows), "/opt/app/ffplay.exe");
    EXPECT_EQ(get_ffplay_path("/opt/app", Platform::Mac), "/opt/app/ffplay");
}

TEST(Paths, LoadVersionTrimsAndFallsBackToUnknown)
{
    TempFolder dir;
    EXPECT_EQ(load_version(dir.path()), "Unknown");
    dir.write("current_version.txt", "   1.2.0\n");
    EXPECT_EQ(load_version(dir.path()), "1.2.0");
    // An empty file gives an empty version: "Unknown" stands for a missing file, not for missing
    // text.
    dir.write("current_version.txt", "");
    EXPECT_EQ(load_version(dir.path()), "");

    // A link to nothing is as missing as no file at all.
    TempFolder dangling;
    QFile::link(dangling.file("gone.txt"), dangling.file("current_version.txt"));
    EXPECT_EQ(load_version(dangling.path()), "Unknown");
}

TEST(Paths, UnreadableVersionFileIsFatal)
{
    TempFolder dir;
    // A folder under the file's name exists but cannot be read as a file, even by root, whom
    // permission bits would not stop.
    dir.make_dir("current_version.txt");
    EXPECT_THROW(load_version(dir.path()), FatalStartupError);
    TempFolder other;
    // Five bytes: "1.0", then 0xFF and 0xFE, which never occur in valid UTF-8.
    other.write("current_version.txt", QByteArray("1.0\xff\xfe", 5));
    EXPECT_THROW(load_version(other.path()), FatalStartupError);
}

TEST(Paths, ExecutableCheckWantsARegularExecutableFile)
{
    TempFolder dir;
    const QString plain = dir.write("plain", "x");
    const QString runnable = dir.write("runnable", "x", true);
    const QString folder = dir.make_dir("folder");
    EXPECT_FALSE(is_executable_file(plain, Platform::Linux));
    EXPECT_TRUE(is_executable_file(plain, Platform::Windows));
    EXPECT_TRUE(is_executable_file(runnable, Platform::Linux));
    // Folders usually carry execute bits too, so the permission alone would not tell them from a
    // program.
    EXPECT_FALSE(is_executable_file(folder, Platform::Linux));
    EXPECT_FALSE(is_executable_file(dir.file("missing"), Platform::Windows));
}
