/*
 * Opens, shares and closes the database session of the component and runs SQL in the Windows
 * system's dialect on it. open() turns the settings into driver parameters and stores the session
 * in driver_; session() opens on demand, so execute(), beginTransaction() and the table queries
 * need no open() before them. Statement texts pass through sql::translate() and stay in
 * translated_ while the session remains the same. A system procedure is recognised by execute()
 * and answered in callProcedure() through driver functions and the qz_users table.
 */
#include "platform/db/connection.h"

#include "platform/db/db_error.h"
#include "platform/db/sql_dialect.h"
#include "platform/db/sqlite_driver.h"
#include "platform/inifile/ini_file.h"

#include <QDir>
#include <QFileInfo>

namespace qz::db {

using qz::rtl::Variant;

QString defaultAdsIniFile() {
    QString base = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
    // An unset and an empty XDG_CONFIG_HOME both lead to ~/.config. The slash is added just when
    // it is missing, so "/home/x/cfg" and "/home/x/cfg/" give the same file.
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base + QStringLiteral("norquell/ADS.INI");
}

QString resolveAdsAlias(const QString& iniFile, const QString& alias) {
    const qz::inifile::IniFile ini(iniFile.isEmpty() ? defaultAdsIniFile() : iniFile);
    const QString value = ini.readString(QStringLiteral("Databases"), alias.trimmed());
    // The entry may carry a type after the path: "/data/z.add;A" yields "/data/z.add". Without a
    // semicolon the whole value is the path.
    const qsizetype semi = value.indexOf(QLatin1Char(';'));
    return (semi >= 0 ? value.left(semi) : value).trimmed();
}

Connection::Connection(qz::rtl::Component* owner) : Component(owner) {}

Connection::~Connection() {
    // destroying() comes before close(), which tests isDestroying() and then leaves out the
    // disconnect events. Exceptions end here, because one that left a destructor would terminate
    // the program.
    destroying();
    try {
        close();
    } catch (...) {
    }
}

QString Connection::resolvedPath() const {
    QString path;
    // An alias wins over the connect path. If the alias is set but has no entry this raises, and
    // does not fall back to connectPath_.
    if (!aliasName_.trimmed().isEmpty()) {
        const QString ini = adsIniFile_.isEmpty() ? defaultAdsIniFile() : adsIniFile_;
        path = resolveAdsAlias(ini, aliasName_);
        if (path.isEmpty())
            throw EDatabaseError(
                QStringLiteral("Alias \"%1\" not found in %2").arg(aliasName_.trimmed(), ini));
    } else {
        path = connectPath_.trimmed();
    }
    // Paths written with backslashes become usable on systems that separate with "/"; this applies
    // to alias entries and connect paths alike.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path;
}

bool Connection::isConnected() const {
    return driver_ && driver_->isOpen();
}

QString Connection::connectionType() const {
    if (!isConnected()) return QString();
    return const_cast<Connection*>(this)->driver_->serverInfo().connectionType;
}

void Connection::open() {
    if (isConnected()) return;
    if (beforeConnect) beforeConnect(*this);
    // The login handler works on local copies. userName_ and password_ take them over after the
    // connect has succeeded, so a failed login leaves the stored settings as they were.
    QString user = userName_;
    QString pass = password_;
    if (loginPrompt_ && onLogin) onLogin(*this, user, pass);
    ConnectParams p;
    p.path = resolvedPath();
    if (p.path.isEmpty())
        throw EDatabaseError(QStringLiteral("%1: no connect path or alias given")
                                 .arg(name().isEmpty() ? QStringLiteral("Connection") : name()));
    p.collation = collation_;
    p.userName = user;
    p.password = pass;
    p.applicationId = applicationId_;
    p.serverTypes = serverTypes_;
    p.create = createIfMissing_;
    p.busyTimeoutMs = busyTimeout_;
    p.tls = commType_ == CommunicationType::Tls;
    p.tlsCaFile = tlsCaFile_;
    // The new session stays in a local pointer until open() and sessionOpened() have both
    // returned. If either raises, the pointer releases the session and driver_ stays unset, so
    // isConnected() keeps answering false.
    std::shared_ptr<DriverConnection> d(createDriver(p, driverName_));
    d->open(p);
    sessionOpened(*d);
    driver_ = std::move(d);
    userName_ = user;
    password_ = pass;
    if (afterConnect) afterConnect(*this);
}

void Connection::sessionOpened(DriverConnection& /*session*/) {}

void Connection::close() {
    // Tests driver_ and not isConnected(), so a driver that is no longer open is released as well.
    if (!driver_) return;
    if (beforeDisconnect && !isDestroying()) beforeDisconnect(*this);
    // Iterates over a copy, since closing a dataset may attach or detach datasets and change
    // datasets_ meanwhile. The QPointer test skips datasets destroyed along the way, and one
    // dataset that fails to close does not keep the others open.
    const QList<QPointer<Dataset>> ds = datasets_;
    for (const QPointer<Dataset>& d : ds) {
        if (d && d->active()) {
            try {
                d->close();
            } catch (...) {
            }
        }
    }
    driver_.reset(); // the session closes with its last user
    if (afterDisconnect && !isDestroying()) afterDisconnect(*this);
}

DriverConnection& Connection::session() {
    if (!isConnected()) open();
    return *driver_;
}

void Connection::beginTransaction() {
    session().beginTransaction();
}
void Connection::commit() {
    session().commit();
}
void Connection::rollback() {
    session().rollback();
}
bool Connection::transactionActive() const {
    return isConnected() && driver_->inTransaction();
}
qint64 Connection::lastAutoIncValue() const {
    return isConnected() ? driver_->lastInsertId() : 0;
}
ServerInfo Connection::serverInfo() {
    return session().serverInfo();
}
QStringList Connection::tableNames() {
    return session().tableNames();
}
bool Connection::tableExists(const QString& table) {
    return session().tableExists(table);
}

namespace {

// The most native texts a connection keeps (see translated_).
constexpr qsizetype kTranslatedLimit = 256;

// Values of the markers in statement order: named parameters take the value of their name's
// position among the distinct names, "?" the next positional value.
std::vector<Variant> markerValues(const QStringList& markerNames, const QList<Variant>& params) {
    // For the markers :a, :b, :A the positions are 0, 1, 0, as names compare without case and a
    // repeated name reuses its value. A "?" after :a takes position 1, because positional is moved
    // past the named ones. A marker without a value gets null.
    QStringList distinct;
    std::vector<Variant> out;
    int positional = 0;
    for (const QString& n : markerNames) {
        int idx;
        if (n.isEmpty()) {
            idx = positional++;
        } else {
            idx = -1;
            for (int i = 0; i < distinct.size(); ++i)
                if (distinct[i].compare(n, Qt::CaseInsensitive) == 0) idx = i;
            if (idx < 0) {
                distinct << n;
                idx = int(distinct.size()) - 1;
                positional = std::max(positional, idx + 1);
            }
        }
        out.push_back(idx < params.size() ? params[idx] : Variant::null());
    }
    return out;
}

} // namespace

sql::Translated Connection::translatedQuery(const QString& sqlText) {
    DriverConnection& d = session();
    // The kept texts belong to one session. The expired() test matters beside the pointer
    // comparison: a new driver could be allocated at the address of a destroyed one and would then
    // pass for the old session.
    if (translatedFor_.expired() || translatedFor_.lock().get() != &d) {
        translated_.clear();
        translatedFor_ = driver_;
    }
    if (auto it = translated_.constFind(sqlText); it != translated_.constEnd()) return *it;
    const sql::DialectOptions options = d.dialectOptions();
    const sql::Translated tr = sql::translate(sqlText, d.dialect(), options);
    // With isLogicalColumn set, the translation depends on that callback as well as on the text,
    // so it is not kept.
    if (options.isLogicalColumn) return tr;
    // A full cache is emptied as a whole instead of dropping single entries; the texts still in
    // use are translated again at their next run.
    if (translated_.size() >= kTranslatedLimit) translated_.clear();
    return *translated_.insert(sqlText, tr);
}

qint64 Connection::execute(const QString& sqlText, const QList<Variant>& params) {
    DriverConnection& d = session();
    // The cache holds the statements of this session only (a procedure call is never in it).
    if (translatedFor_.expired() || translatedFor_.lock().get() != &d) {
        translated_.clear();
        translatedFor_ = driver_;
    }
    // The cache is asked before the text is parsed as a procedure call, so a statement repeated
    // for many records costs one hash lookup. This relies on procedure calls not being inserted.
    if (auto it = translated_.constFind(sqlText); it != translated_.constEnd()) return run(d, *it, params);
    if (auto call = sql::parseProcedureCall(sqlText)) {
        // A procedure may change tables (a restore, a new table): later texts translate anew.
        translated_.clear();
        QStringList names;
        // Just the arguments that are parameter markers take part, in the order of the call;
        // literals among them use up no value.
        for (const auto& a : call->arguments)
            if (a.kind == sql::ProcedureArgument::Kind::Parameter) names << a.text;
        callProcedure(*call, markerValues(names, params));
        return 0;
    }
    const sql::DialectOptions options = d.dialectOptions();
    const sql::Translated tr = sql::translate(sqlText, d.dialect(), options);
    if (options.isLogicalColumn) return run(d, tr, params);
    // A translation reads the columns' kinds (money, case rule); a statement that changes a
    // table's columns makes every kept translation stale, and is itself run once.
    if (sql::changesTables(sqlText)) {
        translated_.clear();
        return run(d, tr, params);
    }
    if (translated_.size() >= kTranslatedLimit) translated_.clear();
    return run(d, *translated_.insert(sqlText, tr), params);
}

qint64 Connection::run(DriverConnection& d, sql::Translated tr, const QList<Variant>& params) {
    // Surplus values are ignored, since binding stops at the statement's own parameter count. The
    // statement is stepped to its end so that it runs completely even when it yields rows, and the
    // row count is read before reset().
    auto st = d.prepare(tr.sql, true);
    const std::vector<Variant> values = markerValues(tr.paramNames, params);
    for (size_t i = 0; i < values.size() && int(i) < st->parameterCount(); ++i)
        st->bind(int(i), values[i]);
    while (st->step()) {
    }
    const qint64 n = st->rowsAffected();
    st->reset();
    return n;
}

void Connection::executeScript(const QString& script) {
    // The text is split before the transaction begins, so an exception from the splitting leaves
    // no transaction behind.
    const QStringList statements = sql::splitScript(script);
    DriverConnection& d = session();
    // A script runs as a whole or not at all (inside the caller's transaction, when one runs).
    const bool own = !d.inTransaction();
    if (own) d.beginTransaction();
    try {
        for (const QString& s : statements)
            execute(s);
        if (own) d.commit();
    } catch (...) {
        // The transaction is tested again because the failed statement may already have ended it.
        // An error during the rollback is swallowed, so the caller receives the exception that
        // stopped the script.
        if (own && d.inTransaction()) {
            try {
                d.rollback();
            } catch (...) {
            }
        }
        throw;
    }
}

// Neither driver_, the events, the attached datasets nor the kept translations are copied. A new
// setting has to be added here too, or clone() and shareSessionOf() lose it.
void Connection::assignSettings(const Connection& o) {
    aliasName_ = o.aliasName_;
    connectPath_ = o.connectPath_;
    serverTypes_ = o.serverTypes_;
    commType_ = o.commType_;
    tlsCaFile_ = o.tlsCaFile_;
    compression_ = o.compression_;
    collation_ = o.collation_;
    applicationId_ = o.applicationId_;
    userName_ = o.userName_;
    password_ = o.password_;
    loginPrompt_ = o.loginPrompt_;
    adsIniFile_ = o.adsIniFile_;
    driverName_ = o.driverName_;
    busyTimeout_ = o.busyTimeout_;
    createIfMissing_ = o.createIfMissing_;
}

Connection* Connection::clone(qz::rtl::Component* owner) const {
    // The result is a plain Connection even when this object is of a derived class, so an
    // overridden sessionOpened() does not run for the clone.
    auto* c = new Connection(owner);
    c->assignSettings(*this);
    return c;
}

void Connection::shareSessionOf(Connection& other) {
    if (!other.isConnected())
        throw EDatabaseError(QStringLiteral("The connection to share is not connected"));
    // The own session is closed first, with its datasets. Taking over the other driver_ runs
    // neither the connect events nor sessionOpened(), as the session is already open.
    close();
    assignSettings(other);
    driver_ = other.driver_;
}

void Connection::attachDataset(Dataset* dataset) {
    for (const QPointer<Dataset>& d : datasets_)
        if (d == dataset) return;
    // Entries of destroyed datasets are removed here, which keeps the list from growing while
    // datasets come and go.
    datasets_.removeIf([](const QPointer<Dataset>& d) { return d.isNull(); });
    datasets_.append(dataset);
}

void Connection::detachDataset(Dataset* dataset) {
    datasets_.removeIf([dataset](const QPointer<Dataset>& d) { return d.isNull() || d == dataset; });
}

// ---------------------------------------------------------------- system procedures

namespace {

ColumnInfo textColumn(const QString& name, int size = 255) {
    ColumnInfo c;
    c.name = name;
    c.type = FieldType::String;
    c.size = size;
    return c;
}

ColumnInfo integerColumn(const QString& name) {
    ColumnInfo c;
    c.name = name;
    c.type = FieldType::Integer;
    return c;
}

// Gives argument i as text whatever its kind. A missing argument, NULL and a marker without a
// value all become an empty text, so the procedures cannot tell them apart.
QString argText(const sql::ProcedureCall& call, size_t i, const std::vector<Variant>& markers) {
    if (i >= call.arguments.size()) return QString();
    const auto& a = call.arguments[i];
    switch (a.kind) {
    case sql::ProcedureArgument::Kind::Null:
        return QString();
    case sql::ProcedureArgument::Kind::Boolean:
        return a.flag ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case sql::ProcedureArgument::Kind::Parameter:
        return size_t(a.position) < markers.size() ? markers[size_t(a.position)].toString() : QString();
    default:
        return a.text;
    }
}

bool isTrueText(const QString& s) {
    const QString u = s.trimmed().toUpper();
    return u == QLatin1String("TRUE") || u == QLatin1String("1") || u == QLatin1String("T") ||
           u == QLatin1String("YES");
}

// The user procedures call this first, so the table appears with its first use and need not be
// part of the schema. IF NOT EXISTS makes the repetition harmless.
void ensureUsersTable(DriverConnection& d) {
    d.executeNative(
        sql::translate(
            QStringLiteral("CREATE TABLE IF NOT EXISTS qz_users (name VARCHAR(50) PRIMARY KEY "
                           "COLLATE NOCASE, password TEXT, usergroup VARCHAR(50), description TEXT)"),
            d.dialect(), d.dialectOptions())
            .sql);
}

} // namespace

ProcedureResult Connection::callProcedure(const sql::ProcedureCall& call, const std::vector<Variant>& markers,
                                          const ProgressCallback& progress) {
    DriverConnection& d = session();
    // Procedure names match without case. Each branch below returns its own result; a name that
    // none of them takes ends in the exception at the bottom.
    const QString name = call.name.trimmed().toLower();
    ProcedureResult r;
    auto arg = [&](size_t i) { return argText(call, i, markers); };

    if (name == QLatin1String("sp_mggetinstallinfo")) {
        const ServerInfo s = d.serverInfo();
        r.columns = {
            textColumn(QStringLiteral("SerialNumber")),  textColumn(QStringLiteral("Owner")),
            integerColumn(QStringLiteral("UserOption")), textColumn(QStringLiteral("Version")),
            textColumn(QStringLiteral("InstallDate")),   textColumn(QStringLiteral("EvalExpireDate")),
            textColumn(QStringLiteral("ANSI")),          textColumn(QStringLiteral("OEM"))};
        r.rows.push_back({Variant(s.serialNumber), Variant(s.owner), Variant(s.userOption),
                          Variant(s.version), Variant(s.installDate), Variant(s.evalExpireDate),
                          Variant(s.ansiCharSet), Variant(s.oemCharSet)});
        return r;
    }
    if (name == QLatin1String("sp_modifydatabase")) {
        const QString prop = arg(0).trimmed().toUpper();
        if (prop.isEmpty()) throw EDatabaseError(QStringLiteral("sp_ModifyDatabase: no property given"));
        // LOGINS_DISABLED is normalised to "1" or "0". Another property keeps its text under a
        // prefixed key: "Comment" is stored as "db_comment".
        if (prop == QLatin1String("LOGINS_DISABLED"))
            d.setMetaValue(QStringLiteral("logins_disabled"),
                           isTrueText(arg(1)) ? QStringLiteral("1") : QStringLiteral("0"));
        else
            d.setMetaValue(QStringLiteral("db_") + prop.toLower(), arg(1));
        return r;
    }
    if (name == QLatin1String("sp_backupdatabase")) {
        const QString folder = arg(0).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            throw EDatabaseError(QStringLiteral("sp_BackupDatabase: folder \"%1\" not found").arg(folder));
        // A server database named by a connection string has no file name of its own.
        QString file =
            d.params().path.startsWith(QLatin1Char('/')) || d.driverName() != QLatin1String("PostgreSQL")
                ? QFileInfo(d.params().path).fileName()
                : QString();
        // A backup needs a file name in the target folder. An in-memory database and a server
        // database addressed by a connection string have none, so they get the fixed default name.
        if (file.isEmpty() || file == QLatin1String(":memory:")) file = QStringLiteral("zuvore3.add");
        d.backupTo(QDir(folder).filePath(file), progress);
        return r;
    }
    if (name == QLatin1String("sp_restoredatabase")) {
        const QString source = arg(0).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        const QString dest = arg(2).trimmed().replace(QLatin1Char('\\'), QLatin1Char('/'));
        r.columns = {textColumn(QStringLiteral("Error Message")), textColumn(QStringLiteral("Table Name"))};
        const QString own = QFileInfo(d.params().path).absoluteFilePath();
        // Both paths are made absolute before the comparison, so a relative name of the own
        // database is recognised. In that case the restore runs through the open session;
        // otherwise a second session creates and fills the target, and closes when the pointer
        // goes out of scope.
        if (dest.isEmpty() || QFileInfo(dest).absoluteFilePath() == own) {
            d.restoreFrom(source, progress);
            return r;
        }
        ConnectParams p = d.params();
        p.path = dest;
        p.create = true;
        p.userName = QStringLiteral("ADSSYS");
        std::unique_ptr<DriverConnection> target = createDriver(p, d.driverName());
        target->open(p);
        target->restoreFrom(source, progress);
        return r;
    }
    if (name == QLatin1String("sp_createuser")) {
        const QString user = arg(0).trimmed();
        if (user.isEmpty()) throw EDatabaseError(QStringLiteral("sp_CreateUser: no user name given"));
        ensureUsersTable(d);
        auto st = d.prepare(
            QStringLiteral(
                "INSERT INTO qz_users (name, usergroup, password, description) VALUES (?, ?, ?, ?)"),
            false);
        // The order of the markers is that of the INSERT: name, group, password, description. The
        // password is stored as the result of hashPassword(), not as given.
        st->bind(0, Variant(user));
        st->bind(1, Variant(arg(1)));
        st->bind(2, Variant(hashPassword(arg(2))));
        st->bind(3, Variant(arg(3)));
        st->step();
        return r;
    }
    if (name == QLatin1String("sp_modifyuserproperty")) {
        const QString user = arg(0).trimmed();
        const QString prop = arg(1).trimmed().toUpper();
        ensureUsersTable(d);
        // The column name comes from the two fixed names below and not from the argument, because
        // it is put into the SQL text, where a marker cannot stand. The user name and the value
        // are bound.
        QString column;
        Variant value(arg(2));
        if (prop == QLatin1String("USER_PASSWORD")) {
            column = QStringLiteral("password");
            value = Variant(hashPassword(arg(2)));
        } else if (prop == QLatin1String("COMMENT") || prop == QLatin1String("DESCRIPTION")) {
            column = QStringLiteral("description");
        } else {
            throw EDatabaseError(QStringLiteral("sp_ModifyUserProperty: unknown property \"%1\"").arg(prop));
        }
        auto st = d.prepare(
            QStringLiteral("UPDATE qz_users SET %1 = ? WHERE lower(name) = lower(?)").arg(column), false);
        st->bind(0, value);
        st->bind(1, Variant(user));
        st->step();
        // An UPDATE that matches nothing is no error for the database, so the row count has to
        // reveal an unknown user. sp_DropUser makes no such test and accepts one silently.
        if (st->rowsAffected() == 0)
            throw EDatabaseError(QStringLiteral("sp_ModifyUserProperty: user \"%1\" not found").arg(user));
        return r;
    }
    if (name == QLatin1String("sp_dropuser")) {
        ensureUsersTable(d);
        auto st = d.prepare(QStringLiteral("DELETE FROM qz_users WHERE lower(name) = lower(?)"), false);
        st->bind(0, Variant(arg(0).trimmed()));
        st->step();
        return r;
    }
    throw EDatabaseError(QStringLiteral("Procedure \"%1\" not found").arg(call.name));
}

} // namespace qz::db
