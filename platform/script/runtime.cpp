// Run-time support of the executable nodes: types and conversions, operators on values,
// exceptions, frames and the budget.
#include "platform/script/nodes.h"

#include "platform/rtl/exceptions.h"

#include <QMetaProperty>
#include <algorithm>
#include <chrono>
#include <new>
#include <pthread.h>

namespace qz::script {

// Converts, combines, indexes and stores script values while a program runs, and charges each run
// against its limits. A Value pairs a Variant with an optional counted object that holds an array
// or set, so operators and indexing look at that object before they fall back on plain Variant
// rules. coerceInto shapes a value for its declared type, and packed arrays depend on it yielding
// one Variant kind per element type. Errors meant for script handlers travel as ScriptException,
// while limit errors pass through the conversion unchanged. Ctx keeps the step budget and the slot
// stack of one run, but shares the stop flag and call depth with other runs on the same CoreState.
void Value::release(ScriptObject* o) {
    // The count lives in the object, so the release that brings it to zero destroys it; o must not
    // be used after this call.
    if (--o->scriptRefs == 0) delete o;
}

} // namespace qz::script

namespace qz::script::detail {

using K = TypeInfo::Kind;
using VK = Variant::Kind;

// ---- types --------------------------------------------------------------------------------

namespace {

// One descriptor per kind, indexed by the kind's own number. The names follow the order of the
// enum up to Set, so a kind inserted in the middle needs its name at the same position or all
// later names shift.
struct BuiltinTypes {
    TypeInfo t[int(K::Set) + 1];
    BuiltinTypes() {
        static const char* const names[] = {"Variant",  "Integer",   "SmallInt", "ShortInt", "Byte",
                                            "Word",     "Cardinal",  "Int64",    "Single",   "Double",
                                            "Currency", "TDateTime", "string",   "Char",     "Boolean",
                                            "TObject",  "Exception", "array",    "array",    "set"};
        for (int i = 0; i <= int(K::Set); ++i) {
            t[i].kind = K(i);
            t[i].name = QString::fromLatin1(names[i]);
        }
    }
};

const BuiltinTypes& builtinTypes() {
    // Built on first use and then kept for the rest of the process, so descriptor addresses stay
    // valid and coerceInto can compare element types by pointer.
    static const BuiltinTypes types;
    return types;
}

struct TypeName {
    const char* name;
    K kind;
};
// Spellings must be lower case, because the lookup lowers the name before comparing. Several names
// may share a kind: longword and dword both give Cardinal, and extended is held as a Double.
constexpr TypeName kTypeNames[] = {
    {"variant", K::Variant},
    {"olevariant", K::Variant},
    {"integer", K::Integer},
    {"longint", K::Integer},
    {"nativeint", K::Integer},
    {"smallint", K::SmallInt},
    {"shortint", K::ShortInt},
    {"byte", K::Byte},
    {"word", K::Word},
    {"cardinal", K::Cardinal},
    {"longword", K::Cardinal},
    {"dword", K::Cardinal},
    {"nativeuint", K::Cardinal},
    {"int64", K::Int64},
    {"uint64", K::Int64},
    {"single", K::Single},
    {"double", K::Double},
    {"extended", K::Double},
    {"real", K::Double},
    {"real48", K::Double},
    {"comp", K::Double},
    {"currency", K::Currency},
    {"tdatetime", K::Date},
    {"tdate", K::Date},
    {"ttime", K::Date},
    {"string", K::String},
    {"ansistring", K::String},
    {"widestring", K::String},
    {"unicodestring", K::String},
    {"shortstring", K::String},
    {"char", K::Char},
    {"ansichar", K::Char},
    {"widechar", K::Char},
    {"boolean", K::Boolean},
    {"bytebool", K::Boolean},
    {"wordbool", K::Boolean},
    {"longbool", K::Boolean},
    {"tobject", K::Object},
    {"exception", K::Exception},
};

} // namespace

// The result points into the shared table; callers keep the pointer but must not free it.
const TypeInfo* builtinType(K kind) {
    return &builtinTypes().t[int(kind)];
}

// Null tells the caller that the name is no simple built-in type. Array and set types have no
// entry, since they need bounds or an element type as well.
const TypeInfo* simpleTypeByName(const QString& name) {
    const QString l = name.toLower();
    for (const auto& t : kTypeNames)
        if (l == QLatin1String(t.name)) return builtinType(t.kind);
    return nullptr;
}

// ---- exceptions ---------------------------------------------------------------------------

void raiseScript(const QString& className, const QString& message, const SourceLoc& loc) {
    // The new object goes straight into a counted Value, so it lives as long as some copy of the
    // exception holds it and needs no explicit delete.
    throw ScriptException{Value::owning(new ExceptionObject(className, message)), loc};
}

// Does not return. Functions such as objectOf end with this call in place of a return statement.
void fail(const QString& message, const SourceLoc& loc, const char* cls) {
    raiseScript(QString::fromLatin1(cls), message, loc);
}

// Must be called from inside a catch block: it rethrows the exception being handled to find its
// type, and a bare throw with none active ends the process. Without loc the result carries a
// default location.
ScriptException currentAsScriptException(const SourceLoc* loc) {
    const SourceLoc at = loc ? *loc : SourceLoc{};
    auto make = [&](const QString& cls, const QString& msg) {
        return ScriptException{Value::owning(new ExceptionObject(cls, msg)), at};
    };
    try {
        throw;
    } catch (ScriptException& e) {
        // Already in script form, so it keeps the location of the original raise and ignores loc.
        return e;
    } catch (LimitException&) {
        // Leaves as an exception rather than a result, so the caller gets nothing that it could
        // hand to a script's handler.
        throw;
    } catch (ScriptError& e) {
        // A limit reported as ScriptError gets the same treatment as LimitException; the other
        // kinds become catchable objects.
        if (e.kind() == ScriptError::Kind::Limit) throw;
        return make(e.kind() == ScriptError::Kind::Syntax ? e.className() : e.exceptionClass(), e.message());
    } catch (qz::rtl::Exception& e) {
        return make(e.className(), e.message());
    } catch (std::bad_alloc&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take it and lose the specific class name.
        return make(QStringLiteral("EOutOfMemory"), QStringLiteral("Out of memory"));
    } catch (std::exception& e) {
        return make(QStringLiteral("Exception"), qz::rtl::messageOf(e));
    } catch (...) {
        return make(QStringLiteral("Exception"), QStringLiteral("Unknown error"));
    }
}

// ---- conversions --------------------------------------------------------------------------

bool ordinalOf(const Variant& v, qint64& out) {
    // Accepts integers, booleans and one-character text; fractions, dates and objects are refused.
    // On false, out is left untouched, so callers must test the result before using it.
    switch (v.kind()) {
    case VK::SmallInt:
    case VK::Integer:
    case VK::Int64:
        out = v.toInt64();
        return true;
    case VK::Boolean:
        out = v.toBool() ? 1 : 0;
        return true;
    case VK::String:
        // There is no separate Variant kind for characters, so a string of length one stands for
        // its code: 'A' gives 65, while '' and 'AB' are not ordinal.
        if (v.stringRef().size() == 1) {
            out = v.stringRef().at(0).unicode();
            return true;
        }
        return false;
    default:
        return false;
    }
}

namespace {

qint64 toInt64Wrap(const Variant& v) {
    return v.toInt64();
}
// An Int64 is cut to its low 32 bits instead of being range checked: 4294967297 becomes 1 and
// 2147483648 becomes -2147483648. Other kinds follow the Variant's own conversion rules.
int toInt32Wrap(const Variant& v) {
    if (v.kind() == VK::Int64)
        return static_cast<int>(static_cast<quint32>(static_cast<quint64>(v.toInt64())));
    return v.toInt();
}

ScriptArray* asArray(const Value& v) {
    return arrayOf(v);
}
// Null both for a value that owns no object and for one whose object is of another type, so it
// doubles as the type test.
ScriptSet* asSet(const Value& v) {
    return v.own && v.own->type == ScriptObject::Type::Set ? static_cast<ScriptSet*>(v.own) : nullptr;
}

Value makeSetFromArray(const ScriptArray& a, const SourceLoc& loc) {
    auto* s = new ScriptSet;
    // Ownership is taken before the loop so that a failing element frees the half-filled set.
    Value r = Value::owning(s);
    for (size_t i = 0; i < size_t(a.length()); ++i) {
        const Value e = a.get(i);
        qint64 o;
        if (!ordinalOf(e.v, o)) fail(QStringLiteral("Ordinal type required"), loc);
        // Checked before the cast, since a negative number would turn into a huge index and bitset
        // would throw its own exception instead of ERangeError.
        if (o < 0 || o > ScriptSet::kMaxElement)
            fail(QStringLiteral("Set element out of range: %1").arg(o), loc, "ERangeError");
        s->bits.set(size_t(o));
    }
    return r;
}

} // namespace

// The array comes back without an owner, so callers wrap it in a Value at once. Packing must agree
// with what coerceInto produces: a Byte is stored as an int, hence Integer, and a Cardinal as a
// qint64, hence Int64. A null type is treated like Variant and stays unpacked.
ScriptArray* newArray(qint64 low, bool fixed, const TypeInfo* t) {
    auto* a = new ScriptArray(low, fixed);
    a->elementType = t;
    // The kinds whose values always have one Variant kind (see coerceInto).
    switch (t ? t->kind : K::Variant) {
    case K::Integer:
    case K::ShortInt:
    case K::Byte:
    case K::Word:
        a->pack(VK::Integer);
        break;
    case K::Cardinal:
    case K::Int64:
        a->pack(VK::Int64);
        break;
    case K::Double:
        a->pack(VK::Double);
        break;
    default:
        break;
    }
    return a;
}

// Each zero has the same Variant kind that coerceInto would store, so a fresh variable and an
// assigned one behave alike.
Value defaultValue(const TypeInfo* t) {
    switch (t->kind) {
    case K::Variant:
        return Value();
    case K::Integer:
    case K::ShortInt:
    case K::Byte:
    case K::Word:
        return Value(Variant(0));
    case K::SmallInt:
        return Value(Variant(short(0)));
    case K::Cardinal:
    case K::Int64:
        return Value(Variant(0LL));
    case K::Single:
        return Value(Variant(0.0f));
    case K::Double:
        return Value(Variant(0.0));
    case K::Currency:
        return Value(Variant(qz::rtl::Currency()));
    case K::Date:
        return Value(Variant::fromDate(0));
    case K::String:
    case K::Char:
        return Value(Variant(QString()));
    case K::Boolean:
        return Value(Variant(false));
    case K::Object:
    case K::Exception:
        // A typed nil rather than Empty, so the variable already counts as an object before its
        // first assignment.
        return Value(Variant(nullptr));
    case K::Array: {
        ScriptArray* a = newArray(t->low, true, t->elem);
        Value r = Value::owning(a);
        // Both bounds are included: array[-2..2] has 2 - (-2) + 1 = 5 elements.
        const size_t n = size_t(t->high - t->low + 1);
        if (a->isPacked()) {
            // Packed elements are plain numbers, so one value can fill them all.
            a->resize(n, defaultValue(t->elem));
            return r;
        }
        a->reserve(n);
        // The default is built anew on each pass because an element may itself be an array;
        // repeating one Value would make all rows share the same storage.
        for (size_t i = 0; i < n; ++i)
            a->append(defaultValue(t->elem));
        return r;
    }
    case K::DynArray:
    // Both start as Empty, which the set operators and the in test read as having no elements.
    case K::Set:
        return Value();
    }
    return Value();
}

void coerceInto(Value& dst, Value&& src, const TypeInfo* t, const SourceLoc& loc) {
    // v refers into src, so each branch must finish reading v before it moves src away.
    const Variant& v = src.v;
    switch (t->kind) {
    case K::Variant:
        assignValue(dst, std::move(src));
        return;
    case K::Integer:
        assignValue(dst, Value(Variant(toInt32Wrap(v))));
        return;
    case K::SmallInt:
        // Narrow integer types wrap instead of failing: here 40000 becomes -25536. Likewise 200
        // becomes -56 as ShortInt, 300 becomes 44 as Byte and 70000 becomes 4464 as Word.
        assignValue(dst, Value(Variant(short(toInt32Wrap(v)))));
        return;
    case K::ShortInt:
        assignValue(dst, Value(Variant(int(qint8(toInt32Wrap(v))))));
        return;
    case K::Byte:
        assignValue(dst, Value(Variant(int(quint8(toInt32Wrap(v))))));
        return;
    case K::Word:
        assignValue(dst, Value(Variant(int(quint16(toInt32Wrap(v))))));
        return;
    case K::Cardinal:
        // Goes through 64 bits so the upper half of the unsigned range survives: 4294967295 stays
        // as it is, and -1 becomes 4294967295.
        assignValue(dst, Value(Variant(qint64(quint32(toInt64Wrap(v))))));
        return;
    case K::Int64:
        assignValue(dst, Value(Variant(static_cast<long long>(v.toInt64()))));
        return;
    case K::Single:
        assignValue(dst, Value(Variant(float(v.toDouble()))));
        return;
    case K::Double:
        assignValue(dst, Value(Variant(v.toDouble())));
        return;
    case K::Currency:
        assignValue(dst, Value(Variant(v.toCurrency())));
        return;
    case K::Date:
        assignValue(dst, Value(Variant::fromDate(v.toDateTime())));
        return;
    case K::String:
        assignValue(dst, Value(Variant(v.toString())));
        return;
    case K::Char: {
        const QString s = v.toString();
        // A character is held as text of at most one character: 'abc' is cut to 'a', and empty
        // text stays empty.
        assignValue(dst, Value(Variant(s.left(1))));
        return;
    }
    case K::Boolean:
        assignValue(dst, Value(Variant(v.toBool())));
        return;
    case K::Object:
    case K::Exception:
        if (v.isObject()) {
            // The whole Value is moved, not just its Variant, so a counted object keeps its owner.
            assignValue(dst, std::move(src));
            return;
        }
        (void)v.toObject(); // raises the conversion error for numbers and text
        assignValue(dst, Value(Variant(nullptr)));
        return;
    case K::Array: {
        if (v.isEmptyOrNull()) {
            assignValue(dst, defaultValue(t));
            return;
        }
        ScriptArray* a = asArray(src);
        // Just the length is compared, not the bounds: an array[0..4] fits an array[1..5], and
        // elements are matched by position, 0 going to 1.
        if (!a || a->length() != t->high - t->low + 1)
            fail(QStringLiteral("Incompatible types: array[%1..%2] expected").arg(t->low).arg(t->high), loc);
        // Fixed arrays are values: assignment copies them, so later writes to one do not show in
        // the other. Nested fixed arrays are copied too, through the recursive call.
        ScriptArray* copy = newArray(t->low, true, t->elem);
        Value r = Value::owning(copy);
        const size_t n = size_t(a->length());
        copy->reserve(n);
        for (size_t i = 0; i < n; ++i) {
            Value e;
            coerceInto(e, a->get(i), t->elem, loc);
            copy->append(std::move(e));
        }
        assignValue(dst, std::move(r));
        return;
    }
    case K::DynArray: {
        if (v.isEmptyOrNull()) {
            assignValue(dst, Value());
            return;
        }
        ScriptArray* a = asArray(src);
        if (!a) fail(QStringLiteral("Incompatible types: array expected"), loc);
        // A dynamic array is copied when the source is fixed or holds another element type. Types
        // are compared by address, so equal-looking but separate descriptors also lead to a copy.
        // With Variant as the target element type, a dynamic source of any element type is
        // accepted as it is.
        if (a->isFixed() || (a->elementType != t->elem && t->elem->kind != K::Variant)) {
            ScriptArray* copy = newArray(0, false, t->elem);
            Value r = Value::owning(copy);
            const size_t n = size_t(a->length());
            copy->reserve(n);
            for (size_t i = 0; i < n; ++i) {
                Value e;
                storeTyped(e, a->get(i), t->elem, loc);
                copy->append(std::move(e));
            }
            assignValue(dst, std::move(r));
            return;
        }
        // Here both variables refer to the same array, so an element written through one is seen
        // through the other.
        assignValue(dst, std::move(src));
        return;
    }
    case K::Set: {
        // An existing set is passed on as the same object, and Empty or Null is stored unchanged;
        // just an array literal has to be rebuilt as bits.
        if (v.isEmptyOrNull() || asSet(src)) {
            assignValue(dst, std::move(src));
            return;
        }
        if (ScriptArray* a = asArray(src)) {
            assignValue(dst, makeSetFromArray(*a, loc));
            return;
        }
        fail(QStringLiteral("Incompatible types: set expected"), loc);
    }
    }
}

// ---- operators ----------------------------------------------------------------------------

namespace {

Variant::Op variantOp(ast::Op op) {
    switch (op) {
    case ast::Op::Add:
        return Variant::Op::Add;
    case ast::Op::Sub:
        return Variant::Op::Subtract;
    case ast::Op::Mul:
        return Variant::Op::Multiply;
    case ast::Op::FDiv:
        return Variant::Op::Divide;
    case ast::Op::IDiv:
        return Variant::Op::IntDivide;
    case ast::Op::Mod:
        return Variant::Op::Modulus;
    case ast::Op::And:
        return Variant::Op::And;
    case ast::Op::Or:
        return Variant::Op::Or;
    case ast::Op::Xor:
        return Variant::Op::Xor;
    case ast::Op::Shl:
        return Variant::Op::Shl;
    // Everything not listed above ends up as a right shift, so callers must pass arithmetic,
    // logical or shift operators and keep comparisons out.
    default:
        return Variant::Op::Shr;
    }
}

// A set operand: a set, a literal array (converted), or Empty (the empty set).
bool setOperand(const Value& v, std::bitset<ScriptSet::kMaxElement + 1>& bits) {
    // Tested before the owned object, so a Value that holds an array or set must not have an Empty
    // Variant.
    if (v.v.isEmpty()) {
        bits.reset();
        return true;
    }
    if (ScriptSet* s = asSet(v)) {
        bits = s->bits;
        return true;
    }
    if (ScriptArray* a = asArray(v)) {
        bits.reset();
        for (size_t i = 0; i < size_t(a->length()); ++i) {
            const Value e = a->get(i);
            qint64 o;
            // Returns false where makeSetFromArray raises, which lets the caller try the plain
            // Variant operator. The bits may be partly filled by then and count for nothing unless
            // the result is true.
            if (!ordinalOf(e.v, o) || o < 0 || o > ScriptSet::kMaxElement) return false;
            bits.set(size_t(o));
        }
        return true;
    }
    return false;
}

// Empty is not composite by itself: Empty + [1] is a set union, but Empty + Empty is left to the
// Variant rules.
bool isComposite(const Value& v) {
    return v.own && (asSet(v) || asArray(v));
}

} // namespace

Value binaryOp(ast::Op op, const Value& a, const Value& b) {
    // These three operators mean union, difference and intersection here: with [1,2] and [2,3]
    // they give [1,2,3], [1] and [2]. If either side cannot be read as a set, the operation falls
    // through to Variant::binary.
    if ((isComposite(a) || isComposite(b)) &&
        (op == ast::Op::Add || op == ast::Op::Sub || op == ast::Op::Mul)) {
        std::bitset<ScriptSet::kMaxElement + 1> x, y;
        if (setOperand(a, x) && setOperand(b, y)) {
            auto* s = new ScriptSet;
            Value r = Value::owning(s);
            if (op == ast::Op::Add)
                s->bits = x | y;
            else if (op == ast::Op::Sub)
                s->bits = x & ~y;
            else
                s->bits = x & y;
            return r;
        }
    }
    return Value(Variant::binary(variantOp(op), a.v, b.v));
}

bool compareOp(ast::Op op, const Value& a, const Value& b) {
    if (isComposite(a) || isComposite(b)) {
        std::bitset<ScriptSet::kMaxElement + 1> x, y;
        if (setOperand(a, x) && setOperand(b, y)) {
            switch (op) {
            case ast::Op::Eq:
                return x == y;
            case ast::Op::Ne:
                return x != y;
            case ast::Op::Le:
                // Less-or-equal means subset: nothing in x may lie outside y. [1] <= [1,2] holds,
                // and [1,3] <= [1,2] fails because 3 is left over.
                return (x & ~y).none();
            case ast::Op::Ge:
                return (y & ~x).none();
            default:
                // Sets have no strict order, so < and > raise instead of answering false.
                throw qz::rtl::EVariantError(qz::rtl::msg::invalidVarOp());
            }
        }
    }
    // Each test below names the orders it accepts. Should compare report anything but Less, Equal
    // or Greater, then Ne is true and the other operators are false.
    const Variant::Order o = Variant::compare(a.v, b.v);
    switch (op) {
    case ast::Op::Eq:
        return o == Variant::Order::Equal;
    case ast::Op::Ne:
        return o != Variant::Order::Equal;
    case ast::Op::Lt:
        return o == Variant::Order::Less;
    case ast::Op::Gt:
        return o == Variant::Order::Greater;
    case ast::Op::Le:
        return o == Variant::Order::Less || o == Variant::Order::Equal;
    default:
        return o == Variant::Order::Greater || o == Variant::Order::Equal;
    }
}

Value unaryOp(ast::Op op, const Value& a) {
    switch (op) {
    case ast::Op::Neg:
        return Value(Variant::negate(a.v));
    case ast::Op::Not:
        return Value(Variant::logicalNot(a.v));
    default:
        // Unary plus turns text into a number, so +'5' gives 5.0. Numbers, Empty and Null come
        // back unchanged and keep their kind.
        if (!a.v.isNumeric() && !a.v.isEmptyOrNull()) return Value(Variant(a.v.toDouble()));
        return a;
    }
}

bool inOp(const Value& x, const Value& set) {
    // Nothing is a member of an empty set, and x is not even checked for being ordinal in this
    // case.
    if (set.v.isEmptyOrNull()) return false;
    if (ScriptSet* s = asSet(set)) {
        qint64 o;
        if (!ordinalOf(x.v, o)) throw qz::rtl::EVariantError(qz::rtl::msg::invalidVarOp());
        // A value outside the element range is simply not a member. The bounds come first because
        // bitset::test throws for an index beyond its size.
        return o >= 0 && o <= ScriptSet::kMaxElement && s->bits.test(size_t(o));
    }
    if (ScriptArray* a = asArray(set)) {
        // Arrays are searched by comparison, so text and fractions work as well and the element
        // range of sets does not apply: 'red' in ['red','blue'] is true.
        for (size_t i = 0; i < size_t(a->length()); ++i)
            if (Variant::compare(x.v, a->get(i).v) == Variant::Order::Equal) return true;
        return false;
    }
    throw qz::rtl::EVariantError(qz::rtl::msg::invalidVarOp());
}

// ---- objects and members ------------------------------------------------------------------

ScriptSet* setOf(const Value& v) {
    return asSet(v);
}

QList<Variant> openArrayArgs(const Value& v) {
    QList<Variant> out;
    // A single value is passed as a list of one and Empty as no arguments. The list takes the
    // Variants without their owners, so v must outlive its use when elements refer to counted
    // objects.
    if (ScriptArray* a = asArray(v)) {
        out.reserve(qsizetype(a->length()));
        for (size_t i = 0; i < size_t(a->length()); ++i)
            out.push_back(a->get(i).v);
    } else if (!v.v.isEmpty()) {
        out.push_back(v.v);
    }
    return out;
}

QObject* objectOf(const Value& v, const SourceLoc& loc) {
    if (v.v.isObject()) return v.v.toObject();
    // Empty and Null count as nil, so callers must be ready for a null result; numbers and text
    // raise an error instead.
    if (v.v.isEmptyOrNull()) return nullptr;
    fail(QStringLiteral("Object required, but %1 found").arg(v.v.typeName()), loc, "EInvalidCast");
}

bool isInstance(const HostLibrary& lib, QObject* obj, const HostClass* cls, const QString& exceptionClass) {
    if (!obj) return false;
    // A given exception class decides alone and cls is ignored. The test goes by class names in
    // the library, because script exceptions share one C++ type and differ by name.
    if (!exceptionClass.isEmpty()) {
        auto* e = qobject_cast<ExceptionObject*>(obj);
        return e && lib.exceptionInherits(e->className(), exceptionClass);
    }
    // With neither class given, any object that exists qualifies.
    if (!cls) return true;
    // Qt's inheritance is tried first; the library's own class tree then covers classes whose
    // relation the meta-objects do not show.
    if (cls->metaObject() && obj->metaObject()->inherits(cls->metaObject())) return true;
    const HostClass* own = lib.classOf(obj);
    return own && own->inheritsFrom(cls);
}

MemberRes resolveMember(const HostLibrary& lib, QObject* obj, const QString& lowerName,
                        const HostClass* staticClass, const HostMember* staticMember) {
    MemberRes r;
    if (obj) {
        // The object's actual class goes before the static one, so a member redefined in a derived
        // class wins. Names are matched as given, hence lowerName must already be lower case.
        if (const HostClass* cls = lib.classOf(obj)) {
            if (const HostMember* m = cls->findMember(lowerName)) {
                r.kind = MemberRes::Kind::Host;
                r.member = m;
                r.cls = cls;
                return r;
            }
        }
    }
    // Also reached when obj is null, so a Host result does not prove that there is an object to
    // call.
    if (staticMember) {
        r.kind = MemberRes::Kind::Host;
        r.member = staticMember;
        r.cls = staticClass;
        return r;
    }
    if (obj && qobject_cast<ExceptionObject*>(obj)) {
        if (lowerName == QLatin1String("message")) {
            r.kind = MemberRes::Kind::ExMessage;
            return r;
        }
        if (lowerName == QLatin1String("classname")) {
            r.kind = MemberRes::Kind::ExClassName;
            return r;
        }
    }
    // These built-in names come after the host members, so a class may supply its own version.
    // They resolve for a null obj too, leaving nil to be dealt with when the member is used.
    if (lowerName == QLatin1String("classname")) {
        r.kind = MemberRes::Kind::ClassName;
        return r;
    }
    if (lowerName == QLatin1String("free") || lowerName == QLatin1String("destroy")) {
        r.kind = MemberRes::Kind::Free;
        return r;
    }
    if (obj) {
        const QMetaObject* mo = obj->metaObject();
        // propertyCount includes inherited properties, and the stored index refers to that full
        // list. This linear search comes last so that registered members avoid its cost.
        for (int i = 0; i < mo->propertyCount(); ++i) {
            if (QLatin1String(mo->property(i).name()).compare(lowerName, Qt::CaseInsensitive) == 0) {
                r.kind = MemberRes::Kind::QtProperty;
                r.property = i;
                return r;
            }
        }
    }
    return r;
}

void rangeError(const ScriptArray& a, qint64 index, const SourceLoc& loc) {
    fail(QStringLiteral("Range check error: index %1 outside %2..%3").arg(index).arg(a.low()).arg(a.high()),
         loc, "ERangeError");
}

void storeElement(ScriptArray& a, qint64 index, Value&& v, const SourceLoc& loc) {
    const TypeInfo* t = a.elementType ? a.elementType : builtinType(K::Variant);
    // put takes a position from zero while at takes the script's index: with low 5, index 7 is
    // position 2. The caller must have checked the index against the bounds.
    const size_t k = size_t(index - a.low());
    if (!a.isPacked()) {
        storeTyped(*a.at(index), std::move(v), t, loc);
        return;
    }
    // A packed array has no Value slot to store into, so the conversion goes through a local Value
    // first.
    Value e;
    storeTyped(e, std::move(v), t, loc);
    a.put(k, std::move(e));
}

Value indexValue(Ctx& ctx, const Value& base, Value* indexes, int count, const SourceLoc& loc) {
    // Copying base keeps its array or object alive while the walk replaces cur step by step. With
    // a count of zero the copy itself is the result.
    Value cur = base;
    for (int k = 0; k < count; ++k) {
        if (ScriptArray* a = asArray(cur)) {
            qint64 i;
            // Characters and booleans may index an array: 'A' selects element 65. Other kinds,
            // such as a fraction, go through the Variant's integer conversion.
            if (!ordinalOf(indexes[k].v, i)) i = indexes[k].v.toInt64();
            if (!a->contains(i)) rangeError(*a, i, loc);
            // The element is taken out before cur lets go of the outer array, which may be the
            // last reference to it.
            Value next = a->get(size_t(i - a->low()));
            cur = std::move(next);
            continue;
        }
        if (cur.v.isString()) {
            const QString& s = cur.v.stringRef();
            // Text is indexed from 1, so in 'abc' index 1 is 'a' and the lookup below subtracts
            // one.
            const qint64 i = indexes[k].v.toInt64();
            if (i < 1 || i > s.size())
                fail(QStringLiteral("Range check error: character index %1 outside 1..%2")
                         .arg(i)
                         .arg(s.size()),
                     loc, "ERangeError");
            cur = Value(Variant(QString(s.at(qsizetype(i - 1)))));
            continue;
        }
        if (cur.v.isObject()) {
            QObject* obj = cur.v.toObject();
            if (!obj)
                fail(QStringLiteral("Access violation: indexing a nil object"), loc, "EAccessViolation");
            const HostClass* cls = ctx.core.library->classOf(obj);
            const HostMember* m = cls ? cls->defaultProperty() : nullptr;
            if (!m || !m->get) fail(QStringLiteral("Class has no default property"), loc);
            std::vector<Variant> args;
            // The default property receives all remaining indexes in one call, so for obj[2,3] it
            // sees both and the walk ends there.
            for (int j = k; j < count; ++j)
                args.push_back(indexes[j].v);
            HostCall call(ctx.interpreter, obj, cls, m->name, args.data(), int(args.size()));
            return Value(m->get(call));
        }
        fail(QStringLiteral("Array type required"), loc);
    }
    return cur;
}

void storeIndexed(Ctx& ctx, Value& base, Value* indexes, int count, Value&& v, const SourceLoc& loc) {
    // Walks by pointer, unlike indexValue, so the write reaches the caller's own storage and not a
    // copy.
    Value* cur = &base;
    for (int k = 0; k < count; ++k) {
        const bool last = k == count - 1;
        if (ScriptArray* a = asArray(*cur)) {
            qint64 i;
            if (!ordinalOf(indexes[k].v, i)) i = indexes[k].v.toInt64();
            if (!a->contains(i)) rangeError(*a, i, loc);
            if (last) {
                storeElement(*a, i, std::move(v), loc);
                return;
            }
            cur = a->at(i);
            continue;
        }
        // Text is accepted just at the last index, since a single character has nothing further to
        // index.
        if (cur->v.isString() && last) {
            const qint64 i = indexes[k].v.toInt64();
            // The slot is a variable of ours; its text is changed in place.
            QString& s = const_cast<QString&>(cur->v.stringRef());
            if (i < 1 || i > s.size())
                fail(QStringLiteral("Range check error: character index %1 outside 1..%2")
                         .arg(i)
                         .arg(s.size()),
                     loc, "ERangeError");
            const QString c = v.v.toString();
            // Writing through the non-const index detaches the text, so other strings that share
            // its buffer keep their old content. Of 'xy' just 'x' is stored, and empty text stores
            // a null character.
            s[qsizetype(i - 1)] = c.isEmpty() ? QChar() : c.at(0);
            return;
        }
        if (cur->v.isObject()) {
            QObject* obj = cur->v.toObject();
            if (!obj)
                fail(QStringLiteral("Access violation: indexing a nil object"), loc, "EAccessViolation");
            const HostClass* cls = ctx.core.library->classOf(obj);
            const HostMember* m = cls ? cls->defaultProperty() : nullptr;
            if (!m || !m->set) fail(QStringLiteral("Class has no writable default property"), loc);
            std::vector<Variant> args;
            for (int j = k; j < count; ++j)
                args.push_back(indexes[j].v);
            HostCall call(ctx.interpreter, obj, cls, m->name, args.data(), int(args.size()));
            m->set(call, v.v);
            return;
        }
        fail(QStringLiteral("Array type required"), loc);
    }
}

// ---- expressions: defaults ----------------------------------------------------------------

bool Expr::evalBool(Frame& f) {
    return eval(f).v.toBool();
}

void Expr::store(Frame&, Value&&) {
    // The default for nodes that are no variable, element or property; assignable nodes must
    // override it.
    fail(QStringLiteral("Left side cannot be assigned to"), loc);
}

// ---- run context --------------------------------------------------------------------------

namespace {

// Steps granted between two calls that check the stop flag, clock and step limit. A larger value
// costs less but reacts later.
constexpr qint64 kTickChunk = 4096;
constexpr int kSlotChunk = 256;

const char* threadStackLimit() {
    // Worked out once per thread, since each thread has its own stack and the query is too slow to
    // repeat for each run.
    thread_local const char* limit = [] {
        const char* result = nullptr;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void* addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && size > 0 && size < (size_t(1) << 30)) {
                // The stack grows down towards addr, so the limit lies this far above its lowest
                // address. An 8 MiB stack keeps 1 MiB in reserve and a 1 MiB stack keeps the 256
                // KiB minimum, leaving room for host calls and error handling.
                const size_t margin = std::max<size_t>(256 * 1024, size / 8);
                if (size > margin) result = static_cast<const char*>(addr) + margin;
            }
            pthread_attr_destroy(&attr);
        }
        char probe;
        // If the current position is already below the limit, the figures are of no use and the
        // limit is dropped, as it would reject the first call.
        if (result && result >= &probe) result = nullptr;
        return result;
    }();
    return limit;
}

qint64 monotonicMs() {
    // A steady clock, so changing the system time neither cuts a run short nor prolongs it.
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

Ctx::Ctx(CoreState& c, Interpreter& in) : core(c), interpreter(in) {
    // Just the outermost run clears the flag. A nested run that did so would wipe out a stop
    // request meant for the run around it.
    if (core.activeRuns++ == 0) core.stopRequested = false;
    stop_ = &core.stopRequested;
    // Depth is counted in the shared state, so nested runs add to the same total instead of each
    // starting from zero.
    depth_ = &core.depth;
    maxDepth_ = core.limits.maxCallDepth > 0 ? core.limits.maxCallDepth : 1000;
    stackLimit_ = threadStackLimit();
    ticks_ = kTickChunk;
    if (core.limits.maxSteps > 0) {
        stepLimited_ = true;
        // The first chunk is taken out of the budget at once: with 10000 steps, 4096 are ready and
        // 5904 remain. Later refills take 4096 and then 1808.
        ticks_ = std::min(kTickChunk, core.limits.maxSteps);
        stepsLeft_ = core.limits.maxSteps - ticks_;
    }
    // A deadline of zero stands for no time limit, which slowTick relies on.
    if (core.limits.timeLimitMs > 0) deadlineMs_ = monotonicMs() + core.limits.timeLimitMs;
}

Ctx::~Ctx() {
    --core.activeRuns;
}

// Runs when the current chunk of steps is used up, so a stop request or a passed deadline is
// noticed here and not at the exact step.
void Ctx::slowTick() {
    const SourceLoc at = loc ? *loc : SourceLoc{};
    if (core.stopRequested) throw LimitException{QStringLiteral("Script stopped by the host"), at};
    if (deadlineMs_ && monotonicMs() > deadlineMs_)
        throw LimitException{
            QStringLiteral("Script stopped: time limit of %1 ms exceeded").arg(core.limits.timeLimitMs), at};
    if (stepLimited_) {
        if (stepsLeft_ <= 0)
            throw LimitException{
                QStringLiteral("Script stopped: step limit of %1 exceeded").arg(core.limits.maxSteps), at};
        const qint64 refill = std::min(kTickChunk, stepsLeft_);
        stepsLeft_ -= refill;
        // One less than the refill, because the step that led here is paid for from the new chunk.
        ticks_ = refill - 1;
        return;
    }
    ticks_ = kTickChunk;
}

void Ctx::depthExceeded(const SourceLoc& at) {
    // The caller has already counted this level, and the throw skips its normal way out, so the
    // count is taken back here.
    --*depth_;
    throw LimitException{QStringLiteral("Stack overflow"), at};
}

Value* Ctx::allocSlotsSlow(int n) {
    // A frame larger than the usual chunk gets one of its own size: 300 slots give a chunk of 300,
    // and 10 slots give one of 256.
    const int cap = std::max(kSlotChunk, n);
    Value* below = top_;
    ++chunk_;
    if (size_t(chunk_) == chunks_.size()) {
        // Growing the vector moves the chunk records but not the slot arrays they own, so pointers
        // into lower frames stay valid.
        chunks_.push_back(Chunk{std::make_unique<Value[]>(size_t(cap)), cap, nullptr});
    } else if (chunks_[size_t(chunk_)].cap < n) {
        // Chunks above the current one hold no live frame, so one that is too small can be
        // replaced outright.
        chunks_[size_t(chunk_)].slots = std::make_unique<Value[]>(size_t(cap));
        chunks_[size_t(chunk_)].cap = cap;
    }
    Chunk& c = chunks_[size_t(chunk_)];
    // Remembers where the chunk below stopped, as its unused tail is skipped and popChunk must
    // resume at that point.
    c.savedTop = below;
    base_ = c.slots.get();
    limit_ = base_ + c.cap;
    top_ = base_ + n;
    return base_;
}

// The current chunk is empty again: back to the one below, where its first block left off.
void Ctx::popChunk() {
    // Read before the index moves down, since the mark is stored in the chunk being left. That
    // chunk stays allocated, so calls that keep crossing the boundary do not allocate each time.
    Value* below = chunks_[size_t(chunk_)].savedTop;
    --chunk_;
    Chunk& c = chunks_[size_t(chunk_)];
    base_ = c.slots.get();
    limit_ = base_ + c.cap;
    top_ = below;
}

} // namespace qz::script::detail
