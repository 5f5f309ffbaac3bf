// Reports: a 1,000-page report (40,000 rows, four fields a row) laid out by the band engine and
// written as PDF, next to drawing the same texts at the same places straight onto a QPdfWriter
// in the same run (goal: within 2x); and the AES-256 encryption of that PDF through libqpdf next
// to the qpdf command on the same file (goal: within 1.2x). items_per_second counts pages; the
// two pairs are read side by side.
#include "platform/memtable/mem_table.h"
#include "platform/report/report.h"
#include "platform/report/report_output.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <benchmark/benchmark.h>

using namespace qz::report;
using qz::rtl::Variant;

namespace {

// At 40 rows a page this gives the 1,000 pages that both encryption benchmarks count as a literal;
// change it or the detail height and those figures must follow.
constexpr int kReportBenchRows = 40000;
constexpr double kReportBenchDetailHeight = 6.4; // 40 rows a page

// The report points to pipe and pipe points to rows, so an object of this type must stay where it
// was built. The member order lets the report go first and the rows last.
struct ReportBenchData {
    qz::memtable::MemTable rows;
    Pipeline pipe;
    Report report;
    ReportBenchData() {
        using qz::db::FieldType;
        rows.fieldDefs().add(QStringLiteral("NR"), FieldType::Integer);
        rows.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 40);
        rows.fieldDefs().add(QStringLiteral("ORT"), FieldType::String, 40);
        rows.fieldDefs().add(QStringLiteral("BETRAG"), FieldType::Float);
        rows.open();
        // The row for i = 100 holds 101, "Spedition 100 GmbH", "Hamburg 3" and 125.0.
        for (int i = 0; i < kReportBenchRows; ++i)
            rows.appendRecord({Variant(i + 1), Variant(QStringLiteral("Spedition %1 GmbH").arg(i)),
                               Variant(QStringLiteral("Hamburg %1").arg(i % 97)), Variant(i * 1.25)});
        // Bands and elements refer to the pipeline by this text, so the name has to match the
        // "ROWS" used below.
        pipe.name = QStringLiteral("ROWS");
        pipe.dataset = &rows;
        report.pipelines << &pipe;
        ReportTemplate& t = report.Template();
        // An element gets the pipeline only when it names a field; labels and the page number stay
        // unbound.
        auto text = [](ElementKind kind, double left, const QString& value, const QString& field = {}) {
            Element e;
            e.kind = kind;
            e.left = left;
            e.width = 45;
            e.text = value;
            e.field = field;
            e.pipeline = field.isEmpty() ? QString() : QStringLiteral("ROWS");
            return e;
        };
        Element page = text(ElementKind::Variable, 150, {});
        page.variable = VariableKind::Page;
        Element amount = text(ElementKind::DBText, 140, {}, QStringLiteral("BETRAG"));
        amount.format = QStringLiteral("#,##0.00");
        amount.alignment = 0x0002;
        // Only the detail band names the pipeline. The header holds a fixed label and the footer
        // the page number.
        t.bands << Band{BandKind::PageHeader,
                        10,
                        {},
                        {},
                        false,
                        {text(ElementKind::Label, 0, QStringLiteral("Liste"))}}
                << Band{BandKind::Detail,
                        kReportBenchDetailHeight,
                        QStringLiteral("ROWS"),
                        {},
                        false,
                        {text(ElementKind::DBText, 0, {}, QStringLiteral("NR")),
                         text(ElementKind::DBText, 20, {}, QStringLiteral("NAME")),
                         text(ElementKind::DBText, 80, {}, QStringLiteral("ORT")), amount}}
                << Band{BandKind::PageFooter, 8, {}, {}, false, {page}};
    }
};

// Built on the first call and then shared. The benchmarks call it before their loops, so filling
// 40,000 rows is not timed.
ReportBenchData& reportBenchData() {
    static ReportBenchData data;
    return data;
}

void BM_ReportEngineToPdf(benchmark::State& state) {
    ReportBenchData& d = reportBenchData();
    qint64 pages = 0;
    // Each pass lays the report out anew and then writes it, so the time covers both steps.
    for (auto _ : state) {
        const RenderedDocument doc = d.report.render();
        const QByteArray pdf = drawPdf(doc, d.report.pdf);
        benchmark::DoNotOptimize(pdf.size());
        pages += doc.pages.size();
    }
    state.SetItemsProcessed(pages);
}

// The baseline: the same texts at the same places, drawn directly (fonts set per text as ours).
void BM_QPdfWriterSameTexts(benchmark::State& state) {
    ReportBenchData& d = reportBenchData();
    // Laid out once, outside the loop: the baseline pays for drawing only, and the engine's layout
    // work shows up as part of the difference.
    const RenderedDocument doc = d.report.render();
    qint64 pages = 0;
    for (auto _ : state) {
        QByteArray out;
        QBuffer buf(&out);
        buf.open(QIODevice::WriteOnly);
        {
            // The inner block ends the painter first and the writer after it. Only then is the PDF
            // complete, so the size is read outside the block.
            QPdfWriter w(&buf);
            w.setResolution(1200);
            w.setPageSize(QPageSize(QSizeF(doc.pageWidth, doc.pageHeight), QPageSize::Millimeter));
            w.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter p(&w);
            // Dots per millimetre at the resolution set above: 25.4 mm becomes 1200 dots. With
            // zero margins the positions count from the corner of the page.
            const double s = 1200 / 25.4;
            for (int i = 0; i < doc.pages.size(); ++i) {
                // The painter already starts on a first page; a call for i = 0 would leave that
                // one blank.
                if (i > 0) w.newPage();
                for (const RenderItem& it : doc.pages[i].items) {
                    p.setFont(reportFont(it.font));
                    p.drawText(QRectF(it.rect.left() * s, it.rect.top() * s, it.rect.width() * s,
                                      it.rect.height() * s),
                               int(it.alignment), it.text);
                }
            }
        }
        benchmark::DoNotOptimize(out.size());
        pages += doc.pages.size();
    }
    state.SetItemsProcessed(pages);
}

// Rendered and drawn on the first call only, so both encryption benchmarks work on identical bytes
// and neither times the making of them.
QByteArray reportBenchPdf() {
    static const QByteArray pdf = drawPdf(reportBenchData().report.render(), PdfSettings());
    return pdf;
}

void BM_ReportEncryptLibqpdf(benchmark::State& state) {
    PdfSettings s;
    s.encrypt = true;
    s.ownerPassword = QStringLiteral("owner");
    const QByteArray pdf = reportBenchPdf();
    for (auto _ : state)
        benchmark::DoNotOptimize(finishPdf(pdf, s).size());
    // Counts 1,000 pages per iteration without looking into the PDF.
    state.SetItemsProcessed(state.iterations() * 1000);
}

// The qpdf command on the same file, from file to file (its own start included).
void BM_QpdfCommandEncrypt(benchmark::State& state) {
    const QString in = QDir::tempPath() + QStringLiteral("/qz_bench_report.pdf");
    const QString out = QDir::tempPath() + QStringLiteral("/qz_bench_report_enc.pdf");
    QFile f(in);
    f.open(QIODevice::WriteOnly);
    f.write(reportBenchPdf());
    // Closing flushes the buffered bytes, which must be on disk before another process reads the
    // file.
    f.close();
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        // After --encrypt, qpdf takes the user password, the owner password and the key length in
        // that order; "--" ends the group, and the two file names follow. The owner password is
        // the same as on the libqpdf side.
        p.start(QStringLiteral("qpdf"),
                {QStringLiteral("--encrypt"), QString(), QStringLiteral("owner"), QStringLiteral("256"),
                 QStringLiteral("--modify=none"), QStringLiteral("--"), in, out});
        // -1 waits without a limit; the default would give up after 30 seconds.
        p.waitForFinished(-1);
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    // Removed only after the last iteration, since all of them read the same input and overwrite
    // the same output.
    QFile::remove(in);
    QFile::remove(out);
}

} // namespace

// Two passes are enough here, as each one already covers 1,000 pages.
BENCHMARK(BM_ReportEngineToPdf)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_QPdfWriterSameTexts)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ReportEncryptLibqpdf)->Unit(benchmark::kMillisecond)->Iterations(3);
// The work happens in a child process, whose CPU time is not counted as this thread's, so the
// elapsed time is handed over by hand.
BENCHMARK(BM_QpdfCommandEncrypt)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

int main(int argc, char** argv) {
    // Qt picks its platform plugin when the application is constructed, so this must come first.
    // Offscreen lets the program run without a display; a value already set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Fonts and text drawing need a QGuiApplication, so it exists before a benchmark runs. It also
    // takes Qt's own options out of argv, and what neither Qt nor the benchmark library knows ends
    // the program with 1.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
