// One update file of QZ_MB MB (unpacked; default 200) downloaded from Debian's nginx over
// loopback and unpacked as the live update does it (the download helper's stream request into a
// file beside its name, the size check, and the gzip unpacking to the ".update" file). The baseline in the
// same run is curl fetching the same file to disk plus `gzip -d` unpacking it. Both print MB/s of unpacked
// data and the memory the job needs at its peak ("peak N MB": for ours what the job adds to
// this process, for the baseline each program's own peak); the time ratio (ours / baseline) is
// printed at the end (goals: time at most 1.15, peak at most 64 MB at any size).
#include "bench/bench_measure.h"
#include "bench/bench_nginx.h"
#include "foundation/vhttp_indy_connections.h"
#include "liveupdate/update_download.h"
#include "liveupdate/update_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <zlib.h>

namespace {

using qz::bench::kBytesPerMB;

constexpr qint64 kDefaultMB = 200;
constexpr qsizetype kPieceBytes = 1 << 20;

QCoreApplication& luBenchApp() {
    static int argc = 1;
    static char name[] = "bench_liveupdate";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* a = new QCoreApplication(argc, argv);
    return *a;
}

// Program-like data: words and numbers from a small generator, so gzip packs it about as well
// as it packs program files (roughly a third). Packed piece by piece into a gzip file that
// stores the name vstoredName; false when the file cannot be written.
bool writeProgramLikeGzip(const QString& vfile, qint64 vsize, const QByteArray& vstoredName) {
    QFile out(vfile);
    if (!out.open(QIODevice::WriteOnly)) return false;
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    QByteArray name = vstoredName;
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    deflateSetHeader(&zs, &header);
    QByteArray in(kPieceBytes, Qt::Uninitialized), packed(kPieceBytes, Qt::Uninitialized);
    quint32 x = 2463534242u;
    bool ok = true;
    for (qint64 done = 0; ok && done <= vsize;) {
        const qsizetype n = qsizetype(qMin<qint64>(kPieceBytes, vsize - done));
        for (qsizetype i = 0; i < n; ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            in[i] = (x & 7) ? char('a' + (x >> 8) % 16) : char(x >> 16);
        }
        done += n;
        const bool last = done == vsize;
        zs.next_in = reinterpret_cast<Bytef*>(in.data());
        zs.avail_in = uInt(n);
        do {
            zs.next_out = reinterpret_cast<Bytef*>(packed.data());
            zs.avail_out = uInt(packed.size());
            deflate(&zs, last ? Z_FINISH : Z_NO_FLUSH);
            const qint64 produced = packed.size() - qint64(zs.avail_out);
            ok = out.write(packed.constData(), produced) == produced;
        } while (ok && zs.avail_out == 0);
        if (last) break;
    }
    deflateEnd(&zs);
    return ok && out.flush();
}

struct LuBenchSetup {
    qint64 unpackedBytes = qz::bench::sizeFromEnv("QZ_MB", kDefaultMB) * 1024 * 1024;
    QTemporaryDir dir;
    qz::bench::Nginx nginx;
    QString url;
    qint64 gzipSize = 0;
    bool ok = false;
    LuBenchSetup() {
        luBenchApp();
        const QString www = dir.filePath(QStringLiteral("www"));
        QDir().mkpath(www + QStringLiteral("/bin"));
        const QString file = www + QStringLiteral("/bin/big.dll.gzip");
        ok = writeProgramLikeGzip(file, unpackedBytes, "big.dll") && nginx.start(www);
        gzipSize = QFileInfo(file).size();
        url = nginx.url(QStringLiteral("/bin/big.dll.gzip"));
    }
};

LuBenchSetup& luSetup() {
    static LuBenchSetup s;
    return s;
}

double g_mb = 0, g_oursSeconds = 0, g_baseSeconds = 0, g_oursPeak = 0, g_curlPeak = 0, g_gzipPeak = 0;

// The live update's steps for one file (as LiveUpdateWizard::getfile takes them): the download
// into a file beside its name, checked by size, then unpacked and removed; false with vwhy.
bool downloadAndUnpack(tqzHTTP_indy_Connections& vhttp, const LuBenchSetup& s, const QString& vfolder,
                       QString& vwhy) {
    const QString local = vfolder + QStringLiteral("big.dll.gzip");
    const qz::liveupdate::DownloadResult got = qz::liveupdate::downloadFile(vhttp, s.url, local, s.gzipSize);
    if (got.outcome != qz::liveupdate::DownloadOutcome::Saved) {
        vwhy = QStringLiteral("download failed: ") + got.reply.join(u' ') + got.error;
        return false;
    }
    const auto r = qz::liveupdate::gunzipFile(local, vfolder, QStringLiteral(".update"));
    QFile::remove(local);
    if (!r.ok() || r.lastSize != s.unpackedBytes) {
        vwhy = QStringLiteral("unpack failed: ") + r.error;
        return false;
    }
    return true;
}

void BM_LiveUpdateDownloadAndUnpack(benchmark::State& state) {
    LuBenchSetup& s = luSetup();
    if (!s.ok) return state.SkipWithError("the update file or nginx could not be set up");
    tqzHTTP_indy_Connections cdownload;
    cdownload.setTimeOut(40000);
    const QString folder = s.dir.path() + QStringLiteral("/ours/");
    QDir().mkpath(folder);
    for (auto _ : state) {
        const qz::bench::ExtraPeak peak;
        const auto start = std::chrono::steady_clock::now();
        QString why;
        if (!downloadAndUnpack(cdownload, s, folder, why))
            return state.SkipWithError(why.toStdString().c_str());
        g_mb = s.unpackedBytes / kBytesPerMB;
        g_oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        g_oursPeak = qMax(g_oursPeak, peak.mb());
        state.counters["MB/s"] = s.unpackedBytes / kBytesPerMB / g_oursSeconds;
        state.counters["peak_MB"] = g_oursPeak;
    }
}
BENCHMARK(BM_LiveUpdateDownloadAndUnpack)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CurlAndGzipSameFile(benchmark::State& state) {
    LuBenchSetup& s = luSetup();
    if (!s.ok) return state.SkipWithError("the update file or nginx could not be set up");
    const QString folder = s.dir.path() + QStringLiteral("/base/");
    QDir().mkpath(folder);
    const QString file = folder + QStringLiteral("big.dll.gz");
    for (auto _ : state) {
        const qz::bench::ChildRun curl = qz::bench::runChild({"curl", "-s", "-o", file, s.url});
        if (!curl.ok) return state.SkipWithError("curl failed");
        const qz::bench::ChildRun gz = qz::bench::runChild({"gzip", "-d", "-c", file}, folder + "big.dll");
        if (!gz.ok) return state.SkipWithError("gzip failed");
        g_baseSeconds = curl.seconds + gz.seconds;
        g_curlPeak = qMax(g_curlPeak, curl.peakMb);
        g_gzipPeak = qMax(g_gzipPeak, gz.peakMb);
        state.counters["MB/s"] = s.unpackedBytes / kBytesPerMB / g_baseSeconds;
        QFile::remove(file);
    }
}
BENCHMARK(BM_CurlAndGzipSameFile)->Unit(benchmark::kMillisecond)->Iterations(3);

struct LuRatio {
    ~LuRatio() {
        if (g_oursSeconds <= 0 || g_baseSeconds <= 0) return;
        const double mb = g_mb;
        std::printf(
            "live update of %.0f MB: %.0f MB/s, peak %.0f MB; curl + gzip -d %.0f MB/s, peak %.0f MB / "
            "%.0f MB; time ours/baseline = %.2f (goals: time <= 1.15, peak <= 64 MB)\n",
            mb, mb / g_oursSeconds, g_oursPeak, mb / g_baseSeconds, g_curlPeak, g_gzipPeak,
            g_oursSeconds / g_baseSeconds);
    }
} g_luRatio;

} // namespace
