/*
 * Checks how HTTP requests succeed and fail, against a loopback server with scripted replies. A
 * failure before the answer is open is thrown by safe_urlopen() as ServerUnavailable, while a
 * failure in the body surfaces later as a TransferError from read(). The HTTPS tests create a
 * self-signed certificate and change Qt's default TLS configuration, which the whole process
 * shares, so their fixture puts it back afterwards.
 */
#include <gtest/gtest.h>

#include <QSslConfiguration>

#include "online/http_client.h"
#include "support/loopback_server.h"
#include "support/temp_folder.h"

using namespace kestu;
using namespace std::chrono_literals;
using kestu::test::LoopbackReply;
using kestu::test::LoopbackServer;
using kestu::test::TempFolder;

namespace {

// The message of the ServerUnavailable the request ends with, or "" when it
// opens.
QString open_failure(const QString& address, std::chrono::milliseconds timeout = 5s)
{
    try {
        // The response is dropped at once, since only the opening matters here. An exception of
        // another type is not caught and fails the test.
        safe_urlopen(address, timeout);
    } catch (const ServerUnavailable& error) {
        return error.message();
    }
    return {};
}

} // namespace

TEST(SafeUrlopen, ReadsTheBodyOfASuccessAnswer)
{
    LoopbackServer server;
    server.set_reply("/v.txt", LoopbackReply::text(" 1.2.0\n"));
    UrlResponse response = safe_urlopen(server.url("/v.txt"), 5s);
    EXPECT_EQ(response.status(), 200);
    EXPECT_EQ(response.read_all(), " 1.2.0\n");
    // An empty array marks the end of the body, and reading loops rely on it to stop.
    EXPECT_EQ(response.read(), QByteArray());
}

TEST(SafeUrlopen, TurnsEveryFailureIntoOneMessage)
{
    LoopbackServer server;
    for (int code : {404, 500, 502, 503, 504})
        server.set_reply("/" + QByteArray::number(code), LoopbackReply::text("no", code));
    // This address redirects to itself, so the client must give up at some point; it then reports
    // the status of the redirect, 302. A redirect to a file address is refused with the same
    // message.
    server.set_reply("/loop", LoopbackReply::redirect("/loop"));
    server.set_reply("/to-file", LoopbackReply::redirect("file:///etc/hostname"));
    server.set_reply("/silent", LoopbackReply::never_answer());

    struct Case {
        QString address;
        QString message;
    };
    // The codes 502, 503 and 504 are worded as server errors, while 500 is grouped with 404 as a
    // plain HTTP error.
    const std::vector<Case> cases = {
        {server.url("/404"), "HTTP error 404"},
        {server.url("/500"), "HTTP error 500"},
        {server.url("/502"), "Server error 502"},
        {server.url("/503"), "Server error 503"},
        {server.url("/504"), "Server error 504"},
        {server.url("/loop"), "HTTP error 302"},
        {server.url("/to-file"), "HTTP error 302"},
        {server.url("/silent"), "timed out"},
        {QStringLiteral("http://127.0.0.1:%1/x").arg(kestu::test::refused_port()),
         "Network error: Connection refused"},
        {"file:///etc/hostname", "unsupported address: file:///etc/hostname"},
    };
    // The short time-out keeps the silent address from holding up the test.
    for (const Case& c : cases)
        EXPECT_EQ(open_failure(c.address, 500ms), c.message) << c.address.toStdString();
}

TEST(SafeUrlopen, FollowsRedirects)
{
    LoopbackServer server;
    // The chain mixes a relative target with an absolute one, and url() must name the last
    // address, not the one asked for.
    server.set_reply("/old", LoopbackReply::redirect("/mid", 301));
    server.set_reply("/mid", LoopbackReply::redirect(server.url("/new").toUtf8(), 307));
    server.set_reply("/new", LoopbackReply::text("moved"));
    UrlResponse response = safe_urlopen(server.url("/old"), 5s);
    EXPECT_EQ(response.read_all(), "moved");
    EXPECT_EQ(response.url().path(), "/new");
}

TEST(SafeUrlopen, TimeOutBoundsEachStepNotTheWholeTransfer)
{
    LoopbackServer server;
    // Four pauses of 250 ms add up to 1000 ms, above the time-out of 700 ms, yet each single pause
    // stays below it.
    LoopbackReply slow = LoopbackReply::text(QByteArray(5000, 'x'));
    slow.pieces = 5;
    slow.pause = 250ms; // a second in all, more than the time-out
    server.set_reply("/slow", slow);
    UrlResponse response = safe_urlopen(server.url("/slow"), 700ms);
    EXPECT_EQ(response.read_all().size(), 5000);
}

TEST(SafeUrlopen, ABodyThatStallsFailsTheReadNotTheOpen)
{
    LoopbackServer server;
    LoopbackReply stall = LoopbackReply::text(QByteArray(1000, 'x'));
    // The headers and ten bytes arrive, so opening succeeds; the other 990 bytes never come.
    stall.stall_after = 10;
    server.set_reply("/stall", stall);
    UrlResponse response = safe_urlopen(server.url("/stall"), 400ms);
    QByteArray received;
    try {
        for (QByteArray chunk = response.read(); !chunk.isEmpty(); chunk = response.read())
            received += chunk;
        FAIL() << "the stalled body ended cleanly";
    } catch (const TransferError& error) {
        EXPECT_EQ(error.message(), "timed out");
    }
    // Bytes that came before the stall are still handed to the reader.
    EXPECT_EQ(received, QByteArray(10, 'x'));
}

TEST(SafeUrlopen, StreamsALargeBodyToASlowReaderWithoutTimingOut)
{
    // A body without end, in a pattern that shows any byte lost, repeated or
    // out of place; the server sends it as fast as the client takes it.
    LoopbackServer server;
    // The values repeat only after 251 bytes, because 7 and 251 share no factor. The pattern's
    // length is a multiple of 251, so the sequence also continues without a break where the server
    // starts the body again.
    const auto expected = [](qsizetype i) { return static_cast<char>(i * 7 % 251); };
    QByteArray pattern(251 * 256, '\0');
    for (qsizetype i = 0; i < pattern.size(); ++i)
        pattern[i] = expected(i);
    LoopbackReply endless = LoopbackReply::text(pattern);
    endless.endless = true;
    server.set_reply("/big", endless);

    UrlResponse response = safe_urlopen(server.url("/big"), 300ms);
    QByteArray received = response.read(64 * 1024);
    EXPECT_LE(received.size(), 64 * 1024);
    // The reader falls behind by more than the time-out: the server has had
    // to wait for it that long. The transfer waits for it instead of failing.
    ASSERT_TRUE(server.wait_until_held_back(600ms));
    while (received.size() < 12 * 1024 * 1024) {
        const QByteArray chunk = response.read(64 * 1024);
        ASSERT_FALSE(chunk.isEmpty());
        ASSERT_LE(chunk.size(), 64 * 1024);
        received += chunk;
    }
    for (qsizetype i = 0; i < received.size(); ++i)
        ASSERT_EQ(received[i], expected(i)) << "byte " << i;
}

TEST(SendRequest, PostsTheBodyWithItsHeaders)
{
    LoopbackServer server;
    server.set_reply("/api", LoopbackReply::text("ok"));
    HttpRequest request;
    request.method = "POST";
    request.address = server.url("/api");
    request.body = R"({"a": 1})";
    request.headers = {{"Content-Type", "application/json"}};
    request.timeout = 5s;
    EXPECT_EQ(send_request(request).status(), 200);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto received = server.requests().front();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.path, "/api");
    EXPECT_EQ(received.body, R"({"a": 1})");
    // Sent as "Content-Type" and looked up in lower case, since header names do not depend on
    // case.
    EXPECT_EQ(received.header("content-type"), "application/json");
}

class HttpsLoopback : public ::testing::Test {
protected:
    void SetUp() override
    {
        identity = kestu::test::make_self_signed_identity(dir.path());
        // A skip in SetUp() keeps the test body from running, but TearDown() still runs.
        if (!identity)
            GTEST_SKIP() << "openssl could not make a certificate";
        m_saved = QSslConfiguration::defaultConfiguration();
    }
    void TearDown() override
    {
        // Without an identity SetUp() stopped before saving, and m_saved would replace the default
        // configuration with an empty one.
        if (identity)
            QSslConfiguration::setDefaultConfiguration(m_saved);
    }
    // Makes the test's own certificate trusted for the rest of the test.
    void trust_identity()
    {
        // Changes a copy and installs it as the new default, so this must be called before the
        // first request that depends on it.
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.addCaCertificates(QSslCertificate::fromData(identity->certificate_pem));
        QSslConfiguration::setDefaultConfiguration(config);
    }

    TempFolder dir;
    std::optional<kestu::test::TlsIdentity> identity;

private:
    QSslConfiguration m_saved;
};

TEST_F(HttpsLoopback, AnUntrustedCertificateIsANetworkError)
{
    LoopbackServer server(*identity);
    server.set_reply("/v.txt", LoopbackReply::text("1.2.0"));
    const QString message = open_failure(server.url("/v.txt"));
    EXPECT_TRUE(message.startsWith("Network error: ")) << message.toStdString();
    // The connection fails during the TLS handshake, before any HTTP request is sent.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpsLoopback, ATrustedServerAnswersButNeverRedirectsDownToHttp)
{
    trust_identity();
    LoopbackServer secure(*identity);
    LoopbackServer plain;
    // The plain server has a valid answer ready, so the failure below comes from the client
    // refusing the redirect, and the empty request list confirms that it never asked.
    plain.set_reply("/v.txt", LoopbackReply::text("plain"));
    secure.set_reply("/v.txt", LoopbackReply::text("1.2.0"));
    secure.set_reply("/down", LoopbackReply::redirect(plain.url("/v.txt").toUtf8()));
    EXPECT_EQ(safe_urlopen(secure.url("/v.txt"), 5s).read_all(), "1.2.0");
    EXPECT_EQ(open_failure(secure.url("/down")), "HTTP error 302");
    EXPECT_TRUE(plain.requests().empty());
}
