// MemSql: SQL over named in-memory tables, through a private SQLite ":memory:" database.
//
// addTable() makes a table known to statements under a name. execSql() copies every added
// table into the database (all records, whatever their views show), runs the statements in
// the Windows system's SQL (the dialect layer's TOP, named parameters, ...; every value is a
// bound parameter), and writes the changes that INSERT, UPDATE and DELETE made back into the
// tables concerned: records keep their identity (bookmarks) and storage order, new ones come at
// the end, the tables' unique indexes still apply (a violation raises and changes nothing).
// The rows of the last statement that returns rows become this dataset's records, with one
// field per result column (declared types of the source columns; computed columns by their
// values). Errors raise EDatabaseError with the statement.
//
// Variables: named values that statements read as parameters. A named marker (":name") whose
// name (without case) is a declared variable takes the variable's value (Null until one is set);
// every other marker takes the next of the positional values.
#pragma once

#include "platform/memtable/mem_table.h"

#include <QList>
#include <memory>

namespace qz::memtable {

class MemSql : public MemTable {
    Q_OBJECT

public:
    explicit MemSql(qz::rtl::Component* owner = nullptr);
    ~MemSql() override;

    // Not owned; a second table under the same name (without case) replaces the first.
    void addTable(const QString& name, MemTable* table);
    void removeTable(const QString& name);
    void clearTables();
    QStringList tableNames() const;

    // Declares a variable of that type and width (a second declaration of the name replaces the
    // first and clears its value). Raises EDatabaseError for an empty name.
    void declareVariable(const QString& name, qz::db::FieldType type, int size = 0);
    // Sets a declared variable's value, converted to its type (EDatabaseError for an undeclared
    // name, EConvertError for a value that does not convert).
    void setVariable(const QString& name, const qz::rtl::Variant& value);
    // The value of a variable (Empty for an undeclared name).
    qz::rtl::Variant variable(const QString& name) const;
    bool hasVariable(const QString& name) const;
    QStringList variableNames() const;

    // Returns the number of rows the statements changed.
    qint64 execSql(const QString& sql, const QList<qz::rtl::Variant>& params = {});

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

} // namespace qz::memtable
