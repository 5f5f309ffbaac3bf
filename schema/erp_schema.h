// The ERP database schema: every table and column that the companion programs read or write,
// with their keys and the index names the programs use (a dataset's IndexName "K_NUMMER" on
// ADRESSEN is the database index "ADRESSEN_K_NUMMER").
//
// The schema is a row of numbered, additive steps in schema/steps/; a database records the
// number of its last step (qz_meta "schema_version"). A fresh database runs every step; a
// connection of the system (tqzAdsConnection) to an older ERP database runs the missing steps
// inside one transaction, all or none; a database of a newer version is refused.
//
// Adding a step (new tables, columns or indexes):
//  1. Write schema/steps/NNN_<name>.sql, NNN the next free number (001, 002, ... without gaps;
//     configure fails otherwise), in SQLite's dialect as the earlier steps: CREATE TABLE,
//     ALTER TABLE <t> ADD COLUMN, CREATE [UNIQUE] INDEX <table>_<index name> ON ...; nothing is
//     dropped or renamed. Case-insensitive text columns and index columns are
//     "COLLATE QZ_NOCASE" (steps from 2 on). The PostgreSQL form is made from the same text by
//     the dialect layer (column types, collations, row id column).
//  2. Only when the step needs code beyond its SQL (data moved, SQLite table rebuilds): a file
//     schema/steps/NNN_<name>.cpp beside it with
//        #include "schema/erp_schema.h"
//        #include "platform/db/driver.h"
//        QZ_SCHEMA_STEP_HOOK(NNN) { ... db.executeNative(...); ... }
//     run after the step's SQL, inside the same transaction, on either driver (db.dialect()).
//  3. Build as usual: a new or changed step file re-runs cmake by itself, kErpSchemaVersion
//     becomes the new number, and the step's tables join erpTableNames(). Nothing else is
//     edited; the tests of test_platform_db check the steps' form (ErpSchemaSteps.*) and run
//     the upgrade from version 1 on both drivers.
// Numbers are handed out by the lead engineer so that two new steps never share one.
#pragma once

#include "platform/db/sql_dialect.h"
#include "schema/erp_schema_version.h" // kErpSchemaVersion: the number of the last step

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace qz::db {
class Connection;
class DriverConnection;
} // namespace qz::db

namespace qz::schema {

// One schema step: its statements (SQLite dialect, separated by ";") and the code it may need,
// run after the statements.
struct SchemaStep {
    int number = 0;
    QString name;
    QString sql;
    std::function<void(qz::db::DriverConnection&)> hook;
};

// The steps of schema/steps/, numbered 1..kErpSchemaVersion.
const std::vector<SchemaStep>& erpSchemaSteps();

// The statements of every step, as one script for the driver (without the steps' code).
// The PostgreSQL form is the SQLite one through the dialect layer's CREATE TABLE rewrites, so the
// two have the same tables, columns, keys and index names; the options name the collations of
// the connection (default: the German case-insensitive one).
QString erpSchemaSql(qz::db::sql::Target target = qz::db::sql::Target::SQLite);
QString erpSchemaSql(qz::db::sql::Target target, const qz::db::sql::DialectOptions& options);

// The tables of the schema (every CREATE TABLE of the steps), in creation order.
QStringList erpTableNames();

// The schema version of a database: 0 when it is no ERP database (no version recorded).
int erpSchemaVersion(qz::db::DriverConnection& db);

// Brings an ERP database to the last of the steps inside one transaction (all steps or none);
// a database without a recorded version is left alone. Returns the version found. Raises
// EDatabaseError naming both versions when the database is newer than the steps, and naming the
// failing step when a step fails (the database then stays as it was).
int upgradeErpSchema(qz::db::DriverConnection& db);
int upgradeErpSchema(qz::db::DriverConnection& db, const std::vector<SchemaStep>& steps);

// Creates the schema (every step) on an open connection inside one transaction (all or nothing).
// Raises EDatabaseError when a table of the schema exists already.
void createErpSchema(qz::db::Connection& connection);
void createErpSchema(qz::db::Connection& connection, const std::vector<SchemaStep>& steps);

// Creates a fresh ERP database file (SQLite) with the schema. Refuses (EDatabaseError) when the
// file exists, so no data is ever overwritten; a failure leaves no file behind.
void createErpDatabase(const QString& path, const QString& collation = QString());

// Creates a fresh ERP database named `database` on the PostgreSQL server that `server` reaches
// (a connection to any database of that server, e.g. "postgres", connected or not), with the
// schema under the collation. The name is letters, digits and "_" only. Refuses
// (EDatabaseError) when the database exists; a failure drops what was created.
void createErpServerDatabase(qz::db::Connection& server, const QString& database,
                             const QString& collation = QString());

} // namespace qz::schema

// The code of schema step NNN (see above): `db` is the connection, inside the upgrade's
// transaction.
#define QZ_SCHEMA_STEP_HOOK(NNN) void qzSchemaStep_##NNN(qz::db::DriverConnection& db)
