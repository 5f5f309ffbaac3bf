// Script unit "qzERP": class tqzFortras (format descriptions, the import and its value
// functions, the tables and the in-memory SQL of the import's trigger).
#include "trigger/adapters/adapter.h"

#include "erpmodules/posDMunit.h"
#include "interfaces/qzFortrasSchnittstelleUnit.h"
#include "trigger/zqzERPTriggerSystem.h"

using qz::rtl::Variant;
using qz::script::HostCall;
using qz::script::HostClass;

namespace {

// Shared entry to the native object behind a script call; requireTarget does the class check, so
// the registrations below can use the reference directly.
tqzFortras& fortrasOf(HostCall& c) {
    return qz::script::requireTarget<tqzFortras>(c);
}

// Turns a script value into a typed pointer. Empty, Null, non-object values and null objects all
// come back as nullptr, so a script can pass "nothing" to clear a reference. An object of a
// different class raises an invalid cast that names the expected class, so a mix-up is not taken
// for "nothing".
template <class T> T* fortrasObjectArg(const Variant& v, const char* expected) {
    if (v.isEmptyOrNull() || !v.isObject() || !v.toObject()) return nullptr;
    T* t = qobject_cast<T*>(v.toObject());
    // Null objects have already returned above, so a null result here can come from a class
    // mismatch alone.
    if (!t) qz::script::throwInvalidCast(v.toObject(), expected);
    return t;
}

Variant fortrasObject(QObject* o) {
    return Variant(o);
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzFortrasSchnittstelle) {
    HostClass& k = lib.addClass(QStringLiteral("qzERP"), QStringLiteral("tqzFortras"),
                                &tqzFortras::staticMetaObject, QStringLiteral("TComponent"));
    // Any other argument than a trigger system leaves the callbacks unbound: no trigger runs.
    k.addConstructor(
        [](HostCall& c) {
            // Created without an owner, so no parent component frees it. The trigger system is
            // bound before the script receives the object, and a null one is passed on just the
            // same.
            auto* f = new tqzFortras(nullptr);
            const Variant& a = c.arg(0);
            auto* ts = a.isObject() ? qobject_cast<tqzERPTriggerSystem*>(a.toObject()) : nullptr;
            f->bindTriggerSystem(ts);
            return fortrasObject(f);
        },
        1);
    k.addMethod(
        QStringLiteral("Initialize"),
        [](HostCall& c) {
            // An empty argument reaches Initialize as a null connection, while an object of
            // another class raises before Initialize is entered.
            fortrasOf(c).Initialize(fortrasObjectArg<tqzAdsConnection>(c.arg(0), "tqzAdsConnection"));
            return Variant();
        },
        1);
    k.addMethod(
        QStringLiteral("LoadFormatfromFile"),
        [](HostCall& c) {
            fortrasOf(c).LoadFormatfromFile(c.argString(0));
            return Variant();
        },
        1);
    // Takes no argument because the description comes from the embedded resource "fortrasformat".
    // If that resource cannot be opened, EResNotFound is raised; if it holds no lines, the
    // description loaded before stays in force.
    k.addMethod(QStringLiteral("LoadFormatfromMS100"), [](HostCall& c) {
        fortrasOf(c).LoadFormatfromResource(QStringLiteral("fortrasformat"));
        return Variant();
    });
    k.addMethod(
        QStringLiteral("Fortras_2_ERP"),
        [](HostCall& c) {
            fortrasOf(c).Fortras_2_ERP(c.argString(0));
            return Variant();
        },
        1);
    // The four ValueAs functions share one argument order: file number, record code, bordero
    // position, field index, repeat counter. They address one field of one line. A missing row
    // gives an empty Variant here, "" from ValueAsString and 0 from the two numeric forms.
    k.addMethod(
        QStringLiteral("ValueAsVariant"),
        [](HostCall& c) {
            return fortrasOf(c).Fortras_2_ERP_read_asvariant(c.argInt(0), c.argString(1), c.argInt(2),
                                                             c.argInt(3), c.argInt(4));
        },
        5);
    k.addMethod(
        QStringLiteral("ValueAsString"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_read_asstring(c.argInt(0), c.argString(1), c.argInt(2),
                                                                    c.argInt(3), c.argInt(4)));
        },
        5);
    // Converts the trimmed text of the row. As 0 also stands for a missing row, a script that must
    // tell the two apart has to use ValueAsVariant.
    k.addMethod(
        QStringLiteral("ValueAsInteger"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_read_asinteger(c.argInt(0), c.argString(1), c.argInt(2),
                                                                     c.argInt(3), c.argInt(4)));
        },
        5);
    // Converts the digits as they stand and ignores the field's format option. A stored "12345"
    // whose format has two decimals gives 12345 here, but 123.45 from FieldValueAsFloat.
    k.addMethod(
        QStringLiteral("ValueAsFloat"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_read_asfloat(c.argInt(0), c.argString(1), c.argInt(2),
                                                                   c.argInt(3), c.argInt(4)));
        },
        5);
    // The FieldValueAs functions look a row up by its field name in place of code and index, hence
    // four arguments. If several rows fit, the first in the order of file, position, code, counter
    // and index is used.
    k.addMethod(
        QStringLiteral("FieldValueAsVariant"),
        [](HostCall& c) {
            return fortrasOf(c).Fortras_2_ERP_qzfield_asvariant(c.argInt(0), c.argString(1), c.argInt(2),
                                                                c.argInt(3));
        },
        4);
    k.addMethod(
        QStringLiteral("FieldValueAsString"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_qzfield_asstring(c.argInt(0), c.argString(1),
                                                                       c.argInt(2), c.argInt(3)));
        },
        4);
    k.addMethod(
        QStringLiteral("FieldValueAsInteger"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_qzfield_asinteger(c.argInt(0), c.argString(1),
                                                                        c.argInt(2), c.argInt(3)));
        },
        4);
    // The one value function that applies the implied decimals of the field's format option; a
    // malformed format raises a conversion error.
    k.addMethod(
        QStringLiteral("FieldValueAsFloat"),
        [](HostCall& c) {
            return Variant(fortrasOf(c).Fortras_2_ERP_qzfield_asfloat(c.argInt(0), c.argString(1),
                                                                      c.argInt(2), c.argInt(3)));
        },
        4);

    k.addProperty(
        QStringLiteral("qztrigger_modul"), [](HostCall& c) { return Variant(fortrasOf(c).qztrigger_modul); },
        [](HostCall& c, const Variant& v) { fortrasOf(c).qztrigger_modul = v.toInt(); });
    // Registered without a setter, so scripts can read the name but not change it.
    k.addProperty(QStringLiteral("qzCurrentFileName"),
                  [](HostCall& c) { return Variant(fortrasOf(c).qzCurrentFileName); });
    k.addProperty(
        QStringLiteral("qzVerarbeitungsfehler"),
        [](HostCall& c) { return Variant(fortrasOf(c).qzVerarbeitungsfehler); },
        [](HostCall& c, const Variant& v) { fortrasOf(c).qzVerarbeitungsfehler = v.toInt(); });
    k.addProperty(
        QStringLiteral("qztrigger_LogonUserData"),
        [](HostCall& c) { return fortrasObject(fortrasOf(c).qztrigger_LogonUserData.data()); },
        [](HostCall& c, const Variant& v) {
            // Assigning an empty value clears the reference, and an object of another class raises
            // and leaves the old reference in place.
            fortrasOf(c).qztrigger_LogonUserData =
                fortrasObjectArg<t_qz_togonuserdata>(v, "t_qz_togonuserdata");
        });
    k.addProperty(
        QStringLiteral("vLog"), [](HostCall& c) { return fortrasObject(fortrasOf(c).vLog.data()); },
        [](HostCall& c, const Variant& v) {
            // The native class is ScriptStringList, but the error text says "TStrings", the name
            // given to the script author.
            fortrasOf(c).vLog = fortrasObjectArg<qz::script::ScriptStringList>(v, "TStrings");
        });
    k.addProperty(QStringLiteral("qzposdm"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmem_posdm.data()); });
    // The table objects and the in-memory SQL are handed out without setters: a script works on
    // the objects themselves and cannot put others in their place.
    k.addProperty(QStringLiteral("qzmem_fortrasdaten"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmem_fortrasdaten()); });
    k.addProperty(QStringLiteral("qzmem_formate"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmem_formate()); });
    k.addProperty(QStringLiteral("qzmem_kennungen"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmem_kennungen()); });
    k.addProperty(QStringLiteral("qzmem_lookupdaten"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmem_lookupdaten()); });
    k.addProperty(QStringLiteral("qzmemsql"),
                  [](HostCall& c) { return fortrasObject(fortrasOf(c).qzmemsql()); });
}
