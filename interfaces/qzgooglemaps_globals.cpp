/*
 * Looks up coordinates for addresses and addresses for coordinates at an XML geocoding service,
 * and holds the address and route objects. Both lookups go through request, which takes the lock
 * of one process-wide state, keeps the configured rate, repeats on quota answers and returns a
 * status; the reply document is read further only when that is "OK". Settings and clock live in
 * the same state and can be replaced between requests. A route owns its start, its destination and
 * its stops, but holds the stops weakly because they may be deleted elsewhere.
 */
#include "interfaces/qzgooglemaps_globals.h"

#include "foundation/ztools_strings.h"
#include "foundation/zvrax3ini.h"
#include "platform/db/dataset.h"
#include "platform/net/http_request.h"
#include "platform/rtl/exceptions.h"
#include "platform/xml/xml_document.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QUrl>
#include <cmath>
#include <memory>

// --- addresses and routes -------------------------------------------------------------------------

void tqzgm_Adresse::create_adresse_string(const QString& vseparator) {
    // Without a city, an address text that is already there is kept, since rebuilding it from the
    // parts could only lose information. If that text is empty too, it is built from whatever
    // parts exist.
    if (vCity.trimmed().isEmpty() && !vAdresse.isEmpty()) return;
    QString line;
    // The outer trim removes the joining blank when zip or city is missing. Street "Hauptstr. 1",
    // zip "10115", city "Berlin", no country and separator ", " give "Hauptstr. 1, 10115 Berlin".
    const QString parts[] = {vStreet.trimmed(), (vZip.trimmed() + u' ' + vCity.trimmed()).trimmed(),
                             vCountry.trimmed()};
    for (const QString& part : parts) {
        if (part.isEmpty()) continue;
        if (!line.isEmpty()) line += vseparator;
        line = (line + part).trimmed();
    }
    vAdresse = line;
}

// Takes over the four parts only; vAdresse and the coordinates keep their old values until
// create_adresse_string and a lookup renew them. A column the dataset lacks gives an empty part,
// not an error.
void tqzgm_Adresse::LoadFrom_qzAdressen(const qz::db::Dataset& vdataset) {
    auto text = [&](const char* name) {
        const qz::db::Field* f = vdataset.fieldByName(QLatin1String(name));
        return f ? f->asString() : QString();
    };
    vCountry = text("k_land");
    vStreet = text("k_strasse");
    vZip = text("k_plz");
    vCity = text("k_ort");
}

// Copies field by field, so a field added to the class needs a line here or CopyFrom loses it.
void tqzgm_Adresse::assignFrom(const tqzgm_Adresse& other) {
    vCountry = other.vCountry;
    vZip = other.vZip;
    vCity = other.vCity;
    vStreet = other.vStreet;
    vAdresse = other.vAdresse;
    vLongitude = other.vLongitude;
    vLatitude = other.vLatitude;
}

tqzgm_strecken::tqzgm_strecken(QObject* parent)
    : QObject(parent), vStartAdresse(new tqzgm_Adresse()), vZielAdresse(new tqzgm_Adresse()) {
    Clear();
}

tqzgm_strecken::~tqzgm_strecken() {
    qzDestroy();
}

// Resets the figures and texts of the route; start, destination and stops stay as they are.
void tqzgm_strecken::Clear() {
    vId = 0;
    vEntfernung = 0;
    vZeit = 0;
    vInfo.clear();
    vDisplayName.clear();
    vEntfernungText.clear();
    vZeitText.clear();
}

// May run before the destructor does: the second run finds an empty list and null pointers and
// does nothing.
void tqzgm_strecken::qzDestroy() {
    // Stops freed elsewhere are already gone from the weak references.
    for (const QPointer<tqzgm_Adresse>& s : std::as_const(fStops))
        delete s.data();
    fStops.clear();
    delete vStartAdresse;
    delete vZielAdresse;
    vStartAdresse = nullptr;
    vZielAdresse = nullptr;
}

// Drops the entries of deleted stops, so later stops move down: if the second of three is deleted,
// the third is then found at index 1. An index must therefore not be kept across a deletion.
void tqzgm_strecken::purge() const {
    fStops.removeIf([](const QPointer<tqzgm_Adresse>& p) { return p.isNull(); });
}

int tqzgm_strecken::stopCount() const {
    purge();
    return int(fStops.size());
}

tqzgm_Adresse* tqzgm_strecken::stop(int index) const {
    purge();
    if (index < 0 || index >= fStops.size())
        throw qz::rtl::EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return fStops.at(index).data();
}

// The route takes ownership and deletes the stop in qzDestroy or when it is copied over.
// Duplicates are recognised by object, not by text, so two objects with the same address are both
// accepted.
int tqzgm_strecken::addStop(tqzgm_Adresse* vstop) {
    if (!vstop) throw qz::rtl::EListError(QStringLiteral("A stop must be an address object"));
    purge();
    if (vstop == vStartAdresse || vstop == vZielAdresse || fStops.contains(QPointer<tqzgm_Adresse>(vstop)))
        throw qz::rtl::EListError(QStringLiteral("The address is already part of the route"));
    fStops.append(QPointer<tqzgm_Adresse>(vstop));
    return int(fStops.size()) - 1;
}

void tqzgm_strecken::CopyFrom(const tqzgm_strecken& vsource) {
    // Copying a route onto itself would free the stops it is about to copy.
    if (&vsource == this || isDestroyed() || vsource.isDestroyed()) return;
    vId = vsource.vId;
    vInfo = vsource.vInfo;
    vDisplayName = vsource.vDisplayName;
    vStartAdresse->assignFrom(*vsource.vStartAdresse);
    vZielAdresse->assignFrom(*vsource.vZielAdresse);
    for (const QPointer<tqzgm_Adresse>& s : std::as_const(fStops))
        delete s.data();
    fStops.clear();
    // Removes dead entries from the source first, so that each s below can be dereferenced. The
    // stops are copied as new objects because each route deletes its own.
    vsource.purge();
    for (const QPointer<tqzgm_Adresse>& s : std::as_const(vsource.fStops)) {
        auto* copy = new tqzgm_Adresse();
        copy->assignFrom(*s);
        fStops.append(QPointer<tqzgm_Adresse>(copy));
    }
    vEntfernung = vsource.vEntfernung;
    vEntfernungText = vsource.vEntfernungText;
    vZeit = vsource.vZeit;
    vZeitText = vsource.vZeitText;
}

// --- clean-up ------------------------------------------------------------------------------------

QString qzGeoCodeCleanupAddress(const QString& vtext) {
    // The letters a lookup spells otherwise, compared without case as the replacements always
    // were (so the capital sharp s goes like the small one), in one pass.
    QString s;
    s.reserve(vtext.size() + 8);
    // Only letters that reach the default branch can clear this flag. "Köln" becomes "Koln" and
    // skips the second pass; "Café" keeps its é here and needs it.
    bool ascii = true;
    for (const QChar ch : vtext) {
        switch (ch.unicode()) {
        case u'ö': case u'Ö': s += u'o'; break;
        case u'ä': case u'Ä': s += u'a'; break;
        case u'ü': case u'Ü': s += u'u'; break;
        case u'ß': case u'\u1E9E': s += QLatin1String("ss"); break;
        case u'ı': case u'İ': s += u'i'; break;
        case u'ğ': case u'Ğ': s += u'g'; break;
        case u'ş': case u'Ş': s += u's'; break;
        case u'ç': case u'Ç': s += u'c'; break;
        case u'\'': s += u'´'; break; // has no decomposition: the text may stay "ASCII"
        default:
            s += ch;
            ascii = ascii && ch.unicode() < 0x80;
        }
    }
    // Other accented letters keep their base letter: decompose, then drop the combining marks
    // (plain ASCII has neither).
    if (!ascii) {
        // Form D splits é into e and a combining accent, and the loop drops the accent.
        const QString decomposed = s.normalized(QString::NormalizationForm_D);
        s.clear();
        for (QChar ch : decomposed)
            if (ch.category() != QChar::Mark_NonSpacing) s += ch;
    }
    return qzFilterChars(s, QString(), false, QStringLiteral(" -,"));
}

// --- settings and pacing -------------------------------------------------------------------------

namespace {

// The mutex guards all the other fields. Times are in milliseconds; lastRequest -1 means that none
// was sent yet, as 0 is a valid time. An empty now or sleep stands for the built-in one.
struct GeoState {
    QMutex mutex;
    tqzGeoSettings settings;
    std::function<qint64()> now;
    std::function<void(int)> sleep;
    qint64 lastRequest = -1;
};

GeoState& geoState() {
    static GeoState s;
    return s;
}

// Counts from its own first call, so a change of the system time does not disturb the pacing.
qint64 defaultNow() {
    static QElapsedTimer t = [] {
        QElapsedTimer e;
        e.start();
        return e;
    }();
    return t.elapsed();
}

// Waits until the next request is due under the configured rate.
void pace(GeoState& st, double rate) {
    const qint64 now = st.now ? st.now() : defaultNow();
    if (rate > 0 && st.lastRequest >= 0) {
        // At 3 requests per second the gap is rounded up to 334 ms. With the last request at 1000
        // and now at 1100, the next is due at 1334 and the sleep lasts 234 ms. A rate of 0 or less
        // switches the waiting off.
        const qint64 due = st.lastRequest + qint64(std::ceil(1000.0 / rate));
        if (now < due) {
            (st.sleep ? st.sleep : [](int ms) { QThread::msleep(ms); })(int(due - now));
            st.lastRequest = due;
            return;
        }
    }
    st.lastRequest = now;
}

void pause(GeoState& st, int ms) {
    if (ms <= 0) return;
    (st.sleep ? st.sleep : [](int v) { QThread::msleep(v); })(ms);
}

const QString kUnknown = QStringLiteral("UNKNOWN_ERROR");

// One request of the service with the given query (already percent-encoded), paced and
// retried on quota answers. Returns the status; doc holds the reply when it was read.
QString request(const QByteArray& query, qz::xml::Document& doc) {
    GeoState& st = geoState();
    // Held across waiting, sending and retries, so requests from several threads go out one after
    // another and the rate holds for the whole process.
    QMutexLocker lock(&st.mutex);
    const tqzGeoSettings cfg = st.settings;
    QByteArray q = query;
    if (!cfg.key.isEmpty()) q += "&key=" + QUrl::toPercentEncoding(cfg.key);
    // Trailing slashes are cut because the path appended below begins with one.
    QString base = cfg.baseUrl.trimmed();
    while (base.endsWith(u'/'))
        base.chop(1);
    qz::net::Request req;
    req.url = QUrl::fromEncoded(base.toUtf8() + "/maps/api/geocode/xml?" + q, QUrl::StrictMode);
    // The key goes with every request: plain http only to this machine, on every hop.
    if (!qz::net::secureOrLoopback(req.url)) return kUnknown;
    req.secureOrLoopbackOnly = true;
    int delay = cfg.backoffMs;
    QString status = kUnknown;
    // With retries 2 and backoffMs 500, up to three requests go out, with pauses of 500 and 1000
    // ms between them; pace still applies to each. Only quota answers are repeated, any other
    // failure returns at once.
    for (int attempt = 0;; ++attempt) {
        pace(st, cfg.requestsPerSecond);
        const qz::net::Reply reply = qz::net::perform(req);
        bool quota = false;
        if (reply.failed()) {
            status = kUnknown;
        } else if (reply.status == 429) {
            status = QStringLiteral("OVER_QUERY_LIMIT");
            quota = true;
        } else if (reply.status != 200) {
            status = kUnknown;
        } else {
            // The service can also report an exhausted quota inside a normal 200 reply, so the
            // status in the body is checked as well.
            status = qzGeoReplyStatus(reply.body, doc);
            quota = status == u"OVER_QUERY_LIMIT";
        }
        if (!quota || attempt >= cfg.retries) return status;
        pause(st, delay);
        delay *= 2;
    }
}

} // namespace

// Reads the settings rows, with the struct's own defaults as the values handed in for them. A
// blank URL falls back to the default and a negative retry count becomes 0; backoffMs and language
// are not read here and keep their defaults.
tqzGeoSettings qzGeoReadSettings(tZVrax3Ini& vini) {
    tqzGeoSettings s;
    const QString folder = QStringLiteral("geocoding");
    auto value = [&](const char* name, const char* info, const qz::rtl::Variant& def) {
        return vini.checkcreatevalue(-1, -1, folder, QLatin1String(name), QLatin1String(info), def);
    };
    s.baseUrl = value("baseurl", "Geocoding service URL", s.baseUrl).toString().trimmed();
    s.key = value("apikey", "Geocoding API key", QString()).toString().trimmed();
    s.requestsPerSecond =
        value("requestspersecond", "Geocoding requests per second", s.requestsPerSecond).toDouble();
    s.retries = qMax(0, value("retries", "Geocoding retries after a quota answer", s.retries).toInt());
    if (s.baseUrl.isEmpty()) s.baseUrl = tqzGeoSettings().baseUrl;
    return s;
}

void qzGeoSetSettings(const tqzGeoSettings& vsettings) {
    GeoState& st = geoState();
    QMutexLocker lock(&st.mutex);
    st.settings = vsettings;
    // Forgets the last request, so the first one under the new settings goes out without waiting.
    st.lastRequest = -1;
}

tqzGeoSettings qzGeoSettings() {
    GeoState& st = geoState();
    QMutexLocker lock(&st.mutex);
    return st.settings;
}

// Empty functions bring back the built-in clock and sleep. The last time is dropped because the
// new clock may count from another start. Both functions are called with the lock held, so they
// must not call back into the geocoding functions.
void qzGeoSetClock(std::function<qint64()> vnow, std::function<void(int)> vsleep) {
    GeoState& st = geoState();
    QMutexLocker lock(&st.mutex);
    st.now = std::move(vnow);
    st.sleep = std::move(vsleep);
    st.lastRequest = -1;
}

QString qzGeoNumber(double v) {
    if (!std::isfinite(v)) return QStringLiteral("0");
    QString s = QString::number(v, 'f', 8); // always a point, whatever the locale
    // Stops once the point is gone, so whole numbers keep their zeros: 52.5 goes from
    // "52.50000000" to "52.5", and 10 from "10.00000000" to "10". A tiny negative value ends as
    // "-0" and is returned as "0".
    while (s.contains(u'.') && (s.endsWith(u'0') || s.endsWith(u'.')))
        s.chop(1);
    return s == u"-0" ? QStringLiteral("0") : s;
}

// The result carries the cleaned address that was really sent. On a status other than "OK" nothing
// is read from the reply, so the caller has to test vStatus first.
_geo_result qzGeoCode(const QString& vaddress) {
    _geo_result r;
    r.vAddress = qzGeoCodeCleanupAddress(vaddress);
    qz::xml::Document doc;
    r.vStatus = request("address=" + QUrl::toPercentEncoding(r.vAddress) + "&sensor=false", doc);
    if (r.vStatus != u"OK") return r;
    qzGeoReadGeocodeReply(doc, r);
    return r;
}

tqzGeoAddressObject* qzGeoCodeReverse(double vlatitude, double vlongitude, QString* vstatus) {
    qz::xml::Document doc;
    // The language is fetched before request is entered: qzGeoSettings takes the same lock, which
    // is not recursive.
    const QByteArray query =
        "latlng=" + qzGeoNumber(vlatitude).toLatin1() + ',' + qzGeoNumber(vlongitude).toLatin1() +
        "&language=" + QUrl::toPercentEncoding(qzGeoSettings().language) + "&sensor=false";
    const QString status = request(query, doc);
    // The status is set even when nullptr is returned, so the caller can tell why there is no
    // address. It is passed on to the reply reader as well.
    if (vstatus) *vstatus = status;
    if (status != u"OK") return nullptr;
    return qzGeoReadReverseReply(doc, vstatus);
}
