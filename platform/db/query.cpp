/*
 * Runs SQL text as a dataset. load() translates and prepares the statement, reads all its rows
 * into pending_ and derives the field definitions; takePendingRows() then moves the rows into the
 * dataset's memory, and loaded_ keeps opening from running the statement twice. When a live result
 * is asked for, liveRewrite() tries to add a row id to the select list; with it, rows can be
 * locked, read afresh, inserted, updated and deleted in the base table. Live edits rely on
 * origins_, quoted_ and baseTable_, which load() fills. A successful load also leaves a plan_ that
 * lets a refresh read just the rows.
 */
#include "platform/db/query.h"

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/value_codec.h"

namespace qz::db {

using qz::rtl::Variant;

namespace {

// The longest text, in characters, that sniffType() still reports as a String field: 8192 gives
// String, 8193 gives Memo.
constexpr int kMaxStringSize = 8192;
// Alias of the row id that liveRewrite() adds. load() and reloadRows() find that column by its
// position, the last one, and keep it out of the field definitions.
const char* const kRowIdColumn = "qz$rowid";

// Sets the progress handler of a session for the lifetime of the guard.
class ProgressGuard {
public:
    // active_ remembers whether a callback was given at all, so a guard without one leaves the
    // session's handler alone both here and in the destructor.
    ProgressGuard(DriverConnection& d, const ProgressCallback& cb) : d_(d), active_(bool(cb)) {
        if (active_) d_.setProgressHandler(cb);
    }
    // Sets an empty handler instead of putting back an earlier one, so two active guards on the
    // same session must not be nested. Being a destructor, it also runs when a statement throws.
    ~ProgressGuard() {
        if (active_) d_.setProgressHandler(ProgressCallback());
    }

private:
    DriverConnection& d_;
    bool active_;
};

// Words that may directly follow a table name and so are not its alias: in "FROM items WHERE ..."
// the WHERE must not be taken for one. The caller passes the word as written, so a quoted "Order"
// keeps its quotes, matches nothing here and counts as an alias.
bool isKeyword(const QString& w) {
    static const char* const kw[] = {"WHERE",  "ORDER", "GROUP",   "LIMIT", "JOIN",   "INNER",     "LEFT",
                                     "RIGHT",  "CROSS", "NATURAL", "UNION", "EXCEPT", "INTERSECT", "HAVING",
                                     "WINDOW", "OUTER", "FULL",    "ON",    "USING",  "OFFSET"};
    for (const char* k : kw)
        if (w.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// Types of result columns the database could not declare, from the values read.
FieldType sniffType(std::vector<Dataset::Values>& rows, size_t col, int& size) {
    // Each flag starts true and is struck out by the first value that contradicts it. Null and
    // empty values are skipped, so they do not influence the type.
    bool anyValue = false, allInt = true, allNum = true, allText = true, allBytes = true, allDates = true,
         allDateOnly = true;
    bool big = false;
    int maxLen = 0;
    for (const auto& r : rows) {
        const Variant& v = r[col];
        if (v.isEmptyOrNull()) continue;
        anyValue = true;
        // One Int64 outside the int range, such as 2147483648, turns the whole column into
        // LargeInt; smaller values leave it Integer.
        if (!v.isInteger())
            allInt = false;
        else if (v.kind() == Variant::Kind::Int64 && (v.toInt64() > INT_MAX || v.toInt64() < INT_MIN))
            big = true;
        // Integers are allowed here too, so a column holding 1 and 2.5 becomes Float.
        if (!v.isInteger() && !v.isFloat()) allNum = false;
        if (!v.isString()) {
            allText = false;
            allDates = false;
        } else {
            maxLen = std::max(maxLen, int(v.stringRef().size()));
            qz::rtl::TDateTime t;
            // Text counts as a date when it has at least 8 characters and isoToDateTime() accepts
            // it. A length of exactly 10, as in "2024-01-31", keeps the column a Date; one longer
            // value makes it DateTime. A single text that does not parse ends the date guess for
            // the column.
            if (allDates) {
                const QString& s = v.stringRef();
                if (s.size() < 8 || !isoToDateTime(s, t))
                    allDates = false;
                else if (s.size() != 10)
                    allDateOnly = false;
            }
        }
        if (v.kind() != Variant::Kind::Bytes) allBytes = false;
    }
    size = 0;
    // Without any value there is nothing to judge by, and the column becomes a String of 255.
    if (!anyValue) {
        size = 255;
        return FieldType::String;
    }
    if (allInt) return big ? FieldType::LargeInt : FieldType::Integer;
    if (allNum) return FieldType::Float;
    // This test comes before the plain text one, since date columns are text as well. The strings
    // are replaced by date values in the caller's rows, so the values match the type returned;
    // that is why rows is not const.
    if (allText && allDates) {
        for (auto& r : rows) {
            Variant& v = r[col];
            qz::rtl::TDateTime t;
            if (v.isString() && isoToDateTime(v.stringRef(), t)) v = Variant::fromDate(t);
        }
        return allDateOnly ? FieldType::Date : FieldType::DateTime;
    }
    if (allText) {
        if (maxLen > kMaxStringSize) return FieldType::Memo;
        size = std::max(1, maxLen);
        return FieldType::String;
    }
    if (allBytes) return FieldType::Blob;
    // Mixed kinds, such as numbers beside text, end up here.
    return FieldType::Variant;
}

} // namespace

Query::Query(qz::rtl::Component* owner) : SqlDataset(owner) {}

// A row lock belongs to the session, which can outlive this query, so a lock still held by an
// unfinished edit is given back here. Without a live connection there is no session to ask.
Query::~Query() {
    if (rowLocked_ && connection() && connection()->isConnected())
        connection()->session().unlockRow(baseTable_, lockedRow_);
}

// An open result belongs to the old text, so it is closed first and its field definitions are
// dropped. The parameters are collected last, from the new text.
void Query::setSql(const QStringList& lines) {
    if (active()) close();
    sql_ = lines;
    fieldDefs().clear();
    refreshParams();
}

void Query::setSqlText(const QString& text) {
    QString t = text;
    // The pair must be replaced before the single carriage return; the other way round "a\r\nb"
    // would become three lines instead of two.
    t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    setSql(t.split(QLatin1Char('\n')));
}

void Query::addSql(const QString& line) {
    QStringList l = sql_;
    l << line;
    // Goes through setSql(), so each added line closes an open result and collects the parameters
    // again; values already set are carried over by name or position.
    setSql(l);
}

void Query::setRequestLive(bool b) {
    // The setting decides how load() rewrites the statement, so it is fixed while the result is
    // open.
    checkInactive();
    requestLive_ = b;
}

void Query::refreshParams() {
    if (!paramCheck_) return;
    // One parameter per distinct name and one per "?" marker, in order of appearance.
    const QString text = sqlText();
    std::vector<sql::Token> toks;
    try {
        toks = sql::tokenize(text);
    } catch (const EDatabaseError&) {
        // Returning here leaves params_ as it was, so values set earlier survive while a text is
        // built line by line.
        return; // an unfinished text; the error shows when it runs
    }
    QList<QueryParam> next;
    int unnamed = 0;
    for (const sql::Token& t : toks) {
        if (t.kind != sql::TokenKind::Parameter) continue;
        const QString n = sql::tokenValue(text, t);
        QueryParam p;
        if (n.isEmpty()) {
            // Carries over the value of the unnamed parameter at the same place. For the second
            // "?" unnamed is 1: the first unnamed old entry is passed with seen at 0, the second
            // matches at 1. With fewer old entries p stays a new, empty parameter.
            int seen = 0;
            for (const QueryParam& old : params_)
                if (old.name.isEmpty() && seen++ == unnamed) p = old;
            ++unnamed;
        } else {
            // A name used several times, in whatever case, gives one parameter; markerValues()
            // hands its value to every marker of that name.
            bool dup = false;
            for (const QueryParam& q : next)
                dup = dup || q.name.compare(n, Qt::CaseInsensitive) == 0;
            if (dup) continue;
            // findParam() still searches the old list, because params_ is replaced after the loop.
            // That keeps the value of a parameter that occurs in both texts.
            if (const QueryParam* old = findParam(n)) p = *old;
        }
        p.name = n;
        next << p;
    }
    params_ = next;
}

// The search ignores case and surrounding blanks. A blank name gives null instead of the first "?"
// parameter, whose name is empty as well. The pointer leads into params_, so it must not be kept
// across a change of the SQL text.
QueryParam* Query::findParam(const QString& name) {
    if (name.trimmed().isEmpty()) return nullptr;
    for (QueryParam& p : params_)
        if (p.name.compare(name.trimmed(), Qt::CaseInsensitive) == 0) return &p;
    return nullptr;
}

QueryParam& Query::paramByName(const QString& name) {
    QueryParam* p = findParam(name);
    if (!p) error(QStringLiteral("Parameter '%1' not found").arg(name));
    return *p;
}

// Builds one value per marker, in the order given, so index i of the result is what gets bound to
// marker i. A "?" without an unnamed parameter yields null, whereas an unknown name raises an
// error.
std::vector<Variant> Query::markerValues(const QStringList& markerNames) const {
    std::vector<Variant> out;
    int positional = 0;
    for (const QString& n : markerNames) {
        if (n.isEmpty()) {
            // The k-th "?" takes the k-th unnamed parameter.
            int seen = 0;
            Variant v = Variant::null();
            for (const QueryParam& p : params_)
                if (p.name.isEmpty() && seen++ == positional) v = p.value;
            out.push_back(v);
            ++positional;
            continue;
        }
        // The cast is needed because findParam() is not const; the parameter is merely read here.
        const QueryParam* p = const_cast<Query*>(this)->findParam(n);
        if (!p) error(QStringLiteral("Parameter '%1' not found").arg(n));
        out.push_back(p->value);
    }
    return out;
}

qint64 Query::lastAutoIncValue() const {
    return connection() ? connection()->lastAutoIncValue() : 0;
}

// "SELECT <list> FROM t [alias] ..." over one table: the list gets the row id added.
QString Query::liveRewrite(const QString& nativeSql, const QString& rowid, QString& table,
                           QString& alias) const {
    // Works on tokens, not on a parsed statement. An empty result means that the statement cannot
    // be edited row by row, and load() then runs it unchanged as read-only. For a row id
    // expression rid, "SELECT name FROM items i" becomes "SELECT name , i.rid AS "qz$rowid" FROM
    // items i". The table and alias are meaningful to the caller only with a non-empty result.
    const std::vector<sql::Token> toks = sql::tokenize(nativeSql);
    // Gives the index of the next token that is neither space nor comment, starting at i itself;
    // it may return toks.size(), so callers test the bound before using it.
    auto solid = [&](size_t i) {
        while (i < toks.size() &&
               (toks[i].kind == sql::TokenKind::Space || toks[i].kind == sql::TokenKind::Comment))
            ++i;
        return i;
    };
    auto word = [&](size_t i) { return nativeSql.mid(toks[i].pos, toks[i].len); };
    size_t i = solid(0);
    if (i >= toks.size() || word(i).compare(QLatin1String("SELECT"), Qt::CaseInsensitive) != 0)
        return QString();
    // DISTINCT is refused because an added row id would make every row different and so change the
    // result.
    const size_t first = solid(i + 1);
    if (first < toks.size() && word(first).compare(QLatin1String("DISTINCT"), Qt::CaseInsensitive) == 0)
        return QString();
    // Counts parentheses so that a FROM inside a subselect or a function call in the select list
    // is passed over; the one at depth 0 belongs to the outer statement.
    int depth = 0;
    qsizetype fromPos = -1;
    size_t fromIdx = 0;
    for (size_t k = i + 1; k < toks.size(); ++k) {
        const auto kind = toks[k].kind;
        if (kind == sql::TokenKind::LParen)
            ++depth;
        else if (kind == sql::TokenKind::RParen)
            --depth;
        else if (depth == 0 && kind == sql::TokenKind::Identifier) {
            const QString w = word(k);
            static const char* const aggregates[] = {"COUNT", "SUM",   "MIN",         "MAX",
                                                     "AVG",   "TOTAL", "GROUP_CONCAT"};
            // An aggregate row stands for many records and has no row id of its own. The test
            // looks at the word alone, so an unquoted column called Total also makes the result
            // read-only.
            for (const char* a : aggregates)
                if (w.compare(QLatin1String(a), Qt::CaseInsensitive) == 0) return QString();
            if (w.compare(QLatin1String("FROM"), Qt::CaseInsensitive) == 0) {
                fromPos = toks[k].pos;
                fromIdx = k;
                break;
            }
        }
    }
    if (fromPos < 0) return QString();
    size_t t = solid(fromIdx + 1);
    // A subselect after FROM starts with a parenthesis and fails this test: it is not a stored
    // table that could be written to.
    if (t >= toks.size() ||
        (toks[t].kind != sql::TokenKind::Identifier && toks[t].kind != sql::TokenKind::QuotedIdentifier))
        return QString();
    table = sql::tokenValue(nativeSql, toks[t]);
    // The row id column names the table (or its alias) as the statement writes it: quoting an
    // unquoted name would make it case-sensitive on PostgreSQL, which folds unquoted names.
    const sql::Token* refToken = &toks[t];
    alias.clear();
    size_t a = solid(t + 1);
    // AS is optional, so "items AS i" and "items i" lead to the same alias.
    if (a < toks.size() && toks[a].kind == sql::TokenKind::Identifier &&
        word(a).compare(QLatin1String("AS"), Qt::CaseInsensitive) == 0)
        a = solid(a + 1);
    if (a < toks.size() &&
        (toks[a].kind == sql::TokenKind::Identifier || toks[a].kind == sql::TokenKind::QuotedIdentifier) &&
        !isKeyword(word(a))) {
        alias = sql::tokenValue(nativeSql, toks[a]);
        refToken = &toks[a];
        a = solid(a + 1);
    }
    // Looks through the rest of the statement for anything that breaks the one row to one record
    // relation. A comma at depth 0 ends the attempt too, whether it separates tables or the
    // columns of an ORDER BY; commas inside parentheses do no harm.
    depth = 0;
    for (size_t k = a; k < toks.size(); ++k) {
        const auto kind = toks[k].kind;
        if (kind == sql::TokenKind::LParen)
            ++depth;
        else if (kind == sql::TokenKind::RParen)
            --depth;
        else if (depth == 0 && kind == sql::TokenKind::Comma)
            return QString();
        else if (depth == 0 && kind == sql::TokenKind::Semicolon)
            break;
        else if (depth == 0 && kind == sql::TokenKind::Identifier) {
            const QString w = word(k);
            static const char* const bad[] = {"JOIN", "GROUP", "UNION", "EXCEPT", "INTERSECT", "HAVING"};
            for (const char* b : bad)
                if (w.compare(QLatin1String(b), Qt::CaseInsensitive) == 0) return QString();
        }
    }
    const QString ref = nativeSql.mid(refToken->pos, refToken->len);
    // The row id goes in directly before FROM, which makes it the last result column even when the
    // list is "*".
    return nativeSql.left(fromPos) +
           QStringLiteral(", %1.%2 AS \"%3\" ").arg(ref, rowid, QLatin1String(kRowIdColumn)) +
           nativeSql.mid(fromPos);
}

void Query::load() {
    // Everything derived from the previous statement is dropped before anything can fail, so an
    // error further down leaves neither a usable plan nor a live state. loaded_ is set once the
    // rows and fields are complete.
    pending_.clear();
    pendingIds_.clear();
    origins_.clear();
    quoted_.clear();
    forgetWriteTexts();
    plan_.valid = false;
    live_ = false;
    baseTable_.clear();
    rowsAffected_ = 0;
    const QString text = sqlText();
    if (sql::isBlankStatement(text)) error(QStringLiteral("No SQL statement given"));
    DriverConnection& d = session();
    fieldDefs().clear();

    if (auto call = sql::parseProcedureCall(text)) {
        QStringList names;
        for (const auto& a : call->arguments)
            if (a.kind == sql::ProcedureArgument::Kind::Parameter) names << a.text;
        // A procedure result takes this shorter path: it stays read-only, and since no plan is
        // stored for it, a refresh calls the procedure again through load().
        ProcedureResult r = connection()->callProcedure(*call, markerValues(names), progress);
        for (const ColumnInfo& c : r.columns) {
            QString n = c.name;
            // Repeated column names get a number: "name", "name" and "name" become "name",
            // "name_1" and "name_2".
            for (int k = 1; fieldDefs().indexOf(n) >= 0; ++k)
                n = c.name + QLatin1Char('_') + QString::number(k);
            fieldDefs().add(n, c.type == FieldType::Unknown ? FieldType::String : c.type, c.size);
        }
        pending_ = std::move(r.rows);
        // Brings every row to the number of fields, so a short row is filled up with nulls.
        for (auto& row : pending_)
            row.resize(size_t(fieldDefs().count()), Variant::null());
        loaded_ = true;
        return;
    }

    const sql::Translated tr = sql::translate(text, d.dialect(), d.dialectOptions());
    QString native = tr.sql;
    QString table, alias;
    bool liveCandidate = false;
    if (requestLive_) {
        const QString rw = liveRewrite(tr.sql, d.rowIdExpression(), table, alias);
        if (!rw.isEmpty()) {
            native = rw;
            liveCandidate = true;
        }
    }
    auto st = d.prepare(native, true);
    const std::vector<Variant> values = markerValues(tr.paramNames);
    // Both limits are checked, so values beyond the statement's own parameter count are not bound.
    for (size_t i = 0; i < values.size() && int(i) < st->parameterCount(); ++i)
        st->bind(int(i), values[i]);
    int ncol = st->columnCount();
    // Raised before the first step, so a statement without a result is reported here instead of
    // being stepped through.
    if (ncol == 0) error(QStringLiteral("The statement returns no records: %1").arg(text.trimmed()));
    // From here on ncol counts the visible columns alone, while rowidCol keeps the position of the
    // added one, or -1.
    const int rowidCol = liveCandidate ? ncol - 1 : -1;
    if (liveCandidate) --ncol;
    std::vector<ColumnInfo> cols;
    std::vector<FieldType> types;
    for (int i = 0; i < ncol; ++i) {
        cols.push_back(st->column(i));
        FieldType t = cols.back().type;
        // A column declared Variant is treated like an undeclared one, so that its values can
        // decide on a more precise type.
        if (t == FieldType::Variant) t = FieldType::Unknown;
        types.push_back(t);
    }
    readRows(*st, ncol, rowidCol, types);
    QString storedTable;
    for (int i = 0; i < ncol; ++i) {
        const ColumnInfo& c = cols[size_t(i)];
        FieldType t = types[size_t(i)];
        int size = c.size;
        // Must follow readRows(), since it judges the rows in pending_ and may convert them in
        // place.
        if (t == FieldType::Unknown) t = sniffType(pending_, size_t(i), size);
        QString n = c.name.isEmpty() ? QStringLiteral("Column%1").arg(i + 1) : c.name;
        const QString base = n;
        for (int k = 1; fieldDefs().indexOf(n) >= 0; ++k)
            n = base + QLatin1Char('_') + QString::number(k);
        FieldDef& def = fieldDefs().add(n, t, size);
        def.noCase = c.noCase;
        // A column can be written back only if it comes from the table named in FROM. A computed
        // expression has no origin: it gets an empty entry in origins_, which the write methods
        // use to skip it, and a read-only field.
        const bool fromBase =
            liveCandidate && !c.origin.isEmpty() && c.table.compare(table, Qt::CaseInsensitive) == 0;
        origins_.push_back(fromBase ? c.origin : QString());
        quoted_.push_back(fromBase ? sql::quoteIdentifier(c.origin) : QString());
        if (fromBase && storedTable.isEmpty()) storedTable = c.table;
        def.readOnly = !fromBase || c.autoIncrement;
        if (!liveCandidate && requestLive_) def.readOnly = true;
    }
    if (liveCandidate) {
        live_ = true;
        // The table's name as the database stores it, for the statements that write it back
        // (PostgreSQL stores an unquoted name in lower case).
        baseTable_ = storedTable.isEmpty() ? table : storedTable;
    }
    loaded_ = true;
    // Columns of no declared type take their types from the rows read: those are loaded afresh.
    if (std::find(types.begin(), types.end(), FieldType::Unknown) != types.end()) return;
    // The plan records what reloadRows() compares and reuses. valid is set last, and load()
    // cleared it at the start, so a plan counts as valid only after a complete load.
    plan_.text = text;
    plan_.session = &d;
    plan_.dialect = d.dialect();
    plan_.requestLive = requestLive_;
    plan_.native = native;
    plan_.paramNames = tr.paramNames;
    plan_.liveCandidate = liveCandidate;
    plan_.columnNames.clear();
    for (const ColumnInfo& c : cols)
        plan_.columnNames << c.name;
    plan_.types = std::move(types);
    plan_.valid = true;
}

void Query::readRows(DriverStatement& st, int ncol, int rowidCol, const std::vector<FieldType>& types) {
    {
        ProgressGuard guard(session(), progress);
        // A read that breaks off, for instance through an error in a later step, must not leave
        // half a result: the rows and ids collected so far are dropped and the error goes on to
        // the caller.
        try {
            while (st.step()) {
                Values v(static_cast<size_t>(ncol));
                for (int i = 0; i < ncol; ++i)
                    v[size_t(i)] = st.value(i, types[size_t(i)]);
                pending_.push_back(std::move(v));
                // Ids are added in step with the rows, so pendingIds_[i] belongs to pending_[i];
                // without a row id column the list stays empty.
                if (rowidCol >= 0) pendingIds_.push_back(st.value(rowidCol, FieldType::LargeInt).toInt64());
            }
        } catch (...) {
            st.reset();
            pending_.clear();
            pendingIds_.clear();
            throw;
        }
    }
    st.reset();
}

// Repeats the planned statement with the current parameter values. False means the plan does not
// fit and a full load() is needed; up to that point nothing is changed. If the statement itself
// fails, the error passes through and the rows in the dataset's memory are untouched.
bool Query::reloadRows() {
    if (!plan_.valid || plan_.requestLive != requestLive_ || !connection() || !connection()->isConnected())
        return false;
    DriverConnection& d = session();
    if (plan_.session != &d || plan_.dialect != d.dialect() || plan_.text != sqlText()) return false;
    auto st = d.prepare(plan_.native, true);
    const int ncol = int(plan_.types.size());
    // types holds the visible columns only, so the row id sits at index ncol, one past the last of
    // them.
    const int rowidCol = plan_.liveCandidate ? ncol : -1;
    if (st->columnCount() != ncol + (plan_.liveCandidate ? 1 : 0)) return false;
    // The count and the names are compared again because the table may have been altered since the
    // plan was made, for example under a "SELECT *".
    for (int i = 0; i < ncol; ++i)
        if (st->column(i).name != plan_.columnNames[i]) return false;
    pending_.clear();
    pendingIds_.clear();
    rowsAffected_ = 0;
    const std::vector<Variant> values = markerValues(plan_.paramNames);
    for (size_t i = 0; i < values.size() && int(i) < st->parameterCount(); ++i)
        st->bind(int(i), values[i]);
    readRows(*st, ncol, rowidCol, plan_.types);
    loaded_ = true;
    return true;
}

void Query::prepareOpen() {
    fieldDefs().clear();
    pending_.clear();
    pendingIds_.clear();
    loaded_ = false;
}

void Query::initFieldDefs() {
    // The columns are known once the statement has run, so asking for the field definitions reads
    // the rows as well; they wait in pending_ for openCursor().
    load();
}

// Moves the rows load() read into the dataset's memory (with their row ids on a live query).
void Query::takePendingRows() {
    memClear();
    for (size_t i = 0; i < pending_.size(); ++i) {
        // The values are moved, not copied, which leaves the entries of pending_ used up; the list
        // is therefore cleared below and loaded_ taken back.
        MemRow& r = memAppend(std::move(pending_[i]));
        if (live_ && i < pendingIds_.size()) r.id = pendingIds_[i];
    }
    pending_.clear();
    pendingIds_.clear();
    loaded_ = false;
}

void Query::openCursor() {
    takeCollation();
    // loaded_ is already true when initFieldDefs() ran first; otherwise the statement runs now.
    if (!loaded_) load();
    takePendingRows();
    Dataset::openCursor();
}

void Query::cursorRefresh() {
    // The same statement on the same session gives the same columns: only the rows are read.
    if (reloadRows()) {
        takePendingRows();
        Dataset::cursorApplyView();
        return;
    }
    QStringList before;
    for (int i = 0; i < fieldDefs().count(); ++i)
        before << fieldDefs().at(i).name;
    // load() clears the field definitions, so a copy is kept to put back if it fails or if the
    // columns turn out different.
    FieldDefs saved = fieldDefs();
    try {
        load();
    } catch (...) {
        fieldDefs() = saved;
        throw;
    }
    QStringList after;
    for (int i = 0; i < fieldDefs().count(); ++i)
        after << fieldDefs().at(i).name;
    // The new rows would no longer fit the open fields, so they are discarded and the rows already
    // in memory stay.
    if (after != before) {
        fieldDefs() = saved;
        pending_.clear();
        pendingIds_.clear();
        loaded_ = false;
        error(QStringLiteral("The columns of the result changed; close and open the query again"));
    }
    fieldDefs() = saved; // the fields keep the types they were opened with
    takePendingRows();
    Dataset::cursorApplyView();
}

void Query::closeCursor() {
    // The row lock is released first, while the base table and the record's id are still in place.
    cursorEndEdit(-1);
    memClear();
    Dataset::closeCursor();
    pending_.clear();
    pendingIds_.clear();
    loaded_ = false;
    live_ = false;
    plan_.valid = false;
    forgetWriteTexts();
    fieldDefs().clear();
}

// Runs one statement to its end and returns the number of rows it affected; a procedure call
// counts as 0. Rows the statement gives back are stepped over and dropped. The count is read
// before the reset.
qint64 Query::runStatement(const QString& text, bool) {
    DriverConnection& d = session();
    if (auto call = sql::parseProcedureCall(text)) {
        QStringList names;
        for (const auto& a : call->arguments)
            if (a.kind == sql::ProcedureArgument::Kind::Parameter) names << a.text;
        connection()->callProcedure(*call, markerValues(names), progress);
        return 0;
    }
    const sql::Translated tr = sql::translate(text, d.dialect(), d.dialectOptions());
    auto st = d.prepare(tr.sql, true);
    const std::vector<Variant> values = markerValues(tr.paramNames);
    for (size_t i = 0; i < values.size() && int(i) < st->parameterCount(); ++i)
        st->bind(int(i), values[i]);
    ProgressGuard guard(d, progress);
    while (st->step()) {
    }
    const qint64 n = st->rowsAffected();
    st->reset();
    return n;
}

qint64 Query::execSQL() {
    const QString text = sqlText();
    if (sql::isBlankStatement(text)) error(QStringLiteral("No SQL statement given"));
    rowsAffected_ = runStatement(text, false);
    return rowsAffected_;
}

void Query::execSQLScript() {
    rowsAffected_ = 0;
    const QStringList statements = sql::splitScript(sqlText());
    if (statements.isEmpty()) error(QStringLiteral("No SQL statement given"));
    // A script runs as a whole or not at all (inside the caller's transaction, when one runs).
    DriverConnection& d = session();
    // Only a transaction begun here is committed or rolled back here. Inside the caller's
    // transaction an error is just passed on, and the caller decides what happens to the
    // statements that already ran.
    const bool own = !d.inTransaction();
    if (own) d.beginTransaction();
    try {
        for (const QString& s : statements)
            rowsAffected_ += runStatement(s, false);
        if (own) d.commit();
    } catch (...) {
        rowsAffected_ = 0;
        if (own && d.inTransaction()) {
            // An error of the rollback itself is swallowed so that the caller gets the one that
            // stopped the script.
            try {
                d.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

// ---------------------------------------------------------------- live results

void Query::cursorBeginEdit(int pos, Values& values) {
    // Takes the row lock before reading, so what is shown for editing is the state that the lock
    // protects. A result that is not live is neither locked nor read again.
    if (!live_) return;
    MemRow* row = memRowAt(pos);
    DriverConnection& d = session();
    if (!d.tryLockRow(baseTable_, row->id))
        throw ERecordLocked(QStringLiteral("%1: the record is locked by another user (table %2)")
                                .arg(displayName(), baseTable_));
    // Read the record afresh under the lock.
    QStringList cols;
    // slots maps the columns of this SELECT to field positions: with stored fields 0 and 2 and a
    // computed field 1 it holds 0 and 2.
    std::vector<int> slots;
    for (size_t i = 0; i < origins_.size(); ++i)
        if (!origins_[i].isEmpty()) {
            cols << quoted_[i];
            slots.push_back(int(i));
        }
    if (!cols.isEmpty()) {
        auto st = d.prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                .arg(cols.join(QStringLiteral(", ")), sql::quoteIdentifier(baseTable_), d.rowIdExpression()),
            true);
        st->bind(0, Variant(static_cast<long long>(row->id)));
        if (!st->step()) {
            st->reset();
            // The record is gone, so the lock is returned at once; rowLocked_ is not set yet, and
            // cursorEndEdit() would not release it.
            d.unlockRow(baseTable_, row->id);
            error(QStringLiteral("The record was deleted by another user (table %1)").arg(baseTable_));
        }
        for (size_t k = 0; k < slots.size(); ++k) {
            const int s = slots[k];
            const Variant v = st->value(int(k), fieldDefs().at(s).dataType);
            // Both the row in memory and the values being edited get the fresh reading, so they
            // start out equal in the stored columns.
            row->values[size_t(s)] = v;
            values[size_t(s)] = v;
        }
        st->reset();
    }
    lockedRow_ = row->id;
    rowLocked_ = true;
}

void Query::cursorEndEdit(int) {
    // Can be called repeatedly: without a lock it does nothing. The flag is cleared before the
    // unlock, so a failing unlock is not tried again. The position is ignored because lockedRow_
    // already names the record.
    if (!rowLocked_) return;
    rowLocked_ = false;
    if (connection() && connection()->isConnected())
        connection()->session().unlockRow(baseTable_, lockedRow_);
}

void Query::forgetWriteTexts() {
    // The cached texts are built from the base table and the stored columns, so load() and
    // closeCursor() must drop them; otherwise a write could use the columns of an earlier
    // statement.
    insertText_ = WriteText();
    updateText_ = WriteText();
    returning_.clear();
    readBackSql_.clear();
}

// The row id and every stored column: what a write statement gives back, so the record shows
// what the database stored (defaults, triggers).
const QString& Query::returningList(DriverConnection& d) {
    // The row id comes first, so a finished list is never empty and an empty string can mean "not
    // built yet". The order after it, that of origins_, is what readReturned() expects.
    if (!returning_.isEmpty()) return returning_;
    QStringList all;
    for (size_t i = 0; i < origins_.size(); ++i)
        if (!origins_[i].isEmpty()) all << quoted_[i];
    returning_ = all.isEmpty() ? d.rowIdExpression()
                               : d.rowIdExpression() + QStringLiteral(", ") + all.join(QStringLiteral(", "));
    return returning_;
}

void Query::memWriteInsert(MemRow& row, const Assigned& assigned) {
    if (!live_) error(QStringLiteral("Cannot modify a read-only dataset"));
    DriverConnection& d = session();
    // The columns written: the assigned stored ones that may be written. A record of the same
    // columns as the last one takes that one's statement text.
    std::vector<bool> columns(origins_.size(), false);
    for (size_t i = 0; i < origins_.size(); ++i)
        columns[i] =
            !origins_[i].isEmpty() && i < assigned.size() && assigned[i] && !fieldDefs().at(int(i)).readOnly;
    // The text depends on which columns are written. With fields 0 and 2 assigned it has two
    // markers and slots holds 0 and 2; the next record with the same pattern reuses both.
    if (insertText_.sql.isEmpty() || insertText_.columns != columns) {
        QStringList cols, marks;
        std::vector<int> slots;
        for (size_t i = 0; i < columns.size(); ++i) {
            if (!columns[i]) continue;
            cols << quoted_[i];
            marks << QStringLiteral("?");
            slots.push_back(int(i));
        }
        const QString t = sql::quoteIdentifier(baseTable_);
        // SQLite gives a RETURNING clause a temporary table of its own in every statement; on a
        // table without triggers it reads the record back by its row id instead, which shows
        // the same stored values.
        insertText_.readBack = d.dialect() == sql::Target::SQLite && !baseTable_.contains(QLatin1Char('.')) &&
                               !d.tableHasTriggers(baseTable_);
        const QString returning =
            insertText_.readBack ? QString() : QStringLiteral(" RETURNING ") + returningList(d);
        // With no column assigned there is no list to write, and the record consists of the
        // table's defaults.
        insertText_.sql = cols.isEmpty() ? QStringLiteral("INSERT INTO %1 DEFAULT VALUES%2").arg(t, returning)
                                         : QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)%4")
                                               .arg(t, cols.join(QStringLiteral(", ")),
                                                    marks.join(QStringLiteral(", ")), returning);
        insertText_.columns = std::move(columns);
        insertText_.slots = std::move(slots);
    }
    auto st = d.prepare(insertText_.sql, true);
    const std::vector<int>& slots = insertText_.slots;
    for (size_t k = 0; k < slots.size(); ++k)
        st->bind(int(k), row.values[size_t(slots[k])]);
    if (insertText_.readBack) {
        // The insert has to be finished before lastInsertId() is asked for the new record's id. st
        // is then replaced by the SELECT, so the code below reads its row id and columns the same
        // way as from a RETURNING clause.
        while (st->step()) {
        }
        st->reset();
        if (readBackSql_.isEmpty())
            readBackSql_ = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                               .arg(returningList(d), sql::quoteIdentifier(baseTable_), d.rowIdExpression());
        st = d.prepare(readBackSql_, true);
        st->bind(0, Variant(static_cast<long long>(d.lastInsertId())));
    }
    if (!st->step()) error(QStringLiteral("Inserting into table %1 returned no record").arg(baseTable_));
    // The id given by the database is stored in the row, since later locks, updates and deletes
    // find the record by it.
    row.id = st->value(0, FieldType::LargeInt).toInt64();
    readReturned(*st, 1, row);
    while (st->step()) {
    }
    st->reset();
}

void Query::memWriteUpdate(MemRow& row, const Values& oldValues) {
    if (!live_) error(QStringLiteral("Cannot modify a read-only dataset"));
    DriverConnection& d = session();
    std::vector<bool> columns(origins_.size(), false);
    bool any = false;
    for (size_t i = 0; i < origins_.size(); ++i) {
        // Only stored, writable columns whose value differs from the old one are written, so a
        // column the user left alone is not overwritten.
        columns[i] = !origins_[i].isEmpty() && !fieldDefs().at(int(i)).readOnly &&
                     !row.values[i].identical(oldValues[i]);
        any = any || columns[i];
    }
    if (any) {
        if (updateText_.sql.isEmpty() || updateText_.columns != columns) {
            QStringList sets;
            std::vector<int> slots;
            for (size_t i = 0; i < columns.size(); ++i) {
                if (!columns[i]) continue;
                sets << quoted_[i] + QStringLiteral(" = ?");
                slots.push_back(int(i));
            }
            // The row id goes first in the list given back: the record's values follow it.
            updateText_.sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ? RETURNING %4")
                                  .arg(sql::quoteIdentifier(baseTable_), sets.join(QStringLiteral(", ")),
                                       d.rowIdExpression(), returningList(d));
            updateText_.columns = std::move(columns);
            updateText_.slots = std::move(slots);
        }
        auto st = d.prepare(updateText_.sql, true);
        const std::vector<int>& slots = updateText_.slots;
        for (size_t k = 0; k < slots.size(); ++k)
            st->bind(int(k), row.values[size_t(slots[k])]);
        // The row id fills the marker after the SET values: with two changed columns those are
        // markers 0 and 1, and the id is 2.
        st->bind(int(slots.size()), Variant(static_cast<long long>(row.id)));
        // No row given back means that the WHERE clause found no record with this id.
        if (!st->step())
            error(QStringLiteral("The record was deleted by another user (table %1)").arg(baseTable_));
        readReturned(*st, 1, row);
        while (st->step()) {
        }
        st->reset();
    }
    // Reached also when nothing changed and no statement ran. An error above leaves the method
    // earlier, and the lock then stays with the edit.
    cursorEndEdit(-1);
}

// The stored columns of the record from a statement's current row, from column first on.
void Query::readReturned(DriverStatement& st, int first, MemRow& row) const {
    // k moves on only for stored columns. With first at 1 and fields 0 and 2 stored, field 0 takes
    // column 1 and field 2 takes column 2; the computed field 1 keeps its value.
    int k = first;
    for (size_t i = 0; i < origins_.size(); ++i)
        if (!origins_[i].isEmpty()) row.values[i] = st.value(k++, fieldDefs().at(int(i)).dataType);
}

void Query::memWriteDelete(MemRow& row) {
    if (!live_) error(QStringLiteral("Cannot modify a read-only dataset"));
    DriverConnection& d = session();
    // A record being edited is already locked by this query, so it is not locked a second time.
    // Otherwise a lock is taken just for the deletion.
    const bool own = rowLocked_ && lockedRow_ == row.id;
    if (!own && !d.tryLockRow(baseTable_, row.id))
        throw ERecordLocked(QStringLiteral("%1: the record is locked by another user (table %2)")
                                .arg(displayName(), baseTable_));
    try {
        auto st = d.prepare(QStringLiteral("DELETE FROM %1 WHERE %2 = ?")
                                .arg(sql::quoteIdentifier(baseTable_), d.rowIdExpression()),
                            true);
        st->bind(0, Variant(static_cast<long long>(row.id)));
        while (st->step()) {
        }
        st->reset();
    } catch (...) {
        // Only the lock taken for this deletion is returned; one that belongs to an edit stays
        // until the edit ends.
        if (!own) d.unlockRow(baseTable_, row.id);
        throw;
    }
    if (own)
        cursorEndEdit(-1);
    else
        d.unlockRow(baseTable_, row.id);
}

} // namespace qz::db
