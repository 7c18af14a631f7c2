/*
 * Mounts a tmpfs over a folder, fills it on request and takes it away with the object. The error
 * text doubles as the state: it stays empty only when the mount succeeded, and the destructor
 * unmounts only then.
 */
#include "support/small_disk.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace kestu::test {

TmpfsMount::TmpfsMount(const QString& folder, const char* options, unsigned long flags)
    : m_path(folder), m_folder(QFile::encodeName(folder))
{
    QDir().mkpath(folder);
    if (::geteuid() != 0) {
        m_error = "mounting a tmpfs needs root";
        return;
    }
    if (::mount("tmpfs", m_folder.constData(), "tmpfs", flags, options) != 0)
        m_error = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
}

TmpfsMount::~TmpfsMount()
{
    // MNT_DETACH takes the mount out of the tree even while files in it are still open.
    if (m_error.empty())
        ::umount2(m_folder.constData(), MNT_DETACH);
}

bool TmpfsMount::fill() const
{
    const QByteArray filler = m_folder + "/.filler";
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray block(4096, 'x');
    // Whole blocks first, then single bytes for what is left of the last.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        while (::write(fd, block.constData(), static_cast<size_t>(size)) == size) {
        }
    }
    // A short write ends the block pass without an error; the byte pass then ends on a failing
    // write, whose errno has to be read before close can change it.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

QByteArray content_of(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

} // namespace kestu::test
