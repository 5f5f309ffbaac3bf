// qzdatabasebackup as a program: unattended runs end with their exit code and never wait, a kill
// at any moment leaves the old archives and no half-written new one, and the window's pages.
#include "backup/mainUnit.h"
#include "backup_test_env.h"
#include "foundation/erpsettingsunit.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QThread>
#include <csignal>
#include <gtest/gtest.h>

using qz::test::BackupFixtureRoot;
using qz::test::readBackupTestFile;
using qz::test::writeBackupTestFile;

namespace {

class BackupProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (f.db.onPostgres()) GTEST_SKIP() << "the program runs against the local demo database";
        // The program's folder holds its ini file and error log.
        program = f.root + QStringLiteral("bin/qzdatabasebackup");
        QDir().mkpath(f.root + QStringLiteral("bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QZ_BACKUP_PROGRAM), program));
        env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QZ_REGISTRY_DIR"), f.registry.registryDir());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), f.registry.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), f.registry.path() + QStringLiteral("/data"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM")); // no display: the program goes offscreen itself
        qputenv("XDG_CONFIG_HOME", (f.registry.path() + QStringLiteral("/config")).toLocal8Bit());
        tqzERPsettings settings;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("erpconfig");
        c.qzroot = f.root;
        c.stdADS_LOCAL = true;
        qzBuildConfigPaths(c);
        ASSERT_TRUE(settings.config_write(c));
        settings.config_setactive(c.name);
    }
    QString errorLog() const {
        return QString::fromLatin1(
            readBackupTestFile(f.root + QStringLiteral("bin/qzdatabasebackup.errorlog")));
    }

    BackupFixtureRoot f;
    QString program;
    QProcessEnvironment env;
};

TEST_F(BackupProgramTest, AnUnattendedRunEndsWithItsExitCode) {
    QByteArray out;
    const QStringList common{QStringLiteral("unattended"), QStringLiteral("destination=") + f.dest};
    QDir().mkpath(f.dest);
    EXPECT_EQ(
        qz::test::runBackupTool(program, QStringList{QStringLiteral("db=erpconfig")} + common, &out, env), 0)
        << out.toStdString();
    EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), 5) << out.toStdString();
    EXPECT_EQ(f.destFiles(QStringLiteral("*.comment")).size(), 5);

    // An unknown configuration fails the run: nothing written, the warning in the error log.
    EXPECT_EQ(
        qz::test::runBackupTool(program, QStringList{QStringLiteral("db=Nirgendwo")} + common, &out, env), 1);
    EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), 5);
    EXPECT_TRUE(errorLog().contains(QStringLiteral(" - db=nirgendwo not found!")))
        << errorLog().toStdString();

    // A missing report folder fails the run (exit 1) and is logged, never shown.
    QDir(f.root + QStringLiteral("rep10")).removeRecursively();
    EXPECT_EQ(
        qz::test::runBackupTool(program, QStringList{QStringLiteral("db=erpconfig")} + common, &out, env), 1);
    EXPECT_TRUE(errorLog().contains(QStringLiteral("Reports-Path not found(10): ")))
        << errorLog().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d - "))
                    .match(errorLog())
                    .hasMatch());
}

TEST_F(BackupProgramTest, StorepassKeepsThePasswordScrambledAndPrivate) {
    QDir().mkpath(f.dest);
    QByteArray out;
    EXPECT_EQ(qz::test::runBackupTool(program,
                                      {QStringLiteral("unattended"), QStringLiteral("storepass"),
                                       QStringLiteral("password=Ge1m"), QStringLiteral("rtm=off"),
                                       QStringLiteral("frm=off"), QStringLiteral("destination=") + f.dest},
                                      &out, env),
              0)
        << out.toStdString();
    const QString ini = f.root + QStringLiteral("bin/qzdatabasebackup.ini");
    const QByteArray text = readBackupTestFile(ini);
    EXPECT_TRUE(text.contains("[dbpass]")) << text.toStdString();
    EXPECT_TRUE(text.contains("erpconfig=~")) << text.toStdString();
    EXPECT_FALSE(text.contains("Ge1m"));
    EXPECT_EQ(QFileInfo(ini).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
}

// A database large enough that the packing takes a while, so a signal lands inside it.
void growDatabase(qz::db::Connection& c) {
    c.beginTransaction();
    const QString filler = QString(400, QLatin1Char('x'));
    for (int i = 0; i < 30000; ++i)
        c.execute(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME) VALUES (?, ?, ?)"),
                  {qz::rtl::Variant(100000 + i), qz::rtl::Variant(QString::number(i)),
                   qz::rtl::Variant(filler + QString::number(i))});
    c.commit();
}

// Kills the run when its temporary archive appears; true when it was caught there.
bool killDuringPacking(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                       const QString& dest, int signal, int* exitCode) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted()) return false;
    QElapsedTimer t;
    t.start();
    bool caught = false;
    while (p.state() == QProcess::Running && t.elapsed() < 60000) {
        if (!QDir(dest).entryList({QStringLiteral("*.qztmp")}, QDir::Files).isEmpty()) {
            ::kill(pid_t(p.processId()), signal);
            caught = true;
            break;
        }
        QThread::usleep(200);
    }
    p.waitForFinished(60000);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return caught;
}

TEST_F(BackupProgramTest, KillOrTermDuringPackingLeavesOldArchivesAndNoTemporaryFile) {
    growDatabase(f.conn);
    QDir().mkpath(f.dest);
    writeBackupTestFile(f.dest + QStringLiteral("erpdb_backup_20200101_120000_erp.qzfxz"), "old");
    writeBackupTestFile(f.dest + QStringLiteral("erpdb_backup_20200101_120000_erp.comment"), "old");
    const QStringList args{QStringLiteral("unattended"), QStringLiteral("cmethod=2"),
                           QStringLiteral("rtm=off"), QStringLiteral("frm=off"),
                           QStringLiteral("destination=") + f.dest};
    int code = 0;
    const bool killed = killDuringPacking(program, args, env, f.dest, SIGKILL, &code);
    RecordProperty("killed_during_packing", killed ? "yes" : "no");
    EXPECT_EQ(readBackupTestFile(f.dest + QStringLiteral("erpdb_backup_20200101_120000_erp.qzfxz")), "old");
    if (killed) {
        // The next run clears what the killed one left and writes its own archive whole.
        QByteArray out;
        EXPECT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
        EXPECT_TRUE(f.destFiles(QStringLiteral("*.qztmp")).isEmpty());
        EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), 2);
        EXPECT_EQ(f.destFiles(QStringLiteral("*.comment")).size(), 2);
    }
    const int before = int(f.destFiles(QStringLiteral("*.qzfxz")).size());
    const bool terminated = killDuringPacking(program, args, env, f.dest, SIGTERM, &code);
    RecordProperty("terminated_during_packing", terminated ? "yes" : "no");
    if (terminated) {
        EXPECT_EQ(code, 2);
        EXPECT_TRUE(f.destFiles(QStringLiteral("*.qztmp")).isEmpty());
        EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), before);
        EXPECT_EQ(f.destFiles(QStringLiteral("*.comment")).size(), before);
    }
}

TEST_F(BackupProgramTest, TheThreePagesAsAPersonSeesThem) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    QDir().mkpath(f.dest);
    TqzBackupTool form({QStringLiteral("qzdatabasebackup"), QStringLiteral("destination=") + f.dest});
    form.resize(760, 520);
    form.show();
    EXPECT_EQ(form.eZielDir->text(), f.dest);
    EXPECT_EQ(form.eEncryptionMethod->count(), 9);
    EXPECT_TRUE(
        form.cxMemo1->toPlainText().contains(QStringLiteral("tempdir=dirname (used for backup operations)")));
    const QString shots = qEnvironmentVariable("QZ_TEST_ARTEFACTS", QDir::tempPath());
    QDir().mkpath(shots);
    int i = 0;
    for (QWidget* page : {form.pageBackup, form.pageRestore, form.pageHelp}) {
        form.mPAGE->setCurrentWidget(page);
        QCoreApplication::processEvents();
        const char* names[] = {"qzdatabasebackup_backup.png", "qzdatabasebackup_restore.png",
                               "qzdatabasebackup_help.png"};
        EXPECT_TRUE(form.grab().save(shots + QLatin1Char('/') + QLatin1String(names[i++])));
    }
    // The restore page with an archive chosen, and after the run (every question answered Yes).
    qz::test::RecordingBackupHost backupHost;
    qz::backup::BackupRunOptions o = f.options();
    o.reports = o.frm = false;
    qz::backup::BackupRun backup(f.conn, backupHost, o);
    ASSERT_EQ(backup.run(), qz::backup::RunOutcome::Done);
    f.conn.close();
    form.mPAGE->setCurrentWidget(form.pageRestore);
    form.setRestoreFile(backup.archives().value(0));
    EXPECT_TRUE(form.bRestoreStart->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/qzdatabasebackup_restore_chosen.png")));
    QStringList shown;
    const auto previous = qz::ui::messageHandler();
    qz::ui::setMessageHandler([&shown](const qz::ui::MessageRequest& r) {
        shown << r.text;
        return (r.buttons & qz::ui::mbYes) ? qz::ui::mrYes : qz::ui::mrOk;
    });
    form.bRestoreStartClick();
    qz::ui::setMessageHandler(previous);
    EXPECT_EQ(form.lastRestoreOutcome(), qz::backup::RestoreOutcome::Done)
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "Sicherung der Datenbank wurde zurückgespielt und die aktuelle Datenbank umbenannt!")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/qzdatabasebackup_restore_done.png")));
    // ESC is the abort key.
    EXPECT_TRUE(form.FormShortCut(27));
    EXPECT_FALSE(form.FormShortCut(13));
}

} // namespace
