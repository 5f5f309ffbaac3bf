/*
 * Colours one line of script text at a time for the editor. The constructor prepares two patterns
 * and four formats once; highlightBlock then applies them in a fixed order, words and numbers
 * first, strings and comments last, because a later setFormat replaces an earlier one on the same
 * characters. The block state that Qt keeps for each line carries an open comment from one line to
 * the next.
 */
#include "addrimport/pascal_highlighter.h"

#include <QColor>
#include <QFont>

namespace qz::addrimport {

namespace {

// The words are joined into a pattern without escaping, so an entry must hold no characters
// special to regular expressions.
const char* const kReservedWords[] = {
    "and",    "array",   "begin",    "case",      "const",
    "div",    "do",      "downto",   "else",      "end",
    "except", "finally", "for",      "function",  "goto",
    "if",     "in",      "is",       "mod",       "nil",
    "not",    "of",      "or",       "procedure", "program",
    "raise",  "record",  "repeat",   "set",       "shl",
    "shr",    "then",    "to",       "try",       "type",
    "unit",   "until",   "uses",     "var",       "while",
    "with",   "xor",     "true",     "false",     "result",
    "exit",   "break",   "continue", "interface", "implementation",
    "as",     "string",  "integer",  "boolean",
};

} // namespace

PascalHighlighter::PascalHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {
    QStringList words;
    for (const char* w : kReservedWords)
        words << QString::fromLatin1(w);
    fWords =
        QRegularExpression(QStringLiteral("\\b(") + words.join(QLatin1Char('|')) + QStringLiteral(")\\b"),
                           QRegularExpression::CaseInsensitiveOption);
    // A decimal part needs a digit after the point, so 3.14 is one number while the range 1..5
    // gives 1 and 5. The 1 in x1 stays plain, as no word boundary precedes it.
    fNumbers = QRegularExpression(QStringLiteral("\\b(\\d+(\\.\\d+)?|\\$[0-9A-Fa-f]+)\\b"));
    fKeyword.setForeground(QColor(0, 0, 160));
    fKeyword.setFontWeight(QFont::Bold);
    fComment.setForeground(QColor(0, 128, 0));
    fComment.setFontItalic(true);
    fString.setForeground(QColor(160, 0, 0));
    fNumber.setForeground(QColor(128, 0, 128));
}

void PascalHighlighter::highlightBlock(const QString& text) {
    for (auto it = fWords.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), fKeyword);
    }
    for (auto it = fNumbers.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        setFormat(int(m.capturedStart()), int(m.capturedLength()), fNumber);
    }

    // Strings and comments in one left-to-right pass, so a "{" inside a string stays text and
    // a "'" inside a comment starts nothing; block comments carry on to the next lines.
    int state = previousBlockState() < 0 ? Plain : previousBlockState();
    int i = 0;
    const int n = int(text.size());
    while (i < n) {
        if (state == InBrace || state == InParenStar) {
            const int close = state == InBrace ? int(text.indexOf(QLatin1Char('}'), i))
                                               : int(text.indexOf(QStringLiteral("*)"), i));
            // An unclosed comment runs to the end of the line. For "{ab} x" close is 3 and end is
            // 4, which takes in the brace; "*)" needs two characters.
            const int end = close < 0 ? n : close + (state == InBrace ? 1 : 2);
            setFormat(i, end - i, fComment);
            i = end;
            if (close >= 0) state = Plain;
            continue;
        }
        const QChar c = text.at(i);
        if (c == QLatin1Char('\'')) {
            int end = i + 1;
            while (end < n) {
                if (text.at(end) == QLatin1Char('\'')) {
                    // A doubled apostrophe is a quote within the string: 'it''s' is coloured as
                    // one piece of 7 characters. A string still open at the end of the line stops
                    // there, as no state is set for it.
                    if (end + 1 < n && text.at(end + 1) == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
            setFormat(i, end - i, fString);
            i = end;
        } else if (c == QLatin1Char('/') && i + 1 < n && text.at(i + 1) == QLatin1Char('/')) {
            setFormat(i, n - i, fComment);
            i = n;
        } else if (c == QLatin1Char('{')) {
            // The position stays on the brace, so the next round colours it together with the
            // comment.
            state = InBrace;
        } else if (c == QLatin1Char('(') && i + 1 < n && text.at(i + 1) == QLatin1Char('*')) {
            state = InParenStar;
            setFormat(i, 2, fComment);
            // Skipping both characters keeps the star of "(*)" from closing the comment it opens.
            i += 2;
        } else {
            ++i;
        }
    }
    // An empty line skips the loop and hands the state on unchanged. Qt highlights the next line
    // again when this value changes.
    setCurrentBlockState(state);
}

} // namespace qz::addrimport
