/*
 * Pins down how Variant holds, converts, combines and compares values of different kinds, and how
 * it passes to and from QVariant. Most tests walk a table of operands and expected results;
 * operator results are matched with identical() against a value written in the expected kind, so 3
 * and 3.0 are separate expectations. Texts use a decimal comma and day.month.year, so the
 * expectations depend on format settings of that style. The tests share no state, and two small
 * helpers build the currency and date operands that a plain number cannot express.
 */
#include "platform/rtl/variant.h"

#include "platform/rtl/conversions.h"
#include "rtl_test_util.h"

#include <QDateTime>
#include <QPoint>
#include <QUrl>
#include <QVariant>
#include <cmath>
#include <limits>
#include <memory>

using namespace qz::rtl;
using Kind = Variant::Kind;
using Op = Variant::Op;
using Order = Variant::Order;

namespace {

// Goes through Currency because a bare double would become a Double variant. Amounts count in
// ten-thousandths, so 1.5 is raw 15000 and 0.0001 is the smallest step.
Variant cur(double v) {
    return Variant(Currency::fromDouble(v));
}
// A date is a day count with the time of day as its fraction. Variant(v) would give type code
// 0x0005; fromDate gives 0x0007 for the same number.
Variant date(double v) {
    return Variant::fromDate(v);
}

} // namespace

TEST(Variant, SmallAndTypeCodes) {
    EXPECT_LE(sizeof(Variant), 32u);
    // Declared ahead of the table that holds its address, so it is destroyed after the variant
    // that refers to it.
    QObject o;
    // The codes are written as literals, so a renumbering fails here before it reaches code that
    // compares varType() with a fixed value.
    const struct {
        Variant v;
        quint16 code;
    } cases[] = {
        {Variant(), 0x0000},
        {Variant::null(), 0x0001},
        {Variant(short(1)), 0x0002},
        {Variant(1), 0x0003},
        {Variant(1.0f), 0x0004},
        {Variant(1.0), 0x0005},
        {cur(1), 0x0006},
        {date(1), 0x0007},
        {Variant(true), 0x000B},
        {Variant(&o), varObject},
        {Variant(1LL), 0x0014},
        {Variant("a"), 0x0102},
        {Variant(QByteArray("a")), 0x2011},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.varType(), c.code) << c.v.typeName().toStdString();
}

// One variable is taken through text, integer, object, text and bytes, so each assignment has to
// replace a payload of another kind. A payload left behind or released twice would show in these
// steps, above all under a memory checker.
TEST(Variant, CopiesAndAssignmentsAcrossKinds) {
    QObject o;
    Variant a("Text");
    Variant b = a;
    EXPECT_EQ(b.stringRef(), QStringLiteral("Text"));
    b = 5;
    EXPECT_EQ(b.kind(), Kind::Integer);
    b = Variant(&o);
    EXPECT_EQ(b.toObject(), &o);
    b = a;
    EXPECT_TRUE(b.identical(a));
    b = Variant(QByteArray("xy"));
    Variant c(std::move(b));
    EXPECT_EQ(c.toBytes(), QByteArray("xy"));
    Variant& self = c; // assigned to itself through a reference, as a container may do
    c = self;
    EXPECT_EQ(c.toBytes(), QByteArray("xy"));
    // The target still holds text here, so this move has to replace a live payload, unlike the
    // move construction above, which starts from nothing.
    a = std::move(c);
    EXPECT_EQ(a.kind(), Kind::Bytes);
    // The list starts as 1, "zwei", 3.0, Null. Inserting the text "null" in front shifts
    // everything by one, and removing index 2 then takes out "zwei", which leaves "null", 1, 3.0,
    // Null. Elements of different kinds are thus moved both ways inside the container.
    QList<Variant> list{1, "zwei", 3.0, Variant::null()};
    list.insert(0, Variant(QStringLiteral("null")));
    list.removeAt(2);
    EXPECT_EQ(list.size(), 4);
    EXPECT_EQ(list[1].toInt(), 1);
    EXPECT_EQ(list[2].toDouble(), 3.0);
}

// A variant refers to an object without owning it. Once the object is gone, the variant keeps its
// kind but reads as nil, and so does a copy made earlier; code that tests only kind() may
// therefore still get a null pointer.
TEST(Variant, ObjectReferenceReadsNilAfterDestruction) {
    auto o = std::make_unique<QObject>();
    const Variant v(o.get());
    const Variant copy = v;
    o.reset();
    EXPECT_EQ(v.kind(), Kind::Object);
    EXPECT_EQ(v.toObject(), nullptr);
    EXPECT_EQ(copy.toObject(), nullptr);
    EXPECT_TRUE(v == Variant()) << "a nil object equals Empty";
}

TEST(Variant, ToString) {
    // A date with no fraction prints without a time, while 0.75 of a day adds 18:00:00. The float
    // 0.1f has to print as "0,1" and not with the extra digits it shows once widened to double.
    const struct {
        Variant v;
        const char* text;
    } cases[] = {
        {Variant(), ""},
        {Variant::null(), ""},
        {Variant(true), "True"},
        {Variant(false), "False"},
        {Variant(1.5), "1,5"},
        {Variant(42), "42"},
        {Variant(short(-4)), "-4"},
        {Variant(1LL << 40), "1099511627776"},
        {Variant(0.1f), "0,1"},
        {cur(1.5), "1,5"},
        {date(EncodeDate(2024, 3, 5)), "05.03.2024"},
        {date(EncodeDate(2024, 3, 5) + 0.75), "05.03.2024 18:00:00"},
        {Variant("abc"), "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.toString(), QString::fromUtf8(c.text)) << c.text;
    QObject o;
    // Bytes and objects have no text form. The message names the source and the target type, and
    // both are compared word for word.
    QZ_EXPECT_RAISES(Variant(QByteArray("x")).toString(), EVariantTypeCastError,
                     "Could not convert variant of type (Array Byte) into type (UnicodeString)");
    QZ_EXPECT_RAISES(Variant(&o).toString(), EVariantTypeCastError,
                     "Could not convert variant of type (Object) into type (UnicodeString)");
}

TEST(Variant, ToInteger) {
    // Halves round to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2, and numbers
    // in text follow the same rule. True counts as -1, Empty and Null as 0. "$" starts a
    // hexadecimal number, and "$FFFFFFFF" fills all 32 bits, hence -1.
    const struct {
        Variant v;
        int value;
    } cases[] = {
        {Variant(), 0},      {Variant::null(), 0}, {Variant(true), -1},  {Variant(false), 0},
        {Variant("42"), 42}, {Variant(" 42"), 42}, {Variant("$10"), 16}, {Variant("2,5"), 2},
        {Variant("3,5"), 4}, {Variant("42 "), 42}, {Variant(2.5), 2},    {Variant(3.5), 4},
        {Variant(-2.5), -2}, {cur(2.5), 2},        {Variant(2.5f), 2},   {Variant("$FFFFFFFF"), -1},
        {date(1.75), 2},     {Variant(7LL), 7},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.v.toInt(), c.value) << ::testing::PrintToString(c.v);
    QZ_EXPECT_RAISES(Variant("abc").toInt(), EVariantTypeCastError,
                     "Could not convert variant of type (UnicodeString) into type (Integer)");
    // A number that is too large raises a different exception from text that is no number, even
    // when the number came from text. 1e10 is above 2147483647 but fits in 64 bits, so toInt64
    // accepts it below.
    EXPECT_THROW(Variant(1e10).toInt(), EVariantOverflowError);
    EXPECT_THROW(Variant("1e10").toInt(), EVariantOverflowError);
    EXPECT_THROW(Variant(std::nan("")).toInt64(), EVariantOverflowError);
    EXPECT_EQ(Variant(1e10).toInt64(), 10000000000LL);
    // The same text gives -1 through toInt: with 64 bits to fill, the top bit of the 32 is no
    // longer a sign.
    EXPECT_EQ(Variant("$FFFFFFFF").toInt64(), 4294967295LL);
    QZ_EXPECT_RAISES(Variant("abc").toInt64(), EVariantTypeCastError,
                     "Could not convert variant of type (UnicodeString) into type (Int64)");
}

TEST(Variant, ToDoubleBoolDateCurrency) {
    EXPECT_EQ(Variant("1,5").toDouble(), 1.5);
    EXPECT_EQ(Variant(true).toDouble(), -1);
    EXPECT_EQ(cur(1.5).toDouble(), 1.5);
    EXPECT_EQ(Variant().toDouble(), 0);
    // The decimal point is rejected outright; reading it as a separator of thousands would
    // silently turn 1.5 into 15.
    QZ_EXPECT_RAISES(Variant("1.5").toDouble(), EVariantTypeCastError,
                     "Could not convert variant of type (UnicodeString) into type (Double)");

    // Text may be a Boolean word in either case or a number, where anything but zero is true. The
    // amount 0.0001 must come out true, so the value may not be rounded to an integer before the
    // test.
    const struct {
        Variant v;
        bool value;
    } bools[] = {{Variant("True"), true}, {Variant("false"), false}, {Variant("0"), false},
                 {Variant("2"), true},    {Variant(0.0), false},     {Variant(-1), true},
                 {Variant(), false},      {cur(0.0001), true}};
    for (const auto& c : bools)
        EXPECT_EQ(c.v.toBool(), c.value) << ::testing::PrintToString(c.v);
    EXPECT_THROW(Variant("ja").toBool(), EVariantTypeCastError);

    EXPECT_EQ(Variant("24.12.2023").toDateTime(), EncodeDate(2023, 12, 24));
    // A number is taken as the day count itself, whereas text has to parse as a date.
    EXPECT_EQ(Variant(45000).toDateTime(), 45000);
    EXPECT_THROW(Variant("morgen").toDateTime(), EVariantTypeCastError);

    // The fifth decimal is rounded half to even: 1,23455 is 12345.5 ten-thousandths and goes up to
    // 12346, while 1,23465 is 12346.5 and goes down to the same 12346. Going through an inexact
    // binary value could tip either case.
    EXPECT_EQ(Variant("1,23455").toCurrency().raw, 12346);
    EXPECT_EQ(Variant("1,23465").toCurrency().raw, 12346);
    EXPECT_EQ(Variant(1.5).toCurrency().raw, 15000);
    EXPECT_EQ(Variant(true).toCurrency().raw, -10000);
    EXPECT_THROW(Variant("x").toCurrency(), EVariantTypeCastError);
}

TEST(Variant, ToObjectAndBytesAcceptOnlyTheirKinds) {
    QObject o;
    EXPECT_EQ(Variant().toObject(), nullptr);
    EXPECT_EQ(Variant::null().toObject(), nullptr);
    EXPECT_EQ(Variant(&o).toObject(), &o);
    // The integer 0 is not accepted as a nil pointer; Empty and Null are.
    EXPECT_THROW(Variant(0).toObject(), EVariantTypeCastError);
    EXPECT_THROW(Variant("x").toBytes(), EVariantTypeCastError);
    EXPECT_THROW(Variant(QByteArray("x")).toInt(), EVariantTypeCastError);
    EXPECT_EQ(Variant().toBytes(), QByteArray());
}

TEST(Variant, AsKind) {
    EXPECT_TRUE(Variant("42").asKind(Kind::Integer).identical(Variant(42)));
    EXPECT_TRUE(Variant(42).asKind(Kind::String).identical(Variant("42")));
    // Null passes through a conversion unchanged, while Empty turns into a value of the requested
    // kind, as the next line shows for text.
    EXPECT_TRUE(Variant::null().asKind(Kind::Integer).isNull());
    EXPECT_TRUE(Variant().asKind(Kind::String).identical(Variant(QString())));
    EXPECT_TRUE(Variant(1.5).asKind(Kind::Currency).identical(cur(1.5)));
    EXPECT_TRUE(Variant("24.12.2023").asKind(Kind::Date).identical(date(EncodeDate(2023, 12, 24))));
    EXPECT_TRUE(Variant(7).asKind(Kind::SmallInt).identical(Variant(short(7))));
    // 70000 is above 32767, the largest 16-bit value, and must raise instead of being cut to its
    // low bits.
    EXPECT_THROW(Variant(70000).asKind(Kind::SmallInt), EVariantOverflowError);
}

TEST(VariantOperators, EmptyNullAndText) {
    // Empty acts as the zero or blank value of the other operand's kind, while Null makes the
    // result Null, even for a division by 0 or an And with false. Text plus text joins, but text
    // with a number, or text minus text, is computed as Double. True plus 1 is 0 because True
    // counts as -1.
    const struct {
        Op op;
        Variant a, b, expected;
    } cases[] = {
        {Op::Add, Variant(), 5, 5},
        {Op::Add, 5, Variant(), 5},
        {Op::Add, Variant(), "x", "x"},
        {Op::Add, Variant(), Variant(), 0},
        {Op::Add, Variant(), 1.5, 1.5},
        {Op::Add, Variant(), cur(2), cur(2)},
        {Op::Add, Variant(), date(100), date(100)},
        {Op::Subtract, date(100), Variant(), date(100)},
        {Op::Subtract, Variant(), "5", -5.0},
        {Op::Multiply, Variant(), 3, 0},
        {Op::And, Variant(), true, false},
        {Op::Add, Variant::null(), 5, Variant::null()},
        {Op::Add, "a", Variant::null(), Variant::null()},
        {Op::Add, Variant::null(), Variant::null(), Variant::null()},
        {Op::Add, Variant(), Variant::null(), Variant::null()},
        {Op::And, Variant::null(), false, Variant::null()},
        {Op::Divide, Variant::null(), 0, Variant::null()},
        {Op::Add, "ab", "cd", "abcd"},
        {Op::Add, "1", 2, 3.0},
        {Op::Add, 2, "1,5", 3.5},
        {Op::Multiply, "1,5", 2, 3.0},
        {Op::Subtract, "5", "2", 3.0},
        {Op::Add, "2", cur(1), cur(3)},
        {Op::Add, true, 1, 0},
    };
    for (const auto& c : cases) {
        const Variant r = Variant::binary(c.op, c.a, c.b);
        EXPECT_TRUE(r.identical(c.expected))
            << ::testing::PrintToString(c.a) << " op " << int(c.op) << " " << ::testing::PrintToString(c.b)
            << " = " << ::testing::PrintToString(r);
    }
    // The number on the right makes this an addition and not a join, so "a" has to be read as a
    // Double and fails.
    QZ_EXPECT_RAISES(Variant("a") + Variant(1), EVariantTypeCastError,
                     "Could not convert variant of type (UnicodeString) into type (Double)");
}

// Text + text is built by the Variant itself; its result must be the text QString's + gives,
// null where that one is null (a null text can bind as SQL NULL).
TEST(VariantOperators, TextPlusTextKeepsQStringsNullness) {
    // QString tells a null text from an empty one, though its == treats both as equal. The table
    // pairs each of them with the other and with real text.
    const QString null;
    const QString empty(QLatin1String(""));
    const QString ab = QStringLiteral("ab");
    const QString cd = QStringLiteral("cd");
    const struct {
        QString a, b;
    } cases[] = {{null, null}, {null, empty}, {empty, null}, {empty, empty}, {ab, null},
                 {null, cd},   {ab, empty},   {empty, cd},   {ab, cd}};
    for (const auto& c : cases) {
        // The expected value comes from Qt's own operator at run time, so the test follows QString
        // and repeats no rule of its own.
        const QString expected = c.a + c.b;
        const Variant r = Variant(c.a) + Variant(c.b);
        // ASSERT leaves the test here if the result is no text, before stringRef() is read from a
        // variant of another kind.
        ASSERT_TRUE(r.isString());
        EXPECT_EQ(r.stringRef(), expected) << c.a.toStdString() << "+" << c.b.toStdString();
        // Checked apart from the text, since the comparison above cannot see the difference. The
        // sizes are printed because a null and an empty operand look the same in a message.
        EXPECT_EQ(r.stringRef().isNull(), expected.isNull())
            << c.a.isNull() << c.a.size() << "+" << c.b.isNull() << c.b.size();
    }
}

TEST(VariantOperators, NumbersWiden) {
    const int maxInt = std::numeric_limits<int>::max(), minInt = std::numeric_limits<int>::min();
    const long long maxInt64 = std::numeric_limits<qint64>::max();
    // A result that does not fit moves to the next wider kind: 2147483647 + 1 becomes Int64, and
    // the largest Int64 plus 1 becomes Double. "/" gives a Double even for 6 / 2, unless an amount
    // takes part: 1 / 3 as currency is cut to 0.3333. A date plus or minus a number stays a date,
    // but the difference of two dates and a product are plain Doubles.
    const struct {
        Op op;
        Variant a, b, expected;
    } cases[] = {
        {Op::Add, 1, 2, 3},
        {Op::Add, maxInt, 1, Variant(2147483648LL)},
        {Op::Subtract, minInt, 1, Variant(-2147483649LL)},
        {Op::Multiply, 65536, 65536, Variant(4294967296LL)},
        {Op::Add, Variant(maxInt64), 1, Variant(9223372036854775808.0)},
        {Op::Add, Variant(short(1)), Variant(short(2)), 3},
        {Op::Add, 1, Variant(2LL), Variant(3LL)},
        {Op::Add, 1, 0.5, 1.5},
        {Op::Add, 1.5f, 1.5f, 3.0f},
        {Op::Add, 1.5f, 1, 2.5},
        {Op::Divide, 7, 2, 3.5},
        {Op::Divide, 6, 2, 3.0},
        {Op::Add, cur(1.5), 1, cur(2.5)},
        {Op::Add, cur(1.5), 0.25, cur(1.75)},
        {Op::Multiply, cur(1.5), cur(2), cur(3)},
        {Op::Multiply, 3, cur(0.5), cur(1.5)},
        {Op::Divide, cur(10), 4, cur(2.5)},
        {Op::Divide, cur(1), 3, cur(0.3333)},
        {Op::Divide, 1, cur(4), cur(0.25)},
        {Op::Subtract, cur(1), 2.5, cur(-1.5)},
        {Op::Add, date(45000), 1, date(45001)},
        {Op::Add, 1, date(45000), date(45001)},
        {Op::Subtract, date(45000), 0.5, date(44999.5)},
        {Op::Subtract, date(45001), date(45000), 1.0},
        {Op::Multiply, date(2), 2, 4.0},
        {Op::Add, date(1), cur(1), date(2)},
    };
    for (const auto& c : cases) {
        const Variant r = Variant::binary(c.op, c.a, c.b);
        EXPECT_TRUE(r.identical(c.expected))
            << ::testing::PrintToString(c.a) << " op " << int(c.op) << " " << ::testing::PrintToString(c.b)
            << " = " << ::testing::PrintToString(r);
    }
}

TEST(VariantOperators, IntegerDivisionLogicAndShifts) {
    // Division truncates toward zero, so -7 div 2 is -3 and the remainder of -7 by 3 is -1.
    // Operands are rounded first: 7.6 becomes 8 and gives 4. Two Booleans combine logically, but
    // with an integer the operation is bitwise and True is -1, so True And 3 is 3. Shr fills with
    // zeros within the operand's width, so -1 shifted by 28 leaves the top four bits, 15.
    const struct {
        Op op;
        Variant a, b, expected;
    } cases[] = {
        {Op::IntDivide, 7, 2, 3},
        {Op::IntDivide, -7, 2, -3},
        {Op::Modulus, 7, 3, 1},
        {Op::Modulus, -7, 3, -1},
        {Op::IntDivide, 7.6, 2, 4},
        {Op::IntDivide, "9", 2, 4},
        {Op::IntDivide, Variant(10LL), 3, Variant(3LL)},
        {Op::IntDivide, std::numeric_limits<int>::min(), -1, Variant(2147483648LL)},
        {Op::Modulus, std::numeric_limits<int>::min(), -1, 0},
        {Op::And, true, false, false},
        {Op::Or, true, false, true},
        {Op::Xor, true, true, false},
        {Op::And, "True", true, true},
        {Op::Or, false, "0", false},
        {Op::And, 6, 3, 2},
        {Op::Or, 6, 3, 7},
        {Op::Xor, 6, 3, 5},
        {Op::And, true, 3, 3},
        {Op::Or, Variant(1LL << 40), 1, Variant((1LL << 40) | 1)},
        {Op::Shl, 1, 4, 16},
        {Op::Shr, -1, 28, 15},
        {Op::Shl, Variant(1LL), 40, Variant(1LL << 40)},
    };
    for (const auto& c : cases) {
        const Variant r = Variant::binary(c.op, c.a, c.b);
        EXPECT_TRUE(r.identical(c.expected))
            << ::testing::PrintToString(c.a) << " op " << int(c.op) << " " << ::testing::PrintToString(c.b)
            << " = " << ::testing::PrintToString(r);
    }
}

TEST(VariantOperators, DivisionByZeroAndInvalidOperands) {
    // "/" and integer division raise different exceptions, and 0 / 0 has a third one of its own.
    // An Empty divisor counts as 0, so it fails in the same way.
    QZ_EXPECT_RAISES(Variant(1) / Variant(0), EZeroDivide, "Floating point division by zero");
    EXPECT_THROW(Variant(1.0) / Variant(0.0), EZeroDivide);
    EXPECT_THROW(Variant(0) / Variant(0), EInvalidOp);
    EXPECT_THROW(cur(1) / Variant(0), EZeroDivide);
    EXPECT_THROW(cur(1) / cur(0), EZeroDivide);
    EXPECT_THROW(Variant(1) / Variant(), EZeroDivide);
    QZ_EXPECT_RAISES(Variant::intDiv(7, 0), EDivByZero, "Division by zero");
    EXPECT_THROW(Variant(7) % Variant(0), EDivByZero);
    // The quotient 9223372036854775808 is one above the largest Int64, and no wider integer is
    // left. The smallest 32-bit value divided by -1 widens to Int64 instead.
    EXPECT_THROW(Variant::intDiv(Variant(std::numeric_limits<qint64>::min()), -1), EIntOverflow);
    QObject o;
    QZ_EXPECT_RAISES(Variant(&o) + Variant(1), EVariantError, "Invalid variant operation");
    EXPECT_THROW(Variant(QByteArray("a")) + Variant(QByteArray("b")), EVariantError);
    EXPECT_THROW(Variant("x") & Variant(true), EVariantTypeCastError);
}

TEST(VariantOperators, Unary) {
    // The table holds function pointers, so negation and Not share one loop. Negating the smallest
    // integer widens it, as 2147483648 does not fit in 32 bits. Not is logical for a Boolean or
    // its text and bitwise for an integer, so 5 gives -6. Empty stays Empty when negated but
    // counts as False for Not.
    const struct {
        Variant (*op)(const Variant&);
        Variant a, expected;
    } cases[] = {
        {Variant::negate, 5, -5},
        {Variant::negate, std::numeric_limits<int>::min(), Variant(2147483648LL)},
        {Variant::negate, Variant(std::numeric_limits<qint64>::min()), Variant(9223372036854775808.0)},
        {Variant::negate, "2,5", -2.5},
        {Variant::negate, true, 1},
        {Variant::negate, cur(1.5), cur(-1.5)},
        {Variant::negate, date(2), date(-2)},
        {Variant::negate, Variant(), Variant()},
        {Variant::negate, Variant::null(), Variant::null()},
        {Variant::logicalNot, true, false},
        {Variant::logicalNot, "false", true},
        {Variant::logicalNot, 0, -1},
        {Variant::logicalNot, 5, -6},
        {Variant::logicalNot, Variant(), true},
        {Variant::logicalNot, Variant::null(), Variant::null()},
    };
    for (const auto& c : cases) {
        const Variant r = c.op(c.a);
        EXPECT_TRUE(r.identical(c.expected))
            << ::testing::PrintToString(c.a) << " = " << ::testing::PrintToString(r);
    }
    // The table calls the functions by name, so the operator forms need a check of their own.
    EXPECT_TRUE((-Variant(3)).identical(Variant(-3)));
    EXPECT_TRUE((~Variant(false)).identical(Variant(true)));
}

TEST(VariantCompare, Table) {
    QObject o1, o2;
    // Null sorts below the other values it meets here, Empty included, and equals itself. Text is
    // compared in the kind of the other side: "10" is greater than 9, although as text it would
    // sort before "9". Objects have no order, so two different ones are Unordered, as is NaN.
    // Bytes compare from the front and not by length, so "ab" is less than "b".
    const struct {
        Variant a, b;
        Order expected;
    } cases[] = {
        {1, 2, Order::Less},
        {2, 2.0, Order::Equal},
        {Variant(3LL), 2, Order::Greater},
        {"a", "a", Order::Equal},
        {"abc", "abd", Order::Less},
        {"10", 9, Order::Greater},
        {"1,5", 1.5, Order::Equal},
        {Variant::null(), Variant::null(), Order::Equal},
        {Variant::null(), 0, Order::Less},
        {0, Variant::null(), Order::Greater},
        {Variant::null(), Variant(), Order::Less},
        {Variant(), 0, Order::Equal},
        {Variant(), "", Order::Equal},
        {Variant(), "x", Order::Less},
        {Variant(), false, Order::Equal},
        {Variant(), Variant(), Order::Equal},
        {true, false, Order::Greater},
        {true, "True", Order::Equal},
        {"false", true, Order::Less},
        {true, -1, Order::Equal},
        {cur(1.5), 1.5, Order::Equal},
        {cur(2), 2, Order::Equal},
        {cur(2), Variant(3LL), Order::Less},
        {cur(0.0001), 0, Order::Greater},
        {date(2), 2, Order::Equal},
        {date(2), date(3), Order::Less},
        {date(EncodeDate(2024, 1, 2)), "01.01.2024", Order::Greater},
        {"01.01.2024 12:00", date(EncodeDate(2024, 1, 1) + 0.5), Order::Equal},
        {date(3), "2,5", Order::Greater},
        {std::nan(""), std::nan(""), Order::Unordered},
        {Variant(&o1), Variant(&o1), Order::Equal},
        {Variant(&o1), Variant(&o2), Order::Unordered},
        {Variant(nullptr), Variant(), Order::Equal},
        {Variant(QByteArray("ab")), Variant(QByteArray("ab")), Order::Equal},
        {Variant(QByteArray("ab")), Variant(QByteArray("b")), Order::Less},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Variant::compare(c.a, c.b), c.expected)
            << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b);
}

TEST(VariantCompare, OperatorsAndErrors) {
    EXPECT_TRUE(Variant(1) == Variant(1.0));
    EXPECT_TRUE(Variant("1") == 1);
    EXPECT_TRUE(Variant::null() == Variant::null());
    EXPECT_FALSE(Variant::null() == 0);
    EXPECT_TRUE(Variant::null() != 0);
    EXPECT_TRUE(Variant::null() < 1);
    EXPECT_TRUE(Variant(2) >= 2);
    EXPECT_TRUE(Variant(2) <= 2.5);
    EXPECT_FALSE(Variant(std::nan("")) == Variant(std::nan("")));
    // An Unordered result makes <= false as well, so a >= b must not be derived by negating a < b.
    EXPECT_FALSE(Variant(std::nan("")) <= Variant(1));
    EXPECT_FALSE(Variant("a") == Variant("A")) << "text compares with case";
    // This states just that the two differ; which of them sorts first is left open.
    EXPECT_NE(Variant::compare("a", "B"), Order::Equal);
    // Even == raises when the operands cannot be brought to one kind, so a caller may not count on
    // false. The cast to void keeps the compiler quiet about the unused result.
    EXPECT_THROW((void)(Variant("abc") == 1), EVariantTypeCastError);
    QObject o;
    EXPECT_THROW((void)(Variant(&o) == 1), EVariantError);
    EXPECT_THROW((void)(Variant(QByteArray("a")) == Variant("a")), EVariantError);
}

TEST(VariantQt, RoundTrip) {
    QObject o;
    // The time has hours, minutes, seconds and milliseconds, so that a loss in the fraction of the
    // day is noticed on the way through QDateTime.
    const TDateTime when = EncodeDate(2024, 3, 5) + EncodeTime(1, 2, 3, 4);
    // Currency is left out because it does not survive the trip: toQVariant passes it on as a
    // plain double, as checked further down. The bytes are built with an explicit length, since
    // their first byte is zero and would otherwise end them.
    const Variant values[] = {Variant(),
                              Variant::null(),
                              Variant(short(2)),
                              Variant(3),
                              Variant(4LL << 40),
                              Variant(1.5f),
                              Variant(2.5),
                              date(when),
                              Variant(true),
                              Variant("Ä"),
                              Variant(QByteArray("\0x", 2)),
                              Variant(&o)};
    for (const Variant& v : values) {
        const Variant back = fromQVariant(toQVariant(v));
        EXPECT_TRUE(back.identical(v))
            << ::testing::PrintToString(v) << " -> " << ::testing::PrintToString(back);
    }
    EXPECT_FALSE(toQVariant(Variant()).isValid());
    EXPECT_TRUE(toQVariant(Variant::null()).isNull());
    EXPECT_EQ(toQVariant(cur(1.5)), QVariant(1.5));
    EXPECT_EQ(toQVariant(date(when)).toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(1, 2, 3, 4)));
}

TEST(VariantQt, FromOtherQtTypes) {
    // Unsigned types go to the next kind that holds their whole range: unsigned int to Int64, and
    // the 64-bit one to Double, where its maximum is rounded.
    EXPECT_TRUE(fromQVariant(QVariant(5u)).identical(Variant(5LL)));
    EXPECT_TRUE(fromQVariant(QVariant(std::numeric_limits<qulonglong>::max()))
                    .identical(Variant(18446744073709551615.0)));
    // Day 2 is 1 January 1900, which puts day 0 at 30 December 1899. A time alone becomes just the
    // fraction, so 6:00 is 0.25.
    EXPECT_TRUE(fromQVariant(QVariant(QDate(1900, 1, 1))).identical(date(2)));
    EXPECT_TRUE(fromQVariant(QVariant(QTime(6, 0))).identical(date(0.25)));
    EXPECT_TRUE(fromQVariant(QVariant(QChar(u'ß'))).identical(Variant("ß")));
    EXPECT_TRUE(fromQVariant(QVariant(QString())).identical(Variant(QString())))
        << "an empty text is not Null";
    EXPECT_TRUE(fromQVariant(QVariant(QMetaType::fromType<int>())).isNull()) << "a database NULL";
    // QVariant reports isNull() for a null pointer too, so the pointer type has to be recognised
    // before that test, or a nil object would turn into Null.
    EXPECT_TRUE(
        fromQVariant(QVariant::fromValue(static_cast<QObject*>(nullptr))).identical(Variant(nullptr)));
    EXPECT_TRUE(fromQVariant(QVariant(QUrl(QStringLiteral("http://x")))).identical(Variant("http://x")));
    // A type with no counterpart raises, so a value does not quietly become Empty.
    EXPECT_THROW(fromQVariant(QVariant(QPoint(1, 2))), EVariantTypeCastError);
}
