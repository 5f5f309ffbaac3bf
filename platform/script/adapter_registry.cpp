/*
 * Collects adapter functions under lower-cased names and runs them once, in the set order, into a
 * shared library that is cached until reset().
 */
#include "platform/script/adapter_registry.h"

#include "platform/rtl/exceptions.h"

namespace qz::script {

AdapterRegistry& AdapterRegistry::global() {
    static AdapterRegistry registry;
    return registry;
}

void AdapterRegistry::setOrder(const QStringList& names) {
    order_ = names;
}

void AdapterRegistry::provide(const QString& name, AdapterFn fn) {
    fns_.insert(name.toLower(), std::move(fn));
}

bool AdapterRegistry::isProvided(const QString& name) const {
    return fns_.contains(name.toLower());
}

void AdapterRegistry::setTolerant(const QString& name, bool tolerant) {
    tolerant_.insert(name.toLower(), tolerant);
}

std::shared_ptr<const HostLibrary> AdapterRegistry::build() {
    // Changes to order, functions or tolerance after a successful build have no effect until
    // reset().
    if (library_) return library_;
    // Filled locally, so a throw leaves library_ and registered_ untouched.
    auto lib = std::make_shared<HostLibrary>();
    QStringList done;
    registerStandardAdapters(*lib);
    for (const QString& name : order_) {
        const QString key = name.toLower();
        const auto it = fns_.constFind(key);
        if (it == fns_.constEnd()) continue;
        try {
            (*it)(*lib);
        } catch (...) {
            // Names never marked read as false, so their exceptions propagate; a tolerated adapter
            // keeps whatever it registered before failing, but is left out of registered_.
            if (!tolerant_.value(key)) throw;
            continue;
        }
        done << name;
    }
    registered_ = done;
    library_ = lib;
    return library_;
}

void throwInvalidCast(const QObject* object, const char* expected) {
    // Dereferences object, so callers rule out nil first, as targetAs and argAs do.
    throw rtl::EInvalidCast(QStringLiteral("Invalid class typecast: %1 is not %2")
                                .arg(QString::fromLatin1(object->metaObject()->className()),
                                     QString::fromLatin1(expected)));
}

void throwNilObject(const QString& member) {
    throw rtl::EInvalidCast(QStringLiteral("%1 called on a nil object").arg(member));
}

void throwNotAnObject(int index) {
    // Indexes count from zero: index 0 reads "Argument 1".
    throw rtl::EInvalidCast(QStringLiteral("Argument %1 is not an object").arg(index + 1));
}

} // namespace qz::script
