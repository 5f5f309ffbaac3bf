// The PostgreSQL driver (libpq): serves the remote and internet server kinds, where several
// workstations share one database on a server.
//
// Connect path: "//host[:port]/share/.../<name>.add" names the server and the database: the
// database is the file's base name ("//srv:5432/vrax/db/zuvore3.add": host srv, port 5432,
// database zuvore3); the user name and password of the connection are the database login.
// A libpq connection string ("host=... port=... dbname=...") is accepted as well (tests, tools).
// The communication type TLS asks for sslmode=require.
//
// Row identity: every table has the key column qz_rowid (BIGINT, filled by the database); it is
// hidden from the table's description. Row and table locks are session-level advisory locks
// taken without waiting, so they last until released or until the session ends (also when the
// program ends abnormally), as on the embedded driver. A failed statement inside a transaction
// undoes only itself (each statement runs under a savepoint), not the whole transaction.
//
// Types: TIMESTAMP reads as DateTime, NUMERIC(19,4) as Currency (the schema's MONEY), the domain
// qz_fn.qz_variant (a column declared without type) as Variant, a computed BIGINT (count(*)) as
// Integer. Every connection has the case-insensitive and the deterministic ICU collation of
// its locale (qz_nocase_<locale>, qz_text_<locale>) and the functions of the Windows system's
// SQL (schema qz_fn, before pg_catalog on the search path: NOW() is the local time stamp).
// The users of sp_CreateUser (qz_users) are checked after the server's login, as on SQLite.
// Backup and restore run the client tools pg_dump / pg_restore (the password through the
// environment, never the command line).
#pragma once

#include "platform/db/driver.h"

#include <memory>

namespace qz::db {

std::unique_ptr<DriverConnection> createPostgresConnection();

// Whether the connection parameters name a PostgreSQL server (remote or internet server kind
// with a "//host..." path, or a libpq connection string).
bool isPostgresTarget(const ConnectParams& params);

// The libpq connection string for the parameters (password included; never log it).
// Raises EDatabaseError naming the path when it names no server and database.
QString postgresConnectionString(const ConnectParams& params);

// The same server with another database: a "//host[:port]/..." path gets the database as its
// file name, a connection string its dbname. Raises EDatabaseError naming the path when it names
// no server.
QString postgresPathWithDatabase(const QString& path, const QString& database);

// The name of the column that identifies a row on PostgreSQL.
inline constexpr const char* kPostgresRowIdColumn = "qz_rowid";

} // namespace qz::db
