// Component: the owner tree, names and free notification of the Windows system's component
// model, on top of QObject.
//
// - Ownership is kept apart from the Qt parent: an owner deletes its components when it is
//   destroyed (last inserted first), whatever their Qt parents are. Owned components must be
//   allocated with new.
// - Names are unique among the components of one owner, without regard to case; a duplicate
//   raises EComponentError "A component named X already exists", a name that is not an
//   identifier "'X' is not a valid component name". The name is mirrored to objectName.
// - Notification: inserting or removing a component tells its owner, which passes the news to
//   all components it owns (notification(c, opInsert/opRemove)). freeNotification() links two
//   components of different owners so that each hears of the other's destruction. Overrides of
//   notification() must call the base. When an owner destroys its components, the remaining
//   ones are told of each removal as well, so no sibling keeps a dangling reference.
//   A component passed to its owner with opInsert from its constructor is still being built:
//   only its Component part is there (qobject_cast to its own class fails at that point).
// - QPointer works on components as on any QObject.
#pragma once

#include "platform/rtl/variant.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace qz::rtl {

enum Operation { opInsert, opRemove };

class Component : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Name READ name WRITE setName)
    Q_PROPERTY(qint64 Tag READ tag WRITE setTag)

public:
    explicit Component(Component* owner = nullptr);
    ~Component() override;

    Component* owner() const { return owner_; }
    const QList<Component*>& components() const { return components_; }
    int componentCount() const { return static_cast<int>(components_.size()); }
    // Raises EListError for an index out of range.
    Component* component(int index) const;
    // Position among the owner's components, -1 without owner.
    int componentIndex() const;

    // Takes `component` over (from its previous owner, if any).
    void insertComponent(Component* component);
    // Releases `component` without deleting it.
    void removeComponent(Component* component);
    // Deletes all owned components, last first.
    void destroyComponents();

    const QString& name() const { return name_; }
    void setName(const QString& name);
    qint64 tag() const { return tag_; }
    void setTag(qint64 tag) { tag_ = tag; }

    // An owned component by name, without regard to case; nullptr when absent or name empty.
    Component* findComponent(const QString& name) const;

    void freeNotification(Component* component);
    void removeFreeNotification(Component* component);

    bool isDestroying() const { return destroying_; }

protected:
    virtual void notification(Component* component, Operation operation);
    // Derived destructors may call this first so that notifications see the state early.
    void destroying() { destroying_ = true; }

private:
    void checkName(const QString& name, const Component* except) const;

    Component* owner_ = nullptr;
    QList<Component*> components_;
    QList<Component*> freeNotifies_;
    QString name_;
    qint64 tag_ = 0;
    bool destroying_ = false;
};

// True for a valid component name: a letter or "_", then letters, digits or "_".
bool isValidIdent(const QString& name);

// The component that stands for an object in the owner tree: the object itself when it is a
// component, else the one linked to it with setComponentOf (forms and controls are QWidgets and
// cannot be components; each has a component that owns and names for it); nullptr for nil and
// for other objects. Whatever takes an owner takes any of these objects.
Component* componentOf(QObject* object);
// Links `component` to `object` (nullptr unlinks). Neither owns the other; the link is a child of
// the object and reads nil once the component is gone.
void setComponentOf(QObject* object, Component* component);

// `base` when neither `owner` nor the owner's own owner has a component of that name, else
// base + the first free number of 0..100; `base` itself when all are taken or without owner.
QString uniqueComponentName(const Component* owner, const QString& base);

// Published properties (Q_PROPERTY and dynamic properties), names matched without regard
// to case. Reading an unknown name raises EPropertyError "Property X does not exist";
// enumerations read as integers, or as their names ("a,b" for flags) with enumsAsNames.
bool hasPublishedProperty(const QObject* object, const QString& name);
Variant getPublishedProperty(const QObject* object, const QString& name, bool enumsAsNames = false);
// False when the object has no such writable property. The value is converted to the
// property's type (enumerations also from their names); a value that does not convert raises
// EVariantTypeCastError, an object of the wrong class EInvalidCast.
bool setPublishedProperty(QObject* object, const QString& name, const Variant& value);
QStringList publishedPropertyNames(const QObject* object);

} // namespace qz::rtl
