// Unit qzcxDBCheckBoxStringsUnit: TqzcxDBCheckBoxStrings, a data-aware check box that keeps its
// state as a marker text inside a string field, so that several boxes can share one field.
//
// The checked state is the marker qzMyValue (default "$1$") inside the field's text; with
// qzMyDisabledValue set, the unchecked state is that marker. Markers are found without regard to
// case. Removing a marker lower-cases the whole text, as the stored texts have always been.
// The marker rules are plain functions below (qzCheckBoxStringsState / qzCheckBoxStringsText).
//
// Binding: a field data link on a qz::db::DataSource and a field name. A click (or Space) first
// puts the dataset into edit state through the data source; only then the box toggles and
// writes the field at once. Escape shows the record's value again; leaving the box writes a
// pending change and, when that fails, keeps the focus on the box and reports the error.
//
// A marker that would make the text longer than a sized string field is refused with an error
// naming the field, instead of letting the field cut the text (and the marker) off.
#pragma once

#include "platform/ui/field_data_link.h"

#include <QCheckBox>
#include <QPointer>
#include <functional>

class QPainter;

namespace qz::rtl {
class Component;
}
namespace qz::ui {
class FormComponent;
}
namespace qz::db {
class DataSource;
class Field;
} // namespace qz::db

// Check box states numbered as the Windows system's (cbsUnchecked, cbsChecked, cbsGrayed).
enum TqzCheckBoxState { cbsUnchecked = 0, cbsChecked = 1, cbsGrayed = 2 };

inline constexpr const char* kqzCheckBoxStringsDefaultValue = "$1$";

// The state a field text shows. `visNull`: no field or a null value (unchecked).
TqzCheckBoxState qzCheckBoxStringsState(const QString& vtext, bool visNull, const QString& vmyValue,
                                        const QString& vmyDisabledValue, bool vallowGrayed);
// The text to store for a state (grayed is stored as not checked).
QString qzCheckBoxStringsText(const QString& vtext, bool vchecked, const QString& vmyValue,
                              const QString& vmyDisabledValue);
// The state a click gives: unchecked -> checked -> grayed (when allowed) -> unchecked.
TqzCheckBoxState qzCheckBoxNextState(TqzCheckBoxState vstate, bool vallowGrayed);

// The field data link lives in the user-interface layer; the name stays for the form code.
using TqzFieldDataLink = qz::ui::FieldDataLink;

class TqzcxDBCheckBoxStrings : public QCheckBox {
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
    Q_PROPERTY(qz::db::DataSource* DataSource READ DataSource WRITE setDataSource)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE setReadOnly)
    Q_PROPERTY(QString qzMyValue READ qzMyValue WRITE setqzMyValue)
    Q_PROPERTY(QString qzMyDisabledValue READ qzMyDisabledValue WRITE setqzMyDisabledValue)
    Q_PROPERTY(bool AllowGrayed READ AllowGrayed WRITE setAllowGrayed)
    Q_PROPERTY(int State READ State WRITE setState)
    Q_PROPERTY(QString Caption READ text WRITE setText)
    Q_PROPERTY(QString Name READ Name WRITE setName)

public:
    explicit TqzcxDBCheckBoxStrings(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~TqzcxDBCheckBoxStrings() override;

    // The box among its owner's components (names, FindComponent); the owner deletes it.
    qz::rtl::Component* component() const;
    qz::rtl::Component* Owner() const;
    QString Name() const;
    void setName(const QString& vname);

    QString DataField() const { return fDataLink->FieldName(); }
    void setDataField(const QString& vfield) { fDataLink->setFieldName(vfield); }
    qz::db::DataSource* DataSource() const { return fDataLink->DataSource(); }
    void setDataSource(qz::db::DataSource* vsource) { fDataLink->setDataSource(vsource); }
    bool ReadOnly() const { return fDataLink->ReadOnly(); }
    void setReadOnly(bool vreadOnly) { fDataLink->setReadOnly(vreadOnly); }
    const QString& qzMyValue() const { return fMyValue; }
    void setqzMyValue(const QString& vvalue);
    const QString& qzMyDisabledValue() const { return fMyDisabledValue; }
    void setqzMyDisabledValue(const QString& vvalue);
    bool AllowGrayed() const { return fAllowGrayed; }
    void setAllowGrayed(bool vallow);
    int State() const;
    // Shows a state without writing it.
    void setState(int vstate);

    // The field data link (what the platform's get-data-link message returned).
    TqzFieldDataLink* DataLink() const { return fDataLink; }

    // The state this box would show for a field value (a grid row).
    TqzCheckBoxState StateForValue(const QString& vtext, bool visNull) const;
    // Paints a copy of the box for a field value into a rectangle (grid cells).
    void PaintCopy(QPainter* vpainter, const QRect& vrect, const QString& vtext, bool visNull) const;

    // The click: when the dataset can be put into edit state, toggle, write the field and mark
    // the link modified. Errors pass on (a click from the event loop reports them).
    void Toggle();

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void dataChange();
    void updateData();
    void showState(TqzCheckBoxState vstate);

    qz::ui::FormComponent* fComponent = nullptr;
    TqzFieldDataLink* fDataLink = nullptr;
    QString fMyValue;
    QString fMyDisabledValue;
    bool fAllowGrayed = false;
};
