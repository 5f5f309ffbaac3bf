// The address lookup box against raw sqlite3, in the same run on the same database: 1,000 typed
// prefixes against 100,000 addresses, each a list query through the box's logic (template
// filling, the query component, the list update) and the same statement as a prepared sqlite3
// statement with the same SQL functions and collation registered. Prints lookups per second of
// both, the ratio (goal: within 3x), the slowest lookup of the box, and the query plan of the
// list statement (the Unicode LIKE is a function, so SQLite cannot take the K_KURZ index for it).
#include "foundation/qzAdressDbCombobox.h"
#include "platform/db/collation.h"
#include "platform/db/sqlite_functions.h"
#include "platform/ui/lookup_edit.h"
#include "schema/erp_schema.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <sqlite3.h>
#include <stdexcept>

namespace {

constexpr int kAddresses = 100000;
constexpr int kPrefixes = 1000;
const char* kListSql =
    "SELECT k_kurz FROM adressen WHERE k_kurz LIKE ?1 ESCAPE '\\' ORDER BY k_kurz LIMIT 35";

// Short names of three syllables and a number ("bamoki417"), spread like real ones.
QString shortName(int i) {
    static const char* syllables[] = {"ba", "ke", "mi", "lo", "su", "ra", "te",
                                      "no", "vi", "zu", "ha", "pe", "dö", "gü"};
    const int n = int(std::size(syllables));
    quint32 h = quint32(i) * 2654435761u;
    QString s;
    for (int k = 0; k < 3; ++k) {
        s += QString::fromUtf8(syllables[h % n]);
        h /= n;
    }
    return s + QString::number(i % 1000);
}

struct Data {
    QTemporaryDir dir;
    QString path;
    QStringList prefixes;
    double boxPerSecond = 0;

    Data() {
        path = dir.filePath(QStringLiteral("zuvore3.add"));
        qz::schema::createErpDatabase(path);
        sqlite3* db = open();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ) VALUES (?1, ?2)", -1, &ins, nullptr);
        for (int i = 1; i <= kAddresses; ++i) {
            const QByteArray k = shortName(i).toUtf8();
            sqlite3_bind_int(ins, 1, i);
            sqlite3_bind_text(ins, 2, k.constData(), int(k.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
        for (int i = 0; i < kPrefixes; ++i)
            prefixes << shortName(i * 97 + 13).left(1 + i % 4);
    }

    sqlite3* open() const {
        sqlite3* db = nullptr;
        if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) throw std::runtime_error("open");
        static const auto collation = qz::db::Collation::get(QString());
        qz::db::registerSqliteFunctions(db, collation.get());
        return db;
    }
};

Data& data() {
    static Data d;
    return d;
}

void ensureApp() {
    if (QCoreApplication::instance()) return;
    static int argc = 1;
    static char name[] = "bench_lookup";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    new QApplication(argc, argv);
}

void BM_BoxLookups(benchmark::State& state) {
    ensureApp();
    Data& d = data();
    tqzAdsConnection connection;
    connection.setConnectPath(d.path);
    connection.setLoginPrompt(false);
    connection.open();
    qz::ui::LookupViewState view;
    tqzAdressDbComboboxLogic box(view, nullptr, &connection);
    qint64 slowestNs = 0;
    QString slowest;
    qint64 rows = 0;
    QElapsedTimer total;
    total.start();
    for (auto _ : state) {
        for (const QString& p : d.prefixes) {
            view.setText(p);
            QElapsedTimer t;
            t.start();
            box.lookup();
            const qint64 ns = t.nsecsElapsed();
            if (ns > slowestNs) {
                slowestNs = ns;
                slowest = p;
            }
            rows += view.items().size();
        }
    }
    d.boxPerSecond = double(kPrefixes) * double(state.iterations()) / (double(total.nsecsElapsed()) / 1e9);
    state.counters["lookups/s"] =
        benchmark::Counter(double(kPrefixes) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["slowest_ms"] = double(slowestNs) / 1e6;
    state.counters["rows"] = double(rows);
    std::printf("box: slowest lookup %.2f ms for prefix '%s'\n", double(slowestNs) / 1e6,
                slowest.toUtf8().constData());
}

void BM_RawSqliteLookups(benchmark::State& state) {
    Data& d = data();
    sqlite3* db = d.open();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, kListSql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    qint64 rows = 0;
    QElapsedTimer total;
    total.start();
    for (auto _ : state) {
        for (const QString& p : d.prefixes) {
            const QByteArray pattern = (p + QLatin1Char('%')).toUtf8();
            sqlite3_bind_text(st, 1, pattern.constData(), int(pattern.size()), SQLITE_TRANSIENT);
            QStringList items;
            while (sqlite3_step(st) == SQLITE_ROW)
                items << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
            sqlite3_reset(st);
            rows += items.size();
        }
    }
    sqlite3_finalize(st);
    const double rawPerSecond =
        double(kPrefixes) * double(state.iterations()) / (double(total.nsecsElapsed()) / 1e9);
    if (d.boxPerSecond > 0)
        std::printf("lookups/s: box %.0f, raw sqlite3 %.0f, ratio %.2fx (goal: within 3x)\n", d.boxPerSecond,
                    rawPerSecond, rawPerSecond / d.boxPerSecond);
    state.counters["lookups/s"] =
        benchmark::Counter(double(kPrefixes) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["rows"] = double(rows);
    // The plan: a scan of the table (the LIKE function cannot use the K_KURZ index).
    sqlite3_stmt* plan = nullptr;
    sqlite3_prepare_v2(db, (QByteArray("EXPLAIN QUERY PLAN ") + kListSql).constData(), -1, &plan, nullptr);
    sqlite3_bind_text(plan, 1, "ba%", -1, SQLITE_STATIC);
    while (sqlite3_step(plan) == SQLITE_ROW)
        std::printf("plan: %s\n", reinterpret_cast<const char*>(sqlite3_column_text(plan, 3)));
    sqlite3_finalize(plan);
    sqlite3_close(db);
}

BENCHMARK(BM_BoxLookups)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_RawSqliteLookups)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
