/*
 * Creates the application's tables in an empty database and brings older databases up to the
 * newest step, on SQLite and PostgreSQL alike. The schema is a list of numbered steps, each SQL
 * text plus an optional hook; both creation and upgrade go through runSteps(), which differs only
 * in the number it starts after. The number of the last step run is stored in the database's meta
 * data within the same transaction, so tables and recorded version change together. The two
 * functions that make whole databases build on createErpSchema() and remove what they made when it
 * fails.
 */
#include "schema/erp_schema.h"
#include "platform/rtl/exceptions.h"

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/postgres_driver.h"
#include "platform/db/sqlite_driver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <memory>

namespace qz::schema {

using qz::db::DriverConnection;
using qz::db::EDatabaseError;

namespace {

constexpr const char* kVersionKey = "schema_version";

// Shared by runSteps() and erpSchemaSql(), so the script handed out as text is the SQL that an
// upgrade executes for the same target and options.
QString nativeStatement(const QString& statement, qz::db::sql::Target target,
                        const qz::db::sql::DialectOptions& options) {
    // SQLite runs the text as written (the database keeps it as the tables' definition).
    return target == qz::db::sql::Target::SQLite ? statement
                                                 : qz::db::sql::translate(statement, target, options).sql;
}

// PostgreSQL keeps unquoted names in lower case. The spelling the steps declare is kept as the
// columns' comments, from which the driver names table and result columns as SQLite does. The
// names are read from the steps run on a private SQLite database.
void recordDeclaredNames(DriverConnection& db, const std::vector<SchemaStep>& steps) {
    if (db.dialect() != qz::db::sql::Target::PostgreSQL) return;
    std::unique_ptr<DriverConnection> lite = qz::db::createSqliteConnection();
    qz::db::ConnectParams p;
    p.path = QStringLiteral(":memory:");
    lite->open(p);
    // All steps run here, even those the server had before, because a later step may alter a table
    // that an earlier one made. A hook therefore has to work on SQLite as well as on the server.
    for (const SchemaStep& step : steps) {
        for (const QString& statement : qz::db::sql::splitScript(step.sql))
            lite->executeNative(statement);
        if (step.hook) step.hook(*lite);
    }
    QStringList comments;
    for (const QString& table : lite->tableNames()) {
        if (table.startsWith(QLatin1String("qz_"), Qt::CaseInsensitive) || !db.tableExists(table)) continue;
        QSet<QString> present;
        // Names are compared in lower case on both sides; a column that exists only in the SQLite
        // copy gets no comment, since COMMENT ON COLUMN would fail and abort the whole upgrade.
        for (const qz::db::ColumnInfo& c : db.describeTable(table))
            present.insert(c.origin.toLower());
        for (const qz::db::ColumnInfo& c : lite->describeTable(table))
            if (present.contains(c.name.toLower()))
                comments << QStringLiteral("COMMENT ON COLUMN %1.%2 IS %3")
                                .arg(qz::db::sql::quoteIdentifier(table.toLower()),
                                     qz::db::sql::quoteIdentifier(c.name.toLower()),
                                     qz::db::sql::quoteString(c.name));
    }
    if (!comments.isEmpty()) db.executeNative(comments.join(QStringLiteral(";\n")));
}

// Runs the steps after `from` inside the caller's transaction and records the last one.
void runSteps(DriverConnection& db, const std::vector<SchemaStep>& steps, int from) {
    // Steps must be in ascending order, because the last one's number is taken as the schema
    // version. With steps 1, 2, 3 and from = 1, steps 2 and 3 run and 3 is recorded.
    for (const SchemaStep& step : steps) {
        if (step.number <= from) continue;
        try {
            for (const QString& statement : qz::db::sql::splitScript(step.sql))
                db.executeNative(nativeStatement(statement, db.dialect(), db.dialectOptions()));
            if (step.hook) step.hook(db);
        } catch (const std::exception& e) {
            throw EDatabaseError(QStringLiteral("Schema step %1 (%2) failed: %3")
                                     .arg(step.number)
                                     .arg(step.name, qz::rtl::messageOf(e)));
        }
    }
    // Nothing was run, so the recorded version stays as it is; an upgrade that waited while
    // another connection did the work ends here.
    if (steps.empty() || steps.back().number <= from) return;
    recordDeclaredNames(db, steps);
    db.setMetaValue(QLatin1String(kVersionKey), QString::number(steps.back().number));
}

// For use in exception handlers: a failing rollback is swallowed so that the error that led to it
// is the one reported.
void rollbackQuietly(DriverConnection& db) {
    try {
        if (db.inTransaction()) db.rollback();
    } catch (...) {
    }
}

// One connection upgrades at a time: SQLite's transactions take the write lock at once; on a
// server the others wait for the lock on qz_meta and then find the new version.
void lockForUpgrade(DriverConnection& db) {
    // This mode conflicts with itself but lets plain reads go on. PostgreSQL holds the lock until
    // the transaction ends, so the call belongs after beginTransaction().
    if (db.dialect() == qz::db::sql::Target::PostgreSQL)
        db.executeNative(QStringLiteral("LOCK TABLE qz_meta IN SHARE ROW EXCLUSIVE MODE"));
}

EDatabaseError newerDatabase(int found, int known) {
    return EDatabaseError(
        QStringLiteral("The database has schema version %1; this program knows the versions up "
                       "to %2 only (a newer program has upgraded the database)")
            .arg(found)
            .arg(known));
}

} // namespace

QString erpSchemaSql(qz::db::sql::Target target) {
    return erpSchemaSql(target, qz::db::sql::DialectOptions());
}

// Covers the steps' SQL only; what their hooks do does not appear in the text.
QString erpSchemaSql(qz::db::sql::Target target, const qz::db::sql::DialectOptions& options) {
    QStringList out;
    for (const SchemaStep& step : erpSchemaSteps())
        for (const QString& statement : qz::db::sql::splitScript(step.sql))
            out << nativeStatement(statement, target, options);
    return out.join(QStringLiteral(";\n")) + QStringLiteral(";\n");
}

QStringList erpTableNames() {
    // Built once, on the first call. Names keep their declared spelling, and tables made by a hook
    // are not found, as only the SQL text is searched.
    static const QStringList names = [] {
        static const QRegularExpression create(
            QStringLiteral("^CREATE\\s+TABLE\\s+(?:IF\\s+NOT\\s+EXISTS\\s+)?\"?([A-Za-z_][A-Za-z0-9_]*)"),
            QRegularExpression::CaseInsensitiveOption);
        QStringList out;
        for (const SchemaStep& step : erpSchemaSteps())
            for (const QString& statement : qz::db::sql::splitScript(step.sql)) {
                // (A statement's text may begin with the step's comment lines.)
                QString text = statement;
                // The pattern is anchored at the start, so leading comment lines and blanks have
                // to go first.
                text.remove(QRegularExpression(QStringLiteral("^(\\s*--[^\\n]*\\n)*\\s*")));
                const QRegularExpressionMatch m = create.match(text);
                if (m.hasMatch()) out << m.captured(1);
            }
        return out;
    }();
    return names;
}

// Gives 0 when no version is recorded. Text such as "abc", "0" or "-3" throws, so 0 cannot be
// mistaken for a stored value.
int erpSchemaVersion(DriverConnection& db) {
    const QString text = db.metaValue(QLatin1String(kVersionKey)).trimmed();
    if (text.isEmpty()) return 0;
    bool ok = false;
    const int v = text.toInt(&ok);
    if (!ok || v < 1)
        throw EDatabaseError(
            QStringLiteral("The database records the schema version \"%1\", which is no version number")
                .arg(text));
    return v;
}

int upgradeErpSchema(DriverConnection& db) {
    return upgradeErpSchema(db, erpSchemaSteps());
}

// Returns the version found before the upgrade, not the one reached. A database without a recorded
// version is left alone and gives 0; creating the tables is the job of createErpSchema().
int upgradeErpSchema(DriverConnection& db, const std::vector<SchemaStep>& steps) {
    const int known = steps.empty() ? 0 : steps.back().number;
    const int found = erpSchemaVersion(db);
    if (found == 0 || found == known) return found;
    if (found > known) throw newerDatabase(found, known);
    // The function commits or rolls back by itself, which would end a transaction the caller had
    // begun.
    if (db.inTransaction())
        throw EDatabaseError(
            QStringLiteral("The schema upgrade from version %1 cannot run inside a transaction").arg(found));
    db.beginTransaction();
    try {
        lockForUpgrade(db);
        const int now = erpSchemaVersion(db); // another connection may have upgraded meanwhile
        if (now > known) throw newerDatabase(now, known);
        // Starts from the version read under the lock: if found was 3 but another connection has
        // reached 5 since, steps 4 and 5 are not run again.
        runSteps(db, steps, now);
        db.commit();
    } catch (const std::exception& e) {
        rollbackQuietly(db);
        throw EDatabaseError(QStringLiteral("Upgrade of the database from schema version %1 to %2: %3")
                                 .arg(found)
                                 .arg(known)
                                 .arg(qz::rtl::messageOf(e)));
    }
    return found;
}

void createErpSchema(qz::db::Connection& connection) {
    createErpSchema(connection, erpSchemaSteps());
}

void createErpSchema(qz::db::Connection& connection, const std::vector<SchemaStep>& steps) {
    DriverConnection& d = connection.session();
    // Checked before the transaction begins, so a database already in use is refused without any
    // change.
    for (const QString& t : erpTableNames())
        if (d.tableExists(t))
            throw EDatabaseError(
                QStringLiteral("The database has a table %1 already; the schema is not created").arg(t));
    d.beginTransaction();
    try {
        runSteps(d, steps, 0);
        d.commit();
    } catch (...) {
        rollbackQuietly(d);
        throw;
    }
}

void createErpDatabase(const QString& path, const QString& collation) {
    const QString file = QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Also protects the cleanup below: past this check, the files it deletes do not include a
    // database that was there before.
    if (QFileInfo::exists(file))
        throw qz::db::EDatabaseError(QStringLiteral("Database \"%1\" exists already").arg(file));
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw qz::db::EDatabaseError(QStringLiteral("Folder of \"%1\" cannot be created").arg(file));
    try {
        // Declared inside the try block so that the connection is destroyed before the handler
        // removes the files.
        qz::db::Connection c;
        c.setConnectPath(file);
        c.setCollation(collation);
        c.setLoginPrompt(false);
        c.setCreateIfMissing(true);
        c.setUserName(QStringLiteral("ADSSYS"));
        c.open();
        createErpSchema(c);
        c.close();
    } catch (...) {
        // The empty suffix stands for the database file itself; "-wal" and "-shm" are SQLite's
        // side files.
        for (const char* suffix : {"", "-wal", "-shm", "-qzlock"})
            QFile::remove(file + QLatin1String(suffix));
        throw;
    }
}

void createErpServerDatabase(qz::db::Connection& server, const QString& database, const QString& collation) {
    using qz::db::EDatabaseError;
    // At most 63 characters, PostgreSQL's usual limit for names; a longer one would be cut short
    // by the server.
    static const QRegularExpression plainName(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
    if (!plainName.match(database).hasMatch())
        throw EDatabaseError(
            QStringLiteral("\"%1\" is no database name (letters, digits and _ only)").arg(database));
    const QString name = database.toLower();
    std::unique_ptr<qz::db::Connection> target(server.clone());
    target->setAliasName(QString());
    target->setConnectPath(qz::db::postgresPathWithDatabase(server.resolvedPath(), name));
    target->setCollation(collation);
    qz::db::DriverConnection& admin = server.session();
    if (admin.driverName() != QLatin1String("PostgreSQL"))
        throw EDatabaseError(
            QStringLiteral("Database \"%1\": the connection reaches no PostgreSQL server").arg(name));
    auto exists = admin.prepare(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = ?"));
    exists->bind(0, qz::rtl::Variant(name));
    if (exists->step()) throw EDatabaseError(QStringLiteral("Database \"%1\" exists already").arg(name));
    exists.reset();
    // Stays outside the try block: if another client creates the same name after the check, this
    // statement fails and that client's database is not dropped. PostgreSQL refuses CREATE
    // DATABASE inside a transaction, and needs template0 when the encoding differs from that of
    // the default template.
    admin.executeNative(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'")
                            .arg(qz::db::sql::quoteIdentifier(name)));
    try {
        target->open();
        createErpSchema(*target);
        target->close();
    } catch (...) {
        // PostgreSQL does not drop a database with open sessions, so the own one is closed first
        // and FORCE ends others. A failing drop is ignored in favour of the first error.
        target->close();
        try {
            admin.executeNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                                    .arg(qz::db::sql::quoteIdentifier(name)));
        } catch (...) {
        }
        throw;
    }
}

} // namespace qz::schema
