// The spreadsheet adapter and tqzFlexCell_Container from scripts run by the trigger system:
// titles of the field-names row, typed reading and writing, keyword formats, sheets, files.
#include "erpmodules/qzFlexCellContainerunit.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/message_dialog.h"
#include "platform/workbook/workbook_io.h"
#include "tests/platform/workbook/workbook_test_support.h"
#include "tests/support/erp_db.h"
#include "tests/support/office_programs.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::rtl::Variant;
using qz::test::q;
using namespace qz::workbook;

namespace {

// The fixture gives each test its own database, connection, trigger system and temporary folder.
// Scripts go through run() and hand their findings back as one Variant, usually a text joined with
// "|", while messages meant for a user end up in dialogs, so a test can check both what a script
// returned and what it would have shown.
class FlexCellTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.connect(conn);
        ts.setADSConnection(&conn);
        // Answering with the request's own default result lets a message return at once instead of
        // waiting for a user. The handler captures this, so it may not outlive the fixture.
        qz::ui::setMessageHandler([this](const qz::ui::MessageRequest& r) {
            dialogs << r.text;
            return r.defaultResult;
        });
    }
    // The handler is held outside the fixture and would otherwise keep pointing at a destroyed
    // object when the next test runs.
    void TearDown() override { qz::ui::setMessageHandler({}); }

    // The value of function Go of a script run by the trigger system.
    Variant run(const QString& body, const char* vars = "var x, y: tExcelFile;") {
        // The body becomes the function Go of a small unit whose lines end in "\r"; the closing
        // "begin end." is its empty main block. The last argument names the function whose result
        // is returned. The body is pasted in as it stands, so a file path inside it needs its own
        // script quotes.
        return ts.onlyscript_ReturnValue(
            nullptr, q("function Go: Variant;\r") + q(vars) + q("\rbegin\r") + body + q("\rend;\rbegin end."),
            q("failed"), q("Go"));
    }
    QString path(const char* name) const { return dir.filePath(q(name)); }

    // Members are destroyed in reverse order, so the trigger system goes before the connection it
    // was given, and the connection before the database. Keep this order when adding members.
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    tqzERPTriggerSystem ts;
    QStringList dialogs;
    QTemporaryDir dir;
};

TEST_F(FlexCellTest, AdapterIsRegisteredAtItsPlaceInTheOrder) {
    // The registry is read after a script has run, so the list is the one a running script really
    // finds.
    run(q("Result := xls2016;"));
    const QStringList& done = qz::script::AdapterRegistry::global().registered();
    const qsizetype flex = done.indexOf(q("JvInterpreter_qzFlexCell"));
    ASSERT_GE(flex, 0) << done.join(u',').toStdString();
    EXPECT_LT(done.indexOf(q("jvinterpreter_erp_usergrouprights")), flex);
    // The five version constants are joined as text and not added up, so "01234" proves the value
    // of each one; two swapped constants would still give the same sum.
    EXPECT_EQ(
        run(q("Result := IntToStr(xls2003) + IntToStr(xls2007) + IntToStr(xls2010) + IntToStr(xls2013) + "
              "IntToStr(xls2016);"))
            .toString(),
        q("01234"));
}

// A title in the sheet and the title asked for are both reduced before they are compared. Outer
// blanks and the case of plain letters do not count, so "preis €" finds "  Preis € ". The sharp s
// and umlauts are not spelled out: neither "GRÖSSE" nor "groesse" finds "Größe".
TEST_F(FlexCellTest, FieldTitlesReduceOnBothSides) {
    // Row 1 holds the titles without a call of SetFieldNamesRow. Column 4 gets a title but no
    // value in row 2, which separates "column known, cell empty" from "title unknown". The weight
    // is written as the text "12,5" with a decimal comma.
    const QString setup =
        q("x := tExcelFile.Create; x.NewFile(1, xls2010);\r"
          "x.SetCellValue(1, 1, 'Kunde Nr.'); x.SetCellValue(1, 2, 'Gewicht (kg)');\r"
          "x.SetCellValue(1, 3, 'Größe'); x.SetCellValue(1, 4, '  Preis € ');\r"
          "x.SetCellValue(2, 1, '4711'); x.SetCellValue(2, 2, '12,5'); x.SetCellValue(2, 3, 'XL');\r");
    struct Case {
        const char* expr;
        const char* result;
    };
    // A known title with an empty cell gives "" or the number 0, while an unknown title gives the
    // marker text, even from the numeric read. In the last case "12,5" is read as 12.5 and doubled
    // to 25.
    const Case cases[] = {
        {"x.GetFieldValue(2, 'Gewicht (KG)')", "12,5"},
        {"x.GetFieldValueasString(2, 'kunde nr.')", "4711"},
        {"x.GetFieldValue(2, 'Größe')", "XL"},
        {"x.GetFieldValue(2, 'GRÖSSE')", "**not**found**"},
        {"x.GetFieldValue(2, 'groesse')", "**not**found**"},
        {"x.GetFieldValueasString(2, 'preis €')", ""},
        {"x.GetFieldValue(2, 'unbekannt')", "**not**found**"},
        {"x.GetFieldValueasNumber(2, 'unbekannt')", "**not**found**"},
        {"FloatToStr(x.GetFieldValueasNumber(3, 'Gewicht (kg)'))", "0"},
        {"FloatToStr(x.GetFieldValueasNumber(2, 'Gewicht (kg)') * 2)", "25"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(setup + q("Result := ") + q(c.expr) + q("; x.Free;")).toString(), q(c.result))
            << c.expr;
    // Set by title; an unknown title writes nothing.
    EXPECT_EQ(
        run(setup + q("x.SetFieldValue(3, 'größe', 'M'); x.SetFieldValueasNumber(3, 'gewicht (kg)', '7');\r"
                      "x.SetFieldValue(3, 'nichtda', 'z'); x.SetFieldFormula(3, 'kunde nr.', '=B3*2');\r"
                      "Result := x.GetCellValue(3, 3) + '|' + FloatToStr(x.GetCellValue(3, 2) + 1) + '|' + "
                      "IntToStr(x.GetRowCount) + '|' + x.GetCellValueasString(3, 5) + '|' + "
                      "x.GetCellValue(3, 1); x.Free;"))
            .toString(),
        q("M|8|3||"));
}

TEST_F(FlexCellTest, EachFileKeepsItsOwnTitles) {
    // "Ort" stands in column 2 of x and in column 1 of y, so a title index shared between the
    // objects would read the wrong column in one of them. Moving the titles of y to row 5 puts
    // "Ort" in column 3 for y and must leave x alone, which the last read of x (again Bonn) shows.
    EXPECT_EQ(
        run(q("x := tExcelFile.Create; y := tExcelFile.Create;\r"
              "x.SetCellValue(1, 1, 'Name'); x.SetCellValue(1, 2, 'Ort'); x.SetCellValue(2, 2, 'Bonn');\r"
              "y.SetCellValue(1, 1, 'Ort'); y.SetCellValue(2, 1, 'Köln');\r"
              "Result := x.GetFieldValue(2, 'Ort') + '|' + y.GetFieldValue(2, 'Ort') + '|';\r"
              "y.SetCellValue(5, 3, 'Ort'); y.SetFieldNamesRow(5); y.SetCellValue(6, 3, 'Ulm');\r"
              "Result := Result + y.GetFieldValue(6, 'ort') + '|' + x.GetFieldValue(2, 'ort'); x.Free; "
              "y.Free;"))
            .toString(),
        q("Bonn|Köln|Ulm|Bonn"));
}

TEST_F(FlexCellTest, ReadingAndWritingBySuffix) {
    // What was written as text is recognised: 'true' reads as a Boolean, and '01.03.2024' has
    // VarType 7, the date type, when read as a Variant. The untouched cell (9, 9) gives "", False
    // or 0 depending on the suffix, and VarType 0 (empty) without one. The formula in column 5 has
    // no stored result and reads as "".
    EXPECT_EQ(run(q("x := tExcelFile.Create;\r"
                    "x.SetCellValueDouble(1, 1, 2.5); x.SetCellValueInteger(1, 2, 7); x.SetCellValue(1, 3, "
                    "'true');\r"
                    "x.SetCellValue(1, 4, '01.03.2024'); x.SetCellFormula(1, 5, 'A1*2');\r"
                    "Result := FloatToStr(x.GetCellValue(1, 1)) + '|' + x.GetCellValue(1, 4) + '|' + "
                    "BoolToStr(x.GetCellValue(1, 3), True) + '|' + x.GetCellValueasString(1, 2) + '|' + "
                    "x.GetCellValue(1, 5) + '|' + x.GetCellValueasString(9, 9) + '|' + "
                    "BoolToStr(x.GetCellValueasBoolean(9, 9), True) + '|' + "
                    "FloatToStr(x.GetCellValueasDatetime(9, 9)) + "
                    "'|' + FormatDateTime('yyyy-mm-dd', x.GetCellValueasDatetime(1, 4)) + '|' + "
                    "IntToStr(VarType(x.GetCellValueasVariant(1, 4))) + '|' + "
                    "IntToStr(VarType(x.GetCellValue(9, 9))); x.Free;"))
                  .toString(),
              q("2,5|01.03.2024|True|7|||False|0|2024-03-01|7|0"));
}

TEST_F(FlexCellTest, KeywordFormatsAndLayoutReachTheFile) {
    const QString file = path("fmt.xlsx");
    // In a font style the signs are worked through from left to right, so "+b +i -b" ends as
    // italic alone. The second fontstyle call builds on the first: italic survives it, and "-u+ud"
    // ends in a double underline. The result of the script is what SetCellFormat returned for cell
    // (2, 1).
    const Variant xf =
        run(q("x := tExcelFile.Create; x.NewFile(1, xls2010);\r"
              "x.SetCellValue(1, 1, 'a');\r"
              "x.SetCellFormat('fontstyle', 1, 1, '+b +i -b');\r"
              "x.SetCellFormat('fontsize', 1, 1, 14); x.SetCellFormat('color', 1, 1, $0000FF);\r"
              "x.SetCellFormat('fillbg', 1, 1, $00FF00); x.SetCellFormat('halign', 1, 1, ' Right ');\r"
              "x.SetCellFormat('valign', 1, 1, 'center'); x.SetCellFormat('wraptext', 1, 1, 0);\r"
              "x.SetCellFormat('font', 1, 1, 'Arial'); x.SetCellFormat('format', 1, 1, '0.00');\r"
              "x.SetCellFormat('fontstyle', 1, 1, '+so+ss-u+ud');\r"
              "Result := x.SetCellFormat('fontstyle', 2, 1, '+b');\r"
              "x.SetCellFormat('Font', 2, 1, 'Times');\r"
              "x.SetColWidth(1, 10); x.SetRowHeight(3, 600); x.SetAutoRowHeight(3, False);\r"
              "x.MergeCells(4, 1, 5, 2); x.SetAutoFilter(1, 1, 2); x.SetComment(1, 1, 'c');\r"
              "x.SheetName := 'Liste'; x.SheetCodeName := 'Code1'; x.SheetZoom := 80;\r"
              "if x.Save('") +
            file + q("') then x.Free;"));
    EXPECT_GT(xf.toInt64(), 0);
    // A failed Save is reported by a dialog and a False result, not by an exception, so the empty
    // list is what shows that the file below was written.
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
    // The checks read the saved file back through the workbook loader, so a format that was kept
    // in memory but not written would be noticed.
    const Workbook wb = loadWorkbook(file);
    const Sheet& s = wb.sheets.first();
    const CellFormat& f = wb.format(s.cell(1, 1)->format);
    EXPECT_TRUE(f.italic);
    EXPECT_FALSE(f.bold);
    EXPECT_TRUE(f.strikeOut);
    EXPECT_TRUE(f.superscript);
    EXPECT_EQ(f.underline, Underline::Double);
    // The file counts font sizes in twentieths of a point, so 14 points become 280.
    EXPECT_EQ(f.fontSize, 280);
    // Script colours carry red in the lowest byte, the workbook carries it in the highest: $0000FF
    // arrives as 0xFF0000. The fill $00FF00 looks the same in both orders because green is the
    // middle byte.
    EXPECT_EQ(f.fontColor, 0xFF0000u);
    EXPECT_TRUE(f.solidFill);
    EXPECT_EQ(f.fillForeground, 0x00FF00u);
    EXPECT_EQ(f.hAlign, HAlign::Right);
    EXPECT_EQ(f.vAlign, VAlign::Center);
    // The script passed 0 with the keyword "wraptext", and wrapping is on all the same.
    EXPECT_TRUE(f.wrapText);
    EXPECT_EQ(f.fontName, q("Arial"));
    EXPECT_EQ(f.numberFormat, q("0.00"));
    EXPECT_TRUE(wb.format(s.cell(2, 1)->format).bold);
    EXPECT_EQ(wb.format(s.cell(2, 1)->format).fontName, q("Calibri")); // "Font" is no keyword
    EXPECT_EQ(s.name, q("Liste"));
    EXPECT_EQ(s.codeName, q("Code1"));
    EXPECT_EQ(s.zoom, 80);
    EXPECT_EQ(s.rowInfo.at(3).height, 600);
    EXPECT_EQ(s.merged.size(), 1);
    EXPECT_TRUE(s.autoFilter.has_value());
    EXPECT_EQ(s.comments.at({1, 1}), q("c"));
    // The width set is 150 (1/256 of a character); the file keeps it in whole pixels.
    EXPECT_NEAR(s.columnWidths.at(1), 150, 256 / 7);
    // A file that was just created already has a sheet to work on, without NewFile. This script
    // also ends without freeing x.
    EXPECT_EQ(run(q("x := tExcelFile.Create; x.SetColWidth(1, 10); Result := 0;")).toInt(), 0);

    // The container is driven directly here, without a script. XF() gives the index of the format
    // set last, and the final check ties that index to the one the file keeps for the cell.
    tqzFlexCell_Container holder;
    auto* x = new ExcelFile();
    holder.setXLS(x);
    holder.SetFormat(1, 1, q("fontstyle"), Variant(q("+b")));
    const qint64 first = holder.XF();
    holder.SetFormat(2, 2, q("fontstyle"), Variant(q("+b")));
    EXPECT_EQ(holder.XF(), first); // equal formats share their index
    EXPECT_EQ(x->cellFormat(2, 2), int(first));
}

TEST_F(FlexCellTest, SheetsAndFiles) {
    const QString file = path("sheets.xlsx");
    // NewFile and AddSheet give Sheet1 to Sheet3, and the copy of sheet 1 put in at position 4 is
    // named "Sheet1 (2)" and brings "eins" along. DeleteSheet(1) with sheet 2 active leaves three
    // sheets with Sheet3 active. A SheetID of 38 characters is a GUID in braces: 32 digits, 4
    // hyphens, 2 braces. Opened again, the file has 3 sheets and reads "eins".
    EXPECT_EQ(
        run(q("x := tExcelFile.Create; x.NewFile(2, xls2003);\r"
              "x.SetCellValue(1, 1, 'eins'); x.AddSheet; x.ActiveSheet := 3; x.SetCellValue(1, 1, 'drei');\r"
              "x.InsertAndCopySheets(1, 4, 1); x.ActiveSheetByName := 'Sheet1';\r"
              "Result := IntToStr(x.SheetCount) + x.SheetName + IntToStr(x.ActiveSheet) + '|';\r"
              "x.ActiveSheet := 4; Result := Result + x.SheetName + x.GetCellValue(1, 1) + '|';\r"
              "x.ActiveSheet := 2; x.DeleteSheet(1); Result := Result + IntToStr(x.SheetCount) + x.SheetName "
              "+ '|';\r"
              "if Length(x.SheetID) = 38 then Result := Result + 'guid|';\r"
              "Result := Result + BoolToStr(x.Save('") +
            file +
            q("'), True) + '|';\r"
              "y := tExcelFile.CreateFromFile('") +
            file +
            q("', False);\r"
              "Result := Result + IntToStr(y.SheetCount) + y.GetCellValue(1, 1) + '|' + BoolToStr(y.Save('") +
            file +
            q("'), True);\r"
              "try y.Open('") +
            path("missing.xlsx") +
            q("') except on E: Exception do Result := Result + '|' + E.Message end;\r"
              "x.Free; y.Free;"))
            .toString(),
        q("4Sheet11|Sheet1 (2)eins|3Sheet3|guid|True|3eins|False|File not found: ") + path("missing.xlsx"));
    // Saving over the file that CreateFromFile opened without the flag is refused and shown;
    // opening a missing file raises its error in the script.
    ASSERT_EQ(dialogs.size(), 1) << dialogs.join(u'\n').toStdString();
    EXPECT_TRUE(dialogs.at(0).startsWith(q("Error on Save qzFlexFile: "))) << dialogs.at(0).toStdString();

    // The file starts with the signature of a zip archive but has no archive behind it, so it
    // passes a look at the first bytes and fails when it is unpacked. It has to be closed before
    // the script opens it, or the bytes could still be in the buffer.
    const QString bad = path("bad.xlsx");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("PK\x03\x04 not really");
    f.close();
    // The refused save above left its message in the list.
    dialogs.clear();
    // Unlike a missing file, an unreadable one raises nothing: Open shows a dialog, returns False
    // and leaves the content of x as it was, so "kept" is still in the cell.
    EXPECT_EQ(run(q("x := tExcelFile.Create; x.SetCellValue(1, 1, 'kept');\r"
                    "Result := BoolToStr(x.Open('") +
                  bad + q("'), True) + x.GetCellValue(1, 1); x.Free;"))
                  .toString(),
              q("Falsekept"));
    ASSERT_EQ(dialogs.size(), 1);
    EXPECT_TRUE(dialogs.at(0).startsWith(q("Error on Open: ") + bad + u'\r')) << dialogs.at(0).toStdString();
}

// gnumeric as the office program on the other side of a script: it shows what the script wrote,
// and writes the Excel 5 files (a long text, the 1904 date system) that the script reads.
TEST_F(FlexCellTest, OfficeProgramReadsWhatScriptsWriteAndWritesWhatTheyRead) {
    const QString file = path("office.xlsx");
    // The time and the date are written as text and must reach the file as real times, which
    // gnumeric then shows with seconds. Formulas are given without "=", and their results 84 and
    // ab come from gnumeric. "_x0041_" looks like an escaped "A" in xlsx, so its first underscore
    // has to be written as "_x005F_" for the text to survive.
    EXPECT_EQ(run(q("x := tExcelFile.Create; x.NewFile(1, xls2010);\r"
                    "x.SetCellValue(1, 1, '18:30'); x.SetCellValueDouble(1, 2, 42);\r"
                    "x.SetCellFormula(1, 3, 'B1*2'); x.SetCellFormula(1, 4, '\"a\"&\"b\"');\r"
                    "x.SetCellValue(1, 5, '_x0041_'); x.SetCellValue(1, 6, '24.12.2023 18:30');\r"
                    "x.SheetName := 'Übersicht'; Result := BoolToStr(x.Save('") +
                  file + q("'), True); x.Free;"))
                  .toString(),
              q("True"));
    // gnumeric reads no "_xHHHH_" escape and shows the escaped text as it stands.
    const QStringList shown = qz::test::gnumericShows(file);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].toStdString(), "18:30:00|42|84|ab|_x005F_x0041_|24.12.2023 18:30:00");

    // A text of 32,767 characters, which an Excel 5 file continues in CONTINUE records, and a time
    // of day and a date in a workbook of the 1904 date system.
    const QString source = path("source.xlsx");
    // 45015 seconds are 12:30:15. Day 43890 of the 1904 system is day 45352 of the 1900 system
    // (1462 days more), which is 1 March 2024. The six letters of "Grüße " repeated 5462 times
    // make 32772 characters, cut to 32767.
    qz::test::runPython(q("import openpyxl, sys\n"
                          "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
                          "wb = openpyxl.Workbook(); wb.epoch = CALENDAR_MAC_1904; ws = wb.active\n"
                          "ws['A1'] = 45015 / 86400; ws['A1'].number_format = 'hh:mm:ss'\n"
                          "ws['B1'] = 43890; ws['B1'].number_format = 'dd.mm.yyyy'\n"
                          "ws['C1'] = ('Grüße ' * 5462)[:32767]\n"
                          "wb.save(sys.argv[1])\n"),
                        {source});
    const QString excel5 = path("excel5.xls");
    qz::test::gnumericConverts(source, excel5, q("Gnumeric_Excel:excel_biff7"));
    // Date and time are added before formatting, so a 1904 shift wrongly applied to the time of
    // day as well would move the result by 1462 days. Copy takes characters 32761 to 32767, the
    // very end of the text, where a mistake in joining the continued records would show.
    EXPECT_EQ(
        run(q("x := tExcelFile.Create; x.Open('") + excel5 +
            q("');\r"
              "Result := FormatDateTime('dd.mm.yyyy hh:nn:ss', x.GetCellValueasDatetime(1, 2) + "
              "x.GetCellValueasDatetime(1, 1)) + '|' + IntToStr(Length(x.GetCellValueasString(1, 3))) + "
              "'|' + Copy(x.GetCellValueasString(1, 3), 32761, 7); x.Free;"))
            .toString(),
        q("01.03.2024 12:30:15|32767|Grüße G")); // 5461 times "Grüße " and its first letter
    EXPECT_TRUE(dialogs.isEmpty()) << dialogs.join(u'\n').toStdString();
}

} // namespace
