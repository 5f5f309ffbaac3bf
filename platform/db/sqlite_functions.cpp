/*
 * Implements the SQL functions, the arithmetic operators and the two collations that a SQLite
 * connection gets from registerSqliteFunctions. SQLite calls each function through a C callback,
 * which reads its arguments with helpers such as argText, argDate or operandOf and sets either a
 * result or an SQL error on the context. The callbacks keep no state of their own; what they share
 * is the Collation pointer handed over at registration, which decides letter case, LIKE and text
 * order. Dates travel as ISO text and are turned into whole milliseconds wherever they are
 * compared or subtracted, so that the rounding of doubles does not show.
 */
#include "platform/db/sqlite_functions.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/rtl/datetime.h"

#include <QString>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <sqlite3.h>

namespace qz::db {

using namespace qz::rtl;

namespace {

// The user data is the pointer given to registerSqliteFunctions. SQLite only hands it back, so the
// Collation must live as long as the connection can call these functions.
const Collation* collationOf(sqlite3_context* ctx) {
    return static_cast<const Collation*>(sqlite3_user_data(ctx));
}

// The text must be fetched before its length: the first call converts the value to UTF-16, and the
// byte count then refers to that form. The QString takes a copy, because SQLite may drop the
// buffer at the next conversion of the same value. Numbers arrive here as their text.
QString argText(sqlite3_value* v) {
    const void* p = sqlite3_value_text16(v);
    const int bytes = sqlite3_value_bytes16(v);
    return p ? QString(static_cast<const QChar*>(p), bytes / 2) : QString();
}

// The length is in bytes, two for each UTF-16 unit. SQLITE_TRANSIENT makes SQLite copy the text at
// once, which is needed because callers pass temporaries.
void resultText(sqlite3_context* ctx, const QString& s) {
    sqlite3_result_text16(ctx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
}

// Most callbacks call this first, so that one NULL argument makes the whole result NULL.
bool anyNull(int argc, sqlite3_value** argv) {
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
    return false;
}

// A date-time argument: ISO text, or a number taken as days since 1899-12-30.
bool argDate(sqlite3_value* v, TDateTime& t) {
    switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        t = sqlite3_value_double(v);
        return true;
    case SQLITE_TEXT:
        return isoToDateTime(argText(v), t);
    default:
        return false;
    }
}

void fnLower(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // ASCII text, as most stored names are, lower-cases without the locale: a text without
    // capitals is its own lower case under every locale's rules, and the capitals A-Z become
    // a-z under all but the Turkic ones (where I becomes dotless ı).
    if (sqlite3_value_type(argv[0]) == SQLITE_TEXT) {
        // As in argText, the text is fetched before its byte count. The pointer stays good through
        // both fast paths because neither converts the value again.
        const auto* p = sqlite3_value_text(argv[0]);
        const int n = sqlite3_value_bytes(argv[0]);
        bool ascii = true, capitals = false;
        for (int i = 0; i < n && ascii; ++i) {
            ascii = p[i] < 0x80;
            capitals = capitals || (p[i] >= 'A' && p[i] <= 'Z');
        }
        // This also takes the empty text, for which the loop never runs.
        if (ascii && !capitals) return sqlite3_result_value(ctx, argv[0]);
        if (ascii && collationOf(ctx)->hasAsciiFastPath()) {
            // The buffer must come from sqlite3_malloc: it is passed on without a copy, and SQLite
            // releases it with sqlite3_free.
            char* out = static_cast<char*>(sqlite3_malloc(n + 1));
            if (!out) return sqlite3_result_error_nomem(ctx);
            for (int i = 0; i < n; ++i)
                out[i] = char(p[i] >= 'A' && p[i] <= 'Z' ? p[i] + 32 : p[i]);
            out[n] = 0;
            return sqlite3_result_text(ctx, out, n, sqlite3_free);
        }
    }
    // What is left are texts with non-ASCII letters, capitals under a collation without the fast
    // path, and numbers, which are converted to text.
    resultText(ctx, collationOf(ctx)->toLower(argText(argv[0])));
}

void fnUpper(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, collationOf(ctx)->toUpper(argText(argv[0])));
}

// like(pattern, text [, escape]): the LIKE operator.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // With two arguments this stays the null character, which stands for no escape character.
    QChar esc;
    if (argc == 3) {
        const QString e = argText(argv[2]);
        // The size counts UTF-16 units, so an empty text and a character that needs a surrogate
        // pair are both refused.
        if (e.size() != 1)
            return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        esc = e[0];
    }
    sqlite3_result_int(ctx, collationOf(ctx)->like(argText(argv[0]), argText(argv[1]), esc) ? 1 : 0);
}

// Punctuation and control characters fail the test, since a locale's collator need not order them
// by their byte values. Bytes of non-ASCII characters fail as well; an empty text passes.
bool plainAscii(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned char u = p[i];
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '))
            return false;
    }
    return true;
}

// The lengths are byte counts and the texts need not end in a zero byte. Indexes are stored in
// this order, so a change to it makes existing indexes disagree with the comparison until they are
// rebuilt. The two paths must also agree with each other, because one sort can use both.
int collateNoCase(void* user, int n1, const void* p1, int n2, const void* p2) {
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    const Collation* c = static_cast<const Collation*>(user);
    // Letters, digits and blanks only: the same order as the collator, without converting.
    if (c->hasAsciiFastPath() && plainAscii(a, n1) && plainAscii(b, n2)) {
        const int n = std::min(n1, n2);
        for (int i = 0; i < n; ++i) {
            // Capitals are folded to small letters first, so blanks (32) come before digits
            // (48-57) and those before letters (97-122): 'B' against 'a' compares 98 with 97 and
            // gives 1.
            unsigned char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
            if (x != y) return x < y ? -1 : 1;
        }
        // One text is the beginning of the other here, and the shorter sorts first: 'Ab' comes
        // before 'abc'.
        return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
    }
    return c->compareNoCase(QString::fromUtf8(reinterpret_cast<const char*>(a), n1),
                            QString::fromUtf8(reinterpret_cast<const char*>(b), n2));
}

QString nowText(FieldType type) {
    return dateTimeToIso(Now(), type);
}

void fnNow(sqlite3_context* ctx, int, sqlite3_value**) {
    // Always with the time, also at midnight.
    resultText(ctx, dateTimeToIso(Date(), FieldType::Date) + QLatin1Char(' ') +
                        dateTimeToIso(Time(), FieldType::Time));
}
void fnCurdate(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, nowText(FieldType::Date));
}
void fnCurtime(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx, nowText(FieldType::Time));
}

void fnLeft(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // A negative count must become 0, because QString::left returns the whole text for one. The
    // count is in UTF-16 units.
    resultText(ctx, argText(argv[0]).left(std::max(0, sqlite3_value_int(argv[1]))));
}
void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, argText(argv[0]).right(std::max(0, sqlite3_value_int(argv[1]))));
}
void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // A count above 1048576 is cut to that without an error, which bounds the memory one call can
    // take.
    const int n = std::clamp(sqlite3_value_int(argv[0]), 0, 1 << 20);
    resultText(ctx, QString(n, QLatin1Char(' ')));
}
void fnRepeat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const QString s = argText(argv[0]);
    const int n = std::max(0, sqlite3_value_int(argv[1]));
    // The product is formed in 64 bits so that it cannot overflow before the test. Unlike SPACE, a
    // result above 16777216 UTF-16 units is an error and is not shortened.
    if (qint64(s.size()) * n > (1 << 24)) return sqlite3_result_error_toobig(ctx);
    resultText(ctx, s.repeated(n));
}
// CONCAT treats NULL as empty text.
void fnConcat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    QString r;
    for (int i = 0; i < argc; ++i)
        if (sqlite3_value_type(argv[i]) != SQLITE_NULL) r += argText(argv[i]);
    resultText(ctx, r);
}
// LOCATE(needle, haystack [, start]): 1-based position, 0 when not found.
void fnLocate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // A start below 1 counts as 1. For LOCATE('a', 'banana', 3) the search begins at index 2,
    // finds index 3 and returns 4. The search is case-sensitive and does not use the collation.
    const int start = argc == 3 ? std::max(1, sqlite3_value_int(argv[2])) : 1;
    const qsizetype p = argText(argv[1]).indexOf(argText(argv[0]), start - 1);
    sqlite3_result_int64(ctx, p < 0 ? 0 : p + 1);
}

enum class Part { Year, Month, Day, Hour, Minute, Second, DayOfWeek };
// The part is a template argument, so each registered name has its own callback while the decoding
// is shared. NULL needs no test of its own: argDate refuses it, and like a text that is no date it
// gives NULL, not an error.
template <Part P> void fnPart(sqlite3_context* ctx, int, sqlite3_value** argv) {
    TDateTime t;
    if (!argDate(argv[0], t)) return sqlite3_result_null(ctx);
    int y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    int r = 0;
    switch (P) {
    case Part::Year:
        r = y;
        break;
    case Part::Month:
        r = m;
        break;
    case Part::Day:
        r = d;
        break;
    case Part::Hour:
        r = h;
        break;
    case Part::Minute:
        r = n;
        break;
    case Part::Second:
        r = s;
        break;
    case Part::DayOfWeek:
        r = DayOfWeek(t);
        break;
    }
    sqlite3_result_int(ctx, r);
}

// The interval names SQL_TSI_xxx (the dialect turns them into text) or their short forms.
int intervalCode(const QString& name) {
    // The index in the table is the code that addInterval and fnTimestampDiff switch on, so the
    // order of the names must match their cases. "sql_tsi_day" becomes "DAY" and gives 4.
    QString n = name.trimmed().toUpper();
    if (n.startsWith(QLatin1String("SQL_TSI_"))) n = n.mid(8);
    static const char* const names[] = {"FRAC_SECOND", "SECOND", "MINUTE",  "HOUR", "DAY",
                                        "WEEK",        "MONTH",  "QUARTER", "YEAR"};
    for (int i = 0; i < 9; ++i)
        if (n == QLatin1String(names[i])) return i;
    return -1;
}

// The fixed-length units are added as fractions or multiples of a day, with FRAC_SECOND counting
// milliseconds. Months, quarters and years differ in length and go through IncMonth as 1, 3 or 12
// months. The default case is the year, since callers have already refused a negative code.
TDateTime addInterval(TDateTime t, int code, qint64 n) {
    switch (code) {
    case 0:
        return t + double(n) / kMSecsPerDay;
    case 1:
        return t + double(n) / kSecsPerDay;
    case 2:
        return t + double(n) / kMinsPerDay;
    case 3:
        return t + double(n) / kHoursPerDay;
    case 4:
        return t + double(n);
    case 5:
        return t + double(n) * 7;
    case 6:
        return IncMonth(t, int(n));
    case 7:
        return IncMonth(t, int(n * 3));
    default:
        return IncMonth(t, int(n * 12));
    }
}

void fnTimestampAdd(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const int code = intervalCode(argText(argv[0]));
    if (code < 0) return sqlite3_result_error(ctx, "TIMESTAMPADD: unknown interval", -1);
    TDateTime t;
    if (!argDate(argv[2], t)) return sqlite3_result_error(ctx, "TIMESTAMPADD: invalid date", -1);
    // An exception must not leave the callback, because it would unwind through SQLite's C code;
    // it becomes an SQL error here.
    try {
        resultText(ctx, dateTimeToIso(addInterval(t, code, sqlite3_value_int64(argv[1]))));
    } catch (const qz::rtl::Exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

// A date-time as whole milliseconds (exact, unlike differences of TDateTime doubles).
qint64 millisecondsOf(TDateTime t) {
    // Decoding yields whole fields, which are put together again in integers. A time such as 0.1
    // of a day, which a double cannot hold exactly, thus gives a whole number of milliseconds.
    int y, m, d, h, n, s, ms;
    DecodeDateTime(t, y, m, d, h, n, s, ms);
    const qint64 days = qint64(std::floor(EncodeDate(y, m, d)));
    return days * qint64(kMSecsPerDay) + ((qint64(h) * 60 + n) * 60 + s) * 1000 + ms;
}

void fnTimestampDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const int code = intervalCode(argText(argv[0]));
    if (code < 0) return sqlite3_result_error(ctx, "TIMESTAMPDIFF: unknown interval", -1);
    TDateTime a, b;
    if (!argDate(argv[1], a) || !argDate(argv[2], b))
        return sqlite3_result_error(ctx, "TIMESTAMPDIFF: invalid date", -1);
    // The result is positive when the second date is the later one. The divisions below cut toward
    // zero, so 90 seconds are 1 minute and -90 seconds are -1.
    const qint64 ms = millisecondsOf(b) - millisecondsOf(a);
    qint64 r;
    switch (code) {
    case 0:
        r = ms;
        break;
    case 1:
        r = ms / 1000;
        break;
    case 2:
        r = ms / 60000;
        break;
    case 3:
        r = ms / 3600000;
        break;
    case 4:
        r = ms / qint64(kMSecsPerDay);
        break;
    case 5:
        r = ms / (qint64(kMSecsPerDay) * 7);
        break;
    default: {
        int y1, m1, d1, y2, m2, d2;
        DecodeDate(a, y1, m1, d1);
        DecodeDate(b, y2, m2, d2);
        qint64 months = qint64(y2 - y1) * 12 + (m2 - m1);
        // A month counts only when its day has been reached: from 2024-01-31 to 2024-02-28 the
        // fields differ by 1, but 28 < 31 takes it back to 0. The next line does the same for a
        // span going backwards. The time of day plays no part here.
        if (months > 0 && d2 < d1) --months;
        if (months < 0 && d2 > d1) ++months;
        // Quarters and years are cut from complete months: 2023-12-31 to 2024-01-01 is 0 months
        // and therefore 0 years.
        r = code == 6 ? months : code == 7 ? months / 3 : months / 12;
        break;
    }
    }
    sqlite3_result_int64(ctx, r);
}

// ROUND and TRUNCATE work on the decimal value a double stands for: its 15 significant digits
// (as PostgreSQL converts a double to NUMERIC), so 19.99 * 100 truncates to 1999 and 0.29 stays
// 0.29. Digits may be negative (tens, hundreds). ROUND halves away from zero.
// The 15 digits of x's mantissa and its decimal exponent, as QString::number(x, 'e', 14) gives
// them; false for a value exactly halfway between two 15-digit decimals (such ties are rounded
// differently by different formatters, and the caller then asks Qt).
bool mantissa15(double x, qint64& mantissa, int& exponent) {
    // In scientific form t[0] is the first digit, t[1] the point and t[2] to t[15] the next 14
    // digits; with 17 digits, t[16] and t[17] hold the last two.
    char t[48];
    const auto r17 = std::to_chars(t, t + sizeof t, std::fabs(x), std::chars_format::scientific, 16);
    if (r17.ec != std::errc() || (t[16] == '5' && t[17] == '0')) return false; // "d.ddd…" digits 16, 17
    // With 15 digits the 'e' must stand at t[16], followed by the sign and the exponent. The test
    // ensures that the fixed positions read below hold what is expected.
    const auto r15 = std::to_chars(t, t + sizeof t, std::fabs(x), std::chars_format::scientific, 14);
    if (r15.ec != std::errc() || r15.ptr - t < 18 || t[16] != 'e') return false;
    mantissa = t[0] - '0';
    for (int i = 2; i < 16; ++i)
        mantissa = mantissa * 10 + (t[i] - '0');
    // from_chars accepts a minus sign but no plus sign, so a '+' is skipped.
    return std::from_chars(t + (t[17] == '+' ? 18 : 17), r15.ptr, exponent).ec == std::errc();
}

double decimalCut(double x, int digits, bool roundHalf) {
    // Infinity, NaN and zero have no mantissa with a leading digit other than 0, so they are
    // returned as they are.
    if (!std::isfinite(x) || x == 0) return x;
    // x = mantissa * 10^(exponent - 14) with a mantissa of 15 digits.
    const bool negative = x < 0;
    qint64 mantissa = 0;
    int exponent = 0;
    if (!mantissa15(x, mantissa, exponent)) {
        // Qt's text has the same 15 digits; without sign and point they form the mantissa, and
        // toInt accepts the plus sign of the exponent.
        const QString e = QString::number(x, 'e', 14);
        const qsizetype ePos = e.indexOf(QLatin1Char('e'));
        exponent = e.mid(ePos + 1).toInt();
        QString m = e.left(ePos);
        m.remove(QLatin1Char('-')).remove(QLatin1Char('.'));
        mantissa = m.toLongLong();
    }
    // For 19.99 * 100 the mantissa is 199900000000000 and the exponent 3, so with 0 digits 11 are
    // cut and 1999 is left. Zero or less means that x has no digits beyond the wanted place.
    const int drop = -(exponent - 14) - digits; // digits of the mantissa to cut
    if (drop <= 0) return x;
    // Cutting 16 digits or more leaves less than half a unit of the wanted place, so the result is
    // 0 with rounding too.
    if (drop > 15) return 0.0;
    qint64 p = 1;
    // At most 15 digits are cut here, so p reaches 10^15 at most and rest * 2 below still fits.
    for (int i = 0; i < drop; ++i)
        p *= 10;
    const qint64 rest = mantissa % p;
    mantissa /= p;
    // ROUND(2.675, 2) cuts 12 digits of 267500000000000: the rest is exactly half of 10^12, so 267
    // becomes 268. ROUND(7, -1) cuts all 15 digits, and the 0 that is left becomes 1, that is 10.
    // The sign is put back later, hence halves move away from zero.
    if (roundHalf && rest * 2 >= p) ++mantissa;
    // The decimal mantissa * 10^-digits read as the nearest double.
    char text[48];
    // The text holds only integers, such as "268e-2", so the locale's decimal point cannot get in.
    // Parsing it gives the same double as writing 2.68, which scaling by powers of ten would not
    // ensure.
    const int n = std::snprintf(text, sizeof text, "%s%llde%d", negative ? "-" : "",
                                static_cast<long long>(mantissa), -digits);
    double result = 0;
    std::from_chars(text, text + n, result);
    return result;
}

// A text that is no number is an error (SQLite would read it as 0).
bool refuseText(sqlite3_context* ctx, sqlite3_value* v, const char* function) {
    // True means that the error is already set and the caller must return at once. Other types
    // pass, and so does a number in text form with blanks around it.
    if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
    bool ok = false;
    argText(v).trimmed().toDouble(&ok);
    if (ok) return false;
    const QByteArray msg =
        QStringLiteral("%1: \"%2\" is not a number").arg(QLatin1String(function), argText(v)).toUtf8();
    sqlite3_result_error(ctx, msg.constData(), int(msg.size()));
    return true;
}

void fnTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    if (refuseText(ctx, argv[0], "TRUNCATE")) return;
    // The limit keeps the digit arithmetic in decimalCut within the range of int, whatever count a
    // statement passes.
    const int d = std::clamp(sqlite3_value_int(argv[1]), -20, 20);
    sqlite3_result_double(ctx, decimalCut(sqlite3_value_double(argv[0]), d, false));
}

void fnRound(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    if (refuseText(ctx, argv[0], "ROUND")) return;
    const int d = argc == 2 ? std::clamp(sqlite3_value_int(argv[1]), -20, 20) : 0;
    sqlite3_result_double(ctx, decimalCut(sqlite3_value_double(argv[0]), d, true));
}

// An operand of the arithmetic below.
struct Operand {
    enum class Kind { Null, Integer, Real, Date, Text } kind = Kind::Null;
    qint64 i = 0;
    double r = 0;
    TDateTime date = 0;
    bool dateOnly = false;
    QString text;
};

// A text operand that is a date (or date and time) in the stored form counts as a date; other
// texts stay texts (numbers in text form are read as numbers when the other operand is one).
Operand operandOf(sqlite3_value* v) {
    // Only the field that belongs to the kind is filled. The text is kept untrimmed, so that
    // joining two texts keeps their blanks.
    Operand o;
    switch (sqlite3_value_type(v)) {
    case SQLITE_NULL:
        return o;
    case SQLITE_INTEGER:
        o.kind = Operand::Kind::Integer;
        o.i = sqlite3_value_int64(v);
        return o;
    case SQLITE_FLOAT:
        o.kind = Operand::Kind::Real;
        o.r = sqlite3_value_double(v);
        return o;
    default:
        break;
    }
    o.text = argText(v);
    const QString t = o.text.trimmed();
    // The length is tested first because the characters at 4 and 7 are read next. The two dashes
    // keep a text that is only a time from counting as a date.
    if (t.size() >= 10 && t[4] == QLatin1Char('-') && t[7] == QLatin1Char('-') && isoToDateTime(t, o.date)) {
        o.kind = Operand::Kind::Date;
        o.dateOnly = t.size() == 10;
        return o;
    }
    o.kind = Operand::Kind::Text;
    return o;
}

// A text read as a number, as the operand of arithmetic; false when it is none.
bool toNumber(Operand& o) {
    // The operand is changed in place: a text that is a number takes on the kind Integer or Real,
    // so later tests of the kind see the converted value. NULL and dates give false.
    if (o.kind != Operand::Kind::Text)
        return o.kind == Operand::Kind::Integer || o.kind == Operand::Kind::Real;
    const QString t = o.text.trimmed();
    bool ok = false;
    // Whole numbers are tried first so that they stay exact. '12' becomes an Integer; '1.5', or a
    // whole number too large for 64 bits, becomes a Real.
    const qint64 i = t.toLongLong(&ok);
    if (ok) {
        o.kind = Operand::Kind::Integer;
        o.i = i;
        return true;
    }
    const double r = t.toDouble(&ok);
    if (!ok) return false;
    o.kind = Operand::Kind::Real;
    o.r = r;
    return true;
}

double realOf(const Operand& o) {
    return o.kind == Operand::Kind::Integer ? double(o.i) : o.r;
}

void resultDate(sqlite3_context* ctx, TDateTime t, bool dateOnly) {
    try {
        resultText(ctx, dateTimeToIso(t, dateOnly ? FieldType::Date : FieldType::DateTime));
    } catch (const qz::rtl::Exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void notANumber(sqlite3_context* ctx, const Operand& a, const Operand& b, const char* op) {
    // toNumber has already changed the kind of an operand it could read, so the one still marked
    // Text is the culprit: in '5' * 'x' the message names x.
    const QString bad = a.kind == Operand::Kind::Text ? a.text : b.text;
    const QByteArray msg =
        QStringLiteral("\"%1\" is not a number (operator %2)").arg(bad, QLatin1String(op)).toUtf8();
    sqlite3_result_error(ctx, msg.constData(), int(msg.size()));
}

enum class Arith { Add, Sub, Mul, Div };

// The operators + - * / of statements: numbers as SQLite adds them, a date plus or minus days
// gives a date, a date minus a date the days between, two texts joined by + one text, and a
// division by zero is an error (as on the server).
template <Arith A> void fnArith(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // The order of the tests matters: NULL first, then dates, then two texts, and only then is
    // text read as a number. So '1' + '2' is the text '12', while '1' + 2 is 3.
    Operand a = operandOf(argv[0]);
    Operand b = operandOf(argv[1]);
    if (a.kind == Operand::Kind::Null || b.kind == Operand::Kind::Null) return sqlite3_result_null(ctx);
    using K = Operand::Kind;
    if (A == Arith::Add || A == Arith::Sub) {
        if (a.kind == K::Date && b.kind == K::Date) {
            if (A == Arith::Add) return sqlite3_result_error(ctx, "Two dates cannot be added", -1);
            const qint64 ms = millisecondsOf(a.date) - millisecondsOf(b.date);
            // Whole days come back as an integer: 2024-03-01 minus 2024-02-28 is 2. With 12:00 on
            // the first date it is the real number 2.5.
            if (ms % qint64(kMSecsPerDay) == 0) return sqlite3_result_int64(ctx, ms / qint64(kMSecsPerDay));
            return sqlite3_result_double(ctx, double(ms) / kMSecsPerDay);
        }
        // The date may stand on either side of a plus, but only on the left of a minus; a number
        // minus a date reaches the error further down.
        if (a.kind == K::Date || (A == Arith::Add && b.kind == K::Date)) {
            Operand& date = a.kind == K::Date ? a : b;
            Operand& days = a.kind == K::Date ? b : a;
            if (!toNumber(days)) return notANumber(ctx, days, days, A == Arith::Add ? "+" : "-");
            // The result has no time only if the date had none and the days are an integer:
            // '2024-02-28' + 2 gives '2024-03-01', while adding 0.5 gives a time stamp at noon.
            const bool whole = days.kind == K::Integer;
            const double n = A == Arith::Sub ? -realOf(days) : realOf(days);
            return resultDate(ctx, date.date + n, date.dateOnly && whole);
        }
        if (b.kind == K::Date)
            return sqlite3_result_error(ctx, "A date cannot be subtracted from a number", -1);
        if (A == Arith::Add && a.kind == K::Text && b.kind == K::Text)
            return resultText(ctx, a.text + b.text);
    }
    // Plus and minus have handled their dates above, so only multiplication and division get here
    // with one.
    if (a.kind == K::Date || b.kind == K::Date)
        return sqlite3_result_error(ctx, "Dates cannot be multiplied or divided", -1);
    const char* op = A == Arith::Add ? "+" : A == Arith::Sub ? "-" : A == Arith::Mul ? "*" : "/";
    if (!toNumber(a) || !toNumber(b)) return notANumber(ctx, a, b, op);
    // Tested after the conversion, so that a divisor given as the text '0' is caught as well.
    if (A == Arith::Div && ((b.kind == K::Integer && b.i == 0) || (b.kind == K::Real && b.r == 0)))
        return sqlite3_result_error(ctx, "Division by zero", -1);
    // Two integers give an integer, with division cut toward zero: 7 / 2 is 3. If the result does
    // not fit in 64 bits, the code below computes it again in doubles.
    if (a.kind == K::Integer && b.kind == K::Integer) {
        qint64 r = 0;
        bool overflow = false;
        switch (A) {
        case Arith::Add:
            overflow = __builtin_add_overflow(a.i, b.i, &r);
            break;
        case Arith::Sub:
            overflow = __builtin_sub_overflow(a.i, b.i, &r);
            break;
        case Arith::Mul:
            overflow = __builtin_mul_overflow(a.i, b.i, &r);
            break;
        case Arith::Div:
            // This one quotient does not fit in 64 bits, and computing it would be undefined
            // behaviour, so it is treated as an overflow.
            overflow = a.i == std::numeric_limits<qint64>::min() && b.i == -1;
            if (!overflow) r = a.i / b.i;
            break;
        }
        if (!overflow) return sqlite3_result_int64(ctx, r);
    }
    const double x = realOf(a), y = realOf(b);
    switch (A) {
    case Arith::Add:
        return sqlite3_result_double(ctx, x + y);
    case Arith::Sub:
        return sqlite3_result_double(ctx, x - y);
    case Arith::Mul:
        return sqlite3_result_double(ctx, x * y);
    case Arith::Div:
        return sqlite3_result_double(ctx, x / y);
    }
}

// CONVERT(x, SQL_INTEGER): the whole part (the fraction is cut); a text that is no number is an
// error, as on the server.
void fnToInteger(sqlite3_context* ctx, int, sqlite3_value** argv) {
    Operand o = operandOf(argv[0]);
    if (o.kind == Operand::Kind::Null) return sqlite3_result_null(ctx);
    if (!toNumber(o)) {
        const QByteArray msg = QStringLiteral("\"%1\" is not an integer").arg(o.text).toUtf8();
        return sqlite3_result_error(ctx, msg.constData(), int(msg.size()));
    }
    if (o.kind == Operand::Kind::Integer) return sqlite3_result_int64(ctx, o.i);
    // The limit lies just below 2^63, about 9.22e18, since converting a larger double to qint64 is
    // undefined. Written as a negated "less than", the test also refuses NaN, for which every
    // comparison is false.
    if (!(std::abs(o.r) < 9.2e18)) return sqlite3_result_error(ctx, "Integer out of range", -1);
    sqlite3_result_int64(ctx, qint64(std::trunc(o.r)));
}

// The check of date and time columns: NULL or a date, time or time stamp in the stored form.
void fnIsDateTime(sqlite3_context* ctx, int, sqlite3_value** argv) {
    // NULL passes so that the check does not forbid empty columns. Numbers fail, although the date
    // functions take them as days.
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_int(ctx, 1);
    TDateTime t;
    sqlite3_result_int(ctx, sqlite3_value_type(argv[0]) == SQLITE_TEXT && isoToDateTime(argText(argv[0]), t));
}

void fnCharLength(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    // The length counts UTF-16 units, the same measure that qz_left, qz_right and LOCATE use.
    sqlite3_result_int64(ctx, argText(argv[0]).size());
}

void fnAscii(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const QString s = argText(argv[0]);
    // Not limited to ASCII: the result is the first UTF-16 unit, so '€' gives 8364. An empty text
    // gives 0.
    sqlite3_result_int64(ctx, s.isEmpty() ? 0 : qint64(s.at(0).unicode()));
}

// QZ_DATETIME: dates, times and time stamps compare by the moment they name, so a literal
// without milliseconds ('2024-02-29 23:59:59') equals the stored '2024-02-29 23:59:59.000'.
// Texts that are no date sort after the dates, by their bytes.
int collateDateTime(void*, int n1, const void* p1, int n2, const void* p2) {
    const auto* a = static_cast<const char*>(p1);
    const auto* b = static_cast<const char*>(p2);
    if (n1 == n2 && (n1 == 10 || n1 == 23)) { // both in the stored form: their bytes order them
        const int c = std::memcmp(a, b, size_t(n1));
        // Fields of fixed width, from year down to millisecond, sort by bytes as they do by time.
        // Identical texts are equal whatever they hold; texts without the expected separators go
        // on to be parsed.
        if (c == 0 || (a[4] == '-' && b[4] == '-' && (n1 == 10 || (a[10] == ' ' && b[10] == ' '))))
            return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    TDateTime ta, tb;
    const bool okA = isoToDateTime(QString::fromUtf8(a, n1), ta);
    const bool okB = isoToDateTime(QString::fromUtf8(b, n2), tb);
    if (okA && okB) {
        // Whole milliseconds make forms of different length equal when they name one moment:
        // '2024-02-29' equals '2024-02-29 00:00:00.000'.
        const qint64 ma = millisecondsOf(ta), mb = millisecondsOf(tb);
        return ma < mb ? -1 : ma > mb ? 1 : 0;
    }
    if (okA != okB) return okA ? -1 : 1;
    const int c = std::memcmp(a, b, size_t(std::min(n1, n2)));
    if (c != 0) return c < 0 ? -1 : 1;
    return n1 == n2 ? 0 : (n1 < n2 ? -1 : 1);
}

void check(sqlite3* db, int rc, const char* what) {
    // The exception leaves registerSqliteFunctions at the first failure, so what comes later in
    // the table is not registered.
    if (rc != SQLITE_OK)
        throw EDatabaseError(QStringLiteral("Registering the SQL function %1 failed: %2")
                                 .arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))),
                             rc);
}

} // namespace

void registerSqliteFunctions(sqlite3* db, const Collation* collation) {
    // The cast only satisfies SQLite's void* parameter; the callbacks turn it back into a pointer
    // to const. No destructor is registered, so the caller keeps ownership.
    void* user = const_cast<Collation*>(collation);
    // SQLite may reuse the result of a deterministic function for equal arguments and permits it
    // in indexes. The functions that read the clock must not carry this flag.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    const int nondet = SQLITE_UTF8;
    struct F {
        const char* name;
        int argc;
        int flags;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
    // SQLite tells functions apart by name and argument count, so the forms with an optional
    // argument need an entry each, and -1 accepts any count. Entries such as lower, like and round
    // replace SQLite's own on this connection; the LIKE operator calls like as well.
    const F funcs[] = {
        {"lower", 1, det, fnLower},
        {"upper", 1, det, fnUpper},
        {"lcase", 1, det, fnLower},
        {"ucase", 1, det, fnUpper},
        {"like", 2, det, fnLike},
        {"like", 3, det, fnLike},
        {"now", 0, nondet, fnNow},
        {"curdate", 0, nondet, fnCurdate},
        {"curtime", 0, nondet, fnCurtime},
        {"qz_left", 2, det, fnLeft},
        {"qz_right", 2, det, fnRight},
        {"space", 1, det, fnSpace},
        {"repeat", 2, det, fnRepeat},
        {"concat", -1, det, fnConcat},
        {"locate", 2, det, fnLocate},
        {"locate", 3, det, fnLocate},
        {"year", 1, det, fnPart<Part::Year>},
        {"month", 1, det, fnPart<Part::Month>},
        {"dayofmonth", 1, det, fnPart<Part::Day>},
        {"day", 1, det, fnPart<Part::Day>},
        {"hour", 1, det, fnPart<Part::Hour>},
        {"minute", 1, det, fnPart<Part::Minute>},
        {"second", 1, det, fnPart<Part::Second>},
        {"dayofweek", 1, det, fnPart<Part::DayOfWeek>},
        {"timestampadd", 3, det, fnTimestampAdd},
        {"timestampdiff", 3, det, fnTimestampDiff},
        {"truncate", 2, det, fnTruncate},
        {"round", 1, det, fnRound},
        {"round", 2, det, fnRound},
        {"qz_add", 2, det, fnArith<Arith::Add>},
        {"qz_sub", 2, det, fnArith<Arith::Sub>},
        {"qz_mul", 2, det, fnArith<Arith::Mul>},
        {"qz_div", 2, det, fnArith<Arith::Div>},
        {"qz_int", 1, det, fnToInteger},
        {"qz_isdatetime", 1, det, fnIsDateTime},
        {"char_length", 1, det, fnCharLength},
        {"character_length", 1, det, fnCharLength},
        {"ascii", 1, det, fnAscii},
    };
    for (const F& f : funcs)
        check(db,
              sqlite3_create_function_v2(db, f.name, f.argc, f.flags, user, f.fn, nullptr, nullptr, nullptr),
              f.name);
    // A statement that needs a column or index with one of these collations fails on a connection
    // that has not registered it, so this must come before such statements.
    check(db,
          sqlite3_create_collation_v2(db, kSqliteNoCaseCollation, SQLITE_UTF8, user, collateNoCase, nullptr),
          kSqliteNoCaseCollation);
    // This order does not depend on the locale, hence no Collation is passed.
    check(db,
          sqlite3_create_collation_v2(db, kSqliteDateTimeCollation, SQLITE_UTF8, nullptr, collateDateTime,
                                      nullptr),
          kSqliteDateTimeCollation);
}

} // namespace qz::db
