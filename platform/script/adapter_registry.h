// The process-wide adapter registry: script adapters are registration functions that fill a
// HostLibrary. The program object fixes the order in one list of adapter names; adapters
// provide their functions under those names (from any file). build() runs the standard
// adapters and then every listed adapter that is provided, in list order, so that a later
// registration of a name shadows an earlier one. Adapters marked tolerant may fail without
// ending the registration; any other failure reaches the caller and leaves the registry
// unbuilt, so the next build() starts over.
#pragma once

#include "platform/rtl/component.h"
#include "platform/script/host.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <type_traits>

namespace qz::script {

using AdapterFn = std::function<void(HostLibrary&)>;

class AdapterRegistry {
public:
    // The process's registry.
    static AdapterRegistry& global();

    // The registration order (adapter names, compared without case). Replaces the previous one.
    void setOrder(const QStringList& names);
    const QStringList& order() const { return order_; }
    // An adapter's registration function; a later call for the same name replaces it.
    void provide(const QString& name, AdapterFn fn);
    bool isProvided(const QString& name) const;
    // Failures of this adapter are swallowed during build().
    void setTolerant(const QString& name, bool tolerant = true);

    // The library, registering everything on the first call (or after a failed one).
    std::shared_ptr<const HostLibrary> build();
    bool isBuilt() const { return library_ != nullptr; }
    // Forgets the built library (the next build() registers again).
    void reset() { library_.reset(); }
    // Names of the adapters the last build() ran, in order (standard adapters excluded).
    const QStringList& registered() const { return registered_; }

private:
    QStringList order_;
    QHash<QString, AdapterFn> fns_; // lower-case name
    QHash<QString, bool> tolerant_;
    std::shared_ptr<const HostLibrary> library_;
    QStringList registered_;
};

// Registers the standard classes (TObject, TComponent, TStrings, TStringList), the dialog
// routines and their constants in unit "Classes"/"Dialogs".
void registerStandardAdapters(HostLibrary& library);

[[noreturn]] void throwInvalidCast(const QObject* object, const char* expected);
[[noreturn]] void throwNilObject(const QString& member);
[[noreturn]] void throwNotAnObject(int index);

// The object of a class entry call as T; nullptr for a nil object. Raises EInvalidCast when the
// object is of another class.
template <class T> T* targetAs(HostCall& call) {
    QObject* o = call.object();
    if (!o) return nullptr;
    T* t = qobject_cast<T*>(o);
    if (!t) throwInvalidCast(o, T::staticMetaObject.className());
    return t;
}
// Like targetAs, but a nil object raises EInvalidCast too.
template <class T> T& requireTarget(HostCall& call) {
    T* t = targetAs<T>(call);
    if (!t) throwNilObject(call.name());
    return *t;
}
// An argument as T (nullptr for nil); other values or objects of another class raise EInvalidCast.
// Where T is a component class (an owner, for instance), a form or control stands for its
// component (rtl::componentOf).
template <class T> T* argAs(HostCall& call, int index) {
    const Variant& v = call.arg(index);
    if (v.isEmptyOrNull()) return nullptr;
    if (!v.isObject()) throwNotAnObject(index);
    QObject* o = v.toObject();
    if (!o) return nullptr;
    T* t = qobject_cast<T*>(o);
    if constexpr (std::is_base_of_v<rtl::Component, T>)
        if (!t) t = qobject_cast<T*>(rtl::componentOf(o));
    if (!t) throwInvalidCast(o, T::staticMetaObject.className());
    return t;
}

// A string list object for scripts (TStrings/TStringList).
class ScriptStringList : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QStringList items;
    QList<QObject*> objects; // parallel to items
    bool sorted = false;
    bool caseSensitive = false;
    int duplicates = 0; // 0 dupIgnore, 1 dupAccept, 2 dupError
    int add(const QString& s);
    int indexOf(const QString& s) const;
    int indexOfName(const QString& name) const;
    QString value(const QString& name) const;
    void setValue(const QString& name, const QString& value);
    QString commaText() const;
    void setCommaText(const QString& text);
    void sort();
};

class ScriptScreen : public QObject {
    Q_OBJECT
public:
    int pixelsPerInch = 96;
};

class ScriptApplication : public QObject {
    Q_OBJECT
};

} // namespace qz::script
