/*
 * Turns the records of a GridTableView into a cross table of texts. table() goes over the records
 * once, growing a tree of row values and a tree of column values, and adds each record to summary
 * accumulators kept in a hash under a row key and a column key. It then sorts the trees and walks
 * them to write the cells, looking up the figures by the keys of the nodes. Fields tell the grid
 * of changes through notify(), which an open beginUpdate() holds back. layout() and applyLayout()
 * write the fields and some of the options as entries and read them back.
 */
#include "platform/ui/pivot_grid_model.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>
#include <algorithm>
#include <map>

namespace qz::ui {

namespace {

// Ends each value in a key, so that the values "a", "bc" and "ab", "c" do not run together into
// the same key.
constexpr QChar kPivotSep(0x1E);
constexpr int kPivotBestFitPadding = 12;

// Joins the texts of the first count values; a count of 0 gives the empty key, which stands for
// all rows. The text must be built exactly as in pivotInsert(), because table() looks up what was
// stored under these keys by the keys of the tree nodes. The first count slots must be valid
// positions in values.
QString pivotKey(const std::vector<Variant>& values, const std::vector<int>& slots, int count) {
    QString k;
    for (int i = 0; i < count; ++i)
        k += values[size_t(slots[size_t(i)])].toString() + kPivotSep;
    return k;
}

SummaryKind pivotKind(PivotSummaryType t) {
    switch (t) {
    case PivotSummaryType::Count:
        return SummaryKind::Count;
    case PivotSummaryType::Sum:
        return SummaryKind::Sum;
    case PivotSummaryType::Min:
        return SummaryKind::Min;
    case PivotSummaryType::Max:
        return SummaryKind::Max;
    case PivotSummaryType::Average:
        return SummaryKind::Average;
    }
    return SummaryKind::Sum;
}

// A tree of distinct values per level, in sort order.
struct PivotNode {
    Variant value;
    QString key; // the prefix key of this node
    std::vector<PivotNode> children;
};

// Walks down from the root, one level per field, and adds the nodes that are not there yet. Nodes
// are matched by text, so values with the same text share one node, which keeps the value seen
// first. Children stand in order of first appearance until pivotSort() runs.
void pivotInsert(PivotNode& root, const std::vector<Variant>& values, const std::vector<int>& slots,
                 int depth) {
    PivotNode* n = &root;
    QString key;
    for (int l = 0; l < depth; ++l) {
        const Variant& v = values[size_t(slots[size_t(l)])];
        key += v.toString() + kPivotSep;
        auto it = std::find_if(n->children.begin(), n->children.end(),
                               [&](const PivotNode& c) { return c.key == key; });
        if (it == n->children.end()) {
            n->children.push_back({v, key, {}});
            // push_back() may have moved the children, so the iterator is taken anew.
            it = n->children.end() - 1;
        }
        n = &*it;
    }
}

// Sorts the children of n by the field at this level, then goes down one level. Any order other
// than Descending sorts ascending.
void pivotSort(PivotNode& n, const QList<PivotGridField*>& fields, int level) {
    if (level >= fields.size()) return;
    const bool desc = fields[level]->sortOrder == GridSortOrder::Descending;
    // Stable, so that texts differing only in case, which are separate nodes but compare as equal,
    // keep the order of the records.
    std::stable_sort(n.children.begin(), n.children.end(), [&](const PivotNode& a, const PivotNode& b) {
        const bool an = a.value.isEmptyOrNull(), bn = b.value.isEmptyOrNull();
        int c = 0;
        // Empty values come first when ascending and last when descending, as the sign is turned
        // for them too.
        if (an || bn)
            c = an == bn ? 0 : (an ? -1 : 1);
        else if (a.value.isNumeric() && b.value.isNumeric())
            c = a.value.toDouble() < b.value.toDouble() ? -1
                                                        : (a.value.toDouble() > b.value.toDouble() ? 1 : 0);
        else
            c = a.value.toString().compare(b.value.toString(), Qt::CaseInsensitive);
        return desc ? c > 0 : c < 0;
    });
    for (PivotNode& c : n.children)
        pivotSort(c, fields, level + 1);
}

// The number of levels shown: all fields up to and including the first collapsed one. With A
// expanded, B collapsed and C behind it the depth is 2, so C does not split the groups.
int pivotDepth(const QList<PivotGridField*>& fields) {
    int d = 0;
    for (const PivotGridField* f : fields) {
        ++d;
        if (!f->expanded) break;
    }
    return d;
}

} // namespace

PivotGridField::PivotGridField(PivotGrid* grid, const QString& name)
    : QObject(grid), fieldName(name), grid_(grid) {
    caption = name;
}

// Tells the grid of the change, unlike a direct write to the public members such as areaIndex or
// sortOrder, which stays silent.
void PivotGridField::setArea(int area) {
    if (area < 0 || area > 3) return;
    area_ = PivotArea(area);
    grid_->notify();
}

void PivotGridField::expandAll() {
    expanded = true;
    grid_->notify();
}

void PivotGridField::collapseAll() {
    expanded = false;
    grid_->notify();
}

// Measures the caption and, for a visible row field, each text in its row header column, which
// includes the total labels. With a caption of 40 pixels and a widest cell of 70 the width becomes
// 82. The whole table is computed for this; fields of other areas are measured by their caption
// alone.
void PivotGridField::applyBestFit() {
    const QFontMetrics fm(QGuiApplication::font());
    int w = fm.horizontalAdvance(caption);
    const PivotGrid::Table t = grid_->table();
    const QList<PivotGridField*> rows = grid_->areaFields(PivotArea::Row);
    // The position among the row fields is also the table column, since table() lays out its row
    // headers from the same list.
    const int col = int(rows.indexOf(this));
    if (col >= 0)
        for (const QStringList& r : t.cells)
            if (col < r.size()) w = std::max(w, fm.horizontalAdvance(r[col]));
    width = w + kPivotBestFitPadding;
}

PivotGrid::PivotGrid(qz::rtl::Component* owner) : Component(owner), data_(new GridTableView(nullptr)) {
    data_->setParent(this);
    // Forwarded directly and not through notify(), so an open beginUpdate() does not hold back
    // changes of the view.
    connect(data_, &GridTableView::layoutChanged, this, &PivotGrid::changed);
}

void PivotGrid::setDataSource(qz::db::DataSource* source) {
    data_->setDataSource(source);
    notify();
}

// The grid owns the new field as its QObject parent. Names are not checked for duplicates.
PivotGridField* PivotGrid::addField(const QString& fieldName) {
    auto* f = new PivotGridField(this, fieldName);
    fields_ << f;
    notify();
    return f;
}

// The fields are deleted at once, so pointers obtained from addField(), fields() or areaFields()
// must not be used afterwards.
void PivotGrid::deleteAllFields() {
    qDeleteAll(fields_);
    fields_.clear();
    notify();
}

// Replaces the present fields; without a dataset the grid ends up with none. The update bracket
// joins the notifications of the single steps into one.
void PivotGrid::createAllFields() {
    beginUpdate();
    deleteAllFields();
    if (qz::db::Dataset* ds = data_->dataset())
        for (const qz::db::Field* f : ds->fields()) {
            PivotGridField* pf = addField(f->fieldName());
            pf->caption = f->displayLabel();
        }
    endUpdate();
}

// Ignores case, and blanks around the name asked for; the first match in order of adding wins, and
// nullptr means there is none.
PivotGridField* PivotGrid::fieldByFieldName(const QString& name) const {
    for (PivotGridField* f : fields_)
        if (f->fieldName.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return f;
    return nullptr;
}

QList<PivotGridField*> PivotGrid::areaFields(PivotArea area) const {
    QList<PivotGridField*> out;
    for (PivotGridField* f : fields_)
        if (f->visible && f->area() == int(area)) out << f;
    // Fields with the same area index, such as the default 0, keep the order in which they were
    // added.
    std::stable_sort(out.begin(), out.end(), [](const PivotGridField* a, const PivotGridField* b) {
        return a->areaIndex < b->areaIndex;
    });
    return out;
}

// Brackets may be nested: after two beginUpdate() calls the first endUpdate() stays silent and the
// second emits changed(). A call without an open bracket leaves the counter at 0 and still emits.
void PivotGrid::endUpdate() {
    if (updateCount_ > 0) --updateCount_;
    notify();
}

void PivotGrid::notify() {
    if (updateCount_ == 0) Q_EMIT changed();
}

// Works in three steps: accumulate all records, sort the two trees, then write the header, the
// groups and the grand total. Nothing is cached, so each call computes everything again.
PivotGrid::Table PivotGrid::table() const {
    Table t;
    const QList<PivotGridField*> rowFs = areaFields(PivotArea::Row), colFs = areaFields(PivotArea::Column),
                                 dataFs = areaFields(PivotArea::Data);
    const auto slotsOf = [&](const QList<PivotGridField*>& fs) {
        std::vector<int> s;
        for (const PivotGridField* f : fs)
            s.push_back(data_->fieldIndex(f->fieldName));
        return s;
    };
    std::vector<int> rowSlots = slotsOf(rowFs), colSlots = slotsOf(colFs), dataSlots = slotsOf(dataFs);
    const auto& records = data_->records();
    const int rowDepth = pivotDepth(rowFs), colDepth = pivotDepth(colFs);
    // A row or column field that the view does not know gives a table without any cells, not even
    // a header. An unknown data field is only skipped when values are added.
    for (int s : rowSlots)
        if (s < 0) return t;
    for (int s : colSlots)
        if (s < 0) return t;

    PivotNode rowRoot, colRoot;
    // One accumulator per data field, in the order of dataFs, under row key + "|" + column key. An
    // empty part stands for the total over that side.
    QHash<QString, std::vector<SummaryAccumulator>> acc;
    const auto accumulate = [&](const QString& key, const std::vector<Variant>& values) {
        auto it = acc.find(key);
        if (it == acc.end()) {
            std::vector<SummaryAccumulator> a;
            for (const PivotGridField* f : dataFs)
                a.emplace_back(pivotKind(f->summaryType));
            it = acc.insert(key, std::move(a));
        }
        for (size_t d = 0; d < dataSlots.size(); ++d)
            if (dataSlots[d] >= 0) it.value()[d].add(values[size_t(dataSlots[d])]);
    };
    for (const GridTableView::Record& r : records) {
        pivotInsert(rowRoot, r.values, rowSlots, rowDepth);
        pivotInsert(colRoot, r.values, colSlots, colDepth);
        const QString colKey = pivotKey(r.values, colSlots, colDepth);
        // Each record is added under every prefix of its row key. With the row values North and
        // Oslo these are the empty key, North, and North with Oslo, which feed the grand total,
        // the group total and the leaf row. Totals thus come from the records themselves, so an
        // average is not an average of averages.
        for (int l = 0; l <= rowDepth; ++l) {
            const QString rowKey = pivotKey(r.values, rowSlots, l);
            accumulate(rowKey + QLatin1Char('|') + colKey, r.values);
            // Without column fields colKey is already empty and the line above has filled this
            // entry; adding again would count each record twice.
            if (colDepth > 0) accumulate(rowKey + QLatin1Char('|'), r.values); // column grand total
        }
    }
    pivotSort(rowRoot, rowFs, 0);
    pivotSort(colRoot, colFs, 0);

    // Leaf column keys.
    QStringList colKeys;
    QStringList colTitles;
    // Collects the deepest column nodes in sorted order, with titles such as "2024 / Q1". Without
    // column fields the root itself is the leaf, giving one column with an empty key and title.
    const std::function<void(const PivotNode&, int, const QString&)> leaves = [&](const PivotNode& n,
                                                                                  int level,
                                                                                  const QString& title) {
        if (level == colDepth) {
            colKeys << n.key;
            colTitles << title;
            return;
        }
        for (const PivotNode& c : n.children)
            leaves(c, level + 1,
                   title.isEmpty() ? c.value.toString() : title + QStringLiteral(" / ") + c.value.toString());
    };
    leaves(colRoot, 0, QString());
    // At least one value column per title, so a grid without data fields still has a column, with
    // blank cells.
    const int nData = std::max<int>(1, int(dataFs.size()));
    const bool singleCol = colKeys.size() <= 1;
    const bool withColGrand =
        columnGrandTotals && !colFs.isEmpty() && (!singleCol || grandTotalsForSingleValues);

    // Counts all row fields, not just rowDepth, so fields behind a collapsed one keep their column
    // with blank labels. Without row fields one column is left for the labels.
    t.rowHeaderColumns = std::max<int>(1, int(rowFs.size()));
    QStringList header;
    for (int i = 0; i < t.rowHeaderColumns; ++i)
        header << (i < rowFs.size() && rowFields ? rowFs[i]->caption : QString());
    for (const QString& title : colTitles)
        for (int d = 0; d < nData; ++d) {
            QString h = title;
            // The data caption is needed to tell several data fields apart, as in "2024 - Sales",
            // or when there is no title at all.
            if (dataFs.size() > 1 || title.isEmpty())
                h += (h.isEmpty() ? QString() : QStringLiteral(" - ")) +
                     (d < dataFs.size() ? dataFs[d]->caption : QString());
            header << h;
        }
    if (withColGrand)
        for (int d = 0; d < nData; ++d)
            header << columnGrandTotalText +
                          (dataFs.size() > 1 ? QStringLiteral(" - ") + dataFs[d]->caption : QString());
    t.cells << header;
    t.kinds << RowKind::Header;
    t.headerRows = 1;

    // Adds the figures to the row labels in the same column order as the header. A combination
    // that no record has gives a blank, not a zero.
    const auto valuesRow = [&](const QString& rowKey, QStringList row) {
        for (const QString& ck : colKeys) {
            const auto it = acc.constFind(rowKey + QLatin1Char('|') + ck);
            for (int d = 0; d < nData; ++d)
                row << (it == acc.constEnd() || d >= int(it.value().size())
                            ? QString()
                            : formatSummary(it.value()[size_t(d)].result(), QString()));
        }
        if (withColGrand) {
            const auto it = acc.constFind(rowKey + QLatin1Char('|'));
            for (int d = 0; d < nData; ++d)
                row << (it == acc.constEnd() || d >= int(it.value().size())
                            ? QString()
                            : formatSummary(it.value()[size_t(d)].result(), QString()));
        }
        return row;
    };
    const auto labels = [&](int level, const QString& text) {
        QStringList row;
        for (int i = 0; i < t.rowHeaderColumns; ++i)
            row << (i == level ? text : QString());
        return row;
    };
    // Writes the groups depth first. A leaf is one row with figures; a group above it has its
    // children between its label row and its total.
    const std::function<void(const PivotNode&, int)> emit = [&](const PivotNode& n, int level) {
        for (const PivotNode& c : n.children) {
            const bool leaf = level + 1 == rowDepth;
            // A group with a single child gets a total only when totalsForSingleValues is set.
            const bool withTotal = !leaf && rowTotals && (c.children.size() > 1 || totalsForSingleValues);
            const QString label = c.value.toString();
            if (leaf) {
                t.cells << valuesRow(c.key, labels(level, label));
                t.kinds << RowKind::Data;
                continue;
            }
            const auto total = [&] {
                t.cells << valuesRow(c.key, labels(level, label + QStringLiteral(" Total")));
                t.kinds << RowKind::Total;
            };
            // At location 1 the total row takes the place of the label row above the children.
            // Otherwise a label row opens the group and the total, if wanted, follows the
            // children.
            if (withTotal && rowTotalsLocation == 1)
                total();
            else if (!withTotal || rowTotalsLocation != 1) {
                t.cells << labels(level, label);
                t.kinds << RowKind::Data;
                // Filled with blanks to the width of the header, so that all rows have the same
                // number of cells.
                while (t.cells.last().size() < header.size())
                    t.cells.last() << QString();
            }
            emit(c, level + 1);
            if (withTotal && rowTotalsLocation != 1) total();
        }
    };
    // Without row fields a single row under the empty row key shows the figures over all records.
    if (rowFs.isEmpty()) {
        t.cells << valuesRow(QString(), labels(0, QString()));
        t.kinds << RowKind::Data;
    } else {
        emit(rowRoot, 0);
    }
    // Only the top-level groups count here: one region with five cities is still a single row.
    const bool singleRow = rowRoot.children.size() <= 1;
    if (rowGrandTotals && !rowFs.isEmpty() && (!singleRow || grandTotalsForSingleValues)) {
        t.cells << valuesRow(QString(), labels(0, rowGrandTotalText));
        t.kinds << RowKind::GrandTotal;
    }
    return t;
}

// Enum values are stored as plain numbers, so renumbering an enum would change the meaning of
// stored layouts. Options not listed here are left alone by applyLayout().
QList<LayoutEntry> PivotGrid::layout() const {
    QList<LayoutEntry> out;
    const QString o = QStringLiteral("Options");
    const auto b = [](bool v) { return v ? QStringLiteral("1") : QStringLiteral("0"); };
    out << LayoutEntry{o, QStringLiteral("FieldCount"), QString::number(fields_.size())}
        << LayoutEntry{o, QStringLiteral("RowTotals"), b(rowTotals)}
        << LayoutEntry{o, QStringLiteral("RowGrandTotals"), b(rowGrandTotals)}
        << LayoutEntry{o, QStringLiteral("ColumnGrandTotals"), b(columnGrandTotals)}
        << LayoutEntry{o, QStringLiteral("RowGrandTotalText"), rowGrandTotalText}
        << LayoutEntry{o, QStringLiteral("ColumnGrandTotalText"), columnGrandTotalText};
    for (int i = 0; i < fields_.size(); ++i) {
        const PivotGridField* f = fields_[i];
        const QString s = QStringLiteral("Field%1").arg(i);
        out << LayoutEntry{s, QStringLiteral("FieldName"), f->fieldName}
            << LayoutEntry{s, QStringLiteral("Caption"), f->caption}
            << LayoutEntry{s, QStringLiteral("Area"), QString::number(f->area())}
            << LayoutEntry{s, QStringLiteral("AreaIndex"), QString::number(f->areaIndex)}
            << LayoutEntry{s, QStringLiteral("SortOrder"), QString::number(int(f->sortOrder))}
            << LayoutEntry{s, QStringLiteral("Visible"), b(f->visible)}
            << LayoutEntry{s, QStringLiteral("SummaryType"), QString::number(int(f->summaryType))}
            << LayoutEntry{s, QStringLiteral("Width"), QString::number(f->width)}
            << LayoutEntry{s, QStringLiteral("Expanded"), b(f->expanded)};
    }
    return out;
}

// Replaces all fields by the stored ones. An option that is missing keeps its present value, while
// a missing field count reads as 0 and leaves no fields.
void PivotGrid::applyLayout(const QList<LayoutEntry>& entries) {
    std::map<QString, std::map<QString, QString>> sections;
    // Lower case on both parts makes the lookup independent of case; of two entries with the same
    // section and key the later one wins.
    for (const LayoutEntry& e : entries)
        sections[e.section.toLower()][e.key.toLower()] = e.value;
    beginUpdate();
    deleteAllFields();
    auto& o = sections[QStringLiteral("options")];
    const auto flag = [&](std::map<QString, QString>& s, const char* key, bool def) {
        const auto it = s.find(QString::fromLatin1(key).toLower());
        return it == s.end() ? def : it->second == QLatin1String("1");
    };
    rowTotals = flag(o, "RowTotals", rowTotals);
    rowGrandTotals = flag(o, "RowGrandTotals", rowGrandTotals);
    columnGrandTotals = flag(o, "ColumnGrandTotals", columnGrandTotals);
    if (o.count(QStringLiteral("rowgrandtotaltext")))
        rowGrandTotalText = o[QStringLiteral("rowgrandtotaltext")];
    if (o.count(QStringLiteral("columngrandtotaltext")))
        columnGrandTotalText = o[QStringLiteral("columngrandtotaltext")];
    const int count = o[QStringLiteral("fieldcount")].toInt();
    for (int i = 0; i < count; ++i) {
        auto& s = sections[QStringLiteral("field%1").arg(i)];
        if (s[QStringLiteral("fieldname")].isEmpty()) continue;
        PivotGridField* f = addField(s[QStringLiteral("fieldname")]);
        f->caption = s[QStringLiteral("caption")];
        f->setArea(s[QStringLiteral("area")].toInt());
        f->areaIndex = s[QStringLiteral("areaindex")].toInt();
        // Clamped so that a stored number always gives a known enum value: 7 becomes 2 here, and a
        // summary type of 9 becomes 4.
        f->sortOrder = GridSortOrder(std::clamp(s[QStringLiteral("sortorder")].toInt(), 0, 2));
        f->visible = flag(s, "Visible", true);
        f->summaryType = PivotSummaryType(std::clamp(s[QStringLiteral("summarytype")].toInt(), 0, 4));
        f->width = s[QStringLiteral("width")].toInt();
        f->expanded = flag(s, "Expanded", true);
    }
    endUpdate();
}

} // namespace qz::ui
