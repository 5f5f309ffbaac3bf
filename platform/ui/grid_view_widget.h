// The Qt views of the grid and the pivot grid.
//
// GridControlWidget shows the grid's first top level: the group-by box (the captions of the
// grouped columns), the rows as a tree (group rows with their summaries as parents of their rows,
// detail rows of child levels below their master rows), the footer with the footer summaries,
// the navigator with the info panel, line count and auto height of cells, and clipboard copy of
// the selected rows. Drags over and drops onto a view's rows go to the view's drag handlers with
// the view's site as sender; the site's hit test maps a point to the row and the column under it.
//
// PivotGridWidget shows a pivot grid's table (headers, totals and grand totals in bold).
// Both rebuild when their model reports a change and go with their grid.
#pragma once

#include "platform/ui/grid_view_model.h"
#include "platform/ui/pivot_grid_model.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStandardItem;
class QStandardItemModel;
class QTableWidget;
class QTreeView;

namespace qz::ui {

class GridControlWidget : public QWidget {
    Q_OBJECT
public:
    GridControlWidget(GridControl* grid, QWidget* parent = nullptr);
    ~GridControlWidget() override;

    GridControl* grid() const { return grid_; }
    GridTableView* view() const; // the first top level's view
    QTreeView* tree() const { return tree_; }
    // Copies the selected rows (or the focused one) as tab-separated text; false when the view
    // does not allow copying records.
    bool copyToClipboard();
    // Rebuilds the rows, the group-by box, the footer and the navigator.
    void rebuild();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addRows(QStandardItem* parent, GridTableView* v, const std::vector<int>& rowIndexes);
    void addDetails(QStandardItem* masterItem, GridTableView* master, int masterRecord);
    GridHitTest hitTest(int x, int y) const;
    void syncExpanded(const QModelIndex& index, bool expanded);

    QPointer<GridControl> grid_;
    QLabel* groupBox_;
    QTreeView* tree_;
    QStandardItemModel* model_;
    QWidget* footer_;
    QWidget* navigator_;
    QLabel* info_;
    bool rebuilding_ = false;
};

class PivotGridWidget : public QWidget {
    Q_OBJECT
public:
    PivotGridWidget(PivotGrid* pivot, QWidget* parent = nullptr);
    QTableWidget* table() const { return table_; }
    void rebuild();

private:
    QPointer<PivotGrid> pivot_;
    QTableWidget* table_;
};

} // namespace qz::ui
