// Lexer of the script language (a Pascal dialect). CR, LF and CRLF each end one line;
// comments are {...}, (*...*) and //...; identifiers and keywords are compared without case;
// string literals join quoted parts and #nn / #$hh characters ('it''s'#13#10).
#pragma once

#include "platform/script/script_error.h"

#include <QString>
#include <memory>
#include <vector>

namespace qz::script {

enum class Tok : unsigned char {
    End,
    Ident,
    IntLit,
    FloatLit,
    StringLit,
    // keywords
    KwAnd,
    KwArray,
    KwAs,
    KwBegin,
    KwCase,
    KwConst,
    KwDiv,
    KwDo,
    KwDownto,
    KwElse,
    KwEnd,
    KwExcept,
    KwFalse,
    KwFinally,
    KwFor,
    KwFunction,
    KwIf,
    KwImplementation,
    KwIn,
    KwInitialization,
    KwFinalization,
    KwInterface,
    KwIs,
    KwMod,
    KwNil,
    KwNot,
    KwOf,
    KwOr,
    KwProcedure,
    KwProgram,
    KwRaise,
    KwRecord,
    KwRepeat,
    KwSet,
    KwShl,
    KwShr,
    KwThen,
    KwTo,
    KwTrue,
    KwTry,
    KwType,
    KwUnit,
    KwUntil,
    KwUses,
    KwVar,
    KwWhile,
    KwWith,
    KwXor,
    // symbols
    Plus,
    Minus,
    Star,
    Slash,
    Eq,
    NotEq,
    Less,
    Greater,
    LessEq,
    GreaterEq,
    Assign,
    LParen,
    RParen,
    LBracket,
    RBracket,
    Dot,
    DotDot,
    Comma,
    Semicolon,
    Colon,
    At,
    Caret,
};

struct Token {
    Tok kind = Tok::End;
    SourcePos pos;
    QString text; // identifier as written, or the value of a string literal
    qint64 intValue = 0;
    double floatValue = 0;
};

// Printable form of a token kind for messages: "';'", "'end'", "identifier".
QString tokenName(Tok kind);
// The token as found in the text, for "... but 'x' found".
QString tokenDisplay(const Token& token);

// Reads tokens one at a time; after End it keeps returning End.
class Lexer {
public:
    Lexer(const QString& source, const QString& unitName);
    ~Lexer();
    Lexer(const Lexer&) = delete;
    Lexer& operator=(const Lexer&) = delete;

    // Raises ScriptError (Kind::Syntax) for an unterminated string or comment, a bad number or
    // an illegal character.
    Token next();
    // The unit named in later error messages (the parser sets it once it read the heading).
    void setUnitName(const QString& unitName);

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// Splits a whole text into tokens (the last one is End). Raises ScriptError (Kind::Syntax) with
// unitName and the position for an unterminated string or comment, a bad number or an illegal
// character.
std::vector<Token> tokenize(const QString& source, const QString& unitName);

} // namespace qz::script
