// Dunning run: TopDM::MAHNUNGEN_CHECKUP over 200,000 open items of 500 customers (a tenth of
// them without dunning) spread over the five levels and due dates around today, against the
// same four updates run with raw sqlite3 prepared statements in one transaction, in the same
// run on databases filled alike. Prints both times and the ratio (goal: within 1.5x) and checks
// that both raised the same items.
#include "bench/bench_opdm_support.h"
#include "bench/bench_support.h"
#include "erpmodules/opDMunit.h"
#include "schema/erp_schema.h"

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// Ages open items by one dunning run on two equally filled databases, once with plain SQL and once
// through TopDM, and compares time and outcome. dunningFill derives each item from its index, so
// both databases start with the same mix of levels, dates and states. BM_OpdmDunning times
// dunningRaw and dunningOurs one after the other, then compares the dunningLevels summaries and
// throws if they differ. The dates are relative to the current day, so the share of items that are
// due does not change with the calendar.
constexpr int kDunningItems = 200000;
constexpr int kDunningCustomers = 500;

// ISO text sorts in date order, which lets the updates compare due dates with a plain less-than on
// strings.
QByteArray dunningDay(int offset) {
    return QDate::currentDate().addDays(offset).toString(Qt::ISODate).toUtf8();
}

void dunningFill(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    qz::bench::check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    sqlite3_stmt* adr = nullptr;
    qz::bench::check(sqlite3_prepare_v2(raw, "INSERT INTO adressen (k_nummer, vkeinemahnung) VALUES (?, ?)",
                                        -1, &adr, nullptr),
                     raw);
    for (int k = 1; k <= kDunningCustomers; ++k) {
        sqlite3_bind_int(adr, 1, k);
        // Customers 10, 20, 30 and so on carry the flag that the updates' subquery filters out.
        sqlite3_bind_int(adr, 2, k % 10 == 0 ? 1 : 0);
        qz::bench::check(sqlite3_step(adr), raw);
        sqlite3_reset(adr);
    }
    sqlite3_finalize(adr);
    sqlite3_stmt* op = nullptr;
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "INSERT INTO op (buno, nl, knummer, status, mstufe, m1datum, m2datum, "
                           "m3datum) VALUES (?, 1, ?, ?, ?, ?, ?, ?)",
                           -1, &op, nullptr),
        raw);
    for (int i = 0; i < kDunningItems; ++i) {
        const QByteArray buno = QByteArray("R") + QByteArray::number(i);
        const int level = i % 5;
        // Item 27 shows the pattern: level 27 % 5 = 2, shift 27 % 21 - 10 = -4, so its m3datum is
        // four days past and the run lifts it to level 3.
        const int shift = i % 21 - 10; // -10 .. 10 days
        sqlite3_bind_text(op, 1, buno.constData(), int(buno.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int(op, 2, i % kDunningCustomers + 1);
        // Every 50th item gets status 2, which the updates skip. As 50 is a multiple of 5, these
        // 4,000 items all sit at level 0 and stay there.
        sqlite3_bind_int(op, 3, i % 50 == 0 ? 2 : 1);
        sqlite3_bind_int(op, 4, level);
        const QByteArray m1 = dunningDay(shift - 20), m2 = dunningDay(shift - 10), m3 = dunningDay(shift);
        sqlite3_bind_text(op, 5, m1.constData(), int(m1.size()), SQLITE_TRANSIENT);
        if (level >= 1)
            sqlite3_bind_text(op, 6, m2.constData(), int(m2.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(op, 6);
        // Some items at level 2 and above have no third date. A comparison with NULL is never true
        // in SQL, so such items are not raised.
        if (level >= 2 && i % 7 != 0)
            sqlite3_bind_text(op, 7, m3.constData(), int(m3.size()), SQLITE_TRANSIENT);
        else
            sqlite3_bind_null(op, 7);
        qz::bench::check(sqlite3_step(op), raw);
        sqlite3_reset(op);
    }
    sqlite3_finalize(op);
    qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    sqlite3_close(raw);
}

// The baseline: the four updates with bound dates, in one transaction.
void dunningRaw(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    // Starts with AND because it is appended to updates that already have a WHERE. ifnull treats a
    // customer without a flag value as open to dunning.
    const char* where = " AND knummer in (select k_nummer from adressen where "
                        "ifnull(vkeinemahnung,false)=false ) and status <> 2 "
                        "and status <> 256";
    const QByteArray today = dunningDay(0), in7 = dunningDay(7);
    const QByteArray now =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")).toUtf8();
    // Runs from the highest level down, so an item climbs at most one level per run. In the
    // opposite order, a level 2 item whose m3datum is nine days old would reach 3 and then go
    // straight on to 4. SQLite has no timestampadd of its own, so the connection from openRaw has
    // to provide it.
    const struct {
        const char* sql;
        std::initializer_list<const QByteArray*> texts;
        bool days;
    } updates[] = {
        {"UPDATE op SET mstufe = 4 WHERE mstufe = 3 AND m3datum IS NOT NULL AND "
         "timestampadd('SQL_TSI_DAY', ?, m3datum) < ?",
         {&now},
         true},
        {"UPDATE op SET mstufe = 3 WHERE mstufe = 2 AND m3datum < ?", {&today}, false},
        {"UPDATE op SET mstufe = 2, m3datum = ? WHERE mstufe = 1 AND m2datum < ?", {&in7, &today}, false},
        {"UPDATE op SET mstufe = 1, m2datum = ? WHERE mstufe = 0 AND m1datum < ?", {&in7, &today}, false},
    };
    qz::bench::check(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
    for (const auto& u : updates) {
        sqlite3_stmt* s = nullptr;
        const QByteArray sql = QByteArray(u.sql) + where;
        qz::bench::check(sqlite3_prepare_v2(raw, sql.constData(), -1, &s, nullptr), raw);
        int i = 1;
        // The day count is the first placeholder in the one update that has it; the texts follow
        // in the order of their question marks.
        if (u.days) sqlite3_bind_int(s, i++, 7);
        for (const QByteArray* t : u.texts)
            sqlite3_bind_text(s, i++, t->constData(), int(t->size()), SQLITE_TRANSIENT);
        qz::bench::check(sqlite3_step(s), raw);
        sqlite3_finalize(s);
    }
    qz::bench::check(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    sqlite3_close(raw);
}

void dunningOurs(const QString& path) {
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    tZVrax3Ini zini;
    zini.setADSConnection(&conn);
    zini.setqzNL(1);
    t_qz_togonuserdata user;
    user.vNL = 1;
    TopDM dm;
    dm.Initialize(QString(), false, &conn, nullptr, &user, nullptr, &zini, nullptr, nullptr);
    // A false result ends the benchmark, so an aborted run is not timed as a fast one.
    if (!dm.MAHNUNGEN_CHECKUP(QString())) throw std::runtime_error("dunning run failed");
}

// Condenses the outcome into one comparable string; level 0 should read 0|4000|0|0; after a run.
// COUNT on a date column skips NULLs, so this shows how many items have a date, not which date.
// The ORDER BY keeps the string independent of how the rows are stored.
QByteArray dunningLevels(const QString& path) {
    sqlite3* raw = qz::bench::openRaw(path);
    sqlite3_stmt* s = nullptr;
    qz::bench::check(
        sqlite3_prepare_v2(raw,
                           "SELECT mstufe, COUNT(*), COUNT(m2datum), COUNT(m3datum) FROM op GROUP "
                           "BY mstufe ORDER BY mstufe",
                           -1, &s, nullptr),
        raw);
    QByteArray out;
    while (sqlite3_step(s) == SQLITE_ROW)
        for (int c = 0; c < 4; ++c)
            out += QByteArray::number(sqlite3_column_int(s, c)) + (c == 3 ? ";" : "|");
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return out;
}

void BM_OpdmDunning(benchmark::State& state) {
    qz::bench::ensureOpdmApplication();
    qz::bench::Comparison cmp;
    for (auto _ : state) {
        // Filling happens here, before the timer starts. The two path references point into this
        // object, so it must live until the end of the iteration.
        const qz::bench::OpdmBenchDatabases dbs(dunningFill);
        const QString& rawPath = dbs.rawPath;
        const QString& oursPath = dbs.oursPath;
        QElapsedTimer timer;
        timer.start();
        dunningRaw(rawPath);
        const double rawMs = timer.nsecsElapsed() / 1e6;
        // Restarted so that our time does not include the raw run. Both times cover opening the
        // database as well as the updates.
        timer.restart();
        dunningOurs(oursPath);
        const double oursMs = timer.nsecsElapsed() / 1e6;
        cmp.add(state, oursMs, rawMs);
        // Compared after both times are taken, so the summary queries do not count for either
        // side.
        if (dunningLevels(rawPath) != dunningLevels(oursPath)) throw std::runtime_error("different levels");
    }
    cmp.setCounters(state, "raw_sqlite3");
}

} // namespace

BENCHMARK(BM_OpdmDunning)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
