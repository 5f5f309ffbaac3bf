/*
 * Checks how components own, name and notify each other, and how their Qt properties are read and
 * written by name with Variant values. The ownership tests build small trees and destroy parts of
 * them; Probe writes each destruction to a log and records the notifications it hears, so the
 * order of events can be compared afterwards. The property tests work mainly on Props, which has
 * properties of several kinds, and cover conversions, refusals and lookup without case. Both
 * classes use Q_OBJECT inside this source file, so the moc output has to be included at its end.
 * Logs are declared before the owners because the destructors write to them.
 */
#include "platform/rtl/component.h"

#include "rtl_test_util.h"

#include <QDateTime>
#include <QPointer>
#include <memory>

using namespace qz::rtl;

namespace {

// Records destructions and keeps one reference that notification() clears.
class Probe : public Component {
    Q_OBJECT
public:
    // An empty name leaves the component unnamed, which siblings may share; a given one goes
    // through setName() and its checks.
    explicit Probe(Component* owner, QStringList* log = nullptr, const QString& name = QString())
        : Component(owner), log_(log) {
        if (!name.isEmpty()) setName(name);
    }
    // The mark "(ref alive)" is added when the reference has not been cleared by then, so a plain
    // name in the log shows that the notification came in time. The log has to outlive the probe.
    ~Probe() override {
        if (log_) log_->append(name() + (ref ? QStringLiteral("(ref alive)") : QString()));
    }
    // Stores the pointer and asks the target to announce its destruction, also when it belongs to
    // another owner. Null only clears the reference; an earlier target is not unregistered.
    void link(Component* target) {
        ref = target;
        if (target) target->freeNotification(this);
    }
    Component* ref = nullptr;
    // May hold addresses of components that are already deleted, so entries are compared but not
    // dereferenced.
    QList<std::pair<Component*, Operation>> heard;

protected:
    // The base class handles the event first. The reference is cleared only when the removed
    // component is the one it points to; removals of others are just recorded.
    void notification(Component* component, Operation operation) override {
        Component::notification(component, operation);
        heard.append({component, operation});
        if (operation == opRemove && component == ref) ref = nullptr;
    }

private:
    QStringList* log_;
};

// Covers plain values, an object pointer, an enum, a flag set and a property without a setter. The
// names are capitalised while most tests ask in lower case, which exercises the lookup without
// case.
class Props : public Component {
    Q_OBJECT
    Q_PROPERTY(int Count MEMBER count)
    Q_PROPERTY(double Price MEMBER price)
    Q_PROPERTY(bool Active MEMBER active)
    Q_PROPERTY(QString Caption MEMBER caption)
    Q_PROPERTY(QDateTime When MEMBER when)
    Q_PROPERTY(qz::rtl::Component* Link MEMBER link)
    Q_PROPERTY(Align Alignment MEMBER alignment)
    Q_PROPERTY(Options Opts READ options WRITE setOptions)
    Q_PROPERTY(int Fixed READ fixed)
public:
    enum Align { alNone, alLeft, alRight };
    // Registers the names with Qt's meta-object system, without which texts such as "alRight"
    // could not be turned into values and back.
    Q_ENUM(Align)
    enum Option { opA = 1, opB = 2, opC = 4 };
    Q_DECLARE_FLAGS(Options, Option)
    Q_FLAG(Options)

    using Component::Component;
    // Its property has no WRITE part, so setting it by name has to return false.
    int fixed() const { return 7; }
    Options options() const { return opts; }
    void setOptions(Options o) { opts = o; }

    int count = 0;
    double price = 0;
    bool active = false;
    QString caption;
    QDateTime when;
    Component* link = nullptr;
    Align alignment = alNone;
    Options opts;
};

} // namespace

TEST(Component, OwnerDeletesItsComponentsLastFirst) {
    QStringList log;
    auto owner = std::make_unique<Component>();
    // The pointer is not kept: the owner deletes the component.
    new Probe(owner.get(), &log, QStringLiteral("A"));
    auto* b = new Probe(owner.get(), &log, QStringLiteral("B"));
    new Probe(b, &log, QStringLiteral("B1"));
    // A QPointer turns null when its object is destroyed, so it can be asked safely after the
    // owner is gone.
    QPointer<Component> watch = b;
    EXPECT_EQ(owner->componentCount(), 2);
    EXPECT_EQ(owner->component(1), b);
    EXPECT_EQ(b->componentIndex(), 1);
    EXPECT_EQ(b->owner(), owner.get());
    QZ_EXPECT_RAISES(owner->component(2), EListError, "List index out of bounds (2)");
    owner.reset();
    // B's own destructor runs before B's components go.
    EXPECT_EQ(log, (QStringList{QStringLiteral("B"), QStringLiteral("B1"), QStringLiteral("A")}));
    EXPECT_TRUE(watch.isNull());
}

TEST(Component, OwnershipIsApartFromTheQtParent) {
    QStringList log;
    auto parent = std::make_unique<QObject>();
    auto owner = std::make_unique<Component>();
    auto* c = new Probe(owner.get(), &log, QStringLiteral("C"));
    // Now both an owner and a Qt parent would delete the component. Whichever goes first has to
    // take it out of the other's list, or it would be deleted twice.
    c->setParent(parent.get());
    EXPECT_EQ(c->owner(), owner.get());
    owner.reset();
    EXPECT_EQ(log, QStringList{QStringLiteral("C")});
    EXPECT_TRUE(parent->children().isEmpty());

    owner = std::make_unique<Component>();
    auto* d = new Probe(owner.get(), &log, QStringLiteral("D"));
    d->setParent(parent.get());
    parent.reset(); // the Qt parent deletes it; the owner lets go
    EXPECT_EQ(owner->componentCount(), 0);
}

TEST(Component, InsertMovesAndRemoveReleases) {
    Component first, second;
    auto* c = new Component(&first);
    // Inserting into a second owner takes the component out of the first, so it has one owner at a
    // time.
    second.insertComponent(c);
    EXPECT_EQ(c->owner(), &second);
    EXPECT_EQ(first.componentCount(), 0);
    // After removal nobody owns the component, hence the explicit delete below.
    second.removeComponent(c);
    EXPECT_EQ(c->owner(), nullptr);
    EXPECT_EQ(second.componentCount(), 0);
    first.removeComponent(c); // not owned: nothing happens
    delete c;

    auto* parent = new Component(&first);
    auto* child = new Component(parent);
    // first owns parent and parent owns child, so putting first or child itself under child would
    // close a ring of owners.
    EXPECT_THROW(child->insertComponent(&first), EComponentError);
    EXPECT_THROW(child->insertComponent(child), EComponentError);
    EXPECT_EQ(parent->componentCount(), 1);
}

TEST(Component, NamesAreUniqueAmongSiblingsWithoutCase) {
    Component owner;
    auto* a = new Component(&owner);
    a->setName(QStringLiteral("Edit1"));
    EXPECT_EQ(a->objectName(), QStringLiteral("Edit1"));
    auto* b = new Component(&owner);
    QZ_EXPECT_RAISES(b->setName(QStringLiteral("EDIT1")), EComponentError,
                     "A component named EDIT1 already exists");
    // The refused name was not stored, so the component is still unnamed.
    EXPECT_TRUE(b->name().isEmpty());
    a->setName(QStringLiteral("edit1")); // a new case of its own name is fine
    EXPECT_EQ(a->name(), QStringLiteral("edit1"));
    new Component(&owner); // several unnamed components
    EXPECT_EQ(owner.componentCount(), 3);

    for (const char* bad : {"1abc", "a-b", "a b", "a.b"})
        QZ_EXPECT_RAISES(b->setName(QString::fromLatin1(bad)), EComponentError,
                         QStringLiteral("'%1' is not a valid component name").arg(QLatin1String(bad)));
    b->setName(QStringLiteral("_Straße2"));
    // Letters outside ASCII are allowed and compared without case, but "ß" does not match "SS".
    EXPECT_EQ(owner.findComponent(QStringLiteral("_STRASSE2")), nullptr);
    EXPECT_EQ(owner.findComponent(QStringLiteral("_straße2")), b);
    EXPECT_EQ(owner.findComponent(QStringLiteral("EDIT1")), a);
    // Although an unnamed component exists here, an empty name finds nothing.
    EXPECT_EQ(owner.findComponent(QString()), nullptr);

    // A named component cannot join an owner that has the name already.
    Component other;
    auto* stranger = new Component(&other);
    stranger->setName(QStringLiteral("Edit1"));
    EXPECT_THROW(owner.insertComponent(stranger), EComponentError);
    // The refused insertion leaves the component with its old owner.
    EXPECT_EQ(stranger->owner(), &other);

    Component loose1, loose2; // without owner names are not checked
    loose1.setName(QStringLiteral("X"));
    loose2.setName(QStringLiteral("X"));
}

TEST(Component, UniqueComponentName) {
    Component top;
    auto* owner = new Component(&top);
    EXPECT_EQ(uniqueComponentName(nullptr, QStringLiteral("kundenr1")), QStringLiteral("kundenr1"));
    EXPECT_EQ(uniqueComponentName(owner, QStringLiteral("kundenr1")), QStringLiteral("kundenr1"));
    (new Component(owner))->setName(QStringLiteral("kundenr1"));
    // A number starting at 0 is appended to the whole name: kundenr1 becomes kundenr10, not
    // kundenr2. The next step finds KUNDENR10 taken despite its case and goes on to kundenr11.
    EXPECT_EQ(uniqueComponentName(owner, QStringLiteral("kundenr1")), QStringLiteral("kundenr10"));
    (new Component(owner))->setName(QStringLiteral("KUNDENR10"));
    EXPECT_EQ(uniqueComponentName(owner, QStringLiteral("kundenr1")), QStringLiteral("kundenr11"));
    // The owner's own owner counts as well.
    (new Component(&top))->setName(QStringLiteral("edit"));
    EXPECT_EQ(uniqueComponentName(owner, QStringLiteral("edit")), QStringLiteral("edit0"));
    // Takes x0 to x100 and then x itself, so that no suffix the function tries is free.
    for (int i = 0; i <= 100; ++i)
        (new Component(owner))->setName(QStringLiteral("x%1").arg(i));
    (new Component(owner))->setName(QStringLiteral("x"));
    // With all tried suffixes used up the name comes back unchanged. The result is therefore not
    // certain to be free, and setName() can still refuse it.
    EXPECT_EQ(uniqueComponentName(owner, QStringLiteral("x")), QStringLiteral("x"));
}

TEST(Component, FreeNotificationClearsReferencesAcrossOwners) {
    Component formA, formB;
    auto* watcher = new Probe(&formA);
    auto* target = new Component(&formB);
    watcher->link(target);
    delete target;
    EXPECT_EQ(watcher->ref, nullptr);

    // The link goes both ways: a destroyed watcher is forgotten by its target.
    auto* target2 = new Component(&formB);
    watcher->link(target2);
    delete watcher;
    delete target2; // must not tell the deleted watcher

    auto* w = new Probe(&formA);
    auto* t = new Component(&formB);
    w->link(t);
    t->removeFreeNotification(w);
    delete t;
    // The pointer now holds the address of a deleted component. It is compared with null only and
    // must not be dereferenced.
    EXPECT_NE(w->ref, nullptr) << "unlinked: not told";
}

TEST(Component, SiblingsHearThroughTheirOwner) {
    Component owner;
    auto* watcher = new Probe(&owner);
    auto* target = new Component(&owner);
    watcher->link(target);
    // The watcher was created first and shares the owner, so it heard of the target's insertion
    // before link() was called.
    EXPECT_TRUE(watcher->heard.contains(std::pair<Component*, Operation>{target, opInsert}));
    delete target;
    EXPECT_EQ(watcher->ref, nullptr);
    EXPECT_EQ(watcher->heard.last(), (std::pair<Component*, Operation>{target, opRemove}));
}

TEST(Component, OwnerDestructionTellsTheRemainingSiblings) {
    QStringList log;
    {
        // The inner block ends the owner's life before the log is checked. Deletion runs last to
        // first, so the target goes while the watcher still exists and can clear its reference.
        Component owner;
        auto* watcher = new Probe(&owner, &log, QStringLiteral("W"));
        auto* target = new Component(&owner); // destroyed before the watcher
        watcher->link(target);
    }
    EXPECT_EQ(log, QStringList{QStringLiteral("W")}) << "the watcher's reference was cleared in time";
}

TEST(Component, DestroyingFlag) {
    // Its destructor body runs before that of Component, so it sees the flag as it stands before
    // the base class sets it.
    struct Flag : Component {
        explicit Flag(bool* seen) : seen_(seen) {}
        ~Flag() override { *seen_ = isDestroying(); }
        bool* seen_;
    };
    // Starts as true so that the expected false can only come from the destructor.
    bool seen = true;
    delete new Flag(&seen);
    EXPECT_FALSE(seen) << "only the Component destructor sets it unless destroying() is called";
    auto* c = new Component;
    EXPECT_FALSE(c->isDestroying());
    delete c;
}

TEST(PublishedProperties, ReadAndWriteByNameWithoutCase) {
    Props p;
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("count"), Variant("42")));
    EXPECT_EQ(p.count, 42);
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("COUNT")).identical(Variant(42)));
    // Text is converted to the property's type, here with a decimal comma.
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("price"), Variant("1,5")));
    EXPECT_EQ(p.price, 1.5);
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("caption"), Variant(5)));
    EXPECT_EQ(p.caption, QStringLiteral("5"));
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("Active"), Variant("True")));
    EXPECT_TRUE(p.active);
    // Whole days plus a fraction of a day: 0.5 is twelve noon.
    const TDateTime when = EncodeDate(2024, 3, 5) + 0.5;
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("when"), Variant::fromDate(when)));
    EXPECT_EQ(p.when, QDateTime(QDate(2024, 3, 5), QTime(12, 0)));
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("when")).identical(Variant::fromDate(when)));
    // Name and Tag come from Component and not from Props, and can be reached the same way.
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("name"), Variant("Props1")));
    EXPECT_EQ(p.name(), QStringLiteral("Props1"));
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("tag"), Variant(9)));
    EXPECT_EQ(p.tag(), 9);
}

TEST(PublishedProperties, ObjectsEnumsAndFlags) {
    Props p;
    Component other;
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("link"), Variant(&other)));
    EXPECT_EQ(p.link, &other);
    EXPECT_EQ(getPublishedProperty(&p, QStringLiteral("link")).toObject(), &other);
    // An empty Variant clears an object property.
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("link"), Variant()));
    EXPECT_EQ(p.link, nullptr);
    // A QObject that is not a Component does not fit the property's type, so the assignment raises
    // an error.
    QObject plain;
    QZ_EXPECT_RAISES(setPublishedProperty(&p, QStringLiteral("link"), Variant(&plain)), EInvalidCast,
                     "Invalid class typecast");

    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("alignment"), Variant("ALRIGHT")));
    EXPECT_EQ(p.alignment, Props::alRight);
    // Enums are read as numbers by default; passing true as the third argument gives their names.
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("alignment")).identical(Variant(2)));
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("alignment"), true).identical(Variant("alRight")));
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("alignment"), Variant(1)));
    EXPECT_EQ(p.alignment, Props::alLeft);
    // Brackets and blanks are accepted on input: opA is 1 and opC is 4, together 5. Reading by
    // name gives the list without either.
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("opts"), Variant("[opA, opC]")));
    EXPECT_EQ(int(p.opts), 5);
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("opts"), true).identical(Variant("opA,opC")));
    EXPECT_THROW(setPublishedProperty(&p, QStringLiteral("alignment"), Variant("alMiddle")),
                 EVariantTypeCastError);
}

TEST(PublishedProperties, MissingReadOnlyAndBadValues) {
    Props p;
    // Setting a missing property, a read-only one or one on a null object returns false, whereas
    // reading a missing one raises an error.
    EXPECT_FALSE(setPublishedProperty(&p, QStringLiteral("nope"), Variant(1)));
    EXPECT_FALSE(setPublishedProperty(&p, QStringLiteral("fixed"), Variant(1)));
    EXPECT_FALSE(setPublishedProperty(nullptr, QStringLiteral("count"), Variant(1)));
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("fixed")).identical(Variant(7)));
    QZ_EXPECT_RAISES(getPublishedProperty(&p, QStringLiteral("nope")), EPropertyError,
                     "Property nope does not exist");
    EXPECT_FALSE(hasPublishedProperty(&p, QStringLiteral("nope")));
    EXPECT_TRUE(hasPublishedProperty(&p, QStringLiteral("CAPTION")));
    // A value that cannot be converted raises an error and leaves the property as it was.
    EXPECT_THROW(setPublishedProperty(&p, QStringLiteral("count"), Variant("abc")), EVariantTypeCastError);
    EXPECT_EQ(p.count, 0);

    Component sibling1, owner;
    auto* a = new Props(&owner);
    a->setName(QStringLiteral("A"));
    auto* b = new Props(&owner);
    // Setting Name by this way obeys the same rule as setName(): "a" clashes with its sibling "A".
    EXPECT_THROW(setPublishedProperty(b, QStringLiteral("Name"), Variant("a")), EComponentError);
}

TEST(PublishedProperties, DynamicPropertiesAndNames) {
    Props p;
    // The class does not declare Extra, so Qt stores it on the object as a dynamic property. It is
    // found without case, and writing "extra" changes the existing entry, even from a number to a
    // text.
    p.setProperty("Extra", 5);
    EXPECT_TRUE(getPublishedProperty(&p, QStringLiteral("EXTRA")).identical(Variant(5)));
    EXPECT_TRUE(setPublishedProperty(&p, QStringLiteral("extra"), Variant("x")));
    EXPECT_EQ(p.property("Extra").toString(), QStringLiteral("x"));
    const QStringList names = publishedPropertyNames(&p);
    // The list has to include inherited properties, those of the class itself and dynamic ones.
    for (const char* n : {"objectName", "Name", "Tag", "Count", "Opts", "Extra"})
        EXPECT_TRUE(names.contains(QLatin1String(n))) << n;
}

#include "test_component.moc"
