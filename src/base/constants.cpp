/*
 * Asks the operating system for processor counts and its own name, each with a fallback when the
 * call fails, and tells video files by their extension.
 */
#include "base/constants.h"

#include <algorithm>

#if !defined(Q_OS_WIN)
#include <sys/utsname.h>
#endif

#include <QThread>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <unistd.h>
#endif

namespace kestu {

int usable_cpu_count()
{
#ifdef Q_OS_LINUX
    cpu_set_t set;
    CPU_ZERO(&set);
    // Fails when the kernel's CPU mask is larger than cpu_set_t; Qt's count then serves instead.
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, QThread::idealThreadCount());
}

int machine_cpu_count()
{
#ifdef Q_OS_LINUX
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0)
        return static_cast<int>(online);
#endif
    return std::max(1, QThread::idealThreadCount());
}

QString system_name()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    struct utsname info {};
    if (uname(&info) == 0)
        return QString::fromLocal8Bit(info.sysname);
    return IS_MAC ? QStringLiteral("Darwin") : QStringLiteral("Linux");
#endif
}

bool is_video(const QString& name)
{
    // VIDEO_EXTS is in lower case and endsWith compares case, so "Clip.MP4" matches only after
    // this.
    const QString lower = name.toLower();
    for (const QString& ext : VIDEO_EXTS) {
        if (lower.endsWith(ext))
            return true;
    }
    return false;
}

} // namespace kestu
