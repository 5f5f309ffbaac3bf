// GridModel: a Qt table model over the dataset of a data source, for grid views.
//
// Rows are the dataset's records in view order (random access by record number), columns the
// grid columns given (or one per visible field). The dataset's current record and the model's
// current row stay in step: currentRowChanged() follows the dataset, setCurrentRow() moves it.
// While the dataset inserts, the new record is shown as an extra last row.
//
// Reading a row other than the current one moves the dataset there and back with its controls
// disabled and its scroll events held back (the dataset has no public read-at-position access),
// so display formats, text events and calculated fields show as on the current row. While the
// dataset edits or inserts it must not move: rows read before are shown as they were, others
// from the stored values (data fields only). Row texts are cached until the dataset reports a
// change.
// Colours are the Windows system's colour values (0x00BBGGRR; 0xFF0000nn system colours).
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QPointer>
#include <functional>
#include <vector>

class QPalette;

namespace qz::ui {

constexpr qint32 clWindow = qint32(0xFF000005u);
constexpr qint32 clWindowText = qint32(0xFF000008u);

// A colour value of the Windows system as QColor (system colours from the palette).
QColor colorFromTColor(qint32 value, const QPalette& palette);

struct GridColumn {
    QString fieldName;
    QString title;
    int width = -1;               // pixels; -1: the view's default
    Qt::Alignment alignment;      // empty: by the field's type (numbers right)
    Qt::Alignment titleAlignment; // empty: left
    qint32 fontColor = clWindowText;
    qint32 color = clWindow;
};

class GridModel : public QAbstractTableModel {
    Q_OBJECT

public:
    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    qz::db::DataSource* dataSource() const { return source_; }
    void setDataSource(qz::db::DataSource* source);
    qz::db::Dataset* dataset() const;

    // Empty: one column per visible field of the dataset.
    void setColumns(const std::vector<GridColumn>& columns);
    const std::vector<GridColumn>& customColumns() const { return custom_; }
    // The columns shown.
    std::vector<GridColumn> effectiveColumns() const;
    qz::db::Field* fieldOfColumn(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // -1 without a current record.
    int currentRow() const;
    // Moves the dataset (posting a pending edit, as the dataset does when it scrolls).
    void setCurrentRow(int row);
    qz::db::Bookmark bookmarkAt(int row) const;

    // Rows for which this answers true are shown highlighted (multi-selection).
    std::function<bool(const qz::db::Bookmark&)> isSelected;
    // Called per painted cell: may change the font colour and background.
    std::function<void(qz::db::Field* field, int row, QColor& text, QColor& background)> cellStyle;

    // Re-reads everything (after the columns or the selection changed).
    void refresh();

Q_SIGNALS:
    void currentRowChanged(int row);

private:
    struct RowTexts {
        qz::db::Bookmark bookmark;
        QStringList texts;
    };
    const RowTexts& rowAt(int row) const;
    RowTexts readCurrent() const;
    void onDataChanged(qz::db::Field* field);
    void recount();
    void dropCache();

    QPointer<qz::db::DataSource> source_;
    std::vector<GridColumn> custom_;
    mutable std::vector<GridColumn> columns_;
    mutable QHash<int, RowTexts> cache_;
    // Rows read before the dataset went into edit or insert state, shown until it browses again.
    mutable QHash<int, RowTexts> stale_;
    mutable bool reading_ = false;
    int rows_ = 0;
    int lastCurrent_ = -1;
};

} // namespace qz::ui
