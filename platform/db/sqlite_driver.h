// The SQLite driver. The data dictionary path of a local server is the database file itself; a
// path naming a folder opens an empty in-memory database (a connection to a folder has no
// tables, only the system procedures), and ":memory:" a private in-memory database.
//
// Every connection: WAL journal, synchronous NORMAL, a busy timeout (several programs share
// one file), our functions and our case-insensitive collation QZ_NOCASE under the connection's
// collation (SQLite's NOCASE keeps its own rules). When the collation differs from the one the
// database's indexes were built with, the QZ_NOCASE indexes are rebuilt (the table option
// "reindex on collation mismatch") and the new name is recorded.
//
// Logins: when the table qz_users holds users, the user name and password must match one of
// them (salted PBKDF2-SHA256); while logins are disabled only the administrator ADSSYS connects.
#pragma once

#include "platform/db/driver.h"

#include <memory>

struct sqlite3;

namespace qz::db {

std::unique_ptr<DriverConnection> createSqliteConnection();

// The file that holds the row locks of a database file.
QString sqliteLockFile(const QString& databaseFile);

// The stored form of a password for qz_users: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
QString hashPassword(const QString& password);
bool verifyPassword(const QString& password, const QString& stored);

// The native handle of a SQLite driver connection (nullptr for other drivers).
sqlite3* sqliteHandle(DriverConnection* connection);

} // namespace qz::db
