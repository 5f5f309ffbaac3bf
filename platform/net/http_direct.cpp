/*
 * Carries out HTTP and HTTPS requests directly on sockets, blocking the caller in a local event
 * loop for each exchange. transfer() takes a kept connection or has a Dialer race for a new one,
 * sends the request, feeds what arrives to a reply reader and then sorts out what ended the loop.
 * Redirects go round the outer loop; the inner one repeats an exchange once when a kept connection
 * turns out to be dead. A connection left in a clean state goes back to the kept list. Limits,
 * timer and progress belong to one exchange and start anew with the next.
 */
#include "platform/net/http_direct.h"

#include "platform/net/http_wire.h"

#include <QEventLoop>
#include <QHash>
#include <QHostInfo>
#include <QMutex>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTimer>

namespace qz::net::detail {

namespace {

constexpr int kDirectMaxRedirects = 20;
constexpr qint64 kProgressIntervalMs = 20;
constexpr size_t kMaxKeptConnections = 16;
constexpr qint64 kReadPiece = 64 * 1024;
// How long a connection attempt goes alone before the next address is tried beside it.
constexpr int kNextAttemptMs = 250;

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int defaultPort(const QUrl& url) {
    // An explicit port wins, so a URL without a port and one that names the scheme's default port
    // share a kept connection.
    return url.port(isHttps(url) ? 443 : 80);
}

// The headers of the request as the manager would set them: a later header of the same name
// replaces an earlier one.
void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
    // Walks backwards, so that removing an entry does not shift those still to be visited.
    for (qsizetype i = headers.size() - 1; i >= 0; --i)
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0) headers.removeAt(i);
    headers.append({name, value});
}

// Headers of one name joined as the manager joins them ("a, b"; cookies one per line).
HeaderList joinedHeaders(const HeaderList& received) {
    HeaderList out;
    for (const auto& h : received) {
        bool joined = false;
        for (auto& o : out) {
            // Names compare without case and the first spelling stays: "Vary: a" and "vary: b"
            // become "Vary: a, b". Of several Location headers the last one counts, since a joined
            // one would be no URL.
            if (o.first.compare(h.first, Qt::CaseInsensitive) != 0) continue;
            if (h.first.compare("location", Qt::CaseInsensitive) == 0)
                o.second = h.second;
            else
                o.second +=
                    (h.first.compare("set-cookie", Qt::CaseInsensitive) == 0 ? "\n" : ", ") + h.second;
            joined = true;
            break;
        }
        if (!joined) out.append(h);
    }
    return out;
}

bool isRedirectStatus(int status) {
    // 300 and 304 are left out and reach the caller as ordinary replies. A status listed here is
    // followed only when a Location comes with it.
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

ErrorKind kindOfSocketError(QAbstractSocket::SocketError e) {
    switch (e) {
    case QAbstractSocket::SocketTimeoutError:
        return ErrorKind::Timeout;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return ErrorKind::Tls;
    default:
        return ErrorKind::Connection;
    }
}

} // namespace

// Drops the held report first, as this one is newer or is the held one itself. The clock starts
// after the handler returns, so a slow handler still gets the full interval before the next
// report.
void ProgressPacer::deliver(qint64 received, qint64 total) {
    heldReceived_ = -1;
    handler_(received, total);
    since_.start();
}

void ProgressPacer::begin(qint64 total) {
    // Reports 0 bytes once per pacer, so the handler learns the total before data counts; an
    // unknown length is given as 0.
    if (begun_ || !handler_) return;
    begun_ = true;
    deliver(0, total > 0 ? total : 0);
}

void ProgressPacer::update(qint64 received, qint64 total) {
    if (!handler_ || received == 0) return;
    total = total > 0 ? total : 0;
    // A report passes at once when it is the first, when it completes the total, or when the
    // interval has gone by. Otherwise it replaces the held one: counts of 10, 20 and 30 KB within
    // 20 ms of the last report leave just 30 KB waiting.
    if (received == total || !since_.isValid() || since_.elapsed() >= kProgressIntervalMs)
        deliver(received, total);
    else
        heldReceived_ = received, heldTotal_ = total;
}

void ProgressPacer::finish() {
    // Delivers the last count held back, so the handler does not end on an older one.
    if (handler_ && heldReceived_ >= 0) deliver(heldReceived_, heldTotal_);
}

// Translates the limit that stopped the exchange into an error, and returns false with the reply
// untouched when none did. The order matters when several flags are set: a time-out outranks the
// size limit, which outranks an abort.
bool endedByLimits(const Request& rq, const TransferLimits& limits, Reply& out) {
    if (limits.timedOut) {
        out.error = ErrorKind::Timeout;
        out.errorMessage = limits.reading
                               ? QStringLiteral("Read timed out (%1 ms)").arg(rq.readTimeoutMs)
                               : QStringLiteral("Connect timed out (%1 ms)").arg(rq.connectTimeoutMs);
    } else if (limits.tooLarge) {
        out.error = ErrorKind::TooLarge;
        out.errorMessage = QStringLiteral("The reply from %1 is larger than %2 bytes")
                               .arg(rq.url.toDisplayString())
                               .arg(rq.maxBodyBytes);
    } else if (limits.aborted) {
        out.error = ErrorKind::Aborted;
        out.errorMessage = QStringLiteral("Request aborted");
    } else {
        return false;
    }
    return true;
}

QString noReplyMessage(const Request& rq) {
    return QStringLiteral("No HTTP reply from %1").arg(rq.url.toDisplayString());
}

namespace {
// Guards the table below, which Dialer::start() consults before it asks the system to resolve a
// name.
QMutex g_testHostsMutex;
QHash<QString, QList<QHostAddress>> g_testHosts;
} // namespace

void setHostAddressesForTests(const QString& host, const QList<QHostAddress>& addresses) {
    QMutexLocker lock(&g_testHostsMutex);
    // An empty list removes the entry, so a stored list has at least one address, as
    // Dialer::begin() requires.
    if (addresses.isEmpty())
        g_testHosts.remove(host.toLower());
    else
        g_testHosts.insert(host.toLower(), addresses);
}

// Tells whether a request is simple enough for this path: plain http or https, a host, no proxy
// and no user name or password in the URL.
bool directUsable(const Request& request) {
    const QString scheme = request.url.scheme().toLower();
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !request.proxy.isSet() &&
           request.url.userInfo().isEmpty() && !request.url.host().isEmpty();
}

// An idle connection with the scheme, host and port it was made for. Scheme and host are stored in
// lower case, which matches() relies on when it compares.
struct DirectConnections::Kept {
    QString scheme;
    QString host;
    int port = 0;
    std::unique_ptr<QTcpSocket> socket;
    bool matches(const QUrl& url) const {
        return scheme == url.scheme().toLower() && host == url.host().toLower() && port == defaultPort(url);
    }
};

DirectConnections::DirectConnections() = default;
DirectConnections::~DirectConnections() = default;

void DirectConnections::clear() {
    kept_.clear();
}

// Hands the newest matching connection over to the caller. A matching one that is no longer usable
// is removed from the list and destroyed on the way, and the search goes on with older ones.
std::unique_ptr<DirectConnections::Kept> DirectConnections::take(const QUrl& url) {
    for (size_t i = kept_.size(); i-- > 0;) {
        if (!kept_[i]->matches(url)) continue;
        std::unique_ptr<Kept> k = std::move(kept_[i]);
        kept_.erase(kept_.begin() + std::ptrdiff_t(i));
        // A connection the server closed meanwhile, or one with unasked bytes, is not used.
        if (k->socket->state() == QAbstractSocket::ConnectedState && k->socket->bytesAvailable() == 0)
            return k;
    }
    return nullptr;
}

void DirectConnections::keep(std::unique_ptr<Kept> connection) {
    kept_.push_back(std::move(connection));
    // The list is ordered by the time of keeping, so the 17th entry pushes out the one kept
    // longest.
    if (kept_.size() > kMaxKeptConnections) kept_.erase(kept_.begin());
}

namespace {

// Connects to one of a host's addresses as browsers do, so that an address family that does not
// answer (a broken IPv6 route) costs a moment, not the connect time-out: the addresses in the
// system's order with the families alternating; an attempt that has not connected within
// kNextAttemptMs gets the next one started beside it, one that fails starts the next at once.
// The first to connect wins; the others are dropped.
class Dialer {
public:
    using Make = std::function<std::unique_ptr<QTcpSocket>()>;
    using Won = std::function<void(std::unique_ptr<QTcpSocket>)>;
    using Failed = std::function<void(QAbstractSocket::SocketError, const QString&)>;

    Dialer(QObject* context, Make make, Won won, Failed failed)
        : context_(context), make_(std::move(make)), won_(std::move(won)), failed_(std::move(failed)) {
        stagger_.setSingleShot(true);
        QObject::connect(&stagger_, &QTimer::timeout, context_, [this] { next(); });
    }
    ~Dialer() { abort(); }

    void start(const QString& host, quint16 port) {
        port_ = port;
        QHostAddress literal;
        // An address written as a number needs no lookup and is the only candidate.
        if (literal.setAddress(host)) {
            begin({literal});
            return;
        }
        {
            QMutexLocker lock(&g_testHostsMutex);
            const auto given = g_testHosts.constFind(host.toLower());
            if (given != g_testHosts.constEnd()) {
                // Copied so that the lock can be released before begin(), which creates sockets
                // and starts connecting.
                const QList<QHostAddress> addresses = *given;
                lock.unlock();
                begin(addresses);
                return;
            }
        }
        lookup_ = QHostInfo::lookupHost(host, context_, [this, host](const QHostInfo& info) {
            // The lookup is over, so abort() must not try to cancel it any more.
            lookup_ = -1;
            if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) {
                failed_(QAbstractSocket::HostNotFoundError, QStringLiteral("Host %1 not found").arg(host));
                return;
            }
            begin(info.addresses());
        });
    }
    // Stops every attempt (the socket that won is the caller's).
    void abort() {
        if (lookup_ >= 0) QHostInfo::abortHostLookup(lookup_);
        lookup_ = -1;
        stagger_.stop();
        // An entry is null when connected() has moved the winner out. The others are disconnected
        // before they are destroyed, so that closing them does not call back into this object.
        for (auto& a : attempts_)
            if (a) QObject::disconnect(a.get(), nullptr, context_, nullptr);
        attempts_.clear();
        // With no addresses left, next() does nothing, even if it is called once more.
        addresses_.clear();
    }

private:
    void begin(const QList<QHostAddress>& found) {
        // Alternate the families, each in the system's order.
        QList<QHostAddress> first, other;
        // The family of the first address leads. Addresses found as 6a, 6b, 6c, 4a are tried as
        // 6a, 4a, 6b, 6c. The list must not be empty.
        const auto family = found.first().protocol();
        for (const QHostAddress& a : found)
            (a.protocol() == family ? first : other).append(a);
        for (qsizetype i = 0; i < qMax(first.size(), other.size()); ++i) {
            if (i < first.size()) addresses_.append(first[i]);
            if (i < other.size()) addresses_.append(other[i]);
        }
        next();
    }
    // Starts one more attempt, if an address is left, and sets the timer for the one after it.
    // With three addresses that do not answer, attempts begin at 0, 250 and 500 ms and then run
    // side by side.
    void next() {
        if (at_ >= addresses_.size()) return;
        std::unique_ptr<QTcpSocket> socket = make_();
        QTcpSocket* const raw = socket.get();
        QObject::connect(raw, &QTcpSocket::connected, context_, [this, raw] { connected(raw); });
        QObject::connect(raw, &QAbstractSocket::errorOccurred, context_,
                         [this, raw](QAbstractSocket::SocketError e) {
                             // Remembered because failed_ reports the error of the attempt that
                             // failed last.
                             lastError_ = e;
                             lastText_ = raw->errorString();
                             drop(raw);
                             if (at_ < addresses_.size()) {
                                 // The timer is stopped so that next() gives the new attempt a
                                 // full interval of its own.
                                 stagger_.stop();
                                 next();
                             } else if (attempts_.empty()) {
                                 failed_(lastError_, lastText_);
                             }
                         });
        // Stored before it connects, so that connected() and drop() find the socket whenever its
        // signals come.
        attempts_.push_back(std::move(socket));
        raw->connectToHost(addresses_[at_++], port_);
        if (at_ < addresses_.size()) stagger_.start(kNextAttemptMs);
    }
    void connected(QTcpSocket* winner) {
        stagger_.stop();
        std::unique_ptr<QTcpSocket> won;
        // The winner is moved out before abort() destroys what is left in the list.
        for (auto& a : attempts_)
            if (a.get() == winner) won = std::move(a);
        QObject::disconnect(winner, nullptr, context_, nullptr);
        abort();
        won_(std::move(won));
    }
    // Ends an attempt from inside its own signal: the socket goes once the signal is over.
    void drop(QTcpSocket* socket) {
        for (auto it = attempts_.begin(); it != attempts_.end(); ++it) {
            if (it->get() != socket) continue;
            QObject::disconnect(socket, nullptr, context_, nullptr);
            // Deleting the socket directly would destroy an object that is still emitting its
            // signal.
            it->release()->deleteLater();
            attempts_.erase(it);
            return;
        }
    }

    QObject* context_;
    Make make_;
    Won won_;
    Failed failed_;
    quint16 port_ = 0;
    int lookup_ = -1;
    QList<QHostAddress> addresses_;
    qsizetype at_ = 0;
    std::vector<std::unique_ptr<QTcpSocket>> attempts_;
    QTimer stagger_;
    QAbstractSocket::SocketError lastError_ = QAbstractSocket::UnknownSocketError;
    QString lastText_;
};

// One request on one connection: what came back and whether the connection can be kept.
struct HopResult {
    Reply reply;
    bool keep = false;
    HeaderList received; // the reply's headers as they came (for redirects)
};

} // namespace

// Returns when a reply is final or an error ended the request. url, method, body, headers and
// withLength describe the next request and are rewritten by a redirect; what belongs to one
// exchange lives inside the inner loop.
DirectOutcome DirectConnections::transfer(const Request& rq, const QSslConfiguration& tls,
                                          const DirectHooks& hooks) {
    DirectOutcome outcome;
    QUrl url = rq.url;
    QByteArray method = rq.method;
    QByteArray body = rq.body;
    // The headers the manager would send for this request; the wire layer adds the defaults.
    HeaderList headers;
    // The request's own headers come last, so one named User-Agent or Content-Type replaces the
    // value set here.
    if (!rq.userAgent.isEmpty()) setHeader(headers, "User-Agent", rq.userAgent);
    if (!rq.contentType.isEmpty()) setHeader(headers, "Content-Type", rq.contentType);
    for (const auto& h : rq.headers)
        setHeader(headers, h.first, h.second);
    // A POST or PUT without a body still announces length 0; -1 leaves the length out.
    bool withLength = !body.isEmpty() || method == "POST" || method == "PUT";

    for (int redirects = 0;; ++redirects) {
        HopResult hop;
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A second attempt, after a kept connection was found closed, takes a new one.
            bool reused = false;
            // Only the first attempt may reuse a connection, so the second cannot fail for the
            // same reason and the loop ends there.
            std::unique_ptr<Kept> conn = attempt == 0 ? take(url) : nullptr;
            if (conn) {
                reused = true;
            } else {
                conn = std::make_unique<Kept>();
                conn->scheme = url.scheme().toLower();
                conn->host = url.host().toLower();
                conn->port = defaultPort(url);
            }

            // --- one exchange on conn ---
            hop = HopResult{};
            const QByteArray head = wire::requestHead(method, url, headers, withLength ? body.size() : -1);
            const qint64 total = head.size() + body.size();
            wire::ReplyReader reader(method == "HEAD");
            // The context of the connections made below. Their handlers use this scope's variables
            // by reference and must not run once the exchange is over.
            QObject ctx;
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            // The references are short names for the flags that endedByLimits() reads after the
            // loop.
            TransferLimits limits;
            bool& timedOut = limits.timedOut;
            bool& aborted = limits.aborted;
            bool& tooLarge = limits.tooLarge;
            bool& reading = limits.reading;
            bool closed = false;
            qint64 written = 0;
            QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
            bool hadError = false, interrupted = false;
            QString errorText;
            QString sslText;
            ProgressPacer progress(hooks.progress);
            qint64 shownTotal = 0;
            // Switches from the connect limit to the read limit on the same timer. Until then the
            // connect limit covers name lookup, connecting, the TLS handshake and sending the
            // request. Without a read limit the timer has to be stopped, or the connect limit
            // would go on running.
            const auto armRead = [&] {
                reading = true;
                if (rq.readTimeoutMs > 0)
                    timer.start(rq.readTimeoutMs);
                else
                    timer.stop();
            };
            // The connection of the exchange: the kept one, or the one the dialer makes.
            QTcpSocket* s = conn->socket.get();
            const auto overCap = [&](qint64 bytes) {
                // A limit of 0 or less means none, and a body of exactly the limit still passes.
                if (rq.maxBodyBytes <= 0 || bytes <= rq.maxBodyBytes) return false;
                // Set before abort(), whose signals run handlers at once: the flag already decides
                // the outcome, whatever they record.
                tooLarge = true;
                if (s) s->abort();
                loop.quit();
                return true;
            };
            std::vector<char> piece;
            const auto readAvailable = [&] {
                // Stops at the end of the reply. Bytes still waiting in the socket then keep the
                // connection from being reused.
                while (s->bytesAvailable() > 0 && !reader.done() && !reader.failed()) {
                    piece.resize(size_t(qMin<qint64>(s->bytesAvailable(), kReadPiece)));
                    const qint64 n = s->read(piece.data(), qint64(piece.size()));
                    if (n <= 0) break;
                    const bool wasHead = reader.headDone();
                    reader.feed(piece.data(), qsizetype(n));
                    // True for the one piece that completes the head. An announced length over the
                    // limit is refused here, without waiting for the body, and the read limit
                    // starts again; later pieces of the body do not restart it.
                    if (!wasHead && reader.headDone()) {
                        armRead();
                        const qint64 announced = reader.expectedLength();
                        shownTotal = announced > 0 ? announced : 0;
                        if (overCap(shownTotal)) return;
                        progress.begin(shownTotal);
                    }
                    if (reader.headDone()) {
                        const qint64 received = reader.received();
                        // The announced length may be missing, so the bytes that really arrive are
                        // checked too.
                        if (overCap(received)) return;
                        progress.update(received, shownTotal);
                    }
                }
                if (reader.done() || reader.failed()) loop.quit();
            };
            const auto send = [&] {
                // Head and body go out in one write, since LowDelayOption stops the system from
                // gathering small writes into one packet.
                QByteArray out = head;
                out += body;
                s->write(out);
            };
            QObject::connect(&timer, &QTimer::timeout, &ctx, [&] {
                timedOut = true;
                if (s) s->abort();
                loop.quit();
            });
            // The exchange's signals, once there is a connection.
            const auto wire = [&] {
                QObject::connect(s, &QTcpSocket::bytesWritten, &ctx, [&](qint64 n) {
                    written += n;
                    // The wait for the reply begins when the last byte of the request is written.
                    // While no head has come, further writes start the read limit afresh.
                    if (!reading && written >= total)
                        armRead();
                    else if (reading && !reader.headDone())
                        armRead();
                });
                QObject::connect(s, &QTcpSocket::readyRead, &ctx, readAvailable);
                QObject::connect(s, &QTcpSocket::disconnected, &ctx, [&] {
                    closed = true;
                    // What arrived before the close is read first; endOfStream() then tells the
                    // reader that no more will come, which is the regular end of a body sent
                    // without a length.
                    readAvailable();
                    reader.endOfStream();
                    loop.quit();
                });
                QObject::connect(s, &QAbstractSocket::errorOccurred, &ctx,
                                 [&](QAbstractSocket::SocketError e) {
                                     // A close by the server is not counted as an error, as it may
                                     // be how the reply ends. Of real errors the first is kept,
                                     // because later ones tend to be its consequences.
                                     if (e == QAbstractSocket::RemoteHostClosedError) {
                                         closed = true;
                                         readAvailable();
                                         reader.endOfStream();
                                     } else if (!hadError) {
                                         hadError = true;
                                         socketError = e;
                                         errorText = s->errorString();
                                     }
                                     loop.quit();
                                 });
                if (auto* ssl = qobject_cast<QSslSocket*>(s)) {
                    QObject::connect(ssl, &QSslSocket::sslErrors, &ctx, [&](const QList<QSslError>& errors) {
                        // Keeps the first reason for the error message. The handler does not ask
                        // Qt to ignore the errors.
                        if (!errors.isEmpty() && sslText.isEmpty()) sslText = errors.first().errorString();
                    });
                    // A kept connection is encrypted already and would not signal it again, so its
                    // request is sent directly further below.
                    if (!reused) QObject::connect(ssl, &QSslSocket::encrypted, &ctx, send);
                }
            };
            Dialer dialer(
                &ctx,
                [&]() -> std::unique_ptr<QTcpSocket> {
                    std::unique_ptr<QTcpSocket> made;
                    if (isHttps(url)) {
                        // Connects as a plain socket at first, so that only the winner of the race
                        // goes through a TLS handshake.
                        auto* ssl = new QSslSocket;
                        ssl->setSslConfiguration(tls);
                        made.reset(ssl);
                    } else {
                        made = std::make_unique<QTcpSocket>();
                    }
                    // Without this, Qt would apply the application's proxy settings to the socket.
                    made->setProxy(QNetworkProxy::NoProxy);
                    return made;
                },
                [&](std::unique_ptr<QTcpSocket> socket) {
                    conn->socket = std::move(socket);
                    s = conn->socket.get();
                    s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                    // The handlers must be in place before the handshake or the sending starts, or
                    // their signals would be missed.
                    wire();
                    if (auto* ssl = qobject_cast<QSslSocket*>(s)) {
                        // Certificate and host name are checked against the name in the URL.
                        ssl->setPeerVerifyName(url.host());
                        ssl->startClientEncryption();
                    } else {
                        send();
                    }
                },
                [&](QAbstractSocket::SocketError e, const QString& text) {
                    hadError = true;
                    socketError = e;
                    errorText = text;
                    loop.quit();
                });
            if (hooks.setAbort)
                hooks.setAbort(&ctx, [&] {
                    aborted = true;
                    dialer.abort();
                    if (s) s->abort();
                    loop.quit();
                });
            // Asked after the handler is registered, so an abort requested earlier is noticed here
            // and a later one reaches the handler.
            if (hooks.abortRequested && hooks.abortRequested()) aborted = true;
            if (rq.connectTimeoutMs > 0) timer.start(rq.connectTimeoutMs);
            if (!aborted) {
                if (reused) {
                    wire();
                    send();
                } else {
                    dialer.start(url.host(), quint16(defaultPort(url)));
                }
                // A quit() given before exec() has no effect, so the loop is not entered when the
                // exchange is already decided by the reply or an abort.
                if (!reader.done() && !reader.failed() && !aborted)
                    loop.exec(QEventLoop::ExcludeUserInputEvents);
            }
            // The handler refers to variables of this exchange and must be withdrawn before they
            // go.
            if (hooks.setAbort) hooks.setAbort(nullptr, {});
            timer.stop();
            if (!timedOut && !aborted && !tooLarge && !reader.done() && !reader.failed() && !closed &&
                !hadError) {
                // The loop was ended from outside (the application quits).
                interrupted = true;
                if (s) s->abort();
            }
            dialer.abort();
            // Without an announced length the totals so far were 0. Passing the final count as
            // both values makes the pacer deliver it at once as complete.
            if (reader.done() && shownTotal == 0)
                progress.update(reader.received(), reader.received()); // the length is known now
            progress.finish();
            // The socket may live on in the kept list, while the handlers' variables end with this
            // pass.
            if (s) QObject::disconnect(s, nullptr, &ctx, nullptr);

            Reply& out = hop.reply;
            // The order of these tests decides what the caller is told. A limit comes first,
            // because stopping the socket may also have set closed or hadError; an arrived head
            // comes next, so a connection that breaks during the body still yields the reply.
            if (endedByLimits(rq, limits, out)) {
            } else if (reader.headDone()) {
                // An HTTP status arrived: the reply is data, also when the connection broke after it.
            } else if (interrupted) {
                out.error = ErrorKind::Other;
                out.errorMessage = noReplyMessage(rq);
            } else if (reused && !reader.anyBytes() && (closed || hadError)) {
                continue; // the server had closed the kept connection: again on a new one
            } else if (hadError) {
                out.error = kindOfSocketError(socketError);
                // For common failures a fixed text replaces the socket's own, so messages do not
                // depend on the system; a TLS failure adds the first certificate error noted.
                if (out.error == ErrorKind::Tls)
                    out.errorMessage = QStringLiteral("SSL handshake failed") +
                                       (sslText.isEmpty() ? QString() : QStringLiteral(": ") + sslText);
                else if (socketError == QAbstractSocket::ConnectionRefusedError)
                    out.errorMessage = QStringLiteral("Connection refused");
                else if (socketError == QAbstractSocket::HostNotFoundError)
                    out.errorMessage = QStringLiteral("Host %1 not found").arg(url.host());
                else
                    out.errorMessage = errorText.isEmpty() ? QStringLiteral("Connection failed") : errorText;
            } else if (reader.failed()) {
                out.error = ErrorKind::Other;
                out.errorMessage = QStringLiteral("Invalid HTTP reply from %1: %2")
                                       .arg(url.toDisplayString(), reader.error());
            } else {
                out.error = ErrorKind::Connection;
                out.errorMessage = QStringLiteral("Connection closed");
            }
            if (!out.failed()) {
                out.status = reader.status();
                out.reason = QString::fromLatin1(reader.reason());
                // The headers are kept unjoined for the redirect and challenge tests, while the
                // caller gets them joined.
                hop.received = reader.headers();
                out.headers = joinedHeaders(reader.headers());
                out.body = std::move(reader.body());
            }
            // The next request may use the connection only if it is still open, the reader allows
            // it and no byte is waiting that would be taken for the start of the next reply.
            hop.keep = !out.failed() && s && reader.keepAlive() &&
                       s->state() == QAbstractSocket::ConnectedState && s->bytesAvailable() == 0;
            if (hop.keep) keep(std::move(conn));
            break;
        }
        Reply& reply = hop.reply;
        if (reply.failed()) {
            outcome.reply = std::move(reply);
            return outcome;
        }
        const QByteArray location = headerValue(hop.received, "Location");
        if (isRedirectStatus(reply.status) && !location.isEmpty()) {
            // A relative Location is completed from the current URL: "/b" keeps its scheme, host
            // and port.
            const QUrl target = url.resolved(QUrl::fromEncoded(location));
            // redirects counts those already followed. The 20th is still followed (19 + 1 is not
            // above 20), the 21st ends with an error.
            if (redirects + 1 > kDirectMaxRedirects) {
                outcome.reply = Reply{};
                outcome.reply.error = ErrorKind::Redirect;
                outcome.reply.errorMessage = QStringLiteral("Too many redirects");
                return outcome;
            }
            const QString scheme = target.scheme().toLower();
            // A request that began encrypted is not continued in plain text; the other direction
            // is allowed.
            if (isHttps(url) && scheme == QLatin1String("http")) {
                outcome.reply = Reply{};
                outcome.reply.error = ErrorKind::Redirect;
                outcome.reply.errorMessage = QStringLiteral("Insecure redirect");
                return outcome;
            }
            // A target with another scheme or without a host is not followed, and the redirect
            // reply itself goes to the caller.
            if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                !target.host().isEmpty()) {
                // 307 and 308 repeat the request as it was; the others ask with GET (HEAD stays).
                if (reply.status != 307 && reply.status != 308 && method != "HEAD") {
                    method = "GET";
                    body.clear();
                    withLength = false;
                    for (qsizetype i = headers.size() - 1; i >= 0; --i)
                        if (headers[i].first.compare("Content-Type", Qt::CaseInsensitive) == 0)
                            headers.removeAt(i);
                }
                url = target;
                continue;
            }
        }
        // Marks the reply for a caller that can answer the challenge; the 401 itself is returned
        // with it like any other reply.
        if (reply.status == 401 && hooks.answersChallenges &&
            !headerValue(hop.received, "WWW-Authenticate").isEmpty())
            outcome.challenged = true;
        outcome.reply = std::move(reply);
        return outcome;
    }
}

} // namespace qz::net::detail
