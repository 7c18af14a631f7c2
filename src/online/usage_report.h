#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <thread>

#include "base/constants.h"

namespace kestu {

// The identifier kept in "uuid.txt" of the configuration folder, made and
// stored on first use. Both usage reports share one lock around it, so the
// two reports of a first start carry the same identifier. When there is no
// readable identifier and none can be stored, every call makes a fresh one.
QString get_or_create_uuid(Platform platform = CURRENT_PLATFORM);

// The report as sent: a JSON object with uuid, app_name, version and platform
// in that order, ", " between members, ": " after keys, everything outside
// ASCII as \u escapes.
QByteArray usage_report_body(const QString& uuid, const QString& app_name, const QString& version,
                             const QString& platform_name);

// Sends one usage report to the vendor; does nothing when offline. The answer
// is not read and every failure is ignored.
void ping_usage(const QString& vendor_base_url, const QString& app_name, const QString& version,
                bool offline = false, std::chrono::milliseconds timeout = std::chrono::seconds(2));

// The report sent before the window exists, with the built-in version, on a
// thread of its own that touches nothing of the application. The caller
// detaches it: it must never keep the process alive.
std::thread start_background_usage_report(const QString& vendor_base_url);

} // namespace kestu
