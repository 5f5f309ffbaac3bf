// The core adapter, script unit "qzERP": the base forms, tables and queries, generic dataset
// navigation, the settings table (with the folder rule that keeps scripts off the system's own
// entries), the SQL helper, the foundation controls, the plain script functions, and the form
// builders with which scripts lay out controls, buttons, bar buttons, popup menus and forms.
//
// Handlers wired to the main form's trigger-click and script-form close handlers hold the form
// by a guarded pointer: once it is gone a click does nothing. The builders check what they need
// (a bar, a popup menu, a data source's connection) before they make anything.
#include "trigger/adapters/adapter.h"

#include "foundation/QZLabel.h"
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAPOSDbCombobox.h"
#include "foundation/qzAdressDbCombobox.h"
#include "foundation/qzAdsTable.h"
#include "foundation/qzForm.h"
#include "foundation/qzTriggerMenuItem.h"
#include "foundation/qzcxDBCheckBoxStringsUnit.h"
#include "foundation/qzcxGroupbox.h"
#include "foundation/qzcxtriggerbuttonunit.h"
#include "foundation/ztools_strings.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/data_source.h"
#include "platform/db/sql_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/bar_manager.h"
#include "platform/ui/db_date_time_edit.h"
#include "platform/ui/db_image.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"
#include "platform/ui/popup_menu.h"
#include "trigger/lookup_adapter_support.h"
#include "trigger/qzerp_adapter_support.h"

#include <QCheckBox>
#include <QMdiSubWindow>
#include <QPointer>
#include <QThread>
#include <type_traits>

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");
// The child object of a check box that carries its trigger-click connection.
const QString kCheckBoxTriggerLink = QStringLiteral("qzOnClickTriggerLink");

// Takes any QObject class through its base pointer, so the constructors and builders below all
// hand out the same kind of value: one that holds an object.
Variant obj(QObject* o) {
    return Variant(o);
}

// Empty, null or a nil object gives nullptr. A value that holds something else, say a number,
// raises an error that names its type, and an object for which qzComponentOf finds no component
// raises the cast error. A caller can therefore take nullptr as "none given".
Component* componentValue(const Variant& v) {
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject())
        throw qz::rtl::EInvalidCast(
            QStringLiteral("Invalid class typecast: %1 is not a component").arg(v.typeName()));
    QObject* o = v.toObject();
    if (!o) return nullptr;
    Component* comp = qzComponentOf(o);
    if (!comp) throwInvalidCast(o, "TComponent");
    return comp;
}

// Two separate number series: the fs and the po constants both start at 0. The po series has a
// gap, as 3 isn't offered. "qztf_qzform" doesn't use the fs numbers but has its own.
void registerConstants(HostLibrary& lib) {
    static const struct {
        const char* name;
        int value;
    } constants[] = {{"fsNormal", 0},         {"fsMDIChild", 1},       {"fsMDIForm", 2},
                     {"fsStayOnTop", 3},      {"poDesigned", 0},       {"poDefault", 1},
                     {"poDefaultPosOnly", 2}, {"poScreenCenter", 4},   {"poDesktopCenter", 5},
                     {"poMainFormCenter", 6}, {"poOwnerFormCenter", 7}};
    for (const auto& k : constants)
        lib.addConstant(kUnit, QString::fromLatin1(k.name), Variant(k.value));
}

// Only tqzform and tqzBaseform get a constructor. The ribbon classes are registered so that
// scripts can work with such forms, but no constructor is offered for them here.
void registerForms(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("tqzform"), &TqzForm::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new TqzForm(qzComponentArg(c, 0))); });
    lib.addClass(kUnit, QStringLiteral("tqzBaseform"), &tqzBaseform::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new tqzBaseform(qzComponentArg(c, 0))); });
    lib.addClass(kUnit, QStringLiteral("tqzRibbonForm"), &tqzRibbonForm::staticMetaObject);
    lib.addClass(kUnit, QStringLiteral("tqzBaseRibbonForm"), &tqzBaseRibbonForm::staticMetaObject);
}

// --- trigger-click wiring ---------------------------------------------------------------------------

// The trigger-click handler of a ribbon form as it stands now, guarded by the form: once the form
// is gone, a click does nothing (the handler may refer to the form). Empty without a handler.
TqzNotifyEvent guardedTriggerClick(tqzRibbonForm* vform) {
    // A form without a handler gives an empty event and not a lambda that does nothing, so code
    // that tests the event can still tell that none is set.
    if (!vform || !vform->OnTriggerClick) return {};
    const QPointer<tqzRibbonForm> guard(vform);
    // The handler is copied at the time of wiring. If the form gets another handler later,
    // controls wired before keep calling the old one until they are wired again.
    const TqzNotifyEvent handler = vform->OnTriggerClick;
    return [guard, handler](QObject* sender) {
        if (guard) handler(sender);
    };
}

// The host form argument: a ribbon form, else none (nil, no object, another class).
tqzRibbonForm* hostFormArg(HostCall& c, int index) {
    // A wrong class gives null here and no error, so wireTriggerClick falls back to the main form.
    const Variant& v = c.arg(index);
    return v.isObject() ? qobject_cast<tqzRibbonForm*>(v.toObject()) : nullptr;
}

// The control's click handler := the host form's trigger-click handler, without one the main
// form's (a ribbon form); with neither it stays as it is.
void wireTriggerClick(TqzNotifyEvent& vtarget, tqzRibbonForm* vhost) {
    // The fallback depends on the form, not on its handler. If the chosen form exists but has no
    // trigger-click handler, the target is set to an empty event and loses the handler it had; it
    // stays untouched only when there is no form at all.
    tqzRibbonForm* form = vhost ? vhost : qzMainRibbonForm();
    if (form) vtarget = guardedTriggerClick(form);
}

// The first argument must be an object with a click handler, the second is an optional host form.
// A value that isn't an object is treated like nil. qzClickHandlerOf returns the address of the
// control's own event, so wireTriggerClick writes directly into the control.
Variant triggerButtonClick(HostCall& c) {
    QObject* o = c.arg(0).isObject() ? c.arg(0).toObject() : nullptr;
    if (!o) throwNilObject(c.name());
    TqzNotifyEvent* handler = qzClickHandlerOf(o);
    if (!handler) throwInvalidCast(o, "tcxbutton");
    wireTriggerClick(*handler, hostFormArg(c, 1));
    return Variant();
}

// "SetOnClickTrigger": the box's clicks go to the main form's trigger-click handler as it stands
// now (true), or to nothing (any other value). Only with a ribbon main form.
void setOnClickTrigger(HostCall& c) {
    QCheckBox& box = requireTarget<QCheckBox>(c);
    tqzRibbonForm* ribbon = qzMainRibbonForm();
    if (!ribbon) return;
    bool on = false;
    try {
        // The conversion may fail for a value that is no truth value. The message is shown and the
        // method returns before the old link is removed, so the box keeps the wiring it had.
        on = c.arg(0).toBool();
    } catch (const qz::rtl::Exception& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return;
    }
    // The link is the context object of the connection, so deleting it disconnects the handler.
    // Without this step a second call with true would leave two connections, and each click would
    // run the handler twice. Deleting null is harmless when there was no link.
    delete box.findChild<QObject*>(kCheckBoxTriggerLink, Qt::FindDirectChildrenOnly);
    if (!on || !ribbon->OnTriggerClick) return;
    // The link is a child of the box, so it goes away with the box and the connection with it. Its
    // name is what the findChild above searches for on the next call.
    auto* link = new QObject(&box);
    link->setObjectName(kCheckBoxTriggerLink);
    const TqzNotifyEvent handler = guardedTriggerClick(ribbon);
    // A plain pointer is enough here: the lambda runs only on a signal of this box, and the
    // connection ends with the box.
    QCheckBox* sender = &box;
    // clicked comes from a user's click or a call of click(), not from setChecked, so a script or
    // a data source that changes the state doesn't set off the trigger.
    QObject::connect(sender, &QCheckBox::clicked, link, [handler, sender] {
        // Errors of the host's handler are reported here; they never reach the event loop.
        try {
            handler(sender);
        } catch (const qz::rtl::Exception& e) {
            qz::ui::showError(e.message());
        } catch (const std::exception& e) {
            qz::ui::showError(qz::rtl::messageOf(e));
        }
    });
}

// "SetOnClickTrigger" is registered for QCheckBox itself, so it needs nothing but the clicked
// signal of that class. The wiring is kept in a child object, because a QCheckBox has no event
// member that could be assigned as with the buttons.
void registerCheckBoxes(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("TcxCustomCheckBox"), &QCheckBox::staticMetaObject)
        .addMethod(
            QStringLiteral("SetOnClickTrigger"),
            [](HostCall& c) {
                setOnClickTrigger(c);
                return Variant();
            },
            1);
    lib.addClass(kUnit, QStringLiteral("TqzcxDBCheckBoxStrings"), &TqzcxDBCheckBoxStrings::staticMetaObject);
}

// The click handler of argument `index` of a handler-copy function; a missing argument or an
// object without a click handler is an error of the call.
TqzNotifyEvent& clickHandlerArg(HostCall& c, int index, const char* role) {
    // The messages below count arguments from 1, as a script's author does, while the index counts
    // from 0. The role tells which of the two objects was wrong.
    const Variant& v = c.arg(index);
    QObject* o = v.isObject() ? v.toObject() : nullptr;
    if (!o)
        throw qz::rtl::EInvalidCast(QStringLiteral("%1: argument %2 (%3) is not an object")
                                        .arg(c.name())
                                        .arg(index + 1)
                                        .arg(QLatin1String(role)));
    TqzNotifyEvent* handler = qzClickHandlerOf(o);
    if (!handler)
        throw qz::rtl::EInvalidCast(
            QStringLiteral("%1: argument %2 (%3) of class %4 has no click handler")
                .arg(c.name())
                .arg(index + 1)
                .arg(QLatin1String(role), QLatin1String(o->metaObject()->className())));
    return *handler;
}

// Both arguments are resolved before the assignment, so an error in the source leaves the target's
// handler as it was. The handler is copied as it stands: a later change at the source isn't
// followed, and a source without a handler set clears the target's.
Variant copyClickHandler(HostCall& c) {
    TqzNotifyEvent& target = clickHandlerArg(c, 0, "target button");
    const TqzNotifyEvent& source = clickHandlerArg(c, 1, "source");
    target = source;
    return Variant();
}

// --- form builders ------------------------------------------------------------------------------------

bool isPlatformForm(const QObject* o) {
    return qobject_cast<const tqzBaseform*>(o) || qobject_cast<const tqzBaseRibbonForm*>(o);
}

// The form that owns what a builder puts on vparent: the parent when it is a form, else its
// owner when that is a form, else its parent control when that is a form, else the parent.
QObject* owningFormOf(QObject* vparent) {
    // Without a parent there is no owning form either, and the new control is then made without an
    // owner.
    if (!vparent) return nullptr;
    // Finding the form is a convenience, so an exception on the way isn't passed on: the method
    // goes on to its last line and the parent itself serves as the result.
    try {
        if (isPlatformForm(vparent)) return vparent;
        if (Component* k = qz::trigger::lookupComponentOf(vparent))
            if (QWidget* f = qz::ui::formOf(k->owner()); f && isPlatformForm(f)) return f;
        // Only the direct parent widget is tested. A panel inside another panel, whose owner isn't
        // a form, ends up as its own result.
        if (auto* w = qobject_cast<QWidget*>(vparent); w && isPlatformForm(w->parentWidget()))
            return w->parentWidget();
    } catch (const std::exception&) {
    }
    return vparent;
}

// What a builder reads from its placement arguments.
struct BuilderPlace {
    QWidget* parent = nullptr;
    Component* owner = nullptr;     // the owning form of the parent (its component)
    Component* nameScope = nullptr; // unique names are tested against the parent
    // A height of -1 means that the builder takes no height argument; place() then uses the
    // control's own size hint.
    int top = 0, left = 0, width = 0, height = -1;
};

// Scripts pass the position as three neighbouring arguments in the order top, left, width, so one
// index covers them all. For "qztf_textfeld" the parent is argument 2 and topIndex is 3: top is
// read from 3, left from 4, width from 5, which makes 6 arguments. A height stands apart and is
// read only when its index is given.
BuilderPlace placeArgs(HostCall& c, int parentIndex, int topIndex, int heightIndex = -1) {
    BuilderPlace p;
    p.parent = argAs<QWidget>(c, parentIndex);
    // Owner and name scope are kept apart on purpose: the control belongs to the form that owns
    // the parent, but a name only has to be unique within the parent.
    p.owner = qz::trigger::lookupComponentOf(owningFormOf(p.parent));
    p.nameScope = qz::trigger::lookupComponentOf(p.parent);
    p.top = c.argInt(topIndex);
    p.left = c.argInt(topIndex + 1);
    p.width = c.argInt(topIndex + 2);
    if (heightIndex >= 0) p.height = c.argInt(heightIndex);
    return p;
}

// Shared last step for placing a control. setParent hides a widget, so show() has to come after
// it. setGeometry wants left before top, the reverse of the scripts' order. Any negative height
// stands for the size hint, while 0 is taken literally.
void place(QWidget& w, const BuilderPlace& p) {
    w.setParent(p.parent);
    w.setGeometry(p.left, p.top, p.width, p.height >= 0 ? p.height : w.sizeHint().height());
    w.show();
}

// The wanted text is only a proposal, as qzUniqueComponentName may change it. Scripts should keep
// the returned object and not rely on finding the control by the name they asked for. A null
// component is left unnamed.
void nameControl(Component* k, const BuilderPlace& p, const QString& text) {
    if (k) k->setName(qzUniqueComponentName(p.nameScope, text));
}

// Common steps of the edit builders: a data-aware control bound to (source, field) and named
// "e_" + field, or a plain one named after the name argument; text cleared, then placed.
template <class Db, class Plain, class Setup>
Variant buildEdit(HostCall& c, const BuilderPlace& p, Setup setup) {
    // The second argument has two meanings: with a data source it is the field to bind, without
    // one it is the name of the control. "NAME" gives a bound control called "e_NAME" or a plain
    // one called "NAME", each subject to the unique-name rule.
    auto* source = argAs<qz::db::DataSource>(c, 0);
    const QString field = c.argString(1);
    if (!source) {
        auto* e = new Plain(p.owner);
        nameControl(e->component(), p, field);
        setup(*e);
        place(*e, p);
        return obj(e);
    }
    // Bound last, once the control has its settings and size, so it shows the current record.
    auto* e = new Db(p.owner);
    nameControl(e->component(), p, QStringLiteral("e_") + field);
    // The setup step clears the control or gives it a start value. Run here, it works on a control
    // that has no record behind it yet; after the binding it would act on the record's value.
    setup(*e);
    place(*e, p);
    // Source first and field second, so that the field name is set when the dataset it belongs to
    // is already known.
    e->dataBinding()->setDataSource(source);
    e->dataBinding()->setDataField(field);
    return obj(e);
}

// Builders call this before anything else, so a missing data source leaves no half-made control
// behind. The text is decoded as UTF-8 because one of the messages below contains an umlaut.
void requireSource(HostCall& c, const char* message) {
    if (!argAs<qz::db::DataSource>(c, 0)) throw qz::rtl::Exception(QString::fromUtf8(message));
}

const char* const kImageNeedsSource =
    "imagefeld nur mit Angabe einer Datasource/Datafield Kombination möglich!";
const char* const kCheckBoxStringsNeedsSource =
    "CheckBoxStrings kann nur mit einer Datenanbindung erzeugt werden!";

// Serves two script functions that differ in one argument. With the disabled value at index 4, the
// parent and the position move up by one: parent 4 and width 7 without it (8 arguments), parent 5
// and width 8 with it (9 arguments).
Variant buildCheckBoxStrings(HostCall& c, bool withDisabled) {
    requireSource(c, kCheckBoxStringsNeedsSource);
    const int parentIndex = withDisabled ? 5 : 4;
    const BuilderPlace p = placeArgs(c, parentIndex, parentIndex + 1);
    auto* box = new TqzcxDBCheckBoxStrings(p.owner);
    box->setDataSource(argAs<qz::db::DataSource>(c, 0));
    box->setDataField(c.argString(1));
    nameControl(box->component(), p, QStringLiteral("e_") + c.argString(1));
    box->setText(c.argString(2));
    // Blanks around the value are removed, so a script may pad it. The disabled value below gets
    // the same treatment.
    box->setqzMyValue(c.argString(3).trimmed());
    if (withDisabled) box->setqzMyDisabledValue(c.argString(4).trimmed());
    place(*box, p);
    return obj(box);
}

// The connection of a data source's dataset when it is a table or query of ours on a
// tqzAdsConnection; anything else raises the invalid-cast error before a control is made.
tqzAdsConnection* boundConnection(qz::db::DataSource* vsource) {
    qz::db::Dataset* set = vsource->dataSet();
    // Two steps, dataset and connection, with the same pattern: a failed cast is either a missing
    // object, which has no class to name and gets a message of its own, or an object of the wrong
    // class, which throwInvalidCast reports.
    auto* sql = qobject_cast<qz::db::SqlDataset*>(set);
    if (!sql) {
        if (!set)
            throw qz::rtl::EInvalidCast(
                QStringLiteral("Invalid class typecast: the data source has no dataset"));
        throwInvalidCast(set, "TAdsDataSet");
    }
    auto* conn = qobject_cast<tqzAdsConnection*>(sql->connection());
    if (!conn) {
        if (!sql->connection())
            throw qz::rtl::EInvalidCast(
                QStringLiteral("Invalid class typecast: the dataset of the data source has no connection"));
        throwInvalidCast(sql->connection(), "tqzAdsConnection");
    }
    return conn;
}

// The address box stores two fields: argument 1 is the number field, argument 2 the short-name
// field. Arguments 3 and 4 are the category and the parent, 5 to 7 the position.
Variant buildAddressBox(HostCall& c) {
    auto* source = argAs<qz::db::DataSource>(c, 0);
    // Done before the box exists, because boundConnection may raise. Without a data source there
    // is no connection to take, and the box is made unbound with a null connection.
    tqzAdsConnection* conn = source ? boundConnection(source) : nullptr;
    const BuilderPlace p = placeArgs(c, 4, 5);
    const QString nrField = c.argString(1);
    auto* box = new tqzAdressDbCombobox(p.owner);
    place(*box, p);
    box->qzNRField = nrField;
    box->qzKURZField = c.argString(2);
    box->qzMinChas = 1;
    box->setqzKategorie(c.argInt(3));
    // The name comes from the number field, although the binding further down uses the short-name
    // field. A script that looks for the box has to go by the number field.
    box->setName(qzUniqueComponentName(p.nameScope, source ? QStringLiteral("e_") + nrField : nrField));
    box->setText(QString());
    box->Databinding()->setDataSource(source);
    // Without a data source the field name stays empty, as argument 1 then only serves as the
    // control's name.
    box->Databinding()->setDataField(source ? c.argString(2) : QString());
    // The connection comes last, when category, field names and binding are already in place.
    box->setADSDataBase(conn);
    return obj(box);
}

// Arguments: source, field or name, parent, list statement, field name in its result, whether
// other entries are allowed, then top, left and width from index 6. The parent stands before the
// statement here, so the position doesn't follow it directly as in the other builders.
Variant buildSqlLookupBox(HostCall& c) {
    auto* source = argAs<qz::db::DataSource>(c, 0);
    tqzAdsConnection* conn = source ? boundConnection(source) : nullptr;
    const BuilderPlace p = placeArgs(c, 2, 6);
    const QString field = c.argString(1);
    auto* box = new tqzLookupDbCombobox(p.owner);
    box->qzMinChas = 1;
    box->setqzCharCase(qz::ui::CharCase::Normal);
    // The statement and its field name are only stored at this point; they are used once the
    // connection is set and the list is filled.
    box->qzSQL_Liste = c.argString(3);
    box->qzSQL_feldname = c.argString(4);
    box->setqzAllowFalseEntry(c.argBool(5));
    place(*box, p);
    box->setName(qzUniqueComponentName(p.nameScope, source ? QStringLiteral("e_") + field : field));
    box->setText(QString());
    box->qzDatabinding()->setDataSource(source);
    box->qzDatabinding()->setDataField(source ? field : QString());
    box->setADSDataBase(conn);
    // The fill comes at the end because it needs the statement, the field name and the connection.
    // Moved further up it would work on a box that is only half set up.
    box->doFill(true);
    return obj(box);
}

// Two data sources take part: argument 0 holds the record that the choice is written to, argument
// 2 supplies the list. Only the first decides about the "e_" name and the binding. No connection
// is needed, so boundConnection isn't called.
Variant buildDbLookupComboBox(HostCall& c) {
    auto* source = argAs<qz::db::DataSource>(c, 0);
    const BuilderPlace p = placeArgs(c, 6, 7);
    const QString field = c.argString(1);
    auto* box = new qz::ui::DbLookupComboBox(p.owner);
    box->setParent(p.parent);
    // 0 edit with fixed list and 1 edit list take typed text, 2 fixed list only picks.
    switch (c.argInt(5)) {
    case 0:
    case 1:
        box->setCanEditText(true);
        break;
    case 2:
        box->setCanEditText(false);
        break;
    // Another number leaves the control's own setting as it is and isn't an error.
    default:
        break;
    }
    box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // The list is set up before the binding below, so that a bound key can be found among the
    // entries when the record is shown.
    box->setListSource(argAs<qz::db::DataSource>(c, 2));
    box->setListFieldNames(c.argString(3));
    box->setKeyFieldNames(c.argString(4));
    place(*box, p);
    box->component()->setName(
        qzUniqueComponentName(p.nameScope, source ? QStringLiteral("e_") + field : field));
    // Only an editable combo box has a text that can be cleared; a fixed list is left as it is.
    if (box->isEditable()) box->clearEditText();
    box->dataBinding()->setDataSource(source);
    box->dataBinding()->setDataField(source ? field : QString());
    return obj(box);
}

// Unlike the edit builders this one takes the owner as an argument of its own, apart from the
// parent, and tests the name against that owner. Arguments 7 to 10 are top, left, width and
// height, which explains the swapped indexes in setGeometry.
Variant buildTriggerButton(HostCall& c) {
    Component* owner = qzComponentArg(c, 0);
    auto* button = new tqzcxtriggerbutton(owner);
    button->setqzOwner(owner);
    button->setParent(argAs<QWidget>(c, 1));
    button->setText(c.argString(2));
    button->setName(qzUniqueComponentName(owner, c.argString(3)));
    button->setqzTriggerModul(c.argInt(4));
    button->setqzTriggerName(c.argString(5));
    button->setEnabled(c.argBool(6));
    button->setGeometry(c.argInt(8), c.argInt(7), c.argInt(9), c.argInt(10));
    button->show();
    // There is no host form argument, so the button gets the main form's handler. Without a ribbon
    // main form its click event stays as it was made.
    wireTriggerClick(button->OnClick, nullptr);
    return obj(button);
}

// A bar or popup builder's required argument; its absence is the script's error.
template <class T> T& requiredArg(HostCall& c, int index, const char* role) {
    // Returns a reference, so the builders that use it can go on without a null test. It is called
    // first in each of them, before an item is made.
    T* t = argAs<T>(c, index);
    if (!t)
        throw qz::rtl::EInvalidCast(QStringLiteral("%1: argument %2 (%3) is missing")
                                        .arg(c.name())
                                        .arg(index + 1)
                                        .arg(QLatin1String(role)));
    return *t;
}

const char* const kBarButtonChars = "abcdefghijklmnopqrstuvwxyz";
// The second alphabet has the digits as well. The same script name can therefore lead to different
// component names for the two kinds of button, and a search by name has to use the alphabet of the
// builder that made it.
const char* const kLargeBarButtonChars = "abcdefghijklmnopqrstuvwxyz0123456789";

QString barButtonName(const QString& vname, const char* valphabet) {
    return qzFilterChars(vname, QString::fromLatin1(valphabet), false, QString()).trimmed();
}

// One body for the normal and the large bar button; the class and the alphabet are all that
// differs. The button belongs to the owner, while the bar only gets a link to it.
template <class Button> Variant buildBarButton(HostCall& c, const char* alphabet) {
    qz::ui::Bar& bar = requiredArg<qz::ui::Bar>(c, 1, "bar");
    Component* owner = qzComponentArg(c, 0);
    const QString name = barButtonName(c.argString(2), alphabet);
    // An existing component of that name makes the call end with an empty value, so running a
    // script twice doesn't put the button on the bar twice. The test uses the filtered name: two
    // names that differ only in filtered characters count as the same. Scripts must be ready for
    // an empty result.
    if (owner && owner->findComponent(name)) return Variant();
    auto* button = new Button(owner);
    button->setName(name);
    // The button joins the manager of the bar before it is linked to that bar below.
    button->setBarManager(bar.barManager());
    button->setCaption(c.argString(3));
    button->setHint(c.argString(3));
    button->setImageIndex(c.argInt(4));
    button->setLargeImageIndex(c.argInt(5));
    button->setVisible(true);
    wireTriggerClick(button->OnClick, nullptr);
    qz::ui::BarItemLinks& links = bar.ItemLinks();
    // The link is added and filled between BeginUpdate and EndUpdate, so the bar doesn't have to
    // deal with a link that has no item yet.
    links.BeginUpdate();
    links.Add()->setItem(button);
    links.EndUpdate();
    return obj(button);
}

// Here the tag is argument 0 and the owner argument 1, so all other arguments stand one place
// further on than in buildBarButton. The duplicate test works the same way and returns an empty
// value.
Variant buildPopupBarButton(HostCall& c) {
    qz::ui::BarPopupMenu& popup = requiredArg<qz::ui::BarPopupMenu>(c, 2, "popup menu");
    Component* owner = qzComponentArg(c, 1);
    const QString name = barButtonName(c.argString(3), kBarButtonChars);
    if (owner && owner->findComponent(name)) return Variant();
    // If the popup has a bar manager, the manager makes the button and the owner argument isn't
    // used for it. The owner still decides about the duplicate test above.
    qz::ui::BarButton* button =
        popup.barManager() ? popup.barManager()->AddButton() : new qz::ui::BarButton(owner);
    button->setName(name);
    button->setCaption(c.argString(4));
    button->setHint(button->Caption());
    button->setImageIndex(c.argInt(6));
    button->setVisible(true);
    button->setTag(c.argInt(0));
    wireTriggerClick(button->OnClick, nullptr);
    qz::ui::BarItemLinks& links = popup.ItemLinks();
    links.BeginUpdate();
    qz::ui::BarItemLink* link = links.Add();
    link->setItem(button);
    // The position is set after the item, on a link that is already in the list: Add() makes the
    // link, and this line moves it to the wanted place. The group line belongs to the link and not
    // to the button.
    link->setIndex(c.argInt(5));
    link->setBeginGroup(c.argBool(7));
    links.EndUpdate();
    return obj(button);
}

// Form styles and border styles of "qztf_qzform" (the builder's own numbers).
constexpr int kFormStyleStayOnTop = 1;
// These numbers aren't the fs constants registered above: fsMDIChild is 1 there, while an MDI
// child is 8 here and 1 means stay on top.
constexpr int kFormStyleMdiChild = 8;
constexpr int kBorderSizeable = 0;
constexpr int kBorderDialog = 1;
constexpr int kWindowNormal = 0;
constexpr int kWindowMaximized = 1;

// Checks first, then makes the form, sets its style, places it and wires the close handler.
// Nothing here calls show on the form itself, which leaves the script time to fill it with the
// other builders.
Variant buildForm(HostCall& c) {
    Component* owner = qzComponentArg(c, 0);
    const int style = c.argInt(3);
    tqzRibbonForm* main = qzMainRibbonForm();
    // Tested before the form is made, since the MDI branch below uses main without a further test.
    if (style == kFormStyleMdiChild && !main)
        throw qz::rtl::Exception(QStringLiteral(
            "qztf_qzform: an MDI child form needs the main form of the program (none is there)"));
    // Without an owner the application takes its place, both for the ownership and as the scope in
    // which the name has to be unique.
    Component* formOwner = owner ? owner : qz::ui::application();
    auto* form = new tqzBaseform(formOwner);
    form->setWindowTitle(c.argString(1));
    form->component()->setName(qzUniqueComponentName(formOwner, c.argString(2)));
    form->setScaled(true);
    switch (c.argInt(4)) {
    // A sizeable border is the form's default, so there is nothing to set. An unknown number is
    // treated the same way.
    case kBorderSizeable:
        break;
    case kBorderDialog:
        form->setWindowFlag(Qt::Dialog);
        break;
    default:
        break;
    }
    if (style == kFormStyleStayOnTop) form->setWindowFlag(Qt::WindowStaysOnTopHint);
    const int state = c.argInt(5);
    // Any other state leaves the window state alone.
    if (state == kWindowNormal) form->setWindowState(Qt::WindowNoState);
    if (state == kWindowMaximized) form->setWindowState(Qt::WindowMaximized);
    if (style == kFormStyleMdiChild) {
        QMdiSubWindow* sub = main->AddMDIChild(form);
        // As an MDI child the form sits inside a sub-window, and it is this sub-window that has to
        // be maximized to fill the main form's area.
        if (state == kWindowMaximized) sub->setWindowState(Qt::WindowMaximized);
    } else if (QWidget* ownerForm = qz::ui::formOf(owner)) {
        // Centred on the owner form.
        const QRect r = ownerForm->frameGeometry();
        // The centre of the owner form less half the size of the new one: with the centre at (500,
        // 400) and a form of 200 by 100 the corner goes to (400, 350). A form without an owner
        // form isn't moved.
        form->move(r.center() - QPoint(form->width() / 2, form->height() / 2));
    }
    // The close handler is copied as it stands now, like the trigger click. The action goes
    // through by reference, so the main form's handler can decide what closing does; once the main
    // form is gone, the action keeps the value the caller gave it.
    if (main && main->OnScriptFormClose) {
        const QPointer<tqzRibbonForm> guard(main);
        const tqzCloseEvent handler = main->OnScriptFormClose;
        form->OnClose = [guard, handler](QObject* sender, int& action) {
            if (guard) handler(sender, action);
        };
    }
    return obj(form);
}

// A menu key of the item lines: blanks become "_"; "parent|key" names the parent's key.
struct MenuKey {
    // Empty when the line names no parent, and the item then goes to the top level of the menu.
    QString parent;
    QString key;
};

MenuKey menuKey(const QString& vtext) {
    QString text = vtext;
    // "File Menu|Open All" gives the parent "File_Menu" and the key "Open_All". Blanks are
    // replaced before the trimming, so a leading blank stays in the key as "_". Only the first bar
    // splits: "a|b|c" is the parent "a" with the key "b|c".
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    text = text.trimmed();
    const qsizetype bar = text.indexOf(QLatin1Char('|'));
    if (bar < 0) return {QString(), text};
    return {text.left(bar).trimmed(), text.mid(bar + 1).trimmed()};
}

// The dynamic property that keeps an item's name as the lines build it (popup name + "_" +
// key), so children find their parent also when the unique-name rule changed the name.
const char* const kMenuKeyProperty = "qzMenuKeyName";

qz::ui::MenuItem* menuParent(const qz::ui::PopupMenu& vpopup, const QString& vparentKey) {
    // Null stands for the top level. An unknown parent key ends in null as well, so such an item
    // appears at the top level and raises no error.
    if (vparentKey.isEmpty()) return nullptr;
    // For a popup called "pm" and the parent key "File" the search is for "pm_File", without
    // regard to case. The property is compared first, because the component name may have been
    // altered to keep it unique.
    const QString wanted = vpopup.name() + QLatin1Char('_') + vparentKey;
    for (Component* k : vpopup.components())
        if (auto* item = qobject_cast<qz::ui::MenuItem*>(k);
            item && item->property(kMenuKeyProperty).toString().compare(wanted, Qt::CaseInsensitive) == 0)
            return item;
    // Reached when no item carries the key in its property. It finds items that were given the
    // name in another way, such as those not made by these builders.
    return qobject_cast<qz::ui::MenuItem*>(vpopup.findComponent(wanted));
}

// Null as the parent means the popup itself, which is how menuParent reports the top level.
void addMenuItem(qz::ui::PopupMenu& vpopup, qz::ui::MenuItem* vparent, qz::ui::MenuItem* vitem) {
    if (vparent)
        vparent->Add(vitem);
    else
        vpopup.Add(vitem);
}

// Builds a whole menu from lines of the form parent|key=caption|function. With the popup "pm" the
// line "File|Open=Open file|DoOpen" makes an item "pm_Open" below "pm_File", with the caption
// "Open file" and the function "DoOpen". A parent has to stand in an earlier line than its
// children, as each line is looked up among the items made so far.
Variant buildPopupMenu(HostCall& c) {
    Component* owner = qzComponentArg(c, 0);
    auto* lines = argAs<ScriptStringList>(c, 2);
    auto* popup = new qz::ui::PopupMenu(owner);
    // The popup takes the name exactly as given, without the unique-name rule, because the keys of
    // its items are built from this name.
    popup->setName(c.argString(1));
    popup->setTag(c.argInt(3));
    // Without a list the popup is still made, just empty, and can be filled through
    // "qztf_popupmenu_item".
    const QStringList items = lines ? lines->items : QStringList();
    for (const QString& line : items) {
        // Only the first "=" separates key and value, so a caption may contain further ones. A
        // line without "=" is all key and gives an item with an empty caption.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        const MenuKey key = menuKey(eq < 0 ? line : line.left(eq));
        const QString value = eq < 0 ? QString() : line.mid(eq + 1);
        // Looked up before the new item exists. Afterwards a line whose key equals its parent key
        // could find its own item as the parent.
        qz::ui::MenuItem* parent = menuParent(*popup, key.parent);
        auto* item = new tqzTriggerMenuItem(popup);
        const qsizetype bar = value.indexOf(QLatin1Char('|'));
        const QString function = bar < 0 ? QString() : value.mid(bar + 1);
        item->setCaption(bar < 0 ? value : value.left(bar));
        // A function that is empty or only blanks leaves the global-function flag alone, and the
        // item acts as a plain trigger item. Otherwise the name is stored as written, blanks
        // included.
        if (!function.trimmed().isEmpty()) {
            item->fGlobalFunction = true;
            item->fGlobalFunctionname = function;
        }
        const QString keyName = popup->name() + QLatin1Char('_') + key.key;
        // The property keeps the name as the line builds it, while setName below may get a changed
        // one. The children's search depends on the property, so both have to be set from the same
        // keyName.
        item->setProperty(kMenuKeyProperty, keyName);
        // The item is owned by the popup, but its name is tested against the popup's owner, so the
        // items of two menus on one form don't clash.
        item->setName(qzUniqueComponentName(owner, keyName));
        if (tqzRibbonForm* main = qzMainRibbonForm()) item->OnClick = guardedTriggerClick(main);
        addMenuItem(*popup, parent, item);
    }
    return obj(popup);
}

// Adds one item to a popup that exists already. The key follows the same rules as in the lines of
// "qztf_popupmenu", so an item can be put below one that was made there.
Variant buildPopupMenuItem(HostCall& c) {
    auto* popup = argAs<qz::ui::PopupMenu>(c, 0);
    const MenuKey key = menuKey(c.argString(1));
    tqzRibbonForm* main = qzMainRibbonForm();
    // Without a popup or a ribbon main form nothing is made and the script gets an empty value.
    // "qztf_popupmenu" is less strict and makes its items without a click handler in that case.
    if (!popup || !main) return Variant();
    qz::ui::MenuItem* parent = menuParent(*popup, key.parent);
    // The tag goes to the popup and not to the item, so each call replaces the tag set by the one
    // before.
    popup->setTag(c.argInt(3));
    auto* item = new qz::ui::MenuItem(popup);
    const QString caption = c.argString(2);
    item->setCaption(caption);
    const QString keyName = popup->name() + QLatin1Char('_') + key.key;
    item->setProperty(kMenuKeyProperty, keyName);
    item->setName(qzUniqueComponentName(popup->owner(), keyName));
    // An item with the caption "-" gets no click handler here.
    if (caption != QLatin1String("-")) item->OnClick = guardedTriggerClick(main);
    addMenuItem(*popup, parent, item);
    return obj(item);
}

// Binds the script names to the builders above. The last number is the argument count and has to
// be one more than the highest index that the builder or its placeArgs call reads: parent 2 and
// topIndex 3 read up to index 5, so the count is 6, and a height at index 6 makes it 7.
void registerFormBuilders(HostLibrary& lib) {
    lib.addFunction(
        kUnit, QStringLiteral("qztf_label"),
        [](HostCall& c) {
            // The label isn't sent through place(), because only its width comes from the script
            // and the height stays its own. Its name is argument 0 and its caption argument 1, and
            // the name is set as given, without the unique-name rule.
            const BuilderPlace p = placeArgs(c, 2, 3);
            auto* label = new tQZLabel(p.owner);
            label->setParent(p.parent);
            label->move(p.left, p.top);
            label->resize(p.width, label->height());
            label->setCaption(c.argString(1));
            label->setName(c.argString(0));
            label->show();
            return obj(label);
        },
        6);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_textfeld"),
        [](HostCall& c) {
            // The setup is a generic lambda, as buildEdit compiles it for both the bound and the
            // plain class.
            return buildEdit<qz::ui::DbTextEdit, qz::ui::TextEdit>(c, placeArgs(c, 2, 3),
                                                                   [](auto& e) { e.clear(); });
        },
        6);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_checkbox"),
        [](HostCall& c) {
            const QString caption = c.argString(2);
            // The caption is captured by reference, which holds because buildEdit runs the setup
            // before it returns and doesn't keep it.
            return buildEdit<qz::ui::DbCheckBox, qz::ui::CheckBox>(
                c, placeArgs(c, 3, 4), [&caption](auto& e) {
                    e.setText(caption);
                    e.setLayoutDirection(Qt::LeftToRight);
                    // Only the bound check box has values for its two states, so this part is left
                    // out when the lambda is compiled for the plain one. A checked box stands for
                    // 1 in the field and an unchecked one for 0.
                    if constexpr (std::is_same_v<std::decay_t<decltype(e)>, qz::ui::DbCheckBox>) {
                        e.setValueChecked(Variant(1));
                        e.setValueUnchecked(Variant(0));
                    }
                    e.adjustSize();
                });
        },
        7);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_checkboxstrings"),
        [](HostCall& c) { return buildCheckBoxStrings(c, false); }, 8);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_checkboxstringsdv"),
        [](HostCall& c) { return buildCheckBoxStrings(c, true); }, 9);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_textfeldmemo"),
        [](HostCall& c) {
            // The memo reads a height from argument 6, so it isn't limited to the height of its
            // size hint like the one-line edits.
            return buildEdit<qz::ui::DbMemo, qz::ui::Memo>(c, placeArgs(c, 2, 3, 6),
                                                           [](auto& e) { e.clear(); });
        },
        7);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_imagefeld"),
        [](HostCall& c) {
            // This check keeps buildEdit from its branch without a source. The image class is
            // passed twice only because the template asks for a plain class too.
            requireSource(c, kImageNeedsSource);
            return buildEdit<qz::ui::DbImage, qz::ui::DbImage>(
                c, placeArgs(c, 2, 3, 6), [](qz::ui::DbImage& e) {
                    e.clear();
                    e.setGraphicClassName(QStringLiteral("TdxSmartImage"));
                    e.setStretch(true);
                    e.setProportional(true);
                });
        },
        7);
    // The date edits without a data source are the same controls, unbound.
    lib.addFunction(
        kUnit, QStringLiteral("qztf_datumfeld"),
        [](HostCall& c) {
            // A new date edit starts at its minimum date. For a bound edit this is only the value
            // before the binding, which buildEdit makes afterwards.
            return buildEdit<qz::ui::DbDateEdit, qz::ui::DbDateEdit>(
                c, placeArgs(c, 2, 3), [](auto& e) { e.setDate(e.minimumDate()); });
        },
        6);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_datumzeitfeld"),
        [](HostCall& c) {
            // The date and time edit supplies its own empty value, so that is used here and not
            // the minimum date.
            return buildEdit<qz::ui::DbDateTimeEdit, qz::ui::DbDateTimeEdit>(
                c, placeArgs(c, 2, 3), [](auto& e) { e.setDateTime(e.emptyValue()); });
        },
        6);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_zeitfeld"),
        [](HostCall& c) {
            // No start value is set for the time. Immediate posting is switched on while the
            // control is still unbound, and the display leaves out the seconds.
            return buildEdit<qz::ui::DbTimeEdit, qz::ui::DbTimeEdit>(c, placeArgs(c, 2, 3), [](auto& e) {
                e.setImmediatePost(true);
                e.setDisplayFormat(QStringLiteral("HH:mm"));
            });
        },
        6);
    // These builders have the signature of a script callback themselves, so they are passed by
    // name. The counts follow from their index use: the address box reads up to index 7, the
    // trigger button up to index 10.
    lib.addFunction(kUnit, QStringLiteral("qztf_kkurzfeld"), buildAddressBox, 8);
    lib.addFunction(kUnit, QStringLiteral("qztf_adssqllookupcombobox"), buildSqlLookupBox, 9);
    lib.addFunction(kUnit, QStringLiteral("qztf_dblookupcombobox"), buildDbLookupComboBox, 10);
    lib.addFunction(kUnit, QStringLiteral("qztf_createbutton"), buildTriggerButton, 11);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_createbarbutton"),
        [](HostCall& c) { return buildBarButton<qz::ui::BarButton>(c, kBarButtonChars); }, 6);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_createlargebarbutton"),
        [](HostCall& c) { return buildBarButton<qz::ui::BarLargeButton>(c, kLargeBarButtonChars); }, 6);
    lib.addFunction(kUnit, QStringLiteral("qztf_createdxpopupmenubutton"), buildPopupBarButton, 8);
    lib.addFunction(kUnit, QStringLiteral("qztf_qzform"), buildForm, 6);
    lib.addFunction(kUnit, QStringLiteral("qztf_popupmenu"), buildPopupMenu, 4);
    lib.addFunction(kUnit, QStringLiteral("qztf_popupmenu_item"), buildPopupMenuItem, 4);
}

// --- bar items --------------------------------------------------------------------------------------

void registerBarItems(HostLibrary& lib) {
    // The bar item first, so that both button classes extend it (a class's base is fixed when
    // it is registered).
    HostClass& item = lib.addClass(kUnit, QStringLiteral("TdxBarItem"), &qz::ui::BarItem::staticMetaObject);
    item.addMethod(QStringLiteral("Click"), [](HostCall& c) {
        requireTarget<qz::ui::BarItem>(c).Click();
        return Variant();
    });
    // A script assigns a handler or takes it away with nil, which arrives here as a null h and
    // clears the event. Assigning replaces the earlier handler, including one wired by a builder
    // to the main form's trigger click.
    item.addEvent(QStringLiteral("OnClick"), [](QObject* o, ScriptHandlerPtr h) {
        auto* i = qobject_cast<qz::ui::BarItem*>(o);
        if (!i) throwNilObject(QStringLiteral("OnClick"));
        if (!h) {
            i->OnClick = nullptr;
            return;
        }
        // The handler is captured by value, since the event fires long after this call has
        // returned. The script gets the sender as its only argument, and changes it makes to that
        // argument aren't read back.
        i->OnClick = [h](QObject* sender) {
            QList<Variant> args{Variant(sender)};
            h->invoke(args);
        };
    });
    // Getter and setter work on the bar item class, so the same pair serves both button classes
    // below.
    const HostGetter readIndex = [](HostCall& c) {
        return Variant(requireTarget<qz::ui::BarItem>(c).ImageIndex());
    };
    const HostSetter writeIndex = [](HostCall& c, const Variant& v) {
        requireTarget<qz::ui::BarItem>(c).setImageIndex(v.toInt());
    };
    lib.addClass(kUnit, QStringLiteral("tdxbarbutton"), &qz::ui::BarButton::staticMetaObject)
        .addProperty(QStringLiteral("imageindex"), readIndex, writeIndex);
    lib.addClass(kUnit, QStringLiteral("tdxbarlargebutton"), &qz::ui::BarLargeButton::staticMetaObject)
        .addProperty(QStringLiteral("imageindex"), readIndex, writeIndex);
}

void registerFunctions(HostLibrary& lib) {
    // The callbacks here are thin: they convert the arguments and leave the work to the function
    // of the same name.
    lib.addFunction(
        kUnit, QStringLiteral("qzround"),
        [](HostCall& c) { return Variant(qzround(c.argDouble(0), c.argInt(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzroundup_0_5"),
        [](HostCall& c) { return Variant(qzroundup_0_5(c.argDouble(0))); }, 1);
    // One callback for four names; the called name picks the function. It is put into lower case
    // first, because script names are compared without case. A name without a branch falls through
    // to qztmcurr, so a further variant needs its line here as well as in the loop below.
    const HostGetter tmcurr = [](HostCall& c) {
        const QString name = c.name().toLower().trimmed();
        const long double value = c.argDouble(0);
        if (name == QLatin1String("qztmcurr3")) return Variant(qztmcurr3(value));
        if (name == QLatin1String("qztmcurr4")) return Variant(qztmcurr4(value));
        if (name == QLatin1String("qztmcurr6")) return Variant(qztmcurr6(value));
        return Variant(qztmcurr(value));
    };
    for (const char* name : {"qztmcurr", "qztmcurr3", "qztmcurr4", "qztmcurr6"})
        lib.addFunction(kUnit, QString::fromLatin1(name), tmcurr, 1);
    lib.addFunction(
        kUnit, QStringLiteral("qzInputPasswordBox"),
        [](HostCall& c) { return Variant(qzInputPasswordBox(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_randomize"),
        [](HostCall& c) { return Variant(qztf_randomize(c.argInt(0))); }, 1);
    registerFormBuilders(lib);

    lib.addFunction(
        kUnit, QStringLiteral("qzGetTempFilename"),
        [](HostCall& c) { return Variant(qzGetTempFilename(c.argString(0), c.argString(1))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzSleep"),
        [](HostCall& c) {
            const int ms = c.argInt(0);
            // The thread that runs the script sleeps, and if that is the user interface thread the
            // windows don't react meanwhile. Zero and negative numbers return at once; in the cast
            // to unsigned a negative one would become a very long wait.
            if (ms > 0) QThread::msleep(static_cast<unsigned long>(ms));
            return Variant();
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qztf_CloneComponent"),
        [](HostCall&) {
            qz::ui::showMessage(QStringLiteral("Not yet implemented!"));
            return Variant();
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qzStripHtml"),
        [](HostCall& c) { return Variant(qzStripHtml(c.argString(0))); }, 1);
    // Three names share one callback, because copyClickHandler finds the click event from the
    // object itself and doesn't care which class the name mentions.
    for (const char* name : {"tcxbutton_assign_tdxbaritem_onclick", "tcxbutton_assign_tcxbutton_onclick",
                             "tcxbutton_assign_tbutton_onclick"})
        lib.addFunction(kUnit, QString::fromLatin1(name), copyClickHandler, 2);
}

// Two classes offer "Click" with a difference: "tcxbutton" calls the trigger button's own Click(),
// while the entry for QAbstractButton calls Qt's click().
void registerButtons(HostLibrary& lib) {
    HostClass& b = lib.addClass(kUnit, QStringLiteral("tcxbutton"), &tqzcxtriggerbutton::staticMetaObject);
    b.addConstructor([](HostCall& c) { return obj(new tqzcxtriggerbutton(qzComponentArg(c, 0))); });
    b.addProperty(
        QStringLiteral("qzTriggerModul"),
        [](HostCall& c) { return Variant(requireTarget<tqzcxtriggerbutton>(c).qzTriggerModul()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzcxtriggerbutton>(c).setqzTriggerModul(v.toInt());
        });
    b.addProperty(
        QStringLiteral("qzTriggerName"),
        [](HostCall& c) { return Variant(requireTarget<tqzcxtriggerbutton>(c).qzTriggerName()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzcxtriggerbutton>(c).setqzTriggerName(v.toString());
        });
    b.addProperty(
        QStringLiteral("qzOwner"),
        [](HostCall& c) { return obj(requireTarget<tqzcxtriggerbutton>(c).qzOwner()); },
        [](HostCall& c, const Variant& v) {
            // Nil takes the owner away. A number, a text or an object without a component is
            // refused by componentValue before the button is changed.
            requireTarget<tqzcxtriggerbutton>(c).setqzOwner(componentValue(v));
        });
    b.addMethod(QStringLiteral("Click"), [](HostCall& c) {
        requireTarget<tqzcxtriggerbutton>(c).Click();
        return Variant();
    });
    // "Click" for any button. Registered under the base class's name: a class named TcxButton
    // would shadow "tcxbutton" above, as names are compared without case.
    lib.addClass(kUnit, QStringLiteral("TcxCustomButton"), &QAbstractButton::staticMetaObject)
        .addMethod(QStringLiteral("Click"), [](HostCall& c) {
            // Qt's click() does nothing on a disabled button, so a script can't use it to get
            // round a disabled state.
            requireTarget<QAbstractButton>(c).click();
            return Variant();
        });
    lib.addFunction(kUnit, QStringLiteral("tqzvrax_triggerbuttonclick"), triggerButtonClick, 2);
}

// A label made by this constructor has an owner but neither parent nor position; "qztf_label" does
// all of that in one call.
void registerLabel(HostLibrary& lib) {
    lib.addClass(kUnit, QStringLiteral("tqzlabel"), &tQZLabel::staticMetaObject)
        .addConstructor([](HostCall& c) { return obj(new tQZLabel(qzComponentArg(c, 0))); });
}

void registerDataset(HostLibrary& lib) {
    using qz::db::SqlDataset;
    // Navigation and editing are registered once for SqlDataset, so what a script can do with a
    // table or a query in this way is decided in one place.
    HostClass& d = lib.addClass(kUnit, QStringLiteral("TAdsDataset"), &SqlDataset::staticMetaObject);
    using Action = void (qz::db::Dataset::*)();
    // The functions are named through the Dataset base class but called on an SqlDataset;
    // overridden virtual ones still run in the version of the actual class. A further action
    // without arguments is one more line in this table.
    static const struct {
        const char* name;
        Action fn;
    } actions[] = {{"edit", &qz::db::Dataset::edit},     {"post", &qz::db::Dataset::post},
                   {"cancel", &qz::db::Dataset::cancel}, {"first", &qz::db::Dataset::first},
                   {"prior", &qz::db::Dataset::prior},   {"next", &qz::db::Dataset::next},
                   {"last", &qz::db::Dataset::last}};
    for (const auto& a : actions) {
        // Copied so that the callback, which outlives the loop, holds the function pointer itself.
        const Action fn = a.fn;
        d.addMethod(QString::fromLatin1(a.name), [fn](HostCall& c) {
            (requireTarget<SqlDataset>(c).*fn)();
            return Variant();
        });
    }
    // A property with one index: the field name is argument 0, and the new value comes separately
    // as v. The value crosses as a Variant without conversion, so the field keeps its own type.
    d.addProperty(
        QStringLiteral("fieldvalue"),
        [](HostCall& c) { return requireTarget<SqlDataset>(c).fieldValue(c.argString(0)); },
        [](HostCall& c, const Variant& v) { requireTarget<SqlDataset>(c).setFieldValue(c.argString(0), v); },
        1);
    // bof, eof and recordcount have no setter, so scripts move the record only through the actions
    // above.
    d.addProperty(QStringLiteral("bof"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).bof()); });
    d.addProperty(QStringLiteral("eof"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).eof()); });
    d.addProperty(QStringLiteral("recordcount"),
                  [](HostCall& c) { return Variant(requireTarget<SqlDataset>(c).recordCount()); });
}

// The table classes get no constructor here, whereas a query can be made by a script. Entries such
// as "first" or "fieldvalue" aren't repeated, since they are registered with TAdsDataset.
void registerTablesAndQueries(HostLibrary& lib) {
    // One class under two names each; the second name extends the first.
    lib.addClass(kUnit, QStringLiteral("TAdstable"), &tqzAdsTAble::staticMetaObject);
    lib.addClass(kUnit, QStringLiteral("TqzAdstable"), &tqzAdsTAble::staticMetaObject);

    HostClass& q = lib.addClass(kUnit, QStringLiteral("tadsquery"), &tqzAdsQuery::staticMetaObject);
    q.addConstructor([](HostCall& c) { return obj(new tqzAdsQuery(qzComponentArg(c, 0))); });
    // A method here, so it runs only when called; the result is an empty value.
    q.addMethod(QStringLiteral("ExecSQL"), [](HostCall& c) {
        requireTarget<tqzAdsQuery>(c).execSQL();
        return Variant();
    });
    q.addMethod(QStringLiteral("ExecSQLScript"), [](HostCall& c) {
        requireTarget<tqzAdsQuery>(c).execSQLScript();
        return Variant();
    });
    q.addProperty(
        QStringLiteral("adsconnection"),
        [](HostCall& c) { return obj(requireTarget<tqzAdsQuery>(c).connection()); },
        [](HostCall& c, const Variant& v) {
            tqzAdsQuery& query = requireTarget<tqzAdsQuery>(c);
            // Three cases: empty or null takes the connection away, a value that isn't an object
            // raises an error naming its type, and an object of another class raises the cast
            // error. All tests come before setConnection, so a failed assignment leaves the query
            // on its old connection.
            QObject* o = v.isObject() ? v.toObject() : nullptr;
            if (!o && !v.isEmptyOrNull())
                throw qz::rtl::EInvalidCast(
                    QStringLiteral("Invalid class typecast: %1 is not a tqzAdsConnection").arg(v.typeName()));
            auto* conn = qobject_cast<tqzAdsConnection*>(o);
            if (o && !conn) throwInvalidCast(o, "tqzAdsConnection");
            query.setConnection(conn);
        });
    // The statement's named parameters, so that scripts pass values as values.
    q.addMethod(
        QStringLiteral("ParamByName"),
        [](HostCall& c) {
            // The result is an object of the script class TParam registered below, so a script can
            // write the value in the same statement.
            return obj(tqzScriptQueryParam::of(requireTarget<tqzAdsQuery>(c), c.argString(0)));
        },
        1);
    lib.addClass(kUnit, QStringLiteral("tqzadsquery"), &tqzAdsQuery::staticMetaObject);

    // All entries of a parameter work on one stored value. "Value" takes it as it is, and the As
    // entries only convert on the way in and out.
    HostClass& p = lib.addClass(kUnit, QStringLiteral("TParam"), &tqzScriptQueryParam::staticMetaObject);
    p.addProperty(QStringLiteral("Name"),
                  [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Name()); });
    const HostGetter read = [](HostCall& c) { return requireTarget<tqzScriptQueryParam>(c).Value(); };
    const HostSetter write = [](HostCall& c, const Variant& v) {
        requireTarget<tqzScriptQueryParam>(c).setValue(v);
    };
    p.addProperty(QStringLiteral("Value"), read, write);
    p.addProperty(
        QStringLiteral("AsString"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toString()); },
        [](HostCall& c, const Variant& v) {
            // The conversion happens before the value is stored, so the entry used by the script
            // decides the type that the statement gets: the text "12" is stored as a text through
            // AsString and as a number through AsInteger.
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toString()));
        });
    p.addProperty(
        QStringLiteral("AsInteger"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toInt()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toInt()));
        });
    p.addProperty(
        QStringLiteral("AsFloat"),
        [](HostCall& c) { return Variant(requireTarget<tqzScriptQueryParam>(c).Value().toDouble()); },
        [](HostCall& c, const Variant& v) {
            requireTarget<tqzScriptQueryParam>(c).setValue(Variant(v.toDouble()));
        });
}

void registerGroupBox(HostLibrary& lib) {
    HostClass& g = lib.addClass(kUnit, QStringLiteral("TqzcxGroupbox"), &tqzcxGroupbox::staticMetaObject);
    g.addConstructor([](HostCall& c) { return obj(new tqzcxGroupbox(qzComponentArg(c, 0))); });
    // This helper captures nothing, so each callback can hold its own copy at no cost, and the box
    // is resolved anew at every call.
    const auto box = [](HostCall& c) -> tqzcxGroupbox& { return requireTarget<tqzcxGroupbox>(c); };
    g.addProperty(
        QStringLiteral("qzheight_opened"), [box](HostCall& c) { return Variant(box(c).qzHeight_opened()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzHeight_opened(v.toInt()); });
    // "height" is the closed height, exactly like "qzheight_closed", not the control's own height.
    for (const char* name : {"qzheight_closed", "height"})
        g.addProperty(
            QString::fromLatin1(name), [box](HostCall& c) { return Variant(box(c).qzHeight_closed()); },
            [box](HostCall& c, const Variant& v) { box(c).setqzHeight_closed(v.toInt()); });
    g.addProperty(
        QStringLiteral("qzOriginalHeight"), [box](HostCall& c) { return Variant(box(c).qzOriginalHeight()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzOriginalHeight(v.toInt()); });
    g.addProperty(
        QStringLiteral("qzclosed"), [box](HostCall& c) { return Variant(box(c).qzClosed()); },
        [box](HostCall& c, const Variant& v) { box(c).setqzClosed(v.toBool()); });
    // Called without arguments; changing the heights above is kept apart from the resizing that a
    // script asks for here.
    g.addMethod(QStringLiteral("qzDoResize"), [box](HostCall& c) {
        box(c).qzDoResize();
        return Variant();
    });
}

// One callback for "readini", "writeini" and "checkcreatevalue": folder and name are rewritten
// before any access, so a script only ever works on its own entries.
Variant settingsAccess(HostCall& c) {
    tZVrax3Ini& ini = requireTarget<tZVrax3Ini>(c);
    const int modul = c.argInt(0);
    const int benutzer = c.argInt(1);
    // The folder given by the script is never used as it stands. A further settings method must go
    // through this line too, or scripts could reach folders outside their own.
    const QString folder = qzScriptSettingsFolder(c.argString(2));
    // Lower case and trimmed, so " Width " and "width" are the same entry for reading and for
    // writing.
    const QString name = c.argString(3).toLower().trimmed();
    // The called name decides what is done, again without regard to case. readini has its value at
    // index 4, while the other two have a text at index 4 and the value at 5, which is why their
    // argument counts differ.
    const QString method = c.name().toLower();
    if (method == QLatin1String("readini")) return ini.readini(modul, benutzer, folder, name, c.arg(4));
    if (method == QLatin1String("writeini"))
        return Variant(ini.writeini(modul, benutzer, folder, name, c.argString(4), c.arg(5)));
    // Reached by "checkcreatevalue" and by any other name registered with this callback, so a new
    // method needs its own branch above.
    return ini.checkcreatevalue(modul, benutzer, folder, name, c.argString(4), c.arg(5));
}

// All three names lead to settingsAccess. A method registered with a callback of its own would
// miss the folder rule.
void registerSettings(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("tZVrax3Ini"), &tZVrax3Ini::staticMetaObject);
    s.addMethod(QStringLiteral("readini"), settingsAccess, 5);
    s.addMethod(QStringLiteral("writeini"), settingsAccess, 6);
    s.addMethod(QStringLiteral("checkcreatevalue"), settingsAccess, 6);
}

// Gives scripts the SQL helper's calls. No constructor is registered, so a script works with a
// container that it gets from the program.
void registerSqlHelper(HostLibrary& lib) {
    HostClass& s = lib.addClass(kUnit, QStringLiteral("tqzADSSQLfunctionContainer"),
                                &tqzADSSQLfunctionContainer::staticMetaObject);
    const auto sql = [](HostCall& c) -> tqzADSSQLfunctionContainer& {
        return requireTarget<tqzADSSQLfunctionContainer>(c);
    };
    s.addMethod(
        QStringLiteral("numberof"),
        [sql](HostCall& c) { return sql(c).NumberOF(c.argString(0), c.argString(1), c.argString(2)); }, 1);
    s.addMethod(
        QStringLiteral("numberofSQL"),
        [sql](HostCall& c) {
            return sql(c).numberofSQL(c.argString(0), c.argString(1), c.argBool(2), c.argString(3), false);
        },
        4);
    s.addMethod(
        QStringLiteral("InsertSqlQuery"),
        [sql](HostCall& c) { return Variant(sql(c).InsertSqlQuery(c.argString(0), c.argBool(1))); }, 2);
    // The same call as "RunQueryWOE" below with the second argument fixed to false.
    s.addMethod(
        QStringLiteral("RunQuery"),
        [sql](HostCall& c) { return Variant(sql(c).RunQuery(c.argString(0), false)); }, 1);
    s.addMethod(
        QStringLiteral("RunQueryWOE"),
        [sql](HostCall& c) { return Variant(sql(c).RunQuery(c.argString(0), c.argBool(1))); }, 2);
    // No parent is passed for the result here. The "_object" variant below takes one as its first
    // argument, which moves the statement and the flag up by one index.
    s.addMethod(
        QStringLiteral("ads_query_result"),
        [sql](HostCall& c) { return obj(sql(c).ads_query_result(c.argString(0), c.argBool(1), nullptr)); },
        2);
    s.addMethod(
        QStringLiteral("ads_query_result_object"),
        [sql](HostCall& c) {
            Component* parent = qzComponentArg(c, 0);
            return obj(sql(c).ads_query_result(c.argString(1), c.argBool(2), parent));
        },
        3);
}

} // namespace

// Each step fills one part of the unit and may be extended on its own. A new class that builds on
// another has to be registered after it, in the same step or in a later one.
QZ_SCRIPT_ADAPTER(JvInterpreter_qzERP) {
    registerConstants(lib);
    registerForms(lib);
    registerCheckBoxes(lib);
    registerFunctions(lib);
    registerBarItems(lib);
    registerButtons(lib);
    registerLabel(lib);
    // The dataset class comes before the tables and queries so that they extend it (a class's
    // base is fixed when it is registered); no name is shared, so nothing is shadowed.
    registerDataset(lib);
    registerTablesAndQueries(lib);
    registerGroupBox(lib);
    registerSettings(lib);
    registerSqlHelper(lib);
}
