// Other databases for scripts, in the manner of the Windows system's ADO components: a
// connection from a connection string and read-only queries on it, over unixODBC: Qt's QODBC
// opens the connection and runs ExecSQL, query results are read through unixODBC itself
// (trigger/ado_odbc.h).
//
// Connection strings: ODBC ones ("DSN=name;UID=...;PWD=...", "Driver={...};Database=...") and
// "Provider=MSDASQL;" followed by ODBC keys. OLE DB providers (SQL Server's, Jet/ACE for Access
// and Excel, Oracle's) are COM components that do not exist here: opening with one raises
// EDatabaseError naming it and pointing to an ODBC driver and DSN. Error texts never show a
// password: PWD and Password values are masked.
//
// ConnectionTimeout becomes the driver's login time-out, CommandTimeout its request time-out
// (SQL_ATTR_CONNECTION_TIMEOUT: ODBC offers no per-statement time-out through QODBC).
#pragma once

#include "platform/db/dataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/currency.h"

#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <memory>
#include <vector>

namespace qz::script {
class ScriptStringList;
}

namespace qz::trigger {

// The connection string with every PWD and Password value replaced by "***".
QString maskConnectionSecrets(const QString& text);
// The ODBC connection string for an ADO one (Provider=MSDASQL dropped); raises EDatabaseError
// for any other provider.
QString odbcConnectionString(const QString& connectionString, const QString& provider);

// The field type of a result column: ODBC's SQL type code and decimal places, Qt's type id.
// Decimals (SQL_NUMERIC, SQL_DECIMAL) with at most four places are Currency under EnableBCD,
// Float otherwise.
qz::db::FieldType adoColumnType(int sqlType, int scale, int metaTypeId, bool enableBCD);
// A decimal text ("-12.3400") as Currency; false when it has more than four places or does
// not fit.
bool adoDecimalToCurrency(const QString& text, qz::rtl::Currency& out);

class AdoConnection : public qz::rtl::Component {
    Q_OBJECT

public:
    explicit AdoConnection(qz::rtl::Component* owner = nullptr);
    ~AdoConnection() override;

    bool connected() const;
    // Opens (raising EDatabaseError with the masked string and the driver's reason) or closes.
    void setConnected(bool on);
    bool loginPrompt = true;
    bool keepConnection = true;
    QString connectionString;
    QString provider;
    int connectionTimeout = 15;
    int commandTimeout = 30;

    // The open database (opens it first).
    QSqlDatabase& database();
    // Runs a statement without result; the number of rows it changed.
    qint64 execute(const QString& sql);

private:
    QString connectionName_;
    QSqlDatabase db_;
};

// A query on an AdoConnection (or on its own one from ConnectionString): every open runs the
// statement afresh and reads the whole result; the records cannot be changed. With EnableBCD,
// decimal columns whose scale fits Currency (at most four places) read as Currency, others as
// Double.
class AdoQuery : public qz::db::Dataset {
    Q_OBJECT

public:
    explicit AdoQuery(qz::rtl::Component* owner = nullptr);
    ~AdoQuery() override;

    AdoConnection* connection() const { return connection_; }
    void setConnection(AdoConnection* c) { connection_ = c; }
    QString connectionString() const;
    void setConnectionString(const QString& s);
    // The statement lines, filled by the script.
    qz::script::ScriptStringList* SQL() const { return sql_; }
    QString sqlText() const;
    // Runs the statement; the number of rows it changed.
    qint64 execSQL();

    bool prepared = false;
    bool enableBCD = true;
    int cacheSize = 1;
    int commandTimeout = 30;

protected:
    bool canModifyData() const override { return false; }
    void prepareOpen() override;
    void initFieldDefs() override;
    void openCursor() override;

private:
    AdoConnection& activeConnection();
    void load();

    QPointer<AdoConnection> connection_;
    std::unique_ptr<AdoConnection> own_;
    qz::script::ScriptStringList* sql_;
    std::vector<Values> pending_;
    bool loaded_ = false;
};

} // namespace qz::trigger
