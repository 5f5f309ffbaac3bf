// Arguments of the trigger adapters: the sender form, constants lists and required objects.
#pragma once

#include "platform/script/adapter_registry.h"
#include "trigger/zqzERPTrigger_global.h"

namespace qz::rtl {
class Component;
}

// The component a script passes as the sender or owner: a component itself, or the component of
// a form or control (qz::rtl::componentOf); nil for nil. Other objects raise EInvalidCast.
qz::rtl::Component* qzScriptSenderArg(qz::script::HostCall& call, int index);
// The constants of a string list argument of name=value lines; none for nil.
c__TriggerConstants qzScriptConstantsArg(qz::script::HostCall& call, int index);

// An object argument of class T; nil raises an error as well.
template <class T> T* requireArg(qz::script::HostCall& call, int index) {
    T* t = qz::script::argAs<T>(call, index);
    if (!t) qz::script::throwNilObject(call.name());
    return t;
}
