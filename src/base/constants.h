#pragma once

#include <QString>
#include <QStringList>

#include "build_config.h"

namespace kestu {

// Operating system families the program tells apart. Where a rule names no
// other system, everything that is neither Windows nor macOS behaves as Linux.
enum class Platform { Windows, Mac, Linux, Other };

#if defined(Q_OS_WIN)
inline constexpr Platform CURRENT_PLATFORM = Platform::Windows;
#elif defined(Q_OS_MACOS)
inline constexpr Platform CURRENT_PLATFORM = Platform::Mac;
#elif defined(Q_OS_LINUX)
inline constexpr Platform CURRENT_PLATFORM = Platform::Linux;
#else
inline constexpr Platform CURRENT_PLATFORM = Platform::Other;
#endif

inline constexpr bool IS_WINDOWS = CURRENT_PLATFORM == Platform::Windows;
inline constexpr bool IS_MAC = CURRENT_PLATFORM == Platform::Mac;
inline constexpr bool IS_LINUX = CURRENT_PLATFORM == Platform::Linux;

inline const QString APP_NAME = QStringLiteral("Kestu Video Encoder");
// The project's version, from the build.
inline const QString APP_VERSION = QStringLiteral(KESTU_VERSION);
inline const QString WINDOW_TITLE = QStringLiteral("Kestu Batch Video Encoder");

// Camera (.mts .m2ts), broadcast (.ts), disc (.vob .mpg .mpeg) and phone
// (.3gp .m4v) files are videos as much as the common six.
inline const QStringList VIDEO_EXTS = {
    QStringLiteral(".mp4"), QStringLiteral(".mkv"),  QStringLiteral(".webm"),
    QStringLiteral(".mov"), QStringLiteral(".avi"),  QStringLiteral(".flv"),
    QStringLiteral(".mts"), QStringLiteral(".m2ts"), QStringLiteral(".ts"),
    QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".m4v"),
    QStringLiteral(".wmv"), QStringLiteral(".3gp"),  QStringLiteral(".ogv"),
    QStringLiteral(".vob")};

// The operating system's own name: "Windows", "Darwin", "Linux", "FreeBSD"...
QString system_name();

// Processors this process may run on (its affinity), and all the machine's.
int usable_cpu_count();
int machine_cpu_count();

// True when the lower-cased name ends with one of VIDEO_EXTS.
bool is_video(const QString& name);

} // namespace kestu
