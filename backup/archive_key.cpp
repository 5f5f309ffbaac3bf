/*
 * Gets the archive password of a database, creating it on first use, and keeps a scrambled copy of
 * it in the registry. archivePasswordOf reads the table row or inserts a new one, and on both
 * paths renews the local copy under the database's DBID. storedArchiveKeyCopies reverses the
 * scrambling for a recovery that has no database to ask. Both directions use the same scrambler
 * keys, so a change to them makes existing copies unreadable.
 */
#include "backup/archive_key.h"

#include "foundation/ztools_encryption.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/registry/registry.h"
#include "platform/rtl/datetime.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace qz::backup {

namespace {

constexpr const char* kKeyAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kKeyAlphabetSize = 62;

QString newArchiveKey() {
    QString key;
    while (key.size() < kArchivePasswordLength) {
        unsigned char b[64];
        // A failing random source raises instead of falling back to weaker bytes.
        if (RAND_bytes(b, sizeof b) != 1)
            throw qz::db::EDatabaseError(QStringLiteral("No secure random source"));
        for (unsigned char c : b) {
            // Rejection sampling keeps every letter equally likely.
            if (c >= 248 || key.size() >= kArchivePasswordLength) continue;
            // 248 is 4 times 62, so the accepted bytes 0 to 247 hit each letter four times; 247
            // gives index 61, the digit 9.
            key += QLatin1Char(kKeyAlphabet[c % kKeyAlphabetSize]);
        }
        OPENSSL_cleanse(b, sizeof b);
    }
    return key;
}

qzScramblerKeys copyKeys() {
    return qzGetScramblerKeys(QStringLiteral("backup"));
}

void keepArchiveKeyCopy(const QString& dbid, const QString& key) {
    const qzScramblerKeys keys = copyKeys();
    qz::registry::Registry r(qz::registry::Hive::CurrentUser);
    // The copy is an extra: when the registry key cannot be opened, the backup goes on without it.
    if (!r.openKey(QString::fromLatin1(kArchiveKeyCopies), true)) return;
    QString scrambled = qzEncodeTilde(qzEncryptString(keys.keyA, keys.keyB, key));
    r.writeString(dbid, scrambled);
    wipeText(scrambled);
}

} // namespace

void wipeText(QString& vtext) {
    // A buffer shared with other strings is detached first, so the overwrite reaches this string's
    // characters and leaves the other holders' text intact.
    if (!vtext.isEmpty() && !vtext.isDetached()) vtext.detach();
    if (!vtext.isEmpty()) OPENSSL_cleanse(vtext.data(), size_t(vtext.size()) * sizeof(QChar));
    vtext.clear();
}

QString qzArchiveCheckValue(const QString& vpassword) {
    QByteArray bytes = vpassword.toUtf8();
    const QString value =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
    // The UTF-8 form is a second copy of the password and is wiped as well.
    OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return value;
}

QString archivePasswordOf(qz::db::Connection& vconnection) {
    qz::db::Query q;
    q.setConnection(&vconnection);
    // With several rows the one created first counts, so repeated runs settle on the same key.
    q.setSqlText(QStringLiteral("SELECT DBID, ARCHIVEKEY FROM QZARCHIVEKEY ORDER BY CREATED"));
    q.open();
    if (!q.isEmpty()) {
        const QString dbid = q.fieldByName(QStringLiteral("DBID"))->asString();
        QString key = q.fieldByName(QStringLiteral("ARCHIVEKEY"))->asString();
        q.close();
        // A key of the wrong length raises rather than being replaced, since a new key would not
        // open the archives made with the old one.
        if (key.size() == kArchivePasswordLength) {
            keepArchiveKeyCopy(dbid, key);
            return key;
        }
        wipeText(key);
        throw qz::db::EDatabaseError(
            QStringLiteral("QZARCHIVEKEY: the key of database %1 is damaged").arg(dbid));
    }
    q.close();
    const QString dbid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString key = newArchiveKey();
    // The row is stored before the local copy, so a failed insert leaves no copy of a key the
    // database does not know.
    vconnection.execute(
        QStringLiteral("INSERT INTO QZARCHIVEKEY (DBID, ARCHIVEKEY, CREATED) VALUES (?, ?, ?)"),
        {qz::rtl::Variant(dbid), qz::rtl::Variant(key), qz::rtl::Variant::fromDate(qz::rtl::Now())});
    keepArchiveKeyCopy(dbid, key);
    return key;
}

QStringList storedArchiveKeyCopies() {
    QStringList out;
    const qzScramblerKeys keys = copyKeys();
    for (auto hive : {qz::registry::Hive::CurrentUser, qz::registry::Hive::LocalMachine}) {
        // The try block stands inside the loop, so a failing user hive does not hide the copies in
        // the machine's hive.
        try {
            qz::registry::Registry r(hive);
            if (!r.openKeyReadOnly(QString::fromLatin1(kArchiveKeyCopies))) continue;
            for (const QString& name : r.valueNames()) {
                const QString stored = r.readString(name);
                if (stored.trimmed().isEmpty()) continue;
                out << qzDecryptString(keys.keyA, keys.keyB, qzDecodeTilde(stored));
            }
        } catch (const std::exception&) {
            // An unreadable hive or value holds no usable key.
        }
    }
    return out;
}

} // namespace qz::backup
