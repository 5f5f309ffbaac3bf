// Row and table locks between connections and programs on one database file, through Linux
// open-file-description locks on a side file ("<database>-qzlock"). Every connection opens the
// side file itself, so two connections of one program exclude each other like two programs do,
// and the kernel drops the locks of a program that ends, so no lock is ever left behind.
//
// One byte per row ((table hash << 38) | row id) and one byte per table for its use marker
// (shared while datasets use the table, exclusive for an exclusive open). Locks taken twice
// through the same connection are counted and held until the last release.
#pragma once

#include <QHash>
#include <QString>
#include <vector>

namespace qz::db {

class RowLocks {
public:
    RowLocks() = default;
    ~RowLocks();
    RowLocks(const RowLocks&) = delete;
    RowLocks& operator=(const RowLocks&) = delete;

    // Opens (creating) the side file; an empty path keeps the locks inside this object only.
    // Raises EDatabaseError naming the file when it cannot be opened.
    void open(const QString& lockFile, unsigned mode = 0664);
    void close();

    bool tryLockRow(const QString& table, qint64 rowId);
    void unlockRow(const QString& table, qint64 rowId);
    // The first of the rows (in the order given) that another connection or program holds
    // locked, -1 when none is; takes no lock.
    qint64 firstLockedElsewhere(const QString& table, const std::vector<qint64>& rowIds) const;
    bool tryUseTable(const QString& table, bool exclusive);
    void releaseTable(const QString& table, bool exclusive);

private:
    bool setLock(qint64 offset, short type);
    bool lockedElsewhere(qint64 offset, qint64 length) const;
    int fd_ = -1;
    friend class DatabaseLock;
    QHash<qint64, int> rows_; // offset -> count
    struct TableUse {
        int shared = 0;
        int exclusive = 0;
    };
    QHash<qint64, TableUse> tables_; // offset -> uses
};

// Every open connection holds one byte of the side file shared (RowLocks::open takes it and
// fails while the database is locked). tryLock takes it exclusively, which succeeds only while
// no connection of any program is open on the file; the kernel drops it with its holder, so a
// tool that dies never leaves the database locked.
class DatabaseLock {
public:
    DatabaseLock() = default;
    ~DatabaseLock() { unlock(); }
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;
    bool tryLock(const QString& databaseFile);
    void unlock();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Whether no connection is open on the database file (the lock is taken and released again).
bool tryLockDatabase(const QString& databaseFile);

} // namespace qz::db
