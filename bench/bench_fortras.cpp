// Fortras files: 20,000 generated lines (five record codes, ten fields each) imported by
// tqzFortras without a trigger, next to the same fields cut from the same lines and inserted
// into an SQLite ":memory:" table with the same seven indexes by one prepared statement in one
// transaction; and 100,000 record lines written by GetFortras next to snprintf of the same
// fields. Compare items_per_second (lines per second) of each pair; goals: the import within
// 3x of its baseline, the writer within 5x of its.
#include "interfaces/qzFortrasSchnittstelleUnit.h"

#include "bench/bench_support.h"
#include "platform/rtl/format_settings.h"
#include "platform/text/line_file.h"
#include "schema/erp_schema.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>

namespace {

// Compares tqzFortras with plain code in both directions: reading a file of fixed-width lines into
// a table, and writing such lines from value lists. One generated description defines the fields
// for both directions, and the import file is made by the writer itself, so the two share one
// layout. The SQLite baseline takes its field positions from the parsed description, while the
// snprintf baseline repeats the layout in its format string and must be changed with it. Scope
// timers store four rates in a global array, which main turns into two ratios after all runs.
constexpr int kFortrasBenchLines = 20000;
constexpr int kFortrasBenchRecords = 100000;
const char* const kFortrasBenchCodes[] = {"a00", "b00", "c00", "d00", "e00"};

// Each code: the code itself (idx 0), four texts of 10, three integers of 6, two decimals of 9.
QStringList fortrasBenchDescription() {
    QStringList d;
    for (const char* code : kFortrasBenchCodes) {
        const QString c = QString::fromLatin1(code);
        // Two codes carry an extra option, and it is attached to field 5 alone: a00 lines start a
        // new file number, b00 lines set the current position. The SQLite baseline acts on the
        // same option texts.
        const QString extra = c == QLatin1String("a00")   ? QStringLiteral(" file_nr_inc$()$")
                              : c == QLatin1String("b00") ? QStringLiteral(" borderoposition$()")
                                                          : QString();
        d << c + QStringLiteral(":sm3 {descr$(Kennung)$}");
        for (int i = 1; i <= 4; ++i)
            d << c + QStringLiteral(":so10 {idx$(%1)$ descr$(Text %1)$ qzfield$(T%1)$}").arg(i);
        for (int i = 5; i <= 7; ++i)
            d << c + QStringLiteral(":io6 {idx$(%1)$ descr$(Zahl %1)$ qzfield$(Z%1)$%2}")
                         .arg(i)
                         .arg(i == 5 ? extra : QString());
        // arg replaces the lowest-numbered marker, so the single call fills each %1 and leaves the
        // %9 of "%9.2f" alone. A second arg call here would overwrite that part of the format.
        for (int i = 8; i <= 9; ++i)
            d << c + QStringLiteral(":fo9 {idx$(%1)$ descr$(Betrag %1)$ qzfield$(B%1)$ format$(%9.2f)$}")
                         .arg(i);
    }
    return d;
}

// The values of line n: code, four texts, three numbers, two amounts.
QStringList fortrasBenchValues(int n) {
    // All values fit their fields, so nothing is cut. For n = 7 the result is "C00", "Text1-7" to
    // "Text4-7", the numbers 54, 55 and 56, and the amounts 8.07 and 9.07.
    QStringList v;
    v << QString::fromLatin1(kFortrasBenchCodes[n % 5]).toUpper();
    for (int i = 1; i <= 4; ++i)
        v << QStringLiteral("Text%1-%2").arg(i).arg(n % 1000);
    for (int i = 5; i <= 7; ++i)
        v << QString::number((n * 7 + i) % 999999);
    for (int i = 8; i <= 9; ++i)
        v << QString::number((n % 100000) / 100.0 + i, 'f', 2);
    return v;
}

struct FortrasBenchData {
    QTemporaryDir dir;
    QString file;
    QString database;
    QStringList lines;
    FortrasBenchData() {
        // A program-wide setting, fixed before any line is written, because the amounts in
        // fortrasBenchValues always use a point whatever the locale.
        qz::rtl::formatSettings().decimalSeparator = QLatin1Char('.');
        tqzFortras f;
        f.LoadFormatfromtStrings(fortrasBenchDescription());
        for (int n = 0; n < kFortrasBenchLines; ++n)
            lines << f.GetFortras(QString::fromLatin1(kFortrasBenchCodes[n % 5]), fortrasBenchValues(n));
        file = dir.filePath(QStringLiteral("bordero.txt"));
        qz::text::saveLines(file, lines, qz::text::Encoding::Ansi);
        QDir(dir.path()).mkpath(QStringLiteral("db"));
        database = dir.filePath(QStringLiteral("db/zuvore3.add"));
        qz::schema::createErpDatabase(database);
    }
};

// Lines per second of each benchmark's last run, for the ratios printed at the end.
double gFortrasRate[4] = {0, 0, 0, 0};

// Measures from its construction to the end of the enclosing scope, so it is created after the
// setup and the loop must count iterations itself. With 20,000 lines per iteration, 3 iterations
// in 2 seconds store 30,000. The library may call a benchmark function several times; each call
// overwrites the slot.
struct FortrasRate {
    int slot;
    int perIteration;
    QElapsedTimer timer;
    qint64 iterations = 0;
    FortrasRate(int s, int n) : slot(s), perIteration(n) { timer.start(); }
    ~FortrasRate() {
        const double secs = double(timer.nsecsElapsed()) / 1e9;
        if (secs > 0 && iterations > 0) gFortrasRate[slot] = double(iterations) * perIteration / secs;
    }
};

// Built on the first call and then shared. The callers fetch it before their timed loop, so
// generating the file and the database is not measured.
FortrasBenchData& fortrasBenchData() {
    static FortrasBenchData d;
    return d;
}

void BM_FortrasImport(benchmark::State& state) {
    FortrasBenchData& d = fortrasBenchData();
    tqzAdsConnection conn;
    conn.setConnectPath(d.database);
    conn.setLoginPrompt(false);
    conn.open();
    tqzFortras f;
    f.Initialize(&conn);
    f.LoadFormatfromtStrings(fortrasBenchDescription());
    FortrasRate rate(0, kFortrasBenchLines);
    for (auto _ : state) {
        ++rate.iterations;
        f.Fortras_2_ERP(d.file);
        benchmark::DoNotOptimize(f.qzmem_fortrasdaten()->storageCount());
    }
    state.SetItemsProcessed(state.iterations() * kFortrasBenchLines);
}

// The same cut into the same columns, inserted into SQLite with the same indexes.
void BM_FortrasImportSqliteBaseline(benchmark::State& state) {
    FortrasBenchData& d = fortrasBenchData();
    tqzFortras f;
    f.LoadFormatfromtStrings(fortrasBenchDescription());
    // A reference into f, which therefore has to stay alive and keep its format while the loop
    // runs.
    const std::vector<tqzFortras::CodeInfo>& codes = f.codes();
    FortrasRate rate(1, kFortrasBenchLines);
    for (auto _ : state) {
        ++rate.iterations;
        // Every iteration starts with an empty database in memory. Creating the table and its
        // indexes and loading the file are part of the measured time.
        sqlite3* db = nullptr;
        qz::bench::check(sqlite3_open(":memory:", &db), db);
        qz::bench::check(
            sqlite3_exec(
                db,
                "CREATE TABLE d (vautoid INTEGER PRIMARY KEY, vidx INTEGER, vfilenr INTEGER, vkennung "
                "VARCHAR(5), vcurrent_borderopos INTEGER, vcurrent_idx INTEGER, vcurrent_counter INTEGER, "
                "vcurrent_value NVARCHAR(255), vqzfieldname VARCHAR(64), voptions NMEMO);"
                "CREATE INDEX i0 ON d (vfilenr, vcurrent_borderopos, vkennung, vcurrent_counter, "
                "vcurrent_idx, vqzfieldname);"
                "CREATE INDEX i1 ON d (vfilenr); CREATE INDEX i2 ON d (vcurrent_borderopos);"
                "CREATE INDEX i3 ON d (vkennung); CREATE INDEX i4 ON d (vcurrent_counter);"
                "CREATE INDEX i5 ON d (vcurrent_idx); CREATE INDEX i6 ON d (vqzfieldname);",
                nullptr, nullptr, nullptr),
            db);
        sqlite3_stmt* st = nullptr;
        qz::bench::check(
            sqlite3_prepare_v2(db,
                               "INSERT INTO d (vfilenr, vkennung, vcurrent_borderopos, vcurrent_idx, "
                               "vcurrent_counter, vcurrent_value, vqzfieldname, voptions) VALUES "
                               "(?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &st, nullptr),
            db);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        const QStringList lines = qz::text::loadLines(d.file);
        // State carried from line to line: previous starts at -1, which matches no code, so the
        // first line begins a new count. counter numbers consecutive lines of one code; as the
        // generated codes alternate, it stays at 1 with this file.
        int previous = -1, counter = 0, filenr = 0, pos = 0;
        for (const QString& line : lines) {
            int code = -1;
            // The first three characters select the code, compared without regard to case because
            // the generated values hold "A00" where the description says "a00". Lines with an
            // unknown code are skipped and leave the counter untouched.
            for (size_t c = 0; c < codes.size(); ++c)
                if (QStringView(line).left(3).compare(codes[c].vkennung, Qt::CaseInsensitive) == 0) {
                    code = int(c);
                    break;
                }
            if (code < 0) continue;
            counter = code == previous ? counter + 1 : 1;
            previous = code;
            for (const tqzFortras::FieldInfo& fi : codes[size_t(code)].fields) {
                // vposition counts from 1 and mid from 0, hence the subtraction: a field at
                // position 4 starts at index 3.
                const QString chars = line.mid(fi.vposition - 1, fi.vlength);
                // Both options act before the row is bound, so the field that carries one is
                // already stored under the new number. A new file number also sets the position
                // back to 0.
                if (fi.voptions.contains(QStringLiteral("file_nr_inc$()$"))) ++filenr, pos = 0;
                if (fi.voptions.contains(QStringLiteral("borderoposition$()"))) pos = chars.toInt();
                // Fields without a positive index, such as the code itself, are not stored. The
                // test comes after the options so that these would still take effect on such a
                // field.
                if (fi.vidx <= 0) continue;
                sqlite3_bind_int(st, 1, filenr);
                // A length of -1 lets SQLite read up to the terminating zero, which utf16()
                // supplies. The cut text below passes its byte count instead.
                sqlite3_bind_text16(st, 2, codes[size_t(code)].vkennung.utf16(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int(st, 3, pos);
                sqlite3_bind_int(st, 4, fi.vidx);
                sqlite3_bind_int(st, 5, counter);
                sqlite3_bind_text16(st, 6, chars.utf16(), int(chars.size() * 2), SQLITE_TRANSIENT);
                sqlite3_bind_text16(st, 7, fi.vqzfieldname.utf16(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text16(st, 8, fi.voptions.utf16(), -1, SQLITE_TRANSIENT);
                qz::bench::check(sqlite3_step(st), db);
                sqlite3_reset(st);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * kFortrasBenchLines);
}

void BM_FortrasGetFortras(benchmark::State& state) {
    // Set here again because this benchmark does not use fortrasBenchData and may be the only one
    // selected.
    qz::rtl::formatSettings().decimalSeparator = QLatin1Char('.');
    tqzFortras f;
    f.LoadFormatfromtStrings(fortrasBenchDescription());
    std::vector<QStringList> values;
    // The values are prepared outside the timed loop. Their number has to stay a multiple of five,
    // so that code and values belong together: for n = 1234 the loop takes list 234, and both 1234
    // and 234 leave 4 when divided by 5.
    for (int n = 0; n < 1000; ++n)
        values.push_back(fortrasBenchValues(n));
    FortrasRate rate(2, kFortrasBenchRecords);
    for (auto _ : state) {
        ++rate.iterations;
        qint64 total = 0;
        for (int n = 0; n < kFortrasBenchRecords; ++n)
            total +=
                f.GetFortras(QString::fromLatin1(kFortrasBenchCodes[n % 5]), values[size_t(n % 1000)]).size();
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFortrasBenchRecords);
}

// The same fields from the same texts: numbers read with strtoll/strtod, the line by snprintf.
void BM_FortrasSnprintfBaseline(benchmark::State& state) {
    std::vector<std::vector<QByteArray>> values;
    for (int n = 0; n < 1000; ++n) {
        std::vector<QByteArray> v;
        for (const QString& s : fortrasBenchValues(n))
            v.push_back(s.toUtf8());
        values.push_back(std::move(v));
    }
    char buf[256];
    FortrasRate rate(3, kFortrasBenchRecords);
    for (auto _ : state) {
        ++rate.iterations;
        qint64 total = 0;
        for (int n = 0; n < kFortrasBenchRecords; ++n) {
            const std::vector<QByteArray>& v = values[size_t(n % 1000)];
            // Width pads and precision cuts the texts to their fixed size. A line is 3 + 4 * 10 +
            // 3 * 6 + 2 * 9 = 79 characters, well within buf, and the numbers are parsed from text
            // on every pass, since GetFortras is handed texts too.
            total += std::snprintf(
                buf, sizeof buf, "%-3.3s%-10.10s%-10.10s%-10.10s%-10.10s%06lld%06lld%06lld%09.2f%09.2f",
                v[0].constData(), v[1].constData(), v[2].constData(), v[3].constData(), v[4].constData(),
                std::strtoll(v[5].constData(), nullptr, 10), std::strtoll(v[6].constData(), nullptr, 10),
                std::strtoll(v[7].constData(), nullptr, 10), std::strtod(v[8].constData(), nullptr),
                std::strtod(v[9].constData(), nullptr));
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kFortrasBenchRecords);
}

// No iteration count is fixed, so the library chooses one and may call a function more than once
// before the final run.
BENCHMARK(BM_FortrasImport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortrasImportSqliteBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortrasGetFortras)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FortrasSnprintfBaseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin when constructed; with
    // this setting no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // A rate stays 0 when its benchmark did not run, for example because of a filter, and then no
    // ratio is printed. The ratio is baseline over own rate: 90,000 against 30,000 lines/s gives
    // 3.00.
    if (gFortrasRate[0] > 0 && gFortrasRate[1] > 0)
        std::printf("\nimport %.0f lines/s, sqlite baseline %.0f lines/s, ratio %.2f (goal <= 3)\n",
                    gFortrasRate[0], gFortrasRate[1], gFortrasRate[1] / gFortrasRate[0]);
    if (gFortrasRate[2] > 0 && gFortrasRate[3] > 0)
        std::printf("GetFortras %.0f lines/s, snprintf baseline %.0f lines/s, ratio %.2f (goal <= 5)\n",
                    gFortrasRate[2], gFortrasRate[3], gFortrasRate[3] / gFortrasRate[2]);
    return 0;
}
