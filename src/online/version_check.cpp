#include "app/my_app.h"

#include <QStringDecoder>

#include "online/http_client.h"
#include "online/vendor.h"

namespace kestu {

namespace {
constexpr std::chrono::seconds VERSION_TIMEOUT{2};
} // namespace

QString MyApp::get_latest_version()
{
    QString failure;
    try {
        UrlResponse response = safe_urlopen(
            vendor_url(vendor_base_url(), latest_version_path(platform())), VERSION_TIMEOUT);
        const QByteArray body = response.read_all();
        auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decode(body);
        if (!decode.hasError())
            return text.trimmed();
        failure = QStringLiteral("the published version is not UTF-8 text");
    } catch (const ServerUnavailable& error) {
        failure = error.message();
    } catch (const TransferError& error) {
        failure = error.message();
    }
    m_offline = true;
    debug(QStringLiteral("🌐 Offline mode enabled: %1").arg(failure));
    return QStringLiteral("Unavailable (offline)");
}

} // namespace kestu
