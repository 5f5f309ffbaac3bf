/*
 * Checks the date-time number: a double whose whole part counts days from 1899-12-30 and whose
 * fraction is the time of day. Encoding and decoding are tested against each other and against
 * fixed day numbers, then month arithmetic, weekdays and the Qt conversions build on them. Before
 * day 0 the fraction still counts forward from midnight, so such a value is not a plain sum of
 * date and time.
 */
#include "platform/rtl/datetime.h"

#include "rtl_test_util.h"

#include <QDateTime>
#include <limits>

using namespace qz::rtl;

TEST(DateTime, EncodeDateCountsDaysFrom18991230) {
    const struct {
        int y, m, d;
        double days;
    } cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 29, -1}, {1900, 1, 1, 2},         {2000, 1, 1, 36526},
        {2024, 2, 29, 45351}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeDate(c.y, c.m, c.d), c.days) << c.y << "-" << c.m << "-" << c.d;
        int y, m, d;
        DecodeDate(c.days, y, m, d);
        // Packs the three parts into one number, such as 20240229, so that a single comparison
        // covers them.
        EXPECT_EQ(y * 10000 + m * 100 + d, c.y * 10000 + c.m * 100 + c.d);
    }
}

TEST(DateTime, InvalidPartsRaise) {
    // The first tuple fixes the element type, which lets the others be bare braces. Years run from
    // 1 to 9999, and 29 February 2023 fails because that is no leap year.
    for (auto [y, m, d] :
         {std::tuple{2023, 2, 29}, {0, 1, 1}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}, {10000, 1, 1}}) {
        TDateTime r;
        EXPECT_FALSE(TryEncodeDate(y, m, d, r));
    }
    QZ_EXPECT_RAISES(EncodeDate(2023, 2, 29), EConvertError, "Invalid argument to date encode");
    QZ_EXPECT_RAISES(EncodeTime(24, 0, 0, 0), EConvertError, "Invalid argument to time encode");
    QZ_EXPECT_RAISES(EncodeTime(1, 0, 0, 1000), EConvertError, "Invalid argument to time encode");
}

TEST(DateTime, TimeIsTheFraction) {
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    int h, n, s, z;
    // The fraction for 23:59:59.999 has no exact double, so decoding must round to the nearest
    // millisecond; cutting off could give 998.
    DecodeTime(EncodeTime(23, 59, 59, 999), h, n, s, z);
    EXPECT_EQ((std::array{h, n, s, z}), (std::array{23, 59, 59, 999}));
}

TEST(DateTime, NegativeValuesCountTheTimeForward) {
    int y, m, d, h, n, s, z;
    // -1.25 is day -1 plus a quarter day forward, 06:00 on 29 December. Rounding down to -2 would
    // land on the wrong day.
    DecodeDateTime(-1.25, y, m, d, h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h, n}), (std::array{1899, 12, 29, 6, 0}));
    EXPECT_EQ(datePart(-1.25), -1);
    EXPECT_EQ(timePart(-1.25), 0.25);
}

TEST(DateTime, DecodingRoundsToMilliseconds) {
    // Only 0.4 ms before midnight, which rounds up to a full day. The carry has to reach the date
    // as well, or the result would be 24:00 or the start of the old day.
    const TDateTime almostMidnight = EncodeDate(2023, 1, 1) + (kMSecsPerDay - 0.4) / kMSecsPerDay;
    int y, m, d, h, n, s, z;
    DecodeDateTime(almostMidnight, y, m, d, h, n, s, z);
    EXPECT_EQ((std::array{y, m, d, h, n, s, z}), (std::array{2023, 1, 2, 0, 0, 0, 0}));
}

TEST(DateTime, DayOfWeekStartsOnSunday) {
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2); // Monday
    EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 7)), 1); // Sunday
    EXPECT_EQ(DayOfWeek(0), 7);                      // 1899-12-30, a Saturday
    // A negative day number needs care, as the remainder operator in C++ keeps the sign; the day
    // before a Saturday must come out as 6.
    EXPECT_EQ(DayOfWeek(-1), 6);
}

TEST(DateTime, ValuesWithoutADateRaise) {
    const double inf = std::numeric_limits<double>::infinity();
    // 1.1e11 days are about 9.5e18 milliseconds, more than a signed 64-bit integer holds. The 9e10
    // days used below are about 7.8e18 and still fit.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), inf, -inf, 1e300, -1e300, 1.1e11}) {
        int y, m, d, h, n, s, z;
        EXPECT_THROW(DecodeDate(v, y, m, d), EConvertError) << v;
        EXPECT_THROW(DecodeTime(v, h, n, s, z), EConvertError) << v;
        EXPECT_THROW(DayOfWeek(v), EConvertError) << v;
        EXPECT_THROW(datePart(v), EConvertError) << v;
        EXPECT_THROW(toQDateTime(v), EConvertError) << v;
    }
    EXPECT_EQ(datePart(-9e10), -9e10); // far out, but still a count of days
}

TEST(DateTime, IncMonthClampsTheDayAndKeepsTheTime) {
    const TDateTime t = EncodeTime(10, 30, 0, 0);
    // The day is cut to the length of the target month, so 31 January plus one month is 29
    // February in 2024 and 28 February in 2023. Going back 13 months from January 2024 has to
    // cross two year ends and give December 2022.
    const struct {
        TDateTime from;
        int months;
        TDateTime to;
    } cases[] = {
        {EncodeDate(2024, 1, 31), 1, EncodeDate(2024, 2, 29)},
        {EncodeDate(2023, 1, 31), 1, EncodeDate(2023, 2, 28)},
        {EncodeDate(2024, 3, 31), -1, EncodeDate(2024, 2, 29)},
        {EncodeDate(2023, 11, 15), 3, EncodeDate(2024, 2, 15)},
        {EncodeDate(2024, 1, 15), -13, EncodeDate(2022, 12, 15)},
        {EncodeDate(2024, 5, 5), 0, EncodeDate(2024, 5, 5)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IncMonth(c.from + t, c.months), c.to + t);
    EXPECT_EQ(IncMonth(EncodeDate(2024, 1, 31)), EncodeDate(2024, 2, 29));
    // One month before the first valid date is year 0, which raises instead of being clamped.
    EXPECT_THROW(IncMonth(EncodeDate(1, 1, 1), -1), EConvertError);
}

TEST(DateTime, QtConversionsRoundTrip) {
    const TDateTime v = EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16);
    const QDateTime q(QDate(2024, 2, 29), QTime(13, 14, 15, 16));
    EXPECT_EQ(toQDateTime(v), q);
    EXPECT_EQ(fromQDateTime(q), v);
    EXPECT_EQ(fromQDate(QDate(1899, 12, 30)), 0);
    EXPECT_EQ(fromQTime(QTime(18, 0)), 0.75);
    // An invalid QDateTime maps to 0, the same number as midnight on 1899-12-30.
    EXPECT_EQ(fromQDateTime(QDateTime()), 0);
    // toUTC keeps the instant but changes the clock reading, so the value has to go back to local
    // time before its parts are taken.
    EXPECT_EQ(fromQDateTime(q.toUTC()), v) << "a UTC time is read as local wall-clock time";
}

TEST(DateTime, NowDateAndTimeAreLocal) {
    const QDateTime before = QDateTime::currentDateTime();
    const TDateTime now = Now();
    const QDateTime after = QDateTime::currentDateTime();
    // Two readings around the call bracket the result, so no fixed clock is needed.
    EXPECT_GE(now, fromQDateTime(before));
    EXPECT_LE(now, fromQDateTime(after));
    EXPECT_EQ(Date(), std::floor(Date()));
    EXPECT_GE(Time(), 0);
    EXPECT_LT(Time(), 1);
}
