/*
 * Saves memory tables to bytes, loads them into a second table and compares the two, first in the
 * binary stream format and then as delimited text. Calls that pass a CsvFormat pointer read or
 * write text; calls without one, or with nullptr, use the binary stream. The round-trip tests
 * share one field list, one set of difficult records and one strict comparison, so a new field
 * needs a value in each of these records. Other tests load hand-written or damaged input and
 * expect an EDatabaseError, after which several check that the table still holds its earlier
 * records.
 */
#include "platform/db/db_error.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/format_settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <gtest/gtest.h>

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::memtable::BinaryFormat;
using qz::memtable::CsvFormat;
using qz::memtable::MemTable;
using qz::rtl::Variant;

namespace {

// One field of every kind of value, and records with the awkward values.
void defineAllTypes(MemTable& t) {
    // Values are matched to fields by position, so this order must stay in step with the value
    // lists in awkwardRecords. The size 40 given here is checked again after a binary load.
    t.fieldDefs().add(QStringLiteral("S"), FieldType::String, 40);
    t.fieldDefs().add(QStringLiteral("W"), FieldType::WideString, 40);
    t.fieldDefs().add(QStringLiteral("I"), FieldType::Integer);
    t.fieldDefs().add(QStringLiteral("L"), FieldType::LargeInt);
    t.fieldDefs().add(QStringLiteral("B"), FieldType::Boolean);
    t.fieldDefs().add(QStringLiteral("F"), FieldType::Float);
    t.fieldDefs().add(QStringLiteral("C"), FieldType::Currency);
    t.fieldDefs().add(QStringLiteral("D"), FieldType::Date);
    t.fieldDefs().add(QStringLiteral("DT"), FieldType::DateTime);
    t.fieldDefs().add(QStringLiteral("M"), FieldType::Memo);
    t.fieldDefs().add(QStringLiteral("BL"), FieldType::Blob);
}

std::vector<MemTable::Values> awkwardRecords(bool withBlob = true) {
    std::vector<MemTable::Values> r;
    const double dt = qz::rtl::EncodeDate(2024, 3, 1) + qz::rtl::EncodeTime(13, 45, 30, 0);
    // The first text holds a quote, a semicolon, a comma and a percent sign, which are the quote,
    // field delimiter, record delimiter and escape character of importSettings. 9000000000 does
    // not fit in 32 bits. The blob passes its length 3 explicitly, because its first byte is zero
    // and would otherwise end the literal.
    r.push_back({Variant("say \"hi\"; ok, 50%"), Variant("Zeile 1\r\nZeile 2"), Variant(-7),
                 Variant(static_cast<long long>(9000000000LL)), Variant(true), Variant(1.5),
                 Variant(qz::rtl::Currency::fromRaw(123456789)),
                 Variant::fromDate(qz::rtl::EncodeDate(1999, 12, 31)), Variant::fromDate(dt), Variant("a\nb"),
                 withBlob ? Variant(QByteArray("\x00\x01\xff", 3)) : Variant::null()});
    // Empty text stands beside nulls, and false beside null, so a format that merges an empty
    // value with a missing one is noticed.
    r.push_back({Variant(""), Variant::null(), Variant::null(), Variant::null(), Variant(false),
                 Variant::null(), Variant::null(), Variant::null(), Variant::null(), Variant::null(),
                 Variant::null()});
    // The memo text "%0D" looks like an escaped carriage return. With '%' as the escape character
    // the percent sign must itself be escaped, giving "%250D", or the text would come back as a
    // line break.
    r.push_back({Variant("ÄÖÜ äöü ß €"), Variant("plain"), Variant(0), Variant(static_cast<long long>(-1)),
                 Variant::null(), Variant(-0.25), Variant(qz::rtl::Currency::fromRaw(-5)), Variant::null(),
                 Variant::null(), Variant("%0D"), Variant::null()});
    return r;
}

// Without a quote character the empty text and null are written alike (emptyIsNull).
void expectSameRecords(const MemTable& a, const MemTable& b, bool emptyIsNull = false) {
    // Both counts must agree before the loops index the second table by the first one's bounds. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(a.storedRecordCount(), b.storedRecordCount());
    ASSERT_EQ(a.fieldDefs().count(), b.fieldDefs().count());
    // Values are compared with identical(), not by their text. The emptyIsNull exception works one
    // way only: empty text in a may be null in b, but a null in a may not turn into empty text in
    // b.
    for (int r = 0; r < a.storedRecordCount(); ++r)
        for (int i = 0; i < a.fieldDefs().count(); ++i)
            EXPECT_TRUE(a.storedRecord(r)[size_t(i)].identical(b.storedRecord(r)[size_t(i)]) ||
                        (emptyIsNull && a.storedRecord(r)[size_t(i)].toString().isEmpty() &&
                         b.storedRecord(r)[size_t(i)].isNull()))
                << "record " << r << " field " << a.fieldDefs().at(i).name.toStdString() << ": "
                << a.storedRecord(r)[size_t(i)].toString().toStdString() << " vs "
                << b.storedRecord(r)[size_t(i)].toString().toStdString();
}

// The delimited-text settings of the address import's CSV format.
void importSettings(CsvFormat& f) {
    f.quote = QLatin1Char('"');
    f.fieldDelimiter = QLatin1Char(';');
    // The record delimiter is written before the line end, as in "...;1,\r\n". The local number
    // format also writes 2.5 as "2,5" without quotes, so a reader must not end the record at that
    // decimal comma.
    f.recordDelimiter = QLatin1Char(',');
    f.trueText = QStringLiteral("1");
    f.falseText = QStringLiteral("0");
    // Without a header line, columns are matched to fields by position, so both sides need the
    // same field order.
    f.headerOnLoad = f.headerOnSave = false;
    f.loadLocalFormat = f.saveLocalFormat = true;
    f.escapeChar = QLatin1Char('%');
    f.defaultStringSize = 255;
}

} // namespace

TEST(BinaryFormat, RoundTripKeepsDefinitionsIndexesAndEveryValue) {
    MemTable a;
    defineAllTypes(a);
    a.addIndex(QStringLiteral("BYS"), QStringLiteral("S;I"),
               qz::memtable::ixUnique | qz::memtable::ixCaseInsensitive);
    a.open();
    a.replaceRecords(awkwardRecords());
    const QByteArray bytes = a.saveToBytes();

    MemTable b;
    // The second table has no definitions of its own: fields, sizes and indexes come from the
    // stream, and the load also opens the table.
    b.loadFromBytes(bytes);
    ASSERT_TRUE(b.active());
    expectSameRecords(a, b);
    EXPECT_EQ(b.fieldDefs().at(0).size, 40);
    ASSERT_EQ(b.indexDefs().size(), 1u);
    EXPECT_EQ(b.indexDefs()[0].fields, (QStringList{"S", "I"}));
    EXPECT_EQ(b.indexDefs()[0].options(), qz::memtable::ixUnique | qz::memtable::ixCaseInsensitive);
    // Saving the loaded table again must give the same bytes, which also covers stored details
    // that the checks above do not compare one by one.
    EXPECT_EQ(b.saveToBytes(), bytes);
}

TEST(BinaryFormat, EveryTruncationAndBadCountIsAnErrorAndKeepsTheRecords) {
    MemTable a;
    defineAllTypes(a);
    a.open();
    a.replaceRecords(awkwardRecords());
    const QByteArray bytes = a.saveToBytes();

    MemTable b;
    defineAllTypes(b);
    b.open();
    // One value is enough for a table of eleven fields. This record is the witness that no failed
    // load below replaces or clears anything.
    b.appendRecord({Variant("keep")});
    // Tries each proper prefix, from no bytes to all but the last one. The full length is left out
    // because it is a valid stream.
    for (qsizetype n = 0; n < bytes.size(); ++n) {
        EXPECT_THROW(b.loadFromBytes(bytes.left(n), nullptr, QStringLiteral("layout.bin")), EDatabaseError)
            << n;
    }
    EXPECT_EQ(b.recordCount(), 1);

    // A record count far beyond the data, a newer version, a bad signature, a huge text length.
    QByteArray big = bytes; // the field count
    // Each damaged stream starts from its own copy of the good bytes, so only one thing is wrong
    // at a time. Here the stream announces 2147483647 fields, and the load must fail instead of
    // trusting that number.
    qToLittleEndian<quint32>(0x7FFFFFFF, big.data() + 12);
    EXPECT_THROW(b.loadFromBytes(big), EDatabaseError);
    QByteArray newer = bytes;
    // The version is a 16-bit number at byte 8. The try block replaces EXPECT_THROW because the
    // message matters too: it must begin with the stream name passed in and say that the data is
    // newer.
    qToLittleEndian<quint16>(BinaryFormat::kVersion + 1, newer.data() + 8);
    try {
        b.loadFromBytes(newer, nullptr, QStringLiteral("x.bin"));
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("newer"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().startsWith(QStringLiteral("x.bin"))) << e.message().toStdString();
    }
    EXPECT_THROW(b.loadFromBytes(QByteArray("not a table")), EDatabaseError);
    QByteArray longName = bytes;
    // This length is chosen to expose 32-bit overflow. The text would start at byte 20, and 20 +
    // 4294967280 wraps round to 4, which a bounds check done in 32 bits would accept.
    qToLittleEndian<quint32>(0xFFFFFFF0u, longName.data() + 16);
    EXPECT_THROW(b.loadFromBytes(longName), EDatabaseError);
    // Bytes left over after a complete table are an error as well, so the stream must be used up
    // exactly.
    EXPECT_THROW(b.loadFromBytes(bytes + QByteArray("x")), EDatabaseError);
    EXPECT_EQ(b.recordCount(), 1);
}

// A date-time that no text can show (a damaged stream) is refused at load for every date and
// time kind, naming the stream and the record, and the table keeps the records it had.
TEST(BinaryFormat, DateTimeValuesAreCheckedAtLoad) {
    const double marker = 12345.5; // the value the stream holds, replaced below
    for (const FieldType type :
         {FieldType::DateTime, FieldType::TimeStamp, FieldType::Date, FieldType::Time}) {
        // NaN needs its own case because every ordered comparison with it is false, so a test such
        // as "below minimum or above maximum" lets it pass.
        for (const double bad : {1e300, std::nan(""), -1e300}) {
            MemTable a;
            a.fieldDefs().add(QStringLiteral("N"), FieldType::Integer);
            a.fieldDefs().add(QStringLiteral("WHEN"), type);
            a.open();
            // The marker sits in the second record, so a valid record is read before the failure.
            // This shows that the load does not hand over records before the whole stream has been
            // checked.
            a.replaceRecords(
                {{Variant(1), Variant::fromDate(1.25)}, {Variant(2), Variant::fromDate(marker)}});
            QByteArray bytes = a.saveToBytes();
            QByteArray markerBytes(8, '\0'), badBytes(8, '\0');
            // The stream stores doubles in little-endian order, so the search pattern and its
            // replacement are built that way, whatever the byte order of the machine.
            qToLittleEndian<double>(marker, markerBytes.data());
            qToLittleEndian<double>(bad, badBytes.data());
            const qsizetype at = bytes.indexOf(markerBytes);
            // Without a match the position would be -1 and the replacement below would have no
            // valid place, so the test stops here.
            ASSERT_GE(at, 0) << int(type);
            bytes.replace(at, 8, badBytes);

            MemTable b;
            b.fieldDefs().add(QStringLiteral("N"), FieldType::Integer);
            b.fieldDefs().add(QStringLiteral("WHEN"), type);
            b.open();
            b.appendRecord({Variant(7), Variant::fromDate(2.25)});
            const Variant kept = b.storedRecord(0)[1];
            try {
                b.loadFromBytes(bytes, nullptr, QStringLiteral("grid.bin"));
                ADD_FAILURE() << int(type) << " " << bad;
            } catch (const EDatabaseError& e) {
                // Records are counted from 1 in messages: the damaged value at index 1 is reported
                // as record 2.
                EXPECT_TRUE(e.message().startsWith(QStringLiteral("grid.bin: record 2")))
                    << e.message().toStdString();
            }
            ASSERT_EQ(b.storedRecordCount(), 1);
            EXPECT_EQ(b.storedRecord(0)[0].toInt(), 7);
            EXPECT_TRUE(b.storedRecord(0)[1].identical(kept));
        }
    }
}

TEST(CsvFormat, RoundTripsWithEachOptionSet) {
    struct Case {
        const char* name;
        std::function<void(CsvFormat&)> set;
    };
    // Each entry changes a fresh CsvFormat, so options not named in it keep their defaults and no
    // setting carries over to the next case.
    const std::vector<Case> cases = {
        {"defaults", [](CsvFormat&) {}},
        {"import settings", importSettings},
        {"tab, no record delimiter",
         [](CsvFormat& f) {
             f.fieldDelimiter = QLatin1Char('\t');
             // A null QChar switches the record delimiter off, and the line end alone closes a
             // record.
             f.recordDelimiter = QChar();
         }},
        {"same field and record delimiter",
         [](CsvFormat& f) { f.fieldDelimiter = f.recordDelimiter = QLatin1Char(';'); }},
        {"single quote, comment char",
         [](CsvFormat& f) {
             f.quote = QLatin1Char('\'');
             f.commentChar = QLatin1Char('#');
         }},
        {"no quote, escape only",
         [](CsvFormat& f) {
             // With no quote character, delimiters and line breaks inside a text can only be
             // protected by the escape character.
             f.quote = QChar();
             f.escapeChar = QLatin1Char('\\');
         }},
        {"true/false texts",
         [](CsvFormat& f) {
             f.trueText = QStringLiteral("ja");
             f.falseText = QStringLiteral("nein");
         }},
        {"local formats",
         [](CsvFormat& f) {
             // The local format writes 1.5 as "1,5", which contains the field delimiter chosen
             // here. The number must be protected in the file or it would be read as two fields.
             f.loadLocalFormat = f.saveLocalFormat = true;
             f.fieldDelimiter = QLatin1Char(',');
         }},
        {"utf-8", [](CsvFormat& f) { f.saveAsUtf8 = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvFormat f;
        c.set(f);
        MemTable a;
        defineAllTypes(a);
        a.open();
        a.replaceRecords(awkwardRecords());
        // The third record holds "€", which Windows-1252 holds; fine for ANSI.
        const QByteArray bytes = a.saveToBytes(&f);
        MemTable b;
        // The text carries no field types, so the target needs the same definitions before
        // loading. It need not be opened first.
        defineAllTypes(b);
        b.loadFromBytes(bytes, &f);
        expectSameRecords(a, b, f.quote.isNull());
    }
}

TEST(CsvFormat, ImportSettingsWriteTheExpectedBytes) {
    CsvFormat f;
    importSettings(f);
    MemTable t;
    t.fieldDefs().add(QStringLiteral("vziel"), FieldType::String, 64);
    t.fieldDefs().add(QStringLiteral("vquelle"), FieldType::String, 64);
    t.fieldDefs().add(QStringLiteral("n"), FieldType::Float);
    t.fieldDefs().add(QStringLiteral("b"), FieldType::Boolean);
    t.open();
    t.appendRecord({Variant("K_NAME"), Variant("Name \"1\""), Variant(2.5), Variant(true)});
    t.appendRecord({Variant("K_ORT"), Variant("a;b\r\nc 100%"), Variant::null(), Variant(false)});
    // Texts are quoted and their inner quotes doubled, while numbers and booleans stay bare. The
    // semicolon inside quotes is left alone, but CR, LF and '%' become %0D, %0A and %25. The null
    // number is an empty field between two semicolons.
    const QByteArray expected = "\"K_NAME\";\"Name \"\"1\"\"\";2,5;1,\r\n"
                                "\"K_ORT\";\"a;b%0D%0Ac 100%25\";;0,\r\n";
    EXPECT_EQ(t.saveToBytes(&f), expected);
}

TEST(CsvFormat, ReadsForeignFiles) {
    struct Case {
        const char* name;
        QByteArray input;
        std::function<void(CsvFormat&)> set;
        QStringList expected; // records as "a|b|c", null as "<null>"
    };
    // In "1,2\\r\\r\\n3,4\\r" the first CR ends a record, the following CR LF is an empty line and
    // is skipped, and the last CR closes the final record. In the case of short fields, a bare
    // empty field becomes null while a quoted one becomes empty text.
    const std::vector<Case> cases = {
        {"header with quoted names, CRLF inside quotes",
         "\"A\";\"B\"\r\n\"x\r\ny\";2\r\n",
         [](CsvFormat& f) {
             f.fieldDelimiter = QLatin1Char(';');
             f.recordDelimiter = QChar();
         },
         {"x\r\ny|2|<null>"}},
        {"LF and CR line ends, empty lines skipped",
         "A,B\n1,2\r\r\n3,4\r",
         [](CsvFormat&) {},
         {"1|2|<null>", "3|4|<null>"}},
        {"record delimiter at the line end",
         "A;B\n1;2,\n\"3\";\"4\",\n",
         [](CsvFormat& f) { f.fieldDelimiter = QLatin1Char(';'); },
         {"1|2|<null>", "3|4|<null>"}},
        {"comment lines",
         "A,B\n#1,2\n3,4\n",
         [](CsvFormat& f) { f.commentChar = QLatin1Char('#'); },
         {"3|4|<null>"}},
        {"short and empty fields are null",
         "A,B,C\n1,,\n\"\",2\n",
         [](CsvFormat& f) { f.recordDelimiter = QChar(); },
         {"1|<null>|<null>", "|2|<null>"}},
        {"unknown escapes stay",
         "A,B\n50%,%41%0A\n",
         [](CsvFormat& f) {
             // Only %0A is decoded in this input. "50%" has no digits after the sign, and "%41"
             // stays as it is although 41 is a valid hex code.
             f.escapeChar = QLatin1Char('%');
             f.recordDelimiter = QChar();
         },
         {"50%|%41\n|<null>"}},
        {"columns by name, unknown skipped",
         "B,X,A\n2,9,1\n",
         [](CsvFormat& f) { f.recordDelimiter = QChar(); },
         {"1|2|<null>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CsvFormat f;
        c.set(f);
        MemTable t;
        // The table order A, B, C differs from some headers on purpose: "B,X,A" with "2,9,1" gives
        // A=1 and B=2, drops X and leaves C null.
        t.fieldDefs().add(QStringLiteral("A"), FieldType::String, 20);
        t.fieldDefs().add(QStringLiteral("B"), FieldType::String, 20);
        t.fieldDefs().add(QStringLiteral("C"), FieldType::String, 20);
        t.loadFromBytes(c.input, &f);
        QStringList got;
        for (int r = 0; r < t.storedRecordCount(); ++r) {
            QStringList cells;
            for (const Variant& v : t.storedRecord(r))
                cells << (v.isNull() ? QStringLiteral("<null>") : v.toString());
            got << cells.join('|');
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(CsvFormat, DefinitionsFromTheHeaderAndTypedValueErrors) {
    CsvFormat f;
    f.recordDelimiter = QChar();
    MemTable t;
    t.loadFromBytes("Name,,Ort\nMeier,x,Bonn\n", &f);
    ASSERT_EQ(t.fieldDefs().count(), 3);
    // A column with an empty header gets a name from its position, counted from 1.
    EXPECT_EQ(t.fieldDefs().at(1).name, QStringLiteral("Field2"));
    EXPECT_EQ(t.fieldDefs().at(2).size, 255);
    f.autoLayoutDefinitions = true;
    MemTable u;
    u.loadFromBytes("Name,Ort\nMeier,Bonn-Beuel\n", &f);
    // With autoLayoutDefinitions the size follows the data instead of the default 255:
    // "Bonn-Beuel" has 10 characters.
    EXPECT_EQ(u.fieldDefs().at(1).size, 10);

    MemTable typed;
    typed.fieldDefs().add(QStringLiteral("N"), FieldType::Integer);
    typed.open();
    typed.appendRecord({Variant(1)});
    try {
        typed.loadFromBytes("N\n5\nabc\n", &f, QStringLiteral("in.csv"));
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("in.csv: line 3, field 'N'")))
            << e.message().toStdString();
    }
    EXPECT_EQ(typed.recordCount(), 1);                                 // nothing replaced
    EXPECT_THROW(typed.loadFromBytes("N\n\"5\n", &f), EDatabaseError); // unterminated quote
}

TEST(CsvFormat, AnsiAndAsciiLoadingAndUnwritableCharacters) {
    CsvFormat f;
    f.headerOnLoad = false;
    f.recordDelimiter = QChar();
    const QByteArray latin = "M\xfcller,K\xf6ln\n";
    // The lambda captures the format by reference, so each mode change below applies to the next
    // call. It returns only the first record, read without a header.
    auto load = [&](const QByteArray& in) {
        MemTable t;
        t.fieldDefs().add(QStringLiteral("A"), FieldType::String, 20);
        t.fieldDefs().add(QStringLiteral("B"), FieldType::String, 20);
        t.loadFromBytes(in, &f, QStringLiteral("k.txt"));
        return t.storedRecord(0)[0].toString() + QLatin1Char('|') + t.storedRecord(0)[1].toString();
    };
    f.loadAsAnsi = true;
    EXPECT_EQ(load(latin), QStringLiteral("Müller|Köln"));
    f.loadAsAnsi = false;
    f.loadAsAscii = true;
    EXPECT_EQ(load("Meier,Bonn\n"), QStringLiteral("Meier|Bonn"));
    try {
        load("a,b\n" + latin);
        ADD_FAILURE();
    } catch (const EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("k.txt: line 2"))) << e.message().toStdString();
    }
    // A byte-order mark decides over both modes.
    EXPECT_EQ(load("\xef\xbb\xbf"
                   "M\xc3\xbcller,K\xc3\xb6ln\n"),
              QStringLiteral("Müller|Köln"));

    MemTable t;
    t.fieldDefs().add(QStringLiteral("A"), FieldType::String, 20);
    t.open();
    t.appendRecord({Variant("ok")});
    t.appendRecord({Variant("Doğan")});
    // Windows-1252 has no "ğ", so saving as ANSI must fail instead of writing a substitute
    // character.
    EXPECT_THROW(t.saveToBytes(&f), EDatabaseError);
    f.saveAsUtf8 = true;
    // The literal is split because the "a" after \x9f would otherwise be read as a further hex
    // digit.
    EXPECT_TRUE(t.saveToBytes(&f).contains("Do\xc4\x9f"
                                           "an"));
}

TEST(CsvFormat, ScriptCharacterProperties) {
    CsvFormat f;
    // Property names are found regardless of case. An empty text sets the null character, which
    // means no delimiter, and of a longer text only the first character is kept.
    EXPECT_TRUE(qz::rtl::setPublishedProperty(&f, QStringLiteral("csvfielddelimiter"), Variant("")));
    EXPECT_TRUE(f.fieldDelimiter.isNull());
    EXPECT_TRUE(qz::rtl::setPublishedProperty(&f, QStringLiteral("CSVQuote"), Variant("'x")));
    EXPECT_EQ(qz::rtl::getPublishedProperty(&f, QStringLiteral("CSVQuote")).toString(), QStringLiteral("'"));
}

TEST(CsvFormat, LargeFilesReadInPiecesKeepRecordsThatCrossPieceBorders) {
    // More than two reading pieces, with quoted line breaks and doubled quotes everywhere, so
    // that records, quotes and CR LF pairs are cut at the piece borders.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("big.csv"));
    QByteArray data = "T;N\r\n";
    const int rows = 70000;
    for (int i = 0; i < rows; ++i)
        data +=
            "\"Zeile " + QByteArray::number(i) + " \"\"q\"\"\r\nweiter\";" + QByteArray::number(i) + "\r\n";
    // Guards the premise of the test: a row such as 12345 takes 35 bytes, and all rows together
    // about 2.4 million, above the 2097152 needed. Fewer or shorter rows could drop below that.
    ASSERT_GT(data.size(), 2 * (1 << 20));
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(data);
    // Closing flushes the buffered data, so the table reads the complete file.
    out.close();

    CsvFormat f;
    f.fieldDelimiter = QLatin1Char(';');
    f.recordDelimiter = QChar();
    MemTable t;
    t.fieldDefs().add(QStringLiteral("T"), FieldType::String, 60);
    t.fieldDefs().add(QStringLiteral("N"), FieldType::Integer);
    t.loadFromFile(file, &f);
    // The loop below indexes up to rows, so the count must be right first. The ASSERTs inside it
    // stop at the first wrong record instead of reporting thousands.
    ASSERT_EQ(t.storedRecordCount(), rows);
    for (int i = 0; i < rows; ++i) {
        ASSERT_EQ(t.storedRecord(i)[0].toString(), QStringLiteral("Zeile %1 \"q\"\r\nweiter").arg(i)) << i;
        ASSERT_EQ(t.storedRecord(i)[1].toInt(), i) << i;
    }
}
