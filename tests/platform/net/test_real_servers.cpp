// Requests against Debian's nginx (keep-alive limit, gzip, TLS, a 10 MB post echoed) and through
// tinyproxy with credentials, each run with a configuration of the test's own on 127.0.0.1.
// Every body is compared byte for byte with the file and with what the curl program reads.
// Skipped with a message when a program is missing.
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"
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
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qz::net;

namespace {

bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A listening socket on 127.0.0.1 with a port of the system's choice, handed on to nginx (which
// takes inherited sockets from its NGINX variable), so no port is ever guessed.
struct HeldPort {
    int fd = -1;
    quint16 port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0); // without close-on-exec: the child inherits it
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd, 64) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~HeldPort() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits until the port takes connections (bounded).
bool answers(quint16 port) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (s.waitForConnected(500)) return true;
        QThread::msleep(50);
    }
    return false;
}

struct Nginx {
    QTemporaryDir dir;
    HeldPort plain, tls;
    QProcess process;
    QByteArray text, binary;
    qz::test::TlsTestCert cert;

    bool start() {
        if (QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"}).isEmpty())
            return false;
        cert = qz::test::makeTlsTestCert();
        const QString d = dir.path();
        QDir().mkpath(d + "/www");
        for (int i = 0; i < 40000; ++i)
            text += "Zeile " + QByteArray::number(i) + " der Liste\n";
        binary.resize(3 * 1024 * 1024 + 17);
        QRandomGenerator gen(52);
        for (char& c : binary)
            c = char(gen.generate() & 0xff);
        writeFile(d + "/www/list.txt", text);
        writeFile(d + "/www/file.bin", binary);
        writeFile(d + "/cert.pem", cert.certificate.toPem());
        writeFile(d + "/key.pem", cert.key.toPem());
        const QByteArray conf =
            "daemon off; master_process on; worker_processes 1; user root root;\n"
            "pid " +
            d.toUtf8() + "/nginx.pid; error_log " + d.toUtf8() +
            "/error.log;\n"
            "load_module /usr/lib/nginx/modules/ngx_http_echo_module.so;\n"
            "events { worker_connections 64; }\n"
            "http { access_log off; keepalive_requests 3;\n"
            " client_body_temp_path " +
            d.toUtf8() + "/body; proxy_temp_path " + d.toUtf8() +
            "/proxy;\n"
            " fastcgi_temp_path " +
            d.toUtf8() + "/fcgi; uwsgi_temp_path " + d.toUtf8() +
            "/uwsgi;\n"
            " scgi_temp_path " +
            d.toUtf8() +
            "/scgi;\n"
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
            "  location /echo { echo_read_request_body; echo_request_body; } } }\n";
        writeFile(d + "/nginx.conf", conf);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NGINX"), QStringLiteral("%1;%2;").arg(plain.fd).arg(tls.fd));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("nginx"), {"-c", d + "/nginx.conf", "-p", d});
        return process.waitForStarted(5000) && cert.isValid() && answers(plain.port);
    }
    QString url(bool https, const char* path) const {
        return https ? QStringLiteral("https://localhost:%1%2").arg(tls.port).arg(QLatin1String(path))
                     : QStringLiteral("http://127.0.0.1:%1%2").arg(plain.port).arg(QLatin1String(path));
    }
    ~Nginx() {
        process.terminate();
        if (!process.waitForFinished(5000)) process.kill();
        process.waitForFinished(5000);
    }
};

// What the curl program reads from the URL (packed bodies unpacked), trusting the test's CA.
QByteArray curlBody(const QString& url, const QString& caFile) {
    QProcess curl;
    QStringList args{"-s", "--compressed", "-o", "-", url};
    if (!caFile.isEmpty()) args << "--cacert" << caFile;
    curl.start(QStringLiteral("curl"), args);
    if (!curl.waitForFinished(30000) || curl.exitCode() != 0) return "<curl failed>";
    return curl.readAllStandardOutput();
}

TEST(RealServers, NginxFilesGzipKeepAliveLimitTlsAndABigPost) {
    Nginx nginx;
    if (!nginx.start()) GTEST_SKIP() << "nginx is missing or did not start";
    setExtraTrustedCertificates({nginx.cert.certificate});
    for (const bool https : {false, true}) {
        SCOPED_TRACE(https ? "https" : "http");
        // Seven requests over a server that ends a connection after three.
        for (int round = 0; round < 7; ++round) {
            const bool list = round % 2 == 0;
            Request rq;
            rq.url = QUrl(nginx.url(https, list ? "/list.txt" : "/file.bin"));
            const Reply r = perform(rq);
            ASSERT_FALSE(r.failed()) << round << ' ' << r.errorMessage.toStdString();
            EXPECT_EQ(r.status, 200);
            EXPECT_TRUE(r.body == (list ? nginx.text : nginx.binary)) << round;
            if (list) {
                EXPECT_EQ(r.header("Content-Encoding"), "gzip"); // so the unpacking was ours
            }
        }
        const QString ca = https ? nginx.dir.filePath("cert.pem") : QString();
        EXPECT_TRUE(curlBody(nginx.url(https, "/list.txt"), ca) == nginx.text);
        EXPECT_TRUE(curlBody(nginx.url(https, "/file.bin"), ca) == nginx.binary);

        Request post;
        post.method = "POST";
        post.url = QUrl(nginx.url(https, "/echo"));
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
                const HeldPort probe;
                port = probe.port;
            }
            const QByteArray conf = "Port " + QByteArray::number(port) +
                                    "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\nAllow 127.0.0.1\n"
                                    "BasicAuth px geheim\nLogLevel Critical\nUser nobody\nGroup nogroup\n";
            writeFile(dir.filePath("tinyproxy.conf"), conf);
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start(QStringLiteral("tinyproxy"), {"-d", "-c", dir.filePath("tinyproxy.conf")});
            if (!process.waitForStarted(5000)) return false;
            const QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired() && process.state() == QProcess::Running) {
                QTcpSocket s;
                s.connectToHost(QHostAddress::LocalHost, port);
                if (s.waitForConnected(300)) return true;
                QThread::msleep(50);
            }
            process.kill();
            process.waitForFinished(5000);
        }
        return false;
    }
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
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(origin.received().size(), 2);
}

} // namespace
