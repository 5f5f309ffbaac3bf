#include "schema/erp_schema.h"

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/postgres_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>

namespace qz::schema {

namespace {

// SQLite: text columns COLLATE NOCASE (the connection's locale rules), dates and time stamps as
// ISO text, Booleans (LOGICAL) as 0/1, money as MONEY (read as Currency). An AUTOINCREMENT key
// is an auto-increment field that the database fills.
const char* const kSqliteSchema = R"SQL(
CREATE TABLE ADRESSEN (
  K_NUMMER INTEGER NOT NULL DEFAULT 0,
  K_KURZ VARCHAR(36) COLLATE NOCASE,
  K_NAME VARCHAR(80) COLLATE NOCASE,
  K_NAME1 VARCHAR(80) COLLATE NOCASE,
  K_NAME2 VARCHAR(80) COLLATE NOCASE,
  K_NAME3 VARCHAR(80) COLLATE NOCASE,
  K_STRASSE VARCHAR(80) COLLATE NOCASE,
  K_STRASSE2 VARCHAR(80) COLLATE NOCASE,
  K_LAND VARCHAR(5) COLLATE NOCASE,
  K_PLZ VARCHAR(12) COLLATE NOCASE,
  K_ORT VARCHAR(60) COLLATE NOCASE,
  K_ORTSTEIL VARCHAR(60) COLLATE NOCASE,
  K_USTID VARCHAR(30) COLLATE NOCASE,
  K_AP VARCHAR(80) COLLATE NOCASE,
  K_TEL VARCHAR(120) COLLATE NOCASE,
  K_FAX VARCHAR(60) COLLATE NOCASE,
  K_MOBIL VARCHAR(60) COLLATE NOCASE,
  K_EMAIL VARCHAR(120) COLLATE NOCASE,
  K_HOMEPAGE VARCHAR(120) COLLATE NOCASE,
  K_INFO TEXT,
  K_INFOTEXT TEXT,
  K_ZZIEL INTEGER DEFAULT 0,
  K_ZZIELTEXT VARCHAR(80) COLLATE NOCASE,
  K_ZZIEL_KRED INTEGER DEFAULT 0,
  K_ZZIELTEXT_KRED VARCHAR(80) COLLATE NOCASE,
  K_TARIF VARCHAR(20) COLLATE NOCASE,
  NL INTEGER DEFAULT 0,
  SGESPERRT LOGICAL DEFAULT 0,
  SAG LOGICAL DEFAULT 0,
  SAB LOGICAL DEFAULT 0,
  SEM LOGICAL DEFAULT 0,
  SFF LOGICAL DEFAULT 0,
  SFZ LOGICAL DEFAULT 0,
  SAGENT LOGICAL DEFAULT 0,
  MWST LOGICAL DEFAULT 1,
  VKEINEMAHNUNG LOGICAL DEFAULT 0,
  BKARTFZ INTEGER DEFAULT 0,
  BKARTFF INTEGER DEFAULT 0,
  IOSTATUS INTEGER DEFAULT 0,
  IODATUM TIMESTAMP
);
CREATE UNIQUE INDEX ADRESSEN_K_NUMMER ON ADRESSEN (K_NUMMER);
CREATE INDEX ADRESSEN_K_KURZ ON ADRESSEN (K_KURZ COLLATE NOCASE);

CREATE TABLE KD_DEB (
  K_NUMMER INTEGER NOT NULL DEFAULT 0,
  K_KURZ VARCHAR(36) COLLATE NOCASE,
  KREDITOR VARCHAR(30) COLLATE NOCASE,
  DEBITOR VARCHAR(30) COLLATE NOCASE,
  NL INTEGER DEFAULT 0
);
CREATE INDEX KD_DEB_K_NUMMER ON KD_DEB (K_NUMMER);

CREATE TABLE KDKAT (
  K_NUMMER INTEGER NOT NULL DEFAULT 0,
  KATID INTEGER NOT NULL DEFAULT 0,
  NL INTEGER DEFAULT 0
);
CREATE INDEX KDKAT_K_NUMMER ON KDKAT (K_NUMMER);
CREATE INDEX KDKAT_KATID ON KDKAT (KATID, K_NUMMER);

CREATE TABLE KD03 (
  MINDEX INTEGER PRIMARY KEY AUTOINCREMENT,
  K_NUMMER INTEGER NOT NULL DEFAULT 0,
  NAME VARCHAR(80) COLLATE NOCASE,
  TELEFON VARCHAR(60) COLLATE NOCASE,
  TELEFAX VARCHAR(60) COLLATE NOCASE,
  EMAIL VARCHAR(120) COLLATE NOCASE,
  MOBIL VARCHAR(60) COLLATE NOCASE,
  ABTEILUNG VARCHAR(60) COLLATE NOCASE,
  GEBDATUM DATE,
  APKID INTEGER DEFAULT 0,
  NL INTEGER DEFAULT 0
);
CREATE INDEX KD03_K_NUMMER ON KD03 (K_NUMMER);

CREATE TABLE NLDATEN00 (
  NL INTEGER NOT NULL DEFAULT 0,
  NAME VARCHAR(80) COLLATE NOCASE,
  FIRMA VARCHAR(80) COLLATE NOCASE,
  PATH_REPORTS VARCHAR(255)
);
CREATE UNIQUE INDEX NLDATEN00_NL ON NLDATEN00 (NL);

CREATE TABLE VRAX3INI (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  NL INTEGER NOT NULL DEFAULT 0,
  MODUL INTEGER NOT NULL DEFAULT -1,
  BENUTZER INTEGER NOT NULL DEFAULT -1,
  ORDNER VARCHAR(100) COLLATE NOCASE,
  NAME VARCHAR(100) COLLATE NOCASE,
  WERT TEXT,
  INFO TEXT
);
CREATE INDEX VRAX3INI_ORDNER ON VRAX3INI (NL, MODUL, BENUTZER, ORDNER COLLATE NOCASE, NAME COLLATE NOCASE);

CREATE TABLE TRIGGERSYSTEM (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  VMODUL INTEGER NOT NULL DEFAULT 0,
  VONFUNCNAME VARCHAR(100) COLLATE NOCASE,
  VSORT INTEGER DEFAULT 100,
  VENABLED INTEGER DEFAULT 0,
  VSCRIPT TEXT,
  VBESCHREIBUNG VARCHAR(255) COLLATE NOCASE
);
CREATE INDEX TRIGGERSYSTEM_VONFUNCNAME ON TRIGGERSYSTEM (VMODUL, VONFUNCNAME COLLATE NOCASE, VSORT);

CREATE TABLE NRKF (
  NL INTEGER NOT NULL DEFAULT 0,
  ART INTEGER NOT NULL DEFAULT 0,
  MINDEX VARCHAR(20) COLLATE NOCASE,
  PREFIX VARCHAR(40) COLLATE NOCASE,
  TEXT VARCHAR(100) COLLATE NOCASE,
  ZAEHLER VARCHAR(20) COLLATE NOCASE,
  MAN INTEGER DEFAULT 0,
  JAN INTEGER DEFAULT 0,
  NAP INTEGER DEFAULT 0,
  MODUL INTEGER DEFAULT 0
);
CREATE INDEX NRKF_MINDEX ON NRKF (NL, MINDEX COLLATE NOCASE);
CREATE INDEX NRKF_ART ON NRKF (NL, ART);

CREATE TABLE NRK (
  AUTOIDX INTEGER PRIMARY KEY AUTOINCREMENT,
  MINDEX VARCHAR(20) COLLATE NOCASE,
  ZEITRAUM VARCHAR(8) COLLATE NOCASE,
  ZAEHLER INTEGER DEFAULT 0,
  NL INTEGER DEFAULT 0
);
CREATE INDEX NRK_MINDEX ON NRK (NL, MINDEX COLLATE NOCASE, ZEITRAUM COLLATE NOCASE);

CREATE TABLE LOOKUPDATA (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  TABELLE VARCHAR(60) COLLATE NOCASE,
  VTYPE INTEGER DEFAULT 0,
  FELDNAME VARCHAR(60) COLLATE NOCASE,
  LENGTH INTEGER DEFAULT 0,
  L_DATASOURCE VARCHAR(60) COLLATE NOCASE,
  S_FELD VARCHAR(60) COLLATE NOCASE,
  L_FELD VARCHAR(60) COLLATE NOCASE,
  R_FELD VARCHAR(60) COLLATE NOCASE,
  VSQL TEXT
);
CREATE INDEX LOOKUPDATA_tabelle ON LOOKUPDATA (TABELLE COLLATE NOCASE);

CREATE TABLE POSITIONEN (
  A_POS VARCHAR(20) COLLATE NOCASE,
  NL INTEGER DEFAULT 0,
  MODUL INTEGER DEFAULT 0,
  POS_STATUS INTEGER DEFAULT 0,
  ISSAMMLER INTEGER DEFAULT 0,
  REDATUM DATE,
  GUDATUM DATE,
  A_LADEDATE DATE,
  A_ENTDATE DATE,
  RENO VARCHAR(20) COLLATE NOCASE,
  GUNO VARCHAR(20) COLLATE NOCASE,
  A_FZ INTEGER DEFAULT 0,
  A_EM_LAND VARCHAR(5) COLLATE NOCASE,
  KGB DOUBLE DEFAULT 0,
  KGN DOUBLE DEFAULT 0,
  KGF DOUBLE DEFAULT 0,
  LDM DOUBLE DEFAULT 0,
  QBM DOUBLE DEFAULT 0,
  VSTELLPLATZ DOUBLE DEFAULT 0,
  COLLI INTEGER DEFAULT 0,
  PALETTEN INTEGER DEFAULT 0,
  GVE DOUBLE DEFAULT 0,
  IOSTATUS INTEGER DEFAULT 0,
  IODATUM TIMESTAMP
);
CREATE INDEX POSITIONEN_A_POS ON POSITIONEN (A_POS COLLATE NOCASE);

CREATE TABLE OP (
  BUNO VARCHAR(20) COLLATE NOCASE,
  NL INTEGER DEFAULT 0,
  OPA INTEGER DEFAULT 0,
  KNUMMER INTEGER DEFAULT 0,
  STATUS INTEGER DEFAULT 0,
  BBRUTTO MONEY DEFAULT 0,
  BBEZAHLT MONEY DEFAULT 0,
  FWBBRUTTO MONEY DEFAULT 0,
  FWBBEZAHLT MONEY DEFAULT 0,
  IOSTATUS INTEGER DEFAULT 0,
  IODATUM TIMESTAMP
);
CREATE INDEX OP_BUNO ON OP (BUNO COLLATE NOCASE);
)SQL";

} // namespace

QString erpSchemaSql(qz::db::sql::Target target) {
    return erpSchemaSql(target, qz::db::sql::DialectOptions());
}

QString erpSchemaSql(qz::db::sql::Target target, const qz::db::sql::DialectOptions& options) {
    const QString base = QString::fromUtf8(kSqliteSchema);
    if (target == qz::db::sql::Target::SQLite) return base;
    QStringList out;
    for (const QString& statement : qz::db::sql::splitScript(base))
        out << qz::db::sql::translate(statement, target, options).sql;
    return out.join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

QStringList erpTableNames() {
    return {QStringLiteral("ADRESSEN"),      QStringLiteral("KD_DEB"),     QStringLiteral("KDKAT"),
            QStringLiteral("KD03"),          QStringLiteral("NLDATEN00"),  QStringLiteral("VRAX3INI"),
            QStringLiteral("TRIGGERSYSTEM"), QStringLiteral("NRKF"),       QStringLiteral("NRK"),
            QStringLiteral("LOOKUPDATA"),    QStringLiteral("POSITIONEN"), QStringLiteral("OP")};
}

void createErpSchema(qz::db::Connection& connection) {
    qz::db::DriverConnection& d = connection.session();
    for (const QString& t : erpTableNames())
        if (d.tableExists(t))
            throw qz::db::EDatabaseError(
                QStringLiteral("The database has a table %1 already; the schema is not created").arg(t));
    d.beginTransaction();
    try {
        for (const QString& statement :
             qz::db::sql::splitScript(erpSchemaSql(d.dialect(), d.dialectOptions())))
            d.executeNative(statement);
        d.setMetaValue(QStringLiteral("schema_version"), QString::number(kErpSchemaVersion));
        d.commit();
    } catch (...) {
        try {
            d.rollback();
        } catch (...) {
        }
        throw;
    }
}

void createErpDatabase(const QString& path, const QString& collation) {
    const QString file = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (QFileInfo::exists(file))
        throw qz::db::EDatabaseError(QStringLiteral("Database \"%1\" exists already").arg(file));
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw qz::db::EDatabaseError(QStringLiteral("Folder of \"%1\" cannot be created").arg(file));
    try {
        qz::db::Connection c;
        c.setConnectPath(file);
        c.setCollation(collation);
        c.setLoginPrompt(false);
        c.setCreateIfMissing(true);
        c.setUserName(QStringLiteral("ADSSYS"));
        c.open();
        createErpSchema(c);
        c.close();
    } catch (...) {
        for (const char* suffix : {"", "-wal", "-shm", "-qzlock"})
            QFile::remove(file + QLatin1String(suffix));
        throw;
    }
}

void createErpServerDatabase(qz::db::Connection& server, const QString& database, const QString& collation) {
    using qz::db::EDatabaseError;
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!plainName.match(database).hasMatch())
        throw EDatabaseError(
            QStringLiteral("\"%1\" is no database name (letters, digits and _ only)").arg(database));
    const QString name = database.toLower();
    std::unique_ptr<qz::db::Connection> target(server.clone());
    target->setAliasName(QString());
    target->setConnectPath(qz::db::postgresPathWithDatabase(server.resolvedPath(), name));
    target->setCollation(collation);
    qz::db::DriverConnection& admin = server.session();
    if (admin.driverName() != QLatin1String("PostgreSQL"))
        throw EDatabaseError(
            QStringLiteral("Database \"%1\": the connection reaches no PostgreSQL server").arg(name));
    auto exists = admin.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
    exists->bind(0, qz::rtl::Variant(name));
    if (exists->step()) throw EDatabaseError(QStringLiteral("Database \"%1\" exists already").arg(name));
    exists.reset();
    admin.executeNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'")
                            .arg(qz::db::sql::quoteIdentifier(name)));
    try {
        target->open();
        createErpSchema(*target);
        target->close();
    } catch (...) {
        target->close();
        try {
            admin.executeNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                                    .arg(qz::db::sql::quoteIdentifier(name)));
        } catch (...) {
        }
        throw;
    }
}

} // namespace qz::schema
