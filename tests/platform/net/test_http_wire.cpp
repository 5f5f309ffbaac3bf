// The HTTP/1.1 wire helpers: the request head as it goes out, and the reply reader against
// replies of known bytes, each read whole, byte by byte and cut in two at every position.
#include "platform/net/http_wire.h"
#include "tests/support/qt_application_env.h"

#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace qz::net;
using qz::net::wire::ReplyReader;

namespace {

// What a reader holds after its bytes.
struct Reading {
    bool headDone = false;
    bool done = false;
    bool failed = false;
    bool cutShort = false;
    bool keepAlive = false;
    int status = 0;
    QByteArray reason;
    HeaderList headers;
    QByteArray body;
    qsizetype extra = 0;
    qint64 received = 0;
    qint64 expectedLength = -1;
};

// Feeds the pieces in order, stopping at the first the reader refuses; then the connection
// ends when asked.
Reading readPieces(const QList<QByteArray>& pieces, bool headRequest, bool close) {
    ReplyReader r(headRequest);
    for (const QByteArray& p : pieces)
        if (!r.feed(p.constData(), p.size())) break;
    if (close) r.endOfStream();
    return {r.headDone(), r.done(),    r.failed(), r.cutShort(),   r.keepAlive(), r.status(),
            r.reason(),   r.headers(), r.body(),   r.extraBytes(), r.received(),  r.expectedLength()};
}

// The parts of a reading that must not depend on how the bytes were cut: the body of a failed
// reply is whatever came before the fault, the connection's future matters once it is done.
std::string describe(const Reading& r) {
    QByteArray s = "headDone=" + QByteArray::number(r.headDone) + " done=" + QByteArray::number(r.done) +
                   " failed=" + QByteArray::number(r.failed) + " cutShort=" + QByteArray::number(r.cutShort);
    if (r.headDone) {
        s += " status=" + QByteArray::number(r.status) + " reason=" + r.reason + " headers=";
        for (const auto& h : r.headers)
            s += "[" + h.first + ": " + h.second + "]";
    }
    if (!r.failed) s += " body=" + r.body.toPercentEncoding() + " received=" + QByteArray::number(r.received);
    if (r.done)
        s += " keepAlive=" + QByteArray::number(r.keepAlive) + " extra=" + QByteArray::number(r.extra);
    return s.toStdString();
}

// The bytes read whole, then byte by byte and split in two at every position (at some 97 of a
// long reply); each of these must read as the whole. Returns the whole reading.
Reading readInAnyPieces(const QByteArray& bytes, bool headRequest, bool close) {
    const Reading whole = readPieces({bytes}, headRequest, close);
    const std::string expected = describe(whole);
    QList<QByteArray> bytewise;
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytewise.append(bytes.mid(i, 1));
    EXPECT_EQ(describe(readPieces(bytewise, headRequest, close)), expected) << "byte by byte";
    const qsizetype step = bytes.size() > 600 ? bytes.size() / 97 : 1;
    for (qsizetype at = 1; at < bytes.size(); at += step) {
        const std::string split = describe(readPieces({bytes.left(at), bytes.mid(at)}, headRequest, close));
        if (split == expected) continue;
        ADD_FAILURE() << "split at " << at << "\n  got:  " << split << "\n  want: " << expected;
        break;
    }
    return whole;
}

QByteArray headerValue(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return h.second;
    return {};
}

bool hasHeader(const HeaderList& headers, const QByteArray& name) {
    for (const auto& h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) return true;
    return false;
}

struct Want {
    int status = 200; // with reason checked when not 0
    QByteArray reason = "OK";
    QByteArray body{};
    bool done = true;
    bool failed = false; // not checked for a reply cut short
    bool cutShort = false;
    bool keepAlive = true; // checked when done with nothing past the reply
    qsizetype extra = 0;
    HeaderList has{}; // among the headers (names without case)
    QByteArrayList lacks{};
    std::optional<bool> headDone{};
};

enum Way { kOpen = 0, kHead = 1, kClose = 2 }; // a reply to HEAD; the connection ends after the bytes

struct Case {
    const char* name = "";
    QByteArray bytes{};
    Want want{};
    int way = kOpen;
};

Want failure(std::optional<bool> headDone = {}) {
    return {.status = 0, .done = false, .failed = true, .headDone = headDone};
}

void expectReadings(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reading r = readInAnyPieces(c.bytes, c.way & kHead, c.way & kClose);
        const Want& w = c.want;
        if (w.headDone) {
            EXPECT_EQ(r.headDone, *w.headDone);
        }
        EXPECT_EQ(r.done, w.done);
        EXPECT_EQ(r.cutShort, w.cutShort);
        if (!w.cutShort) {
            EXPECT_EQ(r.failed, w.failed);
        }
        if (w.failed) continue;
        if (w.status != 0) {
            EXPECT_EQ(r.status, w.status);
            EXPECT_EQ(r.reason, w.reason);
        }
        EXPECT_EQ(r.body, w.body);
        EXPECT_EQ(r.received, r.body.size());
        if (w.done) {
            EXPECT_EQ(r.extra, w.extra);
            // Bytes past the reply leave the connection's future to the reader.
            if (w.extra == 0) {
                EXPECT_EQ(r.keepAlive, w.keepAlive);
            }
        }
        for (const auto& h : w.has)
            EXPECT_EQ(headerValue(r.headers, h.first), h.second) << h.first.constData();
        for (const QByteArray& name : w.lacks)
            EXPECT_FALSE(hasHeader(r.headers, name)) << name.constData();
    }
}

constexpr char okLine[] = "HTTP/1.1 200 OK\r\n";
constexpr char chunkedHead[] = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

TEST(HttpWire, BodiesAreFramedByChunksByLengthOrByTheEnd) {
    expectReadings({
        {"length", okLine + QByteArray("Content-Length: 2\r\n\r\nhi"), {.body = "hi"}},
        {"bytes after the length",
         okLine + QByteArray("Content-Length: 2\r\n\r\nhiXYZ"),
         {.body = "hi", .extra = 3}},
        {"empty length", okLine + QByteArray("Content-Length: 0\r\n\r\n"), {}},
        {"field names without case", okLine + QByteArray("content-LENGTH: 3\r\n\r\nabc"), {.body = "abc"}},
        {"chunks",
         chunkedHead + QByteArray("5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n"),
         {.body = "hello world"}},
        {"chunk extensions and trailer fields",
         chunkedHead + QByteArray("5;name=value\r\nhello\r\n6;q=\"a;b\";flag\r\n world\r\n0;last\r\n"
                                  "X-Check: 1\r\nX-Other: 2\r\n\r\nNEXT"),
         {.body = "hello world", .extra = 4}},
        {"chunk extension after white space",
         chunkedHead + QByteArray("5 ;a=b\r\nhello\r\n0\r\n\r\n"),
         {.body = "hello"}},
        {"hex sizes",
         chunkedHead + QByteArray("a\r\n0123456789\r\n00B\r\nabcdefghijk\r\n000\r\n\r\n"),
         {.body = "0123456789abcdefghijk"}},
        {"chunked in capitals",
         okLine + QByteArray("Transfer-Encoding: Chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n"),
         {.body = "hi"}},
        {"to the end",
         okLine + QByteArray("Content-Type: text/plain\r\n\r\nall of it"),
         {.body = "all of it", .keepAlive = false, .has = {{"Content-Type", "text/plain"}}},
         kClose},
        {"empty to the end", okLine + QByteArray("\r\n"), {.keepAlive = false}, kClose},
        {"length cut short",
         okLine + QByteArray("Content-Length: 10\r\n\r\nabc"),
         {.body = "abc", .done = false, .cutShort = true},
         kClose},
        {"chunks cut short",
         chunkedHead + QByteArray("5\r\nhello\r\n"),
         {.body = "hello", .done = false, .cutShort = true},
         kClose},
        {"head cut short",
         okLine + QByteArray("Content-Le"),
         {.status = 0, .done = false, .cutShort = true, .headDone = false},
         kClose},
    });
}

TEST(HttpWire, HeadRequestsInterimRepliesAnd204And304HaveNoBody) {
    expectReadings({
        {"HEAD with a length", okLine + QByteArray("Content-Length: 10\r\n\r\n"), {}, kHead},
        {"HEAD with chunks", chunkedHead, {}, kHead},
        {"HEAD without framing", okLine + QByteArray("\r\n"), {}, kHead},
        {"HEAD and the next reply",
         okLine + QByteArray("Content-Length: 10\r\n\r\nHTTP/"),
         {.extra = 5},
         kHead},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", {.status = 204, .reason = "No Content"}},
        {"304 with a length",
         "HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\nETag: \"x\"\r\n\r\n",
         {.status = 304, .reason = "Not Modified", .has = {{"ETag", "\"x\""}}}},
        {"100 Continue before the reply",
         "HTTP/1.1 100 Continue\r\n\r\n" + (okLine + QByteArray("Content-Length: 2\r\n\r\nhi")),
         {.body = "hi"}},
        {"an interim with a length",
         "HTTP/1.1 100 Continue\r\nContent-Length: 5\r\n\r\n" +
             (okLine + QByteArray("Content-Length: 2\r\n\r\nhi")),
         {.body = "hi"}},
        {"two interims, the final fields only",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" +
             (okLine + QByteArray("Content-Length: 2\r\n\r\nhi")),
         {.body = "hi", .lacks = {"Link"}}},
    });
}

TEST(HttpWire, AnInterimReplyAloneIsNoHead) {
    ReplyReader r(false);
    const QByteArray interim = "HTTP/1.1 100 Continue\r\n\r\n";
    ASSERT_TRUE(r.feed(interim.constData(), interim.size()));
    EXPECT_TRUE(r.anyBytes());
    EXPECT_FALSE(r.headDone());
    EXPECT_FALSE(r.done());
}

TEST(HttpWire, ABodyToTheEndIsDoneOnlyWhenTheConnectionEnds) {
    ReplyReader r(false);
    const QByteArray bytes = "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\npart one";
    ASSERT_TRUE(r.feed(bytes.constData(), bytes.size()));
    EXPECT_TRUE(r.headDone());
    EXPECT_FALSE(r.done());
    EXPECT_EQ(r.expectedLength(), -1);
    r.endOfStream();
    EXPECT_TRUE(r.done());
    EXPECT_FALSE(r.cutShort());
    EXPECT_FALSE(r.failed());
    EXPECT_FALSE(r.keepAlive());
    EXPECT_EQ(r.body(), "part one");
}

TEST(HttpWire, NothingAtAllIsNoReply) {
    ReplyReader r(false);
    EXPECT_FALSE(r.anyBytes());
    r.endOfStream();
    EXPECT_FALSE(r.anyBytes());
    EXPECT_FALSE(r.done());
    EXPECT_FALSE(r.headDone());
}

TEST(HttpWire, TheCallerMayTakeTheBodyAsItArrives) {
    ReplyReader r(false);
    const QByteArray first = okLine + QByteArray("Content-Length: 10\r\n\r\nabcde");
    ASSERT_TRUE(r.feed(first.constData(), first.size()));
    EXPECT_EQ(r.expectedLength(), 10);
    const QByteArray taken = std::move(r.body());
    r.body().clear();
    EXPECT_EQ(taken, "abcde");
    ASSERT_TRUE(r.feed("fghij", 5));
    EXPECT_TRUE(r.done());
    EXPECT_EQ(r.body(), "fghij");
    EXPECT_EQ(r.received(), 10);
}

TEST(HttpWire, HeadLinesMayEndInLfAloneAndValuesLoseTheirWhiteSpace) {
    expectReadings({
        {"LF alone",
         "HTTP/1.1 200 OK\nContent-Type: text/plain\nContent-Length: 2\n\nhi",
         {.body = "hi", .has = {{"Content-Type", "text/plain"}}}},
        {"LF alone in chunks",
         "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nhi\n0\nX-T: 1\n\nZ",
         {.body = "hi", .extra = 1}},
        {"CRLF and LF mixed",
         "HTTP/1.1 200 OK\r\nA: 1\nContent-Length: 2\r\n\nhi",
         {.body = "hi", .has = {{"A", "1"}}}},
        {"white space around values",
         okLine + QByteArray("Content-Type: \t text/plain \t\r\nX-Empty:\r\n"
                             "Content-Length:2\r\n\r\nhi"),
         {.body = "hi", .has = {{"Content-Type", "text/plain"}, {"X-Empty", ""}}}},
        {"reason of words",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         {.status = 404, .reason = "Not Found"}},
        {"empty reason", "HTTP/1.1 200 \r\nContent-Length: 0\r\n\r\n", {.reason = ""}},
    });
}

TEST(HttpWire, FoldedFieldsAreJoinedWithSpaces) {
    const Reading r = readInAnyPieces(
        okLine + QByteArray("X-Fold: first\r\n   second\r\n\tthird\r\nContent-Length: 2\r\n\r\nhi"), false,
        false);
    ASSERT_TRUE(r.done);
    ASSERT_EQ(r.headers.size(), 2);
    EXPECT_EQ(r.headers[0].first, "X-Fold");
    // A fold becomes one or more spaces.
    const QByteArray folded = r.headers[0].second;
    EXPECT_EQ(
        QString::fromLatin1(folded).replace(QRegularExpression(QStringLiteral(" +")), QStringLiteral(" ")),
        QStringLiteral("first second third"))
        << folded.constData();
    EXPECT_FALSE(folded.contains('\r') || folded.contains('\n') || folded.contains('\t'))
        << folded.constData();
    EXPECT_EQ(r.headers[1], (QPair<QByteArray, QByteArray>("Content-Length", "2")));
    EXPECT_EQ(r.body, "hi");
}

TEST(HttpWire, MalformedRepliesFail) {
    expectReadings({
        {"a page without status line", "<html><body>hello</body></html>\r\n\r\n", failure(false)},
        {"status not a number", "HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n", failure(false)},
        {"status of two digits", "HTTP/1.1 20 OK\r\nContent-Length: 0\r\n\r\n", failure(false)},
        {"lengths that differ", okLine + QByteArray("Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!"),
         failure()},
        {"lengths in one field that differ", okLine + QByteArray("Content-Length: 5, 6\r\n\r\nhello!"),
         failure()},
        {"length not a number", okLine + QByteArray("Content-Length: abc\r\n\r\nabc"), failure()},
        {"negative length", okLine + QByteArray("Content-Length: -1\r\n\r\nabc"), failure()},
        {"length with a sign", okLine + QByteArray("Content-Length: +3\r\n\r\nabc"), failure()},
        {"length past 64 bits", okLine + QByteArray("Content-Length: 99999999999999999999\r\n\r\nabc"),
         failure()},
        {"chunk size not hex", chunkedHead + QByteArray("zz\r\nhello\r\n0\r\n\r\n"), failure()},
        {"empty chunk size", chunkedHead + QByteArray("\r\nhello\r\n0\r\n\r\n"), failure()},
        {"negative chunk size", chunkedHead + QByteArray("-5\r\nhello\r\n0\r\n\r\n"), failure()},
        {"chunk size with 0x", chunkedHead + QByteArray("0x5\r\nhello\r\n0\r\n\r\n"), failure()},
        {"chunk size past 63 bits", chunkedHead + QByteArray("8000000000000000\r\nhello\r\n"), failure()},
        {"chunk size past 64 bits", chunkedHead + QByteArray("10000000000000005\r\nhello\r\n"), failure()},
        {"chunk without its line end", chunkedHead + QByteArray("5\r\nhelloXX\r\n0\r\n\r\n"), failure()},
    });
}

// A peer that speaks another protocol and then waits (an SSH server's greeting, a TLS alert)
// fails at once, not at the time-out.
TEST(HttpWire, AFirstLineThatIsNoStatusLineFailsAtOnce) {
    expectReadings({{"an SSH greeting", "SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n", failure(false)},
                    {"a TLS alert", QByteArray("\x15\x03\x03\x00\x02\x02\x28", 7), failure(false)}});
}

// A CR without LF makes the line invalid or becomes a space.
TEST(HttpWire, ACrAloneInTheHeadIsInvalidOrASpace) {
    const Reading r =
        readInAnyPieces("HTTP/1.1 200 OK\rX\r\nA: x\ry\r\nContent-Length: 0\r\n\r\n", false, false);
    if (r.failed) return;
    EXPECT_EQ(r.reason, "OK X");
    EXPECT_EQ(headerValue(r.headers, "A"), "x y");
}

TEST(HttpWire, KeepAliveForHttp11UnlessCloseAndForHttp10OnlyWhenAsked) {
    const QByteArray none = "Content-Length: 0\r\n\r\n";
    expectReadings({
        {"1.1", okLine + none, {.keepAlive = true}},
        {"1.1 keep-alive", okLine + ("Connection: keep-alive\r\n" + none), {.keepAlive = true}},
        {"1.1 chunked", chunkedHead + QByteArray("0\r\n\r\n"), {.keepAlive = true}},
        {"1.1 close", okLine + ("Connection: close\r\n" + none), {.keepAlive = false}},
        {"1.1 close in capitals", okLine + ("Connection: Close\r\n" + none), {.keepAlive = false}},
        {"1.1 close among options", okLine + ("Connection: TE, close\r\n" + none), {.keepAlive = false}},
        {"1.1 an option that only looks like close",
         okLine + ("Connection: closed\r\n" + none),
         {.keepAlive = true}},
        {"1.1 to the end", okLine + QByteArray("\r\nx"), {.body = "x", .keepAlive = false}, kClose},
        {"1.0", "HTTP/1.0 200 OK\r\n" + none, {.keepAlive = false}},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n" + none, {.keepAlive = true}},
        {"1.0 Keep-Alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n" + none, {.keepAlive = true}},
        {"1.0 keep-alive to the end",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\nx",
         {.body = "x", .keepAlive = false},
         kClose},
        {"1.0 keep-alive HEAD",
         "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 5\r\n\r\n",
         {.keepAlive = true},
         kHead},
    });
}

// Fields of one name are one list: an option in a later Connection field counts.
TEST(HttpWire, EveryConnectionFieldCounts) {
    const QByteArray none = "Content-Length: 0\r\n\r\n";
    expectReadings({
        {"1.1 close in a second field",
         okLine + ("Connection: keep-alive\r\nConnection: close\r\n" + none),
         {.keepAlive = false}},
        {"1.0 keep-alive in a second field",
         "HTTP/1.0 200 OK\r\nConnection: TE\r\nConnection: keep-alive\r\n" + none,
         {.keepAlive = true}},
    });
}

// gzip's own output for the bytes (no name, no time stamp).
QByteArray gzipped(const QByteArray& plain) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted()) return {};
    gzip.write(plain);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(30000) || gzip.exitCode() != 0) return {};
    return gzip.readAllStandardOutput();
}

QByteArray withLength(const QByteArray& fields, const QByteArray& body) {
    return okLine + fields + "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray inChunks(const QByteArray& body, qsizetype size) {
    QByteArray out;
    for (qsizetype at = 0; at < body.size(); at += size) {
        const QByteArray part = body.mid(at, size);
        out += QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n";
    }
    return out + "0\r\n\r\n";
}

// Known bytes packed by python3's zlib.compress (level 9); without its two-byte header and
// Adler-32 they are the raw stream (as zlib writes it with wbits -15).
const QByteArray shipments = QByteArray("Sendung 4711 an Hamburg, Sendung 4712 an Bremen. ").repeated(3);
const QByteArray shipmentsZlib(
    "\x78\xda\x0b\x4e\xcd\x4b\x29\xcd\x4b\x57\x30\x31\x37\x34\x54\x48\xcc\x53\xf0\x48\xcc\x4d\x2a\x2d\x4a\xd7"
    "\x51\x08\x46\x48\x18\x81\x24\x9c\x8a\x52\x73\x53\xf3\xf4\x90\xc5\x69\xa4\x01\x00\x68\x7b\x2e\x0f",
    50);
const QByteArray shipmentsRaw = shipmentsZlib.mid(2, shipmentsZlib.size() - 6);

TEST(HttpWire, PackedBodiesAreUnpackedAndLoseTheirLength) {
    const QByteArray gz = gzipped(shipments);
    ASSERT_TRUE(gz.startsWith("\x1f\x8b")) << "gzip did not run";
    QByteArray large;
    for (int i = 0; i < 12000; ++i)
        large +=
            "Zeile " + QByteArray::number(i) + ": Sendung " + QByteArray::number(i * 7919 % 100003) + "\n";
    const QByteArray largeGz = gzipped(large);
    ASSERT_FALSE(largeGz.isEmpty());
    const Want unpacked = {.body = shipments, .lacks = {"Content-Length"}};
    auto packedAs = [&](const QByteArray& coding) {
        Want w = unpacked;
        w.has = {{"Content-Encoding", coding}};
        return w;
    };
    expectReadings({
        {"gzip by length", withLength("Content-Encoding: gzip\r\n", gz), packedAs("gzip")},
        {"x-gzip in chunks",
         okLine + QByteArray("Transfer-Encoding: chunked\r\nContent-Encoding: x-gzip\r\n\r\n") +
             inChunks(gz, 7),
         {.body = shipments}},
        {"gzip to the end",
         okLine + QByteArray("Content-Encoding: GZip\r\n\r\n") + gz,
         {.body = shipments, .keepAlive = false},
         kClose},
        {"deflate in zlib's wrapper", withLength("Content-Encoding: deflate\r\n", shipmentsZlib),
         packedAs("deflate")},
        {"deflate without wrapper", withLength("Content-Encoding: deflate\r\n", shipmentsRaw),
         packedAs("deflate")},
        {"identity",
         withLength("Content-Encoding: identity\r\n", "abc"),
         {.body = "abc", .has = {{"Content-Length", "3"}}}},
        {"no body to unpack after 204",
         "HTTP/1.1 204 No Content\r\nContent-Encoding: gzip\r\n\r\n",
         {.status = 204, .reason = "No Content"}},
        {"no body to unpack after HEAD",
         okLine + QByteArray("Content-Encoding: gzip\r\nContent-Length: 40\r\n\r\n"),
         {},
         kHead},
    });
    // Many times the unpacker's buffers, from a far shorter packed body.
    ASSERT_GT(large.size(), 150000);
    expectReadings({{"large gzip", withLength("Content-Encoding: gzip\r\n", largeGz), {.body = large}}});
}

TEST(HttpWire, DamagedPackedBodiesFail) {
    const QByteArray gz = gzipped(shipments);
    ASSERT_TRUE(gz.startsWith("\x1f\x8b")) << "gzip did not run";
    QByteArray badCheck = gz;
    badCheck[badCheck.size() - 8] = char(badCheck[badCheck.size() - 8] ^ 0x55); // the CRC-32
    expectReadings({
        {"gzip with a wrong check", withLength("Content-Encoding: gzip\r\n", badCheck), failure()},
        {"gzip without its end", withLength("Content-Encoding: gzip\r\n", gz.chopped(8)), failure()},
        {"not gzip", withLength("Content-Encoding: gzip\r\n", "not gzip data"), failure()},
        {"not deflate", withLength("Content-Encoding: deflate\r\n", "\xff\xff\xff\xff"), failure()},
    });
}

TEST(HttpWire, ExpectedLengthIsTheUnpackedLengthWhenKnown) {
    const struct {
        QByteArray bytes;
        qint64 length;
    } cases[] = {
        {okLine + QByteArray("Content-Length: 7\r\n\r\n"), 7},
        {chunkedHead, -1},
        {okLine + QByteArray("\r\n"), -1},
        {okLine + QByteArray("Content-Encoding: gzip\r\nContent-Length: 7\r\n\r\n"), -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readPieces({c.bytes}, false, false).expectedLength, c.length) << c.bytes.constData();
}

TEST(HttpWire, RequestTargetIsPathAndQueryEncoded) {
    const struct {
        const char* url;
        const char* target;
    } cases[] = {
        {"http://example.com", "/"},
        {"http://example.com/", "/"},
        {"http://example.com?x=1", "/?x=1"},
        {"http://example.com/a/b?x=1&y=two", "/a/b?x=1&y=two"},
        {"http://anna:geheim@example.com/p?q=1#teil", "/p?q=1"},
        {"http://example.com/\xc3\xa4?q=\xc3\xb6", "/%C3%A4?q=%C3%B6"},
        {"http://example.com/a b", "/a%20b"},
        {"http://example.com/a%2Fb?x=%26y", "/a%2Fb?x=%26y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wire::requestTarget(QUrl(QString::fromUtf8(c.url))), QByteArray(c.target)) << c.url;
}

// The head's fields; fails the test when a line does not end in CRLF or the head not in an
// empty line.
HeaderList fieldsOf(const QByteArray& head, QByteArray* requestLine = nullptr) {
    EXPECT_TRUE(head.endsWith("\r\n\r\n")) << head.constData();
    EXPECT_EQ(head.count('\n'), head.count("\r\n")) << head.constData();
    QList<QByteArray> lines = head.chopped(4).split('\n');
    HeaderList fields;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
        if (i == 0) {
            if (requestLine) *requestLine = line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        EXPECT_GT(colon, 0) << line.constData();
        fields.append({line.left(colon), line.mid(colon + 1).trimmed()});
    }
    return fields;
}

int countOf(const HeaderList& fields, const QByteArray& name) {
    int n = 0;
    for (const auto& f : fields)
        n += f.first.compare(name, Qt::CaseInsensitive) == 0;
    return n;
}

TEST(HttpWire, RequestHeadNamesTheHostWithItsPort) {
    const struct {
        const char* method;
        const char* url;
        const char* requestLine;
        const char* host;
    } cases[] = {
        {"GET", "http://example.com/x", "GET /x HTTP/1.1", "example.com"},
        {"POST", "http://example.com:8080/x?y=1", "POST /x?y=1 HTTP/1.1", "example.com:8080"},
        {"GET", "https://example.com", "GET / HTTP/1.1", "example.com"},
        {"GET", "http://[::1]:8080/", "GET / HTTP/1.1", "[::1]:8080"},
        {"HEAD", "http://[fe80::1]/a", "HEAD /a HTTP/1.1", "[fe80::1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        QByteArray requestLine;
        const HeaderList fields =
            fieldsOf(wire::requestHead(c.method, QUrl(QString::fromLatin1(c.url)), {}, -1), &requestLine);
        EXPECT_EQ(requestLine, c.requestLine);
        EXPECT_EQ(countOf(fields, "Host"), 1);
        EXPECT_EQ(headerValue(fields, "Host"), c.host);
        for (const char* name : {"Connection", "Accept-Encoding", "Accept-Language", "User-Agent"})
            EXPECT_EQ(countOf(fields, name), 1) << name;
        EXPECT_EQ(countOf(fields, "Content-Length"), 0);
    }
}

TEST(HttpWire, RequestHeadKeepsTheCallersFieldsOnce) {
    const QUrl url(QStringLiteral("http://example.com/x"));
    for (const char* name : {"host", "CONNECTION", "accept-encoding", "Accept-language", "user-agent"}) {
        SCOPED_TRACE(name);
        const HeaderList given = {{name, "from the caller"}, {"X-Extra", "1"}};
        const HeaderList fields = fieldsOf(wire::requestHead("GET", url, given, -1));
        EXPECT_EQ(countOf(fields, name), 1);
        EXPECT_EQ(headerValue(fields, name), "from the caller");
        EXPECT_EQ(countOf(fields, "X-Extra"), 1);
    }
}

TEST(HttpWire, RequestHeadStatesTheBodyLengthWhenThereIsOne) {
    const QUrl url(QStringLiteral("http://example.com/x"));
    const struct {
        qint64 bodyLength;
        int fields;
        const char* value;
    } cases[] = {{-1, 0, ""}, {0, 1, "0"}, {1234, 1, "1234"}};
    for (const auto& c : cases) {
        const HeaderList fields = fieldsOf(wire::requestHead("POST", url, {}, c.bodyLength));
        EXPECT_EQ(countOf(fields, "Content-Length"), c.fields) << c.bodyLength;
        EXPECT_EQ(headerValue(fields, "Content-Length"), c.value) << c.bodyLength;
    }
}

} // namespace
