/*
 * Turns script call arguments into the sender component or the constants list that trigger
 * adapters work with; nil becomes a null pointer or an empty list.
 */
#include "trigger/trigger_script_args.h"

#include "platform/rtl/component.h"

using namespace qz::script;

qz::rtl::Component* qzScriptSenderArg(HostCall& call, int index) {
    const qz::rtl::Variant& v = call.arg(index);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) throwNotAnObject(index);
    QObject* o = v.toObject();
    // An object value can still hold a null pointer, which counts as nil too.
    if (!o) return nullptr;
    if (qz::rtl::Component* c = qz::rtl::componentOf(o)) return c;
    throwInvalidCast(o, "TComponent");
}

c__TriggerConstants qzScriptConstantsArg(HostCall& call, int index) {
    const ScriptStringList* list = argAs<ScriptStringList>(call, index);
    return list ? qzTriggerConstantsFromLines(list->items) : c__TriggerConstants();
}
