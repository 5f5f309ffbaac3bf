/*
 * Drives the main window of a backup and restore tool, for a person at the screen and for
 * unattended runs started with command line arguments. The constructor builds the widgets, and
 * FormCreate then loads the configurations, applies the arguments to fState, copies that state
 * into the widgets and starts RunTimer for an unattended run. A backup passes through
 * bStartBackupClick and connectForBackup into a BackupRun that reports to the form itself; a
 * restore passes through bRestoreStartClick into a RestoreRun that reports to a small host object.
 * Both use the same connection and the active configuration of vERPsettings, so each closes the
 * connection and selects its configuration first. Runs block the event handler that started them
 * and process events while they ask for an abort, which is why the controls are disabled
 * meanwhile.
 */
#include "backup/mainUnit.h"
#include "platform/rtl/exceptions.h"

#include "backup/archive_key.h"
#include "backup/backup_texts.h"
#include "backup/status_label.h"
#include "foundation/ztools_encryption.h"
#include "foundation/ztools_files.h"
#include "foundation/ztools_qzexeversion.h"
#include "foundation/ztools_registry.h"
#include "foundation/ztools_shellapi.h"
#include "platform/fs/paths.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/text_codec.h"
#include "platform/ui/program_language.h"
#include "platform/ui/virtual_key.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QVBoxLayout>
#include <cstdio>
#include <sys/stat.h>

using qz::backup::RunOutcome;
using qz::ui::MsgDlgType;

namespace {
// One value per configuration name, holding its destination folder. eZielDirChange writes it;
// eDatabaseChange and BackupDestination read it.
constexpr const char* kBackupKey = "\\Software\\Norquell\\Norquell ERP\\Backup";
// FormCreate starts this delay as its last step, so an unattended backup begins from the event
// loop and not inside the constructor.
constexpr int kRunTimerMs = 200;
// QLineEdit's inner margins around its text (2 on each side) and the cursor.
constexpr int kLineEditMargins = 6;
// Section of the ini file beside the program; the entry names are the configuration names.
constexpr const char* kDbPassSection = "dbpass";
// tempdir= folders that held working copies, so that a later start finds what a killed run
// left there whatever its own command line says (value name and data: the folder).
constexpr const char* kWorkFoldersKey = "\\Software\\Norquell\\Norquell ERP\\Backup\\WorkFolders";

// A registry failure is swallowed on purpose: remembering the folder only helps a later start to
// clean up, and the backup must go on without it.
void rememberWorkBase(const QString& vbase) {
    try {
        qz::registry::Registry r(qz::registry::Hive::CurrentUser);
        // The folder is both value name and data, so a folder used by ten runs still takes one
        // entry and is written once.
        if (r.openKey(QString::fromLatin1(kWorkFoldersKey), true) && r.readString(vbase) != vbase)
            r.writeString(vbase, vbase);
    } catch (const qz::registry::RegistryError&) {
    }
}

// The remembered tempdir= folders cleaned; those that hold no working folder any more forgotten.
void removeDeadRememberedWorkFolders() {
    // Failures are dropped here as well, because cleaning up must not keep the tool from starting.
    try {
        qz::registry::Registry r(qz::registry::Hive::CurrentUser);
        // The key is not created here; if it cannot be opened, nothing was remembered.
        if (!r.openKey(QString::fromLatin1(kWorkFoldersKey), false)) return;
        // An entry goes only when the cleaning returns 0 for its folder. Any other result keeps
        // it, so that the next start looks there again.
        for (const QString& name : r.valueNames())
            if (qz::backup::removeDeadWorkFolders(r.readString(name)) == 0) r.deleteValue(name);
    } catch (const qz::registry::RegistryError&) {
    }
}
} // namespace

QString TqzBackupTool::programFile() {
    return QCoreApplication::applicationFilePath();
}
// The ini file follows the program's name, so a renamed copy has its own. completeBaseName drops
// just the last suffix: "tool.v2.exe" gives "tool.v2.ini".
QString TqzBackupTool::iniFile() {
    const QFileInfo fi(programFile());
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".ini");
}
// Built by the same rule as iniFile, so the log lies beside the program whatever the current
// directory is, which matters for scheduled runs.
QString TqzBackupTool::errorLogFile() {
    const QFileInfo fi(programFile());
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(".errorlog");
}
// FormCreate reads the value AdminPassword under this key as the starting password.
QString TqzBackupTool::defaultPasswordKey() {
    return QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\qzdatabasebackup");
}

// The order of the steps counts: the dictionary must be loaded and the widgets must exist before
// FormCreate, which translates the texts and fills the widgets at once.
TqzBackupTool::TqzBackupTool(const QStringList& vargs, const QString& vpassword, qz::rtl::Component* AOwner)
    : TqzForm(AOwner), fArgs(vargs) {
    // An empty password counts as not given, so connectForBackup can still turn to the environment
    // and the ini file.
    if (!vpassword.isEmpty()) {
        fState.commandLinePassword = vpassword;
        fState.passwordGiven = true;
    }
    vERPsettings = new tqzERPsettings(component());
    // One connection object serves backups and restores alike. Each of them sets user, password
    // and login prompt anew, because an earlier attempt may have left the prompt switched on.
    erpbackupdb = new tqzAdsConnection(component());
    erpbackupdb->setUserName(QStringLiteral("ADSSYS"));
    erpbackupdb->setLoginPrompt(false);
    erpbackupdb->setCollation(QStringLiteral("ANSI:de_DE"));
    siLangRT_qzBackupTool.dictionary().loadText(qz::backup::builtInDictionary(),
                                                QStringLiteral("qzdatabasebackup"));
    const QString own = QFileInfo(programFile()).absolutePath() + QStringLiteral("/qzdatabasebackup.lng");
    if (QFileInfo::exists(own)) siLangRT_qzBackupTool.dictionary().loadFile(own);
    RunTimer.setInterval(kRunTimerMs);
    // One start of the program triggers one unattended backup; a repeating timer would fire again
    // while the run processes events.
    RunTimer.setSingleShot(true);
    connect(&RunTimer, &QTimer::timeout, this, [this] { RunTimerTimer(); });
    buildWindow();
    FormCreate();
}

TqzBackupTool::~TqzBackupTool() = default;

// Creates the widgets and leaves their texts to applyTexts, which can then be repeated for another
// language. The signals are connected at the very end, so that filling the widgets here runs no
// handler.
void TqzBackupTool::buildWindow() {
    auto* root = new QHBoxLayout(this);
    auto* nav = new QVBoxLayout;
    navGroup = new QLabel(this);
    nav->addWidget(navGroup);
    bnav_backup = new QPushButton(this);
    bnav_restore = new QPushButton(this);
    bnav_help = new QPushButton(this);
    buttonSchliessen = new QPushButton(this);
    for (auto* b : {bnav_backup, bnav_restore, bnav_help})
        nav->addWidget(b);
    nav->addStretch();
    nav->addWidget(buttonSchliessen);
    root->addLayout(nav);
    mPAGE = new QStackedWidget(this);
    root->addWidget(mPAGE, 1);

    // The page is made without a parent. mPAGE takes it over in addWidget, and the page's layout
    // gives the widgets placed in it the page as parent, so Qt deletes them with the window.
    pageBackup = new QWidget;
    auto* g = new QGridLayout(pageBackup);
    eDatabase = new QComboBox;
    eZielDir = new QLineEdit;
    bDestSelect = new QPushButton(QStringLiteral("..."));
    cReports = new QCheckBox;
    cFRM = new QCheckBox;
    cDeloldbackups = new QCheckBox;
    eCompressionMethod = new QComboBox;
    // The position in this list is the value handed to the backup run, and the command line sets
    // it by index too, so the order of the items carries meaning. The same holds for the
    // encryption list.
    eCompressionMethod->addItems(qz::backup::compressionItems());
    eEncryptionMethod = new QComboBox;
    eEncryptionMethod->addItems(qz::backup::encryptionItems());
    bStartBackup = new QPushButton;
    ldbinfo = new qz::backup::StatusLabel;
    backupbar_info = new qz::backup::StatusLabel;
    backupFileProgressinfo = new qz::backup::StatusLabel;
    backupbar = new QProgressBar;
    backupABbar = new QProgressBar;
    backupFileProgress = new QProgressBar;
    // The row moves on after each full line; the folder field does not advance it because its
    // button shares the line. So the database is in row 0, the folder and button in row 1, the
    // check boxes in rows 2 to 4, the two choices in row 5 and the rest in rows 6 to 12.
    int row = 0;
    g->addWidget(eDatabase, row++, 0, 1, 2);
    g->addWidget(eZielDir, row, 0);
    g->addWidget(bDestSelect, row++, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{cReports, cFRM, cDeloldbackups})
        g->addWidget(w, row++, 0, 1, 2);
    lCompression = new QLabel;
    lEncryption = new QLabel;
    auto* choices = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{lCompression, eCompressionMethod, lEncryption, eEncryptionMethod})
        choices->addWidget(w);
    g->addLayout(choices, row++, 0, 1, 2);
    for (QWidget* w :
         std::initializer_list<QWidget*>{bStartBackup, ldbinfo, backupbar_info, backupbar,
                                         backupFileProgressinfo, backupFileProgress, backupABbar})
        g->addWidget(w, row++, 0, 1, 2);
    mPAGE->addWidget(pageBackup);

    pageRestore = new QWidget;
    auto* gr = new QGridLayout(pageRestore);
    eRestoreFile = new QLineEdit;
    eRestoreFile->setReadOnly(true);
    brestoreselect = new QPushButton(QStringLiteral("..."));
    restoreDBlist = new QComboBox;
    bRestoreStart = new QPushButton;
    // Stays disabled until setRestoreFile is given a file that exists.
    bRestoreStart->setEnabled(false);
    lrestoreinfo = new qz::backup::StatusLabel;
    restorebar_info = new qz::backup::StatusLabel;
    restoreABbar_info = new qz::backup::StatusLabel;
    restorebar = new QProgressBar;
    restoreABbar = new QProgressBar;
    lRestoreFile = new QLabel;
    lRestoreFile->setBuddy(eRestoreFile);
    lRestoreDB = new QLabel;
    lRestoreDB->setBuddy(restoreDBlist);
    gr->addWidget(lRestoreFile, 0, 0);
    gr->addWidget(eRestoreFile, 0, 1);
    gr->addWidget(brestoreselect, 0, 2);
    gr->addWidget(lRestoreDB, 1, 0);
    gr->addWidget(restoreDBlist, 1, 1, 1, 2);
    // Rows 0 and 1 are taken by the file and the database. The six widgets below fill rows 2 to 7,
    // which leaves row at 8; the stretch set on that empty row pushes the others to the top.
    row = 2;
    for (QWidget* w : std::initializer_list<QWidget*>{bRestoreStart, lrestoreinfo, restorebar_info,
                                                      restorebar, restoreABbar_info, restoreABbar})
        gr->addWidget(w, row++, 0, 1, 3);
    gr->setColumnStretch(1, 1);
    gr->setRowStretch(row, 1);
    mPAGE->addWidget(pageRestore);

    pageHelp = new QWidget;
    auto* gh = new QVBoxLayout(pageHelp);
    cxMemo1 = new QPlainTextEdit;
    cxMemo1->setReadOnly(true);
    LngChangeCombo = new QComboBox;
    // The list position plus 1 is the language number; FormCreate and LngChangeComboCloseUp
    // convert between the two.
    LngChangeCombo->addItems(qz::translate::languageNames(6));
    gh->addWidget(cxMemo1);
    gh->addWidget(LngChangeCombo);
    mPAGE->addWidget(pageHelp);

    connect(bnav_backup, &QPushButton::clicked, this, [this] { bnav_backupClick(); });
    connect(bnav_restore, &QPushButton::clicked, this, [this] { bnav_restoreClick(); });
    connect(bnav_help, &QPushButton::clicked, this, [this] { bnav_helpClick(); });
    connect(buttonSchliessen, &QPushButton::clicked, this, [this] { buttonSchliessenClick(); });
    connect(bDestSelect, &QPushButton::clicked, this, [this] { bDestSelectClick(); });
    // This signal also fires when code changes the index, so FormCreate blocks it while it fills
    // the list and sets the start value.
    connect(eDatabase, &QComboBox::currentIndexChanged, this, [this] { eDatabaseChange(); });
    // textChanged fires for typing and for setText alike. Setting a different folder from code
    // therefore also stores it for the active configuration.
    connect(eZielDir, &QLineEdit::textChanged, this, [this] { eZielDirChange(); });
    connect(bStartBackup, &QPushButton::clicked, this, [this] { bStartBackupClick(); });
    connect(brestoreselect, &QPushButton::clicked, this, [this] { brestoreselectClick(); });
    connect(bRestoreStart, &QPushButton::clicked, this, [this] { bRestoreStartClick(); });
    // activated reports a choice by the user and not a setCurrentIndex, so showing the current
    // language in FormCreate does not run the handler.
    connect(LngChangeCombo, &QComboBox::activated, this, [this] { LngChangeComboCloseUp(); });
}

// Sets the fixed texts of the window, at the start and again after a change of language. The
// status labels are left out, so a status already shown stays in the language it was written in.
void TqzBackupTool::applyTexts() {
    QString caption = dotranslate(QStringLiteral("caption"));
    QZExeDescription d;
    qzGetExeDescription(programFile(), d);
    setWindowTitle(caption + QStringLiteral(" (") + d.vVersion + QLatin1Char(')'));
    bnav_backup->setText(dotranslate(QStringLiteral("bnav_backup")));
    bnav_restore->setText(dotranslate(QStringLiteral("bnav_restore")));
    bnav_help->setText(dotranslate(QStringLiteral("bnav_help")));
    buttonSchliessen->setText(dotranslate(QStringLiteral("buttonSchliessen")));
    cReports->setText(dotranslate(QStringLiteral("cReports")));
    cReports->setToolTip(dotranslate(QStringLiteral("cReports_hint")));
    cFRM->setText(dotranslate(QStringLiteral("cFRM")));
    cFRM->setToolTip(dotranslate(QStringLiteral("cFRM_hint")));
    cDeloldbackups->setText(dotranslate(QStringLiteral("cDeloldbackups")));
    cDeloldbackups->setToolTip(dotranslate(QStringLiteral("cDeloldbackups_hint")));
    bStartBackup->setText(dotranslate(QStringLiteral("bStartBackup")));
    navGroup->setText(QStringLiteral("<b>") + dotranslate(QStringLiteral("nav_group")) +
                      QStringLiteral("</b>"));
    lCompression->setText(dotranslate(QStringLiteral("lCompression")));
    lEncryption->setText(dotranslate(QStringLiteral("lEncryption")));
    bRestoreStart->setText(dotranslate(QStringLiteral("bRestoreStart")));
    lRestoreFile->setText(dotranslate(QStringLiteral("lRestoreFile")));
    lRestoreDB->setText(dotranslate(QStringLiteral("lRestoreDB")));
    // The help page comes from its own list of lines, chosen by language number, and not from the
    // dictionary.
    cxMemo1->setPlainText(qz::backup::helpLines(siLangRT_qzBackupTool.language()).join(QLatin1Char('\n')));
}

QString TqzBackupTool::dotranslate(const QString& vid) const {
    return siLangRT_qzBackupTool.translate(vid);
}

// The form's own boxes and those asked through the global hook end up here. In an unattended run
// nobody can answer, so the text goes to the error log and stderr and the answer is fixed: a
// question with Yes and No gets mrNo, a plain OK box gets mrOk. A question must therefore be
// worded so that No is the answer that changes nothing.
int TqzBackupTool::qzMessageDlg(const QString& vtext, MsgDlgType vtype, int vbuttons) {
    if (fState.runUnattended) {
        reportUnattended(vtext);
        return (vbuttons & qz::ui::mbYes) ? qz::ui::mrNo : qz::ui::mrOk;
    }
    return qz::ui::messageDlg(vtext, vtype, vbuttons);
}

// Brings the form to its start state in a fixed order: language and hooks first, so that messages
// can be shown; then configurations and defaults; then the command line over them; then cleaning
// up after earlier runs; and the timer last.
void TqzBackupTool::FormCreate() {
    qz::rtl::formatSettings() = qz::rtl::FormatSettings::toolDefaults();
    // Lets code outside the form translate texts and show boxes through it, so those boxes get the
    // unattended treatment too. Both hooks capture this and must not be called once the form is
    // gone.
    set_form_globaltranslatestrings([this](const QString& id) { return siLangRT_qzBackupTool.lookup(id); });
    set_form_globalmessagedlg([this](const QString& t, MsgDlgType ty, int b, int, const QString&, int, int) {
        return qzMessageDlg(t, ty, b);
    });
    siLangRT_qzBackupTool.setLanguage(qz::translate::readUserLanguage(6, 1));
    qz::ui::setProgramLanguage(siLangRT_qzBackupTool.language());
    // Language 1 stands at index 0.
    LngChangeCombo->setCurrentIndex(siLangRT_qzBackupTool.language() - 1);
    applyTexts();
    fInitialized = false;
    mPAGE->setCurrentWidget(pageBackup);
    vERPsettings->config_read_list();
    for (const auto& c : vERPsettings->Configs())
        fState.configNames << c.name;
    {
        // Adding the first item to an empty combo box makes it current and would run
        // eDatabaseChange, which would choose and store a folder before the command line has been
        // applied.
        const QSignalBlocker b1(eDatabase);
        eDatabase->addItems(fState.configNames);
        restoreDBlist->addItems(fState.configNames);
    }
    // Without a choice on the command line the first configuration is used; -1 means that there is
    // none.
    fState.configIndex = fState.configNames.isEmpty() ? -1 : 0;
    ldbinfo->clear();
    backupbar_info->clear();
    lrestoreinfo->clear();
    restorebar_info->clear();
    cReports->setChecked(true);
    cFRM->setChecked(true);
    cDeloldbackups->setChecked(true);
    // Starting password for backup and restore, an empty string if there is no such value. A
    // password from the command line replaces it below.
    fdbpass = qzRegReadValue(defaultPasswordKey(), QStringLiteral("AdminPassword"),
                             qz::rtl::Variant(QString()), qzRegTypeString)
                  .toString();

    // The arguments change fState, which already holds the configuration names. The messages are
    // kept back until the widgets show the resulting state.
    const auto messages = qz::backup::applyCommandLine(fArgs, fState);
    if (fState.passwordGiven) fdbpass = fState.commandLinePassword;
    {
        // Blocked because the handler would pick a folder by itself; it is called further down,
        // and just when no destination was given.
        const QSignalBlocker b1(eDatabase);
        eDatabase->setCurrentIndex(fState.configIndex);
    }
    cReports->setChecked(fState.reports);
    cFRM->setChecked(fState.frm);
    cDeloldbackups->setChecked(fState.deleteOldBackups);
    eCompressionMethod->setCurrentIndex(fState.compression);
    eEncryptionMethod->setCurrentIndex(fState.encryption);
    if (fState.destinationGiven) {
        // The active configuration must be the chosen one before the folder is remembered for it.
        if (fState.configIndex >= 0)
            vERPsettings->ReadActiveConfig(fState.configNames[fState.configIndex], true);
        // The change of text runs eZielDirChange, which remembers the folder for the configuration
        // activated above.
        eZielDir->setText(fState.zielDir);
    }
    // A message with a text id is translated, with its own text put in place of %s; one without an
    // id is shown as it is.
    for (const auto& m : messages) {
        QString text =
            m.textId.isEmpty() ? m.text : dotranslate(m.textId).replace(QLatin1String("%s"), m.text);
        qzMessageDlg(text, m.error ? MsgDlgType::Error : MsgDlgType::Warning, qz::ui::mbOK);
    }
    if (fState.showHelp) mPAGE->setCurrentWidget(pageHelp);
    fInitialized = true;
    // Skipped for a given destination, because eDatabaseChange could replace it with the
    // remembered folder.
    if (!fState.destinationGiven) eDatabaseChange();
    // Reached with an empty field when, for example, there is no configuration to select and
    // eDatabaseChange returned at once.
    if (eZielDir->text().trimmed().isEmpty())
        eZielDir->setText(vERPsettings->ActiveConfig().qzroot + QStringLiteral("qzdbbackups/"));
    // What killed runs left: their working copies and temporary archives. Living runs keep theirs.
    for (const auto& c : vERPsettings->Configs())
        if (!c.qzroot.trimmed().isEmpty())
            qz::backup::removeDeadWorkFolders(qz::fs::withTrailingSlash(c.qzroot) + QStringLiteral("bckDB/"));
    // The temporary folder of this start comes first, then the folders that earlier starts used.
    qz::backup::removeDeadWorkFolders(fState.tempDirBackups);
    removeDeadRememberedWorkFolders();
    // Needs the final destination, so it must come after the steps that fill the folder field.
    qz::backup::removeDestinationLeftovers(eZielDir->text().trimmed());
    // Report and FRM files of a restore that was interrupted go in now.
    if (!vERPsettings->ActiveConfig().qzroot.isEmpty())
        qz::backup::rollForwardJournal(vERPsettings->ActiveConfig().qzroot,
                                       [this](const QString& vtext) { WriteErrorLog(vtext); });
    // Last on purpose: the cleaning and the pending restore files are dealt with before the backup
    // begins.
    if (fState.runUnattended) RunTimer.start();
}

// Chooses the destination for the selected database. The folder given at the start wins if the
// database is the one named there; next comes the folder remembered in the registry, if it still
// exists; otherwise qzdbbackups under the configuration's root is taken and created. Setting the
// field then stores the result through eZielDirChange.
void TqzBackupTool::eDatabaseChange() {
    if (eDatabase->currentIndex() < 0 || eDatabase->currentText().trimmed().isEmpty()) return;
    const bool was = fInitialized;
    fInitialized = false;
    const QString name = eDatabase->currentText().trimmed();
    // Must come before the folder field is set: eZielDirChange stores under the active
    // configuration, so the new folder would otherwise be remembered for the database selected
    // before.
    vERPsettings->ReadActiveConfig(name, true);
    QString dest;
    // The start folder belongs to one database. If the user switches to another and back, it
    // applies again for the first and never for the other.
    if (!fState.startDatabase.isEmpty() && fState.startDatabase == name && !fState.startZielDir.isEmpty()) {
        dest = fState.startZielDir;
    } else {
        dest = qzRegReadValue(QString::fromLatin1(kBackupKey), name, qz::rtl::Variant(QString()),
                              qzRegTypeString)
                   .toString()
                   .trimmed();
        // With false the folder is just looked for. A remembered folder that is gone, such as an
        // unplugged drive, is given up rather than created anew.
        if (!dest.isEmpty() && !qzCheckDirExists(dest, false)) dest.clear();
        if (dest.isEmpty()) {
            dest = vERPsettings->ActiveConfig().qzroot + QStringLiteral("qzdbbackups/");
            qzCheckDirExists(dest, true);
        }
    }
    eZielDir->setText(dest);
    fInitialized = was;
}

// Keeps the registry in step with the field, half-typed paths included. That is why the readers of
// this value check that the folder exists before they use it.
void TqzBackupTool::eZielDirChange() {
    const QString name = vERPsettings->ActiveConfig_Name();
    // Without an active configuration there is no name to store the folder under.
    if (name.isEmpty()) return;
    qzRegWriteValue(QString::fromLatin1(kBackupKey), name, qz::rtl::Variant(eZielDir->text()),
                    qzRegTypeString, true);
}

void TqzBackupTool::bDestSelectClick() {
    QString folder =
        QFileDialog::getExistingDirectory(this, dotranslate(QStringLiteral("dirSelect")), eZielDir->text());
    // A cancelled dialog returns an empty string; the field and the remembered folder stay as they
    // are.
    if (folder.isEmpty()) return;
    qzAddBackslash(folder);
    eZielDir->setText(folder);
}

void TqzBackupTool::bnav_backupClick() {
    mPAGE->setCurrentWidget(pageBackup);
}
void TqzBackupTool::bnav_restoreClick() {
    mPAGE->setCurrentWidget(pageRestore);
}
void TqzBackupTool::bnav_helpClick() {
    mPAGE->setCurrentWidget(pageHelp);
}
void TqzBackupTool::buttonSchliessenClick() {
    close();
}
// The state of the close button doubles as the sign of a running job: backup and restore both
// disable it, so the window's own close button is refused as well.
bool TqzBackupTool::FormCloseQuery() {
    return buttonSchliessen->isEnabled();
}

// Escape asks for an abort and counts as handled, so keyPressEvent does not pass it on to TqzForm.
// It still arrives during a backup because setRunning disables widgets inside the form and not the
// form itself.
bool TqzBackupTool::FormShortCut(int vkey) {
    if (vkey != qz::ui::vkEscape) return false;
    requestAbort();
    return true;
}

void TqzBackupTool::keyPressEvent(QKeyEvent* event) {
    if (FormShortCut(qz::ui::virtualKeyOf(*event))) return;
    TqzForm::keyPressEvent(event);
}

// The refusal must come before FormClose, which may replace the program file and must not do so in
// the middle of a run.
void TqzBackupTool::closeEvent(QCloseEvent* event) {
    if (!FormCloseQuery()) {
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TqzBackupTool::LngChangeComboCloseUp() {
    siLangRT_qzBackupTool.setLanguage(LngChangeCombo->currentIndex() + 1);
    qz::ui::setProgramLanguage(siLangRT_qzBackupTool.language()); // the dialogs' buttons follow
    applyTexts();
}

// Starts the unattended backup. With an unknown database it starts nothing but still emits
// backupFinished, so that whoever waits for the signal gets a result.
void TqzBackupTool::RunTimerTimer() {
    RunTimer.stop();
    if (fState.unknownDatabase) {
        // An unattended run must not back up another database than the one it was told.
        fLastOutcome = RunOutcome::Failed;
        Q_EMIT backupFinished(int(fLastOutcome));
        return;
    }
    // The button is disabled while a backup runs, so the timer cannot start a second one inside
    // it.
    if (bStartBackup->isEnabled()) bStartBackupClick();
}

void TqzBackupTool::FormClose() {
    // The update that the live update left for this program, in the updates folder that every
    // program shares (the name found without case; a missing file leaves the program alone).
    const QString folder = vERPsettings->UpdateDirectory();
    if (folder.isEmpty()) return;
    // The suffix is added to the full file name: "tool.exe" looks for "tool.exe.update" in the
    // updates folder.
    qzReplaceExeIfNewer(programFile(),
                        folder + QFileInfo(programFile()).fileName() + QStringLiteral(".update"));
}

// Appends one line with a time stamp. It returns an empty string on success and otherwise the
// file's name with the reason, and shows no box itself, so it can be used where nobody is at the
// screen.
QString TqzBackupTool::WriteErrorLog(const QString& vtext) {
    const QString line = QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")) +
                         QStringLiteral(" - ") + vtext;
    QFile f(errorLogFile());
    const QByteArray bytes = qz::text::encode(line, qz::text::Encoding::Ansi) + "\r\n";
    // All three steps are checked because QFile buffers: a full disk may show up only in the
    // flush, after the write has seemed to succeed.
    if (!f.open(QIODevice::Append) || f.write(bytes) != bytes.size() || !f.flush())
        return f.fileName() + QStringLiteral(": ") + f.errorString();
    return {};
}

// Writes the text to the error log and to stderr. If the log itself fails, stderr says so too,
// since that is the one channel left.
void TqzBackupTool::reportUnattended(const QString& vtext) {
    const QString unlogged = WriteErrorLog(vtext);
    // The error log keeps the text's CRs; a terminal or a cron mail needs line feeds.
    QString lines = vtext;
    // The pairs must be replaced first. The other way round, "a\r\nb" would become "a\n\nb", with
    // an empty line in it.
    lines.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    std::fprintf(stderr, "qzdatabasebackup: %s\n", lines.toLocal8Bit().constData());
    if (!unlogged.isEmpty())
        std::fprintf(stderr, "qzdatabasebackup: the error log cannot be written: %s\n",
                     unlogged.toLocal8Bit().constData());
}

// In an unattended run the entry also appears on stderr; otherwise it goes to the log alone,
// without a box.
void TqzBackupTool::errorLog(const QString& vtext) {
    if (fState.runUnattended)
        reportUnattended(vtext);
    else
        WriteErrorLog(vtext);
}

// The backup run gets this form as its host and reports through this and the following methods.
void TqzBackupTool::status(const QString& vtext) {
    ldbinfo->setText(vtext);
}

// Goes through qzMessageDlg, so a message of the backup run becomes a log entry when the run is
// unattended.
void TqzBackupTool::message(MsgDlgType vtype, const QString& vtext) {
    qzMessageDlg(vtext, vtype, qz::ui::mbOK);
}

// Sends a report of the backup run to the matching bar. The abort flags that the two zipper
// methods return are dropped here; abortRequested gives out the same flag.
void TqzBackupTool::progress(Bar vbar, int vpercent, const QString& vinfo) {
    switch (vbar) {
    case Bar::Overall:
        myZipperOverallProgress(vpercent);
        break;
    case Bar::File:
        myZipperFileProgress(vinfo, vpercent);
        break;
    case Bar::TempCopy:
        backupABbar->setValue(vpercent);
        break;
    }
}

bool TqzBackupTool::qzBackupProgress(int vpercent) {
    return myZipperOverallProgress(vpercent);
}

// The result is the abort flag: true means that the caller is to stop. The other progress methods
// follow the same rule.
bool TqzBackupTool::myZipperFileProgress(const QString& vfile, int vpercent) {
    backupFileProgressinfo->setText(vfile);
    if (backupFileProgress->value() != vpercent) backupFileProgress->setValue(vpercent);
    return fAbortBackup;
}

bool TqzBackupTool::myZipperOverallProgress(int vpercent) {
    backupbar_info->setText(QString::number(vpercent) + QLatin1Char('%'));
    if (backupbar->value() != vpercent) backupbar->setValue(vpercent);
    return fAbortBackup;
}

// The restore page's counterpart, with a flag of its own, fAbortRestore, so an aborted backup does
// not carry over into a restore.
bool TqzBackupTool::qzRestoreProgress(int vpercent) {
    if (restorebar->value() != vpercent) restorebar->setValue(vpercent);
    restorebar_info->setText(QString::number(vpercent) + QLatin1Char('%'));
    return fAbortRestore;
}

bool TqzBackupTool::myRestorerFileProgress(const QString& vinfo, int vpercent) {
    restoreABbar_info->setText(vinfo);
    if (restoreABbar->value() != vpercent) restoreABbar->setValue(vpercent);
    return fAbortRestore;
}

QString TqzBackupTool::GetArchivePassword() {
    return qz::backup::archivePasswordOf(*erpbackupdb);
}

// Switches logins to the database off or on again. Without an open connection it does nothing, so
// logins have to be enabled again before the connection is closed.
void TqzBackupTool::DBSperren(bool vlocked) {
    if (!erpbackupdb->isConnected()) return;
    erpbackupdb->execute(
        vlocked ? QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'TRUE')")
                : QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'FALSE')"));
}

// The run blocks the event loop, so pending events are handled here; without this the window would
// not repaint and Escape would not arrive. The flag is read afterwards, so a key press that was
// waiting counts in this very call.
bool TqzBackupTool::abortRequested() {
    QCoreApplication::processEvents();
    return fAbortBackup;
}

// Disabling mPAGE covers what lies on the pages. It is needed because abortRequested lets events
// through during a run, and a click could otherwise start a second run inside the first.
void TqzBackupTool::setRunning(bool vrunning) {
    for (QWidget* w : std::initializer_list<QWidget*>{bnav_backup, bnav_restore, bnav_help, mPAGE,
                                                      buttonSchliessen, bStartBackup, eDatabase})
        w->setEnabled(!vrunning);
}

// Undoes storePassword in reverse order: the tilde coding first, then the scrambling with the same
// keys. A missing entry and one that cannot be decoded both give an empty string, which
// connectForBackup takes as nothing stored.
QString TqzBackupTool::storedPassword(const QString& vname) {
    const QString stored =
        qz::inifile::IniFile(iniFile()).readString(QLatin1String(kDbPassSection), vname).trimmed();
    if (stored.isEmpty()) return QString();
    const qzScramblerKeys keys = qzGetScramblerKeys(QStringLiteral("login"));
    try {
        return qzDecryptString(keys.keyA, keys.keyB, qzDecodeTilde(stored));
    } catch (const std::exception&) {
        return QString();
    }
}

// Scrambles the password and codes the result with tildes before it goes into the ini file. A
// failure is shown and returned as false; it throws no standard exception to the caller.
bool TqzBackupTool::storePassword(const QString& vname, const QString& vpassword) {
    const qzScramblerKeys keys = qzGetScramblerKeys(QStringLiteral("login"));
    try {
        // The file holds the scrambled passwords: private from its first byte on.
        constexpr int kPrivateFileMode = 0600;
        qz::inifile::IniFile ini(iniFile(), kPrivateFileMode);
        ini.writeString(QLatin1String(kDbPassSection), vname,
                        qzEncodeTilde(qzEncryptString(keys.keyA, keys.keyB, vpassword)));
        return true;
    } catch (const std::exception& e) {
        qzMessageDlg(dotranslate(QStringLiteral("msg_backup_passnotstored"))
                         .replace(QLatin1String("%s"), qz::rtl::messageOf(e)),
                     MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
}

// Password order: password= (kept), QZ_BACKUP_PASSWORD, the stored [dbpass] value, the default
// setting. A stale stored value must not override what the caller gave on purpose.
bool TqzBackupTool::connectForBackup(const QString& vname) {
    ldbinfo->setText(dotranslate(QStringLiteral("msg_backup_connecting2db")));
    vERPsettings->setup_ads_Connection(vname, erpbackupdb);
    erpbackupdb->setUserName(QStringLiteral("ADSSYS"));
    QString password = fdbpass;
    // If neither source holds a value, fdbpass stays in use, which then is the default read in
    // FormCreate. With "a" in the environment and "b" in the ini file, "a" is taken.
    if (!fState.passwordGiven) {
        const QString env = qEnvironmentVariable("QZ_BACKUP_PASSWORD");
        const QString stored = storedPassword(vname);
        if (!env.isEmpty())
            password = env;
        else if (!stored.isEmpty())
            password = stored;
    }
    erpbackupdb->setPassword(password);
    erpbackupdb->setLoginPrompt(false);
    QString error;
    // The first attempt runs without a prompt. Its error is kept for the message below and is
    // overwritten if the second attempt fails too.
    try {
        erpbackupdb->open();
    } catch (const std::exception& e) {
        error = qz::rtl::messageOf(e);
        if (const auto* qe = dynamic_cast<const qz::rtl::Exception*>(&e)) error = qe->message();
    }
    // The second attempt lets the user enter the login. An unattended run must not come here, as
    // the prompt would wait for an answer that nobody gives.
    if (!erpbackupdb->isConnected() && !fState.runUnattended) {
        erpbackupdb->setLoginPrompt(true);
        try {
            erpbackupdb->open();
        } catch (const qz::rtl::Exception& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = qz::rtl::messageOf(e);
        }
    }
    if (!erpbackupdb->isConnected()) {
        qzMessageDlg(
            dotranslate(QStringLiteral("msg_backup_dbconnecterror")).replace(QLatin1String("%s"), error),
            MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    // Stored only after the connection has opened, so a wrong password is not kept. It is read
    // from the connection because the local variable knows nothing of one typed at the prompt. A
    // failure does not stop the backup; it is noted for the result at the end.
    if (fState.savePassToIni && !storePassword(vname, erpbackupdb->password())) fPassNotStored = true;
    return true;
}

// Reads the folder from the registry, which eZielDirChange keeps in step with the field. If the
// value is empty or the folder is gone, the one under the configuration's root is used and
// created, so a backup has a destination even when a remembered drive is missing.
QString TqzBackupTool::BackupDestination() {
    const __qzerp_config& c = vERPsettings->ActiveConfig();
    QString dest =
        qzRegReadValue(QString::fromLatin1(kBackupKey), c.name, qz::rtl::Variant(QString()), qzRegTypeString)
            .toString()
            .trimmed();
    if (dest.isEmpty() || !qzCheckDirExists(dest, false)) dest = c.qzroot + QStringLiteral("qzdbbackups/");
    qzAddBackslash(dest);
    // Shows the folder really used, if the list still shows this configuration. The change of text
    // also stores it, so a fallback becomes the remembered folder.
    if (eDatabase->currentText().compare(c.name, Qt::CaseInsensitive) == 0 && eZielDir->text() != dest)
        eZielDir->setText(dest);
    qzCheckDirExists(dest, true);
    return dest;
}

// Runs one backup from start to end and returns when it is over. Whatever happens on the way, the
// end is the same: the connection is closed, the controls are enabled and backupFinished is
// emitted with the outcome.
void TqzBackupTool::bStartBackupClick() {
    setRunning(true);
    backupbar->setValue(0);
    backupbar_info->setText(QStringLiteral("0%"));
    fAbortBackup = false;
    backupFileProgressinfo->clear();
    if (erpbackupdb->isConnected()) erpbackupdb->close();
    // Failed is the starting value, so a missing selection or a failed connection is reported as a
    // failure without further steps.
    fLastOutcome = RunOutcome::Failed;
    fPassNotStored = false;
    const QString name = eDatabase->currentText().trimmed();
    if (!name.isEmpty()) vERPsettings->ReadActiveConfig(name, true);
    if (eDatabase->currentIndex() < 0 || name.isEmpty()) {
        qzMessageDlg(dotranslate(QStringLiteral("msg_backup_dbnotselected")), MsgDlgType::Error,
                     qz::ui::mbOK);
    } else if (connectForBackup(name)) {
        qz::backup::BackupRunOptions o;
        o.configName = name;
        o.qzroot = vERPsettings->ActiveConfig().qzroot;
        o.destination = BackupDestination();
        o.tempDir = fState.tempDirBackups;
        // Remembered before the run makes its working copies; if the run is killed, the next start
        // finds the folder even without the same argument.
        if (!o.tempDir.isEmpty()) rememberWorkBase(o.tempDir);
        o.backupOptions = fState.backupOptions;
        o.compression = eCompressionMethod->currentIndex();
        o.encryption = eEncryptionMethod->currentIndex();
        o.reports = cReports->isChecked();
        o.frm = cFRM->isChecked();
        o.deleteOldBackups = cDeloldbackups->isChecked();
        o.backupDays = fState.backupDays;
        fdbislocal = erpbackupdb->connectionType() == QLatin1String("LOCAL");
        qz::backup::BackupRun run(*erpbackupdb, *this, o);
        fLastOutcome = run.run();
        // Brings the flag in line with the outcome when the run ended as aborted without the flag
        // having been set here.
        if (fLastOutcome == RunOutcome::Aborted) fAbortBackup = true;
        QString closing;
        if (fLastOutcome == RunOutcome::Done)
            closing = dotranslate(QStringLiteral("msg_backup_successfull"));
        else if (fLastOutcome == RunOutcome::Aborted)
            closing = dotranslate(QStringLiteral("msg_backup_aborted"));
        else
            closing = dotranslate(QStringLiteral("msg_backup_failed"));
        ldbinfo->setText(closing);
        // A failed run ends without a closing box; the status line shows it. Unattended runs get
        // no box at all.
        if (!fState.runUnattended && fLastOutcome != RunOutcome::Failed)
            qzMessageDlg(closing, MsgDlgType::Information, qz::ui::mbOK);
        // A successful unattended run stays silent, so a scheduled job leaves a trace here only
        // when it was aborted or failed.
        if (fState.runUnattended && fLastOutcome != RunOutcome::Done) reportUnattended(closing);
    }
    if (erpbackupdb->isConnected()) erpbackupdb->close();
    setRunning(false);
    // The archives may all be there: a password that storepass could not store still fails the
    // run's exit code.
    Q_EMIT backupFinished(
        int(fPassNotStored && fLastOutcome == RunOutcome::Done ? RunOutcome::Failed : fLastOutcome));
}

// The restore run's host: the restore page's labels and bars, boxes through the form's hook.
class TqzBackupToolRestoreHost : public qz::backup::RestoreHost {
public:
    // Keeps a reference to the form, so the form must outlive the host.
    explicit TqzBackupToolRestoreHost(TqzBackupTool& vform) : f(vform) {}
    QString text(const QString& vid) override { return f.dotranslate(vid); }
    void status(const QString& vtext) override { f.lrestoreinfo->setText(vtext); }
    void message(MsgDlgType vtype, const QString& vtext) override {
        lastMessage = vtext;
        f.qzMessageDlg(vtext, vtype, qz::ui::mbOK);
    }
    // In an unattended run the answer is false, because qzMessageDlg then answers No.
    bool confirm(const QString& vtext) override {
        return f.qzMessageDlg(vtext, MsgDlgType::Confirmation, qz::ui::mbYes | qz::ui::mbNo) == qz::ui::mrYes;
    }
    // An empty string means that there is no password. It stands alike for an unattended run, for
    // no user to ask, for a cancelled box and for an empty entry.
    QString askPassword() override {
        if (f.fState.runUnattended || !qz::ui::canAskUser()) return QString();
        bool ok = false;
        const QString pw = QInputDialog::getText(
            &f, f.dotranslate(QStringLiteral("msg_restore_enterpassword")),
            f.dotranslate(QStringLiteral("msg_password")), QLineEdit::Password, QString(), &ok);
        return ok ? pw : QString();
    }
    void errorLog(const QString& vtext) override { f.errorLog(vtext); }
    // Both bars of the restore page get the same percentage; the info text goes to the lower one.
    void progress(int vpercent, const QString& vinfo) override {
        f.qzRestoreProgress(vpercent);
        f.myRestorerFileProgress(vinfo, vpercent);
    }
    // Handles waiting events first, as in the backup, so that Escape and repainting get through
    // while the restore blocks.
    bool abortRequested() override {
        QCoreApplication::processEvents();
        return f.fAbortRestore;
    }
    bool unattended() const override { return f.fState.runUnattended; }

    // The run's last message (its closing one): the status line says it once the run is over.
    QString lastMessage;

private:
    TqzBackupTool& f;
};

void TqzBackupTool::setRestoreFile(const QString& vfile) {
    eRestoreFile->setText(vfile);
    eRestoreFile->setToolTip(vfile);
    // Archives differ in the end of their names (branch, time): the field shows the end of the
    // path and is at least as wide as the whole file name.
    const QFontMetrics fm(eRestoreFile->font());
    const int frame = eRestoreFile->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, eRestoreFile);
    // Adds the name's width, one spare character, the frame on both sides and the margins. With a
    // name of 200 pixels, an "x" of 7 and a frame of 1 the minimum is 200 + 7 + 2 + 6 = 215.
    eRestoreFile->setMinimumWidth(fm.horizontalAdvance(QFileInfo(vfile).fileName()) +
                                  fm.horizontalAdvance(QLatin1Char('x')) + 2 * frame + kLineEditMargins);
    eRestoreFile->setCursorPosition(int(vfile.size()));
    // An empty path or one that is not an existing file leaves the start button disabled.
    bRestoreStart->setEnabled(!vfile.isEmpty() && QFileInfo(vfile).isFile());
}

void TqzBackupTool::brestoreselectClick() {
    bRestoreStart->setEnabled(false);
    const QString file = QFileDialog::getOpenFileName(this, QString(), eRestoreFile->text(),
                                                      dotranslate(QStringLiteral("restore_filter")));
    if (!file.isEmpty()) setRestoreFile(file);
}

// Restores the chosen archive into the selected database: it asks for consent, connects, offers
// recovery mode if there is no connection, and then lets a RestoreRun do the work. Each way out
// after the setup calls finish, which makes the window usable again.
void TqzBackupTool::bRestoreStartClick() {
    using qz::backup::RestoreOutcome;
    // Disabling the close button also makes FormCloseQuery refuse to close the window while the
    // restore runs.
    for (QWidget* w : std::initializer_list<QWidget*>{bnav_backup, bnav_restore, bnav_help, buttonSchliessen,
                                                      eRestoreFile, restoreDBlist, bRestoreStart})
        w->setEnabled(false);
    restoreABbar_info->clear();
    restorebar_info->clear();
    lrestoreinfo->clear();
    fAbortRestore = false;
    if (erpbackupdb->isConnected()) erpbackupdb->close();
    // The outcome of the early exits below, where no restore has been started.
    fLastRestoreOutcome = RestoreOutcome::Cancelled;
    const QString name = restoreDBlist->currentText().trimmed();
    if (!name.isEmpty()) vERPsettings->ReadActiveConfig(name, true);
    // Has to be called on each path out, or the controls stay disabled and the window cannot be
    // closed. It tells of an abort whether the flag or the run's outcome reports it.
    auto finish = [&] {
        for (QWidget* w :
             std::initializer_list<QWidget*>{bnav_backup, bnav_restore, bnav_help, buttonSchliessen,
                                             eRestoreFile, restoreDBlist, bRestoreStart})
            w->setEnabled(true);
        if (fAbortRestore || fLastRestoreOutcome == RestoreOutcome::Aborted)
            qzMessageDlg(dotranslate(QStringLiteral("msg_restore_isaborted")), MsgDlgType::Warning,
                         qz::ui::mbOK);
    };
    if (restoreDBlist->currentIndex() < 0 || name.isEmpty()) {
        qzMessageDlg(dotranslate(QStringLiteral("msg_restore_selectdb")), MsgDlgType::Error, qz::ui::mbOK);
        finish();
        return;
    }
    // Asked before anything is connected or changed. An unattended run gets No from qzMessageDlg
    // and ends here with the outcome Cancelled.
    if (qzMessageDlg(dotranslate(QStringLiteral("msg_achtung_restore_overwrite")), MsgDlgType::Confirmation,
                     qz::ui::mbYes | qz::ui::mbNo) != qz::ui::mrYes) {
        finish();
        return;
    }
    lrestoreinfo->setText(dotranslate(QStringLiteral("msg_restore_connecting")));
    vERPsettings->setup_ads_Connection(name, erpbackupdb);
    erpbackupdb->setUserName(QStringLiteral("ADSSYS"));
    erpbackupdb->setPassword(fdbpass);
    erpbackupdb->setLoginPrompt(false);
    // The error is dropped because isConnected decides below, and a database that cannot be opened
    // is an expected case in a restore.
    try {
        erpbackupdb->open();
    } catch (const std::exception&) {
    }
    // As in connectForBackup, the login prompt is kept for runs with somebody at the screen.
    if (!erpbackupdb->isConnected() && !fState.runUnattended) {
        erpbackupdb->setLoginPrompt(true);
        try {
            erpbackupdb->open();
        } catch (const std::exception&) {
        }
    }
    // No connection does not have to end the restore, since the database may be the very thing
    // that was lost. If the user agrees, the run goes on with recovery set and the connection
    // closed.
    bool recovery = false;
    if (!erpbackupdb->isConnected()) {
        if (qzMessageDlg(dotranslate(QStringLiteral("msg_restore_noqzrootdbfound")), MsgDlgType::Confirmation,
                         qz::ui::mbYes | qz::ui::mbNo) != qz::ui::mrYes) {
            lrestoreinfo->clear();
            finish();
            return;
        }
        recovery = true;
    }
    const __qzerp_config& c = vERPsettings->ActiveConfig();
    qz::backup::RestoreRunOptions o;
    o.archive = eRestoreFile->text();
    o.qzroot = c.qzroot;
    o.restoreOptions = fState.restoreOptions;
    o.onlyExtract = fState.restoreOnlyExtract;
    o.recovery = recovery;
    // Local counts only if it is the sole kind of connection ticked: local and remote together
    // give false.
    o.configIsLocal = c.stdADS_LOCAL && !c.stdADS_REMOTE && !c.stdADS_INTERNET;
    // Declared before the run, so it is destroyed after it; its last message is still read once
    // the run is over.
    TqzBackupToolRestoreHost host(*this);
    qz::backup::RestoreRun run(*erpbackupdb, host, o);
    fLastRestoreOutcome = run.run();
    restorebar->setValue(100);
    restorebar_info->setText(QStringLiteral("100%"));
    // The last step's status ("Übernehme Wiederherstellung ...") is over: the outcome replaces it.
    lrestoreinfo->setText(host.lastMessage);
    if (erpbackupdb->isConnected()) erpbackupdb->close();
    finish();
}
