/*
 * Runs the update installer QZS3_DOUPDATES on real files in a temporary data root, updates folder
 * and program folder, then checks the installed files, their backups and the records in
 * erpupdates.ini. An update named x.update targets x in the program folder; the recorded and the
 * installed version decide whether it is copied. The fixture writes and activates a configuration
 * first and then builds the settings object that the tests use. One test swaps in a failing copy
 * function, and the last one checks the separate repair of the local server's settings file.
 */
#include "foundation/erpsettingsunit.h"
#include "platform/inifile/ini_file.h"
#include "platform/ui/message_dialog.h"
#include "tests/platform/fs/pe_fixture.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>

// The installer's copy seam (erpsettingsunit_updates.cpp).
using qzUpdateCopyFunction = std::function<bool(const QString& vsource, const QString& vdestination)>;
// Declared by hand, so the signature has to match the definition or the program does not link.
// Passing an empty function brings the normal copying back.
void qzSetUpdateCopyFunction(qzUpdateCopyFunction vcopy);

namespace {

using qz::fs::test::makePe;
using qz::fs::test::PeSpec;

// The installer writes such a version as text with three digits per part: pe(1, 0, 0, 1) becomes
// 001000000001 and pe(3, 1, 0, 0) becomes 003001000000. The same text is the suffix of backup
// files.
QByteArray pe(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4) {
    PeSpec spec;
    spec.v1 = v1;
    spec.v2 = v2;
    spec.v3 = v3;
    spec.v4 = v4;
    return makePe(spec);
}

// A short write counts as failure, just like a failed open. An empty mode leaves the permissions
// the system gave the new file; otherwise they are set after closing.
bool writeFile(const QString& path, const QByteArray& data, QFile::Permissions mode = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) return false;
    f.close();
    return mode ? QFile::setPermissions(path, mode) : true;
}

// A missing file and an empty one both give an empty array, so comparing with non-empty content
// also proves that the file exists.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Corresponds to 0755. Together with kPlainMode, 0644, it lets a test tell whether an installed
// program took its mode from the replaced file or from the update.
constexpr QFile::Permissions kExecMode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                         QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                         QFile::ExeOther;
constexpr QFile::Permissions kPlainMode =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* var : {"XDG_CONFIG_HOME", "XDG_DATA_HOME"})
            saved.append({var, qgetenv(var)});
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(env.path() + QStringLiteral("/config")));
        qputenv("XDG_DATA_HOME", QFile::encodeName(env.path() + QStringLiteral("/data")));
        qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
        root = env.path() + QStringLiteral("/QZROOT/");
        updates = root + QStringLiteral("UPDATES/");
        install = env.path() + QStringLiteral("/prog/");
        QDir().mkpath(updates);
        QDir().mkpath(install);
        {
            // This object writes the configuration and is destroyed at the end of the block. The
            // settings object built afterwards therefore has to find "main" in the stored
            // configuration, which the ASSERT on ActiveConfig checks.
            tqzERPsettings s;
            __qzerp_config c;
            c.id = 0;
            c.name = QStringLiteral("main");
            c.qzroot = root;
            c.stdADS_LOCAL = true;
            c.stdADS_REMOTE = true;
            c.ads_port = 6262;
            ASSERT_TRUE(s.config_write(c));
            s.config_setactive(QStringLiteral("main"));
        }
        settings = std::make_unique<tqzERPsettings>();
        ASSERT_EQ(settings->ActiveConfig().name, QStringLiteral("main"));
    }
    void TearDown() override {
        // The copy function outlives a single test. The one installed by the failing-copy test
        // refers to local variables of that test, so it must not remain set.
        qzSetUpdateCopyFunction({});
        qz::ui::setMessageHandler({});
        for (const auto& [var, value] : saved) {
            if (value.isEmpty())
                qunsetenv(var);
            else
                qputenv(var, value);
        }
    }

    // Gives back the installer's result: empty text when no usable global directory was recorded,
    // and the path of the global directory when that one supplied the updates.
    QString run(const QString& ignoreVersion = QStringLiteral("0")) {
        return settings->QZS3_DOUPDATES(install, updates, ignoreVersion, nullptr);
    }
    // Opens the file anew for each call, so values can be planted before a run and read back after
    // it.
    qz::inifile::IniFile ini() const { return qz::inifile::IniFile(root + QStringLiteral("erpupdates.ini")); }
    // Follows from XDG_DATA_HOME, which SetUp moved into the temporary folder. The user's own
    // trash is thus left alone.
    QString trashFiles() const { return env.path() + QStringLiteral("/data/Trash/files/"); }

    qz::test::TempRegistry env;
    QList<QPair<const char*, QByteArray>> saved;
    QString root, updates, install;
    // Held by pointer because a plain member would be constructed before SetUp has redirected the
    // environment and stored the configuration.
    std::unique_ptr<tqzERPsettings> settings;
};

TEST_F(UpdateInstallerTest, InstallsPendingUpdatesAndKeepsTheReplacedFiles) {
    const QByteArray oldProg = pe(1, 0, 0, 0), newProg = pe(1, 0, 0, 1);
    // The installed name is upper case and the update name is not. The update must replace
    // PROG.EXE in place rather than add a second prog.exe beside it.
    ASSERT_TRUE(writeFile(install + QStringLiteral("PROG.EXE"), oldProg, kExecMode));
    ASSERT_TRUE(writeFile(install + QStringLiteral("same.exe"), pe(2, 0, 0, 0)));
    // Update names are lower-cased by the download and match their target without case.
    ASSERT_TRUE(writeFile(updates + QStringLiteral("prog.exe.UPDATE"), newProg, kPlainMode));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("new.dll.update"), pe(3, 1, 0, 0)));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("same.exe.update"), pe(9, 0, 0, 0)));
    ini().writeString(QStringLiteral("version"), QStringLiteral("same.exe.update"),
                      QStringLiteral("002000000000"));

    EXPECT_EQ(run(), QString());

    EXPECT_EQ(readFile(install + QStringLiteral("PROG.EXE")), newProg);
    EXPECT_FALSE(QFile::exists(install + QStringLiteral("prog.exe")));
    // The new program keeps the mode of the one it replaced, not that of the update file.
    EXPECT_EQ(QFile::permissions(install + QStringLiteral("PROG.EXE")),
              QFile::permissions(install + QStringLiteral("PROG.EXE.001000000000")));
    EXPECT_TRUE(QFile::permissions(install + QStringLiteral("PROG.EXE")) & QFile::ExeOther);
    EXPECT_EQ(readFile(install + QStringLiteral("PROG.EXE.001000000000")), oldProg);
    EXPECT_EQ(readFile(install + QStringLiteral("new.dll")), pe(3, 1, 0, 0));  // not installed yet: copied
    EXPECT_EQ(readFile(install + QStringLiteral("same.exe")), pe(2, 0, 0, 0)); // recorded version equal
    // PROG.EXE, its backup PROG.EXE.001000000000, new.dll and same.exe. new.dll has no backup
    // because it replaced nothing.
    EXPECT_EQ(QDir(install).entryList(QDir::Files).size(), 4);
    EXPECT_EQ(QDir(updates).entryList(QDir::Files).size(), 3); // update files stay

    const qz::inifile::IniFile i = ini();
    EXPECT_EQ(i.readString(QStringLiteral("version"), QStringLiteral("prog.exe.update")),
              QStringLiteral("001000000001"));
    EXPECT_EQ(i.readString(QStringLiteral("version"), QStringLiteral("new.dll.update")),
              QStringLiteral("003001000000"));
    EXPECT_EQ(i.readString(QStringLiteral("version"), QStringLiteral("same.exe.update")),
              QStringLiteral("002000000000"));
    EXPECT_EQ(i.readString(QStringLiteral("dbconfig"), QStringLiteral("qzroot")), root);
    EXPECT_EQ(i.readString(QStringLiteral("dbconfig"), QStringLiteral("type")),
              QStringLiteral("1")); // last allowed
    EXPECT_EQ(i.readString(QStringLiteral("dbconfig"), QStringLiteral("port")), QStringLiteral("6262"));
    // No global directory was recorded before the run, so the installer enters the folder it used.
    EXPECT_EQ(i.readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")), updates);

    // A second run finds nothing newer.
    run();
    // Still four files: the version recorded for prog.exe.update now equals the installed one, so
    // no further copy or backup is made.
    EXPECT_EQ(QDir(install).entryList(QDir::Files).size(), 4);
}

TEST_F(UpdateInstallerTest, AnEarlierBackupOfTheSameVersionGoesToTheTrash) {
    ASSERT_TRUE(writeFile(install + QStringLiteral("prog.exe"), pe(1, 0, 0, 0)));
    ASSERT_TRUE(writeFile(install + QStringLiteral("prog.exe.001000000000"), "earlier backup"));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("prog.exe.update"), pe(1, 1, 0, 0)));
    run();
    EXPECT_EQ(readFile(install + QStringLiteral("prog.exe")), pe(1, 1, 0, 0));
    EXPECT_EQ(readFile(install + QStringLiteral("prog.exe.001000000000")), pe(1, 0, 0, 0));
    EXPECT_EQ(readFile(trashFiles() + QStringLiteral("prog.exe.001000000000")), QByteArray("earlier backup"));
}

TEST_F(UpdateInstallerTest, AFailedCopyLeavesTheOldProgramWorking) {
    const QString program = install + QStringLiteral("VRAX3.BIN");
    const QByteArray oldScript = "#!/bin/sh\necho old\n";
    ASSERT_TRUE(writeFile(program, oldScript, kExecMode));
    // Shell scripts carry no version resource, so the installer cannot read a version from either
    // file. The installed one counts as 000000000000, as the backup's name shows later, and the
    // update gets its version from the record written next.
    ASSERT_TRUE(writeFile(updates + QStringLiteral("vrax3.bin.update"), "#!/bin/sh\necho new\n", kPlainMode));
    ini().writeString(QStringLiteral("version"), QStringLiteral("vrax3.bin.update"),
                      QStringLiteral("003000000001"));
    // A second pending update that is due after vrax3.bin. It has to wait until the next run once
    // the first copy has failed.
    ASSERT_TRUE(writeFile(updates + QStringLiteral("zz.dll.update"), pe(1, 0, 0, 0)));

    int copies = 0;
    // Behaves like a copy that breaks off: it leaves damaged data at the destination it was given
    // and then reports failure. The old program survives this only if the installer does not hand
    // over the program's own path.
    qzSetUpdateCopyFunction([&](const QString& source, const QString& destination) {
        ++copies;
        QFile::copy(source, destination + QStringLiteral(".part")); // a half-written copy elsewhere
        writeFile(destination, "trunc");                            // and a truncated one in place
        return false;
    });
    run();
    EXPECT_EQ(copies, 1); // the first failure ends the run
    EXPECT_EQ(readFile(program), oldScript);
    QProcess p;
    // Starting the program checks more than its bytes: the execute permission must have survived
    // as well.
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("old\n"));
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".000000000000"))); // no backup: nothing was replaced
    // The name of a new file prepared beside the program; a failed copy must not leave it behind.
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".update-new")));

    // The update is tried again at the next start, because its version is still newer.
    qzSetUpdateCopyFunction({});
    run();
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(10000));
    // The first output was already read out of the process object, so this holds the output of the
    // second start alone.
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("new\n"));
    EXPECT_EQ(readFile(program + QStringLiteral(".000000000000")), oldScript);
    EXPECT_TRUE(QFile::exists(install + QStringLiteral("zz.dll")));
}

TEST_F(UpdateInstallerTest, NamesNeverLeaveTheInstallFolder) {
    // On Linux a backslash is an ordinary character in file names, so this file really lies in the
    // updates folder. Read as a Windows path, its target would be one folder above the program
    // folder.
    ASSERT_TRUE(writeFile(updates + QStringLiteral("..\\evil.update"), "x"));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("...update"), "x")); // target ".."
    ASSERT_TRUE(writeFile(updates + QStringLiteral("..update"), "x"));  // target "."
    ASSERT_TRUE(writeFile(updates + QStringLiteral("good.txt.update"), "good"));
    run();
    EXPECT_EQ(QDir(install).entryList(QDir::Files), QStringList{QStringLiteral("good.txt")});
    EXPECT_FALSE(QFile::exists(env.path() + QStringLiteral("/evil")));
    // The parent of the program folder, where a target escaping through ".." would land. Folders
    // are not listed, so the fixture's own ones do not disturb the check.
    EXPECT_EQ(QDir(env.path()).entryList(QDir::Files), QStringList());
}

// The data root and its updates folder may be writable by others: a link planted as
// erpupdates.ini is replaced, never written through, and an update file that is a link is never
// installed, so nobody's private file is changed or copied into the program folder.
TEST_F(UpdateInstallerTest, LinksPlantedInTheDataRootAreNeverFollowed) {
    const QString victim = env.path() + QStringLiteral("/victim.ini");
    const QString secret = env.path() + QStringLiteral("/secret.txt");
    ASSERT_TRUE(writeFile(victim, "[mine]\r\nkeep=1\r\n"));
    ASSERT_TRUE(writeFile(secret, "private"));
    ASSERT_TRUE(QFile::link(victim, root + QStringLiteral("erpupdates.ini")));
    // The link's name looks like a regular update with the target stolen.txt. Copying through it
    // would put the private text into the program folder.
    ASSERT_TRUE(QFile::link(secret, updates + QStringLiteral("stolen.txt.update")));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("good.txt.update"), "good"));
    run();
    EXPECT_EQ(readFile(victim), QByteArray("[mine]\r\nkeep=1\r\n"));
    // The link has been replaced by a regular file. The next check shows that the installer's
    // settings were really written there and not simply dropped.
    EXPECT_FALSE(QFileInfo(root + QStringLiteral("erpupdates.ini")).isSymLink());
    EXPECT_EQ(ini().readString(QStringLiteral("dbconfig"), QStringLiteral("port")), QStringLiteral("6262"));
    EXPECT_FALSE(QFileInfo::exists(install + QStringLiteral("stolen.txt")));
    EXPECT_EQ(readFile(install + QStringLiteral("good.txt")), QByteArray("good"));
    EXPECT_EQ(readFile(secret), QByteArray("private"));
}

TEST_F(UpdateInstallerTest, GlobalDirectoryIsUsedOnlyWhenItExists) {
    ASSERT_TRUE(writeFile(updates + QStringLiteral("a.txt.update"), "standard"));
    // The recorded folder does not exist, so the run falls back to the standard folder and
    // replaces the stale record with it.
    ini().writeString(QStringLiteral("updates"), QStringLiteral("globaldirectory"),
                      env.path() + QStringLiteral("/missing"));
    EXPECT_EQ(settings->UpdateDirectory(), updates);
    EXPECT_EQ(run(), QString());
    EXPECT_EQ(readFile(install + QStringLiteral("a.txt")), QByteArray("standard"));
    EXPECT_EQ(ini().readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")), updates);

    const QString global = env.path() + QStringLiteral("/global/");
    QDir().mkpath(global);
    ASSERT_TRUE(writeFile(global + QStringLiteral("b.txt.update"), "global"));
    // Recorded with two blanks in front and without the final slash. UpdateDirectory has to trim
    // the text and add the slash, because callers append file names directly.
    ini().writeString(QStringLiteral("updates"), QStringLiteral("globaldirectory"),
                      QStringLiteral("  ") + global.chopped(1));
    EXPECT_EQ(settings->UpdateDirectory(), global);
    // run() passes the standard folder, yet b.txt comes from the global one: an existing recorded
    // directory takes precedence over the argument.
    EXPECT_EQ(run(), global);
    EXPECT_EQ(readFile(install + QStringLiteral("b.txt")), QByteArray("global"));
    EXPECT_EQ(ini().readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")), global);
}

// A data root copied from a Windows installation holds "updates": that folder is the updates
// folder of every program, and no second "UPDATES" beside it is taken.
TEST_F(UpdateInstallerTest, TheLowerCaseFolderOfACopiedInstallationIsTheUpdatesFolder) {
    const QString other = env.path() + QStringLiteral("/other/");
    QDir().mkpath(other);
    // With neither spelling present the upper-case name is the default. The next call shows that a
    // missing final slash is added and that the leading double slash of a network path stays.
    EXPECT_EQ(tqzERPsettings::StandardUpdateDirectory(other), other + QStringLiteral("UPDATES/"));
    EXPECT_EQ(tqzERPsettings::StandardUpdateDirectory(QStringLiteral("//srv/erp")),
              QStringLiteral("//srv/erp/UPDATES/"));
    // rmdir removes empty folders only; this works because the test has put nothing into UPDATES
    // yet. It has to go so that the lower-case folder is the one found.
    QDir().rmdir(updates);
    QDir().mkpath(root + QStringLiteral("updates"));
    const QString lower = root + QStringLiteral("updates/");
    EXPECT_EQ(tqzERPsettings::StandardUpdateDirectory(root), lower);
    EXPECT_EQ(settings->UpdateDirectory(), lower);
    ASSERT_TRUE(writeFile(lower + QStringLiteral("a.txt.update"), "from windows"));
    settings->QZS3_DOUPDATES(install, tqzERPsettings::StandardUpdateDirectory(root), QStringLiteral("0"),
                             nullptr);
    EXPECT_EQ(readFile(install + QStringLiteral("a.txt")), QByteArray("from windows"));
    EXPECT_EQ(ini().readString(QStringLiteral("updates"), QStringLiteral("globaldirectory")), lower);
}

TEST_F(UpdateInstallerTest, IcuDataIsInstalledOnceAndStaleRecordsAreRepaired) {
    ASSERT_TRUE(writeFile(updates + QStringLiteral("icudt40l.dat.update"), "icu new"));
    ini().writeString(QStringLiteral("version"), QStringLiteral("icudt40l.dat.update"),
                      QStringLiteral("009000000000"));
    run();
    EXPECT_EQ(readFile(install + QStringLiteral("icudt40l.dat")),
              QByteArray("icu new")); // missing: installed
    ASSERT_TRUE(writeFile(install + QStringLiteral("icudt40l.dat"), "icu installed"));
    run();
    EXPECT_EQ(readFile(install + QStringLiteral("icudt40l.dat")),
              QByteArray("icu installed")); // never replaced

    ASSERT_TRUE(writeFile(install + QStringLiteral("tool.exe"), pe(5, 0, 0, 0)));
    ASSERT_TRUE(writeFile(updates + QStringLiteral("tool.exe.update"), pe(4, 2, 0, 0)));
    ini().writeString(QStringLiteral("version"), QStringLiteral("tool.exe.update"),
                      QStringLiteral("001000000000"));
    run();
    EXPECT_EQ(readFile(install + QStringLiteral("tool.exe")), pe(5, 0, 0, 0));
    EXPECT_EQ(ini().readString(QStringLiteral("version"), QStringLiteral("tool.exe.update")),
              QStringLiteral("004002000000"));
}

TEST_F(UpdateInstallerTest, LocalServerSettingsAreBroughtToTheirMinimums) {
    const QString file = env.path() + QStringLiteral("/adslocal.cfg");
    // One case per rule: LOCKS lies above its minimum and stays, TABLES=200 is raised to 500, and
    // INDEXES is not a number and becomes 750. ERROR_LOG_MAX=7 stays although a new file gets
    // 1000, so that number is a default and not a minimum.
    ASSERT_TRUE(writeFile(file, "[SETTINGS]\r\nLOCKS=5000\r\nTABLES=200\r\nINDEXES=abc\r\nERROR_LOG_MAX=7\r\n"
                                "ANSI_CHAR_SET=Turkish\r\nRETRY_ADS_CONNECTS=1\r\n"));
    settings->ADS_CheckSystemParameters(file);
    const qz::inifile::IniFile cfg(file);
    const QString s = QStringLiteral("SETTINGS");
    const struct {
        const char* key;
        const char* value;
    } expected[] = {{"LOCKS", "5000"},
                    {"TABLES", "500"},
                    {"INDEXES", "750"},
                    {"CONNECTIONS", "500"},
                    {"ERROR_LOG_MAX", "7"},
                    {"FLUSH_FREQUENCY", "20000"},
                    {"ANSI_CHAR_SET", "Turkish"},
                    {"OEM_CHAR_SET", "GERMAN"},
                    {"RETRY_ADS_CONNECTS", ""}};
    for (const auto& e : expected)
        EXPECT_EQ(cfg.readString(s, QString::fromLatin1(e.key)), QString::fromLatin1(e.value)) << e.key;
    // readString gives empty text for a missing key as well as for an empty value, so the loop
    // alone would not prove that the key was removed.
    EXPECT_FALSE(cfg.valueExists(s, QStringLiteral("RETRY_ADS_CONNECTS")));

    // No file (and no folder for it yet): the file is made with the minimums and defaults.
    const QString made = env.path() + QStringLiteral("/norquell-new/adslocal.cfg");
    settings->ADS_CheckSystemParameters(made);
    // Compared byte by byte, so the order of the keys and the CRLF line ends are fixed as well.
    EXPECT_EQ(readFile(made),
              QByteArray("[SETTINGS]\r\nCONNECTIONS=500\r\nTABLES=500\r\nINDEXES=750\r\nLOCKS=1000\r\n"
                         "ERROR_LOG_MAX=1000\r\nFLUSH_FREQUENCY=20000\r\nANSI_CHAR_SET=German\r\n"
                         "OEM_CHAR_SET=GERMAN\r\n"));

    // LOCKS=200 is below the minimum and RETRY_ADS_CONNECTS would normally be removed. With
    // VRAX3IGNORE=1 the file has to stay unchanged to the byte.
    const QByteArray ignored = "[SETTINGS]\r\nVRAX3IGNORE=1\r\nLOCKS=200\r\nRETRY_ADS_CONNECTS=1\r\n";
    ASSERT_TRUE(writeFile(file, ignored));
    settings->ADS_CheckSystemParameters(file);
    EXPECT_EQ(readFile(file), ignored);
}

} // namespace
