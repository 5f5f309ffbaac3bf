// The full build of tqzERPsettings: filling a database connection from a configuration and
// reading the server's installation data over it.
#include "foundation/erpsettingsunit.h"

#include "foundation/qzAdsTable.h"
#include "platform/rtl/conversions.h"

using qz::db::Connection;

namespace {

constexpr int kCommTypeTls = 4;
constexpr int kCompressionNever = 0;
constexpr int kCompressionAlways = 1;

// A result column's text, or the default when the result has no such column.
QString columnText(const tqzAdsQuery& q, const QString& name, const QString& vdefault) {
    const qz::db::Field* f = q.findField(name);
    return f ? f->asString() : vdefault;
}

} // namespace

// The pointer is held as its base Component, because the header only forward-declares
// tqzAdsConnection. The downcast holds since setADSDatabase is the one place that stores it and
// accepts no other type. After the connection is destroyed the QPointer yields null, and so does
// this.
tqzAdsConnection* tqzERPsettings::ADSDatabase() const {
    return static_cast<tqzAdsConnection*>(fADSDatabase.data());
}

void tqzERPsettings::setADSDatabase(tqzAdsConnection* vconnection) {
    // Stored first, because UpdateADSERVERinfo below reaches the connection through ADSDatabase().
    // Filling sets properties without connecting, so a connection that is not open yet ends with
    // cleared server info.
    fADSDatabase = vconnection;
    if (!vconnection) {
        fADSServerInfo = __qzerp_adsserverinfo();
        return;
    }
    setup_ads_Connection(QString(), vconnection);
    UpdateADSERVERinfo();
}

void tqzERPsettings::setup_ads_Connection(const QString& vConfigName, Connection* vadsdb) {
    if (!vadsdb) return;
    const QString name = vConfigName.trimmed();
    // config_read gets true for the data-root check. An id of -1 returns before the first setter,
    // so the connection is never half changed.
    const __qzerp_config c = name.isEmpty() ? ActiveConfig() : config_read(name, true);
    if (c.id == -1) return;

    vadsdb->setAliasName(QString());
    vadsdb->setConnectPath(c.vrax3add);
    // The flags add up: a configuration marked both local and remote passes stLocal | stRemote.
    int types = 0;
    if (c.stdADS_INTERNET) types |= Connection::stInternet;
    if (c.stdADS_LOCAL) types |= Connection::stLocal;
    if (c.stdADS_REMOTE) types |= Connection::stRemote;
    vadsdb->setServerTypes(types);
    // The communication type numbers are the connection's own (0 default .. 4 TLS).
    if (c.stdADS_REMOTE && c.ads_commtype >= 0 && c.ads_commtype <= kCommTypeTls)
        vadsdb->setCommunicationType(Connection::CommunicationType(c.ads_commtype));
    vadsdb->setTlsCaFile(c.ads_tlscafile);
    // Any other number, such as 2, leaves the compression the connection already had.
    if (c.ads_compression == kCompressionNever)
        vadsdb->setCompression(Connection::Compression::Never);
    else if (c.ads_compression == kCompressionAlways)
        vadsdb->setCompression(Connection::Compression::Always);
    const QString collation = c.ads_collation.trimmed();
    // A blank collation falls back to what ADS_get_Collation finds without a given file.
    vadsdb->setCollation(collation.isEmpty() ? ADS_get_Collation(QString()) : collation);
}

void tqzERPsettings::UpdateADSERVERinfo() {
    fADSServerInfo = __qzerp_adsserverinfo();
    tqzAdsConnection* db = ADSDatabase();
    if (!db || !db->isConnected()) return;
    try {
        tqzAdsQuery q;
        q.setConnection(db);
        q.setSqlText(QStringLiteral("EXECUTE PROCEDURE sp_mgGetInstallInfo();"));
        q.open();
        if (!q.active()) return;
        // Collected in a local copy and assigned in one go at the end, so an exception halfway,
        // for instance while converting UserOption, cannot leave half-filled info behind.
        __qzerp_adsserverinfo info;
        info.serial = columnText(q, QStringLiteral("SerialNumber"), QStringLiteral("local"));
        info.regto = columnText(q, QStringLiteral("Owner"), QString());
        info.UserOption = qz::rtl::StrToInt(columnText(q, QStringLiteral("UserOption"), QStringLiteral("0")));
        info.AdsRevision = columnText(q, QStringLiteral("Version"), QString());
        info.InstallDate = columnText(q, QStringLiteral("InstallDate"), QString());
        info.EvalExpireDate = columnText(q, QStringLiteral("EvalExpireDate"), QString());
        info.AnsiChar = columnText(q, QStringLiteral("ANSI"), QString());
        info.OemChar = columnText(q, QStringLiteral("OEM"), QString());
        fADSServerInfo = info;
    } catch (...) {
        // Server information is optional: any error leaves the fields cleared.
    }
}
