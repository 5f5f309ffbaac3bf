// TqzInterpreter: the program object of customer scripts. It adds to the registered adapters
// the run's constants and named objects, `self`, the connection and the SQL helper (`sql`),
// resolves the well-known names through the engine's unknown-name hook, and supplies the
// built-in unit ztools and the user units kept in the settings table ("v3iniunit_<name>").
// The first interpreter of a process registers the script adapters in the order of
// adapterOrder().
#pragma once

#include "foundation/qzADSSQLfunctionContainer.h"
#include "foundation/qzAdsTable.h"
#include "foundation/zvrax3ini.h"
#include "platform/rtl/component.h"
#include "platform/script/interpreter.h"
#include "trigger/zqzERPTrigger_global.h"

#include <QList>
#include <QPointer>
#include <QStringList>
#include <map>
#include <optional>

class tqzADSSQLfunctionContainer;

namespace qz::script {
class HostLibrary;
}
// The standard data access classes (TDataSet, TField, TDataSource), registered before the own
// adapters (the user-interface ones are in trigger/std_adapters_ui.h).
void registerStdDbAdapters(qz::script::HostLibrary& lib);

using TqzTriggerConstant = __TriggerConstants;

class TqzInterpreter : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tqzAdsConnection* ADSConnection READ ADSConnection WRITE setADSConnection)
    Q_PROPERTY(qz::rtl::Component* qzControlObject READ qzControlObject WRITE setqzControlObject)
public:
    // AOwner is `self`, and is freed with it. The connection is taken from AOwner's form (a TqzForm
    // or tqzRibbonForm), else from the main form when it is a tqzRibbonForm.
    explicit TqzInterpreter(qz::rtl::Component* AOwner = nullptr);
    ~TqzInterpreter() override;

    qz::script::Interpreter& engine() { return *engine_; }
    // The interpreter host whose engine this is (nil for an engine of no host, or a host that is
    // gone): host functions reach the run's names (zini, erptrigger, ...) through it.
    static TqzInterpreter* of(const qz::script::Interpreter& vengine);

    tqzAdsConnection* ADSConnection() const { return fConnection.data(); }
    void setADSConnection(tqzAdsConnection* vconnection);
    qz::rtl::Component* qzControlObject() const { return fControlObject.data(); }
    void setqzControlObject(qz::rtl::Component* vobject) { fControlObject = vobject; }
    tqzADSSQLfunctionContainer* sql() const { return fSql; }

    QList<TqzTriggerConstant> c__TriggerConstants;
    QList<__TriggerComponents> c__TriggerComponents;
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

// tqzERPTriggerSystem: runs the customer scripts stored in the table triggersystem, one row per
// script keyed by module number and lower-cased event name, in vsort order. Each script runs
// in a fresh TqzInterpreter that sees the standard constants (the constants of every run so
// far, merged by name), the run's named objects and the sender as `self`. The first firing of
// an event writes a disabled template row, so the table lists every event the program offers.
// Script errors never reach the caller: they are shown (qzShowExceptionMessages) or collected.
class tqzERPTriggerSystem : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(tqzAdsConnection* ADSConnection READ ADSConnection WRITE setADSConnection)
    Q_PROPERTY(bool ADSConnectionCloning READ ADSConnectionCloning WRITE setADSConnectionCloning)
    Q_PROPERTY(tZVrax3Ini* QzINI READ QzINI WRITE setQzINI)
    Q_PROPERTY(tqzADSSQLfunctionContainer* qzSQL READ qzSQL)
    Q_PROPERTY(bool qzShowExceptionMessages READ qzShowExceptionMessages WRITE setqzShowExceptionMessages)
    Q_PROPERTY(QStringList qzExceptionMessages READ qzExceptionMessages)
    Q_PROPERTY(int qzExceptionCount READ qzExceptionCount)

public:
    using TqzInitializeInterpreterEvent = std::function<void(tqzERPTriggerSystem* Sender)>;

    // An owner that stands for a TqzForm or tqzRibbonForm gives the form's connection.
    explicit tqzERPTriggerSystem(qz::rtl::Component* AOwner = nullptr);
    ~tqzERPTriggerSystem() override;

    // All enabled scripts of the event, in vsort order; writes the template row on first firing.
    void Run_OnFunction(qz::rtl::Component* vSenderForm, int vSenderModul, const QString& vOnFunction,
                        const QString& vFunctionDescriptionInfo, const QString& vDefaultFunction,
                        const c__TriggerConstants& vConstants = {}, const c__TriggerComponents& vComponents = {});
    // The value the enabled scripts compute (function Main); vDefaultValue when none runs.
    // Numeric defaults add the results of all rows, other defaults take the first row's.
    qz::rtl::Variant Run_OnFunction_ReturnValue(qz::rtl::Component* vSenderForm, int vSenderModul,
                                                const QString& vOnFunction, const QString& vFunctionDescriptionInfo,
                                                const qz::rtl::Variant& vDefaultValue,
                                                const c__TriggerConstants& vConstants = {},
                                                const c__TriggerComponents& vComponents = {});
    // Runs a script text that is not stored; a bare statement list is wrapped into a unit.
    void Run_ScriptOnly(qz::rtl::Component* vSenderForm, const QString& vScript,
                        const c__TriggerConstants& vConstants = {}, const c__TriggerComponents& vComponents = {});
    // vScriptCallFunction "OnlyCalculate" (any case): vScript is one expression; otherwise the
    // function of that name of the script, called without arguments.
    qz::rtl::Variant onlyscript_ReturnValue(qz::rtl::Component* vSenderForm, const QString& vScript,
                                            const qz::rtl::Variant& vDefaultValue,
                                            const QString& vScriptCallFunction,
                                            const c__TriggerConstants& vConstants = {},
                                            const c__TriggerComponents& vComponents = {});

    // A new prepared interpreter owned by this system; the caller frees it.
    TqzInterpreter* Initialize(const c__TriggerConstants& vConstants, const c__TriggerComponents& vComponents,
                               const QString& vct_name, const QString& vct_info);
    void qzStandardConstants_load(const c__TriggerConstants& vConstants);
    void qzAddConstant(const QString& vConstantName, const qz::rtl::Variant& vValue);
    void qzClearConstants() { fStandardConstants.clear(); }
    // Gives the interpreter exactly these named objects.
    static void Standard_Components(TqzInterpreter* fqzi, const c__TriggerComponents& vcomponents);

    tqzAdsConnection* ADSConnection() const { return static_cast<tqzAdsConnection*>(fConnection.data()); }
    void setADSConnection(tqzAdsConnection* vconnection);
    bool ADSConnectionCloning() const { return fCloning; }
    void setADSConnectionCloning(bool vcloning) { fCloning = vcloning; }
    tZVrax3Ini* QzINI() const { return fIni.data(); }
    void setQzINI(tZVrax3Ini* vini) { fIni = vini; }
    tqzADSSQLfunctionContainer* qzSQL() const { return fSql; }
    TqzInitializeInterpreterEvent qzOnInitializeInterpreter;
    const c__TriggerConstants& qzStandardConstants() const { return fStandardConstants; }
    bool qzShowExceptionMessages() const { return fShowExceptions; }
    void setqzShowExceptionMessages(bool vshow) { fShowExceptions = vshow; }
    const QStringList& qzExceptionMessages() const { return fExceptionMessages; }
    int qzExceptionCount() const { return fExceptionCount; }

    // Runs of the four run operations so far, failed ones included.
    int runCount() const { return fRunCount; }
    // Runs whose script failed (shown or collected), so a caller can tell which of its runs did.
    int failedRunCount() const { return fFailedRunCount; }
    // The value of qzCurrentTrigger_HashCode: unique to this object for the life of the process.
    int hashCode() const { return fHashCode; }

    // The texts the system generates, exposed for callers and tests.
    static QString procedureTemplate(const QString& vFunctionDescriptionInfo, const QString& vDefaultFunction);
    static QString functionTemplate(const QString& vResultType, const QString& vFunctionDescriptionInfo,
                                    const QString& vDefaultBody);
    static QString wrapScript(const QString& vScript);

protected:
    void notification(qz::rtl::Component* component, qz::rtl::Operation operation) override;

private:
    struct TriggerRow {
        qint64 id = 0;
        QString vonfuncname;
        QString vbeschreibung;
        QString vscript;
    };
    // A row's script compiled in an interpreter of its own, kept for the next firings while the
    // row's text, the host library and the sources of the units it used stay the same.
    struct CompiledRow {
        QString vscript;
        std::shared_ptr<const qz::script::HostLibrary> library;
        const tqzAdsConnection* connection = nullptr;
        QList<QPair<QString, std::optional<QString>>> unitSources; // as the unit-source hook gave them
        std::unique_ptr<TqzInterpreter> interpreter;
        bool busy = false;
    };
    // The interpreter for a row, prepared like Initialize() and compiled; a kept one when it is
    // still valid and not in use (a nested firing of the same row gets a fresh one). release
    // tells the caller whether to free it (true) or hand it back with releaseRow().
    TqzInterpreter* interpreterForRow(const TriggerRow& row, const c__TriggerConstants& vConstants,
                                      const c__TriggerComponents& vComponents, bool& release);
    void releaseRow(const TriggerRow& row, TqzInterpreter* interpreter);
    void finishRow(const TriggerRow& row, TqzInterpreter* interpreter, bool release);
    // The template row written on an event's first firing.
    void writeTemplateRow(int vmodul, const QString& vlowerName, const QString& vtemplate);
    // The enabled rows of the event in vsort order, writing the template row when the event has
    // none. False when the table cannot be read or written (reported under errorTitle / errorName).
    bool enabledRows(int vmodul, const QString& vlowerName, const QString& vtemplate, QList<TriggerRow>& rows,
                     const QString& errorTitle, const QString& errorName);
    void reportError(const QString& dialogText, const QString& collectedText);

    // Held as a Component: the free notification compares it with a connection under
    // destruction, which is no tqzAdsConnection any more by then.
    QPointer<qz::rtl::Component> fConnection;
    QPointer<tqzAdsConnection> fOwnConnection;
    bool fCloning = false;
    QPointer<tZVrax3Ini> fIni;
    tqzADSSQLfunctionContainer* fSql = nullptr;
    c__TriggerConstants fStandardConstants;
    bool fShowExceptions = true;
    QStringList fExceptionMessages;
    int fExceptionCount = 0;
    int fRunCount = 0;
    int fFailedRunCount = 0;
    int fHashCode = 0;
    std::map<qint64, std::unique_ptr<CompiledRow>> fCompiledRows; // by row id
    // The last script run without a table row, wrapped, and its key in fCompiledRows: a script
    // run for every record of an import comes with the same text each time.
    struct ScriptOnlyText {
        QString script;
        QString text;
        qint64 id = 0;
    };
    std::optional<ScriptOnlyText> fLastScriptOnly;
};
