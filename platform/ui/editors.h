// The editors that scripts build at run time (in place of the third-party edit controls): text
// edit, memo, date and time edit, check box, their data-aware forms with a DataBinding, the
// data-aware lookup combo box, and the page control with its tab sheets.
//
// Every control takes an owner in the component model (it is deleted with its owner, and
// deleting it removes it from the owner) apart from its Qt parent. A data-aware control shows
// the bound field of the current record, puts the dataset into edit state when the user starts
// to change it (with the data source's auto-edit), and writes the value into the field when it
// loses the focus or when the dataset posts; the time edit writes at once.
//
// Assigning a DataBinding copies its data source and field; the control keeps its own binding.
#pragma once

#include "platform/rtl/variant.h"
#include "platform/ui/data_binding.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTimeEdit>
#include <functional>

namespace qz::rtl {
class Component;
}

namespace qz::ui {

class FormComponent;

// A control's place in the owner tree.
class OwnedControl {
public:
    OwnedControl(QWidget* vcontrol, qz::rtl::Component* vowner);
    ~OwnedControl();
    OwnedControl(const OwnedControl&) = delete;
    OwnedControl& operator=(const OwnedControl&) = delete;
    qz::rtl::Component* component() const;

private:
    FormComponent* fComponent;
};

// TcxCustomEdit: the edit base.
class CustomEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CustomEdit(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }

private:
    OwnedControl fOwned;
};

class TextEdit : public CustomEdit {
    Q_OBJECT
public:
    using CustomEdit::CustomEdit;
};

class Memo : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit Memo(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }

private:
    OwnedControl fOwned;
};

class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }

private:
    OwnedControl fOwned;
};

// The common part of the data-aware editors: the binding and its link to the control.
class DbControl {
public:
    explicit DbControl(QObject* vcontrol);
    virtual ~DbControl();
    DataBinding* dataBinding() const { return fBinding; }
    // Copies the settings of vbinding (nullptr: unbinds).
    void setDataBinding(const DataBinding* vbinding);

protected:
    FieldDataLink& link() const { return *fBinding->DataLink(); }
    // Shows the field's value.
    virtual void showField(qz::db::Field* vfield) = 0;
    // Writes the control's value into the field.
    virtual void storeField(qz::db::Field& vfield) = 0;
    // The user starts a change: edit state (false when the field cannot be changed now).
    bool beginChange();
    // The user changed the value.
    void changed() { link().Modified(); }
    // Writes a pending change; errors are reported and the value shown again.
    void leave();

private:
    DataBinding* fBinding;
};

class DbTextEdit : public TextEdit, public DbControl {
    Q_OBJECT
public:
    explicit DbTextEdit(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

class DbMemo : public Memo, public DbControl {
    Q_OBJECT
public:
    explicit DbMemo(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
};

// A null field shows an empty date.
class DbDateEdit : public QDateEdit, public DbControl {
    Q_OBJECT
public:
    explicit DbDateEdit(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    OwnedControl fOwned;
    bool fShowing = false;
};

class DbTimeEdit : public QTimeEdit, public DbControl {
    Q_OBJECT
public:
    explicit DbTimeEdit(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    // Each change is written into the field at once.
    bool immediatePost() const { return fImmediatePost; }
    void setImmediatePost(bool von) { fImmediatePost = von; }

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    OwnedControl fOwned;
    bool fImmediatePost = false;
    bool fShowing = false;
};

// Check box states: 0 unchecked, 1 checked, 2 grayed. The field holds ValueChecked or
// ValueUnChecked (default true and false; a Boolean against a number compares by truth); any
// other value shows grayed.
class DbCheckBox : public QCheckBox, public DbControl {
    Q_OBJECT
public:
    explicit DbCheckBox(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    const qz::rtl::Variant& valueChecked() const { return fValueChecked; }
    void setValueChecked(const qz::rtl::Variant& v);
    const qz::rtl::Variant& valueUnchecked() const { return fValueUnchecked; }
    void setValueUnchecked(const qz::rtl::Variant& v);
    int state() const;
    // Raises EPropertyError for a state outside 0-2 (the box stays as it is).
    void setState(int vstate);

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void nextCheckState() override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    OwnedControl fOwned;
    qz::rtl::Variant fValueChecked{true};
    qz::rtl::Variant fValueUnchecked{false};
};

// A drop-down of the records of the list source: it shows the first of ListFieldNames and
// stores the first of KeyFieldNames in the bound field. CanEditText lets the user type beside
// the list.
class DbLookupComboBox : public QComboBox, public DbControl {
    Q_OBJECT
public:
    explicit DbLookupComboBox(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    qz::db::DataSource* listSource() const { return fListSource.data(); }
    void setListSource(qz::db::DataSource* vsource);
    const QString& listFieldNames() const { return fListFieldNames; }
    void setListFieldNames(const QString& v);
    const QString& keyFieldNames() const { return fKeyFieldNames; }
    void setKeyFieldNames(const QString& v);
    bool canEditText() const { return isEditable(); }
    void setCanEditText(bool von) { setEditable(von); }
    // Re-reads the list source's records (also when the settings change).
    void refreshList();
    // The key of the chosen item (Null when none).
    qz::rtl::Variant keyValue() const;
    // The edit properties' change handler (Properties.OnChange).
    std::function<void(QObject* Sender)> PropertiesOnChange;

protected:
    void showField(qz::db::Field* vfield) override;
    void storeField(qz::db::Field& vfield) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    OwnedControl fOwned;
    QPointer<qz::db::DataSource> fListSource;
    QString fListFieldNames;
    QString fKeyFieldNames;
    QList<qz::rtl::Variant> fKeys;
    bool fShowing = false;
};

class PageControl;

// A page of a page control; its caption is the tab's text.
class TabSheet : public QWidget {
    Q_OBJECT
public:
    explicit TabSheet(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    QString caption() const { return fCaption; }
    void setCaption(const QString& v);
    PageControl* pageControl() const { return fPageControl.data(); }
    // A page control makes it one of its pages; any other widget its plain parent.
    void setParentControl(QWidget* vparent);
    QWidget* parentControl() const;
    // The position among the pages (-1 without page control).
    int pageIndex() const;
    void setPageIndex(int vindex);

private:
    OwnedControl fOwned;
    QString fCaption;
    QPointer<PageControl> fPageControl;
};

class PageControl : public QTabWidget {
    Q_OBJECT
public:
    explicit PageControl(qz::rtl::Component* vowner = nullptr, QWidget* parent = nullptr);
    qz::rtl::Component* component() const { return fOwned.component(); }
    TabSheet* activePage() const { return qobject_cast<TabSheet*>(currentWidget()); }
    // A sheet of another page control (or none) changes nothing.
    void setActivePage(TabSheet* vsheet);

private:
    OwnedControl fOwned;
};

// The component of one of the editors above (nullptr for other objects and nullptr).
qz::rtl::Component* editorComponent(QObject* vobject);

} // namespace qz::ui
