#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

namespace kestu {

// The one failure of opening a request: the server could not be reached or
// did not give a success answer. The message is meant for people.
class ServerUnavailable : public std::runtime_error {
public:
    explicit ServerUnavailable(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A failure after the answer has begun: a broken transfer or a read that
// waited longer than the time-out.
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message)
    {
    }
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

struct HttpRequest {
    QByteArray method = "GET"; // "GET" or "POST"
    QString address;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    // Bounds each blocking step (connecting, waiting for the answer, each
    // read), never the whole transfer.
    std::chrono::milliseconds timeout{std::chrono::seconds(10)};
    // Bounds the whole exchange, answer and body, however the server paces
    // it: a trickle of a byte a second never ends a per-step time-out.
    std::optional<std::chrono::milliseconds> deadline;
    // Redirects are followed to http and https only, never from https to http.
    bool follow_redirects = true;
};

namespace detail {
class Transfer;
}

// An answer with a success status whose body is still arriving. The transfer
// runs on its own thread with its own event loop; the calling thread only
// waits, so a request made on the UI thread takes no user input and runs no
// other command until it returns. Destroying the response cancels whatever
// is left of the transfer.
class UrlResponse {
public:
    UrlResponse(UrlResponse&&) noexcept;
    UrlResponse& operator=(UrlResponse&&) noexcept;
    ~UrlResponse();

    int status() const;
    // Address of the answer, after any redirects.
    QUrl url() const;

    // The next bytes of the body, at most max_bytes; empty once the body is
    // over. Throws TransferError when the transfer breaks or stalls.
    QByteArray read(qint64 max_bytes = 256 * 1024);
    // The rest of the body. Throws TransferError.
    QByteArray read_all();
    // As read(), waiting at most `wait`: nothing when no byte came meanwhile,
    // so the caller can look after a window (a Cancel button) while it waits.
    std::optional<QByteArray> try_read(qint64 max_bytes, std::chrono::milliseconds wait);
    // Body size the server announced; nothing when it did not.
    std::optional<qint64> content_length() const;

private:
    friend UrlResponse send_request(const HttpRequest& request);
    explicit UrlResponse(std::unique_ptr<detail::Transfer> transfer);

    std::unique_ptr<detail::Transfer> m_transfer;
};

// Sends the request and waits for the answer's status. Every failure to get a
// success answer throws ServerUnavailable with one of these messages:
//   "Server error {code}"      502, 503 or 504
//   "HTTP error {code}"        any other status outside 200 to 299 (a redirect
//                              that is not followed included)
//   "Network error: {reason}"  name lookup, connection or TLS failed, or timed
//                              out before the request was sent
//   the failure's own text     anything else, e.g. "timed out" waiting for
//                              the answer
UrlResponse send_request(const HttpRequest& request);

// GET with redirects followed; a deadline bounds the whole exchange.
UrlResponse safe_urlopen(const QString& address, std::chrono::milliseconds timeout,
                         std::optional<std::chrono::milliseconds> deadline = std::nullopt);

} // namespace kestu
