/*
 * Carries the update wizard from start to close: FormCreate finds the installation and opens its
 * database, the click handlers move from page to page, and FormClose puts a new program in place
 * and writes the log. Settings pass from the ini into fSettings and fPSET and from there to both
 * connections. They are read and written only while fOnline is set, so the database must be open
 * first. fAbort is the stop flag shared by the Abort button, the downloads and the end of the run.
 * Downloads process events in between, so handlers can be entered while one is running.
 */
#include "liveupdate/live_update_wizard.h"
#include "platform/rtl/exceptions.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/qzAdsTable.h"
#include "foundation/vhttp_indy_connections.h"
#include "foundation/ztools_encryption.h"
#include "foundation/ztools_files.h"
#include "foundation/ztools_registry.h"
#include "foundation/ztools_shellapi.h"
#include "foundation/zvrax3ini.h"
#include "liveupdate/update_files.h"

using namespace qz::liveupdate;
#include "platform/db/field.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <QUrl>

namespace {

using qz::rtl::Variant;

// Applies to both connections, the one for requests and the one for downloads.
constexpr int kHttpTimeOutMs = 40000;
constexpr int kGlobal = -1; // module and user of the live update's settings
const QString kFolder = QStringLiteral("LiveUpdate");

// Creates a named component under the given owner. The wizard keeps plain pointers to these and
// its destructor does not delete them.
template <class T> T* makeLuComponent(qz::rtl::Component* owner, const char* name) {
    auto* c = new T(owner);
    c->setName(QString::fromLatin1(name));
    return c;
}

// "%s" in a translated text takes the argument (the first one only, as Format would).
QString luFormat(const QString& vtext, const QString& varg) {
    QString out = vtext;
    const qsizetype at = out.indexOf(QLatin1String("%s"));
    if (at >= 0) out.replace(at, 2, varg);
    return out;
}

} // namespace

// Creates the components and connects their events, but opens neither database nor network
// connection; that is left to FormCreate and the later steps.
LiveUpdateWizard::LiveUpdateWizard(const QString& vprogramFile, qz::rtl::Component* vowner)
    : fProgramFile(vprogramFile) {
    // Without an owner from outside the wizard makes its own, so the components have one in either
    // case.
    if (!vowner) {
        fOwnRoot = std::make_unique<qz::rtl::Component>();
        vowner = fOwnRoot.get();
    }
    fOwner = vowner;
    fQZDB = makeLuComponent<tqzAdsConnection>(vowner, "QZDB");
    fQZDB->setAliasName(QStringLiteral("ZUVORE3ADD"));
    fNLDATEN = makeLuComponent<tqzAdsTAble>(vowner, "tNLDATEN");
    fNLDATEN->setConnection(fQZDB);
    fNLDATEN->setTableName(QStringLiteral("NLDATEN00"));
    fVRAX3INI = makeLuComponent<tqzAdsTAble>(vowner, "tVRAX3INI");
    fVRAX3INI->setConnection(fQZDB);
    fVRAX3INI->setTableName(QStringLiteral("VRAX3INI"));
    fZINI = makeLuComponent<tZVrax3Ini>(vowner, "tZINI");
    fERPsettings = makeLuComponent<tqzERPsettings>(vowner, "vERPsettings");

    fHTTP = makeLuComponent<tqzHTTP_indy_Connections>(vowner, "qzHTTP");
    fHTTP->setTimeOut(kHttpTimeOutMs);
    // Encryption is set up for the request connection only; fDownload gets no key and fetches the
    // files without this step.
    fHTTP->setProperty("doEncrypt", true);
    fHTTP->setProperty("EncryptKEY", serverSetting(kServerKeyValue, QString()).toLatin1());
    fHTTP->setProperty("EncryptIV", serverSetting(kServerIVValue, QString()).toLatin1());
    fDownload = makeLuComponent<tqzHTTP_indy_Connections>(vowner, "cdownload");
    fDownload->setTimeOut(kHttpTimeOutMs);
    // Download progress: the maximum starts the bar, each chunk moves it, the end fills it.
    fDownload->qzOnWorkBegin = [this](QObject*, TWorkMode, qint64 vmax) {
        fCurrBar.max = vmax;
        fCurrBar.position = 0;
        relayWork(0, 0);
    };
    fDownload->qzOnWork = [this](QObject*, TWorkMode, qint64 vcount) { relayWork(vcount, 1); };
    fDownload->qzOnWorkEnd = [this](QObject*, TWorkMode) { relayWork(fCurrBar.max, 2); };
    // One handler serves both connections. A name or password missing in the request is filled
    // from fPSET, and the request is changed only when proxyAuthorization reports success.
    const auto proxyAuth = [this](QObject*, tqzhttp_Authentication& a, bool& handled) {
        QString user = a.user.isEmpty() ? fPSET.UserName : a.user;
        QString password = a.password.isEmpty() ? fPSET.Password : a.password;
        handled = proxyAuthorization(user, password);
        if (handled) {
            a.user = user;
            a.password = password;
        }
    };
    fHTTP->qzOnProxyAuthorization = proxyAuth;
    fDownload->qzOnProxyAuthorization = proxyAuth;
}

LiveUpdateWizard::~LiveUpdateWizard() = default;

// Reads a text value from the machine part of the registry. A registry that cannot be read counts
// like a missing value, so callers get the default and need no handler, which matters in the
// constructor.
QString LiveUpdateWizard::serverSetting(const char* vname, const QString& vdefault) const {
    try {
        return qzRegReadValueHKLM(QString::fromLatin1(kServerKey), QString::fromLatin1(vname), vdefault,
                                  qzRegTypeString)
            .toString();
    } catch (const std::exception&) {
        return vdefault;
    }
}

QString LiveUpdateWizard::programDir() const {
    QString d = QFileInfo(fProgramFile).absolutePath();
    // The root directory already ends with a slash, so it does not get a second one.
    if (!d.endsWith(QLatin1Char('/'))) d += QLatin1Char('/');
    return d;
}

void LiveUpdateWizard::changed() const {
    if (onChanged) onChanged();
}

// Lines are only collected in memory; FormClose writes them to disk.
void LiveUpdateWizard::addlog(const QString& vtext) {
    fLog << vtext;
    changed();
}

void LiveUpdateWizard::showMessage(const QString& vtext, int vtype) {
    qz::ui::messageDlg(vtext, static_cast<qz::ui::MsgDlgType>(vtype), qz::ui::mbOK, qz::ui::mrOk);
}

// Lets clicks and repainting through during long work, which is how Abort gets noticed. Without an
// application object there are no events, and nothing happens.
void LiveUpdateWizard::processMessages() const {
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void LiveUpdateWizard::waitMs(int vms) const {
    // An event loop needs an application object; without one the thread simply sleeps.
    if (!QCoreApplication::instance()) {
        QThread::msleep(vms);
        return;
    }
    // A loop of its own keeps the window alive during the wait, so other handlers can run before
    // this returns.
    QEventLoop loop;
    QTimer::singleShot(vms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Moves the bar of the current file and passes the change on. vkind is 0 at the start, 1 for a
// chunk and 2 at the end.
void LiveUpdateWizard::relayWork(qint64 vcount, int vkind) {
    if (vkind == 1)
        fCurrBar.position = qMin(vcount, fCurrBar.max > 0 ? fCurrBar.max : vcount);
    else if (vkind == 2)
        fCurrBar.position = fCurrBar.max;
    changed();
    processMessages();
}

// Decides whether an address may be used for the update at all. vwhy may be null; it is filled
// only on refusal. The redirects are a separate matter, set on the connection by the callers.
bool LiveUpdateWizard::isAcceptedUpdateUrl(const QString& vurl, QString* vwhy) {
    if (qz::net::secureOrLoopback(QUrl(vurl.trimmed()))) return true;
    if (vwhy)
        *vwhy = QStringLiteral("Update-URL abgelehnt (nur https, http nur für die eigene Maschine): %1")
                    .arg(vurl);
    return false;
}

// ---------------------------------------------------------------- start and close

void LiveUpdateWizard::loadDictionary() {
    QString error;
    // QZROOT is named first and the program's folder second. No dictionary at all is accepted
    // silently, but one that fails to load leaves a line in the log.
    const QString file =
        qz::translate::findDictionaryFile(QStringLiteral("erp3.sib"), {fQZROOT, programDir()});
    if (!file.isEmpty() && !fTranslator.loadFile(file, &error)) addlog(error);
}

// Brings the wizard into its starting state. The order counts: QZROOT, then the database, then the
// settings, then the ERP program, as each step uses the one before. NoRoot leaves the window open
// with Next disabled, Terminate asks the caller to end, and only Ready sets fStarted.
LiveUpdateWizard::StartResult LiveUpdateWizard::FormCreate() {
    fPage = Page::pageInfo;
    fTranslator.setLanguage(qz::translate::readUserLanguage(kLanguageCount, qz::translate::kGerman));
    loadDictionary(); // the program's own dictionary until QZROOT's is known
    fLabelSystem.clear();
    // Cleared so that FormClose does not act on files noted before this start.
    fSelfUpdatePending = fReorgPending = false;
    fSelfUpdateFile.clear();
    fReorgFile.clear();

    qzGetExeDescription(fProgramFile, fExeSelf);
    fLog.clear();
    addlog(luFormat(tr(QStringLiteral("startliveupdateversion")), fExeSelf.vVersion));
    addlog(luFormat(QStringLiteral("Timestamp: %s"),
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyy.MM.dd HH:mm:ss"))));

    try {
        fERPsettings->qzRefresh();
        fQZROOT = fERPsettings->ActiveConfig().qzroot;
    } catch (const std::exception&) {
        // A configuration that cannot be read is treated like one without a root and reported just
        // below.
        fQZROOT.clear();
    }
    if (fQZROOT.trimmed().isEmpty() || !QFileInfo(fQZROOT).isDir()) {
        // Also cleared when the folder does not exist, because UpdateDirectory and fetchAgreement
        // take an empty root as the sign that there is none.
        fQZROOT.clear();
        showMessage(QStringLiteral("QZROOT directory not found!"), int(qz::ui::MsgDlgType::Error));
        fNextEnabled = false;
        changed();
        return StartResult::NoRoot;
    }
    // From here on paths are made by appending to fQZROOT, so the separator must be there first.
    qzAddBackslash(fQZROOT);
    fTempPath = fQZROOT + QStringLiteral("TEMP");
    addlog(QStringLiteral("Temp Path: \"%1\"").arg(fTempPath));
    qzCheckDirExists(fTempPath, true);
    qzAddBackslash(fTempPath);
    // Second call, now with QZROOT known, so a dictionary there can take the place of the first
    // one.
    loadDictionary();

    try {
        fERPsettings->setup_ads_Connection(fQZDB);
    } catch (const std::exception&) {
        // no usable configuration: the open below fails and says so
    }
    fQZDB->setLoginPrompt(false);
    try {
        fQZDB->open();
    } catch (const std::exception&) {
        // The configured login did not work: the second try turns the login prompt on and starts
        // with the user ADSSYS.
        fQZDB->setLoginPrompt(true);
        fQZDB->setUserName(QStringLiteral("ADSSYS"));
        fQZDB->setPassword(QString());
        try {
            fQZDB->open();
        } catch (const std::exception& e) {
            addlog(qz::rtl::messageOf(e));
        }
    }
    // Asks for the connection itself, which covers both tries and does not depend on which of them
    // raised an exception.
    if (!fQZDB->isConnected()) {
        fOnline = false;
        showMessage(tr(QStringLiteral("errorondbconnect")), int(qz::ui::MsgDlgType::Error));
        return StartResult::Terminate;
    }
    try {
        fNLDATEN->open();
        fVRAX3INI->open();
    } catch (const std::exception& e) {
        showMessage(qz::rtl::messageOf(e), int(qz::ui::MsgDlgType::Error));
        return StartResult::Terminate;
    }
    fTranslator.setLanguage(qz::translate::readUserLanguage(kLanguageCount, qz::translate::kGerman,
                                                            QStringLiteral("tsilanguage")));
    // Must come before LoadSettings, which returns at once while this is false.
    fOnline = true;

    addlog(QStringLiteral("loading connection settings"));
    LoadSettings();
    addlog(QStringLiteral("init directories"));
    for (const char* sub : {"LiveUpdate3", "REPORTS"})
        qzCheckDirExists(fQZROOT + QLatin1String(sub), true);
    // The standard updates folder, under the name it already has in a copied installation.
    qzCheckDirExists(tqzERPsettings::StandardUpdateDirectory(fQZROOT), true);

    // The name vrax3.bin has priority; VRAX3.EXE is looked for only when the first is not a file.
    QString erp = resolveInFolder(programDir(), QStringLiteral("vrax3.bin"));
    if (!QFileInfo(erp).isFile()) erp = resolveInFolder(programDir(), QStringLiteral("VRAX3.EXE"));
    const bool erpFound = qzGetExeDescription(erp, fErpVersion);
    addlog(luFormat(QStringLiteral("found ERP version: %s"), fErpVersion.vVersion));
    addlog(luFormat(QStringLiteral("QZROOT directory: %s"), fQZROOT));
    addlog(luFormat(QStringLiteral("Updates directory: %s"), UpdateDirectory()));
    // Checked after the log lines, so the log shows root and updates folder even when the program
    // was not found.
    if (!erpFound) {
        showMessage(tr(QStringLiteral("vrax3notfound")), int(qz::ui::MsgDlgType::Error));
        return StartResult::Terminate;
    }

    fCaption = luFormat(tr(QStringLiteral("captioninfo")), fExeSelf.vVersion);
    fLabelSystem = QStringLiteral("LiveUpdate Version: %1\n\nERP Version: %2\nERP-Root: %3\n")
                       .arg(fExeSelf.vVersion, fErpVersion.vVersion, fQZROOT);
    // The installed version goes along as vstart.
    fHistoryLink = serverSetting(kServerUrlValue, QString::fromLatin1(kDefaultServer)) +
                   QStringLiteral("/html/vrax3history.html?vstart=") + fErpVersion.vVersionDATA;
    fStarted = true;
    fNextEnabled = true;
    changed();
    return StartResult::Ready;
}

// Finishes what the downloads left open: first the wizard's own program, then the reorg program,
// and last the log, so that the messages of both steps are in it.
void LiveUpdateWizard::FormClose() {
    if (fSelfUpdatePending) {
        // Replaced only now, when the wizard's work is done. A refusal is logged and closing goes
        // on.
        if (!qzReplaceExeIfNewer(fProgramFile, fSelfUpdateFile))
            addlog(QStringLiteral("self update not applied: %1").arg(fSelfUpdateFile));
        // Cleared so that a second call does not repeat the step.
        fSelfUpdatePending = false;
    }
    processMessages();
    if (fReorgPending) {
        const QString dir = programDir();
        QString name = QFileInfo(fReorgFile).fileName();
        // Gives the name to run: "qzsreorg3.exe.update" becomes "qzsreorg3.exe". The stored name
        // is in lower case, hence the comparison without regard to case.
        name.remove(QStringLiteral(".UPDATE"), Qt::CaseInsensitive);
        addlog(luFormat(QStringLiteral("Copy Reorg from %s"), fReorgFile));
        addlog(luFormat(QStringLiteral("Run Reorg at %s"), dir + name));
        try {
            // Taken from the shared updates folder: a link there is never followed.
            qzCopyFile(fReorgFile, dir + name, true, false, true);
            // Keeps the rights of the source and adds the right to execute, without which the
            // start below would fail.
            QFile::setPermissions(dir + name, QFile::permissions(fReorgFile) | QFileDevice::ExeOwner |
                                                  QFileDevice::ExeGroup | QFileDevice::ExeOther);
            qzStartProgram(dir + name, dir, QString());
        } catch (const std::exception& e) {
            addlog(QStringLiteral("Exception: ") + qz::rtl::messageOf(e));
        }
        fReorgPending = false;
    }
    QFileInfo self(fProgramFile);
    // Only the last extension is exchanged: "a.b.exe" logs to "a.b.log" beside the program.
    const QString logFile = programDir() + self.completeBaseName() + QStringLiteral(".log");
    writeFileAtomically(logFile, fLog.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
}

// ---------------------------------------------------------------- wizard

void LiveUpdateWizard::nextClicked() {
    if (!fNextEnabled) return;
    switch (fPage) {
    case Page::pageInfo:
    case Page::pageConfig:
        if (!fStarted) return;
        if (!fetchAgreement())
            showMessage(tr(QStringLiteral("getlicfromneterror")), int(qz::ui::MsgDlgType::Error));
        fPage = Page::pageSystemInfo;
        fBackEnabled = true;
        break;
    case Page::pageSystemInfo:
        // Disabled for the length of the request, so that a second click cannot start another one;
        // after a failure it is enabled again for a new try.
        fNextEnabled = false;
        changed();
        if (!get_update_filelist()) {
            fNextEnabled = true;
            break;
        }
        fPage = Page::pageLizenzvereinbarung;
        fNextCaptionId = QStringLiteral("startupdate");
        // Agreement is asked for anew each time this page is reached from the list, so Next stays
        // off until lizenzClick.
        fLizenzok = false;
        fNextEnabled = false;
        break;
    case Page::pageLizenzvereinbarung:
        // The second condition allows one download run per wizard, even after going back to this
        // page.
        if (!fLizenzok || fDownloadPageEntered) return;
        // Set before the work starts, because events handled during the downloads could bring
        // another click.
        fDownloadPageEntered = true;
        fPage = Page::pageStartDownloads;
        fNextEnabled = false;
        changed();
        download_files();
        send_update_finished();
        // The bar's last hundredth stands for the report; the last line says how the run ended.
        if (!fAbort.load()) fAllBar.position = fAllBar.max;
        // Depends on fAbort alone; a report that could not be sent does not change this line.
        addlog(tr(fAbort.load() ? QStringLiteral("updateaborted") : QStringLiteral("updatefinished")));
        break;
    case Page::pageStartDownloads:
        break;
    }
    changed();
}

// Only changes pages and buttons and undoes no work. The caption is set to the usual one first,
// and the case that needs another sets it afterwards.
void LiveUpdateWizard::backClicked() {
    if (!fBackEnabled) return;
    fNextCaptionId = QStringLiteral("next");
    switch (fPage) {
    case Page::pageLizenzvereinbarung:
        fPage = Page::pageSystemInfo;
        // Next fetches the list again from here, so the agreement page is not reached with an old
        // one.
        fNextEnabled = true;
        break;
    case Page::pageSystemInfo:
        fPage = Page::pageInfo;
        fBackEnabled = false;
        fNextEnabled = true;
        break;
    case Page::pageStartDownloads:
        // The downloads ran; the agreement page only shows the way back.
        fPage = Page::pageLizenzvereinbarung;
        // Stays off for good: lizenzClick does not enable it once the downloads have been entered.
        fNextEnabled = false;
        fNextCaptionId = QStringLiteral("startupdate");
        break;
    default:
        break;
    }
    changed();
}

// Starts the finish script after a run that was not aborted and lets the window close in every
// case. A script that is not an existing file is passed over without a message.
bool LiveUpdateWizard::finishClicked() {
    if (fPage == Page::pageStartDownloads && fDownloadsRan && !fAbort.load()) {
        const QString script = fSettings.finishscript.trimmed();
        if (!script.isEmpty() && QFileInfo(script).isFile()) {
            addlog(QStringLiteral("Finish script: %1").arg(script));
            qzStartProgram(script, QFileInfo(script).absolutePath(), QString());
        }
    }
    return true;
}

// Opens the settings from the first page only. Next is locked meanwhile; bie_abortClick brings it
// back.
void LiveUpdateWizard::customButtonClick() {
    if (fPage != Page::pageInfo) return;
    fConfigVisible = true;
    fPage = Page::pageConfig;
    fNextEnabled = false;
    changed();
}

void LiveUpdateWizard::bie_saveClick() {
    SaveSettings();
    // Reading back also hands the new proxy data to both connections, so it works without a
    // restart.
    LoadSettings();
    showMessage(tr(QStringLiteral("configsaved")), int(qz::ui::MsgDlgType::Information));
    // Used here only to leave the page; the settings are already stored.
    bie_abortClick();
}

void LiveUpdateWizard::bie_abortClick() {
    fConfigVisible = false;
    fPage = Page::pageInfo;
    // After a failed start Next stays locked, as the later steps need what FormCreate sets up.
    fNextEnabled = fStarted;
    changed();
}

void LiveUpdateWizard::lizenzClick(bool vaccepted) {
    fLizenzok = vaccepted;
    // On other pages only the choice is kept, since Next has a different meaning there.
    if (fPage == Page::pageLizenzvereinbarung) fNextEnabled = vaccepted && !fDownloadPageEntered;
    changed();
}

// Only raises the flag. The loops of the download check it between files and tries, so the run
// ends a little later, not within this call.
void LiveUpdateWizard::babortupdateClick() {
    fAbort.store(true);
    addlog(QStringLiteral("Aborting Update !"));
}

// ---------------------------------------------------------------- settings

QString LiveUpdateWizard::storedPassword(const QString& vclear) {
    if (vclear.isEmpty()) return {};
    const qzScramblerKeys keys = qzGetScramblerKeys(QStringLiteral("liveupdate"));
    return QString::fromLatin1(kProtectedMarker) +
           qzEncodeTilde(qzEncryptString(keys.keyA, keys.keyB, vclear));
}

QString LiveUpdateWizard::clearPassword(const QString& vstored) {
    const QString marker = QString::fromLatin1(kProtectedMarker);
    if (!vstored.startsWith(marker)) return vstored; // stored in clear by an earlier version
    try {
        const qzScramblerKeys keys = qzGetScramblerKeys(QStringLiteral("liveupdate"));
        // Undoes the steps of storedPassword in reverse order, with keys from the same name; a
        // different name would make stored passwords unreadable.
        return qzDecryptString(keys.keyA, keys.keyB, qzDecodeTilde(vstored.mid(marker.size())));
    } catch (const std::exception&) {
        // A damaged entry counts as no password, so loading the other settings goes on.
        return {};
    }
}

// Reads the settings from the ini into fSettings, replacing unsaved changes, and then sets up the
// proxy. Without a database it does nothing, and the present values remain.
void LiveUpdateWizard::LoadSettings() {
    if (!fOnline) return;
    fZINI->Initialize(fQZDB);
    // Branch 1 is used when the table is empty or cannot be read; otherwise the first record
    // decides.
    int branch = 1;
    try {
        if (!fNLDATEN->active()) fNLDATEN->open();
        fNLDATEN->first();
        if (!fNLDATEN->eof()) branch = fNLDATEN->fieldByName(QStringLiteral("NL"))->asInteger();
    } catch (const std::exception&) {
        branch = 1;
    }
    // Set before the first readini, so that all values below are read for this branch.
    fZINI->setqzNL(branch);
    fSettings.pactive = fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("UseProxy"), false).toBool();
    fSettings.pserver =
        fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyServer"), QString()).toString();
    fSettings.pport =
        fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPort"), QStringLiteral("8080"))
            .toString();
    fSettings.puser =
        fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyUser"), QString()).toString();
    fSettings.ppass = clearPassword(
        fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPassword"), QString()).toString());
    fSettings.finishscript =
        fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("FinishScript"), QString()).toString();
    set_proxysettings();
    changed();
}

// Writes fSettings to the ini, the password in its protected form. vwarn only controls the message
// about a missing script.
void LiveUpdateWizard::SaveSettings(bool vwarn) {
    if (!fOnline) return;
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("UseProxy"), QString(), fSettings.pactive);
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyServer"), QString(), fSettings.pserver);
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPort"), QString(), fSettings.pport);
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyUser"), QString(), fSettings.puser);
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPassword"), QString(),
                    storedPassword(fSettings.ppass));
    fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("FinishScript"), QString(),
                    fSettings.finishscript);
    const QString script = fSettings.finishscript.trimmed();
    // The path is saved even when no file is there; the user is warned, and finishClicked checks
    // again before starting it.
    if (vwarn && !script.isEmpty() && !QFileInfo(script).isFile())
        showMessage(tr(QStringLiteral("luerrfinishscriptfnf")), int(qz::ui::MsgDlgType::Warning));
}

// Reads the proxy data from the ini, not from fSettings, so changes count only after saving. It
// then gives the same data to both connections.
void LiveUpdateWizard::set_proxysettings() {
    // Starts from defaults, so a proxy that was switched off is also taken out of the connections
    // below.
    fPSET = _qzproxysettings{};
    if (fOnline && fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("UseProxy"), false).toBool()) {
        fPSET.basicAuthentication = true;
        fPSET.UserName =
            fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyUser"), QString()).toString();
        fPSET.Password = clearPassword(
            fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPassword"), QString()).toString());
        fPSET.server =
            fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyServer"), QString()).toString();
        bool ok = false;
        fPSET.port =
            fZINI->readini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPort"), QStringLiteral("8080"))
                .toString()
                .trimmed()
                .toInt(&ok);
        // Applies when the text is not a whole number: " 3128 " gives 3128, while "abc" or an
        // empty text gives 8080.
        if (!ok) fPSET.port = 8080;
    }
    for (tqzHTTP_indy_Connections* h : {fHTTP, fDownload}) {
        tqzhttp_ProxyParams* p = h->qzProxyParams();
        p->BasicAuthentication = fPSET.basicAuthentication;
        p->ProxyServer = fPSET.server;
        p->ProxyPort = fPSET.port;
        p->ProxyUsername = fPSET.UserName;
        p->ProxyPassword = fPSET.Password;
    }
}

// Asks the user for the proxy login and keeps the answer for this session and, with a database,
// for the next. False tells the connection that there is no login to offer, and then nothing is
// changed or stored.
bool LiveUpdateWizard::proxyAuthorization(QString& vuser, QString& vpassword) {
    QString user = vuser;
    QString password = vpassword;
    const QString caption = QStringLiteral("Proxy Authentication");
    // Without an input function nobody can be asked.
    if (!askInput) return false;
    const bool gotUser = askInput(caption, QStringLiteral("Proxy-Username:"), user, false);
    const bool gotPassword = askInput(caption, QStringLiteral("Proxy-Password:"), password, true);
    // Cancelling one prompt keeps the value that came in for it, so the user can correct just the
    // password.
    if (!gotUser) user = vuser;
    if (!gotPassword) password = vpassword;
    if (user.isEmpty() && password.isEmpty()) return false;
    vuser = user;
    vpassword = password;
    fSettings.puser = user;
    fSettings.ppass = password;
    // The event handler fills missing data from fPSET, so the next request for a login starts with
    // this one.
    fPSET.UserName = user;
    fPSET.Password = password;
    if (fOnline) {
        fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyUser"), QString(), user);
        fZINI->writeini(kGlobal, kGlobal, kFolder, QStringLiteral("ProxyPassword"), QString(),
                        storedPassword(password));
    }
    changed();
    return true;
}

// Gives the address for both the list and the final report. The registry address serves as the
// default, and with a database the value erp_update_url takes its place. The result is not checked
// here; the callers do that with isAcceptedUpdateUrl.
QString LiveUpdateWizard::get_update_url() {
    const QString def = serverSetting(kServerUrlValue, QString::fromLatin1(kDefaultServer)) +
                        QStringLiteral("/ERP/erp_client.php");
    if (!fOnline) return def;
    return fZINI
        ->checkcreatevalue(kGlobal, kGlobal, QStringLiteral("setup"), QStringLiteral("erp_update_url"),
                           QStringLiteral("ERP Update Url Server"), def)
        .toString()
        .trimmed();
}

QString LiveUpdateWizard::UpdateDirectory() const {
    // Without a root there is no updates folder; the empty result spares the settings object a
    // question it has no basis for.
    if (fQZROOT.isEmpty()) return {};
    return fERPsettings->UpdateDirectory();
}
