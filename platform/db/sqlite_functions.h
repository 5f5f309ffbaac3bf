// The functions and the collation every SQLite connection of ours registers: Unicode- and
// locale-aware lower/upper/LIKE and NOCASE (under the configuration's collation, so umlauts and
// the Turkish I/ı/İ/i follow their language's rules), and the functions of the Windows system's
// SQL: NOW, CURDATE, CURTIME, UCASE, LCASE, LEFT and RIGHT (as qz_left, qz_right), SPACE, REPEAT, CONCAT,
// LOCATE, YEAR, MONTH, DAYOFMONTH, DAY, HOUR, MINUTE, SECOND, DAYOFWEEK, TIMESTAMPADD, TIMESTAMPDIFF,
// TRUNCATE.
#pragma once

struct sqlite3;

namespace qz::db {

class Collation;

// The collation object must outlive the connection. Raises EDatabaseError on failure.
void registerSqliteFunctions(sqlite3* db, const Collation* collation);

} // namespace qz::db
