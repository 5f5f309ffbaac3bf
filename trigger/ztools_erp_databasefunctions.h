// Unit ztools_erp_databasefunctions: zqzerpdb_functions, the dataset helper of the ERP data
// modules. A data module makes one in its initialisation and calls it from its datasets'
// BeforeOpen and BeforePost handlers:
//  - before post: the branch (nl 0 becomes the logon user's branch, read at each post), iostatus
//    and iodatum are stamped; per table an optional "onbeforepostlog" trigger runs;
//  - before open: the fields configured in LOOKUPDATA for the dataset's table are added (lookup
//    fields, and fields whose value a statement computes), and the display formats of date,
//    float and currency fields set, with an optional "setcurrencydisplayformat" trigger.
//
// It lives beside the trigger system because it fires trigger events through the host's
// trigger runner (f_event_Triggersystem_Run_OnFunction); a helper without a runner fires none.
//
// Table name of a dataset: for a tqzAdsTAble its table name upper-cased; for a tqzAdsQuery its
// component name without the first character, lower-cased, "position" (the whole name) becoming
// "positionen", upper-cased (qPOSITION and qPOSITIONEN both belong to POSITIONEN); else empty.
//
// Computed-field statements (LOOKUPDATA.vsql) hold "$$field$$" placeholders for values of the
// current record. They are bound as statement parameters, never pasted into the text: outside a
// quoted literal a placeholder stands for one value; a quoted literal that holds placeholders
// stands, as a whole, for its text with the placeholders filled in. An unknown field gives the
// value "**fieldnotfound**". One bad LOOKUPDATA row never stops a dataset from opening: failures
// of a single configured field are ignored.
//
// Ownership: the connection, caller form, settings table and logon data are not owned (each may
// be freed first; it then counts as absent); the SQL helper, the LOOKUPDATA table and the
// in-memory configuration table are.
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QPointer>
#include <memory>

namespace qz::memtable {
class MemTable;
}

// Modules and events of the helper's triggers.
constexpr int kqzBeforePostLogModul = 8004;
constexpr int kqzCurrencyFormatModul = 8000;
inline constexpr const char* kqzBeforePostLogEvent = "onbeforepostlog";
inline constexpr const char* kqzCurrencyFormatEvent = "setcurrencydisplayformat";
inline constexpr const char* kqzFieldNotFound = "**fieldnotfound**";

class zqzerpdb_functions {
public:
    // Opens LOOKUPDATA on myADS (raises EDatabaseError when it is missing) and the in-memory
    // configuration table; computed fields are then enabled.
    zqzerpdb_functions(qz::rtl::Component* vCallerForm, tqzAdsConnection* myADS, tZVrax3Ini* myzini,
                       t_qz_togonuserdata* myuserdata, f_event_Triggersystem_Run_OnFunction mytriggerrun);
    ~zqzerpdb_functions();
    zqzerpdb_functions(const zqzerpdb_functions&) = delete;
    zqzerpdb_functions& operator=(const zqzerpdb_functions&) = delete;

    // Computed fields are filled only while true.
    bool fmyDatasetCalcs_enabled = false;

    // The BeforePost service. An exception of the trigger reaches the caller (and stops the post).
    void BEFORE_POST_OPERATIONS(qz::db::Dataset* DataSet);
    // The BeforeOpen service: configured fields, the fill step as the dataset's calculated-fields
    // event, then the display formats (their failures ignored).
    void SETLOOKUP_Dataset_BeforeOpen(qz::db::Dataset* DataSet);
    // A field text handler: the computed value of Sender as its text (empty when it has none).
    void SQL_OnLookupdataset_GetSQLResult(qz::db::Field& Sender, QString& Text, bool DisplayText);
    // Display formats of the date, date-time, float and currency fields of tabelle (table vname).
    void SetFelderCurrencyDisplayFormat(qz::db::Dataset* tabelle, const QString& vname);
    // The fill step (the calculated-fields event SETLOOKUP_Dataset_BeforeOpen installs).
    void CalcFields(qz::db::Dataset& DataSet);

    // The table name a dataset belongs to (see the unit comment).
    static QString TableNameOf(const qz::db::Dataset* vdataset);

private:
    struct Bound;
    QString configKey(const qz::db::Dataset* vdataset) const;
    // Locates the configuration row of (table, field) in the unfiltered in-memory table.
    bool findConfig(const QString& vtable, const QString& vfield);
    void addConfiguredFields(qz::db::Dataset* vdataset, const QString& vtable);
    // The first value of the statement's first row, with the record's values bound: as date
    // text in vdateformat when given, else as float when asked, else as it comes; no row or
    // null gives vnullvalue.
    qz::rtl::Variant computedValue(const QString& vsql, qz::db::Dataset* vdataset, const QString& vnullvalue,
                                   const QString& vdateformat, bool vasfloat);
    void fillField(qz::db::Field& vfield, const QString& vtype, const QString& vsql);

    QPointer<tqzAdsConnection> fAdsDatabase;
    QPointer<qz::rtl::Component> fCallerForm;
    QPointer<tZVrax3Ini> fzini;
    QPointer<t_qz_togonuserdata> fLogonUserData;
    f_event_Triggersystem_Run_OnFunction ftriggerrun;
    std::unique_ptr<tqzADSSQLfunctionContainer> fsql;
    QString fCurrencyFormat;
    std::unique_ptr<tqzAdsTAble> fLOOKUPDATA;
    std::unique_ptr<qz::memtable::MemTable> fLookupConfig;
    // Held by the calculated-fields events this helper installs; gone when it is freed.
    std::shared_ptr<bool> fAlive = std::make_shared<bool>(true);
};
