/*
 * Shows a timestamp field in a date-time edit and sends the edited value back through the
 * binding's link. Keys ask for edit state before the edit sees them, and losing the focus writes
 * the value. The lowest date and time stands for null in both directions.
 */
#include "platform/ui/db_date_time_edit.h"

#include "platform/db/field.h"
#include "platform/rtl/datetime.h"

#include <QCalendarWidget>
#include <QKeyEvent>

using qz::rtl::Variant;

namespace qz::ui {

namespace {

// Keys that change the edit's value.
bool dateTimeKeyChanges(const QKeyEvent* e) {
    return !e->text().isEmpty() || e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete ||
           e->key() == Qt::Key_Up || e->key() == Qt::Key_Down;
}

} // namespace

DbDateTimeEdit::DbDateTimeEdit(qz::rtl::Component* vowner, QWidget* parent)
    : QDateTimeEdit(parent), DbControl(this), fOwned(this, vowner) {
    setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    setCalendarPopup(true);
    if (calendarWidget()) calendarWidget()->setVerticalHeaderFormat(QCalendarWidget::ISOWeekNumbers);
    setMinimumDateTime(QDateTime(QDate(1752, 9, 14), QTime(0, 0)));
    // Qt uses the special text only when it is not empty, so a single blank makes the lowest value
    // look like an empty edit.
    setSpecialValueText(QStringLiteral(" "));
    // Set before the signal is connected, so the starting value does not count as a change.
    setDateTime(minimumDateTime());
    connect(this, &QDateTimeEdit::dateTimeChanged, this, [this] {
        if (!fShowing) changed();
    });
}

void DbDateTimeEdit::showField(qz::db::Field* vfield) {
    fShowing = true;
    if (vfield && !vfield->isNull())
        setDateTime(qz::rtl::toQDateTime(vfield->value().toDateTime()));
    else
        setDateTime(minimumDateTime());
    setReadOnly(!vfield);
    fShowing = false;
}

void DbDateTimeEdit::storeField(qz::db::Field& vfield) {
    if (dateTime() == minimumDateTime())
        vfield.clear();
    else
        vfield.setValue(Variant::fromDate(qz::rtl::fromQDateTime(dateTime())));
}

void DbDateTimeEdit::keyPressEvent(QKeyEvent* event) {
    if (dateTimeKeyChanges(event) && !beginChange()) return;
    QDateTimeEdit::keyPressEvent(event);
}

void DbDateTimeEdit::focusOutEvent(QFocusEvent* event) {
    QDateTimeEdit::focusOutEvent(event);
    leave();
}

} // namespace qz::ui
