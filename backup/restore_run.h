// One restore run of qzdatabasebackup, without a window: the form (TqzBackupTool) and the tests
// drive it through RestoreHost.
//
// The archive's kind comes from its comment. Every archive is checked whole before anything
// is written (names, links, sizes, free space, password; see qz::archive::ArchiveReader).
// - Database, local mode (SQLite): extracted to QZROOT/rstDB/, the file verified (opens,
//   PRAGMA integrity_check, ERP tables), the database locked against every other connection
//   (qz::db::DatabaseLock, else msg_restore_nosqlserver), its write-ahead log written into the
//   main file (else the restore stops), the new files staged in the database folder (copied
//   there when it is a file system of its own), the old folder's files kept whole as hard links
//   (else copies) in DB_<17 digits>_backup, then the old files renamed aside and the new ones in.
//   A failure at any step puts back what was there and removes what the attempt made; the
//   message names the reason and the folder that holds the old database.
// - Database, server mode (PostgreSQL): a pg_dump safety copy into QZROOT/db/bak<time>/, then
//   pg_restore in one transaction (the old database stays when it fails; ESC cancels it).
// - Report and FRM archives: extracted to a staging folder beside the target, then moved in
//   through the journal QZROOT/qzrestore.journal (the running user's, mode 0600), which the next
//   start rolls forward (rollForwardJournal) and an I/O error during the moves rolls back.
#pragma once

#include "platform/ui/message_dialog.h"

#include <QString>

#include <functional>

namespace qz::db {
class Connection;
}

namespace qz::backup {

enum class RestoreOutcome { Done, Failed, Aborted, Cancelled };

class RestoreHost {
public:
    virtual ~RestoreHost();
    virtual QString text(const QString& vid) = 0;
    virtual void status(const QString& vtext) = 0; // lrestoreinfo
    virtual void message(qz::ui::MsgDlgType vtype, const QString& vtext) = 0;
    virtual bool confirm(const QString& vtext) = 0; // Yes/No
    // The masked password prompt (msg_restore_enterpassword, msg_password); empty: cancelled.
    virtual QString askPassword() = 0;
    virtual void errorLog(const QString& vtext) = 0;
    virtual void progress(int vpercent, const QString& vinfo) = 0;
    virtual bool abortRequested() = 0;
    virtual bool unattended() const = 0;
};

struct RestoreRunOptions {
    QString archive;
    QString qzroot;            // ends in "/"
    QString restoreOptions;    // frestore_options
    bool onlyExtract = false;  // fRestore_Only_Extract
    bool recovery = false;     // no connection: the user asked for a full restore
    bool configIsLocal = true; // the configuration's server kind (the mode in recovery)
};

// Comment helpers of the restore.
bool qzCommentHasTag(const QString& vcomment, const QString& vtag);
int qzCommentBranchNumber(const QString& vcomment);
QString ReadArchiveCheckValue(const QString& vcomment);

// Finishes the moves of a restore that was interrupted (QZROOT/qzrestore.journal). Returns
// false (and leaves the journal) when a move still fails. A journal that is not the running
// user's own private file, or that names moves outside the staging folder and the restored
// folder of one restore, is left in place, not carried out, and reported once through vreport
// (the error log); the result is then false as well.
bool rollForwardJournal(const QString& vqzroot, const std::function<void(const QString&)>& vreport = {});

class RestoreRun {
public:
    // vconnection may be closed in recovery mode.
    RestoreRun(qz::db::Connection& vconnection, RestoreHost& vhost, RestoreRunOptions voptions);
    ~RestoreRun();
    RestoreOutcome run();
    QString restoreFolder() const; // QZROOT/rstDB/

private:
    struct Impl;
    qz::db::Connection& fConnection;
    RestoreHost& fHost;
    RestoreRunOptions fOptions;
};

} // namespace qz::backup
