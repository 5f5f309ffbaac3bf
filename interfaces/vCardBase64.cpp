#include "interfaces/vCardBase64.h"

namespace qz::interfaces {

QString vCardBase64Encode(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray vCardBase64Decode(const QString& text) {
    qsizetype end = 0;
    while (end < text.size()) {
        const QChar c = text.at(end);
        const bool inAlphabet = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
                                (c >= u'0' && c <= u'9') || c == u'+' || c == u'/';
        if (!inAlphabet) break;
        ++end;
    }
    // Only whole groups of 6 bits: Qt ignores the incomplete rest just like a streaming decoder.
    return QByteArray::fromBase64(text.left(end).toLatin1());
}

} // namespace qz::interfaces
