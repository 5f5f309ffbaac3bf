// The workbook layer against the libraries beneath it, same cells in the same run: 100,000 rows
// of 10 columns (numbers, texts, dates) written through the layer and straight through
// libxlsxwriter, and read through the layer and by libzip extracting and pugixml parsing the
// same sheet XML. Compare the items_per_second of each pair; at the end the ratios of the times
// (ours over theirs, wall clock and CPU) are printed with their goals (write at most 1.2, read at
// most 2).
#include "platform/workbook/workbook_io.h"

#include <QDir>
#include <QFile>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <pugixml.hpp>
#include <vector>
#include <xlsxwriter.h>
#include <zip.h>

using namespace qz::workbook;

namespace {

constexpr int kRows = 100000;
constexpr int kCols = 10;
constexpr double kFirstDate = 45000;

// Seconds (wall clock and CPU of the process) of each benchmark's timed iterations.
struct Times {
    double wall = 0;
    double cpu = 0;
};
// kSides is not a side but the number of them, and gives g_times its size; new sides must stand
// before it.
enum Side { WriteOurs, WriteTheirs, ReadOurs, ReadTheirs, kSides };
Times g_times[kSides];

// CPU time of all threads of the process together, so it can exceed the wall clock time when work
// runs in parallel.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// Adds the time from its construction to its end to a side (one per timed iteration).
class Timed {
public:
    explicit Timed(Side side) : side_(side), wall_(std::chrono::steady_clock::now()), cpu_(cpuSeconds()) {}
    // Declare the Timed first in an iteration: locals are destroyed in reverse order, so freeing
    // the workbook or document is then still inside the measured time.
    ~Timed() {
        g_times[side_].wall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
        g_times[side_].cpu += cpuSeconds() - cpu_;
    }
    // A copy would add the same span a second time from its own destructor.
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

private:
    Side side_;
    std::chrono::steady_clock::time_point wall_;
    double cpu_;
};

// The single static object prints in its destructor, at program exit, when the benchmarks have
// added their times.
struct PrintRatios {
    static void print(const char* what, const Times& ours, const Times& theirs, double goal) {
        // A side that a filter left out has a time of 0, and then no ratio is printed. The times
        // are sums over all iterations, so the ratio holds only while both sides run equally many.
        if (ours.wall <= 0 || theirs.wall <= 0) return;
        std::printf("%s ratio %.2f (goal <= %.1f), CPU time ratio %.2f\n", what, ours.wall / theirs.wall,
                    goal, ours.cpu / theirs.cpu);
    }
    ~PrintRatios() {
        print("write (layer / libxlsxwriter)", g_times[WriteOurs], g_times[WriteTheirs], 1.2);
        print("read (layer / libzip + pugixml)", g_times[ReadOurs], g_times[ReadTheirs], 2.0);
    }
} g_printRatios;

QString benchFile(const char* name) {
    return QDir::tempPath() + QStringLiteral("/qz_bench_workbook_") + QString::fromLatin1(name);
}

// Column kinds: 0-3 numbers, 4-6 texts, 7-9 dates.
Workbook makeWorkbook() {
    Workbook wb;
    // Relies on a new Workbook already having its first sheet.
    Sheet& s = wb.sheets[0];
    for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) {
            // Rows and columns count from 1 here but from 0 in libxlsxwriter, which is why the
            // direct version adds 1 to both. The first cell is 1 * 1.5 + 1 = 2.5 in either file.
            Cell& cell = s.cellRef(r, c);
            if (c <= 4)
                cell.value = CellValue::ofNumber(r * 1.5 + c);
            else if (c <= 7)
                cell.value = CellValue::ofText(QStringLiteral("Text %1").arg(r % 5000));
            else
                cell.value = CellValue::ofDate(kFirstDate + r % 3000);
        }
    return wb;
}

void BM_WriteThroughLayer(benchmark::State& state) {
    const QString path = benchFile("layer.xlsx");
    for (auto _ : state) {
        const Timed timed(WriteOurs);
        // Building the workbook is timed on purpose: the direct version also produces its values
        // while it writes them.
        const Workbook wb = makeWorkbook();
        saveWorkbook(wb, path);
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_WriteStraightThroughLibxlsxwriter(benchmark::State& state) {
    const QByteArray path = QFile::encodeName(benchFile("direct.xlsx"));
    for (auto _ : state) {
        const Timed timed(WriteTheirs);
        lxw_workbook* wb = workbook_new(path.constData());
        lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
        // Dates are stored as plain day numbers; only this format makes a spreadsheet show them as
        // dates.
        lxw_format* date = workbook_add_format(wb);
        format_set_num_format(date, "dd.mm.yyyy");
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                if (c < 4)
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), (r + 1) * 1.5 + c + 1, nullptr);
                else if (c < 7)
                    worksheet_write_string(ws, lxw_row_t(r), lxw_col_t(c),
                                           QStringLiteral("Text %1").arg((r + 1) % 5000).toUtf8().constData(),
                                           nullptr);
                else
                    worksheet_write_number(ws, lxw_row_t(r), lxw_col_t(c), kFirstDate + (r + 1) % 3000, date);
            }
        // This is where libxlsxwriter assembles and writes the file. It also frees the workbook
        // with its sheet and format, so none of them may be used afterwards.
        workbook_close(wb);
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

void BM_ReadThroughLayer(benchmark::State& state) {
    const QString path = benchFile("read.xlsx");
    // Written before the loop and outside any Timed, so only loading counts.
    saveWorkbook(makeWorkbook(), path);
    for (auto _ : state) {
        const Timed timed(ReadOurs);
        const Workbook wb = loadWorkbook(path);
        benchmark::DoNotOptimize(wb.sheets.first().rowCount());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

std::vector<char> extract(zip_t* z, const char* name) {
    zip_stat_t st;
    zip_stat(z, name, 0, &st);
    // One byte more than the entry, for a terminating zero. The caller passes size() - 1 to the
    // parser so that this byte is not counted as XML.
    std::vector<char> data(st.size + 1);
    zip_file_t* f = zip_fopen(z, name, 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    data[st.size] = 0;
    return data;
}

void BM_ReadLibzipAndPugixmlOnly(benchmark::State& state) {
    const QString path = benchFile("read.xlsx");
    saveWorkbook(makeWorkbook(), path);
    for (auto _ : state) {
        const Timed timed(ReadTheirs);
        zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, nullptr);
        // Texts are kept in the shared strings while the sheet's cells hold only their index, so
        // both entries are needed to cover the content the layer reads.
        for (const char* entry : {"xl/sharedStrings.xml", "xl/worksheets/sheet1.xml"}) {
            std::vector<char> data = extract(z, entry);
            pugi::xml_document doc;
            // Parses inside the buffer itself, and the document keeps pointing into it. The buffer
            // must therefore outlive doc, which its earlier declaration ensures.
            doc.load_buffer_inplace(data.data(), data.size() - 1);
            benchmark::DoNotOptimize(doc.first_child());
        }
        // Closes the archive without writing anything back.
        zip_discard(z);
    }
    state.SetItemsProcessed(state.iterations() * kRows * kCols);
}

} // namespace

// The partners of each pair need the same fixed number of iterations, because the summary divides
// summed times and not averages.
BENCHMARK(BM_WriteThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WriteStraightThroughLibxlsxwriter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadThroughLayer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadLibzipAndPugixmlOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
