#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "encode/trash.h"
#include "support/file_tree.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace kestu::test;

namespace {
// Another user of the machine, for what others may put on a shared disk.
constexpr unsigned int OTHER_USER = 4242;

// Runs a shell command as the other user; false when that cannot be done.
bool as_other_user(const QString& command)
{
    QProcess process;
    process.start("setpriv", {"--reuid=" + QString::number(OTHER_USER),
                              "--regid=" + QString::number(OTHER_USER), "--clear-groups", "--",
                              "/bin/sh", "-c", command});
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit
           && process.exitCode() == 0;
}

struct stat status_of(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info;
}
} // namespace

// Where the data folder of the home trash comes from: never the working
// folder, whatever the environment lacks.
TEST(Trash, TheHomeTrashIsFoundWithoutAWorkingFolder)
{
    const struct {
        std::map<QString, QString> environment;
        QString account_home;
        QString data_home;
    } rows[] = {
        {{{"XDG_DATA_HOME", "/data"}, {"HOME", "/home/u"}}, "/home/acct", "/data"},
        {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}},
         "/home/acct",
         "/home/u/.local/share"},
        {{{"HOME", "/home/u/"}}, "/home/acct", "/home/u/.local/share"},
        {{}, "/home/acct", "/home/acct/.local/share"},
        {{{"HOME", ""}}, "/home/acct", "/home/acct/.local/share"},
        {{{"HOME", "."}}, "", ""},
        {{}, "", ""},
    };
    for (const auto& row : rows) {
        QProcessEnvironment environment;
        for (const auto& [name, value] : row.environment)
            environment.insert(name, value);
        EXPECT_EQ(TrashPlaces::from_environment(environment, row.account_home, 1000).data_home,
                  row.data_home);
    }
}

// On the home folder's file system: the home trash, made when missing and
// only when it is a real folder of the user's; a file that is no longer the
// one encoded stays.
TEST(Trash, TheHomeTrashIsMadeWhenMissingAndNeverFollowed)
{
    TempFolder dir;
    const TrashPlaces places{dir.file("home/.local/share"), ::getuid()};
    const QString diary = dir.write("videos/diary.mkv", "the diary");
    const std::optional<FileIdentity> encoded = identity_of(diary);

    const TrashOutcome moved = move_to_trash(diary, encoded, places);
    ASSERT_TRUE(moved.moved) << moved.problem.toStdString();
    const QString trash = dir.file("home/.local/share/Trash");
    EXPECT_EQ(moved.trash, trash);
    EXPECT_EQ(status_of(trash).st_mode & 07777, 0700u);
    EXPECT_EQ(content_of(trash + "/files/diary.mkv"), "the diary");
    const QByteArray info = content_of(trash + "/info/diary.mkv.trashinfo");
    EXPECT_TRUE(
        info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(diary) + "\nDeletionDate="))
        << info.toStdString();
    EXPECT_EQ(source_trash_line("diary.mkv", moved),
              "🗑️ diary.mkv moved to the trash (" + trash + ").");

    // A second file of the name gets a name of its own there.
    const QString again = dir.write("videos/diary.mkv", "another diary");
    ASSERT_TRUE(move_to_trash(again, std::nullopt, places).moved);
    EXPECT_EQ(content_of(trash + "/files/diary.2.mkv"), "another diary");

    // A file replaced since its encode began is not the one encoded.
    const QString clip = dir.write("videos/clip.mkv", "encoded");
    const std::optional<FileIdentity> clip_encoded = identity_of(clip);
    QFile::remove(clip);
    dir.write("videos/clip.mkv", "someone else's");
    const TrashOutcome replaced = move_to_trash(clip, clip_encoded, places);
    EXPECT_FALSE(replaced.moved);
    EXPECT_EQ(replaced.problem, "it is no longer the file that was encoded");
    EXPECT_EQ(content_of(clip), "someone else's");

    // A home trash that is a link leads to someone else's place.
    TempFolder other;
    const TrashPlaces linked{other.file("share"), ::getuid()};
    QDir().mkpath(other.file("share"));
    QDir().mkpath(other.file("elsewhere"));
    QFile::link(other.file("elsewhere"), other.file("share/Trash"));
    const TrashOutcome kept = move_to_trash(clip, std::nullopt, linked);
    EXPECT_FALSE(kept.moved);
    EXPECT_TRUE(kept.problem.contains("Trash is a link")) << kept.problem.toStdString();
    EXPECT_EQ(files_below(other.file("elsewhere")), QStringList());
    EXPECT_EQ(source_trash_line("clip.mkv", kept),
              "⚠️ clip.mkv: the source was kept: " + kept.problem
                  + "; nothing is ever deleted for good.");
}

// On another file system shared by all users: the shared ".Trash/UID" when
// ".Trash" is a real sticky folder, else the user's own ".Trash-UID"; never
// one another user put there, as a link or as a folder of theirs. With no
// safe trash, the file stays and the line says why.
TEST(Trash, AnotherFileSystemsTrashIsNeverAnotherUsers)
{
    // A folder every user may reach, for the other user's commands.
    QTemporaryDir dir(QDir::tempPath() + "/kestu-trash-XXXXXX");
    ASSERT_TRUE(dir.isValid());
    QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFileDevice::ExeOther
                                          | QFileDevice::ReadOther);
    const QString share = dir.filePath("share");
    const TrashPlaces places{dir.filePath("home/.local/share"), ::getuid()};
    const QString uid = QString::number(::getuid());

    const struct {
        const char* name;
        QString as_root;  // made first, by this user
        QString as_other; // then by the other user
        QString trash;    // where the file goes; empty: it stays
        QString problem;
    } rows[] = {
        {"nothing there: the user's own", {}, {}, ".Trash-" + uid, {}},
        {"a shared sticky .Trash", "mkdir .Trash && chmod 1777 .Trash", {}, ".Trash/" + uid, {}},
        {"a .Trash without the sticky bit", "mkdir -m 0777 .Trash", {}, ".Trash-" + uid, {}},
        {"a .Trash that is a link",
         "mkdir -m 1777 real && ln -s real .Trash",
         {},
         ".Trash-" + uid,
         {}},
        {"another user's link",
         {},
         "mkdir theirs && ln -s theirs .Trash-" + uid,
         {},
         ".Trash-" + uid + " is a link"},
        {"another user's folder",
         {},
         "mkdir -m 0777 .Trash-" + uid,
         {},
         ".Trash-" + uid + " belongs to another user"},
        {"another user's link as the shared user folder",
         "mkdir .Trash && chmod 1777 .Trash",
         "ln -s /tmp .Trash/" + uid + " && mkdir theirs && ln -s theirs .Trash-" + uid,
         {},
         ".Trash/" + uid + " is a link"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TmpfsMount mount(share, "size=1m,mode=1777");
        if (!mount.error().empty())
            GTEST_SKIP() << mount.error();
        QDir().mkpath(share + "/videos");
        const QString diary = share + "/videos/diary.mkv";
        {
            QFile file(diary);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("the diary");
        }
        const auto in_share = [&](const QString& command) {
            return "cd '" + share + "' && " + command;
        };
        if (!row.as_root.isEmpty()) {
            QProcess make;
            make.start("/bin/sh", {"-c", in_share(row.as_root)});
            ASSERT_TRUE(make.waitForFinished());
            ASSERT_EQ(make.exitCode(), 0);
        }
        if (!row.as_other.isEmpty() && !as_other_user(in_share(row.as_other)))
            GTEST_SKIP() << "cannot act as another user here (setpriv)";
        const QStringList theirs_before = files_below(share + "/theirs");

        const TrashOutcome outcome = move_to_trash(diary, identity_of(diary), places);
        if (row.trash.isEmpty()) {
            EXPECT_FALSE(outcome.moved);
            EXPECT_TRUE(outcome.problem.contains(row.problem)) << outcome.problem.toStdString();
            EXPECT_EQ(content_of(diary), "the diary");
            EXPECT_EQ(files_below(share + "/theirs"), theirs_before);
            continue;
        }
        ASSERT_TRUE(outcome.moved) << outcome.problem.toStdString();
        const QString trash = share + '/' + row.trash;
        EXPECT_EQ(outcome.trash, trash);
        const struct stat made = status_of(trash);
        EXPECT_TRUE(S_ISDIR(made.st_mode));
        EXPECT_EQ(made.st_uid, ::getuid());
        EXPECT_EQ(content_of(trash + "/files/diary.mkv"), "the diary");
        // Named from the file system's top, so that it holds wherever it is
        // mounted.
        EXPECT_TRUE(content_of(trash + "/info/diary.mkv.trashinfo")
                        .startsWith("[Trash Info]\nPath=videos/diary.mkv\n"));
        EXPECT_FALSE(QFileInfo::exists(diary));
    }

    // A file system no trash can be made on keeps the file.
    const TmpfsMount mount(share, "size=1m,mode=1777");
    if (!mount.error().empty())
        GTEST_SKIP() << mount.error();
    QDir().mkpath(share + "/videos");
    QFile file(share + "/videos/diary.mkv");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_EQ(::mount("tmpfs", QFile::encodeName(share).constData(), "tmpfs",
                      MS_REMOUNT | MS_RDONLY, nullptr),
              0);
    const TrashOutcome kept = move_to_trash(share + "/videos/diary.mkv", std::nullopt, places);
    EXPECT_FALSE(kept.moved);
    EXPECT_TRUE(kept.problem.startsWith("no safe trash on its file system"))
        << kept.problem.toStdString();
    EXPECT_TRUE(kept.problem.contains("Read-only file system")) << kept.problem.toStdString();
    EXPECT_TRUE(QFileInfo::exists(share + "/videos/diary.mkv"));
}
