/*
 * Turns date-time values into ISO-style text and back, and wraps a double as the variant that
 * suits a field type. Writing drops the time part at exact midnight, and reading takes a bare date
 * as midnight, so the two directions agree. Reading reports malformed text by returning false and
 * leaves the caller's value unset.
 */
#include "platform/db/value_codec.h"

#include "platform/rtl/exceptions.h"

#include <cmath>

namespace qz::db {

using namespace qz::rtl;

namespace {

QString two(int v) {
    return QString::number(v).rightJustified(2, QLatin1Char('0'));
}

// Needs exactly count digits at pos; out changes only on success. The length check also lets
// callers index just before the digits they have matched.
bool digits(QStringView s, qsizetype pos, int count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (int i = 0; i < count; ++i) {
        const QChar c = s[pos + i];
        if (!c.isDigit()) return false;
        v = v * 10 + c.digitValue();
    }
    out = v;
    return true;
}

// "hh:nn[:ss[.zzz]]" at pos to the end.
bool parseTime(QStringView s, qsizetype pos, TDateTime& t) {
    int h = 0, n = 0, sec = 0, ms = 0;
    if (!digits(s, pos, 2, h) || pos + 2 >= s.size() || s[pos + 2] != QLatin1Char(':') ||
        !digits(s, pos + 3, 2, n))
        return false;
    qsizetype p = pos + 5;
    if (p < s.size()) {
        if (s[p] != QLatin1Char(':') || !digits(s, p + 1, 2, sec)) return false;
        p += 3;
        if (p < s.size()) {
            if (s[p] != QLatin1Char('.') && s[p] != QLatin1Char(',')) return false;
            ++p;
            int scale = 100;
            int count = 0;
            while (p < s.size() && s[p].isDigit()) {
                // Digits count as 100, 10 and 1 ms, so ".25" gives 200 + 50 = 250. Further digits
                // are skipped, not rounded: ".1239" gives 123.
                if (count < 3) ms += s[p].digitValue() * scale;
                scale /= 10;
                ++p;
                ++count;
            }
            // Refuses a separator without digits and any trailing text, such as a zone suffix.
            if (count == 0 || p != s.size()) return false;
        }
    }
    return TryEncodeTime(h, n, sec, ms, t);
}

} // namespace

QString dateTimeToIso(TDateTime value, FieldType type) {
    int y, m, d, h, n, s, ms;
    DecodeDateTime(value, y, m, d, h, n, s, ms);
    const auto within = [](int v, int limit) { return v >= 0 && v < limit; };
    // The buffer has fixed widths, so a wider part would lose its leading digits: year 12345 would
    // become "2345". Such values take the slower string path below.
    if (within(y, 10000) && within(m, 100) && within(d, 100) && within(h, 100) && within(n, 100) &&
        within(s, 100) && within(ms, 1000)) {
        // Written digit by digit: every date and time bound to a statement comes this way.
        char16_t text[24] = u"0000-00-00 00:00:00.000";
        const auto put = [&text](int at, int v, int width) {
            for (int i = width - 1; i >= 0; --i, v /= 10)
                text[at + i] = char16_t(u'0' + v % 10);
        };
        put(0, y, 4);
        put(5, m, 2);
        put(8, d, 2);
        put(11, h, 2);
        put(14, n, 2);
        put(17, s, 2);
        put(20, ms, 3);
        const auto chars = [&text](int at, int count) {
            return QString(reinterpret_cast<const QChar*>(text + at), count);
        };
        if (type == FieldType::Date) return chars(0, 10);
        if (type == FieldType::Time) return chars(11, 12);
        if (h == 0 && n == 0 && s == 0 && ms == 0) return chars(0, 10);
        return chars(0, 23);
    }
    const QString date = QString::number(y).rightJustified(4, QLatin1Char('0')) + QLatin1Char('-') + two(m) +
                         QLatin1Char('-') + two(d);
    const QString time = two(h) + QLatin1Char(':') + two(n) + QLatin1Char(':') + two(s) + QLatin1Char('.') +
                         QString::number(ms).rightJustified(3, QLatin1Char('0'));
    if (type == FieldType::Date) return date;
    if (type == FieldType::Time) return time;
    if (h == 0 && n == 0 && s == 0 && ms == 0) return date;
    return date + QLatin1Char(' ') + time;
}

bool isoToDateTime(QStringView text, TDateTime& value) {
    const QStringView s = text.trimmed();
    int y, m, d;
    if (s.size() >= 10 && digits(s, 0, 4, y) && s[4] == QLatin1Char('-') && digits(s, 5, 2, m) &&
        s[7] == QLatin1Char('-') && digits(s, 8, 2, d)) {
        TDateTime date;
        // Text shaped like a date but naming no real day, such as "2023-02-30", fails here and
        // isn't retried as a time.
        if (!TryEncodeDate(y, m, d, date)) return false;
        if (s.size() == 10) {
            value = date;
            return true;
        }
        if (s[10] != QLatin1Char(' ') && s[10] != QLatin1Char('T')) return false;
        TDateTime t;
        if (!parseTime(s, 11, t)) return false;
        // Before day zero the fraction counts away from zero. For day -1 at 06:00 the result is -1
        // - 0.25 = -1.25; adding would give -0.75, which is 18:00 on day 0.
        value = date < 0 ? date - t : date + t;
        return true;
    }
    TDateTime t;
    if (parseTime(s, 0, t)) {
        value = t;
        return true;
    }
    return false;
}

qz::rtl::Variant numberForField(double value, FieldType type) {
    if (type == FieldType::Currency) {
        // An amount that Currency refuses by throwing is kept as a plain double, so the caller
        // still gets a value.
        try {
            return qz::rtl::Variant(qz::rtl::Currency::fromDouble(value));
        } catch (const qz::rtl::Exception&) {
            return qz::rtl::Variant(value);
        }
    }
    return qz::rtl::Variant(value);
}

} // namespace qz::db
