// The XML adapter from scripts: documents and nodes, typed members, binary values, the text
// helpers, the HTTP functions and the SOAP send against the loopback server.
#include "trigger/zqzERPTriggerSystem.h"

#include "platform/net/test_server.h"
#include "platform/script/script_error.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::net::CannedReply;
using qz::net::TestServer;

namespace {

using qz::test::q;

// This overload takes a body put together at run time, such as one holding a server URL or a file
// path. It compiles the body as Main and returns its Result.
QString runXml(TqzInterpreter& in, const QString& body, const char* vars = "") {
    in.engine().compile(q("function Main: String;\n") + q(vars) + q("\nbegin\n") + body +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}
// Literal bodies are converted with q and passed on to the overload above.
QString runXml(TqzInterpreter& in, const char* body, const char* vars = "") {
    return runXml(in, q(body), vars);
}

TEST(AdapterXml, DocumentsAndNodes) {
    TqzInterpreter in;
    // NodeFindOrCreate returns the lines node that is already there, as the output holds just one,
    // and its depth below the root is 1. The next 1 is the value of xfReadable, which indents by
    // two spaces and ends lines with CR LF. The ampersand is escaped, while umlauts stay as they
    // are.
    EXPECT_EQ(
        runXml(in, R"(
x := TNativeXml.CreateName('order', nil);
r := x.Root;
r.AttributeAdd('id', '7');
n := r.NodeNewValue('ns:name', 'Müller & Söhne');
r.NodeNew('lines').NodeNew('line');
Result := x.WriteToString + '|' + n.FullPath + '|' + IntToStr(r.NodeFindOrCreate('lines').TreeDepth) + '|';
x.XmlFormat := xfReadable;
Result := Result + IntToStr(x.XmlFormat) + x.Root.WriteToString;
x.Free;)",
            "var x: TNativeXml; r, n: TXmlNode;"),
        q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><order id=\"7\"><ns:name>Müller &amp; Söhne</ns:name>"
          "<lines><line/></lines></order>|/order/ns:name|1|1"
          "<order id=\"7\">\r\n  <ns:name>Müller &amp; Söhne</ns:name>\r\n  <lines>\r\n    <line/>\r\n  "
          "</lines>\r\n</order>\r\n"));

    // The root has five nodes: attribute k, text t, the comment, b and c. That gives 5 nodes, 1
    // direct node (the attribute), 4 containers and 2 elements, hence 5142. Containers start after
    // the attributes, so index 1 is the comment there, while Nodes index 1 is the text. Indexing
    // works with brackets and parentheses alike. The closing digits 214172 are the constants 2,
    // 14, 17 and 2.
    EXPECT_EQ(
        runXml(in, R"(
x := TNativeXml.Create(nil);
x.ReadFromString('<a k="1">t<!--c--><b/><c>v</c></a>');
r := x.Root;
Result := IntToStr(r.NodeCount) + IntToStr(r.DirectNodeCount) + IntToStr(r.ContainerCount) + IntToStr(r.ElementCount) + '|'
  + r.Nodes[0].ElementTypeName + IntToStr(r.Nodes[0].ElementType) + r.Nodes(1).ElementTypeName + '|'
  + r.Containers[1].Value + IntToStr(r.Containers(1).ElementType) + '|' + r.Content + '|' + r.Value + '|';
if r.NodeByName('zz') = nil then Result := Result + 'nil|';
n := x.FindFirst;
while n <> nil do begin Result := Result + n.Name; n := x.FindNext(n); end;
r.NodeByName('b').Delete;
r.AttributesClear;
Result := Result + '|' + r.WriteToString;
r.Clear;
Result := Result + '|' + r.WriteToString + IntToStr(xeCharData) + IntToStr(xeWhiteSpace) + IntToStr(xeError) + IntToStr(xfPreserve);
x.Free;)",
            "var x: TNativeXml; r, n: TXmlNode;"),
        q("5142|Attribute1CharData|c3|t<!--c--><b/><c>v</c>|t|nil|abc|<a>t<!--c--><c>v</c></a>|<a/>214172"));

    // With PreserveWhiteSpace set before reading, the blank before b becomes a node of its own
    // with type 14, the value of xeWhiteSpace. The mismatched end tag raises an exception, which
    // the script catches.
    EXPECT_EQ(runXml(in, R"(
x := TNativeXml.Create(nil);
x.PreserveWhiteSpace := True;
x.ReadFromString('<a> <b/></a>');
Result := BoolToStr(x.PreserveWhiteSpace, True) + IntToStr(x.Root.Nodes[0].ElementType);
x.XmlFormat := xfPreserve;
Result := Result + x.WriteToString;
try x.ReadFromString('<a><b></a>'); except Result := Result + '|bad'; end;
x.Free;)",
                  "var x: TNativeXml;"),
              q("True14<a> <b/></a>|bad"));
}

// A script that frees a node object lets go of its handle only: the node stays in the document,
// which then finds, writes and frees it without touching the freed object.
TEST(AdapterXml, FreeingANodeObjectKeepsTheNode) {
    // Nodes[0] is the attribute k although it was added after the element a, because attributes
    // come first in the index. After n.Free the script has to fetch the node again before using
    // it. Delete, unlike Free, takes the node out of the document, so the last output has no a.
    TqzInterpreter in;
    EXPECT_EQ(runXml(in, R"(
x := TNativeXml.CreateName('r', nil);
n := x.Root.NodeNewValue('a', '1');
x.Root.AttributeAdd('k', 'v');
n.Free;
x.Root.Nodes[0].Free;
n := x.Root.NodeByName('a');
Result := n.Value + '|' + x.Root.Nodes[0].Name + '|' + x.WriteToString;
n.Delete;
Result := Result + '|' + x.Root.WriteToString;
x.Free;)",
                     "var x: TNativeXml; n: TXmlNode;"),
              q("1|k|<?xml version=\"1.0\" encoding=\"UTF-8\"?><r k=\"v\"><a>1</a></r>|<r k=\"v\"/>"));
}

// An element without text reads as 0, False or 0.0 through the typed members. Node text uses a
// decimal point, while FloatToStr in the script gives a comma, so 0.25 is stored and 0,25 is
// printed. Noon on 2024-03-01 is stored as the day number 45352.5. The four attributes add up to
// 0.125 + 2 + 3 + 1.5 = 6,625, followed directly by 0,5 from the time attribute.
TEST(AdapterXml, TypedValuesAndAttributes) {
    TqzInterpreter in;
    EXPECT_EQ(runXml(in, R"(
x := TNativeXml.CreateName('r', nil);
n := x.Root.NodeNew('v');
Result := IntToStr(n.valueasinteger) + IntToStr(n.valueasint64) + FloatToStr(n.valueasfloat) + BoolToStr(n.valueasbool, True)
  + FloatToStr(n.valueasdate) + '|';
n.valueasinteger := 42; Result := Result + n.Value + '|';
n.valueasint64 := 9000000000; Result := Result + IntToStr(n.valueasint64) + '|';
n.valueasfloat := 2.5; Result := Result + n.Value + '|';
n.valueasbool := True; Result := Result + n.Value + BoolToStr(n.valueasbool, True) + '|';
n.valueasdatetime := EncodeDate(2024, 3, 1) + 0.5; Result := Result + n.Value + FormatDateTime('|yyyy-mm-dd hh:nn', n.valueasdatetime) + '|';
n.valueastime := 0.25; Result := Result + FloatToStr(n.valueastime) + '|';
n.attributeasinteger['k'] := 5; Result := Result + IntToStr(n.attributeasinteger['k'] + 1) + n.WriteToString + '|';
n.attributeasbool['b'] := False; Result := Result + BoolToStr(n.attributeasbool['b'], True) + '|';
n.attributeasfloat['f'] := 0.125; n.attributeasdate['d'] := 2; n.attributeasint64['i'] := 3; n.attributeasdatetime['t'] := 1.5;
Result := Result + FloatToStr(n.attributeasfloat['f'] + n.attributeasdate['d'] + n.attributeasint64['i'] + n.attributeasdatetime['t']);
n.attributeastime['z'] := 0.5; Result := Result + FloatToStr(n.attributeastime['z']);
x.Free;)",
                  "var x: TNativeXml; n: TXmlNode;"),
              q("000False0|42|9000000000|2.5|trueTrue|45352.5|2024-03-01 12:00|0,25|6<v "
                "k=\"5\">0.25</v>|False|6,6250,5"));
    // The typed attributes do not test for an empty value; a missing attribute fails too.
    const char* const failing[] = {"n.attributeasinteger['e']", "n.attributeasinteger['missing']",
                                   "n.valueasinteger"};
    // The element text here is abc, so valueasinteger fails on text that is not a number; only an
    // empty element value reads as 0.
    for (const char* expr : failing) {
        const QString body =
            q("x := TNativeXml.Create(nil); x.ReadFromString('<v e=\"\">abc</v>'); n := x.Root;\n"
              "try Result := IntToStr(") +
            q(expr) + q(") except on E: Exception do Result := 'error' end; x.Free;");
        EXPECT_EQ(runXml(in, body, "var x: TNativeXml; n: TXmlNode;"), q("error")) << expr;
    }
}

TEST(AdapterXml, BinaryValues) {
    QTemporaryDir dir;
    TqzInterpreter in;
    // The script passes this path with blanks around it, and the file must still appear under the
    // trimmed name. The path starting with ../ has to raise an exception instead.
    const QString file = dir.filePath(q("out.bin"));
    EXPECT_EQ(
        runXml(in,
            q("x := TNativeXml.CreateName('r', nil); n := x.Root;\n"
              "n.BinaryString := 'AB' + Chr(0) + Chr(255);\n"
              "Result := n.Value + '|' + IntToStr(Length(n.BinaryString)) + "
              "IntToStr(Ord(n.BinaryString[4]));\n"
              "n.BinaryString2File('  ") +
                file +
                q("  ');\n"
                  "try n.BinaryString2File('../x.bin'); except Result := Result + '|refused'; end; x.Free;"),
            "var x: TNativeXml; n: TXmlNode;"),
        q("QUIA/w==|4255|refused"));
    // The bytes 41 42 00 FF are stored in the node as the Base64 text QUIA/w==. The printed 4255
    // is the length 4 followed by 255, the code of the fourth character.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The length 4 is given explicitly, since the array would otherwise end at the zero byte.
    EXPECT_EQ(f.readAll(), QByteArray("AB\0\xFF", 4));
}

// Sets the TZ environment variable for one scope, so that the expected offsets do not depend on
// the machine running the test. The destructor puts the former state back.
class TzGuard {
public:
    // Both members are filled before the body runs, so they hold the state from before qputenv
    // changes it.
    explicit TzGuard(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
    }
    // A variable that was not set before is removed again, not left behind as an empty one.
    ~TzGuard() {
        if (had_)
            qputenv("TZ", old_);
        else
            qunsetenv("TZ");
    }

private:
    QByteArray old_;
    // Needed beside old_, because qgetenv returns an empty array both for an unset and for an
    // empty variable.
    bool had_;
};

TEST(AdapterXml, TextHelpers) {
    TqzInterpreter in;
    // Case is ignored for ASCII letters only: abc equals ABC, but ü and Ü count as different.
    EXPECT_EQ(runXml(in, "Result := BoolToStr(qzSameText('abc', 'ABC'), True) + BoolToStr(qzSameText('müller', "
                      "'MÜLLER'), True)"
                      " + BoolToStr(qzSameText('', ''), True) + BoolToStr(qzSameText('a', 'ab'), True);"),
              q("TrueFalseTrueFalse"));
    // Umlauts become decimal character references, for example Ä as &#196;.
    EXPECT_EQ(runXml(in, "Result := xmlescapestring('<a>&\"x\"</a> ÄÖÜ');"),
              q("&lt;a&gt;&amp;&quot;x&quot;&lt;/a&gt; &#196;&#214;&#220;"));
    {
        // POSIX zone strings count westwards, so -1 means one hour ahead of UTC and the result
        // ends in +01:00. The seven milliseconds are padded to .007.
        TzGuard tz("<+01>-1");
        EXPECT_EQ(runXml(in, "Result := qzDateTime2XML(EncodeDate(2024, 1, 15) + EncodeTime(8, 5, 3, 7));"),
                  q("2024-01-15T08:05:03.007+01:00"));
    }
    {
        // A zero offset is written as Z, not as +00:00.
        TzGuard tz("UTC0");
        EXPECT_EQ(runXml(in, "Result := qzDateTime2XML(EncodeDate(2024, 7, 1));"),
                  q("2024-07-01T00:00:00.000Z"));
    }
    {
        // The offset of three and a half hours behind UTC checks that the minutes are kept
        // together with the minus sign.
        TzGuard tz("<-0330>3:30");
        EXPECT_TRUE(runXml(in, "Result := qzDateTime2XML(EncodeDate(2024, 7, 1));").endsWith(q("-03:30")));
    }
}

TEST(AdapterXml, HttpFunctions) {
    TestServer s;
    ASSERT_TRUE(s.listen());
    // The br tag turns into a line break and the body tags vanish; the text also ends with a line
    // break.
    s.setReply({200, "OK", {}, "<body>a<br>b</body>"});
    TqzInterpreter in;
    const QString url = s.baseUrl() + q("/q.php");
    EXPECT_EQ(runXml(in, q("Result := gethttpresultastext('") + url + q("');")), q("a\r\nb\r\n"));
    EXPECT_EQ(s.received().last().method, "GET");
    EXPECT_EQ(s.received().last().target, "/q.php");

    // Two lines named a send two parameters a, both with the first line's value; encryption
    // without a key stays off; a user name is sent on the server's request.
    s.setHandler([](const qz::net::ReceivedRequest& rq) -> CannedReply {
        // The first request carries no Authorization header and gets a 401, so the last request
        // received is the repeated one with the user name.
        if (rq.header("Authorization").isEmpty())
            return {401, "Unauthorized", {{"WWW-Authenticate", "Basic realm=\"x\""}}, {}};
        return {200, "OK", {}, "fine"};
    });
    EXPECT_EQ(runXml(in,
                  q("l := TStringList.Create; l.Add('a=1'); l.Add('a=2'); l.Add('b=x+y');\n"
                    "Result := gethttpresultastextEX('") +
                      url + q("', 'anna', 'pw', True, '', 'iv', l); l.Free;"),
                  "var l: TStringList;"),
              q("fine\r\n"));
    const auto got = s.received().last();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.header("Authorization"), "Basic " + QByteArray("anna:pw").toBase64());
    const auto fields = qz::net::ReceivedRequest::formFields(got.body);
    // Three lines in the list must give three form fields, repeated names included.
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[0], (QPair<QString, QString>(q("a"), q("1"))));
    EXPECT_EQ(fields[1], (QPair<QString, QString>(q("a"), q("1"))));
    // A plus sign in a value is sent as ((PLUS)).
    EXPECT_EQ(fields[2].second, q("x((PLUS))y"));

    // A key and a vector switch encryption on.
    s.setHandler({});
    s.setReply({200, "OK", {}, ""});
    runXml(in,
        q("l := TStringList.Create; l.Add('v=klar');\n"
          "Result := gethttpresultastextEX('") +
            url + q("', '', '', True, 'Qv7Lm_zP9wTeRb2N', '58203916q__Kapa_', l); l.Free;"),
        "var l: TStringList;");
    // The check is only that the plain text was not sent. The next line rules out an empty field,
    // which would also differ from klar.
    EXPECT_NE(s.received().last().field(q("v")), q("klar"));
    EXPECT_FALSE(s.received().last().field(q("v")).isEmpty());

    // A failure or an "error" line is the result.
    s.setReply({200, "OK", {}, "OK=0\r\nerror=kein Zugriff"});
    // Only the text after error= is returned, without the OK=0 line before it.
    EXPECT_EQ(runXml(in, q("Result := gethttpresultastext('") + url + q("');")), q("kein Zugriff"));
    s.setReply({503, "Service Unavailable", {}, ""});
    EXPECT_EQ(runXml(in, q("Result := gethttpresultastext('") + url + q("');")),
              q("HTTP/1.1 503 Service Unavailable"));
}

TEST(AdapterXml, SoapSend) {
    TestServer s;
    ASSERT_TRUE(s.listen());
    // The fault comes with status 500, yet its body must reach the script. The plain HTTP function
    // above returns the status line instead for its 503. Line feeds come back as CR LF, with one
    // more at the end.
    s.setReply({500,
                "Internal Server Error",
                {{"Content-Type", "text/xml; charset=utf-8"}},
                "<Envelope>\n<Fault>Größe</Fault>\n</Envelope>"});
    TqzInterpreter in;
    const QString url = s.baseUrl() + q("/ws");
    EXPECT_EQ(runXml(in, q("Result := qzXML_soap_sendxml('") + url +
                          q("', 'Svc', 'Port1', 'urn:send', '<Envelope>ä</Envelope>');")),
              q("<Envelope>\r\n<Fault>Größe</Fault>\r\n</Envelope>\r\n"));
    // The action is sent within double quotes.
    EXPECT_EQ(s.received().last().header("SOAPAction"), "\"urn:send\"");
    // The envelope goes out as UTF-8, so ä is the two bytes C3 A4.
    EXPECT_EQ(s.received().last().body, QByteArray("<Envelope>\xC3\xA4</Envelope>"));

    QString shown;
    // The handler takes the place of a dialog and answers OK, while keeping the text for the
    // checks below.
    qz::ui::setMessageHandler([&](const qz::ui::MessageRequest& r) {
        shown = r.text;
        return int(qz::ui::mrOk);
    });
    // The URL was built before this, so the next send goes to a port where nobody listens.
    s.close();
    // The brackets show that the result is an empty string.
    EXPECT_EQ(runXml(in, q("Result := '[' + qzXML_soap_sendxml('") + url +
                          q("', 'Svc', 'Port1', 'urn:send', '<x/>') + ']';")),
              q("[]"));
    // The handler refers to the local variable shown, so it must be removed before the test ends.
    qz::ui::setMessageHandler({});
    // Only the start is compared, as the transport error follows after it.
    EXPECT_TRUE(shown.startsWith(q("Error on qzXML_soap_sendxml: \r\rWSDL: ") + url +
                                 q("\rService: Svc\rPort: Port1\rAction: urn:send\r\r")))
        << shown.toStdString();
}

} // namespace

namespace {

TEST(AdapterXml, ACutReplyIsTheErrorNeverPartOfTheText) {
    TestServer s;
    ASSERT_TRUE(s.listen());
    // The tags add 13 bytes to the 9000 letters, so the error must name 3000 of 9013 bytes.
    const QByteArray body = "<body>" + QByteArray(9000, 'a') + "</body>";
    s.setReply({200, "OK", {}, body, false, false, 3000});
    TqzInterpreter in;
    const QString url = s.baseUrl() + q("/q.php");
    const QString text = runXml(in, q("Result := gethttpresultastext('") + url + q("');"));
    EXPECT_TRUE(text.contains(QStringLiteral("connection closed after 3000 of %1 bytes").arg(body.size())))
        << text.toStdString();
    // The part that did arrive holds long runs of a, so a single match would mean that it leaked
    // into the result.
    EXPECT_FALSE(text.contains(q("aaa")));

    // The SOAP send shows the transport error and returns nothing.
    s.setReply({200, "OK", {{"Content-Type", "text/xml; charset=utf-8"}}, "<Envelope>" + QByteArray(5000, 'e') + "</Envelope>",
                false, false, 100});
    QString shown;
    qz::ui::setMessageHandler([&](const qz::ui::MessageRequest& r) {
        shown = r.text;
        return int(qz::ui::mrOk);
    });
    EXPECT_EQ(runXml(in, q("Result := '[' + qzXML_soap_sendxml('") + url +
                          q("', 'Svc', 'Port1', 'urn:send', '<x/>') + ']';")),
              q("[]"));
    // Removed here for the same reason as in SoapSend: the handler holds a reference to a local
    // variable.
    qz::ui::setMessageHandler({});
    EXPECT_TRUE(shown.contains(q("connection closed after 100 of"))) << shown.toStdString();
}

} // namespace
