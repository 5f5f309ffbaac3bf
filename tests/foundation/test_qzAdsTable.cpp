/*
 * Runs the ADS connection, table and query classes against a real database instead of a mock. The
 * fixture builds a database without logins for each test and leaves a closed connection pointing
 * at it; tests that need a login add a user first. A runner set on the login form's class plays
 * the person at the dialog, so it has to be reset after each test. The last test works on the ERP
 * database and follows a connect to an older and then to a newer schema.
 */
#include "foundation/qzAdsTable.h"

#include "foundation/qzDatabaseLoginFormUnit.h"
#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "tests/support/erp_db.h"
#include "tests/support/temp_env.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include "tests/support/qt_application_env.h"
#include <gtest/gtest.h>

using qz::db::SqlDataset;

namespace {

void ensureApp() { qz::test::ensureWidgetApp(); }

class AdsTableTest : public ::testing::Test {
protected:
    // The database is built through a separate plain connection that is closed again, so the
    // connection under test starts with nothing but the path set and each test chooses the prompt,
    // collation and credentials itself.
    void SetUp() override {
        ensureApp();
        dbFile = env.path() + QStringLiteral("/zuvore3.add");
        qz::db::Connection admin;
        admin.setConnectPath(dbFile);
        admin.setCreateIfMissing(true);
        admin.setLoginPrompt(false);
        admin.open();
        // The column ignores case by the rules of the collation in force, which is what lets the
        // collation test tell Turkish from German matching with this single row.
        admin.executeScript(QStringLiteral("CREATE TABLE orte (name VARCHAR(40) COLLATE QZ_NOCASE);"
                                           "INSERT INTO orte VALUES ('ISTANBUL');"));
        admin.close();
        conn.setConnectPath(dbFile);
    }
    // The runner is static and may hold references to a test's locals; left in place it would be
    // called by a later test after those locals are gone.
    void TearDown() override { TqzDatabaseLoginForm::setModalRunner({}); }

    // Turns the open database into one that asks for a login: before this call a connect without
    // credentials works, afterwards it fails unless user "u" comes with the password "secret".
    void addUser() {
        qz::db::Connection admin;
        admin.setConnectPath(dbFile);
        admin.setLoginPrompt(false);
        admin.open();
        admin.execute(QStringLiteral("EXECUTE PROCEDURE sp_CreateUser('u', 'users', 'secret', '')"));
    }

    qz::test::TempRegistry env;
    QString dbFile;
    tqzAdsConnection conn;
};

TEST_F(AdsTableTest, ConstructorsSetTheSystemOptions) {
    tqzAdsTAble t;
    tqzAdsQuery q;
    // Both objects are viewed through their common base, so one list of expectations covers the
    // table and the query; the trace names the class that failed.
    for (SqlDataset* d : {static_cast<SqlDataset*>(&t), static_cast<SqlDataset*>(&q)}) {
        SCOPED_TRACE(d->metaObject()->className());
        EXPECT_EQ(d->charType(), SqlDataset::CharType::ANSI);
        EXPECT_EQ(d->filterCounting(), SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
        EXPECT_FALSE(d->freshRecordCount());
        EXPECT_TRUE(d->optimizedFilters());
        EXPECT_EQ(d->recordCache(), SqlDataset::RecordCache::rcStandard);
        EXPECT_FALSE(d->rightsCheck());
        EXPECT_EQ(d->scopeCounting(), SqlDataset::ScopeCounting::IGNORE_SCOPES_WHEN_COUNTING);
        EXPECT_EQ(d->property("qzLookupsEnabled"), QVariant(true));
    }
    EXPECT_EQ(t.indexCollationMismatch(), qz::db::Table::IndexCollationMismatch::icmReindex);
    EXPECT_FALSE(t.storeFieldDefs());
    // Read by name through the meta-object here and through the getter below; setting a user name
    // in between must not make the string appear.
    EXPECT_TRUE(conn.property("qzConnectionString").toString().isEmpty());
    conn.setUserName(QStringLiteral("x"));
    EXPECT_TRUE(conn.qzConnectionString().isEmpty());
}

TEST_F(AdsTableTest, DatasetsOpenWithTheCollationOfTheirConnection) {
    conn.setLoginPrompt(false);
    conn.setCollation(QStringLiteral("ANSI:tr_TR"));
    tqzAdsTAble t;
    t.setConnection(&conn);
    t.setTableName(QStringLiteral("orte"));
    t.setAdsCollation(QStringLiteral("ANSI:de_DE")); // as a form may have stored it
    // Opening replaces the dataset's own collation with that of the connection, so the German
    // value set above must be gone afterwards.
    t.open();
    EXPECT_EQ(t.adsCollation(), QStringLiteral("ANSI:tr_TR"));
    EXPECT_EQ(t.collation().localeName(), QStringLiteral("tr_TR"));
    // Turkish case rules: dotless i matches I, dotted i does not.
    EXPECT_TRUE(t.locate(QStringLiteral("name"), QStringLiteral("ıstanbul"), qz::db::loCaseInsensitive));
    // In Turkish the capital of "i" is "İ", so "istanbul" does not equal "ISTANBUL"; under the
    // German rules it would have matched.
    EXPECT_FALSE(t.locate(QStringLiteral("name"), QStringLiteral("istanbul"), qz::db::loCaseInsensitive));

    tqzAdsQuery q;
    q.setConnection(&conn);
    q.setAdsCollation(QStringLiteral("ANSI:de_DE"));
    q.setSqlText(QStringLiteral("SELECT name FROM orte"));
    q.open();
    EXPECT_EQ(q.adsCollation(), QStringLiteral("ANSI:tr_TR"));
    EXPECT_FALSE(q.locate(QStringLiteral("name"), QStringLiteral("istanbul"), qz::db::loCaseInsensitive));
}

TEST_F(AdsTableTest, LoginDialogCredentialsAreUsedForTheConnect) {
    addUser();
    conn.setUserName(QStringLiteral("u"));
    conn.setPassword(QStringLiteral("wrong"));
    QString offered;
    // Stands in for the modal loop: it notes the offered password, types the right one, presses
    // the button and returns the dialog's result as a person would cause it.
    TqzDatabaseLoginForm::setModalRunner([&](TqzDatabaseLoginForm& f) {
        offered = f.ePassword->text();
        f.ePassword->setText(QStringLiteral("secret"));
        f.bLogin->click();
        return f.result();
    });
    conn.open();
    EXPECT_TRUE(conn.isConnected());
    EXPECT_EQ(offered, QStringLiteral("wrong")); // the connection's own password
    // The password typed into the dialog is written back to the connection, replacing the wrong
    // one.
    EXPECT_EQ(conn.password(), QStringLiteral("secret"));
}

TEST_F(AdsTableTest, CancelledLoginHandsTheIncomingValuesBack) {
    addUser();
    conn.setUserName(QStringLiteral("u"));
    conn.setPassword(QStringLiteral("wrong"));
    TqzDatabaseLoginForm::setModalRunner([](TqzDatabaseLoginForm& f) {
        // The right password is typed before cancelling, so the expectations below would fail if a
        // cancelled dialog still passed its text on.
        f.ePassword->setText(QStringLiteral("secret"));
        f.bAbort->click();
        return f.result();
    });
    try {
        conn.open();
        // Reached only if the open did not throw; without it a successful connect would skip the
        // catch block unnoticed.
        FAIL() << "connected with a cancelled login";
    } catch (const qz::db::EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("Login failed for user \"u\"")))
            << e.message().toStdString();
    }
    EXPECT_FALSE(conn.isConnected());
    EXPECT_EQ(conn.password(), QStringLiteral("wrong"));
}

TEST_F(AdsTableTest, UnattendedConnectNeverWaitsOnTheDialog) {
    // Offscreen nobody can answer: no dialog; a database without logins connects, one with
    // logins fails with the server's error.
    conn.open();
    EXPECT_TRUE(conn.isConnected());
    conn.close();
    addUser();
    // Same connection and settings as before; the added user is the sole difference, so the error
    // comes from the missing login.
    EXPECT_THROW(conn.open(), qz::db::EDatabaseError);
}

// The system's connection brings an older ERP database up to date while connecting (before
// afterConnect), and refuses one of a newer version; both drivers.
TEST(AdsConnectionSchema, ConnectUpgradesAnOlderErpDatabaseAndRefusesANewerOne) {
    ensureApp();
    qz::test::ErpDatabase erp;
    const int current = qz::schema::kErpSchemaVersion;
    {
        // The inner block ends this connection's life before the one under test connects.
        qz::db::Connection plain;
        erp.connect(plain);
        for (const QString& t : qz::schema::erpTableNames())
            plain.session().executeNative(QStringLiteral("DROP TABLE ") + t);
        // Applying the first schema step alone leaves a database of version 1, the oldest state
        // there is to upgrade from.
        qz::schema::createErpSchema(plain, {qz::schema::erpSchemaSteps().front()});
        plain.execute(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (5, 'Müller')"));
        ASSERT_EQ(qz::schema::erpSchemaVersion(plain.session()), 1);
    }
    tqzAdsConnection conn;
    int seen = 0;
    // The hook reads the version at the moment it is called, so it sees the current number only if
    // the upgrade ran before it.
    conn.afterConnect = [&](qz::db::Connection& c) { seen = qz::schema::erpSchemaVersion(c.session()); };
    erp.connect(conn);
    EXPECT_EQ(seen, current);
    tqzAdsQuery q;
    q.setConnection(&conn);
    // The row written under version 1 must still be there, umlaut included, after the upgrade.
    q.setSqlText(QStringLiteral("SELECT K_KURZ FROM ADRESSEN WHERE K_NUMMER = 5"));
    q.open();
    EXPECT_EQ(q.fields().first()->asString(), QStringLiteral("Müller"));
    q.close();
    // Raising the stored number by one is enough to pass for a newer database; the tables stay as
    // they are.
    conn.session().setMetaValue(QStringLiteral("schema_version"), QString::number(current + 1));
    conn.close();

    tqzAdsConnection newer;
    try {
        erp.connect(newer);
        FAIL() << "connected to a database of a newer schema version";
    } catch (const qz::db::EDatabaseError& e) {
        EXPECT_TRUE(e.message().contains(QStringLiteral("schema version %1").arg(current + 1))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(QStringLiteral("up to %1").arg(current))) << e.message().toStdString();
    }
    EXPECT_FALSE(newer.isConnected());
}

} // namespace
