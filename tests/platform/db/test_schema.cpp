// The ERP schema and the routine that creates a fresh database.
#include "db_fixture.h"

#include "schema/erp_schema.h"

#include "platform/db/postgres_driver.h"

#include <QCoreApplication>

#include <QFile>

namespace qz::db::test {

// Checks creation of the ERP schema from nothing, first in a new SQLite file, then on a PostgreSQL
// server. The SQLite test opens the new file through the ordinary connection and table classes,
// then provokes a second creation and a name clash to show that a refusal leaves nothing changed.
// The PostgreSQL test builds the same schema through both drivers, reduces each table to sorted
// text lines with describe() and compares the lists.
TEST(ErpSchema, CreatesEveryTableWithItsIndexNamesAndRefusesAnExistingFile) {
    QTemporaryDir dir;
    // The temporary directory starts empty, so creation has to make both folders of this path as
    // well as the file.
    const QString path = dir.filePath(QStringLiteral("QZROOT/db/zuvore3.add"));
    qz::schema::createErpDatabase(path);
    Connection c;
    c.setConnectPath(path);
    c.setLoginPrompt(false);
    c.open();
    for (const QString& t : qz::schema::erpTableNames())
        EXPECT_TRUE(c.tableExists(t)) << t.toStdString();
    struct Index {
        const char* table;
        const char* index;
        const char* firstField;
    };
    const Index indexes[] = {{"ADRESSEN", "K_NUMMER", "K_NUMMER"}, {"ADRESSEN", "K_KURZ", "K_KURZ"},
                             {"KD_DEB", "K_NUMMER", "K_NUMMER"},   {"LOOKUPDATA", "tabelle", "TABELLE"},
                             {"POSITIONEN", "A_POS", "A_POS"},     {"NLDATEN00", "ADS_DEFAULT", nullptr}};
    for (const Index& ix : indexes) {
        // A new Table for each entry, so no open cursor or index choice carries over to the next
        // one.
        Table t;
        t.setConnection(&c);
        t.setTableName(QString::fromLatin1(ix.table));
        t.setIndexName(QString::fromLatin1(ix.index));
        EXPECT_NO_THROW(t.open()) << ix.table << "." << ix.index;
    }
    Table settings;
    settings.setConnection(&c);
    settings.setTableName(QStringLiteral("vrax3ini"));
    settings.open();
    for (const char* f : {"NL", "MODUL", "BENUTZER", "ORDNER", "NAME", "WERT", "INFO"})
        EXPECT_NE(settings.findField(QString::fromLatin1(f)), nullptr) << f;
    EXPECT_EQ(c.session().metaValue(QStringLiteral("schema_version")),
              QString::number(qz::schema::kErpSchemaVersion));
    c.close();

    // The lambda's QFile closes on return, so the test holds no handle of its own on the file
    // during the second creation attempt.
    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_THROW(qz::schema::createErpDatabase(path), EDatabaseError);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The exception alone would not show that the file was left alone; equal bytes rule out a
    // truncated or partly rewritten one.
    EXPECT_EQ(f.readAll(), before);

    // The schema goes in as a whole or not at all.
    Connection mem;
    mem.setConnectPath(QStringLiteral(":memory:"));
    mem.setLoginPrompt(false);
    mem.open();
    // SQLite compares table names without case, so this table clashes with the schema's KD03.
    // ADRESSEN must then be missing too, whichever of the two is created first.
    mem.execute(QStringLiteral("CREATE TABLE kd03 (x INTEGER)"));
    EXPECT_THROW(qz::schema::createErpSchema(mem), EDatabaseError);
    EXPECT_FALSE(mem.tableExists(QStringLiteral("ADRESSEN")));
}

} // namespace qz::db::test

namespace qz::db::test {
namespace {

// A table's description in a form both drivers share: names without case, the type, size,
// key, auto-increment, case rule, NOT NULL and whether there is a default.
QStringList describe(DriverConnection& d, const QString& table) {
    QStringList out;
    // Each further arg() fills the lowest placeholder still open, so the calls must stay in the
    // order of the format string.
    for (const ColumnInfo& c : d.describeTable(table))
        out << QStringLiteral("%1 %2(%3) pk=%4 auto=%5 nocase=%6 notnull=%7 default=%8")
                   .arg(c.name.toUpper(), fieldTypeName(c.type))
                   .arg(c.size)
                   .arg(c.primaryKey)
                   .arg(c.autoIncrement)
                   .arg(c.noCase)
                   .arg(c.notNull)
                   .arg(c.hasDefault);
    // Column order within an index counts, (A,B) differs from (B,A), while desc=1 only says that
    // at least one column is descending.
    for (const IndexInfo& ix : d.indexes(table))
        out << QStringLiteral("index %1 (%2) unique=%3 desc=%4")
                   .arg(ix.name.toUpper(), ix.columns.join(QLatin1Char(',')).toUpper())
                   .arg(ix.unique)
                   .arg(ix.descending.contains(true));
    // Sorting makes the result independent of the order in which a driver reports columns and
    // indexes; column positions are therefore not compared.
    out.sort();
    return out;
}

} // namespace

TEST(ErpSchema, PostgresSchemaEqualsTheSqliteOne) {
    const QString server = postgresTestServer();
    if (server.isEmpty())
        GTEST_SKIP() << "no PostgreSQL test server (set QZ_TEST_PG, see scripts/start-postgres)";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("db/zuvore3.add"));
    qz::schema::createErpDatabase(path);
    Connection lite;
    lite.setConnectPath(path);
    lite.setLoginPrompt(false);
    lite.open();

    Connection admin;
    admin.setConnectPath(server);
    admin.setServerTypes(Connection::stRemote);
    admin.setLoginPrompt(false);
    // The process id keeps test runs going on at the same time on one server apart.
    const QString name = QStringLiteral("qz_schema_%1").arg(QCoreApplication::applicationPid());
    // PostgreSQL refuses to drop a database that has sessions; FORCE ends them first.
    admin.execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
    qz::schema::createErpServerDatabase(admin, name, QStringLiteral("ANSI:de_DE"));
    // A second time is refused, and the first database stays.
    EXPECT_THROW(qz::schema::createErpServerDatabase(admin, name), EDatabaseError);
    // CREATE DATABASE takes no bound parameter for the name, so anything beyond a plain identifier
    // has to be refused.
    EXPECT_THROW(qz::schema::createErpServerDatabase(admin, QStringLiteral("x; DROP DATABASE postgres")),
                 EDatabaseError);
    Connection pg;
    pg.setConnectPath(postgresPathWithDatabase(server, name));
    pg.setServerTypes(Connection::stRemote);
    pg.setLoginPrompt(false);
    pg.open();
    EXPECT_EQ(pg.session().metaValue(QStringLiteral("schema_version")),
              QString::number(qz::schema::kErpSchemaVersion));

    QStringList liteTables = lite.tableNames(), pgTables = pg.tableNames();
    // The drivers' own tables (qz_meta, ...) are no part of the schema.
    for (QStringList* list : {&liteTables, &pgTables}) {
        // Upper case comes first because the prefix test is case-sensitive: qz_meta becomes
        // QZ_META and only then matches QZ_.
        for (QString& t : *list)
            t = t.toUpper();
        list->removeIf([](const QString& t) { return t.startsWith(QLatin1String("QZ_")); });
    }
    liteTables.sort();
    pgTables.sort();
    // Comparing the whole lists also finds a table that exists on one side only, which the loop
    // over the schema's own names could miss.
    EXPECT_EQ(pgTables, liteTables);
    for (const QString& t : qz::schema::erpTableNames())
        EXPECT_EQ(describe(pg.session(), t), describe(lite.session(), t)) << t.toStdString();
    pg.close();
    admin.execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
}

} // namespace qz::db::test
