/*
 * Checks the fixed-point currency type, which stores an amount as a 64-bit count of
 * ten-thousandths, so 1.5 is raw 15000. The tests mostly compare raw, because that shows the last
 * unit exactly. Rounding goes to the nearest unit with ties to even, and a result outside the
 * range raises instead of wrapping.
 */
#include "platform/rtl/currency.h"

#include "rtl_test_util.h"

#include <cmath>
#include <limits>

using namespace qz::rtl;

TEST(Currency, FromDoubleRoundsTheBinaryValueHalvesToEven) {
    const struct {
        double value;
        qint64 raw;
    } cases[] = {
        {1.5, 15000},     {-1.5, -15000},     {0.00005, 1}, // stored a little above the half
        {2.00005, 20000},                                   // stored a little below the half
        {1.23456, 12346}, {-1.23454, -12345}, {0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Currency::fromDouble(c.value).raw, c.raw) << c.value;
}

TEST(Currency, ExactHalvesGoToEven) {
    const Currency tiny = Currency::fromRaw(1), three = Currency::fromRaw(3);
    // A product carries the scale twice and is divided by 10000 once: 1 * 5000 / 10000 is 0.5 and
    // goes to 0, 3 * 5000 / 10000 is 1.5 and goes to 2.
    const Currency half = Currency::fromRaw(5000); // 0.5
    EXPECT_EQ((tiny * half).raw, 0);
    EXPECT_EQ((three * half).raw, 2);
    EXPECT_EQ((Currency::fromRaw(5) / 2.0).raw, 2);
    EXPECT_EQ((Currency::fromRaw(7) / 2.0).raw, 4);
    EXPECT_EQ(Currency::fromRaw(25000).round(), 2);
    EXPECT_EQ(Currency::fromRaw(35000).round(), 4);
    EXPECT_EQ(Currency::fromRaw(-25000).round(), -2);
    // trunc cuts towards zero, so -2.7 gives -2 where rounding would give -3.
    EXPECT_EQ(Currency::fromRaw(-27000).trunc(), -2);
}

TEST(Currency, Arithmetic) {
    const Currency a = Currency::fromDouble(1.5), b = Currency::fromInt(2);
    EXPECT_EQ((a + b).raw, 35000);
    EXPECT_EQ((a - b).raw, -5000);
    EXPECT_EQ((a * b).raw, 30000);
    EXPECT_EQ((Currency::fromInt(1) / Currency::fromInt(3)).raw, 3333);
    EXPECT_EQ((Currency::fromInt(2) / Currency::fromInt(3)).raw, 6667);
    EXPECT_EQ((a * qint64(3)).raw, 45000);
    EXPECT_EQ(a.toDouble(), 1.5);
    EXPECT_LT(a, b);
    EXPECT_EQ(-a, Currency::fromRaw(-15000));
}

TEST(Currency, OutOfRangeAndDivisionByZeroRaise) {
    const Currency max = Currency::fromRaw(std::numeric_limits<qint64>::max());
    EXPECT_THROW(max + Currency::fromRaw(1), EOverflow);
    EXPECT_THROW(Currency::fromRaw(std::numeric_limits<qint64>::min()) - Currency::fromRaw(1), EOverflow);
    // The most negative raw value has no positive counterpart in 64 bits, so even a plain negation
    // can overflow.
    EXPECT_THROW(-Currency::fromRaw(std::numeric_limits<qint64>::min()), EOverflow);
    EXPECT_THROW(max * Currency::fromInt(2), EOverflow);
    // Scaled by 10000 this passes the largest qint64 by 4193; the next lower whole number still
    // fits.
    EXPECT_THROW(Currency::fromInt(922337203685478), EOverflow);
    EXPECT_NO_THROW(Currency::fromInt(922337203685477));
    EXPECT_THROW(Currency::fromDouble(1e15), EOverflow);
    EXPECT_THROW(Currency::fromDouble(std::nan("")), EInvalidOp);
    // Both divisor types, Currency and double, need their own check for zero.
    EXPECT_THROW(Currency::fromInt(1) / Currency(), EZeroDivide);
    EXPECT_THROW(Currency::fromInt(1) / 0.0, EZeroDivide);
}
