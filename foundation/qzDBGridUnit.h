// Unit qzDBGridUnit: TqzDBGrid, the system's data-aware grid.
//
// A table view over the fields of one data source (qz::ui::GridModel): columns with field
// name, title caption and alignment, font colour, colour, width and alignment; the current
// record and the current row in step; multi-selection (dgMultiSelect) kept as bookmarks in
// SelectedRows (click clears, Ctrl+click toggles, Shift+click selects the range). On top:
// ColumnByName, ExportGrid_to_CSV, loadFormatfromFile (our binary in-memory table layout;
// layout files written by the Windows programs cannot be read) and the stored trigger settings
// with the trigger-event switch.
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/rtl/component.h"
#include "platform/ui/grid_model.h"

#include <QPoint>
#include <QPointer>
#include <QTableView>
#include <functional>

class QProgressBar;
class TqzDBGrid;

// Option ordinals of the grid (scripts see them as constants); Options holds 1 << ordinal.
enum TDBGridOption {
    dgEditing = 0,
    dgAlwaysShowEditor = 1,
    dgTitles = 2,
    dgIndicator = 3,
    dgColumnResize = 4,
    dgColLines = 5,
    dgRowLines = 6,
    dgTabs = 7,
    dgRowSelect = 8,
    dgAlwaysShowSelection = 9,
    dgConfirmDelete = 10,
    dgCancelOnExit = 11,
    dgMultiSelect = 12,
    dgTitleClick = 13,
    dgTitleHotTrack = 14,
};

enum TAlignment { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };

// The cell record of the cell triggers. Nothing in the system creates one.
// Font: the cell's font object (not owned; no font class of its own here, so any object).
class tqzdbgrid_cellprops : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* Font MEMBER Font)
    Q_PROPERTY(QObject* Field READ fieldObject WRITE setFieldObject)
    Q_PROPERTY(qint32 Background MEMBER Background)
    Q_PROPERTY(bool Highlight MEMBER Highlight)

public:
    using QObject::QObject;
    QPointer<QObject> Font;
    QPointer<qz::db::Field> Field;
    qint32 Background = 0;
    bool Highlight = false;

    QObject* fieldObject() const { return Field.data(); }
    void setFieldObject(QObject* o) { Field = qobject_cast<qz::db::Field*>(o); }
};

class TqzDBGridColumnTitle : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)

public:
    explicit TqzDBGridColumnTitle(QObject* parent) : QObject(parent) {}
    QString Caption() const { return caption_; }
    void setCaption(const QString& s);
    int Alignment() const { return alignment_; }
    void setAlignment(int a);

private:
    QString caption_;
    int alignment_ = taLeftJustify;
};

class TqzDBGridColumn : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString FieldName READ FieldName WRITE setFieldName)
    Q_PROPERTY(QObject* Field READ fieldObject)
    Q_PROPERTY(QObject* Title READ titleObject)
    Q_PROPERTY(qint32 FontColor READ FontColor WRITE setFontColor)
    Q_PROPERTY(qint32 Color READ Color WRITE setColor)
    Q_PROPERTY(int Width READ Width WRITE setWidth)
    Q_PROPERTY(int Alignment READ Alignment WRITE setAlignment)

public:
    explicit TqzDBGridColumn(TqzDBGrid* grid);

    QString FieldName() const { return fieldName_; }
    void setFieldName(const QString& s);
    qz::db::Field* Field() const;
    QObject* fieldObject() const;
    TqzDBGridColumnTitle* Title() const { return title_; }
    QObject* titleObject() const { return title_; }
    qint32 FontColor() const { return fontColor_; }
    void setFontColor(qint32 c);
    qint32 Color() const { return color_; }
    void setColor(qint32 c);
    int Width() const { return width_; }
    void setWidth(int w);
    // taLeftJustify, taRightJustify or taCenter; -1 until set (by the field's type).
    int Alignment() const { return alignment_; }
    void setAlignment(int a);

    void changed();

private:
    TqzDBGrid* grid_;
    TqzDBGridColumnTitle* title_;
    QString fieldName_;
    qint32 fontColor_ = qz::ui::clWindowText;
    qint32 color_ = qz::ui::clWindow;
    int width_ = 64;
    int alignment_ = -1;
};

// The selected rows of a multi-select grid, as bookmarks in the order they were selected.
class TBookmarkList : public QObject {
    Q_OBJECT
    Q_PROPERTY(int Count READ Count)
    Q_PROPERTY(bool CurrentRowSelected READ CurrentRowSelected WRITE setCurrentRowSelected)

public:
    explicit TBookmarkList(TqzDBGrid* grid);
    int Count() const { return int(items_.size()); }
    qz::db::Bookmark Items(int index) const { return items_.value(index); }
    const QList<qz::db::Bookmark>& items() const { return items_; }
    bool contains(const qz::db::Bookmark& b) const { return items_.contains(b); }
    bool CurrentRowSelected() const;
    void setCurrentRowSelected(bool selected);
    void select(const qz::db::Bookmark& b, bool selected);
    void Clear();
    // Drops bookmarks whose records are gone.
    void Refresh();

private:
    TqzDBGrid* grid_;
    QList<qz::db::Bookmark> items_;
};

using TqzDBGridNotifyEvent = std::function<void(TqzDBGrid&)>;
// Cell events: the field of the cell, its font colour and background (changeable), selected.
using TqzDBGridCellEvent =
    std::function<void(TqzDBGrid&, qz::db::Field*, QColor& fontColor, QColor& background, bool highlight)>;

class TqzDBGrid : public QTableView {
    Q_OBJECT
    Q_PROPERTY(QPoint qzDragCoord MEMBER qzDragCoord)
    Q_PROPERTY(int qzTriggerModul MEMBER qzTriggerModul)
    Q_PROPERTY(QObject* qzTriggerParent READ qzTriggerParent WRITE setqzTriggerParent)
    Q_PROPERTY(QObject* qzTrigger READ qzTrigger WRITE setqzTrigger)
    Q_PROPERTY(bool qzTrigger_events READ qzTrigger_events WRITE setqzTrigger_events)
    Q_PROPERTY(bool qzTrigger_events_EnableOnDblClick MEMBER qzTrigger_events_EnableOnDblClick)
    Q_PROPERTY(bool qzTrigger_events_EnableOnGetCellProps MEMBER qzTrigger_events_EnableOnGetCellProps)
    Q_PROPERTY(bool qzTrigger_events_EnableOnGetCellParams MEMBER qzTrigger_events_EnableOnGetCellParams)
    Q_PROPERTY(QObject* qzTriggerCellProps READ cellPropsObject WRITE setCellPropsObject)
    Q_PROPERTY(QObject* Datasource READ dataSourceObject WRITE setDataSourceObject)
    Q_PROPERTY(int Options READ Options WRITE setOptions)

public:
    // The grid stands in the owner's component tree through a companion component (a widget
    // cannot be a component itself); without a parent widget it goes on the owner's form.
    explicit TqzDBGrid(qz::rtl::Component* AOwner = nullptr, QWidget* parent = nullptr);
    ~TqzDBGrid() override;

    // ---- Data and columns ----
    qz::db::DataSource* DataSource() const { return model_->dataSource(); }
    void setDataSource(qz::db::DataSource* source);
    QObject* dataSourceObject() const { return DataSource(); }
    void setDataSourceObject(QObject* o) { setDataSource(qobject_cast<qz::db::DataSource*>(o)); }
    qz::db::Dataset* dataset() const { return model_->dataset(); }
    qz::ui::GridModel* gridModel() const { return model_; }

    const QList<TqzDBGridColumn*>& Columns() const { return columns_; }
    TqzDBGridColumn* addColumn();
    void clearColumns();
    // The first column whose field name equals vFieldName, both lower-cased and trimmed.
    TqzDBGridColumn* ColumnByName(const QString& vFieldName) const;

    int Options() const { return options_; }
    void setOptions(int options);
    bool hasOption(TDBGridOption o) const { return options_ & (1 << o); }
    void setOption(TDBGridOption o, bool on) { setOptions(on ? options_ | (1 << o) : options_ & ~(1 << o)); }

    void BeginUpdate();
    void EndUpdate();
    TBookmarkList* SelectedRows() const { return selected_; }

    // ---- Export and layout ----
    // Writes the grid's rows as delimited text (";", every value in quotes, quotes doubled, CR LF,
    // ANSI code page); raises EInOutError for a value the ANSI code page cannot hold, before
    // the file is touched. The dataset's position is kept.
    void ExportGrid_to_CSV(const QString& vFileName, bool vWithHeader, QProgressBar* vProgress,
                           bool vOnlyActiveRow);
    // Does nothing (no spreadsheet export of the grid).
    void ExportGrid_to_XLS(const QString& vFileName, bool vWithHeader, const QStringList* vSumFields,
                           QProgressBar* vProgress, bool vOnlyActiveRow);
    // Rebuilds the columns from a layout file (INDEX, FIELDNAME, TITLE, WIDTH, FCOLOR, COLOR, ALIGN).
    void loadFormatfromFile(const QString& vFileName);
    // Writes the current columns as a layout file that loadFormatfromFile reads.
    void saveFormatToFile(const QString& vFileName) const;

    // ---- Trigger settings ----
    QPoint qzDragCoord;
    int qzTriggerModul = 0;
    bool qzTrigger_events_EnableOnDblClick = false;
    bool qzTrigger_events_EnableOnGetCellProps = false;
    bool qzTrigger_events_EnableOnGetCellParams = false;
    QPointer<tqzdbgrid_cellprops> qzTriggerCellProps; // not owned
    QPointer<QObject> qzTriggerParams; // a string list object (not owned)

    QObject* qzTriggerParent() const { return fTriggerParent.data(); }
    void setqzTriggerParent(QObject* value);
    QObject* qzTrigger() const { return fTrigger.data(); }
    // Never keeps the value: with a value and a held reference the held object is freed.
    void setqzTrigger(QObject* value);
    bool qzTrigger_events() const { return fTriggerEvents; }
    void setqzTrigger_events(bool value);
    QObject* cellPropsObject() const { return qzTriggerCellProps; }
    void setCellPropsObject(QObject* o) { qzTriggerCellProps = qobject_cast<tqzdbgrid_cellprops*>(o); }

    // Event slots of the grid.
    TqzDBGridNotifyEvent OnDblClick;
    TqzDBGridCellEvent OnGetCellProps;
    TqzDBGridCellEvent OnGetCellParams;

    // Called by the companion component with the owner tree's news.
    void Notification(qz::rtl::Component* AComponent, qz::rtl::Operation Operation);
    qz::rtl::Component* component() const;

    void columnsChanged();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

private:
    void syncCurrentRow(int row);
    void applyOptions();
    void ownDblClick(TqzDBGrid& grid);
    void ownCellProps(TqzDBGrid&, qz::db::Field*, QColor&, QColor&, bool);
    void ownCellParams(TqzDBGrid&, qz::db::Field*, QColor&, QColor&, bool);

    qz::ui::GridModel* model_;
    QList<TqzDBGridColumn*> columns_;
    TBookmarkList* selected_;
    int options_;
    int updateCount_ = 0;
    int anchorRow_ = -1;
    bool syncing_ = false;
    QPointer<QObject> fTriggerParent;
    QPointer<QObject> fTrigger;
    bool fTriggerEvents = false;
    TqzDBGridNotifyEvent fSavedDblClick;
    TqzDBGridCellEvent fSavedGetCellProps;
    TqzDBGridCellEvent fSavedGetCellParams;
    bool fHandlersSaved = false;
    class Companion;
    QPointer<qz::rtl::Component> companion_;
};

// A width of a layout file (pixels at 96 per inch) for a screen of `dpi` pixels per inch:
// width / 96 x dpi rounded to nearest, halves to even.
int qzScaleGridWidth(int width, int dpi);
