// The HTTP/1.1 reply reader: after the first byte, the bytes are what a connection delivered
// until it closed. The first byte's low bit makes it the reply to a HEAD request; the rest of it
// chooses where the bytes are cut in two. The reading must not depend on how the bytes arrive:
// whole, in those two parts, or byte by byte (for the first few KB) give the same status,
// headers, body and outcome. Any difference, crash or sanitizer report is a finding.
#include "platform/net/http_wire.h"

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t bytewiseLimit = 4096; // byte by byte costs a call a byte

struct Reading {
    bool headDone, done, failed, cutShort, keepAlive;
    int status;
    QByteArray reason;
    qz::net::HeaderList headers;
    QByteArray body;
    qsizetype extra;
    qint64 received;
};

// Feeds the parts (each in steps of at most step bytes) until the reader refuses one, then ends
// the connection.
Reading readParts(bool headRequest, const char* data, size_t size, size_t cut, size_t step) {
    qz::net::wire::ReplyReader r(headRequest);
    bool refused = false;
    for (size_t at = 0; at < size && !refused;) {
        const size_t end = at < cut ? cut : size;
        const size_t n = end - at < step ? end - at : step;
        refused = !r.feed(data + at, qsizetype(n));
        at += n;
    }
    r.endOfStream();
    return {r.headDone(), r.done(),    r.failed(), r.cutShort(),   r.keepAlive(), r.status(),
            r.reason(),   r.headers(), r.body(),   r.extraBytes(), r.received()};
}

// Whatever came before a fault is not compared, nor the connection's future of a reply not done.
bool same(const Reading& a, const Reading& b) {
    if (a.headDone != b.headDone || a.done != b.done || a.failed != b.failed || a.cutShort != b.cutShort)
        return false;
    if (a.headDone && (a.status != b.status || a.reason != b.reason || a.headers != b.headers)) return false;
    if (!a.failed && a.body != b.body) return false;
    if (a.done && (a.keepAlive != b.keepAlive || a.extra != b.extra)) return false;
    return true;
}

void check(const Reading& r) {
    if (r.done && (r.failed || r.cutShort)) abort(); // a finished reply is neither
    if (r.received != r.body.size()) abort();        // nothing was taken from the body
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool headRequest = data[0] & 1;
    const char* bytes = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    const size_t cut = length * (data[0] >> 1) / 127;
    const Reading whole = readParts(headRequest, bytes, length, length, length + 1);
    check(whole);
    const Reading split = readParts(headRequest, bytes, length, cut, length + 1);
    check(split);
    if (!same(whole, split)) abort();
    if (length <= bytewiseLimit) {
        const Reading bytewise = readParts(headRequest, bytes, length, length, 1);
        check(bytewise);
        if (!same(whole, bytewise)) abort();
    }
    return 0;
}
