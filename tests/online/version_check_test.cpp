/*
 * Runs application starts against a loopback vendor and checks what the version request leads to:
 * a trimmed version number and then a usage report, or offline mode with a printed reason and no
 * report. start_against performs one start and copies the outcome out before the application is
 * destroyed. Failing answers sit under different path prefixes of one server, so a case picks its
 * failure through the base address. The Updater tests call run_updater without a start, with a
 * small shell script or nothing at all in the application folder.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include "online/vendor.h"
#include "online_support.h"
#include "support/loopback_server.h"
#include "support/wait.h"

using namespace kestu;
using namespace kestu::test;

namespace {

const QByteArray VERSION_PATH = "/latest/kestu_video_encoder/linux/current_version.txt";

// Holds copies, because the application and its temporary folder are gone by the time a test looks
// at them.
struct StartResult {
    bool offline = false;
    QString latest;
    QString out;
    std::vector<LoopbackRequest> requests;
};

// Starts an application against server (or base_url) and returns what the
// version check decided and what standard output received.
StartResult start_against(const QString& base_url, const LoopbackServer* server = nullptr)
{
    // The platform is fixed so that the request goes to VERSION_PATH on whatever system the tests
    // run.
    OnlineApp online(base_url, Platform::Linux);
    online.dir.write("ffprobe", "#!/bin/sh\n", true);
    // This is the installed version, which the startup report carries without the line break.
    online.dir.write("current_version.txt", "1.1.7\n");
    MyApp& app = online.make();
    // Capturing begins after the application is built, so only output from startup is collected.
    // Each capture has to be ended by GetCapturedStdout before another can begin.
    testing::internal::CaptureStdout();
    app.startup();
    StartResult result;
    result.out = QString::fromStdString(testing::internal::GetCapturedStdout());
    result.offline = app.info().offline;
    result.latest = app.info().latest_version;
    // Without a server pointer the list stays empty, which then says nothing about what arrived.
    if (server)
        result.requests = server->requests();
    return result;
}

} // namespace

TEST(VersionCheck, PublishedVersionIsTrimmedAndTheStartupReportIsSent)
{
    LoopbackServer server;
    server.set_reply(VERSION_PATH, LoopbackReply::text(" 1.2.0\n"));
    server.set_reply("/api/log_usage.php", LoopbackReply::text("ok"));
    const StartResult result = start_against(server.url(), &server);
    EXPECT_FALSE(result.offline);
    EXPECT_EQ(result.latest, "1.2.0");
    EXPECT_FALSE(result.out.contains("Offline mode"));
    // The version request has to come first, since its outcome decides whether a report is sent at
    // all.
    ASSERT_EQ(result.requests.size(), 2u);
    EXPECT_EQ(result.requests[0].method, "GET");
    EXPECT_EQ(result.requests[0].path, VERSION_PATH);
    EXPECT_EQ(result.requests[1].method, "POST");
    // The report names the installed 1.1.7, not the published 1.2.0.
    EXPECT_TRUE(result.requests[1].body.contains(R"("version": "1.1.7")"));
}

TEST(VersionCheck, EveryFailureTurnsOnOfflineModeAndSkipsTheStartupReport)
{
    LoopbackServer server;
    server.set_reply("/503" + VERSION_PATH, LoopbackReply::text("busy", 503));
    server.set_reply("/404" + VERSION_PATH, LoopbackReply::text("gone", 404));
    // The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
    server.set_reply("/bad" + VERSION_PATH, LoopbackReply::text("\xff\xfe"));
    server.set_reply("/mute" + VERSION_PATH, LoopbackReply::never_answer());
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(refused_port());

    struct Case {
        QString base;
        QString message;
    };
    // The wording depends on the kind of failure: a 5xx status is a server error, a 4xx status an
    // HTTP error, and a refused connection never gets as far as a status.
    const std::vector<Case> cases = {
        {server.url("/503"), "Server error 503"},
        {server.url("/404"), "HTTP error 404"},
        {server.url("/bad"), "the published version is not UTF-8 text"},
        {server.url("/mute"), "timed out"},
        {refused, "Network error: Connection refused"},
    };
    for (const Case& c : cases) {
        // The server is shared by the cases and its list of requests keeps growing, so it is
        // checked once after the loop rather than per start.
        const StartResult result = start_against(c.base);
        EXPECT_TRUE(result.offline) << c.base.toStdString();
        EXPECT_EQ(result.latest, "Unavailable (offline)");
        // The closing line break makes sure that nothing follows the reason on its line.
        EXPECT_TRUE(result.out.contains("🌐 Offline mode enabled: " + c.message + "\n"))
            << result.out.toStdString();
    }
    // Only the version requests arrived: no report was sent while offline.
    for (const LoopbackRequest& request : server.requests())
        EXPECT_EQ(request.method, "GET") << request.path.toStdString();
}

namespace {
// Peak resident memory of this process so far, in KiB.
long long peak_memory_kib()
{
    // The line looks like "VmHWM:   51200 kB": dropping the six characters of the label, trimming
    // and splitting at the blank leaves 51200. Where the file or the line is missing the result is
    // 0.
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return 0;
}
} // namespace

TEST(VersionCheck, EndlessOrTricklingAnswersEndInOfflineModeSoon)
{
    LoopbackServer server;
    LoopbackReply endless;
    endless.endless = true;
    server.set_reply("/endless" + VERSION_PATH, endless);
    // A byte a second: every read is well within the per-step time-out.
    LoopbackReply trickle = LoopbackReply::text(QByteArray(60, '1'));
    // Sixty one-byte pieces a second apart take about a minute, so only a limit on the whole
    // request can end this one in time.
    trickle.pieces = 60;
    trickle.pause = std::chrono::seconds(1);
    server.set_reply("/trickle" + VERSION_PATH, trickle);
    // Short enough, but longer than a version number may be.
    server.set_reply("/long" + VERSION_PATH, LoopbackReply::text(QByteArray(5000, '1')));

    struct Case {
        QString base;
        QString message;
    };
    // The endless answer and the 5000-byte one break the same limit of 4096 bytes; the trickling
    // one stays far below it and fails on time instead.
    const std::vector<Case> cases = {
        {server.url("/endless"), "the published version is longer than 4096 bytes"},
        {server.url("/trickle"), "timed out"},
        {server.url("/long"), "the published version is longer than 4096 bytes"},
    };
    // The peak never falls, so the difference taken after the loop is the growth these starts
    // caused beyond any earlier peak. The limit of 64 * 1024 KiB is 64 MiB.
    const long long memory_before = peak_memory_kib();
    for (const Case& c : cases) {
        QElapsedTimer clock;
        clock.start();
        const StartResult result = start_against(c.base);
        // The clock covers the whole start, not just the request, and 8 seconds is far less than
        // the trickling answer would need.
        EXPECT_LT(clock.elapsed(), 8000) << c.base.toStdString();
        EXPECT_TRUE(result.offline) << c.base.toStdString();
        EXPECT_EQ(result.latest, "Unavailable (offline)");
        EXPECT_TRUE(result.out.contains("🌐 Offline mode enabled: " + c.message + "\n"))
            << result.out.toStdString();
    }
    // Unbounded reading took hundreds of MiB within a second of the endless answer.
    EXPECT_LT(peak_memory_kib() - memory_before, 64 * 1024);
}

TEST(VersionCheck, AddressFollowsThePlatform)
{
    EXPECT_EQ(latest_version_path(Platform::Windows),
              "/latest/kestu_video_encoder/windows/current_version.txt");
    EXPECT_EQ(latest_version_path(Platform::Mac),
              "/latest/kestu_video_encoder/macos/current_version.txt");
    EXPECT_EQ(latest_version_path(Platform::Linux), VERSION_PATH);
    // A platform without a folder of its own gets the Linux address.
    EXPECT_EQ(latest_version_path(Platform::Other), VERSION_PATH);
    // A slash at the end of the base and one at the start of the path must merge into a single
    // one.
    EXPECT_EQ(vendor_url("https://example.invalid/", "/help/"), "https://example.invalid/help/");
    EXPECT_EQ(ai_engine_base_url("https://example.invalid"),
              "https://example.invalid/kestu_ai_engines");
}

// ---------------------------------------------------------------- updater

namespace {
// Waits for a file the updater writes; the updater runs on its own.
bool wait_for_file(const QString& path)
{
    // The size of a missing file is 0, so this waits both for the file to appear and for it to
    // have content.
    return wait_until([&] { return QFileInfo(path).size() > 0; }, std::chrono::seconds(20));
}
} // namespace

TEST(Updater, MissingUpdaterNamesThePathLookedFor)
{
    OnlineApp online("http://127.0.0.1:1", Platform::Linux);
    MyApp& app = online.make();
    app.run_updater();
    // The shell records a message as kind, title and text joined by bars.
    EXPECT_EQ(online.shell.script.shown,
              QStringList({"error|Updater Not Found|Updater not found at: "
                           + online.dir.file("Kestu_Encoder_Updater")}));
}

TEST(Updater, UpdaterThatCannotStartIsReported)
{
    OnlineApp online("http://127.0.0.1:1", Platform::Linux);
    online.dir.write("Kestu_Encoder_Updater", "#!/bin/sh\n"); // not executable
    MyApp& app = online.make();
    app.run_updater();
    // The file exists, so the message is about starting it, not about a missing updater. The size
    // is asserted first because the next check reads element 0.
    ASSERT_EQ(online.shell.script.shown.size(), 1);
    EXPECT_TRUE(
        online.shell.script.shown[0].startsWith("error|Update Error|Failed to run updater: "))
        << online.shell.script.shown[0].toStdString();
}

TEST(Updater, StartsTheUpdaterWithoutArgumentsAndGoesOn)
{
    OnlineApp online("http://127.0.0.1:1", Platform::Linux);
    const QString marker = online.dir.file("started.txt");
    // The script writes its argument count to a temporary name and then renames it, so the marker
    // appears with its content complete and the wait cannot catch it half written.
    online.dir.write("Kestu_Encoder_Updater",
                     "#!/bin/sh\necho \"$#\" > '" + marker.toUtf8() + ".tmp'\nmv '"
                         + marker.toUtf8() + ".tmp' '" + marker.toUtf8() + "'\n",
                     true);
    MyApp& app = online.make();
    app.run_updater();
    EXPECT_TRUE(online.shell.script.shown.isEmpty())
        << online.shell.script.shown.join('\n').toStdString();
    ASSERT_TRUE(wait_for_file(marker));
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // "$#" is the number of arguments, so 0 shows that none were passed.
    EXPECT_EQ(file.readAll(), "0\n");
}

TEST(VersionCheck, AnUntrustedHttpsServerMeansOffline)
{
    TempFolder keys;
    // Nothing on this system vouches for a self-signed certificate, so the TLS handshake has to
    // fail.
    const std::optional<TlsIdentity> identity = make_self_signed_identity(keys.path());
    if (!identity)
        GTEST_SKIP() << "openssl could not make a certificate";
    LoopbackServer server(*identity);
    server.set_reply(VERSION_PATH, LoopbackReply::text("1.2.0"));
    const StartResult result = start_against(server.url(), &server);
    EXPECT_TRUE(result.offline);
    EXPECT_EQ(result.latest, "Unavailable (offline)");
    // Only the start of the message is compared; the text after it is left open.
    EXPECT_TRUE(result.out.contains("🌐 Offline mode enabled: Network error: "))
        << result.out.toStdString();
    // The connection breaks off before any HTTP is sent, so the server records no request even
    // though it was contacted.
    EXPECT_TRUE(result.requests.empty());
}
