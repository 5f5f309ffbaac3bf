/*
 * Keeps one booking in memory, a master record with its lines in DETAIL, loads it from two
 * datasets and appends it to two datasets with tax, totals and foreign currency worked out anew.
 * On saving, the master record is appended first, the currency is settled across the lines, each
 * line is taxed and posted, and the sums per tax code then fill the master, which is posted last.
 * Two memory tables carry additional fields between the datasets and the object, matched by name.
 * Script hooks run after construction and just before a record is posted, while a data source
 * points at that record.
 */
#include "erpmodules/qzOPDetailsUnit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/qzForm.h"
#include "foundation/ztools_blob.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <algorithm>
#include <array>
#include <cmath>

using qz::db::Dataset;
using qz::db::Field;
using qz::rtl::TDateTime;
using qz::rtl::Variant;

namespace {

// The limit itself counts as no date: 100 reads as 0 and is written as null, 100.5 is kept.
// Reading and writing share it, so a missing date survives a load and a save as null.
constexpr double kqzbumNoDate = 100;
// A stored foreign amount this close to the computed one is kept (the old system's tolerance).
constexpr long double kqzbumFwTolerance = 0.0144L;
// Marker of "lines with different rates" while the master's rate is fixed.
constexpr double kqzbumMixedRates = -2;

// The two directions in numbers, as FWCALC_System_2_Fremdwahrung applies them: 100 in system
// currency at rate 1.25 gives 125 under type 1 and 80 under type 2.
const QString kqzbumFwcalcDescription = QStringLiteral(
    "Handhabung vom Umrechnungskurs:\r"
    "1 = Kurs bezieht sich auf Systemwährung, 1 Einheit Systemwährung = x,xx# Fremdwährung\r"
    "2 = Kurs bezieht sich auf Fremdwährung, 1 Einheit der Fremdwährung = x,xx der Systemwährung");

// The field of d named by the string literal name, or null. A save writes the same few dozen
// fields of the same datasets again and again: the answers are kept per dataset while its
// fields stay (its fields stamp), for the last few datasets of the thread.
Field* qzbumFind(const Dataset* d, const char* name) {
    struct Fields {
        quint64 stamp = 0;
        // The key is the address of the name, not its text, so callers must pass string literals,
        // which live as long as the program. A reused buffer would return the field of an earlier
        // name. The same text at two addresses merely takes two entries.
        QHash<const char*, Field*> byName;
    };
    constexpr int kDatasetsKept = 4;
    // One cache per thread, so no lock is needed.
    thread_local std::array<Fields, kDatasetsKept> kept;
    thread_local int next = 0;
    Fields* fields = nullptr;
    for (Fields& f : kept)
        if (f.stamp == d->fieldsStamp()) fields = &f;
    if (!fields) {
        // Slots are reused in turn: with four datasets kept, a fifth takes the place of the first,
        // whose names are then looked up again when needed.
        fields = &kept[size_t(next)];
        next = (next + 1) % kDatasetsKept;
        fields->stamp = d->fieldsStamp();
        fields->byName.clear();
    }
    if (auto it = fields->byName.constFind(name); it != fields->byName.constEnd()) return *it;
    Field* f = d->findField(QString::fromLatin1(name));
    // A null answer is kept too, so a field the dataset lacks is searched for once, not on each
    // row.
    fields->byName.insert(name, f);
    return f;
}

// The date rule on reading: a non-blank value above 100, else 0.
TDateTime qzbumReadDate(const Dataset* d, const char* name) {
    const Field* f = qzbumFind(d, name);
    if (!f || f->isNull() || f->asString().trimmed().isEmpty()) return 0;
    // A value that does not convert to a date counts as no date, so one bad text does not stop the
    // load.
    try {
        const TDateTime v = f->asDateTime();
        return v > kqzbumNoDate ? v : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// The date rule on writing: above 100 as date, otherwise null.
void qzbumWriteDate(Dataset* d, const char* name, TDateTime value) {
    Field* f = qzbumFind(d, name);
    // A missing field is looked up again through fieldByName for its error; the null from the
    // cache must not be used.
    if (!f) f = d->fieldByName(QString::fromLatin1(name));
    if (value > kqzbumNoDate)
        f->setAsDateTime(value);
    else
        f->clear();
}

QString qzbumString(const Dataset* d, const char* name) {
    const Field* f = qzbumFind(d, name);
    return f ? f->asString() : QString();
}
int qzbumInt(const Dataset* d, const char* name) {
    // Missing, null and unconvertible values come back as 0, so the caller cannot tell them from a
    // stored 0.
    const Field* f = qzbumFind(d, name);
    if (!f || f->isNull()) return 0;
    try {
        return f->asInteger();
    } catch (const std::exception&) {
        return 0;
    }
}
double qzbumCurr(const Dataset* d, const char* name) {
    return qzFieldtmcurr(d, QString::fromLatin1(name));
}

void qzbumSet(Dataset* d, const char* name, const Variant& v) {
    Field* f = qzbumFind(d, name);
    if (!f) f = d->fieldByName(QString::fromLatin1(name)); // raises the error that names the field
    f->setValue(v);
}

// Copies the fields of vfrom's current record that vto also has into vto's current record.
void qzbumCopyShared(const Dataset* vfrom, Dataset* vto) {
    // The loop runs over the source's fields: a field found in vto alone keeps its value. vto must
    // already be in edit or append state, as the callers see to.
    for (const Field* f : vfrom->fields())
        if (Field* t = vto->findField(f->fieldName())) t->setValue(f->value());
}

// The dynamic-field table takes the shared fields of the row (edit, set, post; an empty table
// gets its first record so).
void qzbumTakeDynfields(qz::memtable::MemTable* vtable, const Dataset* vrow) {
    // A table that was not opened means there are no additional fields to carry, and the row is
    // passed over.
    if (!vtable || !vtable->active()) return;
    if (vtable->isEmpty())
        vtable->append();
    else
        vtable->edit();
    // A further row edits the current record instead of adding one, so while lines are loaded a
    // shared field shows the value of the line read last.
    for (Field* f : vtable->fields())
        if (const Field* s = vrow->findField(f->fieldName())) f->setValue(s->value());
    vtable->post();
}

} // namespace

QString qzbumText(const char* vkey) {
    return tqzBaseRibbonForm::_(qzMainRibbonForm(), QString::fromLatin1(vkey));
}

QString qzbumTextWith(const char* vkey, const QString& varg) {
    const QString text = qzbumText(vkey);
    try {
        // If the text and its argument do not fit together, the unformatted text is returned, so a
        // badly worded message does not hide the error it reports.
        return qz::rtl::Format(text, {Variant(varg)});
    } catch (const std::exception&) {
        return text;
    }
}

// ---------------------------------------------------------------- creation

tqzBUM::tqzBUM(qz::rtl::Component* AOwner, Dataset* myNLDATEN, tqzADSSQLfunctionContainer* mySQL,
               tZVrax3Ini* myINI, t_qz_togonuserdata* myLogonuserData,
               f_event_Triggersystem_Run_OnFunction myTriggerCall)
    : qz::rtl::Component(AOwner), fZINI(myINI), fsql(mySQL), fqzNLDATEN(myNLDATEN),
      fLogonuserData(myLogonuserData), fTriggersystem_Run_OnFunction(std::move(myTriggerCall)) {
    dqzbum_master = new qz::db::DataSource(this);
    dqzbum_master->setName(QStringLiteral("dqzbum_master"));
    dqzbum_detail = new qz::db::DataSource(this);
    dqzbum_detail->setName(QStringLiteral("dqzbum_detail"));
    dynfields_master = new qz::memtable::MemTable(this);
    dynfields_master->setName(QStringLiteral("dynfields_master"));
    dynfields_detail = new qz::memtable::MemTable(this);
    dynfields_detail->setName(QStringLiteral("dynfields_detail"));
    // The setting is handed over with "1" as its default, and a value other than "1" turns the
    // automatic off. Without fZINI the member keeps its initial value.
    if (fZINI)
        fAutoFremdwahrungUpdateFields =
            fZINI
                ->checkcreatevalue(105, 0, QStringLiteral("setup"),
                                   QStringLiteral("fremdwahrungautoupdatefields"),
                                   QStringLiteral("Automatisch Fremdwährung in OP und Details übernehmen, "
                                                  "überall gleichen Kurs verwenden!"),
                                   Variant(QStringLiteral("1")))
                .toString()
                .trimmed() == QLatin1String("1");
    // Has to come after the two tables are created, because the hook is told that they are
    // available. The clean() below then empties them if they were opened, so records added by the
    // hook do not stay.
    runHook(QStringLiteral("dynfields"),
            QStringLiteral("dynfields_master + dynfields_detail kbmmemtables available"));
    clean();
}

tqzBUM* tqzBUM::qzCreate(qz::rtl::Component* AOwner, Dataset* myNLDATEN, tqzADSSQLfunctionContainer* mySQL,
                         tZVrax3Ini* myINI, t_qz_togonuserdata* myLogonuserData,
                         f_event_Triggersystem_Run_OnFunction myTriggerCall) {
    return new tqzBUM(AOwner, myNLDATEN, mySQL, myINI, myLogonuserData, std::move(myTriggerCall));
}

tqzBUM::~tqzBUM() {
    // An exception that leaves a destructor would end the program, so it is swallowed here.
    try {
        clean();
    } catch (...) {
    }
    // After a normal clean() the list is already empty; this frees the lines that remain if
    // clean() threw before it reached clean_Details.
    qDeleteAll(DETAIL);
    DETAIL.clear();
}

void tqzBUM::runHook(const QString& vname, const QString& vdescription) {
    if (!fTriggersystem_Run_OnFunction) return;
    QString info = vdescription;
    if (!info.trimmed().isEmpty()) info += QLatin1Char('\r');
    // The handler gets a routine name built from vname, for example "qzBUM_detail_before_post",
    // and the description with the parameters on a line of its own. Without a handler the method
    // returns at once.
    info += QStringLiteral("QZBUM Init Script for \"") + vname + QStringLiteral("\", Params:");
    fTriggersystem_Run_OnFunction(this, kqzbumScriptModul, QStringLiteral("qzBUM_") + vname, info, QString(),
                                  {}, {});
}

// ---------------------------------------------------------------- record

void tqzBUM::clean() {
    // Run by the constructor, the destructor and at the start of a load, so one object can take
    // several bookings in turn without keeping lines of the previous one.
    BUNO = QString();
    apos = QString();
    NL = 0;
    ZZIELTEXT = QString();
    ZZIELTAGE = 0;
    REDATUM = M1DATUM = M2DATUM = M3DATUM = 0;
    KNUMMER = 0;
    KKURZ = QString();
    APID = MSTUFE = status = MODUL = ART = 0;
    BNETTO = BSTEUER = BSTEUERFREI = BBRUTTO = BBEZAHLT = BOFFEN = 0;
    buchwahrung = QString();
    FWCODE = QString();
    FWBNETTO = FWBSTEUER = FWBSTEUERFREI = FWBBRUTTO = FWBBEZAHLT = FWBOFFEN = 0;
    BZDATUM = 0;
    IOSTATUS = 0;
    IODATUM = 0;
    TEXT1.clear();
    TEXT2.clear();
    BUTEXT.clear();
    vUSERID = sepa_status = sepa_nr = 0;
    for (qz::memtable::MemTable* t : {dynfields_master, dynfields_detail})
        if (t && t->active()) t->emptyTable();
    clean_Details();
    LINKS.clear();
}

void tqzBUM::clean_Details() {
    try {
        // takeFirst removes the pointer from the list before the line is deleted, so DETAIL does
        // not hold a pointer to a freed line.
        while (!DETAIL.isEmpty())
            delete DETAIL.takeFirst();
    } catch (...) {
        DETAIL.clear();
    }
}

int tqzBUM::AddDetail() {
    // DETAIL owns the new line until clean_Details deletes it. The list stores pointers, so a
    // reference to a line stays valid while further lines are added.
    DETAIL.append(new tqzBUD);
    return int(DETAIL.size()) - 1;
}

int tqzBUM::Getdetailcount() {
    int count = 0;
    for (const tqzBUD* d : DETAIL)
        if (d) ++count;
    // Null entries are left out of the count and reported: three entries with one null show the
    // message and return 2. The loops that save skip such entries as well.
    if (count != DETAIL.size()) qz::ui::showMessage(QStringLiteral("error on detailcount"));
    return count;
}

QString tqzBUM::getREDATUMasstring() const {
    if (REDATUM <= kqzbumNoDate) return QString();
    return qz::rtl::FormatDateTime(QStringLiteral("dd.mm.yyyy"), REDATUM);
}

// ---------------------------------------------------------------- loading

void tqzBUM::LoadfromDataset(Dataset* vmaster, Dataset* vdetail, bool vfilterdetail) {
    // Must come first, since the lines below are appended to DETAIL. The master is read at its
    // current record and is not moved, so the caller has to position it.
    clean();
    const Dataset* m = vmaster;
    BUNO = qzbumString(m, "BUNO");
    apos = qzbumString(m, "A_POS");
    NL = qzbumInt(m, "NL");
    OPA = qzbumInt(m, "OPA");
    BUTEXT = qzbumString(m, "BUTEXT");
    ZZIELTEXT = qzbumString(m, "ZZIELTEXT");
    REDATUM = qzbumReadDate(m, "REDATUM");
    M1DATUM = qzbumReadDate(m, "M1DATUM");
    M2DATUM = qzbumReadDate(m, "M2DATUM");
    M3DATUM = qzbumReadDate(m, "M3DATUM");
    // This stamp does not follow the date rule: a value of 100 or less is kept, and a conversion
    // error is passed on to the caller.
    if (const Field* f = m->findField(QStringLiteral("erstell_datum")); f && !f->isNull())
        erstell_datum = f->asDateTime();
    else
        erstell_datum = 0;
    KNUMMER = qzbumInt(m, "KNUMMER");
    KKURZ = qzbumString(m, "KKURZ");
    APID = qzbumInt(m, "APID");
    MSTUFE = qzbumInt(m, "MSTUFE");
    status = qzbumInt(m, "STATUS");
    MODUL = qzbumInt(m, "MODUL");
    ART = qzbumInt(m, "ART");
    BNETTO = qzbumCurr(m, "BNETTO");
    BSTEUER = qzbumCurr(m, "BSTEUER");
    BSTEUERFREI = qzbumCurr(m, "BSTEUERFREI");
    BBRUTTO = qzbumCurr(m, "BBRUTTO");
    BBEZAHLT = qzbumCurr(m, "BBEZAHLT");
    FWKURS = qzFieldtmcurr6(m, QStringLiteral("FWKURS"));
    FWBNETTO = qzbumCurr(m, "FWBNETTO");
    FWBSTEUER = qzbumCurr(m, "FWBSTEUER");
    FWBSTEUERFREI = qzbumCurr(m, "FWBSTEUERFREI");
    FWBBRUTTO = qzbumCurr(m, "FWBBRUTTO");
    FWBBEZAHLT = qzbumCurr(m, "FWBBEZAHLT");
    FWCODE = qzbumString(m, "FWCODE");
    buchwahrung = qzbumString(m, "BUCHWAHRUNG");
    BZDATUM = qzbumReadDate(m, "BZDATUM");
    IODATUM = qzbumReadDate(m, "IODATUM");
    IOSTATUS = qzbumInt(m, "IOSTATUS");
    TEXT1 = qzbumString(m, "TEXT1");
    TEXT2 = qzbumString(m, "TEXT2");
    vUSERID = qzbumInt(m, "VUSERID");
    sepa_status = qzbumInt(m, "sepa_status");
    sepa_nr = qzbumInt(m, "sepa_nr");
    qzbumTakeDynfields(dynfields_master, vmaster);

    if (vfilterdetail) {
        // The number is a quoted literal of the filter: an apostrophe in it stays inside.
        QString quoted = BUNO.str();
        quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
        // Lines with another STATUS are left out, and the filter stays set after the load. With
        // vfilterdetail false the dataset is read as the caller has restricted it. A number such
        // as A'7 goes into the filter as 'A''7'.
        vdetail->setFilter(QStringLiteral("BUNO='") + quoted + QStringLiteral("' and STATUS=1"));
        vdetail->setFiltered(true);
    }
    // Walks the whole detail dataset and leaves it at its end.
    for (vdetail->first(); !vdetail->eof(); vdetail->next()) {
        tqzBUD& d = *DETAIL[AddDetail()];
        const Dataset* r = vdetail;
        d.mindex = qzbumInt(r, "MINDEX");
        d.Omindex = qzbumInt(r, "OMINDEX");
        d.apos = qzbumString(r, "A_POS");
        d.DATUM = qzbumReadDate(r, "DATUM");
        d.text = qzbumString(r, "TEXT");
        d.ARTIKEL = qzbumString(r, "ARTIKEL");
        d.MEMO = qzbumString(r, "MEMO");
        d.einzelpreis = qzbumCurr(r, "EINZELPREIS");
        d.menge = qzbumCurr(r, "MENGE");
        d.BNETTO = qzbumCurr(r, "BNETTO");
        d.BSTEUER = qzbumCurr(r, "BSTEUER");
        d.BSTEUERFREI = qzbumCurr(r, "BSTEUERFREI");
        d.BBRUTTO = qzbumCurr(r, "BBRUTTO");
        d.FWCODE = qzbumString(r, "FWCODE");
        d.FWBNETTO = qzbumCurr(r, "FWBNETTO");
        d.FWBSTEUER = qzbumCurr(r, "FWBSTEUER");
        d.FWBSTEUERFREI = qzbumCurr(r, "FWBSTEUERFREI");
        d.FWBBRUTTO = qzbumCurr(r, "FWBBRUTTO");
        d.FWKURS = qzFieldtmcurr6(r, QStringLiteral("FWKURS"));
        d.FWTEXT = qzbumString(r, "FWBN_TEXT");
        d.status = qzbumInt(r, "STATUS");
        d.IOSTATUS = qzbumInt(r, "IOSTATUS");
        d.IODATUM = qzbumReadDate(r, "IODATUM");
        d.stcode = qzbumInt(r, "STCODE");
        d.ART = qzbumInt(r, "ART");
        d.kst = qzbumString(r, "KST");
        d.kostenstelle = qzbumString(r, "KOSTENSTELLE");
        d.bkok = qzbumInt(r, "BKOK");
        d.bkuserid = qzbumInt(r, "bkuserid");
        // A missing or null stamp leaves the new line's initial value alone; saveDetail does not
        // write a stamp of 0.
        if (const Field* f = r->findField(QStringLiteral("bkdtstamp")); f && !f->isNull())
            d.bkdtstamp = f->asDateTime();
        d.bkno = qzbumInt(r, "bkno");
        d.sepa_status = qzbumInt(r, "sepa_status");
        d.sepa_nr = qzbumInt(r, "sepa_nr");
        d.vsort = qzbumInt(r, "vsort");
        qzbumTakeDynfields(dynfields_detail, vdetail);
    }
}

// ---------------------------------------------------------------- saving

bool tqzBUM::SavetoDataset(Dataset* vmaster, Dataset* vdetail, bool vdoPostMaster) {
    // One state of the settings and of the tax codes for the whole save.
    const tZVrax3Ini::Snapshot settings(fZINI.data());
    // The destructor ends the tax code cache on each way out, the error return included. Outside a
    // save BU_STEUERN therefore reads the table again and sees a changed rate.
    struct TaxCodesOfTheSave {
        tqzBUM* self;
        ~TaxCodesOfTheSave() {
            self->fTaxCodesActive = false;
            self->fTaxCodes.clear();
        }
    } taxCodes{this};
    fTaxCodesActive = true;
    fTaxCodes.clear();
    try {
        // Appends the master and fills what does not depend on the lines. The record stays open
        // while the lines are saved, as its totals are known only afterwards.
        saveMaster(vmaster);
        // Sums, currency code and rate are derived from the lines from here on; values set on the
        // master before do not count.
        BNETTO = BSTEUER = BSTEUERFREI = BBRUTTO = BOFFEN = 0;
        FWCODE = QString();
        FWKURS = FWBNETTO = FWBSTEUER = FWBSTEUERFREI = FWBBRUTTO = FWBOFFEN = 0;
        // Has to run before the loop: it may change a line's FWBNETTO, which saveDetail taxes and
        // the summary adds up.
        fixCurrency();

        // Summary per tax code, in the order in which the codes first occur.
        std::vector<StData> summary;
        // Lines with codes 1, 2, 1 and nets 10, 20, 5 give two entries: code 1 with 15 and code 2
        // with 20.
        for (tqzBUD* line : DETAIL) {
            if (!line) continue;
            auto it = std::find_if(summary.begin(), summary.end(),
                                   [&](const StData& s) { return s.stcode == line->stcode; });
            if (it == summary.end()) {
                summary.push_back(StData{line->stcode});
                // push_back may move the vector's elements and make the old iterator invalid, so
                // it is taken anew.
                it = summary.end() - 1;
            }
            it->netto += line->BNETTO;
            it->fwnetto += line->FWBNETTO;
            saveDetail(vdetail, *line);
        }
        totalMaster(summary);

        qzbumSet(vmaster, "BNETTO", BNETTO);
        qzbumSet(vmaster, "BSTEUER", BSTEUER);
        qzbumSet(vmaster, "BSTEUERFREI", BSTEUERFREI);
        qzbumSet(vmaster, "BBRUTTO", BBRUTTO);
        qzbumSet(vmaster, "FWCODE", FWCODE.str());
        // "*" stands for lines in different currencies. Their amounts cannot be added up, so rate
        // and foreign totals are not written.
        if (FWCODE.str() != QLatin1String("*")) {
            qzbumSet(vmaster, "FWKURS", FWKURS);
            qzbumSet(vmaster, "FWBNETTO", FWBNETTO);
            qzbumSet(vmaster, "FWBSTEUER", FWBSTEUER);
            qzbumSet(vmaster, "FWBSTEUERFREI", FWBSTEUERFREI);
            qzbumSet(vmaster, "FWBBRUTTO", FWBBRUTTO);
        }
        // Filled in when blank, trimmed and in capitals: " eur " becomes "EUR". The object keeps
        // the value after the save.
        if (buchwahrung.trimmed().isEmpty() && fqzNLDATEN && fqzNLDATEN->active())
            buchwahrung = qzbumString(fqzNLDATEN.data(), "SYSTEMWAEHRUNG").trimmed().toUpper();
        qzbumSet(vmaster, "BUCHWAHRUNG", buchwahrung.str());

        // Copied after the totals, so an additional field with the name of a regular one
        // overwrites what was set above.
        if (dynfields_master->active() && !dynfields_master->isEmpty()) {
            dynfields_master->first();
            qzbumCopyShared(dynfields_master, vmaster);
        }
        // The data source points at the record just for the hook, which sees the finished values
        // and can still change them before the post.
        dqzbum_master->setDataSet(vmaster);
        runHook(QStringLiteral("master_before_post"), QStringLiteral("dqzbum_master.dataset in edit"));
        dqzbum_master->setDataSet(nullptr);
        // With vdoPostMaster false the record stays open and the caller has to post it. The lines
        // have been posted by then.
        if (vdoPostMaster) vmaster->post();
        return true;
    } catch (const std::exception& e) {
        // A hook may throw while a data source is still attached, so both are detached here.
        // Nothing already posted is taken back: on false the caller must reckon with posted lines
        // and an open master record.
        dqzbum_master->setDataSet(nullptr);
        dqzbum_detail->setDataSet(nullptr);
        qz::ui::messageDlg(QStringLiteral("Beim verbuchen von \"") + BUNO.str() +
                               QStringLiteral("\" ist folgender Fehler aufgetreten:\r\r") +
                               qz::rtl::messageOf(e),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
}

void tqzBUM::saveMaster(Dataset* m) {
    m->append();
    qzbumSet(m, "BUNO", BUNO.str());
    qzbumSet(m, "A_POS", apos.str());
    qzbumSet(m, "NL", NL);
    qzbumSet(m, "OPA", OPA);
    qzbumSet(m, "BUTEXT", BUTEXT);
    qzbumSet(m, "ZZIELTEXT", ZZIELTEXT.str());
    // Optional: a table without this field is accepted. A field missing from the plain qzbumSet
    // calls raises an error that ends the save.
    if (qzbumFind(m, "ZZIELTAGE")) qzbumSet(m, "ZZIELTAGE", ZZIELTAGE);
    qzbumWriteDate(m, "REDATUM", REDATUM);
    qzbumWriteDate(m, "M1DATUM", M1DATUM);
    qzbumWriteDate(m, "M2DATUM", M2DATUM);
    qzbumWriteDate(m, "M3DATUM", M3DATUM);
    qzbumWriteDate(m, "BZDATUM", BZDATUM);
    qzbumWriteDate(m, "IODATUM", IODATUM);
    qzbumSet(m, "KNUMMER", KNUMMER);
    qzbumSet(m, "KKURZ", KKURZ.str());
    qzbumSet(m, "APID", APID);
    qzbumSet(m, "MSTUFE", MSTUFE);
    qzbumSet(m, "STATUS", status);
    qzbumSet(m, "MODUL", MODUL);
    qzbumSet(m, "ART", ART);
    qzbumSet(m, "IOSTATUS", IOSTATUS);
    qzbumSet(m, "BBEZAHLT", BBEZAHLT);
    qzbumSet(m, "TEXT1", TEXT1);
    qzbumSet(m, "TEXT2", TEXT2);
    qzbumSet(m, "VUSERID", vUSERID);
    qzbumSet(m, "OPE", 0);
    qzbumSet(m, "STORNO_OPE", 0);
    qzbumSet(m, "BKNO", BKNO);
    qzbumSet(m, "sepa_status", sepa_status);
    // The amount is reset for status 0 where the table has the field; with another status it is
    // left as append set it.
    if (sepa_status == 0)
        if (Field* f = qzbumFind(m, "sepa_betrag")) f->setAsFloat(0);
    qzbumSet(m, "sepa_nr", sepa_nr);
    // 0 means no stamp is known, and the field is then left as append set it.
    if (erstell_datum != 0) m->fieldByName(QStringLiteral("erstell_datum"))->setAsDateTime(erstell_datum);
}

void tqzBUM::fixCurrency() {
    if (fAutoFremdwahrungUpdateFields) {
        // Automatic mode: the first line with both a code and a positive rate decides for the
        // whole booking. With a blank line, then USD at 1.1, then CHF at 0.95, the three lines
        // become USD at 1.1.
        for (const tqzBUD* line : DETAIL) {
            if (!line || line->FWCODE.trimmed().isEmpty() || line->FWKURS <= 0) continue;
            FWCODE = line->FWCODE.trimmed();
            FWKURS = qztmcurr6(line->FWKURS);
            break;
        }
        // Without such a line there is nothing to spread, and the lines keep their values.
        if (FWCODE.trimmed().isEmpty() || FWKURS <= 0) return;
        for (tqzBUD* line : DETAIL) {
            if (!line) continue;
            line->FWCODE = FWCODE.str();
            line->FWKURS = FWKURS;
            // The stored foreign net is passed in as well, since a value close enough to the
            // computed one is kept.
            line->FWBNETTO = FWCALC_System_2_Fremdwahrung(line->FWBNETTO, line->BNETTO, FWKURS, false);
        }
        return;
    }
    // Without the automatic the lines stay as they are and just the master's code and rate are
    // found. USD, blank, USD gives USD; USD and CHF give "*", which no later line changes back.
    for (const tqzBUD* line : DETAIL) {
        if (!line) continue;
        const QString code = line->FWCODE.trimmed();
        if (!code.isEmpty()) {
            if (FWCODE.isEmpty())
                FWCODE = code;
            else if (FWCODE.str() != QLatin1String("*") && FWCODE.str() != code)
                FWCODE = QStringLiteral("*");
        }
        // A rate of 0 counts as not given. The marker is needed because 0 means "none yet" here:
        // with 1.1, 0.95, 1.2 a reset to 0 after the second line would let the third set 1.2 as if
        // it were common to them.
        if (line->FWKURS != 0) {
            if (FWKURS == 0)
                FWKURS = line->FWKURS;
            else if (FWKURS != line->FWKURS)
                FWKURS = kqzbumMixedRates;
        }
    }
    // The marker is for the loop alone; the master gets 0 for lines with different rates.
    if (FWKURS == kqzbumMixedRates) FWKURS = 0;
}

void tqzBUM::taxOrFail(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto) {
    // Turns a false result into an exception, so that a line with an unknown tax code ends the
    // whole save in SavetoDataset's handler.
    if (!BU_STEUERN(vstcode, vnetto, vsteuer, vsteuerfrei, vbrutto))
        throw qz::db::EDatabaseError(qzbumTextWith(kqzbumStcodeNotFound, QString::number(vstcode)));
}

void tqzBUM::saveDetail(Dataset* r, tqzBUD& d) {
    r->append();
    // Tax, tax-free part and gross are computed from the net in both currencies, replacing what
    // the line held. fixCurrency must have settled FWBNETTO before this.
    taxOrFail(d.stcode, d.BNETTO, d.BSTEUER, d.BSTEUERFREI, d.BBRUTTO);
    taxOrFail(d.stcode, d.FWBNETTO, d.FWBSTEUER, d.FWBSTEUERFREI, d.FWBBRUTTO);
    qzbumSet(r, "BUNO", BUNO.str());
    qzbumSet(r, "NL", NL);
    qzbumSet(r, "KKURZ", KKURZ.str());
    qzbumSet(r, "MODUL", MODUL);
    qzbumSet(r, "KNUMMER", KNUMMER);
    qzbumSet(r, "MART", ART);
    qzbumSet(r, "OPA", OPA);
    qzbumSet(r, "OPE", 0);
    qzbumSet(r, "STORNO_OPE", 0);
    // MINDEX is the line's own key where the table numbers its rows (OP_U, tOPU): the order
    // line's key only goes to OMINDEX there, since keys of revenue and cost lines may be equal.
    if (Field* f = qzbumFind(r, "MINDEX"); f && f->dataType() != qz::db::FieldType::AutoInc) {
        try {
            f->setAsInteger(d.mindex);
        } catch (const std::exception&) {
        }
    }
    // An origin key already known is passed on, otherwise the line's own key becomes the origin:
    // OMINDEX 0 with MINDEX 17 writes 17, OMINDEX 5 with MINDEX 17 writes 5.
    qzbumSet(r, "OMINDEX", d.Omindex != 0 ? d.Omindex : d.mindex);
    qzbumSet(r, "A_POS", d.apos.str());
    qzbumSet(r, "ARTIKEL", d.ARTIKEL.str());
    qzbumSet(r, "TEXT", d.text);
    qzbumSet(r, "MEMO", d.MEMO);
    qzbumSet(r, "KST", d.kst.str());
    qzbumSet(r, "KOSTENSTELLE", d.kostenstelle.str());
    qzbumWriteDate(r, "DATUM", d.DATUM);
    qzbumSet(r, "EINZELPREIS", qztmcurr(d.einzelpreis));
    qzbumSet(r, "MENGE", qztmcurr(d.menge));
    qzbumSet(r, "BNETTO", qztmcurr(d.BNETTO));
    qzbumSet(r, "BSTEUER", qztmcurr(d.BSTEUER));
    qzbumSet(r, "BSTEUERFREI", qztmcurr(d.BSTEUERFREI));
    qzbumSet(r, "BBRUTTO", qztmcurr(d.BBRUTTO));
    qzbumSet(r, "FWCODE", d.FWCODE.str());
    qzbumSet(r, "FWBNETTO", qztmcurr(d.FWBNETTO));
    qzbumSet(r, "FWBSTEUER", qztmcurr(d.FWBSTEUER));
    qzbumSet(r, "FWBSTEUERFREI", qztmcurr(d.FWBSTEUERFREI));
    qzbumSet(r, "FWBBRUTTO", qztmcurr(d.FWBBRUTTO));
    qzbumSet(r, "FWKURS", qztmcurr6(d.FWKURS));
    qzbumSet(r, "FWBN_TEXT", d.FWTEXT.str());
    qzbumSet(r, "STATUS", d.status);
    qzbumSet(r, "VBWA", d.vBWA);
    qzbumSet(r, "vTARIFINFO", d.vtarifinfo);
    qzbumSet(r, "STCODE", d.stcode);
    qzbumSet(r, "IOSTATUS", d.IOSTATUS);
    qzbumSet(r, "ART", d.ART);
    qzbumSet(r, "BKOK", d.bkok);
    qzbumSet(r, "bkuserid", d.bkuserid);
    if (d.bkdtstamp != 0) r->fieldByName(QStringLiteral("bkdtstamp"))->setAsDateTime(d.bkdtstamp);
    qzbumSet(r, "bkno", d.bkno);
    qzbumSet(r, "vsort", d.vsort);
    qzbumSet(r, "sepa_status", d.sepa_status);
    qzbumSet(r, "sepa_nr", d.sepa_nr);

    if (fZINI) {
        const int user = fLogonuserData ? fLogonuserData->vUSERID : 0;
        const QString toursort = fZINI
                                     ->readini(105, user, QStringLiteral("SAMMELBUCHUNG"),
                                               QStringLiteral("TOURSORT"), Variant(QStringLiteral("0")))
                                     .toString()
                                     .trimmed();
        // The tour is looked up by the line's A_POS, with apostrophes doubled for the quoted
        // literal, and written where the table has a TOUR field.
        if (toursort == QLatin1String("1") && fsql) {
            QString quoted = d.apos.str();
            quoted.replace(QLatin1Char('\''), QStringLiteral("''"));
            const Variant tour = fsql->numberofSQL(
                QStringLiteral("select A_TOUR from POSITIONEN where A_POS='") + quoted + QStringLiteral("'"),
                QString());
            if (Field* f = r->findField(QStringLiteral("TOUR"))) f->setAsString(tour.toString());
        }
    }
    // Comes after the regular fields, so a shared name takes the value of the table's first
    // record.
    if (dynfields_detail->active() && !dynfields_detail->isEmpty()) {
        dynfields_detail->first();
        qzbumCopyShared(dynfields_detail, r);
    }
    dqzbum_detail->setDataSet(r);
    runHook(QStringLiteral("detail_before_post"), QStringLiteral("dqzbum_detail.dataset in edit"));
    dqzbum_detail->setDataSet(nullptr);
    // Posts the line at once; the next call starts its own record with append.
    r->post();
}

void tqzBUM::totalMaster(const std::vector<StData>& vsummary) {
    BNETTO = BBRUTTO = BSTEUER = BSTEUERFREI = 0;
    FWBNETTO = FWBBRUTTO = FWBSTEUER = FWBSTEUERFREI = 0;
    const bool mixed = FWCODE.str() == QLatin1String("*");
    // The entries are taken by copy, as taxOrFail writes its results into them and the caller's
    // summary is const.
    for (StData s : vsummary) {
        // Tax is computed on the sum per code, not added up from the lines, so rounding can make
        // the two differ. With 15 at rate 19 and 20 at rate 0 the totals are net 35, tax 2.85,
        // tax-free 20 and gross 37.85.
        taxOrFail(s.stcode, s.netto, s.steuer, s.steuerfrei, s.brutto);
        if (!mixed) taxOrFail(s.stcode, s.fwnetto, s.fwsteuer, s.fwsteuerfrei, s.fwbrutto);
        BNETTO += qztmcurr(s.netto);
        BSTEUER += qztmcurr(s.steuer);
        BSTEUERFREI += qztmcurr(s.steuerfrei);
        BBRUTTO += qztmcurr(s.brutto);
        if (mixed) continue;
        FWBNETTO += qztmcurr(s.fwnetto);
        FWBSTEUER += qztmcurr(s.fwsteuer);
        FWBSTEUERFREI += qztmcurr(s.fwsteuerfrei);
        FWBBRUTTO += qztmcurr(s.fwbrutto);
    }
}

// ---------------------------------------------------------------- taxes and currency

bool tqzBUM::BU_STEUERN(int vstcode, double vnetto, double& vsteuer, double& vsteuerfrei, double& vbrutto) {
    if (!fsql || !fsql->ADSConnection())
        throw qz::db::EDatabaseError(QStringLiteral("tqzBUM.BU_STEUERN: no SQL helper"));
    TaxCode code;
    // The cache is used during a save only. It also keeps codes that were not found, so those are
    // not read again either.
    if (!fTaxCodesActive) {
        code = readTaxCode(vstcode);
    } else if (auto it = fTaxCodes.constFind(vstcode); it != fTaxCodes.constEnd()) {
        code = *it;
    } else {
        code = readTaxCode(vstcode);
        fTaxCodes.insert(vstcode, code);
    }
    if (!code.found) {
        // Shows the message itself and returns false with the three results untouched; callers
        // must check the return value before using them.
        qz::ui::messageDlg(qzbumTextWith(kqzbumStcodeNotFound, QString::number(vstcode)),
                           qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    const double netto = qztmcurr(vnetto);
    const double rate = code.rate;
    // The rate decides, not the sign of the amount. Net 200 at rate 19 gives tax 38 and gross 238,
    // and -200 gives -38 and -238. At rate 0 the whole net becomes the tax-free part and the gross
    // equals the net.
    if (rate > 0) {
        vsteuer = qztmcurr(static_cast<long double>(netto) / 100 * rate);
        vsteuerfrei = 0;
    } else {
        vsteuer = 0;
        vsteuerfrei = netto;
    }
    vsteuer = qztmcurr(vsteuer);
    vbrutto = qztmcurr(static_cast<long double>(netto) + vsteuer);
    return true;
}

// The code and its rate in one look-up; a missing row reads as code 0 and a null rate as 0.
// A prepared statement kept by the session: every booking reads its codes.
tqzBUM::TaxCode tqzBUM::readTaxCode(int vstcode) {
    tqzAdsConnection* c = fsql->ADSConnection();
    if (!c) throw qz::db::EDatabaseError(QStringLiteral("Tax codes: no database connection"));
    const QString native =
        c->translatedQuery(QStringLiteral("select stcode, steuer from steuercodes where stcode = ?")).sql;
    const std::shared_ptr<qz::db::DriverStatement> st = c->session().prepare(native, true);
    // The prepared statement is used again later, so it is reset on each way out, exceptions
    // included. Being declared after st, the guard runs before the shared pointer lets go of the
    // statement.
    struct Reset {
        qz::db::DriverStatement& st;
        ~Reset() { st.reset(); }
    } reset{*st};
    st->bind(0, vstcode);
    TaxCode code;
    if (!st->step()) return code;
    // The values as the fields of a query on the table would hold them.
    const auto value = [&](int vcolumn) { return st->value(vcolumn, st->column(vcolumn).type); };
    code.found = (st->isNull(0) ? 0 : value(0).toInt()) == vstcode;
    // A null rate becomes 0, which BU_STEUERN treats as tax-free.
    code.rate = st->isNull(1) ? 0 : value(1).toDouble();
    return code;
}

double tqzBUM::FWCALC_System_2_Fremdwahrung(double& vfwwert, double vBetrag, double vKurs,
                                            bool vDoCalcReverse) {
    int type = 1;
    if (fZINI) {
        try {
            bool ok = false;
            type = fZINI
                       ->checkcreatevalue(-1, -1, QStringLiteral("setup"), QStringLiteral("fwcalctype"),
                                          kqzbumFwcalcDescription, Variant(QStringLiteral("1")))
                       .toString()
                       .trimmed()
                       .toInt(&ok);
            // Text that is no number, or a number other than 1 and 2, falls back to type 1, as
            // does an error while reading the setting.
            if (!ok || (type != 1 && type != 2)) type = 1;
        } catch (const std::exception&) {
            type = 1;
        }
    }
    const long double amount = qztmcurr4(vBetrag);
    const long double rate = qztmcurr6(vKurs);
    // A rate that rounds to 0 cannot convert anything: the stored value stands.
    if (rate == 0) return vfwwert;
    // Reversing swaps the operation of the type: type 1 multiplies and its reverse divides, type 2
    // divides and its reverse multiplies. 125 at rate 1.25 with type 1 reversed gives 100.
    const bool multiply = (type == 1) != vDoCalcReverse;
    const double computed = qztmcurr(multiply ? amount * rate : amount / rate);
    // With 125 computed, a stored 125.01 stays, since 0.01 is within the tolerance, while 125.02
    // is replaced. The result is both returned and left in vfwwert.
    if (std::fabs(static_cast<long double>(vfwwert) - computed) <= kqzbumFwTolerance) return vfwwert;
    vfwwert = computed;
    return computed;
}
