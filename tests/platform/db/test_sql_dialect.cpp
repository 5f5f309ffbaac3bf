// The dialect layer's rewriting, on the text alone.
#include "db_fixture.h"

#include "platform/db/sql_dialect.h"

namespace qz::db::test {

using namespace qz::db::sql;

TEST(SqlDialect, RewritesOnTokensAndLeavesLiteralsAndComments) {
    struct Case {
        const char* in;
        const char* out;
        const char* params;
    };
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
         "SELECT CAST(a + 1 AS TEXT), CAST(b AS INTEGER) FROM t", ""},
        {"SELECT CONVERT(ts, SQL_DATE) FROM t", "SELECT date(ts) FROM t", ""},
        {"SELECT TIMESTAMPADD(SQL_TSI_DAY, 3, d) FROM t", "SELECT TIMESTAMPADD('SQL_TSI_DAY', 3, d) FROM t",
         ""},
        {"SELECT LEFT(a, 2), Right (a, 1) FROM t LEFT JOIN u ON 1",
         "SELECT qz_left(a, 2), qz_right (a, 1) FROM t LEFT JOIN u ON 1", ""},
        {"CREATE TABLE x (id AUTOINC, n CICHAR(10), m CHAR(5))",
         "CREATE TABLE x (id INTEGER PRIMARY KEY AUTOINCREMENT, n VARCHAR(10) COLLATE NOCASE, m CHAR(5))",
         ""},
        {"SELECT a // a comment\nFROM t", "SELECT a -- a comment\nFROM t", ""},
        {"SELECT autoinc FROM t", "SELECT autoinc FROM t", ""},
    };
    for (const Case& c : cases) {
        const Translated t = translate(QString::fromUtf8(c.in));
        EXPECT_EQ(t.sql, QString::fromUtf8(c.out)) << c.in;
        EXPECT_EQ(t.paramNames.join(QLatin1Char(',')), QString::fromUtf8(c.params)) << c.in;
    }
    EXPECT_EQ(translate(QStringLiteral("SELECT a FROM t WHERE b = :b AND c = :c"), Target::PostgreSQL).sql,
              QStringLiteral("SELECT a FROM t WHERE b = $1 AND c = $2"));
}

TEST(SqlDialect, MalformedTextIsAClearError) {
    for (const char* bad :
         {"SELECT 'open", "SELECT \"open", "SELECT /* open", "SELECT TOP x FROM t",
          "SELECT CONVERT(a) FROM t", "SELECT (a FROM t", "SELECT TOP 1 START AT 0 a FROM t"}) {
        try {
            translate(QString::fromUtf8(bad));
            ADD_FAILURE() << "no error for " << bad;
        } catch (const EDatabaseError& e) {
            EXPECT_TRUE(e.message().contains(QString::fromUtf8(bad))) << e.message().toStdString();
        }
    }
}

TEST(SqlDialect, ScriptsSplitAtTopLevelSemicolons) {
    const QString script = QStringLiteral("DELETE FROM a WHERE x = ';';\n"
                                          "-- comment; not a statement\n"
                                          ";;\n"
                                          "CREATE TRIGGER tr AFTER INSERT ON a BEGIN UPDATE b SET n = CASE "
                                          "WHEN 1 THEN 2 END; DELETE FROM c; END;\n"
                                          "INSERT INTO a VALUES (1)");
    const QStringList parts = splitScript(script);
    ASSERT_EQ(parts.size(), 3) << parts.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(parts[0], QStringLiteral("DELETE FROM a WHERE x = ';'"));
    EXPECT_TRUE(parts[1].startsWith(QStringLiteral("CREATE TRIGGER")));
    EXPECT_TRUE(parts[1].endsWith(QStringLiteral("DELETE FROM c; END")));
    EXPECT_EQ(parts[2], QStringLiteral("INSERT INTO a VALUES (1)"));
    EXPECT_TRUE(isBlankStatement(QStringLiteral(" ; -- x\n/* y */ ")));
}

TEST(SqlDialect, ProcedureCalls) {
    auto call = parseProcedureCall(
        QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase(:folder, 'opt''s', -5, NULL, TRUE, ?);"));
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->name, QStringLiteral("sp_BackupDatabase"));
    ASSERT_EQ(call->arguments.size(), 6u);
    EXPECT_EQ(call->arguments[0].kind, ProcedureArgument::Kind::Parameter);
    EXPECT_EQ(call->arguments[0].text, QStringLiteral("folder"));
    EXPECT_EQ(call->arguments[1].text, QStringLiteral("opt's"));
    EXPECT_EQ(call->arguments[2].text, QStringLiteral("-5"));
    EXPECT_EQ(call->arguments[3].kind, ProcedureArgument::Kind::Null);
    EXPECT_TRUE(call->arguments[4].flag);
    EXPECT_EQ(call->arguments[5].position, 1);
    EXPECT_TRUE(parseProcedureCall(QStringLiteral("exec sp_mgGetInstallInfo")).has_value());
    EXPECT_FALSE(parseProcedureCall(QStringLiteral("SELECT 1")).has_value());
    EXPECT_THROW(parseProcedureCall(QStringLiteral("EXECUTE PROCEDURE sp_x(a + 1)")), EDatabaseError);
    EXPECT_THROW(parseProcedureCall(QStringLiteral("EXECUTE PROCEDURE sp_x(1) junk")), EDatabaseError);
}

} // namespace qz::db::test
