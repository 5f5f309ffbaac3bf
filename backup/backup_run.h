// One backup run of qzdatabasebackup on a connected database, without a window: the form
// (TqzBackupTool) and the tests drive it through BackupHost.
//
// The database is copied while others go on working (SQLite: the online backup API, PostgreSQL:
// pg_dump, both through sp_BackupDatabase) into a working folder of the run (tempdir=, else
// QZROOT/bckDB/, then <yyyymmddhhnnss>_<pid>/, mode 0700, the copy 0600) and packed; nobody is
// locked out. The run holds a lock on the folder's marker file while it lives, so every later
// start can tell the folder of a killed run from a living one (removeDeadWorkFolders). The report folders of
// the branches and QZROOT/FRM get archives of their own. Each archive is written to a temporary file and
// renamed into place, its
// ".comment" side file beside it; an archive that fails is removed with its side file and fails
// the run. Old archives are removed only for the kinds and branches whose new archive is whole,
// per branch and by the time stamp in the name, never the run's own. One run per destination:
// a second one finds the destination locked and fails without touching it.
#pragma once

#include "platform/ui/message_dialog.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace qz::db {
class Connection;
}

namespace qz::backup {

enum class RunOutcome { Done, Failed, Aborted };

// Where a run shows what it does. The form shows boxes and bars; an unattended host writes the
// messages to the error log and stderr and never waits.
class BackupHost {
public:
    enum class Bar { Overall, File, TempCopy };
    virtual ~BackupHost();
    virtual QString text(const QString& vid) = 0;                             // translated text of an id
    virtual void status(const QString& vtext) = 0;                            // ldbinfo
    virtual void message(qz::ui::MsgDlgType vtype, const QString& vtext) = 0; // a box (or the log)
    virtual void errorLog(const QString& vtext) = 0;                          // WriteErrorLog
    virtual void progress(Bar vbar, int vpercent, const QString& vinfo) = 0;
    // Processes pending events and answers whether the run is to stop (ESC, SIGTERM).
    virtual bool abortRequested() = 0;
    virtual bool unattended() const = 0;
};

struct BackupRunOptions {
    QString configName;
    QString qzroot;      // ends in "/"
    QString destination; // ends in "/"
    QString tempDir;     // ftempdir_Backups, may be empty
    QString backupOptions;
    QString compressionItem = QStringLiteral("Normal");
    QString encryptionItem = QStringLiteral("Rijndael_128");
    int compression = 0; // index 0..3
    int encryption = 0;  // index 0..8
    bool reports = true;
    bool frm = true;
    bool deleteOldBackups = true;
    int backupDays = 14;
};

// The items of the two drop-down lists, by index.
QStringList compressionItems();
QStringList encryptionItems();
// Deflate level of a compression index: 0 Normal 6, 1 None stored, 2 Max 9, 3 Fastest 1.
int deflateLevelOf(int vcompression);
// Index 8 ("-None-") leaves the database archive unencrypted; every other one is AES-256.
constexpr int kEncryptionNone = 8;

// The program's test seam: called with the name of each step a kill test stops at ("copying",
// "copied", "comment-db", "packing-db", "comment-db-end", "comment-rtm", "packing-rtm",
// "comment-frm", "packing-frm", "rotating"). Without a hook nothing is called.
using StepHook = void (*)(const char* vstep);
void setStepHook(StepHook vhook);

// Removes the working folders below vbase ("<14 digits>_<pid>...") whose run no longer lives:
// the marker's lock is free, or the folder was left empty by a run that died before locking it.
// A folder whose lock is held is never touched. Returns the number of working folders left.
int removeDeadWorkFolders(const QString& vbase);
// Removes what a dead run left in a destination that no run holds now: temporary archives and
// side files and side files whose archive is missing.
void removeDestinationLeftovers(const QString& vdestination);

class BackupRun {
public:
    BackupRun(qz::db::Connection& vconnection, BackupHost& vhost, BackupRunOptions voptions);
    ~BackupRun();
    RunOutcome run();
    // Archives this run wrote and kept (full paths).
    const QStringList& archives() const { return fArchives; }
    // The database comment as stored in the archive (tags 1 to 11), for tests.
    const QString& databaseComment() const { return fDbComment; }

    // The time texts of the comments.
    static QString stampText(const QDateTime& vtime);  // dd.mm.yyyy hh:nn:ss
    static QString durationText(qint64 vmilliseconds); // hh:nn:ss
    static QString nameStamp(const QDateTime& vtime);  // yyyymmdd_hhnnss

private:
    struct Impl;
    qz::db::Connection& fConnection;
    BackupHost& fHost;
    BackupRunOptions fOptions;
    QStringList fArchives;
    QString fDbComment;
};

} // namespace qz::backup
