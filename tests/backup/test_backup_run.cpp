// The backup run on both drivers: the three kinds of archives that 7z and unzip read, their
// comments and side files byte for byte, the rotation, and what failures leave.
#include "backup_test_env.h"
#include "platform/archive/archive_reader.h"
#include "platform/db/query.h"
#include "platform/text/text_codec.h"
#include "tests/support/archive_faults.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

using qz::backup::BackupRun;
using qz::backup::RunOutcome;
using qz::test::BackupFixtureRoot;
using qz::test::q;
using qz::test::readBackupTestFile;
using qz::test::RecordingBackupHost;
using qz::test::runBackupTool;
using qz::test::storedArchiveKey;
using qz::test::writeBackupTestFile;

namespace {

// The first value of a statement on a SQLite database extracted from an archive.
QString firstValueInBackupCopy(const QString& database, const QString& sql) {
    // The connection is declared before the query that points at it, so the query is destroyed
    // first.
    qz::db::Connection copy;
    copy.setConnectPath(database);
    // A test has nobody to answer a login prompt, so it is switched off before the open.
    copy.setLoginPrompt(false);
    copy.open();
    qz::db::Query check;
    check.setConnection(&copy);
    check.setSqlText(sql);
    check.open();
    // A result without a first column gives an empty string, so the caller's comparison fails
    // instead of a null pointer being used.
    return check.fields().value(0) ? check.fields().value(0)->asString() : QString();
}

// Fixture for whole backup runs. runBackup() stores what the latest run left in the members, and
// archiveOf() and extract() work from there. The host lives as long as the test, so its messages
// add up over several runs unless a test clears them.
class BackupRunTest : public ::testing::Test {
protected:
    // The run object is gone when this returns, so its comment and archive list are copied out
    // first. A second call replaces both, and archiveOf() then finds the newer run's files only.
    RunOutcome runBackup(const qz::backup::BackupRunOptions& o) {
        BackupRun run(f.conn, host, o);
        const RunOutcome outcome = run.run();
        comment = run.databaseComment();
        archives = run.archives();
        return outcome;
    }
    // Compares from the start of the file name, so a branch prefix needs its closing dot:
    // "erpreports_backup_NL1." does not match an NL10 archive, while "erpreports_backup_NL1"
    // would.
    QString archiveOf(const char* prefix) const {
        for (const QString& a : archives)
            if (QFileInfo(a).fileName().startsWith(QLatin1String(prefix))) return a;
        // No match gives an empty string; tests use isEmpty() on it to see whether a kind was
        // written.
        return QString();
    }
    QString extract(const QString& archive, const QString& key) {
        // Each archive gets a folder of its own. completeBaseName() drops only the last suffix, so
        // "erpreports_backup_NL1.20240105_221500_erp.qzfxz" keeps its time stamp; cutting at the
        // first dot would mix the archives of one branch.
        const QString out = f.root + QStringLiteral("x/") + QFileInfo(archive).completeBaseName();
        QByteArray log;
        // The -y switch answers 7z's questions, so it cannot wait for input, and 7z takes the
        // values of -p and -o without a space. A failing exit code is recorded with the tool's
        // output, but the folder is still returned, so the file checks after it run too.
        EXPECT_EQ(runBackupTool(QStringLiteral("7z"),
                                {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + key,
                                 QStringLiteral("-o") + out, archive},
                                &log),
                  0)
            << log.toStdString();
        return out + QLatin1Char('/');
    }

    BackupFixtureRoot f;
    RecordingBackupHost host;
    QString comment;
    QStringList archives;
};

TEST_F(BackupRunTest, WritesTheThreeKindsThatSevenZipExtractsWithTheKey) {
    ASSERT_EQ(runBackup(f.options()), RunOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    // One database archive, three report archives for the branches 1, 2 and 10, and one frm
    // archive.
    ASSERT_EQ(archives.size(), 5) << archives.join(QLatin1Char(' ')).toStdString();
    const QString key = storedArchiveKey(f.conn);
    ASSERT_EQ(key.size(), 32);
    EXPECT_EQ(host.messages.size(), 0);
    // The key opens the archives, so it must not turn up in status texts, log lines or messages.
    for (const QString& s : host.statuses + host.logged + host.messages)
        EXPECT_FALSE(s.contains(key));

    const QString db = extract(archiveOf("erpdb_backup_"), key);
    // The packed file has the same name on both drivers but not the same content: on PostgreSQL it
    // is a dump that pg_restore can list, on SQLite a database that can be opened and queried.
    if (f.db.onPostgres()) {
        QByteArray list;
        EXPECT_EQ(runBackupTool(QStringLiteral("pg_restore"),
                                {QStringLiteral("--list"), db + QStringLiteral("zuvore3.add")}, &list),
                  0)
            << list.toStdString();
        EXPECT_TRUE(list.contains("adressen")) << list.toStdString();
    } else {
        EXPECT_EQ(readBackupTestFile(db + QStringLiteral("extra.dat")), "extra");
        // The umlaut in the expected value also shows that text comes through the copy unchanged.
        EXPECT_EQ(firstValueInBackupCopy(db + QStringLiteral("zuvore3.add"),
                                         QStringLiteral("SELECT K_KURZ FROM ADRESSEN WHERE K_NUMMER = 4711")),
                  q("müller"));
    }
    struct Expected {
        const char* prefix;
        const char* file;
        QByteArray data;
    };
    // The file of branch 2 lies in a subfolder, so this also checks that the archive keeps
    // relative paths.
    for (const Expected& e : {Expected{"erpreports_backup_NL1.", "rechnung.rtm", "nl1 report"},
                              Expected{"erpreports_backup_NL2.", "sub/auftrag.rtm", "nl2 sub report"},
                              Expected{"erpreports_backup_NL10.", "gutschrift.rtm", "nl10 report"},
                              Expected{"erpfrm_backup_", "grid.frm", "frm"}}) {
        const QString out = extract(archiveOf(e.prefix), key);
        EXPECT_EQ(readBackupTestFile(out + QLatin1String(e.file)), e.data) << e.prefix;
        EXPECT_TRUE(
            QDir(out).entryList({QStringLiteral("*.tmp"), QStringLiteral("*.bak")}, QDir::Files).isEmpty());
    }
    // The database folder's live companions are never packed.
    qz::archive::ArchiveReader r(archiveOf("erpdb_backup_"));
    // The reader is given no key: the entry names and the encryption flag can be read without one.
    for (const auto& entry : r.entries()) {
        EXPECT_FALSE(entry.name.endsWith(QLatin1String("-wal")) ||
                     entry.name.endsWith(QLatin1String("-shm")) ||
                     entry.name.endsWith(QLatin1String("-qzlock")))
            << entry.name.toStdString();
        EXPECT_TRUE(entry.encrypted);
    }
    // The next run of the same database uses the same key.
    ASSERT_EQ(runBackup(f.options()), RunOutcome::Done);
    // With a new key for each run, the stored key would no longer open the archives of earlier
    // runs.
    EXPECT_EQ(storedArchiveKey(f.conn), key);
}

TEST_F(BackupRunTest, CommentsAndSideFilesHoldTheTagsByteForByte) {
    // Set before the run, which reads them. They are given in lower case, and the side files must
    // hold them in upper case.
    qputenv("COMPUTERNAME", "werkstatt1");
    qputenv("USERNAME", "disponent");
    ASSERT_EQ(runBackup(f.options()), RunOutcome::Done);
    const QString key = storedArchiveKey(f.conn);
    const QString db = archiveOf("erpdb_backup_");
    // Matches the form that BackupRun::stampText() gives, such as "05.01.2024 22:15:00".
    const QString stamp = QStringLiteral("\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d");
    // The server mode records when the dump began and ended. The local mode has the same tags with
    // zero values: 30.12.1899 is day zero of the TDateTime count, and the duration is 00:00:00.
    // One arg() call fills both places marked %1.
    const QString mode =
        f.db.onPostgres()
            ? QStringLiteral(
                  "\\[\\[stremote\\]\\]\r\\[\\[dbbackupstart\\|%1\\]\\]\r\\[\\[dbbackupend\\|%1\\]\\]\r"
                  "\\[\\[dbbackuptime\\|\\d\\d:\\d\\d:\\d\\d\\]\\]")
                  .arg(stamp)
            : QStringLiteral(
                  "\\[\\[stlocal\\]\\]\r\\[\\[dbbackupstart\\|30\\.12\\.1899 00:00:00\\]\\]\r"
                  "\\[\\[dbbackupend\\|30\\.12\\.1899 00:00:00\\]\\]\r\\[\\[dbbackuptime\\|00:00:00\\]\\]");
    // Tags are divided by a single carriage return without a line feed, and the anchors allow no
    // further tag before or after. The three values go in with one arg() call, so a percent sign
    // inside an inserted value is not taken for a place marker. The comment stops at
    // zipcreatestart; the end and the duration stand only in the side file.
    const QRegularExpression tags(
        QStringLiteral("^\\[\\[db\\]\\]\r\\[\\[dbname\\|erpconfig\\]\\]\r\\[\\[dtstamp\\|%1\\]\\]\r"
                       "\\[\\[encmethod\\|Rijndael_128\\]\\]\r\\[\\[compmethod\\|Normal\\]\\]\r"
                       "\\[\\[dbinfo\\|%2\\]\\]\r%3\r\\[\\[zipcreatestart\\|%1\\]\\]$")
            .arg(stamp, qz::backup::qzArchiveCheckValue(key), mode));
    EXPECT_TRUE(tags.match(comment).hasMatch()) << comment.toStdString();
    // The archive holds the comment as ANSI bytes, so the text is encoded before the comparison.
    EXPECT_EQ(qz::archive::ArchiveReader(db).comment(), qz::text::encode(comment, qz::text::Encoding::Ansi));
    // The time differs in each run, so only the length is compared: 13 characters of prefix, 15 of
    // time stamp, 4 for "_erp" and 6 for the suffix make 38.
    EXPECT_EQ(QFileInfo(db).fileName().size(),
              QStringLiteral("erpdb_backup_20240105_221500_erp.qzfxz").size());

    // The suffix ".qzfxz" has six characters; without it the archive and its side file share one
    // name.
    const QByteArray side = readBackupTestFile(db.left(db.size() - 6) + QStringLiteral(".comment"));
    const QRegularExpression tail(
        QStringLiteral("\r\\[\\[zipcreateend\\|%1\\]\\]\r\\[\\[zipcreatetime\\|\\d\\d:\\d\\d:\\d\\d\\]\\]"
                       "\r\\[\\[computername\\|WERKSTATT1\\]\\]\r\\[\\[username\\|DISPONENT\\]\\]\r\r\n$")
            .arg(stamp));
    // The side file begins with the archive's own comment. Latin-1 has one byte per character, so
    // the length of the comment is also the byte offset at which the additional tags begin.
    ASSERT_TRUE(side.startsWith(comment.toLatin1())) << side.toStdString();
    EXPECT_TRUE(tail.match(QString::fromLatin1(side.mid(comment.size()))).hasMatch()) << side.toStdString();

    const QString nl2 = archiveOf("erpreports_backup_NL2.");
    // From "erpreports_backup_NL2.20240105_221500_erp.qzfxz" the part after the first dot is
    // taken, and its first 15 characters are "20240105_221500". Report comments carry the stamp in
    // this form of the file name, not in the day-first form of the database comment.
    const QString time = QFileInfo(nl2).fileName().section(QLatin1Char('.'), 1).left(15);
    EXPECT_EQ(qz::archive::ArchiveReader(nl2).comment(),
              ("[[rtm]]\r[[nl|2]]\r[[dtstamp|" + time + "]]").toLatin1());
    // Unlike the database side file, this one has no tags for the end and the duration of the
    // packing.
    EXPECT_EQ(readBackupTestFile(nl2.left(nl2.size() - 6) + QStringLiteral(".comment")),
              ("[[rtm]]\r[[nl|2]]\r[[dtstamp|" + time +
               "]]\r[[computername|WERKSTATT1]]\r[[username|DISPONENT]]\r\r\n")
                  .toLatin1());
    const QString frm = archiveOf("erpfrm_backup_");
    EXPECT_TRUE(qz::archive::ArchiveReader(frm).comment().startsWith("[[frm]]\r[[dtstamp|"));
}

TEST_F(BackupRunTest, NoneLeavesOnlyTheDatabaseArchivePlainAndKeepsItsCheckValue) {
    auto o = f.options();
    o.encryption = qz::backup::kEncryptionNone;
    o.compression = 1; // stored
    ASSERT_EQ(runBackup(o), RunOutcome::Done);
    const QString key = storedArchiveKey(f.conn);
    EXPECT_TRUE(comment.contains(QStringLiteral("[[encmethod|-None-]]")));
    EXPECT_TRUE(comment.contains(QStringLiteral("[[compmethod|None]]")));
    // The check value is written although this archive is not encrypted, so a restore can still
    // tell which database it belongs to.
    EXPECT_TRUE(comment.contains(QStringLiteral("[[dbinfo|") + qz::backup::qzArchiveCheckValue(key) +
                                 QStringLiteral("]]")));
    // No password is passed, so the test of the entries succeeds only if they are plain.
    QByteArray log;
    EXPECT_EQ(
        runBackupTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archiveOf("erpdb_backup_")}, &log), 0)
        << log.toStdString();
    EXPECT_EQ(
        runBackupTool(QStringLiteral("unzip"), {QStringLiteral("-z"), archiveOf("erpdb_backup_")}, &log), 0);
    EXPECT_TRUE(log.contains("[[encmethod|-None-]]"));
    // The encryption option covers the database archive alone; reports and frm files stay
    // encrypted. The ASSERT comes first because front() on an empty list is undefined.
    for (const char* other : {"erpreports_backup_NL1.", "erpfrm_backup_"}) {
        qz::archive::ArchiveReader r(archiveOf(other));
        ASSERT_FALSE(r.entries().empty());
        EXPECT_TRUE(r.entries().front().encrypted) << other;
    }
}

// Old archives named with earlier time stamps, with their side files.
void plantArchives(const QString& dest, const QString& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        // The number is month and day: i = 0 gives "20201001_120000_erp" and i = 13 gives
        // "20201014_120000_erp". The names therefore sort in the order they are made, and the
        // first one is the oldest.
        const QString base =
            dest + prefix + QStringLiteral("2020%1_120000_erp").arg(1001 + i, 4, 10, QLatin1Char('0'));
        // The short content lets a test see later that an old archive was not written again.
        writeBackupTestFile(base + QStringLiteral(".qzfxz"), "old");
        writeBackupTestFile(base + QStringLiteral(".comment"), "old");
    }
}

TEST_F(BackupRunTest, RotationKeepsTheNewestPerKindAndBranch) {
    QDir().mkpath(f.dest);
    plantArchives(f.dest, QStringLiteral("erpdb_backup_"), 14);           // 15 with the new one
    plantArchives(f.dest, QStringLiteral("erpreports_backup_NL10."), 14); // 15 with the new one
    // With the new archive there are four, far below the limit. A rotation that counted all
    // branches together in name order would remove the wrong files here.
    plantArchives(f.dest, QStringLiteral("erpreports_backup_NL2."), 3);   // NL2 sorts after NL10
    plantArchives(f.dest, QStringLiteral("erpfrm_backup_"), 13);          // exactly 14
    ASSERT_EQ(runBackup(f.options()), RunOutcome::Done);
    EXPECT_EQ(f.destFiles(QStringLiteral("erpdb_backup_*_erp.qzfxz")).size(), 14);
    // The oldest archive goes together with its side file, while the second oldest stays with its
    // own.
    EXPECT_FALSE(QFileInfo::exists(f.dest + QStringLiteral("erpdb_backup_20201001_120000_erp.qzfxz")));
    EXPECT_FALSE(QFileInfo::exists(f.dest + QStringLiteral("erpdb_backup_20201001_120000_erp.comment")));
    EXPECT_TRUE(QFileInfo::exists(f.dest + QStringLiteral("erpdb_backup_20201002_120000_erp.comment")));
    EXPECT_EQ(f.destFiles(QStringLiteral("erpreports_backup_NL10.*_erp.qzfxz")).size(), 14);
    EXPECT_EQ(f.destFiles(QStringLiteral("erpreports_backup_NL2.*_erp.qzfxz")).size(), 4);
    EXPECT_EQ(f.destFiles(QStringLiteral("erpreports_backup_NL1.*_erp.qzfxz")).size(), 1);
    EXPECT_EQ(f.destFiles(QStringLiteral("erpfrm_backup_*_erp.qzfxz")).size(), 14);
    for (const QString& a : archives)
        EXPECT_TRUE(QFileInfo::exists(a)) << a.toStdString();
    // Equal numbers show that no archive lost its side file and no side file was left alone.
    EXPECT_EQ(f.destFiles(QStringLiteral("*.qzfxz")).size(), f.destFiles(QStringLiteral("*.comment")).size());

    // Old archives with time stamps after the run's own (a clock set back) never remove the new one.
    auto o = f.options();
    // Only one archive may stay, and the two planted ones begin with 2999, so by name they are
    // newer than the one just written. A rotation by name alone would remove the run's own
    // archive.
    o.backupDays = 1;
    plantArchives(f.dest, QStringLiteral("erpfrm_backup_2999"), 2);
    ASSERT_EQ(runBackup(o), RunOutcome::Done);
    EXPECT_TRUE(QFileInfo::exists(archiveOf("erpfrm_backup_")));
}

TEST_F(BackupRunTest, AMissingReportFolderFailsTheRunAndSparesThatBranch) {
    QDir().mkpath(f.dest);
    // One more than the 14 that a rotation leaves, so a rotation in this branch would show in the
    // count.
    plantArchives(f.dest, QStringLiteral("erpreports_backup_NL2."), 15);
    QDir(f.root + QStringLiteral("rep2")).removeRecursively();
    ASSERT_EQ(runBackup(f.options()), RunOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0],
              QStringLiteral("Reports-Path not found(2): ") + f.root + QStringLiteral("rep2/"));
    // 15 archives and 15 side files, all of them planted.
    EXPECT_EQ(f.destFiles(QStringLiteral("erpreports_backup_NL2.*")).size(), 30); // nothing rotated there
    // The missing folder stops only its own branch; the other archives are still written, although
    // the run as a whole counts as failed.
    EXPECT_FALSE(archiveOf("erpreports_backup_NL10.").isEmpty());
    EXPECT_FALSE(archiveOf("erpdb_backup_").isEmpty());
}

// A write failing anywhere in the database archive: the run fails, the old archives stay as
// they were, the new one is gone with its side file, and no temporary file is left.
TEST_F(BackupRunTest, TheNthWriteFailingLeavesOldArchivesAndNoHalfNewOne) {
    QDir().mkpath(f.dest);
    plantArchives(f.dest, QStringLiteral("erpdb_backup_"), 15);
    auto o = f.options();
    // With only the database archive left to write, the counted write falls into that archive.
    o.reports = false;
    o.frm = false;
    // The numbers rise on purpose. A number that is not reached gives a successful run, which adds
    // an archive and rotates, and after that the count of 30 below would no longer hold for a
    // smaller number.
    for (int nth : {1, 2, 5, 40}) {
        for (int error : {ENOSPC, EIO}) {
            host.messages.clear();
            RunOutcome outcome;
            {
                qz::test::FaultyArchiveFileSystem faults(qz::test::FaultyArchiveFileSystem::Call::Write, nth,
                                                         error);
                outcome = runBackup(o);
                if (!faults.struck()) continue;
            }
            EXPECT_EQ(outcome, RunOutcome::Failed) << nth;
            EXPECT_EQ(host.messages.size(), 1);
            EXPECT_TRUE(host.messages.value(0).startsWith(QStringLiteral("Error on Compression: ")))
                << host.messages.value(0).toStdString();
            const QStringList left = f.destFiles(QStringLiteral("erpdb_backup_*"));
            // 15 old archives and 15 side files; a rotation after the failed run would have taken
            // the oldest pair.
            EXPECT_EQ(left.size(), 30) << nth << left.join(QLatin1Char(' ')).toStdString();
            for (const QString& n : left)
                EXPECT_TRUE(n.startsWith(QLatin1String("erpdb_backup_2020"))) << n.toStdString();
            EXPECT_EQ(readBackupTestFile(f.dest + QStringLiteral("erpdb_backup_20201001_120000_erp.qzfxz")),
                      "old");
            EXPECT_TRUE(f.destFiles(QStringLiteral("*.qztmp")).isEmpty());
        }
    }
    // An unattended run logs the packing error instead of showing it.
    host.isUnattended = true;
    host.messages.clear();
    {
        // Here the writes succeed and the first flush to disk fails; that must count as a failed
        // archive too.
        qz::test::FaultyArchiveFileSystem faults(qz::test::FaultyArchiveFileSystem::Call::Fsync, 1, EIO);
        EXPECT_EQ(runBackup(o), RunOutcome::Failed);
    }
    EXPECT_TRUE(host.messages.isEmpty());
    ASSERT_FALSE(host.logged.isEmpty());
    EXPECT_TRUE(host.logged.last().startsWith(QStringLiteral("Error on Compression: ")));
}

TEST_F(BackupRunTest, ABusyOrUnwritableDestinationFailsWithoutWriting) {
    QDir().mkpath(f.dest);
    const int fd = ::open(QFile::encodeName(f.dest + QStringLiteral(".qzdatabasebackup.lock")).constData(),
                          O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // flock locks belong to the open file: a second open in this process is another run.
    EXPECT_EQ(runBackup(f.options()), RunOutcome::Failed);
    ::close(fd);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(f.dest)) << host.messages[0].toStdString();
    // The pattern leaves out the lock file, whose name begins with a dot.
    EXPECT_TRUE(f.destFiles(QStringLiteral("erp*")).isEmpty());

    if (::geteuid() == 0) return; // root writes anywhere
    host.messages.clear();
    const QString locked = f.root + QStringLiteral("readonly/");
    QDir().mkpath(locked);
    // The folder can be listed and entered, but no file can be created in it.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    auto o = f.options();
    o.destination = locked;
    EXPECT_EQ(runBackup(o), RunOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(locked)) << host.messages[0].toStdString();
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Hidden files are included because a lock file would not be listed otherwise.
    EXPECT_TRUE(QDir(locked).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST_F(BackupRunTest, EscDuringPackingAbortsAndKeepsNoArchive) {
    QDir().mkpath(f.dest);
    int polls = 0;
    host.onPoll = [&] {
        // The abort comes with the second poll, so the run is already at work when it is asked to
        // stop.
        if (++polls == 2) host.abort = true;
    };
    EXPECT_EQ(runBackup(f.options()), RunOutcome::Aborted);
    EXPECT_TRUE(f.destFiles(QStringLiteral("erp*")).isEmpty())
        << f.destFiles().join(QLatin1Char(' ')).toStdString();
}

// The working copy is the user's alone from the moment it is made (also when pg_dump writes it),
// and gone when the run ends, also when it is aborted.
TEST_F(BackupRunTest, TheWorkingCopyIsPrivateWhileTheRunLives) {
    for (bool abortIt : {false, true}) {
        const QString base = f.root + QStringLiteral("bckDB/");
        // seen shows that the polls met the working copy at all; open collects the paths whose
        // permissions reach beyond the user.
        QStringList seen, open;
        host.abort = false;
        // The host is polled from inside the run, so the callback sees the folder as it is while
        // the copy is in use.
        host.onPoll = [&] {
            for (const QFileInfo& d : QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                if (d.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther))
                    open << d.filePath();
                for (const QFileInfo& fi : QDir(d.filePath()).entryInfoList(QDir::Files | QDir::Hidden)) {
                    seen << fi.fileName();
                    if (fi.permissions() & (QFile::ReadGroup | QFile::ReadOther)) open << fi.filePath();
                }
            }
            // The abort waits until the database copy has been seen, so the clean-up is tested
            // with a copy on disk.
            if (abortIt && !seen.filter(QStringLiteral("zuvore3")).isEmpty()) host.abort = true;
        };
        EXPECT_EQ(runBackup(f.options()), abortIt ? RunOutcome::Aborted : RunOutcome::Done) << abortIt;
        // Without this check a run that was never polled while the copy existed would pass
        // unnoticed.
        EXPECT_FALSE(seen.filter(QStringLiteral("zuvore3")).isEmpty())
            << seen.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(open, QStringList()) << abortIt;
        EXPECT_EQ(QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot), QStringList()) << abortIt;
    }
}

// The copy is taken while another connection commits, and is whole.
TEST_F(BackupRunTest, ACopyTakenWhileAnotherConnectionCommitsIsWhole) {
    qz::db::Connection other;
    f.db.connect(other);
    int n = 0;
    // Each poll adds one row, numbered from 9000 to 9049 at most. The limit makes the commits end,
    // however often the run polls.
    host.onPoll = [&] {
        if (n < 50)
            other.execute(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (?, 'x')"),
                          {qz::rtl::Variant(9000 + n++)});
    };
    auto o = f.options();
    o.reports = o.frm = false;
    ASSERT_EQ(runBackup(o), RunOutcome::Done) << host.messages.join(QLatin1Char('\n')).toStdString();
    // At least one row was written during the run; otherwise the test would have shown nothing
    // about commits made at the same time.
    EXPECT_GT(n, 0);
    if (f.db.onPostgres()) return; // pg_restore --list reads the dump in the first test
    // Reports and frm are switched off, so the first archive is the database's.
    const QString out = extract(archives.value(0), storedArchiveKey(f.conn));
    EXPECT_EQ(
        firstValueInBackupCopy(out + QStringLiteral("zuvore3.add"), QStringLiteral("PRAGMA integrity_check")),
        QStringLiteral("ok"));
}

TEST(BackupTimes, StampsAndDurations) {
    const QDateTime t(QDate(2024, 1, 5), QTime(22, 15, 0));
    // The text form has the day first and is meant for the tags; the name form has the year first,
    // so file names sort by time.
    EXPECT_EQ(BackupRun::stampText(t), QStringLiteral("05.01.2024 22:15:00"));
    EXPECT_EQ(BackupRun::nameStamp(t), QStringLiteral("20240105_221500"));
    // 3723000 milliseconds are 3723 seconds: one hour (3600), two minutes (120) and three seconds.
    EXPECT_EQ(BackupRun::durationText(3723000), QStringLiteral("01:02:03"));
    // The option's number is a choice, not a level: 0 gives the deflate level 6, 1 stores without
    // compression, 2 gives level 9 and 3 gives level 1.
    EXPECT_EQ(qz::backup::deflateLevelOf(0), 6);
    EXPECT_EQ(qz::backup::deflateLevelOf(1), 0);
    EXPECT_EQ(qz::backup::deflateLevelOf(2), 9);
    EXPECT_EQ(qz::backup::deflateLevelOf(3), 1);
}

} // namespace
