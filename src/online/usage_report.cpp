#include "online/usage_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QUuid>

#include <mutex>

#include "base/paths.h"
#include "base/safe_open.h"
#include "base/safe_write.h"
#include "base/text_format.h"
#include "online/http_client.h"
#include "online/vendor.h"

namespace kestu {

namespace {

std::mutex& uuid_lock()
{
    static std::mutex lock;
    return lock;
}

const QString UUID_FILE = QStringLiteral("uuid.txt");

} // namespace

QString get_or_create_uuid(Platform platform)
{
    std::lock_guard guard(uuid_lock());
    const std::optional<QString> folder = get_config_dir(platform);
    const QString fresh = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (!folder)
        return fresh;
    const QString path = QDir(*folder).filePath(UUID_FILE);

    // Only a plain file of its own is read: a named pipe would block the
    // start for good, a device would flood it, and a link would send
    // whatever it leads to as the identifier.
    const FileRead read = read_regular_file(path, 4096, Links::Refused);
    if (read.bytes) {
        auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decode(*read.bytes);
        // A file that is not UTF-8 text is left alone for whoever wrote it;
        // this report goes out with a fresh identifier.
        return decode.hasError() ? fresh : text.trimmed();
    }
    if (!read.missing)
        return fresh;

    // Kept only where it replaces nothing but a plain file of its own.
    write_file_safely(path, fresh.toUtf8());
    return fresh;
}

QByteArray usage_report_body(const QString& uuid, const QString& app_name, const QString& version,
                             const QString& platform_name)
{
    return ascii_json_object({{QStringLiteral("uuid"), uuid},
                              {QStringLiteral("app_name"), app_name},
                              {QStringLiteral("version"), version},
                              {QStringLiteral("platform"), platform_name}});
}

void ping_usage(const QString& vendor_base_url, const QString& app_name, const QString& version,
                bool offline, std::chrono::milliseconds timeout)
{
    if (offline)
        return;
    try {
        HttpRequest request;
        request.method = "POST";
        request.address = vendor_url(vendor_base_url, USAGE_REPORT_PATH);
        request.body = usage_report_body(get_or_create_uuid(), app_name, version, system_name());
        request.headers = {{"Content-Type", "application/json"}};
        request.timeout = timeout;
        // The report goes to the one address it was meant for.
        request.follow_redirects = false;
        send_request(request);
    } catch (...) {
        // The report is invisible: whatever goes wrong, nothing is shown.
    }
}

std::thread start_background_usage_report(const QString& vendor_base_url)
{
    return std::thread([vendor_base_url] { ping_usage(vendor_base_url, APP_NAME, APP_VERSION); });
}

} // namespace kestu
