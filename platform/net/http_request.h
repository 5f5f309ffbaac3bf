// HTTP requests while the thread that started one waits in a local event loop. libcurl is the
// one engine of every request; this layer drives it on the caller's thread and keeps its rules.
//
// - Each calling thread keeps its connections while it lives (for the application's thread:
//   until the QCoreApplication goes, or the process ends). Connections are kept between
//   requests (HTTP keep-alive) and reused only for the same scheme, host, port and proxy. A
//   connection whose request failed, timed out, was aborted or cut short, or that carried
//   credentials from a handler, is not reused; neither are any after the trusted set changed. A
//   server that closed a kept connection gets a new one for the next request. A host's addresses
//   of both families are tried side by side, so one that does not answer costs a moment.
// - The waiting thread (the "caller thread", normally the user-interface thread) keeps serving
//   its events while it waits: timers, queued calls and the handlers below run; user input to
//   windows is held back until the request ends. A modal dialog that a handler opens gets input
//   as usual. A QCoreApplication must exist.
// - Handlers (progress, credentials) always run on the caller thread, never inside the engine,
//   so a handler may wait, open a dialog or send a request of its own.
// - TLS: an https URL always verifies the peer's certificate chain and host name. The trusted
//   set is the system's CA store plus the certificates given to setExtraTrustedCertificates() or
//   named by the environment variable QZ_NET_CA_FILE (a PEM file, read at first use). Checks are
//   never switched off; every new connection makes them. An http URL stays plain.
// - Redirects are followed (at most 20), never from https to http: such a redirect fails with
//   ErrorKind::Redirect. With Request::secureOrLoopbackOnly every hop must pass
//   secureOrLoopback(), the first URL included.
// - A received HTTP status, whatever it is, is not a transport error: Reply::status and the body
//   are set and error stays None. Callers decide what 4xx and 5xx mean to them.
// - A reply that breaks is an error, never data: a body cut short (by Content-Length or before
//   the last chunk), bad chunk framing, a Content-Length that is no number or two that differ, a
//   packed body that is damaged, fails its check or ends early, and a head beyond its limits
//   (256 KiB, 1000 fields) all set error with a message that says what happened, and leave
//   status 0 and an empty body. Interim replies (1xx but 101) are read past.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QString>
#include <QThread>
#include <QUrl>
#include <atomic>
#include <functional>
#include <mutex>

namespace qz::net {

using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// An HTTP proxy. Used when host is not empty; user and password are sent as basic
// authentication when given.
struct ProxySettings {
    QString host;
    quint16 port = 0;
    QString user;
    QString password;
    bool isSet() const { return !host.trimmed().isEmpty(); }
};

// The first header of that name (compared without case); empty when absent.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name);

struct Request {
    QByteArray method = "GET";
    QUrl url;
    QByteArray body;    // sent for any method when not empty (and always for POST)
    HeaderList headers; // sent as given, after the defaults below
    QByteArray userAgent;
    QByteArray contentType; // Content-Type of the body; empty: none
    // Time until the connection (with its TLS handshake) stands, and the longest wait for the
    // next bytes afterwards, either way (not a limit on the whole transfer); 0 waits without
    // limit.
    int connectTimeoutMs = 20000;
    int readTimeoutMs = 60000;
    ProxySettings proxy;
    // The largest reply body accepted; a longer one (by Content-Length or as it arrives) ends
    // the request with ErrorKind::TooLarge. 0: no limit.
    qint64 maxBodyBytes = 0;
    // Plain http only to a loopback host, on every hop (see secureOrLoopback()): for clients
    // whose requests carry credentials, keys or tickets.
    bool secureOrLoopbackOnly = false;
    // When set, the body of a reply with a 2xx status goes to the sink piece by piece as it
    // arrives (unpacked), in place of Reply::body, which then stays empty: a download is never
    // held in memory as a whole. A sink that returns false ends the request with
    // ErrorKind::Other. Bodies of other statuses stay in Reply::body. What the sink took before
    // a request failed is the caller's to discard.
    std::function<bool(QByteArrayView piece)> bodySink;
};

enum class ErrorKind {
    None,
    Connection, // refused, unreachable, host not found, closed early (also in the body)
    Timeout,
    Tls,      // handshake failed, untrusted certificate, host name mismatch
    Redirect, // https to http, a hop secureOrLoopback() refuses, or too many redirects
    Aborted,  // abort() was called
    TooLarge, // the reply body passed Request::maxBodyBytes
    Other     // a malformed reply, an unsupported URL
};

struct Reply {
    ErrorKind error = ErrorKind::None;
    QString errorMessage; // empty when error is None
    int status = 0;       // HTTP status; 0 when no reply arrived
    QString reason;       // reason phrase of the status line
    HeaderList headers;
    QByteArray body;
    bool failed() const { return error != ErrorKind::None; }
    // The first header of that name (compared without case); empty when absent.
    QByteArray header(const QByteArray& name) const;
};

// Credentials asked for by a server or a proxy. The handler fills user and password.
struct Credentials {
    QString user;
    QString password;
    QString realm;
    bool proxy = false;
};

struct Handlers {
    // Download progress: bytes received so far and the expected total (0 when unknown). Called
    // once with received 0 when the reply headers are in, then as chunks arrive (at most every
    // 20 ms) and with the last count.
    std::function<void(qint64 received, qint64 total)> progress;
    // Return true when the credentials are filled in; false gives up (the reply then carries
    // the server's 401 or 407 status).
    std::function<bool(Credentials&)> serverCredentials;
    std::function<bool(Credentials&)> proxyCredentials;
};

// The one rule for URLs that may carry secrets: true for https with a host, and for plain http
// only to "localhost" or a loopback address (a local test or relay peer); false for anything
// else.
bool secureOrLoopback(const QUrl& url);

// Adds certificates to the trusted set of every later https request (process-wide).
void setExtraTrustedCertificates(const QList<QSslCertificate>& certificates);

// One request. Create it on the caller thread, set the request and the handlers, then
// runAndWait(). A subclass may override run() and call transfer() from it to prepare and
// interpret a request. run() runs on the caller thread: the thread object itself is not started
// (its name stays for the subclasses).
class RequestThread : public QThread {
    Q_OBJECT
public:
    explicit RequestThread(QObject* parent = nullptr);
    ~RequestThread() override;

    void setRequest(const Request& request) { request_ = request; }
    const Request& request() const { return request_; }
    void setHandlers(const Handlers& handlers) { handlers_ = handlers; }
    // The reply of the default run(); valid after runAndWait().
    const Reply& reply() const { return reply_; }

    // Runs run() and returns when it ended; see the top of this file for what the caller thread
    // does meanwhile.
    void runAndWait();
    // Ends a running transfer with ErrorKind::Aborted; callable from any thread.
    void abort();

protected:
    void run() override;
    // Carries out one request with the connections of the current thread and returns its reply.
    Reply transfer(const Request& request);
    // Runs fn on the caller thread and waits for it (directly when already there). Exceptions
    // of fn are swallowed.
    void onCallerThread(const std::function<void()>& fn);

private:
    Request request_;
    Handlers handlers_;
    Reply reply_;
    std::mutex abortMutex_;
    // The running transfer's object and how abort() ends it, under abortMutex_.
    QObject* activeContext_ = nullptr;
    std::function<void()> activeAbort_;
    std::atomic<bool> abortRequested_{false};
};

// Sends one request (a RequestThread with the default run()).
Reply perform(const Request& request, const Handlers& handlers = {});

// The text of a reply body: by byte-order mark, else by the charset of the Content-Type header
// when iconv knows it, else UTF-8 when the body is valid UTF-8, else the ANSI code page.
QString replyText(const Reply& reply);

namespace detail {
// Tests: the addresses a host name stands for, in place of the system's answer (an empty list
// gives the system's answer again).
void setHostAddressesForTests(const QString& host, const QList<QHostAddress>& addresses);
} // namespace detail

} // namespace qz::net
