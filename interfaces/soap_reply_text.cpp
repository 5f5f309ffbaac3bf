// The reply text of the web-service clients: line ends, the XML declaration and the masking of
// an element's content (see soap_client_support.h).
#include "interfaces/soap_client_support.h"

#include "platform/text/text_codec.h"

#include <QRegularExpression>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qz::interfaces {

namespace {

// True when the text is already in the joined form (the usual case, also for megabytes of
// Base64 lines): every CR followed by an LF, every LF after a CR, no line end at the end. One
// pass over 16 bytes at a time: the CRs moved one place on must be exactly the LFs.
bool lineEndsAreCrLf(const char* p, qsizetype n) {
    if (n == 0) return true;
    if (p[n - 1] == '\n' || p[n - 1] == '\r') return false;
    qsizetype i = 0;
    bool crBefore = false; // the byte before i is a CR
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned crs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
        const unsigned lfs = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if ((((crs << 1) | unsigned(crBefore)) & 0xFFFFu) != lfs) return false;
        crBefore = (crs >> 15) != 0;
    }
#endif
    for (; i < n; ++i) {
        if ((p[i] == '\n') != crBefore) return false;
        crBefore = p[i] == '\r';
    }
    return true; // a CR at the very end was refused above
}

} // namespace

QByteArray soapReplyUtf8(const QByteArray& vbody) {
    int bom = 0;
    const qz::text::Encoding byBom = qz::text::detectBom(vbody, &bom);
    QByteArray text;
    if (bom > 0 && byBom != qz::text::Encoding::Utf8)
        text = qz::text::decode(vbody, byBom).toUtf8();
    else
        text = bom > 0 ? vbody.mid(bom) : vbody;
    // Lines end with CR, LF or CR LF; they are joined with CR LF, and a final line end goes.
    if (lineEndsAreCrLf(text.constData(), text.size())) return text;
    const char* p = text.constData();
    const qsizetype n = text.size();
    QByteArray out;
    out.reserve(n + n / 32 + 2);
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n') continue;
        out.append(p + start, i - start);
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n') ++i;
        if (i + 1 < n) out.append("\r\n", 2);
        start = i + 1;
    }
    if (start < n) out.append(p + start, n - start);
    return out;
}

namespace {
// Where the text after a leading XML declaration starts (0 when there is none); the declaration
// is "<?xml" (any case) followed by a blank or "?>", not "<?xml-stylesheet".
template <class Text, class Ch>
qsizetype afterXmlDeclaration(const Text& t, Ch (*at)(const Text&, qsizetype)) {
    const auto space = [](Ch c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    qsizetype i = 0;
    while (i < t.size() && space(at(t, i)))
        ++i;
    static const char kXml[] = "<?xml";
    for (int k = 0; k < 5; ++k) {
        if (i + k >= t.size()) return 0;
        Ch c = at(t, i + k);
        if (c >= 'A' && c <= 'Z') c = Ch(c + 32);
        if (c != Ch(kXml[k])) return 0;
    }
    if (i + 5 < t.size() && !space(at(t, i + 5)) && at(t, i + 5) != Ch('?')) return 0;
    for (qsizetype e = i + 5; e + 1 < t.size(); ++e)
        if (at(t, e) == Ch('?') && at(t, e + 1) == Ch('>')) {
            qsizetype after = e + 2;
            while (after < t.size() && space(at(t, after)))
                ++after;
            return after;
        }
    return 0;
}
char16_t stringAt(const QString& t, qsizetype i) {
    return t[i].unicode();
}
char bytesAt(const QByteArray& t, qsizetype i) {
    return t[i];
}
} // namespace

QString withoutXmlDeclaration(const QString& vtext) {
    const QString t = vtext.startsWith(QChar(0xFEFF)) ? vtext.mid(1) : vtext;
    const qsizetype after = afterXmlDeclaration<QString, char16_t>(t, stringAt);
    return after > 0 ? t.mid(after) : vtext;
}

QByteArray withoutXmlDeclaration(const QByteArray& vutf8) {
    const QByteArray t = vutf8.startsWith("\xEF\xBB\xBF") ? vutf8.mid(3) : vutf8;
    const qsizetype after = afterXmlDeclaration<QByteArray, char>(t, bytesAt);
    return after > 0 ? t.mid(after) : vutf8;
}

QString maskedElement(const QString& vxml, const QString& velementName) {
    const QRegularExpression re(
        QStringLiteral("(<%1(?:\\s[^>]*)?>)(.*?)(</%1\\s*>)").arg(QRegularExpression::escape(velementName)),
        QRegularExpression::DotMatchesEverythingOption);
    QString out = vxml;
    out.replace(re, QStringLiteral("\\1********\\3"));
    return out;
}

} // namespace qz::interfaces
