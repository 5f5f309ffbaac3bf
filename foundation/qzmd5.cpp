/*
 * Scans the text up to its first character of 128 or above, then hashes Latin-1 or UTF-8 bytes
 * accordingly.
 */
#include "foundation/qzmd5.h"

#include <QCryptographicHash>

QString qz_getmd5(const QString& text) {
    bool sevenBit = true;
    for (QChar c : text) {
        if (c.unicode() >= 128) {
            sevenBit = false;
            break;
        }
    }
    const QByteArray bytes = sevenBit ? text.toLatin1() : text.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}
