/*
 * Keeps one order and what belongs to it together: the order row, detail tables linked to it
 * through A_POS, and queries for collective orders and freight costs. Initialize takes a
 * connection, filters the order table to one number and opens the details; CloseAndFreeAll undoes
 * this, and Initialize may then be called again. Dataset events fill in order numbers, sort
 * numbers and defaults, while a changed order number moves the dependent rows inside the post of
 * the order row. The shipment calculation works on its own query over the lines and writes the
 * totals back into the order row. Scripts are told of these steps through fire.
 */
#include "erpmodules/posDMunit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/qzForm.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/db/transaction_scope.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "trigger/ztools_erp_databasefunctions.h"

#include <algorithm>
#include <cmath>

using qz::db::Dataset;
using qz::db::DataSource;
using qz::db::Field;
using qz::rtl::Variant;

namespace {

const QString kposdmSetupFolder = QStringLiteral("setup");

// A text as an SQL string literal (for the filter of the order and the condition handed to
// scripts; the statements of this unit bind their values).
QString posdmQuoted(const QString& vtext) {
    QString out = vtext;
    // Doubling the quote keeps it inside the literal: O'Neil becomes 'O''Neil'. Without it the
    // text would end at the inner quote and the rest would be read as part of the expression.
    out.replace(QLatin1Char('\''), QStringLiteral("''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

// The tables the number change moves, in this order (branch-bound).
const char* const kposdmMovedTables[] = {"possdgd",      "posadr",         "posstati",    "posff",
                                         "posfz",        "postruck",       "posinfo",     "POSBARCODE",
                                         "POSDOKUMENTE", "posladestellen", "posfahrzeuge"};

} // namespace

// The order table: a changed order number moves the detail rows inside the row's own post.
class TposDM::PositionTable : public tqzAdsTAble {
public:
    explicit PositionTable(TposDM* vmodule) : tqzAdsTAble(vmodule), fModule(vmodule) {}

protected:
    // Inserts and edits that leave the order number alone go straight to the base post. For a
    // changed number, the detail updates and the order row share one transaction: an exception
    // from either leaves the block before commit() and before aposMoved.
    int cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                   const Assigned& assigned) override {
        AposMove move;
        if (inserting || !fModule->pendingAposMove(oldValues, values, move))
            return tqzAdsTAble::cursorPost(inserting, pos, values, oldValues, assigned);
        qz::db::Connection* c = connection();
        if (!c) return tqzAdsTAble::cursorPost(inserting, pos, values, oldValues, assigned);
        int result = -1;
        {
            qz::db::TransactionScope transaction(*c, QStringLiteral("qz_posdm"));
            // The details must move before the row is posted. moveAposDetails counts orders that
            // already have the new number, and once this row was written it would find the row
            // itself and refuse the change.
            fModule->moveAposDetails(move);
            result = tqzAdsTAble::cursorPost(inserting, pos, values, oldValues, assigned);
            transaction.commit();
        }
        // Runs after the commit, so the refreshed views and the scripts work with the new number
        // already stored.
        fModule->aposMoved(move);
        return result;
    }

private:
    // Not owned; the module creates this table and is itself its owner.
    TposDM* fModule;
};

// ---------------------------------------------------------------- creation

TposDM::TposDM(qz::rtl::Component* AOwner) : qz::rtl::Component(AOwner) {
    setName(qz::rtl::uniqueComponentName(AOwner, QStringLiteral("posDM")));
    fsql = new tqzADSSQLfunctionContainer(this);

    // Built by hand and not through makeTable, because only PositionTable carries the number
    // change in its post.
    tPOSITION = new PositionTable(this);
    tPOSITION->setName(QStringLiteral("tPOSITION"));
    tPOSITION->setTableName(QStringLiteral("POSITIONEN"));
    tPOSITION->setIndexName(QStringLiteral("A_POS"));
    tPOSITION->setAdsCollation(QStringLiteral("ANSI:de_DE"));
    // Must exist before the first makeTable call with vdetail set, which hands dPOSITION to the
    // new table as its master source.
    dPOSITION = makeSource(QStringLiteral("dPOSITION"), tPOSITION);

    tpossdgd =
        makeTable(QStringLiteral("tpossdgd"), QStringLiteral("POSSDGD"), QStringLiteral("A_POSSORT"), true);
    tPOSFF = makeTable(QStringLiteral("tPOSFF"), QStringLiteral("POSFF"), QStringLiteral("A_POSVSORT"), true);
    tPOSFZ = makeTable(QStringLiteral("tPOSFZ"), QStringLiteral("POSFZ"), QStringLiteral("A_POSVSORT"), true);
    tPOSBARCODE =
        makeTable(QStringLiteral("tPOSBARCODE"), QStringLiteral("POSBARCODE"), QStringLiteral("A_POS"), true);
    tPOSDOKUMENTE = makeTable(QStringLiteral("tPOSDOKUMENTE"), QStringLiteral("POSDOKUMENTE"),
                              QStringLiteral("A_POS"), true);
    tPOSLADESTELLEN = makeTable(QStringLiteral("tPOSLADESTELLEN"), QStringLiteral("POSLADESTELLEN"),
                                QStringLiteral("A_POSNR"), true);
    tPOSADR = makeTable(QStringLiteral("tPOSADR"), QStringLiteral("POSADR"), QStringLiteral("A_POS"), true);
    // The empty index name makes makeTable skip setIndexName; the order comes from the field list
    // on the next line instead, which sorts the states of an order by date and then time.
    tPOSSTATI = makeTable(QStringLiteral("tPOSSTATI"), QStringLiteral("POSSTATI"), QString(), true);
    tPOSSTATI->setIndexFieldNames(QStringLiteral("A_POS;DATUM;ZEIT"));
    tPOSINFO =
        makeTable(QStringLiteral("tPOSINFO"), QStringLiteral("POSINFO"), QStringLiteral("A_POS"), true);
    tPOSTRUCK =
        makeTable(QStringLiteral("tPOSTRUCK"), QStringLiteral("POSTRUCK"), QStringLiteral("A_POS"), true);
    tPOSFAHRZEUGE = makeTable(QStringLiteral("tPOSFAHRZEUGE"), QStringLiteral("POSFAHRZEUGE"),
                              QStringLiteral("A_POS"), true);

    tPOSAMETAKOSTEN = makeQuery(QStringLiteral("tPOSAMETAKOSTEN"));
    tPOSAMETAERLOSE = makeQuery(QStringLiteral("tPOSAMETAERLOSE"));
    tAmetaPosListe = makeQuery(QStringLiteral("tAmetaPosListe"));
    tFRACHTKOSTEN = makeQuery(QStringLiteral("tFRACHTKOSTEN"));

    dpossdgd = makeSource(QStringLiteral("dpossdgd"), tpossdgd);
    dPOSFF = makeSource(QStringLiteral("dPOSFF"), tPOSFF);
    dPOSFZ = makeSource(QStringLiteral("dPOSFZ"), tPOSFZ);
    dPOSBARCODE = makeSource(QStringLiteral("dPOSBARCODE"), tPOSBARCODE);
    dPOSDOKUMENTE = makeSource(QStringLiteral("dPOSDOKUMENTE"), tPOSDOKUMENTE);
    dPOSLADESTELLEN = makeSource(QStringLiteral("dPOSLADESTELLEN"), tPOSLADESTELLEN);
    dPOSADR = makeSource(QStringLiteral("dPOSADR"), tPOSADR);
    dPOSSTATI = makeSource(QStringLiteral("dPOSSTATI"), tPOSSTATI);
    dPOSINFO = makeSource(QStringLiteral("dPOSINFO"), tPOSINFO);
    dPOSTRUCK = makeSource(QStringLiteral("dPOSTRUCK"), tPOSTRUCK);
    dPOSFAHRZEUGE = makeSource(QStringLiteral("dPOSFAHRZEUGE"), tPOSFAHRZEUGE);
    dPOSAMETAKOSTEN = makeSource(QStringLiteral("dPOSAMETAKOSTEN"), tPOSAMETAKOSTEN);
    dPOSAMETAERLOSE = makeSource(QStringLiteral("dPOSAMETAERLOSE"), tPOSAMETAERLOSE);
    dAmetaPosListe = makeSource(QStringLiteral("dAmetaPosListe"), tAmetaPosListe);
    dFRACHTKOSTEN = makeSource(QStringLiteral("dFRACHTKOSTEN"), tFRACHTKOSTEN);
    fBPLdatasource = makeSource(QStringLiteral("fBPLdatasource"), nullptr);

    // Events.
    for (tqzAdsTAble* t : QList<tqzAdsTAble*>{tPOSITION} + detailTables()) {
        // These are the common handlers. Further down some tables get their own beforePost or
        // afterInsert, which replaces the common one, so those assignments have to stay behind the
        // loops and their handlers call the common method themselves.
        t->beforeOpen = [this](Dataset& d) { tPOSITIONBeforeOpen(d); };
        t->beforePost = [this](Dataset& d) { tPOSITIONBeforePost(d); };
    }
    for (tqzAdsQuery* q : {tPOSAMETAKOSTEN, tPOSAMETAERLOSE, tAmetaPosListe, tFRACHTKOSTEN}) {
        q->beforeOpen = [this](Dataset& d) { tPOSITIONBeforeOpen(d); };
        q->beforePost = [this](Dataset& d) { tPOSITIONBeforePost(d); };
    }
    tPOSITION->afterOpen = [this](Dataset& d) { tPOSITIONAfterOpen(d); };
    for (tqzAdsTAble* t : detailTables())
        t->afterInsert = [this](Dataset& d) { AfterInsertPosDetailTable(d); };
    tPOSDOKUMENTE->afterInsert = [this](Dataset& d) { tPOSDOKUMENTEAfterInsert(d); };
    tpossdgd->beforeInsert = [this](Dataset& d) { tpossdgdBeforeInsert(d); };
    tpossdgd->afterInsert = [this](Dataset& d) { tpossdgdAfterInsert(d); };
    // After an insert between lines the database holds shifted sort numbers that the view does not
    // show yet. The flag is cleared before the refresh, so a later ordinary post does not read the
    // table again.
    tpossdgd->afterPost = [this](Dataset& d) {
        if (!fsdgdShifted) return;
        fsdgdShifted = false;
        d.refresh();
    };
    tPOSLADESTELLEN->beforePost = [this](Dataset& d) { tPOSLADESTELLENBeforePost(d); };
    tPOSSTATI->beforePost = [this](Dataset& d) { tPOSSTATIBeforePost(d); };

    // The connection of the owning form when it is a TqzForm with one.
    if (auto* form = qobject_cast<TqzForm*>(qz::ui::formOf(AOwner)))
        if (form->_form_ADSDataBase()) setADSDataBase(form->_form_ADSDataBase());
}

TposDM::~TposDM() {
    // An exception that left a destructor would end the program, so errors while closing are
    // swallowed. The argument is false because the object is already being deleted.
    try {
        CloseAndFreeAll(false);
    } catch (...) {
    }
}

tqzAdsTAble* TposDM::makeTable(const QString& vname, const QString& vtable, const QString& vindex,
                               bool vdetail) {
    auto* t = new tqzAdsTAble(this);
    t->setName(vname);
    t->setTableName(vtable);
    // With an empty name the table has no index set here, and the caller chooses the order itself.
    if (!vindex.isEmpty()) t->setIndexName(vindex);
    t->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    t->setRightsCheck(false);
    t->setqzLookupsEnabled(true);
    if (vdetail) {
        // Ties the table to the current order row: its A_POS must equal the A_POS of the row
        // behind dPOSITION.
        t->setMasterSource(dPOSITION);
        t->setMasterFields(QStringLiteral("A_POS"));
        t->setDetailFields(QStringLiteral("A_POS"));
    }
    return t;
}

// The query comes back without SQL and without a connection; openSammler and
// InitializeFrachtkosten set both before they open it.
tqzAdsQuery* TposDM::makeQuery(const QString& vname) {
    auto* q = new tqzAdsQuery(this);
    q->setName(vname);
    q->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    q->setRightsCheck(false);
    q->setqzLookupsEnabled(true);
    return q;
}

DataSource* TposDM::makeSource(const QString& vname, Dataset* vdataset) {
    auto* s = new DataSource(this);
    s->setName(vname);
    s->setDataSet(vdataset);
    return s;
}

// The constructor, Initialize, aposMoved and CloseAndFreeAll all loop over this list, so a table
// added here gets events, opening, refreshing and closing. Its data source still has to be added
// to the separate lists in DetailDatasetController and CloseAndFreeAll, and the table name to
// kposdmMovedTables if its rows follow a number change.
QList<tqzAdsTAble*> TposDM::detailTables() const {
    return {tpossdgd, tPOSADR,     tPOSSTATI,     tPOSFF,          tPOSFZ,       tPOSTRUCK,
            tPOSINFO, tPOSBARCODE, tPOSDOKUMENTE, tPOSLADESTELLEN, tPOSFAHRZEUGE};
}

void TposDM::setADSDataBase(tqzAdsConnection* vconnection) {
    fADSConnection = vconnection;
    // fsql is null between CloseAndFreeAll and the next Initialize; the connection is then only
    // remembered. Datasets get it when they are opened, so one that is already open is not
    // switched here.
    if (!fsql) return;
    // The helper keeps a connection it holds; a new one replaces it.
    fsql->setADSConnection(nullptr);
    fsql->setADSConnection(vconnection);
}

void TposDM::fire(qz::rtl::Component* vsender, int vmodul, const QString& vevent, const QString& vinfo,
                  const c__TriggerConstants& vconstants, const c__TriggerComponents& vcomponents) {
    // Scripts are optional: without a handler the event is simply dropped, so callers need no
    // check of their own.
    if (!ftriggerrun) return;
    ftriggerrun(vsender, vmodul, vevent, vinfo, QString(), vconstants, vcomponents);
}

// ---------------------------------------------------------------- Initialize

void TposDM::Initialize(const QString& vPos, bool vReadOnly, tqzAdsConnection* vAdsConn,
                        qz::rtl::Component* vDMLink, t_qz_togonuserdata* vlogonuserdata, tZVrax3Ini* vzini,
                        f_event_Triggersystem_Run_OnFunction vtriggerrun) {
    fReadOnly = vReadOnly;
    // After CloseAndFreeAll the helper is gone, and fisFreed would make the next closing do
    // nothing. Restoring both here lets the module be used again.
    if (!fsql) fsql = new tqzADSSQLfunctionContainer(this);
    fisFreed = false;
    // The connection is chosen in this order: the one passed in, the one already held, then that
    // of the main form.
    if (vAdsConn)
        setADSDataBase(vAdsConn);
    else if (!fADSConnection)
        if (tqzRibbonForm* main = qzMainRibbonForm())
            if (main->ADSDataBase()) setADSDataBase(main->ADSDataBase());
    // A null argument keeps the value of an earlier call. fdmlink is the exception and is
    // overwritten even with null.
    if (vlogonuserdata) flogonuserdata = vlogonuserdata;
    if (vzini) fzini = vzini;
    if (vtriggerrun) ftriggerrun = std::move(vtriggerrun);
    fdmlink = vDMLink;

    if (!fADSConnection) return;
    // Created once and kept over repeated calls until CloseAndFreeAll drops it. It comes before
    // the opening below because the beforeOpen handlers use it.
    if (!ferpdatabasefunc)
        ferpdatabasefunc =
            std::make_unique<zqzerpdb_functions>(vDMLink ? vDMLink : this, fADSConnection.data(),
                                                 fzini.data(), flogonuserdata.data(), ftriggerrun);

    const QList<tqzAdsTAble*> details = detailTables();
    // Visual controls stay quiet while master and details are switched one after the other. Each
    // disableControls needs its enableControls, which is why both the normal path and the catch
    // block undo it.
    tPOSITION->disableControls();
    for (tqzAdsTAble* t : details)
        t->disableControls();
    try {
        // The order table shows a single order through this filter, for example A_POS = '4711'. If
        // it is already open on another filter, checkBrowseMode and refresh run before the new
        // filter is set.
        const QString filter = QStringLiteral("A_POS = ") + posdmQuoted(vPos);
        if (tPOSITION->active() && tPOSITION->filter() != filter) {
            tPOSITION->checkBrowseMode();
            tPOSITION->refresh();
        }
        tPOSITION->setFilter(filter);
        tPOSITION->setFiltered(true);
        // ptOpen leaves an open table alone and shows a message instead of throwing. The table may
        // therefore still be closed afterwards, which is why active() is tested again before the
        // collective order check.
        ptOpen(tPOSITION);
        dPOSITION->setEnabled(true);
        for (tqzAdsTAble* t : details)
            ptOpen(t);
        // Closed for every order, so that rows of a previous collective order do not stay visible
        // when the new one is an ordinary order. Only issammler = 1 opens them again.
        tPOSAMETAKOSTEN->close();
        tPOSAMETAERLOSE->close();
        tAmetaPosListe->close();
        if (fProcessSammler && tPOSITION->active() && !tPOSITION->isEmpty() &&
            tPOSITION->fieldByName(QStringLiteral("issammler"))->asInteger() == 1)
            openSammler(vPos);
    } catch (...) {
        // Controls and detail sources are restored before the exception goes on, otherwise the
        // form would stay frozen after a failed change of order.
        for (tqzAdsTAble* t : details)
            t->enableControls();
        tPOSITION->enableControls();
        DetailDatasetController(true);
        throw;
    }
    for (tqzAdsTAble* t : details)
        t->enableControls();
    tPOSITION->enableControls();
    DetailDatasetController(true);
}

void TposDM::openSammler(const QString& vPos) {
    struct SammlerQuery {
        tqzAdsQuery* query;
        DataSource* source;
        QString sql;
        QString table;
    };
    // The two amount queries read the same table and differ only in opa, 1 or 0. The list query
    // joins the members of the collective order with the order itself, and UNION removes
    // duplicates: if 100 has the members 101 and 102, the result is 100, 101, 102.
    const SammlerQuery queries[] = {
        {tPOSAMETAKOSTEN, dPOSAMETAKOSTEN,
         QStringLiteral(
             "SELECT * FROM posameta_kosten WHERE opa = 1 AND vsammler_a_pos = :vpos ORDER BY mindex"),
         QStringLiteral("posameta_kosten")},
        {tPOSAMETAERLOSE, dPOSAMETAERLOSE,
         QStringLiteral(
             "SELECT * FROM posameta_kosten WHERE opa = 0 AND vsammler_a_pos = :vpos ORDER BY mindex"),
         QStringLiteral("posameta_kosten")},
        {tAmetaPosListe, dAmetaPosListe,
         QStringLiteral("SELECT a_pos FROM possammler WHERE vmaster = :vpos UNION "
                        "SELECT a_pos FROM positionen WHERE a_pos = :vpos ORDER BY a_pos"),
         QStringLiteral("ametaposliste")},
    };
    for (const SammlerQuery& s : queries) {
        // Needed because ptOpen returns at once for an open dataset, which would keep the rows of
        // the previous order.
        s.query->close();
        s.query->setConnection(fADSConnection.data());
        s.query->setSqlText(s.sql);
        s.query->setParamValue(QStringLiteral("vpos"), vPos);
        ptOpen(s.query);
        s.source->setEnabled(true);
        if (ferpdatabasefunc && s.query->active()) {
            // Display formats are only cosmetic; a failure here must not stop the remaining
            // queries from opening.
            try {
                ferpdatabasefunc->SetFelderCurrencyDisplayFormat(s.query, s.table);
            } catch (const std::exception&) {
            }
        }
    }
}

// Sets the connection and cursor options, then opens. Failures derived from std::exception end in
// a message and not in an exception, so a caller that needs the data must check active()
// afterwards.
void TposDM::ptOpen(Dataset* vDataset) {
    if (!vDataset) {
        qz::ui::showMessage(QStringLiteral("vDataset in ptOpen is nil!"));
        return;
    }
    // The options below are meant for a closed dataset; one that is already open keeps its
    // connection, options and rows.
    if (vDataset->active()) return;
    try {
        if (auto* s = qobject_cast<qz::db::SqlDataset*>(vDataset)) {
            s->setConnection(fADSConnection.data());
            s->setFilterResolution(qz::db::SqlDataset::FilterResolution::Deferred);
            s->setCharType(qz::db::SqlDataset::CharType::ANSI);
            s->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
            s->setFreshRecordCount(false);
            s->setOptimizedFilters(true);
            s->setRecordCache(qz::db::SqlDataset::RecordCache::rcStandard);
            s->setRightsCheck(false);
            s->setScopeCounting(qz::db::SqlDataset::ScopeCounting::IGNORE_SCOPES_WHEN_COUNTING);
        }
        // Only tables have indexes of their own, so the collation handling is set for them and not
        // for queries.
        if (auto* t = qobject_cast<qz::db::Table*>(vDataset))
            t->setIndexCollationMismatch(qz::db::Table::IndexCollationMismatch::icmReindex);
        vDataset->open();
    } catch (const std::exception& e) {
        qz::ui::showMessage(QStringLiteral("Exception on open: ") + qz::rtl::messageOf(e));
    }
}

// Switches the detail sources and tells the scripts about it. The four query sources follow only
// when switching off; they are switched on where their queries are opened, so enabling the details
// does not bring up queries that were not requested.
void TposDM::DetailDatasetController(bool fEnabled) {
    for (DataSource* s : {dpossdgd, dPOSADR, dPOSSTATI, dPOSFF, dPOSFZ, dPOSTRUCK, dPOSINFO, dPOSBARCODE,
                          dPOSDOKUMENTE, dPOSLADESTELLEN, dPOSFAHRZEUGE})
        s->setEnabled(fEnabled);
    c__TriggerConstants constants;
    qzSetTriggerConstant(constants, QStringLiteral("fEnabled"), Variant(fEnabled));
    fire(this, 0, QString::fromLatin1(kposdmDetailControllerEvent),
         QStringLiteral("DetailDatasetController(fEnabled:Boolean), self=posdm"), constants);
    if (!fEnabled)
        for (DataSource* s : {dFRACHTKOSTEN, dPOSAMETAKOSTEN, dPOSAMETAERLOSE, dAmetaPosListe})
            s->setEnabled(false);
}

void TposDM::InitializeFrachtkosten(int vFFNUMMER) {
    // The new SQL and parameters need a closed query, so a call for another number starts by
    // closing the last result.
    tFRACHTKOSTEN->close();
    tFRACHTKOSTEN->setConnection(fADSConnection.data());
    tFRACHTKOSTEN->setRequestLive(true);
    tFRACHTKOSTEN->setSqlText(QStringLiteral("SELECT * FROM posff WHERE a_pos = :a_pos AND ff = :ff"));
    // With no open order an empty number is bound, so the query can still be opened.
    const QString pos = tPOSITION->active() && !tPOSITION->isEmpty()
                            ? tPOSITION->fieldByName(QStringLiteral("A_POS"))->asString()
                            : QString();
    tFRACHTKOSTEN->setParamValue(QStringLiteral("a_pos"), pos);
    tFRACHTKOSTEN->setParamValue(QStringLiteral("ff"), vFFNUMMER);
    // Opened directly and not through ptOpen, so an error reaches the caller and the data source
    // is not enabled.
    tFRACHTKOSTEN->open();
    dFRACHTKOSTEN->setEnabled(true);
}

void TposDM::CloseAndFreeAll(bool vFreeSelf) {
    if (!fisFreed) {
        // Set before the work so that the closing runs once. With vFreeSelf the destructor calls
        // this method again, finds the flag set and leaves the members alone.
        fisFreed = true;
        // Sources go off first, so controls do not follow the closing. Details then close before
        // their master, and the helpers go last because the dataset events use ferpdatabasefunc.
        for (DataSource* s : {dpossdgd, dPOSADR, dPOSSTATI, dPOSFF, dPOSFZ, dPOSTRUCK, dPOSINFO, dPOSBARCODE,
                              dPOSDOKUMENTE, dPOSLADESTELLEN, dPOSFAHRZEUGE, dPOSAMETAKOSTEN, dPOSAMETAERLOSE,
                              dAmetaPosListe, dFRACHTKOSTEN})
            s->setEnabled(false);
        for (tqzAdsTAble* t : detailTables())
            t->close();
        for (tqzAdsQuery* q : {tPOSAMETAKOSTEN, tPOSAMETAERLOSE, tAmetaPosListe, tFRACHTKOSTEN})
            q->close();
        tPOSITION->close();
        ferpdatabasefunc.reset();
        delete fsql;
        // The null pointer tells Initialize to build a new helper and makes setADSDataBase skip it
        // until then.
        fsql = nullptr;
    }
    // The object is gone after this, so the method must not touch a member below this line, nor
    // the caller use its pointer.
    if (vFreeSelf) delete this;
}

// ---------------------------------------------------------------- dataset events

void TposDM::tPOSITIONBeforeOpen(Dataset& DataSet) {
    if (ferpdatabasefunc) ferpdatabasefunc->SETLOOKUP_Dataset_BeforeOpen(&DataSet);
}

void TposDM::tPOSITIONBeforePost(Dataset& DataSet) {
    // In read-only mode the common preparation is skipped; the post itself is not prevented here.
    if (!fReadOnly && ferpdatabasefunc) ferpdatabasefunc->BEFORE_POST_OPERATIONS(&DataSet);
}

void TposDM::tPOSITIONAfterOpen(Dataset& DataSet) {
    Field* apos = DataSet.findField(QStringLiteral("a_pos"));
    // A field kept over a reopen already carries this module's handler.
    if (!apos || apos == fAposField) return;
    // Remembering the field prevents hooking it twice. On a second pass onChange would already be
    // this module's handler, it would be saved as the old one, and tPOSITIONA_POSChange would then
    // call itself without end.
    fAposField = apos;
    ffieldchange_oldvalue = apos->onChange;
    apos->onChange = [this](Field& f) { tPOSITIONA_POSChange(f); };
}

// The previous handler of the field keeps running; the detail rows follow the new number when
// the order row is posted (pendingAposMove), so a cancelled edit moves nothing.
void TposDM::tPOSITIONA_POSChange(Field& Sender) {
    if (ffieldchange_oldvalue) ffieldchange_oldvalue(Sender);
}

// Decides whether a post changes the order number and fills vmove with both numbers and the
// branch. On false vmove may be partly filled and must not be used.
bool TposDM::pendingAposMove(const Dataset::Values& oldValues, const Dataset::Values& values,
                             AposMove& vmove) const {
    const int apos = tPOSITION->fieldDefs().indexOf(QStringLiteral("A_POS"));
    const int nl = tPOSITION->fieldDefs().indexOf(QStringLiteral("NL"));
    // The value lists are addressed by field position, so a missing A_POS or a list that is too
    // short counts as no move.
    if (apos < 0 || size_t(apos) >= values.size() || size_t(apos) >= oldValues.size()) return false;
    const Variant& oldv = oldValues[size_t(apos)];
    const Variant& newv = values[size_t(apos)];
    vmove.oldPos = oldv.isEmptyOrNull() ? QString() : oldv.toString();
    vmove.newPos = newv.isEmptyOrNull() ? QString() : newv.toString();
    // Differences in surrounding blanks are no change: "4711" and "4711 " move nothing.
    if (vmove.oldPos.trimmed() == vmove.newPos.trimmed()) return false;
    // An empty side is no move. With an empty old number the updates would take hold of rows that
    // have no number yet, and with an empty new one the details would lose their order.
    if (vmove.oldPos.trimmed().isEmpty() || vmove.newPos.trimmed().isEmpty()) return false;
    // The branch is taken from the old values because the detail rows are still stored under it;
    // without an NL column it is 0.
    vmove.nl = nl >= 0 && size_t(nl) < oldValues.size() ? oldValues[size_t(nl)].toInt() : 0;
    return true;
}

// Must run inside the transaction opened by cursorPost, which has also checked that the connection
// exists. An exception from here stops the post of the order row.
void TposDM::moveAposDetails(const AposMove& vmove) {
    qz::db::Connection& c = *tPOSITION->connection();
    // Two orders of one branch under one number would share their detail rows for good.
    tqzAdsQuery other;
    other.setConnection(&c);
    other.setSqlText(
        QStringLiteral("SELECT COUNT(*) AS n FROM positionen WHERE a_pos = :a_pos AND nl = :nl"));
    other.setParamValue(QStringLiteral("a_pos"), vmove.newPos);
    other.setParamValue(QStringLiteral("nl"), vmove.nl);
    other.open();
    // Thrown before the first update, so a number already taken in this branch leaves the details
    // untouched.
    if (other.fieldByName(QStringLiteral("n"))->asLargeInt() > 0)
        throw qz::db::EDatabaseError(
            QStringLiteral("Die Auftragsnummer %1 ist in Niederlassung %2 bereits vergeben; "
                           "die Nummer %3 wurde nicht geändert.")
                .arg(vmove.newPos)
                .arg(vmove.nl)
                .arg(vmove.oldPos));
    other.close();
    // Order numbers are unique per branch here, so NL belongs in the condition: moving 1000 to
    // 2000 in branch 1 leaves the rows of order 1000 in branch 2 alone. Only the table name is
    // inserted as text, since SQL cannot bind it, and it comes from the fixed list above.
    for (const char* table : kposdmMovedTables)
        c.execute(
            QStringLiteral("UPDATE %1 SET A_POS = ? WHERE A_POS = ? AND NL = ?").arg(QLatin1String(table)),
            {vmove.newPos, vmove.oldPos, vmove.nl});
    // The links of a collective order are held by number alone, without a branch; they follow so
    // that openSammler finds members and amounts under the new number.
    c.execute(QStringLiteral("UPDATE possammler SET vmaster = ? WHERE vmaster = ?"),
              {vmove.newPos, vmove.oldPos});
    c.execute(QStringLiteral("UPDATE posameta_kosten SET vsammler_a_pos = ? WHERE vsammler_a_pos = ?"),
              {vmove.newPos, vmove.oldPos});
}

// Only tables in browse state are refreshed, so a detail row that is being edited is not
// disturbed.
void TposDM::aposMoved(const AposMove& vmove) {
    // The detail views were read for the old number.
    for (tqzAdsTAble* t : detailTables())
        if (t->active() && t->state() == Dataset::State::Browse) t->refresh();
    // The condition names the old number on purpose: scripts use it to update further tables that
    // this unit does not move and that still hold it, for example A_POS = '1000' AND NL = 1.
    const QString condition =
        QStringLiteral("A_POS = %1 AND NL = %2").arg(posdmQuoted(vmove.oldPos)).arg(vmove.nl);
    c__TriggerConstants constants;
    qzSetTriggerConstant(constants, QStringLiteral("fnewvalue"), Variant(vmove.newPos));
    qzSetTriggerConstant(constants, QStringLiteral("ffilter"), Variant(condition));
    fire(this, 0, QString::fromLatin1(kposdmAposChangeEvent),
         QStringLiteral(
             "TPOSITION_FIELDCHANGE, self=posdm, fnewvalue (new a_pos), ffilter (filter for update-sql "
             "where)"),
         constants);
}

void TposDM::AfterInsertPosDetailTable(Dataset& DataSet) {
    Field* apos = DataSet.findField(QStringLiteral("a_pos"));
    // Without an order row there is no number to hand down, and the field keeps its value.
    if (!apos || !tPOSITION->active() || tPOSITION->isEmpty()) return;
    const QString order = tPOSITION->fieldByName(QStringLiteral("a_pos"))->asString();
    if (!order.isEmpty()) apos->setAsString(order);
}

void TposDM::tPOSDOKUMENTEAfterInsert(Dataset& DataSet) {
    AfterInsertPosDetailTable(DataSet);
    // Only null counters are set to 0, so a value that is already there survives.
    for (const QString& name : {QStringLiteral("COUNT_ORG"), QStringLiteral("COUNT_COPY")})
        if (Field* f = DataSet.findField(name); f && f->isNull()) f->setAsInteger(0);
}

void TposDM::tpossdgdBeforeInsert(Dataset& DataSet) {
    // Read before the insert because afterwards the cursor stands on the new row and the sort
    // number of the line it stood on is no longer at hand. An empty list gives 0.
    fsdgd_old_sort = DataSet.isEmpty() ? 0 : DataSet.fieldByName(QStringLiteral("vsort"))->asInteger();
}

void TposDM::tpossdgdAfterInsert(Dataset& DataSet) {
    AfterInsertPosDetailTable(DataSet);
    Field* vsort = DataSet.fieldByName(QStringLiteral("vsort"));
    const int remembered = fsdgd_old_sort;
    fsdgd_old_sort = 0;
    // Appended (also the first line of an empty list): behind the remembered line.
    if (DataSet.eof() || DataSet.recordCount() == 0) {
        vsort->setAsInteger(remembered + 10);
        return;
    }
    // Inserted inside: the remembered line and all after it move up by one.
    const QString order = DataSet.fieldByName(QStringLiteral("a_pos"))->asString();
    tPOSITION->connection()->execute(
        QStringLiteral("UPDATE possdgd SET vsort = vsort + 1 WHERE a_pos = ? AND vsort >= ?"),
        {order, remembered});
    vsort->setAsInteger(remembered);
    // The lines shown keep their old numbers until the new one is posted.
    fsdgdShifted = true;
}

// Gives a loading point without a number its own one before posting; a number other than 0 is
// kept.
void TposDM::tPOSLADESTELLENBeforePost(Dataset& DataSet) {
    Field* nr = DataSet.findField(QStringLiteral("NR"));
    if (!fReadOnly && nr && nr->asInteger() == 0) {
        // At least the highest number + 1: the count alone repeats a number after a deletion.
        int next = DataSet.recordCount() + 2;
        const QString order = DataSet.fieldByName(QStringLiteral("A_POS"))->asString();
        tqzAdsQuery highest;
        highest.setConnection(tPOSITION->connection());
        highest.setSqlText(QStringLiteral("SELECT MAX(nr) AS nr FROM posladestellen WHERE a_pos = :a_pos"));
        highest.setParamValue(QStringLiteral("a_pos"), order);
        highest.open();
        // The larger candidate wins: 3 rows with a highest number of 7 give max(3 + 2, 7 + 1) = 8.
        // With no rows both counts are at their lowest, max(0 + 2, 0 + 1), so numbering starts at
        // 2.
        next = std::max(next, highest.fieldByName(QStringLiteral("nr"))->asInteger() + 1);
        nr->setAsInteger(next);
    }
    // This handler replaced the common one, so it has to call it; done last, the common
    // preparation already sees the number.
    tPOSITIONBeforePost(DataSet);
}

void TposDM::tPOSSTATIBeforePost(Dataset& DataSet) {
    // A missing date is filled with the current time. A failure in doing so is ignored, so the
    // state can still be posted without it.
    try {
        if (Field* datum = DataSet.findField(QStringLiteral("DATUM")); datum && datum->isNull())
            datum->setAsDateTime(qz::rtl::Now());
    } catch (const std::exception&) {
    }
    tPOSITIONBeforePost(DataSet);
}

// ---------------------------------------------------------------- shipment calculation

namespace {

// These values hold when there is no settings object or an entry cannot be read. The same defaults
// are passed to checkcreatevalue further down, so a change has to be made in both places.
struct SdgdSettings {
    int disableQbm = 0;
    int disableKgf = 0;
    int kgfIb = 1;
    double kgStdQbm = 300;
    double kgStdLdm = 1500;
    int qbmAutoCalc = 1;
    double qbmFactor = 1;
    int kgfCalc = 0;
    int kgType = 0;
    double airFactor = 0.006;
    int triggerEnabled = 0;
};

// Two decimals of a stored number; 0 when it is no number.
double sdgdValue(const Field* vfield) {
    // A missing field, a null and an unreadable value all count as 0, which the calculation treats
    // as not entered.
    if (!vfield || vfield->isNull()) return 0;
    try {
        return qzround(vfield->asFloat(), 2);
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

void TposDM::erpSendungsdatenberechnungen(int fSelfmodul, DataSource* vdPosition, bool vkgf_change,
                                          DataSource* vdpossdgd) {
    // The settings, read or created with their defaults; an unreadable one keeps its default.
    SdgdSettings s;
    // Reads one setting as a number and accepts a decimal comma: "1,5" becomes 1.5. vout is
    // written only after a successful conversion, so otherwise it keeps the default it came in
    // with.
    auto number = [&](const char* vname, const char* vdescription, const Variant& vdefault, double& vout,
                      bool vpositive) {
        if (!fzini) return;
        try {
            const Variant v = fzini->checkcreatevalue(fSelfmodul, -1, kposdmSetupFolder, QLatin1String(vname),
                                                      QString::fromUtf8(vdescription), vdefault);
            QString text = v.toString().trimmed();
            text.replace(QLatin1Char(','), QLatin1Char('.'));
            bool ok = false;
            const double d = text.toDouble(&ok);
            // A factor of 0 or below would divide by zero: unreadable.
            if (ok && std::isfinite(d) && (!vpositive || d > 0)) vout = d;
        } catch (const std::exception&) {
        }
    };
    // Goes through the number reader and cuts off decimals; starting from vout keeps the default
    // when nothing can be read.
    auto integer = [&](const char* vname, const char* vdescription, int vdefault, int& vout) {
        double d = vout;
        number(vname, vdescription, Variant(vdefault), d, false);
        vout = int(d);
    };
    integer("fkgfqbmcalc_disable_QBM", "QBM Berechnung vollständig abschalten? (0=Nein, 1=Ja)", 0,
            s.disableQbm);
    integer("fkgfqbmcalc_disable_KGF", "KGF Berechnung vollständig abschalten? (0=Nein, 1=Ja)", 0,
            s.disableKgf);
    integer("fkgf_ib", "KGF immer erneut berechnen, auch wenn größerer Wert eingetragen ist! (0=Nein, 1=Ja)",
            1, s.kgfIb);
    number("fkg_std_qbm", "Standardwert für KG pro QBM, nur ganzzahlenwerte erlaubt!", Variant(300),
           s.kgStdQbm, false);
    number("fkg_std_ldm", "Standardwert für KG pro LDM, nur ganzzahlenwerte erlaubt!", Variant(1500),
           s.kgStdLdm, false);
    integer("fqbmautocalc", "Anhand L,B,H automatisch QBM ermitteln? (0=Nein, 1=Ja)", 1, s.qbmAutoCalc);
    // The divisor brings the product to cubic metres: 120 * 80 * 100 in centimetres, divided by
    // 1000000, gives 0.96. It must be above 0, hence the last argument.
    number("fqbmautocalcfaktor",
           "L*B*H*Menge geteilt durch diesen Faktor ergibt die Qubikmeter, Standard=1. Wenn Sie in CM "
           "erfassen, also "
           "z.B. 120 statt 1,20 erfassen, sollten Sie hier 1000000 eintragen, damit die QBM korrekt "
           "ausgerechnet "
           "werden.",
           Variant(1), s.qbmFactor, true);
    integer("fkgfcalc", "Berechne/Überschreibe KGF immer (wenn berechneter Wert größer ist) ? (0=nein, 1=ja)",
            0, s.kgfCalc);
    integer(
        "fkgtype",
        "Ermittlung Frachtpflichtiges Gewicht (modell) 0=Standard, 1=Luft (colli*lange*breite*hohe /6000)", 0,
        s.kgType);
    // Metres, like the default factor 1 of the volume.
    number("fkgfairfaktor", "Faktor l*b*h/6000 bzw. 0,006 wenn in m eingetragen wird.", Variant(0.006),
           s.airFactor, true);
    integer(
        "fSdgdaten_Trigger_enabled",
        "Aktiviert einen Trigger, der beim \"Sendungsdatenberechnungen\" pro Zeile aufgerufen wird (0=Nein, "
        "1=Ja)",
        0, s.triggerEnabled);

    if (vdpossdgd && vdpossdgd->dataSet() && vdpossdgd->dataSet()->active()) vdpossdgd->dataSet()->first();
    // With the default fkgf_ib = 1 the weight is recomputed on every call; only with another value
    // does the caller's vkgf_change decide.
    const bool recompute = s.kgfIb == 1 ? true : vkgf_change;

    Dataset* position = vdPosition ? vdPosition->dataSet() : nullptr;
    // Without an open order and a connection nothing is calculated or written, though the settings
    // have been read or created by then.
    if (!position || !position->active() || position->isEmpty() || !fADSConnection) return;
    const QString order = position->fieldByName(QStringLiteral("A_POS"))->asString();

    // 2. kg per cubic metre and per loading metre: the defaults, the country's, the customer's.
    double kgQbm = s.kgStdQbm, kgLdm = s.kgStdLdm;
    const int payer = position->fieldByName(QStringLiteral("a_FZ"))->asInteger();
    const QString country = position->fieldByName(QStringLiteral("A_EM_LAND"))->asString().trimmed();
    // Both lookups need a payer and a country; if one is missing the defaults stay in force, the
    // country's factors included.
    if (payer != 0 && !country.isEmpty()) {
        // Overwrites a factor only with a positive value, so the more specific source has to be
        // called last. With a default of 300, a country value of 250 and a customer value of 333
        // the result is 333; with a customer value of 0 it stays at 250.
        auto factors = [&](const QString& vsql, const QList<Variant>& vparams) {
            tqzAdsQuery q;
            q.setConnection(fADSConnection.data());
            q.setSqlText(vsql);
            // Parameters are bound by position to :p1 and :p2, so a statement given to this lambda
            // can take two at most.
            const QStringList names = {QStringLiteral("p1"), QStringLiteral("p2")};
            for (int i = 0; i < vparams.size(); ++i)
                q.setParamValue(names[i], vparams[i]);
            q.open();
            if (q.isEmpty()) return;
            // Empty: null, or the columns' default 0 (no factor at all).
            if (Field* f = q.fieldByName(QStringLiteral("cbm")); !f->isNull() && f->asFloat() > 0)
                kgQbm = f->asFloat();
            if (Field* f = q.fieldByName(QStringLiteral("ldm")); !f->isNull() && f->asFloat() > 0)
                kgLdm = f->asFloat();
        };
        factors(QStringLiteral("SELECT cbm, ldm FROM laender WHERE code = :p1"), {country});
        factors(QStringLiteral("SELECT cbm, ldm FROM kd05 WHERE land = :p1 AND k_nummer = :p2"),
                {country, payer});
    }

    // 3. The lines.
    tqzAdsQuery lines(this);
    lines.setName(QStringLiteral("qpossdgd_calc"));
    lines.setConnection(fADSConnection.data());
    // The lines are edited through this separate live query, so the cursor of the view passed in
    // does not travel along; that view is refreshed after the loop.
    lines.setRequestLive(true);
    lines.setSqlText(QStringLiteral("SELECT * FROM possdgd WHERE a_pos = :a_pos ORDER BY vsort"));
    lines.setParamValue(QStringLiteral("a_pos"), order);
    lines.open();
    double sumAncol = 0, sumAnpal = 0, sumKgn = 0, sumKgb = 0, sumKgf = 0, sumLdm = 0, sumQbm = 0,
           sumStell = 0, sumQty = 0;
    Field* fANCOL = lines.fieldByName(QStringLiteral("ANCOL"));
    Field* fANPAL = lines.fieldByName(QStringLiteral("ANPAL"));
    Field* fKGF = lines.fieldByName(QStringLiteral("KGF"));
    Field* fQBM = lines.fieldByName(QStringLiteral("QBM"));
    for (lines.first(); !lines.eof(); lines.next()) {
        // a.
        double qty = fANPAL->asInteger();
        // Pallets come first, packages only stand in for them: 2 pallets with 10 packages count as
        // 2, no pallets with 10 packages as 10.
        if (qty == 0) qty = fANCOL->asInteger();
        const double length = sdgdValue(lines.fieldByName(QStringLiteral("LENGTH")));
        const double width = sdgdValue(lines.fieldByName(QStringLiteral("WIDTH")));
        const double height = sdgdValue(lines.fieldByName(QStringLiteral("HEIGHT")));
        double qbm = sdgdValue(fQBM);
        // Volume, loading metres, net and gross weight compete below, and the largest becomes the
        // chargeable weight. With the default factors, 2 LDM give 3000, 1.92 QBM give 576, and
        // with a gross weight of 800 the result is 3000.
        const double ldm = sdgdValue(lines.fieldByName(QStringLiteral("LDM")));
        const double kgb = sdgdValue(lines.fieldByName(QStringLiteral("KGB")));
        const double kgn = sdgdValue(lines.fieldByName(QStringLiteral("KGN")));
        const double volume = height * length * width;
        const bool dimensions = length != 0 && width != 0 && height != 0;
        bool qbmComputed = false, qtyDefaulted = false;
        // b.
        if (s.qbmAutoCalc == 1 && dimensions) {
            // Two pieces of 1.2 * 0.8 * 1 with factor 1 give 1.92. This replaces the entered
            // volume for the weight, even if step f does not store it.
            qbm = volume * (qty != 0 ? qty : 1) / s.qbmFactor;
            qbmComputed = true;
            // A line with dimensions but no count is taken as one piece. The flag lets step g
            // store that count in ANCOL.
            if (qty == 0) {
                qtyDefaulted = true;
                qty = 1;
            }
        }
        // c.
        double weight = std::max({ldm * kgLdm > 0 ? ldm * kgLdm : 0.0, qbm * kgQbm, kgn, kgb});
        // d. Decided per line: a line with KGF 0 must not make later lines lose their entered KGF.
        const double kgfNow = fKGF->isNull() ? 0 : fKGF->asFloat();
        // Decides whether an entered KGF may be overwritten. If not, step g still fills lines
        // whose KGF is empty or 0.
        bool lineRecompute = recompute;
        if (!recompute && s.kgfCalc == 1) lineRecompute = kgfNow == 0;
        // From here to the post the line stays in edit state, which the field assignments and the
        // script call rely on.
        lines.edit();
        // e.
        if (s.disableKgf != 1 && s.kgType == 1 && dimensions) {
            // For air freight the volume weight replaces the largest value found above and is not
            // compared with it: 1.92 / 0.006 = 320, even for a gross weight of 800.
            weight = volume * (qty != 0 ? qty : 1) / s.airFactor;
            if (qty == 0) qtyDefaulted = true;
            if (weight != 0 && (kgfNow == 0 || lineRecompute)) fKGF->setAsFloat(weight);
        }
        // f.
        if (s.disableQbm != 1 && (fANCOL->asInteger() >= 1 || fANPAL->asInteger() >= 1) &&
            length + width + height > 0 && qbmComputed)
            fQBM->setAsFloat(qbm);
        // g.
        if (s.disableKgf != 1 && weight > 0) {
            // Read again and not taken from kgfNow, because step e may just have written the
            // field.
            const bool kgfEmpty = fKGF->isNull() || fKGF->asFloat() == 0;
            if (kgfEmpty || qtyDefaulted || lineRecompute) {
                // A missing count alone also leads into this block, but must not overwrite an
                // entered KGF, hence the second test.
                if (kgfEmpty || lineRecompute) fKGF->setAsFloat(weight);
                if (qtyDefaulted) fANCOL->setAsInteger(int(qty));
            }
        }
        // h.
        if (s.triggerEnabled == 1) {
            // The script gets the query with the current line still in edit, so its changes are
            // posted with the line. It may also post the line itself, which is why the state is
            // checked before posting.
            c__TriggerConstants constants;
            qzSetTriggerConstant(constants, QStringLiteral("fselfmodul"), Variant(fSelfmodul));
            fire(&lines, fSelfmodul, QString::fromLatin1(kposdmSdgdEvent),
                 QStringLiteral("Sendungsdatenberechnung, Aktueller Datensatz ist in self (= tDataset)"),
                 constants);
        }
        // i.
        if (lines.state() == Dataset::State::Edit) lines.post();
        // The sums are read back from the fields after the post, so they contain what the script
        // changed. Only qty is the count worked out above.
        sumAncol += fANCOL->asInteger();
        sumAnpal += fANPAL->asInteger();
        sumKgn += lines.fieldByName(QStringLiteral("KGN"))->asFloat();
        sumKgb += lines.fieldByName(QStringLiteral("KGB"))->asFloat();
        sumKgf += fKGF->asFloat();
        sumLdm += lines.fieldByName(QStringLiteral("ldm"))->asFloat();
        sumQbm += fQBM->asFloat();
        sumStell += lines.fieldByName(QStringLiteral("vstellplatz"))->asFloat();
        sumQty += qty;
    }
    lines.close();
    // The shipment lines shown were read before the calculation wrote them.
    if (vdpossdgd && vdpossdgd->dataSet() && vdpossdgd->dataSet()->active() &&
        vdpossdgd->dataSet()->state() == Dataset::State::Browse)
        vdpossdgd->dataSet()->refresh();

    // 4. The order's totals.
    if (position->state() == Dataset::State::Browse) position->edit();
    // Orders with modul 3 get their KGF total passed through qzroundup_0_5; for the others the
    // plain sum is stored.
    const bool halves = position->fieldByName(QStringLiteral("modul"))->asInteger() == 3;
    // The totals replace what the order row held, and without lines they become 0. The row is left
    // in edit state, so posting or cancelling is up to the caller.
    position->fieldByName(QStringLiteral("KGB"))->setAsFloat(sumKgb);
    position->fieldByName(QStringLiteral("KGN"))->setAsFloat(sumKgn);
    position->fieldByName(QStringLiteral("KGF"))->setAsFloat(halves ? qzroundup_0_5(sumKgf) : sumKgf);
    position->fieldByName(QStringLiteral("LDM"))->setAsFloat(sumLdm);
    position->fieldByName(QStringLiteral("QBM"))->setAsFloat(sumQbm);
    position->fieldByName(QStringLiteral("vstellplatz"))->setAsFloat(sumStell);
    position->fieldByName(QStringLiteral("COLLI"))->setAsFloat(sumAncol);
    position->fieldByName(QStringLiteral("PALETTEN"))->setAsFloat(sumAnpal);
    // Adds the count used per line, pallets or else packages: a line with 2 pallets and one with
    // only 10 packages give 12.
    position->fieldByName(QStringLiteral("GVE"))->setAsFloat(sumQty);
}
