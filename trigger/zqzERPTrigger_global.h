// Unit zqzERPTrigger_global: what every program part that fires trigger events shares with the
// trigger system: the constants and named objects passed to a run, and the method types that
// data modules and controls hold in place of a trigger system.
#pragma once

#include "platform/rtl/variant.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

namespace qz::rtl {
class Component;
}

// A constant that the scripts of a run read as a global identifier.
struct __TriggerConstants {
    QString vname;
    qz::rtl::Variant vwert;
};
using c__TriggerConstants = QList<__TriggerConstants>;

// An object that the scripts of a run reach by name (not owned; cleared when it is destroyed).
struct __TriggerComponents {
    __TriggerComponents() = default;
    __TriggerComponents(const QString& name, QObject* component) : vname(name), vcomponent(component) {}
    // Under the object's own name.
    __TriggerComponents(QObject* component)
        : vname(component ? component->objectName() : QString()), vcomponent(component) {}
    QString vname;
    QPointer<QObject> vcomponent;
};
using c__TriggerComponents = QList<__TriggerComponents>;

// Replaces the value of the entry of that name (names compared without regard to case) or
// appends a new entry.
void qzSetTriggerConstant(c__TriggerConstants& vConstants, const QString& vname,
                          const qz::rtl::Variant& vwert);
void qzSetTriggerComponent(c__TriggerComponents& vComponents, const QString& vname, QObject* vcomponent);

// Run_OnFunction / Run_OnFunction_ReturnValue of a trigger system, as held by the program parts
// that fire events.
using f_event_Triggersystem_Run_OnFunction =
    std::function<void(qz::rtl::Component* vSenderform, int vSenderModul, const QString& vOnFunction,
                       const QString& vFunctionDescriptionInfo, const QString& vDefaultFunction,
                       const c__TriggerConstants& vConstants, const c__TriggerComponents& vComponents)>;
using f_event_Triggersystem_Run_OnFunction_ReturnValue = std::function<qz::rtl::Variant(
    qz::rtl::Component* vSenderform, int vSenderModul, const QString& vOnFunction,
    const QString& vFunctionDescriptionInfo, const qz::rtl::Variant& vDefaultValue,
    const c__TriggerConstants& vConstants, const c__TriggerComponents& vComponents)>;

// The constants of a list of name=value lines: a line whose name is blank is skipped, every
// other line gives a constant of that name with the value as a string.
c__TriggerConstants qzTriggerConstantsFromLines(const QStringList& vLines);
