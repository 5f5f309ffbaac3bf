/*
 * Writes a table view into a new workbook from top to bottom and saves it as the last step.
 * qzcxgridExport chooses the rows and moves the row counter of ViewExport, whose methods fill the
 * cells of that row; cellOf and summaryCell turn the values into numbers or texts. Data cells
 * follow the order of the visible columns, while group texts and summaries find their column
 * through place, so that summaries stand under the caption they belong to.
 */
#include "trigger/qzcxgrid_export.h"

#include "platform/db/field.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/grid_view_model.h"
#include "platform/workbook/excel_file.h"

#include <cmath>

namespace qz::trigger {

using qz::db::FieldType;
using qz::rtl::Variant;
using qz::ui::GridTableView;
using qz::ui::GridViewColumn;
using qz::workbook::CellFormat;
using qz::workbook::CellValue;
using qz::workbook::ExcelFile;

namespace {

constexpr int kMaxSheetName = 31;
// Integers above this lose digits as spreadsheet numbers (doubles); they go as text.
constexpr qint64 kExactDoubleLimit = qint64(1) << 53;
// Days from 30 December 1899 at or below which a date counts as empty.
constexpr double kEmptyDateLimit = 100;
constexpr quint32 kBlack = 0x000000, kWhite = 0xFFFFFF, kGrey = 0x808080;

struct ExportFormats {
    int data = 0, heading = 0, group = 0;
};

ExportFormats makeFormats(ExcelFile& xls) {
    CellFormat base = xls.defaultFormat();
    base.fontName = QStringLiteral("Arial");
    ExportFormats f;
    f.data = xls.addFormat(base);
    CellFormat heading = base;
    heading.solidFill = true;
    heading.fillForeground = heading.fillBackground = kBlack;
    heading.fontColor = kWhite;
    f.heading = xls.addFormat(heading);
    CellFormat group = base;
    group.solidFill = true;
    group.fillForeground = group.fillBackground = kGrey;
    group.fontColor = kWhite;
    f.group = xls.addFormat(group);
    return f;
}

// The cell value of a field's value, by the field's type.
CellValue cellOf(const Variant& v, qz::db::Field* field, const GridTableView& view) {
    const FieldType t = field ? field->dataType() : FieldType::String;
    switch (t) {
    case FieldType::Boolean:
        // Empty values become "0" here and the number 0 in the numeric branches, but an empty text
        // for dates and times.
        return CellValue::ofText(v.isEmptyOrNull()
                                     ? QStringLiteral("0")
                                     : (v.toBool() ? QStringLiteral("1") : QStringLiteral("0")));
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::LargeInt: {
        const qint64 i = v.isEmptyOrNull() ? 0 : v.toInt64();
        // 9007199254740992 (2^53) is still written as a number; 9007199254740993 would be rounded
        // as a double and goes as text.
        if (i > kExactDoubleLimit || i < -kExactDoubleLimit) return CellValue::ofText(QString::number(i));
        return CellValue::ofNumber(double(i));
    }
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return CellValue::ofNumber(v.isEmptyOrNull() ? 0.0 : v.toDouble());
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        const double d = v.isEmptyOrNull() ? 0 : v.toDouble();
        // Day 100 is 9 April 1900, so dates up to its start come out blank, while 45000 gives
        // 15.03.2023. Times have no such limit: midnight is written as 00:00:00.
        if (d <= kEmptyDateLimit) return CellValue::ofText(QString());
        return CellValue::ofText(qz::rtl::FormatDateTime(
            t == FieldType::Date ? QStringLiteral("dd.mm.yyyy") : QStringLiteral("dd.mm.yyyy hh:nn:ss"), d));
    }
    case FieldType::Time:
        if (v.isEmptyOrNull()) return CellValue::ofText(QString());
        return CellValue::ofText(qz::rtl::FormatDateTime(QStringLiteral("hh:nn:ss"), v.toDateTime()));
    default:
        return CellValue::ofText(view.valueText(v, field));
    }
}

CellValue summaryCell(const Variant& v) {
    if (v.isEmptyOrNull()) return CellValue();
    // A date is kept out of the number branch, where it would show as a bare count of days.
    if (v.isNumeric() && v.kind() != Variant::Kind::Date) return CellValue::ofNumber(v.toDouble());
    return CellValue::ofText(v.toString());
}

// Only header() advances row itself; the other methods write on the current row, which the caller
// must have moved first. The visible columns are read once, on construction, so they must not
// change during an export.
class ViewExport {
public:
    ViewExport(GridTableView& view, ExcelFile& xls, const ExportFormats& formats)
        : view_(view), xls_(xls), f_(formats), visible_(view.visibleColumns()) {}

    int row = 0; // the last row written

    void put(int col, const CellValue& value, int format) {
        xls_.setCellValue(row, col, value);
        xls_.setCellFormat(row, col, format);
    }

    // Column number (from 1) of a column: its place among the visible columns, or the place
    // after the last visible column when it is hidden.
    int place(const GridViewColumn* c) const {
        const int vi = c->visibleIndex();
        // visibleIndex counts from 0, so index 2 is sheet column 3. With five visible columns a
        // hidden one goes to column 6, where it covers no data.
        return vi >= 0 ? vi + 1 : int(visible_.size()) + 1;
    }

    void header() {
        ++row;
        int col = 1;
        for (const GridViewColumn* c : visible_)
            put(col++, CellValue::ofText(c->caption), f_.heading);
    }

    void dataRow(int record) {
        const auto& values = view_.records()[size_t(record)].values;
        int col = 1;
        for (const GridViewColumn* c : visible_) {
            const int fi = view_.fieldIndex(c->fieldName);
            qz::db::Field* field = fi >= 0 && view_.dataset() ? view_.dataset()->field(fi) : nullptr;
            // A column whose field the view does not have still takes an empty cell, so that the
            // columns after it stay under their captions.
            put(col++, fi >= 0 ? cellOf(values[size_t(fi)], field, view_) : CellValue::ofText(QString()),
                f_.data);
        }
    }

    void groupRow(int group) {
        const GridTableView::Group& g = view_.groups()[size_t(group)];
        const std::vector<GridViewColumn*> grouped = view_.groupedColumns();
        if (g.level >= int(grouped.size())) return;
        const GridViewColumn* gc = grouped[size_t(g.level)];
        qz::db::Field* field = gc->field();
        QString text = view_.valueText(g.value, field);
        const auto summaries = view_.groupSummaryValues(group);
        const qz::ui::GroupSummaryItem* own = nullptr;
        // The first summary on the group column itself joins the group text, as both belong in the
        // same cell; the others go to their own columns below. The value "Nord" with a summary
        // formatted as "12" reads "Nord: 12".
        for (const auto& [item, value] : summaries)
            if (item->fieldName.compare(gc->fieldName, Qt::CaseInsensitive) == 0) {
                own = item;
                text += QStringLiteral(": ") + qz::ui::formatSummary(value, item->format);
                break;
            }
        // A group without visible text still gets a colon and its raw value, so that its row can
        // be told from a blank one.
        if (text.trimmed().isEmpty()) text += QStringLiteral(":") + g.value.toString();
        put(place(gc), CellValue::ofText(text), f_.group);
        for (const auto& [item, value] : summaries) {
            if (item == own) continue;
            const GridViewColumn* c = view_.columnByFieldName(item->fieldName);
            if (!c || !c->visible) continue; // an item without a place is skipped
            put(place(c), summaryCell(value), f_.group);
        }
    }

    void footer() {
        for (const GridViewColumn* c : view_.columns()) {
            if (c->footerKind == qz::ui::SummaryKind::None) continue;
            if (!c->visible) continue;
            put(place(c), summaryCell(view_.footerValue(c)), f_.heading);
        }
    }

private:
    GridTableView& view_;
    ExcelFile& xls_;
    const ExportFormats& f_;
    std::vector<GridViewColumn*> visible_;
};

// The record that the only-focused-row export writes: the focused data row's, else the one at
// the dataset's current position; -1 when neither.
int focusedRecord(const GridTableView& view) {
    const int r = view.focusedRecordIndex();
    if (r >= 0) return r;
    qz::db::Dataset* ds = view.dataset();
    if (!ds || !ds->active() || ds->isEmpty()) return -1;
    // Matching by bookmark does not depend on the record having the same place in view and
    // dataset. The result is an index into view.records(), as dataRow expects.
    const qz::db::Bookmark current = ds->bookmark();
    const auto& recs = view.records();
    for (size_t i = 0; i < recs.size(); ++i)
        if (recs[i].bookmark == current) return int(i);
    return -1;
}

} // namespace

QString qzcxgridSheetName(const QString& viewName) {
    // The prefix takes 8 characters, so 23 remain for the view's name.
    return (QStringLiteral("qzERP - ") + viewName).left(kMaxSheetName);
}

void qzcxgridExport(GridTableView& view, const QString& fileName, bool withHeader, const QString& titleText,
                    const QStringList* sumFields, bool onlyFocusedRow) {
    ExcelFile xls;
    const bool xlsx = fileName.toLower().contains(QLatin1String(".xlsx"));
    xls.newFile(1, xlsx ? qz::workbook::FileFormat::Xls2007 : qz::workbook::FileFormat::Xls2003);
    xls.setSheetName(qzcxgridSheetName(view.name()));
    const ExportFormats formats = makeFormats(xls);
    ViewExport out(view, xls, formats);
    if (!titleText.trimmed().isEmpty()) {
        xls.setCellValue(1, 1, CellValue::ofText(titleText));
        // row is the last row used, so 2 leaves row 2 blank: captions go to row 3 and data starts
        // in row 4, or in row 3 without captions.
        out.row = 2;
    }
    if (withHeader) out.header();
    if (onlyFocusedRow) {
        // The row is taken even when no record is found; it then stays blank, and the sum fields
        // still go below it.
        ++out.row;
        const int r = focusedRecord(view);
        if (r >= 0) out.dataRow(r);
    } else {
        bool lastWasData = false, anyGroup = false;
        for (const GridTableView::Row& r : view.rows()) {
            if (!r.group) {
                ++out.row;
                out.dataRow(r.index);
                lastWasData = true;
                continue;
            }
            // After data in row 3 a group goes to row 5 and row 4 stays blank; a group that comes
            // first or follows another group takes the next row.
            out.row += lastWasData ? 2 : 1;
            out.groupRow(r.index);
            lastWasData = false;
            anyGroup = true;
        }
        if (view.hasFooterSummaries()) {
            if (anyGroup) ++out.row;
            ++out.row;
            out.footer();
        }
    }
    if (sumFields) {
        ++out.row;
        // Entry i belongs to column i + 1, so an empty entry leaves its cell blank without
        // shifting the others. "# A2+A3" becomes the formula A2+A3, while a text is written
        // untrimmed, as given.
        for (int i = 0; i < sumFields->size(); ++i) {
            const QString entry = sumFields->at(i).trimmed();
            if (entry.isEmpty()) continue;
            if (entry.startsWith(QLatin1Char('#')))
                xls.setCellFormula(out.row, i + 1, entry.mid(1).trimmed());
            else
                xls.setCellValue(out.row, i + 1, CellValue::ofText(sumFields->at(i)));
        }
    }
    xls.save(fileName);
}

} // namespace qz::trigger
