// The engine under http_request.h: one exchange (a "hop") of a request on libcurl, driven on
// the calling thread by its event loop. Each calling thread has one libcurl multi handle, which
// keeps that thread's connections; the handle's sockets and timer are watched by Qt, so the
// thread keeps serving its events while a hop runs. libcurl's callbacks only record what
// arrives; progress goes to the caller from the waiting loop, outside libcurl, so a handler may
// do anything (wait, open a dialog, send a request of its own). Redirects and credential
// challenges are answered hop by hop by http_request.cpp.
#pragma once

#include "platform/net/http_request.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QUrl>
#include <functional>

class QObject;

namespace qz::net::detail {

// Progress as Handlers::progress promises it: once with 0 when the reply's head is in, then the
// counts as chunks arrive, at most every 20 ms, and always the last one.
class ProgressPacer {
public:
    explicit ProgressPacer(std::function<void(qint64 received, qint64 total)> handler)
        : handler_(std::move(handler)) {}
    bool wanted() const { return bool(handler_); }
    // Whether a count would go out now (the head just came, or the interval is over).
    bool due() const;
    void begin(qint64 total);                   // the head is in; later calls do nothing
    void update(qint64 received, qint64 total); // a count of 0 or one already given is not reported
    void finish();                              // the transfer ended: a held count goes out

private:
    void deliver(qint64 received, qint64 total);
    std::function<void(qint64, qint64)> handler_;
    bool begun_ = false;
    QElapsedTimer since_; // the last delivery
    qint64 lastReceived_ = 0;
    qint64 heldReceived_ = -1;
    qint64 heldTotal_ = 0;
};

// One hop as it goes out.
struct HopRequest {
    QUrl url;
    QByteArray method = "GET";
    QByteArray body;
    bool withBody = false; // a body (maybe empty, then Content-Length: 0) goes out
    HeaderList headers;    // every header line, defaults included
    int connectTimeoutMs = 0;
    int readTimeoutMs = 0;
    qint64 maxBodyBytes = 0;
    ProxySettings proxy; // user and password as they are sent (basic authentication)
    QString user;        // server credentials for this hop; empty user and password: none
    QString password;
    bool basicOnly = false;   // the server asked for Basic alone: send it at once
    bool forbidReuse = false; // the connection closes after this hop
    // The body of a 2xx reply goes here as it arrives instead of into the reply (Request::bodySink).
    std::function<bool(QByteArrayView piece)> bodySink;
};

// What came back. On failure reply.error is set and status, headers and body are empty.
struct HopResult {
    Reply reply;
    HeaderList received;   // the final reply's header fields as they came
    int connectStatus = 0; // the proxy's answer to a CONNECT that failed (407: credentials)
};

struct HopHooks {
    // Progress, called from the waiting loop on the calling thread; may be empty.
    std::function<void(qint64 received, qint64 total)> progress;
    // The hop registers how it is aborted (context: an object of the calling thread that lives
    // as long as the hop runs); called again with nullptr at its end.
    std::function<void(QObject* context, std::function<void()> abort)> setAbort;
    // Whether abort() was called before the hop could register.
    std::function<bool()> abortRequested;
};

// Carries out one hop on the calling thread's connections and returns when it ended.
HopResult runHop(const HopRequest& request, const HopHooks& hooks);

} // namespace qz::net::detail
