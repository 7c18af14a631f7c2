#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/mount.h>
#include <sys/stat.h>

#include "base/safe_write.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
QByteArray content_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}
} // namespace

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

// A full disk keeps the old file whole and says why.
TEST(SafeWrite, AFullDiskLeavesTheOldFileWhole)
{
    TempFolder dir;
    const QString mount_point = dir.make_dir("small");
    if (::mount("tmpfs", QFile::encodeName(mount_point).constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root)";
    const QString target = QDir(mount_point).filePath("kept.json");
    ASSERT_EQ(write_file_safely(target, "the old queue"), "");
    const QString error = write_file_safely(target, QByteArray(256 * 1024, 'x'));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(content_of(target), "the old queue");
    EXPECT_EQ(QDir(mount_point).entryList(QDir::Files | QDir::Hidden).size(), 1);
    ::umount(QFile::encodeName(mount_point).constData());
}
