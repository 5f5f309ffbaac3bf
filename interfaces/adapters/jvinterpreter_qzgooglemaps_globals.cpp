// Script unit "qzERP": the address and route classes of the geocoding unit (tqzgm_Adresse,
// tqzgm_strecken).
#include "trigger/adapters/adapter.h"

#include "interfaces/qzgooglemaps_globals.h"
#include "platform/rtl/exceptions.h"

using qz::rtl::Variant;
using qz::script::HostCall;
using qz::script::HostClass;

namespace {

const QString kRouteUnit = QStringLiteral("qzERP");

tqzgm_Adresse& gmAddress(HostCall& c) {
    return qz::script::requireTarget<tqzgm_Adresse>(c);
}

// A route that still has its addresses; a destroyed one raises a script error.
tqzgm_strecken& liveRoute(HostCall& c) {
    tqzgm_strecken& r = qz::script::requireTarget<tqzgm_strecken>(c);
    if (r.isDestroyed())
        throw qz::rtl::Exception(QStringLiteral("%1: the route has been destroyed").arg(c.name()));
    return r;
}

// Registers one text member as a readable and writable property. The pointer to member is captured
// by value, so one helper serves all text fields and the accessors do not depend on this call's
// locals.
void addText(HostClass& cls, const char* name, QString tqzgm_Adresse::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(gmAddress(c).*member); },
        [member](HostCall& c, const Variant& v) { gmAddress(c).*member = v.toString(); });
}

void addNumber(HostClass& cls, const char* name, double tqzgm_Adresse::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(gmAddress(c).*member); },
        [member](HostCall& c, const Variant& v) { gmAddress(c).*member = v.toDouble(); });
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzgooglemaps_globals) {
    HostClass& a =
        lib.addClass(kRouteUnit, QStringLiteral("tqzgm_Adresse"), &tqzgm_Adresse::staticMetaObject);
    a.addConstructor([](HostCall&) { return Variant(static_cast<QObject*>(tqzgm_Adresse::Create())); }, 0);
    // The script form has no separator argument and passes a comma. The result is not returned, so
    // a script reads it from the address object afterwards.
    a.addMethod(QStringLiteral("create_adresse_string"), [](HostCall& c) {
        gmAddress(c).create_adresse_string(QStringLiteral(","));
        return Variant();
    });
    addText(a, "vCountry", &tqzgm_Adresse::vCountry);
    addText(a, "vZip", &tqzgm_Adresse::vZip);
    addText(a, "vCity", &tqzgm_Adresse::vCity);
    addText(a, "vStreet", &tqzgm_Adresse::vStreet);
    addText(a, "vAdresse", &tqzgm_Adresse::vAdresse);
    addNumber(a, "vLongitude", &tqzgm_Adresse::vLongitude);
    addNumber(a, "vLatitude", &tqzgm_Adresse::vLatitude);

    // The members of this class all reach the route through liveRoute. A new member should do so
    // too, because the pointers to its addresses must not be read once the route is destroyed.
    HostClass& s =
        lib.addClass(kRouteUnit, QStringLiteral("tqzgm_strecken"), &tqzgm_strecken::staticMetaObject);
    s.addConstructor([](HostCall&) { return Variant(static_cast<QObject*>(tqzgm_strecken::Create())); }, 0);
    s.addProperty(QStringLiteral("vStartAdresse"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(liveRoute(c).vStartAdresse)); });
    // The final 1 declares one index argument, and the empty braces stand for the absent setter:
    // stops are read by index here and added through vAddStop.
    s.addProperty(
        QStringLiteral("vStops"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(liveRoute(c).stop(c.argInt(0)))); }, {}, 1);
    s.addProperty(QStringLiteral("vStopsCount"),
                  [](HostCall& c) { return Variant(liveRoute(c).stopCount()); });
    s.addMethod(
        QStringLiteral("vAddStop"),
        [](HostCall& c) {
            // The route is checked before the argument is converted, so a destroyed route is
            // reported as such even when the argument is wrong as well.
            tqzgm_strecken& r = liveRoute(c);
            return Variant(r.addStop(qz::script::argAs<tqzgm_Adresse>(c, 0)));
        },
        1);
    // As with vStartAdresse, the script gets the route's own address object. It can change the
    // fields of that object but cannot replace it.
    s.addProperty(QStringLiteral("vZielAdresse"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(liveRoute(c).vZielAdresse)); });
    s.addProperty(QStringLiteral("vEntfernung"),
                  [](HostCall& c) { return Variant(liveRoute(c).vEntfernung); });
    s.addProperty(QStringLiteral("vZeit"), [](HostCall& c) { return Variant(liveRoute(c).vZeit); });
}
