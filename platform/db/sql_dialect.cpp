/*
 * Translates SQL written for the Windows system into the text SQLite or PostgreSQL understands,
 * and answers smaller questions about a statement, such as its parameters, select items or
 * procedure call. Nearly everything rests on tokenize, which cuts a statement into tokens that
 * refer to it by position, so unchanged parts are copied as written. Translator works in two
 * stages: its constructor plans insertions and replacements by token index, then run() writes the
 * tokens in order and applies them. Markers are numbered while the text is written, so the names
 * gathered in paramNames follow the order of the output.
 */
#include "platform/db/sql_dialect.h"

#include "platform/db/db_error.h"

#include <QHash>
#include <QSet>

namespace qz::db::sql {

namespace {

// Letters of any script start a name, so names with umlauts need no quotes. Digits and $ are
// accepted from the second character on, see isIdentPart.
bool isIdentStart(QChar c) {
    return c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char('@') || c == QLatin1Char('#');
}
bool isIdentPart(QChar c) {
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('$') || c == QLatin1Char('#') ||
           c == QLatin1Char('@');
}

// Takes the zero-based offset of the token and reports it counted from 1. It does not return, so
// callers may go on as if the condition they tested had held.
[[noreturn]] void syntaxError(const QString& what, const QString& sql, qsizetype pos) {
    throw EDatabaseError(
        QStringLiteral("SQL syntax error: %1 at position %2 in: %3").arg(what).arg(pos + 1).arg(sql));
}

bool isBlank(TokenKind k) {
    return k == TokenKind::Space || k == TokenKind::Comment;
}

QStringView textOf(const QString& sql, const Token& t) {
    return QStringView(sql).mid(t.pos, t.len);
}

// Matches unquoted words only: a column written as "order" or [order] is a QuotedIdentifier and
// cannot be mistaken for the keyword.
bool isWord(const QString& sql, const Token& t, QLatin1String word) {
    return t.kind == TokenKind::Identifier && textOf(sql, t).compare(word, Qt::CaseInsensitive) == 0;
}

// Words that end an operand (the arithmetic rewrite and aliases written without AS).
bool isSqlKeyword(QStringView w) {
    // LEFT and RIGHT are in the list because they start joins, though both are text functions too.
    // Code that looks for operands therefore tests for a following parenthesis before it believes
    // this answer.
    static const char* const words[] = {
        "SELECT", "FROM",     "WHERE",    "AND",       "OR",       "NOT",    "IN",      "IS",
        "LIKE",   "GLOB",     "BETWEEN",  "ESCAPE",    "THEN",     "ELSE",   "WHEN",    "END",
        "AS",     "ON",       "JOIN",     "LEFT",      "RIGHT",    "INNER",  "OUTER",   "CROSS",
        "FULL",   "NATURAL",  "GROUP",    "ORDER",     "BY",       "HAVING", "LIMIT",   "OFFSET",
        "UNION",  "ALL",      "EXCEPT",   "INTERSECT", "DISTINCT", "TOP",    "START",   "AT",
        "SET",    "VALUES",   "INTO",     "UPDATE",    "DELETE",   "INSERT", "COLLATE", "ASC",
        "DESC",   "EXISTS",   "NULLS",    "FIRST",     "LAST",     "FOR",    "DEFAULT", "RETURNING",
        "USING",  "WITH",     "CASE",     "MERGE",     "MATCHED",  "WINDOW", "OVER",    "PARTITION",
        "FILTER", "REPLACE_", "CONFLICT", "DO",        "NOTHING",  "ROWS",   "RANGE"};
    for (const char* k : words)
        if (w.compare(QLatin1String(k), Qt::CaseInsensitive) == 0) return true;
    return false;
}

} // namespace

// Cuts the text into tokens without gaps: blanks and comments become tokens as well, so writing
// the tokens one after another gives the text back. The order of the tests matters: comment starts
// must be recognised before the single operators - and /, and a number such as .5 before the
// operator ".". Unterminated comments, strings and quoted names raise EDatabaseError; an unknown
// character does not, it becomes an operator of one character.
std::vector<Token> tokenize(const QString& sql) {
    std::vector<Token> out;
    out.reserve(sql.size() / 3 + 4);
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto push = [&](TokenKind k, qsizetype start, qsizetype end) {
        out.push_back(Token{k, start, end - start});
    };
    while (i < n) {
        const QChar c = sql[i];
        const qsizetype start = i;
        if (c.isSpace()) {
            while (i < n && sql[i].isSpace())
                ++i;
            push(TokenKind::Space, start, i);
        } else if ((c == QLatin1Char('-') || c == QLatin1Char('/')) && i + 1 < n && sql[i + 1] == c) {
            // A line comment starts with two dashes or two slashes and stops before the line
            // break, which then becomes a blank token of its own. Keeping the break out matters
            // when the comment is rewritten, as the text after it must stay on a new line.
            while (i < n && sql[i] != QLatin1Char('\n') && sql[i] != QLatin1Char('\r'))
                ++i;
            push(TokenKind::Comment, start, i);
        } else if (c == QLatin1Char('/') && i + 1 < n && sql[i + 1] == QLatin1Char('*')) {
            // Block comments do not nest: the first closing mark after the opening one ends the
            // comment. The search starts two characters later so that the star of the opening mark
            // is not used twice.
            const qsizetype end = sql.indexOf(QLatin1String("*/"), i + 2);
            if (end < 0) syntaxError(QStringLiteral("unterminated comment"), sql, start);
            i = end + 2;
            push(TokenKind::Comment, start, i);
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            ++i;
            for (;;) {
                if (i >= n)
                    syntaxError(c == QLatin1Char('\'') ? QStringLiteral("unterminated string")
                                                       : QStringLiteral("unterminated quoted name"),
                                sql, start);
                // A doubled quote is part of the content and the scan goes on; a single one ends
                // the token. 'it''s' is thus one token of 7 characters, and tokenValue later turns
                // the pair into one quote.
                if (sql[i] == c) {
                    if (i + 1 < n && sql[i + 1] == c) {
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                ++i;
            }
            push(c == QLatin1Char('\'') ? TokenKind::String : TokenKind::QuotedIdentifier, start, i);
        } else if (c == QLatin1Char('[')) {
            // Names in brackets know no escape: the first closing bracket ends the name, and
            // tokenValue takes what lies between unchanged.
            const qsizetype end = sql.indexOf(QLatin1Char(']'), i + 1);
            if (end < 0) syntaxError(QStringLiteral("unterminated quoted name"), sql, start);
            i = end + 1;
            push(TokenKind::QuotedIdentifier, start, i);
        } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && sql[i + 1].isDigit())) {
            if (c == QLatin1Char('0') && i + 1 < n &&
                (sql[i + 1] == QLatin1Char('x') || sql[i + 1] == QLatin1Char('X'))) {
                // After 0x the hexadecimal digits belong to the same token, so 0x1F is one number
                // and not the number 0 followed by a name x1F.
                i += 2;
                while (i < n && (sql[i].isDigit() || (sql[i].toLower() >= QLatin1Char('a') &&
                                                      sql[i].toLower() <= QLatin1Char('f'))))
                    ++i;
            } else {
                while (i < n && sql[i].isDigit())
                    ++i;
                if (i < n && sql[i] == QLatin1Char('.')) {
                    ++i;
                    while (i < n && sql[i].isDigit())
                        ++i;
                }
                if (i < n && (sql[i] == QLatin1Char('e') || sql[i] == QLatin1Char('E'))) {
                    // The exponent is taken only when a digit follows it, with or without a sign:
                    // 2.5e-3 is one number, while 1e gives the number 1 and a name e. Looking
                    // ahead with j leaves i untouched in the second case.
                    qsizetype j = i + 1;
                    if (j < n && (sql[j] == QLatin1Char('+') || sql[j] == QLatin1Char('-'))) ++j;
                    if (j < n && sql[j].isDigit()) {
                        i = j;
                        while (i < n && sql[i].isDigit())
                            ++i;
                    }
                }
            }
            push(TokenKind::Number, start, i);
        } else if (isIdentStart(c)) {
            while (i < n && isIdentPart(sql[i]))
                ++i;
            push(TokenKind::Identifier, start, i);
        } else if (c == QLatin1Char(':') && i + 1 < n && isIdentStart(sql[i + 1])) {
            // A colon makes a parameter only when a name starts right after it. In a::text the
            // second colon is no such start, so both colons fall through to the two-character
            // operators and text is not taken for a parameter.
            ++i;
            while (i < n && isIdentPart(sql[i]))
                ++i;
            push(TokenKind::Parameter, start, i);
        } else if (c == QLatin1Char('?')) {
            ++i;
            push(TokenKind::Parameter, start, i);
        } else if (c == QLatin1Char('(')) {
            push(TokenKind::LParen, start, ++i);
        } else if (c == QLatin1Char(')')) {
            push(TokenKind::RParen, start, ++i);
        } else if (c == QLatin1Char(',')) {
            push(TokenKind::Comma, start, ++i);
        } else if (c == QLatin1Char(';')) {
            push(TokenKind::Semicolon, start, ++i);
        } else {
            // Pairs are tried before the single character is accepted, so <= does not fall apart
            // into < and =. The dot of a qualified name ends up here as an operator of one
            // character, which the code that follows names such as a.b relies on.
            static const char* const two[] = {"<=", ">=", "<>", "!=", "==", "||", "<<", ">>", "::"};
            ++i;
            if (i < n) {
                for (const char* op : two) {
                    if (c == QLatin1Char(op[0]) && sql[i] == QLatin1Char(op[1])) {
                        ++i;
                        break;
                    }
                }
            }
            push(TokenKind::Operator, start, i);
        }
    }
    return out;
}

// Gives the meaning of a token instead of its spelling: quotes and brackets are taken off and
// doubled quotes are reduced, a parameter loses its colon, and a question mark yields an empty
// string because it has no name. Other tokens come back as written.
QString tokenValue(const QString& sql, const Token& t) {
    const QStringView s = textOf(sql, t);
    switch (t.kind) {
    case TokenKind::String:
        return s.mid(1, s.size() - 2).toString().replace(QLatin1String("''"), QLatin1String("'"));
    case TokenKind::QuotedIdentifier:
        if (s.startsWith(QLatin1Char('['))) return s.mid(1, s.size() - 2).toString();
        return s.mid(1, s.size() - 2).toString().replace(QLatin1String("\"\""), QLatin1String("\""));
    case TokenKind::Parameter:
        return s.startsWith(QLatin1Char(':')) ? s.mid(1).toString() : QString();
    default:
        return s.toString();
    }
}

// Adds to the column definitions of a CREATE TABLE what makes SQLite keep values in the form their
// declared type promises. It splits the list in the first parentheses into definitions, plans text
// to insert after each type it knows, and then copies the statement with these insertions. When
// checkFits is given it decides, by column and condition, whether a rule may be added; without it
// the rules are added unasked. A statement without a complete parenthesis is returned unchanged.
QString sqliteDeclaredTypes(const QString& createTableSql,
                            const std::function<bool(const QString&, const QString&)>& checkFits) {
    const std::vector<Token> toks = tokenize(createTableSql);
    const qsizetype n = toks.size();
    auto solid = [&](qsizetype i) {
        while (i < n && isBlank(toks[i].kind))
            ++i;
        return i;
    };
    qsizetype open = 0;
    while (open < n && toks[open].kind != TokenKind::LParen)
        ++open;
    if (open >= n) return createTableSql;
    // (begin, end) of each column definition at depth 1.
    std::vector<std::pair<qsizetype, qsizetype>> defs;
    int depth = 0;
    qsizetype from = open + 1, close = -1;
    // Depth counts the parentheses from the opening one of the list, so the comma of NUMERIC(10,2)
    // is at depth 2 and does not split. The parenthesis that brings the depth back to 0 ends both
    // the last definition and the search; table options after it are not looked at.
    for (qsizetype i = open; i < n; ++i) {
        if (toks[i].kind == TokenKind::LParen) {
            ++depth;
        } else if (toks[i].kind == TokenKind::RParen) {
            if (--depth == 0) {
                close = i;
                defs.emplace_back(from, i);
                break;
            }
        } else if (depth == 1 && toks[i].kind == TokenKind::Comma) {
            defs.emplace_back(from, i);
            from = i + 1;
        }
    }
    if (close < 0) return createTableSql;
    // Insertions: token index after which text is written.
    QHash<qsizetype, QString> insertAfter;
    for (const auto& [b, e] : defs) {
        const qsizetype name = solid(b);
        if (name >= e ||
            !(toks[name].kind == TokenKind::Identifier || toks[name].kind == TokenKind::QuotedIdentifier))
            continue;
        // Words that open a table constraint are recognised only when unquoted, so a column named
        // "check" in quotes is still treated as a column.
        if (toks[name].kind == TokenKind::Identifier) {
            const QString w = textOf(createTableSql, toks[name]).toString().toUpper();
            if (w == QLatin1String("CONSTRAINT") || w == QLatin1String("PRIMARY") ||
                w == QLatin1String("UNIQUE") || w == QLatin1String("FOREIGN") || w == QLatin1String("CHECK"))
                continue;
        }
        const qsizetype type = solid(name + 1);
        if (type >= e || toks[type].kind != TokenKind::Identifier) continue;
        const QString u = textOf(createTableSql, toks[type]).toString().toUpper();
        qsizetype last = type; // the type's last token (with its arguments)
        const qsizetype args = solid(type + 1);
        if (args < e && toks[args].kind == TokenKind::LParen) {
            int d = 0;
            for (qsizetype k = args; k < e; ++k) {
                if (toks[k].kind == TokenKind::LParen) ++d;
                if (toks[k].kind == TokenKind::RParen && --d == 0) {
                    last = k;
                    break;
                }
            }
        }
        // Notes whether the definition already carries a rule. The output of this function does so
        // itself, with CHECK, COLLATE, or TEXT or REAL right behind the type, so applying it to
        // its own result adds nothing a second time.
        bool primary = false, declared = false;
        for (qsizetype k = last + 1; k < e; ++k) {
            if (isWord(createTableSql, toks[k], QLatin1String("PRIMARY"))) primary = true;
            if (isWord(createTableSql, toks[k], QLatin1String("CHECK")) ||
                isWord(createTableSql, toks[k], QLatin1String("COLLATE")) ||
                (k == solid(last + 1) && (isWord(createTableSql, toks[k], QLatin1String("TEXT")) ||
                                          isWord(createTableSql, toks[k], QLatin1String("REAL")))))
                declared = true;
        }
        // Primary keys stay as declared. For SQLite a column is the row id itself only with
        // exactly INTEGER PRIMARY KEY, and text inserted after the type would end that.
        if (declared || primary) continue;
        const QString column = textOf(createTableSql, toks[name]).toString();
        // Yields the CHECK clause, or nothing when checkFits refuses the condition for this
        // column. An empty result is no error: the column then goes without the constraint.
        auto check = [&](const QString& condition) {
            return !checkFits || checkFits(column, condition) ? QStringLiteral(" CHECK (%1)").arg(condition)
                                                              : QString();
        };
        // Text affinity only where no row holds a number (SQLite's integrity check would report
        // it, and a number that stands for a date would read as text).
        const auto textFits = [&]() {
            return !checkFits ||
                   checkFits(column, QStringLiteral("typeof(%1) NOT IN ('integer', 'real')").arg(column));
        };
        const bool memo = u == QLatin1String("MEMO") || u == QLatin1String("NMEMO");
        const bool date = u == QLatin1String("DATE") || u == QLatin1String("TIME") ||
                          u == QLatin1String("TIMESTAMP") || u == QLatin1String("DATETIME") ||
                          u == QLatin1String("MODTIME");
        // Where the stored values do not allow text affinity, the definition of a memo or date
        // column is left as it is, without collation or check.
        if ((memo || date) && !textFits()) continue;
        if (memo) {
            // SQLite derives the affinity from words within the declared type. MEMO alone would
            // give numeric affinity and could turn the text 007 into the number 7; MEMO TEXT keeps
            // it as text, and the first word still tells the original type.
            insertAfter.insert(last, QStringLiteral(" TEXT"));
        } else if (u == QLatin1String("DATE") || u == QLatin1String("TIME") ||
                   u == QLatin1String("TIMESTAMP") || u == QLatin1String("DATETIME") ||
                   u == QLatin1String("MODTIME")) {
            // A column "d DATE" becomes "d DATE TEXT COLLATE QZ_DATETIME CHECK
            // (qz_isdatetime(d))", so dates are stored as text, compared by their own collation
            // and tested when written. The check part is missing when checkFits refuses it.
            insertAfter.insert(last, QStringLiteral(" TEXT COLLATE QZ_DATETIME") +
                                         check(QStringLiteral("qz_isdatetime(%1)").arg(column)));
        } else if (u == QLatin1String("INTEGER") || u == QLatin1String("INT") ||
                   u == QLatin1String("SMALLINT") || u == QLatin1String("SHORTINT") ||
                   u == QLatin1String("LARGEINT") || u == QLatin1String("BIGINT") ||
                   u == QLatin1String("DOUBLE") || u == QLatin1String("FLOAT") ||
                   u == QLatin1String("REAL") || u == QLatin1String("NUMERIC") ||
                   u == QLatin1String("DECIMAL") || u == QLatin1String("MONEY") ||
                   u == QLatin1String("CURRENCY") || u == QLatin1String("CURDOUBLE")) {
            // Money is a decimal of the server: on SQLite a floating-point value (REAL affinity),
            // so sums and differences of amounts are such values on both.
            const bool money = u == QLatin1String("MONEY") || u == QLatin1String("CURRENCY") ||
                               u == QLatin1String("CURDOUBLE");
            // Numeric columns refuse text but still accept NULL, whose typeof is 'null'. "preis
            // MONEY" becomes "preis MONEY REAL CHECK (typeof(preis) <> 'text')"; a plain INTEGER
            // gets just the check.
            const QString c = check(QStringLiteral("typeof(%1) <> 'text'").arg(column));
            if (money || !c.isEmpty())
                insertAfter.insert(last, (money ? QStringLiteral(" REAL") : QString()) + c);
        }
    }
    if (insertAfter.isEmpty()) return createTableSql;
    QString out;
    qsizetype done = 0;
    // The hash has no order, so the tokens are walked instead and the insertions are met from left
    // to right. The text up to the end of such a token is copied first, then the insertion; done
    // marks how far the source has been copied.
    for (qsizetype i = 0; i < n; ++i) {
        const auto it = insertAfter.constFind(i);
        if (it == insertAfter.constEnd()) continue;
        const qsizetype at = toks[i].pos + toks[i].len;
        out += QStringView(createTableSql).mid(done, at - done);
        out += *it;
        done = at;
    }
    out += QStringView(createTableSql).mid(done);
    return out;
}

// Doubles the quotes inside and puts quotes around the name, the reverse of tokenValue for a
// quoted name: a"b becomes "a""b". The result is case-sensitive on PostgreSQL.
QString quoteIdentifier(const QString& name) {
    QString r = name;
    r.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + r + QLatin1Char('"');
}

// Makes a string literal, with inner single quotes doubled: it's becomes 'it''s'.
QString quoteString(const QString& text) {
    QString r = text;
    r.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + r + QLatin1Char('\'');
}

namespace {

constexpr const char* kRowIdColumn = "qz_rowid";   // the PostgreSQL driver's row identity
constexpr const char* kSqliteNoCase = "QZ_NOCASE"; // the SQLite driver's case-insensitive collation

// Rewrites one statement for one target. The constructor does the planning and fills before_,
// after_, operators_ and logicals_, which are keyed by token index; emitRange reads them and does
// not change them, so a range may be written more than once, as emitMerge does. sql_ is a
// reference and tokens hold just positions, so the caller's string must live and stay unchanged as
// long as the object does.
class Translator {
public:
    // The plans build on each other. Arithmetic comes first, because the rounding of money values
    // is put around the calls it planned and collations are appended behind them. Plans that need
    // to know column types run only when the options bring the matching lookup function.
    Translator(const QString& sql, Target target, const DialectOptions& options)
        : sql_(sql), target_(target), toks_(tokenize(sql)) {
        textCollation_ =
            options.textCollation.isEmpty() ? QStringLiteral("\"und-x-icu\"") : options.textCollation;
        noCaseCollation_ =
            options.noCaseCollation.isEmpty() ? QStringLiteral("qz_nocase_de_de") : options.noCaseCollation;
        // CREATE TABLE statements get the column-type rewrites.
        const qsizetype a = nextSolid(0, toks_.size());
        // TEMP and TEMPORARY may stand between CREATE and TABLE. The flag switches off the
        // rewriting of arithmetic and of the order of NULL and switches on the type names, which
        // have another meaning outside a table definition: CHAR(65) in a query is a function call.
        if (a < qsizetype(toks_.size()) && isWord(sql_, toks_[a], QLatin1String("CREATE"))) {
            qsizetype b = nextSolid(a + 1, toks_.size());
            while (b < qsizetype(toks_.size()) && (isWord(sql_, toks_[b], QLatin1String("TEMP")) ||
                                                   isWord(sql_, toks_[b], QLatin1String("TEMPORARY"))))
                b = nextSolid(b + 1, toks_.size());
            createTable_ = b < qsizetype(toks_.size()) && isWord(sql_, toks_[b], QLatin1String("TABLE"));
        }
        if (target_ == Target::SQLite && !createTable_ && a < qsizetype(toks_.size()) &&
            !isWord(sql_, toks_[a], QLatin1String("CREATE"))) {
            try {
                planSegment(0, qsizetype(toks_.size()));
                nameRewrittenItems();
            } catch (const EDatabaseError&) {
                before_.clear(); // malformed: the statement goes as written, the driver tells
                after_.clear();
                operators_.clear();
            }
        }
        if (target_ == Target::PostgreSQL && !createTable_) planNullOrder();
        if (target_ == Target::SQLite && options.isMoneyColumn && a < qsizetype(toks_.size())) {
            // Money keeps four decimals, as the server's NUMERIC(19,4) keeps it.
            const AssignmentVisitor money = [&](qsizetype b, qsizetype e, const QString& table,
                                                const QString& column) {
                // Takes the solid tokens at both ends of the value and puts the rounding around
                // them. For a money column, preis = a + b, already planned as qz_add(a, b),
                // becomes round(qz_add(a, b), 4); the prepend is what places round( outside the
                // earlier call. An empty value is left alone.
                const qsizetype first = nextSolid(b, e);
                const qsizetype last = previousSolid(e, b);
                if (first >= e || last < first || !options.isMoneyColumn(table, column)) return;
                before_[first].prepend(QStringLiteral("round("));
                after_[last] += QStringLiteral(", 4)");
            };
            try {
                if (isWord(sql_, toks_[a], QLatin1String("INSERT")))
                    findInsertLogicals(a, money);
                else if (isWord(sql_, toks_[a], QLatin1String("UPDATE")))
                    findUpdateLogicals(a, money);
            } catch (const EDatabaseError&) {
            }
        }
        if (target_ == Target::SQLite && options.isNoCaseColumn && a < qsizetype(toks_.size())) {
            try {
                planCaseRules(options.isNoCaseColumn);
            } catch (const EDatabaseError&) {
            }
        }
        if (target_ == Target::PostgreSQL && options.isLogicalColumn && a < qsizetype(toks_.size())) {
            const AssignmentVisitor logical = [&](qsizetype b, qsizetype e, const QString& table,
                                                  const QString& column) {
                noteLogical(b, e, table, column, options.isLogicalColumn);
            };
            try {
                if (isWord(sql_, toks_[a], QLatin1String("INSERT")))
                    findInsertLogicals(a, logical);
                else if (isWord(sql_, toks_[a], QLatin1String("UPDATE")))
                    findUpdateLogicals(a, logical);
            } catch (const EDatabaseError&) {
                logicals_.clear(); // malformed: the statement goes as written, the server tells
            }
        }
    }

    // Writes the statement, trying the special forms before the plain one: the column list of
    // CREATE TABLE and the definition of ALTER TABLE ADD on PostgreSQL, then MERGE on SQLite. What
    // is none of these passes through emitRange as a whole.
    Translated run() {
        Translated r;
        const qsizetype n = toks_.size();
        if (createTable_ && target_ == Target::PostgreSQL) {
            // CREATE [TEMP] TABLE name ( columns ) ...: the column list gets the type rewrites.
            qsizetype open = 0;
            // The search stops at AS so that in CREATE TABLE t AS SELECT f(x) the parenthesis of
            // the query is not taken for a column list; such a statement is written by the general
            // path below.
            while (open < n && toks_[open].kind != TokenKind::LParen &&
                   !isWord(sql_, toks_[open], QLatin1String("AS")))
                ++open;
            if (open < n && toks_[open].kind == TokenKind::LParen) {
                const qsizetype close = matchingParen(open, n);
                emitRange(0, open, r);
                r.sql += QLatin1Char('(');
                emitColumns(open + 1, close, r);
                r.sql += QLatin1Char(')');
                emitRange(close + 1, n, r);
                return r;
            }
        }
        if (target_ == Target::PostgreSQL) {
            // ALTER TABLE name ADD [COLUMN] definition: the definition gets the type rewrites.
            const qsizetype a = nextSolid(0, n);
            const qsizetype b = nextSolid(a + 1, n);
            const qsizetype name = nextSolid(b + 1, n);
            qsizetype def = nextSolid(name + 1, n);
            if (name < n && isWord(sql_, toks_[a], QLatin1String("ALTER")) &&
                isWord(sql_, toks_[b], QLatin1String("TABLE")) && isName(name) && def < n &&
                isWord(sql_, toks_[def], QLatin1String("ADD"))) {
                def = nextSolid(def + 1, n);
                if (def < n && isWord(sql_, toks_[def], QLatin1String("COLUMN"))) def = nextSolid(def + 1, n);
                qsizetype end = n;
                // Trailing blanks and semicolons do not belong to the definition. They are cut off
                // here and written after it, otherwise the semicolon would be treated as part of
                // the column's declaration.
                while (end > def &&
                       (isBlank(toks_[end - 1].kind) || toks_[end - 1].kind == TokenKind::Semicolon))
                    --end;
                if (def < end) {
                    emitRange(0, def, r);
                    // The last argument suppresses the row identity column: adding a column to an
                    // existing table must not bring a second one along.
                    emitColumns(def, end, r, false);
                    emitRange(end, n, r);
                    return r;
                }
            }
        }
        if (target_ == Target::SQLite && emitMerge(r)) return r;
        emitRange(0, n, r);
        // Works on the translated text, because by then AUTOINC has become INTEGER PRIMARY KEY
        // AUTOINCREMENT and CICHAR has its COLLATE. Both mark the column as finished for
        // sqliteDeclaredTypes, which leaves it alone.
        if (createTable_ && target_ == Target::SQLite) r.sql = sqliteDeclaredTypes(r.sql);
        return r;
    }

private:
    const QString& sql_;
    Target target_;
    std::vector<Token> toks_;
    bool createTable_ = false;
    QString textCollation_, noCaseCollation_;
    // Integer literals given to Boolean columns: first token -> (last token, TRUE / FALSE).
    QHash<qsizetype, std::pair<qsizetype, bool>> logicals_;

    // SQLite: the arithmetic operators become our functions (qz_add, qz_sub, qz_mul, qz_div), so
    // dates, texts and division by zero give the answers the server gives. Text to write before
    // and after tokens, and the operator tokens that become ", ".
    QHash<qsizetype, QString> before_, after_;
    QHash<qsizetype, const char*> operators_;

    bool isOperator(qsizetype i, const char* op) const {
        return i < qsizetype(toks_.size()) && toks_[i].kind == TokenKind::Operator &&
               textOf(sql_, toks_[i]) == QLatin1String(op);
    }
    // Other operators, such as || and the comparisons, are not rewritten. They end a run of
    // arithmetic, and the operands on their two sides are planned apart.
    bool isArithmetic(qsizetype i) const {
        return isOperator(i, "+") || isOperator(i, "-") || isOperator(i, "*") || isOperator(i, "/");
    }
    bool isSign(qsizetype i) const { return isOperator(i, "+") || isOperator(i, "-"); }

    static bool isKeyword(QStringView w) { return isSqlKeyword(w); }

    // The unit (operand without signs) starting at k: its last token, or -1 when none starts there.
    qsizetype parseUnit(qsizetype k, qsizetype end) {
        const qsizetype n = end;
        const Token& t = toks_[k];
        qsizetype last = -1;
        switch (t.kind) {
        case TokenKind::Number:
        case TokenKind::String:
        case TokenKind::Parameter:
            return k;
        case TokenKind::LParen: {
            // The inside is planned as a segment of its own while the unit is measured. Since this
            // adds to the plans, a unit may be parsed only once; a second pass would write its
            // calls twice. Code that merely wants to look ahead uses startsOperand.
            const qsizetype close = matchingParen(k, n);
            planSegment(k + 1, close);
            return close;
        }
        case TokenKind::QuotedIdentifier:
            last = k;
            break;
        case TokenKind::Identifier: {
            const QStringView w = textOf(sql_, t);
            if (w.compare(QLatin1String("CASE"), Qt::CaseInsensitive) == 0) {
                // A CASE expression is one operand up to its own END. Inner CASE words raise the
                // depth, so in CASE WHEN a THEN CASE ... END END the second END is the one that
                // counts. Parentheses are jumped over, and the parts between the words are planned
                // as a segment.
                int depth = 0;
                for (qsizetype j = k; j < n; ++j) {
                    if (toks_[j].kind == TokenKind::LParen) {
                        j = matchingParen(j, n);
                        continue;
                    }
                    if (isWord(sql_, toks_[j], QLatin1String("CASE"))) ++depth;
                    if (isWord(sql_, toks_[j], QLatin1String("END")) && --depth == 0) {
                        planSegment(k + 1, j);
                        return j;
                    }
                }
                return -1;
            }
            const qsizetype open = nextSolid(k + 1, n);
            const bool call = open < n && toks_[open].kind == TokenKind::LParen;
            // LEFT and RIGHT count as an operand only when a parenthesis follows. In "a LEFT JOIN
            // b" the word is a keyword and must end the operand before it.
            const bool function = w.compare(QLatin1String("LEFT"), Qt::CaseInsensitive) == 0 ||
                                  w.compare(QLatin1String("RIGHT"), Qt::CaseInsensitive) == 0;
            if (isKeyword(w) && !(function && call)) return -1;
            if (call) {
                // A function call with its arguments is a single operand. The arguments form one
                // segment, in which the commas separate the runs: f(a + 1, b) is planned as
                // f(qz_add(a, 1), b).
                const qsizetype close = matchingParen(open, n);
                planSegment(open + 1, close);
                return close;
            }
            last = k;
            break;
        }
        default:
            return -1;
        }
        // Qualified names: a.b, a.b.c, t.*
        for (;;) {
            // Follows the dots of a qualified name and accepts a star as its last part, so the
            // star of t.* is used up here and not taken for a multiplication. Blanks around the
            // dot are allowed.
            const qsizetype dot = nextSolid(last + 1, n);
            if (!isOperator(dot, ".")) break;
            const qsizetype part = nextSolid(dot + 1, n);
            if (part >= n || !(toks_[part].kind == TokenKind::Identifier ||
                               toks_[part].kind == TokenKind::QuotedIdentifier || isOperator(part, "*")))
                break;
            last = part;
        }
        return last;
    }

    // Whether an operand (signs, then a unit) starts at k, without planning anything.
    bool startsOperand(qsizetype k, qsizetype end) const {
        // Signs are skipped first, so an operand may start with several of them, as in - -5. The
        // tests afterwards mirror those of parseUnit but leave the plans untouched.
        while (k < end && isSign(k))
            k = nextSolid(k + 1, end);
        if (k >= end) return false;
        switch (toks_[k].kind) {
        case TokenKind::Number:
        case TokenKind::String:
        case TokenKind::Parameter:
        case TokenKind::LParen:
        case TokenKind::QuotedIdentifier:
            return true;
        case TokenKind::Identifier: {
            const QStringView w = textOf(sql_, toks_[k]);
            if (w.compare(QLatin1String("CASE"), Qt::CaseInsensitive) == 0) return true;
            const qsizetype open = nextSolid(k + 1, end);
            const bool call = open < end && toks_[open].kind == TokenKind::LParen;
            const bool function = w.compare(QLatin1String("LEFT"), Qt::CaseInsensitive) == 0 ||
                                  w.compare(QLatin1String("RIGHT"), Qt::CaseInsensitive) == 0;
            return !isKeyword(w) || (function && call);
        }
        default:
            return false;
        }
    }

    struct Operand {
        qsizetype first, last;
    };

    // Writes one run of operands and operators as nested calls: * and / before + and -, each
    // level from the left.
    void planRun(const std::vector<Operand>& operands, const std::vector<qsizetype>& ops) {
        // Maps an operator token to the function that computes it. Callers pass one of the four
        // arithmetic operators, so what is left after three tests is the division.
        auto name = [&](qsizetype op) -> const char* {
            const QStringView o = textOf(sql_, toks_[op]);
            return o == QLatin1String("+")   ? "qz_add"
                   : o == QLatin1String("-") ? "qz_sub"
                   : o == QLatin1String("*") ? "qz_mul"
                                             : "qz_div";
        };
        // Nests one level from the left. For a - b + c the prefix is built from the last operator
        // backwards, "qz_add(qz_sub(", and each right operand closes one call, which gives
        // qz_add(qz_sub(a, b), c). There is always one item more than there are operators.
        auto chain = [&](const std::vector<Operand>& items, const std::vector<qsizetype>& chainOps) {
            QString prefix;
            for (auto it = chainOps.rbegin(); it != chainOps.rend(); ++it)
                prefix += QLatin1String(name(*it)) + QLatin1Char('(');
            // Prepending keeps the nesting right when two levels start at the same token. In a * b
            // + c the product has already put qz_mul( before a; the sum then goes in front of it:
            // qz_add(qz_mul(a, b), c).
            before_[items.front().first].prepend(prefix);
            for (size_t j = 0; j < chainOps.size(); ++j) {
                operators_.insert(chainOps[j], ", ");
                after_[items[j + 1].last] += QLatin1Char(')');
            }
        };
        // Terms: operands joined by * and /.
        std::vector<Operand> terms;
        std::vector<qsizetype> termOps;
        std::vector<Operand> factors{operands.front()};
        std::vector<qsizetype> factorOps;
        // Ends a term: its factors are chained if there are several, and the whole stretch from
        // the first to the last factor then serves as one operand of the sum. A single factor
        // passes through without a call.
        auto closeTerm = [&]() {
            if (!factorOps.empty()) chain(factors, factorOps);
            terms.push_back({factors.front().first, factors.back().last});
            factors.clear();
            factorOps.clear();
        };
        // Multiplication and division extend the current term, while plus and minus close it and
        // begin the next. For a + b * c the terms are a and b * c, so the result is qz_add(a,
        // qz_mul(b, c)). The operand after operator j has the index j + 1.
        for (size_t j = 0; j < ops.size(); ++j) {
            if (isOperator(ops[j], "*") || isOperator(ops[j], "/")) {
                factorOps.push_back(ops[j]);
            } else {
                closeTerm();
                termOps.push_back(ops[j]);
            }
            factors.push_back(operands[j + 1]);
        }
        closeTerm();
        // The sum is chained after the products, since its calls must enclose theirs. Without a
        // plus or minus there is a single term and nothing to add.
        if (!termOps.empty()) chain(terms, termOps);
    }

    // Plans the arithmetic of the tokens [begin, end) and of every parenthesis inside.
    void planSegment(qsizetype begin, qsizetype end) {
        // Operands and operators are collected until something interrupts the run. Equal sizes
        // mean that an operand is due, one operand more means that an operator is due; flush
        // starts over with both lists empty. planRun depends on this, as it expects one operand
        // more than operators.
        std::vector<Operand> operands;
        std::vector<qsizetype> ops;
        auto flush = [&]() {
            if (!ops.empty()) planRun(operands, ops);
            operands.clear();
            ops.clear();
        };
        qsizetype k = nextSolid(begin, end);
        while (k < end) {
            if (operands.size() == ops.size()) { // an operand is due
                const qsizetype first = k;
                qsizetype u = k;
                // Leading signs are taken into the operand and not turned into calls: a - -b
                // becomes qz_sub(a, -b). A sign is skipped only if an operand really starts behind
                // it, so u ends on the first token of the unit.
                while (u < end && isSign(u) && startsOperand(nextSolid(u + 1, end), end))
                    u = nextSolid(u + 1, end);
                const qsizetype last = u < end ? parseUnit(u, end) : -1;
                if (last >= 0) {
                    operands.push_back({first, last});
                    k = nextSolid(last + 1, end);
                    continue;
                }
                // No operand starts here, so the operator waiting for one is dropped from the run
                // and stays in the text as written. What was complete before it is still planned,
                // then the scan moves past this token. The star of SELECT * and of COUNT(*) is
                // passed over here too.
                if (!ops.empty()) ops.pop_back();
                flush();
                if (toks_[k].kind == TokenKind::LParen) {
                    const qsizetype close = matchingParen(k, end);
                    planSegment(k + 1, close);
                    k = nextSolid(close + 1, end);
                } else {
                    k = nextSolid(k + 1, end);
                }
                continue;
            }
            // An operator is due.
            if (isArithmetic(k) && startsOperand(nextSolid(k + 1, end), end)) {
                ops.push_back(k);
                k = nextSolid(k + 1, end);
                continue;
            }
            flush(); // k is looked at again as the start of an operand
        }
        flush();
    }

    // An unnamed result column keeps the name it has as written ("a + 1", not the call that
    // computes it), as on the server.
    void nameRewrittenItems() {
        // Only statements with rewritten arithmetic need names. SELECT a + 1 FROM t becomes SELECT
        // qz_add(a, 1) AS "a + 1" FROM t, so callers still find the column under its written text.
        // This covers the select list the statement begins with, not those of subqueries.
        if (operators_.isEmpty()) return;
        const qsizetype n = toks_.size();
        const qsizetype select = nextSolid(0, n);
        if (select >= n || !isWord(sql_, toks_[select], QLatin1String("SELECT"))) return;
        qsizetype from = nextSolid(select + 1, n);
        while (from < n && isAnyWord(toks_[from], {"DISTINCT", "ALL"}))
            from = nextSolid(from + 1, n);
        if (from < n && isWord(sql_, toks_[from], QLatin1String("TOP"))) {
            // Steps over TOP and its number, and over START AT with its number, to the first token
            // of the list. Otherwise these words would count as part of the first item and end up
            // in its name.
            from = nextSolid(nextSolid(from + 1, n) + 1, n);
            if (from < n && isWord(sql_, toks_[from], QLatin1String("START")))
                from = nextSolid(nextSolid(nextSolid(from + 1, n) + 1, n) + 1, n);
        }
        qsizetype stop = from;
        // Looks for the end of the select list. Parentheses are jumped, so the FROM of a subquery
        // inside the list does not end it.
        for (; stop < n; ++stop) {
            if (toks_[stop].kind == TokenKind::LParen) {
                stop = matchingParen(stop, n);
                continue;
            }
            if (toks_[stop].kind == TokenKind::Semicolon ||
                isAnyWord(toks_[stop], {"FROM", "WHERE", "GROUP", "HAVING", "ORDER", "LIMIT", "UNION",
                                        "EXCEPT", "INTERSECT", "INTO", "WINDOW"}))
                break;
        }
        if (stop <= from) return;
        for (const auto& [b, e] : itemsOf(from, stop)) {
            qsizetype first = nextSolid(b, e), last = e - 1;
            while (last > first && isBlank(toks_[last].kind))
                --last;
            if (first >= e) continue;
            bool rewritten = false, named = false;
            qsizetype prev = -1;
            for (qsizetype j = first; j <= last; ++j) {
                if (isBlank(toks_[j].kind)) continue;
                if (operators_.contains(j)) rewritten = true;
                if (isWord(sql_, toks_[j], QLatin1String("AS"))) named = true;
                prev = j;
            }
            (void)prev;
            // "expr alias" without AS: an alias after a complete operand.
            if (!named && (toks_[last].kind == TokenKind::Identifier ||
                           toks_[last].kind == TokenKind::QuotedIdentifier)) {
                // Decides whether the last name is an alias written without AS. In "a + 1 total"
                // it follows a complete operand and counts as one; in "a + b" it follows an
                // operator and in "a + t.b" a dot, so it belongs to the expression. END is a
                // keyword and is no alias either.
                const qsizetype before = previousSolid(last, first);
                if (before >= first && !isArithmetic(before) && !isOperator(before, ".") &&
                    !(toks_[last].kind == TokenKind::Identifier && isKeyword(textOf(sql_, toks_[last]))))
                    named = true;
            }
            if (!rewritten || named) continue;
            const QString text =
                sql_.mid(toks_[first].pos, toks_[last].pos + toks_[last].len - toks_[first].pos);
            // The name is the source text between the first and last solid token, with its inner
            // blanks. It is quoted because it is no plain identifier, and it is appended after the
            // closing parentheses already planned for the same token.
            after_[last] += QLatin1String(" AS ") + quoteIdentifier(text);
        }
    }

    // PostgreSQL: NULL is the lowest value, as on SQLite and in the system's own order of values:
    // first when ascending, last when descending, unless the item says NULLS FIRST / LAST.
    void planNullOrder() {
        const qsizetype n = toks_.size();
        for (qsizetype k = 0; k < n; ++k) {
            if (!isWord(sql_, toks_[k], QLatin1String("ORDER"))) continue;
            const qsizetype by = nextSolid(k + 1, n);
            if (by >= n || !isWord(sql_, toks_[by], QLatin1String("BY"))) continue;
            // Finds the end of the ORDER BY list: a word that starts the next clause, a semicolon,
            // or the parenthesis that closes the surrounding subquery. Parentheses within the list
            // are jumped, so commas and words inside a function call do not count.
            qsizetype stop = by + 1;
            for (; stop < n; ++stop) {
                const Token& t = toks_[stop];
                if (t.kind == TokenKind::LParen) {
                    stop = matchingParen(stop, n);
                    continue;
                }
                if (t.kind == TokenKind::RParen || t.kind == TokenKind::Semicolon ||
                    isAnyWord(t,
                              {"LIMIT", "OFFSET", "FETCH", "FOR", "UNION", "EXCEPT", "INTERSECT", "WINDOW"}))
                    break;
            }
            for (const auto& [b, e] : itemsOf(by + 1, stop)) {
                qsizetype last = previousSolid(e, b);
                if (last < 0) continue;
                bool hasNulls = false;
                for (qsizetype j = b; j < e; ++j)
                    if (isWord(sql_, toks_[j], QLatin1String("NULLS"))) hasNulls = true;
                if (hasNulls) continue;
                // ORDER BY a, b DESC is written as ORDER BY a NULLS FIRST, b DESC NULLS LAST. The
                // text goes behind the last solid token of the item, where PostgreSQL expects it,
                // after ASC or DESC.
                after_[last] += isWord(sql_, toks_[last], QLatin1String("DESC"))
                                    ? QLatin1String(" NULLS LAST")
                                    : QLatin1String(" NULLS FIRST");
            }
            // The loop adds one, so the search goes on at the token that ended the list, and a
            // further ORDER BY behind it is found as well.
            k = stop - 1;
        }
    }

    // SQLite: the case rule of a case-insensitive column holds through the text functions
    // (TRIM(kurz) = 'müller', ORDER BY TRIM(kurz)) and on the right of a comparison with another
    // column (SQLite takes the left operand's rule, the server either one's): such an expression
    // gets the column's collation written after it.
    void planCaseRules(const std::function<bool(const QString&, const QString&)>& isNoCase) {
        const qsizetype n = toks_.size();
        // The tables of the statement with their aliases.
        QHash<QString, QString> tables; // alias or name (lower case) -> table
        // One map serves the whole statement. The loop also enters parentheses, so the tables of
        // subqueries are gathered along with the outer ones. A table is entered under its own name
        // and, if it has one, under its alias, both in lower case.
        for (qsizetype k = 0; k < n; ++k) {
            if (!isAnyWord(toks_[k], {"FROM", "JOIN", "UPDATE", "INTO"})) continue;
            qsizetype t = nextSolid(k + 1, n);
            for (;;) {
                if (!isName(t)) break;
                const QString table = tokenValue(sql_, toks_[t]);
                tables.insert(table.toLower(), table);
                qsizetype a = nextSolid(t + 1, n);
                if (a < n && isWord(sql_, toks_[a], QLatin1String("AS"))) a = nextSolid(a + 1, n);
                if (isName(a) &&
                    !(toks_[a].kind == TokenKind::Identifier && isKeyword(textOf(sql_, toks_[a])))) {
                    tables.insert(tokenValue(sql_, toks_[a]).toLower(), table);
                    a = nextSolid(a + 1, n);
                }
                // Several tables separated by commas are read only after FROM. After INTO or
                // UPDATE a comma means something else, and after JOIN a single table is expected.
                if (a >= n || toks_[a].kind != TokenKind::Comma ||
                    !isWord(sql_, toks_[k], QLatin1String("FROM")))
                    break;
                t = nextSolid(a + 1, n);
            }
        }
        if (tables.isEmpty()) return;
        // A table may be in the map twice, by name and by alias. The set keeps the lookup for
        // unqualified columns from asking about the same table again.
        QSet<QString> names;
        for (const QString& t : std::as_const(tables))
            names.insert(t);
        // A bare column reference [q.]c ending at `last`: whether it is case-insensitive.
        auto noCaseRef = [&](qsizetype last) {
            // A qualified column is asked of the table its qualifier stands for, and an unknown
            // qualifier gives false. A column without qualifier counts as case-insensitive as soon
            // as one of the statement's tables has such a column.
            if (!isName(last)) return false;
            if (toks_[last].kind == TokenKind::Identifier && isKeyword(textOf(sql_, toks_[last])))
                return false;
            const QString column = tokenValue(sql_, toks_[last]);
            const qsizetype dot = previousSolid(last, 0);
            if (isOperator(dot, ".")) {
                const qsizetype q = previousSolid(dot, 0);
                if (!isName(q)) return false;
                const QString table = tables.value(tokenValue(sql_, toks_[q]).toLower());
                return !table.isEmpty() && isNoCase(table, column);
            }
            for (const QString& t : std::as_const(names))
                if (isNoCase(t, column)) return true;
            return false;
        };
        // The first token of a reference ending at `last`.
        auto refStart = [&](qsizetype last) {
            // For t.kurz the reference starts at t, for a bare kurz at the name itself. Callers
            // compare this with the first token of an argument to see that nothing else stands
            // before the reference.
            const qsizetype dot = previousSolid(last, 0);
            return isOperator(dot, ".") ? previousSolid(dot, 0) : last;
        };
        // Whether the token after a reference continues its expression.
        auto continues = [&](qsizetype after) {
            // Comparison operators end an expression, other operators such as || carry it on. In x
            // = kurz || 'a' a collation written right behind kurz would land in the middle of the
            // expression, so such cases are left alone, as are calls and references with a COLLATE
            // of their own.
            return after < n &&
                   ((toks_[after].kind == TokenKind::Operator &&
                     !(isOperator(after, "=") || isOperator(after, "==") || isOperator(after, "<>") ||
                       isOperator(after, "!=") || isOperator(after, "<") || isOperator(after, ">") ||
                       isOperator(after, "<=") || isOperator(after, ">="))) ||
                    toks_[after].kind == TokenKind::LParen ||
                    isWord(sql_, toks_[after], QLatin1String("COLLATE")));
        };
        // The select list of the statement: a function there names its result column by its
        // text, which a collation written after it would change.
        qsizetype listBegin = -1, listEnd = -1;
        {
            const qsizetype select = nextSolid(0, n);
            if (select < n && isWord(sql_, toks_[select], QLatin1String("SELECT"))) {
                listBegin = select;
                for (listEnd = select + 1; listEnd < n; ++listEnd) {
                    // Parentheses are jumped, so the FROM of a subquery in the list does not end
                    // it. Without a FROM the list reaches to the end of the tokens.
                    if (toks_[listEnd].kind == TokenKind::LParen) {
                        listEnd = matchingParen(listEnd, n);
                        continue;
                    }
                    if (isWord(sql_, toks_[listEnd], QLatin1String("FROM"))) break;
                }
            }
        }
        // Functions whose text result derives from the first argument; that argument alone decides
        // below about the collation.
        static const char* const functions[] = {"TRIM",   "LTRIM", "RTRIM", "IFNULL", "COALESCE",
                                                "NULLIF", "LEFT",  "RIGHT", "SUBSTR", "SUBSTRING"};
        int depth = 0;
        for (qsizetype k = 0; k < n; ++k) {
            const Token& t = toks_[k];
            if (t.kind == TokenKind::LParen) ++depth;
            if (t.kind == TokenKind::RParen) --depth;
            if (t.kind == TokenKind::Identifier) {
                bool textFunction = false;
                for (const char* f : functions)
                    if (isWord(sql_, t, QLatin1String(f))) textFunction = true;
                const qsizetype open = nextSolid(k + 1, n);
                if (!textFunction || open >= n || toks_[open].kind != TokenKind::LParen) continue;
                // Spared at depth 0 of the select list because of the column's name. Calls in
                // conditions, in the sort order or within parentheses do get the collation.
                if (depth == 0 && k > listBegin && k < listEnd) continue;
                const qsizetype close = matchingParen(open, n);
                const std::vector<qsizetype> commas = topLevelCommas(open + 1, close);
                const qsizetype argEnd = commas.empty() ? close : commas.front();
                const qsizetype last = previousSolid(argEnd, open + 1);
                // The first argument must be nothing but a column reference: it has to begin where
                // the argument begins. TRIM(a || kurz) is therefore left alone, while
                // LTRIM(k.kurz) and IFNULL(kurz, '') qualify if kurz is case-insensitive.
                if (last < 0 || refStart(last) != nextSolid(open + 1, argEnd) || !noCaseRef(last)) continue;
                // Attached to the closing parenthesis, so that it applies to the result of the
                // function: ORDER BY LTRIM(kurz) becomes ORDER BY LTRIM(kurz) COLLATE QZ_NOCASE.
                after_[close] += QStringLiteral(" COLLATE ") + QLatin1String(kSqliteNoCase);
                continue;
            }
            // column = nocase_column: the right one's rule, as the server compares.
            if (!(isOperator(k, "=") || isOperator(k, "==") || isOperator(k, "<>") || isOperator(k, "!=") ||
                  isOperator(k, "<") || isOperator(k, ">") || isOperator(k, "<=") || isOperator(k, ">=")))
                continue;
            const qsizetype left = previousSolid(k, 0);
            const qsizetype right = nextSolid(k + 1, n);
            if (left < 0 || !isName(left) || !isName(right)) continue;
            // The right side may be qualified, in which case the reference ends two solid tokens
            // later. The collation must stand behind the whole reference, not behind its
            // qualifier.
            qsizetype rightLast = right;
            if (isOperator(nextSolid(right + 1, n), "."))
                rightLast = nextSolid(nextSolid(right + 1, n) + 1, n);
            if (!isName(rightLast) || continues(nextSolid(rightLast + 1, n))) continue;
            // If the left column is case-insensitive SQLite applies its rule anyway, and if the
            // right one is not there is no rule to carry over. With only the right one so, a.code
            // = b.kurz becomes a.code = b.kurz COLLATE QZ_NOCASE.
            if (noCaseRef(left) || !noCaseRef(rightLast)) continue;
            after_[rightLast] += QStringLiteral(" COLLATE ") + QLatin1String(kSqliteNoCase);
        }
    }

    // SQLite has no MERGE: "MERGE INTO t [[AS] a] USING src [[AS] s] ON cond
    // WHEN MATCHED THEN UPDATE SET ... WHEN NOT MATCHED THEN INSERT (cols) VALUES (vals)"
    // becomes an UPDATE ... FROM of the matched rows, then an INSERT ... SELECT of the source rows
    // that match none, run as one statement by the driver (kSqliteStatementsMarker).
    bool emitMerge(Translated& r) {
        const qsizetype n = toks_.size();
        // The statement is recognised by its first word. Until that is settled nothing is written
        // to r, so run() can go on with the plain path when the answer is false.
        const qsizetype merge = nextSolid(0, n);
        if (merge >= n || !isWord(sql_, toks_[merge], QLatin1String("MERGE"))) return false;
        // Raises and does not return, so the code after a call to it can count on the tested token
        // being there. The position reported is that of the word MERGE.
        auto bad = [&]() -> bool {
            syntaxError(QStringLiteral("MERGE not understood"), sql_, toks_[merge].pos);
        };
        qsizetype k = nextSolid(merge + 1, n);
        if (k >= n || !isWord(sql_, toks_[k], QLatin1String("INTO"))) bad();
        const qsizetype target = nextSolid(k + 1, n);
        if (!isName(target)) bad();
        k = nextSolid(target + 1, n);
        // Reads an optional alias, with or without AS, and moves the position behind it. The words
        // that open the next part of the statement are excluded; without that, a missing alias
        // would swallow USING or ON.
        auto alias = [&](qsizetype& at, QString& out) {
            if (at < n && isWord(sql_, toks_[at], QLatin1String("AS"))) at = nextSolid(at + 1, n);
            if (isName(at) && !isAnyWord(toks_[at], {"USING", "ON", "WHEN"})) {
                out = textOf(sql_, toks_[at]).toString();
                at = nextSolid(at + 1, n);
            }
        };
        QString targetAlias, sourceAlias;
        alias(k, targetAlias);
        if (k >= n || !isWord(sql_, toks_[k], QLatin1String("USING"))) bad();
        const qsizetype sourceBegin = nextSolid(k + 1, n);
        if (sourceBegin >= n) bad();
        // The source is either a query in parentheses or one name. sourceEnd lies behind its last
        // token, as the ranges given to emitRange exclude their end.
        qsizetype sourceEnd = sourceBegin + 1;
        if (toks_[sourceBegin].kind == TokenKind::LParen) sourceEnd = matchingParen(sourceBegin, n) + 1;
        k = nextSolid(sourceEnd, n);
        alias(k, sourceAlias);
        if (k >= n || !isWord(sql_, toks_[k], QLatin1String("ON"))) bad();
        const qsizetype condBegin = k + 1;
        // The WHEN clauses at depth 0.
        std::vector<qsizetype> whens;
        // Each clause runs from its WHEN to the next one or to the end of the statement. A WHEN
        // within parentheses belongs to an expression and is jumped over. The first clause also
        // marks the end of the ON condition.
        for (qsizetype j = condBegin; j < n; ++j) {
            if (toks_[j].kind == TokenKind::LParen) {
                j = matchingParen(j, n);
                continue;
            }
            if (isWord(sql_, toks_[j], QLatin1String("WHEN"))) whens.push_back(j);
        }
        if (whens.empty()) bad();
        qsizetype end = n;
        // Trailing blanks and semicolons are cut off because the clause before them is followed by
        // more text here, such as FROM, and gets its own semicolon.
        while (end > 0 && (isBlank(toks_[end - 1].kind) || toks_[end - 1].kind == TokenKind::Semicolon))
            --end;
        const QString targetName = textOf(sql_, toks_[target]).toString();
        // The name by which the condition refers to the target. The INSERT declares it again in
        // its subquery, so the condition can be copied there as it stands.
        const QString targetRef = targetAlias.isEmpty() ? targetName : targetAlias;
        const QString sourceAs = sourceAlias.isEmpty() ? QString() : QLatin1String(" AS ") + sourceAlias;
        QString update, insert;
        // The matched rows are updated first: the rows the INSERT adds are no rows MERGE found.
        for (int pass = 0; pass < 2; ++pass)
            for (size_t w = 0; w < whens.size(); ++w) {
                const qsizetype from = whens[w];
                const qsizetype to = w + 1 < whens.size() ? whens[w + 1] : end;
                qsizetype j = nextSolid(from + 1, to);
                const bool notMatched = j < to && isWord(sql_, toks_[j], QLatin1String("NOT"));
                if (notMatched) j = nextSolid(j + 1, to);
                // The first pass handles the matched clauses and the second the others, whatever
                // their order in the statement.
                if (notMatched != (pass == 1)) continue;
                if (j >= to || !isWord(sql_, toks_[j], QLatin1String("MATCHED"))) bad();
                j = nextSolid(j + 1, to);
                if (j >= to || !isWord(sql_, toks_[j], QLatin1String("THEN"))) bad(); // no extra conditions
                j = nextSolid(j + 1, to);
                if (!notMatched) {
                    if (j >= to || !isWord(sql_, toks_[j], QLatin1String("UPDATE"))) bad();
                    const qsizetype set = nextSolid(j + 1, to);
                    if (set >= to || !isWord(sql_, toks_[set], QLatin1String("SET"))) bad();
                    update =
                        QStringLiteral("UPDATE %1%2 SET ")
                            .arg(targetName,
                                 targetAlias.isEmpty() ? QString() : QLatin1String(" AS ") + targetAlias);
                    r.sql += update;
                    emitRange(nextSolid(set + 1, to), to, r);
                    r.sql += QLatin1String(" FROM ");
                    emitRange(sourceBegin, sourceEnd, r);
                    r.sql += sourceAs + QLatin1String(" WHERE ");
                    // The condition and the source are written once for every clause. Their
                    // parameters appear in paramNames again each time, so each copy of a marker
                    // gets its own value when the statement is bound.
                    emitRange(condBegin, whens.front(), r);
                    r.sql += QLatin1String(";\n");
                } else {
                    if (j >= to || !isWord(sql_, toks_[j], QLatin1String("INSERT"))) bad();
                    qsizetype cols = nextSolid(j + 1, to);
                    QString columns;
                    if (cols < to && toks_[cols].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(cols, to);
                        // The column list is copied with its parentheses straight from the source,
                        // without going through emitRange. Without a list the INSERT names no
                        // columns either.
                        columns = sql_.mid(toks_[cols].pos, toks_[close].pos + 1 - toks_[cols].pos) +
                                  QLatin1Char(' ');
                        cols = nextSolid(close + 1, to);
                    }
                    if (cols >= to || !isWord(sql_, toks_[cols], QLatin1String("VALUES"))) bad();
                    const qsizetype open = nextSolid(cols + 1, to);
                    if (open >= to || toks_[open].kind != TokenKind::LParen) bad();
                    const qsizetype close = matchingParen(open, to);
                    // With a source s and the condition t.id = s.id, INSERT (id) VALUES (s.id)
                    // becomes INSERT INTO t (id) SELECT s.id FROM s WHERE NOT EXISTS (SELECT 1
                    // FROM t AS t WHERE t.id = s.id). The values turn into the select list, so
                    // they can use the columns of the source.
                    insert = QStringLiteral("INSERT INTO %1 %2SELECT ").arg(targetName, columns);
                    r.sql += insert;
                    emitRange(open + 1, close, r);
                    r.sql += QLatin1String(" FROM ");
                    emitRange(sourceBegin, sourceEnd, r);
                    r.sql += sourceAs + QStringLiteral(" WHERE NOT EXISTS (SELECT 1 FROM %1 AS %2 WHERE ")
                                            .arg(targetName, targetRef);
                    emitRange(condBegin, whens.front(), r);
                    r.sql += QLatin1String(");\n");
                }
            }
        r.sql = QLatin1String(kSqliteStatementsMarker) + r.sql;
        return true;
    }

    // The last token before i that is neither blank nor comment, not going below begin. It reports
    // a miss with -1, while nextSolid reports one with its end.
    qsizetype previousSolid(qsizetype i, qsizetype begin) const {
        for (qsizetype j = i - 1; j >= begin; --j)
            if (!isBlank(toks_[j].kind)) return j;
        return -1;
    }

    // The depth-0 items of [begin, end) split at commas.
    std::vector<std::pair<qsizetype, qsizetype>> itemsOf(qsizetype begin, qsizetype end) const {
        // Gives at least one item, which may be an empty range when nothing stands between two
        // commas; callers test for that. begin is already the first token of the list here, unlike
        // in items, which starts behind the token it is given.
        std::vector<std::pair<qsizetype, qsizetype>> out;
        qsizetype from = begin;
        for (const qsizetype c : topLevelCommas(begin, end)) {
            out.emplace_back(from, c);
            from = c + 1;
        }
        out.emplace_back(from, end);
        return out;
    }

    using LogicalLookup = std::function<bool(const QString&, const QString&)>;

    bool isName(qsizetype i) const {
        return i < qsizetype(toks_.size()) &&
               (toks_[i].kind == TokenKind::Identifier || toks_[i].kind == TokenKind::QuotedIdentifier);
    }

    // When the solid tokens of [begin, end) are an integer literal with an optional sign, records
    // it (the column being Boolean, which is asked only then).
    void noteLogical(qsizetype begin, qsizetype end, const QString& table, const QString& column,
                     const LogicalLookup& isLogical) {
        qsizetype first = nextSolid(begin, end);
        if (first >= end) return;
        qsizetype num = first;
        if (toks_[num].kind == TokenKind::Operator && (textOf(sql_, toks_[num]) == QLatin1String("-") ||
                                                       textOf(sql_, toks_[num]) == QLatin1String("+")))
            num = nextSolid(num + 1, end);
        // Only a single number, perhaps with a sign, qualifies. If another solid token follows, as
        // in 1 + 1, the value is an expression and stays as written.
        if (num >= end || toks_[num].kind != TokenKind::Number || nextSolid(num + 1, end) < end) return;
        bool ok = false;
        // A number that is no whole decimal, such as 1.5, does not convert and is left to the
        // server to judge.
        const qlonglong v = textOf(sql_, toks_[num]).toLongLong(&ok);
        if (!ok || !isLogical(table, column)) return;
        // Keyed by the first token so that emitRange replaces sign and number together: in SET
        // aktiv = -1 the entry at the minus points to the 1 and is written as TRUE. Zero gives
        // FALSE, other numbers TRUE.
        logicals_.insert(first, {num, v != 0});
    }

    // The depth-0 items of (open, close) split at commas: [begin, end) pairs.
    std::vector<std::pair<qsizetype, qsizetype>> items(qsizetype open, qsizetype close) const {
        std::vector<std::pair<qsizetype, qsizetype>> out;
        int depth = 0;
        qsizetype from = open + 1;
        for (qsizetype k = open + 1; k < close; ++k) {
            if (toks_[k].kind == TokenKind::LParen)
                ++depth;
            else if (toks_[k].kind == TokenKind::RParen)
                --depth;
            else if (depth == 0 && toks_[k].kind == TokenKind::Comma) {
                out.emplace_back(from, k);
                from = k + 1;
            }
        }
        out.emplace_back(from, close);
        return out;
    }

    // INSERT INTO table (columns) VALUES (...) [, (...)]
    using AssignmentVisitor =
        std::function<void(qsizetype begin, qsizetype end, const QString& table, const QString& column)>;

    // Pairs the values of an INSERT with its columns by position and hands each pair to the
    // visitor; money and Boolean columns are both served this way. Without a column list, or with
    // a SELECT in place of VALUES, no pairs can be formed and nothing is visited.
    void findInsertLogicals(qsizetype insert, const AssignmentVisitor& visit) {
        const qsizetype n = toks_.size();
        const qsizetype into = nextSolid(insert + 1, n);
        if (into >= n || !isWord(sql_, toks_[into], QLatin1String("INTO"))) return;
        const qsizetype name = nextSolid(into + 1, n);
        if (!isName(name)) return;
        const QString table = textOf(sql_, toks_[name]).toString();
        const qsizetype open = nextSolid(name + 1, n);
        if (open >= n || toks_[open].kind != TokenKind::LParen) return;
        const qsizetype close = matchingParen(open, n);
        QStringList columns;
        for (const auto& [b, e] : items(open, close)) {
            const qsizetype c = nextSolid(b, e);
            // A column entry must be one single name. Anything else means that the statement is
            // not understood, and it is then left as written.
            if (!isName(c) || nextSolid(c + 1, e) < e) return;
            columns << tokenValue(sql_, toks_[c]);
        }
        qsizetype v = nextSolid(close + 1, n);
        if (v >= n || !isWord(sql_, toks_[v], QLatin1String("VALUES"))) return;
        // Walks the value rows of VALUES (1, 2), (3, 4). A row whose count differs from that of
        // the columns is skipped, as its pairs would be wrong; the others are still visited.
        for (v = nextSolid(v + 1, n); v < n && toks_[v].kind == TokenKind::LParen;) {
            const qsizetype end = matchingParen(v, n);
            const auto values = items(v, end);
            if (values.size() == size_t(columns.size()))
                for (size_t k = 0; k < values.size(); ++k)
                    visit(values[k].first, values[k].second, table, columns[qsizetype(k)]);
            v = nextSolid(end + 1, n);
            if (v >= n || toks_[v].kind != TokenKind::Comma) break;
            v = nextSolid(v + 1, n);
        }
    }

    // UPDATE table [alias] SET col = value, ... [FROM | WHERE | RETURNING ...]
    void findUpdateLogicals(qsizetype update, const AssignmentVisitor& visit) {
        // Finds the assignments of the SET list and calls the visitor with the tokens behind each
        // equals sign. One word between table and SET is accepted as an alias.
        const qsizetype n = toks_.size();
        const qsizetype name = nextSolid(update + 1, n);
        if (!isName(name)) return;
        const QString table = textOf(sql_, toks_[name]).toString();
        qsizetype set = nextSolid(name + 1, n);
        if (set < n && !isWord(sql_, toks_[set], QLatin1String("SET"))) set = nextSolid(set + 1, n); // alias
        if (set >= n || !isWord(sql_, toks_[set], QLatin1String("SET"))) return;
        // The end of the SET list.
        qsizetype stop = set + 1;
        int depth = 0;
        // The list ends at WHERE, FROM, RETURNING or a semicolon outside parentheses, so the WHERE
        // of a subquery used as a value does not cut it short.
        for (; stop < n; ++stop) {
            const Token& t = toks_[stop];
            if (t.kind == TokenKind::LParen)
                ++depth;
            else if (t.kind == TokenKind::RParen)
                --depth;
            else if (depth == 0 &&
                     (t.kind == TokenKind::Semicolon || isAnyWord(t, {"WHERE", "FROM", "RETURNING"})))
                break;
        }
        // SET takes the place of the opening parenthesis here: items starts behind the token it is
        // given. Commas in function calls are deeper and do not split.
        for (const auto& [b, e] : items(set, stop)) {
            qsizetype c = nextSolid(b, e);
            if (!isName(c)) continue;
            qsizetype eq = nextSolid(c + 1, e);
            if (eq < e && toks_[eq].kind == TokenKind::Operator &&
                textOf(sql_, toks_[eq]) == QLatin1String(".")) {
                c = nextSolid(eq + 1, e); // alias.column
                if (!isName(c)) continue;
                eq = nextSolid(c + 1, e);
            }
            if (eq >= e || toks_[eq].kind != TokenKind::Operator ||
                textOf(sql_, toks_[eq]) != QLatin1String("="))
                continue;
            visit(eq + 1, e, table, tokenValue(sql_, toks_[c]));
        }
    }
    // Counts over the whole statement and not per range, so nested subqueries get different names.
    int subqueryAliases_ = 0;

    bool isAnyWord(const Token& t, std::initializer_list<const char*> words) const {
        for (const char* w : words)
            if (isWord(sql_, t, QLatin1String(w))) return true;
        return false;
    }

    // The column definitions of a CREATE TABLE on PostgreSQL (see DialectOptions).
    void emitColumns(qsizetype begin, qsizetype end, Translated& r, bool withRowId = true) {
        std::vector<std::pair<qsizetype, qsizetype>> defs;
        qsizetype start = begin;
        // Splits the list at its outer commas; the range behind the last comma, or the whole list
        // when there is none, is added afterwards.
        for (const qsizetype comma : topLevelCommas(begin, end)) {
            defs.emplace_back(start, comma);
            start = comma + 1;
        }
        defs.emplace_back(start, end);
        QString autoColumn;
        bool hasRowId = false;
        for (size_t k = 0; k < defs.size(); ++k) {
            if (k > 0) r.sql += QLatin1Char(',');
            const auto [b, e] = defs[k];
            const qsizetype name = nextSolid(b, e);
            if (name >= e ||
                isAnyWord(toks_[name], {"CONSTRAINT", "PRIMARY", "UNIQUE", "FOREIGN", "CHECK", "EXCLUDE"})) {
                emitRange(b, e, r);
                continue;
            }
            // The table brings its own row identity column, so none is added at the end.
            if (tokenValue(sql_, toks_[name]).compare(QLatin1String(kRowIdColumn), Qt::CaseInsensitive) == 0)
                hasRowId = true;
            for (qsizetype i = b; i <= name; ++i)
                r.sql += textOf(sql_, toks_[i]);
            qsizetype type = nextSolid(name + 1, e);
            if (type >= e || toks_[type].kind != TokenKind::Identifier ||
                isAnyWord(toks_[type], {"PRIMARY", "NOT", "NULL", "DEFAULT", "UNIQUE", "REFERENCES", "CHECK",
                                        "COLLATE", "CONSTRAINT", "GENERATED"})) {
                // SQLite allows columns without a type. PostgreSQL does not, so the variant type
                // of the support schema is put in; constraints that follow the name are kept.
                r.sql += QLatin1String(" qz_fn.qz_variant");
                emitRange(name + 1, e, r);
                continue;
            }
            for (qsizetype i = name + 1; i < type; ++i)
                r.sql += textOf(sql_, toks_[i]);
            QString args; // "(n[, m])" as written
            qsizetype rest = type + 1;
            const qsizetype open = nextSolid(type + 1, e);
            if (open < e && toks_[open].kind == TokenKind::LParen) {
                const qsizetype close = matchingParen(open, e);
                for (qsizetype i = open; i <= close; ++i)
                    args += textOf(sql_, toks_[i]);
                rest = close + 1;
            }
            const QString u = textOf(sql_, toks_[type]).toString().toUpper();
            bool autoIncrement = false;
            // Looked for before the type is mapped, because the word decides the type although it
            // stands at the end of the definition.
            for (qsizetype i = rest; i < e; ++i)
                if (isWord(sql_, toks_[i], QLatin1String("AUTOINCREMENT"))) autoIncrement = true;
            bool logical = false;
            QString mapped;
            if (u == QLatin1String("AUTOINC")) {
                // AUTOINC includes the key, whereas a column with AUTOINCREMENT has PRIMARY KEY in
                // its own text and needs just the type: id INTEGER PRIMARY KEY AUTOINCREMENT
                // becomes id BIGSERIAL PRIMARY KEY, with the last word left out below.
                mapped = QStringLiteral("BIGSERIAL PRIMARY KEY");
                autoIncrement = true;
            } else if (autoIncrement) {
                mapped = QStringLiteral("BIGSERIAL");
            } else if (u == QLatin1String("CICHAR")) {
                // The length is kept and the collation makes comparisons ignore case. With the
                // default options CICHAR(20) becomes VARCHAR(20) COLLATE qz_nocase_de_de.
                mapped = QLatin1String("VARCHAR") + args + QLatin1String(" COLLATE ") + noCaseCollation_;
            } else if (u == QLatin1String("CHAR") || u == QLatin1String("CHARACTER") ||
                       u == QLatin1String("NCHAR") || u == QLatin1String("NVARCHAR")) {
                mapped = QLatin1String("VARCHAR") + args; // SQLite's CHAR is no fixed-width type either
            } else if (u == QLatin1String("MEMO") || u == QLatin1String("NMEMO") ||
                       u == QLatin1String("CLOB") || u == QLatin1String("LONGTEXT") ||
                       u == QLatin1String("NTEXT")) {
                mapped = QStringLiteral("TEXT");
            } else if (u == QLatin1String("SHORTINT") || u == QLatin1String("SHORT") ||
                       u == QLatin1String("TINYINT") || u == QLatin1String("INT2")) {
                mapped = QStringLiteral("SMALLINT");
            } else if (u == QLatin1String("INT") || u == QLatin1String("INT4") ||
                       u == QLatin1String("LONG") || u == QLatin1String("MEDIUMINT")) {
                mapped = QStringLiteral("INTEGER");
            } else if (u == QLatin1String("LARGEINT") || u == QLatin1String("INT8")) {
                mapped = QStringLiteral("BIGINT");
            } else if (u == QLatin1String("DOUBLE") || u == QLatin1String("FLOAT") ||
                       u == QLatin1String("REAL")) {
                mapped = QStringLiteral("DOUBLE PRECISION");
                const qsizetype p = nextSolid(rest, e);
                // The type may already be written as two words; the second is skipped here because
                // the mapped text contains it.
                if (p < e && isWord(sql_, toks_[p], QLatin1String("PRECISION"))) rest = p + 1;
            } else if (u == QLatin1String("MONEY") || u == QLatin1String("CURRENCY") ||
                       u == QLatin1String("CURDOUBLE")) {
                mapped = QStringLiteral("NUMERIC(19,4)"); // read back as Currency
            } else if (u == QLatin1String("LOGICAL") || u == QLatin1String("BIT") ||
                       u == QLatin1String("BOOL")) {
                mapped = QStringLiteral("BOOLEAN");
                logical = true;
            } else if (u == QLatin1String("BLOB") || u == QLatin1String("IMAGE") ||
                       u == QLatin1String("BINARY") || u == QLatin1String("VARBINARY") ||
                       u == QLatin1String("RAW") || u == QLatin1String("GRAPHIC")) {
                mapped = QStringLiteral("BYTEA");
            } else if (u == QLatin1String("MODTIME") || u == QLatin1String("DATETIME")) {
                mapped = QStringLiteral("TIMESTAMP");
            } else if (u == QLatin1String("GUID")) {
                mapped = QStringLiteral("VARCHAR(38)");
            } else {
                // Types without an entry above, such as NUMERIC(10,2) or DATE, keep their spelling
                // and their arguments.
                mapped = textOf(sql_, toks_[type]).toString() + args;
            }
            // The first auto-increment column is remembered, since the row identity is derived
            // from it at the end.
            if (autoIncrement && autoColumn.isEmpty()) autoColumn = textOf(sql_, toks_[name]).toString();
            r.sql += mapped;
            // The rest of the definition; a Boolean's numeric default becomes false / true.
            qsizetype from = rest;
            // from marks the first token not yet written. When a word has to be changed or left
            // out, the stretch before it is written and from moves behind it. So aktiv LOGICAL
            // DEFAULT 1 becomes aktiv BOOLEAN DEFAULT true.
            for (qsizetype i = rest; i < e; ++i) {
                if (isWord(sql_, toks_[i], QLatin1String("AUTOINCREMENT"))) {
                    emitRange(from, i, r);
                    from = i + 1;
                } else if (logical && isWord(sql_, toks_[i], QLatin1String("DEFAULT"))) {
                    const qsizetype v = nextSolid(i + 1, e);
                    if (v < e && toks_[v].kind == TokenKind::Number) {
                        emitRange(from, i, r);
                        r.sql += textOf(sql_, toks_[v]).toDouble() != 0 ? QLatin1String("DEFAULT true")
                                                                        : QLatin1String("DEFAULT false");
                        from = v + 1;
                        i = v;
                    }
                }
            }
            emitRange(from, e, r);
        }
        // Without an own row identity one is added to a new table. With an auto-increment column
        // id it is generated from id, so both hold the same number, as on SQLite, where an integer
        // key is the row id. Otherwise an identity column counts by itself.
        if (hasRowId || !withRowId) return;
        if (!autoColumn.isEmpty())
            r.sql += QStringLiteral(", %1 BIGINT GENERATED ALWAYS AS (%2) STORED UNIQUE NOT NULL")
                         .arg(QLatin1String(kRowIdColumn), autoColumn);
        else
            r.sql += QStringLiteral(", %1 BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE NOT NULL")
                         .arg(QLatin1String(kRowIdColumn));
    }

    // The first token from i on that is neither blank nor comment, or end when there is none.
    // Callers compare the result with end before they use the token.
    qsizetype nextSolid(qsizetype i, qsizetype end) const {
        while (i < end && isBlank(toks_[i].kind))
            ++i;
        return i;
    }

    // The commas of [begin, end) outside any parentheses, in order.
    std::vector<qsizetype> topLevelCommas(qsizetype begin, qsizetype end) const {
        std::vector<qsizetype> commas;
        int depth = 0;
        for (qsizetype i = begin; i < end; ++i) {
            if (toks_[i].kind == TokenKind::LParen)
                ++depth;
            else if (toks_[i].kind == TokenKind::RParen)
                --depth;
            else if (toks_[i].kind == TokenKind::Comma && depth == 0)
                commas.push_back(i);
        }
        return commas;
    }

    // open must be the index of an opening parenthesis. The search stays below end, so a partner
    // lying outside the given range counts as missing and raises the syntax error.
    qsizetype matchingParen(qsizetype open, qsizetype end) const {
        int depth = 0;
        for (qsizetype i = open; i < end; ++i) {
            if (toks_[i].kind == TokenKind::LParen)
                ++depth;
            else if (toks_[i].kind == TokenKind::RParen && --depth == 0)
                return i;
        }
        syntaxError(QStringLiteral("unbalanced parenthesis"), sql_, toks_[open].pos);
    }

    // Must be called in the order of the output. Each occurrence gets its own entry, even for a
    // repeated name: ":a = x OR :a = y" gives the names a, a and on PostgreSQL the markers $1 and
    // $2. The number is the size of the list after the name was added.
    void emitMarker(const QString& name, Translated& r) {
        r.paramNames << name;
        if (target_ == Target::PostgreSQL)
            r.sql += QLatin1Char('$') + QString::number(r.paramNames.size());
        else
            r.sql += QLatin1Char('?');
    }

    // Maps the ODBC type names to types of the target; other names are returned as written. On
    // PostgreSQL a time stamp keeps its own type, while on SQLite it is text like the other
    // character types. The whole-number conversions by qz_int are taken out in emitCast before
    // this is asked.
    QString mappedType(const QString& t) const {
        const QString u = t.toUpper();
        const bool pg = target_ == Target::PostgreSQL;
        if (u == QLatin1String("SQL_CHAR") || u == QLatin1String("SQL_VARCHAR") ||
            u == QLatin1String("SQL_WCHAR") || u == QLatin1String("SQL_WVARCHAR") ||
            u == QLatin1String("SQL_LONGVARCHAR") || u == QLatin1String("SQL_WLONGVARCHAR") ||
            u == QLatin1String("SQL_TIME") || u == QLatin1String("SQL_TIMESTAMP") ||
            u == QLatin1String("SQL_GUID"))
            return pg && u == QLatin1String("SQL_TIMESTAMP") ? QStringLiteral("TIMESTAMP")
                                                             : QStringLiteral("TEXT");
        if (u == QLatin1String("SQL_INTEGER") || u == QLatin1String("SQL_SMALLINT") ||
            u == QLatin1String("SQL_TINYINT") || u == QLatin1String("SQL_BIT"))
            return QStringLiteral("INTEGER");
        if (u == QLatin1String("SQL_BIGINT"))
            return pg ? QStringLiteral("BIGINT") : QStringLiteral("INTEGER");
        if (u == QLatin1String("SQL_DOUBLE") || u == QLatin1String("SQL_FLOAT") ||
            u == QLatin1String("SQL_REAL") || u == QLatin1String("SQL_NUMERIC") ||
            u == QLatin1String("SQL_DECIMAL") || u == QLatin1String("SQL_MONEY"))
            return pg ? QStringLiteral("DOUBLE PRECISION") : QStringLiteral("REAL");
        if (u == QLatin1String("SQL_BINARY") || u == QLatin1String("SQL_VARBINARY") ||
            u == QLatin1String("SQL_LONGVARBINARY"))
            return pg ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
        if (u == QLatin1String("SQL_DATE")) return QStringLiteral("DATE");
        return t;
    }

    // CAST(expr AS type) with the ADS type names mapped; SQL_DATE truncates to the date.
    void emitCast(qsizetype exprBegin, qsizetype exprEnd, qsizetype typeBegin, qsizetype typeEnd,
                  Translated& r) {
        // Blanks around the expression are dropped, so "CAST( a AS ..." does not carry them into
        // the new call. Comments stay.
        while (exprBegin < exprEnd && toks_[exprBegin].kind == TokenKind::Space)
            ++exprBegin;
        while (exprEnd > exprBegin && toks_[exprEnd - 1].kind == TokenKind::Space)
            --exprEnd;
        QString type;
        for (qsizetype i = typeBegin; i < typeEnd; ++i)
            if (!isBlank(toks_[i].kind)) type += textOf(sql_, toks_[i]);
        type = type.trimmed();
        if (type.isEmpty())
            syntaxError(QStringLiteral("missing type in CONVERT/CAST"), sql_, toks_[exprBegin].pos);
        // On SQLite CONVERT(d, SQL_DATE) becomes date(d), which cuts off the time. A CAST to DATE
        // would there be a numeric conversion and turn 2024-03-05 into 2024.
        if (type.compare(QLatin1String("SQL_DATE"), Qt::CaseInsensitive) == 0 && target_ == Target::SQLite) {
            r.sql += QLatin1String("date(");
            emitRange(exprBegin, exprEnd, r);
            r.sql += QLatin1Char(')');
            return;
        }
        const QString u = type.toUpper();
        if (u == QLatin1String("SQL_INTEGER") || u == QLatin1String("SQL_SMALLINT") ||
            u == QLatin1String("SQL_TINYINT") || u == QLatin1String("SQL_BIGINT")) {
            // The ODBC conversion cuts the fraction; a text that is no number is an error.
            r.sql +=
                target_ == Target::PostgreSQL ? QLatin1String("qz_fn.qz_int(") : QLatin1String("qz_int(");
            emitRange(exprBegin, exprEnd, r);
            r.sql += QLatin1Char(')');
            return;
        }
        const QString mapped = mappedType(type);
        // Tested on the mapped type, so SQL_CHAR, SQL_VARCHAR and a plain TEXT take this way
        // alike. On SQLite the same conversion is an ordinary CAST to TEXT.
        if (target_ == Target::PostgreSQL && mapped == QLatin1String("TEXT")) {
            // Text of a time stamp as SQLite stores it ("2024-03-05 13:45:10.000").
            r.sql += QLatin1String("qz_fn.qz_char(");
            emitRange(exprBegin, exprEnd, r);
            r.sql += QLatin1Char(')');
            return;
        }
        r.sql += QLatin1String("CAST(");
        emitRange(exprBegin, exprEnd, r);
        r.sql += QLatin1String(" AS ") + mapped + QLatin1Char(')');
    }

    // Writes the tokens from begin up to end, applying the planned changes and replacing the words
    // that differ between the databases. Parentheses and rewritten calls are handled by calling it
    // again for their inside, which gives each nesting level its own pending LIMIT. A step that
    // uses several tokens leaves i on the last of them, and the loop then goes on behind it.
    void emitRange(qsizetype begin, qsizetype end, Translated& r) {
        // A pending LIMIT of a "SELECT TOP" in this scope, emitted at its end.
        QString limitText;
        QString limitParam;
        bool limitIsParam = false;
        bool hasLimit = false;
        QString offsetText;
        bool hasOffset = false, offsetIsParam = false;
        QString offsetParam;

        // SELECT TOP 5 a FROM t ORDER BY a has its number at the front, but LIMIT belongs at the
        // end, so it is held back until the scope ends. This also means that a parameter in TOP
        // gets its marker, and its place in paramNames, after those of the WHERE clause.
        auto flushLimit = [&]() {
            if (!hasLimit) return;
            r.sql += QLatin1String(" LIMIT ");
            if (limitIsParam)
                emitMarker(limitParam, r);
            else
                r.sql += limitText;
            if (hasOffset) {
                r.sql += QLatin1String(" OFFSET ");
                if (offsetIsParam) {
                    // START AT counts from 1 and OFFSET from 0. The value of a parameter is not
                    // known yet, so the statement subtracts the 1 itself.
                    r.sql += QLatin1Char('(');
                    emitMarker(offsetParam, r);
                    r.sql += QLatin1String(" - 1)");
                } else {
                    r.sql += offsetText;
                }
            }
            hasLimit = hasOffset = false;
        };

        const bool pg = target_ == Target::PostgreSQL;
        // The last solid token of this range, or -1 at its start. Its value before the current
        // token shows the context: whether a minus is a sign, or whether a parenthesis follows
        // FROM.
        qsizetype lastSolid = -1;
        for (qsizetype i = begin; i < end; ++i) {
            if (!logicals_.isEmpty()) {
                const auto l = logicals_.constFind(i);
                if (l != logicals_.constEnd()) {
                    // The literal is replaced including its sign; i moves to the number, so
                    // neither token is written again.
                    r.sql += l->second ? QLatin1String("TRUE") : QLatin1String("FALSE");
                    i = l->first;
                    lastSolid = i;
                    continue;
                }
            }
            if (!before_.isEmpty()) {
                const auto b = before_.constFind(i);
                if (b != before_.constEnd()) r.sql += *b;
            }
            if (!operators_.isEmpty() && operators_.contains(i)) {
                // Blanks before the operator are removed and a blank after it is skipped, so that
                // a + 1 turns into qz_add(a, 1) and not into "a , 1".
                while (r.sql.endsWith(QLatin1Char(' ')))
                    r.sql.chop(1);
                r.sql += QLatin1String(operators_.value(i));
                lastSolid = i;
                if (i + 1 < end && toks_[i + 1].kind == TokenKind::Space) ++i;
                continue;
            }
            const Token& t = toks_[i];
            const qsizetype prevSolid = lastSolid;
            if (!isBlank(t.kind)) lastSolid = i;
            struct AfterGuard { // text planned after the last token this step writes
                Translator* self;
                Translated& out;
                qsizetype& at;
                // Runs when the step ends, also after a break, but before the loop adds one. As it
                // refers to i itself, a step that jumped to a closing parenthesis gets the text
                // planned for that parenthesis, such as a collation behind a function.
                ~AfterGuard() {
                    if (self->after_.isEmpty()) return;
                    const auto a = self->after_.constFind(at);
                    if (a != self->after_.constEnd()) out.sql += *a;
                }
            } afterGuard{this, r, i};
            switch (t.kind) {
            case TokenKind::Comment: {
                const QStringView s = textOf(sql_, t);
                if (s.startsWith(QLatin1String("//")))
                    r.sql += QLatin1String("--") + s.mid(2).toString();
                else
                    r.sql += s;
                break;
            }
            case TokenKind::Parameter:
                emitMarker(tokenValue(sql_, t), r);
                break;
            case TokenKind::LParen: {
                const qsizetype open = i;
                const qsizetype close = matchingParen(i, end);
                r.sql += QLatin1Char('(');
                // The recursive call writes a LIMIT of the subquery before its closing
                // parenthesis. The same indices are used inside, so plans made for inner tokens
                // apply there too.
                emitRange(i + 1, close, r);
                r.sql += QLatin1Char(')');
                i = close;
                lastSolid = close;
                // PostgreSQL wants a name for a subquery in FROM; SQLite does without.
                if (pg && prevSolid >= 0 && isAnyWord(toks_[prevSolid], {"FROM", "JOIN"})) {
                    const qsizetype inner = nextSolid(open + 1, close);
                    const qsizetype after = nextSolid(close + 1, end);
                    const bool select = inner < close && isAnyWord(toks_[inner], {"SELECT", "WITH"});
                    // A name behind the parenthesis, or the word AS, means that the subquery is
                    // named already. Words that begin the next clause or join are no names and are
                    // excluded.
                    const bool named =
                        after < end &&
                        (toks_[after].kind == TokenKind::QuotedIdentifier ||
                         (toks_[after].kind == TokenKind::Identifier &&
                          !isAnyWord(toks_[after],
                                     {"WHERE",     "GROUP",   "ORDER", "HAVING", "LIMIT",  "UNION", "EXCEPT",
                                      "INTERSECT", "JOIN",    "LEFT",  "RIGHT",  "INNER",  "OUTER", "CROSS",
                                      "FULL",      "NATURAL", "ON",    "WINDOW", "OFFSET", "FETCH", "FOR"})));
                    // FROM (SELECT 1) becomes FROM (SELECT 1) AS qz_sub1. The inside has been
                    // written by now, so an inner subquery has the lower number.
                    if (select && !named) r.sql += QStringLiteral(" AS qz_sub%1").arg(++subqueryAliases_);
                }
                break;
            }
            case TokenKind::Semicolon:
                // A semicolon ends the statement, so the held-back LIMIT must be written in front
                // of it.
                flushLimit();
                r.sql += QLatin1Char(';');
                break;
            case TokenKind::QuotedIdentifier:
                // [name] is a quoted name on both (the server knows only "name").
                if (pg && textOf(sql_, t).startsWith(QLatin1Char('[')))
                    r.sql += quoteIdentifier(tokenValue(sql_, t));
                else
                    r.sql += textOf(sql_, t);
                break;
            case TokenKind::Identifier: {
                const QStringView w = textOf(sql_, t);
                if (w.compare(QLatin1String("POSITION"), Qt::CaseInsensitive) == 0) {
                    // POSITION(x IN y) is LOCATE(x, y): binary on both, also on case-insensitive columns.
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        qsizetype in = -1;
                        // Looks for the IN that separates the two arguments. Parentheses are
                        // jumped, as an IN inside them belongs to an inner expression. If there is
                        // none, the word is written unchanged.
                        for (qsizetype k = open + 1; k < close; ++k) {
                            if (toks_[k].kind == TokenKind::LParen) {
                                k = matchingParen(k, close);
                                continue;
                            }
                            if (isWord(sql_, toks_[k], QLatin1String("IN"))) {
                                in = k;
                                break;
                            }
                        }
                        if (in >= 0) {
                            r.sql += QLatin1String("locate(");
                            // POSITION('a' IN name) becomes locate('a', name). The blank before IN
                            // has been written with the first argument and is removed before the
                            // comma.
                            emitRange(nextSolid(open + 1, in), in, r);
                            while (r.sql.endsWith(QLatin1Char(' ')))
                                r.sql.chop(1);
                            r.sql += QLatin1String(", ");
                            emitRange(nextSolid(in + 1, close), close, r);
                            r.sql += QLatin1Char(')');
                            i = close;
                            lastSolid = close;
                            break;
                        }
                    }
                }
                if (pg && w.compare(QLatin1String("IFNULL"), Qt::CaseInsensitive) == 0) {
                    // IFNULL(x, 0) on a LOGICAL column (as the ERP writes it): the number is the
                    // truth value 0 / 1 stands for.
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        const std::vector<qsizetype> commas = topLevelCommas(open + 1, close);
                        // Applies to two arguments of which the second is a whole number, perhaps
                        // with a sign. Then just the function's name is exchanged: IFNULL(aktiv,
                        // 0) becomes qz_fn.qz_ifnull_int(aktiv, 0), the arguments being written by
                        // the following steps. Other uses keep their name.
                        if (commas.size() == 1) {
                            qsizetype v = nextSolid(commas[0] + 1, close);
                            if (isSign(v)) v = nextSolid(v + 1, close);
                            if (v < close && toks_[v].kind == TokenKind::Number &&
                                nextSolid(v + 1, close) == close &&
                                !textOf(sql_, toks_[v]).contains(QLatin1Char('.'))) {
                                r.sql += QLatin1String("qz_fn.qz_ifnull_int");
                                break;
                            }
                        }
                    }
                }
                if (pg && !createTable_ && w.compare(QLatin1String("CHAR"), Qt::CaseInsensitive) == 0 &&
                    !(prevSolid >= 0 && isWord(sql_, toks_[prevSolid], QLatin1String("AS")))) {
                    // Only with a parenthesis is CHAR the function; the arguments follow through
                    // the normal path. After AS it names a type and is kept.
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        r.sql += QLatin1String("chr"); // CHAR(65) is the character with that code
                        break;
                    }
                }
                if (w.compare(QLatin1String("SELECT"), Qt::CaseInsensitive) == 0) {
                    r.sql += w;
                    // [DISTINCT | ALL] TOP n [START AT m]
                    qsizetype j = nextSolid(i + 1, end);
                    qsizetype afterModifier = i;
                    if (j < end && (isWord(sql_, toks_[j], QLatin1String("DISTINCT")) ||
                                    isWord(sql_, toks_[j], QLatin1String("ALL")))) {
                        afterModifier = j;
                        j = nextSolid(j + 1, end);
                    }
                    if (j < end && isWord(sql_, toks_[j], QLatin1String("TOP"))) {
                        // DISTINCT or ALL stays directly behind SELECT. TOP itself and its number
                        // are left out of the text and kept for the end of the scope.
                        for (qsizetype k = i + 1; k <= afterModifier; ++k)
                            r.sql += textOf(sql_, toks_[k]);
                        const qsizetype v = nextSolid(j + 1, end);
                        if (v >= end ||
                            (toks_[v].kind != TokenKind::Number && toks_[v].kind != TokenKind::Parameter))
                            syntaxError(QStringLiteral("TOP needs a number"), sql_, toks_[j].pos);
                        flushLimit();
                        hasLimit = true;
                        limitIsParam = toks_[v].kind == TokenKind::Parameter;
                        if (limitIsParam)
                            limitParam = tokenValue(sql_, toks_[v]);
                        else
                            limitText = textOf(sql_, toks_[v]).toString();
                        // Moves to the number behind TOP, or further on to the number of START AT,
                        // so the loop continues with the select list.
                        i = v;
                        const qsizetype s1 = nextSolid(v + 1, end);
                        if (s1 < end && isWord(sql_, toks_[s1], QLatin1String("START"))) {
                            const qsizetype s2 = nextSolid(s1 + 1, end);
                            const qsizetype s3 = nextSolid(s2 + 1, end);
                            if (s2 >= end || !isWord(sql_, toks_[s2], QLatin1String("AT")) || s3 >= end ||
                                (toks_[s3].kind != TokenKind::Number &&
                                 toks_[s3].kind != TokenKind::Parameter))
                                syntaxError(QStringLiteral("START AT needs a number"), sql_, toks_[s1].pos);
                            hasOffset = true;
                            offsetIsParam = toks_[s3].kind == TokenKind::Parameter;
                            if (offsetIsParam) {
                                offsetParam = tokenValue(sql_, toks_[s3]);
                            } else {
                                // A written number is checked and reduced at once: START AT 11
                                // becomes OFFSET 10. Zero and numbers that are not whole are
                                // refused, since the first row has the number 1.
                                bool ok = false;
                                const qlonglong start = textOf(sql_, toks_[s3]).toLongLong(&ok);
                                if (!ok || start < 1)
                                    syntaxError(QStringLiteral("START AT needs a positive number"), sql_,
                                                toks_[s3].pos);
                                offsetText = QString::number(start - 1);
                            }
                            i = s3;
                        }
                    }
                    break;
                }
                if (w.compare(QLatin1String("LASTAUTOINC"), Qt::CaseInsensitive) == 0) {
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        // The arguments are dropped: both replacements answer for the current
                        // session and take none.
                        const qsizetype close = matchingParen(open, end);
                        r.sql += target_ == Target::PostgreSQL ? QLatin1String("pg_temp.qz_lastval()")
                                                               : QLatin1String("last_insert_rowid()");
                        i = close;
                        break;
                    }
                }
                if (w.compare(QLatin1String("CONVERT"), Qt::CaseInsensitive) == 0) {
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        const std::vector<qsizetype> commas = topLevelCommas(open + 1, close);
                        // The type is the last argument, so the last outer comma is the separator.
                        // Commas within parentheses, as in CONVERT(IFNULL(a, b), SQL_CHAR), are
                        // not among them.
                        const qsizetype comma = commas.empty() ? -1 : commas.back();
                        if (comma < 0) syntaxError(QStringLiteral("CONVERT needs a type"), sql_, t.pos);
                        emitCast(open + 1, comma, comma + 1, close, r);
                        i = close;
                        break;
                    }
                }
                if (w.compare(QLatin1String("CAST"), Qt::CaseInsensitive) == 0) {
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        qsizetype as = -1;
                        int depth = 0;
                        // Searches for AS outside inner parentheses, because an inner CAST has an
                        // AS of its own. Without one the word is written as it stands and the
                        // database reports what is wrong.
                        for (qsizetype k = open + 1; k < close; ++k) {
                            if (toks_[k].kind == TokenKind::LParen)
                                ++depth;
                            else if (toks_[k].kind == TokenKind::RParen)
                                --depth;
                            else if (depth == 0 && isWord(sql_, toks_[k], QLatin1String("AS")))
                                as = k;
                        }
                        if (as >= 0) {
                            emitCast(open + 1, as, as + 1, close, r);
                            i = close;
                            break;
                        }
                    }
                }
                if (w.compare(QLatin1String("LEFT"), Qt::CaseInsensitive) == 0 ||
                    w.compare(QLatin1String("RIGHT"), Qt::CaseInsensitive) == 0) {
                    // LEFT( and RIGHT( are the text functions; the words alone start joins.
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        // On SQLite the functions are called qz_left and qz_right; PostgreSQL has
                        // functions with the written names. The parenthesis is handled by the next
                        // step.
                        r.sql += target_ == Target::PostgreSQL
                                     ? w.toString()
                                     : QLatin1String("qz_") + w.toString().toLower();
                        break;
                    }
                }
                if (pg && w.compare(QLatin1String("LIKE"), Qt::CaseInsensitive) == 0) {
                    // On PostgreSQL a LIKE 'x%' becomes a COLLATE "und-x-icu" ILIKE 'x%' with the
                    // default options. ILIKE ignores case as SQLite's LIKE does, and the
                    // collation, which applies to the operand before it, decides how letters fold.
                    r.sql += QLatin1String("COLLATE ") + textCollation_ + QLatin1String(" ILIKE");
                    break;
                }
                if (pg && w.compare(QLatin1String("NOT"), Qt::CaseInsensitive) == 0) {
                    // NOT LIKE has to be handled as a pair. The collation must follow the operand
                    // directly, so it comes before NOT; handling LIKE alone would place it between
                    // the two words.
                    const qsizetype like = nextSolid(i + 1, end);
                    if (like < end && isWord(sql_, toks_[like], QLatin1String("LIKE"))) {
                        r.sql += QLatin1String("COLLATE ") + textCollation_ + QLatin1String(" NOT ILIKE");
                        i = like;
                        lastSolid = like;
                        break;
                    }
                }
                if (pg && w.compare(QLatin1String("COLLATE"), Qt::CaseInsensitive) == 0) {
                    const qsizetype c = nextSolid(i + 1, end);
                    // Both spellings of the case-insensitive collation are replaced by the one set
                    // for the connection. Other collation names pass unchanged.
                    if (c < end && (isWord(sql_, toks_[c], QLatin1String("NOCASE")) ||
                                    isWord(sql_, toks_[c], QLatin1String("QZ_NOCASE")))) {
                        r.sql += QLatin1String("COLLATE ") + noCaseCollation_;
                        i = c;
                        lastSolid = c;
                        break;
                    }
                }
                if (pg && (w.compare(QLatin1String("LOWER"), Qt::CaseInsensitive) == 0 ||
                           w.compare(QLatin1String("UPPER"), Qt::CaseInsensitive) == 0 ||
                           w.compare(QLatin1String("LCASE"), Qt::CaseInsensitive) == 0 ||
                           w.compare(QLatin1String("UCASE"), Qt::CaseInsensitive) == 0)) {
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        // Case folds by the rules of the connection's locale.
                        const qsizetype close = matchingParen(open, end);
                        const bool up = w.compare(QLatin1String("UPPER"), Qt::CaseInsensitive) == 0 ||
                                        w.compare(QLatin1String("UCASE"), Qt::CaseInsensitive) == 0;
                        // (As text: SQLite folds the text of a number as well.)
                        r.sql += up ? QLatin1String("upper(CAST((") : QLatin1String("lower(CAST((");
                        emitRange(open + 1, close, r);
                        r.sql += QLatin1String(") AS TEXT) COLLATE ") + textCollation_ + QLatin1Char(')');
                        i = close;
                        lastSolid = close;
                        break;
                    }
                }
                if (pg && w.compare(QLatin1String("GROUP_CONCAT"), Qt::CaseInsensitive) == 0) {
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        const std::vector<qsizetype> commas = topLevelCommas(open + 1, close);
                        const qsizetype comma = commas.empty() ? -1 : commas.front();
                        qsizetype argBegin = nextSolid(open + 1, close);
                        // string_agg needs text and a separator, while GROUP_CONCAT takes other
                        // values and uses a comma by default. GROUP_CONCAT(DISTINCT name) thus
                        // becomes string_agg(DISTINCT CAST(name AS TEXT), ','). DISTINCT has to be
                        // written before the CAST, as it belongs to the call and not to the
                        // expression.
                        r.sql += QLatin1String("string_agg(");
                        if (argBegin < close && isWord(sql_, toks_[argBegin], QLatin1String("DISTINCT"))) {
                            r.sql += QLatin1String("DISTINCT ");
                            argBegin = nextSolid(argBegin + 1, close);
                        }
                        r.sql += QLatin1String("CAST(");
                        emitRange(argBegin, comma < 0 ? close : comma, r);
                        r.sql += QLatin1String(" AS TEXT), ");
                        if (comma < 0)
                            r.sql += QLatin1String("','");
                        else
                            emitRange(comma + 1, close, r);
                        r.sql += QLatin1Char(')');
                        i = close;
                        lastSolid = close;
                        break;
                    }
                }
                if (w.startsWith(QLatin1String("SQL_TSI_"), Qt::CaseInsensitive)) {
                    // The interval names become text literals in capitals, SQL_TSI_DAY for example
                    // 'SQL_TSI_DAY'. Left bare, they would be read as column names.
                    r.sql += quoteString(w.toString().toUpper());
                    break;
                }
                if (createTable_ && w.compare(QLatin1String("AUTOINC"), Qt::CaseInsensitive) == 0) {
                    // Reached with SQLite for each such column. On PostgreSQL a column list goes
                    // through emitColumns instead, which maps the type itself.
                    r.sql += target_ == Target::PostgreSQL
                                 ? QLatin1String("BIGSERIAL PRIMARY KEY")
                                 : QLatin1String("INTEGER PRIMARY KEY AUTOINCREMENT");
                    break;
                }
                if (createTable_ && w.compare(QLatin1String("CICHAR"), Qt::CaseInsensitive) == 0) {
                    // The length must be written before the collation, so the parenthesis is
                    // handled here and not left to the next step. On SQLite CICHAR(20) becomes
                    // VARCHAR(20) COLLATE QZ_NOCASE.
                    r.sql += QLatin1String("VARCHAR");
                    const qsizetype open = nextSolid(i + 1, end);
                    if (open < end && toks_[open].kind == TokenKind::LParen) {
                        const qsizetype close = matchingParen(open, end);
                        r.sql += QLatin1Char('(');
                        emitRange(open + 1, close, r);
                        r.sql += QLatin1Char(')');
                        i = close;
                    }
                    r.sql += target_ == Target::PostgreSQL ? QLatin1String(" COLLATE \"und-x-icu\"")
                                                           : QLatin1String(" COLLATE QZ_NOCASE");
                    break;
                }
                r.sql += w;
                break;
            }
            case TokenKind::Operator: {
                // PostgreSQL: "-:n" names no type for the parameter; "(0 - :n)" takes the value's.
                const qsizetype param = nextSolid(i + 1, end);
                if (pg && textOf(sql_, t) == QLatin1String("-") && param < end &&
                    toks_[param].kind == TokenKind::Parameter &&
                    (prevSolid < 0 || !(toks_[prevSolid].kind == TokenKind::Number ||
                                        toks_[prevSolid].kind == TokenKind::String ||
                                        toks_[prevSolid].kind == TokenKind::Parameter ||
                                        toks_[prevSolid].kind == TokenKind::RParen ||
                                        toks_[prevSolid].kind == TokenKind::QuotedIdentifier ||
                                        (toks_[prevSolid].kind == TokenKind::Identifier &&
                                         (!isKeyword(textOf(sql_, toks_[prevSolid])) ||
                                          isWord(sql_, toks_[prevSolid], QLatin1String("END"))))))) {
                    r.sql += QLatin1String("(0 - ");
                    emitMarker(tokenValue(sql_, toks_[param]), r);
                    r.sql += QLatin1Char(')');
                    i = param;
                    lastSolid = param;
                    break;
                }
                r.sql += textOf(sql_, t);
                break;
            }
            default:
                r.sql += textOf(sql_, t);
                break;
            }
        }
        // The scope is complete, so a LIMIT still held back goes here: at the end of the
        // statement, or before the closing parenthesis that the caller writes.
        flushLimit();
    }
};

} // namespace

// With default options there are no column lookups, so the rules for money, Boolean and
// case-insensitive columns are not applied. The rewrites that need just the text of the statement
// are.
Translated translate(const QString& sql, Target target) {
    return Translator(sql, target, DialectOptions()).run();
}

Translated translate(const QString& sql, Target target, const DialectOptions& options) {
    return Translator(sql, target, options).run();
}

// Cuts a script at its semicolons and returns the statements without them. As the tokenizer does
// the cutting, semicolons in strings, quoted names and comments do not separate. The body of a
// CREATE TRIGGER contains semicolons of its own, so there the depth of its blocks is followed and
// only a semicolon at depth 0 ends the statement.
QStringList splitScript(const QString& script) {
    const std::vector<Token> toks = tokenize(script);
    QStringList out;
    qsizetype stmtStart = 0;
    int blockDepth = 0;
    bool trigger = false;
    int solidCount = 0; // solid tokens seen in the current statement
    QString firstWords;

    // Keeps the statement if it has more than blanks and comments, and resets what was learnt
    // about it, so a trigger does not influence the statement behind it.
    auto finish = [&](qsizetype endPos) {
        const QString s = script.mid(stmtStart, endPos - stmtStart).trimmed();
        if (!isBlankStatement(s)) out << s;
        blockDepth = 0;
        trigger = false;
        solidCount = 0;
        firstWords.clear();
    };

    for (const Token& t : toks) {
        if (isBlank(t.kind)) continue;
        if (t.kind == TokenKind::Semicolon && blockDepth == 0) {
            finish(t.pos);
            stmtStart = t.pos + 1;
            continue;
        }
        // The first three words are enough to recognise a trigger, since TEMP may stand in
        // between. Outside a trigger BEGIN is not counted: "BEGIN; DELETE FROM t; COMMIT" gives
        // three statements.
        if (solidCount < 3 && t.kind == TokenKind::Identifier) {
            firstWords += textOf(script, t).toString().toUpper() + QLatin1Char(' ');
            if (firstWords == QLatin1String("CREATE TRIGGER ") ||
                firstWords == QLatin1String("CREATE TEMP TRIGGER ") ||
                firstWords == QLatin1String("CREATE TEMPORARY TRIGGER "))
                trigger = true;
        }
        ++solidCount;
        if (trigger && t.kind == TokenKind::Identifier) {
            // CASE is counted because it is closed by END too. Without it the END of a CASE
            // expression would close the trigger's block early and the next semicolon would cut
            // the body in two.
            if (isWord(script, t, QLatin1String("BEGIN")) || isWord(script, t, QLatin1String("CASE")))
                ++blockDepth;
            else if (isWord(script, t, QLatin1String("END")) && blockDepth > 0)
                --blockDepth;
        }
    }
    // The text behind the last semicolon is a statement as well; if it is blank, finish drops it.
    finish(script.size());
    return out;
}

// True for text of blanks, comments and semicolons, including empty text. The text is tokenized,
// so an unterminated comment raises instead of giving an answer.
bool isBlankStatement(const QString& sql) {
    for (const Token& t : tokenize(sql))
        if (!isBlank(t.kind) && t.kind != TokenKind::Semicolon) return false;
    return true;
}

// The distinct names in the order of their first use, compared without case and kept in the first
// spelling: ":Nr, :nr, :x" gives Nr and x. Question marks have no name and are left out. This
// differs from Translated::paramNames, which has an entry for each marker.
QStringList parameterNames(const QString& sql) {
    QStringList names;
    for (const Token& t : tokenize(sql)) {
        if (t.kind != TokenKind::Parameter) continue;
        const QString n = tokenValue(sql, t);
        if (n.isEmpty()) continue;
        bool seen = false;
        for (const QString& m : names)
            if (m.compare(n, Qt::CaseInsensitive) == 0) seen = true;
        if (!seen) names << n;
    }
    return names;
}

// The first word in capitals, skipping blanks, comments and opening parentheses, so "(SELECT 1)"
// gives SELECT. If something other than a word comes first, or nothing at all, the result is
// empty.
QString leadingKeyword(const QString& sql) {
    for (const Token& t : tokenize(sql)) {
        if (isBlank(t.kind) || t.kind == TokenKind::LParen) continue;
        if (t.kind == TokenKind::Identifier) return textOf(sql, t).toString().toUpper();
        return QString();
    }
    return QString();
}

bool changesTables(const QString& sql) {
    // Asked of every statement a session runs: the first word is read directly, the tokenizer
    // only serves a statement that starts with a comment.
    QStringView t = QStringView(sql).trimmed();
    while (t.startsWith(QLatin1Char('('))) t = t.mid(1).trimmed();
    qsizetype n = 0;
    while (n < t.size() && t[n].isLetter())
        ++n;
    // The count is 0 when the text does not begin with a letter, as with a leading comment. For
    // "create index i" the first 6 letters are taken and compared as CREATE.
    const QString first = n > 0 ? t.left(n).toString().toUpper() : leadingKeyword(sql);
    return first == QLatin1String("CREATE") || first == QLatin1String("ALTER") || first == QLatin1String("DROP");
}

// Reads EXECUTE PROCEDURE name(arguments) into its parts. Statements that do not begin with
// EXECUTE or EXEC give nullopt and can be treated as ordinary SQL; once the first word fits, an
// error in the rest raises EDatabaseError. The word PROCEDURE and the argument list may be
// missing.
std::optional<ProcedureCall> parseProcedureCall(const QString& sql) {
    const std::vector<Token> all = tokenize(sql);
    std::vector<Token> toks;
    for (const Token& t : all)
        if (!isBlank(t.kind)) toks.push_back(t);
    size_t i = 0;
    // Gives the token with the index k or null behind the last one, so the tests below can look
    // ahead without checking the size.
    auto at = [&](size_t k) -> const Token* { return k < toks.size() ? &toks[k] : nullptr; };
    if (!at(0) ||
        !(isWord(sql, toks[0], QLatin1String("EXECUTE")) || isWord(sql, toks[0], QLatin1String("EXEC"))))
        return std::nullopt;
    i = 1;
    if (at(i) && isWord(sql, toks[i], QLatin1String("PROCEDURE"))) ++i;
    const Token* nameTok = at(i);
    if (!nameTok || (nameTok->kind != TokenKind::Identifier && nameTok->kind != TokenKind::QuotedIdentifier))
        throw EDatabaseError(QStringLiteral("Procedure name missing in: %1").arg(sql));
    ProcedureCall call;
    call.name = tokenValue(sql, *nameTok);
    ++i;
    int markerIndex = 0;
    if (at(i) && toks[i].kind == TokenKind::LParen) {
        ++i;
        bool expectArg = true;
        for (;;) {
            const Token* t = at(i);
            if (!t) throw EDatabaseError(QStringLiteral("Missing \")\" in procedure call: %1").arg(sql));
            if (t->kind == TokenKind::RParen) {
                ++i;
                break;
            }
            // After an argument a comma or the closing parenthesis must follow. The flag
            // alternates between the two states, so two arguments without a comma are reported.
            if (!expectArg) {
                if (t->kind != TokenKind::Comma)
                    throw EDatabaseError(QStringLiteral("Expected \",\" in procedure call: %1").arg(sql));
                expectArg = true;
                ++i;
                continue;
            }
            ProcedureArgument a;
            bool negative = false;
            // The tokenizer gives the sign as a separate operator. It is accepted only directly
            // before a number and is put back into the text of the argument, so - 5 is stored as
            // -5.
            if (t->kind == TokenKind::Operator && textOf(sql, *t) == QLatin1String("-") && at(i + 1) &&
                toks[i + 1].kind == TokenKind::Number) {
                negative = true;
                t = at(++i);
            }
            switch (t->kind) {
            case TokenKind::String:
                a.kind = ProcedureArgument::Kind::Text;
                a.text = tokenValue(sql, *t);
                break;
            case TokenKind::Number:
                a.kind = ProcedureArgument::Kind::Number;
                a.text = (negative ? QStringLiteral("-") : QString()) + textOf(sql, *t).toString();
                break;
            case TokenKind::Parameter:
                a.kind = ProcedureArgument::Kind::Parameter;
                a.text = tokenValue(sql, *t);
                // Counts the parameters alone, not the other arguments: in sp_x('a', :b, 3, :c) b
                // has position 0 and c position 1. This is the order in which the markers appear
                // in the call.
                a.position = markerIndex++;
                break;
            case TokenKind::Identifier:
                if (isWord(sql, *t, QLatin1String("NULL"))) {
                    a.kind = ProcedureArgument::Kind::Null;
                    break;
                }
                if (isWord(sql, *t, QLatin1String("TRUE")) || isWord(sql, *t, QLatin1String("FALSE"))) {
                    a.kind = ProcedureArgument::Kind::Boolean;
                    a.flag = isWord(sql, *t, QLatin1String("TRUE"));
                    break;
                }
                // Other bare words are no values and are reported together with the remaining
                // kinds of tokens.
                [[fallthrough]];
            default:
                throw EDatabaseError(QStringLiteral("Unsupported argument \"%1\" in procedure call: %2")
                                         .arg(textOf(sql, *t).toString(), sql));
            }
            call.arguments.push_back(a);
            expectArg = false;
            ++i;
        }
    }
    while (at(i) && toks[i].kind == TokenKind::Semicolon)
        ++i;
    if (at(i)) throw EDatabaseError(QStringLiteral("Unexpected text after procedure call: %1").arg(sql));
    return call;
}

// Gives the text and alias of each column in the select list, so they can be matched with the
// result's columns by position. For SELECT a, b + 1 AS n FROM t these are "a" without alias and "b
// + 1" with the alias n. If the positions cannot be known, because of a star, an empty item or a
// statement of another kind, the list is empty.
std::vector<SelectItem> selectItems(const QString& sql) {
    std::vector<Token> toks;
    try {
        toks = tokenize(sql);
    } catch (const EDatabaseError&) {
        return {};
    }
    std::vector<const Token*> solid;
    // The solid tokens are held as pointers into toks, which must not grow or be reassigned from
    // here on.
    for (const Token& t : toks)
        if (!isBlank(t.kind)) solid.push_back(&t);
    if (solid.empty() || !isWord(sql, *solid[0], QLatin1String("SELECT"))) return {};
    size_t i = 1;
    while (i < solid.size() && (isWord(sql, *solid[i], QLatin1String("DISTINCT")) ||
                                isWord(sql, *solid[i], QLatin1String("ALL"))))
        ++i;
    static const char* const kEnds[] = {"FROM",   "WHERE",     "GROUP", "HAVING", "ORDER",  "LIMIT", "UNION",
                                        "EXCEPT", "INTERSECT", "INTO",  "WINDOW", "OFFSET", "FOR"};
    std::vector<SelectItem> out;
    size_t begin = i;
    int depth = 0;
    // Finishes the item that reaches from begin to just before end. False means that the item is
    // empty or a star, and the caller then gives up the whole list.
    const auto close = [&](size_t end) {
        if (end <= begin) return false;
        SelectItem item;
        size_t last = end - 1;
        // At least three tokens are needed: an expression, AS and a name. The item's text then
        // ends before AS.
        if (end - begin >= 3 && isWord(sql, *solid[last - 1], QLatin1String("AS")) &&
            (solid[last]->kind == TokenKind::Identifier ||
             solid[last]->kind == TokenKind::QuotedIdentifier)) {
            item.alias = tokenValue(sql, *solid[last]);
            last -= 2;
        } else if (end - begin >= 2 && (solid[last]->kind == TokenKind::QuotedIdentifier ||
                                        (solid[last]->kind == TokenKind::Identifier &&
                                         !isSqlKeyword(textOf(sql, *solid[last]))))) {
            // "expr alias": an alias after a complete operand (not "a.b", not "x COLLATE c").
            const Token& before = *solid[last - 1];
            const bool operandEnd =
                before.kind == TokenKind::RParen || before.kind == TokenKind::Number ||
                before.kind == TokenKind::String || before.kind == TokenKind::QuotedIdentifier ||
                before.kind == TokenKind::Parameter ||
                (before.kind == TokenKind::Identifier &&
                 (!isSqlKeyword(textOf(sql, before)) || isWord(sql, before, QLatin1String("END"))));
            if (operandEnd) {
                item.alias = tokenValue(sql, *solid[last]);
                last -= 1;
            }
        }
        const qsizetype from = solid[begin]->pos;
        item.text = sql.mid(from, solid[last]->pos + solid[last]->len - from);
        // A star stands for an unknown number of columns, so the positions of the items after it
        // would no longer match the result.
        if (item.alias.isEmpty() &&
            (item.text == QLatin1String("*") || item.text.endsWith(QLatin1String(".*"))))
            return false;
        out.push_back(item);
        return true;
    };
    for (; i < solid.size(); ++i) {
        const Token& t = *solid[i];
        if (t.kind == TokenKind::LParen)
            ++depth;
        else if (t.kind == TokenKind::RParen)
            --depth;
        // Inside parentheses neither commas nor clause words count. The parenthesis that closes
        // the outer level passes this test but matches none of the cases below.
        if (depth > 0) continue;
        if (t.kind == TokenKind::Comma) {
            if (!close(i)) return {};
            begin = i + 1;
            continue;
        }
        if (t.kind == TokenKind::Semicolon) break;
        bool ends = false;
        if (t.kind == TokenKind::Identifier)
            for (const char* w : kEnds)
                ends = ends || isWord(sql, t, QLatin1String(w));
        if (ends) break;
    }
    if (!close(i)) return {};
    return out;
}

// Collects the names that follow AS, at whatever depth and with repetitions, with their quotes
// taken off. Blanks and comments between AS and the name do not matter. Text that cannot be
// tokenized gives an empty list.
QStringList aliasNames(const QString& sql) {
    std::vector<Token> toks;
    try {
        toks = tokenize(sql);
    } catch (const EDatabaseError&) {
        return {};
    }
    QStringList out;
    bool afterAs = false;
    for (const Token& t : toks) {
        if (isBlank(t.kind)) continue;
        if (afterAs && (t.kind == TokenKind::Identifier || t.kind == TokenKind::QuotedIdentifier))
            out << tokenValue(sql, t);
        afterAs = isWord(sql, t, QLatin1String("AS"));
    }
    return out;
}

// PostgreSQL folds unquoted names to lower case but takes quoted ones literally, so "Kunde" would
// not find a table created as Kunde. Such names are rewritten in lower case, "Kunde" and [Kunde]
// both as "kunde". Text without quotes or brackets returns at once, without being tokenized.
QString foldQuotedNames(const QString& sql) {
    if (!sql.contains(QLatin1Char('"')) && !sql.contains(QLatin1Char('['))) return sql;
    std::vector<Token> toks;
    try {
        toks = tokenize(sql);
    } catch (const EDatabaseError&) {
        return sql; // the server reports the error
    }
    QString out;
    qsizetype done = 0;
    bool changed = false;
    const Token* previous = nullptr; // the last token that is no blank
    for (const Token& t : toks) {
        if (isBlank(t.kind)) continue;
        const Token* before = previous;
        previous = &t;
        if (t.kind != TokenKind::QuotedIdentifier) continue;
        // Collation names are the server's own ("C"), not names of the schema.
        if (before && isWord(sql, *before, QLatin1String("COLLATE"))) continue;
        const QString name = tokenValue(sql, t);
        // A name already in lower case keeps its spelling, including its brackets; only names that
        // change are copied in new quotes.
        if (name == name.toLower()) continue;
        // Copies the source up to the name and then writes the folded name; done moves behind the
        // original token, so blanks, comments and strings between the names stay exactly as they
        // were.
        out += QStringView(sql).mid(done, t.pos - done);
        out += quoteIdentifier(name.toLower());
        done = t.pos + t.len;
        changed = true;
    }
    if (!changed) return sql;
    out += QStringView(sql).mid(done);
    return out;
}

} // namespace qz::db::sql
