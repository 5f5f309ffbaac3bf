// Lexer and parser: tokens, positions, source forms and malformed texts.
#include "platform/script/lexer.h"
#include "platform/script/parser.h"

#include "test_util.h"
#include "tests/support/utf8.h"

#include <gtest/gtest.h>

using namespace qz::script;

namespace {

using qz::test::q;

TEST(Lexer, LineBreaksCrLfAndCrLfCountOnceEach) {
    // CR alone (as the trigger templates write), LF alone and CRLF each end one line.
    const auto t = tokenize(q("a\rb\nc\r\nd\n\re"), q("U"));
    // Five identifiers plus the closing token that tokenize appends. The assertion is fatal
    // because the loop below indexes t.
    ASSERT_EQ(t.size(), 6u);
    const int lines[] = {1, 2, 3, 4, 6};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(t[size_t(i)].pos.line, lines[i]) << i;
        EXPECT_EQ(t[size_t(i)].pos.column, 1) << i;
    }
}

// Columns start at 1 and advance once per character. The opening quote is at 6, the umlauts at 7
// to 9, the closing quote at 10 and the plus at 12; counting UTF-8 bytes would put the plus at 15.
TEST(Lexer, ColumnsCountCharactersNotBytes) {
    const auto t = tokenize(q("s := 'äöü' + x;"), q("U"));
    // s := 'äöü' + x ;
    EXPECT_EQ(t[3].kind, Tok::Plus);
    EXPECT_EQ(t[3].pos.column, 12);
    EXPECT_EQ(t[2].text, q("äöü"));
}

TEST(Lexer, Literals) {
    struct Case {
        const char* src;
        // The kind decides which one of the next three fields is compared; the others are only
        // filled in.
        Tok kind;
        qint64 i;
        double d;
        // For string literals this is the decoded value, without quotes and with doubled quotes
        // and # codes resolved. For keywords and identifiers it is the spelling as written,
        // although keywords match in any case.
        const char* text;
    } cases[] = {
        {"'it''s'", Tok::StringLit, 0, 0, "it's"},
        {"#13", Tok::StringLit, 0, 0, "\r"},
        {"#$0D#10", Tok::StringLit, 0, 0, "\r\n"},
        {"'a'#9'b'", Tok::StringLit, 0, 0, "a\tb"},
        {"''", Tok::StringLit, 0, 0, ""},
        {"$FF", Tok::IntLit, 255, 0, ""},
        {"$ffffffffffffffff", Tok::IntLit, -1, 0, ""},
        {"42", Tok::IntLit, 42, 0, ""},
        {"0.50", Tok::FloatLit, 0, 0.5, ""},
        {"1e3", Tok::FloatLit, 0, 1000, ""},
        {"2.5E-1", Tok::FloatLit, 0, 0.25, ""},
        {"99999999999999999999", Tok::FloatLit, 0, 1e20, ""},
        {"TRUE", Tok::KwTrue, 0, 0, "TRUE"},
        {"false", Tok::KwFalse, 0, 0, "false"},
        {"Nil", Tok::KwNil, 0, 0, "Nil"},
        {"BeGiN", Tok::KwBegin, 0, 0, "BeGiN"},
        {"_x1", Tok::Ident, 0, 0, "_x1"},
        {"Größe", Tok::Ident, 0, 0, "Größe"},
    };
    // Quoted parts and # codes that touch form one token, so 'a'#9'b' is a single string with a
    // tab inside. Hexadecimal fills all 64 bits, which makes sixteen f digits -1, whereas a
    // decimal number too big for qint64 turns into a float: twenty nines compare equal to 1e20.
    for (const auto& c : cases) {
        const auto t = tokenize(q(c.src), q("U"));
        // One literal plus the closing token; a literal split in two would show up here as a
        // larger count.
        ASSERT_EQ(t.size(), 2u) << c.src;
        EXPECT_EQ(t[0].kind, c.kind) << c.src;
        if (c.kind == Tok::IntLit)
            EXPECT_EQ(t[0].intValue, c.i) << c.src;
        else if (c.kind == Tok::FloatLit)
            EXPECT_DOUBLE_EQ(t[0].floatValue, c.d) << c.src;
        else
            EXPECT_EQ(t[0].text, q(c.text)) << c.src;
    }
}

// A dot after digits starts a fraction only if it is not the first of two dots. Reading "1." as a
// float would break ranges such as 1..5, which must give 1, the range token, 5 and the closing
// token.
TEST(Lexer, RangeAfterIntegerIsNotAFloat) {
    const auto t = tokenize(q("1..5"), q("U"));
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].kind, Tok::IntLit);
    EXPECT_EQ(t[1].kind, Tok::DotDot);
    EXPECT_EQ(t[2].kind, Tok::IntLit);
}

TEST(Lexer, CommentsOfAllThreeKindsAreSkipped) {
    const auto t = tokenize(q("a { b\r c } (* d *) // e f\r\ng {$R+}"), q("U"));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].text, q("a"));
    EXPECT_EQ(t[1].text, q("g"));
    EXPECT_EQ(t[1].pos.line, 3);
}

TEST(Lexer, ErrorsCarryUnitLineAndColumn) {
    struct Case {
        const char* src;
        const char* message;
        int line, column;
    } cases[] = {
        {"x := 'abc", "Unterminated string", 1, 6},
        {"a\r\n  { open", "Unterminated comment", 2, 3},
        {"(* open", "Unterminated comment", 1, 1},
        {"x ~ y", "Illegal character in input file: '~' (#$7E)", 1, 3},
        {"$", "Syntax error in hexadecimal number", 1, 1},
        {"$1FFFFFFFFFFFFFFFF", "Integer constant too large", 1, 1},
        {"12abc", "Syntax error in number", 1, 1},
        {"#", "Syntax error in character constant", 1, 1},
        {"#$110000", "Character constant out of range", 1, 1},
    };
    for (const auto& c : cases) {
        try {
            tokenize(q(c.src), q("Lex"));
            // Reached only if nothing was thrown. Unlike FAIL, this lets the loop go on to the
            // remaining cases.
            ADD_FAILURE() << c.src;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ScriptError::Kind::Syntax);
            EXPECT_EQ(e.rawMessage(), q(c.message)) << c.src;
            EXPECT_EQ(e.line(), c.line) << c.src;
            EXPECT_EQ(e.column(), c.column) << c.src;
            // message() is the raw text followed by unit, line and column, with the unit taken
            // from the name passed to tokenize.
            EXPECT_EQ(e.message(),
                      q(c.message) +
                          QStringLiteral(" (Unit Lex, Zeile %1, Spalte %2)").arg(c.line).arg(c.column));
        }
    }
}

// Only the absence of an exception is checked, not the resulting tree. Several sources assign to
// an undeclared x or use units that are not supplied, so parsing must not depend on resolving
// names.
TEST(Parser, AcceptsTheSourceForms) {
    const char* sources[] = {
        // unit with sections, as the trigger template writes it (bare CR line breaks)
        "unit onTriggerUnit; \rinterface\rprocedure Main;\rimplementation\r{other funcs / procs}\r"
        "procedure Main();\rbegin\r{ Pascal Script ab hier einfügen\r  desc }\rx := 1;\rend;\rend.",
        // function template
        "unit onTriggerResultUnit; \rinterface\rfunction Main(): double;\rimplementation\r"
        "{other funcs / procs}\rfunction Main(): double;\rbegin\r{ x\r  y }\r\rresult:=0.50;\r\rend;\rend.",
        // unit without sections
        "unit ztools; function F2(what: integer): string; begin result := '' end; end.",
        "unit U; uses A, B; var x: Integer; procedure P; begin end; begin x := 1 end.",
        // programs with and without heading
        "program P; uses SysUtils; var i: Integer; begin i := 1; end.",
        "begin end.",
        "var s: string; begin s := 'a';; ; end.",
        // units with initialization and finalization parts
        "unit U; interface implementation initialization x := 1; finalization x := 2; end.",
    };
    for (const char* s : sources)
        EXPECT_NO_THROW(parseModule(q(s), q("Main"))) << s;
}

// The heading's name replaces the "Main" passed in, and the uses clauses of both sections end up
// in one list, here A and B.
TEST(Parser, ModuleShape) {
    auto m =
        parseModule(q("unit Tools; interface uses A; function F(a: Integer; var b: string; const c; out d: "
                      "Variant = 3): Integer; implementation uses B; function F; begin end; end."),
                    q("Main"));
    EXPECT_EQ(m->kind, ast::Module::Kind::Unit);
    EXPECT_EQ(m->name, q("Tools"));
    EXPECT_TRUE(m->hasSections);
    ASSERT_EQ(m->uses.size(), 2u);
    ASSERT_EQ(m->interfaceDecls.routines.size(), 1u);
    const auto& f = *m->interfaceDecls.routines[0];
    // In the interface section a routine is a heading only; its body belongs to the separate entry
    // in implementationDecls, which may repeat the name without parameters or result type.
    EXPECT_FALSE(f.hasBody);
    ASSERT_EQ(f.params.size(), 4u);
    EXPECT_EQ(f.params[1].mode, ast::ParamMode::Var);
    EXPECT_EQ(f.params[2].mode, ast::ParamMode::Const);
    // An untyped const parameter has a null type, so code that reads the type must check it first.
    EXPECT_FALSE(f.params[2].type);
    EXPECT_EQ(f.params[3].mode, ast::ParamMode::Out);
    EXPECT_TRUE(f.params[3].defaultValue);
    ASSERT_EQ(m->implementationDecls.routines.size(), 1u);
    EXPECT_TRUE(m->implementationDecls.routines[0]->hasBody);
}

// Errors point at the token that did not fit. At the end of the text that is one column past the
// last character: "begin x := 1 end" has 16 characters and reports column 17. An expression used
// as a statement is reported at its start instead, so f(1) + 2 gives column 7, not the plus sign.
// Lexer errors come through parseModule with their own position.
TEST(Parser, MalformedSourcesGiveClearErrors) {
    struct Case {
        const char* src;
        const char* message;
        int line, column;
    } cases[] = {
        {"begin x := 1 end", "'.' expected but end of file found", 1, 17},
        {"begin x := end.", "Expression expected but 'end' found", 1, 12},
        {"begin if x end.", "'then' expected but 'end' found", 1, 12},
        {"begin x := (1 + 2; end.", "')' expected but ';' found", 1, 18},
        {"unit; end.", "Identifier expected but ';' found", 1, 5},
        {"unit U; interface procedure P; begin end; implementation end.",
         "'implementation' expected but 'begin' found", 1, 32},
        {"begin x := 1 y := 2; end.", "';' expected but 'y' found", 1, 14},
        {"begin 1 := 2; end.", "Statement expected but '1' found", 1, 7},
        {"begin f(1) + 2; end.", "Statement expected, but expression found", 1, 7},
        {"begin (a) := 2 + ; end.", "Expression expected but ';' found", 1, 18},
        {"var x: record a: Integer; end; begin end.", "Record types are not supported", 1, 8},
        {"procedure P: Integer; begin end; begin end.", "Procedure cannot have a result type", 1, 12},
        {"begin end. x", "Text after final 'end.' found", 1, 12},
        {"begin try x := 1; end.", "'except' expected but 'end' found", 1, 19},
        {"begin case x of 1: ; 2 end; end.", "':' expected but 'end' found", 1, 24},
        {"", "'begin' expected but end of file found", 1, 1},
        {"begin x := 'abc\r end.", "Unterminated string", 1, 12},
    };
    for (const auto& c : cases) {
        try {
            parseModule(q(c.src), q("Main"));
            ADD_FAILURE() << "no error for: " << c.src;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.kind(), ScriptError::Kind::Syntax) << c.src;
            EXPECT_EQ(e.rawMessage(), q(c.message)) << c.src;
            EXPECT_EQ(e.line(), c.line) << c.src;
            EXPECT_EQ(e.column(), c.column) << c.src;
        }
    }
}

// The name passed in holds only until the heading has been read; later errors carry the heading's
// name, so "Tools" replaces "Main" here.
TEST(Parser, ErrorsAfterTheHeadingNameTheUnit) {
    try {
        parseModule(q("unit Tools;\nprocedure P; begin x := ; end;\nend."), q("Main"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.unitName(), q("Tools"));
        EXPECT_EQ(e.message(), q("Expression expected but ';' found (Unit Tools, Zeile 2, Spalte 25)"));
    }
}

TEST(Parser, DeepNestingIsAnErrorNotACrash) {
    // The parentheses are balanced, so depth is the only reason to reject this text. The limit has
    // to be reached before recursion uses up the stack.
    const QString deep = QStringLiteral("begin x := ") + QString(5000, QLatin1Char('(')) +
                         QStringLiteral("1") + QString(5000, QLatin1Char(')')) + QStringLiteral("; end.");
    try {
        parseModule(deep, q("Main"));
        FAIL();
    } catch (const ScriptError& e) {
        EXPECT_EQ(e.rawMessage(), q("Nesting too deep"));
    }
    // Nested statements deepen the parser by another route than parentheses do, so they are tried
    // separately.
    QString blocks = QStringLiteral("begin ");
    for (int i = 0; i < 3000; ++i)
        blocks += QStringLiteral("if a then begin ");
    EXPECT_THROW(parseModule(blocks, q("Main")), ScriptError);
    // A chain of unary signs nests without any brackets and must also end in a ScriptError.
    EXPECT_THROW(parseExpressionText(QString(100000, QLatin1Char('-')) + q("1"), q("Main")), ScriptError);
}

// Multiplication binds tighter than addition, so the root is the Add, with the selector chain on
// its left and the product on its right. The minus directly after the plus is read as a sign.
TEST(Parser, SingleExpression) {
    auto e = parseExpressionText(q("a.b[1](2) + -3 * (4 div 5)"), q("Main"));
    EXPECT_EQ(e->kind, ast::Expr::Kind::Binary);
    EXPECT_EQ(e->op, ast::Op::Add);
    EXPECT_THROW(parseExpressionText(q("1 +"), q("Main")), ScriptError);
    // The text must be one expression and nothing more; a leftover token is an error, not ignored.
    EXPECT_THROW(parseExpressionText(q("1 2"), q("Main")), ScriptError);
}

} // namespace
