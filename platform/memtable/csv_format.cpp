/*
 * Converts the records of an in-memory table to delimited text and back. Saving turns each value
 * into text by its field type, collects everything in one string and encodes that at the end.
 * Loading is a pipeline: Decoder turns bytes into text, Parser cuts the text into cells and calls
 * back once per record, and convertCell types the cells before the record is packed. A table
 * without fields first keeps its records as texts, since its columns are known only after the last
 * one. The table receives all records in one call at the very end.
 */
#include "platform/memtable/csv_format.h"

#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/memtable/mem_table.h"
#include "platform/rtl/conversions.h"
#include "platform/rtl/formatting.h"
#include "platform/text/text_codec.h"

#include <QBuffer>
#include <charconv>
#include <climits>
#include <functional>

namespace qz::memtable {

using qz::db::EDatabaseError;
using qz::db::FieldDef;
using qz::db::FieldDefs;
using qz::db::FieldType;
using qz::rtl::Variant;

namespace {

const QChar kCR = QLatin1Char('\r');
const QChar kLF = QLatin1Char('\n');

// The settings used in both directions when the local format option is off. Saving takes only the
// number settings from here, as dates then go through dateTimeToIso; loading also uses the date
// settings, for a date that isoToDateTime does not accept.
qz::rtl::FormatSettings invariantSettings() {
    qz::rtl::FormatSettings fs;
    fs.decimalSeparator = QLatin1Char('.');
    fs.thousandSeparator = QChar();
    fs.dateSeparator = QLatin1Char('-');
    fs.shortDateFormat = QStringLiteral("yyyy/mm/dd");
    return fs;
}

QString hexOf(const QByteArray& b) {
    return QString::fromLatin1(b.toHex().toUpper());
}

int lineOfOffset(const QString& text, qsizetype offset) {
    int line = 1;
    for (qsizetype i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == kLF)
            ++line;
        else if (text[i] == kCR && (i + 1 >= text.size() || text[i + 1] != kLF))
            ++line;
    }
    return line;
}

} // namespace

CsvFormat::CsvFormat(qz::rtl::Component* owner) : StreamFormat(owner) {}

// ---------------------------------------------------------------- writing

QString CsvFormat::encodeValue(const QString& text, bool alwaysQuote) const {
    // The record delimiter only matters at the end of a value, the comment character only at its
    // start; the others anywhere.
    auto special = [&](QChar c) {
        return c == fieldDelimiter || c == kCR || c == kLF || (!quote.isNull() && c == quote) ||
               (!escapeChar.isNull() && c == escapeChar);
    };
    // The parser drops one record delimiter before the line end and skips a line that starts with
    // the comment character, so such values cannot go out bare. With ";" as record delimiter and
    // "," between fields, "a;" needs encoding and "a;b" does not.
    bool needs = (!recordDelimiter.isNull() && text.endsWith(recordDelimiter)) ||
                 (!commentChar.isNull() && text.startsWith(commentChar));
    for (qsizetype k = 0; k < text.size() && !needs; ++k)
        needs = special(text[k]);
    if (!needs) {
        // The quotes keep an empty text apart from null: it is written as two quotes, where save
        // writes nothing at all for null.
        if (alwaysQuote && !quote.isNull()) return quote + text + quote;
        return text;
    }
    QString out;
    out.reserve(text.size() + 8);
    const bool quoted = !quote.isNull();
    if (quoted) out += quote;
    for (QChar c : text) {
        const bool lineBreak = c == kCR || c == kLF;
        // Unlike the test above, this one finds a record delimiter or comment character anywhere
        // in the value. Once an unquoted value needs encoding, all of them are escaped, not just
        // the one at its edge.
        const bool delimiter = c == fieldDelimiter || (!recordDelimiter.isNull() && c == recordDelimiter) ||
                               (!commentChar.isNull() && c == commentChar);
        // Escaping comes before the quote rules. Inside quotes only the escape character and line
        // breaks are escaped, because the quotes already protect the delimiters; without quotes
        // the delimiters are escaped too.
        if (!escapeChar.isNull() && (c == escapeChar || lineBreak || (!quoted && delimiter))) {
            // Two hexadecimal digits reach only to FF. A delimiter such as U+20AC in an unquoted
            // value is therefore refused instead of being written with more digits, which unescape
            // would not read back.
            if (c.unicode() > 0xFF)
                throw EDatabaseError(QStringLiteral("The character '%1' cannot be escaped").arg(c));
            out += escapeChar;
            out += QStringLiteral("%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
        } else if (quoted && c == quote) {
            // Parser::quotedValue folds the pair back into one quote.
            out += quote;
            out += quote;
        } else if (!quoted && (delimiter || lineBreak)) {
            // Reached only without an escape character, since the first branch takes each
            // delimiter and line break of an unquoted value when there is one.
            throw EDatabaseError(QStringLiteral("The value \"%1\" holds a delimiter or line break and there "
                                                "is neither a quote nor an escape character to write it")
                                     .arg(text));
        } else {
            out += c;
        }
    }
    if (quoted) out += quote;
    return out;
}

QByteArray CsvFormat::save(const MemTable& table) {
    const FieldDefs& defs = table.fieldDefs();
    const qz::rtl::FormatSettings inv = invariantSettings();
    const qz::rtl::FormatSettings& fs = saveLocalFormat ? qz::rtl::formatSettings() : inv;
    QString out;
    // The record delimiter goes in front of the line break. With the default "," a record of 1 and
    // 2 is written as "1,2," and CR LF, and the parser takes that last comma as the end of the
    // record, not as a third, empty value.
    const QString lineEnd =
        recordDelimiter.isNull() ? QStringLiteral("\r\n") : QString(recordDelimiter) + QStringLiteral("\r\n");
    if (headerOnSave) {
        for (int i = 0; i < defs.count(); ++i) {
            if (i) out += fieldDelimiter;
            out += encodeValue(defs.at(i).name, true);
        }
        out += lineEnd;
    }
    const int n = table.storedRecordCount();
    for (int r = 0; r < n; ++r) {
        const MemTable::Values& values = table.storedRecord(r);
        for (int i = 0; i < defs.count(); ++i) {
            if (i) out += fieldDelimiter;
            // A record that holds fewer values than there are field definitions is treated as
            // having empty values for the rest, so each line keeps its full number of delimiters.
            const Variant& v = size_t(i) < values.size() ? values[size_t(i)] : Variant();
            // The delimiter is already written at this point, so a skipped value leaves an empty
            // place and the later columns keep their positions.
            if (v.isEmptyOrNull()) continue;
            const FieldType t = defs.at(i).dataType;
            try {
                // Byte values in a text field are taken as UTF-8. Quotes are always asked for
                // here, which is what lets an empty text be told from null on loading.
                if (qz::db::isTextType(t)) {
                    out += encodeValue(v.kind() == Variant::Kind::Bytes ? QString::fromUtf8(v.toBytes())
                                                                        : v.toString(),
                                       true);
                } else if (qz::db::isIntegerType(t)) {
                    out += QString::number(v.toInt64());
                } else if (t == FieldType::Boolean) {
                    out += encodeValue(v.toBool() ? trueText : falseText, false);
                } else if (t == FieldType::Currency) {
                    // Tested ahead of the float types, so that an amount is formatted from its
                    // currency value and not by way of a double.
                    out += encodeValue(qz::rtl::CurrToStr(v.toCurrency(), fs), false);
                } else if (qz::db::isFloatType(t)) {
                    // Numbers go through encodeValue because of the local format: with a decimal
                    // comma and "," as field delimiter, 1,5 has to be quoted or it would be read
                    // as two values.
                    out += encodeValue(qz::rtl::FloatToStr(v.toDouble(), fs), false);
                } else if (qz::db::isDateTimeType(t)) {
                    const qz::rtl::TDateTime d = v.toDateTime();
                    QString s;
                    if (!saveLocalFormat)
                        s = qz::db::dateTimeToIso(d, t);
                    else if (t == FieldType::Date)
                        s = qz::rtl::DateToStr(d, fs);
                    else if (t == FieldType::Time)
                        s = qz::rtl::TimeToStr(d, fs);
                    else
                        s = qz::rtl::DateTimeToStr(d, fs);
                    out += encodeValue(s, false);
                } else if (qz::db::isBlobType(t)) {
                    // Hexadecimal digits alone, added without encodeValue. convertCell turns them
                    // back into bytes and accepts either case.
                    out += hexOf(v.toBytes());
                } else {
                    out += encodeValue(v.toString(), true);
                }
            } catch (const qz::rtl::Exception& e) {
                // Adds the place to a conversion error. The record number counts from 1 in stored
                // order and is not a line number, as the header and line breaks inside values take
                // lines of their own.
                throw EDatabaseError(QStringLiteral("%1: record %2, field '%3': %4")
                                         .arg(table.displayName())
                                         .arg(r + 1)
                                         .arg(defs.at(i).name, e.message()));
            }
        }
        out += lineEnd;
    }
    if (saveAsUtf8) return qz::text::encode(out, qz::text::Encoding::Utf8, true);
    // The text is encoded, decoded again and compared. A character that the code page lacks comes
    // back different, and this is how a silent loss is noticed; UTF-8 above needs no such test, as
    // it holds every character.
    QByteArray bytes = qz::text::encode(out, qz::text::Encoding::Ansi);
    const QString back = qz::text::decode(bytes, qz::text::Encoding::Ansi);
    if (back != out) {
        qsizetype at = 0;
        // Both texts are equal up to the first character that was lost, so the first difference is
        // the one to report.
        while (at < out.size() && at < back.size() && out[at] == back[at])
            ++at;
        const int line = lineOfOffset(out, at);
        throw EDatabaseError(
            QStringLiteral(
                "%1: line %2 holds the character '%3' (U+%4), which the ANSI code page %5 cannot hold")
                .arg(table.displayName())
                .arg(line)
                .arg(out.mid(at, out[at].isHighSurrogate() ? 2 : 1))
                .arg(out[at].unicode(), 4, 16, QLatin1Char('0'))
                .arg(qz::text::ansiCodePage()));
    }
    return bytes;
}

// ---------------------------------------------------------------- reading

namespace {

// A value of the text as it was read: a span of the parser's buffer, or (when quotes were
// doubled, escapes decoded or text followed the closing quote) an entry of its own texts.
struct Cell {
    // An offset into the parser's buffer, good only during the callback, as feed later removes the
    // parsed part; for an owned cell an index into the owned texts.
    qsizetype start;
    // Stays 0 for an owned cell, whose text knows its own length.
    qsizetype length;
    bool null;  // an unquoted empty value
    bool owned; // start indexes Parser::owned
};

// Parses the text piece by piece (feed), handing every complete record to the callback while
// its cells are valid; the buffer then drops what was parsed, so memory stays small.
class Parser {
public:
    using RecordHandler = std::function<void(Parser&, int line)>;

    Parser(const CsvFormat& f, const QString& source, RecordHandler handler)
        : f_(f), source_(source), handler_(std::move(handler)) {
        decodeEscapes_ = !f.escapeChar.isNull();
    }

    std::vector<Cell> cells;    // of the current record
    std::vector<QString> owned; // of the current record

    // Adds a piece and runs step until the buffer is used up or a record turns out to be cut off.
    // What is left waits for the next piece and is then parsed again from its start. The final
    // call must pass last as true: only then does a record without a line break at its end count
    // as complete.
    void feed(QStringView chunk, bool last) {
        buf_ += chunk;
        last_ = last;
        // Taken anew for each piece, because appending and removing can move the buffer's
        // characters.
        d_ = buf_.constData();
        n_ = buf_.size();
        i_ = 0;
        for (;;) {
            const qsizetype start = i_;
            const int line = line_;
            try {
                if (!step()) break;
            } catch (const Incomplete&) {
                // Goes back to the start of the unfinished record, with its line number. No record
                // is delivered twice by this, since step calls the handler only after record has
                // returned, and nothing in the parser can ask for more text after that.
                i_ = start;
                line_ = line;
                break;
            }
        }
        buf_.remove(0, i_);
    }

    QStringView view(const Cell& c) const {
        return c.owned ? QStringView(owned[size_t(c.start)]) : QStringView(d_ + c.start, c.length);
    }
    // Moves an owned text out, so it may be called once per cell and view must not be used on that
    // cell afterwards.
    QString text(Cell& c) {
        if (c.owned) return std::move(owned[size_t(c.start)]);
        return QString(d_ + c.start, c.length);
    }

private:
    // Thrown when a decision needs characters beyond the current piece and caught in feed. It is a
    // signal to wait, not an error, and does not occur once the last piece is in.
    struct Incomplete {};

    [[noreturn]] void fail(const QString& what) const {
        throw EDatabaseError(QStringLiteral("%1: line %2: %3").arg(source_).arg(line_).arg(what));
    }

    // The end of the buffer: the end of the text when it is the last piece, else more is needed.
    bool atEnd() const {
        if (i_ < n_) return false;
        if (!last_) throw Incomplete{};
        return true;
    }
    // The end of the whole text counts as a line end, so a last line without a line break is
    // treated like the others.
    bool atLineEnd() const { return atEnd() || d_[i_] == kCR || d_[i_] == kLF; }

    void lineBreak() {
        if (!atEnd() && d_[i_] == kCR) {
            ++i_;
            // A CR at the very end of a piece throws Incomplete here. Otherwise an LF opening the
            // next piece would be taken for an empty line of its own and the line numbers would
            // run one ahead.
            if (!atEnd() && d_[i_] == kLF) ++i_;
        } else if (!atEnd() && d_[i_] == kLF) {
            ++i_;
        }
        ++line_;
    }

    // One record, or one skipped line; false at the end of the buffer.
    bool step() {
        // Compares directly instead of calling atEnd: between two records nothing is half read, so
        // running out of text here is a normal stop.
        if (i_ >= n_) return false;
        const QChar c = d_[i_];
        if (c == kCR || c == kLF) {
            lineBreak();
            return true;
        }
        if (!f_.commentChar.isNull() && c == f_.commentChar) {
            // The line break itself is left for the next step, which takes it as an empty line and
            // counts it.
            while (!atEnd() && d_[i_] != kCR && d_[i_] != kLF)
                ++i_;
            return true;
        }
        cells.clear();
        owned.clear();
        // Kept from before the record is read, because quoted values can span lines; errors then
        // name the line where the record starts.
        const int line = line_;
        record();
        handler_(*this, line);
        return true;
    }

    void push(qsizetype start, qsizetype length, bool quoted) {
        QStringView v(d_ + start, length);
        // Escapes are decoded only after the value has been cut out, so an escaped delimiter
        // cannot split it. With "%" as escape character, a%2Cb is one cell that reads a,b. A value
        // without the escape character stays a mere span, which saves a copy.
        if (decodeEscapes_ && v.contains(f_.escapeChar)) {
            owned.push_back(unescape(v));
            cells.push_back(Cell{qsizetype(owned.size() - 1), 0, false, true});
            return;
        }
        // Only an unquoted empty value is null; a quoted one is an empty text.
        cells.push_back(Cell{start, length, !quoted && length == 0, false});
    }

    void pushOwned(QString&& value) {
        if (decodeEscapes_ && value.contains(f_.escapeChar)) value = unescape(value);
        owned.push_back(std::move(value));
        cells.push_back(Cell{qsizetype(owned.size() - 1), 0, false, true});
    }

    void record() {
        const QChar fd = f_.fieldDelimiter, rd = f_.recordDelimiter;
        const QChar q = f_.quote;
        for (;;) {
            // A quote has its meaning only as the first character of a value. Further on, as in
            // a"b, it is an ordinary character.
            if (!q.isNull() && !atEnd() && d_[i_] == q) {
                quotedValue();
            } else {
                const qsizetype s = i_;
                while (!atEnd() && d_[i_] != fd && d_[i_] != kCR && d_[i_] != kLF)
                    ++i_;
                qsizetype len = i_ - s;
                // Removes one record delimiter from the last value of the line. With ";" the line
                // "1,2;" gives 1 and 2, and "1,;" gives 1 and null. When both delimiters are the
                // same, the scan has already stopped at it and the case is handled below.
                if (!rd.isNull() && rd != fd && len > 0 && d_[s + len - 1] == rd && atLineEnd()) --len;
                push(s, len, false);
            }
            if (!atEnd() && d_[i_] == fd) {
                ++i_;
                // A record delimiter equal to the field delimiter ends the record before the line end.
                if (rd == fd && atLineEnd()) break;
                // A field delimiter right before the line end still announces a value: "a," has
                // two cells, the second one null. It is added here and the loop left.
                if (atLineEnd()) {
                    cells.push_back(Cell{0, 0, true, false});
                    break;
                }
                continue;
            }
            break;
        }
        if (!atEnd()) lineBreak();
    }

    void quotedValue() {
        const QChar q = f_.quote, fd = f_.fieldDelimiter, rd = f_.recordDelimiter;
        // Remembered for the message about a missing closing quote, which would otherwise name the
        // last line of the text.
        const int startLine = line_;
        ++i_;
        const qsizetype first = i_;
        QString value;
        bool complex = false;
        for (;;) {
            const qsizetype s = i_;
            // Line breaks inside the quotes belong to the value, so only the line count follows
            // them. If the piece ends between CR and LF, the count made here is undone by feed.
            while (i_ < n_ && d_[i_] != q) {
                if (d_[i_] == kLF || (d_[i_] == kCR && (i_ + 1 >= n_ || d_[i_ + 1] != kLF))) ++line_;
                ++i_;
            }
            if (i_ >= n_) {
                if (!last_) throw Incomplete{};
                line_ = startLine;
                fail(QStringLiteral("the quoted value that starts here has no closing quote"));
            }
            // A quote at the end of a piece may be the closing one or the first of a doubled pair;
            // the next character decides.
            if (i_ + 1 >= n_ && !last_) throw Incomplete{};
            if (i_ + 1 < n_ && d_[i_ + 1] == q) {
                // A doubled quote: the value needs its own text.
                if (!complex)
                    value = QString(d_ + first, i_ - first);
                else
                    value += QStringView(d_ + s, i_ - s);
                // Collects the value part by part. For "a""b" the first round stores a and adds
                // one quote, the second finds the closing quote and appends b, giving a"b.
                value += q;
                complex = true;
                i_ += 2;
                continue;
            }
            if (complex) value += QStringView(d_ + s, i_ - s);
            const qsizetype end = i_;
            ++i_; // the closing quote
            // Anything between the closing quote and the delimiter belongs to the value.
            const qsizetype r = i_;
            // Text after the closing quote is joined to the value, so "ab"c reads as abc.
            while (!atEnd() && d_[i_] != fd && d_[i_] != kCR && d_[i_] != kLF)
                ++i_;
            QStringView rest(d_ + r, i_ - r);
            // A record delimiter after the closing quote is not part of that text. With ";" as
            // record delimiter, "ab"; at the line end leaves nothing here and the value stays a
            // plain span.
            if (!rest.isEmpty() && !rd.isNull() && atLineEnd() && rest.endsWith(rd)) rest.chop(1);
            if (rest.isEmpty() && !complex) {
                push(first, end - first, true);
                return;
            }
            if (!complex) value = QString(d_ + first, end - first);
            value += rest;
            pushOwned(std::move(value));
            return;
        }
    }

    static int hexDigit(QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9') return u - '0';
        if (u >= 'A' && u <= 'F') return u - 'A' + 10;
        if (u >= 'a' && u <= 'f') return u - 'a' + 10;
        return -1;
    }

    QString unescape(QStringView v) const {
        const QChar e = f_.escapeChar;
        QString out;
        out.reserve(v.size());
        for (qsizetype k = 0; k < v.size(); ++k) {
            // A sequence needs two more characters after the escape character, so one that is cut
            // off at the end of the value stays as it is.
            if (v[k] == e && k + 2 < v.size()) {
                const int hi = hexDigit(v[k + 1]), lo = hexDigit(v[k + 2]);
                if (hi >= 0 && lo >= 0) {
                    const QChar c(char16_t(hi * 16 + lo));
                    // With "%" as escape character and "," as field delimiter, %2C becomes a
                    // comma, but %41 stays as written because the writer does not escape the
                    // letter A. Percent signs in files that do not use escapes thus mostly
                    // survive.
                    const bool escapable = c == e || c == kCR || c == kLF || c == f_.fieldDelimiter ||
                                           (!f_.recordDelimiter.isNull() && c == f_.recordDelimiter) ||
                                           (!f_.quote.isNull() && c == f_.quote) ||
                                           (!f_.commentChar.isNull() && c == f_.commentChar);
                    if (escapable) {
                        out += c;
                        k += 2;
                        continue;
                    }
                }
            }
            out += v[k];
        }
        return out;
    }

    // Held by reference, so the format must outlive the parser and keep its delimiters unchanged
    // during a load.
    const CsvFormat& f_;
    QString source_;
    RecordHandler handler_;
    QString buf_;
    const QChar* d_ = nullptr;
    qsizetype n_ = 0;
    qsizetype i_ = 0;
    int line_ = 1;
    bool last_ = false;
    bool decodeEscapes_;
};

// Turns bytes into text piece by piece: a byte-order mark decides; else pure ASCII as it is, or
// the ANSI code page (loadAsAnsi, or neither mode set); ASCII mode refuses other bytes.
class Decoder {
public:
    Decoder(const CsvFormat& f, const QString& source) : source_(source) {
        // When both modes are set, ANSI wins.
        ansi_ = f.loadAsAnsi || !f.loadAsAscii;
    }

    // Whole-text encodings (UTF-8/16 with mark) are decoded at once by decodeAll.
    static bool needsWholeText(const QByteArray& head) {
        int bom = 0;
        qz::text::detectBom(head, &bom);
        if (bom > 0) return true;
        // Multi-byte ANSI code pages must not be cut between the bytes of one character.
        const QString cp = qz::text::ansiCodePage().toUpper();
        // These families use one byte per character, so a piece may end anywhere. Any other code
        // page name, UTF-8 included, has the file read as a whole.
        return !(cp.startsWith(QLatin1String("WINDOWS-125")) || cp.startsWith(QLatin1String("CP125")) ||
                 cp.startsWith(QLatin1String("ISO-8859")));
    }

    QString decode(const QByteArray& bytes) {
        qsizetype i = 0;
        const char* p = bytes.constData();
        const qsizetype n = bytes.size();
        // Stops at the first byte outside ASCII, with line_ at that byte's line for the message
        // below. The count carries on from piece to piece.
        for (; i < n; ++i) {
            const uchar b = uchar(p[i]);
            if (b >= 0x80) break;
            if (b == '\n') ++line_;
        }
        // ASCII bytes have the same values in Latin-1, so such a piece needs no code page
        // conversion.
        if (i == n) return QString::fromLatin1(bytes);
        if (!ansi_)
            throw EDatabaseError(
                QStringLiteral(
                    "%1: line %2 holds the byte 0x%3, which is no ASCII character; load the file as ANSI")
                    .arg(source_)
                    .arg(line_)
                    .arg(uchar(p[i]), 2, 16, QLatin1Char('0')));
        for (; i < n; ++i)
            if (p[i] == '\n') ++line_;
        return qz::text::decode(bytes, qz::text::Encoding::Ansi);
    }

    QString decodeAll(const QByteArray& bytes) {
        int bom = 0;
        const qz::text::Encoding e = qz::text::detectBom(bytes, &bom);
        if (bom > 0) return qz::text::decode(bytes, e);
        return decode(bytes);
    }

private:
    QString source_;
    bool ansi_;
    int line_ = 1;
};

// Plain decimal integers without blanks, the common case, without building a text.
bool fastInteger(QStringView s, qint64& out) {
    // At most 18 characters, so the value stays below 10 to the power of 18 and cannot overflow 64
    // bits. Longer numbers are left to the general conversion.
    if (s.isEmpty() || s.size() > 18) return false;
    qsizetype k = 0;
    bool negative = false;
    if (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+')) {
        negative = s[0] == QLatin1Char('-');
        if (++k == s.size()) return false;
    }
    qint64 v = 0;
    for (; k < s.size(); ++k) {
        const char16_t c = s[k].unicode();
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = negative ? -v : v;
    return true;
}

// Plain decimal numbers ([-]digits[separator digits]) read exactly like the general routine.
bool fastFloat(QStringView s, QChar separator, double& out) {
    // The limit keeps every character within buf. Returning false from here on means only that the
    // general routine must read the value, not that it is wrong.
    if (s.isEmpty() || s.size() > 40) return false;
    char buf[48];
    qsizetype k = 0;
    bool sep = false, digits = false;
    for (; k < s.size(); ++k) {
        const char16_t c = s[k].unicode();
        if (c >= '0' && c <= '9') {
            buf[k] = char(c);
            digits = true;
        } else if (c == separator.unicode() && !sep) {
            // from_chars accepts only a point, whatever separator the settings use: 1,5 with a
            // decimal comma is passed on as 1.5.
            buf[k] = '.';
            sep = true;
        } else if (c == '-' && k == 0) {
            buf[k] = '-';
        } else {
            return false;
        }
    }
    if (!digits) return false;
    const auto r = std::from_chars(buf, buf + k, out);
    // The number counts only if all characters were used and it fits a double.
    return r.ec == std::errc() && r.ptr == buf + k;
}

} // namespace

namespace {

// A cell converted to its field's type (text: raw or the moved owned text).
Variant convertCell(QStringView raw, QString* ownedText, const FieldDef& d, const CsvFormat& f,
                    const qz::rtl::FormatSettings& fs) {
    if (qz::db::isTextType(d.dataType)) {
        QString s = ownedText ? std::move(*ownedText) : raw.toString();
        // A text longer than its field is cut without an error: with a size of 3, "abcd" is stored
        // as "abc". Texts are not trimmed, unlike the other types below.
        if (qz::db::isSizedTextType(d.dataType) && d.size > 0 && s.size() > d.size) s.truncate(d.size);
        return Variant(std::move(s));
    }
    if (qz::db::isIntegerType(d.dataType) && d.dataType != FieldType::LargeInt) {
        qint64 n;
        // Only a number that fits an int takes the short way. 3000000000, a value with blanks
        // around it, and the SmallInt and Word types go on to MemTable::convert.
        if (fastInteger(raw, n) && n >= INT_MIN && n <= INT_MAX && d.dataType != FieldType::SmallInt &&
            d.dataType != FieldType::Word)
            return Variant(int(n));
    } else if (d.dataType == FieldType::Float) {
        double x;
        if (fastFloat(raw, fs.decimalSeparator, x)) return Variant(x);
    }
    const QString s = raw.trimmed().toString();
    // For types other than text a blank value means null, even when it was quoted.
    if (s.isEmpty()) return Variant::null();
    Variant typed;
    if (d.dataType == FieldType::Boolean) {
        if (s.compare(f.trueText, Qt::CaseInsensitive) == 0)
            typed = Variant(true);
        else if (s.compare(f.falseText, Qt::CaseInsensitive) == 0)
            typed = Variant(false);
        else
            typed = Variant(s);
    } else if (d.dataType == FieldType::Currency) {
        typed = Variant(qz::rtl::StrToCurr(s, fs));
    } else if (qz::db::isFloatType(d.dataType)) {
        typed = Variant(qz::rtl::StrToFloat(s, fs));
    } else if (qz::db::isDateTimeType(d.dataType)) {
        qz::rtl::TDateTime dt;
        // The ISO form is tried first even with loadLocalFormat set; the settings apply only when
        // it does not match.
        if (!qz::db::isoToDateTime(s, dt)) dt = qz::rtl::StrToDateTime(s, fs);
        typed = Variant::fromDate(dt);
    } else if (qz::db::isBlobType(d.dataType)) {
        const QByteArray hex = s.toLatin1();
        const QByteArray data = QByteArray::fromHex(hex);
        // fromHex skips characters that are no digits and pads an odd count, so the bytes are
        // turned back and compared. "41 42" gives 4142 and "ABC" gives 0ABC; both differ from the
        // input and are refused.
        if (data.toHex().compare(hex, Qt::CaseInsensitive) != 0)
            throw qz::rtl::EConvertError(QStringLiteral("'%1' is not hexadecimal data").arg(s));
        typed = Variant(data);
    } else {
        typed = Variant(s);
    }
    return MemTable::convert(typed, d);
}

// Read piece by piece: a piece is held three times over while it is parsed (bytes, text, buffer).
constexpr qint64 kChunkBytes = 256 * 1024;

} // namespace

void CsvFormat::load(MemTable& table, const QByteArray& bytes, const QString& sourceName) {
    // QBuffer wants an array it may write to. The copy shares its data with bytes, so nothing is
    // duplicated for reading.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    loadFromDevice(table, buffer, sourceName);
}

void CsvFormat::loadFromDevice(MemTable& table, QIODevice& device, const QString& sourceName) {
    // True for a closed table with neither definitions nor fields. The records are then kept as
    // texts and converted after the last one, because the number of columns, and with
    // autoLayoutDefinitions their sizes, depend on all of them.
    const bool define = !table.active() && table.fieldDefs().isEmpty() && table.fieldCount() == 0;
    if (define && !loadDefinitions)
        throw EDatabaseError(
            QStringLiteral("%1: the table %2 has no field definitions").arg(sourceName, table.displayName()));
    const qz::rtl::FormatSettings inv = invariantSettings();
    const qz::rtl::FormatSettings& fs = loadLocalFormat ? qz::rtl::formatSettings() : inv;

    QStringList names;
    bool headerDone = !headerOnLoad;
    bool prepared = false;
    std::vector<int> byName;         // header columns to field definitions
    std::vector<PackedRecord> texts; // define mode: the records as texts
    std::vector<PackedRecord> out;   // packed as they are read: never the whole file unpacked
    MemTable::Values record;         // the record being converted

    auto prepare = [&](size_t columns) {
        FieldDefs streamDefs;
        // Starts at 1, so a column that holds only empty values still gets a valid size. In define
        // mode columns must be at least the width of the widest record, since sizes is indexed by
        // each record's cells.
        std::vector<int> sizes(columns, 1);
        if (define && autoLayoutDefinitions) {
            for (const PackedRecord& packed : texts) {
                const MemTable::Values r = packed.values();
                for (size_t c = 0; c < r.size(); ++c)
                    sizes[c] = std::max(sizes[c], int(r[c].isNull() ? 0 : r[c].stringRef().size()));
            }
        }
        try {
            for (size_t c = 0; c < columns; ++c) {
                QString name = c < size_t(names.size()) ? names[qsizetype(c)] : QString();
                // Used for columns beyond the header and for blank header cells: the third column
                // becomes Field3.
                if (name.isEmpty()) name = QStringLiteral("Field%1").arg(c + 1);
                streamDefs.add(name, FieldType::String, autoLayoutDefinitions ? sizes[c] : defaultStringSize);
            }
        } catch (const EDatabaseError& e) {
            throw EDatabaseError(QStringLiteral("%1: header: %2").arg(sourceName, e.message()));
        }
        byName = prepareTable(table, streamDefs, !headerOnLoad);
        prepared = true;
    };
    // Gives the field index for a column, or -1 for a column that has no field and is skipped.
    auto target = [&](size_t c) -> int {
        if (headerOnLoad) return c < byName.size() ? byName[c] : -1;
        return c < size_t(table.fieldDefs().count()) ? int(c) : -1;
    };
    auto convertRecord = [&](auto&& cellAt, size_t count, int line) {
        const FieldDefs& defs = table.fieldDefs();
        // Each field starts as null, so a field without a column, or past the end of a short line,
        // stays null. The same vector serves for all records.
        record.assign(size_t(defs.count()), Variant::null());
        for (size_t c = 0; c < count; ++c) {
            const int t = target(c);
            if (t < 0) continue;
            const FieldDef& d = defs.at(t);
            try {
                record[size_t(t)] = cellAt(c, d);
            } catch (const qz::rtl::Exception& e) {
                throw EDatabaseError(QStringLiteral("%1: line %2, field '%3': %4")
                                         .arg(sourceName)
                                         .arg(line)
                                         .arg(d.name, e.message()));
            }
        }
        out.emplace_back(record);
    };

    Parser parser(*this, sourceName, [&](Parser& p, int line) {
        if (!headerDone) {
            for (const Cell& c : p.cells)
                names << p.view(c).toString().trimmed();
            headerDone = true;
            // A table that has fields is matched to the header at once, so the records that follow
            // can be converted as they arrive.
            if (!define) prepare(size_t(names.size()));
            return;
        }
        if (define) {
            record.clear();
            for (Cell& c : p.cells)
                record.push_back(c.null ? Variant::null() : Variant(p.text(c)));
            texts.emplace_back(record);
            return;
        }
        // Without a header the columns go by position and target does not use byName, so no column
        // count is needed.
        if (!prepared) prepare(0);
        convertRecord(
            [&](size_t c, const FieldDef& d) {
                Cell& cell = p.cells[c];
                if (cell.null) return Variant::null();
                // Lets convertCell take over an owned text instead of copying it.
                QString* own = cell.owned ? &p.owned[size_t(cell.start)] : nullptr;
                return convertCell(p.view(cell), own, d, *this, fs);
            },
            p.cells.size(), line);
    });

    Decoder decoder(*this, sourceName);
    if (!device.isOpen() && !device.open(QIODevice::ReadOnly))
        throw EDatabaseError(QStringLiteral("%1: cannot be read: %2").arg(sourceName, device.errorString()));
    // peek leaves the bytes in the device, so the read that follows still starts at the byte-order
    // mark.
    if (Decoder::needsWholeText(device.peek(4))) {
        parser.feed(decoder.decodeAll(device.readAll()), true);
    } else {
        QByteArray chunk(kChunkBytes, Qt::Uninitialized);
        bool fed = false;
        for (;;) {
            const qint64 got = device.read(chunk.data(), kChunkBytes);
            if (got < 0)
                throw EDatabaseError(
                    QStringLiteral("%1: reading failed: %2").arg(sourceName, device.errorString()));
            const bool last = got < kChunkBytes || device.atEnd();
            // The raw array only refers to chunk, which the next read overwrites; decode returns a
            // text of its own, so nothing keeps pointing into it.
            if (got > 0 || !fed)
                parser.feed(decoder.decode(QByteArray::fromRawData(chunk.constData(), got)), last);
            fed = true;
            if (last) break;
        }
    }

    if (define) {
        // Lines may differ in length. The widest of header and records sets the column count: two
        // names and a line of three values give three columns.
        size_t columns = size_t(names.size());
        for (const PackedRecord& r : texts)
            columns = std::max(columns, size_t(r.count()));
        prepare(columns);
        for (size_t k = 0; k < texts.size(); ++k) {
            MemTable::Values row = texts[k].values();
            texts[k] = PackedRecord(); // each text record goes once converted
            convertRecord(
                [&](size_t c, const FieldDef& d) {
                    if (row[c].isNull()) return Variant::null();
                    QString s = row[c].stringRef();
                    return convertCell(QStringView(s), &s, d, *this, fs);
                },
                row.size(), int(k) + (headerOnLoad ? 2 : 1));
        }
    } else if (!prepared) {
        // No header and no record came up, as with an empty file. The table is still prepared
        // before it receives an empty set of records.
        prepare(size_t(names.size()));
    }
    texts = {};
    // Reached only when the whole stream was read and converted. An error in any line leaves by
    // exception before the table's records are replaced.
    table.replacePackedRecords(std::move(out));
}

} // namespace qz::memtable
