/*
 * Talks to a PostgreSQL server through libpq and offers statements, transactions, record locks,
 * schema lookup and backup behind the DriverConnection and DriverStatement interfaces.
 * PgConnection and its PgStatements share one Session, which holds the PGconn and does the sending
 * and waiting. A caller's SQL goes from prepare() or executeNative() to
 * Session::guardedStatement(), which inside a transaction keeps a savepoint so that a failed
 * statement undoes itself alone; failures come back as EDatabaseError or ERecordLocked carrying
 * the SQLSTATE as a number. Results arrive as texts, and PgStatement::value() turns them into
 * Variants of the field type asked for. open() has to come first: it sets up the session, the
 * helper functions and the collations, then checks the login. Plans, column lists and lock keys
 * are cached and have to be dropped when the schema changes.
 */
#include "platform/db/postgres_driver.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/sqlite_driver.h"
#include "platform/db/value_codec.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QMutex>
#include <QTemporaryFile>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QHash>
#include <QRegularExpression>
#include <cmath>
#include <map>
#include <memory>
#include <libpq-fe.h>
#include <poll.h>

namespace qz::db {

using qz::rtl::Variant;

namespace {

// Upper limit of one poll() in awaitInput(), so a silent server lets the progress callback be
// asked about every 50 ms. runTool() waits twice as long per round, 100 ms.
constexpr int kPollIntervalMs = 50;
// How long runTool() lets a client tool take to start, 10 seconds, before it reports that the tool
// cannot be started.
constexpr int kToolStartMs = 10000;
// Goes into qz_version() through the %1 at the end of kFunctions. ensureFunctions() leaves a
// database alone whose qz_version() answers this number or a higher one, so a change to the SQL
// text reaches databases already set up at 3 only when this number is raised to 4.
constexpr int kFunctionsVersion = 3;

// The functions of the Windows system's SQL that PostgreSQL lacks, in schema qz_fn (on the
// search path of every connection). lower, upper, LIKE, concat, repeat, left, right and now
// are PostgreSQL's own (Unicode-aware in a UTF-8 database).
const char* const kFunctions = R"SQL(
CREATE SCHEMA IF NOT EXISTS qz_fn;
GRANT USAGE ON SCHEMA qz_fn TO PUBLIC;
CREATE OR REPLACE FUNCTION qz_fn.ifnull(anycompatible, anycompatible) RETURNS anycompatible LANGUAGE sql IMMUTABLE AS 'SELECT COALESCE($1, $2)';
CREATE OR REPLACE FUNCTION qz_fn.ucase(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT upper($1)';
CREATE OR REPLACE FUNCTION qz_fn.lcase(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT lower($1)';
CREATE OR REPLACE FUNCTION qz_fn.curdate() RETURNS date LANGUAGE sql STABLE AS 'SELECT current_date';
CREATE OR REPLACE FUNCTION qz_fn.curtime() RETURNS time LANGUAGE sql STABLE AS 'SELECT localtime(0)';
CREATE OR REPLACE FUNCTION qz_fn.space(integer) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT repeat('' '', greatest($1, 0))';
CREATE OR REPLACE FUNCTION qz_fn.locate(text, text) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT strpos($2 COLLATE "C", $1 COLLATE "C")';
CREATE OR REPLACE FUNCTION qz_fn.locate(text, text, integer) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS
  'SELECT CASE WHEN strpos(substr($2, greatest($3, 1)) COLLATE "C", $1 COLLATE "C") = 0 THEN 0 ELSE strpos(substr($2, greatest($3, 1)) COLLATE "C", $1 COLLATE "C") + greatest($3, 1) - 1 END';
CREATE OR REPLACE FUNCTION qz_fn.replace(text, text, text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT pg_catalog.replace($1 COLLATE "C", $2 COLLATE "C", $3 COLLATE "C")';
CREATE OR REPLACE FUNCTION qz_fn.qz_ifnull_int(anycompatible, anycompatible) RETURNS anycompatible LANGUAGE sql IMMUTABLE AS 'SELECT COALESCE($1, $2)';
CREATE OR REPLACE FUNCTION qz_fn.qz_ifnull_int(boolean, bigint) RETURNS boolean LANGUAGE sql IMMUTABLE AS 'SELECT COALESCE($1, $2 <> 0)';
CREATE OR REPLACE FUNCTION qz_fn.round(double precision) RETURNS double precision LANGUAGE sql IMMUTABLE STRICT AS 'SELECT pg_catalog.round($1::numeric)::double precision';
CREATE OR REPLACE FUNCTION qz_fn.round(double precision, integer) RETURNS double precision LANGUAGE sql IMMUTABLE STRICT AS 'SELECT pg_catalog.round($1::numeric, $2)::double precision';
CREATE OR REPLACE FUNCTION qz_fn.qz_int(double precision) RETURNS bigint LANGUAGE sql IMMUTABLE STRICT AS 'SELECT trunc($1)::bigint';
CREATE OR REPLACE FUNCTION qz_fn.qz_int(numeric) RETURNS bigint LANGUAGE sql IMMUTABLE STRICT AS 'SELECT trunc($1)::bigint';
CREATE OR REPLACE FUNCTION qz_fn.qz_int(text) RETURNS bigint LANGUAGE sql IMMUTABLE STRICT AS 'SELECT trunc(trim($1)::numeric)::bigint';
CREATE OR REPLACE FUNCTION qz_fn.qz_ts_add(timestamp, double precision) RETURNS timestamp LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1 + make_interval(secs => $2 * 86400)';
CREATE OR REPLACE FUNCTION qz_fn.qz_ts_sub(timestamp, double precision) RETURNS timestamp LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1 - make_interval(secs => $2 * 86400)';
CREATE OR REPLACE FUNCTION qz_fn.year(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(year FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.month(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(month FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.day(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(day FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.dayofmonth(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(day FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.hour(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(hour FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.minute(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(minute FROM $1)::int';
CREATE OR REPLACE FUNCTION qz_fn.second(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT floor(extract(second FROM $1))::int';
CREATE OR REPLACE FUNCTION qz_fn.dayofweek(timestamp) RETURNS integer LANGUAGE sql IMMUTABLE STRICT AS 'SELECT extract(dow FROM $1)::int + 1';
CREATE OR REPLACE FUNCTION qz_fn.truncate(double precision, integer) RETURNS double precision LANGUAGE sql IMMUTABLE STRICT AS
  'SELECT trunc($1::numeric, $2)::double precision';
CREATE OR REPLACE FUNCTION qz_fn.now() RETURNS timestamp LANGUAGE sql STABLE AS 'SELECT localtimestamp';
CREATE OR REPLACE FUNCTION qz_fn.iif(boolean, anycompatible, anycompatible) RETURNS anycompatible LANGUAGE sql IMMUTABLE AS
  'SELECT CASE WHEN $1 THEN $2 ELSE $3 END';
CREATE OR REPLACE FUNCTION qz_fn.qz_error(text) RETURNS interval LANGUAGE plpgsql AS $f$BEGIN RAISE EXCEPTION USING MESSAGE = $1; END$f$;
CREATE OR REPLACE FUNCTION qz_fn.timestampadd(text, bigint, timestamp) RETURNS timestamp LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT $3 + CASE upper(regexp_replace($1, '^SQL_TSI_', '', 'i'))
    WHEN 'FRAC_SECOND' THEN make_interval(secs => $2 / 1000.0) WHEN 'SECOND' THEN make_interval(secs => $2)
    WHEN 'MINUTE' THEN make_interval(mins => $2::int) WHEN 'HOUR' THEN make_interval(hours => $2::int)
    WHEN 'DAY' THEN make_interval(days => $2::int) WHEN 'WEEK' THEN make_interval(weeks => $2::int)
    WHEN 'MONTH' THEN make_interval(months => $2::int) WHEN 'QUARTER' THEN make_interval(months => 3 * $2::int)
    WHEN 'YEAR' THEN make_interval(years => $2::int) ELSE qz_fn.qz_error('TIMESTAMPADD: unknown interval ' || $1) END $f$;
CREATE OR REPLACE FUNCTION qz_fn.qz_months(timestamp, timestamp) RETURNS bigint LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT m - CASE WHEN m > 0 AND extract(day FROM $2) < extract(day FROM $1) THEN 1
                  WHEN m < 0 AND extract(day FROM $2) > extract(day FROM $1) THEN -1 ELSE 0 END
  FROM (SELECT ((extract(year FROM $2) - extract(year FROM $1)) * 12 + extract(month FROM $2) - extract(month FROM $1))::bigint AS m) q $f$;
CREATE OR REPLACE FUNCTION qz_fn.timestampdiff(text, timestamp, timestamp) RETURNS bigint LANGUAGE sql IMMUTABLE STRICT AS $f$
  SELECT trunc(CASE upper(regexp_replace($1, '^SQL_TSI_', '', 'i'))
    WHEN 'FRAC_SECOND' THEN extract(epoch FROM $3 - $2) * 1000 WHEN 'SECOND' THEN extract(epoch FROM $3 - $2)
    WHEN 'MINUTE' THEN extract(epoch FROM $3 - $2) / 60 WHEN 'HOUR' THEN extract(epoch FROM $3 - $2) / 3600
    WHEN 'DAY' THEN extract(epoch FROM $3 - $2) / 86400 WHEN 'WEEK' THEN extract(epoch FROM $3 - $2) / 604800
    WHEN 'MONTH' THEN qz_fn.qz_months($2, $3) WHEN 'QUARTER' THEN trunc(qz_fn.qz_months($2, $3) / 3.0)
    WHEN 'YEAR' THEN trunc(qz_fn.qz_months($2, $3) / 12.0)
    ELSE extract(epoch FROM qz_fn.qz_error('TIMESTAMPDIFF: unknown interval ' || $1)) END)::bigint $f$;
CREATE OR REPLACE FUNCTION qz_fn.qz_char(text) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1';
CREATE OR REPLACE FUNCTION qz_fn.qz_char(anyelement) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1::text';
CREATE OR REPLACE FUNCTION qz_fn.qz_char(timestamp) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT to_char($1, ''YYYY-MM-DD HH24:MI:SS.MS'')';
CREATE OR REPLACE FUNCTION qz_fn.qz_char(date) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT to_char($1, ''YYYY-MM-DD'')';
CREATE OR REPLACE FUNCTION qz_fn.qz_char(time) RETURNS text LANGUAGE sql IMMUTABLE STRICT AS 'SELECT to_char($1, ''HH24:MI:SS.MS'')';
CREATE OR REPLACE FUNCTION qz_fn.qz_bool_eq(boolean, integer) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1 = ($2 <> 0)';
CREATE OR REPLACE FUNCTION qz_fn.qz_bool_ne(boolean, integer) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT AS 'SELECT $1 <> ($2 <> 0)';
CREATE OR REPLACE FUNCTION qz_fn.qz_bool_eq(integer, boolean) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT AS 'SELECT ($1 <> 0) = $2';
CREATE OR REPLACE FUNCTION qz_fn.qz_bool_ne(integer, boolean) RETURNS boolean LANGUAGE sql IMMUTABLE STRICT AS 'SELECT ($1 <> 0) <> $2';
DO $d$ BEGIN
  CREATE DOMAIN qz_fn.qz_variant AS text;
EXCEPTION WHEN duplicate_object THEN NULL; END $d$;
DO $d$ BEGIN
  CREATE OPERATOR qz_fn.= (LEFTARG = boolean, RIGHTARG = integer, FUNCTION = qz_fn.qz_bool_eq);
  CREATE OPERATOR qz_fn.<> (LEFTARG = boolean, RIGHTARG = integer, FUNCTION = qz_fn.qz_bool_ne);
  CREATE OPERATOR qz_fn.= (LEFTARG = integer, RIGHTARG = boolean, FUNCTION = qz_fn.qz_bool_eq);
  CREATE OPERATOR qz_fn.<> (LEFTARG = integer, RIGHTARG = boolean, FUNCTION = qz_fn.qz_bool_ne);
EXCEPTION WHEN duplicate_function OR duplicate_object THEN NULL; END $d$;
DO $d$ BEGIN
  CREATE OPERATOR qz_fn.+ (LEFTARG = text, RIGHTARG = text, FUNCTION = pg_catalog.textcat);
EXCEPTION WHEN duplicate_function OR duplicate_object THEN NULL; END $d$;
DO $d$ BEGIN
  CREATE OPERATOR qz_fn.+ (LEFTARG = timestamp, RIGHTARG = double precision, FUNCTION = qz_fn.qz_ts_add);
EXCEPTION WHEN duplicate_function OR duplicate_object THEN NULL; END $d$;
DO $d$ BEGIN
  CREATE OPERATOR qz_fn.- (LEFTARG = timestamp, RIGHTARG = double precision, FUNCTION = qz_fn.qz_ts_sub);
EXCEPTION WHEN duplicate_function OR duplicate_object THEN NULL; END $d$;
CREATE OR REPLACE FUNCTION qz_fn.qz_version() RETURNS integer LANGUAGE sql IMMUTABLE AS 'SELECT %1';
)SQL";
// When prepare() finds this many statements in its cache it empties the cache and starts again, so
// the 129th distinct text becomes the first entry of a new one. Statements a caller still holds
// live on through their shared_ptr.
constexpr int kStatementCacheLimit = 128;

// Type oids of the built-in types (pg_type.h).
enum : Oid {
    // These must equal the server's own numbers, because they are compared with what PQftype() and
    // PQparamtype() report. A type without an entry here is read as a string by typeOfOid().
    kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
    kFloat4 = 700, kFloat8 = 701, kMoney = 790, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestampTz = 1184, kNumeric = 1700,
};

// NUMERIC(19,4) is the money type of the schema (MONEY in the Windows system's SQL).
constexpr int kMoneyTypmod = ((19 << 16) | 4) + 4;

FieldType typeOfColumn(Oid oid, int typmod);

// Maps by oid alone; value() uses it when the caller leaves the type open. A type not listed, such
// as uuid or an array, falls through to String and keeps the server's text form.
FieldType typeOfOid(Oid oid) {
    switch (oid) {
    case kBool: return FieldType::Boolean;
    case kBytea: return FieldType::Blob;
    case kInt2: return FieldType::SmallInt;
    case kInt4: case kOid: return FieldType::Integer;
    case kInt8: return FieldType::LargeInt;
    case kFloat4: case kFloat8: return FieldType::Float;
    case kMoney: return FieldType::Currency;
    case kNumeric: return FieldType::BCD;
    case kBpchar: return FieldType::FixedChar;
    case kVarchar: case kChar: case kName: return FieldType::String;
    case kText: return FieldType::Memo;
    case kDate: return FieldType::Date;
    case kTime: return FieldType::Time;
    case kTimestamp: case kTimestampTz: return FieldType::DateTime;
    default: return FieldType::String;
    }
}

FieldType typeOfColumn(Oid oid, int typmod) {
    // A numeric's type modifier holds the precision in the upper 16 bits and the scale in the
    // lower ones, plus 4: for (19,4) that is 1245184 + 4 + 4 = 1245192. A numeric of another size,
    // or one without a modifier (-1) as a computed sum has, stays BCD.
    if (oid == kNumeric && typmod == kMoneyTypmod) return FieldType::Currency;
    return typeOfOid(oid);
}

// Uses int where the number fits and long long beyond it: 2147483647 stays an int, 2147483648
// becomes a long long.
Variant intVariant(qint64 v) {
    if (v >= INT_MIN && v <= INT_MAX) return Variant(int(v));
    return Variant(static_cast<long long>(v));
}

// Writes the amount exactly, without a step through floating point. raw counts ten-thousandths:
// 12345 gives "1.2345" and -5000 gives "-0.5000". The sign is put in by hand because the whole
// part of -0.5 is 0 and would lose it.
QString currencyText(qz::rtl::Currency c) {
    const qint64 raw = c.raw;
    // Magnitude without overflow: negating the smallest qint64 is undefined, so 1 is added before
    // the negation and given back in unsigned arithmetic. For -7 this is 6 + 1 = 7.
    const quint64 a = raw < 0 ? quint64(-(raw + 1)) + 1 : quint64(raw);
    return QStringLiteral("%1%2.%3").arg(raw < 0 ? QStringLiteral("-") : QString()).arg(a / 10000).arg(a % 10000, 4, 10, QLatin1Char('0'));
}

// Memory of a PGresult belongs to libpq and has to go back through PQclear(). The deleter goes
// along when a Result is turned into a shared_ptr, as PgStatement does with its descriptions.
struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// Prefers the message of the result and falls back to the connection's, which is where libpq
// leaves the text when there is no result at all.
QString resultError(const PGresult* r, PGconn* c) {
    QString msg = r ? QString::fromUtf8(PQresultErrorMessage(r)) : QString();
    if (msg.trimmed().isEmpty() && c) msg = QString::fromUtf8(PQerrorMessage(c));
    return msg.trimmed();
}

// A missing result counts as a failure, an empty statement text as a success.
// PGRES_PIPELINE_ABORTED is not in the list either, so a query skipped inside a pipeline counts as
// failed.
bool resultOk(const PGresult* r) {
    if (!r) return false;
    const ExecStatusType s = PQresultStatus(r);
    return s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK || s == PGRES_EMPTY_QUERY;
}

// Empty when there is no result or the error carries no SQLSTATE, as errors made by libpq itself
// do; sqlStateCode() then gives 1.
QString sqlState(const PGresult* r) {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? QString::fromLatin1(s) : QString();
}

// The native error code: the SQLSTATE's five characters read as a base-36 number.
int sqlStateCode(const QString& state) {
    // Five base-36 digits fit an int, "ZZZZZ" being 60466175, and distinct states give distinct
    // numbers: "40P01" becomes 4 * 1679616 + 25 * 1296 + 1 = 6750865. prepare() turns the states
    // it looks for into numbers the same way before comparing.
    bool ok = false;
    const int v = state.toInt(&ok, 36);
    return ok ? v : 1;
}

// One link to the server, shared by the connection and its statements (a statement may outlive
// A statement's own savepoint command, which must not nest with the statement savepoint
// qz_statement: a savepoint set inside it would go with its release, and a release or rollback
// to an older savepoint drops qz_statement. Set: exactly "SAVEPOINT name" (cannot fail).
enum class SavepointCommand { None, Set, Leave };

// Tells guardedStatement() how a caller's statement touches savepoints. The test on the first word
// comes before the tokenizer, so ordinary statements are spared that work.
SavepointCommand savepointCommand(const QString& sql) {
    const QString t = sql.trimmed();
    if (!t.startsWith(QLatin1String("SAVEPOINT"), Qt::CaseInsensitive) && !t.startsWith(QLatin1String("RELEASE"), Qt::CaseInsensitive) &&
        !t.startsWith(QLatin1String("ROLLBACK"), Qt::CaseInsensitive))
        return SavepointCommand::None;
    std::vector<sql::Token> toks;
    try {
        toks = sql::tokenize(sql);
    } catch (const EDatabaseError&) {
        return SavepointCommand::None; // the server reports the error
    }
    QStringList words;
    bool plain = true; // only names and a final ";"
    bool semicolon = false;
    for (const sql::Token& t : toks) {
        if (t.kind == sql::TokenKind::Space || t.kind == sql::TokenKind::Comment) continue;
        // A token behind the semicolon belongs to a second command, so the text is more than one
        // savepoint command.
        if (semicolon) plain = false;
        if (t.kind == sql::TokenKind::Semicolon) {
            semicolon = true;
        } else if (t.kind == sql::TokenKind::Identifier || t.kind == sql::TokenKind::QuotedIdentifier) {
            // A quoted name is replaced by a placeholder that contains quotes, so a savepoint
            // named "to" cannot be taken for the keyword TO further down.
            words << (t.kind == sql::TokenKind::Identifier ? sql::tokenValue(sql, t).toUpper() : QStringLiteral("\"quoted\""));
        } else {
            plain = false;
        }
    }
    if (words.isEmpty()) return SavepointCommand::None;
    // "SAVEPOINT a;" gives two words and nothing else, so it is Set. "SAVEPOINT a; SELECT 1" has
    // lost plain at the second command and is treated like an ordinary statement.
    if (words[0] == QLatin1String("SAVEPOINT"))
        return plain && words.size() == 2 ? SavepointCommand::Set : SavepointCommand::None;
    if (words[0] == QLatin1String("RELEASE")) return SavepointCommand::Leave;
    // The two words after ROLLBACK are searched because WORK or TRANSACTION may stand before TO. A
    // bare ROLLBACK has no TO and gives None.
    if (words[0] == QLatin1String("ROLLBACK") && words.mid(1, 2).contains(QLatin1String("TO"))) return SavepointCommand::Leave;
    return SavepointCommand::None;
}

// the connection's open state; then it no longer talks to the server).
struct Session {
    // Null before open() succeeds and again after close(). Statements that outlive the connection
    // share this object and test the pointer before they talk to the server.
    PGconn* conn = nullptr;
    // A handle of its own, made by PQgetCancel(), because conn itself is busy waiting for an
    // answer when a cancel is wanted.
    PGcancel* cancel = nullptr;
    ProgressCallback progress;
    // Raised once a cancel request has gone out for the running statement, so that awaitInput()
    // stops asking the callback. wait() and pipelined() lower it again for the next statement.
    bool cancelled = false;
    // Source of the names qz1, qz2 and so on. prepare() and useValueTypes() draw from the same
    // counter, so two prepared statements of one session cannot get the same name.
    quint64 nextName = 0;
    QHash<Oid, QHash<int, ColumnInfo>> tableColumns; // result column origins, by table oid
    QHash<Oid, QString> tableNames;
    QHash<QString, QStringList> logicalColumns; // Boolean columns (lower case) by table as written
    // ~PgStatement() puts names here when the session is not idle, and dropLeaked() frees them at
    // the next prepare() outside a transaction or after a commit or rollback.
    std::vector<QString> leaked; // prepared statements dropped during a transaction
    // True while the server still holds qz_statement from the previous statement. The next one
    // releases it before setting its own; otherwise savepoints of the same name would pile up, one
    // per statement.
    bool savepointHeld = false;  // the current transaction holds the savepoint of a statement

    // Sends with send() and waits for every result, asking the progress callback now and then.
    // Returns the first failed result, else the last one.
    Result wait(const std::function<int(PGconn*)>& send, const QString& context) {
        if (!conn) throw EDatabaseError(QStringLiteral("The database connection is not open"));
        // A send that returns 0 has queued nothing, so there is no result to wait for and the
        // reason stands on the connection.
        if (!send(conn))
            throw EDatabaseError(QStringLiteral("%1: %2").arg(context, QString::fromUtf8(PQerrorMessage(conn)).trimmed()));
        cancelled = false;
        Result keep;
        // libpq wants results read until PQgetResult() returns null. Leaving the loop earlier
        // would make the next send fail, because a command would still count as in progress.
        for (;;) {
            awaitInput(context);
            Result r(PQgetResult(conn));
            if (!r) break;
            keepFirstFailure(keep, std::move(r));
        }
        if (!keep) throw EDatabaseError(QStringLiteral("%1: no answer from the server").arg(context));
        return keep;
    }

    // Keeps the first failed result, else the last one.
    static void keepFirstFailure(Result& keep, Result r) {
        // With the results ok, failed, ok the failed one stays; with ok, ok the second replaces
        // the first. The replaced result is freed by the assignment.
        if (!keep || resultOk(keep.get())) keep = std::move(r);
    }

    // Until a result can be read without blocking; asks the progress callback now and then.
    void awaitInput(const QString& context) {
        // PQisBusy() is true as long as PQgetResult() would block. Each round waits for the
        // socket, then PQconsumeInput() moves what has arrived into libpq's buffer; without that
        // call PQisBusy() would not change.
        while (PQisBusy(conn)) {
            pollfd p{PQsocket(conn), POLLIN, 0};
            const int n = ::poll(&p, 1, kPollIntervalMs);
            // n is 0 when the wait ran out without anything to read, so a quick answer costs no
            // callback. After an accepted cancel the loop goes on without asking, until the server
            // reports how the statement ended.
            if (n == 0 && progress && !cancelled) {
                bool stop = false;
                // An exception from the callback counts as "do not stop". Letting it out here
                // would leave results unread on the connection.
                try {
                    stop = progress(0);
                } catch (...) {
                }
                if (stop) requestCancel();
            }
            if (!PQconsumeInput(conn)) {
                throw EDatabaseError(QStringLiteral("%1: connection to the server lost: %2")
                                         .arg(context, QString::fromUtf8(PQerrorMessage(conn)).trimmed()));
            }
        }
    }

    // Inside a transaction: the statement's savepoint (and the release of the previous one) go
    // to the server in one pipeline with the statement, one round trip in all. The result is the
    // statement's, or the savepoint's failure. send() must use the extended protocol.
    Result pipelined(const std::function<int(PGconn*)>& send, const QString& context) {
        // The commands that have to reach the server ahead of the statement, in this order. Their
        // number also tells the reading loop below which answers belong to them.
        std::vector<const char*> before;
        // Releasing the old savepoint keeps the work of the previous statement and merely gives up
        // the way back to before it.
        if (savepointHeld) before.push_back("RELEASE SAVEPOINT qz_statement");
        before.push_back("SAVEPOINT qz_statement");
        if (!PQenterPipelineMode(conn))
            throw EDatabaseError(QStringLiteral("%1: %2").arg(context, QString::fromUtf8(PQerrorMessage(conn)).trimmed()));
        bool sent = true;
        // sent stays false from the first send that fails, so nothing behind it is queued: the
        // statement must not run without its savepoint.
        for (const char* q : before)
            sent = sent && PQsendQueryParams(conn, q, 0, nullptr, nullptr, nullptr, nullptr, 0);
        sent = sent && send(conn);
        // Copied now because later libpq calls can replace the message on the connection.
        const QString sendError = sent ? QString() : QString::fromUtf8(PQerrorMessage(conn)).trimmed();
        cancelled = false;
        Result failedBefore, keep;
        size_t query = 0;
        // The sync closes the pipeline, and the server answers it with a result of its own. It is
        // sent even when a send has failed, so that queries already queued are answered and read
        // off before pipeline mode is left.
        if (PQpipelineSync(conn)) {
            try {
                for (;;) {
                    awaitInput(context);
                    Result r(PQgetResult(conn));
                    // In pipeline mode a null marks the end of one query, not of all. With a
                    // savepoint held, before has two entries: query 0 is the RELEASE, query 1 the
                    // SAVEPOINT and query 2 the statement.
                    if (!r) {
                        ++query; // the end of one query's results
                        continue;
                    }
                    if (PQresultStatus(r.get()) == PGRES_PIPELINE_SYNC) break;
                    if (query < before.size()) {
                        // After an error the server skips the rest of the pipeline and answers it
                        // as aborted. Keeping the first failure keeps the one that names the
                        // cause.
                        if (!resultOk(r.get()) && !failedBefore) failedBefore = std::move(r);
                    } else {
                        keepFirstFailure(keep, std::move(r));
                    }
                }
            } catch (...) {
                // Pipeline mode has to end on this way out too, because plain commands such as a
                // ROLLBACK are refused while it is on.
                PQexitPipelineMode(conn);
                throw;
            }
        }
        PQexitPipelineMode(conn);
        if (!sent) throw EDatabaseError(QStringLiteral("%1: %2").arg(context, sendError));
        // The savepoint's failure goes ahead of the statement's own result, which in that case
        // says no more than that it was skipped.
        if (failedBefore) return failedBefore;
        // Holds even if the statement itself failed: its savepoint was set before it, and ROLLBACK
        // TO, which guarded() sends then, leaves that savepoint in place.
        savepointHeld = true;
        if (!keep) throw EDatabaseError(QStringLiteral("%1: no answer from the server").arg(context));
        return keep;
    }

    void requestCancel() {
        // The request travels over a connection of its own, and the statement may still finish
        // before it takes effect. If it could not be sent, cancelled stays false and awaitInput()
        // asks the callback again.
        if (!cancel) return;
        char err[256];
        cancelled = PQcancel(cancel, err, int(sizeof err)) != 0;
    }

    [[noreturn]] void raise(const PGresult* r, const QString& context) {
        const QString state = sqlState(r);
        QString msg = resultError(r, conn);
        // The state the server gives to a statement ended by a cancel request, whether it came
        // from requestCancel() or from elsewhere, such as a statement timeout.
        if (state == QLatin1String("57014")) msg = QStringLiteral("the statement was cancelled (%1)").arg(msg);
        // Lock not available and deadlock detected. Both become ERecordLocked, so that callers can
        // tell a record in use from other database errors.
        if (state == QLatin1String("55P03") || state == QLatin1String("40P01"))
            throw ERecordLocked(QStringLiteral("%1: the record is locked by another user (%2)").arg(context, msg), sqlStateCode(state));
        throw EDatabaseError(QStringLiteral("%1: %2").arg(context, msg), sqlStateCode(state));
    }

    // Reads the state libpq keeps locally, without a round trip. A failed transaction counts as
    // well, since it still has to be rolled back. With a broken connection the status is none of
    // the three and the answer is false.
    bool inTransaction() const {
        if (!conn) return false;
        const PGTransactionStatusType s = PQtransactionStatus(conn);
        return s == PQTRANS_INTRANS || s == PQTRANS_INERROR || s == PQTRANS_ACTIVE;
    }

    // Runs a plain command; errors raise.
    void command(const QString& sql, const QString& context) {
        // The plain protocol takes several commands in one text, which guarded() and open() make
        // use of. No savepoint is set here, so inside a transaction a failing command leaves that
        // transaction aborted until a rollback.
        const QByteArray utf8 = sql.toUtf8();
        Result r = wait([&](PGconn* c) { return PQsendQuery(c, utf8.constData()); }, context);
        if (!resultOk(r.get())) raise(r.get(), context);
    }

    // Runs send() so that a failure inside a transaction undoes only this statement. The
    // savepoint of a statement that succeeded is released together with setting the next one;
    // the transaction's end drops it. extendedProtocol: send() may go into a pipeline.
    Result guarded(const std::function<int(PGconn*)>& send, const QString& context, bool extendedProtocol = false) {
        const bool tx = inTransaction();
        // A savepoint ends with its transaction. A flag left standing would make the first
        // statement of the next transaction begin with a RELEASE that fails.
        if (!tx) savepointHeld = false;
        if (tx && extendedProtocol) {
            Result r = pipelined(send, context);
            if (!resultOk(r.get())) {
                // Going back to the savepoint ends the aborted state, in which the server would
                // refuse further statements. If the connection was lost, inTransaction() is false,
                // the rollback is skipped and raise() reports the first error.
                if (inTransaction()) command(QStringLiteral("ROLLBACK TO SAVEPOINT qz_statement"), context);
                raise(r.get(), context);
            }
            return r;
        }
        if (tx) {
            // The way for sends that are not flagged for the pipeline: plain texts and the prepare
            // and describe requests. It costs a round trip of its own ahead of the statement, with
            // the release and the new savepoint in one text.
            command(savepointHeld ? QStringLiteral("RELEASE SAVEPOINT qz_statement; SAVEPOINT qz_statement")
                                  : QStringLiteral("SAVEPOINT qz_statement"),
                    context);
            savepointHeld = true;
        }
        Result r = wait(send, context);
        // Rolls back first and raises afterwards. The result carries its own copy of the message,
        // so the command in between does not overwrite it.
        if (tx && !resultOk(r.get())) command(QStringLiteral("ROLLBACK TO SAVEPOINT qz_statement"), context);
        if (!resultOk(r.get())) raise(r.get(), context);
        return r;
    }

    // Whether the column of the table (a name as a statement writes it) is Boolean. A name the
    // server does not know has none.
    bool isLogicalColumn(const QString& table, const QString& column) {
        // Reads a table's Boolean columns once per spelling of its name and keeps the list until
        // guardedStatement() meets a statement that changes tables.
        auto it = logicalColumns.constFind(table);
        if (it == logicalColumns.constEnd()) {
            QStringList names;
            try {
                // to_regclass() answers NULL for an unknown table instead of failing, so the query
                // gives no rows and the empty list is remembered like a real one.
                Result r = query(QStringLiteral("SELECT a.attname FROM pg_attribute a WHERE a.attrelid = to_regclass($1) "
                                                "AND a.atttypid = 'boolean'::regtype AND a.attnum > 0 AND NOT a.attisdropped"),
                                 {Variant(table)}, QStringLiteral("Reading the columns of table \"%1\"").arg(table));
                for (int row = 0; row < PQntuples(r.get()); ++row)
                    names << QString::fromUtf8(PQgetvalue(r.get(), row, 0)).toLower();
            } catch (const EDatabaseError&) {
                // A lookup that failed is not remembered, so the next call asks the server again.
                return false;
            }
            it = logicalColumns.insert(table, names);
        }
        return it->contains(column.toLower());
    }

    // guarded() for a statement of the caller's, which may be a savepoint command of its own.
    Result guardedStatement(const QString& sql, const std::function<int(PGconn*)>& send, const QString& context,
                            bool extendedProtocol = false) {
        if (sql::changesTables(sql)) logicalColumns.clear(); // the Boolean columns may change
        // Outside a transaction there is no qz_statement to protect, and the text need not be
        // classified.
        const SavepointCommand kind = inTransaction() ? savepointCommand(sql) : SavepointCommand::None;
        // Were the caller's SAVEPOINT a set inside qz_statement, the release of qz_statement
        // before the next statement would take a with it. So the held one is released first, a is
        // set directly in the transaction, and the next statement puts its own savepoint inside a.
        if (kind == SavepointCommand::Set) {
            // Beside the statement savepoint, not inside it.
            if (savepointHeld) command(QStringLiteral("RELEASE SAVEPOINT qz_statement"), context);
            savepointHeld = false;
            Result r = wait(send, context);
            if (!resultOk(r.get())) raise(r.get(), context);
            return r;
        }
        Result r = guarded(send, context, extendedProtocol);
        // RELEASE a and ROLLBACK TO a remove the savepoints set after a. With the flag still up,
        // the next statement would begin by releasing a savepoint the server no longer has.
        if (kind == SavepointCommand::Leave) savepointHeld = false; // qz_statement went with it
        return r;
    }

    // Parameters as texts; byte arrays in binary form.
    Result query(const QString& sql, const QList<Variant>& params, const QString& context);

    const ColumnInfo* origin(Oid table, int column);
};

// Parameter values in the parallel arrays that libpq's send functions take. values[i] points into
// the buffer of data[i], so the object has to stay alive and unchanged until the send has been
// made.
struct BoundParams {
    std::vector<QByteArray> data;
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types; // the type of each value (0: left to the server)

    // Stores one value at a position counted from 0 and lengthens the arrays as far as needed.
    // Positions skipped on the way hold null pointers: binding just position 2 sends 0 and 1 as
    // NULL.
    void set(int index, const Variant& v, const QString& sql) {
        const size_t i = size_t(index);
        if (i >= data.size()) {
            data.resize(i + 1);
            values.resize(i + 1, nullptr);
            lengths.resize(i + 1, 0);
            formats.resize(i + 1, 0);
            types.resize(i + 1, 0);
        }
        // A position can be bound again with another kind of value. Without this a text bound
        // after a byte array would still be marked as binary.
        formats[i] = 0;
        // Records what the value is, for useValueTypes() to compare with the server's guess.
        // Integers of any width count as int8. Texts, dates, byte arrays and nulls stay 0, which
        // leaves the type to the server.
        switch (v.kind()) {
        case Variant::Kind::SmallInt:
        case Variant::Kind::Integer:
        case Variant::Kind::Int64: types[i] = kInt8; break;
        case Variant::Kind::Single:
        case Variant::Kind::Double: types[i] = kFloat8; break;
        case Variant::Kind::Currency: types[i] = kNumeric; break;
        case Variant::Kind::Boolean: types[i] = kBool; break;
        default: types[i] = 0; break;
        }
        switch (v.kind()) {
        case Variant::Kind::Empty:
        case Variant::Kind::Null:
            data[i].clear();
            // A null pointer is how libpq is told of NULL. An empty text is something else: it has
            // a pointer and length 0.
            values[i] = nullptr;
            return;
        case Variant::Kind::SmallInt:
        case Variant::Kind::Integer:
        case Variant::Kind::Int64: data[i] = QByteArray::number(v.toInt64()); break;
        case Variant::Kind::Boolean: data[i] = v.toBool() ? "true" : "false"; break;
        case Variant::Kind::Single:
        // 17 significant digits bring a double back unchanged on the other side: 0.1 is sent as
        // 0.10000000000000001.
        case Variant::Kind::Double: data[i] = QByteArray::number(v.toDouble(), 'g', 17); break;
        case Variant::Kind::Currency: data[i] = currencyText(v.toCurrency()).toLatin1(); break;
        case Variant::Kind::Date: data[i] = dateTimeToIso(v.toDateTime()).toUtf8(); break;
        case Variant::Kind::String: data[i] = v.stringRef().toUtf8(); break;
        case Variant::Kind::Bytes:
            data[i] = v.toBytes();
            // Marks the value as binary, so the bytes go as they are, zero bytes included, and
            // length alone says where they end.
            formats[i] = 1;
            break;
        case Variant::Kind::Object:
            throw EDatabaseError(QStringLiteral("An object cannot be a statement parameter (parameter %1 of: %2)").arg(index + 1).arg(sql));
        }
        // Taken after the assignment, because that gives data[i] a new buffer.
        values[i] = data[i].constData();
        lengths[i] = int(data[i].size());
    }
};

// For the driver's own statements, whose markers are already written $1, $2. No types are sent, so
// the server infers them from the text, which is why some callers write a cast such as $1::int. b
// and utf8 may live on the stack because guardedStatement() returns after the answer has been
// read.
Result Session::query(const QString& sql, const QList<Variant>& params, const QString& context) {
    BoundParams b;
    for (int i = 0; i < params.size(); ++i) b.set(i, params[i], sql);
    const QByteArray utf8 = sql.toUtf8();
    return guardedStatement(
        sql,
        [&](PGconn* c) {
            return PQsendQueryParams(c, utf8.constData(), int(b.values.size()), nullptr, b.values.data(), b.lengths.data(),
                                     b.formats.data(), 0);
        },
        context, true);
}

// The name of a column as the schema declares it: PostgreSQL keeps unquoted names in lower case;
// the schema keeps the declared spelling as the column's comment.
QString declaredName(const QString& stored, const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return stored;
    const QString comment = QString::fromUtf8(PQgetvalue(r, row, column));
    // The comment counts as a spelling only if it equals the stored name apart from case:
    // "K_NUMMER" is taken for k_nummer, while a comment such as "Customer number" is ignored.
    return comment.toLower() == stored ? comment : stored;
}

// Finds the table column behind a result column, or null for a computed one, which the server
// reports with table 0. The first question about a table reads all its columns into tableColumns;
// later ones cost no query. The pointer leads into that cache, so use it before anything that may
// change the cache.
const ColumnInfo* Session::origin(Oid table, int column) {
    if (table == InvalidOid || column <= 0) return nullptr;
    auto it = tableColumns.find(table);
    if (it == tableColumns.end()) {
        QHash<int, ColumnInfo> cols;
        // A collation that is not deterministic marks a column that compares without case, and an
        // identity or a nextval default marks an auto-increment column. The test for qz_variant is
        // needed because results report a domain by its base type, text. Where qz_fn is not
        // installed that test gives NULL, which libpq shows as an empty text and the comparison
        // with 't' below takes as false.
        Result r = query(
            QStringLiteral(
                "SELECT c.relname, a.attnum, a.attname, a.attnotnull, "
                "COALESCE(co.collisdeterministic, true), a.attidentity <> '' OR "
                "COALESCE(pg_get_expr(d.adbin, d.adrelid) LIKE 'nextval(%', false), "
                "a.atttypid = to_regtype('qz_fn.qz_variant'), col_description(a.attrelid, a.attnum) "
                "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                "WHERE a.attrelid = $1 AND a.attnum > 0 AND NOT a.attisdropped"),
            {Variant(static_cast<long long>(table))}, QStringLiteral("Reading the columns of a result"));
        for (int row = 0; row < PQntuples(r.get()); ++row) {
            ColumnInfo ci;
            ci.table = QString::fromUtf8(PQgetvalue(r.get(), row, 0));
            ci.origin = QString::fromUtf8(PQgetvalue(r.get(), row, 2));
            ci.notNull = PQgetvalue(r.get(), row, 3)[0] == 't';
            ci.noCase = PQgetvalue(r.get(), row, 4)[0] == 'f';
            ci.autoIncrement = PQgetvalue(r.get(), row, 5)[0] == 't';
            if (PQgetvalue(r.get(), row, 6)[0] == 't') ci.type = FieldType::Variant;
            ci.name = declaredName(ci.origin, r.get(), row, 7);
            // Keyed by the server's column number, the number PQftablecol() reports. Positions in
            // the list would not do, because dropped columns leave gaps.
            cols.insert(QByteArray(PQgetvalue(r.get(), row, 1)).toInt(), ci);
        }
        it = tableColumns.insert(table, cols);
    }
    auto c = it->find(column);
    return c == it->end() ? nullptr : &c.value();
}

// The name SQLite gives an unaliased result column: a (qualified) name's last part, else the
// expression as written.
QString unaliasedName(const QString& text) {
    // Matches a name with any number of qualifiers, bare or quoted, and captures the last part:
    // kunde.name gives name. Anything else, such as count(*), does not match and is returned as
    // written.
    static const QRegularExpression qualified(
        QStringLiteral("^(?:(?:\\w+|\"(?:[^\"]|\"\")*\")\\s*\\.\\s*)*(\\w+|\"(?:[^\"]|\"\")*\")$"));
    const QRegularExpressionMatch m = qualified.match(text);
    if (!m.hasMatch()) return text;
    QString last = m.captured(1);
    // Takes off the outer quotes and turns doubled quotes inside into single ones: "a""b" becomes
    // a"b.
    if (last.startsWith(QLatin1Char('"')))
        last = last.mid(1, last.size() - 2).replace(QLatin1String("\"\""), QLatin1String("\""));
    return last;
}

QString numberMarkers(const QString& sql);

// The number of parameters $1 .. $n of a statement (the highest number written).
int markerCount(const QByteArray& sql) {
    static const QRegularExpression marker(QStringLiteral("\\$(\\d+)"));
    int highest = 0;
    const QString text = QString::fromUtf8(sql);
    const std::vector<sql::Token> toks = sql::tokenize(text);
    for (const sql::Token& t : toks) {
        // A $1 inside a text, a comment or a quoted name is no parameter and must not count.
        if (t.kind == sql::TokenKind::String || t.kind == sql::TokenKind::Comment ||
            t.kind == sql::TokenKind::QuotedIdentifier)
            continue;
        // The window reaches 8 characters past the token, so the digits are seen whether or not
        // the tokenizer keeps "$12" in one piece. Of the matches, the one at the very start of the
        // window counts; the others belong to later tokens.
        for (auto it = marker.globalMatch(QStringView(text).mid(t.pos, t.len + 8)); it.hasNext();) {
            const auto m = it.next();
            if (m.capturedStart() == 0) highest = std::max(highest, m.captured(1).toInt());
        }
    }
    // The highest number rather than the number of markers: "$1 + $1" has one parameter and "$2 +
    // $10" has ten.
    return highest;
}

bool isIntegerOid(Oid oid) { return oid == kInt2 || oid == kInt4 || oid == kInt8; }
// Covers kInt8, kFloat8 and kNumeric, the three types BoundParams::set() gives to numbers.
bool isNumberOid(Oid oid) { return isIntegerOid(oid) || oid == kFloat8 || oid == kNumeric; }
bool isTextOid(Oid oid) { return oid == kText || oid == kVarchar || oid == kBpchar; }

// One statement with its bound values and, after the first step(), its whole result in memory. On
// the server it can have several forms: one prepared without types and one for each combination of
// value types that needed it. useValueTypes() makes name_ and desc_ point to the form that fits,
// and the other methods work with those two. The usual order is bind(), step() until false,
// reset(), then new values.
class PgStatement : public DriverStatement {
public:
    // description is the server's answer about the statement called name. With deferredMarkers
    // above 0 nothing has been prepared yet: both are empty and the number of markers stands in
    // for the number of parameters.
    PgStatement(std::shared_ptr<Session> s, QString name, QString sql, Result description, int deferredMarkers = 0)
        : deferredMarkers_(deferredMarkers), s_(std::move(s)), name_(std::move(name)), sql_(std::move(sql)),
          desc_(std::move(description)) {}

    ~PgStatement() override {
        std::vector<QString> names;
        // Once plain_ is set, name_ may point to a typed form, so the untyped name is taken from
        // plain_. A statement prepared late has no untyped form, and its names are all in typed_.
        if (plain_ || deferredMarkers_ == 0) names.push_back(plain_ ? plain_->name : name_);
        for (const auto& [signature, form] : typed_)
            names.push_back(form.name);
        for (const QString& name : names) {
            // Freed at once when the session is idle, otherwise noted for dropLeaked(). After
            // close() conn is null and nothing is left to do, because prepared statements end with
            // their session.
            if (s_->conn && PQtransactionStatus(s_->conn) == PQTRANS_IDLE) {
                const QByteArray q = "DEALLOCATE " + name.toLatin1();
                PQclear(PQexec(s_->conn, q.constData()));
            } else if (s_->conn) {
                s_->leaked.push_back(name);
            }
        }
    }

    // Until a statement prepared late gets its first form there is no description, and the markers
    // counted in the text answer instead.
    int parameterCount() const override { return desc_ ? PQnparams(desc_.get()) : deferredMarkers_; }
    // index counts from 0, the message from 1. A value bound while a result is open takes effect
    // at the first step() after reset().
    void bind(int index, const Variant& value) override {
        if (index < 0 || index >= parameterCount())
            throw EDatabaseError(QStringLiteral("Parameter %1 out of range in statement: %2").arg(index + 1).arg(sql_));
        params_.set(index, value, sql_);
        // The new value may have another type, so the form has to be chosen again before the next
        // run.
        typesChecked_ = false;
    }
    void clearBindings() override {
        params_ = BoundParams();
        typesChecked_ = false;
    }

    // The first call runs the statement and fetches the whole result; that call and the following
    // ones move on by one row. False means the end, which a statement without rows reaches at
    // once, and it stays false until reset().
    bool step() override {
        if (!result_) {
            useValueTypes();
            const int n = parameterCount();
            // libpq reads n entries from each array, so they must be that long. With three
            // parameters and just the first bound, setting position 2 to Null also fills position
            // 1.
            if (int(params_.values.size()) < n) params_.set(n - 1, Variant::null(), sql_); // unbound ones are NULL
            // Read after useValueTypes(), which may have switched name_ to another form.
            const QByteArray name = name_.toLatin1();
            result_ = s_->guardedStatement(
                sql_,
                [&](PGconn* c) {
                    return PQsendQueryPrepared(c, name.constData(), n, params_.values.data(), params_.lengths.data(), params_.formats.data(), 0);
                },
                QStringLiteral("Statement \"%1\"").arg(sql_.trimmed()), true);
            row_ = -1;
            // An empty text for commands that have no row count, such as CREATE TABLE, which gives
            // 0. For a SELECT it is the number of rows fetched.
            const char* t = PQcmdTuples(result_.get());
            changes_ = t && *t ? QByteArray(t).toLongLong() : 0;
        }
        if (row_ + 1 < PQntuples(result_.get())) {
            ++row_;
            return true;
        }
        // Rests one past the last row, so onRow() is false and columns read as Null.
        row_ = PQntuples(result_.get());
        return false;
    }

    // Drops the rows but keeps the bound values, so the next step() runs the statement again with
    // them.
    void reset() override {
        result_.reset();
        row_ = -1;
    }
    int columnCount() const override {
        // The form in use decides the columns, and a statement prepared late has no description
        // until now. So a question about columns can prepare the statement on the server, with the
        // types bound so far, and raise if that fails.
        const_cast<PgStatement*>(this)->useValueTypes();
        return int(visible().size());
    }

    // Puts a column together from three sources: the result description gives the type, the
    // statement text the name as written, and the catalog lookup of origin() the facts of the
    // table column. shown counts the visible columns; index is the server's position.
    ColumnInfo column(int shown) const override {
        const_cast<PgStatement*>(this)->useValueTypes();
        const int index = visible().at(size_t(shown));
        ColumnInfo c;
        const PGresult* d = desc_.get();
        c.name = QString::fromUtf8(PQfname(d, index));
        const Oid oid = PQftype(d, index);
        const int mod = PQfmod(d, index);
        c.type = typeOfColumn(oid, mod);
        // The type modifier of varchar and char is the length plus 4: varchar(30) reports 34 and
        // gives size 30. Without a length it is -1, and a String then takes 255.
        if ((oid == kVarchar || oid == kBpchar) && mod > 4) c.size = mod - 4;
        if (c.type == FieldType::String && c.size == 0) c.size = 255;
        const ColumnInfo* o = s_->origin(PQftable(d, index), PQftablecol(d, index));
        // Names as the statement writes them (aliases, expressions) or the schema declares them
        // (columns), as SQLite gives them.
        if (!itemsRead_) {
            items_ = sql::selectItems(sql_);
            itemsRead_ = true;
        }
        // Items of the statement and columns of the result can be paired by position only if their
        // numbers agree. "SELECT *" on a table of five columns has one item against five fields,
        // so nothing is paired.
        const bool matched = int(items_.size()) == PQnfields(d);
        // The first rule that applies gives the name: the alias as written, then the declared
        // spelling of a table column, then an expression's own text, so count(*) is not called
        // count. Without pairing, an alias in the statement that equals the server's lower-case
        // name restores the spelling.
        if (matched && !items_[size_t(index)].alias.isEmpty())
            c.name = items_[size_t(index)].alias;
        else if (o && c.name == o->origin)
            c.name = o->name;
        else if (matched && !o)
            c.name = unaliasedName(items_[size_t(index)].text);
        else if (!o)
            for (const QString& alias : sql::aliasNames(sql_))
                if (alias.toLower() == c.name) c.name = alias;
        if (o) {
            c.table = o->table;
            c.origin = o->origin;
            c.notNull = o->notNull;
            c.noCase = o->noCase;
            c.autoIncrement = o->autoIncrement;
            // The server fills such a column, so it is not reported as one that needs a value.
            if (c.autoIncrement) {
                c.type = FieldType::AutoInc;
                c.notNull = false;
            }
            if (o->type == FieldType::Variant) c.type = FieldType::Variant;
        } else if (oid == kInt8) {
            c.type = FieldType::Integer; // count(*) and other computed integers, as on SQLite
        }
        return c;
    }

    bool isNull(int shown) const override {
        // Before the first step(), past the end and after reset() there is no row, and columns
        // count as Null.
        return !onRow() || PQgetisnull(result_.get(), row_, visible().at(size_t(shown)));
    }

    // Converts the server's text into the kind of Variant that the asked type calls for. A text
    // that does not parse as a number, Boolean or date is handed back as a string instead of
    // raising.
    Variant value(int shown, FieldType type) const override {
        if (isNull(shown)) return Variant::null();
        const int i = visible().at(size_t(shown));
        const PGresult* r = result_.get();
        const char* raw = PQgetvalue(r, row_, i);
        const int len = PQgetlength(r, row_, i);
        const Oid oid = PQftype(r, i);
        // Byte columns arrive in the server's escaped text form. PQunescapeBytea() allocates the
        // decoded bytes, so they are copied and then freed with PQfreemem(). If a text type was
        // asked for, the bytes are read as UTF-8.
        if (oid == kBytea) {
            size_t n = 0;
            unsigned char* b = PQunescapeBytea(reinterpret_cast<const unsigned char*>(raw), &n);
            QByteArray out(reinterpret_cast<const char*>(b), qsizetype(n));
            PQfreemem(b);
            if (isTextType(type)) return Variant(QString::fromUtf8(out));
            return Variant(out);
        }
        const QString s = QString::fromUtf8(raw, len);
        // Without a definite type from the caller the column's own type decides. A type of Variant
        // takes the same way, so its text comes back as a string.
        if (type == FieldType::Unknown || type == FieldType::Variant) type = typeOfOid(oid);
        switch (type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::Word:
        case FieldType::AutoInc:
        case FieldType::LargeInt: {
            bool ok = false;
            const qint64 v = s.toLongLong(&ok);
            // LargeInt stays a long long whatever the size; the other integer types use an int
            // where the number fits.
            if (ok) return type == FieldType::LargeInt ? Variant(static_cast<long long>(v)) : intVariant(v);
            if (oid == kBool) return intVariant(s == QLatin1String("t") ? 1 : 0);
            const double d = s.toDouble(&ok);
            // A numeric such as "42.00" read as an integer becomes 42, while "42.5" stays a
            // string. Below 9.0e15 a double holds whole numbers exactly, so nothing is lost on the
            // way.
            if (ok && d == std::floor(d) && std::abs(d) < 9.0e15) return intVariant(qint64(d));
            return Variant(s);
        }
        case FieldType::Boolean: {
            // More spellings than the server's own t and f are accepted, so a text or number
            // column holding Y, N, 1 or 0 can be read as a Boolean.
            const QString u = s.trimmed().toUpper();
            if (u == QLatin1String("T") || u == QLatin1String("TRUE") || u == QLatin1String("Y") || u == QLatin1String("1")) return Variant(true);
            if (u == QLatin1String("F") || u == QLatin1String("FALSE") || u == QLatin1String("N") || u == QLatin1String("0")) return Variant(false);
            return Variant(s);
        }
        case FieldType::Float:
        case FieldType::BCD:
        case FieldType::FMTBcd:
        case FieldType::Currency: {
            QString t = s;
            // Money comes with a currency sign and grouping: "$1,234.50" becomes "1234.50".
            if (oid == kMoney) t.remove(QRegularExpression(QStringLiteral("[^0-9.\\-]")));
            bool ok = false;
            const double d = t.trimmed().toDouble(&ok);
            if (!ok) return Variant(s);
            return numberForField(d, type);
        }
        case FieldType::Date:
        case FieldType::Time:
        case FieldType::DateTime:
        case FieldType::TimeStamp: {
            qz::rtl::TDateTime t;
            QString text = s;
            // A time stamp with time zone ends in its offset: "2024-03-01 10:00:00+01" loses the
            // "+01" and keeps the time as the session's zone shows it. Offsets such as "+05:30"
            // are covered too.
            if (oid == kTimestampTz) text.remove(QRegularExpression(QStringLiteral("[+-]\\d\\d(:\\d\\d)?$")));
            if (isoToDateTime(text, t)) return Variant::fromDate(t);
            return Variant(s);
        }
        case FieldType::Blob:
        case FieldType::Graphic:
        case FieldType::Bytes:
        case FieldType::VarBytes: return Variant(QByteArray(raw, len));
        default:
            if (oid == kBool) return Variant(s == QLatin1String("t"));
            return Variant(s);
        }
    }

    qint64 rowsAffected() const override { return changes_; }
    QString sql() const override { return sql_; }

private:
    bool onRow() const { return result_ && row_ >= 0 && row_ < PQntuples(result_.get()); }

    // A parameter takes the type of the value bound: the server guesses a parameter's type from
    // the statement ("menge * $1" an integer, "$1 + $2" texts), so a statement whose values do
    // not fit the guess (1.5, numbers) is prepared again with the values' types.
    void useValueTypes() {
        // Returns at once if nothing was bound since the last check. It also does so while a
        // result is open, because name_ and desc_ then have to stay those of the form that
        // produced it.
        if (typesChecked_ || result_) return;
        typesChecked_ = true;
        const bool deferred = deferredMarkers_ > 0;
        // Saves the untyped form before name_ and desc_ can move to a typed one, so that later
        // values can go back to it.
        if (!plain_ && !deferred) plain_ = std::make_shared<Form>(Form{name_, desc_});
        const PGresult* guess = deferred ? nullptr : plain_->desc.get();
        const int count = deferred ? deferredMarkers_ : PQnparams(guess);
        // Parameters not bound yet have no type; they are left out here and stay 0, the server's
        // choice.
        const int n = std::min(count, int(params_.types.size()));
        bool misfit = deferred;
        QByteArray signature;
        for (int i = 0; i < n; ++i) {
            const Oid value = params_.types[size_t(i)], guessed = deferred ? 0 : PQparamtype(guess, i);
            // Against an integer guess the text "1.5" would be refused, so a fraction or currency
            // value forces a typed form. An integer against a float guess is no misfit, because
            // "5" reads as a float as well.
            if ((value == kFloat8 || value == kNumeric) && isIntegerOid(guessed)) misfit = true;
            // Guessed as texts, the numbers 1 and 2 in "$1 + $2" would be joined to "12" by the +
            // operator for texts in qz_fn; with their own types they add up to 3.
            if (isNumberOid(value) && isTextOid(guessed)) misfit = true;
            // The oids in their order name the form: an integer and a double give "20,701,". The
            // same mix of types later finds its form in typed_ and needs no new preparation.
            signature += QByteArray::number(value) + ',';
        }
        // The guess fits, so the untyped form is used; an earlier run may have left a typed one in
        // name_ and desc_.
        if (!misfit) {
            name_ = plain_->name;
            desc_ = plain_->desc;
            return;
        }
        auto it = typed_.find(signature);
        if (it == typed_.end()) {
            // One entry per marker of the statement, since parameters beyond those bound have to
            // stay 0 rather than shorten the list.
            std::vector<Oid> types(size_t(count), 0);
            for (int i = 0; i < n; ++i)
                types[size_t(i)] = params_.types[size_t(i)];
            const QString name = QStringLiteral("qz%1").arg(++s_->nextName);
            // The same two steps as in prepare(), so the typed form comes from the same text as
            // the untyped one.
            const QByteArray nm = name.toLatin1(), q = numberMarkers(sql::foldQuotedNames(sql_)).toUtf8();
            const QString context = QStringLiteral("Statement \"%1\"").arg(sql_.trimmed());
            // Goes through guarded(), so a refusal inside a transaction leaves the transaction
            // usable. The form enters typed_ after both requests have succeeded.
            s_->guarded(
                [&](PGconn* c) { return PQsendPrepare(c, nm.constData(), q.constData(), int(types.size()), types.data()); },
                context);
            Result desc = s_->guarded([&](PGconn* c) { return PQsendDescribePrepared(c, nm.constData()); }, context);
            it = typed_.emplace(signature, Form{name, std::shared_ptr<PGresult>(std::move(desc))}).first;
        }
        name_ = it->second.name;
        desc_ = it->second.desc;
    }

    // The statement as prepared without types, and prepared with the types of values bound.
    struct Form {
        QString name;
        // Shared, because desc_ points to the same description while the form is in use.
        std::shared_ptr<PGresult> desc;
    };
    // Null until useValueTypes() first runs, and throughout for a statement prepared late.
    std::shared_ptr<Form> plain_;
    std::map<QByteArray, Form> typed_;

    // The result columns the statement shows: a "*" also gives each table's row id column
    // qz_rowid, which SQLite keeps hidden; it is left out unless the statement names it.
    const std::vector<int>& visible() const {
        // The list belongs to one description; when another form is in use the pointer differs and
        // the list is made anew. Column numbers from callers go through it: if qz_rowid comes
        // first in a result of four columns, the list is 1, 2, 3 and the caller's column 0 is the
        // server's column 1.
        if (visibleFor_ == desc_.get()) return visible_;
        visibleFor_ = desc_.get();
        visible_.clear();
        // Writing qz_rowid in the statement keeps the column, except in the form qz_rowid AS
        // "qz$rowid". That one appears under its alias anyway, while the qz_rowid brought in by
        // the star is still left out.
        static const QRegularExpression named(QStringLiteral("\\bqz_rowid\\b(?!\\s+AS\\s+\"qz\\$rowid\")"),
                                              QRegularExpression::CaseInsensitiveOption);
        const bool keep = !sql_.contains(QLatin1Char('*')) || named.match(sql_).hasMatch();
        for (int i = 0; i < PQnfields(desc_.get()); ++i) {
            // A column without a table oid is computed; it stays even if it bears this name.
            if (!keep && PQftable(desc_.get(), i) != InvalidOid &&
                qstrcmp(PQfname(desc_.get(), i), kPostgresRowIdColumn) == 0)
                continue;
            visible_.push_back(i);
        }
        return visible_;
    }

    mutable const PGresult* visibleFor_ = nullptr;
    mutable std::vector<int> visible_;
    bool typesChecked_ = false;
    int deferredMarkers_ = 0; // the markers of a statement prepared only with its values' types
    std::shared_ptr<Session> s_;
    QString name_;
    QString sql_;
    std::shared_ptr<PGresult> desc_; // the description of the form in use
    // Null means not run since the last reset(), which makes the next step() send the statement.
    Result result_;
    BoundParams params_;
    // -1 before the first row and the number of rows after the last one; onRow() is false at both
    // ends.
    int row_ = -1;
    qint64 changes_ = 0;
    mutable bool itemsRead_ = false;
    mutable std::vector<sql::SelectItem> items_;
};

// The parts of a "//host[:port]/.../<name>.add" path.
struct ServerPath {
    QString host;
    QString port;
    QString database;
};

// Splits "\\srv:5433\daten\Firma.add" into host srv, port 5433 and database Firma; the folders in
// between are ignored. Gives nothing for a path without the leading slashes, without host or file
// name, or with a port outside 1 to 65535.
std::optional<ServerPath> parseServerPath(const QString& path) {
    QString p = path.trimmed();
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!p.startsWith(QLatin1String("//"))) return std::nullopt;
    p = p.mid(2);
    const qsizetype slash = p.indexOf(QLatin1Char('/'));
    if (slash <= 0) return std::nullopt;
    ServerPath sp;
    const QString hostPort = p.left(slash);
    // The last colon separates the port. "srv:" with nothing behind it counts as a host without a
    // port.
    const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
    sp.host = colon > 0 ? hostPort.left(colon) : hostPort;
    sp.port = colon > 0 ? hostPort.mid(colon + 1) : QString();
    if (!sp.port.isEmpty()) {
        bool ok = false;
        const int n = sp.port.toInt(&ok);
        if (!ok || n <= 0 || n > 65535) return std::nullopt;
    }
    const QString rest = p.mid(slash + 1);
    // Cuts the last extension and nothing more, so "Firma.v2.add" names the database Firma.v2.
    sp.database = QFileInfo(rest).completeBaseName();
    if (sp.host.isEmpty() || sp.database.isEmpty()) return std::nullopt;
    return sp;
}

bool isConnString(const QString& path) {
    const QString p = path.trimmed();
    return p.startsWith(QLatin1String("postgresql://")) || p.startsWith(QLatin1String("postgres://"))
        || p.contains(QRegularExpression(QStringLiteral("(^|\\s)(host|dbname|port)\\s*=")));
}

// The certificates a TLS connection trusts: the system's (OpenSSL's SSL_CERT_FILE, else the
// system bundle), plus the CA file of the configuration when it names one. libpq takes a single
// file, so the two are joined into a private file of this process (mode 0600, removed when the
// process ends), one per content; pg_dump and pg_restore read the same file.
QString tlsRootCertificates(const QString& caFile) {
    const QString system = qEnvironmentVariable("SSL_CERT_FILE", QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    const QString extraFile = caFile.trimmed();
    // Without a file of the configuration the system's bundle serves as it is and nothing is
    // written.
    if (extraFile.isEmpty()) return system;
    QFile f(extraFile);
    if (!f.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("CA file \"%1\" cannot be read: %2").arg(extraFile, f.errorString()));
    const QByteArray extra = f.readAll();
    // Checked here so that the message names the file; otherwise a wrong file would show up later
    // as a failed connection.
    if (!extra.contains("-----BEGIN CERTIFICATE-----"))
        throw EDatabaseError(QStringLiteral("CA file \"%1\" holds no certificate in PEM form").arg(extraFile));
    QByteArray bundle;
    QFile systemFile(system);
    // A system bundle that cannot be read is passed over, and the configured file then stands
    // alone. The line break keeps its last line from running into the first line of the added
    // file.
    if (systemFile.open(QIODevice::ReadOnly)) bundle = systemFile.readAll() + '\n';
    bundle += extra;
    static QMutex mutex;
    // Static, so the files last as long as the process; a QTemporaryFile deletes its file when
    // destroyed. The hash of the joined content is the key, which lets connections with the same
    // certificates share a file. The mutex guards the map against connections opened in several
    // threads.
    static std::map<QByteArray, std::unique_ptr<QTemporaryFile>> joined;
    const QMutexLocker lock(&mutex);
    const QByteArray key = QCryptographicHash::hash(bundle, QCryptographicHash::Sha256);
    auto& file = joined[key];
    if (!file) {
        auto made = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qz-pg-ca-XXXXXX.pem"));
        // The content is flushed before the name is handed out, because libpq and the tools open
        // the file by its name.
        if (!made->open() || made->write(bundle) != bundle.size() || !made->flush()) {
            // Takes back the empty entry that the lookup joined[key] has just made.
            joined.erase(key);
            throw EDatabaseError(QStringLiteral("CA file \"%1\" cannot be prepared: %2").arg(extraFile, made->errorString()));
        }
        file = std::move(made);
    }
    return file->fileName();
}

// A value in a libpq connection string: quoted, with \ and ' escaped.
QString connValue(const QString& v) {
    QString e = v;
    // Backslashes go first: in the other order the backslash put in front of a quote would itself
    // be doubled. it's becomes 'it\'s'.
    e.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    e.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + e + QLatin1Char('\'');
}

// A 32-bit key of a row id for the advisory lock of a row (ids beyond 32 bits fold onto it).
int rowKey(qint64 rowId) { return int(quint32(quint64(rowId) ^ (quint64(rowId) >> 32))); }

// The components write "?" markers in the native statements they build; PostgreSQL numbers
// them ($1, $2, ...). Works on tokens, so "?" inside literals and comments stays.
QString numberMarkers(const QString& sql) {
    if (!sql.contains(QLatin1Char('?'))) return sql;
    const std::vector<sql::Token> toks = sql::tokenize(sql);
    QString out;
    out.reserve(sql.size() + 16);
    // The numbers follow the order in the text: "a = ? AND b = '?' AND c = ?" becomes "a = $1 AND
    // b = '?' AND c = $2".
    int n = 0;
    for (const sql::Token& t : toks) {
        // Only a bare question mark is numbered; other parameter tokens pass unchanged.
        if (t.kind == sql::TokenKind::Parameter && t.len == 1 && sql.at(t.pos) == QLatin1Char('?'))
            out += QLatin1Char('$') + QString::number(++n);
        else
            out += QStringView(sql).mid(t.pos, t.len);
    }
    return out;
}

// Owns the session while open and answers schema questions from caches of its own. s_ always
// points to a Session, connected or not, so methods test s_->conn and not s_. Statements handed
// out share that Session and may live longer than the connection.
class PgConnection : public DriverConnection {
public:
    PgConnection() : s_(std::make_shared<Session>()) {}
    ~PgConnection() override { close(); }

    QString driverName() const override { return QStringLiteral("PostgreSQL"); }
    sql::Target dialect() const override { return sql::Target::PostgreSQL; }
    bool isOpen() const override { return s_->conn != nullptr; }
    const ConnectParams& params() const override { return params_; }
    const Collation& collation() const override { return *collation_; }

    // The order counts: session settings, then functions and collations, then the search path that
    // makes qz_fn reachable without a prefix, then the login checks. A failure after the
    // connection stands closes it again before the exception goes on. An open connection is closed
    // first.
    void open(const ConnectParams& p) override {
        close();
        params_ = p;
        collation_ = Collation::get(p.collation);
        const QByteArray info = postgresConnectionString(p).toUtf8();
        PGconn* c = PQconnectdb(info.constData());
        if (!c || PQstatus(c) != CONNECTION_OK) {
            QString msg = c ? QString::fromUtf8(PQerrorMessage(c)).trimmed() : QStringLiteral("out of memory");
            // The message was copied above, since PQfinish() frees the connection's own text.
            PQfinish(c);
            if (p.tls && (msg.contains(QLatin1String("SSL")) || msg.contains(QLatin1String("certificate"))))
                msg = QStringLiteral("the server failed the TLS check (its certificate must be signed by a trusted "
                                     "authority for the host name connected to): ") + msg;
            throw EDatabaseError(QStringLiteral("Database \"%1\" cannot be opened: %2").arg(displayPath(), msg));
        }
        // From here on close() finds the connection and can clean up, whatever fails in the block
        // below.
        s_->conn = c;
        s_->cancel = PQgetCancel(c);
        try {
            PQsetClientEncoding(c, "UTF8");
            // value() relies on ISO dates. With standard_conforming_strings on, a backslash inside
            // '...' is an ordinary character. Notices, such as that an object exists already, are
            // kept quiet.
            s_->command(QStringLiteral("SET client_min_messages = warning; SET DateStyle = 'ISO, YMD'; SET standard_conforming_strings = on"),
                        QStringLiteral("Database \"%1\"").arg(displayPath()));
            // SET takes no parameters, so set_config() is used; its last argument false makes the
            // name last for the session instead of the transaction. 63 characters is as much as
            // the server keeps of it.
            if (!p.applicationId.isEmpty())
                s_->query(QStringLiteral("SELECT set_config('application_name', $1, false)"), {Variant(p.applicationId.left(63))},
                          QStringLiteral("Database \"%1\"").arg(displayPath()));
            // lastval() fails when the session has drawn no number yet; this answers 0 then.
            s_->command(QStringLiteral("CREATE FUNCTION pg_temp.qz_lastval() RETURNS bigint LANGUAGE plpgsql AS "
                                       "$$BEGIN RETURN lastval(); EXCEPTION WHEN object_not_in_prerequisite_state THEN RETURN 0; END$$"),
                        QStringLiteral("Database \"%1\"").arg(displayPath()));
            // A read-only connection installs nothing and works with what the database already
            // has. noCaseName_ and textName_ then keep their initial values.
            if (!p.readOnly) {
                ensureFunctions();
                ensureCollation();
            }
            // qz_fn before pg_catalog: its now() gives the local time stamp, as the Windows system's SQL does.
            s_->command(QStringLiteral("SET search_path = public, qz_fn, pg_catalog"), QStringLiteral("Database \"%1\"").arg(displayPath()));
            // A value of 1 in qz_meta turns away all users except ADSSYS, whose name is compared
            // without case. This comes after the connection stands because the value is read from
            // the database.
            if (metaValue(QStringLiteral("logins_disabled")) == QLatin1String("1")
                && p.userName.trimmed().compare(QLatin1String("ADSSYS"), Qt::CaseInsensitive) != 0)
                throw EDatabaseError(QStringLiteral("Logins to the database are disabled"));
            checkDatabaseUser();
        } catch (...) {
            close();
            throw;
        }
    }

    void close() override {
        if (!s_->conn) return;
        // Emptied while the connection still works, so that statements nobody else holds can free
        // their server side in their destructors.
        cache_.clear();
        describeCache_.clear();
        lockKeys_.clear();
        // Locks go at once, not only when the server has noticed the end of the session.
        if (PQstatus(s_->conn) == CONNECTION_OK && !PQisBusy(s_->conn)) {
            // A transaction still open is rolled back first, because in a failed one the server
            // would refuse the unlock that follows.
            if (PQtransactionStatus(s_->conn) != PQTRANS_IDLE) PQclear(PQexec(s_->conn, "ROLLBACK"));
            PQclear(PQexec(s_->conn, "SELECT pg_advisory_unlock_all()"));
        }
        if (s_->cancel) PQfreeCancel(s_->cancel);
        PQfinish(s_->conn);
        s_->conn = nullptr;
        s_->cancel = nullptr;
        s_->tableColumns.clear();
        s_->tableNames.clear();
        s_->logicalColumns.clear();
        // Statements still held elsewhere keep the session object but no longer reach the server.
        s_ = std::make_shared<Session>();
    }

    // Prepares a statement on the server, or takes it from the cache when cached is set and the
    // same text was prepared before. The cache hands out one shared object, which is reset and
    // loses its bindings here, so a caller should be done with it before the same text is asked
    // for again.
    std::shared_ptr<DriverStatement> prepare(const QString& nativeSql, bool cached) override {
        requireOpen();
        // A statement that changes tables makes the kept plans and column lists stale (the server
        // refuses a kept plan whose result columns changed): they are made anew after it.
        if (sql::changesTables(nativeSql)) {
            cache_.clear();
            describeCache_.clear();
            s_->tableColumns.clear();
            s_->logicalColumns.clear();
            cached = false;
        }
        if (cached) {
            auto it = cache_.find(nativeSql);
            if (it != cache_.end()) {
                (*it)->reset();
                (*it)->clearBindings();
                return *it;
            }
        }
        // Frees names left over from a transaction; does nothing while one is active.
        dropLeaked();
        const QString name = QStringLiteral("qz%1").arg(++s_->nextName);
        // Names are folded first, then the markers are numbered. The statement object keeps the
        // caller's unchanged text, from which column names and messages are taken.
        const QByteArray n = name.toLatin1(), q = numberMarkers(sql::foldQuotedNames(nativeSql)).toUtf8();
        const QString context = QStringLiteral("Statement \"%1\"").arg(nativeSql.trimmed());
        std::shared_ptr<PgStatement> st;
        try {
            // Uses guarded() and not guardedStatement(), since preparing a text does not yet run
            // it: a caller's SAVEPOINT takes effect at step().
            s_->guarded([&](PGconn* c) { return PQsendPrepare(c, n.constData(), q.constData(), 0, nullptr); }, context);
            Result desc = s_->guarded([&](PGconn* c) { return PQsendDescribePrepared(c, n.constData()); }, context);
            st = std::make_shared<PgStatement>(s_, name, nativeSql, std::move(desc));
        } catch (const EDatabaseError& e) {
            // "CURDATE() - $1", "gebdat + $1": the server cannot guess the parameter's type; the
            // statement is prepared when its values are bound, with their types.
            static const int ambiguous = sqlStateCode(QStringLiteral("42725"));
            static const int indeterminate = sqlStateCode(QStringLiteral("42P18"));
            static const int mismatch = sqlStateCode(QStringLiteral("42804")); // guessed wrongly
            // Without markers no parameter type can be at fault, so the error goes on to the
            // caller. The same happens with errors other than the three above, such as an unknown
            // table.
            const int markers = markerCount(q);
            if ((e.nativeError() != ambiguous && e.nativeError() != indeterminate && e.nativeError() != mismatch) ||
                markers == 0)
                throw;
            // No name and no description: nothing stands on the server yet.
            // PgStatement::useValueTypes() prepares the text once the values are known, and an
            // error then comes from there.
            st = std::make_shared<PgStatement>(s_, QString(), nativeSql, Result(), markers);
        }
        if (cached) {
            if (cache_.size() >= kStatementCacheLimit) cache_.clear();
            cache_.insert(nativeSql, st);
        }
        return st;
    }

    // For texts without parameters: question marks are not numbered here. Several commands
    // separated by semicolons may be given, as the plain protocol allows.
    void executeNative(const QString& nativeSql) override {
        requireOpen();
        const QByteArray q = sql::foldQuotedNames(nativeSql).toUtf8();
        s_->guardedStatement(nativeSql, [&](PGconn* c) { return PQsendQuery(c, q.constData()); },
                             QStringLiteral("Statement \"%1\"").arg(nativeSql.trimmed()));
        // The text may have created, changed or dropped tables, so descriptions and lock keys are
        // read anew afterwards, whatever it was.
        describeCache_.clear();
        lockKeys_.clear();
        s_->tableColumns.clear();
    }

    void beginTransaction() override {
        requireOpen();
        // Transactions do not nest; the caller has to end one before starting the next.
        if (inTransaction()) throw EDatabaseError(QStringLiteral("A transaction is already active"));
        s_->savepointHeld = false;
        s_->command(QStringLiteral("BEGIN"), QStringLiteral("Starting a transaction"));
    }
    void commit() override {
        requireOpen();
        if (!inTransaction()) throw EDatabaseError(QStringLiteral("No transaction is active"));
        // The end of the transaction drops qz_statement on the server, so the flag goes down with
        // it.
        s_->savepointHeld = false;
        s_->command(QStringLiteral("COMMIT"), QStringLiteral("Committing the transaction"));
        // The session is idle again, so statements destroyed during the transaction can now be
        // freed.
        dropLeaked();
    }
    void rollback() override {
        requireOpen();
        if (!inTransaction()) throw EDatabaseError(QStringLiteral("No transaction is active"));
        s_->savepointHeld = false;
        s_->command(QStringLiteral("ROLLBACK"), QStringLiteral("Rolling back the transaction"));
        dropLeaked();
    }
    bool inTransaction() const override { return s_->inTransaction(); }

    // The number this session last drew from a sequence, whichever table it was for. Gives 0 if
    // none was drawn, if the connection is closed or if the question fails, so 0 does not tell
    // these apart.
    qint64 lastInsertId() const override {
        if (!s_->conn) return 0;
        try {
            // Cannot fail (the function catches lastval's error), so no savepoint is needed.
            Result r = s_->wait([](PGconn* c) { return PQsendQuery(c, "SELECT pg_temp.qz_lastval()"); },
                                QStringLiteral("Reading the last auto-increment value"));
            if (!resultOk(r.get())) return 0;
            return PQntuples(r.get()) > 0 ? QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong() : 0;
        } catch (const EDatabaseError&) {
            return 0;
        }
    }

    // A record lock is an advisory lock of the session on the pair table oid and row key. It
    // survives commit and rollback and ends with unlockRow() or close(). A second lock by the same
    // session succeeds and needs a second unlock. Row ids are folded to 32 bits: 5 stays 5, but
    // 4294967301 (2^32 + 5) gives 5 XOR 1 = 4, so it shares its lock with row 4.
    bool tryLockRow(const QString& table, qint64 rowId) override {
        return askBool(QStringLiteral("SELECT pg_try_advisory_lock(%1, $1::int)").arg(tableKey(table)), {Variant(rowKey(rowId))});
    }
    void unlockRow(const QString& table, qint64 rowId) override {
        // Nothing to do without a connection, as the locks ended with the session.
        if (!s_->conn) return;
        askBool(QStringLiteral("SELECT pg_advisory_unlock(%1, $1::int)").arg(tableKey(table)), {Variant(rowKey(rowId))});
    }
    // Tests many rows with one query and returns the first id, in the order given, that another
    // session has locked, or -1. Rows this session holds itself are not reported, since the server
    // grants a lock again to its holder.
    qint64 firstRowLockedElsewhere(const QString& table, const std::vector<qint64>& rowIds) override {
        if (rowIds.empty()) return -1;
        QStringList keys;
        for (qint64 id : rowIds)
            keys << QString::number(rowKey(id));
        // A lock this request gets is given back at once: only locks of others remain unanswered.
        const QString sql =
            QStringLiteral("SELECT u.n FROM unnest($1::int[]) WITH ORDINALITY AS u(k, n) WHERE NOT CASE WHEN "
                           "pg_try_advisory_lock(%1, u.k) THEN pg_advisory_unlock(%1, u.k) ELSE false END "
                           "ORDER BY u.n LIMIT 1")
                .arg(lockKeyOf(table));
        requireOpen();
        Result r =
            s_->query(sql, {Variant(QLatin1Char('{') + keys.join(QLatin1Char(',')) + QLatin1Char('}'))},
                      QStringLiteral("Checking the record locks of table \"%1\"").arg(table));
        if (PQntuples(r.get()) == 0) return -1;
        const qsizetype n = QByteArray(PQgetvalue(r.get(), 0, 0)).toLongLong();
        // n counts from 1 in the order of the array: for the ids 7 and 9 with 9 locked, n is 2 and
        // rowIds[1] = 9 is returned. The position is used because the key sent cannot be turned
        // back into a large id.
        return n >= 1 && n <= qsizetype(rowIds.size()) ? rowIds[size_t(n - 1)] : rowIds.front();
    }
    // Table locks use the form with a single bigint key, which the server keeps apart from the
    // two-key form of the record locks, so the two kinds do not block each other. Several sessions
    // can hold the shared form at once; the exclusive one needs the table free of both.
    bool tryUseTable(const QString& table, bool exclusive) override {
        return askBool(QStringLiteral("SELECT %1(%2::bigint)").arg(exclusive ? QStringLiteral("pg_try_advisory_lock") : QStringLiteral("pg_try_advisory_lock_shared")).arg(tableKey(table)), {});
    }
    // exclusive has to be the same as at tryUseTable(), because shared and exclusive locks are
    // released by different functions.
    void releaseTable(const QString& table, bool exclusive) override {
        if (!s_->conn) return;
        askBool(QStringLiteral("SELECT %1(%2::bigint)").arg(exclusive ? QStringLiteral("pg_advisory_unlock") : QStringLiteral("pg_advisory_unlock_shared")).arg(tableKey(table)), {});
    }

    // True for plain and partitioned tables of schema public, false for views, which
    // describeTable() does accept.
    bool tableExists(const QString& table) override { return !storedName(table, true).isEmpty(); }

    // Plain and partitioned tables of schema public in their stored spelling. qz_meta is left out
    // because it holds the driver's own settings.
    QStringList tableNames() override {
        QStringList names;
        Result r = s_->query(QStringLiteral("SELECT relname FROM pg_class WHERE relkind IN ('r', 'p') AND relnamespace = 'public'::regnamespace "
                                            "AND relname <> 'qz_meta' ORDER BY relname"),
                             {}, QStringLiteral("Listing the tables"));
        for (int i = 0; i < PQntuples(r.get()); ++i) names << QString::fromUtf8(PQgetvalue(r.get(), i, 0));
        return names;
    }

    // Describes a table or view from the catalog. The answer is kept under the lower-case name
    // until prepare() gets a statement that changes tables or until executeNative(), restoreFrom()
    // or close().
    std::vector<ColumnInfo> describeTable(const QString& table) override {
        requireOpen();
        const QString key = table.trimmed().toLower();
        auto it = describeCache_.find(key);
        if (it != describeCache_.end()) return it.value();
        const QString name = storedName(table, false);
        if (name.isEmpty()) throw EDatabaseError(QStringLiteral("Table \"%1\" not found").arg(table));
        Result r = s_->query(
            QStringLiteral("SELECT a.attname, format_type(a.atttypid, a.atttypmod), a.attnotnull, "
                           "pg_get_expr(d.adbin, d.adrelid), "
                           "COALESCE(i.indisprimary, false), a.attidentity <> '', "
                           "COALESCE(co.collisdeterministic, true), a.atttypid, a.atttypmod, "
                           "col_description(a.attrelid, a.attnum) "
                           "FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
                           "LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum "
                           "LEFT JOIN pg_collation co ON co.oid = a.attcollation "
                           "LEFT JOIN pg_index i ON i.indrelid = a.attrelid AND i.indisprimary "
                           "AND a.attnum = ANY(i.indkey) "
                           "WHERE c.relname = $1 AND c.relnamespace = 'public'::regnamespace "
                           "AND a.attnum > 0 AND NOT a.attisdropped "
                           "ORDER BY a.attnum"),
            {Variant(name)}, QStringLiteral("Describing table \"%1\"").arg(table));
        std::vector<ColumnInfo> cols;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            ColumnInfo c;
            c.name = QString::fromUtf8(PQgetvalue(r.get(), i, 0));
            // The row id column is internal and not part of the description.
            if (c.name == QLatin1String(kPostgresRowIdColumn)) continue;
            c.declaredType = QString::fromUtf8(PQgetvalue(r.get(), i, 1));
            c.notNull = PQgetvalue(r.get(), i, 2)[0] == 't';
            c.hasDefault = !PQgetisnull(r.get(), i, 3);
            if (c.hasDefault) c.defaultExpression = QString::fromUtf8(PQgetvalue(r.get(), i, 3));
            c.primaryKey = PQgetvalue(r.get(), i, 4)[0] == 't';
            // Two ways to number rows count alike: an identity column and a default that draws
            // from a sequence, as serial columns have.
            c.autoIncrement = PQgetvalue(r.get(), i, 5)[0] == 't' || c.defaultExpression.startsWith(QLatin1String("nextval("));
            c.noCase = PQgetvalue(r.get(), i, 6)[0] == 'f';
            const Oid oid = Oid(QByteArray(PQgetvalue(r.get(), i, 7)).toUInt());
            const int mod = QByteArray(PQgetvalue(r.get(), i, 8)).toInt();
            c.type = c.autoIncrement ? FieldType::AutoInc : typeOfColumn(oid, mod);
            // format_type() writes the schema in front when it is not on the search path, so both
            // spellings of the domain can occur.
            if (c.declaredType == QLatin1String("qz_variant") || c.declaredType == QLatin1String("qz_fn.qz_variant"))
                c.type = FieldType::Variant;
            if ((oid == kVarchar || oid == kBpchar) && mod > 4) c.size = mod - 4;
            else if (c.type == FieldType::String) c.size = 255;
            if (c.autoIncrement) {
                // The engine fills it, so no one must give it (as SQLite's rowid alias).
                c.hasDefault = false;
                c.defaultExpression.clear();
                c.notNull = false;
            }
            // name is taken over before it changes: origin keeps the stored spelling the server
            // knows the column by, while name gets the declared one.
            c.table = name;
            c.origin = c.name;
            c.name = declaredName(c.origin, r.get(), i, 9);
            cols.push_back(c);
        }
        describeCache_.insert(key, cols);
        return cols;
    }

    // Lists the table's indexes with their columns in key order. The query gives one row per index
    // column, sorted by index name, so a change of name begins a new entry.
    std::vector<IndexInfo> indexes(const QString& table) override {
        requireOpen();
        const QString name = storedName(table, true);
        if (name.isEmpty()) throw EDatabaseError(QStringLiteral("Table \"%1\" not found").arg(table));
        // The lowest bit of indoption marks a descending column. The collation is empty when the
        // index uses the column's own and is named when it differs. indnkeyatts leaves out columns
        // an index merely carries along through INCLUDE.
        Result r = s_->query(QStringLiteral(
                                 "SELECT ic.relname, i.indisunique, k.n, a.attname, (i.indoption[k.n - 1] & 1) = 1, "
                                 "CASE WHEN i.indcollation[k.n - 1] IN (0, a.attcollation) THEN '' ELSE co.collname END, "
                                 "i.indisprimary AND i.indnkeyatts = 1 AND (a.attidentity <> '' OR "
                                 "COALESCE((SELECT pg_get_expr(d.adbin, d.adrelid) FROM pg_attrdef d WHERE d.adrelid = t.oid AND d.adnum = a.attnum) LIKE 'nextval(%', false)) "
                                 "FROM pg_index i JOIN pg_class ic ON ic.oid = i.indexrelid JOIN pg_class t ON t.oid = i.indrelid "
                                 "CROSS JOIN LATERAL generate_series(1, i.indnkeyatts) AS k(n) "
                                 "LEFT JOIN pg_attribute a ON a.attrelid = t.oid AND a.attnum = i.indkey[k.n - 1] "
                                 "LEFT JOIN pg_collation co ON co.oid = i.indcollation[k.n - 1] "
                                 "WHERE t.relname = $1 AND t.relnamespace = 'public'::regnamespace "
                                 "ORDER BY ic.relname, k.n"),
                             {Variant(name)}, QStringLiteral("Reading the indexes of table \"%1\"").arg(table));
        std::vector<IndexInfo> out;
        const QString prefix = name + QLatin1Char('_');
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const QString engine = QString::fromUtf8(PQgetvalue(r.get(), i, 0));
            if (out.empty() || out.back().engineName != engine) {
                IndexInfo ix;
                ix.engineName = engine;
                // Index names have to be unique within the schema, so they may carry the table's
                // name in front: kunde_nummer on table kunde is shown as nummer. engineName keeps
                // the full name.
                ix.name = engine.startsWith(prefix, Qt::CaseInsensitive) ? engine.mid(prefix.size()) : engine;
                ix.unique = PQgetvalue(r.get(), i, 1)[0] == 't';
                out.push_back(ix);
            }
            if (PQgetisnull(r.get(), i, 3)) continue; // expression column
            IndexInfo& ix = out.back();
            const QString col = QString::fromUtf8(PQgetvalue(r.get(), i, 3));
            // The row id's own key, and the key of the auto-increment column that gives the row
            // id, are no indexes of the table's description (SQLite: the rowid and its alias).
            if (col == QLatin1String(kPostgresRowIdColumn) || PQgetvalue(r.get(), i, 6)[0] == 't') continue;
            ix.columns << col;
            ix.descending << (PQgetvalue(r.get(), i, 4)[0] == 't');
            ix.collations << QString::fromUtf8(PQgetvalue(r.get(), i, 5));
        }
        // The row id's own key is no index of the table's description.
        out.erase(std::remove_if(out.begin(), out.end(), [](const IndexInfo& ix) { return ix.columns.isEmpty(); }), out.end());
        return out;
    }

    // Triggers the server makes itself, for foreign keys for instance, are marked internal and do
    // not count.
    bool tableHasTriggers(const QString& table) override {
        return askBool(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_trigger g JOIN pg_class c ON c.oid = g.tgrelid "
                                      "WHERE NOT g.tgisinternal AND c.relname = lower($1) AND c.relnamespace = 'public'::regnamespace)"),
                       {Variant(table.trimmed())});
    }

    QString rowIdExpression() const override { return QLatin1String(kPostgresRowIdColumn); }
    // Names of the schema are stored as PostgreSQL folds unquoted names: in lower case.
    QString quoteIdentifier(const QString& name) const override { return sql::quoteIdentifier(name.toLower()); }
    // The quotes are part of the value, because an unquoted C would be folded to lower case.
    // noCaseName_ is lower case throughout and does without them.
    QString caseSensitiveCollation() const override { return QStringLiteral("\"C\""); }
    QString caseInsensitiveCollation() const override { return noCaseName_; }
    sql::DialectOptions dialectOptions() const override {
        sql::DialectOptions o;
        o.textCollation = sql::quoteIdentifier(textName_);
        o.noCaseCollation = noCaseName_;
        // Holds the session and not this, so the callback may outlive the connection object. After
        // close() conn is null and the answer is false, without a query.
        o.isLogicalColumn = [s = s_](const QString& table, const QString& column) {
            return s->conn && s->isLogicalColumn(table, column);
        };
        return o;
    }

    // Taken from qz_meta where it has entries: without a serial the number is "server", and
    // without user_option the value is 0.
    ServerInfo serverInfo() override {
        ServerInfo s;
        const QString serial = metaValue(QStringLiteral("serial"));
        s.serialNumber = serial.isEmpty() ? QStringLiteral("server") : serial;
        s.owner = metaValue(QStringLiteral("owner"));
        s.userOption = metaValue(QStringLiteral("user_option")).toInt();
        const int v = s_->conn ? PQserverVersion(s_->conn) : 0;
        // The server's version comes as one number: 160003 gives 160003 / 10000 = 16 and the
        // remainder 3, shown as 16.3.
        s.version = QStringLiteral("PostgreSQL %1.%2").arg(v / 10000).arg(v % 10000);
        s.installDate = metaValue(QStringLiteral("created"));
        const bool turkish = collation_->localeName().startsWith(QLatin1String("tr"));
        s.ansiCharSet = turkish ? QStringLiteral("Turkish") : QStringLiteral("German");
        s.oemCharSet = turkish ? QStringLiteral("TURKISH") : QStringLiteral("GERMAN");
        // Bit 2 stands for remote and bit 4 for internet. A value of 4 gives INTERNET, 6 gives
        // REMOTE because remote goes first, and with neither bit set it is REMOTE as well.
        s.connectionType = (params_.serverTypes & 2) || !(params_.serverTypes & 4) ? QStringLiteral("REMOTE") : QStringLiteral("INTERNET");
        return s;
    }

    // The handler is stored in the current session. close() replaces the session of an open
    // connection, so the handler has to be set again after that.
    void setProgressHandler(ProgressCallback callback) override { s_->progress = std::move(callback); }
    void interrupt() override { s_->requestCancel(); }

    // Online backup with the server's own tools (pg_dump's archive format), written beside the
    // target and renamed when complete, so a failed or cancelled backup leaves no file.
    void backupTo(const QString& file, const ProgressCallback& progress) override {
        requireOpen();
        const QString context = QStringLiteral("Backup to \"%1\"").arg(file);
        const QString part = file + QStringLiteral(".part");
        // Clears away what an interrupted earlier run may have left.
        QFile::remove(part);
        try {
            runTool(QStringLiteral("pg_dump"), {QStringLiteral("--format=custom"), QStringLiteral("--file=") + part}, progress, context);
        } catch (...) {
            QFile::remove(part);
            throw;
        }
        // QFile::rename() does not overwrite, so the old backup has to go first. Until this line
        // it is untouched, since the new one was written elsewhere.
        QFile::remove(file);
        if (!QFile::rename(part, file)) {
            QFile::remove(part);
            throw EDatabaseError(QStringLiteral("%1: the file cannot be written").arg(context));
        }
        if (progress) progress(100);
    }
    // Replaces the database's objects by those of the backup, in one transaction (all or nothing).
    void restoreFrom(const QString& file, const ProgressCallback& progress) override {
        requireOpen();
        const QString context = QStringLiteral("Restore from \"%1\"").arg(file);
        if (!QFileInfo(file).isFile()) throw EDatabaseError(QStringLiteral("%1: file not found").arg(context));
        // --clean with --if-exists drops the present objects without failing on absent ones, and
        // --no-owner gives the restored ones to the connecting user. The single transaction
        // together with the stop at the first error leaves the database as it was if anything
        // fails.
        runTool(QStringLiteral("pg_restore"),
                {QStringLiteral("--clean"), QStringLiteral("--if-exists"), QStringLiteral("--no-owner"),
                 QStringLiteral("--single-transaction"), QStringLiteral("--exit-on-error"), file},
                progress, context);
        // The restored tables are new objects with new oids, so plans, descriptions and lock keys
        // from before no longer fit them.
        cache_.clear();
        describeCache_.clear();
        lockKeys_.clear();
        s_->tableColumns.clear();
        if (progress) progress(100);
    }

    // Empty for an unknown key and also when qz_meta does not exist yet. The table is looked up
    // first because a SELECT on a missing one would raise.
    QString metaValue(const QString& key) override {
        requireOpen();
        if (!tableExists(QStringLiteral("qz_meta"))) return QString();
        Result r = s_->query(QStringLiteral("SELECT value FROM qz_meta WHERE key = $1"), {Variant(key)}, QStringLiteral("Reading qz_meta"));
        return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
    }

    void setMetaValue(const QString& key, const QString& value) override {
        requireOpen();
        // The table comes into being with the first value written, so a database without settings
        // has none.
        s_->command(QStringLiteral("CREATE TABLE IF NOT EXISTS qz_meta (key TEXT PRIMARY KEY, value TEXT)"), QStringLiteral("Writing qz_meta"));
        s_->query(QStringLiteral("INSERT INTO qz_meta (key, value) VALUES ($1, $2) ON CONFLICT (key) DO UPDATE SET value = excluded.value"),
                  {Variant(key), Variant(value)}, QStringLiteral("Writing qz_meta"));
    }

private:
    void requireOpen() const {
        if (!s_->conn) throw EDatabaseError(QStringLiteral("The database connection is not open"));
    }

    QString displayPath() const {
        // A connection string may hold the password: show only the path form or the server.
        if (auto sp = parseServerPath(params_.path)) return QStringLiteral("//%1%2/%3").arg(sp->host, sp->port.isEmpty() ? QString() : QLatin1Char(':') + sp->port, sp->database);
        QString p = params_.path;
        p.replace(QRegularExpression(QStringLiteral("password\\s*=\\s*('([^'\\\\]|\\\\.)*'|\\S*)")), QStringLiteral("password=***"));
        return p;
    }

    // Runs a PostgreSQL client tool on this database. The connection goes to the tool through its
    // environment (PGHOST, PGPASSWORD, PGSSLROOTCERT, ...), never its command line, which every
    // local user can read in the process list; --dbname carries the database name (pg_restore
    // without it would print the dump instead of restoring it) and the keys that have no variable,
    // none of them a secret. The progress callback may cancel (the tool is stopped).
    void runTool(const QString& tool, QStringList args, const ProgressCallback& progress, const QString& context) {
        // Asks before starting anything, so a cancel given early costs no process. 0 is passed
        // throughout the run because the tools report no percentage here.
        if (progress && progress(0)) throw EDatabaseError(QStringLiteral("%1: cancelled").arg(context));
        const QString password = params_.password;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        {
            // libpq takes the connection string apart, the same string open() connects with, so
            // the tool reaches the same database with the same TLS settings. Each option tells the
            // environment variable that stands for it.
            char* parseError = nullptr;
            PQconninfoOption* options = PQconninfoParse(postgresConnectionString(params_).toUtf8().constData(), &parseError);
            if (!options) {
                const QString why = parseError ? QString::fromUtf8(parseError).trimmed() : QStringLiteral("out of memory");
                PQfreemem(parseError);
                throw EDatabaseError(QStringLiteral("%1: %2").arg(context, why));
            }
            QStringList rest;
            for (const PQconninfoOption* o = options; o->keyword; ++o) {
                if (!o->val) continue;
                const QString value = QString::fromUtf8(o->val);
                const bool secret = qstrcmp(o->keyword, "password") == 0;
                if (o->envvar) env.insert(QString::fromLatin1(o->envvar), value);
                // The database name goes both ways, through its variable and into --dbname, for
                // the reason given above.
                if (!secret && (!o->envvar || qstrcmp(o->keyword, "dbname") == 0))
                    rest << QString::fromLatin1(o->keyword) + QLatin1Char('=') + connValue(value);
            }
            PQconninfoFree(options);
            args.prepend(QStringLiteral("--dbname=") + rest.join(QLatin1Char(' ')));
        }
        QProcess proc;
        proc.setProcessEnvironment(env);
        proc.start(tool, args);
        if (!proc.waitForStarted(kToolStartMs))
            throw EDatabaseError(QStringLiteral("%1: %2 cannot be started (PostgreSQL client tools installed?)").arg(context, tool));
        // Each round waits 100 ms and then asks the callback. On a cancel the process is killed
        // and waited for, so it no longer writes when backupTo() removes the partial file.
        while (!proc.waitForFinished(kPollIntervalMs * 2)) {
            if (progress && progress(0)) {
                proc.kill();
                proc.waitForFinished();
                throw EDatabaseError(QStringLiteral("%1: cancelled").arg(context));
            }
        }
        if (proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
            QString err = QString::fromLocal8Bit(proc.readAllStandardError()).trimmed();
            // The tool's message goes into an exception that may be shown or logged, so the
            // password is replaced. The length is tested because replace() with an empty search
            // text would insert the stars around each character.
            if (password.size() > 0) err.replace(password, QStringLiteral("***"));
            throw EDatabaseError(QStringLiteral("%1: %2 failed: %3").arg(context, tool, err));
        }
    }

    // The database's own users (sp_CreateUser), checked as on the embedded driver once there
    // are any; the server's login comes first and is not replaced by this.
    void checkDatabaseUser() {
        // Without the table, or with the table empty, the server's login is enough and nothing
        // more is checked.
        if (!tableExists(QStringLiteral("qz_users"))) return;
        const QString user = params_.userName.trimmed();
        Result n = s_->query(QStringLiteral("SELECT count(*) FROM qz_users"), {}, QStringLiteral("Reading the users"));
        if (QByteArray(PQgetvalue(n.get(), 0, 0)).toLongLong() == 0) return;
        Result r = s_->query(QStringLiteral("SELECT password FROM qz_users WHERE lower(name) = lower($1)"), {Variant(user)},
                             QStringLiteral("Reading the users"));
        const QString stored = PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
        // An unknown user gives an empty stored text and is refused before verifyPassword(). The
        // message is the same as for a wrong password, so it does not reveal whether the name
        // exists.
        if (stored.isEmpty() || !verifyPassword(params_.password, stored))
            throw EDatabaseError(QStringLiteral("Login failed for user \"%1\": wrong user name or password").arg(user));
    }

    // True if the first value of the first row is true; no row and Null give false. Also used for
    // statements that matter for their effect, such as an unlock, whose answer the caller drops.
    bool askBool(const QString& sql, const QList<Variant>& params) {
        requireOpen();
        Result r = s_->query(sql, params, QStringLiteral("Statement \"%1\"").arg(sql));
        return PQntuples(r.get()) > 0 && PQgetvalue(r.get(), 0, 0)[0] == 't';
    }

    // The table's oid as advisory lock key (fails with a clear error for an unknown table).
    QString tableKey(const QString& table) {
        const QString name = storedName(table, true);
        if (name.isEmpty()) throw EDatabaseError(QStringLiteral("Table \"%1\" not found").arg(table));
        // The name goes in quoted, so that the cast to regclass takes it as stored without folding
        // its case. The result is cast to int because the two-key lock functions take ints.
        Result r = s_->query(QStringLiteral("SELECT $1::regclass::oid::int"), {Variant(sql::quoteIdentifier(name))},
                             QStringLiteral("Locking in table \"%1\"").arg(table));
        return QString::fromLatin1(PQgetvalue(r.get(), 0, 0));
    }

    // tableKey, remembered until the schema may have changed (as the table descriptions are).
    QString lockKeyOf(const QString& table) {
        // A remembered key costs no query, a new one costs two: one for the stored name and one
        // for the oid.
        const QString k = table.trimmed().toLower();
        auto it = lockKeys_.constFind(k);
        if (it != lockKeys_.constEnd()) return *it;
        const QString key = tableKey(table);
        lockKeys_.insert(k, key);
        return key;
    }

    // Finds the stored spelling for a name given in any case, or an empty text if there is none.
    // With tablesOnly false, views and materialized views are found too. Names outside schema
    // public are not seen.
    QString storedName(const QString& table, bool tablesOnly) {
        requireOpen();
        Result r = s_->query(tablesOnly ? QStringLiteral("SELECT relname FROM pg_class WHERE relkind IN ('r', 'p') AND relnamespace = 'public'::regnamespace AND lower(relname) = lower($1)")
                                        : QStringLiteral("SELECT relname FROM pg_class WHERE relkind IN ('r', 'p', 'v', 'm') AND relnamespace = 'public'::regnamespace AND lower(relname) = lower($1)"),
                             {Variant(table.trimmed())}, QStringLiteral("Looking up table \"%1\"").arg(table));
        return PQntuples(r.get()) > 0 ? QString::fromUtf8(PQgetvalue(r.get(), 0, 0)) : QString();
    }

    // The case-insensitive collation of the configuration's locale: an ICU collation that
    // compares at the secondary level (case ignored, accents kept), e.g. qz_nocase_de_de.
    // The deterministic collation of the same locale (qz_text_de_de) serves LIKE and the case
    // functions, which PostgreSQL does not run under a nondeterministic collation.
    void ensureCollation() {
        QString locale = collation_->localeName();
        if (locale.isEmpty()) locale = QStringLiteral("de_DE");
        // Leaves letters, digits and underscores, so that the names made from it can stand in SQL
        // without quotes.
        locale.remove(QRegularExpression(QStringLiteral("[^A-Za-z0-9_]")));
        // de_DE gives the names qz_nocase_de_de and qz_text_de_de. ICU writes the locale with a
        // hyphen: de-DE for the text collation and de-DE-u-ks-level2 for the one that ignores
        // case.
        noCaseName_ = QStringLiteral("qz_nocase_") + locale.toLower();
        textName_ = QStringLiteral("qz_text_") + locale.toLower();
        const QString icu = QString(locale).replace(QLatin1Char('_'), QLatin1Char('-'));
        const struct {
            QString name;
            QString locale;
            const char* deterministic;
        } wanted[] = {{noCaseName_, icu + QStringLiteral("-u-ks-level2"), "false"}, {textName_, icu, "true"}};
        for (const auto& w : wanted) {
            // Asked first so that a user without the right to create objects causes no error when
            // the collation is already there.
            if (askBool(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_collation WHERE collname = $1)"), {Variant(w.name)}))
                continue;
            try {
                s_->command(QStringLiteral("CREATE COLLATION IF NOT EXISTS public.%1 (provider = icu, locale = %2, deterministic = %3)")
                                .arg(w.name, sql::quoteString(w.locale), QLatin1String(w.deterministic)),
                            QStringLiteral("Creating collation %1").arg(w.name));
            } catch (const EDatabaseError&) {
                // Another workstation created it at the same moment, or the user may not create
                // objects: the connection works, only statements that use the collation fail.
            }
        }
        // Without the text collation, ICU's root collation takes its place. It follows no
        // particular language but is deterministic, which LIKE needs.
        if (!askBool(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_collation WHERE collname = $1)"), {Variant(textName_)}))
            textName_ = QStringLiteral("und-x-icu");
    }

    // Installs the functions once per database (serialised between workstations).
    void ensureFunctions() {
        const QString context = QStringLiteral("Installing the SQL functions");
        // Two questions, because calling qz_version() in a database that does not have it would
        // raise.
        Result r = s_->query(QStringLiteral("SELECT EXISTS (SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace "
                                            "WHERE n.nspname = 'qz_fn' AND p.proname = 'qz_version')"),
                             {}, context);
        if (PQgetvalue(r.get(), 0, 0)[0] == 't') {
            Result v = s_->query(QStringLiteral("SELECT qz_fn.qz_version()"), {}, context);
            if (QByteArray(PQgetvalue(v.get(), 0, 0)).toInt() >= kFunctionsVersion) return;
        }
        // Sent as one text in one transaction, so either all of it is installed or nothing. The
        // advisory lock makes a second workstation wait for the commit of the first; its own run
        // then replaces the functions by the same ones, and the DO blocks pass over the operators
        // and the domain that exist. After an error the transaction opened here is still pending,
        // so it is rolled back before the connection goes on.
        try {
            s_->command(QStringLiteral("BEGIN; SELECT pg_advisory_xact_lock(7352001); %1 COMMIT;")
                            .arg(QString::fromUtf8(kFunctions).arg(kFunctionsVersion)),
                        context);
        } catch (const EDatabaseError&) {
            // A user without the right to create objects still connects; the functions are then
            // missing until an administrator connects once.
            if (inTransaction()) s_->command(QStringLiteral("ROLLBACK"), context);
        }
    }

    void dropLeaked() {
        // Waits for an idle session: an error from DEALLOCATE inside a transaction would abort the
        // transaction.
        if (!s_->conn || PQtransactionStatus(s_->conn) != PQTRANS_IDLE) return;
        std::vector<QString> names;
        // Takes the names out of the list first. What DEALLOCATE answers is not looked at, so a
        // name the server no longer knows does no harm.
        names.swap(s_->leaked);
        for (const QString& n : names) {
            const QByteArray q = "DEALLOCATE " + n.toLatin1();
            PQclear(PQexec(s_->conn, q.constData()));
        }
    }

    std::shared_ptr<Session> s_;
    ConnectParams params_;
    // Set from the start, so that collation() has something to refer to before open().
    std::shared_ptr<const Collation> collation_ = Collation::get(QString());
    // Both names are replaced by ensureCollation(); until then, and on read-only connections,
    // these apply.
    QString noCaseName_ = QStringLiteral("qz_nocase_de_de");
    QString textName_ = QStringLiteral("und-x-icu");
    // The key is the caller's text exactly as given, so a difference in spacing or case makes
    // another entry.
    QHash<QString, std::shared_ptr<PgStatement>> cache_;
    QHash<QString, std::vector<ColumnInfo>> describeCache_;
    QHash<QString, QString> lockKeys_; // lockKeyOf
};

} // namespace

// The connection comes back closed; open() connects it.
std::unique_ptr<DriverConnection> createPostgresConnection() { return std::make_unique<PgConnection>(); }

bool isPostgresTarget(const ConnectParams& params) {
    // A connection string names a PostgreSQL server by itself, so serverTypes does not matter for
    // it.
    if (isConnString(params.path)) return true;
    // With the local kind alone a "//host/..." path is a file on a network share.
    const bool server = (params.serverTypes & 6) != 0; // remote or internet
    return server && parseServerPath(params.path).has_value();
}

// Builds the text that open() and runTool() give to libpq. "//srv:5433/daten/Firma.add" with user
// ADMIN and no password gives host='srv' port='5433' dbname='firma' user='admin', followed by the
// encoding. Database and user names are put into lower case.
QString postgresConnectionString(const ConnectParams& params) {
    QStringList parts;
    const bool connString = isConnString(params.path);
    // True if a key=value string already sets the key; the string's own setting then goes ahead of
    // the one in params. For a path it is false, and everything comes from params.
    const auto has = [&](const char* key) {
        return connString && params.path.contains(QRegularExpression(QStringLiteral("(^|\\s)%1\\s*=").arg(QLatin1String(key))));
    };
    if (connString) {
        parts << params.path.trimmed();
    } else {
        const auto sp = parseServerPath(params.path);
        if (!sp) throw EDatabaseError(QStringLiteral("\"%1\" names no database server (//host[:port]/.../name.add)").arg(params.path));
        parts << QStringLiteral("host=") + connValue(sp->host);
        if (!sp->port.isEmpty()) parts << QStringLiteral("port=") + connValue(sp->port);
        parts << QStringLiteral("dbname=") + connValue(sp->database.toLower());
    }
    if (!params.userName.trimmed().isEmpty() && !has("user")) parts << QStringLiteral("user=") + connValue(params.userName.trimmed().toLower());
    if (!params.password.isEmpty() && !has("password")) parts << QStringLiteral("password=") + connValue(params.password);
    // TLS checks the chain and the host name: a server on the way cannot pose as the database.
    if (params.tls && !has("sslmode")) parts << QStringLiteral("sslmode=verify-full");
    // Raises if the configured CA file cannot be read, so a connection is not attempted with fewer
    // certificates than configured.
    if (params.tls && !has("sslrootcert")) parts << QStringLiteral("sslrootcert=") + connValue(tlsRootCertificates(params.tlsCaFile));
    // libpq counts in whole seconds: 5000 ms gives 5, and 500 ms would give 0, which means no
    // limit, so at least 2 is sent. Without a timeout in params the key is left out.
    if (params.busyTimeoutMs > 0) parts << QStringLiteral("connect_timeout=%1").arg(std::max(2, params.busyTimeoutMs / 1000));
    parts << QStringLiteral("client_encoding=UTF8");
    return parts.join(QLatin1Char(' '));
}

QString postgresPathWithDatabase(const QString& path, const QString& database) {
    if (isConnString(path) && !path.trimmed().startsWith(QLatin1String("postgres"))) {
        QString p = path;
        // Removes the old dbname, quoted or bare, together with the space before it, so that the
        // key does not appear twice.
        p.replace(QRegularExpression(QStringLiteral("(^|\\s+)dbname\\s*=\\s*('([^'\\\\]|\\\\.)*'|\\S*)")), QString());
        return p.trimmed() + QStringLiteral(" dbname=") + connValue(database);
    }
    const auto sp = parseServerPath(path);
    if (!sp) throw EDatabaseError(QStringLiteral("\"%1\" names no database server (//host[:port]/.../name.add)").arg(path));
    return QStringLiteral("//%1%2/%3.add").arg(sp->host, sp->port.isEmpty() ? QString() : QLatin1Char(':') + sp->port, database);
}

} // namespace qz::db
