/*
 * Exercises the AI engine download from end to end: ZIP archives are built on the fly, served by a
 * loopback server, and the outcome is read from the files on disk, the message boxes and the log
 * lines. EngineFixture joins the server to an application whose vendor address is that server, and
 * app_serving() sets reply and digest before it creates the application. Tests that need another
 * base address, a size limit or a cancelled run build an OnlineApp themselves and fill its
 * environment before make(). The tests of paths and installed state download nothing and point at
 * a local address only to satisfy the constructor.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <zip.h>

#include "online/ai_engine.h"
#include "online_support.h"
#include "support/file_tree.h"
#include "support/loopback_server.h"
#include "support/run_program.h"

using namespace kestu;
using namespace kestu::test;

namespace {

// The last part of this path is also the name the archive gets on disk and in messages, so the
// expected strings below repeat realesrgan-linux.zip.
const QByteArray LINUX_ARCHIVE_PATH = "/kestu_ai_engines/realesrgan-linux.zip";
// A real shell script, so that a test can run the installed file and recognise it by its output.
const QByteArray ENGINE_SCRIPT = "#!/bin/sh\necho engine-ok\n";

struct Entry {
    QByteArray name;
    QByteArray content;
    // Zero leaves the attributes as libzip sets them. The file type bit is added by make_zip(), so
    // only values such as 0755 belong here.
    unsigned mode = 0; // Unix permission bits recorded in the archive, if any
};

// A ZIP archive made with libzip; names are stored exactly as given.
QByteArray make_zip(const TempFolder& dir, const std::vector<Entry>& entries)
{
    // The name is fixed, so the file is removed both before and after use; repeated calls with one
    // folder then cannot read each other's archive.
    const QString path = dir.file("made.zip");
    QFile::remove(path);
    int error = 0;
    zip_t* archive =
        zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(archive, nullptr);
    for (const Entry& entry : entries) {
        zip_int64_t index = -1;
        // A trailing slash marks a folder entry, and its content is ignored.
        if (entry.name.endsWith('/')) {
            index = zip_dir_add(archive, entry.name.constData(), ZIP_FL_ENC_UTF_8);
        } else {
            // The final 0 tells libzip not to free the buffer. It does not copy the bytes either
            // and reads them only in zip_close(), so the entries must stay alive and unchanged
            // until then.
            zip_source_t* source =
                zip_source_buffer(archive, entry.content.constData(),
                                  static_cast<zip_uint64_t>(entry.content.size()), 0);
            index = zip_file_add(archive, entry.name.constData(), source, ZIP_FL_ENC_UTF_8);
        }
        EXPECT_GE(index, 0) << entry.name.constData();
        // The upper 16 bits of the attributes hold the Unix mode, and 0100000 marks a regular
        // file. For 0755 the mode is 0100755, or 0x81ED, and the stored value is 0x81ED0000.
        if (entry.mode)
            zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0,
                                             ZIP_OPSYS_UNIX, (0100000u | entry.mode) << 16);
    }
    // libzip writes the archive only when it is closed, so the file can be read back only after
    // this line.
    EXPECT_EQ(zip_close(archive), 0);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    file.close();
    QFile::remove(path);
    return bytes;
}

QString sha256(const QByteArray& bytes)
{
    // The digest comes out as 64 lower-case hex digits, the form in which the integrity message
    // also prints it.
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// An application whose vendor is a loopback server serving body as the
// archive, with digest configured for it (or none).
struct EngineFixture {
    explicit EngineFixture(Platform platform = Platform::Linux) : online(server.url(), platform) {}

    // The path must be the one the application asks for on its platform, so a Windows fixture has
    // to pass its own. Leaving digest out configures the digest of body, which makes the integrity
    // check pass; an empty QString is a value and is configured as it stands.
    MyApp& app_serving(const QByteArray& body, const QByteArray& path = LINUX_ARCHIVE_PATH,
                       std::optional<QString> digest = {})
    {
        server.set_reply(path, LoopbackReply::text(body));
        const QString platform_name = ai_engine_platform_name(online.environment.platform);
        // The table goes from engine key to platform name to digest. Taking the platform name from
        // ai_engine_platform_name() keeps the key in step with the one the application looks up.
        online.environment.ai_engine_archive_sha256 =
            AiEngineTable{{"RealESRGAN", {{platform_name, digest.value_or(sha256(body))}}}};
        return online.make();
    }

    // This holds for Linux fixtures only; the Windows test builds its own path.
    QString engine_dir() const { return online.dir.file("ai_engines/RealESRGAN/linux"); }
    QStringList logs() const { return online.shell.recorder.texts("log"); }
    // Each box is recorded as its kind, title and text joined by "|", for example "error|AI Engine
    // Download|Extract failed: ...".
    const QStringList& boxes() const { return online.shell.script.shown; }

    // Must stay declared before online: members are initialised in declaration order, and the
    // constructor passes server.url() to online.
    LoopbackServer server;
    OnlineApp online;
    TempFolder scratch;
};

} // namespace

// Checks the whole path scheme, start folder, ai_engines, engine key, platform folder and binary
// name, for each platform. A key that is not known yields no binary path at all instead of a
// made-up one.
TEST(AiEngine, PathsFollowTheStartFolderAndPlatform)
{
    struct Case {
        Platform platform;
        QString name;
        QString folder;
        QString binary;
    };
    // Only Windows adds ".exe", and a platform that is none of the three known ones uses the Linux
    // names.
    const std::vector<Case> cases = {
        {Platform::Windows, "Windows", "windows", "realesrgan-ncnn-vulkan.exe"},
        {Platform::Mac, "Darwin", "darwin", "realesrgan-ncnn-vulkan"},
        {Platform::Linux, "Linux", "linux", "realesrgan-ncnn-vulkan"},
        {Platform::Other, "Linux", "linux", "realesrgan-ncnn-vulkan"},
    };
    for (const Case& c : cases) {
        OnlineApp online("http://127.0.0.1:1", c.platform);
        MyApp& app = online.make();
        EXPECT_EQ(app.ai_engine().platform_name(), c.name);
        EXPECT_EQ(app.ai_engine().root_dir(), online.dir.file("ai_engines"));
        EXPECT_EQ(app.ai_engine().engine_dir("RealESRGAN"),
                  online.dir.file("ai_engines/RealESRGAN/" + c.folder));
        EXPECT_EQ(app.ai_engine().binary_path("RealESRGAN"),
                  online.dir.file("ai_engines/RealESRGAN/" + c.folder + "/" + c.binary));
        EXPECT_EQ(app.ai_engine().binary_path("Other"), std::nullopt);
    }
}

// Walks one application through three states: no file, a file without the execute bit, and an
// executable file. The application is created before the files are written, so installed() has to
// look at the disk on each call and may not keep an earlier answer.
TEST(AiEngine, InstalledMeansAnExecutableFileOrAnyFileOnWindows)
{
    OnlineApp linux_app("http://127.0.0.1:1", Platform::Linux);
    MyApp& app = linux_app.make();
    EXPECT_FALSE(app.ai_engine().installed("RealESRGAN"));
    linux_app.dir.write("ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan", ENGINE_SCRIPT);
    EXPECT_FALSE(app.ai_engine().installed("RealESRGAN"));
    EXPECT_EQ(app.ai_engine().installed_binary("RealESRGAN"), std::nullopt);
    // The same content is written again with only the execute flag changed, so the flag alone
    // turns the answer to true.
    linux_app.dir.write("ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan", ENGINE_SCRIPT, true);
    EXPECT_TRUE(app.ai_engine().installed("RealESRGAN"));
    EXPECT_EQ(app.ai_engine().installed_binary("RealESRGAN"),
              linux_app.dir.file("ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan"));
    EXPECT_FALSE(app.ai_engine().installed("Other"));

    OnlineApp windows_app("http://127.0.0.1:1", Platform::Windows);
    // Written without the execute flag, which on Linux would not count as installed.
    windows_app.dir.write("ai_engines/RealESRGAN/windows/realesrgan-ncnn-vulkan.exe", "MZ");
    EXPECT_TRUE(windows_app.make().ai_engine().installed("RealESRGAN"));
}

TEST(AiEngine, EntryNamesAreMadeRelative)
{
    struct Case {
        QString name;
        Platform platform;
        // Empty when nothing usable remains of the name or when the name is rejected.
        QString relative;
    };
    // Parts that are empty, "." or ".." are dropped, not resolved: "a/./b/../c//d" becomes
    // "a/b/c/d", where resolving would give "a/c/d". A drive at the very start is removed on Linux
    // too, but a backslash separates folders only on Windows. That is why "x/C:/evil.dll" is
    // rejected there and kept unchanged on Linux.
    const std::vector<Case> cases = {
        {"models/x4.bin", Platform::Linux, "models/x4.bin"},
        {"/etc/passwd", Platform::Linux, "etc/passwd"},
        {"../../escape.txt", Platform::Linux, "escape.txt"},
        {"a/./b/../c//d", Platform::Linux, "a/b/c/d"},
        {"C:/Windows/evil.dll", Platform::Linux, "Windows/evil.dll"},
        {"C:evil.dll", Platform::Windows, "evil.dll"},
        {"..\\..\\evil.dll", Platform::Windows, "evil.dll"},
        {"\\\\server\\share\\x", Platform::Windows, "server/share/x"},
        {"..\\name.txt", Platform::Linux, "..\\name.txt"}, // one odd file name, still inside
        // A ":" past the drive names another drive or a data stream on Windows.
        {"x/C:/evil.dll", Platform::Windows, ""},
        {"x\\D:\\evil.dll", Platform::Windows, ""},
        {"engine.exe:stream", Platform::Windows, ""},
        {"C:/models/x4.bin", Platform::Windows, "models/x4.bin"},
        {"x/C:/evil.dll", Platform::Linux, "x/C:/evil.dll"},
        {"../", Platform::Linux, ""},
        {"", Platform::Linux, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(relative_entry_path(c.name, c.platform), c.relative) << c.name.toStdString();
}

TEST(AiEngine, DownloadInstallsAnEngineThatRuns)
{
    EngineFixture fixture;
    // The modes are chosen against the expected result. The engine is stored as 0644, so it can
    // run only if the installer sets the execute bit itself, while tool.sh is stored as 0755 and
    // must end up without it.
    const QByteArray archive =
        make_zip(fixture.scratch, {{"realesrgan-ncnn-vulkan", ENGINE_SCRIPT, 0644},
                                   {"models/", {}},
                                   {"models/realesr-animevideov3-x2.param", "param"},
                                   {"tool.sh", "#!/bin/sh\n", 0755}});
    MyApp& app = fixture.app_serving(archive);
    app.download_ai_engine();

    // The archive is stored beside the engine folders, not inside them, and must be gone once it
    // has been unpacked.
    const QString archive_path = fixture.online.dir.file("ai_engines/realesrgan-linux.zip");
    const QString binary = fixture.engine_dir() + "/realesrgan-ncnn-vulkan";
    EXPECT_EQ(fixture.logs(),
              QStringList({"⬇️ Downloading AI engine (RealESRGAN) from:\n"
                               + fixture.server.url(QString::fromUtf8(LINUX_ARCHIVE_PATH)),
                           "📦 Extracting " + archive_path + " ...",
                           "✅ AI engine installed at: " + binary}));
    EXPECT_EQ(
        fixture.boxes(),
        QStringList({"information|AI Engine|AI engine downloaded and installed successfully."}));
    EXPECT_FALSE(QFileInfo::exists(archive_path));
    EXPECT_EQ(files_below(fixture.online.dir.file("ai_engines")),
              QStringList({"RealESRGAN/linux/models/realesr-animevideov3-x2.param",
                           "RealESRGAN/linux/realesrgan-ncnn-vulkan", "RealESRGAN/linux/tool.sh"}));
    EXPECT_TRUE(app.ai_engine().installed("RealESRGAN"));
    // The archive's own permission bits are not applied.
    EXPECT_FALSE(QFileInfo(fixture.engine_dir() + "/tool.sh").isExecutable());

    // Running the file proves more than its permission bits do. The limit of ten seconds keeps a
    // hanging program from blocking the tests, and the output is compared only if the program has
    // finished.
    const ProgramRun engine =
        run_program(binary, {}, RunOptions().within(std::chrono::seconds(10)));
    ASSERT_TRUE(engine.finished);
    EXPECT_EQ(engine.out, "engine-ok\n");
}

TEST(AiEngine, HostileEntryNamesStayInsideTheEngineFolder)
{
    EngineFixture fixture;
    // If the names were resolved, "../../escape.txt" would land in ai_engines and
    // "sub/../../up.txt" in ai_engines/RealESRGAN. With the ".." parts dropped they become
    // "escape.txt" and "sub/up.txt" in the engine folder.
    const QByteArray archive =
        make_zip(fixture.scratch, {{"/abs.txt", "a"},
                                   {"../../escape.txt", "b"},
                                   {"C:/drive.txt", "c"},
                                   {"sub/../../up.txt", "d"},
                                   {"./realesrgan-ncnn-vulkan", ENGINE_SCRIPT}});
    fixture.app_serving(archive).download_ai_engine();
    // The listing starts at the application's start folder, not at the engine folder, so a file
    // that climbed a few levels would show up as an extra entry.
    EXPECT_EQ(
        files_below(fixture.online.dir.path()),
        QStringList({"ai_engines/RealESRGAN/linux/abs.txt", "ai_engines/RealESRGAN/linux/drive.txt",
                     "ai_engines/RealESRGAN/linux/escape.txt",
                     "ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan",
                     "ai_engines/RealESRGAN/linux/sub/up.txt"}));
    EXPECT_EQ(read_file(fixture.engine_dir() + "/escape.txt"), "b");
}

TEST(AiEngine, WindowsEntriesSplitAtBackslashesAndNeedNoChmod)
{
    EngineFixture fixture(Platform::Windows);
    // The second name holds real backslashes in the archive. On Windows they separate folders, so
    // the leading ".." is dropped and the file arrives as models/x.bin.
    const QByteArray archive = make_zip(
        fixture.scratch, {{"realesrgan-ncnn-vulkan.exe", "MZ"}, {"..\\models\\x.bin", "m"}});
    MyApp& app = fixture.app_serving(archive, "/kestu_ai_engines/realesrgan-win64.zip");
    app.download_ai_engine();
    // Built by hand because the fixture's engine_dir() names the Linux folder.
    const QString engine_dir = fixture.online.dir.file("ai_engines/RealESRGAN/windows");
    EXPECT_EQ(files_below(engine_dir), QStringList({"models/x.bin", "realesrgan-ncnn-vulkan.exe"}));
    EXPECT_EQ(fixture.logs().last(),
              "✅ AI engine installed at: " + engine_dir + "/realesrgan-ncnn-vulkan.exe");
    EXPECT_TRUE(app.ai_engine().installed("RealESRGAN"));
}

// An update unpacks over the existing folder without emptying it first. Files that the archive
// does not contain, such as a user's own models, therefore survive, and files with the same name
// get the new content.
TEST(AiEngine, UpdateOverwritesSameNamesAndKeepsOtherFiles)
{
    EngineFixture fixture;
    fixture.online.dir.write("ai_engines/RealESRGAN/linux/realesrgan-ncnn-vulkan", "old", true);
    fixture.online.dir.write("ai_engines/RealESRGAN/linux/models/custom.param", "mine");
    const QByteArray archive = make_zip(
        fixture.scratch, {{"realesrgan-ncnn-vulkan", ENGINE_SCRIPT}, {"models/x2.param", "new"}});
    fixture.app_serving(archive).download_ai_engine();
    EXPECT_EQ(read_file(fixture.engine_dir() + "/realesrgan-ncnn-vulkan"), ENGINE_SCRIPT);
    EXPECT_EQ(read_file(fixture.engine_dir() + "/models/custom.param"), "mine");
    EXPECT_EQ(read_file(fixture.engine_dir() + "/models/x2.param"), "new");
}

TEST(AiEngine, NeverWritesThroughASymbolicLinkInTheEngineFolder)
{
    // A link in place of a file is replaced by the file.
    {
        EngineFixture fixture;
        // The link's target lies in the scratch folder, apart from the application's start folder,
        // so a write through the link would change this file.
        const QString outside = fixture.scratch.write("outside.txt", "untouched");
        // No download has run yet, so the engine folder must be created before a link can be
        // placed in it.
        QDir().mkpath(fixture.engine_dir());
        ASSERT_TRUE(QFile::link(outside, fixture.engine_dir() + "/readme.txt"));
        const QByteArray archive = make_zip(fixture.scratch, {{"readme.txt", "from archive"}});
        fixture.app_serving(archive).download_ai_engine();
        EXPECT_EQ(read_file(outside), "untouched");
        // Reading the content alone would not be enough, since a link that was written through
        // would return the same text.
        EXPECT_FALSE(QFileInfo(fixture.engine_dir() + "/readme.txt").isSymLink());
        EXPECT_EQ(read_file(fixture.engine_dir() + "/readme.txt"), "from archive");
    }
    // A link in place of a folder stops the unpacking.
    {
        EngineFixture fixture;
        const QString outside = fixture.scratch.make_dir("outside");
        QDir().mkpath(fixture.engine_dir());
        ASSERT_TRUE(QFile::link(outside, fixture.engine_dir() + "/models"));
        // Followed blindly, the link would turn this entry into outside/x.param.
        const QByteArray archive = make_zip(fixture.scratch, {{"models/x.param", "p"}});
        fixture.app_serving(archive).download_ai_engine();
        EXPECT_TRUE(files_below(outside).isEmpty());
        // Stops the test here if no box was shown, because the next check reads element 0.
        ASSERT_EQ(fixture.boxes().size(), 1);
        EXPECT_TRUE(fixture.boxes()[0].startsWith(
            "error|AI Engine Download|Extract failed: refusing to write through the symbolic link"))
            << fixture.boxes()[0].toStdString();
        // The archive is removed after a failed unpacking as well, not only after a successful
        // one.
        EXPECT_FALSE(QFileInfo::exists(fixture.online.dir.file("ai_engines/realesrgan-linux.zip")));
    }
}

TEST(AiEngine, AnswerThatIsNotTheArchiveFailsTheDigestAndLeavesNothing)
{
    struct Case {
        // An empty QString differs from none: it is passed on as an empty digest, which the
        // application reports as not configured.
        std::optional<QString> digest; // none: the digest of what is served
        QString reason;
    };
    const QByteArray page = "<html><body>Welcome</body></html>";
    const QByteArray archive_bytes = "the real archive";
    // The first case configures the digest of other bytes than those served, as when a web page
    // arrives in place of the file. The second must fail although nothing contradicts it, so a
    // missing digest never means that the check is skipped.
    const std::vector<Case> cases = {
        {sha256(archive_bytes), "SHA-256 of realesrgan-linux.zip is " + sha256(page) + ", expected "
                                    + sha256(archive_bytes)},
        {QString(), "no SHA-256 digest is configured for realesrgan-linux.zip"},
    };
    for (const Case& c : cases) {
        EngineFixture fixture;
        fixture.app_serving(page, LINUX_ARCHIVE_PATH, c.digest).download_ai_engine();
        // Box and log share the same reason; only the box adds that the archive was deleted.
        EXPECT_EQ(fixture.boxes(),
                  QStringList({"error|AI Engine Download|Integrity check failed: " + c.reason
                               + ".\n\nThe archive was deleted and nothing was installed."}));
        EXPECT_EQ(fixture.logs().last(), "❌ AI engine integrity check failed: " + c.reason);
        EXPECT_TRUE(files_below(fixture.online.dir.file("ai_engines")).isEmpty());
        // The check comes before any unpacking, so not even the engine folder is created.
        EXPECT_FALSE(QFileInfo::exists(fixture.engine_dir()));
    }
}

TEST(AiEngine, DownloadFailuresAreReportedWithTheirMessage)
{
    EngineFixture fixture;
    // The reply holds 5000 bytes, but the connection is cut after 100, so the transfer fails after
    // the download has begun.
    LoopbackReply cut = LoopbackReply::text(QByteArray(5000, 'z'));
    cut.stall_after = 100;
    cut.cut_off = true;
    // Each failure has its own prefix before the archive path, so one server offers all of them
    // and a case selects one by its base address. No reply is set for "/404", which is what
    // produces that status.
    fixture.server.set_reply("/503" + LINUX_ARCHIVE_PATH, LoopbackReply::text("busy", 503));
    fixture.server.set_reply("/cut" + LINUX_ARCHIVE_PATH, cut);

    struct Case {
        QString base;
        QString box_prefix;
        QString log_prefix;
        // Only the connection cut in mid-transfer leaves an archive file behind; an error status
        // leaves none.
        bool partial_archive_left;
    };
    const std::vector<Case> cases = {
        {fixture.server.url("/503"), "error|AI Engine Download|Server error: Server error 503",
         "❌ AI engine download failed: Server error 503", false},
        {fixture.server.url("/404"), "error|AI Engine Download|Server error: HTTP error 404",
         "❌ AI engine download failed: HTTP error 404", false},
        {fixture.server.url("/cut"),
         "error|AI Engine Download|Download failed: ", "❌ AI engine download failed: ", true},
    };
    for (const Case& c : cases) {
        // A new application for each case starts with empty records, so exactly one box and two
        // log lines are expected: the announcement of the download and its failure.
        OnlineApp online(c.base, Platform::Linux);
        MyApp& app = online.make();
        app.download_ai_engine();
        const QStringList boxes = online.shell.script.shown;
        ASSERT_EQ(boxes.size(), 1) << c.base.toStdString();
        EXPECT_TRUE(boxes[0].startsWith(c.box_prefix)) << boxes[0].toStdString();
        const QStringList logs = online.shell.recorder.texts("log");
        ASSERT_EQ(logs.size(), 2);
        EXPECT_TRUE(logs[1].startsWith(c.log_prefix)) << logs[1].toStdString();
        EXPECT_EQ(QFileInfo::exists(online.dir.file("ai_engines/realesrgan-linux.zip")),
                  c.partial_archive_left);
        EXPECT_FALSE(QFileInfo::exists(app.ai_engine().engine_dir("RealESRGAN")));
    }
}

TEST(AiEngine, ArchiveThatCannotBeUnpackedIsReportedAndDeleted)
{
    EngineFixture fixture;
    // Since app_serving() configures the digest of these very bytes, the integrity check passes
    // and the failure can come only from opening the archive.
    const QByteArray not_zip = "PK but not really a zip archive";
    fixture.app_serving(not_zip).download_ai_engine();
    ASSERT_EQ(fixture.boxes().size(), 1);
    EXPECT_TRUE(fixture.boxes()[0].startsWith("error|AI Engine Download|Extract failed: "))
        << fixture.boxes()[0].toStdString();
    EXPECT_TRUE(fixture.logs().last().startsWith("❌ AI engine extract failed: "));
    EXPECT_FALSE(QFileInfo::exists(fixture.online.dir.file("ai_engines/realesrgan-linux.zip")));
}

TEST(AiEngine, ArchiveWithoutTheEngineStillEndsWithTheSuccessBox)
{
    EngineFixture fixture;
    const QByteArray archive = make_zip(fixture.scratch, {{"README", "no engine here"}});
    MyApp& app = fixture.app_serving(archive);
    app.download_ai_engine();
    const QString binary = fixture.engine_dir() + "/realesrgan-ncnn-vulkan";
    const QStringList logs = fixture.logs();
    ASSERT_EQ(logs.size(), 4);
    // Index 2 follows the lines for downloading and extracting. The failed chmod is logged as a
    // warning and does not end the installation.
    EXPECT_EQ(logs[2],
              "⚠️ Could not chmod AI engine binary: No such file or directory: " + binary);
    EXPECT_EQ(logs[3], "✅ AI engine installed at: " + binary);
    EXPECT_EQ(
        fixture.boxes(),
        QStringList({"information|AI Engine|AI engine downloaded and installed successfully."}));
    EXPECT_FALSE(app.ai_engine().installed("RealESRGAN"));
}

TEST(AiEngine, UnknownEngineKeyHasNoArchive)
{
    OnlineApp online("http://127.0.0.1:1", Platform::Linux);
    MyApp& app = online.make();
    // Called directly because download_ai_engine() takes no engine key. The key is refused before
    // anything is logged, as the empty log below shows.
    app.ai_engine().download(
        "Waifu2x", app.dialogs(), [&app](const QString& line) { app.log(line); },
        [](const QString&) {});
    EXPECT_EQ(online.shell.script.shown,
              QStringList({"error|AI Engine|No archive mapping defined for engine: Waifu2x"}));
    EXPECT_TRUE(online.shell.recorder.texts("log").isEmpty());
}

namespace {
// Bytes that do not compress, so an archive is as large as its content.
QByteArray noise(qsizetype size)
{
    // The bytes start out undefined, and the loop below sets every one of them.
    QByteArray bytes(size, Qt::Uninitialized);
    // The fixed seed yields the same bytes on every run, so archive sizes and digests can be
    // reproduced.
    QRandomGenerator generator(42);
    for (char& byte : bytes)
        byte = static_cast<char>(generator.bounded(256));
    return bytes;
}
} // namespace

TEST(AiEngine, ArchiveAboveTheLimitIsRefusedAndDeleted)
{
    EngineFixture fixture;
    // With 20000 bytes of noise the archive is well above the limit of 10000 set below.
    const QByteArray archive =
        make_zip(fixture.scratch, {{"realesrgan-ncnn-vulkan", noise(20000), 0755}});
    // This reply never finishes, so the download can end only because the client counts the bytes
    // it receives.
    LoopbackReply endless;
    endless.endless = true;
    fixture.server.set_reply("/endless" + LINUX_ARCHIVE_PATH, endless);

    // Announced too large, and too large without any announcement.
    for (const QString& base : {fixture.server.url(), fixture.server.url("/endless")}) {
        fixture.server.set_reply(LINUX_ARCHIVE_PATH, LoopbackReply::text(archive));
        OnlineApp online(base, Platform::Linux);
        // The digest matches the archive, so for the announced reply the size is the only ground
        // for refusal.
        online.environment.ai_engine_archive_sha256 =
            AiEngineTable{{"RealESRGAN", {{"Linux", sha256(archive)}}}};
        online.environment.ai_engine_archive_max_bytes = 10000;
        online.make().download_ai_engine();
        EXPECT_EQ(online.shell.script.shown,
                  QStringList({"error|AI Engine Download|Download failed: the archive is larger "
                               "than 10000 bytes"}))
            << base.toStdString();
        EXPECT_EQ(online.shell.recorder.texts("log").last(),
                  "❌ AI engine download failed: the archive is larger than 10000 bytes");
        // No part of the archive may remain, unlike after a cut connection.
        EXPECT_EQ(files_below(online.dir.file("ai_engines")), QStringList());
    }
}

TEST(AiEngine, DownloadShowsProgressAndCancelInstallsNothing)
{
    EngineFixture fixture;
    // Large enough to come in several pieces, slow enough to be cancelled.
    const QByteArray padding = noise(3 * 1024 * 1024);
    const QByteArray archive =
        make_zip(fixture.scratch,
                 {{"realesrgan-ncnn-vulkan", ENGINE_SCRIPT, 0755}, {"models/big.bin", padding}});
    // Eight pieces with 150 ms between them take about a second, which leaves time for several
    // progress values and for a cancel in between.
    LoopbackReply slow = LoopbackReply::text(archive);
    slow.pieces = 8;
    slow.pause = std::chrono::milliseconds(150);
    fixture.server.set_reply(LINUX_ARCHIVE_PATH, slow);
    fixture.online.environment.ai_engine_archive_sha256 =
        AiEngineTable{{"RealESRGAN", {{"Linux", sha256(archive)}}}};

    // Left alone, the progress runs from 0 to the announced size.
    {
        MyApp& app = fixture.online.make();
        app.download_ai_engine();
        const ScriptedDialogs& script = fixture.online.shell.script;
        EXPECT_EQ(script.progress_windows,
                  QStringList({"AI Engine Download|Downloading realesrgan-linux.zip ..."}));
        ASSERT_FALSE(script.progress_values.empty());
        // Each value is a pair of bytes received and total size, so the last pair must hold the
        // archive's size twice.
        EXPECT_EQ(script.progress_values.front().first, 0);
        EXPECT_EQ(script.progress_values.back().first, archive.size());
        EXPECT_EQ(script.progress_values.back().second, archive.size());
        EXPECT_TRUE(QFileInfo(fixture.engine_dir() + "/realesrgan-ncnn-vulkan").isExecutable());
    }

    // A separate application has its own start folder; the engine installed above would otherwise
    // appear in the final listing.
    OnlineApp cancelled(fixture.server.url(), Platform::Linux);
    cancelled.environment.ai_engine_archive_sha256 =
        fixture.online.environment.ai_engine_archive_sha256;
    // The scripted dialog cancels after three progress values, while the archive is still
    // arriving.
    cancelled.shell.script.cancel_after_values = 3;
    cancelled.make().download_ai_engine();
    // A cancel is the user's own choice and not an error, so it is logged but shows no box.
    EXPECT_TRUE(cancelled.shell.script.shown.isEmpty())
        << cancelled.shell.script.shown.join('\n').toStdString();
    EXPECT_EQ(cancelled.shell.recorder.texts("log").last(),
              "⚠️ AI engine download cancelled; nothing was installed.");
    EXPECT_EQ(files_below(cancelled.dir.file("ai_engines")), QStringList());
}
