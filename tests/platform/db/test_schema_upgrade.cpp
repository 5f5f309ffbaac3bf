// The numbered schema steps: upgrades of older databases (all or nothing), newer ones refused,
// and the own collation of the SQLite tables (step 2) as other SQLite tools see it.
#include "db_fixture.h"

#include "schema/erp_schema.h"

#include "platform/db/collation.h"
#include "platform/db/sqlite_driver.h"

#include <QProcess>
#include <QRegularExpression>
#include <sqlite3.h>

namespace qz::db::test {

using qz::rtl::Variant;
using qz::schema::SchemaStep;

namespace {

std::vector<SchemaStep> firstSteps(int count) {
    const auto& all = qz::schema::erpSchemaSteps();
    return std::vector<SchemaStep>(all.begin(), all.begin() + count);
}

// Turns the fixture's fresh database into one of schema version 1 (the tables of step 1 only).
void makeVersionOne(Connection& c) {
    for (const QString& t : qz::schema::erpTableNames())
        if (c.tableExists(t)) c.session().executeNative(QStringLiteral("DROP TABLE ") + t);
    qz::schema::createErpSchema(c, firstSteps(1));
}

int version(Connection& c) {
    return qz::schema::erpSchemaVersion(c.session());
}

QString errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.message();
    }
    return QString();
}

} // namespace

TEST_P(DbTest, SchemaUpgradeBringsAVersionOneDatabaseUpToDateAndKeepsItsRows) {
    makeVersionOne(*conn_);
    ASSERT_EQ(version(*conn_), 1);
    addAddress(1, QStringLiteral("öztürk"), QStringLiteral("Öztürk GmbH"));
    addAddress(2, QStringLiteral("Müller"), QStringLiteral("Müller KG"));
    conn_->execute(QStringLiteral("INSERT INTO vrax3ini (nl, ordner, name, wert) VALUES (0, 'a', 'b', 'c')"));
    conn_->execute(QStringLiteral("INSERT INTO vrax3ini (nl, ordner, name, wert) VALUES (0, 'a', 'd', 'e')"));
    conn_->execute(QStringLiteral("DELETE FROM vrax3ini WHERE name = 'd'"));

    EXPECT_EQ(qz::schema::upgradeErpSchema(conn_->session()), 1);
    EXPECT_EQ(version(*conn_), qz::schema::kErpSchemaVersion);
    EXPECT_EQ(qz::schema::upgradeErpSchema(conn_->session()), qz::schema::kErpSchemaVersion); // nothing left

    auto t = table(QStringLiteral("ADRESSEN"), QStringLiteral("K_KURZ"));
    t->open();
    EXPECT_EQ(column(*t, QStringLiteral("K_NAME")),
              (QStringList{QStringLiteral("Müller KG"), QStringLiteral("Öztürk GmbH")}));
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_nummer FROM adressen WHERE k_kurz = 'ÖZTÜRK'")).toInt(), 1);
    // The auto-increment counter survives: the deleted id 2 is not given again.
    conn_->execute(QStringLiteral("INSERT INTO vrax3ini (nl, ordner, name, wert) VALUES (0, 'a', 'f', 'g')"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT max(id) FROM vrax3ini")).toInt(), 3);
    for (const char* ix : {"K_NUMMER", "K_KURZ"})
        EXPECT_NO_THROW(table(QStringLiteral("ADRESSEN"), QString::fromLatin1(ix))->open()) << ix;
    // A unique index is still unique.
    EXPECT_THROW(addAddress(1, QStringLiteral("x")), EDatabaseError);
}

TEST_P(DbTest, SchemaUpgradeThatFailsInAStepLeavesVersionAndTablesAsTheyWere) {
    makeVersionOne(*conn_);
    addAddress(7, QStringLiteral("Işık"));
    std::vector<SchemaStep> steps = firstSteps(qz::schema::kErpSchemaVersion);
    const int n = qz::schema::kErpSchemaVersion;
    steps.push_back({n + 1,
                     QStringLiteral("probe"),
                     QStringLiteral("CREATE TABLE QZPROBE (A DOUBLE, B LOGICAL DEFAULT 0);\n"
                                    "ALTER TABLE ADRESSEN ADD COLUMN K_PROBE VARCHAR(20) COLLATE QZ_NOCASE;\n"
                                    "CREATE INDEX QZPROBE_A ON QZPROBE (A)"),
                     {}});
    steps.push_back({n + 2, QStringLiteral("broken"), QStringLiteral("CREATE TABLE QZPROBE2 (A INTEGER)"),
                     [](DriverConnection&) { throw EDatabaseError(QStringLiteral("injected")); }});
    const QString before =
        conn_->session().driverName() == QLatin1String("SQLite")
            ? scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'ADRESSEN'")).toString()
            : QString();

    const QString error = errorOf([&] { qz::schema::upgradeErpSchema(conn_->session(), steps); });
    EXPECT_TRUE(error.contains(QStringLiteral("step %1 (broken)").arg(n + 2))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("injected"))) << error.toStdString();
    EXPECT_FALSE(conn_->transactionActive());
    EXPECT_EQ(version(*conn_), 1);
    for (const char* t : {"QZPROBE", "QZPROBE2"})
        EXPECT_FALSE(conn_->tableExists(QString::fromLatin1(t))) << t;
    for (const ColumnInfo& c : conn_->session().describeTable(QStringLiteral("ADRESSEN")))
        EXPECT_NE(c.name.toUpper(), QStringLiteral("K_PROBE"));
    if (!before.isEmpty()) {
        EXPECT_EQ(scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'ADRESSEN'")).toString(),
                  before);
    }
    EXPECT_EQ(scalar(QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = 7")).toString(),
              QStringLiteral("Işık"));

    // The same steps without the broken one go through, additive step included.
    steps.pop_back();
    qz::schema::upgradeErpSchema(conn_->session(), steps);
    EXPECT_EQ(version(*conn_), n + 1);
    EXPECT_TRUE(conn_->tableExists(QStringLiteral("QZPROBE")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen WHERE k_probe IS NULL")).toInt(), 1);
    // The added column has the declared name and compares without case on either driver.
    conn_->execute(QStringLiteral("UPDATE adressen SET k_probe = 'Müller'"));
    EXPECT_EQ(scalar(QStringLiteral("SELECT count(*) FROM adressen WHERE k_probe = 'MÜLLER'")).toInt(), 1);
    auto probe = query(QStringLiteral("SELECT K_PROBE FROM ADRESSEN"));
    probe->open();
    EXPECT_EQ(probe->fields().first()->fieldName(), QStringLiteral("K_PROBE"));
}

TEST_P(DbTest, SchemaOfANewerVersionIsRefusedNamingBothVersions) {
    const int n = qz::schema::kErpSchemaVersion;
    conn_->session().setMetaValue(QStringLiteral("schema_version"), QString::number(n + 3));
    const QString error = errorOf([&] { qz::schema::upgradeErpSchema(conn_->session()); });
    EXPECT_TRUE(error.contains(QStringLiteral("version %1").arg(n + 3))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("up to %1").arg(n))) << error.toStdString();
    EXPECT_EQ(version(*conn_), n + 3);

    conn_->session().setMetaValue(QStringLiteral("schema_version"), QStringLiteral("zwei"));
    EXPECT_THROW(qz::schema::upgradeErpSchema(conn_->session()), EDatabaseError);
}

TEST(ErpSchemaSteps, AreNumberedWithoutGapsAndMakeTheCurrentVersion) {
    const auto& steps = qz::schema::erpSchemaSteps();
    ASSERT_EQ(int(steps.size()), qz::schema::kErpSchemaVersion);
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i].number, int(i) + 1);
    EXPECT_EQ(steps[0].name, QStringLiteral("base"));
    EXPECT_EQ(steps[1].name, QStringLiteral("own_collation"));
    EXPECT_TRUE(bool(steps[1].hook));
    // Later steps only add (tables, columns, indexes) and use our collation.
    static const QRegularExpression additive(
        QStringLiteral("^(CREATE\\s+(UNIQUE\\s+)?INDEX|CREATE\\s+TABLE|ALTER\\s+TABLE\\s+\\S+\\s+ADD\\s)"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression comments(QStringLiteral("^(\\s*--[^\\n]*\\n)*\\s*"));
    static const QRegularExpression builtInNoCase(QStringLiteral("COLLATE\\s+NOCASE\\b"),
                                                  QRegularExpression::CaseInsensitiveOption);
    for (size_t i = 1; i < steps.size(); ++i)
        for (QString statement : qz::db::sql::splitScript(steps[i].sql)) {
            statement.remove(comments);
            EXPECT_TRUE(additive.match(statement).hasMatch())
                << steps[i].number << ": " << statement.toStdString();
            EXPECT_FALSE(statement.contains(builtInNoCase))
                << steps[i].number << ": " << statement.toStdString();
        }
    EXPECT_EQ(qz::schema::erpTableNames().mid(0, 12),
              (QStringList{"ADRESSEN", "KD_DEB", "KDKAT", "KD03", "NLDATEN00", "VRAX3INI", "TRIGGERSYSTEM",
                           "NRKF", "NRK", "LOOKUPDATA", "POSITIONEN", "OP"}));
    // A connection to a database that is no ERP database leaves it alone.
    Connection mem;
    mem.setConnectPath(QStringLiteral(":memory:"));
    mem.setLoginPrompt(false);
    mem.open();
    EXPECT_EQ(qz::schema::upgradeErpSchema(mem.session()), 0);
    EXPECT_FALSE(mem.tableExists(QStringLiteral("ADRESSEN")));
}

namespace {

// The collation as earlier versions registered it on every connection: replacing NOCASE.
int landedNoCase(void* collation, int la, const void* a, int lb, const void* b) {
    const auto* c = static_cast<const Collation*>(collation);
    return c->compareNoCase(QString::fromUtf8(static_cast<const char*>(a), la),
                            QString::fromUtf8(static_cast<const char*>(b), lb));
}

// A database file as earlier versions of the programs made it: the tables of step 1, schema
// version 1, and addresses stored under the locale-aware NOCASE of those versions.
void writeLandedFile(const QString& path, const QStringList& shortNames) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    auto collation = Collation::get(QStringLiteral("ANSI:de_DE"));
    sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, const_cast<Collation*>(collation.get()),
                                landedNoCase, nullptr);
    QString script = qz::schema::erpSchemaSteps()[0].sql;
    script += QStringLiteral(";CREATE TABLE qz_meta (key TEXT PRIMARY KEY, value TEXT);"
                             "INSERT INTO qz_meta VALUES ('schema_version', '1'), ('collation', 'de_DE');"
                             "CREATE VIEW KURZNAMEN AS SELECT K_KURZ FROM ADRESSEN;"
                             "CREATE TRIGGER ADRESSEN_NEU AFTER INSERT ON ADRESSEN BEGIN "
                             "UPDATE ADRESSEN SET IOSTATUS = 1 WHERE rowid = new.rowid; END;");
    for (int i = 0; i < shortNames.size(); ++i)
        script += QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (%1, '%2');")
                      .arg(i + 1)
                      .arg(shortNames[i]);
    char* err = nullptr;
    const int rc = sqlite3_exec(db, script.toUtf8().constData(), nullptr, nullptr, &err);
    EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
    sqlite3_free(err);
    sqlite3_close(db);
}

struct CliResult {
    QString out, err;
};

CliResult sqliteCli(const QString& path, const QString& sql) {
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {path, sql});
    p.waitForFinished(30000);
    return {QString::fromUtf8(p.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(p.readAllStandardError()).trimmed()};
}

} // namespace

TEST(ErpSchemaCollation, UpgradedFileIsSoundAndOtherToolsRefuseOurCollationInsteadOfAnsweringWrongly) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zuvore3.add"));
    // Many short names under the locale rules of earlier versions: the index order differs
    // from SQLite's own NOCASE.
    QStringList names;
    for (int i = 0; i < 40; ++i)
        names << QStringLiteral("%1%2")
                     .arg(QStringList{QStringLiteral("öztürk"), QStringLiteral("Işık"),
                                      QStringLiteral("ışık"), QStringLiteral("Müller"),
                                      QStringLiteral("muller"), QStringLiteral("Zander")}[i % 6])
                     .arg(i / 6);
    writeLandedFile(path, names);
    // (Such a file is damaged for SQLite's tools: its index is not in their order.)
    EXPECT_NE(sqliteCli(path, QStringLiteral("PRAGMA integrity_check")).out, QStringLiteral("ok"));

    Connection c;
    c.setConnectPath(path);
    c.setLoginPrompt(false);
    c.open();
    qz::schema::upgradeErpSchema(c.session());
    ASSERT_EQ(qz::schema::erpSchemaVersion(c.session()), qz::schema::kErpSchemaVersion);
    const auto scalarOf = [&](const QString& sql) {
        auto st = c.session().prepare(sql);
        return st->step() ? st->value(0, FieldType::String).toString() : QString();
    };
    // Rows keep their row ids; the trigger and the view on the rebuilt table are there.
    EXPECT_EQ(
        scalarOf(QStringLiteral("SELECT count(*) FROM ADRESSEN WHERE rowid = K_NUMMER AND IOSTATUS = 1")),
        QString::number(names.size()));
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT count(*) FROM KURZNAMEN")), QString::number(names.size()));
    // An import-like insert after the upgrade.
    for (const char* kurz : {"öztürk", "ışık", "Müller", "İstanbul"})
        c.execute(QStringLiteral("INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES ((SELECT max(K_NUMMER) + 1 "
                                 "FROM ADRESSEN), ?)"),
                  {Variant(QString::fromUtf8(kurz))});
    auto check = c.session().prepare(QStringLiteral("PRAGMA integrity_check"));
    ASSERT_TRUE(check->step());
    EXPECT_EQ(check->value(0, FieldType::String).toString(), QStringLiteral("ok"));
    check.reset();
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT count(*) FROM ADRESSEN WHERE K_KURZ = 'ÖZTÜRK'")),
              QStringLiteral("1"));
    EXPECT_EQ(scalarOf(QStringLiteral("SELECT count(*) FROM ADRESSEN WHERE IOSTATUS = 1")),
              QString::number(names.size() + 4));
    c.close();

    // SQLite's own tool: NOCASE is its own again; our collation is unknown to it.
    const CliResult lookup =
        sqliteCli(path, QStringLiteral("SELECT K_NUMMER FROM ADRESSEN WHERE K_KURZ = 'öztürk'"));
    EXPECT_TRUE(lookup.out.isEmpty()) << lookup.out.toStdString();
    EXPECT_TRUE(lookup.err.contains(QStringLiteral("no such collation sequence")))
        << lookup.err.toStdString();
    const CliResult names2 = sqliteCli(
        path,
        QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'ADRESSEN' ORDER BY name"));
    EXPECT_EQ(names2.out, QStringLiteral("ADRESSEN_K_KURZ\nADRESSEN_K_NUMMER"));
}

TEST(ErpSchemaDeclaredTypes, AnOlderFileKeepsEveryStoredValueAndGetsTheNewRules) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zuvore3.add"));
    qz::schema::createErpDatabase(path);
    Connection c;
    c.setConnectPath(path);
    c.setLoginPrompt(false);
    c.open();
    DriverConnection& d = c.session();
    // The file as the version before the step made it, with what such files hold: dates as
    // text, a date an older program stored as a number, amounts with more decimals, text where a
    // number belongs.
    for (const QString& t : qz::schema::erpTableNames())
        if (c.tableExists(t)) d.executeNative(QStringLiteral("DROP TABLE ") + t);
    qz::schema::createErpSchema(c, firstSteps(15));
    ASSERT_EQ(qz::schema::erpSchemaVersion(d), 15);
    d.executeNative(
        QStringLiteral("INSERT INTO OP (BUNO, KNUMMER, BBRUTTO, BBEZAHLT, IODATUM, M3DATUM) VALUES "
                       "('R1', 7, 1.23456, '12,50', '2024-02-29 23:59:59.000', '2024-02-29'), "
                       "('R2', 'sieben', 0, NULL, 45351.5, '2024-03-01 10:00:00'), ('R3', NULL, NULL, NULL, "
                       "'gestern', NULL)"));
    const QString snapshot = QStringLiteral("SELECT group_concat(v, ' ') FROM (SELECT typeof(BUNO) || ':' || "
                                            "quote(BUNO) || ',' || typeof(KNUMMER) || "
                                            "':' || quote(KNUMMER) || ',' || typeof(BBRUTTO) || ':' || "
                                            "quote(BBRUTTO) || ',' || typeof(BBEZAHLT) || ':' "
                                            "|| quote(BBEZAHLT) || ',' || typeof(IODATUM) || ':' || "
                                            "quote(IODATUM) || ',' || typeof(M3DATUM) || ':' || "
                                            "quote(M3DATUM) AS v FROM OP ORDER BY rowid)");
    auto text = [&](const QString& sql) {
        auto st = d.prepare(sql);
        return st->step() ? st->value(0, FieldType::String).toString() : QString();
    };
    const QString before = text(snapshot);
    ASSERT_FALSE(before.isEmpty());

    EXPECT_EQ(qz::schema::upgradeErpSchema(d), 15);
    EXPECT_EQ(qz::schema::erpSchemaVersion(d), qz::schema::kErpSchemaVersion);
    // Every value with its kind, byte for byte; only an amount stored as a whole number reads
    // as that number in floating point (money has floating-point affinity now).
    QString expected = before;
    expected.replace(QStringLiteral("text:'R2',text:'sieben',integer:0"),
                     QStringLiteral("text:'R2',text:'sieben',real:0.0"));
    EXPECT_EQ(text(snapshot), expected);
    EXPECT_EQ(text(QStringLiteral("PRAGMA integrity_check")), QStringLiteral("ok"));
    // The new rules: a time stamp equals its literal without milliseconds, impossible values
    // are refused, a memo-like text column keeps its text.
    EXPECT_EQ(text(QStringLiteral("SELECT BUNO FROM OP WHERE M3DATUM = '2024-03-01 10:00:00.000'")),
              QStringLiteral("R2"));
    // (IODATUM holds a number that stands for a date: that column keeps its old declaration.)
    EXPECT_EQ(text(QStringLiteral("SELECT BUNO FROM OP WHERE IODATUM = '2024-02-29 23:59:59.000'")),
              QStringLiteral("R1"));
    EXPECT_THROW(c.execute(QStringLiteral("UPDATE OP SET M3DATUM = '2024-02-30' WHERE BUNO = 'R1'")),
                 EDatabaseError);
    EXPECT_THROW(c.execute(QStringLiteral("UPDATE OP SET BBRUTTO = 'viel' WHERE BUNO = 'R1'")),
                 EDatabaseError);
    EXPECT_THROW(c.execute(QStringLiteral("UPDATE OP SET STATUS = 'offen' WHERE BUNO = 'R1'")),
                 EDatabaseError);
    // A column whose rows hold such values already keeps taking them (the file stays sound).
    EXPECT_EQ(c.execute(QStringLiteral("UPDATE OP SET KNUMMER = 'acht' WHERE BUNO = 'R1'")), 1);
    c.execute(QStringLiteral("UPDATE OP SET KNUMMER = 7 WHERE BUNO = 'R1'"));
    // Rows holding old values stay writable in their other columns.
    EXPECT_EQ(c.execute(QStringLiteral("UPDATE OP SET BUNO = 'R2X' WHERE BUNO = 'R2'")), 1);
    EXPECT_EQ(text(QStringLiteral("SELECT quote(KNUMMER) FROM OP WHERE BUNO = 'R2X'")),
              QStringLiteral("'sieben'"));
    // Upgrading again changes nothing.
    const QString tables = text(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master"));
    EXPECT_EQ(qz::schema::upgradeErpSchema(d), qz::schema::kErpSchemaVersion);
    EXPECT_EQ(text(QStringLiteral("SELECT group_concat(sql, ';') FROM sqlite_master")), tables);
}

} // namespace qz::db::test
