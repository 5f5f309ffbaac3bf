/*
 * Exercises the component that stores named database configurations in the registry and activates
 * one of them. Each test starts from the fixture's temporary registry and configuration folder,
 * then writes entries through the component or directly through Registry, and reads the result
 * back from the component, the registry or ADS.INI. Activation ties these stores together: it
 * takes a stored configuration, records its path and name in the registry and writes matching
 * entries to ADS.INI. Messages the component shows are collected by a handler, so tests can check
 * them without a dialog.
 */
#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_shellapi_net.h"
#include "platform/inifile/ini_file.h"
#include "platform/registry/registry.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using qz::registry::Registry;

namespace {

class ErpSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // qgetenv returns an empty array both for an unset and for an empty variable, so TearDown
        // unsets it in either case.
        oldConfigHome = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", env.path().toLocal8Bit() + "/config");
        // The handler captures this, so TearDown must take it out before the fixture is destroyed.
        // Answering mrOk lets the calling code go on at once.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            messages << r.text;
            return int(qz::ui::mrOk);
        });
    }
    void TearDown() override {
        qz::ui::setMessageHandler({});
        if (oldConfigHome.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
        else qputenv("XDG_CONFIG_HOME", oldConfigHome);
    }

    // Fills only the fields the tests vary; description, collation and ErrorCode keep what the
    // struct starts with, and a test sets them afterwards if it needs them.
    __qzerp_config config(const QString& name, const QString& root, bool local, bool remote, int port) {
        __qzerp_config c;
        c.id = 0;
        c.name = name;
        c.qzroot = root;
        c.stdADS_LOCAL = local;
        c.stdADS_REMOTE = remote;
        c.ads_port = port;
        return c;
    }

    // Reads with a Registry of its own, so the result shows what the component stored and not what
    // it holds in memory.
    static QString readInit(const QString& value) {
        Registry r;
        r.openKey(tqzERPsettings::initKey(), true);
        return r.readString(value);
    }

    // As a member it is built before SetUp and destroyed after TearDown, so env.path() is valid
    // throughout a test.
    qz::test::TempRegistry env;
    QByteArray oldConfigHome;
    QStringList messages;
};

TEST_F(ErpSettingsTest, FirstListReadCreatesTheDefaultConfiguration) {
    tqzERPsettings s;
    ASSERT_EQ(s.Configs().size(), 1);
    const __qzerp_config& c = s.Configs().first();
    EXPECT_EQ(c.name, QStringLiteral("erpconfig"));
    EXPECT_EQ(c.description, QStringLiteral("ERPSTD"));
    EXPECT_TRUE(c.stdADS_LOCAL);
    EXPECT_FALSE(c.stdADS_REMOTE);
    EXPECT_EQ(c.qzroot, tqzERPsettings::programDir() + QStringLiteral("QZROOT/"));
    EXPECT_EQ(c.vrax3add, c.qzroot + QStringLiteral("db/zuvore3.add"));
    EXPECT_EQ(s.config_read_list(), QStringLiteral("erpconfig\n"));
    EXPECT_EQ(s.ActiveConfig().name, QStringLiteral("erpconfig")); // the first of the list
}

// An old value packs a configuration into one string: two hex digits for the length of the root,
// the root, one digit each for local and remote, and four hex digits for the port. For Remote, 0A
// announces the 10 characters of the root, 01 means not local but remote, and 1A0A is port 6666.
TEST_F(ErpSettingsTest, OldFormatValuesAreConverted) {
    {
        Registry r;
        ASSERT_TRUE(r.openKey(tqzERPsettings::dbconfigKey(), true));
        const QString root = QStringLiteral("\\\\srv\\data");
        r.writeString(QStringLiteral("Remote"), QStringLiteral("0A") + root + QStringLiteral("011A0A"));
        r.writeString(QStringLiteral("local"), QStringLiteral("05/data100000"));
        r.writeString(QStringLiteral("broken"), QStringLiteral("zz"));
    }
    // Created after the old values are in place. As the list is then not empty, no default
    // configuration is added and the count stays at two.
    tqzERPsettings s;
    ASSERT_EQ(s.Configs().size(), 2); // the ill-fitting value is not written
    const __qzerp_config local = s.config_read(QStringLiteral("LOCAL"), false);
    // Conversion also tidies the root: backslashes become slashes and a closing slash is added.
    EXPECT_EQ(local.qzroot, QStringLiteral("/data/"));
    EXPECT_TRUE(local.stdADS_LOCAL);
    EXPECT_EQ(local.dbpathwithport, QStringLiteral("/data/"));
    const __qzerp_config remote = s.config_read(QStringLiteral("remote"), false);
    EXPECT_EQ(remote.ads_port, 6666);
    EXPECT_FALSE(remote.stdADS_LOCAL);
    EXPECT_TRUE(remote.stdADS_REMOTE);
    EXPECT_EQ(remote.dbpathwithport, QStringLiteral("//srv:6666/data/"));
    EXPECT_EQ(remote.vrax3add, QStringLiteral("//srv:6666/data/db/zuvore3.add"));
    // 0A promises 10 characters, but only the 6 of /short follow, so parsing reports -1.
    EXPECT_EQ(qzParseOldConfigValue(QStringLiteral("x"), QStringLiteral("0A/short")).ErrorCode, -1);
}

// The port goes in behind the server name only if the root starts with two slashes, the
// configuration is remote and the port is not 0. Each of the last three cases breaks one of these
// conditions.
TEST_F(ErpSettingsTest, DataDictionaryPathWithAndWithoutPort) {
    struct Case {
        const char* root;
        bool remote;
        int port;
        const char* expected;
    } cases[] = {
        {"//srv/erp/", true, 6262, "//srv:6262/erp/"},
        {"//srv/erp/", true, 0, "//srv/erp/"},
        {"//srv/erp/", false, 6262, "//srv/erp/"},
        {"/local/erp/", true, 6262, "/local/erp/"},
    };
    for (const Case& k : cases) {
        __qzerp_config c = config(QStringLiteral("x"), QString::fromLatin1(k.root), false, k.remote, k.port);
        qzBuildConfigPaths(c);
        EXPECT_EQ(c.dbpathwithport, QString::fromLatin1(k.expected)) << k.root << " " << k.port;
    }
}

TEST_F(ErpSettingsTest, WriteReadDeleteAndNames) {
    tqzERPsettings s;
    __qzerp_config c = config(QStringLiteral(" Main "), env.path(), true, false, 0);
    c.ads_collation = QStringLiteral("ANSI:tr_TR");
    ASSERT_TRUE(s.config_write(c));
    // Names are trimmed and lower-cased for storage and looked up without regard to case, while
    // the description taken from the name keeps its capitals.
    const __qzerp_config back = s.config_read(QStringLiteral("MAIN"), true);
    EXPECT_EQ(back.id, 0);
    EXPECT_EQ(back.name, QStringLiteral("main"));
    EXPECT_EQ(back.description, QStringLiteral("Main")); // empty description takes the name
    EXPECT_EQ(back.qzroot, env.path() + QStringLiteral("/"));
    EXPECT_EQ(back.ads_collation, QStringLiteral("ANSI:tr_TR"));
    EXPECT_EQ(back.ErrorCode, 0);

    // A name of blanks only is refused, and so is a configuration that already carries an error
    // code.
    EXPECT_FALSE(s.config_write(config(QStringLiteral("   "), env.path(), true, false, 0)));
    __qzerp_config unusable = config(QStringLiteral("bad"), env.path(), true, false, 0);
    unusable.ErrorCode = -1;
    EXPECT_FALSE(s.config_write(unusable));

    // An unknown name yields a configuration with id -1, not an exception.
    EXPECT_EQ(s.config_read(QStringLiteral("nope"), false).id, -1);
    EXPECT_EQ(s.config_read(QStringLiteral("gone"), false).id, -1);
    ASSERT_TRUE(s.config_write(config(QStringLiteral("gone"), QStringLiteral("/no/such/root"), true, false, 0)));
    // Passing true makes the read check the root as well: the entry exists, but its folder does
    // not, which gives ErrorCode 1.
    EXPECT_EQ(s.config_read(QStringLiteral("gone"), true).ErrorCode, 1);
    s.config_read_list();
    // Two entries come from the successful writes, main and gone; the third is the default
    // configuration, which is created while the list is still empty.
    EXPECT_EQ(s.Configs().size(), 3);
    EXPECT_TRUE(s.config_delete(QStringLiteral("GONE")));
    EXPECT_FALSE(s.config_delete(QStringLiteral("gone")));
    // config_delete brings the list up to date itself; no new config_read_list is needed.
    EXPECT_EQ(s.Configs().size(), 2);
}

// The key is written by hand with just two values. A half-filled configuration must raise
// RegistryError, unlike an unknown name, which is reported through the id.
TEST_F(ErpSettingsTest, MissingMandatoryValueReachesTheCaller) {
    tqzERPsettings s;
    Registry r;
    ASSERT_TRUE(r.openKey(tqzERPsettings::dbconfigKey() + QStringLiteral("half"), true));
    r.writeString(QStringLiteral("qzroot"), QStringLiteral("/x"));
    r.writeBool(QStringLiteral("ads_local"), true);
    EXPECT_THROW(s.config_read(QStringLiteral("half"), false), qz::registry::RegistryError);
}

TEST_F(ErpSettingsTest, ActivationWritesRegistryAndAdsIni) {
    tqzERPsettings s;
    ASSERT_TRUE(s.config_write(config(QStringLiteral("remote"), QStringLiteral("//srv/erp"), false, true, 6262)));
    ASSERT_TRUE(s.config_write(config(QStringLiteral("local"), env.path(), true, false, 0)));
    // Opened before the first activation and used to the end, so it also has to see what the
    // component writes to the file later.
    qz::inifile::IniFile ini(tqzERPsettings::adsIniFile());

    s.config_setactive(QStringLiteral("Remote"));
    EXPECT_EQ(s.ActiveConfig_AddPath(), QStringLiteral("//srv:6262/erp/db/zuvore3.add"));
    EXPECT_EQ(readInit(QStringLiteral("DBPATH")), QStringLiteral("//srv:6262/erp/db/zuvore3.add"));
    EXPECT_EQ(readInit(QStringLiteral("LastActiveDB")), QStringLiteral("remote"));
    // The same path is registered under two aliases, ending in ;A for ZUVORE3 and in ;D for
    // zuvore3add.
    EXPECT_EQ(ini.readString(QStringLiteral("Databases"), QStringLiteral("ZUVORE3"), QString()),
              QStringLiteral("//srv:6262/erp/db/zuvore3.add;A"));
    EXPECT_EQ(ini.readString(QStringLiteral("databases"), QStringLiteral("zuvore3add"), QString()),
              QStringLiteral("//srv:6262/erp/db/zuvore3.add;D"));
    EXPECT_EQ(ini.readString(QStringLiteral("SETTINGS"), QStringLiteral("RETRY_ADS_CONNECTS"), QString()), QStringLiteral("1"));

    s.config_setactive(QStringLiteral("local"));
    // Switching to a local configuration must remove the retry entry that the remote one left
    // behind.
    EXPECT_FALSE(ini.valueExists(QStringLiteral("SETTINGS"), QStringLiteral("RETRY_ADS_CONNECTS")));
    EXPECT_EQ(s.ActiveConfig_AddPath(), env.path() + QStringLiteral("/db/zuvore3.add"));

    // A new component finds the last active configuration.
    tqzERPsettings again;
    EXPECT_EQ(again.ActiveConfig().name, QStringLiteral("local"));
    EXPECT_TRUE(messages.isEmpty()) << messages.join(QLatin1Char('\n')).toStdString();
}

// A failed activation shows one message naming the configuration and leaves path, last active name
// and active configuration as they were.
TEST_F(ErpSettingsTest, ActivatingAMissingConfigurationKeepsTheActiveOne) {
    tqzERPsettings s;
    ASSERT_TRUE(s.config_write(config(QStringLiteral("local"), env.path(), true, false, 0)));
    s.config_setactive(QStringLiteral("local"));
    const QString path = readInit(QStringLiteral("DBPATH"));
    s.config_setactive(QStringLiteral("doesnotexist"));
    EXPECT_EQ(readInit(QStringLiteral("DBPATH")), path);
    EXPECT_EQ(readInit(QStringLiteral("LastActiveDB")), QStringLiteral("local"));
    EXPECT_EQ(s.ActiveConfig().name, QStringLiteral("local"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().contains(QStringLiteral("doesnotexist")));
}

TEST_F(ErpSettingsTest, AdsIniWriteFailureIsShownAndRegistryStaysWritten) {
    tqzERPsettings s;
    ASSERT_TRUE(s.config_write(config(QStringLiteral("local"), env.path(), true, false, 0)));
    // A folder where ADS.INI should be makes every write fail.
    QDir().mkpath(tqzERPsettings::adsIniFile());
    s.config_setactive(QStringLiteral("local"));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages.first().startsWith(QStringLiteral("ADS.INI: Umgebungsoptionen konnten nicht erstellt werden!\n\nWindows-Fehler: ")));
    // The registry entry stands although the file could not be written: the failure does not undo
    // the activation.
    EXPECT_EQ(readInit(QStringLiteral("LastActiveDB")), QStringLiteral("local"));
}

// Turkish is recognised despite the blanks around it. A character set without a mapping, such as
// Greek, an empty file and a missing file all fall back to the German collation.
TEST_F(ErpSettingsTest, CollationFromTheLocalServerSettings) {
    tqzERPsettings s;
    struct Case {
        const char* content;
        const char* collation;
    } cases[] = {
        {"[SETTINGS]\nANSI_CHAR_SET= Turkish \n", "ANSI:tr_TR"},
        {"[SETTINGS]\nANSI_CHAR_SET=GERMAN\n", "ANSI:de_DE"},
        {"[SETTINGS]\nANSI_CHAR_SET=Greek\n", "ANSI:de_DE"},
        {"", "ANSI:de_DE"},
    };
    const QString file = env.path() + QStringLiteral("/adslocal.cfg");
    for (const Case& k : cases) {
        QFile f(file);
        // Every case reuses one file, so the old content must go first; the last case relies on
        // the file being empty.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(k.content);
        // QFile buffers what is written, so the file has to be closed before the component reads
        // it.
        f.close();
        EXPECT_EQ(s.ADS_get_Collation(file), QString::fromLatin1(k.collation)) << k.content;
    }
    EXPECT_EQ(s.ADS_get_Collation(env.path() + QStringLiteral("/missing.cfg")), QStringLiteral("ANSI:de_DE"));
    EXPECT_EQ(s.ADS_getAnsiCharSet(env.path() + QStringLiteral("/missing.cfg")), QStringLiteral("German"));
    EXPECT_EQ(s.get_adslocal_cfgfile(), qzGetSystemDir() + QStringLiteral("adslocal.cfg"));
}

} // namespace
