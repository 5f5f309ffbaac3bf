/*
 * Carries out a whole request as a series of hops: transfer() builds one HopRequest, hands it to
 * runHop() and, after a redirect or a credential challenge, changes that same hop and sends it
 * again until a reply or an error is final. The loop runs either on a started RequestThread or,
 * through perform(), on the caller's own thread, and handlers are always called on the thread the
 * RequestThread object belongs to. abort() may come from another thread and reaches the running
 * hop through a context registered under a mutex. The extra trusted certificates are process-wide
 * state behind a mutex of their own, with a counter that tells of changes. replyText() turns a
 * finished reply's bytes into text.
 */
#include "platform/net/http_request.h"

#include "platform/net/http_engine.h"
#include "platform/text/text_codec.h"

#include <QHostAddress>
#include <QLocale>
#include <QMutex>
#include <QStringDecoder>

namespace qz::net {

namespace {

// Twenty redirects are followed and the 21st ends the request with an error. The count covers the
// whole request and is not reset by credential rounds.
constexpr int kMaxRedirects = 20;
// A handler that keeps giving credentials the peer refuses would otherwise be asked forever.
constexpr int kMaxCredentialRounds = 3;
constexpr int kStatusUnauthorized = 401;
constexpr int kStatusProxyAuthRequired = 407;

// Guards g_extraTrusted and g_envTrustLoaded. The generation is atomic because trustGeneration()
// reads it without holding the lock.
QMutex g_trustMutex;
QList<QSslCertificate> g_extraTrusted;
bool g_envTrustLoaded = false;
std::atomic<quint64> g_trustGeneration{0}; // counts the changes of g_extraTrusted

bool isHttps(const QUrl& url) {
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// Puts the system locale first, then English, then anything: de_DE gives "de-DE,en,*", en_US gives
// "en-US,*" since English is already named, and the C locale gives "en,*".
QByteArray acceptLanguage() {
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QLatin1String("C")) return "en,*";
    if (locale.startsWith(QLatin1String("en-"))) return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

// A later header of the same name replaces an earlier one.
void setHeader(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
    // Runs backwards so that a removal shifts only entries that were already checked.
    for (qsizetype i = headers.size() - 1; i >= 0; --i)
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0) headers.removeAt(i);
    headers.append({name, value});
}

// A header present with an empty value counts as missing here and is replaced by the default.
void setDefault(HeaderList& headers, const QByteArray& name, const QByteArray& value) {
    if (headerValue(headers, name).isEmpty()) setHeader(headers, name, value);
}

void removeHeader(HeaderList& headers, const QByteArray& name) {
    for (qsizetype i = headers.size() - 1; i >= 0; --i)
        if (headers[i].first.compare(name, Qt::CaseInsensitive) == 0) headers.removeAt(i);
}

// Fields of one name joined into one ("a, b"; cookies one per line; the last Location counts).
HeaderList joinedHeaders(const HeaderList& received) {
    HeaderList out;
    for (const auto& h : received) {
        bool joined = false;
        for (auto& o : out) {
            // The first field of a name keeps its place and spelling; later ones only add to or
            // replace its value.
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

// The realm of a challenge ("Basic realm=\"erp\"").
QString realmOf(const QByteArray& challenge) {
    // The search runs on a lowered copy, but the value is cut from the original so that the realm
    // keeps its case. In Basic realm="erp" the match is at 6, the value starts at 12 and the
    // closing quote is at 4 within it, which leaves erp.
    const qsizetype at = challenge.toLower().indexOf("realm=");
    if (at < 0) return {};
    QByteArray v = challenge.mid(at + 6).trimmed();
    if (v.startsWith('"')) {
        // Without a closing quote the rest of the field is taken.
        const qsizetype end = v.indexOf('"', 1);
        return QString::fromUtf8(v.mid(1, end < 0 ? -1 : end - 1));
    }
    const qsizetype end = v.indexOf(',');
    return QString::fromUtf8(end < 0 ? v : v.left(end)).trimmed();
}

// Whether every challenge of the reply is Basic (then the answer goes at once).
bool basicOnly(const HeaderList& received, const char* field) {
    // Stays false when the reply has no such field, so no challenge does not pass for Basic alone.
    bool any = false;
    for (const auto& h : received) {
        if (h.first.compare(field, Qt::CaseInsensitive) != 0) continue;
        any = true;
        if (!h.second.trimmed().toLower().startsWith("basic")) return false;
    }
    return any;
}

} // namespace

QList<QSslCertificate> extraTrustedCertificates() {
    QMutexLocker lock(&g_trustMutex);
    if (!g_envTrustLoaded) {
        // Set before the file is read, so the environment is consulted once per process even if
        // the file yields no certificates.
        g_envTrustLoaded = true;
        const QString file = qEnvironmentVariable("QZ_NET_CA_FILE");
        if (!file.isEmpty()) {
            g_extraTrusted += QSslCertificate::fromPath(file, QSsl::Pem);
            ++g_trustGeneration;
        }
    }
    return g_extraTrusted;
}

quint64 trustGeneration() {
    extraTrustedCertificates(); // the environment's file counts from the first request on
    return g_trustGeneration.load();
}

QByteArray headerValue(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

QByteArray Reply::header(const QByteArray& name) const {
    return headerValue(headers, name);
}

void setExtraTrustedCertificates(const QList<QSslCertificate>& certificates) {
    // This call must come before the lock below: it takes the same mutex, which is not recursive,
    // and would otherwise deadlock.
    extraTrustedCertificates(); // the environment's file first, so that it is not read over these later
    QMutexLocker lock(&g_trustMutex);
    // Adds to the certificates already there; a second call does not replace those of the first.
    g_extraTrusted += certificates;
    ++g_trustGeneration;
}

bool secureOrLoopback(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https")) return true;
    if (scheme != QLatin1String("http")) return false;
    const QString host = url.host().toLower();
    return host == QLatin1String("localhost") || QHostAddress(host).isLoopback();
}

RequestThread::RequestThread(QObject* parent) : QThread(parent) {}

RequestThread::~RequestThread() {
    abort();
}

// Runs the transfer on the calling thread without starting a new one, so a caller on the object's
// own thread gets its handlers called directly.
void RequestThread::runAndWait() {
    run();
}

void RequestThread::abort() {
    // The flag is set before the context is looked at. If no hop has registered yet, there is
    // nothing to queue, and the flag is what stops the transfer, either before the next hop or
    // through abortRequested.
    abortRequested_ = true;
    std::lock_guard lock(abortMutex_);
    // Queued on an object of the transfer: when the transfer ended first, the call is dropped.
    if (activeContext_) QMetaObject::invokeMethod(activeContext_, activeAbort_, Qt::QueuedConnection);
}

void RequestThread::run() {
    reply_ = transfer(request_);
}

// Runs fn on the thread this object belongs to and returns once it is done, which is why callers
// may capture locals by reference. When the transfer runs on a started thread, the owning thread
// must keep serving events, or the transfer waits here for good.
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
    detail::HopRequest hop;
    hop.url = rq.url;
    hop.method = rq.method;
    hop.body = rq.body;
    // A POST or PUT with an empty body still counts as having one, so Content-Length: 0 goes out;
    // other methods send a body only if there is one.
    hop.withBody = !rq.body.isEmpty() || rq.method == "POST" || rq.method == "PUT";
    if (!rq.userAgent.isEmpty()) setHeader(hop.headers, "User-Agent", rq.userAgent);
    if (!rq.contentType.isEmpty()) setHeader(hop.headers, "Content-Type", rq.contentType);
    // These come after userAgent and contentType and so override them; the defaults below only
    // fill what is still missing.
    for (const auto& h : rq.headers)
        setHeader(hop.headers, h.first, h.second);
    setDefault(hop.headers, "Accept-Encoding", "gzip, deflate");
    setDefault(hop.headers, "Accept-Language", acceptLanguage());
    setDefault(hop.headers, "User-Agent", "Mozilla/5.0");
    hop.connectTimeoutMs = rq.connectTimeoutMs;
    hop.readTimeoutMs = rq.readTimeoutMs;
    hop.maxBodyBytes = rq.maxBodyBytes;
    hop.proxy = rq.proxy;
    hop.bodySink = rq.bodySink;

    detail::HopHooks hooks;
    if (handlers_.progress)
        hooks.progress = [this](qint64 received, qint64 total) {
            onCallerThread([&] { handlers_.progress(received, total); });
        };
    // Takes the same mutex as abort(), so abort() sees either a matching context and function or,
    // after the end of the hop, a null context.
    hooks.setAbort = [this](QObject* context, std::function<void()> fn) {
        std::lock_guard lock(abortMutex_);
        activeContext_ = context;
        activeAbort_ = std::move(fn);
    };
    hooks.abortRequested = [this] { return abortRequested_.load(); };

    const auto failed = [](ErrorKind kind, const QString& why) {
        Reply r;
        r.error = kind;
        r.errorMessage = why;
        return r;
    };
    // Checked before anything is sent; redirect targets are checked again in the loop.
    if (rq.secureOrLoopbackOnly && !secureOrLoopback(hop.url))
        return failed(ErrorKind::Other,
                      QStringLiteral("Plain HTTP to '%1' is refused: only https, or http to this machine")
                          .arg(hop.url.toDisplayString()));
    int redirects = 0, serverRounds = 0, proxyRounds = 0;
    for (;;) {
        if (abortRequested_) return failed(ErrorKind::Aborted, QStringLiteral("Request aborted"));
        detail::HopResult result = detail::runHop(hop, hooks);
        // A reference into result, so the reset below replaces the hop's own reply, and that is
        // what is returned if no credentials are given.
        Reply& reply = result.reply;
        if (reply.failed()) {
            if (result.connectStatus != kStatusProxyAuthRequired || !rq.proxy.isSet()) return reply;
            // The proxy asked for credentials before it opened the tunnel: a challenge as below.
            reply = Reply{};
            reply.status = kStatusProxyAuthRequired;
            reply.reason = QStringLiteral("Proxy Authentication Required");
        }
        const QByteArray location = headerValue(result.received, "Location");
        if (isRedirectStatus(reply.status) && !location.isEmpty()) {
            const QUrl target = hop.url.resolved(QUrl::fromEncoded(location));
            const QString scheme = target.scheme().toLower();
            if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                !target.host().isEmpty()) {
                if (++redirects > kMaxRedirects)
                    return failed(ErrorKind::Redirect, QStringLiteral("Too many redirects"));
                // A step from https down to http is refused even when secureOrLoopbackOnly is off,
                // and even if the target is this machine.
                if (isHttps(hop.url) && scheme == QLatin1String("http"))
                    return failed(ErrorKind::Redirect, QStringLiteral("Insecure redirect"));
                if (rq.secureOrLoopbackOnly && !secureOrLoopback(target))
                    return failed(
                        ErrorKind::Redirect,
                        QStringLiteral("Redirect to '%1' refused: only https, or http to this machine")
                            .arg(target.toDisplayString()));
                // 307 and 308 repeat the request as it was; the others ask with GET (HEAD stays).
                if (reply.status != 307 && reply.status != 308 && hop.method != "HEAD") {
                    hop.method = "GET";
                    hop.body.clear();
                    hop.withBody = false;
                    // Describes a body that is no longer sent.
                    removeHeader(hop.headers, "Content-Type");
                }
                // Server credentials belong to the host that asked for them.
                if (target.host().compare(hop.url.host(), Qt::CaseInsensitive) != 0 ||
                    target.port() != hop.url.port())
                    hop.user.clear(), hop.password.clear();
                hop.url = target;
                continue;
            }
        }
        // The round is counted last, so only challenges that a handler can answer use one up.
        // After three answers a fourth 401 is returned to the caller as an ordinary reply.
        if (reply.status == kStatusUnauthorized && handlers_.serverCredentials &&
            !headerValue(result.received, "WWW-Authenticate").isEmpty() &&
            ++serverRounds <= kMaxCredentialRounds) {
            // Starts with the credentials of the last try, so the handler can see what was
            // refused.
            Credentials c{hop.user, hop.password, realmOf(headerValue(result.received, "WWW-Authenticate")),
                          false};
            // Stays false if the handler throws, since onCallerThread() swallows the exception;
            // the challenge then counts as declined and the 401 is returned.
            bool given = false;
            onCallerThread([&] { given = handlers_.serverCredentials(c); });
            if (given) {
                hop.user = c.user;
                hop.password = c.password;
                hop.basicOnly = basicOnly(result.received, "WWW-Authenticate");
                hop.forbidReuse = true; // credentials a handler gave stay with this request
                continue;
            }
        }
        // Counted apart from the server's rounds, so a request may go through both kinds of
        // challenge.
        if (reply.status == kStatusProxyAuthRequired && rq.proxy.isSet() && handlers_.proxyCredentials &&
            ++proxyRounds <= kMaxCredentialRounds) {
            Credentials c{hop.proxy.user, hop.proxy.password,
                          realmOf(headerValue(result.received, "Proxy-Authenticate")), true};
            bool given = false;
            onCallerThread([&] { given = handlers_.proxyCredentials(c); });
            if (given) {
                hop.proxy.user = c.user;
                hop.proxy.password = c.password;
                hop.forbidReuse = true;
                continue;
            }
        }
        // Joined only for the caller. The steps above read the fields as received, since
        // basicOnly() has to look at each challenge field by itself.
        reply.headers = joinedHeaders(result.received);
        return reply;
    }
}

Reply perform(const Request& request, const Handlers& handlers) {
    RequestThread t;
    t.setRequest(request);
    t.setHandlers(handlers);
    t.runAndWait();
    return t.reply();
}

// Picks the encoding in a fixed order: a byte order mark wins over the Content-Type charset, then
// come a check for valid UTF-8 and last the ANSI code page.
QString replyText(const Reply& reply) {
    int bom = 0;
    const text::Encoding byBom = text::detectBom(reply.body, &bom);
    if (bom > 0) return text::decode(reply.body, byBom);
    const QByteArray type = reply.header("Content-Type");
    const int at = type.toLower().indexOf("charset=");
    if (at >= 0) {
        // Cuts the value out in steps: charset="windows-1251"; x=y loses everything from the
        // semicolon on, then the quotes, and leaves windows-1251.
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
    // One pass both checks and decodes valid UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    // The assignment does the actual decoding, so hasError() means something only after it.
    QString text = utf8(reply.body);
    if (!utf8.hasError()) return text;
    return text::decode(reply.body, text::Encoding::Ansi);
}

} // namespace qz::net
