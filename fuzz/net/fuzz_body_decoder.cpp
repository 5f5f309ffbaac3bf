// The unpacker of reply bodies: after the first byte, the bytes are a packed body as a server
// sent it. The first byte's low bit makes it gzip (else "deflate"); the rest of it chooses where
// the bytes are cut in two. The outcome must not depend on how the bytes arrive: whole, in those
// two parts, or byte by byte (for the first few KB) give the same success and the same body.
// Any difference, crash or sanitizer report is a finding.
#include "platform/net/body_decoder.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t bytewiseLimit = 4096; // byte by byte costs a call a byte

struct Outcome {
    bool ok;
    QByteArray body;
};

Outcome unpack(bool gzip, const char* data, size_t size, size_t cut, size_t step) {
    auto decoder = qz::net::BodyDecoder::forCoding(gzip ? "gzip" : "deflate");
    Outcome out{true, {}};
    for (size_t at = 0; at < size && out.ok;) {
        const size_t end = at < cut ? cut : size;
        const size_t n = end - at < step ? end - at : step;
        out.ok = decoder->feed(data + at, qsizetype(n), out.body);
        at += n;
    }
    out.ok = out.ok && decoder->finish();
    if (out.ok == decoder->error().isEmpty()) return out;
    abort(); // a failure always says why, a success never has a reason
}

bool same(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && (!a.ok || a.body == b.body);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool gzip = data[0] & 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    const size_t cut = length * (data[0] >> 1) / 127;
    const Outcome whole = unpack(gzip, bytes, length, length, length + 1);
    if (!same(whole, unpack(gzip, bytes, length, cut, length + 1))) abort();
    if (length <= bytewiseLimit && !same(whole, unpack(gzip, bytes, length, length, 1))) abort();
    return 0;
}
