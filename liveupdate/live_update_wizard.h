// The live update without its window: start, settings, the wizard's page steps, the update list,
// the downloads, the end report and the close. TQZUpdate (qzsliveupdate3unit) binds its controls
// to it; tests drive it directly against a registry folder, an ERP database and a loopback
// update server.
//
// Safety rules beyond a plain download (the list carries no signature, so the transport is
// what vouches for the files that become the next installed programs):
// - Every request goes to an https URL (certificate and host checked, never redirected to http
//   by platform/net); plain http is accepted only for loopback hosts (tests and demos).
// - A file name from the list or from a gzip header that could step out of the updates folder
//   is refused with a log line; the run goes on with the next entry.
// - Nothing incomplete gets a final name: a download is checked for its size in memory and
//   written by temporary file and rename; the unpacked ".update" file likewise (see
//   update_files.h). [version] in erpupdates.ini gets an entry only for a file that is there.
// - The update server's key and initialisation text and its address are settings of the
//   installation (HKEY_LOCAL_MACHINE kServerKey), never constants in the code; the proxy
//   password is stored scrambled behind kProtectedMarker (a clear value is still read).
#pragma once

#include "foundation/ztools_qzexeversion.h"
#include "liveupdate/update_list.h"
#include "platform/rtl/component.h"
#include "platform/translate/translate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

namespace qz::liveupdate {
struct GunzipResult;
}

class tqzAdsConnection;
class tqzAdsTAble;
class tZVrax3Ini;
class tqzERPsettings;
class tqzHTTP_indy_Connections;
class LiveUpdateVersionIni;

struct _qzproxysettings {
    bool usecache = false;
    bool basicAuthentication = false;
    QString UserName;
    QString Password;
    QString server;
    int port = 0;
};

// The values of the settings page as the form shows them.
struct LiveUpdateSettingsPage {
    bool pactive = false;
    QString pserver;
    QString pport = QStringLiteral("8080");
    QString puser;
    QString ppass;
    QString finishscript;
};

class LiveUpdateWizard {
public:
    enum class Page { pageInfo, pageConfig, pageSystemInfo, pageLizenzvereinbarung, pageStartDownloads };
    enum class StartResult { Ready, NoRoot, Terminate };

    // Machine-hive settings of the update server.
    static constexpr const char* kServerKey = "\\Software\\Norquell\\Norquell ERP\\LiveUpdate";
    static constexpr const char* kServerUrlValue = "UpdateServer"; // address, default kDefaultServer
    static constexpr const char* kServerKeyValue = "EncryptKEY";   // the shared key
    static constexpr const char* kServerIVValue = "EncryptIV";     // the initialisation text
    static constexpr const char* kDefaultServer = "https://liveupdate.norquell.de";
    static constexpr const char* kProtectedMarker = "{qzlu}";
    static constexpr int kLanguageCount = 6;

    // vprogramFile: the running program (its folder holds vrax3.bin and receives the log).
    explicit LiveUpdateWizard(const QString& vprogramFile, qz::rtl::Component* vowner = nullptr);
    ~LiveUpdateWizard();

    // ---- start and close
    StartResult FormCreate();
    void FormClose();

    // ---- wizard
    Page page() const { return fPage; }
    bool nextEnabled() const { return fNextEnabled; }
    bool backEnabled() const { return fBackEnabled; }
    bool finishEnabled() const { return fFinishEnabled; }
    bool abortEnabled() const { return fAbortEnabled; }
    bool lizenzok() const { return fLizenzok; }
    QString nextCaptionId() const { return fNextCaptionId; }
    // Next, Back and Finish as qzWizardButtonClick handles them; Finish returns true when the
    // window is to close.
    void nextClicked();
    void backClicked();
    bool finishClicked();
    void customButtonClick(); // "Einstellungen"
    void bie_saveClick();
    void bie_abortClick();
    void lizenzClick(bool vaccepted); // the two radio buttons
    void babortupdateClick();

    // ---- settings
    LiveUpdateSettingsPage& settingsPage() { return fSettings; }
    void LoadSettings();
    // vwarn: the warning about a finish script that does not exist; only the user's own saving
    // of the settings page warns (the update list saves the settings again on its way).
    void SaveSettings(bool vwarn = true);
    void set_proxysettings();
    const _qzproxysettings& PSET() const { return fPSET; }
    QString get_update_url();
    QString UpdateDirectory() const;
    // Proxy credentials: two input boxes "Proxy Authentication" through askInput (defaults: the
    // current values); true when a user name or password was entered, which then is stored.
    bool proxyAuthorization(QString& vuser, QString& vpassword);
    // Asks for one line (value holds the default); false when cancelled. The form sets a dialog;
    // empty: nobody is asked.
    std::function<bool(const QString& caption, const QString& prompt, QString& value, bool secret)> askInput;

    // ---- list and downloads
    bool get_update_filelist();
    void download_files();
    bool send_update_finished();
    bool getfile(const QString& vURL, const QString& vlocalFileName, qint64 vRemoteFileSize,
                 const QString& vsuffix, bool vdounzip);
    int UNZIP(const QString& vsource, const QString& vDestPath, const QString& vsuffix);
    // Fetches the agreement text into QZROOT "QZL3_LICENSE.RTF"; its plain text on success.
    bool fetchAgreement();
    QString agreementText() const { return fAgreementText; }

    const QList<_remotefilelist>& ffilelist_bin() const { return fFilelistBin; }
    const QList<_remotefilelist>& ffilelist_ads() const { return fFilelistAds; }
    qint64 fbytes_bin() const { return fBytesBin; }
    qint64 fbytes_ads() const { return fBytesAds; }
    bool aborted() const { return fAbort.load(); }
    bool selfUpdatePending() const { return fSelfUpdatePending; }
    QString selfUpdateFile() const { return fSelfUpdateFile; }
    bool reorgPending() const { return fReorgPending; }
    QString reorgFile() const { return fReorgFile; }

    // ---- what the window shows
    QString QZROOT() const { return fQZROOT; }
    bool vONLINE() const { return fOnline; }
    QString vlabelsystem() const { return fLabelSystem; }
    QString caption() const { return fCaption; }
    QString historyLink() const { return fHistoryLink; }
    const QStringList& vLOG() const { return fLog; }
    void addlog(const QString& vtext);
    struct Bar {
        qint64 max = 100;
        qint64 position = 0;
        QString text;
    };
    const Bar& currbar() const { return fCurrBar; }
    const Bar& allbar() const { return fAllBar; }
    // Called after every change of the bars, the log, the page or the buttons.
    std::function<void()> onChanged;

    qz::translate::Translator& translator() { return fTranslator; }
    QString tr(const QString& vid) const { return fTranslator.translate(vid); }
    QString programFile() const { return fProgramFile; }
    QString programDir() const; // ends in "/"
    const QZExeDescription& vEXEself() const { return fExeSelf; }
    tqzAdsConnection* QZDB() const { return fQZDB; }
    tqzHTTP_indy_Connections* qzHTTP() const { return fHTTP; }
    tqzHTTP_indy_Connections* cdownload() const { return fDownload; }

    // True for an https URL, or an http URL of a loopback host; else false with *vwhy.
    static bool isAcceptedUpdateUrl(const QString& vurl, QString* vwhy = nullptr);

private:
    void changed() const;
    void showMessage(const QString& vtext, int vtype);
    void processMessages() const;
    void waitMs(int vms) const;
    void loadDictionary();
    void downloadList(const QList<_remotefilelist>& vlist, const QString& vroot, bool vbin,
                      LiveUpdateVersionIni& vini);
    void noteSelfAndReorg(const QString& vname, const QString& vlocal);
    // Writes the file's version into erpupdates.ini; false (the run aborted, the user told) when
    // it could not.
    bool recordVersion(LiveUpdateVersionIni& vini, const QString& vname, const QString& vversion);
    int unzipResult(const qz::liveupdate::GunzipResult& vresult, const QString& vsource);
    void relayWork(qint64 vcount, int vkind);
    QString storedPassword(const QString& vclear);
    QString clearPassword(const QString& vstored);
    QString serverSetting(const char* vname, const QString& vdefault) const;

    QString fProgramFile;
    std::unique_ptr<qz::rtl::Component> fOwnRoot;
    qz::rtl::Component* fOwner = nullptr;
    tqzAdsConnection* fQZDB = nullptr;
    tqzAdsTAble* fNLDATEN = nullptr;
    tqzAdsTAble* fVRAX3INI = nullptr;
    tZVrax3Ini* fZINI = nullptr;
    tqzERPsettings* fERPsettings = nullptr;
    tqzHTTP_indy_Connections* fHTTP = nullptr;
    tqzHTTP_indy_Connections* fDownload = nullptr;
    qz::translate::Translator fTranslator{kLanguageCount};

    QString fQZROOT;
    QString fTempPath;
    bool fOnline = false;
    bool fStarted = false;
    _qzproxysettings fPSET;
    LiveUpdateSettingsPage fSettings;
    QList<_remotefilelist> fFilelistBin;
    QList<_remotefilelist> fFilelistAds;
    qint64 fBytesBin = 0;
    qint64 fBytesAds = 0;
    QString fRoot, fRootBin, fRootAds;
    QZExeDescription fExeSelf;
    QZExeDescription fErpVersion;
    QString fLabelSystem;
    QString fCaption;
    QString fHistoryLink;
    QString fAgreementText;
    QStringList fLog;
    Bar fCurrBar;
    Bar fAllBar;
    qint64 fAllBase = 0; // allbar position before the running file

    std::atomic<bool> fAbort{false};
    bool fDownloadsRan = false;
    bool fDownloadPageEntered = false; // once per run
    bool fUnpackFailed = false;
    bool fSelfUpdatePending = false;
    QString fSelfUpdateFile;
    bool fReorgPending = false;
    QString fReorgFile;

    Page fPage = Page::pageInfo;
    bool fConfigVisible = false;
    bool fNextEnabled = true;
    bool fBackEnabled = false;
    bool fFinishEnabled = false;
    bool fAbortEnabled = false;
    bool fLizenzok = false;
    QString fNextCaptionId = QStringLiteral("next");
};
