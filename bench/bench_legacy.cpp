// Reading a dBASE customer file of 100,000 records with a memo (ten fields), next to Debian's
// pgdbf turning the same file into SQL text.
#include "platform/legacy/dbf_table.h"
#include "tests/platform/legacy/dbf_builder.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cstdlib>

namespace {

// Writes a customer table and its memo file to a temporary folder once, then lets two readers
// loose on them. The first opens the table in this process and turns each value into a string; the
// second runs pgdbf through the shell. Both get the files from benchKund(), so whichever runs
// first pays for building them, before its timed loop starts.
constexpr int kBenchRecords = 100000;

struct BenchKundFile {
    QTemporaryDir dir;
    QString dbf;
    BenchKundFile() {
        std::vector<QByteArray> memos;
        for (int i = 0; i < kBenchRecords; ++i)
            memos.push_back("Info zu Kunde " + QByteArray::number(i));
        std::vector<int> blocks;
        // Fills blocks with the place of each memo; record i stores blocks[i] in INF, so the memos
        // must be laid out before the records.
        const QByteArray dbt = qz::test::dbt3Memos(memos, &blocks);
        qz::test::DbfBuilder b(0x83,
                               {{"COD", 'C', 12},
                                {"FI1", 'C', 40},
                                {"FI2", 'C', 40},
                                {"FI3", 'C', 40},
                                {"STR", 'C', 40},
                                {"LND", 'C', 3},
                                {"PLZ", 'C', 8},
                                {"ORT", 'C', 30},
                                {"TEL", 'C', 20},
                                {"INF", 'M', 10}},
                               0x02);
        for (int i = 0; i < kBenchRecords; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The literal is split after \xE1 because the following "e" would otherwise be read as
            // another hex digit. Record 57 gets the code K57 and the PLZ 12347.
            b.add({"K" + n, "M\x81ller GmbH " + n, "Zweigstelle",
                   "Hauptstra\xE1"
                   "e " +
                       n,
                   "Hof 2", "D", "1234" + n.right(1), "K\x94ln", "0221 " + n,
                   QByteArray::number(blocks[static_cast<size_t>(i)])});
        }
        dbf = QDir(dir.path()).filePath("KUND.DBF");
        qz::test::DbfBuilder::write(dbf, b.bytes());
        qz::test::DbfBuilder::write(QDir(dir.path()).filePath("KUND.DBT"), dbt);
    }
};

BenchKundFile& benchKund() {
    static BenchKundFile file;
    return file;
}

void BM_DbfReadAllValues(benchmark::State& state) {
    const QString path = benchKund().dbf;
    for (auto _ : state) {
        // Opening the table is inside the loop and so part of the time.
        const qz::legacy::DbfTable t(path);
        qint64 chars = 0;
        const int fields = static_cast<int>(t.fields().size());
        for (int r = 0; r < t.recordCount(); ++r)
            for (int f = 0; f < fields; ++f)
                chars += t.value(r, f).toString().size();
        // Using the total keeps the compiler from dropping the reads.
        benchmark::DoNotOptimize(chars);
    }
}
BENCHMARK(BM_DbfReadAllValues)->Unit(benchmark::kMillisecond);

void BM_PgdbfSqlText(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(benchKund().dbf);
    const QByteArray memo = QFile::encodeName(QDir(benchKund().dir.path()).filePath("KUND.DBT"));
    const QByteArray command = "pgdbf -m '" + memo + "' '" + path + "' > /dev/null";
    // Checked first, so that a missing program skips the case instead of timing a failing shell
    // command.
    if (std::system("command -v pgdbf > /dev/null") != 0) {
        state.SkipWithError("pgdbf is not installed");
        return;
    }
    // The work happens in a child process, so it shows in the real time, not in this process's CPU
    // time.
    for (auto _ : state)
        benchmark::DoNotOptimize(std::system(command.constData()));
}
BENCHMARK(BM_PgdbfSqlText)->Unit(benchmark::kMillisecond);

} // namespace
