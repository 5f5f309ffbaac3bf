// The connection setup program qzssetup3 without its window: the configuration list, new, save
// and delete of named configurations, the root folder check, and the local server's
// adslocal.cfg [SETTINGS]. TQZ3SU (starter/qzssetup3/MainForm.h) binds its controls to it.
// Messages go through the message hook (qz::ui::messageDlg); the texts are the dictionary's
// (qzssetup3.sil), keyed by id, German by default.
#pragma once

#include "foundation/erpsettingsunit.h"
#include "platform/translate/translate.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

// What the configuration page shows.
struct TqzSetupConfigFields {
    QString name; // the list box's text
    QString econfig_description;
    QString sQZROOT;
    bool valocal = false;
    bool varemote = false;
    bool vaAIS = false;
    bool vaCompression = false;
    QString vaREMOTEPORT = QStringLiteral("0");
    int vaCOMMtype = 0;
};

class TqzSetupWizard {
public:
    static constexpr const char* kPlaceholderRoot = "%QZROOT% bitte einstellen";

    TqzSetupWizard();

    qz::translate::Translator& translator() { return fTranslator; }
    QString tr(const QString& vid) const { return fTranslator.translate(vid); }
    // Loads the dictionary file (beside the program) and the user's language.
    void loadLanguage(const QString& vdictionaryFile);

    // FormCreate's start: environment labels, the server settings and the configuration list.
    void START();
    QString vwinuser() const { return fWinUser; }
    QString vwinpc() const { return fWinPc; }

    // ---- configurations
    void FillConfigList(const QString& vname);
    const QStringList& vSETUPBOX() const { return fNames; }
    int selectedIndex() const { return fSelected; }
    void select(int vindex); // vSETUPBOXChange
    TqzSetupConfigFields& fields() { return fFields; }
    // The answer of the input box "NEUE KONFIGURATION ANLEGEN" (empty: cancelled).
    void bsu_NEUClick(const QString& vanswer);
    bool SUSpeichern(bool vmessages);
    // vconfirm answers the question; true when deleted.
    bool bSU_DelClick(const std::function<bool(const QString& question)>& vconfirm);
    // The folder chosen in the browser: checked for db/zuvore3.add; true when taken.
    bool takeRootFolder(const QString& vfolder);
    // The folder the browser starts at (the folder part of the current root text).
    QString browseStart() const;

    // ---- server settings
    QString eadsfile() const { return fAdsFile; }
    QList<QPair<QString, QString>>& vADSS() { return fAdsRows; }
    void LoadSettings();
    void SaveSettings();

    tqzERPsettings& settings() { return fSettings; }

private:
    void error(const QString& vtext);
    void info(const QString& vtext);

    qz::translate::Translator fTranslator{qz::translate::kLanguageCount};
    bool fFirstStart = false; // no configuration before this program's settings were made
    tqzERPsettings fSettings;
    QString fWinUser;
    QString fWinPc;
    QStringList fNames;
    int fSelected = -1;
    TqzSetupConfigFields fFields;
    QString fAdsFile;
    QList<QPair<QString, QString>> fAdsRows;
};
