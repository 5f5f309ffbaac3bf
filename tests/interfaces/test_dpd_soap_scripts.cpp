// The parcel carrier from scripts: qzdpd_Initialize, the client's script class, the event bridge
// and its trigger runs filling the order from the order tables, and the bridge lifetimes.
#include "interfaces/JvInterpreter_qzdpdsoap.h"

#include "foundation/qzAdsTable.h"
#include "tests/interfaces/soap_peer.h"

#include <QFile>
#include <QTemporaryDir>

using qz::test::q;
using qz::test::soapEnvelope;
using qz::test::soapReply;

namespace {

// Module number under which the triggers are stored and looked up. The script text in makeClient
// repeats it as a literal 77 for SelfModul, so both must change together or the clients find none
// of these triggers.
constexpr int kDpdModul = 77;

// The depot goes into the reply as a plain number without padding, so 7 arrives as "7". Any
// leading zeros seen later in Login_depot were added by the client.
QByteArray dpdScriptLogin(int depot) {
    return soapEnvelope("<ns2:getAuthResponse xmlns:ns2=\"urn:l\"><return><delisId>sandboxdpd</delisId>"
                        "<customerUid>c1</customerUid><authToken>TOKEN-S</authToken><depot>" +
                        QByteArray::number(depot) + "</depot></return></ns2:getAuthResponse>");
}

// Twenty bytes. The reply carries them as base64, and the tests expect the decoded size 20 and the
// identical bytes in the saved file.
const QByteArray kDpdScriptPdf("%PDF-1.4 label bytes");

// Fixture with one order in the tables, data sources the scripts can name, and a peer that answers
// login and order successfully. It creates neither bridge nor client, because their order of
// creation is part of what the tests check.
struct DpdScripts : qz::test::SoapClientFixture {
    // Both tables are created with the form as parent, so these pointers don't own them and the
    // fixture must not delete them.
    tqzAdsTAble* tpos = nullptr;
    tqzAdsTAble* tsdgd = nullptr;
    QTemporaryDir dir;

    void SetUp() override {
        SoapClientFixture::SetUp();
        // The rows go in before the tables are opened, so each table has a record to stand on when
        // a trigger reads a field. Both rows share A_POS 'A-100' and NL 1. A failed insert ends
        // SetUp here, and the test body is then not run.
        ASSERT_TRUE(ts.qzSQL()->RunQuery(q("SCRIPT: INSERT INTO POSITIONEN (A_POS, NL, A_EM_LAND, KGB, "
                                           "COLLI) VALUES ('A-100', 1, 'AT', 12.5, 2);"
                                           "INSERT INTO POSSDGD (A_POS, NL, VSORT, INHALT, KGB) VALUES "
                                           "('A-100', 1, 1, 'Ersatzteile', 12.5)"),
                                         false));
        tpos = openTable(q("tpos"), q("POSITIONEN"));
        tsdgd = openTable(q("tsdgd"), q("POSSDGD"));
        // Scripts pass these sources to qzdpd_Initialize by these very names, as dspos and dssdgd.
        // Renaming one here breaks the script text in the tests.
        addSource(q("dspos"), tpos);
        addSource(q("dssdgd"), tsdgd);
        // Default login reply with depot 7. A test can call answer again for the same operation to
        // change it, as the depot loop does.
        peer.answer(q("getAuth"), soapReply(dpdScriptLogin(7)));
        peer.answer(q("storeOrders"),
                    soapReply(soapEnvelope(
                        "<ns2:storeOrdersResponse xmlns:ns2=\"urn:s\"><orderResult><parcellabelsPDF>" +
                        kDpdScriptPdf.toBase64() +
                        "</parcellabelsPDF><shipmentResponses><identificationNumber>ID-1"
                        "</identificationNumber><mpsId>MPS-1</mpsId><parcelInformation>"
                        "<parcelLabelNumber>0190500</parcelLabelNumber></parcelInformation>"
                        "</shipmentResponses></orderResult></ns2:storeOrdersResponse>")));
    }
    // Name, connection and table name are set before open, which needs the last two.
    tqzAdsTAble* openTable(const QString& name, const QString& table) {
        auto* t = new tqzAdsTAble(&form);
        t->setName(name);
        t->setConnection(&conn);
        t->setTableName(table);
        t->open();
        return t;
    }
    void addSource(const QString& name, tqzAdsTAble* t) {
        auto* ds = new qz::db::DataSource(&form);
        ds->setName(name);
        ds->setDataSet(t);
    }
    // A client made by a script: unique name from vname, wired to the current bridge, pointed
    // at the peer.
    QString makeClient(const char* vname) {
        const QString base = peer.server.baseUrl();
        // The client is created with self as owner, so it outlives this script and later scripts
        // get it back through FindComponent. ' Shipment ' is passed with blanks and a capital on
        // purpose: the service type must still be recognised, which the namespace checks in the
        // depot test confirm.
        return script(q("var c: tqzdpd_soap;"),
                      q("c := tqzdpd_soap.Create(self, '") + q(vname) +
                          q("');\r c.erptrigger := erptrigger;\r c.SelfModul := 77;\r"
                            " c.setSoapParameters('login', '") +
                          base +
                          q("/login', 'LoginService', 'port', 'urn:l', 'ignored');\r"
                            " c.setSoapParameters(' Shipment ', '") +
                          base +
                          q("/ship', 'ShipmentService', 'port', 'urn:auth', 'urn:ship');\r"
                            " Result := c.Name;"));
    }
    // Wraps statements into a Boolean function Main followed by an empty program block. The result
    // decides whether an optional node stays in the order: "True" keeps it, "False" drops it even
    // if the body has filled it. The body must end its last statement with a semicolon because the
    // Result line follows directly.
    QString fillScript(const QString& body, const char* result = "True") {
        return q("function Main: Boolean;\rbegin\r") + body + q("\r Result := ") + q(result) +
               q(";\rend;\rbegin end.");
    }
};

// Runs the whole path once: the bridge is initialised before the client is made, the client logs
// in, the order is filled by triggers and sent, and the label is saved. Trigger names are the
// client's name, an underscore and the event name.
TEST_F(DpdScripts, ScriptsLogInFillTheOrderFromTheOrderTablesAndSaveTheLabel) {
    // Inside a trigger self is the bridge, not the client, so self.Name writes the bridge's name
    // into the order.
    addTrigger(kDpdModul, q("dpd1_FXML_GSD_Sender"),
               fillScript(q("self.xmlNode.NodeNewValue('name1', 'Spedition Nord');\r"
                            "self.xmlNode.NodeNewValue('bridge', self.Name);")));
    // Returns False although the node must survive, and records the run variables in a node so
    // that the request itself shows what the trigger was given.
    addTrigger(
        kDpdModul, q("dpd1_FXML_GSD_Recipient"),
        fillScript(q("self.xmlNode.NodeNewValue('country', self.dposition.DataSet.FieldByName('A_EM_LAND')"
                     ".AsString);\r"
                     "self.xmlNode.NodeNewValue('call', vcalltype + ':' + vqzdpdname + ':' + vnativexmlname "
                     "+ ':' + vOnFunction);"),
                   "False"));
    // Reads the second data source and turns the weight into a whole number of hundredths: 12.5 *
    // 100 gives 1250.
    addTrigger(kDpdModul, q("dpd1_FXML_Parcel"),
               fillScript(q("self.xmlNode.NodeNewValue('content', self.dpossdgd.DataSet.FieldByName('INHALT')"
                            ".AsString);\r"
                            "self.xmlNode.NodeNewValue('weight', IntToStr(Round(self.dpossdgd.DataSet"
                            ".FieldByName('KGB').AsFloat * 100)));")));
    addTrigger(kDpdModul, q("dpd1_FXML_PARCEL_COD"),
               fillScript(q("self.xmlNode.NodeNewValue('amount', '10.00');")));
    // The counterpart to the trigger above: it fills its node too but returns False, so the node
    // must be missing from the request.
    addTrigger(kDpdModul, q("dpd1_FXML_PSD_Predict"),
               fillScript(q("self.xmlNode.NodeNewValue('channel', '1');"), "False"));

    // The bridge's name is derived from the given text: 'DPD Events' loses its blank and its
    // capitals and becomes 'dpdevents'.
    EXPECT_EQ(script(q(""), q("Result := qzdpd_Initialize(self, 'DPD Events', dspos, dssdgd);")),
              q("dpdevents"));
    EXPECT_EQ(makeClient("dpd1"), q("dpd1"));
    const QString pdf = dir.filePath(q("label.pdf"));
    // Blank arguments select the defaults: the language becomes de_DE and the paper format A4, as
    // the request shows. The login comes first so that depot and token are already there when the
    // order is built.
    const QString out = script(
        q("var c: tqzdpd_soap;"),
        q("c := self.FindComponent('dpd1');\r"
          "c.get_Authentication('sandboxdpd', 'geheim', '  ');\r"
          "c.storeOrders('  ');\r"
          "Result := c.Login_depot + '|' + c.Login_authToken + '|' + BoolToStr(c.SOR_fault, True) + '|' + "
          "c.SOR_identificationNumber + '|' + c.SOR_mpsId + '|' + c.SOR_ParcelLabelNumber + '|' + "
          "IntToStr(c.SOR_PDFstream.Size) + '|' + BoolToStr(c.sor_pdfstream_save('") +
            pdf + q("'), True) + '|' + c.OwnerForm.Name;"));
    // Depot 7 is padded to 0007, and the stream size 20 is that of the decoded label, not of its
    // longer base64 text.
    EXPECT_EQ(out, q("0007|TOKEN-S|False|ID-1|MPS-1|0190500|20|True|frmVersand"));
    QFile f(pdf);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), kDpdScriptPdf);

    // The order was the last call made, so this is the storeOrders request and not the login.
    const QString sent = peer.lastBody();
    EXPECT_TRUE(sent.contains(q("<paperFormat>A4</paperFormat>")));
    EXPECT_TRUE(sent.contains(q("<messageLanguage>de_DE</messageLanguage>")));
    EXPECT_TRUE(sent.contains(q("<name1>Spedition Nord</name1>")));
    EXPECT_TRUE(sent.contains(q("<bridge>dpdevents</bridge>")));
    // Always-kept nodes stay whatever their script answers.
    EXPECT_TRUE(sent.contains(q("<country>AT</country>")));
    EXPECT_TRUE(sent.contains(q("<call>before:dpd1:dpd1_nativexml:FXML_GSD_Recipient</call>")));
    EXPECT_TRUE(sent.contains(q("<content>Ersatzteile</content>")));
    EXPECT_TRUE(sent.contains(q("<weight>1250</weight>")));
    // Optional nodes: kept only where the script returned true; the rest had template rows only.
    EXPECT_TRUE(sent.contains(q("<cod>\r\n            <amount>10.00</amount>"))) << sent.toStdString();
    // Predict had a trigger that returned False, while the other four had no trigger of their own.
    // The search covers the whole request text, so test values must not contain these words.
    for (const char* gone : {"predict", "higherInsurance", "hazardous", "pickup", "invoiceAddress"})
        EXPECT_FALSE(sent.contains(q(gone))) << gone;
    // None of the names checked below was added by this test, so running the events must have
    // created these rows. They are listed in lower case, although the events are written in mixed
    // case.
    const QStringList names = triggerNames(kDpdModul);
    for (const char* name :
         {"dpd1_beforelogin", "dpd1_afterlogin", "dpd1_beforestoreorders", "dpd1_afterstoreorders",
          "dpd1_fxml_main_storeorders", "dpd1_fxml_psd_invoiceaddress", "dpd1_fxml_generalshipmentdata"})
        EXPECT_TRUE(names.contains(q(name))) << name;
    // The trigger system keeps run constants: the password is in none of them.
    for (const auto& k : ts.qzStandardConstants())
        EXPECT_FALSE(k.vwert.toString().contains(q("geheim"))) << k.vname.toStdString();
    // A successful run shows the user nothing, so a single message already fails the test.
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(q("|")).toStdString();
}

// Uses a bridge without data sources, since nil is accepted for both and no trigger here reads a
// table.
TEST_F(DpdScripts, DepotTextLanguageAndParameterRules) {
    script(q(""), q("qzdpd_Initialize(self, 'ev', nil, nil);"));
    makeClient("dpd1");
    // Padding fills up to four digits and never cuts: 7 becomes 0007, 190 becomes 0190, and 12345
    // keeps its five digits.
    for (const auto& [depot, text] :
         {std::pair{7, "0007"}, std::pair{190, "0190"}, std::pair{12345, "12345"}}) {
        peer.answer(q("getAuth"), soapReply(dpdScriptLogin(depot)));
        EXPECT_EQ(script(q("var c: tqzdpd_soap;"),
                         q("c := self.FindComponent('dpd1'); c.get_Authentication('u', 'p', ''); "
                           "Result := c.Login_depot;")),
                  q(text));
    }
    // The last login left depot 12345, so False and 0000 show that Reset cleared the login state.
    // The unknown type 'parcel' comes last and is answered with a dialog instead of a script
    // error, so the script still reaches its Result line.
    EXPECT_EQ(script(q("var c: tqzdpd_soap;"),
                     q("c := self.FindComponent('dpd1'); c.Reset(False, ''); c.Reset(True, ' en_US '); "
                       "c.setSoapParameters('parcel', 'x', 'x', 'x', 'x', 'x'); "
                       "Result := BoolToStr(c.Login_Authenticated, True) + c.Login_depot;")),
              q("False0000"));
    auto* client = qobject_cast<tqzdpd_soap*>(form.findComponent(q("dpd1")));
    ASSERT_TRUE(client);
    // The language given to Reset is stored without its surrounding blanks.
    EXPECT_EQ(client->Login.messageLanguage, q("en_US"));
    // The sixth argument of the shipment call ends up in xmlns1 and the fifth in xmlns. Both
    // values were set in makeClient, so they have also survived the two resets and the rejected
    // 'parcel' call.
    EXPECT_EQ(client->dpd_shipmentservice2_xmlns1, q("urn:ship"));
    EXPECT_EQ(client->dpd_shipmentservice2_xmlns, q("urn:auth"));
    EXPECT_EQ(client->dpd_login2_xmlns, q("urn:l"));
    // Comparing the whole list also proves that the logins and resets before it raised no dialog.
    EXPECT_EQ(dialogs, QStringList{q("vtype not found! (login|shipment|tracking)")});
    // Saving without a label: the dialog and false.
    dialogs.clear();
    EXPECT_EQ(
        script(
            q("var c: tqzdpd_soap;"),
            q("c := self.FindComponent('dpd1'); Result := BoolToStr(c.sor_pdfstream_save('x.pdf'), True);")),
        q("False"));
    ASSERT_EQ(dialogs.size(), 1);
    // Only the start is compared; what follows the line break is left open.
    EXPECT_TRUE(dialogs[0].startsWith(q("Error on Save PDFStream to x.pdf\r")));
}

// A client stays with the bridge that was current when it was made. A later qzdpd_Initialize
// affects new clients only, and freeing a bridge must not leave its clients calling into it.
TEST_F(DpdScripts, ClientsKeepTheirBridgeAndAFreedBridgeLeavesThemUnwired) {
    const QString bridgeName = q("self.xmlNode.NodeNewValue('bridge', self.Name);");
    for (const char* client : {"first", "second"})
        addTrigger(kDpdModul, QString::fromLatin1(client) + q("_FXML_GSD_Sender"), fillScript(bridgeName));
    // The order of these four calls is the point of the test: "first" is made while 'one' is
    // current, "second" after 'two' has taken over.
    script(q(""), q("qzdpd_Initialize(self, 'one', nil, nil);"));
    makeClient("first");
    script(q(""), q("qzdpd_Initialize(self, 'two', nil, nil);"));
    makeClient("second");
    // Sends an order for the named client and returns the request the peer received for it.
    const auto store = [this](const char* client) {
        script(q("var c: tqzdpd_soap;"),
               q("c := self.FindComponent('") + q(client) + q("'); c.storeOrders('A4');"));
        return peer.lastBody();
    };
    EXPECT_TRUE(store("first").contains(q("<bridge>one</bridge>")));
    EXPECT_TRUE(store("second").contains(q("<bridge>two</bridge>")));
    auto* two = qobject_cast<tmytrigger_dpd_events*>(form.findComponent(q("two")));
    ASSERT_TRUE(two);
    // After the order the bridge no longer points at the node or the document, so nothing can
    // reach the request's XML through it between runs.
    EXPECT_TRUE(two->xmlNode.isNull());
    EXPECT_TRUE(two->NativeXml.isNull());

    // The current bridge freed with its owner: its clients run no events, new clients get none.
    delete two;
    // There is no fallback to 'one', although that bridge still exists: current is simply empty
    // until the next initialisation.
    EXPECT_EQ(tmytrigger_dpd_events::current(), nullptr);
    const int rows = triggerNames(kDpdModul).size();
    // The order is still sent without a bridge. The sender node is always kept, so it goes out
    // empty, as <sender/>.
    const QString unwired = store("second");
    EXPECT_FALSE(unwired.contains(q("<bridge>")));
    EXPECT_TRUE(unwired.contains(q("<sender/>")));
    EXPECT_EQ(triggerNames(kDpdModul).size(), rows);
    makeClient("third");
    auto* third = qobject_cast<tqzdpd_soap*>(form.findComponent(q("third")));
    ASSERT_TRUE(third);
    // A client made while no bridge is current has an empty handler here, which it can test before
    // calling.
    EXPECT_FALSE(third->FillXML_GSD_Sender);
    // Freeing 'two' must not disturb the client that is wired to 'one'.
    EXPECT_TRUE(store("first").contains(q("<bridge>one</bridge>")));
}

TEST_F(DpdScripts, WithoutTriggerSystemTheEventsSayItAndOptionalNodesGo) {
    script(q(""), q("qzdpd_Initialize(self, 'ev', nil, nil);"));
    makeClient("dpd1");
    // The bridge is still wired, but the client's trigger system is taken away. The events then
    // report this by dialog, and the order goes through all the same with ID-1.
    EXPECT_EQ(script(q("var c: tqzdpd_soap;"),
                     q("c := self.FindComponent('dpd1'); c.erptrigger := nil; c.storeOrders('A4'); "
                       "Result := c.SOR_identificationNumber;")),
              q("ID-1"));
    EXPECT_FALSE(peer.lastBody().contains(q("<cod")));
    // Without this check the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(dialogs.isEmpty());
    for (const QString& d : dialogs)
        EXPECT_EQ(d, q("erptrigger in qzdpd_soap not set!"));
}

// A fill trigger that deletes a node of the order that is always kept (its own, an ancestor) or
// frees the request document: no crash, the script sees an error naming the event and the node,
// and nothing is sent. An optional node deleted by its own trigger is simply not sent.
TEST_F(DpdScripts, AFillTriggerThatDeletesAKeptNodeStopsTheOrderBeforeItIsSent) {
    // One row per case: the event whose trigger does the damage, the script body, and the text
    // expected in the error. The GeneralShipmentData row deletes its node in the 'after' run, and
    // the COD row removes the whole body, so the error names the kept node ns1:storeOrders lost
    // with it.
    struct Case {
        const char* trigger;
        const char* body;
        const char* message;
    } const cases[] = {
        {"FXML_Main_StoreOrders", "self.xmlNode.Delete;",
         "FillXML_Main_StoreOrders deleted the node \"ns1:storeOrders\""},
        {"FXML_Main_Order", "self.xmlNode.Delete;", "FillXML_Main_Order deleted the node \"order\""},
        {"FXML_GSD_Sender", "self.xmlNode.Delete;", "FillXML_GSD_Sender deleted the node \"sender\""},
        {"FXML_GeneralShipmentData", "if vcalltype = 'after' then self.xmlNode.Delete;",
         "FillXML_GeneralShipmentData deleted the node \"generalShipmentData\""},
        {"FXML_Parcel", "self.xmlNode.Delete;", "FillXML_Parcel deleted the node \"parcels\""},
        {"FXML_PARCEL_COD", "self.NativeXml.Root.NodeByName('soapenv:Body').Delete;",
         "FillXML_PARCEL_COD deleted the node \"ns1:storeOrders\""},
        {"FXML_PSD_Delivery", "self.NativeXml.Free;", "FillXML_PSD_Delivery freed the request document"},
    };
    script(q(""), q("qzdpd_Initialize(self, 'ev', dspos, dssdgd);"));
    // This client has no damaging trigger. It is used after the loop for the case of the optional
    // node.
    makeClient("dpd1");
    int clientNo = 1;
    for (const Case& c : cases) {
        // A client of its own per case, so that only this case's trigger runs.
        const QString client = makeClient(QByteArray("del" + QByteArray::number(++clientNo)).constData());
        addTrigger(kDpdModul, client + q("_") + q(c.trigger), fillScript(q(c.body)));
        // 'sent' can only come back if storeOrders returns normally. A script error comes back as
        // text starting with "E:" instead.
        const QString out =
            script(q("var c: tqzdpd_soap;"),
                   q("c := self.FindComponent('") + client + q("'); c.storeOrders('A4'); Result := 'sent';"));
        EXPECT_TRUE(out.startsWith(q("E:storeOrders: the fill event ")))
            << c.trigger << ": " << out.toStdString();
        EXPECT_TRUE(out.contains(q(c.message))) << c.trigger << ": " << out.toStdString();
        EXPECT_TRUE(out.endsWith(q("the order was not sent"))) << out.toStdString();
        // Nothing in this test logs in or sends before the loop ends, so the list must stay empty
        // across all cases.
        EXPECT_TRUE(peer.server.received().isEmpty()) << c.trigger;
        // The client stays usable: the document of the failed order is gone.
        auto* k = qobject_cast<tqzdpd_soap*>(form.findComponent(client));
        ASSERT_TRUE(k);
        // The request document is a child of the client while an order is built, so finding none
        // shows it was released on the error path as well.
        EXPECT_FALSE(k->findChild<qz::xml::Document*>());
    }
    // An optional node its trigger deletes is not sent, and the order goes out.
    addTrigger(kDpdModul, q("dpd1_FXML_PARCEL_COD"), fillScript(q("self.xmlNode.Delete;")));
    // The trigger returns True, which would normally keep the node, but it has already deleted it.
    // For an optional node that counts as not wanted, and the parcels node around it is still
    // sent.
    EXPECT_EQ(script(q("var c: tqzdpd_soap;"),
                     q("c := self.FindComponent('dpd1'); c.storeOrders('A4'); Result := c.SOR_mpsId;")),
              q("MPS-1"));
    EXPECT_FALSE(peer.lastBody().contains(q("<cod")));
    EXPECT_TRUE(peer.lastBody().contains(q("<parcels")));
}

} // namespace
