// One statement, one answer: statements as the ERP's scripts and Parts write them run on every
// driver over the same table and rows, and give the same answer cell by cell (column names,
// kinds of values, values, row counts). Each expected answer is worked out by hand from the
// statement's meaning, never read off a driver.
#include "db_fixture.h"

#include "platform/db/collation.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/value_codec.h"

#include <cmath>
#include <sqlite3.h>

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

// A value as "<kind>:<text>": i integer, f floating point, c currency, s text, d date-time,
// b truth value; NULL for null.
QString cellOf(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
        return QStringLiteral("NULL");
    case Variant::Kind::SmallInt:
    case Variant::Kind::Integer:
    case Variant::Kind::Int64:
        return QStringLiteral("i:") + QString::number(v.toInt64());
    case Variant::Kind::Single:
    case Variant::Kind::Double:
        return QStringLiteral("f:") + QString::number(v.toDouble(), 'g', 15);
    case Variant::Kind::Currency:
        return QStringLiteral("c:") + QString::number(v.toDouble(), 'g', 15);
    case Variant::Kind::Boolean:
        return v.toBool() ? QStringLiteral("b:1") : QStringLiteral("b:0");
    case Variant::Kind::Date:
        return QStringLiteral("d:") + dateTimeToIso(v.toDateTime());
    case Variant::Kind::String:
        return QStringLiteral("s:") + v.toString();
    default:
        return QStringLiteral("?:") + v.toString();
    }
}

// The answer of a statement: "name|name" then one "cell|cell" line per row, joined by " / ";
// "ERROR" when the driver refuses it.
QString answerOf(Connection& c, const QString& sql, const QList<Variant>& params) {
    try {
        Query q;
        q.setConnection(&c);
        q.setSqlText(sql);
        for (int i = 0; i < params.size() && i < q.paramCount(); ++i)
            q.params()[i].value = params[i];
        q.open();
        QStringList names;
        for (Field* f : q.fields())
            names << f->fieldName();
        QStringList lines{names.join(QLatin1Char('|'))};
        for (q.first(); !q.eof(); q.next()) {
            QStringList cells;
            for (Field* f : q.fields())
                cells << cellOf(f->value());
            lines << cells.join(QLatin1Char('|'));
        }
        return lines.join(QStringLiteral(" / "));
    } catch (const EDatabaseError&) {
        return QStringLiteral("ERROR");
    }
}

// A statement without result: its row count, or "ERROR".
QString rowsOf(Connection& c, const QString& sql, const QList<Variant>& params = {}) {
    try {
        return QStringLiteral("rows:") + QString::number(c.execute(sql, params));
    } catch (const EDatabaseError&) {
        return QStringLiteral("ERROR");
    }
}

struct Case {
    const char* sql;
    const char* answer;
    QList<Variant> params = {};
};

} // namespace

class SameAnswers : public DbTest {
protected:
    void SetUp() override {
        DbTest::SetUp();
        if (IsSkipped()) return;
        // The types as the Windows system's SQL names them, created through the dialect.
        conn_->execute(QStringLiteral(
            "CREATE TABLE qzkunde (id INTEGER, kurz CICHAR(20), name CHAR(20), ort CICHAR(20), notiz MEMO, "
            "gebdat DATE, angelegt TIMESTAMP, aktiv LOGICAL, menge INTEGER, preis DOUBLE, betrag MONEY)"));
        const char* const rows[] = {
            "(1, 'Müller', 'müller', 'Köln', '0042', '2024-02-29', '2024-02-29 23:59:59', 1, 10, 2.5, 19.99)",
            "(2, 'Schmidt', 'Schmidt', NULL, '1e3', '2024-03-01', '2024-03-01 00:00:00', 0, 3, 1234.5678, "
            "0.29)",
            "(3, 'Özdemir', 'ÖZDEMIR', 'Aachen', NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
        };
        for (const char* r : rows)
            conn_->execute(
                QStringLiteral("INSERT INTO qzkunde (id, kurz, name, ort, notiz, gebdat, angelegt, aktiv, "
                               "menge, preis, betrag) VALUES ") +
                QString::fromUtf8(r));
    }

    void expectAnswers(const std::vector<Case>& cases) {
        for (const Case& c : cases)
            EXPECT_EQ(answerOf(*conn_, QString::fromUtf8(c.sql), c.params), QString::fromUtf8(c.answer))
                << c.sql;
    }
};

// What the embedded database used to change or miscompute without an error.
TEST_P(SameAnswers, StoredValuesAndArithmeticKeepTheirMeaning) {
    expectAnswers({
        // A MEMO column keeps its text.
        {"SELECT notiz FROM qzkunde WHERE id < 3 ORDER BY id", "notiz / s:0042 / s:1e3"},
        // A date plus days is a date; a date minus a date counts the days.
        {"SELECT gebdat + 1 AS d FROM qzkunde WHERE id = 1", "d / d:2024-03-01"},
        {"SELECT gebdat - 1 AS d FROM qzkunde WHERE id = 2", "d / d:2024-02-29"},
        {"SELECT b.gebdat - a.gebdat AS tage FROM qzkunde a, qzkunde b WHERE a.id = 1 AND b.id = 2",
         "tage / i:1"},
        {"SELECT count(*) AS n FROM qzkunde WHERE CURDATE() + 7 - CURDATE() = 7", "n / i:3"},
        // Exact decimals: the value a decimal literal stands for.
        {"SELECT TRUNCATE(0.29, 2) AS a, TRUNCATE(19.99 * 100, 0) AS b, TRUNCATE(-1.239, 2) AS c FROM "
         "qzkunde "
         "WHERE id = 1",
         "a|b|c / f:0.29|f:1999|f:-1.23"},
        {"SELECT TIMESTAMPDIFF(SQL_TSI_SECOND, angelegt, TIMESTAMPADD(SQL_TSI_DAY, 1, angelegt)) - 1 AS s, "
         "TIMESTAMPDIFF(SQL_TSI_DAY, gebdat, CONVERT('2024-03-31', SQL_DATE)) AS d FROM qzkunde WHERE id = 1",
         "s|d / i:86399|i:31"},
        {"SELECT TIMESTAMPDIFF(SQL_TSI_MONTH, CONVERT('2024-01-31', SQL_DATE), gebdat) AS m FROM qzkunde "
         "WHERE id = 1",
         "m / i:0"},
        // A time stamp compares with a time stamp literal written without milliseconds.
        {"SELECT id FROM qzkunde WHERE angelegt = '2024-02-29 23:59:59'", "id / i:1"},
        {"SELECT id FROM qzkunde WHERE angelegt >= '2024-03-01' ORDER BY id", "id / i:2"},
        // The case rule of a CICHAR column holds through LIKE and plain comparisons, both ways.
        {"SELECT id FROM qzkunde WHERE kurz = 'MÜLLER' AND 'müller' = kurz", "id / i:1"},
        {"SELECT id FROM qzkunde WHERE kurz LIKE 'öz%'", "id / i:3"},
        // ... through text functions (the number ranges look their key up trimmed) ...
        {"SELECT id FROM qzkunde WHERE TRIM(kurz) = 'müller' OR IFNULL(ort, '') = 'AACHEN' ORDER BY "
         "TRIM(kurz)",
         "id / i:1 / i:3"},
        {"SELECT id FROM qzkunde ORDER BY LTRIM(kurz)", "id / i:1 / i:3 / i:2"},
        // ... and against a CHAR column on either side.
        {"SELECT id FROM qzkunde WHERE name = kurz ORDER BY id", "id / i:1 / i:2 / i:3"},
        {"SELECT id FROM qzkunde WHERE kurz = name ORDER BY id", "id / i:1 / i:2 / i:3"},
        // ROUND halves away from zero, also with negative digits and on DOUBLE columns.
        {"SELECT ROUND(1234.5678, -2) AS a, ROUND(preis, 2) AS b, ROUND(2.5, 0) AS c, ROUND(-0.125, 2) AS d "
         "FROM qzkunde WHERE id = 2",
         "a|b|c|d / f:1200|f:1234.57|f:3|f:-0.13"},
        // Division by zero is an error on both; integer division cuts.
        {"SELECT menge / 0 AS x FROM qzkunde WHERE id = 1", "ERROR"},
        {"SELECT menge / 4 AS x, menge * 1.5 AS y FROM qzkunde WHERE id = 1", "x|y / i:2|f:15"},
        // CONVERT to an integer cuts the fraction and refuses a text that is no number.
        {"SELECT CONVERT(2.7, SQL_INTEGER) AS a, CONVERT(-2.7, SQL_INTEGER) AS b, CONVERT('12', SQL_INTEGER) "
         "AS c "
         "FROM qzkunde WHERE id = 1",
         "a|b|c / i:2|i:-2|i:12"},
        {"SELECT CONVERT('abc', SQL_INTEGER) AS a FROM qzkunde WHERE id = 1", "ERROR"},
        // Conversions to text give text.
        {"SELECT CONVERT(gebdat, SQL_VARCHAR) AS t FROM qzkunde WHERE id = 1", "t / s:2024-02-29"},
    });
}

TEST_P(SameAnswers, ImpossibleValuesAreRefusedAndMoneyKeepsFourDecimals) {
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET gebdat = '2024-02-30' WHERE id = 1")),
              QStringLiteral("ERROR"));
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET menge = 'zehn' WHERE id = 1")),
              QStringLiteral("ERROR"));
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET preis = 'viel' WHERE id = 1")),
              QStringLiteral("ERROR"));
    // Nothing of the refused statements was stored.
    expectAnswers({{"SELECT gebdat, menge, preis FROM qzkunde WHERE id = 1",
                    "gebdat|menge|preis / d:2024-02-29|i:10|f:2.5"}});
    EXPECT_EQ(
        rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET menge = '12', gebdat = '2024-12-31' WHERE id = 1")),
        QStringLiteral("rows:1"));
    expectAnswers({{"SELECT gebdat, menge FROM qzkunde WHERE id = 1", "gebdat|menge / d:2024-12-31|i:12"}});
    // Money is kept with four decimals, as amounts are kept: 1.23456 is stored as 1.2346.
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET betrag = 1.23456 WHERE id = 1")),
              QStringLiteral("rows:1"));
    EXPECT_EQ(
        rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET betrag = :b WHERE id = 2"), {Variant(-0.00005)}),
        QStringLiteral("rows:1"));
    conn_->execute(QStringLiteral("INSERT INTO qzkunde (id, betrag) VALUES (4, 2.00005)"));
    expectAnswers({{"SELECT id, betrag * 100000 AS x FROM qzkunde WHERE id <> 3 ORDER BY id",
                    "id|x / i:1|f:123460 / i:2|f:-10 / i:4|f:200010"}});
}

// A statement run again after its table changed is read against the table as it is now: the
// same UPDATE rounds once the column holds money.
TEST_P(SameAnswers, AStatementRunAgainSeesTheTableAsItIsNow) {
    const QString update = QStringLiteral("UPDATE qzwert SET w = 1.23456");
    conn_->execute(QStringLiteral("CREATE TABLE qzwert (w DOUBLE)"));
    conn_->execute(QStringLiteral("INSERT INTO qzwert (w) VALUES (0)"));
    EXPECT_EQ(rowsOf(*conn_, update), QStringLiteral("rows:1"));
    expectAnswers({{"SELECT w * 100000 AS x FROM qzwert", "x / f:123456"}});
    conn_->execute(QStringLiteral("DROP TABLE qzwert"));
    conn_->execute(QStringLiteral("CREATE TABLE qzwert (w MONEY)"));
    conn_->execute(QStringLiteral("INSERT INTO qzwert (w) VALUES (0)"));
    EXPECT_EQ(rowsOf(*conn_, update), QStringLiteral("rows:1"));
    expectAnswers({{"SELECT w * 100000 AS x FROM qzwert", "x / f:123460"}});
}

// The dunning run as written ("m3datum + m4tage days before now"): a reminder three days old
// with seven days to go is not raised, one of eight days is.
TEST_P(SameAnswers, DatePlusDaysComparesWithNow) {
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET gebdat = CURDATE() - 3 WHERE id = 3")),
              QStringLiteral("rows:1"));
    EXPECT_EQ(rowsOf(*conn_, QStringLiteral("UPDATE qzkunde SET gebdat = CURDATE() - :n WHERE id = 2"),
                     {Variant(8)}),
              QStringLiteral("rows:1"));
    expectAnswers({{"SELECT id FROM qzkunde WHERE gebdat + :m4tage < NOW() AND id > 1 ORDER BY id",
                    "id / i:2",
                    {Variant(7)}},
                   {"SELECT id FROM qzkunde WHERE gebdat + 7 < CURDATE() ORDER BY id", "id / i:1 / i:2"},
                   {"SELECT CURDATE() - gebdat AS tage FROM qzkunde WHERE id = 3", "tage / i:3"}});
}

// Statements the server refused, or that broke a rule on one of the drivers.
TEST_P(SameAnswers, ThePartsOwnStatementsAndTheDialectsFormsRunOnBoth) {
    expectAnswers({
        // IFNULL on a LOGICAL column with 0 (the dunning run's customer condition).
        {"SELECT id FROM qzkunde WHERE ifnull(aktiv, 0) = 0 ORDER BY id", "id / i:2 / i:3"},
        {"SELECT id FROM qzkunde WHERE ifnull(menge, 0) = 0", "id / i:3"},
        // An alias without AS names its column; a star gives the table's own columns.
        {"SELECT (ifnull(betrag, 0) - ifnull(preis, 0)) boffen FROM qzkunde WHERE id = 2",
         "boffen / f:-1234.2778"},
        {"SELECT k.*, 1 AS x FROM qzkunde k WHERE id = 3",
         "id|kurz|name|ort|notiz|gebdat|angelegt|aktiv|menge|preis|betrag|x / "
         "i:3|s:Özdemir|s:ÖZDEMIR|s:Aachen|NULL|NULL|NULL|NULL|NULL|NULL|NULL|i:1"},
        // Text functions on CICHAR columns.
        {"SELECT LOCATE('ü', kurz) AS p, REPLACE(kurz, 'ü', 'ue') AS r, POSITION('l' IN kurz) AS q FROM "
         "qzkunde "
         "WHERE id = 1",
         "p|r|q / i:2|s:Mueller|i:3"},
        {"SELECT CHAR_LENGTH(kurz) AS n, ASCII(kurz) AS a, CHAR(65) AS c, [kurz] FROM qzkunde WHERE id = 2",
         "n|a|c|kurz / i:7|i:83|s:A|s:Schmidt"},
        // + joins two texts; a text and a number add as numbers.
        {"SELECT kurz + '/' + ort AS t FROM qzkunde WHERE id = 1", "t / s:Müller/Köln"},
        // Typed parameters: the parameter takes the type of the value bound.
        {"SELECT menge * :f AS a, -:n AS b, :x + :y AS c FROM qzkunde WHERE id = 1",
         "a|b|c / f:15|i:-4|i:5",
         {Variant(1.5), Variant(4), Variant(2), Variant(3)}},
        // NULL is the lowest value: first when ascending, last when descending.
        {"SELECT id FROM qzkunde ORDER BY menge", "id / i:3 / i:2 / i:1"},
        {"SELECT id FROM qzkunde ORDER BY ort DESC", "id / i:1 / i:3 / i:2"},
        // IIF and CASE, aggregates over NULL.
        {"SELECT IIF(menge > 5, 'viel', 'wenig') AS w, CASE WHEN ort IS NULL THEN '-' ELSE ort END AS o FROM "
         "qzkunde "
         "WHERE id = 2",
         "w|o / s:wenig|s:-"},
        {"SELECT count(*) AS n, count(menge) AS m, sum(menge) AS s FROM qzkunde", "n|m|s / i:3|i:2|i:13"},
        {"SELECT TOP 1 START AT 2 id FROM qzkunde ORDER BY id", "id / i:2"},
    });
}

// The statements of the booking module as written: the booking query with its computed open
// amounts, and the dunning run's raise from level 3 to 4 for customers without the no-dunning flag.
TEST_P(SameAnswers, TheBookingModulesStatementsAsWritten) {
    conn_->execute(
        QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz, vkeinemahnung) VALUES (1, 'eins', 0)"));
    conn_->execute(
        QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz, vkeinemahnung) VALUES (2, 'zwei', 1)"));
    conn_->execute(QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz) VALUES (3, 'drei')"));
    for (int k = 1; k <= 3; ++k)
        conn_->execute(
            QStringLiteral(
                "INSERT INTO op (buno, opa, knummer, status, bbrutto, bbezahlt, fwbbrutto, mstufe, "
                "m3datum) VALUES (:b, 0, :k, 0, 119, 19.5, NULL, 3, CURDATE() - :t)"),
            {Variant(QStringLiteral("RE%1").arg(k)), Variant(k), Variant(k == 3 ? 3 : 10)});
    Query q;
    q.setConnection(conn_.get());
    q.setSqlText(QStringLiteral(
        "select op.*,\n(ifnull(op.bbrutto,0)-ifnull(op.bbezahlt,0)) boffen, \n"
        "(ifnull(op.fwbbrutto,0)-ifnull(op.fwbbezahlt,0)) fwboffen\nfrom op\norder by opa,buno"));
    q.open();
    EXPECT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.fields().last()->fieldName(), QStringLiteral("fwboffen"));
    EXPECT_EQ(q.fields().at(q.fields().size() - 2)->fieldName(), QStringLiteral("boffen"));
    EXPECT_EQ(q.fields().first()->fieldName().toUpper(), QStringLiteral("BUNO"));
    for (Field* f : q.fields())
        EXPECT_FALSE(f->fieldName().startsWith(QStringLiteral("qz_rowid"), Qt::CaseInsensitive));
    EXPECT_EQ(cellOf(q.fieldByName(QStringLiteral("boffen"))->value()), QStringLiteral("f:99.5"));
    EXPECT_EQ(cellOf(q.fieldByName(QStringLiteral("fwboffen"))->value()), QStringLiteral("f:0"));

    EXPECT_EQ(rowsOf(*conn_,
                     QStringLiteral(
                         "update op set mstufe = 4 where knummer in (select k_nummer from adressen where "
                         "ifnull(vkeinemahnung,0)=0 ) and status <> 2 and status <> 256 and mstufe = 3 and "
                         "m3datum is not null and m3datum + :m4tage < now()"),
                     {Variant(7)}),
              QStringLiteral("rows:1"));
    expectAnswers(
        {{"SELECT buno, mstufe FROM op ORDER BY buno", "BUNO|MSTUFE / s:RE1|i:4 / s:RE2|i:3 / s:RE3|i:3"}});
}

// The pallet step's "Merge into upalre" from the pallet rows of an invoice: matched rows get the
// new counts, the others are added; the counter-booking is left out.
TEST_P(SameAnswers, MergeUpdatesTheMatchedRowsAndAddsTheOthers) {
    const char* const pallets[] = {"('P1', 'RE7', 5, 0)", "('P2', 'RE7', 0, 3)",
                                   "('GEGENBUCHUNG', 'RE7', 0, 2)", "('P9', 'RE8', 1, 0)"};
    for (const char* p : pallets)
        conn_->execute(QStringLiteral("INSERT INTO upal (apos, reno, eingang, ausgang) VALUES ") +
                       QString::fromUtf8(p));
    const int p1 = scalar(QStringLiteral("SELECT mindex FROM upal WHERE apos = 'P1'")).toInt();
    conn_->execute(QStringLiteral("INSERT INTO upalre (palpos, palindex, renummer, eingang, ausgang) VALUES "
                                  "('P1', :i, 'RE7', 1, 1)"),
                   {Variant(p1)});
    const QString merge = QStringLiteral("MERGE INTO upalre r USING (SELECT mindex, apos, reno, eingang, "
                                         "ausgang FROM upal WHERE reno = :reno AND "
                                         "ifnull(apos, '') <> 'GEGENBUCHUNG') u ON r.palpos = ifnull(u.apos, "
                                         "'') AND r.palindex = u.mindex AND "
                                         "r.renummer = ifnull(u.reno, '') WHEN MATCHED THEN UPDATE SET "
                                         "eingang = u.eingang, ausgang = u.ausgang "
                                         "WHEN NOT MATCHED THEN INSERT (palpos, palindex, renummer, eingang, "
                                         "ausgang) VALUES (ifnull(u.apos, ''), "
                                         "u.mindex, ifnull(u.reno, ''), u.eingang, u.ausgang)");
    EXPECT_EQ(rowsOf(*conn_, merge, {Variant(QStringLiteral("RE7"))}), QStringLiteral("rows:2"));
    expectAnswers({{"SELECT palpos, renummer, eingang, ausgang FROM upalre ORDER BY palpos",
                    "PALPOS|RENUMMER|EINGANG|AUSGANG / s:P1|s:RE7|i:5|i:0 / s:P2|s:RE7|i:0|i:3"}});
}

INSTANTIATE_TEST_SUITE_P(Drivers, SameAnswers, ::testing::ValuesIn(driverParams()),
                         [](const ::testing::TestParamInfo<DriverParam>& info) {
                             return std::string(info.param.name);
                         });

// ROUND and TRUNCATE on the embedded database cut the 15-digit decimal a double stands for, as
// Qt's formatting gives its digits; checked against that rule over values of every magnitude,
// values halfway between two 15-digit decimals among them.
TEST(SqliteRounding, CutsTheFifteenDigitDecimalOfEveryValue) {
    const auto expected = [](double x, int digits, bool roundHalf) {
        if (x == 0) return x;
        const QString e = QString::number(x, 'e', 14);
        const qsizetype ePos = e.indexOf(QLatin1Char('e'));
        const int exponent = e.mid(ePos + 1).toInt();
        QString m = e.left(ePos);
        const bool negative = m.startsWith(QLatin1Char('-'));
        m.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
        qint64 mantissa = m.toLongLong();
        const int drop = -(exponent - 14) - digits;
        if (drop <= 0) return x;
        if (drop > 15) return 0.0;
        qint64 p = 1;
        for (int i = 0; i < drop; ++i)
            p *= 10;
        const qint64 rest = mantissa % p;
        mantissa /= p;
        if (roundHalf && rest * 2 >= p) ++mantissa;
        return QStringLiteral("%1%2e%3")
            .arg(negative ? QStringLiteral("-") : QString())
            .arg(mantissa)
            .arg(-digits)
            .toDouble();
    };
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    const auto collation = Collation::get(QString());
    registerSqliteFunctions(db, collation.get());
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT round(?1, ?2), truncate(?1, ?2)", -1, &st, nullptr), SQLITE_OK);
    std::vector<double> values{0.29,
                               19.99 * 100,
                               -1.239,
                               2.5,
                               -0.125,
                               1234.5678,
                               100000000000000.5,
                               -100000000000000.5,
                               0.1 + 0.2,
                               1e300,
                               5e-324,
                               123456789012345678.0};
    quint64 seed = 42;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        const double unit = double(seed >> 11) / double(1ULL << 53);
        const int scale = int((seed >> 3) % 24) - 8;
        values.push_back((seed & 1 ? -1 : 1) * unit * std::pow(10.0, scale));
        // Money as the bookings compute it: cents over a hundred times a rate.
        values.push_back(double(i) / 100 * 19);
    }
    for (const double x : values)
        for (const int digits : {-2, 0, 2, 4, 6}) {
            sqlite3_bind_double(st, 1, x);
            sqlite3_bind_int(st, 2, digits);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            EXPECT_EQ(sqlite3_column_double(st, 0), expected(x, digits, true)) << x << " " << digits;
            EXPECT_EQ(sqlite3_column_double(st, 1), expected(x, digits, false)) << x << " " << digits;
            sqlite3_reset(st);
        }
    sqlite3_finalize(st);
    sqlite3_close(db);
}

} // namespace qz::db::test
