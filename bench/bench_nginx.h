// Debian's nginx serving a folder on loopback, for the benchmarks that compare our HTTP
// streams with curl.
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::bench {

// nginx serving a folder over plain http on 127.0.0.1. The listening socket is made here with a
// port of the system's choice and handed on (nginx takes inherited sockets from its NGINX
// variable), so no port is ever guessed. One worker, connections kept for any number of
// requests, no log, files sent as they are.
class Nginx {
public:
    ~Nginx() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
        if (fd_ >= 0) ::close(fd_);
    }

    // False when nginx is missing or does not answer.
    bool start(const QString& root) {
        if (QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"}).isEmpty())
            return false;
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0); // without close-on-exec: the child inherits it
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return false;
        port_ = ntohs(a.sin_port);
        const QByteArray d = dir_.path().toUtf8();
        const QByteArray conf =
            "daemon off; master_process on; worker_processes 1; user root root;\n"
            "pid " +
            d + "/nginx.pid; error_log " + d +
            "/error.log;\n"
            "events { worker_connections 64; }\n"
            "http { access_log off; keepalive_requests 1000000; keepalive_timeout 300s; sendfile on;\n"
            " client_body_temp_path " +
            d + "/body; proxy_temp_path " + d +
            "/proxy;\n"
            " fastcgi_temp_path " +
            d + "/fcgi; uwsgi_temp_path " + d + "/uwsgi; scgi_temp_path " + d +
            "/scgi;\n"
            " default_type application/octet-stream;\n"
            " server { listen 127.0.0.1:" +
            QByteArray::number(port_) + "; root " + root.toUtf8() + "; } }\n";
        QFile f(dir_.filePath(QStringLiteral("nginx.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size()) return false;
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NGINX"), QStringLiteral("%1;").arg(fd_));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("nginx"), {"-c", f.fileName(), "-p", dir_.path()});
        if (!process_.waitForStarted(5000)) return false;
        const QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            QTcpSocket s;
            s.connectToHost(QStringLiteral("127.0.0.1"), port_);
            if (s.waitForConnected(500)) return true;
            QThread::msleep(50);
        }
        return false;
    }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int fd_ = -1;
    quint16 port_ = 0;
};

} // namespace qz::bench
