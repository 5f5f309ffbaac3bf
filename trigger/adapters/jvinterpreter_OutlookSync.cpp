// The Outlook adapter, script unit "qzERP": "qzOutlookAddContact" stays known to scripts, but
// there is no Outlook and no OLE automation on this system, so every call raises an error that
// names the function.
#include "trigger/adapters/adapter.h"

#include "platform/rtl/exceptions.h"

using qz::rtl::Variant;
using namespace qz::script;

QZ_SCRIPT_ADAPTER(jvinterpreter_OutlookSync) {
    lib.addFunction(
        QStringLiteral("qzERP"), QStringLiteral("qzOutlookAddContact"),
        [](HostCall& c) -> Variant {
            throw qz::rtl::Exception(
                QStringLiteral("%1: Microsoft Outlook is not supported on this system").arg(c.name()));
        },
        10);
}
