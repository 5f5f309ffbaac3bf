// What the benchmarks share for their raw sqlite3 side: the result check and a raw connection
// set up like ours, so both sides of a comparison run on the same connection settings; and the
// counters of a comparison of ours against another tool.
#pragma once

#include "platform/db/collation.h"
#include "platform/db/sqlite_functions.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdexcept>
#include <string>

namespace qz::bench {

// Raises std::runtime_error with the connection's message unless rc is OK, DONE or ROW.
inline void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A raw connection set up like ours: WAL, synchronous NORMAL, the same functions and collation
// (QZ_NOCASE).
inline sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    check(
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    qz::db::registerSqliteFunctions(db, qz::db::Collation::get(QStringLiteral("ANSI:de_DE")).get());
    return db;
}

// Our time against another tool's, in milliseconds summed over the iterations of a benchmark
// on manual time (each iteration's time is ours).
struct Comparison {
    double oursMs = 0;
    double theirsMs = 0;

    void add(benchmark::State& state, double ours, double theirs) {
        state.SetIterationTime(ours / 1000.0);
        oursMs += ours;
        theirsMs += theirs;
    }
    // The counters "ours_ms" and "<theirs>_ms" per iteration and "ratio", ours over theirs.
    void setCounters(benchmark::State& state, const std::string& theirs) const {
        const double n = double(state.iterations());
        state.counters["ours_ms"] = oursMs / n;
        state.counters[theirs + "_ms"] = theirsMs / n;
        state.counters["ratio"] = oursMs / theirsMs;
    }
    double ratio() const { return oursMs / theirsMs; }
};

// Keeps this thread, and the threads and processes it starts, on the core it runs on while it
// lives: both sides of a comparison then run on one core (a shared machine's cores change speed
// with the load around them).
class OnThisCore {
public:
    OnThisCore() {
        ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
        const int cpu = sched_getcpu();
        if (!ok_ || cpu < 0) return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OnThisCore() {
        if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OnThisCore(const OnThisCore&) = delete;
    OnThisCore& operator=(const OnThisCore&) = delete;

private:
    cpu_set_t saved_;
    bool ok_ = false;
};

} // namespace qz::bench
