// Step 2 on SQLite: the text columns and indexes of the ERP tables under QZ_NOCASE.
//
// SQLite cannot change the collation of a column, so each table declared with NOCASE is made
// anew from its stored definition (NOCASE replaced), with its rows (row ids kept), its indexes
// under their names, its triggers and its auto-increment counter. Indexes of other tables under
// NOCASE were ordered by the connection's rules of earlier versions and are rebuilt under
// SQLite's own, which NOCASE has from now on. PostgreSQL's columns have their collation already.
#include "schema/erp_schema.h"

#include "platform/db/db_error.h"
#include "platform/db/driver.h"

#include <QRegularExpression>

namespace {

using qz::db::DriverConnection;
using qz::db::FieldType;
using qz::rtl::Variant;

QString ownCollation(QString sql) {
    static const QRegularExpression noCase(QStringLiteral("\\bCOLLATE\\s+(\"?)NOCASE\\1(?![\\w\"])"),
                                           QRegularExpression::CaseInsensitiveOption);
    return sql.replace(noCase, QStringLiteral("COLLATE QZ_NOCASE"));
}

QStringList texts(DriverConnection& db, const QString& sql, const QString& arg = QString()) {
    auto st = db.prepare(sql);
    if (st->parameterCount() > 0) st->bind(0, Variant(arg));
    QStringList out;
    while (st->step())
        out << st->value(0, FieldType::String).toString();
    return out;
}

void rebuild(DriverConnection& db, const QString& table, const QString& definition) {
    const QString q = qz::db::sql::quoteIdentifier(table);
    const QString temp = QStringLiteral("qz_rebuild_") + table;
    static const QRegularExpression head(QStringLiteral("^\\s*CREATE\\s+TABLE\\s+(\"[^\"]*\"|\\S+?)\\s*\\("),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = head.match(definition);
    if (!m.hasMatch())
        throw qz::db::EDatabaseError(QStringLiteral("Table %1: its definition is not understood").arg(table));
    const QString created = QStringLiteral("CREATE TABLE ") + qz::db::sql::quoteIdentifier(temp) +
                            QStringLiteral(" (") + ownCollation(definition.mid(m.capturedEnd()));

    QStringList columns;
    int keys = 0;
    bool integerKey = false;
    {
        auto info = db.prepare(QStringLiteral("SELECT name, type, pk FROM pragma_table_info(?)"));
        info->bind(0, Variant(table));
        while (info->step()) {
            columns << qz::db::sql::quoteIdentifier(info->value(0, FieldType::String).toString());
            if (info->value(2, FieldType::Integer).toInt() > 0) {
                ++keys;
                integerKey = info->value(1, FieldType::String)
                                 .toString()
                                 .trimmed()
                                 .compare(QLatin1String("INTEGER"), Qt::CaseInsensitive) == 0;
            }
        }
    }
    // Without an INTEGER PRIMARY KEY the row id is a column of its own; it names the rows (row
    // locks, bookmarks) and is kept.
    const QString list = (keys == 1 && integerKey ? QString() : QStringLiteral("rowid, ")) +
                         columns.join(QStringLiteral(", "));
    const QStringList indexes =
        texts(db,
              QStringLiteral(
                  "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL"),
              table);
    const QStringList triggers = texts(
        db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?"), table);
    const bool hasSequence =
        !texts(db, QStringLiteral(
                       "SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'"))
             .isEmpty();
    const QStringList sequence =
        hasSequence ? texts(db, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), table)
                    : QStringList();

    db.executeNative(created);
    db.executeNative(QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3")
                         .arg(qz::db::sql::quoteIdentifier(temp), list, q));
    db.executeNative(QStringLiteral("DROP TABLE ") + q);
    // The legacy rename leaves views and other tables' triggers that name the table as they are
    // (they name it again once the rename is done).
    db.executeNative(QStringLiteral("PRAGMA legacy_alter_table = ON"));
    try {
        db.executeNative(
            QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(qz::db::sql::quoteIdentifier(temp), q));
    } catch (...) {
        db.executeNative(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
        throw;
    }
    db.executeNative(QStringLiteral("PRAGMA legacy_alter_table = OFF"));
    for (const QString& ix : indexes)
        db.executeNative(ownCollation(ix));
    for (const QString& t : triggers)
        db.executeNative(t);
    if (!sequence.isEmpty()) {
        auto has = db.prepare(QStringLiteral("SELECT count(*) FROM sqlite_sequence WHERE name = ?"));
        has->bind(0, Variant(table));
        const bool present = has->step() && has->value(0, FieldType::Integer).toInt() > 0;
        has.reset();
        auto set =
            db.prepare(present ? QStringLiteral("UPDATE sqlite_sequence SET seq = max(seq, ?) WHERE name = ?")
                               : QStringLiteral("INSERT INTO sqlite_sequence (seq, name) VALUES (?, ?)"));
        set->bind(0, Variant(sequence.first().toLongLong()));
        set->bind(1, Variant(table));
        set->step();
    }
}

} // namespace

QZ_SCHEMA_STEP_HOOK(002) {
    if (db.dialect() != qz::db::sql::Target::SQLite) return;
    static const QRegularExpression noCase(QStringLiteral("\\bNOCASE\\b"),
                                           QRegularExpression::CaseInsensitiveOption);
    for (const QString& table : qz::schema::erpTableNames()) {
        const QStringList definition = texts(
            db, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), table);
        if (definition.isEmpty()) continue;
        bool affected = definition.first().contains(noCase);
        for (const QString& ix :
             texts(db,
                   QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND "
                                  "tbl_name = ? AND sql IS NOT NULL"),
                   table))
            affected = affected || ix.contains(noCase);
        if (affected) rebuild(db, table, definition.first());
    }
    db.executeNative(QStringLiteral("REINDEX NOCASE"));
}
