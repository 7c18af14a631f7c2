#pragma once

#include <QMap>
#include <QString>

#include "base/constants.h"

namespace kestu {

// Every address of the vendor's web server is built here from one base
// (scheme and host, no trailing "/"), fixed at build time. Tests hand the
// application a loopback base instead.
extern const QString VENDOR_BASE_URL;

inline const QString HELP_PATH = QStringLiteral("/help/");
inline const QString ABOUT_PATH = QStringLiteral("/about/");
inline const QString DONATE_PATH = QStringLiteral("/donate/");
inline const QString USAGE_REPORT_PATH = QStringLiteral("/api/log_usage.php");
inline const QString AI_ENGINES_PATH = QStringLiteral("/kestu_ai_engines");

// base followed by path; a trailing "/" of the base is not doubled.
QString vendor_url(const QString& base_url, const QString& path);

// "/latest/kestu_video_encoder/{windows|macos|linux}/current_version.txt"
QString latest_version_path(Platform platform = CURRENT_PLATFORM);

// Folder of the engine archives below a vendor base.
QString ai_engine_base_url(const QString& base_url);
// The folder below the build-time base.
extern const QString AI_ENGINE_BASE_URL;

// Engine key, then platform name ("Windows", "Linux", "Darwin"), to a value.
using AiEngineTable = QMap<QString, QMap<QString, QString>>;

// Archive file name of each engine and platform.
extern const AiEngineTable AI_ENGINE_ARCHIVES;
// Largest archive a download accepts, fixed at build time.
extern const qint64 AI_ENGINE_ARCHIVE_MAX_BYTES;
// Expected SHA-256 of each archive, 64 lower-case hexadecimal digits, as
// configured for the build; a platform without a configured digest is absent.
extern const AiEngineTable AI_ENGINE_ARCHIVE_SHA256;

} // namespace kestu
