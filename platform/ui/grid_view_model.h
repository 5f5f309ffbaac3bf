// The headless model of the card-less grid: a grid with levels, each level showing one table
// view over a data source; views with columns bound to fields, sorting, grouping with expand and
// collapse, focus and selection, footer and group summaries and a filter tree.
//
// Buffering: a view reads its dataset once into a snapshot (values of every field per record,
// with the record's bookmark) and works on that; rows, groups, summaries and filters never move
// the dataset. reload() reads again (the view does it when the data source reports a change and
// the dataset browses; while it edits or inserts the old snapshot stays, so reading never posts
// a pending edit). Focusing a data row moves the dataset there when sync mode is on.
//
// Rows: without grouping the view's rows are its data records in sort order. With grouped
// columns (group index >= 0, in group index order) the rows are group rows and, below each
// expanded group, its sub-groups or data rows. Groups start collapsed, as the grid shows them.
//
// Master/detail: a child level's view takes its records from its own data source and shows
// those whose detail key fields equal the master key fields of the master view's focused record.
//
// Errors: indexes out of range raise EListError naming the index and the count; unknown field
// names raise EDatabaseError naming the field; filter values that do not convert to the column's
// type raise EConvertError naming the column and the value.
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/rtl/component.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/variant.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>
#include <vector>

namespace qz::ui {

using qz::rtl::Variant;

// Ordinals as scripts see them ("skNone" 0 ... "skAverage" 5).
enum class SummaryKind { None = 0, Sum = 1, Min = 2, Max = 3, Count = 4, Average = 5 };
enum class GridSortOrder { None = 0, Ascending = 1, Descending = 2 };
// "foEqual" 0 ... "foInFuture" 33.
enum class FilterOperator {
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Like,
    NotLike,
    Between,
    NotBetween,
    InList,
    NotInList,
    Yesterday,
    Today,
    Tomorrow,
    Last7Days,
    LastWeek,
    Last14Days,
    LastTwoWeeks,
    Last30Days,
    LastMonth,
    LastYear,
    InPast,
    ThisWeek,
    ThisMonth,
    ThisYear,
    Next7Days,
    NextWeek,
    Next14Days,
    NextTwoWeeks,
    Next30Days,
    NextMonth,
    NextYear,
    InFuture
};
constexpr int kFilterOperatorCount = 34;
// "fboAnd" 0, "fboOr" 1, "fboNotAnd" 2, "fboNotOr" 3.
enum class FilterBoolOperator { And = 0, Or = 1, NotAnd = 2, NotOr = 3 };

// Today's date for the date operators of filters (tests fix it); default: the system date.
using GridClock = std::function<qz::rtl::TDateTime()>;
void setGridClock(GridClock clock);
qz::rtl::TDateTime gridToday();

// A summary value as text: numbers through FormatFloat when a format is given.
QString formatSummary(const Variant& value, const QString& format);
// Aggregates one summary kind over values (Null values are skipped; Count counts the rest).
class SummaryAccumulator {
public:
    explicit SummaryAccumulator(SummaryKind kind = SummaryKind::None) : kind_(kind) {}
    void add(const Variant& v);
    Variant result() const; // Null for an empty sum/min/max/average and for None
private:
    SummaryKind kind_;
    qint64 count_ = 0;
    double sum_ = 0;
    Variant extreme_;
};

class GridTableView;
class GridFilterList;

// One key of a stored layout (INI section, key, value).
struct LayoutEntry {
    QString section, key, value;
};

// One condition of a filter: a column's field, an operator and the converted value (Between
// and NotBetween: two values; InList/NotInList: the list).
struct GridFilterItem {
    QString fieldName;
    FilterOperator op = FilterOperator::Equal;
    std::vector<Variant> values;
    QString displayText;
};

// A list of conditions and sub-lists joined by a group operator. Scripts hold sub-lists as
// objects; the root list belongs to its view, sub-lists to the list above them.
class GridFilterList : public QObject {
    Q_OBJECT
public:
    GridFilterList(GridTableView* view, FilterBoolOperator op, QObject* parent);
    FilterBoolOperator boolOperator() const { return op_; }
    GridTableView* view() const { return view_; }
    // Adds a condition; a value given as text is converted to the column's type. Between and
    // NotBetween read "low;high", InList and NotInList "a;b;c" from one text.
    void addItem(FilterOperator op, const QString& fieldName, const Variant& value,
                 const QString& displayText);
    GridFilterList* addList(FilterBoolOperator op);
    void clear();
    int itemCount() const { return int(items_.size()) + int(lists_.size()); }
    const std::vector<GridFilterItem>& items() const { return items_; }
    const std::vector<GridFilterList*>& lists() const { return lists_; }

    // Whether a record (values by dataset field index) passes. An empty list passes.
    bool passes(const std::vector<Variant>& values, qz::rtl::TDateTime today) const;

private:
    GridTableView* view_;
    FilterBoolOperator op_;
    std::vector<GridFilterItem> items_;
    std::vector<GridFilterList*> lists_; // owned as Qt children
};

// Whether a value passes one condition (texts without case; dates by their day).
bool filterItemPasses(const GridFilterItem& item, const Variant& value, qz::rtl::TDateTime today);

class GridViewColumn : public QObject {
    Q_OBJECT
public:
    GridViewColumn(GridTableView* view, const QString& fieldName);
    GridTableView* view() const { return view_; }

    QString fieldName;
    QString caption;
    bool visible = true;
    int width = 64;
    qint32 color = qint32(0xFF000005u);     // clWindow: no own content style
    qint32 textColor = qint32(0xFF000008u); // clWindowText
    bool hasContentStyle = false;
    bool readOnly = false;
    bool hasProperties = false; // editor properties created
    bool currencyEdit = false;  // currency-edit properties
    QString displayFormat;
    SummaryKind footerKind = SummaryKind::None;
    QString footerFormat;

    int index() const;
    void setIndex(int index);
    int groupIndex() const { return groupIndex_; }
    void setGroupIndex(int index);
    GridSortOrder sortOrder() const { return sortOrder_; }
    void setSortOrder(GridSortOrder order);
    int sortIndex() const { return sortIndex_; }
    void setSortIndex(int index);
    // The place among the visible columns (from 0), -1 when hidden.
    int visibleIndex() const;
    qz::db::Field* field() const;
    void changed();

private:
    GridTableView* view_;
    int groupIndex_ = -1;
    GridSortOrder sortOrder_ = GridSortOrder::None;
    int sortIndex_ = -1;
};

// A group summary item: a kind over a column's field, shown on the group rows of one level
// (-1: of every level).
struct GroupSummaryItem {
    QString fieldName;
    SummaryKind kind = SummaryKind::Sum;
    QString format;
    int level = -1;
};

// A row as scripts see it (data or group row). Valid until the view rebuilds its rows.
class GridRecord : public QObject {
    Q_OBJECT
public:
    GridRecord(GridTableView* view, int row);
    GridTableView* view() const { return view_; }
    int row() const { return row_; }
    bool isData() const;
    // The value in the column bound to that field: a data row's value, a group row's group value
    // for its grouped column (Null for others). Unknown names raise EDatabaseError.
    Variant value(const QString& fieldName) const;
    QString displayText(const QString& fieldName) const;

private:
    GridTableView* view_;
    int row_;
};

// What lies under a point of a view's site: the row (-1: none) and the column (nullptr: none).
struct GridHitTest {
    int row = -1;
    GridViewColumn* item = nullptr;
};

// The site of a view: the area that shows its rows, the sender of drag events. Its hit test
// maps a point to a row and a column: through the widget that shows the view when there is
// one, else by the view's geometry (a header row, rows of rowHeight, columns by width).
class GridSite : public QObject {
    Q_OBJECT
public:
    explicit GridSite(GridTableView* view);
    GridTableView* view() const { return view_; }
    GridHitTest hitTest(int x, int y) const;
    std::function<GridHitTest(int x, int y)> widgetHitTest; // set by the widget
    int headerHeight = 20;
    int rowHeight = 20;
    int topRow = 0;

private:
    GridTableView* view_;
};

// A drag object whose control is a grid site (or another control).
class GridDragObject : public QObject {
    Q_OBJECT
public:
    explicit GridDragObject(QObject* control, QObject* parent = nullptr)
        : QObject(parent), control(control) {}
    QPointer<QObject> control;
};

// Drag events of a view: drop (sender, source, x, y) and drag-over (also the state: enter 0,
// leave 1, move 2, and the answer).
using GridDragDropEvent = std::function<void(QObject* sender, QObject* source, int x, int y)>;
using GridDragOverEvent =
    std::function<void(QObject* sender, QObject* source, int x, int y, int state, bool& accept)>;

class GridTableView : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit GridTableView(qz::rtl::Component* owner = nullptr);
    ~GridTableView() override;

    // ---- Data ----
    qz::db::DataSource* dataSource() const { return source_; }
    void setDataSource(qz::db::DataSource* source);
    qz::db::Dataset* dataset() const;
    // Reads the dataset again (a no-op while it edits or inserts).
    void reload();
    int fieldIndex(const QString& fieldName) const; // -1 when unknown
    struct Record {
        qz::db::Bookmark bookmark;
        std::vector<Variant> values; // by dataset field index
    };
    const std::vector<Record>& records() const;

    // ---- Columns ----
    const std::vector<GridViewColumn*>& columns() const { return columns_; }
    int columnCount() const { return int(columns_.size()); }
    GridViewColumn* column(int index) const;                      // EListError out of range
    GridViewColumn* columnByFieldName(const QString& name) const; // nullptr when empty or unknown
    GridViewColumn* addColumn(const QString& fieldName);
    void clearItems();
    // Removes every column and makes one per field of the dataset (visible fields).
    void createAllItems();
    std::vector<GridViewColumn*> visibleColumns() const;
    std::vector<GridViewColumn*> groupedColumns() const; // in group index order
    void moveColumn(GridViewColumn* column, int index);

    // ---- Drag and drop ----
    GridSite* site() const { return site_; }
    int dragMode = 0; // 0 manual, 1 automatic
    GridDragDropEvent onDragDrop;
    GridDragOverEvent onDragOver;

    // ---- Options ----
    bool footer = false;
    bool groupByBox = true;
    bool navigatorVisible = false;
    bool navigatorInfoPanelVisible = false;
    bool dataDeleting = true, dataEditing = true, dataInserting = true;
    int cellMaxLineCount = 0;
    bool cellAutoHeight = false;
    bool multiSelect = false, cellSelect = true, cellMultiSelect = false, hideSelection = false;
    bool invertSelect = true, unselectFocusedRecordOnExit = true, hideFocusRectOnExit = true;
    bool focusCellOnCycle = false, focusCellOnTab = false, focusFirstCellOnNewRecord = false;
    bool copyRecordsToClipboard = true;
    // The data mode controller's settings, kept as given: the snapshot is always buffered.
    bool gridMode = false, detailInSQLMode = false, syncMode = true, smartRefresh = false;
    QString keyFieldNames, masterKeyFieldNames, detailKeyFieldNames;
    QString filterDateTimeFormat;
    bool filterCaseInsensitive = true;

    // ---- Master/detail ----
    GridTableView* masterView() const { return master_; }
    void setMasterView(GridTableView* master);

    // ---- Filter ----
    GridFilterList* filterRoot() const { return filterRoot_; }
    bool filterActive() const { return filterActive_; }
    void setFilterActive(bool active);
    void filterBeginUpdate();
    void filterEndUpdate();

    // ---- Summaries ----
    std::vector<GroupSummaryItem> groupSummaries;
    // The footer value of a column (its footer kind over the view's records).
    Variant footerValue(const GridViewColumn* column) const;
    QString footerText(const GridViewColumn* column) const;
    bool hasFooterSummaries() const;

    // ---- Rows and groups ----
    struct Group {
        int level = 0;
        int parent = -1;
        Variant value;       // the grouped column's value
        int fieldIndex = -1; // the grouped column's field
        bool expanded = false;
        std::vector<int> groups;        // sub-groups (indexes into groups())
        std::vector<int> records;       // data records (innermost level)
        std::vector<Variant> summaries; // one per group summary item
        int recordCount = 0;
    };
    struct Row {
        bool group = false;
        int level = 0;
        int index = 0; // record index or group index
    };
    const std::vector<Group>& groups() const;
    // The rows shown (expanded groups open).
    const std::vector<Row>& rows() const;
    int rowCount() const { return int(rows().size()); }
    const Row& row(int index) const; // EListError out of range
    // The data records in view order (filtered, sorted, grouped), expanded or not.
    const std::vector<int>& viewRecords() const;
    int groupLevelCount() const { return int(groupedColumns().size()); }
    // The group summary values of a group for its level's items (the item and its value).
    std::vector<std::pair<const GroupSummaryItem*, Variant>> groupSummaryValues(int group) const;
    void expandAll(bool recursive = true);
    void collapseAll();
    void setExpanded(int group, bool expanded);
    QString displayText(int record, int fieldIndex) const;
    QString valueText(const Variant& value, qz::db::Field* field) const;

    // ---- Focus and selection ----
    int focusedRowIndex() const;
    void setFocusedRowIndex(int row);
    // The focused data record (index into records()), -1 when the focused row is a group or none.
    int focusedRecordIndex() const;
    void setFocusedRecordIndex(int record);
    GridRecord* focusedRecord();
    GridRecord* recordOfRow(int row);
    void selectRow(int row, bool selected);
    std::vector<int> selectedRows() const;
    int selectedRecordCount() const { return int(selectedRows().size()); }
    void clearSelection();

    // ---- Updates ----
    void beginUpdate() { ++updateCount_; }
    void endUpdate();
    bool updating() const { return updateCount_ > 0; }
    // Marks rows and summaries for rebuilding and tells the widgets.
    void invalidate();

    // The layout of columns, summaries, options and the filter as INI entries ([View],
    // [Column<n>], [Summary<n>], [Filter<n>]). Applying it creates missing columns.
    QList<LayoutEntry> layout() const;
    void applyLayout(const QList<LayoutEntry>& entries);

    // The records that belong to the master's focused record (all without a master).
    std::vector<int> masterRecords() const;
    // The key values of one record (for details).
    std::vector<Variant> keyValues(int record, const QString& fieldNames) const;

Q_SIGNALS:
    void layoutChanged();
    void focusChanged();

private:
    void ensureLoaded() const;
    void ensureRows() const;
    void buildGroups() const;
    void flatten() const;
    void onSourceData(qz::db::Field* field);
    void onMasterFocus();

    QPointer<qz::db::DataSource> source_;
    QPointer<GridTableView> master_;
    std::vector<GridViewColumn*> columns_;
    GridFilterList* filterRoot_;
    GridSite* site_;
    bool filterActive_ = true;
    int filterUpdate_ = 0;
    int updateCount_ = 0;

    mutable std::vector<Record> records_;
    mutable bool loaded_ = false;
    mutable std::vector<QString> fieldNames_;
    mutable std::vector<Group> groups_;
    mutable std::vector<int> topGroups_;
    mutable std::vector<int> viewRecords_;
    mutable std::vector<Row> rows_;
    mutable bool rowsValid_ = false;
    mutable bool flatValid_ = false;
    mutable QSet<QString> expanded_; // paths of expanded groups (values joined)
    mutable bool reading_ = false;
    bool moving_ = false;
    int focusedRow_ = -1;
    std::vector<qz::db::Bookmark> selection_; // selected data records
    QHash<int, GridRecord*> recordObjects_;
    QString groupPath(int group) const;
};

class GridControl;

// A level of a grid: its view and its child levels (details of this level's view).
class GridLevel : public qz::rtl::Component {
    Q_OBJECT
public:
    GridLevel(GridControl* grid, GridLevel* parentLevel, qz::rtl::Component* owner);
    GridControl* grid() const { return grid_; }
    GridLevel* parentLevel() const { return parent_; }
    GridTableView* view() const { return view_; }
    void setView(GridTableView* view);
    const QList<GridLevel*>& levels() const { return children_; }
    void addChild(GridLevel* level) { children_ << level; }
    int number() const { return number_; }
    void setNumber(int n) { number_ = n; }

private:
    GridControl* grid_;
    GridLevel* parent_;
    QPointer<GridTableView> view_;
    QList<GridLevel*> children_;
    int number_ = 0;
};

// The grid: levels and the views they show, by number in the order they were made.
class GridControl : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit GridControl(qz::rtl::Component* owner = nullptr);
    ~GridControl() override;

    // A new top level (parentLevel nullptr) or child level.
    GridLevel* addLevel(GridLevel* parentLevel, const QString& name);
    const QList<GridLevel*>& topLevels() const { return top_; }
    // Every level in creation order (numbers from 0).
    QList<GridLevel*> allLevels() const;
    int viewCount() const;
    GridTableView* view(int index) const; // EListError out of range
    QList<GridTableView*> views() const;
    GridLevel* activeLevel() const;
    // The widget that shows the grid (nullptr without one); set by the widget.
    QPointer<QObject> widget;

private:
    QList<GridLevel*> top_;
    QList<QPointer<GridLevel>> all_;
};

} // namespace qz::ui
