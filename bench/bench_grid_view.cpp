// Grouping 100,000 rows on two columns (about 3,500 groups) with count, sum, min, max and
// average through the grid's view model, next to the same GROUP BY in SQLite (in memory, same
// run). Reports the view model's grouping time, its snapshot read of the dataset, SQLite's time
// and the ratios (goal: grouping within 2x of SQLite).
#include "platform/db/data_source.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/grid_view_model.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

// Builds one data set twice, in a MemTable and in an in-memory SQLite table, then times the grid's
// view model against a SQL query over the same rows. Both copies are filled in a single loop, so
// they cannot drift apart. The fixture is made once and shared; each iteration takes a fresh
// snapshot, regroups it and runs the query, with a separate clock for each step.
constexpr int kGvRows = 100000;
// Row r gets the keys r % 50 and (r / 50) % 70, so the pairs repeat every 3,500 rows: row 3,507
// gives 7 and 0, as row 7 does. Each pair occurs 28 or 29 times.
constexpr int kGvFirstKeys = 50, kGvSecondKeys = 70; // 3,500 groups

struct GvFixture {
    qz::memtable::MemTable table;
    qz::db::DataSource source;
    sqlite3* db = nullptr;
    GvFixture() {
        table.fieldDefs().add(QStringLiteral("KUNDE"), qz::db::FieldType::String, 20);
        table.fieldDefs().add(QStringLiteral("ART"), qz::db::FieldType::Integer);
        table.fieldDefs().add(QStringLiteral("BETRAG"), qz::db::FieldType::Float);
        table.open();
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE t (kunde TEXT, art INTEGER, betrag DOUBLE)", nullptr, nullptr,
                     nullptr);
        // One transaction spans the inserts; otherwise SQLite would commit after each row.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?)", -1, &ins, nullptr);
        for (int r = 0; r < kGvRows; ++r) {
            const QString kunde = QStringLiteral("Kunde %1").arg(r % kGvFirstKeys);
            const int art = (r / kGvFirstKeys) % kGvSecondKeys;
            // Quarters from 0 to 249.75 are exact in binary, so sums carry no rounding error.
            const double betrag = (r % 1000) * 0.25;
            table.appendRecord({qz::rtl::Variant(kunde), qz::rtl::Variant(art), qz::rtl::Variant(betrag)});
            const QByteArray k = kunde.toUtf8();
            // SQLITE_TRANSIENT makes SQLite copy the bytes, because k is gone at the end of this
            // pass.
            sqlite3_bind_text(ins, 1, k.constData(), int(k.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 2, art);
            sqlite3_bind_double(ins, 3, betrag);
            sqlite3_step(ins);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        source.setDataSet(&table);
    }
    ~GvFixture() { sqlite3_close(db); }
};

GvFixture& gvFixture() {
    static GvFixture f;
    return f;
}

int gvSqliteGroups(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT kunde, art, COUNT(betrag), SUM(betrag), MIN(betrag), MAX(betrag), AVG(betrag) FROM t "
        "GROUP BY kunde, art ORDER BY kunde, art",
        -1, &st, nullptr);
    int groups = 0;
    // Stepping to the end makes SQLite produce every group.
    while (sqlite3_step(st) == SQLITE_ROW)
        ++groups;
    sqlite3_finalize(st);
    return groups;
}

void BM_GridViewGroupingVsSqliteGroupBy(benchmark::State& state) {
    GvFixture& f = gvFixture();
    qz::ui::GridTableView view;
    view.setDataSource(&f.source);
    view.createAllItems();
    // The columns must exist by now, as the lookup result is used without a null check.
    view.columnByFieldName(QStringLiteral("KUNDE"))->setGroupIndex(0);
    view.columnByFieldName(QStringLiteral("ART"))->setGroupIndex(1);
    using qz::ui::SummaryKind;
    for (SummaryKind k :
         {SummaryKind::Count, SummaryKind::Sum, SummaryKind::Min, SummaryKind::Max, SummaryKind::Average})
        view.groupSummaries.push_back({QStringLiteral("BETRAG"), k, QString(), 1});
    double load = 0, group = 0, lite = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        view.reload();
        load += double(t.nsecsElapsed()) / 1e9;
        t.restart();
        // The span covers both calls, so the grouping is counted whichever of them does it.
        view.invalidate();
        const size_t groups = view.groups().size();
        group += double(t.nsecsElapsed()) / 1e9;
        t.restart();
        const int liteGroups = gvSqliteGroups(f.db);
        lite += double(t.nsecsElapsed()) / 1e9;
        // The view lists both levels, 50 outer plus 3,500 inner groups, or 3,550; SQLite returns
        // only the 3,500 pairs.
        if (groups != size_t(kGvFirstKeys + liteGroups) || liteGroups != kGvFirstKeys * kGvSecondKeys)
            throw std::runtime_error("group counts differ");
    }
    const double n = double(state.iterations());
    state.counters["snapshot_s"] = load / n;
    state.counters["grouping_s"] = group / n;
    state.counters["sqlite_s"] = lite / n;
    state.counters["ratio"] = lite > 0 ? group / lite : 0;
    state.counters["ratio_with_snapshot"] = lite > 0 ? (group + load) / lite : 0;
}

BENCHMARK(BM_GridViewGroupingVsSqliteGroupBy)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
