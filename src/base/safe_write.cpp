#include "base/safe_write.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifndef Q_OS_WIN
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

#ifndef Q_OS_WIN
namespace {
// Writes all of data to fd; "" or what the system said.
QString write_all(int fd, const QByteArray& data)
{
    const char* at = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return qt_error_string(errno);
        if (written == 0)
            return QStringLiteral("nothing more could be written");
        at += written;
        left -= written;
    }
    return {};
}

// A new file beside the target, made by this call alone. Returns its
// descriptor and name, or -1 with the reason.
int create_beside(const QString& target, mode_t mode, QString* name, QString* problem)
{
    static std::atomic<unsigned> counter{0};
    const QFileInfo info(target);
    for (int round = 0; round < 16; ++round) {
        *name = info.dir().filePath(QStringLiteral(".%1.kestu-write-%2-%3-%4")
                                        .arg(info.fileName())
                                        .arg(::getpid())
                                        .arg(counter++)
                                        .arg(QRandomGenerator::global()->generate(), 0, 36));
        const int fd = ::open(QFile::encodeName(*name).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST) {
            *problem = qt_error_string(errno);
            return -1;
        }
    }
    *problem = QStringLiteral("no name for a new file is free beside it");
    return -1;
}
} // namespace

QString write_file_safely(const QString& path, const QByteArray& data)
{
    if (const QString problem = write_target_problem(path); !problem.isEmpty())
        return problem;
    const QString target = QFileInfo(path).absoluteFilePath();
    const QByteArray native_target = QFile::encodeName(target);
    // The old file's permissions are kept; a new one gets the usual ones.
    mode_t mode = 0666;
    struct stat old {};
    const bool replacing = ::lstat(native_target.constData(), &old) == 0;
    if (replacing)
        mode = old.st_mode & 07777;

    QString temporary;
    QString problem;
    const int fd = create_beside(target, mode, &temporary, &problem);
    if (fd < 0)
        return problem;
    const QByteArray native_temporary = QFile::encodeName(temporary);
    const auto give_up = [&](const QString& why) {
        ::unlink(native_temporary.constData());
        return why;
    };
    if (replacing && ::fchmod(fd, mode) != 0) {
        const QString why = qt_error_string(errno);
        ::close(fd);
        return give_up(why);
    }
    // Every step is checked, the sync to disk included: a full disk may
    // refuse the data only there, and a rename after an unseen failure
    // would put an empty file in place of a good one.
    problem = write_all(fd, data);
    if (problem.isEmpty() && ::fsync(fd) != 0)
        problem = qt_error_string(errno);
    if (problem.isEmpty()) {
        struct stat written {};
        if (::fstat(fd, &written) != 0)
            problem = qt_error_string(errno);
        else if (written.st_size != data.size())
            problem = QStringLiteral("%1 of %2 bytes reached the disk")
                          .arg(written.st_size)
                          .arg(data.size());
    }
    if (::close(fd) != 0 && problem.isEmpty())
        problem = qt_error_string(errno);
    if (!problem.isEmpty())
        return give_up(problem);
    // Whatever took the target's place meanwhile is looked at again: the
    // rename replaces a link itself, never what it leads to, but a folder
    // or a device in the way stays.
    if (const QString now = write_target_problem(target); !now.isEmpty())
        return give_up(now);
    if (::rename(native_temporary.constData(), native_target.constData()) != 0)
        return give_up(qt_error_string(errno));
    // The new name itself reaches the disk too.
    const int folder = ::open(QFile::encodeName(QFileInfo(target).absolutePath()).constData(),
                              O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return {};
}
#else
QString write_file_safely(const QString& path, const QByteArray& data)
{
    if (const QString problem = write_target_problem(path); !problem.isEmpty())
        return problem;
    QSaveFile file(path);
    // Never the old file itself: a failure half way must leave it whole.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(data) != data.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error.isEmpty() ? QStringLiteral("not everything could be written") : error;
    }
    if (!file.commit())
        return file.errorString().isEmpty() ? QStringLiteral("the file could not be saved")
                                            : file.errorString();
    return {};
}
#endif

} // namespace kestu
