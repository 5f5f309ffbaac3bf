// Currency: a fixed-point number, a signed 64-bit integer holding the value times 10000,
// exactly the Windows system's money type (range about ±922337203685477.5807).
//
// Rounding: every conversion or operation that yields more than four decimals rounds to the
// nearest representable value, halves to even, as the Windows system's FPU conversion does.
// The decimal texts "1,00005" and "1,00015" give 1.0000 and 1.0002. A double is rounded as the
// binary number it is: 2.00005 is stored a little below the half and gives 2.0000.
// Results outside the range raise EOverflow; division by zero raises EZeroDivide.
#pragma once

#include <QtGlobal>
#include <compare>

namespace qz::rtl {

struct Currency {
    static constexpr qint64 kScale = 10000;

    qint64 raw = 0; // value * 10000

    constexpr Currency() = default;
    static constexpr Currency fromRaw(qint64 raw) {
        Currency c;
        c.raw = raw;
        return c;
    }
    // Raises EOverflow when value * 10000 does not fit.
    static Currency fromInt(qint64 value);
    // Rounds the binary value * 10000 to nearest, halves to even; NaN raises EInvalidOp,
    // values out of range raise EOverflow.
    static Currency fromDouble(double value);

    double toDouble() const { return static_cast<double>(raw) / kScale; }
    // Integer part toward zero, and rounded (halves to even) integer.
    qint64 trunc() const { return raw / kScale; }
    qint64 round() const;

    Currency operator-() const;
    Currency& operator+=(Currency other);
    Currency& operator-=(Currency other);

    friend Currency operator+(Currency a, Currency b) { return a += b; }
    friend Currency operator-(Currency a, Currency b) { return a -= b; }
    friend Currency operator*(Currency a, Currency b);
    friend Currency operator/(Currency a, Currency b);
    friend Currency operator*(Currency a, qint64 b);
    friend Currency operator*(Currency a, double b);
    friend Currency operator/(Currency a, double b);

    friend constexpr bool operator==(Currency a, Currency b) { return a.raw == b.raw; }
    friend constexpr std::strong_ordering operator<=>(Currency a, Currency b) { return a.raw <=> b.raw; }
};

} // namespace qz::rtl
