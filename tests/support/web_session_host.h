// Test helper: a minimal web server that hosts script pages the way a real host would. It listens
// on loopback (QTcpServer on a thread of its own), reads GET, HEAD and POST requests (form bodies
// become Params), keeps one session per cookie QZSESSION, and for every request creates a
// tqzweb_session_config on a worker thread, fills its request side, runs the page function
// there and sends the output back: a file the response serves, the content stream, or the
// content text; HEAD gets the headers only.
#pragma once

#include "platform/script/adapter_registry.h"
#include "trigger/qzweb_session_config.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>

namespace qz::test {

// Serves a caller-supplied page function over HTTP, with socket work and page work kept on
// different threads. The sockets live on thread_, where accept() gathers bytes until a request is
// complete. handle() then runs on a pool thread: it finds or creates the session, calls the page
// and builds the whole reply as one byte array, which goes back through anchor_ to be written on
// the socket's thread. Up to eight requests can run at once, so the page function must tolerate
// concurrent calls. The sessions map is shared by these workers and guarded by sessionsMutex_.
class WebSessionHost {
public:
    using Page = std::function<void(tqzweb_session_config&)>;

    WebSessionHost(const QString& docRoot, tqzAdsConnection* mainConnection, Page page)
        : docRoot_(docRoot), main_(mainConnection), page_(std::move(page)) {
        pool_.setMaxThreadCount(8);
        anchor_.moveToThread(&thread_);
        thread_.start();
        // Blocks until start() has run on thread_, so port() and url() are usable as soon as the
        // constructor returns. The thread must already be running, or this call would wait
        // forever.
        QMetaObject::invokeMethod(
            &anchor_, [this] { start(); }, Qt::BlockingQueuedConnection);
    }
    ~WebSessionHost() {
        // Workers use the members and post replies to anchor_, so they finish first. Replies they
        // have posted are queued ahead of the reset below and are still written before the server
        // goes.
        pool_.waitForDone();
        // The server and its child sockets belong to thread_, so they are destroyed there while
        // its event loop still runs.
        QMetaObject::invokeMethod(
            &anchor_, [this] { server_.reset(); }, Qt::BlockingQueuedConnection);
        thread_.quit();
        thread_.wait();
    }
    quint16 port() const { return port_; }
    QString url(const QString& path) const {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
    }
    // The session's lines (empty when there is no such session).
    QStringList sessionLines(const QString& id) {
        QMutexLocker lock(&sessionsMutex_);
        auto it = sessions_.find(id);
        return it == sessions_.end() ? QStringList() : it->second->lines();
    }

private:
    struct Request {
        QString method, target, version;
        QHash<QString, QString> headers; // lower-case names
        QByteArray body;
    };

    void start() {
        // Created here rather than in the constructor, so that the server and the sockets it hands
        // out belong to thread_.
        server_ = std::make_unique<QTcpServer>();
        QObject::connect(server_.get(), &QTcpServer::newConnection, server_.get(), [this] {
            while (QTcpSocket* s = server_->nextPendingConnection())
                accept(s);
        });
        server_->listen(QHostAddress::LocalHost, 0);
        // Stays 0 when listening failed.
        port_ = server_->serverPort();
    }

    void accept(QTcpSocket* socket) {
        // Shared by the successive readyRead calls of one connection, since a request may arrive
        // in several pieces.
        auto buffer = std::make_shared<QByteArray>();
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) return;
            Request r = parseHead(buffer->left(end));
            const qsizetype length = r.headers.value(QStringLiteral("content-length")).toLongLong();
            // The 4 is the blank line's CR LF CR LF. With a head of 120 bytes and a Content-Length
            // of 30, nothing happens until 154 bytes are there. A missing length converts to 0, so
            // the request is complete with its head.
            if (buffer->size() < end + 4 + length) return;
            r.body = buffer->mid(end + 4, length);
            buffer->clear();
            QPointer<QTcpSocket> target(socket);
            const QString peer = socket->peerAddress().toString();
            pool_.start([this, r, target, peer] {
                const QByteArray reply = handle(r, peer);
                // A socket may be used only on its own thread, so the reply is queued to anchor_.
                // The QPointer is tested there too, where the socket is deleted, so it cannot
                // vanish between the test and the write.
                QMetaObject::invokeMethod(&anchor_, [target, reply] {
                    if (!target) return;
                    target->write(reply);
                    target->disconnectFromHost();
                });
            });
        });
    }

    // Trimming removes the CR left by splitting at LF. Only the first colon divides a header, so
    // "Host: a:80" gives "host" and "a:80"; a repeated header keeps its last value.
    static Request parseHead(const QByteArray& head) {
        Request r;
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        r.method = QString::fromLatin1(first.value(0));
        r.target = QString::fromLatin1(first.value(1));
        r.version = QString::fromLatin1(first.value(2));
        for (int i = 1; i < lines.size(); ++i) {
            const QByteArray l = lines.at(i).trimmed();
            const qsizetype colon = l.indexOf(':');
            if (colon > 0)
                r.headers.insert(QString::fromLatin1(l.left(colon)).trimmed().toLower(),
                                 QString::fromUtf8(l.mid(colon + 1)).trimmed());
        }
        return r;
    }

    // An unknown or missing id gets a new session under a fresh UUID, never under the id the
    // client sent. The returned reference outlives the lock because entries are held by pointer
    // and are not erased while the host lives.
    qz::trigger::WebSession& sessionFor(const QString& cookieHeader, bool& created) {
        QString id;
        for (const QString& part : cookieHeader.split(QLatin1Char(';'))) {
            const QString p = part.trimmed();
            if (p.startsWith(QLatin1String("QZSESSION="))) id = p.mid(10);
        }
        QMutexLocker lock(&sessionsMutex_);
        auto it = sessions_.find(id);
        created = id.isEmpty() || it == sessions_.end();
        if (!created) return *it->second;
        id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        auto& s = sessions_[id];
        s = std::make_unique<qz::trigger::WebSession>(id);
        return *s;
    }

    QByteArray handle(const Request& r, const QString& peer) {
        bool created = false;
        qz::trigger::WebSession& session = sessionFor(r.headers.value(QStringLiteral("cookie")), created);
        const QUrl url(r.target);
        qz::trigger::WebConnectionContext context;
        context.remoteIP = peer;
        qz::trigger::WebRequestInfo request;
        request.command = r.method;
        request.document = url.path(QUrl::FullyDecoded);
        request.uri = r.target;
        request.host = r.headers.value(QStringLiteral("host"));
        request.from = r.headers.value(QStringLiteral("from"));
        request.referer = r.headers.value(QStringLiteral("referer"));
        request.userAgent = r.headers.value(QStringLiteral("user-agent"));
        request.remoteIP = peer;
        request.session = &session;
        for (const QString& c :
             r.headers.value(QStringLiteral("cookie")).split(QLatin1Char(';'), Qt::SkipEmptyParts))
            request.cookies->items << c.trimmed();
        QUrlQuery query(url.query());
        // A form body replaces the parameters of the URL's query. Plus signs become spaces before
        // percent-decoding, so "a=1+2%2B3" yields "a=1 2+3" and an encoded plus survives.
        if (r.headers.value(QStringLiteral("content-type"))
                .startsWith(QLatin1String("application/x-www-form-urlencoded")))
            query = QUrlQuery(QString::fromUtf8(QByteArray(r.body).replace('+', ' ')));
        for (const auto& [k, v] : query.queryItems(QUrl::FullyDecoded))
            request.params->items << k + QLatin1Char('=') + v;
        qz::trigger::WebResponseInfo response;
        QByteArray body;
        QString contentType = QStringLiteral("text/html; charset=utf-8");
        try {
            tqzweb_session_config ctx(session.id(), main_);
            ctx.fDocRoot = docRoot_;
            ctx.fContext = &context;
            ctx.frequest_doc = request.document;
            ctx.frequest_Info = &request;
            ctx.fresponse_info = &response;
            page_(ctx);
            // A served file wins over the content stream, and the stream over the text.
            if (!response.serveFileName.isEmpty()) {
                QFile f(response.serveFileName);
                if (f.open(QIODevice::ReadOnly)) body = f.readAll();
                contentType = response.contentType;
            } else if (ctx.foutput_ContentStream) {
                QIODevice& d = ctx.foutput_ContentStream->device();
                // Reading starts at the beginning wherever the page left the position.
                d.seek(0);
                body = d.readAll();
            } else {
                body = ctx.foutput_ContentText.toUtf8();
            }
            // A type set on the session config overrides the default and the served file's type.
            if (!ctx.foutput_ContentType.isEmpty()) contentType = ctx.foutput_ContentType;
        } catch (const std::exception& e) {
            response.responseNo = 500;
            body = QByteArray(e.what());
        }
        const bool head = r.method.compare(QLatin1String("HEAD"), Qt::CaseInsensitive) == 0;
        // For HEAD a page may announce a length without producing the content: a contentLength of
        // 5000 with an empty body reports 5000. Other methods report the real body size.
        const qint64 length = head && response.contentLength >= 0 ? response.contentLength : body.size();
        QByteArray out =
            QStringLiteral("HTTP/1.1 %1 %2\r\n")
                .arg(response.responseNo)
                .arg(response.responseText.isEmpty() ? QStringLiteral("OK") : response.responseText)
                .toUtf8();
        out += "Content-Type: " + contentType.toUtf8() + "\r\n";
        out += "Content-Length: " + QByteArray::number(length) + "\r\n";
        out += "Connection: close\r\n";
        // Adds only the header; the status stays what the page put in responseNo.
        if (!response.redirectTo.isEmpty()) out += "Location: " + response.redirectTo.toUtf8() + "\r\n";
        if (created) out += "Set-Cookie: QZSESSION=" + session.id().toUtf8() + "; Path=/; HttpOnly\r\n";
        out += "\r\n";
        if (!head && response.responseNo != 404) out += body;
        return out;
    }

    QString docRoot_;
    // Not owned; passed to the config of each request, so it must outlive the host.
    tqzAdsConnection* main_;
    Page page_;
    QThread thread_;
    // Has no slots of its own; it is the target through which calls are run on thread_.
    QObject anchor_;
    std::unique_ptr<QTcpServer> server_;
    quint16 port_ = 0;
    QThreadPool pool_;
    QMutex sessionsMutex_;
    std::map<QString, std::unique_ptr<qz::trigger::WebSession>> sessions_;
};

} // namespace qz::test
