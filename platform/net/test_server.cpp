/*
 * Accepts connections on a thread of its own, cuts the incoming bytes into HTTP requests, records
 * them and writes back a canned or computed answer. Bytes gather in a buffer per connection;
 * readyRead runs serveOne() until it finds no further complete request. The sockets and the
 * listening server belong to the server thread, so calls that touch them hop there and wait, while
 * the recorded requests, the reply and the handler are shared under one mutex. listen() or
 * listenTls() has to come before port() and baseUrl() mean anything.
 */
#include "platform/net/test_server.h"

#include <QMutex>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QThread>
#include <atomic>

namespace qz::net {

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
constexpr qint64 kMaxRequestBodyBytes = 16LL * 1024 * 1024;

class Server : public QTcpServer {
public:
    std::function<void(QTcpSocket*)> onSocket;
    QSslCertificate certificate;
    QSslKey key;
    bool tls = false;
    // Counted on the server thread and read from others without a hop, hence atomic. A connection
    // counts before its TLS handshake, so one that fails there is included.
    std::atomic<int> accepted{0};

protected:
    void incomingConnection(qintptr descriptor) override {
        ++accepted;
        if (!tls) {
            auto* s = new QTcpSocket(this);
            s->setSocketDescriptor(descriptor);
            onSocket(s);
            return;
        }
        auto* s = new QSslSocket(this);
        s->setSocketDescriptor(descriptor);
        s->setLocalCertificate(certificate);
        s->setPrivateKey(key);
        s->setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
        // The handlers are attached before encryption starts, so no decrypted byte can arrive
        // without a reader.
        onSocket(s);
        s->startServerEncryption();
    }
};

} // namespace

QByteArray ReceivedRequest::header(const QByteArray& name) const {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

QList<QPair<QString, QString>> ReceivedRequest::formFields(const QByteArray& encoded) {
    QList<QPair<QString, QString>> out;
    for (const QByteArray& part : encoded.split('&')) {
        if (part.isEmpty()) continue;
        const int eq = part.indexOf('=');
        auto decode = [](QByteArray s) {
            // Plus signs turn into blanks before percent decoding; the other way round an encoded
            // plus would be lost. "a%2Bb+c" gives "a+b c".
            s.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(s));
        };
        out.append({decode(eq < 0 ? part : part.left(eq)), decode(eq < 0 ? QByteArray() : part.mid(eq + 1))});
    }
    return out;
}

QString ReceivedRequest::field(const QString& name) const {
    for (const auto& f : formFields(body.isEmpty() ? query : body))
        if (f.first == name) return f.second;
    return {};
}

class TestServer::Impl {
public:
    QThread thread;
    Server* server = nullptr;
    mutable QMutex mutex;
    QList<ReceivedRequest> received;
    CannedReply reply;
    Handler handler;

    Impl() {
        server = new Server;
        server->moveToThread(&thread);
        // Set before the thread starts, so no connection can meet an empty callback.
        server->onSocket = [this](QTcpSocket* s) { attach(s); };
        thread.start();
    }
    ~Impl() {
        // The server must be deleted on the thread it lives on, and the blocking call needs that
        // thread's event loop; so the delete comes before quit().
        QMetaObject::invokeMethod(
            server, [this] { delete server; }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }

    void attach(QTcpSocket* s) {
        auto buffer = std::make_shared<QByteArray>();
        const bool tls = server->tls;
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer, tls] {
            buffer->append(s->readAll());
            // One read may bring several requests, which are answered in order.
            while (serveOne(s, *buffer, tls)) {
            }
        });
        QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
    }

    // Serves the first complete request in buffer; false when none is complete yet.
    bool serveOne(QTcpSocket* s, QByteArray& buffer, bool tls) {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer.size() > kMaxHeaderBytes) s->close();
            return false;
        }
        ReceivedRequest rq;
        rq.tls = tls;
        // Splitting at LF leaves a CR at the line ends; the trimming below removes it.
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        rq.method = first.value(0);
        rq.target = first.value(1);
        const qsizetype q = rq.target.indexOf('?');
        rq.path = q < 0 ? rq.target : rq.target.left(q);
        rq.query = q < 0 ? QByteArray() : rq.target.mid(q + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                rq.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        // Without the header this is 0, so the request counts as complete at its empty line.
        const qint64 length = rq.header("Content-Length").toLongLong();
        if (length < 0 || length > kMaxRequestBodyBytes) {
            // Refused by its announced length, before any of the body is held in memory.
            {
                QMutexLocker lock(&mutex);
                received.append(rq);
            }
            s->write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            buffer.clear();
            // Body bytes still coming in would otherwise be parsed as the start of another
            // request.
            QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
            s->disconnectFromHost();
            return false;
        }
        // The 4 is the CRLF CRLF that ends the head: with end at 100 and a length of 5, 109 bytes
        // are needed, and what follows them stays for the next round.
        if (buffer.size() < end + 4 + length) return false;
        rq.body = buffer.mid(end + 4, length);
        buffer.remove(0, end + 4 + length);

        CannedReply answer;
        Handler h;
        {
            QMutexLocker lock(&mutex);
            received.append(rq);
            answer = reply;
            h = handler;
        }
        // Called with the mutex released, so a handler may use setReply() or received() without a
        // deadlock.
        if (h) answer = h(rq);
        // The request is recorded but nothing is written, and the connection stays open.
        if (answer.hold) return !buffer.isEmpty();
        if (!answer.raw.isEmpty()) {
            s->write(answer.raw);
            if (answer.close) {
                s->disconnectFromHost();
                return false;
            }
            return !buffer.isEmpty();
        }
        QByteArray out = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + answer.reason + "\r\n";
        for (const auto& hd : answer.headers)
            out += hd.first + ": " + hd.second + "\r\n";
        out += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        if (answer.close) out += "Connection: close\r\n";
        // A body of 10 bytes with cutBodyAt 4 announces 10, sends 4 and closes; with cutBodyAt 10
        // or more it goes out whole.
        const bool cut = answer.cutBodyAt >= 0 && answer.cutBodyAt < answer.body.size();
        out += "\r\n" + (cut ? answer.body.left(answer.cutBodyAt) : answer.body);
        s->write(out);
        if (answer.close || cut) {
            s->disconnectFromHost();
            return false;
        }
        return !buffer.isEmpty();
    }

    bool listen(bool tls, const QSslCertificate& cert, const QSslKey& key) {
        bool ok = false;
        // Runs on the server thread and waits for it to finish, which is why the lambda may
        // capture locals by reference. Calling this from that thread, as from a handler, would
        // deadlock.
        QMetaObject::invokeMethod(
            server,
            [&] {
                server->tls = tls;
                server->certificate = cert;
                server->key = key;
                ok = server->listen(QHostAddress::LocalHost, 0);
            },
            Qt::BlockingQueuedConnection);
        return ok;
    }
};

TestServer::TestServer() : d(std::make_unique<Impl>()) {}
TestServer::~TestServer() = default;

bool TestServer::listen() {
    return d->listen(false, QSslCertificate(), QSslKey());
}

bool TestServer::listenTls(const QSslCertificate& certificate, const QSslKey& key) {
    return d->listen(true, certificate, key);
}

void TestServer::close() {
    QMetaObject::invokeMethod(
        d->server,
        [this] {
            d->server->close();
            // abort() leads to disconnected, which only schedules the deletion, so the pointers in
            // the list stay valid during the loop.
            for (QTcpSocket* s : d->server->findChildren<QTcpSocket*>())
                s->abort();
        },
        Qt::BlockingQueuedConnection);
}

void TestServer::dropConnections() {
    QMetaObject::invokeMethod(
        d->server,
        [this] {
            for (QTcpSocket* s : d->server->findChildren<QTcpSocket*>())
                s->abort();
        },
        Qt::BlockingQueuedConnection);
}

int TestServer::acceptedConnections() const {
    return d->server->accepted.load();
}

quint16 TestServer::port() const {
    quint16 p = 0;
    QMetaObject::invokeMethod(
        d->server, [&] { p = d->server->serverPort(); }, Qt::BlockingQueuedConnection);
    return p;
}

QString TestServer::baseUrl() const {
    return (d->server->tls ? QStringLiteral("https://localhost:%1") : QStringLiteral("http://127.0.0.1:%1"))
        .arg(port());
}

void TestServer::setReply(const CannedReply& reply) {
    QMutexLocker lock(&d->mutex);
    d->reply = reply;
}

void TestServer::setHandler(Handler handler) {
    QMutexLocker lock(&d->mutex);
    d->handler = std::move(handler);
}

QList<ReceivedRequest> TestServer::received() const {
    QMutexLocker lock(&d->mutex);
    return d->received;
}

void TestServer::clearReceived() {
    QMutexLocker lock(&d->mutex);
    d->received.clear();
}

} // namespace qz::net
