#include "platform/net/http_request.h"

#include "platform/net/http_direct.h"
#include "platform/net/http_wire.h"
#include "platform/text/text_codec.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QSslSocket>
#include <QThreadStorage>
#include <QTimer>
#include <cstdlib>
#include <memory>

namespace qz::net {

namespace {

constexpr int kMaxRedirects = 20;
// A handler that keeps giving credentials the peer refuses would otherwise be asked forever.
constexpr int kMaxCredentialRounds = 3;

QMutex g_trustMutex;
QList<QSslCertificate> g_extraTrusted;
bool g_envTrustLoaded = false;
std::atomic<quint64> g_trustGeneration{0}; // counts the changes of g_extraTrusted
std::atomic<bool> g_managerOnly{false};

QList<QSslCertificate> extraTrusted() {
    QMutexLocker lock(&g_trustMutex);
    if (!g_envTrustLoaded) {
        g_envTrustLoaded = true;
        const QString file = qEnvironmentVariable("QZ_NET_CA_FILE");
        if (!file.isEmpty()) g_extraTrusted += QSslCertificate::fromPath(file, QSsl::Pem);
    }
    return g_extraTrusted;
}

ErrorKind kindOf(QNetworkReply::NetworkError e) {
    switch (e) {
    case QNetworkReply::NoError:
        return ErrorKind::None;
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::UnknownProxyError:
        return ErrorKind::Connection;
    case QNetworkReply::TimeoutError:
    case QNetworkReply::ProxyTimeoutError:
        return ErrorKind::Timeout;
    case QNetworkReply::SslHandshakeFailedError:
        return ErrorKind::Tls;
    case QNetworkReply::InsecureRedirectError:
    case QNetworkReply::TooManyRedirectsError:
        return ErrorKind::Redirect;
    case QNetworkReply::OperationCanceledError:
        return ErrorKind::Aborted;
    default:
        return ErrorKind::Other;
    }
}

bool isRedirectError(QNetworkReply::NetworkError e) {
    return e == QNetworkReply::InsecureRedirectError || e == QNetworkReply::TooManyRedirectsError;
}

// An error of the connection itself, not one that only restates a received HTTP status.
bool isTransportError(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::NoError || e == QNetworkReply::ProxyAuthenticationRequiredError) return false;
    return e < QNetworkReply::ContentAccessDenied || e == QNetworkReply::ProtocolUnknownError ||
           e == QNetworkReply::ProtocolFailure;
}

// A request while it runs on the manager of its thread.
struct ActiveRequest {
    QNetworkReply* reply;
    QNetworkProxy proxy;
};

// The connections of one calling thread, kept while the thread lives, so that they (HTTP
// keep-alive, TLS sessions) are reused by its later requests: its own sockets, and the network
// manager for requests through a proxy or with credentials. The manager does the socket work on
// a request thread of its own; its signals, and so the handlers, reach the calling thread. Used
// on that thread only.
struct ThreadClient {
    detail::DirectConnections direct;
    QNetworkAccessManager manager;
    QList<ActiveRequest*> active; // running requests, the latest last (a handler may start one)
    int inFlight = 0;
    bool dropKept = false;           // clear kept connections before the next request
    quint64 trustGeneration = ~0ull; // of the trusted set that tls holds
    QSslConfiguration tls;

    ThreadClient() { manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy); }
    ActiveRequest* askedFor(const QNetworkProxy& proxy) const {
        for (qsizetype i = active.size() - 1; i >= 0; --i)
            if (active[i]->proxy.hostName() == proxy.hostName() && active[i]->proxy.port() == proxy.port())
                return active[i];
        return nullptr;
    }
};

QThreadStorage<ThreadClient*>& threadClients() {
    static QThreadStorage<ThreadClient*> clients;
    return clients;
}

// Ends the manager of the calling thread with its request thread and kept connections. Runs
// when the application object goes and at process exit (the test and benchmark programs keep
// theirs to the end); other threads end theirs as they finish.
void releaseThreadClient() {
    if (threadClients().hasLocalData()) threadClients().setLocalData(nullptr);
}

void releaseApplicationThreadClient() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread()) releaseThreadClient();
}

ThreadClient* threadClient(std::unique_ptr<ThreadClient>& temporary) {
    const QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Without an application object nothing would end a kept manager in time.
        temporary = std::make_unique<ThreadClient>();
        return temporary.get();
    }
    QThreadStorage<ThreadClient*>& clients = threadClients();
    if (!clients.hasLocalData()) {
        clients.setLocalData(new ThreadClient);
        if (app->thread() == QThread::currentThread()) qAddPostRoutine(releaseApplicationThreadClient);
    }
    return clients.localData();
}

// Registers the release at process exit once a first request has ended, so that it runs before
// the ends of what Qt set up for that request.
void releaseAtExit() {
    static const bool registered = (std::atexit(releaseApplicationThreadClient), true);
    Q_UNUSED(registered);
}

} // namespace

QByteArray Reply::header(const QByteArray& name) const {
    return headerValue(headers, name);
}

void setExtraTrustedCertificates(const QList<QSslCertificate>& certificates) {
    extraTrusted(); // the environment's file first, so that it is not read over these later
    QMutexLocker lock(&g_trustMutex);
    g_extraTrusted += certificates;
    ++g_trustGeneration;
}

RequestThread::RequestThread(QObject* parent) : QThread(parent) {}

RequestThread::~RequestThread() {
    abort();
    wait();
}

void RequestThread::runAndWait() {
    // Qt loads its TLS backend on first use and expects that on the application's thread.
    static const bool tlsLoaded = (QSslSocket::supportsSsl(), true);
    Q_UNUSED(tlsLoaded);
    run();
}

void useManagerOnly(bool on) {
    g_managerOnly = on;
}

void RequestThread::abort() {
    abortRequested_ = true;
    std::lock_guard lock(abortMutex_);
    // Queued on an object of the transfer: when the transfer ended first, the call is dropped.
    if (activeContext_) QMetaObject::invokeMethod(activeContext_, activeAbort_, Qt::QueuedConnection);
}

void RequestThread::run() {
    reply_ = transfer(request_);
}

void RequestThread::onCallerThread(const std::function<void()>& fn) {
    const auto guarded = [&fn] {
        try {
            fn();
        } catch (...) {
            // A handler's failure must not end the transfer.
        }
    };
    if (QThread::currentThread() == thread())
        guarded();
    else
        QMetaObject::invokeMethod(this, guarded, Qt::BlockingQueuedConnection);
}

Reply RequestThread::transfer(const Request& rq) {
    std::unique_ptr<ThreadClient> temporary;
    ThreadClient* client = threadClient(temporary);
    QNetworkAccessManager& nam = client->manager;
    const quint64 trust = g_trustGeneration.load();
    if (client->inFlight == 0 && (client->dropKept || client->trustGeneration != trust)) {
        // Kept connections and remembered credentials go: one failed, carried prompted
        // credentials, or was checked against another set of trusted certificates.
        nam.clearAccessCache();
        client->dropKept = false;
    }
    if (client->trustGeneration != trust) {
        client->direct.clear();
        client->trustGeneration = trust;
        client->tls = QSslConfiguration::defaultConfiguration();
        client->tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        const QList<QSslCertificate> extra = extraTrusted();
        if (!extra.isEmpty()) client->tls.addCaCertificates(extra);
    }
    if (!g_managerOnly && detail::directUsable(rq)) {
        detail::DirectHooks hooks;
        if (handlers_.progress)
            hooks.progress = [this](qint64 received, qint64 total) {
                onCallerThread([&] { handlers_.progress(received, total); });
            };
        hooks.setAbort = [this](QObject* context, std::function<void()> fn) {
            std::lock_guard lock(abortMutex_);
            activeContext_ = context;
            activeAbort_ = std::move(fn);
        };
        hooks.abortRequested = [this] { return abortRequested_.load(); };
        hooks.answersChallenges = bool(handlers_.serverCredentials);
        detail::DirectOutcome direct = client->direct.transfer(rq, client->tls, hooks);
        if (!temporary) releaseAtExit();
        // A challenge that a handler answers goes to the manager, which knows the schemes.
        if (!direct.challenged) return direct.reply;
    }
    // The manager's proxy is taken by each request as it is created; the kept connections are
    // told apart by proxy host, port, user and password.
    if (rq.proxy.isSet())
        nam.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, rq.proxy.host.trimmed(), rq.proxy.port,
                                   rq.proxy.user, rq.proxy.password));
    else
        nam.setProxy(QNetworkProxy::NoProxy);

    QNetworkRequest req(rq.url);
    req.setMaximumRedirectsAllowed(kMaxRedirects);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // The manager outlives the request: no cookies carried from one request to the next.
    req.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    req.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    if (!rq.userAgent.isEmpty()) req.setRawHeader("User-Agent", rq.userAgent);
    if (!rq.contentType.isEmpty()) req.setRawHeader("Content-Type", rq.contentType);
    for (const auto& h : rq.headers)
        req.setRawHeader(h.first, h.second);
    req.setSslConfiguration(client->tls);

    // An empty body goes without upload device (Qt then reports the request as sent, which the
    // time-outs need); Content-Length 0 tells the server there is none.
    if (rq.body.isEmpty() && (rq.method == "POST" || rq.method == "PUT"))
        req.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    std::unique_ptr<QNetworkReply> owned(rq.body.isEmpty() ? nam.sendCustomRequest(req, rq.method)
                                                           : nam.sendCustomRequest(req, rq.method, rq.body));
    QNetworkReply* const r = owned.get();
    ActiveRequest active{r, nam.proxy()};
    client->active.append(&active);
    ++client->inFlight;

    int serverRounds = 0;
    int proxyRounds = 0;
    bool prompted = false;
    QEventLoop loop;
    const QMetaObject::Connection serverAuth =
        QObject::connect(&nam, &QNetworkAccessManager::authenticationRequired, &loop,
                         [&](QNetworkReply* asking, QAuthenticator* auth) {
                             if (asking != r) return;
                             if (!handlers_.serverCredentials || ++serverRounds > kMaxCredentialRounds)
                                 return;
                             prompted = true;
                             Credentials c{auth->user(), auth->password(), auth->realm(), false};
                             bool given = false;
                             onCallerThread([&] { given = handlers_.serverCredentials(c); });
                             if (!given) return;
                             auth->setUser(c.user);
                             auth->setPassword(c.password);
                         });
    const QMetaObject::Connection proxyAuth =
        QObject::connect(&nam, &QNetworkAccessManager::proxyAuthenticationRequired, &loop,
                         [&](const QNetworkProxy& proxy, QAuthenticator* auth) {
                             // The signal names no reply: the latest running request through that proxy
                             // answers.
                             if (client->askedFor(proxy) != &active) return;
                             if (++proxyRounds > kMaxCredentialRounds) return;
                             Credentials c{proxy.user(), proxy.password(), auth->realm(), true};
                             bool given = false;
                             // Stored proxy credentials are tried first, then the handler is asked.
                             if (proxyRounds == 1 && !c.user.isEmpty()) {
                                 given = true;
                             } else if (handlers_.proxyCredentials) {
                                 prompted = true;
                                 onCallerThread([&] { given = handlers_.proxyCredentials(c); });
                             }
                             if (!given) return;
                             auth->setUser(c.user);
                             auth->setPassword(c.password);
                         });

    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    bool reading = false;
    const auto overCap = [&](qint64 bytes) {
        if (rq.maxBodyBytes <= 0 || bytes <= rq.maxBodyBytes) return false;
        tooLarge = true;
        r->abort();
        return true;
    };
    QObject::connect(&timer, &QTimer::timeout, [&] {
        timedOut = true;
        r->abort();
    });
    const auto armRead = [&] {
        reading = true;
        if (rq.readTimeoutMs > 0)
            timer.start(rq.readTimeoutMs);
        else
            timer.stop();
    };
    if (rq.connectTimeoutMs > 0) timer.start(rq.connectTimeoutMs);
    QObject::connect(r, &QNetworkReply::requestSent, armRead);
    QObject::connect(r, &QNetworkReply::uploadProgress, [&](qint64, qint64) {
        if (reading) armRead();
    });
    detail::ProgressPacer progress(handlers_.progress ? [this](qint64 received, qint64 total) {
        onCallerThread([&] { handlers_.progress(received, total); });
    } : std::function<void(qint64, qint64)>());
    // The body is taken over as it arrives, into one buffer sized by Content-Length (within
    // reason: the header is the peer's word), so that the reply's own buffer stays small.
    QByteArray body;
    const auto takeBody = [&] {
        const qint64 n = r->bytesAvailable();
        if (n <= 0) return;
        const qsizetype at = body.size();
        body.resize(at + qsizetype(n));
        const qint64 got = r->read(body.data() + at, n);
        body.truncate(at + qsizetype(qMax<qint64>(got, 0)));
    };
    QObject::connect(r, &QNetworkReply::metaDataChanged, [&] {
        armRead();
        const qint64 total = r->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (overCap(total)) return;
        if (total > 0 && body.capacity() < total) body.reserve(qsizetype(qMin(total, wire::kMaxBodyReserve)));
        progress.begin(total);
    });
    QObject::connect(r, &QNetworkReply::downloadProgress, [&](qint64 received, qint64 total) {
        armRead();
        if (overCap(received)) return;
        progress.update(received, total);
    });
    QObject::connect(r, &QNetworkReply::readyRead, takeBody);
    QObject::connect(r, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    {
        std::lock_guard lock(abortMutex_);
        activeContext_ = r;
        activeAbort_ = [r] { r->abort(); };
        if (abortRequested_) r->abort();
    }
    if (!r->isFinished()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    {
        std::lock_guard lock(abortMutex_);
        activeContext_ = nullptr;
        activeAbort_ = {};
    }
    timer.stop();
    QObject::disconnect(serverAuth);
    QObject::disconnect(proxyAuth);
    client->active.removeOne(&active);
    --client->inFlight;
    if (!temporary) releaseAtExit();
    progress.finish();

    Reply out;
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError e = r->error();
    if (detail::endedByLimits(rq, {timedOut, reading, tooLarge, abortRequested_.load()}, out)) {
        // a time-out, the size limit or abort() ended it
    } else if (status.isValid() && status.toInt() > 0 && !isRedirectError(e)) {
        // An HTTP status arrived: the reply is data, whatever the status says.
    } else if (e != QNetworkReply::NoError) {
        out.error = kindOf(e);
        out.errorMessage = r->errorString();
    } else if (!status.isValid()) {
        out.error = ErrorKind::Other;
        out.errorMessage = detail::noReplyMessage(rq);
    }
    // A connection that failed, was cut short or carried prompted credentials is not kept (a
    // status that arrived before the connection broke, a body cut off, counts as broken).
    if (out.failed() || isTransportError(e) || prompted) client->dropKept = true;
    if (!out.failed()) {
        out.status = status.toInt();
        out.reason =
            QString::fromLatin1(r->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
        out.headers = r->rawHeaderPairs();
        takeBody();
        out.body = std::move(body);
    }
    return out;
}

Reply perform(const Request& request, const Handlers& handlers) {
    RequestThread t;
    t.setRequest(request);
    t.setHandlers(handlers);
    t.runAndWait();
    return t.reply();
}

QString replyText(const Reply& reply) {
    int bom = 0;
    const text::Encoding byBom = text::detectBom(reply.body, &bom);
    if (bom > 0) return text::decode(reply.body, byBom);
    const QByteArray type = reply.header("Content-Type");
    const int at = type.toLower().indexOf("charset=");
    if (at >= 0) {
        QByteArray cs = type.mid(at + 8);
        const int end = cs.indexOf(';');
        if (end >= 0) cs.truncate(end);
        cs = cs.trimmed();
        if (cs.startsWith('"') && cs.endsWith('"') && cs.size() >= 2) cs = cs.mid(1, cs.size() - 2);
        if (cs.compare("utf-8", Qt::CaseInsensitive) == 0)
            return text::decode(reply.body, text::Encoding::Utf8);
        if (!cs.isEmpty()) {
            try {
                return text::decodeCodePage(reply.body, cs.constData());
            } catch (const text::CodePageError&) {
                // an unknown charset: fall through to the content rules
            }
        }
    }
    if (text::isValidUtf8(reply.body)) return text::decode(reply.body, text::Encoding::Utf8);
    return text::decode(reply.body, text::Encoding::Ansi);
}

} // namespace qz::net
