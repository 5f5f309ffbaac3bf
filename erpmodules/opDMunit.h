// Unit opDMunit: TopDM, the booking module of the ERP database.
//
// It creates a booking (open item) from a booking record (tqzBUM, unit qzOPDetailsUnit), checks
// it, marks the order lines it books, keeps the booking's status history, and carries a pallet
// invoice over to the pallet accounts. Output (BUCHUNG_AUSGEBEN and its tax summary, the report
// pipelines, in opDMunit_output.cpp), cancellation and dunning build on this module;
// BUCHUNG_AUSGEBEN is virtual so that a test can record the calls.
//
// The host program calls Initialize with its connection and callbacks. A module that a script
// makes has none of them and no trigger runners: missing callbacks are skipped, events fire
// nothing, and the criteria check (BuchungErstellen_Checkup) passes.
//
// BUCHUNGERSTELLEN, real run: the booking rows, the trigger events "onbuchungerstellen" and
// "onbuchungerstellenafterpost", the status row and the order or pallet updates are written in
// one transaction of the module's connection (a savepoint inside a caller's transaction). Any
// failure (a save that fails, a tax code without a row, a locked or failing order line, a
// pallet row already on another invoice, a script error) rolls all of it back, cancels the
// master insert, shows the message and returns false: no row of the booking stays. Trigger
// scripts see the booking's rows only on the module's connection while it runs. The host's
// background order update (fPosthread_CREATE) and status entries (ffuncSendungstatus) are
// called after the commit, the print (BUCHUNG_AUSGEBEN) last.
//
// A trial run saves the booking into the memory tables tOP/tOPU only and returns false; it
// writes no database table except the settings it reads (read-or-create).
//
// Settings (module 102 "SETUP"): opkstm, opkstm_e, opkstm_a, opkstm_getrennt_aktiviert (cost
// centre required), opktom, opktom_e, opktom_a, opktom_getrennt_aktiviert (account required);
// (-1 "BU") BUCreatePos_U, BUCreatePos_U_SL (insert a missing order line), budebuglog (log
// every order-line statement through ffuncERPLOG). Each is created with its description. A run
// (one BUCHUNGERSTELLEN, one cockpit batch) reads each setting once (tZVrax3Ini::Snapshot).
//
// Order update: one prepared UPDATE per booking line on its order line (A_POS and MINDEX), a
// missing line inserted first; then one check that no other workstation holds one of the
// updated lines in edit.
//
// Ownership: the SQL helper, the dataset helper, the datasets and data sources are owned; the
// connection, link, logon data, settings, branch data, memory tables of the caller and report
// container are references (each may be freed first). CloseAndFreeAll(true) deletes the
// module: it must have been made with new.
#pragma once

#include "erpmodules/qzOPDetailsUnit.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"
#include "platform/report/report_engine.h"
#include "platform/rtl/component.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>

class zqzerpdb_functions;
class TposDM;
class tqzrb_function_container; // the report container, used by the output only

// The exception of the module.
class EmopdmError : public qz::db::EDatabaseError {
public:
    using qz::db::EDatabaseError::EDatabaseError;
    QString className() const override { return QStringLiteral("EmopdmError"); }
};

// Output kinds of BUCHUNG_AUSGEBEN.
enum class tqzopdm_ausgabeart { qzopdm_print = 0, qzopdm_hiddenprint = 1, qzopdm_createfile = 2 };

// Callbacks of the host (each may be unset).
using topdm_Buchungerstellen_DetailStartMessage = std::function<void(const QString& vmessage, int vcount)>;
using topdm_Buchungerstellen_DetailMessage = std::function<void(const QString& vmessage)>;
using tqzvrax_createbriefadresse =
    std::function<void(const QString& adressfeld, int vknummer, int vapid, bool vdoempty)>;
using tqzvrax_erplog =
    std::function<void(int vMODUL, const QString& vsubject, const QString& vmessage, int vnlmindex)>;
using tqzvrax_posthreadcreate =
    std::function<void(const QString& vapos, int vMODUL, bool artguv, bool artReGuEintragen,
                       const QString& vXtraUpdateFields, int vTimeOut)>;
using tqzvrax_SendungStatus = std::function<void(const QString& apos, const QString& datum,
                                                 const QString& text1, qz::rtl::TDateTime vzeit, int vstatus,
                                                 const QString& memo1, int vpublic, int vpos_status)>;
using treportbde_set_position_bde = std::function<void(TposDM* vLinkedPosDm)>;
using treportbde_reset_position_bde = std::function<void()>;

// The computer information of the workstation (host name, logged-on user, first address that is
// not a loopback one), as the status rows record them.
class TJvComputerInfoEx : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit TJvComputerInfoEx(qz::rtl::Component* AOwner = nullptr) : qz::rtl::Component(AOwner) {}
    QString ComputerName() const;
    QString LoggedOnUser() const;
    // Read again when older than a few seconds: reading the interfaces costs more than the
    // booking whose status row records it.
    QString IPAddress() const;

private:
    mutable QString fAddress;
    mutable QElapsedTimer fAddressRead;
};

// Test seam: when set, called before each order-line update of a real run with the table and
// the number of that update within the booking (from 1); what it throws fails that update as a
// database error would. Unset in production.
using topdm_OrderLineFault = std::function<void(const QString& vtable, int vupdate)>;
void qzopdmSetOrderLineFault(topdm_OrderLineFault vfault);

// Events of the module (module 2) and message keys.
inline constexpr const char* kopdmOnBuchungErstellen = "onbuchungerstellen";
inline constexpr const char* kopdmOnBuchungErstellenAfterPost = "onbuchungerstellenafterpost";
inline constexpr const char* kopdmXtraUpdFields = "op2posthreadxtraupdfields";
inline constexpr const char* kopdmKriterienCheck = "returnbukriteriencheck";
inline constexpr const char* kopdmBunoCreateError = "strt_op_bunocreateerror";

class TopDM : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString BUCHUNG_AUSGEBEN_Dateiname READ BUCHUNG_AUSGEBEN_Dateiname WRITE
                   setBUCHUNG_AUSGEBEN_Dateiname)
    Q_PROPERTY(bool BUCHUNG_AUSGEBEN_Datei2Dateianlagen READ BUCHUNG_AUSGEBEN_Datei2Dateianlagen WRITE
                   setBUCHUNG_AUSGEBEN_Datei2Dateianlagen)
    Q_PROPERTY(int BUCHUNG_AUSGEBEN_DateiformatIdent READ BUCHUNG_AUSGEBEN_DateiformatIdent WRITE
                   setBUCHUNG_AUSGEBEN_DateiformatIdent)
    Q_PROPERTY(QString BUCHUNG_DRUCKEN_Druckername READ BUCHUNG_DRUCKEN_Druckername WRITE
                   setBUCHUNG_DRUCKEN_Druckername)
    Q_PROPERTY(QString BUCHUNG_DRUCKEN_DruckerSchacht READ BUCHUNG_DRUCKEN_DruckerSchacht WRITE
                   setBUCHUNG_DRUCKEN_DruckerSchacht)
    Q_PROPERTY(int BUCHUNG_DRUCKEN_Anzahl READ BUCHUNG_DRUCKEN_Anzahl WRITE setBUCHUNG_DRUCKEN_Anzahl)
    Q_PROPERTY(tqzAdsConnection* ADSDataBase READ ADSDataBase WRITE setADSDataBase)
    Q_PROPERTY(qz::memtable::MemTable* MEMOP READ MEMOP WRITE setMEMOP)
    Q_PROPERTY(qz::memtable::MemTable* MEMOPU READ MEMOPU WRITE setMEMOPU)
    Q_PROPERTY(QString qzopdm_Buchungskockpit_Fehler READ qzopdm_Buchungskockpit_Fehler)
    Q_PROPERTY(QString qzopdm_BuchungErstellen_Checkup_Fehler READ qzopdm_BuchungErstellen_Checkup_Fehler)

public:
    // DataModuleCreate.
    explicit TopDM(qz::rtl::Component* AOwner = nullptr);
    // DataModuleDestroy: CloseAndFreeAll(false).
    ~TopDM() override;

    // The host's entry (see the unit comment). Without any connection the main window's (a
    // tqzRibbonForm) is taken. With a connection and a non-blank vBUNO the booking is located.
    void Initialize(const QString& vBUNO, bool vReadOnly, tqzAdsConnection* vAdsConn,
                    qz::rtl::Component* vDMLink, t_qz_togonuserdata* vlogonuserdata,
                    qz::db::Dataset* vNLDATEN00, tZVrax3Ini* vzini,
                    f_event_Triggersystem_Run_OnFunction vtriggerrun,
                    f_event_Triggersystem_Run_OnFunction_ReturnValue vtriggerrunreturn,
                    tqzvrax_createbriefadresse vFuncCreateBriefAdresse = nullptr,
                    tqzvrax_erplog vFuncERPlog = nullptr, TJvComputerInfoEx* vSYSTEMINFO = nullptr,
                    tqzvrax_posthreadcreate vPosthread_CREATE = nullptr,
                    tqzvrax_SendungStatus vfuncSendungstatus = nullptr,
                    treportbde_reset_position_bde vresetpositionbde = nullptr,
                    treportbde_set_position_bde vsetpositionbde = nullptr,
                    tqzrb_function_container* vRBFC = nullptr, int vActiveLanguage = 0);

    // tdataOP / tdataOPU on the booking vbuno (trimmed, upper-cased; its lines of status 1);
    // "*" opens both on no rows, ready for appending.
    void LocateBuno(const QString& vbuno);
    // A status row (posstati, status of the row vstatus) of the booking; nothing for an empty
    // number. Database errors reach the caller.
    void BuStatus(const QString& vbuno, qz::rtl::TDateTime vdatum, qz::rtl::TDateTime vzeit,
                  const QString& vtext, const QString& vmemo, int vstatus);

    // The scripts' criteria check ("returnbukriteriencheck"); true without a return-value runner.
    bool BuchungErstellen_Checkup(tqzBUM* vMA);
    // Number of validity problems of a tax code (a code without a row is reported, not counted).
    int BuchungErstellen_Checkup_STCODE_GUELTIG(int vCode, bool vshowmessage);
    // 1 when the settings require a cost centre (account number) and the field is blank.
    int BuchungErstellen_Checkup_OPKSTM(qz::db::Dataset* vtabelle, const QString& vfeld, bool visEinnahme,
                                        bool vshowmessage);
    int BuchungErstellen_Checkup_OPKTOM(qz::db::Dataset* vtabelle, const QString& vfeld, bool visEinnahme,
                                        bool vshowmessage);

    // Creates the booking of vMA (see the unit comment); true only for a real run that was
    // committed.
    bool BUCHUNGERSTELLEN(bool vechtlauf, bool vdrucken, tqzBUM* vMA);
    // The tax of a net amount (as tqzBUM::BU_STEUERN, on the module's SQL helper); false for a
    // code without a row.
    bool BU_STEUERN(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto);

    // The output of a booking (print or file, opDMunit_output.cpp); returns its output key, also
    // when a file is refused or fails (reported through the message hook). Virtual so that tests
    // record the calls.
    virtual QString BUCHUNG_AUSGEBEN(const QString& vBUNO, tqzopdm_ausgabeart vAusgabeArt,
                                     bool vdoLoad_OP_Table, bool vdoEmptyMemTables);

    // Booking output
    // tOP/tOPU opened, emptied and filled with every row of vop/vopu (a preview of the caller).
    void BUCHUNGVORSCHAU_DATEN(qz::memtable::MemTable* vop, qz::memtable::MemTable* vopu);
    // The seven report pipelines visible (and the order lookup on) or invisible.
    void setup_Pipelines(bool vState);
    void tOPAfterPost(qz::db::Dataset& DataSet);
    void tOPUAfterScroll(qz::db::Dataset& DataSet);
    // The tax summary of vtempOP/vtempOPU into myopsteuerdaten (tOPSteuerdaten when nullptr):
    // from the memory lines for a booking not stored yet, from op_u for a stored one.
    void BuchungSTEUERCODES(qz::memtable::MemTable* vtempOP, qz::memtable::MemTable* vtempOPU,
                            qz::memtable::MemTable* myopsteuerdaten);
    // The output key of a booking of module vmodul and kind vart (an invoice of module 1: "1BU0").
    static QString BuchungAusgabeKey(int vmodul, int vart);
    // The report pipelines; the names are the ones the templates use.
    qz::report::Pipeline OP, OPU, SAMMEL_OPU, OPADRESSE, OPS, APOSLISTE, APOSLISTE_OPU;

protected:
    // The template of key vkey; EmopdmError when none is marked. False when it cannot be loaded.
    bool ausgabeVorlage(const QString& vkey, QString& vrtmfile, int& vdbmindex);
    QString ausgabeDokumentName(const QString& vrtmname);
    void ausgabeDrucken(const QString& vkey);
    void ausgabeDatei(const QString& vkey);

public:

    void CloseAndFreeAll(bool vFreeSelf);
    bool isFreed() const { return fClosing; }

    // Properties.
    QString BUCHUNG_AUSGEBEN_Dateiname() const { return fsavetofile_filename; }
    void setBUCHUNG_AUSGEBEN_Dateiname(const QString& v) { fsavetofile_filename = v; }
    bool BUCHUNG_AUSGEBEN_Datei2Dateianlagen() const { return fsavetofile_filetodateianlagen; }
    void setBUCHUNG_AUSGEBEN_Datei2Dateianlagen(bool v) { fsavetofile_filetodateianlagen = v; }
    int BUCHUNG_AUSGEBEN_DateiformatIdent() const { return fsavetofile_outputfiletype; }
    void setBUCHUNG_AUSGEBEN_DateiformatIdent(int v) { fsavetofile_outputfiletype = v; }
    QString BUCHUNG_DRUCKEN_Druckername() const { return fprintit_printername; }
    void setBUCHUNG_DRUCKEN_Druckername(const QString& v) { fprintit_printername = v; }
    QString BUCHUNG_DRUCKEN_DruckerSchacht() const { return fprintit_printerbin; }
    void setBUCHUNG_DRUCKEN_DruckerSchacht(const QString& v) { fprintit_printerbin = v; }
    int BUCHUNG_DRUCKEN_Anzahl() const { return fprintit_copies; }
    void setBUCHUNG_DRUCKEN_Anzahl(int v) { fprintit_copies = v; }
    tqzAdsConnection* ADSDataBase() const { return fADSConnection.data(); }
    // Also the SQL helper's connection.
    void setADSDataBase(tqzAdsConnection* vconnection);
    qz::memtable::MemTable* MEMOP() const { return fmem_op.data(); }
    void setMEMOP(qz::memtable::MemTable* v) { fmem_op = v; }
    qz::memtable::MemTable* MEMOPU() const { return fmem_opu.data(); }
    void setMEMOPU(qz::memtable::MemTable* v) { fmem_opu = v; }
    QString qzopdm_Buchungskockpit_Fehler() const { return fbuchungskockpit_fehlermeldung; }
    QString qzopdm_BuchungErstellen_Checkup_Fehler() const { return fBuchungErstellen_Checkup_fehler; }
    topdm_Buchungerstellen_DetailStartMessage qzopdm_Buchungerstellen_DetailStartNotify;
    topdm_Buchungerstellen_DetailMessage qzopdm_Buchungerstellen_DetailNotify;

    tqzADSSQLfunctionContainer* sql() const { return fsql; }
    tZVrax3Ini* zini() const { return fzini.data(); }
    t_qz_togonuserdata* logonuserdata() const { return flogonuserdata.data(); }
    qz::db::Dataset* NLDATEN00() const { return fNLDATEN00.data(); }
    const f_event_Triggersystem_Run_OnFunction& triggerrun() const { return ftriggerrun; }
    bool ReadOnly() const { return fReadOnly; }

    // Components (owned).
    tqzAdsQuery* tdataOP;
    tqzAdsQuery* tdataOPU;
    tqzAdsQuery* tOPAdresse;
    qz::memtable::MemTable* tOP;
    qz::memtable::MemTable* tOPU;
    qz::memtable::MemTable* tOPSteuerdaten;
    qz::memtable::MemTable* tOP_APOSLISTE;
    tqzAdsQuery* tpalbuchen;
    qz::db::DataSource* dOP;
    qz::db::DataSource* dOPU;
    qz::db::DataSource* dopAdresse;
    qz::db::DataSource* dOPSteuerdaten;
    qz::db::DataSource* mOP_APOSLISTE;
    qz::db::DataSource* sqlpalbuchen;

protected:
    // The texts of the module's messages and progress (translated through the main window).
    static QString text(const char* vkey);
    void progressStart(const QString& vmessage, int vcount);
    void progress(const QString& vmessage);

    bool fopu_position_locate = false;
    bool fopu_position_lastfound = false;
    bool fClosing = false;
    bool fReadOnly = false;
    QPointer<tqzAdsConnection> fADSConnection;
    QPointer<tqzBUM> fBU;
    std::unique_ptr<zqzerpdb_functions> ferpdatabasefunc;
    QPointer<t_qz_togonuserdata> flogonuserdata;
    QPointer<tZVrax3Ini> fzini;
    f_event_Triggersystem_Run_OnFunction ftriggerrun;
    f_event_Triggersystem_Run_OnFunction_ReturnValue ftriggerrunreturnvalue;
    tqzADSSQLfunctionContainer* fsql = nullptr; // owned (component)
    QPointer<qz::rtl::Component> fdmlink;
    tqzvrax_createbriefadresse ffuncCreateBriefAdresse;
    tqzvrax_erplog ffuncERPLOG;
    QPointer<TJvComputerInfoEx> fSYSTEMINFO;
    tqzvrax_posthreadcreate fPosthread_CREATE;
    tqzvrax_SendungStatus ffuncSendungstatus;
    treportbde_reset_position_bde fresetpositionbde;
    treportbde_set_position_bde fsetpositionbde;
    tqzrb_function_container* fRBFC = nullptr; // not owned; the host keeps it alive while the module lives
    int fActiveLanguage = 0;
    QPointer<qz::memtable::MemTable> fmem_op;
    QPointer<qz::memtable::MemTable> fmem_opu;
    QPointer<TposDM> fposdm;
    QPointer<qz::db::Dataset> fNLDATEN00;
    bool fsavetofile_filetodateianlagen = false;
    int fsavetofile_outputfiletype = 2;
    QString fprintit_printername, fprintit_printerbin;
    int fprintit_copies = 0;
    QString frtmname, fsavetofile_filename, fBuchungErstellen_Checkup_fehler, fbuchungskockpit_fehlermeldung;

private:
    // What the order update leaves to the host after the commit.
    struct HostCalls {
        QStringList orders; // each once, in order of first appearance
        QString xtraFields;
    };
    void ptOpen(qz::db::Dataset* vDataset);
    void makeMemTables();
    void fire(const char* vevent, const QString& vinfo);
    void report(const QString& vtext, bool vshowmessage);
    int checkRequired(const char* vbase, const char* vkey, const QString& vdescription, const QString& vdescE,
                      const QString& vdescA, const QString& vdescSplit, qz::db::Dataset* vtabelle,
                      const QString& vfeld, bool visEinnahme, bool vshowmessage);
    // Steps 7 to 10 of the real run, inside its transaction.
    void createInTransaction(tqzBUM* vMA, HostCalls& vhost);
    void updateOrders(tqzBUM* vMA, HostCalls& vhost);
    // The update of one booking line's order line (inserted first when missing and vcreate);
    // vnumber counts the updates of the booking, vrows gets the ids of the rows updated (looked
    // up before the update with vlookUpRows, else given back by it).
    void updateOrderLine(tqzBUM* vMA, const tqzBUD& vline, bool vwarehouse, bool vcreate, int vnumber,
                         bool vlookUpRows, std::vector<qint64>& vrows);
    // A statement of the module, translated once per module and driver; the driver keeps it
    // prepared. With vreturnRowIds it gives back the ids of the rows it wrote.
    std::shared_ptr<qz::db::DriverStatement> prepared(const QString& vsql, bool vreturnRowIds);
    // The message of an order line that another workstation holds: which line of which order.
    QString lockedOrderLine(const QString& vtable, const tqzBUD& vline) const;
    QHash<QString, QString> fNativeSql;
    void bookPallets(tqzBUM* vMA);
    void callHost(tqzBUM* vMA, const HostCalls& vhost);
    void debugLog(tqzBUM* vMA, const QString& vwhat, const QString& vstatement);

    // Dataset events.
    void tdataOPBeforeOpen(qz::db::Dataset& DataSet);
    void tdataOPBeforePost(qz::db::Dataset& DataSet);

    std::unique_ptr<TJvComputerInfoEx> fOwnSysteminfo;
    bool fDebugLog = false;
    // Cancelling, pallets and dunning
public:
    // Cancels the booking vBUNO (status 2) and resets the order lines it booked; false when a
    // check, the user or the database stops it (nothing is changed then).
    bool BUCHUNGSTORNIEREN(tqzBUM* vMA, const QString& vBUNO);
    // Reverses the pallet account bookings of the invoice vRENO.
    void Buchung_Paletten_Stornieren(const QString& vRENO);
    // Raises the dunning level of overdue open items by at most one; vXtrafilter is an extra
    // condition on op from trusted code. False after an error (nothing is changed then).
    bool MAHNUNGEN_CHECKUP(const QString& vXtrafilter);

private:
    // The pallet reversal, order line reset, op update and status row of a cancellation.
    void stornoInTransaction(const QString& vbuno, const QString& vreason, int vmodul, int vart);

    // Booking cockpit
public:
    // Books every released order line of the user's branch in one batch (one workstation at a
    // time); the errors are left in qzopdm_Buchungskockpit_Fehler.
    void Buchungskockpit_AlleBuchungen_Erzeugen();
    // The workstation's identity as the cockpit's lock holds it.
    QString Buchungskockpit_Identity();

private:
    struct CockpitLine;
    struct CockpitRun; // what one batch reads once
    // One booking from a set of lines of one partner; true when it was created.
    bool cockpitBooking(CockpitRun& vrun, int vmodul, int vknummer, int vbkno, const QList<CockpitLine>& vlines,
                        QString& vproblems);
};
