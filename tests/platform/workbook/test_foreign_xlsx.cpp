// xlsx packages as other programs write them, each built here part by part: what Excel, Numbers
// or a script library puts into a cell is read as it was written.
#include "platform/rtl/datetime.h"
#include "platform/workbook/workbook_io.h"
#include "tests/support/utf8.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <zip.h>

using namespace qz::workbook;
using qz::test::q;

namespace {

using Parts = std::map<std::string, std::string>;

// Returns nothing because gtest's ASSERT macros need a void function. A failed ASSERT leaves only
// this function; the caller goes on and tries to load whatever is there.
void writePackage(const QString& path, const Parts& parts) {
    int error = 0;
    // ZIP_TRUNCATE drops the contents of an existing file, so the package holds just the given
    // parts.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, text] : parts) {
        // With 0 as the last argument libzip neither copies nor frees the text. It is read only in
        // zip_close, so the parts must live until then; the caller's map does.
        zip_source_t* src = zip_source_buffer(z, text.data(), text.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    // The file is written here, not by the calls above, so errors of writing appear only in this
    // result.
    ASSERT_EQ(zip_close(z), 0);
}

// A package of one sheet; the part names may be given in another case than the relationships
// name them.
Parts package(const std::string& sheet, const std::string& workbookPart = "xl/workbook.xml",
              const std::string& sheetPart = "xl/worksheets/sheet1.xml",
              const std::string& strings = std::string()) {
    // The folder keeps its slash: "xl/WorkBook.xml" gives "xl/" and the relationships part
    // "xl/_rels/WorkBook.xml.rels". A name without a slash gives an empty folder, since npos + 1
    // is 0.
    const std::string folder = workbookPart.substr(0, workbookPart.rfind('/') + 1);
    const std::string relsPart = folder + "_rels/" + workbookPart.substr(folder.size()) + ".rels";
    Parts p;
    // The target stays in lower case whatever workbookPart says. That is how a test gets a
    // relationship and a part name that differ in case.
    p["_rels/.rels"] =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>";
    p[workbookPart] = "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
                      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
                      "<sheets><sheet name=\"Daten\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
    // rId1 ties the sheet entry of the workbook to its part. The shared strings are named even
    // when no such part is added, so the reader has to bear a relationship that leads nowhere.
    p[relsPart] = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                  "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
                  "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                  "relationships/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    p[sheetPart] = sheet;
    // Cells of type "s" have a text to point to only if this part is given.
    if (!strings.empty()) p[folder + "sharedStrings.xml"] = strings;
    return p;
}

// The declaration comes first without anything before it, as XML demands. Without one the text
// counts as UTF-8.
std::string worksheet(const std::string& rows, const std::string& declaration = std::string()) {
    return declaration +
           "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
           "<sheetData>" +
           rows + "</sheetData></worksheet>";
}

// The temporary folder is deleted on return, so the workbook must not depend on its file any
// longer once loadWorkbook is done.
Workbook readPackage(const Parts& parts) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("foreign.xlsx"));
    writePackage(path, parts);
    return loadWorkbook(path);
}

// Stands unescaped in the parts: XML keeps blanks, tabs and line breaks in element content, but a
// parser would turn a carriage return into a line break.
const char* const kBlanks = "  \t\n"; // two blanks, a tab and a line break

TEST(ForeignXlsx, DateCellsInEveryIsoForm) {
    // Type "d" marks a cell whose value is an ISO 8601 text instead of a serial number.
    const Workbook wb = readPackage(package(worksheet(
        "<row r=\"1\"><c r=\"A1\" t=\"d\"><v>10:10:10</v></c><c r=\"B1\" t=\"d\"><v>2024-01-31</v></c>"
        "<c r=\"C1\" t=\"d\"><v>2024-01-31T12:30:00</v></c><c r=\"D1\" t=\"d\"><v>06:00:00.500</v></c>"
        "<c r=\"E1\" t=\"d\"><v>kein Datum</v></c></row>")));
    const Sheet& s = wb.sheets.at(0);
    const double date = qz::rtl::EncodeDate(2024, 1, 31);
    const struct {
        int col;
        // Days and fractions of a day: 10:10:10 is 36610 / 86400, about 0.4237, and 12:30 adds 0.5
        // + 30 / 1440, about 0.5208, to the date.
        double expected;
    } cases[] = {
        {1, (10 * 3600 + 10 * 60 + 10) / 86400.0},
        {2, date},
        {3, date + 0.5 + 30 / 1440.0},
        {4, 0.25 + 0.5 / 86400},
    };
    for (const auto& c : cases) {
        ASSERT_NE(s.cell(1, c.col), nullptr) << c.col;
        EXPECT_EQ(s.cell(1, c.col)->value.kind, CellValue::Kind::Date) << c.col;
        // The tolerance is below a tenth of a millisecond, so the half second of D1, about
        // 0.0000058 of a day, cannot get lost unnoticed.
        EXPECT_NEAR(s.cell(1, c.col)->value.number, c.expected, 1e-9) << c.col;
    }
    ASSERT_NE(s.cell(1, 5), nullptr);
    // A text that is no date leaves a cell without a value; it is not taken over as text.
    EXPECT_TRUE(s.cell(1, 5)->value.isEmpty());
}

TEST(ForeignXlsx, EmptySharedStringCellHasNoValue) {
    // Cells point to these texts by their position, counted from 0. An empty index read as a
    // number would become 0 and show "erster" in A1 and B1.
    const std::string strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                                "<si><t>erster</t></si><si><t>zweiter</t></si></sst>";
    const Workbook wb = readPackage(
        package(worksheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v/></c><c r=\"B1\" t=\"s\"><v></v></c>"
                          "<c r=\"C1\" t=\"s\"><v>1</v></c><c r=\"D1\" t=\"s\"><v>0</v></c></row>"),
                "xl/workbook.xml", "xl/worksheets/sheet1.xml", strings));
    const Sheet& s = wb.sheets.at(0);
    // The reader may leave the cell out or keep it without a value; both count as empty.
    EXPECT_TRUE(s.cell(1, 1) == nullptr || s.cell(1, 1)->value.isEmpty());
    EXPECT_TRUE(s.cell(1, 2) == nullptr || s.cell(1, 2)->value.isEmpty());
    EXPECT_EQ(s.cell(1, 3)->value.text, q("zweiter"));
    EXPECT_EQ(s.cell(1, 4)->value.text, q("erster"));
}

// Whitespace-only text, shared and inline, in a sheet read in pieces and in one read whole (a
// declaration of another encoding is parsed whole).
TEST(ForeignXlsx, WhitespaceOnlyTextIsKept) {
    // The first entry is blanks only. The second is made of two runs, a single blank and "x", and
    // must come out as " x": a run of whitespace counts even when text follows in another run.
    const std::string strings =
        std::string("<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
                    "<si><t xml:space=\"preserve\">") +
        kBlanks + "</t></si><si><r><t xml:space=\"preserve\"> </t></r><r><t>x</t></r></si></sst>";
    const std::string rows = std::string("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                         "<c r=\"B1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">") +
                             kBlanks + "</t></is></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>";
    // The sheet holds ASCII characters only, so its bytes mean the same in both encodings and the
    // same results are expected on both ways of reading.
    for (const std::string& declaration :
         {std::string(), std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")}) {
        const Workbook wb = readPackage(
            package(worksheet(rows, declaration), "xl/workbook.xml", "xl/worksheets/sheet1.xml", strings));
        const Sheet& s = wb.sheets.at(0);
        EXPECT_EQ(s.cell(1, 1)->value.text, q(kBlanks)) << declaration;
        EXPECT_EQ(s.cell(1, 2)->value.text, q(kBlanks)) << declaration;
        EXPECT_EQ(s.cell(1, 3)->value.text, q(" x")) << declaration;
    }
}

TEST(ForeignXlsx, PartNamesWithoutCaseAndLowerCaseCellReferences) {
    // The relationships name "xl/workbook.xml" and "worksheets/sheet1.xml", the package has
    // "xl/WorkBook.xml" and "xl/Worksheets/Sheet1.xml". A lookup that minds the case would find
    // neither.
    const Workbook wb = readPackage(package(
        worksheet(
            "<row r=\"1\"><c r=\"a1\"><v>1</v></c><c r=\"b1\"><v>2</v></c><c r=\"Ab1\"><v>3</v></c></row>"
            "<row r=\"2\"><c r=\"c2\" t=\"s\"><v>0</v></c></row>"),
        "xl/WorkBook.xml", "xl/Worksheets/Sheet1.xml",
        "<sst "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><si><t>Text</t></si></sst>"));
    ASSERT_EQ(wb.sheets.size(), 1);
    const Sheet& s = wb.sheets.at(0);
    EXPECT_EQ(s.name, q("Daten"));
    EXPECT_EQ(s.cell(1, 1)->value.number, 1);
    EXPECT_EQ(s.cell(1, 2)->value.number, 2);
    // "Ab" is column 1 * 26 + 2 = 28, the same as "AB".
    EXPECT_EQ(s.cell(1, 28)->value.number, 3);
    EXPECT_EQ(s.cell(2, 3)->value.text, q("Text"));
}

} // namespace
