// What the editor and lookup box adapters share: the component an object stands for, counting
// the lookup boxes of the foundation as well, the owner argument of their constructors, an
// object value of a property setter taken like an argument, and the settings both lookup boxes
// publish.
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/rtl/variant.h"
#include "platform/script/adapter_registry.h"
#include "platform/script/host.h"

#include <QObject>

namespace qz::rtl {
class Component;
}

namespace qz::trigger {

// The component an object stands for: what qzComponentOf finds, the component of an editor, or
// that of an address or generic lookup box; nullptr for other objects.
qz::rtl::Component* lookupComponentOf(QObject* vobject);

// Argument vindex as the owner of a new object: nil, or an object lookupComponentOf knows; a
// value that holds no object raises the not-an-object error, any other object EInvalidCast.
qz::rtl::Component* lookupOwnerArg(qz::script::HostCall& vcall, int vindex);

// An object value of a setter as T (nil allowed); other values raise EInvalidCast.
template <class T> T* setterValueAs(qz::script::HostCall& vcall, const qz::rtl::Variant& vvalue) {
    qz::script::HostCall value(vcall.interpreter(), nullptr, nullptr, vcall.name(),
                               const_cast<qz::rtl::Variant*>(&vvalue), 1);
    return qz::script::argAs<T>(value, 0);
}

// The settings both lookup boxes publish on their script class: qzAbortButton, ADSDataBase,
// qzMinChas, qzLookupActivated, qzAllowFalseEntry and qzEnterKeyDoExit.
template <class Box> void addLookupBoxSettings(qz::script::HostClass& vclass) {
    using qz::rtl::Variant;
    using qz::script::HostCall;
    static constexpr auto box = [](HostCall& c) -> Box& { return qz::script::requireTarget<Box>(c); };
    vclass.addProperty(
        QStringLiteral("qzAbortButton"), [](HostCall& c) { return Variant(box(c).qzAbortButton()); },
        [](HostCall& c, const Variant& v) { box(c).setqzAbortButton(setterValueAs<QObject>(c, v)); });
    vclass.addProperty(
        QStringLiteral("ADSDataBase"), [](HostCall& c) { return Variant(box(c).ADSDataBase()); },
        [](HostCall& c, const Variant& v) { box(c).setADSDataBase(setterValueAs<tqzAdsConnection>(c, v)); });
    vclass.addProperty(
        QStringLiteral("qzMinChas"), [](HostCall& c) { return Variant(box(c).qzMinChas); },
        [](HostCall& c, const Variant& v) { box(c).qzMinChas = v.toInt(); });
    vclass.addProperty(
        QStringLiteral("qzLookupActivated"), [](HostCall& c) { return Variant(box(c).qzLookupActivated); },
        [](HostCall& c, const Variant& v) { box(c).qzLookupActivated = v.toBool(); });
    vclass.addProperty(
        QStringLiteral("qzAllowFalseEntry"), [](HostCall& c) { return Variant(box(c).qzAllowFalseEntry()); },
        [](HostCall& c, const Variant& v) { box(c).setqzAllowFalseEntry(v.toBool()); });
    vclass.addProperty(
        QStringLiteral("qzEnterKeyDoExit"), [](HostCall& c) { return Variant(box(c).qzEnterKeyDoExit); },
        [](HostCall& c, const Variant& v) { box(c).qzEnterKeyDoExit = v.toBool(); });
}

} // namespace qz::trigger
