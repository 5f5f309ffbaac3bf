// The report layer against independent readers: pdftotext/pdfinfo for PDFs, QImageReader for
// images, openpyxl for xlsx, unrtf for RTF.
#include "platform/memtable/mem_table.h"
#include "platform/report/report.h"
#include "platform/report/report_output.h"
#include "platform/report/report_preview.h"
#include "tests/platform/report/report_ipp_printer.h"
#include "tests/support/artefacts.h"
#include "tests/support/image_bytes.h"
#include "tests/support/office_programs.h"
#include "tests/support/qt_application_env.h"
#include "tests/support/qt_print.h"
#include "tests/support/utf8.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QKeyEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::test::q;
using namespace qz::report;
using qz::rtl::Variant;

namespace {

// Blocks until the program ends, for at most 60 seconds, and returns only its standard output,
// decoded as UTF-8. A program that cannot start yields an empty string, so a missing tool shows up
// as a failed text expectation in the caller.
QString reportRun(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(60000);
    if (exitCode) *exitCode = p.exitCode();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A non-empty field also binds the element to the KUNDEN pipeline; with an empty field the element
// stays unbound. The name is the text or, without one, the field, so a page number element built
// from neither has an empty name. Callers overwrite the fixed size of 60 by 5 where it matters.
Element reportText(ElementKind kind, double left, double top, const QString& text,
                   const QString& field = {}) {
    Element e;
    e.kind = kind;
    e.left = left;
    e.top = top;
    e.width = 60;
    e.height = 5;
    e.text = text;
    e.field = field;
    if (!field.isEmpty()) e.pipeline = QStringLiteral("KUNDEN");
    e.name = text.isEmpty() ? field : text;
    return e;
}

// Customers grouped by town, with page numbers and a sum per town.
ReportTemplate reportCustomerTemplate() {
    ReportTemplate t;
    t.name = q("Kundenliste");
    // The braces follow the order of Band's members: kind, height, pipeline, group field, a flag,
    // elements. The detail band below fills the pipeline, and the two group bands fill the group
    // field with ORT.
    Band header{BandKind::PageHeader,
                10,
                {},
                {},
                false,
                {reportText(ElementKind::Label, 0, 0, q("Kundenliste Köln"))}};
    Element page = reportText(ElementKind::Variable, 120, 0, {});
    page.variable = VariableKind::Page;
    Element pages = reportText(ElementKind::Variable, 140, 0, {});
    pages.variable = VariableKind::Pages;
    Band footer{BandKind::PageFooter, 8, {}, {}, false, {page, pages}};
    Band group{
        BandKind::GroupHeader, 7,     {},
        QStringLiteral("ORT"), false, {reportText(ElementKind::DBText, 0, 0, {}, QStringLiteral("ORT"))}};
    // Bound to BETRAG like the amount in the detail band, but as a Sum variable in the group
    // footer it prints one total for each town.
    Element sum = reportText(ElementKind::Variable, 100, 0, {}, QStringLiteral("BETRAG"));
    sum.variable = VariableKind::Sum;
    sum.format = QStringLiteral("#,##0.00");
    sum.alignment = 0x0002;
    Band groupFooter{BandKind::GroupFooter, 7,     {},
                     QStringLiteral("ORT"), false, {reportText(ElementKind::Label, 0, 0, q("Summe")), sum}};
    // Shares left edge, width, format and alignment with the sum above, so that the amounts and
    // their total stand in one column.
    Element amount = reportText(ElementKind::DBText, 100, 0, {}, QStringLiteral("BETRAG"));
    amount.format = QStringLiteral("#,##0.00");
    amount.alignment = 0x0002;
    Band detail{BandKind::Detail,
                6,
                QStringLiteral("KUNDEN"),
                {},
                false,
                {reportText(ElementKind::DBText, 10, 0, {}, QStringLiteral("NAME")), amount}};
    // The value is found by name in the report's parameters, so this string has to match the key
    // that SetUp() inserts.
    Element param = reportText(ElementKind::Variable, 0, 0, {});
    param.variable = VariableKind::Parameter;
    param.parameter = QStringLiteral("qzrbp_vrax3version");
    Band summary{BandKind::Summary, 8, {}, {}, false, {param}};
    // The tests address bands by index: bands[2] is the detail band, which several of them extend
    // or empty. Inserting a band before it would redirect those changes without a compile error.
    t.bands = {header, group, detail, groupFooter, summary, footer};
    return t;
}

// Gives each test a fresh directory, an empty open table with the fields NAME, ORT and BETRAG, and
// a report that prints it through the customer template. The report holds a pointer to the
// pipeline, and the pipeline one to the table; because members are destroyed in reverse order,
// report has to stay declared after both.
class ReportFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here makes googletest skip the test body, so no test runs without the
        // widget application or the directory.
        ASSERT_TRUE(qz::test::ensureWidgetApp());
        ASSERT_TRUE(dir.isValid());
        using qz::db::FieldType;
        // The order of these definitions is the order of the values that appendRecord() gets in
        // fill() and in the tests. The fields are defined before open().
        kunden.fieldDefs().add(QStringLiteral("NAME"), FieldType::String, 40);
        kunden.fieldDefs().add(QStringLiteral("ORT"), FieldType::String, 40);
        kunden.fieldDefs().add(QStringLiteral("BETRAG"), FieldType::Float);
        kunden.open();
        pipe.name = QStringLiteral("KUNDEN");
        pipe.dataset = &kunden;
        report.pipelines << &pipe;
        report.Template() = reportCustomerTemplate();
        report.parameters.insert(QStringLiteral("qzrbp_vrax3version"), QStringLiteral("3.0.0"));
    }
    // The first rows / 2 records belong to Aachen, the rest to Bonn, so each town is one unbroken
    // run and makes one group. The division rounds down: 45 rows give 22 and 23, and a single row
    // goes to Bonn. Each amount is 1.5, which makes the sums easy to work out.
    void fill(int rows) {
        for (int i = 0; i < rows; ++i)
            kunden.appendRecord({Variant(q("Kunde %1").arg(i + 1)),
                                 Variant(i < rows / 2 ? q("Aachen") : q("Bonn")), Variant(1.5)});
    }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    qz::memtable::MemTable kunden;
    Pipeline pipe;
    Report report;
};

} // namespace

TEST(ReportTemplate, RoundTripsAndRefusesForeignNewerAndBrokenBytes) {
    ReportTemplate t = reportCustomerTemplate();
    t.page.landscape = true;
    Element sub;
    sub.kind = ElementKind::SubReport;
    // The sub-report carries a file name and an embedded template at once, so the round trip has
    // to keep both.
    sub.subFile = q("[auto]positionen.rtm");
    sub.sub = std::make_shared<ReportTemplate>();
    sub.sub->bands << Band{BandKind::Detail, 5, QStringLiteral("POS"), {}, false, {}};
    t.bands[2].elements << sub;
    const ReportTemplate back = ReportTemplate::fromBytes(t.toBytes(), q("t.rtm"));
    // Comparing the bytes of a second writing covers whatever toBytes() emits without comparing
    // the structures member by member. The checks after it look at single values, because
    // something that the writer left out would be missing on both sides.
    EXPECT_EQ(back.toBytes(), t.toBytes());
    EXPECT_TRUE(back.page.landscape);
    ASSERT_EQ(const_cast<ReportTemplate&>(back).subReports().size(), 1);
    EXPECT_EQ(back.bands[2].elements.last().sub->bands[0].pipeline, q("POS"));

    struct Case {
        QByteArray bytes;
        // Only the start of the message is compared, so wording after it, such as the column
        // number, may vary.
        const char* expected;
    } cases[] = {
        {QByteArray("TPF0\x0bTppReport"), "x.rtm: a binary template of the Windows report library"},
        {QByteArray("<qzreport version=\"2\"/>"), "x.rtm: the report template has format version 2"},
        {QByteArray("<qzreport version=\"1\">\n  <band kind=\"detail\">\n</qzreport>"),
         "x.rtm: the report template is not well-formed XML (line 3, column"},
        {QByteArray("<other/>"), "x.rtm: not a report template"},
        {QByteArray("<qzreport version=\"1\"><band kind=\"wrong\"/></qzreport>"),
         "x.rtm: unknown band \"wrong\""},
    };
    // Sub-reports nested n levels deep.
    const auto nested = [](int n) {
        // Each repetition opens a template, a band and a subreport element, and the closing tags
        // are repeated as often. An empty template sits in the middle, so nested(n) holds n
        // sub-reports and n + 1 templates.
        const QByteArray open = "<qzreport version=\"1\"><band kind=\"detail\"><element kind=\"subreport\">";
        return open.repeated(n) + "<qzreport version=\"1\"/>" +
               QByteArray("</element></band></qzreport>").repeated(n);
    };
    // The two sides of the limit: 32 levels still load, and 33 is the first depth that is refused.
    EXPECT_EQ(ReportTemplate::fromBytes(nested(32), q("x.rtm")).bands.size(), 1);
    const Case deep{nested(33), "x.rtm: sub-reports nested deeper than 32 levels"};
    for (const Case& c : {cases[0], cases[1], cases[2], cases[3], cases[4], deep}) {
        try {
            ReportTemplate::fromBytes(c.bytes, q("x.rtm"));
            // Reached only when nothing was thrown; without it an accepted broken template would
            // pass unnoticed.
            ADD_FAILURE() << c.expected;
        } catch (const ETemplateError& e) {
            EXPECT_TRUE(e.message().startsWith(QString::fromUtf8(c.expected))) << e.message().toStdString();
        }
    }
}

TEST_F(ReportFixture, PdfHasBandTextsPagesMetadataAndSecurity) {
    fill(100);
    report.pdf.title = q("Rechnung 4711");
    report.pdf.subject = q("Betreff Ä");
    report.pdf.author = q("Norquell GmbH, DE-50667 Köln | Eva");
    report.pdf.creator = q("Norquell ERP Solutions");
    // The readers below are given no password, so the encrypted file still has to open for them
    // without one.
    report.pdf.encrypt = true;
    report.DeviceType = QStringLiteral("PDF");
    report.TextFileName = path(q("k.pdf"));
    report.Print();
    const QString info = reportRun(QStringLiteral("pdfinfo"), {report.TextFileName});
    EXPECT_TRUE(info.contains(q("Title:           Rechnung 4711"))) << info.toStdString();
    EXPECT_TRUE(info.contains(q("Subject:         Betreff Ä")));
    EXPECT_TRUE(info.contains(q("Author:          Norquell GmbH, DE-50667 Köln | Eva")));
    EXPECT_TRUE(info.contains(q("Creator:         Norquell ERP Solutions")));
    EXPECT_TRUE(info.contains(q("Producer:        Norquell ERP Solutions")));
    EXPECT_TRUE(info.contains(
        q("Encrypted:       yes (print:yes copy:yes change:no addNotes:yes algorithm:AES-256)")))
        << info.toStdString();
    // Takes what follows the first "Pages:" up to the end of that line. If pdfinfo printed no such
    // line, toInt() gives 0 and the check for at least three pages fails.
    const QString pagesLine = info.section(q("Pages:"), 1).section(QLatin1Char('\n'), 0, 0).trimmed();
    const int pages = pagesLine.toInt();
    EXPECT_GE(pages, 3);
    const QString text = reportRun(QStringLiteral("pdftotext"),
                                   {QStringLiteral("-layout"), report.TextFileName, QStringLiteral("-")});
    // The title is in the page header, so it has to appear exactly once on each page.
    EXPECT_EQ(text.count(q("Kundenliste Köln")), pages) << text.toStdString();
    EXPECT_TRUE(text.contains(q("Kunde 100")));
    // Each town has 50 of the 100 records, and 50 times 1.5 is 75, printed with a decimal comma.
    EXPECT_TRUE(text.contains(q("75,00"))) << "sum of a town";
    EXPECT_TRUE(text.contains(q("3.0.0"))) << "parameter in the summary";
    // arg() replaces both places of %1, so with three pages the pattern looks for "3", blanks and
    // "3". Only on the last page are the page number and the page count equal.
    EXPECT_TRUE(text.contains(QRegularExpression(q("\\b%1 +%1\\b").arg(pages))))
        << "page n of n on the last page";
    // The owner password is the document's own: another run encrypts with another one.
    const QByteArray a = report.pdfBytes(report.render());
    EXPECT_NE(a, report.pdfBytes(report.render()));
    const QString fonts = reportRun(QStringLiteral("pdffonts"), {report.TextFileName});
    EXPECT_TRUE(fonts.contains(q("CID TrueType      Identity-H       yes")))
        << "embedded: " << fonts.toStdString();
}

TEST_F(ReportFixture, StretchingMemoGrowsItsBandAndBreaksPages) {
    Element memo = reportText(ElementKind::Memo, 0, 0, {}, QStringLiteral("NAME"));
    // A width of 20 is too narrow for the long name, so the text wraps and the memo has to grow
    // beyond its initial height of 5.
    memo.stretch = true;
    memo.width = 20;
    report.Template().bands[2].elements = {memo};
    kunden.appendRecord({Variant(q("ein sehr langer Name der umbrechen muss und noch viel weiter geht")),
                         Variant(q("Aachen")), Variant(1.0)});
    kunden.appendRecord({Variant(q("kurz")), Variant(q("Aachen")), Variant(1.0)});
    const RenderedDocument doc = report.render();
    QList<RenderItem> texts;
    // Items that come from a record have a row number of 0 or more. Headers and footers on the
    // same page have a negative one, which is why exactly two items are left.
    for (const RenderItem& it : doc.pages[0].items)
        if (it.row >= 0) texts << it;
    ASSERT_EQ(texts.size(), 2);
    EXPECT_GT(texts[0].rect.height(), 10);
    // The second record has to start below the grown first one and not at the fixed band height.
    // The 0.01 allows for floating-point rounding.
    EXPECT_GE(texts[1].rect.top(), texts[0].rect.bottom() - 0.01);
}

TEST_F(ReportFixture, ImagesTextRtfAndSpreadsheets) {
    fill(60);
    // Image formats give one file per page and the returned list names them in page order; the
    // second page gets _2 before the suffix.
    const QStringList pngs = report.writeDocument(report.render(), QStringLiteral("PNG"), path(q("k.png")));
    ASSERT_GE(pngs.size(), 2);
    EXPECT_EQ(pngs[1], path(q("k_2.png")));
    QImageReader png(pngs[1]);
    EXPECT_EQ(png.format(), QByteArray("png"));
    // A4 is 210 mm wide: 210 / 25.4 * 150 is about 1240 pixels, with 2 left for rounding.
    EXPECT_NEAR(png.size().width(), 1240, 2); // A4 at 150 dpi
    QImageReader jpg(report.writeDocument(report.render(), QStringLiteral("JPEG"), path(q("k.jpg")))[0]);
    EXPECT_EQ(jpg.format(), QByteArray("jpeg"));
    QImageReader gif(report.writeDocument(report.render(), QStringLiteral("GIF"), path(q("k.gif")))[0]);
    EXPECT_EQ(gif.format(), QByteArray("gif"));
    // The format alone does not show that the picture data is sound, so the image is decoded as
    // well.
    EXPECT_FALSE(gif.read().isNull());

    report.writeDocument(report.render(), QStringLiteral("TextFile"), path(q("k.txt")));
    QFile txt(path(q("k.txt")));
    ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(txt.readAll());
    // In plain text the horizontal positions become columns: the name at left 10 is indented by
    // four blanks, and the amount follows after a variable number of them.
    EXPECT_TRUE(text.contains(QRegularExpression(q("\\n    Kunde 1 +1,50\\n"))))
        << text.left(400).toStdString();
    // A form feed separates the pages in the text file.
    EXPECT_TRUE(text.contains(QLatin1Char('\f')));

    // The DOC device writes RTF under the .doc name, which is why unrtf can read it.
    report.writeDocument(report.render(), QStringLiteral("DOC"), path(q("k.doc")));
    // unrtf writes its text in Latin-1.
    QProcess unrtf;
    // Started by hand and not through reportRun(), which decodes UTF-8 and would spoil the "ö" in
    // Latin-1 output.
    unrtf.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), path(q("k.doc"))});
    unrtf.waitForFinished(60000);
    const QString rtf = QString::fromLatin1(unrtf.readAllStandardOutput());
    EXPECT_TRUE(rtf.contains(q("Kundenliste Köln"))) << rtf.left(300).toStdString();
    EXPECT_TRUE(rtf.contains(q("Kunde 60")));

    report.writeDocument(report.render(), QStringLiteral("XlsxData"), path(q("d.xlsx")));
    report.writeDocument(report.render(), QStringLiteral("XLSReport"), path(q("r.xls")));
    // The data file holds records only: 60 rows for 60 records, with no heading row, and the
    // amount as a number in column 2. The report file holds the printed layout, so its first row
    // is the page header. It is passed as an open file because openpyxl refuses a file name ending
    // in .xls, whatever the content.
    const QString script = q("import openpyxl,sys\n"
                             "d=openpyxl.load_workbook(sys.argv[1]).active\n"
                             "print(d.max_row, d.cell(1,1).value, d.cell(60,2).value)\n"
                             "r=openpyxl.load_workbook(open(sys.argv[2],'rb')).active\n"
                             "print([c.value for c in r[1] if c.value])\n");
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"),
             {QStringLiteral("-c"), script, path(q("d.xlsx")), path(q("r.xls"))}); // Debian's, with openpyxl
    py.waitForFinished(60000);
    // Standard error is appended so that a Python traceback, for instance when openpyxl is
    // missing, appears in the failure message.
    const QString out = QString::fromUtf8(py.readAllStandardOutput() + py.readAllStandardError());
    EXPECT_TRUE(out.startsWith(q("60 Kunde 1 1.5\n"))) << out.toStdString();
    EXPECT_TRUE(out.contains(q("'Kundenliste Köln'"))) << out.toStdString();
}

// The data export turns a printed text into a number only when it is one in the report's number
// format; gnumeric shows a number in its general format ("1234.56", a negative one with its own
// minus sign U+2212) and a text as printed.
TEST_F(ReportFixture, DataSpreadsheetKeepsDatesCodesAndOddTextsAsPrinted) {
    // A single band with a single field makes each record one cell, so the cells gnumeric shows
    // line up one to one with the cases.
    ReportTemplate t;
    t.name = q("Codes");
    t.bands = {Band{BandKind::Detail,
                    6,
                    QStringLiteral("KUNDEN"),
                    {},
                    false,
                    {reportText(ElementKind::DBText, 10, 0, {}, QStringLiteral("NAME"))}}};
    report.Template() = t;
    struct Case {
        const char* printed;
        const char* shown;
    };
    // The dot groups thousands and the comma marks decimals. "1.234,56" is therefore a number,
    // while "12.34" and "1234.567" have groups of the wrong length and stay text. "01067" would
    // lose its leading zero as a number, though "0,25" and "0" are accepted. INF, NAN and the
    // exponent form are what a general number parser might take, but the report's format does not.
    const Case cases[] = {
        {"24.12.2023", "24.12.2023"},
        {"01.03.2024", "01.03.2024"},
        {"01067", "01067"},
        {"1.2.3", "1.2.3"},
        {"INF", "INF"},
        {"NAN", "NAN"},
        {"12.34", "12.34"},
        {"1234.567", "1234.567"},
        {"1,5e3", "1,5e3"},
        {"1.234,56", "1234.56"},
        {"-3,5", "\u22123.5"},
        {"0,25", "0.25"},
        {"0", "0"},
        {"1.000.000", "1000000"},
        {"42", "42"},
    };
    for (const Case& c : cases)
        kunden.appendRecord({Variant(q(c.printed)), Variant(q("Bonn")), Variant(0.0)});
    const QString file = path(q("codes.xlsx"));
    report.writeDocument(report.render(), QStringLiteral("XlsxData"), file);
    const QStringList shown = qz::test::gnumericShows(file);
    // The size is asserted first because the loop indexes shown by the positions in cases.
    ASSERT_EQ(shown.size(), qsizetype(std::size(cases))) << shown.join(u'\n').toStdString();
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(shown[qsizetype(i)].toStdString(), cases[i].shown) << cases[i].printed;
}

TEST_F(ReportFixture, UnknownPipelineOrFieldIsNamed) {
    // reportText() names the element after its field, so FEHLT appears twice in the expected
    // message: in front of the colon and as the missing field.
    report.Template().bands[2].elements << reportText(ElementKind::DBText, 0, 0, {}, QStringLiteral("FEHLT"));
    fill(1);
    try {
        report.render();
        ADD_FAILURE();
    } catch (const ETemplateError& e) {
        EXPECT_EQ(e.message(), q("FEHLT: pipeline \"KUNDEN\" has no field \"FEHLT\""));
    }
}

TEST_F(ReportFixture, InvisiblePipelinePrintsNoRecordsAndCode128HasCheckDigit) {
    fill(3);
    // The records are still in the table; only the pipeline is switched off, so no item with a row
    // number may appear.
    pipe.visible = false;
    const RenderedDocument doc = report.render();
    for (const RenderItem& it : doc.pages[0].items)
        EXPECT_LT(it.row, 0);
    // "Hi": start B (104), H=40, i=73, check (104+40+73*2)%103=84, stop.
    const QList<int> m = code128Modules(q("Hi"));
    // Start, two letters and check digit have six widths each, and the stop pattern has seven: 31
    // in all.
    EXPECT_EQ(m.size(), 6 * 4 + 7);
    // Skips start, "H" and "i", three times six widths, to reach the check symbol.
    EXPECT_EQ(m.mid(18, 6), (QList<int>{1, 2, 4, 1, 1, 2})); // pattern 84
}

TEST_F(ReportFixture, PreviewPagesZoomAndScreenshot) {
    fill(100);
    PreviewWindow w(&report, report.render());
    w.show();
    EXPECT_GE(w.pageCount(), 3);
    // Pages count from 0, so one Page Down from the first page leads to 1 and End to pageCount() -
    // 1. sendEvent() delivers the key before it returns, so the result can be checked at once.
    QKeyEvent down(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
    QApplication::sendEvent(&w, &down);
    EXPECT_EQ(w.currentPage(), 1);
    QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
    QApplication::sendEvent(&w, &end);
    EXPECT_EQ(w.currentPage(), w.pageCount() - 1);
    w.zoomBox()->setCurrentText(q("50 %"));
    EXPECT_EQ(w.zoomPercent(), 50);
    const QString artefacts = qz::test::artefactsDir();
    QDir().mkpath(artefacts);
    // The picture goes to the artefacts directory and not to the fixture's temporary one, which is
    // removed after the test.
    EXPECT_TRUE(w.grab().save(artefacts + q("/report_preview.png")));
}

TEST_F(ReportFixture, UnknownPrinterIsNamed) {
    fill(1);
    report.DeviceType = QStringLiteral("Printer");
    // No printer is expected to have this name. Print() has to raise an error that names it.
    report.printer.printerName = q("qz-kein-drucker");
    try {
        report.Print();
        ADD_FAILURE();
    } catch (const EReportError& e) {
        EXPECT_TRUE(e.message().startsWith(q("Printer \"qz-kein-drucker\""))) << e.message().toStdString();
    }
}

TEST_F(ReportFixture, PrintsToAnIppPrinterWithCopiesBinAndJobName) {
    qz::test::ReportIppPrinter printer;
    fill(45);
    report.DeviceType = QStringLiteral("Printer");
    // The printer is addressed by its URI in place of a name, so the job goes to this test
    // printer.
    report.printer.printerName = printer.uri();
    report.printer.copies = 2;
    report.printer.binName = QStringLiteral("tray-2");
    report.printer.documentName = q("Rechnung-4711");
    report.Print();
    const QList<qz::test::ReportIppPrinter::Job> jobs = printer.jobs();
    // Two copies are one job with a copy count of 2, not two jobs.
    ASSERT_EQ(jobs.size(), 1);
    EXPECT_EQ(jobs[0].name, q("Rechnung-4711"));
    EXPECT_EQ(jobs[0].copies, 2);
    EXPECT_EQ(jobs[0].slot, q("tray-2"));
    QFile f(path(q("job.pdf")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jobs[0].document);
    // Closing flushes the buffered data, which pdftotext needs to find in the file.
    f.close();
    const QString text = reportRun(QStringLiteral("pdftotext"), {path(q("job.pdf")), QStringLiteral("-")});
    // The last record shows that the document arrived to its end.
    EXPECT_TRUE(text.contains(q("Kunde 45"))) << text.left(200).toStdString();
}

TEST_F(ReportFixture, ImagesFromBlobFieldsAndFiles) {
    qz::memtable::MemTable pics;
    pics.fieldDefs().add(QStringLiteral("BILD"), qz::db::FieldType::Blob);
    pics.open();
    QImage red(20, 10, QImage::Format_RGB32);
    red.fill(Qt::red);
    pics.appendRecord({Variant(qz::test::imageBytes(red, "PNG"))});
    ASSERT_TRUE(red.save(path(q("logo.png"))));
    // The report keeps a pointer to this local pipeline, and the pipeline one to the local table,
    // so nothing may render the report after this test's body has ended.
    Pipeline pp{QStringLiteral("BILDER"), &pics};
    report.pipelines << &pp;
    Element fromBlob;
    fromBlob.kind = ElementKind::Image;
    fromBlob.pipeline = QStringLiteral("BILDER");
    fromBlob.field = QStringLiteral("BILD");
    Element fromFile = fromBlob;
    fromFile.imageFile = path(q("logo.png"));
    fromFile.left = 50;
    // Replaces the whole template, so the one record leaves exactly two items on the page, both
    // images.
    report.Template().bands = {
        Band{BandKind::Detail, 20, QStringLiteral("BILDER"), {}, false, {fromBlob, fromFile}}};
    const RenderedDocument doc = report.render();
    ASSERT_EQ(doc.pages[0].items.size(), 2);
    for (const RenderItem& it : doc.pages[0].items) {
        EXPECT_EQ(it.kind, RenderItem::Image);
        EXPECT_EQ(it.image.size(), QSize(20, 10));
    }
    const QImage page = pageImage(doc, 0, 150);
    // Converts 12 mm to pixels at 150 dpi: 12 / 25.4 * 150 is 70.9, cut to 70. That point lies
    // inside the first image; the second one starts 50 further right.
    EXPECT_EQ(page.pixelColor(int(12 / 25.4 * 150), int(12 / 25.4 * 150)), QColor(Qt::red));
}
