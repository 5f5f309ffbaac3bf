// Inside the xlsx reader and writer: the escape of texts in cells, formula results and comments.
// "_xHHHH_" (four hex digits) stands for the character HHHH, so that XML can carry what it has
// no character for; a literal text of that shape is written with its underscore escaped
// ("_x005F_x0041_"), as the writers of the office programs do, and reads back as it was.
#pragma once

#include <QString>

namespace qz::workbook::detail {

// True when an escape "_xHHHH_" starts at i.
inline bool xlsxEscapeAt(const QString& t, qsizetype i) {
    if (i + 6 >= t.size() || t.at(i) != u'_' || t.at(i + 1) != u'x' || t.at(i + 6) != u'_') return false;
    for (qsizetype k = i + 2; k < i + 6; ++k) {
        const char16_t c = t.at(k).unicode();
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

inline QString unescapeXlsxText(const QString& t) {
    if (!t.contains(QLatin1String("_x"))) return t;
    QString out;
    out.reserve(t.size());
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (xlsxEscapeAt(t, i)) {
            out.append(QChar(char16_t(t.mid(i + 2, 4).toUShort(nullptr, 16))));
            i += 6;
            continue;
        }
        out.append(t.at(i));
    }
    return out;
}

inline QString escapeXlsxText(const QString& t) {
    if (!t.contains(QLatin1String("_x"))) return t;
    QString out;
    out.reserve(t.size() + 7);
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (xlsxEscapeAt(t, i)) out.append(QLatin1String("_x005F"));
        out.append(t.at(i));
    }
    return out;
}

} // namespace qz::workbook::detail
