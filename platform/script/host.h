// What a host program offers to scripts: functions, constants and classes (constructors,
// methods, properties incl. indexed ones, events), grouped in script units that are known
// without source and visible without `uses`. The compiler binds every name it finds here once,
// at compile time; names it cannot find go to the interpreter's unknown-name hook at run time.
//
// Callbacks receive a HostCall: the target object, the arguments by position (a missing one
// reads as Empty; counts are never enforced), the entry's name (one callback may serve several
// entries) and the interpreter. An exception thrown by a callback reaches the script as a
// catchable exception with its message and class (qz::rtl::Exception::className()).
//
// A library is filled once and then shared, read-only, by any number of interpreters.
#pragma once

#include "platform/rtl/variant.h"

#include <QHash>
#include <QList>
#include <QString>
#include <deque>
#include <functional>
#include <memory>

struct QMetaObject;

namespace qz::script {

using qz::rtl::Variant;
class Interpreter;
class HostClass;
struct HostMember;

class HostCall {
public:
    HostCall(Interpreter& interpreter, QObject* object, const HostClass* cls, const QString& name,
             Variant* args, int count)
        : interpreter_(interpreter), object_(object), class_(cls), name_(name), args_(args), count_(count) {}

    // The object a class entry was called on; nil for constructors and for a nil variable.
    QObject* object() const { return object_; }
    // The class entry that was found (the variable's class or the object's registered class).
    const HostClass* hostClass() const { return class_; }
    // The entry's name as registered.
    const QString& name() const { return name_; }
    int count() const { return count_; }
    const Variant& arg(int index) const;
    // For parameters registered as var parameters: what is assigned here goes back to the
    // script's variable after the call. For other indexes a scratch value.
    Variant& ref(int index);
    Interpreter& interpreter() const { return interpreter_; }

    // Conversions with the Variant rules; a missing argument gives "", 0, false or nil.
    QString argString(int index) const { return arg(index).toString(); }
    int argInt(int index) const { return arg(index).toInt(); }
    double argDouble(int index) const { return arg(index).toDouble(); }
    bool argBool(int index) const { return arg(index).toBool(); }
    QObject* argObject(int index) const { return arg(index).toObject(); }

private:
    Interpreter& interpreter_;
    QObject* object_;
    const HostClass* class_;
    const QString& name_;
    Variant* args_;
    int count_;
    Variant scratch_;
};

// A script routine that a script assigned to an event of a host object. invoke() runs it in
// its interpreter; var parameters are written back into args. When the interpreter or its
// program is gone, invoke() does nothing and returns Empty. Errors raise ScriptError.
class ScriptHandler {
public:
    virtual ~ScriptHandler() = default;
    virtual Variant invoke(QList<Variant>& args) = 0;
    virtual QString routineName() const = 0;
    virtual bool isAlive() const = 0;
};
using ScriptHandlerPtr = std::shared_ptr<ScriptHandler>;

using HostGetter = std::function<Variant(HostCall&)>;
using HostSetter = std::function<void(HostCall&, const Variant& value)>;
// Receives the handler, or nullptr when the script assigns nil.
using HostEventSetter = std::function<void(QObject* object, ScriptHandlerPtr handler)>;

struct HostMember {
    enum class Kind { Property, Method, Event };
    Kind kind = Kind::Property;
    QString name;
    HostGetter get;           // property read, method call, constructor
    HostSetter set;           // property write (empty: read-only)
    HostEventSetter setEvent; // events
    // Methods: declared parameters; properties: index parameters (x.p[i]). Not enforced; with
    // a count above 0, arguments written in () or [] both reach the callback.
    int paramCount = 0;
    quint32 varMask = 0; // bit i: parameter i is a var parameter
};

class HostClass {
public:
    HostClass(const QString& unit, const QString& name, const QMetaObject* meta, const HostClass* base)
        : unit_(unit), name_(name), meta_(meta), base_(base) {}

    const QString& unitName() const { return unit_; }
    const QString& name() const { return name_; }
    const QMetaObject* metaObject() const { return meta_; }
    const HostClass* base() const { return base_; }

    // "Create", called on the class (TFoo.Create(...)); object() is nil in the call.
    HostClass& addConstructor(HostGetter fn, int paramCount = 1);
    HostClass& addMethod(const QString& name, HostGetter fn, int paramCount = 0, quint32 varMask = 0);
    HostClass& addProperty(const QString& name, HostGetter get, HostSetter set = {}, int indexCount = 0);
    HostClass& addEvent(const QString& name, HostEventSetter set);
    // The property that x[i] reaches on an object of this class.
    HostClass& setDefaultProperty(const QString& name);

    // This class's member or the nearest base's; nullptr when none. Case-insensitive.
    const HostMember* findMember(const QString& name) const;
    const HostMember* defaultProperty() const;
    // This class, or one of its bases, is `other`.
    bool inheritsFrom(const HostClass* other) const;

private:
    HostMember& add(const QString& name);

    QString unit_;
    QString name_;
    const QMetaObject* meta_;
    const HostClass* base_;
    std::deque<HostMember> members_;
    QHash<QString, const HostMember*> byName_; // lower-case name
    QString defaultProperty_;
};

struct HostFunction {
    QString unit;
    QString name;
    HostGetter fn;
    int paramCount = 0;
    quint32 varMask = 0;
};

struct HostConstant {
    QString unit;
    QString name;
    Variant value;
};

class HostLibrary {
public:
    HostLibrary();
    HostLibrary(const HostLibrary&) = delete;
    HostLibrary& operator=(const HostLibrary&) = delete;

    // meta: the program class, so that objects find their script class at run time (the
    // nearest registered class along the QMetaObject chain). baseName: the script class this one
    // extends; when empty, the class registered before for the same meta (a second name for
    // one program class), else the registered class of meta's nearest superclass, if any.
    // A later registration of a name shadows an earlier one.
    HostClass& addClass(const QString& unit, const QString& name, const QMetaObject* meta = nullptr,
                        const QString& baseName = QString());
    void addFunction(const QString& unit, const QString& name, HostGetter fn, int paramCount = 0,
                     quint32 varMask = 0);
    void addConstant(const QString& unit, const QString& name, const Variant& value);
    // A unit without entries yet; units of entries are added automatically.
    void addUnit(const QString& unit);
    // Script-visible exception classes for "on E: X do" (EConvertError and the other classes of
    // the run-time library are known already).
    void addExceptionClass(const QString& name, const QString& baseName = QStringLiteral("Exception"));

    // Lookups; names are compared without case.
    enum class EntryKind { None, Function, Constant, Class };
    struct Entry {
        EntryKind kind = EntryKind::None;
        const HostFunction* function = nullptr;
        const HostConstant* constant = nullptr;
        const HostClass* cls = nullptr;
    };
    Entry find(const QString& name) const;
    Entry findInUnit(const QString& unit, const QString& name) const;
    bool hasUnit(const QString& unit) const;
    const HostClass* findClass(const QString& name) const;
    // The registered class of an object, by its QMetaObject chain; nullptr when none.
    const HostClass* classOf(const QObject* object) const;
    // True when exception class `name` is `ancestor` or derives from it.
    bool exceptionInherits(const QString& name, const QString& ancestor) const;
    bool isExceptionClass(const QString& name) const;
    // The exception class name as registered ("EConvertError" for "econverterror").
    QString exceptionClassName(const QString& name) const;

private:
    std::deque<HostClass> classes_;
    std::deque<HostFunction> functions_;
    std::deque<HostConstant> constants_;
    QHash<QString, Entry> names_;                 // lower-case name
    QHash<QString, QHash<QString, Entry>> units_; // lower-case unit -> names
    QHash<const QMetaObject*, const HostClass*> byMeta_;
    QHash<QString, QString> exceptionBase_;  // lower-case name -> lower-case base
    QHash<QString, QString> exceptionNames_; // lower-case name -> name as registered
};

} // namespace qz::script
