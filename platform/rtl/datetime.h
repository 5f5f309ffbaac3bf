// TDateTime: days since 1899-12-30 as a double, the time of day as the fraction.
// As on the Windows system, a negative value counts its date part toward zero and its time
// part from midnight forward: -1.25 is 1899-12-29 06:00.
// Dates run from 0001-01-01 to 9999-12-31; encoding outside that raises EConvertError, and so
// does decoding NaN, an infinity or a value beyond 1e11 days.
#pragma once

#include <QtGlobal>

class QDate;
class QDateTime;
class QTime;

namespace qz::rtl {

using TDateTime = double;

constexpr int kHoursPerDay = 24;
constexpr int kMinsPerDay = 24 * 60;
constexpr int kSecsPerDay = 24 * 60 * 60;
constexpr qint64 kMSecsPerDay = qint64(kSecsPerDay) * 1000;

bool IsLeapYear(int year);
int DaysInAMonth(int year, int month);

// Raise EConvertError "Invalid argument to date encode" / "Invalid argument to time encode".
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int min, int sec, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int min, int sec, int msec, TDateTime& result);

// The value is first rounded to whole milliseconds, so 23:59:59.9996 decodes as the next day.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& min, int& sec, int& msec);
void DecodeDateTime(TDateTime value, int& year, int& month, int& day, int& hour, int& min, int& sec,
                    int& msec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Local wall-clock time.
TDateTime Now();
TDateTime Date();
TDateTime Time();

// Adds months keeping the day when the target month has it, else its last day; keeps the time.
TDateTime IncMonth(TDateTime value, int months = 1);

// Date part (toward zero) and time part (fraction, always >= 0).
double datePart(TDateTime value);
double timePart(TDateTime value);

// Local time; an invalid QDateTime/QDate gives 0 and an invalid QTime 0.
QDateTime toQDateTime(TDateTime value);
TDateTime fromQDateTime(const QDateTime& value);
TDateTime fromQDate(const QDate& value);
TDateTime fromQTime(const QTime& value);

} // namespace qz::rtl
