// The result records of the parcel carrier client (tqzdpd_soap) and the reading of the carrier's
// replies into them, apart from the post: the client hands each reply body here.
//
// Element names are matched literally with their prefixes ("soap:Body", "ns2:getAuthResponse")
// and only the first child of a name is read. A reply that is not well-formed XML raises
// qz::rtl::Exception naming the operation and the endpoint.
#pragma once

#include <QByteArray>
#include <QPointer>
#include <QString>

namespace qz::trigger {
class ScriptMemoryStream;
}
namespace qz::xml {
class Document;
class Node;
} // namespace qz::xml

struct __mydpd_authentication {
    QString messageLanguage;
    bool authenticated = false;
    QString delisId;
    QString customerUid;
    QString authToken;
    qint32 depot = 0;
    bool fault = false;
    QString fault_code;
    QString fault_message;
    QString error_code;
    QString error_message;
};

struct __mydpd_storeOrder_result {
    QString identificationNumber;
    QString mpsId;
    QString ParcelLabelNumber;
    // The label PDF, owned by the client (freed before every storeOrders, in Reset and with the
    // client); nil when the reply carried none (also once a script freed it).
    QPointer<qz::trigger::ScriptMemoryStream> PDFstream;
    bool fault = false;
    QString fault_code;
    QString fault_message;
    QString error_code;
    QString error_message;
};

namespace qz::interfaces {

// Parses a reply (UTF-8) into vdoc as if its text began with the one UTF-8 declaration (the
// reply's own, if any, giving way to it); a reply that is not well-formed XML raises an error
// naming the operation.
void readDpdReply(qz::xml::Document& vdoc, QByteArray vutf8, const QString& vaction, const QString& vurl);

// The getAuth reply's fault or login into vlogin (whose other fields the caller cleared). A depot
// that is not a number raises qz::rtl::Exception naming vurl; vlogin then stays not
// authenticated.
void readDpdLoginReply(const qz::xml::Document& vdoc, const QString& vurl, __mydpd_authentication& vlogin);

// What the storeOrders reply gives beyond the result fields.
struct DpdStoreOrdersReading {
    bool hasLabel = false;
    QByteArray labelPdf; // the decoded parcellabelsPDF when hasLabel
    // Not empty when "faults" lacks one of its texts: the client shows it as an error box.
    QString faultsError;
};
// The storeOrders reply body (nullptr: none) into vresult, which the caller cleared; PDFstream is
// left to the caller (DpdStoreOrdersReading::labelPdf).
DpdStoreOrdersReading readDpdStoreOrdersReply(const qz::xml::Node* vbody, __mydpd_storeOrder_result& vresult);

// A storeOrders reply body as the post returns it, for a caller that keeps no document of it (no
// after-receive event): the result, label and errors of soapReplyUtf8, readDpdReply and
// readDpdStoreOrdersReply, but a label of plain Base64 text (megabytes) is decoded straight from
// the body instead of being parsed into a document first.
DpdStoreOrdersReading readDpdStoreOrdersReplyBody(const QByteArray& vbody, const QString& vurl,
                                                  __mydpd_storeOrder_result& vresult);

} // namespace qz::interfaces
