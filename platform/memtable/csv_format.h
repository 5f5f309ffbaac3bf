// CsvFormat: the delimited-text stream format of the in-memory table.
//
// Writing: one line per record, values in field order joined by the field delimiter, then the
// record delimiter (when set) and CR LF; with headerOnSave a first line of field names.
// Text values are always enclosed in the quote character (when set), other values only when
// they contain a delimiter, the quote, a line break or the escape character; a quote inside a
// quoted value is doubled. Null is written as nothing, the empty text as two quotes.
// With an escape character, the escape character itself and CR and LF inside values are
// written as the escape character and two hexadecimal digits ("%0D%0A", "%25"), so every record
// stays on one line; without a quote character the delimiters are escaped the same way.
// A value that cannot be written so that it reads back unchanged (a delimiter without quote
// and escape character), or a character the ANSI code page cannot hold, raises EDatabaseError
// naming the record and field.
//
// Reading: CR LF, LF or CR end a record outside quotes; inside quotes they belong to the value.
// A record delimiter at the end of a record (right before the line end) is no part of the last
// value. Lines starting with the comment character and empty lines are skipped. Escape
// sequences are decoded only for the characters the writer escapes. Booleans read the true and
// false texts (without case; also the usual True/False/1/0). Numbers and dates are read in the
// local formats (the process's decimal separator and short date format) with loadLocalFormat,
// else with "." and ISO dates (yyyy-mm-dd[ hh:nn:ss]); saving likewise with saveLocalFormat.
// With headerOnLoad the first line names the columns (matched to the fields by name, without
// case; unknown columns are skipped), else columns are taken by position. A closed table
// without definitions gets one string field of defaultStringFieldSize per column
// (loadDefinitions, needs the header for names: else "Field1", "Field2" ...); with
// autoLayoutDefinitions the size is the longest value instead (at least 1).
//
// Encoding on load: a UTF-8 or UTF-16 byte-order mark decides; else the ANSI code page when
// loadAsAnsi is set (or neither is set), else 7-bit ASCII, where a byte above 127 is an error
// naming the file and line (load as ANSI instead) rather than a silent "?". Saving writes the
// ANSI code page, or UTF-8 with byte-order mark when saveAsUtf8 is set.
#pragma once

#include "platform/memtable/stream_format.h"

#include <QChar>
#include <QString>

namespace qz::memtable {

class CsvFormat : public StreamFormat {
    Q_OBJECT
    Q_PROPERTY(QString CSVQuote READ quoteText WRITE setQuoteText)
    Q_PROPERTY(QString CSVFieldDelimiter READ fieldDelimiterText WRITE setFieldDelimiterText)
    Q_PROPERTY(QString CSVRecordDelimiter READ recordDelimiterText WRITE setRecordDelimiterText)
    Q_PROPERTY(QString CommentChar READ commentText WRITE setCommentText)
    Q_PROPERTY(QString EscapeChar READ escapeText WRITE setEscapeText)
    Q_PROPERTY(QString CSVTrueString READ trueString WRITE setTrueString)
    Q_PROPERTY(QString CSVFalseString READ falseString WRITE setFalseString)
    Q_PROPERTY(int DefaultStringFieldSize READ defaultStringFieldSize WRITE setDefaultStringFieldSize)

public:
    explicit CsvFormat(qz::rtl::Component* owner = nullptr);

    // QChar() (character 0) means "none" for the quote, record delimiter, comment and escape.
    QChar quote = QLatin1Char('"');
    QChar fieldDelimiter = QLatin1Char(',');
    QChar recordDelimiter = QLatin1Char(',');
    QChar commentChar;
    QChar escapeChar;
    QString trueText = QStringLiteral("True");
    QString falseText = QStringLiteral("False");
    int defaultStringSize = 255;
    bool headerOnLoad = true;
    bool headerOnSave = true;
    bool loadLocalFormat = false;
    bool saveLocalFormat = false;
    bool loadAsAnsi = false;
    bool loadAsAscii = false;
    bool loadDefinitions = true;
    bool autoLayoutDefinitions = false;
    bool saveAsUtf8 = false;

    QByteArray save(const MemTable& table) override;
    void load(MemTable& table, const QByteArray& bytes, const QString& sourceName) override;
    // Reads the stream piece by piece, so a large file never sits in memory as a whole.
    void loadFromDevice(MemTable& table, QIODevice& device, const QString& sourceName) override;

    // Character properties as scripts see them: the first character of the text (empty: 0),
    // read back as a one-character text ("" for 0).
    QString quoteText() const { return charText(quote); }
    void setQuoteText(const QString& s) { quote = firstChar(s); }
    QString fieldDelimiterText() const { return charText(fieldDelimiter); }
    void setFieldDelimiterText(const QString& s) { fieldDelimiter = firstChar(s); }
    QString recordDelimiterText() const { return charText(recordDelimiter); }
    void setRecordDelimiterText(const QString& s) { recordDelimiter = firstChar(s); }
    QString commentText() const { return charText(commentChar); }
    void setCommentText(const QString& s) { commentChar = firstChar(s); }
    QString escapeText() const { return charText(escapeChar); }
    void setEscapeText(const QString& s) { escapeChar = firstChar(s); }
    const QString& trueString() const { return trueText; }
    void setTrueString(const QString& s) { trueText = s; }
    const QString& falseString() const { return falseText; }
    void setFalseString(const QString& s) { falseText = s; }
    int defaultStringFieldSize() const { return defaultStringSize; }
    void setDefaultStringFieldSize(int n) { defaultStringSize = n; }

    static QChar firstChar(const QString& s) { return s.isEmpty() ? QChar() : s.at(0); }
    static QString charText(QChar c) { return c.isNull() ? QString() : QString(c); }

    // A value as it is written: quoted when asked or needed, quotes doubled, escapes applied.
    // Raises EDatabaseError when the value cannot be written so that it reads back unchanged.
    QString encodeValue(const QString& text, bool alwaysQuote) const;
};

} // namespace qz::memtable
