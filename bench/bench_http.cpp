// Two cases, each against curl making the same requests in one process in the same run, on one
// kept connection; all report requests per second (items_per_second) and the ratios are printed
// at the end:
// - encrypted: 1,000 requests over loopback to the test server with AES encryption of the
//   parameters and the reply, through the HTTP helper (goal: at least 0.9 of curl's rate);
// - plain: 3,000 GETs of a 1 KB file from Debian's nginx, through the helper and through the
//   request layer below it, the three taking turns, each side's best of five rounds (goal for the
//   helper: at least 0.95 of curl's rate).
#include "bench/bench_measure.h"
#include "bench/bench_nginx.h"
#include "foundation/vhttp_indy_connections.h"
#include "platform/net/http_request.h"
#include "platform/net/test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

constexpr int kRequests = 1000;
const QByteArray kKey = "Qv7Lm_zP9wTeRb2N";
const QByteArray kIv = "58203916q__Kapa_";

QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "bench_http";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

struct Setup {
    bool appMade = (app(), true); // the server's TLS set-up wants the application first
    qz::net::TestServer server;
    QString url;
    Setup() {
        server.listen();
        tqzHTTP_indy_Connections peer;
        peer.setProperty("EncryptKEY", kKey);
        peer.setProperty("EncryptIV", kIv);
        server.setReply({200,
                         "OK",
                         {{"Content-Type", "text/plain; charset=utf-8"}},
                         (peer.encryptValue(QStringLiteral("OK=1")) + QStringLiteral("\r\n")).toUtf8() +
                             peer.encryptValue(QStringLiteral("Lieferung 4711 angelegt")).toUtf8()});
        url = server.baseUrl() + QStringLiteral("/update/list.php");
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

double g_helperRate = 0, g_curlRate = 0;

void BM_HelperEncrypted(benchmark::State& state) {
    Setup& s = setup();
    tqzHTTP_indy_Connections http;
    http.setProperty("doEncrypt", true);
    http.setProperty("EncryptKEY", kKey);
    http.setProperty("EncryptIV", kIv);
    QList<_qzhttp_postparams> params{{QStringLiteral("kunde"), QStringLiteral("10042")},
                                     {QStringLiteral("programm"), QStringLiteral("vrax3")},
                                     {QStringLiteral("version"), QStringLiteral("003000000000")}};
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRequests; ++i) {
            const QStringList lines = http.gethttpresult(s.url, params);
            if (lines.value(0) != QStringLiteral("OK=1")) state.SkipWithError("unexpected reply");
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_helperRate = kRequests / seconds;
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_HelperEncrypted)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlSameRequests(benchmark::State& state) {
    Setup& s = setup();
    tqzHTTP_indy_Connections http;
    http.setProperty("EncryptKEY", kKey);
    http.setProperty("EncryptIV", kIv);
    // The body the helper sends: escaped, encrypted values, form-encoded.
    const auto field = [&](const char* name, const char* value) {
        QString v = http.encryptValue(QString::fromLatin1(value));
        v.replace(u'+', QStringLiteral("((PLUS))"))
            .replace(u'\r', QStringLiteral("((D))"))
            .replace(u'\n', QStringLiteral("((A))"));
        return QByteArray(name) + '=' + v.toUtf8().toPercentEncoding();
    };
    const QByteArray body =
        field("kunde", "10042") + '&' + field("programm", "vrax3") + '&' + field("version", "003000000000");
    QTemporaryDir dir;
    QFile config(dir.filePath(QStringLiteral("requests.curl")));
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < kRequests; ++i) {
        if (i) config.write("next\n");
        config.write("url = \"" + s.url.toUtf8() + "\"\ndata = \"" + body +
                     "\"\noutput = \"/dev/null\"\n"
                     "header = \"Content-Encoding: utf-8\"\nuser-agent = \"Mozilla/3.11 (compatible; "
                     "Norquell ERP)\"\n");
    }
    config.close();
    for (auto _ : state) {
        QProcess curl;
        const auto start = std::chrono::steady_clock::now();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-K"), config.fileName()});
        if (!curl.waitForFinished(120000) || curl.exitCode() != 0) state.SkipWithError("curl failed");
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_curlRate = kRequests / seconds;
    }
    state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_CurlSameRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr int kPlainGets = 3000;
constexpr int kPlainLineCount = 16;

// nginx serving one 1 KB text file.
struct PlainSetup {
    bool appMade = (app(), true);
    QTemporaryDir dir;
    qz::bench::Nginx nginx;
    QString url;
    QStringList lines; // the file's lines as the helper returns them
    bool ok = false;
    PlainSetup() {
        QByteArray text;
        for (int i = 0; i < kPlainLineCount; ++i) {
            QByteArray line = "Sendung " + QByteArray::number(4711 + i) + " Hamburg-Bremen Palette ";
            line += QByteArray(63 - line.size(), 'x');
            text += line + '\n';
            lines << QString::fromLatin1(line);
        }
        QFile f(dir.filePath(QStringLiteral("list.txt")));
        ok = f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
        f.close();
        ok = ok && nginx.start(dir.path());
        url = nginx.url(QStringLiteral("/list.txt"));
    }
};

PlainSetup& plainSetup() {
    static PlainSetup s;
    return s;
}

double g_plainHelperRate = 0, g_plainLayerRate = 0, g_plainCurlRate = 0;

// Seconds for n requests; negative when one failed.
template <typename Fn> double secondsFor(int n, Fn&& one) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        if (!one()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The three take turns in every iteration, so a change of the machine's load meets each of
// them alike.
void BM_PlainGetsHelperLayerCurl(benchmark::State& state) {
    PlainSetup& s = plainSetup();
    if (!s.ok) return state.SkipWithError("nginx is missing or did not start");
    tqzHTTP_indy_Connections http;
    http.setProperty("qzPOST", false);
    qz::net::Request rq;
    rq.url = QUrl(s.url);
    QFile config(s.dir.filePath(QStringLiteral("gets.curl")));
    config.open(QIODevice::WriteOnly);
    for (int i = 0; i < kPlainGets; ++i) {
        if (i) config.write("next\n");
        config.write("url = \"" + s.url.toUtf8() + "\"\noutput = \"/dev/null\"\n");
    }
    config.close();
    // Each side's best round counts: on a shared machine a round that another process disturbed
    // is slower, never faster.
    double helper = 1e9, layer = 1e9, curl = 1e9;
    for (auto _ : state) {
        const double h = secondsFor(kPlainGets, [&] { return http.gethttpresult(s.url, {}) == s.lines; });
        const double l = secondsFor(kPlainGets, [&] {
            const qz::net::Reply r = qz::net::perform(rq);
            return r.status == 200 && r.body.size() == kPlainLineCount * 64;
        });
        const qz::bench::ChildRun c = qz::bench::runChild({"curl", "-s", "-K", config.fileName()});
        if (h < 0 || l < 0 || !c.ok) return state.SkipWithError("a request failed");
        helper = std::min(helper, h);
        layer = std::min(layer, l);
        curl = std::min(curl, c.seconds);
        state.SetIterationTime(h);
    }
    g_plainHelperRate = kPlainGets / helper;
    g_plainLayerRate = kPlainGets / layer;
    g_plainCurlRate = kPlainGets / curl;
    state.counters["helper_rps"] = g_plainHelperRate;
    state.counters["layer_rps"] = g_plainLayerRate;
    state.counters["curl_rps"] = g_plainCurlRate;
    state.counters["helper/curl"] = g_plainHelperRate / g_plainCurlRate;
}
BENCHMARK(BM_PlainGetsHelperLayerCurl)->Unit(benchmark::kMillisecond)->Iterations(5)->UseManualTime();

struct Ratio {
    ~Ratio() {
        if (g_helperRate > 0 && g_curlRate > 0)
            std::printf(
                "encrypted: helper %.0f requests/s, curl %.0f requests/s, helper/curl = %.2f (goal: at "
                "least 0.9)\n",
                g_helperRate, g_curlRate, g_helperRate / g_curlRate);
        if (g_plainHelperRate > 0 && g_plainCurlRate > 0)
            std::printf("plain GETs: helper %.0f requests/s, layer %.0f requests/s, curl %.0f requests/s, "
                        "helper/curl = %.2f (goal: at least 0.95), layer/curl = %.2f\n",
                        g_plainHelperRate, g_plainLayerRate, g_plainCurlRate,
                        g_plainHelperRate / g_plainCurlRate, g_plainLayerRate / g_plainCurlRate);
    }
} g_ratio;

} // namespace
