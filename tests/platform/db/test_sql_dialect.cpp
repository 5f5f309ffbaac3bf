// The dialect layer's rewriting, on the text alone.
#include "db_fixture.h"

#include "platform/db/sql_dialect.h"

namespace qz::db::test {

using namespace qz::db::sql;

// Runs every row through translate without a target, which gives the SQLite form with ?
// placeholders, and compares both the text and the parameter names. The comparison is exact, so
// spacing, letter case and comments that the rewriting has no reason to touch must come out as
// they went in.
TEST(SqlDialect, RewritesOnTokensAndLeavesLiteralsAndComments) {
    struct Case {
        const char* in;
        const char* out;
        // Names joined by commas in the order of their placeholders in the output, not in the
        // input: TOP :n moves to the end as LIMIT ?, so :x comes first and the row expects "x,n".
        // Two unnamed ? give two empty names, hence a lone comma; a single unnamed ? would look
        // the same here as no parameter.
        const char* params;
    };
    // START AT counts from one and OFFSET from zero, so START AT 11 becomes OFFSET 10. A select
    // item whose arithmetic turns into function calls gets its source text as alias, which keeps
    // the name of the result column; an item with an alias of its own, such as n, gets none. Words
    // are judged by their place: LEFT before a parenthesis is a function but LEFT JOIN stays, and
    // AUTOINC is a type in CREATE TABLE but a plain column name in SELECT.
    const Case cases[] = {
        {"SELECT TOP 10 * FROM adressen ORDER BY k_kurz", "SELECT * FROM adressen ORDER BY k_kurz LIMIT 10",
         ""},
        {"select distinct top 3 k_ort from adressen", "select distinct k_ort from adressen LIMIT 3", ""},
        {"SELECT TOP 5 START AT 11 a FROM t", "SELECT a FROM t LIMIT 5 OFFSET 10", ""},
        {"SELECT a FROM t WHERE b IN (SELECT TOP 1 b FROM u ORDER BY c) AND d = 1",
         "SELECT a FROM t WHERE b IN (SELECT b FROM u ORDER BY c LIMIT 1) AND d = 1", ""},
        {"SELECT TOP :n a FROM t WHERE x = :x", "SELECT a FROM t WHERE x = ? LIMIT ?", "x,n"},
        {"SELECT 'TOP 5 :p -- x' FROM t /* :q TOP 1 */ WHERE a = :A AND b = :a",
         "SELECT 'TOP 5 :p -- x' FROM t /* :q TOP 1 */ WHERE a = ? AND b = ?", "A,a"},
        {"SELECT a FROM t WHERE b = ? AND c = ?", "SELECT a FROM t WHERE b = ? AND c = ?", ","},
        {"SELECT LASTAUTOINC( STATEMENT ) FROM system.iota", "SELECT last_insert_rowid() FROM system.iota",
         ""},
        {"SELECT CONVERT(a + 1, SQL_CHAR), CAST(b AS SQL_INTEGER) FROM t",
         "SELECT CAST(qz_add(a, 1) AS TEXT) AS \"CONVERT(a + 1, SQL_CHAR)\", qz_int(b) FROM t", ""},
        // Arithmetic: * and / before + and -, each from the left; signs stay with their operand.
        {"SELECT a - b * -2 + c / (d - 1) n FROM t WHERE x = -y - 1",
         "SELECT qz_add(qz_sub(a, qz_mul(b, -2)), qz_div(c, (qz_sub(d, 1)))) n FROM t WHERE x = qz_sub(-y, "
         "1)",
         ""},
        {"SELECT count(*), t.*, CASE WHEN a > 1 THEN b + 1 END FROM t",
         "SELECT count(*), t.*, CASE WHEN a > 1 THEN qz_add(b, 1) END AS \"CASE WHEN a > 1 THEN b + 1 END\" "
         "FROM t",
         ""},
        {"SELECT CONVERT(ts, SQL_DATE) FROM t", "SELECT date(ts) FROM t", ""},
        {"SELECT TIMESTAMPADD(SQL_TSI_DAY, 3, d) FROM t", "SELECT TIMESTAMPADD('SQL_TSI_DAY', 3, d) FROM t",
         ""},
        {"SELECT LEFT(a, 2), Right (a, 1) FROM t LEFT JOIN u ON 1",
         "SELECT qz_left(a, 2), qz_right (a, 1) FROM t LEFT JOIN u ON 1", ""},
        {"CREATE TABLE x (id AUTOINC, n CICHAR(10), m CHAR(5))",
         "CREATE TABLE x (id INTEGER PRIMARY KEY AUTOINCREMENT, n VARCHAR(10) COLLATE QZ_NOCASE, m CHAR(5))",
         ""},
        {"SELECT a // a comment\nFROM t", "SELECT a -- a comment\nFROM t", ""},
        {"SELECT autoinc FROM t", "SELECT autoinc FROM t", ""},
    };
    for (const Case& c : cases) {
        const Translated t = translate(QString::fromUtf8(c.in));
        EXPECT_EQ(t.sql, QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(t.paramNames.join(QLatin1Char(',')), QString::fromUtf8(c.params)) << c.in;
    }
    // PostgreSQL placeholders carry numbers, counted from 1 in the order they appear.
    EXPECT_EQ(translate(QStringLiteral("SELECT a FROM t WHERE b = :b AND c = :c"), Target::PostgreSQL).sql,
              QStringLiteral("SELECT a FROM t WHERE b = $1 AND c = $2"));
}

TEST(SqlDialect, PostgresRewritesUseTheConnectionsCollations) {
    DialectOptions o;
    // Both names go into the output exactly as given here. This one already carries its double
    // quotes and the next one has none, so the expected texts differ in the same way.
    o.textCollation = QStringLiteral("\"qz_text_tr_tr\"");
    o.noCaseCollation = QStringLiteral("qz_nocase_tr_tr");
    // Only a subquery in FROM without an alias gets a made-up one, and only those are counted: in
    // the JOIN row the first subquery is already called x, so the second becomes qz_sub1. Each
    // CREATE TABLE gains a qz_rowid column, computed from the auto-increment key if there is one
    // (id or k) and otherwise an identity of its own, as for w. A LOGICAL default of 1 has to
    // become true, since PostgreSQL takes no integer as a boolean default. The double space before
    // ';' and the one left after PRIMARY KEY are part of the expected text.
    const char* const cases[][2] = {
        {"SELECT * FROM t WHERE a LIKE 'x%' AND b NOT LIKE :p AND 'c LIKE d' = c",
         "SELECT * FROM t WHERE a COLLATE \"qz_text_tr_tr\" ILIKE 'x%' AND b COLLATE \"qz_text_tr_tr\" NOT "
         "ILIKE $1 "
         "AND 'c LIKE d' = c"},
        {"SELECT lower(a), UCASE(b || 'x') FROM t",
         "SELECT lower(CAST((a) AS TEXT) COLLATE \"qz_text_tr_tr\"), upper(CAST((b || 'x') AS TEXT) COLLATE "
         "\"qz_text_tr_tr\") FROM t"},
        {"SELECT group_concat(k, ';'), group_concat(DISTINCT n) FROM t",
         "SELECT string_agg(CAST(k AS TEXT),  ';'), string_agg(DISTINCT CAST(n AS TEXT), ',') FROM t"},
        {"SELECT count(*) FROM (SELECT a FROM t) WHERE 1 = 1",
         "SELECT count(*) FROM (SELECT a FROM t) AS qz_sub1 WHERE 1 = 1"},
        {"SELECT x.a FROM (SELECT a FROM t) x JOIN (SELECT b FROM u) ON 1 = 1",
         "SELECT x.a FROM (SELECT a FROM t) x JOIN (SELECT b FROM u) AS qz_sub1 ON 1 = 1"},
        {"CREATE TABLE t (id AUTOINC, n CICHAR(10), s CHAR(5), ok LOGICAL DEFAULT 1, c MONEY, d DOUBLE, m "
         "MEMO, v, "
         "b BLOB, TEXT VARCHAR(9) COLLATE NOCASE)",
         "CREATE TABLE t (id BIGSERIAL PRIMARY KEY, n VARCHAR(10) COLLATE qz_nocase_tr_tr, s VARCHAR(5), ok "
         "BOOLEAN "
         "DEFAULT true, c NUMERIC(19,4), d DOUBLE PRECISION, m TEXT, v qz_fn.qz_variant, b BYTEA, TEXT "
         "VARCHAR(9) "
         "COLLATE qz_nocase_tr_tr, qz_rowid BIGINT GENERATED ALWAYS AS (id) STORED UNIQUE NOT NULL)"},
        {"CREATE TABLE u (k INTEGER PRIMARY KEY AUTOINCREMENT, n INTEGER NOT NULL DEFAULT 0)",
         "CREATE TABLE u (k BIGSERIAL PRIMARY KEY , n INTEGER NOT NULL DEFAULT 0, qz_rowid BIGINT GENERATED "
         "ALWAYS AS "
         "(k) STORED UNIQUE NOT NULL)"},
        {"CREATE TEMP TABLE w (a INTEGER)",
         "CREATE TEMP TABLE w (a INTEGER, qz_rowid BIGINT GENERATED BY DEFAULT AS IDENTITY UNIQUE NOT NULL)"},
        {"CREATE INDEX u_n ON u (n COLLATE NOCASE)", "CREATE INDEX u_n ON u (n COLLATE qz_nocase_tr_tr)"},
        {"CREATE INDEX u_m ON u (m COLLATE QZ_NOCASE)", "CREATE INDEX u_m ON u (m COLLATE qz_nocase_tr_tr)"},
        {"ALTER TABLE OP ADD COLUMN FWKURS DOUBLE DEFAULT 0;",
         "ALTER TABLE OP ADD COLUMN FWKURS DOUBLE PRECISION DEFAULT 0;"},
        {"ALTER TABLE t ADD ok LOGICAL DEFAULT 1", "ALTER TABLE t ADD ok BOOLEAN DEFAULT true"},
        {"ALTER TABLE t ADD COLUMN n VARCHAR(20) COLLATE QZ_NOCASE",
         "ALTER TABLE t ADD COLUMN n VARCHAR(20) COLLATE qz_nocase_tr_tr"},
        {"SELECT CAST(ts AS SQL_CHAR), CONVERT(n, SQL_INTEGER) FROM t",
         "SELECT qz_fn.qz_char(ts), qz_fn.qz_int(n) FROM t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(QString::fromUtf8(c[0]), Target::PostgreSQL, o).sql, QString::fromUtf8(c[1]))
            << c[0];
    // The SQLite form keeps LIKE and the case functions (the driver registers its own).
    EXPECT_EQ(translate(QStringLiteral("SELECT lower(a) FROM t WHERE a LIKE 'x'"), Target::SQLite, o).sql,
              QStringLiteral("SELECT lower(a) FROM t WHERE a LIKE 'x'"));
}

TEST(SqlDialect, PostgresGivesIntegerLiteralsOfBooleanColumnsAsTruthValues) {
    // Boolean columns: t.ok and t.done (names compared without case); the lookup is asked only
    // for literals, and records which columns it saw.
    QStringList asked;
    DialectOptions o;
    o.isLogicalColumn = [&](const QString& table, const QString& column) {
        // The entry is made before the answer is worked out, so a question answered with false is
        // recorded too. The lambda holds a reference to the list, which therefore has to outlive
        // the options.
        asked << table + QLatin1Char('.') + column;
        return table.compare(QLatin1String("t"), Qt::CaseInsensitive) == 0 &&
               (column.compare(QLatin1String("ok"), Qt::CaseInsensitive) == 0 ||
                column.compare(QLatin1String("done"), Qt::CaseInsensitive) == 0);
    };
    // Zero becomes FALSE and other integers TRUE, sign included: -3 gives TRUE and +0 gives FALSE.
    // Only stored values change, so WHERE ok = 1 keeps its number even in a statement whose SET
    // part is rewritten. The alias in UPDATE t x is resolved, so x.ok is looked up as a column of
    // t. An INSERT without a column list, or with fewer values than columns, offers no sure
    // pairing of value and column and stays as it is.
    const char* const cases[][2] = {
        {"INSERT INTO t (n, OK, done) VALUES (1, 1, 0), (2, -3, +0)",
         "INSERT INTO t (n, OK, done) VALUES (1, TRUE, FALSE), (2, TRUE, FALSE)"},
        {"UPDATE T SET ok = 1, n = 0, done = 0 WHERE ok = 1",
         "UPDATE T SET ok = TRUE, n = 0, done = FALSE WHERE ok = 1"},
        {"UPDATE t x SET x.ok = 0", "UPDATE t x SET x.ok = FALSE"},
        // Only a whole literal: expressions, parameters, texts and other tables stay.
        {"INSERT INTO t (ok, done) VALUES (1 + 0, :p)", "INSERT INTO t (ok, done) VALUES (1 + 0, $1)"},
        {"UPDATE t SET ok = '1', done = (1) WHERE n = 1", "UPDATE t SET ok = '1', done = (1) WHERE n = 1"},
        {"INSERT INTO u (ok) VALUES (1)", "INSERT INTO u (ok) VALUES (1)"},
        {"INSERT INTO t VALUES (1, 1)", "INSERT INTO t VALUES (1, 1)"},
        {"INSERT INTO t (ok) SELECT 1", "INSERT INTO t (ok) SELECT 1"},
        {"INSERT INTO t (ok, done) VALUES (1)", "INSERT INTO t (ok, done) VALUES (1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(QString::fromUtf8(c[0]), Target::PostgreSQL, o).sql, QString::fromUtf8(c[1]))
            << c[0];
    // Statements without such a literal never ask.
    asked.clear();
    // Here ok receives a parameter and the only literal stands in WHERE; the SELECT after it
    // stores nothing. The list must be emptied first because the rows above have filled it.
    translate(QStringLiteral("UPDATE t SET ok = :p WHERE ok = 1"), Target::PostgreSQL, o);
    translate(QStringLiteral("SELECT ok FROM t WHERE ok = 1"), Target::PostgreSQL, o);
    EXPECT_EQ(asked, QStringList());
    // SQLite stores the numbers as they are; a malformed statement stays a clear error.
    EXPECT_EQ(translate(QStringLiteral("UPDATE t SET ok = 1"), Target::SQLite, o).sql,
              QStringLiteral("UPDATE t SET ok = 1"));
    EXPECT_THROW(translate(QStringLiteral("INSERT INTO t (ok VALUES (1"), Target::PostgreSQL, o),
                 EDatabaseError);
}

TEST(SqlDialect, SqliteRoundsMoneyAndKeepsTheCaseRuleOfColumns) {
    DialectOptions o;
    // Unlike the lookup for boolean columns, these two compare names with case, so the rows below
    // spell their tables and columns in lower case.
    o.isMoneyColumn = [](const QString& t, const QString& c) { return t == "op" && c == "betrag"; };
    o.isNoCaseColumn = [](const QString& t, const QString& c) { return t == "adressen" && c == "k_kurz"; };
    // Rounding goes around the finished expression: a * 2 first becomes qz_mul(a, 2) and then
    // round(qz_mul(a, 2), 4), while n = 1 is left alone. SQLite drops a column's collation once
    // the column is inside a function, so TRIM(k_kurz) needs it spelled out where it is compared
    // or sorted, but not in the select list. Between two columns the left one's collation decides:
    // k_name = k_kurz needs the addition, k_kurz = k_name does not.
    const char* const cases[][2] = {
        {"UPDATE op SET betrag = a * 2, n = 1", "UPDATE op SET betrag = round(qz_mul(a, 2), 4), n = 1"},
        {"INSERT INTO op (n, betrag) VALUES (1, :b)", "INSERT INTO op (n, betrag) VALUES (1, round(?, 4))"},
        {"SELECT TRIM(k_kurz), a.k_name FROM adressen a WHERE TRIM(a.k_kurz) = 'x' ORDER BY LTRIM(k_kurz)",
         "SELECT TRIM(k_kurz), a.k_name FROM adressen a WHERE TRIM(a.k_kurz) COLLATE QZ_NOCASE = 'x' ORDER "
         "BY "
         "LTRIM(k_kurz) COLLATE QZ_NOCASE"},
        {"SELECT 1 FROM adressen WHERE k_name = k_kurz AND k_kurz = k_name AND k_name = k_kurz || 'x'",
         "SELECT 1 FROM adressen WHERE k_name = k_kurz COLLATE QZ_NOCASE AND k_kurz = k_name AND k_name = "
         "k_kurz || "
         "'x'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(QString::fromUtf8(c[0]), Target::SQLite, o).sql, QString::fromUtf8(c[1])) << c[0];
    // The CREATE TABLE types of SQLite say what the columns hold, once.
    const QString typed =
        translate(QStringLiteral("CREATE TABLE t (m MEMO, d DATE NOT NULL, n INTEGER DEFAULT 0, "
                                 "l LOGICAL, k CICHAR(5))"))
            .sql;
    // Each addition stands directly after the type, ahead of NOT NULL or DEFAULT. LOGICAL gets
    // nothing, and CICHAR(5) has already become a VARCHAR with its collation.
    EXPECT_EQ(typed,
              QStringLiteral("CREATE TABLE t (m MEMO TEXT, d DATE TEXT COLLATE QZ_DATETIME CHECK "
                             "(qz_isdatetime(d)) NOT NULL, n INTEGER CHECK (typeof(n) <> 'text') DEFAULT 0, "
                             "l LOGICAL, k VARCHAR(5) COLLATE QZ_NOCASE)"));
    // A second pass over finished text must change nothing; otherwise MEMO TEXT would gain another
    // TEXT and d a second CHECK.
    EXPECT_EQ(sqliteDeclaredTypes(typed), typed);
}

TEST(SqlDialect, PostgresFormsOfTheSystemsSql) {
    // PostgreSQL by itself sorts NULL as the highest value, so an ascending key needs NULLS FIRST
    // and a descending one NULLS LAST; a key that already says where its NULLs go is kept.
    // CHAR(65) is a function call and becomes chr, but inside CAST the same word is a type and
    // stays. The second argument chooses the ifnull form: 0 gives the integer version, 'x' leaves
    // the call alone. A sign before a parameter becomes a subtraction from 0, because PostgreSQL
    // cannot settle the type of a lone -$1; a minus between two operands needs no such help.
    const char* const cases[][2] = {
        // NULL is the lowest value.
        {"SELECT a FROM t ORDER BY a, b DESC, c NULLS LAST",
         "SELECT a FROM t ORDER BY a NULLS FIRST, b DESC NULLS LAST, c NULLS LAST"},
        {"SELECT [k_kurz], CHAR(65), CAST(a AS CHAR(3)) FROM t",
         "SELECT \"k_kurz\", chr(65), CAST(a AS CHAR(3)) FROM t"},
        {"SELECT 1 FROM t WHERE ifnull(aktiv, 0) = 0 AND IFNULL(a, 'x') = 'x'",
         "SELECT 1 FROM t WHERE qz_fn.qz_ifnull_int(aktiv, 0) = 0 AND IFNULL(a, 'x') = 'x'"},
        {"SELECT -:n, a - :m, POSITION('x' IN a) FROM t", "SELECT (0 - $1), a - $2, locate('x', a) FROM t"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(translate(QString::fromUtf8(c[0]), Target::PostgreSQL).sql, QString::fromUtf8(c[1]))
            << c[0];
}

TEST(SqlDialect, MalformedTextIsAClearError) {
    // In turn: three openings without an end, a TOP without a number, a CONVERT without its type,
    // an unclosed parenthesis, and a START AT of 0, which lies below the first row because the
    // count starts at one.
    for (const char* bad :
         {"SELECT 'open", "SELECT \"open", "SELECT /* open", "SELECT TOP x FROM t",
          "SELECT CONVERT(a) FROM t", "SELECT (a FROM t", "SELECT TOP 1 START AT 0 a FROM t"}) {
        // Written out instead of EXPECT_THROW because the message matters too: it has to quote the
        // whole statement. ADD_FAILURE does not leave the test, so the remaining texts are still
        // tried.
        try {
            translate(QString::fromUtf8(bad));
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(bad))) << e.message().toStdString();
        }
    }
}

TEST(SqlDialect, ScriptsSplitAtTopLevelSemicolons) {
    // Five kinds of semicolon that must not produce a statement of their own: in a literal, in a
    // comment, repeated with nothing between, inside a trigger body, and after the END of a CASE
    // in that body. The last one shows why CASE and BEGIN must both be paired with their END;
    // taking the first END for the trigger's would cut it before DELETE FROM c.
    const QString script = QStringLiteral("DELETE FROM a WHERE x = ';';\n"
                                          "-- comment; not a statement\n"
                                          ";;\n"
                                          "CREATE TRIGGER tr AFTER INSERT ON a BEGIN UPDATE b SET n = CASE "
                                          "WHEN 1 THEN 2 END; DELETE FROM c; END;\n"
                                          "INSERT INTO a VALUES (1)");
    const QStringList parts = splitScript(script);
    // Has to be fatal, since the lines below index the list.
    ASSERT_EQ(parts.size(), 3) << parts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("DELETE FROM a WHERE x = ';'"));
    // The comment and the empty statements ahead of the trigger are dropped, not glued to its
    // front.
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("CREATE TRIGGER")));
    EXPECT_TRUE(parts[1].endsWith(QStringLiteral("DELETE FROM c; END")));
    EXPECT_EQ(parts[2], QStringLiteral("INSERT INTO a VALUES (1)"));
    EXPECT_TRUE(isBlankStatement(QStringLiteral(" ; -- x\n/* y */ ")));
}

TEST(SqlDialect, ProcedureCalls) {
    // One argument of each accepted form: named parameter, text with a doubled quote, signed
    // number, NULL, truth value and unnamed parameter, followed by a closing semicolon that is
    // allowed.
    auto call = parseProcedureCall(
        QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase(:folder, 'opt''s', -5, NULL, TRUE, ?);"));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->name, QStringLiteral("sp_BackupDatabase"));
    ASSERT_EQ(call->arguments.size(), 6u);
    EXPECT_EQ(call->arguments[0].kind, ProcedureArgument::Kind::Parameter);
    EXPECT_EQ(call->arguments[0].text, QStringLiteral("folder"));
    // The outer quotes are gone and the doubled one is reduced to one, so the text is the value
    // itself, no longer SQL.
    EXPECT_EQ(call->arguments[1].text, QStringLiteral("opt's"));
    EXPECT_EQ(call->arguments[2].text, QStringLiteral("-5"));
    EXPECT_EQ(call->arguments[3].kind, ProcedureArgument::Kind::Null);
    EXPECT_TRUE(call->arguments[4].flag);
    // The position counts placeholders, not arguments: this is the sixth argument, but the four
    // before it are literals.
    EXPECT_EQ(call->arguments[5].position, 1);
    EXPECT_TRUE(parseProcedureCall(QStringLiteral("exec sp_mgGetInstallInfo")).has_value());
    // Another kind of statement gives an empty result, so a caller can try this parser first. Once
    // the text has begun as a procedure call, mistakes throw instead: an argument that is an
    // expression, or words after the closing parenthesis.
    EXPECT_FALSE(parseProcedureCall(QStringLiteral("SELECT 1")).has_value());
    EXPECT_THROW(parseProcedureCall(QStringLiteral("EXECUTE PROCEDURE sp_x(a + 1)")), EDatabaseError);
    EXPECT_THROW(parseProcedureCall(QStringLiteral("EXECUTE PROCEDURE sp_x(1) junk")), EDatabaseError);
}

TEST(SqlDialect, QuotedNamesFoldAndSelectItemsNameTheResultColumns) {
    struct Fold {
        const char* in;
        const char* out;
    };
    // Brackets around a name turn into double quotes, but a[1] is a subscript because the bracket
    // follows a name. Quotes inside a text literal are content and keep their case, and so does
    // the name after COLLATE, since PostgreSQL tells "C" from "c".
    const Fold folds[] = {
        {"SELECT \"K_NUMMER\", [K_Kurz] FROM \"ADRESSEN\" WHERE x = 'A \"B\"'",
         "SELECT \"k_nummer\", \"k_kurz\" FROM \"adressen\" WHERE x = 'A \"B\"'"},
        {"SELECT a FROM t WHERE b = ? COLLATE \"C\" ORDER BY a[1]",
         "SELECT a FROM t WHERE b = ? COLLATE \"C\" ORDER BY a[1]"},
        {"\"Upper\"", "\"upper\""},
    };
    for (const Fold& f : folds)
        EXPECT_EQ(foldQuotedNames(QString::fromUtf8(f.in)), QString::fromUtf8(f.out)) << f.in;

    // Only commas outside parentheses separate items, so coalesce(a, b) and f(x, y) count as one
    // each and the list has four. DISTINCT is not part of the first item, and the inner SELECT 1,
    // 2 adds nothing.
    const std::vector<SelectItem> items =
        selectItems(QStringLiteral("SELECT DISTINCT k_nummer, count(*) AS Anzahl, coalesce(a, b) AS \"Wert "
                                   "X\", f(x, y) FROM t WHERE (1, 2) IN (SELECT 1, 2)"));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].text, QStringLiteral("k_nummer"));
    EXPECT_EQ(items[1].alias, QStringLiteral("Anzahl"));
    // The alias comes without its quotes and with its case unchanged, unlike the folded names
    // above.
    EXPECT_EQ(items[2].alias, QStringLiteral("Wert X"));
    EXPECT_EQ(items[3].text, QStringLiteral("f(x, y)"));
    EXPECT_TRUE(items[3].alias.isEmpty());
    // A star stands for a number of columns the text does not tell, so items could no longer be
    // matched to result columns by position; the whole list is empty, even though b has a name.
    EXPECT_TRUE(selectItems(QStringLiteral("SELECT a.*, 1 AS b FROM t a")).empty());
    EXPECT_TRUE(selectItems(QStringLiteral("UPDATE t SET a = 1")).empty());
}

} // namespace qz::db::test
