// TqzInterpreter: the program object of customer scripts. It adds to the registered adapters
// the run's constants and named objects, `self`, the connection and the SQL helper (`sql`),
// resolves the well-known names through the engine's unknown-name hook, and supplies the
// built-in unit ztools and the user units kept in the settings table ("v3iniunit_<name>").
// The first interpreter of a process registers the script adapters in the order of
// adapterOrder().
#pragma once

#include "foundation/qzAdsTable.h"
#include "platform/rtl/component.h"
#include "platform/script/interpreter.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <optional>

class tqzADSSQLfunctionContainer;

namespace qz::script {
class HostLibrary;
}
// The standard data access classes (TDataSet, TField), registered before the own adapters.
void registerStdDbAdapters(qz::script::HostLibrary& lib);

struct TqzTriggerConstant {
    QString vname;
    qz::rtl::Variant value;
};

class TqzInterpreter : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tqzAdsConnection* ADSConnection READ ADSConnection WRITE setADSConnection)
    Q_PROPERTY(qz::rtl::Component* qzControlObject READ qzControlObject WRITE setqzControlObject)
public:
    explicit TqzInterpreter(qz::rtl::Component* AOwner = nullptr);
    ~TqzInterpreter() override;

    qz::script::Interpreter& engine() { return *engine_; }

    tqzAdsConnection* ADSConnection() const { return fConnection.data(); }
    void setADSConnection(tqzAdsConnection* vconnection);
    qz::rtl::Component* qzControlObject() const { return fControlObject.data(); }
    void setqzControlObject(qz::rtl::Component* vobject) { fControlObject = vobject; }
    tqzADSSQLfunctionContainer* sql() const { return fSql; }

    QList<TqzTriggerConstant> c__TriggerConstants;
    QList<QPointer<qz::rtl::Component>> c__TriggerComponents;
    // Adds or replaces each constant by name.
    void qzStandardConstants_load(const QList<TqzTriggerConstant>& vConstants);

    // The settings table of the user units ("vrax3ini" when blank); only an identifier is used.
    void setSettingsTable(const QString& table) { fSettingsTable = table; }
    QString settingsTable() const;

    // The unknown-name hook: the value of a name no script declared; false when none.
    bool resolveName(const QString& name, qz::rtl::Variant& value) const;
    // The unit-source hook.
    std::optional<QString> unitSource(const QString& unitName) const;

    // The built-in unit ztools.
    static QString ztoolsSource();
    // The adapter units in registration order.
    static const QStringList& adapterOrder();
    // Registers the adapters once per process (again after a failed attempt).
    static std::shared_ptr<const qz::script::HostLibrary> registerAdapters();

private:
    std::unique_ptr<qz::script::Interpreter> engine_;
    QPointer<tqzAdsConnection> fConnection;
    QPointer<qz::rtl::Component> fControlObject;
    tqzADSSQLfunctionContainer* fSql = nullptr;
    QString fSettingsTable;
};
