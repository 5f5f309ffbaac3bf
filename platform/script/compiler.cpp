// Compiler: turns the syntax tree into executable nodes. Every name is bound here, once: to a
// frame slot, a global, a routine, a host entry or a standard routine; only names nobody
// declared are left to the unknown-name hook at run time.
#include "platform/script/int_routine.h"
#include "platform/script/nodes.h"
#include "platform/script/parser.h"

#include <QScopeGuard>

namespace qz::script::detail {

namespace {

using K = TypeInfo::Kind;
using ArgList = std::vector<ast::ExprPtr>;

// How the source uses a name, because the same name compiles differently by position. With P a
// procedure and F a function, P as Value becomes a reference to the routine while P as Statement
// is called; F is called in both. Target makes a function's own name mean its result, and for
// Index the argument list passed along holds the index expressions, not call arguments.
enum class Use { Value, Statement, Target, Call, Index };

// Elements of a fixed array, nested arrays multiplied in: it is made whole at each call.
constexpr qint64 kMaxStaticArray = 1 << 20;

// Entries have to be written in lower case: the comparison below is exact, and callers pass a name
// they have already lowered.
const char* const kStandardUnits[] = {"system",   "sysutils", "classes", "variants", "dateutils",
                                      "strutils", "math",     "dialogs", "forms",    "windows",
                                      "controls", "graphics", "db",      "messages", "types"};

bool isStandardUnit(const QString& lower) {
    for (const char* u : kStandardUnits)
        if (lower == QLatin1String(u)) return true;
    return false;
}

// The outcome of looking one name up. kind decides which other fields mean something: Var, Const,
// Routine and the two unit kinds use sym, Type uses type, HostConstant uses constant, and the
// remaining host and builtin kinds use their own pointer. None means nobody declared the name, and
// what follows from that is left to the caller.
struct Resolved {
    enum class Kind {
        None,
        Var,
        Const,
        Routine,
        Type,
        ScriptUnit,
        HostUnit,
        HostFunction,
        HostConstant,
        HostClass,
        Builtin,
        ExceptionClass,
    };
    Kind kind = Kind::None;
    Symbol sym;
    // Compared with the level of the routine being compiled to count the frames between them. It
    // is set to 0 for names found at unit level, where varExpr does not look at it.
    int symLevel = 0; // locals: level of the declaring routine
    const HostFunction* hostFunction = nullptr;
    const HostClass* hostClass = nullptr;
    const Builtin* builtin = nullptr;
    // Filled for HostConstant only; a constant declared in a script carries its value in
    // sym.constant instead.
    Value constant;
    // Set only for ExceptionClass, with the spelling the library gives rather than the one in the
    // source.
    QString name;
    const TypeInfo* type = nullptr;
};

// Fills r from an entry of the host library; false when the entry names nothing.
bool takeHostEntry(const HostLibrary::Entry& e, Resolved& r) {
    // On None, r is left untouched, so the callers go on using the same r for their next place to
    // look.
    switch (e.kind) {
    case HostLibrary::EntryKind::Function:
        r.kind = Resolved::Kind::HostFunction;
        r.hostFunction = e.function;
        return true;
    case HostLibrary::EntryKind::Constant:
        r.kind = Resolved::Kind::HostConstant;
        r.constant = e.constant->value;
        return true;
    case HostLibrary::EntryKind::Class:
        r.kind = Resolved::Kind::HostClass;
        r.hostClass = e.cls;
        return true;
    case HostLibrary::EntryKind::None:
        break;
    }
    return false;
}

// Gives constants a static type from the value they hold. Kinds not listed, such as a null or an
// array, become Variant, so the result is never a null pointer and callers may read its kind at
// once.
const TypeInfo* typeOfValue(const Variant& v) {
    switch (v.kind()) {
    case Variant::Kind::Integer:
        return builtinType(K::Integer);
    case Variant::Kind::SmallInt:
        return builtinType(K::SmallInt);
    case Variant::Kind::Int64:
        return builtinType(K::Int64);
    case Variant::Kind::Single:
        return builtinType(K::Single);
    case Variant::Kind::Double:
        return builtinType(K::Double);
    case Variant::Kind::Currency:
        return builtinType(K::Currency);
    case Variant::Kind::Date:
        return builtinType(K::Date);
    case Variant::Kind::String:
        return builtinType(K::String);
    case Variant::Kind::Boolean:
        return builtinType(K::Boolean);
    case Variant::Kind::Object:
        return builtinType(K::Object);
    default:
        return builtinType(K::Variant);
    }
}

// Operators nested in one expression that are left at run time (constant parts are folded):
// evaluating recurses once per level, and a level takes a few hundred bytes of stack.
constexpr int kMaxExpressionDepth = 1000;

// One object compiles one module or one expression and is then dropped. Work goes in two passes
// per declaration level: headings, types and variables are entered first, routine bodies are
// compiled afterwards, so a body can use whatever its level declares. scope_, withs_, loops_ and
// localInits_ describe the place being compiled and have to be saved and restored around each
// routine body.
class Compiler {
public:
    Compiler(CoreState& core, CompiledUnit& unit) : core_(core), unit_(unit), lib_(*unit.library) {}

    void compileModule(ast::Module& m);
    void compileExpressionRoutine(Routine& r, const ast::Expr& e);

private:
    // The names of one routine while it is being compiled. Unit-level names are not kept in a
    // Scope but in unit_.allNames, so the outer chain ends at a level 1 routine. Scopes live on
    // the C++ stack of the method that compiles the routine, so nothing that outlasts that method
    // may point to one.
    struct Scope {
        Routine* routine = nullptr;
        QHash<QString, Symbol> names;
        Scope* outer = nullptr;
        int level = 1;
    };
    // One object of an open "with". The object is stored at run time in a hidden slot of the
    // current routine's frame; type is its static type and decides whether members can be bound
    // now.
    struct WithLevel {
        int slot;
        const TypeInfo* type;
    };
    // A variable's initial value, put aside until the declarations of its level are complete and
    // then compiled as an ordinary assignment. decl points into the syntax tree, so the entry must
    // be used before the tree is freed.
    struct PendingInit {
        const ast::VarDecl* decl;
        Symbol sym;
        int level;
    };

    // ---- errors and helpers ----

    [[noreturn]] void error(const QString& message, SourcePos pos) const {
        // Compilation stops at the first error. Since this never returns, a switch case that ends
        // in error() does not run on into the next case.
        throw ScriptError(ScriptError::Kind::Syntax, message, unit_.name, pos);
    }
    // The location holds the address of the unit's name, not a copy. The CompiledUnit must
    // therefore stay at one address and live as long as the nodes made for it.
    SourceLoc at(SourcePos pos) const { return SourceLoc{&unit_.name, pos}; }
    // A node made here or elsewhere (for its operand kinds), given its position and type.
    template <class T>
    std::unique_ptr<T> placed(std::unique_ptr<T> n, SourcePos pos, const TypeInfo* type = nullptr) {
        n->loc = at(pos);
        // A node's type is never left null: no type given means Variant. Much of the code reads
        // type->kind without a check and depends on this.
        n->type = type ? type : builtinType(K::Variant);
        return n;
    }
    template <class T> std::unique_ptr<T> node(SourcePos pos, const TypeInfo* type = nullptr) {
        return placed(std::make_unique<T>(), pos, type);
    }
    template <class T> std::unique_ptr<T> placedStmt(std::unique_ptr<T> n, SourcePos pos) {
        n->loc = at(pos);
        return n;
    }
    template <class T> std::unique_ptr<T> stmtNode(SourcePos pos) {
        return placedStmt(std::make_unique<T>(), pos);
    }
    ExprPtr constant(Value v, SourcePos pos) {
        // The type is read from v here, before the next line moves the value away.
        auto c = node<ConstExpr>(pos, typeOfValue(v.v));
        c->value = std::move(v);
        return c;
    }
    // Decides whether a name nobody declared is a compile error or a node that asks the host at
    // run time.
    bool hasUnknownHook() const { return bool(core_.unknownName) || bool(core_.unknownNameSet); }

    // Replaces a constant expression by its value, so 2 * 3 becomes a single node holding 6. An
    // empty frame is enough because a constant expression reads no slots. A static type other than
    // Variant is kept, since the value alone might suggest another one. A node that already is a
    // ConstExpr is returned as it came.
    ExprPtr fold(ExprPtr e) {
        if (!e->isConstant() || dynamic_cast<ConstExpr*>(e.get())) return e;
        try {
            Frame dummy;
            Value v = e->eval(dummy);
            auto c = node<ConstExpr>(e->loc.pos, e->type->kind == K::Variant ? typeOfValue(v.v) : e->type);
            c->value = std::move(v);
            return c;
        } catch (...) {
            return e; // fails again at run time, with its position
        }
    }
    // Compiles e and insists on a value known now. An expression whose evaluation throws stays
    // unfolded in fold and is therefore reported here as not constant.
    Value constValue(const ast::Expr& e) {
        ExprPtr x = fold(expr(e));
        auto* c = dynamic_cast<ConstExpr*>(x.get());
        if (!c) error(QStringLiteral("Constant expression expected"), e.pos);
        return c->value;
    }
    // For bounds, where a number is needed: the constant is turned into its ordinal, and a value
    // without one is an error.
    qint64 constOrdinal(const ast::Expr& e) {
        const Value v = constValue(e);
        qint64 o;
        if (!ordinalOf(v.v, o)) error(QStringLiteral("Ordinal type required"), e.pos);
        return o;
    }

    // The type of base[i, j, ...]: the element type through as many array levels, else Variant
    // (texts, objects and variants are indexed at run time).
    static const TypeInfo* indexedType(const TypeInfo* base, size_t indexes) {
        // For an array of arrays of Integer, one index gives the inner array type, two give
        // Integer, and a third finds that Integer is no array and gives Variant.
        for (size_t i = 0; i < indexes; ++i) {
            if (!base || !base->isArray() || !base->elem) return builtinType(K::Variant);
            base = base->elem;
        }
        return base;
    }

    // Makes one TypeInfo per host class and unit and hands out the same pointer afterwards. The
    // pointer goes into nodes and symbols while more types are being added, so unit_.types must
    // not move its elements as it grows.
    const TypeInfo* classType(const HostClass* cls) {
        if (const TypeInfo* t = classTypes_.value(cls)) return t;
        TypeInfo& t = unit_.types.emplace_back();
        t.kind = K::Object;
        t.name = cls->name();
        t.cls = cls;
        classTypes_.insert(cls, &t);
        return &t;
    }

    // ---- declarations ----

    void declare(const QString& name, const Symbol& s, SourcePos pos, bool exported);
    void declareDecls(const ast::Decls& d, bool exported);
    void declareType(const ast::TypeDecl& t, bool exported);
    void declareConst(const ast::ConstDecl& c, bool exported);
    void declareVar(const ast::VarDecl& v, bool exported);
    void declareRoutine(const ast::Routine& a, bool exported);
    void buildSignature(Routine& r, const ast::Routine& a);
    void compileBodies(const ast::Decls& d);
    void compileRoutineBody(Routine& r);
    void finishRoutine(Routine& r);
    static bool holdsOnlyIntegers(const Routine& r);
    static Routine::Leaf leafOf(const Routine& r);
    // The body of a function of Integers only (int_routine.h), or nullptr for another.
    std::unique_ptr<IntBodyStmt> intBody(Routine& r, const ast::Routine& a);
    // Translates one statement into a step, or returns false if its shape does not fit. On false,
    // out may be half filled, so the caller has to drop the whole IntBodyStmt. self is the body
    // under construction, which a recursive call refers to before it is finished.
    bool intStep(Routine& r, const IntBodyStmt& self, const ast::Stmt& s, IntStep& out);
    // Translates one expression and reports in bound the largest magnitude it can reach, which
    // lets the enclosing operation show that its own result fits 64 bits. bound means something
    // only when true is returned.
    bool intTerm(Routine& r, const IntBodyStmt& self, const Expr* e, IntTerm& out, unsigned __int128& bound);
    void useUnit(const ast::UsesEntry& u);
    const TypeInfo* resolveType(const ast::TypeRef& t);
    void setElementBounds(const ast::TypeRef& t, qint64& low, qint64& high);

    // ---- names ----

    Resolved resolve(const QString& lower);
    Resolved resolveInUnit(const Symbol& unitSym, const QString& lower);
    ExprPtr varExpr(const Symbol& s, int symLevel, SourcePos pos);
    ExprPtr fromResolved(Resolved& r, const QString& name, SourcePos pos, Use use, const ArgList* args,
                         bool optional);
    ExprPtr name(const QString& name, SourcePos pos, Use use, const ArgList* args);
    ExprPtr nameOuter(const QString& name, SourcePos pos, Use use, const ArgList* args, bool optional);
    ExprPtr withLookup(int level, const QString& name, SourcePos pos, Use use, const ArgList* args);
    ExprPtr resultOf(const QString& lower, SourcePos pos);

    // ---- expressions ----

    ExprPtr expr(const ast::Expr& e);
    ExprPtr target(const ast::Expr& e);
    ExprPtr call(const ast::Expr& e);
    ExprPtr member(const ast::Expr& m, const ArgList* args, MemberExpr::Form form);
    ExprPtr index(const ast::Expr& e);
    ExprPtr binary(const ast::Expr& e);
    ExprPtr combine(const ast::Expr& e, ExprPtr l, ExprPtr r);
    ExprPtr classTest(const ast::Expr& e);
    ExprPtr statementCall(const ast::Expr& e);
    std::vector<ExprPtr> args(const ArgList* a);
    ExprPtr scriptCall(Routine* r, const ArgList* a, SourcePos pos);
    ExprPtr builtinCall(const Builtin* b, const ArgList* a, SourcePos pos);
    ExprPtr boundOf(bool high, const ast::Expr& arg, SourcePos pos);
    ExprPtr hostCall(const HostFunction* f, const ArgList* a, SourcePos pos);
    ExprPtr cast(const TypeInfo* t, const ArgList* a, SourcePos pos);
    ExprPtr routineRef(Routine* r, SourcePos pos);
    std::unique_ptr<MemberExpr> makeMember(ExprPtr object, const QString& name, SourcePos pos,
                                           const ArgList* a, MemberExpr::Form form);

    // ---- statements ----

    StmtPtr stmt(const ast::Stmt& s);
    StmtPtr compound(const std::vector<ast::StmtPtr>& list, SourcePos pos);
    StmtPtr compoundOrNull(const std::vector<ast::StmtPtr>& list, SourcePos pos);
    StmtPtr assign(const ast::Stmt& s);

    // Shared by the units compiled together: it holds the finished units, the marks of those still
    // being compiled, the source lookup and the unknown-name hooks.
    CoreState& core_;
    CompiledUnit& unit_;
    const HostLibrary& lib_;
    Scope* scope_ = nullptr;
    // True while declarations belong to the unit: names go to unit_.allNames and variables become
    // globals. False inside routine bodies and for the initializers, where scope_ takes over.
    bool atUnitLevel_ = false;
    // Open "with" objects of the current routine, innermost last. The slots belong to that
    // routine's frame, so a nested routine starts with an empty list.
    std::vector<WithLevel> withs_;
    // Loops open around the current statement within this routine; BREAK and CONTINUE need at
    // least one.
    int loops_ = 0;
    QHash<const HostClass*, const TypeInfo*> classTypes_;
    std::vector<PendingInit> pendingGlobalInits_;
    // Points to the list kept by the routine body being compiled, and is null while no routine
    // body is.
    std::vector<PendingInit>* localInits_ = nullptr;
};

// ---- declarations -------------------------------------------------------------------------

void Compiler::declare(const QString& name, const Symbol& s, SourcePos pos, bool exported) {
    // Names ignore case, so the lowered form is the key and the original spelling only appears in
    // messages. Just the current table is checked: a local may hide a global, but a global may not
    // repeat the name of a used unit, because useUnit puts those into the same table.
    const QString l = name.toLower();
    QHash<QString, Symbol>& names = atUnitLevel_ ? unit_.allNames : scope_->names;
    if (names.contains(l)) error(QStringLiteral("Identifier redeclared: '%1'").arg(name), pos);
    names.insert(l, s);
    if (atUnitLevel_ && exported) unit_.interfaceNames.insert(l, s);
}

// Works out the lowest and highest element of a set type. A written range is evaluated; a named
// type must be Byte, Char or Boolean. Both ways end in the same check, so 0..300, a negative bound
// and a reversed range are all refused with one message.
void Compiler::setElementBounds(const ast::TypeRef& t, qint64& low, qint64& high) {
    if (t.kind == ast::TypeRef::Kind::Range) {
        low = constOrdinal(*t.low);
        high = constOrdinal(*t.high);
    } else {
        const TypeInfo* e = resolveType(t);
        switch (e->kind) {
        case K::Byte:
        case K::Char:
            low = 0;
            high = 255;
            break;
        case K::Boolean:
            low = 0;
            high = 1;
            break;
        default:
            error(QStringLiteral("Sets may have at most 256 elements, from 0 to 255"), t.pos);
        }
    }
    if (low < 0 || high > ScriptSet::kMaxElement || high < low)
        error(QStringLiteral("Sets may have at most 256 elements, from 0 to 255"), t.pos);
}

// Turns written type syntax into a TypeInfo. Simple types are shared, while each array or set
// written out gets a new entry owned by the unit. The entry is added only after its element type
// has been resolved, because that may add entries of its own.
const TypeInfo* Compiler::resolveType(const ast::TypeRef& t) {
    switch (t.kind) {
    case ast::TypeRef::Kind::Named: {
        const QString l = t.name.toLower();
        Resolved r = resolve(l);
        if (r.kind == Resolved::Kind::Type) return r.type;
        if (r.kind == Resolved::Kind::HostClass) return classType(r.hostClass);
        if (r.kind == Resolved::Kind::ExceptionClass) return builtinType(K::Exception);
        error(QStringLiteral("Unknown type '%1'").arg(t.name), t.pos);
    }
    case ast::TypeRef::Kind::Array: {
        const qint64 lo = constOrdinal(*t.low);
        const qint64 hi = constOrdinal(*t.high);
        if (hi < lo) error(QStringLiteral("Low bound exceeds high bound"), t.pos);
        const TypeInfo* elem = resolveType(*t.element);
        qint64 inner = 1;
        // Counts the elements of one outer element. The walk stops at the first type that is not a
        // fixed array, so a dynamic array inside counts as one element.
        for (const TypeInfo* e = elem; e && e->kind == K::Array; e = e->elem)
            inner *= e->high - e->low + 1;
        // The difference is taken unsigned so that extreme bounds cannot overflow, and it is one
        // less than the count, hence >=. For [0..1023] of [0..1023], inner is 1024 and the limit
        // 1048576 / 1024 = 1024: 1023 passes, while [0..1024] gives 1024 and is refused. inner has
        // passed this same check when its type was made, so it never exceeds the limit and the
        // quotient is at least 1.
        if (quint64(hi) - quint64(lo) >= quint64(kMaxStaticArray / inner))
            error(QStringLiteral("Data type too large"), t.pos);
        TypeInfo& a = unit_.types.emplace_back();
        a.kind = K::Array;
        a.name = QStringLiteral("array");
        a.low = lo;
        a.high = hi;
        a.elem = elem;
        return &a;
    }
    case ast::TypeRef::Kind::DynArray: {
        const TypeInfo* elem = resolveType(*t.element);
        TypeInfo& a = unit_.types.emplace_back();
        a.kind = K::DynArray;
        a.name = QStringLiteral("array");
        a.elem = elem;
        return &a;
    }
    case ast::TypeRef::Kind::Set: {
        qint64 lo = 0, hi = 0;
        setElementBounds(*t.element, lo, hi);
        TypeInfo& s = unit_.types.emplace_back();
        s.kind = K::Set;
        s.name = QStringLiteral("set");
        s.low = lo;
        s.high = hi;
        return &s;
    }
    case ast::TypeRef::Kind::Range:
        error(QStringLiteral("Subrange types are only allowed in sets"), t.pos);
    }
    return builtinType(K::Variant);
}

// Follows the order of the source across the kinds of declaration, because a type may use a
// constant above it and a constant's type a type above it. Routine bodies are not compiled here;
// compileBodies does that once the whole list has been entered.
void Compiler::declareDecls(const ast::Decls& d, bool exported) {
    for (const auto& [kind, index] : d.order) {
        switch (kind) {
        case ast::Decls::Kind::Type:
            declareType(d.types[index], exported);
            break;
        case ast::Decls::Kind::Const:
            declareConst(d.consts[index], exported);
            break;
        case ast::Decls::Kind::Var:
            declareVar(d.vars[index], exported);
            break;
        case ast::Decls::Kind::Routine:
            declareRoutine(*d.routines[index], exported);
            break;
        }
    }
}

void Compiler::declareType(const ast::TypeDecl& t, bool exported) {
    Symbol s;
    s.kind = Symbol::Kind::Type;
    s.type = resolveType(*t.type);
    declare(t.name, s, t.pos, exported);
}

// Binds a name to a value worked out now. The value comes from folding, or from evaluating a [..]
// literal, which expr never folds. With a written type the value is converted to it, and a failing
// conversion ends the compilation.
void Compiler::declareConst(const ast::ConstDecl& c, bool exported) {
    Symbol s;
    s.kind = Symbol::Kind::Const;
    ExprPtr e = fold(expr(*c.value));
    Value v;
    if (auto* k = dynamic_cast<ConstExpr*>(e.get())) {
        v = k->value;
    } else if (dynamic_cast<ArrayLitExpr*>(e.get())) {
        // A constant set or list: evaluated once, here.
        Frame dummy;
        v = e->eval(dummy);
    } else {
        error(QStringLiteral("Constant expression expected"), c.value->pos);
    }
    s.type = e->type;
    if (c.type) {
        s.type = resolveType(*c.type);
        Value typed;
        coerceInto(typed, std::move(v), s.type, at(c.pos));
        // Without a written type, a [..] literal is tried as a set over the full element range.
        // The conversion receives a copy, so when it throws, v still holds the list and the
        // constant stays a list with its earlier type.
        v = std::move(typed);
    } else if (v.own && setOf(v) == nullptr && arrayOf(v)) {
        // [..] constants are sets when their elements allow it
        Value asSet;
        TypeInfo& st = unit_.types.emplace_back();
        st.kind = K::Set;
        st.low = 0;
        st.high = ScriptSet::kMaxElement;
        try {
            coerceInto(asSet, Value(v), &st, at(c.pos));
            v = std::move(asSet);
            s.type = &st;
        } catch (const ScriptException&) {
        }
    }
    s.constant = std::move(v);
    declare(c.name, s, c.pos, exported);
}

// A global gets its storage and default value right here, at compile time. A local only gets a
// slot; finishRoutine arranges its default for each call. An initializer is just noted, because
// its expression is compiled after the declarations and may then name things declared further
// down.
void Compiler::declareVar(const ast::VarDecl& v, bool exported) {
    const TypeInfo* t = resolveType(*v.type);
    Symbol s;
    s.kind = atUnitLevel_ ? Symbol::Kind::Global : Symbol::Kind::Local;
    s.type = t;
    if (atUnitLevel_) {
        // Symbols and GlobalExpr nodes keep this address. The array is allocated once in
        // compileModule, counted from the var declarations of both parts, and must not be
        // reallocated.
        Value* g = &unit_.globals[size_t(unit_.globalCount++)];
        *g = defaultValue(t);
        unit_.globalTypes.push_back(t);
        s.global = g;
    } else {
        s.level = scope_->level;
        s.index = scope_->routine->newSlot(t);
    }
    declare(v.name, s, v.pos, exported);
    if (v.init) {
        if (atUnitLevel_)
            pendingGlobalInits_.push_back({&v, s, 0});
        else if (localInits_)
            localInits_->push_back({&v, s, scope_->level});
    }
}

// Lays out the frame of a routine. It clears the old layout first, since a forward heading and the
// later body may both come through here.
void Compiler::buildSignature(Routine& r, const ast::Routine& a) {
    r.params.clear();
    r.slotTypes.clear();
    r.slotCount = 0;
    r.refCount = 0;
    for (const auto& p : a.params) {
        Routine::Param q;
        q.name = p.name;
        q.mode = p.mode;
        q.type = p.type ? resolveType(*p.type) : builtinType(K::Variant);
        q.byRef = p.mode == ast::ParamMode::Var || p.mode == ast::ParamMode::Out;
        // Only a value parameter written out as "array of T" in the heading counts. A parameter
        // whose type is a name for such an array has another syntax kind and does not set the
        // flag.
        q.copiesArray =
            p.mode == ast::ParamMode::Value && p.type && p.type->kind == ast::TypeRef::Kind::DynArray;
        // Slots and references are numbered separately, so index means nothing without byRef. For
        // (a: Integer; var b: Integer; c: Integer): Integer, a and c take slots, b takes reference
        // 0, and Result takes one more slot after the parameters.
        q.index = q.byRef ? r.refCount++ : r.newSlot(q.type);
        if (p.defaultValue) {
            q.hasDefault = true;
            q.defaultValue = constValue(*p.defaultValue);
        }
        r.params.push_back(std::move(q));
    }
    if (r.isFunction) {
        r.resultType = a.resultType ? resolveType(*a.resultType) : builtinType(K::Variant);
        r.resultSlot = r.newSlot(r.resultType);
    }
}

// Enters a heading, or joins a body to a heading seen before. A second declaration is accepted
// only if the first is a routine still without a body and this one has a body. The name is entered
// before any body is compiled, which makes recursion and calls to routines further down possible.
void Compiler::declareRoutine(const ast::Routine& a, bool exported) {
    const QString l = a.name.toLower();
    QHash<QString, Symbol>& names = atUnitLevel_ ? unit_.allNames : scope_->names;
    const auto it = names.constFind(l);
    Routine* r = nullptr;
    if (it != names.constEnd()) {
        if (it->kind != Symbol::Kind::Routine || it->routine->defined || !a.hasBody)
            error(QStringLiteral("Identifier redeclared: '%1'").arg(a.name), a.pos);
        r = it->routine;
        // Function against procedure and the number of parameters are what is compared. When the
        // body repeats its parameters, its heading replaces the earlier signature; calls are not
        // affected, as bodies of this level are compiled after all its headings.
        if (r->isFunction != a.isFunction)
            error(QStringLiteral("Declaration of '%1' differs from previous declaration").arg(a.name), a.pos);
        // The body may repeat the heading or leave the parameters out.
        if (!a.params.empty() || a.resultType) {
            if (!a.params.empty() && r->params.size() != a.params.size())
                error(QStringLiteral("Declaration of '%1' differs from previous declaration").arg(a.name),
                      a.pos);
            if (!a.params.empty() || r->params.empty())
                buildSignature(*r, a);
            else if (a.resultType)
                r->resultType = resolveType(*a.resultType);
        }
    } else {
        // Nodes, symbols and the routine's own references keep this pointer, so unit_.routines
        // must not move its elements when more are added.
        r = &unit_.routines.emplace_back();
        r->name = a.name;
        r->unit = &unit_;
        r->loc = at(a.pos);
        r->isFunction = a.isFunction;
        // Unit-level routines are level 1 and each nesting adds one. The difference between two
        // levels is the number of frames to walk outward at run time.
        r->level = atUnitLevel_ ? 1 : scope_->level + 1;
        buildSignature(*r, a);
        Symbol s;
        s.kind = Symbol::Kind::Routine;
        s.routine = r;
        declare(a.name, s, a.pos, exported);
    }
    if (a.hasBody) {
        r->defined = true;
        // Marks this piece of syntax as the one holding the body. compileBodies compares it, and
        // compileModule clears it before the tree is freed.
        r->syntax = &a;
        r->loc = at(a.pos);
    }
}

// Runs after declareDecls for the same list. Forward headings are skipped, and the symbol found
// must belong to exactly this piece of syntax. The table is picked anew for each routine, as
// compiling a body changes scope_ and puts it back.
void Compiler::compileBodies(const ast::Decls& d) {
    for (const auto& a : d.routines) {
        if (!a->hasBody) continue;
        const QString l = a->name.toLower();
        const QHash<QString, Symbol>& names = atUnitLevel_ ? unit_.allNames : scope_->names;
        Routine* r = names.value(l).routine;
        if (r && r->syntax == a.get()) compileRoutineBody(*r);
    }
}

// Must run after the body is compiled, because "with" objects and exception variables add slots on
// the way and slotCount is final only then. It decides what each call has to prepare: default
// values to copy in and fixed arrays to create.
void Compiler::finishRoutine(Routine& r) {
    r.initSlots.clear();
    r.freshSlots.clear();
    std::vector<bool> isParam(size_t(r.slotCount), false);
    for (const auto& p : r.params)
        if (!p.byRef) isParam[size_t(p.index)] = true;
    for (int i = 0; i < r.slotCount; ++i) {
        const TypeInfo* t = r.slotTypes[size_t(i)];
        // Parameters are set by the call (a fixed array included: a fresh one would replace
        // what the caller passed).
        if (isParam[size_t(i)]) continue;
        // Tested before the Result rule below, so a function returning a fixed array does get a
        // fresh one for its Result.
        if (t->kind == K::Array) {
            r.freshSlots.push_back(i);
            continue;
        }
        // An unassigned Result stays Empty.
        if (r.isFunction && i == r.resultSlot) continue;
        Value d = defaultValue(t);
        // A slot whose default is Empty needs no work at the call and is not listed.
        if (!d.v.isEmpty()) r.initSlots.emplace_back(i, std::move(d));
    }
    // These steps build on each other: holdsOnlyIntegers reads initsLocals, leafOf reads
    // plainFrame, and compiled comes last because scriptCall takes it to mean that the rest is
    // known.
    r.initsLocals = !r.initSlots.empty() || !r.freshSlots.empty();
    r.plainFrame = holdsOnlyIntegers(r);
    r.leaf = leafOf(r);
    r.compiled = true;
}

// The Leaf of a frame of Integers only whose operation stores into Result and reads only
// parameters and constants; an unset Leaf otherwise.
Routine::Leaf Compiler::leafOf(const Routine& r) {
    // For a function (a, b: Integer) with Result := a - b, the left operand becomes parameter 0
    // and the right one parameter 1; with Result := a - 1 the right one is the constant 1. What is
    // stored is the position in the parameter list, not the slot.
    Routine::Leaf leaf;
    if (!r.plainFrame) return leaf;
    // The cast needs no test because plainFrame is true only when holdsOnlyIntegers found a body
    // of exactly this class.
    const auto* op = static_cast<const IntArithAssignStmt*>(r.body.get());
    if (op->localSlot != r.resultSlot) return leaf;
    const auto operand = [&](const IntOperand& o, int& param, qint64& constant) {
        if (o.kind == IntOperand::Kind::Const) {
            constant = o.constValue;
            return true;
        }
        for (size_t i = 0; i < r.params.size(); ++i)
            if (r.params[i].index == o.slot) {
                param = int(i);
                return true;
            }
        return false; // Result itself
    };
    leaf.op = op->op;
    // Both operands must be parameters or constants. Result := Result + a fails on its left side
    // and leaves the leaf unset.
    leaf.set = operand(op->lo, leaf.left, leaf.leftConst) && operand(op->ro, leaf.right, leaf.rightConst);
    return leaf;
}

// True when every slot of r can only ever hold an Integer or stay Empty: Integer parameters by
// value, an Integer Result and no other locals, and a body of one integer operation on them
// and constants (v := a op b). Such a frame is emptied on return without checking its slots.
bool Compiler::holdsOnlyIntegers(const Routine& r) {
    // initsLocals has to be worked out before this is asked. A routine without a body is refused
    // as well.
    if (!r.isFunction || r.initsLocals || !r.body) return false;
    // One slot per parameter plus one for Result: this rules out locals, "with" objects and
    // exception variables in one comparison.
    if (r.slotCount != int(r.params.size()) + 1 || r.refCount != 0) return false;
    for (const Routine::Param& p : r.params)
        if (p.byRef || p.copiesArray || !p.type || p.type->kind != K::Integer) return false;
    for (const TypeInfo* t : r.slotTypes)
        if (!t || t->kind != K::Integer) return false;
    const auto* op = dynamic_cast<const IntArithAssignStmt*>(r.body.get());
    if (!op || op->localSlot < 0) return false;
    for (const IntOperand* o : {&op->lo, &op->ro})
        if (o->kind != IntOperand::Kind::Local && o->kind != IntOperand::Kind::Const) return false;
    return true;
}

// Compiles one body in a fresh context: scope, loops, "with" objects and pending initializers all
// start anew. The order is parameters, Result, local declarations, nested bodies, initializers,
// statements. Nested bodies thus see all locals of the parent, and initializers may call nested
// routines.
void Compiler::compileRoutineBody(Routine& r) {
    const ast::Routine& a = *r.syntax;
    Scope s;
    s.routine = &r;
    s.level = r.level;
    // Only a nested routine looks into the scope around it. For a level 1 routine the surrounding
    // scope is that of the unit's initialization, which is no frame on its chain.
    s.outer = r.level > 1 ? scope_ : nullptr;
    Scope* savedScope = scope_;
    const bool savedUnit = atUnitLevel_;
    std::vector<WithLevel> savedWiths;
    savedWiths.swap(withs_);
    const int savedLoops = loops_;
    std::vector<PendingInit>* savedInits = localInits_;
    std::vector<PendingInit> inits;
    // Runs when an error is thrown too, so scope_ is never left pointing to the Scope on this
    // stack frame.
    auto restore = qScopeGuard([&] {
        scope_ = savedScope;
        atUnitLevel_ = savedUnit;
        withs_.swap(savedWiths);
        loops_ = savedLoops;
        localInits_ = savedInits;
    });
    scope_ = &s;
    atUnitLevel_ = false;
    loops_ = 0;
    localInits_ = &inits;
    for (const auto& p : r.params) {
        Symbol sym;
        sym.kind = Symbol::Kind::Local;
        sym.type = p.type;
        sym.level = r.level;
        sym.index = p.index;
        sym.byRef = p.byRef;
        const QString l = p.name.toLower();
        if (s.names.contains(l)) error(QStringLiteral("Identifier redeclared: '%1'").arg(p.name), a.pos);
        s.names.insert(l, sym);
    }
    if (r.isFunction) {
        Symbol sym;
        sym.kind = Symbol::Kind::Local;
        sym.type = r.resultType;
        sym.level = r.level;
        sym.index = r.resultSlot;
        // Result is an ordinary name of the function's scope, so a local variable called Result is
        // refused as redeclared.
        s.names.insert(QStringLiteral("result"), sym);
    }
    declareDecls(a.locals, false);
    compileBodies(a.locals);
    auto body = stmtNode<CompoundStmt>(a.body->pos);
    for (const PendingInit& pi : inits) {
        auto as = stmtNode<AssignStmt>(pi.decl->pos);
        as->target = varExpr(pi.sym, pi.level, pi.decl->pos);
        as->value = fold(expr(*pi.decl->init));
        body->list.push_back(std::move(as));
    }
    for (const auto& st : a.body->list)
        if (StmtPtr c = stmt(*st)) body->list.push_back(std::move(c));
    // A body of one statement is stored without its block. holdsOnlyIntegers looks at r.body
    // directly and would not recognise a single assignment wrapped in a CompoundStmt.
    if (body->list.size() == 1)
        r.body = std::move(body->list.front());
    else
        r.body = std::move(body);
    // finishRoutine comes first: it needs the ordinary body to find a Leaf, and intBody needs the
    // initsLocals it sets. Only then may the body be replaced; the ordinary one is handed over to
    // the new body, not dropped.
    finishRoutine(r);
    if (std::unique_ptr<IntBodyStmt> ib = intBody(r, a)) {
        ib->original = std::move(r.body);
        r.body = std::move(ib);
    }
}

// ---- functions of Integers only -----------------------------------------------------------

std::unique_ptr<IntBodyStmt> Compiler::intBody(Routine& r, const ast::Routine& a) {
    // Accepts functions whose parameters are all Integers by value, whose result is Integer and
    // which have no other slots. An example that fits: if n < 2 then Result := n else Result :=
    // F(n - 1) + F(n - 2). It becomes a test of parameter 0 against 2, a step giving parameter 0,
    // and a step adding two calls whose arguments are parameter 0 offset by -1 and -2.
    if (!r.isFunction || !r.resultType || r.resultType->kind != K::Integer || !r.body) return nullptr;
    if (r.initsLocals || r.refCount != 0 || r.params.size() > IntBodyStmt::kMaxParams ||
        r.slotCount != int(r.params.size()) + 1)
        return nullptr;
    for (const Routine::Param& p : r.params)
        if (p.byRef || p.copiesArray || !p.type || p.type->kind != K::Integer) return nullptr;
    auto ib = std::make_unique<IntBodyStmt>();
    ib->loc = r.body->loc;
    for (const Routine::Param& p : r.params)
        ib->paramSlots.push_back(p.index);
    ib->resultSlot = r.resultSlot;
    // A null result is no error: the routine simply keeps the body of nodes it already has.
    if (!intStep(r, *ib, *a.body, ib->body)) return nullptr;
    return ib;
}

// The parts of the body are compiled again here, so every name means what it means in the
// nodes; the nodes made here only show the shape and are dropped.
bool Compiler::intStep(Routine& r, const IntBodyStmt& self, const ast::Stmt& s, IntStep& out) {
    using SK = ast::Stmt::Kind;
    switch (s.kind) {
    // A block fits if exactly one statement is left after dropping empty ones. An empty block is
    // refused, since Result would stay unset on that path.
    case SK::Compound: {
        const ast::Stmt* only = nullptr;
        for (const auto& x : s.list) {
            if (x->kind == SK::Empty) continue;
            if (only) return false;
            only = x.get();
        }
        return only && intStep(r, self, *only, out);
    }
    case SK::If: {
        // Both branches are required, so that every path through the steps ends in a value for
        // Result.
        if (!s.body || !s.elseBody) return false;
        ExprPtr cond = fold(expr(*s.value));
        const auto* cmp = dynamic_cast<const CompareExpr*>(cond.get());
        if (!cmp) return false;
        unsigned __int128 bound;
        out.test = true;
        // The operator is split into three answers, one per outcome of the comparison. Le gives
        // ifLess and ifEqual, Ne gives ifLess and ifGreater, so no operator has to be looked at
        // when the test is made.
        out.ifLess = cmp->op == ast::Op::Lt || cmp->op == ast::Op::Le || cmp->op == ast::Op::Ne;
        out.ifEqual = cmp->op == ast::Op::Eq || cmp->op == ast::Op::Le || cmp->op == ast::Op::Ge;
        out.ifGreater = cmp->op == ast::Op::Gt || cmp->op == ast::Op::Ge || cmp->op == ast::Op::Ne;
        out.then = std::make_unique<IntStep>();
        out.otherwise = std::make_unique<IntStep>();
        return intTerm(r, self, cmp->l.get(), out.a, bound) && intTerm(r, self, cmp->r.get(), out.b, bound) &&
               intStep(r, self, *s.body, *out.then) && intStep(r, self, *s.elseBody, *out.otherwise);
    }
    case SK::Assign: {
        ExprPtr t = target(*s.target);
        const auto* local = dynamic_cast<const LocalExpr*>(t.get());
        // Result is the one allowed target, whether written as Result or as the function's name.
        // Assigning to a parameter is refused, and the rest of the translation can take parameters
        // as unchanged.
        if (!local || local->slot != r.resultSlot) return false;
        ExprPtr v = fold(expr(*s.value));
        unsigned __int128 bound;
        out.loc = at(s.pos);
        return intTerm(r, self, v.get(), out.a, bound);
    }
    default:
        return false;
    }
}

// A term and the largest magnitude it can take; false for anything else, or a term that could
// leave 64 bits.
bool Compiler::intTerm(Routine& r, const IntBodyStmt& self, const Expr* e, IntTerm& out,
                       unsigned __int128& bound) {
    using Bound = unsigned __int128;
    // The largest magnitude of an Integer is that of its minimum, 2^31, one more than its maximum.
    constexpr Bound kInteger = Bound(1) << 31;
    if (const auto* c = dynamic_cast<const ConstExpr*>(e)) {
        bool wide;
        if (c->value.own || !intOf(c->value.v, out.value, wide)) return false;
        out.kind = IntTerm::Kind::Const;
        // Negating the smallest 64-bit number directly would overflow. Adding 1 first avoids that:
        // -5 gives 4 + 1 = 5, and INT64_MIN gives 2^63, which fits the wider type.
        bound = out.value < 0 ? Bound(-(out.value + 1)) + 1 : Bound(out.value);
        return true;
    }
    if (const auto* l = dynamic_cast<const LocalExpr*>(e)) {
        // Finds the parameter by its slot. The search is unambiguous because intBody has refused
        // var parameters, whose index counts references instead of slots.
        for (size_t i = 0; i < r.params.size(); ++i) {
            if (r.params[i].index != l->slot) continue;
            out.kind = IntTerm::Kind::Param;
            out.param = int(i);
            bound = kInteger;
            return true;
        }
        return false; // Result
    }
    if (const auto* call = dynamic_cast<const CallScriptExpr*>(e)) {
        const IntBodyStmt* callee =
            call->routine == &r ? &self : dynamic_cast<const IntBodyStmt*>(call->routine->body.get());
        // Only a call to itself or to a function that already has an IntBodyStmt fits. A function
        // further down in the source has none yet when this body is compiled, so such a call keeps
        // the caller on nodes. simple excludes omitted arguments.
        if (!call->simple || !callee || call->args.size() != callee->paramSlots.size()) return false;
        out.kind = IntTerm::Kind::Other;
        out.fn = intCallFn(call->args.size());
        out.callee = callee;
        out.loc = call->loc;
        out.args.resize(call->args.size());
        for (size_t i = 0; i < call->args.size(); ++i) {
            Bound b;
            if (!intTerm(r, self, call->args[i].get(), out.args[i], b)) return false;
        }
        // Whatever the arguments are, the callee returns an Integer, so the bounds of the
        // arguments play no part in the bound of the call.
        bound = kInteger;
        return true;
    }
    // + - * with the Variant rules: the arithmetic nodes, for operands of any kind.
    const auto* b = dynamic_cast<const BinaryExpr*>(e);
    if (!b || !(dynamic_cast<const IntArithExpr*>(e) || dynamic_cast<const ArithExpr*>(e))) return false;
    if (b->op != ast::Op::Add && b->op != ast::Op::Sub && b->op != ast::Op::Mul) return false;
    out.l = std::make_unique<IntTerm>();
    out.r = std::make_unique<IntTerm>();
    Bound lb, rb;
    if (!intTerm(r, self, b->l.get(), *out.l, lb) || !intTerm(r, self, b->r.get(), *out.r, rb)) return false;
    // With Integers a, b and c, a * b is bounded by 2^62 and fits; a * b + c also fits; a * b * c
    // reaches 2^93 and is refused. An operand's bound is at most 2^63, so the product cannot
    // overflow 128 bits.
    bound = b->op == ast::Op::Mul ? lb * rb : lb + rb;
    if (bound > Bound(INT64_MAX)) return false;
    // n + k, k + n and n - k (n - 1): read in place. k is not INT64_MIN, which the bound holds.
    const IntTerm* param = nullptr;
    const IntTerm* constant = nullptr;
    for (const IntTerm* x : {out.l.get(), out.r.get()}) {
        if (x->kind == IntTerm::Kind::Param) param = x;
        if (x->kind == IntTerm::Kind::Const) constant = x;
    }
    // For subtraction the parameter has to be on the left: n - 1 is n plus -1, but 1 - n is no
    // offset of n. n + n has no constant and stays a general addition.
    const bool offset =
        param && constant && (b->op == ast::Op::Add || (b->op == ast::Op::Sub && param == out.l.get()));
    if (offset) {
        out.kind = IntTerm::Kind::Offset;
        out.param = param->param;
        out.value = b->op == ast::Op::Add ? constant->value : -constant->value;
        out.l.reset();
        out.r.reset();
        return true;
    }
    out.kind = IntTerm::Kind::Other;
    out.fn = b->op == ast::Op::Add ? intAddFn() : b->op == ast::Op::Sub ? intSubFn() : intMulFn();
    return true;
}

// Makes a unit's names reachable. Naming a unit twice has no effect. Standard and host units are
// checked first, so the script source lookup is not asked for those names. A script unit is
// compiled once, kept in core_.units under its lowered name and shared from then on.
void Compiler::useUnit(const ast::UsesEntry& u) {
    const QString l = u.name.toLower();
    if (unit_.allNames.contains(l)) return;
    Symbol s;
    if (isStandardUnit(l) || lib_.hasUnit(l)) {
        s.kind = Symbol::Kind::HostUnit;
        s.hostUnit = u.name;
        unit_.allNames.insert(l, s);
        return;
    }
    std::shared_ptr<CompiledUnit> cu = core_.units.value(l);
    if (!cu) {
        if (core_.compilingUnits.contains(l))
            error(QStringLiteral("Circular unit reference to '%1'").arg(u.name), u.pos);
        std::optional<QString> source;
        if (core_.unitSource) source = core_.unitSource(u.name);
        if (!source) error(QStringLiteral("Unit '%1' not found").arg(u.name), u.pos);
        // Marked while being compiled, so that a unit reaching itself through the uses of others
        // finds the mark instead of recursing without end. The guard removes the mark when
        // compilation throws too.
        core_.compilingUnits.insert(l, true);
        auto guard = qScopeGuard([&] { core_.compilingUnits.remove(l); });
        // The qualified name is needed: inside this class plain compileModule means the member
        // function, not the free one that parses and compiles a source text.
        cu = qz::script::detail::compileModule(core_, *source, u.name);
        if (!cu->isUnit) error(QStringLiteral("'%1' is not a unit").arg(u.name), u.pos);
        core_.units.insert(l, cu);
    }
    // Shared ownership keeps the used unit alive, as this unit's nodes point straight at its
    // globals and routines.
    unit_.uses.push_back(cu);
    s.kind = Symbol::Kind::Unit;
    s.unit = cu.get();
    unit_.allNames.insert(l, s);
    // The heading in the source may name the unit differently from the uses clause; both names
    // then lead to it, unless the heading's name is already taken.
    const QString heading = cu->name.toLower();
    if (!unit_.allNames.contains(heading)) unit_.allNames.insert(heading, s);
}

// Compiles a whole module in a fixed order: used units, storage for globals, declarations, routine
// bodies, the check for headings without a body, initializers, and finally the main block. Each
// stage relies on names or storage from the one before.
void Compiler::compileModule(ast::Module& m) {
    unit_.isUnit = m.kind == ast::Module::Kind::Unit;
    for (const auto& u : m.uses)
        useUnit(u);
    const size_t globals = m.interfaceDecls.vars.size() + m.implementationDecls.vars.size();
    // Sized for all globals at once, since their addresses are handed out as they are declared. At
    // least one element is made, so the pointer is valid for a module without variables.
    unit_.globals = std::make_unique<Value[]>(globals ? globals : 1);

    // A routine without heading that collects the initial values of globals and, for a unit, its
    // initialization part. Its scope is in place during the declarations too, because compiling
    // any expression needs a scope_.
    Routine& init = unit_.init;
    init.name = QStringLiteral("initialization");
    init.unit = &unit_;
    init.loc = at(m.pos);
    init.level = 1;
    Scope initScope;
    initScope.routine = &init;
    scope_ = &initScope;
    atUnitLevel_ = true;
    declareDecls(m.interfaceDecls, true);
    // A module without interface and implementation sections exports everything it declares at
    // unit level.
    declareDecls(m.implementationDecls, !m.hasSections);
    for (const auto& r : m.interfaceDecls.routines)
        if (r->hasBody) error(QStringLiteral("Routine body not allowed in the interface part"), r->pos);
    compileBodies(m.implementationDecls);
    // Checked after the bodies, when each routine that has one is marked as defined.
    for (auto& r : unit_.routines)
        if (!r.defined)
            error(QStringLiteral("Unsatisfied forward or external declaration: '%1'").arg(r.name), r.loc.pos);

    // Global initializers and a unit's initialization part.
    atUnitLevel_ = false;
    auto initBody = stmtNode<CompoundStmt>(m.pos);
    for (const PendingInit& pi : pendingGlobalInits_) {
        auto as = stmtNode<AssignStmt>(pi.decl->pos);
        as->target = varExpr(pi.sym, 0, pi.decl->pos);
        as->value = fold(expr(*pi.decl->init));
        initBody->list.push_back(std::move(as));
    }
    // In a unit the main statements are the initialization part and follow the initial values of
    // the globals. In a program they become mainBlock below.
    if (m.main && unit_.isUnit)
        for (const auto& st : m.main->list)
            if (StmtPtr c = stmt(*st)) initBody->list.push_back(std::move(c));
    // Without anything to run, init.body stays null.
    if (!initBody->list.empty()) init.body = std::move(initBody);
    finishRoutine(init);

    if (m.main && !unit_.isUnit) {
        // The main block gets a Routine and Scope of its own, since its "with" objects and
        // exception variables need slots in a frame of their own.
        Routine& mb = unit_.mainBlock;
        mb.name = QStringLiteral("main");
        mb.unit = &unit_;
        mb.loc = at(m.main->pos);
        mb.level = 1;
        Scope mainScope;
        mainScope.routine = &mb;
        scope_ = &mainScope;
        withs_.clear();
        loops_ = 0;
        mb.body = compound(m.main->list, m.main->pos);
        finishRoutine(mb);
        unit_.hasMain = true;
    }
    scope_ = nullptr;
    for (auto& r : unit_.routines)
        r.syntax = nullptr; // the syntax tree goes away with the compiler
}

// Wraps an expression as a function of type Variant whose body is a single Exit with that value,
// so it can be run like any other routine. The result slot has to exist before the node that
// stores into it.
void Compiler::compileExpressionRoutine(Routine& r, const ast::Expr& e) {
    r.name = QStringLiteral("expression");
    r.unit = &unit_;
    r.loc = at(e.pos);
    r.level = 1;
    r.isFunction = true;
    r.resultType = builtinType(K::Variant);
    r.resultSlot = r.newSlot(r.resultType);
    Scope s;
    s.routine = &r;
    scope_ = &s;
    auto ex = stmtNode<ExitStmt>(e.pos);
    auto res = node<LocalExpr>(e.pos);
    res->slot = r.resultSlot;
    ex->result = std::move(res);
    ex->value = fold(expr(e));
    r.body = std::move(ex);
    finishRoutine(r);
    scope_ = nullptr;
}

// ---- names --------------------------------------------------------------------------------

Resolved Compiler::resolveInUnit(const Symbol& unitSym, const QString& lower) {
    Resolved r;
    if (unitSym.kind == Symbol::Kind::Unit) {
        // Only names of the interface are visible from outside; a name declared in the
        // implementation part gives None here.
        const auto it = unitSym.unit->interfaceNames.constFind(lower);
        if (it == unitSym.unit->interfaceNames.constEnd()) return r;
        r.sym = *it;
        switch (it->kind) {
        case Symbol::Kind::Global:
            r.kind = Resolved::Kind::Var;
            break;
        case Symbol::Kind::Const:
            r.kind = Resolved::Kind::Const;
            break;
        case Symbol::Kind::Routine:
            r.kind = Resolved::Kind::Routine;
            break;
        case Symbol::Kind::Type:
            r.kind = Resolved::Kind::Type;
            r.type = it->type;
            break;
        default:
            break;
        }
        return r;
    }
    // A host unit: its entries, or for the standard units the standard routines.
    const HostLibrary::Entry e = lib_.findInUnit(unitSym.hostUnit, lower);
    // Entries the host registered for the unit win over the standard routines, which are offered
    // under every standard unit name and not only the one they are usually found in.
    if (takeHostEntry(e, r)) return r;
    if (isStandardUnit(unitSym.hostUnit.toLower())) {
        if (const Builtin* b = findBuiltin(lower)) {
            r.kind = Resolved::Kind::Builtin;
            r.builtin = b;
        } else if (findBuiltinConstant(lower, r.constant)) {
            r.kind = Resolved::Kind::HostConstant;
        }
    }
    return r;
}

// Finds what a lowered name means; the first place that knows it wins. Script declarations
// therefore hide host names, and host names hide standard ones. "with" objects are not considered
// here, withLookup handles those before coming this way.
Resolved Compiler::resolve(const QString& l) {
    Resolved r;
    auto fromSymbol = [&](const Symbol& s, int level) {
        r.sym = s;
        r.symLevel = level;
        switch (s.kind) {
        case Symbol::Kind::Local:
        case Symbol::Kind::Global:
            r.kind = Resolved::Kind::Var;
            break;
        case Symbol::Kind::Const:
            r.kind = Resolved::Kind::Const;
            break;
        case Symbol::Kind::Routine:
            r.kind = Resolved::Kind::Routine;
            break;
        case Symbol::Kind::Type:
            r.kind = Resolved::Kind::Type;
            r.type = s.type;
            break;
        case Symbol::Kind::Unit:
            r.kind = Resolved::Kind::ScriptUnit;
            break;
        case Symbol::Kind::HostUnit:
            r.kind = Resolved::Kind::HostUnit;
            break;
        case Symbol::Kind::None:
            break;
        }
    };
    // 1. locals of this routine and of the enclosing ones
    for (Scope* s = scope_; s; s = s->outer) {
        const auto it = s->names.constFind(l);
        if (it != s->names.constEnd()) {
            fromSymbol(*it, s->level);
            return r;
        }
    }
    // 2. the unit's own globals and routines
    {
        const auto it = unit_.allNames.constFind(l);
        if (it != unit_.allNames.constEnd()) {
            fromSymbol(*it, 0);
            return r;
        }
    }
    // 3. used units, the last named first
    for (auto u = unit_.uses.rbegin(); u != unit_.uses.rend(); ++u) {
        Symbol us;
        us.kind = Symbol::Kind::Unit;
        us.unit = u->get();
        Resolved x = resolveInUnit(us, l);
        if (x.kind != Resolved::Kind::None) return x;
    }
    // 4. host names
    const HostLibrary::Entry e = lib_.find(l);
    if (takeHostEntry(e, r)) return r;
    if (lib_.hasUnit(l)) {
        r.kind = Resolved::Kind::HostUnit;
        r.sym.kind = Symbol::Kind::HostUnit;
        r.sym.hostUnit = l;
        return r;
    }
    // 5. the standard routines, constants, types and exception classes
    if (const Builtin* b = findBuiltin(l)) {
        r.kind = Resolved::Kind::Builtin;
        r.builtin = b;
        return r;
    }
    if (findBuiltinConstant(l, r.constant)) {
        r.kind = Resolved::Kind::HostConstant;
        return r;
    }
    if (const TypeInfo* t = simpleTypeByName(l)) {
        r.kind = Resolved::Kind::Type;
        r.type = t;
        return r;
    }
    if (lib_.isExceptionClass(l)) {
        r.kind = Resolved::Kind::ExceptionClass;
        // The library's own spelling is kept, so a class written in lower case still carries its
        // proper name in the objects created and the tests made with it.
        r.name = lib_.exceptionClassName(l);
        return r;
    }
    // Reached even if the unit is missing from the uses clause, so a standard unit name can always
    // qualify a routine unless something above has taken the name.
    if (isStandardUnit(l)) {
        r.kind = Resolved::Kind::HostUnit;
        r.sym.kind = Symbol::Kind::HostUnit;
        r.sym.hostUnit = l;
    }
    return r;
}

// Chooses the node by where the variable lives: a fixed address for a global, a slot or a
// reference in the current frame, or a walk outward for a variable of an enclosing routine.
ExprPtr Compiler::varExpr(const Symbol& s, int symLevel, SourcePos pos) {
    if (s.kind == Symbol::Kind::Global) {
        auto g = node<GlobalExpr>(pos, s.type);
        g->p = s.global;
        return g;
    }
    // In a routine of level 3, a variable of level 1 is 3 - 1 = 2 frames out, and one of its own
    // is 0 frames out.
    const int hops = scope_->level - symLevel;
    if (hops == 0) {
        if (s.byRef) {
            auto e = node<RefExpr>(pos, s.type);
            e->ref = s.index;
            return e;
        }
        auto e = node<LocalExpr>(pos, s.type);
        e->slot = s.index;
        return e;
    }
    auto e = node<OuterExpr>(pos, s.type);
    e->hops = hops;
    e->index = s.index;
    e->byRef = s.byRef;
    return e;
}

// Assigning to a function's name sets its result.
ExprPtr Compiler::resultOf(const QString& lower, SourcePos pos) {
    // Goes outward through the enclosing functions, so a nested routine can set the result of the
    // function around it. Used for targets only: read as a value, the same name is a call.
    for (Scope* s = scope_; s; s = s->outer) {
        Routine* r = s->routine;
        if (r && r->isFunction && r->name.toLower() == lower) {
            Symbol sym;
            sym.kind = Symbol::Kind::Local;
            sym.type = r->resultType;
            sym.index = r->resultSlot;
            return varExpr(sym, s->level, pos);
        }
    }
    return nullptr;
}

std::vector<ExprPtr> Compiler::args(const ArgList* a) {
    std::vector<ExprPtr> out;
    if (a)
        for (const auto& e : *a)
            out.push_back(fold(expr(*e)));
    return out;
}

// Builds a call to a script routine. hops counts the frames from the caller to the callee's
// parent: a nested routine of level 2 called by its parent of level 1 gives 1 - 1 = 0, called by a
// sibling of level 2 it gives 2 - 1 = 1. Level 1 routines have no parent frame, marked by -1.
ExprPtr Compiler::scriptCall(Routine* r, const ArgList* a, SourcePos pos) {
    const size_t n = a ? a->size() : 0;
    if (n > r->params.size()) error(QStringLiteral("Too many actual parameters"), pos);
    auto c = node<CallScriptExpr>(pos, r->isFunction ? r->resultType : nullptr);
    c->routine = r;
    c->args = args(a);
    // A var or out parameter needs something that can be stored into, so a constant or a sum is
    // refused here. Arguments left out are no error at this point; they just keep the call from
    // being simple.
    for (size_t i = 0; i < c->args.size(); ++i)
        if (r->params[i].byRef && !c->args[i]->isAssignable())
            error(QStringLiteral("Variable required"), (*a)[i]->pos);
    // A nested routine is visible only from inside its parent, so the parent's frame is on
    // the caller's chain.
    c->hops = r->level == 1 ? -1 : scope_->level - (r->level - 1);
    c->simple = c->args.size() == r->params.size();
    for (const auto& p : r->params)
        c->simple = c->simple && !p.byRef;
    // A simple call passes every parameter by value, so how each argument travels can be settled
    // now: where it is read from, which slot it goes to and whether it may be passed as a plain
    // integer. The plan has one entry per argument, in the same order.
    if (c->simple) {
        for (size_t i = 0; i < c->args.size(); ++i) {
            const Routine::Param& p = r->params[i];
            Expr* arg = c->args[i].get();
            CallScriptExpr::ArgPlan ap;
            ap.src = intOperand(arg);
            ap.dst = p.index;
            ap.viaInt = (p.type && p.type->isIntegerKind()) || arg->type->isIntegerKind() || arg->pure ||
                        dynamic_cast<ArithExpr*>(arg);
            // Narrower than viaInt: the parameter must be of type Integer itself, not merely of
            // some integer kind.
            ap.integer = p.type && p.type->kind == K::Integer && !p.copiesArray;
            ap.offset = LocalOffset::of(arg); // n - 1, i + 2: added in place
            c->plan.push_back(ap);
        }
        // A call in the callee's own body: the callee holds a call, so it is no Leaf.
        c->chooseIntCall(r->compiled || (scope_ && scope_->routine == r));
    }
    return c;
}

namespace {

// The bounds of an ordinal type (High and Low of its name or of an expression of it).
bool ordinalBound(const TypeInfo* t, bool high, Value& out) {
    // Byte and Word bounds are written as int and Cardinal as 64 bits, because UINT32_MAX does not
    // fit an int. An array answers with its index bounds, so High of an array [1..5] is 5.
    switch (t->kind) {
    case K::Integer:
        out = Value(Variant(high ? INT32_MAX : INT32_MIN));
        return true;
    case K::SmallInt:
        out = Value(Variant(high ? INT16_MAX : INT16_MIN));
        return true;
    case K::ShortInt:
        out = Value(Variant(high ? INT8_MAX : INT8_MIN));
        return true;
    case K::Byte:
        out = Value(Variant(high ? int(UINT8_MAX) : 0));
        return true;
    case K::Word:
        out = Value(Variant(high ? int(UINT16_MAX) : 0));
        return true;
    case K::Cardinal:
        out = Value(Variant(static_cast<long long>(high ? UINT32_MAX : 0)));
        return true;
    case K::Int64:
        out = Value(Variant(static_cast<long long>(high ? INT64_MAX : INT64_MIN)));
        return true;
    case K::Char:
        out = Value(Variant(QString(QChar(high ? char16_t(0xFFFF) : char16_t(0)))));
        return true;
    case K::Boolean:
        out = Value(Variant(high));
        return true;
    case K::Array:
        out = Value(Variant(static_cast<long long>(high ? t->high : t->low)));
        return true;
    default:
        return false;
    }
}

} // namespace

// High(T) and Low(T) of a type name, and of an expression whose static type is ordinal, are
// known here; for arrays, strings and variants the routine asks the value. Null when the
// argument is neither.
ExprPtr Compiler::boundOf(bool high, const ast::Expr& arg, SourcePos pos) {
    const TypeInfo* t = nullptr;
    // A type name has to be recognised before expr sees it, because there a type used as a value
    // is an error.
    if (arg.kind == ast::Expr::Kind::Name) {
        const Resolved r = resolve(arg.text.toLower());
        if (r.kind == Resolved::Kind::Type) {
            t = r.type;
            if (t->kind == K::DynArray)
                error(QStringLiteral("High and Low of the type '%1' need a variable").arg(arg.text), pos);
        }
    }
    if (!t) {
        // Compiled only to learn the static type and then dropped: High(x) of an Integer variable
        // x is a constant, and x is not read at run time.
        ExprPtr x = fold(expr(arg));
        if (!x->type->isOrdinal()) return nullptr;
        t = x->type;
    }
    Value v;
    if (!ordinalBound(t, high, v)) error(QStringLiteral("Ordinal type required"), arg.pos);
    ExprPtr c = constant(v, pos);
    // High(Byte) is 255 and of type Byte. An array's bound is an index, not an array, so it keeps
    // the type of the number.
    if (t->kind != K::Array) c->type = t;
    return c;
}

namespace {
// A local, a parameter, a global or an outer routine's variable: its value lives in a slot.
bool isPlainVariable(const Expr* e) {
    // These are the nodes whose storage can be used directly; elements and members are reached
    // through further evaluation and do not count.
    return dynamic_cast<const LocalExpr*>(e) || dynamic_cast<const GlobalExpr*>(e) ||
           dynamic_cast<const RefExpr*>(e) || dynamic_cast<const OuterExpr*>(e);
}
} // namespace

// Checks the argument count, then treats a few routines specially before building the general
// call. These are recognised by their spelling in the table of standard routines, so renaming an
// entry there would silently turn the special form off. A negative maxArgs means no upper limit.
ExprPtr Compiler::builtinCall(const Builtin* b, const ArgList* a, SourcePos pos) {
    const int n = a ? int(a->size()) : 0;
    if (n < b->minArgs) error(QStringLiteral("Not enough actual parameters"), pos);
    if (b->maxArgs >= 0 && n > b->maxArgs) error(QStringLiteral("Too many actual parameters"), pos);
    const QLatin1String builtinName(b->name);
    if (n == 1 && (builtinName == QLatin1String("High") || builtinName == QLatin1String("Low")))
        if (ExprPtr bound = boundOf(builtinName == QLatin1String("High"), *(*a)[0], pos)) return bound;
    auto c = node<CallBuiltinExpr>(pos, builtinType(b->result));
    c->fn = b;
    if (builtinName == QLatin1String("Str")) {
        // Str(x[:width[:decimals]], s): width and decimals follow as arguments 2 and 3.
        if (n != 2) error(QStringLiteral("Str takes a number and a variable"), pos);
        const ast::Expr& x = *(*a)[0];
        // Width and decimals are part of the first argument in the syntax, so n is 2 for
        // Str(x:8:2, s) as well. The arguments then end up in the order x, s, 8, 2.
        const bool formatted = x.kind == ast::Expr::Kind::WriteFormat;
        c->args.push_back(fold(expr(formatted ? *x.left : x)));
        c->args.push_back(fold(expr(*(*a)[1])));
        if (formatted)
            for (const auto& w : x.args)
                c->args.push_back(fold(expr(*w)));
        if (!c->args[1]->isAssignable()) error(QStringLiteral("Variable required"), (*a)[1]->pos);
        for (const auto& arg : c->args)
            c->argTypes.push_back(arg->type);
        return c;
    }
    c->args = args(a);
    if (n == 2 && QLatin1String(b->name) == QLatin1String("Format"))
        if (auto* list = dynamic_cast<ArrayLitExpr*>(c->args[1].get())) {
            const bool plain = std::all_of(list->items.begin(), list->items.end(),
                                           [](const InListExpr::Item& i) { return !i.high; });
            // With a plain list written in the call, the format and each item become operands of
            // one node and no list value is needed. A list containing a range takes the general
            // call below.
            if (plain) {
                auto fc = node<FormatCallExpr>(pos, builtinType(b->result));
                fc->format = std::move(c->args[0]);
                for (auto& i : list->items)
                    fc->items.push_back(std::move(i.low));
                return fc;
            }
        }
    for (int i = 0; i < n; ++i) {
        // Bit i of varMask says that argument i must be a variable. The test for 32 comes first
        // because shifting a 32-bit value that far is undefined; later arguments are not checked.
        if (i < 32 && (b->varMask >> i) & 1u && !c->args[size_t(i)]->isAssignable())
            error(QStringLiteral("Variable required"), (*a)[size_t(i)]->pos);
        c->argTypes.push_back(c->args[size_t(i)]->type);
    }
    // SetLength(a, n) on a dynamic array variable with a side-effect-free length.
    if (n == 2 && builtinName == QLatin1String("SetLength") && c->argTypes[0]->kind == K::DynArray &&
        isPlainVariable(c->args[0].get()) && c->args[1]->pure) {
        // The complete call is kept inside the new node, which also keeps the length expression
        // alive that the operand was taken from. targetSlot is set for a local only.
        auto sl = node<SetLengthExpr>(pos, c->type);
        if (auto* local = dynamic_cast<LocalExpr*>(c->args[0].get())) sl->targetSlot = local->slot;
        sl->length = intOperand(c->args[1].get());
        sl->call = std::move(c);
        return sl;
    }
    // A call that counts as constant is evaluated right here; any other comes back unchanged.
    return fold(std::move(c));
}

// Nothing is known about a host function's result at compile time, so the call is of type Variant.
// The number of arguments is not compared here.
ExprPtr Compiler::hostCall(const HostFunction* f, const ArgList* a, SourcePos pos) {
    auto c = node<CallHostExpr>(pos);
    c->fn = f;
    c->args = args(a);
    return c;
}

// T(x) gives x the static type T. A cast of a constant is folded, so it may be used where a
// constant is required.
ExprPtr Compiler::cast(const TypeInfo* t, const ArgList* a, SourcePos pos) {
    if (!a || a->size() != 1) error(QStringLiteral("A type cast takes one argument"), pos);
    auto c = node<CastExpr>(pos, t);
    c->x = fold(expr(*(*a)[0]));
    return fold(std::move(c));
}

ExprPtr Compiler::routineRef(Routine* r, SourcePos pos) {
    // A nested routine needs its parent's frame when called, and a stored reference could be
    // called after that frame is gone.
    if (r->level != 1)
        error(QStringLiteral("Nested routine '%1' cannot be used as a value").arg(r->name), pos);
    // Made on first use and then shared, so one routine has one reference object owned by the
    // routine itself.
    if (!r->refObject) r->refObject = std::make_unique<RoutineRefObject>(r);
    auto e = node<RoutineRefExpr>(pos);
    e->routine = r;
    return e;
}

// Builds the node for a name already looked up and refuses the uses its kind does not allow. With
// optional set, an unknown name gives null instead of an error; "with" needs this because the
// member may still turn up at run time.
ExprPtr Compiler::fromResolved(Resolved& r, const QString& name, SourcePos pos, Use use, const ArgList* a,
                               bool optional) {
    const bool isTarget = use == Use::Target;
    const bool withArgs = use == Use::Call && a;
    auto notAssignable = [&] { error(QStringLiteral("Left side cannot be assigned to"), pos); };
    // A name followed by "[...]" indexes what the name gives.
    auto indexedIfAsked = [&](ExprPtr base) -> ExprPtr {
        // In F[1] the list in brackets is the index, so the cases below call F without arguments
        // and this step indexes what comes back. The element type is read from base before base is
        // moved into the node, and prepare runs last because it needs both parts in place.
        if (use != Use::Index) return base;
        auto ix = node<IndexExpr>(pos);
        ix->indexes = args(a);
        ix->type = indexedType(base->type, ix->indexes.size());
        ix->base = std::move(base);
        ix->prepare();
        return ix;
    };
    switch (r.kind) {
    case Resolved::Kind::Var: {
        if (withArgs) error(QStringLiteral("'%1' is not a routine").arg(name), pos);
        ExprPtr v = varExpr(r.sym, r.symLevel, pos);
        return indexedIfAsked(std::move(v));
    }
    case Resolved::Kind::Const:
    case Resolved::Kind::HostConstant: {
        if (isTarget) notAssignable();
        if (withArgs) error(QStringLiteral("'%1' is not a routine").arg(name), pos);
        ExprPtr c = constant(r.kind == Resolved::Kind::Const ? r.sym.constant : r.constant, pos);
        // A constant declared with a type keeps that type; the value alone would only give the
        // type matching its own kind.
        if (r.kind == Resolved::Kind::Const && r.sym.type) c->type = r.sym.type;
        return indexedIfAsked(std::move(c));
    }
    case Resolved::Kind::Routine: {
        if (isTarget) notAssignable();
        Routine* routine = r.sym.routine;
        // A procedure has no value, so its name in an expression stands for the routine itself. A
        // function's name there is a call; '@' gives the reference in that case.
        if (use == Use::Value && !routine->isFunction) return routineRef(routine, pos);
        ExprPtr c = scriptCall(routine, use == Use::Index ? nullptr : a, pos);
        return indexedIfAsked(std::move(c));
    }
    case Resolved::Kind::HostFunction: {
        if (isTarget) notAssignable();
        ExprPtr c = hostCall(r.hostFunction, use == Use::Index ? nullptr : a, pos);
        return indexedIfAsked(std::move(c));
    }
    case Resolved::Kind::Builtin: {
        if (isTarget) notAssignable();
        ExprPtr c = builtinCall(r.builtin, use == Use::Index ? nullptr : a, pos);
        return indexedIfAsked(std::move(c));
    }
    case Resolved::Kind::Type:
        if (withArgs) return cast(r.type, a, pos);
        error(QStringLiteral("Type '%1' used as a value").arg(name), pos);
    case Resolved::Kind::HostClass:
        if (withArgs) return cast(classType(r.hostClass), a, pos);
        error(QStringLiteral("Class '%1' used as a value").arg(name), pos);
    case Resolved::Kind::ExceptionClass:
        if (withArgs) return cast(builtinType(K::Exception), a, pos);
        error(QStringLiteral("Class '%1' used as a value").arg(name), pos);
    case Resolved::Kind::ScriptUnit:
    case Resolved::Kind::HostUnit:
        error(QStringLiteral("Unit '%1' used as a value").arg(name), pos);
    case Resolved::Kind::None:
        break;
    }
    // An unknown name followed by parentheses is an error even with a hook. Without them the hook,
    // if there is one, is asked each time the node is evaluated or assigned.
    if (optional) return nullptr;
    if (withArgs || !hasUnknownHook()) error(QStringLiteral("Unknown identifier '%1'").arg(name), pos);
    auto u = node<UnknownNameExpr>(pos);
    u->name = name;
    return indexedIfAsked(std::move(u));
}

ExprPtr Compiler::nameOuter(const QString& name, SourcePos pos, Use use, const ArgList* a, bool optional) {
    const QString l = name.toLower();
    // Comes before the normal lookup, which would find the function itself and refuse it as a
    // target.
    if (use == Use::Target)
        if (ExprPtr res = resultOf(l, pos)) return res;
    Resolved r = resolve(l);
    return fromResolved(r, name, pos, use, a, optional);
}

// For "with A, B do X" this is first called for B, then for A, then for the names outside. If the
// static class of an object has the member, it is bound now and the search ends. Otherwise a node
// is made that carries the member access together with a fallback, built by the same method one
// level further out.
ExprPtr Compiler::withLookup(int level, const QString& name, SourcePos pos, Use use, const ArgList* a) {
    if (level < 0) return nameOuter(name, pos, use, a, true);
    const WithLevel w = withs_[size_t(level)];
    const MemberExpr::Form form = use == Use::Call    ? MemberExpr::Form::Call
                                  : use == Use::Index ? MemberExpr::Form::Index
                                                      : MemberExpr::Form::Plain;
    if (w.type->kind == K::Object && w.type->cls && w.type->cls->findMember(name)) {
        // The object is read from a slot of the current frame. This holds because
        // compileRoutineBody hides the list from nested routines.
        auto obj = node<LocalExpr>(pos, w.type);
        obj->slot = w.slot;
        return makeMember(std::move(obj), name, pos, a, form);
    }
    auto wm = node<WithMemberExpr>(pos);
    wm->slot = w.slot;
    wm->member = makeMember(nullptr, name, pos, a, form);
    if (w.type->kind == K::Object && w.type->cls) wm->member->staticClass = w.type->cls;
    wm->fallback = withLookup(level - 1, name, pos, use, a);
    // Nothing outside knows the name either. With a hook the last fallback asks it; for a call, or
    // without a hook, the fallback stays null.
    if (!wm->fallback && hasUnknownHook() && use != Use::Call) {
        auto u = node<UnknownNameExpr>(pos);
        u->name = name;
        wm->fallback = std::move(u);
    }
    return wm;
}

ExprPtr Compiler::name(const QString& name, SourcePos pos, Use use, const ArgList* a) {
    // Inside "with" the objects' members come before every other name.
    if (!withs_.empty()) return withLookup(int(withs_.size()) - 1, name, pos, use, a);
    return nameOuter(name, pos, use, a, false);
}

// ---- expressions --------------------------------------------------------------------------

std::unique_ptr<MemberExpr> Compiler::makeMember(ExprPtr object, const QString& name, SourcePos pos,
                                                 const ArgList* a, MemberExpr::Form form) {
    // Builds a member access in its plain, call or index form. Without an object, the caller has
    // to fill in the class or slot afterwards. A member the static class does not have leaves
    // staticMember null rather than raising an error here.
    auto m = node<MemberExpr>(pos);
    m->lib = &lib_;
    m->name = name;
    m->lname = name.toLower();
    m->form = form;
    m->args = args(a);
    if (object) {
        const TypeInfo* t = object->type;
        if (t->kind == K::Object && t->cls) {
            m->staticClass = t->cls;
            m->staticMember = t->cls->findMember(name);
        }
        m->object = std::move(object);
    }
    return m;
}

// Compiles left.name. A left side that is a unit, a class or an exception class is a qualifier and
// not a value, so it is resolved before any expression is built. Everything else, variables
// included, falls out of the switch and becomes an object.
ExprPtr Compiler::member(const ast::Expr& m, const ArgList* a, MemberExpr::Form form) {
    const ast::Expr& left = *m.left;
    const Use use = form == MemberExpr::Form::Call    ? Use::Call
                    : form == MemberExpr::Form::Index ? Use::Index
                                                      : Use::Value;
    if (left.kind == ast::Expr::Kind::Name) {
        // Unit, class and exception class names qualify what follows, also inside "with".
        Resolved r = resolve(left.text.toLower());
        switch (r.kind) {
        case Resolved::Kind::ScriptUnit:
        case Resolved::Kind::HostUnit: {
            Resolved q = resolveInUnit(r.sym, m.text.toLower());
            if (q.kind == Resolved::Kind::None)
                error(QStringLiteral("Unknown identifier '%1.%2'").arg(left.text, m.text), m.pos);
            return fromResolved(q, m.text, m.pos, use == Use::Value ? Use::Value : use, a, false);
        }
        case Resolved::Kind::HostClass: {
            const HostClass* cls = r.hostClass;
            // ClassName of a class is known now and becomes a text constant without any object.
            if (m.text.compare(QLatin1String("classname"), Qt::CaseInsensitive) == 0)
                return constant(Value(Variant(cls->name())), m.pos);
            const HostMember* hm = cls->findMember(m.text);
            if (!hm)
                error(QStringLiteral("Unknown member '%1' of class '%2'").arg(m.text, cls->name()), m.pos);
            auto me = makeMember(nullptr, m.text, m.pos, a, form);
            me->classRef = cls;
            me->staticClass = cls;
            me->staticMember = hm;
            // The result of Create gets the class as its static type, so members used on it
            // directly can be bound at compile time.
            if (me->lname == QLatin1String("create")) me->type = classType(cls);
            return me;
        }
        case Resolved::Kind::ExceptionClass:
        case Resolved::Kind::Type:
            // The base class Exception arrives as a type and the others as exception classes; both
            // offer Create, CreateFmt and ClassName. Any other type name in front of a dot is an
            // error.
            if (r.kind == Resolved::Kind::ExceptionClass || r.type->kind == K::Exception) {
                const QString ml = m.text.toLower();
                if (ml == QLatin1String("create") || ml == QLatin1String("createfmt")) {
                    auto c = node<ExceptionCreateExpr>(m.pos, builtinType(K::Exception));
                    c->className =
                        r.kind == Resolved::Kind::ExceptionClass ? r.name : QStringLiteral("Exception");
                    c->fmt = ml == QLatin1String("createfmt");
                    c->args = args(a);
                    return c;
                }
                if (ml == QLatin1String("classname"))
                    return constant(Value(Variant(r.kind == Resolved::Kind::ExceptionClass
                                                      ? r.name
                                                      : QStringLiteral("Exception"))),
                                    m.pos);
            }
            error(QStringLiteral("Unknown member '%1' of '%2'").arg(m.text, left.text), m.pos);
        default:
            break;
        }
    }
    return makeMember(expr(left), m.text, m.pos, a, form);
}

ExprPtr Compiler::index(const ast::Expr& e) {
    const ast::Expr& b = *e.left;
    // The brackets go together with the member or name, since they may be the arguments of an
    // indexed property, which must be one access. Only other bases, such as a second pair of
    // brackets, are compiled first and then indexed.
    if (b.kind == ast::Expr::Kind::Member) return member(b, &e.args, MemberExpr::Form::Index);
    if (b.kind == ast::Expr::Kind::Name) return name(b.text, b.pos, Use::Index, &e.args);
    auto ix = node<IndexExpr>(e.pos);
    ix->base = expr(b);
    ix->indexes = args(&e.args);
    ix->type = indexedType(ix->base->type, ix->indexes.size());
    ix->prepare();
    return ix;
}

// Only names and members can be called; parentheses after anything else, such as an indexed
// element, are refused.
ExprPtr Compiler::call(const ast::Expr& e) {
    const ast::Expr& c = *e.left;
    if (c.kind == ast::Expr::Kind::Name) return name(c.text, c.pos, Use::Call, &e.args);
    if (c.kind == ast::Expr::Kind::Member) return member(c, &e.args, MemberExpr::Form::Call);
    error(QStringLiteral("Routine expected"), e.pos);
}

// Handles "is" and "as". The right side must be a class name and fills either cls for a host class
// or exClass for an exception class. "as" takes the class as its static type, so members of the
// result can be bound early.
ExprPtr Compiler::classTest(const ast::Expr& e) {
    const ast::Expr& rhs = *e.right;
    if (rhs.kind != ast::Expr::Kind::Name) error(QStringLiteral("Class type required"), rhs.pos);
    Resolved r = resolve(rhs.text.toLower());
    const HostClass* cls = nullptr;
    QString exClass;
    const TypeInfo* t = nullptr;
    if (r.kind == Resolved::Kind::HostClass) {
        cls = r.hostClass;
        t = classType(cls);
    } else if (r.kind == Resolved::Kind::ExceptionClass) {
        exClass = r.name;
        t = builtinType(K::Exception);
    } else if (r.kind == Resolved::Kind::Type && r.type->kind == K::Exception) {
        exClass = QStringLiteral("Exception");
        t = r.type;
    } else if (r.kind == Resolved::Kind::Type && r.type->kind == K::Object) {
        cls = r.type->cls;
        t = r.type;
    } else {
        error(QStringLiteral("Class type required"), rhs.pos);
    }
    if (e.op == ast::Op::Is) {
        auto is = node<IsExpr>(e.pos, builtinType(K::Boolean));
        is->x = expr(*e.left);
        is->cls = cls;
        is->exceptionClass = exClass;
        is->lib = &lib_;
        return is;
    }
    auto as = node<AsExpr>(e.pos, t);
    as->x = expr(*e.left);
    as->cls = cls;
    as->exceptionClass = exClass;
    as->lib = &lib_;
    return as;
}

ExprPtr Compiler::binary(const ast::Expr& e) {
    using ast::Op;
    if (e.op == Op::Is || e.op == Op::As) return classTest(e);
    // Membership in a written list keeps the items as separate operands, a single one with just
    // low and a range with both ends. The test needs no set value, so it is not bound to the 0 to
    // 255 range of sets.
    if (e.op == Op::In && e.right->kind == ast::Expr::Kind::SetLit) {
        auto in = node<InListExpr>(e.pos, builtinType(K::Boolean));
        in->x = fold(expr(*e.left));
        for (const auto& item : e.right->args) {
            InListExpr::Item it;
            if (item->kind == ast::Expr::Kind::Range) {
                it.low = fold(expr(*item->left));
                it.high = fold(expr(*item->right));
            } else {
                it.low = fold(expr(*item));
            }
            in->items.push_back(std::move(it));
        }
        return fold(std::move(in));
    }
    // a + b + c is ((a + b) + c): walk down the left operands of the chain and build it up from
    // the first one, so a long sum or concatenation needs no recursion per term.
    const auto chained = [](const ast::Expr& x) {
        return x.kind == ast::Expr::Kind::Binary && x.op != Op::Is && x.op != Op::As &&
               !(x.op == Op::In && x.right->kind == ast::Expr::Kind::SetLit);
    };
    // For a + b + c + d the chain holds the operators before d, c and b, in that order. The walk
    // stops at a, which is compiled first, and the second loop goes backwards: a + b, then + c,
    // then + d. Right operands still recurse.
    std::vector<const ast::Expr*> chain{&e};
    while (chained(*chain.back()->left))
        chain.push_back(chain.back()->left.get());
    ExprPtr l = fold(expr(*chain.back()->left));
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        l = combine(**it, std::move(l), fold(expr(*(*it)->right)));
    return l;
}

// Joins two compiled operands into one node, choosing the cheaper forms when both are pure.
// Arithmetic and logic keep the type Variant, as their result depends on the values met at run
// time, while comparisons and "in" are Boolean.
ExprPtr Compiler::combine(const ast::Expr& e, ExprPtr l, ExprPtr r) {
    using ast::Op;
    const bool pure = l->pure && r->pure;
    std::unique_ptr<BinaryExpr> b;
    const TypeInfo* t = nullptr;
    switch (e.op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::IDiv:
    case Op::Mod:
        if (!pure)
            b = placed(makeArith(e.op, intOperand(r.get())), e.pos);
        else
            b = placed(makeIntArith(e.op, intOperand(l.get()), intOperand(r.get())), e.pos);
        break;
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Gt:
    case Op::Le:
    case Op::Ge:
        if (!pure)
            b = node<CompareExpr>(e.pos);
        else
            b = placed(makeCompare(e.op, intOperand(l.get()), intOperand(r.get())), e.pos);
        t = builtinType(K::Boolean);
        break;
    case Op::And:
    case Op::Or:
        b = node<LogicExpr>(e.pos);
        break;
    case Op::In:
        b = node<InSetExpr>(e.pos);
        t = builtinType(K::Boolean);
        break;
    default:
        b = node<BinaryExpr>(e.pos);
        break;
    }
    b->op = e.op;
    if (t) b->type = t;
    // An operand that is constant but did not fold fails whenever it is evaluated: the node is
    // left to run time (where the error names its place) rather than tried again at every level
    // above it, which made a long chain cost the square of its length.
    const auto isFolded = [](const Expr* x) { return dynamic_cast<const ConstExpr*>(x) != nullptr; };
    b->constantOperands = isFolded(l.get()) && isFolded(r.get());
    const auto depthOf = [](const Expr* x) {
        const auto* bx = dynamic_cast<const BinaryExpr*>(x);
        return bx ? bx->depth : 0;
    };
    // a + b has depth 1 and (a + b) + c depth 2. Only binary nodes count, so a folded constant
    // brings the depth back to 0 and a long sum of constants does not reach the limit.
    b->depth = 1 + std::max(depthOf(l.get()), depthOf(r.get()));
    b->l = std::move(l);
    b->r = std::move(r);
    // Shortcuts to operands of common shapes, so the node need not find out their kind at each
    // evaluation. They point into l and r, which the node owns, so they must be set after both
    // have been moved in.
    if (auto* ax = dynamic_cast<ArithExpr*>(b.get())) {
        if (auto* local = dynamic_cast<LocalExpr*>(ax->l.get())) ax->leftSlot = local->slot;
        ax->leftCall = dynamic_cast<CallScriptExpr*>(ax->l.get());
        ax->rightCall = dynamic_cast<CallScriptExpr*>(ax->r.get());
        ax->rightIndex = dynamic_cast<IndexExpr*>(ax->r.get());
    }
    ExprPtr folded = fold(std::move(b));
    if (depthOf(folded.get()) > kMaxExpressionDepth) error(QStringLiteral("Expression too complex"), e.pos);
    return folded;
}

// The central switch from syntax to node for values. Literals become constants at once, and
// subexpressions are folded as they are built.
ExprPtr Compiler::expr(const ast::Expr& e) {
    using EK = ast::Expr::Kind;
    switch (e.kind) {
    case EK::IntLit:
        // A literal that fits 32 bits is an Integer and a larger one an Int64: 2147483647 is still
        // an Integer, 2147483648 is not.
        if (e.intValue >= INT32_MIN && e.intValue <= INT32_MAX)
            return constant(Value(Variant(int(e.intValue))), e.pos);
        return constant(Value(Variant(static_cast<long long>(e.intValue))), e.pos);
    case EK::FloatLit:
        return constant(Value(Variant(e.floatValue)), e.pos);
    case EK::StrLit:
        return constant(Value(Variant(e.text)), e.pos);
    case EK::BoolLit:
        return constant(Value(Variant(e.boolValue)), e.pos);
    case EK::Nil:
        return constant(Value(Variant(nullptr)), e.pos);
    case EK::Name:
        return name(e.text, e.pos, Use::Value, nullptr);
    case EK::Member:
        return member(e, nullptr, MemberExpr::Form::Plain);
    case EK::Index:
        return index(e);
    case EK::Call:
        return call(e);
    case EK::Unary: {
        auto u = node<UnaryExpr>(e.pos);
        u->op = e.op;
        u->operand = fold(expr(*e.left));
        return fold(std::move(u));
    }
    case EK::Binary:
        return binary(e);
    case EK::SetLit: {
        // Stays a list node even if all items are constant. Whoever needs a constant from it, as
        // declareConst does, evaluates it there.
        auto a = node<ArrayLitExpr>(e.pos);
        for (const auto& item : e.args) {
            InListExpr::Item it;
            if (item->kind == EK::Range) {
                it.low = fold(expr(*item->left));
                it.high = fold(expr(*item->right));
            } else {
                it.low = fold(expr(*item));
            }
            a->items.push_back(std::move(it));
        }
        return a;
    }
    case EK::Range:
        error(QStringLiteral("'..' is only allowed in set constructors"), e.pos);
    case EK::WriteFormat:
        error(QStringLiteral("Width and decimals are only allowed in Str"), e.pos);
    // Goes straight to resolve instead of compiling the name, because a function's name compiled
    // as a value would be a call.
    case EK::AddrOf: {
        if (e.left->kind != EK::Name) error(QStringLiteral("Routine name expected after '@'"), e.pos);
        Resolved r = resolve(e.left->text.toLower());
        if (r.kind != Resolved::Kind::Routine)
            error(QStringLiteral("Routine name expected after '@'"), e.pos);
        return routineRef(r.sym.routine, e.pos);
    }
    }
    error(QStringLiteral("Expression expected"), e.pos);
}

// Compiles the left side of an assignment. Whether it can be stored into is asked of the finished
// node, since a member or element may or may not allow it.
ExprPtr Compiler::target(const ast::Expr& e) {
    ExprPtr t;
    switch (e.kind) {
    case ast::Expr::Kind::Name:
        t = name(e.text, e.pos, Use::Target, nullptr);
        break;
    case ast::Expr::Kind::Member:
        t = member(e, nullptr, MemberExpr::Form::Plain);
        break;
    case ast::Expr::Kind::Index:
        t = index(e);
        break;
    default:
        error(QStringLiteral("Left side cannot be assigned to"), e.pos);
    }
    if (!t->isAssignable()) error(QStringLiteral("Left side cannot be assigned to"), e.pos);
    return t;
}

ExprPtr Compiler::statementCall(const ast::Expr& e) {
    switch (e.kind) {
    case ast::Expr::Kind::Name:
        // Use::Statement makes a bare procedure name a call; as a Value it would yield a reference
        // and nothing would run.
        return name(e.text, e.pos, Use::Statement, nullptr);
    case ast::Expr::Kind::Member:
        return member(e, nullptr, MemberExpr::Form::Plain);
    case ast::Expr::Kind::Call:
        return call(e);
    case ast::Expr::Kind::Index:
        return index(e);
    default:
        error(QStringLiteral("Statement expected, but expression found"), e.pos);
    }
}

// ---- statements ---------------------------------------------------------------------------

StmtPtr Compiler::compound(const std::vector<ast::StmtPtr>& list, SourcePos pos) {
    // stmt returns null for an empty statement, and those are left out, so the list holds real
    // statements only.
    auto c = stmtNode<CompoundStmt>(pos);
    for (const auto& s : list)
        if (StmtPtr x = stmt(*s)) c->list.push_back(std::move(x));
    return c;
}

// For an optional part: null tells the caller that there is none, and a single statement is
// returned without a block around it.
StmtPtr Compiler::compoundOrNull(const std::vector<ast::StmtPtr>& list, SourcePos pos) {
    if (list.empty()) return nullptr;
    if (list.size() == 1) return stmt(*list[0]);
    return compound(list, pos);
}

// Picks the most specific node that fits the target and the value: append to a text, store into an
// integer variable, store into an array element, and otherwise the general assignment. What is
// picked must not change the value that arrives in the target.
StmtPtr Compiler::assign(const ast::Stmt& s) {
    const ast::Expr& lhs = *s.target;
    const ast::Expr& rhs = *s.value;
    // s := s + x on a text variable appends in place
    if (withs_.empty() && lhs.kind == ast::Expr::Kind::Name && rhs.kind == ast::Expr::Kind::Binary &&
        rhs.op == ast::Op::Add && rhs.left->kind == ast::Expr::Kind::Name &&
        rhs.left->text.compare(lhs.text, Qt::CaseInsensitive) == 0) {
        // Here the sum has the target's name as its direct left operand. s := s + a + b is (s + a)
        // + b, so its left operand is a sum and the statement goes the general way. Inside "with"
        // the form is not tried, since s could be a member of an object there.
        ExprPtr t = target(lhs);
        if ((t->type->kind == K::String || t->type->kind == K::Variant) &&
            (dynamic_cast<LocalExpr*>(t.get()) || dynamic_cast<GlobalExpr*>(t.get()) ||
             dynamic_cast<RefExpr*>(t.get()) || dynamic_cast<OuterExpr*>(t.get()))) {
            auto a = stmtNode<AppendStmt>(s.pos);
            a->target = std::move(t);
            a->value = fold(expr(*rhs.right));
            return a;
        }
    }
    ExprPtr t = target(lhs);
    ExprPtr v = fold(expr(rhs));
    const bool plainVariable = dynamic_cast<LocalExpr*>(t.get()) || dynamic_cast<GlobalExpr*>(t.get()) ||
                               dynamic_cast<RefExpr*>(t.get()) || dynamic_cast<OuterExpr*>(t.get());
    // Integer variables take any value this way (others fall back to the store); Variant
    // ones the values of arithmetic and of integer functions.
    const bool intTarget = t->type->kind == K::Integer || t->type->kind == K::Int64;
    // Arithmetic nodes are of type Variant, so they are recognised by their class; a call is
    // recognised by its integer result type.
    const bool intValued = dynamic_cast<IntArithExpr*>(v.get()) || dynamic_cast<ArithExpr*>(v.get()) ||
                           (dynamic_cast<CallScriptExpr*>(v.get()) && v->type->isIntegerKind());
    if (plainVariable && (intTarget || (t->type->kind == K::Variant && intValued))) {
        auto* local = dynamic_cast<LocalExpr*>(t.get());
        const bool localInteger = local && t->type->kind == K::Integer;
        // Locals of type Integer and Int64 have targets of their own. Globals, references,
        // variables of outer routines and Variants share the general one.
        const IntTarget target = localInteger                         ? IntTarget::LocalInteger
                                 : local && t->type->kind == K::Int64 ? IntTarget::LocalInt64
                                                                      : IntTarget::Variable;
        std::unique_ptr<IntAssignStmt> a;
        auto* arith = dynamic_cast<IntArithExpr*>(v.get());
        if (arith && localInteger) {
            // Tried from narrow to wide, each maker returning null when the expression has not the
            // shape it covers: two operations at once, then a single one.
            std::unique_ptr<IntArithAssignStmt> x = makeIntArith2Assign(*arith, local->slot);
            if (!x) x = makeIntArithAssign(arith->op, arith->lo, arith->ro);
            x = placedStmt(std::move(x), s.pos);
            a = std::move(x);
        } else if (std::unique_ptr<IntAssignStmt> x = makeIntAssignArith(v.get(), target)) {
            a = placedStmt(std::move(x), s.pos);
        } else {
            a = placedStmt(makeIntAssign(v->pure, target), s.pos);
        }
        // holdsOnlyIntegers reads this slot to recognise a store into a local. src is taken on the
        // next line, before v is moved into the statement.
        if (local) a->localSlot = local->slot;
        a->src = intOperand(v.get());
        a->target = std::move(t);
        a->value = std::move(v);
        return a;
    }
    // a[i] := <integer expression>: no Value on the way while the value is an integer.
    if (auto* ix = dynamic_cast<IndexExpr*>(t.get()); ix && ix->indexes.size() == 1 &&
                                                      isPlainVariable(ix->base.get()) &&
                                                      (v->type->isIntegerKind() || intValued)) {
        // Reached for a single index on a plain array variable with an integer value. The earlier
        // dynamic_cast has shown that t is an IndexExpr, which is why the static_cast below is
        // enough.
        const IntOperand src = intOperand(v.get());
        std::unique_ptr<IndexIntAssignStmt> a = placedStmt(makeIndexIntAssign(src, v->pure), s.pos);
        a->src = src;
        a->value = std::move(v);
        a->target.reset(static_cast<IndexExpr*>(t.release()));
        return a;
    }
    auto a = stmtNode<AssignStmt>(s.pos);
    a->target = std::move(t);
    a->value = std::move(v);
    return a;
}

// Compiles one statement. Null means there is nothing to execute, and the places that collect
// statements test for it.
StmtPtr Compiler::stmt(const ast::Stmt& s) {
    using SK = ast::Stmt::Kind;
    switch (s.kind) {
    case SK::Empty:
        return nullptr;
    case SK::Assign:
        return assign(s);
    case SK::Call: {
        ExprPtr e = statementCall(*s.value);
        // As a statement the result of SetLength is not needed, so the expression node is moved
        // into a statement node of its own.
        if (dynamic_cast<SetLengthExpr*>(e.get())) {
            auto x = stmtNode<SetLengthStmt>(s.pos);
            x->e.reset(static_cast<SetLengthExpr*>(e.release()));
            return x;
        }
        auto x = stmtNode<ExprStmt>(s.pos);
        x->e = std::move(e);
        return x;
    }
    case SK::Compound:
        return compound(s.list, s.pos);
    case SK::If: {
        ExprPtr cond = fold(expr(*s.value));
        // A comparison of side-effect-free operands is done by the if itself.
        if (auto* cmp = dynamic_cast<CompareExpr*>(cond.get()); cmp && cmp->pure) {
            // The operands lo and ro may refer to nodes inside the comparison, so the condition is
            // kept in the statement although the test itself is made from the operands.
            std::unique_ptr<IfCompareStmt> i = makeIfCompare(cmp->op, cmp->lo, cmp->ro);
            i = placedStmt(std::move(i), s.pos);
            i->cond = std::move(cond);
            if (s.body) i->then = stmt(*s.body);
            if (s.elseBody) i->otherwise = stmt(*s.elseBody);
            return i;
        }
        auto i = stmtNode<IfStmt>(s.pos);
        i->cond = std::move(cond);
        if (s.body) i->then = stmt(*s.body);
        if (s.elseBody) i->otherwise = stmt(*s.elseBody);
        return i;
    }
    case SK::While: {
        auto w = stmtNode<WhileStmt>(s.pos);
        w->cond = fold(expr(*s.value));
        // Raised for the body only and lowered right after it, so a BREAK behind the loop is
        // refused again.
        ++loops_;
        if (s.body) w->body = stmt(*s.body);
        --loops_;
        return w;
    }
    case SK::Repeat: {
        auto r = stmtNode<RepeatStmt>(s.pos);
        ++loops_;
        for (const auto& x : s.list)
            if (StmtPtr c = stmt(*x)) r->list.push_back(std::move(c));
        --loops_;
        // The condition comes after the list in the source and is compiled in that order, outside
        // the loop count.
        r->cond = fold(expr(*s.value));
        return r;
    }
    case SK::For: {
        auto f = stmtNode<ForStmt>(s.pos);
        // The control variable is a variable of the routine, never a member of a with object.
        f->var = s.target->kind == ast::Expr::Kind::Name
                     ? nameOuter(s.target->text, s.target->pos, Use::Target, nullptr, false)
                     : target(*s.target);
        // An element or a property is refused: the loop needs one fixed variable it can step.
        if (!f->var->isAddressable() || dynamic_cast<IndexExpr*>(f->var.get()))
            error(QStringLiteral("For loop control variable must be a simple variable"), s.target->pos);
        f->from = fold(expr(*s.value));
        f->to = fold(expr(*s.limit));
        f->downto = s.downto;
        ++loops_;
        if (s.body) f->body = stmt(*s.body);
        // Null when the body is not a block. This line and the next look at the compiled body and
        // so have to follow it.
        f->block = dynamic_cast<const CompoundStmt*>(f->body.get());
        f->flowFree = !mayChangeFlow(f->body.get());
        --loops_;
        return f;
    }
    case SK::Case: {
        auto c = stmtNode<CaseStmt>(s.pos);
        c->selector = fold(expr(*s.value));
        for (const auto& b : s.branches) {
            CaseStmt::Branch br;
            for (const auto& l : b.labels) {
                CaseStmt::Label lab;
                lab.low = constValue(*l.low);
                lab.range = bool(l.high);
                if (l.high) lab.high = constValue(*l.high);
                // True if the label, and for a range both of its ends, have ordinals, which are
                // then stored in lo and hi. With text labels it is false and the values in low and
                // high remain for the comparison.
                lab.ordinal = ordinalOf(lab.low.v, lab.lo) && (!lab.range || ordinalOf(lab.high.v, lab.hi));
                br.labels.push_back(std::move(lab));
            }
            if (b.body) br.body = stmt(*b.body);
            c->branches.push_back(std::move(br));
        }
        c->otherwise = compoundOrNull(s.elseList, s.pos);
        return c;
    }
    case SK::Break:
    case SK::Continue: {
        if (loops_ == 0) error(QStringLiteral("BREAK or CONTINUE outside of loop"), s.pos);
        auto f = stmtNode<FlowStmt>(s.pos);
        f->flow = s.kind == SK::Break ? Flow::Break : Flow::Continue;
        return f;
    }
    case SK::Exit: {
        auto e = stmtNode<ExitStmt>(s.pos);
        if (s.value) {
            // The result variable is built from the routine itself, not looked up by the name
            // Result, so a handler variable that hides that name makes no difference.
            Routine* r = scope_->routine;
            if (!r->isFunction)
                error(QStringLiteral("Exit with a value is only allowed in a function"), s.pos);
            Symbol sym;
            sym.kind = Symbol::Kind::Local;
            sym.type = r->resultType;
            sym.index = r->resultSlot;
            e->result = varExpr(sym, scope_->level, s.pos);
            e->value = fold(expr(*s.value));
        }
        return e;
    }
    case SK::With: {
        auto w = stmtNode<WithStmt>(s.pos);
        size_t pushed = 0;
        for (const auto& o : s.withObjects) {
            // Compiled after the objects before it have been pushed, so in "with A, B do" the name
            // B may be a member of A.
            ExprPtr e = expr(*o);
            const TypeInfo* t = e->type;
            if (t->kind != K::Object && t->kind != K::Exception && t->kind != K::Variant)
                error(QStringLiteral("Object or class type required"), o->pos);
            // A hidden slot of the frame keeps the object for the length of the body, so the
            // expression is evaluated once and not again for each member used.
            const int slot = scope_->routine->newSlot(builtinType(K::Variant));
            w->objects.emplace_back(slot, std::move(e));
            withs_.push_back({slot, t});
            ++pushed;
        }
        if (s.body) w->body = stmt(*s.body);
        // Removes just the objects of this statement; those of an enclosing "with" stay open.
        withs_.resize(withs_.size() - pushed);
        return w;
    }
    case SK::TryExcept: {
        auto t = stmtNode<TryExceptStmt>(s.pos);
        t->lib = &lib_;
        t->body = compound(s.list, s.pos);
        t->hasHandlers = s.hasHandlers;
        for (const auto& h : s.handlers) {
            TryExceptStmt::Handler hd;
            hd.className = h.className;
            // The handler's variable is visible in its own handler only. A name it hides is set
            // aside and put back afterwards, and otherwise the name is removed, so two handlers
            // can both use E, each with its own slot.
            std::optional<Symbol> shadowed;
            QString key;
            if (!h.varName.isEmpty()) {
                key = h.varName.toLower();
                hd.slot = scope_->routine->newSlot(builtinType(K::Exception));
                if (scope_->names.contains(key)) shadowed = scope_->names.value(key);
                Symbol sym;
                sym.kind = Symbol::Kind::Local;
                sym.type = builtinType(K::Exception);
                sym.level = scope_->level;
                sym.index = hd.slot;
                scope_->names.insert(key, sym);
            }
            if (h.body) hd.body = stmt(*h.body);
            if (!key.isEmpty()) {
                if (shadowed)
                    scope_->names.insert(key, *shadowed);
                else
                    scope_->names.remove(key);
            }
            t->handlers.push_back(std::move(hd));
        }
        // With handlers, null records that no else part was written. Without handlers the whole
        // except part is in elseList and always becomes a block, even an empty one, so the two
        // cases stay distinguishable.
        if (s.hasHandlers)
            t->otherwise = s.elseList.empty() ? nullptr : compound(s.elseList, s.pos);
        else
            t->otherwise = compound(s.elseList, s.pos);
        return t;
    }
    case SK::TryFinally: {
        auto t = stmtNode<TryFinallyStmt>(s.pos);
        t->body = compound(s.list, s.pos);
        t->cleanup = compound(s.elseList, s.pos);
        return t;
    }
    case SK::Raise: {
        auto r = stmtNode<RaiseStmt>(s.pos);
        // A bare raise leaves value null.
        if (s.value) r->value = expr(*s.value);
        return r;
    }
    }
    return nullptr;
}

} // namespace

// Parses and compiles one source text. Name and library are set before the Compiler is made,
// because its constructor reads the library and every location refers to the name. The syntax tree
// is freed on return; compileModule has cleared the routines' pointers into it by then.
std::shared_ptr<CompiledUnit> compileModule(CoreState& core, const QString& source, const QString& unitName) {
    std::unique_ptr<ast::Module> m = parseModule(source, unitName);
    auto u = std::make_shared<CompiledUnit>();
    u->name = m->name.isEmpty() ? unitName : m->name;
    u->library = core.library;
    Compiler(core, *u).compileModule(*m);
    return u;
}

// Compiles a single expression that can use the names of scope, including those of its
// implementation part, as the full table is copied. Without a scope only host and standard names
// are known. Types made on the way and the text of locations belong to holder, so it has to
// outlive the returned routine.
std::unique_ptr<Routine> compileExpression(CoreState& core, const std::shared_ptr<CompiledUnit>& scope,
                                           CompiledUnit& holder, const QString& source) {
    ast::ExprPtr e = parseExpressionText(source, holder.name);
    if (scope) {
        holder.allNames = scope->allNames;
        holder.uses = scope->uses;
        // Used units are searched from the back, so at the front the scope comes last and does not
        // change which unit wins for a name.
        holder.uses.insert(holder.uses.begin(), scope); // keeps the scope alive
    }
    auto r = std::make_unique<Routine>();
    Compiler(core, holder).compileExpressionRoutine(*r, *e);
    return r;
}

} // namespace qz::script::detail
