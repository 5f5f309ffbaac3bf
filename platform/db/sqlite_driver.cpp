/*
 * Carries out the driver interface of the database layer on SQLite. A connection opens or creates
 * the file, registers the SQL functions and collation, rebuilds indexes when the locale has
 * changed, checks the login and opens the row locks, in that order, because each step uses what
 * the ones before it set up. Native SQL goes to prepare, which hands out shared statements, kept
 * by text when asked; callers then bind, step and read values converted to the field type they
 * name. Column descriptions are cached until the schema version changes. Backup and restore copy
 * pages through one routine, and the password functions at the end produce and check the hashes
 * the login reads.
 */
#include "platform/db/sqlite_driver.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/row_locks.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/value_codec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>
#include <sys/stat.h>

namespace qz::db {

using qz::rtl::Variant;

namespace {

// Our collation and SQLite's built-in one both compare without case.
bool isNoCaseCollation(const char* name) {
    // SQLite may give no collation name, so null counts as case-sensitive. The names themselves
    // are also compared without case.
    return name && (qstricmp(name, kSqliteNoCaseCollation) == 0 || qstricmp(name, "NOCASE") == 0);
}

// When the cache holds this many statements it is emptied as a whole before the next one goes in;
// there is no ageing of single entries.
constexpr int kStatementCacheLimit = 128;
// SQLite calls the progress handler about once per this many virtual machine instructions. A
// smaller number reacts sooner to a cancel but costs more calls.
constexpr int kProgressOpcodes = 4000;
// Pages copied between two progress calls. With pages of 4096 bytes one step moves 1 MiB, so this
// sets how quickly a backup or restore notices a cancel.
constexpr int kBackupPagesPerStep = 256;
// Used for new hashes. Each stored hash carries its own count, so changing this number leaves the
// existing passwords valid.
constexpr int kPasswordIterations = 20000;
// The one user name that checkLogin still lets through while logins are disabled; the password
// check applies to it as to others.
const char* const kAdministrator = "ADSSYS";

// SQLite keeps one message per connection and later calls replace it, so this must be read
// straight after the call that failed.
QString errorText(sqlite3* db) {
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// Extended result codes carry the primary code in their low byte: 517 (a busy snapshot) & 0xFF is
// 5, SQLITE_BUSY. The test uses the primary code, while the exception keeps the full one for
// callers that look closer.
[[noreturn]] void raise(sqlite3* db, int rc, const QString& context) {
    const int primary = rc & 0xFF;
    QString msg = errorText(db);
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        msg = QStringLiteral("the database is locked by another program (%1)").arg(msg);
    throw EDatabaseError(context.isEmpty() ? msg : QStringLiteral("%1: %2").arg(context, msg), rc);
}

// Blanks around the number are accepted, anything else is not: " 42 " gives 42, while "12.5" and
// an empty text return false and leave 0 in out.
bool parseInt64(const QString& s, qint64& out) {
    bool ok = false;
    out = s.trimmed().toLongLong(&ok);
    return ok;
}

// Keeps the smaller kind where the value fits: 2147483647 becomes an int, 2147483648 a 64-bit
// value.
Variant intVariant(qint64 v) {
    if (v >= INT_MIN && v <= INT_MAX) return Variant(int(v));
    return Variant(static_cast<long long>(v));
}

// Owns the prepared statement and finalizes it in the destructor; the database handle is borrowed.
// A caller may still hold a statement when the connection closes: close uses sqlite3_close_v2,
// which keeps the handle alive until the last statement is finalized.
class SqliteStatement : public DriverStatement {
public:
    SqliteStatement(sqlite3* db, sqlite3_stmt* st, QString sql) : db_(db), st_(st), sql_(std::move(sql)) {}
    ~SqliteStatement() override { sqlite3_finalize(st_); }

    int parameterCount() const override { return sqlite3_bind_parameter_count(st_); }

    // The driver interface counts parameters from 0, SQLite from 1. The kind of the variant picks
    // the storage class, with Empty and Null both stored as NULL, Boolean as 0 or 1, Currency as a
    // floating-point number and dates as ISO text. Objects are refused.
    void bind(int index, const Variant& v) override {
        const int i = index + 1;
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            rc = sqlite3_bind_null(st_, i);
            break;
        case Variant::Kind::SmallInt:
        case Variant::Kind::Integer:
        case Variant::Kind::Int64:
            rc = sqlite3_bind_int64(st_, i, v.toInt64());
            break;
        case Variant::Kind::Boolean:
            rc = sqlite3_bind_int(st_, i, v.toBool() ? 1 : 0);
            break;
        case Variant::Kind::Single:
        case Variant::Kind::Double:
            rc = sqlite3_bind_double(st_, i, v.toDouble());
            break;
        case Variant::Kind::Currency:
            rc = sqlite3_bind_double(st_, i, v.toCurrency().toDouble());
            break;
        case Variant::Kind::Date: {
            const QString s = dateTimeToIso(v.toDateTime());
            // The size is in bytes, two per UTF-16 unit. SQLITE_TRANSIENT makes SQLite take its
            // own copy, which is needed because s ends with this block.
            rc = sqlite3_bind_text16(st_, i, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
            break;
        }
        case Variant::Kind::String: {
            // The length is given, so the text needs no terminating zero: utf16() would copy a
            // text that has none (a literal), constData() never does. An empty text is '', not NULL.
            const QString& s = v.stringRef();
            if (s.isEmpty()) {
                rc = sqlite3_bind_text(st_, i, "", 0, SQLITE_STATIC);
                break;
            }
            // Given as UTF-8, the database's own encoding, a text is converted once, into the
            // parameter's own buffer, which SQLite reads in place until the parameter is bound
            // again. A text with surrogates goes as it is, so SQLite's rules for broken pairs stay
            // the same.
            // (A statement that runs keeps reading what it was bound: SQLite refuses the bind.)
            if (size_t(index) >= texts_.size()) texts_.resize(size_t(index) + 1);
            // Growing texts_ moves the QByteArray objects but not the heap buffers they point to,
            // so the addresses SQLite holds for the other parameters stay valid.
            QByteArray& utf8 = texts_[size_t(index)];
            if (busy() || !toUtf8(s, utf8)) {
                rc = sqlite3_bind_text16(st_, i, s.constData(), int(s.size() * 2), SQLITE_TRANSIENT);
                break;
            }
            // SQLITE_STATIC means SQLite keeps the pointer without copying. The buffer must
            // therefore stay unchanged until this parameter is bound again or its binding is
            // cleared, which is why it lives in the statement and not on the stack.
            rc = sqlite3_bind_text(st_, i, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
            break;
        }
        case Variant::Kind::Bytes: {
            const QByteArray b = v.toBytes();
            rc = sqlite3_bind_blob64(st_, i, b.constData(), sqlite3_uint64(b.size()), SQLITE_TRANSIENT);
            break;
        }
        case Variant::Kind::Object:
            throw EDatabaseError(
                QStringLiteral("An object cannot be a statement parameter (parameter %1 of: %2)")
                    .arg(i)
                    .arg(sql_));
        }
        if (rc != SQLITE_OK)
            raise(db_, rc, QStringLiteral("Binding parameter %1 of \"%2\"").arg(i).arg(sql_));
    }

    // Sets the parameters back to NULL. The buffers in texts_ stay allocated and are written over
    // by the next bind.
    void clearBindings() override { sqlite3_clear_bindings(st_); }

    // Returns true while there is a row to read. The count for rowsAffected is taken when the
    // statement reaches its end, so it is not up to date while rows are still being fetched.
    bool step() override {
        const int rc = sqlite3_step(st_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) {
            changes_ = sqlite3_changes64(db_);
            return false;
        }
        // Copied before the reset, which may change the connection's message. The reset ends the
        // failed run, so the statement holds no lock and can be bound and run again.
        const QString msg = errorText(db_);
        sqlite3_reset(st_);
        const int primary = rc & 0xFF;
        QString text = msg;
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            text = QStringLiteral("the database is locked by another program (%1)").arg(msg);
        throw EDatabaseError(QStringLiteral("%1 in statement: %2").arg(text, sql_), rc);
    }

    void reset() override { sqlite3_reset(st_); }
    // True from a step that returned a row until the statement finishes or is reset. The bind of
    // texts and the statement cache both depend on it.
    bool busy() const { return sqlite3_stmt_busy(st_) != 0; }
    int columnCount() const override { return sqlite3_column_count(st_); }

    // The column data is read at the first question and kept, because the lookups behind it are
    // costly compared with a step. An index out of range throws from at().
    ColumnInfo column(int index) const override {
        if (!colsRead_) readColumns();
        return cols_.at(size_t(index));
    }

    bool isNull(int index) const override { return sqlite3_column_type(st_, index) == SQLITE_NULL; }

    Variant value(int i, FieldType type) const override {
        // SQLite stores a type per value, not per column, so the storage class of this row decides
        // the conversion. It has to be asked before the text functions below, because its answer
        // is undefined once a value has been converted in place.
        const int st = sqlite3_column_type(st_, i);
        if (st == SQLITE_NULL) return Variant::null();
        switch (type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word:
        case FieldType::AutoInc:
        case FieldType::LargeInt: {
            if (st == SQLITE_INTEGER) {
                const qint64 v = sqlite3_column_int64(st_, i);
                return type == FieldType::LargeInt ? Variant(static_cast<long long>(v)) : intVariant(v);
            }
            if (st == SQLITE_FLOAT) {
                const double d = sqlite3_column_double(st_, i);
                // Below 9.0e15 (just under 2 to the power of 53) a double holds whole numbers
                // exactly, so 3.0 becomes 3 without loss. 3.5 and larger values stay
                // floating-point, which also keeps the cast inside the 64-bit range.
                if (d == std::floor(d) && std::abs(d) < 9.0e15) return intVariant(qint64(d));
                return Variant(d);
            }
            const QString s = text(i);
            qint64 v;
            if (parseInt64(s, v))
                return type == FieldType::LargeInt ? Variant(static_cast<long long>(v)) : intVariant(v);
            // Text that is no whole number is handed on as stored, so a value such as 'abc' in an
            // integer column still reaches the caller and is not turned into 0. The other typed
            // branches do the same with text they cannot read.
            return Variant(s);
        }
        case FieldType::Boolean: {
            if (st == SQLITE_INTEGER || st == SQLITE_FLOAT)
                return Variant(sqlite3_column_double(st_, i) != 0);
            // Trimmed and upper-cased for the comparison alone: " t " is true, "n" is false. A
            // text that matches neither list is returned as it was stored, blanks included.
            const QString s = text(i).trimmed().toUpper();
            if (s == QLatin1String("T") || s == QLatin1String("TRUE") || s == QLatin1String("Y") ||
                s == QLatin1String("1"))
                return Variant(true);
            if (s == QLatin1String("F") || s == QLatin1String("FALSE") || s == QLatin1String("N") ||
                s == QLatin1String("0"))
                return Variant(false);
            return Variant(text(i));
        }
        case FieldType::Float:
        case FieldType::BCD:
        case FieldType::FMTBcd:
        case FieldType::Currency: {
            double d;
            if (st == SQLITE_INTEGER || st == SQLITE_FLOAT) {
                d = sqlite3_column_double(st_, i);
            } else {
                bool ok = false;
                const QString s = text(i);
                d = s.trimmed().toDouble(&ok);
                if (!ok) return Variant(s);
            }
            return numberForField(d, type);
        }
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime:
        case FieldType::TimeStamp: {
            // A number in a date column is passed on as the floating-point value of the date; text
            // has to parse as ISO to become one.
            if (st == SQLITE_INTEGER || st == SQLITE_FLOAT)
                return Variant::fromDate(sqlite3_column_double(st_, i));
            const QString s = text(i);
            qz::rtl::TDateTime t;
            if (isoToDateTime(s, t)) return Variant::fromDate(t);
            return Variant(s);
        }
        case FieldType::Blob:
        case FieldType::Graphic:
        case FieldType::Bytes:
        case FieldType::VarBytes: {
            // The pointer belongs to SQLite and ends with the next step, so the bytes are copied.
            // The length is asked after the pointer, since fetching the blob may convert the value
            // first. An empty blob gives a null pointer with length 0, which QByteArray accepts.
            const void* p = sqlite3_column_blob(st_, i);
            const int n = sqlite3_column_bytes(st_, i);
            return Variant(QByteArray(static_cast<const char*>(p), n));
        }
        // Without a known field type the storage class alone chooses the kind of the result.
        case FieldType::Unknown:
        case FieldType::Variant:
            switch (st) {
            case SQLITE_INTEGER:
                return intVariant(sqlite3_column_int64(st_, i));
            case SQLITE_FLOAT:
                return Variant(sqlite3_column_double(st_, i));
            case SQLITE_BLOB: {
                const void* p = sqlite3_column_blob(st_, i);
                return Variant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(st_, i)));
            }
            default:
                return Variant(text(i));
            }
        default:
            // A blob stored in a field that is not text keeps its bytes; in a text field the same
            // bytes are read as characters.
            if (st == SQLITE_BLOB && !isTextType(type)) {
                const void* p = sqlite3_column_blob(st_, i);
                return Variant(QByteArray(static_cast<const char*>(p), sqlite3_column_bytes(st_, i)));
            }
            return Variant(text(i));
        }
    }

    qint64 rowsAffected() const override { return changes_; }
    QString sql() const override { return sql_; }

private:
    // The text as UTF-8 in out (its room kept from one row to the next); false when it has a
    // surrogate.
    static bool toUtf8(const QString& s, QByteArray& out) {
        // One UTF-16 unit needs at most three bytes, so the loop can write without checking the
        // room. For example U+00E4 becomes C3 A4 and U+20AC becomes E2 82 AC. The last resize cuts
        // the buffer to what was written.
        out.resize(s.size() * 3);
        char* p = out.data();
        for (const QChar c : s) {
            const char16_t u = c.unicode();
            if (u < 0x80) {
                *p++ = char(u);
            } else if (u < 0x800) {
                *p++ = char(0xC0 | (u >> 6));
                *p++ = char(0x80 | (u & 0x3F));
            } else if (c.isSurrogate()) {
                // The buffer is left half written and at full size; the caller must not use it and
                // binds the UTF-16 text.
                return false;
            } else {
                *p++ = char(0xE0 | (u >> 12));
                *p++ = char(0x80 | ((u >> 6) & 0x3F));
                *p++ = char(0x80 | (u & 0x3F));
            }
        }
        out.resize(p - out.constData());
        return true;
    }

    QString text(int i) const {
        // ASCII as stored (no conversion inside sqlite); anything else as sqlite converts it.
        const auto* utf8 = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
        if (utf8) {
            const int size = sqlite3_column_bytes(st_, i);
            if (std::all_of(utf8, utf8 + size, [](char c) { return uchar(c) < 0x80; }))
                return QString::fromLatin1(utf8, size);
        }
        // This call may convert the value in place, which ends the life of the utf8 pointer above.
        // The byte count must be asked after it, and halved it gives the number of characters.
        const void* p = sqlite3_column_text16(st_, i);
        const int bytes = sqlite3_column_bytes16(st_, i);
        return p ? QString(static_cast<const QChar*>(p), bytes / 2) : QString();
    }

    // Fills type, size and flags from two sources: the declared type of the source column, and the
    // table's metadata when the result column comes straight from a table. Expressions have
    // neither table nor origin and keep the default flags.
    void readColumns() const {
        const int n = sqlite3_column_count(st_);
        cols_.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            ColumnInfo& c = cols_[size_t(i)];
            const void* name = sqlite3_column_name16(st_, i);
            c.name = name ? QString::fromUtf16(static_cast<const char16_t*>(name)) : QString();
            c.declaredType = QString::fromUtf8(sqlite3_column_decltype(st_, i));
            c.table = QString::fromUtf8(sqlite3_column_table_name(st_, i));
            c.origin = QString::fromUtf8(sqlite3_column_origin_name(st_, i));
            const DeclaredType d = parseDeclaredType(c.declaredType);
            c.type = d.type;
            c.size = d.size;
            // Memo is set here because a computed column has no declared type, and value() would
            // otherwise go by storage class alone. Columns that declare a type never reach the
            // test.
            if (c.declaredType.isEmpty() && isTextCast(i, n)) c.type = FieldType::Memo;
            if (!c.table.isEmpty() && !c.origin.isEmpty()) {
                const char* coll = nullptr;
                int notNull = 0, pk = 0, autoinc = 0;
                const QByteArray t = c.table.toUtf8(), o = c.origin.toUtf8();
                // The database name of the column is passed along, so a column from an attached or
                // temporary database is looked up there and not in a table of the same name
                // elsewhere.
                if (sqlite3_table_column_metadata(db_, sqlite3_column_database_name(st_, i), t.constData(),
                                                  o.constData(), nullptr, &coll, &notNull, &pk,
                                                  &autoinc) == SQLITE_OK) {
                    c.noCase = isNoCaseCollation(coll);
                    c.notNull = notNull;
                    c.primaryKey = pk;
                    c.autoIncrement = autoinc;
                    // SQLite reports this flag for a key declared with AUTOINCREMENT. Its declared
                    // type reads as a plain integer, so the type is corrected here.
                    if (autoinc) c.type = FieldType::AutoInc;
                }
            }
        }
        colsRead_ = true;
    }

    // A result column "CAST(x AS TEXT)" (a conversion to text) is text, also when the text
    // reads as a date: SQLite declares no type for it.
    bool isTextCast(int index, int count) const {
        if (!itemsRead_) {
            items_ = sql::selectItems(sql_);
            itemsRead_ = true;
        }
        // Items and result columns are matched by position, so the counts must agree. "SELECT *"
        // yields no items, and then no column is taken for a cast.
        if (int(items_.size()) != count) return false;
        // Compiled once and shared by all statements. "cast(k_nr as text)" matches in any case and
        // across line breaks; "CAST(x AS INTEGER)" does not.
        static const QRegularExpression cast(QStringLiteral("^CAST\\s*\\(.*\\sAS\\s+TEXT\\s*\\)$"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
        return cast.match(items_[size_t(index)].text.trimmed()).hasMatch();
    }

    mutable bool itemsRead_ = false;
    mutable std::vector<sql::SelectItem> items_;
    sqlite3* db_;
    sqlite3_stmt* st_;
    QString sql_;
    // One entry per parameter index, created when a text is first bound there.
    std::vector<QByteArray> texts_; // the texts bound, converted, by parameter (SQLite reads them)
    qint64 changes_ = 0;
    // Mutable, like the lists it guards, because column() is const and fills them on demand.
    mutable bool colsRead_ = false;
    mutable std::vector<ColumnInfo> cols_;
};

// Several statements the dialect layer wrote for one (a MERGE): run in order by one step, their
// parameters numbered through.
class SqliteStatements : public DriverStatement {
public:
    SqliteStatements(std::vector<std::shared_ptr<DriverStatement>> parts, QString sql)
        : parts_(std::move(parts)), sql_(std::move(sql)) {}

    // The parameters of the parts follow one another, so the total is their sum and bind can find
    // the part by counting down.
    int parameterCount() const override {
        int n = 0;
        for (const auto& p : parts_)
            n += p->parameterCount();
        return n;
    }
    void bind(int index, const Variant& value) override {
        // With parts of 2 and 3 parameters, index 3 passes the first part (3 - 2 = 1) and lands on
        // parameter 1 of the second. An index past the last part falls out of the loop and raises.
        for (const auto& p : parts_) {
            if (index < p->parameterCount()) return p->bind(index, value);
            index -= p->parameterCount();
        }
        throw EDatabaseError(QStringLiteral("Parameter out of range in statement: %1").arg(sql_));
    }
    void clearBindings() override {
        for (const auto& p : parts_)
            p->clearBindings();
    }
    // Runs each part to its end before starting the next, because a later part may depend on what
    // an earlier one changed. Rows a part returns are skipped, the affected rows are added up, and
    // false tells the caller that there is nothing to fetch.
    bool step() override {
        changes_ = 0;
        for (const auto& p : parts_) {
            while (p->step()) {
            }
            changes_ += p->rowsAffected();
        }
        return false;
    }
    void reset() override {
        for (const auto& p : parts_)
            p->reset();
    }
    int columnCount() const override { return 0; }
    ColumnInfo column(int) const override {
        throw EDatabaseError(QStringLiteral("The statement returns no records: %1").arg(sql_));
    }
    Variant value(int, FieldType) const override { return Variant::null(); }
    bool isNull(int) const override { return true; }
    qint64 rowsAffected() const override { return changes_; }
    QString sql() const override { return sql_; }

private:
    std::vector<std::shared_ptr<DriverStatement>> parts_;
    QString sql_;
    qint64 changes_ = 0;
};

// One SQLite handle with its statement cache, table descriptions and row locks. The handle is
// opened without SQLite's own mutex, so two threads must not use a connection at the same time.
// The progress handler and the dialect options hold its address, so it must outlive them.
class SqliteConnection : public DriverConnection {
public:
    ~SqliteConnection() override { close(); }

    QString driverName() const override { return QStringLiteral("SQLite"); }
    sql::Target dialect() const override { return sql::Target::SQLite; }
    bool isOpen() const override { return db_ != nullptr; }
    const ConnectParams& params() const override { return params_; }
    const Collation& collation() const override { return *collation_; }

    void open(const ConnectParams& p) override {
        // Comes first so that an object can be opened again, and so that the old handle is closed
        // before collation_ is replaced: the functions registered on that handle were given the
        // raw pointer to it.
        close();
        params_ = p;
        collation_ = Collation::get(p.collation);
        QString path = p.path.trimmed();
        path.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (path.isEmpty()) throw EDatabaseError(QStringLiteral("No database path given"));
        // A path that names a directory also gives an in-memory database, as ":memory:" does. Such
        // a database has no file, so the WAL mode and the lock file are skipped below.
        const bool memory = path == QLatin1String(":memory:") || QFileInfo(path).isDir();
        if (!memory && !p.create && !QFileInfo::exists(path))
            throw EDatabaseError(QStringLiteral("Database \"%1\" not found").arg(path), SQLITE_CANTOPEN);
        // Made absolute so that the lock file's name does not depend on a later change of the
        // working directory.
        file_ = memory ? QString() : QFileInfo(path).absoluteFilePath();
        int flags = SQLITE_OPEN_NOMUTEX;
        flags |= p.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
        // Read-only wins over create: SQLite does not accept the create flag without write access.
        if (p.create && !p.readOnly) flags |= SQLITE_OPEN_CREATE;
        const QByteArray native = memory ? QByteArray(":memory:") : QFile::encodeName(file_);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(native.constData(), &db, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = db ? errorText(db) : QStringLiteral("out of memory");
            // SQLite usually returns a handle even when opening fails, to carry the message, and
            // that handle must be closed as well. Closing null does nothing.
            sqlite3_close_v2(db);
            throw EDatabaseError(QStringLiteral("Database \"%1\" cannot be opened: %2").arg(path, msg), rc);
        }
        db_ = db;
        // From here on db_ is set, so a failure in any of the steps, a refused login included, has
        // to close the connection again before the error goes on.
        try {
            sqlite3_extended_result_codes(db_, 1);
            sqlite3_busy_timeout(db_, p.busyTimeoutMs);
            // A file that is no database fails here with a clear message.
            execOrRaise("SELECT count(*) FROM sqlite_master", QStringLiteral("Database \"%1\"").arg(path));
            // Changing the journal mode writes to the file, so a read-only connection leaves it as
            // it is. In WAL mode readers can go on while another connection writes.
            if (!memory && !p.readOnly) {
                execOrRaise("PRAGMA journal_mode=WAL", QStringLiteral("Database \"%1\"").arg(path));
                execOrRaise("PRAGMA synchronous=NORMAL", QString());
            }
            // Must come before checkCollation, whose REINDEX names our collation and fails when
            // the connection does not know it.
            registerSqliteFunctions(db_, collation_.get());
            if (!p.readOnly) checkCollation();
            checkLogin();
            if (!memory) {
                struct stat sb;
                unsigned mode = 0664;
                // The lock file takes the database's read and write bits, and the owner can always
                // read and write it: a database of mode 0755 gives 0644, one of 0444 gives 0644
                // too. Without a result from stat the mode stays 0664.
                if (::stat(native.constData(), &sb) == 0) mode = (sb.st_mode & 0666) | 0600;
                locks_.open(sqliteLockFile(file_), mode);
            }
        } catch (...) {
            close();
            throw;
        }
    }

    // Can be called repeatedly. The caches go first so that their statements are finalized; those
    // that callers still hold keep the SQLite handle alive behind the scenes until they are
    // released too.
    void close() override {
        if (!db_) return;
        cache_.clear();
        describeCache_.clear();
        locks_.close();
        // The handler was given this connection's address. A statement held past the close could
        // still run, and must not call back into an object that may be gone.
        sqlite3_progress_handler(db_, 0, nullptr, nullptr);
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }

    std::shared_ptr<DriverStatement> prepare(const QString& nativeSql, bool cached) override {
        requireOpen();
        // The marker stands for a text of several statements that runs as one. Its parts are
        // prepared uncached, since the joined statement keeps them for itself.
        if (nativeSql.startsWith(QLatin1String(sql::kSqliteStatementsMarker))) {
            std::vector<std::shared_ptr<DriverStatement>> parts;
            for (const QString& part :
                 sql::splitScript(nativeSql.mid(qsizetype(qstrlen(sql::kSqliteStatementsMarker)))))
                parts.push_back(prepare(part, false));
            return std::make_shared<SqliteStatements>(std::move(parts), nativeSql);
        }
        if (cached) {
            auto it = cache_.find(nativeSql);
            if (it != cache_.end()) {
                // A statement still running (a caller inside a step loop asks for the same
                // text) is left alone; the new caller gets a statement of its own.
                if ((*it)->busy() || it->use_count() > 1) {
                    cached = false;
                } else {
                    (*it)->reset();
                    (*it)->clearBindings();
                    return *it;
                }
            }
        }
        sqlite3_stmt* st = nullptr;
        const void* tail = nullptr;
        const int rc = sqlite3_prepare16_v3(db_, nativeSql.utf16(), int(nativeSql.size() * 2),
                                            cached ? SQLITE_PREPARE_PERSISTENT : 0, &st, &tail);
        if (rc != SQLITE_OK) raise(db_, rc, QStringLiteral("Statement \"%1\"").arg(nativeSql.trimmed()));
        // SQLite reports success but gives no statement for a text of blanks or comments.
        if (!st) throw EDatabaseError(QStringLiteral("Empty statement"));
        // SQLite prepares the first statement and points tail behind it. For "SELECT 1; SELECT 2"
        // the rest is " SELECT 2" and the call is refused, instead of dropping the second
        // statement silently. "SELECT 1; -- end" passes, because the rest is blank.
        if (tail) {
            const qsizetype used =
                static_cast<const QChar*>(tail) - reinterpret_cast<const QChar*>(nativeSql.utf16());
            if (!sql::isBlankStatement(nativeSql.mid(used))) {
                sqlite3_finalize(st);
                throw EDatabaseError(QStringLiteral("Only one statement may be prepared at a time: %1")
                                         .arg(nativeSql.trimmed()));
            }
        }
        auto stmt = std::make_shared<SqliteStatement>(db_, st, nativeSql);
        if (cached) {
            // Emptying the cache does not harm statements in use: callers share ownership of them.
            if (cache_.size() >= kStatementCacheLimit) cache_.clear();
            cache_.insert(nativeSql, stmt);
        }
        return stmt;
    }

    // Runs all statements in the text one after the other, without parameters, and drops any rows.
    // It stops at the first error; what ran before it stays unless a transaction is rolled back.
    void executeNative(const QString& nativeSql) override {
        requireOpen();
        const QByteArray utf8 = nativeSql.toUtf8();
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, utf8.constData(), nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            // The message buffer belongs to SQLite's allocator, so it is copied before
            // sqlite3_free.
            const QString msg = err ? QString::fromUtf8(err) : errorText(db_);
            sqlite3_free(err);
            throw EDatabaseError(QStringLiteral("%1 in statement: %2").arg(msg, nativeSql.trimmed()), rc);
        }
    }

    void beginTransaction() override {
        requireOpen();
        if (inTransaction()) throw EDatabaseError(QStringLiteral("A transaction is already active"));
        // IMMEDIATE takes the write lock at once. A conflict with another writer then shows up
        // here, after the busy timeout, and not at the first change in the middle of the work.
        execOrRaise("BEGIN IMMEDIATE", QStringLiteral("Starting a transaction"));
    }
    void commit() override {
        requireOpen();
        if (!inTransaction()) throw EDatabaseError(QStringLiteral("No transaction is active"));
        execOrRaise("COMMIT", QStringLiteral("Committing the transaction"));
    }
    void rollback() override {
        requireOpen();
        if (!inTransaction()) throw EDatabaseError(QStringLiteral("No transaction is active"));
        execOrRaise("ROLLBACK", QStringLiteral("Rolling back the transaction"));
    }
    // SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, but also
    // when it rolls back by itself after a severe error. A commit after that reports that no
    // transaction is active.
    bool inTransaction() const override { return db_ && !sqlite3_get_autocommit(db_); }

    qint64 lastInsertId() const override { return db_ ? sqlite3_last_insert_rowid(db_) : 0; }
    // Counts over the whole life of the connection, so the difference between two readings tells
    // what changed in between; -1 stands for a closed connection.
    qint64 totalChanges() const override { return db_ ? sqlite3_total_changes64(db_) : -1; }

    // Row and table locks are kept by locks_ in a file beside the database, not by SQLite itself,
    // and therefore do not depend on transactions.
    bool tryLockRow(const QString& table, qint64 rowId) override { return locks_.tryLockRow(table, rowId); }
    void unlockRow(const QString& table, qint64 rowId) override { locks_.unlockRow(table, rowId); }
    qint64 firstRowLockedElsewhere(const QString& table, const std::vector<qint64>& rowIds) override {
        return locks_.firstLockedElsewhere(table, rowIds);
    }
    bool tryUseTable(const QString& table, bool exclusive) override {
        return locks_.tryUseTable(table, exclusive);
    }
    void releaseTable(const QString& table, bool exclusive) override {
        locks_.releaseTable(table, exclusive);
    }

    bool tableExists(const QString& table) override { return !objectName(table, true).isEmpty(); }

    QStringList tableNames() override {
        QStringList names;
        // In LIKE an underscore matches any character, so it is escaped; otherwise a table called
        // "sqlitextable" would be left out together with SQLite's internal ones.
        auto st = prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                         "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"),
                          false);
        while (st->step())
            names << st->value(0, FieldType::String).toString();
        return names;
    }

    std::vector<ColumnInfo> describeTable(const QString& table) override {
        requireOpen();
        // The schema version is stored in the database and rises with each schema change, also one
        // made by another connection. It is compared on every call, and a difference drops all
        // cached descriptions at once.
        const int version = schemaVersion();
        if (version != describeVersion_) {
            describeCache_.clear();
            describeVersion_ = version;
        }
        const QString key = table.toLower();
        auto it = describeCache_.find(key);
        if (it != describeCache_.end()) return it.value();
        const QString name = objectName(table, false);
        if (name.isEmpty())
            throw EDatabaseError(QStringLiteral("Table \"%1\" not found").arg(table), SQLITE_ERROR);
        std::vector<ColumnInfo> cols;
        auto st =
            prepare(QStringLiteral(
                        "SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?)"),
                    false);
        st->bind(0, Variant(name));
        const QByteArray tableUtf8 = name.toUtf8();
        while (st->step()) {
            // Generated columns carry a non-zero mark here too, so they are left out of the
            // description along with the hidden columns of virtual tables.
            if (st->value(5, FieldType::Integer).toInt() != 0) continue; // hidden columns
            ColumnInfo c;
            c.name = st->value(0, FieldType::String).toString();
            c.declaredType = st->value(1, FieldType::String).toString();
            c.notNull = st->value(2, FieldType::Integer).toInt() != 0;
            // A column without default has NULL here, while "DEFAULT NULL" gives the text NULL, so
            // the two can be told apart.
            c.hasDefault = !st->isNull(3);
            if (c.hasDefault) c.defaultExpression = st->value(3, FieldType::String).toString();
            // SQLite gives the 1-based place within the key, so each column of a compound key is
            // non-zero.
            c.primaryKey = st->value(4, FieldType::Integer).toInt() != 0;
            c.table = name;
            c.origin = c.name;
            const DeclaredType d = parseDeclaredType(c.declaredType);
            c.type = d.type;
            c.size = d.size;
            const char* coll = nullptr;
            int nn = 0, pk = 0, autoinc = 0;
            const QByteArray col = c.name.toUtf8();
            if (sqlite3_table_column_metadata(db_, "main", tableUtf8.constData(), col.constData(), nullptr,
                                              &coll, &nn, &pk, &autoinc) == SQLITE_OK) {
                c.noCase = isNoCaseCollation(coll);
                c.autoIncrement = autoinc != 0;
                if (c.autoIncrement) c.type = FieldType::AutoInc;
            }
            cols.push_back(c);
        }
        describeCache_.insert(key, cols);
        return cols;
    }

    std::vector<IndexInfo> indexes(const QString& table) override {
        requireOpen();
        const QString name = objectName(table, true);
        if (name.isEmpty())
            throw EDatabaseError(QStringLiteral("Table \"%1\" not found").arg(table), SQLITE_ERROR);
        std::vector<IndexInfo> out;
        auto list = prepare(QStringLiteral("SELECT name, \"unique\" FROM pragma_index_list(?)"), false);
        list->bind(0, Variant(name));
        std::vector<std::pair<QString, bool>> names;
        while (list->step())
            names.emplace_back(list->value(0, FieldType::String).toString(),
                               list->value(1, FieldType::Integer).toInt() != 0);
        const QString prefix = name + QLatin1Char('_');
        for (const auto& [engineName, unique] : names) {
            IndexInfo ix;
            ix.engineName = engineName;
            // Index names are unique across an SQLite database, so a table's indexes may carry its
            // name as prefix: "kunden_name" on table "kunden" is reported as "name". Other names
            // are kept whole, and engineName holds the real one in both cases.
            ix.name = engineName.startsWith(prefix, Qt::CaseInsensitive) ? engineName.mid(prefix.size())
                                                                         : engineName;
            ix.unique = unique;
            auto info = prepare(
                QStringLiteral("SELECT name, \"desc\", coll, key FROM pragma_index_xinfo(?) ORDER BY seqno"),
                false);
            info->bind(0, Variant(engineName));
            while (info->step()) {
                if (info->value(3, FieldType::Integer).toInt() == 0) continue;
                if (info->isNull(0)) continue; // expression index column
                const QString column = info->value(0, FieldType::String).toString();
                QString coll = info->value(2, FieldType::String).toString();
                // Empty when the index uses the column's own collation (as on the server driver).
                const char* own = nullptr;
                if (sqlite3_table_column_metadata(db_, "main", name.toUtf8().constData(),
                                                  column.toUtf8().constData(), nullptr, &own, nullptr,
                                                  nullptr, nullptr) == SQLITE_OK &&
                    own && coll.compare(QLatin1String(own), Qt::CaseInsensitive) == 0)
                    coll.clear();
                ix.columns << column;
                ix.descending << (info->value(1, FieldType::Integer).toInt() != 0);
                ix.collations << coll;
            }
            out.push_back(ix);
        }
        return out;
    }

    // Temporary triggers on the table count too.
    bool tableHasTriggers(const QString& table) override {
        auto st = prepare(
            QStringLiteral(
                "SELECT count(*) FROM (SELECT tbl_name FROM sqlite_master WHERE type = 'trigger' UNION ALL "
                "SELECT tbl_name FROM sqlite_temp_master WHERE type = 'trigger') WHERE lower(tbl_name) = "
                "lower(?)"),
            true);
        st->bind(0, Variant(table));
        const bool any = st->step() && st->value(0, FieldType::Integer).toInt() > 0;
        // The statement stays in the cache, so it must be reset: left at its row, it would stay
        // busy and keep a read transaction open.
        st->reset();
        return any;
    }

    QString rowIdExpression() const override { return QStringLiteral("rowid"); }
    QString quoteIdentifier(const QString& name) const override { return sql::quoteIdentifier(name); }
    QString caseSensitiveCollation() const override { return QStringLiteral("BINARY"); }
    QString caseInsensitiveCollation() const override { return QString::fromLatin1(kSqliteNoCaseCollation); }
    // The dialect layer asks for money and case-insensitive columns (see DialectOptions); each
    // table is described once per statement.
    sql::DialectOptions dialectOptions() const override {
        struct Columns {
            QSet<QString> money, noCase; // lower-case names
        };
        // describeTable changes the cache and is not const, hence the cast. The options keep this
        // bare pointer and must not be used after the connection has gone.
        auto* self = const_cast<SqliteConnection*>(this);
        // Shared, because both functions below hold a copy of columnsOf and should fill and use
        // the same table map.
        auto cache = std::make_shared<QHash<QString, Columns>>();
        // Returns a reference into the map, which a later insert may move; both callers use it up
        // before the next lookup.
        auto columnsOf = [self, cache](const QString& table) -> const Columns& {
            const QString key = table.toLower();
            auto it = cache->find(key);
            if (it != cache->end()) return *it;
            Columns c;
            if (self->db_) {
                try {
                    for (const ColumnInfo& col : self->describeTable(table)) {
                        if (col.type == FieldType::Currency) c.money.insert(col.name.toLower());
                        if (col.noCase) c.noCase.insert(col.name.toLower());
                    }
                } catch (const EDatabaseError&) {
                }
            }
            return *cache->insert(key, c);
        };
        sql::DialectOptions o;
        o.isMoneyColumn = [columnsOf](const QString& t, const QString& c) {
            return columnsOf(t).money.contains(c.toLower());
        };
        o.isNoCaseColumn = [columnsOf](const QString& t, const QString& c) {
            return columnsOf(t).noCase.contains(c.toLower());
        };
        return o;
    }

    ServerInfo serverInfo() override {
        // The values come from the qz_meta table. A missing entry reads as empty, which turns the
        // serial number into "local" and the user option into 0.
        ServerInfo s;
        const QString serial = metaValue(QStringLiteral("serial"));
        s.serialNumber = serial.isEmpty() ? QStringLiteral("local") : serial;
        s.owner = metaValue(QStringLiteral("owner"));
        s.userOption = metaValue(QStringLiteral("user_option")).toInt();
        s.version = QStringLiteral("SQLite %1").arg(QString::fromLatin1(sqlite3_libversion()));
        s.installDate = metaValue(QStringLiteral("created"));
        s.evalExpireDate = QString();
        const bool turkish = collation_->localeName().startsWith(QLatin1String("tr"));
        s.ansiCharSet = turkish ? QStringLiteral("Turkish") : QStringLiteral("German");
        s.oemCharSet = turkish ? QStringLiteral("TURKISH") : QStringLiteral("GERMAN");
        s.connectionType = QStringLiteral("LOCAL");
        return s;
    }

    void setProgressHandler(ProgressCallback callback) override {
        progress_ = std::move(callback);
        if (!db_) return;
        if (progress_)
            sqlite3_progress_handler(db_, kProgressOpcodes, &SqliteConnection::onProgress, this);
        else
            sqlite3_progress_handler(db_, 0, nullptr, nullptr);
    }

    void interrupt() override {
        // SQLite allows this call from another thread while a statement runs, as long as the
        // connection is not closed meanwhile. The running step then fails with an interrupt error.
        if (db_) sqlite3_interrupt(db_);
    }

    void backupTo(const QString& file, const ProgressCallback& progress) override {
        requireOpen();
        // The copy is written under a second name beside the target, so an earlier backup stays
        // untouched until the new one is complete. A leftover from an aborted run is removed
        // first.
        const QString tmp = file + QStringLiteral(".qztmp");
        QFile::remove(tmp);
        sqlite3* dest = nullptr;
        int rc = sqlite3_open_v2(QFile::encodeName(tmp).constData(), &dest,
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = dest ? errorText(dest) : QString();
            sqlite3_close_v2(dest);
            throw EDatabaseError(QStringLiteral("Backup file \"%1\" cannot be created: %2").arg(file, msg),
                                 rc);
        }
        try {
            copyDatabase(db_, dest, progress, QStringLiteral("Backup to \"%1\"").arg(file));
        } catch (...) {
            sqlite3_close_v2(dest);
            QFile::remove(tmp);
            throw;
        }
        // Closed before the rename, so the file is finished when it gets its final name.
        // QFile::rename does not replace an existing file, which is why the old one is removed
        // first.
        sqlite3_close_v2(dest);
        QFile::remove(file);
        if (!QFile::rename(tmp, file)) {
            QFile::remove(tmp);
            throw EDatabaseError(QStringLiteral("Backup file \"%1\" cannot be written").arg(file));
        }
    }

    void restoreFrom(const QString& file, const ProgressCallback& progress) override {
        requireOpen();
        if (!QFileInfo::exists(file))
            throw EDatabaseError(QStringLiteral("Backup file \"%1\" not found").arg(file), SQLITE_CANTOPEN);
        sqlite3* src = nullptr;
        int rc = sqlite3_open_v2(QFile::encodeName(file).constData(), &src, SQLITE_OPEN_READONLY, nullptr);
        // Opening does not read the file yet. This query makes SQLite read it, so a file that is
        // no database is refused before anything is copied over the open one.
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(src, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const QString msg = src ? errorText(src) : QString();
            sqlite3_close_v2(src);
            throw EDatabaseError(QStringLiteral("Backup file \"%1\" cannot be read: %2").arg(file, msg), rc);
        }
        try {
            // Cached statements belong to the old content, and one that is still active would
            // block the copy into this connection.
            cache_.clear();
            copyDatabase(src, db_, progress, QStringLiteral("Restore from \"%1\"").arg(file));
        } catch (...) {
            sqlite3_close_v2(src);
            throw;
        }
        sqlite3_close_v2(src);
        // Must be cleared by hand: the restored file may happen to have the same schema version as
        // the old one, and describeTable would then keep the old columns.
        describeCache_.clear();
        registerSqliteFunctions(db_, collation_.get());
        // The backup may come from a database built under another locale, so its indexes are
        // checked as they are at opening.
        if (!params_.readOnly) checkCollation();
    }

    QString metaValue(const QString& key) override {
        requireOpen();
        // A database without the table gives an empty text, the same answer as for a missing key,
        // so callers need not create it before reading.
        if (!tableExists(QStringLiteral("qz_meta"))) return QString();
        auto st = prepare(QStringLiteral("SELECT value FROM qz_meta WHERE key = ?"), true);
        st->bind(0, Variant(key));
        const QString v = st->step() ? st->value(0, FieldType::String).toString() : QString();
        st->reset();
        return v;
    }

    void setMetaValue(const QString& key, const QString& value) override {
        requireOpen();
        // The table is created by the first write. The insert then adds the key or, when it
        // exists, replaces its value.
        executeNative(
            QStringLiteral("CREATE TABLE IF NOT EXISTS qz_meta (key TEXT PRIMARY KEY, value TEXT)"));
        auto st = prepare(QStringLiteral("INSERT INTO qz_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO "
                                         "UPDATE SET value = excluded.value"),
                          false);
        st->bind(0, Variant(key));
        st->bind(1, Variant(value));
        st->step();
    }

    sqlite3* handle() const { return db_; }

private:
    void requireOpen() const {
        // The methods that need the handle call this first, because most SQLite functions must not
        // be given a null handle.
        if (!db_) throw EDatabaseError(QStringLiteral("The database connection is not open"));
    }

    void execOrRaise(const char* sqlText, const QString& context) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sqlText, nullptr, nullptr, &err);
        if (rc != SQLITE_OK) {
            const QString msg = err ? QString::fromUtf8(err) : errorText(db_);
            sqlite3_free(err);
            QString text = msg;
            // SQLite reports this code when the file's content is not in its format, and a clearer
            // text takes the place of its message.
            if ((rc & 0xFF) == SQLITE_NOTADB) text = QStringLiteral("the file is not a database");
            throw EDatabaseError(context.isEmpty() ? text : QStringLiteral("%1: %2").arg(context, text), rc);
        }
    }

    int schemaVersion() {
        // Asked directly and not through prepare, so that a failure gives 0 instead of an
        // exception. Finalizing a null statement does nothing.
        sqlite3_stmt* st = nullptr;
        int v = 0;
        if (sqlite3_prepare_v2(db_, "PRAGMA schema_version", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int(st, 0);
        sqlite3_finalize(st);
        return v;
    }

    // The stored spelling of a table (or view) name, empty when there is none.
    QString objectName(const QString& table, bool tablesOnly) {
        requireOpen();
        auto st = prepare(
            tablesOnly ? QStringLiteral(
                             "SELECT name FROM sqlite_master WHERE type = 'table' AND lower(name) = lower(?)")
                       : QStringLiteral("SELECT name FROM sqlite_master WHERE type IN ('table', 'view') AND "
                                        "lower(name) = lower(?)"),
            true);
        // The given name is trimmed and compared without case; the caller gets the spelling in
        // which the table was created.
        st->bind(0, Variant(table.trimmed()));
        const QString n = st->step() ? st->value(0, FieldType::String).toString() : QString();
        st->reset();
        return n;
    }

    // Indexes under our collation are only valid under the locale they were built with.
    void checkCollation() {
        const QString want = collation_->localeName();
        if (metaValue(QStringLiteral("collation")) == want) return;
        // Rebuilds the indexes that use our collation, and only then records the locale. If the
        // rebuild fails, the old entry stays and the next opening tries again.
        executeNative(QStringLiteral("REINDEX ") + QString::fromLatin1(kSqliteNoCaseCollation));
        setMetaValue(QStringLiteral("collation"), want);
        // Set once, when no creation date is recorded yet; a later change of locale keeps the
        // first date.
        if (metaValue(QStringLiteral("created")).isEmpty())
            setMetaValue(QStringLiteral("created"),
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
    }

    void checkLogin() {
        const QString user = params_.userName.trimmed();
        const bool admin = user.compare(QLatin1String(kAdministrator), Qt::CaseInsensitive) == 0;
        // Comes before the password check, so while logins are disabled other users get this
        // message whether or not their password is right.
        if (metaValue(QStringLiteral("logins_disabled")) == QLatin1String("1") && !admin)
            throw EDatabaseError(QStringLiteral("Logins to the database are disabled"), SQLITE_AUTH);
        if (!tableExists(QStringLiteral("qz_users"))) return;
        auto count = prepare(QStringLiteral("SELECT count(*) FROM qz_users"), false);
        count->step();
        // A database without the user table, or with an empty one, opens without a password. From
        // the first user on, a valid login is required.
        if (count->value(0, FieldType::Integer).toInt() == 0) return;
        auto st =
            prepare(QStringLiteral("SELECT password FROM qz_users WHERE lower(name) = lower(?)"), false);
        st->bind(0, Variant(user));
        const QString stored = st->step() ? st->value(0, FieldType::String).toString() : QString();
        // An unknown user and an entry without a password both give an empty text and fail. The
        // message is the same as for a wrong password, so it does not tell which names exist.
        if (stored.isEmpty() || !verifyPassword(params_.password, stored))
            throw EDatabaseError(
                QStringLiteral("Login failed for user \"%1\": wrong user name or password").arg(user),
                SQLITE_AUTH);
    }

    void copyDatabase(sqlite3* src, sqlite3* dest, const ProgressCallback& progress, const QString& context) {
        sqlite3_backup* b = sqlite3_backup_init(dest, "main", src, "main");
        if (!b) raise(dest, sqlite3_errcode(dest), context);
        int rc;
        int percent = 0;
        for (;;) {
            // Asked before every step, so a copy can be cancelled before it has begun.
            if (progress && progress(percent)) {
                // Finishing an incomplete copy makes SQLite roll back what was written to the
                // target.
                sqlite3_backup_finish(b);
                throw EDatabaseError(QStringLiteral("%1: cancelled").arg(context));
            }
            rc = sqlite3_backup_step(b, kBackupPagesPerStep);
            if (rc == SQLITE_DONE) break;
            // Busy and locked are passing states: the loop waits 20 ms and tries the same step
            // again, without limit, and the progress callback can end the wait. Other errors leave
            // the loop.
            if (rc != SQLITE_OK && rc != SQLITE_BUSY && rc != SQLITE_LOCKED) break;
            const int total = sqlite3_backup_pagecount(b);
            // With 1000 pages, 744 of them left after the first step, this is 100 * 256 / 1000 =
            // 25. The 64-bit factor keeps the product from overflowing in large databases.
            percent = total > 0 ? int(100LL * (total - sqlite3_backup_remaining(b)) / total) : 0;
            if (rc != SQLITE_OK) sqlite3_sleep(20);
        }
        // Needed on success and failure alike. It also leaves the error in the target's handle,
        // from which raise takes the message.
        sqlite3_backup_finish(b);
        if (rc != SQLITE_DONE) raise(dest, rc, context);
        // The copy is complete by now, so the callback's answer no longer matters.
        if (progress) progress(100);
    }

    // SQLite calls this from C code, so no exception may leave it; one thrown by the callback
    // counts as "go on". A result of 1 stops the running statement. The callback gets 0 because
    // the share of work done is not known here.
    static int onProgress(void* self) {
        auto* c = static_cast<SqliteConnection*>(self);
        try {
            return c->progress_ && c->progress_(0) ? 1 : 0;
        } catch (...) {
            return 0;
        }
    }

    sqlite3* db_ = nullptr;
    ConnectParams params_;
    // Set from the start, so that collation() has something to return before the first open.
    std::shared_ptr<const Collation> collation_ = Collation::get(QString());
    QString file_;
    RowLocks locks_;
    // The key is the exact native text; two texts that differ in a blank are two entries.
    QHash<QString, std::shared_ptr<SqliteStatement>> cache_;
    QHash<QString, std::vector<ColumnInfo>> describeCache_;
    // Starts below any real schema version, so the first describeTable takes the version over.
    int describeVersion_ = -1;
    ProgressCallback progress_;
};

QByteArray pbkdf2(const QByteArray& password, const QByteArray& salt, int iterations) {
    // One block of PBKDF2-HMAC-SHA256 (32 bytes of key).
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, password);
    mac.addData(salt);
    // The block number 1 as four big-endian bytes follows the salt. The length is given because
    // the bytes begin with zeros, at which a C string would end.
    mac.addData(QByteArray("\x00\x00\x00\x01", 4));
    QByteArray u = mac.result();
    QByteArray out = u;
    // The first round is already in out, so the loop starts at 1, and with iterations = 1 the
    // result is that round alone. Each further round hashes the previous result and is XORed into
    // out; mac.reset clears the data but keeps the password as key.
    for (int i = 1; i < iterations; ++i) {
        mac.reset();
        mac.addData(u);
        u = mac.result();
        for (qsizetype k = 0; k < out.size(); ++k)
            out[k] = char(out[k] ^ u[k]);
    }
    return out;
}

} // namespace

std::unique_ptr<DriverConnection> createSqliteConnection() {
    return std::make_unique<SqliteConnection>();
}

// The name is derived from the path alone, "/data/shop.db" giving "/data/shop.db-qzlock", so
// programs that use the same path meet at the same lock file.
QString sqliteLockFile(const QString& databaseFile) {
    return databaseFile + QStringLiteral("-qzlock");
}

sqlite3* sqliteHandle(DriverConnection* connection) {
    // Gives null for a null pointer or a connection of another driver. The handle stays the
    // property of the connection and must not be used after its close.
    auto* c = dynamic_cast<SqliteConnection*>(connection);
    return c ? c->handle() : nullptr;
}

QString hashPassword(const QString& password) {
    QByteArray salt(16, Qt::Uninitialized);
    // Four 32-bit numbers from the system's generator fill the 16 bytes. A fresh salt per call
    // gives equal passwords different hashes.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()), 4);
    const QByteArray hash = pbkdf2(password.toUtf8(), salt, kPasswordIterations);
    // Four fields separated by "$": the method, the iteration count, the salt as 32 hex digits and
    // the hash as 64. verifyPassword relies on this order, and hex digits cannot contain the
    // separator.
    return QStringLiteral("pbkdf2-sha256$%1$%2$%3")
        .arg(kPasswordIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(hash.toHex()));
}

bool verifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String("pbkdf2-sha256")) return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    // The count comes from the stored text, so it is held to a range: below 1 there is no valid
    // hash, and the upper limit keeps a damaged entry from occupying the program for a very long
    // time.
    if (!ok || iterations < 1 || iterations > 10000000) return false;
    const QByteArray salt = QByteArray::fromHex(parts[2].toLatin1());
    const QByteArray expected = QByteArray::fromHex(parts[3].toLatin1());
    const QByteArray got = pbkdf2(password.toUtf8(), salt, iterations);
    // A shortened or damaged hash has another length than the 32 bytes computed, and the loop
    // below needs equal sizes.
    if (got.size() != expected.size()) return false;
    // Collects the differences of all bytes and does not stop at the first, so the time taken does
    // not depend on where the two hashes differ.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < got.size(); ++i)
        diff |= static_cast<unsigned char>(got[i] ^ expected[i]);
    return diff == 0;
}

} // namespace qz::db
