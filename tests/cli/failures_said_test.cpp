/*
 * Runs the built command-line program in situations where it has to give up, and checks the exit
 * status together with the words on its error output. Status 2 goes with unusable settings or
 * names, 1 with a batch that lost an item or had none, and 3 with a missing tool. Where items
 * matter, the run is given "--json -", so the summary arrives on standard output and items_of()
 * picks its list out. The tests share no state and build their own temporary folders.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "support/file_tree.h"
#include "support/fixtures.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace kestu;
using kestu::test::Fixture;
using kestu::test::ProgramRun;
using kestu::test::TempFolder;

namespace {
// Text that is not JSON gives an empty array, and first() on that gives an undefined value, so a
// caller sees empty fields and a failed expectation, not a crash.
QJsonArray items_of(const QString& json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object().value("items").toArray();
}
} // namespace

// What cannot work is said before anything runs, or at the item, once, with
// the reason; nothing is written for it.
TEST(FailuresSaid, UsageNoVideoAndNamesTooLong)
{
    TempFolder folder;
    folder.put("v/a.mp4");
    folder.write("empty/notes.txt", "no video here");

    struct Usage {
        QStringList args;
        const char* says;
    };
    const std::vector<Usage> usages{
        {{"--set", "filename_suffix=/../../ESC", folder.file("v")}, "it holds a path separator"},
        {{"--set", "folder_suffix=..", folder.file("v")}, "it is only dots"},
    };
    for (const Usage& usage : usages) {
        const ProgramRun run = test::run_cli(usage.args);
        EXPECT_EQ(run.exit_code, 2) << usage.says;
        EXPECT_TRUE(run.err.contains(usage.says)) << run.err.toStdString();
    }
    // The comparison is exact, so one stray output would fail it. It has to stand before the later
    // steps, which put more files into the folder.
    EXPECT_EQ(test::files_below(folder.path()), QStringList({"empty/notes.txt", "v/a.mp4"}));

    // A name that is not UTF-8 is named as such, not "no such file".
    const QByteArray raw = QFile::encodeName(folder.path()) + "/\xff.mp4";
    QFile::copy(test::fixture(Fixture::H264Aac), QFile::decodeName(raw));
    QProcess process;
    // QProcess takes its arguments as QString, which cannot carry the lone byte 0xFF. The shell
    // therefore builds the name itself: $0 is the program, $1 the folder, and printf turns \377
    // (octal for 0xFF) into the byte.
    process.start("/bin/sh", {"-c", "exec \"$0\" \"$(printf '%s/\\377.mp4' \"$1\")\"",
                              test::cli_program(), folder.path()});
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardError().contains("is not UTF-8 text"));

    const ProgramRun nothing = test::run_cli({"--json", "-", folder.file("empty")});
    EXPECT_EQ(nothing.exit_code, 1);
    EXPECT_TRUE(nothing.err.contains("⚠️ No video to encode")) << nothing.err.toStdString();

    // An output name longer than file systems take is refused at once.
    const QString long_name = QString(246, u'a') + ".mp4";
    folder.put("long/" + long_name);
    const ProgramRun run =
        test::run_cli({"--set", "append_filename=true", "--json", "-", folder.file("long")});
    EXPECT_EQ(run.exit_code, 1);
    const QJsonObject item = items_of(run.out).first().toObject();
    EXPECT_EQ(item.value("status").toString(), "refused");
    // One attempt shows that the refusal was not retried.
    EXPECT_EQ(item.value("attempts").toInt(), 1);
    EXPECT_TRUE(item.value("error").toString().contains("260 bytes long")) << run.err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.file("long_converted")));
}

// A folder the user cannot read may hold videos: it is named with the
// reason, and the run's status is 1, as for a failed item.
TEST(FailuresSaid, AFolderThatCannotBeReadIsSaid)
{
    // Root passes over permission bits, so the program must run as someone else, and only root can
    // switch to that user.
    if (::geteuid() != 0 || QStandardPaths::findExecutable("setpriv").isEmpty())
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    // Below /tmp, where the other user may walk and write.
    QTemporaryDir root(QDir::tempPath() + "/kestu-unreadable-XXXXXX");
    ASSERT_TRUE(root.isValid());
    // QTemporaryDir makes its folder for the owner alone, so the rights for others have to be
    // added.
    QFile::setPermissions(root.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                           | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                           | QFileDevice::WriteOther | QFileDevice::ExeOther);
    test::put_fixture(QDir(root.path()).filePath("v/a.mp4"));
    test::put_fixture(QDir(root.path()).filePath("v/locked/b.mp4"));
    for (const char* name : {"v", "v/a.mp4"})
        QFile::setPermissions(QDir(root.path()).filePath(name),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                  | QFileDevice::ExeOther);
    // This folder keeps no rights for others, so listing it fails for the other user while its
    // neighbour a.mp4 stays readable.
    QFile::setPermissions(QDir(root.path()).filePath("v/locked"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString out = QDir(root.path()).filePath("out");
    QDir().mkpath(out);
    // The folder was made by root, so without the same rights for others a.mp4 could not be
    // written there.
    QFile::setPermissions(out, QFile::permissions(root.path()));

    // setpriv changes the ids but keeps the environment, so HOME and XDG_CONFIG_HOME are pointed
    // at a folder the new user may write in. Clearing the groups drops those inherited from root.
    const ProgramRun run = test::run_program(
        "setpriv",
        {"--reuid=nobody", "--regid=nogroup", "--clear-groups", test::cli_program(), "--dest", out,
         "--json", "-", QDir(root.path()).filePath("v")},
        test::RunOptions().with("HOME", root.path()).with("XDG_CONFIG_HOME", root.path()));
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("⚠️ A folder could not be read and was left out: "
                                 + QDir(root.path()).filePath("v/locked") + " (Permission denied)"))
        << run.err.toStdString();
    const QJsonArray items = items_of(run.out);
    // Only a.mp4 counts as an item; b.mp4 in the locked folder was never seen.
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].toObject().value("status").toString(), "done");
}

// Without its tools the program says so and exits 3: the encoder report
// too.
TEST(FailuresSaid, NoFfmpegMeansTheProgramCannotRun)
{
    TempFolder app;
    const QString copy = app.file("kestu-encode");
    // A copy, not a link: on Linux /proc/self/exe leads to a link's target, which would be the
    // original folder and not this one with ffprobe alone.
    ASSERT_TRUE(QFile::copy(test::cli_program(), copy));
    QFile::setPermissions(copy, QFile::permissions(test::cli_program()));
    QFile::link(test::system_ffprobe(), app.file("ffprobe"));
    const ProgramRun run = test::run_program(copy, {"--list-encoders"});
    EXPECT_EQ(run.exit_code, 3) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.err.contains("ffmpeg -encoders did not work")) << run.err.toStdString();
}
