// Scripts schedule trigger events: tTriggerTimer as a script class and the function
// qztf_triggertimer that makes a prepared timer on a form.
#include "trigger/adapters/adapter.h"

#include "trigger/TriggerTimerUnit.h"
#include "trigger/trigger_script_args.h"
#include "trigger/zqzERPTriggerSystem.h"

using qz::rtl::Component;
using qz::rtl::Variant;
using namespace qz::script;

namespace {

// Lets scripts build a tTriggerTimer in two ways: construct one and set its properties step by
// step, or pass everything at once to qztf_triggertimer. The property lambdas fetch the timer from
// the call and go through its own getters and setters, so no state is kept here. Properties that
// hold objects check the class of the assigned object before the timer is touched.
const QString kUnit = QStringLiteral("qzERP");

tTriggerTimer& timer(HostCall& c) {
    return requireTarget<tTriggerTimer>(c);
}

// Taking QObject* lets the pointers to timers, trigger systems, components and lists all be
// wrapped the same way.
Variant obj(QObject* o) {
    return Variant(o);
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzTriggerTimer) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("tTriggerTimer"), &tTriggerTimer::staticMetaObject,
                                QStringLiteral("TComponent"));
    // The single argument goes through qzScriptSenderArg, the same conversion that argument 4 of
    // qztf_triggertimer gets.
    t.addConstructor([](HostCall& c) { return obj(new tTriggerTimer(qzScriptSenderArg(c, 0))); }, 1);
    t.addMethod(QStringLiteral("qzRUN"), [](HostCall& c) {
        timer(c).qzRUN();
        return Variant();
    });
    t.addProperty(
        QStringLiteral("qzModul"), [](HostCall& c) { return Variant(timer(c).qzModul()); },
        [](HostCall& c, const Variant& v) { timer(c).setqzModul(v.toInt()); });
    t.addProperty(
        QStringLiteral("qzStopTimer"), [](HostCall& c) { return Variant(timer(c).qzStopTimer()); },
        [](HostCall& c, const Variant& v) { timer(c).setqzStopTimer(v.toBool()); });
    t.addProperty(
        QStringLiteral("qzOwnerInName"), [](HostCall& c) { return Variant(timer(c).qzOwnerInName()); },
        [](HostCall& c, const Variant& v) { timer(c).setqzOwnerInName(v.toBool()); });
    t.addProperty(
        QStringLiteral("qzTriggerFunction"),
        [](HostCall& c) { return Variant(timer(c).qzTriggerFunction()); },
        [](HostCall& c, const Variant& v) { timer(c).setqzTriggerFunction(v.toString()); });
    t.addProperty(
        QStringLiteral("qzTrigger"), [](HostCall& c) { return obj(timer(c).qzTrigger()); },
        [](HostCall& c, const Variant& v) {
            QObject* o = v.toObject();
            auto* ts = qobject_cast<tqzERPTriggerSystem*>(o);
            // The cast gives null both for nil and for an object of another class, so o is tested
            // too: nil goes on and clears the trigger, while a wrong object raises before
            // setqzTrigger is reached.
            if (o && !ts) throwInvalidCast(o, "tqzERPTriggerSystem");
            timer(c).setqzTrigger(ts);
        });
    t.addProperty(
        QStringLiteral("qzTriggerParent"), [](HostCall& c) { return obj(timer(c).qzTriggerParent()); },
        [](HostCall& c, const Variant& v) {
            QObject* o = v.toObject();
            auto* parent = qobject_cast<Component*>(o);
            // Same rule as for qzTrigger: nil is accepted as no parent, an object that is no
            // Component raises.
            if (o && !parent) throwInvalidCast(o, "TComponent");
            timer(c).setqzTriggerParent(parent);
        });
    t.addProperty(
        QStringLiteral("qzTriggerParams"), [](HostCall& c) { return obj(timer(c).qzTriggerParamsList()); },
        [](HostCall& c, const Variant& v) {
            QObject* o = v.toObject();
            auto* list = qobject_cast<ScriptStringList*>(o);
            if (o && !list) throwInvalidCast(o, "TStrings");
            // The timer is given the lines of the list, not the list object. Assigning nil sets an
            // empty list.
            timer(c).setqzTriggerParams(list ? list->items : QStringList());
        });
    t.addProperty(
        QStringLiteral("Interval"), [](HostCall& c) { return Variant(timer(c).Interval()); },
        [](HostCall& c, const Variant& v) { timer(c).setInterval(v.toInt()); });
    t.addProperty(
        QStringLiteral("Enabled"), [](HostCall& c) { return Variant(timer(c).Enabled()); },
        [](HostCall& c, const Variant& v) { timer(c).setEnabled(v.toBool()); });

    lib.addFunction(
        kUnit, QStringLiteral("qztf_triggertimer"),
        [](HostCall& c) {
            // Without a list the function gets a null pointer instead of a pointer to an empty
            // list, so the two cases stay distinct. The lines are a local of this lambda, so the
            // pointer is valid only while the call runs.
            const ScriptStringList* params = argAs<ScriptStringList>(c, 7);
            const QStringList lines = params ? params->items : QStringList();
            return obj(qztf_triggertimer(requireArg<tqzERPTriggerSystem>(c, 0), c.argObject(1), c.argInt(2),
                                         c.argString(3), qzScriptSenderArg(c, 4), c.arg(5), c.argBool(6),
                                         params ? &lines : nullptr));
        },
        8);
}
