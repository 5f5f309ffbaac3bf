/*
 * Turns a field's text into a check box state and back by searching for, appending and removing
 * marker texts. The three free functions hold these rules without any widget, and the class
 * connects them to a record through its data link. On the way in, the link's data-change callback
 * reads the field and shows the resulting state. On the way out, the state now shown is worked
 * into the field's current text, so the box must change before the write. Errors raised while
 * writing travel up to the event handlers, which report them.
 */
#include "foundation/qzcxDBCheckBoxStringsUnit.h"

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/ui/form_component.h"
#include "platform/ui/error_report.h"
#include "platform/ui/message_dialog.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace {

// An empty marker is never found (as the text search of the stored texts always had it).
bool containsMarker(const QString& vtext, const QString& vmarker) {
    return !vmarker.isEmpty() && vtext.toLower().contains(vmarker.toLower());
}

// Wider than the empty test in containsMarker: a disabled marker made only of spaces counts as not
// set.
bool isBlank(const QString& vtext) {
    return vtext.trimmed().isEmpty();
}

// Every occurrence removed, on the lower-cased text.
QString removeMarker(const QString& vtext, const QString& vmarker) {
    QString s = vtext.toLower();
    if (!vmarker.isEmpty()) s.remove(vmarker.toLower());
    return s;
}

} // namespace

// The order of the tests decides. The checked marker wins even when the text holds both markers,
// and grayed needs a disabled marker that is set but absent. With "$1$" and "$0$" and graying
// allowed, "A" gives grayed, "A$0$" unchecked and "A$0$$1$" checked.
TqzCheckBoxState qzCheckBoxStringsState(const QString& vtext, bool visNull, const QString& vmyValue,
                                        const QString& vmyDisabledValue, bool vallowGrayed) {
    if (visNull) return cbsUnchecked;
    if (containsMarker(vtext, vmyValue)) return cbsChecked;
    if (isBlank(vmyDisabledValue)) return cbsUnchecked;
    if (!containsMarker(vtext, vmyDisabledValue) && vallowGrayed) return cbsGrayed;
    return cbsUnchecked;
}

// The new marker is appended before the opposite one is removed, and a marker already present is
// not added twice. With "$1$" and "$0$", checking "A$0$" gives "A$0$$1$" and then "a$1$".
QString qzCheckBoxStringsText(const QString& vtext, bool vchecked, const QString& vmyValue,
                              const QString& vmyDisabledValue) {
    QString s = vtext;
    if (vchecked) {
        if (!containsMarker(s, vmyValue)) s += vmyValue;
        // Runs even if the disabled marker is absent, so with one set, checking lower-cases the
        // text in any case.
        if (!isBlank(vmyDisabledValue)) s = removeMarker(s, vmyDisabledValue);
    } else {
        if (!isBlank(vmyDisabledValue) && !containsMarker(s, vmyDisabledValue)) s += vmyDisabledValue;
        if (containsMarker(s, vmyValue)) s = removeMarker(s, vmyValue);
    }
    return s;
}

TqzCheckBoxState qzCheckBoxNextState(TqzCheckBoxState vstate, bool vallowGrayed) {
    switch (vstate) {
    case cbsUnchecked:
        return cbsChecked;
    case cbsChecked:
        return vallowGrayed ? cbsGrayed : cbsUnchecked;
    case cbsGrayed:
        break;
    }
    return cbsUnchecked;
}

// --- TqzcxDBCheckBoxStrings -------------------------------------------------------------------

TqzcxDBCheckBoxStrings::TqzcxDBCheckBoxStrings(qz::rtl::Component* AOwner, QWidget* parent)
    : QCheckBox(parent), fMyValue(QString::fromLatin1(kqzCheckBoxStringsDefaultValue)) {
    fComponent = new qz::ui::FormComponent(this, AOwner);
    setTristate(false);
    setCheckState(Qt::Unchecked);
    fDataLink = new TqzFieldDataLink(this);
    fDataLink->OnDataChange = [this] { dataChange(); };
    fDataLink->OnUpdateData = [this] { updateData(); };
}

// Both callbacks capture this box, so they are cleared first.
TqzcxDBCheckBoxStrings::~TqzcxDBCheckBoxStrings() {
    // No notifications into a half-destroyed box.
    fDataLink->OnDataChange = nullptr;
    fDataLink->OnUpdateData = nullptr;
    fComponent->releaseForm();
    // When the component is already being destroyed, deleting it here would destroy it twice.
    if (!fComponent->isDestroying()) delete fComponent;
}

qz::rtl::Component* TqzcxDBCheckBoxStrings::component() const {
    return fComponent;
}

qz::rtl::Component* TqzcxDBCheckBoxStrings::Owner() const {
    return fComponent->owner();
}

QString TqzcxDBCheckBoxStrings::Name() const {
    return fComponent->name();
}

// Keeps the component name and the Qt object name equal, so look-ups by either find the box.
void TqzcxDBCheckBoxStrings::setName(const QString& vname) {
    fComponent->setName(vname);
    setObjectName(vname);
}

// The same field text can mean another state under a new marker, so the box is read again; nothing
// is written.
void TqzcxDBCheckBoxStrings::setqzMyValue(const QString& vvalue) {
    fMyValue = vvalue;
    dataChange();
}

void TqzcxDBCheckBoxStrings::setqzMyDisabledValue(const QString& vvalue) {
    fMyDisabledValue = vvalue;
    dataChange();
}

void TqzcxDBCheckBoxStrings::setAllowGrayed(bool vallow) {
    fAllowGrayed = vallow;
    setTristate(vallow);
    dataChange();
}

int TqzcxDBCheckBoxStrings::State() const {
    switch (checkState()) {
    case Qt::Checked:
        return cbsChecked;
    case Qt::PartiallyChecked:
        return cbsGrayed;
    case Qt::Unchecked:
        break;
    }
    return cbsUnchecked;
}

// Any number other than checked or grayed shows as unchecked.
void TqzcxDBCheckBoxStrings::setState(int vstate) {
    showState(vstate == cbsChecked ? cbsChecked : vstate == cbsGrayed ? cbsGrayed : cbsUnchecked);
}

void TqzcxDBCheckBoxStrings::showState(TqzCheckBoxState vstate) {
    if (vstate == cbsGrayed) {
        // Tristate may stay on afterwards even if graying is not allowed; clicks are unaffected,
        // as their cycle follows fAllowGrayed.
        setTristate(true);
        setCheckState(Qt::PartiallyChecked);
    } else {
        setCheckState(vstate == cbsChecked ? Qt::Checked : Qt::Unchecked);
    }
}

TqzCheckBoxState TqzcxDBCheckBoxStrings::StateForValue(const QString& vtext, bool visNull) const {
    return qzCheckBoxStringsState(vtext, visNull, fMyValue, fMyDisabledValue, fAllowGrayed);
}

void TqzcxDBCheckBoxStrings::dataChange() {
    const qz::db::Field* f = fDataLink ? fDataLink->Field() : nullptr;
    showState(f ? StateForValue(f->asString(), f->isNull()) : cbsUnchecked);
}

// Starts from the field's current text, so markers of other boxes sharing it are kept. The length
// is tested before the field is touched: with size 10, "ABCDEFGH" plus "$1$" needs 11 and raises.
// A size of 0 is not tested.
void TqzcxDBCheckBoxStrings::updateData() {
    qz::db::Field* f = fDataLink->Field();
    if (!f) return;
    const QString text =
        qzCheckBoxStringsText(f->asString(), State() == cbsChecked, fMyValue, fMyDisabledValue);
    // The field would cut the text, and with it the marker: refuse instead of losing the state.
    if (qz::db::isSizedTextType(f->dataType()) && f->size() > 0 && text.size() > f->size())
        throw qz::db::EDatabaseError(
            QStringLiteral("Field '%1' (size %2) cannot hold the check box marker: '%3' needs %4 characters")
                .arg(f->fieldName())
                .arg(f->size())
                .arg(text)
                .arg(text.size()));
    f->setAsString(text);
}

// If the dataset can't be edited, the box stays as it was. The link is marked modified only after
// a successful write; a failed one puts the box back to the record's state and passes the error
// on.
void TqzcxDBCheckBoxStrings::Toggle() {
    if (!fDataLink->Edit()) return;
    showState(qzCheckBoxNextState(TqzCheckBoxState(State()), fAllowGrayed));
    try {
        updateData();
    } catch (...) {
        dataChange(); // show what the record holds
        throw;
    }
    fDataLink->Modified();
}

// Replaces Qt's own state cycle, so a click changes the box only through Toggle.
void TqzcxDBCheckBoxStrings::nextCheckState() {
    qz::ui::reportErrors([this] { Toggle(); });
}

// Qt toggles on the release of Space, so the press only requests edit state here. Backspace
// requests it too, without toggling.
void TqzcxDBCheckBoxStrings::keyPressEvent(QKeyEvent* event) {
    QCheckBox::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Space:
        qz::ui::reportErrors([this] { fDataLink->Edit(); });
        break;
    case Qt::Key_Escape:
        fDataLink->Reset();
        break;
    default:
        break;
    }
}

void TqzcxDBCheckBoxStrings::focusOutEvent(QFocusEvent* event) {
    QCheckBox::focusOutEvent(event);
    // reportErrors keeps the exception from leaving the handler, so the flag is set inside, before
    // the rethrow, to tell afterwards that the focus must return.
    bool failed = false;
    qz::ui::reportErrors([this, &failed] {
        try {
            fDataLink->UpdateRecord();
        } catch (...) {
            failed = true;
            throw;
        }
    });
    if (failed) setFocus();
}

void TqzcxDBCheckBoxStrings::PaintCopy(QPainter* vpainter, const QRect& vrect, const QString& vtext,
                                       bool visNull) const {
    if (!vpainter) return;
    QStyleOptionButton opt;
    opt.initFrom(this);
    // The style is taken from the live box, but its focus and hover marks must not appear in the
    // copies.
    opt.state &= ~(QStyle::State_HasFocus | QStyle::State_MouseOver);
    opt.rect = vrect;
    opt.text = text();
    // The state comes from the passed value, so the live box's own state is neither used nor
    // changed.
    switch (StateForValue(vtext, visNull)) {
    case cbsChecked:
        opt.state |= QStyle::State_On;
        break;
    case cbsGrayed:
        opt.state |= QStyle::State_NoChange;
        break;
    case cbsUnchecked:
        opt.state |= QStyle::State_Off;
        break;
    }
    style()->drawControl(QStyle::CE_CheckBox, &opt, vpainter, this);
}
