// The Geocoding service's XML replies (status, result, address) and what they are read into; the
// requests of qzgooglemaps_globals hand each reply body here.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

namespace qz::xml {
class Document;
}

// Location type of a geocoding result.
enum tqzGeoLocationType {
    ltRoofTop = 0,
    ltRangeInterpolated = 1,
    ltGeometricCenter = 2,
    ltApproximate = 3,
    ltNotInitialize = 4
};

struct _geo_result {
    QString vAddress;    // the cleaned address that was looked up
    QString vGeoAddress; // the address the service found
    double vLatitude = 0;
    double vLongitude = 0;
    tqzGeoLocationType vType = ltNotInitialize;
    // The service's status ("OK", "ZERO_RESULTS", "OVER_QUERY_LIMIT", "REQUEST_DENIED",
    // "INVALID_REQUEST", "UNKNOWN_ERROR"); "UNKNOWN_ERROR" also for no connection, an HTTP
    // error or a reply that is not the service's XML.
    QString vStatus;
};

// An address found by reverse geocoding (tqzGeoAddress).
class tqzGeoAddressObject : public QObject {
    Q_OBJECT
public:
    explicit tqzGeoAddressObject(QObject* parent = nullptr) : QObject(parent) {}
    QString FormattedAddress, StreetNumber, Street, City, State, Region, Country, CountryCode, PostalCode;
};

// The status of a reply read into vdoc; "UNKNOWN_ERROR" when it is not the service's XML or names none.
QString qzGeoReplyStatus(const QByteArray& vbody, qz::xml::Document& vdoc);
// The first result of an "OK" geocoding reply into vresult (address, coordinates, location type);
// vStatus becomes "UNKNOWN_ERROR" when its coordinates are no numbers, which leaves the rest.
void qzGeoReadGeocodeReply(const qz::xml::Document& vdoc, _geo_result& vresult);
// The address of the first result of an "OK" reverse reply; nullptr (and vstatus "UNKNOWN_ERROR")
// without a result. The caller owns it.
tqzGeoAddressObject* qzGeoReadReverseReply(const qz::xml::Document& vdoc, QString* vstatus);
