#include "online/http_client.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace kestu {

namespace {

// Bytes waiting for the reader before the transfer stops taking more from the
// network; with the reply's own buffer this bounds the memory of a download
// whatever its size.
constexpr qsizetype HIGH_WATER = 1024 * 1024;
constexpr qint64 REPLY_BUFFER = 256 * 1024;
constexpr int MAX_REDIRECTS = 10;

const QString TIMED_OUT = QStringLiteral("timed out");

QString status_message(int code)
{
    if (code == 502 || code == 503 || code == 504)
        return QStringLiteral("Server error %1").arg(code);
    return QStringLiteral("HTTP error %1").arg(code);
}

bool is_success(int code)
{
    return code >= 200 && code <= 299;
}

bool is_redirect(int code)
{
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Failures of reaching the server, whatever the moment they are noticed.
bool is_reach_error(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
        return true;
    default:
        return false;
    }
}

bool is_web_scheme(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

namespace detail {

class Worker;

// What the network thread and the waiting caller share, under one lock.
struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false; // the final answer's status is known and a success
    bool finished = false; // no more body will come
    std::optional<QString> open_failure;
    std::optional<QString> body_failure;
    int status = 0;
    std::optional<qint64> content_length;
    QUrl url;
    QByteArray buffer;
    Worker* worker = nullptr; // valid while the network thread runs it
    bool pump_pending = false;
};

// Lives on the network thread and drives the request there, one reply per
// hop: redirects are followed here rather than inside Qt, which keeps the
// rules (http and https only, never down from https, at most MAX_REDIRECTS)
// in one place and gives every hop a connection of its own.
class Worker : public QObject {
public:
    Worker(std::shared_ptr<Shared> shared, HttpRequest request)
        : m_shared(std::move(shared)), m_request(std::move(request))
    {
        std::lock_guard guard(m_shared->lock);
        m_shared->worker = this;
    }

    ~Worker() override
    {
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->worker = nullptr;
            // Cancelled by the owner before the end: nobody waits for more.
            if (!m_shared->answered && !m_shared->open_failure)
                m_shared->open_failure = QStringLiteral("cancelled");
            else if (m_shared->answered && !m_shared->finished)
                m_shared->body_failure = QStringLiteral("cancelled");
            m_shared->finished = true;
        }
        m_shared->changed.notify_all();
        drop_reply();
    }

    void start()
    {
        m_idle.setSingleShot(true);
        m_idle.setInterval(m_request.timeout);
        connect(&m_idle, &QTimer::timeout, this, &Worker::on_timeout);
        if (m_request.deadline) {
            m_deadline.setSingleShot(true);
            connect(&m_deadline, &QTimer::timeout, this, &Worker::on_deadline);
            m_deadline.start(*m_request.deadline);
        }

        const QUrl url(m_request.address, QUrl::StrictMode);
        if (!url.isValid() || !is_web_scheme(url) || url.host().isEmpty()) {
            fail_open(QStringLiteral("unsupported address: %1").arg(m_request.address));
            return;
        }
        send(url);
    }

    // Moves what the reply holds to the reader, up to the high-water mark.
    void pump()
    {
        bool full = false;
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->pump_pending = false;
            if (!m_reply || !m_shared->answered)
                return;
            while (m_reply->bytesAvailable() > 0 && m_shared->buffer.size() < HIGH_WATER)
                m_shared->buffer += m_reply->read(HIGH_WATER - m_shared->buffer.size());
            full = m_reply->bytesAvailable() > 0;
        }
        m_shared->changed.notify_all();
        // While the reader is behind, the wait is on it, not on the network.
        m_reader_behind = full;
        if (full)
            m_idle.stop();
        else
            touch();
    }

private:
    void send(const QUrl& url)
    {
        drop_reply();
        m_https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        m_sent = false;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        // HTTP/1.1 only: the bounded read buffer that keeps downloads out of
        // memory is honoured there without exceptions.
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        for (const auto& [name, value] : m_request.headers)
            request.setRawHeader(name, value);

        if (m_request.method == "POST")
            m_reply = m_manager.post(request, m_request.body);
        else
            m_reply = m_manager.get(request);
        m_reply->setReadBufferSize(REPLY_BUFFER);

        connect(m_reply, &QNetworkReply::socketStartedConnecting, this, [this] {
            m_sent = false;
            touch();
        });
        connect(m_reply, &QNetworkReply::requestSent, this, [this] {
            m_sent = true;
            touch();
        });
        connect(m_reply, &QNetworkReply::encrypted, this, &Worker::touch);
        connect(m_reply, &QNetworkReply::uploadProgress, this, &Worker::touch);
        connect(m_reply, &QNetworkReply::downloadProgress, this, &Worker::touch);
        connect(m_reply, &QNetworkReply::metaDataChanged, this, &Worker::on_meta_data);
        connect(m_reply, &QNetworkReply::readyRead, this, &Worker::pump);
        connect(m_reply, &QNetworkReply::finished, this, &Worker::on_finished);
        touch();
    }

    // A reply is never aborted inside one of its own signals, which would
    // upset its bookkeeping; it is aborted and deleted once control is back
    // in the event loop.
    void drop_reply()
    {
        if (!m_reply)
            return;
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (!reply->isFinished())
                    reply->abort();
                reply->deleteLater();
            },
            Qt::QueuedConnection);
    }

    void touch()
    {
        if (!m_done && !m_reader_behind)
            m_idle.start();
    }

    int reply_status() const
    {
        const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() ? status.toInt() : 0;
    }

    void on_meta_data()
    {
        touch();
        if (m_done || is_answered())
            return;
        const int status = reply_status();
        // Qt reports 100 for a request that has no answer yet.
        if (status < 200)
            return;
        if (m_request.follow_redirects && is_redirect(status)
            && m_reply->hasRawHeader("Location")) {
            follow(status,
                   m_reply->url().resolved(QUrl::fromEncoded(m_reply->rawHeader("Location"))));
            return;
        }
        if (!is_success(status)) {
            fail_open(status_message(status));
            return;
        }
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->answered = true;
            m_shared->status = status;
            m_shared->url = m_reply->url();
            const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
            if (length.isValid())
                m_shared->content_length = length.toLongLong();
        }
        m_shared->changed.notify_all();
    }

    void follow(int status, const QUrl& target)
    {
        const bool downgrade =
            m_https && target.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
        if (!target.isValid() || !is_web_scheme(target) || target.host().isEmpty() || downgrade
            || ++m_redirects > MAX_REDIRECTS) {
            fail_open(status_message(status));
            return;
        }
        send(target);
    }

    void on_timeout()
    {
        if (m_reader_behind)
            return;
        if (is_answered())
            finish_body(TIMED_OUT);
        else
            fail_open(m_sent ? TIMED_OUT : QStringLiteral("Network error: %1").arg(TIMED_OUT));
    }

    void on_deadline()
    {
        if (m_done)
            return;
        // Whatever the reader has not taken yet is dropped with the rest.
        if (is_answered())
            finish_body(TIMED_OUT);
        else
            fail_open(m_sent ? TIMED_OUT : QStringLiteral("Network error: %1").arg(TIMED_OUT));
    }

    void on_finished()
    {
        if (m_done)
            return;
        const QNetworkReply::NetworkError error = m_reply->error();
        if (is_answered()) {
            finish_body(error == QNetworkReply::NoError ? QString() : m_reply->errorString());
            return;
        }
        const int status = reply_status();
        if (status >= 200) {
            // An answer without a separate header notice; it may also be a
            // redirect, which starts the next hop instead.
            on_meta_data();
            if (!m_done && is_answered())
                finish_body(error == QNetworkReply::NoError ? QString() : m_reply->errorString());
            return;
        }
        if (error == QNetworkReply::NoError)
            fail_open(QStringLiteral("the server closed the connection without an answer"));
        else if (is_reach_error(error) || !m_sent)
            fail_open(QStringLiteral("Network error: %1").arg(m_reply->errorString()));
        else
            fail_open(m_reply->errorString());
    }

    bool is_answered() const
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->answered;
    }

    // Ends a transfer whose answer had begun; an empty failure is a clean end.
    void finish_body(const QString& failure)
    {
        m_done = true;
        m_idle.stop();
        m_deadline.stop();
        {
            std::lock_guard guard(m_shared->lock);
            // The end of the body is known now: hand over all of it.
            if (m_reply && failure.isEmpty())
                m_shared->buffer += m_reply->readAll();
            m_shared->finished = true;
            if (!failure.isEmpty())
                m_shared->body_failure = failure;
        }
        m_shared->changed.notify_all();
        end();
    }

    void fail_open(const QString& message)
    {
        m_done = true;
        m_idle.stop();
        m_deadline.stop();
        {
            std::lock_guard guard(m_shared->lock);
            m_shared->open_failure = message;
            m_shared->finished = true;
        }
        m_shared->changed.notify_all();
        end();
    }

    void end()
    {
        drop_reply();
        QThread::currentThread()->quit();
    }

    std::shared_ptr<Shared> m_shared;
    HttpRequest m_request;
    QNetworkAccessManager m_manager;
    QNetworkReply* m_reply = nullptr;
    QTimer m_idle;
    QTimer m_deadline;
    int m_redirects = 0;
    bool m_sent = false;
    bool m_https = false;
    bool m_done = false;
    bool m_reader_behind = false;
};

class TransferThread : public QThread {
public:
    TransferThread(std::shared_ptr<Shared> shared, HttpRequest request)
        : m_shared(std::move(shared)), m_request(std::move(request))
    {
    }

protected:
    void run() override
    {
        Worker worker(m_shared, m_request);
        worker.start();
        exec();
    }

private:
    std::shared_ptr<Shared> m_shared;
    HttpRequest m_request;
};

class Transfer {
public:
    explicit Transfer(const HttpRequest& request)
        : m_shared(std::make_shared<Shared>()), m_thread(m_shared, request)
    {
        m_thread.start();
    }

    ~Transfer()
    {
        m_thread.quit();
        m_thread.wait();
    }

    // Waits for the final answer's status; throws ServerUnavailable.
    void wait_for_answer()
    {
        std::unique_lock guard(m_shared->lock);
        m_shared->changed.wait(guard,
                               [this] { return m_shared->answered || m_shared->open_failure; });
        if (m_shared->open_failure)
            throw ServerUnavailable(*m_shared->open_failure);
    }

    int status() const
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->status;
    }

    QUrl url() const
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->url;
    }

    std::optional<qint64> content_length() const
    {
        std::lock_guard guard(m_shared->lock);
        return m_shared->content_length;
    }

    // Nothing when `wait` passed without a byte or the end.
    std::optional<QByteArray> read(qint64 max_bytes,
                                   std::optional<std::chrono::milliseconds> wait = std::nullopt)
    {
        std::unique_lock guard(m_shared->lock);
        const auto ready = [this] { return !m_shared->buffer.isEmpty() || m_shared->finished; };
        if (!wait)
            m_shared->changed.wait(guard, ready);
        else if (!m_shared->changed.wait_for(guard, *wait, ready))
            return std::nullopt;
        if (!m_shared->buffer.isEmpty()) {
            const qsizetype count =
                std::min<qsizetype>(m_shared->buffer.size(), std::max<qint64>(max_bytes, 1));
            QByteArray chunk = m_shared->buffer.left(count);
            m_shared->buffer.remove(0, count);
            request_pump();
            return chunk;
        }
        if (m_shared->body_failure)
            throw TransferError(*m_shared->body_failure);
        return QByteArray();
    }

private:
    // Lets the network thread take more once the reader has caught up. Called
    // under the lock, so the worker cannot go away meanwhile; an event posted
    // to a worker that is destroyed later is dropped with it.
    void request_pump()
    {
        Worker* worker = m_shared->worker;
        if (!worker || m_shared->finished || m_shared->pump_pending
            || m_shared->buffer.size() > HIGH_WATER / 2)
            return;
        m_shared->pump_pending = true;
        QMetaObject::invokeMethod(
            worker, [worker] { worker->pump(); }, Qt::QueuedConnection);
    }

    std::shared_ptr<Shared> m_shared;
    TransferThread m_thread;
};

} // namespace detail

UrlResponse::UrlResponse(std::unique_ptr<detail::Transfer> transfer)
    : m_transfer(std::move(transfer))
{
}

UrlResponse::UrlResponse(UrlResponse&&) noexcept = default;
UrlResponse& UrlResponse::operator=(UrlResponse&&) noexcept = default;
UrlResponse::~UrlResponse() = default;

int UrlResponse::status() const
{
    return m_transfer ? m_transfer->status() : 0;
}

QUrl UrlResponse::url() const
{
    return m_transfer ? m_transfer->url() : QUrl();
}

QByteArray UrlResponse::read(qint64 max_bytes)
{
    if (!m_transfer)
        return {};
    return m_transfer->read(max_bytes).value_or(QByteArray());
}

std::optional<QByteArray> UrlResponse::try_read(qint64 max_bytes, std::chrono::milliseconds wait)
{
    if (!m_transfer)
        return QByteArray();
    return m_transfer->read(max_bytes, wait);
}

std::optional<qint64> UrlResponse::content_length() const
{
    return m_transfer ? m_transfer->content_length() : std::nullopt;
}

QByteArray UrlResponse::read_all()
{
    QByteArray body;
    for (QByteArray chunk = read(); !chunk.isEmpty(); chunk = read())
        body += chunk;
    return body;
}

UrlResponse send_request(const HttpRequest& request)
{
    auto transfer = std::make_unique<detail::Transfer>(request);
    transfer->wait_for_answer();
    return UrlResponse(std::move(transfer));
}

UrlResponse safe_urlopen(const QString& address, std::chrono::milliseconds timeout,
                         std::optional<std::chrono::milliseconds> deadline)
{
    HttpRequest request;
    request.address = address;
    request.timeout = timeout;
    request.deadline = deadline;
    return send_request(request);
}

} // namespace kestu
