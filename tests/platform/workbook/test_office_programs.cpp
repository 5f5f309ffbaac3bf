// The workbook layer with office programs as the other side: what we write as gnumeric (and
// LibreOffice, where installed) shows it, and what gnumeric writes (xlsx, Excel 97, Excel 5, both
// date systems) as we read it. The programs' own differences are named where a test meets them.
#include "platform/rtl/datetime.h"
#include "platform/workbook/excel_file.h"
#include "platform/workbook/workbook_io.h"
#include "tests/platform/workbook/workbook_test_support.h"
#include "tests/support/office_programs.h"
#include "tests/support/utf8.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <zip.h>

using namespace qz::workbook;
using qz::test::q;

namespace {

using qz::rtl::EncodeDate;
using qz::rtl::EncodeTime;

// 12:30:15 as a fraction of a day: (12 * 3600 + 30 * 60 + 15) / 86400.
constexpr double kHalfPastTwelve = 45015.0 / 86400.0;

// A sheet entry of an xlsx file as text.
QString officeSheetXml(const QString& path, const char* entry = "xl/worksheets/sheet1.xml") {
    int error = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
    if (!z) return {};
    QByteArray out;
    if (zip_file_t* f = zip_fopen(z, entry, 0)) {
        char buf[4096];
        for (zip_int64_t n; (n = zip_fread(f, buf, sizeof buf)) > 0;)
            out.append(buf, qsizetype(n));
        zip_fclose(f);
    }
    zip_discard(z);
    return QString::fromUtf8(out);
}

// The file of the tests below: a time of day, a day, a day with its time, a number, formulas
// without a result, and a text that has the shape of an escape.
void writeOfficeSample(const QString& path) {
    ExcelFile x;
    x.setCellValue(1, 1, CellValue::ofDate(EncodeTime(12, 30, 0, 0)));
    x.setCellValue(1, 2, CellValue::ofDate(EncodeDate(2023, 12, 24)));
    x.setCellValue(1, 3, CellValue::ofDate(EncodeDate(2023, 12, 24) + EncodeTime(18, 30, 0, 0)));
    x.setCellValue(1, 4, CellValue::ofNumber(42));
    x.setCellFormula(1, 5, q("=D1*2"));
    x.setCellFormula(1, 6, q("\"a\"&\"b\""));
    x.setCellValue(1, 7, CellValue::ofText(q("_x0041_")));
    x.setComment(1, 7, q("Hinweis _x0042_"));
    // A formula whose result is known keeps it.
    x.setCellFormula(2, 1, q("D1+1"));
    x.sheet().cellRef(2, 1).value = CellValue::ofNumber(43);
    x.setCellFormula(2, 2, q("\"N\"&\"AN\""));
    x.sheet().cellRef(2, 2).value = CellValue::ofText(q("NAN"));
    x.save(path);
}

TEST(OfficePrograms, GnumericShowsTimesAndCalculatesFormulasWithoutAResult) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("sample.xlsx"));
    writeOfficeSample(path);
    const QStringList shown = qz::test::gnumericShows(path);
    ASSERT_EQ(shown.size(), 2) << shown.join(u'\n').toStdString();
    // gnumeric reads no "_xHHHH_" escape at all (neither "_x0041_" as "A" nor "_x005F_" as "_"):
    // it shows the escaped text as it stands in the file.
    EXPECT_EQ(shown[0].toStdString(), "12:30:00|24.12.2023|24.12.2023 18:30:00|42|84|ab|_x005F_x0041_");
    EXPECT_EQ(shown[1].toStdString(), "43|NAN");

    const QString sheet = officeSheetXml(path);
    EXPECT_TRUE(sheet.contains(q("<f>D1*2</f></c>"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(q("<f>D1+1</f><v>43</v>"))) << sheet.toStdString();
    EXPECT_TRUE(sheet.contains(q("t=\"str\"><f>\"N\"&amp;\"AN\"</f><v>NAN</v>"))) << sheet.toStdString();

    // Our reader reads back what was written; the formulas without a result have none.
    const Workbook back = loadWorkbook(path);
    const Sheet& s = back.sheets.at(0);
    EXPECT_EQ(s.cell(1, 1)->value.kind, CellValue::Kind::Date);
    EXPECT_DOUBLE_EQ(s.cell(1, 1)->value.number, 0.5208333333333334); // 12:30
    EXPECT_EQ(s.cell(1, 5)->formula, q("D1*2"));
    EXPECT_TRUE(s.cell(1, 5)->value.isEmpty());
    EXPECT_EQ(s.cell(1, 7)->value.text.toStdString(), "_x0041_");
    EXPECT_EQ(s.comments.at({1, 7}).toStdString(), "Hinweis _x0042_");
    EXPECT_EQ(s.cell(2, 1)->value.number, 43);
}

TEST(OfficePrograms, LibreOfficeShowsEscapedTextsAndCalculatesFormulas) {
    if (!qz::test::hasLibreOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(q("sample.xlsx"));
    writeOfficeSample(path);
    const QStringList shown = qz::test::libreOfficeShows(path);
    ASSERT_EQ(shown.size(), 2) << shown.join(u'\n').toStdString();
    // LibreOffice, like Excel, reads the escape: "_x005F_x0041_" is the text "_x0041_".
    EXPECT_EQ(shown[0].toStdString(), "12:30:00|24.12.2023|24.12.2023 18:30:00|42|84|ab|_x0041_");
    EXPECT_EQ(shown[1].toStdString(), "43|NAN");
}

// A time of day and a day with its time, written by openpyxl in either date system and
// converted by gnumeric to xlsx, Excel 97 and Excel 5.
TEST(OfficePrograms, TimesOfDayReadTheSameInBothDateSystems) {
    QTemporaryDir dir;
    const QString program =
        q("import openpyxl, sys\n"
          "from openpyxl.utils.datetime import CALENDAR_MAC_1904\n"
          "wb = openpyxl.Workbook()\n"
          "if sys.argv[2] == '1904': wb.epoch = CALENDAR_MAC_1904\n"
          "ws = wb.active\n"
          "ws['A1'] = float(sys.argv[3]); ws['A1'].number_format = 'hh:mm:ss'\n"
          "ws['B1'] = float(sys.argv[4]); ws['B1'].number_format = 'dd.mm.yyyy hh:mm:ss'\n"
          "wb.save(sys.argv[1])\n");
    const double day = EncodeDate(2024, 3, 1); // 45352: the 1900 serial; 1904: 1462 days fewer
    struct System {
        const char* name;
        double daySerial;
    };
    for (const System& system : {System{"1900", day}, System{"1904", day - 1462}}) {
        const QString source = dir.filePath(q("openpyxl-%1.xlsx").arg(q(system.name)));
        qz::test::runPython(program, {source, q(system.name), QString::number(kHalfPastTwelve, 'g', 17),
                                      QString::number(system.daySerial + kHalfPastTwelve, 'g', 17)});
        QStringList files{source};
        for (const char* exporter : {"xlsx2", "excel_biff8", "excel_biff7"}) {
            files << dir.filePath(q("gnumeric-%1-%2.xls").arg(q(system.name), q(exporter)));
            qz::test::gnumericConverts(source, files.last(), q("Gnumeric_Excel:") + q(exporter));
        }
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            const Workbook wb = loadWorkbook(file);
            EXPECT_EQ(wb.dateSystem == DateSystem::Date1904, system.name == std::string("1904"));
            const Sheet& s = wb.sheets.at(0);
            ASSERT_TRUE(s.cell(1, 1) && s.cell(1, 2));
            EXPECT_EQ(s.cell(1, 1)->value.kind, CellValue::Kind::Date);
            EXPECT_NEAR(s.cell(1, 1)->value.number, kHalfPastTwelve, 1e-9);
            EXPECT_EQ(s.cell(1, 2)->value.kind, CellValue::Kind::Date);
            EXPECT_NEAR(s.cell(1, 2)->value.number, day + kHalfPastTwelve, 1e-9);
        }
    }
}

// A text of 32,767 characters (the most a cell holds) with umlauts, in an Excel 5 file where it
// goes on in CONTINUE records, and in an Excel 97 one.
TEST(OfficePrograms, LongTextsOfExcel5AndExcel97FilesReadWhole) {
    QTemporaryDir dir;
    QString text;
    for (int i = 0; text.size() < 32767; ++i)
        text += q("Grüße %1 ").arg(i, 5, 10, QLatin1Char('0'));
    text.truncate(32767);
    const QString source = dir.filePath(q("long.xlsx"));
    ExcelFile x;
    x.setCellValue(1, 1, CellValue::ofText(q("vorher")));
    x.setCellValue(1, 2, CellValue::ofText(text));
    x.setCellValue(2, 1, CellValue::ofNumber(7));
    x.save(source);
    for (const char* exporter : {"excel_biff7", "excel_biff8"}) {
        SCOPED_TRACE(exporter);
        const QString file = dir.filePath(q("%1.xls").arg(q(exporter)));
        qz::test::gnumericConverts(source, file, q("Gnumeric_Excel:") + q(exporter));
        const Sheet s = loadWorkbook(file).sheets.at(0);
        ASSERT_TRUE(s.cell(1, 2));
        EXPECT_EQ(s.cell(1, 2)->value.text.size(), 32767);
        EXPECT_EQ(s.cell(1, 2)->value.text, text);
        EXPECT_EQ(s.cell(1, 1)->value.text, q("vorher"));
        ASSERT_TRUE(s.cell(2, 1));
        EXPECT_EQ(s.cell(2, 1)->value.number, 7); // the records after the text are read too
    }
}

// Values, texts, dates, a formula, a merge, a comment and a width on two sheets, one with an
// umlaut in its name.
void writeOfficeRoundTrip(const QString& path) {
    ExcelFile x;
    x.newFile(2);
    x.setCellValue(1, 1, CellValue::ofNumber(2.5));
    x.setCellValue(1, 2, CellValue::ofText(q("Müller & Söhne")));
    x.setCellValue(1, 3, CellValue::ofBoolean(true));
    x.setCellValue(1, 4, CellValue::ofDate(EncodeDate(2024, 3, 1)));
    x.setCellValue(1, 5, CellValue::ofDate(EncodeDate(1900, 1, 15)));
    x.setCellValue(1, 6, CellValue::ofDate(EncodeTime(18, 30, 0, 0)));
    x.setCellFormula(1, 7, q("A1*2"));
    x.mergeCells(3, 2, 4, 3);
    x.setCellValue(3, 2, CellValue::ofText(q("verbunden")));
    x.setComment(1, 2, q("Hinweis"));
    x.setColWidth(2, 20 * 256);
    x.setActiveSheet(2);
    x.setSheetName(q("Übersicht Köln"));
    x.setCellValue(1, 1, CellValue::ofText(q("zwei")));
    x.save(path);
}

// What a program wrote back from that file, as our reader reads it; layout only from xlsx (the
// .xls reader reads values).
void expectOfficeRoundTrip(const Workbook& wb, bool withLayout) {
    ASSERT_EQ(wb.sheets.size(), 2);
    EXPECT_EQ(wb.sheets.at(1).name.toStdString(), "Übersicht Köln");
    const Sheet& s = wb.sheets.at(0);
    const auto value = [&](int row, int col) {
        return s.cell(row, col) ? s.cell(row, col)->value : CellValue();
    };
    EXPECT_EQ(value(1, 1).number, 2.5);
    EXPECT_EQ(value(1, 2).text.toStdString(), "Müller & Söhne");
    EXPECT_EQ(value(1, 3).kind, CellValue::Kind::Boolean);
    EXPECT_EQ(value(1, 3).number, 1);
    EXPECT_EQ(value(1, 4).kind, CellValue::Kind::Date);
    EXPECT_EQ(value(1, 4).number, EncodeDate(2024, 3, 1));
    EXPECT_EQ(value(1, 5).kind, CellValue::Kind::Date);
    EXPECT_EQ(value(1, 5).number, EncodeDate(1900, 1, 15));
    EXPECT_EQ(value(1, 6).kind, CellValue::Kind::Date);
    EXPECT_NEAR(value(1, 6).number, 0.7708333333333334, 1e-9); // 18:30
    ASSERT_TRUE(s.cell(1, 7));
    EXPECT_EQ(s.cell(1, 7)->formula.toStdString(), withLayout ? "A1*2" : "");
    EXPECT_EQ(value(1, 7).number, 5); // calculated by the program
    EXPECT_EQ(value(3, 2).text.toStdString(), "verbunden");
    EXPECT_EQ(wb.sheets.at(1).cell(1, 1)->value.text.toStdString(), "zwei");
    if (!withLayout) return;
    ASSERT_EQ(s.merged.size(), 1);
    EXPECT_EQ(s.merged.at(0), (Range{3, 2, 4, 3}));
    const auto comment = s.comments.find({1, 2});
    EXPECT_EQ(comment == s.comments.end() ? std::string() : comment->second.toStdString(), "Hinweis");
    ASSERT_EQ(s.columnWidths.count(2), 1u);
    // Every program keeps a width in whole pixels of its default font, and LibreOffice measures
    // that font on the machine it runs on: a character's width either way.
    EXPECT_NEAR(s.columnWidths.at(2), 20 * 256, 256);
}

TEST(OfficePrograms, WhatWeWriteComesBackFromGnumeric) {
    QTemporaryDir dir;
    const QString path = dir.filePath(q("ours.xlsx"));
    writeOfficeRoundTrip(path);
    for (const char* exporter : {"xlsx2", "excel_biff8", "excel_biff7"}) {
        SCOPED_TRACE(exporter);
        const QString back = dir.filePath(q("back-%1").arg(q(exporter)));
        qz::test::gnumericConverts(path, back, q("Gnumeric_Excel:") + q(exporter));
        expectOfficeRoundTrip(loadWorkbook(back), std::string(exporter) == "xlsx2");
    }
}

TEST(OfficePrograms, WhatWeWriteComesBackFromLibreOffice) {
    if (!qz::test::hasLibreOffice()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    QTemporaryDir dir;
    const QString path = dir.filePath(q("ours.xlsx"));
    writeOfficeRoundTrip(path);
    // LibreOffice counts the days of January and February 1900 one fewer than Excel (its day 0
    // is 1899-12-30, and it has no 29 February 1900): it shows serial 15 as the 14th. It writes
    // the serial back unchanged, so the date reads as written.
    const QStringList shown = qz::test::libreOfficeShows(path);
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown[0].split(u'|').value(4).toStdString(), "14.01.1900");
    for (const char* filter : {"Calc MS Excel 2007 XML", "MS Excel 97"}) {
        SCOPED_TRACE(filter);
        const QString outDir = dir.filePath(q(filter).left(4));
        QDir().mkpath(outDir);
        const bool xlsx = std::string(filter) != "MS Excel 97";
        const Workbook back =
            loadWorkbook(qz::test::libreOfficeConverts(path, outDir, q(xlsx ? "xlsx" : "xls"), q(filter)));
        expectOfficeRoundTrip(back, xlsx);
        // LibreOffice writes a Boolean into xlsx as the formula TRUE() with its result.
        if (xlsx) {
            EXPECT_EQ(back.sheets.at(0).cell(1, 3)->formula.toStdString(), "TRUE()");
        }
    }
}

TEST(OfficePrograms, NumberFormatsShowDatesTimesOrNumbers) {
    struct Case {
        const char* format;
        SerialShown shown;
    };
    const Case cases[] = {
        {"hh:mm:ss", SerialShown::Time},
        {"h:mm AM/PM", SerialShown::Time},
        {"[h]:mm", SerialShown::Time},
        {"mm:ss", SerialShown::Time},
        {"[$-407]hh:mm;@", SerialShown::Time},
        {"dd.mm.yyyy hh:mm:ss", SerialShown::Date},
        {"mmm-yy", SerialShown::Date},
        {"m/d/yy h:mm", SerialShown::Date},
        {"mm", SerialShown::Date}, // a month alone
        {"#,##0.00 \"h\"", SerialShown::Number},
        {"[Red]0.00", SerialShown::Number},
        {"0.00E+00", SerialShown::Number},
        {"", SerialShown::Number},
    };
    for (const Case& c : cases)
        EXPECT_EQ(serialShownBy(q(c.format)), c.shown) << c.format;
}

} // namespace
