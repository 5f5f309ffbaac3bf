/*
 * Keeps the database configurations, each in its own registry subkey under DBCONFIG, and remembers
 * which one is active. config_read turns a subkey into a __qzerp_config and derives its paths;
 * config_read_list does so for each subkey and, when there are none, first has migrate create them
 * from old single-string values or from defaults. fActiveConfig caches the active configuration,
 * with id -1 meaning that it must be read again. config_setactive publishes a choice to the
 * registry and to ADS.INI, and lastActiveName finds it again later. Names are lowered before a
 * configuration's key is opened, written or deleted.
 */
#include "foundation/erpsettingsunit.h"

#include "foundation/ztools_registry.h"
#include "foundation/ztools_shellapi_net.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

using qz::registry::Registry;

namespace {

constexpr int kTypeString = 1;
const QString kDictionary = QStringLiteral("db/zuvore3.add");

QString slashTerminated(QString p) {
    if (!p.endsWith(QLatin1Char('/'))) p += QLatin1Char('/');
    return p;
}

// A root stored with Windows separators ("\\srv\erp\") is taken in the native form.
QString nativeRoot(const QString& root) {
    if (root.startsWith(QLatin1String("\\\\"))) return QString(root).replace(QLatin1Char('\\'), QLatin1Char('/'));
    return root;
}

bool readBoolOr(const Registry& r, const QString& name, bool def) {
    try {
        return r.readBool(name);
    } catch (const qz::registry::RegistryError&) {
        return def;
    }
}

} // namespace

QString tqzERPsettings::initKey() { return QStringLiteral("\\Software\\Norquell\\Norquell Vrax3\\Init"); }

QString tqzERPsettings::dbconfigKey() { return initKey() + QStringLiteral("\\DBCONFIG\\"); }

QString tqzERPsettings::adsIniFile() { return qzGetSystemDir() + QStringLiteral("ADS.INI"); }

// applicationDirPath needs a QCoreApplication; before one exists the folder comes from the link
// /proc/self/exe. The result ends in a slash, since callers append file names directly.
QString tqzERPsettings::programDir() {
    if (QCoreApplication::instance()) return slashTerminated(QCoreApplication::applicationDirPath());
    return slashTerminated(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath());
}

// The port goes between host and path only for a network root with remote access on and a port
// above 0: //srv/erp/ with port 6262 gives //srv:6262/erp/, and vrax3add becomes
// //srv:6262/erp/db/zuvore3.add. Otherwise dbpathwithport is qzroot unchanged. The dictionary is
// appended without a separator, so qzroot must end in a slash.
void qzBuildConfigPaths(__qzerp_config& c) {
    c.dbpathwithport = c.qzroot;
    if (c.ads_port > 0 && c.stdADS_REMOTE && c.qzroot.startsWith(QLatin1String("//"))) {
        const QString rest = c.qzroot.mid(2);
        const qsizetype slash = rest.indexOf(QLatin1Char('/'));
        const QString host = slash < 0 ? rest : rest.left(slash);
        const QString remainder = slash < 0 ? QString() : rest.mid(slash);
        c.dbpathwithport = QStringLiteral("//") + host + QLatin1Char(':') + QString::number(c.ads_port) + remainder;
    }
    c.vrax3add = c.dbpathwithport + kDictionary;
}

// The old value is one string: two hex digits for the root's length, the root, one character each
// for local and remote, four hex digits for the port. From 0A//srv/erp/011876 come length 10, root
// //srv/erp/, local off, remote on and port 0x1876, which is 6262.
__qzerp_config qzParseOldConfigValue(const QString& vname, const QString& vvalue) {
    __qzerp_config c;
    c.id = 0;
    c.name = vname.trimmed().toLower();
    c.ErrorCode = -1;
    bool ok = false;
    const int rootLength = vvalue.left(2).toInt(&ok, 16);
    // The length must be checked before the flags and the port are indexed: a root of 10 needs at
    // least 2 + 10 + 6 = 18 characters, and further ones are ignored. These early returns keep
    // ErrorCode -1, which config_write refuses.
    if (vvalue.size() < 2 || !ok || vvalue.size() < 2 + rootLength + 6) return c;
    const int port = vvalue.mid(2 + rootLength + 2, 4).toInt(&ok, 16);
    if (!ok) return c;
    c.qzroot = nativeRoot(vvalue.mid(2, rootLength));
    c.stdADS_LOCAL = vvalue.at(2 + rootLength) == QLatin1Char('1');
    c.stdADS_REMOTE = vvalue.at(2 + rootLength + 1) == QLatin1Char('1');
    c.stdADS_INTERNET = false;
    c.ads_port = port;
    c.ads_commtype = 0;
    c.ads_compression = 0;
    c.ErrorCode = 0;
    qzBuildConfigPaths(c);
    return c;
}

tqzERPsettings::tqzERPsettings(qz::rtl::Component* owner) : qz::rtl::Component(owner) {
    fActiveConfig.id = -1;
    qzRefresh();
}

tqzERPsettings::~tqzERPsettings() { fConfigs.clear(); }

const __qzerp_config& tqzERPsettings::ActiveConfig() {
    if (fActiveConfig.id == -1) fActiveConfig = config_read(QString(), true);
    return fActiveConfig;
}

QString tqzERPsettings::ActiveConfig_Name() { return ActiveConfig().name; }

QString tqzERPsettings::lastActiveName() {
    Registry r;
    QString last;
    if (r.openKey(initKey(), true)) last = r.readString(QStringLiteral("LastActiveDB")).trimmed();
    if (!last.isEmpty() && r.keyExists(dbconfigKey() + last.toLower())) return last;
    // The remembered name is empty or its key is gone, so the first listed configuration stands
    // in. config_read_list calls config_read with the names it found, not with an empty one, so
    // this does not recurse.
    config_read_list();
    if (!fConfigs.isEmpty()) return fConfigs.first().name;
    return last;
}

__qzerp_config tqzERPsettings::config_read(const QString& vname, bool vCheckDrive) {
    QString name = vname.trimmed();
    if (name.isEmpty()) name = lastActiveName();
    name = name.toLower().trimmed();

    __qzerp_config c;
    Registry r;
    if (name.isEmpty() || !r.openKeyReadOnly(dbconfigKey() + name)) return c;
    c.id = 0;
    const QString keyPath = r.currentPath();
    c.name = keyPath.section(QLatin1Char('\\'), -1);
    c.description = r.readString(QStringLiteral("description"));
    c.qzroot = nativeRoot(r.readString(QStringLiteral("qzroot")));
    c.stdADS_LOCAL = r.readBool(QStringLiteral("ads_local"));
    c.stdADS_REMOTE = r.readBool(QStringLiteral("ads_remote"));
    c.stdADS_INTERNET = readBoolOr(r, QStringLiteral("ads_internet"), false);
    c.ads_port = r.readInteger(QStringLiteral("ads_port"));
    c.ads_commtype = r.readInteger(QStringLiteral("ads_commtype"));
    c.ads_collation = r.readString(QStringLiteral("ads_collation"));
    c.ads_compression = r.valueExists(QStringLiteral("ads_compression")) ? r.readInteger(QStringLiteral("ads_compression")) : 0;
    c.ads_tlscafile = r.readString(QStringLiteral("ads_tlscafile")).trimmed();

    c.ErrorCode = 0;
    if (vCheckDrive) c.ErrorCode = qzGetUNCPath(c.qzroot);
    // Must precede qzBuildConfigPaths: //srv/erp would otherwise give //srv/erpdb/zuvore3.add.
    c.qzroot = slashTerminated(c.qzroot);
    qzBuildConfigPaths(c);
    return c;
}

// Takes a copy, so the filled-in description does not reach the caller. The derived paths are not
// stored, since config_read rebuilds them. fConfigs and fActiveConfig are not updated here; they
// show the change only after qzRefresh.
bool tqzERPsettings::config_write(__qzerp_config c) {
    QString name = c.name.trimmed();
    if (name.isEmpty() || c.ErrorCode == -1) return false;
    if (c.description.trimmed().isEmpty()) c.description = name;
    name = name.toLower();
    try {
        Registry r;
        if (!r.openKey(dbconfigKey() + name, true)) return false;
        r.writeInteger(QStringLiteral("id"), c.id);
        r.writeString(QStringLiteral("name"), name);
        r.writeString(QStringLiteral("description"), c.description);
        r.writeString(QStringLiteral("qzroot"), c.qzroot);
        r.writeBool(QStringLiteral("ads_local"), c.stdADS_LOCAL);
        r.writeBool(QStringLiteral("ads_remote"), c.stdADS_REMOTE);
        r.writeBool(QStringLiteral("ads_internet"), c.stdADS_INTERNET);
        r.writeInteger(QStringLiteral("ads_port"), c.ads_port);
        r.writeInteger(QStringLiteral("ads_commtype"), c.ads_commtype);
        r.writeString(QStringLiteral("ads_collation"), c.ads_collation);
        r.writeInteger(QStringLiteral("ads_compression"), c.ads_compression);
        // Only configurations that name a CA file carry the value.
        if (!c.ads_tlscafile.trimmed().isEmpty())
            r.writeString(QStringLiteral("ads_tlscafile"), c.ads_tlscafile.trimmed());
    } catch (const qz::registry::RegistryError&) {
        return false;
    }
    return true;
}

bool tqzERPsettings::config_delete(const QString& vname) {
    const QString name = vname.trimmed().toLower();
    Registry r;
    // An empty name would address DBCONFIG itself and with it all configurations.
    if (name.isEmpty() || !r.keyExists(dbconfigKey() + name)) return false;
    const bool deleted = r.deleteKey(dbconfigKey() + name);
    // The deleted one may have been active; the refresh then falls back to the first that is left,
    // or to what migrate creates when none is.
    qzRefresh();
    return deleted;
}

QString tqzERPsettings::config_read_list() {
    fConfigs.clear();
    Registry r;
    r.openKey(initKey() + QStringLiteral("\\DbConfig\\"), true);
    QStringList names = r.keyNames();
    if (names.isEmpty()) {
        migrate();
        names = r.keyNames();
    }
    QString text;
    for (const QString& n : names) {
        fConfigs.append(config_read(n, false));
        text += n + QLatin1Char('\n');
    }
    return text;
}

__qzerp_config tqzERPsettings::defaultConfig() const {
    __qzerp_config c;
    c.id = 0;
    c.name = QStringLiteral("ERPCONFIG");
    c.description = QStringLiteral("ERPSTD");
    // The data root lives in the program's folder when that is writable (as on the Windows
    // installations); otherwise in the user's data folder, so that a new database can be made.
    QString root = programDir() + QStringLiteral("QZROOT/");
    const QFileInfo progDir(programDir());
    // An existing QZROOT beside the program is used even when the program's folder is not
    // writable; only a missing one moves to the user's data folder.
    if (!QFileInfo(root).isDir() && !progDir.isWritable()) {
        QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
        if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
        root = slashTerminated(data) + QStringLiteral("norquell/QZROOT/");
    }
    c.qzroot = root;
    c.stdADS_LOCAL = true;
    c.ErrorCode = 0;
    qzBuildConfigPaths(c);
    return c;
}

// Old configurations are values directly under DBCONFIG, new ones are subkeys. The old values are
// left in place; the default configuration is written only when there is no value at all.
void tqzERPsettings::migrate() {
    Registry r;
    if (!r.openKeyReadOnly(dbconfigKey())) return;
    const QStringList values = r.valueNames();
    if (values.isEmpty()) {
        config_write(defaultConfig());
        return;
    }
    for (const QString& v : values) {
        QString text;
        try {
            text = r.readString(v);
        } catch (const qz::registry::RegistryError&) {
            continue; // not a configuration string: unusable, as an ill-fitting value
        }
        // A string that does not parse comes back with ErrorCode -1, and config_write drops it.
        config_write(qzParseOldConfigValue(v, text));
    }
}

void tqzERPsettings::config_setactive(const QString& vname) {
    const __qzerp_config c = config_read(vname, true);
    if (c.id == -1) {
        // Activating a configuration that is not there would clear DBPATH and LastActiveDB.
        qz::ui::showError(QStringLiteral("Die Datenbankkonfiguration \"%1\" existiert nicht; die aktive Konfiguration bleibt unverändert.")
                              .arg(vname.trimmed()));
        return;
    }
    fActiveConfig = c;
    qzRegWriteValue(initKey(), QStringLiteral("DBPATH"), c.vrax3add, kTypeString, false);
    qzRegWriteValue(initKey(), QStringLiteral("LastActiveDB"), c.name, kTypeString, false);
    // A failure in this part only shows a message: the registry and fActiveConfig already hold the
    // new configuration.
    try {
        qz::inifile::IniFile ini(adsIniFile());
        QDir().mkpath(QFileInfo(adsIniFile()).absolutePath());
        ini.writeString(QStringLiteral("Databases"), QStringLiteral("ZUVORE3"), c.vrax3add + QStringLiteral(";A"));
        ini.writeString(QStringLiteral("Databases"), QStringLiteral("ZUVORE3ADD"), c.vrax3add + QStringLiteral(";D"));
        if (c.stdADS_LOCAL) {
            try {
                // Local access goes without the retry setting; a failing removal is swallowed so
                // that it does not raise the error message below.
                ini.deleteKey(QStringLiteral("SETTINGS"), QStringLiteral("RETRY_ADS_CONNECTS"));
            } catch (const qz::inifile::IniFileError&) {
            }
        } else {
            ini.writeString(QStringLiteral("SETTINGS"), QStringLiteral("RETRY_ADS_CONNECTS"), QStringLiteral("1"));
        }
    } catch (const qz::inifile::IniFileError& e) {
        qz::ui::showError(QStringLiteral("ADS.INI: Umgebungsoptionen konnten nicht erstellt werden!\n\nWindows-Fehler: ") +
                          (e.reason().isEmpty() ? e.message() : e.reason()));
    }
}

void tqzERPsettings::qzRefresh() {
    // Listing comes first because it may create the configurations; resetting the id to -1 then
    // makes ActiveConfig read afresh instead of returning the old cache.
    config_read_list();
    fActiveConfig.id = -1;
    ActiveConfig();
}

void tqzERPsettings::ReadActiveConfig(const QString& vConfigName, bool vsetactive) {
    QString name = vConfigName.trimmed();
    if (name.isEmpty()) name = lastActiveName();
    fActiveConfig = config_read(name, true);
    // Without vsetactive the choice lives only in this object; with it the configuration is read
    // again and published. An unknown name leaves id -1 in the cache, and the next ActiveConfig
    // call reads the last active one.
    if (vsetactive) config_setactive(name);
}

QString tqzERPsettings::get_adslocal_cfgfile() {
    const QString local = programDir() + QStringLiteral("adslocal.cfg");
    if (QFileInfo::exists(local)) return local;
    return qzGetSystemDir() + QStringLiteral("adslocal.cfg");
}

QString tqzERPsettings::ADS_getAnsiCharSet(const QString& vadslocalfile) {
    qz::inifile::IniFile ini(vadslocalfile.trimmed());
    return ini.readString(QStringLiteral("SETTINGS"), QStringLiteral("ANSI_CHAR_SET"), QStringLiteral("German"));
}

QString tqzERPsettings::ADS_get_Collation(const QString& vadslocalfile) {
    QString file = vadslocalfile.trimmed();
    if (file.isEmpty()) file = get_adslocal_cfgfile();
    QString collation = QStringLiteral("ANSI:de_DE");
    try {
        // Only Turkish changes the result: it gives ANSI:tr_TR, while a missing entry is read as
        // German and an unknown one keeps ANSI:de_DE.
        const QString charset = ADS_getAnsiCharSet(file).trimmed().toLower();
        if (charset == QLatin1String("german")) collation = QStringLiteral("ANSI:de_DE");
        else if (charset == QLatin1String("turkish")) collation = QStringLiteral("ANSI:tr_TR");
    } catch (const std::exception&) {
        // an unreadable settings file keeps the German collation
    }
    return collation;
}
