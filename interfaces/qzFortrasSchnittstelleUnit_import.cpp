// tqzFortras: the import of a Fortras file into an order data module and its trigger event, with
// the transaction around the trigger's script (see the unit's header).
#include "interfaces/qzFortrasSchnittstelleUnit.h"

#include "erpmodules/posDMunit.h"
#include "platform/text/line_file.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QFileInfo>

using qz::rtl::Variant;

// Both callbacks hold the system through a QPointer, so they may outlive it: once it is destroyed,
// running an event does nothing and a return-value call hands back its input d. Only passing
// nullptr empties the callbacks, which is what readLines tests before it runs the trigger.
void tqzFortras::bindTriggerSystem(tqzERPTriggerSystem* vts) {
    fTriggerSystem = vts;
    if (!vts) {
        qztrigger_onfunction = nullptr;
        qztrigger_returnvalue = nullptr;
        return;
    }
    QPointer<tqzERPTriggerSystem> ts(vts);
    qztrigger_onfunction = [ts](qz::rtl::Component* s, int m, const QString& e, const QString& i,
                                const QString& d, const c__TriggerConstants& c,
                                const c__TriggerComponents& k) {
        if (ts) ts->Run_OnFunction(s, m, e, i, d, c, k);
    };
    qztrigger_returnvalue = [ts](qz::rtl::Component* s, int m, const QString& e, const QString& i,
                                 const Variant& d, const c__TriggerConstants& c,
                                 const c__TriggerComponents& k) {
        return ts ? ts->Run_OnFunction_ReturnValue(s, m, e, i, d, c, k) : d;
    };
}

void tqzFortras::Initialize(tqzAdsConnection* vadsdb) {
    fADSConnection = vadsdb;
}

void tqzFortras::Fortras_2_ERP(const QString& vFileName) {
    if (!QFileInfo(vFileName).isFile())
        throw qz::rtl::Exception(QStringLiteral("File not found: ") + vFileName);
    // Loaded before any member changes, so a file that fails to load leaves the state of this
    // object as it was.
    QStringList lines = qz::text::loadLines(vFileName);
    qzCurrentFileName = vFileName;
    qzVerarbeitungsfehler = 0;
    QPointer<TposDM> dm = new TposDM(this);
    // Runs on normal return and on every exception, so the file name, the lines and the order
    // module are visible to a script only during the import. It refers to dm and must therefore be
    // declared after it.
    struct Cleanup {
        tqzFortras* self;
        QPointer<TposDM>& dm;
        ~Cleanup() {
            self->qzCurrentFileName.clear();
            self->qzmem_posdm = nullptr;
            self->qzmem_currentfile.clear();
            if (dm) dm->CloseAndFreeAll(true);
        }
    } cleanup{this, dm};
    // The module receives the callback as it is now, so bindTriggerSystem has to come before the
    // import.
    dm->Initialize(QString(), false, fADSConnection.data(), nullptr, qztrigger_LogonUserData.data(), nullptr,
                   qztrigger_onfunction);
    qzmem_currentfile = std::move(lines);
    qzmem_posdm = dm;
    readLines();
}

void tqzFortras::readLines() {
    const int filenr = readFortrasLines(qzmem_currentfile);
    // A file without data rows, or a missing callback, ends the import silently; only the disabled
    // trigger below leaves a note in vLog.
    if (tmem_fortrasdaten->storageCount() == 0 || !qztrigger_onfunction) return;
    if (!qzTrigger_Enabled) {
        if (vLog) vLog->items.append(kTriggerDisabledNote);
        return;
    }
    runTrigger(filenr);
}

void tqzFortras::runTrigger(int vfilenr) {
    // The tables are registered anew for each run, under the names that SQL statements use for
    // them.
    fmemsql->clearTables();
    fmemsql->addTable(QStringLiteral("qzf_formate"), tmem_formate);
    fmemsql->addTable(QStringLiteral("qzf_kennungen"), tmem_kennungen);
    fmemsql->addTable(QStringLiteral("qzf_lookupdaten"), tmem_lookup);
    fmemsql->addTable(QStringLiteral("qzf_fortrasdaten"), tmem_fortrasdaten);
    fmemsql->execSql(
        QStringLiteral("select max(vcurrent_borderopos) as BorderoPosCount from qzf_fortrasdaten"));
    fmemsql->first();
    c__TriggerConstants constants;
    qzSetTriggerConstant(constants, QStringLiteral("fFileCount"), Variant(vfilenr));
    qzSetTriggerConstant(constants, QStringLiteral("fBorderoPosCount"),
                         fmemsql->fieldByName(QStringLiteral("BorderoPosCount"))->value());

    tqzAdsConnection* conn = fADSConnection.data();
    // A transaction the caller already opened is neither committed nor rolled back here; after an
    // exception the caller has to decide about it.
    const bool ownTransaction = conn && conn->isConnected() && !conn->transactionActive();
    const int errorsBefore = fTriggerSystem ? fTriggerSystem->qzExceptionCount() : 0;
    // The trigger system counts only the errors it collects: while the script runs they are
    // collected, so that a shown error cannot go unnoticed; the import's own error shows them.
    struct CollectErrors {
        QPointer<tqzERPTriggerSystem> ts;
        bool showing;
        // Remembers whether messages were being shown, so that a system which was already
        // collecting is left that way afterwards.
        explicit CollectErrors(tqzERPTriggerSystem* t) : ts(t), showing(t && t->qzShowExceptionMessages()) {
            if (showing) ts->setqzShowExceptionMessages(false);
        }
        ~CollectErrors() {
            if (showing && ts) ts->setqzShowExceptionMessages(true);
        }
    } collect(fTriggerSystem.data());
    if (ownTransaction) conn->beginTransaction();
    const QString failure =
        QStringLiteral("Fortras-Datei %1: Übernahme zurückgenommen: ").arg(qzCurrentFileName);
    // The bare throw passes on the same exception object, so its concrete type survives and only
    // the message gains the file name.
    try {
        qztrigger_onfunction(this, qztrigger_modul, kEventName, kEventDescription, QString(), constants, {});
    } catch (qz::rtl::Exception& x) {
        if (ownTransaction && conn && conn->transactionActive()) conn->rollback();
        x.setMessage(failure + x.message());
        throw;
    } catch (...) {
        if (ownTransaction && conn && conn->transactionActive()) conn->rollback();
        throw;
    }
    const int errorsAfter = fTriggerSystem ? fTriggerSystem->qzExceptionCount() : 0;
    // Compares counts because the list may hold errors from earlier runs: 2 before and 3 after
    // means this script failed, 2 and 2 that it added none. Without a trigger system both are 0
    // and only an exception counts as failure.
    if (errorsAfter != errorsBefore) {
        if (ownTransaction && conn && conn->transactionActive()) conn->rollback();
        QString last;
        if (fTriggerSystem && !fTriggerSystem->qzExceptionMessages().isEmpty())
            last = fTriggerSystem->qzExceptionMessages().constLast();
        throw qz::rtl::Exception(failure + last);
    }
    // Asks again whether the transaction is active, since it may have been ended during the
    // script's run.
    if (ownTransaction && conn && conn->transactionActive()) conn->commit();
}
