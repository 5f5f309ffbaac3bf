// Requests on our own connections against the same requests through Qt's network manager: the
// server must receive the same request (method, target, headers, body) and the caller the same
// reply (status, reason, headers, body, error kind, progress) for every framing, redirect and
// failure below. The manager is the reference: what it does is what callers relied on.
#include "platform/net/http_direct.h"
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/tls_test_cert.h"

#include <QElapsedTimer>
#include <QMap>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qz::net;

namespace {

struct Exchange {
    Reply reply;
    QList<ReceivedRequest> received;
    QList<QPair<qint64, qint64>> progress;
};

// Header names without case, values as sent; Host differs only by the server's port.
QMap<QByteArray, QByteArray> headerMap(const HeaderList& headers) {
    QMap<QByteArray, QByteArray> out;
    for (const auto& h : headers)
        out[h.first.toLower()] += (out.contains(h.first.toLower()) ? "|" : "") + h.second;
    return out;
}

// "name: value" lines, for readable differences.
std::string text(const QMap<QByteArray, QByteArray>& headers) {
    std::string out;
    for (auto it = headers.begin(); it != headers.end(); ++it)
        out += (it.key() + ": " + it.value() + '\n').toStdString();
    return out;
}

Exchange run(bool managerOnly, const Request& rq, const TestServer::Handler& handler, bool withProgress) {
    TestServer server;
    EXPECT_TRUE(server.listen());
    server.setHandler(handler);
    Request r = rq;
    r.url = QUrl(server.baseUrl() + rq.url.toString());
    Exchange e;
    Handlers h;
    if (withProgress) h.progress = [&](qint64 done, qint64 total) { e.progress.append({done, total}); };
    useManagerOnly(managerOnly);
    e.reply = perform(r, h);
    useManagerOnly(false);
    e.received = server.received();
    return e;
}

QByteArray deflated(const QByteArray& data) {
    return qCompress(data).mid(4); // zlib data without Qt's length prefix
}

TEST(HttpEngines, OwnConnectionsSendAndReadAsTheManager) {
    const QByteArray big(100000, 'b');
    struct Case {
        const char* name;
        QByteArray method;
        QByteArray path;
        QByteArray body;
        QByteArray contentType;
        HeaderList headers;
        TestServer::Handler handler;
        bool progress = false;
        // When set, the requests our side must send: the manager sends some of these again (it
        // takes a close after the reply, or a kept connection it was about to use, for a lost one).
        int requests = 0;
    };
    const auto canned = [](CannedReply reply) { return [reply](const ReceivedRequest&) { return reply; }; };
    const auto raw = [](QByteArray bytes, bool close = false) {
        return [bytes, close](const ReceivedRequest&) {
            CannedReply r;
            r.raw = bytes;
            r.close = close;
            return r;
        };
    };
    // Redirects: the first hop answers with `status`, the target tells what reached it.
    const auto redirecting = [](int status, QByteArray location) {
        return [status, location](const ReceivedRequest& rq) -> CannedReply {
            if (rq.path == "/start") return {status, "Moved", {{"Location", location}}, "moved"};
            return {200, "OK", {{"X-Method", rq.method}}, rq.method + ' ' + rq.body};
        };
    };
    const Case cases[] = {
        {"get",
         "GET",
         "/a/b?x=1&y=%C3%A4#frag",
         {},
         {},
         {},
         canned({200, "OK", {{"Content-Type", "text/plain"}}, "fine"})},
        {"post form",
         "POST",
         "/p?q=1",
         "a=1&b=2",
         "application/x-www-form-urlencoded",
         {{"X-Extra", "1"}, {"User-Agent", "replaced"}},
         canned({201, "Created", {}, "made"})},
        {"post without body", "POST", "/", {}, {}, {}, canned({200, "OK", {}, "empty"})},
        {"put", "PUT", "/doc", "text", "text/plain", {}, canned({204, "No Content", {}, {}})},
        {"status is data",
         "GET",
         "/",
         {},
         {},
         {},
         canned({503, "Service Unavailable", {{"Retry-After", "5"}}, "later"})},
        {"joined headers",
         "GET",
         "/",
         {},
         {},
         {},
         canned(
             {200, "OK", {{"X-A", "1"}, {"Set-Cookie", "a=1"}, {"x-a", "2"}, {"Set-Cookie", "b=2"}}, "h"})},
        {"chunked",
         "GET",
         "/",
         {},
         {},
         {},
         raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n "
             "\r\n5\r\nworld\r\n0\r\n"
             "T: 1\r\n\r\n")},
        {"interim reply",
         "POST",
         "/",
         "x=1",
         "text/plain",
         {},
         raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")},
        {"body to the close",
         "GET",
         "/",
         {},
         {},
         {},
         raw("HTTP/1.0 200 OK\r\nX-Old: 1\r\n\r\nuntil the end", true)},
        {"deflate",
         "GET",
         "/",
         {},
         {},
         {},
         raw("HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nContent-Length: " +
             QByteArray::number(deflated(big).size()) + "\r\n\r\n" + deflated(big))},
        {"progress", "GET", "/", {}, {}, {}, canned({200, "OK", {}, big}), true},
        {"progress unknown length",
         "GET",
         "/",
         {},
         {},
         {},
         raw("HTTP/1.1 200 OK\r\n\r\n" + big, true),
         true,
         1},
        {"cut off", "GET", "/", {}, {}, {}, canned({200, "OK", {}, big, false, false, 1000})},
        {"302 after post",
         "POST",
         "/start",
         "a=1",
         "application/x-www-form-urlencoded",
         {},
         redirecting(302, "/target")},
        {"303", "POST", "/start", "a=1", "text/plain", {}, redirecting(303, "target?k=2")},
        {"307 keeps the post", "POST", "/start", "a=1", "text/plain", {}, redirecting(307, "/target")},
        {"308 keeps the post", "POST", "/start", "a=1", "text/plain", {}, redirecting(308, "/target")},
        {"redirect loop", "GET", "/start", {}, {}, {}, redirecting(302, "/start"), false, 21},
        {"401 without handler",
         "GET",
         "/",
         {},
         {},
         {},
         canned({401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"erp\""}}, "no"})},
    };
    for (const Case& c : cases) {
        Request rq;
        rq.method = c.method;
        rq.url = QUrl(QString::fromUtf8(c.path));
        rq.body = c.body;
        rq.contentType = c.contentType;
        rq.headers = c.headers;
        rq.userAgent = "qz-test";
        const Exchange manager = run(true, rq, c.handler, c.progress);
        const Exchange own = run(false, rq, c.handler, c.progress);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(own.reply.error, manager.reply.error) << own.reply.errorMessage.toStdString();
        EXPECT_EQ(own.reply.status, manager.reply.status);
        EXPECT_EQ(own.reply.reason, manager.reply.reason);
        EXPECT_EQ(own.reply.body, manager.reply.body);
        EXPECT_EQ(text(headerMap(own.reply.headers)), text(headerMap(manager.reply.headers)));
        EXPECT_EQ(own.progress.value(0), manager.progress.value(0));
        using Step = QPair<qint64, qint64>;
        const Step ownLast = own.progress.isEmpty() ? Step() : own.progress.last();
        const Step managerLast = manager.progress.isEmpty() ? Step() : manager.progress.last();
        EXPECT_EQ(ownLast, managerLast);
        // The manager may send a request again when a connection closes around its reply, as its
        // timing has it; what it must send is each distinct request at least once, body whole.
        QList<ReceivedRequest> managerSent;
        for (const ReceivedRequest& rq : manager.received) {
            const bool again = !managerSent.isEmpty() && managerSent.last().method == rq.method &&
                               managerSent.last().target == rq.target && managerSent.last().body == rq.body;
            if (!again) managerSent << rq;
        }
        ASSERT_FALSE(managerSent.isEmpty());
        ASSERT_EQ(own.received.size(), c.requests ? c.requests : managerSent.size());
        for (qsizetype i = 0; i < qMin(own.received.size(), managerSent.size()); ++i) {
            const ReceivedRequest& a = own.received[i];
            const ReceivedRequest& b = managerSent[i];
            EXPECT_EQ(a.method, b.method) << i;
            EXPECT_EQ(a.target, b.target) << i;
            EXPECT_EQ(a.body, b.body) << i;
            QMap<QByteArray, QByteArray> ha = headerMap(a.headers), hb = headerMap(b.headers);
            ha.remove("host"), hb.remove("host");
            // The manager offers zstd and br as well, which it can unpack and we cannot.
            EXPECT_EQ(ha.take("accept-encoding"), "gzip, deflate");
            hb.remove("accept-encoding");
            // On redirected requests the manager also asks caches along the way not to answer.
            if (i > 0) hb.remove("cache-control"), hb.remove("pragma");
            EXPECT_EQ(text(ha), text(hb)) << i;
            EXPECT_EQ(a.header("Host").split(':').first(), b.header("Host").split(':').first());
        }
    }
}

TEST(HttpEngines, AHeadReplyHasNoBody) {
    // The manager takes HEAD for a verb of its own and waits for the announced body until the
    // read time-out; a reply to HEAD has none.
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const ReceivedRequest&) {
        CannedReply r;
        r.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Size: 100\r\n\r\n";
        return r;
    });
    Request rq;
    rq.method = "HEAD";
    rq.url = QUrl(server.baseUrl());
    rq.readTimeoutMs = 2000;
    for (int i = 0; i < 2; ++i) {
        const Reply r = perform(rq);
        EXPECT_EQ(r.status, 200) << r.errorMessage.toStdString();
        EXPECT_EQ(r.header("X-Size"), "100");
        EXPECT_TRUE(r.body.isEmpty());
    }
    EXPECT_EQ(server.acceptedConnections(), 1);
}

// A listening socket on [::1]:port whose queue is full: connection attempts get no answer at
// all, as on a broken IPv6 route.
struct SilentIpv6Port {
    int listener = -1;
    std::vector<int> queued;
    explicit SilentIpv6Port(quint16 port) {
        listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0) return;
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            queued.push_back(c);
        }
        QThread::msleep(100);
    }
    bool ok() const { return queued.size() == 3; }
    ~SilentIpv6Port() {
        for (const int c : queued)
            ::close(c);
        if (listener >= 0) ::close(listener);
    }
};

TEST(HttpEngines, AnAddressThatDoesNotAnswerCostsAMomentNotTheTimeOut) {
    // The name stands for a silent IPv6 address first, or for one that refuses: the other address
    // is tried beside it, and the request succeeds well within its connect time-out. With TLS,
    // the certificate is checked against the name, not the address.
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    setExtraTrustedCertificates({cert.certificate});
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestServer server;
        ASSERT_TRUE(tls ? server.listenTls(cert.certificate, cert.key) : server.listen());
        server.setReply({200, "OK", {}, "reached"});
        const SilentIpv6Port silent(server.port());
        ASSERT_TRUE(silent.ok());
        const QString name = tls ? QStringLiteral("localhost") : QStringLiteral("erp-dual.test");
        const QList<QList<QHostAddress>> orders = {
            {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)},
            {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QHostAddress::LocalHost)},
        };
        for (const QList<QHostAddress>& order : orders) {
            detail::setHostAddressesForTests(name, order);
            Request rq;
            rq.url = QUrl(QStringLiteral("%1://%2:%3/").arg(tls ? "https" : "http", name).arg(server.port()));
            rq.connectTimeoutMs = 3000;
            const Reply r = perform(rq);
            EXPECT_EQ(r.body, "reached") << order.first().toString().toStdString() << ' '
                                         << r.errorMessage.toStdString();
            ASSERT_FALSE(server.received().isEmpty());
            EXPECT_EQ(server.received().last().header("Host"), (name + u':' + QString::number(server.port())).toUtf8());
            server.dropConnections();
        }
        detail::setHostAddressesForTests(name, {});
    }
}

TEST(HttpEngines, FailuresAreTheManagersKinds) {
    TestServer closed;
    ASSERT_TRUE(closed.listen());
    const QUrl refused(closed.baseUrl());
    closed.close();
    TestServer held;
    ASSERT_TRUE(held.listen());
    held.setReply({200, "OK", {}, {}, false, true});
    TestServer garbage;
    ASSERT_TRUE(garbage.listen());
    garbage.setHandler([](const ReceivedRequest&) {
        CannedReply r;
        r.raw = "SMTP ready\r\n\r\n";
        r.close = true;
        return r;
    });
    for (const bool managerOnly : {true, false}) {
        SCOPED_TRACE(managerOnly ? "manager" : "own");
        useManagerOnly(managerOnly);
        Request rq;
        rq.url = refused;
        const Reply r = perform(rq);
        EXPECT_EQ(r.error, ErrorKind::Connection);
        EXPECT_FALSE(r.errorMessage.isEmpty());

        rq.url = QUrl(held.baseUrl());
        rq.connectTimeoutMs = 200;
        rq.readTimeoutMs = 400;
        QElapsedTimer clock;
        clock.start();
        const Reply t = perform(rq);
        EXPECT_EQ(t.error, ErrorKind::Timeout);
        EXPECT_TRUE(t.errorMessage.startsWith(QStringLiteral("Read timed out")))
            << t.errorMessage.toStdString();
        EXPECT_GE(clock.elapsed(), 380);

        rq.url = QUrl(garbage.baseUrl());
        const Reply g = perform(rq);
        EXPECT_TRUE(g.failed());
        EXPECT_EQ(g.status, 0);

        rq.url = QUrl(held.baseUrl());
        rq.maxBodyBytes = 0;
        RequestThread aborted;
        aborted.setRequest(rq);
        QTimer::singleShot(50, [&] { aborted.abort(); });
        aborted.runAndWait();
        EXPECT_EQ(aborted.reply().error, ErrorKind::Aborted);
        useManagerOnly(false);
    }
}

TEST(HttpEngines, TlsWaitsForTheReplyAfterTheRequestIsWritten) {
    // A server slower than the connect time-out: the request was written in time, so only the
    // read time-out counts.
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    setExtraTrustedCertificates({cert.certificate});
    TestServer server;
    ASSERT_TRUE(server.listenTls(cert.certificate, cert.key));
    server.setHandler([](const ReceivedRequest& rq) {
        QThread::msleep(400);
        return CannedReply{200, "OK", {}, "slow " + rq.body};
    });
    Request rq;
    rq.method = "POST";
    rq.body = QByteArray(300000, 'p');
    rq.url = QUrl(server.baseUrl());
    rq.connectTimeoutMs = 200;
    rq.readTimeoutMs = 5000;
    const Reply r = perform(rq);
    EXPECT_EQ(r.status, 200) << r.errorMessage.toStdString();
    EXPECT_EQ(r.body, "slow " + rq.body);
}

} // namespace
