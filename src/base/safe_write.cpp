#include "base/safe_write.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#endif

namespace kestu {

QString write_target_problem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no file name");
    const QFileInfo target(path);
    if (!QFileInfo(target.absolutePath()).isDir())
        return QStringLiteral("the folder %1 does not exist").arg(target.absolutePath());
#ifndef Q_OS_WIN
    struct stat info {};
    if (::lstat(QFile::encodeName(target.absoluteFilePath()).constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return qt_error_string(errno);
    }
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("it is a folder");
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("it is not a regular file");
#else
    if (target.isSymLink() || target.isJunction())
        return QStringLiteral("it is a symbolic link");
    if (target.exists() && !target.isFile())
        return target.isDir() ? QStringLiteral("it is a folder")
                              : QStringLiteral("it is not a regular file");
#endif
    return {};
}

QString write_file_safely(const QString& path, const QByteArray& data)
{
    if (const QString problem = write_target_problem(path); !problem.isEmpty())
        return problem;
    QSaveFile file(path);
    // Never the old file itself: a failure half way must leave it whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(data) != data.size()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("not everything could be written") : error;
    }
    if (!file.commit())
        return file.errorString().isEmpty() ? QStringLiteral("the file could not be saved")
                                            : file.errorString();
    return {};
}

} // namespace kestu
