/*
 * Exercises the usage report sent to the vendor: its exact JSON body, the stored identifier and
 * the folder that identifier lives in. Tests that send build a ReportFixture, which points
 * XDG_CONFIG_HOME into a temporary folder and runs a loopback server; ping_usage posts to that
 * server, and the recorded requests are compared with the identifier file. The variable belongs to
 * the whole process, so a fixture has to outlive its last report, including one sent from a
 * background thread. The folder rules are checked mainly with made-up environments passed as
 * arguments.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <thread>

#include "online/usage_report.h"
#include "online_support.h"
#include "support/loopback_server.h"

using namespace kestu;
using namespace kestu::test;
using namespace std::chrono_literals;

namespace {

const QByteArray REPORT_PATH = "/api/log_usage.php";

// The fixed 4 at the head of the third group and the 8, 9, a or b at the head of the fourth are
// the version and variant marks of a random UUID. Capital letters do not match.
bool is_v4_uuid(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return pattern.match(text).hasMatch();
}

// Relies on "uuid" being the first member and on the exact spacing that BodyIsWrittenByteForByte
// pins down. A body of another shape gives an empty string, just as an empty identifier does.
QString uuid_of(const LoopbackRequest& request)
{
    // The raw string needs its own delimiter because the pattern contains a parenthesis followed
    // by a quote, which would end a plain one.
    static const QRegularExpression pattern(QString::fromLatin1(R"re(^\{"uuid": "([^"]*)", )re"));
    return pattern.match(QString::fromUtf8(request.body)).captured(1);
}

// A loopback vendor that takes reports, and a configuration folder of its own.
struct ReportFixture {
    ReportFixture() : config("XDG_CONFIG_HOME", dir.file("config").toUtf8())
    {
        server.set_reply(REPORT_PATH, LoopbackReply::text("ok"));
    }
    QString uuid_file() const { return dir.file("config/kestu_encoder/uuid.txt"); }

    // Members are built in this order and destroyed in reverse: config takes its path from dir,
    // and the variable is put back before the folder goes.
    TempFolder dir;
    ScopedEnv config;
    LoopbackServer server;
};

} // namespace

TEST(UsageReport, BodyIsWrittenByteForByte)
{
    EXPECT_EQ(
        usage_report_body("0f8e6b52-6d0c-4d8e-9a59-3b2f2b6f1d11", "Kestu Video Encoder", "1.1.6",
                          "Linux"),
        R"({"uuid": "0f8e6b52-6d0c-4d8e-9a59-3b2f2b6f1d11", "app_name": "Kestu Video Encoder", )"
        R"("version": "1.1.6", "platform": "Linux"})");

    struct Case {
        QString text;
        QByteArray json;
    };
    const std::vector<Case> cases = {
        {"", R"("")"},
        {QString::fromUtf8("Café"), R"("Caf\u00e9")"},
        {QString::fromUtf8("😀"), R"("\ud83d\ude00")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\nb\tc\rd", R"("a\nb\tc\rd")"},
        {QString(QChar(0x01)) + QChar(0x7f) + "/", R"("\u0001\u007f/")"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_report_body("u", "a", c.text, "p"),
                  R"({"uuid": "u", "app_name": "a", "version": )" + c.json
                      + R"(, "platform": "p"})")
            << c.text.toStdString();
}

TEST(UsageReport, PostsJsonWithTheStoredIdentifierAndReusesIt)
{
    ReportFixture fixture;
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
    // Only the version changes, so the second report must find the identifier the first one
    // stored.
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "2.0");
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, REPORT_PATH);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");

    QFile file(fixture.uuid_file());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString stored = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(is_v4_uuid(stored)) << stored.toStdString(); // no line break after it
    // Building the expected body from the file's content shows that the identifier sent is the one
    // that was stored.
    EXPECT_EQ(requests[0].body,
              usage_report_body(stored, "Kestu Video Encoder", "1.1.6", system_name()));
    EXPECT_EQ(uuid_of(requests[1]), stored);
}

TEST(UsageReport, StoredIdentifierIsSentTrimmedWithoutAnyCheck)
{
    struct Case {
        QByteArray stored;
        QString sent;
    };
    // Neither value is a UUID. An empty file counts as a stored identifier too: it is sent as an
    // empty one and not replaced by a new UUID.
    const std::vector<Case> cases = {
        {"  abc-123\n", "abc-123"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps the count of requests at one.
        ReportFixture fixture;
        fixture.dir.write("config/kestu_encoder/uuid.txt", c.stored);
        ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
        ASSERT_EQ(fixture.server.requests().size(), 1u);
        EXPECT_EQ(uuid_of(fixture.server.requests()[0]), c.sent);
    }
}

TEST(UsageReport, IdentifierThatIsNoPlainFileIsNotRead)
{
    ReportFixture fixture;
    // mkfifo creates no parent folders, so the folder has to be there first.
    fixture.dir.make_dir("config/kestu_encoder");
    // Opening a pipe nobody writes to would block the start for good.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fixture.uuid_file()).constData(), 0600), 0);
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
    ASSERT_EQ(fixture.server.requests().size(), 1u);
    // The report still goes out, with a newly made UUID in place of the unread one.
    EXPECT_TRUE(is_v4_uuid(uuid_of(fixture.server.requests()[0])));
}

TEST(UsageReport, UnwritableConfigurationFolderSendsAFreshIdentifierEachTime)
{
    ReportFixture fixture;
    // A regular file where the folders should be.
    fixture.dir.write("config", "in the way");
    // Making folders below a regular file fails whatever rights the user has, so the test also
    // holds when run as root.
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(is_v4_uuid(uuid_of(requests[0])));
    EXPECT_TRUE(is_v4_uuid(uuid_of(requests[1])));
    EXPECT_NE(uuid_of(requests[0]), uuid_of(requests[1]));
}

TEST(UsageReport, BothReportsOfAFirstStartCarryOneIdentifier)
{
    ReportFixture fixture;
    // No identifier exists yet, so this thread and the call below may both set out to create one;
    // whichever comes first, the other has to send the same.
    std::thread background = start_background_usage_report(fixture.server.url());
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.7");
    // The join comes before the requests are counted and before the fixture goes away. A
    // std::thread destroyed while still joinable would end the process.
    background.join();
    const auto requests = fixture.server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(uuid_of(requests[0]), uuid_of(requests[1]));
    EXPECT_TRUE(is_v4_uuid(uuid_of(requests[0])));
    // The background report carries the built-in version.
    const bool builtin_sent = requests[0].body.contains(R"("version": "1.1.6")")
                              || requests[1].body.contains(R"("version": "1.1.6")");
    // The two reports may arrive in either order, so either one may be the one with the built-in
    // version.
    EXPECT_TRUE(builtin_sent);
}

TEST(UsageReport, FailuresAreIgnoredAndOfflineSendsNothing)
{
    ReportFixture fixture;
    fixture.server.set_reply(REPORT_PATH, LoopbackReply::text("busy", 503));
    // There is no result to look at: a failed report passes if the call simply returns.
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6");
    ping_usage(QStringLiteral("http://127.0.0.1:%1").arg(refused_port()), "Kestu Video Encoder",
               "1.1.6");
    fixture.server.set_reply(REPORT_PATH, LoopbackReply::never_answer());
    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6", false, 300ms);
    // The 503 and the unanswered request both reached this server; the refused one went to another
    // port.
    EXPECT_EQ(fixture.server.requests().size(), 2u);

    ping_usage(fixture.server.url(), "Kestu Video Encoder", "1.1.6", true);
    EXPECT_EQ(fixture.server.requests().size(), 2u);
}

TEST(UsageReport, ConfigurationFolderPerPlatform)
{
    QProcessEnvironment set;
    set.insert("APPDATA", "/w/AppData/Roaming");
    set.insert("XDG_CONFIG_HOME", "/x/cfg");
    QProcessEnvironment empty_xdg;
    empty_xdg.insert("XDG_CONFIG_HOME", "");
    // Relative values would follow the working folder: they count as unset.
    QProcessEnvironment relative;
    relative.insert("APPDATA", "AppData\\Roaming");
    relative.insert("XDG_CONFIG_HOME", "cfg");
    QProcessEnvironment drive_relative;
    drive_relative.insert("APPDATA", "C:AppData");
    QProcessEnvironment windows_style;
    windows_style.insert("APPDATA", "C:\\Users\\u\\AppData\\Roaming");
    QProcessEnvironment unc;
    unc.insert("APPDATA", "\\\\server\\profiles\\u");
    const QProcessEnvironment none;

    struct Case {
        Platform platform;
        QProcessEnvironment env;
        QString folder;
    };
    // APPDATA counts only for Windows and XDG_CONFIG_HOME only for Linux and Other; the Mac case
    // ignores both. "C:AppData" has a drive but no root, so it is relative and falls back to the
    // home folder, while drive paths with a root and UNC paths are kept as written and joined with
    // a forward slash.
    const std::vector<Case> cases = {
        {Platform::Windows, set, "/w/AppData/Roaming/Kestu_Encoder"},
        {Platform::Windows, none, "/home/u/Kestu_Encoder"},
        {Platform::Mac, set, "/home/u/Library/Application Support/Kestu_Encoder"},
        {Platform::Linux, set, "/x/cfg/kestu_encoder"},
        {Platform::Linux, none, "/home/u/.config/kestu_encoder"},
        {Platform::Other, empty_xdg, "/home/u/.config/kestu_encoder"},
        {Platform::Linux, relative, "/home/u/.config/kestu_encoder"},
        {Platform::Windows, relative, "/home/u/Kestu_Encoder"},
        {Platform::Windows, drive_relative, "/home/u/Kestu_Encoder"},
        {Platform::Windows, windows_style, "C:\\Users\\u\\AppData\\Roaming/Kestu_Encoder"},
        {Platform::Windows, unc, "\\\\server\\profiles\\u/Kestu_Encoder"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(config_dir_path(c.platform, c.env, "/home/u"), c.folder);

    // From here on the real process environment is used. The fixture names the folder but does not
    // create it, so finding a directory shows that get_config_dir did.
    ReportFixture fixture;
    const std::optional<QString> made = get_config_dir(Platform::Linux);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(*made, fixture.dir.file("config/kestu_encoder"));
    EXPECT_TRUE(QFileInfo(*made).isDir());
}
