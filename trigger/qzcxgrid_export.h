// The spreadsheet export of a grid's table view (the script functions "ExportcxGrid2XLS",
// "...withSumfields" and "...withTitleText").
//
// The rows are read from the view model: the rows as shown (collapsed groups as their group
// row), each group row with its own summary values; neither the focus nor the dataset's record
// moves, and a pending edit is not posted. The file is written as xlsx content whatever the
// name's suffix (nothing on this platform writes the old binary format; spreadsheet programs
// open it by its content), through the workbook layer's save: temporary file and rename, so a
// failed save leaves the old file.
//
// Layout: an optional title in A1 (data from row 3), the captions of the visible columns in the
// heading format, then data rows, group rows (a blank row before a group that follows data) in
// the group format, the footer summaries in the heading format (a blank row before them when
// groups were written), and an optional row of sum-field entries ("#..." a formula, else text).
#pragma once

#include <QString>
#include <QStringList>

namespace qz::ui {
class GridTableView;
}

namespace qz::trigger {

// The sheet name: "qzERP - " and the view's name, cut to the 31 characters a sheet name may have.
QString qzcxgridSheetName(const QString& viewName);

// Raises the workbook layer's errors (the file named) and EListError for a view without rows
// data; the file object is always freed.
void qzcxgridExport(qz::ui::GridTableView& view, const QString& fileName, bool withHeader,
                    const QString& titleText, const QStringList* sumFields, bool onlyFocusedRow);

} // namespace qz::trigger
