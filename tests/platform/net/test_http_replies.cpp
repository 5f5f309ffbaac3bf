// Replies as servers send them, good and broken: every good framing reads whole, every broken
// one is an error that says what happened and hands on no data. Also the read time-out as the
// longest wait for the next bytes, the head limits, addresses that do not answer, the plain
// http rule on every hop and the failures of the transport.
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/tls_test_cert.h"

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

using namespace qz::net;
using namespace std::chrono_literals;

namespace {

// zlib's packing with the given window bits: 31 gzip, 15 zlib ("deflate"), -15 raw deflate.
QByteArray packed(const QByteArray& data, int windowBits) {
    // A zeroed z_stream leaves the allocator hooks null, which makes zlib use its own malloc and
    // free. It must be zeroed before deflateInit2 reads it.
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is the upper limit for packing the whole input in one go, so the single deflate
    // call with Z_FINISH below can complete without a loop that grows the buffer.
    QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 32, '\0');
    // zlib declares its input pointer without const, hence the cast. deflate only reads from it.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    // total_out is the packed length. The unused tail has to go, because withLength takes
    // Content-Length from the size of this array.
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
}

// Builds a 200 reply whose Content-Length fits the body exactly. The length follows headLines
// directly, so headLines must be empty or end in CRLF: withLength("", "ok") gives a head with only
// "Content-Length: 2". For a packed body this is the packed size, as on the wire.
QByteArray withLength(const QByteArray& headLines, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\n" + headLines + "Content-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

// Gives n fields with different names, so none of them are joined in the reply. withLength adds
// one more field: manyFields(150) makes a head of 151 fields, from X-Field-0 to X-Field-149.
QByteArray manyFields(int n) {
    QByteArray out;
    for (int i = 0; i < n; ++i)
        out += "X-Field-" + QByteArray::number(i) + ": value " + QByteArray::number(i) + "\r\n";
    return out;
}

// Runs one request against a server of its own that sends raw byte for byte, so no case can reuse
// a connection left behind by another. perform returns only when the request is over, so the local
// server lives long enough. The listen check is an EXPECT because gtest's ASSERT macros cannot be
// used in a function that returns a value.
Reply getRaw(const QByteArray& raw, bool close = true, const QByteArray& method = "GET",
             std::function<bool(QByteArrayView)> sink = {}) {
    TestServer server;
    EXPECT_TRUE(server.listen());
    CannedReply r;
    r.raw = raw;
    r.close = close;
    server.setReply(r);
    Request rq;
    rq.method = method;
    rq.url = QUrl(server.baseUrl() + QStringLiteral("/r"));
    rq.readTimeoutMs = 10000;
    // An empty function here means no sink, and the body then lands in Reply::body.
    rq.bodySink = std::move(sink);
    return perform(rq);
}

TEST(HttpReplies, GoodFramingsReadWhole) {
    // 16 bytes times 8000 are 128000 bytes, which pack to a small fraction. A reply that handed on
    // the packed bytes would therefore differ clearly in size.
    const QByteArray big = QByteArray("0123456789abcdef").repeated(8000);
    // The rows below fill this by position, so the order of the members matters. absent and method
    // stand last with defaults, which lets most rows end after expected.
    struct Case {
        const char* name;
        QByteArray raw;
        QByteArray body;
        HeaderList expected; // fields the reply must hold (joined as given)
        QList<QByteArray> absent = {};
        QByteArray method = "GET";
    };
    // In the chunked row the sizes 5, 1 and 5 carry "hello", one space and "world", which make the
    // 11 bytes of "hello world". The extension ";x=y" and the trailer field after the zero chunk
    // must not leak into the body. The HEAD row announces 100 bytes that never come, since a reply
    // to HEAD has no body whatever its length says.
    const Case cases[] = {
        {"length and joined fields",
         withLength("X-A: 1\r\nSet-Cookie: a=1\r\nx-a: 2\r\nSet-Cookie: b=2\r\n", "fine"),
         "fine",
         {{"X-A", "1, 2"}, {"Set-Cookie", "a=1\nb=2"}}},
        {"chunked with extension and trailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n "
         "\r\n5\r\nworld\r\n0\r\n"
         "T: 1\r\n\r\n",
         "hello world",
         {}},
        {"100 continue", "HTTP/1.1 100 Continue\r\n\r\n" + withLength("", "ok"), "ok", {}},
        {"103 early hints",
         "HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n" +
             withLength("X-Final: 1\r\n", "final"),
         "final",
         {{"X-Final", "1"}},
         {"Link"}},
        {"body to the close",
         "HTTP/1.0 200 OK\r\nX-Old: 1\r\n\r\nuntil the end",
         "until the end",
         {{"X-Old", "1"}}},
        {"gzip",
         withLength("Content-Encoding: gzip\r\n", packed(big, 31)),
         big,
         {{"Content-Encoding", "gzip"}},
         {"Content-Length"}},
        {"x-gzip chunked",
         "HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nTransfer-Encoding: chunked\r\n\r\n" +
             QByteArray::number(packed(big, 31).size(), 16) + "\r\n" + packed(big, 31) + "\r\n0\r\n\r\n",
         big,
         {}},
        {"deflate as zlib data", withLength("Content-Encoding: deflate\r\n", packed(big, 15)), big, {}},
        {"deflate as raw data", withLength("Content-Encoding: deflate\r\n", packed(big, -15)), big, {}},
        {"empty gzip body", withLength("Content-Encoding: gzip\r\n", {}), {}, {}},
        {"150 fields",
         withLength(manyFields(150), "many"),
         "many",
         {{"X-Field-0", "value 0"}, {"X-Field-149", "value 149"}}},
        {"folded field", withLength("X-Long: one\r\n two\r\n", "f"), "f", {{"X-Long", "one two"}}},
        {"204", "HTTP/1.1 204 No Content\r\nX-N: 1\r\n\r\n", {}, {{"X-N", "1"}}},
        {"head",
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Size: 100\r\n\r\n",
         {},
         {{"X-Size", "100"}},
         {},
         "HEAD"},
    };
    for (const Case& c : cases) {
        // Every framing has to give the same bytes both ways, so each case runs once collecting
        // into the reply and once into the sink.
        for (const bool sinking : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (sinking ? " into a sink" : ""));
            // With a sink the body arrives there (unpacked), piece by piece, and not in the reply.
            QByteArray sunk;
            // The sink captures sunk by reference. That holds because getRaw does not return
            // before the request has ended.
            const Reply r = getRaw(c.raw, true, c.method,
                                   sinking ? std::function<bool(QByteArrayView)>([&](QByteArrayView piece) {
                                       sunk += piece;
                                       return true;
                                   })
                                           : std::function<bool(QByteArrayView)>());
            // An ASSERT leaves the whole test, so the first failing case hides those after it. The
            // trace above names the case.
            ASSERT_FALSE(r.failed()) << r.errorMessage.toStdString();
            // The interim 100 and 103 replies must be read past and never returned as the result.
            EXPECT_GE(r.status, 200);
            const QByteArray& body = sinking ? sunk : r.body;
            EXPECT_EQ(body.size(), c.body.size());
            // Compared as a bool, so that a mismatch does not print 128000 bytes. The size check
            // before it gives the useful number.
            EXPECT_TRUE(body == c.body);
            EXPECT_TRUE(!sinking || r.body.isEmpty());
            // Fields that repeat are joined under one name regardless of case: X-A and x-a give
            // "1, 2". Set-Cookie is joined with line breaks instead, because a cookie may itself
            // contain commas, as in an Expires date.
            for (const auto& h : c.expected)
                EXPECT_EQ(r.header(h.first), h.second) << h.first.toStdString();
            // After unpacking, Content-Length would state the packed size and no longer fit the
            // body, so it must be gone. Link belonged to the 103 and must not show up in the final
            // reply.
            for (const QByteArray& name : c.absent)
                EXPECT_TRUE(r.header(name).isEmpty()) << name.toStdString();
        }
    }
}

TEST(HttpReplies, ASinkTakesTheFinalSuccessfulBodyAloneAndCanStopTheRequest) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    // Large enough that it cannot reasonably arrive as one piece, which the count of pieces below
    // relies on.
    const QByteArray big = QByteArray("0123456789abcdef").repeated(64 * 1024); // 1 MiB
    server.setHandler([&](const ReceivedRequest& rq) -> CannedReply {
        if (rq.path == "/moved") return {302, "Found", {{"Location", "/big"}}, "the redirect's own body"};
        if (rq.path == "/missing") return {404, "Not Found", {}, "no such file"};
        return {200, "OK", {}, big};
    });
    // An empty sink is allowed too. The last request of this test uses that to read the body from
    // the reply.
    const auto get = [&](const char* path, std::function<bool(QByteArrayView)> sink) {
        Request rq;
        rq.url = QUrl(server.baseUrl() + QLatin1String(path));
        rq.bodySink = std::move(sink);
        return perform(rq);
    };
    // Through a redirect: the sink sees the final body in several pieces, nothing of the 302.
    QByteArray sunk;
    int pieces = 0;
    // /moved answers 302 with 23 bytes of its own and leads to /big. If those bytes reached the
    // sink, sunk would be longer than big and the comparison would fail.
    Reply r = get("/moved", [&](QByteArrayView piece) {
        sunk += piece;
        ++pieces;
        return true;
    });
    ASSERT_FALSE(r.failed()) << r.errorMessage.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(sunk == big);
    EXPECT_GT(pieces, 1);
    EXPECT_TRUE(r.body.isEmpty());
    // Another status keeps its body in the reply.
    sunk.clear();
    // The sink is set before the status is known. For the 404 it must stay unused, so that an
    // error page never ends up where the caller stores the wanted data.
    r = get("/missing", [&](QByteArrayView piece) {
        sunk += piece;
        return true;
    });
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, QByteArray("no such file"));
    EXPECT_TRUE(sunk.isEmpty());
    // A sink that cannot take a piece ends the request as a failure that names the URL.
    r = get("/big", [](QByteArrayView) { return false; });
    // The transport worked and only the sink refused, so the kind is Other and not Connection.
    EXPECT_EQ(r.error, ErrorKind::Other);
    EXPECT_TRUE(r.errorMessage.contains(QLatin1String("could not be stored")))
        << r.errorMessage.toStdString();
    // The server did send 200, but a failed request shows status 0, so a caller that looks at the
    // status alone cannot take it for a success.
    EXPECT_EQ(r.status, 0);
    // The connection is fine for the next request.
    EXPECT_EQ(get("/big", {}).body.size(), big.size());
}

TEST(HttpReplies, BrokenRepliesAreErrorsThatSayWhat) {
    const QByteArray big = QByteArray("0123456789abcdef").repeated(8000);
    const QByteArray gz = packed(big, 31);
    // A gzip stream ends in 8 bytes: four of CRC-32, then four of length. Index size - 6 is the
    // third byte of the CRC, and an exclusive or with a non-zero value changes it whatever it was.
    // The packed data stays intact, so only the checksum can reveal the error.
    QByteArray badCrc = gz;
    badCrc[badCrc.size() - 6] = char(badCrc[badCrc.size() - 6] ^ 0x55); // inside the CRC-32 of the trailer
    // The gzip header written here takes 10 bytes, so overwriting bytes 20 to 59 leaves it valid
    // and breaks the packed data behind it. The index stays in range: deflate shrinks by at most
    // about 1032 to 1, so 128000 bytes leave more than 100.
    QByteArray damaged = gz;
    for (qsizetype i = 20; i < 60; ++i)
        damaged[i] = 'z';
    // Each chunk case appends its chunks to this finished head. With "5" and "helloEXTRA", five
    // bytes are read and then "EX" stands where CRLF must follow. The size of 18 hex digits has
    // the value 5 but more digits than the 16 that fill 64 bits, and is refused all the same.
    const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        QByteArray raw;
        // Connection is for a reply that the close cut short, Other for bytes that arrived but
        // contradict the framing or the packing.
        ErrorKind kind;
        const char* message; // a part of the error message
    };
    // The truncated gzip and deflate rows get a Content-Length that fits the cut body, so the
    // framing is whole and only the unpacking can notice. "12abc" comes with exactly 12 bytes of
    // body, so a parser that stops at the first letter would wrongly succeed. manyFields(1001)
    // plus Content-Length makes 1002 fields, over the limit of 1000.
    const Case cases[] = {
        {"cut by its length", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(50000, 'x'),
         ErrorKind::Connection, "connection closed after 50000 of 100000 bytes"},
        {"cut before the last chunk", chunkedHead + "5\r\nhello\r\n", ErrorKind::Connection,
         "before the last chunk"},
        {"chunk size zz", chunkedHead + "zz\r\nhello\r\n0\r\n\r\n", ErrorKind::Other, "chunk"},
        {"chunk size -5", chunkedHead + "-5\r\nhello\r\n0\r\n\r\n", ErrorKind::Other, "chunk"},
        {"chunk size of 18 hex digits", chunkedHead + "000000000000000005\r\nhello\r\n0\r\n\r\n",
         ErrorKind::Other, "chunk"},
        {"more data than the chunk size", chunkedHead + "5\r\nhelloEXTRA\r\n0\r\n\r\n", ErrorKind::Other,
         "chunk"},
        {"damaged gzip", withLength("Content-Encoding: gzip\r\n", damaged), ErrorKind::Other, "gzip body"},
        {"truncated gzip", withLength("Content-Encoding: gzip\r\n", gz.left(gz.size() - 20)),
         ErrorKind::Other, "gzip body ends before its packed data"},
        {"wrong gzip crc", withLength("Content-Encoding: gzip\r\n", badCrc), ErrorKind::Other, "CRC"},
        {"truncated deflate", withLength("Content-Encoding: deflate\r\n", packed(big, 15).chopped(8)),
         ErrorKind::Other, "deflate body ends before its packed data"},
        {"length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n123456789012",
         ErrorKind::Other, "Content-Length \"12abc\" is no number"},
        {"two different lengths", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
         ErrorKind::Other, "two different Content-Length values"},
        {"a head beyond its fields", withLength(manyFields(1001), "x"), ErrorKind::Other,
         "more than 1000 fields"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = getRaw(c.raw);
        EXPECT_EQ(r.error, c.kind) << r.errorMessage.toStdString();
        EXPECT_TRUE(r.errorMessage.contains(QLatin1String(c.message), Qt::CaseInsensitive))
            << r.errorMessage.toStdString();
        // Each of these replies starts with a 200 line, and some deliver part of the body, such as
        // 50000 of 100000 bytes. Neither the status nor the part may reach the caller.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(r.body.isEmpty());
    }
}

TEST(HttpReplies, AnInterimReplyBelongsToItsRequestAlone) {
    // A 103 with fields is read past; the next request on the same connection gets its own reply.
    TestServer server;
    ASSERT_TRUE(server.listen());
    // Atomic, so the count holds whichever thread the server runs its handler on.
    std::atomic<int> served{0};
    server.setHandler([&](const ReceivedRequest&) {
        CannedReply r;
        // The 103 and the final reply go out together in one piece. The client has to split them
        // itself and cannot rely on a pause between the two.
        r.raw = ++served == 1 ? "HTTP/1.1 103 Early Hints\r\nLink: </a.css>\r\n\r\n" + withLength("", "first")
                              : withLength("", "second");
        return r;
    });
    Request rq;
    rq.url = QUrl(server.baseUrl());
    EXPECT_EQ(perform(rq).body, "first");
    // If the first request had taken the 103 for its reply, "first" would still wait on the
    // connection and be read here as the answer to the second.
    EXPECT_EQ(perform(rq).body, "second");
    // One accepted connection shows that the second request reused the first one's. On a new
    // connection the check above would prove nothing.
    EXPECT_EQ(server.acceptedConnections(), 1);
}

TEST(HttpReplies, AHeadBeyondItsSizeFailsAtOnce) {
    // Sends 40 fields of about 8011 bytes each, some 320000 bytes in all. The 33rd field carries
    // the head past 262144 bytes, while 40 fields are far below the limit on their number, so only
    // the size can end the request.
    qz::test::RawHttpServer server([](const qz::test::RawHttpServer::Connection& c) {
        std::string head = "HTTP/1.1 200 OK\r\n";
        for (int i = 0; i < 40; ++i)
            head += "X-Big-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\r\n";
        c.send(head);
        // The connection stays open and silent, without the blank line that ends a head. Neither a
        // close nor a complete head can finish the request instead of the limit.
        c.waitForStop(20s); // never ends the head
    });
    ASSERT_TRUE(server.ok());
    Request rq;
    rq.url = QUrl(server.url());
    rq.readTimeoutMs = 20000;
    QElapsedTimer clock;
    clock.start();
    const Reply r = perform(rq);
    EXPECT_EQ(r.error, ErrorKind::Other);
    EXPECT_TRUE(r.errorMessage.contains(QStringLiteral("larger than 262144 bytes")))
        << r.errorMessage.toStdString();
    // Half the read time-out of 20 s, so a request that merely waited for more bytes would fail
    // here.
    EXPECT_LT(clock.elapsed(), 10000);
}

TEST(HttpReplies, TheReadTimeOutIsTheLongestWaitForTheNextBytes) {
    // 25 bytes, one every 100 ms: 2.5 s in all, never 800 ms without a byte.
    const std::string body = "abcdefghijklmnopqrstuvwxy";
    // Captures body by reference, so body has to outlive this server. It is declared first for
    // that reason and also serves as the expected text.
    qz::test::RawHttpServer dripping([&](const qz::test::RawHttpServer::Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 25\r\n\r\n");
        c.drip(body, 100ms);
    });
    ASSERT_TRUE(dripping.ok());
    Request rq;
    rq.url = QUrl(dripping.url());
    // Both limits are well below the 2.5 s the whole reply takes. The request succeeds only if
    // neither of them counts the total time.
    rq.connectTimeoutMs = 800;
    rq.readTimeoutMs = 800;
    QElapsedTimer clock;
    clock.start();
    const Reply r = perform(rq);
    EXPECT_FALSE(r.failed()) << r.errorMessage.toStdString();
    EXPECT_EQ(r.body.toStdString(), body);
    // Shows that the body really dripped. Had it come in one go, the short time-outs would not
    // have been tested at all.
    EXPECT_GE(clock.elapsed(), 2000);

    // A pause longer than the read time-out in the middle of the body ends it.
    qz::test::RawHttpServer pausing([](const qz::test::RawHttpServer::Connection& c) {
        // Five of ten bytes, then silence on an open connection. This must end as Timeout, whereas
        // a close at the same point would be a Connection error.
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello");
        c.waitForStop(10s);
    });
    ASSERT_TRUE(pausing.ok());
    rq.url = QUrl(pausing.url());
    rq.readTimeoutMs = 300;
    clock.restart();
    const Reply t = perform(rq);
    EXPECT_EQ(t.error, ErrorKind::Timeout);
    EXPECT_TRUE(t.errorMessage.startsWith(QStringLiteral("Read timed out"))) << t.errorMessage.toStdString();
    EXPECT_TRUE(t.body.isEmpty());
    // The server holds the connection for up to 10 s, so ending before 8 s shows that the client's
    // own time-out ended the wait.
    EXPECT_LT(clock.elapsed(), 8000);
}

TEST(HttpReplies, TlsRepliesThatCloseAfterTheBodyArriveWhole) {
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    // Has to come before the first request: the chain is verified against it, and a certificate
    // that is not in this list ends as ErrorKind::Tls.
    setExtraTrustedCertificates({cert.certificate});
    // The first reply below states the length 37 as text, so a change to this sentence needs a new
    // number there.
    const QByteArray body = "the agreement text of thirty-seven b.";
    // The first reply is complete by its length. The second has no length, so the closing of the
    // TLS connection is the only sign of its end and must not count as an error.
    for (const QByteArray& raw : {"HTTP/1.1 200 OK\r\nContent-Length: 37\r\nConnection: close\r\n\r\n" + body,
                                  "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body}) {
        TestServer server;
        ASSERT_TRUE(server.listenTls(cert.certificate, cert.key));
        CannedReply r;
        r.raw = raw;
        r.close = true;
        server.setReply(r);
        Request rq;
        rq.url = QUrl(server.baseUrl() + QStringLiteral("/ERP/QZL3_LICENSE.RTF"));
        // The second round checks that a connection the server has closed is not used again: the
        // request has to open a new one.
        for (int i = 0; i < 2; ++i) {
            const Reply got = perform(rq);
            EXPECT_FALSE(got.failed()) << got.errorMessage.toStdString();
            EXPECT_EQ(got.body, body);
        }
    }
}

// A listening socket on [::1]:port whose queue is full: connection attempts get no answer at
// all, as on a broken IPv6 route.
struct SilentIpv6Port {
    // -1 means no socket, which the destructor skips.
    int listener = -1;
    std::vector<int> queued;
    // Takes the port of the IPv4 test server, so that one URL with one port leads to this silent
    // socket on ::1 and to the real server on 127.0.0.1.
    explicit SilentIpv6Port(quint16 port) {
        listener = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        // A failure leaves queued empty, which is how ok() reports it. A backlog of 0 keeps the
        // queue as short as the system allows, and nobody ever accepts from it.
        if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 0) != 0)
            return;
        for (int i = 0; i < 3; ++i) {
            // Non-blocking, because an attempt that finds the queue full would otherwise hang in
            // connect. The attempts are meant to stay unfinished, so the result of connect is not
            // looked at.
            const int c = ::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // Kept open until the destructor runs, since closing them could make room in the queue
            // again.
            queued.push_back(c);
        }
        // Gives the attempts time to fill the queue before the test itself connects.
        QThread::msleep(100);
    }
    bool ok() const { return queued.size() == 3; }
    ~SilentIpv6Port() {
        for (const int c : queued)
            ::close(c);
        if (listener >= 0) ::close(listener);
    }
};

TEST(HttpReplies, AnAddressThatDoesNotAnswerCostsAMomentNotTheTimeOut) {
    // The name stands for a silent IPv6 address first, or for one that refuses: the other address
    // is tried beside it, and the request succeeds well within its connect time-out. With TLS,
    // the certificate is checked against the name, not the address.
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    setExtraTrustedCertificates({cert.certificate});
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "https" : "http");
        TestServer server;
        ASSERT_TRUE(tls ? server.listenTls(cert.certificate, cert.key) : server.listen());
        server.setReply({200, "OK", {}, "reached"});
        // Constructed after the server, because it needs the port the server was given.
        const SilentIpv6Port silent(server.port());
        ASSERT_TRUE(silent.ok());
        // The test certificate names localhost, so the https round must use that name. The http
        // round is free to use a name that exists only through the override below.
        const QString name = tls ? QStringLiteral("localhost") : QStringLiteral("erp-dual.test");
        // The address that answers stands last in both lists, so success always needs the step
        // past the first one.
        const QList<QList<QHostAddress>> orders = {
            {QHostAddress(QHostAddress::LocalHostIPv6), QHostAddress(QHostAddress::LocalHost)},
            {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QHostAddress::LocalHost)},
        };
        for (const QList<QHostAddress>& order : orders) {
            detail::setHostAddressesForTests(name, order);
            Request rq;
            rq.url = QUrl(QStringLiteral("%1://%2:%3/").arg(tls ? "https" : "http", name).arg(server.port()));
            // A silent address tried alone would use up these 3 s and fail the request, so the
            // second address must be tried before the first has timed out.
            rq.connectTimeoutMs = 3000;
            const Reply r = perform(rq);
            EXPECT_EQ(r.body, "reached")
                << order.first().toString().toStdString() << ' ' << r.errorMessage.toStdString();
            ASSERT_FALSE(server.received().isEmpty());
            // The Host field must carry the name and port of the URL, not the address that was
            // finally reached.
            EXPECT_EQ(server.received().last().header("Host"),
                      (name + u':' + QString::number(server.port())).toUtf8());
            // Without this the next order could reuse the open connection and would never try its
            // addresses.
            server.dropConnections();
        }
        // An empty list takes the override back. Otherwise later requests to localhost would still
        // get these addresses.
        detail::setHostAddressesForTests(name, {});
    }
}

TEST(HttpReplies, PlainHttpBeyondLoopbackIsRefusedOnEveryHop) {
    // "hop.test" stands for the loopback server, so only the rule can keep the request from it.
    TestServer target;
    ASSERT_TRUE(target.listen());
    target.setReply({200, "OK", {}, "reached"});
    detail::setHostAddressesForTests(QStringLiteral("hop.test"), {QHostAddress(QHostAddress::LocalHost)});
    const QByteArray away = "http://hop.test:" + QByteArray::number(target.port()) + "/x";
    TestServer first;
    ASSERT_TRUE(first.listen());
    first.setReply({302, "Found", {{"Location", away}}, {}});
    Request rq;
    rq.url = QUrl(first.baseUrl());
    // The control run: without the rule the redirect is followed and the target is reached. The
    // refusals below therefore come from the rule and not from a target that cannot be reached.
    const Reply free = perform(rq);
    EXPECT_EQ(free.body, "reached") << free.errorMessage.toStdString();
    ASSERT_EQ(target.received().size(), 1);

    // The first URL is a loopback address and stays allowed. Only the hop to hop.test breaks the
    // rule, so the error is Redirect and names the refused URL.
    rq.secureOrLoopbackOnly = true;
    const Reply redirected = perform(rq);
    EXPECT_EQ(redirected.error, ErrorKind::Redirect);
    EXPECT_TRUE(redirected.errorMessage.contains(QString::fromLatin1(away)))
        << redirected.errorMessage.toStdString();
    rq.url = QUrl(QString::fromLatin1(away));
    const Reply direct = perform(rq);
    EXPECT_TRUE(direct.failed());
    // Still the one request of the control run: both refusals came before anything was sent to the
    // target.
    EXPECT_EQ(target.received().size(), 1);
    detail::setHostAddressesForTests(QStringLiteral("hop.test"), {});

    const struct {
        const char* url;
        bool allowed;
    } rule[] = {{"https://update.example.com/x", true},
                {"http://127.0.0.1:81/x", true},
                {"http://127.8.9.1/x", true},
                {"http://localhost/x", true},
                {"http://[::1]/x", true},
                {"http://update.example.com/x", false},
                {"http://10.0.0.1/x", false},
                {"http://127.0.0.1.example.com/", false},
                {"ftp://127.0.0.1/x", false},
                {"https:///nohost", false}};
    for (const auto& c : rule)
        EXPECT_EQ(secureOrLoopback(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;
}

TEST(HttpReplies, FailuresSayWhich) {
    // Listening and closing again yields a port where nobody listens any more, so a connection to
    // it is refused. The URL is taken while the server still listens.
    TestServer closed;
    ASSERT_TRUE(closed.listen());
    const QUrl refused(closed.baseUrl());
    closed.close();
    TestServer held;
    ASSERT_TRUE(held.listen());
    held.setReply({200, "OK", {}, {}, false, true});
    TestServer garbage;
    ASSERT_TRUE(garbage.listen());
    garbage.setHandler([](const ReceivedRequest&) {
        CannedReply r;
        // Ends in a blank line like a proper head, so it is the missing HTTP status line that has
        // to be noticed.
        r.raw = "SMTP ready\r\n\r\n";
        r.close = true;
        return r;
    });
    Request rq;
    rq.url = refused;
    const Reply r = perform(rq);
    EXPECT_EQ(r.error, ErrorKind::Connection);
    EXPECT_FALSE(r.errorMessage.isEmpty());

    rq.url = QUrl(held.baseUrl());
    rq.connectTimeoutMs = 200;
    rq.readTimeoutMs = 400;
    QElapsedTimer clock;
    clock.start();
    const Reply t = perform(rq);
    EXPECT_EQ(t.error, ErrorKind::Timeout);
    EXPECT_TRUE(t.errorMessage.startsWith(QStringLiteral("Read timed out"))) << t.errorMessage.toStdString();
    // Above the connect time-out of 200 ms and just under the read time-out of 400 ms, with 20 ms
    // left for coarse timers. It shows which of the two ended the request.
    EXPECT_GE(clock.elapsed(), 380);

    rq.url = QUrl(garbage.baseUrl());
    const Reply g = perform(rq);
    EXPECT_TRUE(g.failed());
    EXPECT_EQ(g.status, 0);

    rq.url = QUrl(held.baseUrl());
    // With 0 the wait must not time out, so the abort is the only thing that can end this request.
    rq.readTimeoutMs = 0;
    RequestThread aborted;
    aborted.setRequest(rq);
    // Set before runAndWait, which does not return until the request is over. The timer fires on
    // this thread because the wait keeps serving its events.
    QTimer::singleShot(50, [&] { aborted.abort(); });
    aborted.runAndWait();
    EXPECT_EQ(aborted.reply().error, ErrorKind::Aborted);
}

TEST(HttpReplies, RedirectsRepeatOrTurnToGetAsTheirStatusSays) {
    TestServer server;
    ASSERT_TRUE(server.listen());
    std::atomic<int> status{302};
    // The target echoes method, body and content type with a space between them. A redirect turned
    // into GET drops the last two, which leaves "GET" and two spaces.
    server.setHandler([&](const ReceivedRequest& rq) -> CannedReply {
        if (rq.path == "/start") return {status.load(), "Moved", {{"Location", "/target?k=2"}}, "moved"};
        return {200, "OK", {}, rq.method + ' ' + rq.body + ' ' + rq.header("Content-Type")};
    });
    // 301, 302 and 303 turn the POST into a GET without a body, while 307 and 308 repeat it
    // unchanged with its content type.
    for (const auto& [code, expected] :
         {std::pair{302, "GET  "}, std::pair{303, "GET  "}, std::pair{301, "GET  "},
          std::pair{307, "POST a=1 text/plain"}, std::pair{308, "POST a=1 text/plain"}}) {
        status = code;
        Request rq;
        rq.method = "POST";
        rq.url = QUrl(server.baseUrl() + QStringLiteral("/start"));
        rq.body = "a=1";
        rq.contentType = "text/plain";
        const Reply r = perform(rq);
        EXPECT_EQ(r.body, QByteArray(expected)) << code;
    }
    status = 302;
    server.setHandler([](const ReceivedRequest&) -> CannedReply {
        return {302, "Found", {{"Location", "/again"}}, {}};
    });
    Request loop;
    loop.url = QUrl(server.baseUrl() + QStringLiteral("/start"));
    // The five cases above left ten requests in the list, which would spoil the count below.
    server.clearReceived();
    const Reply r = perform(loop);
    EXPECT_EQ(r.error, ErrorKind::Redirect);
    // The first request and 20 followed redirects. The 21st reply is again a 302, and that one
    // ends the request as an error.
    EXPECT_EQ(server.received().size(), 21);
}

TEST(HttpReplies, TlsWaitsForTheReplyAfterTheRequestIsWritten) {
    // A server slower than the connect time-out: the connection stood in time, so only the read
    // time-out counts.
    const qz::test::TlsTestCert cert = qz::test::makeTlsTestCert();
    ASSERT_TRUE(cert.isValid());
    setExtraTrustedCertificates({cert.certificate});
    TestServer server;
    ASSERT_TRUE(server.listenTls(cert.certificate, cert.key));
    server.setHandler([](const ReceivedRequest& rq) {
        // 400 ms is twice the connect time-out and far below the read time-out. The request fails
        // if the connect time-out still runs while the reply is awaited.
        QThread::msleep(400);
        return CannedReply{200, "OK", {}, "slow " + rq.body};
    });
    Request rq;
    rq.method = "POST";
    rq.body = QByteArray(300000, 'p');
    rq.url = QUrl(server.baseUrl());
    rq.connectTimeoutMs = 200;
    rq.readTimeoutMs = 5000;
    const Reply r = perform(rq);
    EXPECT_EQ(r.status, 200) << r.errorMessage.toStdString();
    // The echo shows that all 300000 bytes of the request got through TLS before the reply came.
    EXPECT_EQ(r.body, "slow " + rq.body);
}

} // namespace
