#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QThread;

namespace kestu::test {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// One request as the server received it.
struct LoopbackRequest {
    QByteArray method;
    QByteArray path; // with any query
    HeaderList headers;
    QByteArray body;

    // Value of the first header of that name (case-insensitive).
    QByteArray header(const QByteArray& name) const;
};

// How the server answers a path.
struct LoopbackReply {
    int status = 200;
    HeaderList headers;
    QByteArray body;
    // Accept and read the request, then never answer.
    bool silent = false;
    // The body is sent in this many pieces with a pause before each but the
    // first.
    int pieces = 1;
    std::chrono::milliseconds pause{0};
    // Announce the whole body but stop sending after this many bytes and
    // keep the connection open.
    qsizetype stall_after = -1;
    // With stall_after: close the connection there instead.
    bool cut_off = false;
    // No length announced; the body is sent again and again, as fast as the
    // client takes it, until the client goes away.
    bool endless = false;

    static LoopbackReply text(const QByteArray& body, int status = 200);
    static LoopbackReply redirect(const QByteArray& location, int status = 302);
    static LoopbackReply never_answer();
};

// Certificate and key (PEM) for "127.0.0.1".
struct TlsIdentity {
    QByteArray certificate_pem;
    QByteArray key_pem;
};

// A self-signed identity made with the openssl tool in folder; nothing when
// the tool is missing or fails.
std::optional<TlsIdentity> make_self_signed_identity(const QString& folder);

// A port on 127.0.0.1 where nothing listens.
quint16 refused_port();

// An HTTP (or, given an identity, HTTPS) server on 127.0.0.1 that runs on its
// own thread, so that callers may block while it answers. Paths without a
// reply get 404. Each connection carries one request and is closed after the
// answer.
class LoopbackServer {
public:
    LoopbackServer();
    explicit LoopbackServer(const TlsIdentity& identity);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answer for a path (compared without the query).
    void set_reply(const QByteArray& path, const LoopbackReply& reply);

    quint16 port() const { return m_port; }
    // "http://127.0.0.1:{port}" (https with an identity), then path.
    QString url(const QString& path = {}) const;

    std::vector<LoopbackRequest> requests() const;
    // Waits until at least count requests have been received.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // Waits until the answer being sent has had bytes left to send, none of
    // which the client took, for at least `held`: the client has stopped
    // reading for that long.
    bool wait_until_held_back(std::chrono::milliseconds held,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

    // Used by the server thread.
    struct State {
        mutable std::mutex lock;
        mutable std::condition_variable changed;
        QMap<QByteArray, LoopbackReply> replies;
        std::vector<LoopbackRequest> received;
        // Of the answer being sent: bytes not yet taken by the client, and
        // when it last took some.
        qint64 unsent = 0;
        std::chrono::steady_clock::time_point last_taken;
    };

private:
    void start(const std::optional<TlsIdentity>& identity);

    std::shared_ptr<State> m_state;
    std::unique_ptr<QThread> m_thread;
    quint16 m_port = 0;
    bool m_tls = false;
};

} // namespace kestu::test
