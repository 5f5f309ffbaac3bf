// The geocoding replies: the bytes are the body of a reply of the Geocoding service. Its status is
// read; an "OK" reply is read as a geocoding result and as a reverse-geocoding address. Every
// outcome is data (a status); any exception, crash or sanitizer report is a finding.
#include "interfaces/qzgooglemaps_replies.h"
#include "platform/xml/xml_document.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    qz::xml::Document doc;
    const QString status = qzGeoReplyStatus(body, doc);
    if (status.isEmpty()) abort();
    if (status != u"OK") return 0;
    _geo_result r;
    r.vStatus = status;
    qzGeoReadGeocodeReply(doc, r);
    QString reverseStatus = status;
    const std::unique_ptr<tqzGeoAddressObject> a(qzGeoReadReverseReply(doc, &reverseStatus));
    if (!a && reverseStatus == u"OK") abort();
    return 0;
}
