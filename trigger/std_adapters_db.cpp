// Standard data access classes for scripts: TDataSet and TField over the data layer.
#include "trigger/zqzERPTriggerSystem.h"

#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/script/adapter_registry.h"

using qz::db::Dataset;
using qz::db::Field;
using qz::rtl::Variant;
using namespace qz::script;

void registerStdDbAdapters(HostLibrary& lib) {
    const QString u = QStringLiteral("Db");
    HostClass& d = lib.addClass(u, QStringLiteral("TDataSet"), &Dataset::staticMetaObject, QStringLiteral("TComponent"));
    using Action = void (Dataset::*)();
    static const struct {
        const char* name;
        Action fn;
    } actions[] = {{"Open", &Dataset::open},     {"Close", &Dataset::close},   {"First", &Dataset::first},
                   {"Next", &Dataset::next},     {"Prior", &Dataset::prior},   {"Last", &Dataset::last},
                   {"Edit", &Dataset::edit},     {"Append", &Dataset::append}, {"Insert", &Dataset::insert},
                   {"Post", &Dataset::post},     {"Cancel", &Dataset::cancel}, {"Delete", &Dataset::deleteRecord},
                   {"Refresh", &Dataset::refresh}};
    for (const auto& a : actions) {
        const Action fn = a.fn;
        d.addMethod(QString::fromLatin1(a.name), [fn](HostCall& c) {
            (requireTarget<Dataset>(c).*fn)();
            return Variant();
        });
    }
    d.addMethod(
        QStringLiteral("FieldByName"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(requireTarget<Dataset>(c).fieldByName(c.argString(0)))); },
        1);
    d.addProperty(QStringLiteral("IsEmpty"), [](HostCall& c) { return Variant(requireTarget<Dataset>(c).isEmpty()); });
    d.addProperty(
        QStringLiteral("Active"), [](HostCall& c) { return Variant(requireTarget<Dataset>(c).active()); },
        [](HostCall& c, const Variant& v) { requireTarget<Dataset>(c).setActive(v.toBool()); });

    HostClass& f = lib.addClass(u, QStringLiteral("TField"), &Field::staticMetaObject, QStringLiteral("TComponent"));
    f.addProperty(
        QStringLiteral("AsString"), [](HostCall& c) { return Variant(requireTarget<Field>(c).asString()); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setAsString(v.toString()); });
    f.addProperty(
        QStringLiteral("AsInteger"), [](HostCall& c) { return Variant(requireTarget<Field>(c).asInteger()); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setAsInteger(v.toInt()); });
    f.addProperty(
        QStringLiteral("AsFloat"), [](HostCall& c) { return Variant(requireTarget<Field>(c).asFloat()); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setAsFloat(v.toDouble()); });
    f.addProperty(
        QStringLiteral("AsBoolean"), [](HostCall& c) { return Variant(requireTarget<Field>(c).asBoolean()); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setAsBoolean(v.toBool()); });
    f.addProperty(
        QStringLiteral("Value"), [](HostCall& c) { return requireTarget<Field>(c).value(); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setValue(v); });
    f.addProperty(QStringLiteral("IsNull"), [](HostCall& c) { return Variant(requireTarget<Field>(c).isNull()); });
}
