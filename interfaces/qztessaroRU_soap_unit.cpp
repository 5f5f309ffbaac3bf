/*
 * Logs in to an order-exchange SOAP service and then sends, lists, fetches and completes orders
 * with the ticket it received. Each operation reads the endpoint from the settings, builds an
 * envelope, adds its own element to the body and posts it; all but the login go through
 * ticketReply. The Login record is the shared state: doLogin fills it, envelope takes the ticket
 * from it, and a confirmed doLogout empties it. So doLogin has to come before the other
 * operations, which don't check Login.authenticated themselves. Optional event handlers see the
 * requests and the parsed replies.
 */
#include "interfaces/qztessaroRU_soap_unit.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"

using qz::xml::Document;
using qz::xml::Node;

namespace {

const QString kTessaroFolder = QStringLiteral("tessaroru");

// Returns nullptr for a null parent. The callers use the "soap:Body" it finds without a check,
// because envelope creates that node in every case.
Node* truChild(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

} // namespace

tqztessaroRU_soap::tqztessaroRU_soap(qz::rtl::Component* AOwner) : Component(AOwner) {}

tqztessaroRU_soap::~tqztessaroRU_soap() = default;

// Handlers are tested before they are called, so the operations still run without them, except
// that PutOrder has nothing to send once FillXML_OrderData is gone.
void tqztessaroRU_soap::clearEvents() {
    onBeforeXMLsend = {};
    onAfterXMLreceive = {};
    OnBeforeLoginXMLsend = {};
    OnAfterLoginXMLreceive = {};
    FillXML_OrderData = {};
}

// Read anew for each operation and then passed along, so that URL and namespace stay the same
// within one operation. A row of blanks is trimmed to an empty string, which post refuses.
tqztessaroRU_soap::Endpoint tqztessaroRU_soap::endpoint() const {
    Endpoint e;
    e.url = qz::interfaces::soapSetting(erptrigger(), kTessaroFolder, QStringLiteral("url"),
                                        QStringLiteral("Order exchange service endpoint URL (https)"), QString())
                .toString()
                .trimmed();
    e.ns = qz::interfaces::soapSetting(erptrigger(), kTessaroFolder, QStringLiteral("namespace"),
                                       QStringLiteral("Order exchange service namespace"), QString())
               .toString()
               .trimmed();
    return e;
}

// The body is left empty for the caller to add its operation element. The returned document owns
// all nodes, so pointers into it are valid only while it lives.
std::unique_ptr<Document> tqztessaroRU_soap::envelope(const Endpoint& vendpoint, bool vwithTicket) const {
    auto doc = std::make_unique<Document>();
    doc->createName(QStringLiteral("soap:Envelope"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    Node* root = doc->root();
    root->attributeAdd(QStringLiteral("xmlns:xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    root->attributeAdd(QStringLiteral("xmlns:xsd"), QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    root->attributeAdd(QStringLiteral("xmlns:soap"), QLatin1String(qz::interfaces::kSoapEnvelopeNamespace));
    // The login asks for no ticket header, since it has no ticket yet.
    if (vwithTicket) {
        Node* ticket = root->nodeNew(QStringLiteral("soap:Header"))->nodeNew(QStringLiteral("TicketHeader"));
        // A default namespace also applies to child elements, so Ticket belongs to the service's
        // namespace without an attribute of its own.
        ticket->attributeAdd(QStringLiteral("xmlns"), vendpoint.ns);
        ticket->nodeNewValue(QStringLiteral("Ticket"), Login.authToken);
    }
    root->nodeNew(QStringLiteral("soap:Body"));
    return doc;
}

// Gives false when the service reports itself unavailable, in which case vreply must not be
// parsed. A missing endpoint raises an exception before anything is sent.
bool tqztessaroRU_soap::post(const Endpoint& vendpoint, const QString& vaction, const QString& vrequest,
                             QString& vreply) {
    if (vendpoint.url.isEmpty() || vendpoint.ns.isEmpty())
        throw qz::rtl::Exception(
            QStringLiteral("The order exchange has no endpoint: set the settings rows \"url\" and \"namespace\" of "
                           "folder \"%1\"%2")
                .arg(kTessaroFolder, erptrigger() ? QString() : QStringLiteral(" (and assign erptrigger)")));
    // Namespace and action are joined without a separator: "urn:x/" and "Login" give
    // "urn:x/Login". A separator the service expects must therefore be part of the namespace
    // setting.
    vreply = qz::interfaces::soapCall(vendpoint.url, vendpoint.ns + vaction, vrequest,
                                      qz::interfaces::soapLimits(erptrigger(), kTessaroFolder));
    return qz::interfaces::prepareTessaroReply(vreply);
}

// The common path of the operations that carry a ticket. A nullptr means an unavailable service, a
// reply without a body or a SOAP fault; malformed XML raises instead. The returned node lies
// inside vreplyDoc, which is why the caller supplies the document and keeps it until the result is
// read. vtype is only the label given to the events and may differ from vaction, as in
// GetOrderIdList.
const Node* tqztessaroRU_soap::ticketReply(Document& vreplyDoc, const Endpoint& vendpoint, const QString& vaction,
                                     const QString& vtype, const QString& vrequest) {
    if (onBeforeXMLsend) onBeforeXMLsend(this, vtype, vrequest);
    QString reply;
    if (!post(vendpoint, vaction, vrequest, reply)) return nullptr;
    vreplyDoc.setFormat(qz::xml::OutputFormat::Readable);
    qz::interfaces::readTessaroReply(vreplyDoc, reply, vaction, vendpoint.url);
    // Runs before the body is examined, so the handler also sees replies that hold a fault. An
    // unavailable or malformed reply never gets here.
    if (onAfterXMLreceive) onAfterXMLreceive(this, vtype, vreplyDoc.writeToString());
    return qz::interfaces::tessaroReplyBody(vreplyDoc);
}

// The outcome is left in Login, so callers look at Login.authenticated and the fault fields
// afterwards.
void tqztessaroRU_soap::doLogin(const QString& vuser, const QString& vpass) {
    // The reply readers set only what they find, so the old ticket and faults must go first;
    // otherwise a failed login would still look authenticated. The user name and password stay
    // until a new ticket replaces them.
    Login.authenticated = false;
    Login.authToken.clear();
    Login.fault = false;
    Login.fault_code.clear();
    Login.fault_message.clear();
    Login.error_code.clear();
    Login.error_message.clear();

    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, false);
    Node* login = truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("Login"));
    login->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    login->nodeNewValue(QStringLiteral("username"), vuser);
    login->nodeNewValue(QStringLiteral("password"), vpass);
    const QString request = rq->writeToString();
    // The handler gets a copy with the password masked, while post below sends the unmasked
    // request.
    if (OnBeforeLoginXMLsend) OnBeforeLoginXMLsend(this, qz::interfaces::maskedElement(request, QStringLiteral("password")));
    QString reply;
    // An unavailable service leaves both authenticated and fault false, which sets this case apart
    // from a refused login.
    if (!post(ep, QStringLiteral("Login"), request, reply)) return;

    Document doc;
    doc.setFormat(qz::xml::OutputFormat::Readable);
    // Malformed XML is already recorded as a fault in Login here, and the receive event is
    // skipped.
    if (!qz::interfaces::readTessaroLoginDocument(doc, reply, Login)) return;
    if (OnAfterLoginXMLreceive) OnAfterLoginXMLreceive(this, doc.writeToString());
    qz::interfaces::readTessaroLoginReply(doc, vuser, vpass, Login);
}

bool tqztessaroRU_soap::doLogout() {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("Logout"))->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("Logout"), QStringLiteral("Logout"), rq->writeToString());
    // Login is emptied only once the service confirms. After a fault or an unavailable service the
    // ticket is kept, so the logout can be tried again.
    if (!qz::interfaces::tessaroHasResponse(body, "LogoutResponse")) return false;
    Login.authenticated = false;
    Login.authToken.clear();
    Login.username.clear();
    Login.password.clear();
    return true;
}

// Builds the order in a document of its own and stores it in vaNode as text, not as child nodes.
// The result is whatever the handler put into handled, and false without a handler.
bool tqztessaroRU_soap::qzDoFill_Orderdata(const QString& vRootName, Node* vaNode) {
    Document doc;
    doc.createName(vRootName);
    doc.setFormat(qz::xml::OutputFormat::Compact);
    bool handled = false;
    if (FillXML_OrderData) {
        // The handler may delete the ORDER node itself. The QPointer then becomes null, and the
        // test below avoids using a freed node.
        QPointer<Node> order = doc.root()->nodeNew(QStringLiteral("ORDER"));
        FillXML_OrderData(this, &doc, order, qztrufp_before, handled);
        // An order nobody filled is taken out again, leaving the root without it.
        if (!handled && order) order->deleteNode();
    }
    if (vaNode) vaNode->setValue(qz::interfaces::withoutXmlDeclaration(doc.writeToString()));
    return handled;
}

bool tqztessaroRU_soap::PutOrder(const QString& vRootName) {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    Node* put = truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("PutOrder"));
    put->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    // Must run before the request is written to text below, or the order would be missing from it.
    const bool filled = qzDoFill_Orderdata(vRootName, put->nodeNew(QStringLiteral("orderXml")));
    const QString request = rq->writeToString();
    if (!filled) {
        // An unfilled order is shown to the handler but never posted. For a filled one ticketReply
        // raises the event, so it fires once on either path.
        if (onBeforeXMLsend) onBeforeXMLsend(this, QStringLiteral("PutOrder"), request);
        return false;
    }
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("PutOrder"), QStringLiteral("PutOrder"), request);
    // The service's answer decides: a refused order is not reported sent.
    return qz::interfaces::tessaroHasResponse(body, "PutOrderResponse");
}

ArrayOfInt tqztessaroRU_soap::GetOrderIdList() {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    truChild(rq->root(), "soap:Body")
        ->nodeNew(QStringLiteral("GetOrderIdList"))
        ->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("GetOrderIdList"), QStringLiteral("getorderidlist"),
                                   rq->writeToString());
    // An empty list can mean no waiting orders, but also a fault or an unavailable service,
    // because a null body is read as no ids.
    return qz::interfaces::readTessaroOrderIds(body, ep.url);
}

QString tqztessaroRU_soap::GetOrderXml(int vid) {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    Node* get = truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("GetOrderXml"));
    get->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    get->nodeNewValue(QStringLiteral("id"), QString::number(vid));
    Document reply;
    const Node* body =
        ticketReply(reply, ep, QStringLiteral("GetOrderXml"), QStringLiteral("GetOrderXml"), rq->writeToString());
    // The text is returned unparsed. It is empty when the service gave none, answered with a fault
    // or was unavailable.
    return qz::interfaces::readTessaroOrderXml(body);
}

bool tqztessaroRU_soap::OrderCompleted(int vid) {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    Node* done = truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("OrderCompleted"));
    done->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    done->nodeNewValue(QStringLiteral("id"), QString::number(vid));
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("OrderCompleted"), QStringLiteral("OrderCompleted"),
                                   rq->writeToString());
    // False covers a fault, an unavailable service and a body without the response element, so it
    // doesn't tell why the order was not confirmed.
    return qz::interfaces::tessaroHasResponse(body, "OrderCompletedResponse");
}
