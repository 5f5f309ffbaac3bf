// The data-access layer against raw sqlite3 prepared statements, in the same run on the same
// schema and connection settings: 100,000 address rows appended through the Table API, and
// 10,000 of them located by key (each locate reads the whole record, on both sides). Prints the
// times and the ratio (goal: at most 2x), and how long a table of 100,000 rows takes to open.
#include "platform/db/collation.h"
#include "platform/db/connection.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/table.h"
#include "schema/erp_schema.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

using qz::rtl::Variant;

constexpr int kRows = 100000;
constexpr int kLocates = 10000;

QString kurz(int i) {
    return QStringLiteral("kunde%1").arg(i);
}
QString name(int i) {
    return QStringLiteral("Spedition Müller %1 GmbH").arg(i);
}
QString street(int i) {
    return QStringLiteral("Hauptstraße %1").arg(i % 200 + 1);
}
QString plz(int i) {
    return QString::number(10000 + i % 89999);
}

void check(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// A raw connection set up like ours: WAL, synchronous NORMAL, the same functions and NOCASE.
sqlite3* openRaw(const QString& path) {
    sqlite3* db = nullptr;
    check(
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr),
        db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    qz::db::registerSqliteFunctions(db, qz::db::Collation::get(QStringLiteral("ANSI:de_DE")).get());
    return db;
}

void bindText(sqlite3_stmt* st, int i, const QString& s) {
    sqlite3_bind_text16(st, i, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
}

void rawAppend(const QString& path) {
    sqlite3* db = openRaw(path);
    sqlite3_stmt* st = nullptr;
    check(
        sqlite3_prepare_v2(db,
                           "INSERT INTO adressen (k_nummer, k_kurz, k_name, k_strasse, k_land, k_plz, k_ort) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?)",
                           -1, &st, nullptr),
        db);
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (int i = 1; i <= kRows; ++i) {
        sqlite3_bind_int64(st, 1, i);
        bindText(st, 2, kurz(i));
        bindText(st, 3, name(i));
        bindText(st, 4, street(i));
        bindText(st, 5, QStringLiteral("DE"));
        bindText(st, 6, plz(i));
        bindText(st, 7, QStringLiteral("München"));
        check(sqlite3_step(st), db);
        sqlite3_reset(st);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}

void tableAppend(const QString& path) {
    qz::db::Connection c;
    c.setConnectPath(path);
    c.setLoginPrompt(false);
    c.open();
    qz::db::Table t;
    t.setConnection(&c);
    t.setTableName(QStringLiteral("ADRESSEN"));
    t.setIndexName(QStringLiteral("K_NUMMER"));
    t.open();
    c.beginTransaction();
    for (int i = 1; i <= kRows; ++i) {
        t.append();
        t.fieldByName(QStringLiteral("K_NUMMER"))->setAsInteger(i);
        t.fieldByName(QStringLiteral("K_KURZ"))->setAsString(kurz(i));
        t.fieldByName(QStringLiteral("K_NAME"))->setAsString(name(i));
        t.fieldByName(QStringLiteral("K_STRASSE"))->setAsString(street(i));
        t.fieldByName(QStringLiteral("K_LAND"))->setAsString(QStringLiteral("DE"));
        t.fieldByName(QStringLiteral("K_PLZ"))->setAsString(plz(i));
        t.fieldByName(QStringLiteral("K_ORT"))->setAsString(QStringLiteral("München"));
        t.post();
    }
    c.commit();
    if (t.recordCount() != kRows) throw std::runtime_error("table append lost rows");
}

std::vector<int> randomKeys() {
    QRandomGenerator rng(4711);
    std::vector<int> keys(kLocates);
    for (int& k : keys)
        k = int(rng.bounded(kRows)) + 1;
    return keys;
}

qint64 rawLocate(const QString& path, const std::vector<int>& keys) {
    sqlite3* db = openRaw(path);
    sqlite3_stmt* st = nullptr;
    check(sqlite3_prepare_v2(
              db, "SELECT rowid, * FROM adressen WHERE k_nummer = ? ORDER BY k_nummer, rowid LIMIT 1", -1,
              &st, nullptr),
          db);
    qint64 sum = 0;
    QElapsedTimer timer;
    timer.start();
    for (int k : keys) {
        sqlite3_bind_int64(st, 1, k);
        if (sqlite3_step(st) != SQLITE_ROW) throw std::runtime_error("raw locate missed");
        // Read the whole record, as a located record is.
        const int n = sqlite3_column_count(st);
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                sum += sqlite3_column_int64(st, i);
                break;
            case SQLITE_TEXT: {
                const void* p = sqlite3_column_text16(st, i);
                QString s(static_cast<const QChar*>(p), sqlite3_column_bytes16(st, i) / 2);
                sum += s.size();
                break;
            }
            default:
                break;
            }
        }
        sqlite3_reset(st);
    }
    const qint64 ns = timer.nsecsElapsed();
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ns;
}

qint64 tableLocate(const QString& path, const std::vector<int>& keys, qint64& openNs) {
    qz::db::Connection c;
    c.setConnectPath(path);
    c.setLoginPrompt(false);
    c.open();
    qz::db::Table t;
    t.setConnection(&c);
    t.setTableName(QStringLiteral("ADRESSEN"));
    t.setIndexName(QStringLiteral("K_NUMMER"));
    QElapsedTimer timer;
    timer.start();
    t.open();
    openNs = timer.nsecsElapsed();
    qint64 sum = 0;
    timer.restart();
    for (int k : keys) {
        if (!t.locate(QStringLiteral("K_NUMMER"), Variant(k)))
            throw std::runtime_error("table locate missed");
        sum += t.fieldByName(QStringLiteral("K_KURZ"))->asString().size();
    }
    const qint64 ns = timer.nsecsElapsed();
    benchmark::DoNotOptimize(sum);
    return ns;
}

QString freshDatabase(const QTemporaryDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    qz::schema::createErpDatabase(path, QStringLiteral("ANSI:de_DE"));
    return path;
}

void BM_Append100kAddresses(benchmark::State& state) {
    double tableMs = 0, rawMs = 0;
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString rawPath = freshDatabase(dir, "raw.add");
        const QString tablePath = freshDatabase(dir, "table.add");
        QElapsedTimer timer;
        timer.start();
        rawAppend(rawPath);
        const double raw = timer.nsecsElapsed() / 1e6;
        timer.restart();
        tableAppend(tablePath);
        const double table = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(table / 1000.0);
        tableMs += table;
        rawMs += raw;
    }
    const double n = double(state.iterations());
    state.counters["table_ms"] = tableMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = tableMs / rawMs;
}

void BM_Locate10kOf100k(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = freshDatabase(dir, "locate.add");
    rawAppend(path);
    const std::vector<int> keys = randomKeys();
    double tableMs = 0, rawMs = 0, openMs = 0;
    for (auto _ : state) {
        const double raw = rawLocate(path, keys) / 1e6;
        qint64 openNs = 0;
        const double table = tableLocate(path, keys, openNs) / 1e6;
        state.SetIterationTime(table / 1000.0);
        tableMs += table;
        rawMs += raw;
        openMs += openNs / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["table_ms"] = tableMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = tableMs / rawMs;
    state.counters["open_100k_ms"] = openMs / n;
}

} // namespace

BENCHMARK(BM_Append100kAddresses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate10kOf100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
