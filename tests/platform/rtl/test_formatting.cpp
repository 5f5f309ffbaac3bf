/*
 * Checks how numbers, currency, dates and argument lists become text. FloatToStr and FloatToStrF
 * use fixed layouts, FormatFloat and FormatDateTime follow a pattern, and Format fills percent
 * specifiers from a list of Variants. Separators, names and the currency layout come from a
 * settings object, German-style in most tests. Expected values show decimal rounding with halves
 * away from zero, unlike the ties to even in Currency arithmetic. Texts with umlauts or a euro
 * sign are read as UTF-8, since fromLatin1 would garble them.
 */
#include "platform/rtl/formatting.h"

#include "platform/rtl/conversions.h"
#include "rtl_test_util.h"

#include <cmath>
#include <limits>

using namespace qz::rtl;

namespace {

const FormatSettings& german() {
    static const FormatSettings fs = FormatSettings::toolDefaults();
    return fs;
}

// Starts from default-constructed settings, not from the tool defaults, and returns a fresh object
// per call. The names are set as well, because weekday and month texts come from the settings too.
FormatSettings english() {
    FormatSettings fs;
    fs.thousandSeparator = QLatin1Char(',');
    fs.decimalSeparator = QLatin1Char('.');
    fs.dateSeparator = QLatin1Char('/');
    fs.setEnglishNames();
    return fs;
}

} // namespace

TEST(FloatToStr, ShortestOf15SignificantDigits) {
    // At most 15 significant digits are written, which hides binary noise: 0.1 + 0.2 prints as
    // 0,3. Values with more than 15 digits before the comma change to the exponent form, so 1e15
    // does and 123456789012345 does not. On the small side 0.00001 is still written out and
    // 0.000001 is not.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1.5, "1,5"},
        {-1.5, "-1,5"},
        {100, "100"},
        {0.1, "0,1"},
        {0.1 + 0.2, "0,3"},
        {1.0 / 3, "0,333333333333333"},
        {2.0 / 3, "0,666666666666667"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1234567890123456.0, "1,23456789012346E15"},
        {0.00001, "0,00001"},
        {0.000001, "1E-6"},
        {1.5e-7, "1,5E-7"},
        {-2.5e20, "-2,5E20"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToStr(c.value, german()), QString::fromUtf8(c.text)) << c.text;
    EXPECT_EQ(FloatToStr(1.5, english()), QStringLiteral("1.5"));
}

TEST(FloatToStr, ReadsBackWithStrToFloat) {
    // None of these values needs more than 15 significant digits, so the text loses nothing and
    // the exact comparison can hold.
    for (double v : {0.1, 0.333333333333333, 123.456, -9.87654321e-12, 5e300, 1e-300, 999999999999999.0})
        EXPECT_EQ(StrToFloat(FloatToStr(v, german()), german()), v);
}

TEST(FloatToStrF, Formats) {
    EXPECT_EQ(FloatToStrF(1234.5678, ffFixed, 15, 2, german()), QStringLiteral("1234,57"));
    EXPECT_EQ(FloatToStrF(1234.5678, ffNumber, 15, 2, german()), QStringLiteral("1.234,57"));
    EXPECT_EQ(FloatToStrF(1234.5678, ffCurrency, 15, 2, german()), QStringLiteral("1.234,57 €"));
    EXPECT_EQ(FloatToStrF(-1234.5, ffCurrency, 15, 2, german()), QStringLiteral("-1.234,50 €"));
    // In the exponent format the first number counts significant digits and the second is the
    // least width of the exponent. Four digits of 1234.5 give 1,235, and the exponent 3 is padded
    // to 03; with 0 in the next line it stays unpadded.
    EXPECT_EQ(FloatToStrF(1234.5, ffExponent, 4, 2, german()), QStringLiteral("1,235E+03"));
    EXPECT_EQ(FloatToStrF(0.0012, ffExponent, 3, 0, german()), QStringLiteral("1,20E-3"));
    // In the general format the precision is the total of significant digits, so six digits leave
    // two after the comma here.
    EXPECT_EQ(FloatToStrF(1234.5678, ffGeneral, 6, 0, german()), QStringLiteral("1234,57"));
    // The value rounds to zero, and the minus sign has to go with it; "-0,00" would be wrong.
    EXPECT_EQ(FloatToStrF(-0.001, ffFixed, 15, 2, german()), QStringLiteral("0,00"));
    EXPECT_EQ(FloatToStrF(5, ffFixed, 15, 0, german()), QStringLiteral("5"));
}

TEST(FloatToStrF, CurrencyFormatsFollowTheSettings) {
    FormatSettings fs = german();
    fs.currencyString = QStringLiteral("$");
    // Positive and negative amounts use separate layout codes, which place the symbol, a blank,
    // the sign or parentheses. The negative code replaces the whole layout: with 3 and 12 the
    // symbol stands behind a positive amount but in front of a negative one.
    const struct {
        int positive, negative;
        const char* pos;
        const char* neg;
    } cases[] = {
        {0, 0, "$1,50", "($1,50)"},  {1, 1, "1,50$", "-$1,50"},    {2, 5, "$ 1,50", "-1,50$"},
        {3, 8, "1,50 $", "-1,50 $"}, {3, 12, "1,50 $", "$ -1,50"}, {3, 15, "1,50 $", "(1,50 $)"},
    };
    for (const auto& c : cases) {
        fs.currencyFormat = c.positive;
        fs.negCurrFormat = c.negative;
        EXPECT_EQ(FloatToStrF(1.5, ffCurrency, 15, 2, fs), QString::fromLatin1(c.pos));
        EXPECT_EQ(FloatToStrF(-1.5, ffCurrency, 15, 2, fs), QString::fromLatin1(c.neg));
    }
}

TEST(FormatFloat, Placeholders) {
    // A 0 forces a digit and a # shows one only if it is needed, so "#" turns zero into an empty
    // text. Surplus integer digits are still written: ".00" makes 12,50 of 12.5. Literals keep
    // their place between the digits, counted from the right, so "0-00" splits 123 into 1-23.
    // Rounding works on decimal digits: 2.675 gives 2,68 although the stored double lies slightly
    // below the half.
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"0.00", 1234.5, "1234,50"},
        {"#,##0.00", 1234567.891, "1.234.567,89"},
        {"#,##0.00", 0.5, "0,50"},
        {"#,##0.00", -1234.5, "-1.234,50"},
        {"#,##0", 1234567, "1.234.567"},
        {"#,##0", 123, "123"},
        {"#,##0", 1000, "1.000"},
        {"0.###", 1.5, "1,5"},
        {"0.###", 2, "2"},
        {"0.###", 1.23456, "1,235"},
        {"0.0#", 1, "1,0"},
        {"#.##", 0.5, ",5"},
        {"#", 0, ""},
        {"000", 7, "007"},
        {"00.00", 1.5, "01,50"},
        {"0-00", 123, "1-23"},
        {".00", 12.5, "12,50"},
        {"0", 2.5, "3"},
        {"0", -2.5, "-3"},
        {"0.00", 2.675, "2,68"},
        {"0.00", 1.005, "1,01"},
        {"0.00", 0.125, "0,13"},
        {"0.00", -0.001, "0,00"},
        {"0.00", 1e20, "1E20"},
        {"'EUR' #,##0.00", 1234.5, "EUR 1.234,50"},
        {"0.00 \"kg\"", 3, "3,00 kg"},
        {"'#0.' 0", 5, "#0. 5"},
        {"", 1.5, "1,5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromLatin1(c.format), c.value, german()), QString::fromLatin1(c.text))
            << c.format << " " << c.value;
    EXPECT_EQ(FormatFloat(QStringLiteral("#,##0.00"), 1234.5, english()), QStringLiteral("1,234.50"));
    // NaN has no digits to place, so the pattern is ignored.
    EXPECT_EQ(FormatFloat(QStringLiteral("0.00"), std::nan(""), german()), QStringLiteral("NAN"));
}

TEST(FormatFloat, Sections) {
    // Sections are split at semicolons outside quotes and serve positive, negative and zero
    // values. The choice looks at the rounded value: 0.001 has no digit left at two decimals and
    // takes the zero section. A negative section gets the number without its sign, while an empty
    // one falls back to the first section with a minus.
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"0.00;(0.00)", -5, "(5,00)"},
        {"0.00;(0.00)", 5, "5,00"},
        {"0.00;(0.00);'null'", 0, "null"},
        {"0.00;(0.00);'null'", 0.001, "null"},
        {"0.00;(0.00);'null'", -0.001, "null"},
        {"0.00;;'null'", -3, "-3,00"},
        {"0.00;'a;b'0", -3, "a;b3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromLatin1(c.format), c.value, german()), QString::fromLatin1(c.text))
            << c.format << " " << c.value;
}

TEST(FormatFloat, Scientific) {
    // E+ writes the exponent sign in both directions, E- only when it is negative. The integer
    // placeholders set how many digits stand before the comma, so "00.0e+00" shows 12345 as 12,3
    // with exponent 3. Rounding can add a digit: 9.999 becomes 10,00 and must be shifted to 1,00
    // with exponent 1.
    const struct {
        const char* format;
        double value;
        const char* text;
    } cases[] = {
        {"0.00E+00", 1234.5, "1,23E+03"},    {"0.00E-00", 0.00012345, "1,23E-04"},
        {"0.00E-00", 1234.5, "1,23E03"},     {"0.0E+0", 0, "0,0E+0"},
        {"0.###E+000", 1.5e-10, "1,5E-010"}, {"00.0e+00", 12345, "12,3e+03"},
        {"0.00E+00", -9.999, "-1,00E+01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatFloat(QString::fromLatin1(c.format), c.value, german()), QString::fromLatin1(c.text))
            << c.format << " " << c.value;
}

TEST(CurrencyText, ExactWithoutDouble) {
    EXPECT_EQ(CurrToStr(Currency::fromRaw(15000), german()), QStringLiteral("1,5"));
    EXPECT_EQ(CurrToStr(Currency::fromRaw(-1), german()), QStringLiteral("-0,0001"));
    EXPECT_EQ(CurrToStr(Currency(), german()), QStringLiteral("0"));
    // These 19 digits exceed the 15 to 17 a double can carry, so the text has to be made from the
    // raw integer.
    EXPECT_EQ(CurrToStr(Currency::fromRaw(std::numeric_limits<qint64>::max()), german()),
              QStringLiteral("922337203685477,5807"));
    EXPECT_EQ(CurrToStrF(Currency::fromRaw(15000), ffCurrency, 2, german()), QStringLiteral("1,50 €"));
    EXPECT_EQ(CurrToStrF(Currency::fromRaw(12345678), ffNumber, 2, german()), QStringLiteral("1.234,57"));
    // Raw 1250 is 0.125; the tie goes up to 0,13, where rounding to even would give 0,12.
    EXPECT_EQ(FormatCurr(QStringLiteral("#,##0.00"), Currency::fromRaw(1250), german()),
              QStringLiteral("0,13"));
    // The magnitude of the smallest qint64 does not fit into a qint64, so removing the sign first
    // needs an unsigned type.
    EXPECT_EQ(
        FormatCurr(QStringLiteral("0.0000"), Currency::fromRaw(std::numeric_limits<qint64>::min()), german()),
        QStringLiteral("-922337203685477,5808"));
}

TEST(IntegerText, IntToStrHexAndBool) {
    EXPECT_EQ(IntToStr(42), QStringLiteral("42"));
    EXPECT_EQ(IntToStr(-5LL), QStringLiteral("-5"));
    EXPECT_EQ(IntToStr(qint64(1) << 40), QStringLiteral("1099511627776"));
    EXPECT_EQ(IntToHex(255, 4), QStringLiteral("00FF"));
    // The digit count is a minimum, so a longer number is not cut.
    EXPECT_EQ(IntToHex(255, 1), QStringLiteral("FF"));
    // A negative number shows its full bit pattern, whose length follows the argument type: 8
    // digits for an int, 16 for a long long below.
    EXPECT_EQ(IntToHex(-1, 2), QStringLiteral("FFFFFFFF"));
    EXPECT_EQ(IntToHex(-1LL, 0), QStringLiteral("FFFFFFFFFFFFFFFF"));
    // Without names true is written as -1, not 1; StrToBool reads it back as true.
    EXPECT_EQ(BoolToStr(true), QStringLiteral("-1"));
    EXPECT_EQ(BoolToStr(false), QStringLiteral("0"));
    EXPECT_EQ(BoolToStr(true, true), QStringLiteral("True"));
    EXPECT_EQ(BoolToStr(false, true), QStringLiteral("False"));
}

TEST(IntegerText, IntToStrExtremes) {
    EXPECT_EQ(IntToStr(0), QStringLiteral("0"));
    EXPECT_EQ(IntToStr(std::numeric_limits<int>::min()), QStringLiteral("-2147483648"));
    EXPECT_EQ(IntToStr(std::numeric_limits<int>::max()), QStringLiteral("2147483647"));
    // long is a type of its own, neither int nor long long, so the call must resolve for it
    // without being ambiguous.
    EXPECT_EQ(IntToStr(-1L), QStringLiteral("-1"));
    EXPECT_EQ(IntToStr(std::numeric_limits<long long>::min()), QStringLiteral("-9223372036854775808"));
    EXPECT_EQ(IntToStr(std::numeric_limits<long long>::max()), QStringLiteral("9223372036854775807"));
}

TEST(FormatDateTime, Specifiers) {
    const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 45); // a Tuesday
    // mm means minutes right after an hour and months otherwise: "hh:mm" gives 14:07, but "mm:ss"
    // gives 03:09. An am/pm marker changes the hour to the 12-hour clock even though it stands
    // behind it, so the hour cannot be written before the rest of the pattern is known. The slash
    // stands for the date separator and prints as a dot here. Quoted text and brackets pass
    // through unchanged.
    const struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"dd.mm.yyyy", "05.03.2024"},
        {"d/m/yy", "5.3.24"},
        {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
        {"hh:mm", "14:07"},
        {"hh mm", "14 07"},
        {"mm:ss", "03:09"},
        {"HH:NN", "14:07"},
        {"h:n:s z", "14:7:9 45"},
        {"ddd, dddd", "Di, Dienstag"},
        {"mmm mmmm", "Mär März"},
        {"hh:nn am/pm", "02:07 pm"},
        {"hh:nn AM/PM", "02:07 PM"},
        {"h a/p", "2 p"},
        {"hh ampm", "02 PM"},
        {"'Datum:' dd", "Datum: 05"},
        {"\"d\" d", "d 5"},
        {"c", "05.03.2024 14:07:09"},
        {"", "05.03.2024 14:07:09"},
        {"ddddd", "05.03.2024"},
        {"dddddd", "05.03.2024 14:07:09"},
        {"t", "14:07"},
        {"tt", "14:07:09"},
        {"aaa aaaa", "Di Dienstag"},
        {"y", "24"},
        {"[dd]", "[05]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDateTime(QString::fromUtf8(c.format), t, german()), QString::fromUtf8(c.text))
            << c.format;
}

TEST(FormatDateTime, ClockEdgesNamesAndSeparators) {
    const TDateTime midnight = EncodeDate(2024, 3, 5);
    // Hour 0 and hour 12 both show as 12 on the 12-hour clock, so only the marker tells them
    // apart.
    EXPECT_EQ(FormatDateTime(QStringLiteral("h am/pm"), midnight, german()), QStringLiteral("12 am"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("h am/pm"), midnight + 0.5, german()), QStringLiteral("12 pm"));
    // The "c" format leaves the time out when it is exactly midnight.
    EXPECT_EQ(FormatDateTime(QStringLiteral("c"), midnight, german()), QStringLiteral("05.03.2024"));
    const FormatSettings en = english();
    EXPECT_EQ(FormatDateTime(QStringLiteral("dddd d mmmm"), midnight, en), QStringLiteral("Tuesday 5 March"));
    EXPECT_EQ(FormatDateTime(QStringLiteral("dd/mm/yyyy"), midnight, en), QStringLiteral("05/03/2024"));
    FormatSettings noSep = german();
    // A null separator writes nothing at all, not a zero character, so the digits move together.
    noSep.timeSeparator = QChar();
    EXPECT_EQ(FormatDateTime(QStringLiteral("hh:nn"), midnight, noSep), QStringLiteral("0000"));
    // A format that names itself stops instead of recursing forever.
    FormatSettings looping = german();
    // "c" expands to the short date format, and "ddddd" does the same, so this setting leads back
    // to itself.
    looping.shortDateFormat = QStringLiteral("ddddd");
    EXPECT_NO_THROW(FormatDateTime(QStringLiteral("c"), midnight, looping));
}

TEST(FormatDateTime, DateTimeToStrAndFriendsUseTheProcessSettings) {
    // The functions below take no settings, so the expected texts hold only while the process-wide
    // settings use the German layout.
    const TDateTime t = EncodeDate(2024, 3, 5) + EncodeTime(14, 7, 9, 0);
    EXPECT_EQ(DateToStr(t), QStringLiteral("05.03.2024"));
    EXPECT_EQ(TimeToStr(t), QStringLiteral("14:07:09"));
    EXPECT_EQ(DateTimeToStr(t), QStringLiteral("05.03.2024 14:07:09"));
    EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), QStringLiteral("05.03.2024"));
}

TEST(Format, IntegersAndText) {
    // Precision pads an integer with zeros and does not count the sign: "%.3d" turns -5 into -005.
    // An explicit index also moves the position for the specifiers after it, so "%1:s %s" reads
    // arguments 1 and 2. A star takes the width from the list and uses up that argument. Inserted
    // text is not scanned again, which keeps "%d" as an argument literal.
    const struct {
        const char* format;
        QList<Variant> args;
        const char* text;
    } cases[] = {
        {"%d", {42}, "42"},
        {"%5d", {42}, "   42"},
        {"%-5d|", {42}, "42   |"},
        {"%.3d", {-5}, "-005"},
        {"%d", {Variant(9000000000LL)}, "9000000000"},
        {"%d", {Variant(short(-3))}, "-3"},
        {"%x", {255}, "FF"},
        {"%.4x", {255}, "00FF"},
        {"%x", {-1}, "FFFFFFFF"},
        {"%X", {Variant(-1LL)}, "FFFFFFFFFFFFFFFF"},
        {"%u", {-1}, "4294967295"},
        {"%d", {Variant()}, "0"},
        {"%s", {"abc"}, "abc"},
        {"%.2s", {"abc"}, "ab"},
        {"%5s|%-4s|", {"ab", "c"}, "   ab|c   |"},
        {"%s", {Variant::null()}, ""},
        {"%s", {"%d"}, "%d"},
        {"100%%", {}, "100%"},
        {"%0:s %1:s %0:s", {"a", "b"}, "a b a"},
        {"%1:s %s", {"a", "b", "c"}, "b c"},
        {"%*d", {5, 42}, "   42"},
        {"Kunde %s hat %d Aufträge", {"Müller", 3}, "Kunde Müller hat 3 Aufträge"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args, german()), QString::fromUtf8(c.text))
            << c.format;
}

// Format writes each piece straight into its result: literal runs, padding on either side of
// the sign and zeros, and results longer than its stack buffer.
TEST(Format, PiecesAroundTheArguments) {
    const QString longText(300, QLatin1Char('x'));
    // Zeros from the precision sit between sign and digits, blanks from the width outside them:
    // "%6.3d" of -5 is two blanks and -005. In "%*.*d" the list supplies width, precision and
    // value in that order. A short -1 is widened with its sign to 32 bits, hence eight F digits.
    // In "%1:s%0:d%%%s" the percent pair uses no argument, so the last specifier continues at
    // index 1.
    const struct {
        const char* format;
        QList<Variant> args;
        QString text;
    } cases[] = {
        {"%s-%d", {"SPEDITION 12", 34}, QStringLiteral("SPEDITION 12-34")},
        {"[%d|%s]", {Variant(), Variant()}, QStringLiteral("[0|]")},
        {"%d %d",
         {std::numeric_limits<int>::min(), Variant(std::numeric_limits<long long>::min())},
         QStringLiteral("-2147483648 -9223372036854775808")},
        {"%u %x", {Variant(-1LL), Variant(short(-1))}, QStringLiteral("18446744073709551615 FFFFFFFF")},
        {"%6.3d|%-6.3d|%.1d", {-5, -5, 42}, QStringLiteral("  -005|-005  |42")},
        {"%1d|%-1s|%3.1s|%-3.0s|", {123, "abc", "abc", "abc"}, QStringLiteral("123|abc|  a|   |")},
        {"%*.*d|%-*s|", {6, 4, 7, 3, "a"}, QStringLiteral("  0007|a  |")},
        {"%1:s%0:d%%%s", {5, "a", "b"}, QStringLiteral("a5%a")},
        {"%D%S%X%U", {1, "s", 255, 2}, QStringLiteral("1sFF2")},
        {"%%%%", {}, QStringLiteral("%%")},
        {"äö %s €", {"ü"}, QStringLiteral("äö ü €")},
        {"", {1}, QStringLiteral("")},
        {"%s", {longText}, longText},
        {"%300d", {1}, QString(299, QLatin1Char(' ')) + QLatin1Char('1')},
        {"%-300s|", {"a"}, QLatin1Char('a') + QString(299, QLatin1Char(' ')) + QLatin1Char('|')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args, german()), c.text) << c.format;
}

TEST(Format, WrongArgumentsRaise) {
    // Arguments are not converted to suit a specifier: %d refuses a boolean or a currency amount,
    // %u refuses the text "1", and %s refuses numbers. A star needs an integer as well. The last
    // three formats end before their type letter.
    const struct {
        const char* format;
        QList<Variant> args;
    } cases[] = {
        {"%d", {true}},
        {"%d", {Variant(Currency::fromRaw(10000))}},
        {"%x", {2.0}},
        {"%u", {"1"}},
        {"%s", {true}},
        {"%s", {1.5}},
        {"%s", {Variant::fromDate(1)}},
        {"a%s", {Variant(QByteArray("x"))}},
        {"%*d", {"5", 1}},
        {"%.*s", {1.0, "a"}},
        {"%5", {1}},
        {"%-", {1}},
        {"%.", {1}},
    };
    for (const auto& c : cases) {
        // The expected message contains the format itself, so it is put together anew for each
        // case.
        const QString format = QString::fromUtf8(c.format);
        QZ_EXPECT_RAISES(Format(format, c.args, german()), EConvertError,
                         "Format '" + format + "' invalid or incompatible with argument");
    }
    // A star before the colon takes the index from the list. -1 points at no argument, so this
    // reports a missing argument and not an incompatible one.
    QZ_EXPECT_RAISES(Format(QStringLiteral("%*:d"), {-1, 5}, german()), EConvertError,
                     "No argument for format '%*:d'");
}

TEST(Format, Floats) {
    // %f, %n and %m show two decimals unless told otherwise. For %e the precision counts
    // significant digits, not decimals, so "%.3e" gives 1,23, and the exponent has at least three
    // digits. Integers, currency amounts and dates are accepted too, a date as its day number.
    const struct {
        const char* format;
        QList<Variant> args;
        const char* text;
    } cases[] = {
        {"%f", {1.5}, "1,50"},
        {"%.2f", {2.675}, "2,68"},
        {"%.0f", {2.5}, "3"},
        {"%f", {5}, "5,00"},
        {"%8.2f", {3.14159}, "    3,14"},
        {"%-*.*f|", {8, 1, 2.25}, "2,3     |"},
        {"%.2f", {Variant(Currency::fromRaw(1250))}, "0,13"},
        {"%n", {1234567.891}, "1.234.567,89"},
        {"%.0n", {1234.5}, "1.235"},
        {"%m", {1234.5}, "1.234,50 €"},
        {"%m", {-5}, "-5,00 €"},
        {"%e", {1234.5}, "1,23450000000000E+003"},
        {"%.3e", {1234.5}, "1,23E+003"},
        {"%g", {1234.5}, "1234,5"},
        {"%g", {1e20}, "1E20"},
        {"%16.2f", {1234.5}, "         1234,50"},
        {"%f", {Variant::fromDate(1.25)}, "1,25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(QString::fromUtf8(c.format), c.args, german()), QString::fromUtf8(c.text))
            << c.format;
}

TEST(Format, ErrorsNameTheFormat) {
    // A value of the wrong type and a value that is not there raise different messages. Both quote
    // the complete format string, not just the specifier that failed.
    QZ_EXPECT_RAISES(Format(QStringLiteral("%d"), {"x"}, german()), EConvertError,
                     "Format '%d' invalid or incompatible with argument");
    QZ_EXPECT_RAISES(Format(QStringLiteral("%d"), {1.5}, german()), EConvertError,
                     "Format '%d' invalid or incompatible with argument");
    QZ_EXPECT_RAISES(Format(QStringLiteral("%s"), {5}, german()), EConvertError,
                     "Format '%s' invalid or incompatible with argument");
    QZ_EXPECT_RAISES(Format(QStringLiteral("%f"), {"1,5"}, german()), EConvertError,
                     "Format '%f' invalid or incompatible with argument");
    QZ_EXPECT_RAISES(Format(QStringLiteral("%d %d"), {1}, german()), EConvertError,
                     "No argument for format '%d %d'");
    // An explicit index past the end of the list counts as a missing argument, like running out of
    // arguments in sequence.
    QZ_EXPECT_RAISES(Format(QStringLiteral("%5:d"), {1}, german()), EConvertError,
                     "No argument for format '%5:d'");
    QZ_EXPECT_RAISES(Format(QStringLiteral("abc %"), {}, german()), EConvertError,
                     "Format 'abc %' invalid or incompatible with argument");
    QZ_EXPECT_RAISES(Format(QStringLiteral("%q"), {1}, german()), EConvertError,
                     "Format '%q' invalid or incompatible with argument");
    // An oversized precision is refused as an invalid format instead of producing millions of
    // digits.
    QZ_EXPECT_RAISES(Format(QStringLiteral("%.9999999f"), {1}, german()), EConvertError,
                     "Format '%.9999999f' invalid or incompatible with argument");
}
