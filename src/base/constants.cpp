#include "base/constants.h"

#if !defined(Q_OS_WIN)
#include <sys/utsname.h>
#endif

namespace kestu {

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
    const QString lower = name.toLower();
    for (const QString& ext : VIDEO_EXTS) {
        if (lower.endsWith(ext))
            return true;
    }
    return false;
}

} // namespace kestu
