// Requests on sockets of our own, on the calling thread, for what needs no proxy and no answer
// to a server's challenge (http_request.cpp sends everything else through Qt's network
// manager). Connections are kept per calling thread for the same scheme, host and port.
#pragma once

#include "platform/net/http_request.h"

#include <QSslConfiguration>
#include <functional>
#include <memory>
#include <vector>

class QObject;

namespace qz::net::detail {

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
