/*
 * Keeps a tree of owned components beside Qt's own parent tree, and reads and writes the
 * properties of a QObject by name through Variant. News of an insertion or removal runs down the
 * owner's subtree, while links across owners are stored on both sides so that either end can undo
 * them. Destruction relies on an order: linked components are told first, then owned ones are
 * destroyed, then the owner is left. Property access tries declared properties before dynamic ones
 * and converts written values to the declared type.
 */
#include "platform/rtl/component.h"

#include "platform/rtl/exceptions.h"

#include <QDateTime>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPointer>
#include <QVariant>

namespace qz::rtl {

// --- the component of an object ----------------------------------------------------------

namespace {

const QString kComponentLinkName = QStringLiteral("qz_component_link");

// A child of the object that names its component; found by name and type.
class ComponentLink : public QObject {
public:
    // The object is the link's Qt parent, so the link is deleted together with it.
    ComponentLink(QObject* object, Component* component) : QObject(object), component(component) {
        setObjectName(kComponentLinkName);
    }
    QPointer<Component> component;
};

// The name is a cheap first filter and the cast settles the type, since another child may carry
// the same name. ComponentLink has no Q_OBJECT, so qobject_cast cannot be used here.
ComponentLink* linkOf(const QObject* object) {
    for (QObject* child : object->children())
        if (child->objectName() == kComponentLinkName)
            if (auto* link = dynamic_cast<ComponentLink*>(child)) return link;
    return nullptr;
}

} // namespace

Component* componentOf(QObject* object) {
    if (!object) return nullptr;
    if (auto* c = qobject_cast<Component*>(object)) return c;
    const ComponentLink* link = linkOf(object);
    return link ? link->component.data() : nullptr;
}

// An existing link is redirected instead of a second one being added, so linkOf has only one to
// find. Unlinking an object that has no link deletes a null pointer, which does nothing.
void setComponentOf(QObject* object, Component* component) {
    if (!object) return;
    ComponentLink* link = linkOf(object);
    if (!component) {
        delete link;
        return;
    }
    if (link)
        link->component = component;
    else
        new ComponentLink(object, component);
}

// --- Component -----------------------------------------------------------------------------

Component::Component(Component* owner) : QObject(nullptr) {
    if (owner) owner->insertComponent(this);
}

// By now the derived parts are gone, so a notification that reaches this object runs Component's
// own version, not an override.
Component::~Component() {
    destroying_ = true;
    // Tell every linked component; each one may unlink others while it is told.
    while (!freeNotifies_.isEmpty()) {
        Component* other = freeNotifies_.takeLast();
        // The link is cut on both sides before the call, so neither list still holds the other
        // while the handler runs.
        other->freeNotifies_.removeAll(this);
        other->notification(this, opRemove);
    }
    destroyComponents();
    // owner_ is already null when the owner itself is deleting this component, so the removal is
    // not announced twice.
    if (owner_) owner_->removeComponent(this);
}

Component* Component::component(int index) const {
    if (index < 0 || index >= components_.size())
        throw EListError(QStringLiteral("List index out of bounds (%1)").arg(index));
    return components_[index];
}

int Component::componentIndex() const {
    return owner_ ? static_cast<int>(owner_->components_.indexOf(const_cast<Component*>(this))) : -1;
}

void Component::insertComponent(Component* component) {
    if (!component || component->owner_ == this) return;
    // Walks from this component up to the root and refuses any ancestor. If A owns B,
    // B.insertComponent(A) checks B, then A, and raises; otherwise the two would own each other.
    for (const Component* o = this; o; o = o->owner_)
        if (o == component) throw EComponentError(QStringLiteral("A component cannot own itself"));
    // Both checks come before any change, so a refused component stays with its previous owner.
    checkName(component->name_, component);
    if (component->owner_) component->owner_->removeComponent(component);
    components_.append(component);
    component->owner_ = this;
    // Sent after the list and owner_ are set, so handlers see the finished state and the new
    // component hears of its own insertion too.
    notification(component, opInsert);
}

void Component::removeComponent(Component* component) {
    if (!component || component->owner_ != this) return;
    // Sent while the component is still in the list, so it hears of its own removal along with its
    // siblings.
    notification(component, opRemove);
    components_.removeOne(component);
    component->owner_ = nullptr;
}

void Component::destroyComponents() {
    while (!components_.isEmpty()) {
        Component* c = components_.last();
        // Released before the delete, so that handlers are told while the component is still
        // whole, derived part included. The last entry is read afresh each round because handlers
        // may change the list.
        removeComponent(c);
        delete c;
    }
}

// Unnamed components never clash. `except` lets a component keep its own name in another case:
// renaming "Edit1" to "edit1" finds the component itself.
void Component::checkName(const QString& name, const Component* except) const {
    if (name.isEmpty()) return;
    const Component* found = findComponent(name);
    if (found && found != except)
        throw EComponentError(QStringLiteral("A component named %1 already exists").arg(name));
}

void Component::setName(const QString& name) {
    if (name == name_) return;
    if (!name.isEmpty() && !isValidIdent(name))
        throw EComponentError(QStringLiteral("'%1' is not a valid component name").arg(name));
    // Checked before name_ changes, so a refused name leaves the old one in place. Without an
    // owner there is nothing to clash with.
    if (owner_) owner_->checkName(name, this);
    name_ = name;
    setObjectName(name);
}

Component* Component::findComponent(const QString& name) const {
    if (name.isEmpty()) return nullptr;
    for (Component* c : components_)
        if (c->name_.compare(name, Qt::CaseInsensitive) == 0) return c;
    return nullptr;
}

void Component::freeNotification(Component* component) {
    // The link is stored in both lists, at most once in each, so whichever component dies first
    // can remove itself from the other. Two components without owners do get linked, as only a
    // shared non-null owner is skipped.
    if (!component || component == this) return;
    // Components of one owner hear of each other through the owner already.
    if (owner_ && component->owner_ == owner_) return;
    if (!freeNotifies_.contains(component)) freeNotifies_.append(component);
    if (!component->freeNotifies_.contains(this)) component->freeNotifies_.append(this);
}

void Component::removeFreeNotification(Component* component) {
    if (!component) return;
    freeNotifies_.removeAll(component);
    component->freeNotifies_.removeAll(this);
}

void Component::notification(Component* component, Operation operation) {
    // Overrides must reach this line through the base call: it drops the link to a component that
    // is leaving, even if it is only released and not destroyed.
    if (operation == opRemove && component) removeFreeNotification(component);
    // Over the live list from the end: a handler may remove or delete components (a deleted
    // one leaves the list in its destructor), so every pointer read is still alive.
    for (qsizetype i = components_.size() - 1; i >= 0; --i) {
        // A handler may remove several entries at once. With 5 entries, if the call at index 4
        // leaves 2, indices 3 and 2 are skipped and the loop resumes at 1.
        if (i >= components_.size()) continue;
        components_[i]->notification(component, operation);
    }
}

// --- names ---------------------------------------------------------------------------------

bool isValidIdent(const QString& name) {
    if (name.isEmpty()) return false;
    const QChar first = name[0];
    // Letters are Unicode letters, not just ASCII: "Größe1" passes, while "1a" and "a.b" fail.
    if (!(first.isLetter() || first == QLatin1Char('_'))) return false;
    for (QChar c : name)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_'))) return false;
    return true;
}

QString uniqueComponentName(const Component* owner, const QString& base) {
    if (!owner) return base;
    auto taken = [owner](const QString& name) {
        return owner->findComponent(name) || (owner->owner() && owner->owner()->findComponent(name));
    };
    if (!taken(base)) return base;
    // With "Edit" and "Edit0" taken, the result is "Edit1".
    for (int i = 0; i <= 100; ++i) {
        const QString candidate = base + QString::number(i);
        if (!taken(candidate)) return candidate;
    }
    return base;
}

// --- published properties ------------------------------------------------------------------

namespace {

QMetaProperty findProperty(const QObject* object, const QString& name) {
    const QMetaObject* mo = object->metaObject();
    // Inherited properties have the lower indices, so a base class property is matched before one
    // of the derived class.
    for (int i = 0; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        if (name.compare(QLatin1String(p.name()), Qt::CaseInsensitive) == 0) return p;
    }
    return QMetaProperty();
}

// Returns the name as stored, because QObject matches dynamic names by case and setProperty with
// another spelling would add a second property.
QByteArray findDynamicProperty(const QObject* object, const QString& name) {
    const QList<QByteArray> names = object->dynamicPropertyNames();
    for (const QByteArray& n : names)
        if (name.compare(QString::fromUtf8(n), Qt::CaseInsensitive) == 0) return n;
    return QByteArray();
}

// For flags, "[a, b]" with a = 1 and b = 4 loses its brackets, splits into two keys and gives 1 |
// 4 = 5; "[]" gives 0. A plain enumeration is not split, so empty text is an unknown key and
// raises.
int enumValue(const QMetaEnum& e, const QString& text) {
    QString s = text.trimmed();
    if (s.startsWith(QLatin1Char('[')) && s.endsWith(QLatin1Char(']'))) s = s.mid(1, s.size() - 2);
    const QStringList parts = e.isFlag() ? s.split(QLatin1Char(','), Qt::SkipEmptyParts) : QStringList{s};
    int value = 0;
    for (const QString& part : parts) {
        const QString key = part.trimmed();
        bool found = false;
        for (int i = 0; i < e.keyCount() && !found; ++i) {
            if (key.compare(QLatin1String(e.key(i)), Qt::CaseInsensitive) == 0) {
                value |= e.value(i);
                found = true;
            }
        }
        if (!found)
            throw EVariantTypeCastError(
                QStringLiteral("Invalid property value %1 for %2").arg(key, QLatin1String(e.name())));
    }
    return value;
}

QVariant convertForProperty(const QMetaProperty& p, const Variant& value) {
    const QMetaType type = p.metaType();
    if (p.isEnumType()) {
        const int v = value.isString() ? enumValue(p.enumerator(), value.stringRef()) : value.toInt();
        return QVariant(v);
    }
    // A null object passes the class check and is written as a null pointer. The QVariant is built
    // with the property's exact pointer type, so the write needs no conversion.
    if (type.flags().testFlag(QMetaType::PointerToQObject)) {
        QObject* o = value.toObject();
        if (o && type.metaObject() && !o->metaObject()->inherits(type.metaObject()))
            throw EInvalidCast(msg::invalidCast());
        return QVariant(type, &o);
    }
    switch (type.id()) {
    case QMetaType::Bool:
        return QVariant(value.toBool());
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return QVariant(value.toInt());
    // Taken through 64 bits because an unsigned value such as 3000000000 does not fit a signed
    // 32-bit int.
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QVariant(static_cast<qlonglong>(value.toInt64()));
    case QMetaType::Float:
    case QMetaType::Double:
        return QVariant(value.toDouble());
    case QMetaType::QString:
        return QVariant(value.toString());
    case QMetaType::QByteArray:
        return QVariant(value.toBytes());
    case QMetaType::QDateTime:
        return QVariant(toQDateTime(value.toDateTime()));
    case QMetaType::QDate:
        return QVariant(toQDateTime(value.toDateTime()).date());
    case QMetaType::QTime:
        return QVariant(toQDateTime(value.toDateTime()).time());
    case QMetaType::QVariant:
        return toQVariant(value);
    default:
        break;
    }
    QVariant v = toQVariant(value);
    if (!v.convert(type))
        throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                        .arg(value.typeName(), QLatin1String(type.name())));
    return v;
}

Variant readEnum(const QMetaProperty& p, const QVariant& raw) {
    const QMetaEnum e = p.enumerator();
    const int v = raw.toInt();
    if (!e.isFlag()) return Variant(QString::fromLatin1(e.valueToKey(v)));
    // Qt joins flag names as "a|b"; commas give the form that enumValue reads back.
    QString keys = QString::fromLatin1(e.valueToKeys(v));
    keys.replace(QLatin1Char('|'), QLatin1Char(','));
    return Variant(keys);
}

} // namespace

bool hasPublishedProperty(const QObject* object, const QString& name) {
    return object && (findProperty(object, name).isValid() || !findDynamicProperty(object, name).isEmpty());
}

Variant getPublishedProperty(const QObject* object, const QString& name, bool enumsAsNames) {
    if (object) {
        const QMetaProperty p = findProperty(object, name);
        if (p.isValid()) {
            const QVariant raw = p.read(object);
            if (p.isEnumType()) return enumsAsNames ? readEnum(p, raw) : Variant(raw.toInt());
            return fromQVariant(raw);
        }
        const QByteArray dynamic = findDynamicProperty(object, name);
        if (!dynamic.isEmpty()) return fromQVariant(object->property(dynamic.constData()));
    }
    // A null object ends here too, just like an unknown name.
    throw EPropertyError(QStringLiteral("Property %1 does not exist").arg(name));
}

bool setPublishedProperty(QObject* object, const QString& name, const Variant& value) {
    if (!object) return false;
    const QMetaProperty p = findProperty(object, name);
    if (p.isValid()) {
        // A read-only declared property ends the search: no dynamic property is tried after it.
        if (!p.isWritable()) return false;
        return p.write(object, convertForProperty(p, value));
    }
    const QByteArray dynamic = findDynamicProperty(object, name);
    if (dynamic.isEmpty()) return false;
    // A dynamic property has no declared type, so the value is stored as it comes and may change
    // the property's type. setProperty returns false for dynamic properties even when it stores
    // the value, so its result is not used.
    object->setProperty(dynamic.constData(), toQVariant(value));
    return true;
}

// Declared names come first, inherited ones included, then the dynamic ones, each in its own
// spelling. A null object gives an empty list.
QStringList publishedPropertyNames(const QObject* object) {
    QStringList names;
    if (!object) return names;
    const QMetaObject* mo = object->metaObject();
    for (int i = 0; i < mo->propertyCount(); ++i)
        names.append(QLatin1String(mo->property(i).name()));
    for (const QByteArray& n : object->dynamicPropertyNames())
        names.append(QString::fromUtf8(n));
    return names;
}

} // namespace qz::rtl
