#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include "base/safe_write.h"
#include "support/run_program.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

// What is at the target decides: a regular file or nothing is written; a link
// (wherever it points), a device, a FIFO or a folder is refused and left
// exactly as it was, and so is what a link points to.
TEST(SafeWrite, OnlyAbsentTargetsAndRegularFilesAreWritten)
{
    const struct {
        const char* name;
        bool written;
        QString problem;
    } rows[] = {
        {"absent", true, ""},
        {"regular", true, ""},
        {"link to a file elsewhere", false, "it is a symbolic link"},
        {"link to a device", false, "it is a symbolic link"},
        {"fifo", false, "it is not a regular file"},
        {"folder", false, "it is a folder"},
        {"in a missing folder", false, "the folder"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder dir;
        const QString elsewhere = dir.write("elsewhere.txt", "keep me");
        QString target = dir.file("target.json");
        const QString name = row.name;
        if (name == "regular")
            dir.write("target.json", "old");
        else if (name == "link to a file elsewhere")
            QFile::link(elsewhere, target);
        else if (name == "link to a device")
            QFile::link("/dev/null", target);
        else if (name == "fifo")
            ASSERT_EQ(::mkfifo(QFile::encodeName(target).constData(), 0600), 0);
        else if (name == "folder")
            dir.make_dir("target.json");
        else if (name == "in a missing folder")
            target = dir.file("missing/target.json");

        const QString error = write_file_safely(target, "new content");
        EXPECT_EQ(error.isEmpty(), row.written) << error.toStdString();
        if (!row.problem.isEmpty()) {
            EXPECT_TRUE(error.startsWith(row.problem)) << error.toStdString();
        }
        if (row.written) {
            EXPECT_EQ(content_of(target), "new content");
        }
        EXPECT_EQ(content_of(elsewhere), "keep me");
        if (name == "link to a device") {
            EXPECT_TRUE(QFileInfo(target).isSymLink());
            EXPECT_FALSE(QFileInfo("/dev/null").isFile()); // still the device
        }
        if (name == "fifo") {
            struct stat info {};
            ASSERT_EQ(::lstat(QFile::encodeName(target).constData(), &info), 0);
            EXPECT_TRUE(S_ISFIFO(info.st_mode));
        }
        // Nothing is left behind beside the target.
        EXPECT_LE(
            QDir(dir.path())
                .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System)
                .size(),
            2);
    }
}

// A full disk keeps the old file byte for byte and says why, whatever the
// size of the write: a small one fails only at the sync to disk, or not at
// all until the file is closed, and must never leave an empty file behind.
TEST(SafeWrite, AFullDiskLeavesTheOldFileWhole)
{
    TempFolder dir;
    const TmpfsMount disk(dir.file("small"), "size=64k");
    if (!disk.error().empty())
        GTEST_SKIP() << disk.error();
    const QString target = QDir(disk.folder()).filePath("kept.json");
    const QByteArray old = "{\"items\": [\"the old queue\"]}";
    ASSERT_EQ(write_file_safely(target, old), "");
    ::chmod(QFile::encodeName(target).constData(), 0640);
    ASSERT_TRUE(disk.fill());
    for (const qsizetype size :
         {qsizetype(1), qsizetype(100), qsizetype(4096), qsizetype(15000), qsizetype(256 * 1024)}) {
        SCOPED_TRACE(size);
        const QString error = write_file_safely(target, QByteArray(size, 'x'));
        EXPECT_TRUE(error.contains("No space left on device")) << error.toStdString();
        EXPECT_EQ(content_of(target), old);
        // Nothing is left beside it: the kept file and the filler only.
        EXPECT_EQ(QDir(disk.folder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
    }
    // With room again, the write goes through and keeps the file's permissions.
    QFile::remove(QDir(disk.folder()).filePath(".filler"));
    ASSERT_EQ(write_file_safely(target, "new"), "");
    EXPECT_EQ(content_of(target), "new");
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}
