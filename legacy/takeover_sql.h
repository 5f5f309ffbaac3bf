// What both takeover programs need of the ERP database: statements in the Windows system's SQL
// prepared once and run with bound values, the run's transaction with its table locks, and
// savepoints that undo one row or one order alone.
//
// A run holds one transaction from its first write to its end: SQLite takes the write lock at
// BEGIN IMMEDIATE, PostgreSQL locks the named tables with NOWAIT (in place of the Windows engine's
// exclusive opening), so another workstation's changes can neither mix in nor wait unnoticed.
// Whatever fails and is not undone by a savepoint rolls the whole run back.
#pragma once

#include "platform/db/driver.h"
#include "platform/rtl/variant.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace qz::db {
class Connection;
}

namespace qz::takeover {

using qz::rtl::Variant;

// A statement with positional "?" parameters, translated for the connection's database and
// prepared once.
class SqlStatement {
public:
    SqlStatement(qz::db::DriverConnection& d, const QString& sql);
    // Runs it; the number of rows changed.
    qint64 exec(const QList<Variant>& values = {});
    // The first column of the first row; Null without a row.
    Variant scalar(const QList<Variant>& values = {});
    // Every row, the columns in order.
    std::vector<std::vector<Variant>> rows(const QList<Variant>& values = {});

private:
    void bindAll(const QList<Variant>& values);
    std::shared_ptr<qz::db::DriverStatement> st_;
};

// The run's transaction. Begins at construction (with the tables locked on PostgreSQL); rolls
// back in the destructor unless commit() was called.
class RunTransaction {
public:
    RunTransaction(qz::db::Connection& connection, const QStringList& lockedTables = {});
    ~RunTransaction();
    RunTransaction(const RunTransaction&) = delete;
    RunTransaction& operator=(const RunTransaction&) = delete;
    void commit();
    void rollback();

private:
    qz::db::Connection& connection_;
    bool open_ = false;
    int oldTempStore_ = -1;
};

// A savepoint: release() keeps its work, undo() (or leaving the scope without release) undoes
// it and nothing else.
class Savepoint {
public:
    Savepoint(qz::db::DriverConnection& d, const char* name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;
    void release();
    void undo();

private:
    qz::db::DriverConnection& d_;
    QString name_;
    bool open_ = true;
};

// The upper-cased column names of a table.
QSet<QString> columnNamesOf(qz::db::DriverConnection& d, const QString& table);

// The letters A to Z lower-cased, every other character unchanged (the old programs' rule).
QString lowerAZ(const QString& text);
// The letters a to z upper-cased, every other character unchanged.
QString upperAZ(const QString& text);

} // namespace qz::takeover
