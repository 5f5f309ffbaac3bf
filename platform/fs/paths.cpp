/*
 * Resolves, joins, matches and checks native paths for the file layer. Lookup without regard to
 * case climbs from the last step to a parent that exists, then rebuilds the path downwards with
 * the spelling found on disk. A name passes the name check before it is joined to a folder, and
 * the protection check compares both the written and the resolved path with the home folder. No
 * state is kept between calls.
 */
#include "platform/fs/paths.h"

#include <QDir>
#include <QFileInfo>

namespace qz::fs {
namespace {

bool pathExists(const QString& path) {
    // A dangling symbolic link still counts as an existing name.
    QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString findNoCase(const QString& folder, const QString& name) {
    QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
    // QDir::System is needed for dangling links to be listed. When several entries differ only in
    // case, the first one listed wins.
    const QStringList entries =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) return entry;
    }
    return {};
}

bool matchFrom(const QString& name, qsizetype n, const QString& mask, qsizetype m) {
    // Iterative wildcard match with one backtracking point for the last "*".
    qsizetype starMask = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask.at(m) == QLatin1Char('*')) {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && (mask.at(m) == QLatin1Char('?') ||
                                       mask.at(m).toCaseFolded() == name.at(n).toCaseFolded())) {
            ++m;
            ++n;
        } else if (starMask >= 0) {
            // The last star takes one more character and the rest of the mask is tried again. With
            // name "abcb" and mask "*b", the "b" at index 1 matches but leaves "cb" over, so the
            // star grows until the "b" at index 3 ends both.
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask.at(m) == QLatin1Char('*'))
        ++m;
    return m == mask.size();
}

QString absoluteClean(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

bool protectedForm(const QString& clean, const QString& home) {
    if (clean.isEmpty() || clean == QLatin1String("/")) return true;
    // "/x" is a top-level folder: one step below the root.
    if (clean.lastIndexOf(QLatin1Char('/')) == 0) return true;
    // An empty home, as when it could not be resolved, adds nothing here. The slash added to clean
    // keeps "/srv/ho" from counting as a parent of "/srv/homes/ann".
    if (!home.isEmpty() && home != QLatin1String("/")) {
        if (clean == home || home.startsWith(clean + QLatin1Char('/'))) return true;
    }
    return false;
}

} // namespace

QString resolveNoCase(const QString& path) {
    if (path.isEmpty() || pathExists(path)) return path;
    const QString clean = withoutTrailingSlash(path);
    const qsizetype slash = clean.lastIndexOf(QLatin1Char('/'));
    const QString name = clean.mid(slash + 1);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return path;
    QString parent;
    if (slash == 0)
        parent = QStringLiteral("/");
    else if (slash > 0)
        parent = resolveNoCase(clean.left(slash));
    // An unmatched parent comes back as given and is no folder, so the failure passes up through
    // the recursion and the caller gets its own text back.
    if (!parent.isEmpty() && !QFileInfo(parent).isDir()) return path;
    const QString found = findNoCase(parent, name);
    if (found.isEmpty()) return path;
    QString result;
    if (slash < 0)
        result = found;
    else
        result = withTrailingSlash(parent) + found;
    // Only a removed trailing slash makes the sizes differ, so "DIR/" comes back as "dir/".
    if (clean.size() != path.size()) result += QLatin1Char('/');
    return result;
}

bool isSafeName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    for (QChar c : name) {
        // The backslash is refused although native names may contain it; a NUL would end the
        // native path early.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() == 0) return false;
    }
    return true;
}

std::optional<QString> childPath(const QString& folder, const QString& name) {
    if (!isSafeName(name)) return std::nullopt;
    if (folder.isEmpty()) return name;
    return withTrailingSlash(folder) + name;
}

bool matchesMask(const QString& name, const QString& mask) {
    if (mask.isEmpty()) return true;
    if (matchFrom(name, 0, mask, 0)) return true;
    // Windows lets "name.*" match "name" as well.
    if (mask.endsWith(QLatin1String(".*"))) return matchFrom(name, 0, mask.chopped(2), 0);
    return false;
}

QString withTrailingSlash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

QString withoutTrailingSlash(const QString& path) {
    if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) return path.chopped(1);
    return path;
}

bool isProtectedFolder(const QString& path) {
    if (path.trimmed().isEmpty()) return true;
    const QString home = QDir::cleanPath(QDir::homePath());
    const QString canonicalHome = QFileInfo(home).canonicalFilePath();
    const QString clean = absoluteClean(path);
    if (protectedForm(clean, home) || protectedForm(clean, canonicalHome)) return true;
    // canonicalFilePath is empty for a path that does not exist, and then the written form alone
    // decides.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (!canonical.isEmpty() && (protectedForm(canonical, home) || protectedForm(canonical, canonicalHome)))
        return true;
    return false;
}

} // namespace qz::fs
