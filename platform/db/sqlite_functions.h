// The functions and the collation every SQLite connection of ours registers: Unicode- and
// locale-aware lower/upper/LIKE and the case-insensitive collation QZ_NOCASE (under the
// configuration's collation, so umlauts and the Turkish I/ı/İ/i follow their language's rules;
// SQLite's built-in NOCASE keeps its own rules, so other tools read every index as we do), and
// the functions of the Windows system's SQL: NOW, CURDATE, CURTIME, UCASE, LCASE, LEFT and RIGHT
// (as qz_left, qz_right), SPACE, REPEAT, CONCAT, LOCATE, YEAR, MONTH, DAYOFMONTH, DAY, HOUR,
// MINUTE, SECOND, DAYOFWEEK, TIMESTAMPADD, TIMESTAMPDIFF, TRUNCATE.
#pragma once

struct sqlite3;

namespace qz::db {

class Collation;

// The name of our case-insensitive collation on SQLite connections.
inline constexpr const char* kSqliteNoCaseCollation = "QZ_NOCASE";

// The collation object must outlive the connection. Raises EDatabaseError on failure.
void registerSqliteFunctions(sqlite3* db, const Collation* collation);

} // namespace qz::db
