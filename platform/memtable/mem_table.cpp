/*
 * Stores a dataset's records in memory as packed rows and serves them to the Dataset base class by
 * position. rows_ owns the records in storage order, byId_ finds them by identity, and view_ lists
 * those that pass the master link and the filter, in the current sort order. Single edits patch
 * view_ in place and leave the stored positions stale until cursorFind() needs them. Bulk loads
 * meet in takeRecords(), which checks the unique indexes before it replaces anything. Files and
 * streams go through a StreamFormat, and a persistent table is loaded when the cursor opens and
 * saved when it closes.
 */
#include "platform/memtable/mem_table.h"

#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/memtable/stream_format.h"
#include "platform/rtl/conversions.h"
#include "platform/text/line_file.h"

#include <QBuffer>
#include <QFile>
#include <algorithm>
#include <climits>
#include <numeric>

namespace qz::memtable {

using qz::db::Bookmark;
using qz::db::EDatabaseError;
using qz::db::Field;
using qz::db::FieldDef;
using qz::db::FieldKind;
using qz::db::FieldType;
using qz::rtl::Variant;

MemTable::MemTable(qz::rtl::Component* owner)
    : Dataset(owner), builtinFormat_(std::make_unique<BinaryFormat>()) {}

// The table has to close here, while the rows and the format that closeCursor() uses still exist.
// Errors are swallowed because an exception leaving a destructor ends the program.
MemTable::~MemTable() {
    destroying();
    if (active()) {
        // Persistent tables keep their file up to date when they go.
        try {
            close();
        } catch (...) {
        }
    }
}

// ---------------------------------------------------------------- indexes

void MemTable::addIndex(const QString& name, const QString& fields, int options) {
    const QString n = name.trimmed();
    if (n.isEmpty()) error(QStringLiteral("Index without a name"));
    if (findIndex(n)) error(QStringLiteral("Duplicate index name '%1'").arg(n));
    IndexDef d;
    d.name = n;
    d.fields = qz::db::splitFieldNames(fields);
    if (d.fields.isEmpty()) error(QStringLiteral("Index '%1' has no fields").arg(n));
    d.caseInsensitive = options & ixCaseInsensitive;
    d.unique = options & ixUnique;
    d.descending = options & ixDescending;
    if (active()) {
        // On a closed table the field names are not checked yet; openCursor() does that for all
        // indexes.
        indexSlots(d); // raises for unknown fields
        if (d.unique) {
            // checkUniqueAll() goes through indexes_, so the new index has to be in the list
            // before the check and is taken out again if the present records break it.
            indexes_.push_back(d);
            try {
                checkUniqueAll(rows_.size(),
                               [this](size_t r, int slot) { return rows_[r]->record.value(slot); });
            } catch (...) {
                indexes_.pop_back();
                throw;
            }
            return;
        }
    }
    indexes_.push_back(d);
}

void MemTable::deleteIndex(const QString& name) {
    for (auto it = indexes_.begin(); it != indexes_.end(); ++it) {
        if (it->name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) {
            // Compared before the erase, which destroys the definition. If the records are sorted
            // by this index, the order has to be given up along with it.
            const bool current = indexName_.compare(it->name, Qt::CaseInsensitive) == 0;
            indexes_.erase(it);
            if (current) setIndexName(QString());
            return;
        }
    }
    error(QStringLiteral("Index '%1' not found").arg(name));
}

// The pointer leads into indexes_ and is good until an index is added or removed.
const IndexDef* MemTable::findIndex(const QString& name) const {
    for (const IndexDef& d : indexes_)
        if (d.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return &d;
    return nullptr;
}

// Sorting by field names takes precedence over a named index, as in currentOrder(), so no index
// name is reported while field names are set.
QString MemTable::indexName() const {
    return indexFieldNames().isEmpty() ? indexName_ : QString();
}

void MemTable::setIndexName(const QString& name) {
    QString resolved;
    if (!name.trimmed().isEmpty()) {
        // The name is looked up and its fields are checked before anything is assigned, so an
        // unknown index leaves the present order alone.
        const IndexDef* d = findIndex(name);
        if (!d) error(QStringLiteral("Index '%1' not found").arg(name));
        if (active()) indexSlots(*d);
        resolved = d->name;
    }
    indexName_ = resolved;
    // Left in place, the field names would win in currentOrder() and the index would have no
    // effect.
    if (!indexFieldNames().isEmpty()) setIndexFieldNames(QString());
    if (active()) {
        checkBrowseMode();
        // The bookmark holds the record's identity, so the cursor can return to the same record at
        // its new position.
        const Bookmark keep = bookmark();
        cursorApplyView();
        viewChanged(keep);
    }
}

// A slot is the position of a field in fieldDefs(), which is also the position of its value in a
// stored record.
std::vector<int> MemTable::indexSlots(const IndexDef& index) const {
    std::vector<int> out;
    for (const QString& f : index.fields) {
        const int i = fieldDefs().indexOf(f);
        if (i < 0) error(QStringLiteral("Field '%1' of index '%2' not found").arg(f, index.name));
        out.push_back(i);
    }
    return out;
}

// Field names come first and sort ascending with case respected; then comes the named index with
// its own options. An empty result means storage order.
std::vector<MemTable::OrderKey> MemTable::currentOrder() const {
    std::vector<OrderKey> out;
    if (!indexFieldNames().isEmpty()) {
        for (int s : orderSlots())
            out.push_back(OrderKey{s, false, false});
        return out;
    }
    if (indexName_.isEmpty()) return out;
    const IndexDef* d = findIndex(indexName_);
    if (!d) return out;
    for (int s : indexSlots(*d))
        out.push_back(OrderKey{s, d->caseInsensitive, d->descending});
    return out;
}

// Has to order records as sortView() does, because cursorPost() uses it to search a view sorted
// there. Equal keys give false in both directions, as the standard algorithms require.
bool MemTable::rowLess(const Row* a, const Row* b, const std::vector<OrderKey>& order) const {
    for (const OrderKey& k : order) {
        int c = compareValues(a->record.value(k.slot), b->record.value(k.slot), k.caseInsensitive);
        if (k.descending) c = -c;
        if (c != 0) return c < 0;
    }
    return false;
}

// Scans all stored records, also those the filter hides. self is the record being edited and is
// skipped, or a post that leaves the key unchanged would collide with itself; for an insert it is
// null.
void MemTable::checkUnique(const Values& values, const Row* self) const {
    for (const IndexDef& d : indexes_) {
        if (!d.unique) continue;
        const std::vector<int> slots = indexSlots(d);
        for (const auto& r : rows_) {
            if (r.get() == self) continue;
            bool same = true;
            for (int s : slots) {
                if (compareValues(r->record.value(s), values[size_t(s)], d.caseInsensitive) != 0) {
                    same = false;
                    break;
                }
            }
            if (same) {
                QStringList keys;
                for (int s : slots)
                    keys << values[size_t(s)].toString();
                error(QStringLiteral("Key violation: the value '%1' already exists in the unique index '%2'")
                          .arg(keys.join(QLatin1Char(';')), d.name));
            }
        }
    }
}

// Sorts record numbers by key, so equal keys become neighbours and one pass over the pairs finds
// them: keys 5, 3, 5 sort to 3, 5, 5. valueOf lets it check records already stored (addIndex) as
// well as those still waiting (takeRecords).
void MemTable::checkUniqueAll(size_t count, const std::function<Variant(size_t, int)>& valueOf) const {
    for (const IndexDef& d : indexes_) {
        if (!d.unique) continue;
        const std::vector<int> slots = indexSlots(d);
        // The keys unpacked once, not at every comparison of the sort, side by side in one block.
        const size_t width = slots.size();
        std::vector<Variant> keys;
        keys.reserve(count * width);
        for (size_t r = 0; r < count; ++r)
            for (int s : slots)
                keys.push_back(valueOf(r, s));
        // The key of record a starts at a * width: with two fields, record 3 has its values at 6
        // and 7. The direction of the index is ignored, since only equality counts in the end.
        auto cmp = [&](size_t a, size_t b) {
            for (size_t k = 0; k < width; ++k) {
                const int c = compareValues(keys[a * width + k], keys[b * width + k], d.caseInsensitive);
                if (c != 0) return c;
            }
            return 0;
        };
        std::vector<size_t> order(count);
        std::iota(order.begin(), order.end(), size_t(0));
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return cmp(a, b) < 0; });
        for (size_t i = 1; i < order.size(); ++i) {
            if (cmp(order[i - 1], order[i]) == 0) {
                QStringList texts;
                for (size_t k = 0; k < width; ++k)
                    texts << keys[order[i] * width + k].toString();
                error(QStringLiteral("Key violation: the value '%1' occurs twice in the unique index '%2'")
                          .arg(texts.join(QLatin1Char(';')), d.name));
            }
        }
    }
}

// ---------------------------------------------------------------- definitions and opening

void MemTable::initFieldDefs() {
    // Data fields that exist as objects come first; other kinds have no stored value and get no
    // definition. The definitions of the last opening are used just when no field added one, so a
    // table closed and opened again keeps its structure.
    bool fromFields = false;
    for (Field* f : fields()) {
        if (f->fieldKind() != FieldKind::Data) continue;
        if (fieldDefs().indexOf(f->fieldName()) >= 0) continue;
        fieldDefs().add(f->fieldName(), f->dataType(), f->size(), f->required());
        fromFields = true;
    }
    if (fromFields || lastDefs_.isEmpty()) return;
    for (int i = 0; i < lastDefs_.count(); ++i) {
        const FieldDef& d = lastDefs_.at(i);
        FieldDef& n = fieldDefs().add(d.name, d.dataType, d.size, d.required);
        // add() takes four of the attributes, and the others have to be carried over one by one.
        n.precision = d.precision;
        n.readOnly = d.readOnly;
        n.internalCalc = d.internalCalc;
        n.noCase = d.noCase;
    }
}

void MemTable::prepareOpen() {
    // A persistent table without definitions takes those of its file.
    if (!persistent_ || persistentFile_.isEmpty() || !fieldDefs().isEmpty() || fieldCount() > 0 ||
        !QFile::exists(persistentFile_))
        return;
    // A second table reads the file, and just its structure is taken; openCursor() loads the
    // records. The probe has no persistent file of its own, so it does not write one when it goes.
    MemTable probe;
    probe.loadFromFile(persistentFile_, persistentFormat());
    fieldDefs() = probe.fieldDefs();
    // Indexes defined on this table take precedence over those in the file.
    if (indexes_.empty()) indexes_ = probe.indexes_;
}

void MemTable::openCursor() {
    // Auto-increment values are the table's to give.
    for (int i = 0; i < fieldDefs().count(); ++i)
        if (fieldDefs().at(i).dataType == FieldType::AutoInc) fieldDefs().at(i).readOnly = true;
    for (Field* f : fields())
        if (f->fieldKind() == FieldKind::Data && f->dataType() == FieldType::AutoInc) f->setReadOnly(true);
    // Called for its check alone: an index on an unknown field stops the opening here and not at a
    // later sort.
    for (const IndexDef& d : indexes_)
        indexSlots(d);
    // initFieldDefs() falls back on this copy at the next opening.
    lastDefs_ = fieldDefs();
    // Records left from an earlier session must match the definitions.
    for (auto& r : rows_) {
        if (r->record.count() == storedCount()) continue;
        Values v = r->record.values();
        // Fits by position, not by name: three values under five definitions get two Nulls, and
        // surplus values are cut off.
        v.resize(size_t(storedCount()), Variant::null());
        r->record = PackedRecord(v);
    }
    if (persistent_ && !persistentFile_.isEmpty() && !loadingPersistent_ && QFile::exists(persistentFile_)) {
        // While this is set, an opening of this table inside the load does not load again, and a
        // closing does not write the file. It has to be cleared on both ways out.
        loadingPersistent_ = true;
        try {
            loadFromFile(persistentFile_, persistentFormat());
        } catch (...) {
            loadingPersistent_ = false;
            throw;
        }
        loadingPersistent_ = false;
    }
    rebuildView();
}

void MemTable::closeCursor() {
    if (persistent_ && !persistentFile_.isEmpty() && !loadingPersistent_) {
        // A failed save keeps the records, so nothing is lost before the caller knows.
        saveToFile(persistentFile_, persistentFormat());
        persistentSaved_ = true;
    }
    clearRows();
    // Auto-increment numbers start over with the next opening, while nextId_ is not reset here, so
    // record identities go on counting.
    nextAutoInc_ = 1;
}

void MemTable::clearRows() {
    // view_ and byId_ hold plain pointers to rows that rows_ owns, so they are emptied first.
    view_.clear();
    byId_.clear();
    rows_.clear();
    positionsValid_ = true;
}

// ---------------------------------------------------------------- view

bool MemTable::inView(const Row& row) {
    // With a master link, the record must equal the master's value in each linked field. An empty
    // master shows no details, and a Null in a linked field never matches.
    std::vector<int> slots;
    Values master;
    bool masterEmpty = false;
    if (masterRange(slots, master, masterEmpty)) {
        if (masterEmpty) return false;
        for (size_t i = 0; i < slots.size(); ++i) {
            const Variant v = row.record.value(slots[i]);
            if (v.isEmptyOrNull() || compareValues(v, master[i]) != 0) return false;
        }
    }
    if (!activeFilter() && !hasFilterRecordHandler()) return true;
    // Unpacking a whole record is the costly part, so it waits until a filter or a handler really
    // needs the values. Both have to accept the record.
    const Values values = row.record.values();
    return passesFilter(values) && acceptByHandler(values);
}

// Derives view_ from rows_ from scratch. A viewPos of -1 marks a record that is stored but not
// shown, and cursorFind() passes that value on.
void MemTable::rebuildView() {
    view_.clear();
    for (auto& r : rows_)
        r->viewPos = -1;
    std::vector<int> slots;
    Values master;
    bool masterEmpty = false;
    const bool linked = masterRange(slots, master, masterEmpty);
    if (!(linked && masterEmpty)) {
        view_.reserve(rows_.size());
        // Without a link, a filter or a handler every record belongs to the view and inView() need
        // not be asked.
        const bool simple = !linked && !activeFilter() && !hasFilterRecordHandler();
        for (auto& r : rows_)
            if (simple || inView(*r)) view_.push_back(r.get());
    }
    const std::vector<OrderKey> order = currentOrder();
    if (!order.empty()) sortView(order);
    for (size_t i = 0; i < view_.size(); ++i)
        view_[i]->viewPos = int(i);
    positionsValid_ = true;
}

void MemTable::sortView(const std::vector<OrderKey>& order) {
    // The keys unpacked once, not at every comparison, side by side in one block.
    const size_t width = order.size();
    std::vector<Variant> keys;
    keys.reserve(view_.size() * width);
    for (const Row* r : view_)
        for (const OrderKey& k : order)
            keys.push_back(r->record.value(k.slot));
    // Positions are sorted instead of the rows, so that keys can stay where they are. Afterwards
    // at = 2, 0, 1 means that the third row of the old view comes first. The sort is stable, so
    // records with equal keys keep their storage order.
    std::vector<size_t> at(view_.size());
    std::iota(at.begin(), at.end(), size_t(0));
    std::stable_sort(at.begin(), at.end(), [&](size_t a, size_t b) {
        for (size_t k = 0; k < width; ++k) {
            int c = compareValues(keys[a * width + k], keys[b * width + k], order[k].caseInsensitive);
            if (order[k].descending) c = -c;
            if (c != 0) return c < 0;
        }
        return false;
    });
    std::vector<Row*> sorted(view_.size());
    for (size_t i = 0; i < at.size(); ++i)
        sorted[i] = view_[at[i]];
    view_ = std::move(sorted);
}

// Brings just the positions up to date, in one pass when they are next needed and not after each
// post or delete.
void MemTable::renumberView() {
    for (auto& r : rows_)
        r->viewPos = -1;
    for (size_t i = 0; i < view_.size(); ++i)
        view_[i]->viewPos = int(i);
    positionsValid_ = true;
}

void MemTable::cursorApplyView() {
    rebuildView();
}

void MemTable::cursorFetch(int pos, Values& out) {
    view_.at(size_t(pos))->record.valuesInto(out);
}

// Holds the identity and not the position, so it still finds the record after sorting, filtering
// or other edits.
Bookmark MemTable::cursorBookmark(int pos) const {
    Bookmark b;
    b.id = view_.at(size_t(pos))->id;
    b.valid = true;
    return b;
}

// Gives -1 for an invalid bookmark, for a record that is gone and for one outside the view. Posts
// and deletes leave the positions stale, so they are renumbered before one is read.
int MemTable::cursorFind(const Bookmark& bookmark) {
    if (!bookmark.valid) return -1;
    Row* r = byId_.value(bookmark.id, nullptr);
    if (!r) return -1;
    if (!positionsValid_) renumberView();
    return r->viewPos;
}

// ---------------------------------------------------------------- editing

void MemTable::fillAutoInc(Values& values) {
    // An empty value takes the next number, while a given one can move the counter ahead. With 4
    // as the next number, a given 10 makes it 11 and a given 2 leaves it at 4.
    for (int i = 0; i < fieldDefs().count(); ++i) {
        if (fieldDefs().at(i).dataType != FieldType::AutoInc) continue;
        Variant& v = values[size_t(i)];
        if (v.isEmptyOrNull()) {
            v = Variant(int(nextAutoInc_++));
        } else {
            nextAutoInc_ = std::max(nextAutoInc_, v.toInt64() + 1);
        }
    }
}

// Stores a new or edited record and returns its position in the view, or -1 if the filter or the
// master link now hides it. Nothing is changed in rows_ or view_ until the unique indexes have
// been checked.
int MemTable::cursorPost(bool inserting, int pos, Values& values, const Values&, const Assigned&) {
    const size_t stored = size_t(storedCount());
    // Only the first values belong to the stored record; values has to hold at least that many,
    // and those behind them are left as they are.
    Values data(values.begin(), values.begin() + qsizetype(stored));
    Row* self = inserting ? nullptr : view_.at(size_t(pos));
    const qint64 autoIncBefore = nextAutoInc_;
    // Numbered before the unique check, since an index may contain the auto-increment field. If
    // the check fails the counter goes back, so a refused record uses up no number.
    if (inserting) fillAutoInc(data);
    try {
        checkUnique(data, self);
    } catch (...) {
        nextAutoInc_ = autoIncBefore;
        throw;
    }
    Row* row = self;
    if (inserting) {
        // In the natural order a record inserted (not appended) goes before the current one.
        size_t at = rows_.size();
        if (pos >= 0 && pos < int(view_.size())) {
            const Row* cur = view_[size_t(pos)];
            for (size_t i = 0; i < rows_.size(); ++i)
                if (rows_[i].get() == cur) {
                    at = i;
                    break;
                }
        }
        // Each row has its own allocation, so the pointers in view_ and byId_ stay good when rows_
        // moves its elements.
        auto owned = std::make_unique<Row>(Row{nextId_++, PackedRecord(data), -1});
        row = owned.get();
        rows_.insert(rows_.begin() + qsizetype(at), std::move(owned));
        byId_.insert(row->id, row);
    } else {
        row->record = PackedRecord(data);
        // The new values may change the record's place or exclude it, so it leaves the view and is
        // put back below. The search there also relies on the rest being sorted.
        view_.erase(view_.begin() + pos);
    }
    // Hands the stored values back, so the caller sees an auto-increment number given here. The
    // record is packed already and data is no longer needed.
    for (size_t i = 0; i < stored; ++i)
        values[i] = std::move(data[i]);
    // Set before the early return, since the positions behind the gap have shifted even if the
    // record does not come back.
    positionsValid_ = false;
    if (!inView(*row)) return -1;
    const std::vector<OrderKey> order = currentOrder();
    size_t at;
    if (!order.empty()) {
        // Places the record behind those with an equal key: a 2 posted into 1, 2, 2, 3 lands at
        // position 3.
        at = size_t(std::upper_bound(view_.begin(), view_.end(), row,
                                     [&](const Row* a, const Row* b) { return rowLess(a, b, order); }) -
                    view_.begin());
    } else {
        // Without an order, an edited record returns to the gap it left and an inserted one goes
        // before the current record. A position past the end is brought back to it: 7 in a view of
        // 4 becomes 4.
        at = size_t(std::clamp(pos, 0, int(view_.size())));
    }
    view_.insert(view_.begin() + qsizetype(at), row);
    return int(at);
}

// Returns where the cursor stands next: on the record that moved up, or on the last one. Deleting
// position 2 of three records gives 1, and deleting the only record gives -1.
int MemTable::cursorDelete(int pos) {
    Row* row = view_.at(size_t(pos));
    // The pointers leave view_ and byId_ first, because erasing the element of rows_ destroys the
    // row.
    view_.erase(view_.begin() + pos);
    byId_.remove(row->id);
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        if (it->get() == row) {
            rows_.erase(it);
            break;
        }
    }
    positionsValid_ = false;
    return std::min(pos, int(view_.size()) - 1);
}

// ---------------------------------------------------------------- records

void MemTable::emptyTable() {
    if (!active()) {
        clearRows();
        return;
    }
    // A pending edit refers to a record that is about to go, so it is cancelled first.
    cancel();
    clearRows();
    viewChanged(Bookmark());
}

// While the table is open, this and the next two methods count in the view, filtered and sorted.
// While it is closed there is no view and they count in storage order.
int MemTable::storedRecordCount() const {
    return active() ? int(view_.size()) : int(rows_.size());
}

MemTable::Values MemTable::storedRecord(int index) const {
    return (active() ? view_.at(size_t(index)) : rows_.at(size_t(index)).get())->record.values();
}

qint64 MemTable::storedRecordId(int index) const {
    return active() ? view_.at(size_t(index))->id : rows_.at(size_t(index))->id;
}

// Unpacks one value and not the whole record. It reads the view, and both a wrong position and a
// wrong field index raise std::out_of_range.
Variant MemTable::valueAt(int pos, int defIndex) const {
    const Row* r = view_.at(size_t(pos));
    if (defIndex < 0 || defIndex >= r->record.count()) throw std::out_of_range("MemTable::valueAt");
    return r->record.value(defIndex);
}

// Fits each record to the definitions (short ones are filled with Null, long ones cut), gives
// auto-increment numbers and packs it. The old records stay until takeRecords() has accepted the
// new ones, and the counter returns to its former value on failure.
void MemTable::replaceRecords(std::vector<Values>&& records, const std::vector<qint64>& ids) {
    if (active()) cancel();
    const size_t stored = size_t(storedCount());
    const qint64 autoIncBefore = nextAutoInc_;
    std::vector<PackedRecord> packed;
    packed.reserve(records.size());
    try {
        // Numbered before they are packed, so that no record is packed twice.
        for (Values& v : records) {
            v.resize(stored, Variant::null());
            fillAutoInc(v);
            packed.emplace_back(v);
            Values().swap(v); // its texts go at once
        }
    } catch (...) {
        nextAutoInc_ = autoIncBefore;
        throw;
    }
    records.clear();
    takeRecords(std::move(packed), ids, autoIncBefore);
}

void MemTable::replacePackedRecords(std::vector<PackedRecord>&& records, const std::vector<qint64>& ids) {
    if (active()) cancel();
    const int stored = storedCount();
    bool autoInc = false;
    for (int i = 0; i < stored; ++i)
        autoInc = autoInc || fieldDefs().at(i).dataType == FieldType::AutoInc;
    const qint64 autoIncBefore = nextAutoInc_;
    try {
        for (PackedRecord& r : records) {
            // A record of the right length without auto-increment fields is taken as it is;
            // unpacking and packing it again would change nothing.
            if (r.count() == stored && !autoInc) continue;
            Values v = r.values();
            v.resize(size_t(stored), Variant::null());
            fillAutoInc(v);
            r = PackedRecord(v);
        }
    } catch (...) {
        nextAutoInc_ = autoIncBefore;
        throw;
    }
    takeRecords(std::move(records), ids, autoIncBefore);
}

// The common end of both replace methods. The unique check runs while the old records are still in
// place, so a violation leaves the table as it was. autoIncBefore is the counter from before the
// caller numbered the new records.
void MemTable::takeRecords(std::vector<PackedRecord>&& records, const std::vector<qint64>& ids,
                           qint64 autoIncBefore) {
    try {
        checkUniqueAll(records.size(), [&records](size_t r, int slot) { return records[r].value(slot); });
    } catch (...) {
        nextAutoInc_ = autoIncBefore;
        throw;
    }
    clearRows();
    rows_.reserve(records.size());
    byId_.reserve(qsizetype(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
        // Identity 0 marks a record that still needs one; it stands in for missing and negative
        // identities.
        qint64 id = i < ids.size() ? ids[i] : 0;
        if (id <= 0 || byId_.contains(id)) id = 0;
        rows_.push_back(std::make_unique<Row>(Row{id, std::move(records[i]), -1}));
    }
    records.clear();
    // Two passes: the given identities first push nextId_ beyond themselves, and then the others
    // are numbered. With identities 0 and 7 and nextId_ at 3, the counter goes to 8 and the first
    // record gets 8, so it cannot take 7.
    for (auto& r : rows_) {
        if (r->id > 0) {
            byId_.insert(r->id, r.get());
            nextId_ = std::max(nextId_, r->id + 1);
        }
    }
    for (auto& r : rows_) {
        if (r->id == 0) {
            r->id = nextId_++;
            byId_.insert(r->id, r.get());
        }
    }
    // A closed table just keeps the rows; openCursor() fits them to the definitions and builds the
    // view.
    if (!active()) return;
    rebuildView();
    // During the load inside openCursor() the notice is left out; the view is built once more at
    // the end of the opening.
    if (!loadingPersistent_) viewChanged(Bookmark());
}

void MemTable::copyFieldDefs(const qz::db::Dataset& source) {
    checkInactive();
    qz::db::FieldDefs defs;
    // Existing fields describe the source better than its definitions and are preferred; of these
    // just name, type and size are taken.
    if (source.fieldCount() > 0) {
        for (Field* f : source.fields()) {
            if (defs.indexOf(f->fieldName()) >= 0) continue;
            defs.add(f->fieldName(), f->dataType(), f->size());
        }
    } else {
        defs = source.fieldDefs();
    }
    const QList<Field*> own = fields();
    qDeleteAll(own);
    clearRows();
    // Otherwise initFieldDefs() could bring the old structure back at the next opening.
    lastDefs_.clear();
    fieldDefs() = defs;
    // A field that was read-only in the source must accept values here. openCursor() makes
    // auto-increment fields read-only again.
    for (int i = 0; i < fieldDefs().count(); ++i)
        fieldDefs().at(i).readOnly = false;
}

void MemTable::loadFromDataset(qz::db::Dataset& source, bool structure) {
    if (&source == this) error(QStringLiteral("Cannot copy a table into itself"));
    if (structure) {
        // copyFieldDefs() demands a closed table.
        close();
        copyFieldDefs(source);
    }
    if (!active()) open();
    if (!source.active()) source.open();
    // Per own definition: the source field it takes its value from.
    std::vector<Field*> from;
    for (int i = 0; i < fieldDefs().count(); ++i)
        from.push_back(source.findField(fieldDefs().at(i).name));
    std::vector<PackedRecord> records;
    // The source's controls are switched off for the scan and on again on both ways out. After a
    // full scan its cursor returns to the record it was on, if that can still be found.
    source.disableControls();
    const Bookmark keep = source.bookmark();
    try {
        source.first();
        while (!source.eof()) {
            Values v(size_t(storedCount()), Variant::null());
            for (size_t i = 0; i < from.size(); ++i) {
                if (!from[i]) continue;
                v[i] = convert(from[i]->value(), fieldDefs().at(int(i)));
            }
            records.emplace_back(v);
            source.next();
        }
        if (keep.valid && source.bookmarkValid(keep)) source.setBookmark(keep);
    } catch (...) {
        source.enableControls();
        throw;
    }
    source.enableControls();
    // The records were gathered apart, so an error while reading or converting leaves those
    // present at the start of the scan in place.
    replacePackedRecords(std::move(records));
}

// Brings a value into the form its field stores. Too long text is cut silently, while a number out
// of range or text that does not parse raises. Both Empty and Null become Null.
Variant MemTable::convert(const Variant& v, const FieldDef& def) {
    using Kind = Variant::Kind;
    if (v.isEmptyOrNull()) return Variant::null();
    const FieldType t = def.dataType;
    if (qz::db::isTextType(t)) {
        // Text that needs no cutting is returned as it is. A size of 0 means no limit; with size
        // 3, 'abcd' becomes 'abc'.
        if (v.isString() && !(qz::db::isSizedTextType(t) && def.size > 0 && v.stringRef().size() > def.size))
            return v;
        QString s = v.kind() == Kind::Bytes ? QString::fromUtf8(v.toBytes()) : v.toString();
        if (qz::db::isSizedTextType(t) && def.size > 0 && s.size() > def.size) s.truncate(def.size);
        return Variant(std::move(s));
    }
    const bool text = v.isString();
    const QString s = text ? v.stringRef().trimmed() : QString();
    // Blank text counts as Null for every type but text, blobs included.
    if (text && s.isEmpty()) return Variant::null();
    if (qz::db::isIntegerType(t)) {
        const qint64 n = text ? qz::rtl::StrToInt64(s) : v.toInt64();
        // The range is checked at 64 bits before narrowing: as a short, 70000 would silently turn
        // into 4464. The starting limits serve Integer and AutoInc.
        qint64 lo = INT_MIN, hi = INT_MAX;
        if (t == FieldType::SmallInt)
            lo = -32768, hi = 32767;
        else if (t == FieldType::Word)
            lo = 0, hi = 65535;
        else if (t == FieldType::LargeInt)
            lo = LLONG_MIN, hi = LLONG_MAX;
        if (n < lo || n > hi)
            throw EDatabaseError(
                QStringLiteral("%1 is not a valid value for field '%2'. The allowed range is %3 to %4")
                    .arg(n)
                    .arg(def.name)
                    .arg(lo)
                    .arg(hi));
        if (t == FieldType::LargeInt) return Variant(static_cast<long long>(n));
        if (t == FieldType::SmallInt) return Variant(short(n));
        return Variant(int(n));
    }
    if (t == FieldType::Boolean) return Variant(text ? qz::rtl::StrToBool(s) : v.toBool());
    if (t == FieldType::Currency) return Variant(text ? qz::rtl::StrToCurr(s) : v.toCurrency());
    if (qz::db::isFloatType(t)) return Variant(text ? qz::rtl::StrToFloat(s) : v.toDouble());
    if (qz::db::isDateTimeType(t)) {
        qz::rtl::TDateTime d;
        if (text) {
            // ISO text is tried first, the form in which MemSql stores dates in SQLite and gets
            // them back; other text is read by StrToDateTime().
            if (!qz::db::isoToDateTime(s, d)) d = qz::rtl::StrToDateTime(s);
        } else {
            d = v.toDateTime();
        }
        // Every kind is checked here, not only when it is read: a value no text can show (NaN,
        // 1e300) would otherwise make every later read of the field fail.
        if (t == FieldType::Date)
            d = qz::rtl::datePart(d);
        else if (t == FieldType::Time)
            d = qz::rtl::timePart(d);
        else
            (void)qz::rtl::datePart(d);
        return Variant::fromDate(d);
    }
    // Text goes into a blob as UTF-8, the counterpart of reading bytes as UTF-8 for a text field
    // above.
    if (qz::db::isBlobType(t)) return v.kind() == Kind::Bytes ? v : Variant(v.toString().toUtf8());
    return v;
}

// ---------------------------------------------------------------- streams

StreamFormat* MemTable::defaultFormat() const {
    // The constructor creates the built-in format, so callers get a usable one even if none was
    // set.
    return defaultFormat_ ? defaultFormat_.data() : builtinFormat_.get();
}

void MemTable::loadFromBytes(const QByteArray& bytes, StreamFormat* format, const QString& sourceName) {
    (format ? format : defaultFormat())
        ->load(*this, bytes, sourceName.isEmpty() ? displayName() : sourceName);
}

QByteArray MemTable::saveToBytes(StreamFormat* format) {
    return (format ? format : defaultFormat())->save(*this);
}

void MemTable::loadFromFile(const QString& fileName, StreamFormat* format) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        error(QStringLiteral("Cannot open the file %1: %2").arg(fileName, file.errorString()));
    (format ? format : defaultFormat())->loadFromDevice(*this, file, fileName);
}

void MemTable::saveToFile(const QString& fileName, StreamFormat* format) {
    // The whole content is built before the file is touched, so an error in the format leaves the
    // existing file alone.
    const QByteArray bytes = saveToBytes(format);
    try {
        qz::text::writeFileAtomic(fileName, bytes);
    } catch (const qz::text::TextFileError& e) {
        throw EDatabaseError(e.message());
    }
}

void MemTable::loadFromStream(QIODevice& device, StreamFormat* format, const QString& sourceName) {
    (format ? format : defaultFormat())
        ->loadFromDevice(*this, device, sourceName.isEmpty() ? displayName() : sourceName);
}

void MemTable::saveToStream(QIODevice& device, StreamFormat* format) {
    const QByteArray bytes = saveToBytes(format);
    // A closed device is opened here and stays open afterwards; one that is already open is
    // written from its present position.
    if (!device.isOpen() && !device.open(QIODevice::WriteOnly))
        error(QStringLiteral("Cannot write the stream"));
    // Writing fewer bytes than given counts as a failure, not just the -1 of an error.
    if (device.write(bytes) != bytes.size())
        error(QStringLiteral("Writing the stream failed: %1").arg(device.errorString()));
}

} // namespace qz::memtable
