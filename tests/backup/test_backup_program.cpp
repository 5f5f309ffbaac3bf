// qzdatabasebackup as a program: unattended runs end with their exit code and never wait, a kill
// at any moment leaves the old archives and no half-written new one, and the window's pages.
#include "backup/mainUnit.h"
#include "backup/status_label.h"
#include "backup_test_env.h"
#include "foundation/erpsettingsunit.h"
#include "tests/support/artefacts.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/small_disk.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using qz::test::BackupFixtureRoot;
using qz::test::readBackupTestFile;
using qz::test::writeBackupTestFile;

namespace {

// Starts the restore page's restore, answering every question with yes; the texts shown.
QStringList startRestoreAnsweringYes(TqzBackupTool& form) {
    QStringList shown;
    const auto previous = qz::ui::messageHandler();
    qz::ui::setMessageHandler([&shown](const qz::ui::MessageRequest& r) {
        shown << r.text;
        return (r.buttons & qz::ui::mbYes) ? qz::ui::mrYes : qz::ui::mrOk;
    });
    form.bRestoreStartClick();
    qz::ui::setMessageHandler(previous);
    return shown;
}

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
        f.writeActiveConfig();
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

    // An unknown configuration fails the run: nothing written, the message (in the error log and
    // on stderr, there with its line breaks) says so.
    EXPECT_EQ(
        qz::test::runBackupTool(program, QStringList{QStringLiteral("db=Nirgendwo")} + common, &out, env), 1);
    EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), 5);
    const QString refusal =
        QStringLiteral("db=nirgendwo not found!\r\rNo database configuration has this name: "
                       "the unattended run backs up nothing.");
    EXPECT_TRUE(errorLog().contains(QStringLiteral(" - ") + refusal)) << errorLog().toStdString();
    EXPECT_TRUE(
        out.contains("qzdatabasebackup: db=nirgendwo not found!\n\nNo database configuration has this "
                     "name: the unattended run backs up nothing.\n"))
        << out.toStdString();
    EXPECT_FALSE(out.contains('\r')) << out.toStdString();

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

// storepass that cannot store (the ini file cannot be written) fails the run with the reason,
// and an error log that cannot be written is named on stderr with the entry itself. Without a
// mount the ini file and the error log are folders; as root the program folder is also a full
// file system of its own.
TEST_F(BackupProgramTest, AnUnwritableProgramFolderIsNamedAsTheReason) {
    QDir().mkpath(f.dest);
    const QString ini = f.root + QStringLiteral("bin/qzdatabasebackup.ini");
    const QString log = f.root + QStringLiteral("bin/qzdatabasebackup.errorlog");
    const QStringList storepass{QStringLiteral("unattended"),    QStringLiteral("storepass"),
                                QStringLiteral("password=Ge1m"), QStringLiteral("rtm=off"),
                                QStringLiteral("frm=off"),       QStringLiteral("destination=") + f.dest};
    ASSERT_TRUE(QDir().mkpath(ini));
    ASSERT_TRUE(QDir().mkpath(log));
    QByteArray out;
    EXPECT_EQ(qz::test::runBackupTool(program, storepass, &out, env), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("qzdatabasebackup: Das Passwort wurde NICHT gespeichert: "))
        << out.toStdString();
    EXPECT_TRUE(out.contains(ini.toUtf8())) << out.toStdString();
    EXPECT_TRUE(out.contains("qzdatabasebackup: the error log cannot be written: " + log.toUtf8()))
        << out.toStdString();
    QDir(ini).removeRecursively();
    QDir(log).removeRecursively();

    qz::test::SmallDisk disk(f.root + QStringLiteral("bin"), 256 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    ASSERT_TRUE(disk.fill(0));
    EXPECT_EQ(qz::test::runBackupTool(program, storepass, &out, env), 1) << out.toStdString();
    EXPECT_TRUE(out.contains("Das Passwort wurde NICHT gespeichert: ")) << out.toStdString();
    EXPECT_TRUE(out.contains("No space left on device")) << out.toStdString();
    EXPECT_FALSE(readBackupTestFile(ini).contains("erpconfig=~"));
    // Room again: the next run stores it.
    disk.unfill();
    EXPECT_EQ(qz::test::runBackupTool(program, storepass, &out, env), 0) << out.toStdString();
    EXPECT_TRUE(readBackupTestFile(ini).contains("erpconfig=~"));
}

// A backup changes nothing in the registry when its values are already there, so one whose
// registry folder cannot be written (the hive's lock cannot be taken; as root also a read-only
// file system) still runs.
TEST_F(BackupProgramTest, ABackupRunsWhenTheRegistryCannotBeWritten) {
    QDir().mkpath(f.dest);
    const QStringList args{QStringLiteral("unattended"), QStringLiteral("rtm=off"), QStringLiteral("frm=off"),
                           QStringLiteral("destination=") + f.dest};
    QByteArray out;
    ASSERT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
    const QString hive = f.registry.registryDir() + QStringLiteral("/HKEY_CURRENT_USER.json");
    ASSERT_TRUE(QFileInfo::exists(hive)) << hive.toStdString();
    const QByteArray before = readBackupTestFile(hive);
    QFile::remove(hive + QStringLiteral(".lock"));
    ASSERT_TRUE(QDir().mkpath(hive + QStringLiteral(".lock")));
    EXPECT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
    QDir(hive + QStringLiteral(".lock")).removeRecursively();
    EXPECT_EQ(readBackupTestFile(hive), before);

    qz::test::SmallDisk disk(f.registry.registryDir(), 4 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    ASSERT_TRUE(disk.setReadOnly(true));
    EXPECT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
    ASSERT_TRUE(disk.setReadOnly(false));
}

// A destination that fills up during an unattended backup: stderr (the cron mail) names the
// archive and the reason, not only that the backup failed.
TEST_F(BackupProgramTest, AFullDestinationIsNamedOnStderr) {
    QDir().mkpath(f.dest);
    qz::test::SmallDisk disk(f.dest, 8 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    ASSERT_TRUE(disk.fill(16 * 1024));
    QByteArray out;
    EXPECT_EQ(qz::test::runBackupTool(program,
                                      {QStringLiteral("unattended"), QStringLiteral("cmethod=1"),
                                       QStringLiteral("rtm=off"), QStringLiteral("frm=off"),
                                       QStringLiteral("destination=") + f.dest},
                                      &out, env),
              1)
        << out.toStdString();
    EXPECT_TRUE(out.contains("No space left on device")) << out.toStdString();
    EXPECT_TRUE(out.contains("erpdb_backup_")) << out.toStdString();
    EXPECT_TRUE(out.contains("Datensicherung fehlgeschlagen!")) << out.toStdString();
    EXPECT_TRUE(errorLog().contains(QStringLiteral("No space left on device"))) << errorLog().toStdString();
}

// A restore journal that another user could have planted in the data root is not carried out
// at the start; the error log names it once per start, and it stays where it is.
TEST_F(BackupProgramTest, APlantedRestoreJournalIsReportedNotCarriedOut) {
    QDir().mkpath(f.dest);
    const QString journal = f.root + QStringLiteral("qzrestore.journal");
    const QString staged = f.root + QStringLiteral("rep2.qzrestore-staging/new/lieferschein.rtm");
    writeBackupTestFile(staged, "planted");
    writeBackupTestFile(journal, (staged + QStringLiteral("\t") + f.root + QStringLiteral("rep2/lieferschein.rtm\n")).toUtf8());
    ASSERT_TRUE(QFile::setPermissions(journal, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                                   QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther));
    QByteArray out;
    EXPECT_EQ(qz::test::runBackupTool(program,
                                      {QStringLiteral("unattended"), QStringLiteral("rtm=off"), QStringLiteral("frm=off"),
                                       QStringLiteral("destination=") + f.dest},
                                      &out, env),
              0)
        << out.toStdString();
    EXPECT_EQ(errorLog().count(QStringLiteral("qzrestore.journal not carried out")), 1) << errorLog().toStdString();
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "nl2 report");
    EXPECT_TRUE(QFileInfo::exists(journal));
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
    const QString shots = qz::test::artefactsDir();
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
    const QStringList shown = startRestoreAnsweringYes(form);
    EXPECT_EQ(form.lastRestoreOutcome(), qz::backup::RestoreOutcome::Done)
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral(
        "Sicherung der Datenbank wurde zurückgespielt und die aktuelle Datenbank umbenannt!")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/qzdatabasebackup_restore_done.png")));
    // The status line says how the run ended, not its last step.
    EXPECT_EQ(
        form.lrestoreinfo->text(),
        QStringLiteral("Sicherung der Datenbank wurde zurückgespielt und die aktuelle Datenbank umbenannt!"));
    // The restore page's fields have labels in front of them.
    EXPECT_EQ(form.lRestoreFile->text(), QStringLiteral("Datensicherung:"));
    EXPECT_EQ(form.lRestoreDB->text(), QStringLiteral("Datenbank:"));
    for (const auto& [label, field] : {std::pair<QWidget*, QWidget*>{form.lRestoreFile, form.eRestoreFile},
                                       std::pair<QWidget*, QWidget*>{form.lRestoreDB, form.restoreDBlist}}) {
        EXPECT_TRUE(label->isVisible());
        EXPECT_LE(label->geometry().right(), field->geometry().left());
        EXPECT_LT(std::abs(label->geometry().center().y() - field->geometry().center().y()), field->height());
    }
    // A report archive deep in folders: the field shows the end of the path, the whole file name.
    const QString name = QStringLiteral("erpreports_backup_NL12.20261217_215255_erp.qzfxz");
    QString deep = f.root;
    while (deep.size() < 200)
        deep += QStringLiteral("Datensicherungen_der_Spedition/");
    ASSERT_TRUE(QDir().mkpath(deep));
    { QFile(deep + name).open(QIODevice::WriteOnly); }
    form.resize(512, 520);
    form.setRestoreFile(deep + name);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.eRestoreFile->text(), deep + name);
    EXPECT_EQ(form.eRestoreFile->toolTip(), deep + name);
    EXPECT_EQ(form.eRestoreFile->cursorPosition(), form.eRestoreFile->text().size());
    const int frame = form.eRestoreFile->style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    EXPECT_GE(form.eRestoreFile->width() - 2 * frame - 4,
              form.eRestoreFile->fontMetrics().horizontalAdvance(name))
        << form.eRestoreFile->width();
    EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/qzdatabasebackup_restore_long_name.png")));
    // ESC is the abort key.
    EXPECT_TRUE(form.FormShortCut(27));
    EXPECT_FALSE(form.FormShortCut(13));
}

// A long destination path: the window keeps its width during and after the run, and a status
// line too long for it is shortened in the middle, whole in its text.
TEST_F(BackupProgramTest, LongPathsDoNotGrowTheWindow) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    QString dest = f.root;
    while (dest.size() < 300)
        dest += QStringLiteral("Datensicherungen_der_Spedition/");
    ASSERT_TRUE(QDir().mkpath(dest));
    TqzBackupTool form({QStringLiteral("qzdatabasebackup"), QStringLiteral("destination=") + dest,
                        QStringLiteral("rtm=off"), QStringLiteral("frm=off")});
    form.resize(512, 520);
    form.show();
    QCoreApplication::processEvents();
    const QSize before = form.size();
    QStringList shown;
    int widest = 0;
    const auto previous = qz::ui::messageHandler();
    qz::ui::setMessageHandler([&](const qz::ui::MessageRequest& r) {
        shown << r.text;
        return r.defaultResult;
    });
    // The width while the run goes on (its status texts are laid out as they come).
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &form, [&] { widest = std::max(widest, form.width()); });
    watch.start(0);
    form.bStartBackupClick();
    watch.stop();
    qz::ui::setMessageHandler(previous);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.lastOutcome(), qz::backup::RunOutcome::Done)
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form.width(), before.width());
    EXPECT_EQ(form.height(), before.height());
    EXPECT_LE(widest, before.width());
    EXPECT_EQ(form.ldbinfo->text(), QStringLiteral("Backups wurden erfolgreich erzeugt!"));

    const QString created = QStringLiteral("Datei \"%1\" erzeugt!").arg(dest);
    form.ldbinfo->setText(created);
    form.mPAGE->setCurrentWidget(form.pageRestore);
    form.lrestoreinfo->setText(QStringLiteral("Entpacke Datenbank-Sicherung nach \"%1rstDB/\"").arg(dest));
    form.mPAGE->setCurrentWidget(form.pageBackup);
    QCoreApplication::processEvents();
    EXPECT_EQ(form.width(), before.width());
    EXPECT_EQ(form.height(), before.height());
    EXPECT_EQ(form.ldbinfo->text(), created);
    const QString line = static_cast<qz::backup::StatusLabel*>(form.ldbinfo)->shownText();
    EXPECT_TRUE(line.startsWith(QStringLiteral("Datei \""))) << line.toStdString();
    EXPECT_TRUE(line.contains(QChar(0x2026))) << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("/\" erzeugt!"))) << line.toStdString();
    EXPECT_LE(form.ldbinfo->fontMetrics().horizontalAdvance(line), form.ldbinfo->contentsRect().width());
    const QString shots = qz::test::artefactsDir();
    QDir().mkpath(shots);
    EXPECT_TRUE(form.grab().save(shots + QStringLiteral("/qzdatabasebackup_long_path.png")));
}

// sqlite3's own text of the whole database.
QByteArray sqliteDump(const QString& file) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {file, QStringLiteral(".dump")});
    p.waitForFinished(60000);
    return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray();
}

// The disaster a backup exists for: QZROOT/db is gone. The restore page in recovery mode puts
// it back, and the configuration connects to every row as before.
TEST_F(BackupProgramTest, RecoveryRestoreBringsBackALostDatabaseFolder) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    qz::test::RecordingBackupHost backupHost;
    qz::backup::BackupRunOptions o = f.options();
    o.reports = o.frm = false;
    qz::backup::BackupRun backup(f.conn, backupHost, o);
    ASSERT_EQ(backup.run(), qz::backup::RunOutcome::Done);
    // The restore enables logins at its end; the same value stands in the copy compared with.
    f.conn.execute(QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'FALSE')"));
    const QString file = f.root + QStringLiteral("db/zuvore3.add");
    f.conn.close();
    const QByteArray before = sqliteDump(file);
    ASSERT_TRUE(before.contains("INSERT INTO ADRESSEN")) << before.left(2000).toStdString();
    ASSERT_TRUE(QDir(f.root + QStringLiteral("db")).removeRecursively());

    TqzBackupTool form({QStringLiteral("qzdatabasebackup")});
    form.setRestoreFile(backup.archives().value(0));
    const QStringList shown = startRestoreAnsweringYes(form);
    EXPECT_EQ(form.lastRestoreOutcome(), qz::backup::RestoreOutcome::Done)
        << shown.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const QString& t) {
        return t.startsWith(QStringLiteral("Keine gültige Datenbank im eingestellten QZROOT gefunden!"));
    })) << shown.join(QLatin1Char('\n')).toStdString();

    tqzERPsettings settings;
    tqzAdsConnection conn;
    settings.setup_ads_Connection(QStringLiteral("erpconfig"), &conn);
    conn.setUserName(QStringLiteral("ADSSYS"));
    conn.setLoginPrompt(false);
    ASSERT_NO_THROW(conn.open());
    EXPECT_TRUE(conn.isConnected());
    conn.close();
    EXPECT_EQ(sqliteDump(file), before);
}

// Runs the program with the seam raising vsignal ("KILL", "TERM", "INT") at vstep.
struct RaisedRun {
    bool crashed = false;
    int exitCode = -1;
};
RaisedRun runRaisingAt(const QString& program, const QStringList& args, QProcessEnvironment env,
                       const char* vstep, const char* vsignal) {
    env.insert(QStringLiteral("QZ_BACKUP_RAISE_AT"), QString::fromLatin1(vstep));
    env.insert(QStringLiteral("QZ_BACKUP_RAISE_SIGNAL"), QString::fromLatin1(vsignal));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    RaisedRun r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.crashed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = r.crashed ? -1 : p.exitCode();
    return r;
}

// Working folders below a base, and files in them whose mode lets others read.
QStringList workFolders(const QString& base) {
    return QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
}
QStringList notPrivate(const QString& base) {
    QStringList out;
    for (const QString& d : workFolders(base)) {
        const QFileInfo fd(base + d);
        if (fd.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeGroup | QFile::ExeOther))
            out << fd.filePath();
        for (const QFileInfo& fi : QDir(base + d).entryInfoList(QDir::Files | QDir::Hidden))
            if (fi.permissions() & (QFile::ReadGroup | QFile::ReadOther)) out << fi.filePath();
    }
    return out;
}

class BackupKillTest : public BackupProgramTest {
protected:
    void SetUp() override {
        BackupProgramTest::SetUp();
        if (IsSkipped()) return;
        QDir().mkpath(f.dest);
        work = f.root + QStringLiteral("work/");
        bckdb = f.root + QStringLiteral("bckDB/");
        args = {QStringLiteral("unattended"), QStringLiteral("db=erpconfig"), QStringLiteral("bkdays=1"),
                QStringLiteral("destination=") + f.dest};
    }
    // The destination after the runs: nothing temporary, no side file alone, every archive whole.
    void expectWholeDestination() {
        EXPECT_TRUE(f.destFiles(QStringLiteral("*.qztmp")).isEmpty())
            << f.destFiles().join(QLatin1Char(' ')).toStdString();
        for (const QString& c : f.destFiles(QStringLiteral("*.comment"))) {
            const QString archive = c.left(c.size() - 8) + QStringLiteral(".qzfxz");
            EXPECT_TRUE(QFileInfo::exists(f.dest + archive)) << c.toStdString();
        }
        const QString key = qz::test::storedArchiveKey(f.conn);
        for (const QString& a : f.destFiles(QStringLiteral("*.qzfxz"))) {
            QProcess z;
            z.start(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-p") + key, f.dest + a});
            ASSERT_TRUE(z.waitForFinished(60000));
            EXPECT_EQ(z.exitCode(), 0) << a.toStdString() << "\n" << z.readAll().toStdString();
        }
    }
    QString work, bckdb;
    QStringList args;
};

// kill -9 at every step of a run: whatever it left is private, and one run afterwards leaves no
// working copy, no temporary archive and no side file without its archive.
TEST_F(BackupKillTest, KillAtEveryStepLeavesNothingAfterTheNextRun) {
    QByteArray out;
    ASSERT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
    // Older archives of every kind, so that the rotation has something to remove.
    for (const QString& a : f.destFiles(QStringLiteral("*.qzfxz"))) {
        const QString old = QString(a).replace(QRegularExpression(QStringLiteral("\\d{8}_\\d{6}")),
                                               QStringLiteral("20200101_120000"));
        ASSERT_TRUE(QFile::copy(f.dest + a, f.dest + old));
        writeBackupTestFile(f.dest + old.left(old.size() - 6) + QStringLiteral(".comment"), "old");
    }
    const QStringList withTemp = args + QStringList{QStringLiteral("tempdir=") + work};
    struct Kill {
        const char* step;
        bool tempdir;
    };
    for (const Kill& k : {Kill{"copying", false}, Kill{"copying", true}, Kill{"copied", false},
                          Kill{"comment-db", false}, Kill{"packing-db", true}, Kill{"comment-db-end", false},
                          Kill{"comment-rtm", false}, Kill{"packing-rtm", false}, Kill{"comment-frm", false},
                          Kill{"packing-frm", false}, Kill{"rotating", false}}) {
        const RaisedRun r = runRaisingAt(program, k.tempdir ? withTemp : args, env, k.step, "KILL");
        EXPECT_TRUE(r.crashed) << k.step << ": the step was not reached (exit " << r.exitCode << ")";
        EXPECT_EQ(notPrivate(bckdb), QStringList()) << k.step;
        EXPECT_EQ(notPrivate(work), QStringList()) << k.step;
    }
    // The next run, even without the tempdir= of the killed ones, finds what they left there.
    ASSERT_EQ(qz::test::runBackupTool(program, args, &out, env), 0) << out.toStdString();
    EXPECT_EQ(workFolders(bckdb), QStringList());
    EXPECT_EQ(workFolders(work), QStringList());
    expectWholeDestination();
}

// SIGTERM and SIGINT end a run like ESC: exit code 2, and the run itself removes its working
// copy and its unfinished archive.
TEST_F(BackupKillTest, TermAndIntEndARunThroughItsCleanUp) {
    const QStringList withTemp = args + QStringList{QStringLiteral("tempdir=") + work};
    struct Raise {
        const char* step;
        const char* signal;
    };
    for (const Raise& k : {Raise{"copying", "TERM"}, Raise{"copied", "INT"}, Raise{"packing-db", "INT"},
                           Raise{"packing-rtm", "TERM"}}) {
        const RaisedRun r = runRaisingAt(program, withTemp, env, k.step, k.signal);
        EXPECT_FALSE(r.crashed) << k.step << " " << k.signal;
        EXPECT_EQ(r.exitCode, 2) << k.step << " " << k.signal;
        EXPECT_EQ(workFolders(bckdb), QStringList()) << k.step;
        EXPECT_EQ(workFolders(work), QStringList()) << k.step;
        expectWholeDestination();
    }
}

// A start removes the working folders of dead runs and never one whose run still holds its lock.
TEST_F(BackupKillTest, AStartLeavesALivingRunsFolderAlone) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    const QString dead = bckdb + QStringLiteral("20240105221500_999999/");
    const QString living = bckdb + QStringLiteral("20240105221500_1/");
    const QString foreign = bckdb + QStringLiteral("Archiv/");
    for (const QString& d : {dead, living, foreign}) {
        writeBackupTestFile(d + QStringLiteral("zuvore3.add"), "copy");
        writeBackupTestFile(d + QStringLiteral(".qzbackup-work.lock"), "");
    }
    const int fd =
        ::open(QFile::encodeName(living + QStringLiteral(".qzbackup-work.lock")).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    {
        TqzBackupTool form({QStringLiteral("qzdatabasebackup")});
        EXPECT_FALSE(QFileInfo::exists(dead));
        EXPECT_TRUE(QFileInfo::exists(living + QStringLiteral("zuvore3.add")));
        EXPECT_TRUE(QFileInfo::exists(foreign + QStringLiteral("zuvore3.add")));
    }
    ::close(fd);
    TqzBackupTool form({QStringLiteral("qzdatabasebackup")});
    EXPECT_FALSE(QFileInfo::exists(living));
    EXPECT_TRUE(QFileInfo::exists(foreign));
}

} // namespace
