/*
 * Turns the reply texts of a SOAP service into a login record, order ids, an order's XML text or a
 * yes/no answer. A reply is first prepared as text, then parsed into a Document owned by the
 * caller, then read through node pointers into that Document, which must outlive them. Lookups
 * hand a null node on, so an absent element ends as a null, empty or false result. Malformed XML
 * raises an exception for ticket operations but becomes a fault in the login record for the login.
 */
#include "interfaces/qztessaroRU_soap_replies.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/xml_document.h"

using qz::xml::Document;
using qz::xml::Node;

namespace {

Node* truReplyChild(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

// The first element of that name below vparent, at any depth.
const Node* truReplyDescendant(const Node* vparent, const QString& vname) {
    // Searches depth first: an element's whole subtree is visited before its next sibling, and
    // nodes that are not elements are skipped.
    if (!vparent) return nullptr;
    for (int i = 0; i < vparent->containerCount(); ++i) {
        const Node* n = vparent->container(i);
        if (!n || n->elementType() != qz::xml::ElementType::Element) continue;
        if (n->name() == vname) return n;
        if (const Node* d = truReplyDescendant(n, vname)) return d;
    }
    return nullptr;
}

} // namespace

namespace qz::interfaces {

bool prepareTessaroReply(QString& vreply) {
    // vreply itself is changed, also when the function then returns false.
    if (!vreply.contains(QLatin1String("<?xml version"))) vreply = QLatin1String(kUtf8Declaration) + vreply;
    return !vreply.toLower().contains(QLatin1String("server unavailable"));
}

void readTessaroReply(Document& vdoc, const QString& vreply, const QString& vaction, const QString& vurl) {
    try {
        vdoc.readFromString(vreply);
    } catch (const qz::xml::XmlError& e) {
        throw qz::rtl::Exception(QStringLiteral("The %1 reply from %2 is not well-formed XML: %3")
                                     .arg(vaction, vurl, e.message()));
    }
}

bool readTessaroLoginDocument(Document& vdoc, const QString& vreply, __mytessaro_authentication& vlogin) {
    try {
        vdoc.readFromString(vreply);
        return true;
    } catch (const qz::xml::XmlError& e) {
        vlogin.authenticated = false;
        vlogin.fault = true;
        vlogin.error_code = QStringLiteral("unknown");
        // Keeps the raw reply in front of the parser's message, separated by a carriage return, so
        // that a plain-text answer stays readable for the user of the record.
        vlogin.error_message = vreply + u'\r' + e.message();
        return false;
    }
}

void readTessaroLoginReply(const Document& vdoc, const QString& vuser, const QString& vpass,
                           __mytessaro_authentication& vlogin) {
    const Node* root = vdoc.root();
    // A fault ends the reading before any ticket is looked at. With neither fault nor ticket,
    // vlogin stays as it was, so the caller must have reset it beforehand.
    if (const Node* fault = truReplyChild(truReplyChild(root, "soap:Body"), "soap:Fault")) {
        vlogin.fault = true;
        const Node* code = truReplyChild(fault, "faultcode");
        const Node* text = truReplyChild(fault, "faultstring");
        vlogin.fault_code = code ? code->value() : QString();
        vlogin.fault_message = text ? text->value() : QString();
        return;
    }
    if (const Node* ticket =
            truReplyChild(truReplyChild(truReplyChild(root, "soap:Header"), "TicketHeader"), "Ticket")) {
        vlogin.authenticated = true;
        vlogin.authToken = ticket->value();
        vlogin.username = vuser;
        vlogin.password = vpass;
    }
}

const Node* tessaroReplyBody(const Document& vdoc) {
    const Node* body = truReplyChild(vdoc.root(), "soap:Body");
    if (!body || truReplyChild(body, "soap:Fault")) return nullptr;
    return body;
}

bool tessaroHasResponse(const Node* vbody, const char* vresponse) {
    // Only the presence of the element counts; its content is not examined.
    return truReplyChild(vbody, vresponse) != nullptr;
}

ArrayOfInt readTessaroOrderIds(const Node* vbody, const QString& vurl) {
    ArrayOfInt ids;
    const Node* result =
        truReplyChild(truReplyChild(vbody, "GetOrderIdListResponse"), "GetOrderIdListResult");
    // The search only decides whether there are ids at all. The loop then reads the direct child
    // elements whatever their name, so children 5 and 7 give the list 5, 7.
    if (!result || !truReplyDescendant(result, QStringLiteral("int"))) return ids;
    for (int i = 0; i < result->containerCount(); ++i) {
        const Node* n = result->container(i);
        if (!n || n->elementType() != qz::xml::ElementType::Element) continue;
        bool ok = false;
        const qint32 id = n->value().trimmed().toInt(&ok);
        // Also true for an empty element or a number beyond 32 bits, such as 3000000000. The
        // exception discards the ids already read.
        if (!ok)
            throw qz::rtl::Exception(
                QStringLiteral(
                    "The GetOrderIdList reply from %1 holds the order id '%2', which is not a number")
                    .arg(vurl, n->value()));
        ids.append(id);
    }
    return ids;
}

QString readTessaroOrderXml(const Node* vbody) {
    const Node* result = truReplyChild(truReplyChild(vbody, "GetOrderXmlResponse"), "GetOrderXmlResult");
    // An empty result element and a missing one look the same to the caller.
    return result ? result->value() : QString();
}

} // namespace qz::interfaces
