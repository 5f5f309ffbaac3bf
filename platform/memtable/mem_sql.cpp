/*
 * Runs SQL over in-memory tables through a private SQLite database. execSql() copies the
 * registered tables in, runs the statements one by one, writes the tables named by the update hook
 * back, and then rebuilds this dataset's fields and records from the last result set. Impl holds
 * what these steps share: the connection, the table list, the variables and the set of changed
 * names. That set has to be emptied after the copy in, because the copy's own inserts fire the
 * hook too. Rowids carry the record identities both ways, and the declared column types written on
 * the way in decide the result field types on the way out.
 */
#include "platform/memtable/mem_sql.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/sqlite_functions.h"
#include "platform/db/value_codec.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <sqlite3.h>

namespace qz::memtable {

using qz::db::EDatabaseError;
using qz::db::FieldDef;
using qz::db::FieldDefs;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

// The text has two readers: SQLite derives the column affinity from it, and execSql() gets it back
// through sqlite3_column_decltype() to choose the type of a result field. A text field of size 0
// becomes VARCHAR(1); SQLite does not enforce the width, so a longer value is still stored whole.
QString declaredType(const FieldDef& d) {
    switch (d.dataType) {
    case FieldType::String:
    case FieldType::FixedChar:
        return QStringLiteral("VARCHAR(%1)").arg(std::max(1, d.size));
    case FieldType::WideString:
    case FieldType::FixedWideChar:
        return QStringLiteral("NVARCHAR(%1)").arg(std::max(1, d.size));
    // SQLite reads a type named MEMO as numeric ('0042' would become 42): TEXT after the name
    // gives the column text affinity and the name still tells the field type.
    case FieldType::Memo:
    case FieldType::FmtMemo:
        return QStringLiteral("MEMO TEXT");
    case FieldType::WideMemo:
        return QStringLiteral("NMEMO TEXT");
    case FieldType::SmallInt:
        return QStringLiteral("SMALLINT");
    case FieldType::Integer:
    case FieldType::Word:
        return QStringLiteral("INTEGER");
    case FieldType::AutoInc:
        return QStringLiteral("AUTOINC");
    case FieldType::LargeInt:
        return QStringLiteral("BIGINT");
    case FieldType::Boolean:
        return QStringLiteral("LOGICAL");
    // MONEY gives numeric affinity, so SQLite may store 5.0 as the integer 5. MemTable::convert()
    // turns it back into a currency value on the way out.
    case FieldType::Currency:
        return QStringLiteral("MONEY");
    case FieldType::Float:
    case FieldType::BCD:
    case FieldType::FMTBcd:
        return QStringLiteral("DOUBLE");
    // The date types get numeric affinity as well, but ISO text such as 2024-05-01 is no
    // well-formed number, so SQLite keeps it as text and convert() can parse it again.
    case FieldType::Date:
        return QStringLiteral("DATE");
    case FieldType::Time:
        return QStringLiteral("TIME");
    case FieldType::DateTime:
    case FieldType::TimeStamp:
        return QStringLiteral("TIMESTAMP");
    case FieldType::Guid:
        return QStringLiteral("GUID");
    default:
        return qz::db::isBlobType(d.dataType) ? QStringLiteral("BLOB") : QStringLiteral("VARCHAR(255)");
    }
}

// The SQLite value of a column as our nearest kind (integer, double, text or bytes).
Variant naturalValue(sqlite3_stmt* st, int col) {
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_NULL:
        return Variant::null();
    case SQLITE_INTEGER:
        return Variant(static_cast<long long>(sqlite3_column_int64(st, col)));
    case SQLITE_FLOAT:
        return Variant(sqlite3_column_double(st, col));
    case SQLITE_BLOB: {
        const int n = sqlite3_column_bytes(st, col);
        return Variant(QByteArray(static_cast<const char*>(sqlite3_column_blob(st, col)), n));
    }
    default: {
        // The text call comes first because it may convert the value to UTF-16; the byte count
        // then belongs to that form. Halved it gives the characters: 10 bytes are 5 QChars.
        const void* p = sqlite3_column_text16(st, col);
        const int n = sqlite3_column_bytes16(st, col);
        return Variant(QString(static_cast<const QChar*>(p), n / 2));
    }
    }
}

} // namespace

struct MemSql::Impl {
    struct Entry {
        QString name;
        // Not owned. The pointer turns null when the table is destroyed, and execSql() drops such
        // entries before it uses the list.
        QPointer<MemTable> table;
    };
    sqlite3* db = nullptr;
    // open() passes this on as a raw pointer. The destructor's body closes the connection before
    // the members go, so the collation outlives the connection.
    std::shared_ptr<const qz::db::Collation> collation = qz::db::Collation::get(QString());
    QList<Entry> tables;
    QSet<QString> changed; // lower-case names of tables that statements changed
    // The value is already converted to the type in def; bind() needs that type again to choose
    // the text form of a date.
    struct Var {
        FieldDef def;
        Variant value = Variant::null();
    };
    QList<Var> variables;

    const Var* findVar(const QString& name) const {
        for (const Var& v : variables)
            if (v.def.name.compare(name, Qt::CaseInsensitive) == 0) return &v;
        return nullptr;
    }
    Var* findVar(const QString& name) { return const_cast<Var*>(std::as_const(*this).findVar(name)); }

    // The handle is null if no statement was ever run. sqlite3_close() refuses to close while a
    // statement is unfinalized, so whoever calls prepare() has to finalize on the error path too.
    ~Impl() {
        if (db) sqlite3_close(db);
    }

    // Reads the message and code of the last SQLite call on this connection, so it has to run
    // before another call, sqlite3_finalize() included, can replace them.
    [[noreturn]] void fail(const QString& what, const QString& sql = QString()) const {
        QString m = QStringLiteral("In-memory SQL: %1").arg(what);
        if (db) m += QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(db));
        if (!sql.isEmpty()) m += QStringLiteral(" (statement: %1)").arg(sql);
        throw EDatabaseError(m, db ? sqlite3_extended_errcode(db) : 0);
    }

    // For statements without parameters whose rows nobody needs. SQLite allocates the message, so
    // it is copied into a QString and then released with sqlite3_free().
    void exec(const QString& sql) {
        char* err = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = err ? QString::fromUtf8(err) : QString();
            sqlite3_free(err);
            throw EDatabaseError(QStringLiteral("In-memory SQL: %1 (statement: %2)").arg(msg, sql));
        }
    }

    // The caller owns the statement and has to finalize it. SQLite compiles just the first
    // statement of a text and the rest is not reported here, which is why execSql() splits a
    // script beforehand.
    sqlite3_stmt* prepare(const QString& sql) {
        sqlite3_stmt* st = nullptr;
        const QByteArray u = sql.toUtf8();
        if (sqlite3_prepare_v2(db, u.constData(), int(u.size()), &st, nullptr) != SQLITE_OK)
            fail(QStringLiteral("cannot prepare"), sql);
        return st;
    }

    // The index counts from 1, as in SQLite. The type matters for date values alone, where it
    // selects the ISO form; the other kinds are bound by what the value itself holds.
    void bind(sqlite3_stmt* st, int index, const Variant& v, FieldType type) {
        using Kind = Variant::Kind;
        int rc = SQLITE_OK;
        switch (v.kind()) {
        case Kind::Empty:
        case Kind::Null:
            rc = sqlite3_bind_null(st, index);
            break;
        case Kind::Boolean:
            rc = sqlite3_bind_int(st, index, v.toBool() ? 1 : 0);
            break;
        case Kind::SmallInt:
        case Kind::Integer:
        case Kind::Int64:
            rc = sqlite3_bind_int64(st, index, v.toInt64());
            break;
        case Kind::Single:
        case Kind::Double:
        case Kind::Currency:
            rc = sqlite3_bind_double(st, index, v.toDouble());
            break;
        case Kind::Date: {
            const QString s = qz::db::dateTimeToIso(v.toDateTime(), type);
            // SQLITE_TRANSIENT makes SQLite take its own copy; the local string is gone before the
            // statement is stepped. The length is in bytes, two for each UTF-16 unit, so 10
            // characters are passed as 20.
            rc = sqlite3_bind_text16(st, index, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
            break;
        }
        case Kind::Bytes: {
            const QByteArray b = v.toBytes();
            rc = sqlite3_bind_blob(st, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QString s = v.toString();
            rc = sqlite3_bind_text16(st, index, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
            break;
        }
        }
        if (rc != SQLITE_OK) fail(QStringLiteral("cannot bind a value"));
    }

    // Does nothing once the connection exists, so the functions, the collation and the hook are
    // set up once and serve later execSql() calls.
    void open() {
        if (db) return;
        if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
            SQLITE_OK)
            fail(QStringLiteral("cannot open the in-memory database"));
        qz::db::registerSqliteFunctions(db, collation.get());
        // SQLite calls this for single row changes in the middle of a step, so it just notes the
        // table name. The name is lowered because execSql() looks entries up in lower case. The
        // pointer to this object stays good, as the object itself closes the connection.
        sqlite3_update_hook(
            db,
            [](void* self, int, const char*, const char* table, sqlite3_int64) {
                static_cast<Impl*>(self)->changed.insert(QString::fromUtf8(table).toLower());
            },
            this);
    }

    // Builds the database copy anew from the in-memory table, with the record identity as rowid,
    // so that copyOut() can tell old rows from new ones. execSql() calls it inside a transaction.
    void copyIn(const Entry& e) {
        const QString q = qz::db::sql::quoteIdentifier(e.name);
        const FieldDefs& defs = e.table->fieldDefs();
        // The connection is kept between calls, so a copy from the previous run may still be there
        // and would make CREATE TABLE fail.
        exec(QStringLiteral("DROP TABLE IF EXISTS %1").arg(q));
        QStringList cols, marks;
        for (int i = 0; i < defs.count(); ++i) {
            cols << qz::db::sql::quoteIdentifier(defs.at(i).name) + QLatin1Char(' ') +
                        declaredType(defs.at(i));
            marks << QStringLiteral("?");
        }
        if (cols.isEmpty()) fail(QStringLiteral("the table %1 has no fields").arg(e.name));
        exec(QStringLiteral("CREATE TABLE %1 (%2)").arg(q, cols.join(QStringLiteral(", "))));
        QStringList names;
        for (int i = 0; i < defs.count(); ++i)
            names << qz::db::sql::quoteIdentifier(defs.at(i).name);
        // The first marker is the rowid, so field i is bound to marker i + 2. With fields A and B
        // the statement has three markers, and B (i = 1) takes the third.
        sqlite3_stmt* st =
            prepare(QStringLiteral("INSERT INTO %1 (rowid, %2) VALUES (?, %3)")
                        .arg(q, names.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        const int n = e.table->storageCount();
        try {
            for (int r = 0; r < n; ++r) {
                const MemTable::Values& v = e.table->storageRecord(r);
                sqlite3_bind_int64(st, 1, e.table->storageId(r));
                // A record with fewer values than there are definitions is filled up with Empty
                // values, which bind() stores as NULL.
                for (int i = 0; i < defs.count(); ++i)
                    bind(st, i + 2, size_t(i) < v.size() ? v[size_t(i)] : Variant(), defs.at(i).dataType);
                if (sqlite3_step(st) != SQLITE_DONE)
                    fail(QStringLiteral("cannot copy the table %1").arg(e.name));
                // A statement has to be reset before it can take new values; the old bindings
                // stay, but the next round overwrites all of them.
                sqlite3_reset(st);
            }
        } catch (...) {
            sqlite3_finalize(st);
            throw;
        }
        sqlite3_finalize(st);
    }

    // Reads a changed table back into its in-memory table, keeping record identities and order.
    void copyOut(const Entry& e) {
        MemTable& t = *e.table;
        const FieldDefs& defs = t.fieldDefs();
        // The former position of each record by its identity; it decides below which rows are old
        // and where they belong.
        QHash<qint64, int> oldPos;
        for (int r = 0; r < t.storageCount(); ++r)
            oldPos.insert(t.storageId(r), r);
        QStringList names;
        for (int i = 0; i < defs.count(); ++i)
            names << qz::db::sql::quoteIdentifier(defs.at(i).name);
        sqlite3_stmt* st =
            prepare(QStringLiteral("SELECT rowid, %1 FROM %2")
                        .arg(names.join(QStringLiteral(", ")), qz::db::sql::quoteIdentifier(e.name)));
        struct Rec {
            qint64 id;
            int order;
            MemTable::Values values;
        };
        std::vector<Rec> recs;
        try {
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                Rec rec;
                rec.id = sqlite3_column_int64(st, 0);
                // A rowid without a former position is a new row: it sorts behind the old ones,
                // and identity 0 asks replaceRecords() for a fresh one. If the table held 7 and 9
                // and now has 7, 9 and 10, the orders are 0, 1 and INT_MAX.
                rec.order = oldPos.value(rec.id, INT_MAX);
                if (rec.order == INT_MAX) rec.id = 0;
                rec.values.resize(size_t(defs.count()));
                for (int i = 0; i < defs.count(); ++i) {
                    try {
                        // A statement may have stored a value that the field cannot take. The
                        // error is raised again with the table and field names, and the table
                        // itself is still untouched then.
                        rec.values[size_t(i)] = MemTable::convert(naturalValue(st, i + 1), defs.at(i));
                    } catch (const qz::rtl::Exception& x) {
                        throw EDatabaseError(QStringLiteral("In-memory SQL: table %1, field '%2': %3")
                                                 .arg(e.name, defs.at(i).name, x.message()));
                    }
                }
                recs.push_back(std::move(rec));
            }
            if (rc != SQLITE_DONE) fail(QStringLiteral("cannot read the table %1 back").arg(e.name));
        } catch (...) {
            sqlite3_finalize(st);
            throw;
        }
        sqlite3_finalize(st);
        // SELECT promises no order without ORDER BY. The new rows all share INT_MAX, and the
        // stable sort leaves them in the order SQLite returned them.
        std::stable_sort(recs.begin(), recs.end(),
                         [](const Rec& a, const Rec& b) { return a.order < b.order; });
        std::vector<MemTable::Values> values;
        std::vector<qint64> ids;
        for (Rec& r : recs) {
            ids.push_back(r.id);
            values.push_back(std::move(r.values));
        }
        // Checks the table's unique indexes before it replaces anything; ids runs parallel to
        // values.
        t.replaceRecords(std::move(values), ids);
    }
};

MemSql::MemSql(qz::rtl::Component* owner) : MemTable(owner), d_(std::make_unique<Impl>()) {}

// Defined here because unique_ptr needs the complete Impl to destroy it, and the header just
// declares that type.
MemSql::~MemSql() = default;

void MemSql::addTable(const QString& name, MemTable* table) {
    const QString n = name.trimmed();
    if (n.isEmpty() || !table) error(QStringLiteral("A table for SQL needs a name and a table"));
    // execSql() closes this dataset and gives it new fields and records at its end, so it cannot
    // be a source at the same time.
    if (table == this) error(QStringLiteral("The SQL dataset cannot be one of its own tables"));
    // A table added again under a known name moves to the end of the list.
    removeTable(n);
    d_->tables.append(Impl::Entry{n, table});
}

void MemSql::removeTable(const QString& name) {
    d_->tables.removeIf(
        [&](const Impl::Entry& e) { return e.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0; });
}

void MemSql::clearTables() {
    d_->tables.clear();
}

void MemSql::declareVariable(const QString& name, FieldType type, int size) {
    const QString n = name.trimmed();
    if (n.isEmpty()) error(QStringLiteral("A variable for SQL needs a name"));
    Impl::Var v;
    v.def.name = n;
    v.def.dataType = type;
    v.def.size = size;
    // A repeated declaration keeps its place in variableNames(), but the whole entry is replaced,
    // so the value is Null again.
    if (Impl::Var* old = d_->findVar(n))
        *old = v;
    else
        d_->variables.append(v);
}

void MemSql::setVariable(const QString& name, const Variant& value) {
    Impl::Var* v = d_->findVar(name.trimmed());
    if (!v) error(QStringLiteral("Unknown SQL variable: %1").arg(name));
    // If the conversion raises, the former value stays. Text longer than a declared size is cut,
    // as it is for a field.
    v->value = convert(value, v->def);
}

Variant MemSql::variable(const QString& name) const {
    const Impl::Var* v = d_->findVar(name.trimmed());
    // A declared variable without a value gives Null and an undeclared name gives Empty, so the
    // two can be told apart.
    return v ? v->value : Variant();
}

bool MemSql::hasVariable(const QString& name) const {
    return d_->findVar(name.trimmed()) != nullptr;
}

QStringList MemSql::variableNames() const {
    QStringList out;
    for (const Impl::Var& v : d_->variables)
        out << v.def.name;
    return out;
}

QStringList MemSql::tableNames() const {
    QStringList out;
    for (const Impl::Entry& e : d_->tables)
        out << e.name;
    return out;
}

// A failing statement raises before any copyOut(), so the in-memory tables stay as they were even
// if earlier statements of the script succeeded; the next call copies them in afresh.
qint64 MemSql::execSql(const QString& sqlText, const QList<Variant>& params) {
    Impl& d = *d_;
    d.tables.removeIf([](const Impl::Entry& e) { return e.table.isNull(); });
    d.open();
    d.exec(QStringLiteral("BEGIN"));
    try {
        for (const Impl::Entry& e : d.tables)
            d.copyIn(e);
        d.exec(QStringLiteral("COMMIT"));
    } catch (...) {
        // Goes past exec() so that a failing ROLLBACK cannot replace the error being passed on.
        // Without it the transaction would stay open and the next BEGIN would fail.
        sqlite3_exec(d.db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // The inserts of copyIn() have filled the set by now; left in, they would cause tables to be
    // written back that no statement touched.
    d.changed.clear();

    qint64 changes = 0;
    bool haveResult = false;
    std::vector<QString> colNames;
    std::vector<QString> colTypes;
    std::vector<MemTable::Values> rows;
    // Runs on through the whole script: if two statements have two plain markers each, the second
    // one takes the third and fourth values.
    int paramIndex = 0;
    for (const QString& stmt : qz::db::sql::splitScript(sqlText)) {
        const qz::db::sql::Translated tr = qz::db::sql::translate(stmt, qz::db::sql::Target::SQLite);
        sqlite3_stmt* st = d.prepare(tr.sql);
        try {
            const int n = sqlite3_bind_parameter_count(st);
            for (int i = 1; i <= n; ++i) {
                const QString name = i - 1 < tr.paramNames.size() ? tr.paramNames.at(i - 1) : QString();
                // A variable uses up no positional value. With a variable named a, the markers :a
                // and ? take the variable and the first value of params.
                if (const Impl::Var* var = name.isEmpty() ? nullptr : d.findVar(name)) {
                    d.bind(st, i, var->value, var->def.dataType);
                    continue;
                }
                // Missing positional values are bound as Null, and surplus ones are ignored. No
                // declared type is known here, so a date is written in the date-and-time form.
                const Variant v = paramIndex < params.size() ? params[paramIndex] : Variant::null();
                ++paramIndex;
                d.bind(st, i, v, FieldType::DateTime);
            }
            const int cols = sqlite3_column_count(st);
            // A statement with result columns discards the rows of an earlier one, even if it
            // returns none itself. An UPDATE after a SELECT has no columns and leaves the SELECT's
            // result in place.
            if (cols > 0) {
                haveResult = true;
                colNames.clear();
                colTypes.clear();
                rows.clear();
                for (int c = 0; c < cols; ++c) {
                    colNames.push_back(QString::fromUtf8(sqlite3_column_name(st, c)));
                    // SQLite gives a declared type just for columns taken straight from a table;
                    // for an expression the pointer is null.
                    const char* decl = sqlite3_column_decltype(st, c);
                    colTypes.push_back(decl ? QString::fromUtf8(decl) : QString());
                }
            }
            int rc;
            while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
                MemTable::Values v(static_cast<size_t>(cols));
                for (int c = 0; c < cols; ++c)
                    v[size_t(c)] = naturalValue(st, c);
                rows.push_back(std::move(v));
            }
            if (rc != SQLITE_DONE) d.fail(QStringLiteral("the statement failed"), stmt);
            changes += sqlite3_changes(d.db);
        } catch (...) {
            sqlite3_finalize(st);
            throw;
        }
        sqlite3_finalize(st);
    }

    // Changes go back first, so that a failure there leaves this dataset as it was.
    for (const Impl::Entry& e : d.tables)
        if (d.changed.contains(e.name.toLower())) d.copyOut(e);

    // Without a result set this dataset keeps its fields, its records and its open or closed
    // state.
    if (!haveResult) return changes;

    FieldDefs defs;
    for (size_t c = 0; c < colNames.size(); ++c) {
        qz::db::DeclaredType t = qz::db::parseDeclaredType(colTypes[c]);
        if (t.type == FieldType::Unknown) {
            // A computed column: by the kinds of its values.
            bool anyFloat = false, anyText = false, anyBytes = false, anyValue = false, wide = false;
            int longest = 1;
            for (const MemTable::Values& r : rows) {
                const Variant& v = r[c];
                if (v.isNull()) continue;
                anyValue = true;
                if (v.isFloat())
                    anyFloat = true;
                else if (v.isString()) {
                    anyText = true;
                    longest = std::max(longest, int(v.stringRef().size()));
                } else if (v.kind() == Variant::Kind::Bytes)
                    anyBytes = true;
                else if (v.toInt64() < INT_MIN || v.toInt64() > INT_MAX)
                    wide = true;
            }
            // Bytes win over text, text over floating point, and that over integers. The values 1
            // and 2.5 give Float, 'ab' and 'abcde' give String of size 5, and 3000000000 gives
            // LargeInt. A column with nothing but Nulls, or no rows, becomes String of size 255.
            if (anyBytes)
                t.type = FieldType::Blob;
            else if (anyText || !anyValue)
                t = {FieldType::String, std::max(longest, anyValue ? 1 : 255), 0};
            else if (anyFloat)
                t.type = FieldType::Float;
            else
                t.type = wide ? FieldType::LargeInt : FieldType::Integer;
        }
        // As AutoInc the field would become read-only, and its Nulls would be filled with new
        // numbers when the records are stored.
        if (t.type == FieldType::AutoInc) t.type = FieldType::Integer;
        // Field names have to be unique: three columns named ID become ID, ID_1 and ID_2. A column
        // without a name is called after its position, counted from 1.
        QString name = colNames[c].isEmpty() ? QStringLiteral("Column%1").arg(c + 1) : colNames[c];
        for (int k = 1; defs.indexOf(name) >= 0; ++k)
            name = colNames[c] + QStringLiteral("_%1").arg(k);
        FieldDef& fd = defs.add(name, t.type, t.size);
        fd.precision = t.precision;
    }
    // All values are converted before close(), so a value that does not fit raises while this
    // dataset still has its former fields and records.
    std::vector<MemTable::Values> records;
    records.reserve(rows.size());
    for (MemTable::Values& r : rows) {
        MemTable::Values v;
        v.resize(r.size());
        for (size_t c = 0; c < r.size(); ++c) {
            try {
                v[c] = convert(r[c], defs.at(int(c)));
            } catch (const qz::rtl::Exception& x) {
                throw EDatabaseError(QStringLiteral("In-memory SQL: result column '%1': %2")
                                         .arg(defs.at(int(c)).name, x.message()));
            }
        }
        records.push_back(std::move(v));
    }
    close();
    const QList<qz::db::Field*> own = fields();
    qDeleteAll(own);
    // The old indexes may name fields that the result lacks, and openCursor() raises for those.
    while (!indexDefs().empty())
        deleteIndex(indexDefs().front().name);
    // The definitions have to be in place before open(), and the records come after it, because
    // replaceRecords() fits them to the definitions.
    fieldDefs() = defs;
    open();
    replaceRecords(std::move(records));
    return changes;
}

} // namespace qz::memtable
