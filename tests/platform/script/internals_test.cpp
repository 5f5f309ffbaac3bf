// Internal shortcuts that depend on another layer's layout.
#include "platform/script/nodes.h"

#include <gtest/gtest.h>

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
