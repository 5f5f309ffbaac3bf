// The order-exchange client against a loopback peer, directly and from scripts: login ticket,
// ticket operations, the order fill event, the reply rules and the endpoint settings.
#include "interfaces/jvinterpreter_qzTessaroRUsoap.h"

#include "tests/interfaces/soap_peer.h"

using qz::test::q;
using qz::test::soapEnvelope;
using qz::test::soapReply;

namespace {

// SetUp stores this text as the namespace setting. truResponse, the canned envelopes and the
// expected SOAPAction values spell the same address out literally, so a change here has to be
// repeated in each of them.
const QString kTruNs = QStringLiteral("http://tessaro.example/");

// The element name is used again for the closing tag, so it must be a bare name without
// attributes. The inner text goes in unescaped: a test that wants markup as text has to pass it as
// "&lt;" and "&gt;" itself, as the GetOrderXml reply does.
QByteArray truResponse(const QByteArray& element, const QByteArray& inner = {}) {
    return soapEnvelope("<" + element + " xmlns=\"http://tessaro.example/\">" + inner + "</" + element + ">");
}

// The ticket stands in the second argument, apart from the empty LoginResponse. A reply with
// LoginResponse alone therefore differs from this one only by the missing ticket, which is what
// the "body only" case relies on.
const QByteArray kTruTicket = soapEnvelope(
    "<LoginResponse xmlns=\"http://tessaro.example/\"/>",
    "<TicketHeader xmlns=\"http://tessaro.example/\"><Ticket>T-42</Ticket></TicketHeader>");

// One fault serves all operations. The code keeps its "soap:" prefix, and Login.fault_code is
// expected to hold it unchanged.
const QByteArray kTruFault = soapEnvelope("<soap:Fault><faultcode>soap:Client</faultcode><faultstring>Ticket invalid"
                                          "</faultstring></soap:Fault>");

struct TessaroSoap : qz::test::SoapClientFixture {
    tqztessaroRU_soap* tru = nullptr;
    // The two hooks set in SetUp append here. A login leaves no entry in sent, which is why the
    // PutOrder test can expect exactly one after login(). The vtype is compared as it comes,
    // "getorderidlist" in one case and "PutOrder" in another, so its letter case matters.
    QStringList sent, received; // "vtype|xml"

    // The base SetUp has to run first, since the peer, the settings table and the form are used
    // right after it. The endpoint rows are in place before the first call of any test; a test may
    // still change them later, because the client reacts to the rows as they stand when an
    // operation is called.
    void SetUp() override {
        SoapClientFixture::SetUp();
        ini.writeini(-1, -1, q("tessaroru"), q("url"), QString(), peer.server.baseUrl() + q("/exchange.asmx"));
        ini.writeini(-1, -1, q("tessaroru"), q("namespace"), QString(), kTruNs);
        tru = new tqztessaroRU_soap(&form);
        tru->setName(q("ex1"));
        tru->seterptrigger(&ts);
        tru->onBeforeXMLsend = [this](tqztessaroRU_soap*, const QString& t, const QString& x) { sent << t + u'|' + x; };
        tru->onAfterXMLreceive = [this](tqztessaroRU_soap*, const QString& t, const QString& x) {
            received << t + u'|' + x;
        };
    }
    // Queues the reply before the call, since doLogin has its result ready when it returns. The
    // ASSERT ends only this helper: after a failed login the calling test still goes on, with the
    // failure recorded.
    void login() {
        peer.answer(q("Login"), soapReply(kTruTicket));
        tru->doLogin(q("spedition"), q("geheim"));
        ASSERT_TRUE(tru->Login.authenticated);
    }
    // Counts every request the peer has received since the test began, the login included. Tests
    // that want to show that nothing was sent therefore compare with a count taken beforehand.
    int posts() const { return int(peer.server.received().size()); }
};

TEST_F(TessaroSoap, LoginTakesTheTicketFromTheHeader) {
    QString beforeLogin;
    // This hook gets a copy for display: the checks below find the real password in the posted
    // body but eight asterisks in the text handed over here. The mask is longer than the six
    // letters of "geheim", so it does not tell the length either.
    tru->OnBeforeLoginXMLsend = [&beforeLogin](tqztessaroRU_soap*, const QString& x) { beforeLogin = x; };
    login();
    EXPECT_EQ(tru->Login.authToken, q("T-42"));
    EXPECT_EQ(tru->Login.username, q("spedition"));
    const qz::net::ReceivedRequest rq = peer.server.received().last();
    // The header value is the namespace followed directly by the operation name, with the quotes
    // as part of the value. The trailing slash of the namespace setting is what separates the two.
    EXPECT_EQ(rq.header("SOAPAction"), QByteArray("\"http://tessaro.example/Login\""));
    const QString body = QString::fromUtf8(rq.body);
    EXPECT_TRUE(body.contains(q("<Login xmlns=\"http://tessaro.example/\">"))) << body.toStdString();
    EXPECT_TRUE(body.contains(q("<password>geheim</password>")));
    EXPECT_TRUE(body.contains(q("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"")));
    // No ticket exists before the first login, so the request must go out without a header
    // element.
    EXPECT_FALSE(body.contains(q("soap:Header")));
    EXPECT_FALSE(beforeLogin.contains(q("geheim")));
    EXPECT_TRUE(beforeLogin.contains(q("<password>********</password>")));

    // Expected state after a login that yields no ticket. A fault reply fills fault_code, an
    // unparsable one sets the fault flag with error_code "unknown", and a reply without a ticket
    // that is no fault leaves both codes empty.
    struct Case {
        const char* name;
        QByteArray reply;
        bool fault;
        const char* errorCode;
        const char* faultCode;
    } cases[] = {{"body only", truResponse("LoginResponse"), false, "", ""},
                 {"fault", kTruFault, true, "", "soap:Client"},
                 {"unparsable", "<soap:Envelope><soap:Body>", true, "unknown", ""},
                 {"server unavailable", "<html>503 Server Unavailable</html>", false, "", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a valid login. Without it the token would be empty anyway, and the
        // checks below could not show that a failed login drops the earlier ticket.
        login();
        peer.answer(q("Login"), soapReply(c.reply));
        tru->doLogin(q("spedition"), q("falsch"));
        EXPECT_FALSE(tru->Login.authenticated);
        EXPECT_TRUE(tru->Login.authToken.isEmpty());
        EXPECT_EQ(tru->Login.fault, c.fault);
        EXPECT_EQ(tru->Login.error_code, q(c.errorCode));
        EXPECT_EQ(tru->Login.fault_code, q(c.faultCode));
    }
    // The last case was the "server unavailable" one, which leaves no message. The unparsable
    // reply sent next does leave one, with the received text in it followed by a carriage return.
    EXPECT_TRUE(tru->Login.error_message.isEmpty());
    peer.answer(q("Login"), soapReply("<soap:Envelope><soap:Body>"));
    tru->doLogin(q("u"), q("p"));
    EXPECT_TRUE(tru->Login.error_message.contains(q("<soap:Envelope><soap:Body>\r")))
        << tru->Login.error_message.toStdString();
}

TEST_F(TessaroSoap, OrderIdListsCarryTheTicketAndReadTheIds) {
    login();
    struct Case {
        const char* name;
        QByteArray reply;
        QList<qint32> ids;
        // False where the client returns before it raises onAfterXMLreceive. Only the "server
        // unavailable" text does so; even a fault still reaches the event.
        bool afterEvent;
    } cases[] = {
        {"three ids",
         truResponse("GetOrderIdListResponse", "<GetOrderIdListResult><int>5</int><int>7</int><int>9</int>"
                                               "</GetOrderIdListResult>"),
         {5, 7, 9}, true},
        {"no int", truResponse("GetOrderIdListResponse", "<GetOrderIdListResult><long>5</long></GetOrderIdListResult>"),
         {}, true},
        {"empty", truResponse("GetOrderIdListResponse", "<GetOrderIdListResult/>"), {}, true},
        {"fault", kTruFault, {}, true},
        {"own declaration kept",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>" +
             truResponse("GetOrderIdListResponse", "<GetOrderIdListResult><int>11</int></GetOrderIdListResult>"),
         {11}, true},
        {"server unavailable", "Server unavailable, try later", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both lists are emptied for each case so that the sizes checked below count this call
        // alone.
        sent.clear();
        received.clear();
        peer.answer(q("GetOrderIdList"), soapReply(c.reply));
        // A fault, an empty result and a result without int elements all come back as an empty
        // list, so a caller cannot tell them apart by the return value.
        EXPECT_EQ(tru->GetOrderIdList(), c.ids);
        ASSERT_EQ(sent.size(), 1);
        EXPECT_TRUE(sent[0].startsWith(q("getorderidlist|")));
        EXPECT_EQ(received.size(), c.afterEvent ? 1 : 0);
        const QString body = peer.lastBody();
        // The comparison includes the line break and the six blanks of indentation, so a change in
        // how the request is laid out breaks this check even if the XML means the same.
        EXPECT_TRUE(body.contains(q("<TicketHeader xmlns=\"http://tessaro.example/\">\r\n      <Ticket>T-42</Ticket>")))
            << body.toStdString();
        EXPECT_TRUE(body.contains(q("<GetOrderIdList xmlns=\"http://tessaro.example/\"/>")));
    }
    // A bad id: a clear error naming it.
    peer.answer(q("GetOrderIdList"),
                soapReply(truResponse("GetOrderIdListResponse", "<GetOrderIdListResult><int>x5</int></GetOrderIdListResult>")));
    // A try block instead of EXPECT_THROW, because the message has to be examined. ADD_FAILURE
    // covers the case in which nothing is thrown and the catch is never entered.
    try {
        tru->GetOrderIdList();
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(q("'x5'"))) << e.message().toStdString();
    }
}

TEST_F(TessaroSoap, PutOrderPostsOnlyAFilledOrderAndReportsTheServicesAnswer) {
    login();
    const int before = posts();
    // No fill handler is set yet. The call returns false and posts nothing, yet the before-send
    // hook has already run once, so an entry in sent is no proof of a request.
    EXPECT_FALSE(tru->PutOrder(q("Auftrag")));
    EXPECT_EQ(posts(), before);
    ASSERT_EQ(sent.size(), 1);
    EXPECT_TRUE(sent[0].startsWith(q("PutOrder|")));

    // Captured by reference, so that one handler can first leave the order unhandled and later,
    // once this is set to true, release it for sending.
    bool answer = false;
    tru->FillXML_OrderData = [&answer](tqztessaroRU_soap*, qz::xml::Document* doc, qz::xml::Node* node,
                                       tqztessaroRU_xml_fill_Position pos, bool& handled) {
        EXPECT_EQ(pos, qztrufp_before);
        EXPECT_EQ(node->name(), q("ORDER"));
        EXPECT_EQ(doc->root()->name(), q("Auftrag"));
        // The handler passes a plain ampersand; escaping is left to the XML classes. The posted
        // body further down shows the result of both escaping steps.
        node->nodeNewValue(q("APOS"), q("A-100 & Co"));
        handled = answer;
    };
    // The handler did add a node here, but it reported handled as false. That flag decides whether
    // the order is posted, not the content of the document.
    EXPECT_FALSE(tru->PutOrder(q("Auftrag")));
    EXPECT_EQ(posts(), before);

    answer = true;
    struct Case {
        const char* name;
        QByteArray reply;
        bool result;
    } cases[] = {{"accepted", truResponse("PutOrderResponse"), true},
                 {"refused", kTruFault, false},
                 {"refused under HTTP 500", kTruFault, false},
                 {"no response element", truResponse("Other"), false}};
    // The HTTP status is taken from the case name: a name containing "500" is answered with 500,
    // the others with 200. Names beginning with "refused" are also expected to carry a fault, so
    // renaming a case changes what it tests.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        peer.answer(q("PutOrder"), soapReply(c.reply, QByteArray(c.name).contains("500") ? 500 : 200));
        EXPECT_EQ(tru->PutOrder(q("Auftrag")), c.result);
        ASSERT_EQ(received.size(), 1);
        // The real reply reaches the event.
        EXPECT_EQ(received[0].contains(q("soap:Fault")), !c.result && QByteArray(c.name).startsWith("refused"));
    }
    // The order document goes as element text, without any declaration of its own.
    const QString body = peer.lastBody();
    // The text is escaped twice. "A-100 & Co" becomes "A-100 &amp; Co" inside the order document,
    // and when that document is put as text into orderXml its own ampersand is escaped again,
    // giving "&amp;amp;".
    EXPECT_TRUE(body.contains(q("<orderXml>&lt;Auftrag&gt;&lt;ORDER&gt;&lt;APOS&gt;A-100 &amp;amp; Co&lt;/APOS&gt;"
                                "&lt;/ORDER&gt;&lt;/Auftrag&gt;</orderXml>")))
        << body.toStdString();
    EXPECT_EQ(peer.server.received().last().header("SOAPAction"), QByteArray("\"http://tessaro.example/PutOrder\""));
}

TEST_F(TessaroSoap, OrderXmlCompletionAndLogout) {
    login();
    peer.answer(q("GetOrderXml"),
                soapReply(truResponse("GetOrderXmlResponse", "<GetOrderXmlResult>&lt;Auftrag/&gt;</GetOrderXmlResult>")));
    // The reply holds the order as escaped text, and the caller gets it back with one level of
    // escaping removed, ready to be parsed as a document of its own.
    EXPECT_EQ(tru->GetOrderXml(5), q("<Auftrag/>"));
    EXPECT_TRUE(peer.lastBody().contains(q("<id>5</id>")));
    peer.answer(q("GetOrderXml"), soapReply(kTruFault, 500));
    // A fault under HTTP 500 does not raise here; it ends in an empty string. The caller has to
    // test for that.
    EXPECT_EQ(tru->GetOrderXml(5), QString());
    peer.answer(q("OrderCompleted"), soapReply(truResponse("OrderCompletedResponse")));
    EXPECT_TRUE(tru->OrderCompleted(5));
    peer.answer(q("OrderCompleted"), soapReply(kTruFault));
    EXPECT_FALSE(tru->OrderCompleted(5));
    peer.answer(q("Logout"), soapReply(kTruFault));
    // A refused logout keeps the session, so the ticket remains usable. Only the accepted one
    // below clears ticket, user name and password together.
    EXPECT_FALSE(tru->doLogout());
    EXPECT_TRUE(tru->Login.authenticated);
    peer.answer(q("Logout"), soapReply(truResponse("LogoutResponse")));
    EXPECT_TRUE(tru->doLogout());
    EXPECT_FALSE(tru->Login.authenticated);
    EXPECT_TRUE(tru->Login.authToken.isEmpty());
    EXPECT_TRUE(tru->Login.username.isEmpty());
    EXPECT_TRUE(tru->Login.password.isEmpty());
    // A malformed reply of a ticket operation: a clear error, nothing else changes.
    peer.answer(q("OrderCompleted"), soapReply("<soap:Envelope><soap:Body><OrderCompletedResponse>"));
    // This differs from login: there an unparsable reply ends in the Login fields without an
    // exception, while a ticket operation raises.
    EXPECT_THROW(tru->OrderCompleted(5), qz::rtl::Exception);
}

TEST_F(TessaroSoap, TheEndpointIsASettingWithoutBuiltInHost) {
    ini.writeini(-1, -1, q("tessaroru"), q("url"), QString(), QString());
    try {
        // Only the url row was emptied, but the error names both settings, since the client needs
        // both before it can call anything.
        tru->doLogin(q("u"), q("p"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(q("\"url\" and \"namespace\""))) << e.message().toStdString();
    }
    ini.writeini(-1, -1, q("tessaroru"), q("url"), QString(), q("http://exchange.example.com/exchange.asmx"));
    EXPECT_THROW(tru->doLogin(q("u"), q("p")), qz::rtl::Exception);
    // Covers both calls above: neither the empty url nor the foreign host led to a request at the
    // peer.
    EXPECT_EQ(posts(), 0);
    // A fresh settings table gets both rows, empty.
    ASSERT_TRUE(ini.valuedelete(-1, -1, q("tessaroru"), q("namespace")));
    // The call still fails, but on its way it puts the deleted row back, so that an administrator
    // finds the setting to fill in.
    EXPECT_THROW(tru->GetOrderIdList(), qz::rtl::Exception);
    EXPECT_TRUE(ini.valueexists(-1, -1, q("tessaroru"), q("namespace")));
}

TEST_F(TessaroSoap, ScriptsFillTheOrderThroughTheBridge) {
    // Must match the value assigned to SelfModul in the script below, since the trigger is stored
    // and the names are read back under this number.
    constexpr int modul = 31;
    // The trigger name is the component name "ex2" followed by "_FXML_OrderData". The script
    // writes its constants into APOS, joined by slashes, so that the posted order shows which
    // values the trigger received.
    addTrigger(modul, q("ex2_FXML_OrderData"),
               q("function Main: Boolean;\rbegin\r self.xmlNode.NodeNewValue('APOS', self.qzapos + '/' + vOnFunction + "
                 "'/' + vqztessaroruname + '/' + vcalltype + '/' + vnativexmlname);\r Result := True;\rend;\rbegin end."));
    peer.answer(q("Login"), soapReply(kTruTicket));
    peer.answer(q("PutOrder"), soapReply(truResponse("PutOrderResponse")));
    peer.answer(q("GetOrderIdList"), soapReply(truResponse("GetOrderIdListResponse",
                                                           "<GetOrderIdListResult><int>5</int><int>7</int>"
                                                           "</GetOrderIdListResult>")));
    const QString out =
        script(q("var c: tqztessaroRU_soap; l: TStringList;"),
               q("Result := qzTessaroRU_Initialize(self, 'TRU', 'A-100');\r"
                 "c := tqztessaroRU_soap.Create(self, 'ex2');\r"
                 "c.erpTrigger := erptrigger;\r c.SelfModul := 31;\r"
                 "c.doLogin('spedition', 'geheim');\r"
                 "Result := Result + '|' + BoolToStr(c.Login_Authenticated, True) + c.Login_authToken + '|' + "
                 "BoolToStr(c.PutOrder('Auftrag'), True);\r"
                 "l := c.GetOrderIdList;\r Result := Result + '|' + l.CommaText + '|' + c.OwnerForm.Name;\r l.Free;"));
    // Read from the left: the result of the initialisation, the login flag directly followed by
    // the ticket, the PutOrder result, the id list as comma text and the name of the owner form.
    EXPECT_EQ(out, q("tru|TrueT-42|True|5,7|frmVersand"));
    const auto all = peer.server.received();
    QString put;
    // The last request is the one for the id list, so the order has to be found by its SOAPAction.
    // The quote in the search text belongs to the header value.
    for (const auto& r : all)
        if (r.header("SOAPAction").endsWith("PutOrder\"")) put = QString::fromUtf8(r.body);
    EXPECT_TRUE(put.contains(q("&lt;APOS&gt;A-100/FXML_OrderData/ex2/before/&lt;/APOS&gt;"))) << put.toStdString();
    const QStringList names = triggerNames(modul);
    // The test itself stored only the fill trigger. These names were entered by the client while
    // it ran, with the operation name in lower case.
    for (const char* name : {"ex2_beforelogin", "ex2_afterlogin", "ex2_beforexmlsend_putorder",
                             "ex2_afterxmlreceive_putorder", "ex2_beforexmlsend_getorderidlist"})
        EXPECT_TRUE(names.contains(q(name))) << name;
    for (const auto& k : ts.qzStandardConstants())
        EXPECT_FALSE(k.vwert.toString().contains(q("geheim"))) << k.vname.toStdString();

    // Without a trigger system the fill event says so and the order is not sent.
    const int before = posts();
    // The component created by the first script still belongs to the form, so a second script can
    // find it by name and take its trigger system away.
    EXPECT_EQ(script(q("var c: tqztessaroRU_soap;"),
                     q("c := self.FindComponent('ex2'); c.erpTrigger := nil; "
                       "Result := BoolToStr(c.PutOrder('Auftrag'), True);")),
              q("False"));
    EXPECT_EQ(posts(), before);
    EXPECT_TRUE(dialogs.contains(q("erptrigger in qztessaroRU_soap not set!")));
}

} // namespace

namespace {

TEST_F(TessaroSoap, ABrokenReplyOrARedirectBeyondThisMachineRaisesTheTransportError) {
    // Half an envelope and a close: the transport error, never a partial login.
    qz::net::CannedReply cut = soapReply(kTruTicket);
    // The declared length stays that of the whole envelope while only half of it is delivered. The
    // expected message below is built from the same two numbers.
    cut.cutBodyAt = kTruTicket.size() / 2;
    peer.answer(q("Login"), cut);
    try {
        tru->doLogin(q("spedition"), q("geheim"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("connection closed after %1 of %2 bytes")
                                             .arg(kTruTicket.size() / 2)
                                             .arg(kTruTicket.size())))
            << e.message().toStdString();
    }
    EXPECT_FALSE(tru->Login.authenticated);

    // The loopback endpoint sends the envelope with the password on to a host beyond it
    // ("relay.test" stands for a loopback server, so only the rule keeps the envelope from it).
    qz::net::TestServer beyond;
    ASSERT_TRUE(beyond.listen());
    // The second server would answer with a valid ticket. If the client followed the redirect, the
    // login would succeed and the checks below would notice it.
    beyond.setReply(soapReply(kTruTicket));
    qz::net::detail::setHostAddressesForTests(q("relay.test"), {QHostAddress(QHostAddress::LocalHost)});
    qz::net::CannedReply moved;
    // Status 307 asks the client to repeat the request with the same method and body, so following
    // it would carry the password along. With a 303 the body would be dropped and the test would
    // prove less.
    moved.status = 307;
    moved.reason = "Temporary Redirect";
    moved.headers = {{"Location", "http://relay.test:" + QByteArray::number(beyond.port()) + "/exchange.asmx"}};
    peer.answer(q("Login"), moved);
    EXPECT_THROW(tru->doLogin(q("spedition"), q("geheim")), qz::rtl::Exception);
    EXPECT_TRUE(beyond.received().isEmpty());
    EXPECT_FALSE(tru->Login.authenticated);
    // The name mapping is set through a free function and is not part of the fixture, so it is set
    // back here for the tests that run afterwards.
    qz::net::detail::setHostAddressesForTests(q("relay.test"), {});
}

} // namespace
