// tqzERPTriggerSystem: the four run operations, the templates of new events and the
// connection handling.
#include "platform/rtl/exceptions.h"
#include "trigger/zqzERPTriggerSystem.h"

#include "foundation/qzForm.h"
#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/db/driver.h"
#include "platform/db/sql_dialect.h"
#include "platform/ui/form_component.h"
#include "platform/ui/message_dialog.h"

#include <QRegularExpression>
#include <atomic>
#include <functional>
#include <memory>

using qz::rtl::Component;
using qz::rtl::Variant;

namespace {

// Line separator of the generated scripts and of the message texts: a bare carriage return without
// a line feed.
const QString CR = QStringLiteral("\r");
// Script texts run without a table row whose compiled form is kept.
constexpr int kKeptScriptTexts = 8;

// Gives numbers 1, 2, 3 and so on, process-wide. The counter is atomic, so objects constructed in
// different threads still get different numbers. Scripts see the number as the constant
// qzCurrentTrigger_HashCode.
int nextHashCode() {
    static std::atomic<int> counter{0};
    return ++counter;
}

// A text as a script string literal: apostrophes doubled, line breaks as #13 / #10.
QString scriptLiteral(const QString& text) {
    // The breaks close the literal, add the character code and open it again: it's becomes
    // 'it''s', and a line break between a and b gives 'a'#13'b'. An empty text gives ''.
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
    // Without a "}" the description may keep its line breaks, because the brace comment runs on
    // until its closing brace.
    if (!description.contains(QLatin1Char('}')))
        return QStringLiteral("{ Pascal Script ab hier einfügen") + CR + QStringLiteral("  ") + description +
               QStringLiteral(" }");
    QString out = QStringLiteral("// Pascal Script ab hier einfügen");
    // "\r\n" stands first in the pattern so that such a pair counts as one break; otherwise it
    // would give an additional empty line. Each part needs its own "//", since a line comment ends
    // with its line.
    const QStringList lines = description.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (const QString& line : lines)
        out += CR + QStringLiteral("//  ") + line;
    return out;
}

// Hands a row's interpreter back (or frees it) when its run ends, however it ends.
struct RowFinish {
    // The callers' lambda captures the interpreter pointer and the release flag by reference. Both
    // must therefore be declared before the RowFinish object, which then is destroyed first and
    // reads their final values.
    std::function<void()> done;
    ~RowFinish() { done(); }
};

// Increases the run counter when a run ends, however it ends.
struct RunCounter {
    // Counting happens in the destructor, so early returns are counted too. While a script runs,
    // its own run is not yet in the number, and a nested run is counted before the outer one.
    explicit RunCounter(int& counter) : counter_(counter) {}
    ~RunCounter() { ++counter_; }
    int& counter_;
};

} // namespace

// The connection is taken over only if the owner's form is a TqzForm or a tqzRibbonForm. Otherwise
// none is set here, and fSql is not created until setADSConnection() runs.
tqzERPTriggerSystem::tqzERPTriggerSystem(Component* AOwner) : Component(AOwner), fHashCode(nextHashCode()) {
    if (QWidget* form = qz::ui::formOf(AOwner))
        if (qobject_cast<TqzForm*>(form) || qobject_cast<tqzRibbonForm*>(form))
            setADSConnection(qzFormConnection(form));
}

// Tears down in order of dependence: first the compiled interpreters, then the SQL helper, and
// last the private connection that both may use. A shared connection is left alone, because it
// belongs to someone else.
tqzERPTriggerSystem::~tqzERPTriggerSystem() {
    destroying();
    fCompiledRows.clear(); // the kept interpreters, while the connection still stands
    delete fSql;
    fSql = nullptr;
    if (fOwnConnection) {
        // An exception must not leave a destructor, so an error on closing is swallowed and the
        // connection object is still deleted.
        try {
            fOwnConnection->close();
        } catch (...) {
        }
        delete fOwnConnection.data();
    }
}

// Forgets the connection or the SQL helper when that component is removed elsewhere, so that
// neither pointer is used after the object has gone.
void tqzERPTriggerSystem::notification(Component* component, qz::rtl::Operation operation) {
    Component::notification(component, operation);
    if (operation != qz::rtl::opRemove) return;
    if (component == fConnection.data()) fConnection = nullptr;
    if (component == fSql) fSql = nullptr;
}

// Works in two modes. With fCloning set, a private connection is built from the settings of
// vconnection and opened at once; otherwise vconnection itself is shared, and this object neither
// closes nor deletes it.
void tqzERPTriggerSystem::setADSConnection(tqzAdsConnection* vconnection) {
    if (fCloning && vconnection) {
        if (fOwnConnection) {
            fOwnConnection->close();
            delete fOwnConnection.data();
        }
        auto* own = new tqzAdsConnection(this);
        fOwnConnection = own;
        fConnection = own;
        // The name is derived from this component's own name, so a trigger system named A gets
        // triggerConnection_A.
        own->setName(QStringLiteral("triggerConnection_") + name());
        own->setConnectPath(vconnection->connectPath());
        own->setServerTypes(vconnection->serverTypes());
        own->setCommunicationType(vconnection->communicationType());
        own->setCompression(vconnection->compression());
        own->setCollation(vconnection->collation());
        own->setApplicationId(vconnection->applicationId());
        own->setUserName(vconnection->userName());
        own->setPassword(vconnection->password());
        // User name and password have just been copied, so opening needs no login dialog.
        own->setLoginPrompt(false);
        own->open();
    } else {
        fConnection = vconnection;
    }
    // The helper is created once and afterwards only pointed at the current connection. It gets
    // ADSConnection() and not vconnection, which in cloning mode is merely the source of the
    // settings.
    if (!fSql) fSql = new tqzADSSQLfunctionContainer(this);
    fSql->setADSConnection(ADSConnection());
}

// Writes into fStandardConstants, which belongs to the whole object and not to one run. Nothing in
// these methods empties it, so names set for one run are still in the list at the next.
void tqzERPTriggerSystem::qzStandardConstants_load(const c__TriggerConstants& vConstants) {
    for (const __TriggerConstants& c : vConstants)
        qzSetTriggerConstant(fStandardConstants, c.vname, c.vwert);
}

// Writes to the same list as qzStandardConstants_load(). Constants reach an interpreter when
// Initialize() or interpreterForRow() assigns the list to it.
void tqzERPTriggerSystem::qzAddConstant(const QString& vConstantName, const Variant& vValue) {
    qzSetTriggerConstant(fStandardConstants, vConstantName, vValue);
}

void tqzERPTriggerSystem::Standard_Components(TqzInterpreter* fqzi, const c__TriggerComponents& vcomponents) {
    if (!fqzi) return;
    // A kept interpreter may be filled again for another run, so the objects of the earlier run
    // have to go first.
    fqzi->c__TriggerComponents.clear();
    try {
        for (const __TriggerComponents& c : vcomponents)
            qzSetTriggerComponent(fqzi->c__TriggerComponents, c.vname, c.vcomponent.data());
    } catch (...) {
        // A failing entry ends the copying; the run goes on with the objects added so far.
    }
}

// Builds a fresh interpreter with connection, constants and components, but compiles nothing. The
// caller owns the returned pointer. Until the release at the end a unique_ptr holds it, so an
// exception on the way, for instance from the hook, frees it.
TqzInterpreter* tqzERPTriggerSystem::Initialize(const c__TriggerConstants& vConstants,
                                                const c__TriggerComponents& vComponents,
                                                const QString& vct_name, const QString& vct_info) {
    auto interpreter = std::make_unique<TqzInterpreter>(this);
    interpreter->setADSConnection(ADSConnection());
    qzStandardConstants_load(vConstants);
    // The three qzCurrentTrigger_ constants are set after the caller's list and before the list is
    // assigned to the interpreter. They change from run to run, so they must be written each time.
    qzAddConstant(QStringLiteral("qzCurrentTrigger_HashCode"), Variant(fHashCode));
    qzAddConstant(QStringLiteral("qzCurrentTrigger_name"), Variant(vct_name));
    qzAddConstant(QStringLiteral("qzCurrentTrigger_Description"), Variant(vct_info));
    interpreter->c__TriggerConstants = fStandardConstants;
    Standard_Components(interpreter.get(), vComponents);
    // The hook receives this object, not the interpreter. It runs once constants and components
    // are in place and before the script is compiled.
    if (qzOnInitializeInterpreter) qzOnInitializeInterpreter(this);
    return interpreter.release();
}

// Text for a new event row without a result. vDefaultFunction goes into the body of Main
// unchanged, so it must already be valid script code, including its semicolons.
QString tqzERPTriggerSystem::procedureTemplate(const QString& vFunctionDescriptionInfo,
                                               const QString& vDefaultFunction) {
    return QStringLiteral("unit onTriggerUnit; ") + CR + QStringLiteral("interface") + CR +
           QStringLiteral("procedure Main;") + CR + QStringLiteral("implementation") + CR +
           QStringLiteral("{other funcs / procs}") + CR + QStringLiteral("procedure Main();") + CR +
           QStringLiteral("begin") + CR + descriptionComment(vFunctionDescriptionInfo) + CR +
           vDefaultFunction + CR + QStringLiteral("end;") + CR + QStringLiteral("end.");
}

// vResultType has to bring its own semicolon, because nothing is added after it. With "longint;"
// and the body "result:=5;" the header reads "function Main():longint;" and Main returns 5.
QString tqzERPTriggerSystem::functionTemplate(const QString& vResultType,
                                              const QString& vFunctionDescriptionInfo,
                                              const QString& vDefaultBody) {
    return QStringLiteral("unit onTriggerResultUnit; ") + CR + QStringLiteral("interface") + CR +
           QStringLiteral("function Main():") + vResultType + CR + QStringLiteral("implementation") + CR +
           QStringLiteral("{other funcs / procs}") + CR + QStringLiteral("function Main():") + vResultType +
           CR + QStringLiteral("begin") + CR + descriptionComment(vFunctionDescriptionInfo) + CR + CR +
           vDefaultBody + CR + CR + QStringLiteral("end;") + CR + QStringLiteral("end.");
}

// Puts a unit frame around a script that is only a fragment. A text that already has interface,
// implementation and "end." keeps its own frame.
QString tqzERPTriggerSystem::wrapScript(const QString& vScript) {
    const auto has = [&](const char* word) { return vScript.contains(QLatin1String(word)); };
    const QString lower = vScript.toLower();
    const auto lowerHas = [&](const char* word) { return lower.contains(QLatin1String(word)); };
    QString text = vScript;
    // Two kinds of fragment become the body of Main: a text with neither "begin" nor "end.", and
    // one with "begin" and "end;" but no "end.". So "x:=1" turns into begin, "x:=1;", "end;"
    // inside a complete unit.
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
    // The frame above appends ";" to the script, so a script that ends in "end;" would now end in
    // "end;;". The surplus semicolon is removed here.
    text.replace(QStringLiteral("end;;"), QStringLiteral("end;"), Qt::CaseInsensitive);
    return text;
}

// Common end of failed runs: the error is shown or collected, and the callers do not pass the
// exception on. fFailedRunCount goes up in both modes, fExceptionCount only when the text is
// collected.
void tqzERPTriggerSystem::reportError(const QString& dialogText, const QString& collectedText) {
    ++fFailedRunCount;
    if (fShowExceptions) {
        qz::ui::messageDlg(dialogText, qz::ui::MsgDlgType::Error, qz::ui::mbOK, qz::ui::mrOk);
        return;
    }
    // Each error adds two entries, an empty one and the text. After three collected errors the
    // list has grown by six entries while fExceptionCount has grown by three.
    fExceptionMessages << QString() << collectedText;
    ++fExceptionCount;
}

// Stores the template as the first row of an event, so that the script can be filled in there.
// enabledRows() calls this only if the event has no row at all, enabled or not.
void tqzERPTriggerSystem::writeTemplateRow(int vmodul, const QString& vlowerName, const QString& vtemplate) {
    std::unique_ptr<tqzAdsQuery> query(fSql->ads_create_adsquery());
    query->setSqlText(QStringLiteral("SELECT * FROM triggersystem WHERE vmodul = :vmodul AND "
                                     "LOWER(vonfuncname) = :vonfuncname ORDER BY vsort"));
    query->setParamValue(QStringLiteral("vmodul"), Variant(vmodul));
    query->setParamValue(QStringLiteral("vonfuncname"), Variant(vlowerName));
    // The result set must be editable, since the new row is appended through this same query.
    query->setRequestLive(true);
    query->open();
    // Another workstation may have written it in the meantime.
    if (query->isEmpty()) {
        query->append();
        // The row starts disabled: enabledRows() accepts only the value 1, so the template does
        // not run until someone enables it.
        query->fieldByName(QStringLiteral("venabled"))->setAsInteger(0);
        // Rows run in ascending vsort, so other scripts for the event can be placed before or
        // after this one.
        query->fieldByName(QStringLiteral("vsort"))->setAsInteger(100);
        query->fieldByName(QStringLiteral("vmodul"))->setAsInteger(vmodul);
        // The name is stored in lower case. For such a row qzCurrentTrigger_name therefore is the
        // lower-case name too, whatever spelling the caller used.
        query->fieldByName(QStringLiteral("vonfuncname"))->setAsString(vlowerName);
        query->fieldByName(QStringLiteral("vscript"))->setAsString(vtemplate);
        query->post();
    }
    query->close();
}

// Collects the enabled scripts of an event in vsort order. False means that reading failed and the
// error has been reported; true with an empty list means that there is nothing to run. vlowerName
// must already be in lower case, as the query compares it with LOWER(vonfuncname).
bool tqzERPTriggerSystem::enabledRows(int vmodul, const QString& vlowerName, const QString& vtemplate,
                                      QList<TriggerRow>& rows, const QString& errorTitle,
                                      const QString& errorName) {
    // writeTemplateRow() needs fSql, which setADSConnection() creates. This covers an object that
    // was never given a connection.
    if (!fSql) setADSConnection(ADSConnection());
    try {
        tqzAdsConnection* connection = ADSConnection();
        // A missing connection is thrown as a database error, so it takes the same reporting path
        // as a failing query.
        if (!connection)
            throw qz::db::EDatabaseError(QStringLiteral("TRIGGER SYSTEM: keine Datenbankverbindung"));
        if (!connection->isConnected()) connection->open();
        // One prepared statement per connection, kept by the driver and reused at every firing.
        qz::db::DriverConnection& d = connection->session();
        static const QString kSelect =
            QStringLiteral("SELECT id, venabled, vonfuncname, vbeschreibung, vscript FROM triggersystem "
                           "WHERE vmodul = ? AND LOWER(vonfuncname) = ? ORDER BY vsort");
        const qz::db::sql::Translated tr = qz::db::sql::translate(kSelect, d.dialect(), d.dialectOptions());
        auto st = d.prepare(tr.sql, true);
        st->bind(0, Variant(vmodul));
        st->bind(1, Variant(vlowerName));
        bool any = false;
        try {
            while (st->step()) {
                // Set before the check for venabled, so that a disabled row counts as present.
                // Otherwise an event that has only its disabled template would be given another
                // one at every firing.
                any = true;
                // A null or a value other than 1 counts as disabled.
                if (st->isNull(1) || st->value(1, qz::db::FieldType::Integer).toInt64() != 1) continue;
                const auto text = [&](int i) {
                    return st->isNull(i) ? QString() : st->value(i, qz::db::FieldType::Memo).toString();
                };
                // Columns 0, 2, 3 and 4 are the id, name, description and script. The texts are
                // read as memo, and a null becomes an empty string.
                rows.append({st->value(0, qz::db::FieldType::Integer).toInt64(), text(2), text(3), text(4)});
            }
        } catch (...) {
            // The prepared statement outlives this call, so it is reset after an error as well;
            // the next firing must not find it in the middle of a result.
            st->reset();
            throw;
        }
        st->reset();
        // Comes after the reset, so that reading the table is finished before a row is added to
        // it.
        if (!any) writeTemplateRow(vmodul, vlowerName, vtemplate);
    } catch (const std::exception& e) {
        const QString message = qz::rtl::messageOf(e);
        reportError(errorTitle + CR + CR + message, errorName + QStringLiteral("::") + message);
        return false;
    }
    return true;
}

// Returns an interpreter with the row's script compiled, in one of three ways: a throwaway one for
// a nested firing, the kept one if nothing has changed, or a new one that is then kept. The
// release flag tells finishRow() whether to delete it or hand it back.
TqzInterpreter* tqzERPTriggerSystem::interpreterForRow(const TriggerRow& row,
                                                       const c__TriggerConstants& vConstants,
                                                       const c__TriggerComponents& vComponents,
                                                       bool& release) {
    const auto library = TqzInterpreter::registerAdapters();
    // An unknown id gets an empty slot here. If the compile fails, the slot stays empty and the
    // next firing tries again, so users of fCompiledRows must expect null entries.
    std::unique_ptr<CompiledRow>& kept = fCompiledRows[row.id];
    // Busy means that this row's interpreter is running at the moment, for example when its script
    // triggers the same event. Its globals must not be disturbed, so it cannot be shared.
    release = kept && kept->busy;
    if (!release && kept) {
        // The compiled form holds only for the same script text, the same adapter library and the
        // same connection. A script edited in the table is thus compiled anew at its next firing.
        bool valid = kept->vscript == row.vscript && kept->library == library &&
                     kept->connection == ADSConnection() && kept->interpreter;
        for (const auto& unit : std::as_const(kept->unitSources)) {
            if (!valid) break;
            // Both sides are optionals, so a unit that had no source at compile time and has one
            // now also makes the entry invalid.
            valid = kept->interpreter->unitSource(unit.first) == unit.second;
        }
        if (!valid) kept.reset();
    }
    if (release) {
        // A nested firing of a row that runs: a fresh interpreter, freed after the run.
        std::unique_ptr<TqzInterpreter> in(
            Initialize(vConstants, vComponents, row.vonfuncname, row.vbeschreibung));
        // If this throws, the unique_ptr frees the interpreter and the caller's pointer stays
        // null, which finishRow() ignores.
        in->engine().compile(row.vscript);
        return in.release();
    }
    if (kept) {
        // The state a fresh interpreter starts with, as Initialize() gives it.
        TqzInterpreter* in = kept->interpreter.get();
        // These steps mirror Initialize() and must be kept in line with it; a step added only
        // there would be absent when a kept interpreter runs again.
        in->setADSConnection(ADSConnection());
        qzStandardConstants_load(vConstants);
        qzAddConstant(QStringLiteral("qzCurrentTrigger_HashCode"), Variant(fHashCode));
        qzAddConstant(QStringLiteral("qzCurrentTrigger_name"), Variant(row.vonfuncname));
        qzAddConstant(QStringLiteral("qzCurrentTrigger_Description"), Variant(row.vbeschreibung));
        in->c__TriggerConstants = fStandardConstants;
        Standard_Components(in, vComponents);
        if (qzOnInitializeInterpreter) qzOnInitializeInterpreter(this);
        // Set last on purpose: if the hook throws, the caller has no pointer to hand back, and an
        // entry already marked busy would stay so for good.
        kept->busy = true;
        return in;
    }
    auto entry = std::make_unique<CompiledRow>();
    entry->vscript = row.vscript;
    entry->library = library;
    entry->connection = ADSConnection();
    entry->interpreter.reset(Initialize(vConstants, vComponents, row.vonfuncname, row.vbeschreibung));
    TqzInterpreter* in = entry->interpreter.get();
    // The units the script uses, with the sources they had, so a changed unit is seen too.
    auto* sources = &entry->unitSources;
    // During the compile each unit lookup is recorded with its result, including lookups that
    // found nothing. The validity check above compares this list at later firings.
    in->engine().setUnitSourceHook([in, sources](const QString& u) {
        std::optional<QString> source = in->unitSource(u);
        sources->append({u, source});
        return source;
    });
    in->engine().compile(row.vscript); // a failed compile frees the entry and keeps nothing
    // Recording ends with the compile. Lookups made later still find their source but no longer
    // lengthen the list.
    in->engine().setUnitSourceHook([in](const QString& u) { return in->unitSource(u); });
    entry->busy = true;
    kept = std::move(entry);
    return in;
}

// Counterpart of interpreterForRow(), called through RowFinish. The pointer is null if no
// interpreter could be supplied, and then nothing is to be returned.
void tqzERPTriggerSystem::finishRow(const TriggerRow& row, TqzInterpreter* interpreter, bool release) {
    if (!interpreter) return;
    if (release)
        delete interpreter;
    else
        releaseRow(row, interpreter);
}

void tqzERPTriggerSystem::releaseRow(const TriggerRow& row, TqzInterpreter* interpreter) {
    const auto it = fCompiledRows.find(row.id);
    // Only the entry that still holds this very interpreter may be cleaned up; a missing, empty or
    // replaced entry is left as it is.
    if (it == fCompiledRows.end() || !it->second || it->second->interpreter.get() != interpreter) return;
    CompiledRow& kept = *it->second;
    kept.busy = false;
    // What a freed interpreter would take with it: the script's globals, its event handlers, the
    // components it made as their owner, the run's named objects.
    const bool reset = interpreter->engine().resetRunState();
    // Guarded copies: deleting one changes the list and may free others.
    QList<QPointer<Component>> owned;
    // The interpreter's own SQL component is left out, because the next run of the kept
    // interpreter needs it.
    for (Component* c : interpreter->components())
        if (c != interpreter->sql()) owned << c;
    // A component that was freed along with an earlier one gives a null pointer here, and deleting
    // null does nothing.
    for (const QPointer<Component>& c : owned)
        delete c.data();
    interpreter->c__TriggerComponents.clear();
    // The sender form may be closed before the next firing, so the kept interpreter must not go on
    // pointing to it.
    interpreter->setqzControlObject(nullptr);
    // If the engine reports that its run state could not be reset, the entry is dropped and the
    // next firing compiles afresh. This must come last, since erasing frees the interpreter used
    // above.
    if (!reset) fCompiledRows.erase(it);
}

// Runs all enabled scripts of an event one after the other. Errors are caught per row, so a
// failing script does not keep the following ones from running.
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
    // The rows were read completely beforehand. A script that changes the trigger table therefore
    // affects later firings, not the rest of this loop.
    for (const TriggerRow& row : rows) {
        bool release = false;
        TqzInterpreter* in = nullptr;
        // Stands outside the try block, so the row stays busy while reportError() shows its
        // dialog. If the same event fires meanwhile, it gets an interpreter of its own.
        const RowFinish finish{[&] { finishRow(row, in, release); }};
        try {
            in = interpreterForRow(row, vConstants, vComponents, release);
            in->setqzControlObject(vSenderForm);
            in->engine().run();
        } catch (const std::exception& e) {
            const QString message = qz::rtl::messageOf(e);
            reportError(
                QStringLiteral("TRIGGER SYSTEM! Fehler im Script: ") + vOnFunction + CR + CR + message,
                vOnFunction + QStringLiteral(":") + row.vbeschreibung + QStringLiteral(":") + message);
        }
    }
}

// Like Run_OnFunction(), but each script's Main returns a value. The type of vDefaultValue decides
// the template for a new event and also how the results are combined. If the table cannot be read
// or no row is enabled, the default comes back.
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
    // Anything that is neither floating nor integer is treated as text below, so a date or Boolean
    // default gets a template with a string result.
    const bool numeric = floating || vDefaultValue.isInteger();
    QString resultType;
    QString body;
    if (floating) {
        resultType = QStringLiteral("double;");
        // The number is written with a decimal point, as script source requires: a default of 2.5
        // gives "result:=2.5;".
        body = QStringLiteral("result:=") + qzFloatToStrDot(vDefaultValue.toDouble()) + QStringLiteral(";");
    } else if (numeric) {
        resultType = QStringLiteral("longint;");
        body = QStringLiteral("result:=") + QString::number(vDefaultValue.toInt64()) + QStringLiteral(";");
    } else {
        resultType = QStringLiteral("string;");
        // The default becomes a quoted literal, so apostrophes and line breaks in it cannot break
        // the generated script.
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
        bool release = false;
        TqzInterpreter* in = nullptr;
        const RowFinish finish{[&] { finishRow(row, in, release); }};
        try {
            in = interpreterForRow(row, vConstants, vComponents, release);
            in->setqzControlObject(vSenderForm);
            const Variant value = in->engine().call(QStringLiteral("Main"));
            // The first row's value replaces the default and later ones are added: with a default
            // of 10 and rows returning 3 and 4 the result is 7, not 17.
            result = (number == 1) ? value : result + value;
        } catch (const std::exception& e) {
            const QString message = qz::rtl::messageOf(e);
            reportError(QStringLiteral("TRIGGER RESULT SYSTEM! Fehler im Script:") + lower + CR + CR +
                            message,
                        lower + QStringLiteral(":") + row.vbeschreibung + QStringLiteral(":") + message);
        }
        // Texts are not added up, so only the first enabled row counts. If it fails, the default
        // remains.
        if (!numeric) break;
    }
    return result;
}

// Runs a script text without a table row by giving it a made-up TriggerRow, so that compiling,
// keeping and releasing work as for table rows.
void tqzERPTriggerSystem::Run_ScriptOnly(Component* vSenderForm, const QString& vScript,
                                         const c__TriggerConstants& vConstants,
                                         const c__TriggerComponents& vComponents) {
    RunCounter counter(fRunCount);
    // Repeated calls with the same text skip both the wrapping and the hashing.
    if (!fLastScriptOnly || fLastScriptOnly->script != vScript) {
        const QString wrapped = wrapScript(vScript);
        // Kept like a table row under a key of its text (negative, apart from the row ids), so a
        // script run for every record of an import is compiled once.
        fLastScriptOnly = ScriptOnlyText{vScript, wrapped, -1 - qint64(qHash(wrapped) & 0x3fffffff)};
    }
    // A copy, because a nested call with another script may replace fLastScriptOnly while this one
    // is still running, and the error message below needs the text.
    const QString text = fLastScriptOnly->text;
    // Two texts may share a key. That costs only a new compile, since interpreterForRow() also
    // compares the script text. The empty strings become the trigger's name and description.
    const TriggerRow row{fLastScriptOnly->id, QString(), QString(), text};
    if (!fCompiledRows.count(row.id)) {
        int scriptOnly = 0;
        for (const auto& [id, entry] : fCompiledRows)
            if (id < 0) ++scriptOnly;
        // Makes room before a ninth text is added. The loop relies on the map being sorted by key,
        // with the negative script keys ahead of the row ids. The first entry that is not busy
        // goes, which is not necessarily the oldest; if all are busy, the limit is exceeded for
        // now.
        if (scriptOnly >= kKeptScriptTexts)
            for (auto it = fCompiledRows.begin(); it != fCompiledRows.end() && it->first < 0; ++it)
                if (!it->second || !it->second->busy) {
                    fCompiledRows.erase(it);
                    // Leaving at once is required, because the erased iterator must not be
                    // advanced.
                    break;
                }
    }
    bool release = false;
    TqzInterpreter* in = nullptr;
    const RowFinish finish{[&] { finishRow(row, in, release); }};
    try {
        in = interpreterForRow(row, vConstants, vComponents, release);
        in->setqzControlObject(vSenderForm);
        in->engine().run();
    } catch (const std::exception& e) {
        const QString message = qz::rtl::messageOf(e);
        // The dialog shows the wrapped text, the one that was really compiled; the collected
        // message holds the error alone.
        reportError(QStringLiteral("Fehler im Script:") + CR + CR + message + CR + CR + text, message);
    }
}

// Evaluates an expression or calls one function of a script. The interpreter is built for this
// call and freed after it, so nothing is kept or marked busy. The result is assigned only after
// success, so an error leaves the default in place.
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
        // With this name, in upper or lower case, vScript is a single expression; any other name
        // is that of a function to call in the script.
        if (vScriptCallFunction.compare(QStringLiteral("OnlyCalculate"), Qt::CaseInsensitive) == 0) {
            const Variant value = in->engine().evaluate(vScript);
            // An expression without a value gives an empty string and not vDefaultValue, which is
            // reserved for errors. A Boolean is returned as its text.
            if (value.isEmptyOrNull())
                result = Variant(QString());
            else if (value.kind() == Variant::Kind::Boolean)
                result = Variant(value.toString());
            else
                result = value;
        } else {
            // The text is not passed through wrapScript(), so it must be complete and contain the
            // function that is called next.
            in->engine().compile(vScript);
            result = in->engine().call(vScriptCallFunction);
        }
    } catch (const std::exception& e) {
        const QString message = qz::rtl::messageOf(e);
        reportError(QStringLiteral("TRIGGER RESULT SYSTEM! Fehler im Script!!") + CR + CR + message + CR +
                        CR + vScript,
                    message);
    }
    return result;
}
