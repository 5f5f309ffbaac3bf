/*
 * Shows a grid view as a Qt tree with a group box above it and a footer and navigator below, and a
 * pivot table in a second, simpler widget. rebuild() throws away the displayed items and recreates
 * them from the view, so the view holds the state and the tree merely mirrors it. Clicks,
 * expansion and navigator buttons write to the view, and item roles lead from a tree index back to
 * a view row or group. The rebuilding_ flag keeps signals raised by the tree or the view during an
 * update from starting another one.
 */
#include "platform/ui/grid_view_widget.h"

#include "platform/ui/error_report.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QStandardItemModel>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace qz::ui {

namespace {

// Empty padding cells of a group row carry neither role, and an unset role reads as 0 through
// toInt(), which would look like row 0. Readers therefore go to column 0 or test isValid() first.
constexpr int kGvwRowRole = Qt::UserRole + 1;   // the view's row index (-1: a detail row)
constexpr int kGvwGroupRole = Qt::UserRole + 2; // the group index of a group row (-1: none)
const char* const kGvwSiteProperty = "qzGridSite";

// Drag states of the drag-over handlers.
constexpr int kGvwDragEnter = 0, kGvwDragLeave = 1, kGvwDragMove = 2;

// Builds text such as "City : Rome (Total 12)" from a caption "City", a value "Rome" and one
// summary formatted as "12"; without summaries the bracket is left out. The group index and the
// group's level are used unchecked, so both must be in range.
QString gvwGroupText(const GridTableView& v, int group) {
    const GridTableView::Group& g = v.groups()[size_t(group)];
    const std::vector<GridViewColumn*> grouped = v.groupedColumns();
    const GridViewColumn* c = grouped[size_t(g.level)];
    QString text = c->caption + QStringLiteral(" : ") + v.valueText(g.value, c->field());
    QStringList sums;
    for (const auto& [item, value] : v.groupSummaryValues(group)) {
        // A summary may refer to a field that has no column; its field name then stands in for the
        // caption.
        const GridViewColumn* sc = v.columnByFieldName(item->fieldName);
        sums << (sc ? sc->caption : item->fieldName) + QStringLiteral(" ") +
                    formatSummary(value, item->format);
    }
    if (!sums.isEmpty()) text += QStringLiteral(" (") + sums.join(QStringLiteral(", ")) + QLatin1Char(')');
    return text;
}

// Red sits in the lowest byte: 0x00FF8000 gives red 0, green 128, blue 255. If a bit of the top
// byte is set, as in -1, the value is no plain colour and the palette's text or base colour is
// used instead.
QColor gvwColor(qint32 value, const QPalette& palette, bool text) {
    if (quint32(value) & 0xFF000000u)
        return text ? palette.color(QPalette::Text) : palette.color(QPalette::Base);
    return QColor(value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF);
}

} // namespace

// Creates the child widgets and connects them before the final rebuild(), which uses the tree,
// model, footer, navigator and labels without null checks.
GridControlWidget::GridControlWidget(GridControl* grid, QWidget* parent) : QWidget(parent), grid_(grid) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    groupBox_ = new QLabel(this);
    groupBox_->setFrameShape(QFrame::StyledPanel);
    groupBox_->setMargin(6);
    tree_ = new QTreeView(this);
    model_ = new QStandardItemModel(this);
    tree_->setModel(model_);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setAcceptDrops(true);
    tree_->viewport()->setAcceptDrops(true);
    // Drag and drop events of an item view arrive at its viewport, while key presses arrive at the
    // tree itself, so eventFilter() has to be installed on both.
    tree_->viewport()->installEventFilter(this);
    tree_->installEventFilter(this);
    footer_ = new QWidget(this);
    footer_->setLayout(new QHBoxLayout);
    footer_->layout()->setContentsMargins(2, 2, 2, 2);
    navigator_ = new QWidget(this);
    auto* nav = new QHBoxLayout(navigator_);
    nav->setContentsMargins(2, 2, 2, 2);
    // Steps of -1 and 1 move relative to the focused row; -2 and 2 are markers for the first and
    // last row, not distances.
    const struct {
        const char* text;
        int step;
    } buttons[] = {{"|<", -2}, {"<", -1}, {">", 1}, {">|", 2}};
    for (const auto& b : buttons) {
        auto* button = new QToolButton(navigator_);
        button->setText(QString::fromLatin1(b.text));
        // Copied into a local so that the lambda holds its own value; the array and the loop
        // variable are gone by the time a button is clicked.
        const int step = b.step;
        connect(button, &QToolButton::clicked, this, [this, step] {
            GridTableView* v = view();
            // With no rows the upper bound of the clamp below would be -1, less than its lower
            // bound, which std::clamp does not allow.
            if (!v || v->rowCount() == 0) return;
            reportErrors([&] {
                int row = v->focusedRowIndex();
                if (step == -2)
                    row = 0;
                else if (step == 2)
                    row = v->rowCount() - 1;
                else
                    row = std::clamp(row + step, 0, v->rowCount() - 1);
                v->setFocusedRowIndex(row);
            });
            rebuild();
        });
        nav->addWidget(button);
    }
    info_ = new QLabel(navigator_);
    nav->addWidget(info_);
    nav->addStretch();
    layout->addWidget(groupBox_);
    layout->addWidget(tree_, 1);
    layout->addWidget(footer_);
    layout->addWidget(navigator_);
    if (grid_) {
        grid_->widget = this;
        connect(grid_, &QObject::destroyed, this, &QObject::deleteLater);
        // Connects the views that exist at this moment. A layout change is skipped while
        // rebuilding_ is set, because whoever set the flag is already refreshing the tree.
        for (GridTableView* v : grid_->views())
            connect(v, &GridTableView::layoutChanged, this, [this] {
                if (!rebuilding_) rebuild();
            });
        // The callback holds a bare pointer to this widget, which is why the destructor resets it.
        if (GridTableView* v = view())
            v->site()->widgetHitTest = [this](int x, int y) { return hitTest(x, y); };
    }
    connect(tree_, &QTreeView::expanded, this, [this](const QModelIndex& i) { syncExpanded(i, true); });
    connect(tree_, &QTreeView::collapsed, this, [this](const QModelIndex& i) { syncExpanded(i, false); });
    connect(tree_, &QTreeView::clicked, this, [this](const QModelIndex& i) {
        GridTableView* v = view();
        // Read from column 0, since a click may land on a padding cell of a group row, which has
        // no role.
        const int row = i.sibling(i.row(), 0).data(kGvwRowRole).toInt();
        // Detail rows carry -1 and cannot take the focus. The parent test also turns away a row
        // that hangs below a data row instead of a group.
        if (!v || row < 0 ||
            (i.parent().isValid() && i.parent().data(kGvwRowRole).isValid() &&
             i.parent().data(kGvwGroupRole).toInt() < 0))
            return;
        reportErrors([&] { v->setFocusedRowIndex(row); });
    });
    rebuild();
}

// Clears the grid's back pointer only while it still names this widget, so a widget that has since
// taken its place stays attached.
GridControlWidget::~GridControlWidget() {
    if (grid_ && grid_->widget == this) grid_->widget = nullptr;
    if (grid_)
        if (GridTableView* v = view()) v->site()->widgetHitTest = nullptr;
}

// The displayed view is that of the first top level. The result can be null, so callers check it
// before use.
GridTableView* GridControlWidget::view() const {
    if (!grid_ || grid_->topLevels().isEmpty()) return nullptr;
    return grid_->topLevels().first()->view();
}

// Carries a user's expand or collapse over to the view. Calls to expand() made by rebuild() raise
// the same signal and are dropped by the flag. Master data rows have group -1 and return early, so
// their collapsed state is not stored.
void GridControlWidget::syncExpanded(const QModelIndex& index, bool expanded) {
    if (rebuilding_) return;
    GridTableView* v = view();
    const int group = index.data(kGvwGroupRole).toInt();
    if (!v || group < 0) return;
    // Holding the flag during setExpanded() suppresses the rebuild that layoutChanged would
    // trigger; one explicit rebuild() follows once the flag is down.
    rebuilding_ = true;
    reportErrors([&] { v->setExpanded(group, expanded); });
    rebuilding_ = false;
    rebuild();
}

// Joins the detail views to one master record by comparing key values. With master key 7 and
// detail keys 7, 3, 7, the item receives a bold caption row and two detail rows. The detail
// records are scanned in full for each master row, so the cost grows with the product of both
// counts.
void GridControlWidget::addDetails(QStandardItem* masterItem, GridTableView* master, int masterRecord) {
    GridLevel* level = nullptr;
    for (GridLevel* l : grid_->allLevels())
        if (l->view() == master) level = l;
    if (!level) return;
    for (GridLevel* child : level->levels()) {
        GridTableView* d = child->view();
        // Without key fields on both sides there is nothing to join on, so the view contributes no
        // rows.
        if (!d || d->masterKeyFieldNames.isEmpty() || d->detailKeyFieldNames.isEmpty()) continue;
        const std::vector<Variant> keys = master->keyValues(masterRecord, d->masterKeyFieldNames);
        const std::vector<GridViewColumn*> cols = d->visibleColumns();
        QList<QStandardItem*> caption;
        for (const GridViewColumn* c : cols) {
            auto* item = new QStandardItem(c->caption);
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
            // The -1 marks keep captions and detail rows out of focus handling, hit testing and
            // group expansion.
            item->setData(-1, kGvwRowRole);
            item->setData(-1, kGvwGroupRole);
            caption << item;
        }
        bool any = false;
        for (int r = 0; r < int(d->records().size()); ++r) {
            const std::vector<Variant> own = d->keyValues(r, d->detailKeyFieldNames);
            // Differing key counts mean no match, and this test also keeps own[k] within bounds
            // below.
            bool match = own.size() == keys.size();
            // Keys are compared as text without regard to case, so "ab12" matches "AB12". An empty
            // or null master key matches nothing, not even an empty detail key.
            for (size_t k = 0; match && k < keys.size(); ++k)
                match = !keys[k].isEmptyOrNull() &&
                        own[k].toString().compare(keys[k].toString(), Qt::CaseInsensitive) == 0;
            if (!match) continue;
            // The caption is added at the first match, which passes ownership of its items to
            // masterItem. If no record matches, they still belong to this function and are deleted
            // after the loop.
            if (!any) masterItem->appendRow(caption);
            any = true;
            QList<QStandardItem*> items;
            for (const GridViewColumn* c : cols) {
                auto* item = new QStandardItem(d->displayText(r, d->fieldIndex(c->fieldName)));
                item->setData(-1, kGvwRowRole);
                item->setData(-1, kGvwGroupRole);
                items << item;
            }
            masterItem->appendRow(items);
        }
        if (!any) qDeleteAll(caption);
    }
}

// Appends the given view rows below parent, in order. A row's index means a group number for group
// rows and a record number for data rows.
void GridControlWidget::addRows(QStandardItem* parent, GridTableView* v, const std::vector<int>& rowIndexes) {
    const std::vector<GridViewColumn*> cols = v->visibleColumns();
    const QPalette pal = palette();
    for (int ri : rowIndexes) {
        const GridTableView::Row& r = v->row(ri);
        QList<QStandardItem*> items;
        if (r.group) {
            auto* item = new QStandardItem(gvwGroupText(*v, r.index));
            item->setData(ri, kGvwRowRole);
            item->setData(r.index, kGvwGroupRole);
            items << item;
            // Padding fills the remaining columns; rebuild() later spans the first cell across
            // them.
            for (size_t i = 1; i < cols.size(); ++i)
                items << new QStandardItem();
        } else {
            for (const GridViewColumn* c : cols) {
                auto* item = new QStandardItem(v->displayText(r.index, v->fieldIndex(c->fieldName)));
                item->setData(ri, kGvwRowRole);
                item->setData(-1, kGvwGroupRole);
                if (c->hasContentStyle) {
                    item->setBackground(gvwColor(c->color, pal, false));
                    item->setForeground(gvwColor(c->textColor, pal, true));
                }
                // Reserves room for several text lines: a font height of 16 and 3 lines give 16 *
                // 3 + 4 = 52 pixels.
                if (v->cellMaxLineCount > 1)
                    item->setSizeHint(QSize(c->width, fontMetrics().height() * v->cellMaxLineCount + 4));
                items << item;
            }
        }
        parent->appendRow(items);
        // appendRow() has handed the items to the model, but the pointers remain valid, so details
        // can still be attached to the first one.
        if (!r.group) addDetails(items.first(), v, r.index);
    }
}

// Recreates items, footer labels and navigator text from the view. Pointers and indexes into the
// model from before the call are invalid afterwards. With no view, the tree and footer are left
// empty.
void GridControlWidget::rebuild() {
    GridTableView* v = view();
    rebuilding_ = true;
    model_->clear();
    QLayoutItem* old;
    // A layout item does not own its widget, so the label and the item are deleted separately.
    while ((old = footer_->layout()->takeAt(0))) {
        delete old->widget();
        delete old;
    }
    if (!v) {
        rebuilding_ = false;
        return;
    }
    reportErrors([&] {
        const std::vector<GridViewColumn*> cols = v->visibleColumns();
        QStringList headers;
        for (const GridViewColumn* c : cols)
            headers << c->caption;
        model_->setHorizontalHeaderLabels(headers);
        // Rows: top rows under the root, each group's rows below its group item.
        const auto& rows = v->rows();
        QStandardItem* root = model_->invisibleRootItem();
        // Holds the latest group item of each level. A level 2 row goes under groupItems[1], the
        // last level 1 group seen, so this relies on a group row coming before the rows it
        // contains.
        std::vector<QStandardItem*> groupItems(size_t(v->groupLevelCount() + 1), nullptr);
        for (int ri = 0; ri < int(rows.size()); ++ri) {
            const GridTableView::Row& r = rows[size_t(ri)];
            QStandardItem* parent = r.level == 0 ? root : groupItems[size_t(r.level - 1)];
            if (!parent) parent = root;
            // Rows are added one at a time so that the parent's last child, read on the next line,
            // is the item just created.
            addRows(parent, v, {ri});
            if (r.group) groupItems[size_t(r.level)] = parent->child(parent->rowCount() - 1);
        }
        // Widths are set after the header labels, because clear() removed the columns and the
        // labels bring them back.
        for (int i = 0; i < int(cols.size()); ++i)
            tree_->setColumnWidth(i, cols[size_t(i)]->width);
        // Expanded groups open.
        const std::function<void(const QModelIndex&)> open = [&](const QModelIndex& p) {
            for (int i = 0; i < model_->rowCount(p); ++i) {
                const QModelIndex idx = model_->index(i, 0, p);
                const int g = idx.data(kGvwGroupRole).toInt();
                if (g >= 0) tree_->setFirstColumnSpanned(i, p, true);
                if (g >= 0 && v->groups()[size_t(g)].expanded) tree_->expand(idx);
                // Master rows with details are opened on each rebuild, whatever the user did with
                // them before.
                if (g < 0 && model_->rowCount(idx) > 0) tree_->expand(idx); // details of a master row
                open(idx);
            }
        };
        open(QModelIndex());
        groupBox_->setVisible(v->groupByBox);
        QStringList grouped;
        for (const GridViewColumn* c : v->groupedColumns())
            grouped << QStringLiteral("[ ") + c->caption + QStringLiteral(" ]");
        groupBox_->setText(grouped.join(QStringLiteral("  ")));
        footer_->setVisible(v->footer);
        for (const GridViewColumn* c : cols) {
            auto* label = new QLabel(v->footerText(c), footer_);
            // A column 100 pixels wide gets a 98 pixel label; the minimum of 10 keeps very narrow
            // columns from yielding a zero or negative width.
            label->setFixedWidth(std::max(10, c->width - 2));
            label->setFrameShape(QFrame::StyledPanel);
            footer_->layout()->addWidget(label);
        }
        static_cast<QHBoxLayout*>(footer_->layout())->addStretch();
        navigator_->setVisible(v->navigatorVisible);
        info_->setVisible(v->navigatorInfoPanelVisible);
        // The focused index is zero-based, so no focus (-1) shows as 0.
        info_->setText(QStringLiteral("%1 / %2").arg(v->focusedRowIndex() + 1).arg(v->rowCount()));
        tree_->setWordWrap(v->cellAutoHeight);
        // With uniform heights Qt applies one measured row height to the whole tree, so the option
        // must be off once wrapping or line counts can make rows differ.
        tree_->setUniformRowHeights(!v->cellAutoHeight && v->cellMaxLineCount <= 1);
        tree_->setDragEnabled(v->dragMode == 1);
        const int focused = v->focusedRowIndex();
        if (focused >= 0) {
            // Searches depth first for the item of the focused row. Detail rows hold -1 and cannot
            // match; the validity test stops a missing role, read as 0, from passing for row 0.
            const std::function<QModelIndex(const QModelIndex&)> find =
                [&](const QModelIndex& p) -> QModelIndex {
                for (int i = 0; i < model_->rowCount(p); ++i) {
                    const QModelIndex idx = model_->index(i, 0, p);
                    if (idx.data(kGvwRowRole).toInt() == focused && idx.data(kGvwRowRole).isValid())
                        return idx;
                    const QModelIndex sub = find(idx);
                    if (sub.isValid()) return sub;
                }
                return {};
            };
            const QModelIndex idx = find(QModelIndex());
            // Clearing the model dropped the tree's current index, so it is set again from the
            // view's focus.
            if (idx.isValid()) tree_->setCurrentIndex(idx);
        }
    });
    // Both the viewport and the tree carry the site, so a drag started from either one can be
    // traced back to it in eventFilter().
    tree_->viewport()->setProperty(kGvwSiteProperty, QVariant::fromValue<QObject*>(v->site()));
    tree_->setProperty(kGvwSiteProperty, QVariant::fromValue<QObject*>(v->site()));
    rebuilding_ = false;
}

// Expects viewport coordinates. Empty space and detail rows give a default result. A group row
// gives its row index too, and the column position is looked up among the visible columns, the
// order in which rebuild() laid them out.
GridHitTest GridControlWidget::hitTest(int x, int y) const {
    GridHitTest hit;
    GridTableView* v = view();
    if (!v) return hit;
    const QModelIndex idx = tree_->indexAt(QPoint(x, y));
    if (!idx.isValid()) return hit;
    const QVariant row = idx.sibling(idx.row(), 0).data(kGvwRowRole);
    if (!row.isValid() || row.toInt() < 0) return hit;
    hit.row = row.toInt();
    const std::vector<GridViewColumn*> cols = v->visibleColumns();
    if (idx.column() >= 0 && idx.column() < int(cols.size())) hit.item = cols[size_t(idx.column())];
    return hit;
}

// Copies rows as tab-separated cells with CRLF between rows, a group row as its single caption
// text. Returns false without touching the clipboard when there is no view or copying is turned
// off.
bool GridControlWidget::copyToClipboard() {
    GridTableView* v = view();
    if (!v || !v->copyRecordsToClipboard) return false;
    const std::vector<GridViewColumn*> cols = v->visibleColumns();
    QStringList lines;
    std::vector<int> rows = v->selectedRows();
    // An empty selection falls back to the focused row. With neither, the clipboard receives an
    // empty text and the result is still true.
    if (rows.empty() && v->focusedRowIndex() >= 0) rows.push_back(v->focusedRowIndex());
    for (int ri : rows) {
        const GridTableView::Row& r = v->row(ri);
        QStringList cells;
        if (r.group) {
            cells << gvwGroupText(*v, r.index);
        } else {
            for (const GridViewColumn* c : cols)
                cells << v->displayText(r.index, v->fieldIndex(c->fieldName));
        }
        lines << cells.join(QLatin1Char('\t'));
    }
    QGuiApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
    return true;
}

// Returning true ends an event here, so the tree's own handling does not run; events not dealt
// with go to the base class.
bool GridControlWidget::eventFilter(QObject* watched, QEvent* event) {
    GridTableView* v = view();
    if (!v) return QWidget::eventFilter(watched, event);
    if (watched == tree_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy)) {
            copyToClipboard();
            // Consumed even if nothing was copied; otherwise the item view would run its built-in
            // copy of the current cell.
            return true;
        }
    }
    if (watched != tree_->viewport()) return QWidget::eventFilter(watched, event);
    // Translates the dragging widget into its grid site where one is recorded, else returns the
    // widget itself. The source is null for drags that come from another application.
    const auto sourceOf = [](QDropEvent* e) -> QObject* {
        QObject* src = e->source();
        if (!src) return nullptr;
        const QVariant site = src->property(kGvwSiteProperty);
        return site.isValid() ? site.value<QObject*>() : src;
    };
    switch (event->type()) {
    case QEvent::DragEnter:
    // Both events share this branch because QDragEnterEvent derives from QDragMoveEvent; the state
    // argument tells the handler which one it was.
    case QEvent::DragMove: {
        auto* e = static_cast<QDragMoveEvent*>(event);
        // Refusal is the default, so without a handler, or if the handler leaves the value alone,
        // the drag is ignored.
        bool accept = false;
        if (v->onDragOver) {
            GridDragObject drag(sourceOf(e));
            const QPoint p = e->position().toPoint();
            reportErrors([&] {
                v->onDragOver(v->site(), &drag, p.x(), p.y(),
                              event->type() == QEvent::DragEnter ? kGvwDragEnter : kGvwDragMove, accept);
            });
        }
        if (accept)
            e->acceptProposedAction();
        else
            e->ignore();
        return true;
    }
    case QEvent::DragLeave:
        if (v->onDragOver) {
            bool accept = false;
            // Handlers must expect a null drag object and a 0, 0 position in this state; the
            // accept value is discarded.
            reportErrors([&] { v->onDragOver(v->site(), nullptr, 0, 0, kGvwDragLeave, accept); });
        }
        return true;
    case QEvent::Drop: {
        auto* e = static_cast<QDropEvent*>(event);
        // Without a handler the drop is swallowed and its proposed action is not accepted.
        if (v->onDragDrop) {
            const QPoint p = e->position().toPoint();
            QObject* src = sourceOf(e);
            reportErrors([&] { v->onDragDrop(v->site(), src, p.x(), p.y()); });
            e->acceptProposedAction();
        }
        return true;
    }
    default:
        return QWidget::eventFilter(watched, event);
    }
}

// ------------------------------------------------------------------------------------ pivot

PivotGridWidget::PivotGridWidget(PivotGrid* pivot, QWidget* parent)
    : QWidget(parent), pivot_(pivot), table_(new QTableWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    // A change in the pivot triggers a full rebuild, and destroying the pivot schedules this
    // widget for deletion through the event loop.
    if (pivot_) {
        connect(pivot_, &PivotGrid::changed, this, &PivotGridWidget::rebuild);
        connect(pivot_, &QObject::destroyed, this, &QObject::deleteLater);
    }
    rebuild();
}

// Refills the table from a fresh result of pivot_->table(). Without a pivot it stops after
// clearing the old cells.
void PivotGridWidget::rebuild() {
    table_->clear();
    if (!pivot_) return;
    reportErrors([&] {
        const PivotGrid::Table t = pivot_->table();
        // Rows may differ in length, so the widest one sets the column count; shorter rows leave
        // their trailing cells without an item.
        int cols = 0;
        for (const QStringList& r : t.cells)
            cols = std::max(cols, int(r.size()));
        table_->setRowCount(int(t.cells.size()));
        table_->setColumnCount(cols);
        for (int r = 0; r < t.cells.size(); ++r)
            for (int c = 0; c < t.cells[r].size(); ++c) {
                auto* item = new QTableWidgetItem(t.cells[r][c]);
                if (t.kinds[r] != PivotGrid::RowKind::Data || c < t.rowHeaderColumns) {
                    QFont f = item->font();
                    f.setBold(t.kinds[r] != PivotGrid::RowKind::Data);
                    item->setFont(f);
                }
                // Right alignment is for value cells: header rows and the leading row header
                // columns keep the default.
                if (c >= t.rowHeaderColumns && t.kinds[r] != PivotGrid::RowKind::Header)
                    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
                table_->setItem(r, c, item);
            }
        const QList<PivotGridField*> rowFs = pivot_->areaFields(PivotArea::Row);
        for (int c = 0; c < rowFs.size(); ++c)
            table_->setColumnWidth(c, rowFs[c]->width);
        const QList<PivotGridField*> dataFs = pivot_->areaFields(PivotArea::Data);
        // Data fields repeat across the value columns, so the width is picked cyclically. With 2
        // row header columns and 3 data fields, column 6 gives (6 - 2) % 3 = 1, the second field.
        // Without data fields the width is 80, which also avoids a modulo by zero.
        for (int c = t.rowHeaderColumns; c < cols; ++c)
            table_->setColumnWidth(
                c, dataFs.isEmpty() ? 80 : dataFs[(c - t.rowHeaderColumns) % dataFs.size()]->width);
        // Must follow the loop above, which has already given the last column a data field width
        // that this replaces.
        if (pivot_->columnGrandTotals && cols > t.rowHeaderColumns)
            table_->setColumnWidth(cols - 1, pivot_->columnGrandTotalWidth);
    });
}

} // namespace qz::ui
