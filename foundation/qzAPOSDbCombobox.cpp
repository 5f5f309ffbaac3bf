/*
 * Turns typing in a drop-down edit into prefix searches over one column of an SQL query, and
 * judges the text against the same query when the box is left. Key releases lead to doLookup,
 * which fills the item list; Return, focus loss and closing the list lead to privateOnExit, which
 * checks the value and writes it to the bound field. Both build their statement through buildSql,
 * the lookup with a trailing wildcard and the check without. fBusy blocks nested runs, while
 * fLookupLock keeps lookups off after leaving or clearing until the next key press or doFill.
 */
#include "foundation/qzAPOSDbCombobox.h"

#include "foundation/qzForm.h"
#include "foundation/qzLookupSqlTemplate.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QApplication>
#include <QRegularExpression>

using qz::foundation::rightTrimmed;
using qz::rtl::Variant;
using qz::ui::LookupView;

namespace {

const QString kNoConnection =
    QStringLiteral("Keine Datenbankverbindung: der Wert '%1' kann nicht geprüft werden");

// These keys move, confirm or cancel without adding text, so privateOnKeyUp starts no lookup after
// them.
bool isNoLookupKey(int vkey) {
    switch (vkey) {
    case qz::ui::vkEscape:
    case qz::ui::vkReturn:
    case qz::ui::vkLeft:
    case qz::ui::vkUp:
    case qz::ui::vkRight:
    case qz::ui::vkDown:
        return true;
    default:
        return false;
    }
}

// Both placeholder forms of the filter, ignoring case.
QString withAutoFilter(QString vsql, const QString& vfilter) {
    // An empty filter simply removes the placeholder, which leaves the statement valid.
    vsql.replace(QStringLiteral("$autofilter$"), vfilter, Qt::CaseInsensitive);
    vsql.replace(QStringLiteral(":autofilter"), vfilter, Qt::CaseInsensitive);
    return vsql;
}

} // namespace

// TOP 30 together with the descending order keeps the list to the 30 highest matches; the check
// runs under the same limit.
QString qzLookupDbComboboxDefaultSql() {
    return QStringLiteral(
        "SELECT TOP 30 a_pos FROM positionen WHERE a_pos LIKE '%s' ESCAPE '\\' $autofilter$ "
        "ORDER BY a_pos DESC;");
}

// A null component or a blank filter gives "". "x=1" becomes "and x=1", while "AND x=1" and
// "and(x=1)" stay as they are.
QString qzLookupAutoFilter(const tqzComponentSettings* vsettings) {
    if (!vsettings) return QString();
    const QString f = vsettings->qzFilter_Positionen.trimmed();
    if (f.isEmpty()) return QString();
    // The first word, up to a blank or a parenthesis: "AND x" is a condition already, "andere=1"
    // is not.
    static const QRegularExpression firstWord(QStringLiteral("^[^\\s(]*"));
    // For "(x=1)" the first word is empty, so the filter still gets its "and "; for "andere=1" the
    // whole text is the word and differs from "and".
    const QString word = firstWord.match(f).captured(0);
    if (word.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0) return f;
    return QStringLiteral("and ") + f;
}

// --- tqzLookupDbComboboxLogic -----------------------------------------------------------------

// The events pass on the sender they are called with; the control's own is not kept.
tqzLookupDbComboboxLogic::tqzLookupDbComboboxLogic(LookupView& vview, QObject* /*vsender*/,
                                                   tqzAdsConnection* vconnection)
    : qzSQL_Liste(qzLookupDbComboboxDefaultSql()),
      qzFocusedControl([]() -> QObject* { return QApplication::focusWidget(); }), fView(vview),
      fConnection(vconnection), fDatabinding(std::make_unique<tqzDatabinding>()) {
    // Both callbacks capture this, so the destructor has to detach them again.
    qz::ui::FieldDataLink* link = fDatabinding->DataLink();
    link->OnDataChange = [this] { doDataChange(); };
    link->OnUpdateData = [this] { doUpdateData(); };
    setqzCharCase(qz::ui::CharCase::UpperCase);
}

// The query is closed and the link callbacks are cleared while the members still exist, so a late
// data event can't reach a half-destroyed object.
tqzLookupDbComboboxLogic::~tqzLookupDbComboboxLogic() {
    if (fLookupQuery) qz::foundation::closeQuietly(*fLookupQuery);
    qz::ui::FieldDataLink* link = fDatabinding->DataLink();
    link->OnDataChange = nullptr;
    link->OnUpdateData = nullptr;
}

void tqzLookupDbComboboxLogic::setqzCharCase(qz::ui::CharCase vcase) {
    fCharCase = vcase;
    fView.setCharCase(vcase);
}

// Resolved anew at each lookup and check, so a connection assigned after construction is picked
// up.
tqzAdsConnection* tqzLookupDbComboboxLogic::connection() {
    return qz::foundation::lookupConnection(fConnection);
}

qz::db::Dataset* tqzLookupDbComboboxLogic::dataSet() const {
    return fDatabinding->DataSet();
}

bool tqzLookupDbComboboxLogic::editing() const {
    return fDatabinding->DataLink()->Editing();
}

void tqzLookupDbComboboxLogic::markModified() {
    fDatabinding->DataLink()->Modified();
}

void tqzLookupDbComboboxLogic::setBoundField(const QString& vvalue) {
    if (qz::db::Field* f = fDatabinding->Field()) f->setAsString(vvalue);
}

// The value is escaped before the suffix is added, so the lookup's own "%" stays a wildcard. With
// the default template, typing "50%" therefore lists values that begin with "50%" literally.
QString tqzLookupDbComboboxLogic::buildSql(const QString& vvalue, const QString& vsuffix,
                                           QList<QPair<QString, Variant>>& vparams) const {
    const QString text = (qzSqlTemplateEscapes(qzSQL_Liste) ? qzLikeEscape(vvalue) : vvalue) + vsuffix;
    // The filter goes in after the filling: it is the host's SQL and has no placeholders.
    tqzFilledSql filled = qzFillSqlTemplate(qzSQL_Liste, {Variant(text)});
    vparams = filled.params;
    return withAutoFilter(filled.sql, qzLookupAutoFilter(fSettings.data()));
}

// Reads the current record, so it's meaningful only while doLookup walks the open result; without
// a query the text is empty.
void tqzLookupDbComboboxLogic::get_lookupitem_text(QString& vtext) {
    vtext = fLookupQuery ? fLookupQuery->fieldByName(qzSQL_feldname)->asString() : QString();
}

void tqzLookupDbComboboxLogic::doLookup() {
    if (fBusy || fLookupLock) return;
    const qz::foundation::FlagGuard busy(fBusy);
    tqzAdsConnection* conn = connection();
    QString work = fView.text();
    // qzMinChas doubles as a mode: 0 means two characters, -1 no minimum, -2 no minimum with the
    // typed text ignored. Other values are the minimum itself. doFill uses the two negative modes.
    int m = qzMinChas;
    if (m == 0)
        m = 2;
    else if (m == -1)
        m = 0;
    else if (m == -2) {
        work.clear();
        m = 0;
    }
    if (!qzLookupActivated || fLookupLock) return;
    // Selected text is left out of the search: "123456" with the selection starting at 3 searches
    // for "123". A selection from the very start searches for all but the last character, "abc"
    // giving "ab".
    QString s;
    if (fView.selLength() == 0)
        s = rightTrimmed(work);
    else if (fView.selStart() >= 1)
        s = rightTrimmed(work.left(fView.selStart()));
    else
        s = rightTrimmed(work.left(work.size() - 1));
    const QStringList& items = fView.items();
    // With a data source, a new query is needed only when the list is empty or its first item no
    // longer fits. With a minimum of 2 and "4711" on top, "47" keeps the list and "48" queries
    // again.
    const bool due = !fDatabinding->DataSource() || (items.isEmpty() && s.size() >= m) ||
                     (!items.isEmpty() && !items.first().startsWith(s, Qt::CaseInsensitive) && s.size() >= m);
    if (!due) {
        if (s.isEmpty()) fView.closeUp();
        return;
    }
    if (!items.isEmpty() && s == fLastSearch) return;
    fLastSearch = s;
    QList<QPair<QString, Variant>> params;
    const QString sql = buildSql(s, QStringLiteral("%"), params);
    if (!fLookupQuery) fLookupQuery = std::make_unique<tqzAdsQuery>();
    // A run without hits leaves its result open, so it's closed here before connection and
    // statement are replaced.
    if (fLookupQuery->active()) fLookupQuery->close();
    fLookupQuery->setConnection(conn);
    fLookupQuery->setSqlText(sql);
    for (const auto& p : params)
        fLookupQuery->setParamValue(p.first, p.second);
    ++fLookupQueries;
    fLookupQuery->open();
    // Without a hit the previous items stay in the list.
    if (fLookupQuery->isEmpty()) return;
    QStringList list;
    for (fLookupQuery->first(); !fLookupQuery->eof(); fLookupQuery->next()) {
        QString item;
        get_lookupitem_text(item);
        list << item;
    }
    qz::foundation::setLookupItems(fView, list);
    fLookupQuery->close();
}

// Passes the mode to doLookup through qzMinChas and restores the host's value even when the query
// throws.
void tqzLookupDbComboboxLogic::doFill(bool vall) {
    fLookupLock = false;
    const int saved = qzMinChas;
    qzMinChas = vall ? -2 : -1;
    try {
        doLookup();
    } catch (...) {
        qzMinChas = saved;
        throw;
    }
    qzMinChas = saved;
}

// The lock comes first so that emptying the box can't start a lookup.
void tqzLookupDbComboboxLogic::do_Cleanup() {
    fLookupLock = true;
    fView.closeUp();
    qz::foundation::setLookupItems(fView, {});
    fView.setText(QString());
}

// Uses a query of its own, leaving the lookup's result alone. NoConnection changes neither vvalue
// nor fValid.
tqzLookupDbComboboxLogic::Check tqzLookupDbComboboxLogic::checkValue(QString& vvalue) {
    const QString search = rightTrimmed(fView.text());
    if (search.isEmpty()) {
        fValid = false;
        return Check::Unknown;
    }
    tqzAdsConnection* conn = connection();
    if (!conn) return Check::NoConnection;
    QList<QPair<QString, Variant>> params;
    tqzAdsQuery q;
    q.setConnection(conn);
    q.setSqlText(buildSql(search, QString(), params));
    for (const auto& p : params)
        q.setParamValue(p.first, p.second);
    q.open();
    bool known = false;
    vvalue.clear();
    qz::db::Field* f = q.fieldByName(qzSQL_feldname);
    for (q.first(); !q.eof(); q.next()) {
        // A template without ESCAPE may return rows matched by wildcards, so each row is compared
        // in full. Typing "ab1" finds a stored "AB1" and hands back "AB1".
        if (f->asString().compare(search, Qt::CaseInsensitive) == 0) {
            vvalue = f->asString();
            known = true;
            break;
        }
    }
    q.close();
    fValid = known;
    return known ? Check::Known : Check::Unknown;
}

// Escape clears and locks the box before the lookup test. The host's handler is called whether or
// not a lookup ran.
void tqzLookupDbComboboxLogic::privateOnKeyUp(QObject* Sender, int& Key, int Shift) {
    if (fBusy) return;
    if (Key == qz::ui::vkEscape) doClear();
    if (!isNoLookupKey(Key) && !fLookupLock) {
        qz::db::DataSource* ds = fDatabinding->DataSource();
        if (!ds || ds->dataSet()) doLookup();
    }
    qz::foundation::forwardKeyUp(qzOnKeyUp, Sender, Key, Shift);
}

void tqzLookupDbComboboxLogic::privateOnKeyPress(QObject* Sender, QChar& Key) {
    if (fBusy) return;
    qz::db::DataSource* ds = fDatabinding->DataSource();
    if (ds && ds->dataSet()) {
        // The first key puts the record into edit mode; Escape empties the bound field only when
        // editing had already begun.
        if (!editing())
            fDatabinding->DataLink()->Edit();
        else if (Key.unicode() == qz::ui::vkEscape)
            setBoundField(QString());
    }
    // The exit processing runs before the host's handler, which thus sees the checked value.
    if (Key.unicode() == qz::ui::vkReturn && qzEnterKeyDoExit) privateOnExit(Sender);
    if (qzOnKeypress) qzOnKeypress(Sender, Key);
    // Return is swallowed, and the null key then keeps the lock that privateOnExit has set; other
    // keys release it unless the host's handler nulls them.
    if (Key.unicode() == qz::ui::vkReturn) Key = QChar();
    if (!Key.isNull()) fLookupLock = false;
}

void tqzLookupDbComboboxLogic::privateOnExit(QObject* Sender) {
    fLookupLock = true;
    if (!qz::foundation::lookupAborted(fAbortButton, qzFocusedControl)) {
        // An item picked in the list takes precedence over the typed text.
        const auto current = [this] {
            const int i = fView.itemIndex();
            return i >= 0 && i < fView.items().size() ? fView.items().at(i) : fView.text();
        };
        QString v = current();
        // Without a bound dataset no query is made and the value counts as known.
        bool known = true;
        qz::db::DataSource* ds = fDatabinding->DataSource();
        bool checked = true;
        if (ds && ds->dataSet()) {
            switch (checkValue(v)) {
            case Check::Known:
                break;
            case Check::Unknown:
                known = false;
                break;
            case Check::NoConnection:
                // Nothing is known about the value: it stays as typed, the field as it is.
                qz::ui::showError(kNoConnection.arg(rightTrimmed(fView.text())));
                checked = false;
                break;
            }
        }
        if (checked && (known || fAllowFalseEntry)) {
            fValid = true;
            // checkValue clears v for an unknown value, so an allowed false entry is read from the
            // box again.
            if (!known) v = current();
            if (!ds) {
                const int i = fView.itemIndex();
                if (!fView.items().isEmpty() && i >= 0 && i < fView.items().size())
                    fView.setText(fView.items().at(i));
            } else if (editing()) {
                setBoundField(v);
                fView.setText(v);
            }
            fView.closeUp();
            if (qzOnFound) qzOnFound(Sender, v);
        }
        // An allowed false entry passes through here too: after qzOnFound it's also reported to
        // qzNotFound, and isValid() ends up false.
        if (checked && !known) {
            if (!fView.text().isEmpty() && qzNotFound) qzNotFound(Sender);
            fView.closeUp();
            fValid = false;
            if (!fAllowFalseEntry && ds) {
                if (!ds->dataSet())
                    fView.setText(QString());
                else if (editing())
                    setBoundField(QString());
            }
        }
    }
    // A failure to clear the selection must not keep qzOnExit from being called.
    try {
        fView.clearSelection();
    } catch (...) {
    }
    if (qzOnExit) qzOnExit(Sender);
}

void tqzLookupDbComboboxLogic::doDataChange() {
    qz::db::Field* f = fDatabinding->Field();
    fView.setText(f ? f->asString() : QString());
}

// Writes only in edit mode, so posting can't alter a record that isn't being edited.
void tqzLookupDbComboboxLogic::doUpdateData() {
    if (editing()) setBoundField(fView.text());
}

// --- tqzLookupDbCombobox ----------------------------------------------------------------------

tqzLookupDbCombobox::tqzLookupDbCombobox(qz::rtl::Component* AOwner, QWidget* parent)
    : qz::ui::LookupEdit(parent), tqzLookupDbComboboxLogic(*this, this, nullptr) {
    attachComponent(this, AOwner);
    // Without a TqzForm around the owner the connection stays null and is looked up at the time of
    // use.
    if (const QWidget* form = qz::ui::formOf(AOwner))
        if (auto* f = qobject_cast<const TqzForm*>(form)) setADSDataBase(f->_form_ADSDataBase());
    OnKeyUp = [this](int& key, int shift) { privateOnKeyUp(this, key, shift); };
    OnKeyPress = [this](QChar& key) { privateOnKeyPress(this, key); };
    OnExit = [this] { privateOnExit(this); };
    // Closing the list counts as leaving, so a picked item is checked and stored at once.
    OnCloseUp = [this] { privateOnExit(this); };
    OnChange = [this] { markModified(); };
}

// The logic base is destroyed before the LookupEdit base, so the handlers must go first: an event
// raised during the widget's own teardown would otherwise call into destroyed logic.
tqzLookupDbCombobox::~tqzLookupDbCombobox() {
    OnKeyUp = nullptr;
    OnKeyPress = nullptr;
    OnExit = nullptr;
    OnCloseUp = nullptr;
    OnChange = nullptr;
    releaseComponent();
}
