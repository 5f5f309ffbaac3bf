/*
 * Shows the records of one dataset as a table and lets the user move, select and export them.
 * Changes to a column or its title run through changed() to columnsChanged(), which gives the
 * model the whole column list again. The current row travels both ways, from the model in
 * syncCurrentRow and from the view in currentChanged, and syncing_ stops the echo. Multi-selection
 * is kept as bookmarks in TBookmarkList, apart from Qt's own selection. Column layouts pass
 * through an in-memory table, and BeginUpdate and EndUpdate bracket the rebuilding of the columns.
 */
#include "foundation/qzDBGridUnit.h"
#include "platform/rtl/exceptions.h"

#include "foundation/ztools_dataset_functions.h"
#include "platform/db/db_error.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/formatting.h"
#include "platform/text/line_file.h"
#include "platform/text/text_codec.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QFile>
#include <QHeaderView>
#include <QMouseEvent>
#include <QProgressBar>
#include <cmath>

using qz::db::Bookmark;
using qz::db::Dataset;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

constexpr int kBaseDpi = 96;
constexpr int kDateLimit = 100; // days after 30 Dec 1899: up to 9 Apr 1900 counts as empty

// A column alignment of -1 (not set) ends in the default branch and gives empty flags, so the
// model can tell it from a column that was set to left.
Qt::Alignment qtAlignment(int a) {
    switch (a) {
    case taRightJustify:
        return Qt::AlignRight;
    case taCenter:
        return Qt::AlignHCenter;
    case taLeftJustify:
        return Qt::AlignLeft;
    default:
        return Qt::Alignment();
    }
}

} // namespace

// Example: 64 pixels at 120 dpi give 64 / 96 x 120 = 80. A dpi of zero or less counts as unknown
// and leaves the width as it is.
int qzScaleGridWidth(int width, int dpi) {
    if (dpi == kBaseDpi || dpi <= 0) return width;
    return int(std::nearbyint(double(width) / kBaseDpi * dpi));
}

// ---------------------------------------------------------------- columns

void TqzDBGridColumnTitle::setCaption(const QString& s) {
    caption_ = s;
    // The title knows its column only as its QObject parent; a title with another parent just
    // stores the value.
    if (auto* c = qobject_cast<TqzDBGridColumn*>(parent())) c->changed();
}

void TqzDBGridColumnTitle::setAlignment(int a) {
    alignment_ = a;
    if (auto* c = qobject_cast<TqzDBGridColumn*>(parent())) c->changed();
}

TqzDBGridColumn::TqzDBGridColumn(TqzDBGrid* grid)
    : QObject(grid), grid_(grid), title_(new TqzDBGridColumnTitle(this)) {}

// An empty caption is filled with the field's display label, or with the name itself while the
// field cannot be found. A caption that is already there stays, so giving the column another field
// later keeps the old title.
void TqzDBGridColumn::setFieldName(const QString& s) {
    fieldName_ = s;
    if (title_->Caption().isEmpty()) {
        qz::db::Field* f = Field();
        title_->setCaption(f ? f->displayLabel() : s);
    }
    changed();
}

// Looked up by name on each call and not stored, so the column holds no pointer to a field that
// the dataset may have replaced. Null without a dataset, without a field name or when the dataset
// has no such field.
qz::db::Field* TqzDBGridColumn::Field() const {
    Dataset* ds = grid_->dataset();
    return ds && !fieldName_.isEmpty() ? ds->findField(fieldName_) : nullptr;
}

QObject* TqzDBGridColumn::fieldObject() const {
    return Field();
}

void TqzDBGridColumn::setFontColor(qint32 c) {
    fontColor_ = c;
    changed();
}

void TqzDBGridColumn::setColor(qint32 c) {
    color_ = c;
    changed();
}

void TqzDBGridColumn::setWidth(int w) {
    width_ = w;
    changed();
}

void TqzDBGridColumn::setAlignment(int a) {
    alignment_ = a;
    changed();
}

void TqzDBGridColumn::changed() {
    grid_->columnsChanged();
}

// ---------------------------------------------------------------- selected rows

TBookmarkList::TBookmarkList(TqzDBGrid* grid) : QObject(grid), grid_(grid) {}

bool TBookmarkList::CurrentRowSelected() const {
    Dataset* ds = grid_->dataset();
    return ds && ds->active() && items_.contains(ds->bookmark());
}

// Does nothing while there is no open dataset, because the current record then has no bookmark to
// store.
void TBookmarkList::setCurrentRowSelected(bool selected) {
    Dataset* ds = grid_->dataset();
    if (!ds || !ds->active()) return;
    select(ds->bookmark(), selected);
}

// Keeps each bookmark in the list at most once and drops invalid ones. A call that changes nothing
// returns before the repaint, so selecting a long range again costs no drawing.
void TBookmarkList::select(const Bookmark& b, bool selected) {
    if (!b.valid) return;
    const bool has = items_.contains(b);
    if (selected && !has)
        items_.append(b);
    else if (!selected && has)
        items_.removeAll(b);
    else
        return;
    grid_->viewport()->update();
}

void TBookmarkList::Clear() {
    if (items_.isEmpty()) return;
    items_.clear();
    grid_->viewport()->update();
}

// Without a dataset no bookmark can be checked, so the whole list is emptied.
void TBookmarkList::Refresh() {
    Dataset* ds = grid_->dataset();
    items_.removeIf([ds](const Bookmark& b) { return !ds || !ds->bookmarkValid(b); });
    grid_->viewport()->update();
}

// ---------------------------------------------------------------- the grid

// The grid's place in the owner tree: deleted with its owner (taking the grid along), and the
// hearer of the tree's notifications.
class TqzDBGrid::Companion : public qz::rtl::Component {
public:
    Companion(TqzDBGrid* grid, qz::rtl::Component* owner) : Component(owner), grid_(grid) {}
    ~Companion() override {
        // Must come first: the grid's destructor asks isDestroying() and would otherwise delete
        // this companion a second time.
        destroying();
        if (TqzDBGrid* g = grid_.data()) {
            // Cleared before the delete so that notifications arriving while the grid goes down
            // are no longer passed to it.
            grid_ = nullptr;
            delete g;
        }
    }
    // Called by the grid's destructor when the grid goes first; without it the companion would
    // delete the grid again.
    void release() { grid_ = nullptr; }

protected:
    void notification(qz::rtl::Component* c, qz::rtl::Operation op) override {
        Component::notification(c, op);
        if (grid_) grid_->Notification(c, op);
    }

private:
    QPointer<TqzDBGrid> grid_;
};

// Without a parent widget the grid goes on the form of its owner. The starting options have the
// bits 0, 2 to 7, 10 and 11 set, that is 3325; dgRowSelect and dgMultiSelect are off. The model
// and the bookmark list have to exist before applyOptions() runs at the end.
TqzDBGrid::TqzDBGrid(qz::rtl::Component* AOwner, QWidget* parent)
    : QTableView(parent ? parent : qz::ui::formOf(AOwner)), model_(new qz::ui::GridModel(this)),
      selected_(new TBookmarkList(this)),
      options_((1 << dgEditing) | (1 << dgTitles) | (1 << dgIndicator) | (1 << dgColumnResize) |
               (1 << dgColLines) | (1 << dgRowLines) | (1 << dgTabs) | (1 << dgConfirmDelete) |
               (1 << dgCancelOnExit)) {
    companion_ = new Companion(this, AOwner);
    setModel(model_);
    // Qt's selection follows just the current cell or row. The rows picked with Ctrl and Shift are
    // in selected_, and the model learns of them through isSelected below.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    model_->isSelected = [this](const Bookmark& b) { return selected_->contains(b); };
    // The handler is looked up at each call, so one assigned later works at once. Highlight means
    // the current row, not a row in SelectedRows. An exception is swallowed here because the call
    // comes from drawing a cell, where a message for each cell would follow; the colours stay as
    // the handler left them.
    model_->cellStyle = [this](qz::db::Field* f, int row, QColor& text, QColor& back) {
        if (!OnGetCellParams) return;
        const bool highlight = row == model_->currentRow();
        try {
            OnGetCellParams(*this, f, text, back, highlight);
        } catch (const std::exception&) {
        }
    };
    connect(model_, &qz::ui::GridModel::currentRowChanged, this, &TqzDBGrid::syncCurrentRow);
    // Connected after setModel(), so the view and its headers have handled the reset before the
    // widths are put back. Both counts bound the loop because the model can show another number of
    // columns than columns_ holds.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        for (int i = 0; i < columns_.size() && i < model_->columnCount(); ++i)
            setColumnWidth(i, columns_[i]->Width());
    });
    applyOptions();
}

// Two ways lead here. When the grid is deleted first, it releases the companion and deletes it;
// when the companion is already being destroyed, it is the one deleting the grid, and the grid
// must leave it alone.
TqzDBGrid::~TqzDBGrid() {
    if (auto* c = static_cast<Companion*>(companion_.data())) {
        if (!c->isDestroying()) {
            c->release();
            delete c;
        }
    }
}

qz::rtl::Component* TqzDBGrid::component() const {
    return companion_.data();
}

void TqzDBGrid::setDataSource(qz::db::DataSource* source) {
    model_->setDataSource(source);
}

// The new column is a child of the grid and goes to the end of columns_, whose order is the order
// handed to the model.
TqzDBGridColumn* TqzDBGrid::addColumn() {
    auto* c = new TqzDBGridColumn(this);
    columns_.append(c);
    columnsChanged();
    return c;
}

void TqzDBGrid::clearColumns() {
    // The list is emptied before the objects are deleted, so columns_ holds no dangling pointers
    // in between.
    const QList<TqzDBGridColumn*> old = columns_;
    columns_.clear();
    qDeleteAll(old);
    columnsChanged();
}

// An empty or blank name finds the first column that has no field name yet. Null when nothing
// matches.
TqzDBGridColumn* TqzDBGrid::ColumnByName(const QString& vFieldName) const {
    const QString wanted = vFieldName.toLower().trimmed();
    for (TqzDBGridColumn* c : columns_)
        if (c->FieldName().toLower().trimmed() == wanted) return c;
    return nullptr;
}

// Rebuilds the complete list for a single changed value, so several changes belong between
// BeginUpdate() and EndUpdate(). Inside such a bracket the call returns at once, and the last
// EndUpdate() makes up for it.
void TqzDBGrid::columnsChanged() {
    if (updateCount_ > 0) return;
    std::vector<qz::ui::GridColumn> cols;
    for (const TqzDBGridColumn* c : columns_) {
        qz::ui::GridColumn g;
        g.fieldName = c->FieldName();
        g.title = c->Title()->Caption();
        g.width = c->Width();
        g.alignment = qtAlignment(c->Alignment());
        g.titleAlignment = qtAlignment(c->Title()->Alignment());
        g.fontColor = c->FontColor();
        g.color = c->Color();
        cols.push_back(g);
    }
    model_->setColumns(cols);
}

void TqzDBGrid::setOptions(int options) {
    options_ = options;
    applyOptions();
}

void TqzDBGrid::applyOptions() {
    horizontalHeader()->setVisible(hasOption(dgTitles));
    verticalHeader()->setVisible(hasOption(dgIndicator));
    // Qt has one switch for the lines of both directions, so either option alone shows both.
    setShowGrid(hasOption(dgColLines) || hasOption(dgRowLines));
    setSelectionBehavior(hasOption(dgRowSelect) ? QAbstractItemView::SelectRows
                                                : QAbstractItemView::SelectItems);
    horizontalHeader()->setSectionResizeMode(hasOption(dgColumnResize) ? QHeaderView::Interactive
                                                                       : QHeaderView::Fixed);
    // Bookmarks left over from multi-selection would still be drawn as selected, with no click
    // able to clear them.
    if (!hasOption(dgMultiSelect)) selected_->Clear();
}

// Calls may be nested; just the outermost pair turns painting off and on.
void TqzDBGrid::BeginUpdate() {
    if (updateCount_++ == 0) setUpdatesEnabled(false);
}

void TqzDBGrid::EndUpdate() {
    // A surplus call is ignored, so the count cannot become negative.
    if (updateCount_ == 0) return;
    if (--updateCount_ > 0) return;
    // The count has to be 0 by now, or columnsChanged() would return without doing anything.
    // Painting comes back afterwards, so the half-built state is not drawn.
    columnsChanged();
    setUpdatesEnabled(true);
}

// Brings the view to the row of the current record. The column is kept but limited to the last
// one: from column 5 in a grid that now has 3 columns the cell goes to column 2. A negative row
// means there is no current record.
void TqzDBGrid::syncCurrentRow(int row) {
    if (syncing_) return;
    // setCurrentIndex() leads to currentChanged(), which would set the record again without this
    // flag.
    syncing_ = true;
    const int col = currentIndex().isValid() ? currentIndex().column() : 0;
    if (row >= 0 && model_->columnCount() > 0)
        setCurrentIndex(model_->index(row, std::min(col, model_->columnCount() - 1)));
    else
        clearSelection();
    syncing_ = false;
    verticalHeader()->viewport()->update();
}

// Moves the dataset to the row the user went to. The flag is held during the move so that the
// model's own signal does not come back through syncCurrentRow(). A failing move is shown as a
// message, since an exception must not leave through Qt's event handling.
void TqzDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    if (syncing_ || !current.isValid()) return;
    syncing_ = true;
    try {
        model_->setCurrentRow(current.row());
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
    syncing_ = false;
}

// The base class runs first, so the current row has moved before the bookmarks change. Ctrl wins
// when Shift is held as well.
void TqzDBGrid::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    if (!hasOption(dgMultiSelect) || event->button() != Qt::LeftButton) return;
    const QModelIndex at = indexAt(event->position().toPoint());
    if (!at.isValid()) return;
    const int row = at.row();
    if (event->modifiers() & Qt::ControlModifier) {
        const Bookmark b = model_->bookmarkAt(row);
        selected_->select(b, !selected_->contains(b));
        anchorRow_ = row;
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchorRow_ >= 0) {
        const int from = std::min(anchorRow_, row), to = std::max(anchorRow_, row);
        for (int r = from; r <= to; ++r)
            selected_->select(model_->bookmarkAt(r), true);
    } else {
        // A plain click empties the list and does not add the clicked row; it just becomes the
        // anchor for a later Shift+click.
        selected_->Clear();
        anchorRow_ = row;
    }
}

// Fires for a double click on the free area below the rows too, so a handler cannot take it as
// proof that a record was hit.
void TqzDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    if (!OnDblClick) return;
    try {
        OnDblClick(*this);
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
}

// ---------------------------------------------------------------- trigger settings

void TqzDBGrid::setqzTriggerParent(QObject* value) {
    fTriggerParent = value;
    // A component tells the companion when it is removed, and the news arrives in Notification().
    // Objects that are not components are covered by the QPointer alone.
    if (auto* c = qobject_cast<qz::rtl::Component*>(value); c && companion_) companion_->freeNotification(c);
}

void TqzDBGrid::Notification(qz::rtl::Component* AComponent, qz::rtl::Operation Operation) {
    // Former trigger parents may still report here; the comparison lets just the current one clear
    // the reference.
    if (Operation == qz::rtl::opRemove && AComponent && fTriggerParent.data() == AComponent)
        fTriggerParent = nullptr;
}

void TqzDBGrid::setqzTrigger(QObject* value) {
    if (value && fTrigger) {
        try {
            delete fTrigger.data();
        } catch (...) {
        }
    }
    fTrigger = nullptr;
}

// Switching on sets the present handlers aside and puts the grid's own in place of those that are
// enabled; switching off puts them back. The Enable flags are read both times, so set them before
// switching on and leave them until after switching off.
void TqzDBGrid::setqzTrigger_events(bool value) {
    if (value) {
        fSavedDblClick = OnDblClick;
        fSavedGetCellProps = OnGetCellProps;
        fSavedGetCellParams = OnGetCellParams;
        fHandlersSaved = true;
        using namespace std::placeholders;
        if (qzTrigger_events_EnableOnGetCellProps)
            OnGetCellProps = std::bind(&TqzDBGrid::ownCellProps, this, _1, _2, _3, _4, _5);
        if (qzTrigger_events_EnableOnGetCellParams)
            OnGetCellParams = std::bind(&TqzDBGrid::ownCellParams, this, _1, _2, _3, _4, _5);
        if (qzTrigger_events_EnableOnDblClick) OnDblClick = std::bind(&TqzDBGrid::ownDblClick, this, _1);
    } else if (fHandlersSaved) {
        if (qzTrigger_events_EnableOnGetCellProps) OnGetCellProps = fSavedGetCellProps;
        if (qzTrigger_events_EnableOnGetCellParams) OnGetCellParams = fSavedGetCellParams;
        if (qzTrigger_events_EnableOnDblClick) OnDblClick = fSavedDblClick;
    }
    fTriggerEvents = value;
}

// The grid's own handlers test the switch and the trigger reference and run nothing: which
// trigger function they should run is not fixed yet.
void TqzDBGrid::ownDblClick(TqzDBGrid&) {
    if (!fTriggerEvents || !qzTrigger_events_EnableOnDblClick || !fTrigger) return;
}

void TqzDBGrid::ownCellProps(TqzDBGrid&, qz::db::Field*, QColor&, QColor&, bool) {
    if (!fTriggerEvents || !fTrigger) return;
}

void TqzDBGrid::ownCellParams(TqzDBGrid&, qz::db::Field*, QColor&, QColor&, bool) {
    if (!fTriggerEvents || !fTrigger) return;
}

// ---------------------------------------------------------------- export

namespace {

// Gives the bare text of one value, without quotes; a field that was not found gives an empty
// text.
QString csvValue(const qz::db::Field* f) {
    if (!f) return QString();
    const FieldType t = f->dataType();
    switch (t) {
    case FieldType::Boolean:
        return f->asBoolean() ? QStringLiteral("1") : QStringLiteral("0");
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::Word:
    case FieldType::AutoInc:
    case FieldType::LargeInt:
        return QString::number(f->asLargeInt());
    case FieldType::Float:
    case FieldType::Currency:
    case FieldType::BCD:
    case FieldType::FMTBcd: {
        const Variant v = t == FieldType::Float ? Variant(f->asFloat()) : Variant(f->asCurrency());
        // The format pads to eight characters, and trimmed() takes the blanks away again, so 7 is
        // written with two decimals and no leading space.
        return qz::rtl::Format(QStringLiteral("%8.2f"), {v}).trimmed();
    }
    case FieldType::Date:
    case FieldType::DateTime:
    case FieldType::TimeStamp: {
        const double d = f->asDateTime();
        // Zero and negative day numbers are left empty as well; day 101, 10 Apr 1900, is the first
        // whole day written.
        if (d <= kDateLimit) return QString();
        // Minutes are "nn", because "mm" stands for the month.
        return qz::rtl::FormatDateTime(
            t == FieldType::Date ? QStringLiteral("dd.mm.yyyy") : QStringLiteral("dd.mm.yyyy hh:nn:ss"), d);
    }
    case FieldType::Time:
        // A time is a fraction of a day: written when there is one, empty when null.
        return f->isNull() ? QString() : qz::rtl::FormatDateTime(QStringLiteral("hh:nn:ss"), f->asDateTime());
    default:
        return f->asString();
    }
}

// Example: 5" pipe becomes "5"" pipe". Inside the quotes a semicolon or a line break needs no
// further treatment.
QString quoted(const QString& s) {
    QString v = s;
    v.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + v + QLatin1Char('"');
}

} // namespace

// Collects the whole text in memory, checks that it survives the code page and writes it in one
// step at the end, so an error on the way leaves an existing file as it was.
void TqzDBGrid::ExportGrid_to_CSV(const QString& vFileName, bool vWithHeader, QProgressBar* vProgress,
                                  bool vOnlyActiveRow) {
    QStringList lines;
    Dataset* ds = dataset();
    const std::vector<qz::ui::GridColumn> cols = model_->effectiveColumns();
    if (vProgress) {
        vProgress->setValue(0);
        vProgress->setMinimum(0);
        int max = vOnlyActiveRow ? 1 : (ds && ds->active() ? ds->recordCount() : 0);
        if (vWithHeader) ++max;
        vProgress->setMaximum(max);
        vProgress->setVisible(true);
    }
    auto advance = [&] {
        if (!vProgress) return;
        // The record count is just an estimate for the bar. When more rows come than were counted,
        // the maximum grows along: at 3 of 3 the next row makes it 4 of 4.
        if (vProgress->value() >= vProgress->maximum()) vProgress->setMaximum(vProgress->value() + 1);
        vProgress->setValue(vProgress->value() + 1);
    };
    if (vWithHeader) {
        QStringList titles;
        for (const qz::ui::GridColumn& c : cols)
            titles << quoted(c.title);
        lines << titles.join(QLatin1Char(';'));
        advance();
    }
    // Uses ds unchecked and may be called just for an open dataset. A column without a usable
    // field still writes an empty value, so that the later ones stay under their titles.
    auto rowLine = [&] {
        QStringList values;
        for (const qz::ui::GridColumn& c : cols)
            values << quoted(c.fieldName.isEmpty() ? QString() : csvValue(ds->findField(c.fieldName)));
        lines << values.join(QLatin1Char(';'));
        advance();
    };
    if (ds && ds->active()) {
        if (vOnlyActiveRow) {
            if (!ds->isEmpty()) rowLine();
        } else {
            // Walk the records there are, not a count taken beforehand.
            ds->disableControls();
            // Taken before the walk and restored before the controls are enabled again, so
            // attached views find the record they had. If that record is gone, the dataset stays
            // at the end.
            const Bookmark keep = ds->bookmark();
            try {
                ds->first();
                while (!ds->eof()) {
                    rowLine();
                    ds->next();
                }
                if (keep.valid && ds->bookmarkValid(keep)) ds->setBookmark(keep);
            } catch (...) {
                // Each disableControls() needs its enableControls(), on the error path too, or the
                // attached views would stop following the dataset.
                ds->enableControls();
                throw;
            }
            ds->enableControls();
        }
    }
    QString text;
    for (const QString& l : lines)
        text += l + QStringLiteral("\r\n");
    const QByteArray bytes = qz::text::encode(text, qz::text::Encoding::Ansi);
    // A character the code page lacks does not come back the same, so comparing the decoded text
    // with the original finds it; the loop then looks for the first difference.
    const QString back = qz::text::decode(bytes, qz::text::Encoding::Ansi);
    if (back != text) {
        qsizetype at = 0;
        while (at < text.size() && at < back.size() && text[at] == back[at])
            ++at;
        if (at >= text.size()) at = text.size() - 1; // the decoded text only grew at the end
        const int line = int(text.left(at).count(QStringLiteral("\r\n"))) + 1;
        throw qz::rtl::EInOutError(
            QStringLiteral("%1: line %2 holds the character '%3', which the ANSI code page %4 cannot hold; "
                           "nothing was written")
                .arg(vFileName)
                .arg(line)
                .arg(text.mid(at, text[at].isHighSurrogate() ? 2 : 1), qz::text::ansiCodePage()));
    }
    try {
        qz::text::writeFileAtomic(vFileName, bytes);
    } catch (const qz::text::TextFileError& e) {
        // Turned into the same exception type as the check above, so callers have one type to
        // catch.
        throw qz::rtl::EInOutError(e.message());
    }
    if (vProgress) {
        vProgress->setValue(vProgress->maximum());
        // Drawn at once, since hiding the bar straight away would leave a queued repaint nothing
        // to show.
        vProgress->repaint();
        vProgress->setVisible(false);
    }
}

void TqzDBGrid::ExportGrid_to_XLS(const QString&, bool, const QStringList*, QProgressBar*, bool) {}

// ---------------------------------------------------------------- layout files

namespace {

// Shared by loading and saving so that both agree on the fields. saveFormatToFile() passes its
// values by position, so a field added or moved here must be changed there too. The active index
// makes the rows come in the order of INDEX, however they lie in the file.
void defineLayout(qz::memtable::MemTable& t) {
    qzAddDataField(&t, QStringLiteral("INDEX"), 0, FieldType::Integer, false);
    qzAddDataField(&t, QStringLiteral("FIELDNAME"), 32, FieldType::String, false);
    qzAddDataField(&t, QStringLiteral("TITLE"), 32, FieldType::String, false);
    qzAddDataField(&t, QStringLiteral("WIDTH"), 0, FieldType::Integer, false);
    qzAddDataField(&t, QStringLiteral("FCOLOR"), 0, FieldType::LargeInt, false);
    qzAddDataField(&t, QStringLiteral("COLOR"), 0, FieldType::LargeInt, false);
    qzAddDataField(&t, QStringLiteral("ALIGN"), 10, FieldType::String, false);
    t.addIndex(QStringLiteral("IDX_INDEX"), QStringLiteral("INDEX"));
    t.setIndexName(QStringLiteral("IDX_INDEX"));
}

} // namespace

// Needs a dataset that is open or at least has its fields; otherwise the columns stay as they are.
// A file that does not exist counts as an empty layout, and the grid ends up without columns.
void TqzDBGrid::loadFormatfromFile(const QString& vFileName) {
    qz::memtable::MemTable table;
    defineLayout(table);
    table.open();
    table.emptyTable();

    Dataset* ds = dataset();
    if (!ds || (!ds->active() && ds->fieldCount() == 0)) return;
    // The file is read before the columns go, so that a file that cannot be read leaves them.
    if (QFile::exists(vFileName)) table.loadFromFile(vFileName);
    BeginUpdate();
    try {
        clearColumns();
        // Maps the upper-case name to the dataset's own spelling: a row with "menge" finds the
        // field "Menge", and the column takes the latter. Rows whose field is not in the dataset
        // are passed over.
        QHash<QString, QString> names;
        for (const qz::db::Field* f : ds->fields())
            names.insert(f->fieldName().toUpper(), f->fieldName());
        const int dpi = logicalDpiX();
        table.first();
        while (!table.eof()) {
            try {
                const QString key =
                    table.fieldByName(QStringLiteral("FIELDNAME"))->asString().toUpper().trimmed();
                const auto it = names.constFind(key);
                if (it != names.constEnd()) {
                    TqzDBGridColumn* c = addColumn();
                    // Must come before the caption: it fills an empty title with the field's
                    // label, and the stored title then replaces that, even when it is empty.
                    c->setFieldName(*it);
                    c->Title()->setCaption(table.fieldByName(QStringLiteral("TITLE"))->asString());
                    c->setFontColor(qint32(table.fieldByName(QStringLiteral("FCOLOR"))->asLargeInt()));
                    c->setColor(qint32(table.fieldByName(QStringLiteral("COLOR"))->asLargeInt()));
                    c->setWidth(
                        qzScaleGridWidth(table.fieldByName(QStringLiteral("WIDTH"))->asInteger(), dpi));
                    // An empty or unknown text leaves the column at -1.
                    const QString align = table.fieldByName(QStringLiteral("ALIGN"))->asString();
                    if (align == QLatin1String("CENTER"))
                        c->setAlignment(taCenter);
                    else if (align == QLatin1String("RIGHT"))
                        c->setAlignment(taRightJustify);
                    else if (align == QLatin1String("LEFT"))
                        c->setAlignment(taLeftJustify);
                    // The file has no alignment of its own for the title, so the title follows the
                    // column; while that is unset, the title keeps its left alignment.
                    if (c->Alignment() >= 0) c->Title()->setAlignment(c->Alignment());
                }
            } catch (const std::exception&) {
                // A row that cannot be applied is skipped.
            }
            table.next();
        }
    } catch (...) {
        // Also needed on the error path, or the grid would stay without painting and ignore later
        // column changes.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

// Numbers the columns from 0 in the order of columns_, which is the order loading restores. An
// alignment that is not set is stored as an empty text and comes back as not set.
void TqzDBGrid::saveFormatToFile(const QString& vFileName) const {
    qz::memtable::MemTable table;
    defineLayout(table);
    table.open();
    int index = 0;
    for (const TqzDBGridColumn* c : columns_) {
        QString align;
        if (c->Alignment() == taCenter)
            align = QStringLiteral("CENTER");
        else if (c->Alignment() == taRightJustify)
            align = QStringLiteral("RIGHT");
        else if (c->Alignment() == taLeftJustify)
            align = QStringLiteral("LEFT");
        table.appendRecord({Variant(index++), Variant(c->FieldName()), Variant(c->Title()->Caption()),
                            Variant(c->Width()), Variant(static_cast<long long>(c->FontColor())),
                            Variant(static_cast<long long>(c->Color())), Variant(align)});
    }
    table.saveToFile(vFileName);
}
