// 1,000 requests over loopback to the test server with AES encryption of the parameters and
// the reply, through the HTTP helper (its connection kept between requests), and the same
// requests made by curl in one process in the same run as the baseline. Both report requests
// per second (items_per_second); the ratio is printed at the end (goal: at least 0.9).
#include "foundation/vhttp_indy_connections.h"
#include "platform/net/test_server.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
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

struct Ratio {
    ~Ratio() {
        if (g_helperRate > 0 && g_curlRate > 0)
            std::printf(
                "helper %.0f requests/s, curl %.0f requests/s, helper/curl = %.2f (goal: at least 0.9)\n",
                g_helperRate, g_curlRate, g_helperRate / g_curlRate);
    }
} g_ratio;

} // namespace
