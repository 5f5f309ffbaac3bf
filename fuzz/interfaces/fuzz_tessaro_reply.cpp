// The order-exchange client's replies: the bytes are a reply body as the SOAP post returns it.
// They become the reply text the client parses (line ends, byte-order mark, the declaration rule,
// "server unavailable"), which is read as a login reply and as the reply of every ticket
// operation (logout, order sent, id list, order text, order completed). qz::rtl::Exception is
// the client's answer to a reply that is not XML or holds an id that is no number; anything else
// is a finding.
#include "interfaces/qztessaroRU_soap_replies.h"
#include "interfaces/soap_client_support.h"
#include "platform/xml/xml_document.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qz::interfaces;
    QString reply =
        QString::fromUtf8(soapReplyUtf8(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size))));
    if (!prepareTessaroReply(reply)) return 0;
    const QString url = QStringLiteral("https://tessaro.example/exchange.asmx");
    {
        qz::xml::Document doc;
        doc.setFormat(qz::xml::OutputFormat::Readable);
        __mytessaro_authentication login;
        if (readTessaroLoginDocument(doc, reply, login)) {
            (void)doc.writeToString();
            readTessaroLoginReply(doc, QStringLiteral("user"), QStringLiteral("pass"), login);
            if (login.authenticated && login.fault) abort();
        } else if (login.error_code != QLatin1String("unknown")) {
            abort();
        }
    }
    try {
        qz::xml::Document doc;
        doc.setFormat(qz::xml::OutputFormat::Readable);
        readTessaroReply(doc, reply, QStringLiteral("GetOrderIdList"), url);
        (void)doc.writeToString();
        const qz::xml::Node* body = tessaroReplyBody(doc);
        for (const char* response : {"LogoutResponse", "PutOrderResponse", "OrderCompletedResponse"})
            (void)tessaroHasResponse(body, response);
        (void)readTessaroOrderXml(body);
        (void)readTessaroOrderIds(body, url);
    } catch (const qz::rtl::Exception&) {
    }
    return 0;
}
