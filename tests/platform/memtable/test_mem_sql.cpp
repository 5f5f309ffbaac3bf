/*
 * Runs SQL text against in-memory tables and checks both the answer rows and what is written back.
 * Each test registers its tables under a name by pointer, so a statement reads and changes the
 * caller's own table rather than a copy. The MemSql object then acts as the cursor over the rows
 * of a SELECT, while UPDATE, DELETE and INSERT report a count and are verified by moving the
 * table's own cursor.
 */
#include "platform/db/db_error.h"
#include "platform/memtable/mem_sql.h"

#include <gtest/gtest.h>

using qz::db::EDatabaseError;
using qz::db::FieldType;
using qz::memtable::MemSql;
using qz::memtable::MemTable;
using qz::rtl::Variant;

namespace {

// Seed data shared by the join and write-back tests. The counts and sums they expect are derived
// from these rows, so a change here has to be carried through to them.
struct Tables {
    MemTable kunden, auftraege;
    Tables() {
        kunden.fieldDefs().add(QStringLiteral("KNR"), FieldType::Integer);
        kunden.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 30);
        // The unique key on KNR is what later makes an UPDATE giving several customers the same
        // number fail.
        kunden.addIndex(QStringLiteral("PK"), QStringLiteral("KNR"), qz::memtable::ixUnique);
        kunden.open();
        kunden.appendRecord({Variant(1), Variant("Meier")});
        kunden.appendRecord({Variant(2), Variant("Müller")});
        kunden.appendRecord({Variant(3), Variant("Huber")});
        auftraege.fieldDefs().add(QStringLiteral("ANR"), FieldType::AutoInc);
        auftraege.fieldDefs().add(QStringLiteral("KNR"), FieldType::Integer);
        auftraege.fieldDefs().add(QStringLiteral("BETRAG"), FieldType::Currency);
        auftraege.fieldDefs().add(QStringLiteral("DATUM"), FieldType::Date);
        auftraege.open();
        // A null ANR lets the table number the record itself, so the three orders get 1, 2 and 3.
        // Raw currency counts ten-thousandths: 1005000 is 100.5, 20000 is 2 and 5000 is 0.5.
        auftraege.appendRecord({Variant::null(), Variant(1), Variant(qz::rtl::Currency::fromRaw(1005000)),
                                Variant::fromDate(45352)});
        auftraege.appendRecord({Variant::null(), Variant(2), Variant(qz::rtl::Currency::fromRaw(20000)),
                                Variant::fromDate(45353)});
        // Customer 1's second order has no date, so MAX(a.DATUM) in the join runs over a group
        // containing a null.
        auftraege.appendRecord(
            {Variant::null(), Variant(1), Variant(qz::rtl::Currency::fromRaw(5000)), Variant::null()});
    }
};

} // namespace

TEST(MemSql, JoinsTwoNamedTablesWithTypedColumns) {
    Tables t;
    MemSql sql;
    sql.addTable(QStringLiteral("kunden"), &t.kunden);
    sql.addTable(QStringLiteral("auftraege"), &t.auftraege);
    // The one positional value fills :p. Pattern m% lets Meier and Müller through; Huber fails it
    // and has no orders to join either, which leaves two groups.
    sql.execSql(
        QStringLiteral("SELECT TOP 5 k.NAME, SUM(a.BETRAG) AS SUMME, COUNT(*) AS N, MAX(a.DATUM) AS LETZT "
                       "FROM kunden k JOIN auftraege a ON a.KNR = k.KNR WHERE k.NAME LIKE :p GROUP BY k.NAME "
                       "ORDER BY k.NAME"),
        {Variant("m%")});
    ASSERT_TRUE(sql.active());
    ASSERT_EQ(sql.recordCount(), 2);
    // Result columns take their type and size from the source column, here the 30 characters given
    // in Tables, and COUNT(*) yields an integer.
    EXPECT_EQ(sql.fieldByName(QStringLiteral("NAME"))->dataType(), FieldType::String);
    EXPECT_EQ(sql.fieldByName(QStringLiteral("NAME"))->size(), 30);
    EXPECT_EQ(sql.fieldByName(QStringLiteral("N"))->dataType(), FieldType::Integer);
    sql.first();
    EXPECT_EQ(sql.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Meier"));
    // Meier's two orders add up to 100.5 + 0.5 = 101.0.
    EXPECT_DOUBLE_EQ(sql.fieldByName(QStringLiteral("SUMME"))->asFloat(), 101.0);
    EXPECT_EQ(sql.fieldByName(QStringLiteral("N"))->asInteger(), 2);
    sql.next();
    EXPECT_EQ(sql.fieldByName(QStringLiteral("NAME"))->asString(),
              QStringLiteral("Müller")); // LIKE without case, umlauts
}

TEST(MemSql, WritesChangesBackKeepingRecordIdentity) {
    Tables t;
    MemSql sql;
    // Registered in upper case but written in lower case in the statements, so table names have to
    // match without regard to case.
    sql.addTable(QStringLiteral("KUNDEN"), &t.kunden);
    sql.addTable(QStringLiteral("AUFTRAEGE"), &t.auftraege);
    // Huber is bookmarked before any statement runs. The UPDATE below does not select him, so the
    // bookmark must still find him afterwards.
    t.kunden.locate(QStringLiteral("KNR"), Variant(3));
    const qz::db::Bookmark huber = t.kunden.bookmark();

    // Orders above 1 are 100.5 for customer 1 and 2 for customer 2, so the subquery yields 1 and 2
    // and two records change.
    EXPECT_EQ(sql.execSql(QStringLiteral("UPDATE kunden SET NAME = NAME || '!' WHERE KNR IN (SELECT KNR FROM "
                                         "auftraege WHERE BETRAG > 1)")),
              2);
    // Two statements in one call return the sum of their counts: one record deleted plus one
    // inserted.
    EXPECT_EQ(
        sql.execSql(QStringLiteral(
            "DELETE FROM auftraege WHERE KNR = 2; INSERT INTO auftraege (KNR, BETRAG) VALUES (3, 7.5)")),
        2);
    EXPECT_FALSE(sql.active()); // no statement returned rows

    t.kunden.first();
    EXPECT_EQ(t.kunden.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Meier!"));
    t.kunden.setBookmark(huber);
    EXPECT_EQ(t.kunden.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Huber"));
    // Three orders, less the deleted one, plus the inserted one.
    ASSERT_EQ(t.auftraege.recordCount(), 3);
    t.auftraege.last();
    EXPECT_EQ(t.auftraege.fieldByName(QStringLiteral("KNR"))->asInteger(), 3);
    EXPECT_EQ(t.auftraege.fieldByName(QStringLiteral("BETRAG"))->asCurrency(),
              qz::rtl::Currency::fromRaw(75000));
    // The number is 4 although only three records exist: deleting order 2 does not free its
    // number.
    EXPECT_EQ(t.auftraege.fieldByName(QStringLiteral("ANR"))->asInteger(), 4); // auto-increment filled
    t.auftraege.first();
    // The first order was not touched by the statements and still has its date.
    EXPECT_DOUBLE_EQ(t.auftraege.fieldByName(QStringLiteral("DATUM"))->asDateTime(), 45352.0);

    // A change that breaks a unique index of the table is refused; the table stays as it was.
    EXPECT_THROW(sql.execSql(QStringLiteral("UPDATE kunden SET KNR = 1")), EDatabaseError);
    // Finding Müller! under key 2 shows that the refused UPDATE changed no key here and that the
    // earlier successful one still stands.
    EXPECT_EQ(t.kunden.lookup(QStringLiteral("KNR"), {Variant(2)}, QStringLiteral("NAME")).toString(),
              QStringLiteral("Müller!"));
    EXPECT_THROW(sql.execSql(QStringLiteral("SELECT * FROM nirgends")), EDatabaseError);
}

TEST(MemSql, NamedVariablesAreReadAsParametersBesideThePositionalValues) {
    Tables t;
    MemSql sql;
    sql.addTable(QStringLiteral("kunden"), &t.kunden);
    // Declared as Version, set as VERSION and read as :version: variable names ignore case.
    sql.declareVariable(QStringLiteral("Version"), FieldType::String, 6);
    sql.setVariable(QStringLiteral("VERSION"), Variant(QStringLiteral("315022")));
    // Declared but not given a value before the SELECT, so :leer reads as null.
    sql.declareVariable(QStringLiteral("Leer"), FieldType::Float, 10);
    // :knr is not a declared variable, so it takes the first positional value even though it is
    // the third parameter in the text. Declared names use up no positional values.
    sql.execSql(QStringLiteral("SELECT :version AS v, :leer AS l, NAME FROM kunden WHERE KNR = :knr"),
                {Variant(2)});
    ASSERT_EQ(sql.recordCount(), 1);
    EXPECT_EQ(sql.fieldByName(QStringLiteral("v"))->asString(), QStringLiteral("315022"));
    EXPECT_TRUE(sql.fieldByName(QStringLiteral("l"))->isNull());
    EXPECT_EQ(sql.fieldByName(QStringLiteral("NAME"))->asString(), QStringLiteral("Müller"));
    // A value is converted to the variable's type; an undeclared name is refused.
    sql.setVariable(QStringLiteral("leer"), Variant(2));
    // The integer 2 is stored as a double because the variable was declared Float.
    EXPECT_EQ(sql.variable(QStringLiteral("leer")).kind(), Variant::Kind::Double);
    EXPECT_THROW(sql.setVariable(QStringLiteral("fehlt"), Variant(1)), EDatabaseError);
    // Names come back in declaration order with their declared spelling, not the spelling used by
    // setVariable.
    EXPECT_EQ(sql.variableNames(), QStringList({QStringLiteral("Version"), QStringLiteral("Leer")}));
}

// A memo keeps the text it holds through SQL over the tables: '0042' and '1e3' look like numbers
// but stay what was stored, in the table and in the answer.
TEST(MemSql, MemoColumnsKeepTextsThatLookLikeNumbers) {
    MemTable notes;
    notes.fieldDefs().add(QStringLiteral("NR"), FieldType::Integer);
    notes.fieldDefs().add(QStringLiteral("TXT"), FieldType::Memo);
    notes.open();
    notes.appendRecord({Variant(1), Variant("0042")});
    notes.appendRecord({Variant(2), Variant("1e3")});
    MemSql sql;
    sql.addTable(QStringLiteral("notes"), &notes);
    sql.execSql(QStringLiteral("SELECT NR, TXT FROM notes ORDER BY NR"));
    ASSERT_EQ(sql.recordCount(), 2);
    sql.first();
    // Passing through a number would turn 0042 into 42 and 1e3 into 1000, so comparing the text
    // exposes any such conversion.
    EXPECT_EQ(sql.fieldByName(QStringLiteral("TXT"))->asString(), QStringLiteral("0042"));
    sql.next();
    EXPECT_EQ(sql.fieldByName(QStringLiteral("TXT"))->asString(), QStringLiteral("1e3"));
    // The write path is checked as well: a numeric detour would store 7 instead of 007.
    EXPECT_EQ(sql.execSql(QStringLiteral("UPDATE notes SET TXT = '007' WHERE NR = 1")), 1);
    notes.first();
    EXPECT_EQ(notes.fieldByName(QStringLiteral("TXT"))->asString(), QStringLiteral("007"));
}
