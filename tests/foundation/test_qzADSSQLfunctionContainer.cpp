/*
 * Runs statements, scripts and look-ups through tqzADSSQLfunctionContainer on a test database and
 * checks results, stored errors and dialogs. The fixture connects first, creates two tables and
 * then gives the connection to the container; a message handler records dialogs, so a test can
 * tell a reported error from a silent one. RunQuery and its relatives report failure by their
 * return value and keep the last error, whereas numberofSQL throws. Later tests cover who owns the
 * query objects, cancelling through a progress callback, and containers that hold a connection of
 * their own.
 */
#include "foundation/qzADSSQLfunctionContainer.h"

#include "platform/db/db_error.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"
#include "tests/support/erp_db.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

using qz::rtl::Variant;

namespace {

// Counts up to 50 million inside the database, long enough for progress reports to arrive while it
// runs. It is meant to be cancelled, not to finish.
const QString kLongStatement = QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM "
                                              "c WHERE x < 50000000) SELECT COUNT(*) FROM c");

class SqlContainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.connect(conn);
        conn.executeScript(
            QStringLiteral("CREATE TABLE KURSE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME VARCHAR(40), "
                           "Umrechnungskurs DOUBLE, BETRAG DOUBLE, DATUM TIMESTAMP, ANZAHL INTEGER);"
                           "CREATE TABLE NOTIZEN (TEXT VARCHAR(40))"));
        sql.setName(QStringLiteral("sql"));
        sql.setADSConnection(&conn);
        // The handler writes into this fixture's list, so TearDown has to remove it before the
        // fixture is gone.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            shown.push_back(r);
            return int(qz::ui::mrOk);
        });
    }
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // A failing query throws out of numberofSQL, so a wrong table name ends the test instead of
    // giving 0.
    qint64 count(const QString& table) {
        return sql.numberofSQL(QStringLiteral("SELECT COUNT(*) FROM ") + table).toInt64();
    }

    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    qz::rtl::Component owner;
    // Built with the address of owner and later given conn, so it is declared after both. Members
    // are destroyed in reverse order, which means the container goes while both still exist.
    tqzADSSQLfunctionContainer sql{&owner};
    std::vector<qz::ui::MessageRequest> shown;
};

TEST_F(SqlContainerTest, RunQueryAndInsertSqlQuery) {
    EXPECT_TRUE(sql.Info().startsWith(QLatin1String("3.14")));
    EXPECT_TRUE(sql.RunQuery(QStringLiteral("INSERT INTO NOTIZEN VALUES ('a')")));
    // The result is the new row's generated ID, which starts at 1 in the fresh table. -1 stands
    // for no insert, as with the empty text below.
    EXPECT_EQ(sql.InsertSqlQuery(QStringLiteral("INSERT INTO KURSE (NAME) VALUES ('eins')")), 1);
    EXPECT_EQ(sql.InsertSqlQuery(QStringLiteral("INSERT INTO KURSE (NAME) VALUES ('zwei')")), 2);
    // Blank texts run nothing and show nothing.
    EXPECT_FALSE(sql.RunQuery(QString()));
    EXPECT_FALSE(sql.RunQuery(QStringLiteral("  ")));
    EXPECT_EQ(sql.InsertSqlQuery(QString()), -1);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(count(QStringLiteral("KURSE")), 2);
    EXPECT_EQ(sql.Error_LastCode(), 0);
    EXPECT_TRUE(sql.Error_LastMessage().isEmpty());
}

TEST_F(SqlContainerTest, DatabaseErrorIsStoredAndShownUnlessSilenced) {
    const QString bad = QStringLiteral("UPDATE FEHLT SET X = 1");
    EXPECT_FALSE(sql.RunQuery(bad));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].type, qz::ui::MsgDlgType::Error);
    // The dialog shows the statement and the same message that stays readable afterwards through
    // Error_LastMessage.
    EXPECT_EQ(shown[0].text,
              QStringLiteral("SQL: ") + bad + QStringLiteral("\n\n\nError: ") + sql.Error_LastMessage());
    EXPECT_TRUE(sql.Error_LastMessage().contains(QLatin1String("FEHLT")))
        << sql.Error_LastMessage().toStdString();
    EXPECT_NE(sql.Error_LastCode(), 0); // the driver's code (SQLite: 1)
    const QString firstMessage = sql.Error_LastMessage();

    // Success keeps the last error; a silenced error replaces it without a dialog.
    EXPECT_TRUE(sql.RunQuery(QStringLiteral("DELETE FROM NOTIZEN")));
    EXPECT_EQ(sql.Error_LastMessage(), firstMessage);
    // The second argument silences the dialog. The count of shown messages stays at one while the
    // stored message changes to the new table name.
    EXPECT_EQ(sql.InsertSqlQuery(QStringLiteral("INSERT INTO FEHLT2 VALUES (1)"), true), -1);
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_TRUE(sql.Error_LastMessage().contains(QLatin1String("FEHLT2")));

    // Without a connection the statement fails the same way.
    tqzADSSQLfunctionContainer lonely;
    EXPECT_FALSE(lonely.RunQuery(QStringLiteral("DELETE FROM NOTIZEN"), true));
    EXPECT_FALSE(lonely.Error_LastMessage().isEmpty());
}

TEST_F(SqlContainerTest, ScriptsSplitOutsideLiteralsAndComments) {
    ASSERT_TRUE(sql.RunQuery(
        QStringLiteral("script:INSERT INTO NOTIZEN VALUES ('a;b'); -- x; y\n"
                       "INSERT INTO NOTIZEN VALUES ('c'); /* ; */ INSERT INTO NOTIZEN VALUES ('d')")));
    // MIN(TEXT) gives "a;b", which proves that the literal arrived in one piece.
    EXPECT_EQ(sql.numberofSQLfields(QStringLiteral("SELECT COUNT(*), MIN(TEXT) FROM NOTIZEN")),
              QStringList({QStringLiteral("3"), QStringLiteral("a;b")}));
    // Two deletes under the lower-case prefix run as one script.
    ASSERT_TRUE(sql.RunQuery(QStringLiteral(
        "Script: DELETE FROM NOTIZEN WHERE TEXT = 'c'; DELETE FROM NOTIZEN WHERE TEXT = 'd'")));
    EXPECT_EQ(count(QStringLiteral("NOTIZEN")), 1);
    // The insert of a script returns the id of its last insert.
    EXPECT_EQ(sql.InsertSqlQuery(QStringLiteral(
                  "SCRIPT:INSERT INTO KURSE (NAME) VALUES ('x');INSERT INTO KURSE (NAME) VALUES ('y')")),
              2);
    // Without the prefix a script is one (bad) statement.
    EXPECT_FALSE(sql.RunQuery(QStringLiteral("DELETE FROM NOTIZEN; DELETE FROM KURSE"), true));
}

TEST_F(SqlContainerTest, StringListRuns) {
    // The two lines are halves of one statement and have to be joined with something between them.
    // The next call passes true as its last argument and runs its lines as a script of two
    // statements.
    EXPECT_TRUE(sql.RunQuerySTRINGS({QStringLiteral("INSERT INTO NOTIZEN"), QStringLiteral("VALUES ('a')")}));
    EXPECT_TRUE(sql.RunQuerySTRINGS({QStringLiteral("INSERT INTO NOTIZEN VALUES ('b');"),
                                     QStringLiteral("INSERT INTO NOTIZEN VALUES ('c')")},
                                    false, true));
    EXPECT_FALSE(sql.RunQuerySTRINGS({}));
    // Rows a, b and c: one from the joined statement and two from the script. The empty list
    // returned false and added nothing.
    EXPECT_EQ(count(QStringLiteral("NOTIZEN")), 3);

    conn.execute(QStringLiteral("INSERT INTO KURSE (NAME, ANZAHL) VALUES ('k', 0)"));
    // The empty line in the middle counts as a failed statement. Adding 1 before it and 10 after
    // it makes the final number tell which statements ran.
    const QStringList lines = {QStringLiteral("UPDATE KURSE SET ANZAHL = ANZAHL + 1;"), QString(),
                               QStringLiteral("UPDATE KURSE SET ANZAHL = ANZAHL + 10")};
    // Starts at -1 so that the checks below notice if the count is not written.
    int failures = -1;
    EXPECT_FALSE(sql.runQueryStrings_Scripts(lines, true, true, &failures));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT ANZAHL FROM KURSE")).toInt(),
              1); // stopped after the blank line
    // With the third argument false the run goes on after the blank line: ANZAHL is 1 from the
    // first run, then 1 + 1 + 10 = 12. The result is still false, because one line failed.
    EXPECT_FALSE(sql.runQueryStrings_Scripts(lines, true, false, &failures));
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT ANZAHL FROM KURSE")).toInt(), 12);
    // A trailing semicolon and surrounding blanks do no harm, and the pointer for the failure
    // count may be left out.
    EXPECT_TRUE(sql.runQueryStrings_Scripts({QStringLiteral(" DELETE FROM NOTIZEN; ")}, true, true));
    EXPECT_TRUE(shown.empty());
}

TEST_F(SqlContainerTest, LookUps) {
    conn.executeScript(QStringLiteral(
        "INSERT INTO KURSE (NAME, Umrechnungskurs, BETRAG, DATUM, ANZAHL) VALUES ('eins', 1.5, 10, "
        "'2024-03-05 10:20:30', 4);"
        "INSERT INTO KURSE (NAME, Umrechnungskurs, BETRAG, ANZAHL) VALUES ('zwei', 2.25, NULL, 6)"));
    // The query yields two rows, but the value comes from the first column of the first one.
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT NAME FROM KURSE ORDER BY ID")).toString(),
              QStringLiteral("eins"));
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT NAME FROM KURSE WHERE ID = 99"), QStringLiteral("leer"))
                  .toString(),
              QStringLiteral("leer"));
    // The row exists but BETRAG is NULL; the default is used just as when no row is found.
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT BETRAG FROM KURSE WHERE ID = 2"), QStringLiteral("-"))
                  .toString(),
              QStringLiteral("-"));
    // With the third argument true the value is formatted as a date by the given pattern, where nn
    // stands for the minutes.
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT DATUM FROM KURSE WHERE ID = 1"), QString(), true,
                              QStringLiteral("dd.mm.yyyy hh:nn"))
                  .toString(),
              QStringLiteral("05.03.2024 10:20"));
    // No date is no date, not the zero date.
    EXPECT_EQ(sql.numberofSQL(QStringLiteral("SELECT DATUM FROM KURSE WHERE ID = 2"), QStringLiteral("kein"),
                              true, QStringLiteral("dd.mm.yyyy"))
                  .toString(),
              QStringLiteral("kein"));
    // The last argument asks for a floating-point number, so the Variant's type is checked as well
    // as its value.
    const Variant f = sql.numberofSQL(QStringLiteral("SELECT Umrechnungskurs FROM KURSE WHERE ID = 2"),
                                      QString(), false, QString(), true);
    EXPECT_TRUE(f.isFloat());
    EXPECT_DOUBLE_EQ(f.toDouble(), 2.25);
    // Unlike RunQuery, a failing look-up throws. Callers have to be ready for the exception.
    EXPECT_THROW(sql.numberofSQL(QStringLiteral("SELECT X FROM FEHLT")), qz::db::EDatabaseError);

    // An empty condition covers the whole table: 4 + 6 = 10.
    EXPECT_EQ(sql.NumberOF(QStringLiteral("KURSE"), QStringLiteral("SUM(ANZAHL)"), QString()).toInt(), 10);
    EXPECT_EQ(sql.NumberOF(QStringLiteral("KURSE"), QStringLiteral("COUNT(*)"), QStringLiteral("ANZAHL > 5"))
                  .toInt(),
              1);
    // SUM over no rows is NULL in SQL. NumberOF turns that into the integer 0, so callers can
    // calculate with it directly.
    const Variant none =
        sql.NumberOF(QStringLiteral("KURSE"), QStringLiteral("SUM(ANZAHL)"), QStringLiteral("ID > 9"));
    EXPECT_TRUE(none.isInteger());
    EXPECT_EQ(none.toInt(), 0);

    EXPECT_EQ(sql.numberofSQLfields(QStringLiteral("SELECT ID, NAME, ANZAHL FROM KURSE ORDER BY ID DESC")),
              QStringList({QStringLiteral("2"), QStringLiteral("zwei"), QStringLiteral("6")}));
    EXPECT_TRUE(sql.numberofSQLfields(QStringLiteral("SELECT ID FROM KURSE WHERE ID = 0")).isEmpty());
    // The first entry is the number of records. The others are built from the record's number
    // counted from 1, the field name in lower case and the value, so the alias Name appears as
    // "1.name=eins".
    EXPECT_EQ(
        sql.numberofSQL2array(QStringLiteral("SELECT ID, NAME AS Name FROM KURSE ORDER BY ID")),
        QStringList({QStringLiteral("recordcount=2"), QStringLiteral("1.id=1"), QStringLiteral("1.name=eins"),
                     QStringLiteral("2.id=2"), QStringLiteral("2.name=zwei")}));
    EXPECT_EQ(sql.numberofSQL2array(QStringLiteral("SELECT ID FROM KURSE WHERE ID = 0")),
              QStringList({QStringLiteral("recordcount=0")}));
}

TEST_F(SqlContainerTest, QueryResultsAndNewQueries) {
    conn.execute(QStringLiteral(
        "INSERT INTO KURSE (NAME, Umrechnungskurs, BETRAG, DATUM) VALUES ('eins', 1.5, 10, '2024-03-05')"));
    qz::rtl::Component parent;
    // The query gets a parent and is also held by a unique_ptr. As parent is declared earlier, the
    // query is destroyed first.
    std::unique_ptr<tqzAdsQuery> q(
        sql.ads_query_result(QStringLiteral("SELECT * FROM KURSE"), true, &parent));
    ASSERT_TRUE(q);
    EXPECT_TRUE(q->active());
    EXPECT_EQ(q->owner(), &parent);
    EXPECT_EQ(q->name(), QStringLiteral("adsqueryresult"));
    EXPECT_TRUE(q->freshRecordCount());
    EXPECT_TRUE(q->isLive());
    // Display formats are set when the result is opened: six decimals for this exchange rate and
    // two for BETRAG, while the text field NAME stays without one.
    EXPECT_EQ(q->fieldByName(QStringLiteral("Umrechnungskurs"))->displayFormat(), QStringLiteral("0.000000"));
    EXPECT_EQ(q->fieldByName(QStringLiteral("Umrechnungskurs"))->displayText(),
              qz::rtl::FormatFloat(QStringLiteral("0.000000"), 1.5));
    EXPECT_EQ(q->fieldByName(QStringLiteral("BETRAG"))->displayFormat(), QStringLiteral("0.00"));
    EXPECT_EQ(q->fieldByName(QStringLiteral("DATUM"))->displayText(), QStringLiteral("05.03.2024"));
    EXPECT_TRUE(q->fieldByName(QStringLiteral("NAME"))->displayFormat().isEmpty());

    // A second result gets its own name; without a parent the container owns it.
    std::unique_ptr<tqzAdsQuery> q2(
        sql.ads_query_result(QStringLiteral("SELECT NAME FROM KURSE"), false, &parent));
    ASSERT_TRUE(q2);
    // Both queries belong to the same parent, so the second cannot be called "adsqueryresult" as
    // well.
    EXPECT_NE(q2->name(), q->name());
    std::unique_ptr<tqzAdsQuery> q3(sql.ads_query_result(QStringLiteral("SELECT NAME FROM KURSE")));
    ASSERT_TRUE(q3);
    EXPECT_EQ(q3->owner(), &sql);

    // A failing query leaves nothing behind and shows nothing.
    const int before = parent.componentCount();
    EXPECT_EQ(sql.ads_query_result(QStringLiteral("SELECT * FROM FEHLT"), false, &parent), nullptr);
    EXPECT_EQ(parent.componentCount(), before);
    EXPECT_TRUE(sql.Error_LastMessage().contains(QLatin1String("FEHLT")));
    EXPECT_TRUE(shown.empty());

    std::unique_ptr<tqzAdsQuery> plain(sql.ads_create_adsquery(false));
    std::unique_ptr<tqzAdsQuery> fresh(sql.ads_create_adsquery(true));
    // An empty query from ads_create_adsquery belongs to the container's owner, whereas a result
    // opened without a parent above belongs to the container itself.
    EXPECT_EQ(plain->owner(), &owner);
    EXPECT_EQ(plain->connection(), &conn);
    EXPECT_FALSE(plain->active());
    EXPECT_TRUE(plain->sqlText().isEmpty());
    EXPECT_FALSE(plain->freshRecordCount());
    EXPECT_TRUE(fresh->freshRecordCount());
    EXPECT_EQ(fresh->filterResolution(), qz::db::SqlDataset::FilterResolution::Immediate);
    EXPECT_EQ(fresh->filterCounting(), qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
}

TEST_F(SqlContainerTest, ProgressCallbackOfTheStartingContainerCancels) {
    std::vector<int> ids;
    int otherCalls = 0;
    // Records the reported id and returns 1, which asks for the running statement to be cancelled.
    sql.RunQuery_CallbackFunction = [&](quint16, int vid) {
        ids.push_back(vid);
        return 1;
    };
    // A newer container must not receive the reports of this one's statements.
    tqzADSSQLfunctionContainer newer;
    // Shares the connection and is set up last, so reports sent to the most recent container
    // instead of the one that started the statement would raise otherCalls.
    newer.setADSConnection(&conn);
    newer.RunQuery_CallbackFunction = [&](quint16, int) {
        ++otherCalls;
        return 0;
    };
    EXPECT_FALSE(sql.RunQuery(kLongStatement, true));
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(otherCalls, 0);
    // SQLite says "interrupted", PostgreSQL "cancelled".
    EXPECT_TRUE(sql.Error_LastMessage().contains(QLatin1String("interrupt"), Qt::CaseInsensitive) ||
                sql.Error_LastMessage().contains(QLatin1String("cancel"), Qt::CaseInsensitive))
        << sql.Error_LastMessage().toStdString();
    // The request to cancel has to be cleared once the statement has ended; otherwise it could
    // stop the next one.
    EXPECT_FALSE(sql.Runquery_doCahcel());

    // An answer of 0 lets the statement finish; a throwing callback counts as 0.
    sql.RunQuery_CallbackFunction = [&](quint16, int) -> int {
        throw qz::rtl::Exception(QStringLiteral("x"));
    };
    // 20000 rows are few enough to run to the end quickly, and the statement succeeds although the
    // callback throws.
    EXPECT_TRUE(sql.RunQuery(QStringLiteral("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                            "WHERE x < 20000) SELECT COUNT(*) FROM c")));
    EXPECT_EQ(sql.Runquery_Percent(), 0);
    EXPECT_EQ(otherCalls, 0);
    // The connection works on after the cancel.
    EXPECT_EQ(sql.InsertSqlQuery(QStringLiteral("INSERT INTO KURSE (NAME) VALUES ('n')")), 1);
}

TEST_F(SqlContainerTest, ConnectionSetterAndClone) {
    tqzADSSQLfunctionContainer plain;
    auto* other = new tqzAdsConnection;
    plain.setADSConnection(other);
    // Replacing a held connection takes two steps, as the later calls show: first set nullptr,
    // then the new one.
    plain.setADSConnection(&conn); // ignored while one is held
    EXPECT_EQ(plain.ADSConnection(), other);
    // The container does not own a connection given to it in this mode. It has to notice the
    // deletion and return nullptr.
    delete other;
    EXPECT_EQ(plain.ADSConnection(), nullptr);
    plain.setADSConnection(&conn);
    EXPECT_EQ(plain.ADSConnection(), &conn);
    plain.setADSConnection(nullptr);
    EXPECT_EQ(plain.ADSConnection(), nullptr);

    tqzADSSQLfunctionContainer cloned;
    cloned.setName(QStringLiteral("c1"));
    // Has to be set before the connection is assigned, and the name before that too, because the
    // container's own connection is named after it: "c1" becomes "sqlcontainer_c1".
    cloned.setADSclone(true);
    tqzAdsConnection closed;
    cloned.setADSConnection(&closed);
    // A closed connection has no session to share, so nothing is held. The next assignment is
    // therefore accepted without clearing first.
    EXPECT_EQ(cloned.ADSConnection(), nullptr);

    cloned.setADSConnection(&conn);
    tqzAdsConnection* own = cloned.ADSConnection();
    ASSERT_TRUE(own);
    EXPECT_NE(own, &conn);
    EXPECT_EQ(own->owner(), &cloned);
    EXPECT_EQ(own->name(), QStringLiteral("sqlcontainer_c1"));
    EXPECT_TRUE(own->applicationId().endsWith(QLatin1String("-sqlcontainer_c1")));
    // The clone works on the same open session: it sees an uncommitted insert.
    conn.beginTransaction();
    conn.execute(QStringLiteral("INSERT INTO NOTIZEN VALUES ('tx')"));
    // The insert is not committed, and a separate session would not see it. Finding one row shows
    // that both connections work in the same session.
    EXPECT_EQ(cloned.numberofSQL(QStringLiteral("SELECT COUNT(*) FROM NOTIZEN")).toInt(), 1);
    conn.rollback();
    // Clearing frees the own connection, so a second clone can take the name again.
    cloned.setADSConnection(nullptr);
    cloned.setADSConnection(&conn);
    ASSERT_TRUE(cloned.ADSConnection());
    EXPECT_EQ(cloned.ADSConnection()->name(), QStringLiteral("sqlcontainer_c1"));
    // A single child is left after clearing and assigning again, so the first own connection was
    // really freed and not just forgotten.
    EXPECT_EQ(cloned.componentCount(), 1);
}

} // namespace
