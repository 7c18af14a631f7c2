/*
 * Runs a small HTTP or HTTPS server for tests on a thread of its own. The constructor starts the
 * thread and blocks until its listener has a port. From then on each accepted socket gets a
 * connection object that reads one request, looks up the reply for its path, records the request
 * and writes the answer. The test's thread and the server's thread meet only in the shared State:
 * replies, requests and sending progress are read and written under its lock, and its condition
 * variable wakes the waiting calls after a change. The destructor ends the event loop and joins
 * the thread.
 */
#include "support/loopback_server.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <future>

#include "support/run_program.h"

namespace kestu::test {

// A missing header gives an empty array, so a caller cannot tell it from a header sent with an
// empty value.
QByteArray LoopbackRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// Sets no Content-Length or Connection header: answer() adds both, so a reply's own list should
// leave them out.
LoopbackReply LoopbackReply::text(const QByteArray& body, int status)
{
    LoopbackReply reply;
    reply.status = status;
    reply.body = body;
    reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    return reply;
}

LoopbackReply LoopbackReply::redirect(const QByteArray& location, int status)
{
    LoopbackReply reply;
    reply.status = status;
    reply.headers = {{"Location", location}};
    return reply;
}

LoopbackReply LoopbackReply::never_answer()
{
    LoopbackReply reply;
    reply.silent = true;
    return reply;
}

std::optional<TlsIdentity> make_self_signed_identity(const QString& folder)
{
    const QString key = QDir(folder).filePath(QStringLiteral("key.pem"));
    const QString cert = QDir(folder).filePath(QStringLiteral("cert.pem"));
    // The client connects by address, so the certificate must name the IP in subjectAltName; the
    // common name alone is not enough for host checks. -nodes leaves the key without a passphrase,
    // and its kind (ec) must match the QSsl::Ec with which Listener loads it.
    const ProgramRun openssl =
        run_program(QStringLiteral("openssl"),
                    {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                     "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
                     "-addext", "subjectAltName=IP:127.0.0.1"},
                    RunOptions().within(std::chrono::minutes(1)));
    if (openssl.exit_code != 0)
        return std::nullopt;
    QFile key_file(key);
    QFile cert_file(cert);
    if (!key_file.open(QIODevice::ReadOnly) || !cert_file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return TlsIdentity{cert_file.readAll(), key_file.readAll()};
}

quint16 refused_port()
{
    // Binding to port 0 makes the system pick a free port; closing the probe frees it again, so a
    // connection to that number is refused as long as nothing else takes it.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

namespace {

QByteArray reason_phrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

// One connection: reads a request, records it and answers it.
class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, std::shared_ptr<LoopbackServer::State> state, QObject* parent)
        : QObject(parent), m_socket(socket), m_state(std::move(state))
    {
        // The socket belongs to the connection and the connection to the listener, so deleting
        // either owner cleans up below it. deleteLater is used because the signal comes from the
        // socket itself, which must outlive its own emission.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &Connection::on_ready_read);
        connect(socket, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    }

private:
    void on_ready_read()
    {
        // A request may arrive in several parts, so bytes are gathered and parsed again from the
        // start each time; nothing is recorded until the request is whole. Once it is answered,
        // later input is read but ignored.
        m_input += m_socket->readAll();
        if (m_answered)
            return;
        const qsizetype end = m_input.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        LoopbackRequest request;
        const QList<QByteArray> lines = m_input.left(end).split('\n');
        // value() gives an empty array where a word is missing, so a malformed first line leaves
        // method or path empty instead of reading out of range.
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("Content-Length", Qt::CaseInsensitive) == 0)
                length = value.toLongLong();
        }
        // The 4 is the blank line's "\r\n\r\n". For "POST /a HTTP/1.1", "Content-Length: 5" and
        // the body "hello", end is 35, so the request is whole at 35 + 4 + 5 = 44 bytes. Without a
        // length header the body counts as empty.
        if (m_input.size() < end + 4 + length)
            return;
        request.body = m_input.mid(end + 4, length);
        m_answered = true;

        LoopbackReply reply = LoopbackReply::text("not found", 404);
        {
            // The reply is copied out under the lock, so a later set_reply() cannot change an
            // answer already begun. Only the lookup drops the query; the recorded path keeps it.
            std::lock_guard guard(m_state->lock);
            const qsizetype query = request.path.indexOf('?');
            const QByteArray path = query < 0 ? request.path : request.path.left(query);
            reply = m_state->replies.value(path, reply);
            m_state->received.push_back(request);
        }
        // The request is recorded before any of the answer is written, so a client that has its
        // answer can count on finding the request in requests().
        m_state->changed.notify_all();
        answer(reply);
    }

    void answer(const LoopbackReply& reply)
    {
        // The socket stays open with nothing written, until the client leaves or the listener is
        // destroyed.
        if (reply.silent)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' '
                          + reason_phrase(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers)
            head += name + ": " + value + "\r\n";
        if (reply.endless) {
            m_socket->write(head + "Connection: close\r\n\r\n");
            const QByteArray body = reply.body.isEmpty() ? QByteArray(64 * 1024, 'x') : reply.body;
            // Tops the queue up to at least 256 KiB whenever the socket has passed some on. With
            // the default 64 KiB block the first call writes four blocks. The limit keeps memory
            // bounded when the client stops reading.
            const auto refill = [this, body] {
                while (m_socket->bytesToWrite() < 256 * 1024)
                    m_socket->write(body);
            };
            connect(m_socket, &QTcpSocket::bytesWritten, this, refill);
            refill();
            // Connected after refill, and slots run in the order of connection, so the noted count
            // includes the bytes just added and stays above zero while the answer runs.
            note_sending();
            return;
        }
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
        head += "Connection: close\r\n\r\n";
        m_socket->write(head);
        note_sending();

        QByteArray body = reply.body;
        // The header has already announced the full length, so the client sees a body that is too
        // short. 0 sends the header alone; the default of -1 skips this branch.
        if (reply.stall_after >= 0) {
            m_socket->write(body.left(reply.stall_after));
            if (reply.cut_off)
                m_socket->disconnectFromHost();
            return;
        }
        const int pieces = std::max(1, reply.pieces);
        // Rounds up so that the pieces cover the whole body: 10 bytes in 3 pieces gives a size of
        // 4, sent as 4, 4 and 2. The piece at index i goes out after i pauses.
        const qsizetype size = (body.size() + pieces - 1) / pieces;
        m_socket->write(body.left(size));
        for (int i = 1; i < pieces; ++i) {
            const QByteArray piece = body.mid(i * size, size);
            const bool last = i == pieces - 1;
            // With this as the context, the timers are dropped when the client leaves early and
            // the connection is deleted.
            QTimer::singleShot(reply.pause * i, this, [this, piece, last] {
                m_socket->write(piece);
                if (last)
                    m_socket->disconnectFromHost();
            });
        }
        // Closes only after the queued bytes are written. With more pieces, the last timer does
        // this instead.
        if (pieces == 1)
            m_socket->disconnectFromHost();
    }

    // Notes what is left to send, after every piece the client has taken.
    void note_sending()
    {
        // bytesToWrite() counts what the system has not yet accepted, so a client that stops
        // reading shows up only once the system's own buffers are full. State has one such count
        // for the whole server, so it describes the connection that noted last.
        const auto note = [this] {
            {
                std::lock_guard guard(m_state->lock);
                m_state->unsent = m_socket->bytesToWrite();
                m_state->last_taken = std::chrono::steady_clock::now();
            }
            m_state->changed.notify_all();
        };
        connect(m_socket, &QTcpSocket::bytesWritten, this, note);
        note();
    }

    QTcpSocket* m_socket;
    std::shared_ptr<LoopbackServer::State> m_state;
    QByteArray m_input;
    bool m_answered = false;
};

class Listener : public QTcpServer {
public:
    Listener(std::shared_ptr<LoopbackServer::State> state, std::optional<TlsIdentity> identity)
        : m_state(std::move(state)), m_identity(std::move(identity))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        if (!m_identity) {
            auto* socket = new QTcpSocket;
            socket->setSocketDescriptor(descriptor);
            new Connection(socket, m_state, this);
            return;
        }
        auto* socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(QSslCertificate(m_identity->certificate_pem, QSsl::Pem));
        socket->setPrivateKey(QSslKey(m_identity->key_pem, QSsl::Ec, QSsl::Pem));
        // Made before encryption starts, so its slots are in place when the first decrypted bytes
        // arrive. The certificate and key must also be set by then.
        auto* connection = new Connection(socket, m_state, this);
        // A client that refuses the certificate just goes away.
        connect(socket, &QSslSocket::errorOccurred, connection, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    std::shared_ptr<LoopbackServer::State> m_state;
    std::optional<TlsIdentity> m_identity;
};

class ServerThread : public QThread {
public:
    ServerThread(std::shared_ptr<LoopbackServer::State> state, std::optional<TlsIdentity> identity,
                 std::promise<quint16> port)
        : m_state(std::move(state)), m_identity(std::move(identity)), m_port(std::move(port))
    {
    }

protected:
    void run() override
    {
        // Made here and not in the constructor, so that the listener and its sockets belong to
        // this thread and are served by its event loop.
        Listener listener(m_state, m_identity);
        listener.listen(QHostAddress::LocalHost, 0);
        // Releases start(), which is waiting for this value; it must come after listen(), as there
        // is no port before.
        m_port.set_value(listener.serverPort());
        // Connections still open (silent answers) are children of the
        // listener and go with it.
        exec();
    }

private:
    std::shared_ptr<LoopbackServer::State> m_state;
    std::optional<TlsIdentity> m_identity;
    std::promise<quint16> m_port;
};

} // namespace

LoopbackServer::LoopbackServer()
{
    start(std::nullopt);
}

LoopbackServer::LoopbackServer(const TlsIdentity& identity)
{
    start(identity);
}

void LoopbackServer::start(const std::optional<TlsIdentity>& identity)
{
    m_state = std::make_shared<State>();
    m_tls = identity.has_value();
    std::promise<quint16> port;
    std::future<quint16> ready = port.get_future();
    m_thread = std::make_unique<ServerThread>(m_state, identity, std::move(port));
    m_thread->start();
    m_port = ready.get();
}

LoopbackServer::~LoopbackServer()
{
    // Ends exec(), after which run() destroys the listener with its open connections. The wait is
    // needed because a QThread must not be destroyed while it runs.
    m_thread->quit();
    m_thread->wait();
}

// Replaces any earlier reply for the path and holds for requests that arrive afterwards. The path
// must be given without a query, or no request will match it.
void LoopbackServer::set_reply(const QByteArray& path, const LoopbackReply& reply)
{
    std::lock_guard guard(m_state->lock);
    m_state->replies.insert(path, reply);
}

QString LoopbackServer::url(const QString& path) const
{
    // The path is filled in last, so percent escapes in it such as "%20" are not taken for place
    // markers.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(m_port)
        .arg(path);
}

std::vector<LoopbackRequest> LoopbackServer::requests() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->received;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock guard(m_state->lock);
    // Counts all requests since the server started, as the list is not emptied; returns at once
    // when enough are already there.
    return m_state->changed.wait_for(guard, timeout,
                                     [&] { return m_state->received.size() >= count; });
}

bool LoopbackServer::wait_until_held_back(std::chrono::milliseconds held,
                                          std::chrono::milliseconds timeout) const
{
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    std::unique_lock guard(m_state->lock);
    // The hold is fulfilled by time passing, which notifies nobody, so each round works out its
    // own wake-up time. With a hold of 500 ms and bytes last taken at 1.0 s it wakes at 1.5 s; if
    // more are taken at 1.2 s, the next round aims for 1.7 s. A stray wake-up just causes another
    // round.
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const bool waiting = m_state->unsent > 0;
        if (waiting && now - m_state->last_taken >= held)
            return true;
        if (now >= give_up)
            return false;
        // Woken by the client taking more, or when the hold would be long enough.
        const auto wake = waiting ? std::min(give_up, m_state->last_taken + held) : give_up;
        m_state->changed.wait_until(guard, wake);
    }
}

} // namespace kestu::test
