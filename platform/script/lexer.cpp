/*
 * Turns script text into tokens, one for each call of next(), until an End token. Each call first
 * skips blanks and comments, notes the position, and then picks a scanner by the first character.
 * All scanners advance one shared index, and whatever can cross a line break must go through
 * step(), or later positions would be wrong. Malformed input throws a ScriptError of kind Syntax,
 * so no error token exists. The keyword list serves both recognition and the token names used in
 * messages.
 */
#include "platform/script/lexer.h"

#include <QHash>
#include <cmath>

namespace qz::script {

namespace {

struct KeywordEntry {
    const char* text;
    Tok kind;
};

// Spellings must be lower case, because scanned words are lowered before the lookup. tokenName()
// reads the same list backwards, so a keyword added here also gets its name in messages.
constexpr KeywordEntry kKeywords[] = {
    {"and", Tok::KwAnd},
    {"array", Tok::KwArray},
    {"as", Tok::KwAs},
    {"begin", Tok::KwBegin},
    {"case", Tok::KwCase},
    {"const", Tok::KwConst},
    {"div", Tok::KwDiv},
    {"do", Tok::KwDo},
    {"downto", Tok::KwDownto},
    {"else", Tok::KwElse},
    {"end", Tok::KwEnd},
    {"except", Tok::KwExcept},
    {"false", Tok::KwFalse},
    {"finally", Tok::KwFinally},
    {"for", Tok::KwFor},
    {"function", Tok::KwFunction},
    {"if", Tok::KwIf},
    {"implementation", Tok::KwImplementation},
    {"in", Tok::KwIn},
    {"initialization", Tok::KwInitialization},
    {"finalization", Tok::KwFinalization},
    {"interface", Tok::KwInterface},
    {"is", Tok::KwIs},
    {"mod", Tok::KwMod},
    {"nil", Tok::KwNil},
    {"not", Tok::KwNot},
    {"of", Tok::KwOf},
    {"or", Tok::KwOr},
    {"procedure", Tok::KwProcedure},
    {"program", Tok::KwProgram},
    {"raise", Tok::KwRaise},
    {"record", Tok::KwRecord},
    {"repeat", Tok::KwRepeat},
    {"set", Tok::KwSet},
    {"shl", Tok::KwShl},
    {"shr", Tok::KwShr},
    {"then", Tok::KwThen},
    {"to", Tok::KwTo},
    {"true", Tok::KwTrue},
    {"try", Tok::KwTry},
    {"type", Tok::KwType},
    {"unit", Tok::KwUnit},
    {"until", Tok::KwUntil},
    {"uses", Tok::KwUses},
    {"var", Tok::KwVar},
    {"while", Tok::KwWhile},
    {"with", Tok::KwWith},
    {"xor", Tok::KwXor},
};

const QHash<QString, Tok>& keywordTable() {
    // Built once, on first use; the language makes the initialization of a local static safe
    // across threads.
    static const QHash<QString, Tok> table = [] {
        QHash<QString, Tok> t;
        for (const auto& k : kKeywords)
            t.insert(QString::fromLatin1(k.text), k.kind);
        return t;
    }();
    return table;
}

// Letters are those of Unicode, not just ASCII, so accented and non-Latin names are accepted.
bool isIdentStart(QChar c) {
    return c == QLatin1Char('_') || c.isLetter();
}
bool isIdentPart(QChar c) {
    return c == QLatin1Char('_') || c.isLetterOrNumber();
}
// ASCII digits only, unlike isIdentPart(): the number scanners compute with c - '0', which would
// go wrong for other Unicode digits.
bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}
// Gives 0 to 15, or -1 for any other character. The null character that at() returns past the end
// also gives -1, which ends the digit loops.
int hexValue(QChar c) {
    if (isDigit(c)) return c.unicode() - '0';
    // Setting this bit folds upper case to lower: 'B' is 0x42, becomes 0x62, and yields 98 - 97 +
    // 10 = 11.
    const ushort u = c.unicode() | 0x20;
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    return -1;
}

} // namespace

// Holds the scanning state: the text, the index into it, and the line bookkeeping from which
// positions are computed.
class Lexer::Impl {
public:
    Impl(const QString& src, const QString& unit) : s_(src), unit_(unit) {}

    Token next() {
        skipBlanksAndComments();
        Token t;
        // Taken after the blanks, so the position names the token's first character; the scanners
        // also use it for their errors.
        t.pos = here();
        // The index stays at the end, so further calls keep returning End.
        if (i_ >= s_.size()) {
            t.kind = Tok::End;
            return t;
        }
        scanToken(t);
        return t;
    }

    // Affects only errors raised from now on, as the name is read when fail() runs.
    void setUnitName(const QString& unit) { unit_ = unit; }

private:
    // Columns count from 1 in UTF-16 units: with lineStart_ 10 and i_ 12 the column is 3. A tab
    // counts as one, and a character outside the basic plane as two.
    SourcePos here() const { return SourcePos{line_, int(i_ - lineStart_ + 1)}; }

    [[noreturn]] void fail(const QString& message, SourcePos pos) const {
        throw ScriptError(ScriptError::Kind::Syntax, message, unit_, pos);
    }

    // Reading past the end gives a null character, which matches none of the characters tested
    // for, so lookahead needs no length check.
    QChar at(qsizetype k) const { return k < s_.size() ? s_.at(k) : QChar(); }

    // Advances over one character, counting CR, LF and CRLF as one line break each.
    void step() {
        const QChar c = s_.at(i_);
        ++i_;
        if (c == QLatin1Char('\r')) {
            // Takes the LF of a CRLF together with its CR, otherwise the pair would count as two
            // lines.
            if (i_ < s_.size() && s_.at(i_) == QLatin1Char('\n')) ++i_;
            newLine();
        } else if (c == QLatin1Char('\n')) {
            newLine();
        }
    }
    void newLine() {
        ++line_;
        // Requires i_ to be past the line break already, so that the next character gets column 1.
        lineStart_ = i_;
    }

    void skipBlanksAndComments() {
        while (i_ < s_.size()) {
            const QChar c = s_.at(i_);
            // Control characters below 32 count as blanks too, so a stray one between tokens is
            // not reported as illegal.
            if (c.isSpace() || c.unicode() < 32) {
                step();
            } else if (c == QLatin1Char('{')) {
                // Kept so that an unterminated comment is reported where it opens, not at the end
                // of the text.
                const SourcePos start = here();
                step();
                // Comments do not nest: the first closing brace ends the comment, whatever was
                // opened inside it. step() keeps the line count right across several lines.
                while (i_ < s_.size() && s_.at(i_) != QLatin1Char('}'))
                    step();
                if (i_ >= s_.size()) fail(QStringLiteral("Unterminated comment"), start);
                step();
            } else if (c == QLatin1Char('(') && at(i_ + 1) == QLatin1Char('*')) {
                const SourcePos start = here();
                // Both opening characters are consumed before the search, so the star in "(*)"
                // cannot also serve as the start of the closing mark.
                step();
                step();
                while (i_ < s_.size() && !(s_.at(i_) == QLatin1Char('*') && at(i_ + 1) == QLatin1Char(')')))
                    step();
                if (i_ >= s_.size()) fail(QStringLiteral("Unterminated comment"), start);
                step();
                step();
            } else if (c == QLatin1Char('/') && at(i_ + 1) == QLatin1Char('/')) {
                // Stops in front of the line break and leaves it to the next turn of the outer
                // loop, where step() counts it. Here i_ can therefore be advanced directly.
                while (i_ < s_.size() && s_.at(i_) != QLatin1Char('\r') && s_.at(i_) != QLatin1Char('\n'))
                    ++i_;
            } else {
                return;
            }
        }
    }

    // Reads one token at i_, which must be inside the text and not on a blank; next() ensures
    // both. Each branch either fills in t and moves past the token, or throws.
    void scanToken(Token& t) {
        const QChar c = s_.at(i_);
        if (isIdentStart(c)) {
            const qsizetype start = i_;
            while (i_ < s_.size() && isIdentPart(s_.at(i_)))
                ++i_;
            // The spelling is stored as written, for keywords too; only the lookup ignores case,
            // so "Begin" gives KwBegin with the text "Begin".
            t.text = s_.mid(start, i_ - start);
            const auto it = keywordTable().constFind(t.text.toLower());
            t.kind = it == keywordTable().constEnd() ? Tok::Ident : it.value();
            return;
        }
        if (isDigit(c)) {
            scanNumber(t);
            return;
        }
        if (c == QLatin1Char('$')) {
            scanHex(t);
            return;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('#')) {
            scanString(t);
            return;
        }
        // One character of lookahead settles every operator: the two-character forms are tested
        // first, otherwise "<=" would be read as "<" and "=".
        const QChar n = at(i_ + 1);
        // Operators contain no line breaks, so these helpers move the index without step().
        auto one = [&](Tok k) {
            t.kind = k;
            ++i_;
        };
        auto two = [&](Tok k) {
            t.kind = k;
            i_ += 2;
        };
        switch (c.unicode()) {
        case '+':
            return one(Tok::Plus);
        case '-':
            return one(Tok::Minus);
        case '*':
            return one(Tok::Star);
        case '/':
            return one(Tok::Slash);
        case '=':
            return one(Tok::Eq);
        case '<':
            if (n == QLatin1Char('>')) return two(Tok::NotEq);
            if (n == QLatin1Char('=')) return two(Tok::LessEq);
            return one(Tok::Less);
        case '>':
            if (n == QLatin1Char('=')) return two(Tok::GreaterEq);
            return one(Tok::Greater);
        case ':':
            if (n == QLatin1Char('=')) return two(Tok::Assign);
            return one(Tok::Colon);
        case '(':
            return one(Tok::LParen);
        case ')':
            return one(Tok::RParen);
        case '[':
            return one(Tok::LBracket);
        case ']':
            return one(Tok::RBracket);
        case '.':
            if (n == QLatin1Char('.')) return two(Tok::DotDot);
            return one(Tok::Dot);
        case ',':
            return one(Tok::Comma);
        case ';':
            return one(Tok::Semicolon);
        case '@':
            return one(Tok::At);
        case '^':
            return one(Tok::Caret);
        default:
            break;
        }
        // Reached only when no case returned. The message shows the character and its code in
        // hexadecimal, so '?' is followed by (#$3F).
        fail(QStringLiteral("Illegal character in input file: '%1' (#$%2)")
                 .arg(c)
                 .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(2, QLatin1Char('0'))),
             t.pos);
    }

    // Finds the extent of the number first and converts it afterwards. A sign is not part of it:
    // "-5" gives a Minus token and then 5.
    void scanNumber(Token& t) {
        const qsizetype start = i_;
        while (i_ < s_.size() && isDigit(s_.at(i_)))
            ++i_;
        bool isFloat = false;
        // "1..5" is a range, not the float "1."
        if (at(i_) == QLatin1Char('.') && isDigit(at(i_ + 1))) {
            isFloat = true;
            ++i_;
            while (i_ < s_.size() && isDigit(s_.at(i_)))
                ++i_;
        }
        if ((at(i_) == QLatin1Char('e') || at(i_) == QLatin1Char('E'))) {
            // Looks ahead with k and moves i_ only once a digit is found. For "2e+" the index
            // stays on the "e", and the check below reports an error.
            qsizetype k = i_ + 1;
            if (at(k) == QLatin1Char('+') || at(k) == QLatin1Char('-')) ++k;
            if (isDigit(at(k))) {
                isFloat = true;
                i_ = k;
                while (i_ < s_.size() && isDigit(s_.at(i_)))
                    ++i_;
            }
        }
        // A letter or underscore right after the digits is an error, so "12abc" is not split into
        // a number and a name.
        if (i_ < s_.size() && isIdentStart(s_.at(i_))) fail(QStringLiteral("Syntax error in number"), t.pos);
        const QString text = s_.mid(start, i_ - start);
        if (!isFloat) {
            bool ok = false;
            // 9223372036854775807 still fits; one more makes ok false, and the text goes on to be
            // read as a float.
            const qint64 v = text.toLongLong(&ok);
            if (ok) {
                t.kind = Tok::IntLit;
                t.intValue = v;
                return;
            }
        }
        // Too large for 64 bits, or with decimals / exponent: a float, read with "." always.
        t.kind = Tok::FloatLit;
        t.floatValue = text.toDouble();
        // Catches a value beyond the range of a double: "1e999" converts to infinity.
        if (!std::isfinite(t.floatValue))
            fail(QStringLiteral("Constant expression violates subrange bounds"), t.pos);
    }

    // Reads the digits after "$" as a 64-bit pattern, starting with i_ on the "$".
    void scanHex(Token& t) {
        ++i_; // "$"
        quint64 v = 0;
        int significant = 0;
        bool any = false;
        int h;
        while ((h = hexValue(at(i_))) >= 0) {
            any = true;
            // Leading zeros are not counted, so "$00FF" has two significant digits. Sixteen fill
            // 64 bits; the seventeenth is refused before the shift could push out the top ones.
            if (v != 0 || h != 0) ++significant;
            if (significant > 16) fail(QStringLiteral("Integer constant too large"), t.pos);
            v = (v << 4) | unsigned(h);
            ++i_;
        }
        // Rejects a lone "$" as well as digits that run into a name, such as "$1G".
        if (!any || (i_ < s_.size() && isIdentPart(s_.at(i_))))
            fail(QStringLiteral("Syntax error in hexadecimal number"), t.pos);
        t.kind = Tok::IntLit;
        // The bits are kept as they are, so $FFFFFFFFFFFFFFFF becomes -1.
        t.intValue = static_cast<qint64>(v);
    }

    // Joins adjacent quoted pieces and character codes into one token: 'a'#13'b' yields three
    // characters. A blank between pieces ends the token. The caller has seen a quote or "#", so at
    // least one piece is read.
    void scanString(Token& t) {
        QString value;
        for (;;) {
            const QChar c = at(i_);
            if (c == QLatin1Char('\'')) {
                const SourcePos start = here();
                ++i_;
                for (;;) {
                    // A quoted piece may not cross a line break, which is also why this loop can
                    // advance i_ without step().
                    if (i_ >= s_.size() || s_.at(i_) == QLatin1Char('\r') || s_.at(i_) == QLatin1Char('\n'))
                        fail(QStringLiteral("Unterminated string"), start);
                    const QChar d = s_.at(i_);
                    if (d == QLatin1Char('\'')) {
                        // A doubled quote stands for one. In '''' the first opens the piece, the
                        // middle two add a single quote, and the last closes it.
                        if (at(i_ + 1) == QLatin1Char('\'')) {
                            value += d;
                            i_ += 2;
                            continue;
                        }
                        ++i_;
                        break;
                    }
                    value += d;
                    ++i_;
                }
            } else if (c == QLatin1Char('#')) {
                // Errors in a code point at its own "#", which may lie well after the start of the
                // whole token.
                const SourcePos start = here();
                ++i_;
                uint code = 0;
                bool any = false;
                if (at(i_) == QLatin1Char('$')) {
                    ++i_;
                    int h;
                    while ((h = hexValue(at(i_))) >= 0) {
                        code = code * 16 + unsigned(h);
                        any = true;
                        ++i_;
                        // Tested after each digit, so code is at most 0x10FFFF before the next
                        // multiplication and cannot overflow, however many digits follow.
                        if (code > 0x10FFFF) fail(QStringLiteral("Character constant out of range"), start);
                    }
                } else {
                    while (isDigit(at(i_))) {
                        // #65 goes through 6 and then 6 * 10 + 5 = 65, the letter A.
                        code = code * 10 + unsigned(s_.at(i_).unicode() - '0');
                        any = true;
                        ++i_;
                        if (code > 0x10FFFF) fail(QStringLiteral("Character constant out of range"), start);
                    }
                }
                if (!any) fail(QStringLiteral("Syntax error in character constant"), start);
                // A code above 0xFFFF does not fit one QChar, so it is added as a surrogate pair:
                // #$1F600 makes the string two units longer.
                if (code > 0xFFFF) {
                    const char32_t cp = code;
                    value += QString::fromUcs4(&cp, 1);
                } else {
                    value += QChar(char16_t(code));
                }
            } else {
                break;
            }
        }
        t.kind = Tok::StringLit;
        // Holds the decoded value, without quotes or "#" codes, and may be empty, as for ''.
        t.text = value;
    }

    const QString s_;
    QString unit_;
    qsizetype i_ = 0;
    int line_ = 1;
    // Index of the first character of the current line; here() subtracts it to get the column.
    qsizetype lineStart_ = 0;
};

Lexer::Lexer(const QString& source, const QString& unitName)
    : impl_(std::make_unique<Impl>(source, unitName)) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs to delete it.
Lexer::~Lexer() = default;
Token Lexer::next() {
    return impl_->next();
}
void Lexer::setUnitName(const QString& unitName) {
    impl_->setUnitName(unitName);
}

// Reads the whole text at once. The result ends with the End token, so it is never empty and a
// reader can stop on that token; a syntax error throws and no partial list is returned.
std::vector<Token> tokenize(const QString& source, const QString& unitName) {
    Lexer lexer(source, unitName);
    std::vector<Token> out;
    for (;;) {
        out.push_back(lexer.next());
        if (out.back().kind == Tok::End) return out;
    }
}

// Names a kind of token, without its value. Both number kinds share one name, and kinds without a
// case of their own fall through to the keyword list.
QString tokenName(Tok kind) {
    switch (kind) {
    case Tok::End:
        return QStringLiteral("end of file");
    case Tok::Ident:
        return QStringLiteral("identifier");
    case Tok::IntLit:
    case Tok::FloatLit:
        return QStringLiteral("number");
    case Tok::StringLit:
        return QStringLiteral("string constant");
    case Tok::Plus:
        return QStringLiteral("'+'");
    case Tok::Minus:
        return QStringLiteral("'-'");
    case Tok::Star:
        return QStringLiteral("'*'");
    case Tok::Slash:
        return QStringLiteral("'/'");
    case Tok::Eq:
        return QStringLiteral("'='");
    case Tok::NotEq:
        return QStringLiteral("'<>'");
    case Tok::Less:
        return QStringLiteral("'<'");
    case Tok::Greater:
        return QStringLiteral("'>'");
    case Tok::LessEq:
        return QStringLiteral("'<='");
    case Tok::GreaterEq:
        return QStringLiteral("'>='");
    case Tok::Assign:
        return QStringLiteral("':='");
    case Tok::LParen:
        return QStringLiteral("'('");
    case Tok::RParen:
        return QStringLiteral("')'");
    case Tok::LBracket:
        return QStringLiteral("'['");
    case Tok::RBracket:
        return QStringLiteral("']'");
    case Tok::Dot:
        return QStringLiteral("'.'");
    case Tok::DotDot:
        return QStringLiteral("'..'");
    case Tok::Comma:
        return QStringLiteral("','");
    case Tok::Semicolon:
        return QStringLiteral("';'");
    case Tok::Colon:
        return QStringLiteral("':'");
    case Tok::At:
        return QStringLiteral("'@'");
    case Tok::Caret:
        return QStringLiteral("'^'");
    default:
        break;
    }
    for (const auto& k : kKeywords)
        if (k.kind == kind) return QStringLiteral("'%1'").arg(QString::fromLatin1(k.text));
    return QStringLiteral("token");
}

// Describes an actual token, showing the text of a name or the value of a number. Numbers are
// formatted from their value, so $FF appears as '255'. A string's content is left out.
QString tokenDisplay(const Token& token) {
    switch (token.kind) {
    case Tok::End:
        return QStringLiteral("end of file");
    case Tok::Ident:
        return QStringLiteral("'%1'").arg(token.text);
    case Tok::IntLit:
        return QStringLiteral("'%1'").arg(token.intValue);
    case Tok::FloatLit:
        return QStringLiteral("'%1'").arg(token.floatValue);
    case Tok::StringLit:
        return QStringLiteral("string constant");
    default:
        return tokenName(token.kind);
    }
}

} // namespace qz::script
