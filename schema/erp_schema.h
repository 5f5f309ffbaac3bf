// The ERP database schema: every table and column that the companion programs read or write,
// with their keys and the index names the programs use (a dataset's IndexName "K_NUMMER" on
// ADRESSEN is the database index "ADRESSEN_K_NUMMER").
//
// Text columns compare without case under the connection's collation (COLLATE NOCASE), as
// the Windows system's ERP database does for its character fields; equality searches of our
// datasets still compare exactly when asked to.
#pragma once

#include "platform/db/sql_dialect.h"

#include <QString>
#include <QStringList>

namespace qz::db {
class Connection;
}

namespace qz::schema {

// The schema version written into the database (qz_meta key "schema_version").
constexpr int kErpSchemaVersion = 1;

// The statements that create the schema (a script: statements separated by ";").
// The PostgreSQL form is the SQLite one through the dialect layer's CREATE TABLE rewrites, so the
// two have the same tables, columns, keys and index names; the options name the collations of
// the connection (default: the German case-insensitive one).
QString erpSchemaSql(qz::db::sql::Target target = qz::db::sql::Target::SQLite);
QString erpSchemaSql(qz::db::sql::Target target, const qz::db::sql::DialectOptions& options);

// The tables of the schema, in creation order.
QStringList erpTableNames();

// Creates the schema on an open connection inside one transaction (all or nothing).
// Raises EDatabaseError when a table of the schema exists already.
void createErpSchema(qz::db::Connection& connection);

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
