// The editor adapter, script unit "qzERPcx": the check-box state constants, small numeric and
// text functions, the run-time dataset field functions, and the editors scripts build and bind
// at run time (text edit, memo, date and time edit, check boxes, the DB lookup combo box, the
// page control with its tab sheets).
//
// What the old controls let through unchecked is refused here with an error the script can
// catch: a "DataBinding" that is no data binding, a "Parent" that is no control, a check box
// "State" outside 0-2, and "qzV2O" of a value that holds no object (never a pointer made from a
// number).
#include "trigger/adapters/adapter.h"

#include "foundation/qzcxGroupbox.h"
#include "foundation/ztools_dataset_functions.h"
#include "foundation/ztools_strings.h"
#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_component.h"
#include "trigger/lookup_adapter_support.h"

#include <cmath>

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;
using qz::trigger::lookupOwnerArg;
using qz::trigger::setterValueAs;
namespace ui = qz::ui;

namespace {

const QString kUnit = QStringLiteral("qzERPcx");
// The width of the quint32 that bitOf shifts. The two must agree, since a shift by 32 or more is
// undefined for that type.
constexpr int kBits = 32;

// A data binding value: nil or any other object is the script's error.
ui::DataBinding& bindingValue(HostCall& c, const Variant& v) {
    // The class test lies in setterValueAs; what is left to refuse here is nil. Because of that
    // the setters can pass on the address of the result without a test for null.
    ui::DataBinding* b = setterValueAs<ui::DataBinding>(c, v);
    if (!b) throwNilObject(c.name());
    return *b;
}

// A parent value: nil, or a windowed control.
QWidget* parentValue(HostCall& c, const Variant& v) {
    return setterValueAs<QWidget>(c, v);
}

// Bit (vbit - 1) mod 32 of the value, the modulo taken into 0..31 also for bit numbers of 0 and
// below (bit 1 is the lowest bit, bit 33 the same as bit 1, bit 0 the highest).
bool bitOf(qint64 vvalue, qint64 vbit) {
    // In C++ the remainder takes the sign of the dividend, hence the added kBits and the second
    // modulo. For bit 0: -1 % 32 is -1, plus 32 is 31, and 31 % 32 stays 31. For bit 5: 4 plus 32
    // is 36, and the second modulo brings it back to 4.
    const int index = int((((vbit - 1) % kBits) + kBits) % kBits);
    // The cast keeps the low 32 bits, so higher bits of a 64-bit value can't be reached, and -1
    // has every bit set. The unsigned type makes the shift fill with zeros. With the value 6, bit
    // 1 is false and bit 2 is true, as 6 >> 1 is 3.
    return (quint32(vvalue) >> index) & 1u;
}

// These are the numbers that the "State" entry of the check box reads and takes. "Checked"
// compares the state with 1, so the value of cbsChecked and that comparison belong together.
void registerConstants(HostLibrary& lib) {
    lib.addConstant(kUnit, QStringLiteral("cbsGrayed"), Variant(2));
    lib.addConstant(kUnit, QStringLiteral("cbsChecked"), Variant(1));
    lib.addConstant(kUnit, QStringLiteral("cbsUnchecked"), Variant(0));
}

// The number at the end of each entry is its argument count and must cover the highest index that
// the callback reads: qzAddLookupField reads up to index 8 and is registered with 9.
void registerFunctions(HostLibrary& lib) {
    lib.addFunction(
        kUnit, QStringLiteral("getbitboolean"),
        [](HostCall& c) { return Variant(bitOf(c.arg(0).toInt64(), c.arg(1).toInt64())); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("qzstringreplace"),
        [](HostCall& c) {
            return Variant(qzStringReplaceAll(c.argString(0), c.argString(1), c.argString(2)));
        },
        3);
    // The exponent is cut down to an integer, but the power is computed in floating point, so a
    // negative exponent works: 2 and -1 give 0.5. The result is a floating-point value also for
    // whole operands.
    lib.addFunction(
        kUnit, QStringLiteral("intPower"),
        [](HostCall& c) { return Variant(std::pow(c.argDouble(0), double(c.argInt(1)))); }, 2);
    lib.addFunction(
        kUnit, QStringLiteral("Frac"),
        [](HostCall& c) {
            // trunc rounds toward zero, so the fraction keeps the sign of the number: -2.25 gives
            // -0.25. With floor it would be 0.75.
            const double x = c.argDouble(0);
            return Variant(x - std::trunc(x));
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qzV2O"),
        [](HostCall& c) {
            // An empty value becomes a nil object, so a script can pass on an unset variable. Only
            // a value that is there but holds something other than an object raises the error.
            const Variant& v = c.arg(0);
            if (v.isEmptyOrNull()) return Variant(static_cast<QObject*>(nullptr));
            if (!v.isObject())
                throw qz::rtl::EInvalidCast(
                    QStringLiteral("qzV2O: the value (%1) holds no object").arg(v.typeName()));
            return Variant(v.toObject());
        },
        1);
    lib.addFunction(
        kUnit, QStringLiteral("qzDBLookupComboboxOnChangeAssign"),
        [](HostCall& c) {
            auto* source = argAs<ui::DbLookupComboBox>(c, 0);
            auto* target = argAs<ui::DbLookupComboBox>(c, 1);
            // If one of the boxes is nil the call does nothing, and the target keeps the handler
            // it has.
            if (source && target) target->PropertiesOnChange = source->PropertiesOnChange;
            return Variant();
        },
        2);
    lib.addFunction(
        kUnit, QStringLiteral("qzAddLookupField"),
        [](HostCall& c) {
            // Only the dataset that receives the field is tested for nil here; the lookup dataset
            // goes on as it comes. The last argument is the number of a FieldType and is merely
            // cast, so the script has to pass a value of that enumeration.
            auto* ds = argAs<qz::db::Dataset>(c, 0);
            if (!ds) throwNilObject(c.name());
            qz::db::Field* f = qzAddLookupField(ds, argAs<qz::db::Dataset>(c, 1), c.argString(2),
                                                c.argString(3), c.argString(4), c.argString(5), c.argInt(6),
                                                c.argBool(7), qz::db::FieldType(c.argInt(8)));
            return Variant(static_cast<QObject*>(f));
        },
        9);
    lib.addFunction(
        kUnit, QStringLiteral("qzAddCalculatedField_InitDataset"),
        [](HostCall& c) {
            auto* ds = argAs<qz::db::Dataset>(c, 0);
            if (!ds) throwNilObject(c.name());
            qzAddCalculatedField_InitDataset(ds);
            return Variant();
        },
        1);
}

// Adds the "DataBinding" entry to an editor class. T needs dataBinding() and setDataBinding(); the
// setter never gets null, because bindingValue raises the error for nil first.
template <class T> void addDataBinding(HostClass& k) {
    k.addProperty(
        QStringLiteral("DataBinding"), [](HostCall& c) { return Variant(requireTarget<T>(c).dataBinding()); },
        [](HostCall& c, const Variant& v) { requireTarget<T>(c).setDataBinding(&bindingValue(c, v)); });
}

// Registers an editor that can be built from its owner alone and returns the class, so that the
// caller can add entries to it. A class whose constructor needs more, such as the page control or
// the time edit, is registered by hand instead.
template <class T> HostClass& addEditorClass(HostLibrary& lib, const char* name) {
    HostClass& k = lib.addClass(kUnit, QString::fromLatin1(name), &T::staticMetaObject);
    k.addConstructor([](HostCall& c) { return Variant(new T(lookupOwnerArg(c, 0))); });
    return k;
}

void registerLookupComboBox(HostLibrary& lib) {
    HostClass& k = addEditorClass<ui::DbLookupComboBox>(lib, "tcxdblookupcombobox");
    // One read and one write callback for all entries, by the called name; a nil box does nothing.
    const auto read = [](HostCall& c) -> Variant {
        auto* b = targetAs<ui::DbLookupComboBox>(c);
        if (!b) return Variant();
        const QString& n = c.name();
        if (n.compare(QLatin1String("DataBinding"), Qt::CaseInsensitive) == 0)
            return Variant(b->dataBinding());
        if (n.compare(QLatin1String("ListSource"), Qt::CaseInsensitive) == 0) return Variant(b->listSource());
        if (n.compare(QLatin1String("ListFieldNames"), Qt::CaseInsensitive) == 0)
            return Variant(b->listFieldNames());
        if (n.compare(QLatin1String("KeyFieldNames"), Qt::CaseInsensitive) == 0)
            return Variant(b->keyFieldNames());
        // Each name registered with this getter has a branch above. A name that is added to the
        // loop below without a branch here would read as empty, without an error.
        return Variant();
    };
    const auto write = [](HostCall& c, const Variant& v) {
        auto* b = targetAs<ui::DbLookupComboBox>(c);
        if (!b) return;
        const QString& n = c.name();
        if (n.compare(QLatin1String("DataBinding"), Qt::CaseInsensitive) == 0) {
            b->setDataBinding(&bindingValue(c, v));
        } else if (n.compare(QLatin1String("ListSource"), Qt::CaseInsensitive) == 0) {
            auto* source = setterValueAs<qz::db::DataSource>(c, v);
            // Assigning the source that is already set is skipped, so a repeated script line
            // doesn't set up the list again. Nil is allowed and takes the list source away.
            if (source != b->listSource()) b->setListSource(source);
        } else if (n.compare(QLatin1String("ListFieldNames"), Qt::CaseInsensitive) == 0) {
            b->setListFieldNames(v.toString());
        } else if (n.compare(QLatin1String("KeyFieldNames"), Qt::CaseInsensitive) == 0) {
            b->setKeyFieldNames(v.toString());
        } else if (n.compare(QLatin1String("CanEditText"), Qt::CaseInsensitive) == 0) {
            // True: free text beside the list; anything else: the text must match an entry.
            b->setCanEditText(v.kind() == Variant::Kind::Boolean && v.toBool());
        }
    };
    for (const char* name : {"DataBinding", "ListSource", "ListFieldNames", "KeyFieldNames"})
        k.addProperty(QString::fromLatin1(name), read, write);
    // The empty getter makes this entry write-only, and the shared read callback has no branch for
    // it.
    k.addProperty(QStringLiteral("CanEditText"), {}, write);
}

void registerPages(HostLibrary& lib) {
    HostClass& sheet = addEditorClass<ui::TabSheet>(lib, "TcxTabSheet");
    const auto tab = [](HostCall& c) -> ui::TabSheet& { return requireTarget<ui::TabSheet>(c); };
    sheet.addProperty(
        QStringLiteral("Caption"), [tab](HostCall& c) { return Variant(tab(c).caption()); },
        [tab](HostCall& c, const Variant& v) { tab(c).setCaption(v.toString()); });
    sheet.addProperty(
        QStringLiteral("PageIndex"), [tab](HostCall& c) { return Variant(tab(c).pageIndex()); },
        [tab](HostCall& c, const Variant& v) { tab(c).setPageIndex(v.toInt()); });
    // The sheet's parent goes through parentControl, not through the Qt parent widget as for the
    // page control further down.
    sheet.addProperty(
        QStringLiteral("Parent"), [tab](HostCall& c) { return Variant(tab(c).parentControl()); },
        [tab](HostCall& c, const Variant& v) { tab(c).setParentControl(parentValue(c, v)); });

    HostClass& pages =
        lib.addClass(kUnit, QStringLiteral("tcxPageControl"), &ui::PageControl::staticMetaObject);
    pages.addConstructor([](HostCall& c) {
        Component* owner = lookupOwnerArg(c, 0);
        // The first argument plays two parts: it supplies the owner, and if it is a widget it also
        // becomes the Qt parent. For an owner that is no widget, the owner's form takes that
        // place.
        QWidget* parent = qobject_cast<QWidget*>(c.argObject(0));
        if (!parent) parent = ui::formOf(owner);
        return Variant(new ui::PageControl(owner, parent));
    });
    const auto pc = [](HostCall& c) -> ui::PageControl& { return requireTarget<ui::PageControl>(c); };
    pages.addProperty(
        QStringLiteral("ActivePage"), [pc](HostCall& c) { return Variant(pc(c).activePage()); },
        [pc](HostCall& c, const Variant& v) { pc(c).setActivePage(setterValueAs<ui::TabSheet>(c, v)); });
    pages.addProperty(
        QStringLiteral("ActivePageIndex"), [pc](HostCall& c) { return Variant(pc(c).currentIndex()); },
        [pc](HostCall& c, const Variant& v) { pc(c).setCurrentIndex(v.toInt()); });
    pages.addProperty(
        QStringLiteral("Parent"), [pc](HostCall& c) { return Variant(pc(c).parentWidget()); },
        [pc](HostCall& c, const Variant& v) {
            ui::PageControl& p = pc(c);
            // QWidget::setParent hides the widget, so it has to be shown again afterwards. With a
            // nil parent it stays hidden, because a shown widget without a parent would open as a
            // window of its own.
            p.setParent(parentValue(c, v));
            if (p.parentWidget()) p.show();
        });
}

void registerCheckBoxes(HostLibrary& lib) {
    addEditorClass<ui::CheckBox>(lib, "tcxcheckbox");
    HostClass& k = addEditorClass<ui::DbCheckBox>(lib, "tcxdbcheckbox");
    addDataBinding<ui::DbCheckBox>(k);
    const auto cb = [](HostCall& c) -> ui::DbCheckBox& { return requireTarget<ui::DbCheckBox>(c); };
    // The checked and unchecked values cross as they are, without conversion, since they stand for
    // field contents and may be a number or a text.
    k.addProperty(
        QStringLiteral("ValueChecked"), [cb](HostCall& c) { return cb(c).valueChecked(); },
        [cb](HostCall& c, const Variant& v) { cb(c).setValueChecked(v); });
    k.addProperty(
        QStringLiteral("ValueUnChecked"), [cb](HostCall& c) { return cb(c).valueUnchecked(); },
        [cb](HostCall& c, const Variant& v) { cb(c).setValueUnchecked(v); });
    k.addProperty(
        QStringLiteral("State"), [cb](HostCall& c) { return Variant(cb(c).state()); },
        [cb](HostCall& c, const Variant& v) { cb(c).setState(v.toInt()); });
    // Two states seen through a three-state box: a grayed box (2) reads as false, and writing that
    // false back makes it unchecked (0).
    k.addProperty(
        QStringLiteral("Checked"), [cb](HostCall& c) { return Variant(cb(c).state() == 1); },
        [cb](HostCall& c, const Variant& v) {
            // Only a real Boolean true checks the box. The number 1 or a text counts as false,
            // unlike in "State", where 1 is the checked state.
            cb(c).setState(v.kind() == Variant::Kind::Boolean && v.toBool() ? 1 : 0);
        });
}

// A class gets its base at the moment it is registered, so a general class such as TcxCustomEdit
// has to stand before those meant to extend it.
void registerClasses(HostLibrary& lib) {
    registerLookupComboBox(lib);
    registerPages(lib);
    addEditorClass<ui::CustomEdit>(lib, "TcxCustomEdit");
    addEditorClass<ui::TextEdit>(lib, "tcxtextedit");
    addEditorClass<ui::Memo>(lib, "tcxmemo");
    // The group box under this unit too; its entries stay those of the core adapter.
    lib.addClass(kUnit, QStringLiteral("tqzcxgroupbox"), &tqzcxGroupbox::staticMetaObject);
    registerCheckBoxes(lib);
    // addEditorClass returns the class it has just made, and addDataBinding adds its entry to that
    // same class.
    addDataBinding<ui::DbTextEdit>(addEditorClass<ui::DbTextEdit>(lib, "TcxDBTextEdit"));
    addDataBinding<ui::DbMemo>(addEditorClass<ui::DbMemo>(lib, "TcxDBMemo"));
    addDataBinding<ui::DbDateEdit>(addEditorClass<ui::DbDateEdit>(lib, "TcxDBDateEdit"));
    HostClass& time = lib.addClass(kUnit, QStringLiteral("tcxdbTimeEdit"), &ui::DbTimeEdit::staticMetaObject);
    // Its own constructor instead of addEditorClass, because immediate posting must be on before
    // the script gets the control and binds it. "qztf_zeitfeld" in the core adapter sets the same,
    // so both ways of making a time edit behave alike.
    time.addConstructor([](HostCall& c) {
        auto* e = new ui::DbTimeEdit(lookupOwnerArg(c, 0));
        e->setImmediatePost(true);
        return Variant(e);
    });
    addDataBinding<ui::DbTimeEdit>(time);
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_cxDBEdit) {
    registerConstants(lib);
    registerFunctions(lib);
    registerClasses(lib);
}
