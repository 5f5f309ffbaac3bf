// One update file of 200 MB (unpacked) downloaded over loopback and unpacked as the live update
// does it: the download helper's stream request and the gzip unpacking from memory to the
// ".update" file (temporary file, check sum, rename). The baseline in the same run is curl
// fetching the same file to disk plus `gzip -d` unpacking it. Both print MB/s of unpacked data;
// the ratio (ours / baseline time) is printed at the end (goal: at most 1.15).
#include "foundation/vhttp_indy_connections.h"
#include "liveupdate/update_files.h"
#include "liveupdate/update_test_server.h"
#include "platform/net/test_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>

namespace {

constexpr qint64 kUnpackedBytes = 200LL * 1024 * 1024;
constexpr double kMiB = 1024.0 * 1024.0;

QCoreApplication& luBenchApp() {
    static int argc = 1;
    static char name[] = "bench_liveupdate";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// Program-like data: words and numbers from a small generator, so gzip packs it about as well
// as it packs program files (roughly a third).
QByteArray programLikeData(qint64 vsize) {
    QByteArray out(vsize, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (qint64 i = 0; i < vsize; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (x & 7) ? char('a' + (x >> 8) % 16) : char(x >> 16);
    }
    return out;
}

struct LuBenchSetup {
    qz::net::TestServer server;
    QTemporaryDir dir;
    QString url;
    qint64 gzipSize = 0;
    LuBenchSetup() {
        luBenchApp();
        const QByteArray gz =
            qz::liveupdate::gzipBytes(programLikeData(kUnpackedBytes), QStringLiteral("big.dll"), 6);
        gzipSize = gz.size();
        server.setReply({200, "OK", {{"Content-Type", "application/octet-stream"}}, gz});
        server.listen();
        url = server.baseUrl() + QStringLiteral("/bin/big.dll.gzip");
    }
};

LuBenchSetup& luSetup() {
    static LuBenchSetup s;
    return s;
}

double g_oursSeconds = 0, g_baseSeconds = 0;

void BM_LiveUpdateDownloadAndUnpack(benchmark::State& state) {
    LuBenchSetup& s = luSetup();
    tqzHTTP_indy_Connections cdownload;
    cdownload.setTimeOut(40000);
    const QString folder = s.dir.path() + QStringLiteral("/ours/");
    QDir().mkpath(folder);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const QStringList reply = cdownload.gethttpresult(s.url, {}, false, true);
        QBuffer* stream = cdownload.ResultStream();
        if (reply.value(0) != QLatin1String("OK=OK") || stream->size() != s.gzipSize) {
            state.SkipWithError("download failed");
            break;
        }
        const auto r = qz::liveupdate::gunzipData(stream->data(), folder + QStringLiteral("big.dll.gzip"), folder,
                                                  QStringLiteral(".update"));
        stream->buffer().clear();
        if (!r.ok() || r.lastSize != kUnpackedBytes) {
            state.SkipWithError("unpack failed");
            break;
        }
        g_oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["MB/s"] = kUnpackedBytes / kMiB / g_oursSeconds;
    }
}
BENCHMARK(BM_LiveUpdateDownloadAndUnpack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlAndGzipSameFile(benchmark::State& state) {
    LuBenchSetup& s = luSetup();
    const QString folder = s.dir.path() + QStringLiteral("/base/");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("big.dll.gz");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        QProcess curl;
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-o"), file, s.url});
        if (!curl.waitForFinished(300000) || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            break;
        }
        QProcess gz;
        gz.setStandardOutputFile(folder + QStringLiteral("big.dll"));
        gz.start(QStringLiteral("gzip"), {QStringLiteral("-d"), QStringLiteral("-c"), file});
        if (!gz.waitForFinished(300000) || gz.exitCode() != 0) {
            state.SkipWithError("gzip failed");
            break;
        }
        g_baseSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["MB/s"] = kUnpackedBytes / kMiB / g_baseSeconds;
        QFile::remove(file);
    }
}
BENCHMARK(BM_CurlAndGzipSameFile)->Unit(benchmark::kMillisecond)->Iterations(3);

struct LuRatio {
    ~LuRatio() {
        if (g_oursSeconds > 0 && g_baseSeconds > 0)
            std::printf(
                "live update %.0f MB/s, curl + gzip -d %.0f MB/s, time ours/baseline = %.2f (goal <= 1.15)\n",
                kUnpackedBytes / kMiB / g_oursSeconds, kUnpackedBytes / kMiB / g_baseSeconds,
                g_oursSeconds / g_baseSeconds);
    }
} g_luRatio;

} // namespace
