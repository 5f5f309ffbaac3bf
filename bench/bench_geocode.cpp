// 1,000 geocodes through qzGeoCode against the loopback test server (pacing off, a clock that
// stands still, a canned OK reply), next to the same 1,000 GETs made in the same run with a bare
// QNetworkAccessManager against the same server, one after another, each waiting for its reply in
// a local QEventLoop. Both report requests per second; the bare run also reports the ratio
// ours/bare. Goal: a ratio of at least 0.8.
#include "interfaces/qzgooglemaps_globals.h"
#include "platform/net/test_server.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kRequests = 1000;

const QByteArray kReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<GeocodeResponse>\n <status>OK</status>\n"
    " <result>\n  <formatted_address>Hauptstr. 1, 12345 Berlin, Germany</formatted_address>\n"
    "  <geometry>\n   <location>\n    <lat>52.5200066</lat>\n    <lng>13.4049540</lng>\n"
    "   </location>\n   <location_type>ROOFTOP</location_type>\n  </geometry>\n"
    " </result>\n</GeocodeResponse>\n";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_geocode";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// One server for both sides; the geocoding settings point at it with pacing off, and the clock
// stands still with pauses that return at once, so nothing but the requests is timed. The
// application comes first: the server's constructor already needs it.
struct Setup {
    QCoreApplication& application = app();
    qz::net::TestServer server;
    Setup() {
        server.listen();
        qz::net::CannedReply r;
        r.headers = {{"Content-Type", "application/xml; charset=UTF-8"}};
        r.body = kReply;
        server.setReply(r);
        tqzGeoSettings s;
        s.baseUrl = server.baseUrl();
        s.key = QStringLiteral("bench-key");
        s.requestsPerSecond = 0;
        qzGeoSetSettings(s);
        qzGeoSetClock([] { return qint64(0); }, [](int) {});
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

double g_oursRate = 0, g_bareRate = 0;

void BM_GeoCode(benchmark::State& state) {
    Setup& s = setup();
    const QString address = QStringLiteral("Hauptstr. 1, 12345 Berlin");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            const _geo_result r = qzGeoCode(address);
            if (r.vStatus != QStringLiteral("OK")) state.SkipWithError("unexpected geocoding status");
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_oursRate = kRequests / seconds;
        state.PauseTiming();
        s.server.clearReceived(); // the server keeps every request; do not let the list grow
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.counters["ours_requests_per_s"] = g_oursRate;
}
BENCHMARK(BM_GeoCode)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same GET the geocoding sends (path and query of the address above), made with one manager
// so that the connection is kept between requests.
void BM_BareNetworkAccessManager(benchmark::State& state) {
    Setup& s = setup();
    const QUrl url(s.server.baseUrl() +
                   QStringLiteral("/maps/api/geocode/xml?address=Hauptstr%201%2C%2012345%20Berlin"
                                  "&sensor=false&key=bench-key"));
    QNetworkAccessManager manager;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            QNetworkReply* reply = manager.get(QNetworkRequest(url));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            if (!reply->isFinished()) loop.exec();
            if (reply->error() != QNetworkReply::NoError || reply->readAll() != kReply)
                state.SkipWithError("unexpected reply");
            delete reply;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_bareRate = kRequests / seconds;
        state.PauseTiming();
        s.server.clearReceived();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
    state.counters["bare_requests_per_s"] = g_bareRate;
    if (g_oursRate > 0 && g_bareRate > 0) {
        state.counters["ours_requests_per_s"] = g_oursRate;
        state.counters["ratio_ours_bare"] = g_oursRate / g_bareRate;
    }
}
BENCHMARK(BM_BareNetworkAccessManager)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

struct Ratio {
    ~Ratio() {
        if (g_oursRate > 0 && g_bareRate > 0)
            std::printf("qzGeoCode %.0f requests/s, bare QNetworkAccessManager %.0f requests/s, "
                        "ours/bare = %.2f (goal: at least 0.8)\n",
                        g_oursRate, g_bareRate, g_oursRate / g_bareRate);
    }
} g_ratio;

} // namespace
