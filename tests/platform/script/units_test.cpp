// Units: the unit-source hook, compile-once, interface visibility, shadowing by uses order,
// qualified names, circular and missing units, and a ztools-like unit written in the dialect.
#include "platform/script/interpreter.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using namespace qz::script;

namespace {

using qz::test::q;

// Stands in for a store of units: add() fills the map, the hook answers from it, and run()
// compiles a program and gives back Main's result. All calls within a test share one interpreter,
// so used units and their globals carry over from one run() to the next.
class UnitsTest : public ::testing::Test {
protected:
    QHash<QString, QString> sources;
    QStringList asked;
    // Declared last and so destroyed first: the hook captures this and reads the two members
    // above.
    Interpreter in;

    void SetUp() override {
        // An empty optional means that there is no such unit, which the interpreter turns into an
        // error. The name is noted as the program spells it, but looked up in lower case, as add()
        // stores it.
        in.setUnitSourceHook([this](const QString& name) -> std::optional<QString> {
            asked << name;
            const auto it = sources.constFind(name.toLower());
            if (it == sources.constEnd()) return std::nullopt;
            return *it;
        });
    }
    void add(const char* name, const char* src) { sources.insert(q(name).toLower(), q(src)); }
    Variant run(const char* program) {
        in.compile(q(program));
        return in.run();
    }
};

TEST_F(UnitsTest, UsedUnitsAreCompiledOncePerInterpreter) {
    add("Tools", "unit Tools; interface function Twice(x: Integer): Integer; implementation\n"
                 "function Twice(x: Integer): Integer; begin Result := 2 * x; end; end.");
    EXPECT_EQ(run("unit M; uses Tools; function Main: Integer; begin Result := Twice(4); end; end.").toInt(),
              8);
    // TOOLS in other letters is the unit already compiled, so the hook isn't asked again and the
    // list still holds the one name from the first program.
    EXPECT_EQ(
        run("unit M2; uses TOOLS; function Main: Integer; begin Result := Tools.Twice(5); end; end.").toInt(),
        10);
    EXPECT_EQ(asked, QStringList({q("Tools")}));
    // another interpreter compiles it again
    Interpreter other;
    int calls = 0;
    other.setUnitSourceHook([&](const QString& n) -> std::optional<QString> {
        ++calls;
        return sources.value(n.toLower());
    });
    other.compile(q("unit M; uses Tools; function Main: Integer; begin Result := Twice(1); end; end."));
    EXPECT_EQ(other.run().toInt(), 2);
    EXPECT_EQ(calls, 1);
}

TEST_F(UnitsTest, OnlyTheInterfaceIsVisible) {
    add("Sec", "unit Sec; interface function Open: Integer; implementation\n"
               "function Hidden: Integer; begin Result := 5; end;\n"
               "function Open: Integer; begin Result := Hidden + 1; end; end.");
    EXPECT_EQ(run("unit M; uses Sec; function Main: Integer; begin Result := Open; end; end.").toInt(), 6);
    // Hidden works inside its own unit, as Open's 5 + 1 = 6 shows, but is unknown to a program
    // using it. rawMessage() is the text without the position that message() adds. FAIL() leaves
    // the test by a return, so the catch doesn't swallow it.
    try {
        run("unit M3; uses Sec; function Main: Integer; begin Result := Hidden; end; end.");
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.rawMessage(), q("Unknown identifier 'Hidden'"));
    }
}

TEST_F(UnitsTest, AUnitWithoutSectionsShowsEverything) {
    add("Flat",
        "unit Flat; const K = 3; var Counter: Integer; function Next: Integer; begin Counter := Counter + 1;"
        " Result := Counter; end; end.");
    // Compiled once and run twice: Next gives 1, then 2, so the results are 1 + 30 = 31 and 2 + 30
    // = 32.
    in.compile(q("unit M; uses Flat; function Main: Integer; begin Result := Next + K * 10; end; end."));
    EXPECT_EQ(in.run().toInt(), 31);
    // The unit's globals live as long as the interpreter.
    EXPECT_EQ(in.run().toInt(), 32);
}

TEST_F(UnitsTest, TheLastUsedUnitShadowsEarlierOnes) {
    add("A", "unit A; function Who: string; begin Result := 'A'; end; end.");
    add("B", "unit B; function Who: string; begin Result := 'B'; end; end.");
    EXPECT_EQ(run("unit M; uses A, B; function Main: string; begin Result := Who + A.Who + B.Who; end; end.")
                  .toString(),
              q("BAB"));
    // Both units are compiled by now, so this shows that the order in the program's own uses list
    // decides, not the order in which they were compiled.
    EXPECT_EQ(run("unit M2; uses B, A; function Main: string; begin Result := Who; end; end.").toString(),
              q("A"));
}

TEST_F(UnitsTest, UnitsUsingUnitsAndInitializationOrder) {
    // M names Mid first, but Mid needs Base, so Base is initialized before it. Base is used twice
    // and still adds 'base ' only once. Mid writes to Base's Log, the same variable that M reads.
    add("Base", "unit Base; var Log: string; initialization Log := Log + 'base '; end.");
    add("Mid", "unit Mid; uses Base; procedure Note(s: string); begin Log := Log + s; end;"
               " initialization Log := Log + 'mid '; end.");
    EXPECT_EQ(
        run("unit M; uses Mid, Base; function Main: string; begin Note('main'); Result := Log; end; end.")
            .toString(),
        q("base mid main"));
}

TEST_F(UnitsTest, AUnitNameMayDifferFromItsHeading) {
    // The hook is asked for the name in the uses list, while the heading's name, tools, serves to
    // qualify Hi. The source breaks its lines with a lone CR, which must count as a line end.
    add("v3iniunit_tools", "unit tools;\r\r function Hi: string; begin Result := 'hi'; end;\r\rend.");
    EXPECT_EQ(
        run("unit M; uses v3iniunit_tools; function Main: string; begin Result := Hi + tools.Hi; end; end.")
            .toString(),
        q("hihi"));
}

TEST_F(UnitsTest, UnitErrors) {
    // The position names the unit in which the trouble lies, not the program: the circle is
    // reported in CycleB, whose uses clause closes it, at column 19, where CycleA begins. Fails
    // compiles, since 1 div 0 is an error only when it is run.
    add("CycleA", "unit CycleA; uses CycleB; end.");
    add("CycleB", "unit CycleB; uses CycleA; end.");
    add("Broken", "unit Broken;\nfunction F: Integer;\nbegin\n  Result := ;\nend;\nend.");
    add("Prog", "program Prog; begin end.");
    add("Fails", "unit Fails;\nfunction F: Integer;\nbegin\n  Result := 1 div 0;\nend;\nend.");
    struct Case {
        const char* program;
        const char* message;
    } cases[] = {
        {"unit M; uses CycleA; end.",
         "Circular unit reference to 'CycleA' (Unit CycleB, Zeile 1, Spalte 19)"},
        {"unit M;\nuses\n  Nope; end.", "Unit 'Nope' not found (Unit M, Zeile 3, Spalte 3)"},
        {"unit M; uses Broken; end.", "Expression expected but ';' found (Unit Broken, Zeile 4, Spalte 13)"},
        {"unit M; uses Prog; end.", "'Prog' is not a unit (Unit M, Zeile 1, Spalte 14)"},
    };
    // The cases share one interpreter, so a failed compile must leave it able to compile the next
    // program.
    for (const auto& c : cases) {
        try {
            in.compile(q(c.program));
            ADD_FAILURE() << c.program;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.message(), q(c.message)) << c.program;
        }
    }
    // A run-time error inside a used unit names that unit.
    in.compile(q("unit M; uses Fails; function Main: Integer; begin Result := F; end; end."));
    try {
        in.run();
        FAIL();
    } catch (const ScriptError& e) {
        // Column 3 is the start of the statement, not the place of the div.
        EXPECT_EQ(e.message(), q("Division by zero (Unit Fails, Zeile 4, Spalte 3)"));
        EXPECT_EQ(e.exceptionClass(), q("EDivByZero"));
    }
}

// SysUtils and Classes resolve without a hook; for another unit the absent hook has the same
// effect as one that finds nothing.
TEST_F(UnitsTest, WithoutAHookOnlyHostUnitsAreKnown) {
    Interpreter plain;
    EXPECT_NO_THROW(plain.compile(q("program P; uses SysUtils, Classes; begin end.")));
    EXPECT_THROW(plain.compile(q("program P; uses Tools; begin end.")), ScriptError);
}

// A unit written like the system's ztools (its routines behave as described for it).
const char* kZtools =
    "unit ztools; \r"
    "function F2(what: integer): string;\r"
    "var s: string;\r"
    "begin\r"
    "  s := IntToStr(what);\r"
    "  if Length(s) = 2 then result := s\r"
    "  else if Length(s) = 1 then result := '0' + s\r"
    "  else if Length(s) = 0 then result := '00';\r"
    "end;\r"
    "function istnumerisch(vwhat: string): boolean;\r"
    "var i: integer;\r"
    "begin\r"
    "  result := true;\r"
    "  for i := 1 to length(vwhat) do\r"
    "    if not (vwhat[i] in ['0'..'9']) then begin result := false; exit; end;\r"
    "end;\r"
    "function UhrzeitErfassungsKorrektur(vInput: string): string;\r"
    "var s: string;\r"
    "begin\r"
    "  s := trim(vInput);\r"
    "  result := s;\r"
    "  if (s <> '') and istnumerisch(s) then\r"
    "    if length(s) <= 2 then result := F2(StrToInt(s)) + ':00'\r"
    "    else result := F2(StrToInt(copy(s, 1, 2))) + ':' + F2(StrToInt(copy(s, 3, length(s))));\r"
    "end;\r"
    "function qzRemoveNotAllowedChars(vFROM, vAllowedChars: widestring; vRemoveOnlyListed: boolean): "
    "widestring;\r"
    "var i: integer; allowed: widestring; c: widechar;\r"
    "begin\r"
    "  allowed := AnsiUpperCase(vAllowedChars);\r"
    "  if trim(allowed) = '' then allowed := 'ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789';\r"
    "  result := '';\r"
    "  for i := 1 to length(vFROM) do\r"
    "  begin\r"
    "    c := vFROM[i];\r"
    "    if (pos(AnsiUpperCase(c), allowed) > 0) <> vRemoveOnlyListed then result := result + c;\r"
    "  end;\r"
    "end;\r"
    "end.";

// M only uses ztools and adds nothing, so the expressions reach the unit's functions through M's
// uses clause.
TEST_F(UnitsTest, AZtoolsLikeUnit) {
    add("ztools", kZtools);
    in.compile(q("unit M; uses ztools; end."));
    // F2(123) meets none of F2's branches, so its result stays unassigned and counts as empty. For
    // '123' the parts are '12' and '3', and F2 pads the second: 12:03. An empty list of allowed
    // characters means A to Z and 0 to 9, so ä is dropped. Both sides are compared in upper case,
    // but the character is added as it stood, which keeps ü small. With True as the last argument
    // the listed characters are removed instead.
    struct Case {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"F2(7)", "07"},
        {"F2(42)", "42"},
        {"VarIsEmpty(F2(123))", "True"},
        {"istnumerisch('0815')", "True"},
        {"istnumerisch('')", "True"},
        {"istnumerisch('08a')", "False"},
        {"UhrzeitErfassungsKorrektur(' 9 ')", "09:00"},
        {"UhrzeitErfassungsKorrektur('1230')", "12:30"},
        {"UhrzeitErfassungsKorrektur('123')", "12:03"},
        {"UhrzeitErfassungsKorrektur('ab')", "ab"},
        {"qzRemoveNotAllowedChars('a-b_c1ä', '', False)", "abc1"},
        {"qzRemoveNotAllowedChars('a-b_c', '-_', True)", "abc"},
        {"qzRemoveNotAllowedChars('Müller', 'ü', False)", "ü"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in.evaluate(q(c.expr)).toString(), q(c.expected)) << c.expr;
}

} // namespace
