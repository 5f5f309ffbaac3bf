/*
 * Unpacks a gzip or deflate body piece by piece with one zlib stream. feed() starts the stream on
 * the first bytes, for deflate after looking at two of them, and passes everything on to
 * inflateInto(), which appends to the caller's buffer. The first error is kept and makes later
 * calls of feed() and finish() return false; finish() must be called after the last piece, since
 * only it notices a body that was cut off.
 */
#include "platform/net/body_decoder.h"

#include <zlib.h>

namespace qz::net {

namespace {
constexpr int kInflateStep = 64 * 1024;
constexpr int kGzipWindow = 15 + 16; // zlib's window bits for gzip framing with its CRC check
constexpr int kZlibWindow = 15;
constexpr int kRawWindow = -15;
} // namespace

struct BodyDecoder::Stream {
    z_stream z{};
    bool open = false;
    // inflateEnd() is due only when inflateInit2() succeeded.
    ~Stream() {
        if (open) inflateEnd(&z);
    }
};

std::unique_ptr<BodyDecoder> BodyDecoder::forCoding(const QByteArray& contentEncoding) {
    // The value has to be one coding: a list such as "gzip, br" matches none and gives nullptr.
    const QByteArray coding = contentEncoding.trimmed().toLower();
    if (coding == "gzip" || coding == "x-gzip") return std::unique_ptr<BodyDecoder>(new BodyDecoder(true));
    if (coding == "deflate") return std::unique_ptr<BodyDecoder>(new BodyDecoder(false));
    return nullptr;
}

BodyDecoder::BodyDecoder(bool gzip) : z_(std::make_unique<Stream>()), gzip_(gzip) {}
// Defined here because the unique_ptr needs the complete Stream to delete it.
BodyDecoder::~BodyDecoder() = default;

bool BodyDecoder::fail(const QString& why) {
    if (error_.isEmpty()) error_ = why;
    return false;
}

bool BodyDecoder::start(int windowBits) {
    started_ = true;
    z_->open = inflateInit2(&z_->z, windowBits) == Z_OK;
    return z_->open || fail(QStringLiteral("the unpacker could not start"));
}

bool BodyDecoder::feed(const char* data, qsizetype size, QByteArray& out) {
    if (!error_.isEmpty()) return false;
    if (ended_ || size <= 0) return true;
    packedBytes_ += size;
    if (!started_) {
        if (gzip_) {
            if (!start(kGzipWindow)) return false;
        } else {
            // had is 0 or 1, the number of bytes held from earlier calls.
            const qsizetype had = held_.size();
            held_.append(data, qMin<qsizetype>(size, 2 - had));
            if (held_.size() < 2) return true;
            const auto cmf = quint8(held_[0]), flg = quint8(held_[1]);
            // The zlib header rule: method 8 in the low four bits, and both bytes as one number
            // divisible by 31. 0x78 0x9C gives 120 * 256 + 156 = 30876 = 996 * 31, so it is zlib.
            const bool zlib = (cmf & 0x0f) == 8 && (cmf * 256 + flg) % 31 == 0;
            if (!start(zlib ? kZlibWindow : kRawWindow)) return false;
            const QByteArray first = held_;
            held_.clear();
            // A byte held from an earlier call goes in first; data still holds the rest.
            if (had == 1) return inflateInto(first.constData(), 1, out) && inflateInto(data, size, out);
            return inflateInto(data, size, out);
        }
    }
    return inflateInto(data, size, out);
}

bool BodyDecoder::inflateInto(const char* data, qsizetype size, QByteArray& out) {
    z_stream& z = z_->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    z.avail_in = uInt(size);
    while (z.avail_in > 0 && !ended_) {
        const qsizetype at = out.size();
        out.resize(at + kInflateStep);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z.avail_out = kInflateStep;
        const int r = inflate(&z, Z_NO_FLUSH);
        // Cuts the buffer back to what was really produced; inflate() leaves the unused room in
        // avail_out.
        out.truncate(at + (kInflateStep - qsizetype(z.avail_out)));
        if (r == Z_STREAM_END) {
            ended_ = true;
        } else if (r == Z_DATA_ERROR && gzip_ && z.msg && qstrcmp(z.msg, "incorrect data check") == 0) {
            return fail(QStringLiteral("the gzip body fails its CRC check"));
        } else if (r != Z_OK && r != Z_BUF_ERROR) {
            return fail(gzip_ ? QStringLiteral("the gzip body is damaged")
                              : QStringLiteral("the deflate body is damaged"));
        } else if (r == Z_BUF_ERROR && z.avail_out != 0) {
            break;
        }
    }
    return true;
}

bool BodyDecoder::finish() {
    if (!error_.isEmpty()) return false;
    if (ended_ || packedBytes_ == 0) return true; // an empty body packs nothing
    return fail(gzip_ ? QStringLiteral("the gzip body ends before its packed data")
                      : QStringLiteral("the deflate body ends before its packed data"));
}

} // namespace qz::net
