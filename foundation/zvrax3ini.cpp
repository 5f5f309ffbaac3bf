#include "foundation/zvrax3ini.h"

#include "foundation/ztools_strings.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/value_codec.h"

#include <QCoreApplication>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <memory>

using qz::rtl::Variant;

namespace {

constexpr int kBusyWaitMs = 50;
// How often a setting is added again when another workstation deletes it between the attempt
// and the look-up.
constexpr int kWriteAttempts = 3;

QString key(const QString& vtext) {
    // Most folder and setting names are stored as the programs write them: lower-case ASCII
    // without blanks around, which lower-casing and trimming leave as they are.
    const auto plain = [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f && !c.isUpper(); };
    if (!vtext.isEmpty() && std::all_of(vtext.begin(), vtext.end(), plain)) return vtext;
    return qzLowerCase(vtext).trimmed();
}

using QueryPtr = std::unique_ptr<tqzAdsQuery>;

// TStringList.Values[name] := value: names compared without case, the line kept in place;
// an empty value removes the line.
void assignValue(QStringList& vlist, const QString& vname, const QString& vvalue) {
    const QString prefix = vname + QLatin1Char('=');
    for (qsizetype i = 0; i < vlist.size(); ++i) {
        if (!vlist[i].startsWith(prefix, Qt::CaseInsensitive)) continue;
        if (vvalue.isEmpty())
            vlist.removeAt(i);
        else
            vlist[i] = prefix + vvalue;
        return;
    }
    if (!vvalue.isEmpty()) vlist << prefix + vvalue;
}

// The kinds recorded beside a value in WERTTYP (see storedValue).
const QString kTypeDouble = QStringLiteral("double");
const QString kTypeCurrency = QStringLiteral("currency");
const QString kTypeDate = QStringLiteral("date");
const QString kTypeBoolean = QStringLiteral("boolean");

} // namespace

// WERT stays the plain text that every program of the installation reads. Numbers with a
// fraction, dates and Booleans are written in one fixed form that does not depend on the
// process formats ("0.19", "2024-03-05", "True") and their kind goes into the column WERTTYP,
// so they read back as the same value whatever formats a program runs with. Texts and whole
// numbers have no kind: a text that merely looks like a number ("9.99") stays a text.
tZVrax3Ini::StoredValue tZVrax3Ini::storedValue(const Variant& vvalue) {
    auto number = [](double d) { return Variant(QString::number(d, 'g', QLocale::FloatingPointShortest)); };
    switch (vvalue.kind()) {
    case Variant::Kind::Single:
    case Variant::Kind::Double:
        return {number(vvalue.toDouble()), kTypeDouble};
    case Variant::Kind::Currency:
        return {number(vvalue.toDouble()), kTypeCurrency};
    case Variant::Kind::Date:
        return {Variant(qz::db::dateTimeToIso(vvalue.toDateTime())), kTypeDate};
    case Variant::Kind::Boolean:
        return {Variant(vvalue.toBool() ? QStringLiteral("True") : QStringLiteral("False")), kTypeBoolean};
    default:
        return {vvalue, QString()};
    }
}

// The value a stored text stands for under its recorded kind. A text without a kind (what
// earlier versions and other programs stored, texts, whole numbers) comes back unchanged, as
// does a text that does not read as its kind.
Variant tZVrax3Ini::valueOf(const Variant& vstored, const QString& vtype) {
    if (vtype.isEmpty() || vstored.kind() != Variant::Kind::String) return vstored;
    const QString text = vstored.stringRef().trimmed();
    const QString type = vtype.trimmed().toLower();
    if (type == kTypeDouble || type == kTypeCurrency) {
        bool ok = false;
        const double d = text.toDouble(&ok);
        if (!ok) return vstored;
        return type == kTypeCurrency ? Variant(qz::rtl::Currency::fromDouble(d)) : Variant(d);
    }
    if (type == kTypeDate) {
        qz::rtl::TDateTime t = 0;
        return qz::db::isoToDateTime(text, t) ? Variant::fromDate(t) : vstored;
    }
    if (type == kTypeBoolean) {
        if (text.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return Variant(true);
        if (text.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return Variant(false);
    }
    return vstored;
}

// Marks the component busy for one operation (see the header).
class tZVrax3Ini::BusyGuard {
public:
    BusyGuard(tZVrax3Ini& vini, const char* voperation) : fIni(vini) {
        if (fIni.fBusyThread.load() == QThread::currentThreadId()) {
            const char* running = fIni.fBusyOperation.loadAcquire();
            throw EZVrax3IniBusy(
                QStringLiteral("Settings table %1: %2 was called while %3 of the same component is "
                               "still running in this call stack; the call is refused")
                    .arg(fIni.table(), QLatin1String(voperation),
                         QLatin1String(running ? running : "an operation")));
        }
        const bool uiThread = QCoreApplication::instance() && QThread::currentThread() == qApp->thread();
        while (!fIni.fMutex.tryLock(kBusyWaitMs))
            if (uiThread) QCoreApplication::processEvents();
        fIni.fBusyThread.store(QThread::currentThreadId());
        fIni.fBusyOperation.storeRelease(voperation);
    }
    ~BusyGuard() {
        fIni.fBusyOperation.storeRelease(nullptr);
        fIni.fBusyThread.store(nullptr);
        fIni.fMutex.unlock();
    }
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    tZVrax3Ini& fIni;
};

tZVrax3Ini::tZVrax3Ini(qz::rtl::Component* AOwner) : Component(AOwner) {}

tZVrax3Ini::~tZVrax3Ini() = default;

void tZVrax3Ini::Initialize(tqzAdsConnection* vDatabase) {
    if (fTableName.trimmed().isEmpty()) fTableName = QString::fromLatin1(kqzVrax3IniDefaultTable);
    if (vDatabase) fConnection = vDatabase;
}

// The table name as it goes into statements; only a plain SQL name is accepted, since a name
// cannot be a statement parameter.
QString tZVrax3Ini::table() const {
    // Checked once per name: a run builds many statements.
    if (!fCheckedTable.isEmpty() && fTableName == fCheckedSpelling) return fCheckedTable;
    static const QRegularExpression plain(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)?$"));
    const QString name = fTableName.trimmed();
    if (!plain.match(name).hasMatch())
        throw qz::db::EDatabaseError(
            QStringLiteral("Settings table: \"%1\" is not a valid table name").arg(fTableName));
    fCheckedSpelling = fTableName;
    fCheckedTable = name;
    return name;
}

// The table's order: its primary key, else the database's row id.
QString tZVrax3Ini::orderColumn() {
    const QString t = table();
    if (fOrderConnection == fConnection && fOrderTable == t && !fOrderColumn.isEmpty()) return fOrderColumn;
    if (!fConnection)
        throw qz::db::EDatabaseError(QStringLiteral("Settings table %1: no database connection").arg(t));
    qz::db::DriverConnection& d = fConnection->session();
    QString column;
    bool typeColumn = false;
    for (const qz::db::ColumnInfo& c : d.describeTable(t)) {
        if (c.primaryKey && column.isEmpty()) column = c.name;
        if (c.name.compare(QLatin1String("WERTTYP"), Qt::CaseInsensitive) == 0) typeColumn = true;
    }
    if (column.isEmpty()) column = d.rowIdExpression();
    fOrderConnection = fConnection;
    fOrderTable = t;
    fOrderColumn = column;
    fTypeColumn = typeColumn;
    return column;
}

// Whether the table records the kinds of its values (tables of other names or of older
// databases may not).
bool tZVrax3Ini::hasTypeColumn() {
    orderColumn();
    return fTypeColumn;
}

tqzAdsQuery* tZVrax3Ini::CreateQueryComponent() {
    auto* q = new tqzAdsQuery(this);
    q->setConnection(fConnection.data());
    q->setRequestLive(true);
    q->setFilterCounting(qz::db::SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    q->setFreshRecordCount(true);
    return q;
}

tZVrax3Ini::Snapshot::Snapshot(tZVrax3Ini* vini) : fIni(vini) {
    if (!fIni || fIni->fSnapshotDepth++ > 0) return;
    fIni->fSnapshotRows.clear();
    fIni->fSnapshotConnection = fIni->fConnection;
}

tZVrax3Ini::Snapshot::~Snapshot() {
    if (fIni && --fIni->fSnapshotDepth == 0) fIni->fSnapshotRows.clear();
}

QString tZVrax3Ini::snapshotKey(int vmodul, int vbenutzer, const QString& vordner,
                                const QString& vname) const {
    // A run asks for the same few settings again and again, spelled as its code spells them.
    constexpr qsizetype kSpellingsKept = 1024;
    const Spelling spelling{fTableName, fNL, vmodul, vbenutzer, vordner, vname};
    if (auto it = fSnapshotKeys.constFind(spelling); it != fSnapshotKeys.constEnd()) return *it;
    if (fSnapshotKeys.size() >= kSpellingsKept) fSnapshotKeys.clear();
    const QChar sep(0x1f);
    return *fSnapshotKeys.insert(spelling, fTableName.trimmed().toLower() + sep + QString::number(fNL) + sep +
                                               QString::number(vmodul) + sep + QString::number(vbenutzer) +
                                               sep + key(vordner) + sep + key(vname));
}

tZVrax3Ini::Row tZVrax3Ini::firstMatch(int vmodul, int vbenutzer, const QString& vordner,
                                       const QString& vname) {
    if (fSnapshotDepth == 0) return readFirstMatch(vmodul, vbenutzer, vordner, vname);
    if (fSnapshotConnection != fConnection) {
        fSnapshotRows.clear();
        fSnapshotConnection = fConnection;
    }
    const QString k = snapshotKey(vmodul, vbenutzer, vordner, vname);
    if (auto it = fSnapshotRows.constFind(k); it != fSnapshotRows.constEnd()) return *it;
    const Row row = readFirstMatch(vmodul, vbenutzer, vordner, vname);
    fSnapshotRows.insert(k, row);
    return row;
}

// One prepared statement on the connection (kept by its driver): a run reads many settings.
tZVrax3Ini::Row tZVrax3Ini::readFirstMatch(int vmodul, int vbenutzer, const QString& vordner,
                                           const QString& vname) {
    const QString order = orderColumn();
    qz::db::DriverConnection& d = fConnection->session();
    // The statement's text follows from the table, its order column and the driver.
    const QString readKey = d.driverName() + QLatin1Char('\x1f') + table() + QLatin1Char('\x1f') + order +
                            (hasTypeColumn() ? QLatin1Char('t') : QLatin1Char('-'));
    if (fReadKey != readKey) {
        const QString sqlText =
            QStringLiteral(
                "SELECT %1 AS QZKEY, WERT, INFO, %3 AS QZTYPE FROM %2 WHERE NL = ? AND MODUL = ? AND "
                "BENUTZER = ? AND LOWER(ORDNER) = ? AND LOWER(NAME) = ? ORDER BY %1")
                .arg(order, table(), hasTypeColumn() ? QStringLiteral("WERTTYP") : QStringLiteral("NULL"));
        fReadSql = qz::db::sql::translate(sqlText, d.dialect(), d.dialectOptions()).sql;
        fReadKey = readKey;
    }
    const std::shared_ptr<qz::db::DriverStatement> st = d.prepare(fReadSql, true);
    st->bind(0, fNL);
    st->bind(1, vmodul);
    st->bind(2, vbenutzer);
    st->bind(3, key(vordner));
    st->bind(4, key(vname));
    Row row;
    struct Reset {
        qz::db::DriverStatement& st;
        ~Reset() { st.reset(); }
    } reset{*st};
    if (!st->step()) return row;
    // The values as the fields of a query on the table would hold them.
    const auto value = [&](int vcolumn) { return st->value(vcolumn, st->column(vcolumn).type); };
    row.found = true;
    row.key = value(0);
    row.value = valueOf(value(1), st->isNull(3) ? QString() : value(3).toString());
    row.info = st->isNull(2) ? QString() : value(2).toString();
    return row;
}

// Appends the setting unless a row of it exists, in one statement: on a table with one row per
// setting (the unique index of the ERP schema) a row that another workstation has just made
// counts as existing, and on other tables the condition keeps the doubles as rare as the
// database allows. True when this call made the row.
bool tZVrax3Ini::insertIfAbsent(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                                const QString& vdescription, const StoredValue& vstored) {
    const bool typed = hasTypeColumn();
    const bool withInfo = !vdescription.trimmed().isEmpty();
    QList<Variant> values{vmodul, fNL, vbenutzer, key(vordner), key(vname),
                          withInfo ? Variant(vdescription) : Variant::null(), vstored.text};
    if (typed) values << (vstored.type.isEmpty() ? Variant::null() : Variant(vstored.type));
    values << fNL << vmodul << vbenutzer << key(vordner) << key(vname);
    return fConnection->execute(
               QStringLiteral(
                   "INSERT INTO %1 (MODUL, NL, BENUTZER, ORDNER, NAME, INFO, WERT%2) SELECT "
                   "CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS INTEGER), CAST(? AS TEXT), "
                   "CAST(? AS TEXT), CAST(? AS TEXT), CAST(? AS TEXT)%3 WHERE NOT EXISTS (SELECT 1 "
                   "FROM %1 WHERE NL = ? AND MODUL = ? AND BENUTZER = ? AND LOWER(ORDNER) = ? AND "
                   "LOWER(NAME) = ?) ON CONFLICT DO NOTHING")
                   .arg(table(), typed ? QStringLiteral(", WERTTYP") : QString(),
                        typed ? QStringLiteral(", CAST(? AS TEXT)") : QString()),
               values) > 0;
}

// Adds a missing setting; true when this call added it. When another workstation's row turns
// up instead, row is that row; one deleted again meanwhile is added again, a few times at most.
bool tZVrax3Ini::addOrFind(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                           const QString& vdescription, const StoredValue& vstored, Row& row) {
    for (int attempt = 0;; ++attempt) {
        if (insertIfAbsent(vmodul, vbenutzer, vordner, vname, vdescription, vstored)) {
            remember(vmodul, vbenutzer, vordner, vname, row, vdescription, vstored);
            return true;
        }
        row = readFirstMatch(vmodul, vbenutzer, vordner, vname);
        if (row.found) return false;
        if (attempt >= kWriteAttempts)
            throw qz::db::EDatabaseError(
                QStringLiteral("Settings table %1: the setting %2/%3 could neither be added nor found")
                    .arg(table(), key(vordner), key(vname)));
    }
}

// What a read of the setting gives after this component stored it (for a snapshot).
void tZVrax3Ini::remember(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                          const Row& vbefore, const QString& vdescription, const StoredValue& vstored) {
    if (fSnapshotDepth == 0) return;
    const bool none = vstored.text.isEmptyOrNull();
    const Variant text = none ? Variant::null() : Variant(vstored.text.toString());
    Row now;
    now.found = true;
    now.key = vbefore.found ? vbefore.key : Variant::null();
    now.value = hasTypeColumn() ? valueOf(text, vstored.type) : text;
    now.info = vdescription.trimmed().isEmpty() ? vbefore.info : vdescription;
    fSnapshotRows.insert(snapshotKey(vmodul, vbenutzer, vordner, vname), now);
}

bool tZVrax3Ini::write(int vmodul, int vbenutzer, const QString& vordner, const QString& vname,
                       const QString& vdescription, const Variant& vvalue) {
    const StoredValue stored = storedValue(vvalue);
    // The row's key from the table itself: a row this component inserted has none in memory.
    Row row = readFirstMatch(vmodul, vbenutzer, vordner, vname);
    // A row that another workstation makes between the look-up and the insert is updated
    // (the last write wins).
    if (!row.found && addOrFind(vmodul, vbenutzer, vordner, vname, vdescription, stored, row)) return true;
    const bool withInfo = !vdescription.trimmed().isEmpty();
    const bool typed = hasTypeColumn();
    QueryPtr q(CreateQueryComponent());
    q->setRequestLive(false);
    q->setSqlText(
        QStringLiteral("UPDATE %1 SET MODUL = :modul, NL = :nl, BENUTZER = :benutzer, ORDNER = :ordner, "
                       "NAME = :name%2, WERT = :wert%4 WHERE %3 = :qzkey")
            .arg(table(), withInfo ? QStringLiteral(", INFO = :info") : QString(), orderColumn(),
                 typed ? QStringLiteral(", WERTTYP = :werttyp") : QString()));
    if (withInfo) q->setParamValue(QStringLiteral("info"), vdescription);
    q->setParamValue(QStringLiteral("qzkey"), row.key);
    q->setParamValue(QStringLiteral("modul"), vmodul);
    q->setParamValue(QStringLiteral("nl"), fNL);
    q->setParamValue(QStringLiteral("benutzer"), vbenutzer);
    q->setParamValue(QStringLiteral("ordner"), key(vordner));
    q->setParamValue(QStringLiteral("name"), key(vname));
    q->setParamValue(QStringLiteral("wert"), stored.text);
    if (typed)
        q->setParamValue(QStringLiteral("werttyp"), stored.type.isEmpty() ? Variant::null() : Variant(stored.type));
    q->execSQL();
    remember(vmodul, vbenutzer, vordner, vname, row, vdescription, stored);
    return true;
}

Variant tZVrax3Ini::readini(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                            const Variant& STANDARDWERT) {
    BusyGuard guard(*this, "readini");
    const Row row = firstMatch(MODUL, BENUTZER, ORDNER, NAME);
    return row.found ? row.value : STANDARDWERT;
}

Variant tZVrax3Ini::read_withdescription(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                                         const Variant& STANDARDWERT, QString& vDescription) {
    BusyGuard guard(*this, "read_withdescription");
    const Row row = firstMatch(MODUL, BENUTZER, ORDNER, NAME);
    if (!row.found) return STANDARDWERT;
    vDescription = row.info;
    return row.value;
}

bool tZVrax3Ini::writeini(int MODUL, int BENUTZER, const QString& ORDNER, const QString& NAME,
                          const QString& BESCHREIBUNG, const Variant& WERT) {
    BusyGuard guard(*this, "writeini");
    return write(MODUL, BENUTZER, ORDNER, NAME, BESCHREIBUNG, WERT);
}

Variant tZVrax3Ini::checkcreatevalue(int modul, int benutzer, const QString& ordner, const QString& name,
                                     const QString& beschreibung, const Variant& stdwert) {
    BusyGuard guard(*this, "checkcreatevalue");
    Row row = firstMatch(modul, benutzer, ordner, name);
    // Only a setting that is missing is written: a row that another workstation makes meanwhile
    // keeps its value, and that value is the answer.
    if (!row.found && addOrFind(modul, benutzer, ordner, name, beschreibung, storedValue(stdwert), row))
        return stdwert;
    if (fSnapshotDepth > 0) fSnapshotRows.insert(snapshotKey(modul, benutzer, ordner, name), row);
    return row.value;
}

bool tZVrax3Ini::valueexists(int modul, int benutzer, const QString& ordner, const QString& name) {
    BusyGuard guard(*this, "valueexists");
    return firstMatch(modul, benutzer, ordner, name).found;
}

bool tZVrax3Ini::keyexists(int modul, int benutzer, const QString& ordner) {
    BusyGuard guard(*this, "keyexists");
    QueryPtr q(CreateQueryComponent());
    q->setRequestLive(false);
    q->setSqlText(
        QStringLiteral("SELECT COUNT(*) FROM %1 WHERE NL = :nl AND MODUL = :modul AND BENUTZER = :benutzer "
                       "AND LOWER(ORDNER) = :ordner")
            .arg(table()));
    q->setParamValue(QStringLiteral("nl"), fNL);
    q->setParamValue(QStringLiteral("modul"), modul);
    q->setParamValue(QStringLiteral("benutzer"), benutzer);
    q->setParamValue(QStringLiteral("ordner"), key(ordner));
    q->open();
    return q->field(0)->asLargeInt() > 0;
}

bool tZVrax3Ini::valuedelete(int modul, int benutzer, const QString& ordner, const QString& name) {
    BusyGuard guard(*this, "valuedelete");
    QueryPtr q(CreateQueryComponent());
    q->setRequestLive(false);
    q->setSqlText(
        QStringLiteral("DELETE FROM %1 WHERE MODUL = :modul AND BENUTZER = :benutzer AND NL = :nl AND "
                       "LOWER(ORDNER) = :ordner AND LOWER(NAME) = :name")
            .arg(table()));
    q->setParamValue(QStringLiteral("modul"), modul);
    q->setParamValue(QStringLiteral("benutzer"), benutzer);
    q->setParamValue(QStringLiteral("nl"), fNL);
    q->setParamValue(QStringLiteral("ordner"), key(ordner));
    q->setParamValue(QStringLiteral("name"), key(name));
    q->execSQL();
    if (fSnapshotDepth > 0) fSnapshotRows.insert(snapshotKey(modul, benutzer, ordner, name), Row());
    return true;
}

QStringList tZVrax3Ini::list(int vmodul, int vbenutzer, const QString& vordner, Listing vlisting) {
    const bool allUsers =
        vbenutzer == kqzAllUsers || (vlisting == Listing::Names2Values && vbenutzer == kqzAllUsersTagged);
    const bool tagged = vlisting == Listing::Names2Values && vbenutzer == kqzAllUsersTagged;
    QueryPtr q(CreateQueryComponent());
    q->setRequestLive(false);
    q->setSqlText(
        QStringLiteral("SELECT BENUTZER, NAME, WERT, %4 AS QZTYPE FROM %1 WHERE NL = :nl AND MODUL = :modul "
                       "AND LOWER(ORDNER) = :ordner%2 ORDER BY %3")
            .arg(table(), allUsers ? QString() : QStringLiteral(" AND BENUTZER = :benutzer"), orderColumn(),
                 hasTypeColumn() ? QStringLiteral("WERTTYP") : QStringLiteral("NULL")));
    q->setParamValue(QStringLiteral("nl"), fNL);
    q->setParamValue(QStringLiteral("modul"), vmodul);
    q->setParamValue(QStringLiteral("ordner"), key(vordner));
    if (!allUsers) q->setParamValue(QStringLiteral("benutzer"), vbenutzer);
    q->open();
    QStringList result;
    for (q->first(); !q->eof(); q->next()) {
        const QString value = valueOf(q->field(2)->value(), q->field(3)->asString()).toString();
        switch (vlisting) {
        case Listing::Values:
            result << value;
            break;
        case Listing::Names:
            result << q->field(1)->asString();
            break;
        case Listing::Names2Values:
            assignValue(result, q->field(1)->asString(),
                        tagged ? q->field(0)->asString() + QStringLiteral(" -> (") + value + QLatin1Char(')')
                               : value);
            break;
        }
    }
    return result;
}

QStringList tZVrax3Ini::values(int modul, int benutzer, const QString& ordner) {
    BusyGuard guard(*this, "values");
    return list(modul, benutzer, ordner, Listing::Values);
}

QStringList tZVrax3Ini::names(int modul, int benutzer, const QString& ordner) {
    BusyGuard guard(*this, "names");
    return list(modul, benutzer, ordner, Listing::Names);
}

QStringList tZVrax3Ini::names2values(int modul, int benutzer, const QString& ordner) {
    BusyGuard guard(*this, "names2values");
    return list(modul, benutzer, ordner, Listing::Names2Values);
}

bool tZVrax3Ini::lastsettings_save(int modul, int vbenutzer, const QString& name, const Variant& wert) {
    return writeini(modul, vbenutzer, QString::fromLatin1(kqzLastSettingsFolder), name,
                    QString::fromUtf8(kqzLastSettingsDescription), wert);
}

Variant tZVrax3Ini::lastsettings_load(int modul, int vbenutzer, const QString& name, const Variant& stdwert) {
    return readini(modul, vbenutzer, QString::fromLatin1(kqzLastSettingsFolder), name, stdwert);
}
