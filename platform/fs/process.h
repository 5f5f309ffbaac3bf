// Starting programs and opening documents. A program always gets an argument list and is
// executed directly, never through a shell; a start that fails says why.
#pragma once

#include <QString>
#include <QStringList>

namespace qz::fs {

enum class StartError {
    None,
    NotFound,      // no such program
    NotExecutable, // the file exists but may not be executed
    InvalidFormat, // the file is no program this system can run
    BadFolder,     // the working folder does not exist
    Failed         // any other reason; see the message
};

struct StartResult {
    StartError error = StartError::None;
    QString message; // readable reason when the start failed
    qint64 pid = 0;
    bool ok() const { return error == StartError::None; }
};

struct ProcessRequest {
    QString program;       // path, or a bare name looked up in the folder and then in PATH
    QStringList arguments; // handed over as they are, one argument each
    QString folder;        // working folder; empty keeps the current one
};

struct RunResult {
    StartResult start;
    int exitCode = -1;
    bool crashed = false; // ended by a signal
};

// Splits a parameter text into arguments: blanks separate, double quotes group words into
// one argument. No variables, globs or other shell syntax.
QStringList splitArguments(const QString& parameters);

// The executable a request names: a path is looked up without regard to case; a bare name is
// taken from the folder when it is there, else from PATH. Empty when nothing is found.
QString resolveProgram(const QString& program, const QString& folder);

// True for a regular file that this user may execute.
bool isExecutableFile(const QString& path);

// Starts the program detached from this process.
StartResult startDetached(const ProcessRequest& request);

// Starts the program and waits for its end. While waiting, pending events of the running
// application are processed every pollMs milliseconds so the user interface stays alive.
RunResult runAndWait(const ProcessRequest& request, int pollMs = 100);

// The opener for documents and folders: "xdg-open <path>".
ProcessRequest openRequest(const QString& path, const QString& folder);

} // namespace qz::fs
