// Variant: the dynamically typed value of scripts and datasets, with the Windows system's
// kinds, type codes and conversion rules.
//
// Layout: a tagged union of 32 bytes. Numbers, Boolean, Date and Currency are held inline
// (no heap allocation); String (QString), Bytes (QByteArray) and Object (a QPointer, so a
// reference reads nil once the object is destroyed) live in the union as well and share
// their data on copy.
//
// Conversions (to...): Empty and Null read as "", 0, false, date 0 or nil (the "missing
// value" rule; isNull() tells them apart). Boolean is -1 (True) or 0 as a number and "True"/
// "False" as text. Text converts to numbers with the process decimal separator; to integers
// by the StrToInt rules, else as a float rounded halves to even ("2,5" gives 2). Floats round
// to integers halves to even. Values that do not fit raise EVariantOverflowError; a kind
// that cannot convert raises EVariantTypeCastError "Could not convert variant of type (A)
// into type (B)". Object and Bytes convert only to themselves (an Empty or nil Object to nil).
//
// Operators (binary() and the C++ operators):
//  - Null with anything gives Null; Empty takes the neutral value of the other operand (0 of
//    its kind, "" for text with +, false for Boolean), two Empties act as Integer 0.
//  - Text + text concatenates; text with a number (or in - * / ...) is read as Double.
//  - Numbers widen: SmallInt/Integer -> Integer, Int64 if either is Int64; an Integer overflow
//    gives Int64 and an Int64 overflow Double. Single with Single stays Single, other floats
//    give Double. Currency with any number stays Currency (also for /). Date + or - a number
//    gives Date, Date - Date gives Double, * and / with a Date give Double.
//  - "/" gives Double (Currency with Currency operands); division by zero raises EZeroDivide.
//  - div and mod work on integers (floats rounded); a zero divisor raises EDivByZero.
//  - and, or, xor: logical when both are Boolean (text read as Boolean), else bitwise on
//    integers; not likewise; shl, shr bitwise.
//  - Comparisons: Null = Null, Null is less than every other value; text with text is
//    case-sensitive (locale order); text with a Date is read as a date, with other numbers
//    as a number; Objects compare by identity. Incomparable kinds raise EVariantError
//    "Invalid variant operation".
#pragma once

#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <bit>
#include <cstddef>
#include <type_traits>

class QVariant;

namespace qz::rtl {

// Type codes as VarType reports them (the Windows system's varXxx values).
constexpr quint16 varEmpty = 0x0000;
constexpr quint16 varNull = 0x0001;
constexpr quint16 varSmallint = 0x0002;
constexpr quint16 varInteger = 0x0003;
constexpr quint16 varSingle = 0x0004;
constexpr quint16 varDouble = 0x0005;
constexpr quint16 varCurrency = 0x0006;
constexpr quint16 varDate = 0x0007;
constexpr quint16 varBoolean = 0x000B;
constexpr quint16 varVariant = 0x000C; // only as a declared parameter type
constexpr quint16 varObject = 0x000D;  // object reference (our own code, in place of varUnknown)
constexpr quint16 varByte = 0x0011;
constexpr quint16 varInt64 = 0x0014;
constexpr quint16 varString = 0x0100; // declared parameter type "string"; values report varUString
constexpr quint16 varUString = 0x0102;
constexpr quint16 varArray = 0x2000;

class Variant {
public:
    enum class Kind : quint16 {
        Empty = varEmpty,
        Null = varNull,
        SmallInt = varSmallint,
        Integer = varInteger,
        Single = varSingle,
        Double = varDouble,
        Currency = varCurrency,
        Date = varDate,
        Boolean = varBoolean,
        Object = varObject,
        Int64 = varInt64,
        String = varUString,
        Bytes = varArray | varByte,
    };

    enum class Op : quint8 { Add, Subtract, Multiply, Divide, IntDivide, Modulus, And, Or, Xor, Shl, Shr };
    enum class Order : qint8 { Less = -1, Equal = 0, Greater = 1, Unordered = 2 };

    Variant() noexcept : kind_(Kind::Empty) { i64_ = 0; }
    // Small kinds are stored with one 8-byte write (little-endian: the low bytes hold the
    // value), so that the 8-byte copy of a plain Variant does not stall on partial stores.
    Variant(bool v) noexcept : kind_(Kind::Boolean) { i64_ = v; }
    Variant(short v) noexcept : kind_(Kind::SmallInt) { i64_ = static_cast<quint16>(v); }
    Variant(int v) noexcept : kind_(Kind::Integer) { i64_ = static_cast<quint32>(v); }
    Variant(unsigned v) noexcept : kind_(Kind::Int64) { i64_ = v; }
    Variant(long v) noexcept : kind_(Kind::Int64) { i64_ = v; }
    Variant(long long v) noexcept : kind_(Kind::Int64) { i64_ = v; }
    Variant(float v) noexcept : kind_(Kind::Single) { i64_ = std::bit_cast<quint32>(v); }
    Variant(double v) noexcept : kind_(Kind::Double) { d_ = v; }
    Variant(qz::rtl::Currency v) noexcept : kind_(Kind::Currency) { i64_ = v.raw; }
    Variant(const QString& v) : kind_(Kind::String) { new (&s_) QString(v); }
    Variant(QString&& v) noexcept : kind_(Kind::String) { new (&s_) QString(std::move(v)); }
    Variant(const char* utf8) : kind_(Kind::String) { new (&s_) QString(QString::fromUtf8(utf8)); }
    Variant(const QByteArray& v) : kind_(Kind::Bytes) { new (&b8_) QByteArray(v); }
    Variant(QObject* v) : kind_(Kind::Object) { new (&obj_) QPointer<QObject>(v); }
    Variant(std::nullptr_t) : kind_(Kind::Object) { new (&obj_) QPointer<QObject>(); }
    // Any other pointer would silently become a Boolean.
    template <class T>
    requires(!std::is_base_of_v<QObject, T>) Variant(T*)
    = delete;

    static Variant null() {
        Variant v;
        v.kind_ = Kind::Null;
        return v;
    }
    static Variant fromDate(TDateTime value) {
        Variant v;
        v.kind_ = Kind::Date;
        v.d_ = value;
        return v;
    }
    // The zero value of a kind (Empty, Null, 0, 0.0, "", false, nil ...).
    static Variant zeroOf(Kind kind);

    Variant(const Variant& other) : kind_(other.kind_) {
        if (isPlain(kind_))
            i64_ = other.i64_;
        else
            copyFrom(other);
    }
    Variant(Variant&& other) noexcept : kind_(other.kind_) {
        if (isPlain(kind_))
            i64_ = other.i64_;
        else
            moveFrom(std::move(other));
    }
    Variant& operator=(const Variant& other) {
        if (isPlain(kind_) && isPlain(other.kind_)) {
            kind_ = other.kind_;
            i64_ = other.i64_;
            return *this;
        }
        return assignSlow(other);
    }
    Variant& operator=(Variant&& other) noexcept {
        if (isPlain(kind_) && isPlain(other.kind_)) {
            kind_ = other.kind_;
            i64_ = other.i64_;
            return *this;
        }
        return moveAssignSlow(std::move(other));
    }
    ~Variant() {
        if (!isPlain(kind_)) destroy();
    }

    Kind kind() const { return kind_; }
    quint16 varType() const { return static_cast<quint16>(kind_); }
    // "Empty", "Null", "Smallint", "Integer", "Single", "Double", "Currency", "Date",
    // "Boolean", "Object", "Int64", "UnicodeString", "Array Byte".
    static QString kindName(Kind kind);
    QString typeName() const { return kindName(kind_); }

    bool isEmpty() const { return kind_ == Kind::Empty; }
    bool isNull() const { return kind_ == Kind::Null; }
    bool isEmptyOrNull() const { return kind_ == Kind::Empty || kind_ == Kind::Null; }
    bool isString() const { return kind_ == Kind::String; }
    bool isObject() const { return kind_ == Kind::Object; }
    bool isInteger() const {
        return kind_ == Kind::SmallInt || kind_ == Kind::Integer || kind_ == Kind::Int64;
    }
    bool isFloat() const { return kind_ == Kind::Single || kind_ == Kind::Double; }
    // Integer, float, Currency or Date.
    bool isNumeric() const;

    QString toString() const;
    int toInt() const;
    qint64 toInt64() const;
    double toDouble() const;
    bool toBool() const;
    TDateTime toDateTime() const;
    qz::rtl::Currency toCurrency() const;
    QObject* toObject() const;
    QByteArray toBytes() const;
    // Converts to the given kind (VarAsType): Null stays Null, Empty gives the kind's zero value.
    Variant asKind(Kind kind) const;

    // Direct access when the kind is known (no conversion).
    const QString& stringRef() const { return s_; }
    // toString() that moves the text out of a String (which is left empty), so that a caller
    // changing it works in place when nothing else shares it.
    QString takeString() { return kind_ == Kind::String ? std::move(s_) : toString(); }

    static Variant binary(Op op, const Variant& a, const Variant& b);
    static Variant negate(const Variant& a);
    static Variant logicalNot(const Variant& a);
    static Order compare(const Variant& a, const Variant& b);

    friend Variant operator+(const Variant& a, const Variant& b) {
        if (a.kind_ == Kind::Integer && b.kind_ == Kind::Integer) {
            int r;
            if (!__builtin_add_overflow(a.i32_, b.i32_, &r)) return Variant(r);
        } else if (a.kind_ == Kind::Double && b.kind_ == Kind::Double) {
            return Variant(a.d_ + b.d_);
        }
        return binary(Op::Add, a, b);
    }
    friend Variant operator-(const Variant& a, const Variant& b) {
        if (a.kind_ == Kind::Integer && b.kind_ == Kind::Integer) {
            int r;
            if (!__builtin_sub_overflow(a.i32_, b.i32_, &r)) return Variant(r);
        } else if (a.kind_ == Kind::Double && b.kind_ == Kind::Double) {
            return Variant(a.d_ - b.d_);
        }
        return binary(Op::Subtract, a, b);
    }
    friend Variant operator*(const Variant& a, const Variant& b) {
        if (a.kind_ == Kind::Integer && b.kind_ == Kind::Integer) {
            int r;
            if (!__builtin_mul_overflow(a.i32_, b.i32_, &r)) return Variant(r);
        } else if (a.kind_ == Kind::Double && b.kind_ == Kind::Double) {
            return Variant(a.d_ * b.d_);
        }
        return binary(Op::Multiply, a, b);
    }
    friend Variant operator/(const Variant& a, const Variant& b) { return binary(Op::Divide, a, b); }
    friend Variant operator%(const Variant& a, const Variant& b) { return binary(Op::Modulus, a, b); }
    friend Variant operator&(const Variant& a, const Variant& b) { return binary(Op::And, a, b); }
    friend Variant operator|(const Variant& a, const Variant& b) { return binary(Op::Or, a, b); }
    friend Variant operator^(const Variant& a, const Variant& b) { return binary(Op::Xor, a, b); }
    friend Variant operator-(const Variant& a) { return negate(a); }
    friend Variant operator~(const Variant& a) { return logicalNot(a); }
    static Variant intDiv(const Variant& a, const Variant& b) { return binary(Op::IntDivide, a, b); }

    friend bool operator==(const Variant& a, const Variant& b) {
        if (a.kind_ == Kind::Integer && b.kind_ == Kind::Integer) return a.i32_ == b.i32_;
        return compare(a, b) == Order::Equal;
    }
    friend bool operator<(const Variant& a, const Variant& b) { return compare(a, b) == Order::Less; }
    friend bool operator>(const Variant& a, const Variant& b) { return compare(a, b) == Order::Greater; }
    friend bool operator<=(const Variant& a, const Variant& b) {
        const Order o = compare(a, b);
        return o == Order::Less || o == Order::Equal;
    }
    friend bool operator>=(const Variant& a, const Variant& b) {
        const Order o = compare(a, b);
        return o == Order::Greater || o == Order::Equal;
    }

    // Same kind and same value (Null equals Null, text exact); never raises.
    bool identical(const Variant& other) const;

    // Held inline, owning nothing (numbers, Boolean, Date, Currency, Empty, Null): such a
    // value is copied as bytes and its destructor does nothing.
    bool ownsNothing() const { return isPlain(kind_); }

private:
    // Kinds held inline that own nothing: one bit test (every such code is below 64).
    static constexpr quint64 kPlainKinds =
        (quint64(1) << varEmpty) | (quint64(1) << varNull) | (quint64(1) << varSmallint) |
        (quint64(1) << varInteger) | (quint64(1) << varSingle) | (quint64(1) << varDouble) |
        (quint64(1) << varCurrency) | (quint64(1) << varDate) | (quint64(1) << varBoolean) |
        (quint64(1) << varInt64);
    static constexpr bool isPlain(Kind k) {
        const auto code = quint16(k);
        return code < 64 && ((kPlainKinds >> code) & 1u);
    }
    Variant& assignSlow(const Variant& other);
    Variant& moveAssignSlow(Variant&& other) noexcept;
    void copyFrom(const Variant& other);
    void moveFrom(Variant&& other) noexcept;
    void destroy() noexcept;
    [[noreturn]] void castError(Kind target) const;

    union {
        qint16 i16_;
        qint32 i32_;
        qint64 i64_; // Int64 and Currency (raw)
        float f_;
        double d_; // Double and Date
        bool b_;
        QString s_;
        QByteArray b8_;
        QPointer<QObject> obj_;
    };
    Kind kind_;
};

static_assert(sizeof(Variant) <= 32, "Variant must stay small");
static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the small kinds are stored in the low bytes");

// Bridges to Qt. Empty <-> invalid QVariant; Null <-> a null QVariant (std::nullptr_t);
// Currency -> double; Date <-> QDateTime (local; QDate and QTime read as well); Object <->
// QObject*; enumerations read as integers. Other Qt types that convert to text read as
// String, anything else raises EVariantTypeCastError.
QVariant toQVariant(const Variant& value);
Variant fromQVariant(const QVariant& value);

} // namespace qz::rtl

Q_DECLARE_TYPEINFO(qz::rtl::Variant, Q_RELOCATABLE_TYPE);
