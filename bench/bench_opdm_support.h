// What the booking benchmarks (one program, bench_opdm) share: the application object, two
// fresh ERP databases in a temporary folder, one for the raw sqlite3 side and one for ours,
// filled alike, and the best of interleaved runs of both sides.
#pragma once

#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>
#include <algorithm>
#include <limits>

namespace qz::bench {

inline void ensureOpdmApplication() {
    static int argc = 1;
    static char name[] = "bench_opdm";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

struct OpdmBenchDatabases {
    QTemporaryDir dir;
    QString rawPath = dir.path() + QStringLiteral("/raw.add");
    QString oursPath = dir.path() + QStringLiteral("/ours.add");

    template <typename Fill> explicit OpdmBenchDatabases(Fill fill) {
        for (const QString& p : {rawPath, oursPath}) {
            qz::schema::createErpDatabase(p);
            fill(p);
        }
    }
};

// The best of several runs of each side, interleaved (raw, ours, raw, ours, ...), each run on
// a fresh pair of databases filled alike: a shared machine's load then weighs on both sides
// alike, and the best runs show what each side costs without it. Times in milliseconds.
struct OpdmBestRuns {
    double oursMs = std::numeric_limits<double>::infinity();
    double rawMs = std::numeric_limits<double>::infinity();
    double ratio() const { return oursMs / rawMs; }
};

inline constexpr int kOpdmRuns = 5;

// raw(rawPath) and ours(oursPath) each do the whole work once (throwing when it falls short).
template <typename Fill, typename Raw, typename Ours>
OpdmBestRuns opdmBestRuns(Fill fill, Raw raw, Ours ours) {
    OpdmBestRuns best;
    for (int run = 0; run < kOpdmRuns; ++run) {
        const OpdmBenchDatabases dbs(fill);
        QElapsedTimer timer;
        timer.start();
        raw(dbs.rawPath);
        best.rawMs = std::min(best.rawMs, timer.nsecsElapsed() / 1e6);
        timer.restart();
        ours(dbs.oursPath);
        best.oursMs = std::min(best.oursMs, timer.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace qz::bench
