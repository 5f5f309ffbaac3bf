// The login record of the order-exchange client (tqztessaroRU_soap) and the reading of the
// service's replies, apart from the post: the client hands each reply text here.
#pragma once

#include <QList>
#include <QString>

namespace qz::xml {
class Document;
class Node;
} // namespace qz::xml

struct __mytessaro_authentication {
    bool authenticated = false;
    QString username;
    QString password;
    QString authToken;
    bool fault = false;
    QString fault_code;
    QString fault_message;
    QString error_code;
    QString error_message;
};

using ArrayOfInt = QList<qint32>;

namespace qz::interfaces {

// A reply text as it is parsed: the UTF-8 declaration in front unless it contains one. False when
// it says "server unavailable" (any case): such a reply is not parsed.
bool prepareTessaroReply(QString& vreply);
// Parses a ticket operation's reply; one that is not well-formed XML raises qz::rtl::Exception
// naming the operation and the endpoint.
void readTessaroReply(qz::xml::Document& vdoc, const QString& vreply, const QString& vaction,
                      const QString& vurl);
// Parses the login reply; false when it is not well-formed XML, which makes vlogin a login fault
// (error_code "unknown", the reply and the error in error_message).
bool readTessaroLoginDocument(qz::xml::Document& vdoc, const QString& vreply,
                              __mytessaro_authentication& vlogin);
// The parsed login reply into vlogin: its fault, or the ticket of the header with vuser and vpass.
void readTessaroLoginReply(const qz::xml::Document& vdoc, const QString& vuser, const QString& vpass,
                           __mytessaro_authentication& vlogin);
// The "soap:Body" of a ticket operation's reply; nullptr when there is none or it holds a fault.
const qz::xml::Node* tessaroReplyBody(const qz::xml::Document& vdoc);
// True when the body (nullptr: none) holds the element vresponse.
bool tessaroHasResponse(const qz::xml::Node* vbody, const char* vresponse);
// The ids of a GetOrderIdList body: empty unless an "int" element lies below
// GetOrderIdListResponse/GetOrderIdListResult; an id that is no number raises
// qz::rtl::Exception naming vurl.
ArrayOfInt readTessaroOrderIds(const qz::xml::Node* vbody, const QString& vurl);
// The text of GetOrderXmlResponse/GetOrderXmlResult, empty without it.
QString readTessaroOrderXml(const qz::xml::Node* vbody);

} // namespace qz::interfaces
