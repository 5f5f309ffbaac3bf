// The HTTP helper against the loopback server: escapes, GET and POST forms, time-out rule,
// reply handling, encryption (checked against the openssl program), prompts, failures.
#include "foundation/vhttp_indy_connections.h"

#include "foundation/ztools_encryption.h"
#include "platform/net/test_server.h"
#include "platform/text/text_codec.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/tls_test_cert.h"
#include "tests/support/utf8.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

using qz::net::CannedReply;
using qz::net::ReceivedRequest;
using qz::net::TestServer;

namespace {

using qz::test::q;

_qzhttp_postparams param(const char* name, const QString& value) {
    _qzhttp_postparams p;
    tqzHTTP_indy_Connections::vhttp_parameter_add(p, q(name), value);
    return p;
}

struct Served {
    TestServer server;
    Served(const CannedReply& reply = {}) {
        EXPECT_TRUE(server.listen());
        server.setReply(reply);
    }
    QString url(const char* path = "/s.php") const { return server.baseUrl() + q(path); }
    // Before the first request the index is -1, and value() gives an empty request instead of
    // failing.
    ReceivedRequest last() const { return server.received().value(server.received().size() - 1); }
};

// The openssl program's AES-CBC of bytes, without padding, as raw bytes.
QByteArray opensslCbc(const QByteArray& bytes, const QByteArray& key, const QByteArray& iv, int bits) {
    // Padding is off, so bytes must be whole blocks of 16, and the key must have bits / 8 bytes.
    // When the program cannot be run the result is empty, which the size check in the caller
    // catches.
    QProcess p;
    p.start(q("openssl"), {q("enc"), QStringLiteral("-aes-%1-cbc").arg(bits), q("-nopad"), q("-K"),
                           QString::fromLatin1(key.toHex()), q("-iv"), QString::fromLatin1(iv.toHex())});
    p.write(bytes);
    // The program reads to the end of its input; without the close it would wait until the
    // time-out.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

TEST(HttpHelper, ParameterLinesAreEscapedAndPostedInOrder) {
    Served s;
    tqzHTTP_indy_Connections http;
    // The third argument puts name and value into upper case: "mandant" and "nord" arrive as
    // "MANDANT" and "NORD".
    http.vhttp_parameter_intern_add(q("mandant"), q("nord"), true);
    const QStringList lines = http.gethttpresult(
        s.url(), {param("a", q("a+b")), param("t", q("x\r\ny\tz")), param("", q("skipped"))});
    EXPECT_TRUE(http.LastError().isEmpty());
    const ReceivedRequest got = s.last();
    EXPECT_EQ(got.method, "POST");
    // A plus sign travels as ((PLUS)) and control characters as their hex code in double
    // parentheses: carriage return ((D)), line feed ((A)), tab ((09)).
    EXPECT_EQ(got.field(q("a")), q("a((PLUS))b"));
    EXPECT_EQ(got.field(q("t")), q("x((D))((A))y((09))z"));
    EXPECT_EQ(got.field(q("MANDANT")), q("NORD"));
    const auto fields = ReceivedRequest::formFields(got.body);
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[2].first, q("MANDANT")); // extra parameters after the call's own
    EXPECT_EQ(got.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(got.header("Content-Encoding"), "utf-8");
    EXPECT_EQ(got.header("User-Agent"), "Mozilla/3.11 (compatible; Norquell ERP)");
    // Extra parameters stay until cleared.
    http.gethttpresult(s.url(), {});
    EXPECT_EQ(s.last().field(q("MANDANT")), q("NORD"));
    http.vhttp_parameter_intern_clear();
    http.gethttpresult(s.url(), {});
    EXPECT_TRUE(s.last().body.isEmpty());
}

TEST(HttpHelper, GetFormAndEarlierForm) {
    Served s;
    tqzHTTP_indy_Connections http;
    http.setProperty("qzPOST", false);
    http.gethttpresult(s.url("/list"), {param("n", q("1")), param("v", q("ä"))});
    EXPECT_EQ(s.last().method, "GET");
    EXPECT_EQ(s.last().target, "/list?n=1&v=%C3%A4");
    // A blank in the URL is sent as %20.
    http.gethttpresult(s.url("/a b"), {});
    EXPECT_EQ(s.last().target, "/a%20b");

    // The earlier form: POST with parameter lines, GET without query string when there are none.
    tqzHTTP_indy_Connections earlier;
    // In this form the parameters pick the method and qzPOST does not: it is set against the
    // expected method in both requests.
    earlier.setProperty("qzEarlierForm", true);
    earlier.setProperty("qzPOST", false);
    earlier.gethttpresult(s.url("/e"), {param("n", q("1"))});
    EXPECT_EQ(s.last().method, "POST");
    earlier.setProperty("qzPOST", true);
    earlier.gethttpresult(s.url("/e"), {});
    EXPECT_EQ(s.last().method, "GET");
    EXPECT_EQ(s.last().target, "/e");
}

TEST(HttpHelper, TimeOutBelow1000CountsAsSecondsAndReadIsThreeTimes) {
    Served s;
    tqzHTTP_indy_Connections http;
    // The first request rewrites the value: 20 is below 1000 and becomes 20000. The converted
    // value is stored in the property, so it counts as milliseconds from then on; 40000 is left as
    // it is.
    EXPECT_EQ(http.TimeOut(), 20);
    http.gethttpresult(s.url(), {});
    EXPECT_EQ(http.TimeOut(), 20000);
    http.setTimeOut(40000);
    http.gethttpresult(s.url(), {});
    EXPECT_EQ(http.TimeOut(), 40000);

    // One second to connect, three to wait for the reply.
    Served held({200, "OK", {}, {}, false, true});
    // The held server accepts the connection and keeps its reply back, so it is the read time-out
    // that ends the request.
    http.setTimeOut(1);
    QElapsedTimer clock;
    clock.start();
    const QStringList lines = http.gethttpresult(held.url(), {});
    EXPECT_GE(clock.elapsed(), 2500); // three seconds, less the timer's coarseness
    EXPECT_LT(clock.elapsed(), 10000);
    EXPECT_EQ(http.TimeOut(), 1000);
    EXPECT_FALSE(http.LastError().isEmpty());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], q("OK=") + http.LastError());
    EXPECT_EQ(lines[1], q("error=") + http.LastError());
}

TEST(HttpHelper, ReplyHandling) {
    Served s({200,
              "OK",
              {{"Content-Type", "text/html; charset=utf-8"}},
              "<html><head>x</head><BODY class=\"a\">line1<br>line2</body></html>"});
    tqzHTTP_indy_Connections http;
    // The text between the body tags is taken, found without case and past the attributes of the
    // start tag, and each BR tag starts a new line. Both steps have their own switch, turned off
    // below.
    EXPECT_EQ(http.gethttpresult(s.url(), {}), (QStringList{q("line1"), q("line2")}));
    http.setProperty("qzResultOnlyInnerHTML", false);
    http.setProperty("qzResultBRtoNL", false);
    EXPECT_EQ(http.gethttpresult(s.url(), {}).join(u'|'),
              q("<html><head>x</head><BODY class=\"a\">line1<br>line2</body></html>"));

    s.server.setReply({404, "Not Found", {}, "<body>missing</body>"});
    // A 404 is answered with one line made of code and reason, and the body is dropped. The 500
    // below takes the failure form instead, a pair of lines with the raw status line as message.
    EXPECT_EQ(http.gethttpresult(s.url(), {}), QStringList{q("404: Not Found")});
    EXPECT_EQ(http.LastError(), q("404: Not Found"));

    s.server.setReply({500, "Internal Server Error", {}, "boom"});
    const QStringList failed = http.gethttpresult(s.url(), {});
    EXPECT_EQ(http.LastError(), q("HTTP/1.1 500 Internal Server Error"));
    EXPECT_EQ(failed, (QStringList{q("OK=HTTP/1.1 500 Internal Server Error"),
                                   q("error=HTTP/1.1 500 Internal Server Error")}));

    s.server.setReply({200, "OK", {}, "OK=1\r\nname=x"});
    EXPECT_EQ(http.gethttpresult(s.url(), {}).size(), 2);
    // A good request clears the error left by the one before.
    EXPECT_TRUE(http.LastError().isEmpty());

    // Stream results.
    s.server.setReply({200, "OK", {}, QByteArray("\x00\x01zip", 5)});
    EXPECT_EQ(http.gethttpresult(s.url(), {}, false, true), QStringList{q("OK=OK")});
    // The bytes go into the stream unchanged, zero byte included; the returned list only says that
    // it worked.
    EXPECT_EQ(http.ResultStream()->data(), QByteArray("\x00\x01zip", 5));
    EXPECT_EQ(s.last().method, "GET");
}

TEST(HttpHelper, TransportFailuresSetLastError) {
    tqzHTTP_indy_Connections http;
    TestServer closed;
    ASSERT_TRUE(closed.listen());
    const QString refused = closed.baseUrl();
    // The port was just handed out and nothing listens on it now, so the connection is refused.
    closed.close();
    QStringList lines = http.gethttpresult(refused, {});
    EXPECT_FALSE(http.LastError().isEmpty());
    EXPECT_EQ(lines.value(0), q("OK=") + http.LastError());
    lines = http.gethttpresult(refused, {}, false, true);
    // A failed stream request returns the bare message as its only line, without the OK= and
    // error= pair of a text request.
    EXPECT_EQ(lines, QStringList{http.LastError()});

    // HTTPS: a certificate the test trusts works, a stranger's fails.
    const qz::test::TlsTestCert trusted = qz::test::makeTlsTestCert();
    const qz::test::TlsTestCert stranger = qz::test::makeTlsTestCert();
    ASSERT_TRUE(trusted.isValid() && stranger.isValid());
    // Only one of two certificates made the same way is added, so trust is what separates the
    // server that works from the one that fails.
    qz::net::setExtraTrustedCertificates({trusted.certificate});
    TestServer good;
    ASSERT_TRUE(good.listenTls(trusted.certificate, trusted.key));
    good.setReply({200, "OK", {}, "<body>sicher</body>"});
    EXPECT_EQ(http.gethttpresult(good.baseUrl(), {}), QStringList{q("sicher")});
    EXPECT_TRUE(http.LastError().isEmpty());
    TestServer bad;
    ASSERT_TRUE(bad.listenTls(stranger.certificate, stranger.key));
    lines = http.gethttpresult(bad.baseUrl(), {});
    EXPECT_FALSE(http.LastError().isEmpty());
    EXPECT_EQ(lines.value(1), q("error=") + http.LastError());
}

TEST(HttpHelper, ACutReplyIsAConnectionErrorInEveryResultForm) {
    // Content-Length 100000, then 50000 bytes and a close: the message says so, nothing is data.
    Served s({200, "OK", {}, QByteArray(100000, 'x'), false, false, 50000});
    tqzHTTP_indy_Connections http;
    const QString what = q("connection closed after 50000 of 100000 bytes");
    const QStringList text = http.gethttpresult(s.url(), {});
    EXPECT_TRUE(http.LastError().contains(what)) << http.LastError().toStdString();
    EXPECT_EQ(text, (QStringList{q("OK=") + http.LastError(), q("error=") + http.LastError()}));
    const QStringList stream = http.gethttpresult(s.url(), {}, false, true);
    EXPECT_EQ(stream, QStringList{http.LastError()});
    EXPECT_TRUE(http.LastError().contains(what));
    // The half that did arrive is not kept, so a caller cannot take a cut file for a whole one.
    EXPECT_EQ(http.ResultStream()->size(), 0);
}

TEST(HttpHelper, StreamResultsIntoASinkInsteadOfTheMemoryStream) {
    const QByteArray body = QByteArray("0123456789").repeated(50000);
    TestServer server;
    ASSERT_TRUE(server.listen());
    server.setHandler([&](const ReceivedRequest& rq) -> CannedReply {
        if (rq.path == "/gone") return {410, "Gone", {}, "weg"};
        if (rq.path == "/not-modified") return {304, "Not Modified", {}, {}};
        return {200, "OK", {}, body};
    });
    tqzHTTP_indy_Connections http;
    QByteArray sunk;
    bool take = true;
    // Returning true accepts the piece, false refuses it. The lambda reads take by reference, so
    // the test can switch to refusing without setting a new sink.
    http.setResultSink([&](QByteArrayView piece) {
        sunk += piece;
        return take;
    });
    EXPECT_EQ(http.gethttpresult(server.baseUrl() + q("/file"), {}, false, true), QStringList{q("OK=OK")});
    EXPECT_TRUE(sunk == body);
    EXPECT_EQ(http.ResultStream()->size(), 0);
    EXPECT_TRUE(http.LastError().isEmpty());
    // Text results and refused requests never reach the sink.
    sunk.clear();
    EXPECT_EQ(http.gethttpresult(server.baseUrl() + q("/gone"), {}, false, true),
              QStringList{q("410: Gone")});
    EXPECT_FALSE(http.gethttpresult(server.baseUrl() + q("/file"), {}).isEmpty());
    // A 304 counts as success with nothing to store, unlike the 410, whose code and reason come
    // back as the line.
    EXPECT_EQ(http.gethttpresult(server.baseUrl() + q("/not-modified"), {}, false, true),
              QStringList{q("OK=OK")});
    EXPECT_TRUE(sunk.isEmpty());
    // A sink that cannot take the bytes fails the request like a broken connection.
    take = false;
    const QStringList refused = http.gethttpresult(server.baseUrl() + q("/file"), {}, false, true);
    EXPECT_TRUE(http.LastError().contains(q("could not be stored"))) << http.LastError().toStdString();
    EXPECT_EQ(refused, QStringList{http.LastError()});
}

TEST(HttpHelper, TheReadTimeOutIsTheLongestWaitNotTheWholeDownload) {
    // TimeOut 1000: three seconds of read time-out; 35 bytes one every 100 ms take 3.5 s.
    const std::string body(35, 'd');
    // A limit on the whole reply would strike at 3 s, before the last bytes; each single gap is
    // only 0.1 s.
    qz::test::RawHttpServer dripping([&](const qz::test::RawHttpServer::Connection& c) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 35\r\n\r\n");
        c.drip(body, std::chrono::milliseconds(100));
    });
    ASSERT_TRUE(dripping.ok());
    tqzHTTP_indy_Connections http;
    http.setTimeOut(1000);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(http.gethttpresult(dripping.url(), {}, false, true), QStringList{q("OK=OK")})
        << http.LastError().toStdString();
    // Confirms that the download really outlasted the read time-out, otherwise the test would
    // prove nothing.
    EXPECT_GE(clock.elapsed(), 3000);
    EXPECT_EQ(http.ResultStream()->data().toStdString(), body);
}

TEST(HttpHelper, BlockCipherMatchesOpensslForEveryKeyLength) {
    const QByteArray iv = "58203916q__Kapa_";
    const QString value = q("Grüße, Welt! 1234567890 und mehr Text über zwei Blöcke hinaus ....");
    // A request value is encrypted from its Ansi bytes, while a reply line decrypts as UTF-8, so
    // the test needs both byte forms of one text.
    const QByteArray plain = qz::text::encode(value, qz::text::Encoding::Ansi);
    QByteArray paddedPlain = plain;
    // Fills up to whole blocks with zero bytes: a remainder of 6 gets 10, and the outer % 16 keeps
    // a text that already fits from getting another block.
    paddedPlain.append((16 - plain.size() % 16) % 16, '\0');
    struct Case {
        QByteArray key;
        int bits;
        QByteArray rawKey;
    };
    // A key is filled with zero bytes to the next key size, which also picks the cipher: 5 and 16
    // bytes give 128 bits, 19 are filled to 24 for 192, and 26 to 32 for 256.
    const Case cases[] = {
        {"Qv7Lm_zP9wTeRb2N", 128, "Qv7Lm_zP9wTeRb2N"},
        {"short", 128, QByteArray("short").leftJustified(16, '\0')},
        {"0123456789abcdefXYZ", 192, QByteArray("0123456789abcdefXYZ").leftJustified(24, '\0')},
        {"0123456789abcdef0123456789", 256, QByteArray("0123456789abcdef0123456789").leftJustified(32, '\0')},
    };
    for (const Case& c : cases) {
        tqzHTTP_indy_Connections http;
        http.setProperty("EncryptKEY", c.key);
        http.setProperty("EncryptIV", iv);
        const QString ours = http.encryptValue(value);
        const QByteArray theirs = opensslCbc(paddedPlain, c.rawKey, iv, c.bits);
        ASSERT_EQ(theirs.size(), paddedPlain.size()) << c.bits;
        QString expected;
        const QByteArray b64 = theirs.toBase64();
        // The Base64 text is broken after every 76 characters, which hold 57 bytes; this value is
        // longer, so a break has to appear.
        for (qsizetype i = 0; i < b64.size(); i += 76)
            expected += (i ? q("\r\n") : QString()) + QString::fromLatin1(b64.mid(i, 76));
        // The helper's text carries no double padding sign, so it is taken out of the expectation
        // too; a single one stays.
        expected.replace(q("=="), QString());
        EXPECT_EQ(ours, expected) << c.bits;
        EXPECT_TRUE(ours.contains(q("\r\n")));
        // Replies are UTF-8: a line the openssl program encrypted from UTF-8 bytes decrypts.
        QByteArray utf8 = value.toUtf8();
        // The value has 66 characters, four of them two bytes long in UTF-8, so 70 bytes get 10
        // zeros; decryptLine must drop these again for the result to match.
        utf8.append((16 - utf8.size() % 16) % 16, '\0');
        EXPECT_EQ(http.decryptLine(QString::fromLatin1(opensslCbc(utf8, c.rawKey, iv, c.bits).toBase64())),
                  value)
            << c.bits;
    }
}

TEST(HttpHelper, EncryptedRequestAndReply) {
    Served s;
    tqzHTTP_indy_Connections http;
    http.setProperty("doEncrypt", true);
    http.setProperty("EncryptKEY", QByteArray("Qv7Lm_zP9wTeRb2N"));
    http.setProperty("EncryptIV", QByteArray("58203916q__Kapa_"));
    // The prefix "$nec$" keeps a value from being encrypted and is cut off before sending, so
    // "abc" arrives plain beside the encrypted "secret".
    http.vhttp_parameter_intern_add(q("plain"), q("$nec$abc"));
    http.vhttp_parameter_intern_add(q("secret"), q("xyz"));
    // The server answers with lines encrypted from UTF-8.
    tqzHTTP_indy_Connections peer;
    peer.setProperty("EncryptKEY", QByteArray("Qv7Lm_zP9wTeRb2N"));
    peer.setProperty("EncryptIV", QByteArray("58203916q__Kapa_"));
    // The peer has the same key and IV and only serves to encrypt; it sends no request. The text
    // is plain ASCII, so its Ansi and UTF-8 bytes agree.
    const QString line1 = peer.encryptValue(q("OK=1"));
    s.server.setReply({200, "OK", {}, (line1 + q("\r\n")).toUtf8() + "dGVzdA\r\n"});
    const QStringList lines = http.gethttpresult(s.url(), {param("v", q("Grüße"))});
    EXPECT_EQ(lines.value(0), q("OK=1"));
    EXPECT_EQ(lines.size(), 2);
    const ReceivedRequest first = s.last();
    EXPECT_EQ(first.field(q("plain")), q("abc"));
    EXPECT_EQ(http.decryptLine(first.field(q("secret"))), q("xyz"));
    // Key and IV are fixed, so equal values give equal cipher text and can be compared directly.
    EXPECT_EQ(first.field(q("v")), http.encryptValue(q("Grüße")));
    // The extra parameters go out alike with the next request (encrypted once, "$nec$" still plain).
    http.gethttpresult(s.url(), {});
    EXPECT_EQ(s.last().field(q("plain")), q("abc"));
    EXPECT_EQ(s.last().field(q("secret")), first.field(q("secret")));
    // dontwaitforresult leaves the lines as they came.
    EXPECT_EQ(http.gethttpresult(s.url(), {}, true).value(0), line1);
    // A reply that is blank gives no lines.
    s.server.setReply({200, "OK", {}, "  \r\n"});
    EXPECT_TRUE(http.gethttpresult(s.url(), {}).isEmpty());
}

TEST(HttpHelper, SimpleEncodingsAndRefusedEncryption) {
    Served s;
    tqzHTTP_indy_Connections http;
    http.setProperty("doEncrypt", true);
    http.setProperty("doEncryptQZType", true);
    http.setProperty("EncryptKEY", QByteArray("keyA"));
    http.setProperty("EncryptIV", QByteArray("keyB"));
    http.gethttpresult(s.url(), {param("v", q("abc"))});
    // For this type EncryptKEY and EncryptIV serve as the two keys of qzEncryptString, and the
    // result is sent as character codes with "_" among them.
    EXPECT_EQ(s.last().field(q("v")), qzEncodeCharCodes(qzEncryptString(q("keyA"), q("keyB"), q("abc"))));
    EXPECT_TRUE(s.last().field(q("v")).contains(u'_'));
    EXPECT_EQ(http.decryptLine(s.last().field(q("v"))), q("abc"));

    http.setProperty("doEncryptQZTypeID", 1);
    http.gethttpresult(s.url(), {param("v", q("aä"))});
    // Type 1 is plain Base64, in which the keys play no part. The letter outside ASCII becomes "?"
    // before encoding, so decoding cannot bring it back.
    EXPECT_EQ(s.last().field(q("v")), q("YT8="));
    EXPECT_EQ(http.decryptLine(q("YT8=")), q("a?"));

    // An unknown type or an empty cipher key sends nothing.
    const int before = int(s.server.received().size());
    http.setProperty("doEncryptQZTypeID", 7);
    const QStringList refused = http.gethttpresult(s.url(), {param("v", q("x"))});
    EXPECT_EQ(refused.value(1), q("error=") + http.LastError());
    EXPECT_FALSE(http.LastError().isEmpty());
    tqzHTTP_indy_Connections nokey;
    nokey.setProperty("doEncrypt", true);
    nokey.gethttpresult(s.url(), {param("v", q("x"))});
    EXPECT_FALSE(nokey.LastError().isEmpty());
    // The count was taken before both refusals, so it shows that neither of them reached the
    // server.
    EXPECT_EQ(s.server.received().size(), before);
}

TEST(HttpHelper, ProgressOnTheMainThreadWith64BitCounts) {
    Served s({200, "OK", {}, QByteArray(300000, 'x')});
    tqzHTTP_indy_Connections http;
    http.setProperty("qzResultOnlyInnerHTML", false);
    QThread* const main = QThread::currentThread();
    // Each handler only narrows this flag, so one call on another thread is enough to leave it
    // false.
    bool onMain = true;
    QStringList events;
    qint64 max = -1;
    http.qzOnWorkBegin = [&](QObject* sender, TWorkMode mode, qint64 m) {
        onMain = onMain && QThread::currentThread() == main;
        EXPECT_TRUE(qobject_cast<tqzHTTP_downloader*>(sender));
        EXPECT_EQ(mode, wmRead);
        max = m;
        events << q("begin");
    };
    http.qzOnWork = [&](QObject*, TWorkMode, qint64 count) {
        onMain = onMain && QThread::currentThread() == main;
        // The count stays below the total in work events; that the reply is complete is told by
        // the end event.
        EXPECT_LT(count, max);
        // Repeated work events are folded into one entry, since their number depends on how the
        // bytes arrive. last() needs an entry, so begin has to come first.
        if (events.last() != q("work")) events << q("work");
    };
    http.qzOnWorkEnd = [&](QObject*, TWorkMode) { events << q("end"); };
    http.gethttpresult(s.url(), {});
    EXPECT_TRUE(onMain);
    EXPECT_EQ(max, 300000);
    EXPECT_EQ(events.first(), q("begin"));
    EXPECT_EQ(events.last(), q("end"));
}

TEST(HttpHelper, CredentialsAndTheProxyPromptOnTheMainThread) {
    Served s;
    s.server.setHandler([](const ReceivedRequest& rq) -> CannedReply {
        if (rq.header("Authorization") != "Basic " + QByteArray("anna:pw").toBase64())
            return {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"erp\""}}, {}};
        return {200, "OK", {}, "drin"};
    });
    tqzHTTP_indy_Connections http;
    EXPECT_EQ(http.gethttpresult(s.url(), {}), QStringList{q("401: Unauthorized")});
    http.setProperty("qzstd_Authorization_username", q("anna"));
    http.setProperty("qzstd_Authorization_password", q("pw"));
    EXPECT_EQ(http.gethttpresult(s.url(), {}), QStringList{q("drin")});

    Served proxy;
    const QByteArray expected = "Basic " + QByteArray("px:geheim").toBase64();
    proxy.server.setHandler([&](const ReceivedRequest& rq) -> CannedReply {
        if (rq.header("Proxy-Authorization") != expected)
            return {407, "Proxy Authentication Required", {{"Proxy-Authenticate", "Basic realm=\"p\""}}, {}};
        return {200, "OK", {}, "proxied"};
    });
    QThread* const main = QThread::currentThread();
    QStringList asked;
    bool onMain = true;
    // Answers in place of a dialog: a secret prompt gets the password, the other one the user
    // name, and true accepts the entry.
    qzhttp_setInputHandler([&](const QString& caption, const QString& prompt, QString& value, bool secret) {
        onMain = onMain && QThread::currentThread() == main;
        asked << caption + u'|' + prompt + u'|' + (secret ? q("secret") : q("plain"));
        value = secret ? q("geheim") : q("px");
        return true;
    });
    tqzHTTP_indy_Connections viaProxy;
    viaProxy.qzProxyParams()->BasicAuthentication = true;
    viaProxy.qzProxyParams()->ProxyServer = q("127.0.0.1");
    viaProxy.qzProxyParams()->ProxyPort = proxy.server.port();
    // Names below "invalid" are reserved and do not resolve, so the reply can only have come
    // through the proxy.
    EXPECT_EQ(viaProxy.gethttpresult(q("http://erp.invalid/x"), {}), QStringList{q("proxied")});
    // The handler refers to local variables of this test, so it has to be taken out before they
    // go.
    qzhttp_setInputHandler({});
    EXPECT_TRUE(onMain);
    EXPECT_EQ(asked, (QStringList{q("Proxy Authentication|Proxy-Username:|plain"),
                                  q("Proxy Authentication|Proxy-Password:|secret")}));
    EXPECT_EQ(viaProxy.qzProxyParams()->ProxyUsername, q("px"));
    EXPECT_EQ(viaProxy.qzProxyParams()->ProxyPassword, q("geheim"));
    // Without basic authentication no proxy is used.
    tqzHTTP_indy_Connections direct;
    direct.qzProxyParams()->ProxyServer = q("127.0.0.1");
    direct.qzProxyParams()->ProxyPort = proxy.server.port();
    direct.gethttpresult(s.url(), {});
    // Both belong to viaProxy: one was answered with 407, the next carried the credentials. The
    // direct request added none.
    EXPECT_EQ(proxy.server.received().size(), 2);
}

TEST(HttpHelper, TextRoutines) {
    // The tags are found in spite of blanks and case, and the result starts after the closing
    // bracket of the start tag, so "x=1" is not part of it.
    EXPECT_EQ(GetInnerHtml(q(" <body "), q("</BODY>"), q("<HTML><Body x=1>Straße</body>")), q("Straße"));
    EXPECT_EQ(GetInnerHtml(q("<body"), q("</body>"), q("no tags")), q("no tags"));
    // A missing start tag returns the text as it is, a missing end tag returns nothing.
    EXPECT_EQ(GetInnerHtml(q("<body"), q("</body>"), q("<body>open")), QString());
    EXPECT_EQ(BRtoNL(q("a<br>b<BR>c")), q("a\rb\rc"));
    // Characters beyond ASCII become decimal references, here 196, 223 and 287, so the result is
    // pure ASCII.
    EXPECT_EQ(xmlescapestring(q("<a href=\"x\">'&'</a> Äß ğ")),
              q("&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt; &#196;&#223; &#287;"));
}

} // namespace
