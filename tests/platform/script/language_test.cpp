// The language: every construct, the value rules and the standard routines, each case a small
// unit whose function Run gives the value to check.
#include "platform/script/interpreter.h"

#include "platform/rtl/format_settings.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using namespace qz::script;

namespace {

using qz::test::q;

// Wraps the body in a unit heading and a closing "end.", compiles it and calls Run by name. The
// body must therefore declare a function Run and bring no heading or final "end." of its own. The
// result is returned by value and outlives the interpreter, which is destroyed on return. A
// ScriptError from the compile or from the call is not handled here; it reaches the caller, and
// runCases turns it into a failure of that case.
Variant runUnit(const QString& body) {
    // A new interpreter for each unit keeps the global variables and routines of one case out of
    // the next. Many cases reuse names such as G, F and Run, so sharing one interpreter would make
    // them depend on their order.
    Interpreter in;
    in.compile(QStringLiteral("unit T;\n") + body + QStringLiteral("\nend."));
    return in.call(QStringLiteral("Run"));
}

// One row of a test table. It stays a plain aggregate so that the tables can be written as brace
// lists, and its pointers refer to string literals, so nothing has to be freed.
struct Case {
    const char* name;
    // The declarations of a unit without heading and end, as runUnit expects them. Some texts hold
    // characters outside ASCII, such as the euro sign, which is why they go through q and not
    // through a plain Latin-1 conversion.
    const char* source;
    // Comparing as text drops the kind of the value: an Integer 25 and a Double 25 both read "25".
    // Cases that care about the kind put VarType into the result, for example "20 2147483648" for
    // an Int64.
    const char* expected; // Run's result as text (VarToStr)
};

// Texts of numbers use the process decimal separator (German defaults: ",").
class LanguageTest : public ::testing::Test {
protected:
    // The format settings are shared by the whole process, so they are set back to their defaults
    // before each test. Expected texts such as "1,5" and "1.234,50", and conversions such as '2,5'
    // + 1 giving 3,5, would otherwise depend on what an earlier test left there.
    void SetUp() override { qz::rtl::formatSettings() = qz::rtl::FormatSettings(); }
};

// Runs a table row by row and names the row in the failure text. Both ways to fail, a wrong value
// and a script error, are recorded without stopping, so one broken case does not hide the results
// of the rows after it.
void runCases(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        // The try sits inside the loop so that an error ends just this case. It covers errors
        // while compiling as well as exceptions the script leaves unhandled, because runUnit does
        // both steps. Exceptions of types other than ScriptError are not caught here and end the
        // whole test.
        try {
            EXPECT_EQ(runUnit(q(c.source)).toString(), q(c.expected)) << c.name;
        } catch (const ScriptError& e) {
            ADD_FAILURE() << c.name << ": " << e.message().toStdString();
        }
    }
}

// How names are declared, found and passed. In the parameter case Swap turns x = 1, y = 2 into 2
// and 1, SetOut fills s, and Twice(y) doubles the new y, which gives "21out2". If var parameters
// were copies the text would start with "12". The nested routines read and write total in the
// frame of Run: 5 + 7 = 12, and Inner, two levels down, adds it to the a of Sum3 for 112.
TEST_F(LanguageTest, Declarations) {
    // Constants and types may use what stands before them in the text: N = 3 sizes TRow, M = N * 2
    // is 6, and r[3] + High(r) is 6 + 3 = 9. Default arguments fill in from the right, so F(1) +
    // F(1, 1) is 11 + 2 = 13. Fact(20) is the largest factorial that fits a signed 64-bit integer,
    // so it shows that the product is kept whole and not passed through a float.
    const Case cases[] = {
        {"const, typed const",
         "const N = 10; Half: Double = 2.5;\nfunction Run: Variant; begin Result := N * Half; end;", "25"},
        {"global var with initial value",
         "var G: Integer = 4;\nfunction Run: Variant; begin Result := G * 2; end;", "8"},
        {"var, out and const parameters",
         "procedure Swap(var a, b: Integer); var t: Integer; begin t := a; a := b; b := t; end;\n"
         "procedure SetOut(out s: string); begin s := 'out'; end;\n"
         "function Twice(const x: Integer): Integer; begin Result := x * 2; end;\n"
         "function Run: Variant; var x, y: Integer; s: string;\n"
         "begin x := 1; y := 2; Swap(x, y); SetOut(s); Result := IntToStr(x) + IntToStr(y) + s + "
         "IntToStr(Twice(y)); end;",
         "21out2"},
        {"value parameters are copies",
         "procedure Bump(a: Integer); begin a := a + 1; end;\n"
         "function Run: Variant; var x: Integer; begin x := 5; Bump(x); Result := x; end;",
         "5"},
        {"var parameter reaches an array element",
         "procedure Bump(var a: Integer); begin a := a + 1; end;\n"
         "function Run: Variant; var a: array[1..2] of Integer; begin Bump(a[2]); Bump(a[2]); Result := "
         "a[2]; end;",
         "2"},
        {"default parameter values",
         "function F(a: Integer; b: Integer = 10): Integer; begin Result := a + b; end;\n"
         "function Run: Variant; begin Result := F(1) + F(1, 1); end;",
         "13"},
        {"forward declarations and mutual recursion",
         "function IsOdd(n: Integer): Boolean; forward;\n"
         "function IsEven(n: Integer): Boolean; begin if n = 0 then Result := True else Result := IsOdd(n - "
         "1); end;\n"
         "function IsOdd(n: Integer): Boolean; begin if n = 0 then Result := False else Result := IsEven(n - "
         "1); end;\n"
         "function Run: Variant; begin Result := IsEven(10) and IsOdd(7); end;",
         "True"},
        {"nested routines see the enclosing locals",
         "function Run: Variant;\nvar total: Integer;\n"
         "  procedure Add(n: Integer); begin total := total + n; end;\n"
         "  function Sum3(a: Integer): Integer;\n"
         "    function Inner: Integer; begin Result := a + total; end;\n"
         "  begin Result := Inner; end;\n"
         "begin total := 0; Add(5); Add(7); Result := Sum3(100); end;",
         "112"},
        {"recursion",
         "function Fact(n: Integer): Int64; begin if n <= 1 then Result := 1 else Result := n * Fact(n - 1); "
         "end;\n"
         "function Run: Variant; begin Result := Fact(20); end;",
         "2432902008176640000"},
        {"assignment to the function name",
         "function F: Integer; begin F := 42; end;\nfunction Run: Variant; begin Result := F; end;", "42"},
        {"exit and Exit(value)",
         "function F(n: Integer): string; begin Result := 'a'; if n > 0 then exit; Result := 'b'; end;\n"
         "function G: Integer; begin Exit(7); Result := 1; end;\n"
         "function Run: Variant; begin Result := F(1) + F(0) + IntToStr(G); end;",
         "ab7"},
        {"an unassigned Result is Empty",
         "function F: Integer; begin end;\nfunction Run: Variant; begin Result := VarIsEmpty(F); end;",
         "True"},
        {"declarations in the order of the text",
         "const N = 3;\ntype TRow = array[1..N] of Integer;\nconst M = N * 2;\n"
         "function Run: Variant; var r: TRow; begin r[N] := M; Result := r[3] + High(r); end;",
         "9"},
        {"a type alias",
         "type TNum = Integer; TList = array of TNum;\n"
         "function Run: Variant; var l: TList; begin SetLength(l, 2); l[1] := 3; Result := l[0] + l[1]; end;",
         "3"},
    };
    // The length comes from the array itself, so a new row is picked up without a count to
    // maintain. Two rows here are easy to break: exit keeps the Result assigned so far, hence 'a'
    // from F(1), and a function that assigns nothing gives Empty, not the zero of its declared
    // type.
    runCases(cases, std::size(cases));
}

TEST_F(LanguageTest, Types) {
    // Strings are indexed from 1: c takes 'b' from 'abc' before s[1] is overwritten, which gives
    // "Xbc", "b" and 3. A fixed array is copied on assignment, so b[0] := 2 leaves a[0] at 1. The
    // forms m[2, 3] and m[2][3] name the same element, and the sum 7 + 5 = 12 mixes both forms. An
    // unset element of a string array reads as empty text, so "3xz2" has nothing between x and z.
    const Case cases[] = {
        {"Byte wraps like the Windows system without overflow checks",
         "function Run: Variant; var b: Byte; begin b := 255; b := b + 1; Result := b; end;", "0"},
        {"Integer wraps on store",
         "function Run: Variant; var i: Integer; begin i := MaxInt; i := i + 1; Result := i; end;",
         "-2147483648"},
        {"Int64", "function Run: Variant; var i: Int64; begin i := 4000000000; Result := i * 2; end;",
         "8000000000"},
        {"Currency is exact",
         "function Run: Variant; var c: Currency; d: Double; begin c := 0.1; c := c + 0.2; d := 0.1; d := d "
         "+ 0.2;"
         " Result := (c = 0.3) and (d <> 0.3); end;",
         "True"},
        {"float kinds",
         "function Run: Variant; var s: Single; e: Extended; begin s := 0.5; e := s * 3; Result := e; end;",
         "1,5"},
        {"TDateTime",
         "function Run: Variant; var d: TDateTime; begin d := EncodeDate(2024, 2, 28); d := IncDay(d, 2);"
         " Result := FormatDateTime('yyyy-mm-dd', d); end;",
         "2024-03-01"},
        {"string and Char, 1-based read and write",
         "function Run: Variant; var c: Char; s: string;\n"
         "begin s := 'abc'; c := s[2]; s[1] := 'X'; Result := s + c + IntToStr(Length(s)); end;",
         "Xbcb3"},
        {"AnsiString and WideString are strings",
         "function Run: Variant; var a: AnsiString; w: WideString; begin a := 'x'; w := a + 'y'; Result := "
         "w; end;",
         "xy"},
        {"Boolean",
         "function Run: Variant; var b: Boolean; begin b := not (1 > 2) and True; Result := b; end;", "True"},
        {"Variant keeps the kind of its value",
         "function Run: Variant; var v: Variant; begin v := '2'; v := v + 3; Result := VarType(v); end;",
         "5"},
        {"a nil object",
         "function Run: Variant; var o: TObject; begin Result := (not Assigned(o)) and (o = nil); end;",
         "True"},
        {"fixed arrays with Low and High",
         "function Run: Variant; var a: array[1..5] of Integer; i, s: Integer;\n"
         "begin for i := Low(a) to High(a) do a[i] := i * i; s := 0; for i := 1 to 5 do s := s + a[i]; "
         "Result := s; end;",
         "55"},
        {"fixed arrays are copied on assignment",
         "function Run: Variant; var a, b: array[0..1] of Integer; begin a[0] := 1; b := a; b[0] := 2; "
         "Result := a[0]; end;",
         "1"},
        {"dynamic arrays with SetLength and Length",
         "function Run: Variant; var a: array of string;\n"
         "begin SetLength(a, 3); a[0] := 'x'; a[2] := 'z'; Result := IntToStr(Length(a)) + a[0] + a[1] + "
         "a[2] + IntToStr(High(a)); end;",
         "3xz2"},
        {"SetLength keeps the elements",
         "function Run: Variant; var a: array of Integer;\n"
         "begin SetLength(a, 2); a[1] := 9; SetLength(a, 5); Result := a[1] + Length(a); end;",
         "14"},
        {"arrays of arrays",
         "function Run: Variant; var m: array[1..2, 1..3] of Integer;\n"
         "begin m[2, 3] := 7; m[1][2] := 5; Result := m[2][3] + m[1, 2]; end;",
         "12"},
        {"sets of small ordinals",
         "function Run: Variant; var s: set of Byte;\n"
         "begin s := [1, 3..5]; Include(s, 9); Exclude(s, 4); Result := (3 in s) and not (4 in s) and (9 in "
         "s) and not (2 in s); end;",
         "True"},
        {"set operators",
         "function Run: Variant; var a, b: set of Byte;\n"
         "begin a := [1, 2, 3]; b := [2, 3, 4]; Result := ((a * b) = [2, 3]) and ((a + b) = [1..4]) and"
         " ((a - b) = [1]) and ([2] <= a); end;",
         "True"},
        {"sets of chars",
         "const Digits = ['0'..'9'];\n"
         "function Run: Variant; var c: Char; s: set of Char;\n"
         "begin c := 'q'; s := ['a'..'z']; Result := (c in ['a'..'z']) and not ('Q' in s) and ('5' in "
         "Digits) and (c in s); end;",
         "True"},
    };
    // The date case crosses a leap day: two days after 28 February 2024 is 1 March, where a common
    // year would give 2 March. In the set case [1, 3..5] with 9 included and 4 excluded leaves 1,
    // 3, 5 and 9, so both a member taken from a range and one added later are tested.
    runCases(cases, std::size(cases));
}

// As Free Pascal in Delphi mode: an element of an array of arrays is an array of the element
// type, and an open array passed by value is the callee's own copy, while a value of a named
// dynamic array type is a reference.
TEST_F(LanguageTest, ArraysOfArraysAndOpenArrayParameters) {
    // The grid row gives "4131" from m[2][2] = 4, m[1][1] = 1, a length of 3 and a High of 1. In
    // the by-value row, S changes its copy to 1 and 102 and returns 103, while x[1] is still 2
    // afterwards. In the last row Q and V work on the array of the caller, so y[0] goes from 99 to
    // 100.
    const Case cases[] = {
        {"SetLength on an element of an array of arrays",
         "function Run: Variant; var g: array of array of Integer;\n"
         "begin SetLength(g, 2); SetLength(g[0], 3); g[0][2] := 42; g[0][0] := 7;\n"
         "Result := Format('%d %d %d %d %d', [g[0][0], g[0][1], g[0][2], Length(g[0]), Length(g[1])]); end;",
         "7 0 42 3 0"},
        {"a grid built row by row",
         "function Run: Variant; var m: array of array of string; i, j: Integer;\n"
         "begin SetLength(m, 3); for i := 0 to 2 do begin SetLength(m[i], i + 1);\n"
         "for j := 0 to i do m[i][j] := IntToStr(i * j); end;\n"
         "Result := m[2][2] + m[1][1] + IntToStr(Length(m[2])) + IntToStr(High(m[1])); end;",
         "4131"},
        {"Inc and element arithmetic keep the element type",
         "function Run: Variant; var g: array of array of Integer; t: array[1..2] of array of Double;\n"
         "begin SetLength(g, 1); SetLength(g[0], 1); Inc(g[0][0], 5); g[0][0] := g[0][0] * 3;\n"
         "SetLength(t[2], 2); t[2][1] := 0.5; Result := FloatToStr(g[0][0] + t[2][1]); end;",
         "15,5"},
        {"an open array by value is a copy",
         "procedure P(a: array of Integer); begin a[0] := 99; end;\n"
         "function S(a: array of Integer): Integer; var k: Integer;\n"
         "begin a[1] := a[1] + 100; Result := 0; for k := 0 to High(a) do Result := Result + a[k]; end;\n"
         "function Run: Variant; var x: array of Integer;\n"
         "begin SetLength(x, 2); x[0] := 1; x[1] := 2; P(x); Result := IntToStr(x[0]) + ' ' + IntToStr(S(x)) "
         "+ "
         "' ' + IntToStr(x[1]); end;",
         "1 103 2"},
        {"var open arrays and named dynamic array types are references",
         "type TA = array of Integer;\n"
         "procedure Q(a: TA); begin a[0] := 99; end;\n"
         "procedure V(var a: array of Integer); begin a[0] := a[0] + 1; end;\n"
         "procedure R(a: array of TA); begin a[0][0] := 55; end;\n"
         "function Run: Variant; var y: TA; m: array of TA;\n"
         "begin SetLength(y, 1); Q(y); V(y); SetLength(m, 1); SetLength(m[0], 1); R(m);\n"
         "Result := IntToStr(y[0]) + ' ' + IntToStr(m[0][0]); end;",
         "100 55"},
    };
    // The parameter of R shows both rules at once: the outer open array is copied, but its
    // elements are of the named type TA and stay references, so a[0][0] := 55 is seen in m[0][0].
    // A copy that went down through all levels would leave 0 there.
    runCases(cases, std::size(cases));
}

// Arrays of Integer, Int64 and Double are held compactly; every array rule stays as for any
// other array: element conversions, references and copies, var arguments on elements.
TEST_F(LanguageTest, ArraysOfNumbers) {
    // Conversions on storing an element follow the element type, not the value: 2.5 becomes 2, '7'
    // becomes 7, 4294967297 (2^32 + 1) keeps its low 32 bits as 1, and 300 in a Byte array becomes
    // 300 - 256 = 44. Storing the integer 1 in a Double array must still read back as kind 5.
    // Inside P, x := 5 is visible at once through A[0], so a var argument cannot be a temporary
    // that is written back when the call ends.
    const Case cases[] = {
        {"elements take the element type",
         "function Run: Variant; var a: array of Integer; b: array of Byte; d: array of Double; "
         "e: array of Int64;\n"
         "begin SetLength(a, 3); SetLength(b, 1); SetLength(d, 1); SetLength(e, 1);\n"
         "a[0] := 2.5; a[1] := '7'; a[2] := 4294967297; b[0] := 300; d[0] := 1; e[0] := 5000000000;\n"
         "Result := Format('%d %d %d %d %s %d %d', [a[0], a[1], a[2], b[0], FloatToStr(d[0] / 4), e[0] + 1, "
         "VarType(d[0])]); end;",
         "2 7 1 44 0,25 5000000001 5"},
        {"a var argument on an element is the element itself",
         "var A: array of Integer; Seen: Integer;\n"
         "procedure P(var x: Integer); begin x := 5; Seen := A[0]; x := x + 1; end;\n"
         "function Run: Variant; begin SetLength(A, 2); P(A[0]); Inc(A[1], 3); A[1] := A[1] * 2;\n"
         "Result := Format('%d %d %d', [Seen, A[0], A[1]]); end;",
         "5 6 6"},
        {"references, SetLength on a shared array, Copy",
         "function Run: Variant; var a, b, c: array of Integer;\n"
         "begin SetLength(a, 3); a[0] := 1; a[1] := 2; a[2] := 3; b := a; b[0] := 10;\n"
         "SetLength(b, 4); b[1] := 20; c := Copy(a, 1, 2); c[0] := 30;\n"
         "Result := Format('%d %d %d %d %d %d %d', [a[0], a[1], a[2], b[1], b[3], c[0], Length(c)]); end;",
         "10 2 3 20 0 30 2"},
        {"fixed arrays of numbers, in, shrinking and a range error",
         "function Run: Variant; var f, g: array[1..3] of Double; a: array of Integer; s: string;\n"
         "begin f[3] := 1.5; g := f; g[3] := 2; SetLength(a, 4); a[3] := 9; SetLength(a, 2);\n"
         "try a[2] := 1; except on E: ERangeError do s := E.Message; end;\n"
         "Result := FloatToStr(f[3] + g[3]) + ' ' + IntToStr(Length(a)) + ' ' + BoolToStr(0 in a, True) + "
         "' ' + s; end;",
         "3,5 2 True Range check error: index 2 outside 0..1"},
        {"grown one element at a time",
         "function Run: Variant; var a: array of Integer; i: Integer; s: Int64;\n"
         "begin for i := 1 to 100000 do begin SetLength(a, i); a[i - 1] := i; end;\n"
         "s := 0; for i := Low(a) to High(a) do s := s + a[i]; Result := s; end;",
         "5000050000"},
        {"an index that replaces the array indexes the array as it then is",
         "var A, B: array of Integer;\n"
         "function F: Integer; begin A := B; Result := 0; end;\n"
         "function Run: Variant; begin SetLength(A, 1); A[0] := 1; SetLength(B, 1); B[0] := 2;\n"
         "Result := A[F()]; end;",
         "2"},
        {"grown, shrunk and grown again: the new elements are zero",
         "var G: array of Int64;\n"
         "function Run: Variant; var a: array of Integer; d: array of Double; i, s: Integer; r: string;\n"
         "begin for i := 1 to 10 do begin SetLength(a, i); a[i - 1] := i; SetLength(G, i); G[i - 1] := i; "
         "end;\n"
         "SetLength(a, 3); SetLength(a, 4); SetLength(a, 6); SetLength(G, 1); SetLength(G, 2);\n"
         "SetLength(d, 2); d[1] := 0.5; SetLength(d, 1); SetLength(d, 2);\n"
         "s := 0; for i := 0 to High(a) do s := s * 10 + a[i];\n"
         "try s := s + a[6]; except on E: ERangeError do r := E.Message; end;\n"
         "Result := Format('%d %d %d %d %d %s %s', [s, Length(a), High(a), G[0], G[1], FloatToStr(d[1]), "
         "r]); "
         "end;",
         "123000 6 5 1 0 0 Range check error: index 6 outside 0..5"},
        {"an array shared, then grown by one: the copy is the grown one's own",
         "function Run: Variant; var a, b: array of Integer;\n"
         "begin SetLength(a, 2); a[0] := 1; a[1] := 2; b := a; SetLength(b, 3); b[0] := 7; b[2] := 9;\n"
         "SetLength(a, 3); a[2] := 4;\n"
         "Result := Format('%d %d %d %d %d %d', [a[0], a[1], a[2], b[0], b[1], b[2]]); end;",
         "1 2 4 7 2 9"},
        {"an element assigned a local, a constant, an operation or a call",
         "function F(x: Integer): Variant; begin if x > 0 then Result := x * 100 else Result := '-3'; end;\n"
         "function Run: Variant; var a: array of Integer; e: array of Int64; i: Integer; v, t: Variant;\n"
         "begin SetLength(a, 8); SetLength(e, 1); i := 3; v := '7'; t := 1.5;\n"
         "a[0] := i; a[1] := 5; a[2] := i * 2; a[3] := v; a[4] := t; a[5] := t + 1; a[6] := F(i); "
         "a[7] := F(0); e[0] := i;\n"
         "Result := Format('%d %d %d %d %d %d %d %d %d %d', [a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], "
         "e[0], VarType(e[0])]); end;",
         "3 5 6 7 2 2 300 -3 3 20"},
        {"an Int64 local takes the sums of elements as an Int64 global does",
         "var G: Int64;\n"
         "function One: Integer; begin Result := 1; end;\n"
         "function Run: Variant; var a: array of Integer; w: Int64; i: Integer; v: Variant;\n"
         "begin SetLength(a, 2); a[0] := MaxInt; a[1] := MaxInt; i := MaxInt; v := '12';\n"
         "w := 0; G := 0; for i := 0 to 1 do begin w := w + a[i]; G := G + a[i]; end;\n"
         "Result := Format('%d %d %d', [w, G, VarType(w)]); w := a[0] + a[1]; G := a[0] + a[1];\n"
         "Result := Result + Format(' %d %d', [w, G]); w := v; G := One + MaxInt; w := w + One;\n"
         "Result := Result + Format(' %d %d %d', [w, G, VarType(G)]); end;",
         "4294967294 4294967294 20 4294967294 4294967294 13 2147483648 20"},
        {"each new element of an array of fixed arrays is its own",
         "function Run: Variant; type TPair = array[0..1] of Integer; var g: array of TPair;\n"
         "begin SetLength(g, 2); g[0][1] := 4; Result := g[1][1] + g[0][1] * 10; end;",
         "40"},
    };
    // Assignment shares a dynamic array, so b[0] := 10 changes a[0] as well, but SetLength gives b
    // an array of its own and b[1] := 20 leaves a[1] at 2. After shrinking and growing again the
    // old numbers must not come back: 1..10 cut to 3 and extended to 6 reads 1, 2, 3, 0, 0, 0,
    // giving 123000. Any spare room kept for fast growth therefore has to be cleared before it is
    // handed out. A[F()] calls F first and then looks up A, which F has replaced.
    runCases(cases, std::size(cases));
}

// Control flow, with exceptions as one part of it. In the break and continue case the odd numbers
// 1, 3, 5 and 7 add up to 16, 9 leaves the loop, and the while loop adds 100 once for 116. Case
// labels of strings are compared with regard to case, so Kind('A') falls to else and the digits
// read 123. A case without a matching label and without else does nothing, so Kind('-') adds no
// text.
TEST_F(LanguageTest, Statements) {
    // Handlers are tried by class: a plain Exception is not an EConvertError, so Try1(2) lands in
    // the else part, while EDivByZero is caught by a handler for its base class EIntError. The log
    // "p1ff" shows finally on both early exits: exit in P writes p but skips x, round 1 writes 1
    // and f, and round 2 breaks before writing its number yet still writes f.
    const Case cases[] = {
        {"if / else",
         "function F(n: Integer): string;\nbegin if n < 0 then Result := 'neg' else if n = 0 then Result := "
         "'zero'"
         " else Result := 'pos'; end;\nfunction Run: Variant; begin Result := F(-1) + F(0) + F(1); end;",
         "negzeropos"},
        {"case of ordinals, lists, ranges and else",
         "function Kind(n: Integer): string;\nbegin case n of 0: Result := 'zero'; 1, 2: Result := 'small'; "
         "3..9: Result := 'digit';"
         " else Result := 'big'; end; end;\nfunction Run: Variant; begin Result := Kind(0) + Kind(2) + "
         "Kind(5) + Kind(42); end;",
         "zerosmalldigitbig"},
        {"case of strings",
         "function Kind(s: string): Integer;\nbegin case s of 'a': Result := 1; 'b', 'c': Result := 2;"
         " else Result := 3; end; end;\nfunction Run: Variant; begin Result := Kind('a') * 100 + Kind('c') * "
         "10 + Kind('A'); end;",
         "123"},
        {"case of char ranges",
         "function Kind(c: Char): string;\nbegin case c of 'a'..'z': Result := 'l'; 'A'..'Z': Result := 'U';"
         " '0'..'9': Result := 'd'; end; end;\nfunction Run: Variant; begin Result := Kind('x') + Kind('Q') "
         "+ Kind('7') + Kind('-'); end;",
         "lUd"},
        {"for to and downto, empty ranges",
         "function Run: Variant; var i: Integer; s: string;\n"
         "begin s := ''; for i := 5 downto 1 do s := s + IntToStr(i); for i := 1 to 0 do s := s + 'x'; for i "
         ":= 2 to 3 do s := s + '.';"
         " Result := s; end;",
         "54321.."},
        {"for over chars",
         "function Run: Variant; var c: Char; s: string; begin s := ''; for c := 'a' to 'e' do s := s + c; "
         "Result := s; end;",
         "abcde"},
        {"while and repeat",
         "function Run: Variant; var i, n: Integer;\n"
         "begin i := 0; n := 0; while i < 10 do i := i + 3; repeat n := n + 1; until n >= 4; Result := i * "
         "10 + n; end;",
         "124"},
        {"repeat runs once",
         "function Run: Variant; var n: Integer; begin n := 0; repeat n := n + 1 until True; Result := n; "
         "end;",
         "1"},
        {"break and continue",
         "function Run: Variant; var i, s: Integer;\n"
         "begin s := 0; for i := 1 to 10 do begin if i mod 2 = 0 then continue; if i > 7 then break; s := s "
         "+ i; end;"
         " while True do begin s := s + 100; break; end; Result := s; end;",
         "116"},
        {"empty statements", "function Run: Variant; begin ; ; Result := 1;; ; end;", "1"},
        {"calls with and without parentheses",
         "var G: Integer;\nprocedure P; begin G := G + 1; end;\nfunction F(): Integer; begin Result := G; "
         "end;\n"
         "function Run: Variant; begin P; P(); Result := F + F(); end;",
         "4"},
        {"try except on E",
         "function Run: Variant;\nbegin try StrToInt('x'); except on E: EConvertError do Result := "
         "E.ClassName + ':' + E.Message; end; end;",
         "EConvertError:'x' is not a valid integer value"},
        {"handlers chosen by class, else part",
         "function Try1(n: Integer): string;\nbegin\n  try\n    if n = 1 then raise "
         "EConvertError.Create('c');\n"
         "    if n = 2 then raise Exception.Create('e');\n    Result := 'none';\n"
         "  except\n    on E: EZeroDivide do Result := 'z';\n    on E: EConvertError do Result := 'conv ' + "
         "E.Message;\n"
         "  else\n    Result := 'other';\n  end;\nend;\n"
         "function Run: Variant; begin Result := Try1(0) + '|' + Try1(1) + '|' + Try1(2); end;",
         "none|conv c|other"},
        {"a handler for a base class catches derived classes",
         "function Run: Variant;\nbegin try Result := 1 div 0; except on E: EIntError do Result := "
         "E.ClassName; end; end;",
         "EDivByZero"},
        {"except without handlers swallows",
         "function Run: Variant; begin Result := 'a'; try raise Exception.Create('x'); except Result := "
         "Result + 'b'; end; end;",
         "ab"},
        {"finally runs, then the exception goes on",
         "function Run: Variant; var s: string;\n"
         "begin s := ''; try try s := s + 'a'; raise Exception.Create('boom'); s := s + 'x'; finally s := s "
         "+ 'f'; end;"
         " except on E: Exception do s := s + E.Message; end; Result := s; end;",
         "afboom"},
        {"raise; re-raises",
         "function Run: Variant;\nbegin try try raise EConvertError.Create('inner'); except raise; end;"
         " except on E: EConvertError do Result := E.Message; end; end;",
         "inner"},
        {"raise E and CreateFmt",
         "function Run: Variant;\nbegin try try raise Exception.CreateFmt('n=%d', [5]); except on E: "
         "Exception do"
         " begin E.Message := E.Message + '!'; raise E; end; end; except on X: Exception do Result := "
         "X.Message; end; end;",
         "n=5!"},
        {"exit and break pass through finally",
         "var Log: string;\nprocedure P; begin try exit; finally Log := Log + 'p'; end; Log := Log + 'x'; "
         "end;\n"
         "function Run: Variant; var i: Integer;\n"
         "begin Log := ''; P; for i := 1 to 3 do try if i = 2 then break; Log := Log + IntToStr(i); finally "
         "Log := Log + 'f'; end;"
         " Result := Log; end;",
         "p1ff"},
    };
    // A changed exception object has to keep its changes when it is raised again: the inner
    // handler appends "!" to "n=5", raises E, and the outer handler must read "n=5!". With a bare
    // raise the exception in progress goes on to the next handler with its class and message
    // intact.
    runCases(cases, std::size(cases));
}

// The bitwise row reads as 1, 7, 6, -1, 16, 16 run together: and, or, xor, not and the shifts work
// on the bits of integers but give a Boolean when both sides are Boolean. Division with div
// truncates toward zero, so -7 div 2 is -3, not -4. In the short-circuit row Touch counts its
// calls, and the count stays 0 because the left operand settles both conditions.
TEST_F(LanguageTest, Expressions) {
    // The last row converts on assignment in three directions: '12' becomes the Integer 12, 3
    // becomes the text '3' of length 1, and '2,5' is read with the process decimal separator. The
    // sum 12 + 2.5 + 1 is 15,5. Character codes take a decimal or a hexadecimal form, so #65 +
    // #$42 is 'AB'.
    const Case cases[] = {
        {"arithmetic and precedence",
         "function Run: Variant; begin Result := IntToStr(7 div 2) + ' ' + IntToStr(7 mod 3) + ' ' + "
         "FloatToStr(7 / 2) + ' ' +"
         " IntToStr(-7 div 2) + ' ' + IntToStr(2 + 3 * 4 - 1) + ' ' + IntToStr(-(-3)); end;",
         "3 1 3,5 -3 13 3"},
        {"bitwise and boolean operators",
         "function Run: Variant; begin Result := IntToStr(5 and 3) + IntToStr(5 or 3) + IntToStr(5 xor 3) + "
         "IntToStr(not 0) +"
         " IntToStr(1 shl 4) + IntToStr(256 shr 4) + BoolToStr(True xor False, True) + BoolToStr(not True, "
         "True); end;",
         "176-11616TrueFalse"},
        {"and / or short-circuit",
         "var Calls: Integer;\nfunction Touch: Boolean; begin Calls := Calls + 1; Result := True; end;\n"
         "function Run: Variant; begin Calls := 0; if (1 = 2) and Touch then ; if (1 = 1) or Touch then ; "
         "Result := Calls; end;",
         "0"},
        {"comparisons",
         "function Run: Variant; begin Result := ('abc' < 'abd') and (2 <= 2) and (3 > 2.5) and ('b' >= 'a') "
         "and (1 <> 2); end;",
         "True"},
        {"string concatenation",
         "function Run: Variant; var s: string; begin s := 'a' + 'b'; s := s + #65 + #$42; Result := s; end;",
         "abAB"},
        {"in with ranges and lists",
         "function Run: Variant; var n: Integer; begin n := 5; Result := (n in [1..10]) and not (n in [1, 2, "
         "11]); end;",
         "True"},
        {"casts",
         "function Run: Variant; begin Result := IntToStr(Integer('A')) + Char(66) + string(12) + "
         "BoolToStr(Boolean(0), True) +"
         " IntToStr(VarType(Double(3))); end;",
         "65B12False5"},
        {"indexed access on expressions",
         "function S: string; begin Result := 'xyz'; end;\n"
         "function Run: Variant; begin Result := S[2] + 'abc'[3]; end;",
         "yc"},
        {"assignment converts to the variable's type",
         "function Run: Variant; var i: Integer; s: string; d: Double; begin i := '12'; s := 3; d := '2,5'; "
         "Result := i + d + Length(s); end;",
         "15,5"},
    };
    runCases(cases, std::size(cases));
}

// The rules for values without a fixed type. Empty acts as the neutral value of the other operand:
// v + 5 is 5, w + 'a' is 'a', and two Empty values add to 0. Null instead swallows the other
// operand and stays Null. A call may leave out arguments: a Variant parameter then reads as Empty,
// while a typed one reads as its zero, so F() joins empty text with "0".
TEST_F(LanguageTest, ValueRules) {
    // The kinds row fixes the numbers VarType returns, which other tables in these tests rely on:
    // 3 for Integer, 5 for Double, 20 for Int64, 258 for text, 0 for Empty and 1 for Null. Lengths
    // count characters and not bytes, so 'äöü€' has length 4 although its UTF-8 form takes 9
    // bytes.
    const Case cases[] = {
        {"a missing argument reads as Empty",
         "function F(a, b: Variant): Variant; begin Result := VarIsEmpty(b); end;\nfunction Run: Variant; "
         "begin Result := F(1); end;",
         "True"},
        {"a missing typed argument reads as its zero",
         "function F(a: Integer; s: string): string; begin Result := s + IntToStr(a); end;\nfunction Run: "
         "Variant; begin Result := F(); end;",
         "0"},
        {"text to number with the process decimal separator",
         "function Run: Variant; begin Result := '2,5' + 1; end;", "3,5"},
        {"an Integer overflow widens to Int64",
         "function Run: Variant; var v: Variant; begin v := MaxInt; v := v + 1; Result := "
         "IntToStr(VarType(v)) + ' ' + VarToStr(v); end;",
         "20 2147483648"},
        {"Empty takes the neutral value",
         "function Run: Variant; var v, w: Variant; begin Result := VarToStr(v + 5) + '|' + (w + 'a') + '|' "
         "+ VarToStr(v + w); end;",
         "5|a|0"},
        {"Null with anything gives Null",
         "function Run: Variant; begin Result := VarIsNull(Null + 1) and VarIsNull(1 * Null); end;", "True"},
        {"kinds stay distinct",
         "function Run: Variant; var c: Currency; i: Int64; begin Result := Format('%d %d %d %d %d %d %d %d "
         "%d',"
         " [VarType(1), VarType(1.5), VarType('x'), VarType(True), VarType(Now), VarType(Null), "
         "VarType(Unassigned), VarType(c), VarType(i)]); end;",
         "3 5 258 11 7 1 0 6 20"},
        {"strings count characters",
         "function Run: Variant; begin Result := IntToStr(Length('äöü€')) + Copy('äöü', 2, 1); end;", "4ö"},
        {"text compares with a number as a number",
         "function Run: Variant; begin Result := ('10' > 9) and ('abc' = 'abc'); end;", "True"},
    };
    // Comparing '10' with 9 has to go by number. As texts '10' would sort before '9' and the row
    // would give False.
    runCases(cases, std::size(cases));
}

// The integer shortcuts of the engine give what the Variant rules give.
TEST_F(LanguageTest, IntegerFastPathsKeepTheVariantRules) {
    // Where a sum goes decides its width. MaxInt + 1 assigned to a Variant widens to Int64, and so
    // does Id(MaxInt) + Id(1), but Add(MaxInt, 1) returns through an Integer result and wraps to
    // -2147483648. In the same row 65536 * 65536 is 2^32 and returns 0, and 2 * 5000000000 keeps
    // its low 32 bits as 1410065408. Arguments are cut in the same way: 4294967298 arrives as 2,
    // so adding 7 gives 9.
    const Case cases[] = {
        {"Integer overflow into a Variant gives Int64",
         "function Run: Variant; var v: Variant; a, b: Integer;\n"
         "begin a := MaxInt; b := 1; v := a + b; Result := IntToStr(VarType(v)) + ' ' + VarToStr(v); v := a "
         "* a;"
         " Result := Result + ' ' + IntToStr(VarType(v)) + ' ' + VarToStr(v); end;",
         "20 2147483648 20 4611686014132420609"},
        {"Int64 overflow gives Double",
         "function Run: Variant; var v: Variant; x: Int64; begin x := 9223372036854775807; v := x + x; "
         "Result := VarType(v); end;",
         "5"},
        {"Int64 stays Int64 even when small",
         "function Run: Variant; var v: Variant; x: Int64; begin x := 5; v := x - 3; Result := "
         "IntToStr(VarType(v)) + VarToStr(v); end;",
         "202"},
        {"text in a Variant takes the generic way",
         "function Run: Variant; var v: Variant; begin v := '5'; v := v + 1; Result := IntToStr(VarType(v)) "
         "+ ' ' + VarToStr(v); end;",
         "5 6"},
        {"a float rounds into an Integer variable",
         "function Run: Variant; var i: Integer; begin i := 2; i := i + 0.5; Result := i; end;", "2"},
        {"div and mod by zero raise through the generic way",
         "function Run: Variant; var a, b: Integer; begin a := 1; b := 0;"
         " try a := a div b; except on E: EDivByZero do Result := E.Message; end; end;",
         "Division by zero"},
        {"negative div and mod truncate",
         "function Run: Variant; var a, b: Integer; begin a := -7; b := 2; Result := IntToStr(a div b) + "
         "IntToStr(a mod b); end;",
         "-3-1"},
        {"comparison of an Integer with text",
         "function Run: Variant; var a: Integer; v: Variant; begin a := 10; v := '9'; Result := a > v; end;",
         "True"},
        {"integer results of calls overflow into Int64 like variables",
         "function Id(a: Integer): Integer; begin Result := a; end;\n"
         "function Run: Variant; var v: Variant; begin v := Id(MaxInt) + Id(1); "
         "Result := IntToStr(VarType(v)) + ' ' + VarToStr(v); end;",
         "20 2147483648"},
        {"text for an Integer parameter is converted",
         "function Twice(a: Integer): Integer; begin Result := a * 2; end;\n"
         "function Run: Variant; begin Result := Twice('21') + Twice(1.5); end;",
         "46"},
        {"text results of calls take the generic way",
         "function S: string; begin Result := '7'; end;\n"
         "function V: Variant; begin Result := 'x'; end;\n"
         "function Run: Variant; var i: Integer; begin i := S; i := i + S + 1; "
         "Result := IntToStr(i) + V + IntToStr(Length(S + S)); end;",
         "15x2"},
        {"the slots of a call come Empty to the next call, after a return or a raise",
         "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
         "function Q(a, b: Integer): Integer; begin Result := a div b; end;\n"
         "function E: Variant; var x, y, z: Variant;\n"
         "begin Result := IntToStr(VarType(x) + VarType(y) + VarType(z)); end;\n"
         "function Run: Variant; var s: string; n: Integer;\n"
         "begin s := IntToStr(Add(1, 2)) + E; n := Add(5, 4) mod 7; s := s + IntToStr(n) + E;\n"
         "  try n := Q(1, 0); except s := s + '!'; end; Result := s + E; end;",
         "3020!0"},
        {"functions of one integer operation on their parameters keep the Integer rules",
         "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
         "function Mul(a, b: Integer): Integer; begin Result := a * b; end;\n"
         "function Rev(a, b: Integer): Integer; begin Result := b - a; end;\n"
         "function Half(a: Integer): Integer; begin Result := a div 2; end;\n"
         "function Inv(a: Integer): Integer; begin Result := 100 mod a; end;\n"
         "function Big(a: Integer): Integer; begin Result := a * 5000000000; end;\n"
         "function Run: Variant; var i: Integer; w: Int64; v: Variant; s: string;\n"
         "  procedure Put(x: Int64); begin s := s + ' ' + IntToStr(x); end;\n"
         "begin i := 7; w := 4294967298; v := Add(MaxInt, 1); s := VarToStr(v) + ' ' + "
         "IntToStr(VarType(v));\n"
         "  Put(Mul(65536, 65536)); Put(Mul(i, -3)); Put(Rev(i, 3)); Put(Half(i - 14)); Put(Inv(i));\n"
         "  Put(Add(w, i)); Put(Add(w + 1, 0)); Put(Half(w)); Put(Big(2));\n"
         "  try i := Inv(i - 7); except on E: EDivByZero do s := s + ' ' + E.Message; end;\n"
         "  Result := s + ' ' + IntToStr(i); end;",
         "-2147483648 3 0 -21 -4 -3 2 9 3 1 1410065408 Division by zero 7"},
        {"a function of one integer operation called before its body, or from a routine in it",
         "function Twice(a: Integer): Integer; forward;\n"
         "function Run: Variant; var n, m: Int64;\n"
         "begin n := Twice(MaxInt); m := Twice(21); Result := IntToStr(n) + ' ' + IntToStr(m); end;\n"
         "function Twice(a: Integer): Integer;\n"
         "  function Again(b: Integer): Integer; begin Result := Twice(b); end;\n"
         "begin Result := a * 2; end;\n"
         "function Other: Integer; begin Result := Twice(1); end;",
         "-2 42"},
        {"an operation that assigns a parameter leaves Result Empty",
         "function P(a: Integer): Integer; begin a := a + 1; end;\n"
         "function Run: Variant; var i: Integer; begin i := 1; Result := VarType(P(i)); end;",
         "0"},
        {"an unassigned Result of a call reads as Empty",
         "function N: Integer; begin end;\n"
         "function Run: Variant; var v: Variant; begin v := N; Result := VarType(v); end;",
         "0"},
        {"comparisons of calls",
         "function Id(a: Variant): Variant; begin Result := a; end;\n"
         "function Run: Variant; begin Result := (Id(3) > Id(2)) and (Id('b') > Id('a')) and "
         "not (Id(2) = Id('3')); end;",
         "True"},
        {"texts joined from calls and constants leave both unchanged",
         "const Pre = 'a';\n"
         "function S(i: Integer): string; begin Result := IntToStr(i); end;\n"
         "function Run: Variant; var i: Integer; t, u: string; begin for i := 1 to 3 do t := Pre + S(i) + "
         "'b';"
         " u := t + 'c'; Result := Pre + '|' + t + '|' + u; end;",
         "a|a3b|a3bc"},
        {"calls of one and two Integer parameters: locals, constants and 'local plus constant'",
         "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
         "function Neg(a: Integer): Integer; begin Result := -a; end;\n"
         "function Run: Variant; var i: Integer; v, t: Variant; w: Int64;\n"
         "begin i := 5; v := '7'; t := 2.5; w := 4294967298;\n"
         "  Result := IntToStr(Add(i, 3) + Add(3, i) + Add(i - 1, i + 1) + Add(2, 3)) + ' ' +\n"
         "    IntToStr(Add(v, t) + Add(v + 1, t - 1) + Neg(v - 1) + Neg(w) + Neg(w + 1)) + ' ' +\n"
         "    IntToStr(Neg(MaxInt + 1)); end;",
         "31 8 -2147483648"},
        {"a Variant result of a call with Integer parameters",
         "function T(a: Integer): Variant; begin if a > 0 then Result := 'x' + IntToStr(a); end;\n"
         "function Run: Variant; var i: Integer; begin i := 2; Result := T(i) + T(i - 1) + "
         "IntToStr(VarType(T(0)) + T(1 - 1)); end;",
         "x2x10"},
        {"Format with its arguments written out",
         "function S: string; begin Result := 'x'; end;\n"
         "function Run: Variant; var a: array of Variant; begin SetLength(a, 1); a[0] := 2;"
         " Result := Format('%s-%d-%s', [S, 1 + 1, 'y']) + Format('%d', a) + Format('%d%d', [1..2]); end;",
         "x-2-y212"},
    };
    // The slots row calls E after a normal return and after a raise; its three unset locals must
    // read as Empty, of kind 0, or the text "3020!0" would show kinds left over from Add or Q. In
    // the row of mixed arguments, 2.5 and 1.5 both round to 2 for an Integer parameter, as halves
    // go to the even number, so the second sum is 9 + 10 - 6 - 2 - 3 = 8. Neg(MaxInt + 1) receives
    // -2147483648, whose negation wraps back to itself.
    runCases(cases, std::size(cases));
}

// Assignments of two operators, where the target may also be an operand. The second row puts s on
// either side of the outer operator, since swapping the sides matters for minus: with i = 4 and s
// = 5, i * 3 - s is 7. A negative left operand keeps its sign under mod, so -7 mod 3 + 7 is -1 + 7
// = 6. The Int64 row adds 2^33 to 1, and the low 32 bits leave 1.
TEST_F(LanguageTest, TwoOperatorAssignmentsAndLoopsWithoutFlow) {
    // With a zero divisor the variable must keep its last full value: 100 div 3, 100 div 2 and 100
    // div 1 add 33, 50 and 100 to 183, then i = 4 makes z zero and raises before s is written. The
    // loop variable stays readable at 4 in the handler, so its slot has to be up to date whenever
    // the body can raise.
    const Case cases[] = {
        {"sums of remainders in a loop",
         "function Run: Variant; var i, s: Integer;\n"
         "begin s := 0; for i := 1 to 25 do begin s := s + i mod 10; if s >= 20 then s := s - 20; end;\n"
         "  Result := IntToStr(s) + ' ' + IntToStr(i); end;",
         "5 25"},
        {"each operand on each side",
         "function Run: Variant; var i, s, t: Integer; r: string;\n"
         "begin i := 4; s := 5; s := i * 3 + s; r := IntToStr(s);\n"
         "  s := 5; s := i * 3 - s; r := r + ' ' + IntToStr(s);\n"
         "  s := 2; i := 10; s := i div 3 - s; r := r + ' ' + IntToStr(s);\n"
         "  t := 100; i := 7; s := t - i * 2; r := r + ' ' + IntToStr(s);\n"
         "  s := 9; s := s - 20 div i; r := r + ' ' + IntToStr(s);\n"
         "  s := 1; s := s * (i - 9); r := r + ' ' + IntToStr(s);\n"
         "  s := -7; s := i mod 4 - s; r := r + ' ' + IntToStr(s);\n"
         "  s := -7; s := s mod 3 + i; Result := r + ' ' + IntToStr(s); end;",
         "17 7 1 86 7 -2 10 6"},
        {"an Integer result wraps to 32 bits, an Int64 operand too",
         "function Run: Variant; var a, b, s: Integer; w: Int64;\n"
         "begin a := 2; b := 3; s := MaxInt; s := s + a * b; Result := IntToStr(s);\n"
         "  w := 4294967296; s := 1; s := s + w * a; Result := Result + ' ' + IntToStr(s); end;",
         "-2147483643 1"},
        {"operands that are not integers take the generic way",
         "function Run: Variant; var s: Integer; v, d: Variant;\n"
         "begin v := '7'; s := 10; s := s + v mod 4; d := 2.5; s := s + d * 2;\n"
         "  Result := s; end;",
         "18"},
        {"a zero divisor raises and leaves the variable",
         "function Run: Variant; var i, s, z: Integer;\n"
         "begin s := 0; try for i := 1 to 10 do begin z := 4 - i; s := s + 100 div z; end;\n"
         "  except on E: EDivByZero do Result := E.Message + ' ' + IntToStr(s) + ' ' + IntToStr(i); end; "
         "end;",
         "Division by zero 183 4"},
        {"a bound changed in the body, the variable after the loop, downto",
         "function Run: Variant; var i, n, s: Integer;\n"
         "begin n := 3; s := 0; for i := 1 to n do n := n + 1; Result := IntToStr(n) + ' ' + IntToStr(i);\n"
         "  for i := 5 downto 2 do s := s * 10 + i mod 10; Result := Result + ' ' + IntToStr(s) + ' ' +\n"
         "  IntToStr(i); end;",
         "6 3 5432 2"},
        {"ifs comparing integers and texts, with and without a branch",
         "function Run: Variant; var v: Variant; i: Integer; r: string;\n"
         "begin v := '9'; i := 10; if i > v then r := 'a' else r := 'b'; if v = 'x' then r := r + 'c';\n"
         "  if i >= 10 then r := r + 'd' else r := r + 'e'; if i < 10 then r := r + 'f';\n"
         "  if i > 0 then else r := r + 'z'; if i < 0 then else r := r + 'y'; Result := r; end;",
         "ady"},
        {"break and continue inside an if of the body",
         "function Run: Variant; var i, s: Integer;\n"
         "begin s := 0; for i := 1 to 10 do begin if i mod 2 = 0 then continue; s := s + i * 10;\n"
         "  if s > 80 then break; end; Result := IntToStr(s) + ' ' + IntToStr(i); end;",
         "90 5"},
    };
    // The bound of a for loop is evaluated once: raising n from 3 to 6 in the body still gives
    // three rounds. After the loop the variable holds the last value used, 3 here and 2 after the
    // downto loop, not one step beyond. An if with an empty then branch must still run its else
    // part, which is where the y of "ady" comes from.
    runCases(cases, std::size(cases));
}

// The width rules differ by position. A comparison sees the full sum: in Over, 1073741824 doubled
// is 2147483648, which is greater than MaxInt. The same sum passed to Sign is cut to 32 bits,
// arrives as -2147483648 and gives -1. A result is cut when it is stored, so 13! = 6227020800
// becomes 6227020800 - 4294967296 = 1932053504, and each outer level of Fact multiplies a value
// that has already been cut.
TEST_F(LanguageTest, FunctionsOfIntegersKeepTheIntegerRules) {
    // Bodies of ifs on comparisons and Result := arithmetic on Integer parameters and calls.
    const Case cases[] = {
        {"recursion, with the function's name as its result",
         "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + "
         "Fib(n - 2); end;\n"
         "function Clamp(n: Integer): Integer;\n"
         "begin if n < 0 then Clamp := 0 else if n > 100 then Clamp := 100 else begin Clamp := n; end; end;\n"
         "function Run: Variant; begin Result := IntToStr(Fib(20)) + ' ' + IntToStr(Fib(0)) + ' ' + "
         "IntToStr(Fib(-5)) + ' ' + IntToStr(Clamp(-5)) + ' ' + IntToStr(Clamp(500)) + ' ' + "
         "IntToStr(Clamp(42)); end;",
         "6765 0 -5 0 100 42"},
        {"Result keeps the low 32 bits of each product",
         "function Fact(n: Integer): Integer; begin if n <= 1 then Result := 1 else Result := n * Fact(n - "
         "1); "
         "end;\n"
         "function Run: Variant; begin Result := IntToStr(Fact(12)) + ' ' + IntToStr(Fact(13)) + ' ' + "
         "IntToStr(Fact(17)); end;",
         "479001600 1932053504 -288522240"},
        {"comparisons see the whole value, arguments its low 32 bits",
         "function Sign(n: Integer): Integer; begin if n < 0 then Result := -1 else Result := 1; end;\n"
         "function Over(n: Integer): Integer;\n"
         "begin if n + n > 2147483647 then Result := Sign(n + n) else Result := 0; end;\n"
         "function Dbl(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := n + n; end;\n"
         "function Run: Variant; begin Result := IntToStr(Over(1073741824)) + ' ' + IntToStr(Over(5)) + ' ' "
         "+ "
         "IntToStr(Over(-1073741825)) + ' ' + IntToStr(Dbl(1073741824)); end;",
         "-1 0 0 -2147483648"},
        {"each comparison, and calls of none and of three arguments",
         "function Code(a, b: Integer): Integer;\n"
         "begin if a <> b then if a >= b then Result := 1 else Result := 2 else if a <= b then Result := 3 "
         "else Result := 4; end;\n"
         "function Seven: Integer; begin Result := 7; end;\n"
         "function Sum3(a, b, c: Integer): Integer; begin Result := a + b - c; end;\n"
         "function Use(n: Integer): Integer; begin Result := Sum3(Seven * n, Code(n, 4), 100 - n); end;\n"
         "function Run: Variant; begin Result := IntToStr(Code(5, 3)) + IntToStr(Code(3, 5)) + "
         "IntToStr(Code(4, 4)) + ' ' + IntToStr(Use(10)) + ' ' + IntToStr(Use(4)); end;",
         "123 -19 -65"},
        {"products that could leave 64 bits keep the Variant rules",
         "function Pos4(n: Integer): Integer; begin if n * n * n * n > 0 then Result := 1 else Result := 0; "
         "end;\n"
         "function Sq(n: Integer): Integer; begin if n * n > 2147483647 then Result := 1 else Result := 0; "
         "end;\n"
         "function Run: Variant; begin Result := IntToStr(Pos4(65536)) + IntToStr(Sq(65536)) + "
         "IntToStr(Sq(46340)); end;",
         "110"},
        {"arguments of other kinds are converted for the parameter",
         "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := Fib(n - 1) + "
         "Fib(n - 2); end;\n"
         "function Run: Variant; var w: Int64; v: Variant;\n"
         "begin w := 4294967306; v := '9'; Result := IntToStr(Fib('10')) + ' ' + IntToStr(Fib(w)) + ' ' + "
         "IntToStr(Fib(v)); end;",
         "55 55 34"},
        {"nested, calling a function of one operation, and through forward declarations",
         "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
         "function Tri(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := Add(Tri(n - 1), "
         "n); "
         "end;\n"
         "function Outer(n: Integer): Integer;\n"
         "  function Inner(k: Integer): Integer;\n"
         "  begin if k < 2 then Result := k else Result := Inner(k - 1) + Inner(k - 2); end;\n"
         "begin Result := Inner(n) * 2; end;\n"
         "function IsOdd(n: Integer): Integer; forward;\n"
         "function IsEven(n: Integer): Integer; begin if n = 0 then Result := 1 else Result := IsOdd(n - 1); "
         "end;\n"
         "function IsOdd(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := IsEven(n - 1); "
         "end;\n"
         "function Run: Variant; begin Result := IntToStr(Tri(100)) + ' ' + IntToStr(Outer(10)) + ' ' + "
         "IntToStr(IsEven(10)) + IntToStr(IsOdd(7)) + IntToStr(IsEven(7)); end;",
         "5050 110 110"},
    };
    // Pos4(65536) guards against silent wrapping in 64 bits: 65536 to the fourth power is 2^64,
    // whose low 64 bits are 0, so a wrapped product would compare as not greater than 0. The
    // expected 1 needs the rule that an overflowing Int64 product becomes a Double. Sq(46340) is
    // 2147395600, just under MaxInt, and marks the other side of the limit. In Code each else
    // belongs to the nearest open if, which gives 1, 2 and 3 for the three calls.
    runCases(cases, std::size(cases));
}

TEST_F(LanguageTest, StandardRoutines) {
    // The expression doubles as the label of the case in failure messages, so these rows need no
    // separate name as the ones in Case do.
    struct E {
        const char* expr;
        const char* expected;
    } cases[] = {
        {"Length('hello')", "5"},
        {"Copy('hello', 2, 3)", "ell"},
        {"Copy('hello', 0, 2)", "he"},
        {"Copy('hello', 9, 2)", ""},
        {"Copy('hello', 3)", "llo"},
        {"Pos('lo', 'hello')", "4"},
        {"Pos('z', 'abc')", "0"},
        {"Trim('  a b  ') + '|' + TrimLeft('  a ') + '|' + TrimRight(' a  ') + '|'", "a b|a | a|"},
        {"UpperCase('abcä') + LowerCase('ABC') + AnsiUpperCase('ä')", "ABCäabcÄ"},
        {"IntToStr(-42) + IntToStr(12345678901)", "-4212345678901"},
        {"StrToInt(' 12') + StrToInt('$FF')", "267"},
        {"StrToIntDef('x', 7)", "7"},
        {"FloatToStr(1.5) + ' ' + FloatToStr(StrToFloat('2,25'))", "1,5 2,25"},
        {"FormatFloat('0.00', 2.675) + ' ' + FormatFloat('#,##0.00', 1234.5)", "2,68 1.234,50"},
        {"Format('%d/%s/%.2f/%5s', [3, 'x', 2.5, 'ab'])", "3/x/2,50/   ab"},
        {"FormatDateTime('dd.mm.yyyy hh:nn', EncodeDate(2023, 12, 24) + EncodeTime(18, 30, 0, 0))",
         "24.12.2023 18:30"},
        {"FormatDateTime('yyyy-mm-dd', StrToDate('24.12.2023'))", "2023-12-24"},
        {"FormatDateTime('yyyy-mm-dd', IncDay(EncodeDate(2023, 12, 31)))", "2024-01-01"},
        {"(Date <= Now) and (Now - Date < 1) and (Time < 1)", "True"},
        {"VarType(Now) + VarType(Date) + VarType(Time)", "21"},
        {"Ord('A') + Ord(True)", "66"},
        {"Chr(97) + Chr(8364)", "a€"},
        {"IntToStr(Round(2.5)) + IntToStr(Round(3.5)) + IntToStr(Round(-2.5)) + IntToStr(Trunc(-2.7))",
         "24-2-2"},
        {"FloatToStr(Frac(2.75)) + ' ' + FloatToStr(Int(2.75))", "0,75 2"},
        {"IntToStr(Abs(-3)) + ' ' + FloatToStr(Abs(-2.5)) + ' ' + IntToStr(Sqr(3)) + ' ' + "
         "FloatToStr(Sqrt(16))",
         "3 2,5 9 4"},
        {"Power(2, 10)", "1024"},
        {"Random(1)", "0"},
        {"(Random(10) >= 0) and (Random(10) < 10) and (Random < 1)", "True"},
        {"VarIsNull(Null) and VarIsEmpty(Unassigned) and not VarIsEmpty(0)", "True"},
        {"VarToStr(Null) + VarToStr(12)", "12"},
        {"Assigned(nil)", "False"},
        {"QuotedStr('it''s')", "'it''s'"},
        {"StringReplace('aXbXc', 'x', '-', [rfReplaceAll, rfIgnoreCase])", "a-b-c"},
        {"StringReplace('aXbX', 'X', '-', [])", "a-bX"},
        {"IntToHex(255, 4) + ' ' + IntToHex(-1, 8)", "00FF FFFFFFFF"},
        {"MaxInt", "2147483647"},
        {"Length(sLineBreak)", "2"},
        {"CompareText('abc', 'ABD') < 0", "True"},
        {"SameText('Abc', 'aBC')", "True"},
        {"BoolToStr(True) + BoolToStr(False, True)", "-1False"},
        {"Max(3, 7) + Min(3, 7)", "10"},
        {"StringOfChar('-', 3) + UpCase('q')", "---Q"},
        {"IsLeapYear(2024)", "True"},
    };
    // Some rows pin edge cases of the routines. Copy from position 0 still returns two characters,
    // and a start past the end gives empty text. UpperCase leaves the umlaut alone while
    // AnsiUpperCase changes it. The Double nearest to 2.675 lies slightly below it, yet '0.00'
    // must give 2,68, so rounding the exact binary value would fail. BoolToStr without its second
    // argument gives -1 for True.
    for (const auto& c : cases) {
        // Nothing is compiled into this interpreter, so an expression has just the built-in
        // routines and constants to draw on, and no row can influence the next.
        Interpreter in;
        try {
            EXPECT_EQ(in.evaluate(q(c.expr)).toString(), q(c.expected)) << c.expr;
        } catch (const ScriptError& e) {
            ADD_FAILURE() << c.expr << ": " << e.message().toStdString();
        }
    }
}

// The text routines change a temporary argument in place and copy a variable's text; a
// non-text argument is read as text.
TEST_F(LanguageTest, TextRoutinesLeaveTheirArgumentsAlone) {
    // Each row ends by joining the source variable again, or a value computed from it, so a
    // routine that changed its argument would show in the text. UpperCase(s) must leave s as
    // 'abc', while the result of Copy may be changed freely because nothing else refers to it. An
    // Integer passed as text goes the same way: Copy(12345, 2, 3) is "234", and i + 1 is still
    // 12346.
    const Case cases[] = {
        {"case of a variable and of a temporary",
         "function Run: Variant; var s, t, u: string; begin s := 'abc'; t := UpperCase(s); u := LowerCase(t);"
         " Result := s + t + u + UpperCase(Copy(s, 2, 2)) + LowerCase(Copy(t, 1, 1)) + s + t; end;",
         "abcABCabcBCaabcABC"},
        {"case without ASCII letters",
         "function Run: Variant; var s: string; begin s := '12 äÖ'; Result := UpperCase(s) + LowerCase(s) + "
         "AnsiUpperCase(s) + s; end;",
         "12 äÖ12 äÖ12 ÄÖ12 äÖ"},
        {"replace and quote a variable",
         "function Run: Variant; var s: string; begin s := 'aXb'; Result := StringReplace(s, 'X', '''', [])"
         " + QuotedStr(s) + s; end;",
         "a'b'aXb'aXb"},
        {"numbers read as text",
         "function Run: Variant; var i: Integer; begin i := 12345; Result := Copy(i, 2, 3) + IntToStr(Pos(3, "
         "i))"
         " + UpperCase(i) + IntToStr(i + 1); end;",
         "23431234512346"},
        {"search from an offset",
         "function Run: Variant; begin Result := IntToStr(Pos('ab', 'abab', 2)) + IntToStr(Pos('ab', 'abab', "
         "4))"
         " + IntToStr(Pos('b', 'abab', 9)) + IntToStr(Pos('abc', 'ab')) + IntToStr(Pos('', 'ab')); end;",
         "30000"},
    };
    // Pos with an offset returns a position counted from the start of the text, not from the
    // offset: searching 'abab' from 2 finds 'ab' at 3. No match, an offset past the end, a pattern
    // longer than the text and an empty pattern all give 0.
    runCases(cases, std::size(cases));
}

// Routines that write to their arguments. Inc works on a Char as well as on an Integer and takes
// an optional step: 1 + 1 + 10 - 2 is 10, and 'a' becomes 'b'. Delete(s, 6, 6) leaves 'Hello', so
// the Insert at 6 is one past the last character and has to append.
TEST_F(LanguageTest, VarRoutines) {
    const Case cases[] = {
        {"Inc and Dec",
         "function Run: Variant; var i: Integer; c: Char; begin i := 1; Inc(i); Inc(i, 10); Dec(i, 2); c := "
         "'a'; Inc(c);"
         " Result := IntToStr(i) + c; end;",
         "10b"},
        {"Delete and Insert",
         "function Run: Variant; var s: string; begin s := 'Hello World'; Delete(s, 6, 6); Insert(', you', "
         "s, 6);"
         " Result := s; end;",
         "Hello, you"},
        {"DecodeDate",
         "function Run: Variant; var y, m, d: Word; begin DecodeDate(EncodeDate(2023, 7, 9), y, m, d);"
         " Result := IntToStr(y) + '-' + IntToStr(m) + '-' + IntToStr(d); end;",
         "2023-7-9"},
        {"ShowMessage goes to the message hook",
         "function Run: Variant; begin ShowMessage('hi'); Result := 1; end;", "1"},
    };
    // runUnit installs no message hook, so the last row shows that ShowMessage without one lets
    // the script carry on and return 1. What a hook receives is checked in the next test.
    runCases(cases, std::size(cases));
}

// The hook gets text whatever the argument was: the joined string arrives as "ab" and the Integer
// 12 as "12".
TEST_F(LanguageTest, ShowMessageUsesTheHostHook) {
    Interpreter in;
    QStringList shown;
    // The hook holds a reference to the list, so the list has to stay alive for as long as a
    // script may show messages.
    in.setMessageHook([&](const QString& t) { shown << t; });
    // A bare main block without a program or unit heading is accepted as a complete text.
    in.compile(q("begin ShowMessage('a' + 'b'); ShowMessage(12); end."));
    in.run();
    // Comparing the whole list also checks order and number: a block that ran once on compile and
    // again on run would leave four entries.
    EXPECT_EQ(shown, QStringList({q("ab"), q("12")}));
}

// After t := s both variables have the same text, and the loop then appends to s a thousand times.
// If an append changed text that t still refers to, t would grow along with s. The expected
// "1001x" needs the first append to separate the two, whatever the later ones do to save copying.
TEST_F(LanguageTest, StringBuildingIsInPlaceAndKeepsOtherCopies) {
    Variant r = runUnit(q("function Run: Variant; var s, t: string; i: Integer;\n"
                          "begin s := 'x'; t := s; for i := 1 to 1000 do s := s + 'y'; Result := "
                          "IntToStr(Length(s)) + t; end;"));
    EXPECT_EQ(r.toString(), q("1001x"));
}

// The shapes of source text a host may pass in: a program, a unit with a procedure Main, a unit
// with a function Main, a unit with an initialization part, and a lone expression. Each block has
// its own interpreter, so none sees the declarations of another.
TEST_F(LanguageTest, SourceForms) {
    // program with main block
    {
        Interpreter in;
        QStringList shown;
        in.setMessageHook([&](const QString& t) { shown << t; });
        in.compile(q("program P; var i: Integer; begin for i := 1 to 2 do ShowMessage(IntToStr(i)); end."));
        in.run();
        EXPECT_EQ(shown, QStringList({q("1"), q("2")}));
        // The name in a program heading is reported through unitName as well.
        EXPECT_EQ(in.unitName(), q("P"));
    }
    // the trigger's procedure template: run executes procedure Main
    {
        Interpreter in;
        QStringList shown;
        in.setMessageHook([&](const QString& t) { shown << t; });
        // The lines of this text end in a bare carriage return, and a brace comment runs over two
        // of them, so the scanner must take \r as white space and must not end the comment there.
        // Main is declared without parentheses in the interface and with empty ones in the
        // implementation; both mean the same routine.
        in.compile(
            q("unit onTriggerUnit; \rinterface\rprocedure Main;\rimplementation\r{other funcs / procs}\r"
              "procedure Main();\rbegin\r{ Pascal Script ab hier einfügen\r  desc "
              "}\rShowMessage('run');\rend;\rend."));
        // A procedure has no result, so run hands back Empty, and a host can tell that apart from
        // a function that returned 0 or empty text.
        EXPECT_TRUE(in.run().isEmpty());
        EXPECT_EQ(shown, QStringList({q("run")}));
    }
    // the function template: Main's result
    {
        Interpreter in;
        // Keywords and names are matched without regard to case, as "double" and "result" show. A
        // number in the source is written with a point even though the process settings use a
        // comma for text.
        in.compile(q("unit onTriggerResultUnit; \rinterface\rfunction Main(): "
                     "double;\rimplementation\r{other funcs / procs}\r"
                     "function Main(): double;\rbegin\r{ Pascal Script ab hier einfügen\r  desc "
                     "}\r\rresult:=0.50;\r\rend;\rend."));
        const Variant v = in.run();
        EXPECT_EQ(v.kind(), Variant::Kind::Double);
        EXPECT_DOUBLE_EQ(v.toDouble(), 0.5);
    }
    // a unit's initialization part runs once, before the first run
    {
        Interpreter in;
        in.compile(q("unit U; var N: Integer; function Main: Integer; begin N := N + 1; Result := N; end;"
                     " initialization N := 10; end."));
        // The two runs separate one-time setup from repeated work. The initialization sets N to 10
        // and Main adds 1, giving 11. The second run finds N still at 11 and gives 12; running the
        // initialization again would give 11 twice, and losing the globals between runs would not
        // give 12 either.
        EXPECT_EQ(in.run().toInt(), 11);
        EXPECT_EQ(in.run().toInt(), 12);
    }
    // a single expression, alone and in the scope of a compiled text
    {
        Interpreter in;
        // No text has been compiled yet, so evaluate must work on a fresh interpreter. The product
        // binds first: 1 + 6 is 7, where plain left-to-right evaluation would give 9.
        EXPECT_EQ(in.evaluate(q("1 + 2 * 3")).toInt(), 7);
        in.compile(
            q("unit U; const K = 5; function Twice(x: Integer): Integer; begin Result := 2 * x; end; end."));
        // After a compile the expression can use the constants and functions of that text: K is 5,
        // Twice(K) is 10, and the sum is 11. The unit has no Main, so evaluate does not depend on
        // one.
        EXPECT_EQ(in.evaluate(q("Twice(K) + 1")).toInt(), 11);
    }
}

// The way a host gets values out of a procedure: it passes a list, and after the call the entries
// for var parameters hold what the routine left in them.
TEST_F(LanguageTest, CallByNameWritesVarParametersBack) {
    Interpreter in;
    in.compile(
        q("unit U; procedure Fill(var s: string; n: Integer); begin s := StringOfChar('*', n); end; end."));
    // The list must be a named variable so that results can be read back from it. Its first entry
    // starts Empty and serves purely as the place for s; the second gives n = 3.
    QList<Variant> args{Variant(), Variant(3)};
    in.call(q("Fill"), args);
    EXPECT_EQ(args[0].toString(), q("***"));
    // Routine names are looked up without regard to case, so "fill" finds the procedure declared
    // as Fill.
    EXPECT_TRUE(in.hasRoutine(q("fill")));
    EXPECT_FALSE(in.hasRoutine(q("Other")));
}

} // namespace
