// JSON for scripts: six classes over the shared JSON values of trigger/json_values.h.
//
// Each node has at most one script object. An object made by the script (create, parse)
// belongs to the script; one fetched from a container, or added to one, belongs to that
// container's object and goes with it. Freeing an object never frees a node that a container
// still holds (the containers keep their nodes by reference count).
#include "trigger/adapters/adapter.h"

#include "platform/rtl/exceptions.h"
#include "trigger/json_values.h"

using qz::json::Value;
using qz::json::ValuePtr;
using qz::rtl::Variant;
using namespace qz::script;

// Scripts work on nodes through small QObject shells like this one; the JSON data itself stays in
// the shared node tree. Registered handlers reach a node through the shell's v, change or read the
// tree, and hand back other nodes through wrap, which reuses or creates their shells. Ownership
// therefore runs on two tracks: QObject parents decide when shells are deleted, reference counts
// decide when nodes are.
class JsonValueObject : public QObject {
    Q_OBJECT
public:
    // Set by wrap right after construction; the handlers dereference it without a null check, so a
    // shell must not reach a script before that.
    ValuePtr v;
};
class JsonStringObject : public JsonValueObject {
    Q_OBJECT
};
// Derives from the string shell just as TJSONNumber names TJSONString as its base in the
// registration; keep the two hierarchies in step.
class JsonNumberObject : public JsonStringObject {
    Q_OBJECT
};
class JsonArrayObject : public JsonValueObject {
    Q_OBJECT
};
class JsonObjectObject : public JsonValueObject {
    Q_OBJECT
};
// Not a JsonValueObject, so a pair is no JSON value of its own and needs its own v.
class JsonPairObject : public QObject {
    Q_OBJECT
public:
    // A Pair node: items[0] is the name, items[1] the value.
    ValuePtr v;
};

namespace {

// The script object of a node; a new one is owned by holder (nullptr: by the script).
QObject* wrap(const ValuePtr& v, QObject* holder) {
    if (!v) return nullptr;
    if (v->handle) return v->handle;
    QObject* o = nullptr;
    switch (v->kind) {
    // Handled apart because JsonPairObject shares no base with the other shells that declares v.
    case Value::Kind::Pair: {
        auto* p = new JsonPairObject;
        p->v = v;
        o = p;
        break;
    }
    default: {
        // Kinds not named here fall through to the plain JsonValueObject, which still offers
        // "value".
        JsonValueObject* w = v->kind == Value::Kind::String   ? new JsonStringObject
                             : v->kind == Value::Kind::Number ? new JsonNumberObject
                             : v->kind == Value::Kind::Array  ? new JsonArrayObject
                             : v->kind == Value::Kind::Object
                                 ? static_cast<JsonValueObject*>(new JsonObjectObject)
                                 : new JsonValueObject;
        w->v = v;
        o = w;
    }
    }
    if (holder) o->setParent(holder);
    // Recording the shell on the node is what makes the next wrap find it instead of creating a
    // second one.
    v->handle = o;
    return o;
}

Variant obj(QObject* o) {
    return Variant(o);
}

ValuePtr made(Value::Kind kind, const QString& text = QString()) {
    return Value::make(kind, text);
}

// Puts value into container; the value's script object, when the script holds it alone, now
// goes with the container's.
void adopt(QObject* containerObject, const ValuePtr& container, JsonValueObject* value,
           const ValuePtr& entry) {
    // Checked before anything is changed, so a refused call leaves the container as it was. With b
    // already inside a, adding a to b throws; otherwise the nodes would hold each other, their
    // counts could never reach zero and walking the tree would not end.
    if (value->v->contains(container.get()))
        throw qz::rtl::Exception(QStringLiteral("A JSON value cannot be added to itself"));
    // The entry is the value's node itself for an array, but a Pair node around it for an object.
    container->items.push_back(entry);
    // A shell that already has a parent keeps it. A value added to two containers goes with the
    // first one's shell, while its node stays in both.
    if (!value->parent()) value->setParent(containerObject);
}

void registerArray(HostLibrary& lib, const QString& unit) {
    HostClass& a = lib.addClass(unit, QStringLiteral("TJSONArray"), &JsonArrayObject::staticMetaObject,
                                QStringLiteral("TJSONValue"));
    a.addConstructor([](HostCall&) { return obj(wrap(made(Value::Kind::Array), nullptr)); }, 0);
    a.addMethod(
        QStringLiteral("get"),
        [](HostCall& c) {
            auto& self = requireTarget<JsonArrayObject>(c);
            const int i = c.argInt(0);
            // With three items, 0 to 2 pass and -1 or 3 throw. The negative test must come before
            // the cast to size_t, which would turn -1 into a huge index.
            if (i < 0 || i >= int(self.v->items.size()))
                throw qz::rtl::Exception(QStringLiteral("Argument out of range"));
            return obj(wrap(self.v->items[size_t(i)], &self));
        },
        1);
    a.addMethod(QStringLiteral("size"),
                [](HostCall& c) { return Variant(int(requireTarget<JsonArrayObject>(c).v->items.size())); });
    a.addMethod(
        QStringLiteral("Add"),
        [](HostCall& c) {
            auto& self = requireTarget<JsonArrayObject>(c);
            // Stores a String node whatever the argument was; numbers and nested values go through
            // AddElement. No shell is made until a script fetches the element.
            self.v->items.push_back(made(Value::Kind::String, c.argString(0)));
            // Returning the array itself lets scripts chain calls; AddElement returns an empty
            // Variant instead.
            return obj(&self);
        },
        1);
    a.addMethod(
        QStringLiteral("AddElement"),
        [](HostCall& c) {
            auto& self = requireTarget<JsonArrayObject>(c);
            auto* value = argAs<JsonValueObject>(c, 0);
            if (!value) throw qz::rtl::Exception(QStringLiteral("AddElement: no JSON value"));
            adopt(&self, self.v, value, value->v);
            return Variant();
        },
        1);
    a.addMethod(QStringLiteral("toJSON"),
                [](HostCall& c) { return Variant(qz::json::toJson(*requireTarget<JsonArrayObject>(c).v)); });
}

void registerObject(HostLibrary& lib, const QString& unit) {
    HostClass& o = lib.addClass(unit, QStringLiteral("tjsonobject"), &JsonObjectObject::staticMetaObject,
                                QStringLiteral("TJSONValue"));
    o.addConstructor([](HostCall&) { return obj(wrap(made(Value::Kind::Object), nullptr)); }, 0);
    o.addMethod(
        QStringLiteral("ParseJSONValue"),
        [](HostCall& c) { return obj(wrap(qz::json::parse(c.argString(0)), nullptr)); }, 1);
    o.addMethod(
        QStringLiteral("get"),
        [](HostCall& c) {
            auto& self = requireTarget<JsonObjectObject>(c);
            const QString name = c.argString(0);
            for (const ValuePtr& p : self.v->items)
                if (p->items[0]->text == name) return obj(wrap(p, &self));
            return obj(nullptr);
        },
        1);
    o.addMethod(QStringLiteral("toJSON"),
                [](HostCall& c) { return Variant(qz::json::toJson(*requireTarget<JsonObjectObject>(c).v)); });
    const auto pair = [](const QString& name, const ValuePtr& value) {
        ValuePtr p = made(Value::Kind::Pair);
        // This order, name then value, is what get and the TJSONPair methods index by position.
        p->items = {made(Value::Kind::String, name), value};
        return p;
    };
    o.addMethod(
        QStringLiteral("AddPair"),
        [pair](HostCall& c) {
            auto& self = requireTarget<JsonObjectObject>(c);
            self.v->items.push_back(pair(c.argString(0), made(Value::Kind::String, c.argString(1))));
            return obj(&self);
        },
        2);
    o.addMethod(
        QStringLiteral("AddPairJsonValue"),
        [pair](HostCall& c) {
            auto& self = requireTarget<JsonObjectObject>(c);
            auto* value = argAs<JsonValueObject>(c, 1);
            if (!value) throw qz::rtl::Exception(QStringLiteral("AddPairJsonValue: no JSON value"));
            // The cycle check looks at the value while the pair is what gets stored. If adopt
            // throws, the fresh pair is simply dropped. The value's shell is parented to the
            // object's shell, not to one for the pair.
            adopt(&self, self.v, value, pair(c.argString(0), value->v));
            return obj(&self);
        },
        2);
}

void registerPairAndValues(HostLibrary& lib, const QString& unit) {
    HostClass& v = lib.addClass(unit, QStringLiteral("TJSONValue"), &JsonValueObject::staticMetaObject,
                                QStringLiteral("TObject"));
    v.addMethod(QStringLiteral("value"), [](HostCall& c) {
        return Variant(qz::json::valueText(*requireTarget<JsonValueObject>(c).v));
    });
    lib.addClass(unit, QStringLiteral("TJSONString"), &JsonStringObject::staticMetaObject,
                 QStringLiteral("TJSONValue"));
    HostClass& n = lib.addClass(unit, QStringLiteral("TJSONNumber"), &JsonNumberObject::staticMetaObject,
                                QStringLiteral("TJSONString"));
    n.addConstructor(
        [](HostCall& c) {
            // The test is on the Variant's kind, not on whether it converts, so a string such as
            // "5" is refused.
            const Variant::Kind k = c.arg(0).kind();
            if (k != Variant::Kind::Int64 && k != Variant::Kind::Integer && k != Variant::Kind::Double &&
                k != Variant::Kind::Single)
                throw qz::rtl::Exception(QStringLiteral("JsonNumber: int64,integer,double,single!"));
            // Through a double, as the number model holds it: integers above 2^53 lose precision.
            return obj(wrap(Value::number(c.arg(0).toDouble()), nullptr));
        },
        1);

    HostClass& p = lib.addClass(unit, QStringLiteral("TJSONPair"), &JsonPairObject::staticMetaObject,
                                QStringLiteral("TObject"));
    p.addMethod(QStringLiteral("JsonValue"), [](HostCall& c) {
        auto& self = requireTarget<JsonPairObject>(c);
        // A shell made here belongs to the pair's shell, which in turn belongs to the object it
        // was fetched from, so freeing that object deletes the whole chain.
        return obj(wrap(self.v->items[1], &self));
    });
    p.addMethod(QStringLiteral("JsonString"), [](HostCall& c) {
        auto& self = requireTarget<JsonPairObject>(c);
        return obj(wrap(self.v->items[0], &self));
    });
    p.addMethod(QStringLiteral("Value"), [](HostCall& c) {
        return Variant(qz::json::valueText(*requireTarget<JsonPairObject>(c).v->items[1]));
    });
}

} // namespace

QZ_SCRIPT_ADAPTER(jvinterpreter_qzJSON) {
    const QString unit = QStringLiteral("qzERP");
    // Comes first because it adds TJSONValue, which the array and object classes name as their
    // base.
    registerPairAndValues(lib, unit);
    registerArray(lib, unit);
    registerObject(lib, unit);
}

#include "jvinterpreter_qzJSON.moc"
