// Other databases for scripts (unit "qzADO"): TADOConnection and TADOQuery over ODBC. An opened
// query is a data set for the standard entries (Open, First, Next, FieldByName, ...).
#include "trigger/adapters/adapter.h"

#include "trigger/ado_connection.h"
#include "trigger/trigger_script_args.h"

using qz::rtl::Variant;
using qz::trigger::AdoConnection;
using qz::trigger::AdoQuery;
using namespace qz::script;

namespace {

const QString kUnit = QStringLiteral("qzADO");

AdoConnection& conn(HostCall& c) {
    return requireTarget<AdoConnection>(c);
}

AdoQuery& query(HostCall& c) {
    return requireTarget<AdoQuery>(c);
}

// Registers a plain data member as a script property. The member pointer is captured by value, and
// T, deduced from it, picks the conversion: &AdoConnection::connectionTimeout used as an int goes
// through toInt. Writes go straight to the member without a setter, so an entry that has to act at
// once, like "connected", must not be registered this way.
template <class T> void addField(HostClass& cls, const char* name, T AdoConnection::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(conn(c).*member); },
        [member](HostCall& c, const Variant& v) {
            // The choice has to be made at compile time, because with a plain if the text
            // assignment would also be compiled for the bool and int members and fail. A type that
            // is neither bool nor int ends in the text branch.
            if constexpr (std::is_same_v<T, bool>)
                conn(c).*member = v.toBool();
            else if constexpr (std::is_same_v<T, int>)
                conn(c).*member = v.toInt();
            else
                conn(c).*member = v.toString();
        });
}

// The counterpart of addField for queries, with two cases only: bool, and everything else through
// toInt. A text member would need its own branch here first, which is why "ConnectionString" is
// registered separately with its setter.
template <class T> void addQueryField(HostClass& cls, const char* name, T AdoQuery::*member) {
    cls.addProperty(
        QString::fromLatin1(name), [member](HostCall& c) { return Variant(query(c).*member); },
        [member](HostCall& c, const Variant& v) {
            if constexpr (std::is_same_v<T, bool>)
                query(c).*member = v.toBool();
            else
                query(c).*member = v.toInt();
        });
}

void registerConnection(HostLibrary& lib) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("TADOConnection"), &AdoConnection::staticMetaObject,
                                QStringLiteral("TComponent"));
    t.addConstructor([](HostCall& c) { return Variant(new AdoConnection(qzScriptSenderArg(c, 0))); }, 1);
    // Opening and closing need the setter to run, so this entry is no addField member like those
    // below.
    t.addProperty(
        QStringLiteral("connected"), [](HostCall& c) { return Variant(conn(c).connected()); },
        [](HostCall& c, const Variant& v) { conn(c).setConnected(v.toBool()); });
    addField(t, "LoginPrompt", &AdoConnection::loginPrompt);
    addField(t, "KeepConnection", &AdoConnection::keepConnection);
    addField(t, "ConnectionString", &AdoConnection::connectionString);
    addField(t, "Provider", &AdoConnection::provider);
    addField(t, "ConnectionTimeout", &AdoConnection::connectionTimeout);
    addField(t, "CommandTimeout", &AdoConnection::commandTimeout);
}

void registerQuery(HostLibrary& lib) {
    HostClass& t = lib.addClass(kUnit, QStringLiteral("TADOQuery"), &AdoQuery::staticMetaObject);
    t.addConstructor([](HostCall& c) { return Variant(new AdoQuery(qzScriptSenderArg(c, 0))); }, 1);
    t.addProperty(
        QStringLiteral("Active"), [](HostCall& c) { return Variant(query(c).active()); },
        [](HostCall& c, const Variant& v) { query(c).setActive(v.toBool()); });
    t.addProperty(
        QStringLiteral("AutoCalcFields"), [](HostCall& c) { return Variant(query(c).autoCalcFields()); },
        [](HostCall& c, const Variant& v) { query(c).setAutoCalcFields(v.toBool()); });
    addQueryField(t, "Prepared", &AdoQuery::prepared);
    addQueryField(t, "EnableBCD", &AdoQuery::enableBCD);
    addQueryField(t, "CacheSize", &AdoQuery::cacheSize);
    addQueryField(t, "CommandTimeout", &AdoQuery::commandTimeout);
    t.addProperty(
        QStringLiteral("Connection"),
        [](HostCall& c) { return Variant(static_cast<QObject*>(query(c).connection())); },
        [](HostCall& c, const Variant& v) {
            // Empty or null detaches the query from its connection. An object of another class
            // turns into null in the qobject_cast, so the test after it looks at both pointers to
            // tell "nothing given" from "wrong class". The error is raised before setConnection,
            // and the query keeps the connection it had.
            QObject* o = v.isEmptyOrNull() ? nullptr : v.toObject();
            auto* a = qobject_cast<AdoConnection*>(o);
            if (o && !a) throwInvalidCast(o, "TADOConnection");
            query(c).setConnection(a);
        });
    t.addProperty(
        QStringLiteral("ConnectionString"), [](HostCall& c) { return Variant(query(c).connectionString()); },
        [](HostCall& c, const Variant& v) { query(c).setConnectionString(v.toString()); });
    // Without a setter a script can't assign a list here; it works on the list object that the
    // read returns.
    t.addProperty(QStringLiteral("SQL"),
                  [](HostCall& c) { return Variant(static_cast<QObject*>(query(c).SQL())); });
    // A read that runs the statement, every time it is read.
    t.addProperty(QStringLiteral("ExecSQL"), [](HostCall& c) { return Variant(qint64(query(c).execSQL())); });
}

} // namespace

// The two classes meet in the query's "Connection" entry, which tests the C++ class of the object
// and not the script name under which it was made.
QZ_SCRIPT_ADAPTER(JvInterpreter_adoconnection) {
    registerConnection(lib);
    registerQuery(lib);
}
