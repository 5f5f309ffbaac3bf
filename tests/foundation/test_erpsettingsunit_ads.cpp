/*
 * Writes named configurations through tqzERPsettings::config_write and checks what
 * setup_ads_Connection, or assigning a connection with setADSDatabase, makes of them on a
 * tqzAdsConnection. The fixture points the configuration home and the data root into a temporary
 * folder, and a message handler answers dialogs with OK. A configuration has to be written before
 * it is applied, and one has to be made active before a connection is assigned. Several tests
 * reuse one connection for configurations in turn, so that values left over from the step before
 * show up.
 */
#include "foundation/erpsettingsunit.h"
#include "foundation/qzAdsTable.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <gtest/gtest.h>

using qz::db::Connection;

namespace {

class ErpSettingsAdsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the next line overwrites it, because TearDown restores from this copy.
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", env.path().toLocal8Bit() + "/config");
        qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
        root = env.path() + QStringLiteral("/qzroot/");
        // Creates the db folder alone. The data dictionary file inside it does not exist yet,
        // which matters to the test that opens a connection.
        QDir().mkpath(root + QStringLiteral("db"));
    }
    void TearDown() override {
        qz::ui::setMessageHandler({});
        // qgetenv returns an empty array both for an unset variable and for one set to empty text,
        // so either case ends up unset here.
        if (oldConfigHome.isEmpty())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", oldConfigHome);
    }

    // The ASSERT inside leaves this helper and not the calling test: after a failed write the test
    // goes on and reports follow-up failures too. ads_tlscafile is not filled in, so it keeps its
    // default.
    void write(tqzERPsettings& s, const QString& name, bool local, bool remote, bool internet, int commtype,
               int compression, const QString& collation) {
        __qzerp_config c;
        c.id = 0;
        c.name = name;
        c.qzroot = root;
        c.stdADS_LOCAL = local;
        c.stdADS_REMOTE = remote;
        c.stdADS_INTERNET = internet;
        c.ads_commtype = commtype;
        c.ads_compression = compression;
        c.ads_collation = collation;
        ASSERT_TRUE(s.config_write(c));
    }

    qz::test::TempRegistry env;
    QByteArray oldConfigHome;
    QString root;
};

TEST_F(ErpSettingsAdsTest, SetupFillsTheConnectionFromTheConfiguration) {
    tqzERPsettings s;
    // The blanks around the collation are deliberate: the connection has to get "ANSI:tr_TR"
    // without them.
    write(s, QStringLiteral("remote"), false, true, false, 2, 1, QStringLiteral(" ANSI:tr_TR "));
    write(s, QStringLiteral("local"), true, false, false, 2, 0, QString());
    // 7 and 5 lie outside the ranges of communication type and compression, while the three server
    // flags are valid and still have to be applied.
    write(s, QStringLiteral("all"), true, true, true, 7, 5, QString());
    write(s, QStringLiteral("none"), false, false, false, 0, 0, QString());

    tqzAdsConnection c;
    c.setAliasName(QStringLiteral("ZUVORE3"));
    // The configuration was written as "remote", so this also checks that names are found without
    // regard to case. The alias set above has to be cleared, since the connection now goes by
    // path.
    s.setup_ads_Connection(QStringLiteral("Remote"), &c);
    EXPECT_TRUE(c.aliasName().isEmpty());
    EXPECT_EQ(c.connectPath(), root + QStringLiteral("db/zuvore3.add"));
    EXPECT_EQ(c.serverTypes(), int(Connection::stRemote));
    EXPECT_EQ(c.communicationType(), Connection::CommunicationType::TcpIp);
    EXPECT_EQ(c.compression(), Connection::Compression::Always);
    EXPECT_EQ(c.collation(), QStringLiteral("ANSI:tr_TR"));

    // Set by hand to a value no configuration here asks for. "local" carries type 2, so TcpIp
    // would appear below if the local server took the number over.
    c.setCommunicationType(Connection::CommunicationType::Ipx);
    s.setup_ads_Connection(QStringLiteral("local"), &c);
    EXPECT_EQ(c.serverTypes(), int(Connection::stLocal));
    EXPECT_EQ(c.communicationType(), Connection::CommunicationType::Ipx); // only the remote server takes it
    EXPECT_EQ(c.compression(), Connection::Compression::Never);
    EXPECT_EQ(c.collation(), QStringLiteral("ANSI:de_DE")); // from the local server settings

    s.setup_ads_Connection(QStringLiteral("all"), &c); // numbers out of range change nothing
    EXPECT_EQ(c.serverTypes(), int(Connection::stLocal | Connection::stRemote | Connection::stInternet));
    EXPECT_EQ(c.communicationType(), Connection::CommunicationType::Ipx);
    EXPECT_EQ(c.compression(), Connection::Compression::Never);

    s.setup_ads_Connection(QStringLiteral("none"), &c);
    EXPECT_EQ(c.serverTypes(), 0);
}

// The TLS communication type trusts, besides the system's certificates, the CA file that the
// configuration names (value ads_tlscafile of its registry key).
TEST_F(ErpSettingsAdsTest, TheConfigurationsCaFileGoesToTheConnection) {
    tqzERPsettings s;
    __qzerp_config c;
    c.id = 0;
    c.name = QStringLiteral("tls");
    c.qzroot = root;
    c.stdADS_REMOTE = true;
    c.ads_commtype = 4;
    c.ads_tlscafile = QStringLiteral("/etc/norquell/erp-ca.pem");
    ASSERT_TRUE(s.config_write(c));
    EXPECT_EQ(s.config_read(QStringLiteral("tls"), false).ads_tlscafile, QStringLiteral("/etc/norquell/erp-ca.pem"));
    // Has the same TLS type but no CA file. As it is applied to the connection that already holds
    // the path from "tls", the old path has to be overwritten with empty text.
    write(s, QStringLiteral("plain"), false, true, false, 4, 0, QString());

    tqzAdsConnection conn;
    s.setup_ads_Connection(QStringLiteral("tls"), &conn);
    EXPECT_EQ(conn.communicationType(), Connection::CommunicationType::Tls);
    EXPECT_EQ(conn.tlsCaFile(), QStringLiteral("/etc/norquell/erp-ca.pem"));
    s.setup_ads_Connection(QStringLiteral("plain"), &conn);
    EXPECT_TRUE(conn.tlsCaFile().isEmpty());
}

TEST_F(ErpSettingsAdsTest, UnknownConfigurationLeavesTheConnectionAsItWas) {
    tqzERPsettings s;
    tqzAdsConnection c;
    c.setAliasName(QStringLiteral("ZUVORE3"));
    // Path, alias and collation get recognisable values first, so a partial setup for an unknown
    // name would be noticed.
    c.setConnectPath(QStringLiteral("/x/y.add"));
    c.setCollation(QStringLiteral("ANSI:tr_TR"));
    s.setup_ads_Connection(QStringLiteral("missing"), &c);
    EXPECT_EQ(c.aliasName(), QStringLiteral("ZUVORE3"));
    EXPECT_EQ(c.connectPath(), QStringLiteral("/x/y.add"));
    EXPECT_EQ(c.collation(), QStringLiteral("ANSI:tr_TR"));
    s.setup_ads_Connection(QStringLiteral("missing"), nullptr); // no connection: nothing to do
}

TEST_F(ErpSettingsAdsTest, AssigningTheConnectionSetsItUpAndReadsTheServerInfo) {
    tqzERPsettings s;
    write(s, QStringLiteral("main"), true, false, false, 0, 0, QStringLiteral("ANSI:tr_TR"));
    // Has to come before setADSDatabase, which takes no configuration name and sets the connection
    // up from the active one.
    s.config_setactive(QStringLiteral("main"));

    auto* c = new tqzAdsConnection;
    c->setLoginPrompt(false);
    // The dictionary file is not there yet, so open() below has to create it.
    c->setCreateIfMissing(true);
    s.setADSDatabase(c); // not connected: set up, no server information
    EXPECT_EQ(s.ADSDatabase(), c);
    EXPECT_EQ(c->connectPath(), root + QStringLiteral("db/zuvore3.add"));
    EXPECT_TRUE(s.ADSServerInfo().serial.isEmpty());

    c->open();
    s.UpdateADSERVERinfo();
    EXPECT_EQ(s.ADSServerInfo().serial, QStringLiteral("local"));
    // Corresponds to the collation ANSI:tr_TR of the active configuration.
    EXPECT_EQ(s.ADSServerInfo().AnsiChar, QStringLiteral("Turkish"));
    EXPECT_FALSE(s.ADSServerInfo().AdsRevision.isEmpty());
    EXPECT_EQ(s.ADSServerInfo().UserOption, 0);

    c->close();
    s.UpdateADSERVERinfo();
    EXPECT_TRUE(s.ADSServerInfo().AnsiChar.isEmpty());

    // The test owns the connection. The settings object has to notice the deletion and return
    // nullptr instead of a dangling pointer.
    delete c;
    EXPECT_EQ(s.ADSDatabase(), nullptr);
    s.UpdateADSERVERinfo(); // without a connection: cleared, no error
    EXPECT_TRUE(s.ADSServerInfo().serial.isEmpty());
}

} // namespace
