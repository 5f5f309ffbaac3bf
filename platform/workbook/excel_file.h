// ExcelFile: the spreadsheet file object that scripts and the system's code hold: a workbook
// with an active sheet, the operations on cells, formats, sheets and files, and the values as
// Variants (the run-time library's kinds).
//
// Rows, columns and sheets count from 1. Cell operations work on the active sheet and raise
// EWorkbookError for a cell outside a sheet. Values read as Variants: a number as Double, a text
// as String, a Boolean as Boolean, a date as Date, an error value as its text, a formula as its
// stored result (Empty when it has none), an empty cell as Empty.
#pragma once

#include "platform/rtl/variant.h"
#include "platform/workbook/workbook_io.h"

#include <QObject>

namespace qz::workbook {

// The file formats a new file is made for: 2003 takes Arial 10 as its default font, the later
// ones Calibri 11. Every file is written as xlsx.
enum class FileFormat { Xls2003 = 0, Xls2007 = 1, Xls2010 = 2, Xls2013 = 3, Xls2016 = 4 };

class ExcelFile : public QObject {
    Q_OBJECT
public:
    // A new file with one empty sheet.
    explicit ExcelFile(QObject* parent = nullptr);

    Workbook& workbook() { return wb_; }
    const Workbook& workbook() const { return wb_; }

    // Saving over an existing file (default: allowed).
    bool allowOverwritingFiles() const { return allowOverwrite_; }
    void setAllowOverwritingFiles(bool allow) { allowOverwrite_ = allow; }

    // A new workbook with sheetCount sheets (at least one) named Sheet1, Sheet2, ...
    void newFile(int sheetCount, FileFormat format = FileFormat::Xls2010);
    // Reads the file (by its content); on failure the file object is unchanged.
    void open(const QString& fileName, const ReadLimits& limits = {});
    void save(const QString& fileName) const;

    int sheetCount() const { return int(wb_.sheets.size()); }
    int activeSheet() const { return active_ + 1; }
    void setActiveSheet(int sheet);
    QString activeSheetByName() const { return sheet().name; }
    void setActiveSheetByName(const QString& name);
    Sheet& sheet() { return wb_.sheets[active_]; }
    const Sheet& sheet() const { return wb_.sheets[active_]; }
    void setSheetName(const QString& name);
    // Inserts count sheets before sheet insertBefore (sheetCount()+1: at the end): copies of
    // sheet copyFrom, or empty sheets when copyFrom is 0.
    void insertAndCopySheets(int copyFrom, int insertBefore, int count);
    void addSheet();
    // Deletes count sheets from the active one on; one sheet always stays.
    void deleteSheet(int count);

    const Cell* cell(int row, int col) const { return sheet().cell(row, col); }
    rtl::Variant cellValue(int row, int col) const;
    // Empty or Null clears the value; numbers, Booleans, dates and texts are stored as such.
    // The cell keeps its format.
    void setCellValue(int row, int col, const rtl::Variant& value);
    void setCellValue(int row, int col, const CellValue& value);
    // A text read the way a person types it: a number (the process's decimal separator), a
    // date or date-time of the process's formats, TRUE or FALSE, else the text itself.
    void setCellFromString(int row, int col, const QString& text);
    // A formula with or without its "="; it has no result until a program calculates it.
    void setCellFormula(int row, int col, const QString& formula);

    int cellFormat(int row, int col) const;
    void setCellFormat(int row, int col, int format);
    int addFormat(const CellFormat& format) { return wb_.addFormat(format); }
    const CellFormat& format(int index) const { return wb_.format(index); }
    const CellFormat& defaultFormat() const { return wb_.format(0); }

    void setColWidth(int col, int width256);
    int colWidth(int col) const;
    void setRowHeight(int row, int height20);
    // true: the row's height follows its content; false: the current height is fixed.
    void setAutoRowHeight(int row, bool autoHeight);

    void mergeCells(int firstRow, int firstCol, int lastRow, int lastCol);
    void unMergeCells(int firstRow, int firstCol, int lastRow, int lastCol);
    void unMergeAllCellsInRange(int firstRow, int firstCol, int lastRow, int lastCol);
    void setAutoFilter(int row, int firstCol, int lastCol);
    void removeAutoFilter() { sheet().autoFilter.reset(); }
    void setComment(int row, int col, const QString& text);

private:
    static void checkCell(const Sheet& s, int row, int col);

    Workbook wb_;
    int active_ = 0;
    bool allowOverwrite_ = true;
};

} // namespace qz::workbook
