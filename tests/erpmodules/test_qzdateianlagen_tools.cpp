/*
 * Exercises tqzDateianlagen_tools from both ends: FastAddFile puts a file into dateianlagen with a
 * row in dateianlagen_details, and FastSaveandOpenFile turns a row's id back into a file on disk.
 * The fixture gives each test its own folder and points TEMP and XDG_DATA_HOME into it, so saved
 * and replaced files can be read back from known paths. Rows come from the tool itself or, where a
 * test needs a particular blob or name, straight from insertRaw. Failures show up in the return
 * value, LastError, the recorded messages or an EDatabaseError.
 */
#include "erpmodules/qzdateianlagen_tools.h"

#include "foundation/qzAdsTable.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file that cannot be opened yields "<missing>", so a failed comparison tells it apart from an
// existing but empty file.
QByteArray dateianlagenRead(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// WriteOnly truncates, so an existing file is replaced completely. The ASSERT only leaves this
// helper; the calling test is marked as failed but runs on.
void dateianlagenWrite(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(data);
}

// Sets an environment variable for one test.
class DateianlagenEnvGuard {
public:
    DateianlagenEnvGuard(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)) {
        // The old value has to be fetched before qputenv overwrites it.
        old_ = qgetenv(name);
        qputenv(name, value);
    }
    // A variable that was not set before is removed again instead of being left behind as an empty
    // one.
    ~DateianlagenEnvGuard() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Records message texts instead of showing dialogs, and answers each one with mrOk so that no test
// waits for a user. The handler captures this, so the destructor must take it out before the
// object is gone.
class DateianlagenMessages {
public:
    DateianlagenMessages() {
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            texts << r.text;
            return int(qz::ui::mrOk);
        });
    }
    ~DateianlagenMessages() { qz::ui::setMessageHandler({}); }
    QStringList texts;
};

// An ERP database on the test's driver, TEMP and the Trash in a private folder.
class Dateianlagen : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes googletest skip the test body, so no test runs without its
        // folder.
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath(QStringLiteral("temp"));
        QDir(dir.path()).mkpath(QStringLiteral("data"));
        db.connect(connection);
        // The tool gets the address of the fixture's connection, which therefore has to outlive
        // it; the member order below sees to that.
        tools.setADSDataBase(&connection);
    }

    // Puts a source file into the data folder made by SetUp and returns its full path. Using the
    // same name twice overwrites the first file.
    QString file(const QString& name, const QByteArray& content) {
        const QString path = dir.path() + QStringLiteral("/data/") + name;
        dateianlagenWrite(path, content);
        return path;
    }
    // The folder expected for saves without a target carries the numeric user id: for uid 1000 it
    // is temp/qzdateianlagen-1000.
    QString tempFolder() const {
        return dir.path() + QStringLiteral("/temp/qzdateianlagen-%1").arg(::getuid());
    }
    // Follows the freedesktop.org layout, where trashed files lie in Trash/files below
    // XDG_DATA_HOME.
    QString trashFiles() const { return dir.path() + QStringLiteral("/xdg/Trash/files"); }
    qint64 count(const QString& table) {
        tqzAdsQuery q;
        q.setConnection(&connection);
        // A table name cannot be bound as a parameter, so it is joined into the text; callers pass
        // literals only.
        q.setSqlText(QStringLiteral("SELECT COUNT(*) AS n FROM ") + table);
        q.open();
        return q.fieldByName(QStringLiteral("n"))->asLargeInt();
    }
    // A row written as another installation may have written it.
    int insertRaw(const QString& dateiname, const QByteArray& data, int compressed) {
        // Goes past FastAddFile: nothing is packed, no detail row is written, and the compressed
        // flag is stored as given even if it does not fit the data.
        connection.execute(
            QStringLiteral("INSERT INTO dateianlagen (linkzu, modul, dateiname, data, compressed) "
                           "VALUES ('A1', 1, ?, ?, ?)"),
            {dateiname, data, compressed});
        return int(connection.lastAutoIncValue());
    }

    // Member order matters. The guards below build their values from dir.path(), so dir comes
    // first; destruction runs backwards, so the tool goes before its connection and the
    // environment is restored before the folder is deleted.
    QTemporaryDir dir;
    DateianlagenEnvGuard temp{"TEMP", dir.path().toLocal8Bit() + "/temp"};
    DateianlagenEnvGuard xdg{"XDG_DATA_HOME", dir.path().toLocal8Bit() + "/xdg"};
    DateianlagenMessages messages;
    qz::test::ErpDatabase db;
    tqzAdsConnection connection;
    tqzDateianlagen_tools tools;
};

TEST_F(Dateianlagen, AddStoresTheGzipPackedFileWithItsDetailRow) {
    // 17 bytes repeated 500 times make 8500 bytes, repetitive enough that the packed blob must
    // come out smaller.
    const QByteArray content = QByteArray("Frachtbrief 4711\n").repeated(500);
    const QString path = file(QStringLiteral("Frachtbrief.txt"), content);
    connection.execute(
        QStringLiteral("INSERT INTO dateianlagen_folders (modul, name) VALUES (5, 'Aufträge')"));
    connection.execute(
        QStringLiteral("INSERT INTO dateianlagen_folders (modul, name) VALUES (-1, 'Allgemein')"));
    // Read before the third insert, so it is the id of 'Allgemein', the first folder with modul
    // -1. The folder of modul 5 before it and 'Weitere' after it would expose a choice that
    // ignores modul or takes the last row.
    const int defaultFolder = int(connection.lastAutoIncValue());
    connection.execute(
        QStringLiteral("INSERT INTO dateianlagen_folders (modul, name) VALUES (-1, 'Weitere')"));

    // The folder id -1 asks for the default folder; the other numbers are all different, so that
    // swapped columns would be noticed below.
    const int id =
        tools.FastAddFile(7, QStringLiteral("100042"), path, 3, 12, -1, QStringLiteral("Kopie"), QString());
    ASSERT_GT(id, 0);
    EXPECT_TRUE(messages.texts.isEmpty());

    tqzAdsQuery q;
    q.setConnection(&connection);
    q.setSqlText(
        QStringLiteral("SELECT * FROM dateianlagen a, dateianlagen_details d WHERE a.mindex = d.vmaster"));
    q.open();
    // With a single attachment the join gives one row only if exactly one detail row points to it.
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.fieldByName(QStringLiteral("mindex"))->asInteger(), id);
    EXPECT_EQ(q.fieldByName(QStringLiteral("linkzu"))->asString(), QStringLiteral("100042"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("modul"))->asInteger(), 7);
    EXPECT_EQ(q.fieldByName(QStringLiteral("nl"))->asInteger(), 3);
    EXPECT_EQ(q.fieldByName(QStringLiteral("userid"))->asInteger(), 12);
    EXPECT_FALSE(q.fieldByName(QStringLiteral("public"))->asBoolean());
    EXPECT_EQ(q.fieldByName(QStringLiteral("compressed"))->asInteger(), 1);
    EXPECT_EQ(q.fieldByName(QStringLiteral("dateiname"))->asString(), QStringLiteral("Frachtbrief.txt"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("name"))->asString(), QStringLiteral("Frachtbrief.txt"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("beschreibung"))->asString(), QStringLiteral("Kopie"));
    EXPECT_EQ(q.fieldByName(QStringLiteral("folderid"))->asInteger(), defaultFolder);
    const QByteArray blob = q.fieldByName(QStringLiteral("data"))->asBytes();
    EXPECT_EQ(q.fieldByName(QStringLiteral("size_original"))->asLargeInt(), content.size());
    EXPECT_EQ(q.fieldByName(QStringLiteral("size_compressed"))->asLargeInt(), blob.size());
    EXPECT_LT(blob.size(), content.size());
    EXPECT_EQ(q.fieldByName(QStringLiteral("vorgfilepath"))->asString(), path);

    // The blob is a gzip file that gzip itself unpacks.
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-dc")});
    gzip.write(blob);
    // gzip reads standard input up to its end; without closing the channel it would keep waiting
    // and waitForFinished would time out.
    gzip.closeWriteChannel();
    ASSERT_TRUE(gzip.waitForFinished());
    EXPECT_EQ(gzip.exitCode(), 0);
    EXPECT_EQ(gzip.readAllStandardOutput(), content);
}

TEST_F(Dateianlagen, AMissingFileWithMessagesOffIsOnlyKeptInLastError) {
    tools.setShowMessages(false);
    const QString path = dir.path() + QStringLiteral("/data/fehlt.pdf");
    EXPECT_EQ(tools.FastAddFile(1, QStringLiteral("A1"), path, 0, 0, -1, QString(), QString()), -1);
    EXPECT_TRUE(messages.texts.isEmpty());
    EXPECT_EQ(tools.LastError(), QStringLiteral("Datei konnte nicht geöffnet werden ") + path);
    EXPECT_EQ(count(QStringLiteral("dateianlagen")), 0);

    // The same call with messages on. Exactly one recorded text also confirms that the first call
    // added none.
    tools.setShowMessages(true);
    EXPECT_EQ(tools.FastAddFile(1, QStringLiteral("A1"), path, 0, 0, -1, QString(), QString()), -1);
    ASSERT_EQ(messages.texts.size(), 1);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Datei konnte nicht geöffnet werden ") + path);
}

TEST_F(Dateianlagen, AFailingDetailRowLeavesNoAttachmentBehind) {
    tools.setShowMessages(false);
    const QString path = file(QStringLiteral("a.txt"), "abc");
    // Makes writing the detail row fail while the dateianlagen table itself is still usable.
    connection.execute(QStringLiteral("DROP TABLE dateianlagen_details"));
    EXPECT_EQ(tools.FastAddFile(1, QStringLiteral("A1"), path, 0, 0, 4, QString(), QString()), -1);
    // Only the beginning is compared; whatever follows "Fehler: " is left open.
    EXPECT_TRUE(tools.LastError().startsWith(QStringLiteral("Fehler beim Hinzufügen der Datei ") + path +
                                             QStringLiteral(".\rFehler: ")))
        << tools.LastError().toStdString();
    EXPECT_EQ(count(QStringLiteral("dateianlagen")), 0);
}

TEST_F(Dateianlagen, InsideTheCallersTransactionAFailureTakesBackOnlyItsOwnRows) {
    tools.setShowMessages(false);
    const QString path = file(QStringLiteral("a.txt"), "abc");
    // The caller's transaction spans a row of its own, one successful FastAddFile and one failing
    // one.
    connection.beginTransaction();
    connection.execute(
        QStringLiteral("INSERT INTO dateianlagen_folders (modul, name) VALUES (-1, 'Caller')"));
    const int kept = tools.FastAddFile(1, QStringLiteral("A1"), path, 0, 0, -1, QString(), QString());
    EXPECT_GT(kept, 0);
    connection.execute(QStringLiteral("DROP TABLE dateianlagen_details"));
    EXPECT_EQ(tools.FastAddFile(1, QStringLiteral("A2"), path, 0, 0, -1, QString(), QString()), -1);
    // The failed call must neither commit nor roll back the outer transaction, otherwise the
    // commit below would not be the caller's decision any more.
    ASSERT_TRUE(connection.transactionActive());
    connection.commit();
    // The folder 'Caller' and the attachment for A1 survive the commit; the attempt for A2 has
    // left no row.
    EXPECT_EQ(count(QStringLiteral("dateianlagen_folders")), 1);
    EXPECT_EQ(count(QStringLiteral("dateianlagen")), 1);
}

TEST_F(Dateianlagen, ANameLongerThanTheColumnKeepsItsExtension) {
    // 154 characters go in. The 120 that are stored must be 116 times 'n' followed by ".pdf", so
    // the cut is made before the extension.
    const QString name = QString(150, QLatin1Char('n')) + QStringLiteral(".pdf");
    const int id =
        tools.FastAddFile(1, QStringLiteral("A1"), file(name, "%PDF"), 0, 0, 0, QString(), QString());
    ASSERT_GT(id, 0);
    tqzAdsQuery q;
    q.setConnection(&connection);
    q.setSqlText(QStringLiteral("SELECT dateiname FROM dateianlagen"));
    q.open();
    const QString stored = q.fieldByName(QStringLiteral("dateiname"))->asString();
    EXPECT_EQ(stored.size(), 120);
    EXPECT_TRUE(stored.endsWith(QStringLiteral("n.pdf"))) << stored.toStdString();
}

TEST_F(Dateianlagen, UpdateDetailInfoRefusesAMissingAttachment) {
    // The source file exists, so the unknown id 999 is what has to cause the exception.
    EXPECT_THROW(tools.UpdateDetailInfo(999, -1, file(QStringLiteral("a.txt"), "abc")),
                 qz::db::EDatabaseError);
    EXPECT_EQ(count(QStringLiteral("dateianlagen_details")), 0);

    // A second call edits the one detail row.
    const int id = insertRaw(QStringLiteral("a.txt"), "abc", 0);
    tools.UpdateDetailInfo(id, 3, file(QStringLiteral("a.txt"), "abc"));
    // Folder and file size both differ from the first call, yet the count must stay at one row.
    tools.UpdateDetailInfo(id, 8, file(QStringLiteral("a.txt"), "abcdef"));
    EXPECT_EQ(count(QStringLiteral("dateianlagen_details")), 1);
}

TEST_F(Dateianlagen, SavingWithoutTargetReplacesTheOlderFileInTheTempFolder) {
    // Random bytes hardly compress, so the stored blob stays about as large as the 300000 bytes of
    // the file.
    QByteArray content(300000, '\0');
    for (char& c : content)
        c = char(QRandomGenerator::global()->bounded(256));
    const int id = tools.FastAddFile(1, QStringLiteral("A1"), file(QStringLiteral("Scan.PDF"), content), 0, 0,
                                     0, QString(), QString());
    ASSERT_GT(id, 0);

    QStringList listed;
    const QString target = tempFolder() + QStringLiteral("/Scan.PDF");
    // An empty target selects the temp folder. The returned path and the entry in the list must be
    // the same, with the upper-case extension kept.
    EXPECT_EQ(tools.FastSaveandOpenFile(id, false, QString(), &listed), target);
    EXPECT_EQ(dateianlagenRead(target), content);
    EXPECT_EQ(listed, QStringList{target});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(tempFolder()).constData(), &st), 0);
    // The mask drops the file type bits; what remains must give access to the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Puts different content at the target, so the next save has something to replace and to move
    // to the Trash.
    dateianlagenWrite(target, "older version");
    EXPECT_EQ(tools.FastSaveandOpenFile(id, false, QString(), nullptr), target);
    EXPECT_EQ(dateianlagenRead(target), content);
    EXPECT_EQ(dateianlagenRead(trashFiles() + QStringLiteral("/Scan.PDF")), QByteArray("older version"));
    // Hidden files are listed too, so a leftover working file with a leading dot would also fail
    // the test.
    EXPECT_EQ(QDir(tempFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Scan.PDF")});
}

TEST_F(Dateianlagen, AnUncompressedAttachmentIsWrittenUnchanged) {
    // The length is given because the data starts with a NUL, at which a plain C string would end.
    // 16 also takes in the literal's own terminating NUL.
    const QByteArray bytes("\x00\x01\x1f\x8b binary \r\n\xff", 16);
    const int id = insertRaw(QStringLiteral("raw.bin"), bytes, 0);
    // SetUp makes no "out" folder, so saving has to create it.
    const QString dest = dir.path() + QStringLiteral("/out/copy.bin");
    EXPECT_EQ(tools.FastSaveandOpenFile(id, false, dest, nullptr), dest);
    EXPECT_EQ(dateianlagenRead(dest), bytes);
}

TEST_F(Dateianlagen, StoredPathsNeverLeaveTheFolder) {
    // Both slash styles are cut down to the last path component. For ".." no usable name remains,
    // so the file is named after the row: id 4 gives dateianlage_4.
    const struct {
        const char* stored;
        const char* saved;
    } cases[] = {
        {"../../x", "x"},
        {"..\\..\\Windows\\boot.ini", "boot.ini"},
        {"/etc/passwd", "passwd"},
        {"..", "dateianlage_%1"},
    };
    for (const auto& c : cases) {
        const int id = insertRaw(QString::fromUtf8(c.stored), "data", 0);
        QString saved = QString::fromUtf8(c.saved);
        saved.replace(QStringLiteral("%1"), QString::number(id));
        const QString expected = tempFolder() + QLatin1Char('/') + saved;
        EXPECT_EQ(tools.FastSaveandOpenFile(id, false, QString(), nullptr), expected) << c.stored;
        EXPECT_EQ(dateianlagenRead(expected), QByteArray("data")) << c.stored;
    }
    // This is where "../../x" would have ended up when resolved from the temp folder, two levels
    // above it.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/x")));
}

TEST_F(Dateianlagen, AnArchiveOfGzipWithTwoMembersPutsTheSecondBesideTheTarget) {
    QByteArray packed;
    for (const char* name : {"first.txt", "second.txt"}) {
        QProcess gzip;
        // Given a file name, gzip records it in the header; that is where the name of the second
        // member comes from when unpacking.
        gzip.start(QStringLiteral("gzip"), {QStringLiteral("-6"), QStringLiteral("-c"),
                                            file(QString::fromUtf8(name), QByteArray("content of ") + name)});
        ASSERT_TRUE(gzip.waitForFinished());
        // Gzip members may simply be joined one after the other and still form a valid gzip
        // stream.
        packed += gzip.readAllStandardOutput();
    }
    const int id = insertRaw(QStringLiteral("Order.TXT"), packed, 1);
    const QString dest = dir.path() + QStringLiteral("/out/Order.TXT");
    QStringList listed;
    EXPECT_EQ(tools.FastSaveandOpenFile(id, false, dest, &listed), dest);
    // The first member takes the name of the target, not its recorded name first.txt.
    EXPECT_EQ(dateianlagenRead(dest), QByteArray("content of first.txt"));
    const QString second = dir.path() + QStringLiteral("/out/second.txt");
    EXPECT_EQ(dateianlagenRead(second), QByteArray("content of second.txt"));
    EXPECT_EQ(listed, (QStringList{dest, second}));
}

TEST_F(Dateianlagen, ADamagedBlobReturnsEmptyAndKeepsTheOlderFile) {
    // The blob begins like gzip data and is flagged as compressed, but cannot be unpacked.
    const int id = insertRaw(QStringLiteral("b.txt"), "\x1f\x8b not really gzip", 1);
    const QString dest = dir.path() + QStringLiteral("/data/b.txt");
    dateianlagenWrite(dest, "keep me");
    EXPECT_EQ(tools.FastSaveandOpenFile(id, false, dest, nullptr), QString());
    EXPECT_EQ(messages.texts.size(), 1);
    // The old content must survive, so the target may not be touched until unpacking has
    // succeeded.
    EXPECT_EQ(dateianlagenRead(dest), QByteArray("keep me"));
}

TEST_F(Dateianlagen, AMissingAttachmentOrConnection) {
    // An unknown id gives an empty result, whereas a tool without a connection throws.
    EXPECT_EQ(tools.FastSaveandOpenFile(4711, false, QString(), nullptr), QString());
    tqzDateianlagen_tools unbound;
    // Caught by hand instead of with EXPECT_THROW, because the message text is checked as well.
    try {
        unbound.FastSaveandOpenFile(1, false, QString(), nullptr);
        FAIL() << "no exception";
    } catch (const qz::db::EDatabaseError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("qzDateianlagen_Tools: ADS-Connection not set!"));
    }
    EXPECT_THROW(unbound.FastAddFile(1, QStringLiteral("A1"), file(QStringLiteral("a.txt"), "a"), 0, 0, 0,
                                     QString(), QString()),
                 qz::db::EDatabaseError);
}

TEST_F(Dateianlagen, StartFileOpensTheSavedFileWithXdgOpen) {
    // A stand-in opener on PATH records what it was given.
    const QString bin = dir.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    const QString log = dir.path() + QStringLiteral("/opened.txt");
    // The script writes to a .part file and then renames it, so once the log exists its content is
    // complete.
    dateianlagenWrite(
        bin + QStringLiteral("/xdg-open"),
        QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && mv '%1.part' '%1'\n").arg(log).toUtf8());
    QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DateianlagenEnvGuard path("PATH", bin.toLocal8Bit() + ":" + qgetenv("PATH"));

    // The blank and the apostrophe would break the path if it passed through a shell without
    // proper quoting.
    const int id = insertRaw(QStringLiteral("it's me.txt"), "data", 0);
    QStringList listed;
    const QString saved = tools.FastSaveandOpenFile(id, true, QString(), &listed);
    // A file that is opened is not added to the list, unlike one that is only saved.
    EXPECT_TRUE(listed.isEmpty());
    // The opener may run after the call has returned, so this waits up to 200 times 20 ms, about 4
    // seconds. If the log never appears, the comparison below sees "<missing>".
    for (int i = 0; i < 200 && !QFileInfo::exists(log); ++i)
        ::usleep(20000);
    EXPECT_EQ(QString::fromUtf8(dateianlagenRead(log)), saved);
}

} // namespace
