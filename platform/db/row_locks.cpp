/*
 * Keeps row, table and whole-database locks as one-byte ranges of a side file, taken with Linux
 * open-file-description locks that are tried at once and not waited for. Names and row ids are
 * turned into byte offsets, RowLocks::setLock asks the kernel for the byte, and the hashes rows_
 * and tables_ count repeated uses, so the kernel is asked only when the state of a byte has to
 * change. Opening takes a shared marker byte that DatabaseLock claims exclusively, so the two shut
 * each other out. Closing the descriptor drops the locks, which is why the counts are cleared with
 * it.
 */
#include "platform/db/row_locks.h"

#include "platform/db/db_error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::db {

namespace {

// Row ids fill the low 38 bits and the 24-bit table hash the bits 38 to 61, so a row's byte stays
// below the table markers that start at bit 62.
constexpr int kRowBits = 38;
constexpr qint64 kRowMask = (qint64(1) << kRowBits) - 1;
constexpr qint64 kTableRegion = qint64(1) << 62;
// Beyond the table markers (24-bit hashes): the byte every open connection holds shared.
constexpr qint64 kDatabaseOpenOffset = kTableRegion | (qint64(1) << 40);

// Tries without waiting; only an interrupted call is repeated, and another failure counts as not
// locked. The struct must be zeroed because Linux demands l_pid 0 for these locks.
bool lockOpenMarker(int fd, short type) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kDatabaseOpenOffset;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
        if (errno != EINTR) return false;
    }
}

quint32 tableHash(const QString& table) {
    // FNV-1a over the lower-cased name, folded to 24 bits.
    quint64 h = 1469598103934665603ULL;
    for (QChar c : table.toLower()) {
        h ^= c.unicode();
        h *= 1099511628211ULL;
    }
    return quint32((h ^ (h >> 24) ^ (h >> 48)) & 0xFFFFFF);
}

// Hash 1 and row 5 give (1 << 38) | 5 = 274877906949; ids that agree in their low 38 bits share a
// byte.
qint64 rowOffset(quint32 tableHash, qint64 rowId) {
    return (qint64(tableHash) << kRowBits) | (rowId & kRowMask);
}
qint64 rowOffset(const QString& table, qint64 rowId) {
    return rowOffset(tableHash(table), rowId);
}
qint64 tableOffset(const QString& table) {
    return kTableRegion | tableHash(table);
}

} // namespace

RowLocks::~RowLocks() {
    close();
}

void RowLocks::open(const QString& lockFile, unsigned mode) {
    close();
    if (lockFile.isEmpty()) return;
    const QByteArray path = lockFile.toLocal8Bit();
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    if (fd_ < 0)
        throw EDatabaseError(QStringLiteral("Lock file \"%1\" cannot be opened: %2")
                                 .arg(lockFile, QString::fromLocal8Bit(std::strerror(errno))));
    if (!lockOpenMarker(fd_, F_RDLCK)) {
        close();
        throw EDatabaseError(
            QStringLiteral("The database of \"%1\" is locked (a restore is running)").arg(lockFile));
    }
}

bool DatabaseLock::tryLock(const QString& databaseFile) {
    unlock();
    const QByteArray path = QFile::encodeName(databaseFile + QStringLiteral("-qzlock"));
    fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0664);
    if (fd_ < 0) return false;
    if (lockOpenMarker(fd_, F_WRLCK)) return true;
    ::close(fd_);
    fd_ = -1;
    return false;
}

void DatabaseLock::unlock() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool tryLockDatabase(const QString& databaseFile) {
    DatabaseLock lock;
    return lock.tryLock(databaseFile);
}

void RowLocks::close() {
    if (fd_ >= 0) ::close(fd_); // releases every lock of this file description
    fd_ = -1;
    rows_.clear();
    tables_.clear();
}

// Without a file (fd_ below 0) a request succeeds and the counts alone keep the state. False means
// that another holder has the byte; other errors raise.
bool RowLocks::setLock(qint64 offset, short type) {
    if (fd_ < 0) return true;
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = 1;
    for (;;) {
        if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EACCES) return false;
        throw EDatabaseError(
            QStringLiteral("Record lock failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

bool RowLocks::tryLockRow(const QString& table, qint64 rowId) {
    const qint64 off = rowOffset(table, rowId);
    auto it = rows_.find(off);
    if (it != rows_.end()) {
        ++it.value();
        return true;
    }
    // Counted only after the kernel granted the byte, so a refused row leaves no entry behind for
    // unlockRow to release.
    if (!setLock(off, F_WRLCK)) return false;
    rows_.insert(off, 1);
    return true;
}

void RowLocks::unlockRow(const QString& table, qint64 rowId) {
    const qint64 off = rowOffset(table, rowId);
    auto it = rows_.find(off);
    if (it == rows_.end()) return;
    if (--it.value() > 0) return;
    rows_.erase(it);
    setLock(off, F_UNLCK);
}

// Whether a lock of another open file description (another connection or program) covers a
// byte of the range.
bool RowLocks::lockedElsewhere(qint64 offset, qint64 length) const {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = offset;
    fl.l_len = length;
    for (;;) {
        // The answer is F_UNLCK when the write lock could be placed; locks of this descriptor do
        // not conflict with it, shared ones of others do.
        if (::fcntl(fd_, F_OFD_GETLK, &fl) == 0) return fl.l_type != F_UNLCK;
        if (errno == EINTR) continue;
        throw EDatabaseError(
            QStringLiteral("Record lock test failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

qint64 RowLocks::firstLockedElsewhere(const QString& table, const std::vector<qint64>& rowIds) const {
    if (fd_ < 0 || rowIds.empty()) return -1;
    // One question for the span of the rows' bytes; only a span that holds a lock (maybe of a
    // row between them) is asked row by row.
    const quint32 hash = tableHash(table);
    qint64 low = rowOffset(hash, rowIds.front()), high = low;
    for (qint64 id : rowIds) {
        low = std::min(low, rowOffset(hash, id));
        high = std::max(high, rowOffset(hash, id));
    }
    // Rows 10, 12 and 15 are first asked as one range of 6 bytes.
    if (!lockedElsewhere(low, high - low + 1)) return -1;
    for (qint64 id : rowIds)
        if (lockedElsewhere(rowOffset(hash, id), 1)) return id;
    return -1;
}

// One kernel lock stands for the counted uses: the first shared use takes a read lock, a later
// exclusive one turns it into a write lock, and a shared use under an exclusive one needs no call.
// A refusal leaves the counts as they were.
bool RowLocks::tryUseTable(const QString& table, bool exclusive) {
    const qint64 off = tableOffset(table);
    TableUse use = tables_.value(off);
    const bool needWrite = exclusive || use.exclusive > 0;
    const bool haveWrite = use.exclusive > 0;
    const bool haveAny = use.shared + use.exclusive > 0;
    if (!haveAny || (needWrite && !haveWrite)) {
        if (!setLock(off, needWrite ? F_WRLCK : F_RDLCK)) return false;
    }
    if (exclusive)
        ++use.exclusive;
    else
        ++use.shared;
    tables_.insert(off, use);
    return true;
}

void RowLocks::releaseTable(const QString& table, bool exclusive) {
    const qint64 off = tableOffset(table);
    auto it = tables_.find(off);
    if (it == tables_.end()) return;
    TableUse& use = it.value();
    if (exclusive && use.exclusive > 0)
        --use.exclusive;
    else if (!exclusive && use.shared > 0)
        --use.shared;
    else
        return;
    if (use.shared + use.exclusive == 0) {
        tables_.erase(it);
        setLock(off, F_UNLCK);
    } else if (use.exclusive == 0) {
        setLock(off, F_RDLCK); // back to shared use
    }
}

} // namespace qz::db
