// The functions and the collation every SQLite connection of ours registers: Unicode- and
// locale-aware lower/upper/LIKE and the case-insensitive collation QZ_NOCASE (under the
// configuration's collation, so umlauts and the Turkish I/ı/İ/i follow their language's rules;
// SQLite's built-in NOCASE keeps its own rules, so other tools read every index as we do), and
// the functions of the Windows system's SQL: NOW, CURDATE, CURTIME, UCASE, LCASE, LEFT and RIGHT
// (as qz_left, qz_right), SPACE, REPEAT, CONCAT, LOCATE, YEAR, MONTH, DAYOFMONTH, DAY, HOUR,
// MINUTE, SECOND, DAYOFWEEK, TIMESTAMPADD, TIMESTAMPDIFF, TRUNCATE, ROUND (decimal, halves away
// from zero), CHAR_LENGTH, ASCII; and those the dialect layer writes: qz_add, qz_sub, qz_mul,
// qz_div (the arithmetic operators, with dates and texts), qz_int (CONVERT to an integer) and
// qz_isdatetime (the check of date columns), and the collation QZ_DATETIME of date columns.
#pragma once

struct sqlite3;

namespace qz::db {

class Collation;

// The name of our case-insensitive collation on SQLite connections.
inline constexpr const char* kSqliteNoCaseCollation = "QZ_NOCASE";
// The collation of date, time and time-stamp columns: compares the moments the texts name.
inline constexpr const char* kSqliteDateTimeCollation = "QZ_DATETIME";

// The collation object must outlive the connection. Raises EDatabaseError on failure.
void registerSqliteFunctions(sqlite3* db, const Collation* collation);

} // namespace qz::db
