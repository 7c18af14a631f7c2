#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>

#include <filesystem>

#include "support/temp_folder.h"

using kestu::test::TempFolder;

namespace {
const QString APP_ID = QStringLiteral("com.kestu.VideoEncoder");
const QString PROGRAM = QStringLiteral("kestu-video-encoder");

struct ToolRun {
    int exit_code = -1;
    QString output; // standard output and error, merged
};

// Runs a program to its end; a program that cannot start or does not end in
// time gives exit code -1.
ToolRun run(const QString& program, const QStringList& arguments, int timeout_ms = 120000)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    ToolRun result;
    if (!process.waitForStarted(10000))
        return {-1, program + QStringLiteral(" did not start")};
    if (!process.waitForFinished(timeout_ms)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exit_code = process.exitCode();
    }
    result.output = QString::fromUtf8(process.readAll());
    return result;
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
// verdict on its desktop entry and AppStream data.
void expect_installed_tree(const QString& prefix)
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
    const ToolRun cli_version = run(cli, {QStringLiteral("--version")});
    EXPECT_EQ(cli_version.exit_code, 0);
    EXPECT_EQ(cli_version.output.trimmed(),
              QStringLiteral("kestu-encode %1").arg(QStringLiteral(KESTU_PROJECT_VERSION)));

    // The tools the program looks for in its own folder: the system's.
    for (const QString tool : {"ffmpeg", "ffprobe", "ffplay"}) {
        SCOPED_TRACE(tool.toStdString());
        const QString path = QDir(app_dir).filePath(tool);
        EXPECT_EQ(link_target(path), QStringLiteral("/usr/bin/") + tool);
        EXPECT_TRUE(QFileInfo(path).isExecutable());
    }
    EXPECT_EQ(read_text(QDir(app_dir).filePath(QStringLiteral("current_version.txt"))).trimmed(),
              QStringLiteral(KESTU_PROJECT_VERSION));
    EXPECT_EQ(png_size(QDir(app_dir).filePath(QStringLiteral("icon.png"))), QSize(64, 64));

    const QString desktop =
        root.filePath(QStringLiteral("share/applications/%1.desktop").arg(APP_ID));
    const ToolRun desktop_check = run(QStringLiteral("desktop-file-validate"), {desktop});
    EXPECT_EQ(desktop_check.exit_code, 0);
    EXPECT_EQ(desktop_check.output, QString());
    const QString entry = read_text(desktop);
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Name")), "Kestu Video Encoder");
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Exec")), PROGRAM);
    EXPECT_EQ(desktop_value(entry, QStringLiteral("Icon")), APP_ID);
    EXPECT_TRUE(QFileInfo::exists(root.filePath(QStringLiteral("bin/") + PROGRAM)));
    const QString icons = root.filePath(QStringLiteral("share/icons/hicolor"));
    EXPECT_EQ(png_size(QDir(icons).filePath(QStringLiteral("64x64/apps/%1.png").arg(APP_ID))),
              QSize(64, 64));
    EXPECT_TRUE(read_text(QDir(icons).filePath(QStringLiteral("scalable/apps/%1.svg").arg(APP_ID)))
                    .contains(QStringLiteral("<svg")));

    const QString metainfo =
        root.filePath(QStringLiteral("share/metainfo/%1.metainfo.xml").arg(APP_ID));
    // No network: the validator would otherwise try the vendor's addresses.
    const ToolRun metainfo_check =
        run(QStringLiteral("appstreamcli"), {QStringLiteral("validate"), QStringLiteral("--no-net"),
                                             QStringLiteral("--explain"), metainfo});
    EXPECT_EQ(metainfo_check.exit_code, 0) << metainfo_check.output.toStdString();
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
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.make_dir(QStringLiteral("config")));
    const QString runtime = dir.make_dir(QStringLiteral("runtime"));
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Started elsewhere, so nothing is found by accident in the working folder.
    process.setWorkingDirectory(dir.path());
    process.start(command, {});
    if (!process.waitForStarted(10000))
        return false;
    QByteArray out;
    bool ready = false;
    QElapsedTimer clock;
    clock.start();
    while (!ready && process.state() != QProcess::NotRunning && clock.elapsed() < 60000) {
        process.waitForReadyRead(200);
        out += process.readAll();
        ready = QString::fromUtf8(out).contains(QStringLiteral("✅ Encoder detection complete."));
    }
    process.kill();
    process.waitForFinished(5000);
    *output = QString::fromUtf8(out + process.readAll());
    return ready;
}
} // namespace

TEST(InstalledTree, HoldsTheProgramItsToolsAndDesktopFilesAndRuns)
{
    TempFolder dir;
    const QString prefix = dir.file(QStringLiteral("prefix"));
    const ToolRun install = run(QStringLiteral(KESTU_CMAKE_COMMAND),
                                {QStringLiteral("--install"), QStringLiteral(KESTU_BUILD_DIR),
                                 QStringLiteral("--prefix"), prefix});
    ASSERT_EQ(install.exit_code, 0) << install.output.toStdString();
    expect_installed_tree(prefix);

    QString output;
    EXPECT_TRUE(starts_and_finds_the_tools(
        dir, QDir(prefix).filePath(QStringLiteral("bin/") + PROGRAM), &output))
        << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("not found or not executable")));
}

TEST(DebianPackage, DependsOnFfmpegAndQtAndHoldsTheInstalledTree)
{
    TempFolder dir;
    const ToolRun pack = run(
        QStringLiteral(KESTU_CPACK_COMMAND),
        {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
         QStringLiteral(KESTU_BUILD_DIR "/CPackConfig.cmake"), QStringLiteral("-B"), dir.path()});
    ASSERT_EQ(pack.exit_code, 0) << pack.output.toStdString();
    const QStringList packages = QDir(dir.path()).entryList({QStringLiteral("*.deb")});
    ASSERT_EQ(packages.size(), 1);
    const QString deb = dir.file(packages.first());
    EXPECT_TRUE(packages.first().startsWith(
        QStringLiteral("kestu-video-encoder_%1_").arg(QStringLiteral(KESTU_PROJECT_VERSION))));

    const ToolRun depends = run(QStringLiteral("dpkg-deb"),
                                {QStringLiteral("--field"), deb, QStringLiteral("Depends")});
    ASSERT_EQ(depends.exit_code, 0) << depends.output.toStdString();
    QStringList names;
    for (const QString& entry : depends.output.trimmed().split(QStringLiteral(", ")))
        names << entry.section(u' ', 0, 0);
    for (const QString needed : {"ffmpeg", "qt6-qpa-plugins", "libqt6core6", "libqt6gui6",
                                 "libqt6widgets6", "libqt6network6", "libzip4"})
        EXPECT_TRUE(names.contains(needed))
            << needed.toStdString() << " in " << depends.output.toStdString();

    const QString root = dir.file(QStringLiteral("root"));
    const ToolRun extract = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, root});
    ASSERT_EQ(extract.exit_code, 0) << extract.output.toStdString();
    const QString prefix = QDir(root).filePath(QStringLiteral("usr"));
    expect_installed_tree(prefix);
    QString output;
    EXPECT_TRUE(starts_and_finds_the_tools(
        dir, QDir(prefix).filePath(QStringLiteral("bin/") + PROGRAM), &output))
        << output.toStdString();
}
