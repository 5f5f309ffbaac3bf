/*
 * Holds the setup's state and does its work without knowing the window. START() reads the server
 * settings file into rows and the configurations into a list of names; select() then loads one
 * configuration into fFields, which the window shows and edits. Saving builds a complete
 * configuration from fFields and writes it under its name, while creating and deleting end by
 * rebuilding the list. Messages go through error() and info(), and only the delete question is
 * asked through a function the caller supplies.
 */
#include "starter/qzssetup3_wizard.h"

#include "foundation/ztools_registry.h"
#include "foundation/ztools_shellapi.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"

#include <QDir>
#include <QFileInfo>

namespace {
// Has to be answered before config_read_list() runs, because that first read writes a default
// configuration. Opening read-only creates no key. If the registry cannot be read the answer is
// false, so that a failure is not taken for a first start and nothing gets replaced.
bool setupHasNoConfiguration() {
    try {
        qz::registry::Registry r;
        return !r.openKeyReadOnly(tqzERPsettings::dbconfigKey()) ||
               (r.keyNames().isEmpty() && r.valueNames().isEmpty());
    } catch (const std::exception&) {
        return false;
    }
}
} // namespace

TqzSetupWizard::TqzSetupWizard() : fFirstStart(setupHasNoConfiguration()) {}

// An empty path leaves the translator without a dictionary, but the language is still set; German
// is the fallback.
void TqzSetupWizard::loadLanguage(const QString& vdictionaryFile) {
    if (!vdictionaryFile.isEmpty()) fTranslator.loadFile(vdictionaryFile);
    fTranslator.setLanguage(
        qz::translate::readUserLanguage(qz::translate::kLanguageCount, qz::translate::kGerman));
}

void TqzSetupWizard::error(const QString& vtext) {
    qz::ui::messageDlg(vtext, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
}
void TqzSetupWizard::info(const QString& vtext) {
    qz::ui::messageDlg(vtext, qz::ui::MsgDlgType::Information, qz::ui::mbOK, qz::ui::mrOk);
}

// If either step throws, one message is shown and the wizard keeps what was loaded up to then.
void TqzSetupWizard::START() {
    fWinPc = qzGetEnvironmentVariable(QStringLiteral("COMPUTERNAME"));
    fWinUser = qzGetEnvironmentVariable(QStringLiteral("USERNAME"));
    try {
        LoadSettings();
        FillConfigList(QString());
    } catch (const std::exception&) {
        error(tr(QStringLiteral("su_readerror")));
    }
}

void TqzSetupWizard::FillConfigList(const QString& vname) {
    // On a first start the library's first read has written its own default configuration;
    // the setup puts its own in place of it.
    const bool firstStart = fFirstStart;
    // Cleared at once, so that refilling after a new or deleted configuration does not repeat the
    // first-start replacement.
    fFirstStart = false;
    fSettings.config_read_list();
    if (firstStart || fSettings.Configs().isEmpty()) {
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("QZERP");
        c.description = QStringLiteral("Norquell ERP");
        c.qzroot = QString::fromLatin1(kPlaceholderRoot);
        c.stdADS_LOCAL = true;
        c.stdADS_REMOTE = true;
        fSettings.config_write(c);
        // Deleted after QZERP is there: a read of an empty list would write the default again.
        if (firstStart) fSettings.config_delete(QStringLiteral("erpconfig"));
        fSettings.config_read_list();
    }
    fNames.clear();
    for (const __qzerp_config& c : fSettings.Configs())
        fNames << c.name;
    fSelected = fNames.isEmpty() ? -1 : 0;
    QString name = vname;
    // No name given means the last active configuration; bsu_NEUClick() passes the new name to
    // have that one selected.
    if (name.isEmpty())
        name = qzRegReadValue(tqzERPsettings::initKey(), QStringLiteral("LastActiveDB"), QString(),
                              qzRegTypeString)
                   .toString();
    // Case is ignored: with the names QZERP and test, "TEST" selects index 1. Without a match the
    // first entry stays selected.
    for (int i = 0; i < fNames.size(); ++i)
        if (fNames.at(i).compare(name, Qt::CaseInsensitive) == 0) fSelected = i;
    select(fSelected);
}

void TqzSetupWizard::select(int vindex) {
    fSelected = vindex;
    // The index is stored before this test, so -1 stands for no selection. The fields then keep
    // their previous contents.
    if (vindex < 0 || vindex >= fNames.size()) return;
    try {
        const __qzerp_config c = fSettings.config_read(fNames.at(vindex), true);
        fFields.name = fNames.at(vindex);
        // A read root ends in "/"; the placeholder is no folder and is shown as stored.
        const QString placeholder = QString::fromLatin1(kPlaceholderRoot);
        fFields.sQZROOT = c.qzroot == placeholder + QLatin1Char('/') ? placeholder : c.qzroot;
        fFields.econfig_description = c.description;
        fFields.valocal = c.stdADS_LOCAL;
        fFields.varemote = c.stdADS_REMOTE;
        fFields.vaREMOTEPORT = QString::number(c.ads_port);
        fFields.vaAIS = c.stdADS_INTERNET;
        // Only 1 counts as on. Any other stored value shows as off and becomes 0 at the next save.
        fFields.vaCompression = c.ads_compression == 1;
        fFields.vaCOMMtype = c.ads_commtype;
    } catch (const std::exception&) {
        // a configuration that cannot be read shows what was there before
    }
}

void TqzSetupWizard::bsu_NEUClick(const QString& vanswer) {
    // " Test " becomes "test". Existing names are lowered for the comparison too, so two names
    // cannot differ in case alone.
    const QString name = vanswer.toLower().trimmed();
    if (name.isEmpty()) return;
    // Read again so that the check sees the configurations as they are stored now.
    fSettings.config_read_list();
    for (const __qzerp_config& c : fSettings.Configs())
        if (c.name.toLower() == name) {
            error(tr(QStringLiteral("su_nameexists")));
            return;
        }
    __qzerp_config c;
    c.id = 0;
    c.name = name;
    c.description = name;
    c.qzroot = QString::fromLatin1(kPlaceholderRoot);
    c.stdADS_LOCAL = true;
    fSettings.config_write(c);
    FillConfigList(name);
}

bool TqzSetupWizard::SUSpeichern(bool vmessages) {
    // A working copy, because qzGetUNCPath() may change it. The fields take it over only on
    // success, so after an error the typed path is still there.
    QString root = fFields.sQZROOT;
    if (qzGetUNCPath(root) != 0) {
        // Both spellings, "//" and "\\", count as a network path and get their own message.
        error(fFields.sQZROOT.startsWith(QLatin1String("//")) ||
                      fFields.sQZROOT.startsWith(QLatin1String("\\\\"))
                  ? tr(QStringLiteral("su_netpathnotfound"))
                  : tr(QStringLiteral("su_dirnotfound")));
        return false;
    }
    fFields.sQZROOT = root;
    __qzerp_config c;
    c.id = 0;
    c.name = fFields.name;
    c.description = fFields.econfig_description;
    c.qzroot = root;
    c.stdADS_LOCAL = fFields.valocal;
    c.stdADS_REMOTE = fFields.varemote;
    c.stdADS_INTERNET = fFields.vaAIS;
    c.ads_commtype = fFields.vaCOMMtype;
    c.ads_compression = fFields.vaCompression ? 1 : 0;
    bool ok = false;
    // " 1234 " gives 1234; an empty or non-numeric text is stored as 0 without a message.
    c.ads_port = fFields.vaREMOTEPORT.trimmed().toInt(&ok);
    if (!ok) c.ads_port = 0;
    if (!fSettings.config_write(c)) {
        error(tr(QStringLiteral("su_saveerror")));
        return false;
    }
    if (vmessages) info(tr(QStringLiteral("su_saved")));
    return true;
}

bool TqzSetupWizard::bSU_DelClick(const std::function<bool(const QString&)>& vconfirm) {
    // Built before deleting, since FillConfigList() puts the next configuration's name into
    // fFields and the message below must still name the deleted one.
    const QString head = QStringLiteral("Konfiguration \"") + fFields.name + QLatin1Char('"');
    // A missing confirm function counts as No.
    if (!vconfirm || !vconfirm(head + tr(QStringLiteral("su_deletequestion")))) return false;
    if (fSettings.config_delete(fFields.name)) {
        FillConfigList(QString());
        info(head + tr(QStringLiteral("su_deleted")));
        return true;
    }
    error(head + tr(QStringLiteral("su_deleteerror")));
    return false;
}

QString TqzSetupWizard::browseStart() const {
    QString start = fFields.sQZROOT;
    // Without the chop, absolutePath() would return the folder itself instead of its parent. For
    // "/data/erp/" the dialog starts in "/data/erp", or in "/data" if that folder does not exist.
    if (start.endsWith(QLatin1Char('/'))) start.chop(1);
    return QFileInfo(start).isDir() ? start : QFileInfo(start).absolutePath();
}

bool TqzSetupWizard::takeRootFolder(const QString& vfolder) {
    QString folder = vfolder;
    // The size test keeps the root "/" from becoming empty.
    if (folder.endsWith(QLatin1Char('/')) && folder.size() > 1) folder.chop(1);
    qzGetUNCPath(folder);
    // The separator must be there before the test, because the file's relative path is appended
    // directly. A folder counts as a root only if that file exists; otherwise the fields stay
    // untouched.
    qzAddBackslash(folder);
    if (!QFileInfo(folder + QStringLiteral("db/zuvore3.add")).isFile()) {
        error(tr(QStringLiteral("su_nodbfolder")));
        return false;
    }
    fFields.sQZROOT = folder;
    return true;
}

void TqzSetupWizard::LoadSettings() {
    // Emptied first, so that a failed read leaves no rows from an earlier one.
    fAdsRows.clear();
    fAdsFile = fSettings.get_adslocal_cfgfile();
    fAdsRows = qz::inifile::IniFile(fAdsFile).readSectionValues(QStringLiteral("SETTINGS"));
}

void TqzSetupWizard::SaveSettings() {
    try {
        qz::inifile::IniFile ini(fSettings.get_adslocal_cfgfile());
        // Keys are written in upper case. A blank value is skipped, so emptying a cell leaves the
        // file's entry as it is.
        for (const auto& row : fAdsRows)
            if (!row.second.trimmed().isEmpty())
                ini.writeString(QStringLiteral("SETTINGS"), row.first.toUpper(), row.second);
    } catch (const std::exception&) {
        // server settings that cannot be written are left as they were
    }
}
