#include "base/paths.h"

#include "base/safe_open.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kestu {

namespace {

// Rooted by the rules of the platform named, not of the one running: "C:\\x",
// "\\\\server\\share" or "\\x" on Windows, "/x" elsewhere. "C:x" and "x" follow
// the working folder.
bool is_rooted_folder(const QString& value, Platform platform)
{
    if (platform != Platform::Windows)
        return value.startsWith(u'/');
    const auto separator = [](QChar c) { return c == u'/' || c == u'\\'; };
    if (value.size() >= 3 && value[0].isLetter() && value[1] == u':' && separator(value[2]))
        return true;
    return !value.isEmpty() && separator(value[0]);
}

QString env_folder(const QProcessEnvironment& environment, const QString& name, Platform platform)
{
    // An empty or relative variable names no folder: joining onto it would
    // land in whatever the working folder happens to be.
    const QString value = environment.value(name);
    if (value.trimmed().isEmpty() || !is_rooted_folder(value, platform))
        return QString();
    return value;
}

} // namespace

QString config_dir_path(Platform platform, const QProcessEnvironment& environment,
                        const QString& home)
{
    if (platform == Platform::Windows) {
        QString base = env_folder(environment, QStringLiteral("APPDATA"), platform);
        if (base.isEmpty())
            base = home;
        return QDir(base).filePath(QStringLiteral("Kestu_Encoder"));
    }
    if (platform == Platform::Mac)
        return QDir(home).filePath(QStringLiteral("Library/Application Support/Kestu_Encoder"));
    QString base = env_folder(environment, QStringLiteral("XDG_CONFIG_HOME"), platform);
    if (base.isEmpty())
        base = QDir(home).filePath(QStringLiteral(".config"));
    return QDir(base).filePath(QStringLiteral("kestu_encoder"));
}

std::optional<QString> get_config_dir(Platform platform)
{
    const QString path =
        config_dir_path(platform, QProcessEnvironment::systemEnvironment(), QDir::homePath());
    if (!QDir().mkpath(path))
        return std::nullopt;
    return path;
}

namespace {
QString exe_name(const QString& tool, Platform platform)
{
    return platform == Platform::Windows ? tool + QStringLiteral(".exe") : tool;
}
} // namespace

QString get_app_dir()
{
    return QDir(QCoreApplication::applicationDirPath()).absolutePath();
}

QString get_start_dir()
{
    // applicationFilePath() comes from the system (/proc/self/exe on Linux),
    // not from argv[0].
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    const QString resolved = exe.canonicalPath();
    return resolved.isEmpty() ? get_app_dir() : resolved;
}

ToolPaths get_ffmpeg_paths(const QString& app_dir, Platform platform)
{
    const QDir dir(app_dir);
    return {dir.filePath(exe_name(QStringLiteral("ffmpeg"), platform)),
            dir.filePath(exe_name(QStringLiteral("ffprobe"), platform))};
}

QString get_ffplay_path(const QString& app_dir, Platform platform)
{
    return QDir(app_dir).filePath(exe_name(QStringLiteral("ffplay"), platform));
}

QString load_version(const QString& app_dir)
{
    const QString path = QDir(app_dir).filePath(QStringLiteral("current_version.txt"));
    // exists() follows links: a dangling one counts as missing.
    if (!QFileInfo::exists(path))
        return QStringLiteral("Unknown");
    // A package may link it; anything but a plain file (a pipe, a device)
    // would hang or flood the start.
    const FileRead read = read_regular_file(path, 64 * 1024, Links::Followed);
    if (read.missing)
        return QStringLiteral("Unknown");
    if (!read.bytes)
        throw FatalStartupError(QStringLiteral("Cannot read %1: %2").arg(path, read.problem));
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(*read.bytes);
    if (decode.hasError())
        throw FatalStartupError(QStringLiteral("Cannot read %1: not UTF-8 text").arg(path));
    return text.trimmed();
}

bool is_executable_file(const QString& path, Platform platform)
{
    const QFileInfo info(path);
    return info.isFile() && (platform == Platform::Windows || info.isExecutable());
}

} // namespace kestu
