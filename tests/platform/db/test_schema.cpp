// The ERP schema and the routine that creates a fresh database.
#include "db_fixture.h"

#include "schema/erp_schema.h"

#include <QFile>

namespace qz::db::test {

TEST(ErpSchema, CreatesEveryTableWithItsIndexNamesAndRefusesAnExistingFile) {
    QTemporaryDir dir;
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

    const QByteArray before = [&] {
        QFile f(path);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    EXPECT_THROW(qz::schema::createErpDatabase(path), EDatabaseError);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);

    // The schema goes in as a whole or not at all.
    Connection mem;
    mem.setConnectPath(QStringLiteral(":memory:"));
    mem.setLoginPrompt(false);
    mem.open();
    mem.execute(QStringLiteral("CREATE TABLE kd03 (x INTEGER)"));
    EXPECT_THROW(qz::schema::createErpSchema(mem), EDatabaseError);
    EXPECT_FALSE(mem.tableExists(QStringLiteral("ADRESSEN")));
}

} // namespace qz::db::test
