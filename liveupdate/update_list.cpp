/*
 * Turns the lines of a server reply into a keyed lookup and then into the file lists of a run. The
 * reply object parses its lines once, and readUpdateList asks it for keys built from a prefix and
 * a running number. Numbers raise when missing or malformed, except an empty ads_count, so a
 * caller checks isError() first to tell an error page from a damaged list.
 */
#include "liveupdate/update_list.h"

#include "platform/rtl/exceptions.h"

#include <limits>

namespace qz::liveupdate {

namespace {
const QString kListNoVersion = QStringLiteral("000000000000");
constexpr int kListVersionLength = 12;
} // namespace

UpdateListReply::UpdateListReply(const QStringList& vlines) : fLineCount(vlines.size()) {
    fValues.reserve(vlines.size());
    for (const QString& l : vlines) {
        const qsizetype eq = l.indexOf(QLatin1Char('='));
        if (eq < 0) continue;
        // Only the first "=" splits: "Root=a=b" gives the key "root" with the value "a=b". The key
        // is lowered here because has() and value() look up in lower case.
        const QString key = l.left(eq).toLower();
        if (!fValues.contains(key)) fValues.insert(key, l.mid(eq + 1).trimmed());
    }
}

qint64 UpdateListReply::number(const QString& vname) const {
    const QString text = value(vname);
    bool ok = false;
    // An absent key yields an empty text, which fails the conversion too, so a missing number
    // raises like a malformed one.
    const qint64 v = text.toLongLong(&ok);
    if (!ok)
        throw qz::rtl::EConvertError(
            QStringLiteral("'%1' ist kein gültiger Integerwert (%2)").arg(text, vname));
    return v;
}

qint32 UpdateListReply::number32(const QString& vname) const {
    const qint64 v = number(vname);
    // Sizes and flags are sent as 32-bit decimals; a wider value would overflow the byte totals.
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        throw qz::rtl::EConvertError(
            QStringLiteral("'%1' ist kein gültiger 32-Bit-Integerwert (%2)").arg(value(vname), vname));
    return qint32(v);
}

bool UpdateListReply::isError() const {
    // A reply without an "OK" key passes this test; the comparison minds case, so "OK=ok" counts
    // as an error.
    if (has(QStringLiteral("OK")) && value(QStringLiteral("OK")) != QLatin1String("OK")) return true;
    if (has(QStringLiteral("error"))) return true;
    return !has(QStringLiteral("bin_count"));
}

QString UpdateListReply::popupMessage() const {
    QString popup = value(QStringLiteral("epopupmsg")).trimmed();
    // Marks at either end turn into carriage returns that the last trim removes:
    // "(13)Hallo.,.Welt" ends as "Hallo" and "Welt" with one carriage return between.
    popup.replace(QStringLiteral(".,."), QStringLiteral("\r"))
        .replace(QStringLiteral("(13)"), QStringLiteral("\r"));
    return popup.trimmed();
}

UpdateList readUpdateList(const UpdateListReply& vreply, const QString& vurl) {
    UpdateList list;
    list.root = vreply.value(QStringLiteral("root"));
    list.rootBin = vreply.value(QStringLiteral("root_bin"));
    list.rootAds = vreply.value(QStringLiteral("root_ads"));
    const auto readList = [&vreply, &vurl](const QString& vprefix, QList<_remotefilelist>& vlist,
                                           qint64& vbytes) {
        const QString countKey = vprefix + QStringLiteral("_count");
        const qint64 count =
            vprefix == QLatin1String("ads") && vreply.value(countKey).isEmpty() ? 0 : vreply.number(countKey);
        // Every entry takes lines of its own: a count beyond the lines is the reply's fault, and
        // no list grows beyond what the reply holds.
        if (count > vreply.lineCount())
            throw qz::rtl::Exception(
                QStringLiteral("Fehlerhafte Update-Liste von %1: %2=%3, die Antwort hat nur %4 Zeilen")
                    .arg(vurl, countKey)
                    .arg(count)
                    .arg(vreply.lineCount()));
        for (qint64 i = 1; i <= count; ++i) {
            // For the prefix "bin" and i = 2 this gives "bin.2_", so the file name is read from
            // "bin.2_file". Numbering starts at 1.
            const QString p = QStringLiteral("%1.%2_").arg(vprefix).arg(i);
            _remotefilelist e;
            e.filename = vreply.value(p + QStringLiteral("file"));
            e.version = vreply.value(p + QStringLiteral("version")).left(kListVersionLength);
            if (e.version.isEmpty()) e.version = kListNoVersion;
            e.filebytes = vreply.number32(p + QStringLiteral("bytes"));
            e.overwrite = vreply.number32(p + QStringLiteral("overwrite"));
            e.dtstamp = vreply.value(p + QStringLiteral("dtstamp"));
            // An entry sent with -1 keeps that value in filebytes but adds nothing to the total.
            vbytes += qMax<qint64>(0, e.filebytes);
            vlist << e;
        }
    };
    readList(QStringLiteral("bin"), list.bin, list.bytesBin);
    readList(QStringLiteral("ads"), list.ads, list.bytesAds);
    return list;
}

} // namespace qz::liveupdate
