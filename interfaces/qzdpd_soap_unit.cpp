#include "interfaces/qzdpd_soap_unit.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/message_dialog.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QScopeGuard>
#include <QtEndian>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <memory>

using qz::xml::Document;
using qz::xml::Node;

namespace {

const QString kDpdHost = QStringLiteral("https://public-ws.dpd.com");
const QString kDpdTypes = QStringLiteral("http://dpd.com/common/service/types/");
const QString kDpdSettingsFolder = QStringLiteral("dpd");
const QString kNone = QStringLiteral("**none**");

// The value of the first child element of that name, empty when there is none.
QString childText(const Node* vparent, const char* vname) {
    if (!vparent) return {};
    const Node* n = vparent->nodeByName(QLatin1String(vname));
    return n ? n->value() : QString();
}

Node* child(const Node* vparent, const char* vname) {
    return vparent ? vparent->nodeByName(QLatin1String(vname)) : nullptr;
}

// A new request document: declaration, root "soapenv:Envelope" with its namespaces, indented
// with CRLF line ends.
std::unique_ptr<Document> newEnvelope(const QString& vname, QObject* vowner) {
    auto doc = std::make_unique<Document>(vowner);
    doc->setObjectName(vname);
    doc->createName(QStringLiteral("soapenv:Envelope"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    doc->root()->attributeAdd(QStringLiteral("xmlns:soapenv"),
                              QLatin1String(qz::interfaces::kSoapEnvelopeNamespace));
    return doc;
}

// Parses a reply as if its text began with the one UTF-8 declaration (the reply's own, if any,
// giving way to it): the declaration is put into the document, not in front of megabytes of
// text. A reply that is not well-formed XML raises an error naming the operation.
void readReply(Document& vdoc, QByteArray vutf8, const QString& vaction, const QString& vurl) {
    try {
        vdoc.readFromUtf8(std::move(vutf8));
        vdoc.setUtf8Declaration();
    } catch (const qz::xml::XmlError& e) {
        throw qz::rtl::Exception(QStringLiteral("The %1 reply from %2 is not well-formed XML: %3")
                                     .arg(vaction, vurl.trimmed(), e.message()));
    }
}

constexpr quint32 kNoDigit = 0x80000000u;

// Byte order for the stores of decoded groups (most significant byte first), as one instruction.
template <class T> T bigEndian(T v) {
#if defined(__GNUC__) && Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    if constexpr (sizeof(T) == 8)
        return T(__builtin_bswap64(v));
    else
        return T(__builtin_bswap32(v));
#else
    return qToBigEndian(v);
#endif
}

#if defined(__SSE2__)
// Sixteen Base64 characters into twelve bytes at o (fourteen written, the last two spare), false
// without writing when one of them is outside the alphabet (a line break, the padding).
inline bool decodeBase64Block16(const uchar* p, char* o) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const auto in = [&c](char lo, char hi) {
        return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(char(lo - 1))),
                             _mm_cmpgt_epi8(_mm_set1_epi8(char(hi + 1)), c));
    };
    // Bytes from 128 up are negative here and fall outside every range.
    const __m128i upper = in('A', 'Z');
    const __m128i lower = in('a', 'z');
    const __m128i digit = in('0', '9');
    const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
    const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
    const __m128i valid = _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(_mm_or_si128(digit, plus), slash));
    if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
    // The six-bit values: A-Z 0-25, a-z 26-51, 0-9 52-61, + 62, / 63.
    const __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(4)),
                     _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
    const __m128i v = _mm_add_epi8(c, shift);
    // Pairs into twelve bits (first << 6 | second), then pairs of those into the 24 bits of a
    // group of four.
    const __m128i pairs =
        _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 6), _mm_srli_epi16(v, 8));
    const __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
    // Two groups in each 64-bit half: the first one's 24 bits at the top, the second's below.
    const __m128i halves =
        _mm_or_si128(_mm_slli_epi64(groups, 40), _mm_slli_epi64(_mm_srli_epi64(groups, 32), 16));
    const quint64 first = bigEndian(quint64(_mm_cvtsi128_si64(halves)));
    const quint64 second = bigEndian(quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves))));
    std::memcpy(o, &first, 8);
    std::memcpy(o + 6, &second, 8);
    return true;
}
#endif

// Base64 that may be broken into lines (blanks, tabs, CR and LF are skipped); false for any other
// character outside the alphabet, or text after the padding. Decoded in one pass into the result:
// a label PDF of megabytes is neither compacted nor copied first.
bool decodeLabelBase64(QByteArrayView vtext, QByteArray& vbytes) {
    // One table per place in a group of four, the six bits already at their place in the 24 bits
    // of the group; a character outside the alphabet sets bit 31 (kNoDigit).
    struct Tables {
        std::array<quint32, 256> at[4];
    };
    static const Tables tables = [] {
        Tables t;
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (auto& one : t.at)
            one.fill(kNoDigit);
        for (quint32 i = 0; i < 64; ++i)
            for (int k = 0; k < 4; ++k)
                t.at[k][uchar(alphabet[i])] = i << (6 * (3 - k));
        return t;
    }();
    const auto& t0 = tables.at[0];
    const auto& t1 = tables.at[1];
    const auto& t2 = tables.at[2];
    const auto& t3 = tables.at[3];
    // Room for the whole groups plus the spare bytes the wide stores write after them.
    QByteArray out(vtext.size() / 4 * 3 + 8, Qt::Uninitialized);
    char* o = out.data();
    quint32 acc = 0;
    int bits = 0;
    int padding = 0;
    const auto* p = reinterpret_cast<const uchar*>(vtext.data());
    const uchar* const end = p + vtext.size();
    const auto storeGroup = [&o](quint32 v) {
        // The three bytes of the group, most significant first, with one spare byte after them.
        const quint32 bytes = bigEndian(v << 8);
        std::memcpy(o, &bytes, 4);
        o += 3;
    };
    while (p < end) {
        // Whole groups of four characters go at once; breaks and padding take the slow path.
        if (bits == 0 && padding == 0) {
#if defined(__SSE2__)
            while (end - p >= 16 && decodeBase64Block16(p, o)) {
                p += 16;
                o += 12;
            }
#endif
            while (end - p >= 8) {
                // Eight characters in one load, taken apart in registers.
                quint64 c;
                std::memcpy(&c, p, 8);
                c = qFromLittleEndian(c);
                const quint32 v = t0[c & 0xFF] | t1[(c >> 8) & 0xFF] | t2[(c >> 16) & 0xFF] | t3[(c >> 24) & 0xFF];
                const quint32 w =
                    t0[(c >> 32) & 0xFF] | t1[(c >> 40) & 0xFF] | t2[(c >> 48) & 0xFF] | t3[(c >> 56) & 0xFF];
                if ((v | w) & kNoDigit) break;
                // Both groups' six bytes in one store, most significant first.
                const quint64 six = bigEndian((quint64(v) << 40) | (quint64(w) << 16));
                std::memcpy(o, &six, 8);
                o += 6;
                p += 8;
            }
            if (end - p >= 4) {
                const quint32 v = t0[p[0]] | t1[p[1]] | t2[p[2]] | t3[p[3]];
                if (!(v & kNoDigit)) {
                    storeGroup(v);
                    p += 4;
                    continue;
                }
            }
        }
        const uchar ch = *p++;
        if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
        if (ch == '=') {
            if (++padding > 2) return false;
            continue;
        }
        const quint32 d = t3[ch];
        if ((d & kNoDigit) || padding > 0) return false;
        acc = (acc << 6) | d;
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

tqzdpd_soap::tqzdpd_soap(qz::rtl::Component* AOwner) : Component(AOwner) {
    dpd_login2_URL = kDpdHost + QStringLiteral("/services/LoginService/V2_0/");
    dpd_login2_xmlns = kDpdTypes + QStringLiteral("LoginService/2.0");
    dpd_login2_service = QStringLiteral("LoginService-Public_2_0");
    dpd_login2_port = QStringLiteral("LoginService_2_0_SOAP");
    dpd_shipmentservice2_url = kDpdHost + QStringLiteral("/services/ShipmentService/V2_0/");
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

void tqzdpd_soap::freeLabelStream() {
    delete StoreOrderResult.PDFstream.data();
    StoreOrderResult.PDFstream.clear();
}

void tqzdpd_soap::clearStoreOrderResult() {
    freeLabelStream();
    StoreOrderResult = __mydpd_storeOrder_result();
}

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

QByteArray tqzdpd_soap::post(const QString& vURL, const QString& vAction, const QString& vRequest) {
    return qz::interfaces::soapCallUtf8(vURL, vAction, vRequest,
                                        qz::interfaces::soapLimits(erptrigger(), kDpdSettingsFolder));
}

void tqzdpd_soap::get_Authentication(const QString& vuser, const QString& vpass, const QString& vlng) {
    Login = __mydpd_authentication();
    Login.messageLanguage = vlng;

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
    QByteArray reply = post(dpd_login2_URL, QStringLiteral("getAuth"), request);
    // One declaration: the reply's own (if any) gives way to the UTF-8 one the text now is.
    if (OnAfterLoginXMLreceive)
        OnAfterLoginXMLreceive(this, QString::fromUtf8(QByteArray(qz::interfaces::kUtf8Declaration) +
                                                       qz::interfaces::withoutXmlDeclaration(reply)));

    Document doc;
    readReply(doc, std::move(reply), QStringLiteral("getAuth"), dpd_login2_URL);
    const Node* body = child(doc.root(), "soap:Body");
    if (const Node* fault = child(body, "soap:Fault")) {
        Login.authenticated = false;
        Login.fault = true;
        Login.fault_code = childText(fault, "faultcode");
        Login.fault_message = childText(fault, "faultstring");
        if (const Node* detail = child(child(fault, "detail"), "ns:authenticationFault")) {
            Login.error_code = childText(detail, "errorCode");
            Login.error_message = childText(detail, "errorMessage");
        }
        return;
    }
    const Node* ret = child(child(body, "ns2:getAuthResponse"), "return");
    if (!ret) return;
    const QString depotText = childText(ret, "depot").trimmed();
    bool ok = depotText.isEmpty();
    const qint32 depot = ok ? 0 : depotText.toInt(&ok);
    if (!ok)
        throw qz::rtl::Exception(
            QStringLiteral("The getAuth reply from %1 names the depot '%2', which is not a number")
                .arg(dpd_login2_URL.trimmed(), depotText));
    Login.authenticated = true;
    Login.delisId = childText(ret, "delisId");
    Login.customerUid = childText(ret, "customerUid");
    Login.authToken = childText(ret, "authToken");
    Login.depot = depot;
}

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
    const QPointer<Document> doc = newEnvelope(name() + QStringLiteral("_nativexml"), this).release();
    const auto freeDocument = qScopeGuard([&doc] { delete doc.data(); });
    struct Kept {
        QPointer<Node> node;
        QString name;
    };
    QList<Kept> kept;
    const auto keep = [&kept](Node* vnode) {
        kept.append({vnode, vnode->name()});
        return vnode;
    };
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
        checkAfter(vevent);
    };
    // An optional node: made only for an assigned event, kept only when the event handled it.
    const auto optional = [&](tqzdpd_soap_Create_XML_Detail tqzdpd_soap::*vevent, Node* vparent,
                              const char* vname) {
        const tqzdpd_soap_Create_XML_Detail& ev = this->*vevent;
        if (!ev) return;
        QPointer<Node> n = vparent->nodeNew(QLatin1String(vname));
        bool handled = false;
        ev(this, doc, n, qzdpdfp_before, handled);
        checkAfter(vevent);
        if (!handled && n) n->deleteNode();
    };

    Node* root = doc->root();
    root->attributeAdd(QStringLiteral("xmlns:ns"), dpd_shipmentservice2_xmlns);
    root->attributeAdd(QStringLiteral("xmlns:ns1"), dpd_shipmentservice2_xmlns1);
    Node* auth =
        root->nodeNew(QStringLiteral("soapenv:Header"))->nodeNew(QStringLiteral("ns:authentication"));
    auth->nodeNewValue(QStringLiteral("delisId"), Login.delisId);
    auth->nodeNewValue(QStringLiteral("authToken"), Login.authToken);
    auth->nodeNewValue(QStringLiteral("messageLanguage"), Login.messageLanguage);
    Node* so =
        keep(root->nodeNew(QStringLiteral("soapenv:Body"))->nodeNew(QStringLiteral("ns1:storeOrders")));

    so->nodeNewValue(QStringLiteral("paperFormat"), vPaperFormat);
    fill(&tqzdpd_soap::FillXML_Main_StoreOrders, so, qzdpdfp_before);
    Node* order = keep(so->nodeNew(QStringLiteral("order")));
    fill(&tqzdpd_soap::FillXML_Main_Order, order, qzdpdfp_before);
    Node* gsd = keep(order->nodeNew(QStringLiteral("generalShipmentData")));
    fill(&tqzdpd_soap::FillXML_GeneralShipmentData, gsd, qzdpdfp_before);
    fill(&tqzdpd_soap::FillXML_GSD_Sender, keep(gsd->nodeNew(QStringLiteral("sender"))), qzdpdfp_before);
    fill(&tqzdpd_soap::FillXML_GSD_Recipient, keep(gsd->nodeNew(QStringLiteral("recipient"))),
         qzdpdfp_before);
    fill(&tqzdpd_soap::FillXML_GeneralShipmentData, gsd, qzdpdfp_after);
    Node* parcels = keep(order->nodeNew(QStringLiteral("parcels")));
    fill(&tqzdpd_soap::FillXML_Parcel, parcels, qzdpdfp_before);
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
    fill(&tqzdpd_soap::FillXML_ProductAndServiceData, psd, qzdpdfp_after);
    return doc->writeToString();
}

void tqzdpd_soap::storeOrders(const QString& vPaperFormat) {
    clearStoreOrderResult();
    const QString request = buildStoreOrdersRequest(vPaperFormat);

    if (OnBeforeStoreOrdersXMLsend) OnBeforeStoreOrdersXMLsend(this, request);
    QByteArray reply = post(dpd_shipmentservice2_url, QStringLiteral("storeOrders"), request);

    auto doc = std::make_unique<Document>(this);
    doc->setObjectName(name() + QStringLiteral("_nativexml"));
    doc->setFormat(qz::xml::OutputFormat::Readable);
    readReply(*doc, std::move(reply), QStringLiteral("storeOrders"), dpd_shipmentservice2_url);
    if (OnAfterStoreOrdersXMLreceive) OnAfterStoreOrdersXMLreceive(this, doc->writeToString());
    Node* body = child(doc->root(), "soap:Body");
    if (OnAfterStoreOrders_XMLReceived) OnAfterStoreOrders_XMLReceived(this, doc.get(), body);
    // The event may have removed what it was given.
    body = child(doc->root(), "soap:Body");
    readStoreOrdersReply(body);
}

void tqzdpd_soap::readStoreOrdersReply(Node* vBody) {
    __mydpd_storeOrder_result& r = StoreOrderResult;
    if (const Node* fault = child(vBody, "soap:Fault")) {
        r.fault = true;
        r.fault_code = childText(fault, "faultcode");
        r.fault_message = childText(fault, "faultstring");
        if (const Node* detail = child(fault, "detail")) r.error_message = detail->writeToString();
        return;
    }
    const Node* response = child(vBody, "ns2:storeOrdersResponse");
    if (!response) {
        r.fault = true;
        r.fault_code = QStringLiteral("internal_no_ns2_storeOrdersResponse");
        r.fault_message = vBody ? vBody->writeToString() : QString();
        return;
    }
    const Node* result = child(response, "orderResult");
    if (!result) return;
    r.fault = true;
    const Node* pdf = child(result, "parcellabelsPDF");
    if (const QByteArrayView text = pdf ? pdf->valueUtf8View() : QByteArrayView(); !text.isEmpty()) {
        QByteArray bytes;
        if (decodeLabelBase64(text, bytes)) {
            auto* stream = new qz::trigger::ScriptMemoryStream(this);
            stream->setBytes(bytes);
            r.PDFstream = stream;
            r.fault = false;
        } else {
            r.fault_message = QStringLiteral("The label PDF in parcellabelsPDF is not valid Base64");
        }
    }
    const Node* shipment = child(result, "shipmentResponses");
    if (!shipment) return;
    const Node* id = child(shipment, "identificationNumber");
    r.identificationNumber = id ? id->value() : kNone;
    const Node* mps = child(shipment, "mpsId");
    r.mpsId = mps ? mps->value() : kNone;
    if (const Node* info = child(shipment, "parcelInformation"))
        r.ParcelLabelNumber = childText(info, "parcelLabelNumber");
    const Node* faults = child(shipment, "faults");
    if (!faults) return;
    r.fault = true;
    // Each text is read in turn; a missing one is reported and the texts read so far stay.
    for (const auto& [name, field] :
         {std::pair{"faultCode", &r.fault_code}, std::pair{"message", &r.fault_message}}) {
        const Node* n = child(faults, name);
        if (!n) {
            qz::ui::messageDlg(
                QStringLiteral("Exception on faults: ") +
                    QStringLiteral("the element \"faults\" has no \"%1\"").arg(QLatin1String(name)),
                qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
            return;
        }
        *field = n->value();
    }
}

void tqzdpd_soap::getTrackingData(const QString& vParcelLabelNumber) {
    QString request;
    {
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
    readReply(doc, std::move(reply), QStringLiteral("getTrackingData"), dpd_getTrackingData_URL);
    if (OnAfterGetTrackingDataXMLreceive) OnAfterGetTrackingDataXMLreceive(this, doc.writeToString());
}
