/*
 * Runs SQL text over one database connection, which is either the caller's own or a private clone
 * sharing its session. A connection has to be assigned first, since every query made here is bound
 * to the one held at that moment. Statements without a result go through execute, which turns
 * database errors into a false return plus a stored code and message. The value readers open a
 * short-lived query, copy what they need and let exceptions pass to the caller. Two further
 * methods hand a query object out, owned by a component that may differ from the container.
 */
#include "foundation/qzADSSQLfunctionContainer.h"

#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/rtl/formatting.h"
#include "platform/ui/message_dialog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <atomic>
#include <memory>

using qz::rtl::Variant;

namespace {

// Matched without case and only at the very start of the text; the rest then runs as a script.
const QString kScriptPrefix = QStringLiteral("SCRIPT:");

// Ids handed to the progress callback: one per statement run, process-wide.
std::atomic<int> g_statementId{0};

bool isBlank(const QString& vtext) {
    return vtext.trimmed().isEmpty();
}

QString programFileName() {
    if (!QCoreApplication::instance()) return QString();
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

// The error code shown to callers: the number the caller attached, else the driver's own.
int errorCodeOf(const qz::db::EDatabaseError& e) {
    return e.contextCode() != 0 ? e.contextCode() : e.nativeError();
}

// A query made for one statement, freed afterwards.
using QueryPtr = std::unique_ptr<tqzAdsQuery>;

} // namespace

tqzADSSQLfunctionContainer::tqzADSSQLfunctionContainer(qz::rtl::Component* AOwner) : Component(AOwner) {}

tqzADSSQLfunctionContainer::~tqzADSSQLfunctionContainer() {
    fConnection = nullptr;
    // An own cloned connection is owned and goes with the container's components.
}

// The first connection wins: while one is held, a further call is ignored, so switching needs a
// call with null in between. Null also frees the clone, if there is one.
void tqzADSSQLfunctionContainer::setADSConnection(tqzAdsConnection* vconnection) {
    if (!vconnection) {
        fConnection = nullptr;
        // A clone is only useful to this container; freeing it lets a later clone take its name.
        delete fOwnConnection.data();
        return;
    }
    if (fConnection) return;
    if (!fClone) {
        fConnection = vconnection;
        return;
    }
    // A clone needs an open session to share. With a closed connection the container stays without
    // one, and the call can be repeated once it is open.
    if (!vconnection->isConnected()) return;
    auto* own = new tqzAdsConnection(this);
    try {
        // Sharing takes the settings of the given connection; the own name and id come after.
        own->shareSessionOf(*vconnection);
        own->setName(QStringLiteral("sqlcontainer_") + name());
        own->setApplicationId(programFileName() + QLatin1Char('-') + own->name());
    } catch (...) {
        // The members are set only after the setup succeeded, so a failure here leaves no pointer
        // to the deleted clone.
        delete own;
        throw;
    }
    fOwnConnection = own;
    fConnection = own;
}

// The container is the owner, but callers inside this class wrap the result in QueryPtr, which
// frees it at the end of the call instead of with the container.
tqzAdsQuery* tqzADSSQLfunctionContainer::newQuery() {
    auto* q = new tqzAdsQuery(this);
    q->setTableType(qz::db::SqlDataset::TableType::ttAdsADT);
    q->setConnection(fConnection.data());
    return q;
}

// Successful statements do not reset these fields, so they describe the latest failure and mean
// something only after a call has reported one.
void tqzADSSQLfunctionContainer::storeError(int vcode, const QString& vmessage) {
    fErrorLastCode = vcode;
    fErrorLastMessage = vmessage;
}

int tqzADSSQLfunctionContainer::progressReport(int vpercent, int vid) {
    // Clamped before narrowing to 16 bits: 130 becomes 100 and -5 becomes 0.
    fPercent = quint16(qBound(0, vpercent, 100));
    if (!RunQuery_CallbackFunction) return 0;
    try {
        return RunQuery_CallbackFunction(fPercent, vid);
    } catch (...) {
        return 0; // a failing callback does not cancel the statement
    }
}

// Common path of the statement runners. Only EDatabaseError becomes a false return; other
// exceptions reach the caller. vlastId is written on success alone, so the caller's preset value
// survives a failure.
bool tqzADSSQLfunctionContainer::execute(const QString& vtext, bool vasscript, bool vnoerror,
                                         qint64* vlastId) {
    fPercent = 0;
    fDoCancel = false;
    QueryPtr q(newQuery());
    const int id = ++g_statementId;
    // The callback is bound to this container: reports of its statements never reach another.
    QPointer<tqzADSSQLfunctionContainer> self(this);
    // A nonzero callback answer becomes true, the request to cancel. The guarded pointer makes a
    // late report harmless when the container is already gone.
    q->progress = [self, id](int percent) { return self && self->progressReport(percent, id) != 0; };
    try {
        q->setSqlText(vtext);
        if (vasscript)
            q->execSQLScript();
        else
            q->execSQL();
        q->progress = nullptr;
        if (vlastId) *vlastId = q->lastAutoIncValue();
    } catch (const qz::db::EDatabaseError& e) {
        // Stored before the dialog opens and also when vnoerror suppresses it, so silent callers
        // can still read the cause.
        storeError(errorCodeOf(e), e.message());
        if (!vnoerror)
            qz::ui::messageDlg(QStringLiteral("SQL: ") + vtext + QStringLiteral("\n\n\nError: ") +
                                   e.message(),
                               qz::ui::MsgDlgType::Error, qz::ui::mbOK);
        return false;
    }
    return true;
}

// "script:A;B" runs "A;B" as a script, while other text runs as one statement. Blank text returns
// false without touching the stored error.
bool tqzADSSQLfunctionContainer::RunQuery(const QString& vSqlText, bool vnoerror) {
    if (isBlank(vSqlText)) return false;
    if (vSqlText.left(kScriptPrefix.size()).compare(kScriptPrefix, Qt::CaseInsensitive) == 0)
        return execute(vSqlText.mid(kScriptPrefix.size()), true, vnoerror, nullptr);
    return execute(vSqlText, false, vnoerror, nullptr);
}

// Returns -1 for blank text or a failed statement, otherwise the query's last auto-increment
// value.
qint64 tqzADSSQLfunctionContainer::InsertSqlQuery(const QString& vSqlText, bool vnoerror) {
    if (isBlank(vSqlText)) return -1;
    qint64 id = -1;
    const bool script = vSqlText.left(kScriptPrefix.size()).compare(kScriptPrefix, Qt::CaseInsensitive) == 0;
    const bool ok = execute(script ? vSqlText.mid(kScriptPrefix.size()) : vSqlText, script, vnoerror, &id);
    return ok ? id : -1;
}

// The lines form one text, and vrunasscript alone decides how it runs; a "SCRIPT:" prefix is not
// evaluated here.
bool tqzADSSQLfunctionContainer::RunQuerySTRINGS(const QStringList& vSqlText, bool vnoerror,
                                                 bool vrunasscript) {
    const QString text = vSqlText.join(QLatin1Char('\n'));
    if (vSqlText.isEmpty() || isBlank(text)) return false;
    return execute(text, vrunasscript, vnoerror, nullptr);
}

// Each entry is a statement of its own, so earlier ones stay executed when a later one fails. A
// blank entry counts as a failure because RunQuery refuses it; an empty list succeeds with 0
// failures.
bool tqzADSSQLfunctionContainer::runQueryStrings_Scripts(const QStringList& vsqltext, bool vnoerror,
                                                         bool vabortonerror, int* vfailures) {
    int failures = 0;
    for (const QString& line : vsqltext) {
        QString statement = line.trimmed();
        // Removes one closing semicolon: " DELETE FROM T; " is run as "DELETE FROM T".
        if (statement.endsWith(QLatin1Char(';'))) statement.chop(1);
        if (!RunQuery(statement, vnoerror)) {
            ++failures;
            if (vabortonerror) break;
        }
    }
    if (vfailures) *vfailures = failures;
    return failures == 0;
}

// Answers with the first column of the first row. vasdate takes precedence over vasfloat when both
// are set.
Variant tqzADSSQLfunctionContainer::numberofSQL(const QString& vquery, const QString& vnullvalue,
                                                bool vasdate, const QString& vasdateformat, bool vasfloat) {
    QueryPtr q(newQuery());
    q->setSqlText(vquery);
    q->open();
    qz::db::Field* f = q->fieldCount() > 0 ? q->field(0) : nullptr;
    // No row or a null value is "nothing found" in every form of the answer.
    if (!f || q->isEmpty() || f->isNull()) return Variant(vnullvalue);
    if (vasdate) return Variant(qz::rtl::FormatDateTime(vasdateformat, f->asDateTime()));
    if (vasfloat) return Variant(f->asFloat());
    return f->value();
}

// The parts are joined unchanged: "T", "COUNT(*)" and "A=1" give "SELECT COUNT(*) as VERG FROM T
// WHERE A=1".
Variant tqzADSSQLfunctionContainer::NumberOF(const QString& vTabelle, const QString& vFeldandFunc,
                                             const QString& vFilter) {
    QString statement =
        QStringLiteral("SELECT ") + vFeldandFunc + QStringLiteral(" as VERG FROM ") + vTabelle;
    if (!vFilter.isEmpty()) statement += QStringLiteral(" WHERE ") + vFilter;
    QueryPtr q(newQuery());
    q->setSqlText(statement);
    q->open();
    // A SUM over no rows is null in SQL and comes back as 0, where numberofSQL would return the
    // caller's substitute.
    if (q->isEmpty() || q->fieldCount() == 0 || q->field(0)->isNull()) return Variant(0);
    return q->field(0)->value();
}

// Reads the first row only, one text per column; an empty list means no row was found.
QStringList tqzADSSQLfunctionContainer::numberofSQLfields(const QString& vquery) {
    QStringList result;
    QueryPtr q(newQuery());
    q->setSqlText(vquery);
    q->open();
    if (q->isEmpty()) return result;
    for (qz::db::Field* f : q->fields())
        result << f->asString();
    return result;
}

// The count comes first, then one entry per row and column, with rows numbered from 1:
// "recordcount=1", "1.name=Abc". Without rows only "recordcount=0" remains.
QStringList tqzADSSQLfunctionContainer::numberofSQL2array(const QString& vquery) {
    QStringList result;
    QueryPtr q(newQuery());
    q->setFreshRecordCount(true);
    q->setSqlText(vquery);
    q->open();
    result << QStringLiteral("recordcount=") + QString::number(q->recordCount());
    int row = 0;
    for (q->first(); !q->eof(); q->next()) {
        ++row;
        const QString prefix = QString::number(row) + QLatin1Char('.');
        for (qz::db::Field* f : q->fields())
            result << prefix + f->fieldName().toLower() + QLatin1Char('=') + f->asString();
    }
    return result;
}

// Returns an open query owned by vparent, or by the container when none is given, so it lives no
// longer than that owner. Failures give null and a stored error, without a dialog; errors outside
// the database class are stored with code 0.
tqzAdsQuery* tqzADSSQLfunctionContainer::ads_query_result(const QString& vquery, bool vRequestLive,
                                                          qz::rtl::Component* vparent) {
    qz::rtl::Component* owner = vparent ? vparent : this;
    auto* q = new tqzAdsQuery(owner);
    try {
        q->setName(qzUniqueComponentName(owner, QStringLiteral("adsqueryresult")));
        q->setTableType(qz::db::SqlDataset::TableType::ttAdsADT);
        q->setFreshRecordCount(true);
        q->setFilterResolution(qz::db::SqlDataset::FilterResolution::Immediate);
        q->setRequestLive(vRequestLive);
        q->setConnection(fConnection.data());
        q->setSqlText(vquery);
        q->open();
    } catch (const qz::db::EDatabaseError& e) {
        storeError(errorCodeOf(e), e.message());
        delete q;
        return nullptr;
    } catch (const qz::rtl::Exception& e) {
        storeError(0, e.message());
        delete q;
        return nullptr;
    }
    // Formats affect display only. A float column with "KURS" in its name shows 1.5 as 1.500000,
    // other float columns as 1.50. The try sits inside the loop so that one refusing column does
    // not stop the rest.
    for (qz::db::Field* f : q->fields()) {
        try {
            const qz::db::FieldType t = f->dataType();
            if (t == qz::db::FieldType::DateTime || t == qz::db::FieldType::Date ||
                t == qz::db::FieldType::TimeStamp)
                f->setDisplayFormat(QStringLiteral("dd.mm.yyyy"));
            else if (t == qz::db::FieldType::Currency || t == qz::db::FieldType::Float)
                f->setDisplayFormat(f->fieldName().toUpper().contains(QLatin1String("KURS"))
                                        ? QStringLiteral("0.000000")
                                        : QStringLiteral("0.00"));
        } catch (const qz::rtl::Exception&) {
            // A column that takes no format keeps its own.
        }
    }
    return q;
}

// Returned closed and without SQL text, for the caller to fill and open. It belongs to the
// container's owner, not the container, and so can outlive it; if the container has no owner, the
// caller must free it.
tqzAdsQuery* tqzADSSQLfunctionContainer::ads_create_adsquery(bool vFreshRecordcount) {
    auto* q = new tqzAdsQuery(owner());
    q->setConnection(fConnection.data());
    if (vFreshRecordcount) {
        q->setFilterResolution(qz::db::SqlDataset::FilterResolution::Immediate);
        q->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
        q->setFreshRecordCount(true);
    }
    return q;
}
