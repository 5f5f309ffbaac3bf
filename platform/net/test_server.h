// A loopback HTTP/1.1 server for tests and demos: it answers with canned replies and records
// every request that arrived. It runs on a thread of its own, so a client may block the thread
// that made the server.
//
// - listen() binds 127.0.0.1 on a free port; listenTls() does the same with TLS (the given
//   certificate and key; clients must trust the certificate).
// - Each request gets the reply of the handler, or else the one set with setReply() (default
//   200 "OK" with an empty body). Connections stay open between requests unless the reply says
//   close. A reply with hold set is never answered (to test time-outs).
// - A request body is taken up to 16 MiB: a request announcing more (or a negative length) is
//   answered 413 at once, without its body being read, and the connection closes.
// - The server also serves as an HTTP proxy in tests: a request line with an absolute URL is
//   recorded with that URL as its target.
#pragma once

#include "platform/net/http_request.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <functional>
#include <memory>

namespace qz::net {

struct ReceivedRequest {
    QByteArray method;
    QByteArray target; // as written in the request line
    QByteArray path;   // target without the query
    QByteArray query;  // after "?", still encoded
    HeaderList headers;
    QByteArray body;
    bool tls = false;
    QByteArray header(const QByteArray& name) const;
    // Fields of a form-encoded text ("a=1&b=%C3%A4", "+" is a blank), decoded as UTF-8.
    static QList<QPair<QString, QString>> formFields(const QByteArray& encoded);
    // The first field of that name in the body, or in the query when the body has none.
    QString field(const QString& name) const;
};

struct CannedReply {
    int status = 200;
    QByteArray reason = "OK";
    HeaderList headers; // Content-Length is added
    QByteArray body;
    bool close = false; // close the connection after this reply
    bool hold = false;  // never answer
    // 0 or more: Content-Length announces the whole body, but only this many bytes of it are
    // sent before the connection closes (a server that fails mid-body).
    qint64 cutBodyAt = -1;
    // When not empty, written as it stands in place of the reply the fields above make (for
    // framings they cannot express: chunks, interim replies, a body up to the close).
    QByteArray raw{};
};

class TestServer {
public:
    using Handler = std::function<CannedReply(const ReceivedRequest&)>;

    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool listen();
    bool listenTls(const QSslCertificate& certificate, const QSslKey& key);
    // Stops listening and closes every connection.
    void close();
    // Closes every open connection without a word and goes on listening (a server that ends
    // kept connections).
    void dropConnections();
    // The connections accepted so far.
    int acceptedConnections() const;
    quint16 port() const;
    // "http://127.0.0.1:<port>" or, with TLS, "https://localhost:<port>".
    QString baseUrl() const;

    void setReply(const CannedReply& reply);
    // Called on the server's thread for every request; replaces setReply's reply.
    void setHandler(Handler handler);

    QList<ReceivedRequest> received() const;
    void clearReceived();

private:
    class Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qz::net
