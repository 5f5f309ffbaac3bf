// User units from the settings table: created on first use, read afterwards; the table name
// must be an identifier.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzADSSQLfunctionContainer.h"
#include "tests/support/erp_db.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

namespace {

using qz::test::q;

TEST(TqzInterpreterUnits, V3iniUnitCreatedOnFirstUseThenRead) {
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    db.connect(conn);
    TqzInterpreter in;
    // Without a connection there is no table to look in, so the result is empty rather than an
    // error.
    EXPECT_FALSE(in.unitSource(q("v3iniunit_Calc")).has_value()); // no connection
    in.setADSConnection(&conn);
    // The name is trimmed and lower-cased before use, so the new row is stored as 'calc' and later
    // spellings find the same row.
    const auto first = in.unitSource(q(" V3INIUNIT_Calc "));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, q("unit calc;\r\r{hier eigene pascalscript-funktionen oder prozeduren einfügen}\r\rend."));
    EXPECT_EQ(in.sql()->numberofSQL(q("SELECT COUNT(*) FROM VRAX3INI WHERE ORDNER = 'triggerunits' AND NAME = 'calc' "
                                      "AND MODUL = -1 AND BENUTZER = -1 AND NL = 1")).toInt(),
              1);
    // The new text must be stored before compile, which fetches the unit through its uses clause.
    // It has no unit header, and the compiler accepts the bare function: 2 * 21 gives 42.
    in.sql()->RunQuery(q("UPDATE VRAX3INI SET WERT = ' function Twice(x: Integer): Integer; begin Result := 2 * x; "
                         "end; ' WHERE NAME = 'calc'"));
    in.engine().compile(q("uses v3iniunit_calc;\nfunction Main: Integer; begin Result := Twice(21); end;\nbegin end."));
    EXPECT_EQ(in.engine().call(q("Main")).toInt(), 42);
    // A name with a quote reaches the database as a literal, not as SQL.
    ASSERT_TRUE(in.unitSource(q("v3iniunit_x' OR '1'='1")).has_value());
    // Blanks after the prefix leave no unit name, and "other" lacks the prefix, so neither yields
    // a source.
    EXPECT_FALSE(in.unitSource(q("v3iniunit_  ")).has_value());
    EXPECT_FALSE(in.unitSource(q("other")).has_value());
    // This unit had a source above; with a table name that is not an identifier, unitSource
    // returns nothing.
    in.setSettingsTable(q("vrax3ini; DROP TABLE VRAX3INI"));
    EXPECT_FALSE(in.unitSource(q("v3iniunit_calc")).has_value());
}

TEST(TqzInterpreterUnits, ScriptWalksAndEditsADataset) {
    qz::test::ErpDatabase db;
    tqzAdsConnection conn;
    db.connect(conn);
    TqzInterpreter in;
    in.setADSConnection(&conn);
    // Fills rows n1 to n3 with the values 1 to 3, so the script's sum must be 6.
    for (int i = 1; i <= 3; ++i)
        in.sql()->RunQuery(QStringLiteral("INSERT INTO VRAX3INI (ORDNER, NAME, WERT, MODUL, BENUTZER, NL) VALUES "
                                          "('walk', 'n%1', '%1', -1, -1, 1)")
                               .arg(i));
    std::unique_ptr<tqzAdsQuery> qry(
        in.sql()->ads_query_result(q("SELECT * FROM VRAX3INI WHERE ORDNER = 'walk' ORDER BY NAME"), true));
    ASSERT_TRUE(qry) << in.sql()->Error_LastMessage().toStdString();
    // The script addresses the query by its component name, so the name and the list entry must be
    // there before compile.
    qry->setName(q("Q"));
    in.c__TriggerComponents << qry.get();
    in.engine().compile(q(R"(
function Main: String;
var n: Integer; missing: TDataSet;
begin
  Result := IntToStr(Q.RecordCount) + ':';
  n := 0;
  Q.First;
  while not Q.Eof do
  begin
    n := n + Q.FieldByName('WERT').AsInteger;
    Result := Result + Q.FieldByName('name').AsString;
    Q.Next;
  end;
  Q.First;
  Q.Edit;
  Q.FieldByName('WERT').AsString := 'changed';
  Q.Post;
  Result := Result + ':' + IntToStr(n);
  try
    missing.First;
  except
    on E: Exception do Result := Result + ':' + E.ClassName;
  end;
end;
begin end.)"));
    // Three records, the names in order, then 1 + 2 + 3 = 6. 'name' finds the field NAME
    // regardless of case, and a call on the unassigned dataset raises an error the script can
    // catch.
    EXPECT_EQ(in.engine().call(q("Main")).toString(), q("3:n1n2n3:6:EInvalidCast"));
    // Q.First came before Edit, so the change lands in n1.
    EXPECT_EQ(in.sql()->numberofSQL(q("SELECT WERT FROM VRAX3INI WHERE NAME = 'n1'")).toString(), q("changed"));
}

} // namespace
