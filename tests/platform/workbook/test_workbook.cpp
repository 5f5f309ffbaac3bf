// The workbook layer against independent readers and writers: files we write as openpyxl sees
// them, files openpyxl and xlwt write as we read them, a save failing halfway, damaged and
// oversized archives, shared formats and the date systems.
#include "platform/workbook/excel_file.h"
#include "platform/workbook/workbook_io.h"
#include "tests/platform/workbook/workbook_test_support.h"
#include "tests/support/utf8.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

using namespace qz::workbook;
using qz::test::fileBytes;
using qz::test::q;
using qz::test::runPython;

namespace {

// Two readers check one written file: openpyxl prints what it finds as JSON, and loadWorkbook
// reads the same path again. The first shows that the file means the same to a foreign program,
// the second that nothing is lost on the way back into the model.
TEST(WorkbookWrite, OpenpyxlSeesValuesFormatsAndLayout) {
    QTemporaryDir dir;
    ExcelFile x;
    x.newFile(2);
    x.setCellValue(1, 1, CellValue::ofNumber(2.5));
    x.setCellValue(1, 2, CellValue::ofText(q("Müller & Söhne")));
    x.setCellValue(1, 3, CellValue::ofBoolean(true));
    x.setCellValue(1, 4, CellValue::ofDate(qz::rtl::EncodeDate(2024, 3, 1)));
    x.setCellFormula(1, 5, q("=A1*2"));
    CellFormat f;
    f.fontName = q("Arial");
    // Sizes count twentieths of a point: 280 / 20 = 14, the size openpyxl reports below.
    f.fontSize = 280;
    f.fontColor = rgbFromWindowsColor(0x0000FF); // Windows red
    f.bold = true;
    f.italic = true;
    f.underline = Underline::Double;
    f.solidFill = true;
    // The fill takes RGB directly. Green has the same value in either byte order, so it is the red
    // font colour above that shows the swap of red and blue.
    f.fillForeground = f.fillBackground = 0x00FF00;
    f.hAlign = HAlign::Center;
    f.vAlign = VAlign::Top;
    f.wrapText = true;
    f.numberFormat = q("#,##0.00");
    x.setCellFormat(1, 1, x.addFormat(f));
    // Widths count 1/256 of a character, so this is 20 characters; the row height on the next line
    // counts twentieths of a point, 600 / 20 = 30.
    x.setColWidth(1, 20 * 256);
    x.setRowHeight(2, 600);
    // The order is first row, first column, last row, last column, all counted from 1: 3, 1, 4, 2
    // is A3:B4.
    x.mergeCells(3, 1, 4, 2);
    x.setCellValue(3, 1, CellValue::ofText(q("merged")));
    x.setAutoFilter(1, 1, 3);
    x.setComment(1, 2, q("Hinweis"));
    x.sheet().codeName = q("CodeA");
    x.sheet().zoom = 150;
    // Sheets count from 1 and the calls that follow act on the active one. The rename and the "b"
    // therefore go to the second sheet, and A1 of the first keeps its 2.5.
    x.setActiveSheet(2);
    x.setSheetName(q("Zweite"));
    x.setCellValue(1, 1, CellValue::ofText(q("b")));
    const QString path = dir.filePath(q("out.xls")); // an .xls name still gets xlsx content
    x.save(path);
    // A zip archive starts with these two letters; the binary .xls format does not.
    EXPECT_TRUE(fileBytes(path).startsWith("PK"));

    // The script opens the file itself and hands over the stream, because openpyxl refuses a path
    // ending in .xls whatever the file holds.
    const QByteArray out = runPython(q(R"(
import json, sys, openpyxl
wb = openpyxl.load_workbook(open(sys.argv[1], 'rb'))
ws = wb.worksheets[0]
a = ws['A1']
print(json.dumps({
 'names': wb.sheetnames, 'a1': a.value, 'b1': ws['B1'].value, 'c1': ws['C1'].value,
 'd1': ws['D1'].value.isoformat(), 'e1': ws['E1'].value, 'font': a.font.name, 'size': a.font.sz,
 'color': a.font.color.rgb, 'bold': a.font.b, 'italic': a.font.i, 'underline': a.font.u,
 'fill': a.fill.fill_type, 'fg': a.fill.fgColor.rgb, 'h': a.alignment.horizontal,
 'v': a.alignment.vertical, 'wrap': a.alignment.wrap_text, 'numfmt': a.number_format,
 'width': ws.column_dimensions['A'].width, 'height': ws.row_dimensions[2].height,
 'merged': [str(r) for r in ws.merged_cells.ranges], 'filter': ws.auto_filter.ref,
 'comment': ws['B1'].comment.text, 'code': ws.sheet_properties.codeName,
 'zoom': ws.sheet_view.zoomScale, 'a3': ws['A3'].value, 'second': wb.worksheets[1]['A1'].value}))
)"),
                                     {path});
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    // Output that is not JSON gives an empty object. Stopping here shows what Python really
    // printed instead of a long row of mismatches.
    ASSERT_FALSE(o.isEmpty()) << out.toStdString();
    EXPECT_EQ(o[q("names")].toVariant().toStringList(), (QStringList{q("Sheet1"), q("Zweite")}));
    EXPECT_EQ(o[q("a1")].toDouble(), 2.5);
    EXPECT_EQ(o[q("b1")].toString(), q("Müller & Söhne"));
    EXPECT_EQ(o[q("c1")].toBool(), true);
    // A date is stored as a day number, so openpyxl returns a date and time, here at midnight.
    EXPECT_EQ(o[q("d1")].toString(), q("2024-03-01T00:00:00"));
    EXPECT_EQ(o[q("e1")].toString(), q("=A1*2"));
    EXPECT_EQ(o[q("font")].toString(), q("Arial"));
    EXPECT_EQ(o[q("size")].toDouble(), 14);
    // openpyxl puts an alpha byte in front: FF, then red FF, green 00, blue 00.
    EXPECT_EQ(o[q("color")].toString(), q("FFFF0000"));
    EXPECT_TRUE(o[q("bold")].toBool());
    EXPECT_TRUE(o[q("italic")].toBool());
    EXPECT_EQ(o[q("underline")].toString(), q("double"));
    EXPECT_EQ(o[q("fill")].toString(), q("solid"));
    EXPECT_EQ(o[q("fg")].toString(), q("FF00FF00"));
    EXPECT_EQ(o[q("h")].toString(), q("center"));
    EXPECT_EQ(o[q("v")].toString(), q("top"));
    EXPECT_TRUE(o[q("wrap")].toBool());
    EXPECT_EQ(o[q("numfmt")].toString(), q("#,##0.00"));
    EXPECT_NEAR(o[q("width")].toDouble(), 20, 1.0 / 7); // whole pixels of the default font
    EXPECT_EQ(o[q("height")].toDouble(), 30);
    EXPECT_EQ(o[q("merged")].toVariant().toStringList(), QStringList{q("A3:B4")});
    EXPECT_EQ(o[q("filter")].toString(), q("A1:C3"));
    EXPECT_EQ(o[q("comment")].toString(), q("Hinweis"));
    EXPECT_EQ(o[q("code")].toString(), q("CodeA"));
    EXPECT_EQ(o[q("zoom")].toInt(), 150);
    EXPECT_EQ(o[q("a3")].toString(), q("merged"));
    EXPECT_EQ(o[q("second")].toString(), q("b"));

    // Our own reader sees the same.
    const Workbook back = loadWorkbook(path);
    ASSERT_EQ(back.sheets.size(), 2);
    const Sheet& s = back.sheets.first();
    EXPECT_EQ(s.cell(1, 4)->value.kind, CellValue::Kind::Date);
    EXPECT_EQ(s.cell(1, 4)->value.number, qz::rtl::EncodeDate(2024, 3, 1));
    // The model keeps a formula without its equals sign, although setCellFormula was given one and
    // openpyxl shows one.
    EXPECT_EQ(s.cell(1, 5)->formula, q("A1*2"));
    // A cell holds an index into the workbook's formats. Comparing the whole CellFormat means that
    // a single property lost in writing or reading fails here.
    EXPECT_EQ(back.format(s.cell(1, 1)->format), f);
    EXPECT_EQ(s.codeName, q("CodeA"));
    // Comments are keyed by row and column, so {1, 2} is B1.
    EXPECT_EQ(s.comments.at({1, 2}), q("Hinweis"));
    EXPECT_EQ(s.rowInfo.at(2).height, 600);
    EXPECT_EQ(s.merged, QList<Range>{(Range{3, 1, 4, 2})});
    // The tolerance is one pixel of a seven-pixel character in 1/256 units: 256 / 7 is 36 in whole
    // numbers, so 5084 to 5156 pass.
    EXPECT_NEAR(s.columnWidths.at(1), 20 * 256, 256 / 7);
}

TEST(WorkbookRead, FilesOfOpenpyxlAndXlwt) {
    QTemporaryDir dir;
    const QString xlsx = dir.filePath(q("py.bin")); // read by content, not by name
    runPython(q(R"(
import sys, datetime, openpyxl
from openpyxl.comments import Comment
from openpyxl.styles import Font
wb = openpyxl.Workbook()
ws = wb.active
ws.title = 'Daten'
ws['A1'] = 'Größe'; ws['B1'] = 42; ws['C1'] = False; ws['D1'] = datetime.datetime(2023, 12, 24, 18, 30)
ws['E1'] = '=B1+1'; ws['A1'].font = Font(bold=True, sz=12)
ws['A2'] = 'fett und normal'
ws['B2'].comment = Comment('Notiz', 'me')
ws.merge_cells('A4:C5'); ws.auto_filter.ref = 'A1:E2'; ws.column_dimensions['B'].width = 30
ws.row_dimensions[3].height = 40; ws.sheet_properties.codeName = 'Tab1'
wb.create_sheet('Leer')
wb.save(sys.argv[1])
)"),
              {xlsx});
    const Workbook wb = loadWorkbook(xlsx);
    ASSERT_EQ(wb.sheets.size(), 2);
    const Sheet& s = wb.sheets.first();
    EXPECT_EQ(s.name, q("Daten"));
    EXPECT_EQ(wb.sheets.at(1).name, q("Leer"));
    EXPECT_EQ(s.cell(1, 1)->value.text, q("Größe"));
    EXPECT_TRUE(wb.format(s.cell(1, 1)->format).bold);
    // 12 points in twentieths, 12 * 20.
    EXPECT_EQ(wb.format(s.cell(1, 1)->format).fontSize, 240);
    EXPECT_EQ(s.cell(1, 2)->value.number, 42);
    EXPECT_EQ(s.cell(1, 3)->value.kind, CellValue::Kind::Boolean);
    EXPECT_EQ(s.cell(1, 4)->value.kind, CellValue::Kind::Date);
    // The time is the fraction of the day: 18:30 is 18.5 hours of 24, about 0.7708. The comparison
    // leaves room for rounding, which whole days do not need.
    EXPECT_DOUBLE_EQ(s.cell(1, 4)->value.number, qz::rtl::EncodeDate(2023, 12, 24) + 18.5 / 24);
    EXPECT_EQ(s.cell(1, 5)->formula, q("B1+1"));
    EXPECT_EQ(s.cell(2, 1)->value.text, q("fett und normal"));
    EXPECT_EQ(s.comments.at({2, 2}), q("Notiz"));
    EXPECT_EQ(s.merged, QList<Range>{(Range{4, 1, 5, 3})});
    // A1:E2 as first row, first column, last row, last column; E is column 5.
    EXPECT_EQ(s.autoFilter, (Range{1, 1, 2, 5}));
    // openpyxl stores the width 30 as given, so the value must match exactly here, unlike the
    // width our own writer rounds to pixels.
    EXPECT_EQ(s.columnWidths.at(2), 30 * 256);
    EXPECT_EQ(s.rowInfo.at(3).height, 800);
    EXPECT_EQ(s.codeName, q("Tab1"));

    const QString xls = dir.filePath(q("old.xls"));
    // xlwt counts rows and columns from 0 and the model from 1: write(2, 1, 'x') is read below as
    // cell(3, 2).
    runPython(q(R"(
import sys, datetime, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet('Alt')
ws.write(0, 0, 'Größe'); ws.write(0, 1, 3.25); ws.write(0, 2, 7)
ws.write(1, 0, datetime.date(2020, 2, 29), xlwt.easyxf(num_format_str='DD.MM.YYYY'))
wb.add_sheet('Zwei').write(2, 1, 'x')
wb.save(sys.argv[1])
)"),
              {xls});
    const Workbook old = loadWorkbook(xls);
    ASSERT_EQ(old.sheets.size(), 2);
    EXPECT_EQ(old.sheets.at(0).name, q("Alt"));
    EXPECT_EQ(old.sheets.at(0).cell(1, 1)->value.text, q("Größe"));
    EXPECT_EQ(old.sheets.at(0).cell(1, 2)->value.number, 3.25);
    EXPECT_EQ(old.sheets.at(0).cell(1, 3)->value.number, 7);
    // An .xls cell holds a date as a plain number; it is the cell's number format, DD.MM.YYYY,
    // that makes it a date.
    EXPECT_EQ(old.sheets.at(0).cell(2, 1)->value.kind, CellValue::Kind::Date);
    EXPECT_EQ(old.sheets.at(0).cell(2, 1)->value.number, qz::rtl::EncodeDate(2020, 2, 29));
    EXPECT_EQ(old.sheets.at(1).cell(3, 2)->value.text, q("x"));
}

// Saving goes through a temporary file that is renamed over the old one at the end. The hook
// breaks off the save at two points before that rename, and after each the old file must be the
// same byte for byte, with nothing left beside it.
TEST(WorkbookWrite, FailedSaveLeavesTheOldFileWhole) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("keep.xlsx"));
    Workbook first;
    first.sheets[0].cellRef(1, 1).value = CellValue::ofText(q("old"));
    saveWorkbook(first, path);
    const QByteArray before = fileBytes(path);
    Workbook second;
    // The second workbook is far larger than the first, so even a partial overwrite would show in
    // the bytes.
    for (int r = 1; r <= 1000; ++r)
        second.sheets[0].cellRef(r, 1).value = CellValue::ofNumber(r);
    for (const SaveStage stage : {SaveStage::TemporaryWritten, SaveStage::BeforeRename}) {
        // setSaveFaultHook returns the hook it replaces, kept here to be put back. The new one
        // captures the stage by value and ignores calls for the other stages.
        const SaveFaultHook old = setSaveFaultHook([stage](SaveStage at, const QString& temp) {
            if (at != stage) return;
            QFile::resize(temp, QFileInfo(temp).size() / 2); // half the bytes reached the disk
            throw EWorkbookError(q("injected write fault"));
        });
        EXPECT_THROW(saveWorkbook(second, path), EWorkbookError);
        // The hook must be gone before the later saves: the refusal to overwrite tested at the end
        // would otherwise be hidden by the injected fault.
        setSaveFaultHook(old);
        EXPECT_EQ(fileBytes(path), before);
        // Hidden files are listed too, so that a temporary file with a hidden name cannot be
        // overlooked.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{q("keep.xlsx")});
    }
    EXPECT_EQ(loadWorkbook(path).sheets[0].cell(1, 1)->value.text, q("old"));
    // Without permission to overwrite the existing file stays.
    EXPECT_THROW(saveWorkbook(second, path, {false}), EWorkbookError);
    EXPECT_EQ(fileBytes(path), before);
}

// The error names the file and, inside an archive, the entry.
void expectReadError(const QString& path, const ReadLimits& limits, const QString& part) {
    try {
        loadWorkbook(path, limits);
        // Reached when the load returns normally. An exception of another type is not caught here
        // and fails the calling test.
        ADD_FAILURE() << "no error for " << path.toStdString();
    } catch (const EWorkbookError& e) {
        EXPECT_TRUE(e.message().contains(path)) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(part)) << e.message().toStdString();
    }
}

TEST(WorkbookRead, DamagedAndOversizedFilesAreRefused) {
    QTemporaryDir dir;
    const QString good = dir.filePath(q("good.xlsx"));
    Workbook wb;
    // Two thousand cells make the sheet's XML longer than the 4096 bytes allowed below, so the
    // error has to name that entry.
    for (int r = 1; r <= 2000; ++r)
        wb.sheets[0].cellRef(r, 1).value = CellValue::ofNumber(r);
    saveWorkbook(wb, good);
    ReadLimits small;
    small.maxEntrySize = 4096;
    expectReadError(good, small, q("xl/worksheets/sheet1.xml"));
    ReadLimits few;
    // Even a minimal package has five entries: content types, package relationships, the workbook,
    // its relationships and one sheet.
    few.maxEntries = 3;
    expectReadError(good, few, q("entries"));

    // A sheet entry that is not XML.
    const QString broken = dir.filePath(q("broken.xlsx"));
    QFile::copy(good, broken);
    zip_t* z = zip_open(QFile::encodeName(broken).constData(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    const char junk[] = "<worksheet><sheetData><row";
    // sizeof counts the closing NUL, which must not get into the entry. The last 0 leaves the
    // buffer with the caller, so it has to live until zip_close.
    zip_source_t* src = zip_source_buffer(z, junk, sizeof(junk) - 1, 0);
    zip_file_replace(z, zip_uint64_t(zip_name_locate(z, "xl/worksheets/sheet1.xml", 0)), src, 0);
    // libzip carries out the replacement when closing; until then the file on disk is unchanged.
    ASSERT_EQ(zip_close(z), 0);
    expectReadError(broken, {}, q("xl/worksheets/sheet1.xml"));

    // Cut off: the archive's directory is gone.
    const QString cut = dir.filePath(q("cut.xlsx"));
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A zip archive keeps its directory at the end. The first 200 bytes still look like an archive
    // but list no entries.
    f.write(fileBytes(good).left(200));
    f.close();
    expectReadError(cut, {}, q("cut.xlsx"));
    const QString text = dir.filePath(q("text.xlsx"));
    QFile t(text);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("a;b;c\n");
    t.close();
    // The content matches neither kind of workbook file, and the .xlsx name does not help: the
    // reader goes by the first bytes.
    expectReadError(text, {}, q("neither"));
}

// Cell references of many letters or digits lie outside the sheet: their cells are left out,
// the others read (the letters and digits are not summed up past the sheet's bounds).
TEST(WorkbookRead, ReferencesFarOutsideTheSheetAreSkipped) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("far.xlsx"));
    // An empty workbook still has one sheet, which supplies the sheet1.xml entry replaced below.
    saveWorkbook(Workbook(), path);
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    // The last column is XFD: 24 * 676 + 6 * 26 + 4 = 16384. XFE is one past it, which tests the
    // exact bound, while the long references would overflow an integer if summed to the end. C1
    // alone is inside.
    const char sheet[] =
        "<worksheet><sheetData><row r=\"1\">"
        "<c r=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1\"><v>1</v></c>"
        "<c r=\"B99999999999999999999999999999999\"><v>2</v></c>"
        "<c r=\"XFE1\"><v>3</v></c><c r=\"C1\"><v>4</v></c>"
        "</row></sheetData><mergeCells><mergeCell ref=\"A1:ZZZZZZZZZZZZZZZZ9\"/></mergeCells>"
        "</worksheet>";
    zip_source_t* src = zip_source_buffer(z, sheet, sizeof(sheet) - 1, 0);
    zip_file_replace(z, zip_uint64_t(zip_name_locate(z, "xl/worksheets/sheet1.xml", 0)), src, 0);
    ASSERT_EQ(zip_close(z), 0);
    const Workbook read = loadWorkbook(path);
    const Sheet& s = read.sheets.at(0);
    // rows() maps a row number to a list of column and cell pairs, so a skipped cell must leave no
    // entry at all, not just an empty value.
    ASSERT_EQ(s.rows().size(), 1u);
    ASSERT_EQ(s.rows().at(1).size(), 1u);
    EXPECT_EQ(s.rows().at(1).front().first, 3);
    EXPECT_DOUBLE_EQ(s.cell(1, 3)->value.number, 4);
    // A merged range with one corner outside the sheet is dropped whole, not cut down to the part
    // inside.
    EXPECT_TRUE(s.merged.isEmpty());
}

// A comment's text in elements nested deeper than a recursive walk's stack would reach.
TEST(WorkbookRead, DeeplyNestedCommentText) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("deep.xlsx"));
    saveWorkbook(Workbook(), path);
    constexpr int depth = 300000;
    // The text stands before, inside and after the nesting, so the walk must go down and come back
    // up in order. The "x" within rPh is a phonetic hint and must not appear in the result.
    const QByteArray comments = "<comments><commentList><comment ref=\"B2\"><text><r><t>oben </t></r>" +
                                QByteArray("<a>").repeated(depth) + "<t>tief</t><rPh><t>x</t></rPh>" +
                                QByteArray("</a>").repeated(depth) +
                                "<t> unten</t></text></comment></commentList></comments>";
    // The target is relative to the sheet's folder: from xl/worksheets, ../comments1.xml leads to
    // xl/comments1.xml, the name used for the entry.
    const char rels[] =
        "<Relationships><Relationship Id=\"c\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
        "2006/relationships/comments\" Target=\"../comments1.xml\"/></Relationships>";
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, nullptr);
    ASSERT_NE(z, nullptr);
    zip_file_add(z, "xl/comments1.xml",
                 zip_source_buffer(z, comments.constData(), zip_uint64_t(comments.size()), 0), 0);
    // With the overwrite flag this works whether or not the saved file already has a relationships
    // entry for the sheet.
    zip_file_add(z, "xl/worksheets/_rels/sheet1.xml.rels", zip_source_buffer(z, rels, sizeof(rels) - 1, 0),
                 ZIP_FL_OVERWRITE);
    ASSERT_EQ(zip_close(z), 0);
    const Workbook read = loadWorkbook(path);
    EXPECT_EQ(read.sheets.at(0).comments.at({2, 2}), q("oben tief unten"));
}

// A copy of a saved workbook whose first sheet is the given XML.
QString withSheetXml(const QTemporaryDir& dir, const QString& name, const QByteArray& xml) {
    const QString path = dir.filePath(name);
    saveWorkbook(Workbook(), path);
    zip_t* z = zip_open(QFile::encodeName(path).constData(), 0, nullptr);
    // The ASSERT macros return without a value and so cannot be used in a function that returns a
    // path.
    EXPECT_NE(z, nullptr);
    zip_source_t* src = zip_source_buffer(z, xml.constData(), zip_uint64_t(xml.size()), 0);
    zip_file_replace(z, zip_uint64_t(zip_name_locate(z, "xl/worksheets/sheet1.xml", 0)), src, 0);
    EXPECT_EQ(zip_close(z), 0);
    return path;
}

// The message of the error, or an empty string when the file reads; a check for a part of the
// message then fails as it should.
QString sheetReadError(const QString& path) {
    try {
        loadWorkbook(path);
    } catch (const EWorkbookError& e) {
        return e.message();
    }
    return {};
}

// Large sheets are parsed some KB of rows at a time; what they hold and their errors
// are those of the whole document, whatever the rows' text holds.
TEST(WorkbookRead, LargeSheetsReadAsOneDocument) {
    QTemporaryDir dir;
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<worksheet "
                            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><cols><col "
                            "min=\"2\" max=\"2\" width=\"20\"/></cols><sheetData>";
    const QByteArray tail = "</sheetData><mergeCells><mergeCell ref=\"A1:B1\"/></mergeCells></worksheet>";
    constexpr int kRows = 30000; // about 3 MB
    // Rows whose texts hold "</row>" in a CDATA section, a comment and an attribute value, where
    // a piece may end.
    // Element names may carry a prefix ("x:" stands for it).
    const auto rowsXml = [](int from, int to, const QByteArray& text, const QByteArray& prefix = "") {
        QByteArray xml;
        for (int r = from; r <= to; ++r) {
            const QByteArray n = QByteArray::number(r);
            xml += "<x:row r=\"" + n + "\"><x:c r=\"A" + n + "\"><x:v>" + n + "</x:v></x:c><x:c r=\"B" + n +
                   "\" t=\"inlineStr\"><x:is><x:t>" + text + "</x:t></x:is></x:c></x:row>";
            // Rows 997, 1994 and so on are followed by a second, empty row of the same number. It
            // must not clear the cells already read, which the check of row 997 shows.
            if (r % 997 == 0) xml += "<!-- </x:row> --><x:row r=\"" + n + "\" spans=\"</x:row>\"/>";
        }
        return xml.replace("x:", prefix);
    };
    struct Case {
        const char* name;
        QByteArray xml;
        QString text;
        QByteArray prefix;
    };
    const Case cases[] = {{"plain", "Zeile &amp; Text", q("Zeile & Text"), ""},
                          {"cdata", "<![CDATA[a</row>b]]>", q("a</row>b"), ""},
                          {"prefix", "<![CDATA[a</s:row>b]]>", q("a</s:row>b"), "s:"}};
    for (const Case& c : cases) {
        const Workbook wb = loadWorkbook(
            withSheetXml(dir, q(c.name) + q(".xlsx"), head + rowsXml(1, kRows, c.xml, c.prefix) + tail));
        const Sheet& s = wb.sheets.at(0);
        EXPECT_EQ(s.rowCount(), kRows) << c.name;
        // The first and last rows, one followed by the false row ends, and one in the middle.
        for (const int r : {1, 997, 12345, kRows}) {
            ASSERT_NE(s.cell(r, 1), nullptr) << c.name << r;
            EXPECT_EQ(s.cell(r, 1)->value.number, r) << c.name;
            EXPECT_EQ(s.cell(r, 2)->value.text, c.text) << c.name;
        }
        EXPECT_EQ(s.columnWidths.at(2), 20 * 256);
        ASSERT_EQ(s.merged.size(), 1);
        EXPECT_EQ(s.merged.at(0), (Range{1, 1, 1, 2}));
    }

    // A fault near the end names the same place, counted from the document's start, as in a
    // small sheet; an XML fault comes before a row outside the sheet that precedes it.
    const QByteArray badRow = "<row r=\"7\"><c r=\"A7\"><v>1</v></x></row>";
    const QString small = sheetReadError(withSheetXml(dir, q("small.xlsx"), head + badRow + tail));
    const QByteArray bigRows = rowsXml(1, kRows, "t");
    const QString big = sheetReadError(withSheetXml(dir, q("big.xlsx"), head + bigRows + badRow + tail));
    // Takes the number after the last "offset " (7 characters) and drops the one character that
    // ends the message. A message without it gives -1.
    const auto offsetOf = [](const QString& message) {
        const qsizetype at = message.lastIndexOf(q("offset "));
        return at < 0 ? -1 : message.mid(at + 7).chopped(1).toLongLong();
    };
    ASSERT_TRUE(small.contains(q("not well-formed"))) << small.toStdString();
    ASSERT_TRUE(big.contains(q("not well-formed"))) << big.toStdString();
    // Both files have the same fault after the same head; the large one has bigRows in between.
    // The offsets must therefore differ by exactly that many bytes, which fails if they are
    // counted from the start of a piece.
    EXPECT_EQ(offsetOf(big) - offsetOf(small), bigRows.size());
    // A sheet ends at row 1048576.
    const QByteArray farRow = "<row r=\"2000000\"/>";
    EXPECT_TRUE(sheetReadError(withSheetXml(dir, q("far.xlsx"), head + bigRows + farRow + tail))
                    .contains(q("row 2000000 is outside a sheet")));
    // The 5000 rows in between put the XML fault well after the row outside the sheet, so the
    // reader must not report the row before it has checked the rest.
    const QString both = sheetReadError(
        withSheetXml(dir, q("both.xlsx"), head + bigRows + farRow + rowsXml(1, 5000, "t") + badRow + tail));
    EXPECT_TRUE(both.contains(q("not well-formed"))) << both.toStdString();
    // A NUL byte between two rows ends the parser's view of a piece, not of the whole document.
    QByteArray withNul = head + bigRows + tail;
    // The position within the rows is moved on by the length of the head. The byte replaced is the
    // "<" that opens row 15001, about halfway through.
    withNul[head.size() + bigRows.indexOf("<row r=\"15001\"")] = '\0';
    EXPECT_TRUE(sheetReadError(withSheetXml(dir, q("nul.xlsx"), withNul)).contains(q("not well-formed")));
}

// Each cell starts from the default format, is made bold and added again. addFormat must return
// the index of the equal format it already has: two formats remain, default and bold, where one
// per cell would make 70001.
TEST(WorkbookModel, EqualFormatsShareOneIndex) {
    ExcelFile x;
    for (int r = 1; r <= 70000; ++r) {
        CellFormat f = x.format(x.cellFormat(r, 1));
        f.bold = true;
        x.setCellFormat(r, 1, x.addFormat(f));
    }
    EXPECT_EQ(x.workbook().formatCount(), 2);
}

TEST(WorkbookModel, DateSystemsAndColours) {
    struct Case {
        double serial;
        DateSystem system;
        double date;
    };
    // Model dates count from 30 December 1899. The 1900 system counts a 29 February 1900 that
    // never was, so serials before it are one behind (59 is 60, the 28th) and from 61 on both
    // agree. A bare time such as 0.5 stays as it is. The 1904 system starts 1462 days later: 43890
    // + 1462 = 45352, 1 March 2024.
    const Case cases[] = {
        {1, DateSystem::Date1900, 2},         {59, DateSystem::Date1900, 60},
        {61, DateSystem::Date1900, 61},       {45352, DateSystem::Date1900, 45352},
        {0.5, DateSystem::Date1900, 0.5},     {0, DateSystem::Date1904, 1462},
        {43890, DateSystem::Date1904, 45352},
    };
    for (const Case& c : cases) {
        // Both directions are compared exactly, so a date written and read again does not drift.
        EXPECT_EQ(dateFromSerial(c.serial, c.system), c.date) << c.serial;
        EXPECT_EQ(serialFromDate(c.date, c.system), c.serial) << c.serial;
    }
    // Windows keeps blue in the higher byte and red in the lowest: blue 12, green 34, red 56
    // becomes 563412.
    EXPECT_EQ(rgbFromWindowsColor(0x00123456), 0x563412u);
    EXPECT_EQ(rgbFromWindowsColor(0xFF000008), kAutomaticColor); // a system colour
    EXPECT_TRUE(isDateFormat(q("dd.mm.yyyy")));
    // Brackets need a closer look: [h] is elapsed hours and makes a time, while the "d" of [Red]
    // below belongs to a colour. A "d" in quotes is plain text.
    EXPECT_TRUE(isDateFormat(q("[h]:mm")));
    EXPECT_FALSE(isDateFormat(q("#,##0.00 \"d\"")));
    EXPECT_FALSE(isDateFormat(q("[Red]0.00")));
}

} // namespace
