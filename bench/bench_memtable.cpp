// Loading a delimited file of 100,000 rows and 20 columns into the in-memory table, next to
// SQLite's own ".import" of the same file into a database file (the sqlite3 program, run as a
// process in the same run). Reports both times and their ratio (goal: at most 1.5).
#include "platform/db/field_type.h"
#include "platform/memtable/csv_format.h"
#include "platform/memtable/mem_table.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

constexpr int kRows = 100000;
constexpr int kTextColumns = 10, kIntColumns = 5, kFloatColumns = 5;

struct Fixture {
    QTemporaryDir dir;
    QString csv;
    Fixture() {
        csv = dir.filePath(QStringLiteral("rows.csv"));
        QByteArray out;
        out.reserve(kRows * 200);
        QStringList head;
        for (int c = 0; c < kTextColumns; ++c)
            head << QStringLiteral("T%1").arg(c);
        for (int c = 0; c < kIntColumns; ++c)
            head << QStringLiteral("I%1").arg(c);
        for (int c = 0; c < kFloatColumns; ++c)
            head << QStringLiteral("F%1").arg(c);
        out += head.join(QLatin1Char(',')).toLatin1() + "\r\n";
        for (int r = 0; r < kRows; ++r) {
            for (int c = 0; c < kTextColumns; ++c)
                out += "\"Text " + QByteArray::number(r * 31 + c) + " Strasse\",";
            for (int c = 0; c < kIntColumns; ++c)
                out += QByteArray::number(r * 7 + c) + ',';
            for (int c = 0; c < kFloatColumns; ++c) {
                out += QByteArray::number(r * 0.25 + c, 'f', 2);
                out += c + 1 < kFloatColumns ? "," : "\r\n";
            }
        }
        QFile f(csv);
        if (f.open(QIODevice::WriteOnly)) f.write(out);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

double loadMemTable(const QString& csv) {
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
    if (table.recordCount() != kRows) throw std::runtime_error("wrong row count");
    return double(t.nsecsElapsed()) / 1e9;
}

double sqliteImport(const QString& csv, const QString& dbFile) {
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
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbFile, create});
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            throw std::runtime_error("sqlite3 could not create the table");
    }
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.start(QStringLiteral("sqlite3"),
            {dbFile, QStringLiteral(".mode csv"), QStringLiteral(".import --skip 1 %1 t").arg(csv)});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        throw std::runtime_error("sqlite3 .import failed: " + p.readAllStandardError().toStdString());
    return double(t.nsecsElapsed()) / 1e9;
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
    state.counters["ratio"] = lite > 0 ? mem / lite : 0;
}

BENCHMARK(BM_MemTableCsvVsSqliteImport)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
