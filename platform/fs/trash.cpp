/*
 * Moves entries into the user's trash by writing an info record first and then moving the entry
 * under a matching name. The request is checked against the root and the folders that hold the
 * trash, then the device numbers choose between the home trash and one at the top of the entry's
 * file system, with the home trash as the fallback. The info file, created exclusively, is what
 * reserves a name, so it must exist before the move and is removed when the move fails.
 */
#include "platform/fs/trash.h"

#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::fs {
namespace {

constexpr int kMaxNameTries = 10000;

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

bool statNoFollow(const QString& path, struct stat* st) {
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

// A trash folder with its files/ and info/ subfolders, created private to the user.
bool ensureTrash(const QString& trash, bool checkOwner) {
    // The trash itself comes first because mkdir makes only one level.
    for (const QString& dir : {trash, trash + QStringLiteral("/files"), trash + QStringLiteral("/info")}) {
        const QByteArray native = QFile::encodeName(dir);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return false;
        struct stat st {};
        if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        // Asked for only in a trash at the top of another file system: each of the three folders
        // must belong to this user and have no group or other bits.
        if (checkOwner && (st.st_uid != ::getuid() || (st.st_mode & 077) != 0)) return false;
    }
    return true;
}

bool ensureHomeTrash(const QString& trash) {
    // The data folder above the trash may not exist yet in a fresh home.
    if (!QDir().mkpath(QFileInfo(trash).absolutePath())) return false;
    return ensureTrash(trash, false);
}

// The mount point of the file system that holds path: the highest parent on the same device.
QString topDirectory(const QString& absolutePath, dev_t device) {
    QString top = absolutePath;
    for (;;) {
        const QString parent = QFileInfo(top).absolutePath();
        if (parent == top) return top;
        struct stat st {};
        // With "/mnt/usb" mounted, "/mnt/usb/docs" climbs to "/mnt/usb" and stops there, because
        // "/mnt" has another device number. A parent that cannot be examined ends the climb too.
        if (!statNoFollow(parent, &st) || st.st_dev != device) return top;
        top = parent;
    }
}

QString deletionDate() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss"));
}

bool writeInfo(int fd, const QString& pathValue) {
    // The path is percent-encoded except for its slashes: "/home/a b" becomes "/home/a%20b", and a
    // line break in a name cannot start a new line in the record.
    const QByteArray text = "[Trash Info]\nPath=" + QUrl::toPercentEncoding(pathValue, "/") +
                            "\nDeletionDate=" + deletionDate().toLatin1() + "\n";
    const char* data = text.constData();
    qsizetype left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part of the text; the loop goes on with the rest.
        data += written;
        left -= written;
    }
    return true;
}

// Reserves a name in the trash by creating its .trashinfo exclusively, then moves the entry.
bool trashInto(const QString& trash, const QString& absolutePath, const QString& pathValue, QString* error) {
    const QString base = QFileInfo(absolutePath).fileName();
    // A dot at index 0 starts a hidden name, not an extension: "photo.jpg" goes on to
    // "photo.2.jpg", but ".bashrc" to ".bashrc.2".
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? base.left(dot) : base;
    const QString ext = dot > 0 ? base.mid(dot) : QString();
    for (int n = 1; n <= kMaxNameTries; ++n) {
        const QString name = n == 1 ? base : QStringLiteral("%1.%2%3").arg(stem).arg(n).arg(ext);
        const QString infoPath = trash + QStringLiteral("/info/") + name + QStringLiteral(".trashinfo");
        const QByteArray infoNative = QFile::encodeName(infoPath);
        const int fd = ::open(infoNative.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            setError(error, QStringLiteral("Cannot write to the trash \"%1\": %2")
                                .arg(trash, QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        const bool written = writeInfo(fd, pathValue);
        // close can report a write error that came late, so its result counts as well.
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(infoNative.constData());
            setError(error, QStringLiteral("Cannot write \"%1\"").arg(infoPath));
            return false;
        }
        const QString target = trash + QStringLiteral("/files/") + name;
        QString moveError;
        if (moveNoReplace(absolutePath, target, &moveError)) return true;
        ::unlink(infoNative.constData());
        struct stat st {};
        if (statNoFollow(target, &st)) continue; // a stale entry without info file holds this name
        setError(error, moveError);
        return false;
    }
    setError(error, QStringLiteral("No free name in the trash \"%1\"").arg(trash));
    return false;
}

} // namespace

QString homeTrashFolder() {
    QString dataHome = QFile::decodeName(qgetenv("XDG_DATA_HOME"));
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // Cleaned, because moveToTrash compares this text with a cleaned path.
    return QDir::cleanPath(dataHome) + QStringLiteral("/Trash");
}

bool moveToTrash(const QString& path, QString* error) {
    if (path.trimmed().isEmpty()) {
        setError(error, QStringLiteral("No file given for the trash"));
        return false;
    }
    const QString absolutePath = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    struct stat entry {};
    if (!statNoFollow(absolutePath, &entry)) {
        setError(error, QStringLiteral("Cannot move \"%1\" to the trash: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (absolutePath == QLatin1String("/")) {
        setError(error, QStringLiteral("The root folder cannot go to the trash"));
        return false;
    }
    const QString homeTrash = homeTrashFolder();
    // A folder that contains the trash would have to move into itself. The added slash keeps
    // "/home/u/.loc" from matching "/home/u/.local".
    if (absolutePath == homeTrash || homeTrash.startsWith(absolutePath + QLatin1Char('/'))) {
        setError(error, QStringLiteral("\"%1\" holds the trash itself").arg(path));
        return false;
    }
    // Must come before the device comparison, which needs an existing folder.
    if (!ensureHomeTrash(homeTrash)) {
        setError(error, QStringLiteral("Cannot create the trash \"%1\"").arg(homeTrash));
        return false;
    }
    struct stat trashStat {};
    statNoFollow(homeTrash, &trashStat);
    if (trashStat.st_dev != entry.st_dev) {
        // Another file system: its own trash keeps the move a rename.
        const QString top = topDirectory(QFileInfo(absolutePath).absolutePath(), entry.st_dev);
        const QString topTrash = withTrailingSlash(top) + QStringLiteral(".Trash-%1").arg(::getuid());
        if (ensureTrash(topTrash, true)) {
            // The record in such a trash is relative to its top: "/mnt/usb/a/b.txt" loses the 9
            // characters of "/mnt/usb/" and becomes "a/b.txt".
            QString relative = absolutePath.mid(withTrailingSlash(top).size());
            if (trashInto(topTrash, absolutePath, relative, error)) return true;
        }
    }
    // Reached for the same file system and as the fallback, with the full path recorded. A failed
    // first attempt may already have written *error, so its text counts only when the result is
    // false.
    return trashInto(homeTrash, absolutePath, absolutePath, error);
}

} // namespace qz::fs
