/*
 * Writes the head of an HTTP/1.x request and reads the reply out of byte pieces that may be split
 * at any point; no socket is touched here. ReplyReader is a state machine: feed() gives bytes to
 * parseHead() until the head is complete, beginBody() then chooses the framing, and bodyBytes() or
 * chunkBytes() strip that framing and pass the payload to deliver(), which unpacks it if needed
 * and appends it to body_. finish() marks a complete body. endOfStream() has to be told of a
 * closed connection, since a body with neither length nor chunks ends only there. The first
 * failure stays in error_ and makes feed() refuse further bytes.
 */
#include "platform/net/http_wire.h"

#include <QHostAddress>
#include <QLocale>
#include <zlib.h>

namespace qz::net {

QByteArray headerValue(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

namespace wire {

namespace {

constexpr qsizetype kMaxHeadBytes = 256 * 1024;
// Counts fields of one head; folded lines join the field before them and are not counted.
constexpr int kMaxHeaderFields = 1000;
constexpr qsizetype kMaxChunkLineBytes = 8 * 1024;
// Room added to body_ for each inflate() call, so packed data of unknown unpacked size grows the
// body stepwise.
constexpr int kInflateStep = 64 * 1024;

// Unlike headerValue(), tells an absent field from one with an empty value. requestHead() needs
// that: a field the caller gave, even an empty one, displaces the default.
bool hasHeader(const HeaderList& headers, const char* name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Whether a comma-separated header names the token (compared without case).
bool listHas(const QByteArray& value, const char* token) {
    for (const QByteArray& part : value.split(','))
        if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The system locale first, then English, then anything: "de_DE" gives "de-DE,en,*", "en_US" gives
// "en-US,*", and the "C" locale, which names no language, gives "en,*".
QByteArray acceptLanguage() {
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == QLatin1String("C")) return "en,*";
    if (locale.startsWith(QLatin1String("en-"))) return (locale + QLatin1String(",*")).toLatin1();
    return (locale + QLatin1String(",en,*")).toLatin1();
}

QByteArray hostHeader(const QUrl& url) {
    const QString host = url.host();
    QByteArray out;
    QHostAddress address;
    if (address.setAddress(host))
        out = address.protocol() == QAbstractSocket::IPv6Protocol ? '[' + host.toLatin1() + ']'
                                                                  : host.toLatin1();
    else
        out = QUrl::toAce(host);
    // port() is -1 unless the URL names a port; one that is named is sent even when it is the
    // scheme's default.
    if (url.port() != -1) out += ':' + QByteArray::number(url.port());
    return out;
}

// A decimal number of at most 18 digits (no sign, no blanks inside); -1 when it is none.
qint64 decimal(const QByteArray& text) {
    const QByteArray t = text.trimmed();
    // 18 digits stay below 10^18, which fits a qint64, so the loop below needs no overflow check.
    if (t.isEmpty() || t.size() > 18) return -1;
    qint64 n = 0;
    for (const char c : t) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

} // namespace

QByteArray requestTarget(const QUrl& url) {
    QUrl copy = url;
    QUrl::FormattingOptions format(QUrl::RemoveFragment | QUrl::RemoveUserInfo | QUrl::FullyEncoded |
                                   QUrl::RemoveScheme | QUrl::RemoveAuthority);
    if (copy.path().isEmpty())
        copy.setPath(QStringLiteral("/"));
    else
        format |= QUrl::NormalizePathSegments;
    return copy.toEncoded(format);
}

// Defaults are written only for names missing from headers, so the caller's fields win and no
// default doubles them. A negative bodyLength means no body and leaves out Content-Length; 0
// announces an empty body.
QByteArray requestHead(const QByteArray& method, const QUrl& url, const HeaderList& headers,
                       qint64 bodyLength) {
    QByteArray out;
    out.reserve(512);
    out += method + ' ' + requestTarget(url) + " HTTP/1.1\r\n";
    if (!hasHeader(headers, "Host")) out += "Host: " + hostHeader(url) + "\r\n";
    for (const auto& h : headers)
        out += h.first + ": " + h.second + "\r\n";
    if (bodyLength >= 0 && !hasHeader(headers, "Content-Length"))
        out += "Content-Length: " + QByteArray::number(bodyLength) + "\r\n";
    if (!hasHeader(headers, "Connection")) out += "Connection: Keep-Alive\r\n";
    // Names the codings that beginBody() sets up an Inflater for; a default that offered others
    // would bring bodies that deliver() passes on still packed.
    if (!hasHeader(headers, "Accept-Encoding")) out += "Accept-Encoding: gzip, deflate\r\n";
    if (!hasHeader(headers, "Accept-Language")) out += "Accept-Language: " + acceptLanguage() + "\r\n";
    if (!hasHeader(headers, "User-Agent")) out += "User-Agent: Mozilla/5.0\r\n";
    out += "\r\n";
    return out;
}

// zlib's inflater over a packed body: gzip data, or for "deflate" zlib data or, as some servers
// send it, raw deflate data (told apart by the zlib header of the first two bytes).
struct ReplyReader::Inflater {
    z_stream z{};
    // True only after inflateInit2() succeeded, so the destructor never ends a stream that was not
    // set up.
    bool open = false;
    bool gzip;
    // Set even when the start fails. For "deflate" it also keeps deliver() from examining the
    // first two bytes again when it calls itself.
    bool started = false;
    // zlib reported the end of the packed data. Until then finish() takes the body as incomplete.
    bool ended = false;
    QByteArray held; // the first byte of "deflate" data, until the second shows its kind
    explicit Inflater(bool isGzip) : gzip(isGzip) {}
    ~Inflater() {
        if (open) inflateEnd(&z);
    }
    bool start(int windowBits) {
        started = true;
        open = inflateInit2(&z, windowBits) == Z_OK;
        return open;
    }
};

ReplyReader::ReplyReader(bool headRequest) : headRequest_(headRequest) {}
// Defined here because destroying inflater_ needs the complete Inflater type.
ReplyReader::~ReplyReader() = default;

// The size of the body as the caller will see it: the announced length for a plain body, 0 when
// there is none, -1 when unknown. A packed body gives -1 even with a Content-Length, because that
// length counts packed bytes.
qint64 ReplyReader::expectedLength() const {
    return framing_ == Framing::Length && !inflater_ ? announced_ : (framing_ == Framing::None ? 0 : -1);
}

bool ReplyReader::keepAlive() const {
    // The connection can carry another request only if this reply ended exactly where its framing
    // said. A body that runs to the close uses the connection up, and bytes beyond the reply would
    // be taken for the start of the next one.
    if (!done_ || failed() || cutShort_ || framing_ == Framing::ToEnd || extraBytes_ > 0) return false;
    // Every Connection field counts: together they are one list of options.
    QByteArray connection;
    for (const auto& h : headers_)
        if (h.first.compare("Connection", Qt::CaseInsensitive) == 0) connection += h.second + ',';
    if (listHas(connection, "close")) return false;
    // HTTP/1.1 keeps the connection unless told to close it; HTTP/1.0 keeps it only when the
    // server says keep-alive.
    return minorVersion_ >= 1 || listHas(connection, "keep-alive");
}

// Keeps the first reason, since later ones are mostly its consequences. Returns false so that a
// parsing step can fail and return in one statement.
bool ReplyReader::fail(const QString& why) {
    if (error_.isEmpty()) error_ = why;
    return false;
}

// Each step reports in used how much it took, and the loop passes on the rest; one piece may thus
// hold an interim reply, the final head and some body. Returns false once the reply is broken, and
// from then on.
bool ReplyReader::feed(const char* data, qsizetype size) {
    if (failed()) return false;
    if (size > 0) anyBytes_ = true;
    qsizetype at = 0;
    while (at < size) {
        if (done_) {
            // Bytes after a complete reply are not an error of that reply; they are only counted,
            // and keepAlive() then refuses the connection.
            extraBytes_ += size - at;
            return true;
        }
        qsizetype used = 0;
        const bool ok =
            headDone_ ? bodyBytes(data + at, size - at, used) : parseHead(data + at, size - at, used);
        if (!ok) return false;
        at += used;
    }
    return true;
}

bool ReplyReader::parseHead(const char* data, qsizetype size, qsizetype& used) {
    // The head ends with an empty line; bytes after it belong to the body (or the next head).
    qsizetype skipped = 0;
    if (headBuffer_.isEmpty())
        while (skipped < size && (data[skipped] == '\r' || data[skipped] == '\n'))
            ++skipped; // empty lines before a status line are read past
    // The position in headBuffer_ that matches data[0]; negative when empty lines were skipped.
    // With "\r\n" skipped it is -2, so the sum for used below counts those two bytes as well.
    const qsizetype before = headBuffer_.size() - skipped;
    headBuffer_.append(data + skipped, size - skipped);
    qsizetype end = -1, endLength = 0;
    // Searching resumes near the old end, not at the start, so a head that arrives in small pieces
    // is not scanned afresh each time. The tests look backwards from a '\n', which finds an empty
    // line split between two calls.
    for (qsizetype i = qMax<qsizetype>(0, before - 3); i < headBuffer_.size(); ++i) {
        if (headBuffer_[i] != '\n') continue;
        if (i >= 1 && headBuffer_[i - 1] == '\n') {
            end = i - 1, endLength = 2;
            break;
        }
        if (i >= 2 && headBuffer_[i - 1] == '\r' && headBuffer_[i - 2] == '\n') {
            end = i - 2, endLength = 3;
            break;
        }
    }
    // What does not begin like a status line fails at once (another protocol, TLS bytes), rather
    // than waiting for a head that will not come.
    static constexpr char kStatusStart[] = "HTTP/";
    // Compares only as many bytes as have arrived: "HT" passes and waits for more, while "HX"
    // fails. An empty buffer passes too.
    if (headBuffer_.left(5) != QByteArrayView(kStatusStart, qMin<qsizetype>(5, headBuffer_.size())))
        return fail(QStringLiteral("no HTTP status line"));
    if (end < 0) {
        used = size;
        if (headBuffer_.size() > kMaxHeadBytes) return fail(QStringLiteral("the reply's header is too long"));
        return true;
    }
    // headBuffer_ received the whole piece, body bytes included. used covers only the part up to
    // the empty line, so feed() hands the remainder on again and the buffer can be cleared.
    used = end + endLength - before;
    if (end > kMaxHeadBytes) return fail(QStringLiteral("the reply's header is too long"));
    const QByteArray head = headBuffer_.left(end);
    headBuffer_.clear();

    QList<QByteArray> lines = head.split('\n');
    // Only '\n' separates lines, so servers that send a bare LF are read too; the CR of a CRLF is
    // cut here.
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) line.chop(1);
        line.replace('\r', ' '); // a CR alone is no line end
    }
    const QByteArray& statusLine = lines.value(0);
    // "HTTP/1.x 200 Reason"
    if (!statusLine.startsWith("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
        statusLine[7] < '0' || statusLine[7] > '9')
        return fail(QStringLiteral("no HTTP status line"));
    minorVersion_ = statusLine[7] - '0';
    // Positions are fixed: in "HTTP/1.1 200 OK" the minor version is at 7, the code at 9 to 11 and
    // the reason from 13. Twelve characters are enough, so a missing reason is accepted.
    const QByteArray code = statusLine.mid(9, 3);
    if (decimal(code) < 100 || decimal(code) > 999 || (statusLine.size() > 12 && statusLine[12] != ' '))
        return fail(QStringLiteral("no HTTP status code"));
    status_ = int(decimal(code));
    reason_ = statusLine.mid(13).trimmed();
    headers_.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (!line.isEmpty() && (line[0] == ' ' || line[0] == '\t')) {
            // A folded line continues the value before it.
            if (headers_.isEmpty()) return fail(QStringLiteral("a continuation line without header"));
            headers_.last().second += ' ' + line.trimmed();
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0) {
            if (line.trimmed().isEmpty()) continue;
            return fail(QStringLiteral("a header line without name"));
        }
        if (headers_.size() >= kMaxHeaderFields) return fail(QStringLiteral("too many header fields"));
        headers_.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    // 101 is final, although it is a 1xx status: no further HTTP reply follows it.
    if (status_ < 200 && status_ != 101) {
        // An interim reply: the final one follows on the same connection.
        status_ = 0;
        reason_.clear();
        headers_.clear();
        // headDone_ stays false, so feed() calls parseHead() again for the bytes that follow.
        return true;
    }
    headDone_ = true;
    return beginBody();
}

// The order of the tests matters. Replies that cannot have a body come first, whatever their
// headers say; Transfer-Encoding then outranks Content-Length, so a length sent beside it is
// neither used nor checked.
bool ReplyReader::beginBody() {
    const QByteArray transfer = headerValue(headers_, "Transfer-Encoding");
    const QByteArray lengthText = headerValue(headers_, "Content-Length");
    if (headRequest_ || status_ < 200 || status_ == 204 || status_ == 304) {
        framing_ = Framing::None;
    } else if (!transfer.isEmpty() &&
               transfer.split(',').last().trimmed().compare("chunked", Qt::CaseInsensitive) == 0) {
        framing_ = Framing::Chunked;
    } else if (!transfer.isEmpty()) {
        framing_ = Framing::ToEnd; // another coding last: the body ends with the connection
    } else if (!lengthText.isEmpty()) {
        // Repeated Content-Length headers must agree.
        for (const auto& h : headers_)
            if (h.first.compare("Content-Length", Qt::CaseInsensitive) == 0 &&
                decimal(h.second) != decimal(lengthText))
                return fail(QStringLiteral("Content-Length headers that differ"));
        announced_ = decimal(lengthText);
        if (announced_ < 0) return fail(QStringLiteral("an invalid Content-Length"));
        framing_ = Framing::Length;
        // Counts bytes still to come on the connection, packed or not; bodyBytes() lowers it. For
        // a chunked body the same field holds the rest of the current chunk.
        remaining_ = announced_;
    } else {
        framing_ = Framing::ToEnd;
    }
    if (framing_ != Framing::None) {
        const QByteArray coding = headerValue(headers_, "Content-Encoding").trimmed().toLower();
        if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
            inflater_ = std::make_unique<Inflater>(coding != "deflate");
            // The length describes the packed bytes and would not match the unpacked body, so it
            // is dropped from the headers; announced_ and remaining_ keep it for the framing.
            // Going backwards keeps the indexes still to visit valid when a field is removed.
            for (qsizetype i = headers_.size() - 1; i >= 0; --i)
                if (headers_[i].first.compare("Content-Length", Qt::CaseInsensitive) == 0)
                    headers_.removeAt(i);
        }
    }
    // The announced number is only the server's word, so the memory set aside in advance is
    // capped; a longer body grows as it arrives.
    if (framing_ == Framing::Length && !inflater_ && announced_ > 0)
        body_.reserve(qsizetype(qMin(announced_, kMaxBodyReserve)));
    // Without body bytes to come, feed() may never reach bodyBytes(), so the reply has to be
    // finished here.
    if (framing_ == Framing::None || (framing_ == Framing::Length && remaining_ == 0)) finish();
    return !failed();
}

bool ReplyReader::bodyBytes(const char* data, qsizetype size, qsizetype& used) {
    switch (framing_) {
    case Framing::Length: {
        // Takes no more than the body's rest; anything beyond it is left for feed() to count as
        // extra.
        const qsizetype n = qsizetype(qMin<qint64>(remaining_, size));
        used = n;
        remaining_ -= n;
        if (!deliver(data, n)) return false;
        if (remaining_ == 0) finish();
        return !failed();
    }
    case Framing::Chunked:
        return chunkBytes(data, size, used);
    case Framing::ToEnd:
        used = size;
        return deliver(data, size);
    case Framing::None:
        break;
    }
    used = size;
    return true;
}

// Chunk borders and piece borders are unrelated, so chunkState_, remaining_ and lineBuffer_ carry
// the position over to the next call. The states run Size, Data, DataEnd and back to Size, until a
// chunk of size 0 leads to Trailer.
bool ReplyReader::chunkBytes(const char* data, qsizetype size, qsizetype& used) {
    // Reads one line of the chunk framing; false while it is incomplete.
    const auto line = [&](QByteArray& out) {
        const char* nl = static_cast<const char*>(memchr(data + used, '\n', size_t(size - used)));
        if (!nl) {
            // No line end yet: the part is kept in lineBuffer_ and the next call adds to it. With
            // used at size, the "continue" of the callers leaves the loop.
            lineBuffer_.append(data + used, size - used);
            used = size;
            return false;
        }
        lineBuffer_.append(data + used, nl - (data + used));
        used = nl - data + 1;
        if (lineBuffer_.endsWith('\r')) lineBuffer_.chop(1);
        out = std::move(lineBuffer_);
        lineBuffer_.clear();
        return true;
    };
    while (used < size && !done_) {
        if (lineBuffer_.size() > kMaxChunkLineBytes) return fail(QStringLiteral("a chunk line is too long"));
        QByteArray text;
        switch (chunkState_) {
        case ChunkState::Size: {
            if (!line(text)) continue;
            // What follows a semicolon is a chunk extension and is ignored.
            const qsizetype semicolon = text.indexOf(';');
            const QByteArray digits = (semicolon < 0 ? text : text.left(semicolon)).trimmed();
            // 15 hexadecimal digits are at most 2^60 - 1, so n cannot overflow. "1A;x" gives the
            // digits "1A" and 1 * 16 + 10 = 26 bytes.
            if (digits.isEmpty() || digits.size() > 15) return fail(QStringLiteral("an invalid chunk size"));
            qint64 n = 0;
            for (const char c : digits) {
                const int v = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
                if (v < 0) return fail(QStringLiteral("an invalid chunk size"));
                n = n * 16 + v;
            }
            remaining_ = n;
            chunkState_ = n == 0 ? ChunkState::Trailer : ChunkState::Data;
            break;
        }
        case ChunkState::Data: {
            const qsizetype n = qsizetype(qMin<qint64>(remaining_, size - used));
            if (!deliver(data + used, n)) return false;
            used += n;
            remaining_ -= n;
            if (remaining_ == 0) chunkState_ = ChunkState::DataEnd;
            break;
        }
        case ChunkState::DataEnd:
            if (!line(text)) continue;
            // The line after a chunk's data must be empty. Text here means that size and data
            // disagree, and reading on would take data for framing.
            if (!text.isEmpty()) return fail(QStringLiteral("a chunk without its line end"));
            chunkState_ = ChunkState::Size;
            break;
        case ChunkState::Trailer:
            // Trailer fields are read past; the empty line ends the body.
            if (!line(text)) continue;
            if (text.isEmpty()) finish();
            break;
        }
    }
    return !failed();
}

// Takes payload with the framing already removed. received_ counts what lands in body_, so
// unpacked bytes for a packed body.
bool ReplyReader::deliver(const char* data, qsizetype size) {
    if (size <= 0) return true;
    if (!inflater_) {
        body_.append(data, size);
        received_ += size;
        return true;
    }
    Inflater& f = *inflater_;
    if (f.ended) return true; // bytes after the end of the packed data are ignored
    if (!f.started) {
        if (f.gzip) {
            // 15 is zlib's largest window; adding 16 makes it expect a gzip header and check the
            // gzip trailer.
            if (!f.start(15 + 16)) return fail(QStringLiteral("the unpacker could not start"));
        } else {
            // had is 0 or 1: the first byte may have come alone in an earlier call, and the kind
            // shows only with two.
            const qsizetype had = f.held.size();
            f.held.append(data, qMin<qsizetype>(size, 2 - had));
            if (f.held.size() < 2) return true;
            const auto cmf = quint8(f.held[0]), flg = quint8(f.held[1]);
            // A zlib header has method 8 in the low four bits of its first byte, and its two bytes
            // read as one number divide by 31: 0x78 0x9C gives 120 * 256 + 156 = 30876 = 31 * 996.
            // Without such a header, the negative window size makes zlib read raw deflate.
            const bool zlib = (cmf & 0x0f) == 8 && (cmf * 256 + flg) % 31 == 0;
            if (!f.start(zlib ? 15 : -15)) return fail(QStringLiteral("the unpacker could not start"));
            const char held = f.held[0];
            f.held.clear();
            // A byte held from an earlier call goes in first; data still holds the rest.
            if (had == 1 && !deliver(&held, 1)) return false;
            // held only copied bytes from data, so the whole piece still has to go through the
            // inflater. started is set by now, so this call goes straight to unpacking.
            return deliver(data, size);
        }
    }
    f.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    f.z.avail_in = uInt(size);
    while (f.z.avail_in > 0) {
        const qsizetype at = body_.size();
        body_.resize(at + kInflateStep);
        f.z.next_out = reinterpret_cast<Bytef*>(body_.data() + at);
        f.z.avail_out = kInflateStep;
        const int r = inflate(&f.z, Z_NO_FLUSH);
        const qsizetype produced = kInflateStep - qsizetype(f.z.avail_out);
        // Cuts the step back to what inflate() wrote: with avail_out left at 65436, 65536 - 65436
        // = 100 bytes stay.
        body_.truncate(at + produced);
        received_ += produced;
        if (r == Z_STREAM_END) {
            f.ended = true;
            break;
        }
        if (r != Z_OK && r != Z_BUF_ERROR) return fail(QStringLiteral("the packed body is damaged"));
        // Z_BUF_ERROR is not damage, only no progress. With output room left, another turn would
        // achieve nothing, so the loop ends rather than spin.
        if (r == Z_BUF_ERROR && f.z.avail_out != 0) break;
    }
    return true;
}

// Called when the framing says the body is complete. A packed body must have reached its own end
// too, otherwise this fails and done_ stays false.
void ReplyReader::finish() {
    // Some replies name a coding but send no bytes, for example with Content-Length 0; the
    // inflater has then taken nothing in, and the body counts as empty.
    if (inflater_ && !inflater_->ended && received_ == 0 && inflater_->z.total_in == 0) {
        done_ = true; // an empty packed body
        return;
    }
    if (inflater_ && !inflater_->ended) {
        fail(QStringLiteral("the packed body ends early"));
        return;
    }
    done_ = true;
}

// The connection has closed. That is the proper end only for a body framed by the close; before
// the head is complete, or inside a counted or chunked body, the reply is cut short.
void ReplyReader::endOfStream() {
    if (done_ || failed()) return;
    if (headDone_ && framing_ == Framing::ToEnd) {
        finish();
        if (!failed()) return;
        // finish() fails here when packed data stops before its end. As the close caused that, it
        // is reported through cutShort_ in place of an error text.
        error_.clear();
    }
    cutShort_ = true;
}

} // namespace wire

} // namespace qz::net
