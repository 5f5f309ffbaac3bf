/*
 * Writes and reads single registry values whose stored form is chosen by a type code. Both write
 * functions share one helper, which opens the key in the given hive and turns registry and
 * conversion exceptions into false. Both read functions share another, which gets a key that is
 * already open, so each reader decides for itself how the key is opened and whether exceptions
 * reach the caller.
 */
#include "foundation/ztools_registry.h"

#include "platform/registry/registry.h"
#include "platform/rtl/exceptions.h"

using qz::registry::Hive;
using qz::registry::Registry;
using qz::rtl::Variant;

namespace {

bool writeTyped(Hive hive, const QString& key, const QString& name, const Variant& value, int type, bool force) {
    try {
        Registry r(hive);
        if (!r.openKey(key, true)) return false;
        switch (type) {
        case qzRegTypeString: {
            const QString text = value.toString();
            // Only force stores an empty text. Without it the value is removed, so a later read
            // finds nothing and answers with its own default.
            if (force || !text.isEmpty()) r.writeString(name, text);
            else r.deleteValue(name);
            break;
        }
        case qzRegTypeInteger: r.writeInteger(name, value.toInt()); break;
        case qzRegTypeFloat: r.writeFloat(name, value.toDouble()); break;
        case qzRegTypeBoolean: r.writeBool(name, value.toBool()); break;
        // An unknown code leaves the values alone but still ends in true, since the key could be
        // opened.
        default: break;
        }
    } catch (const qz::registry::RegistryError&) {
        return false;
    } catch (const qz::rtl::Exception&) {
        return false;
    }
    return true;
}

Variant readTyped(const Registry& r, const QString& name, const Variant& def, int type) {
    // The default goes back as the caller passed it, without conversion to the type, here and for
    // an unknown code below.
    if (!r.valueExists(name)) return def;
    switch (type) {
    case qzRegTypeString: return Variant(r.readString(name));
    case qzRegTypeInteger: return Variant(int(r.readInteger(name)));
    case qzRegTypeFloat: return Variant(r.readFloat(name));
    case qzRegTypeBoolean: return Variant(r.readBool(name));
    default: return def;
    }
}

} // namespace

bool qzRegWriteValue(const QString& vkey, const QString& vname, const Variant& vvalue, int vtype, bool vforce) {
    return writeTyped(Hive::CurrentUser, vkey, vname, vvalue, vtype, vforce);
}

bool qzRegWriteValueHKLM(const QString& vkey, const QString& vname, const Variant& vvalue, int vtype) {
    return writeTyped(Hive::LocalMachine, vkey, vname, vvalue, vtype, false);
}

Variant qzRegReadValue(const QString& vkey, const QString& vname, const Variant& vdefault, int vtype) {
    try {
        Registry r(Hive::CurrentUser);
        if (!r.openKey(vkey, true)) return vdefault;
        return readTyped(r, vname, vdefault, vtype);
    } catch (const qz::registry::RegistryError&) {
        return vdefault;
    }
}

Variant qzRegReadValueHKLM(const QString& vkey, const QString& vname, const Variant& vdefault, int vtype) {
    Registry r(Hive::LocalMachine);
    if (!r.openKeyReadOnly(vkey)) return vdefault;
    return readTyped(r, vname, vdefault, vtype);
}
