// Unit erpsettingsunit: the named database configurations of the current user.
//
// Each configuration is a registry key below "\Software\Norquell\Norquell Vrax3\Init\DBCONFIG\";
// the component lists, reads, writes and deletes them, remembers the last activated one and
// publishes the active one to the database client (DBPATH, LastActiveDB and the ADS.INI aliases).
// Paths are native: a root folder ends in "/", a network root is written "//server/share/".
#pragma once

#include "platform/rtl/component.h"

#include <QList>
#include <QPointer>
class QProgressBar;
#include <QString>

class tqzAdsConnection;
namespace qz::db {
class Connection;
}

// One named database configuration.
struct __qzerp_config {
    int id = -1; // 0 = read from the registry, -1 = not found or not yet read
    QString name;
    QString description;
    QString dbpathwithport; // data root as the client must address it
    QString qzroot;         // data root folder, ending in "/" after a read
    QString vrax3add;       // dbpathwithport + "db/zuvore3.add"
    bool stdADS_LOCAL = false;
    bool stdADS_REMOTE = false;
    bool stdADS_INTERNET = false;
    int ads_port = 0;
    int ads_commtype = 0; // 0 default, 1 UDP/IP, 2 TCP/IP, 3 IPX, 4 TLS
    QString ads_collation;
    int ads_compression = 0;
    QString ads_tlscafile; // PEM file trusted besides the system's certificates for TLS (type 4)
    int ErrorCode = 0; // 0 reachable, 1 local path unreachable, 2 network path unreachable, -1 unusable
};
using qzerp_configs = QList<__qzerp_config>;

// The database server's installation data as its system procedure reports it.
struct __qzerp_adsserverinfo {
    QString serial;
    QString regto;
    int UserOption = 0;
    QString AdsRevision;
    QString InstallDate;
    QString EvalExpireDate;
    QString AnsiChar;
    QString OemChar;
};

class tqzERPsettings : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit tqzERPsettings(qz::rtl::Component* owner = nullptr);
    ~tqzERPsettings() override;

    const qzerp_configs& Configs() const { return fConfigs; }
    // The active configuration, read (last active one, with the data-root check) on first use.
    const __qzerp_config& ActiveConfig();
    // The data dictionary path of the active configuration as held, without reading.
    QString ActiveConfig_AddPath() const { return fActiveConfig.vrax3add; }
    QString ActiveConfig_Name();

    QString config_read_list();
    __qzerp_config config_read(const QString& vname, bool vCheckDrive);
    bool config_write(__qzerp_config vconfig);
    bool config_delete(const QString& vname);
    void config_setactive(const QString& vname);
    void qzRefresh();
    void ReadActiveConfig(const QString& vConfigName, bool vsetactive);

    QString ADS_get_Collation(const QString& vadslocalfile);
    QString ADS_getAnsiCharSet(const QString& vadslocalfile);
    QString get_adslocal_cfgfile();

    // Update installer and local server settings (erpsettingsunit_updates.cpp).
    QString QZS3_DOUPDATES(const QString& vVRAX3DIR, const QString& vNETWORKDIR,
                           const QString& vINGNOREVERSION, QProgressBar* cbar);
    // The updates folder of the active configuration: the standard folder of its data root, or
    // erpupdates.ini [updates] globaldirectory when that folder exists. Every program that
    // writes or reads update files takes its folder from here.
    QString UpdateDirectory();
    // The standard updates folder of a data root: vqzroot + "UPDATES/", or the folder of that
    // name in another case that a data root copied from a Windows installation already holds
    // ("updates"). A network root stays in its network form.
    static QString StandardUpdateDirectory(const QString& vqzroot);
    void ADS_CheckSystemParameters(const QString& vadslocalfile);

    // Full build: the bridge to a database connection (erpsettingsunit_ads.cpp).
    // The connection (not owned; cleared when it is destroyed). Assigning one fills it from the
    // active configuration and refreshes ADSServerInfo over it.
    tqzAdsConnection* ADSDatabase() const;
    void setADSDatabase(tqzAdsConnection* vconnection);
    const __qzerp_adsserverinfo& ADSServerInfo() const { return fADSServerInfo; }
    // Fills a connection from the named configuration (read with the data-root check), or from
    // the active one when the name is empty; a configuration that does not exist leaves it as
    // it was.
    void setup_ads_Connection(const QString& vConfigName, qz::db::Connection* vadsdb);
    void setup_ads_Connection(qz::db::Connection* vadsdb) { setup_ads_Connection(QString(), vadsdb); }
    // Re-reads ADSServerInfo over ADSDatabase (cleared when not connected or on any error).
    void UpdateADSERVERinfo();

    // Registry locations, for the programs and tests that share them.
    static QString initKey();     // "\Software\Norquell\Norquell Vrax3\Init"
    static QString dbconfigKey(); // initKey() + "\DBCONFIG\"
    // ADS.INI of the database client (in qzGetSystemDir()).
    static QString adsIniFile();
    // The folder of the running program, ending in "/".
    static QString programDir();

private:
    QString lastActiveName();
    void migrate();
    __qzerp_config defaultConfig() const;

    qzerp_configs fConfigs;
    __qzerp_config fActiveConfig;
    QPointer<qz::rtl::Component> fADSDatabase;
    __qzerp_adsserverinfo fADSServerInfo;
};

// Builds dbpathwithport and vrax3add of a configuration from its root, port and remote flag.
void qzBuildConfigPaths(__qzerp_config& vconfig);
// Parses one value of the old single-string layout; ErrorCode -1 when it does not fit.
__qzerp_config qzParseOldConfigValue(const QString& vname, const QString& vvalue);
