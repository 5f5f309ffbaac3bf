// Table: a dataset over one table of the database, read lazily.
//
// Opening reads only the row ids (and the order columns) of the records in view, in the order
// of the index (IndexName) or of IndexFieldNames; records are fetched when they are visited, a
// block at a time while moving sequentially. Filters and the master/detail range become the
// WHERE clause of that read, so the database does the work; locate asks the database for the
// first matching row id (an indexed key field is found through its index) and finds its place
// in the view by binary search; a record stored by another connection after the view was read
// is taken into the view at that place, so look-ups see the database as it is now. A table of
// 100,000 rows opens in a few milliseconds.
//
// Editing takes a no-wait row lock (ERecordLocked when another connection holds it) and reads
// the record afresh; post writes only the changed columns and reads back what the database
// stored (defaults, auto-increment values). A table opened with Exclusive fails while any other
// connection uses it (and blocks others while open).
#pragma once

#include "platform/db/sql_dataset.h"

#include "platform/db/driver.h"

#include <QHash>

namespace qz::db {

class DriverStatement;

class Table : public SqlDataset {
    Q_OBJECT
    Q_PROPERTY(QString TableName READ tableName WRITE setTableName)
    Q_PROPERTY(QString IndexName READ indexName WRITE setIndexName)
    Q_PROPERTY(bool Exclusive READ exclusive WRITE setExclusive)
    Q_PROPERTY(bool ReadOnly READ readOnly WRITE setReadOnly)
    Q_PROPERTY(qz::db::Table::IndexCollationMismatch AdsIndexCollationMismatch READ indexCollationMismatch
                   WRITE setIndexCollationMismatch)
    Q_PROPERTY(bool StoreFieldDefs READ storeFieldDefs WRITE setStoreFieldDefs)

public:
    enum class IndexCollationMismatch { icmError = 0, icmReindex = 1, icmIgnore = 2 };
    Q_ENUM(IndexCollationMismatch)

    explicit Table(qz::rtl::Component* owner = nullptr);
    ~Table() override;

    const QString& tableName() const { return tableName_; }
    void setTableName(const QString& name);
    // An index of the table by its name ("K_NUMMER"; the database keeps it as
    // "<table>_K_NUMMER"); "ADS_DEFAULT" or empty is the natural order.
    const QString& indexName() const { return indexName_; }
    void setIndexName(const QString& name);
    bool exclusive() const { return exclusive_; }
    void setExclusive(bool b);
    bool readOnly() const { return readOnly_; }
    void setReadOnly(bool b);
    IndexCollationMismatch indexCollationMismatch() const { return icm_; }
    void setIndexCollationMismatch(IndexCollationMismatch m) { icm_ = m; }
    bool storeFieldDefs() const { return storeFieldDefs_; }
    void setStoreFieldDefs(bool b) { storeFieldDefs_ = b; }

    // The table's index names (without the table prefix).
    QStringList indexNames();
    // Deletes every record of the table.
    void emptyTable();

protected:
    bool canModifyData() const override { return !readOnly_; }
    void initFieldDefs() override;
    void openCursor() override;
    void closeCursor() override;
    int cursorCount() const override { return int(ids_.size()); }
    void cursorFetch(int pos, Values& out) override;
    Bookmark cursorBookmark(int pos) const override;
    int cursorFind(const Bookmark& bookmark) override;
    void cursorApplyView() override;
    void cursorBeginEdit(int pos, Values& values) override;
    void cursorEndEdit(int pos) override;
    int cursorPost(bool inserting, int pos, Values& values, const Values& oldValues,
                   const Assigned& assigned) override;
    int cursorDelete(int pos) override;
    int cursorLocate(const std::vector<int>& slots, const Values& keys, LocateOptions options) override;
    QStringList defaultDetailFields(int count) const override;

private:
    struct OrderColumn {
        int slot;
        bool descending;
        bool noCase;
        QString collate; // COLLATE clause name, empty for the column's own
    };

    void resolveOrder();
    QString orderBy(sql::Target target) const;
    QString selectKeys() const;
    void buildWhere();
    void loadKeys();
    bool readRow(DriverStatement& st, int firstColumn, Values& out) const;
    void fetchSingle(qint64 id, Values& out, bool fresh);
    void fetchBlock(int pos, bool forward);
    int compareKey(size_t index, const Values& key, qint64 id) const;
    size_t insertionPoint(const Values& key, qint64 id) const;
    Values keyOf(const Values& values) const;
    bool isVisible(qint64 id, const Values& values);
    void insertInView(size_t at, qint64 id, const Values& key);
    void removeFromView(size_t at);
    int positionOf(qint64 id, const Values& key) const;
    void releaseTableUse();
    void readDefaults(DriverConnection& d);
    QString quotedColumns() const;
    QString column(int slot) const;
    QString locateStatement(const std::vector<int>& slots, const Values& keys, LocateOptions options);

    QString tableName_, indexName_;
    bool exclusive_ = false;
    bool readOnly_ = false;
    bool storeFieldDefs_ = true;
    IndexCollationMismatch icm_ = IndexCollationMismatch::icmError;

    QString table_;  // stored spelling
    QString qtable_; // quoted
    QString rowid_;
    std::vector<OrderColumn> order_;
    QString orderKey_;
    bool orderResolved_ = false;
    QString where_;
    std::vector<qz::rtl::Variant> whereParams_;
    bool viewEmpty_ = false;
    std::vector<qint64> ids_;
    std::vector<qz::rtl::Variant> keys_; // order_.size() values per row
    QHash<qint64, Values> cache_;
    int lastFetch_ = -2;
    qint64 lockedRow_ = 0;
    bool rowLocked_ = false;
    bool tableInUse_ = false;
    bool usedExclusive_ = false;
    QString selectSql_, blockSql_, columnsSql_;
    std::vector<ColumnInfo> columns_;
    // Column defaults the database would fill in: constants are known after opening, so an
    // insert needs no read-back; a computed default (a time stamp) is read back.
    std::vector<qz::rtl::Variant> defaults_;
    std::vector<bool> computedDefault_;
    bool hasTriggers_ = false;
    QHash<QByteArray, QString> insertSql_, updateSql_;
    // The columns of the last insert (see insertShape).
    struct InsertShape {
        bool valid = false;
        Assigned assigned; // the fields the record set
        sql::Target dialect = sql::Target::SQLite;
        QString sql;
        bool readBack = false;      // the statement returns the stored row
        std::vector<int> slots;     // the bound columns, in parameter order
        std::vector<int> filled;    // the others, which get their defaults
        std::vector<int> rowIdKeys; // the integer key, which is the row id
    };
    InsertShape insertShape_;
    const InsertShape& insertShape(const Assigned& assigned, sql::Target dialect);
    Values insertRow_; // the stored row of an insert, kept to reuse its memory
    QHash<QString, QString> locateSql_;
};

} // namespace qz::db
