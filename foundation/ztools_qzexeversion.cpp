/*
 * Splits the path text into name and folder, then looks the file up without regard to case and
 * turns its four version numbers into a dotted text and a 12-digit text. The record gets its zero
 * defaults before the first return, so a caller that reuses a record never sees the version of an
 * earlier file.
 */
#include "foundation/ztools_qzexeversion.h"

#include "platform/fs/file_version.h"
#include "platform/fs/paths.h"

#include <QFileInfo>

namespace {

constexpr qint64 kGroupModulus = 1000;

// Exactly three digits: zero-padded, or the last three digits of a larger number.
QString versionGroup(qint64 vpart) {
    return QStringLiteral("%1").arg(vpart % kGroupModulus, 3, 10, QLatin1Char('0'));
}

} // namespace

bool qzGetExeDescription(const QString& vfile, QZExeDescription& vdesc) {
    const qsizetype slash = vfile.lastIndexOf(QLatin1Char('/'));
    vdesc.vFileName = vfile.mid(slash + 1);
    vdesc.vDirectory = slash > 0 ? vfile.left(slash) : (slash == 0 ? QStringLiteral("/") : QString());
    vdesc.v1 = vdesc.v2 = vdesc.v3 = vdesc.v4 = 0;
    vdesc.vVersion = QStringLiteral("0.0.0.0");
    vdesc.vVersionDATA = QStringLiteral("000000000000");

    const QString path = qz::fs::resolveNoCase(vfile);
    if (vfile.isEmpty() || !QFileInfo(path).isFile()) return false;
    if (const auto version = qz::fs::readFileVersion(path)) {
        vdesc.v1 = qint32(version->major);
        vdesc.v2 = qint32(version->minor);
        vdesc.v3 = qint32(version->release);
        vdesc.v4 = qint32(version->build);
    }
    // A part that the qint32 fields hold as negative is read back as unsigned: -1 prints as
    // 4294967295 and gives the group 295, never a minus sign.
    const qint64 parts[] = {quint32(vdesc.v1), quint32(vdesc.v2), quint32(vdesc.v3), quint32(vdesc.v4)};
    QStringList dotted;
    QString data;
    for (qint64 part : parts) {
        dotted.append(QString::number(part));
        data += versionGroup(part);
    }
    vdesc.vVersion = dotted.join(QLatin1Char('.'));
    vdesc.vVersionDATA = data;
    return true;
}
