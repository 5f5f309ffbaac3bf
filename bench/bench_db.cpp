// The data-access layer against raw sqlite3 prepared statements, in the same run on the same
// schema and connection settings: 100,000 address rows appended through the Table API, and
// 10,000 of them located by key (each locate reads the whole record, on both sides). Prints the
// times and the ratio (goal: at most 2x), and how long a table of 100,000 rows takes to open.
//
// With QZ_TEST_PG naming a PostgreSQL server (scripts/start-postgres), the same two runs on the
// PostgreSQL driver against raw libpq prepared statements (fewer rows: every row is a round
// trip to the server on both sides), each printing its ratio as well.
#include "bench/bench_support.h"
#include "platform/db/connection.h"
#include "platform/db/postgres_driver.h"
#include "platform/db/table.h"
#include "schema/erp_schema.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

using qz::rtl::Variant;

// Times bulk appends and key lookups through qz::db::Table and through hand-written prepared
// statements, on SQLite and, where a server is named, on PostgreSQL. Small generator functions
// feed both sides, so they write identical rows numbered from 1, and one vector of random keys
// drives both lookups. Each benchmark creates its database outside the measured span, then runs
// the raw side, then the Table side. The Table time goes to the library as manual iteration time,
// while the raw time and the ratio come out as counters. The lookups rely on the append having
// filled the numbers 1 to rows without a gap.
constexpr int kRows = 100000;
constexpr int kLocates = 10000;
constexpr int kPgRows = 20000;
constexpr int kPgLocates = 2000;

QString kurz(int i) {
    return QStringLiteral("kunde%1").arg(i);
}
QString name(int i) {
    return QStringLiteral("Spedition Müller %1 GmbH").arg(i);
}
// House numbers run from 1 to 200 and then repeat: i = 199 gives 200 and i = 200 gives 1. Many
// rows therefore share a street, while kurz and name differ for each i.
QString street(int i) {
    return QStringLiteral("Hauptstraße %1").arg(i % 200 + 1);
}
// The modulus keeps the result at five digits, from 10000 to 99998: i = 89998 gives 99998, i =
// 89999 starts again at 10000, and the last row, i = 100000, gets 20001.
QString plz(int i) {
    return QString::number(10000 + i % 89999);
}

using qz::bench::check;
using qz::bench::openRaw;

// The length is passed in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the
// text during the call, which the callers need: they pass temporaries that are gone before
// sqlite3_step runs.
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
    // One transaction spans the whole loop. Without it SQLite would commit after every insert, and
    // the run would measure 100,000 commits instead of the inserts.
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
        // A statement that has been stepped must be reset before it takes new bindings. Old
        // bindings survive the reset, which does no harm here because all seven are set again for
        // each row.
        sqlite3_reset(st);
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
}

// A connection to the database: a file (SQLite) or a server database (PostgreSQL).
void configure(qz::db::Connection& c, const QString& path) {
    // Holds the path just for isPostgresTarget, which decides between the remote and the local
    // server type. The connection itself gets the path through setConnectPath.
    qz::db::ConnectParams p;
    p.path = path;
    c.setConnectPath(path);
    c.setServerTypes(qz::db::isPostgresTarget(p) ? qz::db::Connection::stRemote
                                                 : qz::db::Connection::stLocal);
    // The same collation that freshDatabase and PgDatabase pass when they create the database;
    // change them together.
    c.setCollation(QStringLiteral("ANSI:de_DE"));
    c.setLoginPrompt(false);
}

// Expects an empty table, because the final check compares the total record count with rows. The
// default count fits the SQLite run; the PostgreSQL run passes its smaller one.
void tableAppend(const QString& path, int rows = kRows) {
    // Declared before the table that points to it, so that on return, or when an exception leaves
    // the function, the table is destroyed first, while its connection still exists.
    qz::db::Connection c;
    configure(c, path);
    c.open();
    qz::db::Table t;
    t.setConnection(&c);
    t.setTableName(QStringLiteral("ADRESSEN"));
    t.setIndexName(QStringLiteral("K_NUMMER"));
    t.open();
    // All posts share this one transaction, as the inserts in rawAppend and rawPgAppend do, so
    // commit costs weigh alike on both sides.
    c.beginTransaction();
    for (int i = 1; i <= rows; ++i) {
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
    // The caller's timer is still running here, so the measured time covers connecting, opening
    // the table, the commit and this count as well as the posts.
    if (t.recordCount() != rows) throw std::runtime_error("table append lost rows");
}

// The fixed seed gives the same keys in every run, so results stay comparable. bounded(rows)
// yields 0 to rows - 1, and adding 1 moves that to 1 to rows, the numbers the append wrote. A key
// may occur more than once.
std::vector<int> randomKeys(int count = kLocates, int rows = kRows) {
    QRandomGenerator rng(4711);
    std::vector<int> keys(static_cast<size_t>(count));
    for (int& k : keys)
        k = int(rng.bounded(rows)) + 1;
    return keys;
}

// Returns the nanoseconds of the lookup loop alone: the timer starts after the connection is open
// and the statement prepared. Every key must exist, or the run ends with an exception.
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
            // Reads each value by its stored type. NULL and the types not listed add nothing to
            // the sum, which exists so that the reads have a visible result.
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                sum += sqlite3_column_int64(st, i);
                break;
            case SQLITE_TEXT: {
                // The text must be fetched before its length, since this call may convert the
                // value to UTF-16 and the byte count has to describe the converted form. Half the
                // bytes is the number of QChars: "kunde7" takes 12 bytes and gives 6. The QString
                // copies the text before the reset ends the pointer's life.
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

// Gives back two separate times: openNs receives the opening of the table, without the connecting
// before it, and the return value covers the lookups.
qint64 tableLocate(const QString& path, const std::vector<int>& keys, qint64& openNs) {
    qz::db::Connection c;
    configure(c, path);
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
    // Restarted so that the opening time just stored in openNs does not count towards the lookups
    // too.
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

// The file lies inside dir and is removed with it, so the caller must keep dir alive for as long
// as it uses the returned path.
QString freshDatabase(const QTemporaryDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    qz::schema::createErpDatabase(path, QStringLiteral("ANSI:de_DE"));
    return path;
}

void BM_Append100kAddresses(benchmark::State& state) {
    double tableMs = 0, rawMs = 0;
    for (auto _ : state) {
        // A new directory and two new databases for each iteration: the appends need empty tables,
        // and the row numbers start at 1 again. Creating them comes before the timer starts.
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
        // The library expects seconds, while the local times are milliseconds: 1500 ms is handed
        // over as 1.5.
        state.SetIterationTime(table / 1000.0);
        tableMs += table;
        rawMs += raw;
    }
    const double n = double(state.iterations());
    state.counters["table_ms"] = tableMs / n;
    state.counters["raw_ms"] = rawMs / n;
    // The quotient of the two sums equals the quotient of the two averages, since the iteration
    // count cancels out.
    state.counters["ratio"] = tableMs / rawMs;
}

void BM_Locate10kOf100k(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = freshDatabase(dir, "locate.add");
    // Filled once, by the raw path and untimed. The iterations only read, so they can all share
    // this database and the same keys.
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

// ---------------------------------------------------------------- PostgreSQL

struct PgConn {
    PGconn* c = nullptr;
    explicit PgConn(const QString& path) {
        qz::db::ConnectParams p;
        p.path = path;
        c = PQconnectdb(qz::db::postgresConnectionString(p).toUtf8().constData());
        if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
    }
    ~PgConn() { PQfinish(c); }
    void exec(const char* sql) {
        PGresult* r = PQexec(c, sql);
        // The status is read before PQclear frees the result. The error text belongs to the
        // connection, so it can still be fetched afterwards.
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(c));
    }
    void prepare(const char* name, const char* sql) {
        // No parameter types are given; the server infers them from the columns each parameter is
        // used with.
        PGresult* r = PQprepare(c, name, sql, 0, nullptr);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(c));
    }
};

// A fresh ERP database on the test server; dropped again with the object.
struct PgDatabase {
    QString server, name, path;
    PgDatabase(const QString& serverPath, const char* base) : server(serverPath) {
        name = QStringLiteral("qz_bench_%1").arg(QLatin1String(base));
        qz::db::Connection admin;
        configure(admin, server);
        // Clears away a database of the same name left by a run that ended early. FORCE ends
        // sessions still connected to it, which would otherwise block the drop.
        admin.execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        qz::schema::createErpServerDatabase(admin, name, QStringLiteral("ANSI:de_DE"));
        path = qz::db::postgresPathWithDatabase(server, name);
    }
    ~PgDatabase() {
        // An exception leaving a destructor can end the program, so a failed drop is ignored. The
        // next construction with the same name drops the leftover.
        try {
            qz::db::Connection admin;
            configure(admin, server);
            admin.execute(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        } catch (...) {
        }
    }
};

void rawPgAppend(const QString& path, int rows) {
    PgConn pg(path);
    pg.prepare("ins", "INSERT INTO adressen (k_nummer, k_kurz, k_name, k_strasse, k_land, k_plz, k_ort) "
                      "VALUES ($1, $2, $3, $4, $5, $6, $7)");
    pg.exec("BEGIN");
    for (int i = 1; i <= rows; ++i) {
        // These arrays own the bytes that values points to, so they have to live until
        // PQexecPrepared returns. With no lengths or formats passed, libpq takes each parameter as
        // zero-terminated text.
        const QByteArray v[7] = {QByteArray::number(i),
                                 kurz(i).toUtf8(),
                                 name(i).toUtf8(),
                                 street(i).toUtf8(),
                                 QByteArrayLiteral("DE"),
                                 plz(i).toUtf8(),
                                 QStringLiteral("München").toUtf8()};
        const char* values[7];
        for (int k = 0; k < 7; ++k)
            values[k] = v[k].constData();
        PGresult* r = PQexecPrepared(pg.c, "ins", 7, values, nullptr, nullptr, 0);
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        if (!ok) throw std::runtime_error(PQerrorMessage(pg.c));
    }
    pg.exec("COMMIT");
}

qint64 rawPgLocate(const QString& path, const std::vector<int>& keys) {
    PgConn pg(path);
    pg.prepare("loc",
               "SELECT qz_rowid, * FROM adressen WHERE k_nummer = $1 ORDER BY k_nummer, qz_rowid LIMIT 1");
    qint64 sum = 0;
    QElapsedTimer timer;
    timer.start();
    for (int k : keys) {
        const QByteArray key = QByteArray::number(k);
        const char* values[1] = {key.constData()};
        PGresult* r = PQexecPrepared(pg.c, "loc", 1, values, nullptr, nullptr, 0);
        // A failed query also has zero tuples, so this one test covers errors and missing keys
        // alike. More than one row cannot come back because of LIMIT 1.
        if (PQntuples(r) != 1) {
            PQclear(r);
            throw std::runtime_error("raw locate missed");
        }
        // Read the whole record, as a located record is.
        for (int i = 0; i < PQnfields(r); ++i)
            sum += QString::fromUtf8(PQgetvalue(r, 0, i), PQgetlength(r, 0, i)).size();
        PQclear(r);
    }
    const qint64 ns = timer.nsecsElapsed();
    benchmark::DoNotOptimize(sum);
    return ns;
}

void BM_PgAppend20kAddresses(benchmark::State& state, const QString& server) {
    double tableMs = 0, rawMs = 0;
    for (auto _ : state) {
        PgDatabase raw(server, "raw"), table(server, "table");
        QElapsedTimer timer;
        timer.start();
        rawPgAppend(raw.path, kPgRows);
        const double rawT = timer.nsecsElapsed() / 1e6;
        timer.restart();
        tableAppend(table.path, kPgRows);
        const double tableT = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(tableT / 1000.0);
        tableMs += tableT;
        rawMs += rawT;
    }
    const double n = double(state.iterations());
    state.counters["table_ms"] = tableMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = tableMs / rawMs;
}

void BM_PgLocate2kOf20k(benchmark::State& state, const QString& server) {
    PgDatabase db(server, "locate");
    rawPgAppend(db.path, kPgRows);
    // The key range must match the rows just appended: a key above kPgRows would not be found, and
    // both lookups throw on a miss.
    const std::vector<int> keys = randomKeys(kPgLocates, kPgRows);
    double tableMs = 0, rawMs = 0, openMs = 0;
    for (auto _ : state) {
        const double raw = rawPgLocate(db.path, keys) / 1e6;
        qint64 openNs = 0;
        const double table = tableLocate(db.path, keys, openNs) / 1e6;
        state.SetIterationTime(table / 1000.0);
        tableMs += table;
        rawMs += raw;
        openMs += openNs / 1e6;
    }
    const double n = double(state.iterations());
    state.counters["table_ms"] = tableMs / n;
    state.counters["raw_ms"] = rawMs / n;
    state.counters["ratio"] = tableMs / rawMs;
    state.counters["open_20k_ms"] = openMs / n;
}

// The PostgreSQL runs exist only when a server is named.
const bool kPgRegistered = [] {
    // A value of nothing but blanks counts as not set. The initializer runs during static
    // initialization, so the two benchmarks are registered before the library starts running any.
    const QString server = qEnvironmentVariable("QZ_TEST_PG").trimmed();
    if (server.isEmpty()) return false;
    benchmark::RegisterBenchmark("BM_PgAppend20kAddresses", BM_PgAppend20kAddresses, server)
        ->UseManualTime()
        ->Iterations(2)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_PgLocate2kOf20k", BM_PgLocate2kOf20k, server)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

// UseManualTime makes the library use the values given to SetIterationTime. The fixed iteration
// count also bounds the untimed work, here two new databases and a raw append per iteration.
BENCHMARK(BM_Append100kAddresses)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Locate10kOf100k)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
