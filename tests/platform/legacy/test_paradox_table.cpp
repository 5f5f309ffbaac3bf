/*
 * Checks ParadoxTable with files that pxlib's own writer produces. Tests describe the fields with
 * pxField and the rows with small value helpers, writeParadoxTable turns them into a table and,
 * where wanted, a memo file, and ParadoxTable opens the result from the fixture's directory. For
 * the error cases the finished files are patched or cut before opening. Bad record contents
 * already show up in open(), so openError() needs to do no more than open the table and return the
 * message. The last test passes such files on as fuzz seeds.
 */
#include "platform/legacy/paradox_table.h"
#include "tests/support/fuzz_seed.h"
#include "tests/support/utf8.h"

#include "platform/db/field.h"
#include "platform/rtl/datetime.h"

#include "platform/legacy/pxlib.h"
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::legacy::ParadoxTable;
using qz::test::q;

namespace {

// One value for pxlib's writer; strings point into `bytes`, which outlives the insert.
struct PxTestValue {
    // The type of the field decides which member writeParadoxTable reads: bytes for text, memos
    // and raw bytes, d for numbers, currency and time stamps, l for the rest. The flag is stored
    // separately, so 0 and an empty text are values and not null.
    bool null = false;
    long l = 0;
    double d = 0;
    QByteArray bytes;
};

// Writes a Paradox table with pxlib's own writer: alpha and memo values as raw code-page bytes.
void writeParadoxTable(const QString& path, const QString& memoPath, std::vector<pxfield_t> fields,
                       const std::vector<std::vector<PxTestValue>>& rows, int codePage = 850) {
    pxdoc_t* doc = PX_new();
    // The ASSERTs here leave just this function. The calling test continues and fails later, when
    // it opens the table or compares its values.
    ASSERT_NE(doc, nullptr);
    // The document owns the field list and names it is created with.
    auto* owned = static_cast<pxfield_t*>(doc->malloc(doc, sizeof(pxfield_t) * fields.size(), "test fields"));
    for (size_t i = 0; i < fields.size(); ++i) {
        // Copies the whole entry first and then replaces the name pointer, so that the document
        // does not hold on to the caller's string.
        owned[i] = fields[i];
        const size_t length = strlen(fields[i].px_fname) + 1;
        owned[i].px_fname = static_cast<char*>(doc->malloc(doc, length, "test field name"));
        memcpy(owned[i].px_fname, fields[i].px_fname, length);
    }
    // The file has to be created before the code page, the memo file and the records, which all go
    // to the open document.
    ASSERT_GE(PX_create_file(doc, owned, static_cast<int>(fields.size()), QFile::encodeName(path).constData(),
                             pxfFileTypNonIndexDB),
              0);
    PX_set_value(doc, "codepage", static_cast<float>(codePage));
    if (!memoPath.isEmpty()) {
        ASSERT_GE(PX_set_blob_file(doc, QFile::encodeName(memoPath).constData()), 0);
    }
    for (const auto& row : rows) {
        // Both vectors get their full size before the loop. ptrs points into values, and a vector
        // that grew would move its elements and leave those pointers dangling.
        std::vector<pxval_t> values(fields.size());
        std::vector<pxval_t*> ptrs(fields.size());
        for (size_t i = 0; i < fields.size(); ++i) {
            pxval_t& v = values[i];
            v.isnull = row[i].null ? 1 : 0;
            v.type = fields[i].px_ftype;
            switch (fields[i].px_ftype) {
            case pxfAlpha:
            case pxfMemoBLOb:
            case pxfBLOb:
            case pxfBytes:
                // Passes a pointer and a length, so the bytes need no code-page conversion and may
                // contain zeros. The const_cast is there for the type of pxlib's struct.
                v.value.str.val = const_cast<char*>(row[i].bytes.constData());
                v.value.str.len = static_cast<int>(row[i].bytes.size());
                break;
            case pxfNumber:
            case pxfCurrency:
            case pxfTimestamp:
                v.value.dval = row[i].d;
                break;
            // Long and short integers, logical values, dates and times all travel as a long.
            default:
                v.value.lval = row[i].l;
                break;
            }
            ptrs[i] = &v;
        }
        ASSERT_GE(PX_insert_record(doc, ptrs.data()), 0);
    }
    // The callers open, patch or cut the file right after this function, so the document has to be
    // closed here and not left to a later cleanup.
    PX_close(doc);
    PX_delete(doc);
}

// Keeps the pointer to the name without copying it. String literals fit, as the name must last
// until writeParadoxTable has made its copy.
pxfield_t pxField(const char* name, char type, int length, int decimals = 0) {
    return pxfield_t{const_cast<char*>(name), type, length, decimals};
}

PxTestValue pxText(const QByteArray& b) {
    PxTestValue v;
    v.bytes = b;
    return v;
}
PxTestValue pxLong(long l) {
    PxTestValue v;
    v.l = l;
    return v;
}
PxTestValue pxDouble(double d) {
    PxTestValue v;
    v.d = d;
    return v;
}
// The other members stay zero; the flag alone makes the value null, whatever the type of the
// field.
PxTestValue pxNull() {
    PxTestValue v;
    v.null = true;
    return v;
}

class ParadoxTableTest : public ::testing::Test {
protected:
    QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
    // Returns the message of a failed open, or an empty string when the table opens. As no
    // expected text is found in an empty string, a missing error fails the caller's check.
    std::string openError(const QString& table) {
        ParadoxTable t;
        t.setDatabaseName(dir_.path());
        t.setTableName(table);
        try {
            t.open();
        } catch (const EDatabaseError& e) {
            return e.message().toStdString();
        }
        return std::string();
    }
    QTemporaryDir dir_;
};

TEST_F(ParadoxTableTest, TypedFieldsMemosAndCodePage) {
    // Serial day 1721426 is 1.1.0001, which has to become day 1, hence the 1721425. The date here
    // is 2461391 - 1721425 = 739966.
    const long date = PX_GregorianToSdn(2026, 12, 16) - 1721425; // Paradox days from 1.1.0001
    // A time stamp counts milliseconds from the same starting day, so the days are turned into
    // seconds, noon is added and the sum is multiplied by 1000.
    const double stamp = (static_cast<double>(date) * 86400.0 + 12 * 3600) * 1000.0;
    // These 312 bytes do not fit into the 11 bytes of the INFO field, so reading them back needs
    // the .MB file. The second row has a memo of just 6 bytes.
    const QByteArray longMemo = QByteArray("Bemerkung \x84 ") + QByteArray(300, 'x');
    writeParadoxTable(file("kunden.db"), file("kunden.mb"),
                      {pxField("K_KURZ", pxfAlpha, 20), pxField("K_NUMMER", pxfLong, 4),
                       pxField("NL", pxfShort, 2), pxField("BETRAG", pxfNumber, 8),
                       pxField("WERT", pxfCurrency, 8), pxField("AKTIV", pxfLogical, 1),
                       pxField("SEIT", pxfDate, 4), pxField("ZEIT", pxfTime, 4),
                       pxField("STAMP", pxfTimestamp, 8), pxField("INFO", pxfMemoBLOb, 11)},
                      {{pxText("M\x9aLLER"), pxLong(1001), pxLong(1), pxDouble(12.5), pxDouble(99.99),
                        pxLong(1), pxLong(date), pxLong(8 * 3600 * 1000), pxDouble(stamp), pxText(longMemo)},
                       {pxText("kurz"), pxLong(-5), pxNull(), pxNull(), pxNull(), pxLong(0), pxNull(),
                        pxNull(), pxNull(), pxText("kurz \x81")}});

    ParadoxTable t;
    t.setDatabaseName(dir_.path());
    t.setTableName(QStringLiteral("KUNDEN")); // ".DB" added, resolved without case
    t.open();
    EXPECT_EQ(t.codePage(), QByteArray("CP850"));
    ASSERT_EQ(t.recordCount(), 2);
    // The data types follow from the field types in the header and not from the values, so the
    // nulls of the second row do not matter here.
    EXPECT_EQ(t.fieldByName("K_KURZ")->dataType(), FieldType::String);
    EXPECT_EQ(t.fieldByName("K_NUMMER")->dataType(), FieldType::Integer);
    EXPECT_EQ(t.fieldByName("NL")->dataType(), FieldType::SmallInt);
    EXPECT_EQ(t.fieldByName("BETRAG")->dataType(), FieldType::Float);
    EXPECT_EQ(t.fieldByName("WERT")->dataType(), FieldType::Currency);
    EXPECT_EQ(t.fieldByName("AKTIV")->dataType(), FieldType::Boolean);
    EXPECT_EQ(t.fieldByName("SEIT")->dataType(), FieldType::Date);
    EXPECT_EQ(t.fieldByName("ZEIT")->dataType(), FieldType::Time);
    EXPECT_EQ(t.fieldByName("STAMP")->dataType(), FieldType::DateTime);
    EXPECT_EQ(t.fieldByName("INFO")->dataType(), FieldType::Memo);

    t.first();
    EXPECT_EQ(t.fieldByName("K_KURZ")->asString(), q("MÜLLER"));
    EXPECT_EQ(t.fieldByName("K_NUMMER")->asInteger(), 1001);
    EXPECT_EQ(t.fieldByName("NL")->asInteger(), 1);
    EXPECT_DOUBLE_EQ(t.fieldByName("BETRAG")->asFloat(), 12.5);
    EXPECT_DOUBLE_EQ(t.fieldByName("WERT")->asFloat(), 99.99);
    EXPECT_TRUE(t.fieldByName("AKTIV")->asBoolean());
    EXPECT_DOUBLE_EQ(t.fieldByName("SEIT")->asFloat(), qz::rtl::EncodeDate(2026, 12, 16));
    // The time is stored in milliseconds and returned as a fraction of a day, 8/24. The tolerance
    // of 1e-9 days is less than a tenth of a millisecond and allows for rounding in the division.
    EXPECT_NEAR(t.fieldByName("ZEIT")->asFloat(), 8.0 / 24.0, 1e-9);
    EXPECT_NEAR(t.fieldByName("STAMP")->asFloat(), qz::rtl::EncodeDate(2026, 12, 16) + 0.5, 1e-9);
    EXPECT_EQ(t.fieldByName("INFO")->asString(), q("Bemerkung ä ") + QString(300, QLatin1Char('x')));
    t.next();
    EXPECT_EQ(t.fieldByName("K_NUMMER")->asInteger(), -5);
    // NL is null while AKTIV below is a stored false. The two must stay apart, although both could
    // be read as zero.
    EXPECT_TRUE(t.fieldByName("NL")->isNull());
    EXPECT_TRUE(t.fieldByName("SEIT")->isNull());
    EXPECT_TRUE(t.fieldByName("ZEIT")->isNull());
    EXPECT_TRUE(t.fieldByName("STAMP")->isNull());
    EXPECT_TRUE(t.fieldByName("BETRAG")->isNull());
    EXPECT_FALSE(t.fieldByName("AKTIV")->asBoolean());
    EXPECT_EQ(t.fieldByName("INFO")->asString(), q("kurz ü"));

    // Read-only.
    EXPECT_THROW(t.edit(), EDatabaseError);
    EXPECT_THROW(t.append(), EDatabaseError);
}

// The byte 0xD6 is Ö in Windows-1252 and another character in CP850, so the text comes out right
// only if the code page of the header is used.
TEST_F(ParadoxTableTest, WindowsCodePageOfTheHeader) {
    writeParadoxTable(file("LAENDER.DB"), QString(), {pxField("LAND", pxfAlpha, 20)},
                      {{pxText("\xD6sterreich")}}, 1252);
    ParadoxTable t;
    t.setDatabaseName(dir_.path());
    // Here the name already has its extension, unlike in the test above, and again differs in case
    // from the file.
    t.setTableName(QStringLiteral("laender.db"));
    t.open();
    EXPECT_EQ(t.codePage(), QByteArray("WINDOWS-1252"));
    // Read without a call to first(): after open() the table stands on the first record.
    EXPECT_EQ(t.fieldByName("LAND")->asString(), q("Österreich"));
}

TEST_F(ParadoxTableTest, BrokenFilesRaiseErrorsNamingTheFile) {
    std::vector<std::vector<PxTestValue>> rows;
    // 200 records of 44 bytes make 8800 bytes of data, enough for the patches and cuts below to
    // hit real structures.
    for (int i = 0; i < 200; ++i)
        rows.push_back({pxText("Zeile " + QByteArray::number(i)), pxLong(i)});
    writeParadoxTable(file("GOOD.DB"), QString(), {pxField("TEXT", pxfAlpha, 40), pxField("NR", pxfLong, 4)},
                      rows);
    QFile good(file("GOOD.DB"));
    ASSERT_TRUE(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    good.close();
    // Makes sure that the offsets patched below exist; writing past the end of the array would
    // test nothing useful.
    ASSERT_GT(bytes.size(), 4096);

    auto writeBytes = [&](const char* name, const QByteArray& data) {
        QFile f(file(QString::fromLatin1(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    };
    QByteArray manyRecords = bytes;
    // Adds 0x7F0000, or 8323072, to the count, far more records than the file can hold.
    manyRecords[8] = 0x7F; // the record count's high word
    QByteArray hugeHeader = bytes;
    // Bytes 2 and 3 are the header size, low byte first, so it becomes 0x7FFF = 32767.
    hugeHeader[2] = '\xFF';
    hugeHeader[3] = '\x7F';
    QByteArray blockSize = bytes;
    // Byte 5 is the block size in units of 1024 bytes.
    blockSize[5] = 0;
    // The first data block's number beyond the file: our header checks pass, pxlib's open fails
    // (and frees its header on the way).
    QByteArray firstBlock = bytes;
    // Only the low byte of the block number changes, which makes it the 255 that the message is
    // expected to name.
    firstBlock[0x0E] = '\xFF';
    // The first data block names itself as the next one: pxlib would follow it for ever.
    QByteArray circle = bytes;
    {
        // The casts to quint8 matter: where char is signed, bytes from 0x80 upwards would
        // otherwise enter the sum as negative numbers.
        const int headerSize = quint8(bytes[2]) | (quint8(bytes[3]) << 8);
        const int first = quint8(bytes[0x0E]) | (quint8(bytes[0x0F]) << 8);
        // This number hides the array of the same name inside these braces only; BLOCK.DB below is
        // written from the array.
        const int blockSize = quint8(bytes[5]) * 1024;
        // Blocks are numbered from 1, so the first one starts right behind the header. Its first
        // two bytes hold the number of the next block, low byte first, and now get its own number.
        circle[headerSize + (first - 1) * blockSize] = char(first & 0xFF);
        circle[headerSize + (first - 1) * blockSize + 1] = char(first >> 8);
    }
    writeBytes("CIRCLE.DB", circle);
    writeBytes("CUT.DB", bytes.left(bytes.size() - 100));
    // 40 bytes end inside the fixed part of the header, which is 0x78 bytes long.
    writeBytes("SHORT.DB", bytes.left(40));
    writeBytes("MANY.DB", manyRecords);
    writeBytes("HEADER.DB", hugeHeader);
    writeBytes("BLOCK.DB", blockSize);
    writeBytes("FIRST.DB", firstBlock);
    // NONE is the one name for which no file was written. The table name is searched in each
    // message too, so the error has to say which file it means.
    const struct {
        const char* table;
        const char* message;
    } cases[] = {
        {"CUT", "cut off"},
        {"SHORT", "too short"},
        {"MANY", "records"},
        {"HEADER", "header size"},
        {"BLOCK", "block size 0"},
        {"NONE", "cannot be opened"},
        {"FIRST", "data block nr. 255"},
        {"CIRCLE", "the chain of data blocks runs in a circle"},
    };
    for (const auto& c : cases) {
        const std::string message = openError(QString::fromLatin1(c.table));
        EXPECT_NE(message.find(c.message), std::string::npos) << c.table << ": " << message;
        EXPECT_NE(message.find(c.table), std::string::npos) << c.table << ": " << message;
    }

    // The unpatched file must still open with all its records. This shows that the errors above
    // come from the patches and not from the file as such.
    ParadoxTable t;
    t.setDatabaseName(dir_.path());
    t.setTableName(QStringLiteral("good"));
    t.open();
    EXPECT_EQ(t.recordCount(), 200);
    t.last();
    EXPECT_EQ(t.fieldByName("TEXT")->asString(), q("Zeile 199"));
}

// A memo pointer past the end of the .MB file: the record's error, and (under the address
// sanitizer's leak check) no values of the record left behind.
TEST_F(ParadoxTableTest, MemoOutsideTheMemoFile) {
    writeParadoxTable(file("NOTIZ.DB"), file("NOTIZ.MB"),
                      {pxField("NR", pxfLong, 4), pxField("INFO", pxfMemoBLOb, 11)},
                      {{pxLong(1), pxText(QByteArray(600, 'x'))}});
    QFile mb(file("NOTIZ.MB"));
    // The memo must lie behind the first 4096 bytes; otherwise the cut below would leave it in
    // place and the test would prove nothing.
    ASSERT_GT(mb.size(), 4096);
    ASSERT_TRUE(mb.resize(4096)); // the header block only
    // No field is read here: open() itself loads the records and their memos, so it is the call
    // that fails.
    const std::string message = openError(QStringLiteral("notiz"));
    EXPECT_NE(message.find("record 1: field INFO: memo at offset"), std::string::npos) << message;
    EXPECT_NE(message.find("lies outside the memo file"), std::string::npos) << message;
    EXPECT_NE(message.find("NOTIZ.DB"), std::string::npos) << message;
}

// A currency value beyond the currency's range: the record's error.
TEST_F(ParadoxTableTest, CurrencyOutsideItsRange) {
    for (const double value : {1e300, -1e20}) {
        // The first record has a valid amount, so the message must count up to the second one.
        // Trying both signs covers the upper and the lower limit.
        writeParadoxTable(file("GELD.DB"), QString(),
                          {pxField("NR", pxfLong, 4), pxField("WERT", pxfCurrency, 8)},
                          {{pxLong(1), pxDouble(1.5)}, {pxLong(2), pxDouble(value)}});
        const std::string message = openError(QStringLiteral("geld"));
        EXPECT_NE(message.find("GELD.DB, record 2: field WERT:"), std::string::npos)
            << value << ": " << message;
        EXPECT_NE(message.find("is no currency amount"), std::string::npos) << message;
    }
}

// A header whose field length does not fit the field's type (pxlib would copy the value into
// a buffer of the type's size): the file's error before a record is read.
TEST_F(ParadoxTableTest, FieldLengthsOfTheirTypes) {
    writeParadoxTable(file("LANG.DB"), QString(),
                      {pxField("NR", pxfLong, 4), pxField("BETRAG", pxfNumber, 8)},
                      {{pxLong(1), pxDouble(2.5)}});
    QFile f(file("LANG.DB"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    // The field descriptors (type, length) follow the 0x78 bytes of the header.
    ASSERT_EQ(bytes[0x78 + 2], char(pxfNumber));
    bytes[0x78 + 3] = 40;
    // Reading moved the position to the end. Without going back, the changed bytes would be
    // appended and the old header would stay in force.
    f.seek(0);
    f.write(bytes);
    // Closing writes out buffered data, which must have happened before openError() reads the
    // file.
    f.close();
    const std::string message = openError(QStringLiteral("lang"));
    EXPECT_NE(message.find("LANG.DB: field BETRAG of type 6 has the length 40"), std::string::npos)
        << message;
}

// The seed corpus of fuzz_paradox_table: the field types, memos in the record, in a block of
// their own and in a sub-allocated block, and a Windows code page.
TEST_F(ParadoxTableTest, WritesFuzzSeeds) {
    if (qz::test::fuzzSeedFolder().isEmpty()) GTEST_SKIP() << "QZ_FUZZ_SEED_DIR is not set";
    // A file that cannot be opened gives an empty array, the same value that stands for "no memo
    // file" in the last seed.
    const auto bytesOf = [this](const char* name) {
        QFile f(file(QString::fromLatin1(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // The same day count as in the typed test. Multiplied by 86400000 it serves below as a time
    // stamp at midnight.
    const long date = PX_GregorianToSdn(2026, 12, 16) - 1721425;
    writeParadoxTable(
        file("TYPES.DB"), file("TYPES.MB"),
        {pxField("K_KURZ", pxfAlpha, 20), pxField("K_NUMMER", pxfLong, 4), pxField("NL", pxfShort, 2),
         pxField("BETRAG", pxfNumber, 8), pxField("WERT", pxfCurrency, 8), pxField("AKTIV", pxfLogical, 1),
         pxField("SEIT", pxfDate, 4), pxField("ZEIT", pxfTime, 4), pxField("STAMP", pxfTimestamp, 8),
         pxField("INFO", pxfMemoBLOb, 11)},
        {{pxText("M\x9aLLER"), pxLong(1001), pxLong(1), pxDouble(12.5), pxDouble(99.99), pxLong(1),
          pxLong(date), pxLong(8 * 3600 * 1000), pxDouble(86400000.0 * date), pxText(QByteArray(300, 'x'))},
         {pxText("kurz"), pxLong(-5), pxNull(), pxNull(), pxNull(), pxLong(0), pxNull(), pxNull(), pxNull(),
          pxText("kurz \x81")}});
    EXPECT_TRUE(
        qz::test::writeFuzzSeed(QStringLiteral("types.seed"), bytesOf("TYPES.DB"), bytesOf("TYPES.MB")));
    // The three sizes lead to different places: 5 bytes fit into the 20-byte field itself, while
    // 40 and 5000 bytes have to go to the memo file.
    writeParadoxTable(file("BLOBS.DB"), file("BLOBS.MB"),
                      {pxField("NR", pxfLong, 4), pxField("DATEN", pxfBLOb, 20), pxField("ROH", pxfBytes, 6)},
                      {{pxLong(1), pxText("klein"), pxText("abcdef")},
                       {pxLong(2), pxText(QByteArray(40, 'b')), pxText("x")},
                       {pxLong(3), pxText(QByteArray(5000, 'c')), pxNull()}});
    EXPECT_TRUE(
        qz::test::writeFuzzSeed(QStringLiteral("blobs.seed"), bytesOf("BLOBS.DB"), bytesOf("BLOBS.MB")));
    // Alpha fields alone need no memo file, so the path is empty and the seed gets an empty second
    // part.
    writeParadoxTable(file("LAENDER.DB"), QString(), {pxField("LAND", pxfAlpha, 20)},
                      {{pxText("\xD6sterreich")}, {pxText("Deutschland")}}, 1252);
    EXPECT_TRUE(
        qz::test::writeFuzzSeed(QStringLiteral("codepage.seed"), bytesOf("LAENDER.DB"), QByteArray()));
}

} // namespace
