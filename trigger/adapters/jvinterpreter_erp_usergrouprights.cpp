// The logon user record for scripts: names, contact fields, ids, branch and work folders; the
// branch can be changed. Rights, security record, filters and configurations stay hidden.
#include "trigger/adapters/adapter.h"

#include "foundation/ztools_erp_usergrouprights.h"

using qz::rtl::Variant;
using namespace qz::script;

namespace {

// The read entries in the order the shared handler compares them.
const char* const kReadNames[] = {
    "vNL",      "UserDisplayName", "UserNamePrefix", "vANMELDERNAME", "vEMAILDATA",    "vTELEFON",
    "vTELEFAX", "vMOBILETEL",      "vABTEILUNG",     "vSKYPE",        "vMSN",          "vICQ",
    "vUSERID",  "vGROUPID",        "vGROUPNAME",     "WorkDir_Local", "WorkDir_Server"};

Variant readUserData(HostCall& c) {
    const t_qz_togonuserdata& u = requireTarget<t_qz_togonuserdata>(c);
    const auto is = [&](const char* n) {
        return QString::compare(c.name(), QLatin1String(n), Qt::CaseInsensitive) == 0;
    };
    if (is("vNL")) return Variant(u.vNL);
    if (is("UserDisplayName")) return Variant(u.UserDisplayName);
    if (is("UserNamePrefix")) return Variant(u.UserNamePrefix);
    if (is("vANMELDERNAME")) return Variant(u.vANMELDERNAME);
    if (is("vEMAILDATA")) return Variant(u.vEMAILDATA);
    if (is("vTELEFON")) return Variant(u.vTELEFON);
    if (is("vTELEFAX")) return Variant(u.vTELEFAX);
    if (is("vMOBILETEL")) return Variant(u.vMOBILETEL);
    if (is("vABTEILUNG")) return Variant(u.vABTEILUNG);
    if (is("vSKYPE")) return Variant(u.vSKYPE);
    if (is("vMSN")) return Variant(u.vMSN);
    if (is("vICQ")) return Variant(u.vICQ);
    if (is("vUSERID")) return Variant(u.vUSERID);
    if (is("vGROUPID")) return Variant(u.vGROUPID);
    if (is("vGROUPNAME")) return Variant(u.vGROUPNAME);
    if (is("WorkDir_Local")) return Variant(u.WorkDir_Local);
    if (is("WorkDir_Server")) return Variant(u.WorkDir_Server);
    return Variant();
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_erp_usergrouprights) {
    const QString unit = QStringLiteral("qzERP");
    HostClass& u = lib.addClass(unit, QStringLiteral("t_qz_togonuserdata"),
                                &t_qz_togonuserdata::staticMetaObject, QStringLiteral("TObject"));
    // The script owns the new record and frees it.
    u.addConstructor([](HostCall&) { return Variant(static_cast<QObject*>(new t_qz_togonuserdata())); }, 0);
    const HostSetter setBranch = [](HostCall& c, const Variant& v) {
        requireTarget<t_qz_togonuserdata>(c).vNL = v.toInt();
    };
    for (const char* name : kReadNames) {
        const QString n = QString::fromLatin1(name);
        u.addProperty(n, readUserData, n == QLatin1String("vNL") ? setBranch : HostSetter());
    }
}
