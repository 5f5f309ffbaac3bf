// Addresses and routes for trigger scripts, and geocoding of addresses through the Google
// Geocoding web service (XML output): address text to coordinates, coordinates to address.
//
// Requests are synchronous on the calling thread. They are paced to the configured number of
// requests per second; a quota answer (status OVER_QUERY_LIMIT or HTTP 429) is retried a bounded
// number of times with a doubling pause. The result carries the service's status, so that a
// failed lookup can be told apart from a hit at 0/0.
#pragma once

#include "interfaces/qzgooglemaps_replies.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class tZVrax3Ini;

namespace qz::db {
class Dataset;
}

class tqzgm_Adresse : public QObject {
    Q_OBJECT
public:
    explicit tqzgm_Adresse(QObject* parent = nullptr) : QObject(parent) {}
    static tqzgm_Adresse* Create() { return new tqzgm_Adresse(); }

    QString vCountry;
    QString vZip;
    QString vCity;
    QString vStreet;
    QString vAdresse;
    double vLongitude = 0;
    double vLatitude = 0;

    // vAdresse := street, "zip city" and country joined by vseparator (empty parts left out);
    // unchanged when the city is blank and vAdresse is not.
    void create_adresse_string(const QString& vseparator);
    // Country, street, zip and city from the current record's k_land, k_strasse, k_plz, k_ort.
    void LoadFrom_qzAdressen(const qz::db::Dataset& vdataset);
    void assignFrom(const tqzgm_Adresse& other);
};

// A route: a start, stops and a destination with distance and time.
class tqzgm_strecken : public QObject {
    Q_OBJECT
public:
    explicit tqzgm_strecken(QObject* parent = nullptr);
    ~tqzgm_strecken() override;
    static tqzgm_strecken* Create() { return new tqzgm_strecken(); }

    qint32 vId = 0;
    QString vInfo;
    QString vDisplayName;
    tqzgm_Adresse* vStartAdresse = nullptr;
    tqzgm_Adresse* vZielAdresse = nullptr;
    double vEntfernung = 0;
    QString vEntfernungText;
    double vZeit = 0;
    QString vZeitText;

    // Id, distance, time and the texts emptied; addresses and stops stay.
    void Clear();
    // Frees the stops, the stop list and both addresses; the references become nil. Calling it
    // twice does nothing more.
    void qzDestroy();
    bool isDestroyed() const { return !vStartAdresse; }
    // A copy of the other route with own address objects and new copies of its stops; a copy of
    // the route itself changes nothing.
    void CopyFrom(const tqzgm_strecken& vsource);

    // The stops the route owns. A stop deleted elsewhere leaves the list (the list holds weak
    // references), so counts and positions refer to the stops that still exist.
    int stopCount() const;
    tqzgm_Adresse* stop(int index) const; // raises EListError outside the list
    // Appends the stop, which the route then owns, and returns its position. A stop that is in
    // the list already, or one of the route's own addresses, raises EListError.
    int addStop(tqzgm_Adresse* vstop);

private:
    void purge() const;
    mutable QList<QPointer<tqzgm_Adresse>> fStops;
};

// A geocoding result for scripts (tqzGeoResult).
class tmytrigger_georesult : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Address READ Address WRITE setAddress)
    Q_PROPERTY(double Latitude READ Latitude WRITE setLatitude)
    Q_PROPERTY(double Longitude READ Longitude WRITE setLongitude)
    Q_PROPERTY(QString Status READ Status)
public:
    explicit tmytrigger_georesult(QObject* parent = nullptr) : QObject(parent) {}
    _geo_result vResult;
    QString Address() const { return vResult.vAddress; }
    void setAddress(const QString& v) { vResult.vAddress = v; }
    double Latitude() const { return vResult.vLatitude; }
    void setLatitude(double v) { vResult.vLatitude = v; }
    double Longitude() const { return vResult.vLongitude; }
    void setLongitude(double v) { vResult.vLongitude = v; }
    QString Status() const { return vResult.vStatus; }
};

// Umlauts, "ß" and the Turkish letters spelled in ASCII, accents dropped, then only A-Z, a-z,
// digits, blank, "-" and "," kept.
QString qzGeoCodeCleanupAddress(const QString& vtext);

// Where and how requests go. The key is sent with each request and never logged; so the
// service is reached by https, or by plain http only on this machine (a local relay or test),
// also after a redirect.
struct tqzGeoSettings {
    QString baseUrl = QStringLiteral("https://maps.googleapis.com");
    QString key;
    double requestsPerSecond = 10; // 0 or less: no pacing
    int retries = 3;               // further tries after a quota answer
    int backoffMs = 1000;          // pause before the first retry, doubled for each further one
    QString language = QStringLiteral("en");
};

// The settings from the settings table (folder "geocoding" of module -1, user -1), each row
// written with its default when missing.
tqzGeoSettings qzGeoReadSettings(tZVrax3Ini& vini);

// The process-wide settings used by the script functions, and the clock and pause the pacing
// uses (milliseconds; tests give their own so that nothing really waits).
void qzGeoSetSettings(const tqzGeoSettings& vsettings);
tqzGeoSettings qzGeoSettings();
void qzGeoSetClock(std::function<qint64()> vnow, std::function<void(int)> vsleep);

// Algorithms of the service: a failed lookup gives 0/0 with the cleaned text and its status.
_geo_result qzGeoCode(const QString& vaddress);
// The address at that point, or nullptr when the lookup failed; the caller owns it. vstatus
// (optional) receives the service's status.
tqzGeoAddressObject* qzGeoCodeReverse(double vlatitude, double vlongitude, QString* vstatus = nullptr);
// A number as the service reads it: a point as decimal separator, no exponent.
QString qzGeoNumber(double v);
