// Functions of Integers only: a function with Integer parameters (by value) and an Integer
// Result, no other locals, whose body is ifs on comparisons and Result := <term>, where a term is
// a parameter, an integer constant, + - * of terms, or a call of such a function (itself among
// them). The usual recursive definitions have this shape:
//   if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2)
// Such a body runs on machine integers: the parameters sit in a small array on the machine stack
// instead of a frame of Values, and the calls among these functions need no frame at all.
//
// The compiler makes this form only where no term can leave 64 bits (it bounds every term from
// its operands), so each operation gives the exact integer that the Variant rules give; an
// argument and Result take the low 32 bits, as binding an Integer parameter and storing an
// Integer do. A call is entered (the depth limit, the step budget, the place a limit names)
// before its arguments are worked out, as a call with a frame is. Any other body keeps its nodes.
#pragma once

#include "platform/script/nodes.h"

namespace qz::script::detail {

struct IntBodyStmt;

// A term of such a body. Parameters, constants and "parameter plus constant" (n - 1) are read
// in place; any other term through its function, chosen for its kind when it is built.
struct IntTerm {
    enum class Kind : quint8 { Param, Const, Offset, Other };
    using Fn = qint64 (*)(const IntTerm&, const qint64* params, Ctx& c);
    Kind kind = Kind::Const;
    int param = 0;                       // Param, Offset: its position
    qint64 value = 0;                    // Const; Offset: the constant added
    Fn fn = nullptr;                     // Other: + - * or a call
    std::unique_ptr<IntTerm> l, r;       // + - *
    const IntBodyStmt* callee = nullptr; // a call: the body of the function called
    std::vector<IntTerm> args;
    SourceLoc loc; // a call: its place, for the limits
};

// + - * of two terms, and a call of `args.size()` arguments, as IntTerm::Fn.
IntTerm::Fn intAddFn();
IntTerm::Fn intSubFn();
IntTerm::Fn intMulFn();
IntTerm::Fn intCallFn(size_t args);

// if a <op> b then ... else ..., or Result := a.
struct IntStep {
    bool test = false;
    // The comparison as the outcomes it is true for: a < b, a = b, a > b.
    bool ifLess = false, ifEqual = false, ifGreater = false;
    IntTerm a, b;
    std::unique_ptr<IntStep> then, otherwise;
    SourceLoc loc; // Result := a: the assignment's place, where the body leaves the run's place
};

// The body of a function of Integers only. It stands in the routine's body; the nodes compiled
// for it stay as `original`, which runs when a parameter's slot does not hold an Integer (every
// way of binding converts the argument to one: a safeguard for that rule).
struct IntBodyStmt final : Stmt {
    static constexpr size_t kMaxParams = 8;
    std::vector<int> paramSlots;
    int resultSlot = 0;
    IntStep body;
    StmtPtr original;
    void exec(Frame& f) override;
};

} // namespace qz::script::detail
