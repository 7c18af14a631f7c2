#pragma once

#include <QString>

#include <optional>

#include "base/constants.h"

namespace kestu {

// What the latest version check shows while the vendor cannot be reached.
inline const QString OFFLINE_VERSION_TEXT = QStringLiteral("Unavailable (offline)");

// The published latest version, trimmed, asked of the vendor with short
// time-outs; nothing, with the reason in `failure`, when it cannot be had.
std::optional<QString> fetch_latest_version(const QString& vendor_base_url, Platform platform,
                                            QString* failure = nullptr);

} // namespace kestu
