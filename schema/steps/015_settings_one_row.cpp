// Step 15: the unique index VRAX3INI_SETTING, one row per setting.
//
// Earlier versions let two workstations that made a setting at the same time store it twice.
// Which of the doubles holds the value meant is not known (the programs read the first, a
// listing shows every one), so none is deleted: a database with doubled rows keeps them and
// goes without the index; the settings component adds its rows so that no new doubles arise
// there as far as the database allows. Rows without folder or name never clash.
#include "schema/erp_schema.h"

#include "platform/db/driver.h"

namespace {

QString native(qz::db::DriverConnection& db, const QString& sql) {
    return db.dialect() == qz::db::sql::Target::SQLite
               ? sql
               : qz::db::sql::translate(sql, db.dialect(), db.dialectOptions()).sql;
}

} // namespace

QZ_SCHEMA_STEP_HOOK(015) {
    const auto doubled = db.prepare(native(
        db, QStringLiteral("SELECT COUNT(*) FROM (SELECT NL FROM VRAX3INI WHERE ORDNER IS NOT NULL AND NAME "
                           "IS NOT NULL GROUP BY NL, MODUL, BENUTZER, ORDNER, NAME HAVING COUNT(*) > 1) d")));
    const bool clean = doubled->step() && doubled->value(0, qz::db::FieldType::LargeInt).toInt64() == 0;
    doubled->reset();
    if (!clean) return;
    db.executeNative(
        native(db, QStringLiteral("CREATE UNIQUE INDEX VRAX3INI_SETTING ON VRAX3INI (NL, MODUL, "
                                  "BENUTZER, ORDNER COLLATE QZ_NOCASE, NAME COLLATE QZ_NOCASE)")));
}
