#include "platform/net/http_engine.h"

#include "platform/net/body_decoder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QThread>
#include <QThreadStorage>
#include <QTimer>
#include <cstdlib>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace qz::net {

// Defined in http_request.cpp: the trusted set's extra certificates and its change count.
QList<QSslCertificate> extraTrustedCertificates();
quint64 trustGeneration();

namespace detail {

namespace {

constexpr qint64 kProgressIntervalMs = 20;
constexpr qint64 kMaxHeadBytes = 256 * 1024;
constexpr int kMaxHeaderFields = 1000;
constexpr int kMaxDecimalDigits = 18;
// A body is reserved by its announced length up to this much (the length is the peer's word).
constexpr qint64 kMaxBodyReserve = 256LL * 1024 * 1024;
// "Waits without limit" for the connect phase: libcurl takes 0 for its own default.
constexpr long kNoConnectLimitMs = 24L * 3600 * 1000;
constexpr size_t kSpareEasyHandles = 4;

QMutex g_testHostsMutex;
QHash<QString, QList<QHostAddress>> g_testHosts;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A decimal number of at most 18 digits (no sign, no blanks inside); -1 when it is none.
qint64 decimal(const QByteArray& text) {
    const QByteArray t = text.trimmed();
    if (t.isEmpty() || t.size() > kMaxDecimalDigits) return -1;
    qint64 n = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

QByteArray proxyAddress(const ProxySettings& p) {
    QByteArray host = p.host.trimmed().toUtf8();
    if (host.contains(':') && !host.startsWith('[')) host = '[' + host + ']';
    return "http://" + host + ':' + QByteArray::number(p.port);
}

struct Transfer;
class Engine;

// The notifiers of one libcurl socket.
class SocketWatch : public QObject {
public:
    SocketWatch(Engine* engine, curl_socket_t fd);
    void want(bool in, bool out);
    // libcurl is done with the socket: no more signals; the object goes once its signal is over.
    void retire();

private:
    Engine* engine_;
    curl_socket_t fd_;
    QSocketNotifier* read_ = nullptr;
    QSocketNotifier* write_ = nullptr;
};

// The multi handle of one calling thread with its connections, sockets and timer.
class Engine : public QObject {
public:
    Engine() {
        initCurlOnce();
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        makeMulti();
    }
    ~Engine() override {
        dropMulti();
        for (CURL* e : spare_)
            curl_easy_cleanup(e);
    }

    // Easy handles are kept for the next hops of this thread, reset so that nothing of an earlier
    // hop's settings stays: making and ending one costs about as much as a small request's own
    // work. A handler may send a request inside a hop, so there may be several.
    CURL* takeEasy() {
        if (spare_.empty()) return curl_easy_init();
        CURL* e = spare_.back();
        spare_.pop_back();
        curl_easy_reset(e);
        return e;
    }
    void giveBack(CURL* e) {
        if (!e) return;
        if (spare_.size() < kSpareEasyHandles)
            spare_.push_back(e);
        else
            curl_easy_cleanup(e);
    }

    static Engine* forThisThread();

    // Drops the kept connections when the trusted set changed since they were made (only
    // between requests: a running one holds them).
    void refreshTrust() {
        const quint64 now = trustGeneration();
        if (now == trust_ || inFlight_ > 0) return;
        trust_ = now;
        caBlob_.clear();
        const QList<QSslCertificate> extra = extraTrustedCertificates();
        if (!extra.isEmpty()) {
            // libcurl takes the blob in place of its CA file; its CA folder is still read. Without
            // such a folder the system's file goes into the blob first.
            CURL* probe = curl_easy_init();
            char* folder = nullptr;
            char* file = nullptr;
            if (probe &&
                (curl_easy_getinfo(probe, CURLINFO_CAPATH, &folder) != CURLE_OK || !folder ||
                 !QFileInfo(QString::fromLocal8Bit(folder)).isDir()) &&
                curl_easy_getinfo(probe, CURLINFO_CAINFO, &file) == CURLE_OK && file) {
                QFile f(QString::fromLocal8Bit(file));
                if (f.open(QIODevice::ReadOnly)) caBlob_ = f.readAll() + '\n';
            }
            if (probe) curl_easy_cleanup(probe);
            for (const QSslCertificate& c : extra)
                caBlob_ += c.toPem();
        }
        dropMulti();
        makeMulti();
    }
    const QByteArray& caBlob() const { return caBlob_; }

    void add(Transfer* t);
    void remove(Transfer* t);
    void act(curl_socket_t fd, int events);

    CURLM* multi() const { return multi_; }

private:
    void makeMulti() {
        multi_ = curl_multi_init();
        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Engine::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Engine::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    }
    void dropMulti() {
        if (multi_) curl_multi_cleanup(multi_);
        multi_ = nullptr;
        timer_.stop();
        for (auto& w : watches_)
            w.second->retire();
        watches_.clear();
    }
    void finished();

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        auto* e = static_cast<Engine*>(self);
        auto it = e->watches_.find(fd);
        if (what == CURL_POLL_REMOVE) {
            if (it != e->watches_.end()) {
                it->second->retire();
                e->watches_.erase(it);
            }
            return 0;
        }
        if (it == e->watches_.end()) it = e->watches_.emplace(fd, new SocketWatch(e, fd)).first;
        it->second->want(what & CURL_POLL_IN, what & CURL_POLL_OUT);
        return 0;
    }
    static int onTimer(CURLM*, long timeoutMs, void* self) {
        auto* e = static_cast<Engine*>(self);
        if (timeoutMs < 0)
            e->timer_.stop();
        else
            e->timer_.start(int(qMin<long>(timeoutMs, std::numeric_limits<int>::max())));
        return 0;
    }

    CURLM* multi_ = nullptr;
    QTimer timer_;
    std::unordered_map<curl_socket_t, SocketWatch*> watches_;
    std::vector<Transfer*> running_;
    int inFlight_ = 0;
    std::vector<CURL*> spare_;
    quint64 trust_ = ~0ull;
    QByteArray caBlob_;
};

SocketWatch::SocketWatch(Engine* engine, curl_socket_t fd) : QObject(engine), engine_(engine), fd_(fd) {}

void SocketWatch::want(bool in, bool out) {
    if (in && !read_) {
        read_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Read, this);
        QObject::connect(read_, &QSocketNotifier::activated, this,
                         [this] { engine_->act(fd_, CURL_CSELECT_IN); });
    }
    if (out && !write_) {
        write_ = new QSocketNotifier(qintptr(fd_), QSocketNotifier::Write, this);
        QObject::connect(write_, &QSocketNotifier::activated, this,
                         [this] { engine_->act(fd_, CURL_CSELECT_OUT); });
    }
    if (read_) read_->setEnabled(in);
    if (write_) write_->setEnabled(out);
}

void SocketWatch::retire() {
    if (read_) read_->setEnabled(false);
    if (write_) write_->setEnabled(false);
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    if (read_) QObject::disconnect(read_, nullptr, this, nullptr);
    if (write_) QObject::disconnect(write_, nullptr, this, nullptr);
    deleteLater();
}

// One hop while libcurl carries it: what arrived, and how it ended.
struct Transfer {
    const HopRequest& rq;
    CURL* easy = nullptr;
    QEventLoop* loop = nullptr;
    char curlError[CURL_ERROR_SIZE] = {};

    // The head of the reply being read (an interim reply's head is replaced by the next one).
    int status = 0;
    QByteArray reason;
    HeaderList headers;
    qint64 headBytes = 0;
    int fields = 0;
    bool headDone = false;
    bool chunked = false;
    qint64 rawLength = -1; // Content-Length as sent (packed bytes when packed)
    qint64 announced = -1; // the body's length once unpacked, when known
    std::unique_ptr<BodyDecoder> decoder;
    QByteArray body;          // the body, or with a sink the piece not handed on yet
    bool sinking = false;     // the body goes to rq.bodySink
    qint64 unpackedBytes = 0; // body bytes so far as unpacked (those handed on included)
    qint64 rawBytes = 0;      // body bytes as they came (packed, without chunk framing)
    qint64 uploaded = 0;

    // How it ended.
    bool done = false;
    bool woken = false;
    bool progressDue = false;
    CURLcode code = CURLE_OK;
    ErrorKind failKind = ErrorKind::None; // a fault our checks found in the reply
    QString failText;
    bool timedOut = false;
    bool reading = false; // the connection stood: the read time-out runs
    bool tooLarge = false;
    bool aborted = false;
    bool interrupted = false;

    QElapsedTimer lastBytes;
    QTimer idle;
    ProgressPacer* pacer = nullptr;

    explicit Transfer(const HopRequest& request) : rq(request) { idle.setSingleShot(true); }

    void wake() {
        woken = true;
        if (loop) loop->quit();
    }
    bool fail(ErrorKind kind, const QString& why) {
        if (failKind == ErrorKind::None) {
            failKind = kind;
            failText = why;
        }
        return false;
    }
    bool malformed(const QString& why) {
        return fail(ErrorKind::Other,
                    QStringLiteral("Invalid HTTP reply from %1: %2").arg(rq.url.toDisplayString(), why));
    }
    void noteBytes() {
        lastBytes.start();
        if (pacer && pacer->wanted() && headDone && pacer->due()) progressDue = true;
    }

    bool headerLine(const char* data, size_t size);
    bool endOfHead();
    bool bodyBytes(const char* data, size_t size);
    bool overCap(qint64 bytes) {
        if (rq.maxBodyBytes <= 0 || bytes <= rq.maxBodyBytes) return false;
        tooLarge = true;
        return true;
    }
};

bool Transfer::headerLine(const char* data, size_t size) {
    // Read in place: only the field's name and value are copied.
    QByteArrayView line(data, qsizetype(size));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // A new head: an interim reply's, the final one's, or one of libcurl's own rounds.
        status = 0;
        reason.clear();
        headers.clear();
        headBytes = qint64(size);
        fields = 0;
        headDone = false;
        chunked = false;
        rawLength = announced = -1;
        decoder.reset();
        body.clear();
        sinking = false;
        unpackedBytes = 0;
        rawBytes = 0;
        const qsizetype sp = line.indexOf(' ');
        const QByteArrayView rest = sp < 0 ? QByteArrayView() : line.sliced(sp + 1);
        const qsizetype sp2 = rest.indexOf(' ');
        status = (sp2 < 0 ? rest : rest.first(sp2)).toInt();
        reason = sp2 < 0 ? QByteArray() : rest.sliced(sp2 + 1).trimmed().toByteArray();
        return true;
    }
    if (headDone) return true; // trailer fields of a chunked body
    if (line.isEmpty()) {
        if (status >= 100 && status < 200 && status != 101) return true; // interim: the next head follows
        return endOfHead();
    }
    headBytes += qint64(size);
    if (headBytes > kMaxHeadBytes)
        return malformed(QStringLiteral("the reply's head is larger than %1 bytes").arg(kMaxHeadBytes));
    if ((line.startsWith(' ') || line.startsWith('\t')) && !headers.isEmpty()) {
        headers.last().second += ' ' + line.trimmed().toByteArray(); // a folded field goes on
        return true;
    }
    if (++fields > kMaxHeaderFields)
        return malformed(QStringLiteral("the reply's head has more than %1 fields").arg(kMaxHeaderFields));
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0) return malformed(QStringLiteral("a head line without a field name"));
    headers.append(
        {line.first(colon).trimmed().toByteArray(), line.sliced(colon + 1).trimmed().toByteArray()});
    return true;
}

bool Transfer::endOfHead() {
    headDone = true;
    const bool headRequest = rq.method == "HEAD";
    const bool bodyless = headRequest || status == 204 || status == 304;
    QByteArray transfer;
    QList<QByteArray> lengths;
    for (const auto& h : headers) {
        if (h.first.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0)
            transfer += h.second + ',';
        else if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0)
            for (const QByteArray& v : h.second.split(','))
                lengths.append(v.trimmed());
    }
    chunked = transfer.toLower().contains("chunked");
    if (transfer.isEmpty() && !lengths.isEmpty()) {
        // The body's end hangs on this number: one that is none, or two that differ, leave the
        // reply without a trustworthy end.
        for (const QByteArray& v : lengths)
            if (decimal(v) < 0)
                return malformed(
                    QStringLiteral("Content-Length \"%1\" is no number").arg(QString::fromLatin1(v)));
        for (const QByteArray& v : lengths)
            if (decimal(v) != decimal(lengths.first()))
                return malformed(QStringLiteral("two different Content-Length values (%1 and %2)")
                                     .arg(QString::fromLatin1(lengths.first()), QString::fromLatin1(v)));
        rawLength = decimal(lengths.first());
    }
    if (!bodyless) {
        for (const auto& h : headers)
            if (h.first.compare("Content-Encoding", Qt::CaseInsensitive) == 0)
                decoder = BodyDecoder::forCoding(h.second);
    }
    if (decoder) {
        // The header stays; the length goes, since it counts the packed bytes.
        for (qsizetype i = headers.size() - 1; i >= 0; --i)
            if (headers[i].first.compare("Content-Length", Qt::CaseInsensitive) == 0) headers.removeAt(i);
    } else if (!bodyless) {
        announced = rawLength;
    } else {
        announced = 0;
    }
    if (announced > 0 && overCap(announced)) return false;
    sinking = rq.bodySink && !bodyless && status >= 200 && status <= 299;
    if (announced > 0 && !sinking) body.reserve(qsizetype(qMin(announced, kMaxBodyReserve)));
    if (pacer && pacer->wanted()) progressDue = true;
    return true;
}

bool Transfer::bodyBytes(const char* data, size_t size) {
    rawBytes += qint64(size);
    const qsizetype before = body.size();
    if (decoder) {
        if (!decoder->feed(data, qsizetype(size), body)) return malformed(decoder->error());
    } else {
        body.append(data, qsizetype(size));
    }
    unpackedBytes += body.size() - before;
    if (overCap(unpackedBytes)) return false;
    if (sinking && !body.isEmpty()) {
        if (!rq.bodySink(QByteArrayView(body)))
            return fail(
                ErrorKind::Other,
                QStringLiteral("The reply from %1 could not be stored").arg(rq.url.toDisplayString()));
        body.resize(0); // keeps its room for the next piece
    }
    noteBytes();
    return true;
}

size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    t->lastBytes.start();
    return t->headerLine(data, size * n) ? size * n : 0;
}

size_t onBody(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    return t->bodyBytes(data, size * n) ? size * n : 0;
}

int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(self);
    if (ulnow != t->uploaded) {
        t->uploaded = ulnow;
        t->lastBytes.start(); // a request body still going out is no silence
    }
    return t->aborted ? 1 : 0;
}

// The connection stands and the request goes out: from now on the read time-out counts.
int onRequestReady(void* self, char*, char*, int, int) {
    auto* t = static_cast<Transfer*>(self);
    if (!t->reading) {
        t->reading = true;
        t->lastBytes.start();
        if (t->rq.readTimeoutMs > 0) t->idle.start(t->rq.readTimeoutMs);
    }
    return CURL_PREREQFUNC_OK;
}

QThreadStorage<Engine*>& engines() {
    static QThreadStorage<Engine*> storage;
    return storage;
}

// Ends the engine of the application's thread with its kept connections: when the application
// object goes, and at process exit (the test and benchmark programs keep theirs to the end).
void releaseApplicationEngine() {
    const QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread() && engines().hasLocalData())
        engines().setLocalData(nullptr);
}

Engine* Engine::forThisThread() {
    QThreadStorage<Engine*>& storage = engines();
    if (!storage.hasLocalData()) {
        storage.setLocalData(new Engine);
        const QCoreApplication* app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            qAddPostRoutine(releaseApplicationEngine);
            static const bool registered = (std::atexit(releaseApplicationEngine), true);
            Q_UNUSED(registered);
        }
    }
    return storage.localData();
}

void Engine::add(Transfer* t) {
    ++inFlight_;
    running_.push_back(t);
    curl_multi_add_handle(multi_, t->easy);
}

void Engine::remove(Transfer* t) {
    if (t->done) return;
    curl_multi_remove_handle(multi_, t->easy);
    t->idle.stop();
    t->done = true;
    --inFlight_;
    std::erase(running_, t);
    t->wake();
}

void Engine::finished() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        if (!t) continue;
        t->code = msg->data.result;
        remove(t);
    }
}

void Engine::act(curl_socket_t fd, int events) {
    if (!multi_) return;
    int running = 0;
    curl_multi_socket_action(multi_, fd, events, &running);
    finished();
    // Copied: a wake may not change the list, but a finished transfer left it above.
    const std::vector<Transfer*> now = running_;
    for (Transfer* t : now)
        if (t->progressDue) t->wake();
}

struct CurlList {
    curl_slist* list = nullptr;
    void add(const QByteArray& line) { list = curl_slist_append(list, line.constData()); }
    ~CurlList() { curl_slist_free_all(list); }
};

QString cutMessage(const Transfer& t) {
    QString what;
    if (t.rawLength >= 0 && !t.chunked)
        what = QStringLiteral("connection closed after %1 of %2 bytes").arg(t.rawBytes).arg(t.rawLength);
    else if (t.chunked)
        what = QStringLiteral("connection closed after %1 bytes, before the last chunk").arg(t.rawBytes);
    else
        what = QStringLiteral("connection closed after %1 bytes").arg(t.rawBytes);
    return QStringLiteral("The reply from %1 broke off: %2").arg(t.rq.url.toDisplayString(), what);
}

ErrorKind kindOf(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return ErrorKind::Connection;
    case CURLE_OPERATION_TIMEDOUT:
        return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return ErrorKind::Tls;
    case CURLE_TOO_MANY_REDIRECTS:
        return ErrorKind::Redirect;
    case CURLE_ABORTED_BY_CALLBACK:
        return ErrorKind::Aborted;
    default:
        return ErrorKind::Other;
    }
}

// The reply of a hop from how it ended.
void conclude(Transfer& t, HopResult& out) {
    Reply& r = out.reply;
    // Spelled out only for a message: a request that succeeds needs no display form.
    const auto url = [&t] { return t.rq.url.toDisplayString(); };
    if (t.easy && t.code != CURLE_OK) {
        long connect = 0;
        curl_easy_getinfo(t.easy, CURLINFO_HTTP_CONNECTCODE, &connect);
        out.connectStatus = int(connect);
    }
    if (t.timedOut) {
        r.error = ErrorKind::Timeout;
        r.errorMessage = QStringLiteral("Read timed out (%1 ms)").arg(t.rq.readTimeoutMs);
    } else if (t.tooLarge) {
        r.error = ErrorKind::TooLarge;
        r.errorMessage =
            QStringLiteral("The reply from %1 is larger than %2 bytes").arg(url()).arg(t.rq.maxBodyBytes);
    } else if (t.aborted) {
        r.error = ErrorKind::Aborted;
        r.errorMessage = QStringLiteral("Request aborted");
    } else if (t.interrupted) {
        r.error = ErrorKind::Other;
        r.errorMessage = QStringLiteral("No HTTP reply from %1").arg(url());
    } else if (t.failKind != ErrorKind::None) {
        r.error = t.failKind;
        r.errorMessage = t.failText;
    } else if (t.code == CURLE_PARTIAL_FILE) {
        r.error = ErrorKind::Connection;
        r.errorMessage = cutMessage(t);
    } else if (t.code == CURLE_OPERATION_TIMEDOUT) {
        r.error = ErrorKind::Timeout;
        r.errorMessage = t.reading ? QStringLiteral("Read timed out (%1 ms)").arg(t.rq.readTimeoutMs)
                                   : QStringLiteral("Connect timed out (%1 ms)").arg(t.rq.connectTimeoutMs);
    } else if (t.code != CURLE_OK) {
        // A fault in the framing after the head (chunks) is a malformed reply, not a lost line.
        r.error = t.code == CURLE_RECV_ERROR && t.headDone ? ErrorKind::Other : kindOf(t.code);
        QString detail = QString::fromLocal8Bit(t.curlError).trimmed();
        if (detail.isEmpty()) detail = QString::fromLatin1(curl_easy_strerror(t.code));
        if (r.error == ErrorKind::Tls)
            r.errorMessage = QStringLiteral("SSL handshake failed: %1").arg(detail);
        else if (t.code == CURLE_RECV_ERROR && t.headDone)
            r.errorMessage = QStringLiteral("Invalid HTTP reply from %1: %2").arg(url(), detail);
        else if (r.error == ErrorKind::Connection && t.code == CURLE_COULDNT_CONNECT)
            r.errorMessage = QStringLiteral("Connection refused (%1)").arg(detail);
        else
            r.errorMessage = detail;
    } else if (!t.headDone) {
        r.error = ErrorKind::Other;
        r.errorMessage = QStringLiteral("No HTTP reply from %1").arg(url());
    } else if (t.decoder && !t.decoder->finish()) {
        r.error = ErrorKind::Other;
        r.errorMessage = QStringLiteral("Invalid HTTP reply from %1: %2").arg(url(), t.decoder->error());
    }
    if (r.failed()) return;
    r.status = t.status;
    r.reason = QString::fromLatin1(t.reason);
    out.received = t.headers;
    r.body = std::move(t.body);
}

void setup(Transfer& t, Engine& engine, CurlList& headers, CurlList& resolve) {
    const HopRequest& rq = t.rq;
    CURL* e = t.easy;
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, rq.url.toEncoded(QUrl::RemoveFragment).constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.curlError);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &onRequestReady);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    // Packed bodies are undone here, where a damaged or short one is caught.
    curl_easy_setopt(e, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     rq.connectTimeoutMs > 0 ? long(rq.connectTimeoutMs) : kNoConnectLimitMs);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // A kept handle resumes no TLS session of an earlier hop: every new connection is checked.
    curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    if (!engine.caBlob().isEmpty()) {
        curl_blob blob{const_cast<char*>(engine.caBlob().constData()), size_t(engine.caBlob().size()),
                       CURL_BLOB_COPY};
        curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // No proxy unless one is given: the environment's proxy variables do not count.
    if (rq.proxy.isSet()) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxyAddress(rq.proxy).constData());
        if (!rq.proxy.user.isEmpty() || !rq.proxy.password.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, rq.proxy.user.toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, rq.proxy.password.toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PROXYAUTH, long(CURLAUTH_BASIC));
        }
    } else {
        curl_easy_setopt(e, CURLOPT_PROXY, "");
    }
    if (!rq.user.isEmpty() || !rq.password.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_USERNAME, rq.user.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_PASSWORD, rq.password.toUtf8().constData());
        curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(rq.basicOnly ? CURLAUTH_BASIC : CURLAUTH_ANY));
    }
    if (rq.forbidReuse) curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);

    if (rq.method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (rq.withBody) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(rq.body.size()));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, rq.body.constData());
        if (rq.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.method.constData());
    } else if (rq.method != "GET") {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, rq.method.constData());
    }
    const auto given = [&](const char* name) {
        for (const auto& h : rq.headers)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    for (const auto& h : rq.headers)
        headers.add(h.second.isEmpty() ? h.first + ';' : h.first + ": " + h.second);
    // libcurl's own additions the caller did not ask for stay out: "Expect: 100-continue" would
    // hold a body back for a second from servers that do not answer it.
    for (const char* name : {"Accept", "Expect"})
        if (!given(name)) headers.add(QByteArray(name) + ':');
    if (rq.withBody && !given("Content-Type")) headers.add("Content-Type:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);

    QMutexLocker lock(&g_testHostsMutex);
    const auto addresses = g_testHosts.constFind(rq.url.host().toLower());
    if (addresses != g_testHosts.constEnd()) {
        QByteArray line = rq.url.host().toUtf8() + ':' +
                          QByteArray::number(rq.url.port(rq.url.scheme() == u"https" ? 443 : 80)) + ':';
        for (qsizetype i = 0; i < addresses->size(); ++i) {
            const QHostAddress& a = addresses->at(i);
            if (i) line += ',';
            line += a.protocol() == QAbstractSocket::IPv6Protocol ? '[' + a.toString().toLatin1() + ']'
                                                                  : a.toString().toLatin1();
        }
        resolve.add(line);
        curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.list);
    }
}

} // namespace

bool ProgressPacer::due() const {
    return !begun_ || !since_.isValid() || since_.elapsed() >= kProgressIntervalMs;
}

void ProgressPacer::deliver(qint64 received, qint64 total) {
    heldReceived_ = -1;
    lastReceived_ = received;
    handler_(received, total);
    since_.start();
}

void ProgressPacer::begin(qint64 total) {
    if (begun_ || !handler_) return;
    begun_ = true;
    deliver(0, total > 0 ? total : 0);
}

void ProgressPacer::update(qint64 received, qint64 total) {
    if (!handler_ || received == 0 || received == lastReceived_) return;
    total = total > 0 ? total : 0;
    if (received == total || !since_.isValid() || since_.elapsed() >= kProgressIntervalMs)
        deliver(received, total);
    else
        heldReceived_ = received, heldTotal_ = total;
}

void ProgressPacer::finish() {
    if (handler_ && heldReceived_ >= 0) deliver(heldReceived_, heldTotal_);
}

void setHostAddressesForTests(const QString& host, const QList<QHostAddress>& addresses) {
    QMutexLocker lock(&g_testHostsMutex);
    if (addresses.isEmpty())
        g_testHosts.remove(host.toLower());
    else
        g_testHosts.insert(host.toLower(), addresses);
}

HopResult runHop(const HopRequest& rq, const HopHooks& hooks) {
    HopResult out;
    if (!QCoreApplication::instance()) {
        out.reply.error = ErrorKind::Other;
        out.reply.errorMessage = QStringLiteral("HTTP requests need an application object");
        return out;
    }
    Engine& engine = *Engine::forThisThread();
    engine.refreshTrust();
    Transfer t(rq);
    ProgressPacer pacer(hooks.progress);
    t.pacer = &pacer;
    CurlList headers, resolve;
    struct EasyHandle {
        Engine& engine;
        CURL* easy;
        ~EasyHandle() { engine.giveBack(easy); }
    } easy{engine, engine.takeEasy()};
    t.easy = easy.easy;
    if (!t.easy) {
        out.reply.error = ErrorKind::Other;
        out.reply.errorMessage = QStringLiteral("The HTTP engine could not start a request");
        return out;
    }
    setup(t, engine, headers, resolve);

    QEventLoop loop;
    QObject context;
    QObject::connect(&t.idle, &QTimer::timeout, &context, [&] {
        const qint64 quiet = t.lastBytes.elapsed();
        if (quiet < t.rq.readTimeoutMs) {
            t.idle.start(int(t.rq.readTimeoutMs - quiet));
            return;
        }
        t.timedOut = true;
        engine.remove(&t);
    });
    if (hooks.setAbort)
        hooks.setAbort(&context, [&] {
            t.aborted = true;
            if (!t.done) engine.remove(&t);
        });
    if (hooks.abortRequested && hooks.abortRequested()) {
        t.aborted = true;
        t.done = true;
    } else {
        engine.add(&t);
    }
    t.loop = &loop;
    while (!t.done) {
        t.woken = false;
        if (!t.progressDue) loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!t.woken && !t.progressDue && !t.done) {
            // The loop was ended from outside (the application quits).
            t.interrupted = true;
            engine.remove(&t);
        }
        if (t.progressDue) {
            t.progressDue = false;
            const qint64 total = t.announced > 0 ? t.announced : 0;
            if (t.headDone) {
                pacer.begin(total);
                pacer.update(t.unpackedBytes, total);
            }
        }
    }
    t.loop = nullptr;
    if (hooks.setAbort) hooks.setAbort(nullptr, {});
    t.idle.stop();
    conclude(t, out);
    if (!out.reply.failed()) {
        const qint64 size = t.unpackedBytes;
        pacer.begin(t.announced);
        pacer.update(size, t.announced > 0 ? t.announced : size); // the length is known now
    }
    pacer.finish();
    return out;
}

} // namespace detail
} // namespace qz::net
