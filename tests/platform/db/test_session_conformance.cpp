// Conformance of sessions on every driver: transactions, locks held by a second connection,
// exclusive use, the dialect constructs, system procedures, case rules and bad input.
#include "db_fixture.h"

#include "platform/inifile/ini_file.h"

#include <QFile>
#include <QTemporaryDir>

namespace qz::db::test {

using qz::rtl::Variant;

// A second connection acts as the witness here: rows appended on conn_ must stay invisible to it
// until commit. The first transaction adds two records and rolls back, so both sides end at 0. The
// second adds one and commits, so the other side counts 1.
TEST_P(DbTest, TransactionsCommitOrRollBackForOtherConnections) {
    auto other = newConnection();
    other->open();
    // The query is local to the call, so each count runs the statement anew on the connection
    // passed in and leaves no cursor open on it afterwards.
    auto count = [&](Connection& c) {
        Query q;
        q.setConnection(&c);
        q.setSqlText(QStringLiteral("SELECT count(*) FROM adressen"));
        q.open();
        return q.fields().first()->asInteger();
    };
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    conn_->beginTransaction();
    EXPECT_TRUE(conn_->transactionActive());
    // Transactions do not nest. The refused second start must leave the first one running, because
    // the two appends below still have to disappear with its rollback.
    EXPECT_THROW(conn_->beginTransaction(), EDatabaseError);
    t->appendRecord({Variant(1), Variant("eins")});
    t->appendRecord({Variant(2), Variant("zwei")});
    EXPECT_EQ(count(*other), 0); // not yet committed
    conn_->rollback();
    EXPECT_EQ(count(*conn_), 0);
    // The table stayed open across the rollback, so it is read again before its record count is
    // compared with the database.
    t->refresh();
    EXPECT_EQ(t->recordCount(), 0);

    conn_->beginTransaction();
    t->appendRecord({Variant(3), Variant("drei")});
    conn_->commit();
    EXPECT_EQ(count(*other), 1);
    // The commit above ended the transaction, so there is nothing left to commit and a second call
    // is an error.
    EXPECT_THROW(conn_->commit(), EDatabaseError);
}

// Walks one transaction through a released savepoint, one rolled back after an error, and an
// unknown one. Row 1 is kept by the release, rows 2 and 3 go with the rollback to the savepoint,
// and row 4 comes after the last error, which leaves r1 and r4 to be committed.
TEST_P(DbTest, OwnSavepointsNestInsideATransaction) {
    auto count = [&]() { return scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(); };
    // QString::arg replaces both places marked %1, so add(2) inserts number 2 with the text 'r2'.
    auto add = [&](int n) {
        conn_->execute(QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz) VALUES (%1, 'r%1')").arg(n));
    };
    // Savepoint statements go both straight to the driver session and through conn_->execute. Both
    // ways must reach the same transaction, since a savepoint set by one is released by the other
    // below.
    DriverConnection& d = conn_->session();
    conn_->beginTransaction();
    // A row kept: its savepoint released after statements of its own.
    d.executeNative(QStringLiteral("SAVEPOINT row"));
    add(1);
    EXPECT_EQ(count(), 1);
    d.executeNative(QStringLiteral("RELEASE SAVEPOINT row"));
    // A row undone after a failing statement, which undid only itself.
    conn_->execute(QStringLiteral("SAVEPOINT row"));
    add(2);
    // Number 2 exists already, so the insert fails. PostgreSQL on its own would refuse further
    // statements in the transaction after an error; that add(3) works and the count is 3 (rows 1,
    // 2 and 3) shows that the failure stayed within its statement.
    EXPECT_THROW(add(2), EDatabaseError);
    add(3);
    EXPECT_EQ(count(), 3);
    // Rolling back to a savepoint undoes what followed it but keeps the savepoint itself, which is
    // why the release below still finds the name.
    conn_->execute(QStringLiteral("ROLLBACK TO SAVEPOINT row"));
    EXPECT_EQ(count(), 1);
    d.executeNative(QStringLiteral("RELEASE SAVEPOINT row"));
    // An unknown savepoint is an error that leaves the transaction usable.
    EXPECT_THROW(d.executeNative(QStringLiteral("RELEASE SAVEPOINT nope")), EDatabaseError);
    add(4);
    conn_->commit();
    // The inner ORDER BY fixes the order in which the texts are joined; without it the comparison
    // would depend on the order the rows happen to be read.
    EXPECT_EQ(
        scalar(QStringLiteral(
                   "SELECT group_concat(k_kurz, ',') FROM (SELECT k_kurz FROM adressen ORDER BY k_nummer)"))
            .toString(),
        QStringLiteral("r1,r4"));
}

TEST_P(DbTest, IntegerLiteralsStoreInLogicalColumns) {
    // Scripts write 0 / 1 for Boolean columns, as SQLite stores them.
    conn_->execute(
        QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz, sgesperrt, mwst) VALUES (1, 'eins', 1, 0)"));
    // Upper case names must reach the same table and columns as the lower case ones in the insert
    // above.
    conn_->execute(QStringLiteral("UPDATE ADRESSEN SET SAG = 1, SAB = 0 WHERE K_NUMMER = 1"));
    auto q = query(QStringLiteral("SELECT sgesperrt, mwst, sag, sab FROM adressen"));
    q->open();
    EXPECT_EQ((std::vector<bool>{q->fields()[0]->asBoolean(), q->fields()[1]->asBoolean(),
                                 q->fields()[2]->asBoolean(), q->fields()[3]->asBoolean()}),
              (std::vector<bool>{true, false, true, false}));
    // A table of the caller's, and the same name made again with a number column.
    conn_->execute(QStringLiteral("CREATE TABLE merk (k INTEGER, f LOGICAL)"));
    conn_->execute(QStringLiteral("INSERT INTO merk (k, f) VALUES (1, 1)"));
    // The column stands alone as a condition, which works just when the 1 was stored as a true
    // logical value.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM merk WHERE f")).toInt(), 1);
    conn_->execute(QStringLiteral("DROP TABLE merk"));
    conn_->execute(QStringLiteral("CREATE TABLE merk (k INTEGER, f INTEGER)"));
    // The value 5 is neither 0 nor 1. If the logical type of the dropped column f were still
    // remembered under this table name, the 5 would not come back as a number.
    conn_->execute(QStringLiteral("INSERT INTO merk (k, f) VALUES (2, 5)"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT f FROM merk")).toInt(), 5);
}

// Locks are taken directly on the sessions by table name and row number, without any record being
// edited. The result is the first number in the order of the list that another connection holds,
// or -1 when there is none, also for an empty list.
TEST_P(DbTest, RowsLockedElsewhereAreFoundInTheOrderGiven) {
    auto other = newConnection();
    other->open();
    DriverConnection& mine = conn_->session();
    DriverConnection& theirs = other->session();
    const QString t = QStringLiteral("positionen");
    ASSERT_TRUE(theirs.tryLockRow(t, 3));
    ASSERT_TRUE(theirs.tryLockRow(t, 1));
    ASSERT_TRUE(theirs.tryLockRow(QStringLiteral("posfz"), 7)); // another table's row 7
    ASSERT_TRUE(mine.tryLockRow(t, 5));                         // held here: not elsewhere
    // In {5, 1, 3} row 5 is skipped because this connection holds it, so the answer is 1. In {3,
    // 1} both are locked elsewhere and the list order decides for 3, not the smaller number. In
    // {5, 7} row 7 is locked in posfz but not in this table, so the answer is -1.
    const struct {
        std::vector<qint64> rows;
        qint64 first;
    } cases[] = {
        {{5, 1, 3}, 1}, {{3, 1}, 3},    {{5, 7}, -1}, {{2, 4, 6}, -1}, // 3 lies between 2 and 4
        {{}, -1},       {{9, 8, 3}, 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mine.firstRowLockedElsewhere(t, c.rows), c.first) << c.rows.size();
    // The question takes no lock and leaves this connection's own as they are.
    EXPECT_FALSE(theirs.tryLockRow(t, 5));
    // Row 2 was part of the question {2, 4, 6}. That the other connection can still lock it shows
    // that asking left no lock behind.
    EXPECT_TRUE(theirs.tryLockRow(t, 2));
    theirs.unlockRow(t, 2);
    theirs.unlockRow(t, 1);
    // Row 1 has just been released, so the search passes over it and finds 3, which is still held.
    EXPECT_EQ(mine.firstRowLockedElsewhere(t, {1, 3}), 3);
    mine.unlockRow(t, 5);
}

// Both tables are ordered by K_NUMMER and start on record 1. An edit takes the record's lock and a
// post or cancel gives it back; a second connection that wants the same record gets ERecordLocked.
TEST_P(DbTest, RowLocksOfOneConnectionStopAnotherAtOnce) {
    addAddress(1, QStringLiteral("eins"));
    addAddress(2, QStringLiteral("zwei"));
    auto other = newConnection();
    other->open();
    auto mine = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    Table theirs;
    theirs.setConnection(other.get());
    theirs.setTableName(QStringLiteral("ADRESSEN"));
    theirs.setIndexName(QStringLiteral("K_NUMMER"));
    mine->open();
    theirs.open();

    mine->edit(); // locks record 1
    EXPECT_THROW(theirs.edit(), ERecordLocked);
    // A refused edit must not leave the table half in edit state, since the delete and the move to
    // the next record below start from browsing.
    EXPECT_EQ(theirs.state(), Dataset::State::Browse);
    EXPECT_THROW(theirs.deleteRecord(), ERecordLocked);
    theirs.next();
    theirs.edit(); // another record is free
    theirs.cancel();
    // A query over the same table on the other connection meets the same lock.
    Query live;
    live.setConnection(other.get());
    // Without this request the query could not be edited at all, and the error would say nothing
    // about the lock.
    live.setRequestLive(true);
    live.setSqlText(QStringLiteral("SELECT * FROM adressen WHERE k_nummer = 1"));
    live.open();
    EXPECT_THROW(live.edit(), ERecordLocked);

    mine->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("EINS"));
    mine->post(); // releases the lock
    theirs.first();
    theirs.edit(); // reads the record afresh under the lock
    EXPECT_EQ(theirs.fieldByName(QStringLiteral("K_KURZ"))->asString(), QStringLiteral("EINS"));
    theirs.fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("eins!"));
    theirs.post();

    // A lock ends with its connection.
    live.edit();
    // The live query now holds record 1, on which this table still stands, so the roles are
    // reversed: the lock works in both directions.
    EXPECT_THROW(mine->edit(), ERecordLocked);
    // The edit was neither posted nor cancelled. After the query and its connection are closed,
    // record 1 must be free for this connection again.
    live.close();
    other->close();
    mine->edit();
    mine->cancel();
}

// Exclusion is checked from both sides: an exclusive open fails while another connection has the
// table open, and a plain open fails while the table is held exclusively. Each refused table
// object is opened again once the other side has closed, so a failed open must leave it reusable.
TEST_P(DbTest, ExclusiveUseExcludesOtherConnections) {
    auto other = newConnection();
    other->open();
    Table shared;
    shared.setConnection(other.get());
    shared.setTableName(QStringLiteral("NLDATEN00"));
    shared.open();
    auto ex = table(QStringLiteral("NLDATEN00"), QStringLiteral("ADS_DEFAULT"));
    ex->setExclusive(true);
    EXPECT_THROW(ex->open(), EDatabaseError);
    EXPECT_FALSE(ex->active());
    shared.close();
    ex->open();
    Table late;
    late.setConnection(other.get());
    late.setTableName(QStringLiteral("NLDATEN00"));
    EXPECT_THROW(late.open(), EDatabaseError);
    ex->close();
    late.open();
}

TEST_P(DbTest, DialectConstructsRunUnchanged) {
    // The names are "Name 1" to "Name 5" except for record 3, whose name is passed as a null
    // string and must read as NULL. Several counts below depend on this gap.
    for (int n = 1; n <= 5; ++n)
        addAddress(n, QStringLiteral("k%1").arg(n), n == 3 ? QString() : QStringLiteral("Name %1").arg(n));
    // Runs a statement and returns one column as texts in record order, so the cases below can
    // check both which rows come back and their sequence.
    auto values = [&](const QString& sql, const QString& field) {
        auto q = query(sql);
        q->open();
        return column(*q, field);
    };
    EXPECT_EQ(values(QStringLiteral("SELECT TOP 2 k_nummer FROM adressen ORDER BY k_nummer DESC"),
                     QStringLiteral("k_nummer")),
              QStringList({"5", "4"}));
    // START AT counts from 1: of the numbers 1 to 5, the third and fourth remain. The keywords are
    // in lower case here and must be recognised all the same.
    EXPECT_EQ(values(QStringLiteral("select top 2 start at 3 k_nummer from adressen order by k_nummer"),
                     QStringLiteral("k_nummer")),
              QStringList({"3", "4"}));
    // The limit belongs to the subquery and must stay inside its parentheses, so the outer
    // statement sees the single number 1.
    EXPECT_EQ(values(QStringLiteral("SELECT k_nummer FROM adressen WHERE k_nummer IN (SELECT TOP 1 k_nummer "
                                    "FROM adressen ORDER BY k_nummer) "),
                     QStringLiteral("k_nummer")),
              QStringList({"1"}));
    EXPECT_EQ(values(QStringLiteral("SELECT IFNULL(k_name, 'leer') AS n FROM adressen WHERE k_nummer = 3"),
                     QStringLiteral("n")),
              QStringList({"leer"}));
    // Literals and comments keep what looks like syntax.
    EXPECT_EQ(values(QStringLiteral(
                         "SELECT 'TOP 5 :p ?' AS t /* TOP 1 */ FROM adressen -- :x\nWHERE k_nummer = :n"),
                     QStringLiteral("t"))
                  .size(),
              0);
    auto q = query(QStringLiteral(
        "SELECT 'a:b ''TOP 1''' AS t, k_nummer FROM adressen WHERE k_nummer = :N OR k_nummer = :n"));
    ASSERT_EQ(q->paramCount(), 1); // names compare without case
    // The one value fills both places of the parameter, so the statement finds exactly record 2.
    // The colon inside the quoted text must not count as a parameter.
    q->setParamValue(QStringLiteral("n"), Variant(2));
    q->open();
    EXPECT_EQ(q->fieldByName(QStringLiteral("t"))->asString(), QStringLiteral("a:b 'TOP 1'"));
    EXPECT_EQ(q->recordCount(), 1);

    EXPECT_EQ(scalar(QStringLiteral("SELECT CONVERT('42', SQL_INTEGER) + 1")).toInt(), 43);
    // 2024 is a leap year: three days after 27 February pass the 28th and 29th and end on 1 March.
    EXPECT_EQ(scalar(QStringLiteral("SELECT TIMESTAMPADD(SQL_TSI_DAY, 3, '2024-02-27')")).toDateTime(),
              qz::rtl::EncodeDate(2024, 3, 1));
    EXPECT_EQ(scalar(QStringLiteral("SELECT YEAR(CURDATE())")).toInt() > 2000, true);
    // Differences count completed units. From 31 January to 29 February no full month has passed,
    // giving 0; from 1 March 2020 to 29 February 2024 the fourth year lacks a day, giving 3; 150
    // minutes make 2 hours. The address counts treat record 3's NULL name as no match, also under
    // NOT LIKE, and 'name 1' matches "Name 1" without regard to case, which leaves records 2, 4
    // and 5.
    const struct {
        const char* sql;
        int expected;
    } numbers[] = {
        {"SELECT TIMESTAMPDIFF(SQL_TSI_DAY, '2024-02-27', '2024-03-01')", 3},
        {"SELECT TIMESTAMPDIFF(SQL_TSI_MONTH, '2024-01-31', '2024-02-29')", 0},
        {"SELECT TIMESTAMPDIFF(SQL_TSI_YEAR, '2020-03-01', '2024-02-29')", 3},
        {"SELECT TIMESTAMPDIFF(SQL_TSI_HOUR, '2024-03-01 10:00:00', TIMESTAMPADD(SQL_TSI_MINUTE, 150, "
         "'2024-03-01 10:00:00'))",
         2},
        {"SELECT IIF(2 > 1, 7, 8)", 7},
        {"SELECT count(*) FROM adressen WHERE sgesperrt = 0 AND NOT k_name LIKE '%3'", 4},
        {"SELECT count(*) FROM (SELECT k_nummer FROM adressen WHERE k_name NOT LIKE 'name 1')", 3},
        {"SELECT length(group_concat(k_nummer)) FROM adressen", 9},
        {"SELECT count(*) FROM adressen WHERE upper(k_nummer) = '2' OR lower(k_name) = lower('NAME 4')", 2},
    };
    for (const auto& n : numbers)
        EXPECT_EQ(scalar(QString::fromUtf8(n.sql)).toInt(), n.expected) << n.sql;
    // The pattern is put together in SQL from a parameter, "NAME" and "%", and must still match
    // without case. A bound false has to compare with the logical column. The NULL name drops out,
    // leaving 4.
    EXPECT_EQ(
        scalar(QStringLiteral("SELECT count(*) FROM adressen WHERE k_name LIKE :p || '%' AND sgesperrt = :b"),
               {Variant("NAME"), Variant(false)})
            .toInt(),
        4);
    // LEFT counts characters, not bytes: two characters of 'müller' are 'mü', although the ü takes
    // two bytes in UTF-8.
    EXPECT_EQ(scalar(QStringLiteral("SELECT UCASE(LEFT('müller', 2)) || RIGHT('abc', 1)")).toString(),
              QStringLiteral("MÜc"));

    // The last auto-increment value, in SQL and through the connection (0 before any).
    {
        // The value belongs to a connection, so a new one that has inserted nothing is used to see
        // the 0.
        auto fresh = newConnection();
        fresh->open();
        auto q = std::make_unique<Query>();
        q->setConnection(fresh.get());
        q->setSqlText(QStringLiteral("SELECT LASTAUTOINC(CONNECTION) AS n"));
        q->open();
        EXPECT_EQ(q->fieldByName(QStringLiteral("n"))->asInteger(), 0);
        EXPECT_EQ(fresh->lastAutoIncValue(), 0);
    }
    Query ins;
    ins.setConnection(conn_.get());
    ins.setSqlText(QStringLiteral("INSERT INTO kd03 (k_nummer, name) VALUES (:k, :name)"));
    ins.setParamValue(QStringLiteral("k"), Variant(1));
    // The quote, the semicolon and the statement in this text are data. As a bound value it must
    // come back letter for letter, and none of it may run.
    ins.setParamValue(QStringLiteral("name"), Variant("Herr O'Neil; DROP TABLE adressen"));
    EXPECT_EQ(ins.execSQL(), 1);
    // The same number must be reported in three places: by the query that inserted, by LASTAUTOINC
    // in a later statement, and as the mindex of the stored row.
    const qint64 id = ins.lastAutoIncValue();
    EXPECT_GT(id, 0);
    EXPECT_EQ(scalar(QStringLiteral("SELECT LASTAUTOINC(STATEMENT)")).toInt(), id);
    EXPECT_EQ(scalar(QStringLiteral("SELECT name FROM kd03 WHERE mindex = ?"),
                     {Variant(static_cast<long long>(id))})
                  .toString(),
              QStringLiteral("Herr O'Neil; DROP TABLE adressen"));

    // Scripts: statements separated by ";" (also inside the text of a procedure call).
    Query script;
    script.setConnection(conn_.get());
    // One value for :k serves all three statements, so parameters are matched by name across the
    // whole script. The comment after the last semicolon must not be taken for a further
    // statement.
    script.setSqlText(QStringLiteral(
        "DELETE FROM kdkat WHERE k_nummer = :k; INSERT INTO kdkat (k_nummer, katid) VALUES (:k, 1);\n"
        "INSERT INTO kdkat (k_nummer, katid) VALUES (:k, 2); -- done"));
    script.setParamValue(QStringLiteral("k"), Variant(4));
    script.execSQLScript();
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM kdkat WHERE k_nummer = 4")).toInt(), 2);

    // The server's installation data.
    auto info = query(QStringLiteral("EXECUTE PROCEDURE sp_mgGetInstallInfo();"));
    info->open();
    EXPECT_EQ(info->recordCount(), 1);
    for (const char* col :
         {"SerialNumber", "Owner", "UserOption", "Version", "InstallDate", "EvalExpireDate", "ANSI", "OEM"})
        EXPECT_NE(info->findField(QString::fromLatin1(col)), nullptr) << col;
    // The name follows the collation in use: after the switch to Turkish rules in
    // CaseRulesFollowTheCollation the same column reads "Turkish".
    EXPECT_EQ(info->fieldByName(QStringLiteral("ANSI"))->asString(), QStringLiteral("German"));
    EXPECT_EQ(conn_->connectionType(), conn_->session().dialect() == sql::Target::PostgreSQL
                                           ? QStringLiteral("REMOTE")
                                           : QStringLiteral("LOCAL"));
}

// A query is live when it was asked to be and its statement allows it. The edits, the append and
// the delete below go through the result set and are then checked with separate statements against
// the table itself.
TEST_P(DbTest, LiveQueriesWriteThroughAndStaticOnesRefuse) {
    addAddress(1, QStringLiteral("eins"), QStringLiteral("Eins"));
    addAddress(2, QStringLiteral("zwei"), QStringLiteral("Zwei"));
    auto live = query(QStringLiteral("SELECT a.k_nummer, a.k_kurz, upper(a.k_name) AS big FROM adressen a "
                                     "WHERE a.k_nummer > :n ORDER BY 1"));
    live->setRequestLive(true);
    live->setParamValue(QStringLiteral("n"), Variant(0));
    live->open();
    ASSERT_TRUE(live->isLive());
    // This column is computed by upper(), so there is no table column to write to. It is read-only
    // while the rest of the record stays editable.
    EXPECT_TRUE(live->fieldByName(QStringLiteral("big"))->readOnly());
    live->edit();
    live->fieldByName(QStringLiteral("k_kurz"))->setAsString(QStringLiteral("EINS"));
    live->post();
    live->append();
    live->fieldByName(QStringLiteral("k_nummer"))->setAsInteger(3);
    live->fieldByName(QStringLiteral("k_kurz"))->setAsString(QStringLiteral("drei"));
    live->post();
    // The filter leaves only record 2 visible, which makes it the current one, so the delete
    // removes "zwei" and neither of the rows written above.
    live->setFilter(QStringLiteral("k_nummer = 2"));
    live->setFiltered(true);
    live->deleteRecord();
    EXPECT_EQ(
        scalar(QStringLiteral(
                   "SELECT group_concat(k_kurz, ',') FROM (SELECT k_kurz FROM adressen ORDER BY k_nummer)"))
            .toString(),
        QStringLiteral("EINS,drei"));

    // Refresh runs the statement again and keeps the current record.
    live->setFiltered(false);
    live->first();
    conn_->execute(QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz) VALUES (7, 'sieben')"));
    // The row was inserted past the open query, which keeps its two records until it is refreshed.
    // Number 7 satisfies k_nummer > 0, so the refresh brings the count to 3.
    EXPECT_EQ(live->recordCount(), 2);
    live->refresh();
    EXPECT_EQ(live->recordCount(), 3);
    EXPECT_EQ(live->fieldByName(QStringLiteral("k_kurz"))->asString(), QStringLiteral("EINS"));

    auto joined = query(QStringLiteral(
        "SELECT a.k_kurz, d.debitor FROM adressen a LEFT JOIN kd_deb d ON a.k_nummer = d.k_nummer"));
    joined->setRequestLive(true);
    joined->open();
    // A join cannot be written back to one table. Asking for a live result is no error in itself:
    // the query opens as a static one, and the refusal comes with the first edit.
    EXPECT_FALSE(joined->isLive());
    EXPECT_THROW(joined->edit(), EDatabaseError);
    auto plain = query(QStringLiteral("SELECT * FROM adressen"));
    plain->open();
    // The statement could be live, but nobody asked for it, so the result stays static and refuses
    // the append.
    EXPECT_THROW(plain->append(), EDatabaseError);

    // The table named in upper case without quotes (PostgreSQL stores the name in lower case).
    auto upperName = query(QStringLiteral("SELECT * FROM ADRESSEN WHERE K_NUMMER = 1"));
    upperName->setRequestLive(true);
    upperName->open();
    ASSERT_TRUE(upperName->isLive());
    upperName->edit();
    upperName->fieldByName(QStringLiteral("K_NAME"))->setAsString(QStringLiteral("Neu"));
    upperName->post();
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_name FROM adressen WHERE k_nummer = 1")).toString(),
              QStringLiteral("Neu"));
}

TEST_P(DbTest, LiveQueryAppendsShowWhatTheDatabaseStored) {
    auto live = query(QStringLiteral("SELECT * FROM kd03 ORDER BY mindex"));
    live->setRequestLive(true);
    live->open();
    ASSERT_TRUE(live->isLive());
    // Records of the same columns one after another: each shows its own row, key and defaults.
    for (const QString& name : {QStringLiteral("Frau Meier"), QStringLiteral("Herr Kraus")}) {
        live->append();
        live->fieldByName(QStringLiteral("NAME"))->setAsString(name);
        live->post();
        // The test sets only NAME, so this key was assigned by the database. It must be in the
        // record right after the post, and looking up the row by it must give the name just
        // written.
        const int id = live->fieldByName(QStringLiteral("MINDEX"))->asInteger();
        EXPECT_EQ(scalar(QStringLiteral("SELECT name FROM kd03 WHERE mindex = ?"), {id}).toString(), name);
        EXPECT_EQ(live->fieldByName(QStringLiteral("NAME"))->asString(), name);
    }
    // The record's row id is the stored one: an edit writes that row.
    live->first();
    live->edit();
    live->fieldByName(QStringLiteral("NAME"))->setAsString(QStringLiteral("Frau Maier"));
    live->post();
    EXPECT_EQ(scalar(QStringLiteral("SELECT group_concat(name, ',') FROM (SELECT name FROM kd03 ORDER BY "
                                    "mindex)"))
                  .toString(),
              QStringLiteral("Frau Maier,Herr Kraus"));

    auto addresses = query(QStringLiteral("SELECT * FROM adressen"));
    addresses->setRequestLive(true);
    addresses->open();
    addresses->append();
    addresses->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(5);
    addresses->fieldByName(QStringLiteral("K_KURZ"))->setAsString(QStringLiteral("fuenf"));
    addresses->post();
    EXPECT_EQ(addresses->fieldByName(QStringLiteral("MWST"))->asBoolean(), true); // column defaults
    EXPECT_EQ(addresses->fieldByName(QStringLiteral("NL"))->asInteger(), 0);

    // The triggers below are written in SQLite's syntax, so the test ends here for the other
    // drivers.
    if (QLatin1String(GetParam().name) != QLatin1String("SQLite")) return;
    // A table with a trigger, also a temporary one, gives the record as its statement wrote it.
    for (const char* kind : {"", "TEMP "}) {
        conn_->execute(
            QStringLiteral("CREATE %1TRIGGER adressen_name AFTER INSERT ON adressen BEGIN UPDATE "
                           "adressen SET k_name = 'vom Trigger' WHERE k_nummer = new.k_nummer; END")
                .arg(QLatin1String(kind)));
        auto triggered = query(QStringLiteral("SELECT * FROM adressen"));
        triggered->setRequestLive(true);
        triggered->open();
        triggered->append();
        // An empty kind starts with the terminating zero and gives 6, "TEMP " gives 7. The numbers
        // must differ because the row of the first pass is still in the table during the second.
        const int number = *kind ? 7 : 6;
        triggered->fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(number);
        triggered->fieldByName(QStringLiteral("K_NAME"))->setAsString(QStringLiteral("geschrieben"));
        triggered->post();
        // The trigger changes the row after the insert. The record keeps "geschrieben" as it was
        // posted, while the table already holds the trigger's text.
        EXPECT_EQ(triggered->fieldByName(QStringLiteral("K_NAME"))->asString(), QStringLiteral("geschrieben"))
            << kind;
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT k_name FROM adressen WHERE k_nummer = ?"), {number}).toString(),
            QStringLiteral("vom Trigger"));
        // The name must be free for the second pass, and with the first trigger gone that pass
        // tests the temporary one alone.
        conn_->execute(QStringLiteral("DROP TRIGGER adressen_name"));
    }
}

TEST_P(DbTest, CaseRulesFollowTheCollation) {
    addAddress(1, QStringLiteral("mz"), QStringLiteral("Mz"));
    addAddress(2, QStringLiteral("mueller"), QStringLiteral("Mueller"));
    addAddress(3, QStringLiteral("müller"), QStringLiteral("Müller"));
    addAddress(4, QStringLiteral("istanbul"), QStringLiteral("İSTANBUL"));
    // The ß has no single capital here and becomes SS, so the result is one character longer than
    // the input. Code around upper() must not assume equal lengths.
    EXPECT_EQ(scalar(QStringLiteral("SELECT upper('müßig ölig')")).toString(), QStringLiteral("MÜSSIG ÖLIG"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT lower('ÄRGER')")).toString(), QStringLiteral("ärger"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen WHERE k_name LIKE 'MÜ%'")).toInt(), 1);
    EXPECT_EQ(scalar(QStringLiteral("SELECT lower('I')")).toString(), QStringLiteral("i"));
    // Plain ASCII, with and without capitals, and mixed with other letters.
    for (const auto& [text, lower] :
         std::initializer_list<std::pair<const char*, const char*>>{{"setup/bu-12_x", "setup/bu-12_x"},
                                                                    {"BuCreatePos_U 7", "bucreatepos_u 7"},
                                                                    {"Straße ÄRGER Ok", "straße ärger ok"}})
        EXPECT_EQ(scalar(QStringLiteral("SELECT lower(:t)"), {Variant(QString::fromUtf8(text))}).toString(),
                  QString::fromUtf8(lower))
            << text;
    // By plain character codes ü comes after z, which would give Mueller, Mz, Müller. The
    // collation sorts it with the u instead.
    auto q = query(QStringLiteral("SELECT k_name FROM adressen WHERE k_nummer < 4 ORDER BY k_name"));
    q->open();
    EXPECT_EQ(column(*q, QStringLiteral("k_name")), QStringList({"Mueller", "Müller", "Mz"}));
    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    t->open();
    EXPECT_TRUE(t->locate(QStringLiteral("K_NAME"), Variant("MÜLLER"), loCaseInsensitive));
    // The stored name begins with the dotted capital İ, which is not the capital of i under the
    // German rules, so the search must fail.
    EXPECT_FALSE(t->locate(QStringLiteral("K_NAME"), Variant("istanbul"), loCaseInsensitive));

    // Under Turkish rules the dotted and dotless I are their own letters.
    useCollation(QStringLiteral("ANSI:tr_TR"));
    // Address 4 is added a second time, and the LIKE count below expects a single match, so the
    // change of collation has to start without the earlier rows.
    addAddress(4, QStringLiteral("istanbul"), QStringLiteral("İSTANBUL"));
    addAddress(5, QStringLiteral("isparta"), QStringLiteral("ISPARTA"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT upper('istanbul')")).toString(), QStringLiteral("İSTANBUL"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT lower('ISPARTA')")).toString(), QStringLiteral("ısparta"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT lower('Izmir Mix')")).toString(), QStringLiteral("ızmir mix"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT lower('izmir')")).toString(), QStringLiteral("izmir"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen WHERE k_name LIKE 'ist%'")).toInt(), 1);
    auto tr = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_NUMMER"));
    tr->open();
    EXPECT_TRUE(tr->locate(QStringLiteral("K_NAME"), Variant("istanbul"), loCaseInsensitive));
    // ISPARTA begins with the dotless capital, whose small letter is ı, so a search with a dotted
    // i does not find it even without regard to case.
    EXPECT_FALSE(tr->locate(QStringLiteral("K_NAME"), Variant("isparta"), loCaseInsensitive));
    auto info = query(QStringLiteral("EXECUTE PROCEDURE sp_mgGetInstallInfo()"));
    info->open();
    EXPECT_EQ(info->fieldByName(QStringLiteral("ANSI"))->asString(), QStringLiteral("Turkish"));
}

TEST_P(DbTest, BadInputGivesClearErrorsAndWritesNothing) {
    // Runs an action that has to throw EDatabaseError with the offending name in its message.
    // Returning normally is recorded as a failure, and an exception of another type is not caught
    // here, so it fails the test as well.
    auto expectError = [](const std::function<void()>& f, const QString& mustName) {
        try {
            f();
            ADD_FAILURE() << "no error for " << mustName.toStdString();
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.message().contains(mustName, Qt::CaseInsensitive)) << e.message().toStdString();
        }
    };
    auto missing = table(QStringLiteral("NOSUCHTABLE"));
    expectError([&] { missing->open(); }, QStringLiteral("NOSUCHTABLE"));
    // A failed open must leave the table closed, not half open.
    EXPECT_FALSE(missing->active());
    auto badIndex = table(QStringLiteral("ADRESSEN"), QStringLiteral("NOSUCHINDEX"));
    expectError([&] { badIndex->open(); }, QStringLiteral("NOSUCHINDEX"));
    auto bad = query(QStringLiteral("SELEKT * FROM adressen"));
    expectError([&] { bad->open(); }, QStringLiteral("SELEKT"));
    auto noCol = query(QStringLiteral("SELECT nosuchcolumn FROM adressen"));
    expectError([&] { noCol->open(); }, QStringLiteral("nosuchcolumn"));
    expectError([&] { conn_->execute(QStringLiteral("SELECT 'unterminated")); },
                QStringLiteral("unterminated"));
    expectError([&] { conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_NoSuchThing()")); },
                QStringLiteral("sp_NoSuchThing"));
    auto t = table(QStringLiteral("ADRESSEN"));
    t->open();
    expectError([&] { t->fieldByName(QStringLiteral("NOSUCHFIELD")); }, QStringLiteral("NOSUCHFIELD"));
    auto p = query(QStringLiteral("SELECT * FROM adressen WHERE k_nummer = :nummer"));
    // The statement does have a parameter, :nummer. The misspelled name must be reported instead
    // of being matched to something close.
    expectError([&] { p->paramByName(QStringLiteral("nummr")); }, QStringLiteral("nummr"));

    // A script that fails in its second statement leaves nothing of the first.
    addAddress(1, QStringLiteral("eins"));
    // The DELETE succeeds by itself and only the INSERT fails, so the address can survive only if
    // the script runs as a unit and is undone as a whole.
    expectError(
        [&] { conn_->executeScript(QStringLiteral("DELETE FROM adressen; INSERT INTO nosuch VALUES (1)")); },
        QStringLiteral("nosuch"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(), 1);

    // A file that is no database, and a database that is not there.
    QTemporaryDir dir;
    QFile junk(dir.filePath(QStringLiteral("junk.add")));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // 4096 bytes of x are no valid database header, so the file exists and can be read but must be
    // refused.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    // Both paths go through the same checks: the error names the path and the connection stays
    // closed. The login prompt is off so that nothing waits for input.
    for (const QString& path : {junk.fileName(), dir.filePath(QStringLiteral("missing.add"))}) {
        Connection c;
        c.setConnectPath(path);
        c.setLoginPrompt(false);
        expectError([&] { c.open(); }, path);
        EXPECT_FALSE(c.isConnected());
    }
    EXPECT_EQ(junk.size(), 4096);                                             // never overwritten
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("missing.add")))); // never created
}

TEST_P(DbTest, ConnectionSettingsAliasLoginCloneAndSharedSession) {
    // An alias resolves through ADS.INI.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("ADS.INI"));
    // Writes an entry for the alias in the Databases section, consisting of the path of the
    // fixture's database and the ending ";A". The connection below asks for the name in lower
    // case, so aliases are compared without case.
    qz::inifile::IniFile(ini).writeString(QStringLiteral("Databases"), QStringLiteral("ZUVORE3"),
                                          conn_->resolvedPath() + QStringLiteral(";A"));
    Connection byAlias;
    byAlias.setAdsIniFile(ini);
    byAlias.setAliasName(QStringLiteral("zuvore3"));
    byAlias.setLoginPrompt(false);
    byAlias.open();
    EXPECT_TRUE(byAlias.isConnected());
    Connection unknown;
    unknown.setAdsIniFile(ini);
    unknown.setAliasName(QStringLiteral("NOPE"));
    EXPECT_THROW(unknown.open(), EDatabaseError);

    // Logins: users with passwords once the database has any.
    conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_CreateUser('ADSSYS', '', :pw, 'Administrator')"),
                   {Variant("geheim")});
    auto c = newConnection();
    // The administrator has a password by now, so a wrong one must be refused. The same connection
    // object is then used for the successful login.
    c->setPassword(QStringLiteral("falsch"));
    EXPECT_THROW(c->open(), EDatabaseError);
    c->setLoginPrompt(true);
    QString seenUser;
    // The callback receives user and password by reference: it sees the user name already filled
    // in, and what it writes to the password is used for the login.
    c->onLogin = [&](Connection&, QString& user, QString& password) {
        seenUser = user;
        password = QStringLiteral("geheim");
    };
    c->open();
    EXPECT_EQ(seenUser, QStringLiteral("ADSSYS"));
    EXPECT_EQ(c->password(), QStringLiteral("geheim")); // kept after the successful login

    // A clone has the settings and connects on its own; a shared session follows its owner.
    std::unique_ptr<Connection> copy(c->clone());
    // The source is connected at this point, but the clone must not be. The caller owns the clone,
    // and as its prompt is switched off before opening, it depends on the password taken over from
    // the source.
    EXPECT_FALSE(copy->isConnected());
    EXPECT_EQ(copy->connectPath(), c->connectPath());
    copy->setLoginPrompt(false);
    copy->open();
    Connection shared;
    // Sharing means the same session, not a second one: the transaction begun on c is seen as
    // active here without any call on this object.
    shared.shareSessionOf(*c);
    c->beginTransaction();
    EXPECT_TRUE(shared.transactionActive());
    c->rollback();
    c->close();
    EXPECT_TRUE(shared.isConnected()); // the session lasts while anyone uses it
    EXPECT_EQ(shared.tableExists(QStringLiteral("adressen")), true);

    // With logins disabled only the administrator gets in.
    conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'TRUE')"));
    conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_CreateUser('hans', '', 'x', '')"));
    auto hans = newConnection();
    hans->setUserName(QStringLiteral("hans"));
    hans->setPassword(QStringLiteral("x"));
    // Name and password are right, so the refusal can come only from the disabled logins. conn_ is
    // connected already and can still switch them on again, after which the same object opens.
    EXPECT_THROW(hans->open(), EDatabaseError);
    conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'FALSE')"));
    hans->open();
}

TEST_P(DbTest, BackupAndRestoreProcedures) {
    addAddress(1, QStringLiteral("eins"));
    QTemporaryDir dir;
    int lastPercent = -1;
    auto backup = query(QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase(:folder, '')"));
    backup->setParamValue(QStringLiteral("folder"), Variant(dir.path()));
    // The callback returns true to cancel, so false lets the backup go on. The last call must
    // report 100.
    backup->progress = [&](int p) {
        lastPercent = p;
        return false;
    };
    backup->execSQL();
    EXPECT_EQ(lastPercent, 100);
    const QString file = dir.filePath(QStringLiteral("zuvore3.add"));
    ASSERT_TRUE(QFile::exists(file));

    // The rows are deleted after the backup, so the one address counted at the end can come only
    // from the restore.
    conn_->execute(QStringLiteral("DELETE FROM adressen"));
    auto restore = query(QStringLiteral("EXECUTE PROCEDURE sp_RestoreDatabase(:src, :pw, :dest, '')"));
    restore->setParamValue(QStringLiteral("src"), Variant(file));
    restore->setParamValue(QStringLiteral("dest"), Variant(conn_->resolvedPath()));
    // The procedure is opened like a query because it reports errors as records: an empty result
    // means success, and its columns exist even then.
    restore->open();
    EXPECT_EQ(restore->recordCount(), 0); // no errors reported
    EXPECT_NE(restore->findField(QStringLiteral("Error Message")), nullptr);
    // The restore wrote to the path of the connected database, and conn_ must read the restored
    // rows without being opened again.
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen")).toInt(), 1);

    // A cancelled backup leaves no file.
    QTemporaryDir dir2;
    // A second folder is needed because the first already holds a backup file, which would hide
    // whether the cancelled run left one.
    backup->setParamValue(QStringLiteral("folder"), Variant(dir2.path()));
    backup->progress = [](int) { return true; };
    EXPECT_THROW(backup->execSQL(), EDatabaseError);
    EXPECT_FALSE(QFile::exists(dir2.filePath(QStringLiteral("zuvore3.add"))));
    EXPECT_THROW(
        conn_->execute(QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase('/nonexistent/folder', '')")),
        EDatabaseError);
}

TEST_P(DbTest, ProgressCallbackCancelsAStatement) {
    // Counting to five million recursively keeps the statement busy long enough for the callback
    // to be called several times, without needing any table data.
    auto q = query(QStringLiteral("WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < "
                                  "5000000) SELECT count(*) FROM n"));
    int calls = 0;
    // The first three calls return false and the fourth returns true, which cancels. The count is
    // therefore at least 4 when the open has failed.
    q->progress = [&](int) { return ++calls > 3; };
    EXPECT_THROW(q->open(), EDatabaseError);
    EXPECT_FALSE(q->active());
    EXPECT_GT(calls, 3);
    q->progress = nullptr;
    conn_->execute(QStringLiteral("SELECT 1")); // the connection is still usable
}

TEST_P(DbTest, DatesBoundToStatementsAreStoredAsIsoText) {
    if (QLatin1String(GetParam().name) != QLatin1String("SQLite"))
        GTEST_SKIP() << "the server stores dates in its own types";
    conn_->execute(QStringLiteral("CREATE TABLE qz_dates (v TEXT)"));
    using qz::rtl::EncodeDate;
    using qz::rtl::EncodeTime;
    // Each part is padded to full width: 7 milliseconds give .007 and year 5 gives 0005. A time
    // without a date lies on day zero of TDateTime, 30 December 1899. The value one millisecond
    // before midnight checks that the fraction is not rounded up into the next day.
    const struct {
        qz::rtl::TDateTime value;
        const char* stored;
    } cases[] = {
        {EncodeDate(2024, 3, 5) + EncodeTime(8, 5, 3, 7), "2024-03-05 08:05:03.007"},
        {EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 999), "2024-12-31 23:59:59.999"},
        {EncodeDate(2024, 3, 5), "2024-03-05"}, // midnight: the date alone
        {EncodeDate(5, 1, 2), "0005-01-02"},
        {EncodeTime(13, 45, 0, 0), "1899-12-30 13:45:00.000"},
    };
    for (const auto& c : cases) {
        // The table is emptied on each pass, so the query below reads the row just written.
        conn_->execute(QStringLiteral("DELETE FROM qz_dates"));
        conn_->execute(QStringLiteral("INSERT INTO qz_dates (v) VALUES (?)"), {Variant::fromDate(c.value)});
        EXPECT_EQ(scalar(QStringLiteral("SELECT v FROM qz_dates")).toString(), QString::fromLatin1(c.stored));
    }
}

// One statement run again and again with texts of other lengths and characters (the driver
// keeps each parameter's converted text between runs): every row holds exactly its own UTF-8.
TEST_P(DbTest, TextsBoundAgainToOneStatementAreStoredWhole) {
    if (QLatin1String(GetParam().name) != QLatin1String("SQLite"))
        GTEST_SKIP() << "hex() of the stored bytes is SQLite's";
    conn_->execute(QStringLiteral("CREATE TABLE qz_texts (n INTEGER, a TEXT, b TEXT)"));
    // The lengths go up and down on purpose: "Kö€" has three characters but six bytes, and the
    // single x after it would show any leftover bytes in its hex text. The surrogate pair must
    // become one four-byte sequence, F09D849E, and an empty text must leave nothing after the
    // colon.
    const struct {
        const char16_t* a;
        const char16_t* b;
        const char* stored; // hex(a) ':' hex(b)
    } cases[] = {
        {u"K\u00f6\u20ac", u"abcdef", "4BC3B6E282AC:616263646566"}, // two and three bytes
        {u"x", u"\u00df", "78:C39F"},                               // shorter than before
        {u"\U0001D11Ea", u"", "F09D849E61:"},                       // a surrogate pair; empty
        {u"Z\u00fcrich", u"z", "5AC3BC72696368:7A"},
    };
    int n = 0;
    for (const auto& c : cases)
        conn_->execute(QStringLiteral("INSERT INTO qz_texts (n, a, b) VALUES (?, ?, ?)"),
                       {Variant(++n), Variant(QString::fromUtf16(c.a)), Variant(QString::fromUtf16(c.b))});
    // The rows are read after all inserts are done, so a later run that damaged an earlier row
    // would be noticed. Numbering starts again at 1 to pair each case with its own row.
    n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(
            scalar(QStringLiteral("SELECT hex(a) || ':' || hex(b) FROM qz_texts WHERE n = ?"), {Variant(++n)})
                .toString(),
            QString::fromLatin1(c.stored));
}

} // namespace qz::db::test
