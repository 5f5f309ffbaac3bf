/*
 * Scrambles text by XOR with two keys, turns such text into decimal codes and back, and supplies
 * the key pair for a purpose. A caller can take the pair from qzGetScramblerKeys, pass it to
 * qzEncryptString and store the output in tilde or underscore form; reading goes through the
 * matching decoder and then qzDecryptString. Both decoders check their groups in decimalGroup. The
 * pair is kept in the registry, because a scrambled value can only be read with the keys that made
 * it.
 */
#include "foundation/ztools_encryption.h"

#include "platform/registry/registry.h"
#include "platform/rtl/exceptions.h"

#include <QRandomGenerator>

namespace {

constexpr int kTildeDigits = 3;
constexpr int kWideDigits = 5; // after the "#" marker: every UTF-16 code fits five digits
constexpr QChar kWideMarker = QLatin1Char('#');

// Accepts ASCII digits only, since isDigit alone also takes digits of other scripts, and toInt
// clears ok on overflow. The 0xFFFF limit keeps the callers' cast to char16_t from wrapping: 70000
// raises instead of becoming 4464.
int decimalGroup(const QString& group, const QString& whole) {
    bool ok = !group.isEmpty();
    for (QChar c : group) ok = ok && c.isDigit() && c.unicode() < 128;
    const int code = ok ? group.toInt(&ok) : 0;
    if (!ok || code > 0xFFFF)
        throw qz::rtl::EConvertError(QStringLiteral("'%1' is not a valid integer value (in '%2')").arg(group, whole));
    return code;
}

} // namespace

QString qzIntToStr3(int number) {
    QString s = QString::number(number);
    if (number >= 0 && s.size() < kTildeDigits) s = s.rightJustified(kTildeDigits, QLatin1Char('0'));
    return s;
}

QString qzEncodeTilde(const QString& text) {
    QString out;
    out.reserve(1 + text.size() * kTildeDigits);
    out += QLatin1Char('~');
    for (QChar c : text) {
        const int code = c.unicode();
        if (code > 999) {
            out += kWideMarker;
            out += QString::number(code).rightJustified(kWideDigits, QLatin1Char('0'));
        } else {
            out += qzIntToStr3(code);
        }
    }
    return out;
}

// "~065#08364066" is read as 065, then five digits after the marker, then 066, giving the codes
// 65, 8364 and 66. The last group may be shorter than its full width, but a "#" at the very end
// leaves an empty group, which raises.
QString qzDecodeTilde(const QString& text) {
    if (!text.startsWith(QLatin1Char('~'))) return text;
    QString out;
    qsizetype pos = 1;
    while (pos < text.size()) {
        qsizetype len;
        if (text.at(pos) == kWideMarker) {
            ++pos;
            len = qMin<qsizetype>(kWideDigits, text.size() - pos);
        } else {
            const qsizetype rest = text.size() - pos;
            len = rest < kTildeDigits + 1 ? rest : kTildeDigits;
        }
        out += QChar(char16_t(decimalGroup(text.mid(pos, len), text)));
        pos += len;
    }
    return out;
}

QString qzEncodeCharCodes(const QString& text) {
    QStringList codes;
    codes.reserve(text.size());
    for (QChar c : text) codes << QString::number(c.unicode());
    return codes.join(QLatin1Char('_'));
}

QString qzDecodeCharCodes(const QString& text) {
    QString out;
    for (const QString& group : text.split(QLatin1Char('_'), Qt::SkipEmptyParts))
        out += QChar(char16_t(decimalGroup(group, text)));
    return out;
}

QString qzXorString(const QString& text, const QString& key) {
    // Also keeps the modulo below from dividing by zero.
    if (key.isEmpty()) return text;
    QString out(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        out[i] = QChar(char16_t(text.at(i).unicode() ^ key.at(i % key.size()).unicode()));
    return out;
}

// Applying the same key twice restores a code: 65 ^ 97 is 32, and 32 ^ 97 is 65 again.
// qzDecryptString relies on this and takes the keys off in reverse order.
QString qzEncryptString(const QString& keyA, const QString& keyB, const QString& text) {
    return qzXorString(qzXorString(text, keyA), keyB);
}

QString qzDecryptString(const QString& keyA, const QString& keyB, const QString& text) {
    return qzXorString(qzXorString(text, keyB), keyA);
}

namespace {

const QString kKeyPath = QStringLiteral("\\Software\\Norquell\\Norquell ERP\\Security");

// Succeeds only with both halves present, so a pair cut short by a failed write counts as missing.
// After false, keys may hold one half; qzGetScramblerKeys overwrites it.
bool readKeys(qz::registry::Hive hive, const QString& purpose, qzScramblerKeys& keys) {
    try {
        qz::registry::Registry r(hive);
        if (!r.openKeyReadOnly(kKeyPath)) return false;
        keys.keyA = r.readString(purpose + QStringLiteral("_KeyA"));
        keys.keyB = r.readString(purpose + QStringLiteral("_KeyB"));
    } catch (const qz::registry::RegistryError&) {
        return false;
    }
    return !keys.keyA.isEmpty() && !keys.keyB.isEmpty();
}

bool writeKeys(qz::registry::Hive hive, const QString& purpose, const qzScramblerKeys& keys) {
    try {
        qz::registry::Registry r(hive);
        if (!r.openKey(kKeyPath, true)) return false;
        r.writeString(purpose + QStringLiteral("_KeyA"), keys.keyA);
        r.writeString(purpose + QStringLiteral("_KeyB"), keys.keyB);
    } catch (const qz::registry::RegistryError&) {
        return false;
    }
    return true;
}

QString randomKey() {
    constexpr int kKeyLength = 32;
    QString key;
    // bounded excludes its limit, so the codes run from 0x21 to 0x7E: printable ASCII without the
    // space.
    for (int i = 0; i < kKeyLength; ++i)
        key += QChar(char16_t(0x21 + QRandomGenerator::system()->bounded(0x7E - 0x21 + 1)));
    return key;
}

} // namespace

qzScramblerKeys qzGetScramblerKeys(const QString& vpurpose) {
    using qz::registry::Hive;
    const QString purpose = vpurpose.trimmed();
    qzScramblerKeys keys;
    // The machine hive is asked first, so a full pair there wins over the user's own.
    if (readKeys(Hive::LocalMachine, purpose, keys) || readKeys(Hive::CurrentUser, purpose, keys)) return keys;
    keys = {randomKey(), randomKey()};
    if (!writeKeys(Hive::LocalMachine, purpose, keys)) writeKeys(Hive::CurrentUser, purpose, keys);
    return keys;
}
