/*
 * Decides whether two paths lead to the same file, even when their text differs. identity_of
 * describes an existing file, and place_of builds on it by identifying the folder and adding the
 * name, so it also works for a file not yet written. same_file_or_place tries the places first and
 * falls back on the identities.
 */
#include "base/file_identity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace kestu {

std::optional<FileIdentity> identity_of(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
#ifndef Q_OS_WIN
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    FileIdentity identity;
    identity.device = static_cast<unsigned long long>(info.st_dev);
    identity.inode = static_cast<unsigned long long>(info.st_ino);
    identity.size = static_cast<long long>(info.st_size);
    identity.modified_ns = static_cast<long long>(info.st_mtim.tv_sec) * 1'000'000'000LL
                           + static_cast<long long>(info.st_mtim.tv_nsec);
    return identity;
#else
    // No inodes to be had here: the canonical path stands in for them.
    const QFileInfo info(path);
    if (!info.exists())
        return std::nullopt;
    FileIdentity identity;
    // The device stays 0 here, so same_file rests on this hash alone; folding the case makes
    // spellings that differ only in case agree.
    identity.inode = qHash(info.canonicalFilePath().toCaseFolded());
    identity.size = info.size();
    identity.modified_ns = info.lastModified().toMSecsSinceEpoch() * 1'000'000LL;
    return identity;
#endif
}

std::optional<FilePlace> place_of(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    // Cleaning drops a trailing slash, without which fileName() would be empty: "/a/b/" becomes
    // folder "/a" and name "b".
    const QFileInfo info(QDir::cleanPath(path));
    const std::optional<FileIdentity> folder = identity_of(info.absolutePath());
    if (!folder)
        return std::nullopt;
    FilePlace place;
    place.folder_device = folder->device;
    place.folder_inode = folder->inode;
    place.name = info.fileName();
#ifdef Q_OS_WIN
    place.name = place.name.toCaseFolded();
#endif
    return place;
}

bool same_file_or_place(const QString& a, const QString& b)
{
    const std::optional<FilePlace> first = place_of(a);
    // Two empty optionals compare equal, so without the check on first, two paths in missing
    // folders would count as the same.
    if (first && first == place_of(b))
        return true;
    const std::optional<FileIdentity> file = identity_of(a);
    if (!file)
        return false;
    const std::optional<FileIdentity> other = identity_of(b);
    return other && file->same_file(*other);
}

} // namespace kestu
