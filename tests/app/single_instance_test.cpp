#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <QLockFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/single_instance.h"
#include "support/run_program.h"
#include "support/small_disk.h"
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
    // Its socket went with it, though a signal ended it.
    EXPECT_EQ(QDir(dir.file("runtime"))
                  .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList());
}

namespace {
constexpr uid_t OTHER_USER = 4242;

// The environment variables a test changes, put back when it ends.
class EnvironmentKept {
public:
    explicit EnvironmentKept(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
            m_values.emplace_back(name, qgetenv(name));
    }
    ~EnvironmentKept()
    {
        for (const auto& [name, value] : m_values) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

private:
    std::vector<std::pair<const char*, QByteArray>> m_values;
};

// A short folder below /tmp that every user may enter and write in: socket
// paths must stay short, and the other user acts in it.
struct SharedTemp {
    QTemporaryDir dir{"/tmp/kestu-si-XXXXXX"};
    SharedTemp() { ::chmod(QFile::encodeName(dir.path()).constData(), 01777); }
    QString file(const QString& name) const { return dir.filePath(name); }
};

// A process of the other user listening at a socket path: it accepts one
// connection and reports how many bytes it was sent on `report`.
pid_t listen_as_other_user(const QString& path, int report[2])
{
    const QByteArray native = QFile::encodeName(path);
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(report) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here: the test's threads are not copied.
        if (::setgid(OTHER_USER) != 0 || ::setuid(OTHER_USER) != 0)
            ::_exit(1);
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(),
                    std::min<std::size_t>(native.size(), sizeof address.sun_path - 1));
        if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(server, 1) != 0)
            ::_exit(2);
        const char ok = 'r';
        (void)::write(ready[1], &ok, 1);
        const int client = ::accept(server, nullptr, nullptr);
        char buffer[4096];
        long total = 0;
        for (;;) {
            const ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0)
                break;
            total += got;
        }
        (void)::write(report[1], &total, sizeof total);
        ::_exit(0);
    }
    char ok = 0;
    if (child < 0 || ::read(ready[0], &ok, 1) != 1)
        return -1;
    return child;
}
} // namespace

// The hand-over socket is never where another user could be first: with no
// runtime folder of the user's own (su, sudo, cron), a folder of its own is
// made, and one another user made instead is refused; the paths are sent
// only to a listener of the same user.
TEST(SingleInstance, TheHandOverIsNeverAnotherUsers)
{
    const EnvironmentKept kept({"XDG_RUNTIME_DIR", "TMPDIR"});
    TempFolder dir;
    const SharedTemp temp;
    qputenv("TMPDIR", temp.dir.path().toUtf8());
    const QString own = temp.file(QStringLiteral("kestu-video-encoder-%1").arg(::geteuid()));

    // Another user's runtime folder left in the environment: passed over
    // for a folder of the user's own, made private.
    const QString others_runtime = temp.file("runtime-of-another");
    QDir().mkpath(others_runtime);
    ::chmod(QFile::encodeName(others_runtime).constData(), 0700);
    if (::chown(QFile::encodeName(others_runtime).constData(), OTHER_USER, OTHER_USER) != 0)
        GTEST_SKIP() << "files cannot be given to another user here (needs root)";
    qputenv("XDG_RUNTIME_DIR", others_runtime.toUtf8());
    const QString config = dir.make_dir("config");
    {
        SingleInstance first(config);
        ASSERT_TRUE(first.claim());
        EXPECT_EQ(first.problems(), QStringList());
        EXPECT_TRUE(first.server_name().startsWith(own + '/')) << first.server_name().toStdString();
        struct stat made {};
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &made), 0);
        EXPECT_EQ(made.st_mode & 07777, 0700u);
        std::atomic<bool> taken{false};
        SingleInstance second(config);
        std::thread later([&] { taken = second.hand_over({"/videos/a.mp4"}, 10s); });
        QList<QStringList> received;
        first.on_paths([&](const QStringList& paths) { received << paths; });
        EXPECT_TRUE(test::wait_until([&] { return taken.load(); }, 15s));
        later.join();
        EXPECT_EQ(received, QList<QStringList>({{"/videos/a.mp4"}}));
    }
    // The socket went with the window.
    EXPECT_EQ(QDir(own).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
              QStringList());

    // The user's folder taken first by another user: no hand-over, said,
    // and the window still opens.
    QDir(own).removeRecursively();
    qunsetenv("XDG_RUNTIME_DIR");
    QProcess squat;
    squat.start("setpriv", {"--reuid=4242", "--regid=4242", "--clear-groups", "--", "mkdir", own});
    ASSERT_TRUE(squat.waitForFinished());
    if (squat.exitCode() != 0)
        GTEST_SKIP() << "cannot act as another user here (setpriv)";
    {
        SingleInstance first(config);
        EXPECT_TRUE(first.claim());
        ASSERT_EQ(first.problems().size(), 1);
        EXPECT_EQ(first.problems()[0], "⚠️ Files opened later cannot be handed to this window: "
                                           + own + " belongs to another user.");
        SingleInstance second(config);
        EXPECT_FALSE(second.claim());
        EXPECT_FALSE(second.hand_over({"/videos/a.mp4"}, 2s));
        EXPECT_EQ(second.hand_over_problem(), own + " belongs to another user");
    }

    // A listener of another user at the very socket: nothing is sent to it.
    const QString runtime = temp.file("runtime");
    QDir().mkpath(runtime);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    const QString socket = instance_server_name(config);
    ASSERT_TRUE(socket.startsWith(runtime + '/'));
    ::chmod(QFile::encodeName(runtime).constData(), 0777);
    int report[2];
    const pid_t listener = listen_as_other_user(socket, report);
    ::chmod(QFile::encodeName(runtime).constData(), 0700);
    ASSERT_GT(listener, 0);
    QLockFile held(QDir(config).filePath("instance.lock"));
    ASSERT_TRUE(held.tryLock(0));
    SingleInstance second(config);
    EXPECT_FALSE(second.claim());
    EXPECT_FALSE(second.hand_over({"/videos/private.mp4"}, 5s));
    EXPECT_EQ(second.hand_over_problem(), socket + " is another user's");
    long sent = -1;
    pollfd reported{report[0], POLLIN, 0};
    if (::poll(&reported, 1, 10000) == 1) {
        EXPECT_EQ(::read(report[0], &sent, sizeof sent), static_cast<ssize_t>(sizeof sent));
    }
    EXPECT_EQ(sent, 0);
    ::kill(listener, SIGKILL);
    int status = 0;
    ::waitpid(listener, &status, 0);
}

// A full configuration folder cannot take the lock: the window opens
// anyway, alone, and says why.
TEST(SingleInstance, AFullConfigurationFolderStillOpensTheWindow)
{
    TempFolder dir;
    const test::TmpfsMount disk(dir.file("config"), "size=64k");
    if (!disk.error().empty())
        GTEST_SKIP() << disk.error();
    ASSERT_TRUE(disk.fill());
    SingleInstance alone(disk.folder());
    EXPECT_TRUE(alone.claim());
    ASSERT_EQ(alone.problems().size(), 1);
    EXPECT_TRUE(alone.problems()[0].startsWith("⚠️ The one-window lock "))
        << alone.problems()[0].toStdString();
    EXPECT_TRUE(alone.problems()[0].contains("files opened later open windows of their own"));
}
