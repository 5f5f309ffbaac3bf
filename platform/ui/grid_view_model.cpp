#include "platform/ui/grid_view_model.h"

#include "platform/db/db_error.h"
#include "platform/db/field.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatting.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

namespace qz::ui {

using qz::db::Field;
using qz::db::FieldType;
using qz::rtl::TDateTime;

namespace {

GridClock& gridClockSlot() {
    static GridClock clock;
    return clock;
}

[[noreturn]] void gvmIndexError(const char* what, int index, int count) {
    throw qz::rtl::EListError(QStringLiteral("%1 index out of bounds (%2, count %3)")
                                  .arg(QLatin1String(what))
                                  .arg(index)
                                  .arg(count));
}

bool gvmIsNumberKind(Variant::Kind k) {
    switch (k) {
    case Variant::Kind::SmallInt:
    case Variant::Kind::Integer:
    case Variant::Kind::Int64:
    case Variant::Kind::Single:
    case Variant::Kind::Double:
    case Variant::Kind::Currency:
    case Variant::Kind::Date:
    case Variant::Kind::Boolean:
        return true;
    default:
        return false;
    }
}

bool gvmIsIntKind(Variant::Kind k) {
    return k == Variant::Kind::SmallInt || k == Variant::Kind::Integer || k == Variant::Kind::Int64 ||
           k == Variant::Kind::Boolean;
}

// Order of two values for sorting and grouping: Null first, numbers by value, texts without case.
int gvmCompare(const Variant& a, const Variant& b) {
    const bool an = a.isEmptyOrNull(), bn = b.isEmptyOrNull();
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    const Variant::Kind ka = a.kind(), kb = b.kind();
    if (ka == Variant::Kind::String && kb == Variant::Kind::String)
        return a.toString().compare(b.toString(), Qt::CaseInsensitive);
    if (gvmIsNumberKind(ka) && gvmIsNumberKind(kb)) {
        if (gvmIsIntKind(ka) && gvmIsIntKind(kb)) {
            const qint64 x = a.toInt64(), y = b.toInt64();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    return a.toString().compare(b.toString(), Qt::CaseInsensitive);
}

bool gvmIsTextField(FieldType t) {
    return qz::db::isTextType(t);
}

bool gvmIsIntegerField(FieldType t) {
    return t == FieldType::SmallInt || t == FieldType::Integer || t == FieldType::Word ||
           t == FieldType::AutoInc || t == FieldType::LargeInt;
}

bool gvmIsFloatField(FieldType t) {
    return t == FieldType::Float || t == FieldType::Currency || t == FieldType::BCD || t == FieldType::FMTBcd;
}

bool gvmIsDateField(FieldType t) {
    return t == FieldType::Date || t == FieldType::DateTime || t == FieldType::TimeStamp ||
           t == FieldType::Time;
}

[[noreturn]] void gvmConvertError(const QString& column, const QString& text) {
    throw qz::rtl::EConvertError(
        QStringLiteral("Filter on column %1: '%2' is not a valid value of the column's type")
            .arg(column, text));
}

// A filter value given as text converted to the type of the column's field.
Variant gvmConvert(const QString& text, Field* field, const QString& column) {
    const QString t = text.trimmed();
    if (!field) return Variant(text);
    const FieldType type = field->dataType();
    if (gvmIsTextField(type)) return Variant(text);
    if (t.isEmpty()) return Variant::null();
    if (gvmIsIntegerField(type)) {
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        if (!ok) gvmConvertError(column, text);
        return Variant(static_cast<long long>(v));
    }
    if (gvmIsFloatField(type)) {
        double v = 0;
        if (!qz::rtl::TryStrToFloat(t, v)) {
            bool ok = false;
            v = t.toDouble(&ok); // a point as the decimal separator, whatever the process formats are
            if (!ok) gvmConvertError(column, text);
        }
        return Variant(v);
    }
    if (gvmIsDateField(type)) {
        TDateTime d = 0;
        if (type == FieldType::Time ? qz::rtl::TryStrToTime(t, d) : qz::rtl::TryStrToDateTime(t, d))
            return Variant::fromDate(d);
        const QDateTime iso = QDateTime::fromString(t, Qt::ISODate);
        if (iso.isValid()) return Variant::fromDate(qz::rtl::fromQDateTime(iso));
        const QDate isoDate = QDate::fromString(t, Qt::ISODate);
        if (isoDate.isValid()) return Variant::fromDate(qz::rtl::fromQDate(isoDate));
        gvmConvertError(column, text);
    }
    if (type == FieldType::Boolean) {
        bool b = false;
        if (qz::rtl::TryStrToBool(t, b)) return Variant(b);
        gvmConvertError(column, text);
    }
    return Variant(text);
}

// LIKE with % and _ (and * and ?) without case.
bool gvmLike(const QString& value, const QString& pattern) {
    const QString v = value.toCaseFolded(), p = pattern.toCaseFolded();
    // Iterative wildcard match with backtracking on the last %.
    int vi = 0, pi = 0, star = -1, mark = 0;
    while (vi < v.size()) {
        if (pi < p.size() && (p[pi] == QLatin1Char('_') || p[pi] == QLatin1Char('?') || p[pi] == v[vi])) {
            ++vi;
            ++pi;
        } else if (pi < p.size() && (p[pi] == QLatin1Char('%') || p[pi] == QLatin1Char('*'))) {
            star = pi++;
            mark = vi;
        } else if (star >= 0) {
            pi = star + 1;
            vi = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && (p[pi] == QLatin1Char('%') || p[pi] == QLatin1Char('*')))
        ++pi;
    return pi == p.size();
}

// Monday of the week of a day.
double gvmWeekStart(double day) {
    // DayOfWeek: 1 Sunday ... 7 Saturday.
    const int dow = qz::rtl::DayOfWeek(day);
    const int fromMonday = (dow + 5) % 7;
    return day - fromMonday;
}

double gvmMonthStart(double day, int addMonths) {
    int y, m, d;
    qz::rtl::DecodeDate(day, y, m, d);
    return std::floor(qz::rtl::IncMonth(qz::rtl::EncodeDate(y, m, 1), addMonths));
}

double gvmYearStart(double day, int addYears) {
    int y, m, d;
    qz::rtl::DecodeDate(day, y, m, d);
    return qz::rtl::EncodeDate(y + addYears, 1, 1);
}

// The day range [from, to) of a date operator.
bool gvmDateRange(FilterOperator op, double today, double& from, double& to) {
    const double week = gvmWeekStart(today);
    switch (op) {
    case FilterOperator::Yesterday:
        from = today - 1;
        to = today;
        return true;
    case FilterOperator::Today:
        from = today;
        to = today + 1;
        return true;
    case FilterOperator::Tomorrow:
        from = today + 1;
        to = today + 2;
        return true;
    case FilterOperator::Last7Days:
        from = today - 7;
        to = today;
        return true;
    case FilterOperator::LastWeek:
        from = week - 7;
        to = week;
        return true;
    case FilterOperator::Last14Days:
        from = today - 14;
        to = today;
        return true;
    case FilterOperator::LastTwoWeeks:
        from = week - 14;
        to = week;
        return true;
    case FilterOperator::Last30Days:
        from = today - 30;
        to = today;
        return true;
    case FilterOperator::LastMonth:
        from = gvmMonthStart(today, -1);
        to = gvmMonthStart(today, 0);
        return true;
    case FilterOperator::LastYear:
        from = gvmYearStart(today, -1);
        to = gvmYearStart(today, 0);
        return true;
    case FilterOperator::InPast:
        from = -1e9;
        to = today;
        return true;
    case FilterOperator::ThisWeek:
        from = week;
        to = week + 7;
        return true;
    case FilterOperator::ThisMonth:
        from = gvmMonthStart(today, 0);
        to = gvmMonthStart(today, 1);
        return true;
    case FilterOperator::ThisYear:
        from = gvmYearStart(today, 0);
        to = gvmYearStart(today, 1);
        return true;
    case FilterOperator::Next7Days:
        from = today + 1;
        to = today + 8;
        return true;
    case FilterOperator::NextWeek:
        from = week + 7;
        to = week + 14;
        return true;
    case FilterOperator::Next14Days:
        from = today + 1;
        to = today + 15;
        return true;
    case FilterOperator::NextTwoWeeks:
        from = week + 7;
        to = week + 21;
        return true;
    case FilterOperator::Next30Days:
        from = today + 1;
        to = today + 31;
        return true;
    case FilterOperator::NextMonth:
        from = gvmMonthStart(today, 1);
        to = gvmMonthStart(today, 2);
        return true;
    case FilterOperator::NextYear:
        from = gvmYearStart(today, 1);
        to = gvmYearStart(today, 2);
        return true;
    case FilterOperator::InFuture:
        from = today + 1;
        to = 1e9;
        return true;
    default:
        return false;
    }
}

// Ranks of one column's values for the given records, written to ranks[record * stride + slot]:
// equal values (texts without case) share a rank, ranks follow the column's order.
void gvmRanks(const std::vector<GridTableView::Record>& records, const std::vector<int>& which, int field,
              bool descending, std::vector<int>& ranks, size_t slot, size_t stride) {
    struct Distinct {
        const Variant* value;
        int rank;
    };
    QHash<QString, int> textIndex;
    std::unordered_map<double, int> numberIndex;
    std::vector<Distinct> distinct;
    std::vector<int> ofRecord(which.size());
    int nullIndex = -1;
    for (size_t i = 0; i < which.size(); ++i) {
        const Variant& v = records[size_t(which[i])].values[size_t(field)];
        int d;
        if (v.isEmptyOrNull()) {
            if (nullIndex < 0) {
                nullIndex = int(distinct.size());
                distinct.push_back({&v, 0});
            }
            d = nullIndex;
        } else if (gvmIsNumberKind(v.kind())) {
            const auto [it, added] = numberIndex.try_emplace(v.toDouble(), int(distinct.size()));
            if (added) distinct.push_back({&v, 0});
            d = it->second;
        } else {
            const QString key = v.toString().toCaseFolded();
            auto it = textIndex.constFind(key);
            if (it == textIndex.constEnd()) {
                it = textIndex.insert(key, int(distinct.size()));
                distinct.push_back({&v, 0});
            }
            d = it.value();
        }
        ofRecord[i] = d;
    }
    std::vector<int> order(distinct.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const int c = gvmCompare(*distinct[size_t(a)].value, *distinct[size_t(b)].value);
        return descending ? c > 0 : c < 0;
    });
    int rank = -1;
    for (size_t i = 0; i < order.size(); ++i) {
        if (i == 0 ||
            gvmCompare(*distinct[size_t(order[i - 1])].value, *distinct[size_t(order[i])].value) != 0)
            ++rank;
        distinct[size_t(order[i])].rank = rank;
    }
    for (size_t i = 0; i < which.size(); ++i)
        ranks[size_t(which[i]) * stride + slot] = distinct[size_t(ofRecord[i])].rank;
}

} // namespace

void setGridClock(GridClock clock) {
    gridClockSlot() = std::move(clock);
}

TDateTime gridToday() {
    const GridClock& c = gridClockSlot();
    return std::floor(c ? c() : qz::rtl::Date());
}

QString formatSummary(const Variant& value, const QString& format) {
    if (value.isEmptyOrNull()) return QString();
    if (!format.isEmpty() && gvmIsNumberKind(value.kind()) && value.kind() != Variant::Kind::Date)
        return qz::rtl::FormatFloat(format, value.toDouble());
    if (!format.isEmpty() && value.kind() == Variant::Kind::Date)
        return qz::rtl::FormatDateTime(format, value.toDateTime());
    return value.toString();
}

void SummaryAccumulator::add(const Variant& v) {
    if (kind_ == SummaryKind::None || v.isEmptyOrNull()) return;
    ++count_;
    switch (kind_) {
    case SummaryKind::Sum:
    case SummaryKind::Average:
        sum_ += v.toDouble();
        break;
    case SummaryKind::Min:
        if (extreme_.isEmptyOrNull() || gvmCompare(v, extreme_) < 0) extreme_ = v;
        break;
    case SummaryKind::Max:
        if (extreme_.isEmptyOrNull() || gvmCompare(v, extreme_) > 0) extreme_ = v;
        break;
    default:
        break;
    }
}

Variant SummaryAccumulator::result() const {
    switch (kind_) {
    case SummaryKind::Count:
        return Variant(static_cast<long long>(count_));
    case SummaryKind::Sum:
        return count_ ? Variant(sum_) : Variant::null();
    case SummaryKind::Average:
        return count_ ? Variant(sum_ / double(count_)) : Variant::null();
    case SummaryKind::Min:
    case SummaryKind::Max:
        return count_ ? extreme_ : Variant::null();
    default:
        return Variant::null();
    }
}

// ------------------------------------------------------------------------------------ filter

bool filterItemPasses(const GridFilterItem& item, const Variant& value, TDateTime today) {
    const auto first = [&]() -> const Variant& {
        static const Variant none = Variant::null();
        return item.values.empty() ? none : item.values.front();
    };
    double from = 0, to = 0;
    if (gvmDateRange(item.op, today, from, to)) {
        if (value.isEmptyOrNull()) return false;
        const double day = std::floor(value.toDouble());
        return day >= from && day < to;
    }
    switch (item.op) {
    case FilterOperator::Equal:
        return gvmCompare(value, first()) == 0;
    case FilterOperator::NotEqual:
        return gvmCompare(value, first()) != 0;
    case FilterOperator::Less:
        return !value.isEmptyOrNull() && gvmCompare(value, first()) < 0;
    case FilterOperator::LessEqual:
        return !value.isEmptyOrNull() && gvmCompare(value, first()) <= 0;
    case FilterOperator::Greater:
        return !value.isEmptyOrNull() && gvmCompare(value, first()) > 0;
    case FilterOperator::GreaterEqual:
        return !value.isEmptyOrNull() && gvmCompare(value, first()) >= 0;
    case FilterOperator::Like:
        return !value.isEmptyOrNull() && gvmLike(value.toString(), first().toString());
    case FilterOperator::NotLike:
        return value.isEmptyOrNull() || !gvmLike(value.toString(), first().toString());
    case FilterOperator::Between:
    case FilterOperator::NotBetween: {
        const bool in = item.values.size() == 2 && !value.isEmptyOrNull() &&
                        gvmCompare(value, item.values[0]) >= 0 && gvmCompare(value, item.values[1]) <= 0;
        return item.op == FilterOperator::Between ? in : !in;
    }
    case FilterOperator::InList:
    case FilterOperator::NotInList: {
        const bool in = std::any_of(item.values.begin(), item.values.end(),
                                    [&](const Variant& v) { return gvmCompare(value, v) == 0; });
        return item.op == FilterOperator::InList ? in : !in;
    }
    default:
        return false;
    }
}

GridFilterList::GridFilterList(GridTableView* view, FilterBoolOperator op, QObject* parent)
    : QObject(parent), view_(view), op_(op) {}

void GridFilterList::addItem(FilterOperator op, const QString& fieldName, const Variant& value,
                             const QString& displayText) {
    if (int(op) < 0 || int(op) >= kFilterOperatorCount)
        throw qz::rtl::EConvertError(
            QStringLiteral("Filter on column %1: %2 is not a filter operator").arg(fieldName).arg(int(op)));
    const int fi = view_->fieldIndex(fieldName);
    if (fi < 0) throw qz::db::EDatabaseError(QStringLiteral("Filter: field '%1' not found").arg(fieldName));
    Field* field = view_->dataset() ? view_->dataset()->field(fi) : nullptr;
    GridFilterItem item;
    item.fieldName = fieldName;
    item.op = op;
    item.displayText = displayText;
    const bool isText = value.isString();
    const auto convert = [&](const QString& t) { return gvmConvert(t, field, fieldName); };
    if (op == FilterOperator::Between || op == FilterOperator::NotBetween || op == FilterOperator::InList ||
        op == FilterOperator::NotInList) {
        const QStringList parts = value.toString().split(QLatin1Char(';'));
        if ((op == FilterOperator::Between || op == FilterOperator::NotBetween) && parts.size() != 2)
            throw qz::rtl::EConvertError(QStringLiteral("Filter on column %1: '%2' is not a range 'low;high'")
                                             .arg(fieldName, value.toString()));
        for (const QString& p : parts)
            item.values.push_back(convert(p));
    } else if (op <= FilterOperator::NotLike) {
        if (op == FilterOperator::Like || op == FilterOperator::NotLike)
            item.values.push_back(Variant(value.toString()));
        else
            item.values.push_back(isText ? convert(value.toString()) : value);
    }
    items_.push_back(std::move(item));
    view_->invalidate();
}

GridFilterList* GridFilterList::addList(FilterBoolOperator op) {
    auto* l = new GridFilterList(view_, op, this);
    lists_.push_back(l);
    view_->invalidate();
    return l;
}

void GridFilterList::clear() {
    items_.clear();
    for (GridFilterList* l : lists_)
        l->deleteLater();
    lists_.clear();
    view_->invalidate();
}

bool GridFilterList::passes(const std::vector<Variant>& values, TDateTime today) const {
    if (items_.empty() && lists_.empty()) return true;
    const bool isAnd = op_ == FilterBoolOperator::And || op_ == FilterBoolOperator::NotAnd;
    bool result = isAnd;
    const auto take = [&](bool r) { result = isAnd ? (result && r) : (result || r); };
    for (const GridFilterItem& it : items_) {
        const int fi = view_->fieldIndex(it.fieldName);
        static const Variant none = Variant::null();
        take(filterItemPasses(it, fi >= 0 && size_t(fi) < values.size() ? values[size_t(fi)] : none, today));
        if (result != isAnd) break;
    }
    for (const GridFilterList* l : lists_) {
        if (result != isAnd) break;
        if (l->itemCount() == 0) continue;
        take(l->passes(values, today));
    }
    const bool negate = op_ == FilterBoolOperator::NotAnd || op_ == FilterBoolOperator::NotOr;
    return negate ? !result : result;
}

// ------------------------------------------------------------------------------------ column

GridViewColumn::GridViewColumn(GridTableView* view, const QString& name)
    : QObject(view), fieldName(name), view_(view) {
    caption = name;
}

int GridViewColumn::index() const {
    const auto& cs = view_->columns();
    return int(std::find(cs.begin(), cs.end(), this) - cs.begin());
}

void GridViewColumn::setIndex(int index) {
    view_->moveColumn(this, index);
}

void GridViewColumn::setGroupIndex(int index) {
    groupIndex_ = index < 0 ? -1 : index;
    changed();
}

void GridViewColumn::setSortOrder(GridSortOrder order) {
    sortOrder_ = order;
    if (order == GridSortOrder::None)
        sortIndex_ = -1;
    else if (sortIndex_ < 0) {
        int next = 0;
        for (const GridViewColumn* c : view_->columns())
            if (c != this && c->sortIndex_ >= 0) next = std::max(next, c->sortIndex_ + 1);
        sortIndex_ = next;
    }
    changed();
}

void GridViewColumn::setSortIndex(int index) {
    sortIndex_ = index;
    if (index >= 0 && sortOrder_ == GridSortOrder::None) sortOrder_ = GridSortOrder::Ascending;
    if (index < 0) sortOrder_ = GridSortOrder::None;
    changed();
}

int GridViewColumn::visibleIndex() const {
    if (!visible) return -1;
    int i = 0;
    for (const GridViewColumn* c : view_->columns()) {
        if (c == this) return i;
        if (c->visible) ++i;
    }
    return -1;
}

Field* GridViewColumn::field() const {
    qz::db::Dataset* ds = view_->dataset();
    return ds ? ds->findField(fieldName) : nullptr;
}

void GridViewColumn::changed() {
    view_->invalidate();
}

// ------------------------------------------------------------------------------------ record

GridRecord::GridRecord(GridTableView* view, int row) : QObject(view), view_(view), row_(row) {}

bool GridRecord::isData() const {
    return row_ >= 0 && row_ < view_->rowCount() && !view_->row(row_).group;
}

Variant GridRecord::value(const QString& fieldName) const {
    const int fi = view_->fieldIndex(fieldName);
    if (fi < 0) throw qz::db::EDatabaseError(QStringLiteral("Field '%1' not found").arg(fieldName));
    const GridTableView::Row& r = view_->row(row_);
    if (!r.group) return view_->records()[size_t(r.index)].values[size_t(fi)];
    const GridTableView::Group& g = view_->groups()[size_t(r.index)];
    return g.fieldIndex == fi ? g.value : Variant::null();
}

QString GridRecord::displayText(const QString& fieldName) const {
    const int fi = view_->fieldIndex(fieldName);
    const Variant v = value(fieldName);
    qz::db::Dataset* ds = view_->dataset();
    return view_->valueText(v, ds ? ds->field(fi) : nullptr);
}

// ------------------------------------------------------------------------------------ view

GridTableView::GridTableView(qz::rtl::Component* owner)
    : Component(owner), filterRoot_(new GridFilterList(this, FilterBoolOperator::And, this)),
      site_(new GridSite(this)) {}

GridSite::GridSite(GridTableView* view) : QObject(view), view_(view) {}

GridHitTest GridSite::hitTest(int x, int y) const {
    if (widgetHitTest) return widgetHitTest(x, y);
    GridHitTest hit;
    if (y < headerHeight || rowHeight <= 0 || x < 0) return hit;
    const int row = topRow + (y - headerHeight) / rowHeight;
    if (row >= view_->rowCount()) return hit;
    hit.row = row;
    int left = 0;
    for (GridViewColumn* c : view_->visibleColumns()) {
        if (x < left + c->width) {
            hit.item = c;
            break;
        }
        left += c->width;
    }
    return hit;
}

GridTableView::~GridTableView() = default;

void GridTableView::setDataSource(qz::db::DataSource* source) {
    if (source_ == source) return;
    if (source_) disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        connect(source_, &qz::db::DataSource::dataChanged, this, &GridTableView::onSourceData);
        connect(source_, &qz::db::DataSource::stateChanged, this, [this] { onSourceData(nullptr); });
    }
    loaded_ = false;
    invalidate();
}

qz::db::Dataset* GridTableView::dataset() const {
    return source_ ? source_->dataSet() : nullptr;
}

void GridTableView::onSourceData(Field* field) {
    if (reading_ || moving_ || field) return; // a field edit keeps the snapshot until it is posted
    qz::db::Dataset* ds = dataset();
    if (ds && (ds->state() == qz::db::Dataset::State::Edit || ds->state() == qz::db::Dataset::State::Insert))
        return;
    loaded_ = false;
    invalidate();
}

void GridTableView::reload() {
    loaded_ = false;
    invalidate();
    ensureLoaded();
}

void GridTableView::ensureLoaded() const {
    if (loaded_) return;
    qz::db::Dataset* ds = dataset();
    if (ds && ds->active() && ds->state() != qz::db::Dataset::State::Browse) return; // keep the old snapshot
    fieldNames_.clear();
    if (!ds || !ds->active()) {
        records_.clear();
        if (ds)
            for (const Field* f : ds->fields())
                fieldNames_.push_back(f->fieldName());
        loaded_ = true;
        return;
    }
    for (const Field* f : ds->fields())
        fieldNames_.push_back(f->fieldName());
    reading_ = true;
    records_.clear();
    records_.reserve(size_t(ds->recordCount()));
    const qz::db::Bookmark keep = ds->bookmark();
    ds->disableControls();
    try {
        const QList<Field*>& fields = ds->fields();
        for (ds->first(); !ds->eof(); ds->next()) {
            Record r;
            r.bookmark = ds->bookmark();
            r.values.reserve(size_t(fields.size()));
            for (const Field* f : fields)
                r.values.push_back(f->value());
            records_.push_back(std::move(r));
        }
        if (keep.valid) ds->setBookmark(keep);
    } catch (...) {
        ds->enableControls();
        reading_ = false;
        throw;
    }
    ds->enableControls();
    reading_ = false;
    loaded_ = true;
    rowsValid_ = false;
}

const std::vector<GridTableView::Record>& GridTableView::records() const {
    ensureLoaded();
    return records_;
}

int GridTableView::fieldIndex(const QString& fieldName) const {
    ensureLoaded();
    const QString n = fieldName.trimmed();
    for (size_t i = 0; i < fieldNames_.size(); ++i)
        if (fieldNames_[i].compare(n, Qt::CaseInsensitive) == 0) return int(i);
    return -1;
}

GridViewColumn* GridTableView::column(int index) const {
    if (index < 0 || index >= columnCount()) gvmIndexError("Column", index, columnCount());
    return columns_[size_t(index)];
}

GridViewColumn* GridTableView::columnByFieldName(const QString& name) const {
    if (name.trimmed().isEmpty()) return nullptr;
    for (GridViewColumn* c : columns_)
        if (c->fieldName.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}

GridViewColumn* GridTableView::addColumn(const QString& fieldName) {
    auto* c = new GridViewColumn(this, fieldName);
    columns_.push_back(c);
    invalidate();
    return c;
}

void GridTableView::clearItems() {
    for (GridViewColumn* c : columns_)
        delete c;
    columns_.clear();
    invalidate();
}

void GridTableView::createAllItems() {
    beginUpdate();
    clearItems();
    if (qz::db::Dataset* ds = dataset()) {
        for (Field* f : ds->fields()) {
            if (!f->visible()) continue;
            GridViewColumn* c = addColumn(f->fieldName());
            c->caption = f->displayLabel();
        }
    }
    endUpdate();
}

std::vector<GridViewColumn*> GridTableView::visibleColumns() const {
    std::vector<GridViewColumn*> out;
    for (GridViewColumn* c : columns_)
        if (c->visible) out.push_back(c);
    return out;
}

std::vector<GridViewColumn*> GridTableView::groupedColumns() const {
    std::vector<GridViewColumn*> out;
    for (GridViewColumn* c : columns_)
        if (c->groupIndex() >= 0) out.push_back(c);
    std::stable_sort(out.begin(), out.end(), [](const GridViewColumn* a, const GridViewColumn* b) {
        return a->groupIndex() < b->groupIndex();
    });
    return out;
}

void GridTableView::moveColumn(GridViewColumn* column, int index) {
    const auto it = std::find(columns_.begin(), columns_.end(), column);
    if (it == columns_.end()) return;
    columns_.erase(it);
    index = std::clamp(index, 0, int(columns_.size()));
    columns_.insert(columns_.begin() + index, column);
    invalidate();
}

void GridTableView::setMasterView(GridTableView* master) {
    if (master_) disconnect(master_, nullptr, this, nullptr);
    master_ = master;
    if (master_) connect(master_, &GridTableView::focusChanged, this, &GridTableView::onMasterFocus);
    invalidate();
}

void GridTableView::onMasterFocus() {
    focusedRow_ = -1;
    invalidate();
}

void GridTableView::setFilterActive(bool active) {
    filterActive_ = active;
    invalidate();
}

void GridTableView::filterBeginUpdate() {
    ++filterUpdate_;
    beginUpdate();
}

void GridTableView::filterEndUpdate() {
    if (filterUpdate_ > 0) --filterUpdate_;
    endUpdate();
}

void GridTableView::endUpdate() {
    if (updateCount_ > 0) --updateCount_;
    if (updateCount_ == 0) invalidate();
}

void GridTableView::invalidate() {
    rowsValid_ = false;
    flatValid_ = false;
    if (updateCount_ == 0) Q_EMIT layoutChanged();
}

std::vector<Variant> GridTableView::keyValues(int record, const QString& fieldNames) const {
    std::vector<Variant> out;
    const auto& recs = records();
    for (const QString& n : fieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int fi = fieldIndex(n);
        if (fi < 0) throw qz::db::EDatabaseError(QStringLiteral("Key field '%1' not found").arg(n.trimmed()));
        out.push_back(record >= 0 && size_t(record) < recs.size() ? recs[size_t(record)].values[size_t(fi)]
                                                                  : Variant::null());
    }
    return out;
}

std::vector<int> GridTableView::masterRecords() const {
    const auto& recs = records();
    std::vector<int> out;
    if (!master_ || masterKeyFieldNames.trimmed().isEmpty() || detailKeyFieldNames.trimmed().isEmpty()) {
        out.resize(recs.size());
        for (size_t i = 0; i < recs.size(); ++i)
            out[i] = int(i);
        return out;
    }
    const int masterRecord = master_->focusedRecordIndex();
    if (masterRecord < 0) return out;
    const std::vector<Variant> keys = master_->keyValues(masterRecord, masterKeyFieldNames);
    std::vector<int> slots;
    for (const QString& n : detailKeyFieldNames.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int fi = fieldIndex(n);
        if (fi < 0) throw qz::db::EDatabaseError(QStringLiteral("Key field '%1' not found").arg(n.trimmed()));
        slots.push_back(fi);
    }
    for (size_t i = 0; i < recs.size(); ++i) {
        bool match = slots.size() == keys.size();
        for (size_t k = 0; match && k < slots.size(); ++k)
            match = !keys[k].isEmptyOrNull() && gvmCompare(recs[i].values[size_t(slots[k])], keys[k]) == 0;
        if (match) out.push_back(int(i));
    }
    return out;
}

QString GridTableView::groupPath(int group) const {
    QString path;
    for (int g = group; g >= 0; g = groups_[size_t(g)].parent)
        path.prepend(groups_[size_t(g)].value.toString() + QChar(0x1F));
    return path;
}

void GridTableView::ensureRows() const {
    ensureLoaded();
    if (!rowsValid_) {
        buildGroups();
        rowsValid_ = true;
        flatValid_ = false;
    }
    if (!flatValid_) {
        flatten();
        flatValid_ = true;
    }
}

void GridTableView::buildGroups() const {
    groups_.clear();
    topGroups_.clear();
    viewRecords_.clear();
    const TDateTime today = gridToday();
    const bool filtering = filterActive_ && filterRoot_->itemCount() > 0;
    for (int r : masterRecords())
        if (!filtering || filterRoot_->passes(records_[size_t(r)].values, today)) viewRecords_.push_back(r);

    struct Key {
        int field;
        bool descending;
    };
    std::vector<Key> groupKeys, keys;
    for (const GridViewColumn* c : groupedColumns()) {
        const int fi = fieldIndex(c->fieldName);
        if (fi >= 0) groupKeys.push_back({fi, c->sortOrder() == GridSortOrder::Descending});
    }
    keys = groupKeys;
    std::vector<const GridViewColumn*> sorted;
    for (const GridViewColumn* c : columns_)
        if (c->sortOrder() != GridSortOrder::None && c->groupIndex() < 0) sorted.push_back(c);
    std::stable_sort(sorted.begin(), sorted.end(), [](const GridViewColumn* a, const GridViewColumn* b) {
        return a->sortIndex() < b->sortIndex();
    });
    for (const GridViewColumn* c : sorted) {
        const int fi = fieldIndex(c->fieldName);
        if (fi >= 0) keys.push_back({fi, c->sortOrder() == GridSortOrder::Descending});
    }
    // Each key column's values become ranks (equal values one rank, in the column's order), so
    // sorting and grouping compare integers instead of values.
    const size_t nKeys = keys.size();
    std::vector<int> ranks(records_.size() * nKeys);
    for (size_t k = 0; k < nKeys; ++k)
        gvmRanks(records_, viewRecords_, keys[k].field, keys[k].descending, ranks, k, nKeys);
    if (!keys.empty()) {
        std::stable_sort(viewRecords_.begin(), viewRecords_.end(), [&](int a, int b) {
            const int* ra = &ranks[size_t(a) * nKeys];
            const int* rb = &ranks[size_t(b) * nKeys];
            for (size_t k = 0; k < nKeys; ++k)
                if (ra[k] != rb[k]) return ra[k] < rb[k];
            return false;
        });
    }
    if (groupKeys.empty()) return;

    // Summary items per level and their fields.
    const int levels = int(groupKeys.size());
    std::vector<std::vector<std::pair<int, int>>> levelItems(static_cast<size_t>(levels)); // (item, field)
    for (size_t i = 0; i < groupSummaries.size(); ++i) {
        const int fi = fieldIndex(groupSummaries[i].fieldName);
        for (int l = 0; l < levels; ++l)
            if (groupSummaries[i].level < 0 || groupSummaries[i].level == l)
                levelItems[size_t(l)].push_back({int(i), fi});
    }
    std::vector<std::vector<SummaryAccumulator>> acc;
    std::vector<int> path(size_t(levels), -1), pathRank(size_t(levels), -1);
    for (int r : viewRecords_) {
        const auto& values = records_[size_t(r)].values;
        bool changed = false;
        for (int l = 0; l < levels; ++l) {
            const Variant& v = values[size_t(groupKeys[size_t(l)].field)];
            const int rank = ranks[size_t(r) * nKeys + size_t(l)];
            if (!changed && path[size_t(l)] >= 0 && pathRank[size_t(l)] == rank) continue;
            pathRank[size_t(l)] = rank;
            changed = true;
            Group g;
            g.level = l;
            g.parent = l > 0 ? path[size_t(l - 1)] : -1;
            g.value = v;
            g.fieldIndex = groupKeys[size_t(l)].field;
            const int gi = int(groups_.size());
            groups_.push_back(std::move(g));
            std::vector<SummaryAccumulator> a;
            for (const auto& [item, fi] : levelItems[size_t(l)])
                a.emplace_back(fi >= 0 ? groupSummaries[size_t(item)].kind : SummaryKind::None);
            acc.push_back(std::move(a));
            if (l == 0)
                topGroups_.push_back(gi);
            else
                groups_[size_t(path[size_t(l - 1)])].groups.push_back(gi);
            path[size_t(l)] = gi;
        }
        groups_[size_t(path[size_t(levels - 1)])].records.push_back(r);
        for (int l = 0; l < levels; ++l) {
            const int gi = path[size_t(l)];
            ++groups_[size_t(gi)].recordCount;
            auto& a = acc[size_t(gi)];
            const auto& items = levelItems[size_t(l)];
            for (size_t k = 0; k < items.size(); ++k)
                if (items[k].second >= 0) a[k].add(values[size_t(items[k].second)]);
        }
    }
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        Group& g = groups_[gi];
        for (const SummaryAccumulator& a : acc[gi])
            g.summaries.push_back(a.result());
        g.expanded = expanded_.contains(groupPath(int(gi)));
    }
}

void GridTableView::flatten() const {
    rows_.clear();
    if (topGroups_.empty()) {
        rows_.reserve(viewRecords_.size());
        if (groupLevelCount() == 0)
            for (int r : viewRecords_)
                rows_.push_back({false, 0, r});
        return;
    }
    const std::function<void(int)> add = [&](int gi) {
        const Group& g = groups_[size_t(gi)];
        rows_.push_back({true, g.level, gi});
        if (!g.expanded) return;
        for (int sub : g.groups)
            add(sub);
        for (int r : g.records)
            rows_.push_back({false, g.level + 1, r});
    };
    for (int gi : topGroups_)
        add(gi);
}

const std::vector<GridTableView::Group>& GridTableView::groups() const {
    ensureRows();
    return groups_;
}

const std::vector<GridTableView::Row>& GridTableView::rows() const {
    ensureRows();
    return rows_;
}

const GridTableView::Row& GridTableView::row(int index) const {
    const auto& rs = rows();
    if (index < 0 || index >= int(rs.size())) gvmIndexError("Row", index, int(rs.size()));
    return rs[size_t(index)];
}

const std::vector<int>& GridTableView::viewRecords() const {
    ensureRows();
    return viewRecords_;
}

std::vector<std::pair<const GroupSummaryItem*, Variant>> GridTableView::groupSummaryValues(int group) const {
    const auto& gs = groups();
    if (group < 0 || group >= int(gs.size())) gvmIndexError("Group", group, int(gs.size()));
    const Group& g = gs[size_t(group)];
    std::vector<std::pair<const GroupSummaryItem*, Variant>> out;
    size_t k = 0;
    for (const GroupSummaryItem& item : groupSummaries) {
        if (item.level >= 0 && item.level != g.level) continue;
        out.emplace_back(&item, k < g.summaries.size() ? g.summaries[k] : Variant::null());
        ++k;
    }
    return out;
}

void GridTableView::setExpanded(int group, bool expanded) {
    const auto& gs = groups();
    if (group < 0 || group >= int(gs.size())) gvmIndexError("Group", group, int(gs.size()));
    groups_[size_t(group)].expanded = expanded;
    const QString p = groupPath(group);
    if (expanded)
        expanded_.insert(p);
    else
        expanded_.remove(p);
    flatValid_ = false;
    if (updateCount_ == 0) Q_EMIT layoutChanged();
}

void GridTableView::expandAll(bool recursive) {
    groups();
    for (size_t i = 0; i < groups_.size(); ++i) {
        if (!recursive && groups_[i].level > 0) continue;
        groups_[i].expanded = true;
        expanded_.insert(groupPath(int(i)));
    }
    flatValid_ = false;
    if (updateCount_ == 0) Q_EMIT layoutChanged();
}

void GridTableView::collapseAll() {
    groups();
    for (Group& g : groups_)
        g.expanded = false;
    expanded_.clear();
    flatValid_ = false;
    focusedRow_ = -1;
    if (updateCount_ == 0) Q_EMIT layoutChanged();
}

QString GridTableView::valueText(const Variant& value, Field* field) const {
    if (value.isEmptyOrNull()) return QString();
    const GridViewColumn* c = field ? columnByFieldName(field->fieldName()) : nullptr;
    const QString format =
        c && !c->displayFormat.isEmpty() ? c->displayFormat : (field ? field->displayFormat() : QString());
    if (value.kind() == Variant::Kind::Boolean)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (format.isEmpty() && field && value.kind() == Variant::Kind::Date) {
        // Times and dates alone as the process formats show them.
        if (field->dataType() == FieldType::Time)
            return qz::rtl::FormatDateTime(QStringLiteral("t"), value.toDateTime());
        if (field->dataType() == FieldType::Date)
            return qz::rtl::FormatDateTime(QStringLiteral("ddddd"), value.toDateTime());
    }
    if (!format.isEmpty()) {
        if (value.kind() == Variant::Kind::Date) return qz::rtl::FormatDateTime(format, value.toDateTime());
        if (gvmIsNumberKind(value.kind())) return qz::rtl::FormatFloat(format, value.toDouble());
    }
    return value.toString();
}

QString GridTableView::displayText(int record, int fi) const {
    const auto& recs = records();
    if (record < 0 || record >= int(recs.size())) gvmIndexError("Record", record, int(recs.size()));
    if (fi < 0 || fi >= int(recs[size_t(record)].values.size())) return QString();
    qz::db::Dataset* ds = dataset();
    return valueText(recs[size_t(record)].values[size_t(fi)], ds ? ds->field(fi) : nullptr);
}

Variant GridTableView::footerValue(const GridViewColumn* column) const {
    if (!column || column->footerKind == SummaryKind::None) return Variant::null();
    const int fi = fieldIndex(column->fieldName);
    if (fi < 0) return Variant::null();
    SummaryAccumulator a(column->footerKind);
    for (int r : viewRecords())
        a.add(records_[size_t(r)].values[size_t(fi)]);
    return a.result();
}

QString GridTableView::footerText(const GridViewColumn* column) const {
    return column ? formatSummary(footerValue(column), column->footerFormat) : QString();
}

bool GridTableView::hasFooterSummaries() const {
    return std::any_of(columns_.begin(), columns_.end(),
                       [](const GridViewColumn* c) { return c->footerKind != SummaryKind::None; });
}

int GridTableView::focusedRowIndex() const {
    const int n = rowCount();
    return focusedRow_ < n ? focusedRow_ : -1;
}

void GridTableView::setFocusedRowIndex(int row) {
    const int n = rowCount();
    if (row < -1 || row >= n) gvmIndexError("Row", row, n);
    focusedRow_ = row;
    if (row >= 0 && !rows_[size_t(row)].group && syncMode) {
        qz::db::Dataset* ds = dataset();
        if (ds && ds->active()) {
            moving_ = true;
            try {
                ds->setBookmark(records_[size_t(rows_[size_t(row)].index)].bookmark);
            } catch (...) {
                moving_ = false;
                throw;
            }
            moving_ = false;
        }
    }
    Q_EMIT focusChanged();
}

int GridTableView::focusedRecordIndex() const {
    const int row = focusedRowIndex();
    if (row < 0) return -1;
    const Row& r = rows_[size_t(row)];
    return r.group ? -1 : r.index;
}

void GridTableView::setFocusedRecordIndex(int record) {
    const int n = int(records().size());
    if (record < -1 || record >= n) gvmIndexError("Record", record, n);
    if (record < 0) {
        setFocusedRowIndex(-1);
        return;
    }
    const auto& rs = rows();
    for (size_t i = 0; i < rs.size(); ++i)
        if (!rs[i].group && rs[i].index == record) {
            setFocusedRowIndex(int(i));
            return;
        }
    // The record is inside a collapsed group: open its groups first.
    for (size_t gi = 0; gi < groups_.size(); ++gi) {
        const auto& recs = groups_[gi].records;
        if (std::find(recs.begin(), recs.end(), record) == recs.end()) continue;
        for (int g = int(gi); g >= 0; g = groups_[size_t(g)].parent) {
            groups_[size_t(g)].expanded = true;
            expanded_.insert(groupPath(g));
        }
        flatValid_ = false;
        const auto& again = rows();
        for (size_t i = 0; i < again.size(); ++i)
            if (!again[i].group && again[i].index == record) {
                setFocusedRowIndex(int(i));
                return;
            }
    }
}

GridRecord* GridTableView::recordOfRow(int row) {
    this->row(row); // range check
    GridRecord*& r = recordObjects_[row];
    if (!r) r = new GridRecord(this, row);
    return r;
}

GridRecord* GridTableView::focusedRecord() {
    const int row = focusedRowIndex();
    return row < 0 ? nullptr : recordOfRow(row);
}

void GridTableView::selectRow(int row, bool selected) {
    const Row& r = this->row(row);
    if (r.group) return;
    const qz::db::Bookmark b = records_[size_t(r.index)].bookmark;
    if (!multiSelect) selection_.clear();
    const auto it = std::find(selection_.begin(), selection_.end(), b);
    if (selected && it == selection_.end()) selection_.push_back(b);
    if (!selected && it != selection_.end()) selection_.erase(it);
}

std::vector<int> GridTableView::selectedRows() const {
    std::vector<int> out;
    const auto& rs = rows();
    for (size_t i = 0; i < rs.size(); ++i)
        if (!rs[i].group && std::find(selection_.begin(), selection_.end(),
                                      records_[size_t(rs[i].index)].bookmark) != selection_.end())
            out.push_back(int(i));
    return out;
}

void GridTableView::clearSelection() {
    selection_.clear();
}

// ------------------------------------------------------------------------------------ layout

QList<LayoutEntry> GridTableView::layout() const {
    QList<LayoutEntry> out;
    const QString v = QStringLiteral("View");
    const auto b = [](bool x) { return x ? QStringLiteral("1") : QStringLiteral("0"); };
    out << LayoutEntry{v, QStringLiteral("ColumnCount"), QString::number(columns_.size())}
        << LayoutEntry{v, QStringLiteral("Footer"), b(footer)}
        << LayoutEntry{v, QStringLiteral("GroupByBox"), b(groupByBox)}
        << LayoutEntry{v, QStringLiteral("FilterActive"), b(filterActive_)}
        << LayoutEntry{v, QStringLiteral("SummaryCount"), QString::number(groupSummaries.size())};
    for (size_t i = 0; i < columns_.size(); ++i) {
        const GridViewColumn* c = columns_[i];
        const QString s = QStringLiteral("Column%1").arg(i);
        out << LayoutEntry{s, QStringLiteral("FieldName"), c->fieldName}
            << LayoutEntry{s, QStringLiteral("Caption"), c->caption}
            << LayoutEntry{s, QStringLiteral("Visible"), b(c->visible)}
            << LayoutEntry{s, QStringLiteral("Width"), QString::number(c->width)}
            << LayoutEntry{s, QStringLiteral("GroupIndex"), QString::number(c->groupIndex())}
            << LayoutEntry{s, QStringLiteral("SortOrder"), QString::number(int(c->sortOrder()))}
            << LayoutEntry{s, QStringLiteral("SortIndex"), QString::number(c->sortIndex())}
            << LayoutEntry{s, QStringLiteral("FooterKind"), QString::number(int(c->footerKind))}
            << LayoutEntry{s, QStringLiteral("FooterFormat"), c->footerFormat};
    }
    for (size_t i = 0; i < groupSummaries.size(); ++i) {
        const GroupSummaryItem& g = groupSummaries[i];
        const QString s = QStringLiteral("Summary%1").arg(i);
        out << LayoutEntry{s, QStringLiteral("FieldName"), g.fieldName}
            << LayoutEntry{s, QStringLiteral("Kind"), QString::number(int(g.kind))}
            << LayoutEntry{s, QStringLiteral("Format"), g.format}
            << LayoutEntry{s, QStringLiteral("Level"), QString::number(g.level)};
    }
    // The filter tree: lists depth-first (0 the root) with their parent, items with their list.
    int n = 0, lists = 0;
    const std::function<void(const GridFilterList*, int)> store = [&](const GridFilterList* list, int parent) {
        const int id = lists++;
        const QString ls = QStringLiteral("FilterList%1").arg(id);
        out << LayoutEntry{ls, QStringLiteral("Operator"), QString::number(int(list->boolOperator()))}
            << LayoutEntry{ls, QStringLiteral("Parent"), QString::number(parent)};
        for (const GridFilterItem& it : list->items()) {
            const QString s = QStringLiteral("Filter%1").arg(n++);
            QStringList values;
            for (const Variant& x : it.values)
                values << x.toString();
            out << LayoutEntry{s, QStringLiteral("List"), QString::number(id)}
                << LayoutEntry{s, QStringLiteral("FieldName"), it.fieldName}
                << LayoutEntry{s, QStringLiteral("Operator"), QString::number(int(it.op))}
                << LayoutEntry{s, QStringLiteral("Value"), values.join(QLatin1Char(';'))}
                << LayoutEntry{s, QStringLiteral("DisplayText"), it.displayText};
        }
        for (const GridFilterList* sub : list->lists())
            store(sub, id);
    };
    store(filterRoot_, -1);
    out << LayoutEntry{v, QStringLiteral("FilterListCount"), QString::number(lists)};
    out << LayoutEntry{v, QStringLiteral("FilterCount"), QString::number(n)};
    return out;
}

void GridTableView::applyLayout(const QList<LayoutEntry>& entries) {
    std::map<QString, std::map<QString, QString>> sec;
    for (const LayoutEntry& e : entries)
        sec[e.section.toLower()][e.key.toLower()] = e.value;
    auto& v = sec[QStringLiteral("view")];
    const auto get = [](std::map<QString, QString>& s, const char* key) {
        return s[QString::fromLatin1(key).toLower()];
    };
    beginUpdate();
    footer = get(v, "Footer") == QLatin1String("1");
    groupByBox = get(v, "GroupByBox") != QLatin1String("0");
    const int count = get(v, "ColumnCount").toInt();
    std::vector<GridViewColumn*> order;
    for (int i = 0; i < count; ++i) {
        auto& s = sec[QStringLiteral("column%1").arg(i)];
        const QString name = get(s, "FieldName");
        if (name.isEmpty()) continue;
        GridViewColumn* c = columnByFieldName(name);
        if (!c) c = addColumn(name); // missing items are created
        c->caption = get(s, "Caption");
        c->visible = get(s, "Visible") != QLatin1String("0");
        c->width = get(s, "Width").toInt();
        c->setGroupIndex(get(s, "GroupIndex").toInt());
        c->setSortOrder(GridSortOrder(std::clamp(get(s, "SortOrder").toInt(), 0, 2)));
        c->setSortIndex(c->sortOrder() == GridSortOrder::None ? -1 : get(s, "SortIndex").toInt());
        c->footerKind = SummaryKind(std::clamp(get(s, "FooterKind").toInt(), 0, 5));
        c->footerFormat = get(s, "FooterFormat");
        order.push_back(c);
    }
    for (size_t i = 0; i < order.size(); ++i)
        moveColumn(order[i], int(i));
    groupSummaries.clear();
    const int summaries = get(v, "SummaryCount").toInt();
    for (int i = 0; i < summaries; ++i) {
        auto& s = sec[QStringLiteral("summary%1").arg(i)];
        groupSummaries.push_back({get(s, "FieldName"), SummaryKind(std::clamp(get(s, "Kind").toInt(), 0, 5)),
                                  get(s, "Format"), get(s, "Level").toInt()});
    }
    filterRoot_->clear();
    std::vector<GridFilterList*> lists{filterRoot_};
    const int listCount = get(v, "FilterListCount").toInt();
    for (int i = 1; i < listCount; ++i) {
        auto& s = sec[QStringLiteral("filterlist%1").arg(i)];
        const int parent = get(s, "Parent").toInt();
        GridFilterList* above = parent >= 0 && parent < int(lists.size()) ? lists[size_t(parent)] : filterRoot_;
        lists.push_back(above->addList(FilterBoolOperator(std::clamp(get(s, "Operator").toInt(), 0, 3))));
    }
    const int filters = get(v, "FilterCount").toInt();
    for (int i = 0; i < filters; ++i) {
        auto& s = sec[QStringLiteral("filter%1").arg(i)];
        const int list = get(s, "List").toInt();
        GridFilterList* target = list >= 0 && list < int(lists.size()) ? lists[size_t(list)] : filterRoot_;
        target->addItem(FilterOperator(get(s, "Operator").toInt()), get(s, "FieldName"), Variant(get(s, "Value")),
                        get(s, "DisplayText"));
    }
    filterActive_ = get(v, "FilterActive") != QLatin1String("0");
    endUpdate();
}

// ------------------------------------------------------------------------------------ grid

GridLevel::GridLevel(GridControl* grid, GridLevel* parentLevel, qz::rtl::Component* owner)
    : Component(owner), grid_(grid), parent_(parentLevel) {}

void GridLevel::setView(GridTableView* view) {
    view_ = view;
    if (view && parent_ && parent_->view()) view->setMasterView(parent_->view());
}

GridControl::GridControl(qz::rtl::Component* owner) : Component(owner) {}

GridControl::~GridControl() = default;

GridLevel* GridControl::addLevel(GridLevel* parentLevel, const QString& name) {
    auto* l = new GridLevel(this, parentLevel, owner() ? owner() : this);
    if (!name.isEmpty()) l->setName(name);
    l->setNumber(int(all_.size()));
    all_ << l;
    if (parentLevel)
        parentLevel->addChild(l);
    else
        top_ << l;
    return l;
}

QList<GridLevel*> GridControl::allLevels() const {
    QList<GridLevel*> out;
    for (const QPointer<GridLevel>& l : all_)
        if (l) out << l.data();
    return out;
}

QList<GridTableView*> GridControl::views() const {
    QList<GridTableView*> out;
    for (GridLevel* l : allLevels())
        if (l->view()) out << l->view();
    return out;
}

int GridControl::viewCount() const {
    return int(views().size());
}

GridTableView* GridControl::view(int index) const {
    const QList<GridTableView*> vs = views();
    if (index < 0 || index >= vs.size()) gvmIndexError("View", index, int(vs.size()));
    return vs[index];
}

GridLevel* GridControl::activeLevel() const {
    const QList<GridLevel*> ls = allLevels();
    return ls.isEmpty() ? nullptr : ls.first();
}

} // namespace qz::ui
