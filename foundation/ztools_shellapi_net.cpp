/*
 * Translates between local folders and the "//server/share" form by way of the mount table. Each
 * translation reads and parses the table afresh, so mounts that came or went in between are seen,
 * and the longest match wins when mounts are nested. The only shared state is the name of the
 * table file; a mutex guards it and is released before the file is read. The system folder
 * function stands apart and uses only the environment and the home folder.
 */
#include "foundation/ztools_shellapi_net.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

namespace {

QMutex g_mountMutex;
QString g_mountInfoFile;

struct NetMount {
    QString mountPoint; // local folder, without trailing "/" (except "/")
    QString remote;     // "//server/share[/sub]"
};

QString unescapeMountField(const QString& s) {
    QString out;
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The mount table writes blanks and backslashes inside a field as a backslash and three
        // octal digits, so "/mnt/my\040data" becomes "/mnt/my data". A backslash without three
        // octal digits behind it is copied unchanged.
        if (s[i] == QLatin1Char('\\') && i + 3 < s.size()) {
            bool ok = false;
            const int code = s.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out += QChar(code);
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

QString stripTrailingSlash(QString p) {
    while (p.size() > 1 && p.endsWith(QLatin1Char('/'))) p.chop(1);
    return p;
}

QList<NetMount> networkMounts() {
    QString file;
    {
        QMutexLocker lock(&g_mountMutex);
        file = g_mountInfoFile.isEmpty() ? QStringLiteral("/proc/self/mountinfo") : g_mountInfoFile;
    }
    QFile f(file);
    QList<NetMount> mounts;
    if (!f.open(QIODevice::ReadOnly)) return mounts;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray& raw : lines) {
        const QStringList fields = QString::fromUtf8(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The number of optional fields before the "-" varies, so file system type and source are
        // found relative to it, while root and mount point have the fixed places 3 and 4. Shorter
        // lines, such as the empty one after the last line break, are skipped.
        const qsizetype dash = fields.indexOf(QStringLiteral("-"));
        if (dash < 5 || dash + 2 >= fields.size()) continue;
        const QString root = unescapeMountField(fields[3]);
        const QString mountPoint = stripTrailingSlash(unescapeMountField(fields[4]));
        const QString fsType = fields[dash + 1];
        const QString source = unescapeMountField(fields[dash + 2]);
        QString remote;
        if (fsType == QLatin1String("cifs") || fsType == QLatin1String("smb3") || fsType == QLatin1String("smbfs")) {
            remote = QString(source).replace(QLatin1Char('\\'), QLatin1Char('/'));
        } else if (fsType.startsWith(QLatin1String("nfs"))) {
            const qsizetype colon = source.indexOf(QLatin1Char(':'));
            // "server:/export/a" becomes "//server/export/a"; a source without a server name
            // before the colon is skipped.
            if (colon <= 0) continue;
            remote = QStringLiteral("//") + source.left(colon) + QLatin1Char('/') +
                     source.mid(colon + 1).section(QLatin1Char('/'), 0, -1, QString::SectionSkipEmpty);
        } else {
            continue;
        }
        if (!remote.startsWith(QLatin1String("//"))) continue;
        remote = stripTrailingSlash(remote);
        // A mount can show just a subfolder of the share, which the root field then names:
        // "//srv/data" with root "/x" becomes "//srv/data/x".
        if (root != QLatin1String("/") && !root.isEmpty()) remote += stripTrailingSlash(root);
        mounts.append({mountPoint, remote});
    }
    return mounts;
}

// The longest network mount whose mount point holds the path.
const NetMount* mountOf(const QList<NetMount>& mounts, const QString& path, QString* rest) {
    // The result points into the caller's list, so that list must outlive it.
    const NetMount* best = nullptr;
    for (const NetMount& m : mounts) {
        // The added "/" keeps "/mnt/ab" out of a mount at "/mnt/a".
        const bool inside = path == m.mountPoint ||
                            path.startsWith(m.mountPoint == QLatin1String("/") ? m.mountPoint : m.mountPoint + QLatin1Char('/'));
        if (inside && (!best || m.mountPoint.size() > best->mountPoint.size())) best = &m;
    }
    // For a mount at "/mnt/a" the path "/mnt/a/x" leaves "/x", and the mount point itself leaves
    // an empty text.
    if (best && rest) *rest = path.mid(best->mountPoint.size());
    return best;
}

QString withSlash(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

} // namespace

QString qzGetSystemDir() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return withSlash(base) + QStringLiteral("norquell/");
}

void qzSetMountInfoFile(const QString& vfile) {
    QMutexLocker lock(&g_mountMutex);
    g_mountInfoFile = vfile;
}

void qzGetNetworkConnection(const QString& vdrive, QString& vresult) {
    const QString path = stripTrailingSlash(QDir::cleanPath(vdrive.trimmed()));
    if (path.isEmpty()) return;
    const QList<NetMount> mounts = networkMounts();
    const NetMount* m = mountOf(mounts, path, nullptr);
    if (m) vresult = m->remote;
}

QString qzLocalPathOfUNC(const QString& vpath) {
    QString p = vpath.trimmed();
    if (p.startsWith(QLatin1String("\\\\"))) p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Any other path goes back exactly as passed, blanks at its ends included.
    if (!p.startsWith(QLatin1String("//"))) return vpath;
    const QList<NetMount> mounts = networkMounts();
    const NetMount* best = nullptr;
    for (const NetMount& m : mounts) {
        // Server and share match without regard to case, but the rest keeps its own:
        // "//SRV/Data/Xy" with "//srv/data" mounted at "/mnt/d" gives "/mnt/d/Xy".
        const bool inside = p.compare(m.remote, Qt::CaseInsensitive) == 0 ||
                            p.startsWith(m.remote + QLatin1Char('/'), Qt::CaseInsensitive);
        if (inside && (!best || m.remote.size() > best->remote.size())) best = &m;
    }
    if (!best) return QString();
    return best->mountPoint + p.mid(best->remote.size());
}

int qzGetUNCPath(QString& vpath) {
    const QString path = vpath.trimmed();
    if (path.isEmpty()) return 1;
    // A path already in network form is not rewritten; its local folder only decides between 0 and
    // 2.
    if (path.startsWith(QLatin1String("//")) || path.startsWith(QLatin1String("\\\\"))) {
        const QString local = qzLocalPathOfUNC(path);
        return !local.isEmpty() && QFileInfo(local).isDir() ? 0 : 2;
    }
    QString rest;
    const QList<NetMount> mounts = networkMounts();
    const QString clean = QDir::cleanPath(path);
    // The cleaned path is matched, so "/mnt/a/../b" is not counted as lying in "/mnt/a". A
    // relative path matches no mount and is judged as a local one below.
    if (const NetMount* m = clean.startsWith(QLatin1Char('/')) ? mountOf(mounts, clean, &rest) : nullptr) {
        const bool exists = QFileInfo(path).isDir();
        // The network form is stored whether or not the folder exists; the return value tells
        // which.
        vpath = withSlash(m->remote + rest);
        return exists ? 0 : 2;
    }
    return QFileInfo(path).isDir() ? 0 : 1;
}
