/*
 * Moves, recycles and lists the contents of folders, clears folder trees and swaps a program for a
 * newer one. Folder names are first resolved without regard to case, then handed to the platform's
 * listing and file helpers. The program swap depends on its order: compare versions, copy beside
 * the program, set the mode, keep a backup, rename. Up to the rename the program's name still
 * leads to the old file.
 */
#include "foundation/ztools_files.h"

#include "foundation/ztools_qzexeversion.h"
#include "foundation/ztools_shellapi.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype kShortestCleanablePath = 3;
constexpr int kMaxTempTries = 100;

int fileFlags() {
    return int(qz::fs::ListFlag::Files) | int(qz::fs::ListFlag::Hidden);
}

// lstat looks at the link itself where stat would follow it, so a link to a folder is no real
// folder here and deleteTree turns back.
bool isRealFolder(const QString& vpath) {
    struct stat st {};
    return ::lstat(QFile::encodeName(vpath).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

void deleteTree(const QString& vfolder, const QString& vmask) {
    if (!isRealFolder(vfolder) || qz::fs::isProtectedFolder(vfolder)) return;
    const QString folder = qz::fs::withTrailingSlash(vfolder);
    const int noFollow = int(qz::fs::ListFlag::NoFollowLinks);
    const QString mask = vmask.isEmpty() ? QStringLiteral("*.*") : vmask;
    for (const QString& name : qz::fs::listFolder(folder, mask, fileFlags() | noFollow))
        qzRecycleFile(folder + name);
    // Subfolders get an empty mask, which the next call turns into "*.*": vmask limits the files
    // of the top folder only.
    for (const QString& name : qz::fs::listFolder(folder, QString(), int(qz::fs::ListFlag::Dirs) | noFollow))
        deleteTree(folder + name, QString());
    // rmdir removes an empty folder only, so a file that the mask spared keeps its folder.
    QDir().rmdir(qz::fs::withoutTrailingSlash(folder));
}

// Copies the new program beside the target under a fresh hidden name.
QString copyBeside(const QString& vnewfile, const QString& vprogram) {
    const QFileInfo program(vprogram);
    const QString base =
        program.absolutePath() + QStringLiteral("/.") + program.fileName() + QStringLiteral(".new");
    qz::fs::CopyOptions options;
    options.sync = true;
    // The new program comes from the updates folder, which others may write: a link there is
    // never followed into somebody's private file.
    options.noFollowSource = true;
    for (int n = 0; n < kMaxTempTries; ++n) {
        const QString candidate = n == 0 ? base : base + QStringLiteral("-%1").arg(n);
        // exists follows links and reports a dangling one as missing, hence the separate link
        // test.
        if (QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink()) continue;
        if (qz::fs::copyFile(vnewfile, candidate, options)) return candidate;
    }
    return {};
}

// Keeps the current program under the backup name: a hard link, or a copy where the file
// system has none. The program's own name stays in place either way.
bool keepBackup(const QString& vprogram, const QString& vbackup) {
    // After the link both names share one file; the later rename gives the program's name to the
    // new file and leaves the old one under the backup name.
    if (::link(QFile::encodeName(vprogram).constData(), QFile::encodeName(vbackup).constData()) == 0)
        return true;
    qz::fs::CopyOptions options;
    options.keepTimes = true;
    options.sync = true;
    return qz::fs::copyFile(vprogram, vbackup, options);
}

} // namespace

void qzMoveFiles(const QString& vsourcefolder, const QString& vmask, const QString& vtargetfolder) {
    QString source = qz::fs::resolveNoCase(vsourcefolder);
    QString target = vtargetfolder;
    qzAddBackslash(source);
    qzAddBackslash(target);
    qzCheckDirExists(target, true);
    target = qz::fs::withTrailingSlash(qz::fs::resolveNoCase(target));
    for (const QString& name : qz::fs::listFolder(source, vmask, fileFlags()))
        qz::fs::moveNoReplace(source + name, target + name);
}

void qzRecycleFiles(const QString& vfolder, const QString& vmask) {
    if (vmask.isEmpty()) return;
    QString folder = qz::fs::resolveNoCase(vfolder);
    qzAddBackslash(folder);
    for (const QString& name : qz::fs::listFolder(folder, vmask, fileFlags()))
        qzRecycleFile(folder + name);
}

bool qzGetDirList(const QString& vfolder, QStringList& vlist) {
    vlist.append(qz::fs::listFolder(qz::fs::resolveNoCase(vfolder), QString(), int(qz::fs::ListFlag::Dirs)));
    return true;
}

void qzDeleteDirTree(const QString& vfolder, const QString& vmask) {
    const QString trimmed = vfolder.trimmed();
    // Paths of up to three characters, such as "/" or "/ab", are refused here; longer ones still
    // have to pass isProtectedFolder.
    if (trimmed.size() <= kShortestCleanablePath) return;
    // The trailing slash has to go: with it, lstat would follow a link to its folder and
    // isRealFolder would accept it.
    deleteTree(qz::fs::withoutTrailingSlash(qz::fs::resolveNoCase(trimmed)), vmask);
}

bool qzReplaceExeIfNewer(const QString& vprogramfile, const QString& vnewfile) {
    const QString program = qz::fs::resolveNoCase(vprogramfile);
    const QString newfile = qz::fs::resolveNoCase(vnewfile);
    QZExeDescription current;
    QZExeDescription update;
    if (!qzGetExeDescription(program, current) || !qzGetExeDescription(newfile, update)) return false;
    // The versions compare as text, which matches number order because both have twelve digits.
    if (update.vVersionDATA <= current.vVersionDATA) return false;

    const QString staged = copyBeside(newfile, program);
    if (staged.isEmpty()) return false;
    auto discard = [&staged]() {
        QFile::remove(staged);
        return false;
    };
    // The replacement runs with the mode the program had.
    struct stat st {};
    // Done before the rename, so the program's name never leads to a copy with other permissions.
    // The mask 0777 leaves out special bits such as set-user-ID.
    if (::stat(QFile::encodeName(program).constData(), &st) != 0 ||
        ::chmod(QFile::encodeName(staged).constData(), st.st_mode & 0777) != 0)
        return discard();

    const QString backup = program + QLatin1Char('.') + current.vVersionDATA;
    const QFileInfo backupInfo(backup);
    if (backupInfo.exists() || backupInfo.isSymLink()) qzRecycleFile(backup);
    // A name that is still taken means the old backup could not be moved away, so the swap stops
    // before keepBackup would need that name.
    if (QFileInfo::exists(backup) || QFileInfo(backup).isSymLink()) return discard();
    if (!keepBackup(program, backup)) return discard();
    if (std::rename(QFile::encodeName(staged).constData(), QFile::encodeName(program).constData()) != 0)
        return discard();
    return true;
}
