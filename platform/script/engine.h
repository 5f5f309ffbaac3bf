// Internal parts of the interpreter shared by the compiler, the nodes and the standard
// routines: static types, frames, the run context, the executable node bases and the compiled
// units. Not for use outside platform/script.
#pragma once

#include "platform/script/ast.h"
#include "platform/script/host.h"
#include "platform/script/interpreter.h"
#include "platform/script/value.h"

#include <QHash>
#include <deque>
#include <memory>
#include <random>
#include <vector>

namespace qz::script::detail {

// ---- positions ---------------------------------------------------------------------------

struct SourceLoc {
    const QString* unit = nullptr; // the unit's name, owned by its CompiledUnit
    SourcePos pos;
};

// ---- static types ------------------------------------------------------------------------

struct TypeInfo {
    enum class Kind : quint8 {
        Variant,
        Integer,
        SmallInt,
        ShortInt,
        Byte,
        Word,
        Cardinal,
        Int64,
        Single,
        Double,
        Currency,
        Date,
        String,
        Char,
        Boolean,
        Object,    // cls: the script class, or nullptr for TObject
        Exception, // an exception object (E in "on E: Exception do")
        Array,     // low..high of elem
        DynArray,  // of elem
        Set,       // low..high ordinals
    };
    Kind kind = Kind::Variant;
    QString name;
    const HostClass* cls = nullptr;
    qint64 low = 0;
    qint64 high = -1;
    const TypeInfo* elem = nullptr;

    bool isOrdinal() const {
        return (kind >= Kind::Integer && kind <= Kind::Int64) || kind == Kind::Char || kind == Kind::Boolean;
    }
    bool isIntegerKind() const { return kind >= Kind::Integer && kind <= Kind::Int64; }
    bool isObjectKind() const { return kind == Kind::Object || kind == Kind::Exception; }
    bool isArray() const { return kind == Kind::Array || kind == Kind::DynArray; }
};

// Shared immutable descriptions of the simple types.
const TypeInfo* builtinType(TypeInfo::Kind kind);
// Integer, Double, ... by name (without case); nullptr when not a simple type name.
const TypeInfo* simpleTypeByName(const QString& name);

// ---- run-time flow -----------------------------------------------------------------------

enum class Flow : quint8 { Normal, Break, Continue, Exit };

class Ctx;
struct Routine;
struct CompiledUnit;

struct Frame {
    Value* slots = nullptr;
    Value** refs = nullptr; // var parameters
    Frame* outer = nullptr; // frame of the enclosing routine (nested routines)
    Ctx* ctx = nullptr;
    Flow flow = Flow::Normal;
};

// A script-level exception in flight. `object` holds the ExceptionObject.
struct ScriptException {
    Value object;
    SourceLoc loc;
    ExceptionObject* exception() const { return static_cast<ExceptionObject*>(object.own); }
};
// The depth limit, the budget or a stop request; scripts cannot catch it.
struct LimitException {
    QString message;
    SourceLoc loc;
};

[[noreturn]] void raiseScript(const QString& className, const QString& message, const SourceLoc& loc);
// The current exception (rtl::Exception, std::exception, ScriptException) as a ScriptException
// at `loc`; LimitException and ScriptError of Kind::Limit are rethrown unchanged.
ScriptException currentAsScriptException(const SourceLoc* loc);

// ---- values: conversions shared by nodes and routines ------------------------------------

inline void assignVariant(Variant& dst, Variant&& src) noexcept {
    dst.~Variant();
    new (&dst) Variant(std::move(src));
}
inline void assignValue(Value& dst, Value&& src) noexcept {
    dst = std::move(src);
}

// The default value of a variable of type t (0, '', False, nil, a fresh fixed array ...).
Value defaultValue(const TypeInfo* t);
// Largest dynamic array SetLength makes; beyond, a script gets EOutOfMemory.
constexpr qint64 kMaxArrayLength = qint64(1) << 24;
// A new empty array of elements of type t (nullptr: Variant), packed where t allows it.
ScriptArray* newArray(qint64 low, bool fixed, const TypeInfo* t);
// Converts a value for a variable of type t (copies fixed arrays, builds sets ...).
void coerceInto(Value& dst, Value&& src, const TypeInfo* t, const SourceLoc& loc);
inline bool needsCoercion(const TypeInfo* t, const Variant& v) {
    switch (t->kind) {
    case TypeInfo::Kind::Variant:
        return false;
    case TypeInfo::Kind::Integer:
        return v.kind() != Variant::Kind::Integer;
    case TypeInfo::Kind::Double:
        return v.kind() != Variant::Kind::Double;
    case TypeInfo::Kind::String:
        return v.kind() != Variant::Kind::String;
    case TypeInfo::Kind::Boolean:
        return v.kind() != Variant::Kind::Boolean;
    default:
        return true;
    }
}
inline void storeTyped(Value& dst, Value&& src, const TypeInfo* t, const SourceLoc& loc) {
    if (!needsCoercion(t, src.v))
        assignValue(dst, std::move(src));
    else
        coerceInto(dst, std::move(src), t, loc);
}

// Ordinal value of an Integer, Boolean or one-character text (for sets, case, for loops).
bool ordinalOf(const Variant& v, qint64& out);

// ---- the run context ---------------------------------------------------------------------

class CoreState;

// One run: created by run(), call(), evaluate() and by event handlers.
class Ctx {
public:
    Ctx(CoreState& core, Interpreter& interpreter);
    ~Ctx();
    Ctx(const Ctx&) = delete;
    Ctx& operator=(const Ctx&) = delete;

    CoreState& core;
    Interpreter& interpreter;
    const SourceLoc* loc = nullptr;        // the statement or call being executed
    std::vector<ScriptException> handling; // exceptions whose handlers run (for "raise;")

    // One loop turn or call; checks the budget every few thousand ticks.
    [[gnu::always_inline]] void tick() {
        if (--ticks_ < 0 || stop_->load(std::memory_order_relaxed)) slowTick();
    }
    [[gnu::always_inline]] void enterCall(const SourceLoc& at) {
        char probe;
        if (++*depth_ > maxDepth_ || &probe < stackLimit_) depthExceeded(at);
        tick();
    }
    void leaveCall() { --*depth_; }

    // Frame storage, used last-in first-out; the slots come Empty and are emptied on release.
    // Blocks are taken from the top of the current chunk; a block that does not fit starts the
    // next chunk, so slots never move while frames point at them.
    Value* allocSlots(int n) {
        if (n <= 0) return nullptr;
        // Compared in bytes: no pointer arithmetic before the first chunk (both are null).
        if (size_t(reinterpret_cast<char*>(limit_) - reinterpret_cast<char*>(top_)) >=
            size_t(n) * sizeof(Value)) {
            Value* p = top_;
            top_ += n;
            return p;
        }
        return allocSlotsSlow(n);
    }
    [[gnu::always_inline]] void releaseSlots(Value* slots, int n) {
        if (n <= 0) return;
        for (int i = 0; i < n; ++i)
            slots[i].clear();
        top_ = slots;
        if (top_ == base_ && chunk_ > 0) popChunk();
    }

    // releaseSlots for slots known to hold only plain values without an owner.
    void releasePlainSlots(Value* slots, int n) {
        for (int i = 0; i < n; ++i)
            new (&slots[i].v) Variant();
        top_ = slots;
        if (top_ == base_ && chunk_ > 0) popChunk();
    }

    [[noreturn]] void depthExceeded(const SourceLoc& at);

private:
    void slowTick();
    Value* allocSlotsSlow(int n);
    const std::atomic<bool>* stop_;
    int* depth_;
    int maxDepth_;
    const char* stackLimit_;
    qint64 ticks_ = 0;
    qint64 stepsLeft_ = 0; // beyond ticks_, when maxSteps is set
    bool stepLimited_ = false;
    qint64 deadlineMs_ = 0;
    void popChunk();
    struct Chunk {
        std::unique_ptr<Value[]> slots;
        int cap = 0;
        Value* savedTop = nullptr; // the top of the chunk below when this one was started
    };
    std::vector<Chunk> chunks_;
    int chunk_ = -1;
    Value* base_ = nullptr; // the current chunk: its first slot, the next free one, its end
    Value* top_ = nullptr;
    Value* limit_ = nullptr;
};

// ---- executable nodes --------------------------------------------------------------------

struct Expr {
    SourceLoc loc;
    const TypeInfo* type = nullptr; // static type; Variant when unknown

    virtual ~Expr() = default;
    virtual Value eval(Frame& f) = 0;
    virtual bool evalBool(Frame& f);
    // Variables: the slot itself (no copy); nullptr for other expressions.
    virtual Value* address(Frame&) { return nullptr; }
    virtual bool isAddressable() const { return false; }
    virtual bool isAssignable() const { return isAddressable(); }
    // Stores a value (with the conversion to the target's type).
    virtual void store(Frame& f, Value&& v);
    // A value known at compile time.
    virtual bool isConstant() const { return false; }
    // Plain variables (locals, parameters, globals): their slot, which never moves.
    virtual Value* slotRef(Frame&) { return nullptr; }
    // Reads without copying where possible: a variable's slot, else `tmp` filled by eval.
    const Value& peek(Frame& f, Value& tmp) {
        if (Value* p = slotRef(f)) return *p;
        assignValue(tmp, eval(f));
        return tmp;
    }
    // Integer fast path: true with the value when it is an integer (wide: of kind Int64).
    // Only side-effect-free nodes (pure) answer, so a caller that gets false may evaluate the
    // node again the generic way.
    virtual bool evalInt(Frame&, qint64&, bool&) { return false; }
    // Any node, evaluated exactly once: true with the value when it is an integer (as
    // evalInt), else false with the value in `other`. Calls and operators on them answer
    // without making a Value for an integer result.
    virtual bool evalIntOr(Frame& f, qint64& out, bool& wide, Value& other);
    bool pure = false; // no side effects: variables, constants and operators on them
};
using ExprPtr = std::unique_ptr<Expr>;

struct Stmt {
    SourceLoc loc;
    virtual ~Stmt() = default;
    virtual void exec(Frame& f) = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;

// ---- compiled code -----------------------------------------------------------------------

class RoutineRefObject;

struct Routine {
    QString name;
    SourceLoc loc;
    CompiledUnit* unit = nullptr;
    bool isFunction = false;
    bool defined = false;
    int level = 1; // 1: unit level; nested routines count up
    struct Param {
        QString name;
        ast::ParamMode mode = ast::ParamMode::Value;
        const TypeInfo* type = nullptr; // Variant when untyped
        bool byRef = false;
        int index = 0; // slot, or ref index when byRef
        bool hasDefault = false;
        Value defaultValue;
        // "a: array of T" by value: the callee works on its own copy of the array.
        bool copiesArray = false;
    };
    std::vector<Param> params;
    const TypeInfo* resultType = nullptr;
    int resultSlot = -1;
    int slotCount = 0;
    int refCount = 0;
    std::vector<const TypeInfo*> slotTypes; // defaults are made from these at each call
    std::vector<int> freshSlots;            // slots whose default must be built per call
    // Slots that do not start Empty (typed locals); frames come Empty from Ctx::allocSlots.
    std::vector<std::pair<int, Value>> initSlots;
    bool initsLocals = false; // initSlots or freshSlots not empty
    // Its slots hold nothing but Integers (or Empty) when it returns: emptied without checks.
    bool plainFrame = false;
    // A function whose whole body is Result := x op y (+ - * div mod) on its Integer
    // parameters and integer constants: a call with integer arguments works the result out
    // from them, without a frame, while the operation gives an integer.
    struct Leaf {
        bool set = false;
        ast::Op op = ast::Op::Add;
        int left = -1, right = -1; // the operand's parameter position; -1: the constant
        qint64 leftConst = 0, rightConst = 0;
    };
    Leaf leaf;
    bool compiled = false; // its body is compiled: leaf is final
    StmtPtr body;
    std::unique_ptr<RoutineRefObject> refObject; // for @Routine, made on demand
    const ast::Routine* syntax = nullptr;        // only while its unit is compiled

    int newSlot(const TypeInfo* t) {
        slotTypes.push_back(t);
        return slotCount++;
    }
};

// A routine as a value (`@Proc`, or a procedure name assigned to an event).
class RoutineRefObject : public QObject {
    Q_OBJECT
public:
    explicit RoutineRefObject(Routine* routine) : routine(routine) {}
    Routine* routine;
};

struct Symbol {
    enum class Kind { None, Local, Global, Const, Routine, Type, Unit, HostUnit };
    Kind kind = Kind::None;
    const TypeInfo* type = nullptr;
    int level = 0;
    int index = 0;
    bool byRef = false;
    Value* global = nullptr;
    Value constant;
    Routine* routine = nullptr;
    CompiledUnit* unit = nullptr;
    QString hostUnit;
};

struct CompiledUnit : std::enable_shared_from_this<CompiledUnit> {
    QString name; // as written in the heading, or the name given for a text without one
    bool isUnit = false;
    std::shared_ptr<const HostLibrary> library;
    std::vector<std::shared_ptr<CompiledUnit>> uses; // script units, in uses order
    QHash<QString, Symbol> interfaceNames;           // lower-case; what users of the unit see
    QHash<QString, Symbol> allNames;                 // lower-case; the unit's own scope
    std::unique_ptr<Value[]> globals;
    std::vector<const TypeInfo*> globalTypes; // one per global, for a reset to the defaults
    int globalCount = 0;
    std::deque<Routine> routines;
    std::deque<TypeInfo> types; // array, set and class types made for this unit
    Routine init;               // global initializers and the initialization part
    Routine mainBlock;          // a program's main block
    bool hasMain = false;
    bool initialized = false;
    bool initializing = false;
};

// ---- the interpreter's state -------------------------------------------------------------

class CoreState : public std::enable_shared_from_this<CoreState> {
public:
    explicit CoreState(std::shared_ptr<const HostLibrary> library);

    std::shared_ptr<const HostLibrary> library;
    Interpreter::UnitSourceHook unitSource;
    Interpreter::UnknownNameHook unknownName;
    Interpreter::UnknownNameSetHook unknownNameSet;
    Interpreter::MessageHook message;
    Limits limits;
    std::atomic<bool> stopRequested{false};
    int depth = 0;      // script calls active, over all runs of this interpreter
    int activeRuns = 0; // runs active
    // Counts resets of the run state; event handlers made before a reset are dead after it.
    quint64 epoch = 0;
    std::mt19937 random;

    QHash<QString, std::shared_ptr<CompiledUnit>> units; // lower-case name -> compiled unit
    QHash<QString, bool> compilingUnits;                 // guard against circular uses
    std::shared_ptr<CompiledUnit> main;
    Interpreter* owner = nullptr;
};

// Runs `body` as an outermost or nested run: a fresh Ctx, and every error turned into a
// ScriptError with its unit, line and column.
Variant runGuarded(CoreState& core, Interpreter& interpreter, const std::function<Value(Ctx&)>& body);

// Compiles a whole text (its used units through the hooks). Raises ScriptError.
std::shared_ptr<CompiledUnit> compileModule(CoreState& core, const QString& source, const QString& unitName);
// Compiles one expression as the body of a function in the scope of `scope` (may be null).
std::unique_ptr<Routine> compileExpression(CoreState& core, const std::shared_ptr<CompiledUnit>& scope,
                                           CompiledUnit& holder, const QString& source);

// Runs a routine of level 1 with the arguments (var parameters written back). The caller has
// set up the Ctx.
Value invokeRoutine(Ctx& ctx, Routine& routine, QList<Variant>* args, const QList<Variant>* constArgs);
// Runs the initialization of a unit and of the units it uses, once.
void initializeUnit(Ctx& ctx, CompiledUnit& unit);

// A handler object for host events.
ScriptHandlerPtr makeHandler(CoreState& core, Routine* routine);
// The handler for a value that holds a routine reference; nullptr for nil or Empty. Raises for
// other values.
ScriptHandlerPtr handlerFromValue(CoreState& core, const Variant& value, const SourceLoc& loc);

// ---- standard routines -------------------------------------------------------------------

struct BuiltinCall {
    Frame& frame;
    Value* args;  // evaluated arguments; empty for var parameters
    Value** refs; // var parameters: the variables; nullptr for others
    int count;
    const SourceLoc& loc;
    const TypeInfo* const* argTypes; // static types of the arguments
    Ctx& ctx() const { return *frame.ctx; }
    // The argument's value: for var parameters the variable's.
    const Value& at(int i) const { return refs[i] ? *refs[i] : args[i]; }
};
using BuiltinFn = Value (*)(BuiltinCall&);

struct Builtin {
    const char* name;
    BuiltinFn fn;
    int minArgs;
    int maxArgs;
    quint32 varMask; // var parameters
    bool pure;       // may be folded when all arguments are constant
    TypeInfo::Kind result;
};
const Builtin* findBuiltin(const QString& name);
// Standard constants (MaxInt, varInteger, rfReplaceAll ...); false when unknown.
bool findBuiltinConstant(const QString& name, Value& value);

} // namespace qz::script::detail
