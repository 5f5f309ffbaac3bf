// Kept connections, counted on the server side: reused for the same scheme, host, port, proxy
// and trusted set, carrying no cookies; never after a failure, a time-out or prompted
// credentials; renewed when the server closed one; TLS checks on every new connection; a
// manager per calling thread.
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/tls_test_cert.h"

#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

using namespace qz::net;

namespace {

Request plainGet(const QString& url) {
    Request rq;
    rq.url = QUrl(url);
    return rq;
}

TEST(KeptConnections, SequentialRequestsShareOneConnection) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({200, "OK", {{"Set-Cookie", "session=4711; Path=/"}}, "fine"});
    for (int i = 0; i < 3; ++i) {
        Request rq = plainGet(server.baseUrl() + QStringLiteral("/n"));
        if (i == 1) {
            rq.method = "POST";
            rq.body = "a=1";
        }
        const Reply r = perform(rq);
        EXPECT_EQ(r.status, 200) << i << ' ' << r.errorMessage.toStdString();
        EXPECT_EQ(r.body, "fine");
    }
    EXPECT_EQ(server.received().size(), 3);
    EXPECT_EQ(server.acceptedConnections(), 1);
    // Each request stands alone otherwise: no cookie of an earlier reply goes back.
    for (const ReceivedRequest& got : server.received())
        EXPECT_TRUE(got.header("Cookie").isEmpty()) << got.header("Cookie").toStdString();
}

TEST(KeptConnections, NotReusedAfterAFailureATimeOutOrPromptedCredentials) {
    struct Case {
        const char* name;
        CannedReply first;
        int readTimeoutMs;
        qint64 maxBodyBytes;
        ErrorKind firstError;
    };
    const Case cases[] = {
        {"too large", {200, "OK", {}, QByteArray(1000, 'x')}, 60000, 10, ErrorKind::TooLarge},
        {"time-out", {200, "OK", {}, {}, false, true}, 300, 0, ErrorKind::Timeout},
        {"cut off", {200, "OK", {}, QByteArray(1000, 'x'), false, false, 10}, 60000, 0, ErrorKind::Connection},
    };
    for (const Case& c : cases) {
        TestServer server;
        ASSERT_TRUE(server.listen());
        std::atomic<int> served{0};
        server.setHandler([&](const ReceivedRequest&) {
            return ++served == 1 ? c.first : CannedReply{200, "OK", {}, "second"};
        });
        Request rq = plainGet(server.baseUrl());
        rq.readTimeoutMs = c.readTimeoutMs;
        rq.maxBodyBytes = c.maxBodyBytes;
        const Reply first = perform(rq);
        if (c.firstError != ErrorKind::None) {
            EXPECT_EQ(first.error, c.firstError) << c.name;
        }
        const Reply second = perform(plainGet(server.baseUrl()));
        EXPECT_EQ(second.status, 200) << c.name << ' ' << second.errorMessage.toStdString();
        EXPECT_EQ(second.body, "second") << c.name;
        EXPECT_EQ(server.acceptedConnections(), 2) << c.name;
    }

    // Credentials from a handler stay with their request: the next one starts on a new
    // connection and sends none until it is asked and its own handler answers.
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([](const ReceivedRequest& rq) -> CannedReply {
        const QByteArray auth = rq.header("Authorization");
        if (auth != "Basic " + QByteArray("anna:geheim").toBase64() &&
            auth != "Basic " + QByteArray("bert:anders").toBase64())
            return {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"erp\""}}, {}};
        return {200, "OK", {}, auth};
    });
    const auto as = [](const char* user, const char* password, int* asked) {
        Handlers h;
        h.serverCredentials = [=](Credentials& c) {
            ++*asked;
            c.user = QString::fromLatin1(user);
            c.password = QString::fromLatin1(password);
            return true;
        };
        return h;
    };
    int askedAnna = 0, askedBert = 0;
    EXPECT_EQ(perform(plainGet(server.baseUrl()), as("anna", "geheim", &askedAnna)).status, 200);
    const int connectionsAfterAnna = server.acceptedConnections();
    const int requestsAfterAnna = int(server.received().size());
    const Reply bert = perform(plainGet(server.baseUrl()), as("bert", "anders", &askedBert));
    EXPECT_EQ(bert.status, 200);
    EXPECT_EQ(bert.body, "Basic " + QByteArray("bert:anders").toBase64());
    EXPECT_EQ(askedAnna, 1);
    EXPECT_EQ(askedBert, 1);
    EXPECT_EQ(server.acceptedConnections(), connectionsAfterAnna + 1);
    ASSERT_GT(server.received().size(), requestsAfterAnna);
    EXPECT_TRUE(server.received()[requestsAfterAnna].header("Authorization").isEmpty());
}

TEST(KeptConnections, AConnectionTheServerClosedIsRenewedWithoutAFailedRequest) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({200, "OK", {}, "again"});
    ASSERT_EQ(perform(plainGet(server.baseUrl())).status, 200);
    for (int round = 0; round < 3; ++round) {
        server.dropConnections();
        const Reply r = perform(plainGet(server.baseUrl()));
        EXPECT_FALSE(r.failed()) << round << ' ' << r.errorMessage.toStdString();
        EXPECT_EQ(r.body, "again") << round;
    }
    EXPECT_EQ(server.acceptedConnections(), 4);
}

TEST(KeptConnections, OnlyTheSameHostPortAndProxyShareAConnection) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({200, "OK", {}, "x"});
    const QString byAddress = QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
    const QString byName = QStringLiteral("http://localhost:%1/").arg(server.port());
    ASSERT_EQ(perform(plainGet(byAddress)).status, 200);
    ASSERT_EQ(perform(plainGet(byName)).status, 200);
    EXPECT_EQ(server.acceptedConnections(), 2);
    ASSERT_EQ(perform(plainGet(byAddress)).status, 200);
    ASSERT_EQ(perform(plainGet(byName)).status, 200);
    EXPECT_EQ(server.acceptedConnections(), 2);

    // The same server as a proxy: its own connection, and one more for other proxy credentials.
    Request viaProxy = plainGet(QStringLiteral("http://erp.invalid/list"));
    viaProxy.proxy.host = QStringLiteral("127.0.0.1");
    viaProxy.proxy.port = server.port();
    ASSERT_EQ(perform(viaProxy).status, 200);
    ASSERT_EQ(perform(viaProxy).status, 200);
    EXPECT_EQ(server.acceptedConnections(), 3);
    viaProxy.proxy.user = QStringLiteral("px");
    viaProxy.proxy.password = QStringLiteral("pw");
    ASSERT_EQ(perform(viaProxy).status, 200);
    EXPECT_EQ(server.acceptedConnections(), 4);
    EXPECT_EQ(server.received().last().target, "http://erp.invalid/list");
    ASSERT_EQ(perform(plainGet(byAddress)).status, 200);
    EXPECT_EQ(server.received().last().target, "/");
    EXPECT_EQ(server.acceptedConnections(), 4);
}

TEST(KeptConnections, TlsConnectionsAreKeptForTheSameTrustAndEveryNewOneIsChecked) {
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    const qz::test::TlsTestCert other = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid() && other.isValid());
    setExtraTrustedCertificates({cert.certificate});
    TestServer server;
    ASSERT_TRUE(server.listenTls(cert.certificate, cert.key));
    server.setReply({200, "OK", {}, "secure"});
    for (int i = 0; i < 2; ++i) {
        const Reply r = perform(plainGet(server.baseUrl()));
        EXPECT_EQ(r.body, "secure") << r.errorMessage.toStdString();
    }
    EXPECT_EQ(server.acceptedConnections(), 1);

    // Another trusted set: a new connection, checked again.
    setExtraTrustedCertificates({other.certificate});
    EXPECT_EQ(perform(plainGet(server.baseUrl())).body, "secure");
    EXPECT_EQ(server.acceptedConnections(), 2);

    // The kept connection to localhost does not serve 127.0.0.1, and the new one fails the host
    // check; a connection dropped by the server is renewed with the checks passed again.
    const Reply wrongHost = perform(plainGet(QStringLiteral("https://127.0.0.1:%1/").arg(server.port())));
    EXPECT_EQ(wrongHost.error, ErrorKind::Tls);
    server.dropConnections();
    EXPECT_EQ(perform(plainGet(server.baseUrl())).body, "secure");
    EXPECT_EQ(server.received().size(), 4);

    // A server on the same host with a certificate outside the trusted set fails on its first
    // connection although a session with the trusted one exists.
    const qz::test::TlsTestCert stranger = qz::test::makeTlsTestCert();
    TestServer untrusted;
    ASSERT_TRUE(untrusted.listenTls(stranger.certificate, stranger.key));
    EXPECT_EQ(perform(plainGet(untrusted.baseUrl())).error, ErrorKind::Tls);
    EXPECT_TRUE(untrusted.received().isEmpty());
}

TEST(KeptConnections, EachCallingThreadHasItsOwnManagerAndEndsIt) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setReply({200, "OK", {}, "t"});
    std::atomic<int> ok{0};
    QList<QThread*> threads;
    for (int t = 0; t < 3; ++t)
        threads.append(QThread::create([&] {
            for (int i = 0; i < 5; ++i)
                if (perform(plainGet(server.baseUrl())).body == "t") ++ok;
        }));
    for (QThread* t : threads)
        t->start();
    for (QThread* t : threads) {
        EXPECT_TRUE(t->wait(30000));
        delete t;
    }
    EXPECT_EQ(ok.load(), 15);
    EXPECT_EQ(server.acceptedConnections(), 3);
}

} // namespace
