// Errors: compile errors of valid syntax, run-time errors with their positions, uncaught script
// exceptions, the call-depth limit, the budget, stop requests and re-entrant runs.
#include "platform/script/interpreter.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <limits>

using namespace qz::script;

namespace {

using qz::test::q;

// Covers both phases, since compile() and run() raise the same exception type; the caller tells
// them apart by kind(). The script must fail, and a run that ends normally is recorded as a test
// failure.
ScriptError errorOf(Interpreter& in, const char* source) {
    try {
        in.compile(q(source));
        in.run();
    } catch (const ScriptError& e) {
        return e;
    }
    // ADD_FAILURE is used because FAIL() returns without a value and does not compile in a
    // function that has a result. The stand-by error has an empty message, so the caller's
    // comparisons fail as well.
    ADD_FAILURE() << "no error: " << source;
    return ScriptError(ScriptError::Kind::Runtime, QString(), QString(), SourcePos{});
}

// The message of the limit that a call of routine(arg) runs into, or an empty text.
QString limitMessageOf(Interpreter& in, const char* routine, int arg) {
    // The kind is checked in here, which leaves callers with just the text to compare. A call that
    // completes gives an empty text, which matches none of the expected messages.
    try {
        in.call(q(routine), {Variant(arg)});
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        return e.message();
    }
    return QString();
}

// Each source parses but breaks a rule of declaration or use. Lines and columns count from 1, and
// a source without a heading is reported as unit Main. The position is that of the offending part:
// a surplus argument is reported at the routine's name, an unsuitable one at the argument, and for
// 1 + 2 that is its operator, column 11. The array with 2001 * 2001 elements, about four million,
// is refused here and not when memory is requested.
TEST(ScriptErrors, CompileErrors) {
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"program P;\nbegin\n  x := 1;\nend.", "Unknown identifier 'x' (Unit P, Zeile 3, Spalte 3)"},
        {"procedure F(a: Integer); begin end;\nbegin F(1, 2); end.",
         "Too many actual parameters (Unit Main, Zeile 2, Spalte 7)"},
        {"procedure F(var a: Integer); begin end;\nbegin F(1 + 2); end.",
         "Variable required (Unit Main, Zeile 2, Spalte 11)"},
        {"begin Inc(3); end.", "Variable required (Unit Main, Zeile 1, Spalte 11)"},
        {"begin IntToStr(); end.", "Not enough actual parameters (Unit Main, Zeile 1, Spalte 7)"},
        {"var a: Integer; a: string; begin end.",
         "Identifier redeclared: 'a' (Unit Main, Zeile 1, Spalte 17)"},
        {"procedure P; forward; begin end.",
         "Unsatisfied forward or external declaration: 'P' (Unit Main, Zeile 1, Spalte 11)"},
        {"begin break; end.", "BREAK or CONTINUE outside of loop (Unit Main, Zeile 1, Spalte 7)"},
        {"var a: TNichts; begin end.", "Unknown type 'TNichts' (Unit Main, Zeile 1, Spalte 8)"},
        {"const C = 1; begin C := 2; end.",
         "Left side cannot be assigned to (Unit Main, Zeile 1, Spalte 20)"},
        {"var x: Integer; const C = x; begin end.",
         "Constant expression expected (Unit Main, Zeile 1, Spalte 27)"},
        {"var a: array[5..1] of Integer; begin end.",
         "Low bound exceeds high bound (Unit Main, Zeile 1, Spalte 8)"},
        {"var s: set of 0..300; begin end.",
         "Sets may have at most 256 elements, from 0 to 255 (Unit Main, Zeile 1, Spalte 15)"},
        {"procedure P; begin exit(1); end; begin end.",
         "Exit with a value is only allowed in a function (Unit Main, Zeile 1, Spalte 20)"},
        {"begin x := @Nothing; end.", "Unknown identifier 'x' (Unit Main, Zeile 1, Spalte 7)"},
        {"var i: Integer; begin i := @i; end.",
         "Routine name expected after '@' (Unit Main, Zeile 1, Spalte 28)"},
        {"var i: Integer; begin i(3); end.", "'i' is not a routine (Unit Main, Zeile 1, Spalte 23)"},
        {"begin Nirgends(3); end.", "Unknown identifier 'Nirgends' (Unit Main, Zeile 1, Spalte 7)"},
        {"var a: array[0..2000, 0..2000] of Integer; begin end.",
         "Data type too large (Unit Main, Zeile 1, Spalte 8)"},
        {"unit U; interface procedure P; implementation procedure P(a: Integer); begin end; end.",
         "Declaration of 'P' differs from previous declaration (Unit U, Zeile 1, Spalte 57)"},
    };
    // A new interpreter for each source keeps the declarations of one case out of the next.
    for (const auto& c : cases) {
        Interpreter in;
        try {
            // run() is not called, so the error must come from compiling alone.
            in.compile(q(c.source));
            ADD_FAILURE() << "no error: " << c.source;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ScriptError::Kind::Syntax) << c.source;
            EXPECT_EQ(e.message(), q(c.message)) << c.source;
        }
    }
}

TEST(ScriptErrors, LongSumsAndConcatenations) {
    // Joins equal terms with an operator, so chain(3, "x", " + ") gives x + x + x. As the
    // operators group to the left, the nesting grows by one level with each further term.
    const auto chain = [](int terms, const char* term, const char* op) {
        QStringList parts;
        for (int i = 0; i < terms; ++i)
            parts << q(term);
        return parts.join(q(op));
    };
    // Constant parts fold as they are compiled, however long; what is left for run time may
    // nest 1000 operators deep.
    Interpreter in;
    // In Constant, the 20000 letters are added to the result of IntToStr, so that chain collapses
    // only if the call is folded too. Sum and Text have 1000 terms and thus 999 nested operators,
    // just inside the limit. Mixed stops at 900 terms because each term brings operators of its
    // own.
    in.compile(q("unit U;\nfunction Constant: string; begin Result := IntToStr(") + chain(20000, "1", " + ") +
               q(") + ") + chain(20000, "'a'", " + ") +
               q("; end;\nfunction Sum(x: Integer): Integer; begin Result := ") + chain(1000, "x", " + ") +
               q("; end;\nfunction Text(s: string): string; begin Result := ") + chain(1000, "s", " + ") +
               q("; end;\nfunction Mixed(x: Integer): Boolean; begin Result := ") +
               chain(900, "(x - 1 < x)", " and ") + q("; end;\nend."));
    EXPECT_EQ(in.call(q("Constant")).toString(), q("20000") + QString(20000, QLatin1Char('a')));
    EXPECT_EQ(in.call(q("Sum"), {Variant(2)}).toInt(), 2000);
    EXPECT_EQ(in.call(q("Text"), {Variant(q("ab"))}).toString().size(), 2000);
    EXPECT_TRUE(in.call(q("Mixed"), {Variant(5)}).toBool());
    // Guards the grouping to the left: 10 - 3 is 7, minus 4 is 3, minus 1 is 2. Grouped to the
    // right the result would be 10.
    EXPECT_EQ(in.evaluate(q("10 - 3 - 2 * 2 - 1")).toInt(), 2);
    // Integer, text and Boolean terms are tried in turn. The depth must be reported while
    // compiling, as an ordinary syntax error and whatever the operand type, before such a tree is
    // worked through recursively.
    for (const char* term : {"x", "s", "(x < 1)"}) {
        Interpreter big;
        try {
            big.compile(q("var x: Integer; s: string; b: Boolean;\nbegin\n  b := ") +
                        chain(20000, term, " or ") + q(" or b;\nend."));
            ADD_FAILURE() << "no error for " << term;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ScriptError::Kind::Syntax);
            // The column is left open, so the compiler may notice the excess at any term of the
            // chain.
            EXPECT_TRUE(e.message().startsWith(q("Expression too complex (Unit Main, Zeile 3, Spalte")))
                << e.message().toStdString();
        }
    }
}

TEST(ScriptErrors, ConstantPartsThatFailAreLeftToRunTime) {
    // The sum fails at its first "+" (a number and a character); the 900 terms above it are not
    // folded either, and the call raises what the short sum raises.
    QStringList terms;
    for (int i = 0; i < 900; ++i)
        terms << q("1");
    Interpreter in;
    in.compile(q("unit U;\nfunction Short: Integer; begin Result := 1 + #1; end;\n"
                 "function Long: Integer; begin\n  Result := 1 + #1 + ") +
               terms.join(q(" + ")) +
               q("; end;\nfunction Skipped: Boolean; begin Result := False and (1 + #1 = 2); end;\nend."));
    // The message of the short sum serves as the expected text, so the wording is not fixed here.
    // If the first call raised nothing, this would stay empty and the second comparison would fail
    // too.
    QString shortMessage;
    try {
        in.call(q("Short"));
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        shortMessage = e.message();
    }
    try {
        in.call(q("Long"));
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.message(),
                  QString(shortMessage).replace(q("Zeile 2, Spalte 32"), q("Zeile 4, Spalte 3")));
    }
    // The right side of "and" is not evaluated after False, so its failing sum must not surface,
    // neither here nor when the compiler tries to fold it.
    EXPECT_FALSE(in.call(q("Skipped")).toBool());
}

TEST(ScriptErrors, DatesBeyondTheCalendarRaise) {
    // Folded at compile time, the call fails at run time, with its position.
    Interpreter in;
    // F has a constant argument and G a variable one, so the range check is met both through
    // folding and in a plain run.
    in.compile(q("unit U;\nfunction F: Integer; begin\n  Result := DayOfWeek(1e300); end;\n"
                 "function G(d: Double): string; begin Result := DateToStr(d); end;\nend."));
    try {
        in.call(q("F"));
        ADD_FAILURE() << "no error";
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.exceptionClass(), q("EConvertError")) << e.message().toStdString();
        EXPECT_TRUE(e.message().contains(q("Zeile 3"))) << e.message().toStdString();
    }
    // NaN fails every ordinary comparison, so a check written as "below the minimum or above the
    // maximum" would let it pass. The value -1e12 is finite but lies far before the first calendar
    // day.
    for (double d :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), -1e12})
        EXPECT_THROW(in.call(q("G"), {Variant(d)}), ScriptError) << d;
    // An accepted date after the failures shows that the interpreter is still usable.
    EXPECT_EQ(in.call(q("G"), {Variant(2.0)}).toString(), q("01.01.1900"));
}

TEST(ScriptErrors, RunTimeErrorsCarryThePositionOfTheFailingStatement) {
    struct Case {
        const char* source;
        const char* message;
        const char* cls;
    } cases[] = {
        {"program P;\nvar a, b: Integer;\nbegin\n  b := 0;\n  a := 1 div b;\nend.",
         "Division by zero (Unit P, Zeile 5, Spalte 3)", "EDivByZero"},
        {"program P;\nprocedure Deep;\nbegin\n    StrToInt('12x');\nend;\nbegin\n  Deep;\nend.",
         "'12x' is not a valid integer value (Unit P, Zeile 4, Spalte 5)", "EConvertError"},
        {"begin\r  raise EConvertError.Create('own text');\rend.", "own text (Unit Main, Zeile 2, Spalte 3)",
         "EConvertError"},
        {"var a: array[1..3] of Integer;\nbegin\n  a[4] := 1;\nend.",
         "Range check error: index 4 outside 1..3 (Unit Main, Zeile 3, Spalte 3)", "ERangeError"},
        {"var s: string;\nbegin\n  s := 'ab';\n  s[3] := 'c';\nend.",
         "Range check error: character index 3 outside 1..2 (Unit Main, Zeile 4, Spalte 3)", "ERangeError"},
        {"var v: Variant;\nbegin\n  v := 'abc';\n  v := v * 2;\nend.",
         "Could not convert variant of type (UnicodeString) into type (Double) (Unit Main, Zeile 4, Spalte "
         "3)",
         "EVariantTypeCastError"},
        {"var o: TObject;\nbegin\n  o.Free;\n  ShowMessage(o.Name);\nend.",
         "Access violation: 'Name' of a nil object (Unit Main, Zeile 4, Spalte 17)", "EAccessViolation"},
        {"begin\n  try\n    raise Exception.Create('first');\n  finally\n    ShowMessage('cleanup');\n  "
         "end;\nend.",
         "first (Unit Main, Zeile 3, Spalte 5)", "Exception"},
        {"var a: array of Integer;\nbegin\n  SetLength(a, 100000000);\nend.",
         "Out of memory: 100000000 elements requested (Unit Main, Zeile 3, Spalte 3)", "EOutOfMemory"},
        {"begin\n  ShowMessage(DupeString(StringOfChar('x', 1000), 1000000));\nend.",
         "Out of memory: 1000000 elements requested (Unit Main, Zeile 2, Spalte 15)", "EOutOfMemory"},
        {"begin\n  raise;\nend.",
         "Re-raising an exception only allowed in exception handler (Unit Main, Zeile 2, Spalte 3)",
         "Exception"},
        {"begin\n  raise 'text';\nend.", "Exception object expected (Unit Main, Zeile 2, Spalte 3)",
         "EInvalidCast"},
        {"function F(a: Integer): Integer;\nbegin\n  Result := a;\nend;\nbegin\n  "
         "ShowMessage(F('12x'));\nend.",
         "Could not convert variant of type (UnicodeString) into type (Integer) (Unit Main, Zeile 6, Spalte "
         "15)",
         "EVariantTypeCastError"},
        {"begin\n  ShowMessage(Format('%d %d', [1]));\nend.",
         "No argument for format '%d %d' (Unit Main, Zeile 2, Spalte 15)", "EConvertError"},
    };
    for (const auto& c : cases) {
        // Every script gets its own interpreter, so a failed run cannot influence the next case.
        Interpreter in;
        // Takes the text shown by the finally part. The test checks the error and not the
        // messages.
        in.setMessageHook([](const QString&) {});
        const ScriptError e = errorOf(in, c.source);
        // The kind shows that the source compiled and failed while running, which the message
        // alone would not prove.
        EXPECT_EQ(e.kind(), ScriptError::Kind::Runtime) << c.source;
        EXPECT_EQ(e.message(), q(c.message)) << c.source;
        EXPECT_EQ(e.exceptionClass(), q(c.cls)) << c.source;
    }
}

// Depth(150) needs 151 nested calls and fits under 200, while Down has no end and must hit the
// limit. Guarded wraps Down in both an except and a finally part to show which of them still takes
// effect.
TEST(ScriptErrors, RecursionStopsAtTheDepthLimit) {
    Interpreter in;
    Limits limits;
    limits.maxCallDepth = 200;
    in.setLimits(limits);
    in.compile(q("unit U;\nvar Cleaned: Integer;\n"
                 "function Down(n: Integer): Integer; begin Result := Down(n + 1); end;\n"
                 "function Depth(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := 1 + "
                 "Depth(n - 1); end;\n"
                 "function Guarded: Integer; begin try try Result := Down(0); except Result := -1; end;"
                 " finally Cleaned := Cleaned + 1; end; end;\n"
                 "function GetCleaned: Integer; begin Result := Cleaned; end;\nend."));
    EXPECT_EQ(in.call(q("Depth"), {Variant(150)}).toInt(), 150);
    try {
        in.call(q("Down"), {Variant(0)});
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        // Column 53 is the recursive call inside Down, so the limit is reported at the call that
        // would go too deep.
        EXPECT_EQ(e.message(), q("Stack overflow (Unit U, Zeile 3, Spalte 53)"));
    }
    // Scripts cannot catch it; finally parts still run.
    EXPECT_THROW(in.call(q("Guarded")), ScriptError);
    // Cleaned belongs to the unit and keeps its value between calls. The 1 proves that the finally
    // part ran exactly once, even though the except part did not take the error.
    EXPECT_EQ(in.call(q("GetCleaned")).toInt(), 1);
    // The interpreter works on afterwards.
    EXPECT_EQ(in.call(q("Depth"), {Variant(10)}).toInt(), 10);
}

TEST(ScriptErrors, TheMachineStackIsGuardedToo) {
    // A depth limit far above what the stack holds: the stack guard answers first.
    Interpreter in;
    Limits limits;
    limits.maxCallDepth = 100000000;
    in.setLimits(limits);
    // Each level still has to add 1 after its call returns, so every one of them must stay on the
    // stack.
    in.compile(q("unit U; function Down(n: Integer): Integer; begin Result := Down(n + 1) + 1; end; end."));
    try {
        in.call(q("Down"), {Variant(0)});
        FAIL();
    } catch (const ScriptError& e) {
        // rawMessage() leaves out the position. The wording is the same as for the depth limit, so
        // a host cannot tell the two apart by the text.
        EXPECT_EQ(e.rawMessage(), q("Stack overflow"));
    }
}

// The loop in Spin has an empty except part, which would keep it running for good if the limit
// could be caught by the script. Few is called afterwards and would fail at once if the steps used
// up by Spin were carried over.
TEST(ScriptErrors, TheStepBudgetStopsEndlessLoops) {
    Interpreter in;
    Limits limits;
    limits.maxSteps = 100000;
    in.setLimits(limits);
    in.compile(
        q("unit U;\nfunction Spin: Integer;\nbegin\n  while True do try Result := 1; except end;\nend;\n"
          "function Few: Integer; var i: Integer; begin for i := 1 to 1000 do Result := i; end;\nend."));
    try {
        in.call(q("Spin"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        EXPECT_EQ(e.rawMessage(), q("Script stopped: step limit of 100000 exceeded"));
        EXPECT_EQ(e.unitName(), q("U"));
        EXPECT_EQ(e.line(), 4);
    }
    // Each run has the whole budget.
    EXPECT_EQ(in.call(q("Few")).toInt(), 1000);
    EXPECT_EQ(in.call(q("Few")).toInt(), 1000);
}

// Add does no more than one addition, and yet it must count as a call. The limits are set exactly
// at and one below what each run needs, so any shortcut for such small functions has to keep the
// same counts.
TEST(ScriptErrors, ACallOfOneIntegerOperationCountsForTheDepthAndTheBudget) {
    Interpreter in;
    in.compile(
        q("unit U;\n"
          "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
          "function Deep(n: Integer): Integer; begin if n = 0 then Result := Add(n, 1) else Result := "
          "Deep(n - 1); end;\n"
          "function Sum(k: Integer): Integer; var i, s: Integer; begin s := 0; for i := 1 to k do s := "
          "Add(s, i); Result := s; end;\nend."));
    // The run's call, Deep(n) .. Deep(0), then Add: n + 2 calls deep.
    Limits limits;
    limits.maxCallDepth = 5;
    in.setLimits(limits);
    // Five calls deep: Deep(3), Deep(2), Deep(1), Deep(0) and Add. The result is 0 + 1.
    EXPECT_EQ(in.call(q("Deep"), {Variant(3)}).toInt(), 1);
    // With 4 the sixth call is Add itself, and column 67 is where Add is called. A call of Add
    // that skipped the depth count would go through here.
    EXPECT_EQ(limitMessageOf(in, "Deep", 4), q("Stack overflow (Unit U, Zeile 3, Spalte 67)"));
    // Sum(10) takes 21 steps: its call, then a loop turn and a call of Add for each i.
    limits.maxCallDepth = 0;
    // A depth of 0 does not forbid calls, as Sum still calls Add under it. That leaves the step
    // count as the limit under test.
    limits.maxSteps = 21;
    in.setLimits(limits);
    EXPECT_EQ(in.call(q("Sum"), {Variant(10)}).toInt(), 55);
    limits.maxSteps = 20;
    in.setLimits(limits);
    // One step less runs out at the last thing Sum does, the call of Add for i = 10, and column 93
    // is that call.
    EXPECT_EQ(limitMessageOf(in, "Sum", 10),
              q("Script stopped: step limit of 20 exceeded (Unit U, Zeile 4, Spalte 93)"));
}

TEST(ScriptErrors, CallsAmongFunctionsOfIntegersCountForTheDepthAndTheBudget) {
    Interpreter in;
    in.compile(q("unit U;\n"
                 "function Fib(n: Integer): Integer; begin if n < 2 then Result := n else Result := "
                 "Fib(n - 1) + Fib(n - 2); end;\n"
                 "function G(n: Integer): Integer; begin if n = 0 then Result := 0 else Result := G(G(n - "
                 "1)); end;\nend."));
    // Fib(5) is 5 calls deep: the run's call, then Fib(4) .. Fib(1).
    Limits limits;
    // Limits are set between calls on the compiled unit, so each setLimits() applies to the calls
    // that follow without compiling again.
    limits.maxCallDepth = 5;
    in.setLimits(limits);
    EXPECT_EQ(in.call(q("Fib"), {Variant(5)}).toInt(), 5);
    // Fib(6) goes down through the first operand, Fib(n - 1) at column 83, and that call would be
    // the sixth level.
    EXPECT_EQ(limitMessageOf(in, "Fib", 6), q("Stack overflow (Unit U, Zeile 2, Spalte 83)"));
    EXPECT_EQ(in.call(q("Fib"), {Variant(5)}).toInt(), 5); // the failed run left no depth behind
    // A call is entered before its arguments are worked out: G(G(0)) inside G(1) is 3 deep.
    limits.maxCallDepth = 3;
    in.setLimits(limits);
    // G(1) enters the outer G, then G(0) as its argument, which is the third level. Working out
    // the argument first would need just two levels and would let the next limit of 2 pass.
    EXPECT_EQ(in.call(q("G"), {Variant(1)}).toInt(), 0);
    limits.maxCallDepth = 2;
    in.setLimits(limits);
    EXPECT_EQ(limitMessageOf(in, "G", 1), q("Stack overflow (Unit U, Zeile 3, Spalte 83)"));
    // Fib(5) takes 15 steps, one a call; the last is Fib(1) from the second call of Fib(3).
    limits.maxCallDepth = 0;
    limits.maxSteps = 15;
    in.setLimits(limits);
    EXPECT_EQ(in.call(q("Fib"), {Variant(5)}).toInt(), 5);
    limits.maxSteps = 14;
    in.setLimits(limits);
    // Fib(2) takes 3 steps, Fib(3) 5, Fib(4) 9 and Fib(5) 15. With 14 the last call is missing,
    // and column 96 is Fib(n - 2), the second operand. The order of the operands is thus fixed as
    // well, since another order would end at a different call.
    EXPECT_EQ(limitMessageOf(in, "Fib", 5),
              q("Script stopped: step limit of 14 exceeded (Unit U, Zeile 2, Spalte 96)"));
}

TEST(ScriptErrors, TheTimeLimitStopsEndlessRecursionAndLoops) {
    Interpreter in;
    Limits limits;
    limits.timeLimitMs = 50;
    in.setLimits(limits);
    // The loop body is empty, so the clock has to be looked at on the turns of the loop itself and
    // not just when a statement runs.
    in.compile(q("unit U; procedure Spin; begin repeat until False; end; end."));
    QElapsedTimer t;
    t.start();
    try {
        in.call(q("Spin"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        EXPECT_EQ(e.rawMessage(), q("Script stopped: time limit of 50 ms exceeded"));
    }
    // A wide margin over the 50 ms, so that a slow or busy machine does not fail the test, while a
    // run that ends far too late still does.
    EXPECT_LT(t.elapsed(), 5000);
}

TEST(ScriptErrors, AHostCanStopARun) {
    auto lib = std::make_shared<HostLibrary>();
    int ticks = 0;
    lib->addFunction(q("Host"), q("Poll"), [&](HostCall& c) {
        // The request is made from inside the running script, on the third call. Poll still
        // returns its value normally, and the run ends afterwards.
        if (++ticks == 3) c.interpreter().requestStop();
        return Variant();
    });
    Interpreter in(lib);
    in.compile(q("unit U; procedure Spin; begin while True do Poll; end; function One: Integer; begin Result "
                 ":= 1; end; end."));
    try {
        in.call(q("Spin"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.kind(), ScriptError::Kind::Limit);
        EXPECT_EQ(e.rawMessage(), q("Script stopped by the host"));
    }
    // A fourth call of Poll would show that the request was noticed too late, since the loop does
    // nothing but call it.
    EXPECT_EQ(ticks, 3);
    // The request ended that run only.
    EXPECT_EQ(in.call(q("One")).toInt(), 1);
}

TEST(ScriptErrors, RunsAreReentrant) {
    // A host callback starts another run on the same interpreter while one is active.
    auto lib = std::make_shared<HostLibrary>();
    // The callback finds its interpreter through the call it is given, so the inner run uses the
    // same unit and the same variables as the outer one.
    lib->addFunction(q("Host"), q("Again"),
                     [](HostCall& c) { return c.interpreter().call(q("Inner"), {c.arg(0)}); });
    Interpreter in(lib);
    // Again(2) runs Inner with 2, 1 and 0, each in a run of its own. Level goes to 3 across them,
    // the innermost returns 3, and the two runs above multiply by 10, which gives 300. Level would
    // not reach 3 if a nested run had its own variables.
    in.compile(
        q("unit U;\nvar Level: Integer;\n"
          "function Inner(n: Integer): Integer;\nbegin\n  if n < 0 then raise EConvertError.Create('neg');\n"
          "  Level := Level + 1;\n  if n = 0 then Result := Level else Result := Again(n - 1) * 10;\nend;\n"
          "function Outer: string;\nbegin\n  Level := 0;\n  Result := IntToStr(Again(2));\n"
          "  try Again(-1); except on E: Exception do Result := Result + ' ' + E.ClassName + ': ' + "
          "E.Message; end;\nend;\nend."));
    EXPECT_EQ(in.call(q("Outer")).toString(), q("300 EConvertError: neg (Unit U, Zeile 5, Spalte 17)"));
}

// Both units use the same names on purpose. N starts at 0 without being set, so a variable shared
// between the interpreters would give 11 for the second call instead of 10.
TEST(ScriptErrors, InterpretersAreIndependent) {
    Interpreter a, b;
    a.compile(q("unit U; var N: Integer; function Next: Integer; begin N := N + 1; Result := N; end; end."));
    b.compile(q("unit U; var N: Integer; function Next: Integer; begin N := N + 10; Result := N; end; end."));
    EXPECT_EQ(a.call(q("Next")).toInt(), 1);
    EXPECT_EQ(b.call(q("Next")).toInt(), 10);
    EXPECT_EQ(a.call(q("Next")).toInt(), 2);
}

TEST(ScriptErrors, CallingWithoutAProgram) {
    Interpreter in;
    // Running before anything is compiled raises a ScriptError, so a host can handle it like any
    // other script error.
    EXPECT_THROW(in.run(), ScriptError);
    in.compile(q("unit U; procedure Other; begin end; end."));
    EXPECT_THROW(in.run(), ScriptError); // no procedure Main
    // An unknown routine name raises too; it does not come back as an empty result.
    EXPECT_THROW(in.call(q("Missing")), ScriptError);
}

// Abort reaches the host as a ScriptError like the others. The class name EAbort is what lets a
// host recognise it and show no message.
TEST(ScriptErrors, AbortIsSilentForTheHost) {
    Interpreter in;
    const ScriptError e = errorOf(in, "begin Abort; end.");
    EXPECT_EQ(e.exceptionClass(), q("EAbort"));
}

} // namespace
