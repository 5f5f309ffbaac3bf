// The Geocoding service's XML replies: status, the geocoding result and the reverse address.
#include "interfaces/qzgooglemaps_replies.h"

#include "platform/xml/xml_document.h"

#include <memory>

namespace {

// Stands for an unparsable reply, one without a status and one without usable data, so a caller
// can't tell these apart by the status text.
const QString kGeoUnknown = QStringLiteral("UNKNOWN_ERROR");

QString geoText(const qz::xml::Node* parent, const char* name) {
    const qz::xml::Node* n = parent ? parent->nodeByName(QLatin1String(name)) : nullptr;
    return n ? n->value().trimmed() : QString();
}

tqzGeoLocationType geoLocationType(const QString& t) {
    if (t == u"ROOFTOP") return ltRoofTop;
    if (t == u"RANGE_INTERPOLATED") return ltRangeInterpolated;
    if (t == u"GEOMETRIC_CENTER") return ltGeometricCenter;
    if (t == u"APPROXIMATE") return ltApproximate;
    return ltNotInitialize;
}

} // namespace

QString qzGeoReplyStatus(const QByteArray& vbody, qz::xml::Document& vdoc) {
    try {
        vdoc.readFromBytes(vbody);
    } catch (const std::exception&) {
        return kGeoUnknown;
    }
    const qz::xml::Node* root = vdoc.root();
    const QString status = root ? geoText(root, "status") : QString();
    return status.isEmpty() ? kGeoUnknown : status;
}

void qzGeoReadGeocodeReply(const qz::xml::Document& vdoc, _geo_result& vresult) {
    const qz::xml::Node* result = vdoc.root() ? vdoc.root()->nodeByName(QStringLiteral("result")) : nullptr;
    const qz::xml::Node* geometry = result ? result->nodeByName(QStringLiteral("geometry")) : nullptr;
    const qz::xml::Node* location = geometry ? geometry->nodeByName(QStringLiteral("location")) : nullptr;
    // The flags are needed because a failed conversion returns 0, and 0/0 is a real point on the
    // map.
    bool okLat = false, okLng = false;
    const double lat = geoText(location, "lat").toDouble(&okLat);
    const double lng = geoText(location, "lng").toDouble(&okLng);
    // Leaves before any other field is written, so address, coordinates and type keep what the
    // caller had in them. On success vStatus is not touched, so the caller has to set it.
    if (!okLat || !okLng) {
        vresult.vStatus = kGeoUnknown;
        return;
    }
    vresult.vGeoAddress = geoText(result, "formatted_address");
    vresult.vLatitude = lat;
    vresult.vLongitude = lng;
    vresult.vType = geoLocationType(geoText(geometry, "location_type"));
}

tqzGeoAddressObject* qzGeoReadReverseReply(const qz::xml::Document& vdoc, QString* vstatus) {
    const qz::xml::Node* result = vdoc.root() ? vdoc.root()->nodeByName(QStringLiteral("result")) : nullptr;
    if (!result) {
        if (vstatus) *vstatus = kGeoUnknown;
        return nullptr;
    }
    auto a = std::make_unique<tqzGeoAddressObject>();
    a->FormattedAddress = geoText(result, "formatted_address");
    for (int i = 0; i < result->containerCount(); ++i) {
        const qz::xml::Node* c = result->container(i);
        if (!c || c->name() != u"address_component") continue;
        // One component can carry several types, so the tests below are independent of each other
        // and one component may fill several fields.
        QStringList types;
        for (int j = 0; j < c->containerCount(); ++j) {
            const qz::xml::Node* t = c->container(j);
            if (t && t->name() == u"type") types << t->value().trimmed();
        }
        const QString longName = geoText(c, "long_name");
        const QString shortName = geoText(c, "short_name");
        if (types.contains(QStringLiteral("street_number"))) a->StreetNumber = longName;
        if (types.contains(QStringLiteral("route"))) a->Street = longName;
        // A locality always wins, while the substitutes only fill an empty City. With sublocality
        // "Mitte" and locality "Berlin" the result is "Berlin" in either order: "Mitte" is
        // overwritten, or finds City taken.
        if (types.contains(QStringLiteral("locality")) ||
            (a->City.isEmpty() && (types.contains(QStringLiteral("postal_town")) ||
                                   types.contains(QStringLiteral("sublocality")))))
            a->City = longName;
        if (types.contains(QStringLiteral("administrative_area_level_1"))) a->State = longName;
        if (types.contains(QStringLiteral("administrative_area_level_2"))) a->Region = longName;
        if (types.contains(QStringLiteral("country"))) {
            a->Country = longName;
            a->CountryCode = shortName;
        }
        // Same rule as for the city: a full postal code replaces a prefix read earlier, and a
        // later prefix can't replace the full code.
        if (types.contains(QStringLiteral("postal_code")) ||
            (a->PostalCode.isEmpty() && types.contains(QStringLiteral("postal_code_prefix"))))
            a->PostalCode = longName;
    }
    return a.release();
}
