// Values of the script engine. A script value is the run-time library's Variant; the few
// values that Variant cannot hold (arrays, sets, exception objects) are QObjects referenced by
// an Object Variant and kept alive by the owner pointer beside it. A host receives such an
// object as a plain Variant; it stays valid for the duration of the call.
#pragma once

#include "platform/rtl/variant.h"

#include <QObject>
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace qz::script {

using qz::rtl::Variant;
namespace detail {
struct TypeInfo;
}

// Base of the engine-made objects; Values count their references to it (one thread).
class ScriptObject : public QObject {
    Q_OBJECT
public:
    enum class Type : quint8 { Array, Set, Exception };
    explicit ScriptObject(Type type) : type(type) {}
    int scriptRefs = 0;
    const Type type; // which subclass: tells an array from a set without a cast
};

struct Value {
    Variant v;
    ScriptObject* own = nullptr; // set for engine-made objects: arrays, sets, exceptions

    Value() = default;
    explicit Value(int i) noexcept : v(i) {}
    explicit Value(long long i) noexcept : v(i) {}
    explicit Value(bool b) noexcept : v(b) {}
    Value(const Variant& value) : v(value) {}
    Value(Variant&& value) noexcept : v(std::move(value)) {}
    Value(const Value& o) : v(o.v), own(o.own) {
        if (own) ++own->scriptRefs;
    }
    Value(Value&& o) noexcept : v(std::move(o.v)), own(o.own) { o.own = nullptr; }
    Value& operator=(const Value& o) {
        if (this != &o) {
            Value copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    // The previous owner goes to `o`, which releases it when it ends (keeps this small).
    Value& operator=(Value&& o) noexcept {
        v.~Variant();
        new (&v) Variant(std::move(o.v));
        std::swap(own, o.own);
        return *this;
    }
    ~Value() {
        if (own) release(own);
    }
    // Takes ownership of an engine-made object.
    static Value owning(ScriptObject* object) {
        Value r;
        r.own = object;
        ++object->scriptRefs;
        r.v = Variant(static_cast<QObject*>(object));
        return r;
    }
    int useCount() const { return own ? own->scriptRefs : 0; }
    // Back to Empty.
    void clear() noexcept {
        v.~Variant();
        new (&v) Variant();
        if (own) dropOwner();
    }
    void dropOwner() {
        if (own) release(own);
        own = nullptr;
    }

private:
    static void release(ScriptObject* o); // deletes the object with its last reference
};

// The eight-byte elements of a packed array. Grown by realloc, which moves a large block by
// remapping its pages instead of copying them.
class PackedElements {
public:
    PackedElements() = default;
    PackedElements(const PackedElements&) = delete;
    PackedElements& operator=(const PackedElements&) = delete;
    ~PackedElements() { std::free(p_); }

    size_t size() const { return size_; }
    quint64& operator[](size_t k) { return p_[k]; }
    quint64 operator[](size_t k) const { return p_[k]; }
    // New elements are `fill`. Growing by one within the capacity, the usual step, is done
    // in place; other lengths out of line.
    [[gnu::always_inline]] void resize(size_t n, quint64 fill) {
        if (n == size_ + 1 && n <= cap_) [[likely]] {
            p_[size_] = fill;
            size_ = n;
            return;
        }
        resizeOther(n, fill);
    }
    void reserve(size_t n) {
        if (n > cap_) grow(n);
    }
    void assign(const quint64* from, size_t count) {
        if (count > cap_) grow(count);
        if (count) std::memcpy(p_, from, count * sizeof(quint64));
        size_ = count;
    }
    const quint64* data() const { return p_; }
    void release() {
        std::free(p_);
        p_ = nullptr;
        size_ = cap_ = 0;
    }

private:
    [[gnu::noinline]] void resizeOther(size_t n, quint64 fill) {
        if (n > cap_) grow(std::max(n, cap_ * 2));
        for (size_t k = size_; k < n; ++k)
            p_[k] = fill;
        size_ = n;
    }
    void grow(size_t cap) {
        void* p = std::realloc(p_, cap * sizeof(quint64));
        if (!p) throw std::bad_alloc();
        p_ = static_cast<quint64*>(p);
        cap_ = cap;
    }
    quint64* p_ = nullptr;
    size_t size_ = 0;
    size_t cap_ = 0;
};

// An array value: `array[a..b] of T` (fixed bounds, copied on assignment) or `array of T`
// (dynamic, shared by reference as on the Windows system; SetLength makes it unique).
//
// An array of Integer, Int64 or Double elements (whose values always have that one kind) is
// held packed: eight bytes an element instead of a Value. The first request for an element's
// Value in place (a var argument, a pointer kept by a caller) unpacks it for good, so such a
// pointer stays valid as for any other array.
class ScriptArray : public ScriptObject {
    Q_OBJECT
public:
    ScriptArray(qint64 low, bool fixed) : ScriptObject(Type::Array), low_(low), fixed_(fixed) {}

    qint64 low() const { return low_; }
    qint64 high() const { return low_ + length() - 1; }
    bool isFixed() const { return fixed_; }
    qint64 length() const { return packed_ ? qint64(raw_.size()) : qint64(items_.size()); }
    bool contains(qint64 index) const {
        const qint64 k = index - low_;
        return k >= 0 && k < length();
    }
    // Nullptr when the index is outside the bounds.
    Value* at(qint64 index) {
        if (!contains(index)) return nullptr;
        return &items()[size_t(index - low_)];
    }
    // The elements as Values, unpacked.
    std::vector<Value>& items() {
        if (packed_) unpack();
        return items_;
    }

    // The element at position k from 0 (within the length).
    Value get(size_t k) const {
        if (!packed_) return items_[k];
        switch (packedKind_) {
        case Variant::Kind::Integer:
            return Value(Variant(int(qint32(quint32(raw_[k])))));
        case Variant::Kind::Int64:
            return Value(Variant(static_cast<long long>(raw_[k])));
        default:
            return Value(Variant(std::bit_cast<double>(raw_[k])));
        }
    }
    // The element at position k as a machine integer, when it is one.
    [[gnu::always_inline]] bool getInt(size_t k, qint64& out, bool& wide) const {
        if (packed_) {
            if (packedKind_ == Variant::Kind::Integer) {
                out = qint32(quint32(raw_[k]));
                wide = false;
                return true;
            }
            if (packedKind_ == Variant::Kind::Int64) {
                out = qint64(raw_[k]);
                wide = true;
                return true;
            }
            return false;
        }
        const Variant& v = items_[k].v;
        if (v.kind() == Variant::Kind::Integer) {
            out = v.toInt();
            wide = false;
            return true;
        }
        if (v.kind() == Variant::Kind::Int64) {
            out = v.toInt64();
            wide = true;
            return true;
        }
        return false;
    }
    // Stores a value already converted to the element type at position k.
    void put(size_t k, Value&& v) {
        if (packed_ && v.v.kind() == packedKind_ && !v.own) {
            raw_[k] = payloadOf(v.v);
            return;
        }
        items()[k] = std::move(v);
    }
    // Stores an Integer element (the array's elements are Integers) at position k.
    [[gnu::always_inline]] void putInt(size_t k, qint32 x) {
        if (packed_ && packedKind_ == Variant::Kind::Integer) [[likely]]
            raw_[k] = quint32(x);
        else
            putIntValue(k, x);
    }

    // An empty array holds its elements packed from now on: they are all of this kind.
    void pack(Variant::Kind kind) {
        if (length() != 0) return;
        packed_ = true;
        packedKind_ = kind;
    }
    bool isPacked() const { return packed_; }
    Variant::Kind packedKind() const { return packedKind_; }
    // A new length; each new element is a copy of `fill` (of the packed kind for a packed
    // array).
    void resize(size_t n, const Value& fill) {
        if (packed_) {
            raw_.resize(n, payloadOf(fill.v));
            return;
        }
        const size_t old = items_.size();
        items_.resize(n);
        for (size_t i = old; i < n; ++i)
            items_[i] = fill;
    }
    // A new length of a packed array; new elements are zero (0, 0.0).
    void resizePacked(size_t n) { raw_.resize(n, 0); }
    void reserve(size_t n) {
        if (packed_)
            raw_.reserve(n);
        else
            items_.reserve(n);
    }
    void append(Value&& v) {
        if (packed_) {
            raw_.resize(raw_.size() + 1, 0);
            put(raw_.size() - 1, std::move(v));
        } else {
            items_.push_back(std::move(v));
        }
    }
    // The elements of `other` from position `from`, `count` of them, in place of this array's
    // (which takes the other's packing when it is empty).
    void assignFrom(const ScriptArray& other, size_t from, size_t count) {
        if (length() == 0 && other.packed_) pack(other.packedKind_);
        if (packed_ && other.packed_ && packedKind_ == other.packedKind_) {
            raw_.assign(other.raw_.data() + from, count);
            return;
        }
        if (packed_) unpack();
        items_.clear();
        items_.reserve(count);
        for (size_t i = 0; i < count; ++i)
            items_.push_back(other.get(from + i));
    }

    const detail::TypeInfo* elementType = nullptr; // the engine's element type

private:
    // The eight bytes of an Integer, Int64 or Double value, read in place: Variant keeps its
    // payload in a union at its start (a standard-layout class; for an Integer only the low
    // four bytes count).
    static quint64 payloadOf(const Variant& v) {
        static_assert(std::is_standard_layout_v<Variant>);
        quint64 bits;
        std::memcpy(&bits, static_cast<const void*>(&v), sizeof bits);
        return v.kind() == Variant::Kind::Integer ? quint32(bits) : bits;
    }
    [[gnu::noinline]] void putIntValue(size_t k, qint32 x) { items()[k] = Value(Variant(int(x))); }
    // Out of line: it happens once for an array, and keeps the element accessors small.
    [[gnu::noinline]] void unpack() {
        std::vector<Value> values;
        values.reserve(raw_.size());
        for (size_t k = 0; k < raw_.size(); ++k)
            values.push_back(get(k));
        packed_ = false;
        items_ = std::move(values);
        raw_.release();
    }

    std::vector<Value> items_;
    PackedElements raw_; // packed elements
    qint64 low_;
    bool fixed_;
    bool packed_ = false;
    Variant::Kind packedKind_ = Variant::Kind::Empty;
};

// A set of ordinals 0..255 (`set of Byte`, `set of Char` below #256, small integer ranges).
class ScriptSet : public ScriptObject {
    Q_OBJECT
public:
    ScriptSet() : ScriptObject(Type::Set) {}
    static constexpr int kMaxElement = 255;
    std::bitset<kMaxElement + 1> bits;
};

// A script exception object (`Exception.Create(...)`, or an error that a handler caught).
class ExceptionObject : public ScriptObject {
    Q_OBJECT
public:
    ExceptionObject(const QString& className, const QString& message)
        : ScriptObject(Type::Exception), className_(className), message_(message) {}
    const QString& className() const { return className_; }
    const QString& message() const { return message_; }
    void setMessage(const QString& message) { message_ = message; }

private:
    QString className_;
    QString message_;
};

} // namespace qz::script
