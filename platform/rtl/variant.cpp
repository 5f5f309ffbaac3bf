/*
 * Implements a value that carries its kind at run time: copying and destroying it, converting it,
 * computing and comparing with it, and exchanging it with QVariant. The storage is shared between
 * the kinds and kind_ says which member is live, so the lifetime functions must keep the two in
 * step. Operators first settle Null, object and byte operands, replace Empty by a neutral value,
 * and then reduce what remains to a small number struct or an integer operand before computing.
 * The result kind follows from the operand kinds and, for integers, from the size of the result.
 * Failures surface as exceptions: cast errors for text or kinds that cannot be converted, separate
 * ones for overflow, zero divisors and operators that do not apply.
 */
#include "platform/rtl/variant.h"

#include "platform/rtl/conversions.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/formatting.h"

#include <QDateTime>
#include <QVariant>
#include <cmath>
#include <cstring>
#include <limits>

namespace qz::rtl {

using Kind = Variant::Kind;

namespace {

// 2 to the power 63 is exact as a double, while the largest qint64 is not, so range checks use
// this value as an exclusive upper limit.
constexpr double kTwo63 = 9223372036854775808.0;

bool fitsInt32(qint64 v) {
    return v >= std::numeric_limits<qint32>::min() && v <= std::numeric_limits<qint32>::max();
}

// Throws in every case, which lets switch branches end in this call without returning a value.
[[noreturn]] void invalidOp() {
    throw EVariantError(msg::invalidVarOp());
}
[[noreturn]] void variantOverflow() {
    throw EVariantOverflowError(msg::varOverflow());
}

// Rounds to nearest, halves to even, and checks the 64-bit range.
qint64 roundToInt64(double d) {
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
    const double r = std::nearbyint(d);
    // Written as a negated range test so that NaN, for which both comparisons are false, also ends
    // in the overflow error instead of reaching the cast.
    if (!(r >= -kTwo63 && r < kTwo63)) variantOverflow();
    return static_cast<qint64>(r);
}

// Chooses the kind of an integer result. Operands up to 32 bits give Integer while the value fits
// and Int64 beyond that, so 2147483647 + 1 becomes the Int64 2147483648. With wide set the result
// stays Int64 even when it is small.
Variant integerResult(qint64 v, bool wide) {
    return !wide && fitsInt32(v) ? Variant(static_cast<int>(v)) : Variant(static_cast<long long>(v));
}

// A number taken out of a Variant for arithmetic.
struct Num {
    // Decides which of the two fields below holds the value; the other one stays 0.
    Kind kind;    // Integer, Int64, Single, Double, Currency or Date
    qint64 i = 0; // Integer, Int64, Currency (raw)
    double d = 0; // Single, Double, Date
};

Num toNum(const Variant& v) {
    switch (v.kind()) {
    case Kind::SmallInt:
    case Kind::Integer:
        return {Kind::Integer, v.toInt64(), 0};
    case Kind::Int64:
        return {Kind::Int64, v.toInt64(), 0};
    case Kind::Boolean:
        return {Kind::Integer, v.toBool() ? -1 : 0, 0};
    case Kind::Single:
        return {Kind::Single, 0, v.toDouble()};
    case Kind::Double:
        return {Kind::Double, 0, v.toDouble()};
    case Kind::Date:
        return {Kind::Date, 0, v.toDouble()};
    case Kind::Currency:
        // The raw scaled integer is kept, which saves later Currency steps a detour through
        // double.
        return {Kind::Currency, v.toCurrency().raw, 0};
    case Kind::String:
        return {Kind::Double, 0, v.toDouble()};
    default:
        invalidOp();
    }
}

bool isIntegral(const Num& n) {
    return n.kind == Kind::Integer || n.kind == Kind::Int64;
}

// Integers beyond 2 to the power 53 may lose their last digits here, so the exact integer and
// Currency paths avoid this function.
double asDouble(const Num& n) {
    switch (n.kind) {
    case Kind::Integer:
    case Kind::Int64:
        return static_cast<double>(n.i);
    case Kind::Currency:
        return Currency::fromRaw(n.i).toDouble();
    default:
        return n.d;
    }
}

Currency asCurrency(const Num& n) {
    switch (n.kind) {
    case Kind::Currency:
        return Currency::fromRaw(n.i);
    case Kind::Integer:
    case Kind::Int64:
        return Currency::fromInt(n.i);
    default:
        return Currency::fromDouble(n.d);
    }
}

// Raises the floating-point errors that a plain C++ division would turn into NaN or infinity: 0 /
// 0 and NaN / 0 give EInvalidOp, 5 / 0 gives EZeroDivide. A NaN divisor passes, since it differs
// from 0.
void checkFloatDivisor(double dividend, double divisor) {
    if (divisor != 0) return;
    if (dividend == 0 || std::isnan(dividend)) throw EInvalidOp(msg::invalidFloatOp());
    throw EZeroDivide(msg::zeroDivide());
}

// Expects at least one Currency operand and no Date; arith() sorts out the Date cases before
// calling it.
Variant currencyArith(Variant::Op op, const Num& x, const Num& y) {
    using Op = Variant::Op;
    const Currency cx = asCurrency(x);
    if (op == Op::Multiply || op == Op::Divide) {
        // Keep the other operand exact: integers and Currency without a detour through double.
        const Num& other = x.kind == Kind::Currency ? y : x;
        // c is the operand that is Currency and other is the remaining one. Swapping them is
        // harmless because this pair serves the multiplication, where order does not matter.
        const Currency c = x.kind == Kind::Currency ? cx : asCurrency(y);
        if (op == Op::Multiply) {
            if (other.kind == Kind::Currency) return Variant(c * Currency::fromRaw(other.i));
            if (isIntegral(other)) return Variant(c * other.i);
            return Variant(c * other.d);
        }
        // Division keeps the order of the operands.
        if (y.kind == Kind::Currency || isIntegral(y)) {
            const Currency cy = asCurrency(y);
            // Passing a literal 0 as divisor makes the check throw; the dividend merely selects
            // which of the two exceptions it is.
            if (cy.raw == 0) checkFloatDivisor(static_cast<double>(cx.raw), 0);
            return Variant(cx / cy);
        }
        checkFloatDivisor(static_cast<double>(cx.raw), y.d);
        return Variant(cx / y.d);
    }
    const Currency cy = asCurrency(y);
    return Variant(op == Op::Add ? cx + cy : cx - cy);
}

// The tests run from the most dominant kind downwards: Date, then Currency, then floating point,
// then integers. Changing their order changes result kinds; Date + Currency, for example, is a
// Date because the Date test comes first.
Variant arith(Variant::Op op, const Num& x, const Num& y) {
    using Op = Variant::Op;
    if (x.kind == Kind::Date || y.kind == Kind::Date) {
        const double a = asDouble(x), b = asDouble(y);
        switch (op) {
        case Op::Add:
            return Variant::fromDate(a + b);
        case Op::Subtract:
            // The distance between two dates is a plain number of days, whereas a date minus a
            // number is again a date.
            if (x.kind == Kind::Date && y.kind == Kind::Date) return Variant(a - b);
            return Variant::fromDate(a - b);
        case Op::Multiply:
            return Variant(a * b);
        // Divide is the one operator left here, because binary() passes just the four arithmetic
        // ones.
        default:
            checkFloatDivisor(a, b);
            return Variant(a / b);
        }
    }
    if (x.kind == Kind::Currency || y.kind == Kind::Currency) return currencyArith(op, x, y);
    if (!isIntegral(x) || !isIntegral(y)) {
        const double a = asDouble(x), b = asDouble(y);
        // Done ahead of the Single branch so that both divisions below are covered.
        if (op == Op::Divide) checkFloatDivisor(a, b);
        // The result stays Single when both sides are Single. Single with Double, or with an
        // integer, is computed and returned as Double.
        if (x.kind == Kind::Single && y.kind == Kind::Single) {
            const float fa = static_cast<float>(a), fb = static_cast<float>(b);
            switch (op) {
            case Op::Add:
                return Variant(fa + fb);
            case Op::Subtract:
                return Variant(fa - fb);
            case Op::Multiply:
                return Variant(fa * fb);
            default:
                return Variant(fa / fb);
            }
        }
        switch (op) {
        case Op::Add:
            return Variant(a + b);
        case Op::Subtract:
            return Variant(a - b);
        case Op::Multiply:
            return Variant(a * b);
        default:
            return Variant(a / b);
        }
    }
    // Dividing integers yields a Double, so 7 / 2 is 3.5; whole-number division is a separate
    // operator handled in integerOp().
    if (op == Op::Divide) {
        const double a = static_cast<double>(x.i), b = static_cast<double>(y.i);
        checkFloatDivisor(a, b);
        return Variant(a / b);
    }
    // One Int64 operand is enough to keep the result Int64.
    const bool wide = x.kind == Kind::Int64 || y.kind == Kind::Int64;
    qint64 r;
    bool overflowed;
    switch (op) {
    case Op::Add:
        // The builtin reports a result outside 64 bits without the undefined behaviour of a signed
        // overflow in C++.
        overflowed = __builtin_add_overflow(x.i, y.i, &r);
        break;
    case Op::Subtract:
        overflowed = __builtin_sub_overflow(x.i, y.i, &r);
        break;
    default:
        overflowed = __builtin_mul_overflow(x.i, y.i, &r);
        break;
    }
    // A result too large for 64 bits is computed again as Double instead of raising an error: the
    // largest Int64 plus 1 gives about 9.22E18.
    if (overflowed) {
        const double a = static_cast<double>(x.i), b = static_cast<double>(y.i);
        return Variant(op == Op::Add ? a + b : op == Op::Subtract ? a - b : a * b);
    }
    return integerResult(r, wide);
}

// An operand of div, mod, shl, shr and the bitwise operators.
struct Int {
    qint64 v;
    // Makes integerOp() work with 64 bits and return Int64.
    bool wide;
};

// Floats, Currency and text are converted by toInt64(), so a Double 2.5 counts as 2. They have no
// integer width of their own, hence the size of the value decides: 3000000000.0 is wide, 5.0 is
// not.
Int toIntOperand(const Variant& v) {
    switch (v.kind()) {
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Boolean:
        return {v.toInt64(), false};
    case Kind::Int64:
        return {v.toInt64(), true};
    default: {
        const qint64 i = v.toInt64();
        return {i, !fitsInt32(i)};
    }
    }
}

// Computes in 64 bits and lets integerResult() pick the kind, except for shifts, whose width
// affects the value itself.
Variant integerOp(Variant::Op op, const Variant& a, const Variant& b) {
    using Op = Variant::Op;
    const Int x = toIntOperand(a), y = toIntOperand(b);
    const bool wide = x.wide || y.wide;
    switch (op) {
    case Op::IntDivide:
    case Op::Modulus:
        if (y.v == 0) throw EDivByZero(msg::divByZero());
        // The smallest qint64 divided by -1 does not fit in 64 bits, and both / and % are
        // undefined for it in C++, so this divisor never reaches them.
        if (y.v == -1) {
            if (op == Op::Modulus) return integerResult(0, wide);
            if (x.v == std::numeric_limits<qint64>::min()) throw EIntOverflow(msg::intOverflow());
            return integerResult(-x.v, wide);
        }
        // C++ truncates toward zero and the remainder takes the sign of the dividend: -7 and 2
        // give -3 and -1.
        return integerResult(op == Op::IntDivide ? x.v / y.v : x.v % y.v, wide);
    case Op::And:
        return integerResult(x.v & y.v, wide);
    case Op::Or:
        return integerResult(x.v | y.v, wide);
    case Op::Xor:
        return integerResult(x.v ^ y.v, wide);
    case Op::Shl:
    case Op::Shr:
        // Shifts work on unsigned values, so a right shift fills with zeros: Integer -1 shifted
        // right by 1 is 2147483647. The count is reduced to the width, since C++ leaves larger
        // counts undefined; a 32-bit shift by 33 therefore moves by 1. Bits pushed out are dropped
        // and the result is not widened.
        if (wide) {
            const quint64 u = static_cast<quint64>(x.v);
            const int n = static_cast<int>(y.v & 63);
            return Variant(static_cast<long long>(op == Op::Shl ? u << n : u >> n));
        } else {
            const quint32 u = static_cast<quint32>(x.v);
            const int n = static_cast<int>(y.v & 31);
            return Variant(static_cast<int>(op == Op::Shl ? u << n : u >> n));
        }
    default:
        invalidOp();
    }
}

// a + b in one allocation. Null and empty operands give the other text unchanged (shared),
// with the null-ness QString's own + would give.
QString concatText(const QString& a, const QString& b) {
    // Null plus null stays null this way, while an empty but non-null a next to a null b is
    // returned by the next test and stays non-null.
    if (a.isNull()) return b;
    if (b.isEmpty()) return a;
    if (a.isEmpty()) return b;
    // The characters start out undefined, so the two copies below must fill exactly a.size() +
    // b.size() of them.
    QString r(a.size() + b.size(), Qt::Uninitialized);
    QChar* p = r.data();
    std::memcpy(p, a.constData(), size_t(a.size()) * sizeof(QChar));
    std::memcpy(p + a.size(), b.constData(), size_t(b.size()) * sizeof(QChar));
    return r;
}

// True when at least one side is Boolean and the other is Boolean or text. Two texts do not
// qualify and take the bitwise path, as does Boolean with a number, where True acts as -1: True
// and 6 gives 6.
bool isBoolish(const Variant& a, const Variant& b) {
    const Kind ka = a.kind(), kb = b.kind();
    if (ka == Kind::Boolean) return kb == Kind::Boolean || kb == Kind::String;
    return kb == Kind::Boolean && ka == Kind::String;
}

bool isReference(Kind k) {
    return k == Kind::Object || k == Kind::Bytes;
}

// The value Empty stands for next to an operand of kind `other`.
Variant neutralFor(Variant::Op op, Kind other) {
    // Text is joined with empty text for +, but the other operators need a number, so there Empty
    // counts as 0.
    switch (other) {
    case Kind::String:
        return op == Variant::Op::Add ? Variant(QString()) : Variant(0);
    case Kind::Date:
        // A Double zero rather than a Date zero: a Date minus Empty must stay a Date, and arith()
        // would turn Date minus Date into a plain number of days.
        return Variant(0.0);
    default:
        return Variant::zeroOf(other);
    }
}

Variant::Order orderOf(int c) {
    return c < 0 ? Variant::Order::Less : (c > 0 ? Variant::Order::Greater : Variant::Order::Equal);
}

// Needs just < and ==, so it serves qint64, double and __int128 alike. With a NaN all three tests
// fail and the result is Unordered.
template <class T> Variant::Order orderOf(T a, T b) {
    if (a < b) return Variant::Order::Less;
    if (b < a) return Variant::Order::Greater;
    if (a == b) return Variant::Order::Equal;
    return Variant::Order::Unordered;
}

bool stringToBool(const Variant& v) {
    bool b;
    if (!TryStrToBool(v.stringRef(), b)) {
        throw EVariantTypeCastError(
            QStringLiteral("Could not convert variant of type (UnicodeString) into type (Boolean)"));
    }
    return b;
}

} // namespace

// --- lifetime ------------------------------------------------------------------------------

void Variant::copyFrom(const Variant& other) {
    // Switches on this object's own kind_, so the caller must have set it to the kind of other
    // already. No member may be live at this point, because the members are constructed in place
    // without destroying anything.
    switch (kind_) {
    case Kind::String:
        new (&s_) QString(other.s_);
        break;
    case Kind::Bytes:
        new (&b8_) QByteArray(other.b8_);
        break;
    case Kind::Object:
        new (&obj_) QPointer<QObject>(other.obj_);
        break;
    default:
        // The plain kinds overlap i64_, so copying it carries over whichever of them is in use.
        i64_ = other.i64_;
        break;
    }
}

// Has the same preconditions as copyFrom(). The source keeps its kind_ and a moved-from but still
// live member, so it can be destroyed or assigned to as usual.
void Variant::moveFrom(Variant&& other) noexcept {
    switch (kind_) {
    case Kind::String:
        new (&s_) QString(std::move(other.s_));
        break;
    case Kind::Bytes:
        new (&b8_) QByteArray(std::move(other.b8_));
        break;
    case Kind::Object:
        new (&obj_) QPointer<QObject>(std::move(other.obj_));
        break;
    default:
        i64_ = other.i64_;
        break;
    }
}

// Ends the lifetime of the live member but leaves kind_ as it was. The caller has to set a new
// kind and fill the storage before the object is used or destroyed again.
void Variant::destroy() noexcept {
    switch (kind_) {
    case Kind::String:
        s_.~QString();
        break;
    case Kind::Bytes:
        b8_.~QByteArray();
        break;
    case Kind::Object:
        obj_.~QPointer<QObject>();
        break;
    default:
        break;
    }
}

Variant& Variant::assignSlow(const Variant& other) {
    // Without this test the value would be destroyed before being copied from itself.
    if (this == &other) return *this;
    // Both strings are live, so ordinary QString assignment is enough and kind_ need not change.
    if (kind_ == Kind::String && other.kind_ == Kind::String) {
        s_ = other.s_;
        return *this;
    }
    // Must run before kind_ changes, because destroy() reads it to find the member to end.
    destroy();
    kind_ = other.kind_;
    if (isPlain(kind_))
        i64_ = other.i64_;
    else
        copyFrom(other);
    return *this;
}

Variant& Variant::moveAssignSlow(Variant&& other) noexcept {
    // A move onto itself would otherwise destroy the source first.
    if (this == &other) return *this;
    if (!isPlain(kind_)) destroy();
    kind_ = other.kind_;
    if (isPlain(kind_))
        i64_ = other.i64_;
    else
        moveFrom(std::move(other));
    return *this;
}

// Gives the zero, false, empty or null-pointer value of a kind. asKind(), compare() and
// neutralFor() use it for what Empty means in the company of that kind.
Variant Variant::zeroOf(Kind kind) {
    switch (kind) {
    case Kind::Empty:
        return Variant();
    case Kind::Null:
        return null();
    case Kind::SmallInt:
        return Variant(short(0));
    case Kind::Integer:
        return Variant(0);
    case Kind::Int64:
        return Variant(0LL);
    case Kind::Single:
        return Variant(0.0f);
    case Kind::Double:
        return Variant(0.0);
    case Kind::Currency:
        return Variant(Currency());
    case Kind::Date:
        return fromDate(0);
    case Kind::Boolean:
        return Variant(false);
    case Kind::String:
        return Variant(QString());
    case Kind::Object:
        return Variant(nullptr);
    case Kind::Bytes:
        return Variant(QByteArray());
    }
    // Reached just for a value outside the enumerators listed above.
    return Variant();
}

// These names go into the text of cast errors, and their spelling differs in places from the
// enumerators, such as "UnicodeString" for String.
QString Variant::kindName(Kind kind) {
    switch (kind) {
    case Kind::Empty:
        return QStringLiteral("Empty");
    case Kind::Null:
        return QStringLiteral("Null");
    case Kind::SmallInt:
        return QStringLiteral("Smallint");
    case Kind::Integer:
        return QStringLiteral("Integer");
    case Kind::Single:
        return QStringLiteral("Single");
    case Kind::Double:
        return QStringLiteral("Double");
    case Kind::Currency:
        return QStringLiteral("Currency");
    case Kind::Date:
        return QStringLiteral("Date");
    case Kind::Boolean:
        return QStringLiteral("Boolean");
    case Kind::Object:
        return QStringLiteral("Object");
    case Kind::Int64:
        return QStringLiteral("Int64");
    case Kind::String:
        return QStringLiteral("UnicodeString");
    case Kind::Bytes:
        return QStringLiteral("Array Byte");
    }
    return QStringLiteral("Unknown");
}

// Boolean and String count as not numeric, although the arithmetic operators accept both.
bool Variant::isNumeric() const {
    switch (kind_) {
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Single:
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date:
        return true;
    default:
        return false;
    }
}

// Throws in every case, so the conversions below can end a branch with it; target is the kind
// named in the message.
void Variant::castError(Kind target) const {
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(typeName(), kindName(target)));
}

// --- conversions ---------------------------------------------------------------------------

QString Variant::toString() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return QString();
    case Kind::SmallInt:
        return IntToStr(int(i16_));
    case Kind::Integer:
        return IntToStr(i32_);
    case Kind::Int64:
        return IntToStr(static_cast<long long>(i64_));
    case Kind::Single:
        // Seven significant digits suit the precision of a float: 0.1f shows as 0.1, where 15
        // digits would expose 0.100000001490116. The decimal separator comes from the settings.
        return FloatToStrF(f_, ffGeneral, 7, 0);
    case Kind::Double:
        return FloatToStr(d_);
    case Kind::Currency:
        return CurrToStr(Currency::fromRaw(i64_));
    case Kind::Date:
        return DateTimeToStr(d_);
    case Kind::Boolean:
        return b_ ? QStringLiteral("True") : QStringLiteral("False");
    case Kind::String:
        return s_;
    default:
        castError(Kind::String);
    }
}

// Fractions are rounded, not cut off, and a number outside the 64-bit range raises the overflow
// error. Empty and Null read as 0 and True as -1.
qint64 Variant::toInt64() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return 0;
    case Kind::SmallInt:
        return i16_;
    case Kind::Integer:
        return i32_;
    case Kind::Int64:
        return i64_;
    case Kind::Single:
        return roundToInt64(f_);
    case Kind::Double:
    case Kind::Date:
        return roundToInt64(d_);
    case Kind::Currency:
        return Currency::fromRaw(i64_).round();
    case Kind::Boolean:
        return b_ ? -1 : 0;
    case Kind::String: {
        qint64 v;
        // Whole numbers are tried first because a detour through double would damage integers with
        // more than about 15 digits. Text with a fraction then goes through the float parser and
        // is rounded.
        if (TryStrToInt64(s_, v)) return v;
        double d;
        if (TryStrToFloat(s_, d)) return roundToInt64(d);
        castError(Kind::Int64);
    }
    default:
        castError(Kind::Int64);
    }
}

int Variant::toInt() const {
    if (kind_ == Kind::Integer) return i32_;
    if (kind_ == Kind::String) {
        int v;
        // Text that fails here may still be a number with a fraction, so it goes on to toInt64()
        // below.
        if (TryStrToInt(s_, v)) return v;
    }
    qint64 v;
    // toInt64() would name Int64 as the target in its error; catching it lets the message name
    // Integer, the kind that was asked for.
    try {
        v = toInt64();
    } catch (const EVariantTypeCastError&) {
        castError(Kind::Integer);
    }
    if (!fitsInt32(v)) variantOverflow();
    return static_cast<int>(v);
}

// An Int64 beyond 2 to the power 53 may be rounded to the nearest double. Text that is no number
// raises the cast error.
double Variant::toDouble() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return 0;
    case Kind::SmallInt:
        return i16_;
    case Kind::Integer:
        return i32_;
    case Kind::Int64:
        return static_cast<double>(i64_);
    case Kind::Single:
        return f_;
    case Kind::Double:
    case Kind::Date:
        return d_;
    case Kind::Currency:
        return Currency::fromRaw(i64_).toDouble();
    case Kind::Boolean:
        return b_ ? -1 : 0;
    case Kind::String: {
        double d;
        if (TryStrToFloat(s_, d)) return d;
        castError(Kind::Double);
    }
    default:
        castError(Kind::Double);
    }
}

// Numbers are true when they differ from 0, which includes NaN.
bool Variant::toBool() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return false;
    case Kind::Boolean:
        return b_;
    case Kind::SmallInt:
        return i16_ != 0;
    case Kind::Integer:
        return i32_ != 0;
    case Kind::Int64:
    // Currency is tested on its raw value, so even its smallest unit counts as true without any
    // rounding.
    case Kind::Currency:
        return i64_ != 0;
    case Kind::Single:
        return f_ != 0;
    case Kind::Double:
    case Kind::Date:
        return d_ != 0;
    case Kind::String: {
        bool b;
        if (TryStrToBool(s_, b)) return b;
        castError(Kind::Boolean);
    }
    default:
        castError(Kind::Boolean);
    }
}

TDateTime Variant::toDateTime() const {
    switch (kind_) {
    case Kind::String: {
        TDateTime d;
        if (TryStrToDateTime(s_, d)) return d;
        castError(Kind::Date);
    }
    case Kind::Object:
    case Kind::Bytes:
        castError(Kind::Date);
    default:
        // Numbers are taken directly as date values; Empty and Null become 0.
        return toDouble();
    }
}

// Integers and text are converted without passing through double, so they keep their digits;
// floating-point kinds go through Currency::fromDouble().
Currency Variant::toCurrency() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return Currency();
    case Kind::Currency:
        return Currency::fromRaw(i64_);
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Boolean:
        return Currency::fromInt(toInt64());
    case Kind::Single:
    case Kind::Double:
    case Kind::Date:
        return Currency::fromDouble(toDouble());
    case Kind::String: {
        Currency c;
        if (TryStrToCurr(s_, c)) return c;
        castError(Kind::Currency);
    }
    default:
        castError(Kind::Currency);
    }
}

QObject* Variant::toObject() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return nullptr;
    case Kind::Object:
        // QPointer turns null once the object has been deleted, so a Variant that outlives its
        // object gives nullptr here, not a dangling pointer.
        return obj_.data();
    default:
        castError(Kind::Object);
    }
}

// Text is not encoded into bytes implicitly; it raises the cast error like the numeric kinds.
QByteArray Variant::toBytes() const {
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return QByteArray();
    case Kind::Bytes:
        return b8_;
    default:
        castError(Kind::Bytes);
    }
}

Variant Variant::asKind(Kind kind) const {
    if (kind_ == kind) return *this;
    // Null survives conversion to any kind, while Empty turns into the zero of the target. Both
    // tests have to precede the switch, whose conversions would read Null as 0 or as empty text.
    if (kind_ == Kind::Null) return null();
    if (kind_ == Kind::Empty) return zeroOf(kind);
    switch (kind) {
    case Kind::Empty:
        return Variant();
    case Kind::Null:
        return null();
    case Kind::SmallInt: {
        const int v = toInt();
        // toInt() has checked 32 bits, so the narrower range needs its own test: 40000 raises the
        // overflow error.
        if (v < std::numeric_limits<qint16>::min() || v > std::numeric_limits<qint16>::max()) variantOverflow();
        return Variant(static_cast<short>(v));
    }
    case Kind::Integer:
        return Variant(toInt());
    case Kind::Int64:
        return Variant(static_cast<long long>(toInt64()));
    case Kind::Single:
        return Variant(static_cast<float>(toDouble()));
    case Kind::Double:
        return Variant(toDouble());
    case Kind::Currency:
        return Variant(toCurrency());
    case Kind::Date:
        return fromDate(toDateTime());
    case Kind::Boolean:
        return Variant(toBool());
    case Kind::String:
        return Variant(toString());
    case Kind::Object:
        return Variant(toObject());
    case Kind::Bytes:
        return Variant(toBytes());
    }
    return Variant();
}

// Compares kind and content without conversion, so an Integer 1 and an Int64 1 are not identical
// even though compare() calls them equal.
bool Variant::identical(const Variant& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
    case Kind::Empty:
    case Kind::Null:
        return true;
    case Kind::SmallInt:
        return i16_ == other.i16_;
    case Kind::Integer:
        return i32_ == other.i32_;
    case Kind::Int64:
    case Kind::Currency:
        return i64_ == other.i64_;
    case Kind::Single:
        // Comparing the bytes makes a NaN identical to its own copy and tells 0.0 from -0.0, both
        // unlike ==.
        return std::memcmp(&f_, &other.f_, sizeof f_) == 0;
    case Kind::Double:
    case Kind::Date:
        return std::memcmp(&d_, &other.d_, sizeof d_) == 0;
    case Kind::Boolean:
        return b_ == other.b_;
    case Kind::String:
        return s_ == other.s_;
    case Kind::Bytes:
        return b8_ == other.b8_;
    case Kind::Object:
        return obj_.data() == other.obj_.data();
    }
    return false;
}

// --- operators -----------------------------------------------------------------------------

Variant Variant::binary(Op op, const Variant& a, const Variant& b) {
    // Integer and Double operands of + - * take the short way, and so does text + text.
    if (op <= Op::Multiply) {
        // Relies on Add, Subtract and Multiply being the first enumerators of Op.
        if (op == Op::Add && a.kind_ == Kind::String && b.kind_ == Kind::String)
            return Variant(concatText(a.s_, b.s_));
        const bool ai = a.kind_ == Kind::Integer, bi = b.kind_ == Kind::Integer;
        if (ai && bi) {
            // Widening first rules out overflow, since even the product of two 32-bit values fits
            // in 64 bits; 65536 * 65536 comes back as the Int64 4294967296.
            const qint64 x = a.i32_, y = b.i32_;
            return integerResult(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y, false);
        }
        // Both being Integer was handled above, so at least one side is a Double here.
        if ((ai || a.kind_ == Kind::Double) && (bi || b.kind_ == Kind::Double)) {
            const double x = ai ? a.i32_ : a.d_, y = bi ? b.i32_ : b.d_;
            return Variant(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y);
        }
    }
    // Null makes the whole result Null. This comes before the next test, so Null with an object
    // gives Null instead of an error.
    if (a.kind_ == Kind::Null || b.kind_ == Kind::Null) return null();
    if (isReference(a.kind_) || isReference(b.kind_)) invalidOp();
    // Hold the replacements for Empty operands. The pointers let the remaining code read either
    // the original or its replacement without copying the operands.
    Variant ta, tb;
    const Variant* x = &a;
    const Variant* y = &b;
    // With no other kind to follow, both become Integer 0: Empty + Empty is 0, and Empty / Empty
    // raises the error for 0 / 0.
    if (a.kind_ == Kind::Empty && b.kind_ == Kind::Empty) {
        ta = Variant(0);
        tb = Variant(0);
        x = &ta;
        y = &tb;
    } else if (a.kind_ == Kind::Empty) {
        ta = neutralFor(op, b.kind_);
        x = &ta;
    } else if (b.kind_ == Kind::Empty) {
        tb = neutralFor(op, a.kind_);
        y = &tb;
    }
    switch (op) {
    case Op::Add:
        // Two texts have returned above, so this catches text plus Empty. Text plus a number falls
        // through to arithmetic: "2" + 3 is the Double 5.
        if (x->kind_ == Kind::String && y->kind_ == Kind::String) return Variant(concatText(x->s_, y->s_));
        [[fallthrough]];
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
        return arith(op, toNum(*x), toNum(*y));
    case Op::And:
    case Op::Or:
    case Op::Xor:
        // Both texts are converted before they are combined, so unreadable text raises an error
        // even if the other side already settles the result.
        if (isBoolish(*x, *y)) {
            const bool p = x->kind_ == Kind::String ? stringToBool(*x) : x->b_;
            const bool q = y->kind_ == Kind::String ? stringToBool(*y) : y->b_;
            return Variant(op == Op::And ? (p && q) : op == Op::Or ? (p || q) : (p != q));
        }
        return integerOp(op, *x, *y);
    default:
        return integerOp(op, *x, *y);
    }
}

Variant Variant::negate(const Variant& a) {
    switch (a.kind_) {
    case Kind::Empty:
        return Variant();
    case Kind::Null:
        return null();
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Boolean: {
        // Negating in 64 bits lets -2147483648 become the Int64 2147483648. A Boolean True, being
        // -1, becomes the Integer 1.
        const qint64 v = a.toInt64();
        return integerResult(-v, false);
    }
    case Kind::Int64:
        // The smallest Int64 has no positive counterpart in 64 bits, so the value is converted to
        // Double before the sign changes.
        if (a.i64_ == std::numeric_limits<qint64>::min()) return Variant(-static_cast<double>(a.i64_));
        return Variant(static_cast<long long>(-a.i64_));
    case Kind::Single:
        return Variant(-a.f_);
    case Kind::Double:
        return Variant(-a.d_);
    case Kind::Date:
        return fromDate(-a.d_);
    case Kind::Currency:
        return Variant(-Currency::fromRaw(a.i64_));
    case Kind::String:
        return Variant(-a.toDouble());
    default:
        invalidOp();
    }
}

Variant Variant::logicalNot(const Variant& a) {
    switch (a.kind_) {
    case Kind::Empty:
        // Empty counts as False here.
        return Variant(true);
    case Kind::Null:
        return null();
    case Kind::Boolean:
        return Variant(!a.b_);
    case Kind::String:
        // Just the words True and False, in any case, are negated logically. Other text is read as
        // a number and inverted bit by bit, so "5" gives -6.
        if (a.s_.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return Variant(false);
        if (a.s_.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return Variant(true);
        [[fallthrough]];
    case Kind::SmallInt:
    case Kind::Integer:
    case Kind::Int64:
    case Kind::Single:
    case Kind::Double:
    case Kind::Currency:
    case Kind::Date: {
        // Fractions are rounded before the bits are inverted: 2.5 becomes 2 and gives -3.
        const Int x = toIntOperand(a);
        return integerResult(~x.v, x.wide);
    }
    default:
        invalidOp();
    }
}

Variant::Order Variant::compare(const Variant& a, const Variant& b) {
    // Unlike the operators, comparison does not pass Null on: Null equals Null and ranks below
    // every other value, Empty included.
    if (a.kind_ == Kind::Null || b.kind_ == Kind::Null) {
        if (a.kind_ == b.kind_) return Order::Equal;
        return a.kind_ == Kind::Null ? Order::Less : Order::Greater;
    }
    Variant ta, tb;
    const Variant* x = &a;
    const Variant* y = &b;
    if (a.kind_ == Kind::Empty || b.kind_ == Kind::Empty) {
        if (a.kind_ == b.kind_) return Order::Equal;
        if (a.kind_ == Kind::Empty) {
            // Empty takes the zero of the other kind, so it equals 0, False, empty text and a null
            // object.
            ta = zeroOf(b.kind_);
            x = &ta;
        } else {
            tb = zeroOf(a.kind_);
            y = &tb;
        }
    }
    const Kind kx = x->kind_, ky = y->kind_;
    if (kx == Kind::String && ky == Kind::String) {
        if (x->s_ == y->s_) return Order::Equal;
        // The locale's order may rank different texts as equal. The comparison by code units then
        // decides, so Equal is left to texts that really match.
        int c = QString::localeAwareCompare(x->s_, y->s_);
        if (c == 0) c = QString::compare(x->s_, y->s_, Qt::CaseSensitive);
        return orderOf(c);
    }
    if (kx == Kind::Object || ky == Kind::Object) {
        if (kx != ky) invalidOp();
        // Objects have identity but no order, so two different ones are Unordered rather than less
        // or greater.
        return x->obj_.data() == y->obj_.data() ? Order::Equal : Order::Unordered;
    }
    if (kx == Kind::Bytes || ky == Kind::Bytes) {
        if (kx != ky) invalidOp();
        return orderOf(x->b8_.compare(y->b8_));
    }
    // False ranks below True here. A Boolean against a number is not caught by this test and is
    // compared numerically, so True equals -1 and not 1.
    if ((kx == Kind::Boolean || ky == Kind::Boolean) && (kx == Kind::Boolean || kx == Kind::String) &&
        (ky == Kind::Boolean || ky == Kind::String)) {
        const bool p = kx == Kind::String ? stringToBool(*x) : x->b_;
        const bool q = ky == Kind::String ? stringToBool(*y) : y->b_;
        return orderOf(int(p) - int(q));
    }
    // Text against a Date is read as a date (and time) first: "01.01.2024".
    if ((kx == Kind::Date && ky == Kind::String) || (kx == Kind::String && ky == Kind::Date)) {
        const Variant& text = kx == Kind::String ? *x : *y;
        TDateTime d;
        const double t = TryStrToDateTime(text.s_, d) ? d : text.toDouble();
        // Keeps the operands in their original order, as swapping them would reverse Less and
        // Greater.
        return kx == Kind::String ? orderOf(t, y->d_) : orderOf(x->d_, t);
    }
    const Num m = toNum(*x), n = toNum(*y);
    if (isIntegral(m) && isIntegral(n)) return orderOf(m.i, n.i);
    // Integers count as Currency-compatible, which keeps comparisons between the two exact instead
    // of going through double.
    const bool mc = m.kind == Kind::Currency || isIntegral(m);
    const bool nc = n.kind == Kind::Currency || isIntegral(n);
    if (mc && nc) {
        // The integer is scaled to Currency's raw unit. An Int64 near its limit times kScale
        // exceeds 64 bits, hence the 128-bit type.
        const __int128 p = m.kind == Kind::Currency ? __int128(m.i) : __int128(m.i) * Currency::kScale;
        const __int128 q = n.kind == Kind::Currency ? __int128(n.i) : __int128(n.i) * Currency::kScale;
        return orderOf(p, q);
    }
    // At least one side is floating point. A large Int64 may be rounded here, so 9007199254740993
    // equals the Double 9007199254740992.
    return orderOf(asDouble(m), asDouble(n));
}

// --- Qt bridge -----------------------------------------------------------------------------

QVariant toQVariant(const Variant& value) {
    switch (value.kind()) {
    case Kind::Empty:
        return QVariant();
    case Kind::Null:
        // A valid QVariant holding nullptr keeps Null apart from Empty, which becomes an invalid
        // QVariant; fromQVariant() recognises both.
        return QVariant::fromValue(nullptr);
    case Kind::SmallInt:
        return QVariant::fromValue(static_cast<qint16>(value.toInt()));
    case Kind::Integer:
        return QVariant(value.toInt());
    case Kind::Int64:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case Kind::Single:
        return QVariant(static_cast<float>(value.toDouble()));
    case Kind::Double:
    // Currency leaves as a double, so it comes back from fromQVariant() as Double and not as
    // Currency.
    case Kind::Currency:
        return QVariant(value.toDouble());
    case Kind::Date:
        return QVariant(toQDateTime(value.toDateTime()));
    case Kind::Boolean:
        return QVariant(value.toBool());
    case Kind::String:
        return QVariant(value.stringRef());
    case Kind::Bytes:
        return QVariant(value.toBytes());
    case Kind::Object:
        return QVariant::fromValue(value.toObject());
    }
    return QVariant();
}

Variant fromQVariant(const QVariant& value) {
    if (!value.isValid()) return Variant();
    const QMetaType type = value.metaType();
    // Has to precede the null test: a null QObject pointer must become an Object holding nullptr,
    // not Null.
    if (type.flags().testFlag(QMetaType::PointerToQObject)) return Variant(value.value<QObject*>());
    if (type.id() == QMetaType::Nullptr || value.isNull()) return Variant::null();
    switch (type.id()) {
    case QMetaType::Bool:
        return Variant(value.toBool());
    case QMetaType::Short:
        return Variant(static_cast<short>(value.toInt()));
    // All of these fit in 32 signed bits. UInt does not, which is why it joins the 64-bit group
    // below.
    case QMetaType::Int:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Variant(value.toInt());
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return Variant(static_cast<long long>(value.toLongLong()));
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = value.toULongLong();
        // Values above the largest qint64 would turn negative in the cast, so they become Double
        // and may lose low digits.
        if (u > static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
            return Variant(static_cast<double>(u));
        return Variant(static_cast<long long>(u));
    }
    case QMetaType::Float:
        return Variant(value.toFloat());
    case QMetaType::Double:
        return Variant(value.toDouble());
    case QMetaType::QString:
        return Variant(value.toString());
    case QMetaType::QChar:
        return Variant(QString(value.toChar()));
    case QMetaType::QByteArray:
        return Variant(value.toByteArray());
    case QMetaType::QDateTime:
        return Variant::fromDate(fromQDateTime(value.toDateTime()));
    case QMetaType::QDate:
        return Variant::fromDate(fromQDate(value.toDate()));
    case QMetaType::QTime:
        return Variant::fromDate(fromQTime(value.toTime()));
    default:
        break;
    }
    // Enumerations are taken by their number. The test stands before the text conversion, which
    // could otherwise deliver the enumerator's name for enums registered with Qt.
    if (type.flags().testFlag(QMetaType::IsEnumeration)) {
        const qint64 v = value.toLongLong();
        return fitsInt32(v) ? Variant(static_cast<int>(v)) : Variant(static_cast<long long>(v));
    }
    // Last resort for the remaining types: those that Qt can turn into text arrive as String, the
    // others raise the cast error with their Qt type name.
    if (value.canConvert<QString>()) return Variant(value.toString());
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (Variant)")
                                    .arg(QString::fromLatin1(type.name())));
}

} // namespace qz::rtl
