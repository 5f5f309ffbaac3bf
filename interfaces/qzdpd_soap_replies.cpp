#include "interfaces/qzdpd_soap_replies.h"

#include "interfaces/soap_client_support.h"
#include "platform/rtl/exceptions.h"
#include "platform/text/text_codec.h"
#include "platform/xml/xml_document.h"

#include <QtEndian>
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

using qz::interfaces::DpdStoreOrdersReading;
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

// What Base64 text may carry between its characters (and what the XML reader drops as text of
// blanks alone): blanks, tabs and line ends.
constexpr bool blank(uchar vch) {
    return vch == ' ' || vch == '\t' || vch == '\r' || vch == '\n';
}

constexpr quint32 kNoDigit = 0x80000000u;
// The widest store writes this many bytes from the place of the next decoded byte.
constexpr qsizetype kWideStore = 32;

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
    const __m128i valid =
        _mm_or_si128(_mm_or_si128(upper, lower), _mm_or_si128(_mm_or_si128(digit, plus), slash));
    if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
    // The six-bit values: A-Z 0-25, a-z 26-51, 0-9 52-61, + 62, / 63.
    const __m128i shift = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(upper, _mm_set1_epi8(-65)), _mm_and_si128(lower, _mm_set1_epi8(-71))),
        _mm_or_si128(
            _mm_and_si128(digit, _mm_set1_epi8(4)),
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
    const quint64 first = qToBigEndian(quint64(_mm_cvtsi128_si64(halves)));
    const quint64 second = qToBigEndian(quint64(_mm_cvtsi128_si64(_mm_unpackhi_epi64(halves, halves))));
    std::memcpy(o, &first, 8);
    std::memcpy(o + 6, &second, 8);
    return true;
}
#endif

#if defined(__x86_64__)
constexpr int kAvx2Block = 32;      // characters a step
constexpr int kAvx2BlockBytes = 24; // bytes they give

bool cpuHasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

// Thirty-two Base64 characters a step while at least that many are left, line breaks between
// groups skipped. Returns the characters taken; *stopped is set when a step met another character
// outside the alphabet (the padding, a break inside a group): the groups before it are taken, it
// and the rest of its group are left. Each step classifies the characters by their two nibbles through small
// tables (a valid character's high-nibble bit is set in its low nibble's entry), moves them to their six bits
// and packs four into three bytes.
__attribute__((target("avx2"))) qsizetype decodeBase64Avx2(const uchar* p, qsizetype n, char*& o,
                                                           bool* stopped) {
    // Valid high nibbles per low nibble: 0 "0Pp", 1-9 digits and letters, 10 "JZjz", 11 "+Kk",
    // 12-14 letters, 15 "/Oo".
    const __m256i validHigh = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        char(0xA8), char(0xF8), char(0xF8), char(0xF8), char(0xF8), char(0xF8), char(0xF8), char(0xF8),
        char(0xF8), char(0xF8), char(0xF0), char(0x54), char(0x50), char(0x50), char(0x50), char(0x54)));
    const __m256i highBit = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, char(0x80), 0, 0, 0, 0, 0, 0, 0, 0));
    // Added per high nibble: "+" 2 -> 62, digits 3 -> 52.., "A".."Z" 4, 5 -> 0.., "a".."z" 6, 7 -> 26..;
    // "/" gets 3 less than "+".
    const __m256i shiftByHigh =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(0, 0, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0));
    const __m256i packInLane =
        _mm256_broadcastsi128_si256(_mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
    const __m256i lanesTogether = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    qsizetype i = 0;
    while (n - i >= kAvx2Block) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(c, 4), nibble);
        const __m256i low = _mm256_and_si256(c, nibble);
        const __m256i fits =
            _mm256_and_si256(_mm256_shuffle_epi8(validHigh, low), _mm256_shuffle_epi8(highBit, high));
        const auto bad = unsigned(_mm256_movemask_epi8(_mm256_cmpeq_epi8(fits, _mm256_setzero_si256())));
        const __m256i slash =
            _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), _mm256_set1_epi8(-3));
        const __m256i v = _mm256_add_epi8(_mm256_add_epi8(c, _mm256_shuffle_epi8(shiftByHigh, high)), slash);
        // Pairs into twelve bits, pairs of those into the 24 bits of a group, three bytes each.
        const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        const __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        const __m256i bytes =
            _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, packInLane), lanesTogether);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), bytes);
        if (!bad) {
            o += kAvx2BlockBytes;
            i += kAvx2Block;
            continue;
        }
        const int first = __builtin_ctz(bad);
        o += first / 4 * 3;
        i += first / 4 * 4;
        // A line break between two groups is skipped here; anything else is the caller's.
        if (first % 4 != 0 || !blank(p[i])) {
            *stopped = true;
            return i;
        }
        while (i < n && blank(p[i]))
            ++i;
    }
    return i;
}
#endif

// Base64 that may be broken into lines (blanks, tabs, CR and LF are skipped); false for any other
// character outside the alphabet, or text after the padding. Decoded in one pass into the result:
// a label PDF of megabytes is neither compacted nor copied first. With vend, the text ends at its
// first "<" (an element's closing tag), whose place goes to *vend (-1 when there is none).
bool decodeLabelBase64(QByteArrayView vtext, QByteArray& vbytes, qsizetype* vend = nullptr) {
    if (vend) *vend = -1;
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
    QByteArray out(vtext.size() / 4 * 3 + kWideStore, Qt::Uninitialized);
    char* o = out.data();
    quint32 acc = 0;
    int bits = 0;
    int padding = 0;
    const auto* p = reinterpret_cast<const uchar*>(vtext.data());
    const uchar* const end = p + vtext.size();
    const auto storeGroup = [&o](quint32 v) {
        // The three bytes of the group, most significant first, with one spare byte after them.
        const quint32 bytes = qToBigEndian(v << 8);
        std::memcpy(o, &bytes, 4);
        o += 3;
    };
    while (p < end) {
        // Whole groups of four characters go at once; breaks and padding take the slow path.
        if (bits == 0 && padding == 0) {
            // Stopped at a line break or the padding: that character is next, straight to it.
            bool stopped = false;
#if defined(__x86_64__)
            if (end - p >= kAvx2Block && cpuHasAvx2()) p += decodeBase64Avx2(p, end - p, o, &stopped);
#endif
#if defined(__SSE2__)
            while (!stopped && end - p >= 16 && decodeBase64Block16(p, o)) {
                p += 16;
                o += 12;
            }
#endif
            while (!stopped && end - p >= 8) {
                // Eight characters in one load, taken apart in registers.
                quint64 c;
                std::memcpy(&c, p, 8);
                c = qFromLittleEndian(c);
                const quint32 v =
                    t0[c & 0xFF] | t1[(c >> 8) & 0xFF] | t2[(c >> 16) & 0xFF] | t3[(c >> 24) & 0xFF];
                const quint32 w =
                    t0[(c >> 32) & 0xFF] | t1[(c >> 40) & 0xFF] | t2[(c >> 48) & 0xFF] | t3[(c >> 56) & 0xFF];
                if ((v | w) & kNoDigit) break;
                // Both groups' six bytes in one store, most significant first.
                const quint64 six = qToBigEndian((quint64(v) << 40) | (quint64(w) << 16));
                std::memcpy(o, &six, 8);
                o += 6;
                p += 8;
            }
            if (!stopped && end - p >= 4) {
                const quint32 v = t0[p[0]] | t1[p[1]] | t2[p[2]] | t3[p[3]];
                if (!(v & kNoDigit)) {
                    storeGroup(v);
                    p += 4;
                    continue;
                }
            }
            if (p == end) break;
        }
        const uchar ch = *p++;
        if (blank(ch)) continue;
        if (ch == '<' && vend) {
            *vend = p - 1 - reinterpret_cast<const uchar*>(vtext.data());
            break;
        }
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

constexpr QByteArrayView kLabelStart = "<parcellabelsPDF>";
constexpr QByteArrayView kLabelEnd = "</parcellabelsPDF";

// A storeOrders reply body with the content of its first <parcellabelsPDF> cut out, decoded on
// the way. Made only when that content is Base64 text alone (so that the rest is as well-formed
// as the whole) that is more than blanks and ends with the element.
struct LabelCut {
    QByteArray rest;       // the reply text without the content (as soapReplyUtf8 gives it)
    qsizetype nameAt = -1; // where the element's name begins in rest
    QByteArray pdf;
};

std::optional<LabelCut> cutLabel(const QByteArray& vbody) {
    int bom = 0;
    qz::text::detectBom(vbody, &bom);
    if (bom > 0) return std::nullopt; // text to convert first
    const qsizetype start = QByteArrayView(vbody).indexOf(kLabelStart);
    if (start < 0) return std::nullopt;
    const qsizetype begin = start + kLabelStart.size();
    const QByteArrayView content = QByteArrayView(vbody).sliced(begin);
    LabelCut cut;
    qsizetype length = -1;
    if (!decodeLabelBase64(content, cut.pdf, &length) || length < 0) return std::nullopt;
    if (std::all_of(content.begin(), content.begin() + length, [](char c) { return blank(uchar(c)); }))
        return std::nullopt;
    QByteArrayView close = content.sliced(length);
    if (!close.startsWith(kLabelEnd)) return std::nullopt;
    close = close.sliced(kLabelEnd.size());
    while (!close.isEmpty() && blank(uchar(close.front())))
        close = close.sliced(1);
    if (!close.startsWith('>')) return std::nullopt;
    // Line ends are joined locally and the cut lies between ">" and "<": the two parts joined
    // apart are the whole text joined.
    cut.rest = qz::interfaces::soapReplyUtf8(vbody.first(begin));
    cut.nameAt = cut.rest.size() - (kLabelStart.size() - 1);
    cut.rest += qz::interfaces::soapReplyUtf8(vbody.sliced(begin + length));
    return cut;
}

DpdStoreOrdersReading readStoreOrdersBody(const Node* vbody, __mydpd_storeOrder_result& vresult,
                                          QByteArray* vdecodedLabel);

} // namespace

namespace qz::interfaces {

void readDpdReply(Document& vdoc, QByteArray vutf8, const QString& vaction, const QString& vurl) {
    try {
        vdoc.readFromUtf8(std::move(vutf8));
        vdoc.setUtf8Declaration();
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
    return readStoreOrdersBody(vbody, vresult, nullptr);
}

DpdStoreOrdersReading readDpdStoreOrdersReplyBody(const QByteArray& vbody, const QString& vurl,
                                                  __mydpd_storeOrder_result& vresult) {
    const QString action = QStringLiteral("storeOrders");
    // Texts written from the reply (a fault's detail, the body) are indented, as the client's
    // reply document writes them.
    if (std::optional<LabelCut> cut = cutLabel(vbody)) {
        Document doc;
        doc.setFormat(qz::xml::OutputFormat::Readable);
        bool parsed = true;
        try {
            readDpdReply(doc, std::move(cut->rest), action, vurl);
        } catch (const qz::rtl::Exception&) {
            parsed = false; // the error's line and column are those of the whole text: read that
        }
        const Node* body = parsed ? dpdChild(doc.root(), "soap:Body") : nullptr;
        const Node* label =
            dpdChild(dpdChild(dpdChild(body, "ns2:storeOrdersResponse"), "orderResult"), "parcellabelsPDF");
        // Both readings agree when the label the rules read is the one cut out, and nothing else
        // of the reply is written back to text.
        if (label && label->sourceOffset() == cut->nameAt && !dpdChild(body, "soap:Fault"))
            return readStoreOrdersBody(body, vresult, &cut->pdf);
    }
    Document doc;
    doc.setFormat(qz::xml::OutputFormat::Readable);
    readDpdReply(doc, soapReplyUtf8(vbody), action, vurl);
    return readStoreOrdersBody(dpdChild(doc.root(), "soap:Body"), vresult, nullptr);
}

} // namespace qz::interfaces

namespace {

DpdStoreOrdersReading readStoreOrdersBody(const Node* vbody, __mydpd_storeOrder_result& vresult,
                                          QByteArray* vdecodedLabel) {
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
    if (vdecodedLabel) {
        reading.labelPdf = std::move(*vdecodedLabel);
        reading.hasLabel = true;
        r.fault = false;
    } else if (const QByteArrayView text = pdf ? pdf->valueUtf8View() : QByteArrayView(); !text.isEmpty()) {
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

} // namespace
