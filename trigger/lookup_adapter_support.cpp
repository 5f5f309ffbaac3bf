/*
 * Finds the component behind a script object by trying the known kinds of object in turn, and uses
 * this to turn a constructor argument into an owner.
 */
#include "trigger/lookup_adapter_support.h"

#include "foundation/qzAPOSDbCombobox.h"
#include "foundation/qzAdressDbCombobox.h"
#include "platform/rtl/component.h"
#include "platform/ui/editors.h"
#include "trigger/qzerp_adapter_support.h"

namespace qz::trigger {

qz::rtl::Component* lookupComponentOf(QObject* vobject) {
    if (qz::rtl::Component* k = qzComponentOf(vobject)) return k;
    if (qz::rtl::Component* k = qz::ui::editorComponent(vobject)) return k;
    if (auto* b = qobject_cast<tqzAdressDbCombobox*>(vobject)) return b->component();
    if (auto* b = qobject_cast<tqzLookupDbCombobox*>(vobject)) return b->component();
    return nullptr;
}

qz::rtl::Component* lookupOwnerArg(qz::script::HostCall& vcall, int vindex) {
    const qz::rtl::Variant& v = vcall.arg(vindex);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) qz::script::throwNotAnObject(vindex);
    QObject* o = v.toObject();
    // An object value may still hold a null pointer; it counts as nil like an empty value, so
    // lookupComponentOf is asked about a real object only.
    if (!o) return nullptr;
    if (qz::rtl::Component* k = lookupComponentOf(o)) return k;
    qz::script::throwInvalidCast(o, "TComponent");
}

} // namespace qz::trigger
