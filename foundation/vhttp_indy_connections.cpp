/*
 * Sends name and value parameters to a server script over HTTP and returns the reply as lines or
 * as a stream. gethttpresult() escapes and optionally encrypts the parameters, sets up a
 * tqzHTTP_downloader on the stack and waits for it; run() there builds the query or body, does the
 * transfer and leaves status, text and error in its fields. Progress and requests for credentials
 * travel back through the relay pointer to the connection's event handlers. The connection keeps
 * its extra parameters, proxy data and timeout from one request to the next.
 */
#include "foundation/vhttp_indy_connections.h"

#include "foundation/ztools_encryption.h"
#include "platform/text/text_codec.h"
#include "platform/ui/message_dialog.h"

#include <QInputDialog>
#include <QMutex>
#include <cmath>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

constexpr int kBlockSize = 16;
constexpr int kBase64LineLength = 76;
constexpr int kSecondsLimit = 1000; // TimeOut values below this count as seconds
constexpr int kReadTimeoutFactor = 3;
const char kUserAgent[] = "Mozilla/3.11 (compatible; Norquell ERP)";
const char kFormContentType[] = "application/x-www-form-urlencoded";
// Marks an extra parameter whose value goes out unencrypted although encryption is on: "$nec$abc"
// is sent as "abc". Values passed directly to gethttpresult() are not checked for it.
const QString kNoEncryptPrefix = QStringLiteral("$nec$");

QMutex g_inputMutex;
tqzhttp_InputHandler g_inputHandler;

// The handler is copied under the lock and called outside it, so a handler that sets a new one
// does not deadlock on g_inputMutex. Without a handler, and with nobody to ask, the result is
// false; cancelling the dialog leaves value unchanged.
bool askInput(const QString& caption, const QString& prompt, QString& value, bool secret) {
    tqzhttp_InputHandler handler;
    {
        QMutexLocker lock(&g_inputMutex);
        handler = g_inputHandler;
    }
    if (handler) return handler(caption, prompt, value, secret);
    if (!qz::ui::canAskUser()) return false;
    bool ok = false;
    const QString answer = QInputDialog::getText(
        nullptr, caption, prompt, secret ? QLineEdit::Password : QLineEdit::Normal, value, &ok);
    if (ok) value = answer;
    return ok;
}

// TStrings.Text: lines split at CR LF, LF or CR; a final line break adds no empty line.
QStringList splitLines(const QString& text) {
    QStringList out;
    const char16_t* d = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = d[i];
        if (c != u'\r' && c != u'\n') continue;
        out.append(QString(reinterpret_cast<const QChar*>(d + start), i - start));
        // CR LF counts as one break, so "a\r\nb\n" gives two lines, while "a\n\nb" gives three
        // with an empty one in the middle.
        if (c == u'\r' && i + 1 < n && d[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < n) out.append(QString(reinterpret_cast<const QChar*>(d + start), n - start));
    return out;
}

// The URL as the request goes out: URL-encoded, blanks as "%20". Kept for the last URL of this
// thread, since a caller asks the same server script again and again.
QString encodedUrl(const QString& vurl) {
    thread_local QString lastIn, lastOut;
    // An empty URL equals the unset lastIn on the first call; the null test keeps that from
    // returning a result that was never computed. Being thread-local, the pair needs no lock.
    if (vurl == lastIn && !lastOut.isNull()) return lastOut;
    QByteArray url = QUrl(vurl.trimmed(), QUrl::TolerantMode).toEncoded();
    url.replace(' ', "%20");
    lastIn = vurl;
    lastOut = QString::fromUtf8(url);
    return lastOut;
}

// The parsed form of an encoded URL, likewise kept for the last one of this thread.
QUrl parsedUrl(const QByteArray& encoded) {
    thread_local QByteArray lastIn;
    thread_local QUrl lastOut;
    if (encoded == lastIn && !lastIn.isNull()) return lastOut;
    lastOut = QUrl::fromEncoded(encoded, QUrl::TolerantMode);
    lastIn = encoded;
    return lastOut;
}

// The escapes the server scripts undo.
QString escapeLine(QString line) {
    // Applied to the whole line after encryption, so the "+" and the line breaks that Base64
    // brings in are escaped as well: "a+b" becomes "a((PLUS))b".
    line.replace(u'+', QStringLiteral("((PLUS))"));
    line.replace(u'\r', QStringLiteral("((D))"));
    line.replace(u'\n', QStringLiteral("((A))"));
    line.replace(u'\t', QStringLiteral("((09))"));
    return line;
}

// Fills with zero bytes up to the minimum, then to a whole block: 5 bytes with a minimum of 16
// give 16, 20 bytes give 32, and 16 stay as they are. Empty input without a minimum stays empty.
QByteArray padded(QByteArray bytes, int minimum = 0) {
    if (bytes.size() < minimum) bytes.append(minimum - bytes.size(), '\0');
    const int rest = bytes.size() % kBlockSize;
    if (rest) bytes.append(kBlockSize - rest, '\0');
    return bytes;
}

// AES-CBC without padding over whole blocks; the key length decides 128, 192 or 256 bits.
QByteArray aesCbc(const QByteArray& data, const QByteArray& keyText, const QByteArray& ivText, bool encrypt) {
    QByteArray key = padded(keyText, kBlockSize);
    // Fetched once: a cipher named at each initialisation is looked up among the providers anew.
    static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CBC", nullptr);
    static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    // The length of the key text before padding decides: 10 bytes use AES-128, 20 use AES-192, 30
    // use AES-256. The cipher reads only as many key bytes as it needs, so text beyond 32 bytes
    // has no effect.
    const EVP_CIPHER* cipher = keyText.size() > 24 ? aes256 : keyText.size() > 16 ? aes192 : aes128;
    if (!cipher) throw std::runtime_error("AES-CBC is not available");
    if (key.size() < EVP_CIPHER_key_length(cipher))
        key.append(EVP_CIPHER_key_length(cipher) - key.size(), '\0');
    // The initialisation vector always has one block: a shorter text is filled with zero bytes, a
    // longer one is cut.
    const QByteArray iv = padded(ivText, kBlockSize).left(kBlockSize);
    // An incomplete last block is dropped, because a cipher without padding would fail on it: 40
    // bytes are processed as 32. encryptValue() pads beforehand and loses nothing; the rule
    // matters for replies.
    const QByteArray input = data.left(data.size() - data.size() % kBlockSize);
    QByteArray out(input.size() + kBlockSize, '\0');
    int n = 0, tail = 0;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx &&
              EVP_CipherInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                                reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) == 1;
    // Without this, encryption would add a block of its own, and decryption would look for such
    // padding and reject data that is filled with zero bytes.
    if (ok) EVP_CIPHER_CTX_set_padding(ctx, 0);
    ok = ok &&
         EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                          reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) == 1;
    ok = ok && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    // Freed before the result is tested, so the throw below leaks no context; a null pointer from
    // a failed allocation is accepted here.
    EVP_CIPHER_CTX_free(ctx);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    if (!ok) throw std::runtime_error("AES-CBC failed");
    out.truncate(n + tail);
    return out;
}

// Base64 with CR LF after every 76 characters, "==" removed.
QString base64Lines(const QByteArray& bytes) {
    const QByteArray b64 = bytes.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < b64.size(); i += kBase64LineLength) {
        if (i) out += "\r\n";
        out += b64.mid(i, kBase64LineLength);
    }
    // A line of 76 characters holds whole groups of four, so "==" is never split by a line break.
    // 16 bytes give 24 characters and 22 remain; a single "=" at the end is kept.
    out.replace("==", "");
    return QString::fromLatin1(out);
}

// Base64 that skips every character outside the alphabet and needs no padding.
QByteArray lenientBase64(const QByteArray& text) {
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/')
            clean += c;
    // One character left over holds only 6 bits and cannot form a byte, so it is dropped. Two or
    // three left over are valid and get back the "=" that base64Lines() or the filter above
    // removed: 22 characters become 24.
    if (clean.size() % 4 == 1) clean.chop(1);
    while (clean.size() % 4)
        clean += '=';
    return QByteArray::fromBase64(clean);
}

// Characters of 128 and above become "?", so this form loses them for good. A character stored as
// a surrogate pair gives two question marks.
QByteArray sevenBit(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    for (QChar c : text)
        out += c.unicode() < 128 ? char(c.unicode()) : '?';
    return out;
}

QString sevenBitText(const QByteArray& bytes) {
    QString out;
    for (char c : bytes)
        out += (uchar(c) < 128) ? QChar(uchar(c)) : QChar(u'?');
    return out;
}

// Callers encode name and value separately, so the "=" between them stays a separator. A charset
// that cannot be applied falls back to UTF-8 instead of failing the request; a blank becomes
// "%20", not "+".
QByteArray formEncode(const QString& text, const QString& charset) {
    QByteArray bytes;
    if (charset.isEmpty() || charset.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0) {
        bytes = text.toUtf8();
    } else {
        try {
            bytes = qz::text::encodeCodePage(text, charset.toLatin1().constData());
        } catch (const qz::text::CodePageError&) {
            bytes = text.toUtf8();
        }
    }
    return bytes.toPercentEncoding();
}

// Replies from 400 to 499 are kept apart from failures: run() stores neither text nor error for
// them, and gethttpresult() builds the message from the status.
bool isClientError(int status) {
    return status >= 400 && status <= 499;
}

// The first place of `what` in `text` from `from` on, without regard to case. A pattern that
// starts with a character without case (the tags: "<") is looked for by that character first:
// a reply is searched on every request, and the general search folds every character.
qsizetype indexOfNoCase(QStringView text, QStringView what, qsizetype from = 0) {
    // An empty pattern has no front() to read, so the general search deals with it.
    if (what.isEmpty()) return text.indexOf(what, from, Qt::CaseInsensitive);
    const char16_t first = what.front().unicode();
    const bool caseless =
        first < 0x80 && !((first >= u'a' && first <= u'z') || (first >= u'A' && first <= u'Z'));
    if (!caseless) return text.indexOf(what, from, Qt::CaseInsensitive);
    // The length test in the condition keeps sliced() within the text when the first character is
    // found near the end.
    for (qsizetype at = text.indexOf(QChar(first), from); at >= 0 && at + what.size() <= text.size();
         at = text.indexOf(QChar(first), at + 1))
        if (text.sliced(at, what.size()).compare(what, Qt::CaseInsensitive) == 0) return at;
    return -1;
}

} // namespace

// Setting an empty handler brings back the built-in dialog in askInput().
void qzhttp_setInputHandler(tqzhttp_InputHandler handler) {
    QMutexLocker lock(&g_inputMutex);
    g_inputHandler = std::move(handler);
}

// ---------------------------------------------------------------------------------------------

tqzHTTP_downloader::tqzHTTP_downloader(tqzHTTP_indy_Connections* relay, bool vPOST, qint64 vtag)
    : fBROWSER(new tqzhttp_Client), fPOST(vPOST), ftag(vtag) {
    // The lambdas keep the bare relay pointer, so the relay must outlive the downloader.
    // gethttpresult() ensures this by holding the downloader as a local variable.
    if (relay) fWorkingEvent = [relay](tqzHTTP_downloader* t) { relay->relayProgress(t); };
    qz::net::Handlers h;
    // A count of 0 opens a transfer and resets the counters; later counts only advance them.
    h.progress = [this](qint64 received, qint64 total) {
        if (received == 0)
            workBegin(total);
        else
            work(received);
    };
    if (relay) {
        h.serverCredentials = [relay](qz::net::Credentials& c) { return relay->serverAuthorization(c); };
        h.proxyCredentials = [relay](qz::net::Credentials& c) { return relay->proxyAuthorization(c); };
    }
    setHandlers(h);
}

tqzHTTP_downloader::~tqzHTTP_downloader() {
    try {
        // run() reads fBROWSER, so the transfer is stopped and waited for before the client is
        // deleted. Exceptions end here because a destructor must not let them out.
        abort();
        wait();
        delete fBROWSER;
    } catch (...) {
    }
}

void tqzHTTP_downloader::workBegin(qint64 max) {
    fWorkCountMax = max;
    fWorkCount = 0;
    if (fWorkingEvent) fWorkingEvent(this);
}

// The percentage is rounded: 50 of 200 bytes give 25, and 1 of 3 gives 33.
void tqzHTTP_downloader::work(qint64 count) {
    fWorkCount = count;
    // A transfer of unknown length has no maximum: no percentage (the earlier form divided by it).
    fPercent = fWorkCountMax > 0 ? int(std::lround(100.0 / double(fWorkCountMax) * double(count))) : 0;
    if (fWorkingEvent) fWorkingEvent(this);
}

void tqzHTTP_downloader::run() {
    // Works on a copy, so the address, method and body set below do not change the client's own
    // request.
    qz::net::Request rq = fBROWSER->request;
    QByteArray url = fURL.toUtf8();
    const bool haveLines = !fPostParams.isEmpty();
    // For GET the lines go into the query. Only the value is percent-encoded, and a line without
    // "=" becomes a name with an empty value: "q=a b" gives "q=a%20b", "q" gives "q=".
    if (haveLines && !fPOST) {
        QByteArrayList pairs;
        for (const QString& line : fPostParams) {
            const qsizetype eq = line.indexOf(u'=');
            const QString name = eq < 0 ? line : line.left(eq);
            const QString value = eq < 0 ? QString() : line.mid(eq + 1);
            pairs.append(name.toUtf8() + '=' + value.toUtf8().toPercentEncoding());
        }
        // A URL that has a query already gets the parameters appended to it.
        url += (url.contains('?') ? '&' : '?') + pairs.join('&');
    }
    rq.url = parsedUrl(url);

    QByteArrayList bodyFields;
    // Only the first "=" separates, so "a=b=c" becomes "a=b%3Dc". A line without one is encoded
    // whole and gets no "=" added.
    for (const QString& line : fPostParams) {
        const qsizetype eq = line.indexOf(u'=');
        bodyFields.append(eq < 0 ? formEncode(line, fCharset)
                                 : formEncode(line.left(eq), fCharset) + '=' +
                                       formEncode(line.mid(eq + 1), fCharset));
    }
    // For a stream result the parameters decide the method and fPOST is not consulted: lines with
    // more than blanks in them make it a POST.
    const bool post = fResultAsStream ? !fPostParams.join(QString()).trimmed().isEmpty() : fPOST;
    rq.method = post ? "POST" : "GET";
    if (post) rq.body = bodyFields.join('&');
    if (fResultAsStream) rq.bodySink = fResultSink;

    const qz::net::Reply reply = transfer(rq);
    fStatus = reply.status;
    fReason = reply.reason;
    // Transport errors and statuses from 500 up count as failures, the latter with a text such as
    // "HTTP/1.1 503" and the reason.
    QString failure;
    if (reply.failed())
        failure = reply.errorMessage;
    else if (reply.status >= 500)
        failure = QStringLiteral("HTTP/1.1 %1 %2").arg(reply.status).arg(reply.reason);

    if (fResultAsStream) {
        fResultStream.clear();
        // A body the sink did not take on its way (a status other than 2xx) goes there now.
        if (failure.isEmpty() && fResultSink && !isClientError(reply.status) && !reply.body.isEmpty() &&
            !fResultSink(QByteArrayView(reply.body)))
            failure = QStringLiteral("The reply from %1 could not be stored").arg(rq.url.toDisplayString());
        if (!failure.isEmpty()) {
            // A non-empty ferror_lastConnectError is what tells gethttpresult() that the request
            // failed. The stream form then returns the bare message, the text form below puts it
            // in an "OK=" and an "error=" line.
            ferror_lastConnectError = failure;
            fResultText.append(failure);
        } else if (!isClientError(reply.status)) {
            if (!fResultSink) fResultStream = reply.body;
            fResultText.append(QStringLiteral("OK=OK"));
        }
    } else if (!failure.isEmpty()) {
        ferror_lastConnectError = failure;
        fResultText.append(QStringLiteral("OK=") + failure);
        fResultText.append(QStringLiteral("error=") + failure);
    } else if (!isClientError(reply.status)) {
        QString text = qz::net::replyText(reply);
        if (fResultOnlyInnerHtml)
            text = GetInnerHtml(QStringLiteral("<BODY"), QStringLiteral("</body>"), text);
        // Has to come before splitLines(), which breaks at the CR put in here: "a<BR>b" ends up as
        // two lines.
        if (fResultBRtoNL) text = BRtoNL(text);
        fResultText = splitLines(text);
    }
    // Setting the count to the maximum leads relayProgress() into its end branch, provided the
    // maximum is not 0. The call goes through onCallerThread(), unlike those from workBegin() and
    // work().
    fWorkCount = fWorkCountMax;
    onCallerThread([this] {
        if (fWorkingEvent) fWorkingEvent(this);
    });
}

// ---------------------------------------------------------------------------------------------

tqzHTTP_indy_Connections::tqzHTTP_indy_Connections(qz::rtl::Component* AOwner)
    : Component(AOwner), fProxyParams(new tqzhttp_ProxyParams(this)), fStream(new QBuffer(this)) {}

tqzHTTP_indy_Connections::~tqzHTTP_indy_Connections() = default;

void tqzHTTP_indy_Connections::vhttp_parameter_add(_qzhttp_postparams& vrecord, const QString& vname,
                                                   const QString& vwert) {
    vrecord.name = vname;
    vrecord.value = vwert;
}

void tqzHTTP_indy_Connections::vhttp_parameter_intern_add(const QString& vname, const QString& vwert,
                                                          bool vuppercase) {
    // Nothing checks for an existing name, so a name added twice is sent twice, and with each
    // later request as well.
    fInternParams.append({vuppercase ? vname.toUpper() : vname, vuppercase ? vwert.toUpper() : vwert});
}

// The answer is whether why is still empty, so the caller must pass in an empty string.
bool tqzHTTP_indy_Connections::encryptionUsable(QString& why) const {
    if (!fdoEncryptQZType) {
        if (fEncryptKEY.isEmpty()) why = QStringLiteral("Encryption is on, but EncryptKEY is empty");
    } else if (fdoEncryptQZTypeID != 0 && fdoEncryptQZTypeID != 1) {
        why = QStringLiteral("Unknown encryption type %1").arg(fdoEncryptQZTypeID);
    }
    return why.isEmpty();
}

// The final return serves type 1, since encryptionUsable() has turned away other type numbers
// before a value gets here. With AES a value of 5 bytes is filled to 16 and goes out as 22 Base64
// characters.
QString tqzHTTP_indy_Connections::encryptValue(const QString& value) const {
    if (!fdoEncryptQZType)
        return base64Lines(
            aesCbc(padded(qz::text::encode(value, qz::text::Encoding::Ansi)), fEncryptKEY, fEncryptIV, true));
    if (fdoEncryptQZTypeID == 0) {
        const QString a = qz::text::decode(fEncryptKEY, qz::text::Encoding::Ansi);
        const QString b = qz::text::decode(fEncryptIV, qz::text::Encoding::Ansi);
        return qzEncodeCharCodes(qzEncryptString(a, b, value));
    }
    return QString::fromLatin1(sevenBit(value).toBase64());
}

QString tqzHTTP_indy_Connections::decryptLine(const QString& line) const {
    if (!fdoEncryptQZType) {
        QByteArray plain = aesCbc(lenientBase64(qz::text::encode(line, qz::text::Encoding::Ansi)),
                                  fEncryptKEY, fEncryptIV, false);
        // Cuts off the zero bytes that filled the last block: "abc" followed by 13 of them becomes
        // "abc" again. A zero byte inside the text would end it there too.
        const qsizetype nul = plain.indexOf('\0');
        if (nul >= 0) plain.truncate(nul);
        return QString::fromUtf8(plain);
    }
    if (fdoEncryptQZTypeID == 0) {
        const QString a = qz::text::decode(fEncryptKEY, qz::text::Encoding::Ansi);
        const QString b = qz::text::decode(fEncryptIV, qz::text::Encoding::Ansi);
        // The reverse order of encryptValue(): the character codes are undone first, then the
        // encryption.
        return qzDecryptString(a, b, qzDecodeCharCodes(line));
    }
    return sevenBitText(lenientBase64(line.toLatin1()));
}

QStringList tqzHTTP_indy_Connections::gethttpresult(const QString& vurl,
                                                    const QList<_qzhttp_postparams>& vparameters,
                                                    bool dontwaitforresult, bool vResultAsStream) {
    fBusy = true;
    // The destructor clears fBusy on each return below and also when an exception leaves the
    // method.
    struct NotBusy {
        bool& busy;
        ~NotBusy() { busy = false; }
    } notBusy{fBusy};
    fLastError.clear();
    // Emptied at the start, so that a request that fails does not leave the data of the previous
    // one in the stream.
    if (vResultAsStream) fStream->setData(QByteArray());

    // Checked before anything is sent, so unusable settings stop the request instead of letting
    // values out. The error takes the same shape as the ones run() produces.
    if (fdoEncrypt) {
        QString why;
        if (!encryptionUsable(why)) {
            fLastError = why;
            return vResultAsStream ? QStringList{why}
                                   : QStringList{QStringLiteral("OK=") + why, QStringLiteral("error=") + why};
        }
    }

    // The parameter lines; encrypted values are this request's copies, so the extra parameters
    // go out the same way with every request.
    QStringList lines;
    for (const _qzhttp_postparams& p : vparameters)
        if (!p.name.isEmpty())
            lines.append(escapeLine(p.name + u'=' + (fdoEncrypt ? encryptValue(p.value) : p.value)));
    for (const _qzhttp_postparams& p : fInternParams) {
        if (p.name.isEmpty()) continue;
        QString value = p.value;
        if (fdoEncrypt)
            value =
                value.startsWith(kNoEncryptPrefix) ? value.mid(kNoEncryptPrefix.size()) : encryptValue(value);
        lines.append(escapeLine(p.name + u'=' + value));
    }

    // In the earlier form the presence of parameter lines selects POST; otherwise fPOST does.
    const bool post = fEarlierForm ? !lines.isEmpty() : fPOST;
    tqzHTTP_downloader t(this, post, tag());
    t.fEarlierForm = fEarlierForm;
    t.fResultAsStream = vResultAsStream;
    t.fResultSink = fResultSink;
    t.fResultOnlyInnerHtml = fResultOnlyInnerHTML;
    t.fResultBRtoNL = fResultBRtoNL;
    t.fPostParams = lines;
    t.fCharset = fCharset;

    qz::net::Request& rq = t.fBROWSER->request;
    rq.userAgent = kUserAgent;
    rq.contentType = kFormContentType;
    // The handler's changes to the user agent or content type last, but proxy, headers and
    // timeouts are written after it and replace what it put there.
    if (qzOnNeedProxyConfig) qzOnNeedProxyConfig(t.fBROWSER);
    rq.proxy = {};
    // The proxy is used only with BasicAuthentication set; otherwise the cleared settings above go
    // out.
    if (fProxyParams->BasicAuthentication) {
        rq.proxy.host = fProxyParams->ProxyServer;
        rq.proxy.port = quint16(fProxyParams->ProxyPort);
        rq.proxy.user = fProxyParams->ProxyUsername;
        rq.proxy.password = fProxyParams->ProxyPassword;
    }
    rq.headers.clear();
    rq.headers.append({QByteArray("Content-Encoding"), fCharset.toLatin1()});
    rq.secureOrLoopbackOnly = fSecureOrLoopbackOnly;
    // The result is stored back, so the conversion happens once: 30 becomes 30000 and later
    // requests leave it alone. The read timeout is then 90000 milliseconds.
    if (fTimeOut < kSecondsLimit) fTimeOut *= 1000;
    rq.connectTimeoutMs = fTimeOut;
    rq.readTimeoutMs = fTimeOut * kReadTimeoutFactor;

    t.fURL = encodedUrl(vurl);

    t.runAndWait();

    // Failures come first, then the 4xx statuses, which yield one line such as "404: Not Found".
    // Past both tests the reply can be used.
    if (!t.ferror_lastConnectError.isEmpty()) {
        fLastError = t.ferror_lastConnectError;
        return t.fResultText;
    }
    if (isClientError(t.fStatus)) {
        fLastError = QStringLiteral("%1: %2").arg(t.fStatus).arg(t.fReason);
        return {fLastError};
    }
    if (vResultAsStream) fStream->setData(t.fResultStream);
    QStringList out = t.fResultText;
    // dontwaitforresult only leaves the reply undecrypted; the call has waited for the transfer
    // either way. Stream data is handed over undecrypted as well.
    if (fdoEncrypt && !dontwaitforresult && !vResultAsStream) {
        if (out.join(QString()).trimmed().isEmpty()) return {};
        try {
            for (QString& line : out)
                line = decryptLine(line);
        } catch (...) {
            // the lines stay as far as they were decrypted
        }
    }
    return out;
}

void tqzHTTP_indy_Connections::relayProgress(tqzHTTP_downloader* t) {
    try {
        // With a maximum of 200, a count of 0 reports the begin, 50 reports work and 200 the end.
        // A count above the maximum, as when the length is given as 0, calls no handler.
        if (t->fWorkCount == 0) {
            if (qzOnWorkBegin) qzOnWorkBegin(t, wmRead, t->fWorkCountMax);
        } else if (t->fWorkCount < t->fWorkCountMax) {
            if (qzOnWork) qzOnWork(t, wmRead, t->fWorkCount);
        } else if (t->fWorkCount == t->fWorkCountMax) {
            if (qzOnWorkEnd) qzOnWorkEnd(t, wmRead);
        }
    } catch (...) {
        // progress handlers cannot stop a transfer
    }
}

bool tqzHTTP_indy_Connections::serverAuthorization(tqzhttp_Authentication& a) {
    // A handler decides alone: when it leaves handled false, the stored user and password are not
    // tried.
    if (qzOnAuthorization) {
        bool handled = false;
        qzOnAuthorization(this, a, handled);
        return handled;
    }
    if (fstdUser.isEmpty() && fstdPassword.isEmpty()) return false;
    a.user = fstdUser;
    a.password = fstdPassword;
    return true;
}

bool tqzHTTP_indy_Connections::proxyAuthorization(tqzhttp_Authentication& a) {
    if (qzOnProxyAuthorization) {
        bool handled = false;
        qzOnProxyAuthorization(this, a, handled);
        return handled;
    }
    // Outside the earlier form a user name that is already set means no question. As an answer is
    // stored below, a rejected name does not bring the prompts up again.
    if (!fEarlierForm && !fProxyParams->ProxyUsername.trimmed().isEmpty()) return false;
    const QString caption = QStringLiteral("Proxy Authentication");
    QString user = fProxyParams->ProxyUsername;
    QString password = fProxyParams->ProxyPassword;
    // Each prompt stands alone, so cancelling one keeps its former value. Answers go into
    // fProxyParams and thus serve later requests too.
    if (askInput(caption, QStringLiteral("Proxy-Username:"), user, false)) fProxyParams->ProxyUsername = user;
    if (askInput(caption, QStringLiteral("Proxy-Password:"), password, true))
        fProxyParams->ProxyPassword = password;
    if (fProxyParams->ProxyUsername.isEmpty() && fProxyParams->ProxyPassword.isEmpty()) return false;
    a.user = fProxyParams->ProxyUsername;
    a.password = fProxyParams->ProxyPassword;
    return true;
}

// ---------------------------------------------------------------------------------------------

QString GetInnerHtml(const QString& vOpenTag, const QString& vCloseTag, const QString& vtext) {
    const QString open = vOpenTag.trimmed();
    const QString close = vCloseTag.trimmed();
    const qsizetype at = indexOfNoCase(vtext, open);
    // Without the opening tag the whole text comes back, while a missing closing tag gives an
    // empty result.
    if (at < 0) return vtext;
    QStringView rest = QStringView(vtext).sliced(at);
    // The opening tag is passed without its ">", so attributes are skipped here: "<body
    // class=x>Hi</body>" gives "Hi".
    const qsizetype gt = rest.indexOf(u'>');
    if (gt >= 0) rest = rest.sliced(gt + 1);
    const qsizetype end = indexOfNoCase(rest, close);
    return end < 0 ? QString() : rest.left(end).toString();
}

QString BRtoNL(const QString& vtext) {
    // Texts without a tag are returned without a search. Only "<br>" in any case is replaced;
    // "<br/>" stays as it is.
    if (!vtext.contains(u'<')) return vtext;
    QString out = vtext;
    out.replace(QStringLiteral("<br>"), QStringLiteral("\r"), Qt::CaseInsensitive);
    return out;
}

QString xmlescapestring(const QString& vtext) {
    QString out = vtext;
    // The ampersand must come first, or the ones in the entities below would be escaped again and
    // "<" would end as "&amp;lt;".
    out.replace(u'&', QStringLiteral("&amp;"));
    out.replace(u'"', QStringLiteral("&quot;"));
    out.replace(u'\'', QStringLiteral("&apos;"));
    out.replace(u'<', QStringLiteral("&lt;"));
    out.replace(u'>', QStringLiteral("&gt;"));
    // The listed letters become decimal references, "ä" for example "&#228;"; other characters
    // beyond ASCII pass unchanged.
    for (QChar c : QString::fromUtf8("ÄÖÜäöüßşğİıŞĞçÇ"))
        out.replace(c, QStringLiteral("&#%1;").arg(c.unicode()));
    return out;
}
