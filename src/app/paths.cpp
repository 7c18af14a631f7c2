/*
 * Builds the paths of files beside the executable, reads the version text and checks whether a
 * file can be run. resource_path() starts from get_app_dir(), while the tool and version functions
 * take the folder from their caller. Only load_version() opens a file; apart from a missing file,
 * its failures end in FatalStartupError.
 */
#include "app/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace kestu {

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

QString resource_path(const QString& name)
{
    return QDir(get_app_dir()).filePath(name);
}

QString get_start_dir()
{
    // applicationFilePath() comes from the system (/proc/self/exe on Linux),
    // not from argv[0].
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    // Links in the path are resolved here; the result is empty when the file no longer exists,
    // hence the fallback.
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
    const QFileInfo info(path);
    // exists() follows links: a dangling one counts as missing.
    if (!info.exists())
        return QStringLiteral("Unknown");
    if (info.isDir())
        throw FatalStartupError(QStringLiteral("Cannot read %1: it is a folder").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FatalStartupError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray bytes = file.readAll();
    // readAll() can return part of the data on a failure, so the error is checked before the bytes
    // are used.
    if (file.error() != QFileDevice::NoError)
        throw FatalStartupError(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    // Stateless makes a character cut off at the end of the file an error instead of input
    // awaiting more bytes.
    auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder works lazily: storing into a QString runs it, so hasError() must come after.
    const QString text = decode(bytes);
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
