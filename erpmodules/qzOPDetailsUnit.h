// Unit qzOPDetailsUnit: one booking (open item) in memory, tqzBUM with its lines tqzBUD.
//
// The master mirrors one row of OP, a line one row of OP_U. LoadfromDataset reads the current
// master row and the detail rows; SavetoDataset appends the booking as NEW rows: it fixes the
// booking's foreign currency, converts the lines' amounts, computes every line's taxes, then
// the master's taxes per tax code on the summed net amounts (not as the sum of the lines'
// taxes), and totals the master.
//
// Texts of fixed length (tqzFixedText<n>) are cut to n characters when assigned. Dates are
// TDateTime values; a value of 100 or less counts as "no date" (read as 0, written as null).
//
// Settings (rows of the settings table): module 105 "setup" "fremdwahrungautoupdatefields"
// (read once on creation, "1" = automatic currency mode), -1 "setup" "fwcalctype" (1 = the rate
// is foreign units per system unit, 2 = system units per foreign unit, any other value counts
// as 1), 105 "SAMMELBUCHUNG" "TOURSORT" of the logged-on user ("1" copies the order's A_TOUR
// into the line's TOUR). A save reads each setting once (a settings snapshot) and each tax
// code's row once; outside a save, every conversion and tax computation reads them afresh.
//
// Script hooks (only with a trigger runner; module 2, sender the record): "qzBUM_dynfields" on
// creation (scripts may define fields in dynfields_master / dynfields_detail and open them),
// "qzBUM_detail_before_post" (dqzbum_detail points at the detail row in insert state) and
// "qzBUM_master_before_post" (dqzbum_master at the master row).
//
// Failures of SavetoDataset: an error dialog "Beim verbuchen von "<BUNO>" ist folgender Fehler
// aufgetreten:" with the message, result false. Detail rows posted before the failure stay
// posted and the master row stays in insert state: a caller that needs all or nothing runs the
// save inside a transaction and cancels the master (TopDM::BUCHUNGERSTELLEN does). A tax code
// without a STEUERCODES row shows "strt_op_stcodenotfound" and fails the save (the amounts of
// such a line would otherwise be stored with a tax that was never computed).
//
// Ownership: the record owns its lines, the two memory tables and the two data sources; the
// settings, SQL helper, branch dataset and logon data are references (cleared when freed).
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/ztools_erp_usergrouprights.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

// A text of at most N characters: longer values are cut when assigned.
template <int N> class tqzFixedText {
public:
    tqzFixedText() = default;
    tqzFixedText(const QString& v) : f(v.left(N)) {}
    tqzFixedText(const char* v) : f(QString::fromUtf8(v).left(N)) {}
    tqzFixedText& operator=(const QString& v) {
        f = v.left(N);
        return *this;
    }
    operator const QString&() const { return f; }
    const QString& str() const { return f; }
    QString trimmed() const { return f.trimmed(); }
    bool isEmpty() const { return f.isEmpty(); }
    bool operator==(const QString& o) const { return f == o; }
    static constexpr int size = N;

private:
    QString f;
};

// Message keys and settings of the unit.
inline constexpr const char* kqzbumStcodeNotFound = "strt_op_stcodenotfound";
inline constexpr int kqzbumScriptModul = 2;

// One line of a booking (a row of OP_U).
class tqzBUD {
public:
    int mindex = 0;  // the key of the line it was made from (an order line's MINDEX)
    int Omindex = 0; // key of the line this one stems from; 0: mindex is written to OMINDEX
    tqzFixedText<20> apos;
    qz::rtl::TDateTime DATUM = 0;
    QString text;
    QString MEMO;
    tqzFixedText<32> ARTIKEL;
    double einzelpreis = 0, menge = 0, BNETTO = 0, BSTEUER = 0, BSTEUERFREI = 0, BBRUTTO = 0;
    tqzFixedText<4> FWCODE;
    tqzFixedText<128> FWTEXT; // column FWBN_TEXT
    double FWBNETTO = 0, FWBSTEUER = 0, FWBSTEUERFREI = 0, FWBBRUTTO = 0, FWKURS = 0;
    int status = 0, vBWA = 0, IOSTATUS = 0;
    qz::rtl::TDateTime IODATUM = 0;
    int stcode = 0;
    int ART = 0;
    tqzFixedText<20> kst;          // account
    tqzFixedText<20> kostenstelle; // cost centre
    QString vtarifinfo;
    int bkok = 0, bkuserid = 0;
    qz::rtl::TDateTime bkdtstamp = 0;
    int bkno = 0, vsort = 0, sepa_status = 0, sepa_nr = 0;
};

class tqzBUM : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tZVrax3Ini* QzINI READ QzINI WRITE setQzINI)
    Q_PROPERTY(tqzADSSQLfunctionContainer* qzSQL READ qzSQL WRITE setqzSQL)
    Q_PROPERTY(qz::db::Dataset* QzNLDATEN READ QzNLDATEN WRITE setQzNLDATEN)
    Q_PROPERTY(QString REDATUM__asstring READ getREDATUMasstring)
    Q_PROPERTY(int detailcount READ Getdetailcount)

public:
    // qzCreate: lines, data sources and memory tables; reads the automatic-currency setting
    // (creating it), runs "qzBUM_dynfields", then clean.
    tqzBUM(qz::rtl::Component* AOwner, qz::db::Dataset* myNLDATEN, tqzADSSQLfunctionContainer* mySQL,
           tZVrax3Ini* myINI, t_qz_togonuserdata* myLogonuserData,
           f_event_Triggersystem_Run_OnFunction myTriggerCall = nullptr);
    static tqzBUM* qzCreate(qz::rtl::Component* AOwner, qz::db::Dataset* myNLDATEN,
                            tqzADSSQLfunctionContainer* mySQL, tZVrax3Ini* myINI,
                            t_qz_togonuserdata* myLogonuserData,
                            f_event_Triggersystem_Run_OnFunction myTriggerCall = nullptr);
    // Destroy: clean, then the lines, memory tables and data sources are freed.
    ~tqzBUM() override;

    // Empties the record; OPA, BKNO, FWKURS, erstell_datum and the two _date fields keep their
    // values. Open memory tables are emptied, the lines removed, LINKS cleared.
    void clean();
    void clean_Details();
    // Appends an empty line; its index.
    int AddDetail();
    // The number of lines that are set ("error on detailcount" when some are not).
    int Getdetailcount();
    // REDATUM as "dd.mm.yyyy"; empty when it is 100 or less.
    QString getREDATUMasstring() const;

    // Reads the current master row and the detail rows; with vfilterdetail the detail dataset
    // is first filtered to this booking's lines with status 1.
    void LoadfromDataset(qz::db::Dataset* vmaster, qz::db::Dataset* vdetail, bool vfilterdetail);
    // Appends the booking to vmaster and vdetail (see the unit comment). The master row is
    // posted only with vdoPostMaster; otherwise it is left in insert state for the caller.
    bool SavetoDataset(qz::db::Dataset* vmaster, qz::db::Dataset* vdetail, bool vdoPostMaster);

    // The tax of a net amount under tax code vstcode. False (after the message
    // "strt_op_stcodenotfound", outputs unchanged) when the code has no row.
    bool BU_STEUERN(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto);
    // Converts vBetrag with rate vKurs (reverse: foreign to system currency) and returns the
    // rounded result; vfwwert keeps its value when within 0.0144 of it (then it is returned).
    // A rate that rounds to 0 keeps vfwwert and returns it.
    double FWCALC_System_2_Fremdwahrung(double& vfwwert, double vBetrag, double vKurs, bool vDoCalcReverse);

    tZVrax3Ini* QzINI() const { return fZINI.data(); }
    void setQzINI(tZVrax3Ini* v) { fZINI = v; }
    tqzADSSQLfunctionContainer* qzSQL() const { return fsql.data(); }
    void setqzSQL(tqzADSSQLfunctionContainer* v) { fsql = v; }
    qz::db::Dataset* QzNLDATEN() const { return fqzNLDATEN.data(); }
    void setQzNLDATEN(qz::db::Dataset* v) { fqzNLDATEN = v; }
    t_qz_togonuserdata* LogonuserData() const { return fLogonuserData.data(); }
    bool AutoFremdwahrungUpdateFields() const { return fAutoFremdwahrungUpdateFields; }

    // Master fields (columns of OP).
    tqzFixedText<20> BUNO;
    tqzFixedText<20> apos;
    int NL = 0;
    int OPA = 0;
    int BKNO = 0;
    tqzFixedText<50> ZZIELTEXT;
    int ZZIELTAGE = 0;
    qz::rtl::TDateTime REDATUM = 0, REDATUM_date = 0;
    qz::rtl::TDateTime M1DATUM = 0, M1DATUM_date = 0;
    qz::rtl::TDateTime M2DATUM = 0, M3DATUM = 0;
    int KNUMMER = 0;
    tqzFixedText<36> KKURZ;
    int APID = 0;
    int MSTUFE = 0;
    int status = 0;
    int MODUL = 0;
    int ART = 0;
    double BNETTO = 0, BSTEUER = 0, BSTEUERFREI = 0, BBRUTTO = 0, BBEZAHLT = 0, BOFFEN = 0;
    tqzFixedText<4> buchwahrung;
    tqzFixedText<4> FWCODE;
    double FWKURS = 0;
    double FWBNETTO = 0, FWBSTEUER = 0, FWBSTEUERFREI = 0, FWBBRUTTO = 0, FWBBEZAHLT = 0, FWBOFFEN = 0;
    qz::rtl::TDateTime BZDATUM = 0;
    int IOSTATUS = 0;
    qz::rtl::TDateTime IODATUM = 0;
    QString TEXT1, TEXT2;
    QString BUTEXT;
    int vUSERID = 0;
    int sepa_status = 0, sepa_nr = 0;
    qz::rtl::TDateTime erstell_datum = 0;
    // The lines, in order (owned; an entry may be null only when a caller set it so).
    QList<tqzBUD*> DETAIL;
    // Keys (upal.mindex) of the pallet-account rows a pallet invoice covers.
    std::vector<int> LINKS;
    // Extra field values of scripts for the master row and every line (owned).
    qz::memtable::MemTable* dynfields_master = nullptr;
    qz::memtable::MemTable* dynfields_detail = nullptr;
    // Point at the row being posted while the before-post hooks run (owned).
    qz::db::DataSource* dqzbum_master = nullptr;
    qz::db::DataSource* dqzbum_detail = nullptr;

private:
    struct StData {
        int stcode = 0;
        double netto = 0, steuer = 0, steuerfrei = 0, brutto = 0;
        double fwnetto = 0, fwsteuer = 0, fwsteuerfrei = 0, fwbrutto = 0;
    };
    void runHook(const QString& vname, const QString& vdescription);
    void saveMaster(qz::db::Dataset* vmaster);
    void fixCurrency();
    void saveDetail(qz::db::Dataset* vdetail, tqzBUD& vline);
    void totalMaster(const std::vector<StData>& vsummary);
    // BU_STEUERN that fails the save for an unknown code.
    void taxOrFail(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto);

    // The tax codes read during one save (found, rate); inactive outside a save.
    struct TaxCode {
        bool found = false;
        double rate = 0;
    };
    TaxCode readTaxCode(int vstcode);
    bool fTaxCodesActive = false;
    QHash<int, TaxCode> fTaxCodes;

    QPointer<tZVrax3Ini> fZINI;
    QPointer<tqzADSSQLfunctionContainer> fsql;
    QPointer<qz::db::Dataset> fqzNLDATEN;
    QPointer<t_qz_togonuserdata> fLogonuserData;
    bool fAutoFremdwahrungUpdateFields = false;
    f_event_Triggersystem_Run_OnFunction fTriggersystem_Run_OnFunction;
};

// The message of a key through the main window's translation (the key itself without one).
QString qzbumText(const char* vkey);
// The same, formatted with one text argument (the text as it is when it takes none).
QString qzbumTextWith(const char* vkey, const QString& varg);
