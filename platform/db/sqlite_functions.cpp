#include "platform/db/sqlite_functions.h"

#include "platform/db/collation.h"
#include "platform/db/db_error.h"
#include "platform/db/value_codec.h"
#include "platform/rtl/datetime.h"

#include <QString>
#include <cmath>
#include <cstring>
#include <sqlite3.h>

namespace qz::db {

using namespace qz::rtl;

namespace {

const Collation* collationOf(sqlite3_context* ctx) {
    return static_cast<const Collation*>(sqlite3_user_data(ctx));
}

QString argText(sqlite3_value* v) {
    const void* p = sqlite3_value_text16(v);
    const int bytes = sqlite3_value_bytes16(v);
    return p ? QString(static_cast<const QChar*>(p), bytes / 2) : QString();
}

void resultText(sqlite3_context* ctx, const QString& s) {
    sqlite3_result_text16(ctx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
}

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
    resultText(ctx, collationOf(ctx)->toLower(argText(argv[0])));
}

void fnUpper(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, collationOf(ctx)->toUpper(argText(argv[0])));
}

// like(pattern, text [, escape]): the LIKE operator.
void fnLike(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    QChar esc;
    if (argc == 3) {
        const QString e = argText(argv[2]);
        if (e.size() != 1)
            return sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
        esc = e[0];
    }
    sqlite3_result_int(ctx, collationOf(ctx)->like(argText(argv[0]), argText(argv[1]), esc) ? 1 : 0);
}

bool plainAscii(const unsigned char* p, int n) {
    for (int i = 0; i < n; ++i) {
        const unsigned char u = p[i];
        if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == ' '))
            return false;
    }
    return true;
}

int collateNoCase(void* user, int n1, const void* p1, int n2, const void* p2) {
    const auto* a = static_cast<const unsigned char*>(p1);
    const auto* b = static_cast<const unsigned char*>(p2);
    const Collation* c = static_cast<const Collation*>(user);
    // Letters, digits and blanks only: the same order as the collator, without converting.
    if (c->hasAsciiFastPath() && plainAscii(a, n1) && plainAscii(b, n2)) {
        const int n = std::min(n1, n2);
        for (int i = 0; i < n; ++i) {
            unsigned char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z') x += 32;
            if (y >= 'A' && y <= 'Z') y += 32;
            if (x != y) return x < y ? -1 : 1;
        }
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
    resultText(ctx, argText(argv[0]).left(std::max(0, sqlite3_value_int(argv[1]))));
}
void fnRight(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    resultText(ctx, argText(argv[0]).right(std::max(0, sqlite3_value_int(argv[1]))));
}
void fnSpace(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const int n = std::clamp(sqlite3_value_int(argv[0]), 0, 1 << 20);
    resultText(ctx, QString(n, QLatin1Char(' ')));
}
void fnRepeat(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const QString s = argText(argv[0]);
    const int n = std::max(0, sqlite3_value_int(argv[1]));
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
    const int start = argc == 3 ? std::max(1, sqlite3_value_int(argv[2])) : 1;
    const qsizetype p = argText(argv[1]).indexOf(argText(argv[0]), start - 1);
    sqlite3_result_int64(ctx, p < 0 ? 0 : p + 1);
}

enum class Part { Year, Month, Day, Hour, Minute, Second, DayOfWeek };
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
    QString n = name.trimmed().toUpper();
    if (n.startsWith(QLatin1String("SQL_TSI_"))) n = n.mid(8);
    static const char* const names[] = {"FRAC_SECOND", "SECOND", "MINUTE",  "HOUR", "DAY",
                                        "WEEK",        "MONTH",  "QUARTER", "YEAR"};
    for (int i = 0; i < 9; ++i)
        if (n == QLatin1String(names[i])) return i;
    return -1;
}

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
    try {
        resultText(ctx, dateTimeToIso(addInterval(t, code, sqlite3_value_int64(argv[1]))));
    } catch (const qz::rtl::Exception& e) {
        sqlite3_result_error(ctx, e.what(), -1);
    }
}

void fnTimestampDiff(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const int code = intervalCode(argText(argv[0]));
    if (code < 0) return sqlite3_result_error(ctx, "TIMESTAMPDIFF: unknown interval", -1);
    TDateTime a, b;
    if (!argDate(argv[1], a) || !argDate(argv[2], b))
        return sqlite3_result_error(ctx, "TIMESTAMPDIFF: invalid date", -1);
    const double days = b - a;
    double r;
    switch (code) {
    case 0:
        r = days * kMSecsPerDay;
        break;
    case 1:
        r = days * kSecsPerDay;
        break;
    case 2:
        r = days * kMinsPerDay;
        break;
    case 3:
        r = days * kHoursPerDay;
        break;
    case 4:
        r = days;
        break;
    case 5:
        r = days / 7;
        break;
    default: {
        int y1, m1, d1, y2, m2, d2;
        DecodeDate(a, y1, m1, d1);
        DecodeDate(b, y2, m2, d2);
        qint64 months = qint64(y2 - y1) * 12 + (m2 - m1);
        if (months > 0 && d2 < d1) --months;
        if (months < 0 && d2 > d1) ++months;
        r = code == 6 ? months : code == 7 ? months / 3 : months / 12;
        break;
    }
    }
    sqlite3_result_int64(ctx, qint64(std::trunc(r + (r >= 0 ? 1e-9 : -1e-9))));
}

void fnTruncate(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    if (anyNull(argc, argv)) return sqlite3_result_null(ctx);
    const double x = sqlite3_value_double(argv[0]);
    const int d = std::clamp(sqlite3_value_int(argv[1]), -15, 15);
    const double f = std::pow(10.0, d);
    sqlite3_result_double(ctx, std::trunc(x * f) / f);
}

void check(sqlite3* db, int rc, const char* what) {
    if (rc != SQLITE_OK)
        throw EDatabaseError(QStringLiteral("Registering the SQL function %1 failed: %2")
                                 .arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))),
                             rc);
}

} // namespace

void registerSqliteFunctions(sqlite3* db, const Collation* collation) {
    void* user = const_cast<Collation*>(collation);
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    const int nondet = SQLITE_UTF8;
    struct F {
        const char* name;
        int argc;
        int flags;
        void (*fn)(sqlite3_context*, int, sqlite3_value**);
    };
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
    };
    for (const F& f : funcs)
        check(db,
              sqlite3_create_function_v2(db, f.name, f.argc, f.flags, user, f.fn, nullptr, nullptr, nullptr),
              f.name);
    check(db,
          sqlite3_create_collation_v2(db, kSqliteNoCaseCollation, SQLITE_UTF8, user, collateNoCase, nullptr),
          kSqliteNoCaseCollation);
}

} // namespace qz::db
