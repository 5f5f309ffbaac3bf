// Step 16 on SQLite: the columns' declared types say what the columns hold.
//
// SQLite decides a column's behaviour by the name of its declared type: MEMO, DATE and
// TIMESTAMP columns were read as numbers (a memo '0042' was stored as 42), dates compared as
// plain text and number columns took any text. The stored table definitions get the types of
// sqliteDeclaredTypes() in place: no row is copied or converted, so every stored value stays as
// it is; the new checks apply to values written from now on, on the columns whose rows all pass
// them, and a memo or date column that holds numbers keeps its old declaration (SQLite's
// integrity check, which a restore runs, would report numbers in a text column). Indexes on date
// columns are rebuilt under their new collation.
#include "schema/erp_schema.h"

#include "platform/db/driver.h"

namespace {

using qz::db::FieldType;
using qz::rtl::Variant;

} // namespace

QZ_SCHEMA_STEP_HOOK(016) {
    if (db.dialect() != qz::db::sql::Target::SQLite) return;
    std::vector<std::pair<QString, QString>> changed;
    {
        auto st = db.prepare(
            QStringLiteral("SELECT name, sql FROM sqlite_master WHERE type = 'table' AND sql IS NOT "
                           "NULL AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"));
        while (st->step()) {
            const QString table = st->value(0, FieldType::String).toString();
            const QString sql = st->value(1, FieldType::String).toString();
            // A check that rows of the file fail already is left out: the file stays sound
            // (its integrity check passes, a backup of it restores), those columns keep their
            // old rule.
            const auto fits = [&](const QString&, const QString& condition) {
                auto count = db.prepare(QStringLiteral("SELECT count(*) FROM %1 WHERE NOT (%2)")
                                            .arg(qz::db::sql::quoteIdentifier(table), condition));
                return count->step() && count->value(0, FieldType::Integer).toInt() == 0;
            };
            const QString typed = qz::db::sql::sqliteDeclaredTypes(sql, fits);
            if (typed != sql) changed.emplace_back(table, typed);
        }
    }
    if (changed.empty()) return;
    int version = 0;
    {
        auto st = db.prepare(QStringLiteral("PRAGMA schema_version"));
        if (st->step()) version = st->value(0, FieldType::Integer).toInt();
    }
    db.executeNative(QStringLiteral("PRAGMA writable_schema = ON"));
    try {
        for (const auto& [name, sql] : changed) {
            auto st = db.prepare(
                QStringLiteral("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = ?"));
            st->bind(0, Variant(sql));
            st->bind(1, Variant(name));
            st->step();
        }
        // The connection reads the changed definitions anew.
        db.executeNative(QStringLiteral("PRAGMA schema_version = %1").arg(version + 1));
    } catch (...) {
        db.executeNative(QStringLiteral("PRAGMA writable_schema = OFF"));
        throw;
    }
    db.executeNative(QStringLiteral("PRAGMA writable_schema = OFF"));
    db.executeNative(QStringLiteral("REINDEX QZ_DATETIME"));
}
