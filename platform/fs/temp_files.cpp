/*
 * Finds the user's temporary folder and creates files and folders under names that were free. One
 * shared loop builds the candidate names and calls a small create function, which must make the
 * entry in a single step and leave errno set on failure. The system call itself decides whether a
 * name is taken, so there is no gap between looking and creating.
 */
#include "platform/fs/temp_files.h"

#include "platform/fs/paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::fs {
namespace {

constexpr int kMaxTries = 1000;

// A slash would turn part of the name into a folder step, and a NUL would cut the native path
// short.
QString safePart(QString text) {
    text.replace(QLatin1Char('/'), QLatin1Char('_'));
    text.replace(QLatin1Char('\\'), QLatin1Char('_'));
    text.remove(QChar(0));
    return text;
}

// lstat judges a link itself, so even a link to a private folder is refused. Mode 0755 & 077
// leaves 055 and is refused; 0700 leaves 0.
bool isPrivateFolder(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

using CreateFn = bool (*)(const QByteArray& path);

QString createExclusive(const QString& folder, const QString& stem, const QString& suffix, QString* error,
                        CreateFn create) {
    const QString base = withTrailingSlash(folder.isEmpty() ? QStringLiteral(".") : folder);
    const QString cleanStem = safePart(stem);
    const QString cleanSuffix = safePart(suffix);
    if (cleanStem.isEmpty() && cleanSuffix.isEmpty()) {
        if (error) *error = QStringLiteral("No name given for a temporary file");
        return {};
    }
    int code = 0;
    // Stem "job" and suffix ".tmp" give "job.tmp", then "job-1.tmp", up to "job-999.tmp".
    for (int n = 0; n < kMaxTries; ++n) {
        const QString name = n == 0 ? cleanStem + cleanSuffix
                                    : QStringLiteral("%1-%2%3").arg(cleanStem).arg(n).arg(cleanSuffix);
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const QString path = base + name;
        if (create(QFile::encodeName(path))) return path;
        code = errno;
        // Only a taken name is worth another number; a missing folder or denied access would not
        // change with the name.
        if (code != EEXIST) break;
    }
    if (error)
        *error = QStringLiteral("Cannot create a temporary file in \"%1\": %2")
                     .arg(folder, QString::fromLocal8Bit(std::strerror(code)));
    return {};
}

} // namespace

QString environmentValue(const QString& name) {
    if (name.isEmpty()) return {};
    return QFile::decodeName(qgetenv(name.toLocal8Bit().constData())).trimmed();
}

QString userTempFolder() {
    for (const char* variable : {"TEMP", "TMPDIR"}) {
        const QString value = environmentValue(QString::fromLatin1(variable));
        if (!value.isEmpty() && QFileInfo(value).isDir()) return value;
    }
    // TEMP and TMPDIR failed above, so the system's folder itself is the base.
    const QString own = QStringLiteral("/tmp/norquell-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(own);
    // An existing name is no failure yet; the check below decides whether it can be used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) return {};
    return isPrivateFolder(native) ? own : QString();
}

QString createExclusiveFile(const QString& folder, const QString& stem, const QString& suffix,
                            QString* error) {
    return createExclusive(folder, stem, suffix, error, [](const QByteArray& path) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        ::close(fd);
        // The empty file stays behind to hold the name; the caller gets its path, not an open
        // descriptor.
        return true;
    });
}

QString createExclusiveFolder(const QString& folder, const QString& stem, const QString& suffix,
                              QString* error) {
    return createExclusive(folder, stem, suffix, error,
                           [](const QByteArray& path) { return ::mkdir(path.constData(), 0700) == 0; });
}

} // namespace qz::fs
