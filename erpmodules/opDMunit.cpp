/*
 * Turns a filled booking record into rows of op and op_u, updates the order lines it bills (or the
 * pallet account) and then informs the host. Initialize hands over connection, settings and
 * callbacks; BUCHUNGERSTELLEN opens the datasets on no rows through LocateBuno, saves the record
 * and runs createInTransaction within one transaction. Host calls about orders are only collected
 * there, in HostCalls, and made by callHost after the commit. A trial run saves into the memory
 * tables instead and skips the transaction. CloseAndFreeAll drops the borrowed pointers and
 * callbacks, after which the datasets' open and post handlers do nothing.
 */
#include "erpmodules/opDMunit.h"
#include "platform/rtl/exceptions.h"

#include "erpmodules/posDMunit.h"
#include "foundation/qzForm.h"
#include "foundation/ztools_strings.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/transaction_scope.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"
#include "trigger/ztools_erp_databasefunctions.h"

#include <QHostAddress>
#include <algorithm>
#include <QNetworkInterface>
#include <QSysInfo>
#include <pwd.h>
#include <unistd.h>

using qz::db::Dataset;
using qz::db::Field;
using qz::db::FieldType;
using qz::rtl::TDateTime;
using qz::rtl::Variant;

namespace {

// The number under which this unit reads its check settings and writes its debug log entries.
constexpr int kopdmModul = 102;
// A booking whose MODUL has this value goes to bookPallets and touches no order lines.
constexpr int kopdmPalletModul = 6;
constexpr int kopdmWarehouseModul = 265;
// Status given to inserted warehouse lines. The literal in updateOrderLine's statusCondition
// repeats this number, so both have to change together; otherwise the update would not match the
// lines inserted with it.
constexpr int kopdmWarehouseStatus = 10;
constexpr int kopdmOrderLineStatus = 2;
// Handed to the host as the last argument of fPosthread_CREATE.
constexpr int kopdmHostTimeout = 5;
const QString kopdmSetup = QStringLiteral("SETUP");
const QString kopdmBU = QStringLiteral("BU");
// Written to apos of the counter rows in bookPallets. The SQL there filters on the same word as a
// literal, so the two must stay equal.
const QString kopdmCounterBooking = QStringLiteral("GEGENBUCHUNG");

// A failure whose message was shown already (the record's own save dialog).
struct OpdmShownFailure {};

// A setting's value as a switch: Booleans as they are, texts "1", "-1", "true" on.
bool opdmIsOn(const Variant& v) {
    // A null setting is off, and so is a text outside the three accepted ones: " TRUE " is on, "2"
    // and "yes" are off.
    if (v.isNull()) return false;
    const QString t = v.toString().trimmed();
    return t == QLatin1String("1") || t == QLatin1String("-1") ||
           t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

struct OpdmFieldSpec {
    const char* name;
    FieldType type;
    int size;
};

// Adds the fields in the order of the list. The size matters for the String fields; the other
// types pass 0.
void opdmDefine(qz::memtable::MemTable* t, std::initializer_list<OpdmFieldSpec> specs) {
    for (const OpdmFieldSpec& s : specs)
        t->fieldDefs().add(QString::fromLatin1(s.name), s.type, s.size);
}

constexpr FieldType opdmS = FieldType::String, opdmI = FieldType::Integer, opdmF = FieldType::Float,
                    opdmD = FieldType::Date, opdmT = FieldType::DateTime, opdmM = FieldType::Memo,
                    opdmB = FieldType::Boolean, opdmA = FieldType::AutoInc;

// The order-line table of a booking side (receivable: revenues, payable: costs).
struct OpdmSide {
    // Column names of that table: number takes the booking number, partner and partnerShort the
    // customer's number and short name, and flag is the column callHost has set to 0. They are
    // joined into SQL text unquoted, so they must stay fixed names and never come from input.
    QString table, number, partner, partnerShort, flag;
};
// Only 1 selects the receivable side; 0, 2 or another value gives the payable side.
OpdmSide opdmSideOf(int vopa) {
    if (vopa == 1)
        return {QStringLiteral("posff"), QStringLiteral("guno"), QStringLiteral("ff"),
                QStringLiteral("ffkurz"), QStringLiteral("s_sgu")};
    return {QStringLiteral("posfz"), QStringLiteral("reno"), QStringLiteral("fz"), QStringLiteral("fzkurz"),
            QStringLiteral("s_sre")};
}

// Each apostrophe becomes one blank, so the length of the text stays the same: "Kunde's" becomes
// "Kunde s".
QString opdmNoApostrophes(QString v) {
    v.replace(QLatin1Char('\''), QLatin1Char(' '));
    return v;
}

// A static inside the function is built on first use, so it is ready whatever the order in which
// other statics start. There is one for the whole process, shared by all modules.
topdm_OrderLineFault& opdmOrderLineFault() {
    static topdm_OrderLineFault fault;
    return fault;
}

} // namespace

// The function is called just before each order-line update with the table name and the number of
// the update within the booking; an exception from it fails the booking as a database error would.
// An empty function turns it off.
void qzopdmSetOrderLineFault(topdm_OrderLineFault vfault) {
    opdmOrderLineFault() = std::move(vfault);
}

// ---------------------------------------------------------------- computer information

QString TJvComputerInfoEx::ComputerName() const {
    return QSysInfo::machineHostName();
}

QString TJvComputerInfoEx::LoggedOnUser() const {
    // Asks for the effective user, which differs from the user who started the program when that
    // was changed. The entry lies in static storage of the C library, so the name is copied at
    // once; without an entry the result is empty.
    if (const passwd* pw = getpwuid(geteuid())) return QString::fromLocal8Bit(pw->pw_name);
    return QString();
}

// Takes the first IPv4 address that is not loopback and, if there is none, the first other address
// that is not loopback; with loopback addresses only, the result is empty. The answer is reused
// for five seconds, so a series of status entries does not list the network interfaces each time.
QString TJvComputerInfoEx::IPAddress() const {
    constexpr qint64 kAddressValidMs = 5000;
    if (fAddressRead.isValid() && fAddressRead.elapsed() < kAddressValidMs) return fAddress;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    fAddress.clear();
    for (const QHostAddress& a : all)
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol) {
            fAddress = a.toString();
            break;
        }
    if (fAddress.isEmpty())
        for (const QHostAddress& a : all)
            if (!a.isLoopback()) {
                fAddress = a.toString();
                break;
            }
    // Started after an unsuccessful search too, so an empty address is also kept for the five
    // seconds.
    fAddressRead.start();
    return fAddress;
}

// ---------------------------------------------------------------- creation

TopDM::TopDM(qz::rtl::Component* AOwner) : qz::rtl::Component(AOwner) {
    setName(qz::rtl::uniqueComponentName(AOwner, QStringLiteral("opDM")));
    // The objects created here get the module as owner, so no separate delete is needed for them.
    fsql = new tqzADSSQLfunctionContainer(this);
    auto query = [this](const char* vname) {
        auto* q = new tqzAdsQuery(this);
        q->setName(QString::fromLatin1(vname));
        return q;
    };
    auto source = [this](const char* vname, Dataset* vdataset) {
        auto* s = new qz::db::DataSource(this);
        s->setName(QString::fromLatin1(vname));
        s->setDataSet(vdataset);
        s->setAutoEdit(false);
        return s;
    };
    tdataOP = query("tdataOP");
    // The computed columns give what is still open, with null counting as 0: bbrutto 119 and
    // bbezahlt 19 give boffen 100. This text holds until LocateBuno sets its own.
    tdataOP->setSql({QStringLiteral("select op.*,"),
                     QStringLiteral("(ifnull(op.bbrutto,0)-ifnull(op.bbezahlt,0)) boffen, "),
                     QStringLiteral("(ifnull(op.fwbbrutto,0)-ifnull(op.fwbbezahlt,0)) fwboffen"),
                     QStringLiteral("from op"), QStringLiteral("order by opa,buno")});
    tdataOP->setRequestLive(true);
    tdataOPU = query("tdataOPU");
    tdataOPU->setRequestLive(true);
    tOPAdresse = query("tOPAdresse");
    tOPAdresse->setSql(
        {QStringLiteral("SELECT ADRESSEN.*, KDINFO.* "),
         QStringLiteral("FROM adressen LEFT OUTER JOIN KDINFO ON ADRESSEN.K_NUMMER=KDINFO.K_NUMMER "),
         QStringLiteral("ORDER BY ADRESSEN.K_KURZ")});
    tpalbuchen = query("tpalbuchen");
    tpalbuchen->setSqlText(QStringLiteral("select * from le_history"));
    // Both booking queries share the same two handlers, which tell the datasets apart by their
    // argument.
    for (tqzAdsQuery* q : {tdataOP, tdataOPU}) {
        q->beforeOpen = [this](Dataset& d) { tdataOPBeforeOpen(d); };
        q->beforePost = [this](Dataset& d) { tdataOPBeforePost(d); };
    }
    // Has to come before the lines below, since it creates the memory tables to which the handlers
    // and data sources are attached.
    makeMemTables();
    // The output's handlers (opDMunit_output.cpp): the customer's address and the order lookup.
    tOP->afterPost = tOP->afterScroll = tOP->afterRefresh = [this](Dataset& d) { tOPAfterPost(d); };
    tOPU->afterPost = tOPU->afterScroll = tOPU->afterRefresh = [this](Dataset& d) { tOPUAfterScroll(d); };
    dOP = source("dOP", tOP);
    dOPU = source("dOPU", tOPU);
    dopAdresse = source("dopAdresse", tOPAdresse);
    dOPSteuerdaten = source("dOPSteuerdaten", tOPSteuerdaten);
    mOP_APOSLISTE = source("mOP_APOSLISTE", tOP_APOSLISTE);
    sqlpalbuchen = source("sqlpalbuchen", tpalbuchen);
}

// Creates the four memory tables, with their fields and indexes but still closed. A trial run
// passes tOP and tOPU to the same SavetoDataset that otherwise fills tdataOP and tdataOPU, so a
// change to the op or op_u columns it uses has to be considered here as well.
void TopDM::makeMemTables() {
    auto mem = [this](const char* vname) {
        auto* t = new qz::memtable::MemTable(this);
        t->setName(QString::fromLatin1(vname));
        return t;
    };
    tOP = mem("tOP");
    opdmDefine(tOP, {{"BUNO", opdmS, 20},
                     {"A_POS", opdmS, 20},
                     {"NL", opdmI, 0},
                     {"OPA", opdmI, 0},
                     {"REDATUM", opdmD, 0},
                     {"M1DATUM", opdmD, 0},
                     {"M2DATUM", opdmD, 0},
                     {"M3DATUM", opdmD, 0},
                     {"BZDATUM", opdmD, 0},
                     {"IODATUM", opdmT, 0},
                     {"KNUMMER", opdmI, 0},
                     {"KKURZ", opdmS, 36},
                     {"MSTUFE", opdmI, 0},
                     {"STATUS", opdmI, 0},
                     {"MODUL", opdmI, 0},
                     {"ART", opdmI, 0},
                     {"IOSTATUS", opdmI, 0},
                     {"BNETTO", opdmF, 0},
                     {"BSTEUER", opdmF, 0},
                     {"BSTEUERFREI", opdmF, 0},
                     {"BBRUTTO", opdmF, 0},
                     {"BBEZAHLT", opdmF, 0},
                     {"TEXT1", opdmM, 0},
                     {"TEXT2", opdmM, 0},
                     {"VUSERID", opdmI, 0},
                     {"BUTEXT", opdmS, 32},
                     {"NLMINDEX", opdmI, 0},
                     {"FWCODE", opdmS, 4},
                     {"FWBNETTO", opdmF, 0},
                     {"FWBSTEUER", opdmF, 0},
                     {"FWBSTEUERFREI", opdmF, 0},
                     {"FWBBRUTTO", opdmF, 0},
                     {"FWBBEZAHLT", opdmF, 0},
                     {"OPE", opdmI, 0},
                     {"FWKURS", opdmF, 0},
                     {"RO_NL", opdmS, 15},
                     {"OPENR", opdmI, 0},
                     {"ERSTELL_DATUM", opdmT, 0},
                     {"STORNO_DATUM", opdmT, 0},
                     {"STORNO_TEXT", opdmM, 0},
                     {"STORNO_USERID", opdmI, 0},
                     {"FAKTEXP", opdmI, 0},
                     {"FAKTEXPNR", opdmI, 0},
                     {"APID", opdmI, 0},
                     {"ZZIELTEXT", opdmS, 50},
                     {"LEDATUM", opdmD, 0},
                     {"VGEDRUCKT", opdmI, 0},
                     {"BKNO", opdmI, 0},
                     {"BUCHWAHRUNG", opdmS, 6},
                     {"SEPA_STATUS", opdmI, 0},
                     {"SEPA_NR", opdmI, 0},
                     {"STORNO_OPE", opdmI, 0},
                     {"STORNO_OPENR", opdmI, 0},
                     // Run-time fields of the output.
                     {"BUCH_TYP", opdmS, 32},
                     {"KONTO", opdmS, 20},
                     {"ADRESSE", opdmM, 0},
                     {"CBNETTO", opdmF, 0},
                     {"CBSTEUER", opdmF, 0},
                     {"CBSTEUERFREI", opdmF, 0},
                     {"CBBRUTTO", opdmF, 0},
                     {"CBBEZAHLT", opdmF, 0},
                     {"CBOFFEN", opdmF, 0},
                     {"BOFFEN", opdmF, 0},
                     {"FWBOFFEN", opdmF, 0},
                     {"ZZIELTAGE", opdmI, 0},
                     {"ARTBOX", opdmI, 0},
                     {"Steuercodetexte", opdmM, 0},
                     {"vRBdata", opdmM, 0}});
    tOP->addIndex(QStringLiteral("IDX"), QStringLiteral("KKURZ;OPA;MSTUFE;BUNO"),
                  qz::memtable::ixCaseInsensitive);
    tOP->addIndex(QStringLiteral("OPABUNO"), QStringLiteral("OPA;BUNO"));

    tOPU = mem("tOPU");
    opdmDefine(tOPU, {{"MINDEX", opdmA, 0},        {"OMINDEX", opdmI, 0},       {"BUNO", opdmS, 20},
                      {"OPA", opdmI, 0},           {"A_POS", opdmS, 20},        {"KKURZ", opdmS, 36},
                      {"TEXT", opdmS, 128},        {"KST", opdmS, 20},          {"DATUM", opdmD, 0},
                      {"IODATUM", opdmT, 0},       {"BNETTO", opdmF, 0},        {"BSTEUER", opdmF, 0},
                      {"BSTEUERFREI", opdmF, 0},   {"BBRUTTO", opdmF, 0},       {"STATUS", opdmI, 0},
                      {"STCODE", opdmI, 0},        {"MODUL", opdmI, 0},         {"NL", opdmI, 0},
                      {"KNUMMER", opdmI, 0},       {"IOSTATUS", opdmI, 0},      {"MART", opdmI, 0},
                      {"ART", opdmI, 0},           {"USERID", opdmI, 0},        {"NLMINDEX", opdmI, 0},
                      {"FWCODE", opdmS, 4},        {"FWBNETTO", opdmF, 0},      {"FWBSTEUER", opdmF, 0},
                      {"FWBSTEUERFREI", opdmF, 0}, {"FWBBRUTTO", opdmF, 0},     {"FWKURS", opdmF, 0},
                      {"ARTIKEL", opdmS, 32},      {"MENGE", opdmF, 0},         {"MEMO", opdmM, 0},
                      {"EINZELPREIS", opdmF, 0},   {"OPE", opdmI, 0},           {"FWBN_TEXT", opdmS, 128},
                      {"MGEBS", opdmB, 0},         {"KOSTENSTELLE", opdmS, 20}, {"OPENR", opdmI, 0},
                      {"FAKTEXP", opdmI, 0},       {"FAKTEXPNR", opdmI, 0},     {"VBWA", opdmI, 0},
                      {"VTARIFINFO", opdmM, 0},    {"SZL", opdmI, 0},           {"BKOK", opdmI, 0},
                      {"BKUSERID", opdmI, 0},      {"BKDTSTAMP", opdmT, 0},     {"BKNO", opdmI, 0},
                      {"BKCHK", opdmI, 0},         {"BKCHKUSERID", opdmI, 0},   {"BKCHKDTSTAMP", opdmT, 0},
                      {"VSORT", opdmI, 0},         {"TOUR", opdmS, 32},         {"OLD_TEXT", opdmS, 128},
                      {"sepa_nr", opdmI, 0},       {"sepa_status", opdmI, 0},   {"STORNO_OPE", opdmI, 0},
                      {"STORNO_OPENR", opdmI, 0}});
    tOPU->addIndex(QStringLiteral("IDX"), QStringLiteral("A_POS;STATUS;vSORT;OMINDEX"));
    tOPU->addIndex(QStringLiteral("IDXTOUR"), QStringLiteral("TOUR;A_POS;STATUS;vSORT;OMINDEX"));
    tOPU->addIndex(QStringLiteral("IDXSORT"), QStringLiteral("vSORT;A_POS"));
    tOPU->addIndex(QStringLiteral("IDXTEXTPOS"), QStringLiteral("TEXT;A_POS"));
    tOPU->addIndex(QStringLiteral("IDXPOSTEXT"), QStringLiteral("A_POS;TEXT"));
    tOPU->addIndex(QStringLiteral("IDXPOSBNETTO"), QStringLiteral("A_POS;BNETTO"));
    tOPU->addIndex(QStringLiteral("IDXBNETTOPOS"), QStringLiteral("BNETTO;A_POS"));
    // Makes IDX the current order: rows sort by order, then status, vSORT and OMINDEX until
    // another of the indexes above is chosen.
    tOPU->setIndexName(QStringLiteral("IDX"));

    tOPSteuerdaten = mem("tOPSteuerdaten");
    opdmDefine(tOPSteuerdaten, {{"STCODE", opdmI, 0},
                                {"TEXT", opdmS, 128},
                                {"SATZ", opdmF, 0},
                                {"STBETRAG", opdmF, 0},
                                {"VONBETRAG", opdmF, 0},
                                {"FWCODE", opdmS, 4},
                                {"FWSTBETRAG", opdmF, 0},
                                {"FWVONBETRAG", opdmF, 0},
                                {"OPTEXT", opdmM, 0}});
    // Unique, so the table holds at most one row for each tax code.
    tOPSteuerdaten->addIndex(QStringLiteral("STCODE"), QStringLiteral("STCODE"), qz::memtable::ixUnique);

    tOP_APOSLISTE = mem("tOP_APOSLISTE");
    opdmDefine(tOP_APOSLISTE, {{"BUNO", opdmS, 20}, {"A_POS", opdmS, 20}});
    tOP_APOSLISTE->addIndex(QStringLiteral("IDX"), QStringLiteral("BUNO;A_POS"),
                            qz::memtable::ixCaseInsensitive);
}

TopDM::~TopDM() {
    try {
        // False, because the object is already being destroyed and true would delete it a second
        // time. Exceptions are swallowed since one leaving a destructor ends the program.
        CloseAndFreeAll(false);
    } catch (...) {
    }
}

void TopDM::setADSDataBase(tqzAdsConnection* vconnection) {
    fADSConnection = vconnection;
    // The cached statements were translated for the dialect and options of the old connection and
    // could be wrong for the new one.
    fNativeSql.clear();
    if (fsql) {
        // The SQL container is detached first and only then gets the new connection.
        fsql->setADSConnection(nullptr);
        fsql->setADSConnection(vconnection);
    }
}

// Stores what the host lends; the pointers stay the host's property and are dropped again in
// CloseAndFreeAll. A script can leave this call out and set only the connection, in which case the
// callbacks stay empty and the steps that need them are skipped.
void TopDM::Initialize(const QString& vBUNO, bool vReadOnly, tqzAdsConnection* vAdsConn,
                       qz::rtl::Component* vDMLink, t_qz_togonuserdata* vlogonuserdata, Dataset* vNLDATEN00,
                       tZVrax3Ini* vzini, f_event_Triggersystem_Run_OnFunction vtriggerrun,
                       f_event_Triggersystem_Run_OnFunction_ReturnValue vtriggerrunreturn,
                       tqzvrax_createbriefadresse vFuncCreateBriefAdresse, tqzvrax_erplog vFuncERPlog,
                       TJvComputerInfoEx* vSYSTEMINFO, tqzvrax_posthreadcreate vPosthread_CREATE,
                       tqzvrax_SendungStatus vfuncSendungstatus,
                       treportbde_reset_position_bde vresetpositionbde,
                       treportbde_set_position_bde vsetpositionbde, tqzrb_function_container* vRBFC,
                       int vActiveLanguage) {
    fReadOnly = vReadOnly;
    // Lets a module that was closed with CloseAndFreeAll(false) work again, as the dataset
    // handlers return early while the flag is set.
    fClosing = false;
    // A connection passed in wins. Without one, a connection set earlier is kept, and only if
    // there is none is the main form's taken.
    if (vAdsConn)
        setADSDataBase(vAdsConn);
    else if (!fADSConnection)
        if (tqzRibbonForm* main = qzMainRibbonForm())
            if (main->ADSDataBase()) setADSDataBase(main->ADSDataBase());
    flogonuserdata = vlogonuserdata;
    fNLDATEN00 = vNLDATEN00;
    fzini = vzini;
    ftriggerrun = std::move(vtriggerrun);
    ftriggerrunreturnvalue = std::move(vtriggerrunreturn);
    ffuncCreateBriefAdresse = std::move(vFuncCreateBriefAdresse);
    ffuncERPLOG = std::move(vFuncERPlog);
    fSYSTEMINFO = vSYSTEMINFO;
    fPosthread_CREATE = std::move(vPosthread_CREATE);
    ffuncSendungstatus = std::move(vfuncSendungstatus);
    fresetpositionbde = std::move(vresetpositionbde);
    fsetpositionbde = std::move(vsetpositionbde);
    fRBFC = vRBFC;
    fActiveLanguage = vActiveLanguage;
    // Made once and kept until CloseAndFreeAll resets it. Without a connection it is not made, and
    // then the lookup, post and currency format steps on the datasets do not run.
    if (!ferpdatabasefunc && fADSConnection) {
        fdmlink = vDMLink ? vDMLink : this;
        ferpdatabasefunc = std::make_unique<zqzerpdb_functions>(
            fdmlink.data(), fADSConnection.data(), fzini.data(), flogonuserdata.data(), ftriggerrun);
    }
    // Comes last because opening the booking already uses the helper object and the address
    // callback set above.
    if (fADSConnection && !vBUNO.trimmed().isEmpty()) LocateBuno(vBUNO);
}

// With vFreeSelf true the object deletes itself at the end, so the caller must not touch it
// afterwards. The destructor then calls this method again with false, and the fClosing test keeps
// the clean-up from running twice.
void TopDM::CloseAndFreeAll(bool vFreeSelf) {
    if (!fClosing) {
        // Set before anything is closed, so events raised by the closing find the flag and return.
        fClosing = true;
        if (fposdm) fposdm->CloseAndFreeAll(true);
        // Each source is disabled before its dataset is closed. Every close has its own catch, so
        // one that fails does not leave the rest open.
        for (qz::db::DataSource* s : {sqlpalbuchen, mOP_APOSLISTE, dOPSteuerdaten, dopAdresse, dOPU, dOP}) {
            s->setEnabled(false);
            if (Dataset* d = s->dataSet()) {
                try {
                    d->close();
                } catch (...) {
                }
            }
        }
        // These two have no data source in the list above and are closed by themselves.
        for (Dataset* d : {static_cast<Dataset*>(tdataOP), static_cast<Dataset*>(tdataOPU)}) {
            try {
                d->close();
            } catch (...) {
            }
        }
        // Goes before the pointers below are cleared, since it was built with the raw connection,
        // settings and log-on pointers.
        ferpdatabasefunc.reset();
        if (fsql) fsql->setADSConnection(nullptr);
        fBU = nullptr;
        fdmlink = nullptr;
        flogonuserdata = nullptr;
        fzini = nullptr;
        ftriggerrun = nullptr;
        ftriggerrunreturnvalue = nullptr;
        fNLDATEN00 = nullptr;
        fsetpositionbde = nullptr;
        fresetpositionbde = nullptr;
        ffuncCreateBriefAdresse = nullptr;
        ffuncERPLOG = nullptr;
        fSYSTEMINFO = nullptr;
        fPosthread_CREATE = nullptr;
        ffuncSendungstatus = nullptr;
        fRBFC = nullptr;
        fADSConnection = nullptr;
    }
    if (vFreeSelf) delete this;
}

// ---------------------------------------------------------------- datasets

void TopDM::ptOpen(Dataset* vDataset) {
    if (!vDataset) {
        qz::ui::showMessage(QStringLiteral("vDataset in ptOpen is nil!"));
        return;
    }
    try {
        if (vDataset->active()) {
            vDataset->refresh();
            return;
        }
        // Memory tables are not SqlDatasets; the cast gives null for them and they are opened
        // without these settings.
        if (auto* s = qobject_cast<qz::db::SqlDataset*>(vDataset)) {
            s->setConnection(fADSConnection.data());
            s->setFilterResolution(qz::db::SqlDataset::FilterResolution::Deferred);
            s->setCharType(qz::db::SqlDataset::CharType::ANSI);
            s->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
            s->setFreshRecordCount(true);
            s->setOptimizedFilters(true);
            s->setRecordCache(qz::db::SqlDataset::RecordCache::rcStandard);
            s->setRightsCheck(false);
        }
        vDataset->open();
        // Runs after the open, when the fields exist whose display format it sets.
        if (ferpdatabasefunc) ferpdatabasefunc->SetFelderCurrencyDisplayFormat(vDataset, vDataset->name());
    } catch (const std::exception& e) {
        qz::ui::showMessage(QStringLiteral("Exception on open: ") + qz::rtl::messageOf(e));
    }
}

void TopDM::tdataOPBeforeOpen(Dataset& DataSet) {
    if (fClosing || !ferpdatabasefunc) return;
    ferpdatabasefunc->SETLOOKUP_Dataset_BeforeOpen(&DataSet);
}

void TopDM::tdataOPBeforePost(Dataset& DataSet) {
    // In contrast to the handler before opening, this one also stays idle in a read-only module.
    if (fReadOnly || fClosing || !ferpdatabasefunc) return;
    ferpdatabasefunc->BEFORE_POST_OPERATIONS(&DataSet);
}

// Loads the booking with this number, or with "*" opens both datasets on no rows, ready for a new
// booking to be inserted. The number is trimmed and put in upper case first: " re100 " looks for
// "RE100".
void TopDM::LocateBuno(const QString& vbuno) {
    const QString buno = vbuno.trimmed().toUpper();
    const QString opNone = QStringLiteral("select * from op where 1=0");
    const QString opuNone = QStringLiteral("select * from op_u where 1=0");
    // Every booking starts here: datasets already open on no rows are only refreshed (ptOpen),
    // so their fields, lookups and display formats stay as their open made them.
    const auto openOnNoRows = [](tqzAdsQuery* q, const QString& vsql) {
        // All three conditions are needed: the dataset is open, no insert or edit is pending that
        // a refresh would disturb, and its text is the one for no rows and not that of a booking
        // loaded before.
        return q->active() && q->state() == Dataset::State::Browse && q->sqlText() == vsql;
    };
    if (buno == QLatin1String("*") && openOnNoRows(tdataOP, opNone) && openOnNoRows(tdataOPU, opuNone)) {
        ptOpen(tdataOP);
        ptOpen(tdataOPU);
        return;
    }
    // Both are closed before their SQL text and parameters change, and ptOpen then opens them
    // again instead of refreshing.
    tdataOP->close();
    tdataOPU->close();
    if (buno == QLatin1String("*")) {
        tdataOP->setSqlText(opNone);
        tdataOPU->setSqlText(opuNone);
    } else {
        tdataOP->setSqlText(QStringLiteral("select * from op where buno = :buno"));
        tdataOP->setParamValue(QStringLiteral("buno"), buno);
        // Only lines with status 1 are loaded, so a booking can be found while its lines stay
        // empty.
        tdataOPU->setSqlText(QStringLiteral(
            "select * from op_u where status = 1 and buno = :buno order by buno, a_pos, vsort, omindex"));
        tdataOPU->setParamValue(QStringLiteral("buno"), buno);
    }
    ptOpen(tdataOP);
    ptOpen(tdataOPU);
    // The address is built only for a booking that was really found: ptOpen swallows errors, so
    // the dataset may be closed here, and an unknown number leaves it empty.
    if (buno != QLatin1String("*") && ffuncCreateBriefAdresse && tdataOP->active() && !tdataOP->isEmpty())
        ffuncCreateBriefAdresse(QStringLiteral("OP"),
                                tdataOP->fieldByName(QStringLiteral("knummer"))->asInteger(),
                                tdataOP->fieldByName(QStringLiteral("apid"))->asInteger(), true);
}

// Adds a row to posstati with the booking number in A_POS. An empty number or a missing connection
// writes nothing. Called from createInTransaction, the row belongs to the booking's transaction
// and vanishes with it if the booking fails.
void TopDM::BuStatus(const QString& vbuno, TDateTime vdatum, TDateTime vzeit, const QString& vtext,
                     const QString& vmemo, int vstatus) {
    if (vbuno.isEmpty() || !fADSConnection) return;
    TJvComputerInfoEx* info = fSYSTEMINFO.data();
    if (!info) {
        // Without the host's object the module makes its own once and keeps it, so the short-lived
        // address cache in IPAddress works across calls.
        if (!fOwnSysteminfo) fOwnSysteminfo = std::make_unique<TJvComputerInfoEx>();
        info = fOwnSysteminfo.get();
    }
    fADSConnection->execute(
        QStringLiteral(
            "INSERT INTO posstati (A_POS, DATUM, ZEIT, TEXT1, MEMO1, STATUS, PUBLIC, TEXT2, vhostname, vip) "
            "VALUES (?, ?, ?, ?, ?, ?, 0, ?, ?, ?)"),
        {vbuno, Variant::fromDate(qz::rtl::datePart(vdatum)),
         qz::rtl::FormatDateTime(QStringLiteral("hh:nn:ss"), vzeit), vtext, vmemo, vstatus,
         flogonuserdata ? flogonuserdata->vANMELDERNAME : QString(), info->ComputerName(),
         info->IPAddress()});
}

// ---------------------------------------------------------------- messages

QString TopDM::text(const char* vkey) {
    return qzbumText(vkey);
}

void TopDM::progressStart(const QString& vmessage, int vcount) {
    if (qzopdm_Buchungerstellen_DetailStartNotify)
        qzopdm_Buchungerstellen_DetailStartNotify(vmessage, vcount);
}

void TopDM::progress(const QString& vmessage) {
    if (qzopdm_Buchungerstellen_DetailNotify) qzopdm_Buchungerstellen_DetailNotify(vmessage);
}

// Runs a script event for which no result is expected. The module passes itself as the first
// argument; without a runner the event is simply left out.
void TopDM::fire(const char* vevent, const QString& vinfo) {
    if (ftriggerrun)
        ftriggerrun(this, kqzbumScriptModul, QString::fromLatin1(vevent), vinfo, QString(), {}, {});
}

// Either shows the text at once or collects it, one line ended by a carriage return for each
// problem, so a caller can show all problems together.
void TopDM::report(const QString& vtext, bool vshowmessage) {
    if (vshowmessage)
        qz::ui::messageDlg(vtext, qz::ui::MsgDlgType::Warning, qz::ui::mbOK);
    else
        fBuchungErstellen_Checkup_fehler += vtext + QLatin1Char('\r');
}

// Writes only if BUCHUNGERSTELLEN found the debug setting switched on and the host gave a log
// function.
void TopDM::debugLog(tqzBUM* vMA, const QString& vwhat, const QString& vstatement) {
    if (fDebugLog && ffuncERPLOG) ffuncERPLOG(kopdmModul, vMA->BUNO.str() + vwhat, vstatement, 0);
}

// ---------------------------------------------------------------- checks

bool TopDM::BuchungErstellen_Checkup(tqzBUM* vMA) {
    // Without a runner or a record there is nothing to ask, and the booking counts as approved.
    if (!ftriggerrunreturnvalue || !vMA) return true;
    c__TriggerConstants c;
    qzSetTriggerConstant(c, QStringLiteral("vBUNO"), vMA->BUNO.str());
    qzSetTriggerConstant(c, QStringLiteral("vAPOS"), vMA->apos.str());
    qzSetTriggerConstant(c, QStringLiteral("vKNUMMER"), QString::number(vMA->KNUMMER));
    qzSetTriggerConstant(c, QStringLiteral("vKKURZ"), vMA->KKURZ.str());
    qzSetTriggerConstant(c, QStringLiteral("vMODUL"), QString::number(vMA->MODUL));
    qzSetTriggerConstant(c, QStringLiteral("vART"), QString::number(vMA->ART));
    qzSetTriggerConstant(c, QStringLiteral("vOPA"), QString::number(vMA->OPA));
    qzSetTriggerConstant(c, QStringLiteral("vBUTEXT"), vMA->BUTEXT);
    qzSetTriggerConstant(c, QStringLiteral("vUSERID"), QString::number(vMA->vUSERID));
    qzSetTriggerConstant(c, QStringLiteral("vBUCHWAHRUNG"), vMA->buchwahrung.str());
    const QString info = QStringLiteral(
        "Kriterienprüfung vor dem Verbuchen. Konstanten: vBUNO, vAPOS, vKNUMMER, vKKURZ, vMODUL, vART, vOPA, "
        "vBUTEXT, vUSERID, vBUCHWAHRUNG; Rückgabe: 1=Alles OK, 0=Buchung Abbrechen");
    // Only the text "1", after trimming, approves; a different or empty answer from the script
    // refuses.
    auto run = [&] {
        return ftriggerrunreturnvalue(this, kqzbumScriptModul, QString::fromLatin1(kopdmKriterienCheck), info,
                                      Variant(1), c, {})
                   .toString()
                   .trimmed() == QLatin1String("1");
    };
    // A booking with an order of its own is checked once. Otherwise the script runs once for each
    // different order among the lines: lines with the orders A, B, A and one without an order give
    // three runs.
    if (!vMA->apos.trimmed().isEmpty()) return run();
    bool passed = true;
    QStringList seen;
    for (const tqzBUD* line : vMA->DETAIL) {
        if (!line) continue;
        const QString key = line->apos.isEmpty() ? QStringLiteral("**leer*") : line->apos.str();
        if (seen.contains(key)) continue;
        seen << key;
        qzSetTriggerConstant(c, QStringLiteral("vAPOS"), line->apos.str());
        // The loop goes on after a refusal, so the script sees every order and can report on each
        // of them.
        if (!run()) passed = false;
    }
    return passed;
}

int TopDM::BuchungErstellen_Checkup_STCODE_GUELTIG(int vCode, bool vshowmessage) {
    tqzAdsQuery q;
    q.setConnection(fADSConnection.data());
    q.setSqlText(QStringLiteral("select stcode, abdatum, bisdatum from steuercodes where stcode = :stcode"));
    q.setParamValue(QStringLiteral("stcode"), vCode);
    q.open();
    if (q.isEmpty()) {
        report(qzbumTextWith(kqzbumStcodeNotFound, QString::number(vCode)), vshowmessage);
        return 0;
    }
    int problems = 0;
    const TDateTime today = qz::rtl::Date();
    const Field* from = q.fieldByName(QStringLiteral("abdatum"));
    const Field* until = q.fieldByName(QStringLiteral("bisdatum"));
    // Both limits count as valid days and a null limit is open: with abdatum and bisdatum both on
    // today's date neither test reports a problem.
    if (!from->isNull() && today < qz::rtl::datePart(from->asDateTime())) {
        report(text("strt_id_0018"), vshowmessage);
        ++problems;
    }
    if (!until->isNull() && !until->asString().trimmed().isEmpty() &&
        today > qz::rtl::datePart(until->asDateTime())) {
        report(text("strt_id_0019"), vshowmessage);
        ++problems;
    }
    return problems;
}

// Decides from four settings whether the field must be filled: the general one, one for income
// (_e), one for expense (_a) and a switch (_getrennt_aktiviert) that makes the two separate ones
// count. Returns 1 and reports when a required field is blank, otherwise 0.
int TopDM::checkRequired(const char* vbase, const char* vkey, const QString& vdescription,
                         const QString& vdescE, const QString& vdescA, const QString& vdescSplit,
                         Dataset* vtabelle, const QString& vfeld, bool visEinnahme, bool vshowmessage) {
    if (!fzini || !vtabelle) return 0;
    const QString base = QString::fromLatin1(vbase);
    const Variant all =
        fzini->checkcreatevalue(kopdmModul, -1, kopdmSetup, base, vdescription, Variant(false));
    // The general value serves as the default for both separate settings, so until they are set
    // differently, turning on the switch changes nothing.
    const Variant income =
        fzini->checkcreatevalue(kopdmModul, -1, kopdmSetup, base + QStringLiteral("_e"), vdescE, all);
    const Variant expense =
        fzini->checkcreatevalue(kopdmModul, -1, kopdmSetup, base + QStringLiteral("_a"), vdescA, all);
    const bool split = opdmIsOn(fzini->checkcreatevalue(
        kopdmModul, -1, kopdmSetup, base + QStringLiteral("_getrennt_aktiviert"), vdescSplit, Variant(0)));
    // Example: general 1, income 0. With the switch on, an income booking need not fill the field;
    // with it off, the general 1 applies and it must.
    const bool required = opdmIsOn(split ? (visEinnahme ? income : expense) : all);
    const Field* f = vtabelle->findField(vfeld);
    // A field the table does not have counts as not filled and is reported if required.
    if (!required || (f && !f->asString().trimmed().isEmpty())) return 0;
    report(text(vkey), vshowmessage);
    return 1;
}

int TopDM::BuchungErstellen_Checkup_OPKSTM(Dataset* vtabelle, const QString& vfeld, bool visEinnahme,
                                           bool vshowmessage) {
    // The base name "opkstm" is the stem of the four setting names; changing it would leave the
    // values stored by users behind.
    return checkRequired(
        "opkstm", "strt_id_0020", QStringLiteral("Eingabe von Kostenstellen erzwingen"),
        QStringLiteral("Eingabe von Kostenstellen bei Einnahmen erzwingen"),
        QStringLiteral("Eingabe von Kostenstellen bei Ausgaben erzwingen"),
        QStringLiteral("Kostenstellen erzwingen: Einstellung für E/A trennen? (1=Ja, 0=Nein)"), vtabelle,
        vfeld, visEinnahme, vshowmessage);
}

int TopDM::BuchungErstellen_Checkup_OPKTOM(Dataset* vtabelle, const QString& vfeld, bool visEinnahme,
                                           bool vshowmessage) {
    return checkRequired(
        "opktom", "strt_id_0021", QStringLiteral("Eingabe von Kontonummern erzwingen"),
        QStringLiteral("Eingabe von Kontonummern bei Einnahmen erzwingen"),
        QStringLiteral("Eingabe von Kontonummern bei Ausgaben erzwingen"),
        QStringLiteral("Kontonummern erzwingen: Einstellung für E/A trennen? (1=Ja, 0=Nein)"), vtabelle,
        vfeld, visEinnahme, vshowmessage);
}

bool TopDM::BU_STEUERN(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto) {
    // The tax calculation belongs to the booking record, so an otherwise empty one is made that
    // gets only the SQL container. The last three parameters are references through which the
    // results come back.
    tqzBUM record(nullptr, nullptr, fsql, nullptr, nullptr);
    return record.BU_STEUERN(vstcode, vnetto, vsteuer, vsteuerfrei, vbrutto);
}

// ---------------------------------------------------------------- creation of a booking

bool TopDM::BUCHUNGERSTELLEN(bool vechtlauf, bool vdrucken, tqzBUM* vMA) {
    if (!vMA) return false;
    // The run sees one state of the settings, as its transaction sees one of the tables.
    const tZVrax3Ini::Snapshot settings(fzini.data());
    // Opens tdataOP and tdataOPU on no rows, so the new booking can be inserted without loading
    // any other.
    LocateBuno(QStringLiteral("*"));
    // The number must already be in the record; none is drawn here.
    if (vMA->BUNO.trimmed().isEmpty()) {
        qz::ui::messageDlg(text(kopdmBunoCreateError), qz::ui::MsgDlgType::Warning, qz::ui::mbOK);
        return false;
    }
    vMA->erstell_datum = 0;
    for (qz::memtable::MemTable* t : {tOP, tOPU}) {
        if (!t->active()) t->open();
        // Clears what an earlier run left, so that the output of a trial run shows this booking
        // alone.
        t->emptyTable();
    }
    const int lines = vMA->Getdetailcount();
    progressStart(QStringLiteral("BUCHUNG wird durchgeführt ...") + QLatin1Char(' ') + QString::number(lines),
                  lines + 2);

    if (!vechtlauf) {
        // A save that fails can leave a half-filled row in insert state; it is dropped, the lines
        // first and then the head. The output below still runs if it was asked for.
        if (!vMA->SavetoDataset(tOP, tOPU, true))
            for (Dataset* d : {static_cast<Dataset*>(tOPU), static_cast<Dataset*>(tOP)})
                if (d->state() == Dataset::State::Insert) d->cancel();
        progress(QStringLiteral("FERTIG."));
        if (vdrucken) BUCHUNG_AUSGEBEN(vMA->BUNO.str(), tqzopdm_ausgabeart::qzopdm_print, false, true);
        return false;
    }

    // Only a real run needs the connection for writing. Without one it ends here with false and no
    // message.
    if (!fADSConnection) return false;
    // Read once for each booking and kept in the member, so debugLog does not look up the setting
    // for every line.
    fDebugLog = fzini && fzini->checkcreatevalue(
                                  -1, -1, kopdmBU, QStringLiteral("budebuglog"),
                                  QStringLiteral("Erzeuge ERPLOG Einträge zur Fehlersuche (0=nein, 1=ja), "
                                                 "vorsicht verlangsamt das System"),
                                  Variant(QStringLiteral("0")))
                                 .toString()
                                 .trimmed() == QLatin1String("1");
    // Set only for a real run; a trial run keeps the 0 from above.
    vMA->erstell_datum = qz::rtl::Now();
    // Lives outside the try block, because it is filled within the transaction and used after it.
    HostCalls host;
    try {
        qz::db::TransactionScope transaction(*fADSConnection, QStringLiteral("qz_opdm"));
        try {
            // The save has already shown its own message, so this exception only leads out through
            // the roll-back without a second dialog.
            if (!vMA->SavetoDataset(tdataOP, tdataOPU, false)) throw OpdmShownFailure{};
            createInTransaction(vMA, host);
            transaction.commit();
        } catch (...) {
            // Pending rows are cancelled while the transaction is still open, because this block
            // lies inside its scope. The exception then goes on, and leaving the scope without
            // commit undoes what was written.
            for (Dataset* d : {static_cast<Dataset*>(tdataOPU), static_cast<Dataset*>(tdataOP)})
                if (d->state() == Dataset::State::Insert || d->state() == Dataset::State::Edit) d->cancel();
            throw;
        }
    } catch (const OpdmShownFailure&) {
        LocateBuno(QStringLiteral("*"));
        return false;
    } catch (const std::exception& e) {
        // The datasets are put back on no rows before the dialog waits for the user, so nothing of
        // the failed booking stays on view behind it.
        LocateBuno(QStringLiteral("*"));
        qz::ui::messageDlg(QStringLiteral("Beim verbuchen von \"") + vMA->BUNO.str() +
                               QStringLiteral("\" ist folgender Fehler aufgetreten:\r\r") +
                               qz::rtl::messageOf(e),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    // Runs after the commit: the host then finds the booking stored, and a failed booking never
    // reaches it.
    callHost(vMA, host);
    progress(QStringLiteral("FERTIG."));
    if (vdrucken) BUCHUNG_AUSGEBEN(vMA->BUNO.str(), tqzopdm_ausgabeart::qzopdm_print, true, true);
    return true;
}

// The order is fixed: the first event runs before the head is posted, so scripts can still change
// it; the status entry and the order updates follow, and the second event sees them done. An
// exception from any step undoes the whole booking.
void TopDM::createInTransaction(tqzBUM* vMA, HostCalls& vhost) {
    fire(kopdmOnBuchungErstellen, QStringLiteral("Verfügbare Tabellen: TdataOP und TdataOP_U."));
    tdataOP->post();
    BuStatus(tdataOP->fieldByName(QStringLiteral("buno"))->asString(), qz::rtl::Date(), qz::rtl::Now(),
             QStringLiteral("Buchung erzeugt"), QString(), 0);
    updateOrders(vMA, vhost);
    fire(kopdmOnBuchungErstellenAfterPost,
         QStringLiteral(
             "Nach dem Eintragen der Buchung und Detailsposupdate; Verfügbare Tabellen: TdataOP und "
             "TdataOP_U."));
}

void TopDM::updateOrders(tqzBUM* vMA, HostCalls& vhost) {
    // Pallet bookings leave vhost empty, so callHost has nothing to do for them.
    if (vMA->MODUL == kopdmPalletModul) {
        bookPallets(vMA);
        return;
    }
    const bool warehouse = vMA->MODUL == kopdmWarehouseModul;
    const QString setting = warehouse ? QStringLiteral("BUCreatePos_U_SL") : QStringLiteral("BUCreatePos_U");
    const QString description =
        warehouse ? QStringLiteral("Vraxlager: Erstelle POS_U Eintrag wenn nicht vorhanden! Std=1")
                  : QStringLiteral("Erstelle POS_U Eintrag wenn nicht vorhanden! Std=1");
    // A missing line is created unless the setting says otherwise; without a settings object the
    // answer is yes as well.
    const bool create =
        !fzini || fzini->checkcreatevalue(-1, -1, kopdmBU, setting, description, Variant(QStringLiteral("1")))
                          .toString()
                          .trimmed() == QLatin1String("1");
    progressStart(QString(), 2 * int(vMA->DETAIL.size()));
    // The order lines are updated in the order of their keys, whatever the booking's order: two
    // bookings of the same lines then wait for each other instead of locking each other out.
    std::vector<const tqzBUD*> lines;
    for (const tqzBUD* line : vMA->DETAIL) {
        // A line without an order has nothing to update but still counts as a step of the progress
        // display.
        if (!line || line->apos.trimmed().isEmpty()) {
            progress(QString());
            continue;
        }
        progress(QStringLiteral("BUCHUNG (%1) EINGETRAGEN").arg(line->apos.str()));
        // Each order is noted once however many of its lines are billed. Warehouse bookings note
        // none, so the host is not called for them.
        if (!warehouse && !vhost.orders.contains(line->apos.str())) vhost.orders << line->apos.str();
        lines.push_back(line);
    }
    // Example: the lines (7, B), (3, C), (7, A), as mindex and order, are updated as (3, C), (7,
    // A), (7, B).
    std::stable_sort(lines.begin(), lines.end(), [](const tqzBUD* a, const tqzBUD* b) {
        return a->mindex != b->mindex ? a->mindex < b->mindex : a->apos.str() < b->apos.str();
    });
    // SQLite gives a RETURNING clause a temporary table of its own in every statement: on an
    // order-line table without triggers the rows are looked up by the update's condition just
    // before it (the booking's transaction holds the database's write lock meanwhile).
    qz::db::DriverConnection& d = fADSConnection->session();
    const bool lookUpRows =
        d.dialect() == qz::db::sql::Target::SQLite && !d.tableHasTriggers(opdmSideOf(vMA->OPA).table);
    std::vector<qint64> rows;
    std::vector<const tqzBUD*> rowLines; // the booking line of each row
    int updates = 0;
    for (const tqzBUD* line : lines) {
        updateOrderLine(vMA, *line, warehouse, create, ++updates, lookUpRows, rows);
        // resize gives the new entries at the end this line, so rowLines[i] always belongs to
        // rows[i]. If rows grew from 2 to 4, entries 2 and 3 point to this line; if nothing was
        // found, nothing is added.
        rowLines.resize(rows.size(), line);
    }
    // An order line that another workstation holds in edit fails the booking instead of being
    // overwritten (its transaction then undoes the updates above).
    if (!rows.empty()) {
        const QString table = opdmSideOf(vMA->OPA).table;
        // Asked once for all rows after the updates, not for each line. A negative answer means
        // that no row is held elsewhere.
        const qint64 locked = fADSConnection->session().firstRowLockedElsewhere(table, rows);
        if (locked >= 0) {
            // The position of the locked row leads through rowLines to its booking line, so the
            // message can name the order and line.
            const auto at = std::find(rows.begin(), rows.end(), locked);
            throw qz::db::ERecordLocked(lockedOrderLine(table, *rowLines[size_t(at - rows.begin())]));
        }
    }
    if (warehouse || !ftriggerrunreturnvalue) return;
    c__TriggerConstants c;
    qzSetTriggerConstant(c, QStringLiteral("vBUNO"), vMA->BUNO.str());
    qzSetTriggerConstant(c, QStringLiteral("vKNUMMER"), QString::number(vMA->KNUMMER));
    qzSetTriggerConstant(c, QStringLiteral("vKKURZ"), vMA->KKURZ.str());
    qzSetTriggerConstant(c, QStringLiteral("vMODUL"), QString::number(vMA->MODUL));
    qzSetTriggerConstant(c, QStringLiteral("vART"), QString::number(vMA->ART));
    qzSetTriggerConstant(c, QStringLiteral("vOPA"), QString::number(vMA->OPA));
    qzSetTriggerConstant(c, QStringLiteral("vBUTEXT"), vMA->BUTEXT);
    qzSetTriggerConstant(c, QStringLiteral("vUSERID"), QString::number(vMA->vUSERID));
    const QString extra =
        ftriggerrunreturnvalue(
            this, kqzbumScriptModul, QString::fromLatin1(kopdmXtraUpdFields),
            QStringLiteral("Rückgabe: zusätzliche Zuweisungen für die Tabelle POSITIONEN beim "
                           "Aktualisieren der Aufträge, z.B. feld=1, feld2=2. Konstanten: vBUNO, "
                           "vKNUMMER, vKKURZ, vMODUL, vART, vOPA, vBUTEXT, vUSERID"),
            Variant(QString()), c, {})
            .toString();
    // callHost appends this text to its own assignments, hence the leading comma: "feld=1" is kept
    // as ",feld=1". A blank answer leaves the text empty, as a lone comma would break the list.
    if (!extra.trimmed().isEmpty()) vhost.xtraFields = QStringLiteral(",") + extra;
}

// Writes one booking line to its order line and appends the row ids it touched to vrows, which
// updateOrders needs for its lock check. With vcreate false a line that does not exist is left out
// without an error.
void TopDM::updateOrderLine(tqzBUM* vMA, const tqzBUD& vline, bool vwarehouse, bool vcreate, int vnumber,
                            bool vlookUpRows, std::vector<qint64>& vrows) {
    const OpdmSide side = opdmSideOf(vMA->OPA);
    // For warehouse bookings the condition stands in both statements, so the look-up returns
    // exactly the rows the update will change.
    const QString statusCondition = vwarehouse ? QStringLiteral(" AND status = 10") : QString();
    const QString text = opdmNoApostrophes(vline.text);
    // The values as the order line's fields would take them (BETRAG is a money column).
    const QString update =
        QStringLiteral("UPDATE ") + side.table +
        QStringLiteral(" SET BETRAG = ?, MENGE = ?, EINZELPREIS = ?, FW_BETRAG = ?, FW_KURS = ?, ") +
        (vwarehouse ? QString() : QStringLiteral("FW_CODE = ?, ")) +
        QStringLiteral(
            "KST = ?, KOSTENSTELLE = ?, TEXT = ?, STCODE = ?, VBWA = ?, VTARIFINFO = ?, SBU = 0, ") +
        side.number + QStringLiteral(" = ? WHERE A_POS = ? AND MINDEX = ?") + statusCondition;
    const QString lookUp = QStringLiteral("SELECT ") + fADSConnection->session().rowIdExpression() +
                           QStringLiteral(" FROM ") + side.table +
                           QStringLiteral(" WHERE A_POS = ? AND MINDEX = ?") + statusCondition;
    // The values follow the question marks of the update in order. FW_CODE is missing from the
    // statement and from this list under the same condition; without that, the later values would
    // land in wrong columns.
    QList<Variant> values{Variant(Variant(vline.BNETTO).toCurrency()), vline.menge, vline.einzelpreis,
                          vline.FWBNETTO, vline.FWKURS};
    if (!vwarehouse) values << vline.FWCODE.str();
    values << vline.kst.str() << vline.kostenstelle.str() << text << vline.stcode << vline.vBWA
           << vline.vtarifinfo << vMA->BUNO.str() << vline.apos.str() << vline.mindex;
    // Returns how many rows were found. The ids come from the look-up or from the update's
    // RETURNING clause, depending on vlookUpRows, and never from both.
    const auto runUpdate = [&] {
        if (topdm_OrderLineFault& fault = opdmOrderLineFault()) fault(side.table, vnumber);
        std::shared_ptr<qz::db::DriverStatement> st;
        int n = 0;
        try {
            if (vlookUpRows) {
                st = prepared(lookUp, false);
                st->bind(0, vline.apos.str());
                st->bind(1, vline.mindex);
                while (st->step()) {
                    vrows.push_back(st->value(0, FieldType::LargeInt).toInt64());
                    ++n;
                }
                // Ends the read before the update of the same table starts.
                st->reset();
            }
            st = prepared(update, !vlookUpRows);
            for (int i = 0; i < values.size(); ++i)
                st->bind(i, values[i]);
            // After a look-up the update has no RETURNING clause and this loop only runs it to its
            // end; otherwise each step delivers the id of one changed row.
            while (st->step()) {
                vrows.push_back(st->value(0, FieldType::LargeInt).toInt64());
                ++n;
            }
        } catch (const qz::db::ERecordLocked& e) {
            // The server's account (statement, processes) says nothing to the user.
            if (st) st->reset();
            // Keeps the exception type and the native error code for callers and replaces only the
            // text, which now names the table, order and line.
            throw qz::db::ERecordLocked(lockedOrderLine(side.table, vline), e.nativeError());
        }
        st->reset();
        return n;
    };
    // The common case, an existing order line, takes one statement; a missing one is inserted
    // and then updated as an existing one.
    if (vcreate && runUpdate() > 0) {
        debugLog(vMA, QStringLiteral(" - Update ") + side.table, update);
        return;
    }
    if (vcreate) {
        const QString insert =
            QStringLiteral("INSERT INTO ") + side.table + QStringLiteral(" (A_POS, NL, ") + side.number +
            QStringLiteral(", ") + side.partner + QStringLiteral(", ") + side.partnerShort +
            QStringLiteral(", TEXT, BETRAG, MENGE, EINZELPREIS, STATUS, STCODE, VBWA, VTARIFINFO, "
                           "KST, KOSTENSTELLE, FW_BETRAG, FW_KURS, FW_CODE, SBU) VALUES (?, ?, ?, "
                           "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0)");
        debugLog(vMA, QStringLiteral(" - Insert into ") + side.table, insert);
        // Eighteen values for eighteen question marks, in the order of the column list; SBU, the
        // last column, is the fixed 0 in the statement. Without log-on data NL is 0.
        const QList<Variant> row{vline.apos.str(),
                                 flogonuserdata ? flogonuserdata->vNL : 0,
                                 vMA->BUNO.str(),
                                 vMA->KNUMMER,
                                 vMA->KKURZ.str(),
                                 text,
                                 qztmcurr(vline.BNETTO),
                                 qztmcurr(vline.menge),
                                 qztmcurr(vline.einzelpreis),
                                 vwarehouse ? kopdmWarehouseStatus : kopdmOrderLineStatus,
                                 vline.stcode,
                                 vline.vBWA,
                                 vline.vtarifinfo,
                                 vline.kst.str(),
                                 vline.kostenstelle.str(),
                                 qztmcurr(vline.FWBNETTO),
                                 qztmcurr6(vline.FWKURS),
                                 vline.FWCODE.str()};
        const std::shared_ptr<qz::db::DriverStatement> st = prepared(insert, false);
        for (int i = 0; i < row.size(); ++i)
            st->bind(i, row[i]);
        while (st->step()) {
        }
        st->reset();
    }
    debugLog(vMA, QStringLiteral(" - Update ") + side.table, update);
    // The second try after an insert, or the first and only one when creating lines is switched
    // off.
    runUpdate();
}

QString TopDM::lockedOrderLine(const QString& vtable, const tqzBUD& vline) const {
    // The number goes in by a call of its own, because the form of arg that takes several values
    // accepts only strings.
    return QStringLiteral("%1: the record is locked by another user (table %2, order %3, line %4)")
        .arg(name(), vtable, vline.apos.str())
        .arg(vline.mindex);
}

std::shared_ptr<qz::db::DriverStatement> TopDM::prepared(const QString& vsql, bool vreturnRowIds) {
    qz::db::DriverConnection& d = fADSConnection->session();
    // The same SQL is wanted with and without row ids, so the letter R or a dash keeps the two
    // texts apart. The driver name keeps those of different drivers apart.
    const QString key = d.driverName() + QLatin1Char(vreturnRowIds ? 'R' : '-') + vsql;
    auto it = fNativeSql.constFind(key);
    if (it == fNativeSql.constEnd()) {
        QString native = qz::db::sql::translate(vsql, d.dialect(), d.dialectOptions()).sql;
        if (vreturnRowIds) native += QStringLiteral(" RETURNING ") + d.rowIdExpression();
        it = fNativeSql.insert(key, native);
    }
    // Only the translated text is kept in the map; the statement itself is asked of the connection
    // each time.
    return d.prepare(*it, true);
}

// Puts the linked pallet rows on this invoice, sums them for each art and article, and adds a
// counter row for each sum so that the account comes out at zero. It relies on the caller's
// transaction: an error halfway undoes the rows already assigned.
void TopDM::bookPallets(tqzBUM* vMA) {
    tqzAdsConnection& c = *fADSConnection;
    // A REDATUM of 100 or less counts as not set and is stored as null; a record with 0 therefore
    // gets no invoice date.
    const Variant invoiceDate =
        vMA->REDATUM > 100 ? Variant::fromDate(qz::rtl::datePart(vMA->REDATUM)) : Variant::null();
    const QString buno = vMA->BUNO.str();
    // Only rows on no invoice yet: a row of another invoice would silently move to this one.
    for (int mindex : vMA->LINKS) {
        const qint64 changed = c.execute(
            QStringLiteral(
                "UPDATE upal SET typ = 1, redatum = ?, reno = ? WHERE mindex = ? AND knummer = ? AND "
                "(reno IS NULL OR reno = '' OR reno = '0')"),
            {invoiceDate, buno, mindex, vMA->KNUMMER});
        // No changed row means the row is not there for this customer or already carries an
        // invoice number. The query below tells the two apart: the first is passed over, the
        // second raises an error. A mindex listed twice also ends in the error, since its first
        // pass has set reno.
        if (changed > 0) continue;
        tqzAdsQuery other;
        other.setConnection(&c);
        other.setSqlText(
            QStringLiteral("SELECT reno FROM upal WHERE mindex = :mindex AND knummer = :knummer"));
        other.setParamValue(QStringLiteral("mindex"), mindex);
        other.setParamValue(QStringLiteral("knummer"), vMA->KNUMMER);
        other.open();
        if (!other.isEmpty())
            throw EmopdmError(
                QStringLiteral("Palettenkonto-Zeile %1 ist bereits mit Rechnung \"%2\" abgerechnet.")
                    .arg(mindex)
                    .arg(other.field(0)->asString()));
    }
    struct Group {
        Variant art, artikelnr;
        int saldo;
    };
    // The sums are copied out and the query is gone before the first insert. The counter rows go
    // into the same table under the same reno and would otherwise mix with what is being read.
    std::vector<Group> groups;
    {
        tqzAdsQuery q;
        q.setConnection(&c);
        q.setSqlText(
            QStringLiteral("SELECT reno, art, artikelnr, SUM(saldo) AS saldo FROM upal WHERE reno = :reno "
                           "GROUP BY reno, art, artikelnr"));
        q.setParamValue(QStringLiteral("reno"), buno);
        q.open();
        for (q.first(); !q.eof(); q.next())
            groups.push_back({q.fieldByName(QStringLiteral("art"))->value(),
                              q.fieldByName(QStringLiteral("artikelnr"))->value(),
                              q.fieldByName(QStringLiteral("saldo"))->asInteger()});
    }
    const int nl = flogonuserdata ? flogonuserdata->vNL : 0;
    const int user = flogonuserdata ? flogonuserdata->vUSERID : 0;
    const QString erfasser = flogonuserdata ? flogonuserdata->vANMELDERNAME : QString();
    for (const Group& g : groups) {
        // Records the invoice's rows in upalre without the counter rows. The statement depends
        // only on the booking number, so it runs again for each further group, and the conflict
        // clause turns the repeat into an update instead of a duplicate.
        c.execute(QStringLiteral(
                      "INSERT INTO upalre (palpos, palindex, renummer, eingang, ausgang) "
                      "SELECT COALESCE(apos, ''), mindex, COALESCE(reno, ''), eingang, ausgang FROM upal "
                      "WHERE reno = ? AND COALESCE(apos, '') <> 'GEGENBUCHUNG' "
                      "ON CONFLICT (palindex, renummer, palpos) DO UPDATE SET eingang = excluded.eingang, "
                      "ausgang = excluded.ausgang"),
                  {buno});
        // The counter row mirrors the sum: a saldo of 12 gives eingang 0, ausgang 12 and saldo
        // -12, while -5 gives eingang 5, ausgang 0 and saldo 5. Each group then adds up to 0.
        const int b = g.saldo;
        c.execute(QStringLiteral(
                      "INSERT INTO upal (nl, status, lager, storno, typ, nbuchung, modul, users, datum, "
                      "knummer, k_kurz, art, artikelnr, apos, reno, eingang, ausgang, saldo, erfasser, "
                      "erdatum, redatum, text) VALUES (?, 0, 0, 0, 1, 1, 5, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                      "?, ?, ?, ?, ?)"),
                  {nl, user, invoiceDate, vMA->KNUMMER, vMA->KKURZ.str(), g.art, g.artikelnr,
                   kopdmCounterBooking, buno, b < 0 ? -b : 0, b > 0 ? b : 0, -b, erfasser,
                   Variant::fromDate(qz::rtl::Date()), invoiceDate,
                   QStringLiteral("AUTOMATISCHE BUCHUNG NACH RE/GU ERSTELLUNG")});
    }
}

// Works through the orders collected by updateOrders, once each. Both callbacks are optional, and
// an exception from one can no longer undo the booking, which is committed by now.
void TopDM::callHost(tqzBUM* vMA, const HostCalls& vhost) {
    const OpdmSide side = opdmSideOf(vMA->OPA);
    const QString user = flogonuserdata ? flogonuserdata->vANMELDERNAME.toUpper() : QString();
    for (int i = 0; i < vhost.orders.size(); ++i) {
        const QString& order = vhost.orders[i];
        progress(QStringLiteral("BSG PRÜFEN (%1 von %2)").arg(i + 1).arg(vhost.orders.size()));
        if (ffuncSendungstatus)
            ffuncSendungstatus(order, qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), qz::rtl::Date()),
                               QStringLiteral("BUCHUNG: ") + vMA->BUNO.str() +
                                   QStringLiteral(" ERSTELLT durch: ") + user,
                               0, 0, QString(), 0, 0);
        // Example for OPA 1 with the script answer "feld=1": the assignments read "S_SBU=0,
        // s_sgu=0 ,feld=1". Without an answer they end after the second one.
        if (fPosthread_CREATE)
            fPosthread_CREATE(order, 0, true, true,
                              QStringLiteral("S_SBU=0, ") + side.flag + QStringLiteral("=0 ") +
                                  vhost.xtraFields,
                              kopdmHostTimeout);
    }
}
