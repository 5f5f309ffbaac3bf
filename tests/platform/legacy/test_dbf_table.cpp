/*
 * Checks DbfTable with dBASE and FoxPro files that are built in memory, written to a temporary
 * directory and opened from there. Memo files are mostly built before the records, because their
 * builders return the block numbers that the records store as references. Both files have to be on
 * disk before a DbfTable is constructed, since the constructor already looks for the memo file.
 * Good files are compared value by value, damaged ones by the text of the EDatabaseError or just
 * by being read to the end. A second fixture exchanges files with Python's dbf module in both
 * directions, and a last test writes similar files as fuzz seeds.
 */
#include "platform/legacy/dbf_table.h"
#include "tests/platform/legacy/dbf_builder.h"
#include "tests/support/fuzz_seed.h"
#include "tests/support/utf8.h"

#include "platform/rtl/datetime.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::db::EDatabaseError;
using qz::legacy::DbfTable;
using qz::rtl::Variant;
using qz::test::DbfBuilder;
using qz::test::q;

namespace {

// GoogleTest creates a new fixture object for each test, so a test starts with an empty directory,
// which is removed together with its files afterwards. File names need to be unique only within a
// test.
class DbfTableTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    void write(const QString& name, const QByteArray& bytes) {
        // A failed ASSERT leaves just this helper; the calling test runs on and then usually fails
        // at opening the file.
        ASSERT_TRUE(DbfBuilder::write(file(name), bytes));
    }
    // The message of the error opening or reading raises ("" when none).
    template <typename F> static std::string errorOf(F&& f) {
        // Only EDatabaseError is turned into text; another exception escapes and fails the test.
        // When nothing is thrown, the empty result contains none of the expected texts, so a
        // missing error fails the check as well.
        try {
            f();
        } catch (const EDatabaseError& e) {
            return e.message().toStdString();
        }
        return std::string();
    }
    QTemporaryDir dir_;
};

TEST_F(DbfTableTest, DbaseThreeWithMemoCodePageAndDeletedRecord) {
    std::vector<int> blocks;
    // Both texts fit into one block of 512 bytes, so the references are 1 and 2.
    const QByteArray memo = qz::test::dbt3Memos({"erste Zeile\r\nzweite \x84", "kurz"}, &blocks);
    DbfBuilder b(0x83,
                 {{"COD", 'C', 10},
                  {"FI1", 'C', 20},
                  {"BETRAG", 'N', 8, 2},
                  {"NR", 'N', 5},
                  {"AKTIV", 'L', 1},
                  {"SEIT", 'D', 8},
                  {"NOTIZ", 'M', 10}},
                 0x02);
    b.add({"M\x9aLLER", "\x8E\x84 GmbH", "12.50", "42", "T", "20261216", QByteArray::number(blocks[0])});
    // The deleted record stands in the middle on purpose: raw numbers and visible rows differ from
    // here on, and visible row 1 is raw record 2.
    b.add({"WEG", "deleted", "1", "1", "F", "", ""}, true);
    // Empty values are stored as blanks, and the logical field holds "?". The checks below expect
    // null for the number, the logical value and the date.
    b.add({"SCHMIDT", "", "", "", "?", "        ", QByteArray::number(blocks[1])});
    write("kund.dbf", b.bytes());
    write("KUND.dbt", memo);

    const DbfTable t(file("KUND.DBF")); // resolved without case, the memo file too
    EXPECT_EQ(t.version(), 0x83);
    EXPECT_EQ(t.codePageByte(), 0x02);
    EXPECT_EQ(t.codePage(), QByteArray("CP850"));
    EXPECT_EQ(t.rawRecordCount(), 3);
    // Ends the test on a wrong count, so that the row accesses below do not run against rows that
    // are not there.
    ASSERT_EQ(t.recordCount(), 2);
    EXPECT_TRUE(t.isDeletedRaw(1));
    EXPECT_EQ(t.fieldNames(), QStringList({"COD", "FI1", "BETRAG", "NR", "AKTIV", "SEIT", "NOTIZ"}));
    // Field names are found without regard to case; an unknown name gives -1 here and no
    // exception.
    EXPECT_EQ(t.fieldIndex("fi1"), 1);
    EXPECT_EQ(t.fieldIndex("TEM"), -1);

    // bytes() gives the stored code-page bytes without the padding, value() the decoded text. In
    // CP850 0x9A is Ü, 0x8E is Ä and 0x84 is ä.
    EXPECT_EQ(t.bytes(0, "COD"), QByteArray("M\x9aLLER"));
    EXPECT_EQ(t.value(0, "COD").toString(), q("MÜLLER"));
    EXPECT_EQ(t.bytes(0, "FI1"), QByteArray("\x8E\x84 GmbH"));
    EXPECT_EQ(t.value(0, "FI1").toString(), q("Ää GmbH"));
    EXPECT_DOUBLE_EQ(t.value(0, "BETRAG").toDouble(), 12.5);
    // An N field without decimals yields an integer; BETRAG, with two decimals, is read as a
    // floating-point number.
    EXPECT_EQ(t.value(0, "NR").kind(), Variant::Kind::Integer);
    EXPECT_EQ(t.value(0, "NR").toInt(), 42);
    EXPECT_TRUE(t.value(0, "AKTIV").toBool());
    EXPECT_DOUBLE_EQ(t.value(0, "SEIT").toDouble(), qz::rtl::EncodeDate(2026, 12, 16));
    EXPECT_EQ(t.value(0, "NOTIZ").toString(), q("erste Zeile\r\nzweite ä"));
    // The second visible record is the file's third.
    EXPECT_EQ(t.value(1, "COD").toString(), q("SCHMIDT"));
    EXPECT_TRUE(t.value(1, "BETRAG").isNull());
    EXPECT_TRUE(t.value(1, "AKTIV").isNull());
    EXPECT_TRUE(t.value(1, "SEIT").isNull());
    EXPECT_EQ(t.value(1, "NOTIZ").toString(), q("kurz"));
    // The field holds 20 blanks in the file; they are padding and are trimmed down to nothing.
    EXPECT_EQ(t.bytes(1, "FI1"), QByteArray());
}

// In a dBASE IV memo the length decides where the text ends. The 0x1A inside the first memo must
// therefore survive, although the same byte ends a dBASE III memo.
TEST_F(DbfTableTest, DbaseFourMemoBlocksAndCodePageZero) {
    std::vector<int> blocks;
    const QByteArray memo =
        qz::test::dbt4Memos(64, {QByteArray(100, 'x') + "\x1A in the text", "zwei"}, &blocks);
    DbfBuilder b(0x8B, {{"COD", 'C', 8}, {"INF", 'M', 10}});
    // The first memo needs 121 bytes with its prefix and fills two blocks of 64, so the references
    // are 1 and 3. A reader that counted memos instead of blocks would miss the second.
    b.add({"\x81\xE1", QByteArray::number(blocks[0])});
    b.add({"B", QByteArray::number(blocks[1])});
    b.add({"C", ""});
    write("T4.DBF", b.bytes());
    write("T4.DBT", memo);
    const DbfTable t(file("t4.dbf"));
    EXPECT_EQ(t.codePage(), QByteArray("CP850")); // byte 0: DOS 850
    EXPECT_EQ(t.value(0, "COD").toString(), q("üß"));
    EXPECT_EQ(t.bytes(0, "INF"), QByteArray(100, 'x') + "\x1A in the text");
    EXPECT_EQ(t.value(1, "INF").toString(), q("zwei"));
    // A blank reference means that the record has no memo: the result is empty and no error is
    // raised.
    EXPECT_EQ(t.bytes(2, "INF"), QByteArray());
}

// One memo image serves two tables. The 0xF5 table refers to it with decimal digits in a field of
// 10 bytes, the 0x30 table with a binary number of 4 bytes. The header takes 512 bytes, so with
// blocks of 64 the two memos are blocks 8 and 9.
TEST_F(DbfTableTest, FoxProAndVisualFoxProFields) {
    std::vector<int> blocks;
    const QByteArray memo = qz::test::fptMemos(64, {"Fox \xE4", "zweiter"}, &blocks);
    DbfBuilder fox(0xF5, {{"NAME", 'C', 6}, {"TEXT", 'M', 10}}, 0x03);
    fox.add({"K\xF6ln", QByteArray::number(blocks[0])});
    write("fox.dbf", fox.bytes());
    write("fox.fpt", memo);
    const DbfTable t(file("fox.dbf"));
    EXPECT_EQ(t.codePage(), QByteArray("WINDOWS-1252"));
    EXPECT_EQ(t.value(0, "NAME").toString(), q("Köln"));
    EXPECT_EQ(t.value(0, "TEXT").toString(), q("Fox ä"));

    DbfBuilder vfp(0x30, {{"N", 'I', 4}, {"Y", 'Y', 8}, {"T", 'T', 8}, {"B", 'B', 8}, {"M", 'M', 4}}, 0x03);
    QByteArray money(8, '\0');
    // Currency is an integer of 8 bytes counted in ten-thousandths. This value fits the low four
    // bytes, so the upper four can stay zero.
    DbfBuilder::putLe32(money, 0, 1234567); // 123.4567
    QByteArray stamp(8, '\0');
    // The stamp is two numbers of 4 bytes: a Julian day number, then the milliseconds since
    // midnight. Noon is 43200000, which comes back as the 0.5 added to the date below.
    DbfBuilder::putLe32(stamp, 0, 2461391); // 2026-12-16
    DbfBuilder::putLe32(stamp, 4, 12 * 3600 * 1000);
    double d = -2.5;
    // The double is copied in the byte order of the machine, so the test relies on a little-endian
    // host. With its full 8 bytes it passes add() without padding.
    vfp.add({DbfBuilder::le32(-7), money, stamp, QByteArray(reinterpret_cast<const char*>(&d), 8),
             DbfBuilder::le32(blocks[1])});
    write("vfp.dbf", vfp.bytes());
    write("vfp.FPT", memo);
    const DbfTable v(file("vfp.dbf"));
    EXPECT_EQ(v.value(0, "N").toInt(), -7);
    EXPECT_EQ(v.value(0, "Y").kind(), Variant::Kind::Currency);
    EXPECT_DOUBLE_EQ(v.value(0, "Y").toDouble(), 123.4567);
    EXPECT_DOUBLE_EQ(v.value(0, "T").toDouble(), qz::rtl::EncodeDate(2026, 12, 16) + 0.5);
    EXPECT_DOUBLE_EQ(v.value(0, "B").toDouble(), -2.5);
    EXPECT_EQ(v.value(0, "M").toString(), q("zweiter"));
}

// The good file has a header of 97 bytes, three records of 8 bytes and one end byte, 122 in all.
// Each damaged copy changes one thing, so that its message can be tied to one check.
TEST_F(DbfTableTest, BrokenFilesRaiseErrorsNamingFileAndRecord) {
    DbfBuilder good(0x03, {{"COD", 'C', 4}, {"NR", 'N', 3}});
    good.add({"A", "1"});
    good.add({"B", "x"});
    good.add({"C", "3"});
    const QByteArray bytes = good.bytes();

    QByteArray wrongVersion = bytes;
    wrongVersion[0] = 0x02;
    QByteArray longHeader = bytes;
    DbfBuilder::putLe16(longHeader, 8, 60000);
    QByteArray noEnd = bytes;
    // The two descriptors end at byte 96, where the end mark stands.
    noEnd[32 + 64] = 'X';
    QByteArray shortRecord = bytes;
    // The fields need 1 + 4 + 3 = 8 bytes, so a record length of 4 contradicts them.
    DbfBuilder::putLe16(shortRecord, 10, 4);
    QByteArray zeroField = bytes;
    // Byte 16 of a descriptor is the field length, and the first descriptor belongs to COD.
    zeroField[32 + 16] = 0;
    struct Case {
        const char* name;
        QByteArray data;
        const char* message;
    } cases[] = {
        {"short", bytes.left(20), "too short"},
        {"version", wrongVersion, "unknown version byte 0x02"},
        {"header", longHeader, "header length 60000"},
        {"noend", noEnd, "without end mark"},
        {"record", shortRecord, "record length is 4"},
        {"zero", zeroField, "field COD has length 0"},
        {"cut", bytes.left(bytes.size() - 6), "record 3: cut off"},
        {"huge",
         [&] {
             // The header promises 2147483647 records. Three are there, and a fourth would start
             // at byte 121, where just the end byte is left; the error has to come there, without
             // space being set aside for the promised number.
             QByteArray h = bytes;
             DbfBuilder::putLe32(h, 4, 0x7FFFFFFF);
             return h;
         }(),
         "record 4: cut off"},
    };
    for (const Case& c : cases) {
        // The case name becomes the file name, so the second check below shows that the message
        // names the file at fault.
        const QString name = QStringLiteral("%1.dbf").arg(c.name);
        write(name, c.data);
        const std::string message = errorOf([&] { DbfTable t(file(name)); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(name.toStdString()), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_NE(errorOf([&] { DbfTable t(file("none.dbf")); }).find("cannot be opened"), std::string::npos);

    write("good.dbf", bytes);
    const DbfTable t(file("good.dbf"));
    // The table opens although record 2 holds "x" in NR: numbers are decoded when value() asks for
    // them. Messages count records from 1, so row 1 is record 2.
    EXPECT_NE(errorOf([&] { (void)t.value(1, "NR"); }).find("record 2: field NR holds no number"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { (void)t.value(3, "NR"); }).find("record 4: no such record"), std::string::npos);
    EXPECT_NE(errorOf([&] { (void)t.bytes(0, "XYZ"); }).find("no field XYZ"), std::string::npos);
}

// The references stand for a good block, a block past the end and one that is no number. The table
// opens with all three, and the error comes when the memo is read.
TEST_F(DbfTableTest, BrokenMemoFiles) {
    DbfBuilder b(0x83, {{"M", 'M', 10}});
    b.add({"1"});
    b.add({"99"});
    b.add({"x1"});
    write("memo.dbf", b.bytes());
    // Has to run before memo.dbt is written: a table with a memo field must not open without its
    // memo file.
    EXPECT_NE(errorOf([&] { DbfTable t(file("memo.dbf")); }).find("memo file"), std::string::npos);
    std::vector<int> blocks;
    write("memo.dbt", qz::test::dbt3Memos({"eins"}, &blocks));
    const DbfTable t(file("memo.dbf"));
    EXPECT_EQ(t.value(0, "M").toString(), q("eins"));
    EXPECT_NE(errorOf([&] { (void)t.bytes(1, "M"); }).find("record 2: field M: memo block 99 lies outside"),
              std::string::npos);
    EXPECT_NE(errorOf([&] { (void)t.bytes(2, "M"); }).find("record 3: field M: memo reference"),
              std::string::npos);

    // A garbled reference whose offset (block times block size) overflows: 2^55 - 1 blocks of
    // 512 bytes wrap to -512.
    DbfBuilder big(0x83, {{"M", 'M', 20}});
    big.add({"36028797018963967"});
    write("big.dbf", big.bytes());
    write("big.dbt", qz::test::dbt3Memos({"eins"}, &blocks));
    const DbfTable bt(file("big.dbf"));
    const std::string wrapped = errorOf([&] { (void)bt.bytes(0, "M"); });
    // The message must show the block number as stored, and the range check must hold although the
    // computed offset is negative.
    EXPECT_NE(wrapped.find("record 1: field M: memo block 36028797018963967 lies outside the memo file"),
              std::string::npos)
        << wrapped;
    EXPECT_NE(wrapped.find("big.dbf"), std::string::npos) << wrapped;

    // A FoxPro memo whose length runs past the file.
    DbfBuilder f(0xF5, {{"M", 'M', 10}});
    f.add({"8"});
    write("fm.dbf", f.bytes());
    QByteArray fpt = qz::test::fptMemos(64, {"abc"}, &blocks);
    // The memo starts at 8 * 64 = 512, and its length is in the second four bytes of the prefix,
    // at 516. The whole file has just 576 bytes.
    DbfBuilder::putBe32(fpt, 8 * 64 + 4, 1000000);
    write("fm.fpt", fpt);
    const DbfTable ft(file("fm.dbf"));
    EXPECT_NE(errorOf([&] { (void)ft.bytes(0, "M"); }).find("memo block 8 lies outside"), std::string::npos);
}

// Dates outside the date system's years 1 to 9999 (QDate has years before 1): the field's error.
TEST_F(DbfTableTest, DatesBeforeYearOne) {
    DbfBuilder b(0x03, {{"SEIT", 'D', 8}});
    // The first four characters are the year, here "-026"; the next record has the year 0.
    b.add({"-0261216"});
    b.add({"00000101"});
    // A plus sign is accepted as part of the year: "+026" is the year 26, as the last check shows.
    b.add({"+0261216"});
    write("datum.dbf", b.bytes());
    const DbfTable t(file("datum.dbf"));
    for (int r : {0, 1})
        EXPECT_NE(errorOf([&] { (void)t.value(r, "SEIT"); }).find("field SEIT holds no date"),
                  std::string::npos)
            << r;
    EXPECT_DOUBLE_EQ(t.value(2, "SEIT").toDouble(), qz::rtl::EncodeDate(26, 12, 16));
}

// Every cut and many changed header bytes of a file with memos give an error or values, never a
// read outside the files.
TEST_F(DbfTableTest, DamagedFilesNeverReadOutsideTheirBytes) {
    std::vector<int> blocks;
    const QByteArray fpt = qz::test::fptMemos(64, {"eins", "zwei"}, &blocks);
    DbfBuilder b(0xF5, {{"COD", 'C', 6}, {"NR", 'N', 4}, {"D", 'D', 8}, {"M", 'M', 10}});
    b.add({"A", "1", "20261216", QByteArray::number(blocks[0])});
    b.add({"B", "2", "", QByteArray::number(blocks[1])}, true);
    b.add({"C", "3", "", QByteArray::number(blocks[1])});
    const QByteArray dbf = b.bytes();
    // Opens the table and reads each field of each visible record. The inner catch lets the
    // remaining fields be read after a bad one; the outer one takes errors of the constructor.
    // Values are not compared: the test fails through a crash, a sanitizer report or another type
    // of exception.
    auto readAll = [&](const QByteArray& d, const QByteArray& m) {
        write("dmg.dbf", d);
        write("dmg.fpt", m);
        try {
            const DbfTable t(file("dmg.dbf"));
            for (int r = 0; r < t.recordCount(); ++r)
                for (int f = 0; f < static_cast<int>(t.fields().size()); ++f) {
                    try {
                        (void)t.value(r, f);
                    } catch (const EDatabaseError&) {
                    }
                }
        } catch (const EDatabaseError&) {
        }
    };
    // The table has 249 bytes, so steps of 3 give 83 cuts, from an empty file through header and
    // descriptors into the last record.
    for (int cut = 0; cut < dbf.size(); cut += 3)
        readAll(dbf.left(cut), fpt);
    for (int cut = 0; cut < fpt.size(); cut += 7)
        readAll(dbf, fpt.left(cut));
    // A fixed start value makes the sequence the same in each run, so a failure can be repeated.
    // The unsigned arithmetic wraps by definition.
    quint32 seed = 12345;
    for (int i = 0; i < 400; ++i) {
        QByteArray d = dbf;
        QByteArray m = fpt;
        seed = seed * 1103515245u + 12345u;
        // Positions 0 to 199 cover the header, the four descriptors, the end mark at 160, the
        // first record and the start of the second.
        const int at = static_cast<int>((seed >> 8) % 200u);
        seed = seed * 1103515245u + 12345u;
        const char value = static_cast<char>(seed >> 16);
        // Odd rounds change the table, even rounds one of the first 16 bytes of the memo file,
        // where the block size is stored.
        if (i % 2)
            d[at % d.size()] = value;
        else
            m[at % 16] = value;
        readAll(d, m);
    }
}

// Files of Debian's python3-dbf, read by us; and ours, read by it.
class DbfPythonCrossCheck : public DbfTableTest {
protected:
    // A skip in SetUp also keeps the test body from running. A missing interpreter, a missing
    // module and a start that takes longer than 20 seconds all lead to it.
    void SetUp() override {
        QProcess p;
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import dbf")});
        if (!p.waitForFinished(20000) || p.exitCode() != 0) GTEST_SKIP() << "python3-dbf is not installed";
    }
    QString python(const QString& script) {
        QProcess p;
        // The scripts use bare file names, which thus land in the directory where file() looks.
        p.setWorkingDirectory(dir_.path());
        p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), script});
        EXPECT_TRUE(p.waitForFinished(30000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
};

TEST_F(DbfPythonCrossCheck, TheirFilesReadByUs) {
    for (const char* kind : {"db3", "fp", "vfp"}) {
        // arg() replaces both places of %1, the table name and the dbf_type. The doubled
        // backslashes leave the escapes for Python to resolve. The second record is marked as
        // deleted but stays in the file, and the 1000 characters of the last memo do not fit into
        // one block of 512 bytes.
        const QString script =
            QStringLiteral(
                "import dbf, datetime\n"
                "t = dbf.Table('x_%1', 'COD C(10); BETRAG N(8,2); AKTIV L; SEIT D; NOTIZ M', dbf_type='%1',"
                " codepage='cp850')\n"
                "t.open(dbf.READ_WRITE)\n"
                "t.append(('M\\u00fcller', 12.5, True, datetime.date(2026, 12, 16), 'Notiz \\u00e4'))\n"
                "t.append(('weg', 1, False, None, 'x'))\n"
                "t.append(('Zwei', -3, None, None, 'lang ' * 200))\n"
                "dbf.delete(t[1])\n"
                "t.close()\n")
                .arg(QLatin1String(kind));
        python(script);
        const DbfTable t(file(QStringLiteral("x_%1.dbf").arg(QLatin1String(kind))));
        ASSERT_EQ(t.recordCount(), 2) << kind;
        EXPECT_EQ(t.codePage(), QByteArray("CP850")) << kind;
        EXPECT_EQ(t.value(0, "COD").toString(), q("Müller")) << kind;
        EXPECT_DOUBLE_EQ(t.value(0, "BETRAG").toDouble(), 12.5) << kind;
        EXPECT_TRUE(t.value(0, "AKTIV").toBool()) << kind;
        EXPECT_DOUBLE_EQ(t.value(0, "SEIT").toDouble(), qz::rtl::EncodeDate(2026, 12, 16)) << kind;
        EXPECT_EQ(t.value(0, "NOTIZ").toString(), q("Notiz ä")) << kind;
        EXPECT_EQ(t.value(1, "COD").toString(), q("Zwei")) << kind;
        EXPECT_DOUBLE_EQ(t.value(1, "BETRAG").toDouble(), -3) << kind;
        // The repeated text ends with a blank, so this also checks that memo text keeps its
        // trailing blanks, unlike a character field.
        EXPECT_EQ(t.value(1, "NOTIZ").toString(), QString(QStringLiteral("lang ").repeated(200))) << kind;
    }
}

// Shows that the builder's files are valid for an independent reader, and not merely for a
// DbfTable that might share the same mistake.
TEST_F(DbfPythonCrossCheck, OurFixtureReadByThem) {
    std::vector<int> blocks;
    const QByteArray memo = qz::test::dbt3Memos({"Notiz \x84"}, &blocks);
    DbfBuilder b(0x83, {{"COD", 'C', 10}, {"BETRAG", 'N', 8, 2}, {"NOTIZ", 'M', 10}}, 0x02);
    b.add({"M\x81LLER", "12.50", QByteArray::number(blocks[0])});
    b.add({"WEG", "1", ""}, true);
    write("ours.dbf", b.bytes());
    write("ours.dbt", memo);
    const QString out =
        python(QStringLiteral("import dbf\n"
                              "t = dbf.Table('ours.dbf')\n"
                              "t.open()\n"
                              "for r in t:\n"
                              "    print(dbf.is_deleted(r), r.cod.strip(), r.betrag, r.notiz.strip())\n"));
    // The module's loop also returns the deleted record. Its empty memo leaves the blank that
    // print puts before the last value, hence the blank at the end of the second line.
    EXPECT_EQ(out, q("False MüLLER 12.5 Notiz ä\nTrue WEG 1.0 \n"));
}

} // namespace

namespace {

// The seed corpus of fuzz_dbf_table: each version with its memo kind and the field types (the
// damaged files of tests/fixtures/damaged/dbf are seeds too).
TEST_F(DbfTableTest, WritesFuzzSeeds) {
    // Without the folder there is nowhere to write, so an ordinary test run skips this.
    if (qz::test::fuzzSeedFolder().isEmpty()) GTEST_SKIP() << "QZ_FUZZ_SEED_DIR is not set";
    std::vector<int> blocks;
    const QByteArray memo3 = qz::test::dbt3Memos({"erste Zeile\r\nzweite \x84", "kurz"}, &blocks);
    DbfBuilder three(0x83,
                     {{"COD", 'C', 10},
                      {"BETRAG", 'N', 8, 2},
                      {"NR", 'N', 5},
                      {"AKTIV", 'L', 1},
                      {"SEIT", 'D', 8},
                      {"NOTIZ", 'M', 10}},
                     0x02);
    three.add({"M\x9aLLER", "12.50", "42", "T", "20261216", QByteArray::number(blocks[0])});
    three.add({"WEG", "1", "1", "F", "", ""}, true);
    three.add({"SCHMIDT", "", "", "?", "        ", QByteArray::number(blocks[1])});
    EXPECT_TRUE(qz::test::writeFuzzSeed(QStringLiteral("dbase3.seed"), three.bytes(), memo3));

    // The memo builders append to the vector. Without clearing it, blocks[1] would still be 2 from
    // the dBASE III file, while the second memo here starts at block 3.
    blocks.clear();
    const QByteArray memo4 =
        qz::test::dbt4Memos(64, {QByteArray(100, 'x') + "\x1A in the text", "zwei"}, &blocks);
    DbfBuilder four(0x8B, {{"COD", 'C', 8}, {"INF", 'M', 10}, {"F", 'F', 12, 4}});
    four.add({"\x81\xE1", QByteArray::number(blocks[0]), "-1.2500"});
    four.add({"B", QByteArray::number(blocks[1]), ""});
    EXPECT_TRUE(qz::test::writeFuzzSeed(QStringLiteral("dbase4.seed"), four.bytes(), memo4));

    blocks.clear();
    const QByteArray fpt = qz::test::fptMemos(64, {"Fox \xE4", "zweiter", "bild"}, &blocks);
    DbfBuilder fox(0xF5, {{"NAME", 'C', 6}, {"TEXT", 'M', 10}, {"PIC", 'G', 10}}, 0x03);
    // The G field also holds a block number, here 10. add() aligns it to the left, because only
    // numbers and memo references of 10 bytes go to the right.
    fox.add({"K\xF6ln", QByteArray::number(blocks[0]), QByteArray::number(blocks[2])});
    EXPECT_TRUE(qz::test::writeFuzzSeed(QStringLiteral("foxpro.seed"), fox.bytes(), fpt));

    DbfBuilder vfp(0x30, {{"N", 'I', 4}, {"Y", 'Y', 8}, {"T", 'T', 8}, {"B", 'B', 8}, {"M", 'M', 4}}, 0xC8);
    QByteArray money(8, '\0');
    DbfBuilder::putLe32(money, 0, 1234567);
    QByteArray stamp(8, '\0');
    DbfBuilder::putLe32(stamp, 0, 2461391);
    DbfBuilder::putLe32(stamp, 4, 12 * 3600 * 1000);
    const double d = -2.5;
    // Uses the FoxPro memo image from above, so blocks must not be cleared before this line;
    // blocks[1] is 9.
    vfp.add({DbfBuilder::le32(-7), money, stamp, QByteArray(reinterpret_cast<const char*>(&d), 8),
             DbfBuilder::le32(blocks[1])});
    EXPECT_TRUE(qz::test::writeFuzzSeed(QStringLiteral("visualfoxpro.seed"), vfp.bytes(), fpt));
}

} // namespace
