// Rules the dialect shares with the Windows system's Pascal: each case a script whose Run gives
// the text to compare. The expected texts are those of the same programs compiled by Free Pascal
// in Delphi mode where the two agree; where they differ (Char is 16 bits here, Str writes reals
// as the Windows system does) they are worked out by hand and said so.
#include "platform/script/interpreter.h"

#include "platform/rtl/format_settings.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using namespace qz::script;

namespace pascal_rules {
namespace {

using qz::test::q;

// A source holds only declarations, a parameterless Run among them; runCases adds the unit heading
// and the closing end, so it must carry neither. The fields are filled by position and share one
// type, so a swapped order still compiles.
struct Case {
    const char* name;
    const char* source;
    const char* expected; // Run's result as text (VarToStr)
};

// formatSettings() hands out a reference to shared state, so a changed separator would carry over
// into later tests. The defaults are put back before a test because the expected decimal commas
// rest on them, and again afterwards for whatever runs next.
class PascalRulesTest : public ::testing::Test {
protected:
    void SetUp() override { qz::rtl::formatSettings() = qz::rtl::FormatSettings(); }
    void TearDown() override { qz::rtl::formatSettings() = qz::rtl::FormatSettings(); }
};

// A wrong result or a ScriptError is recorded under the case's name and the loop goes on, so one
// bad case doesn't hide those behind it. Each case gets its own interpreter because the sources
// reuse names: T3 is array[1..3] in one and array[0..2] in another.
void runCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        try {
            Interpreter in;
            in.compile(QStringLiteral("unit T;\n") + q(c.source) + QStringLiteral("\nend."));
            EXPECT_EQ(in.call(QStringLiteral("Run")).toString(), q(c.expected)) << c.name;
        } catch (const ScriptError& e) {
            ADD_FAILURE() << c.name << ": " << e.message().toStdString();
        }
    }
}

// Only compiles, so an error raised while the script runs isn't seen. Success gives a null
// QString, which Qt treats as equal to an empty one; callers therefore test for an error with
// EXPECT_NE against QString().
QString compileError(const char* source) {
    try {
        Interpreter in;
        in.compile(QStringLiteral("unit T;\n") + q(source) + QStringLiteral("\nend."));
    } catch (const ScriptError& e) {
        return e.message();
    }
    return QString();
}

// Elements must reach the callee and its writes must not come back: Ends adds 5 + 7 = 12, then
// sets its a[1] to 99, yet the caller still reads 5. The two-dimensional case would show swapped
// indices: 4 * 10 + 3 = 43, the other way round 34.
TEST_F(PascalRulesTest, FixedArraysPassedByValueOrConstArriveWhole) {
    const Case cases[] = {
        {"const parameter",
         "type T3 = array[1..3] of Integer;\n"
         "function First(const a: T3): Integer; begin Result := a[1]; end;\n"
         "function Run: Variant; var a: T3; begin a[1] := 5; Result := First(a); end;",
         "5"},
        {"value parameter, the callee's writes stay its own",
         "type T3 = array[1..3] of Integer;\n"
         "function Ends(a: T3): Integer; begin Result := a[1] + a[3]; a[1] := 99; end;\n"
         "function Run: Variant; var a: T3; begin a[1] := 5; a[3] := 7;"
         " Result := IntToStr(Ends(a)) + ' ' + IntToStr(a[1]); end;",
         "12 5"},
        {"array of strings",
         "type TS = array[1..2] of string;\n"
         "function J(a: TS): string; begin Result := a[1] + '+' + a[2]; end;\n"
         "function Run: Variant; var s: TS; begin s[1] := 'x'; s[2] := 'y'; Result := J(s); end;",
         "x+y"},
        {"two dimensions",
         "type T2 = array[1..2, 1..2] of Integer;\n"
         "function D2(const a: T2): Integer; begin Result := a[2, 1] * 10 + a[1, 2]; end;\n"
         "function Run: Variant; var m: T2; begin m[1, 2] := 3; m[2, 1] := 4; Result := D2(m); end;",
         "43"},
        {"an element passed on from a parameter",
         "type T3 = array[0..2] of Integer;\n"
         "function Sum(const a: T3): Integer; var i: Integer; begin Result := 0;"
         " for i := Low(a) to High(a) do Result := Result + a[i]; end;\n"
         "function Outer(a: T3): Integer; begin Result := Sum(a); end;\n"
         "function Run: Variant; var a: T3; begin a[0] := 1; a[1] := 2; a[2] := 3; Result := Outer(a); end;",
         "6"},
    };
    runCases(cases, std::size(cases));
}

// Both must give back a Boolean, or the results would read 0 and 1 instead of False and True.
// Succ(True) raises ERangeError at run time and the script catches it itself; 'no error' would
// mean that the step went through.
TEST_F(PascalRulesTest, PredAndSuccOnBooleans) {
    const Case cases[] = {
        {"Pred(True)",
         "function Run: Variant; var b: Boolean; begin b := True; b := Pred(b); Result := b; end;", "False"},
        {"Ord of Pred and Succ",
         "function Run: Variant; begin Result := IntToStr(Ord(Pred(True))) + IntToStr(Ord(Succ(False))); "
         "end;",
         "01"},
        {"Succ(False) in a variable",
         "function Run: Variant; var b: Boolean; begin b := False; b := Succ(b); Result := b; end;", "True"},
        {"no Boolean after True",
         "function Run: Variant; var b: Boolean; begin b := True;"
         " try b := Succ(b); Result := 'no error'; except on E: ERangeError do Result := 'range'; end; end;",
         "range"},
    };
    runCases(cases, std::size(cases));
}

TEST_F(PascalRulesTest, HighAndLowOfOrdinalVariablesAndTypeNames) {
    // Some expected texts join two results without a gap: "26" is Low 2 and High 6 of TRow, "-10"
    // is High -1 and Low 0 of the unset Variant, "33" is High 3 of 'abc', which counts from 1, and
    // High 3 of four elements counted from 0.
    const Case cases[] = {
        {"variables",
         "function Run: Variant; var i: Integer; b: Byte; w: Word; si: ShortInt; c: Cardinal; l: Int64;\n"
         "begin Result := Format('%d %d %d %d %d %d %d %d', [High(i), Low(i), High(b), Low(b), High(w),"
         " Low(si), High(c), Low(l)]); end;",
         "2147483647 -2147483648 255 0 65535 -128 4294967295 -9223372036854775808"},
        {"type names",
         "function Run: Variant;\n"
         "begin Result := Format('%d %d %d %d %d %d %d %d', [High(Integer), Low(Int64), High(Byte),"
         " High(Word), Low(ShortInt), High(SmallInt), High(Cardinal), High(Int64)]); end;",
         "2147483647 -9223372036854775808 255 65535 -128 32767 4294967295 9223372036854775807"},
        {"Boolean and Char (16 bits here, by hand)",
         "function Run: Variant; var b: Boolean; c: Char;\n"
         "begin Result := BoolToStr(High(Boolean), True) + BoolToStr(Low(b), True) + ' ' +"
         " IntToStr(Ord(High(Char))) + ' ' + IntToStr(Ord(Low(c))); end;",
         "TrueFalse 65535 0"},
        {"a loop up to High of a type",
         "function Run: Variant; var i, n: Integer; begin n := 0;"
         " for i := Low(Byte) to High(Byte) do n := n + 1; Result := n; end;",
         "256"},
        {"an array type name and a type alias",
         "type TRow = array[2..6] of string; TSmall = Byte;\n"
         "function Run: Variant; begin Result := IntToStr(Low(TRow)) + IntToStr(High(TRow)) + ' ' +"
         " IntToStr(High(TSmall)); end;",
         "26 255"},
        {"a Variant holding a number has no bounds",
         "function Run: Variant; var v: Variant; begin v := 5;"
         " try Result := High(v); except on E: EVariantError do Result := 'none'; end; end;",
         "none"},
        {"a Variant not set up is an empty array",
         "function Run: Variant; var v: Variant; begin Result := IntToStr(High(v)) + IntToStr(Low(v)); end;",
         "-10"},
        {"strings and arrays still by their value",
         "function Run: Variant; var s: string; a: array of Integer;\n"
         "begin s := 'abc'; SetLength(a, 4); Result := IntToStr(High(s)) + IntToStr(High(a)); end;",
         "33"},
    };
    runCases(cases, std::size(cases));
    // Types without ordinal bounds are refused while compiling, so they can't be table cases,
    // where a compile error counts as a failure. A Variant's content is known only at run time,
    // hence the EVariantError a script can catch above.
    EXPECT_NE(compileError("function Run: Variant; begin Result := High(Double); end;"), QString());
    EXPECT_NE(compileError("function Run: Variant; begin Result := High(string); end;"), QString());
}

TEST_F(PascalRulesTest, IncAndDecStoreIntoTheVariablesType) {
    // A result outside the variable's type wraps by the type's size without an error, unlike
    // Succ(True). For a Byte 250 + 10 = 260, less 256 is 4; for a ShortInt -128 - 2 = -130, plus
    // 256 is 126.
    const Case cases[] = {
        {"Byte, Word and ShortInt wrap",
         "function Run: Variant; var b: Byte; w: Word; si: ShortInt;\n"
         "begin b := 255; Inc(b); w := 0; Dec(w); si := 127; Inc(si);"
         " Result := Format('%d %d %d', [b, w, si]); end;",
         "0 65535 -128"},
        {"with a step",
         "function Run: Variant; var b: Byte; si: ShortInt;\n"
         "begin b := 250; Inc(b, 10); si := -128; Dec(si, 2); Result := Format('%d %d', [b, si]); end;",
         "4 126"},
        {"SmallInt, Cardinal and Integer as before",
         "function Run: Variant; var s: SmallInt; c: Cardinal; i: Integer;\n"
         "begin s := 32767; Inc(s); c := 0; Dec(c); i := MaxInt; Inc(i);"
         " Result := Format('%d %d %d', [s, c, i]); end;",
         "-32768 4294967295 -2147483648"},
        {"within range",
         "function Run: Variant; var b: Byte; i: Integer; begin b := 1; Inc(b, 2); i := 10; Dec(i, 3);"
         " Result := b * 100 + i; end;",
         "307"},
    };
    runCases(cases, std::size(cases));
}

// The offset sets where the search starts, but the position returned still counts from the start
// of the text. In 'banana' the letter stands at 2, 4 and 6, so offset 3 gives 4. Offsets 0 and -3
// aren't raised to 1 but find nothing, as does 7, one past the end.
TEST_F(PascalRulesTest, PosWithAnOffset) {
    const Case cases[] = {
        {"offsets below 1, within and beyond the text",
         "function Run: Variant; begin Result := Format('%d %d %d %d %d', [Pos('a', 'banana', 0),"
         " Pos('a', 'banana', -3), Pos('a', 'banana', 3), Pos('a', 'banana', 7), Pos('a', 'banana', 1)]); "
         "end;",
         "0 0 4 0 2"},
    };
    runCases(cases, std::size(cases));
}

// German settings: "," decimals, "." thousands, "1.234,50 €" with currency format 3.
TEST_F(PascalRulesTest, FloatToStrFInEveryFormat) {
    // The two numbers after the format are precision and digits. ffGeneral with 3 significant
    // digits can't hold the four integer digits of 1234.5678 and turns to 1,23E3. In ffExponent
    // the last number is the least count of exponent digits: 2 gives E+03, 0 gives E-2. In the
    // fixed, number and currency formats it counts decimals, and -1234.5 with none rounds away
    // from zero.
    const Case cases[] = {
        {"ffGeneral", "function Run: Variant; begin Result := FloatToStrF(1234.5678, ffGeneral, 6, 0); end;",
         "1234,57"},
        {"ffGeneral too few digits",
         "function Run: Variant; begin Result := FloatToStrF(1234.5678, ffGeneral, 3, 0); end;", "1,23E3"},
        {"ffExponent",
         "function Run: Variant; begin Result := FloatToStrF(1234.5678, ffExponent, 4, 2); end;",
         "1,235E+03"},
        {"ffExponent negative",
         "function Run: Variant; begin Result := FloatToStrF(-0.0123, ffExponent, 3, 0); end;", "-1,23E-2"},
        {"ffFixed", "function Run: Variant; begin Result := FloatToStrF(1234.5678, ffFixed, 15, 2); end;",
         "1234,57"},
        {"ffNumber", "function Run: Variant; begin Result := FloatToStrF(1234567.891, ffNumber, 15, 2); end;",
         "1.234.567,89"},
        {"ffNumber without decimals",
         "function Run: Variant; begin Result := FloatToStrF(-1234.5, ffNumber, 15, 0); end;", "-1.235"},
        {"ffCurrency", "function Run: Variant; begin Result := FloatToStrF(1234.5, ffCurrency, 15, 2); end;",
         "1.234,50 €"},
        {"ffCurrency negative",
         "function Run: Variant; begin Result := FloatToStrF(-0.5, ffCurrency, 15, 2); end;", "-0,50 €"},
        {"an integer argument", "function Run: Variant; begin Result := FloatToStrF(7, ffFixed, 15, 1); end;",
         "7,0"},
    };
    runCases(cases, std::size(cases));
    // The plain number 9 as a format passes the compiler and is refused only when Run is called.
    // The compile stands outside EXPECT_THROW, so an error raised there fails the test instead of
    // satisfying it.
    Interpreter in;
    in.compile(QStringLiteral(
        "unit T;\nfunction Run: Variant; begin Result := FloatToStrF(1, 9, 1, 1); end;\nend."));
    EXPECT_THROW(in.call(QStringLiteral("Run")), ScriptError);
}

// Str writes a point whatever the settings; a real without decimals in the Windows system's
// exponent form (by hand: sign or blank, digits, "E", sign, four exponent digits; Free Pascal
// writes doubles with 17 digits and three exponent digits instead).
TEST_F(PascalRulesTest, StrWithWidthAndDecimals) {
    // The brackets make leading blanks visible. With decimals given, the width pads on the left:
    // 3.25 in 7 + 1 = 8 gets four blanks. Without them it decides how many digits a real shows: in
    // 10, the sign and the six characters of E+0000 leave three for 1.5; in 12, they leave five
    // for 2.500.
    const Case cases[] = {
        {"integer", "function Run: Variant; var s: string; begin Str(42, s); Result := '[' + s + ']'; end;",
         "[42]"},
        {"integer in a width",
         "function Run: Variant; var s: string; i: Integer; begin i := -42; Str(i:6, s); Result := '[' + s + "
         "']'; end;",
         "[   -42]"},
        {"decimals",
         "function Run: Variant; var s: string; begin Str(-3.14159:0:2, s); Result := '[' + s + ']'; end;",
         "[-3.14]"},
        {"width and decimals",
         "function Run: Variant; var s: string; begin Str(2.5:8:3, s); Result := '[' + s + ']'; end;",
         "[   2.500]"},
        {"no decimals, rounded half away from zero",
         "function Run: Variant; var s, t: string; begin Str(1234.5:0:0, s); Str(2.5:0:0, t);"
         " Result := s + ' ' + t; end;",
         "1235 3"},
        {"a real without width (by hand)",
         "function Run: Variant; var s: string; x: Double; begin x := 1.5; Str(x, s); Result := '[' + s + "
         "']'; end;",
         "[ 1.50000000000000E+0000]"},
        {"a negative real in a width (by hand)",
         "function Run: Variant; var s: string; begin Str(-1.5:10, s); Result := '[' + s + ']'; end;",
         "[-1.5E+0000]"},
        {"a width wider than the digits (by hand)",
         "function Run: Variant; var s: string; begin Str(250.0:12, s); Result := '[' + s + ']'; end;",
         "[ 2.500E+0002]"},
        {"width and decimals from expressions",
         "function Run: Variant; var s: string; w, d: Integer; begin w := 7; d := 1; Str(3.25:w + 1:d * 2, "
         "s);"
         " Result := '[' + s + ']'; end;",
         "[    3.25]"},
    };
    runCases(cases, std::size(cases));
    // The colon form is refused outside Str, and Str needs a variable to write to, not a literal.
    // Both are compile errors, so Run isn't called.
    EXPECT_NE(compileError("function Run: Variant; var s: string; begin s := IntToStr(5:2); end;"),
              QString());
    EXPECT_NE(compileError("function Run: Variant; begin Str(5, 'x'); end;"), QString());
}

// Val reports through code instead of raising an error: 0 for success, else the position, counted
// from 1, at which reading failed. A failed read also sets the variable to 0, so the value of the
// call before doesn't stay in it.
TEST_F(PascalRulesTest, ValWithItsErrorPosition) {
    // Each pair reads value/code. '12a3' fails at 3, '' at 1 and '-' at 2, the last two just past
    // their end; a leading blank is skipped, a trailing one is an error. 2147483648 is one too
    // large for an Integer and fails at its tenth digit. A Byte has no such check: 300 - 256 = 44
    // with code 0. '3,25' fails at 2 because Val wants a point, though FloatToStr prints a comma.
    const Case cases[] = {
        {"integers",
         "function Run: Variant; var i, code: Integer; r: string;\n"
         "  procedure One(const s: string); begin Val(s, i, code); r := r + Format('%d/%d ', [i, code]); "
         "end;\n"
         "begin i := 5; One('123'); One('12a3'); One(''); One(' 12'); One('12 '); One('$1F'); One('-7');"
         " One('+8'); One('-'); Result := r; end;",
         "123/0 0/3 0/1 12/0 0/3 31/0 -7/0 8/0 0/2 "},
        {"integers beyond the type's range",
         "function Run: Variant; var i, code: Integer; l: Int64; c2: Integer;\n"
         "begin Val('2147483648', i, code); Val('2147483648', l, c2);"
         " Result := Format('%d/%d %d/%d', [i, code, l, c2]); end;",
         "0/10 2147483648/0"},
        {"reals with a point",
         "function Run: Variant; var x: Double; code: Integer; r: string;\n"
         "  procedure One(const s: string); begin Val(s, x, code); r := r + FloatToStr(x) + '/' + "
         "IntToStr(code) + ' '; end;\n"
         "begin One('3.25'); One('3,25'); One('1e3'); One('-.5'); One('1.5x'); One('e3'); Result := r; end;",
         "3,25/0 0/2 1000/0 -0,5/0 0/4 0/1 "},
        {"into a Byte",
         "function Run: Variant; var b: Byte; code: Integer; begin Val('300', b, code);"
         " Result := Format('%d/%d', [b, code]); end;",
         "44/0"},
    };
    runCases(cases, std::size(cases));
}

} // namespace
} // namespace pascal_rules
