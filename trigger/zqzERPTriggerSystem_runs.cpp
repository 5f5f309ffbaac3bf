// tqzERPTriggerSystem: the four run operations, the templates of new events and the
// connection handling.
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzForm.h"
#include "foundation/ztools_strings.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QRegularExpression>
#include <atomic>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

const QString CR = QStringLiteral("\r");

int nextHashCode() {
    static std::atomic<int> counter{0};
    return ++counter;
}

QString messageOf(const std::exception& e) {
    if (const auto* qe = dynamic_cast<const qz::rtl::Exception*>(&e)) return qe->message();
    return QString::fromUtf8(e.what());
}

// A text as a script string literal: apostrophes doubled, line breaks as #13 / #10.
QString scriptLiteral(const QString& text) {
    QString out = QStringLiteral("'");
    for (const QChar c : text) {
        if (c == QLatin1Char('\''))
            out += QStringLiteral("''");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("'#13'");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("'#10'");
        else
            out += c;
    }
    return out + QLatin1Char('\'');
}

// Lines 8 and 9 of both templates: the description inside a brace comment. A "}" in the
// description would end that comment early, so such a description goes into line comments.
QString descriptionComment(const QString& description) {
    if (!description.contains(QLatin1Char('}')))
        return QStringLiteral("{ Pascal Script ab hier einfügen") + CR + QStringLiteral("  ") + description +
               QStringLiteral(" }");
    QString out = QStringLiteral("// Pascal Script ab hier einfügen");
    const QStringList lines = description.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& line : lines)
        out += CR + QStringLiteral("//  ") + line;
    return out;
}

// Increases the run counter when a run ends, however it ends.
struct RunCounter {
    explicit RunCounter(int& counter) : counter_(counter) {}
    ~RunCounter() { ++counter_; }
    int& counter_;
};

} // namespace

tqzERPTriggerSystem::tqzERPTriggerSystem(Component* AOwner) : Component(AOwner), fHashCode(nextHashCode()) {
    if (QWidget* form = qz::ui::formOf(AOwner))
        if (qobject_cast<TqzForm*>(form) || qobject_cast<tqzRibbonForm*>(form))
            setADSConnection(qzFormConnection(form));
}

tqzERPTriggerSystem::~tqzERPTriggerSystem() {
    destroying();
    delete fSql;
    fSql = nullptr;
    if (fOwnConnection) {
        try {
            fOwnConnection->close();
        } catch (...) {
        }
        delete fOwnConnection.data();
    }
}

void tqzERPTriggerSystem::notification(Component* component, qz::rtl::Operation operation) {
    Component::notification(component, operation);
    if (operation != qz::rtl::opRemove) return;
    if (component == fConnection.data()) fConnection = nullptr;
    if (component == fSql) fSql = nullptr;
}

void tqzERPTriggerSystem::setADSConnection(tqzAdsConnection* vconnection) {
    if (fCloning && vconnection) {
        if (fOwnConnection) {
            fOwnConnection->close();
            delete fOwnConnection.data();
        }
        auto* own = new tqzAdsConnection(this);
        fOwnConnection = own;
        fConnection = own;
        own->setName(QStringLiteral("triggerConnection_") + name());
        own->setConnectPath(vconnection->connectPath());
        own->setServerTypes(vconnection->serverTypes());
        own->setCommunicationType(vconnection->communicationType());
        own->setCompression(vconnection->compression());
        own->setCollation(vconnection->collation());
        own->setApplicationId(vconnection->applicationId());
        own->setUserName(vconnection->userName());
        own->setPassword(vconnection->password());
        own->setLoginPrompt(false);
        own->open();
    } else {
        fConnection = vconnection;
    }
    if (!fSql) fSql = new tqzADSSQLfunctionContainer(this);
    fSql->setADSConnection(ADSConnection());
}

void tqzERPTriggerSystem::qzStandardConstants_load(const c__TriggerConstants& vConstants) {
    for (const __TriggerConstants& c : vConstants)
        qzSetTriggerConstant(fStandardConstants, c.vname, c.vwert);
}

void tqzERPTriggerSystem::qzAddConstant(const QString& vConstantName, const Variant& vValue) {
    qzSetTriggerConstant(fStandardConstants, vConstantName, vValue);
}

void tqzERPTriggerSystem::Standard_Components(TqzInterpreter* fqzi, const c__TriggerComponents& vcomponents) {
    if (!fqzi) return;
    fqzi->c__TriggerComponents.clear();
    try {
        for (const __TriggerComponents& c : vcomponents)
            qzSetTriggerComponent(fqzi->c__TriggerComponents, c.vname, c.vcomponent.data());
    } catch (...) {
        // A failing entry ends the copying; the run goes on with the objects added so far.
    }
}

TqzInterpreter* tqzERPTriggerSystem::Initialize(const c__TriggerConstants& vConstants,
                                                const c__TriggerComponents& vComponents,
                                                const QString& vct_name, const QString& vct_info) {
    auto interpreter = std::make_unique<TqzInterpreter>(this);
    interpreter->setADSConnection(ADSConnection());
    qzStandardConstants_load(vConstants);
    qzAddConstant(QStringLiteral("qzCurrentTrigger_HashCode"), Variant(fHashCode));
    qzAddConstant(QStringLiteral("qzCurrentTrigger_name"), Variant(vct_name));
    qzAddConstant(QStringLiteral("qzCurrentTrigger_Description"), Variant(vct_info));
    interpreter->c__TriggerConstants = fStandardConstants;
    Standard_Components(interpreter.get(), vComponents);
    if (qzOnInitializeInterpreter) qzOnInitializeInterpreter(this);
    return interpreter.release();
}

QString tqzERPTriggerSystem::procedureTemplate(const QString& vFunctionDescriptionInfo,
                                               const QString& vDefaultFunction) {
    return QStringLiteral("unit onTriggerUnit; ") + CR + QStringLiteral("interface") + CR +
           QStringLiteral("procedure Main;") + CR + QStringLiteral("implementation") + CR +
           QStringLiteral("{other funcs / procs}") + CR + QStringLiteral("procedure Main();") + CR +
           QStringLiteral("begin") + CR + descriptionComment(vFunctionDescriptionInfo) + CR +
           vDefaultFunction + CR + QStringLiteral("end;") + CR + QStringLiteral("end.");
}

QString tqzERPTriggerSystem::functionTemplate(const QString& vResultType,
                                              const QString& vFunctionDescriptionInfo,
                                              const QString& vDefaultBody) {
    return QStringLiteral("unit onTriggerResultUnit; ") + CR + QStringLiteral("interface") + CR +
           QStringLiteral("function Main():") + vResultType + CR + QStringLiteral("implementation") + CR +
           QStringLiteral("{other funcs / procs}") + CR + QStringLiteral("function Main():") + vResultType +
           CR + QStringLiteral("begin") + CR + descriptionComment(vFunctionDescriptionInfo) + CR + CR +
           vDefaultBody + CR + CR + QStringLiteral("end;") + CR + QStringLiteral("end.");
}

QString tqzERPTriggerSystem::wrapScript(const QString& vScript) {
    const auto has = [&](const char* word) { return vScript.contains(QLatin1String(word)); };
    const QString lower = vScript.toLower();
    const auto lowerHas = [&](const char* word) { return lower.contains(QLatin1String(word)); };
    QString text = vScript;
    if (!has("unit") && !has("interface") && !has("implementation") &&
        ((!has("begin") && !has("end.")) || (has("begin") && has("end;") && !has("end.")))) {
        text = QStringLiteral("unit onTriggerUnit; ") + CR + QStringLiteral("interface") + CR +
               QStringLiteral("procedure Main;") + CR + QStringLiteral("implementation") + CR +
               QStringLiteral("{other funcs / procs}") + CR + QStringLiteral("procedure Main();") + CR +
               QStringLiteral("begin") + CR + vScript + QStringLiteral(";") + CR + QStringLiteral("end;") +
               CR + QStringLiteral("end.");
    } else if (lowerHas("procedure main") && lowerHas("begin") && lowerHas("end;") &&
               !lowerHas("interface") && !lowerHas("implementation") && !lowerHas("end.")) {
        text = QStringLiteral("unit onTriggerUnit; ") + CR + QStringLiteral("interface") + CR +
               QStringLiteral("procedure Main;") + CR + QStringLiteral("implementation") + CR + vScript + CR +
               QStringLiteral("end.");
    }
    text.replace(QStringLiteral("end;;"), QStringLiteral("end;"), Qt::CaseInsensitive);
    return text;
}

void tqzERPTriggerSystem::reportError(const QString& dialogText, const QString& collectedText) {
    if (fShowExceptions) {
        qz::ui::messageDlg(dialogText, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return;
    }
    fExceptionMessages << QString() << collectedText;
    ++fExceptionCount;
}

bool tqzERPTriggerSystem::enabledRows(int vmodul, const QString& vlowerName, const QString& vtemplate,
                                      QList<TriggerRow>& rows, const QString& errorTitle,
                                      const QString& errorName) {
    if (!fSql) setADSConnection(ADSConnection());
    std::unique_ptr<tqzAdsQuery> query;
    try {
        query.reset(fSql->ads_create_adsquery());
        query->setSqlText(QStringLiteral("SELECT * FROM triggersystem WHERE vmodul = :vmodul AND "
                                         "LOWER(vonfuncname) = :vonfuncname ORDER BY vsort"));
        query->setParamValue(QStringLiteral("vmodul"), Variant(vmodul));
        query->setParamValue(QStringLiteral("vonfuncname"), Variant(vlowerName));
        query->setRequestLive(true);
        query->open();
        if (query->isEmpty()) {
            query->append();
            query->fieldByName(QStringLiteral("venabled"))->setAsInteger(0);
            query->fieldByName(QStringLiteral("vsort"))->setAsInteger(100);
            query->fieldByName(QStringLiteral("vmodul"))->setAsInteger(vmodul);
            query->fieldByName(QStringLiteral("vonfuncname"))->setAsString(vlowerName);
            query->fieldByName(QStringLiteral("vscript"))->setAsString(vtemplate);
            query->post();
        }
        for (query->first(); !query->eof(); query->next()) {
            if (query->fieldByName(QStringLiteral("venabled"))->asInteger() != 1) continue;
            rows.append({query->fieldByName(QStringLiteral("vonfuncname"))->asString(),
                         query->fieldByName(QStringLiteral("vbeschreibung"))->asString(),
                         query->fieldByName(QStringLiteral("vscript"))->asString()});
        }
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        reportError(errorTitle + CR + CR + message, errorName + QStringLiteral("::") + message);
        return false;
    }
    try {
        query->close();
        query.reset();
    } catch (...) {
        query.release();
        reportError(QStringLiteral("Exception on ") + QString::number(vmodul) + QStringLiteral(":") +
                        vlowerName,
                    QString::number(vmodul) + QStringLiteral(":") + vlowerName);
    }
    return true;
}

void tqzERPTriggerSystem::Run_OnFunction(Component* vSenderForm, int vSenderModul, const QString& vOnFunction,
                                         const QString& vFunctionDescriptionInfo,
                                         const QString& vDefaultFunction,
                                         const c__TriggerConstants& vConstants,
                                         const c__TriggerComponents& vComponents) {
    RunCounter counter(fRunCount);
    const QString lower = qzLowerCase(vOnFunction);
    QList<TriggerRow> rows;
    if (!enabledRows(vSenderModul, lower, procedureTemplate(vFunctionDescriptionInfo, vDefaultFunction), rows,
                     QStringLiteral("TRIGGER SYSTEM! Tabelle triggersystem nicht lesbar: ") + vOnFunction,
                     vOnFunction))
        return;
    for (const TriggerRow& row : rows) {
        try {
            std::unique_ptr<TqzInterpreter> in(
                Initialize(vConstants, vComponents, row.vonfuncname, row.vbeschreibung));
            in->setqzControlObject(vSenderForm);
            in->engine().compile(row.vscript);
            in->engine().run();
        } catch (const std::exception& e) {
            const QString message = messageOf(e);
            reportError(
                QStringLiteral("TRIGGER SYSTEM! Fehler im Script: ") + vOnFunction + CR + CR + message,
                vOnFunction + QStringLiteral(":") + row.vbeschreibung + QStringLiteral(":") + message);
        }
    }
}

Variant tqzERPTriggerSystem::Run_OnFunction_ReturnValue(Component* vSenderForm, int vSenderModul,
                                                        const QString& vOnFunction,
                                                        const QString& vFunctionDescriptionInfo,
                                                        const Variant& vDefaultValue,
                                                        const c__TriggerConstants& vConstants,
                                                        const c__TriggerComponents& vComponents) {
    RunCounter counter(fRunCount);
    Variant result = vDefaultValue;
    const QString lower = qzLowerCase(vOnFunction);
    // Floating point as the Windows system counts it (Currency included); dates and Booleans are
    // not numbers here.
    const bool floating = vDefaultValue.isFloat() || vDefaultValue.kind() == Variant::Kind::Currency;
    const bool numeric = floating || vDefaultValue.isInteger();
    QString resultType;
    QString body;
    if (floating) {
        resultType = QStringLiteral("double;");
        body = QStringLiteral("result:=") + qzFloatToStrDot(vDefaultValue.toDouble()) + QStringLiteral(";");
    } else if (numeric) {
        resultType = QStringLiteral("longint;");
        body = QStringLiteral("result:=") + QString::number(vDefaultValue.toInt64()) + QStringLiteral(";");
    } else {
        resultType = QStringLiteral("string;");
        body = QStringLiteral("result:=") + scriptLiteral(vDefaultValue.toString()) + QStringLiteral(";");
    }
    QList<TriggerRow> rows;
    if (!enabledRows(vSenderModul, lower, functionTemplate(resultType, vFunctionDescriptionInfo, body), rows,
                     QStringLiteral("TRIGGER RESULT SYSTEM! Tabelle triggersystem nicht lesbar: ") + lower,
                     lower))
        return result;
    int number = 0;
    for (const TriggerRow& row : rows) {
        ++number;
        try {
            std::unique_ptr<TqzInterpreter> in(
                Initialize(vConstants, vComponents, row.vonfuncname, row.vbeschreibung));
            in->setqzControlObject(vSenderForm);
            in->engine().compile(row.vscript);
            const Variant value = in->engine().call(QStringLiteral("Main"));
            result = (number == 1) ? value : result + value;
        } catch (const std::exception& e) {
            const QString message = messageOf(e);
            reportError(QStringLiteral("TRIGGER RESULT SYSTEM! Fehler im Script:") + lower + CR + CR +
                            message,
                        lower + QStringLiteral(":") + row.vbeschreibung + QStringLiteral(":") + message);
        }
        if (!numeric) break;
    }
    return result;
}

void tqzERPTriggerSystem::Run_ScriptOnly(Component* vSenderForm, const QString& vScript,
                                         const c__TriggerConstants& vConstants,
                                         const c__TriggerComponents& vComponents) {
    RunCounter counter(fRunCount);
    const QString text = wrapScript(vScript);
    try {
        std::unique_ptr<TqzInterpreter> in(Initialize(vConstants, vComponents, QString(), QString()));
        in->setqzControlObject(vSenderForm);
        in->engine().compile(text);
        in->engine().run();
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        reportError(QStringLiteral("Fehler im Script:") + CR + CR + message + CR + CR + text, message);
    }
}

Variant tqzERPTriggerSystem::onlyscript_ReturnValue(Component* vSenderForm, const QString& vScript,
                                                    const Variant& vDefaultValue,
                                                    const QString& vScriptCallFunction,
                                                    const c__TriggerConstants& vConstants,
                                                    const c__TriggerComponents& vComponents) {
    RunCounter counter(fRunCount);
    Variant result = vDefaultValue;
    try {
        std::unique_ptr<TqzInterpreter> in(Initialize(vConstants, vComponents, QString(), QString()));
        in->setqzControlObject(vSenderForm);
        if (vScriptCallFunction.compare(QStringLiteral("OnlyCalculate"), Qt::CaseInsensitive) == 0) {
            const Variant value = in->engine().evaluate(vScript);
            if (value.isEmptyOrNull())
                result = Variant(QString());
            else if (value.kind() == Variant::Kind::Boolean)
                result = Variant(value.toString());
            else
                result = value;
        } else {
            in->engine().compile(vScript);
            result = in->engine().call(vScriptCallFunction);
        }
    } catch (const std::exception& e) {
        const QString message = messageOf(e);
        reportError(QStringLiteral("TRIGGER RESULT SYSTEM! Fehler im Script!!") + CR + CR + message + CR +
                        CR + vScript,
                    message);
    }
    return result;
}
