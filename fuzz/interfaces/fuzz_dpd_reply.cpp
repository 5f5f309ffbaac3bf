// The parcel carrier client's replies: the bytes are a reply body as the SOAP post returns it.
// They become the reply text the client parses (line ends, byte-order mark; the document gets
// the one UTF-8 declaration), which is read as a login reply and as a shipment order reply (written back to
// text as the after-receive event gets it). qz::rtl::Exception is the client's answer to a reply that is not
// XML or names no number where one belongs; anything else is a finding, and so is a shipment order
// reply read without its document (the client's way when no reply event is assigned) that gives
// another outcome.
#include "interfaces/qzdpd_soap_replies.h"
#include "interfaces/soap_client_support.h"
#include "platform/xml/xml_document.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::interfaces;
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    const QByteArray reply = soapReplyUtf8(body);
    const QString url = QStringLiteral("https://dpd.example/services/");
    try {
        qz::xml::Document doc;
        readDpdReply(doc, reply, QStringLiteral("getAuth"), url);
        __mydpd_authentication login;
        try {
            readDpdLoginReply(doc, url, login);
        } catch (const qz::rtl::Exception&) {
            if (login.authenticated) abort(); // a refused login is no login
        }
        if (login.authenticated && login.fault) abort();
    } catch (const qz::rtl::Exception&) {
    }
    // The reading through the document, and the one without it (no reply event): the same result,
    // label and error.
    const auto outcome = [](const __mydpd_storeOrder_result& vresult, const DpdStoreOrdersReading& vreading) {
        return QStringList{vresult.identificationNumber,
                           vresult.mpsId,
                           vresult.ParcelLabelNumber,
                           vresult.fault ? QStringLiteral("fault") : QString(),
                           vresult.fault_code,
                           vresult.fault_message,
                           vresult.error_code,
                           vresult.error_message,
                           vreading.hasLabel ? QString::fromLatin1(vreading.labelPdf.toBase64()) : QString(),
                           vreading.faultsError};
    };
    QStringList withDocument, without;
    try {
        qz::xml::Document doc;
        doc.setFormat(qz::xml::OutputFormat::Readable);
        readDpdReply(doc, reply, QStringLiteral("storeOrders"), url);
        (void)doc.writeToString();
        const qz::xml::Node* root = doc.root();
        __mydpd_storeOrder_result result;
        const DpdStoreOrdersReading r =
            readDpdStoreOrdersReply(root ? root->nodeByName(QStringLiteral("soap:Body")) : nullptr, result);
        if (!r.hasLabel && !r.labelPdf.isEmpty() && !result.fault) abort(); // no label, no success
        withDocument = outcome(result, r);
    } catch (const qz::rtl::Exception& e) {
        withDocument = {e.message()};
    }
    try {
        __mydpd_storeOrder_result result;
        const DpdStoreOrdersReading r = readDpdStoreOrdersReplyBody(body, url, result);
        without = outcome(result, r);
    } catch (const qz::rtl::Exception& e) {
        without = {e.message()};
    }
    if (withDocument != without) abort();
    return 0;
}
