// PascalHighlighter: colours the script language (Pascal-like) in a plain-text editor:
// reserved words, numbers, strings in apostrophes, and comments ({ }, (* *) and //).
#pragma once

#include <QRegularExpression>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

namespace qz::addrimport {

class PascalHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    explicit PascalHighlighter(QTextDocument* document);

    // The format of the reserved words (for tests and themes).
    const QTextCharFormat& keywordFormat() const { return fKeyword; }
    const QTextCharFormat& commentFormat() const { return fComment; }

protected:
    void highlightBlock(const QString& text) override;

private:
    // Block states: 0 plain, 1 inside { }, 2 inside (* *).
    enum State { Plain = 0, InBrace = 1, InParenStar = 2 };

    QRegularExpression fWords;
    QRegularExpression fNumbers;
    QTextCharFormat fKeyword, fComment, fString, fNumber;
};

} // namespace qz::addrimport
