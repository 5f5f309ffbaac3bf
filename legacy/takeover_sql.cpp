/*
 * Runs translated SQL on the ERP database and guards the changes of a run with a transaction and
 * savepoints. A statement is prepared once, then each call binds new values, steps through the
 * result and resets it for the next call. The transaction and savepoint classes undo their work in
 * the destructor unless it was kept or undone before, so an exception passing through is enough to
 * discard it.
 */
#include "legacy/takeover_sql.h"

#include "platform/db/connection.h"
#include "platform/db/sql_dialect.h"

namespace qz::takeover {

SqlStatement::SqlStatement(qz::db::DriverConnection& d, const QString& sql)
    : st_(d.prepare(qz::db::sql::translate(sql, d.dialect(), d.dialectOptions()).sql, false)) {}

void SqlStatement::bindAll(const QList<Variant>& values) {
    // A call that ended in an exception never reached its own reset, so the statement is made
    // ready here before new values are bound. Positions count from 0.
    st_->reset();
    for (int i = 0; i < values.size(); ++i)
        st_->bind(i, values[i]);
}

qint64 SqlStatement::exec(const QList<Variant>& values) {
    bindAll(values);
    // Stepping to the end completes the statement even if it returns rows; the count is read
    // before the reset.
    while (st_->step()) {
    }
    const qint64 n = st_->rowsAffected();
    st_->reset();
    return n;
}

Variant SqlStatement::scalar(const QList<Variant>& values) {
    bindAll(values);
    Variant v = Variant::null();
    // The caller cannot tell a missing row from a Null in the first column, as both give Null.
    if (st_->step() && !st_->isNull(0)) v = st_->value(0, qz::db::FieldType::Unknown);
    st_->reset();
    return v;
}

std::vector<std::vector<Variant>> SqlStatement::rows(const QList<Variant>& values) {
    bindAll(values);
    std::vector<std::vector<Variant>> out;
    const int n = st_->columnCount();
    while (st_->step()) {
        std::vector<Variant> row;
        row.reserve(size_t(n));
        for (int i = 0; i < n; ++i)
            row.push_back(st_->isNull(i) ? Variant::null() : st_->value(i, qz::db::FieldType::Unknown));
        out.push_back(std::move(row));
    }
    st_->reset();
    return out;
}

namespace {

constexpr int kTempStoreMemory = 2; // PRAGMA temp_store: temporary data in memory

// The savepoints' sub-journals go to temporary files unless the connection keeps temporary data
// in memory, which makes a run several times slower. Changed only while the connection has no
// temporary tables (changing it drops them); it affects speed only, so a failure is ignored.
int useMemorySubJournals(qz::db::DriverConnection& d) {
    // The result -1 means that nothing was changed and nothing is to be restored. SQLite refuses
    // to change this setting inside a transaction.
    if (d.dialect() != qz::db::sql::Target::SQLite || d.inTransaction()) return -1;
    try {
        SqlStatement store(d, QStringLiteral("PRAGMA temp_store"));
        const int old = store.scalar().toInt();
        if (old == kTempStoreMemory ||
            SqlStatement(d, QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master")).scalar().toInt() != 0)
            return -1;
        d.executeNative(QStringLiteral("PRAGMA temp_store=%1").arg(kTempStoreMemory));
        return old;
    } catch (const std::exception&) {
        return -1;
    }
}

void restoreTempStore(qz::db::Connection& c, int old) {
    // Runs from a destructor, so errors are swallowed below. The same two conditions as for the
    // change apply again: no open transaction and no temporary tables.
    if (old < 0 || !c.isConnected()) return;
    try {
        qz::db::DriverConnection& d = c.session();
        if (!d.inTransaction() &&
            SqlStatement(d, QStringLiteral("SELECT COUNT(*) FROM sqlite_temp_master")).scalar().toInt() == 0)
            d.executeNative(QStringLiteral("PRAGMA temp_store=%1").arg(old));
    } catch (const std::exception&) {
    }
}

} // namespace

RunTransaction::RunTransaction(qz::db::Connection& connection, const QStringList& lockedTables)
    : connection_(connection) {
    // Has to come before the transaction begins, as the setting is left alone once one is open.
    oldTempStore_ = useMemorySubJournals(connection_.session());
    connection_.beginTransaction();
    open_ = true;
    qz::db::DriverConnection& d = connection_.session();
    // PostgreSQL holds table locks only until the transaction ends, so they are taken after the
    // begin. This mode still lets others read the tables.
    if (d.dialect() != qz::db::sql::Target::PostgreSQL || lockedTables.isEmpty()) return;
    QStringList quoted;
    for (const QString& t : lockedTables)
        quoted << d.quoteIdentifier(t);
    d.executeNative(
        QStringLiteral("LOCK TABLE %1 IN EXCLUSIVE MODE NOWAIT").arg(quoted.join(QStringLiteral(", "))));
}

// The rollback comes first because restoreTempStore does nothing while a transaction is open.
RunTransaction::~RunTransaction() {
    if (open_) {
        try {
            connection_.rollback();
        } catch (...) {
            // the session is gone; nothing of the run was committed
        }
    }
    restoreTempStore(connection_, oldTempStore_);
}

void RunTransaction::commit() {
    connection_.commit();
    // Cleared only after the commit succeeded; if it throws, the destructor still rolls back.
    open_ = false;
}

void RunTransaction::rollback() {
    if (!open_) return;
    // Cleared beforehand, so that a rollback that throws is not tried again by the destructor.
    open_ = false;
    connection_.rollback();
}

Savepoint::Savepoint(qz::db::DriverConnection& d, const char* name)
    : d_(d), name_(QString::fromLatin1(name)) {
    // The name goes into the SQL unquoted and must be a plain identifier.
    d_.executeNative(QStringLiteral("SAVEPOINT ") + name_);
}

Savepoint::~Savepoint() {
    if (!open_) return;
    try {
        undo();
    } catch (...) {
        // the transaction itself is lost then, and the run rolls back
    }
}

void Savepoint::release() {
    if (!open_) return;
    open_ = false;
    d_.executeNative(QStringLiteral("RELEASE SAVEPOINT ") + name_);
}

void Savepoint::undo() {
    if (!open_) return;
    open_ = false;
    // Rolling back to a savepoint leaves it in existence, so it is released as well.
    d_.executeNative(QStringLiteral("ROLLBACK TO SAVEPOINT ") + name_);
    d_.executeNative(QStringLiteral("RELEASE SAVEPOINT ") + name_);
}

// Look names up in upper case, since the set compares exactly.
QSet<QString> columnNamesOf(qz::db::DriverConnection& d, const QString& table) {
    QSet<QString> names;
    for (const qz::db::ColumnInfo& c : d.describeTable(table))
        names.insert(c.name.toUpper());
    return names;
}

QString lowerAZ(const QString& text) {
    QString s = text;
    // Independent of the locale: Ä stays Ä, while A (65) becomes a (97).
    for (QChar& c : s)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) c = QChar(c.unicode() + 32);
    return s;
}

QString upperAZ(const QString& text) {
    QString s = text;
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 32);
    return s;
}

} // namespace qz::takeover
