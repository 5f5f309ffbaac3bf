// Running the bodies of functions of Integers only (int_routine.h).
#include "platform/script/int_routine.h"

namespace qz::script::detail {

namespace {

// What an Integer parameter or Result keeps of an integer: its low 32 bits.
[[gnu::always_inline]] inline qint64 intBodyLow32(qint64 x) {
    return qint32(quint32(quint64(x)));
}

[[gnu::always_inline]] inline qint64 intBodyTerm(const IntTerm& t, const qint64* p, Ctx& c) {
    switch (t.kind) {
    case IntTerm::Kind::Param:
        return p[t.param];
    case IntTerm::Kind::Const:
        return t.value;
    case IntTerm::Kind::Offset:
        return p[t.param] + t.value; // the bounds rule out an overflow
    default:
        return t.fn(t, p, c);
    }
}

// The body for the parameters p: the ifs down to the assignment that gives Result.
[[gnu::always_inline]] inline qint64 intBodyRun(const IntBodyStmt& b, const qint64* p, Ctx& c,
                                                const IntStep*& last) {
    const IntStep* s = &b.body;
    while (s->test) {
        const qint64 x = intBodyTerm(s->a, p, c);
        const qint64 y = intBodyTerm(s->b, p, c);
        const bool yes = (x < y && s->ifLess) || (x == y && s->ifEqual) || (x > y && s->ifGreater);
        s = yes ? s->then.get() : s->otherwise.get();
    }
    last = s;
    return intBodyLow32(intBodyTerm(s->a, p, c));
}

// The left operand first, as the nodes evaluate it; the bounds rule out an overflow.
qint64 intBodyAdd(const IntTerm& t, const qint64* p, Ctx& c) {
    const qint64 x = intBodyTerm(*t.l, p, c);
    return x + intBodyTerm(*t.r, p, c);
}
qint64 intBodySub(const IntTerm& t, const qint64* p, Ctx& c) {
    const qint64 x = intBodyTerm(*t.l, p, c);
    return x - intBodyTerm(*t.r, p, c);
}
qint64 intBodyMul(const IntTerm& t, const qint64* p, Ctx& c) {
    const qint64 x = intBodyTerm(*t.l, p, c);
    return x * intBodyTerm(*t.r, p, c);
}

struct IntBodyLeave {
    Ctx& c;
    ~IntBodyLeave() { c.leaveCall(); }
};

// A call of N arguments: entered at its place, then its arguments, then the callee's body.
template <size_t N> qint64 intBodyCall(const IntTerm& t, const qint64* p, Ctx& c) {
    c.loc = &t.loc;
    c.enterCall(t.loc);
    IntBodyLeave leave{c};
    qint64 a[N > 0 ? N : 1];
    const IntTerm* args = t.args.data();
    for (size_t i = 0; i < N; ++i)
        a[i] = intBodyLow32(intBodyTerm(args[i], p, c));
    const IntStep* last;
    return intBodyRun(*t.callee, a, c, last);
}

template <size_t... N> constexpr IntTerm::Fn intBodyCallFor(size_t n, std::index_sequence<N...>) {
    IntTerm::Fn fn = nullptr;
    ((fn = n == N ? &intBodyCall<N> : fn), ...);
    return fn;
}

} // namespace

IntTerm::Fn intAddFn() {
    return &intBodyAdd;
}
IntTerm::Fn intSubFn() {
    return &intBodySub;
}
IntTerm::Fn intMulFn() {
    return &intBodyMul;
}
IntTerm::Fn intCallFn(size_t args) {
    return intBodyCallFor(args, std::make_index_sequence<IntBodyStmt::kMaxParams + 1>());
}

void IntBodyStmt::exec(Frame& f) {
    qint64 p[kMaxParams];
    for (size_t i = 0; i < paramSlots.size(); ++i) {
        bool wide;
        if (!intOf(f.slots[paramSlots[i]].v, p[i], wide) || wide) [[unlikely]] {
            original->exec(f);
            return;
        }
    }
    const IntStep* last;
    const qint64 v = intBodyRun(*this, p, *f.ctx, last);
    setNumber(f.slots[resultSlot].v, int(v));
    f.ctx->loc = &last->loc;
}

} // namespace qz::script::detail
