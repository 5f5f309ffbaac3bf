// The parcel carrier client against a loopback peer: login, shipment orders with their fill
// events and label PDF, tracking, the reply rules, limits and endpoint checks.
#include "interfaces/qzdpd_soap_unit.h"

#include "interfaces/soap_client_support.h"

#include "platform/net/http_request.h"
#include "tests/interfaces/soap_peer.h"
#include "tests/support/tls_test_cert.h"

#include <QRegularExpression>

using qz::test::q;
using qz::test::soapEnvelope;
using qz::test::soapReply;

namespace {

// The depot is text with a leading zero, and the client turns it into a number, so the login test
// expects 190 for "0190". The token TOKEN-1 is what later tests look for in the headers of order
// and tracking requests.
const QByteArray kDpdLoginOk =
    soapEnvelope("<ns2:getAuthResponse xmlns:ns2=\"http://dpd.com/common/service/types/LoginService/2.0\"><return>"
                 "<delisId>sandboxdpd</delisId><customerUid>cust01</customerUid><authToken>TOKEN-1</authToken>"
                 "<depot>0190</depot></return></ns2:getAuthResponse>");

// The detail is pasted unescaped behind the fault string, so it has to be well-formed XML of its
// own. Left empty, it gives a fault with only a code and a string, for which the client leaves
// error_code and error_message empty.
QByteArray dpdFault(const QByteArray& detail = {}) {
    return soapEnvelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Fault occured</faultstring>" +
                        detail + "</soap:Fault>");
}

// An empty inner part still yields an orderResult element, which the client reports as a fault
// because the label is missing. That differs from a response with no orderResult at all, which
// leaves an empty result and no fault.
QByteArray dpdOrderResult(const QByteArray& inner) {
    return soapEnvelope("<ns2:storeOrdersResponse xmlns:ns2=\"http://dpd.com/common/service/types/ShipmentService/2.0\">"
                        "<orderResult>" +
                        inner + "</orderResult></ns2:storeOrdersResponse>");
}

// The 323 bytes contain NULs and bytes that are not valid UTF-8, so a label that passed through a
// text conversion on its way would no longer compare equal. The NULs come from a counted
// QByteArray because a plain literal would end at the first one.
const QByteArray kDpdPdf = QByteArray("%PDF-1.4\n") + QByteArray(300, '\0') + QByteArray("\xff\xfe label\n%%EOF");

// Base64 broken into lines of 76 characters, as mail-style encoders write it.
QByteArray dpdBase64Lines(const QByteArray& bytes) {
    const QByteArray b = bytes.toBase64();
    QByteArray out;
    // 76 is a multiple of 4, so each break falls between two Base64 groups. The last line gets its
    // CR LF too: the 432 characters of kDpdPdf become five lines of 76 and one of 52.
    for (qsizetype i = 0; i < b.size(); i += 76)
        out += b.mid(i, 76) + "\r\n";
    return out;
}

// A shipment with all three numbers and no faults. The parcel label number starts with a zero and
// is compared as text, so reading it as a number would lose a digit.
const QByteArray kDpdShipment = "<shipmentResponses><identificationNumber>ID-9</identificationNumber><mpsId>MPS-9</mpsId>"
                                "<parcelInformation><parcelLabelNumber>01905002</parcelLabelNumber></parcelInformation>"
                                "</shipmentResponses>";

// Fixture of the client tests: the client sends to the loopback peer of the base fixture, and its
// four XML events append to string lists. A test normally registers a reply, makes the call and
// then checks the result fields, the request the peer received and the event lists.
struct DpdSoap : qz::test::SoapClientFixture {
    tqzdpd_soap* dpd = nullptr;
    // Each event call appends one entry, so the size of a list tells how often the event ran. A
    // test that repeats a call and expects one entry clears the list first.
    QStringList beforeLogin, afterLogin, beforeStore, afterStore;

    // The base set-up has to run first: it connects the database and the trigger system that the
    // client is given, and it starts the peer whose address pointAtPeer reads.
    void SetUp() override {
        SoapClientFixture::SetUp();
        dpd = new tqzdpd_soap(&form);
        dpd->setName(q("dpd1"));
        dpd->seterptrigger(&ts);
        pointAtPeer(*dpd);
        dpd->OnBeforeLoginXMLsend = [this](tqzdpd_soap*, const QString& x) { beforeLogin << x; };
        dpd->OnAfterLoginXMLreceive = [this](tqzdpd_soap*, const QString& x) { afterLogin << x; };
        dpd->OnBeforeStoreOrdersXMLsend = [this](tqzdpd_soap*, const QString& x) { beforeStore << x; };
        dpd->OnAfterStoreOrdersXMLreceive = [this](tqzdpd_soap*, const QString& x) { afterStore << x; };
    }
    // All three services can share one server because the peer picks its reply by the last part of
    // the SOAPAction header and does not look at the path.
    void pointAtPeer(tqzdpd_soap& c) {
        const QString base = peer.server.baseUrl();
        c.dpd_login2_URL = base + q("/services/LoginService/V2_0/");
        c.dpd_shipmentservice2_url = base + q("/services/ShipmentService/V2_0/");
        c.dpd_getTrackingData_URL = base + q("/services/ParcelLifeCycleService/V1_0/");
    }
    // The password contains an ampersand on purpose, so that the login test can see it escaped in
    // the request. The language de_DE given here turns up again in the header of later orders.
    void login() {
        peer.answer(q("getAuth"), soapReply(kDpdLoginOk));
        dpd->get_Authentication(q("sandboxdpd"), q("geheim&1"), q("de_DE"));
        ASSERT_TRUE(dpd->Login.authenticated);
    }
    // Registers the reply, sends one order and returns the request body as the peer received it.
    // The reply replaces an earlier one for the same action. It does not log in, so a test that
    // needs the token calls login() before it, and errors raised by storeOrders pass through to
    // the test.
    QString storeWith(const QByteArray& reply, int status = 200) {
        peer.answer(q("storeOrders"), soapReply(reply, status));
        dpd->storeOrders(q("A6"));
        return peer.lastBody();
    }
};

TEST_F(DpdSoap, LoginFillsTheStateAndMasksThePasswordInTheEventCopy) {
    login();
    EXPECT_EQ(dpd->Login.delisId, q("sandboxdpd"));
    EXPECT_EQ(dpd->Login.customerUid, q("cust01"));
    EXPECT_EQ(dpd->Login.authToken, q("TOKEN-1"));
    EXPECT_EQ(dpd->Login.depot, 190);
    EXPECT_FALSE(dpd->Login.fault);
    const qz::net::ReceivedRequest rq = peer.server.received().last();
    // The header value is sent with its quotes; the peer strips them before it looks up the reply.
    EXPECT_EQ(rq.header("SOAPAction"), QByteArray("\"getAuth\""));
    EXPECT_TRUE(rq.header("Content-Type").startsWith("text/xml; charset=utf-8"));
    const QString sent = QString::fromUtf8(rq.body);
    EXPECT_TRUE(sent.contains(q("<password>geheim&amp;1</password>"))) << sent.toStdString();
    EXPECT_TRUE(sent.contains(q("xmlns:ns=\"http://dpd.com/common/service/types/LoginService/2.0\"")));
    EXPECT_TRUE(sent.contains(q("<soapenv:Header/>")));
    ASSERT_EQ(beforeLogin.size(), 1);
    // The search is for the part before the ampersand, so it would find the password in its plain
    // as well as in its escaped form. The request itself must carry the real password; only the
    // text handed to the event is masked.
    EXPECT_FALSE(beforeLogin[0].contains(q("geheim")));
    EXPECT_TRUE(beforeLogin[0].contains(q("<password>********</password>")));
    EXPECT_TRUE(beforeLogin[0].contains(q("<delisId>sandboxdpd</delisId>")));
    // The raw reply behind one declaration.
    ASSERT_EQ(afterLogin.size(), 1);
    EXPECT_TRUE(afterLogin[0].startsWith(q("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap:Envelope")));
}

// A SOAP fault at login is reported through the Login fields and not raised as an error, and HTTP
// status 500 makes no difference to that: the last two cases differ only in the status and expect
// the same fields.
TEST_F(DpdSoap, LoginFaultsAreDataAndLeaveDepotZero) {
    const QByteArray detail = "<detail><ns:authenticationFault xmlns:ns=\"urn:x\"><errorCode>LOGIN_5</errorCode>"
                              "<errorMessage>The given user is not valid.</errorMessage></ns:authenticationFault></detail>";
    struct Case {
        const char* name;
        QByteArray reply;
        int status;
        const char* errorCode;
        const char* errorMessage;
    } cases[] = {{"without detail", dpdFault(), 200, "", ""},
                 {"with detail", dpdFault(detail), 200, "LOGIN_5", "The given user is not valid."},
                 {"under HTTP 500", dpdFault(detail), 500, "LOGIN_5", "The given user is not valid."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a successful login, so the fault has to wipe a real state:
        // authenticated goes back to false, depot from 190 to 0, and the token becomes empty. The
        // language, however, is the one of the failed call.
        login();
        peer.answer(q("getAuth"), soapReply(c.reply, c.status));
        dpd->get_Authentication(q("sandboxdpd"), q("falsch"), q("en_US"));
        EXPECT_FALSE(dpd->Login.authenticated);
        EXPECT_TRUE(dpd->Login.fault);
        EXPECT_EQ(dpd->Login.fault_code, q("soap:Server"));
        EXPECT_EQ(dpd->Login.fault_message, q("Fault occured"));
        EXPECT_EQ(dpd->Login.error_code, q(c.errorCode));
        EXPECT_EQ(dpd->Login.error_message, q(c.errorMessage));
        EXPECT_EQ(dpd->Login.depot, 0);
        EXPECT_TRUE(dpd->Login.authToken.isEmpty());
        EXPECT_EQ(dpd->Login.messageLanguage, q("en_US"));
    }
    // Neither fault nor response: not authenticated, no fault.
    peer.answer(q("getAuth"), soapReply(soapEnvelope("<other/>")));
    // The last case above left fault set, so the false expected here also shows that a new login
    // clears the flag of the one before.
    dpd->get_Authentication(q("sandboxdpd"), q("x"), q("de_DE"));
    EXPECT_FALSE(dpd->Login.authenticated);
    EXPECT_FALSE(dpd->Login.fault);
}

TEST_F(DpdSoap, AReplyWithItsOwnDeclarationIsParsedWithOne) {
    // The first declaration uses single quotes and a lower-case encoding name, the second has a
    // byte-order mark in front and is written in capitals. Both must be replaced by the client's
    // own declaration, not doubled.
    for (const char* own : {"<?xml version='1.0' encoding='utf-8'?>\n", "\xEF\xBB\xBF<?XML version=\"1.0\"?>\r\n"}) {
        afterLogin.clear();
        peer.answer(q("getAuth"), soapReply(QByteArray(own) + kDpdLoginOk));
        dpd->get_Authentication(q("u"), q("p"), q("de_DE"));
        EXPECT_TRUE(dpd->Login.authenticated) << own;
        ASSERT_EQ(afterLogin.size(), 1);
        // Counting without regard to case matters for the second variant: a left-over declaration
        // in capitals would otherwise go unnoticed.
        EXPECT_EQ(afterLogin[0].count(q("<?xml"), Qt::CaseInsensitive), 1) << afterLogin[0].toStdString();
        // The shipment reply written back carries the one UTF-8 declaration too.
        afterStore.clear();
        storeWith(QByteArray(own) + dpdOrderResult(kDpdShipment));
        ASSERT_EQ(afterStore.size(), 1);
        // The shipment event gets a line break between declaration and envelope, while the login
        // event gets the envelope directly behind the declaration.
        EXPECT_TRUE(afterStore[0].startsWith(q("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<soap:Envelope")))
            << afterStore[0].toStdString();
        EXPECT_EQ(afterStore[0].count(q("<?xml"), Qt::CaseInsensitive), 1);
        EXPECT_EQ(dpd->StoreOrderResult.identificationNumber, q("ID-9"));
    }
}

TEST(SoapReplyText, LinesAreJoinedWithCrLfWhereverTheLineEndsFall) {
    // Line ends on both sides of a 16-byte block edge.
    struct End {
        // A CR LF pair is one line end, but a CR or LF on its own is one as well. So CR CR LF
        // counts as two (a lone CR, then a pair), and so does LF CR, and both become two CR LF.
        const char* in;
        const char* out;
    } ends[] = {{"\r\n", "\r\n"}, {"\n", "\r\n"}, {"\r", "\r\n"}, {"\r\r\n", "\r\n\r\n"}, {"\n\r", "\r\n\r\n"}};
    // The lengths 12 to 33 move the line end across the offsets 16 and 32. With 15 bytes before
    // it, the CR of a pair is byte 15 and its LF byte 16, so the pair is split by the edge and
    // must still give one line end.
    for (int before = 12; before <= 33; ++before)
        for (const End& e : ends) {
            const QByteArray head(before, 'a');
            SCOPED_TRACE(testing::Message() << before << " bytes, then " << QByteArray(e.in).toHex().constData());
            EXPECT_EQ(qz::interfaces::soapReplyUtf8(head + e.in + "b"), head + e.out + "b");
            // A line end at the very end goes.
            EXPECT_EQ(qz::interfaces::soapReplyUtf8(head + e.in), e.in == QByteArray("\r\r\n") ||
                                                                        e.in == QByteArray("\n\r")
                                                                    ? head + "\r\n"
                                                                    : head);
        }
    EXPECT_EQ(qz::interfaces::soapReplyUtf8(""), QByteArray());
    EXPECT_EQ(qz::interfaces::soapReplyUtf8("\xEF\xBB\xBFx\ny"), QByteArray("x\r\ny"));
}

// With no fill event set, the order consists of the fixed nodes only: sender, recipient, parcels
// and productAndServiceData stay as empty elements, and the optional nodes are absent.
TEST_F(DpdSoap, UnfilledOrderCarriesTheSkeletonAndTheLogin) {
    login();
    const QString sent = storeWith(soapEnvelope("<ns2:storeOrdersResponse xmlns:ns2=\"urn:s\"/>"));
    ASSERT_EQ(beforeStore.size(), 1);
    EXPECT_EQ(beforeStore[0], sent);
    EXPECT_EQ(peer.server.received().last().header("SOAPAction"), QByteArray("\"storeOrders\""));
    // The request is pinned character by character, including CR LF, the indentation and the order
    // of the nodes. Any change to how the client builds or writes its XML shows up here; the token
    // and the language come from the preceding login.
    const QString expected =
        q("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
          "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
          "xmlns:ns=\"http://dpd.com/common/service/types/Authentication/2.0\" "
          "xmlns:ns1=\"http://dpd.com/common/service/types/ShipmentService/2.0\">\r\n"
          "  <soapenv:Header>\r\n    <ns:authentication>\r\n      <delisId>sandboxdpd</delisId>\r\n"
          "      <authToken>TOKEN-1</authToken>\r\n      <messageLanguage>de_DE</messageLanguage>\r\n"
          "    </ns:authentication>\r\n  </soapenv:Header>\r\n  <soapenv:Body>\r\n    <ns1:storeOrders>\r\n"
          "      <paperFormat>A6</paperFormat>\r\n      <order>\r\n        <generalShipmentData>\r\n"
          "          <sender/>\r\n          <recipient/>\r\n        </generalShipmentData>\r\n"
          "        <parcels/>\r\n        <productAndServiceData/>\r\n      </order>\r\n"
          "    </ns1:storeOrders>\r\n  </soapenv:Body>\r\n</soapenv:Envelope>\r\n");
    EXPECT_EQ(sent, expected);
    // A response without orderResult: empty result, no fault.
    EXPECT_FALSE(dpd->StoreOrderResult.fault);
    EXPECT_TRUE(dpd->StoreOrderResult.identificationNumber.isEmpty());
}

TEST_F(DpdSoap, FillEventsRunInOrderAndOptionalNodesStayOnlyWhenHandled) {
    QStringList calls;
    // Builds a fill event that logs its node, adds a child to it and returns the given answer in
    // handled. The answer is captured by value because the returned event outlives this call,
    // while the list is shared by reference so that all events write into one sequence.
    const auto record = [&calls](bool answer) {
        return [&calls, answer](tqzdpd_soap*, qz::xml::Document* doc, qz::xml::Node* node, tqzdpd_xml_fill_Position pos,
                                bool& handled) {
            // Each event must find handled false, so an answer given for one node does not carry
            // over to the next.
            EXPECT_FALSE(handled);
            EXPECT_EQ(doc->objectName(), q("dpd1_nativexml"));
            calls << node->name() + (pos == qzdpdfp_after ? q("+after") : QString());
            node->nodeNewValue(q("filled"), q("1"));
            handled = answer;
        };
    };
    // All events are set through the client's own table of member pointers, so an event added to
    // that table is recorded here too and changes the expected sequence. Two optional nodes are
    // then given an event that answers true.
    for (const tqzdpd_soap::FillEvent& e : tqzdpd_soap::fillEvents())
        dpd->*(e.event) = record(false);
    dpd->FillXML_PARCEL_COD = record(true);
    dpd->FillXML_PSD_Predict = record(true);
    const QString sent = storeWith(dpdOrderResult({}));
    EXPECT_TRUE(dpd->StoreOrderResult.fault); // an orderResult without label
    // The suffix marks the second call for a node, made after its inner nodes have had theirs.
    // generalShipmentData and productAndServiceData are called twice in this way, the other nodes
    // once.
    EXPECT_EQ(calls, QStringList({q("ns1:storeOrders"), q("order"), q("generalShipmentData"), q("sender"),
                                  q("recipient"), q("generalShipmentData+after"), q("parcels"), q("higherInsurance"),
                                  q("cod"), q("international"), q("hazardous"), q("productAndServiceData"),
                                  q("personalDelivery"), q("pickup"), q("parcelShopDelivery"), q("predict"),
                                  q("personalDeliveryNotification"), q("proactiveNotification"), q("delivery"),
                                  q("invoiceAddress"), q("productAndServiceData+after")}));
    // cod and predict stay because their events answered true. sender, recipient and parcels are
    // fixed nodes and stay although theirs answered false.
    for (const char* kept : {"<cod>", "<predict>", "<sender>", "<recipient>", "<parcels>"})
        EXPECT_TRUE(sent.contains(q(kept))) << kept;
    // These nodes got a child from their event and are removed all the same, since handled alone
    // decides. The search for personalDelivery also covers personalDeliveryNotification, which
    // begins with the same text.
    for (const char* gone : {"higherInsurance", "international", "hazardous", "personalDelivery", "pickup",
                             "parcelShopDelivery", "proactiveNotification", "<delivery", "invoiceAddress"})
        EXPECT_FALSE(sent.contains(q(gone))) << gone;
}

TEST_F(DpdSoap, StoreOrdersReplies) {
    login();
    const QByteArray pdfLines = dpdBase64Lines(kDpdPdf);
    // In the id fields an empty text and "**none**" mean different things: the first stands for a
    // reply without shipmentResponses, the second for one that has the element but no number in
    // it. The fault message is only searched for its part, so an empty one accepts any message.
    struct Case {
        const char* name;
        QByteArray reply;
        bool fault;
        bool pdf;
        const char* id;
        const char* mps;
        const char* label;
        const char* faultCode;
        const char* faultMessage; // a part of it
    } cases[] = {
        {"label and shipment", dpdOrderResult("<parcellabelsPDF>" + pdfLines + "</parcellabelsPDF>" + kDpdShipment),
         false, true, "ID-9", "MPS-9", "01905002", "", ""},
        {"no label", dpdOrderResult(kDpdShipment), true, false, "ID-9", "MPS-9", "01905002", "", ""},
        {"empty label", dpdOrderResult("<parcellabelsPDF></parcellabelsPDF>"), true, false, "", "", "", "", ""},
        {"no ids", dpdOrderResult("<parcellabelsPDF>" + kDpdPdf.toBase64() + "</parcellabelsPDF><shipmentResponses/>"),
         false, true, "**none**", "**none**", "", "", ""},
        {"shipment faults",
         dpdOrderResult("<shipmentResponses><faults><faultCode>COMMON_7</faultCode><message>Zip code invalid</message>"
                        "</faults></shipmentResponses>"),
         true, false, "**none**", "**none**", "", "COMMON_7", "Zip code invalid"},
        {"label not Base64", dpdOrderResult("<parcellabelsPDF>JVBER#i0x</parcellabelsPDF>"), true, false, "", "", "",
         "", "not valid Base64"},
        {"label with blanks inside its groups",
         dpdOrderResult("<parcellabelsPDF>" + kDpdPdf.toBase64().replace("A", " \tA").replace("w", "w\n") +
                        "</parcellabelsPDF>"),
         false, true, "", "", "", "", ""},
        {"label with text after its padding", dpdOrderResult("<parcellabelsPDF>QQ==QUJD</parcellabelsPDF>"), true,
         false, "", "", "", "", "not valid Base64"},
        {"neither response nor fault", soapEnvelope("<ns2:other xmlns:ns2=\"urn:x\"/>"), true, false, "", "", "",
         "internal_no_ns2_storeOrdersResponse", "<soap:Body>"},
        {"fault under HTTP 500", dpdFault("<detail><e>bad order</e></detail>"), true, false, "", "", "", "soap:Server",
         "Fault occured"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The HTTP status is taken from the case name: a name containing 500 is answered with that
        // status, any other with 200. Renaming a case can therefore change what it tests.
        storeWith(c.reply, QByteArray(c.name).contains("500") ? 500 : 200);
        const __mydpd_storeOrder_result& r = dpd->StoreOrderResult;
        EXPECT_EQ(r.fault, c.fault);
        // This has to be a fatal check, because the comparison below reads through the stream
        // pointer.
        ASSERT_EQ(!r.PDFstream.isNull(), c.pdf);
        if (c.pdf) {
            EXPECT_EQ(r.PDFstream->bytes(), kDpdPdf);
        }
        EXPECT_EQ(r.identificationNumber, q(c.id));
        EXPECT_EQ(r.mpsId, q(c.mps));
        EXPECT_EQ(r.ParcelLabelNumber, q(c.label));
        EXPECT_EQ(r.fault_code, q(c.faultCode));
        EXPECT_TRUE(r.fault_message.contains(q(c.faultMessage))) << r.fault_message.toStdString();
    }
    // The result still belongs to the last case of the table, so the fault with the detail has to
    // stay at its end.
    EXPECT_TRUE(dpd->StoreOrderResult.error_message.contains(q("<e>bad order</e>")));
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();
}

// What one storeOrders left: the result fields, the label, the error boxes and a raised error.
struct DpdOutcome {
    // Empty when storeOrders returned normally.
    QString raised;
    bool fault = false;
    bool hasPdf = false;
    QByteArray pdf;
    QStringList texts; // id, mps, label number, fault code, fault message, error message
    QStringList dialogs;
    // The defaulted comparison covers every member, so a field added to this struct is compared
    // without further work.
    bool operator==(const DpdOutcome&) const = default;
};

// Used by the test framework to print both sides of a failed comparison. The label appears only by
// its size and the texts are cut to 300 characters to keep the output readable.
std::ostream& operator<<(std::ostream& os, const DpdOutcome& o) {
    return os << "raised '" << o.raised.toStdString() << "' fault " << o.fault << " pdf " << o.hasPdf << " ("
              << o.pdf.size() << " bytes) texts [" << o.texts.join(q("|")).left(300).toStdString()
              << "] dialogs [" << o.dialogs.join(q("|")).toStdString() << "]";
}

// Without an after-receive event nothing sees the reply document, and the client reads a label
// of plain Base64 straight from the reply: the outcome must be the one of the documented reading.
TEST_F(DpdSoap, StoreOrdersWithoutReplyEventsReadAsWithThem) {
    login();
    // Sends one order and collects everything it left behind. The event given for withEvent does
    // nothing; its mere presence makes the client take the path through the reply document. The
    // reply, the event and the dialog list are set anew on each call, so outcomes do not depend on
    // earlier calls.
    const auto store = [this](const QByteArray& reply, bool withEvent) {
        dpd->OnAfterStoreOrdersXMLreceive = {};
        if (withEvent) dpd->OnAfterStoreOrdersXMLreceive = [](tqzdpd_soap*, const QString&) {};
        dialogs.clear();
        peer.answer(q("storeOrders"), soapReply(reply));
        DpdOutcome o;
        try {
            dpd->storeOrders(q("A4"));
        } catch (const qz::rtl::Exception& e) {
            o.raised = e.message();
        }
        const __mydpd_storeOrder_result& r = dpd->StoreOrderResult;
        o.fault = r.fault;
        o.hasPdf = !r.PDFstream.isNull();
        // The bytes are copied out because the next order replaces the result, and two outcomes
        // are compared after both orders have run.
        if (o.hasPdf) o.pdf = r.PDFstream->bytes();
        o.texts = {r.identificationNumber, r.mpsId,         r.ParcelLabelNumber,
                   r.fault_code,           r.fault_message, r.error_message};
        o.dialogs = dialogs;
        return o;
    };
    const auto label = [](const QByteArray& base64) {
        return dpdOrderResult("<parcellabelsPDF>" + base64 + "</parcellabelsPDF>" + kDpdShipment);
    };
    // Label sizes around the widths decoded at once (8, 16, 32 characters), one line or broken
    // into lines of 76 (between groups) or 75 (inside groups) with CR LF, LF or CR.
    QByteArray bytes;
    // Since 131 is odd, any 256 bytes in a row contain every byte value once (7, 138, 13 and so
    // on), which gives labels of varied Base64 characters. The smaller sizes are taken from the
    // front of this block.
    for (int i = 0; i < 4000; ++i)
        bytes.append(char((i * 131 + 7) & 0xFF));
    // In Base64, 6, 12 and 24 bytes give 8, 16 and 32 characters, and 25 bytes give 36. 57 bytes
    // fill exactly one line of 76, while 58 need 80 characters and so a second line of 4. Sizes
    // that are not multiples of 3 end in padding.
    for (const int size : {1, 2, 3, 6, 12, 23, 24, 25, 48, 57, 58, 100, 3000, 4000}) {
        const QByteArray pdf = bytes.left(size);
        const QByteArray b64 = pdf.toBase64();
        for (const auto& [width, brk] : {std::pair{0, ""}, std::pair{76, "\r\n"}, std::pair{76, "\n"},
                                         std::pair{75, "\r\n"}, std::pair{64, "\r"}}) {
            SCOPED_TRACE(testing::Message() << size << " bytes, lines of " << width);
            QByteArray text;
            // Width 0 means one unbroken line: the step is then the whole length, so the loop runs
            // once and takes everything. With width 75 the breaks fall inside groups, as 75 is 18
            // groups and 3 characters.
            for (qsizetype i = 0; i < b64.size(); i += width ? width : b64.size())
                text += b64.mid(i, width ? width : -1) + (width ? brk : "");
            const DpdOutcome without = store(label(text), false);
            EXPECT_EQ(without, store(label(text), true));
            EXPECT_FALSE(without.fault);
            ASSERT_TRUE(without.hasPdf);
            EXPECT_EQ(without.pdf, pdf);
        }
    }
    const QByteArray pdfLines = dpdBase64Lines(kDpdPdf);
    // Replies on which a plain search for the label tag and a real XML reading could disagree:
    // entities, comments, CDATA, a label in the wrong place or given twice, broken markup and
    // other encodings. For each one the outcome without the event must equal the one with it,
    // including a raised error and its message.
    struct Case {
        const char* name;
        QByteArray reply;
    } cases[] = {
        {"blanks around the label", label(" \r\n" + pdfLines + "  ")},
        {"blank label", label(" \r\n \t")},
        {"empty label", label("")},
        {"label with padding inside", label("QQ==QUJD")},
        {"label with a character outside Base64", label(kDpdPdf.toBase64().insert(40, '#'))},
        {"label with a byte above 127", label(kDpdPdf.toBase64().insert(40, "\xc3\xa4"))},
        {"label with an entity", label(kDpdPdf.toBase64().insert(40, "&#65;"))},
        {"label followed by a comment", label(pdfLines + "<!-- x -->QUJD")},
        {"label in CDATA", label("<![CDATA[" + pdfLines + "]]>")},
        {"closing tag with a blank", dpdOrderResult("<parcellabelsPDF>" + pdfLines + "</parcellabelsPDF >")},
        {"a label element in the header first",
         soapEnvelope(dpdOrderResult("<parcellabelsPDF>" + pdfLines + "</parcellabelsPDF>").mid(0, 0) +
                          "<ns2:storeOrdersResponse xmlns:ns2=\"urn:s\"><orderResult><parcellabelsPDF>" +
                          pdfLines + "</parcellabelsPDF></orderResult></ns2:storeOrdersResponse>",
                      "<parcellabelsPDF>QUJD</parcellabelsPDF>")},
        {"a second label", label(pdfLines + "</parcellabelsPDF><parcellabelsPDF>QUJD")},
        {"label outside the order result", soapEnvelope("<ns2:other xmlns:ns2=\"urn:x\"><parcellabelsPDF>" +
                                                        pdfLines + "</parcellabelsPDF></ns2:other>")},
        {"label inside a fault",
         dpdFault("<detail><parcellabelsPDF>" + pdfLines + "</parcellabelsPDF></detail>")},
        {"broken after the label", label(pdfLines).replace("</orderResult>", "</orderResul>")},
        {"broken before the label", label(pdfLines).replace("<orderResult>", "<orderResult x>")},
        {"unclosed label", dpdOrderResult("<parcellabelsPDF>" + pdfLines)},
        {"byte-order mark", "\xef\xbb\xbf" + label(pdfLines)},
        {"UTF-16", QByteArray("\xff\xfe") +
                       QByteArray(reinterpret_cast<const char*>(QString::fromUtf8(label(pdfLines)).utf16()),
                                  QString::fromUtf8(label(pdfLines)).size() * 2)},
        {"line ends before and after", "\r\n" +
                                           label(pdfLines)
                                               .replace("<orderResult>", "<orderResult>\n\r")
                                               .replace("<shipment", "\r<shipment") +
                                           "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(store(c.reply, false), store(c.reply, true));
    }
    // Spot checks of what the documented reading gives there.
    EXPECT_EQ(store(cases[0].reply, false).pdf, kDpdPdf);
    // The checks pick their cases by position, so a case inserted further up shifts them. Number 7
    // has more Base64 behind a comment and number 10 a different label in the SOAP header; neither
    // may end up in the PDF. Number 14 breaks only after a complete label and must still raise the
    // parser's error.
    EXPECT_TRUE(store(cases[1].reply, false).fault);
    EXPECT_EQ(store(cases[7].reply, false).pdf, kDpdPdf);
    EXPECT_EQ(store(cases[10].reply, false).pdf, kDpdPdf);
    EXPECT_TRUE(store(cases[14].reply, false).raised.contains(q("line")));
}

// A fault entry without its message element makes the client show an error box, which the fixture
// collects instead of displaying. The fault code was read before that and is kept.
TEST_F(DpdSoap, FaultsWithoutTheirTextsShowTheDialogAndKeepWhatWasRead) {
    storeWith(dpdOrderResult("<shipmentResponses><faults><faultCode>COMMON_7</faultCode></faults></shipmentResponses>"));
    EXPECT_TRUE(dpd->StoreOrderResult.fault);
    EXPECT_EQ(dpd->StoreOrderResult.fault_code, q("COMMON_7"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs[0].startsWith(q("Exception on faults: "))) << dialogs[0].toStdString();
}

TEST_F(DpdSoap, ResetKeepsTheTokenUnlessAskedAndAlwaysClearsTheResult) {
    login();
    storeWith(dpdOrderResult("<parcellabelsPDF>" + kDpdPdf.toBase64() + "</parcellabelsPDF>" + kDpdShipment));
    // A QPointer turns null when its object is destroyed, so the check after Reset shows that the
    // old stream was really deleted and not just dropped from the result.
    QPointer<qz::trigger::ScriptMemoryStream> stream = dpd->StoreOrderResult.PDFstream;
    ASSERT_TRUE(stream);
    // The login left this flag false. It is set by hand so that the check below can show Reset
    // clearing it even when the token is kept.
    dpd->Login.fault = true;
    dpd->Reset(false, q("en_US"));
    EXPECT_TRUE(dpd->Login.authenticated);
    EXPECT_EQ(dpd->Login.authToken, q("TOKEN-1"));
    EXPECT_EQ(dpd->Login.depot, 190);
    EXPECT_EQ(dpd->Login.messageLanguage, q("en_US"));
    EXPECT_FALSE(dpd->Login.fault);
    EXPECT_TRUE(stream.isNull());
    EXPECT_TRUE(dpd->StoreOrderResult.identificationNumber.isEmpty());
    dpd->Reset(true, q("de_DE"));
    EXPECT_FALSE(dpd->Login.authenticated);
    EXPECT_TRUE(dpd->Login.authToken.isEmpty());
    EXPECT_EQ(dpd->Login.depot, 0);
}

TEST_F(DpdSoap, BadRepliesRaiseClearErrorsAndLeaveNoHalfResult) {
    login();
    // The second reply is cut after 150 bytes, inside the namespace of the response element and so
    // well before the label. Both arrive as complete HTTP bodies; it is the XML that is broken.
    struct Case {
        const char* name;
        QByteArray reply;
        const char* message;
    } cases[] = {
        {"malformed", "<soap:Envelope><soap:Body><a></soap:Body>", "storeOrders reply"},
        {"truncated", dpdOrderResult("<parcellabelsPDF>" + kDpdPdf.toBase64()).left(150), "not well-formed XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.answer(q("storeOrders"), soapReply(c.reply));
        try {
            dpd->storeOrders(q("A4"));
            ADD_FAILURE() << "no error";
        } catch (const qz::rtl::Exception& e) {
            EXPECT_TRUE(e.message().contains(q(c.message))) << e.message().toStdString();
        }
        // A reply that cannot be parsed is an exception and not a fault, so the flag stays false
        // and a script cannot mistake it for an answer of the carrier.
        EXPECT_FALSE(dpd->StoreOrderResult.fault);
        EXPECT_TRUE(dpd->StoreOrderResult.PDFstream.isNull());
    }
    // A malformed login reply: the error, and the client is not logged in.
    peer.answer(q("getAuth"), soapReply("<soap:Envelope>"));
    // The client was logged in from the start of the test, so the two checks below show that a
    // failed attempt also ends the earlier login.
    EXPECT_THROW(dpd->get_Authentication(q("u"), q("p"), q("de_DE")), qz::rtl::Exception);
    EXPECT_FALSE(dpd->Login.authenticated);
    EXPECT_TRUE(dpd->Login.authToken.isEmpty());
}

TEST_F(DpdSoap, SizeCapAndTimeOutAreSettingsAndTransportErrors) {
    login();
    // The limit is written after the login and applies to the next order of the same client, so no
    // new client is needed for a changed setting. The 8192 characters of the label alone exceed
    // it.
    ASSERT_TRUE(ini.writeini(-1, -1, q("dpd"), q("maxreplybytes"), QString(), qz::rtl::Variant(4096)));
    const QByteArray big = dpdOrderResult("<parcellabelsPDF>" + QByteArray(8192, 'A') + "</parcellabelsPDF>");
    peer.answer(q("storeOrders"), soapReply(big));
    try {
        dpd->storeOrders(q("A4"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(q("larger than 4096 bytes"))) << e.message().toStdString();
    }
    EXPECT_TRUE(afterStore.isEmpty());
    EXPECT_TRUE(dpd->StoreOrderResult.PDFstream.isNull());

    // The wait is cut to 300 ms so that the held reply ends the call quickly with the time-out
    // error.
    ASSERT_TRUE(ini.writeini(-1, -1, q("dpd"), q("timeoutms"), QString(), qz::rtl::Variant(300)));
    qz::net::CannedReply hold;
    hold.hold = true;
    peer.answer(q("storeOrders"), hold);
    try {
        dpd->storeOrders(q("A4"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(q("timed out"))) << e.message().toStdString();
    }
    // Both rows stand in the settings table with their descriptions.
    EXPECT_EQ(ini.readini(-1, -1, q("dpd"), q("timeoutms"), 0).toInt(), 300);
}

TEST_F(DpdSoap, EndpointsMustBeHttpsOrLoopbackAndCertificatesAreChecked) {
    // The three addresses fail for different reasons: plain HTTP to a host that is not loopback, a
    // scheme other than HTTP even though the host is loopback, and text that is no address at all.
    // The peer's own plain HTTP address is accepted because it is loopback.
    for (const char* url : {"http://ws.example.com/services/LoginService/V2_0/", "ftp://127.0.0.1/x", "nonsense"}) {
        dpd->dpd_login2_URL = q(url);
        const int before = peer.server.received().size();
        EXPECT_THROW(dpd->get_Authentication(q("u"), q("p"), q("de_DE")), qz::rtl::Exception) << url;
        EXPECT_EQ(peer.server.received().size(), before);
    }
    // Both certificates are made in the same way and only the first is put on the trust list. Both
    // servers also give the same good login reply, so the certificate alone decides between
    // success and error.
    const qz::test::TlsTestCert trusted = qz::test::makeTlsTestCert();
    const qz::test::TlsTestCert stranger = qz::test::makeTlsTestCert();
    ASSERT_TRUE(trusted.isValid() && stranger.isValid());
    qz::net::setExtraTrustedCertificates({trusted.certificate});
    for (const auto* cert : {&trusted, &stranger}) {
        qz::net::TestServer tls;
        ASSERT_TRUE(tls.listenTls(cert->certificate, cert->key));
        tls.setReply(soapReply(kDpdLoginOk));
        dpd->dpd_login2_URL = tls.baseUrl() + q("/services/LoginService/V2_0/");
        // The state is emptied before each attempt, as the pass with the trusted certificate
        // leaves the client logged in.
        dpd->Login = {};
        if (cert == &trusted) {
            dpd->get_Authentication(q("u"), q("p"), q("de_DE"));
            EXPECT_TRUE(dpd->Login.authenticated);
        } else {
            EXPECT_THROW(dpd->get_Authentication(q("u"), q("p"), q("de_DE")), qz::rtl::Exception);
            EXPECT_FALSE(dpd->Login.authenticated);
        }
    }
}

// The tracking reply reaches the caller as text through its event. The request carries the same
// login header as an order and keeps the leading zero of the label number.
TEST_F(DpdSoap, TrackingSendsTheLabelNumberAndPassesTheReply) {
    login();
    QString after;
    dpd->OnAfterGetTrackingDataXMLreceive = [&after](tqzdpd_soap*, const QString& x) { after = x; };
    peer.answer(q("getTrackingData"),
                soapReply(soapEnvelope("<ns2:getTrackingDataResponse xmlns:ns2=\"urn:t\"><trackingresult><status>"
                                       "DELIVERED</status></trackingresult></ns2:getTrackingDataResponse>")));
    dpd->getTrackingData(q("01905002"));
    const QString sent = peer.lastBody();
    EXPECT_TRUE(sent.contains(q("<ns1:getTrackingData>\r\n      <parcellabelnumber>01905002</parcellabelnumber>")))
        << sent.toStdString();
    EXPECT_TRUE(sent.contains(q("xmlns:ns1=\"http://dpd.com/common/service/types/ParcelLifeCycleService/1.0\"")));
    EXPECT_TRUE(sent.contains(q("<authToken>TOKEN-1</authToken>")));
    EXPECT_TRUE(after.contains(q("<status>DELIVERED</status>")));
    EXPECT_EQ(peer.server.received().last().header("SOAPAction"), QByteArray("\"getTrackingData\""));
}

} // namespace

namespace {

// Unlike a reply whose XML simply ends too early, this one breaks off below its announced length.
// The error therefore comes from the transport with both byte counts, before any XML is read, and
// the after-receive event does not run.
TEST_F(DpdSoap, ACutReplyRaisesTheTransportErrorAndLeavesNoHalfResult) {
    login();
    const QByteArray reply = dpdOrderResult("<parcellabelsPDF>" + QByteArray(8192, 'A') + "</parcellabelsPDF>");
    qz::net::CannedReply cut = soapReply(reply);
    cut.cutBodyAt = 4000;
    peer.answer(q("storeOrders"), cut);
    try {
        dpd->storeOrders(q("A4"));
        ADD_FAILURE() << "no error";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("connection closed after 4000 of %1 bytes").arg(reply.size())))
            << e.message().toStdString();
    }
    EXPECT_TRUE(afterStore.isEmpty());
    EXPECT_TRUE(dpd->StoreOrderResult.PDFstream.isNull());
}

} // namespace
