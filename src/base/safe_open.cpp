/*
 * Reads a whole small file into memory, holds it to a byte limit and gives refusals back as text.
 * The POSIX branch opens the path first and then checks the descriptor, so what was checked is
 * what gets read; read_regular_file gets that descriptor from open_regular_file. The Windows
 * branch asks QFileInfo about the path before QFile opens it. Both test the size before reading
 * and count the bytes again afterwards, since a file can grow in between.
 */
#include "base/safe_open.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kestu {

namespace {
QString too_large(qint64 most_bytes)
{
    return QStringLiteral("it is larger than %1 bytes").arg(most_bytes);
}
} // namespace

#ifndef Q_OS_WIN

int open_regular_file(const QString& path, Links links, QString* problem)
{
    // O_NONBLOCK lets a FIFO without a writer open at once instead of hanging before fstat can
    // turn it down.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::Refused)
        flags |= O_NOFOLLOW;
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            *problem = QString();
        else if (error == ELOOP && links == Links::Refused)
            *problem = QStringLiteral("it is a symbolic link");
        else
            *problem = qt_error_string(error);
        // Building the message may change errno, so the saved code is put back for the caller.
        errno = error;
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        const bool folder = S_ISDIR(info.st_mode);
        ::close(fd);
        *problem =
            folder ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file");
        // Set after close, which may change errno; EINVAL keeps this refusal apart from ENOENT.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

FileRead read_regular_file(const QString& path, qint64 most_bytes, Links links)
{
    FileRead read;
    if (path.isEmpty()) {
        read.problem = QStringLiteral("no file name");
        return read;
    }
    QString problem;
    const int fd = open_regular_file(path, links, &problem);
    if (fd < 0) {
        // An empty problem is how open_regular_file reports ENOENT.
        if (problem.isEmpty()) {
            // A dangling link is something, and no kept file of ours.
            struct stat info {};
            if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
                read.problem = links == Links::Refused ? QStringLiteral("it is a symbolic link")
                                                       : QStringLiteral("it leads nowhere");
            else
                read.missing = true;
        } else {
            read.problem = problem;
        }
        return read;
    }
    struct stat info {};
    ::fstat(fd, &info);
    if (info.st_size > most_bytes) {
        ::close(fd);
        read.problem = too_large(most_bytes);
        return read;
    }
    QByteArray bytes;
    // The spare byte lets an unchanged file end without growing the buffer: 100 bytes get 101, and
    // once 100 are filled the next read returns 0.
    bytes.resize(static_cast<qsizetype>(info.st_size) + 1);
    qsizetype filled = 0;
    // The file may grow while it is read: never past the limit.
    for (;;) {
        if (filled == bytes.size()) {
            // With a limit of 1000 and a file first seen at 300 bytes, the buffer goes 301, 602,
            // 1001; only a file that fills all 1001 is over the limit.
            if (filled > most_bytes) {
                ::close(fd);
                read.problem = too_large(most_bytes);
                return read;
            }
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, most_bytes + 1));
        }
        const ssize_t got =
            ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            read.problem = qt_error_string(errno);
            ::close(fd);
            return read;
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    bytes.truncate(filled);
    read.bytes = std::move(bytes);
    return read;
}

#else

FileRead read_regular_file(const QString& path, qint64 most_bytes, Links links)
{
    FileRead read;
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, so isSymLink keeps that from
    // counting as missing.
    if (!info.exists() && !info.isSymLink()) {
        read.missing = true;
        return read;
    }
    if (links == Links::Refused && (info.isSymLink() || info.isJunction())) {
        read.problem = QStringLiteral("it is a symbolic link");
        return read;
    }
    if (!info.isFile()) {
        read.problem = info.isDir() ? QStringLiteral("it is a folder")
                                    : QStringLiteral("it is not a regular file");
        return read;
    }
    if (info.size() > most_bytes) {
        read.problem = too_large(most_bytes);
        return read;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        read.problem = file.errorString();
        return read;
    }
    // One byte past the limit is enough to tell a file that just fits from one that has grown.
    QByteArray bytes = file.read(most_bytes + 1);
    if (file.error() != QFileDevice::NoError) {
        read.problem = file.errorString();
        return read;
    }
    if (bytes.size() > most_bytes) {
        read.problem = too_large(most_bytes);
        return read;
    }
    read.bytes = std::move(bytes);
    return read;
}

#endif

} // namespace kestu
