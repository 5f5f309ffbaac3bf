// A query's result read straight through unixODBC on the connection that QODBC opened: the
// columns are bound to arrays and fetched a block of rows at a time where the driver allows
// it, one row at a time with bound buffers where it cannot read a long value of a block, and
// value by value (SQLGetData) where it cannot read a bound column at all. A text or binary
// value longer than its bound buffer is read in full with SQLGetData. Column types and values
// come out as QODBC gives them (Qt's type of each SQL type, texts as UTF-16 or, from the SQLite
// driver, as its UTF-8; numbers of the SQLite driver from its text where they are plain ones,
// else through its own conversion).
#pragma once

#include "platform/db/dataset.h"
#include "platform/db/field.h"

#include <QString>
#include <vector>

namespace qz::trigger {

// A result column as the driver describes it.
struct AdoOdbcColumn {
    QString name;
    int sqlType = 0;    // ODBC's SQL type code
    int length = -1;    // column size (characters of a text), -1 when the driver gives none
    int scale = -1;     // decimal places, -1 for none (as QODBC reports them)
    int metaTypeId = 0; // Qt's type for the column, as QODBC reports it
};

// Qt's type id for an ODBC SQL type (unknown types are byte arrays), as QODBC maps it.
int adoOdbcMetaType(int sqlType, bool isUnsigned);

// How rows are fetched: as the driver allows (blocks where it can), or, to compare in tests,
// one row at a time into bound buffers or value by value with SQLGetData.
enum class AdoOdbcFetch { Best, SingleRows, ValueByValue };

// One statement on an open ODBC connection handle (SQLHDBC). The constructor runs it and
// raises EDatabaseError with the driver's text and the statement when it fails.
class AdoOdbcStatement {
public:
    AdoOdbcStatement(void* connectionHandle, const QString& sql);
    ~AdoOdbcStatement();
    AdoOdbcStatement(const AdoOdbcStatement&) = delete;
    AdoOdbcStatement& operator=(const AdoOdbcStatement&) = delete;

    // Empty for a statement without result.
    const std::vector<AdoOdbcColumn>& columns() const { return columns_; }
    // Reads every row, each column's values as its field type (one per column). With
    // numbersAsText, floating-point and decimal columns are fetched as the driver's text and
    // converted from it (exact decimals for Currency). Raises EDatabaseError with the driver's
    // text when a fetch fails.
    std::vector<qz::db::Dataset::Values> readAll(const std::vector<qz::db::FieldType>& types,
                                                 bool numbersAsText, AdoOdbcFetch fetch = AdoOdbcFetch::Best);

private:
    // Raises EDatabaseError with the statement handle's diagnostics and the statement.
    [[noreturn]] void fail() const;

    void* dbc_;
    void* stmt_ = nullptr;
    QString sql_;
    std::vector<AdoOdbcColumn> columns_;
};

} // namespace qz::trigger
