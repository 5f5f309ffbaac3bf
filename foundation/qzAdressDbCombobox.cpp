/*
 * Looks up addresses by the short name typed into an edit and carries the match into the bound
 * record. Key events lead to lookup, which fills the drop-down list; leaving, closing the list or
 * Enter lead to doExit, where resolve turns the text into an address and writeBack stores it. Data
 * changes run the other way, from record to text. The handlers share the current address, the
 * lookup lock and the re-entrancy flags: an exit locks the lookup and the next typed character
 * unlocks it. Without a data source, only the current values and the events carry the result.
 */
#include "foundation/qzAdressDbCombobox.h"

#include "foundation/qzForm.h"
#include "foundation/qzLookupSqlTemplate.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QElapsedTimer>

using qz::foundation::rightTrimmed;
using qz::rtl::Variant;
using qz::ui::LookupView;

namespace {

// Two exit processings closer than this are one (leaving, closing the list and Enter follow
// each other).
constexpr qint64 kExitWindowMs = 100;
// Most rows a number or list query reads.
constexpr int kMaxRows = 35;

const QString kNotPercent = QStringLiteral("Searchstring should not start with %");

struct KategorieId {
    Tqzkdkat_Types type;
    int id;
};
// Each id occurs once, so the search from id to type has one answer. Id 0 stands for all
// categories and selects the queries without the kdkat join.
constexpr KategorieId kKategorien[] = {
    {qzkdkat_Auftraggeber, 1},  {qzkdkat_Frachtzahler, 2},
    {qzkdkat_Frachtfuehrer, 3}, {qzkdkat_Agent, 4},
    {qzkdkat_Absender, 5},      {qzkdkat_Empfaenger, 6},
    {qzkdkat_Besteller, 7},     {qzkdkat_Lieferant, 8},
    {qzkdkat_Zolladresse, 10},  {qzkdkat_Zwischenlager, 15},
    {qzkdkat_SGutTerminal, 16}, {qzkdkat_Airline, 20},
    {qzkdkat_Alle, 0},          {qzkdkat_Speditionslagerkunde, 11},
};

// Keys that move through the list or finish the entry. They must not start a lookup on key up,
// which could replace the list the user is moving through.
bool isNavigationKey(int vkey) {
    switch (vkey) {
    case qz::ui::vkPrior:
    case qz::ui::vkNext:
    case qz::ui::vkLeft:
    case qz::ui::vkUp:
    case qz::ui::vkRight:
    case qz::ui::vkDown:
    case qz::ui::vkReturn:
    case qz::ui::vkEscape:
        return true;
    default:
        return false;
    }
}

// Default templates. The number queries compare the short name for equality (a LIKE would let
// "a_b" resolve to "axb" and write a wrong number); the list queries escape the typed text.
QStringList defaultKurzTest0() {
    // With several addresses of one short name the order decides: scalarQuery reads the first row,
    // so of the numbers 17 and 42 the box takes 17.
    return {QStringLiteral("SELECT TOP %1 k_nummer FROM adressen").arg(kMaxRows),
            QStringLiteral("WHERE k_kurz = '%s'"), QStringLiteral("ORDER BY k_nummer")};
}
// The placeholders are filled in order, category id first and short name second. A replacement
// template has to keep that order.
QStringList defaultKurzTest1() {
    return {QStringLiteral("SELECT TOP %1 kdkat.k_nummer FROM kdkat").arg(kMaxRows),
            QStringLiteral("INNER JOIN adressen ON adressen.k_nummer = kdkat.k_nummer"),
            QStringLiteral("WHERE kdkat.katid = %s AND adressen.k_kurz = '%s'"),
            QStringLiteral("ORDER BY kdkat.k_nummer")};
}
QStringList defaultKurzFromNr() {
    return {QStringLiteral("SELECT k_kurz FROM adressen WHERE k_nummer = %s")};
}
QStringList defaultList1() {
    return {QStringLiteral("SELECT TOP %1 adressen.k_kurz FROM kdkat").arg(kMaxRows),
            QStringLiteral("INNER JOIN adressen ON adressen.k_nummer = kdkat.k_nummer"),
            QStringLiteral("WHERE kdkat.katid = %s AND adressen.k_kurz LIKE '%s' ESCAPE '\\'"),
            QStringLiteral("ORDER BY adressen.k_kurz")};
}
QStringList defaultList0() {
    return {QStringLiteral("SELECT TOP %1 k_kurz FROM adressen").arg(kMaxRows),
            QStringLiteral("WHERE k_kurz LIKE '%s' ESCAPE '\\'"), QStringLiteral("ORDER BY k_kurz")};
}

// The line break keeps the last word of one line apart from the first word of the next, so
// template lines need no trailing blanks.
QString templateText(const QStringList& vlines) {
    return vlines.join(QLatin1Char('\n'));
}

// The typed text as the template takes it.
QString likeText(const QString& vtemplate, const QString& vtext) {
    return qzSqlTemplateEscapes(vtemplate) ? qzLikeEscape(vtext) : vtext;
}

// Text that is no number, or one too large for an int, gives 0, which resolve treats as not found.
// " 17 " gives 17.
int integerOf(const Variant& v) {
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

} // namespace

// A type missing from the table also gives 0, which means no category filter.
int qzKdKategorieId(Tqzkdkat_Types vtype) {
    for (const KategorieId& k : kKategorien)
        if (k.type == vtype) return k.id;
    return 0;
}

std::optional<Tqzkdkat_Types> qzKdKategorieOf(int vid) {
    for (const KategorieId& k : kKategorien)
        if (k.id == vid) return k.type;
    return std::nullopt;
}

tqzMillisecondClock qzSteadyClock() {
    return [] {
        // The static timer is shared by all boxes and starts at the first call, so the first
        // reading is near 0. That is why fLastExit is an optional: a plain 0 as start value would
        // make an early first exit look like a repeated one.
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
}

// --- tqzAdressDbComboboxLogic -----------------------------------------------------------------

tqzAdressDbComboboxLogic::tqzAdressDbComboboxLogic(LookupView& vview, QObject* vsender,
                                                   tqzAdsConnection* vconnection)
    : qzClock(qzSteadyClock()), qzFocusedControl([]() -> QObject* { return QApplication::focusWidget(); }),
      fView(vview), fSender(vsender), fConnection(vconnection),
      fDatabinding(std::make_unique<tqzDatabinding>()) {
    fSql[int(tqzAdressSql::KurzTest0)].own = defaultKurzTest0();
    fSql[int(tqzAdressSql::KurzTest1)].own = defaultKurzTest1();
    fSql[int(tqzAdressSql::KurzFromNr)].own = defaultKurzFromNr();
    fSql[int(tqzAdressSql::List0)].own = defaultList0();
    fSql[int(tqzAdressSql::List1)].own = defaultList1();
    setqzKategorie(0);
    fView.setCharCase(qz::ui::CharCase::LowerCase);
    qz::ui::FieldDataLink* link = fDatabinding->DataLink();
    // Both callbacks capture this, so the destructor has to take them back.
    link->OnDataChange = [this] { doDataChange(); };
    link->OnUpdateData = [this] { doUpdateData(); };
}

tqzAdressDbComboboxLogic::~tqzAdressDbComboboxLogic() {
    // The members declared after fDatabinding are destroyed before it. Without this step a late
    // call from the data link would reach a half-destroyed object.
    qz::ui::FieldDataLink* link = fDatabinding->DataLink();
    link->OnDataChange = nullptr;
    link->OnUpdateData = nullptr;
    if (fLookupQuery) qz::foundation::closeQuietly(*fLookupQuery);
}

QStringList& tqzAdressDbComboboxLogic::sqlTemplate(tqzAdressSql vwhich) {
    SqlSlot& slot = fSql[int(vwhich)];
    // The guard is a QPointer and turns null when its object dies, so the external list is not
    // touched after that. Storage attached with a null guard is never used.
    return slot.external && slot.guard ? *slot.external : slot.own;
}

void tqzAdressDbComboboxLogic::attachSqlTemplate(tqzAdressSql vwhich, QStringList* vstorage,
                                                 QObject* vguard) {
    SqlSlot& slot = fSql[int(vwhich)];
    // A copy, taken before the slot changes, because sqlTemplate may return a reference into the
    // storage that is being replaced. A null vstorage thus detaches the outside list and keeps its
    // current lines in the box.
    const QStringList lines = sqlTemplate(vwhich);
    slot.own = lines;
    slot.external = vstorage;
    slot.guard = vguard;
    if (vstorage) *vstorage = lines;
}

void tqzAdressDbComboboxLogic::setqzKategorie(int vid) {
    fKategorie = vid;
    // An id without a type, such as 9, still filters the queries through fKategorie, while
    // fKdKategorie keeps its previous type.
    if (const auto t = qzKdKategorieOf(vid)) fKdKategorie = *t;
}

void tqzAdressDbComboboxLogic::setqzKdKategorie(Tqzkdkat_Types vtype) {
    fKdKategorie = vtype;
    fKategorie = qzKdKategorieId(vtype);
}

tqzAdsConnection* tqzAdressDbComboboxLogic::connection() {
    return qz::foundation::lookupConnection(fConnection);
}

qz::db::Dataset* tqzAdressDbComboboxLogic::dataSet() const {
    return fDatabinding->DataSet();
}

bool tqzAdressDbComboboxLogic::editing() const {
    return fDatabinding->DataLink()->Editing();
}

QString tqzAdressDbComboboxLogic::apidFieldName() const {
    // Without an explicit name the field is derived from the number field: "absnr" gives
    // "absnrapid".
    return qzAPIDField.isEmpty() ? qzNRField + QStringLiteral("apid") : qzAPIDField;
}

// Blank names and fields the dataset lacks are skipped silently, so a form binds only the target
// fields it needs. The dataset must already be in edit state; the callers see to that.
void tqzAdressDbComboboxLogic::setField(const QString& vname, const Variant& vvalue) {
    qz::db::Dataset* ds = dataSet();
    if (!ds || vname.trimmed().isEmpty()) return;
    if (qz::db::Field* f = ds->findField(vname)) f->setValue(vvalue);
}

void tqzAdressDbComboboxLogic::clearCurrent() {
    fView.setText(QString());
    fCurrentNr = 0;
    fCurrentKurz.clear();
    fCurrentApid = 0;
}

// Empties the target fields in the record only; clearCurrent does the counterpart for the text and
// the current values of the box.
void tqzAdressDbComboboxLogic::clearFields() {
    setField(qzNRField, Variant(0));
    setField(qzKURZField, Variant(QString()));
    setField(apidFieldName(), Variant(0));
}

void tqzAdressDbComboboxLogic::reset() {
    fView.closeUp();
    qz::foundation::setLookupItems(fView, {});
    fView.setText(QString());
    fCurrentNr = 0;
    fCurrentApid = 0;
    fCurrentKurz.clear();
    // Text set by the program must not open a list. The lock holds until doKeyPress lets a
    // character through.
    fLookupLock = true;
}

void tqzAdressDbComboboxLogic::markModified() {
    fDatabinding->DataLink()->Modified();
}

Variant tqzAdressDbComboboxLogic::scalarQuery(const QString& vtemplate, const QList<Variant>& vvalues,
                                              const QString& vdefault) {
    tqzAdsConnection* conn = connection();
    // Reads as "0", the same text the callers pass as default, so a missing connection looks to
    // them like an address that was not found.
    if (!conn) return Variant(0);
    tqzAdsQuery q;
    q.setConnection(conn);
    qzApplySqlTemplate(q, vtemplate, vvalues);
    q.open();
    Variant result(vdefault);
    if (!q.isEmpty() && q.fieldCount() > 0 && !q.field(0)->isNull()) result = q.field(0)->value();
    q.close();
    return result;
}

// Takes the highlighted list entry or the text, finds its number and then reads the short name
// back from the database, so the stored spelling replaces the typed one. fCurrentApid has to be
// set before the call, since it is checked here against the new number.
bool tqzAdressDbComboboxLogic::resolve() {
    const QString search = fView.currentItemOrText();
    int number = 0;
    if (fKategorie != 0) {
        const QString tpl = templateText(qzsqlkurznametest_1_kat());
        number = integerOf(
            scalarQuery(tpl, {Variant(fKategorie), Variant(likeText(tpl, search))}, QStringLiteral("0")));
    } else {
        const QString tpl = templateText(qzsqlkurznametest_0_kat());
        number = integerOf(scalarQuery(tpl, {Variant(likeText(tpl, search))}, QStringLiteral("0")));
    }
    if (number == 0) {
        fCurrentNr = 0;
        fCurrentKurz.clear();
        fCurrentApid = 0;
        fValid = false;
        return false;
    }
    fCurrentNr = number;
    fCurrentKurz = scalarQuery(templateText(qzsqlgetkurznamefromnr()), {Variant(number)}, QStringLiteral("0"))
                       .toString();
    // The contact belongs to one address. If the user switched to another address that has no such
    // entry in kd03, the old id is dropped.
    if (fCurrentApid != 0) {
        const Variant r =
            scalarQuery(QStringLiteral("SELECT mindex FROM kd03 WHERE k_nummer = %s AND mindex = %s"),
                        {Variant(number), Variant(fCurrentApid)}, QStringLiteral("0"));
        if (r.toString() == QLatin1String("0")) fCurrentApid = 0;
    }
    fValid = true;
    return true;
}

std::optional<QString> tqzAdressDbComboboxLogic::addressText() {
    try {
        tqzAdsConnection* conn = connection();
        // Thrown into the handlers below, so a missing connection is reported like a failed query.
        if (!conn) throw qz::db::EDatabaseError(QStringLiteral("Keine Datenbankverbindung"));
        tqzAdsQuery q;
        q.setConnection(conn);
        q.setSqlText(
            QStringLiteral("SELECT k_name, k_name1, k_name2, k_name3, k_strasse, k_strasse2, k_land, k_plz, "
                           "k_ort, k_ortsteil, k_ustid FROM adressen WHERE k_nummer = :nr"));
        q.setParamValue(QStringLiteral("nr"), Variant(fCurrentNr));
        q.open();
        const auto col = [&q](const char* name) {
            return q.fieldByName(QString::fromLatin1(name))->asString().trimmed();
        };
        QStringList lines;
        const auto add = [&lines](const QString& s) {
            if (!s.isEmpty()) lines << s;
        };
        // A missing row gives an empty text, which writeBack stores, whereas a failed query gives
        // no value and leaves the memo field alone.
        if (!q.isEmpty()) {
            for (const char* name : {"k_name", "k_name1", "k_name2", "k_name3", "k_strasse", "k_strasse2"})
                add(col(name));
            QString town = col("k_plz");
            const QString ort = col("k_ort");
            if (!ort.isEmpty()) {
                if (!town.isEmpty()) town += QLatin1Char(' ');
                town += ort;
            }
            const QString land = col("k_land");
            // The parts "20095", "Hamburg" and "D" give "D-20095 Hamburg". The country appears
            // only together with a postcode or town.
            if (!town.isEmpty() && !land.isEmpty()) town = land + QLatin1Char('-') + town;
            add(town);
            add(col("k_ortsteil"));
        }
        q.close();
        QString text;
        for (const QString& l : lines)
            text += l + QStringLiteral("\r\n");
        return text;
    } catch (const qz::rtl::Exception& e) {
        // The memo field keeps what it holds; the user learns why the address text is missing.
        qz::ui::showError(QStringLiteral("Error: ") + e.message());
    } catch (const std::exception& e) {
        qz::ui::showError(QStringLiteral("Error: ") + qz::rtl::messageOf(e));
    }
    return std::nullopt;
}

// The record must be in edit state. Handlers run after the fields are written on success, but
// before they are cleared on failure, so a not-found handler still sees the old values. Callers
// that follow a change of data pass false to keep the events for real exits.
void tqzAdressDbComboboxLogic::writeBack(bool vevents) {
    if (resolve()) {
        fValid = true;
        setField(qzNRField, Variant(fCurrentNr));
        setField(qzKURZField, Variant(fCurrentKurz));
        setField(apidFieldName(), Variant(fCurrentApid));
        if (!qzAdresseMemoField.trimmed().isEmpty())
            if (const auto text = addressText()) setField(qzAdresseMemoField, Variant(*text));
        if (vevents && qzOnFound) qzOnFound(fSender, fCurrentNr, fCurrentKurz);
        return;
    }
    // An empty text is no failed search: it raises no event, yet clears the fields below unless
    // false entries are allowed.
    if (vevents && !fView.text().isEmpty() && qzNotFound) qzNotFound(fSender);
    fValid = false;
    if (!fAllowFalseEntry) clearFields();
}

// Puts the bound record into edit state when the data source allows it; otherwise it returns and
// the callers check editing() themselves. Without a data source it only drops the current address
// when the text is blank.
void tqzAdressDbComboboxLogic::doEnter() {
    qz::db::DataSource* ds = fDatabinding->DataSource();
    if (!ds) {
        fInEnter = true;
        if (fView.text().trimmed().isEmpty()) clearCurrent();
        fInEnter = false;
        return;
    }
    qz::db::Dataset* d = ds->dataSet();
    if (!ds->autoEdit() || !d || !d->active() || editing()) return;
    // Starting the edit can raise a data change, and doDataChange would then overwrite the text
    // the user is typing. The flag suppresses that and must be reset on an exception too, or the
    // box would ignore later record changes.
    fInEnter = true;
    try {
        ds->edit();
        if (fView.text().trimmed().isEmpty()) clearCurrent();
    } catch (...) {
        fInEnter = false;
        throw;
    }
    fInEnter = false;
}

QString tqzAdressDbComboboxLogic::searchText(const QString& vwork) const {
    if (fView.selLength() == 0) return rightTrimmed(vwork);
    // The text before the selection counts as typed and the selected rest as completed: "meier"
    // with "ier" selected searches for "me".
    if (fView.selStart() >= 1) return rightTrimmed(vwork.left(fView.selStart()));
    return rightTrimmed(vwork.left(vwork.size() - 1));
}

// Decides whether the list still serves the text or a query is needed. Take vm = 1 and a bound box
// whose list starts with "abc": "ab" needs no query because the first entry starts with it, "abd"
// needs one, and so does "bc" because its first letter differs. A text of exactly vm characters
// always queries, and so does a box without a data source.
bool tqzAdressDbComboboxLogic::lookupDue(const QString& vs, int vm) const {
    const QStringList& items = fView.items();
    const qsizetype m = qMax(vm, 0);
    const QString prefixS = vs.left(m);
    const QString prefixList = items.isEmpty() ? prefixS : items.first().left(m);
    const bool samePrefix = prefixS.compare(prefixList, Qt::CaseInsensitive) == 0;
    if (!fDatabinding->DataSource()) return true;
    if (vs.size() == vm) return true;
    if (items.isEmpty() && vs.size() >= vm) return true;
    if (!items.isEmpty() && !samePrefix && vs.size() >= vm) return true;
    return !items.isEmpty() && samePrefix && !items.first().startsWith(vs, Qt::CaseInsensitive);
}

void tqzAdressDbComboboxLogic::runLookupQuery(const QString& vs) {
    if (vs.startsWith(QLatin1Char('%'))) {
        fErrorText = kNotPercent;
        return;
    }
    tqzAdsConnection* conn = connection();
    if (!fLookupQuery) fLookupQuery = std::make_unique<tqzAdsQuery>();
    // A query without rows is left open below, so it is closed here before it gets new SQL.
    if (fLookupQuery->active()) fLookupQuery->close();
    fLookupQuery->setConnection(conn);
    const QString tpl = templateText(fKategorie != 0 ? qzsqlselect2array_1_kat() : qzsqlselect2array_0_kat());
    // The wildcard is added after the escaping, so only this one acts as such: "a_b" becomes
    // "a\_b%" with the default templates.
    const Variant pattern(likeText(tpl, vs) + QLatin1Char('%'));
    if (fKategorie != 0)
        qzApplySqlTemplate(*fLookupQuery, tpl, {Variant(fKategorie), pattern});
    else
        qzApplySqlTemplate(*fLookupQuery, tpl, {pattern});
    ++fLookupQueries;
    fLookupQuery->open();
    if (!fLookupQuery->isEmpty()) {
        QStringList items;
        qz::db::Field* f = fLookupQuery->fieldByName(qzsqlselect2array_kurzname);
        for (fLookupQuery->first(); !fLookupQuery->eof(); fLookupQuery->next())
            items << f->asString();
        qz::foundation::setLookupItems(fView, items);
        fLookupQuery->close();
    }
    fErrorText.clear();
}

void tqzAdressDbComboboxLogic::lookup() {
    if (fBusy || fLookupLock) return;
    // Filling the list may raise events of the edit. While the flag is set, the key handlers and a
    // nested lookup return at once; the guard clears it on an exception as well.
    const qz::foundation::FlagGuard busy(fBusy);
    QString work = fView.text();
    int m = qzMinChas;
    // Zero and the negative values are modes. 0 means one character, -1 also lists for an empty
    // text, -2 ignores the text and lists from the start, and -3 searches with the first three
    // characters at most. Positive values are the minimum length itself.
    switch (m) {
    case 0:
        m = 1;
        break;
    case -1:
        m = 0;
        break;
    case -2:
        work.clear();
        m = 0;
        break;
    case -3:
        work = work.left(3);
        m = 3;
        break;
    default:
        break;
    }
    if (!qzLookupActivated) return;
    const QString s = searchText(work);
    if (lookupDue(s, m)) {
        runLookupQuery(s);
        return;
    }
    // Reached in a bound box when the text was emptied and at least one character is required; the
    // old list would no longer fit.
    if (s.isEmpty()) {
        fView.closeUp();
        qz::foundation::setLookupItems(fView, {});
    }
}

void tqzAdressDbComboboxLogic::doKeyUp(int& vkey, int vshift) {
    if (fBusy) return;
    if (!isNavigationKey(vkey) && !fLookupLock) {
        qz::db::DataSource* ds = fDatabinding->DataSource();
        // A data source without a dataset has no record to fill, so no list is offered.
        if (!ds || ds->dataSet()) lookup();
    }
    qz::foundation::forwardKeyUp(qzOnKeyUp, fSender, vkey, vshift);
}

void tqzAdressDbComboboxLogic::doKeyPress(QChar& vkey) {
    if (fBusy) return;
    qz::db::DataSource* ds = fDatabinding->DataSource();
    // Noted before the user's handler runs, because it gets the key by reference and may change
    // it.
    const bool escape = vkey.unicode() == qz::ui::vkEscape;
    const bool enter = vkey.unicode() == qz::ui::vkReturn;
    if (ds && ds->dataSet()) {
        if (!editing()) doEnter();
        // Escape or a blank text removes the address from the record at once, without waiting for
        // the exit.
        if (editing() && (escape || fView.text().trimmed().isEmpty())) clearFields();
    }
    if (!ds && escape) reset();
    if (enter && qzEnterKeyDoExit) doExit();
    if (qzOnKeypress) qzOnKeypress(fSender, vkey);
    // Tests the key again, as the handler may have replaced it. A swallowed key also leaves the
    // lookup lock in place, so Enter and Escape do not reopen the list on key up.
    if (vkey.unicode() == qz::ui::vkReturn || vkey.unicode() == qz::ui::vkEscape) vkey = QChar();
    if (!vkey.isNull()) fLookupLock = false;
}

void tqzAdressDbComboboxLogic::doExit() {
    // Set before the time check, so that a repeated exit locks the lookup too.
    fLookupLock = true;
    const qint64 now = qzClock();
    // The window counts from the end of the last processing: if that was at 1000 ms, an exit at
    // 1100 is dropped and one at 1101 runs.
    if (fLastExit && now - *fLastExit <= kExitWindowMs) return;
    fLastExit = now;
    if (!qz::foundation::lookupAborted(fAbortButton, qzFocusedControl)) {
        if (fDatabinding->DataSource()) {
            doEnter();
            if (editing()) {
                // The name "dummy" means that no contact field exists, so fCurrentApid keeps its
                // value. Otherwise the id comes from the record, before writeBack checks it and
                // writes it back.
                if (qzAPIDField.compare(QLatin1String("dummy"), Qt::CaseInsensitive) != 0) {
                    fCurrentApid = 0;
                    if (qz::db::Dataset* ds = dataSet())
                        if (qz::db::Field* f = ds->findField(apidFieldName())) fCurrentApid = f->asInteger();
                }
                writeBack(true);
                // Stamped again after the queries and events, since slow ones could use up the
                // window and let the following close-up run everything twice.
                fLastExit = qzClock();
            }
        } else {
            fLastExit = qzClock();
            fCurrentApid = 0;
            if (resolve()) {
                fValid = true;
                if (qzOnFound) qzOnFound(fSender, fCurrentNr, fCurrentKurz);
            } else {
                if (!fView.text().isEmpty() && qzNotFound) qzNotFound(fSender);
                fValid = false;
                // With false entries allowed the typed text stays as current short name, while the
                // number remains 0.
                fCurrentKurz = fAllowFalseEntry ? fView.text() : QString();
            }
        }
    }
    if (qzOnExit) qzOnExit(fSender);
    fLastExit = qzClock();
}

void tqzAdressDbComboboxLogic::doDataChange() {
    // Changes caused by doEnter or by the box's own writes during this handler are ignored; they
    // would otherwise lead back in here.
    if (fInEnter || fInDataChange) return;
    const qz::foundation::FlagGuard inDataChange(fInDataChange);
    qz::db::DataSource* ds = fDatabinding->DataSource();
    qz::db::Dataset* d = dataSet();
    if (ds && !fDatabinding->DataField().isEmpty() && fDatabinding->Field()) {
        const QString value = fDatabinding->Field()->asString();
        // An equal text is left alone, which keeps the cursor, the list and the current address.
        if (fView.text() != value) {
            reset();
            fView.setText(value);
            if (editing()) writeBack(false);
        }
        return;
    }
    // Without a data field the box shows the short name that belongs to the number in the record.
    if (ds && fDatabinding->DataField().trimmed().isEmpty() && d && d->active() &&
        !qzNRField.trimmed().isEmpty()) {
        if (qz::db::Field* nr = d->findField(qzNRField)) {
            QString kurz = scalarQuery(templateText(qzsqlgetkurznamefromnr()), {Variant(nr->asInteger())},
                                       QStringLiteral("0"))
                               .toString()
                               .trimmed();
            // "0" is the default for no row or no connection, not a name.
            if (kurz == QLatin1String("0")) kurz.clear();
            if (!kurz.isEmpty()) {
                fCurrentNr = nr->asInteger();
                fCurrentKurz = kurz;
                fCurrentApid = 0;
                fView.setText(kurz);
            } else {
                clearCurrent();
            }
            return;
        }
    }
    fView.setText(QString());
}

void tqzAdressDbComboboxLogic::doUpdateData() {
    if (!fDatabinding->DataSource()) return;
    // The record must be in edit state before the text goes into the field; if that is refused,
    // nothing is written.
    doEnter();
    if (!editing() || fDatabinding->DataField().isEmpty()) return;
    if (qz::db::Field* f = fDatabinding->Field()) f->setAsString(fView.currentItemOrText());
    writeBack(false);
}

// --- tqzAdressDbCombobox ----------------------------------------------------------------------

namespace {
constexpr int kDropDownRows = 20;
}

// LookupEdit has to stay the first base: the logic already uses the view in its constructor, and
// bases are destroyed in reverse order, so the view also outlives the logic.
tqzAdressDbCombobox::tqzAdressDbCombobox(qz::rtl::Component* AOwner, QWidget* parent)
    : qz::ui::LookupEdit(parent), tqzAdressDbComboboxLogic(*this, this, nullptr) {
    attachComponent(this, AOwner);
    tqzAdsConnection* conn = qzFormConnection(qz::ui::formOf(AOwner));
    if (!conn)
        if (tqzRibbonForm* main = qzMainRibbonForm()) conn = main->ADSDataBase();
    setADSDataBase(conn);
    setDropDownRows(kDropDownRows);
    setDropDownAutoWidth(true);
    setDropDownSizeable(true);
    OnKeyUp = [this](int& key, int shift) { doKeyUp(key, shift); };
    OnKeyPress = [this](QChar& key) { doKeyPress(key); };
    OnEnter = [this] { doEnter(); };
    OnExit = [this] { doExit(); };
    // Closing the list counts as an exit, so a choice is resolved while the focus stays. The time
    // window in doExit absorbs the exit that may follow.
    OnCloseUp = [this] { doExit(); };
    OnChange = [this] { markModified(); };
}

tqzAdressDbCombobox::~tqzAdressDbCombobox() {
    // The edit base is destroyed after the logic, so an event it raises late must not find these
    // handlers.
    OnKeyUp = nullptr;
    OnKeyPress = nullptr;
    OnEnter = nullptr;
    OnExit = nullptr;
    OnCloseUp = nullptr;
    OnChange = nullptr;
    releaseComponent();
}
