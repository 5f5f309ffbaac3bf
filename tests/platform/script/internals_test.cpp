// Internal shortcuts that depend on another layer's layout.
#include "platform/script/nodes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using namespace qz::script;
using namespace qz::script::detail;

namespace {

// intOf reads Variant's payload in place; this pins the layout it relies on.
TEST(ScriptInternals, IntReadMatchesVariant) {
    const int ints[] = {0, 1, -1, 42, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    for (int i : ints) {
        qint64 out = 7;
        bool wide = true;
        ASSERT_TRUE(intOf(Variant(i), out, wide));
        EXPECT_EQ(out, i);
        EXPECT_FALSE(wide);
    }
    const long long longs[] = {0, -5, 1LL << 40, std::numeric_limits<long long>::max(),
                               std::numeric_limits<long long>::min()};
    for (long long i : longs) {
        qint64 out = 7;
        bool wide = false;
        ASSERT_TRUE(intOf(Variant(i), out, wide));
        EXPECT_EQ(out, i);
        EXPECT_TRUE(wide);
    }
    qint64 out;
    bool wide;
    EXPECT_FALSE(intOf(Variant(1.5), out, wide));
    EXPECT_FALSE(intOf(Variant(QStringLiteral("1")), out, wide));
    EXPECT_FALSE(intOf(Variant(short(3)), out, wide));
    EXPECT_FALSE(intOf(Variant(), out, wide));
}

// setNumber writes the payload of a Variant of the same kind in place: the result must be the
// Variant the constructor makes, byte for byte, whatever the slot held before.
TEST(ScriptInternals, NumberWrittenInPlaceMatchesVariant) {
    const auto sameAs = [](const Variant& v, const Variant& made) {
        EXPECT_EQ(v.kind(), made.kind());
        EXPECT_EQ(std::memcmp(static_cast<const void*>(&v), static_cast<const void*>(&made), 8), 0);
    };
    const int ints[] = {0, -1, 42, std::numeric_limits<int>::max(), std::numeric_limits<int>::min()};
    for (const Variant& before : {Variant(-5), Variant(1LL << 40), Variant(QStringLiteral("x")), Variant()}) {
        for (int i : ints) {
            Variant v = before;
            setNumber(v, i);
            sameAs(v, Variant(i));
            EXPECT_EQ(v.toInt(), i);
        }
        for (long long i : {-1LL, 1LL << 40, std::numeric_limits<long long>::min()}) {
            Variant v = before;
            setNumber(v, i);
            sameAs(v, Variant(i));
            EXPECT_EQ(v.toInt64(), i);
        }
    }
}

TEST(ScriptInternals, FrameSlotsComeAndGoEmpty) {
    CoreState core(nullptr);
    Interpreter in;
    Ctx ctx(core, in);
    Value* a = ctx.allocSlots(3);
    a[0] = Value(Variant(QStringLiteral("x")));
    Value* b = ctx.allocSlots(2000); // more than a chunk holds
    EXPECT_TRUE(b[1999].v.isEmpty());
    ctx.releaseSlots(b, 2000);
    ctx.releaseSlots(a, 3);
    Value* c = ctx.allocSlots(3);
    EXPECT_EQ(c, a);
    EXPECT_TRUE(c[0].v.isEmpty());
    ctx.releaseSlots(c, 3);
}

// A block that does not fit starts a chunk; once that is left again, the next block continues
// where the chunk below left off.
TEST(ScriptInternals, FrameSlotsContinueBelowAfterAChunk) {
    CoreState core(nullptr);
    Interpreter in;
    Ctx ctx(core, in);
    Value* a = ctx.allocSlots(200);
    Value* b = ctx.allocSlots(100); // beyond the first chunk
    EXPECT_NE(b, a + 200);
    Value* c = ctx.allocSlots(10);
    EXPECT_EQ(c, b + 100);
    ctx.releaseSlots(c, 10);
    ctx.releaseSlots(b, 100);
    Value* d = ctx.allocSlots(50);
    EXPECT_EQ(d, a + 200);
    ctx.releaseSlots(d, 50);
    ctx.releaseSlots(a, 200);
    EXPECT_EQ(ctx.allocSlots(1), a);
}

} // namespace
