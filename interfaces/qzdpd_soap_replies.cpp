#include "interfaces/qzdpd_soap_replies.h"

#include "platform/rtl/exceptions.h"
#include "platform/xml/xml_document.h"

#include <array>

using qz::xml::Document;
using qz::xml::Node;

namespace {

const QString kDpdNone = QStringLiteral("**none**");

// The value of the first child element of that name, empty when there is none.
QString dpdChildText(const Node* vparent, const char* vname) {
    if (!vparent) return {};
    const Node* n = vparent->nodeByName(QLatin1String(vname));
    return n ? n->value() : QString();
}

Node* dpdChild(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

// Base64 that may be broken into lines (blanks, tabs, CR and LF are skipped); false for any other
// character outside the alphabet, or text after the padding. Decoded in one pass into the result:
// a label PDF of megabytes is neither compacted nor copied first.
bool decodeLabelBase64(QByteArrayView vtext, QByteArray& vbytes) {
    static const auto table = [] {
        std::array<qint8, 256> t;
        t.fill(-1);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            t[uchar(alphabet[i])] = qint8(i);
        return t;
    }();
    QByteArray out(vtext.size() / 4 * 3 + 3, Qt::Uninitialized);
    char* o = out.data();
    quint32 acc = 0;
    int bits = 0;
    int padding = 0;
    const auto* p = reinterpret_cast<const uchar*>(vtext.data());
    const uchar* const end = p + vtext.size();
    while (p < end) {
        // Whole groups of four characters go at once; breaks and padding take the slow path.
        if (bits == 0 && padding == 0 && end - p >= 4) {
            const qint8 a = table[p[0]], b = table[p[1]], c = table[p[2]], d = table[p[3]];
            if ((a | b | c | d) >= 0) {
                const quint32 v = (quint32(a) << 18) | (quint32(b) << 12) | (quint32(c) << 6) | quint32(d);
                o[0] = char(v >> 16);
                o[1] = char((v >> 8) & 0xFF);
                o[2] = char(v & 0xFF);
                o += 3;
                p += 4;
                continue;
            }
        }
        const uchar ch = *p++;
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            if (++padding > 2) return false;
            continue;
        }
        const qint8 v = table[ch];
        if (v < 0 || padding > 0) return false;
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            *o++ = char((acc >> bits) & 0xFF);
            acc &= (1u << bits) - 1;
        }
    }
    out.truncate(o - out.constData());
    vbytes = std::move(out);
    return true;
}

} // namespace

namespace qz::interfaces {

void readDpdReply(Document& vdoc, QByteArray vutf8, const QString& vaction, const QString& vurl) {
    try {
        vdoc.readFromUtf8(std::move(vutf8));
    } catch (const qz::xml::XmlError& e) {
        throw qz::rtl::Exception(QStringLiteral("The %1 reply from %2 is not well-formed XML: %3")
                                     .arg(vaction, vurl.trimmed(), e.message()));
    }
}

void readDpdLoginReply(const Document& vdoc, const QString& vurl, __mydpd_authentication& vlogin) {
    const Node* body = dpdChild(vdoc.root(), "soap:Body");
    if (const Node* fault = dpdChild(body, "soap:Fault")) {
        vlogin.authenticated = false;
        vlogin.fault = true;
        vlogin.fault_code = dpdChildText(fault, "faultcode");
        vlogin.fault_message = dpdChildText(fault, "faultstring");
        if (const Node* detail = dpdChild(dpdChild(fault, "detail"), "ns:authenticationFault")) {
            vlogin.error_code = dpdChildText(detail, "errorCode");
            vlogin.error_message = dpdChildText(detail, "errorMessage");
        }
        return;
    }
    const Node* ret = dpdChild(dpdChild(body, "ns2:getAuthResponse"), "return");
    if (!ret) return;
    const QString depotText = dpdChildText(ret, "depot").trimmed();
    bool ok = depotText.isEmpty();
    const qint32 depot = ok ? 0 : depotText.toInt(&ok);
    if (!ok)
        throw qz::rtl::Exception(
            QStringLiteral("The getAuth reply from %1 names the depot '%2', which is not a number")
                .arg(vurl.trimmed(), depotText));
    vlogin.authenticated = true;
    vlogin.delisId = dpdChildText(ret, "delisId");
    vlogin.customerUid = dpdChildText(ret, "customerUid");
    vlogin.authToken = dpdChildText(ret, "authToken");
    vlogin.depot = depot;
}

DpdStoreOrdersReading readDpdStoreOrdersReply(const Node* vbody, __mydpd_storeOrder_result& vresult) {
    DpdStoreOrdersReading reading;
    __mydpd_storeOrder_result& r = vresult;
    if (const Node* fault = dpdChild(vbody, "soap:Fault")) {
        r.fault = true;
        r.fault_code = dpdChildText(fault, "faultcode");
        r.fault_message = dpdChildText(fault, "faultstring");
        if (const Node* detail = dpdChild(fault, "detail")) r.error_message = detail->writeToString();
        return reading;
    }
    const Node* response = dpdChild(vbody, "ns2:storeOrdersResponse");
    if (!response) {
        r.fault = true;
        r.fault_code = QStringLiteral("internal_no_ns2_storeOrdersResponse");
        r.fault_message = vbody ? vbody->writeToString() : QString();
        return reading;
    }
    const Node* result = dpdChild(response, "orderResult");
    if (!result) return reading;
    r.fault = true;
    const Node* pdf = dpdChild(result, "parcellabelsPDF");
    if (const QByteArrayView text = pdf ? pdf->valueUtf8View() : QByteArrayView(); !text.isEmpty()) {
        if (decodeLabelBase64(text, reading.labelPdf)) {
            reading.hasLabel = true;
            r.fault = false;
        } else {
            r.fault_message = QStringLiteral("The label PDF in parcellabelsPDF is not valid Base64");
        }
    }
    const Node* shipment = dpdChild(result, "shipmentResponses");
    if (!shipment) return reading;
    const Node* id = dpdChild(shipment, "identificationNumber");
    r.identificationNumber = id ? id->value() : kDpdNone;
    const Node* mps = dpdChild(shipment, "mpsId");
    r.mpsId = mps ? mps->value() : kDpdNone;
    if (const Node* info = dpdChild(shipment, "parcelInformation"))
        r.ParcelLabelNumber = dpdChildText(info, "parcelLabelNumber");
    const Node* faults = dpdChild(shipment, "faults");
    if (!faults) return reading;
    r.fault = true;
    // Each text is read in turn; a missing one is reported and the texts read so far stay.
    for (const auto& [name, field] :
         {std::pair{"faultCode", &r.fault_code}, std::pair{"message", &r.fault_message}}) {
        const Node* n = dpdChild(faults, name);
        if (!n) {
            reading.faultsError =
                QStringLiteral("Exception on faults: ") +
                QStringLiteral("the element \"faults\" has no \"%1\"").arg(QLatin1String(name));
            return reading;
        }
        *field = n->value();
    }
    return reading;
}

} // namespace qz::interfaces
