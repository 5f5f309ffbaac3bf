#include "interfaces/qztessaroRU_soap_unit.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"

using qz::xml::Document;
using qz::xml::Node;

namespace {

const QString kTessaroFolder = QStringLiteral("tessaroru");

Node* truChild(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

// The first element of that name below vparent, at any depth.
const Node* truDescendant(const Node* vparent, const QString& vname) {
    if (!vparent) return nullptr;
    for (int i = 0; i < vparent->containerCount(); ++i) {
        const Node* n = vparent->container(i);
        if (!n || n->elementType() != qz::xml::ElementType::Element) continue;
        if (n->name() == vname) return n;
        if (const Node* d = truDescendant(n, vname)) return d;
    }
    return nullptr;
}

bool truUnavailable(const QString& vreply) {
    return vreply.toLower().contains(QLatin1String("server unavailable"));
}

void truRead(Document& vdoc, const QString& vtext, const QString& vaction, const QString& vurl) {
    try {
        vdoc.readFromString(vtext);
    } catch (const qz::xml::XmlError& e) {
        throw qz::rtl::Exception(
            QStringLiteral("The %1 reply from %2 is not well-formed XML: %3").arg(vaction, vurl, e.message()));
    }
}

} // namespace

tqztessaroRU_soap::tqztessaroRU_soap(qz::rtl::Component* AOwner) : Component(AOwner) {}

tqztessaroRU_soap::~tqztessaroRU_soap() = default;

void tqztessaroRU_soap::clearEvents() {
    onBeforeXMLsend = {};
    onAfterXMLreceive = {};
    OnBeforeLoginXMLsend = {};
    OnAfterLoginXMLreceive = {};
    FillXML_OrderData = {};
}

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

std::unique_ptr<Document> tqztessaroRU_soap::envelope(const Endpoint& vendpoint, bool vwithTicket) const {
    auto doc = std::make_unique<Document>();
    doc->createName(QStringLiteral("soap:Envelope"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    Node* root = doc->root();
    root->attributeAdd(QStringLiteral("xmlns:xsi"), QStringLiteral("http://www.w3.org/2001/XMLSchema-instance"));
    root->attributeAdd(QStringLiteral("xmlns:xsd"), QStringLiteral("http://www.w3.org/2001/XMLSchema"));
    root->attributeAdd(QStringLiteral("xmlns:soap"), QLatin1String(qz::interfaces::kSoapEnvelopeNamespace));
    if (vwithTicket) {
        Node* ticket = root->nodeNew(QStringLiteral("soap:Header"))->nodeNew(QStringLiteral("TicketHeader"));
        ticket->attributeAdd(QStringLiteral("xmlns"), vendpoint.ns);
        ticket->nodeNewValue(QStringLiteral("Ticket"), Login.authToken);
    }
    root->nodeNew(QStringLiteral("soap:Body"));
    return doc;
}

bool tqztessaroRU_soap::post(const Endpoint& vendpoint, const QString& vaction, const QString& vrequest,
                             QString& vreply) {
    if (vendpoint.url.isEmpty() || vendpoint.ns.isEmpty())
        throw qz::rtl::Exception(
            QStringLiteral("The order exchange has no endpoint: set the settings rows \"url\" and \"namespace\" of "
                           "folder \"%1\"%2")
                .arg(kTessaroFolder, erptrigger() ? QString() : QStringLiteral(" (and assign erptrigger)")));
    vreply = qz::interfaces::soapCall(vendpoint.url, vendpoint.ns + vaction, vrequest,
                                      qz::interfaces::soapLimits(erptrigger(), kTessaroFolder));
    if (!vreply.contains(QLatin1String("<?xml version")))
        vreply = QLatin1String(qz::interfaces::kUtf8Declaration) + vreply;
    return !truUnavailable(vreply);
}

Node* tqztessaroRU_soap::ticketReply(Document& vreplyDoc, const Endpoint& vendpoint, const QString& vaction,
                                     const QString& vtype, const QString& vrequest) {
    if (onBeforeXMLsend) onBeforeXMLsend(this, vtype, vrequest);
    QString reply;
    if (!post(vendpoint, vaction, vrequest, reply)) return nullptr;
    vreplyDoc.setFormat(qz::xml::OutputFormat::Readable);
    truRead(vreplyDoc, reply, vaction, vendpoint.url);
    if (onAfterXMLreceive) onAfterXMLreceive(this, vtype, vreplyDoc.writeToString());
    Node* body = truChild(vreplyDoc.root(), "soap:Body");
    if (!body || truChild(body, "soap:Fault")) return nullptr;
    return body;
}

void tqztessaroRU_soap::doLogin(const QString& vuser, const QString& vpass) {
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
    if (OnBeforeLoginXMLsend) OnBeforeLoginXMLsend(this, qz::interfaces::maskedElement(request, QStringLiteral("password")));
    QString reply;
    if (!post(ep, QStringLiteral("Login"), request, reply)) return;

    Document doc;
    doc.setFormat(qz::xml::OutputFormat::Readable);
    try {
        doc.readFromString(reply);
    } catch (const qz::xml::XmlError& e) {
        Login.authenticated = false;
        Login.fault = true;
        Login.error_code = QStringLiteral("unknown");
        Login.error_message = reply + u'\r' + e.message();
        return;
    }
    if (OnAfterLoginXMLreceive) OnAfterLoginXMLreceive(this, doc.writeToString());
    const Node* root = doc.root();
    if (const Node* fault = truChild(truChild(root, "soap:Body"), "soap:Fault")) {
        Login.fault = true;
        const Node* code = truChild(fault, "faultcode");
        const Node* text = truChild(fault, "faultstring");
        Login.fault_code = code ? code->value() : QString();
        Login.fault_message = text ? text->value() : QString();
        return;
    }
    if (const Node* ticket = truChild(truChild(truChild(root, "soap:Header"), "TicketHeader"), "Ticket")) {
        Login.authenticated = true;
        Login.authToken = ticket->value();
        Login.username = vuser;
        Login.password = vpass;
    }
}

bool tqztessaroRU_soap::doLogout() {
    const Endpoint ep = endpoint();
    const std::unique_ptr<Document> rq = envelope(ep, true);
    truChild(rq->root(), "soap:Body")->nodeNew(QStringLiteral("Logout"))->attributeAdd(QStringLiteral("xmlns"), ep.ns);
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("Logout"), QStringLiteral("Logout"), rq->writeToString());
    if (!truChild(body, "LogoutResponse")) return false;
    Login.authenticated = false;
    Login.authToken.clear();
    Login.username.clear();
    Login.password.clear();
    return true;
}

bool tqztessaroRU_soap::qzDoFill_Orderdata(const QString& vRootName, Node* vaNode) {
    Document doc;
    doc.createName(vRootName);
    doc.setFormat(qz::xml::OutputFormat::Compact);
    bool handled = false;
    if (FillXML_OrderData) {
        QPointer<Node> order = doc.root()->nodeNew(QStringLiteral("ORDER"));
        FillXML_OrderData(this, &doc, order, qztrufp_before, handled);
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
    const bool filled = qzDoFill_Orderdata(vRootName, put->nodeNew(QStringLiteral("orderXml")));
    const QString request = rq->writeToString();
    if (!filled) {
        if (onBeforeXMLsend) onBeforeXMLsend(this, QStringLiteral("PutOrder"), request);
        return false;
    }
    Document reply;
    const Node* body = ticketReply(reply, ep, QStringLiteral("PutOrder"), QStringLiteral("PutOrder"), request);
    // The service's answer decides: a refused order is not reported sent.
    return truChild(body, "PutOrderResponse") != nullptr;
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
    ArrayOfInt ids;
    const Node* result = truChild(truChild(body, "GetOrderIdListResponse"), "GetOrderIdListResult");
    if (!result || !truDescendant(result, QStringLiteral("int"))) return ids;
    for (int i = 0; i < result->containerCount(); ++i) {
        const Node* n = result->container(i);
        if (!n || n->elementType() != qz::xml::ElementType::Element) continue;
        bool ok = false;
        const qint32 id = n->value().trimmed().toInt(&ok);
        if (!ok)
            throw qz::rtl::Exception(QStringLiteral("The GetOrderIdList reply from %1 holds the order id '%2', "
                                                    "which is not a number")
                                         .arg(ep.url, n->value()));
        ids.append(id);
    }
    return ids;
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
    const Node* result = truChild(truChild(body, "GetOrderXmlResponse"), "GetOrderXmlResult");
    return result ? result->value() : QString();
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
    return truChild(body, "OrderCompletedResponse") != nullptr;
}
