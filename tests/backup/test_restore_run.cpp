// The restore on both drivers: back from the archives all or nothing, unsafe or foreign archives
// refused before anything is written.
#include "backup/restore_run.h"
#include "backup_test_env.h"
#include "platform/archive/archive_writer.h"
#include "platform/db/collation.h"
#include "platform/db/query.h"
#include "platform/db/sqlite_functions.h"
#include "platform/fs/file_ops.h"
#include "platform/registry/registry.h"
#include "platform/text/text_codec.h"
#include "tests/support/archive_faults.h"
#include "tests/support/qt_print.h"
#include "tests/support/small_disk.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <sqlite3.h>
#include <unistd.h>

using qz::backup::RestoreOutcome;
using qz::backup::RestoreRun;
using qz::test::BackupFixtureRoot;
using qz::test::readBackupTestFile;
using qz::test::writeBackupTestFile;

namespace {

// Plays the user for a restore: it writes down each question, counts the password prompts and
// gives the answers that the test has set beforehand. The messages and log lines that the tests
// read are collected by its base class.
class RecordingRestoreHost : public qz::test::RecordingHost<qz::backup::RestoreHost> {
public:
    bool confirm(const QString& vtext) override {
        questions << vtext;
        return answer;
    }
    QString askPassword() override {
        ++prompts;
        return typedPassword;
    }
    void progress(int, const QString&) override {}
    // The restore is never aborted from outside and always counts as attended, so in these tests
    // Aborted comes from a question or password, not from a poll.
    bool abortRequested() override { return false; }
    bool unattended() const override { return false; }

    QStringList questions;
    // No by default: a question that a test did not expect ends the restore instead of letting it
    // pass.
    bool answer = false;
    QString typedPassword;
    int prompts = 0;
};

// Each test begins with a real backup of a new fixture. It then damages the database, the files or
// the archive, restores, and looks at what is left.
class RestoreRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        qz::test::RecordingBackupHost backupHost;
        qz::backup::BackupRun run(f.conn, backupHost, f.options());
        // A fatal failure in SetUp() keeps the test body from running, so no test works with
        // missing archives.
        ASSERT_EQ(run.run(), qz::backup::RunOutcome::Done)
            << backupHost.messages.join(QLatin1Char('\n')).toStdString();
        for (const QString& a : run.archives()) {
            const QString n = QFileInfo(a).fileName();
            if (n.startsWith(QLatin1String("erpdb_"))) dbArchive = a;
            if (n.startsWith(QLatin1String("erpreports_backup_NL2."))) nl2Archive = a;
            if (n.startsWith(QLatin1String("erpfrm_"))) frmArchive = a;
        }
        // Kept as text because tests later close the connection or overwrite the stored key, and
        // still need the one these archives were packed with.
        key = qz::test::storedArchiveKey(f.conn);
    }
    // The recovery flag is for a restore without a usable connection; tests close the connection
    // before they set it. All calls share one host, so its messages and prompt count go on from
    // call to call.
    RestoreOutcome restore(const QString& archive, bool recovery = false) {
        qz::backup::RestoreRunOptions o;
        o.archive = archive;
        o.qzroot = f.root;
        o.recovery = recovery;
        o.configIsLocal = !f.db.onPostgres();
        RestoreRun run(f.conn, host, o);
        return run.run();
    }
    // Connects again first if the connection is closed, so it can be called after a restore or
    // after a test closed it itself.
    int addressCount() {
        if (!f.conn.isConnected()) f.db.connect(f.conn);
        qz::db::Query q;
        q.setConnection(&f.conn);
        q.setSqlText(QStringLiteral("SELECT count(*) AS N FROM ADRESSEN"));
        q.open();
        return q.fieldByName(QStringLiteral("N"))->asInteger();
    }
    // An archive of our own making with the given comment and one file.
    QString fabricate(const QByteArray& comment, const QByteArray& password,
                      const QString& entry = QStringLiteral("a.rtm")) {
        const QString path = f.root + QStringLiteral("made.qzfxz");
        // Each call uses the same path, so the archive of an earlier call is gone; restore it
        // before making the next.
        QFile::remove(path);
        writeBackupTestFile(f.root + QStringLiteral("made/a.rtm"), "made");
        qz::archive::ArchiveWriter w(path);
        w.setPassword(password);
        w.setComment(comment);
        w.addFile(f.root + QStringLiteral("made/a.rtm"), entry);
        w.commit();
        return path;
    }

    BackupFixtureRoot f;
    RecordingRestoreHost host;
    QString dbArchive, nl2Archive, frmArchive, key;
};

TEST_F(RestoreRunTest, RoundTripGivesTheSameRowsAndReportFiles) {
    // Counted before the rows are deleted, as the number to come back to.
    const int rows = addressCount();
    f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
    // One report is changed and another, in a subfolder, is removed, so the restore has to replace
    // a file as well as bring one back.
    writeBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm"), "changed");
    QFile::remove(f.root + QStringLiteral("rep2/sub/auftrag.rtm"));
    ASSERT_EQ(restore(dbArchive), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(host.questions.isEmpty()); // the check value matches: no question
    EXPECT_EQ(addressCount(), rows);
    ASSERT_EQ(restore(nl2Archive), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "nl2 report");
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/sub/auftrag.rtm")), "nl2 sub report");
    // A journal or staging folder left after a finished restore would look like an interrupted one
    // at the next start.
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("qzrestore.journal")));
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("rep2.qzrestore-staging")));
    QFile::remove(f.root + QStringLiteral("FRM/grid.frm"));
    ASSERT_EQ(restore(frmArchive), RestoreOutcome::Done);
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("FRM/grid.frm")), "frm");
    // On the server the safety copy is a folder "bak..." below db, and the checks of the local
    // database files do not apply.
    if (f.db.onPostgres()) {
        EXPECT_EQ(QDir(f.root + QStringLiteral("db")).entryList({QStringLiteral("bak*")}, QDir::Dirs).size(),
                  1);
        return;
    }
    // The old database stays beside it, and logins end enabled.
    const QStringList safety = QDir(f.root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs);
    ASSERT_EQ(safety.size(), 1);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^DB_\\d{17}_backup$")).match(safety[0]).hasMatch());
    EXPECT_TRUE(QFileInfo::exists(f.root + safety[0] + QStringLiteral("/zuvore3.add")));
    // Compared with "not equal", so a value that is missing altogether also counts as enabled.
    EXPECT_NE(f.conn.session().metaValue(QStringLiteral("logins_disabled")), QStringLiteral("1"));
    qz::db::Query check;
    check.setConnection(&f.conn);
    check.setSqlText(QStringLiteral("PRAGMA integrity_check"));
    check.open();
    EXPECT_EQ(check.fields().first()->asString(), QStringLiteral("ok"));
}

TEST_F(RestoreRunTest, AForeignCheckValueAsksForThePassword) {
    // Another key for this database: the archive now looks foreign.
    f.conn.execute(QStringLiteral("UPDATE QZARCHIVEKEY SET ARCHIVEKEY = ?"),
                   {qz::rtl::Variant(QString(32, QLatin1Char('Z')))});
    // With the answer No the restore ends as Aborted and tells the user that the backup is not
    // meant for this database.
    host.answer = false;
    EXPECT_EQ(restore(dbArchive), RestoreOutcome::Aborted);
    ASSERT_EQ(host.questions.size(), 1);
    EXPECT_TRUE(host.questions[0].startsWith(QStringLiteral("Diese Sicherung scheint nicht")));
    EXPECT_TRUE(host.messages.contains(
        QStringLiteral("Das ausgewählte Backup ist nicht für diese Datenbank bestimmt!")));
    host.answer = true;
    // The password typed is the old key, with which the archive was packed, not the one now
    // stored.
    host.typedPassword = key;
    EXPECT_EQ(restore(dbArchive), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    // Counted over both restores: the question answered with No did not lead to a password prompt.
    EXPECT_EQ(host.prompts, 1);
}

TEST_F(RestoreRunTest, RecoveryTakesThisComputersKeyCopy) {
    // Without a connection the key cannot be read from the database, so it has to come from
    // somewhere else.
    f.conn.close();
    if (f.db.onPostgres()) {
        EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Failed); // a server restore needs the server
        return;
    }
    EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    // The key came from the copy in the registry, so the user was not asked.
    EXPECT_EQ(host.prompts, 0);
    // Without the copy the prompt asks at once.
    qz::registry::Registry r(qz::registry::Hive::CurrentUser);
    ASSERT_TRUE(r.openKey(QString::fromLatin1(qz::backup::kArchiveKeyCopies), false));
    // Every stored copy is removed, so the second recovery has neither the database nor the
    // registry to take the key from.
    for (const QString& n : r.valueNames())
        r.deleteValue(n);
    f.conn.close();
    host.typedPassword = key;
    EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Done);
    EXPECT_EQ(host.prompts, 1);
}

// QZROOT/db lost: the local restore (in recovery, without a connection) makes the folder again;
// the server restore needs no folder but its safety copy, which it makes below QZROOT/db.
TEST_F(RestoreRunTest, ALostDatabaseFolderIsMadeAgain) {
    const int rows = addressCount();
    // On the server the rows are deleted, since losing the folder does not touch them. In local
    // mode the connection is closed first, because the folder removed next holds the open database
    // file.
    if (f.db.onPostgres())
        f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
    else
        f.conn.close();
    QDir(f.root + QStringLiteral("db")).removeRecursively();
    // Recovery is used in local mode only; the server restore needs its live connection.
    ASSERT_EQ(restore(dbArchive, !f.db.onPostgres()), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(addressCount(), rows);
    EXPECT_TRUE(QFileInfo(f.root + QStringLiteral("db")).isDir());
}

TEST_F(RestoreRunTest, ArchivesOfTheOtherModeOrUnreadableAreRefused) {
    const QByteArray other = f.db.onPostgres() ? "[[db]]\r[[stlocal]]" : "[[db]]\r[[stremote]]";
    const QString expected = f.db.onPostgres() ? QStringLiteral("OHNE einen SQL-Server")
                                               : QStringLiteral("mit einem SQL-Server erstellt");
    // The archive is packed with the right key, so the mode tag in its comment is the only reason
    // to refuse it.
    EXPECT_EQ(restore(fabricate(other, key.toUtf8())), RestoreOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_TRUE(host.messages[0].contains(expected)) << host.messages[0].toStdString();
    host.messages.clear();
    EXPECT_EQ(restore(fabricate("no tags here", key.toUtf8())), RestoreOutcome::Failed);
    EXPECT_TRUE(
        host.messages.value(0).startsWith(QStringLiteral("Datensicherung konnte nicht gelesen werden!")));
    host.messages.clear();
    const QByteArray bytes = readBackupTestFile(nl2Archive);
    // A ZIP archive has its directory of entries at the end, so half of the file has lost it.
    writeBackupTestFile(f.root + QStringLiteral("cut.qzfxz"), bytes.left(bytes.size() / 2));
    EXPECT_EQ(restore(f.root + QStringLiteral("cut.qzfxz")), RestoreOutcome::Failed);
    EXPECT_TRUE(
        host.messages.value(0).startsWith(QStringLiteral("Datensicherung konnte nicht gelesen werden!")));
    host.messages.clear();
    // The comment is in order but the password is not the database's key. That ends as Aborted,
    // with the same message as a foreign archive that the user declined, not as Failed.
    EXPECT_EQ(restore(fabricate("[[rtm]]\r[[nl|2]]", "falsch")), RestoreOutcome::Aborted);
    EXPECT_TRUE(host.messages.contains(
        QStringLiteral("Das ausgewählte Backup ist nicht für diese Datenbank bestimmt!")));
    // After all the refused archives the report folder is as it was.
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "nl2 report");
}

TEST_F(RestoreRunTest, ReportArchivesFindTheirBranchFolder) {
    // No nl tag: branch 1 (QZROOT/REPORTS); a branch without a row: QZROOT/reports, found without case.
    EXPECT_EQ(restore(fabricate("[[rtm]]", key.toUtf8(), QStringLiteral("ohne_nl.rtm"))),
              RestoreOutcome::Done);
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("REPORTS/ohne_nl.rtm")), "made");
    // Branch 7 has no row of its own, so its file goes to the general report folder.
    EXPECT_EQ(restore(fabricate("[[rtm]]\r[[nl|7]]", key.toUtf8(), QStringLiteral("nl7.rtm"))),
              RestoreOutcome::Done);
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("REPORTS/nl7.rtm")), "made");
    EXPECT_EQ(restore(fabricate("[[rtm]]\r[[nl|10]]", key.toUtf8(), QStringLiteral("sub/nl10.rtm"))),
              RestoreOutcome::Done);
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep10/sub/nl10.rtm")), "made");
    // A value that is not a number counts as branch 1, just like a missing tag.
    EXPECT_EQ(qz::backup::qzCommentBranchNumber(QStringLiteral("[[nl|x]]")), 1);
    // The number comes from the nl tag alone; the 1 in the dtstamp tag after it has no effect.
    EXPECT_EQ(qz::backup::qzCommentBranchNumber(QStringLiteral("[[rtm]]\r[[nl|12]]\r[[dtstamp|1]]")), 12);
    // Upper and lower case and the spaces around the tag make no difference; in the next check the
    // spaces around the value are dropped as well.
    EXPECT_TRUE(qz::backup::qzCommentHasTag(QStringLiteral(" [[RTM]] "), QStringLiteral("rtm")));
    EXPECT_EQ(qz::backup::ReadArchiveCheckValue(QStringLiteral("[[dbinfo| ab12 ]]")), QStringLiteral("ab12"));
}

TEST_F(RestoreRunTest, UnsafeNamesAreRefusedBeforeWriting) {
    // The second name begins inside the folder but goes up twice, so it also ends at "../x.rtm".
    // Seen from rep2 both names lead to x.rtm directly below the root, which is the file looked
    // for below.
    for (const char* name : {"../x.rtm", "sub/../../x.rtm"}) {
        host.messages.clear();
        // Our writer refuses nothing, so it can make the fixture.
        EXPECT_EQ(restore(fabricate("[[rtm]]\r[[nl|2]]", key.toUtf8(), QString::fromUtf8(name))),
                  RestoreOutcome::Failed);
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_TRUE(host.messages[0].endsWith(QStringLiteral("Item-Filename: ") + QString::fromUtf8(name)));
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("x.rtm")));
        // No staging folder exists, so the name was refused before the first entry was unpacked.
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("rep2.qzrestore-staging")));
    }
}

// A rename failing during the moves puts the old report set back; a journal left by a crash is
// finished by the next start.
TEST_F(RestoreRunTest, ReportMovesAreAllOrNothing) {
    // The content differs from the archived "nl2 report", so it tells later whether the old or the
    // new set is in place.
    writeBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm"), "changed");
    for (int nth : {1, 2, 3}) {
        qz::test::FaultyArchiveFileSystem faults(qz::test::FaultyArchiveFileSystem::Call::Rename, nth + 20,
                                                 EIO);
        // The extraction renames each file once (3 entries) plus the journal; count past them.
        const RestoreOutcome outcome = restore(nl2Archive);
        if (!faults.struck()) continue;
        EXPECT_EQ(outcome, RestoreOutcome::Failed);
        EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "changed");
    }
    int renames = 0;
    {
        // The 1000th rename is never reached, as the restore is required to succeed, so this
        // object only counts. The loop below then lets each of the counted renames fail once, and
        // it follows by itself when a restore needs more or fewer of them.
        qz::test::FaultyArchiveFileSystem counter(qz::test::FaultyArchiveFileSystem::Call::Rename, 1000, EIO);
        ASSERT_EQ(restore(nl2Archive), RestoreOutcome::Done);
        renames = counter.count();
    }
    for (int nth = 1; nth <= renames; ++nth) {
        // Set again before each round, because a round that succeeded has put the archived report
        // there.
        writeBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm"), "changed");
        qz::test::FaultyArchiveFileSystem faults(qz::test::FaultyArchiveFileSystem::Call::Rename, nth, EIO);
        const RestoreOutcome outcome = restore(nl2Archive);
        const QByteArray now = readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm"));
        // Both results are allowed, but each has its own content: the new report after Done, the
        // old one after a failure.
        if (outcome == RestoreOutcome::Done)
            EXPECT_EQ(now, "nl2 report") << nth;
        else
            EXPECT_EQ(now, "changed") << nth;
        // This file is the same in the old and the new set, so it has to be there whatever the
        // result was.
        EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/sub/auftrag.rtm")), "nl2 sub report")
            << nth;
        // A journal left after a reported failure would bring in the new files at the next start,
        // after the user was told that the restore failed.
        EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("qzrestore.journal"))) << nth;
    }
    // A crash after the journal was written: the staged files go in on the next start.
    const QString staged = f.root + QStringLiteral("rep2.qzrestore-staging/new/lieferschein.rtm");
    writeBackupTestFile(staged, "staged");
    // Each journal line is one move: the staged path, a tab, the target path and a line feed.
    writeBackupTestFile(
        f.root + QStringLiteral("qzrestore.journal"),
        (staged + QLatin1Char('\t') + f.root + QStringLiteral("rep2/lieferschein.rtm\n")).toUtf8());
    // The restore writes its journal private (0600).
    ASSERT_TRUE(QFile::setPermissions(f.root + QStringLiteral("qzrestore.journal"),
                                      QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_TRUE(qz::backup::rollForwardJournal(f.root));
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "staged");
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("qzrestore.journal")));
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("rep2.qzrestore-staging")));
}

// A restore that dies in the middle of its moves (here: the process "crashes" at the second move
// after the journal was written, with one old file set aside and its new one not yet in) leaves
// its journal; the next start finishes the moves.
TEST_F(RestoreRunTest, AnInterruptedRestoreIsFinishedAtTheNextStart) {
    // Not derived from std::exception, so a handler for ordinary errors does not take it for a
    // failed restore and tidy up.
    struct SimulatedCrash {};
    class CrashingFileSystem : public qz::archive::FileSystem {
    public:
        // Takes the place of the current file system for as long as the object lives; the
        // destructor puts the previous one back.
        CrashingFileSystem() { previous_ = qz::archive::setFileSystem(this); }
        ~CrashingFileSystem() override { qz::archive::setFileSystem(previous_); }
        int rename(const QByteArray& from, const QByteArray& to) override {
            // The counter stays at -1 until the journal has been renamed into place, which sets it
            // to 0. The next rename makes it 1 and goes through, and the one after makes it 2 and
            // throws before anything is moved. Later renames count on from 3 and pass.
            if (afterJournal_ >= 0 && ++afterJournal_ == 2) throw SimulatedCrash{};
            const int rc = qz::archive::FileSystem::rename(from, to);
            if (to.endsWith("qzrestore.journal")) afterJournal_ = 0;
            return rc;
        }

    private:
        qz::archive::FileSystem* previous_ = nullptr;
        int afterJournal_ = -1;
    };
    writeBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm"), "changed");
    // Both files differ from the archive, so the checks at the end show that the move done before
    // the crash and those still open have all arrived.
    writeBackupTestFile(f.root + QStringLiteral("rep2/sub/auftrag.rtm"), "changed too");
    {
        CrashingFileSystem crashing;
        // The block ends after the throw, so the normal file system is back before the journal is
        // carried out.
        EXPECT_THROW(restore(nl2Archive), SimulatedCrash);
    }
    ASSERT_TRUE(QFileInfo::exists(f.root + QStringLiteral("qzrestore.journal")));
    QStringList reported;
    EXPECT_TRUE(qz::backup::rollForwardJournal(f.root, [&](const QString& t) { reported << t; }));
    EXPECT_TRUE(reported.isEmpty()) << reported.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/lieferschein.rtm")), "nl2 report");
    EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("rep2/sub/auftrag.rtm")), "nl2 sub report");
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("qzrestore.journal")));
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("rep2.qzrestore-staging")));
}

// The journal lies in the shared data root: one that another user could have written, or that
// names moves outside one restore's staging and target folders, is left as it is, carried out
// neither at the start nor by the next restore, and reported once.
TEST_F(RestoreRunTest, OnlyTheRunningUsersOwnJournalOfOneRestoreIsCarriedOut) {
    const QString journal = f.root + QStringLiteral("qzrestore.journal");
    const QString staging = f.root + QStringLiteral("rep2.qzrestore-staging");
    const QString staged = staging + QStringLiteral("/new/lieferschein.rtm");
    const QString target = f.root + QStringLiteral("rep2/lieferschein.rtm");
    const QString victim = f.root + QStringLiteral("victim.txt");
    writeBackupTestFile(f.root + QStringLiteral("elsewhere/lieferschein.rtm"), "private");
    // On Unix this makes a symbolic link. The path rep2/linked/lieferschein.rtm looks as if it lay
    // in the restored folder, but leads to the file in elsewhere.
    ASSERT_TRUE(QFile::link(f.root + QStringLiteral("elsewhere"), f.root + QStringLiteral("rep2/linked")));
    const QFile::Permissions privateMode = QFile::ReadOwner | QFile::WriteOwner;
    // Builds one journal line in the form the restore reads: from, tab, to, line feed.
    auto line = [](const QString& a, const QString& b) {
        return (a + QLatin1Char('\t') + b + QLatin1Char('\n')).toUtf8();
    };
    // Each case plants a journal; prepare() may change it and returns false to skip the case.
    const struct {
        const char* what;
        QByteArray content;
        // A std::function, because lambdas with different captures have different types and share
        // this one field.
        std::function<bool()> prepare;
    } cases[] = {
        {"mode 0644", line(staged, target),
         [&] { return QFile::setPermissions(journal, privateMode | QFile::ReadGroup | QFile::ReadOther); }},
        {"a link to a private file", line(staged, target),
         [&] {
             // The file behind the link keeps its owner and private mode, so only the link itself
             // can be the reason for the refusal. A file from an earlier use is removed first,
             // since QFile::rename() does not overwrite.
             const QString real = f.root + QStringLiteral("real.journal");
             QFile::remove(real);
             return QFile::rename(journal, real) && QFile::link(real, journal);
         }},
        {"another owner", line(staged, target),
         [&] { return ::chown(QFile::encodeName(journal).constData(), 65534, 65534) == 0; }},
        {"a target outside the restored folder", line(staged, victim), [] { return true; }},
        {"a target two restores",
         line(staged, target) + line(f.root + QStringLiteral("FRM.qzrestore-staging/new/a.frm"),
                                     f.root + QStringLiteral("FRM/a.frm")),
         [] { return true; }},
        {"a target through a link",
         line(staging + QStringLiteral("/new/linked/lieferschein.rtm"),
              f.root + QStringLiteral("rep2/linked/lieferschein.rtm")),
         [&] {
             // The staged file really exists, so the move could be carried out if the link were
             // not noticed.
             writeBackupTestFile(staging + QStringLiteral("/new/linked/lieferschein.rtm"), "staged");
             return true;
         }},
        {"a staging folder of another owner", line(staged, target),
         [&] { return ::chown(QFile::encodeName(staging).constData(), 65534, 65534) == 0; }},
    };
    for (const auto& c : cases) {
        // Each case starts from the same state. The staging folder goes as a whole because a case
        // can leave more files or another owner in it; removing a journal that is a link removes
        // the link and not the file behind it.
        qz::fs::removeTree(staging);
        QFile::remove(journal);
        writeBackupTestFile(victim, "victim");
        writeBackupTestFile(target, "current");
        writeBackupTestFile(staged, "staged");
        writeBackupTestFile(journal, c.content);
        // The journal is private and the running user's own before prepare() changes it, so each
        // case is refused for its one difference.
        ASSERT_TRUE(QFile::setPermissions(journal, privateMode));
        if (!c.prepare()) {
            std::cout << "[  SKIPPED ] journal case \"" << c.what
                      << "\": cannot give a file to user nobody (not root)\n";
            continue;
        }
        QStringList reported;
        const auto report = [&](const QString& t) { reported << t; };
        // Called twice on purpose: both calls must refuse, but only the first may report. Each
        // case uses the same journal path and must be reported anew, so having reported the path
        // before is not enough to stay silent.
        EXPECT_FALSE(qz::backup::rollForwardJournal(f.root, report)) << c.what;
        EXPECT_FALSE(qz::backup::rollForwardJournal(f.root, report)) << c.what;
        ASSERT_EQ(reported.size(), 1) << c.what;
        EXPECT_TRUE(reported[0].contains(journal)) << reported[0].toStdString();
        // exists() looks at the file behind a link, so the link itself is accepted as well.
        EXPECT_TRUE(QFileInfo(journal).exists() || QFileInfo(journal).isSymLink()) << c.what;
        // The source, the target, the file outside and the file behind the link are all unchanged,
        // so no part of a refused journal was carried out.
        EXPECT_EQ(readBackupTestFile(staged), "staged") << c.what;
        EXPECT_EQ(readBackupTestFile(target), "current") << c.what;
        EXPECT_EQ(readBackupTestFile(victim), "victim") << c.what;
        EXPECT_EQ(readBackupTestFile(f.root + QStringLiteral("elsewhere/lieferschein.rtm")), "private")
            << c.what;
    }
    // A restore run reports such a journal in the error log and goes on with its own moves.
    qz::fs::removeTree(staging);
    QFile::remove(journal);
    writeBackupTestFile(staged, "staged");
    // The move leads out of the restored folder, so the journal has to be refused while the
    // restore itself goes on.
    writeBackupTestFile(journal, line(staged, f.root + QStringLiteral("victim2.txt")));
    ASSERT_TRUE(QFile::setPermissions(journal, privateMode));
    ASSERT_EQ(restore(nl2Archive), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(host.logged.size(), 1) << host.logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(QFileInfo::exists(f.root + QStringLiteral("victim2.txt")));
    // The content comes from the archive and not from the file "staged" that lay in the staging
    // folder beforehand.
    EXPECT_EQ(readBackupTestFile(target), "nl2 report");
}

// Local mode: a second open connection stops the swap; a failing swap keeps the old database.
TEST_F(RestoreRunTest, TheLocalSwapNeedsTheDatabaseAloneAndKeepsTheOldOnFailure) {
    if (f.db.onPostgres()) GTEST_SKIP() << "the swap is local mode only";
    f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
    {
        // The second connection lives only in this block; the restores below have the database to
        // themselves.
        qz::db::Connection other;
        f.db.connect(other);
        EXPECT_EQ(restore(dbArchive), RestoreOutcome::Failed);
        EXPECT_TRUE(
            host.messages.value(0).startsWith(QStringLiteral("!!! Datenbank-Anbindung OHNE SQL Server")))
            << host.messages.value(0).toStdString();
    }
    EXPECT_EQ(addressCount(), 0);
    // Every rename of the run failing in turn: the database holds the old or the archived rows.
    for (int nth = 1; nth <= 8; ++nth) {
        host.messages.clear();
        // Emptied in each round, since a restore that succeeded has brought the archived row back.
        f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
        RestoreOutcome outcome;
        {
            qz::test::FaultyArchiveFileSystem faults(qz::test::FaultyArchiveFileSystem::Call::Rename, nth,
                                                     EIO);
            outcome = restore(dbArchive);
        }
        // The archive holds one address and the live database none, so the count tells which of
        // the two is in place.
        EXPECT_EQ(addressCount(), outcome == RestoreOutcome::Done ? 1 : 0) << nth;
        qz::db::Query check;
        check.setConnection(&f.conn);
        check.setSqlText(QStringLiteral("PRAGMA integrity_check"));
        check.open();
        EXPECT_EQ(check.fields().first()->asString(), QStringLiteral("ok")) << nth;
        // Whatever the result, users must be able to log in again after the run.
        EXPECT_NE(f.conn.session().metaValue(QStringLiteral("logins_disabled")), QStringLiteral("1"));
    }
}

// Rows committed by a workstation that was killed: they are in the database's write-ahead log,
// not yet in its main file. Returns false when the log could not be left behind.
bool leaveRowsInWriteAheadLog(const QString& database, int rows) {
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed;
        // closing a null handle does nothing.
        sqlite3_close_v2(raw);
        return false;
    }
    // The last connection to close normally writes the log into the main file and deletes it. This
    // setting stops that, so the log stays as it would after a killed process.
    sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // Automatic checkpoints are off, because a large commit would otherwise move the rows into the
    // main file at once. The table is created only if missing, so a second call adds rows to those
    // already there.
    bool ok = sqlite3_exec(raw,
                           "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                           "CREATE TABLE IF NOT EXISTS WALROWS (N INTEGER, T TEXT);",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* insert = nullptr;
    // Prepared only after the table exists, since SQLite checks the table's name when it compiles
    // the statement.
    ok =
        ok && sqlite3_prepare_v2(raw, "INSERT INTO WALROWS VALUES (?, ?)", -1, &insert, nullptr) == SQLITE_OK;
    ok = ok && sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    const QByteArray filler(400, 'w');
    for (int i = 0; ok && i < rows; ++i) {
        sqlite3_bind_int(insert, 1, i);
        // SQLITE_STATIC tells SQLite not to copy the bytes, so the filler is declared outside the
        // loop and outlives all steps.
        sqlite3_bind_text(insert, 2, filler.constData(), int(filler.size()), SQLITE_STATIC);
        // The statement must be reset before new values can be bound for the next row.
        ok = sqlite3_step(insert) == SQLITE_DONE && sqlite3_reset(insert) == SQLITE_OK;
    }
    // Finalized before the close, so the handle is really released there; a null statement is
    // allowed and does nothing.
    sqlite3_finalize(insert);
    ok = ok && sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close_v2(raw);
    // Success also needs a log that is not empty, for the rows alone do not show where they lie.
    return ok && QFileInfo(database + QStringLiteral("-wal")).size() > 0;
}

// What a database file holds, read by SQLite itself: its integrity check, then the number of
// rows of each table named.
QString databaseState(const QString& database, const QStringList& tables) {
    sqlite3* raw = nullptr;
    QString out;
    // Opened read-only, so the rows in the log are counted but not written into the main file, and
    // looking at the state does not change it.
    if (sqlite3_open_v2(QFile::encodeName(database).constData(), &raw, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        // The error text belongs to the handle and is copied before the handle is closed.
        out = QStringLiteral("cannot open: ") + QString::fromUtf8(sqlite3_errmsg(raw));
        sqlite3_close_v2(raw);
        return out;
    }
    // SQLite refuses a statement that needs a function or collation it does not know, so the
    // program's own are registered before the first query. They receive a bare pointer to the
    // collation, which therefore stays in this scope until the handle is closed.
    const auto collation = qz::db::Collation::get(QString());
    qz::db::registerSqliteFunctions(raw, collation.get());
    // Returns the first value of a statement, or SQLite's error text in its place. An unreadable
    // table thus shows up in the compared string instead of passing as a count.
    const auto single = [raw](const QByteArray& sql) {
        sqlite3_stmt* st = nullptr;
        QString value;
        if (sqlite3_prepare_v2(raw, sql.constData(), -1, &st, nullptr) != SQLITE_OK)
            value = QString::fromUtf8(sqlite3_errmsg(raw));
        else if (sqlite3_step(st) == SQLITE_ROW)
            value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        else
            value = QString::fromUtf8(sqlite3_errmsg(raw));
        // Finalizing ends the life of the column's text, which is why it was copied into a QString
        // before.
        sqlite3_finalize(st);
        return value;
    };
    // The result reads like "ok ADRESSEN=0 WALROWS=3000", so one comparison covers the integrity
    // and all the counts.
    out = single("PRAGMA integrity_check");
    for (const QString& t : tables)
        out += QLatin1Char(' ') + t + QLatin1Char('=') + single("SELECT count(*) FROM " + t.toLatin1());
    sqlite3_close_v2(raw);
    return out;
}

// The database folder as a file system of its own that fills up: with committed rows in the
// write-ahead log and too little room to write them into the main file, or too little room
// for the new database, the restore stops before anything is moved, the live database keeps
// every row and the message names the reason and the database folder; once space is freed the
// next restore works, and the old database with all its rows lies in DB_<time>_backup.
TEST_F(RestoreRunTest, AFullDatabaseFolderOfItsOwnKeepsTheLiveDatabaseWhole) {
    if (f.db.onPostgres()) GTEST_SKIP() << "the swap is local mode only";
    const QString live = f.root + QStringLiteral("db/zuvore3.add");
    const QStringList tables{QStringLiteral("ADRESSEN"), QStringLiteral("WALROWS")};
    f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
    // Closed before the folder gets its own file system; an open file would stay on the old one.
    f.conn.close();
    qz::test::SmallDisk disk(f.root + QStringLiteral("db"), 24 * 1024 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << "no small file system can be mounted here (not root, or no mounts allowed)";
    ASSERT_TRUE(leaveRowsInWriteAheadLog(live, 3000));
    const QString before = databaseState(live, tables);
    ASSERT_EQ(before, QStringLiteral("ok ADRESSEN=0 WALROWS=3000"));
    // Used after each failed restore: no safety folder, no unpacked file in rstDB and no
    // half-copied file beside the live database.
    const auto nothingLeftBehind = [&](const char* what) {
        EXPECT_TRUE(QDir(f.root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs).isEmpty()) << what;
        EXPECT_TRUE(QDir(f.root + QStringLiteral("rstDB")).entryList(QDir::Files | QDir::Hidden).isEmpty())
            << what;
        EXPECT_TRUE(QDir(f.root + QStringLiteral("db"))
                        .entryList({QStringLiteral("*.qzrestore-*")}, QDir::Files | QDir::Hidden)
                        .isEmpty())
            << what;
    };
    // The log cannot be written into the main file.
    ASSERT_TRUE(disk.fill(64 * 1024));
    // The connection is closed, so the restore runs as a recovery.
    EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1) << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(host.messages[0].startsWith(QStringLiteral("Die Datenbank wurde NICHT zurückgespielt!")));
    // SQLite's words for it, or the system's where the index file could not grow.
    EXPECT_TRUE(host.messages[0].contains(QStringLiteral("database or disk is full")) ||
                host.messages[0].contains(QStringLiteral("No space left on device")))
        << host.messages[0].toStdString();
    EXPECT_TRUE(host.messages[0].endsWith(QStringLiteral("liegt unverändert in \"") + f.root +
                                          QStringLiteral("db/\".")))
        << host.messages[0].toStdString();
    nothingLeftBehind("checkpoint");
    disk.unfill();
    // The same string as before the attempt: also the rows that existed only in the log are still
    // there.
    EXPECT_EQ(databaseState(live, tables), before);

    // The log fits now, the new database does not.
    {
        // The log written into the main file now, so only the new database's copy meets the
        // full disk.
        sqlite3* raw = nullptr;
        sqlite3_open_v2(QFile::encodeName(live).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
        // TRUNCATE also cuts the log to zero bytes once its rows are in the main file, so the
        // restore has nothing left to write there.
        sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close_v2(raw);
    }
    ASSERT_GT(QFileInfo(live).size(), 256 * 1024);
    ASSERT_TRUE(disk.fill(192 * 1024));
    host.messages.clear();
    EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Failed);
    ASSERT_EQ(host.messages.size(), 1) << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(host.messages[0].contains(QStringLiteral("No space left on device")))
        << host.messages[0].toStdString();
    nothingLeftBehind("copy");
    disk.unfill();
    EXPECT_EQ(databaseState(live, tables), before);

    // Space freed: the next run restores, across the file systems, and keeps the old whole.
    ASSERT_TRUE(leaveRowsInWriteAheadLog(live, 500));
    host.messages.clear();
    ASSERT_EQ(restore(dbArchive, true), RestoreOutcome::Done)
        << host.messages.join(QLatin1Char('\n')).toStdString();
    // WALROWS is not asked for, because the table was made after the backup and the archived
    // database does not have it.
    EXPECT_EQ(databaseState(live, {QStringLiteral("ADRESSEN")}), QStringLiteral("ok ADRESSEN=1"));
    const QStringList safety = QDir(f.root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs);
    ASSERT_EQ(safety.size(), 1);
    EXPECT_EQ(databaseState(f.root + safety[0] + QStringLiteral("/zuvore3.add"), tables),
              QStringLiteral("ok ADRESSEN=0 WALROWS=3500"));
    EXPECT_TRUE(QDir(f.root + QStringLiteral("rstDB")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The same faults without a mount, through the file seam: the database folder on another file
// system (every rename into it "Invalid cross-device link"), and that file system full.
TEST_F(RestoreRunTest, ADatabaseFolderOnAnotherFileSystemIsRestoredOrKeptWhole) {
    if (f.db.onPostgres()) GTEST_SKIP() << "the swap is local mode only";
    // Imitates a db folder on another file system with limited room. It sits below the restore's
    // own file calls; SQLite writes its files itself, so the checkpoint of the log does not meet
    // these limits, but the copy of the new database does.
    class OtherFileSystem : public qz::archive::FileSystem {
    public:
        explicit OtherFileSystem(qint64 room) : room_(room) { previous_ = qz::archive::setFileSystem(this); }
        ~OtherFileSystem() override { qz::archive::setFileSystem(previous_); }
        int rename(const QByteArray& from, const QByteArray& to) override {
            // Only the way from rstDB into db fails, with the error the system gives between two
            // file systems. Renames inside db still work, so a file copied there can be put in
            // place under its final name.
            if (to.contains("/db/") && from.contains("/rstDB/")) {
                errno = EXDEV;
                return -1;
            }
            return qz::archive::FileSystem::rename(from, to);
        }
        int open(const QByteArray& path, int flags, int mode) override {
            const int fd = qz::archive::FileSystem::open(path, flags, mode);
            // Remembers the file opened for writing in db, so that only writes to it use up the
            // room.
            if (fd >= 0 && path.contains("/db/") && (flags & O_WRONLY)) target_ = fd;
            return fd;
        }
        ssize_t write(int fd, const void* data, size_t size) override {
            // A negative room means no limit. A write larger than what is left fails as a whole
            // and uses up nothing; one that fits lowers the room by its size.
            if (fd == target_ && room_ >= 0) {
                if (qint64(size) > room_) {
                    errno = ENOSPC;
                    return -1;
                }
                room_ -= qint64(size);
            }
            return qz::archive::FileSystem::write(fd, data, size);
        }

    private:
        qz::archive::FileSystem* previous_ = nullptr;
        qint64 room_;
        int target_ = -1;
    };
    const QString live = f.root + QStringLiteral("db/zuvore3.add");
    const QStringList tables{QStringLiteral("ADRESSEN"), QStringLiteral("WALROWS")};
    f.conn.execute(QStringLiteral("DELETE FROM ADRESSEN"));
    f.conn.close();
    ASSERT_TRUE(leaveRowsInWriteAheadLog(live, 200));
    const QString before = databaseState(live, tables);
    ASSERT_EQ(before, QStringLiteral("ok ADRESSEN=0 WALROWS=200"));
    {
        // A room of 64 KiB, too little for the new database.
        OtherFileSystem full(64 * 1024);
        EXPECT_EQ(restore(dbArchive, true), RestoreOutcome::Failed);
    }
    ASSERT_EQ(host.messages.size(), 1) << host.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(host.messages[0].contains(QStringLiteral("No space left on device")))
        << host.messages[0].toStdString();
    // A full disk must be named as such and not be explained to the user as an archive of an older
    // version.
    EXPECT_FALSE(host.messages[0].contains(QStringLiteral("älteren Version")))
        << host.messages[0].toStdString();
    // The live database still holds its 200 rows from the log, and no address row from the archive
    // has come in.
    EXPECT_EQ(databaseState(live, tables), before);
    EXPECT_TRUE(QDir(f.root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs).isEmpty());
    EXPECT_TRUE(QDir(f.root + QStringLiteral("rstDB")).entryList(QDir::Files | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QDir(f.root + QStringLiteral("db"))
                    .entryList({QStringLiteral("*.qzrestore-*")}, QDir::Files | QDir::Hidden)
                    .isEmpty());
    host.messages.clear();
    {
        // Without a limit only the renames across the file systems fail, so the restore has to
        // copy the file and still succeed.
        OtherFileSystem other(-1);
        ASSERT_EQ(restore(dbArchive, true), RestoreOutcome::Done)
            << host.messages.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_EQ(databaseState(live, {QStringLiteral("ADRESSEN")}), QStringLiteral("ok ADRESSEN=1"));
    const QStringList safety = QDir(f.root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs);
    ASSERT_EQ(safety.size(), 1);
    // The safety copy equals the state before the restore, including the rows that lay in the
    // write-ahead log.
    EXPECT_EQ(databaseState(f.root + safety[0] + QStringLiteral("/zuvore3.add"), tables), before);
    EXPECT_TRUE(QDir(f.root + QStringLiteral("rstDB")).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

} // namespace
