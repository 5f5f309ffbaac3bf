// Dataset: a buffered, random-access record set with the Windows system's data-set model.
//
// State: Inactive, Browse, Edit, Insert (and CalcFields / Filter while those callbacks run).
// Navigation: first/next/prior/last/moveBy, eof/bof, recNo, exact recordCount, bookmarks.
// Editing: edit (takes the record lock of the storage), append, insert, post, cancel,
// deleteRecord; a failing post leaves the dataset in edit or insert state with the values kept,
// and nothing is written. Moving while editing posts the record first (checkBrowseMode).
// Search: locate (case-insensitive and partial-key options) and lookup.
// Views: filter / filtered / filterOptions and onFilterRecord; indexFieldNames (order);
// masterSource + masterFields (detail fields: detailFields, or the first fields of the order)
// show only the records that belong to the master's current record.
// Fields: persistent fields made before opening, or default fields for every field definition;
// calculated and lookup fields are filled after every fetch (onCalcFields); a value written into
// an internally calculated field in edit or insert mode is kept with its record (until the
// dataset is closed or refreshed), like a stored one.
// Data sources hear of every change (dataChanged, stateChanged) unless controls are disabled.
//
// Storage: the base keeps its records in memory (queries and in-memory tables use that); a
// table in the database overrides the cursor operations to read lazily and to write through.
#pragma once

#include "platform/db/data_source.h"
#include "platform/db/field.h"
#include "platform/db/filter_expression.h"
#include "platform/rtl/component.h"
#include "platform/rtl/variant.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

namespace qz::db {

class Collation;
class DataSource;
class Dataset;

using DatasetNotifyEvent = std::function<void(Dataset&)>;
using FilterRecordEvent = std::function<void(Dataset&, bool& accept)>;

// A position that survives scrolling, filtering and re-ordering: the record's identity.
struct Bookmark {
    qint64 id = 0;
    bool valid = false;
    bool operator==(const Bookmark& o) const { return valid == o.valid && (!valid || id == o.id); }
    // Text form for scripts ("" for none).
    QString toString() const { return valid ? QString::number(id) : QString(); }
    static Bookmark fromString(const QString& s);
};

enum LocateOption { loCaseInsensitive = 1, loPartialKey = 2 };
using LocateOptions = int;

class Dataset : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(bool Active READ active WRITE setActive)
    Q_PROPERTY(QString Filter READ filter WRITE setFilter)
    Q_PROPERTY(bool Filtered READ filtered WRITE setFiltered)
    Q_PROPERTY(QString IndexFieldNames READ indexFieldNames WRITE setIndexFieldNames)
    Q_PROPERTY(QString MasterFields READ masterFields WRITE setMasterFields)
    Q_PROPERTY(QString DetailFields READ detailFields WRITE setDetailFields)
    Q_PROPERTY(qz::db::DataSource* MasterSource READ masterSource WRITE setMasterSource)
    Q_PROPERTY(bool AutoCalcFields READ autoCalcFields WRITE setAutoCalcFields)
    Q_PROPERTY(int RecordCount READ recordCount)
    Q_PROPERTY(int RecNo READ recNo WRITE setRecNo)
    Q_PROPERTY(bool Eof READ eof)
    Q_PROPERTY(bool Bof READ bof)
    Q_PROPERTY(int State READ stateNumber)
    Q_PROPERTY(bool Modified READ modified)

public:
    enum class State {
        Inactive = 0,
        Browse = 1,
        Edit = 2,
        Insert = 3,
        SetKey = 4,
        CalcFields = 5,
        Filter = 6
    };
    using Values = std::vector<qz::rtl::Variant>;
    // Which stored values an insert set, one flag per field (compared as a block).
    using Assigned = std::vector<char>;

    explicit Dataset(qz::rtl::Component* owner = nullptr);
    ~Dataset() override;

    // Opening and closing.
    void open();
    void close();
    bool active() const { return state_ != State::Inactive; }
    void setActive(bool active) { active ? open() : close(); }
    State state() const { return state_; }
    int stateNumber() const { return int(state_); }
    // Re-reads the records (keeping the current record when it still exists).
    void refresh();

    // Navigation.
    void first();
    void last();
    void next();
    void prior();
    int moveBy(int distance);
    bool eof() const { return eof_; }
    bool bof() const { return bof_; }
    bool isEmpty() const;
    int recordCount() const;
    // 1-based number of the current record, -1 when there is none.
    int recNo() const;
    void setRecNo(int recNo);

    // Editing.
    void edit();
    void append();
    void insert();
    void post();
    void cancel();
    void deleteRecord();
    // Posts a pending edit when the record was changed, else cancels it.
    void checkBrowseMode();
    bool modified() const { return modified_; }
    // Appends/inserts a record with the given values (in field order) and posts it.
    void appendRecord(const QList<qz::rtl::Variant>& values);

    // Search.
    bool locate(const QString& keyFields, const QList<qz::rtl::Variant>& keyValues,
                LocateOptions options = 0);
    bool locate(const QString& keyFields, const qz::rtl::Variant& keyValue, LocateOptions options = 0);
    // The values of resultFields (";"-separated) at the first record matching the keys without
    // moving; Null when there is none. With several result fields the values come in order.
    qz::rtl::Variant lookup(const QString& keyFields, const QList<qz::rtl::Variant>& keyValues,
                            const QString& resultField);
    QList<qz::rtl::Variant> lookupValues(const QString& keyFields, const QList<qz::rtl::Variant>& keyValues,
                                         const QString& resultFields);

    // Bookmarks.
    Bookmark bookmark() const;
    // Moves to the record; raises EDatabaseError "Record not found" for an unknown bookmark.
    void setBookmark(const Bookmark& bookmark);
    void gotoBookmark(const Bookmark& bm) { setBookmark(bm); }
    bool bookmarkValid(const Bookmark& bookmark);
    // -1, 0, 1 by the records' positions in the current order (invalid bookmarks first).
    int compareBookmarks(const Bookmark& a, const Bookmark& b);

    // Fields.
    const QList<Field*>& fields() const { return fields_; }
    int fieldCount() const { return int(fields_.size()); }
    Field* field(int index) const { return fields_.value(index); }
    Field* findField(const QString& name) const;
    // Raises EDatabaseError "<dataset>: Field 'X' not found".
    Field* fieldByName(const QString& name) const;
    // Changes whenever a field is added, removed or renamed, and differs between any two
    // datasets of the process: code that looks fields up by name once may keep the answers
    // while the stamp stays.
    quint64 fieldsStamp() const { return fieldsStamp_; }
    qz::rtl::Variant fieldValue(const QString& name) const;
    void setFieldValue(const QString& name, const qz::rtl::Variant& value);
    FieldDefs& fieldDefs() { return fieldDefs_; }
    const FieldDefs& fieldDefs() const { return fieldDefs_; }
    // Reads the field definitions from the source without opening (tables: the columns).
    void updateFieldDefs();
    // Creates a field object for every definition that has none (used before adding run-time
    // fields, so that they do not hide the source's own fields).
    void createFieldsForDefs();
    // The definitions of calculated fields made at run time (name, type, size; internalCalc
    // marks an internally calculated one). They describe no stored column: fieldDefs() holds
    // the stored ones only. A definition goes when its field is destroyed.
    FieldDefs& calculatedFieldDefs() { return calcFieldDefs_; }
    const FieldDefs& calculatedFieldDefs() const { return calcFieldDefs_; }
    QStringList fieldNames() const;
    // Every field null (edit or insert state).
    void clearFields();

    // Filters and order.
    const QString& filter() const { return filterText_; }
    void setFilter(const QString& filter);
    bool filtered() const { return filtered_; }
    void setFiltered(bool filtered);
    FilterOptions filterOptions() const { return filterOptions_; }
    void setFilterOptions(const FilterOptions& options);
    const QString& indexFieldNames() const { return indexFieldNames_; }
    void setIndexFieldNames(const QString& names);

    // Master/detail.
    DataSource* masterSource() const { return masterSource_; }
    void setMasterSource(DataSource* source);
    const QString& masterFields() const { return masterFields_; }
    void setMasterFields(const QString& names);
    const QString& detailFields() const { return detailFields_; }
    void setDetailFields(const QString& names);

    // Controls.
    void disableControls();
    void enableControls();
    bool controlsDisabled() const { return disableCount_ > 0; }

    bool autoCalcFields() const { return autoCalcFields_; }
    void setAutoCalcFields(bool b) { autoCalcFields_ = b; }
    // The collation of text order and case-insensitive search in memory.
    const Collation& collation() const;

    // Events.
    DatasetNotifyEvent beforeOpen, afterOpen, beforeClose, afterClose;
    DatasetNotifyEvent beforeInsert, afterInsert, beforeEdit, afterEdit;
    DatasetNotifyEvent beforePost, afterPost, beforeCancel, afterCancel;
    DatasetNotifyEvent beforeDelete, afterDelete, beforeScroll, afterScroll;
    DatasetNotifyEvent beforeRefresh, afterRefresh;
    DatasetNotifyEvent onCalcFields, onNewRecord;
    FilterRecordEvent onFilterRecord;

    // A short name for messages: the component name, else the class's.
    QString displayName() const;

protected:
    // Called first when opening, right after beforeOpen and before the field definitions are
    // read: the step where a subclass adjusts its settings for the open (a query drops its old
    // result here). Overrides call the base.
    virtual void prepareOpen() {}
    // Whether records may be changed (read-only tables, static query results: false).
    virtual bool canModifyData() const { return true; }

    // ---- Cursor operations (the in-memory storage unless a subclass overrides them) ----
    // Fills fieldDefs() from the source (called when opening with no definitions, and by
    // updateFieldDefs()).
    virtual void initFieldDefs() {}
    // Prepares the records after the fields exist; must end with the view built.
    virtual void openCursor();
    virtual void closeCursor();
    virtual int cursorCount() const;
    // The stored values (one per field definition) of the record at a position.
    virtual void cursorFetch(int pos, Values& out);
    virtual Bookmark cursorBookmark(int pos) const;
    virtual int cursorFind(const Bookmark& bookmark);
    // Rebuilds the view after filter, order or master values changed.
    virtual void cursorApplyView();
    virtual void cursorRefresh() { cursorApplyView(); }
    // Before editing the record at pos: lock it and refresh `values` from the source.
    virtual void cursorBeginEdit(int pos, Values& values);
    virtual void cursorEndEdit(int pos);
    // Writes the record; returns its new position or -1 when it is not in the view.
    // `values` receives what the storage made of it (auto-increment values, defaults).
    virtual int cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                           const Assigned& assigned);
    // Deletes the record at pos; returns the position of the record that is current then.
    virtual int cursorDelete(int pos);
    // First position whose stored values match the keys; -1 when none. A storage that answers
    // from elsewhere than its view (a table in the database) may take the record found into the
    // view at the returned position; the count then grows by one.
    virtual int cursorLocate(const std::vector<int>& slots, const Values& keys, LocateOptions options);

    // ---- In-memory storage for subclasses (queries, in-memory tables) ----
    struct MemRow {
        qint64 id;
        Values values;
    };
    void memClear();
    // Appends a record to the storage (not to the view; cursorApplyView() builds that).
    MemRow& memAppend(Values values);
    const std::vector<std::unique_ptr<MemRow>>& memRows() const { return rows_; }
    MemRow* memRowAt(int pos) const { return view_.at(size_t(pos)); }
    // Hooks of the in-memory storage for writing through (live queries).
    virtual void memWriteInsert(MemRow& row, const Assigned& assigned);
    virtual void memWriteUpdate(MemRow& row, const Values& oldValues);
    virtual void memWriteDelete(MemRow& row);

    // ---- Helpers for subclasses ----
    void checkActive() const;
    void checkInactive() const;
    [[noreturn]] void error(const QString& message) const;
    // The bound filter (field indexes = slots), empty when not filtered.
    const FilterExpression* activeFilter() const;
    // Master values and detail slots when linked to an active master; returns false when
    // there is no link. `empty` is set when the master has no current record.
    bool masterRange(std::vector<int>& detailSlots, Values& masterValues, bool& masterEmpty) const;
    // Slots of the order fields (indexFieldNames), with descending flags.
    std::vector<int> orderSlots() const;
    // Compares two stored values for ordering (Null first; text by the collation).
    int compareValues(const qz::rtl::Variant& a, const qz::rtl::Variant& b,
                      bool caseInsensitive = false) const;
    // Whether a record (stored values) passes the filter (not onFilterRecord).
    bool passesFilter(const Values& values) const;
    bool hasFilterRecordHandler() const { return filtered_ && onFilterRecord != nullptr; }
    // Runs onFilterRecord on the given stored values.
    bool acceptByHandler(const Values& values);
    int storedCount() const { return fieldDefs_.count(); }
    // Default detail fields when detailFields is empty: the first fields of the order.
    virtual QStringList defaultDetailFields(int count) const;
    // Redisplays after the view changed: back to the bookmarked record or the first one.
    void viewChanged(const Bookmark& keep);
    // The current record after an external change of the storage.
    void resync();
    void setCollationName(const QString& name);
    void notifyDataChanged(Field* field);
    void notifyStateChanged();

private:
    friend class Field;
    friend class DataSource;

    void bindFields();
    void dropDefaultFields();
    void fetchCurrent();
    void calculateFields();
    void moveTo(int pos);
    void fieldChanged(Field* field);
    void beginInsert(bool append);
    void addField(Field* f);
    void removeField(Field* f);
    void rebuildNameIndex();
    void registerSource(DataSource* s);
    void unregisterSource(DataSource* s);
    void masterChanged();
    void rememberMaster();
    int findPosition(const std::vector<int>& slots, const Values& keys, LocateOptions options, bool& found);
    // The slots of the key fields of a locate or lookup and the values in their fields' types;
    // `what` names the operation in errors.
    Values searchKeys(const QString& what, const QString& keyFields, const QList<qz::rtl::Variant>& keyValues,
                      std::vector<int>& slots);
    qz::rtl::Variant& slotValue(int slot) { return buf_[size_t(slot)]; }
    const qz::rtl::Variant& slotValue(int slot) const { return buf_[size_t(slot)]; }
    void rebuildMemView();
    // Internally calculated values of the record at pos: kept after a post, put back on fetch.
    void keepInternalValues(int pos);
    void restoreInternalValues();
    bool memMatches(const MemRow& row, const std::vector<int>& detailSlots, const Values& masterValues);

    State state_ = State::Inactive;
    QList<Field*> fields_;
    int requiredFields_ = 0; // fields that must have a value (post checks them only then)
    FieldDefs fieldDefs_;
    FieldDefs calcFieldDefs_;
    // Values written into internally calculated fields, by record id; slots from storedCount().
    bool hasInternalCalc_ = false;
    std::unordered_map<qint64, Values> internalValues_;
    struct CiHash {
        size_t operator()(const QString& s) const;
    };
    struct CiEqual {
        bool operator()(const QString& a, const QString& b) const;
    };
    std::unordered_map<QString, Field*, CiHash, CiEqual> byName_;
    quint64 fieldsStamp_;
    bool droppingFields_ = false; // dropDefaultFields: the name index is rebuilt once at the end
    Values buf_;                 // current record: stored values, then calculated ones
    Values old_;                 // values when editing began
    bool oldAllNull_ = false;    // old_ holds Nulls only (an insert need not clear it)
    Assigned assigned_;          // insert state: which stored values were set
    int pos_ = -1;
    bool bof_ = true, eof_ = true;
    bool modified_ = false;
    int insertPos_ = -1;
    bool appending_ = false;
    int disableCount_ = 0;
    bool pendingDataChange_ = false;
    bool autoCalcFields_ = true;
    bool calculating_ = false;
    QString filterText_;
    FilterExpression filterExpr_;
    bool filterBound_ = false;
    bool filtered_ = false;
    FilterOptions filterOptions_;
    QString indexFieldNames_;
    QPointer<DataSource> masterSource_;
    QString masterFields_, detailFields_;
    Values lastMasterValues_;
    bool lastMasterEmpty_ = true;
    QList<QPointer<DataSource>> sources_;
    std::shared_ptr<const Collation> collation_;
    // In-memory storage.
    std::vector<std::unique_ptr<MemRow>> rows_;
    std::vector<MemRow*> view_;
    qint64 nextId_ = 1;
};

} // namespace qz::db
