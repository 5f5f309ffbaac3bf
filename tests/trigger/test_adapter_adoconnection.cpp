// TADOConnection and TADOQuery from scripts over unixODBC with the SQLite ODBC driver: the
// statement that ExecSQL runs on every read, a query walked with the standard entries,
// decimals as Currency or Double, refused OLE DB providers and masked passwords.
#include "trigger/ado_connection.h"

#include "platform/db/field.h"
#include "platform/script/adapter_registry.h"
#include "tests/support/odbc_sqlite_env.h"
#include "tests/support/utf8.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <gtest/gtest.h>

namespace {

using qz::test::q;

QString runAdoScript(const QString& vars, const QString& body) {
    TqzInterpreter in;
    in.engine().compile(q("function Main: String;\n") + vars + q("\nbegin\n") + body +
                        q("\nend;\nbegin end."));
    return in.engine().call(q("Main")).toString();
}

class AdoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!qz::test::OdbcSqliteEnv::available()) GTEST_SKIP() << "no SQLite ODBC driver";
        env.sqlite3(q("CREATE TABLE kunden (name TEXT, betrag DECIMAL(10,2), gewicht REAL, n INTEGER);"
                      "INSERT INTO kunden VALUES ('Müller', 12.34, 1.5, 1), ('Bäcker', 7.5, 0.25, 2);"));
    }
    qz::test::OdbcSqliteEnv env;
};

TEST_F(AdoTest, ExecSqlRunsTheStatementOnEveryRead) {
    EXPECT_EQ(runAdoScript(q("var c: TADOConnection; qu: TADOQuery;"), q(R"(
c := TADOConnection.Create(nil);
c.ConnectionString := 'DSN=qztest';
c.LoginPrompt := False;
c.connected := True;
qu := TADOQuery.Create(nil);
qu.Connection := c;
qu.SQL.Add('UPDATE kunden SET n = n + 10');
Result := IntToStr(qu.ExecSQL) + BoolToStr(c.connected, True);
Result := Result + IntToStr(qu.ExecSQL);
qu.Free; c.Free;)")),
              q("2True2"));
    EXPECT_EQ(env.sqlite3(q("SELECT group_concat(n) FROM kunden;")), q("21,22"));
}

TEST_F(AdoTest, AQueryIsWalkedWithTheStandardEntries) {
    EXPECT_EQ(runAdoScript(q("var qu: TADOQuery;"), q(R"(
qu := TADOQuery.Create(nil);
qu.ConnectionString := 'Provider=MSDASQL.1;Persist Security Info=False;DSN=qztest';
qu.SQL.Add('SELECT name, n FROM kunden ORDER BY n');
qu.Open;
while not qu.Eof do begin
  Result := Result + qu.FieldByName('name').AsString + IntToStr(qu.FieldByName('N').AsInteger) + ';';
  qu.Next;
end;
Result := Result + BoolToStr(qu.Active, True);
qu.Active := False;
Result := Result + BoolToStr(qu.Active, True);
qu.Free;)")),
              q("Müller1;Bäcker2;TrueFalse"));
}

TEST_F(AdoTest, NumbersReadAsDoubleAndTheResultIsReadOnly) {
    qz::trigger::AdoConnection c;
    c.connectionString = q("DSN=qztest");
    qz::trigger::AdoQuery qu;
    qu.setConnection(&c);
    qu.SQL()->items = {q("SELECT gewicht, n FROM kunden ORDER BY n")};
    qu.open();
    EXPECT_EQ(qu.fieldByName(q("gewicht"))->value().kind(), qz::rtl::Variant::Kind::Double);
    EXPECT_DOUBLE_EQ(qu.fieldByName(q("gewicht"))->asFloat(), 1.5);
    EXPECT_EQ(qu.fieldByName(q("n"))->asInteger(), 1);
    EXPECT_THROW(qu.edit(), qz::rtl::Exception);
}

// The SQLite ODBC driver reports no decimal columns; drivers that do (SQL Server, PostgreSQL)
// give ODBC's SQL_DECIMAL (3) or SQL_NUMERIC (2) with the column's decimal places.
TEST(AdoTypes, DecimalsAreCurrencyWithEnableBcdWhenTheyFit) {
    using qz::db::FieldType;
    struct Case {
        int sqlType, scale;
        bool bcd;
        FieldType expected;
    };
    const Case cases[] = {
        {3, 2, true, FieldType::Currency}, {2, 4, true, FieldType::Currency},
        {3, 0, true, FieldType::Currency}, {3, 6, true, FieldType::Float},
        {3, 2, false, FieldType::Float},   {8, 0, true, FieldType::Float},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qz::trigger::adoColumnType(c.sqlType, c.scale,
                                             c.sqlType == 8 ? QMetaType::Double : QMetaType::QString, c.bcd),
                  c.expected)
            << c.sqlType << " " << c.scale << " " << c.bcd;
    struct Text {
        const char* text;
        bool ok;
        qint64 raw;
    };
    const Text texts[] = {{"12.34", true, 123400},
                          {"-0.5000", true, -5000},
                          {"7", true, 70000},
                          {"1.23456", false, 0},
                          {"", false, 0},
                          {"abc", false, 0},
                          {"922337203685477.5807", true, 9223372036854775807LL},
                          {"922337203685478", false, 0}};
    for (const Text& t : texts) {
        qz::rtl::Currency cur;
        EXPECT_EQ(qz::trigger::adoDecimalToCurrency(q(t.text), cur), t.ok) << t.text;
        if (t.ok) EXPECT_EQ(cur.raw, t.raw) << t.text;
    }
}

TEST_F(AdoTest, OleDbProvidersAreRefusedByName) {
    const char* const refused[] = {
        "Provider=SQLOLEDB.1;Data Source=srv;Initial Catalog=erp",
        "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\daten\\kunden.mdb",
        "Provider=Microsoft.ACE.OLEDB.12.0;Data Source=liste.xlsx;Extended Properties=\"Excel 12.0\"",
        "Provider=OraOLEDB.Oracle;Data Source=orcl",
    };
    for (const char* s : refused) {
        qz::trigger::AdoConnection c;
        c.connectionString = q(s);
        try {
            c.setConnected(true);
            ADD_FAILURE() << s;
        } catch (const qz::rtl::Exception& e) {
            const QString provider = q(s).section(q(";"), 0, 0).mid(9);
            EXPECT_TRUE(e.message().contains(provider)) << e.message().toStdString();
            EXPECT_TRUE(e.message().contains(q("ODBC"))) << e.message().toStdString();
        }
    }
}

TEST_F(AdoTest, ErrorsMaskThePassword) {
    EXPECT_EQ(qz::trigger::maskConnectionSecrets(q("DSN=x;UID=u;PWD=geheim;Password = {a;b};pwd=z")),
              q("DSN=x;UID=u;PWD=***;Password = ***;pwd=***"));
    qz::trigger::AdoConnection c;
    c.connectionString = q("DSN=gibtsnicht;UID=u;PWD=geheim");
    try {
        c.setConnected(true);
        FAIL() << "connected";
    } catch (const qz::rtl::Exception& e) {
        EXPECT_FALSE(e.message().contains(q("geheim"))) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(q("PWD=***"))) << e.message().toStdString();
    }
    EXPECT_FALSE(c.connected());
}

} // namespace
