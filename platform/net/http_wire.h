// HTTP/1.1 on a connection of our own: the head of a request as it goes out, and a reader that
// takes a reply as it arrives.
//
// The reader follows the message rules of HTTP/1.1: interim replies (1xx) are skipped; a reply
// to HEAD, a 1xx, 204 or 304 has no body; otherwise the body is chunked (Transfer-Encoding),
// as long as Content-Length says, or runs to the end of the connection. A body sent with
// Content-Encoding gzip, x-gzip or deflate is undone (the header stays, Content-Length goes,
// since it counts the packed bytes). Line ends may be CRLF or LF alone.
#pragma once

#include "platform/net/http_request.h"

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <memory>

namespace qz::net::wire {

// A body is reserved by its announced length up to this much (the length is the peer's word).
constexpr qint64 kMaxBodyReserve = 256LL * 1024 * 1024;

// The target of the request line: path (at least "/") and query, without fragment and user.
QByteArray requestTarget(const QUrl& url);

// The request line and headers, ending with the empty line. Headers the caller gave are not
// repeated: Host, Connection, Accept-Encoding, Accept-Language and User-Agent get defaults only
// when absent; Content-Length is written when bodyLength >= 0.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                       qint64 bodyLength);

class ReplyReader {
public:
    // headRequest: the reply to a HEAD request, which has no body whatever its headers say.
    explicit ReplyReader(bool headRequest);
    ~ReplyReader();
    ReplyReader(const ReplyReader&) = delete;
    ReplyReader& operator=(const ReplyReader&) = delete;

    // Takes the next bytes of the connection; false once the reply is malformed (error()).
    // Bytes after a complete reply are counted in extraBytes().
    bool feed(const char* data, qsizetype size);
    // The connection ended. A body that runs to the end is then complete; anything else that
    // is not complete is cut short.
    void endOfStream();

    bool headDone() const { return headDone_; } // the final status line and headers are in
    bool done() const { return done_; }
    bool failed() const { return !error_.isEmpty(); }
    bool cutShort() const { return cutShort_; } // the connection ended before the reply did
    const QString& error() const { return error_; }
    bool anyBytes() const { return anyBytes_; } // something of a reply arrived

    int status() const { return status_; }
    const QByteArray& reason() const { return reason_; }
    const HeaderList& headers() const { return headers_; }
    // The body's length as announced (Content-Length, when not packed); -1 when unknown.
    qint64 expectedLength() const;
    // The connection may carry another request once the reply is done.
    bool keepAlive() const;
    qsizetype extraBytes() const { return extraBytes_; }

    // The body so far, decoded; the caller may take it over.
    QByteArray& body() { return body_; }
    qint64 received() const { return received_; } // decoded body bytes so far, taken or not

private:
    enum class Framing { None, Length, Chunked, ToEnd };
    enum class ChunkState { Size, Data, DataEnd, Trailer };
    bool parseHead(const char* data, qsizetype size, qsizetype& used);
    bool beginBody();
    bool bodyBytes(const char* data, qsizetype size, qsizetype& used);
    bool chunkBytes(const char* data, qsizetype size, qsizetype& used);
    bool deliver(const char* data, qsizetype size);
    bool fail(const QString& why);
    void finish();

    bool headRequest_;
    bool headDone_ = false;
    bool done_ = false;
    bool cutShort_ = false;
    bool anyBytes_ = false;
    QString error_;
    QByteArray headBuffer_;
    int minorVersion_ = 1;
    int status_ = 0;
    QByteArray reason_;
    HeaderList headers_;
    Framing framing_ = Framing::None;
    qint64 remaining_ = 0; // of the body (Length) or of the current chunk (Chunked)
    qint64 announced_ = -1;
    ChunkState chunkState_ = ChunkState::Size;
    QByteArray lineBuffer_; // a chunk-size or trailer line split across feeds
    qsizetype extraBytes_ = 0;
    QByteArray body_;
    qint64 received_ = 0;
    struct Inflater;
    std::unique_ptr<Inflater> inflater_;
};

} // namespace qz::net::wire
