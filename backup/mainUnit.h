// Unit mainUnit: the window of qzdatabasebackup, TqzBackupTool, with its three pages (backup,
// restore, help), the command line, the destination memory, the stored administrator password,
// the error log, the language and the self-update when it closes.
//
// The backup itself runs in qz::backup::BackupRun; the form is its host. Unattended runs (the
// "unattended" switch) never wait on a box or the login dialog: every message goes to the error
// log and stderr, and the run's outcome becomes the exit code (0 done, 1 failed, 2 aborted by
// ESC or SIGTERM).
#pragma once

#include "backup/backup_command_line.h"
#include "backup/backup_run.h"
#include "backup/restore_run.h"
#include "foundation/erpsettingsunit.h"
#include "foundation/qzForm.h"
#include "platform/translate/translate.h"

#include <QTimer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

class TqzBackupTool : public TqzForm, private qz::backup::BackupHost {
    Q_OBJECT
public:
    explicit TqzBackupTool(const QStringList& vargs, const QString& vpassword = QString(),
                           qz::rtl::Component* AOwner = nullptr);
    ~TqzBackupTool() override;

    // Components of the form (names as in the window description).
    QPushButton *bnav_backup = nullptr, *bnav_restore = nullptr, *bnav_help = nullptr;
    QStackedWidget* mPAGE = nullptr;
    QWidget *pageBackup = nullptr, *pageRestore = nullptr, *pageHelp = nullptr;
    QPushButton* buttonSchliessen = nullptr;
    QComboBox* eDatabase = nullptr;
    QLineEdit* eZielDir = nullptr;
    QPushButton* bDestSelect = nullptr;
    QCheckBox *cReports = nullptr, *cFRM = nullptr, *cDeloldbackups = nullptr;
    QComboBox *eCompressionMethod = nullptr, *eEncryptionMethod = nullptr;
    QPushButton* bStartBackup = nullptr;
    QLabel *navGroup = nullptr, *lCompression = nullptr, *lEncryption = nullptr;
    QLabel *ldbinfo = nullptr, *backupbar_info = nullptr, *backupFileProgressinfo = nullptr;
    QProgressBar *backupbar = nullptr, *backupABbar = nullptr, *backupFileProgress = nullptr;
    QLineEdit* eRestoreFile = nullptr;
    QPushButton *brestoreselect = nullptr, *bRestoreStart = nullptr;
    QComboBox* restoreDBlist = nullptr;
    QLabel *lRestoreFile = nullptr, *lRestoreDB = nullptr; // the restore page's field labels
    QLabel *lrestoreinfo = nullptr, *restorebar_info = nullptr, *restoreABbar_info = nullptr;
    QProgressBar *restorebar = nullptr, *restoreABbar = nullptr;
    QPlainTextEdit* cxMemo1 = nullptr;
    QComboBox* LngChangeCombo = nullptr;
    tqzERPsettings* vERPsettings = nullptr;
    tqzAdsConnection* erpbackupdb = nullptr;
    QTimer RunTimer;
    qz::translate::Translator siLangRT_qzBackupTool{6};

    // Event handlers.
    void FormCreate();
    void eDatabaseChange();
    void eZielDirChange();
    void bDestSelectClick();
    void bnav_backupClick();
    void bnav_restoreClick();
    void bnav_helpClick();
    void buttonSchliessenClick();
    bool FormCloseQuery();
    bool FormShortCut(int vkey);
    void LngChangeComboCloseUp();
    void RunTimerTimer();
    void FormClose();
    void bStartBackupClick();
    void brestoreselectClick();
    void bRestoreStartClick();
    qz::backup::RestoreOutcome lastRestoreOutcome() const { return fLastRestoreOutcome; }
    // The restore's archive, as the file dialog would set it (tests, command line).
    void setRestoreFile(const QString& vfile);
    QString BackupDestination();
    // The archive password of the connected database (see archive_key.h); never shown.
    QString GetArchivePassword();
    // Logins disabled or enabled on the open connection (sp_ModifyDatabase); nothing when closed.
    void DBSperren(bool vlocked);
    // Progress events of the run (answer true: stop).
    bool qzBackupProgress(int vpercent);
    bool myZipperFileProgress(const QString& vfile, int vpercent);
    bool myZipperOverallProgress(int vpercent);
    bool qzRestoreProgress(int vpercent);
    bool myRestorerFileProgress(const QString& vinfo, int vpercent);
    // Appends the entry; returns why the error log could not be written, or an empty text.
    QString WriteErrorLog(const QString& vtext);
    QString dotranslate(const QString& vid) const;
    int qzMessageDlg(const QString& vtext, qz::ui::MsgDlgType vtype, int vbuttons);

    // The state the start and the command line set; the outcome of the last backup run.
    const qz::backup::BackupToolState& state() const { return fState; }
    qz::backup::RunOutcome lastOutcome() const { return fLastOutcome; }
    bool runUnattended() const { return fState.runUnattended; }
    bool autoExit() const { return fState.autoExit; }
    // SIGTERM and ESC ask the running backup to stop.
    void requestAbort() { fAbortBackup = fAbortRestore = true; }
    // The files beside the program (their folder is where the executable lies).
    static QString programFile();
    static QString iniFile();
    static QString errorLogFile();
    // The default administrator password setting.
    static QString defaultPasswordKey(); // "\Software\Norquell\Norquell Vrax3\qzdatabasebackup"

Q_SIGNALS:
    void backupFinished(int voutcome);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // BackupHost
    QString text(const QString& vid) override { return dotranslate(vid); }
    void status(const QString& vtext) override;
    void message(qz::ui::MsgDlgType vtype, const QString& vtext) override;
    void errorLog(const QString& vtext) override;
    void progress(Bar vbar, int vpercent, const QString& vinfo) override;
    bool abortRequested() override;
    bool unattended() const override { return fState.runUnattended; }

    void buildWindow();
    void applyTexts();
    void setRunning(bool vrunning);
    bool connectForBackup(const QString& vname);
    QString storedPassword(const QString& vname);
    bool storePassword(const QString& vname, const QString& vpassword);
    // An unattended run's report: the error log and stderr (a cron mail), and on stderr why the
    // error log could not take it.
    void reportUnattended(const QString& vtext);

    qz::backup::BackupToolState fState;
    QStringList fArgs;
    QString fdbpass;
    bool fAbortBackup = false;
    bool fAbortRestore = false;
    bool fInitialized = false;
    bool fdbislocal = false;
    qz::backup::RunOutcome fLastOutcome = qz::backup::RunOutcome::Done;
    bool fPassNotStored = false; // storepass could not store the password: the run fails
    qz::backup::RestoreOutcome fLastRestoreOutcome = qz::backup::RestoreOutcome::Done;
    friend class TqzBackupToolRestoreHost;
};
