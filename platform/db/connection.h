// Connection: the database connection component.
//
// Settings (published): alias name, connect path, server types (local, remote, internet),
// communication type, compression, collation, application id, user name, password, login
// prompt, connected; and of our own the ADS.INI file, the driver name and the busy timeout.
// An alias name, when set, is resolved through section "Databases" of ADS.INI
// ("ZUVORE3=<path>;A"); otherwise the connect path is the data dictionary path itself.
//
// Connecting with the login prompt on calls onLogin with the user name and password (in-out);
// the connect then uses what the handler left there and keeps it on success. Disconnecting
// closes every dataset of the connection. A connection can be cloned with its settings, or can
// share the open database connection of another one (then both use one session: transactions
// and locks are shared, and the session ends with its last user).
//
// The layer answers the system procedures itself (EXECUTE PROCEDURE sp_mgGetInstallInfo(),
// sp_ModifyDatabase, sp_BackupDatabase, sp_RestoreDatabase, sp_CreateUser,
// sp_ModifyUserProperty, sp_DropUser), the same on every driver.
#pragma once

#include "platform/db/dataset.h"
#include "platform/db/driver.h"
#include "platform/rtl/component.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <functional>
#include <memory>

namespace qz::db {

// $XDG_CONFIG_HOME/norquell/ADS.INI (~/.config/norquell/ADS.INI).
QString defaultAdsIniFile();
// The path of an alias in section "Databases" (the text before ";"); empty when missing.
QString resolveAdsAlias(const QString& iniFile, const QString& alias);

struct ProcedureResult {
    std::vector<ColumnInfo> columns;
    std::vector<Dataset::Values> rows;
};

class Connection;
using ConnectionEvent = std::function<void(Connection&)>;
using LoginEvent = std::function<void(Connection&, QString& userName, QString& password)>;

class Connection : public qz::rtl::Component {
    Q_OBJECT
    Q_PROPERTY(QString AliasName READ aliasName WRITE setAliasName)
    Q_PROPERTY(QString ConnectPath READ connectPath WRITE setConnectPath)
    Q_PROPERTY(int AdsServerTypes READ serverTypes WRITE setServerTypes)
    Q_PROPERTY(qz::db::Connection::CommunicationType CommunicationType READ communicationType WRITE
                   setCommunicationType)
    Q_PROPERTY(qz::db::Connection::Compression Compression READ compression WRITE setCompression)
    Q_PROPERTY(QString AdsCollation READ collation WRITE setCollation)
    Q_PROPERTY(QString ApplicationID READ applicationId WRITE setApplicationId)
    Q_PROPERTY(QString Username READ userName WRITE setUserName)
    Q_PROPERTY(QString Password READ password WRITE setPassword)
    Q_PROPERTY(bool LoginPrompt READ loginPrompt WRITE setLoginPrompt)
    Q_PROPERTY(bool IsConnected READ isConnected WRITE setConnected)
    Q_PROPERTY(QString ConnectionType READ connectionType)
    Q_PROPERTY(QString AdsIniFile READ adsIniFile WRITE setAdsIniFile)
    Q_PROPERTY(QString DriverName READ driverName WRITE setDriverName)
    Q_PROPERTY(int BusyTimeout READ busyTimeout WRITE setBusyTimeout)

public:
    enum ServerType { stLocal = 1, stRemote = 2, stInternet = 4 };
    enum class CommunicationType { Default = 0, UdpIp = 1, TcpIp = 2, Ipx = 3, Tls = 4 };
    Q_ENUM(CommunicationType)
    enum class Compression { NotSet = 0, Internet = 1, Always = 2, Never = 3 };
    Q_ENUM(Compression)

    explicit Connection(qz::rtl::Component* owner = nullptr);
    ~Connection() override;

    const QString& aliasName() const { return aliasName_; }
    void setAliasName(const QString& s) { aliasName_ = s; }
    const QString& connectPath() const { return connectPath_; }
    void setConnectPath(const QString& s) { connectPath_ = s; }
    int serverTypes() const { return serverTypes_; }
    void setServerTypes(int types) { serverTypes_ = types & (stLocal | stRemote | stInternet); }
    CommunicationType communicationType() const { return commType_; }
    void setCommunicationType(CommunicationType t) { commType_ = t; }
    Compression compression() const { return compression_; }
    void setCompression(Compression c) { compression_ = c; }
    const QString& collation() const { return collation_; }
    void setCollation(const QString& s) { collation_ = s; }
    const QString& applicationId() const { return applicationId_; }
    void setApplicationId(const QString& s) { applicationId_ = s; }
    const QString& userName() const { return userName_; }
    void setUserName(const QString& s) { userName_ = s; }
    const QString& password() const { return password_; }
    void setPassword(const QString& s) { password_ = s; }
    bool loginPrompt() const { return loginPrompt_; }
    void setLoginPrompt(bool b) { loginPrompt_ = b; }
    const QString& adsIniFile() const { return adsIniFile_; }
    void setAdsIniFile(const QString& s) { adsIniFile_ = s; }
    const QString& driverName() const { return driverName_; }
    void setDriverName(const QString& s) { driverName_ = s; }
    int busyTimeout() const { return busyTimeout_; }
    void setBusyTimeout(int ms) { busyTimeout_ = ms; }
    // The TLS communication type trusts the system's certificates and those of this PEM file.
    const QString& tlsCaFile() const { return tlsCaFile_; }
    void setTlsCaFile(const QString& s) { tlsCaFile_ = s; }
    // Create the database file when it is missing (schema set-up; off by default).
    bool createIfMissing() const { return createIfMissing_; }
    void setCreateIfMissing(bool b) { createIfMissing_ = b; }

    // Connecting. Raises EDatabaseError naming the database or the alias.
    void open();
    void close();
    bool isConnected() const;
    void setConnected(bool connected) { connected ? open() : close(); }
    // The data dictionary path the connection uses (the alias resolved).
    QString resolvedPath() const;
    // "LOCAL", "REMOTE" or "INTERNET" while connected, else "".
    QString connectionType() const;

    // Transactions (on the shared session).
    void beginTransaction();
    void commit();
    void rollback();
    bool transactionActive() const;

    // One statement in the Windows system's SQL with positional values for its parameters
    // (named ones in order of appearance); returns the number of rows changed.
    qint64 execute(const QString& sql, const QList<qz::rtl::Variant>& params = {});
    // The native form of a query in the Windows system's SQL for session(), kept like the
    // statements of execute(): a query run for every record translates once per session.
    // Not for procedure calls nor statements that change tables.
    sql::Translated translatedQuery(const QString& sql);
    // Statements separated by ";" (procedure calls included), in order; stops at the first error.
    void executeScript(const QString& script);
    qint64 lastAutoIncValue() const;
    ServerInfo serverInfo();
    QStringList tableNames();
    bool tableExists(const QString& table);

    // A system procedure; markerValues are the values of the statement's parameter markers.
    ProcedureResult callProcedure(const sql::ProcedureCall& call,
                                  const std::vector<qz::rtl::Variant>& markerValues,
                                  const ProgressCallback& progress = ProgressCallback());

    // Copies every setting (not the connected state, not the events).
    void assignSettings(const Connection& other);
    // A new connection with the same settings, not connected.
    Connection* clone(qz::rtl::Component* owner = nullptr) const;
    // Uses the open session of another connection. Raises when that one is not connected.
    void shareSessionOf(Connection& other);

    // The open session, connecting first when needed.
    DriverConnection& session();
    std::shared_ptr<DriverConnection> sessionPtr() const { return driver_; }

    LoginEvent onLogin;
    ConnectionEvent beforeConnect, afterConnect, beforeDisconnect, afterDisconnect;

    // Datasets on this connection (closed when it disconnects).
    void attachDataset(Dataset* dataset);
    void detachDataset(Dataset* dataset);

protected:
    // Called by open() when the session has just opened, before afterConnect (the system's
    // connection brings the ERP schema up to date here). An exception closes the session again
    // and fails the connect.
    virtual void sessionOpened(DriverConnection& session);

private:
    // Takes a copy of the text: a statement may run execute() again (a function of the database).
    qint64 run(DriverConnection& d, sql::Translated tr, const QList<qz::rtl::Variant>& params);

    std::shared_ptr<DriverConnection> driver_;
    QString aliasName_, connectPath_, collation_, applicationId_, userName_, password_, adsIniFile_,
        driverName_;
    int serverTypes_ = stLocal;
    CommunicationType commType_ = CommunicationType::Default;
    QString tlsCaFile_;
    Compression compression_ = Compression::NotSet;
    bool loginPrompt_ = true;
    bool createIfMissing_ = false;
    int busyTimeout_ = 5000;
    QList<QPointer<Dataset>> datasets_;
    // execute(): the native texts of the statements run on the session below, for a driver
    // whose translation depends on the text and the tables' columns alone (SQLite); a statement
    // run for every record of a batch is translated once. Dropped when this connection changes
    // a table (CREATE, ALTER, DROP, a procedure).
    std::weak_ptr<DriverConnection> translatedFor_;
    QHash<QString, sql::Translated> translated_;
};

} // namespace qz::db
