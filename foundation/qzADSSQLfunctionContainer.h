// Unit qzADSSQLfunctionContainer: the SQL helper tqzADSSQLfunctionContainer.
//
// The one place where the system's code and its scripts (as `sql`) run ad-hoc SQL against the
// ERP database: single statements, statement scripts, inserts that return the new
// auto-increment key, scalar and first-row look-ups and opened result sets. Every statement
// runs on a fresh tqzAdsQuery on the container's connection.
//
// Errors: a database error (EDatabaseError) of RunQuery, InsertSqlQuery and the string-list
// runs is stored in Error_LastCode / Error_LastMessage (kept until the next error) and, unless
// vnoerror, shown through the message hook (qz::ui::messageDlg) as "SQL: " + statement + three
// line breaks + "Error: " + message. Other exceptions reach the caller, as do the errors of
// the look-ups (numberofSQL, NumberOF, numberofSQLfields, numberofSQL2array).
//
// Progress: while a statement of this container runs, the database reports progress now and
// then; the report goes to this container (the one that started the statement, whichever
// container is newest): Runquery_Percent is updated and RunQuery_CallbackFunction is called; a
// non-zero answer cancels the statement, which then fails as a database error.
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/rtl/component.h"
#include "platform/rtl/variant.h"

#include <QPointer>
#include <QStringList>
#include <functional>

// Progress callback: percentage and the id of the running statement; non-zero cancels it.
using tqzadssql_rqc = std::function<int(quint16 vpercent, int vid)>;

// Version text of the component.
inline constexpr const char* kqzADSSQLfunctionContainerInfo = "3.14.0";

class tqzADSSQLfunctionContainer : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString Info READ Info)
    Q_PROPERTY(tqzAdsConnection* ADSConnection READ ADSConnection WRITE setADSConnection)
    Q_PROPERTY(bool ADSclone READ ADSclone WRITE setADSclone)
    Q_PROPERTY(int Error_LastCode READ Error_LastCode)
    Q_PROPERTY(QString Error_LastMessage READ Error_LastMessage)
    Q_PROPERTY(int Runquery_Percent READ Runquery_Percent)
    Q_PROPERTY(bool Runquery_doCahcel READ Runquery_doCahcel WRITE setRunquery_doCahcel)

public:
    explicit tqzADSSQLfunctionContainer(qz::rtl::Component* AOwner = nullptr);
    ~tqzADSSQLfunctionContainer() override;

    QString Info() const { return QString::fromLatin1(kqzADSSQLfunctionContainerInfo); }

    tqzAdsConnection* ADSConnection() const { return fConnection.data(); }
    // nullptr clears the reference (and frees an own cloned connection). A connection given
    // while one is held is ignored. With ADSclone the container makes its own connection
    // "sqlcontainer_<name>" on the given connection's open session; a closed connection then
    // assigns nothing.
    void setADSConnection(tqzAdsConnection* vconnection);
    bool ADSclone() const { return fClone; }
    void setADSclone(bool vclone) { fClone = vclone; }

    int Error_LastCode() const { return fErrorLastCode; }
    QString Error_LastMessage() const { return fErrorLastMessage; }
    quint16 Runquery_Percent() const { return fPercent; }
    bool Runquery_doCahcel() const { return fDoCancel; }
    void setRunquery_doCahcel(bool v) { fDoCancel = v; }
    tqzadssql_rqc RunQuery_CallbackFunction;

    // One statement; a text starting "SCRIPT:" (any case) runs the rest as a script of
    // statements separated by ";" outside string literals and comments. True when it ran;
    // false for a blank text or a database error.
    bool RunQuery(const QString& vSqlText, bool vnoerror = false);
    // As RunQuery; the last auto-increment value after the statement, -1 for a blank text or a
    // database error.
    qint64 InsertSqlQuery(const QString& vSqlText, bool vnoerror = false);
    // The lines as one statement, or with vrunasscript as one script. False for an empty list
    // or a database error.
    bool RunQuerySTRINGS(const QStringList& vSqlText, bool vnoerror = false, bool vrunasscript = false);
    // Each line trimmed, one trailing ";" removed, run with RunQuery; a blank line counts as a
    // failure; with vabortonerror the run stops at the first failure. True when none failed;
    // vfailures receives the number of failed lines.
    bool runQueryStrings_Scripts(const QStringList& vsqltext, bool vnoerror = false,
                                 bool vabortonerror = false, int* vfailures = nullptr);

    // The first column of the first row: with vasdate as date-time formatted by vasdateformat,
    // else with vasfloat as float, else as stored. No row or a null value gives the text
    // vnullvalue.
    qz::rtl::Variant numberofSQL(const QString& vquery, const QString& vnullvalue = QString(),
                                 bool vasdate = false, const QString& vasdateformat = QString(),
                                 bool vasfloat = false);
    // "SELECT <vFeldandFunc> as VERG FROM <vTabelle> [WHERE <vFilter>]"; 0 when null.
    // Raw SQL: the three arguments are SQL text written by the caller (an expression, a table
    // name, a condition) and are used as they stand; the caller must quote any value in them
    // (or use numberofSQL with its own statement). Never pass user input here.
    qz::rtl::Variant NumberOF(const QString& vTabelle, const QString& vFeldandFunc, const QString& vFilter);
    // Every column of the first row as text, in column order (empty without a row).
    QStringList numberofSQLfields(const QString& vquery);
    // "recordcount=<n>", then "<row>.<column lower-cased>=<value>" for every row (from 1) and
    // column.
    QStringList numberofSQL2array(const QString& vquery);
    // An opened query owned by vparent (nullptr: the container) with display formats set;
    // nullptr after an error (stored in the last-error properties, no dialog). Caller frees it.
    tqzAdsQuery* ads_query_result(const QString& vquery, bool vRequestLive = false,
                                  qz::rtl::Component* vparent = nullptr);
    // A new closed query with empty SQL on the container's connection, owned by the container's
    // owner. Caller frees it.
    tqzAdsQuery* ads_create_adsquery(bool vFreshRecordcount = false);

private:
    tqzAdsQuery* newQuery();
    // Runs text (as script or one statement); fills vlastId when given. False after a database
    // error, which is stored and shown unless vnoerror.
    bool execute(const QString& vtext, bool vasscript, bool vnoerror, qint64* vlastId);
    void storeError(int vcode, const QString& vmessage);
    // The database's progress report for a statement of this container.
    int progressReport(int vpercent, int vid);

    QPointer<tqzAdsConnection> fConnection;
    QPointer<tqzAdsConnection> fOwnConnection;
    bool fClone = false;
    int fErrorLastCode = 0;
    QString fErrorLastMessage;
    quint16 fPercent = 0;
    bool fDoCancel = false;
};
