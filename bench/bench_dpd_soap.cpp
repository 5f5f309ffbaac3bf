// 1,000 storeOrders of the parcel carrier client against the loopback test server, each reply
// carrying a 2 MB label PDF (Base64 in lines): unwired (no events) and wired to the event bridge
// with a trigger system whose rows are the disabled templates only (every event looks its rows up
// in the ERP database and runs nothing). Next to them, in the same run, the same request bytes
// posted 1,000 times with a bare QNetworkAccessManager reading the same reply. All report orders
// per second; the program prints both ratios. Goal: unwired within 1.5x of bare, wired within 5x.
#include "interfaces/JvInterpreter_qzdpdsoap.h"
#include "platform/net/test_server.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

// Measures how many orders per second a SOAP client completes against a local server that answers
// each request with the same large canned reply. One lazily built setup object holds the
// application, server, ERP database and trigger system, and the benchmarks share it. The two
// client benchmarks go through one timing loop, which also keeps the body of a request the client
// really sent; the bare benchmark posts that body, so it has to run after one of them. Each leaves
// its rate in a global variable, and a static object prints the comparison when the program ends.
constexpr int kOrders = 1000;
constexpr qsizetype kLabelBytes = 2 * 1024 * 1024;

// QCoreApplication keeps referring to argc and argv, so both are static and outlive it. The object
// is created on first use and never deleted, which keeps it out of the destruction of statics at
// exit.
QCoreApplication& dpdBenchApp() {
    static int argc = 1;
    static char name[] = "bench_dpd_soap";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

QByteArray labelReply() {
    QByteArray pdf("%PDF-1.4\n");
    pdf.reserve(kLabelBytes);
    // Fills up to exactly kLabelBytes, the size runOrders expects after decoding. The pattern is
    // repeatable and runs through all byte values: the header takes 9 bytes, so the first filler
    // is 9 * 131 = 1179, cut to 155.
    for (qsizetype i = pdf.size(); i < kLabelBytes; ++i)
        pdf.append(char((i * 131) & 0xFF));
    const QByteArray b64 = pdf.toBase64();
    QByteArray lines;
    // Each line of 76 characters gains two for the line end, one extra per 38 characters, so the
    // buffer hardly has to grow.
    lines.reserve(b64.size() + b64.size() / 38);
    for (qsizetype i = 0; i < b64.size(); i += 76)
        lines += b64.mid(i, 76) + "\r\n";
    return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<ns2:storeOrdersResponse xmlns:ns2=\"http://dpd.com/common/service/types/ShipmentService/2.0\">"
           "<orderResult><parcellabelsPDF>" +
           lines +
           "</parcellabelsPDF><shipmentResponses><identificationNumber>ID-1</"
           "identificationNumber><mpsId>MPS-1"
           "</mpsId><parcelInformation><parcelLabelNumber>01905002</parcelLabelNumber></parcelInformation>"
           "</shipmentResponses></orderResult></ns2:storeOrdersResponse></soap:Body></soap:Envelope>";
}

struct DpdBenchSetup {
    // First member, so the application exists before the server and the other members are built.
    // Likewise conn stands before ts, which is given its address, and is destroyed after it.
    QCoreApplication& application = dpdBenchApp();
    qz::net::TestServer server;
    QTemporaryDir dir;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    qz::rtl::Component form;
    QByteArray reply = labelReply();
    QByteArray request; // what the unwired client sent, for the bare side
    DpdBenchSetup() {
        server.listen();
        qz::net::CannedReply r;
        r.headers = {{"Content-Type", "text/xml; charset=utf-8"}};
        r.body = reply;
        server.setReply(r);
        QDir(dir.path()).mkpath(QStringLiteral("db"));
        const QString path = dir.path() + QStringLiteral("/db/zuvore3.add");
        qz::schema::createErpDatabase(path);
        conn.setConnectPath(path);
        conn.setLoginPrompt(false);
        conn.open();
        ts.setADSConnection(&conn);
        form.setName(QStringLiteral("frmBench"));
    }
    void pointAtServer(tqzdpd_soap& c) const {
        c.dpd_shipmentservice2_url = server.baseUrl() + QStringLiteral("/services/ShipmentService/V2_0/");
    }
};

DpdBenchSetup& dpdSetup() {
    static DpdBenchSetup s;
    return s;
}

double g_unwired = 0, g_wired = 0, g_bare = 0;

void runOrders(benchmark::State& state, tqzdpd_soap& client, double& rate) {
    DpdBenchSetup& s = dpdSetup();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kOrders; ++i) {
            client.storeOrders(QStringLiteral("A4"));
            // Checks the decoded label of each order, not just the absence of a fault; the null
            // test must precede the size test. SkipWithError marks the run as failed but does not
            // leave the loop.
            if (client.StoreOrderResult.fault || !client.StoreOrderResult.PDFstream ||
                client.StoreOrderResult.PDFstream->bytes().size() != kLabelBytes)
                state.SkipWithError("unexpected store result");
        }
        rate = kOrders / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Keeping the request and emptying the server's list stay out of the library's time. The
        // body has to be copied before clearReceived, and only the first one is kept, so later
        // runs do not replace it.
        state.PauseTiming();
        if (s.request.isEmpty() && !s.server.received().isEmpty())
            s.request = s.server.received().last().body;
        s.server.clearReceived();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kOrders);
    state.counters["orders_per_s"] = rate;
}

void BM_StoreOrdersUnwired(benchmark::State& state) {
    DpdBenchSetup& s = dpdSetup();
    tqzdpd_soap client(&s.form);
    client.setName(QStringLiteral("dpdunwired"));
    s.pointAtServer(client);
    runOrders(state, client, g_unwired);
}
BENCHMARK(BM_StoreOrdersUnwired)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_StoreOrdersWiredTemplateRows(benchmark::State& state) {
    DpdBenchSetup& s = dpdSetup();
    tmytrigger_dpd_events* bridge =
        tmytrigger_dpd_events::initialize(&s.form, QStringLiteral("dpdbench"), nullptr, nullptr);
    tqzdpd_soap client(&s.form);
    client.setName(QStringLiteral("dpdwired"));
    client.seterptrigger(&s.ts);
    client.setSelfModul(90);
    bridge->wire(&client);
    s.pointAtServer(client);
    // Sent before the timed loop, so that this one-time write does not count towards the wired
    // rate.
    client.storeOrders(QStringLiteral("A4")); // writes the template rows once
    runOrders(state, client, g_wired);
    // The form belongs to the shared setup and outlives this function, so the bridge is deleted
    // here by hand, while the wired client still exists.
    delete bridge;
}
BENCHMARK(BM_StoreOrdersWiredTemplateRows)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_BareNetworkAccessManager(benchmark::State& state) {
    DpdBenchSetup& s = dpdSetup();
    const QUrl url(s.server.baseUrl() + QStringLiteral("/services/ShipmentService/V2_0/"));
    QNetworkAccessManager manager;
    QNetworkRequest rq(url);
    rq.setRawHeader("Content-Type", "text/xml; charset=utf-8");
    rq.setRawHeader("SOAPAction", "\"storeOrders\"");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kOrders; ++i) {
            // s.request is filled by runOrders. Benchmarks run in the order they are registered,
            // so this one stands last; if a filter selected it alone, the body would be empty.
            QNetworkReply* reply = manager.post(rq, s.request);
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            // If the reply had already finished, its signal would be past and exec would wait for
            // ever, hence the test before entering the loop.
            if (!reply->isFinished()) loop.exec();
            if (reply->error() != QNetworkReply::NoError || reply->readAll().size() != s.reply.size())
                state.SkipWithError("unexpected reply");
            delete reply;
        }
        g_bare = kOrders / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        s.server.clearReceived();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kOrders);
    state.counters["orders_per_s"] = g_bare;
}
BENCHMARK(BM_BareNetworkAccessManager)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

struct DpdRatio {
    ~DpdRatio() {
        // Runs at program exit, after the benchmarks. Without a bare rate there is nothing to
        // compare with, so nothing is printed. The quotient is bare over client: 300 posts/s
        // against 200 orders/s gives 1.50.
        if (g_bare <= 0) return;
        std::printf(
            "storeOrders unwired %.1f orders/s (bare/ours %.2f, goal at most 1.5), wired %.1f orders/s "
            "(bare/ours %.2f, goal at most 5), bare QNetworkAccessManager %.1f posts/s\n",
            g_unwired, g_unwired > 0 ? g_bare / g_unwired : 0.0, g_wired,
            g_wired > 0 ? g_bare / g_wired : 0.0, g_bare);
    }
} g_dpdRatio;

} // namespace
