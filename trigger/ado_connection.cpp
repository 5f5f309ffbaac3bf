/*
 * Runs ADO-style connections and queries over Qt's QODBC driver. The connection string is stripped
 * of ADO's own keys, OLE DB providers other than MSDASQL are refused, and the rest is shaped for
 * QODBC. A connection opens on first use, through database(), which both statement execution and
 * query loading call. Opening a query expects prepareOpen first, then load, which fills the field
 * definitions and buffers all rows, then openCursor, which moves the buffer into the in-memory
 * dataset. Driver messages and connection strings are masked before they enter an error text.
 */
#include "trigger/ado_connection.h"

#include "trigger/ado_odbc.h"

#include "platform/db/db_error.h"
#include "platform/script/adapter_registry.h"

#include <QAtomicInteger>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

using qz::db::EDatabaseError;
using qz::db::FieldType;

namespace qz::trigger {

namespace {

// Field size for text columns whose reported length is zero or negative.
constexpr int kAdoDefaultTextSize = 255;
// Currency is a 64-bit integer counting ten-thousandths, so four decimals are the most it can hold
// exactly.
constexpr int kAdoCurrencyScale = 4;
// ODBC's SQL_NUMERIC and SQL_DECIMAL type codes.
constexpr int kSqlNumeric = 2;
constexpr int kSqlDecimal = 3;

// Matching by prefix also covers versioned names such as "SQLNCLI11". The table only supplies the
// hint in brackets for the message: a provider that is not listed is refused as well, just without
// the hint.
struct AdoRefusedProvider {
    const char* prefix; // compared without case
    const char* what;
};

// OLE DB providers scripts of the Windows installations use, and what to take instead.
const AdoRefusedProvider kRefusedProviders[] = {
    {"SQLOLEDB", "SQL Server"},
    {"SQLNCLI", "SQL Server"},
    {"MSOLEDBSQL", "SQL Server"},
    {"Microsoft.Jet.OLEDB", "Access/Excel (Jet)"},
    {"Microsoft.ACE.OLEDB", "Access/Excel (ACE)"},
    {"OraOLEDB", "Oracle"},
    {"MSDAORA", "Oracle"},
};

// The end (one past the closing brace) of the braced value that opens at s[open], by ODBC's
// rule: inside braces "}}" stands for one "}", a single "}" closes. -1 when it never closes.
int bracedValueEnd(const QString& s, int open) {
    // For "{a}}b}" the pair at index 2 and 3 is skipped as one literal brace and the brace at
    // index 5 closes, so the result is 6.
    for (int k = open + 1; k < s.size(); ++k) {
        if (s.at(k) != QLatin1Char('}')) continue;
        if (k + 1 < s.size() && s.at(k + 1) == QLatin1Char('}')) {
            ++k;
            continue;
        }
        return k + 1;
    }
    return -1;
}

// The keys of a connection string ("a=b;c={x;y}") in order, values as written.
QList<QPair<QString, QString>> splitConnectionString(const QString& s) {
    QList<QPair<QString, QString>> out;
    int i = 0;
    while (i < s.size()) {
        const int eq = s.indexOf(QLatin1Char('='), i);
        if (eq < 0) {
            // A tail without "=" is kept as a key with an empty value: "DSN=x;foo" ends with the
            // key "foo", which the callers write back as "foo=".
            if (!s.mid(i).trimmed().isEmpty()) out.append({s.mid(i).trimmed(), QString()});
            break;
        }
        const QString key = s.mid(i, eq - i).trimmed();
        int j = eq + 1;
        while (j < s.size() && s.at(j) == QLatin1Char(' '))
            ++j;
        int end;
        if (j < s.size() && s.at(j) == QLatin1Char('{')) {
            const int close = bracedValueEnd(s, j);
            // With an unclosed brace the search starts at the end of the string, finds no ";" and
            // the whole rest becomes the value. With a closed one, as in "c={x;y}", the search
            // starts behind the brace, so the inner ";" does not split.
            end = close < 0 ? int(s.size()) : close;
            end = s.indexOf(QLatin1Char(';'), end);
            if (end < 0) end = int(s.size());
        } else {
            end = s.indexOf(QLatin1Char(';'), j);
            if (end < 0) end = int(s.size());
        }
        if (!key.isEmpty()) out.append({key, s.mid(eq + 1, end - eq - 1).trimmed()});
        i = end + 1;
    }
    return out;
}

// MSDASQL is the OLE DB provider that wraps ODBC, so the rest of its connection string can go to
// an ODBC driver directly. The prefix test also accepts "MSDASQL.1".
bool isMsdasql(const QString& provider) {
    return provider.trimmed().startsWith(QLatin1String("MSDASQL"), Qt::CaseInsensitive);
}

[[noreturn]] void refuseProvider(const QString& provider) {
    QString what;
    for (const AdoRefusedProvider& r : kRefusedProviders)
        if (provider.trimmed().startsWith(QLatin1String(r.prefix), Qt::CaseInsensitive))
            what = QLatin1String(r.what);
    throw EDatabaseError(
        QStringLiteral(
            "Der OLE-DB-Provider \"%1\"%2 ist unter Linux nicht verfügbar. Bitte einen ODBC-Treiber "
            "einrichten und die Verbindung als \"DSN=<Name>;UID=...;PWD=...\" oder "
            "\"Driver={<Treiber>};...\" angeben.")
            .arg(provider.trimmed(), what.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(what)));
}

// Gives every connection object its own name in Qt's global registry. Adding a database under a
// name already in use would replace the other object's connection.
QAtomicInteger<int> adoConnectionCounter;

// What QODBC takes as database name: it passes a string with DRIVER= or SERVER= as it stands
// and puts "DSN=" before any other, so a DSN string goes without its key, DSN first.
QString qodbcDatabaseName(const QString& odbc) {
    if (odbc.contains(QLatin1String("DRIVER="), Qt::CaseInsensitive) ||
        odbc.contains(QLatin1String("SERVER="), Qt::CaseInsensitive))
        return odbc;
    QString dsn;
    QStringList rest;
    for (const auto& [key, value] : splitConnectionString(odbc)) {
        if (dsn.isEmpty() && key.compare(QLatin1String("DSN"), Qt::CaseInsensitive) == 0)
            dsn = value;
        else
            rest << key + QLatin1Char('=') + value;
    }
    // "UID=u;DSN=x" becomes "x;UID=u", which QODBC completes to "DSN=x;UID=u".
    return (QStringList{dsn} + rest).join(QLatin1Char(';'));
}

} // namespace

// Converts without going through a double and refuses what would need rounding. On false the
// output parameter is left untouched.
bool adoDecimalToCurrency(const QString& text, qz::rtl::Currency& out) {
    static const QRegularExpression re(QStringLiteral("^\\s*([-+]?)(\\d*)(?:\\.(\\d*))?\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty())) return false;
    QString frac = m.captured(3);
    // Trailing zeros carry no value, so "1.50000" passes although it has five decimals, while
    // "1.00001" is refused.
    while (frac.endsWith(QLatin1Char('0')))
        frac.chop(1);
    if (frac.size() > kAdoCurrencyScale) return false;
    // Padding the fraction to four digits and joining it to the whole part gives the raw value:
    // "12.5" becomes "12" and "5000", hence 125000.
    QString digits = m.captured(2) + frac.leftJustified(kAdoCurrencyScale, QLatin1Char('0'));
    // Currency holds up to 922337203685477.5807: at most 19 digits and within qint64.
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    bool ok = false;
    const qint64 raw = digits.toLongLong(&ok);
    if (!ok) return false;
    // The digits were parsed without their sign, so raw is never negative and negating it cannot
    // overflow. The price is that the lowest 64-bit value is refused.
    out = qz::rtl::Currency::fromRaw(m.captured(1) == QLatin1String("-") ? -raw : raw);
    return true;
}

FieldType adoColumnType(int sqlType, int scale, int metaTypeId, bool enableBCD) {
    // Decided by the SQL type before the Qt type is looked at. With enableBCD set, a scale of 2
    // gives Currency and a scale of 6 gives Float, as more than four decimals would not fit.
    if (sqlType == kSqlNumeric || sqlType == kSqlDecimal) {
        if (enableBCD && scale >= 0 && scale <= kAdoCurrencyScale) return FieldType::Currency;
        return FieldType::Float;
    }
    switch (metaTypeId) {
    case QMetaType::Bool:
        return FieldType::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
        return FieldType::Integer;
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::QDate:
        return FieldType::Date;
    case QMetaType::QTime:
        return FieldType::Time;
    case QMetaType::QDateTime:
        return FieldType::DateTime;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    default:
        return FieldType::WideString;
    }
}

QString maskConnectionSecrets(const QString& text) {
    // Every PWD and PASSWORD key in any case; a braced value ends by ODBC's rule, an unclosed
    // brace or a plain value at the next ";" (masking too much rather than too little).
    static const QRegularExpression key(QStringLiteral("\\b(PWD|PASSWORD)\\s*=\\s*"),
                                        QRegularExpression::CaseInsensitiveOption);
    QString out;
    int at = 0;
    auto it = key.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedStart() < at) continue; // inside a value already masked
        const int valueStart = int(m.capturedEnd());
        int valueEnd = -1;
        if (valueStart < text.size() && text.at(valueStart) == QLatin1Char('{'))
            valueEnd = bracedValueEnd(text, valueStart);
        if (valueEnd < 0) {
            valueEnd = int(text.indexOf(QLatin1Char(';'), valueStart));
            if (valueEnd < 0) valueEnd = int(text.size());
        }
        // Copies up to and including the "=" and resumes at the end of the value, so the separator
        // survives: "UID=u;PWD=abc;X=1" becomes "UID=u;PWD=***;X=1".
        out += QStringView(text).mid(at, valueStart - at);
        out += QLatin1String("***");
        at = valueEnd;
    }
    out += QStringView(text).mid(at);
    return out;
}

QString odbcConnectionString(const QString& connectionString, const QString& provider) {
    QString chosen = provider.trimmed();
    QStringList kept;
    for (const auto& [key, value] : splitConnectionString(connectionString)) {
        if (key.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0) {
            // A Provider key in the string overrides the provider property, and the last such key
            // counts. No provider at all is accepted as plain ODBC.
            chosen = value;
            continue;
        }
        // ADO's own keys that mean nothing to an ODBC driver.
        if (key.compare(QLatin1String("Persist Security Info"), Qt::CaseInsensitive) == 0) continue;
        kept << key + QLatin1Char('=') + value;
    }
    if (!chosen.isEmpty() && !isMsdasql(chosen)) refuseProvider(chosen);
    return kept.join(QLatin1Char(';'));
}

AdoConnection::AdoConnection(qz::rtl::Component* owner)
    : Component(owner),
      connectionName_(QStringLiteral("qzADO_%1").arg(adoConnectionCounter.fetchAndAddRelaxed(1))) {}

AdoConnection::~AdoConnection() {
    setConnected(false);
}

bool AdoConnection::connected() const {
    return db_.isValid() && db_.isOpen();
}

void AdoConnection::setConnected(bool on) {
    if (!on) {
        if (db_.isValid()) {
            db_.close();
            // Qt requires that no QSqlDatabase copy is left when a connection is removed, so the
            // member is reset first. In the other order Qt would warn that the connection is still
            // in use.
            db_ = QSqlDatabase();
            QSqlDatabase::removeDatabase(connectionName_);
        }
        return;
    }
    if (connected()) return;
    // Done before anything is registered with Qt, so a refused provider throws and leaves no
    // half-made connection behind.
    const QString odbc = odbcConnectionString(connectionString, provider);
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        throw EDatabaseError(QStringLiteral("Der ODBC-Treiber von Qt (QODBC) ist nicht installiert"));
    db_ = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), connectionName_);
    db_.setDatabaseName(qodbcDatabaseName(odbc));
    // QODBC reads these options while opening, so they must be set before open(). Negative
    // timeouts are raised to 0.
    db_.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1;SQL_ATTR_CONNECTION_TIMEOUT=%2")
                              .arg(qMax(0, connectionTimeout))
                              .arg(qMax(0, commandTimeout)));
    if (!db_.open()) {
        // The error text has to be fetched before the handle is reset, which would lose it. After
        // the cleanup the object is as before the attempt, and a later call can try again.
        const QString reason = maskConnectionSecrets(db_.lastError().text());
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(connectionName_);
        throw EDatabaseError(QStringLiteral("Verbindung \"%1\" kann nicht geöffnet werden: %2")
                                 .arg(maskConnectionSecrets(connectionString), reason));
    }
}

QSqlDatabase& AdoConnection::database() {
    setConnected(true);
    return db_;
}

qint64 AdoConnection::execute(const QString& sql) {
    QSqlQuery q(database());
    if (!q.exec(sql))
        throw EDatabaseError(QStringLiteral("%1\n%2").arg(maskConnectionSecrets(q.lastError().text()), sql));
    // Qt gives -1 when the driver cannot tell the number of rows, so callers must not take the
    // result as a plain count.
    return q.numRowsAffected();
}

AdoQuery::AdoQuery(qz::rtl::Component* owner)
    : Dataset(owner), sql_(new qz::script::ScriptStringList(this)) {}

AdoQuery::~AdoQuery() {
    // Closing has to happen here: once the base destructor runs, virtual calls no longer reach
    // this class and its members are gone.
    if (active()) close();
}

QString AdoQuery::connectionString() const {
    return own_ ? own_->connectionString : (connection_ ? connection_->connectionString : QString());
}

void AdoQuery::setConnectionString(const QString& s) {
    // A query with a connection string has a connection of its own, as ADO makes one.
    if (!own_) own_ = std::make_unique<AdoConnection>();
    // An open connection would otherwise stay in use, because setConnected(true) returns early
    // when connected, and the new string would have no effect.
    own_->setConnected(false);
    own_->connectionString = s;
    // activeConnection prefers the assigned connection, so it must be cleared for the query's own
    // one to be used.
    connection_ = nullptr;
}

QString AdoQuery::sqlText() const {
    return sql_->items.join(QLatin1Char('\n'));
}

AdoConnection& AdoQuery::activeConnection() {
    if (connection_) return *connection_;
    if (own_) return *own_;
    // error() must not return, as no connection is left to hand back after it.
    error(QStringLiteral("%1: Keine Verbindung (Connection oder ConnectionString)").arg(displayName()));
}

qint64 AdoQuery::execSQL() {
    return activeConnection().execute(sqlText());
}

// Drops rows buffered by an earlier load, so that the next opening runs the statement again
// instead of showing old data.
void AdoQuery::prepareOpen() {
    fieldDefs().clear();
    pending_.clear();
    loaded_ = false;
}

void AdoQuery::initFieldDefs() {
    // The columns are known only once the statement has run, so this does the full load. The rows
    // stay buffered and openCursor uses them without a second run.
    load();
}

void AdoQuery::load() {
    QSqlDatabase& db = activeConnection().database();
    // The statement runs on QODBC's connection handle (an SQLHDBC) and is read through unixODBC
    // with bound columns: QODBC reads value by value.
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    void* dbc = nullptr;
    // The variant's raw data is read as a pointer, which is valid only if the stored type has
    // exactly a pointer's size. Otherwise dbc stays null and the error below is thrown.
    if (handle.isValid() && handle.metaType().sizeOf() == sizeof(void*) && handle.constData())
        dbc = *static_cast<void* const*>(handle.constData());
    if (!dbc)
        throw EDatabaseError(QStringLiteral("Die ODBC-Verbindung \"%1\" hat keinen Handle")
                                 .arg(maskConnectionSecrets(activeConnection().connectionString)));
    const QString text = sqlText();
    AdoOdbcStatement statement(dbc, text);
    const std::vector<AdoOdbcColumn>& columns = statement.columns();
    fieldDefs().clear();
    std::vector<FieldType> types;
    // Decimals that become Currency are fetched as their exact text (not rounded through a
    // double); only then, and then every floating-point column as text, as QODBC does.
    bool currencyColumns = false;
    for (size_t i = 0; i < columns.size(); ++i) {
        const AdoOdbcColumn& c = columns[i];
        const FieldType t = adoColumnType(c.sqlType, c.scale, c.metaTypeId, enableBCD);
        currencyColumns |= t == FieldType::Currency;
        QString name = c.name.isEmpty() ? QStringLiteral("Field%1").arg(i + 1) : c.name;
        // Field names must be unique: three columns named "ID" become "ID", "ID_1" and "ID_2".
        for (int k = 1; fieldDefs().indexOf(name) >= 0; ++k)
            name = c.name + QStringLiteral("_%1").arg(k);
        const bool isText = t == FieldType::WideString;
        fieldDefs().add(name, t, isText ? (c.length > 0 ? c.length : kAdoDefaultTextSize) : 0);
        types.push_back(t);
    }
    pending_ = statement.readAll(types, currencyColumns);
    // Set last, so that an exception while reading leaves the flag as prepareOpen set it and no
    // partial result passes for a complete one.
    loaded_ = true;
}

void AdoQuery::openCursor() {
    if (!loaded_) load();
    memClear();
    // The rows are moved, not copied, which leaves emptied entries in pending_; it is cleared and
    // the flag reset so that they cannot be appended again. The base class opens its cursor last,
    // when the rows are in place.
    for (Values& row : pending_)
        memAppend(std::move(row));
    pending_.clear();
    loaded_ = false;
    Dataset::openCursor();
}

} // namespace qz::trigger
