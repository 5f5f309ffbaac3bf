/*
 * Starts programs directly from an argument list and explains starts that fail. Both start
 * functions first turn the request into a program path, then set up a QProcess the same way; one
 * leaves the child on its own, the other waits and reports its end. When no path is found or the
 * start fails, the reason is worked out afterwards from the file system, with Qt's own text as the
 * last resort.
 */
#include "platform/fs/process.h"

#include "platform/fs/paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace qz::fs {
namespace {

constexpr qint64 kMagicSize = 4;

// Names the reason of a failed start from what the file system shows.
StartResult classifyFailure(const QString& program, const QString& folder, const QString& qtMessage) {
    StartResult result;
    result.error = StartError::Failed;
    const QFileInfo info(program);
    // The order decides which reason is reported: a missing working folder comes first, since it
    // makes a start fail even when the program is fine.
    if (!folder.isEmpty() && !QFileInfo(folder).isDir()) {
        result.error = StartError::BadFolder;
        result.message =
            QStringLiteral("Cannot start \"%1\": the folder \"%2\" does not exist").arg(program, folder);
        return result;
    }
    if (program.isEmpty() || !info.exists()) {
        result.error = StartError::NotFound;
        result.message = QStringLiteral("Cannot start \"%1\": the program does not exist").arg(program);
        return result;
    }
    if (!isExecutableFile(program)) {
        result.error = StartError::NotExecutable;
        result.message = QStringLiteral("Cannot start \"%1\": the file is not executable").arg(program);
        return result;
    }
    QFile file(program);
    // A file that may be executed but not read skips this check and gets Qt's message.
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray magic = file.read(kMagicSize);
        if (!magic.startsWith("\x7f"
                              "ELF") &&
            !magic.startsWith("#!")) {
            result.error = StartError::InvalidFormat;
            result.message =
                QStringLiteral("Cannot start \"%1\": the file is not a valid program").arg(program);
            return result;
        }
    }
    result.message = QStringLiteral("Cannot start \"%1\": %2").arg(program, qtMessage);
    return result;
}

void prepare(QProcess& process, const ProcessRequest& request, const QString& program) {
    process.setProgram(program);
    process.setArguments(request.arguments);
    if (!request.folder.isEmpty()) process.setWorkingDirectory(request.folder);
    // The child reads end of file at once instead of sharing this process's input.
    process.setStandardInputFile(QProcess::nullDevice());
}

} // namespace

QStringList splitArguments(const QString& parameters) {
    return QProcess::splitCommand(parameters);
}

bool isExecutableFile(const QString& path) {
    const QFileInfo info(path);
    // Folders carry execute bits too, so access alone would accept them.
    return info.isFile() && ::access(QFile::encodeName(path).constData(), X_OK) == 0;
}

QString resolveProgram(const QString& program, const QString& folder) {
    if (program.isEmpty()) return {};
    // A slash makes it a path: a relative one starts at this process's current folder, and PATH is
    // not searched.
    if (program.contains(QLatin1Char('/'))) {
        const QString resolved = resolveNoCase(program);
        return QFileInfo::exists(resolved) ? resolved : QString();
    }
    if (!folder.isEmpty()) {
        const QString inFolder = resolveNoCase(withTrailingSlash(folder) + program);
        if (QFileInfo(inFolder).isFile()) return inFolder;
    }
    return QStandardPaths::findExecutable(program);
}

StartResult startDetached(const ProcessRequest& request) {
    const QString program = resolveProgram(request.program, request.folder);
    if (program.isEmpty()) return classifyFailure(request.program, request.folder, QString());
    QProcess process;
    prepare(process, request, program);
    StartResult result;
    if (!process.startDetached(&result.pid))
        return classifyFailure(program, request.folder, process.errorString());
    return result;
}

RunResult runAndWait(const ProcessRequest& request, int pollMs) {
    RunResult run;
    const QString program = resolveProgram(request.program, request.folder);
    if (program.isEmpty()) {
        run.start = classifyFailure(request.program, request.folder, QString());
        return run;
    }
    QProcess process;
    prepare(process, request, program);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        run.start = classifyFailure(program, request.folder, process.errorString());
        return run;
    }
    // Read while the child is known to have started, because QProcess reports 0 once it has ended.
    run.start.pid = process.processId();
    while (!process.waitForFinished(pollMs)) {
        // waitForFinished returns false on a timeout but also when the child is no longer running,
        // as when processEvents below has already noticed its end. Without this check the loop
        // would not stop then.
        if (process.state() == QProcess::NotRunning) break;
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    // The exit code has no meaning after a crash, so -1 is reported.
    run.exitCode = run.crashed ? -1 : process.exitCode();
    return run;
}

ProcessRequest openRequest(const QString& path, const QString& folder) {
    ProcessRequest request;
    request.program = QStringLiteral("xdg-open");
    // The path is one list element, so blanks in it do not split it.
    request.arguments = {path};
    request.folder = folder;
    return request;
}

} // namespace qz::fs
