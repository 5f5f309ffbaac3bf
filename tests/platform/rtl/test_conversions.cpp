/*
 * Checks how text becomes numbers, currency, booleans, dates and times, mostly under German-style
 * settings. Conversions come in up to three shapes: one that raises EConvertError with the text in
 * its message, a Try variant that returns false, and a Def variant that returns a fallback. The
 * tests pair a table of accepted texts with a list of rejected ones, then check the exact message.
 * The settings object decides the separators, the date order and the century of short years, so
 * tests that need other rules change a copy. Expected dates and times are built with the encode
 * functions, which therefore have to be right first.
 */
#include "platform/rtl/conversions.h"

#include "rtl_test_util.h"

#include <QDate>
#include <cmath>
#include <limits>

using namespace qz::rtl;

namespace {

// Built on first use and then shared by the tests below as a const reference; a test that needs
// other separators has to copy it. The cases rely on a decimal comma, a dot between date parts and
// a colon between time parts.
const FormatSettings& german() {
    static const FormatSettings fs = FormatSettings::toolDefaults();
    return fs;
}

} // namespace

TEST(StrToInt, AcceptsDelphiIntegerTexts) {
    // Hex digits fill the 32-bit pattern, so $FFFFFFFF reads as -1 instead of overflowing. A minus
    // sign goes before the prefix and negates the result: -$10 gives -16. Leading blanks and tabs
    // are skipped, and leading zeros do not switch to octal.
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"123", 123},
        {"  42", 42},
        {"\t7", 7},
        {"-7", -7},
        {"+7", 7},
        {"$FF", 255},
        {"0x1f", 31},
        {"X10", 16},
        {"$FFFFFFFF", -1},
        {"-$10", -16},
        {"007", 7},
        {"2147483647", std::numeric_limits<int>::max()},
        {"-2147483648", std::numeric_limits<int>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToInt(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(StrToInt, RejectsWithTheSystemMessage) {
    // Blanks are accepted in front but not behind, so "42 " fails. The range ends are exact:
    // 2147483648 is one too many, and $100000000 needs a 33rd bit. A bare sign or prefix without
    // digits is no number either.
    for (const char* text : {"", " ", "42 ", "abc", "1.5", "1,5", "2147483648", "-2147483649", "$100000000",
                             "12a", "--1", "$", "0x", "+"}) {
        // An arbitrary start value that none of the texts could produce, so a write to the target
        // on failure would show up.
        int v = 99;
        EXPECT_FALSE(TryStrToInt(QString::fromLatin1(text), v)) << text;
        EXPECT_EQ(v, 99) << "a failed parse leaves the target alone";
    }
    QZ_EXPECT_RAISES(StrToInt(QStringLiteral("abc")), EConvertError, "'abc' is not a valid integer value");
    EXPECT_EQ(StrToIntDef(QStringLiteral("x"), 5), 5);
    EXPECT_EQ(StrToIntDef(QStringLiteral("6"), 5), 6);
}

TEST(StrToInt64, FullRange) {
    EXPECT_EQ(StrToInt64(QStringLiteral("9223372036854775807")), std::numeric_limits<qint64>::max());
    EXPECT_EQ(StrToInt64(QStringLiteral("-9223372036854775808")), std::numeric_limits<qint64>::min());
    EXPECT_EQ(StrToInt64(QStringLiteral("$FFFFFFFFFFFFFFFF")), -1);
    // Eight hex digits fit into 64 bits with room to spare, so the value stays positive here,
    // while StrToInt reads the same text as -1.
    EXPECT_EQ(StrToInt64(QStringLiteral("$FFFFFFFF")), 4294967295LL);
    // One above the largest qint64: overflow counts as a failed parse and yields the default, not
    // a wrapped or clamped number.
    EXPECT_EQ(StrToInt64Def(QStringLiteral("9223372036854775808"), -3), -3);
    QZ_EXPECT_RAISES(StrToInt64(QStringLiteral("1e3")), EConvertError, "'1e3' is not a valid integer value");
}

TEST(StrToFloat, UsesTheDecimalSeparatorOfTheSettings) {
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {"1,5", 1.5}, {" 1,5 ", 1.5}, {"-0,25", -0.25}, {"1e3", 1000}, {"1,5E-2", 0.015},
        {",5", 0.5},  {"5,", 5},      {"+2", 2},        {"1e-400", 0}, {"0,1", 0.1},
    };
    // The comparison is exact, without a tolerance, so parsing has to produce the very double that
    // the compiler makes of the literal. Too small a number such as 1e-400 becomes 0 and still
    // counts as valid.
    for (const auto& c : cases)
        EXPECT_EQ(StrToFloat(QString::fromLatin1(c.text), german()), c.value) << c.text;
    EXPECT_TRUE(std::isinf(StrToFloat(QStringLiteral("-INF"), german())));
    EXPECT_TRUE(std::isnan(StrToFloat(QStringLiteral("nan"), german())));

    // Overflow is an error although underflow is not: 1e400 fails. Thousand separators are not
    // skipped, so "1.000,5" is refused, and an exponent needs digits on both sides of the e.
    for (const char* text : {"1.5", "1.000,5", "abc", "", " ", "e5", "1e", "1,5,5", "1e400", "1 5", "--1"}) {
        double v;
        EXPECT_FALSE(TryStrToFloat(QString::fromLatin1(text), v, german())) << text;
    }
    QZ_EXPECT_RAISES(StrToFloat(QStringLiteral("x"), german()), EConvertError,
                     "'x' is not a valid floating point value");
    EXPECT_EQ(StrToFloatDef(QStringLiteral("x"), 2.5, german()), 2.5);

    // Changing the decimal separator in the copy swaps the roles: the dot now parses and the
    // comma, valid above, is refused.
    FormatSettings english = german();
    english.decimalSeparator = QLatin1Char('.');
    EXPECT_EQ(StrToFloat(QStringLiteral("1.5"), english), 1.5);
    double v;
    EXPECT_FALSE(TryStrToFloat(QStringLiteral("1,5"), v, english));
}

TEST(StrToCurr, ReadsDecimalsExactlyAndRoundsHalvesToEven) {
    // raw counts ten-thousandths. 1,00005 is 10000.5 of them and goes to the even 10000, 1,00015
    // is 10001.5 and goes to 10002, and 1,00025 is 10002.5 and also goes to 10002. Reading through
    // a double would blur these ties and could not hold the 19 digits of the two extreme values.
    const struct {
        const char* text;
        qint64 raw;
    } cases[] = {
        {"1,5", 15000},
        {"1,00005", 10000},
        {"1,00015", 10002},
        {"1,00025", 10002},
        {"-1,00015", -10002},
        {"0,000051", 1},
        {"0,00004", 0},
        {"1,5e2", 1500000},
        {"12e-4", 12},
        {"0", 0},
        {"922337203685477,5807", std::numeric_limits<qint64>::max()},
        {"-922337203685477,5808", std::numeric_limits<qint64>::min()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToCurr(QString::fromLatin1(c.text), german()).raw, c.raw) << c.text;
    Currency v;
    // A single raw unit above the maximum must fail, not wrap to a negative amount.
    EXPECT_FALSE(TryStrToCurr(QStringLiteral("922337203685477,5808"), v, german()));
    // StrToFloat accepts INF, but a scaled integer has no way to hold it.
    EXPECT_FALSE(TryStrToCurr(QStringLiteral("INF"), v, german()));
    QZ_EXPECT_RAISES(StrToCurr(QStringLiteral("1.5"), german()), EConvertError,
                     "'1.5' is not a valid floating point value");
}

TEST(StrToBool, NamesAndNumbers) {
    // The names match in either case. Other texts are read as numbers with the decimal separator
    // of the settings, and a value other than zero means true, hence "2,5" and "-1".
    const struct {
        const char* text;
        bool value;
    } cases[] = {{"True", true}, {"true", true}, {"FALSE", false}, {"1", true},
                 {"0", false},   {"-1", true},   {"2,5", true}};
    for (const auto& c : cases)
        EXPECT_EQ(StrToBool(QString::fromLatin1(c.text), german()), c.value) << c.text;
    QZ_EXPECT_RAISES(StrToBool(QStringLiteral("yes"), german()), EConvertError,
                     "'yes' is not a valid boolean value");
    EXPECT_TRUE(StrToBoolDef(QString(), true, german()));
}

TEST(StrToDate, FollowsTheShortDateOrder) {
    // A date without a year, such as "1.2", takes the current one, so the expected value can only
    // be computed at run time.
    const int year = QDate::currentDate().year();
    const struct {
        const char* text;
        int y, m, d;
    } cases[] = {
        {"24.12.2023", 2023, 12, 24}, {" 1.2.2020", 2020, 2, 1}, {"24.12.2023 ", 2023, 12, 24},
        {"29.02.2024", 2024, 2, 29},  {"1.2", year, 2, 1},       {"24.12.2023.", 2023, 12, 24},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToDate(QString::fromLatin1(c.text), german()), EncodeDate(c.y, c.m, c.d)) << c.text;

    // A closing separator is accepted after a full date ("24.12.2023.") but not after day and
    // month alone ("1.2."). A time behind the date is refused here; StrToDateTime is the one that
    // takes it.
    for (const char* text :
         {"31.02.2020", "2020-01-01", "24.12.2023x", "24", "", "24.12.2023 10:00", "0.1.2020", "1.2."}) {
        TDateTime v;
        EXPECT_FALSE(TryStrToDate(QString::fromLatin1(text), v, german())) << text;
    }
    QZ_EXPECT_RAISES(StrToDate(QStringLiteral("31.02.2020"), german()), EConvertError,
                     "'31.02.2020' is not a valid date");

    // The format supplies only the order of the parts. The separator comes from its own field,
    // which is why a format written with slashes reads a text written with hyphens.
    FormatSettings ymd = german();
    ymd.shortDateFormat = QStringLiteral("yyyy/mm/dd");
    ymd.dateSeparator = QLatin1Char('-');
    EXPECT_EQ(StrToDate(QStringLiteral("2023-12-24"), ymd), EncodeDate(2023, 12, 24));
    FormatSettings mdy = german();
    // The quoted word starts with a D. The search for the order has to skip quoted text, or it
    // would take the day to come first and refuse 12/24/2023.
    mdy.shortDateFormat = QStringLiteral("'Datum' mm/dd/yyyy");
    mdy.dateSeparator = QLatin1Char('/');
    EXPECT_EQ(StrToDate(QStringLiteral("12/24/2023"), mdy), EncodeDate(2023, 12, 24));
}

TEST(StrToDate, TwoDigitYearsUseTheCenturyWindow) {
    FormatSettings fs = german();
    const int year = QDate::currentDate().year();
    // First year of the hundred-year window in which two-digit years are placed. With a pivot of
    // 1974, 24 first gives 1924, which lies before the pivot and moves to 2024, while 74 stays
    // 1974.
    const int pivot = year - fs.twoDigitYearCenturyWindow;
    for (int yy : {0, 24, 49, 50, 74, 80, 99}) {
        int expected = pivot - pivot % 100 + yy;
        if (expected < pivot) expected += 100;
        int y, m, d;
        // Padding to two digits matters: 0 has to arrive as "00" to be read as a short year.
        DecodeDate(StrToDate(QStringLiteral("1.1.%1").arg(yy, 2, 10, QLatin1Char('0')), fs), y, m, d);
        EXPECT_EQ(y, expected) << yy;
        EXPECT_GE(y, pivot);
        EXPECT_LT(y, pivot + 100);
    }
    // A window of zero switches the sliding off and uses the current century: in 2024, 05 becomes
    // 2024 - 24 + 5 = 2005.
    fs.twoDigitYearCenturyWindow = 0;
    int y, m, d;
    DecodeDate(StrToDate(QStringLiteral("1.1.05"), fs), y, m, d);
    EXPECT_EQ(y, year - year % 100 + 5);
    DecodeDate(StrToDate(QStringLiteral("1.1.0099"), fs), y, m, d);
    EXPECT_EQ(y, 99) << "four digits are taken as written";
}

TEST(StrToTime, HoursMinutesSecondsAndAmPm) {
    // Digits after the seconds are a decimal fraction, so ",5" means 500 milliseconds, not 5. With
    // an AM or PM marker 12 is the start of the half day: 12:00 am is hour 0 and 12:15 PM stays
    // 12.
    const struct {
        const char* text;
        int h, n, s, z;
    } cases[] = {
        {"12:30", 12, 30, 0, 0},     {"12:30:15", 12, 30, 15, 0}, {"7:05:09,250", 7, 5, 9, 250},
        {"7:05:09,5", 7, 5, 9, 500}, {"1:00 PM", 13, 0, 0, 0},    {"12:00 am", 0, 0, 0, 0},
        {"12:15 PM", 12, 15, 0, 0},  {"12", 12, 0, 0, 0},         {" 8 : 15 ", 8, 15, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StrToTime(QString::fromLatin1(c.text), german()), EncodeTime(c.h, c.n, c.s, c.z)) << c.text;
    // A marker limits the hour to 1 through 12, which rules out both 13:00 PM and 0:30 AM. A
    // fourth digit in the milliseconds is refused, not rounded away.
    for (const char* text : {"25:00", "12:60", "13:00 PM", "0:30 AM", "12:", "abc", "12:00:00,1234", ""}) {
        TDateTime v;
        EXPECT_FALSE(TryStrToTime(QString::fromLatin1(text), v, german())) << text;
    }
    QZ_EXPECT_RAISES(StrToTime(QStringLiteral("25:00"), german()), EConvertError,
                     "'25:00' is not a valid time");
}

TEST(StrToDateTime, DateTimeOrEither) {
    const TDateTime date = EncodeDate(2023, 12, 24);
    EXPECT_EQ(StrToDateTime(QStringLiteral("24.12.2023 18:30:00"), german()),
              date + EncodeTime(18, 30, 0, 0));
    EXPECT_EQ(StrToDateTime(QStringLiteral("24.12.2023"), german()), date);
    // A time alone has day number 0, so the result is the bare fraction.
    EXPECT_EQ(StrToDateTime(QStringLiteral("18:30"), german()), EncodeTime(18, 30, 0, 0));
    // The message quotes the whole text even though only the time part is wrong.
    QZ_EXPECT_RAISES(StrToDateTime(QStringLiteral("24.12.2023 25:00"), german()), EConvertError,
                     "'24.12.2023 25:00' is not a valid date and time");
    EXPECT_EQ(StrToDateTimeDef(QStringLiteral("kaputt"), 7.0, german()), 7.0);
    // Before 1899-12-30 the time counts forward from midnight of the (negative) date.
    EXPECT_EQ(StrToDateTime(QStringLiteral("29.12.1899 06:00"), german()), -1.25);
}
