// The data-aware date-and-time edit (the date edit of kind date and time): shows and writes the
// whole timestamp of the bound field, so editing never drops the time of day. A null field
// shows an empty edit (the lowest date stands for it) and is written back as null.
#pragma once

#include "platform/ui/editors.h"

#include <QDateTimeEdit>

namespace qz::ui {

class DbDateTimeEdit : public QDateTimeEdit, public DbControl {
    Q_OBJECT
public:
    explicit DbDateTimeEdit(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    // The value that stands for "no date".
    QDateTime emptyValue() const { return minimumDateTime(); }

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    OwnedControl fOwned;
    bool fShowing = false;
};

} // namespace qz::ui
