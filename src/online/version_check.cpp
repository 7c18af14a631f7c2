/*
 * Asks the vendor which version is the latest for a platform and gives back its text, or nothing
 * with a reason. The answer is read in pieces under a size cap, decoded strictly as UTF-8 and
 * trimmed. Exceptions thrown on the way are turned into a message here, so a caller has only the
 * optional to deal with.
 */
#include "online/version_check.h"

#include <QStringDecoder>

#include <exception>
#include <new>

#include "online/http_client.h"
#include "online/vendor.h"

namespace kestu {

namespace {
constexpr std::chrono::seconds VERSION_TIMEOUT{2};
// Start-up waits no longer than this for the answer, however slowly it comes.
constexpr std::chrono::seconds VERSION_DEADLINE{4};
// A version number is a few bytes; anything longer is not one.
constexpr qsizetype VERSION_MAX_BYTES = 4 * 1024;
} // namespace

std::optional<QString> fetch_latest_version(const QString& vendor_base_url, Platform platform,
                                            QString* failure_out)
{
    QString failure;
    try {
        UrlResponse response =
            safe_urlopen(vendor_url(vendor_base_url, latest_version_path(platform)),
                         VERSION_TIMEOUT, VERSION_DEADLINE);
        QByteArray body;
        bool too_long = false;
        // Asking for one byte past the limit tells a full-size answer from an overlong one: 4096
        // bytes end on an empty read, while a 4097th sets too_long.
        for (QByteArray chunk = response.read(VERSION_MAX_BYTES + 1); !chunk.isEmpty();
             chunk = response.read(VERSION_MAX_BYTES + 1 - body.size())) {
            body += chunk;
            if (body.size() > VERSION_MAX_BYTES) {
                too_long = true;
                break;
            }
        }
        if (too_long) {
            failure = QStringLiteral("the published version is longer than %1 bytes")
                          .arg(VERSION_MAX_BYTES);
        } else {
            auto decode = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            // The conversion to QString is what runs the decoder, so hasError() counts only after
            // this line. Stateless makes a sequence cut off at the end an error.
            const QString text = decode(body);
            if (!decode.hasError())
                return text.trimmed();
            failure = QStringLiteral("the published version is not UTF-8 text");
        }
    } catch (const ServerUnavailable& error) {
        failure = error.message();
    } catch (const TransferError& error) {
        failure = error.message();
    } catch (const std::bad_alloc&) {
        // Caught ahead of std::exception, its base class.
        failure = QStringLiteral("out of memory");
    } catch (const std::exception& error) {
        failure = QString::fromLocal8Bit(error.what());
    } catch (...) {
        failure = QStringLiteral("unknown failure");
    }
    if (failure_out)
        *failure_out = failure;
    return std::nullopt;
}

} // namespace kestu
