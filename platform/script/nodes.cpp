// The run-time behaviour of the executable nodes.
#include "platform/script/nodes.h"

#include "platform/rtl/formatting.h"

#include <QMetaProperty>
#include <QVarLengthArray>
#include <optional>

namespace qz::script::detail {

using VK = Variant::Kind;

namespace {

// Evaluated arguments for a host callback: the values (kept alive) and their Variants.
struct HostArgs {
    // Up to six arguments live in the inline arrays, so the usual call needs no heap memory. With
    // seven the two vectors are sized once and keep and vars point into them.
    static constexpr int kInline = 6;
    Value keepInline[kInline];
    Variant varsInline[kInline];
    std::vector<Value> keepHeap;
    std::vector<Variant> varsHeap;
    // These point into the object itself unless the constructor turns them to the heap vectors, so
    // a HostArgs is used as a local where it was built.
    Value* keep = keepInline;
    Variant* vars = varsInline;
    int n = 0;

    HostArgs(Frame& f, std::vector<ExprPtr>& args) : n(int(args.size())) {
        if (n > kInline) {
            keepHeap.resize(size_t(n));
            varsHeap.resize(size_t(n));
            keep = keepHeap.data();
            vars = varsHeap.data();
        }
        // Arguments are evaluated from left to right in the caller's frame. keep holds the full
        // Value, owner included, while vars gets the bare Variant that the callback sees. An
        // object made by an argument therefore lives until the HostArgs goes.
        for (int i = 0; i < n; ++i) {
            keep[i] = args[size_t(i)]->eval(f);
            vars[i] = keep[i].v;
        }
    }
    // Var parameters go back to the script's variables.
    void writeBack(Frame& f, std::vector<ExprPtr>& args, quint32 mask) {
        // Bit i of mask stands for argument i, so a mask of 5 writes back arguments 0 and 2. The
        // mask has 32 bits, hence the bound in the loop, as a shift by 32 or more is undefined. An
        // argument that cannot be assigned, such as a sum, is passed over. The Variants are moved
        // out, so vars must not be read afterwards. The store of an indexed argument evaluates its
        // index again.
        if (!mask) return;
        for (int i = 0; i < n && i < 32; ++i)
            if ((mask >> i) & 1u && args[size_t(i)]->isAssignable())
                args[size_t(i)]->store(f, Value(std::move(vars[i])));
    }
};

// Puts the context at a call's position and back. There is no destructor on purpose of the error
// path: done() runs when the call succeeded, while after a raise c.loc stays at the call, where
// TryExceptStmt and TryFinallyStmt read it to give the exception its position.
struct LocRestore {
    Ctx& c;
    const SourceLoc* saved;
    explicit LocRestore(Ctx& ctx, const SourceLoc& at) : c(ctx), saved(ctx.loc) { c.loc = &at; }
    void done() { c.loc = saved; }
};

// Objects that the engine itself makes for arrays, sets, exceptions and routine references. Free
// in MemberExpr::tryGet asks this and leaves them undeleted, since script values may still refer
// to them. A null pointer gives false.
bool engineOwned(QObject* o) {
    return qobject_cast<ScriptArray*>(o) || qobject_cast<ScriptSet*>(o) ||
           qobject_cast<ExceptionObject*>(o) || qobject_cast<RoutineRefObject*>(o);
}

// The order matters: script exceptions share one C++ class, so their script name has to be asked
// for first. The Qt class name is the last resort for objects that the library has no class for.
// obj must not be null.
QString classNameOf(const HostLibrary& lib, QObject* obj) {
    if (auto* e = qobject_cast<ExceptionObject*>(obj)) return e->className();
    if (const HostClass* c = lib.classOf(obj)) return c->name();
    return QString::fromLatin1(obj->metaObject()->className());
}

// A by-value open array parameter: the callee gets its own copy of an array the caller still
// holds, so its writes stay its own.
[[gnu::noinline]] void copyArrayArgument(const Routine::Param& p, Value& slot) {
    // A use count of one or less means that the callee's slot alone holds the array, as with an
    // array literal passed directly, so there is no caller whose elements a write could change and
    // the copy is saved.
    if (!p.copiesArray || slot.useCount() <= 1) return;
    ScriptArray* a = arrayOf(slot);
    if (!a) return;
    auto* copy = new ScriptArray(a->low(), a->isFixed());
    // The copy gets its owner before it is filled, and the slot is replaced last, because a is
    // read through the slot's old value until then.
    Value r = Value::owning(copy);
    copy->elementType = a->elementType;
    copy->assignFrom(*a, 0, size_t(a->length()));
    assignValue(slot, std::move(r));
}

// A fresh slot that took a value of another type: converted for its variable.
[[gnu::noinline]] void coerceInPlace(Value& slot, const TypeInfo* t, const SourceLoc& loc) {
    // The value is moved out and the slot emptied first, so coerceInto reads from one Value and
    // writes to another that holds nothing.
    Value v(std::move(slot));
    slot.clear();
    coerceInto(slot, std::move(v), t, loc);
}

// The locals that do not start Empty: typed defaults and fresh fixed arrays.
[[gnu::noinline]] void initLocals(Routine& r, Value* slots) {
    for (const auto& [slot, init] : r.initSlots) {
        // The default belongs to the routine and serves later calls too, so a copy is made for
        // assignValue to take.
        Value v = init;
        assignValue(slots[slot], std::move(v));
    }
    // defaultValue is called anew for each call, so two activations of a recursive routine do not
    // write into the same array.
    for (int i : r.freshSlots)
        assignValue(slots[i], defaultValue(r.slotTypes[size_t(i)]));
}

// Calls a script routine: frame, arguments, body, result.
template <class Bind> Value callRoutine(Ctx& c, Routine& r, Frame* outer, const SourceLoc& at, Bind&& bind) {
    // enterCall comes before the guard is built: if it raises, leaveCall is not run for a call
    // that was not entered. From the guard on, a raise in an argument or in the body releases the
    // slots and leaves the call just as a normal return does.
    c.enterCall(at);
    struct Guard {
        Ctx& c;
        Value* slots;
        int n;
        ~Guard() {
            c.releaseSlots(slots, n);
            c.leaveCall();
        }
    };
    Value* slots = c.allocSlots(r.slotCount);
    Guard guard{c, slots, r.slotCount};
    for (const auto& [slot, init] : r.initSlots) {
        Value v = init;
        assignValue(slots[slot], std::move(v));
    }
    for (int i : r.freshSlots)
        assignValue(slots[i], defaultValue(r.slotTypes[size_t(i)]));
    // refs holds the addresses of the variables behind var parameters, indexed by the parameter's
    // own index. Up to eight fit on the stack; a ninth moves the whole table to the heap.
    constexpr int kInlineRefs = 8;
    Value* refsInline[kInlineRefs];
    std::vector<Value*> refsHeap;
    Value** refs = refsInline;
    if (r.refCount > kInlineRefs) {
        refsHeap.resize(size_t(r.refCount));
        refs = refsHeap.data();
    }
    // bind evaluates the arguments and fills slots and refs. It runs after the defaults are in
    // place and before the body, and it works in the caller's frame, which the lambda has
    // captured, because nf does not exist yet.
    bind(slots, refs);
    Frame nf;
    nf.slots = slots;
    nf.refs = refs;
    nf.outer = outer;
    nf.ctx = &c;
    // Break, continue and exit are recorded in the frame's flow, so what the body leaves in nf
    // ends with nf and does not reach the caller's loops. A routine without a body returns its
    // initial result.
    if (r.body) r.body->exec(nf);
    // The result is moved out while the slots still exist: the return value is built before the
    // guard's destructor releases them.
    if (r.isFunction) return Value(std::move(slots[r.resultSlot]));
    return Value();
}

} // namespace

// ---- leaves -------------------------------------------------------------------------------

Value UnknownNameExpr::eval(Frame& f) {
    // The name was not resolved when the script was compiled, so the host's hook is asked at each
    // evaluation. The hook answers true when it has filled out; without a hook, or on false, the
    // script gets an error at this position.
    Ctx& c = *f.ctx;
    Variant out;
    if (c.core.unknownName && c.core.unknownName(name, out)) return Value(std::move(out));
    fail(QStringLiteral("Unknown identifier '%1'").arg(name), loc);
}

void UnknownNameExpr::store(Frame& f, Value&& v) {
    Ctx& c = *f.ctx;
    if (c.core.unknownNameSet && c.core.unknownNameSet(name, v.v)) return;
    fail(QStringLiteral("Unknown identifier '%1'").arg(name), loc);
}

// The value is a plain object reference to the routine's own refObject, without ownership.
// handlerFromValue recognises that object when the value is assigned to an event.
Value RoutineRefExpr::eval(Frame&) {
    return Value(Variant(static_cast<QObject*>(routine->refObject.get())));
}

// Shows the agreement of the integer paths in this file: true means that out and wide hold an
// integer, false that the value is in other. This helper is the false side for a value that must
// be copied because it stays where it is.
bool copyNotInteger(const Value& v, Value& other) {
    other = v;
    return false;
}

bool CompareExpr::testValues(Frame& f) {
    // peek may return a reference to a variable or to the temporary passed in, so ta and tb have
    // to outlive the comparison.
    Value ta, tb;
    const Value& a = l->peek(f, ta);
    const Value& b = r->peek(f, tb);
    return compareOp(op, a, b);
}

bool ArithExpr::leftNotInteger(Frame& f, qint64& out, bool& wide, Value& other) {
    // other is both input and output: it arrives with the left value, which is not an integer, and
    // leaves with the result. It is emptied here so that the result does not meet the old value.
    Value a(std::move(other));
    other.clear();
    // The left side was evaluated before this call, so evaluating the right one here keeps the
    // order from left to right.
    const Value b = r->eval(f);
    // text + text: the left side is this node's own temporary, so the right one is appended
    // to it (a text shared with a variable or constant is copied first, as QString does).
    if (op == ast::Op::Add && a.v.isString() && b.v.isString() && !a.own) {
        // Appending to the left text saves building a third one. For a + b + c the result of a + b
        // is a temporary that simply grows by c.
        const_cast<QString&>(a.v.stringRef()).append(b.v.stringRef());
        assignValue(other, std::move(a));
        return false;
    }
    return finish(a, b, out, wide, other);
}

bool ArithExpr::rightNotInteger(qint64 x, bool wx, qint64& out, bool& wide, Value& other) {
    // The left side was read as an integer and the right was not, as in 2 + 1.5. The left is made
    // a Value again with its width, and the general operator decides the result type or raises.
    const Value b(std::move(other));
    other.clear();
    return finish(intValue(x, wx), b, out, wide, other);
}

bool ArithExpr::noIntegerResult(qint64 x, bool wx, qint64 y, bool wy, qint64& out, bool& wide, Value& other) {
    // Both sides are integers but the integer operation gave no integer, for example with a zero
    // divisor. The general operator gets the same two operands and settles the result or the
    // error.
    return finish(intValue(x, wx), intValue(y, wy), out, wide, other);
}

namespace {
// ConstRight becomes part of the type. Mod is the default branch, so op has to be one of the five
// integer operators; another one would silently become a Mod node.
template <bool ConstRight> std::unique_ptr<ArithExpr> makeArithFor(ast::Op op) {
    switch (op) {
    case ast::Op::Add:
        return std::make_unique<ArithOp<ast::Op::Add, ConstRight>>();
    case ast::Op::Sub:
        return std::make_unique<ArithOp<ast::Op::Sub, ConstRight>>();
    case ast::Op::Mul:
        return std::make_unique<ArithOp<ast::Op::Mul, ConstRight>>();
    case ast::Op::IDiv:
        return std::make_unique<ArithOp<ast::Op::IDiv, ConstRight>>();
    default:
        return std::make_unique<ArithOp<ast::Op::Mod, ConstRight>>();
    }
}
} // namespace

// The node type depends on whether the right operand is a constant. Just ro is filled in here; the
// operand expressions are left for the caller to set.
std::unique_ptr<ArithExpr> makeArith(ast::Op op, const IntOperand& ro) {
    const bool constRight = ro.kind == IntOperand::Kind::Const;
    std::unique_ptr<ArithExpr> e = constRight ? makeArithFor<true>(op) : makeArithFor<false>(op);
    e->ro = ro;
    return e;
}

bool ArithExpr::finish(const Value& a, const Value& b, qint64& out, bool& wide, Value& other) {
    // apply does the general operation, and intOrMade sorts its result into out and wide or into
    // other.
    return intOrMade(apply(a, b), out, wide, other);
}

bool Expr::evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) {
    // When evalInt fails, the expression is evaluated again from the start by eval. That is
    // allowed for a pure expression, where a second evaluation has no effect of its own; others go
    // straight to eval and run once.
    if (pure && evalInt(f, out, wide)) return true;
    return intOrMade(eval(f), out, wide, other);
}

// ---- operators ----------------------------------------------------------------------------

namespace {

using OK = IntOperand::Kind;

// Picks the instance of Node<OP, LK, RK> for the operand kinds known at run time.
template <template <ast::Op, OK, OK> class Node, ast::Op OP, class Base>
std::unique_ptr<Base> byKinds(const IntOperand& lo, const IntOperand& ro) {
    // Turns two run-time kinds into template arguments in two steps: the outer switch fixes the
    // left kind, and this lambda, called with it, fixes the right. That gives nine instances for
    // each operator. A local on the left and a constant on the right, as in i + 1, become Node<OP,
    // Local, Const>.
    const auto right = [&]<OK LK>() -> std::unique_ptr<Base> {
        switch (ro.kind) {
        case OK::Local:
            return std::make_unique<Node<OP, LK, OK::Local>>();
        case OK::Const:
            return std::make_unique<Node<OP, LK, OK::Const>>();
        default:
            return std::make_unique<Node<OP, LK, OK::Node>>();
        }
    };
    switch (lo.kind) {
    case OK::Local:
        return right.template operator()<OK::Local>();
    case OK::Const:
        return right.template operator()<OK::Const>();
    default:
        return right.template operator()<OK::Node>();
    }
}

// The node n with its operands set, and its operator where the node keeps one.
template <class Base>
std::unique_ptr<Base> withOperands(std::unique_ptr<Base> n, ast::Op op, const IntOperand& lo,
                                   const IntOperand& ro) {
    // Some bases have an op field and some carry the operator in their type alone. The requires
    // test lets one function serve both, as the assignment is not compiled where the field does
    // not exist.
    if constexpr (requires { n->op; }) n->op = op;
    n->lo = lo;
    n->ro = ro;
    return n;
}

// Node<OP, LK, RK> for the integer operator op (+ - * div mod) and the operands' kinds.
template <template <ast::Op, OK, OK> class Node, class Base>
std::unique_ptr<Base> byArithOp(ast::Op op, const IntOperand& lo, const IntOperand& ro) {
    std::unique_ptr<Base> n;
    // The default branch stands for Mod, so the caller must pass one of the five integer
    // operators. The same op goes to withOperands, which keeps field and type in agreement.
    switch (op) {
    case ast::Op::Add:
        n = byKinds<Node, ast::Op::Add, Base>(lo, ro);
        break;
    case ast::Op::Sub:
        n = byKinds<Node, ast::Op::Sub, Base>(lo, ro);
        break;
    case ast::Op::Mul:
        n = byKinds<Node, ast::Op::Mul, Base>(lo, ro);
        break;
    case ast::Op::IDiv:
        n = byKinds<Node, ast::Op::IDiv, Base>(lo, ro);
        break;
    default:
        n = byKinds<Node, ast::Op::Mod, Base>(lo, ro);
        break;
    }
    return withOperands(std::move(n), op, lo, ro);
}

// Node<OP, LK, RK> for the comparison op (= <> < > <= >=) and the operands' kinds.
template <template <ast::Op, OK, OK> class Node, class Base>
std::unique_ptr<Base> byCompareOp(ast::Op op, const IntOperand& lo, const IntOperand& ro) {
    std::unique_ptr<Base> n;
    // The default branch stands for >=, so op must be one of the six comparisons.
    switch (op) {
    case ast::Op::Eq:
        n = byKinds<Node, ast::Op::Eq, Base>(lo, ro);
        break;
    case ast::Op::Ne:
        n = byKinds<Node, ast::Op::Ne, Base>(lo, ro);
        break;
    case ast::Op::Lt:
        n = byKinds<Node, ast::Op::Lt, Base>(lo, ro);
        break;
    case ast::Op::Gt:
        n = byKinds<Node, ast::Op::Gt, Base>(lo, ro);
        break;
    case ast::Op::Le:
        n = byKinds<Node, ast::Op::Le, Base>(lo, ro);
        break;
    default:
        n = byKinds<Node, ast::Op::Ge, Base>(lo, ro);
        break;
    }
    return withOperands(std::move(n), op, lo, ro);
}

} // namespace

std::unique_ptr<IntArithExpr> makeIntArith(ast::Op op, const IntOperand& lo, const IntOperand& ro) {
    return byArithOp<IntArithOp, IntArithExpr>(op, lo, ro);
}

std::unique_ptr<CompareExpr> makeCompare(ast::Op op, const IntOperand& lo, const IntOperand& ro) {
    return byCompareOp<CompareOp, CompareExpr>(op, lo, ro);
}

std::unique_ptr<IntArithAssignStmt> makeIntArithAssign(ast::Op op, const IntOperand& lo,
                                                       const IntOperand& ro) {
    return byArithOp<IntArithAssignOp, IntArithAssignStmt>(op, lo, ro);
}

namespace {
// A leaf is read from a slot or from the operand itself, without running another node.
bool isLeaf(const IntOperand& o) {
    return o.kind == IntOperand::Kind::Local || o.kind == IntOperand::Kind::Const;
}
// The inner operator of a two-operator tree: an integer operator node whose operands are
// both leaves.
const IntArithExpr* leafArith(const IntOperand& o) {
    // dynamic_cast gives null for a node of another type, and then the tree does not qualify. A
    // tree with three operators fails here as well, because one operand of its inner node is again
    // a Node.
    if (o.kind != IntOperand::Kind::Node) return nullptr;
    auto* e = dynamic_cast<const IntArithExpr*>(o.node);
    return e && isLeaf(e->lo) && isLeaf(e->ro) ? e : nullptr;
}
// Second step of the choice: the outer operator and the shape are fixed already and the inner
// operator is added. Five outer operators, five inner ones and three shapes make 75 instances. Mod
// is the default here too.
template <ast::Op OP, Arith2Shape S> std::unique_ptr<IntArith2AssignStmt> arith2ByInner(ast::Op inner) {
    switch (inner) {
    case ast::Op::Add:
        return std::make_unique<IntArith2AssignOp<OP, ast::Op::Add, S>>();
    case ast::Op::Sub:
        return std::make_unique<IntArith2AssignOp<OP, ast::Op::Sub, S>>();
    case ast::Op::Mul:
        return std::make_unique<IntArith2AssignOp<OP, ast::Op::Mul, S>>();
    case ast::Op::IDiv:
        return std::make_unique<IntArith2AssignOp<OP, ast::Op::IDiv, S>>();
    default:
        return std::make_unique<IntArith2AssignOp<OP, ast::Op::Mod, S>>();
    }
}
template <Arith2Shape S> std::unique_ptr<IntArith2AssignStmt> arith2ByOps(ast::Op op, ast::Op inner) {
    switch (op) {
    case ast::Op::Add:
        return arith2ByInner<ast::Op::Add, S>(inner);
    case ast::Op::Sub:
        return arith2ByInner<ast::Op::Sub, S>(inner);
    case ast::Op::Mul:
        return arith2ByInner<ast::Op::Mul, S>(inner);
    case ast::Op::IDiv:
        return arith2ByInner<ast::Op::IDiv, S>(inner);
    default:
        return arith2ByInner<ast::Op::Mod, S>(inner);
    }
}
} // namespace

// Chooses one node for a whole assignment with two operators. x + (y * 2) has the leaf on the
// left: a is x, b is y, c is 2 and the shape is Left. (y * 2) - x gives the same three operands
// with the shape Right. Two leaves, or two inner operators, give null and the caller has to use
// another node.
std::unique_ptr<IntArithAssignStmt> makeIntArith2Assign(const IntArithExpr& value, int targetSlot) {
    const IntArithExpr* inner = nullptr;
    IntOperand a;
    Arith2Shape shape;
    // inner is set inside the condition, so the order of the tests counts: leafArith runs only
    // when the other side is a leaf, and whichever branch succeeds leaves inner pointing at the
    // inner node.
    if (isLeaf(value.lo) && (inner = leafArith(value.ro))) {
        a = value.lo;
        shape = Arith2Shape::Left;
    } else if (isLeaf(value.ro) && (inner = leafArith(value.lo))) {
        a = value.ro;
        shape = Arith2Shape::Right;
    } else {
        return nullptr;
    }
    // v := v op inner, and for + and * also v := inner op v (the same sum or product, the
    // same overflow).
    const bool commutes = value.op == ast::Op::Add || value.op == ast::Op::Mul;
    // With v as the target, v - (b * c) becomes Self, because v is on the left. (b * c) - v stays
    // Right, since swapping the sides would change the sign of the result, while (b * c) + v may
    // become Self.
    if (a.kind == IntOperand::Kind::Local && a.slot == targetSlot && (shape == Arith2Shape::Left || commutes))
        shape = Arith2Shape::Self;
    std::unique_ptr<IntArith2AssignStmt> n;
    switch (shape) {
    case Arith2Shape::Left:
        n = arith2ByOps<Arith2Shape::Left>(value.op, inner->op);
        break;
    case Arith2Shape::Right:
        n = arith2ByOps<Arith2Shape::Right>(value.op, inner->op);
        break;
    default:
        n = arith2ByOps<Arith2Shape::Self>(value.op, inner->op);
        break;
    }
    // lo and ro keep the two operands of the outer operator as they were, next to the flattened a,
    // b and c. One of them still points at the inner node, which this function does not take over,
    // so that node has to stay alive with the statement.
    n->op = value.op;
    n->lo = value.lo;
    n->ro = value.ro;
    n->innerOp = inner->op;
    n->a = a;
    n->b = inner->lo;
    n->c = inner->ro;
    return n;
}

bool mayChangeFlow(const Stmt* s) {
    // Asks whether running s can leave a flow other than Normal. A missing statement, such as an
    // absent else, cannot.
    if (!s) return false;
    // A type belongs in this list only if its exec does not set the flow. ForStmt takes its loop
    // without flow tests from such an answer, and a break that was missed here would not stop that
    // loop.
    if (dynamic_cast<const IntAssignStmt*>(s) || dynamic_cast<const IndexIntAssignStmt*>(s) ||
        dynamic_cast<const AssignStmt*>(s) || dynamic_cast<const ExprStmt*>(s) ||
        dynamic_cast<const SetLengthStmt*>(s) || dynamic_cast<const AppendStmt*>(s))
        return false;
    if (auto* i = dynamic_cast<const IfStmt*>(s))
        return mayChangeFlow(i->then.get()) || mayChangeFlow(i->otherwise.get());
    if (auto* i = dynamic_cast<const IfCompareStmt*>(s))
        return mayChangeFlow(i->then.get()) || mayChangeFlow(i->otherwise.get());
    if (auto* c = dynamic_cast<const CompoundStmt*>(s))
        return std::any_of(c->list.begin(), c->list.end(),
                           [](const StmtPtr& x) { return mayChangeFlow(x.get()); });
    // The cautious answer for types not named above, loops and try statements among them. A wrong
    // true costs a test in each pass; a wrong false would break the loop's control flow.
    return true;
}

namespace {
// Pure and the target become template arguments, so the choice is made once, when the node is
// built. Variable is the general target and the default.
template <bool Pure> std::unique_ptr<IntAssignStmt> intAssignTo(IntTarget target) {
    switch (target) {
    case IntTarget::LocalInteger:
        return std::make_unique<IntAssignOp<Pure, IntTarget::LocalInteger>>();
    case IntTarget::LocalInt64:
        return std::make_unique<IntAssignOp<Pure, IntTarget::LocalInt64>>();
    default:
        return std::make_unique<IntAssignOp<Pure, IntTarget::Variable>>();
    }
}
} // namespace

std::unique_ptr<IntAssignStmt> makeIntAssign(bool pure, IntTarget target) {
    return pure ? intAssignTo<true>(target) : intAssignTo<false>(target);
}

namespace {
template <class V> std::unique_ptr<IntAssignStmt> intAssignArithTo(IntTarget target) {
    switch (target) {
    case IntTarget::LocalInteger:
        return std::make_unique<IntAssignArith<V, IntTarget::LocalInteger>>();
    case IntTarget::LocalInt64:
        return std::make_unique<IntAssignArith<V, IntTarget::LocalInt64>>();
    default:
        return std::make_unique<IntAssignArith<V, IntTarget::Variable>>();
    }
}
template <ast::Op OP> std::unique_ptr<IntAssignStmt> intAssignArithFor(Expr* value, IntTarget target) {
    // Finds out the exact node type that makeArith chose, with or without a constant on the right,
    // so that the assignment is built for that type. Null means that value is neither of the two.
    if (dynamic_cast<ArithOp<OP, true>*>(value)) return intAssignArithTo<ArithOp<OP, true>>(target);
    if (dynamic_cast<ArithOp<OP, false>*>(value)) return intAssignArithTo<ArithOp<OP, false>>(target);
    return nullptr;
}
} // namespace

std::unique_ptr<IntAssignStmt> makeIntAssignArith(Expr* value, IntTarget target) {
    // Null tells the caller that no combined node fits and that the plain assignment has to be
    // used. That is the answer for a value that is not an ArithExpr, a null value included, and
    // for other operators.
    auto* a = dynamic_cast<ArithExpr*>(value);
    if (!a) return nullptr;
    switch (a->op) {
    case ast::Op::Add:
        return intAssignArithFor<ast::Op::Add>(value, target);
    case ast::Op::Sub:
        return intAssignArithFor<ast::Op::Sub>(value, target);
    case ast::Op::Mul:
        return intAssignArithFor<ast::Op::Mul>(value, target);
    case ast::Op::IDiv:
        return intAssignArithFor<ast::Op::IDiv>(value, target);
    case ast::Op::Mod:
        return intAssignArithFor<ast::Op::Mod>(value, target);
    default:
        return nullptr;
    }
}

std::unique_ptr<IfCompareStmt> makeIfCompare(ast::Op op, const IntOperand& lo, const IntOperand& ro) {
    return byCompareOp<IfCompareOp, IfCompareStmt>(op, lo, ro);
}

namespace {
bool inRange(const Value& x, const Value& low, const Value* high) {
    qint64 a, b, c;
    // Whole numbers are compared first, as the quick way: 5 in 3..7 holds because 5 >= 3 and 5 <=
    // 7. A range whose low end is above its high end matches nothing. high is null for a single
    // value, which is then tested for equality.
    if (ordinalOf(x.v, a) && ordinalOf(low.v, b)) {
        if (!high) return a == b;
        if (ordinalOf(high->v, c)) return a >= b && a <= c;
    }
    // Values that are not ordinals, such as longer texts or floats, go by the general comparison.
    // Both ends are tested for the orders that fit, so a comparison that yields neither less,
    // equal nor greater counts as outside.
    if (!high) return Variant::compare(x.v, low.v) == Variant::Order::Equal;
    const Variant::Order lo = Variant::compare(x.v, low.v);
    const Variant::Order hi = Variant::compare(x.v, high->v);
    return (lo == Variant::Order::Greater || lo == Variant::Order::Equal) &&
           (hi == Variant::Order::Less || hi == Variant::Order::Equal);
}
} // namespace

bool InListExpr::test(Frame& f) {
    Value tx;
    // x is evaluated once, before the list. The items follow in their written order and the first
    // hit ends the search, so bounds after it are not evaluated.
    const Value& v = x->peek(f, tx);
    for (auto& item : items) {
        Value tl;
        const Value& lo = item.low->peek(f, tl);
        if (item.high) {
            Value th;
            const Value& hi = item.high->peek(f, th);
            if (inRange(v, lo, &hi)) return true;
        } else if (inRange(v, lo, nullptr)) {
            return true;
        }
    }
    return false;
}

bool InListExpr::isConstant() const {
    if (!x->isConstant()) return false;
    // A single value has no high end to ask about. An empty list is constant when x is.
    for (const auto& i : items)
        if (!i.low->isConstant() || (i.high && !i.high->isConstant())) return false;
    return true;
}

Value ArrayLitExpr::eval(Frame& f) {
    // Limit for the number of elements that one range may expand to; it applies to each range of
    // the literal by itself.
    constexpr qint64 kMaxExpanded = 65536;
    // The array has its owner before the items are evaluated, so a raise in one of them frees it.
    // Elements are Variants because the items may be of different types.
    auto* a = new ScriptArray(0, false);
    Value r = Value::owning(a);
    a->elementType = builtinType(TypeInfo::Kind::Variant);
    for (auto& item : items) {
        Value lo = item.low->eval(f);
        if (!item.high) {
            a->append(std::move(lo));
            continue;
        }
        Value hi = item.high->eval(f);
        qint64 x, y;
        if (!ordinalOf(lo.v, x) || !ordinalOf(hi.v, y)) fail(QStringLiteral("Ordinal type required"), loc);
        // The difference is taken in unsigned arithmetic, where two ends far apart cannot
        // overflow. 1..65536 has the difference 65535 and passes with 65536 elements; 0..65536 has
        // the difference 65536 and raises. When the high end is the lower one, the test is skipped
        // and the loop adds nothing.
        if (y >= x && quint64(y) - quint64(x) >= quint64(kMaxExpanded))
            fail(QStringLiteral("Range too large: %1..%2").arg(x).arg(y), loc, "ERangeError");
        // The low end decides the element type: 'a'..'c' runs over the codes 97 to 99 and appends
        // three texts of one character, while 1..3 appends three integers.
        const bool chars = lo.v.isString();
        for (qint64 k = x; k <= y; ++k) {
            if (chars)
                a->append(Value(Variant(QString(QChar(char16_t(k))))));
            else
                a->append(Value(Variant(int(k))));
        }
    }
    return r;
}

bool ArrayLitExpr::isConstant() const {
    // Each evaluation makes a new array. A folded one would be a single object shared by all
    // evaluations, and a write through one reference would show in the others.
    return false;
}

bool IsExpr::evalBool(Frame& f) {
    Value v = x->eval(f);
    // A value that is not an object is tested as nil. v stays in scope so that an object it owns
    // lives through the test.
    QObject* o = v.v.isObject() ? v.v.toObject() : nullptr;
    return isInstance(*lib, o, cls, exceptionClass);
}

Value AsExpr::eval(Frame& f) {
    Value v = x->eval(f);
    QObject* o = objectOf(v, loc);
    // Nil passes the cast unchecked. The value itself is returned below, so its owner goes along.
    if (o && !isInstance(*lib, o, cls, exceptionClass))
        fail(QStringLiteral("Invalid class typecast"), loc, "EInvalidCast");
    return v;
}

Value CastExpr::eval(Frame& f) {
    Value v = x->eval(f);
    using K = TypeInfo::Kind;
    switch (type->kind) {
    case K::Variant:
        return v;
    case K::Object:
    case K::Exception:
        (void)objectOf(v, loc);
        // objectOf was called for its check alone. A value that passed it without being an object
        // becomes a proper nil.
        return v.v.isObject() ? v : Value(Variant(nullptr));
    case K::Char:
        // Char(65) gives 'A'. The number is cut to the 16 bits of a QChar.
        if (v.v.isInteger()) return Value(Variant(QString(QChar(char16_t(v.v.toInt())))));
        break;
    case K::Boolean:
        if (v.v.isInteger()) return Value(Variant(v.v.toInt64() != 0));
        break;
    default:
        if (type->isIntegerKind()) {
            // Integer('A') gives 65, and Boolean becomes 1 or 0. A text of another length is left
            // to coerceInto, which converts it or raises like an assignment.
            if (v.v.isString() && v.v.stringRef().size() == 1)
                v = Value(Variant(int(v.v.stringRef().at(0).unicode())));
            else if (v.v.kind() == VK::Boolean)
                v = Value(Variant(v.v.toBool() ? 1 : 0));
        }
        break;
    }
    Value out;
    coerceInto(out, std::move(v), type, loc);
    return out;
}

// ---- calls --------------------------------------------------------------------------------

// The short way: every parameter by value and given. `bind` fills the callee's slots with
// the arguments; `take` reads the result from them before they are released.
template <class Bind, class Take>
[[gnu::always_inline]] inline auto CallScriptExpr::callSimple(Frame& f, Bind&& bind, Take&& take) {
    Ctx& c = *f.ctx;
    Routine& r = *routine;
    // As in evalGeneral, the position is put back on the normal way out only; after a raise it
    // stays where the error happened.
    const SourceLoc* saved = c.loc;
    c.loc = &loc;
    // The same order as in callRoutine: enter first, then build the guard, so that leaveCall pairs
    // with a call that was entered.
    c.enterCall(loc);
    struct Guard {
        Ctx& c;
        Value* slots;
        int n;
        ~Guard() {
            c.releaseSlots(slots, n);
            c.leaveCall();
        }
    };
    Value* slots = c.allocSlots(r.slotCount);
    Guard guard{c, slots, r.slotCount};
    // Arguments are bound first, while the slots are still fresh, because bindPlan builds values
    // in them without releasing anything. The other locals get their initial values after that.
    bind(slots);
    if (r.initsLocals) [[unlikely]]
        initLocals(r, slots);
    Frame nf;
    nf.slots = slots;
    nf.ctx = &c;
    // hops tells where the callee was declared. Negative means that it needs no outer frame. Zero
    // makes the calling frame its outer one, as for a routine nested in the caller; one goes a
    // frame further out, as for a sibling or for recursion in a nested routine.
    if (hops >= 0) {
        nf.outer = &f;
        for (int i = 0; i < hops; ++i)
            nf.outer = nf.outer->outer;
    }
    r.body->exec(nf);
    c.loc = saved;
    // A frame of Integers only is emptied without releaseSlots' checks (a raise still goes
    // through the guard).
    if (r.plainFrame) {
        // take has to read the result before the slots are released. Setting guard.n to zero
        // afterwards leaves the guard no slots to release, while it still leaves the call.
        auto result = take(slots);
        c.releasePlainSlots(slots, guard.n);
        guard.n = 0;
        return result;
    }
    return take(slots);
}

void CallScriptExpr::bindPlan(Frame& f, Value* slots) {
    const size_t n = plan.size();
    for (size_t i = 0; i < n; ++i) {
        // The plan says how argument i is read and which slot it goes to. The cheap ways come
        // first: a local's slot, a constant, an offset operand, then the integer evaluation and at
        // last the general one. On each way isInt tells whether x and w hold the value or the slot
        // does.
        const ArgPlan& ap = plan[i];
        Value& slot = slots[ap.dst];
        qint64 x;
        bool w;
        bool isInt;
        if (ap.src.kind == IntOperand::Kind::Local) {
            isInt = intOrValue(f.slots[ap.src.slot], x, w, slot);
        } else if (ap.src.kind == IntOperand::Kind::Const) {
            x = ap.src.constValue;
            w = ap.src.constWide;
            isInt = true;
        } else if (ap.offset.slot >= 0) {
            // The offset read fails when its local does not hold a suitable integer. Nothing has
            // been changed by then, so the whole argument is evaluated instead.
            isInt = ap.offset.read(f, x, w) || args[i]->evalIntOr(f, x, w, slot);
        } else if (ap.viaInt) {
            isInt = args[i]->evalIntOr(f, x, w, slot);
        } else {
            // bindValue evaluates, converts and stores by itself, so the integer handling below is
            // skipped.
            bindValue(f, i, slot);
            continue;
        }
        // The slot is fresh, or holds the integer just read: nothing in it to release.
        if (isInt && ap.integer) [[likely]]
            new (&slot.v) Variant(int(quint32(quint64(x))));
        else if (isInt)
            bindInt(i, slot, x, w);
        else
            bindNotInteger(i, slot);
    }
}

// One argument of an Integer parameter read the way W (as in bindPlan, without the choice).
template <CallScriptExpr::ArgWay W>
[[gnu::always_inline]] inline void CallScriptExpr::bindArg(Frame& f, size_t i, Value* slots) {
    const ArgPlan& ap = plan[i];
    Value& slot = slots[ap.dst];
    qint64 x = 0;
    bool w;
    bool isInt;
    // The way is fixed at compile time, which is why chooseIntCall admits only plans whose
    // parameters are all Integer. The width is not looked at, because an Integer slot takes the
    // low 32 bits in any case.
    if constexpr (W == ArgWay::Local) {
        isInt = intOrValue(f.slots[ap.src.slot], x, w, slot);
    } else if constexpr (W == ArgWay::Const) {
        x = ap.src.constValue;
        isInt = true;
    } else {
        isInt = ap.offset.read(f, x, w) || args[i]->evalIntOr(f, x, w, slot);
    }
    if (isInt) [[likely]]
        new (&slot.v) Variant(int(quint32(quint64(x))));
    else
        bindNotInteger(i, slot);
}

template <class Self>
[[gnu::always_inline]] inline bool CallScriptExpr::takeInt(Self& self, Value* slots, qint64& out, bool& wide,
                                                           Value& other) {
    // A procedure has no result slot; other stays as the caller passed it.
    if (!self.routine->isFunction) return false;
    Value& result = slots[self.routine->resultSlot];
    if (intOf(result.v, out, wide)) return true;
    // The result is not an integer, so it moves to other before the slots are released.
    assignValue(other, std::move(result));
    return false;
}

bool CallScriptExpr::intCallGeneral(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other) {
    // The way for calls that have no special instance. Var parameters and missing arguments need
    // evalGeneral; the rest use the plan.
    if (!self.simple) return intOrMade(self.evalGeneral(f), out, wide, other);
    return self.callSimple(
        f, [&](Value* slots) { self.bindPlan(f, slots); },
        [&](Value* slots) { return takeInt(self, slots, out, wide, other); });
}

// An argument read the way W as the callee's Integer parameter takes it (the low 32 bits, as
// bindArg writes it); false when it is not an integer.
template <CallScriptExpr::ArgWay W>
[[gnu::always_inline]] inline bool CallScriptExpr::leafArg(Frame& f, size_t i, qint64* a) const {
    const ArgPlan& ap = plan[i];
    qint64 x;
    bool w;
    if constexpr (W == ArgWay::Local) {
        // False means no more than that this argument needs the full call. No slot has been
        // allocated and no code has run, so giving up here costs nothing but the read.
        if (!intOf(f.slots[ap.src.slot].v, x, w)) return false;
    } else if constexpr (W == ArgWay::Const) {
        x = ap.src.constValue;
    } else if (!ap.offset.read(f, x, w)) {
        return false;
    }
    // The cut to 32 bits is done with sign: 4294967301 becomes 5, and 2147483648 becomes
    // -2147483648, the value that the parameter would have in a real slot.
    a[i] = qint32(quint32(quint64(x)));
    return true;
}

namespace {
// Operand k of a Leaf: parameter k of the N in `a`, or the constant when k is -1.
template <size_t N>
[[gnu::always_inline]] inline qint64 leafOperand(int k, const qint64* a, qint64 constant) {
    if constexpr (N == 2)
        return k == 0 ? a[0] : k == 1 ? a[1] : constant;
    else
        return k == 0 ? a[0] : constant;
}
// The value a Leaf's assignment gives its Integer Result for the N parameters `a` (the low 32
// bits of the operation); false where the operation gives no integer (a zero divisor, an
// overflow of a wide constant): then the body decides.
template <size_t N>
[[gnu::always_inline]] inline bool leafResult(const Routine::Leaf& l, const qint64* a, qint64& out) {
    // A body such as Result := n * 2 has left 0, right -1 and rightConst 2; with a[0] = 7 the
    // operation gives 14. The operation is done in 64 bits and cut afterwards, so 2147483647 + 1
    // ends as -2147483648.
    const qint64 x = leafOperand<N>(l.left, a, l.leftConst);
    const qint64 y = leafOperand<N>(l.right, a, l.rightConst);
    qint64 r;
    bool ok;
    switch (l.op) {
    case ast::Op::Add:
        ok = intArithOf<ast::Op::Add>(x, y, r);
        break;
    case ast::Op::Sub:
        ok = intArithOf<ast::Op::Sub>(x, y, r);
        break;
    case ast::Op::Mul:
        ok = intArithOf<ast::Op::Mul>(x, y, r);
        break;
    case ast::Op::IDiv:
        ok = intArithOf<ast::Op::IDiv>(x, y, r);
        break;
    // Mod is the default, so a Leaf must be set up with one of the five integer operators.
    default:
        ok = intArithOf<ast::Op::Mod>(x, y, r);
        break;
    }
    if (ok) out = qint32(quint32(quint64(r)));
    return ok;
}
} // namespace

template <CallScriptExpr::ArgWay... W>
bool CallScriptExpr::intCallLeaf(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other) {
    // The arguments are read without side effects, so on any other outcome the call with a
    // frame reads them again.
    qint64 a[sizeof...(W)];
    // The fold over && works from left to right and stops at the first false, so i++ numbers the
    // arguments in order.
    size_t i = 0;
    if ((self.leafArg<W>(f, i++, a) && ...) && leafResult<sizeof...(W)>(self.routine->leaf, a, out))
        [[likely]] {
        // The call's accounting as with a frame: the depth limit and the budget, at the call.
        Ctx& c = *f.ctx;
        // enterCall may raise, and then the error must carry the position of this call. On success
        // the call is left at once, as there is no body to run.
        const SourceLoc* saved = c.loc;
        c.loc = &self.loc;
        c.enterCall(self.loc);
        c.leaveCall();
        c.loc = saved;
        // The parameter type of the result is Integer, so the value in out is not a wide one.
        wide = false;
        return true;
    }
    return intCallWays<W...>(self, f, out, wide, other);
}

template <CallScriptExpr::ArgWay... W>
bool CallScriptExpr::intCallEither(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other) {
    // Asked at each call because a callee compiled after its caller gets its leaf later than
    // chooseIntCall has run.
    if (self.routine->leaf.set) return intCallLeaf<W...>(self, f, out, wide, other);
    return intCallWays<W...>(self, f, out, wide, other);
}

template <CallScriptExpr::ArgWay... W>
bool CallScriptExpr::intCallWays(CallScriptExpr& self, Frame& f, qint64& out, bool& wide, Value& other) {
    return self.callSimple(
        f,
        [&](Value* slots) {
            // The comma fold also runs from left to right, so arguments are evaluated in the order
            // they are written.
            size_t i = 0;
            (self.bindArg<W>(f, i++, slots), ...);
        },
        [&](Value* slots) { return takeInt(self, slots, out, wide, other); });
}

void CallScriptExpr::chooseIntCall(bool calleeCompiled) {
    // The general way is set first and each early return keeps it. The special instances need a
    // simple call with one or two Integer parameters, each read from a local, a constant or an
    // offset operand. simple and plan have to be final before this runs, and leaf too when the
    // callee is said to be compiled.
    intCall = &CallScriptExpr::intCallGeneral;
    if (!simple || plan.empty() || plan.size() > 2) return;
    ArgWay ways[2] = {};
    for (size_t i = 0; i < plan.size(); ++i) {
        const ArgPlan& ap = plan[i];
        if (!ap.integer) return;
        if (ap.src.kind == IntOperand::Kind::Local)
            ways[i] = ArgWay::Local;
        else if (ap.src.kind == IntOperand::Kind::Const)
            ways[i] = ArgWay::Const;
        else if (ap.offset.slot >= 0)
            ways[i] = ArgWay::Offset;
        else
            return;
    }
    // With a frame, as a Leaf, or asking the callee at each call when it is compiled later.
    const int how = !calleeCompiled ? 2 : routine->leaf.set ? 1 : 0;
    using W = ArgWay;
    using Pick = IntCallFn (*)(int);
    // The tables are indexed by the numeric values of ArgWay, so their order must follow the
    // enumerators Local, Const, Offset. For a call such as f(i, 3), two[Local][Const] gives the
    // picker, which then takes how: 0 with a frame, 1 as a Leaf, 2 to ask each time.
    static constexpr Pick one[3] = {&waysFn<W::Local>, &waysFn<W::Const>, &waysFn<W::Offset>};
    static constexpr Pick two[3][3] = {
        {&waysFn<W::Local, W::Local>, &waysFn<W::Local, W::Const>, &waysFn<W::Local, W::Offset>},
        {&waysFn<W::Const, W::Local>, &waysFn<W::Const, W::Const>, &waysFn<W::Const, W::Offset>},
        {&waysFn<W::Offset, W::Local>, &waysFn<W::Offset, W::Const>, &waysFn<W::Offset, W::Offset>},
    };
    intCall = (plan.size() == 1 ? one[int(ways[0])] : two[int(ways[0])][int(ways[1])])(how);
}

void CallScriptExpr::bindValue(Frame& f, size_t i, Value& slot) {
    const Routine::Param& p = routine->params[i];
    // Converts the value to the parameter's type as it is stored. The array copy has to come after
    // that, as it looks at what the slot now holds.
    storeTyped(slot, args[i]->eval(f), p.type, loc);
    if (p.copiesArray) copyArrayArgument(p, slot);
}

void CallScriptExpr::bindInt(size_t i, Value& slot, qint64 x, bool wide) {
    const Routine::Param& p = routine->params[i];
    storeInt(slot, x, wide, p.type, loc);
    if (p.copiesArray) copyArrayArgument(p, slot);
}

// The fresh slot took a value that is not an integer: converted in place for its parameter.
void CallScriptExpr::bindNotInteger(size_t i, Value& slot) {
    const Routine::Param& p = routine->params[i];
    // The slot already contains the raw value, and the conversion is skipped when the type accepts
    // it, as for a text passed to a string parameter.
    if (needsCoercion(p.type, slot.v)) coerceInPlace(slot, p.type, loc);
    if (p.copiesArray) copyArrayArgument(p, slot);
}

Value CallScriptExpr::eval(Frame& f) {
    if (!simple) return evalGeneral(f);
    return callSimple(
        f, [&](Value* slots) { bindPlan(f, slots); },
        [this](Value* slots) {
            // The result moves out before callSimple releases the slots. A procedure yields an
            // empty Value.
            return routine->isFunction ? Value(std::move(slots[routine->resultSlot])) : Value();
        });
}

bool indexIntOr(IndexExpr* index, Frame& f, qint64& out, bool& wide, Value& other) {
    // The qualified name calls this class's own version directly, without virtual dispatch.
    return index->IndexExpr::evalIntOr(f, out, wide, other);
}

Value CallScriptExpr::evalGeneral(Frame& f) {
    Ctx& c = *f.ctx;
    Routine& r = *routine;
    const SourceLoc* saved = c.loc;
    c.loc = &loc;
    Frame* outer = nullptr;
    // Finds the callee's outer frame by the same rule for hops as callSimple.
    if (hops >= 0) {
        outer = &f;
        for (int i = 0; i < hops; ++i)
            outer = outer->outer;
    }
    // Var arguments that are not variables (properties ...) go through temporaries.
    std::optional<std::vector<Value>> temps;
    // The arguments are evaluated inside the callback, after the callee's slots exist. A var
    // parameter gets the address of the caller's variable, so the callee's writes show there at
    // once; the other parameters are converted into slots.
    Value result = callRoutine(c, r, outer, loc, [&](Value* slots, Value** refs) {
        const size_t n = r.params.size();
        for (size_t i = 0; i < n; ++i) {
            const Routine::Param& p = r.params[i];
            if (p.byRef) {
                Value* a = i < args.size() ? args[i]->address(f) : nullptr;
                if (!a) {
                    // The vector is made when the first temporary is needed and gets its full size
                    // then, because refs keeps addresses of its elements and growing it would move
                    // them.
                    if (!temps) temps.emplace(n);
                    Value& t = (*temps)[i];
                    if (i < args.size())
                        t = args[i]->eval(f);
                    else if (p.hasDefault)
                        t = p.defaultValue;
                    // An omitted var argument also ends here, with its default or an empty value,
                    // and what the callee writes to it is dropped.
                    a = &t;
                }
                refs[p.index] = a;
            } else if (i < args.size()) {
                Expr* a = args[i].get();
                qint64 x;
                bool w;
                // A failed evalInt is followed by a full eval, which is harmless because the
                // argument is pure.
                if (a->pure && a->evalInt(f, x, w))
                    storeInt(slots[p.index], x, w, p.type, loc);
                else
                    storeTyped(slots[p.index], a->eval(f), p.type, loc);
                copyArrayArgument(p, slots[p.index]);
            } else {
                storeTyped(slots[p.index], p.hasDefault ? Value(p.defaultValue) : Value(), p.type, loc);
            }
        }
    });
    // For a property passed as a var argument, the value was read before the call and is stored
    // now. If the callee raises, this point is not reached and the property keeps its old value.
    // Variables need no such step, as they were changed in place.
    if (temps) {
        for (size_t i = 0; i < args.size() && i < temps->size(); ++i)
            if (r.params[i].byRef && args[i]->isAssignable() && !args[i]->isAddressable())
                args[i]->store(f, std::move((*temps)[i]));
    }
    c.loc = saved;
    return result;
}

Value CallHostExpr::eval(Frame& f) {
    Ctx& c = *f.ctx;
    LocRestore at(c, loc);
    HostArgs a(f, args);
    // Evaluating the arguments may have moved the position, so it is set again before the callback
    // runs.
    c.loc = &loc;
    HostCall call(c.interpreter, nullptr, nullptr, fn->name, a.vars, a.n);
    Variant r = fn->fn(call);
    // The result is held in r while the var arguments are stored, and the position is put back
    // only after both have succeeded.
    a.writeBack(f, args, fn->varMask);
    at.done();
    return Value(std::move(r));
}

namespace {
// The evaluated arguments of a standard routine: only as many Values as there are arguments,
// on the stack for the usual few.
struct BuiltinArgs {
    static constexpr int kInline = 6;
    // Raw memory, so that a call with two arguments constructs and destroys two Values and not
    // six. Everything that uses it must go by n.
    alignas(Value) unsigned char inlineVals[kInline * sizeof(Value)];
    Value* refsInline[kInline];
    std::unique_ptr<Value[]> heapVals;
    std::unique_ptr<Value*[]> heapRefs;
    Value* vals;
    Value** refs;
    int n;
    explicit BuiltinArgs(int count) : n(count) {
        if (n <= kInline) {
            vals = reinterpret_cast<Value*>(inlineVals);
            // Each Value is constructed in place before use; the destructor destroys exactly
            // these. The heap arrays construct and free their own elements.
            for (int i = 0; i < n; ++i)
                new (&vals[i]) Value();
            refs = refsInline;
        } else {
            heapVals.reset(new Value[size_t(n)]);
            heapRefs.reset(new Value*[size_t(n)]);
            vals = heapVals.get();
            refs = heapRefs.get();
        }
    }
    ~BuiltinArgs() {
        if (n <= kInline)
            for (int i = 0; i < n; ++i)
                vals[i].~Value();
    }
    BuiltinArgs(const BuiltinArgs&) = delete;
    BuiltinArgs& operator=(const BuiltinArgs&) = delete;
};
} // namespace

Value CallBuiltinExpr::eval(Frame& f) {
    const int n = int(args.size());
    BuiltinArgs a(n);
    Value* vals = a.vals;
    Value** refs = a.refs;
    quint32 writeBack = 0;
    for (int i = 0; i < n; ++i) {
        // A null reference marks an argument passed by value. For a var argument it points at the
        // variable or, when there is no address, at the temporary in vals.
        refs[i] = nullptr;
        // varMask has 32 bits, so arguments from index 32 on are passed by value and the shift
        // stays defined.
        if (i < 32 && (fn->varMask >> i) & 1u) {
            if (Value* p = args[size_t(i)]->address(f)) {
                refs[i] = p;
                continue;
            }
            vals[i] = args[size_t(i)]->eval(f);
            refs[i] = &vals[i];
            // Remembers that this temporary has to be stored after the call. Arguments with an
            // address were changed in place and need no bit.
            writeBack |= 1u << i;
        } else {
            vals[i] = args[size_t(i)]->eval(f);
        }
    }
    Ctx* c = f.ctx;
    // The context may be missing here, so the position is saved and set only when there is one.
    const SourceLoc* saved = c ? c->loc : nullptr;
    if (c) c->loc = &loc;
    BuiltinCall call{f, vals, refs, n, loc, argTypes.data()};
    Value r = fn->fn(call);
    // Arguments are stored in their order, so when two name the same target the later one wins.
    // The loop does not start when nothing was put into a temporary.
    for (int i = 0; writeBack && i < n; ++i)
        if ((writeBack >> i) & 1u) args[size_t(i)]->store(f, std::move(vals[i]));
    if (c) c->loc = saved;
    return r;
}

bool CallBuiltinExpr::isConstant() const {
    // A pure routine with constant arguments gives the same result each time. Without arguments
    // the purity alone decides.
    if (!fn->pure) return false;
    for (const auto& a : args)
        if (!a->isConstant()) return false;
    return true;
}

Value FormatCallExpr::eval(Frame& f) {
    const Value fmt = format->eval(f);
    const qsizetype n = qsizetype(items.size());
    // The values stay alive while Format reads them (objects among them are counted).
    QVarLengthArray<Value, 6> keep(n);
    QList<Variant> list;
    list.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        keep[i] = items[size_t(i)]->eval(f);
        // The list takes the bare Variant, without the owner, which is why keep holds the Values
        // next to it.
        list.push_back(keep[i].v);
    }
    Ctx* c = f.ctx;
    const SourceLoc* saved = c ? c->loc : nullptr;
    if (c) c->loc = &loc;
    // A format that is not a text is converted first, so a number there is printed as itself.
    Value r(Variant(qz::rtl::Format(fmt.v.isString() ? fmt.v.stringRef() : fmt.v.toString(), list)));
    if (c) c->loc = saved;
    return r;
}

Value ExceptionCreateExpr::eval(Frame& f) {
    QString message;
    // Without arguments the message is empty.
    if (!args.empty()) message = args[0]->eval(f).v.toString();
    // With fmt the first argument is the pattern and the second the open array of values; a
    // missing array counts as an empty one. Without fmt the message is taken literally, percent
    // signs included.
    if (fmt)
        message =
            qz::rtl::Format(message, args.size() > 1 ? openArrayArgs(args[1]->eval(f)) : QList<Variant>());
    return Value::owning(new ExceptionObject(className, message));
}

// ---- members ------------------------------------------------------------------------------

MemberRes MemberExpr::resolve(QObject* obj) {
    // The name before the dot is a class, so there is no object to ask: a static member or
    // ClassName can be found, and other names come back as an unfilled result.
    if (classRef) {
        MemberRes r;
        if (staticMember) {
            r.kind = MemberRes::Kind::Host;
            r.member = staticMember;
            r.cls = classRef;
        } else if (lname == QLatin1String("classname")) {
            r.kind = MemberRes::Kind::ClassName;
        }
        return r;
    }
    // Nil still allows a static member, which gets no object, and Free, which then does nothing.
    // The unfilled result for other names leads to the access violation in eval and store.
    if (!obj) {
        MemberRes r;
        if (staticMember) {
            r.kind = MemberRes::Kind::Host;
            r.member = staticMember;
            r.cls = staticClass;
        } else if (lname == QLatin1String("free")) {
            r.kind = MemberRes::Kind::Free;
        }
        return r;
    }
    const QMetaObject* mo = obj->metaObject();
    // The lookup is kept for the last class met at this place in the script. Objects of the same
    // class reuse it; one of another class replaces it. This relies on the answer depending on the
    // class and not on the single object.
    if (mo != cacheMeta) {
        cache = resolveMember(*lib, obj, lname, staticClass, staticMember);
        cacheMeta = mo;
    }
    return cache;
}

Value MemberExpr::callGetter(Frame& f, QObject* obj, const MemberRes& r, bool withArgs) {
    Ctx& c = *f.ctx;
    const HostMember* m = r.member;
    // Reading an event yields an empty value and not an error.
    if (m->kind == HostMember::Kind::Event) return Value();
    if (!m->get) fail(QStringLiteral("Property '%1' cannot be read").arg(name), loc);
    LocRestore at(c, loc);
    if (!withArgs || args.empty()) {
        HostCall call(c.interpreter, obj, r.cls, m->name, nullptr, 0);
        Value out(m->get(call));
        at.done();
        return out;
    }
    HostArgs a(f, args);
    // The index or call arguments may have moved the position, so it is set again for the
    // callback.
    c.loc = &loc;
    HostCall call(c.interpreter, obj, r.cls, m->name, a.vars, a.n);
    Value out(m->get(call));
    a.writeBack(f, args, m->varMask);
    at.done();
    return out;
}

// Returns false when the name is not a member, so that the caller can choose between an error and
// another meaning of the name. Errors inside a member that was found are raised.
bool MemberExpr::tryGet(Frame& f, const Value& objValue, Value& out) {
    QObject* obj = classRef ? nullptr : objectOf(objValue, loc);
    const MemberRes r = resolve(obj);
    switch (r.kind) {
    case MemberRes::Kind::None:
        return false;
    case MemberRes::Kind::Host: {
        // Decides who gets the brackets. With obj.Items[2] and a property that takes a parameter,
        // 2 goes to the getter. With obj.Text[2] and a plain property, the getter is called
        // without arguments and the 2 then indexes its result.
        const bool argsToCallback = form == Form::Call || r.member->paramCount > 0 ||
                                    (r.member->kind == HostMember::Kind::Method && form == Form::Index);
        out = callGetter(f, obj, r, argsToCallback);
        if (form == Form::Index && !argsToCallback) {
            std::vector<Value> ix;
            for (auto& a : args)
                ix.push_back(a->eval(f));
            out = indexValue(*f.ctx, out, ix.data(), int(ix.size()), loc);
        }
        return true;
    }
    case MemberRes::Kind::ExMessage:
        out = Value(Variant(static_cast<ExceptionObject*>(obj)->message()));
        return true;
    case MemberRes::Kind::ExClassName:
        out = Value(Variant(static_cast<ExceptionObject*>(obj)->className()));
        return true;
    case MemberRes::Kind::ClassName:
        out = Value(Variant(classRef ? classRef->name() : classNameOf(*lib, obj)));
        return true;
    case MemberRes::Kind::Free:
        // Free of nil, or of an object that the engine owns, has no effect; other objects are
        // deleted at once.
        if (obj && !engineOwned(obj)) delete obj;
        out = Value();
        return true;
    case MemberRes::Kind::QtProperty: {
        // The property number was found through the class, so it is valid for this object's meta
        // object. The value is converted first, and an index applies to the converted value.
        const QMetaProperty p = obj->metaObject()->property(r.property);
        out = Value(qz::rtl::fromQVariant(p.read(obj)));
        if (form == Form::Index) {
            std::vector<Value> ix;
            for (auto& a : args)
                ix.push_back(a->eval(f));
            out = indexValue(*f.ctx, out, ix.data(), int(ix.size()), loc);
        }
        return true;
    }
    }
    return false;
}

Value MemberExpr::eval(Frame& f) {
    Value objValue;
    if (object) objValue = object->eval(f);
    Value out;
    if (tryGet(f, objValue, out)) return out;
    // The lookup failed, and the two messages tell why: nil has no ordinary members, while a real
    // object or a class lacks this name.
    QObject* obj = classRef ? nullptr : objectOf(objValue, loc);
    if (!obj && !classRef)
        fail(QStringLiteral("Access violation: '%1' of a nil object").arg(name), loc, "EAccessViolation");
    fail(QStringLiteral("Unknown member '%1' of class '%2'")
             .arg(name, classRef ? classRef->name() : classNameOf(*lib, obj)),
         loc);
}

// False is returned before v has been moved from, so WithMemberExpr::store can still hand the same
// value to its fallback.
bool MemberExpr::tryStore(Frame& f, const Value& objValue, Value&& v) {
    Ctx& c = *f.ctx;
    QObject* obj = classRef ? nullptr : objectOf(objValue, loc);
    const MemberRes r = resolve(obj);
    switch (r.kind) {
    case MemberRes::Kind::None:
        return false;
    case MemberRes::Kind::Host: {
        const HostMember* m = r.member;
        if (m->kind == HostMember::Kind::Event) {
            if (!m->setEvent) fail(QStringLiteral("Event '%1' cannot be assigned").arg(name), loc);
            // An empty or nil value gives a null handler, which is passed on to setEvent as it is.
            ScriptHandlerPtr h = handlerFromValue(c.core, v.v, loc);
            LocRestore at(c, loc);
            m->setEvent(obj, std::move(h));
            at.done();
            return true;
        }
        // A method, or a property without a setter, is refused before index or arguments are
        // evaluated.
        if (m->kind == HostMember::Kind::Method || !m->set)
            fail(QStringLiteral("Cannot assign to a read-only property '%1'").arg(name), loc);
        // The same distinction as in tryGet: the index goes to the setter when the property takes
        // parameters, and otherwise means a part of the property's value.
        const bool indexed = form == Form::Index && m->paramCount > 0;
        if (form == Form::Index && !indexed) {
            // obj.Text[i] := c on a plain property: read, change, write back.
            Value cur = callGetter(f, obj, r, false);
            std::vector<Value> ix;
            for (auto& a : args)
                ix.push_back(a->eval(f));
            storeIndexed(c, cur, ix.data(), int(ix.size()), std::move(v), loc);
            // The setter gets the whole changed value and no index, since the property itself has
            // no parameters.
            HostCall call(c.interpreter, obj, r.cls, m->name, nullptr, 0);
            m->set(call, cur.v);
            return true;
        }
        LocRestore at(c, loc);
        if (indexed || form == Form::Call) {
            HostArgs a(f, args);
            c.loc = &loc;
            HostCall call(c.interpreter, obj, r.cls, m->name, a.vars, a.n);
            m->set(call, v.v);
        } else {
            HostCall call(c.interpreter, obj, r.cls, m->name, nullptr, 0);
            m->set(call, v.v);
        }
        at.done();
        return true;
    }
    case MemberRes::Kind::ExMessage:
        static_cast<ExceptionObject*>(obj)->setMessage(v.v.toString());
        return true;
    case MemberRes::Kind::QtProperty: {
        const QMetaProperty p = obj->metaObject()->property(r.property);
        if (form == Form::Index) {
            Value cur(qz::rtl::fromQVariant(p.read(obj)));
            std::vector<Value> ix;
            for (auto& a : args)
                ix.push_back(a->eval(f));
            storeIndexed(c, cur, ix.data(), int(ix.size()), std::move(v), loc);
            // From here on v is the whole property value with one part replaced, and it is written
            // like a plain assignment.
            v = std::move(cur);
        }
        // write also reports false when the value does not fit the property's type, so both causes
        // end in the same script error.
        if (!p.isWritable() || !p.write(obj, qz::rtl::toQVariant(v.v)))
            fail(QStringLiteral("Cannot assign property '%1'").arg(name), loc, "EPropertyError");
        return true;
    }
    // Names that can be read or called but not assigned, such as ClassName and Free.
    default:
        fail(QStringLiteral("Left side cannot be assigned to"), loc);
    }
}

void MemberExpr::store(Frame& f, Value&& v) {
    Value objValue;
    if (object) objValue = object->eval(f);
    if (tryStore(f, objValue, std::move(v))) return;
    QObject* obj = classRef ? nullptr : objectOf(objValue, loc);
    if (!obj && !classRef)
        fail(QStringLiteral("Access violation: '%1' of a nil object").arg(name), loc, "EAccessViolation");
    fail(QStringLiteral("Unknown member '%1' of class '%2'")
             .arg(name, classRef ? classRef->name() : classNameOf(*lib, obj)),
         loc);
}

Value WithMemberExpr::eval(Frame& f) {
    Value out;
    // The object of the with statement is asked first, so its members hide variables of the same
    // name. If it has no such member, the fallback gives the name the meaning it has outside.
    if (member->tryGet(f, *withSlot(f), out)) return out;
    if (fallback) return fallback->eval(f);
    fail(QStringLiteral("Unknown identifier '%1'").arg(member->name), loc);
}

void WithMemberExpr::store(Frame& f, Value&& v) {
    // v is still intact when tryStore answers false, so it can be moved a second time below.
    if (member->tryStore(f, *withSlot(f), std::move(v))) return;
    if (fallback) {
        fallback->store(f, std::move(v));
        return;
    }
    fail(QStringLiteral("Unknown identifier '%1'").arg(member->name), loc);
}

// ---- indexing -----------------------------------------------------------------------------

// base[i] with one index on a value that is not an array (a text, an object's default
// property), the index evaluated already.
Value IndexExpr::indexOther(Frame& f, const Value& b, bool isInt, qint64 k, bool wide, Value&& other) {
    Value ix = isInt ? intValue(k, wide) : std::move(other);
    return indexValue(*f.ctx, b, &ix, 1, loc);
}

Value IndexExpr::eval(Frame& f) {
    Value tb;
    const Value& b = peekBase(f, tb);
    // a[i] on an array with one index: no copies on the way. The array is taken after the
    // index, which may have changed the variable.
    if (indexes.size() == 1) {
        qint64 k;
        bool wide;
        Value other;
        const bool isInt = firstIndex(f, k, wide, other);
        ScriptArray* a = arrayOf(b);
        if (!a) return indexOther(f, b, isInt, k, wide, std::move(other));
        // firstIndex gave no integer. Characters and other ordinals are turned into their number
        // here, and remaining kinds go by toInt64.
        if (!isInt && !ordinalOf(other.v, k)) k = other.v.toInt64();
        // The bounds are tested before the subtraction below, which would otherwise wrap to a huge
        // unsigned position. In an array 5..9 the index 7 becomes position 2.
        if (!a->contains(k)) rangeError(*a, k, loc);
        return a->get(size_t(k - a->low()));
    }
    constexpr int kInline = 4;
    Value inl[kInline];
    std::vector<Value> heap;
    Value* ix = inl;
    if (indexes.size() > kInline) {
        heap.resize(indexes.size());
        ix = heap.data();
    }
    // All the indexes are evaluated before the first is applied.
    for (size_t i = 0; i < indexes.size(); ++i)
        ix[i] = indexes[i]->eval(f);
    return indexValue(*f.ctx, b, ix, int(indexes.size()), loc);
}

bool IndexExpr::evalIntOr(Frame& f, qint64& out, bool& wide, Value& other) {
    if (indexes.size() != 1) return intOrMade(eval(f), out, wide, other);
    Value tb;
    const Value& b = peekBase(f, tb);
    qint64 k;
    bool kw;
    Value ti;
    const bool isInt = firstIndex(f, k, kw, ti);
    ScriptArray* a = arrayOf(b);
    if (!a) return intOrMade(indexOther(f, b, isInt, k, kw, std::move(ti)), out, wide, other);
    if (!isInt && !ordinalOf(ti.v, k)) k = ti.v.toInt64();
    if (!a->contains(k)) rangeError(*a, k, loc);
    const size_t pos = size_t(k - a->low());
    // An integer element is read without making a Value. The steps before it match those of eval,
    // so both report the same range errors.
    if (a->getInt(pos, out, wide)) return true;
    assignValue(other, a->get(pos));
    return false;
}

Value* IndexExpr::address(Frame& f) {
    // Null means that there is no variable to point into, and callers then work through a
    // temporary or the general store.
    Value* b = baseAddress(f);
    if (!b) return nullptr;
    // Goes one level deeper for each index: for a[1, 2] the first pass yields the row and the
    // second the element in it. at takes the index as the script writes it, while get and putInt
    // take a position counted from zero. The pointer returned is into the array's own elements.
    for (auto& i : indexes) {
        ScriptArray* a = arrayOf(*b);
        if (!a) return nullptr;
        Value iv = i->eval(f);
        qint64 k;
        if (!ordinalOf(iv.v, k)) k = iv.v.toInt64();
        b = a->at(k);
        if (!b)
            fail(QStringLiteral("Range check error: index %1 outside %2..%3")
                     .arg(k)
                     .arg(a->low())
                     .arg(a->high()),
                 loc, "ERangeError");
    }
    return b;
}

void IndexExpr::store(Frame& f, Value&& v) {
    Ctx& c = *f.ctx;
    c.loc = &loc;
    // a[i] := v on an array variable: the element is written in place.
    if (indexes.size() == 1) {
        // The caller has evaluated v already, so the order is value, base, index. The array is
        // looked up after the index for the same reason as in eval.
        if (Value* b = baseAddress(f)) {
            qint64 k;
            bool wide;
            Value other;
            const bool isInt = firstIndex(f, k, wide, other);
            if (ScriptArray* a = arrayOf(*b)) {
                if (!isInt && !ordinalOf(other.v, k)) k = other.v.toInt64();
                if (!a->contains(k)) rangeError(*a, k, loc);
                storeElement(*a, k, std::move(v), loc);
                return;
            }
            // The base is a variable but no array, for example a text; storeIndexed changes it
            // where it is.
            Value ix = isInt ? intValue(k, wide) : std::move(other);
            storeIndexed(c, *b, &ix, 1, std::move(v), loc);
            return;
        }
    }
    std::vector<Value> ix;
    ix.reserve(indexes.size());
    if (Value* b = baseAddress(f)) {
        for (auto& i : indexes)
            ix.push_back(i->eval(f));
        storeIndexed(c, *b, ix.data(), int(ix.size()), std::move(v), loc);
        return;
    }
    // The base has no address, as with a property. Its value is read into cur and changed there.
    Value cur = base->eval(f);
    for (auto& i : indexes)
        ix.push_back(i->eval(f));
    storeIndexed(c, cur, ix.data(), int(ix.size()), std::move(v), loc);
    // Texts are values: write the changed text back. Arrays and objects are references.
    if (cur.v.isString() && base->isAssignable()) base->store(f, std::move(cur));
}

void IndexExpr::storeInt(Frame& f, qint64 x, bool wide) {
    // The base is a plain variable (see the compiler): its address evaluates nothing.
    if (Value* b = baseAddress(f)) {
        f.ctx->loc = &loc;
        qint64 k;
        bool kw;
        Value other;
        const bool isInt = firstIndex(f, k, kw, other);
        ScriptArray* a = arrayOf(*b);
        // The direct write needs packed storage and the element type Integer. An array of another
        // type goes through storeIndexed below, which can convert the value.
        if (a && a->isPacked() && a->elementType && a->elementType->kind == TypeInfo::Kind::Integer) {
            if (!isInt && !ordinalOf(other.v, k)) k = other.v.toInt64();
            if (!a->contains(k)) rangeError(*a, k, loc);
            a->putInt(size_t(k - a->low()), qint32(quint32(quint64(x)))); // Integer: the low 32 bits
            return;
        }
        Value ix = isInt ? intValue(k, kw) : std::move(other);
        storeIndexed(*f.ctx, *b, &ix, 1, intValue(x, wide), loc);
        return;
    }
    // Without an address the general store does the work, with the integer made a Value of its
    // width.
    store(f, intValue(x, wide));
}

// ---- statements ---------------------------------------------------------------------------

void IntAssignStmt::assignValue(Frame& f) {
    // The general way: the value is evaluated before the target's store runs, so an error in it
    // leaves the target unchanged.
    target->store(f, value->eval(f));
}

void IndexIntAssignStmt::assignValue(Frame& f) {
    target->store(f, value->eval(f));
}

std::unique_ptr<IndexIntAssignStmt> makeIndexIntAssign(const IntOperand& src, bool pure) {
    // Reading a local or a constant has no side effects, so those are built as pure whatever the
    // flag says; it counts for a node alone.
    switch (src.kind) {
    case IntOperand::Kind::Local:
        return std::make_unique<IndexIntAssignOp<IntOperand::Kind::Local, true>>();
    case IntOperand::Kind::Const:
        return std::make_unique<IndexIntAssignOp<IntOperand::Kind::Const, true>>();
    default:
        if (pure) return std::make_unique<IndexIntAssignOp<IntOperand::Kind::Node, true>>();
        return std::make_unique<IndexIntAssignOp<IntOperand::Kind::Node, false>>();
    }
}

void AppendStmt::exec(Frame& f) {
    f.ctx->loc = &loc;
    Value* p = target->slotRef(f);
    Value tb;
    const Value& b = value->peek(f, tb);
    // The text in the variable grows in place, which keeps a loop that builds a long text from
    // copying it in each pass. s := s + s is left out, because source and target would be the same
    // string.
    if (p->v.isString() && b.v.isString() && &b != p && !p->own) {
        const_cast<QString&>(p->v.stringRef()).append(b.v.stringRef());
        return;
    }
    // Objects, such as sets, need the script's own operator; other values use the one of Variant.
    // The result is stored in the normal way, so the target's type applies.
    Value sum = p->v.isObject() || b.v.isObject() ? binaryOp(ast::Op::Add, *p, b) : Value(p->v + b.v);
    target->store(f, std::move(sum));
}

void RepeatStmt::exec(Frame& f) {
    Ctx& c = *f.ctx;
    for (;;) {
        // Ticking in each pass lets the limits stop a loop whose condition does not come true.
        c.tick();
        for (auto& s : list) {
            s->exec(f);
            if (f.flow != Flow::Normal) break;
        }
        // When loopShouldEnd says no, the statement goes on to the until condition, so a continue
        // does not skip the test.
        if (f.flow != Flow::Normal && loopShouldEnd(f)) return;
        c.loc = &loc;
        if (cond->evalBool(f)) return;
    }
}

void ForStmt::exec(Frame& f) {
    Ctx& c = *f.ctx;
    c.loc = &loc;
    // Both bounds are evaluated once, before the first pass, so changing them in the body does not
    // change the number of passes.
    Value a = from->eval(f);
    Value b = to->eval(f);
    qint64 lo, hi;
    const bool chars = a.v.isString();
    if (!ordinalOf(a.v, lo)) lo = a.v.toInt64();
    if (!ordinalOf(b.v, hi)) hi = b.v.toInt64();
    // An empty range returns before the variable is touched, so it keeps its former value.
    if (downto ? lo < hi : lo > hi) return;
    Value* slot = var->address(f);
    const TypeInfo* t = var->type;
    // The direct way writes plain 32-bit numbers, so both bounds must fit and the variable must
    // take an int without conversion.
    const bool fast = !chars && (t->kind == TypeInfo::Kind::Integer || t->kind == TypeInfo::Kind::Variant) &&
                      lo >= INT32_MIN && lo <= INT32_MAX && hi >= INT32_MIN && hi <= INT32_MAX;
    // setNumber replaces the number alone, so an owner left over from an earlier object value has
    // to go first.
    slot->dropOwner();
    if (fast) {
        // The usual loop: an Integer variable; the statements of a block body run here.
        const StmtPtr* first = block ? block->list.data() : &body;
        // A body that is not a block counts as a list of one statement, and a missing body as an
        // empty list.
        const StmtPtr* end = block ? first + block->list.size() : first + (body ? 1 : 0);
        const qint64 step = downto ? -1 : 1;
        if (flowFree) {
            // Nothing in the body breaks, continues or exits: no flow to look at.
            for (qint64 k = lo;; k += step) {
                setNumber(slot->v, int(k));
                c.tick();
                for (const StmtPtr* s = first; s != end; ++s)
                    (*s)->exec(f);
                if (k == hi) return;
            }
        }
        for (qint64 k = lo;; k += step) {
            setNumber(slot->v, int(k));
            c.tick();
            for (const StmtPtr* s = first; s != end; ++s) {
                (*s)->exec(f);
                // Leaves the rest of the body; whether the loop ends or goes on with the next
                // value is decided after it.
                if (f.flow != Flow::Normal) [[unlikely]]
                    break;
            }
            if (loopShouldEnd(f)) return;
            if (k == hi) return;
        }
    }
    // The way for characters and for variables or bounds beyond 32 bits: the value is stored
    // through storeTyped, which converts it to the variable's type.
    for (qint64 k = lo;;) {
        if (fast)
            setNumber(slot->v, int(k));
        else if (chars)
            storeTyped(*slot, Value(Variant(QString(QChar(char16_t(k))))), t, loc);
        else
            storeTyped(*slot, Value(Variant(static_cast<long long>(k))), t, loc);
        c.tick();
        if (body) {
            body->exec(f);
            if (loopShouldEnd(f)) return;
        }
        if (k == hi) return;
        k += downto ? -1 : 1;
    }
}

void CaseStmt::exec(Frame& f) {
    f.ctx->loc = &loc;
    // The selector is evaluated once, however many labels there are.
    Value x = selector->eval(f);
    qint64 o = 0;
    const bool ord = ordinalOf(x.v, o);
    for (auto& b : branches) {
        for (auto& l : b.labels) {
            bool hit;
            // Labels that are ordinals carry their numbers ready, so this is a plain comparison:
            // with 3..7 the selector 5 is a hit. Texts and other values go through inRange.
            if (ord && l.ordinal)
                hit = l.range ? o >= l.lo && o <= l.hi : o == l.lo;
            else
                hit = inRange(x, l.low, l.range ? &l.high : nullptr);
            if (hit) {
                // The first hit ends the statement. A branch with an empty body still counts, so
                // the else part does not run.
                if (b.body) b.body->exec(f);
                return;
            }
        }
    }
    if (otherwise) otherwise->exec(f);
}

void WithStmt::exec(Frame& f) {
    f.ctx->loc = &loc;
    // The objects are stored one after another, so the second one can be named through the first.
    // WithMemberExpr reads them from these slots, which also keep them alive during the body.
    for (auto& [slot, e] : objects)
        assignValue(f.slots[slot], e->eval(f));
    if (body) body->exec(f);
    // Empties the slots so that the objects are not held until the routine returns. After a raise
    // this is skipped, and the slots go with the frame.
    for (auto& [slot, e] : objects)
        assignValue(f.slots[slot], Value());
}

namespace {
// Keeps the exception on the context's stack while its handler runs; a raise without a value takes
// it from there. The destructor also removes it when the handler itself raises, which keeps nested
// handlers in order.
struct HandlingGuard {
    Ctx& c;
    HandlingGuard(Ctx& ctx, const ScriptException& e) : c(ctx) { c.handling.push_back(e); }
    ~HandlingGuard() { c.handling.pop_back(); }
};
} // namespace

void TryExceptStmt::exec(Frame& f) {
    Ctx& c = *f.ctx;
    // The exception is carried out of the catch block, so the handlers run as ordinary code after
    // it, with no C++ exception in progress.
    std::optional<ScriptException> caught;
    try {
        body->exec(f);
        return;
    } catch (...) {
        caught = currentAsScriptException(c.loc); // rethrows what scripts cannot catch
    }
    ScriptException& ex = *caught;
    if (hasHandlers) {
        const QString cls = ex.exception()->className();
        for (auto& h : handlers) {
            // Handlers are tried in their written order and the first that fits is the one to run,
            // so one for a base class hides those for its descendants below it.
            if (!lib->exceptionInherits(cls, h.className)) continue;
            // The handler's variable refers to the same exception object, so a message changed
            // there is also seen by a later raise without a value.
            if (h.slot >= 0) assignValue(f.slots[h.slot], Value(ex.object));
            HandlingGuard g(c, ex);
            if (h.body) h.body->exec(f);
            return;
        }
        // No handler fits and there is no else part, so the exception goes on to the next try
        // outside.
        if (!otherwise) throw ex;
    }
    // Reached by a plain except block, and by the else part when no handler fitted. With nothing
    // to run, the exception ends here.
    HandlingGuard g(c, ex);
    if (otherwise) otherwise->exec(f);
}

void TryFinallyStmt::exec(Frame& f) {
    Ctx& c = *f.ctx;
    std::exception_ptr pending;
    try {
        body->exec(f);
    } catch (LimitException&) {
        // Kept as it is and not turned into a script exception, so that it is still recognised as
        // a limit further out. The cleanup runs in this case too.
        pending = std::current_exception();
    } catch (...) {
        try {
            // Converted before the cleanup runs, because c.loc still tells where the error
            // happened and the cleanup would move it.
            pending = std::make_exception_ptr(currentAsScriptException(c.loc));
        } catch (...) {
            // What scripts cannot catch is rethrown by the conversion and kept in its own form.
            pending = std::current_exception();
        }
    }
    // An exit or break in the body has left a flow that would stop the cleanup at its first
    // statement. It is set aside and put back after, unless the cleanup has set a flow of its own.
    const Flow saved = f.flow;
    f.flow = Flow::Normal;
    if (cleanup) cleanup->exec(f);
    if (f.flow == Flow::Normal) f.flow = saved;
    // The pending exception goes on after the cleanup, whatever the flow. If the cleanup raises,
    // this line is not reached and its exception takes the place of the pending one.
    if (pending) std::rethrow_exception(pending);
}

void RaiseStmt::exec(Frame& f) {
    Ctx& c = *f.ctx;
    c.loc = &loc;
    if (!value) {
        if (c.handling.empty())
            fail(QStringLiteral("Re-raising an exception only allowed in exception handler"), loc);
        // Throws a copy of the innermost exception being handled, with the position it was first
        // raised at.
        throw ScriptException(c.handling.back());
    }
    Value v = value->eval(f);
    QObject* o = v.v.isObject() ? v.v.toObject() : nullptr;
    auto* e = qobject_cast<ExceptionObject*>(o);
    // Nil and objects of other classes end here as well, because the cast gives null for them.
    if (!e) fail(QStringLiteral("Exception object expected"), loc, "EInvalidCast");
    // The exception thrown has to own its object, since it outlives the statement. When the value
    // is a mere reference, a new object with the same class and message is thrown instead.
    if (!v.own) v = Value::owning(new ExceptionObject(e->className(), e->message()));
    throw ScriptException{std::move(v), loc};
}

// ---- entry points -------------------------------------------------------------------------

Value invokeRoutine(Ctx& ctx, Routine& r, QList<Variant>* args, const QList<Variant>* constArgs) {
    // One of the two lists must be given. With args the var parameters are written back; constArgs
    // is for callers that want nothing back.
    const QList<Variant>& in = args ? *args : *constArgs;
    // Sized for all parameters before the call, because refs keeps addresses of its elements. The
    // calls from outside have no outer frame, hence the null in the next statement.
    std::vector<Value> temps(r.params.size());
    const SourceLoc at = r.loc;
    Value result = callRoutine(ctx, r, nullptr, at, [&](Value* slots, Value** refs) {
        for (size_t i = 0; i < r.params.size(); ++i) {
            const Routine::Param& p = r.params[i];
            // Missing arguments take the parameter's default or an empty value, and surplus ones
            // are not looked at.
            Value v = qsizetype(i) < in.size() ? Value(in[qsizetype(i)])
                                               : (p.hasDefault ? p.defaultValue : Value());
            if (p.byRef) {
                temps[i] = std::move(v);
                refs[p.index] = &temps[i];
            } else {
                storeTyped(slots[p.index], std::move(v), p.type, at);
                copyArrayArgument(p, slots[p.index]);
            }
        }
    });
    // The write-back happens after a successful call and is limited to the arguments the caller
    // really gave.
    if (args)
        for (size_t i = 0; i < r.params.size() && qsizetype(i) < args->size(); ++i)
            if (r.params[i].byRef) (*args)[qsizetype(i)] = temps[i].v;
    return result;
}

void initializeUnit(Ctx& ctx, CompiledUnit& unit) {
    // The second flag ends circular uses: when A uses B and B uses A, the inner request for A
    // returns at once, and B is initialized before A.
    if (unit.initialized || unit.initializing) return;
    unit.initializing = true;
    // Clears the mark on a raise as well. initialized is set at the very end, so a unit whose
    // initialization failed is tried again at the next request.
    struct Reset {
        CompiledUnit& u;
        ~Reset() { u.initializing = false; }
    } reset{unit};
    // The units used come first, because this unit's initialization may rely on them.
    for (auto& u : unit.uses)
        initializeUnit(ctx, *u);
    if (unit.init.body) {
        const QList<Variant> none;
        invokeRoutine(ctx, unit.init, nullptr, &none);
    }
    unit.initialized = true;
}

namespace {

// Lets the host call a script routine later. The weak reference does not keep the engine alive,
// while the shared unit keeps the memory behind the plain routine pointer valid.
class RoutineHandler final : public ScriptHandler {
public:
    RoutineHandler(std::weak_ptr<CoreState> core, std::shared_ptr<CompiledUnit> unit, Routine* routine,
                   quint64 epoch)
        : core_(std::move(core)), unit_(std::move(unit)), routine_(routine), epoch_(epoch) {}

    Variant invoke(QList<Variant>& args) override {
        std::shared_ptr<CoreState> core = core_.lock();
        // The handler goes quiet and returns an empty value when the engine is gone or its epoch
        // differs from the one at creation. isAlive makes the same test, and the two have to stay
        // alike.
        if (!core || !core->owner || core->epoch != epoch_) return Variant();
        return runGuarded(*core, *core->owner, [&](Ctx& c) {
            // An event may arrive before the unit has been initialized, so this is asked at each
            // call; once it is done, the request returns at once. args goes in as the changeable
            // list, so var parameters reach the host.
            initializeUnit(c, *unit_);
            return invokeRoutine(c, *routine_, &args, nullptr);
        });
    }
    QString routineName() const override { return routine_->name; }
    bool isAlive() const override {
        auto core = core_.lock();
        return core && core->owner && core->epoch == epoch_;
    }

private:
    std::weak_ptr<CoreState> core_;
    std::shared_ptr<CompiledUnit> unit_;
    Routine* routine_;
    quint64 epoch_;
};

} // namespace

ScriptHandlerPtr makeHandler(CoreState& core, Routine* routine) {
    // Both the core and the unit have to be held by shared pointers already, as the handler takes
    // its references from them. The present epoch is recorded for the test in invoke.
    return std::make_shared<RoutineHandler>(core.weak_from_this(), routine->unit->shared_from_this(), routine,
                                            core.epoch);
}

ScriptHandlerPtr handlerFromValue(CoreState& core, const Variant& value, const SourceLoc& loc) {
    // An empty value and a nil object both mean no handler and give null. Any other value must be
    // a routine reference, as made by RoutineRefExpr, or the script gets a type error.
    if (value.isEmptyOrNull()) return nullptr;
    QObject* o = value.isObject() ? value.toObject() : nullptr;
    if (value.isObject() && !o) return nullptr;
    auto* ref = qobject_cast<RoutineRefObject*>(o);
    if (!ref) fail(QStringLiteral("Incompatible types: procedure expected"), loc, "EInvalidCast");
    return makeHandler(core, ref->routine);
}

} // namespace qz::script::detail
