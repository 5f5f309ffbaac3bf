// TADOConnection and TADOQuery from scripts over unixODBC with the SQLite ODBC driver: the
// statement that ExecSQL runs on every read, a query walked with the standard entries,
// decimals as Currency or Double, refused OLE DB providers and masked passwords; each column
// type's value, NULLs, long texts and blobs, results of several blocks, empty results and the
// driver's errors.
#include "trigger/ado_connection.h"

#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/rtl/datetime.h"
#include "platform/script/adapter_registry.h"
#include "tests/support/odbc_sqlite_env.h"
#include "tests/support/utf8.h"
#include "trigger/ado_odbc.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QSqlDriver>
#include <cstdlib>
#include <gtest/gtest.h>

namespace {

using qz::test::q;

// Wraps the body in a script function Main and returns the String left in Result. vars is pasted
// between the function header and "begin", so it must bring its own "var" keyword; the trailing
// "begin end." is the empty main program that closes the text. The interpreter is built anew per
// call, so no script variable passes from one script to the next.
QString runAdoScript(const QString& vars, const QString& body) {
    TqzInterpreter in;
    in.engine().compile(q("function Main: String;\n") + vars + q("\nbegin\n") + body +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

class AdoTest : public ::testing::Test {
protected:
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so a machine without the
    // driver reports a skip and not a failure. The rows differ in n, 1 and 2, which gives the
    // tests a fixed order and lets them count updates.
    void SetUp() override {
        if (!qz::test::OdbcSqliteEnv::available()) GTEST_SKIP() << "no SQLite ODBC driver";
        env.sqlite3(q("CREATE TABLE kunden (name TEXT, betrag DECIMAL(10,2), gewicht REAL, n INTEGER);"
                      "INSERT INTO kunden VALUES ('Müller', 12.34, 1.5, 1), ('Bäcker', 7.5, 0.25, 2);"));
    }
    qz::test::OdbcSqliteEnv env;
};

// ExecSQL is read without parentheses and yields the number of rows changed. Both rows match the
// UPDATE, so the first read gives 2, the connection reports True, and the second read gives 2
// again: "2True2".
TEST_F(AdoTest, ExecSqlRunsTheStatementOnEveryRead) {
    EXPECT_EQ(runAdoScript(q("var c: TADOConnection; qu: TADOQuery;"), q(R"(
c := TADOConnection.Create(nil);
c.ConnectionString := 'DSN=qztest';
c.LoginPrompt := False;
c.connected := True;
qu := TADOQuery.Create(nil);
qu.Connection := c;
qu.SQL.Add('UPDATE kunden SET n = n + 10');
Result := IntToStr(qu.ExecSQL) + BoolToStr(c.connected, True);
Result := Result + IntToStr(qu.ExecSQL);
qu.Free; c.Free;)")),
              q("2True2"));
    // The returned count would look the same if the second read repeated a stored result. The
    // table tells the difference: two runs take n from 1 to 21 and from 2 to 22, while a single
    // run would leave 11 and 12.
    EXPECT_EQ(env.sqlite3(q("SELECT group_concat(n) FROM kunden;")), q("21,22"));
}

// The query has no connection object and works from its own ConnectionString, with MSDASQL as the
// accepted provider. FieldByName('N') finds column n, so names match without regard to case.
// Running past the last row leaves Active True; assigning False closes the query, hence
// "TrueFalse" at the end.
TEST_F(AdoTest, AQueryIsWalkedWithTheStandardEntries) {
    EXPECT_EQ(runAdoScript(q("var qu: TADOQuery;"), q(R"(
qu := TADOQuery.Create(nil);
qu.ConnectionString := 'Provider=MSDASQL.1;Persist Security Info=False;DSN=qztest';
qu.SQL.Add('SELECT name, n FROM kunden ORDER BY n');
qu.Open;
while not qu.Eof do begin
  Result := Result + qu.FieldByName('name').AsString + IntToStr(qu.FieldByName('N').AsInteger) + ';';
  qu.Next;
end;
Result := Result + BoolToStr(qu.Active, True);
qu.Active := False;
Result := Result + BoolToStr(qu.Active, True);
qu.Free;)")),
              q("Müller1;Bäcker2;TrueFalse"));
}

TEST_F(AdoTest, NumbersReadAsDoubleAndTheResultIsReadOnly) {
    qz::trigger::AdoConnection c;
    c.connectionString = q("DSN=qztest");
    qz::trigger::AdoQuery qu;
    // Nothing has connected c yet, so open() has to bring the connection up itself. c is declared
    // before qu, which means qu is destroyed while its connection still exists.
    qu.setConnection(&c);
    qu.SQL()->items = {q("SELECT gewicht, n FROM kunden ORDER BY n")};
    qu.open();
    EXPECT_EQ(qu.fieldByName(q("gewicht"))->value().kind(), qz::rtl::Variant::Kind::Double);
    EXPECT_DOUBLE_EQ(qu.fieldByName(q("gewicht"))->asFloat(), 1.5);
    EXPECT_EQ(qu.fieldByName(q("n"))->asInteger(), 1);
    EXPECT_THROW(qu.edit(), qz::rtl::Exception);
}

// The SQLite ODBC driver reports no decimal columns; drivers that do (SQL Server, PostgreSQL)
// give ODBC's SQL_DECIMAL (3) or SQL_NUMERIC (2) with the column's decimal places.
TEST(AdoTypes, DecimalsAreCurrencyWithEnableBcdWhenTheyFit) {
    using qz::db::FieldType;
    struct Case {
        int sqlType, scale;
        bool bcd;
        FieldType expected;
    };
    // Currency keeps four decimal places, so scales 0, 2 and 4 fit, while scale 6 would lose
    // digits and becomes Float. Without bcd the same {3, 2} column is Float too, and type 8,
    // passed with a Double metatype, is Float although bcd is set.
    const Case cases[] = {
        {3, 2, true, FieldType::Currency}, {2, 4, true, FieldType::Currency},
        {3, 0, true, FieldType::Currency}, {3, 6, true, FieldType::Float},
        {3, 2, false, FieldType::Float},   {8, 0, true, FieldType::Float},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qz::trigger::adoColumnType(c.sqlType, c.scale,
                                             c.sqlType == 8 ? QMetaType::Double : QMetaType::QString, c.bcd),
                  c.expected)
            << c.sqlType << " " << c.scale << " " << c.bcd;
    struct Text {
        const char* text;
        bool ok;
        qint64 raw;
    };
    // raw is the amount times 10000: "12.34" gives 123400. "1.23456" has a fifth decimal place and
    // is refused rather than rounded. The last two texts sit at the edge of qint64:
    // 922337203685477.5807 gives exactly its largest value, and 922337203685478 times 10000 no
    // longer fits.
    const Text texts[] = {{"12.34", true, 123400},
                          {"-0.5000", true, -5000},
                          {"7", true, 70000},
                          {"1.23456", false, 0},
                          {"", false, 0},
                          {"abc", false, 0},
                          {"922337203685477.5807", true, 9223372036854775807LL},
                          {"922337203685478", false, 0}};
    for (const Text& t : texts) {
        qz::rtl::Currency cur;
        EXPECT_EQ(qz::trigger::adoDecimalToCurrency(q(t.text), cur), t.ok) << t.text;
        // raw is compared after a success alone; what cur holds after a refusal is left open, so
        // callers should go by the returned bool.
        if (t.ok) {
            EXPECT_EQ(cur.raw, t.raw) << t.text;
        }
    }
}

TEST_F(AdoTest, OleDbProvidersAreRefusedByName) {
    const char* const refused[] = {
        "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=erp",
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\daten\\kunden.mdb",
        "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=liste.xlsx;Extended Properties=\"Excel 12.0\"",
        "Provider=OraOLEDB.Oracle;Data Source=orcl",
    };
    for (const char* s : refused) {
        qz::trigger::AdoConnection c;
        c.connectionString = q(s);
        try {
            c.setConnected(true);
            // ADD_FAILURE records the failure and goes on, so one accepted provider does not hide
            // the results for the remaining strings.
            ADD_FAILURE() << s;
        } catch (const qz::rtl::Exception& e) {
            // The expected name is cut from the connection string: section() takes the text before
            // the first ";", such as "Provider=SQLOLEDB.1", and mid(9) drops the nine characters
            // of "Provider=". This needs Provider to be the first key in the strings above. The
            // version suffix stays, so the message must repeat the name as the script wrote it.
            const QString provider = q(s).section(q(";"), 0, 0).mid(9);
            EXPECT_TRUE(e.message().contains(provider)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(q("ODBC"))) << e.message().toStdString();
        }
    }
}

TEST_F(AdoTest, ErrorsMaskThePassword) {
    // Braced values end by ODBC's rule ("}}" inside braces is one "}"); every PWD and PASSWORD
    // key in any case; an unclosed brace masks up to the next ";" or the end.
    const struct {
        const char* text;
        const char* masked;
    } cases[] = {
        {"DSN=x;UID=u;PWD=geheim;Password = {a;b};pwd=z", "DSN=x;UID=u;PWD=***;Password = ***;pwd=***"},
        {"DSN=x;PWD={Se}}cretTail};UID=u", "DSN=x;PWD=***;UID=u"},
        {"PWD={a}};b}}}", "PWD=***"},
        {"Driver={SQLite3};PASSWORD={x}}y;z};Database=d", "Driver={SQLite3};PASSWORD=***;Database=d"},
        {"pAsSwOrD={open;rest", "pAsSwOrD=***;rest"},
        {"Verbindung \"DSN=a;pwd={}}};UID=b\" geht nicht", "Verbindung \"DSN=a;pwd=***;UID=b\" geht nicht"},
    };
    // In "{a}};b}}}" the first "}}" is a literal brace, ";b" still belongs to the value, the next
    // "}}" is another brace and the last "}" closes it, so all of it becomes "***". Key spelling,
    // spaces around "=" and braced values of other keys such as Driver stay unchanged. The last
    // case embeds a connection string in a sentence, as error messages do.
    for (const auto& c : cases)
        EXPECT_EQ(qz::trigger::maskConnectionSecrets(q(c.text)), q(c.masked)) << c.text;
    // The driver gets such a value whole.
    EXPECT_EQ(qz::trigger::odbcConnectionString(q("Provider=MSDASQL;PWD={a}};b};DSN=x"), QString()),
              q("PWD={a}};b};DSN=x"));
    // A real failed connect, to check that masking is applied on the way to the caller and not
    // just in the helper. Requiring "PWD=***" as well as the absence of the value proves that the
    // connection string is still part of the message.
    qz::trigger::AdoConnection c;
    c.connectionString = q("DSN=gibtsnicht;UID=u;PWD=geheim");
    try {
        c.setConnected(true);
        FAIL() << "connected";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_FALSE(e.message().contains(q("geheim"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(q("PWD=***"))) << e.message().toStdString();
    }
    // A failed connect must not leave the object reporting itself as connected.
    EXPECT_FALSE(c.connected());
}

} // namespace

namespace {

using qz::db::FieldType;
using qz::rtl::Variant;

class AdoReadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qz::test::OdbcSqliteEnv::available()) GTEST_SKIP() << "no SQLite ODBC driver";
        c.connectionString = q("DSN=qztest");
        qu.setConnection(&c);
    }
    // Closes the previous result first, so a test can run several statements on the same query;
    // the assignment replaces the whole SQL text instead of adding lines to it.
    void open(const QString& sql) {
        qu.close();
        qu.SQL()->items = {sql};
        qu.open();
    }
    // Members are destroyed in reverse order: the query goes before its connection, and the
    // connection before the environment that provides the database.
    qz::test::OdbcSqliteEnv env;
    qz::trigger::AdoConnection c;
    qz::trigger::AdoQuery qu;
};

// Each column type as its field type and value, an all-NULL row and empty texts and blobs
// (values, not NULL).
TEST_F(AdoReadTest, EachColumnTypeReadsAsItsFieldType) {
    // Row 1 fills every column, row 2 sets k alone and so leaves NULL in the others, and row 3
    // holds empty values. The text in vc is longer than the declared VARCHAR(5): SQLite does not
    // enforce the length, so a reader that sized its result by the declaration would cut the text.
    env.sqlite3(q("CREATE TABLE t (k INTEGER, i INTEGER, bi BIGINT, si SMALLINT, ti TINYINT, b BIT, d DOUBLE,"
                  " r REAL, dt DATE, tm TIME, ts TIMESTAMP, vc VARCHAR(5), tx TEXT, bl BLOB);"
                  "INSERT INTO t VALUES (1, -7, 9000000000, -3, 200, 1, 1.5, 0.25, '2024-02-29', '13:45:07',"
                  " '2024-03-31 02:30:15.123', 'länger als fünf', 'Müller', x'00ff10');"
                  "INSERT INTO t (k) VALUES (2);"
                  "INSERT INTO t (k, vc, tx, bl) VALUES (3, '', '', x'');"));
    open(q("SELECT * FROM t ORDER BY k"));
    struct Col {
        const char* name;
        FieldType type;
        Variant::Kind kind;
        QString text; // asString of the first row
    };
    // 9000000000 does not fit into 32 bits, which is why BIGINT must arrive as LargeInt and Int64.
    // BIT reads as Integer 1, not as a Boolean.
    const Col cols[] = {
        {"i", FieldType::Integer, Variant::Kind::Integer, q("-7")},
        {"bi", FieldType::LargeInt, Variant::Kind::Int64, q("9000000000")},
        {"si", FieldType::Integer, Variant::Kind::Integer, q("-3")},
        {"ti", FieldType::Integer, Variant::Kind::Integer, q("200")},
        {"b", FieldType::Integer, Variant::Kind::Integer, q("1")},
        {"vc", FieldType::WideString, Variant::Kind::String, q("länger als fünf")},
        {"tx", FieldType::WideString, Variant::Kind::String, q("Müller")},
    };
    for (const Col& col : cols) {
        const auto* f = qu.fieldByName(q(col.name));
        EXPECT_EQ(f->dataType(), col.type) << col.name;
        EXPECT_EQ(f->value().kind(), col.kind) << col.name;
        EXPECT_EQ(f->asString(), col.text) << col.name;
    }
    for (const auto& [name, value] : {std::pair{"d", 1.5}, std::pair{"r", 0.25}}) {
        EXPECT_EQ(qu.fieldByName(q(name))->dataType(), FieldType::Float) << name;
        EXPECT_EQ(qu.fieldByName(q(name))->value().kind(), Variant::Kind::Double) << name;
        // Exact comparison works because 1.5 and 0.25 have exact binary forms.
        EXPECT_EQ(qu.fieldByName(q(name))->asFloat(), value) << name;
    }
    EXPECT_EQ(qu.fieldByName(q("dt"))->dataType(), FieldType::Date);
    EXPECT_EQ(qu.fieldByName(q("dt"))->asDateTime(), qz::rtl::EncodeDate(2024, 2, 29));
    EXPECT_EQ(qu.fieldByName(q("tm"))->dataType(), FieldType::Time);
    EXPECT_EQ(qu.fieldByName(q("tm"))->asDateTime(), qz::rtl::EncodeTime(13, 45, 7, 0));
    EXPECT_EQ(qu.fieldByName(q("ts"))->dataType(), FieldType::DateTime);
    // 02:30 on 31 March 2024 does not exist in Central European local time, where clocks jump from
    // 2 to 3. The value must come through as written, milliseconds included, without a time zone
    // conversion that would move it.
    EXPECT_EQ(qu.fieldByName(q("ts"))->asDateTime(),
              qz::rtl::EncodeDate(2024, 3, 31) + qz::rtl::EncodeTime(2, 30, 15, 123));
    EXPECT_EQ(qu.fieldByName(q("bl"))->dataType(), FieldType::Blob);
    // The length is given because the first byte is zero; without it QByteArray would stop there
    // and be empty.
    EXPECT_EQ(qu.fieldByName(q("bl"))->asBytes(), QByteArray("\x00\xff\x10", 3));
    qu.next();
    // Starts at 1 because column 0 is k, the one value that row 2 has.
    for (int i = 1; i < qu.fieldCount(); ++i)
        EXPECT_TRUE(qu.field(i)->isNull()) << qu.field(i)->fieldName().toStdString();
    qu.next();
    for (const char* name : {"vc", "tx", "bl"}) {
        EXPECT_FALSE(qu.fieldByName(q(name))->isNull()) << name;
        EXPECT_TRUE(qu.fieldByName(q(name))->asBytes().isEmpty()) << name;
    }
    // The kind must be that of the column even without content; a Null variant would make '' and
    // x'' look like missing values.
    EXPECT_EQ(qu.fieldByName(q("vc"))->value().kind(), Variant::Kind::String);
    EXPECT_EQ(qu.fieldByName(q("bl"))->value().kind(), Variant::Kind::Bytes);
}

// Texts and blobs longer than a bound buffer come whole, also where a piece read ends inside
// a character; a column name with umlauts stays as it is.
TEST_F(AdoReadTest, LongTextsAndBlobsComeWhole) {
    // The ü begins after 8190 one-byte characters and takes two bytes in UTF-8, the € three, so a
    // piece that ends just behind that point cuts through a character. Rows 3 and 4 put texts of
    // 255 and 256 characters and blobs of 256 and 257 bytes on both sides of a length limit, and
    // the short row 2 follows a long one to show leftovers.
    env.sqlite3(q("CREATE TABLE t (k INTEGER, tx TEXT, bl BLOB);"
                  "INSERT INTO t VALUES (1, printf('%.*c', 8190, 'x') || 'ü€' || printf('%.*c', 300, 'y'),"
                  " randomblob(20000));"
                  "INSERT INTO t VALUES (2, 'kurz', x'01');"
                  "INSERT INTO t VALUES (3, printf('%.*c', 255, 'z'), randomblob(256));"
                  "INSERT INTO t VALUES (4, printf('%.*c', 256, 'z'), randomblob(257));"));
    // randomblob gives different bytes on each run, so the expected content is fetched from the
    // database as hex, one line per row in the same order as the query below.
    const QStringList hex = env.sqlite3(q("SELECT hex(bl) FROM t ORDER BY k;")).split(q("\n"));
    ASSERT_EQ(hex.size(), 4);
    open(q("SELECT k, tx AS \"Größe\", bl FROM t ORDER BY k"));
    const QString texts[] = {QString(8190, QLatin1Char('x')) + q("ü€") + QString(300, QLatin1Char('y')),
                             q("kurz"), QString(255, QLatin1Char('z')), QString(256, QLatin1Char('z'))};
    for (int row = 0; row < 4; ++row, qu.next()) {
        EXPECT_EQ(qu.fieldByName(q("Größe"))->asString(), texts[row]) << row;
        EXPECT_EQ(QString::fromLatin1(qu.fieldByName(q("bl"))->asBytes().toHex().toUpper()), hex[row]) << row;
    }
    EXPECT_TRUE(qu.eof());
}

// Results of numbers and dates only are fetched in blocks of rows: every row of several blocks
// comes once, NULLs where they are.
TEST_F(AdoReadTest, BlocksOfRowsKeepEveryRowAndItsNulls) {
    // Every seventh h is NULL, which makes 357 of them in 2500 rows (7 * 357 = 2499).
    open(q("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2500) "
           "SELECT i, CASE WHEN i % 7 = 0 THEN NULL ELSE i * 0.5 END AS h FROM c"));
    int rows = 0, nulls = 0;
    qint64 sum = 0;
    double halves = 0;
    for (qu.first(); !qu.eof(); qu.next()) {
        ++rows;
        sum += qu.field(0)->asInteger();
        // Comparing i with the running count shows the row at which one is lost, doubled or out of
        // place; the totals after the loop would merely show that something went wrong.
        EXPECT_EQ(qu.field(0)->asInteger(), rows);
        if (qu.field(1)->isNull())
            ++nulls;
        else
            halves += qu.field(1)->asFloat();
    }
    EXPECT_EQ(rows, 2500);
    EXPECT_EQ(nulls, 357);
    EXPECT_EQ(sum, 2500LL * 2501 / 2);
    // The sum of 1 to 2500 is 3126250 and the multiples of 7 left out add up to 447321; half of
    // the difference is 1339464.5. A NULL read as a number, or a neighbour's value read in its
    // place, would change this.
    EXPECT_DOUBLE_EQ(halves, (2500.0 * 2501 / 2 - 7.0 * 357 * 358 / 2) * 0.5);
}

// Texts repeated down a column, texts that never repeat and NULLs between them each keep
// their own value, also where different texts meet in one slot of the repeat cache.
TEST_F(AdoReadTest, RepeatedTextsKeepTheirValues) {
    // ort takes 300 values that return ten times each, n is new in every row, and x alternates
    // between two texts with a NULL in every third row: x1, x0, NULL, x0, x1, NULL. A cache that
    // compared by slot and not by content would return another row's text.
    open(q("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 3000) "
           "SELECT i, 'Ort ' || (i % 300) AS ort, 'N' || i AS n, "
           "CASE WHEN i % 3 = 0 THEN NULL ELSE 'x' || (i % 2) END AS x FROM c"));
    int rows = 0;
    for (qu.first(); !qu.eof(); qu.next()) {
        const int i = qu.field(0)->asInteger();
        ASSERT_EQ(i, ++rows);
        ASSERT_EQ(qu.field(1)->asString(), q("Ort %1").arg(i % 300)) << i;
        ASSERT_EQ(qu.field(2)->asString(), q("N%1").arg(i)) << i;
        if (i % 3 == 0)
            ASSERT_TRUE(qu.field(3)->isNull()) << i;
        else
            ASSERT_EQ(qu.field(3)->asString(), q("x%1").arg(i % 2)) << i;
    }
    EXPECT_EQ(rows, 3000);
}

TEST_F(AdoReadTest, AnEmptyResultHasItsFields) {
    env.sqlite3(q("CREATE TABLE t (n INTEGER, name TEXT);"));
    // Without a row there is no value to derive a type from, so the field types asserted below
    // must come from the column descriptions of the result.
    open(q("SELECT n, name FROM t"));
    EXPECT_TRUE(qu.active());
    EXPECT_TRUE(qu.eof());
    EXPECT_EQ(qu.recordCount(), 0);
    ASSERT_EQ(qu.fieldCount(), 2);
    EXPECT_EQ(qu.field(0)->dataType(), FieldType::Integer);
    EXPECT_EQ(qu.field(1)->dataType(), FieldType::WideString);
}

TEST_F(AdoReadTest, DriverErrorsCarryTheDriversTextAndTheStatement) {
    for (const char* sql : {"SELECT * FROM gibtsnicht", "SELEKT 1"}) {
        qu.SQL()->items = {q(sql)};
        try {
            qu.open();
            ADD_FAILURE() << sql;
        } catch (const qz::db::EDatabaseError& e) {
            // The misspelled SELECT must bring the driver's "syntax error" and the missing table
            // "no such table". sql is turned into a std::string so that the texts are compared and
            // not the pointers.
            EXPECT_TRUE(
                e.message().contains(q(std::string(sql) == "SELEKT 1" ? "syntax error" : "no such table")))
                << e.message().toStdString();
            EXPECT_TRUE(e.message().endsWith(q(sql))) << e.message().toStdString();
        }
        // A failed open leaves the query closed, so the next pass can set a new statement and open
        // again.
        EXPECT_FALSE(qu.active());
    }
    // The connection stays usable.
    open(q("SELECT 42"));
    EXPECT_EQ(qu.field(0)->asInteger(), 42);
}

// One row at a time into bound buffers and value by value (for drivers that cannot read past
// a bound column) give what the fastest way gives: types, NULLs, long texts and blobs, and
// numbers the SQLite driver holds as texts that are no plain numbers (converted as it does).
TEST_F(AdoReadTest, EveryWayOfFetchingReadsTheSameValues) {
    // '12abc' and 'abc' stay texts even in number columns, because SQLite converts a text there
    // only if it is a complete number. 3000000000 exceeds 32 bits in a column declared INTEGER,
    // 1e308 * 10 overflows to infinity, and rows 7 and 8 hold the limits of 32-bit and 64-bit
    // integers.
    env.sqlite3(
        q("CREATE TABLE t (k INTEGER, i INTEGER, bi BIGINT, d DOUBLE, ts TIMESTAMP, tx TEXT, bl BLOB);"
          "INSERT INTO t VALUES (1, 7, 9000000000, 1.5, '2024-03-31 02:30:15.123', 'Müller', x'00ff');"
          "INSERT INTO t (k) VALUES (2);"
          "INSERT INTO t VALUES (3, 3000000000, -1, -0.125, '1999-12-31 23:59:59',"
          " printf('%.*c', 9000, 'ä'), randomblob(9000));"
          "INSERT INTO t VALUES (4, 0, 0, 0, '2000-01-01 00:00:00', '', x'');"
          "INSERT INTO t VALUES (5, '1.5', '12abc', 'abc', '2000-01-01 00:00:00', 'x', x'01');"
          "INSERT INTO t VALUES (6, ' 42', '+5', 1e308 * 10, '2000-01-01 00:00:00', 'x', x'01');"
          "INSERT INTO t (k, i, bi, d) VALUES (7, -2147483648, -9223372036854775808, 0.1),"
          " (8, 2147483647, 9223372036854775807, 1 / 3.0), (9, NULL, NULL, 1e300),"
          " (10, NULL, NULL, -2.5e-300), (11, NULL, NULL, 123456789.123);"));
    // Kinds are compared first, so an Integer 7 and a String "7" do not pass as equal. Doubles
    // must match exactly, which also works for infinity; kinds without a branch of their own are
    // compared as text.
    auto same = [](const Variant& a, const Variant& b) {
        if (a.kind() != b.kind()) return false;
        if (a.isNull()) return true;
        if (a.kind() == Variant::Kind::Double) return a.toDouble() == b.toDouble();
        return a.kind() == Variant::Kind::Bytes ? a.toBytes() == b.toBytes() : a.toString() == b.toString();
    };
    // The second statement leaves out tx and bl: with numbers and dates alone the query can fetch
    // blocks of rows, so both of its ways serve as the reference.
    for (const char* sql : {"SELECT * FROM t ORDER BY k", "SELECT k, i, bi, d, ts FROM t ORDER BY k"}) {
        open(q(sql));
        std::vector<FieldType> types;
        for (int i = 0; i < qu.fieldCount(); ++i)
            types.push_back(qu.field(i)->dataType());
        std::vector<qz::db::Dataset::Values> expected;
        for (qu.first(); !qu.eof(); qu.next()) {
            expected.emplace_back();
            for (int i = 0; i < qu.fieldCount(); ++i)
                expected.back().push_back(qu.field(i)->value());
        }
        ASSERT_EQ(expected.size(), 11u);
        // Qt's ODBC driver returns its connection handle inside a QVariant; constData() points at
        // the stored handle, which is read before the temporary QVariant goes away. The handle
        // belongs to the Qt driver and is merely borrowed by the statements below, so c must stay
        // connected while they run.
        void* dbc = *static_cast<void* const*>(c.database().driver()->handle().constData());
        for (auto fetch : {qz::trigger::AdoOdbcFetch::SingleRows, qz::trigger::AdoOdbcFetch::ValueByValue}) {
            qz::trigger::AdoOdbcStatement st(dbc, q(sql));
            const auto rows = st.readAll(types, false, fetch);
            ASSERT_EQ(rows.size(), expected.size()) << sql;
            for (size_t r = 0; r < rows.size(); ++r)
                for (size_t i = 0; i < types.size(); ++i)
                    EXPECT_TRUE(same(rows[r][i], expected[r][i]))
                        << sql << " row " << r << " column " << i << " fetch " << int(fetch) << ": "
                        << rows[r][i].toString().left(40).toStdString();
        }
    }
}

// A result of many blocks: every row once and in order, NULLs, long texts and blobs whole,
// numbers of the driver's text as the C library reads them, texts that are no numbers through the
// driver; the same however the rows are fetched.
TEST_F(AdoReadTest, LongResultsKeepEveryRowInOrder) {
    // The NULLs, odd texts, long texts and large blobs recur at different prime distances, so they
    // fall on changing positions within a block. Long texts run from 290 characters at k = 83 to
    // 3195 at k = 2988, between short ones such as 'Ort 34'.
    env.sqlite3(q("CREATE TABLE t (k INTEGER, i INTEGER, d DOUBLE, tx TEXT, bl BLOB);"
                  "WITH RECURSIVE c(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM c WHERE k < 3000) "
                  "INSERT INTO t SELECT k,"
                  " CASE WHEN k % 97 = 0 THEN NULL WHEN k % 101 = 0 THEN '12abc' ELSE k - 1500 END,"
                  " CASE WHEN k % 89 = 0 THEN NULL ELSE (k - 1500) / 7.0 * (k % 5 + 1) END,"
                  " CASE WHEN k % 83 = 0 THEN 'Straße ' || printf('%.*c', 200 + k, 'x')"
                  " WHEN k % 79 = 0 THEN NULL ELSE 'Ort ' || (k % 50) END,"
                  " CASE WHEN k % 71 = 0 THEN randomblob(300 + k) ELSE x'01' END FROM c;"));
    // The last two columns carry SQLite's own text of d and the hex of bl, so every row brings its
    // reference with it.
    const QString sql = q("SELECT k, i, d, tx, bl, CAST(d AS TEXT), hex(bl) FROM t ORDER BY k");
    open(sql);
    std::vector<qz::db::Dataset::Values> expected;
    int k = 0;
    for (qu.first(); !qu.eof(); qu.next()) {
        ASSERT_EQ(qu.field(0)->asInteger(), ++k);
        const Variant i = qu.field(1)->value();
        if (k % 97 == 0)
            EXPECT_TRUE(i.isNull()) << k;
        else
            EXPECT_EQ(i.kind(), Variant::Kind::Integer) << k;
        // Where k is a multiple of 101 the column holds '12abc'. The kind is checked above, but
        // the number is left to the driver's conversion and compared between the ways of fetching
        // further down.
        if (k % 97 != 0 && k % 101 != 0) {
            EXPECT_EQ(i.toInt(), k - 1500) << k;
        }
        const Variant d = qu.field(2)->value();
        if (k % 89 == 0) {
            EXPECT_TRUE(d.isNull()) << k;
        } else {
            EXPECT_EQ(d.kind(), Variant::Kind::Double) << k;
            // The expected value is parsed from SQLite's text and not computed from the formula,
            // since that text can have fewer digits than the stored double.
            EXPECT_EQ(d.toDouble(), std::strtod(qu.field(5)->asString().toLatin1().constData(), nullptr))
                << k << " " << qu.field(5)->asString().toStdString();
        }
        const QString tx = k % 83 == 0   ? q("Straße ") + QString(200 + k, QLatin1Char('x'))
                           : k % 79 == 0 ? QString()
                                         : q("Ort %1").arg(k % 50);
        EXPECT_EQ(qu.field(3)->isNull(), k % 83 != 0 && k % 79 == 0) << k;
        EXPECT_EQ(qu.field(3)->asString(), tx) << k;
        EXPECT_EQ(QString::fromLatin1(qu.field(4)->asBytes().toHex().toUpper()), qu.field(6)->asString())
            << k;
        if (k % 71 == 0) {
            EXPECT_EQ(qu.field(4)->asBytes().size(), 300 + k) << k;
        }
        expected.emplace_back();
        for (int f = 0; f < qu.fieldCount(); ++f)
            expected.back().push_back(qu.field(f)->value());
    }
    ASSERT_EQ(k, 3000);
    std::vector<FieldType> types;
    for (int f = 0; f < qu.fieldCount(); ++f)
        types.push_back(qu.field(f)->dataType());
    void* dbc = *static_cast<void* const*>(c.database().driver()->handle().constData());
    for (auto fetch : {qz::trigger::AdoOdbcFetch::SingleRows, qz::trigger::AdoOdbcFetch::ValueByValue}) {
        qz::trigger::AdoOdbcStatement st(dbc, sql);
        const auto rows = st.readAll(types, false, fetch);
        ASSERT_EQ(rows.size(), expected.size()) << int(fetch);
        for (size_t r = 0; r < rows.size(); ++r)
            for (size_t f = 0; f < types.size(); ++f) {
                // Row r belongs to k = r + 1. The assertions stop at the first difference, as one
                // shifted row would otherwise report thousands.
                const Variant &a = rows[r][f], &b = expected[r][f];
                ASSERT_EQ(a.kind(), b.kind()) << "row " << r << " column " << f << " fetch " << int(fetch);
                if (a.kind() == Variant::Kind::Double) {
                    ASSERT_EQ(a.toDouble(), b.toDouble()) << "row " << r << " fetch " << int(fetch);
                } else if (a.kind() == Variant::Kind::Bytes) {
                    ASSERT_EQ(a.toBytes(), b.toBytes()) << "row " << r << " fetch " << int(fetch);
                } else if (!a.isNull()) {
                    ASSERT_EQ(a.toString(), b.toString())
                        << "row " << r << " column " << f << " fetch " << int(fetch);
                }
            }
    }
}

// Decimals as their driver's text (the SQLite driver reports none; drivers that do give their
// digits): Currency when the places fit, Double otherwise; floating-point columns from text.
TEST_F(AdoReadTest, NumbersReadAsTextBecomeCurrencyOrDouble) {
    // No query has been opened in this test, so database() has to hand back a connection that is
    // already open for its handle to be usable.
    auto& db = c.database();
    void* dbc = *static_cast<void* const*>(db.driver()->handle().constData());
    qz::trigger::AdoOdbcStatement st(dbc, q("SELECT '12.3400', '-0.5', '1.23456', 2.5, NULL"));
    const auto rows = st.readAll({FieldType::Currency, FieldType::Currency, FieldType::Currency,
                                  FieldType::Float, FieldType::Currency},
                                 true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0].kind(), Variant::Kind::Currency);
    EXPECT_EQ(rows[0][0].toCurrency().raw, 123400);
    EXPECT_EQ(rows[0][1].toCurrency().raw, -5000);
    // Five decimal places do not fit Currency, so this value falls back to Double although
    // Currency was asked for its column. The kind can therefore differ from the requested field
    // type.
    EXPECT_EQ(rows[0][2].kind(), Variant::Kind::Double);
    EXPECT_DOUBLE_EQ(rows[0][2].toDouble(), 1.23456);
    EXPECT_EQ(rows[0][3].kind(), Variant::Kind::Double);
    EXPECT_DOUBLE_EQ(rows[0][3].toDouble(), 2.5);
    EXPECT_TRUE(rows[0][4].isNull());
}

} // namespace
