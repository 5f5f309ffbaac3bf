// Executable nodes: the compiled form of expressions and statements. Only the compiler
// creates them; each node has its names already bound to slots, globals or host entries.
#pragma once

#include "platform/script/engine.h"

#include <QMetaObject>
#include <cstring>
#include <type_traits>

namespace qz::script::detail {

// ---- shared run-time helpers (runtime.cpp) ---------------------------------------------------

Value binaryOp(ast::Op op, const Value& a, const Value& b);
bool compareOp(ast::Op op, const Value& a, const Value& b);
Value unaryOp(ast::Op op, const Value& a);
bool inOp(const Value& x, const Value& set);
// Reads one index step: array element, string character, or default property of an object.
Value indexValue(Ctx& ctx, const Value& base, Value* indexes, int count, const SourceLoc& loc);
void storeIndexed(Ctx& ctx, Value& base, Value* indexes, int count, Value&& v, const SourceLoc& loc);
// Raises the range check error of an index outside the array's bounds.
[[noreturn]] void rangeError(const ScriptArray& a, qint64 index, const SourceLoc& loc);
// Stores v, converted to the element type, at an index within the array's bounds.
void storeElement(ScriptArray& a, qint64 index, Value&& v, const SourceLoc& loc);
QObject* objectOf(const Value& v, const SourceLoc& loc);
inline ScriptArray* arrayOf(const Value& v) {
    return v.own && v.own->type == ScriptObject::Type::Array ? static_cast<ScriptArray*>(v.own) : nullptr;
}
ScriptSet* setOf(const Value& v);
// The elements of an open array ([a, b]) as Variants; another value gives a list of itself.
QList<Variant> openArrayArgs(const Value& v);
[[noreturn]] void fail(const QString& message, const SourceLoc& loc, const char* cls = "Exception");
// `is` for a host class (nullptr: TObject) or an exception class name.
bool isInstance(const HostLibrary& lib, QObject* obj, const HostClass* cls, const QString& exceptionClass);

// How a member name is reached on an object at run time.
struct MemberRes {
    enum class Kind : quint8 { None, Host, ExMessage, ExClassName, ClassName, Free, QtProperty };
    Kind kind = Kind::None;
    const HostMember* member = nullptr;
    const HostClass* cls = nullptr;
    int property = -1;
};
MemberRes resolveMember(const HostLibrary& lib, QObject* obj, const QString& lowerName,
                        const HostClass* staticClass, const HostMember* staticMember);

// An Integer or Int64 value as a machine integer. Variant keeps its payload in a union at the
// start of the object (a standard-layout class), so the number is read in place instead of
// through the out-of-line toInt(); the test "IntReadMatchesVariant" checks the layout.
static_assert(std::is_standard_layout_v<Variant>, "intOf reads the Variant's payload in place");
inline bool intOf(const Variant& v, qint64& out, bool& wide) {
    if (v.kind() == Variant::Kind::Integer) {
        qint32 x;
        std::memcpy(&x, static_cast<const void*>(&v), sizeof x);
        out = x;
        wide = false;
        return true;
    }
    if (v.kind() == Variant::Kind::Int64) {
        std::memcpy(&out, static_cast<const void*>(&v), sizeof out);
        wide = true;
        return true;
    }
    return false;
}
// An operand of the integer fast paths: a local slot or a constant read directly, anything
// else through its node.
struct IntOperand {
    enum class Kind : quint8 { Node, Local, Const };
    Kind kind = Kind::Node;
    int slot = 0;
    bool constWide = false;
    bool constOk = false;
    qint64 constValue = 0;
    Expr* node = nullptr;
};
// Copies a value that is not an integer into `other`; false (out of line: the integer case
// stays a few instructions).
[[gnu::noinline]] bool copyNotInteger(const Value& v, Value& other);
// The end of evalIntOr once the node's value is made: it goes to `other`, true when it is an
// integer (then `out` and `wide` hold it).
inline bool intOrMade(Value&& v, qint64& out, bool& wide, Value& other) {
    assignValue(other, std::move(v));
    return intOf(other.v, out, wide);
}
// evalIntOr of a node whose value is at hand (a variable's slot, a constant).
inline bool intOrValue(const Value& v, qint64& out, bool& wide, Value& other) {
    if (intOf(v.v, out, wide)) [[likely]]
        return true;
    return copyNotInteger(v, other);
}
// Sets up an operand for a node (defined after the leaf nodes).
IntOperand intOperand(Expr* e);
// An operand read by a kind fixed at compile time: the nodes below are made for each pair of
// operand kinds, so a local or a constant costs a load, not a dispatch.
template <IntOperand::Kind K>
[[gnu::always_inline]] inline bool readInt(const IntOperand& o, Frame& f, qint64& out, bool& wide) {
    if constexpr (K == IntOperand::Kind::Local) {
        return intOf(f.slots[o.slot].v, out, wide);
    } else if constexpr (K == IntOperand::Kind::Const) {
        out = o.constValue;
        wide = o.constWide;
        return true;
    } else {
        return o.node->evalInt(f, out, wide);
    }
}

// The Value that integer arithmetic gives: Int64 when an operand was or the result does not
// fit 32 bits, else Integer (the rules of qz::rtl::Variant).
inline Value intValue(qint64 v, bool wide) {
    if (!wide && v >= INT32_MIN && v <= INT32_MAX) return Value(int(v));
    return Value(static_cast<long long>(v));
}
// Variants of these kinds own nothing; their destructor does nothing.
inline bool ownsNothing(const Variant& v) {
    return v.ownsNothing();
}
// Overwrites a Variant with an integer (int: Integer, long long: Int64); a Variant that owns
// nothing is simply reused, and one of that kind already only gets the new payload, written in
// place as intOf reads it (an Integer's eight bytes hold the number zero-extended, as its
// constructor writes them).
template <class T> [[gnu::always_inline]] inline void setNumber(Variant& v, T x) {
    static_assert(std::is_same_v<T, int> || std::is_same_v<T, long long>);
    constexpr bool narrow = std::is_same_v<T, int>;
    if (v.kind() == (narrow ? Variant::Kind::Integer : Variant::Kind::Int64)) [[likely]] {
        const quint64 bits = narrow ? quint64(quint32(x)) : quint64(x);
        std::memcpy(static_cast<void*>(&v), &bits, sizeof bits);
        return;
    }
    if (!ownsNothing(v)) v.~Variant();
    new (&v) Variant(x);
}
// Stores an integer into a variable of type t without a Value on the way where it can.
[[gnu::always_inline]] inline void storeInt(Value& dst, qint64 x, bool wide, const TypeInfo* t,
                                            const SourceLoc& loc) {
    switch (t->kind) {
    case TypeInfo::Kind::Integer:
        setNumber(dst.v, int(quint32(quint64(x))));
        return;
    case TypeInfo::Kind::Int64:
        setNumber(dst.v, static_cast<long long>(x));
        return;
    default:
        storeTyped(dst, intValue(x, wide), t, loc);
        return;
    }
}

// ---- leaves -------------------------------------------------------------------------------

struct ConstExpr final : Expr {
    Value value;
    ConstExpr() { pure = true; }
    Value eval(Frame&) override { return value; }
    Value* slotRef(Frame&) override { return &value; } // read-only: constants are never assignable
    bool evalInt(Frame&, qint64& out, bool& wide) override { return intOf(value.v, out, wide); }
    bool evalIntOr(Frame&, qint64& out, bool& wide, Value& other) override {
        return intOrValue(value, out, wide, other);
    }
    bool evalBool(Frame&) override { return value.v.toBool(); }
    bool isConstant() const override { return true; }
};

struct LocalExpr final : Expr {
    int slot = 0;
    LocalExpr() { pure = true; }
    bool evalInt(Frame& f, qint64& out, bool& wide) override { return intOf(f.slots[slot].v, out, wide); }
    bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override {
        return intOrValue(f.slots[slot], out, wide, other);
    }
    Value eval(Frame& f) override { return f.slots[slot]; }
    Value* address(Frame& f) override { return &f.slots[slot]; }
    Value* slotRef(Frame& f) override { return &f.slots[slot]; }
    bool isAddressable() const override { return true; }
    void store(Frame& f, Value&& v) override { storeTyped(f.slots[slot], std::move(v), type, loc); }
};

struct RefExpr final : Expr {
    int ref = 0;
    RefExpr() { pure = true; }
    bool evalInt(Frame& f, qint64& out, bool& wide) override { return intOf(f.refs[ref]->v, out, wide); }
    bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override {
        return intOrValue(*f.refs[ref], out, wide, other);
    }
    Value eval(Frame& f) override { return *f.refs[ref]; }
    Value* address(Frame& f) override { return f.refs[ref]; }
    Value* slotRef(Frame& f) override { return f.refs[ref]; }
    bool isAddressable() const override { return true; }
    void store(Frame& f, Value&& v) override { storeTyped(*f.refs[ref], std::move(v), type, loc); }
};

struct OuterExpr final : Expr {
    int hops = 1;
    int index = 0;
    bool byRef = false;
    OuterExpr() { pure = true; }
    bool evalInt(Frame& f, qint64& out, bool& wide) override { return intOf(at(f)->v, out, wide); }
    Value* at(Frame& f) {
        Frame* p = &f;
        for (int i = 0; i < hops; ++i)
            p = p->outer;
        return byRef ? p->refs[index] : &p->slots[index];
    }
    Value eval(Frame& f) override { return *at(f); }
    Value* address(Frame& f) override { return at(f); }
    Value* slotRef(Frame& f) override { return at(f); }
    bool isAddressable() const override { return true; }
    void store(Frame& f, Value&& v) override { storeTyped(*at(f), std::move(v), type, loc); }
};

struct GlobalExpr final : Expr {
    Value* p = nullptr;
    GlobalExpr() { pure = true; }
    bool evalInt(Frame&, qint64& out, bool& wide) override { return intOf(p->v, out, wide); }
    bool evalIntOr(Frame&, qint64& out, bool& wide, Value& other) override {
        return intOrValue(*p, out, wide, other);
    }
    Value eval(Frame&) override { return *p; }
    Value* address(Frame&) override { return p; }
    Value* slotRef(Frame&) override { return p; }
    bool isAddressable() const override { return true; }
    void store(Frame&, Value&& v) override { storeTyped(*p, std::move(v), type, loc); }
};

inline IntOperand intOperand(Expr* e) {
    IntOperand o;
    o.node = e;
    if (auto* l = dynamic_cast<LocalExpr*>(e)) {
        o.kind = IntOperand::Kind::Local;
        o.slot = l->slot;
    } else if (auto* c = dynamic_cast<ConstExpr*>(e)) {
        o.kind = IntOperand::Kind::Const;
        o.constOk = intOf(c->value.v, o.constValue, o.constWide);
        if (!o.constOk) o.kind = IntOperand::Kind::Node; // not an integer: the generic path decides
    }
    return o;
}

// A name nobody declared: the interpreter's unknown-name hooks, at run time.
struct UnknownNameExpr final : Expr {
    QString name;
    Value eval(Frame& f) override;
    bool isAssignable() const override { return true; }
    void store(Frame& f, Value&& v) override;
};

struct RoutineRefExpr final : Expr {
    Routine* routine = nullptr;
    Value eval(Frame&) override;
};

// ---- operators ----------------------------------------------------------------------------

struct BinaryExpr : Expr {
    ast::Op op = ast::Op::Add;
    ExprPtr l, r;
    Value eval(Frame& f) override {
        Value ta, tb;
        const Value& a = l->peek(f, ta);
        const Value& b = r->peek(f, tb);
        return binaryOp(op, a, b);
    }
    // Both operands constant; set once by the compiler, so a long chain is not walked again
    // for each term.
    bool constantOperands = false;
    bool isConstant() const override { return constantOperands; }
    // Operators on the longest path down to a leaf; evaluation recurses as deep.
    int depth = 1;
};

struct CompareExpr : BinaryExpr {
    IntOperand lo, ro; // the operands of the side-effect-free instances, set by the compiler
    static bool cmp(ast::Op op, qint64 x, qint64 y) {
        switch (op) {
        case ast::Op::Eq:
            return x == y;
        case ast::Op::Ne:
            return x != y;
        case ast::Op::Lt:
            return x < y;
        case ast::Op::Gt:
            return x > y;
        case ast::Op::Le:
            return x <= y;
        default:
            return x >= y;
        }
    }
    // Operands with side effects: each side once, integers compared as machine integers.
    bool testGeneric(Frame& f) {
        qint64 x, y;
        bool wx, wy;
        Value ta, tb;
        const bool li = l->evalIntOr(f, x, wx, ta);
        const bool ri = r->evalIntOr(f, y, wy, tb);
        if (li && ri) return cmp(op, x, y);
        if (li) ta = intValue(x, wx);
        if (ri) tb = intValue(y, wy);
        return compareOp(op, ta, tb);
    }
    Value eval(Frame& f) override { return Value(evalBool(f)); }
    bool evalBool(Frame& f) override { return testGeneric(f); }
    // Side-effect-free operands that are not both integers, compared as values (out of line).
    bool testValues(Frame& f);
};

// A comparison of side-effect-free operands, made for its operator and operand kinds.
template <ast::Op OP, IntOperand::Kind LK, IntOperand::Kind RK> struct CompareOp final : CompareExpr {
    CompareOp() { pure = true; }
    bool evalBool(Frame& f) override {
        qint64 x, y;
        bool wx, wy;
        if (readInt<LK>(lo, f, x, wx) && readInt<RK>(ro, f, y, wy)) [[likely]]
            return CompareExpr::cmp(OP, x, y); // the switch folds: OP is a constant
        return testValues(f);
    }
};

// Integer + - * div mod of one operator with the Variant rules; false when the result is not
// an integer of those rules (Int64 overflow gives Double, a zero divisor raises: the generic
// path decides).
template <ast::Op OP> [[gnu::always_inline]] inline bool intArithOf(qint64 x, qint64 y, qint64& out) {
    if constexpr (OP == ast::Op::Add) {
        return !__builtin_add_overflow(x, y, &out);
    } else if constexpr (OP == ast::Op::Sub) {
        return !__builtin_sub_overflow(x, y, &out);
    } else if constexpr (OP == ast::Op::Mul) {
        return !__builtin_mul_overflow(x, y, &out);
    } else if constexpr (OP == ast::Op::IDiv) {
        if (y == 0 || (y == -1 && x == INT64_MIN)) return false;
        out = x / y;
        return true;
    } else {
        if (y == 0) return false;
        out = y == -1 ? 0 : x % y;
        return true;
    }
}
// The same for an operator known at run time; `wide` as the Variant rules give it.
inline bool intArith(ast::Op op, qint64 x, qint64 y, bool wideIn, qint64& out, bool& wide) {
    bool ok;
    switch (op) {
    case ast::Op::Add:
        ok = intArithOf<ast::Op::Add>(x, y, out);
        break;
    case ast::Op::Sub:
        ok = intArithOf<ast::Op::Sub>(x, y, out);
        break;
    case ast::Op::Mul:
        ok = intArithOf<ast::Op::Mul>(x, y, out);
        break;
    case ast::Op::IDiv:
        ok = intArithOf<ast::Op::IDiv>(x, y, out);
        break;
    case ast::Op::Mod:
        ok = intArithOf<ast::Op::Mod>(x, y, out);
        break;
    default:
        return false;
    }
    if (!ok) return false;
    wide = wideIn || out < INT32_MIN || out > INT32_MAX;
    return true;
}

// + - * div mod on operands with side effects: each side once, integers on the fast path.
struct CallScriptExpr;
struct IndexExpr;
// CallScriptExpr::evalIntOr and IndexExpr::evalIntOr called directly, not through the node's
// table (callIntOr is defined after CallScriptExpr).
inline bool callIntOr(CallScriptExpr* call, Frame& f, qint64& out, bool& wide, Value& other);
bool indexIntOr(IndexExpr* index, Frame& f, qint64& out, bool& wide, Value& other);

struct ArithExpr : BinaryExpr {
    Value apply(const Value& a, const Value& b) const {
        qint64 x, y, out;
        bool wx, wy, w;
        if (intOf(a.v, x, wx) && intOf(b.v, y, wy) && intArith(op, x, y, wx || wy, out, w))
            return intValue(out, w);
        if (op == ast::Op::Add && !a.v.isObject() && !b.v.isObject()) return Value(a.v + b.v);
        return binaryOp(op, a, b);
    }
    Value eval(Frame& f) override {
        qint64 x;
        bool w;
        Value other;
        if (evalIntOr(f, x, w, other)) return intValue(x, w);
        return other;
    }
    // The generic ways, out of line: the left side not an integer (its value in `other`), the
    // right one not (its value in `other`), or both integers without an integer result.
    bool leftNotInteger(Frame& f, qint64& out, bool& wide, Value& other);
    bool rightNotInteger(qint64 x, bool wx, qint64& out, bool& wide, Value& other);
    bool noIntegerResult(qint64 x, bool wx, qint64 y, bool wy, qint64& out, bool& wide, Value& other);
    bool finish(const Value& a, const Value& b, qint64& out, bool& wide, Value& other);
    IntOperand ro;     // the right operand when it is an integer constant
    int leftSlot = -1; // the left operand's slot when it is a local, read in place
    // The operands when they are calls of script routines, called directly.
    CallScriptExpr* leftCall = nullptr;
    CallScriptExpr* rightCall = nullptr;
    IndexExpr* rightIndex = nullptr; // the right operand when it is an element a[i]
    // The right operand (defined after IndexExpr).
    [[gnu::always_inline]] inline bool rightIntOr(Frame& f, qint64& y, bool& wy, Value& other);
};
// Made for its operator. `other` serves as the scratch value of each side in turn: no Value is
// made while both sides are integers.
// ConstRight: the right operand is an integer constant (ro), read in place.
template <ast::Op OP, bool ConstRight> struct ArithOp final : ArithExpr {
    // Inlined where it is called directly (the assignments made for it).
    [[gnu::always_inline]] bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override {
        qint64 x, y;
        bool wx, wy;
        const bool left = leftSlot >= 0 ? intOrValue(f.slots[leftSlot], x, wx, other)
                          : leftCall    ? callIntOr(leftCall, f, x, wx, other)
                                        : l->evalIntOr(f, x, wx, other);
        if (!left) [[unlikely]]
            return leftNotInteger(f, out, wide, other);
        if constexpr (ConstRight) {
            y = ro.constValue;
            wy = ro.constWide;
        } else if (!rightIntOr(f, y, wy, other)) [[unlikely]] {
            return rightNotInteger(x, wx, out, wide, other);
        }
        if (intArithOf<OP>(x, y, out)) [[likely]] {
            wide = wx || wy || out != qint64(qint32(out));
            return true;
        }
        return noIntegerResult(x, wx, y, wy, out, wide, other);
    }
};

// + - * div mod on side-effect-free operands: machine integers while both sides are integers.
struct IntArithExpr : BinaryExpr {
    IntOperand lo, ro; // set by the compiler
    IntArithExpr() { pure = true; }
    Value eval(Frame& f) override {
        qint64 v;
        bool w;
        if (evalInt(f, v, w)) return intValue(v, w);
        Value ta, tb;
        const Value& a = l->peek(f, ta);
        const Value& b = r->peek(f, tb);
        return binaryOp(op, a, b);
    }
};
template <ast::Op OP, IntOperand::Kind LK, IntOperand::Kind RK> struct IntArithOp final : IntArithExpr {
    bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override {
        if (IntArithOp::evalInt(f, out, wide)) [[likely]]
            return true;
        return Expr::evalIntOr(f, out, wide, other); // the generic way, out of line
    }
    bool evalInt(Frame& f, qint64& out, bool& wide) override {
        qint64 x, y;
        bool wx, wy;
        if (!readInt<LK>(lo, f, x, wx) || !readInt<RK>(ro, f, y, wy)) return false;
        if (!intArithOf<OP>(x, y, out)) return false;
        wide = wx || wy || out != qint64(qint32(out));
        return true;
    }
};

// n - 1, i + 2: a local plus or minus an integer constant, read in place by the nodes that
// take such an operand (call arguments, indexes).
struct LocalOffset {
    int slot = -1; // -1: the expression is not of this form
    qint64 addend = 0;
    bool addendWide = false;
    // Recognises the form in a node made by makeIntArith.
    static LocalOffset of(const Expr* e) {
        LocalOffset o;
        auto* ia = dynamic_cast<const IntArithExpr*>(e);
        if (ia && (ia->op == ast::Op::Add || ia->op == ast::Op::Sub) &&
            ia->lo.kind == IntOperand::Kind::Local && ia->ro.kind == IntOperand::Kind::Const &&
            ia->ro.constValue != INT64_MIN) {
            o.slot = ia->lo.slot;
            o.addend = ia->op == ast::Op::Add ? ia->ro.constValue : -ia->ro.constValue;
            o.addendWide = ia->ro.constWide;
        }
        return o;
    }
    // The value as the node's evalInt gives it; false when the local is not an integer or the
    // sum overflows (then the node decides).
    [[gnu::always_inline]] bool read(Frame& f, qint64& out, bool& wide) const {
        qint64 y;
        if (!intOf(f.slots[slot].v, y, wide) || __builtin_add_overflow(y, addend, &out)) return false;
        wide = wide || addendWide || out != qint64(qint32(out));
        return true;
    }
};

// The nodes for an operator on side-effect-free operands (+ - * div mod, comparisons), made
// for the operands' kinds; lo and ro are set.
std::unique_ptr<IntArithExpr> makeIntArith(ast::Op op, const IntOperand& lo, const IntOperand& ro);
// + - * div mod on operands with side effects, made for the operator and for an integer
// constant on the right (ro).
std::unique_ptr<ArithExpr> makeArith(ast::Op op, const IntOperand& ro);
std::unique_ptr<CompareExpr> makeCompare(ast::Op op, const IntOperand& lo, const IntOperand& ro);

// and / or: short-circuit when the left side is Boolean, bitwise on integers.
struct LogicExpr final : BinaryExpr {
    Value eval(Frame& f) override {
        Value a = l->eval(f);
        if (a.v.kind() == Variant::Kind::Boolean) {
            const bool x = a.v.toBool();
            if (op == ast::Op::And && !x) return Value(false);
            if (op == ast::Op::Or && x) return Value(true);
            Value b = r->eval(f);
            if (b.v.kind() == Variant::Kind::Boolean) return b;
            return binaryOp(op, a, b);
        }
        Value b = r->eval(f);
        return binaryOp(op, a, b);
    }
    bool evalBool(Frame& f) override { return eval(f).v.toBool(); }
};

struct UnaryExpr final : Expr {
    ast::Op op = ast::Op::Neg;
    ExprPtr operand;
    Value eval(Frame& f) override { return unaryOp(op, operand->eval(f)); }
    bool evalBool(Frame& f) override {
        if (op == ast::Op::Not) {
            Value a = operand->eval(f);
            if (a.v.kind() == Variant::Kind::Boolean) return !a.v.toBool();
            return unaryOp(op, a).v.toBool();
        }
        return eval(f).v.toBool();
    }
    bool isConstant() const override { return operand->isConstant(); }
};

// x in [a, b..c]
struct InListExpr final : Expr {
    ExprPtr x;
    struct Item {
        ExprPtr low, high;
    };
    std::vector<Item> items;
    bool test(Frame& f);
    Value eval(Frame& f) override { return Value(test(f)); }
    bool evalBool(Frame& f) override { return test(f); }
    bool isConstant() const override;
};

// x in s, for a set or array value s
struct InSetExpr final : BinaryExpr {
    bool test(Frame& f) {
        Value ta, tb;
        const Value& a = l->peek(f, ta);
        const Value& b = r->peek(f, tb);
        return inOp(a, b);
    }
    Value eval(Frame& f) override { return Value(Variant(test(f))); }
    bool evalBool(Frame& f) override { return test(f); }
};

// [a, b..c] as a value: an open array (Format arguments, sets).
struct ArrayLitExpr final : Expr {
    std::vector<InListExpr::Item> items;
    Value eval(Frame& f) override;
    bool isConstant() const override;
};

struct IsExpr final : Expr {
    ExprPtr x;
    const HostClass* cls = nullptr; // nullptr with exceptionClass empty: TObject
    QString exceptionClass;
    const HostLibrary* lib = nullptr;
    Value eval(Frame& f) override { return Value(Variant(evalBool(f))); }
    bool evalBool(Frame& f) override;
};

struct AsExpr final : Expr {
    ExprPtr x;
    const HostClass* cls = nullptr;
    QString exceptionClass;
    const HostLibrary* lib = nullptr;
    Value eval(Frame& f) override;
};

// T(x) for the simple types; class casts only change the static type.
struct CastExpr final : Expr {
    ExprPtr x;
    Value eval(Frame& f) override;
    bool isConstant() const override { return x->isConstant(); }
};

// ---- calls --------------------------------------------------------------------------------

struct CallScriptExpr final : Expr {
    Routine* routine = nullptr;
    std::vector<ExprPtr> args;
    int hops = -1;       // frames up from the caller to the callee's enclosing frame; -1: none
    bool simple = false; // every parameter by value and given: the short way
    // How each argument of the short way reaches its parameter's slot: read in place (a local,
    // an integer constant) or through its node, without a Value while it is an integer.
    struct ArgPlan {
        IntOperand src;
        int dst = 0;          // the parameter's slot
        bool viaInt = false;  // evaluated by evalIntOr
        bool integer = false; // an Integer parameter: the number is written as it is
        LocalOffset offset;   // a local plus an integer constant, when slot >= 0
    };
    std::vector<ArgPlan> plan;
    Value eval(Frame& f) override;
    bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override {
        return intCall(*this, f, out, wide, other);
    }
    // How an argument of the short way is read, fixed at compile time for the usual calls of
    // one or two Integer parameters.
    enum class ArgWay : quint8 { Local, Const, Offset };
    // evalIntOr: the general way, or one made for the ways of the arguments (chooseIntCall).
    using IntCallFn = bool (*)(CallScriptExpr&, Frame&, qint64&, bool&, Value&);
    IntCallFn intCall = &CallScriptExpr::intCallGeneral;
    // Sets intCall once the plan is made; calleeCompiled: the callee's body is compiled (else
    // whether it is a Leaf is asked at each call).
    void chooseIntCall(bool calleeCompiled);

private:
    template <class Bind, class Take> auto callSimple(Frame& f, Bind&& bind, Take&& take);
    void bindPlan(Frame& f, Value* slots);
    template <ArgWay W> void bindArg(Frame& f, size_t i, Value* slots);
    template <class Self>
    static bool takeInt(Self& self, Value* slots, qint64& out, bool& wide, Value& other);
    static bool intCallGeneral(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other);
    // The call with a frame for the callee, made for the ways of its arguments.
    template <ArgWay... W>
    [[gnu::noinline]] static bool intCallWays(CallScriptExpr& self, Frame& f, qint64& out, bool& wide,
                                              Value& other);
    // The call of a Leaf: worked out from the arguments while they and the result are
    // integers, else with a frame.
    template <ArgWay... W>
    [[gnu::noinline]] static bool intCallLeaf(CallScriptExpr& self, Frame& f, qint64& out, bool& wide,
                                              Value& other);
    // One of the two, as the callee is a Leaf or not (a callee compiled after the call).
    template <ArgWay... W>
    static bool intCallEither(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other);
    // intCallWays, intCallLeaf or intCallEither (how: 0, 1, 2) for the ways W.
    template <ArgWay... W> static IntCallFn waysFn(int how) {
        return how == 0 ? &intCallWays<W...> : how == 1 ? &intCallLeaf<W...> : &intCallEither<W...>;
    }
    // Argument i read the way W into a[i], as a Leaf takes it.
    template <ArgWay W> bool leafArg(Frame& f, size_t i, qint64* a) const;
    // The argument paths other than an integer for an Integer parameter (out of line).
    void bindValue(Frame& f, size_t i, Value& slot);
    void bindInt(size_t i, Value& slot, qint64 x, bool wide);
    void bindNotInteger(size_t i, Value& slot);
    Value evalGeneral(Frame& f);
};

inline bool callIntOr(CallScriptExpr* call, Frame& f, qint64& out, bool& wide, Value& other) {
    return call->intCall(*call, f, out, wide, other);
}

struct CallHostExpr final : Expr {
    const HostFunction* fn = nullptr;
    std::vector<ExprPtr> args;
    Value eval(Frame& f) override;
};

struct CallBuiltinExpr final : Expr {
    const Builtin* fn = nullptr;
    std::vector<ExprPtr> args;
    std::vector<const TypeInfo*> argTypes;
    Value eval(Frame& f) override;
    bool isConstant() const override;
};

// SetLength(a, n) on a dynamic array variable, n side-effect free: a packed array of its own
// is resized here; anything else goes to the standard routine (call).
struct SetLengthExpr final : Expr {
    std::unique_ptr<CallBuiltinExpr> call;
    int targetSlot = -1; // the array variable's slot when it is a local
    IntOperand length;   // the length, read in place when a local or a constant
    Value eval(Frame& f) override {
        if (!resizeOwn(f)) return call->eval(f);
        return Value();
    }
    // SetLength the standard way (out of line: keeps the statement's usual case small).
    [[gnu::noinline]] void viaCall(Frame& f) { call->eval(f); }
    // The usual case, in place: the variable holds a packed dynamic array that no other
    // variable shares, and the length is an integer within the limit. False, having changed
    // nothing, for any other case.
    [[gnu::always_inline]] bool resizeOwn(Frame& f) {
        Value* t = targetSlot >= 0 ? &f.slots[targetSlot] : call->args[0]->slotRef(f);
        ScriptArray* a = arrayOf(*t);
        if (!a || !a->isPacked() || a->isFixed() || a->scriptRefs != 1) return false;
        qint64 n;
        bool wide;
        if (!readLength(f, n, wide) || n < 0 || n > kMaxArrayLength) return false;
        a->resizePacked(size_t(n));
        return true;
    }

private:
    [[gnu::always_inline]] bool readLength(Frame& f, qint64& n, bool& wide) {
        switch (length.kind) {
        case IntOperand::Kind::Local:
            return readInt<IntOperand::Kind::Local>(length, f, n, wide);
        case IntOperand::Kind::Const:
            return readInt<IntOperand::Kind::Const>(length, f, n, wide);
        default:
            return length.node->evalInt(f, n, wide);
        }
    }
};

// Format(fmt, [a, b, ...]) with the arguments written out: they go to Format as a list of
// their own, without an array value on the way.
struct FormatCallExpr final : Expr {
    ExprPtr format;
    std::vector<ExprPtr> items;
    Value eval(Frame& f) override;
};

struct ExceptionCreateExpr final : Expr {
    QString className;
    bool fmt = false; // CreateFmt(format, [args])
    std::vector<ExprPtr> args;
    Value eval(Frame& f) override;
};

// obj.name, obj.name(args), obj.name[args], TClass.name(args)
struct MemberExpr final : Expr {
    enum class Form : quint8 { Plain, Call, Index };
    ExprPtr object;                      // null for class-level access
    const HostClass* classRef = nullptr; // TClass.Create(...)
    QString name;
    QString lname;
    const HostClass* staticClass = nullptr;
    const HostMember* staticMember = nullptr;
    std::vector<ExprPtr> args;
    Form form = Form::Plain;
    const HostLibrary* lib = nullptr;

    // One-entry cache of the run-time resolution, by the object's QMetaObject.
    const QMetaObject* cacheMeta = nullptr;
    MemberRes cache;

    Value eval(Frame& f) override;
    bool isAssignable() const override { return true; }
    void store(Frame& f, Value&& v) override;

    // Run-time access used by WithMemberExpr: false when the object has no such member.
    bool tryGet(Frame& f, const Value& objValue, Value& out);
    bool tryStore(Frame& f, const Value& objValue, Value&& v);

private:
    MemberRes resolve(QObject* obj);
    Value callGetter(Frame& f, QObject* obj, const MemberRes& r, bool withArgs);
};

// A name inside "with obj do": the object's member when it has one, else the outer name.
struct WithMemberExpr final : Expr {
    int slot = 0; // the with object, in a hidden slot of the current frame
    int hops = 0;
    std::unique_ptr<MemberExpr> member; // object left null; evaluated against the slot
    ExprPtr fallback;                   // the outer meaning; null: unknown identifier
    Value* withSlot(Frame& f) {
        Frame* p = &f;
        for (int i = 0; i < hops; ++i)
            p = p->outer;
        return &p->slots[slot];
    }
    Value eval(Frame& f) override;
    bool isAssignable() const override { return true; }
    void store(Frame& f, Value&& v) override;
};

// base[i, j]: array element, string character or default property.
struct IndexExpr final : Expr {
    ExprPtr base;
    std::vector<ExprPtr> indexes;
    Value eval(Frame& f) override;
    bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) override;
    Value* address(Frame& f) override;
    bool isAddressable() const override { return base->isAddressable(); }
    bool isAssignable() const override { return base->isAssignable(); }
    void store(Frame& f, Value&& v) override;
    // store() of an integer (wide: of kind Int64).
    void storeInt(Frame& f, qint64 x, bool wide);
    // The usual cases of evalIntOr and storeInt, in place: an element of a packed array in a
    // local variable at an index read in place and within the bounds. False, having evaluated
    // nothing with side effects, for any other case.
    [[gnu::always_inline]] bool fastIntAt(Frame& f, qint64& out, bool& wide) {
        size_t pos;
        ScriptArray* a = fastElement(f, pos);
        return a && a->getInt(pos, out, wide);
    }
    [[gnu::always_inline]] bool fastStoreInt(Frame& f, qint64 x) {
        size_t pos;
        ScriptArray* a = fastElement(f, pos);
        if (!a || !a->isPacked() || !a->elementType || a->elementType->kind != TypeInfo::Kind::Integer)
            return false;
        a->putInt(pos, qint32(quint32(quint64(x)))); // Integer: the low 32 bits
        return true;
    }
    // Once base and indexes are set: a local base and a local or constant index are read in
    // place.
    void prepare() {
        if (auto* l = dynamic_cast<LocalExpr*>(base.get())) baseSlot = l->slot;
        if (indexes.size() == 1) {
            index0 = intOperand(indexes[0].get());
            index0Offset = LocalOffset::of(indexes[0].get());
        }
    }

private:
    [[gnu::always_inline]] ScriptArray* fastElement(Frame& f, size_t& pos) {
        if (baseSlot < 0) return nullptr;
        ScriptArray* a = arrayOf(f.slots[baseSlot]);
        if (!a) return nullptr;
        qint64 k;
        bool kw;
        if (index0.kind == IntOperand::Kind::Local) {
            if (!intOf(f.slots[index0.slot].v, k, kw)) return nullptr;
        } else if (index0.kind == IntOperand::Kind::Const) {
            k = index0.constValue;
        } else if (index0Offset.slot < 0 || !index0Offset.read(f, k, kw)) {
            return nullptr;
        }
        if (!a->contains(k)) return nullptr;
        pos = size_t(k - a->low());
        return a;
    }
    int baseSlot = -1;
    IntOperand index0;
    LocalOffset index0Offset;
    const Value& peekBase(Frame& f, Value& tmp) {
        return baseSlot >= 0 ? f.slots[baseSlot] : base->peek(f, tmp);
    }
    Value* baseAddress(Frame& f) { return baseSlot >= 0 ? &f.slots[baseSlot] : base->address(f); }
    // The one index of base[i]: true with it as an integer, else false with its value in
    // `other`.
    [[gnu::always_inline]] bool firstIndex(Frame& f, qint64& k, bool& wide, Value& other) {
        switch (index0.kind) {
        case IntOperand::Kind::Local:
            return intOrValue(f.slots[index0.slot], k, wide, other);
        case IntOperand::Kind::Const:
            k = index0.constValue;
            wide = index0.constWide;
            return true;
        default:
            if (index0Offset.slot >= 0 && index0Offset.read(f, k, wide)) return true;
            return indexes[0]->evalIntOr(f, k, wide, other);
        }
    }
    Value indexOther(Frame& f, const Value& b, bool isInt, qint64 k, bool wide, Value&& other);
};

bool ArithExpr::rightIntOr(Frame& f, qint64& y, bool& wy, Value& other) {
    if (rightCall) return callIntOr(rightCall, f, y, wy, other);
    if (rightIndex) return rightIndex->fastIntAt(f, y, wy) || indexIntOr(rightIndex, f, y, wy, other);
    return r->evalIntOr(f, y, wy, other);
}

// ---- statements ---------------------------------------------------------------------------

// A statement call of SetLength: its node called directly.
struct SetLengthStmt final : Stmt {
    std::unique_ptr<SetLengthExpr> e;
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        if (!e->resizeOwn(f)) e->viaCall(f);
    }
};

struct ExprStmt final : Stmt {
    ExprPtr e;
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        e->eval(f);
    }
};

struct AssignStmt final : Stmt {
    ExprPtr target, value;
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        target->store(f, value->eval(f));
    }
};

// The target of an integer assignment as the node is made for it: any plain variable, or a
// local of type Integer or Int64, whose slot takes the number as it is.
enum class IntTarget : quint8 { Variable, LocalInteger, LocalInt64 };

// v := <integer expression> on a variable: no Value on the way while the value is an integer.
struct IntAssignStmt : Stmt {
    ExprPtr target, value; // target: a plain variable of type Integer, Int64 or Variant
    int localSlot = -1;    // the target's slot when it is a local of this frame
    IntOperand src;        // the value, read in place when a local or a constant
    [[gnu::always_inline]] void store(Frame& f, qint64 x, bool w) {
        Value* p = localSlot >= 0 ? &f.slots[localSlot] : target->slotRef(f);
        storeInt(*p, x, w, target->type, loc);
    }
    // The integer result into the target.
    template <IntTarget T> [[gnu::always_inline]] void storeResult(Frame& f, qint64 x, bool w) {
        if constexpr (T == IntTarget::LocalInteger)
            setNumber(f.slots[localSlot].v, int(quint32(quint64(x))));
        else if constexpr (T == IntTarget::LocalInt64)
            setNumber(f.slots[localSlot].v, static_cast<long long>(x));
        else
            store(f, x, w);
    }
    // The value is not an integer: the generic store (out of line).
    void assignValue(Frame& f);
};
// Made for a side-effect-free value or not, and for the kind of target.
template <bool Pure, IntTarget T> struct IntAssignOp final : IntAssignStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x;
        bool w;
        if constexpr (Pure) {
            bool isInt;
            if (src.kind == IntOperand::Kind::Local)
                isInt = readInt<IntOperand::Kind::Local>(src, f, x, w);
            else if (src.kind == IntOperand::Kind::Const)
                isInt = readInt<IntOperand::Kind::Const>(src, f, x, w);
            else
                isInt = value->evalInt(f, x, w);
            if (isInt) [[likely]] {
                storeResult<T>(f, x, w);
                return;
            }
            assignValue(f);
        } else {
            Value other;
            if (value->evalIntOr(f, x, w, other)) [[likely]] {
                storeResult<T>(f, x, w);
                return;
            }
            target->store(f, std::move(other));
        }
    }
};

// The node for v := value of the other forms.
std::unique_ptr<IntAssignStmt> makeIntAssign(bool pure, IntTarget target);

// v := a op b on an Integer local, a and b side-effect free: the operator is done here, made
// for its operands' kinds (lo, ro).
struct IntArithAssignStmt : IntAssignStmt {
    ast::Op op = ast::Op::Add;
    IntOperand lo, ro;
};
template <ast::Op OP, IntOperand::Kind LK, IntOperand::Kind RK>
struct IntArithAssignOp final : IntArithAssignStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x, y, out;
        bool wx, wy;
        if (readInt<LK>(lo, f, x, wx) && readInt<RK>(ro, f, y, wy) && intArithOf<OP>(x, y, out)) [[likely]] {
            setNumber(f.slots[localSlot].v, int(quint32(quint64(out))));
            return;
        }
        assignValue(f);
    }
};
// The node for v := a op b (+ - * div mod) on an Integer local.
std::unique_ptr<IntArithAssignStmt> makeIntArithAssign(ast::Op op, const IntOperand& lo,
                                                       const IntOperand& ro);

// An operand that is a local or an integer constant, its kind asked at run time (one
// well-predicted branch instead of a call).
[[gnu::always_inline]] inline bool readLeaf(const IntOperand& o, Frame& f, qint64& out, bool& wide) {
    if (o.kind == IntOperand::Kind::Local) return readInt<IntOperand::Kind::Local>(o, f, out, wide);
    return readInt<IntOperand::Kind::Const>(o, f, out, wide);
}
// v := a op (b op2 c) or v := (b op2 c) op a on an Integer local, a, b and c locals or integer
// constants: both operators are done here. The inner result goes on as a machine integer,
// as the inner node's evalInt gives it; any other case (not integers, a zero divisor, an
// Int64 overflow) is the generic assignment.
struct IntArith2AssignStmt : IntArithAssignStmt {
    ast::Op innerOp = ast::Op::Add;
    IntOperand a, b, c;
};
// Where the leaf a stands: left of the inner tree, right of it, or left and being the target
// itself (v := v op (b op2 c)), whose slot then holds an integer and is overwritten in place.
enum class Arith2Shape : quint8 { Left, Right, Self };
template <ast::Op OP, ast::Op INNER, Arith2Shape S> struct IntArith2AssignOp final : IntArith2AssignStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x, y, z, inner, out;
        bool wx, wy, wz;
        if (readLeaf(b, f, y, wy) && readLeaf(c, f, z, wz) && intArithOf<INNER>(y, z, inner)) [[likely]] {
            if constexpr (S == Arith2Shape::Self) {
                Variant& v = f.slots[localSlot].v;
                if (intOf(v, x, wx) && intArithOf<OP>(x, inner, out)) [[likely]] {
                    // An Integer or Int64 owns nothing: the slot takes the Integer as it is.
                    new (&v) Variant(int(quint32(quint64(out))));
                    return;
                }
            } else if (readLeaf(a, f, x, wx) && (S == Arith2Shape::Right ? intArithOf<OP>(inner, x, out)
                                                                         : intArithOf<OP>(x, inner, out)))
                [[likely]] {
                setNumber(f.slots[localSlot].v, int(quint32(quint64(out))));
                return;
            }
        }
        assignValue(f);
    }
};
// The fused node for v := value when value is such a two-operator tree; nullptr otherwise.
std::unique_ptr<IntArithAssignStmt> makeIntArith2Assign(const IntArithExpr& value, int targetSlot);

// a[i] := <integer expression> on an array variable a: the value is evaluated first, as in
// AssignStmt.
struct IndexIntAssignStmt : Stmt {
    std::unique_ptr<IndexExpr> target;
    ExprPtr value;
    IntOperand src; // the value, read in place when a local or a constant
    // The value is not an integer: the generic store (out of line).
    void assignValue(Frame& f);
};
// Made for the kind of the value (src) and, for a node, whether it is side-effect free: then
// its evalInt answers, and a value that is not an integer is evaluated again the generic way.
template <IntOperand::Kind K, bool Pure> struct IndexIntAssignOp final : IndexIntAssignStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x;
        bool w;
        if constexpr (K == IntOperand::Kind::Node && !Pure) {
            Value other;
            if (!value->evalIntOr(f, x, w, other)) [[unlikely]] {
                target->store(f, std::move(other));
                return;
            }
        } else if (!readInt<K>(src, f, x, w)) [[unlikely]] {
            assignValue(f);
            return;
        }
        if (!target->fastStoreInt(f, x)) target->storeInt(f, x, w);
    }
};
// The node for a[i] := value.
std::unique_ptr<IndexIntAssignStmt> makeIndexIntAssign(const IntOperand& src, bool pure);

// v := a op b with operands that have side effects (calls, indexes), made for the operator
// node's own type V, whose evaluation is then a direct call, and for the kind of target.
template <class V, IntTarget T> struct IntAssignArith final : IntAssignStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x;
        bool w;
        Value other;
        if (static_cast<V*>(value.get())->V::evalIntOr(f, x, w, other)) [[likely]] {
            storeResult<T>(f, x, w);
            return;
        }
        target->store(f, std::move(other));
    }
};
// The node for v := a op b when the value is an ArithExpr; nullptr for another value.
std::unique_ptr<IntAssignStmt> makeIntAssignArith(Expr* value, IntTarget target);

// s := s + x on a string variable: appends in place.
struct AppendStmt final : Stmt {
    ExprPtr target, value, original;
    void exec(Frame& f) override;
};

// Whether running s can leave its frame's flow other than Normal (break, continue, exit):
// false only for statements known never to.
bool mayChangeFlow(const Stmt* s);

struct CompoundStmt final : Stmt {
    std::vector<StmtPtr> list;
    void exec(Frame& f) override {
        for (auto& s : list) {
            s->exec(f);
            if (f.flow != Flow::Normal) return;
        }
    }
};

struct IfStmt final : Stmt {
    ExprPtr cond;
    StmtPtr then, otherwise;
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        if (cond->evalBool(f)) {
            if (then) then->exec(f);
        } else if (otherwise) {
            otherwise->exec(f);
        }
    }
};

// if a op b then ... with a comparison of side-effect-free operands: compared here, made for
// the operator and the operands' kinds (lo, ro); cond, the comparison's own node, decides
// when they are not both integers.
struct IfCompareStmt : Stmt {
    IntOperand lo, ro;
    ExprPtr cond;
    StmtPtr then, otherwise;
    // The branch that cond picks, for operands that are not both integers (out of line, so
    // that the integer case ends in a jump to its branch).
    [[gnu::noinline]] void execValues(Frame& f) {
        Stmt* s = cond->evalBool(f) ? then.get() : otherwise.get();
        if (s) s->exec(f);
    }
};
template <ast::Op OP, IntOperand::Kind LK, IntOperand::Kind RK> struct IfCompareOp final : IfCompareStmt {
    void exec(Frame& f) override {
        f.ctx->loc = &loc;
        qint64 x, y;
        bool wx, wy;
        if (readInt<LK>(lo, f, x, wx) && readInt<RK>(ro, f, y, wy)) [[likely]] {
            Stmt* s = CompareExpr::cmp(OP, x, y) ? then.get() : otherwise.get();
            if (s) s->exec(f);
            return;
        }
        execValues(f);
    }
};
// The node for if with a comparison (= <> < > <= >=) of side-effect-free operands.
std::unique_ptr<IfCompareStmt> makeIfCompare(ast::Op op, const IntOperand& lo, const IntOperand& ro);

// After a loop body: true when the loop must end (break, exit).
inline bool loopShouldEnd(Frame& f) {
    if (f.flow == Flow::Normal) return false;
    if (f.flow == Flow::Continue) {
        f.flow = Flow::Normal;
        return false;
    }
    if (f.flow == Flow::Break) f.flow = Flow::Normal;
    return true;
}

struct WhileStmt final : Stmt {
    ExprPtr cond;
    StmtPtr body;
    void exec(Frame& f) override {
        Ctx& c = *f.ctx;
        for (;;) {
            c.loc = &loc;
            if (!cond->evalBool(f)) return;
            c.tick();
            if (body) {
                body->exec(f);
                if (loopShouldEnd(f)) return;
            }
        }
    }
};

struct RepeatStmt final : Stmt {
    std::vector<StmtPtr> list;
    ExprPtr cond;
    void exec(Frame& f) override;
};

struct ForStmt final : Stmt {
    ExprPtr var, from, to;
    bool downto = false;
    StmtPtr body;
    const CompoundStmt* block = nullptr; // the body when it is a block: its statements run here
    bool flowFree = false;               // no statement of the body changes the flow
    void exec(Frame& f) override;
};

struct CaseStmt final : Stmt {
    ExprPtr selector;
    struct Label {
        Value low, high;
        bool range = false;
        bool ordinal = false;
        qint64 lo = 0, hi = 0;
    };
    struct Branch {
        std::vector<Label> labels;
        StmtPtr body;
    };
    std::vector<Branch> branches;
    StmtPtr otherwise;
    void exec(Frame& f) override;
};

struct FlowStmt final : Stmt {
    Flow flow = Flow::Break;
    void exec(Frame& f) override { f.flow = flow; }
};

struct ExitStmt final : Stmt {
    ExprPtr result; // Result := value, when given
    ExprPtr value;
    void exec(Frame& f) override {
        if (value) {
            f.ctx->loc = &loc;
            result->store(f, value->eval(f));
        }
        f.flow = Flow::Exit;
    }
};

struct WithStmt final : Stmt {
    std::vector<std::pair<int, ExprPtr>> objects; // hidden slot, object
    StmtPtr body;
    void exec(Frame& f) override;
};

struct TryExceptStmt final : Stmt {
    StmtPtr body;
    struct Handler {
        QString className;
        int slot = -1; // the exception variable, or -1
        StmtPtr body;
    };
    std::vector<Handler> handlers;
    StmtPtr otherwise; // plain except part, or the handlers' else
    bool hasHandlers = false;
    const HostLibrary* lib = nullptr;
    void exec(Frame& f) override;
};

struct TryFinallyStmt final : Stmt {
    StmtPtr body, cleanup;
    void exec(Frame& f) override;
};

struct RaiseStmt final : Stmt {
    ExprPtr value; // null: re-raise
    void exec(Frame& f) override;
};

} // namespace qz::script::detail
