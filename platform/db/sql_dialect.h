// The dialect layer: statements in the Windows system's SQL run unchanged on our drivers.
//
// Everything works on tokens, so string literals and comments are never touched:
//  - named parameters ":name" (compared without case) and "?" become the driver's positional
//    markers; the names are returned in order;
//  - "SELECT [DISTINCT] TOP n [START AT m] ..." becomes "... LIMIT n [OFFSET m-1]" at the end of
//    that SELECT (also inside parentheses);
//  - "LASTAUTOINC(STATEMENT)" and "LASTAUTOINC(CONNECTION)" become the driver's last
//    auto-increment value;
//  - "CONVERT(x, SQL_INTEGER)" becomes "CAST(x AS ...)", and the SQL_xxx type names are mapped;
//    "SQL_TSI_xxx" interval names become text for TIMESTAMPADD / TIMESTAMPDIFF;
//  - in CREATE TABLE the column type AUTOINC becomes the driver's auto-increment key and CICHAR
//    a case-insensitive text column;
//  - LEFT( and RIGHT( (the text functions) get names the driver can call;
//  - "//" line comments become "--" comments;
//  - SQLite: the operators + - * / become qz_add, qz_sub, qz_mul, qz_div (a date plus days is a
//    date, two texts joined by + one text, a division by zero an error, as on the server); an
//    unnamed result column that holds them keeps the name it has as written;
//  - CONVERT(x, SQL_INTEGER) cuts the fraction (qz_int) on both; POSITION(x IN y) is LOCATE;
//  - PostgreSQL: NULL sorts first ascending and last descending, as on SQLite; [name] is "name",
//    CHAR(n) is chr(n), IFNULL(x, <integer>) also takes a LOGICAL x, "-:n" takes the value's type.
// Functions of the Windows system's SQL (NOW, CURDATE, UCASE, LEFT, IIF, TIMESTAMPADD, ...) are
// registered on each connection by the driver and need no rewriting.
//
// "EXECUTE PROCEDURE name(args)" is recognised and answered by the layer (system procedures).
// Scripts are split at top-level ";" (a CREATE TRIGGER body stays whole).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace qz::db::sql {

enum class TokenKind {
    Space,
    Comment,
    Identifier,       // word, or keyword
    QuotedIdentifier, // "name" or [name]
    String,           // 'text' with '' inside
    Number,
    Parameter, // :name or ?
    Operator,  // anything else, one token per operator (<=, <>, ||, ...)
    LParen,
    RParen,
    Comma,
    Semicolon,
};

struct Token {
    TokenKind kind;
    qsizetype pos;
    qsizetype len;
};

// Raises EDatabaseError for an unterminated string, quoted name or comment, naming the position.
std::vector<Token> tokenize(const QString& sql);

// The value of a token: the text of a string literal without quotes ('' as '), a quoted name
// without its quotes, a parameter's name without ":" (empty for "?"), other tokens as written.
QString tokenValue(const QString& sql, const Token& t);

enum class Target { SQLite, PostgreSQL };

struct Translated {
    QString sql;            // native statement text
    QStringList paramNames; // one entry per marker in order; "" for "?"
};

// Raises EDatabaseError for malformed TOP / CONVERT constructs.
// SQLite: "MERGE INTO ... USING ... ON ... WHEN [NOT] MATCHED THEN ..." becomes an UPDATE of the
// matched rows and an INSERT of the others, marked to run as one statement of the driver.
Translated translate(const QString& sql, Target target = Target::SQLite);

// The start of a native SQLite text of several statements that the driver runs as one (their
// markers in order); only the dialect layer writes it.
inline constexpr const char* kSqliteStatementsMarker = "/* qz:statements */ ";

// The collations a PostgreSQL connection lends the rewrites (quoted names; empty: the defaults,
// "und-x-icu" and the German case-insensitive collation). On PostgreSQL
//  - "a [NOT] LIKE b" compares without case, as on SQLite: "a COLLATE <text> [NOT] ILIKE b"
//    (PostgreSQL refuses LIKE under a case-insensitive collation, so the deterministic one of
//    the locale takes over, and ILIKE folds case by its rules);
//  - lower, upper, lcase, ucase fold case by the locale's rules (Turkish I);
//  - group_concat(x [, sep]) becomes string_agg, and a subquery in FROM gets an alias;
//  - CREATE TABLE maps the column types (LOGICAL, MONEY, MEMO, SHORTINT, DOUBLE, BLOB, CHAR,
//    a column without type, ...), COLLATE NOCASE, COLLATE QZ_NOCASE (SQLite: ours) and CICHAR
//    become the case-insensitive collation (SQLite: CICHAR becomes COLLATE QZ_NOCASE),
//    an AUTOINC or AUTOINCREMENT key a serial key, and every table gets the row id column
//    qz_rowid (the auto-increment key's value when there is one, as SQLite's rowid alias);
//    "ALTER TABLE t ADD [COLUMN] definition" gets the same column rewrites.
//  - an integer literal that is the whole value of a Boolean (LOGICAL) column in
//    "INSERT INTO t (cols) VALUES (...)" or "UPDATE t SET col = n" becomes FALSE (0) or TRUE
//    (any other number), as SQLite stores 0 / 1 there; isLogicalColumn tells the columns (the
//    table as written in the statement), and is asked only for such literals.
// On SQLite the options tell the columns of the tables (the table as written in the statement):
//  - a value given to a money column in "INSERT INTO t (cols) VALUES (...)" or
//    "UPDATE t SET col = value" is rounded to four decimals, as the server keeps money;
//  - the case rule of a case-insensitive column holds through the text functions TRIM, LTRIM,
//    RTRIM, IFNULL, COALESCE, NULLIF, LEFT, RIGHT, SUBSTR(ING) over it, and on the right of a
//    comparison with a column that has none (SQLite follows the left operand's rule).
struct DialectOptions {
    QString textCollation;
    QString noCaseCollation;
    std::function<bool(const QString& table, const QString& column)> isLogicalColumn;
    std::function<bool(const QString& table, const QString& column)> isMoneyColumn;
    std::function<bool(const QString& table, const QString& column)> isNoCaseColumn;
};
Translated translate(const QString& sql, Target target, const DialectOptions& options);

// The statements of a script in order, trimmed, without the separating ";"; empty statements
// (only blanks and comments) are left out.
QStringList splitScript(const QString& script);

// True when the text holds nothing but blanks, comments and ";".
bool isBlankStatement(const QString& sql);

// The distinct parameter names of a statement in order of first appearance ("?" not counted).
QStringList parameterNames(const QString& sql);

// "EXECUTE PROCEDURE name(arg, ...)" (also "EXEC PROCEDURE" and "EXECUTE name"), with an
// optional trailing ";". Arguments are literals (text, numbers, NULL, TRUE, FALSE) or
// parameters.
struct ProcedureArgument {
    enum class Kind { Null, Text, Number, Boolean, Parameter } kind = Kind::Null;
    QString text; // text, number as written, parameter name ("" for "?")
    bool flag = false;
    int position = 0; // 0-based index among all parameter markers of the statement
};
struct ProcedureCall {
    QString name;
    std::vector<ProcedureArgument> arguments;
};
// nullopt when the statement is no procedure call; EDatabaseError when it is one but malformed.
std::optional<ProcedureCall> parseProcedureCall(const QString& sql);

// The first keyword of a statement, upper-cased ("SELECT", "INSERT", "WITH", ...).
QString leadingKeyword(const QString& sql);

// True when the statement changes tables (CREATE, ALTER, DROP): what a connection keeps of the
// tables' columns is stale after it.
bool changesTables(const QString& sql);

// The result columns a SELECT writes, one per top-level item of its select list: the alias as
// written after AS (empty when none; a quoted alias without its quotes) and the item's text.
// Empty when the statement is no SELECT or an item is "*" or "t.*" (then the items do not
// match the result columns one to one).
struct SelectItem {
    QString alias;
    QString text;
};
std::vector<SelectItem> selectItems(const QString& sql);
// Every name written after AS in the statement, as written (quoted ones without their quotes).
QStringList aliasNames(const QString& sql);

// PostgreSQL: quoted names compare without case, as unquoted ones and as on SQLite ("K_NUMMER"
// and k_nummer are one column): quoted names are written in lower case, the case PostgreSQL
// folds unquoted names to. Returns the text unchanged when it has no quoted name with capitals.
QString foldQuotedNames(const QString& sql);

// SQLite: a CREATE TABLE text with the column types declared as what they hold. SQLite decides
// a column's behaviour by the declared type's name and reads MEMO, DATE, TIMESTAMP as numbers
// ('0042' became 42, '2024' a number). So
//  - MEMO and NMEMO become "MEMO TEXT" / "NMEMO TEXT" (text affinity, still a memo field);
//  - DATE, TIME, TIMESTAMP, DATETIME, MODTIME become "<type> TEXT COLLATE QZ_DATETIME" with a
//    check that the value is a date (time, time stamp): the collation compares the moments
//    ('2024-02-29 23:59:59' equals the stored '2024-02-29 23:59:59.000');
//  - integer, floating-point and money columns refuse text that is no number (a CHECK); money
//    becomes "MONEY REAL" (floating-point affinity: amounts compute as the server's decimals);
//  - LOGICAL keeps its numeric affinity (0 / 1), BLOB, VARCHAR, CHAR, TEXT stay as they are.
// Columns already so declared are left alone, so the text may be given again. checkFits, when
// given, is asked for each check (column, condition): a check it refuses is left out (a table
// whose rows hold such values already keeps taking them, so the file stays sound).
QString sqliteDeclaredTypes(
    const QString& createTableSql,
    const std::function<bool(const QString& column, const QString& condition)>& checkFits = {});

// Quotes a name for SQL ("" inside doubled).
QString quoteIdentifier(const QString& name);
// Quotes a text as SQL string literal ('' inside doubled).
QString quoteString(const QString& text);

} // namespace qz::db::sql
