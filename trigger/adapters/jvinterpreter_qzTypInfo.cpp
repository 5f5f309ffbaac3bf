// The type-info adapter, script unit "qzERP": published properties by name ("qzSetPropValue",
// "sysfunc_SetPropValue", "sysfunc_getPropValue", enumerations and sets by their names) and
// "qzSetMethodProp", which binds a script procedure to an event by the event's name. A code
// address cannot exist here: a number (or anything but a procedure) gives false and the error
// box. Every entry shows its error in an error box and returns false; the script goes on.
#include "trigger/adapters/adapter.h"

#include "platform/rtl/component.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/interpreter.h"
#include "platform/ui/message_dialog.h"

using qz::rtl::Variant;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzERP");

// Runs vfn; an exception is shown in an error box and gives false.
Variant guarded(const std::function<Variant()>& vfn) {
    try {
        return vfn();
    } catch (const qz::rtl::Exception& e) {
        qz::ui::messageDlg(e.message(), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    } catch (const std::exception& e) {
        qz::ui::messageDlg(qz::rtl::messageOf(e), qz::ui::MsgDlgType::Error, qz::ui::mbOK);
    }
    return Variant(false);
}

QObject* objectArg(HostCall& c, int index) {
    QObject* o = argAs<QObject>(c, index);
    if (!o) throwNilObject(c.name());
    return o;
}

bool setProp(QObject* vobject, const QString& vname, const Variant& vvalue) {
    if (!qz::rtl::hasPublishedProperty(vobject, vname))
        throw qz::rtl::EPropertyError(QStringLiteral("Property %1 does not exist").arg(vname));
    return qz::rtl::setPublishedProperty(vobject, vname, vvalue);
}

Variant setMethodProp(HostCall& c) {
    QObject* o = c.object();
    if (!o) throwNilObject(c.name());
    const QString event = c.argString(0);
    const Variant& code = c.arg(1);
    const HostClass* cls = c.interpreter().library().classOf(o);
    const HostMember* m = cls ? cls->findMember(event) : nullptr;
    if (!m || m->kind != HostMember::Kind::Event)
        throw qz::rtl::EPropertyError(QStringLiteral("Event %1 does not exist").arg(event));
    ScriptHandlerPtr handler = c.interpreter().handlerFromValue(code);
    if (!handler)
        throw qz::rtl::EInvalidCast(QStringLiteral("%1: event %2 takes a script procedure, not %3")
                                        .arg(c.name(), event, code.typeName()));
    m->setEvent(o, handler);
    return Variant(true);
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzTypInfo) {
    // The two methods belong to every object: they extend the standard TObject class (the
    // library is still being filled, so the class can take more members).
    auto* object = const_cast<HostClass*>(lib.findClass(QStringLiteral("TObject")));
    if (object) {
        object->addMethod(
            QStringLiteral("qzSetPropValue"),
            [](HostCall& c) {
                return guarded([&c] {
                    QObject* o = c.object();
                    if (!o) throwNilObject(c.name());
                    return Variant(setProp(o, c.argString(0), c.arg(1)));
                });
            },
            2);
        object->addMethod(
            QStringLiteral("qzSetMethodProp"),
            [](HostCall& c) { return guarded([&c] { return setMethodProp(c); }); }, 2);
    }
    lib.addFunction(
        kUnit, QStringLiteral("sysfunc_SetPropValue"),
        [](HostCall& c) {
            return guarded([&c] { return Variant(setProp(objectArg(c, 0), c.argString(1), c.arg(2))); });
        },
        3);
    lib.addFunction(
        kUnit, QStringLiteral("sysfunc_getPropValue"),
        [](HostCall& c) {
            return guarded(
                [&c] { return qz::rtl::getPublishedProperty(objectArg(c, 0), c.argString(1), true); });
        },
        2);
}
