// What the benchmarks share for their raw sqlite3 side: the result check and a raw connection
// set up like ours, so both sides of a comparison run on the same connection settings.
#pragma once

#include "platform/db/collation.h"
#include "platform/db/sqlite_functions.h"

#include <QString>
#include <sqlite3.h>
#include <stdexcept>

namespace qz::bench {

// Raises std::runtime_error with the connection's message unless rc is OK, DONE or ROW.
inline void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A raw connection set up like ours: WAL, synchronous NORMAL, the same functions and collation
// (QZ_NOCASE).
inline sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    check(
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    qz::db::registerSqliteFunctions(db, qz::db::Collation::get(QStringLiteral("ANSI:de_DE")).get());
    return db;
}

} // namespace qz::bench
