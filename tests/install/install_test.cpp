#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSize>

#include <algorithm>
#include <filesystem>

#include "base/constants.h"
#include "support/run_program.h"
#include "support/temp_folder.h"

using namespace std::chrono_literals;
using kestu::test::ProgramRun;
using kestu::test::RunOptions;
using kestu::test::TempFolder;

namespace {
const QString APP_ID = QStringLiteral("com.kestu.videoencoder");
const QString PROGRAM = QStringLiteral("kestu-video-encoder");

// Runs a tool to its end, its standard error merged into its output.
ProgramRun run(const QString& program, const QStringList& arguments)
{
    return kestu::test::run_program(program, arguments, RunOptions().merged().within(120s));
}

QString read_text(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString link_target(const QString& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path.toStdString(), error);
    return error ? QString() : QString::fromStdString(target.string());
}

// Width and height from a PNG file's header.
QSize png_size(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray head = file.read(24);
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return {};
    auto number = [&](int at) {
        return (uchar(head[at]) << 24) | (uchar(head[at + 1]) << 16) | (uchar(head[at + 2]) << 8)
               | uchar(head[at + 3]);
    };
    return {number(16), number(20)};
}

// The value of a key of the desktop entry's main group.
QString desktop_value(const QString& entry, const QString& key)
{
    const QRegularExpression line(QStringLiteral("^%1=(.*)$").arg(key),
                                  QRegularExpression::MultilineOption);
    return line.match(entry).captured(1);
}

// Everything an installed tree below prefix must hold, and the validators'
// verdict on its desktop entry and AppStream data. tools: the folder the
// application folder's tool links point into, as written in the links.
void expect_installed_tree(const QString& prefix, const QString& tools)
{
    const QDir root(prefix);
    const QString app_dir = root.filePath(QStringLiteral("lib/kestu-video-encoder"));
    const QString executable = QDir(app_dir).filePath(PROGRAM);
    EXPECT_TRUE(QFileInfo(executable).isExecutable());
    EXPECT_FALSE(QFileInfo(executable).isSymLink());

    // A relative link, so the tree works at any prefix.
    const QString command = root.filePath(QStringLiteral("bin/") + PROGRAM);
    EXPECT_EQ(link_target(command), QStringLiteral("../lib/kestu-video-encoder/") + PROGRAM);
    EXPECT_EQ(QFileInfo(command).canonicalFilePath(), QFileInfo(executable).canonicalFilePath());
    // The command line beside it, a command as well, runs from the installed tree.
    const QString cli = root.filePath(QStringLiteral("bin/kestu-encode"));
    EXPECT_EQ(link_target(cli), QStringLiteral("../lib/kestu-video-encoder/kestu-encode"));
    const ProgramRun cli_version = run(cli, {QStringLiteral("--version")});
    EXPECT_EQ(cli_version.exit_code, 0);
    EXPECT_EQ(cli_version.out.trimmed(),
              QStringLiteral("kestu-encode %1").arg(QStringLiteral(KESTU_PROJECT_VERSION)));

    // The tools the program looks for in its own folder: the system's.
    for (const QString tool : {"ffmpeg", "ffprobe", "ffplay"}) {
        SCOPED_TRACE(tool.toStdString());
        const QString path = QDir(app_dir).filePath(tool);
        EXPECT_EQ(link_target(path), tools + tool);
    }
    EXPECT_EQ(read_text(QDir(app_dir).filePath(QStringLiteral("current_version.txt"))).trimmed(),
              QStringLiteral(KESTU_PROJECT_VERSION));
    EXPECT_EQ(png_size(QDir(app_dir).filePath(QStringLiteral("icon.png"))), QSize(64, 64));

    const QString desktop =
        root.filePath(QStringLiteral("share/applications/%1.desktop").arg(APP_ID));
    const ProgramRun desktop_check = run(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(desktop_check.exit_code, 0);
    EXPECT_EQ(desktop_check.out, QString());
    const QString entry = read_text(desktop);
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Name")), "Kestu Video Encoder");
    // Open With hands over any number of files and folders.
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Exec")), PROGRAM + QStringLiteral(" %F"));
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Icon")), APP_ID);
    // Every kind of file the program takes is offered to it.
    const QStringList offered =
        desktop_value(entry, QStringLiteral("MimeType")).split(u';', Qt::SkipEmptyParts);
    const QMimeDatabase types;
    for (const QString& ending : kestu::VIDEO_EXTS) {
        // A name may fit several types (.ts: MPEG transport or translations).
        QStringList names;
        for (const QMimeType& type : types.mimeTypesForFileName(QStringLiteral("clip") + ending))
            names << type.name() << type.aliases();
        const bool listed = std::any_of(names.cbegin(), names.cend(), [&](const QString& name) {
            return offered.contains(name);
        });
        EXPECT_TRUE(listed) << ending.toStdString() << " is " << names.join(u' ').toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("bin/") + PROGRAM)));
    const QString icons = root.filePath(QStringLiteral("share/icons/hicolor"));
    EXPECT_EQ(png_size(QDir(icons).filePath(QStringLiteral("64x64/apps/%1.png").arg(APP_ID))),
              QSize(64, 64));
    for (const int size : {128, 256})
        EXPECT_EQ(png_size(QDir(icons).filePath(
                      QStringLiteral("%1x%1/apps/%2.png").arg(QString::number(size), APP_ID))),
                  QSize(size, size));
    EXPECT_TRUE(read_text(QDir(icons).filePath(QStringLiteral("scalable/apps/%1.svg").arg(APP_ID)))
                    .contains(QStringLiteral("<svg")));
    // Manual pages of both commands, the copyright and the changelog.
    for (const QString page : {"kestu-video-encoder.1.gz", "kestu-encode.1.gz"})
        EXPECT_TRUE(QFileInfo(root.filePath(QStringLiteral("share/man/man1/") + page)).isFile())
            << page.toStdString();
    const QString docs = root.filePath(QStringLiteral("share/doc/kestu-video-encoder"));
    EXPECT_TRUE(read_text(QDir(docs).filePath(QStringLiteral("copyright")))
                    .startsWith(QStringLiteral("Format: ")));
    EXPECT_TRUE(QFileInfo(QDir(docs).filePath(QStringLiteral("changelog.gz"))).isFile());

    const QString metainfo =
        root.filePath(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(APP_ID));
    // No network: the validator would otherwise try the vendor's addresses.
    const ProgramRun metainfo_check =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--explain"), metainfo});
    EXPECT_EQ(metainfo_check.exit_code, 0) << metainfo_check.out.toStdString();
    const QString component = read_text(metainfo);
    EXPECT_TRUE(component.contains(QStringLiteral("<id>%1</id>").arg(APP_ID)));
    EXPECT_TRUE(component.contains(
        QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(APP_ID)));
    EXPECT_TRUE(component.contains(QStringLiteral("<binary>%1</binary>").arg(PROGRAM)));
    EXPECT_TRUE(component.contains(
        QStringLiteral("<release version=\"%1\"").arg(QStringLiteral(KESTU_PROJECT_VERSION))));
}

// Starts the installed program by its command link until its start-up has
// run the tools from its own folder; true when that line appeared.
bool starts_and_finds_the_tools(const TempFolder& dir, const QString& command, QString* output)
{
    const QString ready = QStringLiteral("✅ Encoder detection complete.");
    // Started elsewhere, so nothing is found by accident in the working folder.
    const ProgramRun run = kestu::test::run_program(command, {},
                                                    RunOptions()
                                                        .in(dir.path())
                                                        .with(kestu::test::window_program_env(dir))
                                                        .merged()
                                                        .within(60s)
                                                        .until(ready));
    *output = run.out;
    return run.out.contains(ready);
}
} // namespace

TEST(InstalledTree, HoldsTheProgramItsToolsAndDesktopFilesAndRuns)
{
    TempFolder dir;
    const QString prefix = dir.file(QStringLiteral("prefix"));
    const ProgramRun install = run(QStringLiteral(KESTU_CMAKE_COMMAND),
                                   {QStringLiteral("--install"), QStringLiteral(KESTU_BUILD_DIR),
                                    QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exit_code, 0) << install.out.toStdString();
    // Outside /usr the links name the system's tools by their full path.
    expect_installed_tree(prefix, QStringLiteral("/usr/bin/"));
    for (const QString tool : {"ffmpeg", "ffprobe", "ffplay"})
        EXPECT_TRUE(
            QFileInfo(QDir(prefix).filePath(QStringLiteral("lib/kestu-video-encoder/") + tool))
                .isExecutable());

    QString output;
    EXPECT_TRUE(starts_and_finds_the_tools(
        dir, QDir(prefix).filePath(QStringLiteral("bin/") + PROGRAM), &output))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("not found or not executable")));
}

TEST(DebianPackage, DependsOnFfmpegAndQtAndHoldsTheInstalledTree)
{
    TempFolder dir;
    const ProgramRun pack = run(
        QStringLiteral(KESTU_CPACK_COMMAND),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
         QStringLiteral(KESTU_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), dir.path()});
    ASSERT_EQ(pack.exit_code, 0) << pack.out.toStdString();
    const QStringList packages = QDir(dir.path()).entryList({QStringLiteral("*.deb")});
    ASSERT_EQ(packages.size(), 1);
    const QString deb = dir.file(packages.first());
    EXPECT_TRUE(packages.first().startsWith(
        QStringLiteral("kestu-video-encoder_%1_").arg(QStringLiteral(KESTU_PROJECT_VERSION))));

    const ProgramRun depends = run(QStringLiteral("dpkg-deb"),
                                   {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exit_code, 0) << depends.out.toStdString();
    QStringList names;
    for (const QString& entry : depends.out.trimmed().split(QStringLiteral(", ")))
        names << entry.section(u' ', 0, 0);
    for (const QString needed : {"ffmpeg", "qt6-qpa-plugins", "libqt6core6", "libqt6gui6",
                                 "libqt6widgets6", "libqt6network6", "libzip4"})
        EXPECT_TRUE(names.contains(needed))
            << needed.toStdString() << " in " << depends.out.toStdString();

    const QString root = dir.file(QStringLiteral("root"));
    const ProgramRun extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(extract.exit_code, 0) << extract.out.toStdString();
    const QString prefix = QDir(root).filePath(QStringLiteral("usr"));
    // In the package the links are relative, within /usr.
    expect_installed_tree(prefix, QStringLiteral("../../bin/"));
    // The ffmpeg package the program depends on puts the tools there.
    for (const QString tool : {"ffmpeg", "ffprobe", "ffplay"})
        ASSERT_TRUE(QFile::link(QStringLiteral("/usr/bin/") + tool,
                                QDir(prefix).filePath(QStringLiteral("bin/") + tool)));
    QString output;
    EXPECT_TRUE(starts_and_finds_the_tools(
        dir, QDir(prefix).filePath(QStringLiteral("bin/") + PROGRAM), &output))
        << output.toStdString();
}

TEST(DebianPackage, LintianFindsNoErrors)
{
    TempFolder dir;
    const ProgramRun pack = run(
        QStringLiteral(KESTU_CPACK_COMMAND),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
         QStringLiteral(KESTU_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), dir.path()});
    ASSERT_EQ(pack.exit_code, 0) << pack.out.toStdString();
    const QStringList packages = QDir(dir.path()).entryList({QStringLiteral("*.deb")});
    ASSERT_EQ(packages.size(), 1);
    const ProgramRun check = run(QStringLiteral("lintian"), {dir.file(packages.first())});
    // Errors and warnings both; lintian fails on errors by itself.
    EXPECT_EQ(check.exit_code, 0) << check.out.toStdString();
    const QStringList tags =
        check.out.split(u'\n').filter(QRegularExpression(QStringLiteral("^[EW]: ")));
    EXPECT_TRUE(tags.isEmpty()) << tags.join(u'\n').toStdString();
}
