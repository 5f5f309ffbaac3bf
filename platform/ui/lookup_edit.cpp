/*
 * Implements the lookup boxes' edit twice over one interface: as plain members without a window,
 * and as a line edit whose list is a completer's popup. Items travel from setItems through the
 * update bracket to applyItems, which pushes them into the completer's model and opens or closes
 * the list. Keys pass through the handlers before the line edit sees them, and a choice in the
 * list comes back as the edit's text. Handlers run inside reportErrors, and the popup itself holds
 * the current item and the open state.
 */
#include "platform/ui/lookup_edit.h"

#include "platform/ui/error_report.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStringListModel>

namespace qz::ui {

// Case mapping can change the length: "ß" in upper case becomes "SS". Callers therefore measure
// the converted text, not their input.
QString applyCharCase(const QString& vtext, CharCase vcase) {
    switch (vcase) {
    case CharCase::UpperCase:
        return vtext.toUpper();
    case CharCase::LowerCase:
        return vtext.toLower();
    case CharCase::Normal:
        break;
    }
    return vtext;
}

QString LookupView::currentItemOrText() const {
    const int i = itemIndex();
    // The upper bound matters inside an update bracket: LookupEdit's items() is already the new
    // list while the open popup still has the old rows. Row 7 of the old list with 3 new items
    // falls back to the text.
    if (droppedDown() && i >= 0 && i < items().size()) return items().at(i);
    return text();
}

// --- LookupViewState --------------------------------------------------------------------------

void LookupViewState::setText(const QString& vtext) {
    fText = applyCharCase(vtext, fCharCase);
    fSelStart = int(fText.size());
    fSelLength = 0;
}

void LookupViewState::setItems(const QStringList& vitems) {
    if (fUpdateCount == 0) ++fUnbracketed;
    fItems = vitems;
    fItemIndex = -1;
}

// With "abcd", selection start 1 and length 2, typing "x" gives "axd" with the caret at 2. As with
// real typing, the current item is dropped.
void LookupViewState::type(const QString& vtext) {
    const QString typed = applyCharCase(vtext, fCharCase);
    fText = fText.left(fSelStart) + typed + fText.mid(fSelStart + fSelLength);
    fSelStart += int(typed.size());
    fSelLength = 0;
    fItemIndex = -1;
}

// --- LookupEdit -------------------------------------------------------------------------------

LookupEdit::LookupEdit(QWidget* parent)
    : QLineEdit(parent), fModel(new QStringListModel(this)), fCompleter(new QCompleter(this)) {
    fCompleter->setModel(fModel);
    // The box fills the list from its own query: Qt shows every item as it is.
    fCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    fCompleter->setCaseSensitivity(Qt::CaseInsensitive);
    fCompleter->setMaxVisibleItems(fDropDownRows);
    // The completer is attached through setWidget, not QLineEdit::setCompleter, so typing alone
    // does not open the list; dropDown does.
    fCompleter->setWidget(this);
    // Key releases in the open list belong to the edit.
    QAbstractItemView* list = fCompleter->popup();
    list->installEventFilter(this);
    // The row the mouse points at becomes the current one.
    list->setMouseTracking(true);
    list->viewport()->setMouseTracking(true);
    connect(list, &QAbstractItemView::entered, this,
            [list](const QModelIndex& i) { list->setCurrentIndex(i); });
    connect(fCompleter, qOverload<const QString&>(&QCompleter::activated), this, [this](const QString& item) {
        // The text is set before OnCloseUp runs, so the handler reads the chosen item from text().
        // setText does not emit textEdited, so a choice does not trigger OnChange.
        QLineEdit::setText(applyCharCase(item, fCharCase));
        if (OnCloseUp) reportErrors(OnCloseUp);
    });
    connect(this, &QLineEdit::textEdited, this, [this] {
        // What the user typed stands; a row chosen before is no longer the choice.
        fCompleter->popup()->setCurrentIndex(QModelIndex());
        if (OnChange) reportErrors(OnChange);
    });
}

LookupEdit::~LookupEdit() {
    fCompleter->popup()->removeEventFilter(this);
}

void LookupEdit::setText(const QString& vtext) {
    QLineEdit::setText(applyCharCase(vtext, fCharCase));
}

int LookupEdit::selStart() const {
    // After selecting "bc" in "abcd" from left to right the cursor stands at 3, but the selection
    // starts at 1.
    return hasSelectedText() ? selectionStart() : cursorPosition();
}

int LookupEdit::selLength() const {
    return hasSelectedText() ? int(selectedText().size()) : 0;
}

void LookupEdit::setItems(const QStringList& vitems) {
    fItems = vitems;
    if (fUpdateCount == 0) applyItems();
}

void LookupEdit::endUpdate() {
    // Nested brackets apply the items once, at the outermost end; the test for a positive count
    // keeps an unmatched call from driving it below zero.
    if (fUpdateCount > 0 && --fUpdateCount == 0) applyItems();
}

void LookupEdit::applyItems() {
    // Replacing the strings resets the model, which clears the popup's current row; dropDown then
    // opens without one. Without the focus, a non-empty list is updated but not opened.
    fModel->setStringList(fItems);
    // A person typing sees the new list at once.
    if (hasFocus() && !fItems.isEmpty())
        dropDown();
    else if (fItems.isEmpty())
        closeUp();
}

int LookupEdit::itemIndex() const {
    // Hiding the popup leaves its current index in place, so a closed list must be answered with
    // -1 explicitly.
    if (!droppedDown()) return -1;
    const QModelIndex i = fCompleter->popup()->currentIndex();
    return i.isValid() ? i.row() : -1;
}

bool LookupEdit::droppedDown() const {
    return fCompleter->popup()->isVisible();
}

void LookupEdit::closeUp() {
    fCompleter->popup()->hide();
}

void LookupEdit::setCharCase(CharCase vcase) {
    fCharCase = vcase;
    QLineEdit::setText(applyCharCase(QLineEdit::text(), vcase));
}

void LookupEdit::dropDown(int vitemIndex) {
    if (fItems.isEmpty()) return;
    QRect r = rect();
    if (fAutoWidth) {
        QAbstractItemView* list = fCompleter->popup();
        int widest = 0;
        for (const QString& s : fItems)
            widest = qMax(widest, list->fontMetrics().horizontalAdvance(s));
        // For an edit 120 pixels wide, a widest item of 150 and a scroll bar of 14, the list gets
        // 150 + 14 + 16 = 180.
        r.setWidth(qMax(r.width(), widest + list->verticalScrollBar()->sizeHint().width() + 16));
    }
    fCompleter->complete(r);
    // The completer makes its first row current; a list the user has not moved in has none.
    const bool valid = vitemIndex >= 0 && vitemIndex < fItems.size();
    // This must follow complete(), which would otherwise override the choice. With 5 items, 0 to 4
    // are valid; -1 or 5 clears the current row.
    fCompleter->popup()->setCurrentIndex(valid ? fModel->index(vitemIndex) : QModelIndex());
}

void LookupEdit::setDropDownRows(int vrows) {
    fDropDownRows = vrows;
    fCompleter->setMaxVisibleItems(vrows);
}

QWidget* LookupEdit::dropDownWindow() const {
    return fCompleter->popup();
}

void LookupEdit::keyPressEvent(QKeyEvent* event) {
    QChar key;
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = QChar(vkReturn);
        break;
    case Qt::Key_Escape:
        key = QChar(vkEscape);
        break;
    case Qt::Key_Backspace:
        key = QChar(vkBack);
        break;
    default:
        // Arrows and other keys without printable text leave the key null, so OnKeyPress is not
        // asked about them.
        if (!event->text().isEmpty() && event->text().at(0).isPrint()) key = event->text().at(0);
        break;
    }
    if (!key.isNull() && OnKeyPress) {
        const QChar before = key;
        reportErrors([&] { OnKeyPress(key); });
        if (key.isNull() || key.unicode() == 0) return; // swallowed
        if (key != before && key.isPrint()) {
            QKeyEvent changed(event->type(), event->key(), event->modifiers(), QString(key));
            QLineEdit::keyPressEvent(&changed);
            return;
        }
    }
    // Converting before the insertion means textEdited, and with it OnChange, already sees the
    // text in its final case. Control characters such as Backspace's are not printable and go on
    // unchanged.
    if (fCharCase != CharCase::Normal && !event->text().isEmpty() && event->text().at(0).isPrint()) {
        QKeyEvent changed(event->type(), event->key(), event->modifiers(),
                          applyCharCase(event->text(), fCharCase));
        QLineEdit::keyPressEvent(&changed);
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LookupEdit::keyUp(QKeyEvent* event) {
    // The handler gets a reference to this local copy, so changing the key there does not alter
    // the event.
    int key = virtualKeyOf(*event);
    if (key == 0 || !OnKeyUp) return;
    int shift = 0;
    if (event->modifiers() & Qt::ShiftModifier) shift |= ssShift;
    if (event->modifiers() & Qt::AltModifier) shift |= ssAlt;
    if (event->modifiers() & Qt::ControlModifier) shift |= ssCtrl;
    reportErrors([&] { OnKeyUp(key, shift); });
}

void LookupEdit::keyReleaseEvent(QKeyEvent* event) {
    QLineEdit::keyReleaseEvent(event);
    // A held key repeats its release events; skipping those reports one release when the key
    // really goes up.
    if (!event->isAutoRepeat()) keyUp(event);
}

bool LookupEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == fCompleter->popup() && event->type() == QEvent::KeyRelease)
        keyUp(static_cast<QKeyEvent*>(event));
    // The filter just listens: the release still goes on to the list unless the base class stops
    // it.
    return QLineEdit::eventFilter(watched, event);
}

void LookupEdit::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (OnEnter) reportErrors(OnEnter);
}

void LookupEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The list taking the focus is no exit from the box.
    if (event->reason() == Qt::PopupFocusReason) return;
    if (OnExit) reportErrors(OnExit);
}

} // namespace qz::ui
