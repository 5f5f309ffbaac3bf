// Requests against the loopback server: what arrives, statuses as data, handlers on the caller
// thread, proxies, time-outs, refused connections, TLS checks and redirects, SOAP posts.
#include "platform/net/http_request.h"
#include "platform/net/soap.h"
#include "platform/net/test_server.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/tls_test_cert.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QMap>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

using namespace qz::net;

namespace {

// Leaves all but the URL at its default, so each test sets only what it is about.
Request get(const QString& url) {
    Request rq;
    rq.url = QUrl(url);
    return rq;
}

TEST(HttpRequest, PostArrivesAndAnyStatusIsData) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({404, "Not Found", {{"Content-Type", "text/plain"}}, "gone"});
    Request rq = get(server.baseUrl() + QStringLiteral("/x/y?a=1"));
    rq.method = "POST";
    // %C3%A4 is the UTF-8 form of "ä". The body is sent as it stands, and the check on field "v"
    // decodes it again.
    rq.body = "n=1&v=%C3%A4";
    rq.contentType = "application/x-www-form-urlencoded";
    rq.userAgent = "qz-test";
    rq.headers.append({QByteArray("X-Extra"), QByteArray("1")});
    const Reply r = perform(rq);
    // failed() is about the transport. A complete 404 is an answer, with status, reason, fields
    // and body for the caller to judge.
    EXPECT_FALSE(r.failed()) << r.errorMessage.toStdString();
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.reason, QStringLiteral("Not Found"));
    EXPECT_EQ(r.body, "gone");
    // Asked in lower case although the server sent "Content-Type": names of fields are matched
    // without regard to case.
    EXPECT_EQ(r.header("content-type"), "text/plain");
    ASSERT_EQ(server.received().size(), 1);
    const ReceivedRequest got = server.received().first();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.path, "/x/y");
    EXPECT_EQ(got.query, "a=1");
    EXPECT_EQ(got.header("User-Agent"), "qz-test");
    EXPECT_EQ(got.header("X-Extra"), "1");
    EXPECT_EQ(got.field(QStringLiteral("v")), QString::fromUtf8("ä"));
}

TEST(HttpRequest, ProgressAndServerCredentialsRunOnTheCallerThread) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    // The first request comes without Authorization and gets the 401. That makes the client ask
    // the handler for credentials and repeat the request, which then gets the 100000 bytes.
    server.setHandler([](const ReceivedRequest& rq) -> CannedReply {
        if (rq.header("Authorization") != "Basic " + QByteArray("anna:geheim").toBase64())
            return {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"erp\""}}, {}};
        return {200, "OK", {}, QByteArray(100000, 'x')};
    });
    QThread* const caller = QThread::currentThread();
    bool credentialsOnCaller = false;
    // Starts true and is combined with each call, so a single call on another thread turns it
    // false for good. It would also stay true without any call, which is why the steps are checked
    // for being non-empty.
    bool progressOnCaller = true;
    QList<QPair<qint64, qint64>> steps;
    Handlers h;
    // The handler finds the realm already filled in, adds user and password, and returns true to
    // have the request repeated with them.
    h.serverCredentials = [&](Credentials& c) {
        credentialsOnCaller = QThread::currentThread() == caller;
        EXPECT_EQ(c.realm, QStringLiteral("erp"));
        c.user = QStringLiteral("anna");
        c.password = QStringLiteral("geheim");
        return true;
    };
    h.progress = [&](qint64 done, qint64 total) {
        progressOnCaller = progressOnCaller && QThread::currentThread() == caller;
        steps.append({done, total});
    };
    const Reply r = perform(get(server.baseUrl()), h);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 100000);
    EXPECT_TRUE(credentialsOnCaller);
    EXPECT_TRUE(progressOnCaller);
    ASSERT_FALSE(steps.isEmpty());
    // Progress starts with a call at 0 bytes and ends with done equal to total, so a progress bar
    // is sure to reach its end.
    EXPECT_EQ(steps.first().first, 0);
    EXPECT_EQ(steps.last(), (QPair<qint64, qint64>(100000, 100000)));
}

TEST(HttpRequest, ProxyCredentialsAskedOnTheCallerThreadAndSentAsBasic) {
    TestServer proxy;
    ASSERT_TRUE(proxy.listen());
    const QByteArray expected = "Basic " + QByteArray("px:pw").toBase64();
    proxy.setHandler([&](const ReceivedRequest& rq) -> CannedReply {
        if (rq.header("Proxy-Authorization") != expected)
            return {
                407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"proxy\""}}, {}};
        return {200, "OK", {}, "via proxy"};
    });
    // Names under .invalid never resolve, so an answer can only have come through the proxy.
    Request rq = get(QStringLiteral("http://erp.invalid/list"));
    rq.proxy.host = QStringLiteral("127.0.0.1");
    rq.proxy.port = proxy.port();
    QThread* const caller = QThread::currentThread();
    bool onCaller = false;
    Handlers h;
    h.proxyCredentials = [&](Credentials& c) {
        onCaller = QThread::currentThread() == caller;
        // Both kinds of handler get the same Credentials type, and this flag tells a proxy's
        // question from a server's.
        EXPECT_TRUE(c.proxy);
        c.user = QStringLiteral("px");
        c.password = QStringLiteral("pw");
        return true;
    };
    const Reply r = perform(rq, h);
    EXPECT_EQ(r.status, 200) << r.errorMessage.toStdString();
    EXPECT_EQ(r.body, "via proxy");
    EXPECT_TRUE(onCaller);
    ASSERT_FALSE(proxy.received().isEmpty());
    // A proxy needs the whole URL in the request line, since "/list" alone would not tell it which
    // server is meant.
    EXPECT_EQ(proxy.received().last().target, "http://erp.invalid/list");
}

TEST(HttpRequest, CallerThreadKeepsServingEventsWhileWaiting) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const ReceivedRequest&) {
        QThread::msleep(300);
        return CannedReply{};
    });
    bool timerRan = false;
    // Due after 50 ms, while the server holds its answer for 300 ms. If perform blocked this
    // thread without serving events, the timer could not have run by the time the flag is checked.
    QTimer::singleShot(50, [&] { timerRan = true; });
    EXPECT_EQ(perform(get(server.baseUrl())).status, 200);
    EXPECT_TRUE(timerRan);
}

TEST(HttpRequest, TransportFailuresSayWhich) {
    TestServer held;
    ASSERT_TRUE(held.listen());
    held.setReply({200, "OK", {}, {}, false, true});
    TestServer closed;
    ASSERT_TRUE(closed.listen());
    // Taken before the close. Afterwards nobody listens on this port, and connecting to it is
    // refused.
    const QString refusedUrl = closed.baseUrl();
    closed.close();

    Request timeout = get(held.baseUrl());
    // The server accepts and then stays silent. A connect time-out that went on counting would end
    // the request after 200 ms, far short of the 550 ms asked for below.
    timeout.connectTimeoutMs = 200;
    timeout.readTimeoutMs = 600;
    timeout.contentType = "application/x-www-form-urlencoded";
    QElapsedTimer clock;
    clock.start();
    const Reply t = perform(timeout);
    EXPECT_EQ(t.error, ErrorKind::Timeout);
    EXPECT_FALSE(t.errorMessage.isEmpty());
    EXPECT_EQ(t.status, 0);
    EXPECT_GE(clock.elapsed(), 550); // the connect time-out ended when the request was written

    const Reply refused = perform(get(refusedUrl));
    EXPECT_EQ(refused.error, ErrorKind::Connection);
    EXPECT_FALSE(refused.errorMessage.isEmpty());
}

TEST(HttpRequest, TlsVerifiesChainAndHostAndRefusesDowngradeRedirects) {
    // Both certificates are made the same way and only the first is put on the trusted list. The
    // refusal of the second is therefore due to missing trust and not to a defect in the
    // certificate.
    const qz::test::TlsTestCert trusted = qz::test::makeTlsTestCert();
    const qz::test::TlsTestCert stranger = qz::test::makeTlsTestCert();
    ASSERT_TRUE(trusted.isValid() && stranger.isValid());
    setExtraTrustedCertificates({trusted.certificate});

    TestServer good;
    ASSERT_TRUE(good.listenTls(trusted.certificate, trusted.key));
    good.setReply({200, "OK", {}, "secure"});
    const Reply ok = perform(get(good.baseUrl()));
    EXPECT_EQ(ok.status, 200) << ok.errorMessage.toStdString();
    EXPECT_EQ(ok.body, "secure");
    ASSERT_EQ(good.received().size(), 1);
    EXPECT_TRUE(good.received().first().tls);

    // The certificate names localhost only.
    const Reply wrongHost = perform(get(QStringLiteral("https://127.0.0.1:%1/").arg(good.port())));
    EXPECT_EQ(wrongHost.error, ErrorKind::Tls);

    TestServer untrusted;
    ASSERT_TRUE(untrusted.listenTls(stranger.certificate, stranger.key));
    const Reply bad = perform(get(untrusted.baseUrl()));
    EXPECT_EQ(bad.error, ErrorKind::Tls);
    EXPECT_FALSE(bad.errorMessage.isEmpty());
    // Verification fails during the handshake, before the request is written, so nothing of it
    // reaches a server that is not trusted.
    EXPECT_TRUE(untrusted.received().isEmpty());

    TestServer plain;
    ASSERT_TRUE(plain.listen());
    plain.setReply({200, "OK", {}, "plain"});
    // Leads from https to plain http. The step is refused although the target is on loopback and
    // secureOrLoopbackOnly is not set, so this rule holds for every request.
    good.setReply({302, "Found", {{"Location", (plain.baseUrl() + QStringLiteral("/p")).toUtf8()}}, {}});
    const Reply down = perform(get(good.baseUrl()));
    EXPECT_EQ(down.error, ErrorKind::Redirect);
    // Has to be checked before the redirect further down, which does reach this server.
    EXPECT_TRUE(plain.received().isEmpty());

    // A plain redirect is followed.
    TestServer first;
    ASSERT_TRUE(first.listen());
    first.setReply({301, "Moved", {{"Location", (plain.baseUrl() + QStringLiteral("/p")).toUtf8()}}, {}});
    const Reply followed = perform(get(first.baseUrl()));
    EXPECT_EQ(followed.body, "plain");
}

TEST(Soap, FaultWithStatus500IsDataAndTheActionIsQuoted) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    // SOAP reports a fault with status 500, and the body explains it. Treating the status as a
    // failure would lose that text.
    const QByteArray fault = "<soap:Envelope><soap:Body><soap:Fault><faultstring>kaputt</faultstring>"
                             "</soap:Fault></soap:Body></soap:Envelope>";
    server.setReply({500, "Internal Server Error", {{"Content-Type", "text/xml; charset=utf-8"}}, fault});
    const Reply r = soapPost(QUrl(server.baseUrl() + QStringLiteral("/ws")), QStringLiteral("urn:order#send"),
                             "<soap:Envelope/>");
    EXPECT_FALSE(r.failed());
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, fault);
    // value(0) gives an empty request when none arrived, so the checks below fail one by one
    // instead of reading past the end of the list.
    const ReceivedRequest got = server.received().value(0);
    EXPECT_EQ(got.method, "POST");
    // The caller passes the action bare and soapPost adds the quotes, so an action that is already
    // quoted would not match this form.
    EXPECT_EQ(got.header("SOAPAction"), "\"urn:order#send\"");
    EXPECT_EQ(got.header("Content-Type"), "text/xml; charset=utf-8");
    EXPECT_EQ(got.body, "<soap:Envelope/>");
}

TEST(HttpRequest, ReplyTextDecodingRules) {
    struct Case {
        const char* name;
        QByteArray contentType;
        QByteArray body;
        QString text;
    };
    // The rows follow the order of the rules. A byte order mark beats a charset that says
    // otherwise, and a known charset is next, with or without quotes. Without a usable charset the
    // body is read as UTF-8 if it is valid. A lone 0x80 is not, so it is read as Windows-1252,
    // where it is the euro sign.
    const Case cases[] = {
        {"bom wins", "text/plain; charset=iso-8859-1", "\xEF\xBB\xBF\xC3\xA4", QString::fromUtf8("ä")},
        {"charset", "text/html; charset=\"ISO-8859-1\"", "\xE4", QString::fromUtf8("ä")},
        {"valid utf-8", "text/plain", "\xC3\xA4", QString::fromUtf8("ä")},
        {"ansi otherwise", "", "\x80", QString::fromUtf8("€")},
        {"unknown charset", "text/plain; charset=x-nonsense", "\xC3\xA4", QString::fromUtf8("ä")},
    };
    for (const Case& c : cases) {
        // Filled by hand, since the decoding needs only the Content-Type field and the body.
        Reply r;
        r.headers.append({"Content-Type", c.contentType});
        r.body = c.body;
        EXPECT_EQ(replyText(r), c.text) << c.name;
    }
}

} // namespace

namespace {

TEST(TestServerLimits, ARequestBodyBeyond16MiBIsRefusedByItsLength) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({200, "OK", {}, "taken"});

    // Exactly the cap is taken whole.
    Request rq;
    rq.method = "POST";
    rq.url = QUrl(server.baseUrl());
    // 16777216 bytes, the largest body still accepted. It pins the limit from below: a check that
    // refused the cap itself would fail here.
    rq.body = QByteArray(16 * 1024 * 1024, 'b');
    const Reply taken = perform(rq);
    EXPECT_EQ(taken.body, "taken") << taken.errorMessage.toStdString();
    ASSERT_EQ(server.received().size(), 1);
    EXPECT_EQ(server.received().first().body.size(), rq.body.size());

    // A head announcing 100 MB gets 413 at once, though not one byte of the body was sent.
    QTcpSocket client;
    // A bare socket, because it can announce a body and then never send it.
    client.connectToHost(QHostAddress::LocalHost, server.port());
    ASSERT_TRUE(client.waitForConnected(5000));
    client.write("POST /big HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100000000\r\n\r\n");
    QByteArray answer;
    // Waits up to 100 times 100 ms for the blank line that ends the head, as the answer may come
    // in several pieces.
    for (int i = 0; i < 100 && !answer.contains("\r\n\r\n"); ++i)
        if (client.waitForReadyRead(100)) answer += client.readAll();
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 413 ")) << answer.toStdString();
    // waitForDisconnected returns false on a socket that is already closed, so the state has to be
    // looked at first.
    EXPECT_TRUE(client.state() == QAbstractSocket::UnconnectedState || client.waitForDisconnected(5000));
    // The refused request is recorded as well, with its path but an empty body.
    ASSERT_EQ(server.received().size(), 2);
    EXPECT_EQ(server.received().last().path, "/big");
    EXPECT_TRUE(server.received().last().body.isEmpty());
}

} // namespace

namespace {

// The fields of a Digest Authorization header ("Digest username=\"anna\", nc=00000001, ...").
QMap<QByteArray, QByteArray> digestFields(const QByteArray& header) {
    QMap<QByteArray, QByteArray> out;
    // Skips the scheme word up to the first space. Splitting at commas is enough here because no
    // value in this test contains one.
    const QByteArray rest = header.mid(header.indexOf(' ') + 1);
    for (const QByteArray& part : rest.split(',')) {
        // Only the first equals sign separates name and value, so uri="/d?x=1" gives the name uri
        // and the whole value /d?x=1.
        const qsizetype eq = part.indexOf('=');
        if (eq < 0) continue;
        QByteArray v = part.mid(eq + 1).trimmed();
        // Some values are quoted and others, such as nc, are not. Removing the quotes lets both be
        // used alike in the hash.
        if (v.startsWith('"') && v.endsWith('"')) v = v.mid(1, v.size() - 2);
        out[part.left(eq).trimmed()] = v;
    }
    return out;
}

// Lower-case hex, the form in which Digest feeds one hash into the next.
QByteArray md5Hex(const QByteArray& text) {
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

TEST(HttpRequest, ADigestChallengeIsAnsweredWithTheHandlersCredentials) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const ReceivedRequest& rq) -> CannedReply {
        const QByteArray auth = rq.header("Authorization");
        // The first request has no Authorization field and falls through to the 401 with the
        // challenge. A wrong answer ends there too.
        if (auth.startsWith("Digest ")) {
            const auto f = digestFields(auth);
            // Recomputes the response for qop "auth": one hash over user, realm and password, one
            // over method and URI, and a third that joins them with the nonce values. Realm and
            // password are fixed here and the rest comes from the request, so the responses agree
            // only if the client used the handler's password.
            const QByteArray ha1 = md5Hex(f["username"] + ":erp:" + "geheim");
            const QByteArray ha2 = md5Hex(rq.method + ':' + f["uri"]);
            const QByteArray want = md5Hex(ha1 + ':' + f["nonce"] + ':' + f["nc"] + ':' + f["cnonce"] + ':' +
                                           f["qop"] + ':' + ha2);
            if (f["username"] == "anna" && f["nonce"] == "n0nce42" && f["response"] == want)
                return {200, "OK", {}, "digest ok"};
        }
        return {401,
                "Unauthorized",
                {{"WWW-Authenticate", "Digest realm=\"erp\", nonce=\"n0nce42\", qop=\"auth\""}},
                {}};
    });
    int asked = 0;
    Handlers h;
    h.serverCredentials = [&](Credentials& c) {
        ++asked;
        EXPECT_EQ(c.realm, QStringLiteral("erp"));
        c.user = QStringLiteral("anna");
        c.password = QStringLiteral("geheim");
        return true;
    };
    const Reply r = perform(get(server.baseUrl() + QStringLiteral("/d?x=1")), h);
    EXPECT_EQ(r.status, 200) << r.errorMessage.toStdString();
    EXPECT_EQ(r.body, "digest ok");
    // One challenge asks once. A second question would mean that the first answer had been turned
    // down.
    EXPECT_EQ(asked, 1);
    // Covers the first, unauthenticated request too, whose missing field reads as empty and
    // passes.
    for (const ReceivedRequest& got : server.received())
        EXPECT_FALSE(got.header("Authorization").startsWith("Basic")); // the password never goes in the clear
}

} // namespace
