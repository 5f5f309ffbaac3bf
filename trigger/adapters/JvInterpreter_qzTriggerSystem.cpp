// Scripts fire events of the trigger table and run or evaluate script texts: the trigger
// system as a script class with run methods, and the erpTriggersystem* functions that take a
// trigger system as their first argument. Script errors are handled inside the trigger system;
// anything else that escapes a run makes the call return 0 (or an empty text).
#include "trigger/adapters/adapter.h"

#include "trigger/trigger_script_args.h"
#include "trigger/zqzERPTriggerSystem.h"

using qz::rtl::Variant;
using namespace qz::script;

namespace {

// Gives scripts two ways into tqzERPTriggerSystem: methods called on a trigger system object, and
// free functions that get that object as argument 0. In the functions the remaining arguments
// therefore sit one place further right than in the methods. All five functions share the handler
// runFunction, which tells them apart by the name they were called with. Both ways turn the
// script's positional arguments into native values and hand them to the Run_* methods or to
// onlyscript_ReturnValue.
const QString kUnit = QStringLiteral("qzERP");

// 1 when the run returned, 0 when an exception escaped it.
template <class Fn> Variant guarded(Fn&& run) {
    // The callers fetch the target and convert the arguments inside run, so a std::exception from
    // those steps also ends in 0. Other exception types pass through.
    try {
        run();
        return Variant(1);
    } catch (const std::exception&) {
        return Variant(0);
    }
}

Variant runFunction(HostCall& c) {
    // The names are registered in mixed case but compared in lower case, so each literal compared
    // below must be all lower case.
    const QString name = c.name().toLower();
    try {
        tqzERPTriggerSystem& ts = *requireArg<tqzERPTriggerSystem>(c, 0);
        qz::rtl::Component* form = qzScriptSenderArg(c, 1);
        if (name == QLatin1String("erptriggersystemrunscriptonly")) {
            ts.Run_ScriptOnly(form, c.argString(2));
            return Variant(1);
        }
        if (name == QLatin1String("erptriggersystemrunonfunction")) {
            ts.Run_OnFunction(form, c.argInt(2), c.argString(3), QString(), QString());
            return Variant(1);
        }
        // The three value-returning forms get here. The plain one keeps this name; the EX and EX2
        // forms replace it with argument 4 unless that is blank. A text of spaces counts as blank,
        // but any other text is passed on untrimmed.
        QString function = QStringLiteral("OnlyCalculate");
        c__TriggerConstants constants;
        if (name != QLatin1String("erptriggersystemrunscriptonlyreturnvalue")) {
            if (!c.argString(4).trimmed().isEmpty()) function = c.argString(4);
            if (name == QLatin1String("erptriggersystemrunscriptonlyreturnvalueex2"))
                constants = qzScriptConstantsArg(c, 5);
        }
        // Argument 3 is passed as it came, without conversion, and the script receives the
        // returned value itself instead of 1.
        return ts.onlyscript_ReturnValue(form, c.argString(2), c.arg(3), function, constants);
    } catch (const std::exception&) {
        return Variant(0);
    }
}

} // namespace

QZ_SCRIPT_ADAPTER(JvInterpreter_qzTriggerSystem) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("tqzERPTriggerSystem"),
                                &tqzERPTriggerSystem::staticMetaObject, QStringLiteral("TComponent"));
    t.addMethod(
        QStringLiteral("RunScriptOnly"),
        [](HostCall& c) {
            return guarded([&] {
                requireTarget<tqzERPTriggerSystem>(c).Run_ScriptOnly(qzScriptSenderArg(c, 0), c.argString(1));
            });
        },
        2);
    t.addMethod(
        QStringLiteral("RunOnFunction"),
        [](HostCall& c) {
            return guarded([&] {
                requireTarget<tqzERPTriggerSystem>(c).Run_OnFunction(qzScriptSenderArg(c, 0), c.argInt(1),
                                                                     c.argString(2), QString(), QString());
            });
        },
        3);
    // Same as RunOnFunction, plus a fourth argument with the constants for the run.
    t.addMethod(
        QStringLiteral("RunOnFunctionEx"),
        [](HostCall& c) {
            return guarded([&] {
                requireTarget<tqzERPTriggerSystem>(c).Run_OnFunction(qzScriptSenderArg(c, 0), c.argInt(1),
                                                                     c.argString(2), QString(), QString(),
                                                                     qzScriptConstantsArg(c, 3));
            });
        },
        4);
    t.addMethod(
        QStringLiteral("RunOnFunctionReturnStringEx"),
        [](HostCall& c) {
            // Not built on guarded, because the result is a text: on failure the script gets an
            // empty string instead of the number 0.
            try {
                return Variant(requireTarget<tqzERPTriggerSystem>(c)
                                   .Run_OnFunction_ReturnValue(qzScriptSenderArg(c, 0), c.argInt(1),
                                                               c.argString(2), QString(), Variant(QString()),
                                                               qzScriptConstantsArg(c, 3))
                                   .toString());
            } catch (const std::exception&) {
                return Variant(QString());
            }
        },
        4);
    // Kept for old scripts; they do nothing.
    const auto nothing = [](HostCall&) { return Variant(); };
    const auto ignore = [](HostCall&, const Variant&) {};
    t.addProperty(QStringLiteral("qzDoFreeSelf"), nothing, ignore);
    t.addProperty(QStringLiteral("qzDoFreeSelfTimer"), nothing, ignore);
    t.addProperty(QStringLiteral("DoFreeSelf"), nothing);

    // The count 6 fits the longest form, EX2, which reads arguments 0 to 5; the shorter forms
    // leave the rest unread.
    for (const char* name :
         {"erpTriggersystemRunScriptOnlyReturnValue", "erpTriggersystemRunScriptOnlyReturnValueEX",
          "erpTriggersystemRunScriptOnlyReturnValueEX2", "erpTriggersystemRunScriptOnly",
          "erpTriggersystemRunOnFunction"})
        lib.addFunction(kUnit, QString::fromLatin1(name), runFunction, 6);
}
