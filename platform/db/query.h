// Query: a dataset over the result of an SQL statement in the Windows system's SQL (see the
// dialect layer), with named parameters (":name", compared without case) that are always bound
// as values, never spliced into the text. The result is read completely when the query opens
// (exact record count, random access, filters, order and locate in memory).
//
// RequestLive on a simple statement over one table ("SELECT ... FROM t [WHERE ...] [ORDER BY
// ...]", no joins, grouping or DISTINCT) gives a result that can be edited: changes are written
// to that table by row id, with the same no-wait row locks as a table; computed columns are
// read-only. Any other result is read-only.
//
// Procedure calls ("EXECUTE PROCEDURE sp_...") are answered by the layer, also through open().
#pragma once

#include "platform/db/driver.h"
#include "platform/db/sql_dataset.h"

#include <QStringList>

namespace qz::db {

struct QueryParam {
    QString name;
    qz::rtl::Variant value;
    FieldType dataType = FieldType::Unknown;
};

class Query : public SqlDataset {
    Q_OBJECT
    Q_PROPERTY(QStringList SQL READ sql WRITE setSql)
    Q_PROPERTY(bool RequestLive READ requestLive WRITE setRequestLive)
    Q_PROPERTY(bool ParamCheck READ paramCheck WRITE setParamCheck)
    Q_PROPERTY(qint64 RowsAffected READ rowsAffected)

public:
    explicit Query(qz::rtl::Component* owner = nullptr);
    ~Query() override;

    const QStringList& sql() const { return sql_; }
    void setSql(const QStringList& lines);
    QString sqlText() const { return sql_.join(QLatin1Char('\n')); }
    void setSqlText(const QString& text);
    void addSql(const QString& line);
    void clearSql() { setSql(QStringList()); }

    bool requestLive() const { return requestLive_; }
    void setRequestLive(bool b);
    bool paramCheck() const { return paramCheck_; }
    void setParamCheck(bool b) { paramCheck_ = b; }

    // Parameters: one per distinct ":name" and one (without name) per "?" of the statement,
    // made when the text is set (values of names that stay are kept).
    QList<QueryParam>& params() { return params_; }
    int paramCount() const { return int(params_.size()); }
    QueryParam* findParam(const QString& name);
    // Raises EDatabaseError "Parameter 'X' not found".
    QueryParam& paramByName(const QString& name);
    void setParamValue(const QString& name, const qz::rtl::Variant& value) {
        paramByName(name).value = value;
    }

    // Runs the statement without a result; returns the number of rows changed.
    qint64 execSQL();
    // Runs the text as a script of statements separated by ";" (each with the parameters).
    void execSQLScript();
    qint64 rowsAffected() const { return rowsAffected_; }
    qint64 lastAutoIncValue() const;
    // Whether the open result can be edited.
    bool isLive() const { return live_; }

    // Called while a statement runs; returning true cancels it (the statement then fails).
    ProgressCallback progress;

protected:
    bool canModifyData() const override { return live_; }
    // Every open runs the statement afresh (with the parameters as they are now).
    void prepareOpen() override;
    void initFieldDefs() override;
    void openCursor() override;
    void closeCursor() override;
    // Runs the statement again (the columns must stay the same).
    void cursorRefresh() override;
    void cursorBeginEdit(int pos, Values& values) override;
    void cursorEndEdit(int pos) override;
    void memWriteInsert(MemRow& row, const Assigned& assigned) override;
    void memWriteUpdate(MemRow& row, const Values& oldValues) override;
    void memWriteDelete(MemRow& row) override;

private:
    // What a load made of the statement: the native text, the markers' names and the result's
    // columns. Running the same text again on the same session (a refresh) reads only its rows.
    struct LoadPlan {
        QString text;
        const DriverConnection* session = nullptr;
        bool requestLive = false;
        QString native;
        QStringList paramNames;
        bool liveCandidate = false;
        QStringList columnNames;
        std::vector<FieldType> types; // per result column (without the row id)
        sql::Target dialect = sql::Target::SQLite;
        bool valid = false;
    };
    // The text of a write statement for one set of columns, kept while the columns stay.
    struct WriteText {
        std::vector<bool> columns; // per field definition: whether the statement sets it
        std::vector<int> slots;    // the slots bound, in order
        QString sql;
        // The statement gives nothing back: the record is read back by its row id.
        bool readBack = false;
    };

    void load();
    // Runs the statement of the plan again into the pending rows; false when the plan does not
    // fit the query as it is now (nothing is read then).
    bool reloadRows();
    void readRows(DriverStatement& st, int ncol, int rowidCol, const std::vector<FieldType>& types);
    void forgetWriteTexts();
    const QString& returningList(DriverConnection& d);
    void readReturned(DriverStatement& st, int first, MemRow& row) const;
    void takePendingRows();
    qint64 runStatement(const QString& text, bool keepRows);
    std::vector<qz::rtl::Variant> markerValues(const QStringList& markerNames) const;
    void refreshParams();
    QString liveRewrite(const QString& nativeSql, const QString& rowid, QString& table, QString& alias) const;

    QStringList sql_;
    bool requestLive_ = false;
    bool paramCheck_ = true;
    QList<QueryParam> params_;
    qint64 rowsAffected_ = 0;
    bool loaded_ = false;
    std::vector<Values> pending_;
    std::vector<qint64> pendingIds_;
    // Live results.
    bool live_ = false;
    QString baseTable_;
    std::vector<QString> origins_; // per field definition: the base column, empty when computed
    std::vector<QString> quoted_;  // origins_ quoted for statements (written once per load)
    qint64 lockedRow_ = 0;
    bool rowLocked_ = false;
    LoadPlan plan_;
    WriteText insertText_, updateText_;
    QString returning_;   // the row id and every stored column, for the write statements
    QString readBackSql_; // the same columns of the record of one row id
};

} // namespace qz::db
