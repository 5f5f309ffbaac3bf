// Requests on sockets of our own, on the calling thread, for what needs no proxy and no answer
// to a server's challenge (http_request.cpp sends everything else through Qt's network
// manager). Connections are kept per calling thread for the same scheme, host and port.
#pragma once

#include "platform/net/http_request.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace qz::net::detail {

// Progress as Handlers::progress promises it: once with 0 when the reply's head is in, then the
// counts as chunks arrive, at most every 20 ms, and always the last one.
class ProgressPacer {
public:
    explicit ProgressPacer(std::function<void(qint64 received, qint64 total)> handler)
        : handler_(std::move(handler)) {}
    bool wanted() const { return bool(handler_); }
    void begin(qint64 total);                   // the head is in; later calls do nothing
    void update(qint64 received, qint64 total); // a count of 0 is not reported
    void finish();                              // the transfer ended: a held count goes out

private:
    void deliver(qint64 received, qint64 total);
    std::function<void(qint64, qint64)> handler_;
    bool begun_ = false;
    QElapsedTimer since_; // the last delivery
    qint64 heldReceived_ = -1;
    qint64 heldTotal_ = 0;
};

// How the caller's limits ended a transfer, before any reply counts.
struct TransferLimits {
    bool timedOut = false;
    bool reading = false; // the request was written: the read time-out ran
    bool tooLarge = false;
    bool aborted = false;
};

// Sets the error of a transfer that a time-out, the size limit or abort() ended; false when none
// did.
bool endedByLimits(const Request& request, const TransferLimits& limits, Reply& out);
// The message of a transfer that ended without any reply.
QString noReplyMessage(const Request& request);

// What a direct transfer needs from the request that runs it.
struct DirectHooks {
    // Progress as Handlers::progress has it, already on the caller thread; may be empty.
    std::function<void(qint64 received, qint64 total)> progress;
    // The transfer registers how it is aborted (context: an object of the calling thread that
    // lives as long as the transfer runs); called again with nullptr at its end.
    std::function<void(QObject* context, std::function<void()> abort)> setAbort;
    // Whether abort() was called before the transfer could register.
    std::function<bool()> abortRequested;
    // Whether a handler would answer a server's challenge (the manager then takes over).
    bool answersChallenges = false;
};

struct DirectOutcome {
    Reply reply;
    // A 401 with a challenge came and a handler would answer it: send the request through the
    // manager, which carries out the authentication.
    bool challenged = false;
};

// Tests: the addresses a host name stands for, in place of the system's answer (an empty list
// gives the system's answer again).
void setHostAddressesForTests(const QString& host, const QList<QHostAddress>& addresses);

// Whether the request can go without the manager: http or https, no proxy, no user in the URL.
bool directUsable(const Request& request);

class DirectConnections {
public:
    DirectConnections();
    ~DirectConnections();
    DirectConnections(const DirectConnections&) = delete;
    DirectConnections& operator=(const DirectConnections&) = delete;

    // One request with its redirects, on the calling thread; tls holds the trusted set.
    DirectOutcome transfer(const Request& request, const QSslConfiguration& tls, const DirectHooks& hooks);
    // Closes every kept connection.
    void clear();

private:
    struct Kept;
    std::vector<std::unique_ptr<Kept>> kept_; // idle connections, the most recent last
    std::unique_ptr<Kept> take(const QUrl& url);
    void keep(std::unique_ptr<Kept> connection);
};

} // namespace qz::net::detail
