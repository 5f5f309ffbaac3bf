/*
 * Implements the checked arithmetic of Currency on its scaled 64-bit integer. Products and
 * quotients of two amounts are formed in 128 bits, rounded by divRoundEven and narrowed by
 * fromWide; operations with a double go through fromLongDouble instead. Both paths end in a range
 * test, so a result that does not fit throws rather than wraps.
 */
#include "platform/rtl/currency.h"

#include "platform/rtl/exceptions.h"

#include <cmath>
#include <limits>

namespace qz::rtl {

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

[[noreturn]] void overflow() {
    throw EOverflow(msg::floatOverflow());
}

// Divides n by d rounding to nearest, halves to even (d != 0).
__int128 divRoundEven(__int128 n, __int128 d) {
    // Division truncates toward zero and the remainder takes the sign of n, so rounding moves q
    // away from zero. The direction comes from the operands because q itself may be 0. -15000 /
    // 10000 gives q = -1 and an exact half; q is odd, so the result is -2.
    __int128 q = n / d;
    __int128 r = n % d;
    if (r == 0) return q;
    __int128 twice = 2 * (r < 0 ? -r : r);
    __int128 absD = d < 0 ? -d : d;
    bool negative = (n < 0) != (d < 0);
    if (twice > absD || (twice == absD && (q % 2 != 0))) q += negative ? -1 : 1;
    return q;
}

Currency fromWide(__int128 raw) {
    if (raw > kMax || raw < kMin) overflow();
    return Currency::fromRaw(static_cast<qint64>(raw));
}

Currency fromLongDouble(long double scaled) {
    // Tested first, since a NaN would otherwise fail the range test and be reported as an
    // overflow.
    if (std::isnan(scaled)) throw EInvalidOp(msg::invalidFloatOp());
    long double r = std::nearbyint(scaled); // default rounding mode: nearest, halves to even
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    if (!(r < 9223372036854775808.0L) || r < -9223372036854775808.0L) overflow();
    return Currency::fromRaw(static_cast<qint64>(r));
}

} // namespace

Currency Currency::fromInt(qint64 value) {
    qint64 raw;
    if (__builtin_mul_overflow(value, kScale, &raw)) overflow();
    return fromRaw(raw);
}

Currency Currency::fromDouble(double value) {
    return fromLongDouble(static_cast<long double>(value) * kScale);
}

qint64 Currency::round() const {
    return static_cast<qint64>(divRoundEven(raw, kScale));
}

Currency Currency::operator-() const {
    // The smallest raw value has no positive counterpart in 64 bits.
    if (raw == kMin) overflow();
    return fromRaw(-raw);
}

Currency& Currency::operator+=(Currency other) {
    if (__builtin_add_overflow(raw, other.raw, &raw)) overflow();
    return *this;
}

Currency& Currency::operator-=(Currency other) {
    if (__builtin_sub_overflow(raw, other.raw, &raw)) overflow();
    return *this;
}

Currency operator*(Currency a, Currency b) {
    // The product carries the scale twice, so one factor is divided out: 1.5 * 2.5 is 15000 *
    // 25000 / 10000 = 37500.
    return fromWide(divRoundEven(static_cast<__int128>(a.raw) * b.raw, Currency::kScale));
}

Currency operator/(Currency a, Currency b) {
    if (b.raw == 0) throw EZeroDivide(msg::zeroDivide());
    // Scaling the dividend first keeps four decimals: 1 / 3 is 100000000 / 30000, rounded to 3333.
    return fromWide(divRoundEven(static_cast<__int128>(a.raw) * Currency::kScale, b.raw));
}

Currency operator*(Currency a, qint64 b) {
    // A plain integer carries no scale, so nothing needs rounding.
    return fromWide(static_cast<__int128>(a.raw) * b);
}

Currency operator*(Currency a, double b) {
    return fromLongDouble(static_cast<long double>(a.raw) * b);
}

Currency operator/(Currency a, double b) {
    if (b == 0) throw EZeroDivide(msg::zeroDivide());
    return fromLongDouble(static_cast<long double>(a.raw) / b);
}

} // namespace qz::rtl
