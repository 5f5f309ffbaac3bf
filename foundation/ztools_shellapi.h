// Unit ztools_shellapi: stateless file, folder, shell and process routines.
//
// Paths are native: "/" separates folders and a folder "with backslash" ends in "/". Names
// that do not exist as written are looked up without regard to case, as the Windows
// installations the data comes from expect. Programs are executed directly with an argument
// list, never through a shell; documents, folders and URLs open through xdg-open. The
// recycle bin is the freedesktop Trash.
#pragma once

#include "foundation/ztools_shellapi_net.h"

#include <QString>
#include <QStringList>

class QWidget;

// Value of an environment variable, trimmed and upper-cased; empty when the name is empty,
// the variable is unset or its value has 255 characters or more. A value that holds a "/" is
// a path and keeps its case (TEMP=/tmp/x stays /tmp/x). Unset COMPUTERNAME, USERNAME and
// TEMP/TMP read as the host name, the login name and the user's own temporary folder.
QString qzGetEnvironmentVariable(const QString& vname);

// A new, empty temporary file: the user's own temporary folder (TEMP, TMPDIR, or a private
// folder), "/", vprefix, the local time as yyyymmddhhnnsszzz, vsuffix. It is created
// exclusively with mode 0600, so nobody else can foresee and take the name; a name already
// taken gets "-1", "-2", ... before the suffix. Empty when no file could be created.
QString qzMakeTempFilename(const QString& vprefix, const QString& vsuffix);

// The same name pattern for a new private folder (mode 0700), created exclusively.
QString qzMakeTempDirname(const QString& vprefix, const QString& vsuffix);

// Moves a file or folder to the Trash. Never raises; false when it did not go.
bool qzRecycleFile(const QString& vpath);

// Copies vsource to vdestination keeping the file's mode: 0 copied, 1 the destination
// exists and was kept. With voverwrite an existing destination goes to the Trash first; with
// vmove the source goes to the Trash after a good copy. An open, read or write error raises
// qz::fs::IoError after a partly written destination was removed; the source then stays.
// With vnofollow a source that is a symbolic link is refused (IoError): for files taken from a
// folder that others may write, such as the updates folder.
int qzCopyFile(const QString& vsource, const QString& vdestination, bool voverwrite, bool vmove,
               bool vnofollow = false);

// Starts vfile: a program gets vparameters split into arguments (quotes group, no shell
// syntax) and runs in vfolder; a document, folder or URL opens through xdg-open ("print"
// hands a document to lp). vverb "open", "runas", "edit", "explore" or empty opens. The show
// mode has no meaning here. With vwait the call returns the exit code and keeps the user
// interface alive meanwhile; without it returns 0. -1 when the start failed (the reason is
// reported through qz::fs::reportError) or the program was killed.
int qzShellExecute(const QString& vverb, const QString& vfile, const QString& vparameters,
                   const QString& vfolder, int vshowmode, bool vwait);

// Starts vfile without waiting: 0 started, -1 failed. A vfile text with
// "{parameter:...:}" (as stored in the database) is cut there: the part before is the file,
// the part inside is the parameter text and replaces vparameters; it becomes separate
// arguments, never shell text. An empty vfolder is the file's own folder. A failed start is
// reported through qz::fs::reportError, except with velevated, which starts without error
// dialogs; no elevation is needed or done on this system. vparent is not used. *vpid (when
// given) gets the started program's process id (0 when none was started: a failure, or a
// document handed to its opener, whose id is not the document's program).
int qzStartProgram(const QString& vfile, const QString& vfolder, const QString& vparameters,
                   bool velevated = false, QWidget* vparent = nullptr, qint64* vpid = nullptr);

// Trims vpath and appends "/" unless it is empty or already ends with "/".
void qzAddBackslash(QString& vpath);

// Creates one folder level; the outcome is not reported.
void qzCreateDir(const QString& vpath);

// With vcreate: creates the folder with all missing levels, true when it exists afterwards
// (false for an empty path). Without: whether the folder exists (one trailing "/" ignored).
bool qzCheckDirExists(const QString& vpath, bool vcreate);

// Appends to vlist (never cleared) the files of vfolder that match vmask (empty: "*.*";
// without regard to case), hidden files included, folders not: the name alone, or with
// vwithpath the folder with "/" plus the name. Always true.
bool qzGetFileList(const QString& vfolder, const QString& vmask, QStringList& vlist, bool vwithpath);

// Size of the file in bytes (files of 2 GiB and more included); 0 when it does not exist.
// A file that exists but cannot be opened raises qz::fs::IoError.
qint64 qzGetFileSize(const QString& vfile);
