/*
 * Wraps the platform's file and process routines for the rest of the program. Many paths first go
 * through a lookup without regard to case, and both start functions end in one helper, which sorts
 * a request into program, print job or something to open and then starts it detached or waits for
 * it. No call leaves state behind for the next; the one step done at load time is installing the
 * error reporter. The start functions answer -1 on failure, while the copy and size functions
 * raise IoError.
 */
#include "foundation/ztools_shellapi.h"

#include "platform/fs/error_report.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"
#include "platform/fs/process.h"
#include "platform/fs/temp_files.h"
#include "platform/fs/trash.h"
#include "platform/ui/message_dialog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>

#include <pwd.h>
#include <unistd.h>

namespace {
// The file routines report through the program's message dialogs (or its unattended sink).
const bool g_reporterInstalled = [] {
    // The constant exists so that its initializer runs when the program is loaded; its value
    // carries no information.
    qz::fs::setErrorReporter([](const QString& message) { qz::ui::showError(message); });
    return true;
}();
} // namespace

namespace {

constexpr qsizetype kEnvironmentBufferSize = 255;
const QString kParameterStart = QStringLiteral("{parameter:");
const QString kParameterEnd = QStringLiteral(":}");

QString loginName() {
    // The account database is asked first; USER counts only when the user id has no entry there.
    if (const passwd* pw = ::getpwuid(::getuid())) return QFile::decodeName(pw->pw_name);
    return qz::fs::environmentValue(QStringLiteral("USER"));
}

// Windows always sets these; here they are derived when the environment lacks them.
QString environmentOrDefault(const QString& vname) {
    // A variable that is set but empty counts as set and gives an empty text, not the derived
    // value. The name must match in case here, while the derived names below ignore case.
    if (qEnvironmentVariableIsSet(vname.toLocal8Bit().constData()))
        return QFile::decodeName(qgetenv(vname.toLocal8Bit().constData()));
    const QString upper = vname.toUpper();
    if (upper == QLatin1String("COMPUTERNAME")) return QSysInfo::machineHostName();
    if (upper == QLatin1String("USERNAME")) return loginName();
    if (upper == QLatin1String("TEMP") || upper == QLatin1String("TMP")) return qz::fs::userTempFolder();
    return {};
}

// Gives 17 digits, milliseconds last. Two calls in the same millisecond give the same text, so
// unique names rest on the exclusive creation done by the callers.
QString timeStamp() {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz"));
}

bool looksLikeUrl(const QString& vfile) {
    // At least two characters must stand before the colon, so "C:" is not taken for a scheme while
    // "mailto:" is.
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    return scheme.match(vfile).hasMatch();
}

// The file a start names: as written, trimmed, or (for Windows names) without ".exe".
QString locateStartFile(const QString& vfile, const QString& vfolder) {
    // The order decides which file wins: the name as written comes before the trimmed one, and the
    // shortened one is last. " setup.exe " gives three candidates, the last being "setup".
    QStringList candidates{vfile};
    const QString trimmed = vfile.trimmed();
    if (trimmed != vfile) candidates.append(trimmed);
    if (trimmed.endsWith(QLatin1String(".exe"), Qt::CaseInsensitive)) candidates.append(trimmed.chopped(4));
    for (const QString& candidate : candidates) {
        const QString found = qz::fs::resolveProgram(candidate, vfolder);
        if (!found.isEmpty()) return found;
    }
    return {};
}

enum class Verb { Open, Print, Unknown };

Verb parseVerb(const QString& vverb) {
    const QString verb = vverb.trimmed().toLower();
    if (verb.isEmpty() || verb == QLatin1String("open") || verb == QLatin1String("runas") ||
        verb == QLatin1String("edit") || verb == QLatin1String("explore"))
        return Verb::Open;
    if (verb == QLatin1String("print")) return Verb::Print;
    return Verb::Unknown;
}

// Starts a program, document or URL; the exit code with wait, 0 without, -1 on failure.
int startFile(const QString& vverb, const QString& vfile, const QString& vparameters, const QString& vfolder,
              bool vwait, bool vshowerrors, qint64* vpid = nullptr) {
    // Gives the failures of this function the same -1 and reports the reason only when the caller
    // wants messages.
    auto fail = [vshowerrors](const QString& message) {
        if (vshowerrors) qz::fs::reportError(message);
        return -1;
    };
    const Verb verb = parseVerb(vverb);
    if (verb == Verb::Unknown)
        return fail(
            QStringLiteral("Cannot start \"%1\": the action \"%2\" is not supported").arg(vfile, vverb));
    qz::fs::ProcessRequest request;
    request.folder = vfolder;
    const QString file = locateStartFile(vfile, vfolder);
    if (file.isEmpty()) {
        // A name without a file is still accepted when it looks like a URL, but only for opening;
        // printing a URL fails here.
        if (!looksLikeUrl(vfile.trimmed()) || verb != Verb::Open)
            return fail(QStringLiteral("Cannot start \"%1\": the file does not exist").arg(vfile));
        // This replaces the whole request, including the folder set above, which is why the folder
        // is passed again.
        request = qz::fs::openRequest(vfile.trimmed(), vfolder);
    } else if (qz::fs::isExecutableFile(file) && verb == Verb::Open) {
        request.program = file;
        // Only this branch uses vparameters; a document, a URL or a print job is started without
        // them.
        request.arguments = qz::fs::splitArguments(vparameters);
    } else if (verb == Verb::Print) {
        request.program = QStringLiteral("lp");
        request.arguments = {file};
    } else {
        request = qz::fs::openRequest(file, vfolder);
    }
    if (!vwait) {
        const qz::fs::StartResult started = qz::fs::startDetached(request);
        // For a URL the file is empty and for a print job the program is lp, so in both cases
        // *vpid keeps what the caller put there.
        if (vpid && !file.isEmpty() && request.program == file) *vpid = started.pid;
        return started.ok() ? 0 : fail(started.message);
    }
    const qz::fs::RunResult run = qz::fs::runAndWait(request);
    if (!run.start.ok()) return fail(run.start.message);
    if (run.crashed) return fail(QStringLiteral("\"%1\" ended abnormally").arg(request.program));
    return run.exitCode;
}

} // namespace

QString qzGetEnvironmentVariable(const QString& vname) {
    if (vname.isEmpty()) return {};
    const QString value = environmentOrDefault(vname);
    // The length is taken before trimming, so blanks at the ends count: 254 characters pass, 255
    // give an empty text.
    if (value.size() >= kEnvironmentBufferSize) return {};
    const QString trimmed = value.trimmed();
    if (trimmed.contains(QLatin1Char('/'))) return trimmed;
    return trimmed.toUpper();
}

QString qzMakeTempFilename(const QString& vprefix, const QString& vsuffix) {
    const QString folder = qz::fs::userTempFolder();
    if (folder.isEmpty()) return {};
    // The file already exists when its name is returned, and nothing here removes it again; that
    // is left to the caller.
    return qz::fs::createExclusiveFile(folder, vprefix + timeStamp(), vsuffix);
}

QString qzMakeTempDirname(const QString& vprefix, const QString& vsuffix) {
    const QString folder = qz::fs::userTempFolder();
    if (folder.isEmpty()) return {};
    return qz::fs::createExclusiveFolder(folder, vprefix + timeStamp(), vsuffix);
}

bool qzRecycleFile(const QString& vpath) {
    if (vpath.trimmed().isEmpty()) return false;
    return qz::fs::moveToTrash(qz::fs::resolveNoCase(vpath));
}

int qzCopyFile(const QString& vsource, const QString& vdestination, bool voverwrite, bool vmove, bool vnofollow) {
    const QString source = qz::fs::resolveNoCase(vsource);
    QString destination = qz::fs::resolveNoCase(vdestination);
    // A folder is never a destination to clear: copying onto it fails and raises.
    auto exists = [](const QString& path) {
        const QFileInfo info(path);
        // The link test is needed because QFileInfo::exists follows links and answers false for a
        // dangling one, which still occupies the name.
        return info.isSymLink() || (info.exists() && !info.isDir());
    };
    if (exists(destination) && voverwrite) qzRecycleFile(destination);
    // This second test covers both ways a destination can still be there: overwriting was not
    // asked for, or the Trash did not take the file. Nothing is copied then.
    if (exists(destination)) return 1;
    QString error;
    qz::fs::CopyOptions options;
    options.noFollowSource = vnofollow;
    if (!qz::fs::copyFile(source, destination, options, &error)) throw qz::fs::IoError(error);
    // A move is a copy followed by recycling the source. The outcome of this step is not part of
    // the result: 0 says only that the copy succeeded.
    if (vmove) qzRecycleFile(source);
    return 0;
}

int qzShellExecute(const QString& vverb, const QString& vfile, const QString& vparameters,
                   const QString& vfolder, int vshowmode, bool vwait) {
    Q_UNUSED(vshowmode);
    return startFile(vverb, vfile, vparameters, vfolder, vwait, true);
}

int qzStartProgram(const QString& vfile, const QString& vfolder, const QString& vparameters, bool velevated,
                   QWidget* vparent, qint64* vpid) {
    Q_UNUSED(vparent);
    QString file = vfile;
    QString parameters = vparameters;
    // "/opt/a/run{parameter:-x 1:}" gives the file "/opt/a/run" and the parameters "-x 1". Text
    // after the end mark is dropped, and without an end mark the parameters become empty rather
    // than falling back to vparameters.
    const qsizetype start = file.indexOf(kParameterStart);
    if (start >= 0) {
        const QString rest = file.mid(start + kParameterStart.size());
        const qsizetype end = rest.indexOf(kParameterEnd);
        parameters = end >= 0 ? rest.left(end) : QString();
        file = file.left(start);
    }
    QString folder = vfolder;
    if (folder.isEmpty()) {
        // This runs after the cut, so a "/" inside the parameter text cannot shift the folder.
        // "/opt/a/run" gives "/opt/a/", a bare name gives an empty folder.
        const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
        folder = slash >= 0 ? file.left(slash + 1) : QString();
    }
    // Cleared before the start because startFile writes the id only in some of its branches.
    if (vpid) *vpid = 0;
    return startFile(QStringLiteral("open"), file, parameters, folder, false, !velevated, vpid) == 0 ? 0 : -1;
}

void qzAddBackslash(QString& vpath) {
    vpath = vpath.trimmed();
    if (!vpath.isEmpty() && !vpath.endsWith(QLatin1Char('/'))) vpath += QLatin1Char('/');
}

void qzCreateDir(const QString& vpath) {
    if (!vpath.isEmpty()) QDir().mkdir(vpath);
}

bool qzCheckDirExists(const QString& vpath, bool vcreate) {
    if (vcreate) {
        if (vpath.isEmpty()) return false;
        // A folder that differs only in letter case counts as existing, so no second one is
        // created beside it.
        if (QFileInfo(qz::fs::resolveNoCase(vpath)).isDir()) return true;
        return QDir().mkpath(vpath) && QFileInfo(vpath).isDir();
    }
    return QFileInfo(qz::fs::resolveNoCase(qz::fs::withoutTrailingSlash(vpath))).isDir();
}

bool qzGetFileList(const QString& vfolder, const QString& vmask, QStringList& vlist, bool vwithpath) {
    const QString folder = qz::fs::resolveNoCase(vfolder);
    const QString mask = vmask.isEmpty() ? QStringLiteral("*.*") : vmask;
    const QStringList names =
        qz::fs::listFolder(folder, mask, int(qz::fs::ListFlag::Files) | int(qz::fs::ListFlag::Hidden));
    // The prefix is the folder as the lookup found it, so the listed paths can differ from vfolder
    // in letter case.
    const QString prefix = qz::fs::withTrailingSlash(folder);
    for (const QString& name : names)
        vlist.append(vwithpath ? prefix + name : name);
    return true;
}

qint64 qzGetFileSize(const QString& vfile) {
    const QString path = qz::fs::resolveNoCase(vfile);
    // A folder is treated like a missing file and also gives 0.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return 0;
    QFile file(path);
    // Opening the file is what makes an unreadable one raise; its size alone could be had without
    // read permission.
    if (!file.open(QIODevice::ReadOnly))
        throw qz::fs::IoError(QStringLiteral("Cannot open \"%1\": %2").arg(vfile, file.errorString()));
    return file.size();
}
