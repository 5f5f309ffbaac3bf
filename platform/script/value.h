// Values of the script engine. A script value is the run-time library's Variant; the few
// values that Variant cannot hold (arrays, sets, exception objects) are QObjects referenced by
// an Object Variant and kept alive by the owner pointer beside it. A host receives such an
// object as a plain Variant; it stays valid for the duration of the call.
#pragma once

#include "platform/rtl/variant.h"

#include <QObject>
#include <bitset>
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
    int scriptRefs = 0;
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

// An array value: `array[a..b] of T` (fixed bounds, copied on assignment) or `array of T`
// (dynamic, shared by reference as on the Windows system; SetLength makes it unique).
class ScriptArray : public ScriptObject {
    Q_OBJECT
public:
    ScriptArray(qint64 low, bool fixed) : low_(low), fixed_(fixed) {}

    qint64 low() const { return low_; }
    qint64 high() const { return low_ + qint64(items.size()) - 1; }
    bool isFixed() const { return fixed_; }
    qint64 length() const { return qint64(items.size()); }
    // Nullptr when the index is outside the bounds.
    Value* at(qint64 index) {
        const qint64 k = index - low_;
        return k >= 0 && k < qint64(items.size()) ? &items[size_t(k)] : nullptr;
    }

    std::vector<Value> items;
    const detail::TypeInfo* elementType = nullptr; // the engine's element type

private:
    qint64 low_;
    bool fixed_;
};

// A set of ordinals 0..255 (`set of Byte`, `set of Char` below #256, small integer ranges).
class ScriptSet : public ScriptObject {
    Q_OBJECT
public:
    static constexpr int kMaxElement = 255;
    std::bitset<kMaxElement + 1> bits;
};

// A script exception object (`Exception.Create(...)`, or an error that a handler caught).
class ExceptionObject : public ScriptObject {
    Q_OBJECT
public:
    ExceptionObject(const QString& className, const QString& message)
        : className_(className), message_(message) {}
    const QString& className() const { return className_; }
    const QString& message() const { return message_; }
    void setMessage(const QString& message) { message_ = message; }

private:
    QString className_;
    QString message_;
};

} // namespace qz::script
