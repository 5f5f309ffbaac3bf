// The command line of qzdatabasebackup: each switch by its beginning, in table order.
#include "backup/backup_command_line.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_env.h"

#include <QDir>
#include <QTemporaryDir>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>

using qz::backup::applyCommandLine;
using qz::backup::BackupToolState;

namespace {

// Runs the command line on a fresh state, so each call starts from the defaults. The messages are
// handed out only when the caller asks for them.
BackupToolState stateAfter(const QStringList& args,
                           QList<qz::backup::CommandLineMessage>* messages = nullptr) {
    BackupToolState s;
    // The order matters: configIndex is a position in this list, so "main" gives 1, and 0 is both
    // the default and the fallback.
    s.configNames = {QStringLiteral("erpconfig"), QStringLiteral("MAIN"), QStringLiteral("Filiale")};
    // The first argument is the program name, as in main, and is not read as a switch.
    const auto m = applyCommandLine(QStringList{QStringLiteral("qzdatabasebackup")} + args, s);
    if (messages) *messages = m;
    return s;
}

TEST(BackupCommandLine, SwitchesSetOnlyTheirOwnState) {
    auto s = stateAfter({QStringLiteral("deleteoldbackups=off")});
    EXPECT_FALSE(s.deleteOldBackups);
    EXPECT_TRUE(s.reports);
    EXPECT_TRUE(s.frm);
    // The value is compared without regard to case: "YES" leaves the FRM files on.
    s = stateAfter({QStringLiteral("rtm=no"), QStringLiteral("frm=YES")});
    EXPECT_FALSE(s.reports);
    EXPECT_TRUE(s.frm);
    // The value is not trimmed, so "on " is not taken as on and the reports are switched off.
    EXPECT_FALSE(stateAfter({QStringLiteral("rtm=on ")}).reports); // trailing blank
    // Only the beginning counts: "=off" still switches the modes on.
    s = stateAfter({QStringLiteral("unattended=off"), QStringLiteral("autoexit=off")});
    EXPECT_TRUE(s.runUnattended);
    EXPECT_TRUE(s.autoExit);
    s = stateAfter({QStringLiteral("cmethod=3"), QStringLiteral("encmethod=8")});
    EXPECT_EQ(s.compression, 3);
    EXPECT_EQ(s.encryption, 8);
    // A value outside the accepted ones, here 4, or one that is no number leaves the method at 0.
    s = stateAfter({QStringLiteral("cmethod=4"), QStringLiteral("encmethod=x")});
    EXPECT_EQ(s.compression, 0);
    EXPECT_EQ(s.encryption, 0);
    // Option texts are trimmed and put in lower case, while quotes and semicolons inside them
    // stay: " 'A';B " becomes "'a';b".
    s = stateAfter({QStringLiteral("backupoptions= 'A';B "), QStringLiteral("restoreoptions=X"),
                    QStringLiteral("storepass"), QStringLiteral("restoreextractonly"),
                    QStringLiteral("getpass"), QStringLiteral("/?")});
    EXPECT_EQ(s.backupOptions, QStringLiteral("'a';b"));
    EXPECT_EQ(s.restoreOptions, QStringLiteral("x"));
    EXPECT_TRUE(s.savePassToIni);
    EXPECT_TRUE(s.restoreOnlyExtract);
    EXPECT_TRUE(s.showHelp);
}

// Every switch is known by its beginning: the word alone and with more letters after it does
// the same, and each sets only its own state.
TEST(BackupCommandLine, EverySwitchIsKnownByItsBeginning) {
    struct Case {
        const char* word;
        const char* longer; // the switch word with more letters (switches without a value)
        // Tells whether the switch took effect. Each check asks for a value that differs from the
        // default, otherwise it would pass without the switch.
        std::function<bool(const BackupToolState&)> set;
    };
    using S = const BackupToolState&;
    // Switches with a value have no longer form, because more letters at the end would change the
    // value and not the word.
    const std::vector<Case> cases = {
        {"db=main", nullptr, [](S s) { return s.configIndex == 1; }},
        {"storepass", "storepassword", [](S s) { return s.savePassToIni; }},
        {"backupoptions=a;b", nullptr, [](S s) { return s.backupOptions == QLatin1String("a;b"); }},
        {"restoreoptions=c", nullptr, [](S s) { return s.restoreOptions == QLatin1String("c"); }},
        {"restoreextractonly", "restoreextractonlyplease", [](S s) { return s.restoreOnlyExtract; }},
        {"rtm=off", nullptr, [](S s) { return !s.reports; }},
        {"bkdays=3", nullptr, [](S s) { return s.backupDays == 3; }},
        {"cmethod=2", nullptr, [](S s) { return s.compression == 2; }},
        {"encmethod=5", nullptr, [](S s) { return s.encryption == 5; }},
        {"frm=off", nullptr, [](S s) { return !s.frm; }},
        {"deleteoldbackups=off", nullptr, [](S s) { return !s.deleteOldBackups; }},
        {"unattended", "unattendedly", [](S s) { return s.runUnattended; }},
        {"autoexit", "autoexitnow", [](S s) { return s.autoExit; }},
        {"password=x", nullptr, [](S s) { return s.passwordGiven; }},
        {"help", "helpme", [](S s) { return s.showHelp; }},
        {"?", "??", [](S s) { return s.showHelp; }},
        {"/?", "/?x", [](S s) { return s.showHelp; }},
        {"-?", "-?x", [](S s) { return s.showHelp; }},
        {"/help", "/helpme", [](S s) { return s.showHelp; }},
        {"-help", "-helpme", [](S s) { return s.showHelp; }},
    };
    for (const Case& c : cases) {
        // Each word is tried as written and in capitals, and the longer form likewise, which makes
        // two or four runs per row.
        QStringList words{QString::fromLatin1(c.word), QString::fromLatin1(c.word).toUpper()};
        if (c.longer) words << QString::fromLatin1(c.longer) << QString::fromLatin1(c.longer).toUpper();
        // showHelp is compared in every row: it must be on for the help words and off for all
        // others, so a switch wrongly taken for a help word is noticed.
        const bool helpWord = QByteArray(c.word).contains("help") || QByteArray(c.word).contains('?');
        for (const QString& w : words) {
            const BackupToolState s = stateAfter({w});
            EXPECT_TRUE(c.set(s)) << w.toStdString();
            EXPECT_EQ(s.showHelp, helpWord) << w.toStdString(); // only its own state
        }
    }
    // Words that only share a part of a switch, or put something before it, change nothing.
    for (const char* w : {"hel", "xhelp", "store", "getpassword", "restore", "unattend", "x?", "/hel"}) {
        const BackupToolState s = stateAfter({QString::fromLatin1(w)});
        EXPECT_FALSE(s.showHelp) << w;
        EXPECT_FALSE(s.savePassToIni) << w;
        EXPECT_FALSE(s.runUnattended) << w;
        EXPECT_FALSE(s.restoreOnlyExtract) << w;
    }
}

TEST(BackupCommandLine, DatabaseAndPasswordIgnoreTheSwitchCase) {
    // The configuration is found without regard to case, and startDatabase takes the spelling of
    // the list, "MAIN". The password must keep its capitals, so the arguments cannot simply be put
    // in lower case as a whole.
    auto s = stateAfter({QStringLiteral("DB=Main"), QStringLiteral("PASSWORD=GeHeim9")});
    EXPECT_EQ(s.configIndex, 1);
    EXPECT_EQ(s.startDatabase, QStringLiteral("MAIN"));
    EXPECT_EQ(s.commandLinePassword, QStringLiteral("GeHeim9"));
    QList<qz::backup::CommandLineMessage> m;
    s = stateAfter({QStringLiteral("db=Nirgendwo")}, &m);
    // An unknown name falls back to the first configuration, but unknownDatabase stays set so that
    // the caller can tell this from a chosen index 0.
    EXPECT_EQ(s.configIndex, 0);
    EXPECT_TRUE(s.unknownDatabase);
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].text, QStringLiteral("db=nirgendwo not found!\r\rUsing first found db!"));
    // Unattended (before or after db=) there is no fallback, and the message says so.
    for (const QStringList& args :
         {QStringList{QStringLiteral("unattended"), QStringLiteral("db=Nirgendwo")},
          QStringList{QStringLiteral("db=Nirgendwo"), QStringLiteral("unattended")}}) {
        m.clear();
        s = stateAfter(args, &m);
        EXPECT_TRUE(s.unknownDatabase);
        ASSERT_EQ(m.size(), 1);
        EXPECT_EQ(m[0].text,
                  QStringLiteral("db=nirgendwo not found!\r\rNo database configuration has this name: "
                                 "the unattended run backs up nothing."));
    }
}

TEST(BackupCommandLine, BackupDaysBelowOneWarnAndKeepFourteen) {
    // Text that is no number leaves the default of 14 days, just as 0 and -2 do.
    EXPECT_EQ(stateAfter({QStringLiteral("bkdays=abc")}).backupDays, 14);
    EXPECT_EQ(stateAfter({QStringLiteral("bkdays=3")}).backupDays, 3);
    QList<qz::backup::CommandLineMessage> m;
    EXPECT_EQ(stateAfter({QStringLiteral("bkdays=0")}, &m).backupDays, 14);
    ASSERT_EQ(m.size(), 1);
    EXPECT_EQ(m[0].textId, QStringLiteral("msg_backup_bkdaysinvalid"));
    EXPECT_EQ(stateAfter({QStringLiteral("bkdays=-2")}).backupDays, 14);
}

// Folder names differ by case on Linux, so these values must not be put in lower case like the
// option texts. Accepted folders get a closing slash.
TEST(BackupCommandLine, FolderSwitchesKeepTheirCase) {
    QTemporaryDir dir;
    const QString existing = dir.path() + QStringLiteral("/Sicherung");
    QDir().mkpath(existing);
    auto s = stateAfter({QStringLiteral("destination=") + existing});
    EXPECT_TRUE(s.destinationGiven);
    EXPECT_EQ(s.zielDir, existing + QLatin1Char('/'));
    // destination= takes only a folder that exists; otherwise the state stays as if the switch had
    // not been given.
    s = stateAfter({QStringLiteral("destination=") + dir.path() + QStringLiteral("/Fehlt")});
    EXPECT_FALSE(s.destinationGiven);
    EXPECT_TRUE(s.zielDir.isEmpty());
    // createdestination= makes the folder together with its missing parents, here Neu and then
    // Tief.
    s = stateAfter({QStringLiteral("createdestination=") + dir.path() + QStringLiteral("/Neu/Tief"),
                    QStringLiteral("tempdir=") + dir.path() + QStringLiteral("/Arbeit")});
    EXPECT_EQ(s.zielDir, dir.path() + QStringLiteral("/Neu/Tief/"));
    EXPECT_TRUE(QDir(dir.path() + QStringLiteral("/Neu/Tief")).exists());
    EXPECT_EQ(s.tempDirBackups, dir.path() + QStringLiteral("/Arbeit/"));
    QList<qz::backup::CommandLineMessage> m;
    // No folder can be made under /proc, so this fails even for an administrator. The message
    // carries the path as its text and the wording as a text id.
    s = stateAfter({QStringLiteral("createdestination=/proc/nicht/moeglich")}, &m);
    ASSERT_EQ(m.size(), 1);
    EXPECT_TRUE(m[0].error);
    EXPECT_EQ(m[0].textId, QStringLiteral("msg_dircreateerror"));
    EXPECT_EQ(m[0].text, QStringLiteral("/proc/nicht/moeglich/"));
}

// The arguments of a process can be read by other programs, for example in a process list, so the
// password is overwritten in the memory of argv itself.
TEST(BackupCommandLine, ThePasswordIsTakenOutOfTheArguments) {
    // These are arrays and not pointers to literals, because the function writes into them and
    // literals must not be changed.
    char prog[] = "qzdatabasebackup";
    char db[] = "db=main";
    char pw[] = "PassWord=Se(ret9";
    char* argv[] = {prog, db, pw, nullptr};
    EXPECT_EQ(qz::backup::takePasswordArgument(3, argv), QStringLiteral("Se(ret9"));
    EXPECT_STREQ(argv[2], "PassWord=");
    // A string comparison stops at the first zero and would miss characters left behind it.
    // "PassWord=" is 9 characters long and the value 7, so the 7 bytes from offset 9 must be zero.
    EXPECT_EQ(std::memcmp(pw + 9, "\0\0\0\0\0\0\0", 7), 0);
    EXPECT_STREQ(argv[1], "db=main");
    // What remains gives no password.
    EXPECT_FALSE(stateAfter({QStringLiteral("PassWord=")}).passwordGiven);
}

} // namespace
