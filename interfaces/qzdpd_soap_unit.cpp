/*
 * Builds the SOAP requests for login, shipment orders and tracking, posts them and reads the
 * answers into Login and StoreOrderResult. The login has to come first, because storeOrders and
 * getTrackingData copy delisId, authToken and messageLanguage from Login into their request
 * headers. A shipment order starts as a bare skeleton of nodes that the fill events complete while
 * it is being built; its text is then posted and the reply's label becomes a stream held by the
 * result. Both result records are cleared at the start of their operation, so an exception on the
 * way leaves no data of an earlier call.
 */
#include "interfaces/qzdpd_soap_unit.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QScopeGuard>
#include <memory>

using qz::xml::Document;
using qz::xml::Node;

namespace {

// The host has no slash at its end while the type prefix has one, so service paths are appended
// with a leading slash and namespace suffixes without.
const QString kDpdHost = QStringLiteral("https://public-ws.dpd.com");
const QString kDpdTypes = QStringLiteral("http://dpd.com/common/service/types/");
const QString kDpdSettingsFolder = QStringLiteral("dpd");

// Passes a null parent through, so a reply without a root or without the wanted element gives
// nullptr instead of a crash.
Node* child(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

// A new request document: declaration, root "soapenv:Envelope" with its namespaces, indented
// with CRLF line ends.
std::unique_ptr<Document> newEnvelope(const QString& vname, QObject* vowner) {
    auto doc = std::make_unique<Document>(vowner);
    doc->setObjectName(vname);
    // createName makes the root node, so it must run before root() is used, here and in the
    // callers that add their ns and ns1 declarations to the same node.
    doc->createName(QStringLiteral("soapenv:Envelope"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    doc->root()->attributeAdd(QStringLiteral("xmlns:soapenv"),
                              QLatin1String(qz::interfaces::kSoapEnvelopeNamespace));
    return doc;
}

} // namespace

tqzdpd_soap::tqzdpd_soap(qz::rtl::Component* AOwner) : Component(AOwner) {
    dpd_login2_URL = kDpdHost + QStringLiteral("/services/LoginService/V2_0/");
    dpd_login2_xmlns = kDpdTypes + QStringLiteral("LoginService/2.0");
    dpd_login2_service = QStringLiteral("LoginService-Public_2_0");
    dpd_login2_port = QStringLiteral("LoginService_2_0_SOAP");
    dpd_shipmentservice2_url = kDpdHost + QStringLiteral("/services/ShipmentService/V2_0/");
    // For shipments and tracking, xmlns belongs to the authentication header (prefix ns) and
    // xmlns1 to the operation itself (prefix ns1). The login sends no such header, so its single
    // namespace is that of the operation.
    dpd_shipmentservice2_xmlns = kDpdTypes + QStringLiteral("Authentication/2.0");
    dpd_shipmentservice2_xmlns1 = kDpdTypes + QStringLiteral("ShipmentService/2.0");
    dpd_shipmentservice2_service = QStringLiteral("ShipmentService-Public_2_0");
    dpd_shipmentservice2_port = QStringLiteral("ShipmentService-Public_2_0_SOAP");
    dpd_getTrackingData_URL = kDpdHost + QStringLiteral("/services/ParcelLifeCycleService/V1_0/");
    dpd_getTrackingData_xmlns = kDpdTypes + QStringLiteral("Authentication/2.0");
    dpd_getTrackingData_xmlns1 = kDpdTypes + QStringLiteral("ParcelLifeCycleService/1.0");
    dpd_getTrackingData_service = QStringLiteral("ParcelLifeCycleService-Public_1_0");
    dpd_getTrackingData_port = QStringLiteral("ParcelLifeCycleService_1_0_SOAP");
}

tqzdpd_soap::~tqzdpd_soap() {
    freeLabelStream();
}

// The table is built once, on the first call. clearEvents and eventName both work from it: a fill
// event without a row here would stay assigned after clearEvents and appear without a name in
// error messages.
const QList<tqzdpd_soap::FillEvent>& tqzdpd_soap::fillEvents() {
    static const QList<FillEvent> events = {
        {"FillXML_Main_StoreOrders", &tqzdpd_soap::FillXML_Main_StoreOrders},
        {"FillXML_Main_Order", &tqzdpd_soap::FillXML_Main_Order},
        {"FillXML_GeneralShipmentData", &tqzdpd_soap::FillXML_GeneralShipmentData},
        {"FillXML_GSD_Sender", &tqzdpd_soap::FillXML_GSD_Sender},
        {"FillXML_GSD_Recipient", &tqzdpd_soap::FillXML_GSD_Recipient},
        {"FillXML_Parcel", &tqzdpd_soap::FillXML_Parcel},
        {"FillXML_PARCEL_HigherInsurance", &tqzdpd_soap::FillXML_PARCEL_HigherInsurance},
        {"FillXML_PARCEL_COD", &tqzdpd_soap::FillXML_PARCEL_COD},
        {"FillXML_PARCEL_International", &tqzdpd_soap::FillXML_PARCEL_International},
        {"FillXML_PARCEL_Hazardous", &tqzdpd_soap::FillXML_PARCEL_Hazardous},
        {"FillXML_ProductAndServiceData", &tqzdpd_soap::FillXML_ProductAndServiceData},
        {"FillXML_PSD_PersonalDelivery", &tqzdpd_soap::FillXML_PSD_PersonalDelivery},
        {"FillXML_PSD_Pickup", &tqzdpd_soap::FillXML_PSD_Pickup},
        {"FillXML_PSD_ParcelShopDelivery", &tqzdpd_soap::FillXML_PSD_ParcelShopDelivery},
        {"FillXML_PSD_Predict", &tqzdpd_soap::FillXML_PSD_Predict},
        {"FillXML_PSD_PersonalDeliveryNotification", &tqzdpd_soap::FillXML_PSD_PersonalDeliveryNotification},
        {"FillXML_PSD_ProactiveNotification", &tqzdpd_soap::FillXML_PSD_ProactiveNotification},
        {"FillXML_PSD_Delivery", &tqzdpd_soap::FillXML_PSD_Delivery},
        {"FillXML_PSD_InvoiceAddress", &tqzdpd_soap::FillXML_PSD_InvoiceAddress},
    };
    return events;
}

// The send and receive events are not in the table and are cleared by hand, so a new one of that
// kind needs its own line here.
void tqzdpd_soap::clearEvents() {
    OnBeforeLoginXMLsend = {};
    OnAfterLoginXMLreceive = {};
    OnBeforeStoreOrdersXMLsend = {};
    OnAfterStoreOrdersXMLreceive = {};
    OnBeforeGetTrackingDataXMLsend = {};
    OnAfterGetTrackingDataXMLreceive = {};
    OnAfterStoreOrders_XMLReceived = {};
    for (const FillEvent& e : fillEvents())
        this->*(e.event) = {};
}

// When a script has already freed the stream, the QPointer reads null and the delete does nothing.
// Whoever needs the label beyond the next storeOrders or Reset must copy its bytes, not keep the
// pointer.
void tqzdpd_soap::freeLabelStream() {
    delete StoreOrderResult.PDFstream.data();
    StoreOrderResult.PDFstream.clear();
}

// The stream goes first: assigning a fresh record only drops the pointer and would leave the old
// PDF in memory.
void tqzdpd_soap::clearStoreOrderResult() {
    freeLabelStream();
    StoreOrderResult = __mydpd_storeOrder_result();
}

// Prepares the client for another run. With vResetLoginToken false an authenticated login keeps
// its delisId, token and depot, so orders can follow without a new getAuth; a login that did not
// succeed is wiped in either case. The language is replaced every time and goes into the next
// request header, even with a kept token.
void tqzdpd_soap::Reset(bool vResetLoginToken, const QString& vDefaultLanguage) {
    Login.messageLanguage = vDefaultLanguage;
    if (vResetLoginToken || !Login.authenticated) {
        Login.authenticated = false;
        Login.delisId.clear();
        Login.customerUid.clear();
        Login.authToken.clear();
        Login.depot = 0;
    }
    Login.fault = false;
    Login.fault_code.clear();
    Login.fault_message.clear();
    Login.error_code.clear();
    Login.error_message.clear();
    clearStoreOrderResult();
}

// Gives the reply converted to UTF-8, for callers that parse it into a document. The label
// shortcut in storeOrders takes postBody instead, since its reader does that conversion itself.
QByteArray tqzdpd_soap::post(const QString& vURL, const QString& vAction, const QString& vRequest) {
    return qz::interfaces::soapReplyUtf8(postBody(vURL, vAction, vRequest));
}

QByteArray tqzdpd_soap::postBody(const QString& vURL, const QString& vAction, const QString& vRequest) {
    // The trigger system is looked up again for each post; erptrigger() gives null once it has
    // been destroyed.
    return qz::interfaces::soapCallBody(vURL, vAction, vRequest,
                                        qz::interfaces::soapLimits(erptrigger(), kDpdSettingsFolder));
}

void tqzdpd_soap::get_Authentication(const QString& vuser, const QString& vpass, const QString& vlng) {
    // Cleared before anything can fail, so after an exception Login reads as not authenticated and
    // holds only the requested language.
    Login = __mydpd_authentication();
    Login.messageLanguage = vlng;

    // No event is handed this document, so it needs neither a name nor an owner and goes away with
    // the function.
    const std::unique_ptr<Document> rq = newEnvelope(QString(), nullptr);
    Node* root = rq->root();
    root->attributeAdd(QStringLiteral("xmlns:ns"), dpd_login2_xmlns);
    root->nodeNew(QStringLiteral("soapenv:Header"));
    Node* auth = root->nodeNew(QStringLiteral("soapenv:Body"))->nodeNew(QStringLiteral("ns:getAuth"));
    auth->nodeNewValue(QStringLiteral("delisId"), vuser);
    auth->nodeNewValue(QStringLiteral("password"), vpass);
    auth->nodeNewValue(QStringLiteral("messageLanguage"), vlng);
    const QString request = rq->writeToString();

    if (OnBeforeLoginXMLsend)
        OnBeforeLoginXMLsend(this, qz::interfaces::maskedElement(request, QStringLiteral("password")));
    // Not const, because the parser takes the buffer over below; the event's text has to be made
    // before that move.
    QByteArray reply = post(dpd_login2_URL, QStringLiteral("getAuth"), request);
    // One declaration: the reply's own (if any) gives way to the UTF-8 one the text now is.
    if (OnAfterLoginXMLreceive)
        OnAfterLoginXMLreceive(this, QString::fromUtf8(QByteArray(qz::interfaces::kUtf8Declaration) +
                                                       qz::interfaces::withoutXmlDeclaration(reply)));

    Document doc;
    qz::interfaces::readDpdReply(doc, std::move(reply), QStringLiteral("getAuth"), dpd_login2_URL);
    // A normal return only means that a readable reply came. The caller has to look at
    // Login.authenticated and the fault fields to learn whether the login worked.
    qz::interfaces::readDpdLoginReply(doc, dpd_login2_URL, Login);
}

// Finds the name by comparing member pointers; it serves the error messages of
// buildStoreOrdersRequest.
QString tqzdpd_soap::eventName(tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent) {
    for (const FillEvent& e : fillEvents())
        if (e.event == vevent) return QLatin1String(e.name);
    return {};
}

// The request is built under guards: a fill trigger may delete its node (self.xmlNode.Delete),
// another node of the order or the whole document. Every always-kept node made so far must still
// be there after each event, else the order is not what the skeleton promises: an error names
// the event and the node, and nothing is sent.
QString tqzdpd_soap::buildStoreOrdersRequest(const QString& vPaperFormat) {
    // The document is released from its unique_ptr into a QPointer because an event may delete it.
    // The guard below then deletes null, whereas a unique_ptr would free the document a second
    // time. The guard also covers the exceptions thrown by the checks.
    const QPointer<Document> doc = newEnvelope(name() + QStringLiteral("_nativexml"), this).release();
    const auto freeDocument = qScopeGuard([&doc] { delete doc.data(); });
    // The name is copied when the node is made, since a deleted node can no longer be asked for
    // it.
    struct Kept {
        QPointer<Node> node;
        QString name;
    };
    QList<Kept> kept;
    // Returns the node it was given, so a node can be made, registered and passed on in one
    // expression.
    const auto keep = [&kept](Node* vnode) {
        kept.append({vnode, vnode->name()});
        return vnode;
    };
    // The document is tested before the nodes: they go with it, and the message would otherwise
    // blame the first kept node. The nodes are tested in the order they were made, parents before
    // children, so when "order" is deleted with its contents the message names "order" and not
    // "sender".
    const auto checkAfter = [&](tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent) {
        if (!doc)
            throw qz::rtl::Exception(
                QStringLiteral(
                    "storeOrders: the fill event %1 freed the request document; the order was not sent")
                    .arg(eventName(vevent)));
        for (const Kept& k : kept)
            if (!k.node)
                throw qz::rtl::Exception(
                    QStringLiteral("storeOrders: the fill event %1 deleted the node \"%2\" of the order; the "
                                   "order was not sent")
                        .arg(eventName(vevent), k.name));
    };
    // An always-kept node: its event is called when assigned, its answer is ignored.
    const auto fill = [&](tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent, Node* vnode,
                          tqzdpd_xml_fill_Position vpos) {
        const tqzdpd_soap_Create_XML_Detail& ev = this->*vevent;
        if (!ev) return;
        bool handled = false;
        ev(this, doc, vnode, vpos, handled);
        // The skeleton below goes on using the plain pointers so, order, gsd, parcels and psd
        // after the events. This check is what keeps them valid, so it has to follow each event
        // call directly.
        checkAfter(vevent);
    };
    // An optional node: made only for an assigned event, kept only when the event handled it.
    const auto optional = [&](tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent, Node* vparent,
                              const char* vname) {
        const tqzdpd_soap_Create_XML_Detail& ev = this->*vevent;
        if (!ev) return;
        // Held weakly and not entered in the kept list, so the event may delete its own node
        // without ending the order.
        QPointer<Node> n = vparent->nodeNew(QLatin1String(vname));
        bool handled = false;
        ev(this, doc, n, qzdpdfp_before, handled);
        checkAfter(vevent);
        // What the event wrote does not count without vHandled: if the cod event adds children but
        // leaves vHandled false, no cod element is sent. The test of n covers a node the event has
        // already deleted.
        if (!handled && n) n->deleteNode();
    };

    Node* root = doc->root();
    root->attributeAdd(QStringLiteral("xmlns:ns"), dpd_shipmentservice2_xmlns);
    root->attributeAdd(QStringLiteral("xmlns:ns1"), dpd_shipmentservice2_xmlns1);
    Node* auth =
        root->nodeNew(QStringLiteral("soapenv:Header"))->nodeNew(QStringLiteral("ns:authentication"));
    // The login values are copied before the first fill event runs, so an event that changes Login
    // affects later requests only.
    auth->nodeNewValue(QStringLiteral("delisId"), Login.delisId);
    auth->nodeNewValue(QStringLiteral("authToken"), Login.authToken);
    auth->nodeNewValue(QStringLiteral("messageLanguage"), Login.messageLanguage);
    Node* so =
        keep(root->nodeNew(QStringLiteral("soapenv:Body"))->nodeNew(QStringLiteral("ns1:storeOrders")));

    // paperFormat is made before the event and order after it, so the event finds paperFormat in
    // place but no order yet.
    so->nodeNewValue(QStringLiteral("paperFormat"), vPaperFormat);
    fill(&tqzdpd_soap::FillXML_Main_StoreOrders, so, qzdpdfp_before);
    Node* order = keep(so->nodeNew(QStringLiteral("order")));
    fill(&tqzdpd_soap::FillXML_Main_Order, order, qzdpdfp_before);
    Node* gsd = keep(order->nodeNew(QStringLiteral("generalShipmentData")));
    fill(&tqzdpd_soap::FillXML_GeneralShipmentData, gsd, qzdpdfp_before);
    fill(&tqzdpd_soap::FillXML_GSD_Sender, keep(gsd->nodeNew(QStringLiteral("sender"))), qzdpdfp_before);
    fill(&tqzdpd_soap::FillXML_GSD_Recipient, keep(gsd->nodeNew(QStringLiteral("recipient"))),
         qzdpdfp_before);
    // The same event is called a second time, now that sender and recipient exist. A handler must
    // look at vPosition, or it writes its elements twice.
    fill(&tqzdpd_soap::FillXML_GeneralShipmentData, gsd, qzdpdfp_after);
    Node* parcels = keep(order->nodeNew(QStringLiteral("parcels")));
    fill(&tqzdpd_soap::FillXML_Parcel, parcels, qzdpdfp_before);
    // The optional parcel nodes follow whatever the parcel event wrote. They are tried in this
    // fixed sequence, whatever the order in which the events were assigned.
    optional(&tqzdpd_soap::FillXML_PARCEL_HigherInsurance, parcels, "higherInsurance");
    optional(&tqzdpd_soap::FillXML_PARCEL_COD, parcels, "cod");
    optional(&tqzdpd_soap::FillXML_PARCEL_International, parcels, "international");
    optional(&tqzdpd_soap::FillXML_PARCEL_Hazardous, parcels, "hazardous");
    Node* psd = keep(order->nodeNew(QStringLiteral("productAndServiceData")));
    fill(&tqzdpd_soap::FillXML_ProductAndServiceData, psd, qzdpdfp_before);
    optional(&tqzdpd_soap::FillXML_PSD_PersonalDelivery, psd, "personalDelivery");
    optional(&tqzdpd_soap::FillXML_PSD_Pickup, psd, "pickup");
    optional(&tqzdpd_soap::FillXML_PSD_ParcelShopDelivery, psd, "parcelShopDelivery");
    optional(&tqzdpd_soap::FillXML_PSD_Predict, psd, "predict");
    optional(&tqzdpd_soap::FillXML_PSD_PersonalDeliveryNotification, psd, "personalDeliveryNotification");
    optional(&tqzdpd_soap::FillXML_PSD_ProactiveNotification, psd, "proactiveNotification");
    optional(&tqzdpd_soap::FillXML_PSD_Delivery, psd, "delivery");
    optional(&tqzdpd_soap::FillXML_PSD_InvoiceAddress, psd, "invoiceAddress");
    // Second call of this event, as for generalShipmentData: the handler can now add what belongs
    // behind the optional service nodes.
    fill(&tqzdpd_soap::FillXML_ProductAndServiceData, psd, qzdpdfp_after);
    // The text is complete before the guard frees the document, so the caller receives a string
    // that no longer depends on any node.
    return doc->writeToString();
}

// Sends one shipment order and fills StoreOrderResult. The result is cleared before the request is
// built, so an order stopped by a fill event leaves an empty result and not the label of the order
// before.
void tqzdpd_soap::storeOrders(const QString& vPaperFormat) {
    clearStoreOrderResult();
    const QString request = buildStoreOrdersRequest(vPaperFormat);

    if (OnBeforeStoreOrdersXMLsend) OnBeforeStoreOrdersXMLsend(this, request);
    // Tested after the send event, so a receive event assigned in there still gets its document.
    // Either event alone is enough to need the slower way through a document.
    if (!OnAfterStoreOrdersXMLreceive && !OnAfterStoreOrders_XMLReceived) {
        // No event sees the reply document: the label is read without one.
        const QByteArray body = postBody(dpd_shipmentservice2_url, QStringLiteral("storeOrders"), request);
        // The reader fills the text fields of StoreOrderResult through the reference first; only
        // the label and the error text come back in the reading for the second step.
        takeStoreOrdersReading(
            qz::interfaces::readDpdStoreOrdersReplyBody(body, dpd_shipmentservice2_url, StoreOrderResult));
        return;
    }
    QByteArray reply = post(dpd_shipmentservice2_url, QStringLiteral("storeOrders"), request);

    auto doc = std::make_unique<Document>(this);
    // Carries the same name as the request document, which buildStoreOrdersRequest has already
    // freed, so the two do not exist side by side.
    doc->setObjectName(name() + QStringLiteral("_nativexml"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    qz::interfaces::readDpdReply(*doc, std::move(reply), QStringLiteral("storeOrders"),
                                 dpd_shipmentservice2_url);
    // The event gets the parsed document written out again, so line breaks and indentation can
    // differ from what the carrier sent.
    if (OnAfterStoreOrdersXMLreceive) OnAfterStoreOrdersXMLreceive(this, doc->writeToString());
    Node* body = child(doc->root(), "soap:Body");
    if (OnAfterStoreOrders_XMLReceived) OnAfterStoreOrders_XMLReceived(this, doc.get(), body);
    // The event may have removed what it was given.
    body = child(doc->root(), "soap:Body");
    // The result is read after both events, so changes the node event made to the document show up
    // in StoreOrderResult. A missing body is passed on as nullptr, which the reader accepts.
    readStoreOrdersReply(body);
}

void tqzdpd_soap::readStoreOrdersReply(const Node* vBody) {
    takeStoreOrdersReading(qz::interfaces::readDpdStoreOrdersReply(vBody, StoreOrderResult));
}

// Shared end of both ways through storeOrders. Without a label PDFstream stays null, as
// clearStoreOrderResult left it.
void tqzdpd_soap::takeStoreOrdersReading(const qz::interfaces::DpdStoreOrdersReading& reading) {
    if (reading.hasLabel) {
        auto* stream = new qz::trigger::ScriptMemoryStream(this);
        stream->setBytes(reading.labelPdf);
        StoreOrderResult.PDFstream = stream;
    }
    // The box comes last, so the result record and its label are already complete while the user
    // reads the message.
    if (!reading.faultsError.isEmpty())
        qz::ui::messageDlg(reading.faultsError, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
}

// Keeps no result: the reply goes to OnAfterGetTrackingDataXMLreceive and nowhere else. It is
// parsed even when that event is not assigned, so a malformed reply raises an error either way.
void tqzdpd_soap::getTrackingData(const QString& vParcelLabelNumber) {
    QString request;
    {
        // The inner block frees the request document before the send event and the post; only its
        // text is carried on.
        const std::unique_ptr<Document> rq = newEnvelope(name() + QStringLiteral("_gtd_nativexml"), this);
        Node* root = rq->root();
        root->attributeAdd(QStringLiteral("xmlns:ns"), dpd_getTrackingData_xmlns);
        root->attributeAdd(QStringLiteral("xmlns:ns1"), dpd_getTrackingData_xmlns1);
        Node* auth =
            root->nodeNew(QStringLiteral("soapenv:Header"))->nodeNew(QStringLiteral("ns:authentication"));
        auth->nodeNewValue(QStringLiteral("delisId"), Login.delisId);
        auth->nodeNewValue(QStringLiteral("authToken"), Login.authToken);
        auth->nodeNewValue(QStringLiteral("messageLanguage"), Login.messageLanguage);
        root->nodeNew(QStringLiteral("soapenv:Body"))
            ->nodeNew(QStringLiteral("ns1:getTrackingData"))
            ->nodeNewValue(QStringLiteral("parcellabelnumber"), vParcelLabelNumber);
        request = rq->writeToString();
    }
    if (OnBeforeGetTrackingDataXMLsend) OnBeforeGetTrackingDataXMLsend(this, request);
    QByteArray reply = post(dpd_getTrackingData_URL, QStringLiteral("getTrackingData"), request);
    Document doc;
    doc.setFormat(qz::xml::OutputFormat::Readable);
    qz::interfaces::readDpdReply(doc, std::move(reply), QStringLiteral("getTrackingData"),
                                 dpd_getTrackingData_URL);
    if (OnAfterGetTrackingDataXMLreceive) OnAfterGetTrackingDataXMLreceive(this, doc.writeToString());
}
