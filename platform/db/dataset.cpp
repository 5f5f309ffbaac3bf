/*
 * Keeps a current record over a storage reached through the cursor functions, and supplies an
 * in-memory storage as their default. Field objects work on slots of buf_: open() lays out the
 * slots and fetches the first record, navigation goes through moveTo() and fetchCurrent(), and an
 * edit stays in buf_ until post() hands it to cursorPost(). Filter, order and master link shape
 * the view, which cursorApplyView() rebuilds before viewChanged() settles the position. Navigation
 * and view setters first end a pending edit through checkBrowseMode().
 */
#include "platform/db/dataset.h"

#include "platform/db/collation.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"

#include <algorithm>
#include <atomic>

namespace qz::db {

using qz::rtl::Variant;

// Reads the decimal record id. Blanks around it are allowed, but a text that is no number or does
// not fit 64 bits leaves id and valid at their defaults.
Bookmark Bookmark::fromString(const QString& s) {
    Bookmark b;
    bool ok = false;
    const qint64 id = s.trimmed().toLongLong(&ok);
    if (ok) {
        b.id = id;
        b.valid = true;
    }
    return b;
}

// Names that CiEqual calls equal have to hash alike, hence the folding before each step: "Name"
// and "NAME" both hash as "name". ASCII letters are folded by adding 32, so the Unicode tables are
// consulted from 0x80 on. Overflow of the product is intended and wraps round.
size_t Dataset::CiHash::operator()(const QString& s) const {
    size_t h = 1469598103934665603ULL;
    for (QChar c : s) {
        char16_t u = c.unicode();
        if (u >= 'A' && u <= 'Z')
            u += 32;
        else if (u >= 0x80)
            u = QChar::toCaseFolded(u);
        h = (h ^ u) * 1099511628211ULL;
    }
    return h;
}

// Field names are mostly ASCII: those compare without Unicode case folding. Names of different
// lengths are never equal without case either.
bool Dataset::CiEqual::operator()(const QString& a, const QString& b) const {
    if (a.size() != b.size()) return false;
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t u = x[i].unicode(), v = y[i].unicode();
        if (u == v) continue;
        // Once a differing pair involves a character outside ASCII, adding 32 no longer folds
        // case, so Qt compares the two names as a whole.
        if (u >= 0x80 || v >= 0x80) return a.compare(b, Qt::CaseInsensitive) == 0;
        if (u >= 'A' && u <= 'Z') u += 32;
        if (v >= 'A' && v <= 'Z') v += 32;
        if (u != v) return false;
    }
    return true;
}

namespace {

// The counter is shared by all datasets of the process and begins at 1, so a stamp identifies one
// state of one dataset's field list. It is atomic because datasets may be created in several
// threads.
quint64 nextFieldsStamp() {
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

Dataset::Dataset(qz::rtl::Component* owner)
    : Component(owner), fieldsStamp_(nextFieldsStamp()), collation_(Collation::get(QString())) {}

Dataset::~Dataset() {
    destroying();
    if (state_ != State::Inactive) {
        // Subclasses close their own cursors in their destructors; what is left is ours.
        state_ = State::Inactive;
    }
    if (masterSource_) QObject::disconnect(masterSource_, nullptr, this, nullptr);
    // The list is copied and emptied before the signals go out, so a handler that registers or
    // removes a source does not disturb the loop. dataSet_ is cleared first, so listeners already
    // find no dataset.
    const QList<QPointer<DataSource>> sources = sources_;
    sources_.clear();
    for (const QPointer<DataSource>& s : sources) {
        if (!s) continue;
        s->dataSet_ = nullptr;
        // Controls and detail datasets learn that the data are gone.
        Q_EMIT s->stateChanged();
        Q_EMIT s->dataChanged(nullptr);
    }
    const QList<Field*> fs = fields_;
    for (Field* f : fs) {
        // Detaching the field before deleting it keeps its destruction from reaching back into
        // this dataset, whose own list is being taken down.
        f->dataset_ = nullptr;
        delete f;
    }
    fields_.clear();
    requiredFields_ = 0;
}

QString Dataset::displayName() const {
    if (!name().isEmpty()) return name();
    // An unnamed dataset reports the last part of its class name in messages: "qz::db::Dataset"
    // becomes "Dataset".
    return QString::fromLatin1(metaObject()->className()).section(QLatin1String("::"), -1);
}

void Dataset::error(const QString& message) const {
    throw EDatabaseError(displayName() + QStringLiteral(": ") + message);
}

void Dataset::checkActive() const {
    if (state_ == State::Inactive) error(QStringLiteral("Cannot perform this operation on a closed dataset"));
}

void Dataset::checkInactive() const {
    if (state_ != State::Inactive) error(QStringLiteral("Cannot perform this operation on an open dataset"));
}

const Collation& Dataset::collation() const {
    return *collation_;
}

void Dataset::setCollationName(const QString& name) {
    collation_ = Collation::get(name);
}

// ---------------------------------------------------------------- fields

void Dataset::addField(Field* f) {
    if (state_ != State::Inactive && !calculating_) {
        // Field objects of an open dataset cannot change; the caller gets a clear error.
        f->dataset_ = nullptr;
        throw EDatabaseError(QStringLiteral("%1: Cannot add field '%2' to an open dataset")
                                 .arg(displayName(), f->fieldName()));
    }
    // Names are unique without regard to case or surrounding blanks, as findField() ignores both.
    // On failure the field is detached and has entered neither fields_ nor the index.
    if (findField(f->fieldName())) {
        f->dataset_ = nullptr;
        throw EDatabaseError(
            QStringLiteral("%1: Duplicate field name '%2'").arg(displayName(), f->fieldName()));
    }
    fields_.append(f);
    // requiredFields_ counts the required fields in the list so that post() can skip its check
    // when there are none. removeField() has to count down in step.
    if (f->required_) ++requiredFields_;
    byName_.emplace(f->fieldName(), f);
    fieldsStamp_ = nextFieldsStamp();
}

void Dataset::removeField(Field* f) {
    if (fields_.removeOne(f) && f->required_) --requiredFields_;
    // While dropDefaultFields() deletes a whole set, the index is left alone and rebuilt once at
    // the end. Until then byName_ may still hold pointers to deleted fields, so nothing may look
    // up names in between.
    if (!droppingFields_) rebuildNameIndex();
    // The definition of a calculated field goes with the field. The remaining definitions are
    // copied into a new list, and assigning d to the added entry carries over the properties that
    // add() does not take as arguments.
    if (calcFieldDefs_.indexOf(f->fieldName()) < 0) return;
    FieldDefs kept;
    for (int i = 0; i < calcFieldDefs_.count(); ++i) {
        const FieldDef& d = calcFieldDefs_.at(i);
        if (d.name.compare(f->fieldName(), Qt::CaseInsensitive) != 0)
            kept.add(d.name, d.dataType, d.size, d.required) = d;
    }
    calcFieldDefs_ = kept;
}

void Dataset::rebuildNameIndex() {
    fieldsStamp_ = nextFieldsStamp();
    byName_.clear();
    for (Field* f : fields_)
        byName_.emplace(f->fieldName(), f);
}

// Tries the name as given first, so the usual case costs one lookup. The trimmed form is tried
// just when trimming shortened the name.
Field* Dataset::findField(const QString& name) const {
    auto it = byName_.find(name);
    if (it != byName_.end()) return it->second;
    const QString t = name.trimmed();
    if (t.size() != name.size()) {
        it = byName_.find(t);
        if (it != byName_.end()) return it->second;
    }
    return nullptr;
}

Field* Dataset::fieldByName(const QString& name) const {
    Field* f = findField(name);
    if (!f) error(QStringLiteral("Field '%1' not found").arg(name));
    return f;
}

Variant Dataset::fieldValue(const QString& name) const {
    return fieldByName(name)->value();
}
void Dataset::setFieldValue(const QString& name, const Variant& value) {
    fieldByName(name)->setValue(value);
}

QStringList Dataset::fieldNames() const {
    QStringList n;
    for (Field* f : fields_)
        n << f->fieldName();
    return n;
}

void Dataset::updateFieldDefs() {
    // An open dataset keeps its definitions, because the slots of the bound fields are positions
    // in that list.
    if (active()) return;
    fieldDefs_.clear();
    initFieldDefs();
}

void Dataset::createFieldsForDefs() {
    checkInactive();
    if (fieldDefs_.isEmpty()) initFieldDefs();
    for (int i = 0; i < fieldDefs_.count(); ++i) {
        const FieldDef& d = fieldDefs_.at(i);
        // Fields that exist already are kept, so the call can be repeated. The ones created here
        // are not marked default_, so they outlive close(), unlike those made by bindFields().
        if (findField(d.name)) continue;
        Field* f = new Field(this, d.name, d.dataType, d.size,
                             d.internalCalc ? FieldKind::InternalCalc : FieldKind::Data);
        f->setReadOnly(d.readOnly);
        f->setRequired(d.required);
    }
}

void Dataset::bindFields() {
    // Without fields of its own the dataset gets one per definition for as long as it is open.
    // default_ marks them for dropDefaultFields().
    if (fields_.isEmpty()) {
        for (int i = 0; i < fieldDefs_.count(); ++i) {
            const FieldDef& d = fieldDefs_.at(i);
            Field* f = new Field(this, d.name, d.dataType, d.size, FieldKind::Data);
            f->default_ = true;
            f->setReadOnly(d.readOnly);
            // A read-only column is not demanded from the user, who could not fill it in.
            f->setRequired(d.required && !d.readOnly);
        }
    }
    // Data fields take the position of their definition as slot; the other kinds follow behind.
    // With 5 definitions, one lookup and one calculated field the slots are 0 to 4, 5 and 6, and
    // buf_ has 7 entries. Comparing a slot with the stored count is how later code tells the two
    // groups apart.
    int next = fieldDefs_.count();
    hasInternalCalc_ = false;
    internalValues_.clear();
    for (Field* f : fields_) {
        if (f->kind_ == FieldKind::InternalCalc) hasInternalCalc_ = true;
        if (f->kind_ == FieldKind::Data) {
            const int i = fieldDefs_.indexOf(f->fieldName());
            if (i < 0) error(QStringLiteral("Field '%1' not found").arg(f->fieldName()));
            f->slot_ = i;
            if (fieldDefs_.at(i).readOnly) f->readOnly_ = true;
        } else {
            f->slot_ = next++;
        }
    }
    buf_.assign(size_t(next), Variant::null());
    old_.assign(size_t(next), Variant::null());
    oldAllNull_ = true;
    assigned_.assign(size_t(fieldDefs_.count()), false);
}

void Dataset::dropDefaultFields() {
    // Deleting a field takes it out of fields_, so the loop runs over a copy. The remaining fields
    // lose their slot, which has meaning just while the dataset is open.
    const QList<Field*> fs = fields_;
    droppingFields_ = true;
    for (Field* f : fs)
        if (f->default_) delete f;
    droppingFields_ = false;
    rebuildNameIndex();
    for (Field* f : fields_)
        f->slot_ = -1;
}

void Dataset::clearFields() {
    if (state_ != State::Edit && state_ != State::Insert)
        error(QStringLiteral("Dataset not in edit or insert mode"));
    // Goes through setValue(), so each cleared field counts as a change. Fields that are null
    // already are passed over and cause no change.
    for (Field* f : fields_)
        if (f->kind_ == FieldKind::Data && !f->readOnly_ && !f->isNull()) f->setValue(Variant::null());
}

// ---------------------------------------------------------------- open / close

void Dataset::open() {
    if (active()) return;
    if (beforeOpen) beforeOpen(*this);
    prepareOpen();
    if (fieldDefs_.isEmpty()) initFieldDefs();
    filterBound_ = false;
    try {
        // Fields have to be bound while the state is still inactive, as addField() refuses them on
        // an open dataset. openCursor() in turn needs the slots and the buffer size. A failure in
        // any of these steps closes the cursor and removes the default fields again.
        bindFields();
        state_ = State::Browse;
        openCursor();
    } catch (...) {
        state_ = State::Inactive;
        try {
            closeCursor();
        } catch (...) {
        }
        dropDefaultFields();
        throw;
    }
    rememberMaster();
    // The first record becomes current with bof_ set. eof_ is set at this point just for an empty
    // result, where pos_ is -1.
    pos_ = cursorCount() > 0 ? 0 : -1;
    bof_ = true;
    eof_ = pos_ < 0;
    modified_ = false;
    fetchCurrent();
    if (afterOpen) afterOpen(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::close() {
    if (!active()) return;
    if (beforeClose) beforeClose(*this);
    // A pending edit is dropped, not posted. The storage is told that the edit of this record has
    // ended; a record being inserted has not reached the storage yet and needs no such call.
    if (state_ == State::Edit) {
        try {
            cursorEndEdit(pos_);
        } catch (...) {
        }
    }
    state_ = State::Inactive;
    try {
        closeCursor();
    } catch (...) {
        // The default fields go even when the cursor fails to close, because the state is inactive
        // already and the next open() creates them anew.
        dropDefaultFields();
        throw;
    }
    dropDefaultFields();
    internalValues_.clear();
    pos_ = -1;
    bof_ = eof_ = true;
    modified_ = false;
    filterBound_ = false;
    lastMasterValues_.clear();
    if (afterClose) afterClose(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::refresh() {
    checkActive();
    checkBrowseMode();
    if (beforeRefresh) beforeRefresh(*this);
    // The bookmark is taken after checkBrowseMode(), which may have moved the record by posting
    // it. viewChanged() returns to that record, or to the first one if it is gone.
    const Bookmark keep = bookmark();
    internalValues_.clear();
    cursorRefresh();
    viewChanged(keep);
    if (afterRefresh) afterRefresh(*this);
}

// ---------------------------------------------------------------- navigation

int Dataset::recordCount() const {
    if (!active()) return 0;
    return const_cast<Dataset*>(this)->cursorCount();
}

bool Dataset::isEmpty() const {
    if (!active()) return true;
    // A record being inserted counts, so an empty dataset in insert state is not empty.
    return state_ != State::Insert && recordCount() == 0;
}

int Dataset::recNo() const {
    // Record numbers start at 1. A new record has none until it is posted, so insert state gives
    // -1 like a missing record does.
    if (!active() || state_ == State::Insert || pos_ < 0) return -1;
    return pos_ + 1;
}

void Dataset::fetchCurrent() {
    const int n = cursorCount();
    // The view may have shrunk since pos_ was set: position 7 with 5 records left becomes 4, and
    // with none left it becomes -1, which gives a buffer of nulls.
    if (pos_ >= n) pos_ = n - 1;
    if (pos_ < 0) {
        std::fill(buf_.begin(), buf_.end(), Variant::null());
    } else {
        cursorFetch(pos_, buf_);
        // cursorFetch() fills the stored slots. The calculated ones still hold values of the
        // previous record and are cleared here.
        for (size_t i = size_t(storedCount()); i < buf_.size(); ++i)
            buf_[i] = Variant::null();
    }
    calculateFields();
}

void Dataset::calculateFields() {
    // A handler that sets a field comes back here through fieldChanged(); the flag ends that
    // recursion.
    if (calculating_) return;
    const size_t stored = size_t(storedCount());
    if (buf_.size() <= stored && !onCalcFields) return;
    // While editing, internally calculated values are the record's own: they stay.
    const bool editing = state_ == State::Edit || state_ == State::Insert;
    for (Field* f : fields_)
        if (f->slot_ >= int(stored) && !(editing && f->kind_ == FieldKind::InternalCalc))
            buf_[size_t(f->slot_)] = Variant::null();
    // Without a record the calculated fields stay null. An insert into an empty dataset also has
    // pos_ -1, but there the new record in buf_ is calculated.
    if (pos_ < 0 && state_ != State::Insert) return;
    if (!editing) restoreInternalValues();
    calculating_ = true;
    const State saved = state_;
    try {
        for (Field* f : fields_) {
            // A closed or missing lookup dataset leaves the field null instead of raising. Lookups
            // run before onCalcFields, so the handler can use their results.
            if (f->kind_ != FieldKind::Lookup || !f->lookupDataSet_ || !f->lookupDataSet_->active()) continue;
            QList<Variant> keys;
            for (const QString& k : splitFieldNames(f->keyFields_))
                keys << fieldByName(k)->value();
            buf_[size_t(f->slot_)] =
                f->lookupDataSet_->lookup(f->lookupKeyFields_, keys, f->lookupResultField_);
        }
        if (onCalcFields) {
            // The handler runs in a state of its own. Both ways out put the saved state back,
            // otherwise an exception would leave the dataset stuck in CalcFields.
            state_ = State::CalcFields;
            onCalcFields(*this);
        }
    } catch (...) {
        state_ = saved;
        calculating_ = false;
        throw;
    }
    state_ = saved;
    calculating_ = false;
}

// The storage has no column for internally calculated values, so they are kept by record id.
// Indexes count from the first slot behind the stored ones: with 5 stored columns, slot 6 goes to
// kept[1]. post() calls this for the record it has just stored.
void Dataset::keepInternalValues(int pos) {
    if (!hasInternalCalc_) return;
    const Bookmark b = cursorBookmark(pos);
    if (!b.valid) return;
    const size_t stored = size_t(storedCount());
    Values& kept = internalValues_[b.id];
    kept.assign(buf_.size() - stored, Variant::null());
    for (Field* f : fields_)
        if (f->kind_ == FieldKind::InternalCalc && f->slot_ >= int(stored))
            kept[size_t(f->slot_) - stored] = buf_[size_t(f->slot_)];
}

void Dataset::restoreInternalValues() {
    if (!hasInternalCalc_ || internalValues_.empty() || pos_ < 0 || pos_ >= cursorCount()) return;
    const auto it = internalValues_.find(cursorBookmark(pos_).id);
    if (it == internalValues_.end()) return;
    const size_t stored = size_t(storedCount());
    for (Field* f : fields_) {
        // For a stored field this subtraction wraps round to a huge number. The slot test in the
        // condition below excludes it before it is used as an index.
        const size_t at = size_t(f->slot_) - stored;
        if (f->kind_ == FieldKind::InternalCalc && f->slot_ >= int(stored) && at < it->second.size())
            buf_[size_t(f->slot_)] = it->second[at];
    }
}

void Dataset::moveTo(int pos) {
    // beforeScroll still sees the old record, and an exception from it leaves pos_ unchanged. The
    // caller has set bof_ and eof_ already and is responsible for a position inside the view.
    if (beforeScroll) beforeScroll(*this);
    pos_ = pos;
    fetchCurrent();
    if (afterScroll) afterScroll(*this);
    notifyDataChanged(nullptr);
}

void Dataset::first() {
    checkActive();
    checkBrowseMode();
    const int n = cursorCount();
    bof_ = true;
    eof_ = n == 0;
    // An empty dataset has no record to scroll to, so the scroll events do not run; the controls
    // are still told to redraw.
    if (n == 0) {
        pos_ = -1;
        fetchCurrent();
        notifyDataChanged(nullptr);
        return;
    }
    moveTo(0);
}

void Dataset::last() {
    checkActive();
    checkBrowseMode();
    const int n = cursorCount();
    // eof_ is set although the last record is current, so a following next() returns at once.
    eof_ = true;
    bof_ = n == 0;
    if (n == 0) {
        pos_ = -1;
        fetchCurrent();
        notifyDataChanged(nullptr);
        return;
    }
    moveTo(n - 1);
}

void Dataset::next() {
    checkActive();
    checkBrowseMode();
    if (eof_) return;
    const int n = cursorCount();
    // With 3 records, two calls from the first lead to position 2; the third sets eof_ and leaves
    // the last record current. A loop until eof_ therefore visits the last record too.
    if (pos_ + 1 < n) {
        bof_ = false;
        moveTo(pos_ + 1);
    } else {
        eof_ = true;
    }
}

void Dataset::prior() {
    checkActive();
    checkBrowseMode();
    if (bof_) return;
    // Mirrors next(): reaching the first record does not set bof_, the attempt to go before it
    // does.
    if (pos_ > 0) {
        eof_ = false;
        moveTo(pos_ - 1);
    } else {
        bof_ = true;
    }
}

int Dataset::moveBy(int distance) {
    checkActive();
    checkBrowseMode();
    const int n = cursorCount();
    if (n == 0 || distance == 0) return 0;
    // The step is cut at the ends, and the flags tell whether it was cut. At position 7 of 10
    // records a distance of 5 moves to 9, returns 2 and sets eof_, since 12 lies beyond the end.
    int target = std::clamp(pos_ + distance, 0, n - 1);
    const int moved = target - pos_;
    bof_ = distance < 0 && pos_ + distance < 0;
    eof_ = distance > 0 && pos_ + distance >= n;
    if (moved != 0) moveTo(target);
    return moved;
}

void Dataset::setRecNo(int recNo) {
    checkActive();
    checkBrowseMode();
    const int n = cursorCount();
    // A number outside 1 to n is ignored without an error, and the position stays.
    if (recNo < 1 || recNo > n) return;
    bof_ = eof_ = false;
    moveTo(recNo - 1);
}

// ---------------------------------------------------------------- editing

void Dataset::edit() {
    checkActive();
    if (state_ == State::Edit || state_ == State::Insert) return;
    if (!canModifyData()) error(QStringLiteral("Cannot modify a read-only dataset"));
    // Editing with no current record starts a new one instead of raising.
    if (cursorCount() == 0 || pos_ < 0) {
        append();
        return;
    }
    if (beforeEdit) beforeEdit(*this);
    // The storage receives buf_ by reference and may bring it up to date, so the calculated fields
    // are worked out again afterwards. state_ is still Browse during that, which lets
    // calculateFields() restore the kept internal values.
    cursorBeginEdit(pos_, buf_);
    try {
        calculateFields();
    } catch (...) {
        cursorEndEdit(pos_);
        throw;
    }
    // old_ is the record as it was before the edit. It is copied after the steps that may still
    // change buf_, and post() passes it to cursorPost().
    old_ = buf_;
    oldAllNull_ = false;
    state_ = State::Edit;
    modified_ = false;
    if (afterEdit) afterEdit(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::beginInsert(bool append) {
    checkActive();
    checkBrowseMode();
    if (!canModifyData()) error(QStringLiteral("Cannot modify a read-only dataset"));
    if (beforeInsert) beforeInsert(*this);
    const int n = cursorCount();
    appending_ = append;
    // Appending aims behind the last record, inserting at the current one. In an empty view pos_
    // is -1 and the result is 0.
    insertPos_ = append ? n : std::max(0, std::min(pos_, n));
    for (Variant& v : buf_)
        if (!v.isNull()) v = Variant::null();
    // oldAllNull_ records that old_ is already blank, which spares refilling it for each record of
    // a long run of appends.
    if (!oldAllNull_) {
        std::fill(old_.begin(), old_.end(), Variant::null());
        oldAllNull_ = true;
    }
    // Notes which columns receive a value, so that the storage can tell a column set to null from
    // one left untouched.
    assigned_.assign(size_t(storedCount()), false);
    state_ = State::Insert;
    modified_ = false;
    if (append) {
        eof_ = true;
        bof_ = false;
    } else {
        eof_ = bof_ = false;
    }
    try {
        // A new detail record belongs to the master's current record.
        std::vector<int> dslots;
        Values mvals;
        bool mempty = true;
        // When the master has no usable record, nothing is filled in. Otherwise the linked columns
        // get the master's values before onNewRecord runs, so the handler can see and replace
        // them.
        if (masterRange(dslots, mvals, mempty) && !mempty) {
            for (size_t i = 0; i < dslots.size(); ++i) {
                for (Field* f : fields_) {
                    if (f->kind_ == FieldKind::Data && f->slot_ == dslots[i] && !f->readOnly_) {
                        buf_[size_t(f->slot_)] = f->coerce(mvals[i]);
                        assigned_[size_t(f->slot_)] = true;
                    }
                }
            }
        }
        if (onNewRecord) onNewRecord(*this);
        calculateFields();
    } catch (...) {
        // pos_ was not touched by the insert, so fetching again shows the record that was current
        // before.
        state_ = State::Browse;
        fetchCurrent();
        throw;
    }
    if (afterInsert) afterInsert(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::append() {
    beginInsert(true);
}
void Dataset::insert() {
    beginInsert(false);
}

void Dataset::appendRecord(const QList<Variant>& values) {
    append();
    try {
        // Values go by the order of fields_. A read-only or calculated field still uses up its
        // place in the list, and surplus values are ignored.
        for (int i = 0; i < values.size() && i < fields_.size(); ++i) {
            Field* f = fields_[i];
            if (f->kind_ == FieldKind::Data && !f->readOnly_) f->setValue(values[i]);
        }
        post();
    } catch (...) {
        // A record that could not be completed or stored is withdrawn, so the caller does not find
        // the dataset left in insert state.
        cancel();
        throw;
    }
}

void Dataset::post() {
    checkActive();
    if (state_ != State::Edit && state_ != State::Insert) return;
    // Controls write their pending input first, so that beforePost and the required check see the
    // final values.
    for (const QPointer<DataSource>& s : std::as_const(sources_))
        if (s && s->enabled()) Q_EMIT s->updateData();
    if (beforePost) beforePost(*this);
    // An empty text counts as missing, like null. The error leaves the state as it is, so the user
    // can complete the record and post again.
    if (requiredFields_ > 0) {
        for (const Field* f : std::as_const(fields_)) {
            if (f->kind_ == FieldKind::Data && f->required_ && !f->readOnly_ &&
                buf_[size_t(f->slot_)].isEmptyOrNull())
                error(QStringLiteral("Field '%1' must have a value").arg(f->fieldName()));
        }
    }
    const bool inserting = state_ == State::Insert;
    const int before = inserting ? insertPos_ : pos_;
    // If the storage raises, state_ and buf_ are still those of the edit and post() can be
    // repeated. A result of -1 means the record was stored but does not belong to the current
    // view.
    const int newPos = cursorPost(inserting, before, buf_, old_, assigned_);
    state_ = State::Browse;
    modified_ = false;
    const int n = cursorCount();
    bof_ = n == 0;
    eof_ = n == 0;
    if (newPos >= 0) {
        // The storage gave back what it stored: the buffer is the current record already.
        pos_ = newPos;
        // The values have to be kept before the calculation: state_ is Browse again, so
        // calculateFields() clears the internal slots and refills them from what was kept.
        keepInternalValues(newPos);
        calculateFields();
    } else {
        // The record left the view through the filter or the master link, so a neighbour becomes
        // current: if position 3 was posted and 3 records remain, it is position 2.
        pos_ = std::min(before, n - 1);
        fetchCurrent();
    }
    if (afterPost) afterPost(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::cancel() {
    if (state_ != State::Edit && state_ != State::Insert) return;
    if (beforeCancel) beforeCancel(*this);
    // Just an edit has been announced to the storage. A cancelled insert leaves nothing behind
    // there, and pos_ still names the earlier record.
    if (state_ == State::Edit) cursorEndEdit(pos_);
    state_ = State::Browse;
    modified_ = false;
    const int n = cursorCount();
    bof_ = n == 0 || pos_ <= 0;
    eof_ = n == 0;
    fetchCurrent();
    if (afterCancel) afterCancel(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::deleteRecord() {
    checkActive();
    // Deleting a record that was not stored yet means giving it up.
    if (state_ == State::Insert) {
        cancel();
        return;
    }
    if (cursorCount() == 0 || pos_ < 0)
        error(QStringLiteral("Cannot perform this operation on an empty dataset"));
    if (!canModifyData()) error(QStringLiteral("Cannot modify a read-only dataset"));
    if (beforeDelete) beforeDelete(*this);
    // The edit is ended without posting, since its changes would be deleted together with the
    // record.
    if (state_ == State::Edit) {
        cursorEndEdit(pos_);
        state_ = State::Browse;
        modified_ = false;
    }
    // The id has to be read while the record still exists; after cursorDelete() the position
    // belongs to another one.
    if (hasInternalCalc_) internalValues_.erase(cursorBookmark(pos_).id);
    const int p = cursorDelete(pos_);
    const int n = cursorCount();
    pos_ = n == 0 ? -1 : std::clamp(p, 0, n - 1);
    bof_ = pos_ <= 0;
    eof_ = n == 0;
    fetchCurrent();
    if (afterDelete) afterDelete(*this);
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::checkBrowseMode() {
    checkActive();
    if (state_ != State::Edit && state_ != State::Insert) return;
    // Pending input has to arrive before modified_ is tested, because writing it is what may set
    // the flag. An untouched edit or insert is cancelled without being stored, and if post()
    // raises, the operation that called this does not go on.
    for (const QPointer<DataSource>& s : std::as_const(sources_))
        if (s && s->enabled()) Q_EMIT s->updateData();
    if (modified_)
        post();
    else
        cancel();
}

void Dataset::fieldChanged(Field* field) {
    // The order matters: the flags are set before onChange runs, and the calculated fields follow
    // afterwards, so they also reflect what the handler changed. The controls are told last.
    modified_ = true;
    if (state_ == State::Insert && field->slot_ >= 0 && field->slot_ < int(assigned_.size()))
        assigned_[size_t(field->slot_)] = true;
    if (field->onChange) field->onChange(*field);
    if (autoCalcFields_ && (buf_.size() > size_t(storedCount()) || onCalcFields)) calculateFields();
    notifyDataChanged(field);
}

// ---------------------------------------------------------------- search

int Dataset::findPosition(const std::vector<int>& slots, const Values& keys, LocateOptions options,
                          bool& found) {
    // The count is taken before the search because growth is the sign that the storage added a
    // record. If pos_ is 4 and a record is taken in at 2, pos_ becomes 5 and still names the same
    // record.
    const int before = cursorCount();
    const int p = cursorLocate(slots, keys, options);
    found = p >= 0;
    if (found && cursorCount() > before) {
        // The storage took a record into the view at p: the records from p on moved down one.
        if (pos_ >= p) ++pos_;
        if (state_ == State::Insert && insertPos_ >= p) ++insertPos_;
    }
    return p;
}

Dataset::Values Dataset::searchKeys(const QString& what, const QString& keyFields, const QList<Variant>& keyValues,
                                    std::vector<int>& slots) {
    const QStringList names = splitFieldNames(keyFields);
    // Names and values are matched by position, so their numbers must agree. Empty values are
    // turned into null further down, which makes an empty text search for records without a value.
    if (names.isEmpty() || names.size() != keyValues.size())
        error(QStringLiteral("%1: %2 key fields for %3 values").arg(what).arg(names.size()).arg(keyValues.size()));
    Values keys;
    for (int i = 0; i < names.size(); ++i) {
        Field* f = fieldByName(names[i]);
        if (f->kind_ != FieldKind::Data)
            error(QStringLiteral("%1: field '%2' is not a data field").arg(what, f->fieldName()));
        slots.push_back(f->slot_);
        const Variant& v = keyValues[i];
        if (v.isEmptyOrNull())
            keys.push_back(Variant::null());
        else if (isTextType(f->dataType()))
            keys.push_back(Variant(v.toString()));
        else
            keys.push_back(f->coerce(v));
    }
    return keys;
}

bool Dataset::locate(const QString& keyFields, const Variant& keyValue, LocateOptions options) {
    return locate(keyFields, QList<Variant>{keyValue}, options);
}

bool Dataset::locate(const QString& keyFields, const QList<Variant>& keyValues, LocateOptions options) {
    checkActive();
    checkBrowseMode();
    std::vector<int> slots;
    const Values keys = searchKeys(QStringLiteral("Locate"), keyFields, keyValues, slots);
    bool found = false;
    const int p = findPosition(slots, keys, options, found);
    // Without a match the current record stays, and neither the flags nor the scroll events are
    // touched.
    if (!found) return false;
    bof_ = eof_ = false;
    moveTo(p);
    return true;
}

QList<Variant> Dataset::lookupValues(const QString& keyFields, const QList<Variant>& keyValues,
                                     const QString& resultFields) {
    checkActive();
    std::vector<int> slots;
    const Values keys = searchKeys(QStringLiteral("Lookup"), keyFields, keyValues, slots);
    QList<Variant> out;
    const QStringList results = splitFieldNames(resultFields);
    bool found = false;
    const int p = findPosition(slots, keys, 0, found);
    // The caller gets one null per result field, so the results can be read by position whether or
    // not a record was found.
    if (!found) {
        for (int i = 0; i < results.size(); ++i)
            out << Variant::null();
        return out;
    }
    // The found record goes into a buffer of its own. The current record and a running edit are
    // left alone, which is why lookupValues() needs no checkBrowseMode(). Fields that are not
    // stored give null.
    Values row(buf_.size(), Variant::null());
    cursorFetch(p, row);
    for (const QString& r : results) {
        Field* f = fieldByName(r);
        out << (f->kind_ == FieldKind::Data ? row[size_t(f->slot_)] : Variant::null());
    }
    return out;
}

Variant Dataset::lookup(const QString& keyFields, const QList<Variant>& keyValues,
                        const QString& resultField) {
    const QList<Variant> v = lookupValues(keyFields, keyValues, resultField);
    return v.isEmpty() ? Variant::null() : v.first();
}

// ---------------------------------------------------------------- bookmarks

Bookmark Dataset::bookmark() const {
    if (!active() || state_ == State::Insert || pos_ < 0 || pos_ >= recordCount()) return Bookmark();
    return cursorBookmark(pos_);
}

void Dataset::setBookmark(const Bookmark& bm) {
    checkActive();
    checkBrowseMode();
    // An invalid bookmark and one whose record is no longer in the view raise the same error,
    // before the flags or the position change.
    const int p = bm.valid ? cursorFind(bm) : -1;
    if (p < 0) error(QStringLiteral("Record not found"));
    bof_ = eof_ = false;
    moveTo(p);
}

bool Dataset::bookmarkValid(const Bookmark& bm) {
    if (!active() || !bm.valid) return false;
    return cursorFind(bm) >= 0;
}

int Dataset::compareBookmarks(const Bookmark& a, const Bookmark& b) {
    // Bookmarks compare by their position in the current view, not by id. One that is not found
    // counts as -1 and sorts first, so two lost ones compare equal.
    const int pa = a.valid && active() ? cursorFind(a) : -1;
    const int pb = b.valid && active() ? cursorFind(b) : -1;
    return pa < pb ? -1 : (pa > pb ? 1 : 0);
}

// ---------------------------------------------------------------- views

void Dataset::setFilter(const QString& filter) {
    // The text is parsed into a local first. If parsing raises, the previous text and expression
    // stay in force together.
    FilterExpression e = FilterExpression::parse(filter);
    filterText_ = filter;
    filterExpr_ = e;
    filterBound_ = false;
    if (active() && filtered_) {
        checkBrowseMode();
        cursorApplyView();
        // An empty bookmark sends the position to the first record of the new view, whatever was
        // current before.
        viewChanged(Bookmark());
    }
}

void Dataset::setFiltered(bool filtered) {
    if (filtered_ == filtered) return;
    filtered_ = filtered;
    if (active()) {
        checkBrowseMode();
        cursorApplyView();
        viewChanged(Bookmark());
    }
}

void Dataset::setFilterOptions(const FilterOptions& options) {
    filterOptions_ = options;
    if (active() && filtered_) {
        checkBrowseMode();
        cursorApplyView();
        viewChanged(Bookmark());
    }
}

void Dataset::setIndexFieldNames(const QString& names) {
    if (indexFieldNames_ == names) return;
    indexFieldNames_ = names;
    if (active()) {
        checkBrowseMode();
        // A new order keeps the records and changes just their sequence, so the current record is
        // looked up again and stays current.
        const Bookmark keep = bookmark();
        cursorApplyView();
        viewChanged(keep);
    }
}

const FilterExpression* Dataset::activeFilter() const {
    if (!filtered_ || filterExpr_.isEmpty()) return nullptr;
    // Field names are resolved at first use, because the definitions may be unknown when the
    // filter is set. open(), close() and setFilter() reset the flag, since an index is valid just
    // for the definitions it was taken from.
    if (!filterBound_) {
        auto* self = const_cast<Dataset*>(this);
        self->filterExpr_.bind([self](const QString& name) {
            const int i = self->fieldDefs_.indexOf(name);
            if (i < 0)
                self->error(
                    QStringLiteral("Field '%1' not found in filter \"%2\"").arg(name, self->filterText_));
            const FieldDef& d = self->fieldDefs_.at(i);
            FilterField f;
            f.index = i;
            f.type = d.dataType;
            f.sqlName = sql::quoteIdentifier(d.name);
            f.noCaseColumn = d.noCase;
            return f;
        });
        self->filterBound_ = true;
    }
    return &filterExpr_;
}

bool Dataset::passesFilter(const Values& values) const {
    const FilterExpression* f = activeFilter();
    if (!f) return true;
    // The index handed to the function is the one bound in activeFilter(), the position of the
    // column's definition, so values must be laid out in that order.
    return f->matches([&values](int i) { return values[size_t(i)]; }, *collation_, filterOptions_);
}

bool Dataset::acceptByHandler(const Values& values) {
    if (!hasFilterRecordHandler()) return true;
    Values saved;
    // The handler reads the record through the field objects, so the candidate takes the place of
    // buf_ for the call. Calculated slots are null meanwhile. Buffer and state are put back on
    // both ways out, since the current record would otherwise be lost.
    saved.swap(buf_);
    buf_.assign(saved.size(), Variant::null());
    for (size_t i = 0; i < values.size() && i < buf_.size(); ++i)
        buf_[i] = values[i];
    const State st = state_;
    state_ = State::Filter;
    bool accept = true;
    try {
        onFilterRecord(*this, accept);
    } catch (...) {
        state_ = st;
        buf_.swap(saved);
        throw;
    }
    state_ = st;
    buf_.swap(saved);
    return accept;
}

std::vector<int> Dataset::orderSlots() const {
    std::vector<int> out;
    for (const QString& n : splitFieldNames(indexFieldNames_)) {
        // The position of the definition is also the column's index in a stored row. The names are
        // listed by priority, the first one deciding before the next.
        const int i = fieldDefs_.indexOf(n);
        if (i < 0) error(QStringLiteral("Field '%1' not found in the order \"%2\"").arg(n, indexFieldNames_));
        out.push_back(i);
    }
    return out;
}

QStringList Dataset::defaultDetailFields(int count) const {
    const QStringList order = splitFieldNames(indexFieldNames_);
    // With the order fields KUNDE and DATUM and one master field, KUNDE is the detail field. If
    // the order has too few fields, the master's field names are used for the detail as well.
    if (order.size() >= count) return order.mid(0, count);
    return splitFieldNames(masterFields_);
}

bool Dataset::masterRange(std::vector<int>& detailSlots, Values& masterValues, bool& masterEmpty) const {
    detailSlots.clear();
    masterValues.clear();
    masterEmpty = false;
    const QStringList mnames = splitFieldNames(masterFields_);
    // False means the dataset is not linked and shows its records without restriction. True with
    // masterEmpty means it is linked but there is no master record to belong to.
    if (!masterSource_ || mnames.isEmpty()) return false;
    QStringList dnames = splitFieldNames(detailFields_);
    if (dnames.isEmpty()) dnames = defaultDetailFields(int(mnames.size()));
    if (dnames.size() < mnames.size())
        error(QStringLiteral("Master fields \"%1\" have no matching detail fields").arg(masterFields_));
    for (int i = 0; i < mnames.size(); ++i) {
        const int s = fieldDefs_.indexOf(dnames[i]);
        if (s < 0) error(QStringLiteral("Detail field '%1' not found").arg(dnames[i]));
        detailSlots.push_back(s);
    }
    Dataset* m = masterSource_->dataSet();
    // masterValues stays empty in this case although detailSlots is filled, so callers have to
    // test masterEmpty before they index the values. A master in insert state counts as having no
    // record yet.
    if (!masterSource_->enabled() || !m || !m->active() || m->isEmpty() || m->state() == State::Insert) {
        masterEmpty = true;
        return true;
    }
    for (const QString& n : mnames) {
        const Variant v = m->fieldByName(n)->value();
        masterValues.push_back(v);
        // One empty key value is enough to make the detail side empty; records without a value are
        // not treated as belonging to it.
        if (v.isEmptyOrNull()) masterEmpty = true;
    }
    return true;
}

void Dataset::setMasterSource(DataSource* source) {
    if (masterSource_ == source) return;
    if (source && source->dataSet() == this) error(QStringLiteral("A dataset cannot be its own master"));
    if (masterSource_) QObject::disconnect(masterSource_, nullptr, this, nullptr);
    masterSource_ = source;
    lastMasterValues_.clear();
    lastMasterEmpty_ = true;
    if (source) {
        // A null field means that the whole record changed. Changes of a single field matter just
        // when it is a link field. masterFields_ is read when the signal arrives, so
        // setMasterFields() need not connect again.
        QObject::connect(source, &DataSource::dataChanged, this, [this](Field* f) {
            if (f) {
                bool isMasterField = false;
                for (const QString& n : splitFieldNames(masterFields_))
                    isMasterField = isMasterField || f->fieldName().compare(n, Qt::CaseInsensitive) == 0;
                if (!isMasterField) return;
            }
            masterChanged();
        });
        QObject::connect(source, &DataSource::stateChanged, this, [this] { masterChanged(); });
    }
    if (active()) {
        checkBrowseMode();
        cursorApplyView();
        viewChanged(Bookmark());
    }
}

void Dataset::setMasterFields(const QString& names) {
    if (masterFields_ == names) return;
    masterFields_ = names;
    lastMasterValues_.clear();
    if (active()) {
        checkBrowseMode();
        cursorApplyView();
        viewChanged(Bookmark());
    }
}

void Dataset::setDetailFields(const QString& names) {
    if (detailFields_ == names) return;
    detailFields_ = names;
    if (active() && masterSource_) {
        checkBrowseMode();
        cursorApplyView();
        viewChanged(Bookmark());
    }
}

void Dataset::masterChanged() {
    if (!active() || isDestroying()) return;
    std::vector<int> slots;
    Values values;
    bool empty = false;
    if (!masterRange(slots, values, empty)) return;
    // The master also signals when it merely enters or leaves edit state. Identical values must
    // not rebuild the view then, because that would post a pending detail edit and jump to the
    // first record.
    if (empty == lastMasterEmpty_ && values.size() == lastMasterValues_.size()) {
        bool same = true;
        for (size_t i = 0; i < values.size(); ++i)
            same = same && values[i].identical(lastMasterValues_[i]);
        if (same && !lastMasterValues_.empty()) return;
        if (same && empty) return;
    }
    checkBrowseMode();
    cursorApplyView();
    viewChanged(Bookmark());
}

void Dataset::rememberMaster() {
    // Which master values the view was built for.
    std::vector<int> slots;
    Values values;
    bool empty = true;
    if (masterRange(slots, values, empty)) {
        lastMasterValues_ = values;
        lastMasterEmpty_ = empty;
    }
}

void Dataset::viewChanged(const Bookmark& keep) {
    // The master values are noted with each new view, so masterChanged() compares against what the
    // view was built for.
    rememberMaster();
    const int n = cursorCount();
    int p = keep.valid ? cursorFind(keep) : -1;
    // A record that is gone from the view is replaced by the first one, or by -1 in an empty view.
    if (p < 0) p = n > 0 ? 0 : -1;
    bof_ = p <= 0;
    eof_ = n == 0;
    pos_ = p;
    fetchCurrent();
    if (afterScroll) afterScroll(*this);
    notifyDataChanged(nullptr);
}

void Dataset::resync() {
    if (!active()) return;
    viewChanged(bookmark());
}

// ---------------------------------------------------------------- controls

void Dataset::disableControls() {
    // Calls nest: after two of them the controls stay quiet until enableControls() has run twice.
    ++disableCount_;
}

void Dataset::enableControls() {
    // A surplus call is ignored and does not drive the counter below zero. The outermost call
    // sends one full notification in place of those held back.
    if (disableCount_ == 0) return;
    if (--disableCount_ > 0) return;
    pendingDataChange_ = false;
    notifyStateChanged();
    notifyDataChanged(nullptr);
}

void Dataset::registerSource(DataSource* s) {
    for (const QPointer<DataSource>& p : sources_)
        if (p == s) return;
    sources_.append(s);
}

void Dataset::unregisterSource(DataSource* s) {
    // Sources that were destroyed are removed on the same occasion.
    sources_.removeIf([s](const QPointer<DataSource>& p) { return !p || p == s; });
}

void Dataset::notifyDataChanged(Field* field) {
    if (disableCount_ > 0) {
        pendingDataChange_ = true;
        return;
    }
    // A handler may add or remove sources, so the loop runs over a copy, and the pointer test
    // skips a source destroyed by an earlier handler.
    const QList<QPointer<DataSource>> sources = sources_;
    for (const QPointer<DataSource>& s : sources)
        if (s && s->enabled()) Q_EMIT s->dataChanged(field);
}

void Dataset::notifyStateChanged() {
    if (disableCount_ > 0) return;
    const QList<QPointer<DataSource>> sources = sources_;
    for (const QPointer<DataSource>& s : sources)
        if (s && s->enabled()) Q_EMIT s->stateChanged();
}

// ---------------------------------------------------------------- comparisons

int Dataset::compareValues(const Variant& a, const Variant& b, bool caseInsensitive) const {
    // Null and empty text are equal to each other and sort before other values.
    const bool an = a.isEmptyOrNull(), bn = b.isEmptyOrNull();
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    if (a.isString() && b.isString())
        return caseInsensitive ? collation_->compareNoCase(a.stringRef(), b.stringRef())
                               : collation_->compare(a.stringRef(), b.stringRef());
    // A byte value is compared byte by byte; if the other side is of another kind, its text takes
    // part in UTF-8.
    if (a.kind() == Variant::Kind::Bytes || b.kind() == Variant::Kind::Bytes) {
        const QByteArray x = a.kind() == Variant::Kind::Bytes ? a.toBytes() : a.toString().toUtf8();
        const QByteArray y = b.kind() == Variant::Kind::Bytes ? b.toBytes() : b.toString().toUtf8();
        const int c = x.compare(y);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    try {
        switch (Variant::compare(a, b)) {
        case Variant::Order::Less:
            return -1;
        case Variant::Order::Equal:
            return 0;
        case Variant::Order::Greater:
            return 1;
        // Values without an order between them, and conversions that raise, go on to the fallback
        // below, so a sort does not fail on mixed kinds.
        default:
            break;
        }
    } catch (const qz::rtl::Exception&) {
    }
    // Incomparable kinds: numbers before text, as the database orders them.
    const bool as = a.isString(), bs = b.isString();
    if (as != bs) return as ? 1 : -1;
    return collation_->compare(a.toString(), b.toString());
}

// ---------------------------------------------------------------- in-memory storage

void Dataset::memClear() {
    // The view holds plain pointers to the rows owned by rows_, so it is emptied first.
    view_.clear();
    rows_.clear();
}

Dataset::MemRow& Dataset::memAppend(Values values) {
    // A short row is filled with nulls to the full width, as later code indexes it by slot. The
    // row does not show up in the view until that is rebuilt. Rows are held by pointer, so the
    // returned reference stays valid when rows_ grows.
    values.resize(size_t(storedCount()), Variant::null());
    rows_.push_back(std::make_unique<MemRow>(MemRow{nextId_++, std::move(values)}));
    return *rows_.back();
}

// These three do nothing here. A subclass overrides them to pass a change on, and may raise to
// refuse it; cursorPost() and cursorDelete() call them at points where that can still be undone.
void Dataset::memWriteInsert(MemRow&, const Assigned&) {}
void Dataset::memWriteUpdate(MemRow&, const Values&) {}
void Dataset::memWriteDelete(MemRow&) {}

bool Dataset::memMatches(const MemRow& row, const std::vector<int>& detailSlots, const Values& masterValues) {
    // A detail value that is empty does not match a master record. The link is tested first, then
    // the filter text, and the handler last, so it is called just for records that passed the
    // others.
    for (size_t i = 0; i < detailSlots.size(); ++i) {
        const Variant& v = row.values[size_t(detailSlots[i])];
        if (v.isEmptyOrNull() || compareValues(v, masterValues[i]) != 0) return false;
    }
    if (!passesFilter(row.values)) return false;
    return acceptByHandler(row.values);
}

void Dataset::rebuildMemView() {
    view_.clear();
    std::vector<int> dslots;
    Values mvals;
    bool mempty = false;
    const bool linked = masterRange(dslots, mvals, mempty);
    // A detail dataset without a master record shows nothing, rather than everything.
    if (linked && mempty) return;
    view_.reserve(rows_.size());
    for (const auto& r : rows_)
        if (memMatches(*r, dslots, mvals)) view_.push_back(r.get());
    const std::vector<int> order = orderSlots();
    if (!order.empty()) {
        // The sort is stable, so records with equal order fields keep their storage order and the
        // sequence is the same after each rebuild.
        std::stable_sort(view_.begin(), view_.end(), [&](const MemRow* a, const MemRow* b) {
            for (int s : order) {
                const int c = compareValues(a->values[size_t(s)], b->values[size_t(s)]);
                if (c != 0) return c < 0;
            }
            return false;
        });
    }
}

void Dataset::openCursor() {
    rebuildMemView();
}
void Dataset::closeCursor() {
    // The rows stay in rows_, so opening again shows the same data; memClear() is what removes
    // them.
    view_.clear();
}
int Dataset::cursorCount() const {
    return int(view_.size());
}

void Dataset::cursorFetch(int pos, Values& out) {
    const MemRow* r = view_.at(size_t(pos));
    // Copies just the stored columns. The longer buffer keeps whatever is in its calculated slots,
    // and the caller deals with those.
    const size_t n = std::min(r->values.size(), out.size());
    for (size_t i = 0; i < n; ++i)
        out[i] = r->values[i];
}

Bookmark Dataset::cursorBookmark(int pos) const {
    Bookmark b;
    b.id = view_.at(size_t(pos))->id;
    b.valid = true;
    return b;
}

int Dataset::cursorFind(const Bookmark& bookmark) {
    if (!bookmark.valid) return -1;
    for (size_t i = 0; i < view_.size(); ++i)
        if (view_[i]->id == bookmark.id) return int(i);
    return -1;
}

void Dataset::cursorApplyView() {
    rebuildMemView();
}

// Rows in memory need neither a lock nor a fresh read for an edit. A storage that does overrides
// both functions.
void Dataset::cursorBeginEdit(int, Values&) {}
void Dataset::cursorEndEdit(int) {}

int Dataset::cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                        const Assigned& assigned) {
    const size_t stored = size_t(storedCount());
    Values data(values.begin(), values.begin() + qsizetype(stored));
    MemRow* row = nullptr;
    if (inserting) {
        // Storage order: a record inserted in an unordered view goes before the current one.
        size_t at = rows_.size();
        if (!appending_ && pos >= 0 && pos < int(view_.size())) {
            const MemRow* cur = view_[size_t(pos)];
            for (size_t i = 0; i < rows_.size(); ++i)
                if (rows_[i].get() == cur) at = i;
        }
        auto owned = std::make_unique<MemRow>(MemRow{nextId_++, std::move(data)});
        row = owned.get();
        memWriteInsert(*row, assigned); // may raise: nothing is stored then
        rows_.insert(rows_.begin() + qsizetype(at), std::move(owned));
    } else {
        row = view_.at(size_t(pos));
        // The row is changed in place before the write, so the hook sees the new values in the row
        // and the old ones beside it. If it raises, the old values are put back and the view has
        // not been touched.
        Values previous = row->values;
        row->values = std::move(data);
        try {
            memWriteUpdate(*row, previous);
        } catch (...) {
            row->values = std::move(previous);
            throw;
        }
        // The row leaves its old place because a changed order field may move it; it is inserted
        // again below if it still belongs to the view.
        view_.erase(view_.begin() + pos);
    }
    // The write hook may have altered the row, for example by filling in a key. Copying back lets
    // post() use the buffer as the current record without fetching it.
    for (size_t i = 0; i < stored; ++i)
        values[i] = row->values[i];
    (void)oldValues;

    // Place it in the view (or leave it out when filter or master range exclude it).
    std::vector<int> dslots;
    Values mvals;
    bool mempty = false;
    const bool linked = masterRange(dslots, mvals, mempty);
    if ((linked && mempty) || !memMatches(*row, dslots, mvals)) return -1;
    const std::vector<int> order = orderSlots();
    size_t at;
    if (!order.empty()) {
        auto less = [&](const MemRow* a, const MemRow* b) {
            for (int s : order) {
                const int c = compareValues(a->values[size_t(s)], b->values[size_t(s)]);
                if (c != 0) return c < 0;
            }
            return false;
        };
        // The new place is behind records with equal order fields: a 2 put into 1, 2, 2, 3 goes to
        // index 3. This depends on the view being sorted by the same comparison as in
        // rebuildMemView().
        at = size_t(std::upper_bound(view_.begin(), view_.end(), row, less) - view_.begin());
    } else if (inserting) {
        at = appending_ ? view_.size() : size_t(std::clamp(pos, 0, int(view_.size())));
    } else {
        // Without an order an edited record goes back to the place it was taken from.
        at = size_t(std::clamp(pos, 0, int(view_.size())));
    }
    view_.insert(view_.begin() + qsizetype(at), row);
    return int(at);
}

int Dataset::cursorDelete(int pos) {
    MemRow* row = view_.at(size_t(pos));
    memWriteDelete(*row); // may raise: nothing is removed then
    // The pointer has to leave the view before the row is erased from rows_, which destroys it.
    view_.erase(view_.begin() + pos);
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
        if (it->get() == row) {
            rows_.erase(it);
            break;
        }
    }
    // The record that followed takes the freed position. Deleting the last of 5 gives 3, and
    // deleting the sole record gives -1.
    return std::min(pos, int(view_.size()) - 1);
}

int Dataset::cursorLocate(const std::vector<int>& slots, const Values& keys, LocateOptions options) {
    const bool ci = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    // One buffer serves the whole search, which walks the view from the top and returns the first
    // match in view order.
    Values row(buf_.size(), Variant::null());
    const int n = cursorCount();
    for (int p = 0; p < n; ++p) {
        cursorFetch(p, row);
        bool match = true;
        for (size_t k = 0; k < slots.size() && match; ++k) {
            const Variant& v = row[size_t(slots[k])];
            const Variant& key = keys[k];
            // An empty key finds records without a value, and a record without a value matches no
            // other key.
            if (key.isEmptyOrNull()) {
                match = v.isEmptyOrNull();
            } else if (v.isEmptyOrNull()) {
                match = false;
            } else if (key.isString() && (partial || ci)) {
                const QString s = v.toString();
                if (partial)
                    match =
                        ci ? collation_->startsWithNoCase(s, key.stringRef()) : s.startsWith(key.stringRef());
                else
                    match = collation_->compareNoCase(s, key.stringRef()) == 0;
            } else {
                match = compareValues(v, key) == 0;
            }
        }
        if (match) return p;
    }
    return -1;
}

} // namespace qz::db
