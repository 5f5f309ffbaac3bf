// Loading a delimited file of QZ_ROWS rows (default 100,000) and 20 columns into the in-memory
// table, next to SQLite's own ".import" of the same file into a database file (the sqlite3
// program, run as a process in the same run). Reports both times and their ratio (goal: at most
// 1.5), and the memory each needs at its peak ("peak N MB": for the table what the load adds to
// this process, table included; for sqlite3 the program's own peak) beside the file's size (goal:
// the table's peak at most 1.5 times the file).
#include "bench/bench_measure.h"
#include "platform/db/field_type.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_table.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>

namespace {

// Writes one CSV file into a temporary folder, then in each iteration loads it first through the
// in-memory table and then through the sqlite3 program, adding up the seconds of both. The file is
// built once on first use and shared, so both sides read the same bytes. Times are averaged over
// the iterations, while the two peaks are kept in globals as the largest seen. The header, the
// data rows, the field definitions and the CREATE TABLE text must list the columns in the same
// order: text, integer, float.
const int kRows = int(qz::bench::sizeFromEnv("QZ_ROWS", 100000));
constexpr int kTextColumns = 10, kIntColumns = 5, kFloatColumns = 5;

struct Fixture {
    QTemporaryDir dir;
    QString csv;
    Fixture() {
        csv = dir.filePath(QStringLiteral("rows.csv"));
        QFile f(csv);
        if (!f.open(QIODevice::WriteOnly)) return;
        QByteArray out;
        QStringList head;
        for (int c = 0; c < kTextColumns; ++c)
            head << QStringLiteral("T%1").arg(c);
        for (int c = 0; c < kIntColumns; ++c)
            head << QStringLiteral("I%1").arg(c);
        for (int c = 0; c < kFloatColumns; ++c)
            head << QStringLiteral("F%1").arg(c);
        out += head.join(QLatin1Char(',')).toLatin1() + "\r\n";
        for (int r = 0; r < kRows; ++r) {
            // The quoted text differs per row and column: row 2, column 3 gives "Text 65 Strasse"
            // (2 * 31 + 3). The comma is unconditional here and for the integers because the float
            // columns still follow.
            for (int c = 0; c < kTextColumns; ++c)
                out += "\"Text " + QByteArray::number(r * 31 + c) + " Strasse\",";
            for (int c = 0; c < kIntColumns; ++c)
                out += QByteArray::number(r * 7 + c) + ',';
            for (int c = 0; c < kFloatColumns; ++c) {
                // Steps of 0.25 fit two decimals exactly: row 3, column 1 gives 1.75. The last
                // float column ends the record with CR LF instead of a comma.
                out += QByteArray::number(r * 0.25 + c, 'f', 2);
                out += c + 1 < kFloatColumns ? "," : "\r\n";
            }
            // Flushing after each MiB or so keeps a large QZ_ROWS from holding the whole file in
            // memory; what is left goes out after the loop.
            if (out.size() > (1 << 20)) {
                f.write(out);
                out.clear();
            }
        }
        f.write(out);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double g_memPeak = 0, g_sqlitePeak = 0;

double loadMemTable(const QString& csv) {
    // Taken before the table exists, so the field definitions and the stored rows both count as
    // added memory.
    const qz::bench::ExtraPeak peak;
    QElapsedTimer t;
    t.start();
    qz::memtable::MemTable table;
    for (int c = 0; c < kTextColumns; ++c)
        table.fieldDefs().add(QStringLiteral("T%1").arg(c), qz::db::FieldType::String, 40);
    for (int c = 0; c < kIntColumns; ++c)
        table.fieldDefs().add(QStringLiteral("I%1").arg(c), qz::db::FieldType::Integer);
    for (int c = 0; c < kFloatColumns; ++c)
        table.fieldDefs().add(QStringLiteral("F%1").arg(c), qz::db::FieldType::Float);
    qz::memtable::CsvFormat format;
    format.recordDelimiter = QChar();
    table.loadFromFile(csv, &format);
    // A load that drops rows or counts the header as one stops the benchmark instead of giving a
    // time for the wrong work.
    if (table.recordCount() != kRows) throw std::runtime_error("wrong row count");
    // The time is read while the table is still alive, so freeing its rows is not part of it.
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    g_memPeak = qMax(g_memPeak, peak.mb());
    return seconds;
}

double sqliteImport(const QString& csv, const QString& dbFile) {
    // The database of the previous iteration must go first, or CREATE TABLE t would fail on the
    // existing table.
    QFile::remove(dbFile);
    QStringList cols;
    for (int c = 0; c < kTextColumns; ++c)
        cols << QStringLiteral("T%1 VARCHAR(40)").arg(c);
    for (int c = 0; c < kIntColumns; ++c)
        cols << QStringLiteral("I%1 INTEGER").arg(c);
    for (int c = 0; c < kFloatColumns; ++c)
        cols << QStringLiteral("F%1 DOUBLE").arg(c);
    const QString create = QStringLiteral("CREATE TABLE t (%1);").arg(cols.join(QStringLiteral(", ")));
    {
        // The table is created by a separate, untimed run. With t already there, .import would
        // take the header line as data, hence the --skip 1 below.
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbFile, create});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            throw std::runtime_error("sqlite3 could not create the table");
    }
    const qz::bench::ChildRun run =
        qz::bench::runChild({QStringLiteral("sqlite3"), dbFile, QStringLiteral(".mode csv"),
                             QStringLiteral(".import --skip 1 %1 t").arg(csv)});
    if (!run.ok) throw std::runtime_error("sqlite3 .import failed");
    g_sqlitePeak = qMax(g_sqlitePeak, run.peakMb);
    return run.seconds;
}

void BM_MemTableCsvVsSqliteImport(benchmark::State& state) {
    Fixture& f = fixture();
    const QString db = f.dir.filePath(QStringLiteral("import.db"));
    double mem = 0, lite = 0;
    for (auto _ : state) {
        mem += loadMemTable(f.csv);
        lite += sqliteImport(f.csv, db);
    }
    const double n = double(state.iterations());
    state.counters["memtable_s"] = mem / n;
    state.counters["sqlite_import_s"] = lite / n;
    // Both sums cover the same number of iterations, so their quotient equals the ratio of the
    // averages.
    state.counters["ratio"] = lite > 0 ? mem / lite : 0;
    const double fileMb = double(QFileInfo(f.csv).size()) / qz::bench::kBytesPerMB;
    state.counters["file_MB"] = fileMb;
    state.counters["peak_MB"] = g_memPeak;
    std::printf("%d rows, file %.0f MB: in-memory table %.2f s, peak %.0f MB (%.2fx the file; goal <= 1.5x); "
                "sqlite3 .import %.2f s, peak %.0f MB; time ratio %.2f (goal <= 1.5)\n",
                kRows, fileMb, mem / n, g_memPeak, g_memPeak / fileMb, lite / n, g_sqlitePeak,
                lite > 0 ? mem / lite : 0);
}

// The benchmark's own real time spans both loads together; the counters set above give each side
// by itself.
BENCHMARK(BM_MemTableCsvVsSqliteImport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
