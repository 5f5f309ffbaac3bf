// Standard data access classes for scripts: TDataSet, TField and TDataSource over the data layer.
#include "trigger/zqzERPTriggerSystem.h"

#include "platform/db/data_source.h"
#include "platform/db/dataset.h"
#include "platform/db/field.h"
#include "platform/rtl/exceptions.h"
#include "platform/script/adapter_registry.h"
#include "platform/ui/message_dialog.h"

using qz::db::Dataset;
using qz::db::DataSource;
using qz::db::Field;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

// Runs a script's event handler from a signal: a script error is reported, never thrown
// through the emitting data layer.
void invokeReported(const ScriptHandlerPtr& h, QList<Variant>& args) {
    // Both catches end the error here, so the code that emitted the signal goes on as if the
    // handler had returned normally. An exception marked silent ends the handler without any
    // message.
    try {
        h->invoke(args);
    } catch (const qz::rtl::Exception& e) {
        if (!e.isSilent()) qz::ui::showError(e.message());
    } catch (const std::exception& e) {
        qz::ui::showError(qz::rtl::messageOf(e));
    }
}

// One script handler per event and object: the connection lives in a child of the object
// named after the event, replaced on each assignment and gone with the object.
template <typename Connect>
void bindEvent(QObject* target, const QString& event, const ScriptHandlerPtr& h, Connect connect) {
    // The callers pass the result of a qobject_cast, so null means a nil object or one of another
    // class. This check has to come before the child search, which needs a real object.
    if (!target) throwNilObject(event);
    const QString linkName = QStringLiteral("qz_script_event_") + event;
    // The old link goes before h is looked at, so assigning nil just ends the old connection, and
    // a new handler does not run beside the previous one. On a first assignment findChild returns
    // null and the delete does nothing. The event is part of the name, so replacing OnStateChange
    // leaves OnDataChange connected.
    delete target->findChild<QObject*>(linkName, Qt::FindDirectChildrenOnly);
    if (!h) return;
    auto* link = new QObject(target);
    link->setObjectName(linkName);
    // The callback must pass link as the context object of its connection. Qt drops a connection
    // when its context object is destroyed, and that is how deleting the link unbinds the handler.
    connect(link);
}

void registerDataSource(HostLibrary& lib, const QString& u) {
    HostClass& s = lib.addClass(u, QStringLiteral("TDataSource"), &DataSource::staticMetaObject,
                                QStringLiteral("TComponent"));
    // The script's first argument becomes the constructor argument of the new data source and is
    // converted to a Component first.
    s.addConstructor([](HostCall& c) {
        return Variant(static_cast<QObject*>(new DataSource(argAs<qz::rtl::Component>(c, 0))));
    });
    s.addProperty(
        QStringLiteral("DataSet"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(requireTarget<DataSource>(c).dataSet())); },
        [](HostCall& c, const Variant& v) {
            DataSource& ds = requireTarget<DataSource>(c);
            // Nil and a wrong class both give a null dataset after the cast, so o tells them
            // apart: nil is passed on and clears the link, while another class raises before
            // setDataSet, leaving the current dataset in place.
            QObject* o = v.toObject();
            auto* dataset = qobject_cast<Dataset*>(o);
            if (o && !dataset) throwInvalidCast(o, Dataset::staticMetaObject.className());
            ds.setDataSet(dataset);
        });
    s.addProperty(
        QStringLiteral("Enabled"),
        [](HostCall& c) { return Variant(requireTarget<DataSource>(c).enabled()); },
        [](HostCall& c, const Variant& v) { requireTarget<DataSource>(c).setEnabled(v.toBool()); });
    s.addProperty(
        QStringLiteral("AutoEdit"),
        [](HostCall& c) { return Variant(requireTarget<DataSource>(c).autoEdit()); },
        [](HostCall& c, const Variant& v) { requireTarget<DataSource>(c).setAutoEdit(v.toBool()); });
    // Registered with a getter only, as the state follows from the data source and is not a value
    // for scripts to assign.
    s.addProperty(QStringLiteral("State"),
                  [](HostCall& c) { return Variant(requireTarget<DataSource>(c).state()); });
    s.addMethod(QStringLiteral("Edit"), [](HostCall& c) {
        requireTarget<DataSource>(c).edit();
        return Variant();
    });
    // procedure(Sender: TObject; Field: TField): Field is nil when the record as a whole changed.
    s.addEvent(QStringLiteral("OnDataChange"), [](QObject* o, ScriptHandlerPtr h) {
        auto* ds = qobject_cast<DataSource*>(o);
        bindEvent(ds, QStringLiteral("OnDataChange"), h, [&](QObject* link) {
            // bindEvent calls the outer lambda before it returns, so that one may capture by
            // reference. This inner one runs on later signals and therefore copies ds and h. The
            // plain ds pointer is enough because link is a child of ds, so the connection cannot
            // outlast it.
            QObject::connect(ds, &DataSource::dataChanged, link, [ds, h](Field* field) {
                QList<Variant> args{Variant(static_cast<QObject*>(ds)),
                                    Variant(static_cast<QObject*>(field))};
                invokeReported(h, args);
            });
        });
    });
    s.addEvent(QStringLiteral("OnStateChange"), [](QObject* o, ScriptHandlerPtr h) {
        auto* ds = qobject_cast<DataSource*>(o);
        // A null ds is not checked here: bindEvent raises on it before the lambda that uses ds is
        // called.
        bindEvent(ds, QStringLiteral("OnStateChange"), h, [&](QObject* link) {
            QObject::connect(ds, &DataSource::stateChanged, link, [ds, h] {
                // The list is built anew for each signal and dropped afterwards, so whatever a
                // handler assigns to its parameter does not reach the data source.
                QList<Variant> args{Variant(static_cast<QObject*>(ds))};
                invokeReported(h, args);
            });
        });
    });
}

} // namespace

void registerStdDbAdapters(HostLibrary& lib) {
    const QString u = QStringLiteral("Db");
    HostClass& d =
        lib.addClass(u, QStringLiteral("TDataSet"), &Dataset::staticMetaObject, QStringLiteral("TComponent"));
    using Action = void (Dataset::*)();
    // Dataset methods with no arguments and no result share one wrapper, so a further one needs
    // only a row here. The script name may differ from the method's: Delete calls deleteRecord.
    static const struct {
        const char* name;
        Action fn;
    } actions[] = {
        {"Open", &Dataset::open},      {"Close", &Dataset::close},   {"First", &Dataset::first},
        {"Next", &Dataset::next},      {"Prior", &Dataset::prior},   {"Last", &Dataset::last},
        {"Edit", &Dataset::edit},      {"Append", &Dataset::append}, {"Insert", &Dataset::insert},
        {"Post", &Dataset::post},      {"Cancel", &Dataset::cancel}, {"Delete", &Dataset::deleteRecord},
        {"Refresh", &Dataset::refresh}};
    for (const auto& a : actions) {
        // The lambda is called long after this loop has ended, so it captures the member pointer
        // by value instead of the loop variable.
        const Action fn = a.fn;
        d.addMethod(QString::fromLatin1(a.name), [fn](HostCall& c) {
            (requireTarget<Dataset>(c).*fn)();
            return Variant();
        });
    }
    d.addMethod(
        QStringLiteral("FieldByName"),
        [](HostCall& c) {
            // The field is returned as a plain object, and scripts then work on it through the
            // TField properties registered below.
            return Variant(static_cast<QObject*>(requireTarget<Dataset>(c).fieldByName(c.argString(0))));
        },
        1);
    d.addProperty(QStringLiteral("IsEmpty"),
                  [](HostCall& c) { return Variant(requireTarget<Dataset>(c).isEmpty()); });
    d.addProperty(
        QStringLiteral("Active"), [](HostCall& c) { return Variant(requireTarget<Dataset>(c).active()); },
        [](HostCall& c, const Variant& v) { requireTarget<Dataset>(c).setActive(v.toBool()); });

    HostClass& f =
        lib.addClass(u, QStringLiteral("TField"), &Field::staticMetaObject, QStringLiteral("TComponent"));
    // In the As... properties the setter converts the script's value to the property's type before
    // the field sees it; the getter asks the field for that same type.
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
    // Value passes the variant through unconverted in both directions, so the field itself deals
    // with the type it is given.
    f.addProperty(
        QStringLiteral("Value"), [](HostCall& c) { return requireTarget<Field>(c).value(); },
        [](HostCall& c, const Variant& v) { requireTarget<Field>(c).setValue(v); });
    f.addProperty(QStringLiteral("IsNull"),
                  [](HostCall& c) { return Variant(requireTarget<Field>(c).isNull()); });
    registerDataSource(lib, u);
}
