/*
 * A workbook and a zero-based active sheet index are kept together here, while callers count
 * sheets from 1. Cell operations go to the active sheet, and methods that insert, delete or
 * replace sheets also correct the index, which must stay within the list. Cells are created on the
 * first write; reading a missing one gives Empty or format 0. Values of several kinds are turned
 * into a CellValue and pass through one setter, which also drops a formula the new value replaces.
 */
#include "platform/workbook/excel_file.h"

#include "platform/rtl/conversions.h"

#include <algorithm>

namespace qz::workbook {

using rtl::Variant;

namespace {

constexpr int kDefaultRowHeight = 300; // 15 points

// The corners may come in either order: (5, 3) and (2, 7) give rows 2 to 5 and columns 3 to 7.
Range orderedRange(int r1, int c1, int r2, int c2) {
    return {std::min(r1, r2), std::min(c1, c2), std::max(r1, r2), std::max(c1, c2)};
}

} // namespace

ExcelFile::ExcelFile(QObject* parent) : QObject(parent) {}

void ExcelFile::checkCell(const Sheet& s, int row, int col) {
    if (row < 1 || row > kMaxRows || col < 1 || col > kMaxColumns)
        throw EWorkbookError(
            QStringLiteral("Cell (%1, %2) is outside the sheet '%3'").arg(row).arg(col).arg(s.name));
}

// The new workbook is built aside and moved in at the end, so an exception on the way leaves the
// old one in place.
void ExcelFile::newFile(int sheetCount, FileFormat format) {
    Workbook wb;
    CellFormat def;
    if (format == FileFormat::Xls2003) {
        def.fontName = QStringLiteral("Arial");
        def.fontSize = 200;
    }
    wb.setDefaultFormat(def);
    // A Workbook starts with Sheet1, so the loop adds one sheet fewer than asked for; 0 or a
    // negative count still gives one sheet.
    for (int i = 1; i < std::max(1, sheetCount); ++i)
        wb.sheets.append(Sheet(wb.freeSheetName()));
    wb_ = std::move(wb);
    active_ = 0;
}

void ExcelFile::open(const QString& fileName, const ReadLimits& limits) {
    // If loading throws, the assignment does not happen and the active sheet keeps its index too.
    wb_ = loadWorkbook(fileName, limits);
    active_ = 0;
}

void ExcelFile::save(const QString& fileName) const {
    saveWorkbook(wb_, fileName, {allowOverwrite_});
}

void ExcelFile::setActiveSheet(int vsheet) {
    if (vsheet < 1 || vsheet > sheetCount())
        throw EWorkbookError(
            QStringLiteral("There is no sheet %1 (the file has %2)").arg(vsheet).arg(sheetCount()));
    active_ = vsheet - 1;
}

// The name is compared without regard to case, as sheetIndex does.
void ExcelFile::setActiveSheetByName(const QString& name) {
    const int i = wb_.sheetIndex(name);
    if (i < 0) throw EWorkbookError(QStringLiteral("There is no sheet named '%1'").arg(name));
    active_ = i;
}

void ExcelFile::setSheetName(const QString& name) {
    const int other = wb_.sheetIndex(name);
    // The active sheet may match its own name, so that changing "data" to "Data" is allowed.
    if (other >= 0 && other != active_)
        throw EWorkbookError(QStringLiteral("A sheet named '%1' exists already").arg(name));
    if (name.trimmed().isEmpty()) throw EWorkbookError(QStringLiteral("A sheet needs a name"));
    sheet().name = name;
}

void ExcelFile::insertAndCopySheets(int copyFrom, int insertBefore, int count) {
    if (copyFrom < 0 || copyFrom > sheetCount())
        throw EWorkbookError(QStringLiteral("There is no sheet %1 to copy").arg(copyFrom));
    // A position out of range is clamped: with 3 sheets, 9 means the end and 0 the front.
    const int at = std::clamp(insertBefore, 1, sheetCount() + 1) - 1;
    // The source is copied before the first insertion, because inserting shifts the sheets and
    // copyFrom could then mean another one.
    const std::optional<Sheet> source =
        copyFrom > 0 ? std::optional<Sheet>(wb_.sheets.at(copyFrom - 1)) : std::nullopt;
    // The free name is looked up anew in each round, so the sheets just inserted count: two copies
    // of "Data" become "Data (2)" and "Data (3)".
    for (int i = 0; i < count; ++i)
        wb_.sheets.insert(at + i, source ? source->copy(wb_.freeSheetName(source->name))
                                         : Sheet(wb_.freeSheetName()));
    // Sheets inserted at or before the active one push it back; the index follows, so the same
    // sheet stays active.
    if (count > 0 && active_ >= at) active_ += count;
}

void ExcelFile::addSheet() {
    insertAndCopySheets(0, sheetCount() + 1, 1);
}

void ExcelFile::deleteSheet(int count) {
    if (count <= 0) return;
    // The count is compared with the whole workbook, not with the sheets from the active one on; a
    // count that large is refused even if fewer sheets would go.
    if (count >= sheetCount()) throw EWorkbookError(QStringLiteral("A workbook keeps at least one sheet"));
    // With 5 sheets, sheet 4 active and a count of 3, sheets 4 and 5 go and sheet 3 becomes
    // active.
    const int n = std::min(count, sheetCount() - active_);
    wb_.sheets.remove(active_, n);
    active_ = std::min(active_, sheetCount() - 1);
}

// A formula is not calculated; its stored result is returned. A position without a cell gives
// Empty and raises no error.
Variant ExcelFile::cellValue(int row, int col) const {
    const Cell* c = cell(row, col);
    if (!c) return Variant();
    const CellValue& v = c->value;
    switch (v.kind) {
    case CellValue::Kind::Empty:
        return Variant();
    case CellValue::Kind::Number:
        return Variant(v.number);
    case CellValue::Kind::Boolean:
        return Variant(v.number != 0);
    case CellValue::Kind::Date:
        return Variant::fromDate(v.number);
    case CellValue::Kind::Text:
    case CellValue::Kind::Error:
        return Variant(v.text);
    }
    return Variant();
}

void ExcelFile::setCellValue(int row, int col, const CellValue& value) {
    // Checked here because clearing a missing cell returns before cellRef could check the
    // position.
    checkCell(sheet(), row, col);
    if (value.isEmpty()) {
        const Cell* c = cell(row, col);
        if (!c) return;
        // A cell with the default format carries nothing once its value is gone, so it is removed,
        // along with its formula. With another format it stays, to keep that format.
        if (c->format == 0) return sheet().clearCell(row, col);
    }
    Cell& c = sheet().cellRef(row, col);
    c.value = value;
    // A formula left here would claim the new value as its result.
    c.formula.clear();
}

void ExcelFile::setCellValue(int row, int col, const Variant& value) {
    switch (value.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
        return setCellValue(row, col, CellValue());
    case Variant::Kind::Boolean:
        return setCellValue(row, col, CellValue::ofBoolean(value.toBool()));
    case Variant::Kind::Date:
        return setCellValue(row, col, CellValue::ofDate(value.toDateTime()));
    case Variant::Kind::String:
        return setCellValue(row, col, CellValue::ofText(value.toString()));
    case Variant::Kind::Object:
    case Variant::Kind::Bytes:
        throw rtl::EConvertError(QStringLiteral("A %1 cannot be stored in a cell").arg(value.typeName()));
    // The remaining kinds are stored as a Double.
    default:
        return setCellValue(row, col, CellValue::ofNumber(value.toDouble()));
    }
}

// The trimmed text decides the kind, and the order of the tests settles doubtful cases: a text
// that reads as a number is a number even if it would also pass as a date. What stays a text is
// stored with its blanks.
void ExcelFile::setCellFromString(int row, int col, const QString& text) {
    const QString t = text.trimmed();
    double d = 0;
    rtl::TDateTime dt = 0;
    if (t.isEmpty()) return setCellValue(row, col, CellValue::ofText(text));
    if (rtl::TryStrToFloat(t, d)) return setCellValue(row, col, CellValue::ofNumber(d));
    if (t.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return setCellValue(row, col, CellValue::ofBoolean(true));
    if (t.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
        return setCellValue(row, col, CellValue::ofBoolean(false));
    if (rtl::TryStrToDateTime(t, dt) || rtl::TryStrToDate(t, dt))
        return setCellValue(row, col, CellValue::ofDate(dt));
    setCellValue(row, col, CellValue::ofText(text));
}

void ExcelFile::setCellFormula(int row, int col, const QString& formula) {
    QString f = formula.trimmed();
    if (f.startsWith(u'=')) f.remove(0, 1);
    if (f.isEmpty()) return setCellValue(row, col, CellValue());
    // cellRef checks the position and keeps the format of an existing cell.
    Cell& c = sheet().cellRef(row, col);
    c.formula = f;
    c.value = CellValue(); // no result until a program calculates it
}

int ExcelFile::cellFormat(int row, int col) const {
    checkCell(sheet(), row, col);
    const Cell* c = cell(row, col);
    return c ? c->format : 0;
}

void ExcelFile::setCellFormat(int row, int col, int format) {
    // An index the workbook does not know becomes 0: with 3 formats, 2 is kept and 3 is not. The
    // cell is created if it is missing, even for format 0.
    sheet().cellRef(row, col).format = (format >= 0 && format < wb_.formatCount()) ? format : 0;
}

void ExcelFile::setColWidth(int col, int width256) {
    checkCell(sheet(), 1, col);
    // Negative widths become 0, which keeps -1 free as colWidth's answer for a column without a
    // width of its own.
    sheet().columnWidths[col] = std::max(0, width256);
}

int ExcelFile::colWidth(int col) const {
    const auto it = sheet().columnWidths.find(col);
    return it == sheet().columnWidths.end() ? -1 : it->second;
}

void ExcelFile::setRowHeight(int row, int height20) {
    checkCell(sheet(), row, 1);
    // Setting a height also ends the automatic one, so the row counts in Sheet::rowCount even
    // without cells.
    sheet().rowInfo[row] = {std::max(0, height20), false};
}

void ExcelFile::setAutoRowHeight(int row, bool autoHeight) {
    checkCell(sheet(), row, 1);
    RowInfo& info = sheet().rowInfo[row];
    info.autoHeight = autoHeight;
    // A fixed row needs a height; a negative one is replaced by the default, while 0 stays.
    if (!autoHeight && info.height < 0) info.height = kDefaultRowHeight;
}

void ExcelFile::mergeCells(int firstRow, int firstCol, int lastRow, int lastCol) {
    checkCell(sheet(), firstRow, firstCol);
    checkCell(sheet(), lastRow, lastCol);
    const Range r = orderedRange(firstRow, firstCol, lastRow, lastCol);
    if (r.firstRow == r.lastRow && r.firstCol == r.lastCol) return; // one cell: nothing to merge
    sheet().merge(r);
}

// The merged range is found by its upper left cell alone; the last row and column serve just to
// put the corners in order.
void ExcelFile::unMergeCells(int firstRow, int firstCol, int lastRow, int lastCol) {
    sheet().unmerge(orderedRange(firstRow, firstCol, lastRow, lastCol));
}

// A merged range that is only partly inside stays merged.
void ExcelFile::unMergeAllCellsInRange(int firstRow, int firstCol, int lastRow, int lastCol) {
    sheet().unmergeInside(orderedRange(firstRow, firstCol, lastRow, lastCol));
}

// The range covers one row, and a filter set before is replaced.
void ExcelFile::setAutoFilter(int row, int firstCol, int lastCol) {
    checkCell(sheet(), row, firstCol);
    checkCell(sheet(), row, lastCol);
    sheet().autoFilter = Range{row, std::min(firstCol, lastCol), row, std::max(firstCol, lastCol)};
}

// Comments are kept beside the cells, so a position without a cell can have one. An empty text
// removes it.
void ExcelFile::setComment(int row, int col, const QString& text) {
    checkCell(sheet(), row, col);
    if (text.isEmpty())
        sheet().comments.erase({row, col});
    else
        sheet().comments[{row, col}] = text;
}

} // namespace qz::workbook
