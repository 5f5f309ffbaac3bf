/*
 * Connects Qt's edit widgets to dataset fields and to the owner tree of components. In a
 * data-aware control the link's data event calls showField; a user's change asks for edit state
 * through beginChange and is marked with changed; leave or the link's update event then brings the
 * value back through storeField. Focus loss calls leave, and a click on a check box, a chosen list
 * item or an immediately posting time edit does so at once. Where a signal also fires for values
 * set by the program, fShowing keeps these from counting as user changes.
 */
#include "platform/ui/editors.h"

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/error_report.h"
#include "platform/ui/form_component.h"

#include <QKeyEvent>
#include <QTabBar>

using qz::rtl::Variant;

namespace qz::ui {

OwnedControl::OwnedControl(QWidget* vcontrol, qz::rtl::Component* vowner)
    : fComponent(new FormComponent(vcontrol, vowner)) {}

// Either the control or its component can go first. When the component is already being destroyed,
// deleting it here would destroy it twice, so isDestroying decides.
OwnedControl::~OwnedControl() {
    fComponent->releaseForm();
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* OwnedControl::component() const {
    return fComponent;
}

CustomEdit::CustomEdit(qz::rtl::Component* vowner, QWidget* parent)
    : QLineEdit(parent), fOwned(this, vowner) {}

Memo::Memo(qz::rtl::Component* vowner, QWidget* parent) : QPlainTextEdit(parent), fOwned(this, vowner) {}

CheckBox::CheckBox(qz::rtl::Component* vowner, QWidget* parent) : QCheckBox(parent), fOwned(this, vowner) {}

// --- DbControl ------------------------------------------------------------------------------

DbControl::DbControl(QObject* vcontrol) : fBinding(new DataBinding(vcontrol)) {
    // The handlers are only stored here. showField is still pure virtual while this constructor
    // runs, so derived constructors that need a first, empty display call it themselves.
    link().OnDataChange = [this] { showField(link().Field()); };
    link().OnUpdateData = [this] {
        if (qz::db::Field* f = link().Field()) storeField(*f);
    };
}

// The binding is a child object of the control and outlives this part of it. Without clearing the
// handlers, a late notification would call into a control that is already half destroyed.
DbControl::~DbControl() {
    link().OnDataChange = nullptr;
    link().OnUpdateData = nullptr;
}

void DbControl::setDataBinding(const DataBinding* vbinding) {
    if (!vbinding) {
        fBinding->setDataSource(nullptr);
        fBinding->setDataField(QString());
        return;
    }
    fBinding->Assign(*vbinding);
}

// If Edit raises, the error is reported and editing stays false, so callers treat an error like a
// refusal.
bool DbControl::beginChange() {
    bool editing = false;
    reportErrors([&] { editing = link().Edit(); });
    return editing;
}

void DbControl::leave() {
    if (!reportErrors([this] { link().UpdateRecord(); })) link().Reset();
}

// --- DbTextEdit / DbMemo ---------------------------------------------------------------------

namespace {
// Keys that change an edit's text.
bool changesText(const QKeyEvent* e) {
    // Arrow keys and the like carry no text, so moving the cursor does not need edit state.
    // Backspace and Delete are named so that they count whatever text the event carries.
    return !e->text().isEmpty() || e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete;
}
} // namespace

DbTextEdit::DbTextEdit(qz::rtl::Component* vowner, QWidget* parent)
    : TextEdit(vowner, parent), DbControl(this) {
    // textEdited comes from user input and not from setText, so showField needs no fShowing flag
    // here.
    connect(this, &QLineEdit::textEdited, this, [this] { changed(); });
    showField(nullptr);
}

void DbTextEdit::showField(qz::db::Field* vfield) {
    setText(vfield ? vfield->asString() : QString());
    setReadOnly(!vfield);
}

void DbTextEdit::storeField(qz::db::Field& vfield) {
    vfield.setAsString(text());
}

void DbTextEdit::keyPressEvent(QKeyEvent* event) {
    // Without edit state the key is dropped before the widget can change its text.
    if (changesText(event) && !beginChange()) return;
    if (event->key() == Qt::Key_Escape) {
        link().Reset();
        return;
    }
    TextEdit::keyPressEvent(event);
}

void DbTextEdit::focusOutEvent(QFocusEvent* event) {
    TextEdit::focusOutEvent(event);
    leave();
}

DbMemo::DbMemo(qz::rtl::Component* vowner, QWidget* parent) : Memo(vowner, parent), DbControl(this) {
    showField(nullptr);
}

void DbMemo::showField(qz::db::Field* vfield) {
    setPlainText(vfield ? vfield->asString() : QString());
    setReadOnly(!vfield);
}

void DbMemo::storeField(qz::db::Field& vfield) {
    // The stored texts end their lines with CR LF.
    QString text = toPlainText();
    // Existing CR LF pairs are folded to LF first; otherwise the second step would turn them into
    // CR CR LF. Both "a\nb" and "a\r\nb" end up as "a\r\nb".
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"))
        .replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    vfield.setAsString(text);
}

void DbMemo::keyPressEvent(QKeyEvent* event) {
    if (changesText(event) || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (!beginChange()) return;
        // textChanged of the memo also fires for setPlainText, so the change is marked at the key
        // instead of through a signal.
        changed();
    }
    if (event->key() == Qt::Key_Escape) {
        link().Reset();
        return;
    }
    Memo::keyPressEvent(event);
}

void DbMemo::focusOutEvent(QFocusEvent* event) {
    Memo::focusOutEvent(event);
    leave();
}

// --- DbDateEdit / DbTimeEdit -----------------------------------------------------------------

DbDateEdit::DbDateEdit(qz::rtl::Component* vowner, QWidget* parent)
    : QDateEdit(parent), DbControl(this), fOwned(this, vowner) {
    setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    setCalendarPopup(true);
    // The lowest date stands for "no date" (a null field).
    setMinimumDate(QDate(1752, 9, 14));
    setSpecialValueText(QStringLiteral(" "));
    connect(this, &QDateEdit::dateChanged, this, [this] {
        if (!fShowing) changed();
    });
    showField(nullptr);
}

void DbDateEdit::showField(qz::db::Field* vfield) {
    // setDate emits dateChanged before it returns, so the flag has to enclose the whole
    // assignment.
    fShowing = true;
    if (vfield && !vfield->isNull())
        setDate(qz::rtl::toQDateTime(vfield->value().toDateTime()).date());
    else
        setDate(minimumDate());
    setReadOnly(!vfield);
    fShowing = false;
}

void DbDateEdit::storeField(qz::db::Field& vfield) {
    // The lowest date is the mark for null, so 14.09.1752 itself is written as null.
    if (date() == minimumDate())
        vfield.clear();
    else
        vfield.setValue(Variant::fromDate(qz::rtl::fromQDate(date())));
}

void DbDateEdit::keyPressEvent(QKeyEvent* event) {
    if (!beginChange() && (changesText(event) || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down))
        return;
    QDateEdit::keyPressEvent(event);
}

void DbDateEdit::focusOutEvent(QFocusEvent* event) {
    QDateEdit::focusOutEvent(event);
    leave();
}

DbTimeEdit::DbTimeEdit(qz::rtl::Component* vowner, QWidget* parent)
    : QTimeEdit(parent), DbControl(this), fOwned(this, vowner) {
    setDisplayFormat(QStringLiteral("HH:mm"));
    connect(this, &QTimeEdit::timeChanged, this, [this] {
        // Times set by showField end here. For the others, edit state is asked for in this
        // handler, as the control has no key handler of its own. Without fImmediatePost, which is
        // off by default, the value waits for focus loss or the link's update event.
        if (fShowing) return;
        if (!beginChange()) return;
        changed();
        if (fImmediatePost) leave();
    });
    showField(nullptr);
}

void DbTimeEdit::showField(qz::db::Field* vfield) {
    fShowing = true;
    if (vfield && !vfield->isNull())
        setTime(qz::rtl::toQDateTime(vfield->value().toDateTime()).time());
    else
        setTime(QTime(0, 0));
    setReadOnly(!vfield);
    fShowing = false;
}

void DbTimeEdit::storeField(qz::db::Field& vfield) {
    // This control has no mark for null: 00:00, also shown for a null field, is stored as
    // midnight. Seconds and milliseconds are written too, although the display stops at minutes.
    const QTime t = time();
    vfield.setValue(Variant::fromDate(qz::rtl::EncodeTime(t.hour(), t.minute(), t.second(), t.msec())));
}

void DbTimeEdit::focusOutEvent(QFocusEvent* event) {
    QTimeEdit::focusOutEvent(event);
    leave();
}

// --- DbCheckBox ------------------------------------------------------------------------------

namespace {
// A Boolean against a number compares by truth (a logical field against 1 and 0).
bool sameValue(const Variant& a, const Variant& b) {
    // Null matches only null or empty, and is settled before any conversion is tried.
    if (a.isEmptyOrNull() || b.isEmptyOrNull()) return a.isEmptyOrNull() && b.isEmptyOrNull();
    try {
        if (a.kind() == Variant::Kind::Boolean || b.kind() == Variant::Kind::Boolean)
            return a.toBool() == b.toBool();
        return Variant::compare(a, b) == Variant::Order::Equal;
    } catch (const qz::rtl::Exception&) {
        // Values that cannot be converted for the comparison are compared as text, ignoring case,
        // so that showing a record does not fail on them.
        return a.toString().compare(b.toString(), Qt::CaseInsensitive) == 0;
    }
}
} // namespace

DbCheckBox::DbCheckBox(qz::rtl::Component* vowner, QWidget* parent)
    : QCheckBox(parent), DbControl(this), fOwned(this, vowner) {
    showField(nullptr);
}

void DbCheckBox::setValueChecked(const Variant& v) {
    fValueChecked = v;
    // The same field value can now mean another state. A field holding 5 is checked under the
    // default true, since a Boolean compares by truth, but turns gray once ValueChecked is the
    // number 1.
    showField(link().Field());
}

void DbCheckBox::setValueUnchecked(const Variant& v) {
    fValueUnchecked = v;
    showField(link().Field());
}

int DbCheckBox::state() const {
    // Qt numbers partially checked as 1 and checked as 2, the reverse of the states here, so they
    // are mapped by name and must not be cast.
    switch (checkState()) {
    case Qt::Checked:
        return 1;
    case Qt::PartiallyChecked:
        return 2;
    case Qt::Unchecked:
        break;
    }
    return 0;
}

void DbCheckBox::setState(int vstate) {
    if (vstate < 0 || vstate > 2)
        throw qz::rtl::EPropertyError(
            QStringLiteral("Invalid check box state %1 (0 unchecked, 1 checked, 2 grayed)").arg(vstate));
    if (vstate == 2) setTristate(true);
    setCheckState(vstate == 1 ? Qt::Checked : vstate == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
}

void DbCheckBox::showField(qz::db::Field* vfield) {
    if (!vfield) {
        setCheckState(Qt::Unchecked);
        return;
    }
    const Variant v = vfield->value();
    // The checked value is tested first and wins if both values match.
    if (sameValue(v, fValueChecked))
        setCheckState(Qt::Checked);
    else if (sameValue(v, fValueUnchecked))
        setCheckState(Qt::Unchecked);
    else {
        setTristate(true);
        setCheckState(Qt::PartiallyChecked);
    }
}

void DbCheckBox::storeField(qz::db::Field& vfield) {
    // Gray is written as null, whatever value had made the box gray.
    if (state() == 2)
        vfield.clear();
    else
        vfield.setValue(state() == 1 ? fValueChecked : fValueUnchecked);
}

// Qt calls this for a click or the space key. Edit state is asked for before the box toggles, so a
// refusal leaves it as it was. Gray and unchecked both go to checked, so a user cannot click back
// to gray. Without a data source it acts as a plain check box.
void DbCheckBox::nextCheckState() {
    if (link().DataSource() && !beginChange()) return;
    setCheckState(state() == 1 ? Qt::Unchecked : Qt::Checked);
    if (!link().DataSource()) return;
    changed();
    leave(); // a click is a complete change
}

void DbCheckBox::focusOutEvent(QFocusEvent* event) {
    QCheckBox::focusOutEvent(event);
    leave();
}

// --- DbLookupComboBox ------------------------------------------------------------------------

namespace {
QString firstName(const QString& names) {
    // "NR; NAME" gives "NR"; later names are ignored.
    return names.split(QLatin1Char(';')).value(0).trimmed();
}
} // namespace

DbLookupComboBox::DbLookupComboBox(qz::rtl::Component* vowner, QWidget* parent)
    : QComboBox(parent), DbControl(this), fOwned(this, vowner) {
    // activated comes only from the user's choice, so showField and refreshList do not trigger a
    // write.
    connect(this, qOverload<int>(&QComboBox::activated), this, [this] {
        if (!beginChange()) return;
        changed();
        leave();
    });
    connect(this, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        // Rebuilding the list or showing a record does not call the handler; an exception it
        // raises is reported instead of passing into Qt.
        if (fShowing || !PropertiesOnChange) return;
        reportErrors([this] { PropertiesOnChange(this); });
    });
}

void DbLookupComboBox::setListSource(qz::db::DataSource* vsource) {
    if (fListSource == vsource) return;
    fListSource = vsource;
    refreshList();
}

void DbLookupComboBox::setListFieldNames(const QString& v) {
    fListFieldNames = v;
    refreshList();
}

void DbLookupComboBox::setKeyFieldNames(const QString& v) {
    fKeyFieldNames = v;
    refreshList();
}

// Rebuilds the items and fKeys side by side: item i belongs to key i, so both must be cleared and
// filled together. A missing source, a closed dataset or an unknown field name leaves the list
// empty.
void DbLookupComboBox::refreshList() {
    fShowing = true;
    clear();
    fKeys.clear();
    qz::db::Dataset* ds = fListSource ? fListSource->dataSet() : nullptr;
    qz::db::Field* shown = ds && ds->active() ? ds->findField(firstName(fListFieldNames)) : nullptr;
    qz::db::Field* key = ds && ds->active() ? ds->findField(firstName(fKeyFieldNames)) : nullptr;
    if (shown && key) {
        const qz::db::Bookmark here = ds->bookmark();
        // The loop moves the list dataset's own cursor. Other controls on it stay disabled until
        // the old position is restored, so they do not follow the walk through the records.
        ds->disableControls();
        for (ds->first(); !ds->eof(); ds->next()) {
            addItem(shown->asString());
            fKeys << key->value();
        }
        if (ds->bookmarkValid(here)) ds->setBookmark(here);
        ds->enableControls();
    }
    fShowing = false;
    // The indexes are new, so the item for the bound value has to be looked up again.
    showField(link().Field());
}

Variant DbLookupComboBox::keyValue() const {
    const int i = currentIndex();
    // In an editable box typed text can leave the index on the old item. If "Red" with key 3 was
    // chosen and the text is now "Redx", the texts differ and the result is Null, not 3.
    return i >= 0 && i < fKeys.size() && itemText(i) == currentText() ? fKeys.at(i) : Variant::null();
}

void DbLookupComboBox::showField(qz::db::Field* vfield) {
    fShowing = true;
    // -1 stays for no field, a null value or a key that is not in the list. With duplicate keys
    // the first item is shown.
    int index = -1;
    if (vfield && !vfield->isNull())
        for (int i = 0; i < fKeys.size(); ++i)
            if (sameValue(fKeys.at(i), vfield->value())) {
                index = i;
                break;
            }
    setCurrentIndex(index);
    // Text typed beside the list belongs to no item, so it is cleared explicitly.
    if (index < 0 && isEditable()) setEditText(QString());
    fShowing = false;
}

void DbLookupComboBox::storeField(qz::db::Field& vfield) {
    vfield.setValue(keyValue());
}

void DbLookupComboBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    leave();
}

// --- TabSheet / PageControl ------------------------------------------------------------------

TabSheet::TabSheet(qz::rtl::Component* vowner, QWidget* parent) : QWidget(parent), fOwned(this, vowner) {}

void TabSheet::setCaption(const QString& v) {
    // Kept even without a page control, because setParentControl passes it to addTab later.
    fCaption = v;
    if (fPageControl) fPageControl->setTabText(fPageControl->indexOf(this), v);
}

void TabSheet::setParentControl(QWidget* vparent) {
    // The sheet leaves its old page control first; removeTab takes out the tab but does not delete
    // the sheet.
    if (fPageControl) {
        const int i = fPageControl->indexOf(this);
        if (i >= 0) fPageControl->removeTab(i);
        fPageControl = nullptr;
    }
    if (auto* pages = qobject_cast<PageControl*>(vparent)) {
        // Set before addTab, so that handlers running during the insertion already find the
        // sheet's page control.
        fPageControl = pages;
        pages->addTab(this, fCaption);
        return;
    }
    setParent(vparent);
    // Qt hides a widget when its parent changes, so it is shown again. Without a parent it would
    // appear as a window of its own and stays hidden.
    if (vparent) show();
}

QWidget* TabSheet::parentControl() const {
    // QTabWidget puts its pages into an inner stacked widget, so parentWidget would not return the
    // page control.
    if (fPageControl) return fPageControl.data();
    return parentWidget();
}

int TabSheet::pageIndex() const {
    return fPageControl ? fPageControl->indexOf(this) : -1;
}

void TabSheet::setPageIndex(int vindex) {
    if (!fPageControl) return;
    const int from = fPageControl->indexOf(this);
    // Out-of-range positions go to the nearest end: with three pages, 7 becomes 2 and -1 becomes
    // 0.
    const int to = qBound(0, vindex, fPageControl->count() - 1);
    // The tab widget follows its tab bar, so moving the tab moves the page with it.
    if (from >= 0 && from != to) fPageControl->tabBar()->moveTab(from, to);
}

PageControl::PageControl(qz::rtl::Component* vowner, QWidget* parent)
    : QTabWidget(parent), fOwned(this, vowner) {}

void PageControl::setActivePage(TabSheet* vsheet) {
    if (vsheet && vsheet->pageControl() == this) setCurrentWidget(vsheet);
}

// qobject_cast also accepts derived classes, so DbTextEdit and DbMemo are found through CustomEdit
// and Memo. An editor derived straight from a Qt widget needs its own line here, or the result is
// nullptr.
qz::rtl::Component* editorComponent(QObject* vobject) {
    if (auto* e = qobject_cast<CustomEdit*>(vobject)) return e->component();
    if (auto* e = qobject_cast<Memo*>(vobject)) return e->component();
    if (auto* e = qobject_cast<CheckBox*>(vobject)) return e->component();
    if (auto* e = qobject_cast<DbDateEdit*>(vobject)) return e->component();
    if (auto* e = qobject_cast<DbTimeEdit*>(vobject)) return e->component();
    if (auto* e = qobject_cast<DbCheckBox*>(vobject)) return e->component();
    if (auto* e = qobject_cast<DbLookupComboBox*>(vobject)) return e->component();
    if (auto* e = qobject_cast<TabSheet*>(vobject)) return e->component();
    if (auto* e = qobject_cast<PageControl*>(vobject)) return e->component();
    return nullptr;
}

} // namespace qz::ui
