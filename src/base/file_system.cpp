#include "base/file_system.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif

namespace kestu {

namespace {

#ifndef Q_OS_WIN
QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

QString errno_text(int error)
{
    return qt_error_string(error);
}
#endif

// The fallbacks of the one-step rename, chosen by what the source is.
[[maybe_unused]] QString rename_fallback(const QString& from, const QString& to)
{
#ifdef Q_OS_WIN
    Q_UNUSED(from);
    Q_UNUSED(to);
    return QStringLiteral("renaming without replacing is not supported here");
#else
    struct stat info {};
    if (::lstat(native(from).constData(), &info) != 0)
        return errno_text(errno);
    return S_ISDIR(info.st_mode) ? detail::rename_folder_over_reservation(from, to)
                                 : detail::rename_by_link(from, to);
#endif
}

} // namespace

#ifndef Q_OS_WIN
namespace detail {

QString rename_by_link(const QString& from, const QString& to)
{
    const QByteArray old_path = native(from);
    const QByteArray new_path = native(to);
    // linkat with no flags links the entry itself, never what a link points to.
    if (::linkat(AT_FDCWD, old_path.constData(), AT_FDCWD, new_path.constData(), 0) != 0)
        return errno_text(errno);
    if (::unlink(old_path.constData()) == 0)
        return {};
    const int error = errno;
    // Take back the second name, but only while it is still ours.
    struct stat old_info {};
    struct stat new_info {};
    if (::lstat(old_path.constData(), &old_info) == 0
        && ::lstat(new_path.constData(), &new_info) == 0 && old_info.st_dev == new_info.st_dev
        && old_info.st_ino == new_info.st_ino)
        ::unlink(new_path.constData());
    return errno_text(error);
}

QString rename_folder_over_reservation(const QString& from, const QString& to)
{
    const QByteArray old_path = native(from);
    const QByteArray new_path = native(to);
    if (::mkdir(new_path.constData(), 0700) != 0)
        return errno_text(errno);
    // A folder may replace only an empty folder, so whatever someone puts into
    // the reservation in the meantime makes this fail instead of vanishing.
    if (::rename(old_path.constData(), new_path.constData()) == 0)
        return {};
    const int error = errno;
    ::rmdir(new_path.constData()); // removes only a still empty reservation
    return errno_text(error);
}

} // namespace detail
#endif

QString rename_no_replace(const QString& from, const QString& to)
{
#if defined(Q_OS_WIN)
    const QString old_path = QDir::toNativeSeparators(from);
    const QString new_path = QDir::toNativeSeparators(to);
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
    if (::MoveFileExW(reinterpret_cast<LPCWSTR>(old_path.utf16()),
                      reinterpret_cast<LPCWSTR>(new_path.utf16()), 0))
        return {};
    return qt_error_string(static_cast<int>(::GetLastError()));
#elif defined(Q_OS_MACOS)
    if (::renamex_np(native(from).constData(), native(to).constData(), RENAME_EXCL) == 0)
        return {};
    const int error = errno;
    if (error != ENOTSUP && error != EINVAL)
        return errno_text(error);
    return rename_fallback(from, to);
#elif defined(Q_OS_LINUX) && defined(SYS_renameat2)
    constexpr unsigned int no_replace = 1; // RENAME_NOREPLACE
    if (::syscall(SYS_renameat2, AT_FDCWD, native(from).constData(), AT_FDCWD,
                  native(to).constData(), no_replace)
        == 0)
        return {};
    const int error = errno;
    // The file system (or an old kernel) does not know the flag.
    if (error != EINVAL && error != ENOSYS && error != EOPNOTSUPP)
        return errno_text(error);
    return rename_fallback(from, to);
#else
    return rename_fallback(from, to);
#endif
}

} // namespace kestu
