// The driver interface: what the connection, table and query components need of a database
// engine. The SQLite driver is built in; a driver for a server engine plugs in through
// registerDriver() without any change to the components or their callers.
//
// Row identity: every row of a base table has a 64-bit id that the driver exposes through
// rowIdExpression() (SQLite: rowid); tables and live queries address rows by it.
// Row locks are no-wait: tryLockRow() answers at once; a lock lasts until unlockRow() or until
// the connection closes (also when the program ends abnormally).
#pragma once

#include "platform/db/field_type.h"
#include "platform/db/sql_dialect.h"
#include "platform/rtl/variant.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace qz::db {

class Collation;

struct ColumnInfo {
    QString name;
    QString declaredType;
    FieldType type = FieldType::Unknown;
    int size = 0;
    bool notNull = false;
    bool primaryKey = false;
    bool autoIncrement = false; // the engine assigns the value (read-only for the user)
    bool noCase = false;        // the column compares text without case by default
    bool hasDefault = false;
    QString defaultExpression; // the column's default as SQL text (empty: none)
    QString table;             // result columns: the base table they come from (empty: computed)
    QString origin;            // result columns: the base column name
};

struct IndexInfo {
    QString name;       // the name a dataset uses (without the "<table>_" prefix of the engine name)
    QString engineName; // the engine's own name
    QStringList columns;
    QList<bool> descending;
    QStringList collations; // per column, empty for the column's own
    bool unique = false;
};

struct ConnectParams {
    QString path;      // data dictionary path (SQLite: the database file)
    QString collation; // "ANSI:de_DE", ...
    QString userName;
    QString password;
    QString applicationId;
    int serverTypes = 0; // bit set of the connection's server types
    bool create = false; // create a missing database (schema set-up only)
    bool readOnly = false;
    int busyTimeoutMs = 5000;
    bool tls = false; // the communication type asks for an encrypted link (server drivers)
    QString tlsCaFile; // certificates trusted besides the system's for that link (PEM)
};

// The server's installation data as the system procedure reports it.
struct ServerInfo {
    QString serialNumber;
    QString owner;
    int userOption = 0;
    QString version;
    QString installDate;
    QString evalExpireDate;
    QString ansiCharSet;
    QString oemCharSet;
    QString connectionType; // "LOCAL", "REMOTE", "INTERNET"
};

// A prepared statement. Parameter and column indexes are 0-based.
class DriverStatement {
public:
    virtual ~DriverStatement() = default;
    virtual int parameterCount() const = 0;
    virtual void bind(int index, const qz::rtl::Variant& value) = 0;
    virtual void clearBindings() = 0;
    // Runs to the next row; false when done. Raises EDatabaseError (with the statement text).
    virtual bool step() = 0;
    virtual void reset() = 0;
    virtual int columnCount() const = 0;
    virtual ColumnInfo column(int index) const = 0;
    // The value of a column of the current row read as the given type (Unknown: as stored).
    // A stored value that does not fit the type is returned as text, so the field reports it.
    virtual qz::rtl::Variant value(int index, FieldType type) const = 0;
    // The stored value's own kind is null.
    virtual bool isNull(int index) const = 0;
    virtual qint64 rowsAffected() const = 0;
    virtual QString sql() const = 0;
};

using ProgressCallback = std::function<bool(int percent)>; // true cancels

class DriverConnection {
public:
    virtual ~DriverConnection() = default;

    virtual QString driverName() const = 0;
    virtual sql::Target dialect() const = 0;
    virtual void open(const ConnectParams& params) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual const ConnectParams& params() const = 0;

    // A prepared statement for native SQL (already translated). cached: keep it for reuse
    // (the caller must not hold two uses of one cached statement at once).
    virtual std::shared_ptr<DriverStatement> prepare(const QString& nativeSql, bool cached = false) = 0;
    // Runs native SQL without results (several statements allowed).
    virtual void executeNative(const QString& nativeSql) = 0;

    virtual void beginTransaction() = 0;
    virtual void commit() = 0;
    virtual void rollback() = 0;
    virtual bool inTransaction() const = 0;

    virtual qint64 lastInsertId() const = 0;
    // The rows changed on this connection since it was opened, by its statements and the
    // triggers they fired; -1 when the driver does not count them.
    virtual qint64 totalChanges() const { return -1; }

    virtual bool tryLockRow(const QString& table, qint64 rowId) = 0;
    virtual void unlockRow(const QString& table, qint64 rowId) = 0;
    // The first of the rows (in the order given) that another connection holds locked, -1 when
    // none is; takes no lock and leaves the locks of this connection as they are. A server
    // driver answers for all rows in one request.
    virtual qint64 firstRowLockedElsewhere(const QString& table, const std::vector<qint64>& rowIds) {
        for (qint64 id : rowIds) {
            if (!tryLockRow(table, id)) return id;
            unlockRow(table, id);
        }
        return -1;
    }
    // Shared use of a table by every open dataset; exclusive use fails while others use it.
    virtual bool tryUseTable(const QString& table, bool exclusive) = 0;
    virtual void releaseTable(const QString& table, bool exclusive) = 0;

    virtual bool tableExists(const QString& table) = 0;
    virtual QStringList tableNames() = 0;
    // Raises EDatabaseError naming the table when it does not exist.
    virtual std::vector<ColumnInfo> describeTable(const QString& table) = 0;
    virtual std::vector<IndexInfo> indexes(const QString& table) = 0;
    // Whether the database runs triggers on changes of the table (then written records are
    // read back, since a trigger may have changed them).
    virtual bool tableHasTriggers(const QString& table) = 0;
    virtual QString rowIdExpression() const = 0;
    virtual QString quoteIdentifier(const QString& name) const = 0;
    virtual QString caseSensitiveCollation() const = 0;
    virtual QString caseInsensitiveCollation() const = 0;
    // The collations the dialect layer writes into statements for this connection (server drivers).
    virtual sql::DialectOptions dialectOptions() const { return {}; }

    virtual ServerInfo serverInfo() = 0;
    virtual const Collation& collation() const = 0;

    // Called now and then while a statement runs; returning true interrupts it.
    virtual void setProgressHandler(ProgressCallback callback) = 0;
    virtual void interrupt() = 0;

    // Online copy of the whole database into a file, and back (the progress callback may cancel).
    virtual void backupTo(const QString& file, const ProgressCallback& progress) = 0;
    virtual void restoreFrom(const QString& file, const ProgressCallback& progress) = 0;

    // Database-wide flags kept by the driver (logins disabled, ...).
    virtual QString metaValue(const QString& key) = 0;
    virtual void setMetaValue(const QString& key, const QString& value) = 0;
};

struct DriverFactory {
    QString name;
    // Whether this driver serves the connection (path form, server types).
    std::function<bool(const ConnectParams&)> accepts;
    std::function<std::unique_ptr<DriverConnection>()> create;
};

// Drivers are tried newest first; the built-in SQLite driver comes last and serves local paths.
void registerDriver(const DriverFactory& factory);
std::unique_ptr<DriverConnection> createDriver(const ConnectParams& params,
                                               const QString& preferredName = QString());
QStringList driverNames();

} // namespace qz::db
