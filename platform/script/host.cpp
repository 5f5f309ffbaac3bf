/*
 * Stores what a host registers for scripts and answers name lookups on it. Registration builds an
 * object in a deque, then indexes its address in hashes under the lower-cased name, so lookups
 * hand out pointers into the library, which must outlive them. Classes are linked by base
 * pointers, and member searches climb that chain from the most derived class. Exception classes
 * form a separate hierarchy held purely as names. A base class has to be registered before the
 * classes that extend it, because the link is resolved once, during registration.
 */
#include "platform/script/host.h"

#include <QMetaObject>
#include <QObject>

namespace qz::script {

namespace {
// One static instance serves all missing arguments, since arg() returns a reference that must stay
// valid after the call.
const Variant& emptyVariant() {
    static const Variant empty;
    return empty;
}
} // namespace

const Variant& HostCall::arg(int index) const {
    return index >= 0 && index < count_ ? args_[index] : emptyVariant();
}

Variant& HostCall::ref(int index) {
    if (index >= 0 && index < count_) return args_[index];
    // Cleared on each call so a value written through an earlier out-of-range index cannot be read
    // back. Two such references held together are the same variable.
    scratch_ = Variant();
    return scratch_;
}

HostMember& HostClass::add(const QString& name) {
    // A deque keeps its elements in place as it grows, so the pointers in byName_ survive later
    // additions; a vector would leave them dangling. Adding a duplicate name redirects the index
    // to the new member, while the old one stays stored but is no longer found by name.
    HostMember& m = members_.emplace_back();
    m.name = name;
    byName_.insert(name.toLower(), &m);
    return m;
}

// The constructor is an ordinary member under "create", so findMember() also finds it from derived
// classes, and a later member of that name replaces it.
HostClass& HostClass::addConstructor(HostGetter fn, int paramCount) {
    HostMember& m = add(QStringLiteral("Create"));
    m.kind = HostMember::Kind::Method;
    m.get = std::move(fn);
    m.paramCount = paramCount;
    return *this;
}

HostClass& HostClass::addMethod(const QString& name, HostGetter fn, int paramCount, quint32 varMask) {
    HostMember& m = add(name);
    m.kind = HostMember::Kind::Method;
    m.get = std::move(fn);
    m.paramCount = paramCount;
    m.varMask = varMask;
    return *this;
}

HostClass& HostClass::addProperty(const QString& name, HostGetter get, HostSetter set, int indexCount) {
    HostMember& m = add(name);
    m.kind = HostMember::Kind::Property;
    m.get = std::move(get);
    m.set = std::move(set);
    m.paramCount = indexCount;
    return *this;
}

HostClass& HostClass::addEvent(const QString& name, HostEventSetter set) {
    HostMember& m = add(name);
    m.kind = HostMember::Kind::Event;
    m.setEvent = std::move(set);
    return *this;
}

HostClass& HostClass::setDefaultProperty(const QString& name) {
    // Kept as a name and resolved on lookup, so this may be called before the property itself is
    // added.
    defaultProperty_ = name.toLower();
    return *this;
}

const HostMember* HostClass::findMember(const QString& name) const {
    const QString key = name.toLower();
    for (const HostClass* c = this; c; c = c->base_) {
        const auto it = c->byName_.constFind(key);
        if (it != c->byName_.constEnd()) return it.value();
    }
    return nullptr;
}

const HostMember* HostClass::defaultProperty() const {
    // The nearest class that names a default decides, and the search starts at that class, not at
    // this one. A derived class that redeclares the property under the same name therefore doesn't
    // change the result here.
    for (const HostClass* c = this; c; c = c->base_)
        if (!c->defaultProperty_.isEmpty()) return c->findMember(c->defaultProperty_);
    return nullptr;
}

bool HostClass::inheritsFrom(const HostClass* other) const {
    for (const HostClass* c = this; c; c = c->base_)
        if (c == other) return true;
    return false;
}

HostLibrary::HostLibrary() {
    // The exception classes of the run-time library, by their parents.
    static const char* const kExceptions[][2] = {
        {"Exception", ""},
        {"EAbort", "Exception"},
        {"EConvertError", "Exception"},
        {"EComponentError", "Exception"},
        {"EListError", "Exception"},
        {"EPropertyError", "Exception"},
        {"EVariantError", "Exception"},
        {"EVariantTypeCastError", "EVariantError"},
        {"EVariantOverflowError", "EVariantError"},
        {"EMathError", "Exception"},
        {"EZeroDivide", "EMathError"},
        {"EOverflow", "EMathError"},
        {"EInvalidOp", "EMathError"},
        {"EIntError", "Exception"},
        {"EDivByZero", "EIntError"},
        {"EIntOverflow", "EIntError"},
        {"ERangeError", "EIntError"},
        {"EInOutError", "Exception"},
        {"EInvalidCast", "Exception"},
        {"EAccessViolation", "Exception"},
        {"EStackOverflow", "Exception"},
        {"EScriptError", "Exception"},
    };
    for (const auto& e : kExceptions)
        addExceptionClass(QString::fromLatin1(e[0]), QString::fromLatin1(e[1]));
}

HostClass& HostLibrary::addClass(const QString& unit, const QString& name, const QMetaObject* meta,
                                 const QString& baseName) {
    const HostClass* base = nullptr;
    // A given base name that isn't a registered class leaves the base null; the meta object is not
    // tried instead.
    if (!baseName.isEmpty()) {
        base = findClass(baseName);
    } else if (meta) {
        // A second name for a program class extends the first, so objects (which find the
        // latest name) still reach the members registered under the earlier one.
        base = byMeta_.value(meta);
        for (const QMetaObject* m = meta->superClass(); m && !base; m = m->superClass())
            base = byMeta_.value(m);
    }
    // The base must be settled before the indexes below change. A class registered again under its
    // own name as base then extends the earlier one; looked up afterwards, it would be its own
    // base and the chain walks would never end.
    HostClass& c = classes_.emplace_back(unit, name, meta, base);
    Entry e;
    e.kind = EntryKind::Class;
    e.cls = &c;
    names_.insert(name.toLower(), e);
    units_[unit.toLower()].insert(name.toLower(), e);
    if (meta) byMeta_.insert(meta, &c);
    return c;
}

void HostLibrary::addFunction(const QString& unit, const QString& name, HostGetter fn, int paramCount,
                              quint32 varMask) {
    HostFunction& f = functions_.emplace_back();
    f.unit = unit;
    f.name = name;
    f.fn = std::move(fn);
    f.paramCount = paramCount;
    f.varMask = varMask;
    Entry e;
    e.kind = EntryKind::Function;
    e.function = &f;
    // Functions, constants and classes share this index, so the latest registration of a name wins
    // whatever its kind. The per-unit index still keeps same-named entries of different units
    // apart.
    names_.insert(name.toLower(), e);
    units_[unit.toLower()].insert(name.toLower(), e);
}

void HostLibrary::addConstant(const QString& unit, const QString& name, const Variant& value) {
    HostConstant& c = constants_.emplace_back();
    c.unit = unit;
    c.name = name;
    c.value = value;
    Entry e;
    e.kind = EntryKind::Constant;
    e.constant = &c;
    names_.insert(name.toLower(), e);
    units_[unit.toLower()].insert(name.toLower(), e);
}

void HostLibrary::addUnit(const QString& unit) {
    // operator[] creates the empty unit when absent and leaves the entries of an existing one
    // alone.
    units_[unit.toLower()];
}

void HostLibrary::addExceptionClass(const QString& name, const QString& baseName) {
    // The base is stored as text and needn't be registered yet, so parents and children may come
    // in either order.
    exceptionBase_.insert(name.toLower(), baseName.toLower());
    exceptionNames_.insert(name.toLower(), name);
}

QString HostLibrary::exceptionClassName(const QString& name) const {
    return exceptionNames_.value(name.toLower(), name);
}

HostLibrary::Entry HostLibrary::find(const QString& name) const {
    return names_.value(name.toLower());
}

HostLibrary::Entry HostLibrary::findInUnit(const QString& unit, const QString& name) const {
    const auto it = units_.constFind(unit.toLower());
    if (it == units_.constEnd()) return {};
    return it->value(name.toLower());
}

bool HostLibrary::hasUnit(const QString& unit) const {
    return units_.contains(unit.toLower());
}

const HostClass* HostLibrary::findClass(const QString& name) const {
    const Entry e = find(name);
    // A function or constant registered later under the same name hides the class from this
    // lookup.
    return e.kind == EntryKind::Class ? e.cls : nullptr;
}

const HostClass* HostLibrary::classOf(const QObject* object) const {
    if (!object || byMeta_.isEmpty()) return nullptr;
    // Starts at the object's own class and moves up, so the most specific registration wins.
    for (const QMetaObject* m = object->metaObject(); m; m = m->superClass())
        if (const HostClass* c = byMeta_.value(m)) return c;
    return nullptr;
}

bool HostLibrary::exceptionInherits(const QString& name, const QString& ancestor) const {
    const QString target = ancestor.toLower();
    QString cur = name.toLower();
    // Unknown classes (raised by a host under its own name) still count as Exception.
    for (int guard = 0; guard < 64; ++guard) {
        if (cur == target) return true;
        const auto it = exceptionBase_.constFind(cur);
        // Also reached when a registered class names a base that is itself unregistered.
        if (it == exceptionBase_.constEnd()) return target == QLatin1String("exception");
        if (it->isEmpty()) return false;
        cur = *it;
    }
    return false;
}

bool HostLibrary::isExceptionClass(const QString& name) const {
    // Stricter than exceptionInherits(): an unregistered name gives false here, though it counts
    // there as deriving from Exception.
    return exceptionBase_.contains(name.toLower());
}

} // namespace qz::script
