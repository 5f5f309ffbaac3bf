/*
 * Presents a dataset, which has a single cursor, as a table whose rows can be read in any order.
 * data() takes its texts from rowAt, which returns a cached row or reads it in the way the
 * dataset's state permits. Notifications of the data source reach onDataChanged and end in a
 * repaint of one row, a recount or a full refresh; those caused by the model's own cursor moves
 * are ignored. rows_ and columns_ are snapshots taken by refresh, so whatever changes the
 * dataset's shape must lead there.
 */
#include "platform/ui/grid_model.h"

#include "platform/db/field.h"
#include "platform/rtl/formatting.h"

#include <QApplication>
#include <QPalette>

namespace qz::ui {

using qz::db::Bookmark;
using qz::db::Dataset;
using qz::db::Field;

namespace {

// Once the cache holds more rows than this, it is emptied before the next row is read, which
// bounds the memory used while scrolling through a large dataset.
constexpr int kCacheLimit = 4000;

// Set while any model reads a row by moving its dataset: the notifications that the move sends
// to every data source of that dataset are no news to any grid, so that two grids on one data
// source do not make each other repaint for ever.
int g_reading = 0;

bool isNumeric(const Field* f) {
    const qz::db::FieldType t = f->dataType();
    return qz::db::isIntegerType(t) || qz::db::isFloatType(t);
}

// The dataset offers no public read of a record at a position without moving to it; while it
// edits or inserts it must not move, so the stored values are read through the cursor.
struct CursorAccess : Dataset {
    // The member pointer is formed inside a derived class, where a protected member of the base
    // may be named, and is then applied to d. No CursorAccess object is created.
    static void fetch(Dataset& d, int pos, Dataset::Values& out) {
        (d.*(&CursorAccess::cursorFetch))(pos, out);
    }
};

// Formats a raw value without the field's displayText, which works on the current record only. The
// field's type picks the form of a date value: date, time or both. A value that cannot be
// converted becomes "#ERR", so one bad cell does not stop the painting of its row.
QString storedText(const Field* f, const qz::rtl::Variant& v) {
    using Kind = qz::rtl::Variant::Kind;
    if (v.isEmptyOrNull()) return QString();
    try {
        if (v.kind() == Kind::Date) {
            if (f->dataType() == qz::db::FieldType::Date) return qz::rtl::DateToStr(v.toDateTime());
            if (f->dataType() == qz::db::FieldType::Time) return qz::rtl::TimeToStr(v.toDateTime());
            return qz::rtl::DateTimeToStr(v.toDateTime());
        }
        if (v.kind() == Kind::Currency) return qz::rtl::CurrToStr(v.toCurrency());
        if (v.kind() == Kind::Bytes)
            return qz::db::isTextType(f->dataType()) ? QString::fromUtf8(v.toBytes())
                                                     : QStringLiteral("(BLOB)");
        return v.toString();
    } catch (const std::exception&) {
        return QStringLiteral("#ERR");
    }
}

} // namespace

QColor colorFromTColor(qint32 value, const QPalette& palette) {
    const quint32 v = quint32(value);
    // A high byte of FF marks a system colour, whose index is in the low byte: 0xFF000005 has
    // index 5 and gives the palette's Base.
    if ((v & 0xFF000000u) == 0xFF000000u) {
        switch (v & 0xFFu) {
        case 5:
            return palette.color(QPalette::Base); // clWindow
        case 8:
            return palette.color(QPalette::Text); // clWindowText
        case 13:
            return palette.color(QPalette::Highlight); // clHighlight
        case 14:
            return palette.color(QPalette::HighlightedText);
        case 15:
            return palette.color(QPalette::Button); // clBtnFace
        case 18:
            return palette.color(QPalette::ButtonText);
        default:
            return palette.color(QPalette::Text);
        }
    }
    // Red is in the lowest byte and blue in the third: 0x00FF8000 gives red 0, green 128, blue
    // 255.
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

GridModel::~GridModel() = default;

Dataset* GridModel::dataset() const {
    return source_ ? source_->dataSet() : nullptr;
}

void GridModel::setDataSource(qz::db::DataSource* source) {
    if (source_ == source) return;
    if (source_) QObject::disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source) {
        connect(source, &qz::db::DataSource::dataChanged, this, &GridModel::onDataChanged);
        // A change of state counts as a change of the whole dataset, because entering or leaving
        // insert state changes the number of rows.
        connect(source, &qz::db::DataSource::stateChanged, this, [this] { onDataChanged(nullptr); });
        connect(source, &QObject::destroyed, this, [this] { refresh(); });
    }
    refresh();
}

void GridModel::setColumns(const std::vector<GridColumn>& columns) {
    custom_ = columns;
    refresh();
}

std::vector<GridColumn> GridModel::effectiveColumns() const {
    // Columns that were set win; setting an empty list goes back to the visible fields of the
    // dataset.
    if (!custom_.empty()) return custom_;
    std::vector<GridColumn> out;
    Dataset* ds = dataset();
    if (!ds) return out;
    for (Field* f : ds->fields()) {
        if (!f->visible()) continue;
        GridColumn c;
        c.fieldName = f->fieldName();
        c.title = f->displayLabel();
        out.push_back(c);
    }
    return out;
}

Field* GridModel::fieldOfColumn(int column) const {
    if (column < 0 || column >= int(columns_.size())) return nullptr;
    Dataset* ds = dataset();
    return ds ? ds->findField(columns_[size_t(column)].fieldName) : nullptr;
}

// While the dataset edits or inserts, other rows cannot be read by moving to them, so the texts
// read so far are kept in stale_ for rowAt. The current row is left out, as its values are the
// ones being changed. Back in browse state every row can be read again, and stale_ is emptied.
void GridModel::dropCache() {
    Dataset* ds = dataset();
    const bool browsing = !ds || !ds->active() || ds->state() == Dataset::State::Browse;
    if (browsing) {
        stale_.clear();
    } else {
        for (auto it = cache_.constBegin(); it != cache_.constEnd(); ++it)
            stale_.insert(it.key(), it.value());
        stale_.remove(currentRow());
    }
    cache_.clear();
}

void GridModel::refresh() {
    beginResetModel();
    dropCache();
    columns_ = effectiveColumns();
    Dataset* ds = dataset();
    // A record being inserted is not in recordCount yet and gets a row of its own at the end: with
    // 10 records there are 11 rows, and currentRow gives 10.
    rows_ = ds && ds->active() ? ds->recordCount() + (ds->state() == Dataset::State::Insert ? 1 : 0) : 0;
    endResetModel();
    lastCurrent_ = currentRow();
    // Sent even when the number is the same, because a view loses its current index in a model
    // reset.
    Q_EMIT currentRowChanged(lastCurrent_);
}

// Avoids a model reset, which would cost the views their selection, when the number of rows and
// the field names of the columns are unchanged. Then the cached texts are dropped and all cells
// are reported as changed. A new title alone does not count as a difference here.
void GridModel::recount() {
    Dataset* ds = dataset();
    const int n =
        ds && ds->active() ? ds->recordCount() + (ds->state() == Dataset::State::Insert ? 1 : 0) : 0;
    const std::vector<GridColumn> cols = effectiveColumns();
    bool sameColumns = cols.size() == columns_.size();
    for (size_t i = 0; sameColumns && i < cols.size(); ++i)
        sameColumns = cols[i].fieldName == columns_[i].fieldName;
    if (n != rows_ || !sameColumns) {
        refresh();
        return;
    }
    dropCache();
    if (rows_ > 0 && !columns_.empty())
        Q_EMIT dataChanged(index(0, 0), index(rows_ - 1, int(columns_.size()) - 1));
    const int cur = currentRow();
    if (cur != lastCurrent_) {
        lastCurrent_ = cur;
        Q_EMIT currentRowChanged(cur);
    }
}

void GridModel::onDataChanged(Field* field) {
    if (reading_ || g_reading > 0) return;
    if (!field) {
        recount();
        return;
    }
    // A change of one field concerns the current record only, so just that row is read again. The
    // whole row is reported, since other columns may depend on the field.
    const int row = currentRow();
    if (row < 0) return;
    cache_.remove(row);
    if (!columns_.empty()) Q_EMIT dataChanged(index(row, 0), index(row, int(columns_.size()) - 1));
}

int GridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(columns_.size());
}

int GridModel::currentRow() const {
    Dataset* ds = dataset();
    if (!ds || !ds->active()) return -1;
    if (ds->state() == Dataset::State::Insert) return ds->recordCount();
    // recNo counts from 1 and rows from 0, so record 1 is row 0; a recNo of 0 or less means no
    // current row.
    const int r = ds->recNo();
    return r > 0 ? r - 1 : -1;
}

void GridModel::setCurrentRow(int row) {
    Dataset* ds = dataset();
    // Asking for the row that is already current does nothing, so a view that follows
    // currentRowChanged and reports back starts no new move.
    if (reading_ || !ds || !ds->active() || row < 0 || row == currentRow()) return;
    // The row of a record being inserted lies beyond recordCount and cannot be moved to by number.
    if (row >= ds->recordCount()) return;
    ds->setRecNo(row + 1);
}

Bookmark GridModel::bookmarkAt(int row) const {
    if (row < 0 || row >= rows_) return Bookmark();
    return rowAt(row).bookmark;
}

// Needs an active dataset, which rowAt checks beforehand. Each column adds exactly one text, empty
// when its field is missing, so a column's number is also its index in texts.
GridModel::RowTexts GridModel::readCurrent() const {
    RowTexts r;
    Dataset* ds = dataset();
    r.bookmark = ds->bookmark();
    for (const GridColumn& c : columns_) {
        Field* f = ds->findField(c.fieldName);
        QString text;
        if (f) {
            try {
                text = f->isBlob() && !qz::db::isTextType(f->dataType()) ? QStringLiteral("(BLOB)")
                                                                         : f->displayText();
            } catch (const std::exception&) {
                text = QStringLiteral("#ERR");
            }
        }
        r.texts << text;
    }
    return r;
}

// The result refers to an entry of cache_ and holds only until the next rowAt or dropCache, either
// of which may empty the cache. The branches go from the best source to the poorest: the current
// record, a move in browse state, texts kept from before the edit, and last the stored values.
const GridModel::RowTexts& GridModel::rowAt(int row) const {
    auto it = cache_.constFind(row);
    if (it != cache_.constEnd()) return *it;
    if (cache_.size() > kCacheLimit) cache_.clear();
    Dataset* ds = dataset();
    RowTexts r;
    if (ds && ds->active()) {
        if (row == currentRow()) {
            r = readCurrent();
        } else if (ds->state() == Dataset::State::Browse && row < ds->recordCount()) {
            // Both guards are set before the cursor moves, since each move may notify this model
            // and others on the same dataset.
            reading_ = true;
            ++g_reading;
            ds->disableControls();
            const Bookmark keep = ds->bookmark();
            const bool wasEof = ds->eof(), wasBof = ds->bof();
            // The scroll handlers are taken out for the time of the move, so that painting a grid
            // does not run the program's code. They are put back after the catch block, hence also
            // when the read fails.
            qz::db::DatasetNotifyEvent before = std::move(ds->beforeScroll),
                                       after = std::move(ds->afterScroll);
            ds->beforeScroll = nullptr;
            ds->afterScroll = nullptr;
            try {
                ds->setRecNo(row + 1);
                r = readCurrent();
                if (keep.valid) ds->setBookmark(keep);
                // Going back by bookmark restores the record but not the mark of having run past
                // an end. One more step from the last record sets eof again, and prior does the
                // same for bof, so a loop that tests them is not disturbed by a repaint.
                if (wasEof)
                    ds->next();
                else if (wasBof)
                    ds->prior();
            } catch (const std::exception&) {
                r.texts.clear();
            }
            ds->beforeScroll = std::move(before);
            ds->afterScroll = std::move(after);
            ds->enableControls();
            --g_reading;
            reading_ = false;
        } else if (stale_.contains(row)) {
            // Preferred to the stored values, because these texts came from displayText and
            // include fields that are not stored.
            return *cache_.insert(row, stale_.value(row));
        } else if (row < ds->recordCount()) {
            // One slot for each field definition, in their order. Only data fields have a slot; a
            // column of another kind stays blank. The row also keeps a default bookmark, as none
            // can be taken without moving there.
            Dataset::Values values(size_t(ds->fieldDefs().count()));
            try {
                CursorAccess::fetch(*ds, row, values);
                for (const GridColumn& c : columns_) {
                    const Field* f = ds->findField(c.fieldName);
                    const int slot = f && f->fieldKind() == qz::db::FieldKind::Data
                                         ? ds->fieldDefs().indexOf(f->fieldName())
                                         : -1;
                    r.texts << (slot >= 0 ? storedText(f, values[size_t(slot)]) : QString());
                }
            } catch (const std::exception&) {
                r.texts.clear();
            }
        }
    }
    // A failed or impossible read leaves too few texts. They are filled up with blanks and cached
    // like the others, so the row is not tried again until the cache is dropped.
    while (r.texts.size() < qsizetype(columns_.size()))
        r.texts << QString();
    return *cache_.insert(row, r);
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_ || index.column() >= int(columns_.size())) return QVariant();
    const GridColumn& c = columns_[size_t(index.column())];
    switch (role) {
    case Qt::DisplayRole:
        return rowAt(index.row()).texts.value(index.column());
    case Qt::TextAlignmentRole: {
        if (c.alignment) return QVariant::fromValue(c.alignment | Qt::AlignVCenter);
        const Field* f = fieldOfColumn(index.column());
        return QVariant::fromValue((f && isNumeric(f) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    case Qt::ForegroundRole:
    case Qt::BackgroundRole: {
        const QPalette pal = QApplication::palette();
        QColor text = colorFromTColor(c.fontColor, pal);
        QColor back = colorFromTColor(c.color, pal);
        // Later steps override earlier ones: the column's colours, then those of a selected row,
        // then cellStyle. The hook receives both colours although only one is returned, and it
        // runs once for each of the two roles, so it must not count its calls.
        const bool selected = isSelected && isSelected(rowAt(index.row()).bookmark);
        if (selected) {
            text = pal.color(QPalette::HighlightedText);
            back = pal.color(QPalette::Highlight);
        }
        if (cellStyle) cellStyle(fieldOfColumn(index.column()), index.row(), text, back);
        return role == Qt::ForegroundRole ? QVariant(text) : QVariant(back);
    }
    default:
        return QVariant();
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Vertical) {
        // The vertical header marks the current row with a triangle; the empty text elsewhere
        // keeps row numbers from being shown.
        if (role == Qt::DisplayRole) return section == currentRow() ? QStringLiteral("\u25B6") : QString();
        return QVariant();
    }
    if (section < 0 || section >= int(columns_.size())) return QVariant();
    const GridColumn& c = columns_[size_t(section)];
    if (role == Qt::DisplayRole) return c.title;
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue((c.titleAlignment ? c.titleAlignment : Qt::AlignLeft) | Qt::AlignVCenter);
    return QVariant();
}

} // namespace qz::ui
