// The pivot grid: fields of a data source placed in four areas (column, row, filter, data),
// ordered by their area index, with sort order, visibility and a summary type per data field;
// totals per group and grand totals with their locations, texts and widths; expand and
// collapse of groups; best fit of widths.
//
// The result is a table of texts (cells()): the header rows with the column field values, then
// one row per row group (sub-totals where a row field above is collapsed or totals are on), and
// the grand totals. It is computed from a snapshot of the dataset, never moving it.
#pragma once

#include "platform/db/data_source.h"
#include "platform/rtl/component.h"
#include "platform/ui/grid_view_model.h"

#include <QPointer>
#include <QStringList>

namespace qz::ui {

// "faColumn" 0, "faRow" 1, "faFilter" 2, "faData" 3.
enum class PivotArea { Column = 0, Row = 1, Filter = 2, Data = 3 };
// "stCount" 0, "stSum" 1, "stMin" 2, "stMax" 3, "stAverage" 4.
enum class PivotSummaryType { Count = 0, Sum = 1, Min = 2, Max = 3, Average = 4 };

class PivotGrid;

class PivotGridField : public QObject {
    Q_OBJECT
public:
    PivotGridField(PivotGrid* grid, const QString& fieldName);
    PivotGrid* grid() const { return grid_; }
    QString fieldName;
    QString caption;
    int area() const { return int(area_); }
    // Only 0 to 3 are areas; other values leave the area as it is.
    void setArea(int area);
    int areaIndex = 0;
    GridSortOrder sortOrder = GridSortOrder::Ascending;
    bool visible = true;
    PivotSummaryType summaryType = PivotSummaryType::Sum;
    int width = 80;
    void expandAll();
    void collapseAll();
    void applyBestFit();
    bool expanded = true;

private:
    PivotGrid* grid_;
    PivotArea area_ = PivotArea::Filter;
};

class PivotGrid : public qz::rtl::Component {
    Q_OBJECT
public:
    explicit PivotGrid(qz::rtl::Component* owner = nullptr);

    qz::db::DataSource* dataSource() const { return data_->dataSource(); }
    void setDataSource(qz::db::DataSource* source);

    const QList<PivotGridField*>& fields() const { return fields_; }
    PivotGridField* addField(const QString& fieldName);
    void deleteAllFields();
    // One field per dataset field (in the filter area).
    void createAllFields();
    PivotGridField* fieldByFieldName(const QString& name) const;
    // Visible fields of an area in area index order.
    QList<PivotGridField*> areaFields(PivotArea area) const;

    // View options. Locations: 0 far (after), 1 near (before), 2 custom / tree.
    bool grandTotalsForSingleValues = true;
    bool totalsForSingleValues = true;
    int totalsLocation = 0;
    bool columnTotals = true;
    int columnTotalsLocation = 0;
    bool columnFields = true;
    bool columnGrandTotals = true;
    QString columnGrandTotalText = QStringLiteral("Grand Total");
    int columnGrandTotalWidth = 80;
    bool rowTotals = true;
    int rowTotalsLocation = 0;
    bool rowFields = true;
    bool rowGrandTotals = true;
    QString rowGrandTotalText = QStringLiteral("Grand Total");
    int rowGrandTotalWidth = 80;

    void beginUpdate() { ++updateCount_; }
    void endUpdate();

    // The computed table: row 0.. header rows, then the body. Row kinds for printing.
    enum class RowKind { Header, Data, Total, GrandTotal };
    struct Table {
        QList<QStringList> cells;
        QList<RowKind> kinds;
        int headerRows = 0;
        int rowHeaderColumns = 0;
    };
    Table table() const;

    // Layout of fields and options as INI entries ([Field<n>] sections and [Options]).
    // Applying creates and deletes fields as stored.
    QList<LayoutEntry> layout() const;
    void applyLayout(const QList<LayoutEntry>& entries);
    // The snapshot the table is computed from.
    GridTableView* data() const { return data_; }

Q_SIGNALS:
    void changed();

private:
    friend class PivotGridField;
    void notify();
    QList<PivotGridField*> fields_;
    GridTableView* data_;
    int updateCount_ = 0;
};

} // namespace qz::ui
