// Debian's nginx on loopback with a configuration of the caller's own, for the tests and
// benchmarks that talk to a real web server. The listening sockets are made here with ports of
// the system's choice and handed on (nginx takes inherited sockets from its NGINX variable), so
// no port is ever guessed.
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

#include <vector>

namespace qz::test {

// A listening socket on 127.0.0.1 with a port of the system's choice, without close-on-exec so
// that a child started afterwards inherits it.
struct HeldPort {
    int fd = -1;
    quint16 port = 0;
    HeldPort() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
};

// Waits until the port takes connections (bounded).
inline bool portAnswers(quint16 port) {
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), port);
        if (s.waitForConnected(500)) return true;
        QThread::msleep(50);
    }
    return false;
}

inline bool nginxInstalled() {
    return !QStandardPaths::findExecutable(QStringLiteral("nginx"), {"/usr/sbin", "/usr/bin"}).isEmpty();
}

// One nginx process (master and one worker, in the foreground) whose pid file, error log and
// temporary folders lie in its own folder `dir()`.
class NginxProcess {
public:
    ~NginxProcess() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }

    QString dir() const { return dir_.path(); }

    // Starts nginx with `mainExtra` before the events block and `http` inside the http block
    // (with `listen 127.0.0.1:<port>` for each of `ports`), then waits until the first port
    // answers. False when nginx is missing, cannot start or does not answer.
    bool start(const std::vector<const HeldPort*>& ports, const QByteArray& http,
               const QByteArray& mainExtra = {}) {
        if (!nginxInstalled() || ports.empty()) return false;
        QString inherited;
        for (const HeldPort* p : ports) {
            if (p->port == 0) return false;
            inherited += QString::number(p->fd) + QLatin1Char(';');
        }
        const QByteArray d = dir_.path().toUtf8();
        const QByteArray conf = "daemon off; master_process on; worker_processes 1; user root root;\n"
                                "pid " +
                                d + "/nginx.pid; error_log " + d + "/error.log;\n" + mainExtra +
                                "events { worker_connections 64; }\n"
                                "http { access_log off;\n"
                                " client_body_temp_path " +
                                d + "/body; proxy_temp_path " + d + "/proxy;\n fastcgi_temp_path " + d +
                                "/fcgi; uwsgi_temp_path " + d + "/uwsgi; scgi_temp_path " + d + "/scgi;\n" +
                                http + "}\n";
        QFile f(dir_.filePath(QStringLiteral("nginx.conf")));
        if (!f.open(QIODevice::WriteOnly) || f.write(conf) != conf.size()) return false;
        f.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NGINX"), inherited);
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(QStringLiteral("nginx"), {"-c", f.fileName(), "-p", dir_.path()});
        return process_.waitForStarted(5000) && portAnswers(ports.front()->port);
    }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

} // namespace qz::test
