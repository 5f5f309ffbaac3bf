/*
 * Turns numbers, currency amounts and date/time values into text under a given FormatSettings.
 * Numbers are first taken apart into Digits, a decimal digit string with an exponent; rounding
 * works on that string, and separate layout functions then place the digits, so double and
 * Currency share both. FormatFloat and FormatCurr lay the digits out on a picture of up to three
 * sections. FormatDateTime walks a date picture and re-enters the same walker for formats held in
 * the settings. Format reads % specifiers against an argument list and raises EConvertError when
 * they do not match.
 */
#include "platform/rtl/formatting.h"

#include "platform/rtl/exceptions.h"

#include <QVarLengthArray>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qz::rtl {

namespace {

// Significant digits taken from a double. Binary noise lies beyond the fifteenth digit and stays
// hidden: 0.1 + 0.2 is read as 0.300000000000000 and prints as 0,3.
constexpr int kDoubleDigits = 15;

// A decimal number 0.d1d2...dn * 10^exponent; no trailing zeros; count 0 is zero.
struct Digits {
    // Room for the 15 digits of a double or the 19 of a Currency. Entries from count on may hold
    // stale characters, so layout code reads through at().
    std::array<char, 24> d{};
    int count = 0;
    // Places the decimal point: 123.45 is "12345" with exponent 3, and 0.05 is "5" with exponent
    // -1.
    int exponent = 0;
    bool negative = false;

    // An index outside the stored digits reads as '0'. The layout code relies on this for zeros
    // right after the point (negative index) and for padding behind the last digit.
    char at(int i) const { return i >= 0 && i < count ? d[static_cast<std::size_t>(i)] : '0'; }
    bool isZero() const { return count == 0; }
    // Restores the rule of no trailing zeros. A number left without digits also loses its sign,
    // which is why -0.004 at two decimals prints without a minus.
    void trim() {
        while (count > 0 && d[static_cast<std::size_t>(count - 1)] == '0')
            --count;
        if (count == 0) negative = false;
    }
    // Keeps the first `keep` digits, rounding half away from zero.
    void roundAt(int keep) {
        if (keep >= count) return;
        // The first digit lies beyond the place that decides the rounding, so the value is below
        // half a unit and becomes zero.
        if (keep < 0) {
            count = 0;
            trim();
            return;
        }
        // keep can be 0 here: 0.5 without decimals keeps no digit, and its '5' carries into a new
        // leading digit, giving 1.
        const bool up = d[static_cast<std::size_t>(keep)] >= '5';
        count = keep;
        if (up) {
            // The carry runs left over nines, which turn into trailing zeros and are dropped by
            // lowering count. When every kept digit is a nine the number gains a place: 9.96 at
            // one decimal keeps "99", becomes "1", and the exponent goes from 1 to 2, so the
            // result is 10.
            int i = keep - 1;
            while (i >= 0 && d[static_cast<std::size_t>(i)] == '9')
                --i;
            if (i < 0) {
                d[0] = '1';
                count = 1;
                ++exponent;
            } else {
                ++d[static_cast<std::size_t>(i)];
                count = i + 1;
            }
        }
        trim();
    }
    void roundDecimals(int decimals) {
        // The digits to keep are the exponent plus the decimals: 12.345 at two decimals has
        // exponent 2, keeps four digits and becomes 12.35. Zero is left alone because its exponent
        // has no meaning.
        if (count > 0) roundAt(exponent + decimals);
    }
};

// Splits a finite value. Callers must filter out infinities and NaN first, because the parsing
// below expects digits, an 'e' and an exponent.
Digits digitsOf(double value) {
    Digits r;
    r.negative = std::signbit(value);
    value = std::fabs(value);
    if (value == 0) {
        r.negative = false;
        return r;
    }
    char buf[40];
    // One digit before the point and 14 after it make up the 15 digits; 0.05 becomes
    // 5.00000000000000e-02.
    const auto res =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, kDoubleDigits - 1);
    const char* p = buf;
    for (; p < res.ptr && *p != 'e'; ++p)
        if (*p != '.') r.d[static_cast<std::size_t>(r.count++)] = *p;
    *res.ptr = '\0'; // to_chars does not terminate the text
    // The text has one digit before the point where Digits has none, so the exponent rises by one:
    // e-02 becomes -1 for 0.05.
    r.exponent = std::atoi(p + 1) + 1;
    r.trim();
    return r;
}

// Reads the scaled integer directly, so no digit passes through a double. raw counts
// ten-thousandths: 12.5 is raw 125000, six digits, exponent 6 - 4 = 2, trimmed to "125".
Digits digitsOf(Currency value) {
    Digits r;
    r.negative = value.raw < 0;
    // Negating in the unsigned type also works for the lowest 64-bit value, which has no positive
    // counterpart in the signed type.
    quint64 u = r.negative ? 0 - static_cast<quint64>(value.raw) : static_cast<quint64>(value.raw);
    char buf[24];
    int n = 0;
    while (u > 0) {
        buf[n++] = static_cast<char>('0' + u % 10);
        u /= 10;
    }
    // The divisions yield the lowest digit first, so the digits are copied in reverse.
    for (int i = 0; i < n; ++i)
        r.d[static_cast<std::size_t>(i)] = buf[n - 1 - i];
    r.count = n;
    r.exponent = n - 4;
    r.trim();
    return r;
}

// Integer digits of x as text ("" for a value below 1).
QString integerDigits(const Digits& x) {
    QString s;
    for (int i = 0; i < x.exponent; ++i)
        s += QLatin1Char(x.at(i));
    return s;
}

QString groupThousands(const QString& digits, QChar separator) {
    // A null separator turns grouping off.
    if (separator.isNull() || digits.size() <= 3) return digits;
    QString s;
    s.reserve(digits.size() + digits.size() / 3);
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A separator goes before a digit when the digits from there to the end are a multiple of
        // three: 1234567 gets one before the 2 and one before the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) s += separator;
        s += digits[i];
    }
    return s;
}

QString specialText(double value) {
    if (std::isnan(value)) return QStringLiteral("NAN");
    return value < 0 ? QStringLiteral("-INF") : QStringLiteral("INF");
}

// minDigits only pads: 5 with three digits gives 005, while 123 with two stays 123. A minus is
// written in any case, a plus only on request.
QString exponentText(int exponent, bool alwaysSign, int minDigits) {
    QString s;
    if (exponent < 0)
        s += QLatin1Char('-');
    else if (alwaysSign)
        s += QLatin1Char('+');
    const QString n = QString::number(std::abs(exponent));
    for (qsizetype i = n.size(); i < minDigits; ++i)
        s += QLatin1Char('0');
    return s + n;
}

// Gives up to `precision` significant digits without grouping or trailing zeros. Plain notation is
// used while the exponent lies between -4 and precision: 0.00001 has exponent -4 and prints as
// 0,00001, while 0.000001 prints as 1E-6. With precision 15, 1E15 has exponent 16 and is written
// as 1E15.
QString generalText(Digits x, int precision, int expDigits, const FormatSettings& fs) {
    // Rounding comes first because a carry can raise the exponent and so change the notation
    // chosen below.
    x.roundAt(precision);
    if (x.isZero()) return QStringLiteral("0");
    QString s;
    if (x.negative) s += QLatin1Char('-');
    if (x.exponent <= precision && x.exponent >= -4) {
        const QString intPart = integerDigits(x);
        s += intPart.isEmpty() ? QStringLiteral("0") : intPart;
        if (x.count > x.exponent) {
            s += fs.decimalSeparator;
            // For values below 0.1 the index starts negative, which yields the zeros after the
            // point.
            for (int i = x.exponent; i < x.count; ++i)
                s += QLatin1Char(x.at(i));
        }
        return s;
    }
    s += QLatin1Char(x.at(0));
    if (x.count > 1) {
        s += fs.decimalSeparator;
        for (int i = 1; i < x.count; ++i)
            s += QLatin1Char(x.at(i));
    }
    return s + QLatin1Char('E') + exponentText(x.exponent - 1, false, expDigits);
}

QString exponentFormText(Digits x, int precision, int expDigits, const FormatSettings& fs) {
    x.roundAt(precision);
    QString s;
    if (x.negative) s += QLatin1Char('-');
    s += QLatin1Char(x.at(0));
    if (precision > 1) {
        s += fs.decimalSeparator;
        for (int i = 1; i < precision; ++i)
            s += QLatin1Char(x.at(i));
    }
    return s + QLatin1Char('E') + exponentText(x.isZero() ? 0 : x.exponent - 1, true, expDigits);
}

// Fixed-point text without sign: integer digits (optionally grouped), exactly `decimals` decimals.
QString fixedBody(const Digits& x, int decimals, bool thousands, const FormatSettings& fs) {
    // x must already be rounded to `decimals`, since further digits are cut here without rounding.
    // The sign is left to the caller, because a currency format may place it elsewhere.
    QString intPart = integerDigits(x);
    if (intPart.isEmpty()) intPart = QStringLiteral("0");
    QString s = thousands ? groupThousands(intPart, fs.thousandSeparator) : intPart;
    if (decimals > 0) {
        s += fs.decimalSeparator;
        for (int i = 0; i < decimals; ++i)
            s += QLatin1Char(x.at(x.exponent + i));
    }
    return s;
}

// body carries no sign. For negative amounts negCurrFormat decides where the minus goes or whether
// brackets replace it: 1,50 gives "-1,50 €" with format 8 and "(€1,50)" with format 0. Numbers
// outside the listed cases fall to the default branches, which are formats 3 and 8.
QString currencyText(const QString& body, bool negative, const FormatSettings& fs) {
    const QString& c = fs.currencyString;
    const QString sp = QStringLiteral(" ");
    if (!negative) {
        switch (fs.currencyFormat) {
        case 0:
            return c + body;
        case 1:
            return body + c;
        case 2:
            return c + sp + body;
        default:
            return body + sp + c;
        }
    }
    const QString m = QStringLiteral("-");
    switch (fs.negCurrFormat) {
    case 0:
        return QLatin1Char('(') + c + body + QLatin1Char(')');
    case 1:
        return m + c + body;
    case 2:
        return c + m + body;
    case 3:
        return c + body + m;
    case 4:
        return QLatin1Char('(') + body + c + QLatin1Char(')');
    case 5:
        return m + body + c;
    case 6:
        return body + m + c;
    case 7:
        return body + c + m;
    case 9:
        return m + c + sp + body;
    case 10:
        return body + sp + c + m;
    case 11:
        return c + sp + body + m;
    case 12:
        return c + sp + m + body;
    case 13:
        return body + m + sp + c;
    case 14:
        return QLatin1Char('(') + c + sp + body + QLatin1Char(')');
    case 15:
        return QLatin1Char('(') + body + sp + c + QLatin1Char(')');
    default:
        return m + body + sp + c; // 8
    }
}

// For ffGeneral and ffExponent, precision counts significant digits and digits is the minimum
// exponent length. For the other formats digits means decimals, and precision matters only in the
// fallback for very large values.
QString digitsToStrF(Digits x, FloatFormat format, int precision, int digits, const FormatSettings& fs) {
    precision = qBound(1, precision, kDoubleDigits);
    switch (format) {
    case ffGeneral:
        return generalText(x, precision, qBound(0, digits, 4), fs);
    case ffExponent:
        return exponentFormText(x, precision, qBound(0, digits, 4), fs);
    default:
        break;
    }
    digits = qBound(0, digits, 18);
    // From 1E18 up, which is exponent 19, the fixed formats give way to the general form.
    if (x.exponent > 18) return generalText(x, precision, 0, fs);
    // Rounding may clear the sign, so x.negative is read only after it.
    x.roundDecimals(digits);
    const QString body = fixedBody(x, digits, format != ffFixed, fs);
    if (format == ffCurrency) return currencyText(body, x.negative, fs);
    return x.negative ? QLatin1Char('-') + body : body;
}

// --- FormatFloat ---------------------------------------------------------------------------

struct Section {
    // A view into the caller's format string, which must outlive the section. The counts below are
    // filled by analyse(): "#,##0.00" has 4 integer placeholders, minInt 1, minDec and maxDec 2,
    // and thousands set.
    QStringView text;
    int intPlaceholders = 0;
    int minInt = 0;
    int maxDec = 0;
    // Decimals up to the last '0' are forced, and a '#' behind it shows a digit only when there is
    // one: "0.0##" has minDec 1 and maxDec 3.
    int minDec = 0;
    bool thousands = false;
    bool scientific = false;
    bool hasPoint = false;
};

bool isQuote(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"');
}

// Index just past a quoted literal starting at i (or the end).
qsizetype skipQuoted(QStringView s, qsizetype i) {
    // Only the same quote character closes the literal, so the other kind may stand inside it.
    const QChar q = s[i++];
    while (i < s.size() && s[i] != q)
        ++i;
    return i < s.size() ? i + 1 : i;
}

// An E counts as an exponent only with a sign right behind it; otherwise it is ordinary text.
bool isExponentAt(QStringView s, qsizetype i) {
    return (s[i] == QLatin1Char('E') || s[i] == QLatin1Char('e')) && i + 1 < s.size() &&
           (s[i + 1] == QLatin1Char('+') || s[i + 1] == QLatin1Char('-'));
}

// Cuts the picture at semicolons outside quotes into the positive, negative and zero sections. The
// list holds one to three entries, so sections[0] exists even for an empty format.
QList<QStringView> splitSections(QStringView format) {
    QList<QStringView> sections;
    qsizetype start = 0;
    for (qsizetype i = 0; i < format.size();) {
        if (isQuote(format[i])) {
            i = skipQuoted(format, i);
        } else if (format[i] == QLatin1Char(';')) {
            sections.append(format.mid(start, i - start));
            start = ++i;
            // After two cuts the rest is the third section, including any further semicolons.
            if (sections.size() == 2) break;
        } else {
            ++i;
        }
    }
    sections.append(format.mid(start));
    return sections;
}

Section analyse(QStringView text) {
    Section sec;
    sec.text = text;
    // Number of integer placeholders before the first '0'. From that zero on the places are
    // forced: "#0#" has firstZero 1 and minInt 3 - 1 = 2.
    int firstZero = -1;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (isQuote(c)) {
            i = skipQuoted(text, i);
            continue;
        }
        // Zeros behind the exponent sign set the length of the exponent and must not be counted as
        // decimals.
        if (sec.scientific) {
            ++i;
            continue;
        }
        if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (sec.hasPoint) {
                ++sec.maxDec;
                if (c == QLatin1Char('0')) sec.minDec = sec.maxDec;
            } else {
                if (c == QLatin1Char('0') && firstZero < 0) firstZero = sec.intPlaceholders;
                ++sec.intPlaceholders;
            }
        } else if (c == QLatin1Char('.')) {
            sec.hasPoint = true;
        } else if (c == QLatin1Char(',') && !sec.hasPoint) {
            sec.thousands = true;
        } else if (isExponentAt(text, i)) {
            sec.scientific = true;
        }
        ++i;
    }
    sec.minInt = firstZero < 0 ? 0 : sec.intPlaceholders - firstZero;
    return sec;
}

// Lays the digits out on the placeholders of a section.
QString render(const Section& sec, const Digits& x, int expValue, const FormatSettings& fs) {
    // Integer digits, padded to the minimum count.
    QString intDigits;
    int fracCount;
    // A scientific section fills its integer places with the leading significant digits. A plain
    // one prints the real integer part, padded with zeros to minInt.
    if (sec.scientific) {
        const int intCount = qMax(1, sec.intPlaceholders);
        for (int i = 0; i < intCount; ++i)
            intDigits += QLatin1Char(x.at(i));
        fracCount = qMax(sec.minDec, qMin(sec.maxDec, x.count - intCount));
    } else {
        intDigits = integerDigits(x);
        while (intDigits.size() < sec.minInt)
            intDigits.prepend(QLatin1Char('0'));
        // Shows the decimals the number has, within minDec and maxDec: 2.5 under "0.0##" has 2 - 1
        // = 1 decimal and prints as 2,5.
        fracCount = qMax(sec.minDec, qMin(sec.maxDec, x.count - x.exponent));
    }
    const int fracStart = sec.scientific ? qMax(1, sec.intPlaceholders) : x.exponent;
    const qsizetype n = intDigits.size();
    // Digits are matched to placeholders from the right. A positive excess is printed ahead of the
    // first placeholder so that no digit is lost; a negative one leaves leading places empty.
    // 12345 under "000-00" gives 123-45, and 7 under "##0" has excess -2, so only the last place
    // prints.
    const int excess = static_cast<int>(n) - sec.intPlaceholders;

    QString out;
    int placeholder = 0;
    int decimal = 0;
    bool afterPoint = false;
    bool intDone = false;
    auto emitDigit = [&](qsizetype index) {
        out += intDigits[index];
        // Grouping goes by the digits still to the right, not by the placeholders, so literals
        // between them do not shift it.
        const qsizetype fromRight = n - 1 - index;
        if (sec.thousands && fromRight > 0 && fromRight % 3 == 0) out += fs.thousandSeparator;
    };
    // Serves pictures such as ".00" that have no integer placeholder: the integer part goes before
    // the point, so 12.5 prints as 12,50.
    auto emitAllInt = [&]() {
        for (qsizetype k = 0; k < n; ++k)
            emitDigit(k);
        intDone = true;
    };
    const QStringView t = sec.text;
    for (qsizetype i = 0; i < t.size();) {
        const QChar c = t[i];
        if (isQuote(c)) {
            const qsizetype end = skipQuoted(t, i);
            // An unterminated literal has no closing quote to leave out, so its last character is
            // kept.
            const qsizetype innerEnd = (end > i + 1 && end <= t.size() && t[end - 1] == c) ? end - 1 : end;
            out += t.mid(i + 1, innerEnd - i - 1);
            i = end;
            continue;
        }
        if (!afterPoint && (c == QLatin1Char('0') || c == QLatin1Char('#'))) {
            if (placeholder == 0 && excess > 0)
                for (int k = 0; k < excess; ++k)
                    emitDigit(k);
            const qsizetype index = placeholder + excess;
            if (index >= 0 && index < n) emitDigit(index);
            if (++placeholder == sec.intPlaceholders) intDone = true;
            ++i;
            continue;
        }
        if (afterPoint && (c == QLatin1Char('0') || c == QLatin1Char('#'))) {
            // Placeholders past fracCount print nothing, which drops the optional decimals.
            if (decimal < fracCount) out += QLatin1Char(x.at(fracStart + decimal));
            ++decimal;
            ++i;
            continue;
        }
        if (c == QLatin1Char('.') && !afterPoint) {
            if (!intDone && sec.intPlaceholders == 0) emitAllInt();
            afterPoint = true;
            // The separator is left out when no decimal follows, so 3 under "0.##" prints as 3.
            if (fracCount > 0) out += fs.decimalSeparator;
            ++i;
            continue;
        }
        // A comma has done its work in analyse() and prints nothing here; neither does a second
        // point.
        if (c == QLatin1Char(',') || c == QLatin1Char('.')) {
            ++i;
            continue;
        }
        // The E keeps its case from the picture. The zeros give the minimum exponent length,
        // capped at 4, and "E-" shows a sign only for negative exponents.
        if (sec.scientific && isExponentAt(t, i)) {
            const bool plus = t[i + 1] == QLatin1Char('+');
            int zeros = 0;
            qsizetype j = i + 2;
            while (j < t.size() && t[j] == QLatin1Char('0'))
                ++zeros, ++j;
            out += c;
            out += exponentText(expValue, plus, qMin(zeros, 4));
            i = j;
            continue;
        }
        // Other text is copied as it stands. A section without placeholders or a point shows no
        // digits at all, so a zero section can print just a word.
        out += c;
        ++i;
    }
    return out;
}

QString formatDigits(const QString& format, Digits x, bool isSpecial, double special,
                     const FormatSettings& fs) {
    if (isSpecial) return specialText(special);
    if (format.isEmpty()) return generalText(x, kDoubleDigits, 0, fs);
    const QList<QStringView> sections = splitSections(format);
    const bool negative = x.negative;
    int index = 0;
    // An empty negative or zero section does not count, and the first section is used instead.
    if (negative && sections.size() > 1 && !sections[1].isEmpty()) index = 1;
    if (x.isZero() && sections.size() > 2 && !sections[2].isEmpty()) index = 2;

    // Rounds to what the section can show before the exponent is read, because a carry can raise
    // it: 9.996 under "0.00E+00" becomes 10 and prints as 1,00E+01.
    auto prepare = [&](const Section& sec, Digits& y, int& expValue) {
        expValue = 0;
        if (sec.scientific) {
            const int intCount = qMax(1, sec.intPlaceholders);
            y.roundAt(intCount + sec.maxDec);
            if (!y.isZero()) expValue = y.exponent - intCount;
        } else {
            y.roundDecimals(sec.maxDec);
        }
    };

    Section sec = analyse(sections[index]);
    if (!sec.scientific && x.exponent > 18) return generalText(x, kDoubleDigits, 0, fs);
    Digits y = x;
    int expValue;
    prepare(sec, y, expValue);
    // A value that rounds to zero takes the zero section when there is one.
    if (y.isZero() && index != 2 && sections.size() > 2 && !sections[2].isEmpty()) {
        index = 2;
        sec = analyse(sections[2]);
        // Starts again from the unrounded digits, since the zero section may allow more decimals
        // than the first one tried.
        y = x;
        prepare(sec, y, expValue);
    }
    QString out = render(sec, y, expValue, fs);
    // Only the first section gets an automatic minus; a negative section has to spell out its own
    // sign or brackets. The rounded y decides, so -0.004 under "0.00" prints as 0,00.
    if (index == 0 && negative && !y.isZero()) out.prepend(QLatin1Char('-'));
    return out;
}

// --- FormatDateTime ------------------------------------------------------------------------

struct DateTimeParts {
    // month and dayOfWeek count from 1, with 1 for Sunday, and index the name arrays after
    // subtracting 1.
    int year, month, day, hour, min, sec, msec, dayOfWeek;
};

void appendNumber(QString& out, int value, int digits) {
    const QString n = QString::number(value);
    for (qsizetype i = n.size(); i < digits; ++i)
        out += QLatin1Char('0');
    out += n;
}

// Looks for an AM/PM marker between the end of an hour run and the next hour token. Quoted text is
// passed over, and the first unquoted 'a' decides the answer.
bool uses12HourClock(QStringView f, qsizetype from) {
    bool inQuote = false;
    for (qsizetype i = from; i < f.size(); ++i) {
        const QChar c = f[i];
        if (isQuote(c)) {
            inQuote = !inQuote;
            continue;
        }
        if (inQuote) continue;
        if (c == QLatin1Char('h') || c == QLatin1Char('H')) return false;
        if (c == QLatin1Char('a') || c == QLatin1Char('A')) {
            const QStringView rest = f.mid(i);
            return rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive) ||
                   rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive) ||
                   rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive);
        }
    }
    return false;
}

void appendDateTime(QString& out, QStringView f, const DateTimeParts& p, TDateTime value,
                    const FormatSettings& fs, int level) {
    // Formats in the settings can refer to themselves, for example "c" inside shortDateFormat. The
    // recursion therefore ends silently after the outer call and two nested levels.
    if (level >= 3) return;
    QChar lastToken = QLatin1Char(' ');
    bool use12 = false;
    qsizetype i = 0;
    const qsizetype n = f.size();
    while (i < n) {
        const QChar starter = f[i++];
        char16_t token = starter.toUpper().unicode();
        if (token >= 'A' && token <= 'Z') {
            // An 'm' run after an hour token means minutes. Only letters update lastToken, so the
            // ':' in "hh:mm" does not come between, while in "hh:mm dd.mm" the second 'm' run
            // follows 'D' and is the month.
            if (token == 'M' && lastToken == QLatin1Char('H')) token = 'N';
            lastToken = QChar(token);
        }
        // Takes the rest of the run, ignoring case, and moves i past it. It compares with starter
        // rather than token, because token may have become 'N' for an 'm' run.
        auto count = [&]() {
            int c = 1;
            while (i < n && f[i].toUpper() == starter.toUpper())
                ++c, ++i;
            return c;
        };
        switch (token) {
        case 'Y': {
            // One or two letters give the last two digits of the year, three or more give at least
            // four digits.
            const int c = count();
            if (c <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        }
        case 'M': {
            // The run length picks the form: for May, "m" gives 5, "mm" 05, "mmm" the short name
            // and anything longer the full name.
            const int c = count();
            if (c <= 2)
                appendNumber(out, p.month, c);
            else if (c == 3)
                out += fs.shortMonthNames[static_cast<std::size_t>(p.month - 1)];
            else
                out += fs.longMonthNames[static_cast<std::size_t>(p.month - 1)];
            break;
        }
        case 'D': {
            // Up to four letters print the day or its name; five insert the short date format and
            // six or more the long one.
            const int c = count();
            if (c <= 2)
                appendNumber(out, p.day, c);
            else if (c == 3)
                out += fs.shortDayNames[static_cast<std::size_t>(p.dayOfWeek - 1)];
            else if (c == 4)
                out += fs.longDayNames[static_cast<std::size_t>(p.dayOfWeek - 1)];
            else if (c == 5)
                appendDateTime(out, fs.shortDateFormat, p, value, fs, level + 1);
            else
                appendDateTime(out, fs.longDateFormat, p, value, fs, level + 1);
            break;
        }
        case 'H': {
            const int c = qMin(count(), 2);
            // The marker is searched only in this format string and only ahead of the hour. On the
            // 12-hour clock 0 becomes 12 and 13 becomes 1, while 12 stays.
            use12 = uses12HourClock(f, i);
            int h = p.hour;
            if (use12) h = h == 0 ? 12 : (h > 12 ? h - 12 : h);
            appendNumber(out, h, c);
            break;
        }
        case 'N':
            appendNumber(out, p.min, qMin(count(), 2));
            break;
        case 'S':
            appendNumber(out, p.sec, qMin(count(), 2));
            break;
        case 'Z':
            appendNumber(out, p.msec, qMin(count(), 3));
            break;
        case 'T': {
            const int c = count();
            appendDateTime(out, c == 1 ? fs.shortTimeFormat : fs.longTimeFormat, p, value, fs, level + 1);
            break;
        }
        case 'A': {
            // rest starts at the 'a' itself. That character is already consumed, so i moves on by
            // the marker's length minus one.
            const QStringView rest = f.mid(i - 1);
            if (rest.startsWith(QLatin1String("am/pm"), Qt::CaseInsensitive)) {
                // The text is cut out of the format, so its case is kept; "ampm" takes the strings
                // of the settings instead.
                out += p.hour >= 12 ? rest.mid(3, 2) : rest.mid(0, 2);
                i += 4;
            } else if (rest.startsWith(QLatin1String("a/p"), Qt::CaseInsensitive)) {
                out += p.hour >= 12 ? rest.mid(2, 1) : rest.mid(0, 1);
                i += 2;
            } else if (rest.startsWith(QLatin1String("ampm"), Qt::CaseInsensitive)) {
                out += p.hour >= 12 ? fs.timePMString : fs.timeAMString;
                i += 3;
            } else if (rest.startsWith(QLatin1String("aaaa"), Qt::CaseInsensitive)) {
                // Tested before "aaa", which would match the same text.
                out += fs.longDayNames[static_cast<std::size_t>(p.dayOfWeek - 1)];
                i += 3;
            } else if (rest.startsWith(QLatin1String("aaa"), Qt::CaseInsensitive)) {
                out += fs.shortDayNames[static_cast<std::size_t>(p.dayOfWeek - 1)];
                i += 2;
            } else {
                out += starter;
            }
            break;
        }
        case 'C':
            count();
            appendDateTime(out, fs.shortDateFormat, p, value, fs, level + 1);
            // The time is added only when some part of it is not zero, so midnight shows the date
            // alone.
            if (p.hour != 0 || p.min != 0 || p.sec != 0 || p.msec != 0) {
                out += QLatin1Char(' ');
                appendDateTime(out, fs.longTimeFormat, p, value, fs, level + 1);
            }
            break;
        case '/':
            if (!fs.dateSeparator.isNull()) out += fs.dateSeparator;
            break;
        case ':':
            if (!fs.timeSeparator.isNull()) out += fs.timeSeparator;
            break;
        case '\'':
        case '"': {
            // The literal runs to the same quote character, or to the end of the format when there
            // is none.
            const qsizetype start = i;
            while (i < n && f[i] != starter)
                ++i;
            out += f.mid(start, i - start);
            if (i < n) ++i;
            break;
        }
        default:
            out += starter;
            break;
        }
    }
}

// --- Format --------------------------------------------------------------------------------

[[noreturn]] void formatError(const QString& format) {
    throw EConvertError(QLatin1String("Format '") + format +
                        QLatin1String("' invalid or incompatible with argument"));
}

[[noreturn]] void noArgument(const QString& format) {
    throw EConvertError(QLatin1String("No argument for format '") + format + QLatin1Char('\''));
}

bool isAsciiDigit(QChar c) {
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

// Format's type letters are ASCII and no other character lower-cases to one of them, so ASCII
// folding reads the same types as QChar::toLower, without its table look-up.
char16_t asciiLower(QChar c) {
    const char16_t u = c.unicode();
    return u >= u'A' && u <= u'Z' ? char16_t(u + (u'a' - u'A')) : u;
}

bool integerKind(const Variant& v) {
    return v.isInteger() || v.isEmptyOrNull();
}

bool numberKind(const Variant& v) {
    return v.isNumeric() || v.isEmptyOrNull();
}

// Integer digits are written backwards from the end of a buffer of this size, which holds
// any 64-bit value in decimal or hexadecimal.
constexpr int kIntDigitsMax = 20;

// Fills the buffer backwards from end and returns the first character; no terminator is written,
// so callers take the length from the pointers. The do loop makes 0 print as one digit.
char16_t* writeDecimal(char16_t* end, quint64 u) {
    do {
        *--end = static_cast<char16_t>(u'0' + u % 10);
        u /= 10;
    } while (u != 0);
    return end;
}

char16_t* writeHex(char16_t* end, quint64 u) {
    static constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
    do {
        *--end = kHexDigits[u & 0xF];
        u >>= 4;
    } while (u != 0);
    return end;
}

QString hexText(quint64 value) {
    char16_t buf[kIntDigitsMax];
    const char16_t* first = writeHex(buf + kIntDigitsMax, value);
    return QString(reinterpret_cast<const QChar*>(first), buf + kIntDigitsMax - first);
}

// Decimal text of a signed value, made in one allocation (no locale, as QString::number).
QString decimalText(qint64 value) {
    // One character more than the digits need, for the minus sign.
    char16_t buf[kIntDigitsMax + 1];
    char16_t* const end = buf + kIntDigitsMax + 1;
    char16_t* first =
        writeDecimal(end, value < 0 ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value));
    if (value < 0) *--first = u'-';
    return QString(reinterpret_cast<const QChar*>(first), end - first);
}

// Format's result, gathered on the stack and made a QString once, in one allocation of the
// exact size (QString's own appends cost more than the short pieces they add).
class TextBuilder {
public:
    void append(QStringView s) { buf_.append(s.utf16(), s.size()); }
    void append(char16_t c) { buf_.append(c); }
    void appendRepeated(char16_t c, qsizetype count) {
        // Callers pass width minus length as it comes. A text wider than its field, or the width
        // -1 for none, gives a negative count and adds nothing.
        if (count <= 0) return;
        const qsizetype at = buf_.size();
        buf_.resize(at + count);
        std::fill_n(buf_.data() + at, count, c);
    }
    // Appends text, padded with blanks to `width` (on the right when `left`).
    void appendJustified(QStringView text, int width, bool left) {
        const qsizetype pad = width - text.size();
        if (!left) appendRepeated(u' ', pad);
        append(text);
        if (left) appendRepeated(u' ', pad);
    }
    QString toString() const {
        return QString(reinterpret_cast<const QChar*>(buf_.constData()), buf_.size());
    }

private:
    // Results up to this many characters stay on the stack until toString().
    static constexpr qsizetype kInline = 256;
    QVarLengthArray<char16_t, kInline> buf_;
};

} // namespace

QString FloatToStr(double value, const FormatSettings& fs) {
    if (!std::isfinite(value)) return specialText(value);
    return generalText(digitsOf(value), kDoubleDigits, 0, fs);
}

QString FloatToStrF(double value, FloatFormat format, int precision, int digits, const FormatSettings& fs) {
    if (!std::isfinite(value)) return specialText(value);
    return digitsToStrF(digitsOf(value), format, precision, digits, fs);
}

QString FormatFloat(const QString& format, double value, const FormatSettings& fs) {
    const bool special = !std::isfinite(value);
    // digitsOf() takes finite values only, so a special value is passed on beside empty digits.
    return formatDigits(format, special ? Digits() : digitsOf(value), special, value, fs);
}

QString CurrToStr(Currency value, const FormatSettings& fs) {
    // A Currency has at most 19 digits, so precision 19 rounds nothing. The exponent of a non-zero
    // amount lies between -3 and 15, so plain notation is chosen every time.
    return generalText(digitsOf(value), 19, 0, fs);
}

QString CurrToStrF(Currency value, FloatFormat format, int digits, const FormatSettings& fs) {
    Digits x = digitsOf(value);
    if (format == ffGeneral || format == ffExponent) return digitsToStrF(x, format, 19, digits, fs);
    // A Currency holds four decimals, so a larger request is cut to four.
    digits = qBound(0, digits, 4);
    x.roundDecimals(digits);
    const QString body = fixedBody(x, digits, format != ffFixed, fs);
    if (format == ffCurrency) return currencyText(body, x.negative, fs);
    return x.negative ? QLatin1Char('-') + body : body;
}

QString FormatCurr(const QString& format, Currency value, const FormatSettings& fs) {
    return formatDigits(format, digitsOf(value), false, 0, fs);
}

QString IntToStr(int value) {
    return decimalText(value);
}
QString IntToStr(long value) {
    return decimalText(value);
}
QString IntToStr(long long value) {
    return decimalText(value);
}

QString IntToHex(int value, int digits) {
    // The cast to quint32 keeps a negative int at eight digits: -1 gives FFFFFFFF, where the long
    // long overload gives sixteen F's. digits only pads and never shortens.
    return hexText(static_cast<quint32>(value)).rightJustified(digits, QLatin1Char('0'));
}
QString IntToHex(long value, int digits) {
    return IntToHex(static_cast<long long>(value), digits);
}
QString IntToHex(long long value, int digits) {
    return hexText(static_cast<quint64>(value)).rightJustified(digits, QLatin1Char('0'));
}

QString BoolToStr(bool value, bool useBoolStrs) {
    if (useBoolStrs) return value ? QStringLiteral("True") : QStringLiteral("False");
    return value ? QStringLiteral("-1") : QStringLiteral("0");
}

QString FormatDateTime(const QString& format, TDateTime value, const FormatSettings& fs) {
    DateTimeParts p;
    DecodeDateTime(value, p.year, p.month, p.day, p.hour, p.min, p.sec, p.msec);
    p.dayOfWeek = DayOfWeek(value);
    QString out;
    // An empty format acts as "c", the short date followed by the long time unless it is midnight.
    appendDateTime(out, format.isEmpty() ? QStringView(u"c") : QStringView(format), p, value, fs, 0);
    return out;
}

QString DateToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.shortDateFormat, value, fs);
}
QString TimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(fs.longTimeFormat, value, fs);
}
QString DateTimeToStr(TDateTime value, const FormatSettings& fs) {
    return FormatDateTime(QStringLiteral("c"), value, fs);
}

// Specifiers have the form %[index:][-][width][.precision]type. Plain text is copied in whole
// runs; a specifier collects its parts from left to right, takes its argument and appends the
// padded text.
QString Format(const QString& format, const QList<Variant>& args, const FormatSettings& fs) {
    TextBuilder out;
    // Moves on with each argument taken. An explicit index resets it, so in "%1:s %0:s %s" the
    // last specifier takes argument 1.
    qsizetype argIndex = 0;
    const qsizetype n = format.size();
    auto nextArg = [&]() -> const Variant& {
        // An index taken from the arguments ("%*:d") may be negative.
        if (argIndex < 0 || argIndex >= args.size()) noArgument(format);
        return args[argIndex++];
    };
    // Reads a number at i or, for '*', takes it from the argument list, which uses up an argument.
    // It returns false and leaves value untouched when neither is there, so callers can tell a
    // missing number from 0.
    auto readNumber = [&](qsizetype& i, int& value) -> bool {
        if (i < n && format[i] == QLatin1Char('*')) {
            const Variant& a = nextArg();
            if (!integerKind(a)) formatError(format);
            value = a.toInt();
            ++i;
            return true;
        }
        if (i >= n || !isAsciiDigit(format[i])) return false;
        qint64 v = 0;
        while (i < n && isAsciiDigit(format[i])) {
            v = v * 10 + (format[i].unicode() - '0');
            // Ends a long digit run well before v, or the cast to int below, could overflow.
            if (v > 100000) formatError(format);
            ++i;
        }
        value = static_cast<int>(v);
        return true;
    };

    for (qsizetype i = 0; i < n; ++i) {
        if (format[i] != QLatin1Char('%')) {
            qsizetype end = i + 1;
            while (end < n && format[end] != QLatin1Char('%'))
                ++end;
            out.append(QStringView(format).sliced(i, end - i));
            // Leaves i on the last copied character, as the loop's own increment then reaches the
            // '%'.
            i = end - 1;
            continue;
        }
        if (++i >= n) formatError(format);
        if (format[i] == QLatin1Char('%')) {
            out.append(u'%');
            continue;
        }
        int first = 0;
        // The first number is an index when a colon follows and the width otherwise: "%2:8d" is
        // argument 2 in width 8, while "%8d" is the next argument in width 8.
        bool haveFirst = readNumber(i, first);
        if (haveFirst && i < n && format[i] == QLatin1Char(':')) {
            argIndex = first;
            haveFirst = false;
            ++i;
        }
        bool left = false;
        // A minus is accepted only before the width. In "%8-d" it is left standing where the type
        // letter belongs and raises the error.
        if (!haveFirst && i < n && format[i] == QLatin1Char('-')) {
            left = true;
            ++i;
        }
        int width = -1;
        if (haveFirst)
            width = first;
        else if (!readNumber(i, width))
            width = -1;
        int precision = -1;
        if (i < n && format[i] == QLatin1Char('.')) {
            ++i;
            // A point without a number means precision 0. Without a point the value stays -1,
            // which selects the default of the type.
            if (!readNumber(i, precision)) precision = 0;
        }
        if (i >= n) formatError(format);
        const char16_t type = asciiLower(format[i]);
        switch (type) {
        case 'd':
        case 'u':
        case 'x': {
            const Variant& a = nextArg();
            if (!integerKind(a)) formatError(format);
            const qint64 v = a.toInt64();
            // Only Int64 arguments keep 64 bits for 'u' and 'x'. Others are cut to 32, so -1 in a
            // 32-bit integer prints as FFFFFFFF under "%x".
            const bool wide = a.kind() == Variant::Kind::Int64;
            char16_t buf[kIntDigitsMax];
            char16_t* const end = buf + kIntDigitsMax;
            const char16_t* digits;
            bool negative = false;
            if (type == 'd') {
                negative = v < 0;
                digits = writeDecimal(end, negative ? 0 - static_cast<quint64>(v) : static_cast<quint64>(v));
            } else {
                const quint64 u = wide ? static_cast<quint64>(v) : static_cast<quint32>(v);
                digits = type == 'u' ? writeDecimal(end, u) : writeHex(end, u);
            }
            const qsizetype count = end - digits;
            // Precision is the minimum number of digits, not counting the sign. -42 under "%8.5d"
            // gets three zeros, has size 6 and takes two blanks in front of -00042.
            const qsizetype zeros = precision > count ? precision - count : 0;
            const qsizetype size = (negative ? 1 : 0) + zeros + count;
            if (!left) out.appendRepeated(u' ', width - size);
            if (negative) out.append(u'-');
            out.appendRepeated(u'0', zeros);
            out.append(QStringView(digits, count));
            if (left) out.appendRepeated(u' ', width - size);
            continue;
        }
        case 'e':
        case 'f':
        case 'g':
        case 'n':
        case 'm': {
            const Variant& a = nextArg();
            if (!numberKind(a)) formatError(format);
            Digits x;
            // A Currency argument is read from its scaled integer, so its digits stay exact.
            if (a.kind() == Variant::Kind::Currency) {
                x = digitsOf(a.toCurrency());
            } else {
                const double d = a.toDouble();
                if (!std::isfinite(d)) {
                    // INF and NAN ignore the precision but still fill the width.
                    out.appendJustified(specialText(d), width, left);
                    continue;
                }
                x = digitsOf(d);
            }
            QString text;
            switch (type) {
            case 'e':
                // The 3 is the minimum exponent length: 1234.5 under "%.3e" prints as 1,23E+003.
                text = digitsToStrF(x, ffExponent, precision < 0 ? kDoubleDigits : precision, 3, fs);
                break;
            case 'g':
                text = digitsToStrF(x, ffGeneral, precision < 0 ? kDoubleDigits : precision, 0, fs);
                break;
            case 'f':
                // For 'f', 'n' and 'm' the precision of the specifier is the number of decimals,
                // so it goes into the digits parameter.
                text = digitsToStrF(x, ffFixed, kDoubleDigits, precision < 0 ? 2 : precision, fs);
                break;
            case 'n':
                text = digitsToStrF(x, ffNumber, kDoubleDigits, precision < 0 ? 2 : precision, fs);
                break;
            default:
                text = digitsToStrF(x, ffCurrency, kDoubleDigits,
                                    precision < 0 ? fs.currencyDecimals : precision, fs);
                break;
            }
            out.appendJustified(text, width, left);
            continue;
        }
        case 's': {
            const Variant& a = nextArg();
            // Numbers are not converted for 's'; only strings and Empty or Null values are
            // accepted, and the latter give an empty text.
            if (!a.isString() && !a.isEmptyOrNull()) formatError(format);
            QStringView text = a.isString() ? QStringView(a.stringRef()) : QStringView();
            // Precision limits the length of the text: "Januar" under "%.3s" gives Jan.
            if (precision >= 0 && precision < text.size()) text.truncate(precision);
            out.appendJustified(text, width, left);
            continue;
        }
        default:
            formatError(format);
        }
    }
    return out.toString();
}

} // namespace qz::rtl
