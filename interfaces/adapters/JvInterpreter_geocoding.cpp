// Script unit "qzgeocoding": geocoding of addresses (tqzGeoResult, tqzGeoAddress, the location
// type constants and the functions qzGeoCodeCleanupAddress, qzGeoCode, qzGeoCodeReverse).
#include "trigger/adapters/adapter.h"

#include "foundation/zvrax3ini.h"
#include "interfaces/qzgooglemaps_globals.h"
#include "trigger/zqzERPTriggerSystem.h"

using qz::rtl::Variant;
using qz::script::HostCall;
using qz::script::HostClass;

namespace {

const QString kGeoUnit = QStringLiteral("qzgeocoding");

// A script run of a trigger system with a settings table takes the geocoding settings from its
// rows (read or created: base URL, key, requests per second, retries); elsewhere the settings set
// for the process stay.
void applyRunSettings(HostCall& c) {
    // Each test ends quietly: with no TqzInterpreter behind the call, no name zini, or a zini that
    // holds no object, the lookup goes on with the settings already in force.
    TqzInterpreter* host = TqzInterpreter::of(c.interpreter());
    Variant zini;
    if (!host || !host->resolveName(QStringLiteral("zini"), zini) || !zini.isObject()) return;
    // Runs on every qzGeoCode and qzGeoCodeReverse call, not once per script run. A zini object of
    // another class fails the cast and changes nothing.
    if (auto* ini = qobject_cast<tZVrax3Ini*>(zini.toObject())) qzGeoSetSettings(qzGeoReadSettings(*ini));
}

// The accessors of tqzGeoResult get from the script call to their C++ object through here. It
// returns a reference, so they make no null check of their own.
tmytrigger_georesult& geoResult(HostCall& c) {
    return qz::script::requireTarget<tmytrigger_georesult>(c);
}

// The member pointer is captured by value, so one lambda body serves all the address parts. Only a
// getter is passed, which keeps the parts read-only for scripts.
void addAddressPart(HostClass& cls, const char* name, QString tqzGeoAddressObject::*member) {
    cls.addProperty(QString::fromLatin1(name), [member](HostCall& c) {
        return Variant(qz::script::requireTarget<tqzGeoAddressObject>(c).*member);
    });
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_geocoding) {
    // The enum values go in as plain integers, so a script compares and stores them as numbers.
    lib.addConstant(kGeoUnit, QStringLiteral("ltRoofTop"), Variant(int(ltRoofTop)));
    lib.addConstant(kGeoUnit, QStringLiteral("ltRangeInterpolated"), Variant(int(ltRangeInterpolated)));
    lib.addConstant(kGeoUnit, QStringLiteral("ltGeometricCenter"), Variant(int(ltGeometricCenter)));
    lib.addConstant(kGeoUnit, QStringLiteral("ltApproximate"), Variant(int(ltApproximate)));
    lib.addConstant(kGeoUnit, QStringLiteral("ltNotInitialize"), Variant(int(ltNotInitialize)));

    HostClass& r =
        lib.addClass(kGeoUnit, QStringLiteral("tqzGeoResult"), &tmytrigger_georesult::staticMetaObject);
    // Takes no arguments: a script can create an empty result and fill in address and coordinates
    // through the setters below.
    r.addConstructor([](HostCall&) { return Variant(static_cast<QObject*>(new tmytrigger_georesult())); }, 0);
    r.addProperty(
        QStringLiteral("Address"), [](HostCall& c) { return Variant(geoResult(c).Address()); },
        [](HostCall& c, const Variant& v) { geoResult(c).setAddress(v.toString()); });
    r.addProperty(
        QStringLiteral("Latitude"), [](HostCall& c) { return Variant(geoResult(c).Latitude()); },
        [](HostCall& c, const Variant& v) { geoResult(c).setLatitude(v.toDouble()); });
    r.addProperty(
        QStringLiteral("Longitude"), [](HostCall& c) { return Variant(geoResult(c).Longitude()); },
        [](HostCall& c, const Variant& v) { geoResult(c).setLongitude(v.toDouble()); });
    // Read-only: the service's answer, so that a failed lookup is not mistaken for a hit at 0/0.
    r.addProperty(QStringLiteral("Status"), [](HostCall& c) { return Variant(geoResult(c).Status()); });

    // No constructor is registered here, so scripts read such an object but do not create one
    // through this class entry.
    HostClass& a =
        lib.addClass(kGeoUnit, QStringLiteral("tqzGeoAddress"), &tqzGeoAddressObject::staticMetaObject);
    addAddressPart(a, "Country", &tqzGeoAddressObject::Country);
    addAddressPart(a, "CountryCode", &tqzGeoAddressObject::CountryCode);
    addAddressPart(a, "PostalCode", &tqzGeoAddressObject::PostalCode);
    addAddressPart(a, "City", &tqzGeoAddressObject::City);
    addAddressPart(a, "Street", &tqzGeoAddressObject::Street);
    addAddressPart(a, "StreetNumber", &tqzGeoAddressObject::StreetNumber);
    addAddressPart(a, "FormattedAddress", &tqzGeoAddressObject::FormattedAddress);
    addAddressPart(a, "Region", &tqzGeoAddressObject::Region);

    // Plain text in, text out: unlike the two lookups it does not apply the run's settings first.
    lib.addFunction(
        kGeoUnit, QStringLiteral("qzGeoCodeCleanupAddress"),
        [](HostCall& c) { return Variant(qzGeoCodeCleanupAddress(c.argString(0))); }, 1);
    lib.addFunction(
        kGeoUnit, QStringLiteral("qzGeoCode"),
        [](HostCall& c) {
            // Must come before the lookup: qzGeoCode is given only the address, so the settings
            // have to be in place by then.
            applyRunSettings(c);
            // A new object for each call, so results a script still holds from earlier lookups do
            // not change. It is returned whatever the outcome, and the script tells a hit from a
            // failure by Status.
            auto* r = new tmytrigger_georesult();
            r->vResult = qzGeoCode(c.argString(0));
            return Variant(static_cast<QObject*>(r));
        },
        1);
    lib.addFunction(
        kGeoUnit, QStringLiteral("qzGeoCodeReverse"),
        [](HostCall& c) {
            applyRunSettings(c);
            // Both coordinates are passed on in the script's order. The function already returns
            // an object, so nothing is wrapped here as in qzGeoCode.
            return Variant(static_cast<QObject*>(qzGeoCodeReverse(c.argDouble(0), c.argDouble(1))));
        },
        2);
}
