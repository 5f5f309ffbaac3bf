// Reading 100,000 rows of four columns from an SQLite file through TADOQuery (unixODBC, the SQLite
// ODBC driver; QODBC connects) beside the sqlite3 shell reading the same rows in the same run;
// prints both times and the ratio (goal: at most 2x). Needs libsqliteodbc and sqlite3.
#include "trigger/ado_connection.h"

#include "platform/db/field.h"
#include "platform/script/adapter_registry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// The row count goes into the generating SQL of AdoBenchFile. The benchmark's name says 100k as
// well, so a change here needs a new name there.
constexpr int kAdoBenchRows = 100000;
const char* const kAdoBenchDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

struct AdoBenchFile {
    AdoBenchFile() {
        file = dir.filePath(QStringLiteral("bench.sqlite"));
        // The driver is registered in an odbcinst.ini inside the temporary folder, so the machine
        // needs no ODBC setup. The section name QZSQLite3 must match the Driver={QZSQLite3} of
        // readThroughAdo.
        QFile inst(dir.filePath(QStringLiteral("odbcinst.ini")));
        if (inst.open(QIODevice::WriteOnly))
            inst.write(
                QStringLiteral("[QZSQLite3]\nDriver=%1\n").arg(QLatin1String(kAdoBenchDriver)).toUtf8());
        // unixODBC looks for odbcinst.ini in the folder named by ODBCSYSINI, so this has to be set
        // before the first connection. It holds for the whole process.
        qputenv("ODBCSYSINI", dir.path().toLocal8Bit());
        // The recursive query counts from 1 to kAdoBenchRows; i = 250 gives the row (250, 'Name
        // 250', 312.5, 'Ort 50').
        sqlite3(QStringLiteral("CREATE TABLE t (id INTEGER, name TEXT, betrag REAL, ort TEXT);"
                               "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < %1) "
                               "INSERT INTO t SELECT i, 'Name ' || i, i * 1.25, 'Ort ' || (i % 100) FROM c;")
                    .arg(kAdoBenchRows));
    }
    QByteArray sqlite3(const QString& sql) const {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {file});
        p.waitForStarted();
        p.write(sql.toUtf8());
        // The shell reads its SQL from standard input until the end. Without closing the channel
        // it would wait for more, and waitForFinished(-1) would never return.
        p.closeWriteChannel();
        p.waitForFinished(-1);
        return p.readAllStandardOutput();
    }
    QTemporaryDir dir;
    QString file;
};

// One read through TADOQuery: open, walk every row, read every field; milliseconds.
double readThroughAdo(const AdoBenchFile& f) {
    // The clock starts before the connection exists, so connecting is part of the time, just as
    // starting the process is part of readThroughShell's.
    QElapsedTimer t;
    t.start();
    qz::trigger::AdoConnection c;
    c.connectionString = QStringLiteral("Driver={QZSQLite3};Database=%1").arg(f.file);
    qz::trigger::AdoQuery q;
    q.setConnection(&c);
    q.SQL()->items = {QStringLiteral("SELECT id, name, betrag, ort FROM t")};
    q.open();
    // The sum uses a value from each of the four fields, so every conversion really takes place;
    // DoNotOptimize keeps the compiler from dropping the work.
    qint64 sum = 0;
    for (q.first(); !q.eof(); q.next()) {
        sum += q.field(0)->asInteger();
        sum += q.field(1)->asString().size() + q.field(3)->asString().size();
        sum += qint64(q.field(2)->asFloat());
    }
    benchmark::DoNotOptimize(sum);
    return double(t.nsecsElapsed()) / 1e6;
}

double readThroughShell(const AdoBenchFile& f) {
    QElapsedTimer t;
    t.start();
    benchmark::DoNotOptimize(f.sqlite3(QStringLiteral("SELECT id, name, betrag, ort FROM t;")).size());
    return double(t.nsecsElapsed()) / 1e6;
}

void BM_AdoQueryRead100k(benchmark::State& state) {
    if (!QFile::exists(QLatin1String(kAdoBenchDriver))) {
        state.SkipWithError("no SQLite ODBC driver");
        return;
    }
    // QSqlDatabase wants an application object.
    static char name[] = "bench_ado";
    // QCoreApplication keeps references to argc and argv for its whole life, hence the statics.
    static char* argv[] = {name, nullptr};
    static int argc = 1;
    static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    (void)app;
    AdoBenchFile file;
    double adoMs = 0, shellMs = 0;
    for (auto _ : state) {
        const double ado = readThroughAdo(file);
        shellMs += readThroughShell(file);
        adoMs += ado;
        // Only the TADOQuery time becomes the benchmark's time, in seconds (250 ms is 0.25). The
        // shell's time shows up in the counters alone.
        state.SetIterationTime(ado / 1000.0);
    }
    const double n = double(state.iterations());
    state.counters["ado_ms"] = adoMs / n;
    state.counters["sqlite3_ms"] = shellMs / n;
    state.counters["ratio"] = adoMs / shellMs;
    std::printf("TADOQuery %.1f ms, sqlite3 shell %.1f ms, ratio %.2f (goal <= 2)\n", adoMs / n, shellMs / n,
                adoMs / shellMs);
}

} // namespace

BENCHMARK(BM_AdoQueryRead100k)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
