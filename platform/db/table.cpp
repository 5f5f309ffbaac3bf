/*
 * Presents one database table as an ordered list of records that can be browsed and edited.
 * Opening reads the row id and the order columns of each row in the view into two parallel arrays,
 * ids_ and keys_; whole records are fetched later by id and kept in cache_. Positions are indexes
 * into these arrays and are found by binary search, so the comparison done here has to agree with
 * the ORDER BY sent to the database. Posts and deletes go to the database first and then move, add
 * or remove the one affected entry, without reading the view again. Row locks span an edit, from
 * cursorBeginEdit to cursorEndEdit.
 */
#include "platform/db/table.h"

#include "platform/db/collation.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/driver.h"
#include "platform/db/value_codec.h"

#include <algorithm>

namespace qz::db {

using qz::rtl::Variant;

namespace {

// Both the number of markers in blockSql_ and the number of ids fetchBlock binds, which is why the
// two share one constant.
constexpr int kBlockSize = 64;
// A soft limit: the fetching methods test it before they insert and then drop the whole cache.
// With 8192 records held the test still passes, so a block can take the cache to 8256 before the
// next fetch empties it.
constexpr int kCacheLimit = 8192;

// The storage class of a value in the database's order: NULL, numbers, text, blobs.
int storageClass(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Empty:
    case Variant::Kind::Null:
        return 0;
    case Variant::Kind::String:
    case Variant::Kind::Date:
        return 2; // dates are stored as ISO text
    case Variant::Kind::Bytes:
        return 3;
    default:
        return 1;
    }
}

int sign(double d) {
    return d < 0 ? -1 : (d > 0 ? 1 : 0);
}

// The database's ORDER BY comparison of two stored values.
int orderCompare(const Variant& a, const Variant& b, bool noCase, const Collation& coll) {
    const int ca = storageClass(a), cb = storageClass(b);
    // Different classes are decided without looking at the contents: the number 5 sorts before the
    // text "1", and NULL before both.
    if (ca != cb) return ca < cb ? -1 : 1;
    switch (ca) {
    case 0:
        return 0;
    case 1:
        if (a.isInteger() && b.isInteger()) {
            const qint64 x = a.toInt64(), y = b.toInt64();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        return sign(a.toDouble() - b.toDouble());
    case 2: {
        // Two dates compare as numbers. A date against a text takes the path below, where the date
        // is first turned into the ISO text it is stored as, so that both sides have the same
        // form.
        if (a.kind() == Variant::Kind::Date && b.kind() == Variant::Kind::Date)
            return sign(a.toDateTime() - b.toDateTime());
        const QString x = a.kind() == Variant::Kind::Date ? dateTimeToIso(a.toDateTime()) : a.stringRef();
        const QString y = b.kind() == Variant::Kind::Date ? dateTimeToIso(b.toDateTime()) : b.stringRef();
        if (noCase) return coll.compareNoCase(x, y);
        const int c = QStringView(x).compare(QStringView(y), Qt::CaseSensitive);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    default: {
        const int c = a.toBytes().compare(b.toBytes());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

} // namespace

Table::Table(qz::rtl::Component* owner) : SqlDataset(owner) {}

Table::~Table() {
    // The cursor is closed here, while the members closeCursor works on still exist. Errors are
    // swallowed because an exception that leaves a destructor ends the program.
    if (active()) {
        try {
            closeCursor();
        } catch (...) {
        }
    }
}

void Table::setTableName(const QString& name) {
    checkInactive();
    tableName_ = name;
    fieldDefs().clear();
}

void Table::setIndexName(const QString& name) {
    // The same name is still a change when an order by field names is in force, since setting the
    // index has to end that order.
    if (indexName_ == name && indexFieldNames().isEmpty()) return;
    indexName_ = name;
    if (!indexFieldNames().isEmpty()) {
        // The two ways to order exclude each other; the last one set wins.
        const bool wasActive = active();
        if (wasActive) checkBrowseMode();
        setIndexFieldNames(QString());
        // On an open table this path leaves the re-reading of the view to setIndexFieldNames;
        // going on would read the keys a second time.
        if (wasActive) return;
    }
    if (active()) {
        checkBrowseMode();
        // Taken before the view is rebuilt, because cursorApplyView replaces ids_. A bookmark
        // holds the row id and not the position, so it still names the same record in the new
        // order.
        const Bookmark keep = bookmark();
        cursorApplyView();
        viewChanged(keep);
    }
}

void Table::setExclusive(bool b) {
    checkInactive();
    exclusive_ = b;
}

void Table::setReadOnly(bool b) {
    checkInactive();
    readOnly_ = b;
}

QString Table::column(int slot) const {
    return sql::quoteIdentifier(fieldDefs().at(slot).name);
}

QString Table::quotedColumns() const {
    // Once openCursor has filled columnsSql_ the text is reused for every statement. The columns
    // stand in the order of fieldDefs, and readRow counts on that when it assigns results by
    // index.
    if (!columnsSql_.isEmpty()) return columnsSql_;
    QStringList cols;
    for (int i = 0; i < fieldDefs().count(); ++i)
        cols << column(i);
    return cols.join(QStringLiteral(", "));
}

void Table::initFieldDefs() {
    if (tableName_.trimmed().isEmpty()) error(QStringLiteral("No table name given"));
    DriverConnection& d = session();
    const std::vector<ColumnInfo> cols = d.describeTable(tableName_.trimmed());
    columns_ = cols;
    // The name is taken from the table's description when there is one, so that locks and
    // statements use that spelling. Without columns the trimmed name as given has to do.
    table_ = cols.empty() ? tableName_.trimmed() : cols.front().table;
    fieldDefs().clear();
    for (const ColumnInfo& c : cols) {
        FieldType t = c.type;
        if (t == FieldType::Unknown) t = FieldType::Variant;
        FieldDef& def = fieldDefs().add(c.name, t, c.size);
        def.readOnly = c.autoIncrement;
        // Required means that neither the caller nor the database would otherwise supply a value.
        // A NOT NULL text without a default is required; an integer primary key is not, because an
        // insert gives it the row id.
        def.required = c.notNull && !c.hasDefault && !c.autoIncrement && !(c.primaryKey && isIntegerType(t));
        def.noCase = c.noCase;
    }
}

void Table::openCursor() {
    takeCollation();
    DriverConnection& d = session();
    // Field definitions read before opening are kept. closeCursor empties table_, so a reopened
    // table is described afresh.
    if (table_.isEmpty()) initFieldDefs();
    if (!d.tryUseTable(table_, exclusive_)) {
        if (exclusive_)
            error(QStringLiteral("Table \"%1\" is in use and cannot be opened exclusively").arg(table_));
        error(QStringLiteral("Table \"%1\" is opened exclusively by another user").arg(table_));
    }
    // From here on the table use has to be given back if a later step fails, which the catch block
    // does. usedExclusive_ keeps the mode it was taken with, because the release must name the
    // same one.
    tableInUse_ = true;
    usedExclusive_ = exclusive_;
    try {
        rowid_ = d.rowIdExpression();
        qtable_ = d.quoteIdentifier(table_);
        // Emptied first, since quotedColumns would otherwise return the text of the previous
        // opening.
        columnsSql_.clear();
        const QString cols = quotedColumns();
        columnsSql_ = cols;
        // The insert and update statements are stored under masks of column positions. After a
        // reopening the same position may be another column, so none of them may survive.
        insertSql_.clear();
        insertShape_.valid = false;
        updateSql_.clear();
        locateSql_.clear();
        readDefaults(d);
        hasTriggers_ = d.tableHasTriggers(table_);
        selectSql_ = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?").arg(cols, qtable_, rowid_);
        QStringList markers;
        for (int i = 0; i < kBlockSize; ++i)
            markers << QStringLiteral("?");
        // The row id comes first, so the record starts at result column 1 here, while in
        // selectSql_ it starts at 0. IN does not return rows in the order of its list, hence the
        // id is needed to tell them apart.
        blockSql_ = QStringLiteral("SELECT %1, %2 FROM %3 WHERE %1 IN (%4)")
                        .arg(rowid_, cols, qtable_, markers.join(QLatin1Char(',')));
        cursorApplyView();
    } catch (...) {
        releaseTableUse();
        throw;
    }
}

namespace {

// A default that is a plain literal (number, text, NULL, TRUE, FALSE), maybe in parentheses.
bool isConstantDefault(const QString& expr) {
    std::vector<sql::Token> toks;
    try {
        toks = sql::tokenize(expr);
    } catch (const EDatabaseError&) {
        // An expression the tokenizer rejects is treated as computed, which costs a read-back on
        // insert but cannot put a wrong value into the record.
        return false;
    }
    int literals = 0;
    for (const sql::Token& t : toks) {
        const QStringView w = QStringView(expr).mid(t.pos, t.len);
        switch (t.kind) {
        case sql::TokenKind::Space:
        case sql::TokenKind::Comment:
        case sql::TokenKind::LParen:
        case sql::TokenKind::RParen:
            break;
        case sql::TokenKind::Number:
        case sql::TokenKind::String:
            ++literals;
            break;
        case sql::TokenKind::Operator:
            // A sign is allowed, so "-5" counts as one literal. Other operators make the default
            // an expression to be computed.
            if (w != QLatin1String("-") && w != QLatin1String("+")) return false;
            break;
        case sql::TokenKind::Identifier:
            if (w.compare(QLatin1String("NULL"), Qt::CaseInsensitive) != 0 &&
                w.compare(QLatin1String("TRUE"), Qt::CaseInsensitive) != 0 &&
                w.compare(QLatin1String("FALSE"), Qt::CaseInsensitive) != 0)
                return false;
            ++literals;
            break;
        default:
            return false;
        }
    }
    // Exactly one literal is needed: "(-5)" has one and passes, "1 + 2" has two and fails, and an
    // empty expression has none and fails. A name such as CURRENT_TIMESTAMP was already refused
    // above.
    return literals == 1;
}

} // namespace

// Lets the database evaluate the constant defaults once per opening, so that an insert can
// complete its record in memory. Defaults 0 and 'x' become SELECT (0), ('x'), and result column k
// belongs to field slots[k]. Computed defaults are only marked; insertShape then asks for the
// stored row.
void Table::readDefaults(DriverConnection& d) {
    const int n = fieldDefs().count();
    defaults_.assign(size_t(n), Variant::null());
    computedDefault_.assign(size_t(n), false);
    QStringList exprs;
    std::vector<int> slots;
    for (const ColumnInfo& c : columns_) {
        const int s = fieldDefs().indexOf(c.name);
        if (s < 0 || !c.hasDefault) continue;
        if (isConstantDefault(c.defaultExpression)) {
            exprs << QStringLiteral("(%1)").arg(c.defaultExpression);
            slots.push_back(s);
        } else {
            computedDefault_[size_t(s)] = true;
        }
    }
    if (exprs.isEmpty()) return;
    auto st = d.prepare(QStringLiteral("SELECT ") + exprs.join(QStringLiteral(", ")), false);
    if (st->step())
        for (size_t k = 0; k < slots.size(); ++k)
            defaults_[size_t(slots[k])] = st->value(int(k), fieldDefs().at(slots[k]).dataType);
    st->reset();
}

void Table::releaseTableUse() {
    if (!tableInUse_) return;
    // Cleared before the call, so that a second release does nothing, even if this one throws.
    tableInUse_ = false;
    if (connection() && connection()->isConnected())
        connection()->session().releaseTable(table_, usedExclusive_);
}

void Table::closeCursor() {
    // The row lock goes before the table use, and both before table_ is emptied below, because the
    // two calls name the table by it.
    if (rowLocked_ && connection() && connection()->isConnected())
        connection()->session().unlockRow(table_, lockedRow_);
    rowLocked_ = false;
    releaseTableUse();
    ids_.clear();
    keys_.clear();
    cache_.clear();
    order_.clear();
    // -2 means that no fetch came before. Its neighbours are -1 and -3, so no real position looks
    // like the next step of a sequential read; -1 would make position 0 look like one.
    lastFetch_ = -2;
    table_.clear();
    columnsSql_.clear();
    columns_.clear();
    insertSql_.clear();
    insertShape_.valid = false;
    updateSql_.clear();
    locateSql_.clear();
    fieldDefs().clear();
    orderResolved_ = false;
}

QStringList Table::indexNames() {
    // Works on a closed table too, where table_ may be empty and the name as set is used.
    const QString t = table_.isEmpty() ? tableName_.trimmed() : table_;
    QStringList names;
    for (const IndexInfo& ix : session().indexes(t))
        names << ix.name;
    return names;
}

void Table::emptyTable() {
    const QString t = table_.isEmpty() ? tableName_.trimmed() : table_;
    if (t.isEmpty()) error(QStringLiteral("No table name given"));
    // An open edit is settled before the rows disappear; the refresh at the end then brings the
    // view in line with the emptied table.
    if (active()) checkBrowseMode();
    DriverConnection& d = session();
    d.executeNative(QStringLiteral("DELETE FROM %1").arg(d.quoteIdentifier(t)));
    if (active()) refresh();
}

// ---------------------------------------------------------------- view

void Table::resolveOrder() {
    // The index description is read once per order.
    const QString key = indexFieldNames() + QLatin1Char('|') + indexName_;
    if (orderResolved_ && key == orderKey_) return;
    orderKey_ = key;
    orderResolved_ = true;
    order_.clear();
    const QStringList byFields = splitFieldNames(indexFieldNames());
    if (!byFields.isEmpty()) {
        for (const QString& n : byFields) {
            const int s = fieldDefs().indexOf(n);
            if (s < 0) {
                // The order was marked as resolved before the work began. Taking the mark back
                // makes the next call try again and fail again, where it would otherwise accept
                // the half-filled order_.
                orderResolved_ = false;
                error(QStringLiteral("Field '%1' not found in the order \"%2\"").arg(n, indexFieldNames()));
            }
            order_.push_back({s, false, fieldDefs().at(s).noCase, QString()});
        }
        return;
    }
    const QString ixName = indexName_.trimmed();
    // With no index, order_ stays empty and orderBy is left with the row id alone, so the records
    // come in row id order.
    if (ixName.isEmpty() || ixName.compare(QLatin1String("ADS_DEFAULT"), Qt::CaseInsensitive) == 0) return;
    for (const IndexInfo& ix : session().indexes(table_)) {
        if (ix.name.compare(ixName, Qt::CaseInsensitive) != 0 &&
            ix.engineName.compare(ixName, Qt::CaseInsensitive) != 0)
            continue;
        for (int i = 0; i < ix.columns.size(); ++i) {
            const int s = fieldDefs().indexOf(ix.columns[i]);
            if (s < 0) continue;
            const QString coll = ix.collations.value(i);
            // A collation named by the index decides; only without one does the column's own
            // setting count. The collation text goes into ORDER BY while noCase steers
            // orderCompare, so both must describe the same order or the binary search goes astray.
            const bool noCase = coll.isEmpty()
                                    ? fieldDefs().at(s).noCase
                                    : coll.compare(QLatin1String("NOCASE"), Qt::CaseInsensitive) == 0 ||
                                          coll.compare(QLatin1String("QZ_NOCASE"), Qt::CaseInsensitive) == 0;
            order_.push_back({s, ix.descending.value(i), noCase, coll});
        }
        return;
    }
    // The integer key of a table has no index of its own; its name serves as one.
    const int s = fieldDefs().indexOf(ixName);
    if (s >= 0 && isIntegerType(fieldDefs().at(s).dataType)) {
        order_.push_back({s, false, false, QString()});
        return;
    }
    orderResolved_ = false;
    error(QStringLiteral("Index \"%1\" not found for table \"%2\"").arg(ixName, table_));
}

QStringList Table::defaultDetailFields(int count) const {
    // The leading order columns serve as detail fields: with an order of two columns and a count
    // of 1, the first is returned. This reads order_, so resolveOrder has to come first, as it
    // does in cursorApplyView.
    if (int(order_.size()) >= count) {
        QStringList out;
        for (int i = 0; i < count; ++i)
            out << fieldDefs().at(order_[size_t(i)].slot).name;
        return out;
    }
    return Dataset::defaultDetailFields(count);
}

QString Table::orderBy(sql::Target target) const {
    QStringList parts;
    for (const OrderColumn& o : order_) {
        QString p = column(o.slot);
        if (!o.collate.isEmpty()) p += QStringLiteral(" COLLATE ") + o.collate;
        if (o.descending) p += QStringLiteral(" DESC");
        // NULL is the lowest value (as SQLite orders it and the keys are compared here); the
        // server would put it last.
        if (target == sql::Target::PostgreSQL)
            p += o.descending ? QStringLiteral(" NULLS LAST") : QStringLiteral(" NULLS FIRST");
        parts << p;
    }
    // The row id as last column makes the order total: rows with equal keys have a fixed sequence.
    // It is ascending even after descending columns, exactly as compareKey breaks ties.
    parts << rowid_;
    return parts.join(QStringLiteral(", "));
}

QString Table::selectKeys() const {
    // The row id is result column 0, so order column k is read at k + 1 in loadKeys.
    QStringList cols{rowid_};
    for (const OrderColumn& o : order_)
        cols << column(o.slot);
    return cols.join(QStringLiteral(", "));
}

// Builds the view's condition and its parameters together. The filter's come first and the master
// values after them; where_ is reused by loadKeys, isVisible and locateStatement, which all bind
// whereParams_ in this order.
void Table::buildWhere() {
    where_.clear();
    whereParams_.clear();
    viewEmpty_ = false;
    QStringList parts;
    DriverConnection& d = session();
    if (const FilterExpression* f = activeFilter()) {
        FilterSqlSyntax syn;
        syn.target = d.dialect();
        syn.caseSensitiveCollate = d.caseSensitiveCollation();
        syn.caseInsensitiveCollate = d.caseInsensitiveCollation();
        if (d.dialect() == sql::Target::PostgreSQL) syn.likeCollate = d.dialectOptions().textCollation;
        parts << f->toSql(whereParams_, filterOptions(), syn);
    }
    std::vector<int> slots;
    Values values;
    bool empty = false;
    if (masterRange(slots, values, empty)) {
        if (empty) {
            viewEmpty_ = true;
        } else {
            for (size_t i = 0; i < slots.size(); ++i) {
                const FieldDef& def = fieldDefs().at(slots[i]);
                Variant v;
                try {
                    // The master value is converted to the detail column's type first, so that,
                    // say, a number does not get compared with a text column as a number.
                    v = convertLiteral(values[i], def.dataType);
                } catch (const qz::rtl::Exception&) {
                    viewEmpty_ = true; // a master value the detail column cannot hold matches nothing
                    break;
                }
                const QString col = column(slots[i]);
                if (isTextType(def.dataType) && def.noCase) {
                    // The first comparison uses the column's own collation, which an index on the
                    // column can serve, and finds "ABC" for "abc" too; the second keeps only the
                    // exact spelling. Hence two markers and the value bound twice.
                    parts << QStringLiteral("(%1 = ? AND %1 = ? COLLATE %2)")
                                 .arg(col, d.caseSensitiveCollation());
                    whereParams_.push_back(v);
                    whereParams_.push_back(v);
                } else {
                    parts << QStringLiteral("%1 = ?").arg(col);
                    whereParams_.push_back(v);
                }
            }
        }
    }
    where_ = parts.join(QStringLiteral(" AND "));
    // Locate statements contain the text of where_, so they are outdated as soon as it is rebuilt.
    locateSql_.clear();
}

void Table::loadKeys() {
    ids_.clear();
    keys_.clear();
    cache_.clear();
    lastFetch_ = -2;
    if (viewEmpty_) return;
    DriverConnection& d = session();
    QString sql = QStringLiteral("SELECT %1 FROM %2").arg(selectKeys(), qtable_);
    if (!where_.isEmpty()) sql += QStringLiteral(" WHERE ") + where_;
    sql += QStringLiteral(" ORDER BY ") + orderBy(d.dialect());
    auto st = d.prepare(sql, true);
    for (size_t i = 0; i < whereParams_.size(); ++i)
        st->bind(int(i), whereParams_[i]);
    const size_t width = order_.size();
    while (st->step()) {
        ids_.push_back(st->value(0, FieldType::LargeInt).toInt64());
        // The keys lie flat in one array: order column k of row i is at i * width + k. With two
        // order columns, row 3 has entries 6 and 7. Without order columns the array stays empty.
        for (size_t k = 0; k < width; ++k)
            keys_.push_back(st->value(int(k) + 1, fieldDefs().at(order_[k].slot).dataType));
    }
    st->reset();
    if (hasFilterRecordHandler()) {
        // A filter written in code: every record is read and asked.
        std::vector<qint64> ids;
        std::vector<Variant> keys;
        Values row(size_t(fieldDefs().count()), Variant::null());
        for (size_t i = 0; i < ids_.size(); ++i) {
            // Reading upwards lets cursorFetch work in blocks: position 0 is fetched singly,
            // position 1 brings 1 to 64 with one statement, and 65 the next block. ids_ must stay
            // untouched during the loop, so accepted rows are gathered in separate arrays.
            cursorFetch(int(i), row);
            if (!acceptByHandler(row)) continue;
            ids.push_back(ids_[i]);
            for (size_t k = 0; k < width; ++k)
                keys.push_back(keys_[i * width + k]);
        }
        ids_.swap(ids);
        keys_.swap(keys);
        // Positions now mean other rows. The cache may stay, because it is keyed by row id.
        lastFetch_ = -2;
    }
}

void Table::cursorApplyView() {
    // The sequence matters: loadKeys builds its SELECT from order_ and where_, which the two calls
    // before it fill.
    resolveOrder();
    buildWhere();
    loadKeys();
}

// ---------------------------------------------------------------- reading

bool Table::readRow(DriverStatement& st, int firstColumn, Values& out) const {
    const int n = fieldDefs().count();
    if (int(out.size()) < n) out.resize(size_t(n));
    for (int i = 0; i < n; ++i)
        out[size_t(i)] = st.value(firstColumn + i, fieldDefs().at(i).dataType);
    return true;
}

void Table::fetchSingle(qint64 id, Values& out, bool) {
    auto st = session().prepare(selectSql_, true);
    st->bind(0, Variant(static_cast<long long>(id)));
    if (st->step()) {
        readRow(*st, 0, out);
    } else {
        // The record is set to nulls before the exception is thrown; cursorFetch relies on that
        // when it catches the error and shows an empty record.
        out.assign(size_t(fieldDefs().count()), Variant::null());
        st->reset();
        throw EDatabaseError(QStringLiteral("%1: the record was deleted by another user (table %2)")
                                 .arg(displayName(), table_));
    }
    st->reset();
}

void Table::fetchBlock(int pos, bool forward) {
    const int n = int(ids_.size());
    // Reads ahead in the direction of travel. With 130 rows, forward from 100 covers 100 to 129,
    // and backward from 100 covers 37 to 100, a full 64; backward from 10 covers 0 to 10.
    const int from = forward ? pos : std::max(0, pos - kBlockSize + 1);
    const int to = forward ? std::min(n, pos + kBlockSize) : pos + 1;
    auto st = session().prepare(blockSql_, true);
    for (int i = 0; i < kBlockSize; ++i) {
        // The statement has a fixed number of markers, so a short block repeats its last id; IN
        // returns a row once however often it is listed. In the case of 100 to 129, markers 30 to
        // 63 all carry the id at 129.
        const int p = std::min(from + i, to - 1);
        st->bind(i, Variant(static_cast<long long>(ids_[size_t(p)])));
    }
    if (cache_.size() > kCacheLimit) cache_.clear();
    while (st->step()) {
        const qint64 id = st->value(0, FieldType::LargeInt).toInt64();
        Values v(size_t(fieldDefs().count()));
        readRow(*st, 1, v);
        cache_.insert(id, std::move(v));
    }
    st->reset();
}

void Table::cursorFetch(int pos, Values& out) {
    const qint64 id = ids_.at(size_t(pos));
    auto it = cache_.constFind(id);
    if (it == cache_.constEnd()) {
        // A step to a neighbouring position suggests browsing and is worth a block; a jump fetches
        // just the one record.
        const bool sequential = pos == lastFetch_ + 1 || pos == lastFetch_ - 1;
        if (sequential) {
            fetchBlock(pos, pos > lastFetch_);
        } else {
            Values v(size_t(fieldDefs().count()));
            try {
                fetchSingle(id, v, false);
            } catch (const EDatabaseError&) {
                // Deleted by someone else since the view was read: shown empty until refreshed.
            }
            if (cache_.size() > kCacheLimit) cache_.clear();
            cache_.insert(id, std::move(v));
        }
        // Looked up again because the insertions above invalidate the earlier iterator.
        it = cache_.constFind(id);
    }
    lastFetch_ = pos;
    const size_t n = size_t(fieldDefs().count());
    // A block brings no row for an id that has been deleted meanwhile. Such a record is shown as
    // nulls, like one whose single fetch failed.
    if (it == cache_.constEnd()) {
        for (size_t i = 0; i < n && i < out.size(); ++i)
            out[i] = Variant::null();
        return;
    }
    const Values& v = it.value();
    for (size_t i = 0; i < n && i < out.size(); ++i)
        out[i] = v[i];
}

Bookmark Table::cursorBookmark(int pos) const {
    Bookmark b;
    b.id = ids_.at(size_t(pos));
    b.valid = true;
    return b;
}

int Table::cursorFind(const Bookmark& bookmark) {
    if (!bookmark.valid) return -1;
    // The record's order values give its place; the key columns of a record are read once.
    Values v(size_t(fieldDefs().count()));
    auto it = cache_.constFind(bookmark.id);
    if (it != cache_.constEnd()) {
        // The cached copy spares a statement. If it is outdated, the key computed from it may
        // miss, and positionOf then searches by id.
        v = it.value();
    } else {
        try {
            fetchSingle(bookmark.id, v, false);
        } catch (const EDatabaseError&) {
            return -1;
        }
    }
    return positionOf(bookmark.id, keyOf(v));
}

// ---------------------------------------------------------------- positions

Dataset::Values Table::keyOf(const Values& values) const {
    Values k;
    k.reserve(order_.size());
    for (const OrderColumn& o : order_)
        k.push_back(values[size_t(o.slot)]);
    return k;
}

int Table::compareKey(size_t index, const Values& key, qint64 id) const {
    const size_t width = order_.size();
    for (size_t k = 0; k < width; ++k) {
        // Negative means that the row in the view comes before the given key. For a descending
        // column the sign is turned, so that callers can treat the arrays as ascending.
        int c = orderCompare(keys_[index * width + k], key[k], order_[k].noCase, collation());
        if (order_[k].descending) c = -c;
        if (c != 0) return c;
    }
    const qint64 other = ids_[index];
    return other < id ? -1 : (other > id ? 1 : 0);
}

size_t Table::insertionPoint(const Values& key, qint64 id) const {
    const size_t n = ids_.size();
    // Otherwise finds the first row that does not come before the key. With ids 10, 20, 30 and no
    // order columns, id 20 gives 1, where it already stands, and id 35 gives 3 without a search.
    if (n == 0 || compareKey(n - 1, key, id) < 0) return n; // the common case: appended at the end
    size_t lo = 0, hi = n;
    while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        if (compareKey(mid, key, id) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int Table::positionOf(qint64 id, const Values& key) const {
    const size_t at = insertionPoint(key, id);
    if (at < ids_.size() && ids_[at] == id) return int(at);
    // Values changed by someone else since the view was read: look for the id itself.
    for (size_t i = 0; i < ids_.size(); ++i)
        if (ids_[i] == id) return int(i);
    return -1;
}

void Table::insertInView(size_t at, qint64 id, const Values& key) {
    if (ids_.size() == ids_.capacity()) {
        // Room is made for both arrays at once and more than doubled, from 100 rows to 264, so
        // that a run of inserts seldom has to copy them.
        ids_.reserve(ids_.size() * 2 + 64);
        keys_.reserve((ids_.size() * 2 + 64) * order_.size());
    }
    ids_.insert(ids_.begin() + qsizetype(at), id);
    keys_.insert(keys_.begin() + qsizetype(at * order_.size()), key.begin(), key.end());
    // The rows behind the insertion have moved by one, so the last position read no longer says
    // anything about the next one.
    lastFetch_ = -2;
}

void Table::removeFromView(size_t at) {
    ids_.erase(ids_.begin() + qsizetype(at));
    const size_t width = order_.size();
    keys_.erase(keys_.begin() + qsizetype(at * width), keys_.begin() + qsizetype((at + 1) * width));
    lastFetch_ = -2;
}

bool Table::isVisible(qint64 id, const Values& values) {
    if (viewEmpty_) return false;
    if (!where_.isEmpty()) {
        // The database judges the record with the same condition that selected the view, so filter
        // and collation rules cannot differ between the two. The row id takes marker 0, which
        // shifts the view's parameters by one.
        auto st = session().prepare(
            QStringLiteral("SELECT 1 FROM %1 WHERE %2 = ? AND (%3)").arg(qtable_, rowid_, where_), true);
        st->bind(0, Variant(static_cast<long long>(id)));
        for (size_t i = 0; i < whereParams_.size(); ++i)
            st->bind(int(i) + 1, whereParams_[i]);
        const bool found = st->step();
        st->reset();
        if (!found) return false;
    }
    // The handler is asked last, and only about records the condition let through, as in loadKeys.
    return acceptByHandler(values);
}

// ---------------------------------------------------------------- writing

void Table::cursorBeginEdit(int pos, Values& values) {
    const qint64 id = ids_.at(size_t(pos));
    DriverConnection& d = session();
    // Locked first and read afterwards: the other way round, another user could change the record
    // between the two and the edit would start from old values.
    if (!d.tryLockRow(table_, id))
        throw ERecordLocked(
            QStringLiteral("%1: the record is locked by another user (table %2)").arg(displayName(), table_));
    Values fresh(size_t(fieldDefs().count()));
    try {
        fetchSingle(id, fresh, true);
    } catch (...) {
        // rowLocked_ is not set yet, so cursorEndEdit would not release this lock.
        d.unlockRow(table_, id);
        throw;
    }
    cache_.insert(id, fresh);
    for (size_t i = 0; i < fresh.size() && i < values.size(); ++i)
        values[i] = fresh[i];
    lockedRow_ = id;
    rowLocked_ = true;
}

void Table::cursorEndEdit(int) {
    if (!rowLocked_) return;
    rowLocked_ = false;
    if (connection() && connection()->isConnected()) connection()->session().unlockRow(table_, lockedRow_);
}

// Which columns an insert sets and what the database fills in for the others. Records of a run
// of inserts mostly set the same columns, so the last shape is kept and reused while the set is
// the same (opening the table again forgets it).
const Table::InsertShape& Table::insertShape(const Assigned& assigned, sql::Target dialect) {
    InsertShape& shape = insertShape_;
    if (shape.valid && shape.dialect == dialect && shape.assigned == assigned) return shape;
    // Stays invalid until the last member is set, so an exception on the way cannot leave a
    // half-built shape to be reused.
    shape.valid = false;
    const int n = fieldDefs().count();
    // One character per column: with the first and third of three columns set the mask is "101",
    // and "101R" when the stored row is read back. The suffix keeps the two texts of the same
    // column set apart.
    QByteArray mask(n, '0');
    bool readBack = hasTriggers_;
    shape.slots.clear();
    shape.filled.clear();
    shape.rowIdKeys.clear();
    for (int s = 0; s < n; ++s) {
        // Read-only columns, the auto-increment ones, are left to the database even when a value
        // was assigned.
        if (s < int(assigned.size()) && assigned[size_t(s)] && !fieldDefs().at(s).readOnly) {
            mask[s] = '1';
            shape.slots.push_back(s);
            continue;
        }
        // The value of a computed default is known only to the database, so the row must come back
        // with the insert.
        if (computedDefault_[size_t(s)]) readBack = true;
        // The integer key is the row id; the other columns get their defaults.
        if (s < int(columns_.size()) && columns_[size_t(s)].primaryKey &&
            isIntegerType(fieldDefs().at(s).dataType))
            shape.rowIdKeys.push_back(s);
        else
            shape.filled.push_back(s);
    }
    // A server answers the row id with the insert itself (one round trip instead of two).
    if (dialect == sql::Target::PostgreSQL) readBack = true;
    if (readBack) mask += 'R';
    auto sqlIt = insertSql_.constFind(mask);
    if (sqlIt == insertSql_.constEnd()) {
        QStringList cols, marks;
        for (int s : shape.slots) {
            cols << column(s);
            marks << QStringLiteral("?");
        }
        // With no column set, the list form would have empty parentheses, which SQL does not
        // accept.
        QString sql = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(qtable_)
                                     : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                           .arg(qtable_, cols.join(QStringLiteral(", ")),
                                                marks.join(QStringLiteral(", ")));
        if (readBack) sql += QStringLiteral(" RETURNING %1, %2").arg(rowid_, quotedColumns());
        sqlIt = insertSql_.insert(mask, sql);
    }
    shape.sql = sqlIt.value();
    shape.readBack = readBack;
    shape.assigned = assigned;
    shape.dialect = dialect;
    shape.valid = true;
    return shape;
}

// Writes the record and returns its position in the view, or -1 when it was stored but does not
// belong to the view. On success values holds the record as stored; an insert that ends outside
// the view leaves it as it was.
int Table::cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                      const Assigned& assigned) {
    DriverConnection& d = session();
    const int n = fieldDefs().count();
    const QString all = quotedColumns();
    if (inserting) {
        const InsertShape& shape = insertShape(assigned, d.dialect());
        auto st = d.prepare(shape.sql, true);
        for (size_t i = 0; i < shape.slots.size(); ++i)
            st->bind(int(i), values[size_t(shape.slots[i])]);
        qint64 id = 0;
        if (!shape.readBack) {
            while (st->step()) {
            }
            st->reset();
            // Read directly after the insert, before another statement on this connection can
            // change it.
            id = d.lastInsertId();
            // Without conditions on the view the new record is always visible: the buffer
            // becomes the stored row in place (the columns it set are stored as they are).
            if (where_.isEmpty() && !viewEmpty_ && !hasFilterRecordHandler()) {
                // A Null default over a Null value is left as it is (most defaults are Null).
                for (int s : shape.filled)
                    if (!defaults_[size_t(s)].isNull() || !values[size_t(s)].isNull())
                        values[size_t(s)] = defaults_[size_t(s)];
                for (int s : shape.rowIdKeys)
                    values[size_t(s)] = Variant(int(id));
                // The key is taken after the defaults and the row id are filled in, because any of
                // them may be an order column.
                const Values key = keyOf(values);
                const size_t at = insertionPoint(key, id);
                insertInView(at, id, key);
                return int(at);
            }
        }
        // Borrows the storage of the previous insert and hands it back at the end, which saves an
        // allocation per record in a long run of inserts.
        Values stored = std::move(insertRow_);
        stored.assign(size_t(n), Variant());
        if (shape.readBack) {
            if (!st->step()) error(QStringLiteral("Inserting into table %1 returned no record").arg(table_));
            id = st->value(0, FieldType::LargeInt).toInt64();
            readRow(*st, 1, stored);
            while (st->step()) {
            }
            st->reset();
            // RETURNING shows the row as the insert wrote it, without what an AFTER trigger
            // changed later, so the record is read once more.
            if (hasTriggers_) fetchSingle(id, stored, true);
        } else {
            for (int s : shape.slots)
                stored[size_t(s)] = values[size_t(s)];
            for (int s : shape.filled)
                stored[size_t(s)] = defaults_[size_t(s)];
            for (int s : shape.rowIdKeys)
                stored[size_t(s)] = Variant(int(id));
        }
        const Values key = keyOf(stored);
        // The new record is the current one: the buffer holds it, the cache need not.
        if (!isVisible(id, stored)) {
            insertRow_ = std::move(stored);
            return -1;
        }
        // The values are moved one by one so that the vector itself keeps its storage for the next
        // insert.
        for (int s = 0; s < n; ++s)
            values[size_t(s)] = std::move(stored[size_t(s)]);
        insertRow_ = std::move(stored);
        const size_t at = insertionPoint(key, id);
        insertInView(at, id, key);
        return int(at);
    }

    const qint64 id = ids_.at(size_t(pos));
    QByteArray mask(n, '0');
    std::vector<int> slots;
    for (int s = 0; s < n; ++s) {
        if (fieldDefs().at(s).readOnly) continue;
        // Only columns whose value really differs from the old one are written. The mask of these
        // columns picks the statement, so editing the same fields in many records reuses one text.
        if (!values[size_t(s)].identical(oldValues[size_t(s)])) {
            mask[s] = '1';
            slots.push_back(s);
        }
    }
    if (slots.empty()) {
        // Nothing to write, but the lock taken by cursorBeginEdit still has to go.
        cursorEndEdit(pos);
        return pos;
    }
    auto sqlIt = updateSql_.constFind(mask);
    if (sqlIt == updateSql_.constEnd()) {
        QStringList sets;
        for (int s : slots)
            sets << column(s) + QStringLiteral(" = ?");
        sqlIt = updateSql_.insert(mask, QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? RETURNING %4")
                                            .arg(qtable_, sets.join(QStringLiteral(", ")), rowid_, all));
    }
    auto st = d.prepare(sqlIt.value(), true);
    for (size_t i = 0; i < slots.size(); ++i)
        st->bind(int(i), values[size_t(slots[i])]);
    // The row id follows the SET values: with two changed columns they take markers 0 and 1, and
    // the id takes 2.
    st->bind(int(slots.size()), Variant(static_cast<long long>(id)));
    // RETURNING yields a row only if one was updated, so an empty result means that the record is
    // gone.
    if (!st->step()) error(QStringLiteral("The record was deleted by another user (table %1)").arg(table_));
    Values stored(static_cast<size_t>(n));
    readRow(*st, 0, stored);
    while (st->step()) {
    }
    st->reset();
    // Released only after the statement has finished, so no other user can lock the row while it
    // is being written.
    cursorEndEdit(pos);
    for (int s = 0; s < n; ++s)
        values[size_t(s)] = stored[size_t(s)];
    cache_.remove(id);
    const Values key = keyOf(stored);
    bool keySame = true;
    for (size_t k = 0; k < order_.size(); ++k)
        keySame = keySame && keys_[size_t(pos) * order_.size() + k].identical(key[k]);
    // With the keys unchanged and no condition on the view, the record can neither move nor drop
    // out, which spares the visibility query and the shifting of the arrays.
    if (keySame && where_.isEmpty() && !viewEmpty_ && !hasFilterRecordHandler()) return pos;
    // Taken out before the new place is sought, so that the position fits the arrays without it. A
    // row at 2 that belongs behind the row at 5 ends up at 5.
    removeFromView(size_t(pos));
    if (!isVisible(id, stored)) return -1;
    const size_t at = insertionPoint(key, id);
    insertInView(at, id, key);
    return int(at);
}

int Table::cursorDelete(int pos) {
    const qint64 id = ids_.at(size_t(pos));
    DriverConnection& d = session();
    // A lock held by a running edit of this record is used as it is; otherwise one is taken just
    // for the delete. On failure only the latter is returned, and the edit keeps its own.
    const bool own = rowLocked_ && lockedRow_ == id;
    if (!own && !d.tryLockRow(table_, id))
        throw ERecordLocked(
            QStringLiteral("%1: the record is locked by another user (table %2)").arg(displayName(), table_));
    try {
        auto st = d.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?").arg(qtable_, rowid_), true);
        st->bind(0, Variant(static_cast<long long>(id)));
        while (st->step()) {
        }
        st->reset();
    } catch (...) {
        if (!own) d.unlockRow(table_, id);
        throw;
    }
    if (own)
        cursorEndEdit(pos);
    else
        d.unlockRow(table_, id);
    removeFromView(size_t(pos));
    cache_.remove(id);
    // The following record moves up into the same position. Deleting the last of five gives min(4,
    // 3) = 3, and deleting the only one gives -1.
    return std::min(pos, int(ids_.size()) - 1);
}

// The statement of a locate: the view's conditions and one condition per key.
QString Table::locateStatement(const std::vector<int>& slots, const Values& keys, LocateOptions options) {
    DriverConnection& d = session();
    const bool ci = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    QStringList conds;
    for (size_t k = 0; k < slots.size(); ++k) {
        const FieldDef& def = fieldDefs().at(slots[k]);
        const QString col = column(slots[k]);
        const Variant& key = keys[k];
        if (key.isEmptyOrNull()) {
            // In SQL "= NULL" matches nothing, so a null key needs its own condition. It has no
            // marker, and cursorLocate skips its parameter accordingly.
            conds << col + QStringLiteral(" IS NULL");
            continue;
        }
        if (!isTextType(def.dataType)) {
            conds << col + QStringLiteral(" = ?");
            continue;
        }
        const QString cs = d.caseSensitiveCollation(), cins = d.caseInsensitiveCollation();
        // A partial key compares only the beginning: "Mei" becomes substr(column, 1, 3) = ?. The
        // length is part of the text, so keys of different lengths need different statements.
        if (partial)
            conds << QStringLiteral("substr(%1, 1, %2) = ? COLLATE %3")
                         .arg(col)
                         .arg(key.toString().size())
                         .arg(ci ? cins : cs);
        else if (ci)
            conds << (def.noCase ? QStringLiteral("%1 = ?").arg(col)
                                 : QStringLiteral("%1 = ? COLLATE %2").arg(col, cins));
        else if (def.noCase)
            conds << QStringLiteral("(%1 = ? AND %1 = ? COLLATE %2)").arg(col, cs);
        else
            conds << col + QStringLiteral(" = ?");
    }
    QString where = conds.join(QStringLiteral(" AND "));
    // The view's condition stands in front, so its parameters are bound before those of the keys.
    if (!where_.isEmpty()) where = QStringLiteral("(%1) AND ").arg(where_) + where;
    // The view's order together with LIMIT 1 makes the match the first one in the view. The whole
    // record comes along, which saves a fetch afterwards.
    return QStringLiteral("SELECT %1, %2 FROM %3 WHERE %4 ORDER BY %5 LIMIT 1")
        .arg(rowid_, quotedColumns(), qtable_, where, orderBy(session().dialect()));
}

int Table::cursorLocate(const std::vector<int>& slots, const Values& keys, LocateOptions options) {
    // The database knows nothing of a filter written in code, so the base class does the search.
    if (hasFilterRecordHandler()) return Dataset::cursorLocate(slots, keys, options);
    // The database answers, not the view read at open: a view that was empty then may have
    // matching records now.
    if (viewEmpty_) return -1;
    DriverConnection& d = session();
    const bool ci = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    // The statement depends on the key columns, the options and which keys are null.
    QString sig = QString::number(options);
    for (size_t k = 0; k < slots.size(); ++k) {
        // A null key in slot 1 and a partial text key of three characters in slot 2 add ",1n,2p3"
        // to the options. Whatever changes the text in locateStatement must show up here, or a
        // statement for other keys would be reused.
        sig += QLatin1Char(',') + QString::number(slots[k]);
        if (keys[k].isEmptyOrNull())
            sig += QLatin1Char('n');
        else if (partial && isTextType(fieldDefs().at(slots[k]).dataType))
            sig += QLatin1Char('p') + QString::number(keys[k].toString().size());
    }
    auto sqlIt = locateSql_.constFind(sig);
    if (sqlIt == locateSql_.constEnd()) sqlIt = locateSql_.insert(sig, locateStatement(slots, keys, options));
    // The parameters of the conditions locateStatement wrote.
    std::vector<Variant> params = whereParams_;
    for (size_t k = 0; k < slots.size(); ++k) {
        const FieldDef& def = fieldDefs().at(slots[k]);
        const Variant& key = keys[k];
        if (key.isEmptyOrNull()) continue;
        if (!isTextType(def.dataType)) {
            params.push_back(key);
            continue;
        }
        // A text column gets its key as text, so the number 12 is searched for as "12".
        const Variant s(key.toString());
        params.push_back(s);
        // Matches the exact comparison on a case-insensitive column, which locateStatement writes
        // with two markers. The two conditions must stay the same, or the later parameters slip.
        if (!partial && !ci && def.noCase) params.push_back(s);
    }
    auto st = d.prepare(sqlIt.value(), true);
    for (size_t i = 0; i < params.size(); ++i)
        st->bind(int(i), params[i]);
    if (!st->step()) return -1;
    const qint64 id = st->value(0, FieldType::LargeInt).toInt64();
    Values row(size_t(fieldDefs().count()));
    readRow(*st, 1, row);
    st->reset();
    const Values key = keyOf(row);
    int p = positionOf(id, key);
    if (p < 0) {
        // Stored (by another connection) after the view was read: it belongs to the view, since
        // the statement carries the view's conditions, so it takes its place in the order.
        const size_t at = insertionPoint(key, id);
        insertInView(at, id, key);
        p = int(at);
    }
    if (cache_.size() > kCacheLimit) cache_.clear();
    // The caller is likely to read this record next, and it is at hand already; storing it also
    // replaces an older copy.
    cache_.insert(id, std::move(row));
    return p;
}

} // namespace qz::db
