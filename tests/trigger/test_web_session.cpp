// Script pages through the test web host with curl as the client: files below the document
// root (double slashes, names without case, HEAD, 404, paths and links that lead outside),
// HTML encoding, form parameters, and session values written by parallel requests of one
// session.
#include "trigger/qzweb_session_config.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"
#include "tests/support/web_session_host.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace {

using qz::test::q;

// The value is free, but the row inserted in SetUp and the call in the request handler must use
// the same one.
constexpr int kWebModul = 77;

// One script serves all pages and branches on the requested path; other paths fall through to
// getFile. The /set branch writes key k but answers with k1, so a later request shows whether the
// earlier value survived. /enc puts a zero character in the middle of its text to test where
// encoding ends.
const char* const kPageScript = R"(
begin
  if websession.vDoc = '/enc' then
    websession.outputContentText := qznet_html_encodestring('<a title=''x''>&"' + Chr(0) + 'rest')
  else if websession.vDoc = '/form' then
    websession.outputContentText := websession.RequestInfo.Params.Values['name'] + '|' + websession.RequestInfo.Command
  else if websession.vDoc = '/stream' then begin
    websession.outputContentType := websession.getMimeType(websession.RequestInfo.Params.Values['f']);
    websession.outputContentStream := tFileStream.Create(websession.RequestInfo.Params.Values['f'], 0);
  end else if websession.vDoc = '/set' then begin
    websession.RequestInfo.SessionValue[websession.RequestInfo.Params.Values['k']] := websession.RequestInfo.Params.Values['v'];
    websession.outputContentText := websession.SessionId + '|' + websession.RequestInfo.SessionValue['k1'];
  end else
    websession.getFile(websession.aContext, websession.vDoc);
end.
)";

struct CurlReply {
    int status = 0;
    QByteArray headers;
    QByteArray body;
};

// -i puts the headers into the output, and the first blank line separates them from the body.
// --path-as-is stops curl from resolving ".." itself, which would hide those cases from the host.
// In "HTTP/1.1 200 OK" the status starts at index 9. Without any output the status is 0. Curl's
// own limit of 20 s lies below the 30 s wait.
CurlReply webCurl(const QStringList& args) {
    QProcess p;
    p.start(q("curl"), QStringList{q("-s"), q("-i"), q("--path-as-is"), q("--max-time"), q("20")} + args);
    p.waitForFinished(30000);
    const QByteArray out = p.readAllStandardOutput();
    CurlReply r;
    const qsizetype end = out.indexOf("\r\n\r\n");
    r.headers = out.left(end);
    r.body = end < 0 ? QByteArray() : out.mid(end + 4);
    r.status = out.mid(9, 3).toInt();
    return r;
}

class WebSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Leaves SetUp early and skips the test body. The host pointer is still null then, which
        // reset() in TearDown accepts.
        if (!qz::test::erpSkipReason().isEmpty()) GTEST_SKIP();
        db.connect(conn);
        tqzERPTriggerSystem ts;
        ts.setADSConnection(&conn);
        std::unique_ptr<tqzAdsQuery> ins(ts.qzSQL()->ads_create_adsquery());
        ins->setSqlText(q("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                          "VALUES (:m, 'webpage', 1, 1, :t)"));
        ins->setParamValue(q("m"), kWebModul);
        ins->setParamValue(q("t"), q(kPageScript));
        ins->execSQL();
        QDir(root.path()).mkpath(q("docs/img"));
        docRoot = root.filePath(q("docs")) + q("/");
        // The length is given explicitly and counts the first byte: 1 + 14 characters make the 15
        // that the HEAD test expects.
        writeFile(docRoot + q("img/logo.png"), QByteArray("\x89PNG-logo-bytes", 15));
        writeFile(root.filePath(q("secret.txt")), "geheim");
        // The link's name lies below the document root but its target does not, so a check of the
        // request path alone would let it through.
        QFile::link(root.filePath(q("secret.txt")), docRoot + q("link.txt"));
        // Runs for a request with its context, which the script sees under the name websession.
        host = std::make_unique<qz::test::WebSessionHost>(docRoot, &conn, [](tqzweb_session_config& ctx) {
            ctx.ferpTrigger->Run_OnFunction(nullptr, kWebModul, q("webpage"), QString(), QString(), {},
                                            {__TriggerComponents(q("websession"), &ctx)});
            // A script error becomes the page text, so a failing comparison in a test prints the
            // reason.
            if (!ctx.ferpTrigger->qzExceptionMessages().isEmpty())
                ctx.foutput_ContentText = ctx.ferpTrigger->qzExceptionMessages().join(q("\n"));
        });
    }
    // Ends the host while the connection and the document directory it was given still exist.
    void TearDown() override { host.reset(); }
    static void writeFile(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    QTemporaryDir root;
    QString docRoot;
    std::unique_ptr<qz::test::WebSessionHost> host;
};

TEST_F(WebSessionTest, FilesComeFromBelowTheDocumentRoot) {
    for (const char* path : {"/img//logo.png", "/IMG/Logo.PNG", "img/logo.png"}) {
        // Strips one leading slash and puts one back, so "img/logo.png" becomes a valid path while
        // the double slash inside "/img//logo.png" is kept.
        const CurlReply r = webCurl({host->url(q("/") + q(path).mid(q(path).startsWith(q("/")) ? 1 : 0))});
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(r.body, QByteArray("\x89PNG-logo-bytes", 15)) << path;
        EXPECT_TRUE(r.headers.contains("Content-Type: image/png")) << r.headers.constData();
    }
    // In turn: a missing file, climbing out from the root, climbing out from a subfolder, a link
    // with its target outside, and a directory. They get the same answer, an empty 404, so the
    // reply does not tell them apart.
    for (const char* path :
         {"/missing.png", "/../secret.txt", "/img/../../secret.txt", "/link.txt", "/img"}) {
        const CurlReply r = webCurl({host->url(q(path))});
        EXPECT_EQ(r.status, 404) << path;
        EXPECT_TRUE(r.body.isEmpty()) << path << r.body.constData();
    }
}

TEST_F(WebSessionTest, HeadSendsTheLengthWithoutTheBody) {
    // -I makes curl send HEAD; the length must be that of the file although no bytes follow.
    const CurlReply r = webCurl({q("-I"), host->url(q("/img/logo.png"))});
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.headers.contains("Content-Length: 15")) << r.headers.constData();
    EXPECT_TRUE(r.body.isEmpty());
}

TEST_F(WebSessionTest, PagesEncodeTextAndSeeFormParameters) {
    // The expected text ends at the quote: the zero character and "rest" after it do not appear.
    EXPECT_EQ(webCurl({host->url(q("/enc"))}).body, QByteArray("&lt;a title=&#39;x&#39;&gt;&amp;&quot;"));
    // --data makes curl send a form POST. %C3%BC is ü in UTF-8, + is a space and %26 an ampersand
    // that belongs to the value; the plain & before x=1 ends it.
    EXPECT_EQ(webCurl({q("--data"), q("name=M%C3%BCller+%26+S%C3%B6hne&x=1"), host->url(q("/form"))}).body,
              q("Müller & Söhne|POST").toUtf8());
    EXPECT_EQ(webCurl({host->url(q("/form?name=abc"))}).body, QByteArray("abc|GET"));
}

TEST_F(WebSessionTest, StreamsAndQueriesOfTheContext) {
    // The path is percent-encoded to pass through the query string unchanged. The script hands
    // over a file stream and takes the content type from the file name.
    const CurlReply r = webCurl({host->url(
        q("/stream?f=") + QString::fromLatin1(QUrl::toPercentEncoding(docRoot + q("img/logo.png"))))});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("\x89PNG-logo-bytes", 15));
    EXPECT_TRUE(r.headers.contains("Content-Type: image/png")) << r.headers.constData();
    // The context's own connection, with the value bound as a parameter.
    tqzweb_session_config ctx(q("s"), &conn);
    ASSERT_NE(ctx.fDBConnection, nullptr);
    // The query comes back already open and belongs to the caller.
    std::unique_ptr<tqzAdsQuery> query(ctx._createquery(
        q("SELECT vonfuncname FROM triggersystem WHERE vmodul = :m"), {{q("m"), kWebModul}}));
    EXPECT_EQ(query->fieldByName(q("vonfuncname"))->asString(), q("webpage"));
}

TEST_F(WebSessionTest, ParallelRequestsOfOneSessionKeepAllValues) {
    QTemporaryDir jarDir;
    const QString jar = jarDir.filePath(q("cookies"));
    // -c writes the session cookie to the jar. This request has to finish before the others start,
    // as they take their session from that file.
    const CurlReply first = webCurl({q("-c"), jar, host->url(q("/set?k=k1&v=eins"))});
    const QString id = QString::fromUtf8(first.body).section(q("|"), 0, 0);
    ASSERT_FALSE(id.isEmpty()) << first.body.constData();
    EXPECT_EQ(QString::fromUtf8(first.body), id + q("|eins"));
    constexpr int kParallel = 12;
    std::vector<std::unique_ptr<QProcess>> runs;
    // start() returns at once, so the twelve requests can overlap. They use -b, which just reads
    // the jar, so the processes do not overwrite it. QProcess cannot be copied or moved, hence the
    // pointers.
    for (int i = 0; i < kParallel; ++i) {
        auto p = std::make_unique<QProcess>();
        p->start(q("curl"), {q("-s"), q("-b"), jar, host->url(QStringLiteral("/set?k=p%1&v=%1").arg(i))});
        runs.push_back(std::move(p));
    }
    for (auto& p : runs) {
        ASSERT_TRUE(p->waitForFinished(30000));
        // The same id shows that the request joined the session, and "eins" that k1 was still
        // there while others were writing.
        EXPECT_EQ(QString::fromUtf8(p->readAllStandardOutput()), id + q("|eins"));
    }
    // Twelve parallel values plus k1 make 13 lines; a write that replaced another request's value
    // set would leave fewer.
    const QStringList lines = host->sessionLines(id);
    EXPECT_EQ(lines.size(), kParallel + 1) << lines.join(q(",")).toStdString();
    for (int i = 0; i < kParallel; ++i)
        EXPECT_TRUE(lines.contains(QStringLiteral("p%1=%1").arg(i))) << i;
}

TEST(WebSessionConfig, ContextWithoutConnectionAndItsDefaults) {
    tqzweb_session_config ctx(q("s1"), nullptr);
    EXPECT_EQ(ctx.fSessionId, q("s1"));
    EXPECT_EQ(ctx.fDBConnection, nullptr);
    ASSERT_NE(ctx.ferpTrigger, nullptr);
    // With messages off, errors are read from qzExceptionMessages, as the request handler in SetUp
    // does.
    EXPECT_FALSE(ctx.ferpTrigger->qzShowExceptionMessages());
    QStringList logged;
    // Without a callback the text is dropped without an error, so the list later holds just "mit".
    ctx.doLog(q("ohne Rückruf"));
    ctx.fLogFunction = [&logged](qz::rtl::Component*, const QString& t) { logged << t; };
    ctx.doLog(q("mit"));
    EXPECT_EQ(logged, QStringList{q("mit")});
    // The type follows the extension without regard to case, and the folders before it do not
    // matter.
    EXPECT_EQ(tqzweb_session_config::getMimeType(q("a/b/Bild.JPG")), q("image/jpeg"));
    EXPECT_EQ(qznet_html_encodestring(q("x'y\"z")), q("x&#39;y&quot;z"));
}

} // namespace
