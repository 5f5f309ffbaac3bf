// The archive layer against 7z and unzip: what it writes they read, what fails leaves the old
// archive and no temporary file.
#include "platform/archive/archive_reader.h"
#include "platform/archive/archive_writer.h"
#include "tests/support/archive_faults.h"
#include "tests/support/utf8.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::archive::ArchiveError;
using qz::archive::ArchiveReader;
using qz::archive::ArchiveWriter;
using qz::test::q;
using Faulty = qz::test::FaultyArchiveFileSystem;

namespace {

// Returns void because ASSERT_TRUE leaves by a plain return. A failure here therefore ends only
// this helper, and the calling test runs on.
void writeArchiveTestFile(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

QByteArray readArchiveTestFile(const QString& path) {
    QFile f(path);
    // A missing file reads as empty, which still fails each comparison with expected content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a tool; returns its exit code and fills output.
int runArchiveTool(const QString& program, const QStringList& args, QByteArray* output = nullptr) {
    QProcess p;
    // Error output goes into the same log, so a failed check can print what the tool complained
    // about.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    // A tool that is not installed, runs longer than two minutes or crashes gives -1, which no
    // caller takes for success.
    if (!p.waitForFinished(120000)) return -1;
    if (output) *output = p.readAll();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// Gives each test a fresh source tree with one item for each packing rule: a normal file, a
// non-ASCII name in a subfolder, a hidden file, two names for the exclude masks and two symbolic
// links. The tests pack it into target and examine the result with the reader or with foreign
// tools. The temporary folder removes everything afterwards.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        src = dir.path() + QStringLiteral("/src");
        writeArchiveTestFile(src + QStringLiteral("/a.txt"), QByteArray(5000, 'a'));
        writeArchiveTestFile(src + q("/Unterordner/Bericht Ü.rtm"), "report");
        writeArchiveTestFile(src + QStringLiteral("/.hidden"), "hidden");
        writeArchiveTestFile(src + QStringLiteral("/skip.tmp"), "tmp");
        // Upper case on purpose: the mask "*.bak" has to match it too.
        writeArchiveTestFile(src + QStringLiteral("/Skip.BAK"), "bak");
        QFile::link(src + QStringLiteral("/a.txt"), src + QStringLiteral("/link.txt"));
        writeArchiveTestFile(dir.path() + QStringLiteral("/outside/x.txt"), "outside");
        // This link leads out of the tree. Following it would bring "outside/x.txt" into the
        // archive.
        QFile::link(dir.path() + QStringLiteral("/outside"), src + QStringLiteral("/linkdir"));
        // Only the path is set; the file does not exist until a test packs or writes it.
        target = dir.path() + QStringLiteral("/out.qzfxz");
    }
    // An empty password gives an unencrypted archive. A failure leaves as an ArchiveError from the
    // writer, which the fault tests rely on.
    void pack(const QByteArray& password, int level = qz::archive::kLevelNormal) {
        ArchiveWriter w(target);
        w.setLevel(level);
        w.setPassword(password);
        w.setComment(comment);
        w.setExcludeMasks({QStringLiteral("*.tmp"), QStringLiteral("*.bak")});
        w.addFolder(src);
        w.commit();
    }
    QTemporaryDir dir;
    QString src, target;
    // Windows-1252 bytes: "Müller" and CR separators, as the backup comments hold them.
    const QByteArray comment = QByteArray("[[db]]\r[[dbname|M\xfcller]]");
};

TEST_F(ArchiveTest, SevenZipExtractsTheAesArchiveWithTheKeyAndTheTreeRules) {
    pack("Kx9pQ2vR7mT4wY8zB3nL6cF1hJ5dG0sA");
    const QString out = dir.path() + QStringLiteral("/x");
    QByteArray log;
    // 7z expects the key directly behind -p and the folder directly behind -o, without a space.
    ASSERT_EQ(runArchiveTool(QStringLiteral("7z"),
                             {QStringLiteral("x"), QStringLiteral("-pKx9pQ2vR7mT4wY8zB3nL6cF1hJ5dG0sA"),
                              QStringLiteral("-o") + out, target},
                             &log),
              0)
        << log.toStdString();
    EXPECT_EQ(readArchiveTestFile(out + QStringLiteral("/a.txt")), QByteArray(5000, 'a'));
    EXPECT_EQ(readArchiveTestFile(out + q("/Unterordner/Bericht Ü.rtm")), "report");
    EXPECT_EQ(readArchiveTestFile(out + QStringLiteral("/.hidden")), "hidden");
    // "/linkdir/x.txt" would exist if the writer had followed the folder link.
    for (const char* absent : {"/skip.tmp", "/Skip.BAK", "/link.txt", "/linkdir/x.txt"})
        EXPECT_FALSE(QFileInfo::exists(out + QLatin1String(absent))) << absent;
    // A wrong key opens nothing.
    EXPECT_NE(runArchiveTool(QStringLiteral("7z"), {QStringLiteral("t"), QStringLiteral("-pwrong"), target}),
              0);
    ArchiveReader r(target);
    // The comment is readable before any password is set, while passwordFits is false until the
    // right key is given.
    EXPECT_EQ(r.comment(), comment);
    EXPECT_FALSE(r.passwordFits());
    r.setPassword("Kx9pQ2vR7mT4wY8zB3nL6cF1hJ5dG0sA");
    EXPECT_TRUE(r.passwordFits());
}

TEST_F(ArchiveTest, UnzipReadsStoredPlainArchivesAndShowsTheComment) {
    for (int level : {qz::archive::kLevelStored, qz::archive::kLevelFastest, qz::archive::kLevelMaximum}) {
        pack(QByteArray(), level);
        QByteArray log;
        ASSERT_EQ(runArchiveTool(QStringLiteral("unzip"), {QStringLiteral("-t"), target}, &log), 0)
            << log.toStdString();
        ASSERT_EQ(runArchiveTool(QStringLiteral("unzip"), {QStringLiteral("-z"), target}, &log), 0);
        // The search stops at the "M" because the next byte is not ASCII and its display depends
        // on unzip and the locale.
        EXPECT_TRUE(log.contains("[[dbname|M")) << log.toStdString();
    }
}

TEST_F(ArchiveTest, AnEmptyFolderGivesAnArchiveWithItsComment) {
    QDir().mkpath(dir.path() + QStringLiteral("/empty"));
    ArchiveWriter w(target);
    w.setComment(comment);
    w.addFolder(dir.path() + QStringLiteral("/empty"));
    w.commit();
    ArchiveReader r(target);
    EXPECT_EQ(r.comment(), comment);
    // An archive without entries is still valid: the reader opens it, and 7z accepts it below.
    EXPECT_TRUE(r.entries().empty());
    EXPECT_EQ(runArchiveTool(QStringLiteral("7z"), {QStringLiteral("t"), target}), 0);
}

// Every failing call and a cancel leave the old archive as it was and no temporary file.
TEST_F(ArchiveTest, FailuresAndCancelKeepTheOldArchive) {
    writeArchiveTestFile(target, "old archive");
    // Names the file system call, which of its occurrences fails, and the errno it fails with.
    // {Write, 3, EIO} lets two writes pass and breaks the third, when part of the archive is
    // already out.
    struct Case {
        Faulty::Call call;
        int nth;
        int error;
    };
    const Case cases[] = {{Faulty::Call::Write, 1, ENOSPC}, {Faulty::Call::Write, 3, EIO},
                          {Faulty::Call::Read, 2, EIO},     {Faulty::Call::Fsync, 1, EIO},
                          {Faulty::Call::Rename, 1, EIO},   {Faulty::Call::Open, 2, EACCES}};
    for (const Case& c : cases) {
        // Has to exist before pack runs. Each round makes its own object, so the count of calls
        // starts again.
        Faulty faults(c.call, c.nth, c.error);
        EXPECT_THROW(pack("key"), ArchiveError);
        // Makes sure the planned fault was really reached. Otherwise an exception with another
        // cause would pass for it.
        EXPECT_TRUE(faults.struck());
        EXPECT_EQ(readArchiveTestFile(target), "old archive");
        EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".qztmp")));
    }
    ArchiveWriter w(target);
    // Returning true cancels, here as soon as the overall progress goes above 10, so the stop
    // falls into the middle of the work.
    w.setProgressHandler([](const QString&, double, double overall) { return overall > 10; });
    w.addFolder(src);
    try {
        w.commit();
        FAIL() << "not cancelled";
    } catch (const ArchiveError& e) {
        // A cancel arrives as the same exception type as a failure and differs only in this flag.
        EXPECT_TRUE(e.cancelled());
    }
    EXPECT_EQ(readArchiveTestFile(target), "old archive");
    EXPECT_FALSE(QFileInfo::exists(target + QStringLiteral(".qztmp")));
}

// Python's zipfile stores any name and mode, which lets unsafe entries into a fixture.
void makeZipFixture(const QString& path, const QString& unsafeName, bool link) {
    // The harmless "ok.txt" goes in first, so an extraction that checked entry by entry would
    // already have written it. For a link, the upper 16 bits of external_attr hold the Unix mode:
    // 0o120777 is a symbolic link with full permissions, and create_system 3 marks the entry as
    // made on Unix. The content is then the link's target.
    const QString script = QStringLiteral("import sys, zipfile\n"
                                          "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                                          "z.writestr('ok.txt', 'ok')\n"
                                          "i = zipfile.ZipInfo(sys.argv[2])\n"
                                          "if sys.argv[3] == '1':\n"
                                          "    i.create_system = 3\n"
                                          "    i.external_attr = (0o120777 << 16)\n"
                                          "z.writestr(i, '/etc/passwd')\n"
                                          "z.close()\n");
    ASSERT_EQ(runArchiveTool(QStringLiteral("python3"), {QStringLiteral("-c"), script, path, unsafeName,
                                                         link ? QStringLiteral("1") : QStringLiteral("0")}),
              0);
}

TEST_F(ArchiveTest, ExtractionRefusesUnsafeNamesAndLinksBeforeWriting) {
    const QString bad = dir.path() + QStringLiteral("/bad.zip");
    const QString out = dir.path() + QStringLiteral("/out");
    struct Case {
        const char* name;
        bool link;
    };
    for (const Case& c : {Case{"../x", false}, Case{"/x", false}, Case{"C:\\x", false},
                          Case{"a\\..\\x", false}, Case{"sub/../../x", false}, Case{"lnk", true}}) {
        QFile::remove(bad);
        makeZipFixture(bad, QString::fromUtf8(c.name), c.link);
        ArchiveReader r(bad);
        try {
            r.extractAll(out, true);
            ADD_FAILURE() << "extracted " << c.name;
        } catch (const ArchiveError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("Item-Filename: ") + QString::fromUtf8(c.name)))
                << e.what();
        }
        // The good entry stands before the bad one, so its absence proves that all names are
        // checked before the first write.
        EXPECT_FALSE(QFileInfo::exists(out + QStringLiteral("/ok.txt"))) << c.name;
        // From "out", both "../x" and "sub/../../x" would end up here.
        EXPECT_FALSE(QFileInfo::exists(dir.path() + QStringLiteral("/x"))) << c.name;
    }
    // The rule is about form, not about where a name leads: "a/../x" would stay inside the folder
    // and is refused all the same, as are a doubled slash, a drive prefix and the empty name. A
    // trailing slash, as folder entries have, is allowed.
    for (const char* name : {"../x", "/x", "C:\\x", "a\\..\\x", "C:x", "a/../x", "a//x", ""})
        EXPECT_FALSE(ArchiveReader::isSafeEntryName(QString::fromUtf8(name))) << name;
    for (const char* name : {"x", "a/b.rtm", "sub/", ".hidden"})
        EXPECT_TRUE(ArchiveReader::isSafeEntryName(QString::fromUtf8(name))) << name;
}

// A damaged byte fails the CRC or AES check: no file of that entry is left.
TEST_F(ArchiveTest, ADamagedEntryLeavesNoFile) {
    // The round without a password exercises the CRC check, the one with a password the AES
    // authentication.
    for (const QByteArray& password : {QByteArray(), QByteArray("secret")}) {
        QFile::remove(target);
        ArchiveWriter w(target);
        // Stored without compression, so the file's bytes stand in the archive unchanged and can
        // be found by searching.
        w.setLevel(qz::archive::kLevelStored);
        w.setPassword(password);
        w.addFile(src + QStringLiteral("/a.txt"), QStringLiteral("a.txt"));
        w.commit();
        QByteArray bytes = readArchiveTestFile(target);
        // In the plain archive the run of "a" is found, and 100 bytes further is still inside the
        // 5000. Encrypted data has no such run; there offset 200 lies past the short header and
        // within the encrypted bytes.
        const qsizetype at =
            bytes.indexOf(QByteArray(16, 'a')) >= 0 ? bytes.indexOf(QByteArray(16, 'a')) + 100 : 200;
        bytes[at] = char(bytes[at] ^ 0x55);
        writeArchiveTestFile(target, bytes);
        const QString out = dir.path() + QStringLiteral("/dmg");
        ArchiveReader r(target);
        r.setPassword(password);
        EXPECT_THROW(r.extractAll(out, true), ArchiveError);
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden).isEmpty()) << password.constData();
    }
}

TEST_F(ArchiveTest, ExtractionRoundTripAndWrongPasswordAndTruncation) {
    pack("secret");
    const QString out = dir.path() + QStringLiteral("/round");
    {
        ArchiveReader r(target);
        r.setPassword("wrong");
        EXPECT_THROW(r.extractAll(out, true), ArchiveError);
        // A wrong password must be noticed before any file appears, not after garbage was written.
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    }
    {
        ArchiveReader r(target);
        r.setPassword("secret");
        r.extractAll(out, true);
        EXPECT_EQ(readArchiveTestFile(out + q("/Unterordner/Bericht Ü.rtm")), "report");
    }
    {
        ArchiveReader r(target);
        r.setPassword("secret");
        // With false the stored folders are dropped, so the report lands directly in "flat"
        // instead of in "flat/Unterordner".
        r.extractAll(out + QStringLiteral("/flat"), false);
        EXPECT_EQ(readArchiveTestFile(out + q("/flat/Bericht Ü.rtm")), "report");
    }
    QByteArray bytes = readArchiveTestFile(target);
    // A zip file keeps its directory at the end, so the first half alone has none and the
    // constructor itself has to throw.
    writeArchiveTestFile(target, bytes.left(bytes.size() / 2));
    // The braces matter: with parentheses the statement would declare a new variable called target
    // instead of opening the archive.
    EXPECT_THROW(ArchiveReader{target}, ArchiveError);
}

// An archive the reader refuses after libzip opened it (here: more entries than allowed) leaves
// no file open.
TEST_F(ArchiveTest, ARefusedArchiveLeavesNoFileOpen) {
    pack(QByteArray());
    qz::archive::ReadLimits limits;
    // The packed tree holds at least three files, so a limit of 1 is certain to be exceeded.
    limits.maxEntries = 1;
    const auto openFiles = [] {
        // Linux lists each open descriptor of the process here. Reading the folder opens one
        // itself, but it is part of both counts and cancels out.
        return QDir(QStringLiteral("/proc/self/fd"))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
            .size();
    };
    const qsizetype before = openFiles();
    // Repeating the attempt makes a leak grow with each round.
    for (int i = 0; i < 5; ++i) {
        try {
            ArchiveReader r(target, limits);
            ADD_FAILURE() << "opened";
        } catch (const ArchiveError& e) {
            EXPECT_TRUE(e.message().contains(QStringLiteral("more than the 1 allowed"))) << e.what();
        }
    }
    EXPECT_EQ(openFiles(), before);
}

// An entry in PKWARE's strong encryption (flag bits 0 and 6), which libzip cannot decrypt: the
// password does not fit and extraction refuses the entry before anything is opened or written.
TEST_F(ArchiveTest, AnEntryOfAnUnknownEncryptionIsRefused) {
    ArchiveWriter w(target);
    w.setLevel(qz::archive::kLevelStored);
    w.addFile(src + QStringLiteral("/a.txt"), QStringLiteral("a.txt"));
    w.commit();
    QByteArray bytes = readArchiveTestFile(target);
    // The data is only the letter "a", stored uncompressed, so neither signature can turn up
    // inside it and the searches find the real headers.
    const qsizetype local = bytes.indexOf(QByteArray("PK\x03\x04", 4));
    const qsizetype central = bytes.indexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GE(local, 0);
    ASSERT_GT(central, local);
    // The flags are at offset 6 of the local header and at offset 8 of the central one. Both
    // copies are changed so that they agree.
    for (const qsizetype flags : {local + 6, central + 8}) {
        // 0x41 is 1 + 64, bits 0 and 6; OR leaves the other flags as they were.
        bytes[flags] = char(bytes[flags] | 0x41);
    }
    writeArchiveTestFile(target, bytes);
    ArchiveReader r(target);
    ASSERT_EQ(r.entries().size(), 1u);
    // The flag bits alone make the entry count as encrypted; the data behind them is still plain.
    EXPECT_TRUE(r.entries()[0].encrypted);
    r.setPassword("secret");
    EXPECT_FALSE(r.passwordFits());
    const QString out = dir.path() + QStringLiteral("/strong");
    try {
        r.extractAll(out, true);
        ADD_FAILURE() << "extracted";
    } catch (const ArchiveError& e) {
        EXPECT_TRUE(e.message().contains(
            QStringLiteral("Item-Filename: a.txt: compression or encryption method not supported")))
            << e.what();
    }
    // Not even the output folder may be created, which shows that the refusal comes before any
    // writing.
    EXPECT_FALSE(QFileInfo::exists(out));
}

} // namespace
