// Geocoding against a loopback stand-in of the web service, addresses and routes, from C++ and
// from scripts.
#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/zvrax3ini.h"
#include "interfaces/qzgooglemaps_globals.h"
#include "platform/net/test_server.h"
#include "platform/rtl/exceptions.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QLocale>
#include <QMutex>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using qz::test::q;

namespace {

// Wraps a status and optional result elements in the reply envelope. Without a body it stands for
// an answer that has a status but no hit.
QByteArray geoReply(const char* status, const char* body = "") {
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GeocodeResponse>\n <status>") + status +
           "</status>\n" + body + "</GeocodeResponse>\n";
}

const char* const kHit =
    " <result>\n  <formatted_address>Hauptstr. 1, 12345 Berlin, Germany</formatted_address>\n"
    "  <geometry>\n   <location>\n    <lat>52.5200066</lat>\n    <lng>13.4049540</lng>\n"
    "   </location>\n   <location_type>RANGE_INTERPOLATED</location_type>\n  </geometry>\n"
    " </result>\n";

// Several components carry a second type, political, so the first one has to decide where a part
// goes. Level 2 becomes the region and level 1 the state, and the country fills both the long name
// and the two-letter code.
const char* const kReverseHit =
    " <result>\n  <type>street_address</type>\n  <formatted_address>Marienplatz 8, 80331 München, "
    "Deutschland</formatted_address>\n"
    "  <address_component><long_name>8</long_name><short_name>8</short_name><type>street_number</type>"
    "</address_component>\n"
    "  <address_component><long_name>Marienplatz</long_name><short_name>Marienplatz</short_name>"
    "<type>route</type></address_component>\n"
    "  <address_component><long_name>München</long_name><short_name>München</short_name>"
    "<type>locality</type><type>political</type></address_component>\n"
    "  <address_component><long_name>Oberbayern</long_name><short_name>Oberbayern</short_name>"
    "<type>administrative_area_level_2</type><type>political</type></address_component>\n"
    "  <address_component><long_name>Bayern</long_name><short_name>BY</short_name>"
    "<type>administrative_area_level_1</type><type>political</type></address_component>\n"
    "  <address_component><long_name>Deutschland</long_name><short_name>DE</short_name>"
    "<type>country</type><type>political</type></address_component>\n"
    "  <address_component><long_name>80331</long_name><short_name>80331</short_name>"
    "<type>postal_code</type></address_component>\n"
    " </result>\n";

// Builds a complete reply with an XML content type. The type stays the same for bodies that are
// not XML, so those cases test the parser and not a header check.
qz::net::CannedReply xmlReply(const QByteArray& body, int status = 200) {
    qz::net::CannedReply r;
    r.status = status;
    r.reason = status == 200 ? "OK" : "Too Many Requests";
    r.headers = {{"Content-Type", "application/xml; charset=UTF-8"}};
    r.body = body;
    return r;
}

// The fake service answers from a queue (the last reply repeats); the clock stands still and
// every pause is recorded instead of waited for.
struct GeoFake : ::testing::Test {
    qz::net::TestServer server;
    // Guards the reply queue, which both the server's handler and answer() change.
    QMutex mutex;
    QList<qz::net::CannedReply> replies;
    QList<int> pauses;
    qint64 clock = 0;

    void SetUp() override {
        ASSERT_TRUE(server.listen());
        server.setHandler([this](const qz::net::ReceivedRequest&) {
            QMutexLocker lock(&mutex);
            // Takes replies from the front until one is left and then repeats that one, so a
            // single 429 reply can stand for a service that keeps refusing.
            return replies.size() > 1 ? replies.takeFirst() : replies.value(0);
        });
        tqzGeoSettings s;
        s.baseUrl = server.baseUrl();
        // The ampersand must be encoded in the query, or it would split the key into two
        // parameters.
        s.key = q("k&y");
        // Zero switches pacing off, so the recorded pauses are those between retries alone.
        s.requestsPerSecond = 0;
        s.retries = 3;
        s.backoffMs = 1000;
        qzGeoSetSettings(s);
        // A pause moves the clock forward by its own length. Without that, the pacing would see no
        // time pass between two requests.
        qzGeoSetClock([this] { return clock; },
                      [this](int ms) {
                          pauses << ms;
                          clock += ms;
                      });
    }
    // Settings and clock are process-wide, and the clock functions capture this fixture, so both
    // must be put back before it is destroyed.
    void TearDown() override {
        qzGeoSetSettings(tqzGeoSettings());
        qzGeoSetClock({}, {});
    }
    void answer(QList<qz::net::CannedReply> list) {
        QMutexLocker lock(&mutex);
        replies = std::move(list);
    }
};

} // namespace

TEST(GeoCleanup, TextsForTheLookup) {
    // Accented letters lose their marks and ß becomes ss. Some capitals also change case: Ö gives
    // o, while Ñ and Å stay N and A. Comma, hyphen, blanks and digits remain; full stops, quotes,
    // brackets, semicolons and slashes vanish without a blank in their place, so 12345/Berlin
    // becomes 12345Berlin. Ł has no base letter to fall back on and disappears.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Müllerstraße 5, Köln", "Mullerstrasse 5, Koln"},
        {"O'Brien Road", "OBrien Road"},
        {"Paris (France)", "Paris France"},
        {"ÖSTERREICH, ÄRZTEHAUS, ÜBERLINGEN", "oSTERREICH, aRZTEHAUS, uBERLINGEN"},
        {"Café de Flore, Saint-Germain", "Cafe de Flore, Saint-Germain"},
        {"Ñandú Ålesund Łódź", "Nandu Alesund odz"},
        {"İstanbul, Şişli, Çağlayan", "istanbul, sisli, caglayan"},
        {"Hauptstr. 1; 12345/Berlin", "Hauptstr 1 12345Berlin"},
        {"GROẞE STRAẞE 3, Iğdır", "GROssE STRAssE 3, Igdir"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qzGeoCodeCleanupAddress(q(c.in)), q(c.out)) << c.in;
}

TEST(GeoAddress, AddressLines) {
    // The parts are trimmed and joined as street, postcode with city, country; an empty part also
    // drops its separator. When postcode and city are both blank the old text is kept, even if a
    // street is given: Weg 2 alone leaves "as it was".
    const struct {
        const char *street, *zip, *city, *country, *before, *sep, *after;
    } cases[] = {
        {"Hauptstr. 1", "12345", "Berlin", "DE", "", ",", "Hauptstr. 1,12345 Berlin,DE"},
        {" Hauptstr. 1 ", " 12345 ", " Berlin ", " DE ", "", ", ", "Hauptstr. 1, 12345 Berlin, DE"},
        {"Weg 2", "", "  ", "", "as it was", ",", "as it was"},
        {"Weg 2", "123", "", "AT", "", ",", "Weg 2,123,AT"},
        {"", "", "Wien", "", "old", ",", "Wien"},
        {"", "", "", "", "", ",", ""},
    };
    for (const auto& c : cases) {
        tqzgm_Adresse a;
        EXPECT_EQ(a.vLatitude, 0);
        a.vStreet = q(c.street);
        a.vZip = q(c.zip);
        a.vCity = q(c.city);
        a.vCountry = q(c.country);
        a.vAdresse = q(c.before);
        a.create_adresse_string(q(c.sep));
        EXPECT_EQ(a.vAdresse, q(c.after)) << c.street << "|" << c.city;
    }
}

TEST_F(GeoFake, GeocodeByStatus) {
    // An over-limit status in the XML and an HTTP 429 are treated alike: wait, then try again. The
    // wait doubles from 1000 ms, so three retries mean four requests and pauses of 1000, 2000 and
    // 4000. Other answers, including a 500 or a body that is not XML, end the lookup after one
    // request.
    const struct {
        QList<qz::net::CannedReply> replies;
        const char* status;
        double lat, lng;
        tqzGeoLocationType type;
        int requests;
        QList<int> pauses;
    } cases[] = {
        {{xmlReply(geoReply("OK", kHit))}, "OK", 52.5200066, 13.404954, ltRangeInterpolated, 1, {}},
        {{xmlReply(geoReply("ZERO_RESULTS"))}, "ZERO_RESULTS", 0, 0, ltNotInitialize, 1, {}},
        {{xmlReply(geoReply("REQUEST_DENIED"))}, "REQUEST_DENIED", 0, 0, ltNotInitialize, 1, {}},
        {{xmlReply(geoReply("OVER_QUERY_LIMIT")), xmlReply(geoReply("OK", kHit))},
         "OK",
         52.5200066,
         13.404954,
         ltRangeInterpolated,
         2,
         {1000}},
        {{xmlReply("slow down", 429), xmlReply(geoReply("OVER_QUERY_LIMIT")), xmlReply(geoReply("OK", kHit))},
         "OK",
         52.5200066,
         13.404954,
         ltRangeInterpolated,
         3,
         {1000, 2000}},
        {{xmlReply("slow down", 429)}, "OVER_QUERY_LIMIT", 0, 0, ltNotInitialize, 4, {1000, 2000, 4000}},
        {{xmlReply("<html>oops</html>", 500)}, "UNKNOWN_ERROR", 0, 0, ltNotInitialize, 1, {}},
        {{xmlReply("not xml <")}, "UNKNOWN_ERROR", 0, 0, ltNotInitialize, 1, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(n++);
        answer(c.replies);
        pauses.clear();
        server.clearReceived();
        const _geo_result r = qzGeoCode(q("Müllerstraße 5, Köln"));
        EXPECT_EQ(r.vStatus, q(c.status));
        // The result carries the cleaned address, the text that was actually sent, and not the
        // caller's spelling.
        EXPECT_EQ(r.vAddress, q("Mullerstrasse 5, Koln"));
        EXPECT_DOUBLE_EQ(r.vLatitude, c.lat);
        EXPECT_DOUBLE_EQ(r.vLongitude, c.lng);
        EXPECT_EQ(r.vType, c.type);
        // Latitude 0 marks the cases without a hit in this table, and exactly those must leave the
        // found address empty.
        EXPECT_EQ(r.vGeoAddress.isEmpty(), c.lat == 0);
        // As vectors: Qt 6.4 compares an emptied list with an empty one through memcmp(null).
        EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.end()),
                  std::vector<int>(c.pauses.begin(), c.pauses.end()));
        const auto got = server.received();
        ASSERT_EQ(got.size(), c.requests);
        EXPECT_EQ(got[0].method, "GET");
        EXPECT_EQ(got[0].path, "/maps/api/geocode/xml");
        // Blanks and commas are percent-encoded, and so is the ampersand in the key.
        EXPECT_EQ(got[0].query, "address=Mullerstrasse%205%2C%20Koln&sensor=false&key=k%26y");
    }
}

// Four requests per second means one every 250 ms. The first goes out at once, the next two wait
// 250 ms each, and the fourth comes after a gap longer than that and waits no more. Hence two
// pauses for four requests.
TEST_F(GeoFake, PacingAndNoConnection) {
    tqzGeoSettings s = qzGeoSettings();
    s.requestsPerSecond = 4;
    s.key.clear();
    qzGeoSetSettings(s);
    answer({xmlReply(geoReply("ZERO_RESULTS"))});
    for (int i = 0; i < 3; ++i)
        qzGeoCode(q("a"));
    clock += 1000; // a request after a longer gap is due at once
    qzGeoCode(q("a"));
    EXPECT_EQ(pauses, (QList<int>{250, 250}));
    // Without a key the parameter is left out altogether instead of being sent empty.
    EXPECT_EQ(server.received().value(0).query, "address=a&sensor=false");

    // Read before the server closes, to get an address on which nothing answers any more.
    const QString base = server.baseUrl();
    server.close();
    s.baseUrl = base;
    qzGeoSetSettings(s);
    const _geo_result r = qzGeoCode(q("x"));
    EXPECT_EQ(r.vStatus, q("UNKNOWN_ERROR"));
    EXPECT_EQ(r.vLatitude, 0);
    EXPECT_EQ(qzGeoCodeReverse(1, 2), nullptr);
}

TEST_F(GeoFake, ReverseAlwaysWithAPoint) {
    const QLocale before;
    // German writes a decimal comma, which would break the coordinate pair, since the comma
    // separates latitude from longitude there.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    answer({xmlReply(geoReply("OK", kReverseHit))});
    // The caller owns the returned object and must delete it. When there is no hit the function
    // returns null, and the optional argument tells the reason.
    std::unique_ptr<tqzGeoAddressObject> a(qzGeoCodeReverse(48.1371, 11.5754));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->FormattedAddress, q("Marienplatz 8, 80331 München, Deutschland"));
    EXPECT_EQ(a->StreetNumber, q("8"));
    EXPECT_EQ(a->Street, q("Marienplatz"));
    EXPECT_EQ(a->City, q("München"));
    EXPECT_EQ(a->Region, q("Oberbayern"));
    EXPECT_EQ(a->State, q("Bayern"));
    EXPECT_EQ(a->Country, q("Deutschland"));
    EXPECT_EQ(a->CountryCode, q("DE"));
    EXPECT_EQ(a->PostalCode, q("80331"));
    answer({xmlReply(geoReply("ZERO_RESULTS"))});
    QString status;
    EXPECT_EQ(qzGeoCodeReverse(-0.5, -1e-9, &status), nullptr);
    EXPECT_EQ(status, q("ZERO_RESULTS"));
    QLocale::setDefault(before);
    const auto got = server.received();
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].query, "latlng=48.1371,11.5754&language=en&sensor=false&key=k%26y");
    // A tiny negative value must come out as plain 0, without a minus sign or an exponent.
    EXPECT_EQ(got[1].query, "latlng=-0.5,0&language=en&sensor=false&key=k%26y");
}

// The route lives on the heap so that the test can call qzDestroy by itself and delete the object
// afterwards. The weak pointers show when a stop has really been freed.
TEST(GeoRoute, StopsAreWeakOwnedOnceAndCopied) {
    auto* r = new tqzgm_strecken();
    r->vId = 7;
    r->vInfo = q("i");
    r->vEntfernung = 12.5;
    r->vZeitText = q("1 h");
    r->vStartAdresse->vCity = q("Berlin");
    r->vZielAdresse->vLatitude = 48.1;
    QPointer<tqzgm_Adresse> s1 = new tqzgm_Adresse(), s2 = new tqzgm_Adresse(), s3 = new tqzgm_Adresse();
    s1->vCity = q("A");
    s3->vCity = q("C");
    EXPECT_EQ(r->addStop(s1), 0);
    EXPECT_EQ(r->addStop(s2), 1);
    EXPECT_EQ(r->addStop(s3), 2);
    // An address can belong to a route only once, and its start address counts as belonging
    // already. Otherwise one object would be freed twice.
    EXPECT_THROW(r->addStop(s1), qz::rtl::EListError);
    EXPECT_THROW(r->addStop(r->vStartAdresse), qz::rtl::EListError);
    // The route notices the deletion and closes the gap, so stop C moves from index 2 to index 1.
    delete s2.data(); // freed elsewhere: leaves the list
    EXPECT_EQ(r->stopCount(), 2);
    EXPECT_EQ(r->stop(1)->vCity, q("C"));
    EXPECT_THROW(r->stop(2), qz::rtl::EListError);

    // Copying a route onto itself must not clear the stops before they have been read.
    r->CopyFrom(*r);
    EXPECT_EQ(r->stopCount(), 2);
    EXPECT_EQ(r->vId, 7);

    tqzgm_strecken copy;
    // This stop is replaced by the copy: the target ends with the two stops of the source, not
    // with three.
    copy.addStop(new tqzgm_Adresse());
    copy.CopyFrom(*r);
    EXPECT_EQ(copy.vId, 7);
    EXPECT_EQ(copy.vInfo, q("i"));
    EXPECT_EQ(copy.vEntfernung, 12.5);
    EXPECT_EQ(copy.vZeitText, q("1 h"));
    EXPECT_EQ(copy.vStartAdresse->vCity, q("Berlin"));
    // The copy is deep. Start address and stops are new objects, so each route can free its own.
    EXPECT_NE(copy.vStartAdresse, r->vStartAdresse);
    EXPECT_EQ(copy.vZielAdresse->vLatitude, 48.1);
    ASSERT_EQ(copy.stopCount(), 2);
    EXPECT_NE(copy.stop(0), r->stop(0));
    EXPECT_EQ(copy.stop(1)->vCity, q("C"));

    // Clear resets the route's own values but leaves the stops in place; qzDestroy below is what
    // frees them.
    r->Clear();
    EXPECT_EQ(r->vId, 0);
    EXPECT_TRUE(r->vInfo.isEmpty());
    EXPECT_EQ(r->stopCount(), 2);
    r->qzDestroy();
    EXPECT_TRUE(s1.isNull());
    EXPECT_TRUE(s3.isNull());
    EXPECT_EQ(r->vStartAdresse, nullptr);
    EXPECT_EQ(r->vZielAdresse, nullptr);
    // A second call must do no harm, and neither must the delete that follows it.
    r->qzDestroy();
    delete r;
}

namespace {

struct GeoScript : GeoFake {
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    qz::rtl::Component form;

    void SetUp() override {
        // The base fixture goes first, since it starts the fake service and points the settings to
        // it.
        GeoFake::SetUp();
        db.connect(conn);
        ts.setADSConnection(&conn);
    }
    // Puts the body into a function with three variables and turns a script error into a result
    // starting with E:, so that one table can expect both values and errors.
    QString run(const QString& body) {
        const QString script = q("function Go: Variant;\rvar r, a, s: Variant;\rbegin\r try\r") + body +
                               q("\r except\r  on E: Exception do Result := 'E:' + E.Message;\r end;\r"
                                 "end;\rbegin end.");
        return ts.onlyscript_ReturnValue(&form, script, q("none"), q("Go")).toString();
    }
};

} // namespace

TEST_F(GeoScript, FunctionsAndClasses) {
    // The queue is shared by the cases below, so their order matters. The Hauptstr. lookup uses up
    // the first two replies, and the last one then serves both Nowhere and the reverse lookup.
    answer({xmlReply(geoReply("OVER_QUERY_LIMIT")), xmlReply(geoReply("OK", kHit)),
            xmlReply(geoReply("ZERO_RESULTS"))});
    // Scripts print numbers with a decimal comma. In x1,534 the last two digits are the values of
    // ltApproximate and ltNotInitialize, 3 and 4, behind 1,5. In 01A00B they are the index of the
    // new stop, the stop count, the city, two zero values and the start city.
    const struct {
        const char* body;
        const char* result;
    } cases[] = {
        {"Result := qzGeoCodeCleanupAddress('Café Müller, O''Brien (2)');", "Cafe Muller, OBrien 2"},
        {"r := qzGeoCode('Hauptstr. 1, Berlin'); Result := r.Status + ' ' + FloatToStr(r.Latitude) + ' ' + "
         "r.Address; r.Free;",
         "OK 52,5200066 Hauptstr 1, Berlin"},
        {"r := qzGeoCode('Nowhere'); Result := r.Status + ' ' + FloatToStr(r.Latitude) + '/' + "
         "FloatToStr(r.Longitude); r.Free;",
         "ZERO_RESULTS 0/0"},
        {"r := qzGeoCodeReverse(48.1, 11.5); if r = nil then Result := 'nil' else Result := r.City;", "nil"},
        {"r := tqzGeoResult.Create; r.Address := 'x'; r.Latitude := 1.5; Result := r.Address + "
         "FloatToStr(r.Latitude) + IntToStr(ltApproximate) + IntToStr(ltNotInitialize); r.Free;",
         "x1,534"},
        {"r := tqzGeoResult.Create; r.Status := 'OK'; Result := 'no error';", "E:read-only"},
        {"a := tqzgm_Adresse.Create; a.vStreet := 'Hauptstr. 1'; a.vZip := '12345'; a.vCity := 'Berlin'; "
         "a.vCountry := 'DE'; a.create_adresse_string; Result := a.vAdresse; a.Free;",
         "Hauptstr. 1,12345 Berlin,DE"},
        {"s := tqzgm_strecken.Create; a := tqzgm_Adresse.Create; a.vCity := 'A'; "
         "Result := IntToStr(s.vAddStop(a)) + IntToStr(s.vStopsCount) + s.vStops[0].vCity + "
         "FloatToStr(s.vEntfernung) + FloatToStr(s.vZeit); s.vStartAdresse.vCity := 'B'; "
         "Result := Result + s.vStartAdresse.vCity; s.Free;",
         "01A00B"},
        {"s := tqzgm_strecken.Create; a := tqzgm_Adresse.Create; s.vAddStop(a); s.vAddStop(a); "
         "Result := 'added twice';",
         "E:already part of the route"},
        {"s := tqzgm_strecken.Create; a := tqzgm_Adresse.Create; s.vAddStop(a); a.Free; "
         "Result := IntToStr(s.vStopsCount); s.Free;",
         "0"},
        {"s := tqzgm_strecken.Create; a := s.vStops[0];", "E:out of bounds"},
        {"s := tqzgm_strecken.Create; s.Free; Result := IntToStr(s.vStopsCount);", "E:nil object"},
    };
    for (const auto& c : cases) {
        const QString got = run(q(c.body));
        // "E:<part>": a script error whose message contains that part.
        if (QByteArray(c.result).startsWith("E:"))
            EXPECT_TRUE(got.startsWith(u"E:") && got.contains(q(c.result + 2), Qt::CaseInsensitive))
                << c.body << " -> " << got.toStdString();
        else
            EXPECT_EQ(got, q(c.result)) << c.body;
    }
    // The first lookup was refused once and waited once; no other case paused.
    EXPECT_EQ(pauses, (QList<int>{1000}));
}

TEST_F(GeoScript, SettingsRowsAreCreatedAndRead) {
    tZVrax3Ini ini;
    ini.Initialize(&conn);
    // Reading also writes: a missing row is created with its default, so the settings can be found
    // and edited later.
    const tqzGeoSettings d = qzGeoReadSettings(ini);
    EXPECT_EQ(d.baseUrl, q("https://maps.googleapis.com"));
    EXPECT_TRUE(d.key.isEmpty());
    EXPECT_EQ(d.requestsPerSecond, 10);
    EXPECT_EQ(d.retries, 3);
    for (const char* name : {"baseurl", "apikey", "requestspersecond", "retries"})
        EXPECT_TRUE(ini.valueexists(-1, -1, q("geocoding"), q(name))) << name;
    // The key is stored with blanks around it on purpose, as the reader has to trim them.
    ini.writeini(-1, -1, q("geocoding"), q("apikey"), QString(), q(" secret "));
    ini.writeini(-1, -1, q("geocoding"), q("retries"), QString(), 1);
    ini.writeini(-1, -1, q("geocoding"), q("baseurl"), QString(), server.baseUrl());
    const tqzGeoSettings s = qzGeoReadSettings(ini);
    EXPECT_EQ(s.key, q("secret"));
    EXPECT_EQ(s.retries, 1);
    EXPECT_EQ(s.baseUrl, server.baseUrl());
}

TEST_F(GeoScript, ScriptRunsTakeTheSettingsRowsOfTheirTriggerSystem) {
    tZVrax3Ini ini;
    ini.Initialize(&conn);
    ini.writeini(-1, -1, q("geocoding"), q("baseurl"), QString(), server.baseUrl());
    ini.writeini(-1, -1, q("geocoding"), q("apikey"), QString(), q("row-key"));
    // From here on script lookups use these rows and not the settings made in SetUp, as the key in
    // the recorded query shows.
    ts.setQzINI(&ini);
    answer({xmlReply(geoReply("OK", kHit))});
    EXPECT_EQ(run(q("r := qzGeoCode('a');\rResult := r.Status;")), q("OK"));
    ASSERT_FALSE(server.received().isEmpty());
    EXPECT_EQ(server.received().last().query, "address=a&sensor=false&key=row-key");
    // The trigger system is a member of the fixture and outlives the local ini object, so it must
    // let go of it first.
    ts.setQzINI(nullptr);
}

TEST_F(GeoScript, AddressFromTheCustomerRecord) {
    ASSERT_TRUE(
        ts.qzSQL()->RunQuery(q("INSERT INTO ADRESSEN (K_NUMMER, K_NAME, K_LAND, K_STRASSE, K_PLZ, K_ORT) "
                               "VALUES (4711, 'Nord', 'DE', 'Hafenstraße 5', '20457', 'Hamburg')"),
                             false));
    // The query object belongs to the caller. Its current row, the single customer selected, is
    // what the address is filled from.
    std::unique_ptr<tqzAdsQuery> adr(
        ts.qzSQL()->ads_query_result(q("SELECT * FROM ADRESSEN WHERE K_NUMMER = 4711")));
    ASSERT_TRUE(adr);
    tqzgm_Adresse a;
    a.LoadFrom_qzAdressen(*adr);
    a.create_adresse_string(q(","));
    // The ß is still there: building the address line does not clean the text, which happens only
    // when it is looked up.
    EXPECT_EQ(a.vAdresse, q("Hafenstraße 5,20457 Hamburg,DE"));
}

namespace {

TEST_F(GeoFake, TheKeyGoesByPlainHttpOnlyToThisMachine) {
    // "geo.test" stands for the loopback service, so only the rule keeps the key from it.
    answer({xmlReply(geoReply("ZERO_RESULTS"))});
    // Maps the name to the loopback address, so a request that did go out would reach the server
    // and be seen in its list.
    qz::net::detail::setHostAddressesForTests(q("geo.test"), {QHostAddress(QHostAddress::LocalHost)});
    const QString away = QStringLiteral("http://geo.test:%1").arg(server.port());
    tqzGeoSettings s = qzGeoSettings();
    s.baseUrl = away;
    qzGeoSetSettings(s);
    EXPECT_EQ(qzGeoCode(q("a")).vStatus, q("UNKNOWN_ERROR"));
    EXPECT_TRUE(server.received().isEmpty());

    // A loopback service that redirects beyond this machine is not followed.
    qz::net::TestServer relay;
    ASSERT_TRUE(relay.listen());
    // The relay itself is on this machine and may receive the request, but its redirect leads to
    // the other name. One request at the relay and none at the server shows that the lookup
    // stopped there.
    relay.setReply(
        {302, "Found", {{"Location", (away + QStringLiteral("/maps/api/geocode/xml")).toUtf8()}}, {}});
    s.baseUrl = relay.baseUrl();
    qzGeoSetSettings(s);
    EXPECT_EQ(qzGeoCode(q("a")).vStatus, q("UNKNOWN_ERROR"));
    EXPECT_EQ(relay.received().size(), 1);
    EXPECT_TRUE(server.received().isEmpty());
    // The host mapping is process-wide and has to be removed for the tests that follow.
    qz::net::detail::setHostAddressesForTests(q("geo.test"), {});
}

} // namespace
