/*
 * Converts between TDateTime and calendar fields, Qt's date classes and the system clock. Decoding
 * passes through split, which rounds to whole milliseconds and separates days from time of day;
 * combine is its counterpart and joins the two again. Calendar arithmetic runs on day counts from
 * 1970-01-01, shifted by kEpochOffset to the 1899-12-30 origin. Date and Time are both taken from
 * Now, which keeps the second of its last zone lookup in a static atomic, the only state shared
 * between calls.
 */
#include "platform/rtl/datetime.h"

#include "platform/rtl/exceptions.h"

#include <QDateTime>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <ctime>

namespace qz::rtl {

namespace {

// Days from 1970-01-01 to the civil date and back (proleptic Gregorian calendar).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end and month lengths follow one
    // formula. 1970-01-01 becomes year 1969: era 4, yoe 369, doy 306 and doe 135080, and 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // An era is 400 years or 146097 days. The offset for negative years makes the division round
    // down, which keeps yoe within 0 to 399.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

void civilFromDays(qint64 z, int& year, int& month, int& day) {
    // Reverses daysFromCivil: the shift moves the origin to 0000-03-01.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Removes the leap days from the day count before dividing by 365; without this the last days
    // of an era would land in the wrong year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // January and February belong to the previous March-based year, hence the added one.
    year = static_cast<int>(static_cast<qint64>(yoe) + era * 400 + (month <= 2));
}

// 1899-12-30 counted from 1970-01-01.
constexpr qint64 kEpochOffset = -25569;

// Whole days (toward zero) and milliseconds into the day, after rounding to milliseconds.
// NaN, infinities and values whose milliseconds do not fit 64 bits raise EConvertError.
void split(TDateTime value, qint64& days, qint64& msecs) {
    // 1e11 days are 8.64e18 ms, just below the 64-bit limit of about 9.22e18. The negated
    // comparison also catches NaN.
    constexpr double kMaxDays = 1e11;
    if (!(std::fabs(value) <= kMaxDays))
        throw EConvertError(QStringLiteral("Invalid date/time value: %1").arg(value));
    // Rounding comes before the split, so a time that rounds up to midnight carries into the day
    // count.
    const qint64 total = std::llround(value * kMSecsPerDay);
    days = total / kMSecsPerDay;
    // The magnitude is used because the time runs forward for negative values too: -1.25 gives
    // -108000000 ms, that is day -1 and 21600000 ms, or 06:00.
    msecs = (total < 0 ? -total : total) % kMSecsPerDay;
}

TDateTime combine(double date, double time) {
    return date >= 0 ? date + time : date - time;
}

} // namespace

bool IsLeapYear(int year) {
    return (year % 4 == 0) && (year % 100 != 0 || year % 400 == 0);
}

// Returns 0 for a month outside 1 to 12.
int DaysInAMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInAMonth(year, month))
        return false;
    // Subtracting the negative offset adds 25569, so 1970-01-01 encodes as 25569. result is
    // written only for a valid date.
    result = static_cast<double>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) - kEpochOffset);
    return true;
}

bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result) {
    if (hour < 0 || hour >= 24 || min < 0 || min >= 60 || sec < 0 || sec >= 60 || msec < 0 || msec >= 1000)
        return false;
    // The sum is at most 86399999 and fits an int; the result stays below 1, and 12:00 gives 0.5.
    result = static_cast<double>(((hour * 60 + min) * 60 + sec) * 1000 + msec) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime r;
    if (!TryEncodeDate(year, month, day, r))
        throw EConvertError(QStringLiteral("Invalid argument to date encode"));
    return r;
}

TDateTime EncodeTime(int hour, int min, int sec, int msec) {
    TDateTime r;
    if (!TryEncodeTime(hour, min, sec, msec, r))
        throw EConvertError(QStringLiteral("Invalid argument to time encode"));
    return r;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    qint64 days, msecs;
    split(value, days, msecs);
    civilFromDays(days + kEpochOffset, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec) {
    qint64 days, msecs;
    split(value, days, msecs);
    msec = static_cast<int>(msecs % 1000);
    const int secs = static_cast<int>(msecs / 1000);
    sec = secs % 60;
    min = secs / 60 % 60;
    hour = secs / 3600;
}

void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec) {
    // Both calls split the same value with the same rounding, so a time rounded up to midnight
    // comes with the following day.
    DecodeDate(value, year, month, day);
    DecodeTime(value, hour, min, sec, msec);
}

// The remainder is negative for days before the origin, and adding 7 corrects that. Day -1 gives
// (-1 + 13) % 7 + 1 = 6, a Friday.
int DayOfWeek(TDateTime value) {
    qint64 days, msecs;
    split(value, days, msecs);
    // 1899-12-30 was a Saturday (7).
    return static_cast<int>(((days % 7) + 7 + 6) % 7) + 1;
}

double datePart(TDateTime value) {
    qint64 days, msecs;
    split(value, days, msecs);
    return static_cast<double>(days);
}

double timePart(TDateTime value) {
    qint64 days, msecs;
    split(value, days, msecs);
    return static_cast<double>(msecs) / kMSecsPerDay;
}

// QDateTime::currentDateTime() looks at the system's zone file at every call; a booking asks
// for the time a dozen times. The zone is looked up again once a second, so a change of the
// system's zone still shows within that second.
TDateTime Now() {
    timespec now{};
    tm local{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) return fromQDateTime(QDateTime::currentDateTime());
    static std::atomic<qint64> zoneSecond{-1};
    // localtime_r need not reread the zone by itself, so tzset() has to run first. The atomic
    // exchange lets a caller see whether the current second was already handled, without a lock.
    if (zoneSecond.exchange(qint64(now.tv_sec)) != qint64(now.tv_sec)) tzset();
    if (!localtime_r(&now.tv_sec, &local)) return fromQDateTime(QDateTime::currentDateTime());
    // A leap second counts as the last second of its minute.
    const QTime time(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1000000));
    // tm counts years from 1900 and months from 0, while QDate takes the full year and months from
    // 1.
    return combine(fromQDate(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday)), fromQTime(time));
}
// Date and Time read the clock separately, so a pair of calls can straddle midnight. Code that
// needs matching parts should split one Now() result with datePart and timePart.
TDateTime Date() {
    return datePart(Now());
}
TDateTime Time() {
    return timePart(Now());
}

TDateTime IncMonth(TDateTime value, int months) {
    int y, m, d;
    DecodeDate(value, y, m, d);
    // Counts months from year 0, so carrying across years is plain division. 2024-01-31 plus one
    // month gives index 24289: year 2024, month 2, and day 31 is cut to 29.
    qint64 index = qint64(y) * 12 + (m - 1) + months;
    // Rounds down for a negative index too, which keeps month within 1 to 12.
    const qint64 year = index >= 0 ? index / 12 : (index - 11) / 12;
    const int month = static_cast<int>(index - year * 12) + 1;
    const int day = qMin(d, DaysInAMonth(static_cast<int>(year), month));
    // Raises EConvertError when the shifted date leaves the years 1 to 9999.
    const TDateTime date = EncodeDate(static_cast<int>(year), month, day);
    return combine(date, timePart(value));
}

QDateTime toQDateTime(TDateTime value) {
    int y, m, d, h, n, s, z;
    DecodeDateTime(value, y, m, d, h, n, s, z);
    return QDateTime(QDate(y, m, d), QTime(h, n, s, z));
}

TDateTime fromQDate(const QDate& value) {
    if (!value.isValid()) return 0;
    // The difference of Julian day numbers is the count of days since the origin: 1900-01-01 gives
    // 2.
    return static_cast<double>(value.toJulianDay() - QDate(1899, 12, 30).toJulianDay());
}

TDateTime fromQTime(const QTime& value) {
    if (!value.isValid()) return 0;
    return static_cast<double>(value.msecsSinceStartOfDay()) / kMSecsPerDay;
}

TDateTime fromQDateTime(const QDateTime& value) {
    if (!value.isValid()) return 0;
    // A TDateTime carries no zone, so values in UTC or another zone are first turned into the
    // local clock reading.
    const QDateTime local = value.timeSpec() == Qt::LocalTime ? value : value.toLocalTime();
    return combine(fromQDate(local.date()), fromQTime(local.time()));
}

} // namespace qz::rtl
