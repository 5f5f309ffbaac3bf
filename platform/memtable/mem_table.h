// MemTable: a dataset held entirely in memory (the standalone in-memory table).
//
// Definitions: field definitions (fieldDefs().add or persistent fields made before opening; with
// fields but no definitions the definitions are taken from the data fields). An AutoInc field
// gets the next number on post when it has no value (a given value is kept and moves the
// counter past it). Named indexes over one or more fields, with or without case, unique or not,
// ascending or descending; indexName selects one as the order (indexFieldNames, when set, wins).
// A unique index refuses a post or a load that would duplicate its key (EDatabaseError "Key
// violation"), and nothing is stored then.
//
// Records live while the table is open; closing discards them (like the Windows component),
// unless the table is persistent: then opening loads the persistent file and closing saves it.
// Each record is held packed (PackedRecord), so a table takes about the room of its text file;
// the accessors below hand out copies of the values.
// Filters, filter events, locate, lookup, master/detail and bookmarks are the dataset's.
//
// Streams: loadFromFile/saveToFile with a StreamFormat (the default format unless given; the
// default is the binary format). Loading replaces the records, checks every value first, and
// keeps the old records when anything fails. Saving writes the records in view (filter and order
// apply) when open.
#pragma once

#include "platform/db/dataset.h"
#include "platform/memtable/packed_record.h"
#include "platform/memtable/stream_format.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace qz::memtable {

enum IndexOption { ixCaseInsensitive = 1, ixUnique = 2, ixDescending = 4 };

struct IndexDef {
    QString name;
    QStringList fields;
    bool caseInsensitive = false;
    bool unique = false;
    bool descending = false;
    int options() const {
        return (caseInsensitive ? ixCaseInsensitive : 0) | (unique ? ixUnique : 0) |
               (descending ? ixDescending : 0);
    }
};

class MemTable : public qz::db::Dataset {
    Q_OBJECT
    Q_PROPERTY(QString IndexName READ indexName WRITE setIndexName)
    Q_PROPERTY(bool Persistent READ persistent WRITE setPersistent)
    Q_PROPERTY(QString PersistentFile READ persistentFile WRITE setPersistentFile)
    Q_PROPERTY(bool PersistentSaved READ persistentSaved WRITE setPersistentSaved)
    Q_PROPERTY(bool Standalone READ standalone WRITE setStandalone)

public:
    using Values = qz::db::Dataset::Values;

    explicit MemTable(qz::rtl::Component* owner = nullptr);
    ~MemTable() override;

    // ---- Indexes ----
    // Raises EDatabaseError for an empty or duplicate name or no fields. The fields are checked
    // when the index is used (opening, selecting it).
    void addIndex(const QString& name, const QString& fields, int options = 0);
    void deleteIndex(const QString& name);
    const std::vector<IndexDef>& indexDefs() const { return indexes_; }
    const IndexDef* findIndex(const QString& name) const;
    // "" for the natural order (or while indexFieldNames is set). Setting a name clears
    // indexFieldNames; an unknown name raises EDatabaseError.
    QString indexName() const;
    void setIndexName(const QString& name);

    // ---- Records ----
    // Removes every record (the table stays open).
    void emptyTable();
    // Definitions from another dataset's fields (data, calculated and lookup fields all become
    // data fields). The table must be closed; its fields and definitions are replaced.
    void copyFieldDefs(const qz::db::Dataset& source);
    // Copies every record of the source (from its first record; its position is kept) into this
    // table, fields matched by name without case. With structure the definitions are copied
    // first (copyFieldDefs). Replaces this table's records; the table is opened when needed.
    void loadFromDataset(qz::db::Dataset& source, bool structure = false);

    // ---- Streams ----
    void loadFromFile(const QString& fileName, StreamFormat* format = nullptr);
    void saveToFile(const QString& fileName, StreamFormat* format = nullptr);
    // sourceName names the stream in error messages.
    void loadFromStream(QIODevice& device, StreamFormat* format = nullptr,
                        const QString& sourceName = QString());
    void saveToStream(QIODevice& device, StreamFormat* format = nullptr);
    QByteArray saveToBytes(StreamFormat* format = nullptr);
    void loadFromBytes(const QByteArray& bytes, StreamFormat* format = nullptr,
                       const QString& sourceName = QString());
    // The format used when none is given (not owned; nullptr: the built-in binary format).
    StreamFormat* defaultFormat() const;
    void setDefaultFormat(StreamFormat* format) { defaultFormat_ = format; }

    bool persistent() const { return persistent_; }
    void setPersistent(bool b) { persistent_ = b; }
    const QString& persistentFile() const { return persistentFile_; }
    void setPersistentFile(const QString& f) { persistentFile_ = f; }
    bool persistentSaved() const { return persistentSaved_; }
    void setPersistentSaved(bool b) { persistentSaved_ = b; }
    StreamFormat* persistentFormat() const {
        return persistentFormat_ ? persistentFormat_.data() : defaultFormat();
    }
    void setPersistentFormat(StreamFormat* format) { persistentFormat_ = format; }
    // Kept for the callers that set it; the table is always standalone.
    bool standalone() const { return true; }
    void setStandalone(bool) {}

    // ---- Direct access for stream formats, SQL and views ----
    // The records in view order while open (all records in storage order otherwise).
    int storedRecordCount() const;
    Values storedRecord(int index) const;
    // Replaces every record by `records` (one value per field definition, already converted to
    // the definitions' types). Checks unique indexes and fills auto-increment values first;
    // raises EDatabaseError without changing anything when a key repeats. ids: the record
    // identities to keep (0 or missing: new ones). `records` is emptied as it is taken over.
    void replaceRecords(std::vector<Values>&& records, const std::vector<qint64>& ids = {});
    // The same for records packed already (a loader that packs each record as it reads it never
    // holds the whole table unpacked).
    void replacePackedRecords(std::vector<PackedRecord>&& records, const std::vector<qint64>& ids = {});
    // Identity (bookmark id) of a stored record as storedRecord counts them.
    qint64 storedRecordId(int index) const;
    // The value of a field definition's column at a view position, without moving.
    qz::rtl::Variant valueAt(int pos, int defIndex) const;
    // Every record in storage order, whatever the view shows.
    int storageCount() const { return int(rows_.size()); }
    Values storageRecord(int index) const { return rows_.at(size_t(index))->record.values(); }
    qz::rtl::Variant storageValue(int index, int defIndex) const {
        return rows_.at(size_t(index))->record.value(defIndex);
    }
    qint64 storageId(int index) const { return rows_.at(size_t(index))->id; }

    // A value converted to a column's type as a field of that type stores it (text cut to the
    // size; numbers, Booleans and dates also from text, dates also as ISO text). Raises
    // EConvertError (or EDatabaseError for a number out of range) naming the value.
    static qz::rtl::Variant convert(const qz::rtl::Variant& value, const qz::db::FieldDef& def);

protected:
    void prepareOpen() override;
    void initFieldDefs() override;
    void openCursor() override;
    void closeCursor() override;
    int cursorCount() const override { return int(view_.size()); }
    void cursorFetch(int pos, Values& out) override;
    qz::db::Bookmark cursorBookmark(int pos) const override;
    int cursorFind(const qz::db::Bookmark& bookmark) override;
    void cursorApplyView() override;
    int cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                   const Assigned& assigned) override;
    int cursorDelete(int pos) override;

private:
    struct Row {
        qint64 id;
        PackedRecord record;
        int viewPos = -1;
    };
    struct OrderKey {
        int slot;
        bool caseInsensitive;
        bool descending;
    };

    std::vector<OrderKey> currentOrder() const;
    bool rowLess(const Row* a, const Row* b, const std::vector<OrderKey>& order) const;
    bool inView(const Row& row);
    void rebuildView();
    void sortView(const std::vector<OrderKey>& order);
    void renumberView();
    std::vector<int> indexSlots(const IndexDef& index) const;
    // Raises when `values` would repeat a unique key (ignoring `self`).
    void checkUnique(const Values& values, const Row* self) const;
    // Raises when two of `count` records repeat a unique key; valueOf(record, slot) reads them.
    void checkUniqueAll(size_t count, const std::function<qz::rtl::Variant(size_t, int)>& valueOf) const;
    void fillAutoInc(Values& values);
    // Checks the unique indexes over records of the stored width with their numbers given, then
    // makes them the table's records (the counter goes back to autoIncBefore when a key repeats).
    void takeRecords(std::vector<PackedRecord>&& records, const std::vector<qint64>& ids,
                     qint64 autoIncBefore);
    void clearRows();

    std::vector<std::unique_ptr<Row>> rows_; // storage order
    std::vector<Row*> view_;
    QHash<qint64, Row*> byId_;
    bool positionsValid_ = true;
    qint64 nextId_ = 1;
    qint64 nextAutoInc_ = 1;
    std::vector<IndexDef> indexes_;
    QString indexName_;
    qz::db::FieldDefs lastDefs_; // the definitions of the last open, for updateFieldDefs()
    QPointer<StreamFormat> defaultFormat_;
    QPointer<StreamFormat> persistentFormat_;
    std::unique_ptr<BinaryFormat> builtinFormat_;
    bool persistent_ = false;
    bool persistentSaved_ = false;
    QString persistentFile_;
    bool loadingPersistent_ = false;
};

} // namespace qz::memtable
