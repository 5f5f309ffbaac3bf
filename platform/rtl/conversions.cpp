/*
 * Turns text into integers, floating-point numbers, Currency, booleans and date/time values. The
 * parsing sits in the Try... functions; the throwing and ...Def functions call them and differ in
 * what they do with a false result. Integers go through parseInteger. Floats and currency share
 * scanDecimal, which cuts the text into sign, digits and exponent before decimalToDouble or
 * 128-bit integer arithmetic builds the value. Dates and times are read by scanDate and scanTime,
 * which move one Scanner forward through the text, so a date has to be scanned before the time
 * that follows it.
 */
#include "platform/rtl/conversions.h"

#include "platform/rtl/exceptions.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace qz::rtl {

namespace {

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// Gives -1 for anything but a hexadecimal digit; parseInteger tests for that before shifting the
// digit in.
int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// Accepts ASCII digits only, unlike QChar::isDigit, because callers subtract '0' from the
// character code to get the digit's value.
bool isDigit(QChar c) {
    return c.unicode() >= '0' && c.unicode() <= '9';
}

// Reads an integer; `bits` is 32 or 64. Hexadecimal values may use the unsigned range.
bool parseInteger(QStringView s, int bits, qint64& out) {
    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n && isBlank(s[i]))
        ++i;
    bool negative = false;
    if (i < n && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        negative = s[i++] == QLatin1Char('-');
    bool hex = false;
    // The prefix comes after the sign, so "-$10" is -16.
    if (i < n && s[i] == QLatin1Char('$')) {
        hex = true;
        ++i;
    } else if (i < n && (s[i] == QLatin1Char('x') || s[i] == QLatin1Char('X'))) {
        hex = true;
        ++i;
    } else if (i + 1 < n && s[i] == QLatin1Char('0') &&
               (s[i + 1] == QLatin1Char('x') || s[i + 1] == QLatin1Char('X'))) {
        hex = true;
        i += 2;
    }
    // A blank text, a lone sign and a prefix without digits end here. Past this point a character
    // is left, so a loop that finishes has read at least one digit.
    if (i >= n) return false;
    quint64 value = 0;
    if (hex) {
        const quint64 limit = bits == 32 ? 0xFFFFFFFFull : std::numeric_limits<quint64>::max();
        for (; i < n; ++i) {
            const int d = hexDigit(s[i]);
            if (d < 0) return false;
            // Checks before the shift that the top four bits are still free. With 32 bits the
            // bound is 0x0FFFFFFF, so a ninth significant digit fails, while leading zeros leave
            // value at 0 and may be of any number.
            if (value > (limit >> 4)) return false;
            value = (value << 4) | static_cast<quint64>(d);
        }
        // Narrowing to 32 bits first makes the top bit the sign: "$80000000" becomes -2147483648,
        // not 2147483648.
        qint64 signedValue = bits == 32
                                 ? static_cast<qint64>(static_cast<qint32>(static_cast<quint32>(value)))
                                 : static_cast<qint64>(value);
        if (negative) {
            // The sign is applied to the reinterpreted value, so "-$FFFFFFFF" is -(-1) = 1. The
            // smallest value has no positive counterpart: "-$8000000000000000" is refused here,
            // "-$80000000" by the 32-bit test below.
            if (signedValue == std::numeric_limits<qint64>::min()) return false;
            signedValue = -signedValue;
            if (bits == 32 && signedValue > std::numeric_limits<qint32>::max()) return false;
        }
        out = signedValue;
        return true;
    }
    const quint64 maxPositive = bits == 32 ? 0x7FFFFFFFull : 0x7FFFFFFFFFFFFFFFull;
    // The negative side reaches one further: "-2147483648" fits 32 bits, "2147483648" does not.
    const quint64 limit = negative ? maxPositive + 1 : maxPositive;
    for (; i < n; ++i) {
        if (!isDigit(s[i])) return false;
        const quint64 d = s[i].unicode() - '0';
        // Equivalent to value * 10 + d > limit, but cannot overflow. For limit 2147483647 and
        // value 214748364, d = 7 gives a bound of 214748364 and passes; d = 8 gives 214748363 and
        // fails.
        if (value > (limit - d) / 10) return false;
        value = value * 10 + d;
    }
    // Negating in unsigned arithmetic also covers a magnitude of 2^63, which a qint64 cannot hold
    // as a positive number.
    out = negative ? static_cast<qint64>(0 - value) : static_cast<qint64>(value);
    return true;
}

// Splits a decimal number text into its parts; no allocation beyond the digit string.
struct DecimalText {
    bool negative = false;
    std::string digits; // mantissa digits without the separator
    // How many of the digits stood after the separator; the value is digits * 10^(exponent -
    // fractionDigits).
    int fractionDigits = 0;
    long exponent = 0;
    enum Special { None, Inf, NaN } special = None;
};

// Expects a freshly constructed out, since digits are appended to it. "-1,25e3" with a comma as
// separator gives negative, digits "125", fractionDigits 2 and exponent 3. On failure out may be
// partly filled.
bool scanDecimal(QStringView s, QChar decimalSeparator, DecimalText& out) {
    qsizetype b = 0, e = s.size();
    while (b < e && isBlank(s[b]))
        ++b;
    while (e > b && isBlank(s[e - 1]))
        --e;
    s = s.mid(b, e - b);
    qsizetype i = 0;
    const qsizetype n = s.size();
    if (i < n && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
        out.negative = s[i++] == QLatin1Char('-');
    const QStringView rest = s.mid(i);
    // The word has to be the whole rest after the sign and the trimmed blanks, so "INFO" falls
    // through to the digit loop and fails there.
    if (rest.compare(QLatin1String("INF"), Qt::CaseInsensitive) == 0) {
        out.special = DecimalText::Inf;
        return true;
    }
    if (rest.compare(QLatin1String("NAN"), Qt::CaseInsensitive) == 0) {
        out.special = DecimalText::NaN;
        return true;
    }
    bool seenSeparator = false;
    for (; i < n; ++i) {
        const QChar c = s[i];
        if (isDigit(c)) {
            out.digits.push_back(static_cast<char>(c.unicode()));
            if (seenSeparator) ++out.fractionDigits;
        } else if (c == decimalSeparator && !seenSeparator) {
            // A second separator ends the loop, and the final i == n test then rejects the text.
            seenSeparator = true;
        } else {
            break;
        }
    }
    // One digit on either side of the separator is enough: "5," and ",5" pass, a lone separator
    // does not.
    if (out.digits.empty()) return false;
    if (i < n && (s[i] == QLatin1Char('e') || s[i] == QLatin1Char('E'))) {
        ++i;
        bool expNegative = false;
        if (i < n && (s[i] == QLatin1Char('-') || s[i] == QLatin1Char('+')))
            expNegative = s[i++] == QLatin1Char('-');
        if (i >= n) return false;
        long exp = 0;
        for (; i < n; ++i) {
            if (!isDigit(s[i])) return false;
            // Stops growing at six digits at most, so a very long exponent cannot overflow; later
            // digits are still checked. The capped value is far outside the range of a double
            // anyway.
            if (exp < 100000) exp = exp * 10 + (s[i].unicode() - '0');
        }
        out.exponent = expNegative ? -exp : exp;
    }
    return i == n;
}

// Rebuilds the number as digits plus one combined exponent, so "1,25e3" becomes "125e1".
// std::from_chars ignores the locale and needs no decimal point in this form. value is written
// only on success.
bool decimalToDouble(const DecimalText& t, double& value) {
    if (t.special == DecimalText::Inf) {
        value =
            t.negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (t.special == DecimalText::NaN) {
        value = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    std::string buffer = t.digits;
    buffer += 'e';
    buffer += std::to_string(t.exponent - t.fractionDigits);
    double v = 0;
    const auto result = std::from_chars(buffer.data(), buffer.data() + buffer.size(), v);
    // Both directions report the same error code, so the position of the decimal point tells them
    // apart: "1e400" gives 400 + 1 > 0 and fails, "1e-400" gives -400 + 1 and reads as zero.
    if (result.ec == std::errc::result_out_of_range) {
        // Underflow reads as zero; overflow is not a valid number.
        if (t.exponent - t.fractionDigits + static_cast<long>(t.digits.size()) > 0) return false;
        v = 0;
    } else if (result.ec != std::errc()) {
        return false;
    }
    // The sign is added last, so "-0" and a negative underflow give negative zero.
    value = t.negative ? -v : v;
    return true;
}

QString quoted(const QString& s) {
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// Never returns, which lets the callers leave their result variable uninitialized: their return
// statement is reached only after a successful parse.
[[noreturn]] void invalid(const QString& s, const char* what) {
    throw EConvertError(quoted(s) + QLatin1String(" is not a valid ") + QLatin1String(what));
}

// --- date and time scanning -------------------------------------------------------------

struct Scanner {
    // A view into the caller's string, which has to outlive the Scanner.
    QStringView s;
    qsizetype pos = 0;

    // Skips spaces but not tabs, unlike isBlank.
    void blanks() {
        while (pos < s.size() && s[pos] == QLatin1Char(' '))
            ++pos;
    }
    bool atEnd() const { return pos >= s.size(); }
    bool number(int& value, int& length) {
        blanks();
        qsizetype i = pos;
        int n = 0;
        // Stops once the value has four digits, which keeps n below 10000: "12345" reads as 1234
        // and leaves "5" for the next step. Leading zeros are consumed and do count in length.
        while (i < s.size() && isDigit(s[i]) && n < 1000)
            n = n * 10 + (s[i++].unicode() - '0');
        if (i == pos) return false;
        length = static_cast<int>(i - pos);
        pos = i;
        value = n;
        return true;
    }
    // Skips blanks even when the character does not match, so a failed call can still move pos,
    // though never past anything but spaces.
    bool character(QChar c) {
        blanks();
        if (pos < s.size() && s[pos] == c) {
            ++pos;
            return true;
        }
        return false;
    }
    bool word(const QString& w) {
        blanks();
        // An empty word would match everywhere, so a blank AM or PM setting has to count as no
        // match.
        if (w.isEmpty() || !s.mid(pos).startsWith(w, Qt::CaseInsensitive)) return false;
        pos += w.size();
        return true;
    }
};

enum class DateOrder { DMY, MDY, YMD };

// The first d, m or y outside quotes decides: "yyyy-mm-dd" gives YMD. Quoted literals are skipped
// so that their letters are not taken for fields. A format without such a letter counts as DMY.
DateOrder dateOrder(const QString& format) {
    bool inQuote = false;
    QChar quote;
    for (QChar c : format) {
        if (inQuote) {
            if (c == quote) inQuote = false;
            continue;
        }
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            inQuote = true;
            quote = c;
            continue;
        }
        switch (c.toUpper().unicode()) {
        case 'D':
            return DateOrder::DMY;
        case 'M':
            return DateOrder::MDY;
        case 'Y':
            return DateOrder::YMD;
        default:
            break;
        }
    }
    return DateOrder::DMY;
}

int currentYear() {
    int y, m, d;
    DecodeDate(Date(), y, m, d);
    return y;
}

int expandYear(int year, int window) {
    const int now = currentYear();
    // Without a window the year falls in the current century.
    if (window <= 0) return year + now - now % 100;
    // Places the year in the hundred years starting at pivot. If now is 2024 and window 50, pivot
    // is 1974: 80 becomes 1980, while 30 first becomes 1930, lies before the pivot and moves to
    // 2030.
    const int pivot = now - window;
    int result = year + pivot - pivot % 100;
    if (result < pivot) result += 100;
    return result;
}

// Reads two or three numbers and leaves the scanner at the next non-blank character, so the caller
// can test for the end or go on with a time. Ranges such as month 13 are left to TryEncodeDate.
bool scanDate(Scanner& sc, TDateTime& value, const FormatSettings& fs) {
    const DateOrder order = dateOrder(fs.shortDateFormat);
    int n1, n2, n3, l1, l2, l3;
    if (!(sc.number(n1, l1) && sc.character(fs.dateSeparator) && sc.number(n2, l2))) return false;
    int y, m, d;
    if (sc.character(fs.dateSeparator)) {
        if (!sc.number(n3, l3)) return false;
        int yearLength;
        switch (order) {
        case DateOrder::MDY:
            y = n3, yearLength = l3, m = n1, d = n2;
            break;
        case DateOrder::DMY:
            y = n3, yearLength = l3, m = n2, d = n1;
            break;
        default:
            y = n1, yearLength = l1, m = n2, d = n3;
            break;
        }
        // The number of digits typed decides, not the value: "0024" stays year 24, "24" is
        // expanded.
        if (yearLength <= 2) y = expandYear(y, fs.twoDigitYearCenturyWindow);
    } else {
        // With two numbers only day and month are given, and both MDY and YMD put the month first.
        y = currentYear();
        if (order == DateOrder::DMY)
            d = n1, m = n2;
        else
            m = n1, d = n2;
    }
    // Allows one closing separator after a full date, as in "31.12.2024." with a dot.
    sc.character(fs.dateSeparator);
    sc.blanks();
    return TryEncodeDate(y, m, d, value);
}

// Minutes and smaller parts are optional, so "14" alone is 14:00. Like scanDate it skips trailing
// blanks and leaves the end test to the caller.
bool scanTime(Scanner& sc, TDateTime& value, const FormatSettings& fs) {
    int hour, min = 0, sec = 0, msec = 0, length;
    if (!sc.number(hour, length)) return false;
    if (sc.character(fs.timeSeparator)) {
        if (!sc.number(min, length)) return false;
        if (sc.character(fs.timeSeparator)) {
            if (!sc.number(sec, length)) return false;
            if (sc.character(fs.decimalSeparator)) {
                // Digits after the separator are a fraction of the second: ",5" is 500 ms.
                if (!sc.number(msec, length) || length > 3) return false;
                for (int i = length; i < 3; ++i)
                    msec *= 10;
            }
        }
    }
    int ampm = -1;
    // The configured texts are tried first, the English ones work with any settings.
    if (sc.word(fs.timeAMString) || sc.word(QStringLiteral("AM")))
        ampm = 0;
    else if (sc.word(fs.timePMString) || sc.word(QStringLiteral("PM")))
        ampm = 1;
    if (ampm >= 0) {
        // With a marker the hour has to be 1 to 12. "12:30 AM" becomes 0:30, "12:30 PM" stays
        // 12:30 and "1:00 PM" becomes 13:00.
        if (hour == 0 || hour > 12) return false;
        if (ampm == 1 && hour < 12) hour += 12;
        if (ampm == 0 && hour == 12) hour = 0;
    }
    sc.blanks();
    return TryEncodeTime(hour, min, sec, msec, value);
}

} // namespace

bool TryStrToInt(const QString& s, int& value) {
    qint64 v;
    if (!parseInteger(s, 32, v)) return false;
    value = static_cast<int>(v);
    return true;
}

// parseInteger assigns its output only just before returning true, so value is untouched on
// failure.
bool TryStrToInt64(const QString& s, qint64& value) {
    return parseInteger(s, 64, value);
}

int StrToInt(const QString& s) {
    int v;
    if (!TryStrToInt(s, v)) invalid(s, "integer value");
    return v;
}

int StrToIntDef(const QString& s, int defaultValue) {
    int v;
    return TryStrToInt(s, v) ? v : defaultValue;
}

qint64 StrToInt64(const QString& s) {
    qint64 v;
    if (!TryStrToInt64(s, v)) invalid(s, "integer value");
    return v;
}

qint64 StrToInt64Def(const QString& s, qint64 defaultValue) {
    qint64 v;
    return TryStrToInt64(s, v) ? v : defaultValue;
}

bool TryStrToFloat(const QString& s, double& value, const FormatSettings& fs) {
    DecimalText t;
    return scanDecimal(s, fs.decimalSeparator, t) && decimalToDouble(t, value);
}

double StrToFloat(const QString& s, const FormatSettings& fs) {
    double v;
    if (!TryStrToFloat(s, v, fs)) invalid(s, "floating point value");
    return v;
}

double StrToFloatDef(const QString& s, double defaultValue, const FormatSettings& fs) {
    double v;
    return TryStrToFloat(s, v, fs) ? v : defaultValue;
}

// Works on the decimal digits throughout and never goes through a double, so no binary rounding
// creeps in. "INF" and "NAN" are refused because Currency cannot hold them.
bool TryStrToCurr(const QString& s, Currency& value, const FormatSettings& fs) {
    DecimalText t;
    if (!scanDecimal(s, fs.decimalSeparator, t) || t.special != DecimalText::None) return false;
    std::string digits = t.digits;
    const auto firstNonZero = digits.find_first_not_of('0');
    // Zero is settled first, whatever its exponent. After this the leading digit is non-zero, so
    // length + shift is the true digit count of raw.
    if (firstNonZero == std::string::npos) {
        value = Currency();
        return true;
    }
    digits.erase(0, firstNonZero);
    // raw = digits * 10^shift; a negative shift drops digits, rounding to nearest, halves to even.
    const long shift = t.exponent - t.fractionDigits + 4;
    const long length = static_cast<long>(digits.size());
    // The qint64 limit has 19 digits, so more than 20 cannot fit. This also bounds the loops below
    // and keeps raw within 128 bits; the exact range is tested at the end.
    if (length + shift > 20) return false;
    const long kept = shift >= 0 ? length : length + shift;
    __int128 raw = 0;
    for (long i = 0; i < kept; ++i)
        raw = raw * 10 + (digits[static_cast<std::size_t>(i)] - '0');
    for (long i = 0; i < shift; ++i)
        raw *= 10;
    // "1,00015" has digits "100015" and shift -1: five are kept, raw is 10001, the dropped 5 is an
    // exact half and raw is odd, so it becomes 10002. With kept at 0 the first digit decides, so
    // "0,00006" gives raw 1. A negative kept means less than a tenth of a unit, which stays 0.
    if (kept >= 0 && kept < length) {
        const char lead = digits[static_cast<std::size_t>(kept)];
        const bool restNonZero =
            digits.find_first_not_of('0', static_cast<std::size_t>(kept + 1)) != std::string::npos;
        if (lead > '5' || (lead == '5' && (restNonZero || raw % 2 != 0))) raw += 1;
    }
    // Applied after rounding, so both signs round alike, and before the range test, because the
    // negative side reaches one further.
    if (t.negative) raw = -raw;
    if (raw > std::numeric_limits<qint64>::max() || raw < std::numeric_limits<qint64>::min()) return false;
    value = Currency::fromRaw(static_cast<qint64>(raw));
    return true;
}

Currency StrToCurr(const QString& s, const FormatSettings& fs) {
    Currency v;
    if (!TryStrToCurr(s, v, fs)) invalid(s, "floating point value");
    return v;
}

Currency StrToCurrDef(const QString& s, Currency defaultValue, const FormatSettings& fs) {
    Currency v;
    return TryStrToCurr(s, v, fs) ? v : defaultValue;
}

// The words are compared with the whole text, blanks included; the numeric path trims blanks.
// "NAN" counts as true, since NaN differs from 0.
bool TryStrToBool(const QString& s, bool& value, const FormatSettings& fs) {
    if (s.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) {
        value = true;
        return true;
    }
    if (s.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) {
        value = false;
        return true;
    }
    double d;
    if (!TryStrToFloat(s, d, fs)) return false;
    value = d != 0;
    return true;
}

bool StrToBool(const QString& s, const FormatSettings& fs) {
    bool v;
    if (!TryStrToBool(s, v, fs)) invalid(s, "boolean value");
    return v;
}

bool StrToBoolDef(const QString& s, bool defaultValue, const FormatSettings& fs) {
    bool v;
    return TryStrToBool(s, v, fs) ? v : defaultValue;
}

// Parses into a local, so value keeps its old content when text is left over after the date.
bool TryStrToDate(const QString& s, TDateTime& value, const FormatSettings& fs) {
    Scanner sc{s};
    TDateTime d;
    if (!scanDate(sc, d, fs) || !sc.atEnd()) return false;
    value = d;
    return true;
}

bool TryStrToTime(const QString& s, TDateTime& value, const FormatSettings& fs) {
    Scanner sc{s};
    TDateTime t;
    if (!scanTime(sc, t, fs) || !sc.atEnd()) return false;
    value = t;
    return true;
}

// Tries a date, then a date with a time read by the same scanner from where the date ended. If
// neither uses up the text, it starts again and reads the whole as a time.
bool TryStrToDateTime(const QString& s, TDateTime& value, const FormatSettings& fs) {
    Scanner sc{s};
    TDateTime date, time = 0;
    if (scanDate(sc, date, fs) && (sc.atEnd() || (scanTime(sc, time, fs) && sc.atEnd()))) {
        // Before 1899-12-30 the time is subtracted, because the fraction counts forward from
        // midnight there too: 1899-12-28 18:00 is -2 - 0.75 = -2.75.
        value = date >= 0 ? date + time : date - time;
        return true;
    }
    return TryStrToTime(s, value, fs);
}

TDateTime StrToDate(const QString& s, const FormatSettings& fs) {
    TDateTime v;
    if (!TryStrToDate(s, v, fs)) invalid(s, "date");
    return v;
}

TDateTime StrToTime(const QString& s, const FormatSettings& fs) {
    TDateTime v;
    if (!TryStrToTime(s, v, fs)) invalid(s, "time");
    return v;
}

TDateTime StrToDateTime(const QString& s, const FormatSettings& fs) {
    TDateTime v;
    if (!TryStrToDateTime(s, v, fs)) invalid(s, "date and time");
    return v;
}

TDateTime StrToDateDef(const QString& s, TDateTime defaultValue, const FormatSettings& fs) {
    TDateTime v;
    return TryStrToDate(s, v, fs) ? v : defaultValue;
}

TDateTime StrToDateTimeDef(const QString& s, TDateTime defaultValue, const FormatSettings& fs) {
    TDateTime v;
    return TryStrToDateTime(s, v, fs) ? v : defaultValue;
}

} // namespace qz::rtl
