// Number ranges: 10,000 numbers drawn through tqzNRK::ErmittleNR (range look-up, counter row,
// locked read-advance-write in its own transaction) against the same counter update made with
// raw sqlite3 statements (BEGIN IMMEDIATE, read, write, COMMIT per number) in the same run, on
// the same schema and connection settings. Prints numbers per second of both and the ratio
// (goal: at most 3x).
#include "bench/bench_support.h"
#include "foundation/qzNRKunit.h"
#include "schema/erp_schema.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Draws the same count of numbers twice per iteration, first with bare sqlite3 statements and then
// through the number range class, each on its own freshly created database. Schema creation stays
// outside the timed spans, while opening the connection and inserting the starting row fall inside
// them on both sides. Milliseconds are summed over the iterations and turned into rates and a
// ratio at the end.
constexpr int kNumbers = 10000;

using qz::bench::check;
using qz::bench::openRaw;

void rawDraws(const QString& path) {
    sqlite3* db = openRaw(path);
    check(sqlite3_exec(db, "INSERT INTO NRK (MINDEX, ZEITRAUM, ZAEHLER, NL) VALUES ('RAW', '202401', 0, 1)",
                       nullptr, nullptr, nullptr),
          db);
    // The rowid of the row just inserted serves as its AUTOIDX, so the read and the update below
    // address exactly this counter.
    const sqlite3_int64 row = sqlite3_last_insert_rowid(db);
    sqlite3_stmt *read = nullptr, *write = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT ZAEHLER FROM NRK WHERE AUTOIDX = ?", -1, &read, nullptr), db);
    check(sqlite3_prepare_v2(db, "UPDATE NRK SET ZAEHLER = ? WHERE AUTOIDX = ?", -1, &write, nullptr), db);
    for (int i = 0; i < kNumbers; ++i) {
        // IMMEDIATE takes the write lock before the read, so no other writer can change the
        // counter between reading and writing it.
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        sqlite3_bind_int64(read, 1, row);
        check(sqlite3_step(read), db);
        // The row starts at 0, so the first round writes 1 and the last one 10000.
        const int counter = sqlite3_column_int(read, 0) + 1;
        // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
        // round depends on both resets.
        sqlite3_reset(read);
        sqlite3_bind_int(write, 1, counter);
        sqlite3_bind_int64(write, 2, row);
        check(sqlite3_step(write), db);
        sqlite3_reset(write);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(db);
}

void nrkDraws(const QString& path) {
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    conn.execute(QStringLiteral(
        "INSERT INTO NRKF (NL, ART, MINDEX, PREFIX, ZAEHLER) VALUES (1, 1, 'M1', 'RE-JJ-', '000000')"));
    tqzADSSQLfunctionContainer sql;
    sql.setADSConnection(&conn);
    t_qz_togonuserdata user;
    user.vNL = 1;
    tqzNRK nrk;
    nrk.setQzSQL(&sql);
    nrk.fLogonuserdata = &user;
    // One fixed date for each draw keeps the run independent of the day it is started.
    const double date = qz::rtl::EncodeDate(2024, 3, 5);
    for (int i = 0; i < kNumbers; ++i)
        if (nrk.ErmittleNR(QStringLiteral("1"), QString(), QString(), date).isEmpty())
            throw std::runtime_error("no number drawn");
}

void BM_Draw10kNumbers(benchmark::State& state) {
    double nrkMs = 0, rawMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString rawPath = dir.filePath(QStringLiteral("raw.add"));
        const QString nrkPath = dir.filePath(QStringLiteral("nrk.add"));
        qz::schema::createErpDatabase(rawPath, QStringLiteral("ANSI:de_DE"));
        qz::schema::createErpDatabase(nrkPath, QStringLiteral("ANSI:de_DE"));
        QElapsedTimer timer;
        timer.start();
        rawDraws(rawPath);
        const double raw = timer.nsecsElapsed() / 1e6;
        timer.restart();
        nrkDraws(nrkPath);
        const double drawn = timer.nsecsElapsed() / 1e6;
        // Manual time is given in seconds, and it holds the range class's share alone; the raw
        // side shows up in the counters.
        state.SetIterationTime(drawn / 1000.0);
        nrkMs += drawn;
        rawMs += raw;
    }
    const double n = double(state.iterations());
    // The sum becomes an average per iteration, then seconds: 6000 ms over 3 iterations is 2 s
    // each, or 5000 numbers per second.
    state.counters["nrk_per_s"] = kNumbers / (nrkMs / n / 1000.0);
    state.counters["raw_per_s"] = kNumbers / (rawMs / n / 1000.0);
    state.counters["ratio"] = nrkMs / rawMs;
}

} // namespace

BENCHMARK(BM_Draw10kNumbers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
