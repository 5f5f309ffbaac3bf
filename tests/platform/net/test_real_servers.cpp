// Requests against Debian's nginx (keep-alive limit, gzip, TLS, a 10 MB post echoed) and through
// tinyproxy with credentials, each run with a configuration of the test's own on 127.0.0.1.
// Every body is compared byte for byte with the file and with what the curl program reads.
// Skipped with a message when a program is missing.
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/tls_test_cert.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace qz::net;

namespace {

// Opening with WriteOnly empties an existing file first, so a second call replaces the old
// content. A short write counts as a failure, just as a failed open does.
bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// Members are destroyed in reverse order, so the process member goes before the two held ports
// that start() hands to it.
struct Nginx {
    qz::test::HeldPort plain, tls;
    qz::test::NginxProcess process;
    QByteArray text, binary;
    qz::test::TlsTestCert cert;

    // Writes the files, the certificate and the key before the process starts, so that they are in
    // place for the first request. Returns false when nginx is not installed, the certificate is
    // invalid or the process does not start, and the test is then skipped.
    bool start() {
        if (!qz::test::nginxInstalled()) return false;
        cert = qz::test::makeTlsTestCert();
        const QString d = process.dir();
        QDir().mkpath(d + "/www");
        // The lines repeat enough to pack well, yet each carries its number, so a lost or swapped
        // piece shows in the comparison. The text comes to 868,890 bytes: 17 fixed bytes for each
        // of 40,000 lines plus 188,890 digits.
        for (int i = 0; i < 40000; ++i)
            text += "Zeile " + QByteArray::number(i) + " der Liste\n";
        // 3,145,745 bytes: the odd 17 at the end keep the size from being a multiple of a usual
        // buffer size, so the last block is a partial one.
        binary.resize(3 * 1024 * 1024 + 17);
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        QRandomGenerator gen(52);
        for (char& c : binary)
            c = char(gen.generate() & 0xff);
        writeFile(d + "/www/list.txt", text);
        writeFile(d + "/www/file.bin", binary);
        writeFile(d + "/cert.pem", cert.certificate.toPem());
        writeFile(d + "/key.pem", cert.key.toPem());
        // Both listeners belong to one server block and so serve the same files. The limit of 20m
        // lets the big post in, and a body buffer of the same size keeps that post in memory
        // instead of a temporary file.
        const QByteArray http =
            " keepalive_requests 3;\n"
            " gzip on; gzip_types *; gzip_min_length 0; default_type application/octet-stream;\n"
            " client_max_body_size 20m; client_body_buffer_size 20m;\n"
            " server { listen 127.0.0.1:" +
            QByteArray::number(plain.port) + "; listen 127.0.0.1:" + QByteArray::number(tls.port) +
            " ssl;\n"
            "  ssl_certificate " +
            d.toUtf8() + "/cert.pem; ssl_certificate_key " + d.toUtf8() +
            "/key.pem;\n"
            "  root " +
            d.toUtf8() +
            "/www;\n"
            "  location /echo { echo_read_request_body; echo_request_body; } }\n";
        // nginx takes load_module only outside the http block, so that line is passed apart from
        // the http text. An invalid certificate ends the expression before nginx is started.
        return cert.isValid() &&
               process.start({&plain, &tls}, http,
                             "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n");
    }
    // The https address uses the name localhost because the host name is checked against the
    // certificate. The path must begin with a slash, as it follows the port directly.
    QString url(bool https, const char* path) const {
        return https ? QStringLiteral("https://localhost:%1%2").arg(tls.port).arg(QLatin1String(path))
                     : QStringLiteral("http://127.0.0.1:%1%2").arg(plain.port).arg(QLatin1String(path));
    }
};

// What the curl program reads from the URL (packed bodies unpacked), trusting the test's CA.
QByteArray curlBody(const QString& url, const QString& caFile) {
    QProcess curl;
    // With --compressed curl asks for a packed body and unpacks it, so the result can be compared
    // with the plain file.
    QStringList args{"-s", "--compressed", "-o", "-", url};
    if (!caFile.isEmpty()) args << "--cacert" << caFile;
    curl.start(QStringLiteral("curl"), args);
    // A curl that is missing, takes over 30 seconds or ends with an error gives this marker. It
    // equals neither file, so the comparison fails instead of passing unnoticed.
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0) return "<curl failed>";
    return curl.readAllStandardOutput();
}

TEST(RealServers, NginxFilesGzipKeepAliveLimitTlsAndABigPost) {
    Nginx nginx;
    if (!nginx.start()) GTEST_SKIP() << "nginx is missing or did not start";
    // Needed before the https pass: the certificate is made by the test itself, so no system store
    // vouches for it.
    setExtraTrustedCertificates({nginx.cert.certificate});
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        // Seven requests over a server that ends a connection after three.
        for (int round = 0; round < 7; ++round) {
            // Even rounds fetch the list and odd ones the binary file. With full reuse, rounds 0
            // to 2 share a connection, 3 to 5 the next, and round 6 needs a third.
            const bool list = round % 2 == 0;
            Request rq;
            rq.url = QUrl(nginx.url(https, list ? "/list.txt" : "/file.bin"));
            const Reply r = perform(rq);
            ASSERT_FALSE(r.failed()) << round << ' ' << r.errorMessage.toStdString();
            EXPECT_EQ(r.status, 200);
            // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of body.
            EXPECT_TRUE(r.body == (list ? nginx.text : nginx.binary)) << round;
            if (list) {
                EXPECT_EQ(r.header("Content-Encoding"), "gzip"); // so the unpacking was ours
            }
        }
        const QString ca = https ? nginx.process.dir() + "/cert.pem" : QString();
        EXPECT_TRUE(curlBody(nginx.url(https, "/list.txt"), ca) == nginx.text);
        EXPECT_TRUE(curlBody(nginx.url(https, "/file.bin"), ca) == nginx.binary);

        Request post;
        post.method = "POST";
        post.url = QUrl(nginx.url(https, "/echo"));
        // Three times 3,145,745 plus 600,000 gives 10,037,235 bytes, below the 20m that nginx
        // accepts.
        post.body = nginx.binary + nginx.binary + nginx.binary + QByteArray(600000, 'p'); // some 10 MB
        post.contentType = "application/octet-stream";
        const Reply echoed = perform(post);
        ASSERT_FALSE(echoed.failed()) << echoed.errorMessage.toStdString();
        EXPECT_EQ(echoed.body.size(), post.body.size());
        EXPECT_TRUE(echoed.body == post.body);
    }
}

struct Tinyproxy {
    QTemporaryDir dir;
    QProcess process;
    quint16 port = 0;

    // tinyproxy binds its port itself: a free one is taken from the system and tried, and
    // another when it was taken meanwhile.
    bool start() {
        if (QStandardPaths::findExecutable(QStringLiteral("tinyproxy")).isEmpty()) return false;
        for (int attempt = 0; attempt < 5; ++attempt) {
            {
                // The probe lives only in this block, so it no longer holds the port when
                // tinyproxy wants to bind it.
                const qz::test::HeldPort probe;
                port = probe.port;
            }
            const QByteArray conf = "Port " + QByteArray::number(port) +
                                    "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n"
                                    "BasicAuth px geheim\nLogLevel Critical\nUser nobody\nGroup nogroup\n";
            writeFile(dir.filePath("tinyproxy.conf"), conf);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // With -d tinyproxy stays in the foreground, so QProcess watches and ends the real
            // server and not a parent that exits at once.
            process.start(QStringLiteral("tinyproxy"), {"-d", "-c", dir.filePath("tinyproxy.conf")});
            if (!process.waitForStarted(5000)) return false;
            const QDeadlineTimer deadline(10000);
            // A tinyproxy that could not bind exits, which ends the loop early and leads to the
            // next attempt. A connection that succeeds shows that it is listening.
            while (!deadline.hasExpired() && process.state() == QProcess::Running) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                if (s.waitForConnected(300)) return true;
                QThread::msleep(50);
            }
            process.kill();
            // QProcess cannot be started again while it still runs, so the end is awaited before
            // the next attempt.
            process.waitForFinished(5000);
        }
        return false;
    }
    // Runs before the members are destroyed, so tinyproxy has been stopped before its
    // configuration folder is removed. It gets five seconds to end by itself before it is killed.
    ~Tinyproxy() {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
};

TEST(RealServers, TinyproxyWithCredentialsStoredOrGivenByTheHandler) {
    Tinyproxy proxy;
    if (!proxy.start()) GTEST_SKIP() << "tinyproxy is missing or did not start";
    TestServer origin;
    ASSERT_TRUE(origin.listen());
    const QByteArray body = QByteArray("durch den Proxy ").repeated(5000);
    origin.setReply({200, "OK", {}, body});
    Request rq;
    rq.url = QUrl(origin.baseUrl() + QStringLiteral("/list"));
    rq.proxy.host = QStringLiteral("127.0.0.1");
    rq.proxy.port = proxy.port;

    // Without credentials and without a handler: the proxy's 407 is the reply.
    EXPECT_EQ(perform(rq).status, 407);
    // The proxy refused the request itself and passed nothing on.
    EXPECT_TRUE(origin.received().isEmpty());

    rq.proxy.user = QStringLiteral("px");
    rq.proxy.password = QStringLiteral("geheim");
    const Reply stored = perform(rq);
    EXPECT_EQ(stored.status, 200) << stored.errorMessage.toStdString();
    EXPECT_TRUE(stored.body == body);

    // No stored credentials: the proxy's challenge goes to the handler, and its answer goes.
    rq.proxy.user.clear();
    rq.proxy.password.clear();
    int asked = 0;
    Handlers h;
    h.proxyCredentials = [&](Credentials& c) {
        ++asked;
        EXPECT_TRUE(c.proxy);
        c.user = QStringLiteral("px");
        c.password = QStringLiteral("geheim");
        return true;
    };
    const Reply given = perform(rq, h);
    EXPECT_EQ(given.status, 200) << given.errorMessage.toStdString();
    EXPECT_TRUE(given.body == body);
    // One question is enough when the answer is accepted; a second would mean that the first
    // answer did not get through.
    EXPECT_EQ(asked, 1);
    // One request with the stored credentials and one with those of the handler; the refused
    // attempts never reached the origin.
    EXPECT_EQ(origin.received().size(), 2);
}

} // namespace
