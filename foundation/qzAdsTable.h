// Unit qzAdsTable: the system's connection, table and query components.
//
// Thin wrappers over the data-access layer (platform/db) that fix one set of table options for
// the whole system, make every dataset take the collation of its connection when it opens, and
// give every connection the system's own login dialog. Everything else keeps the layer's
// behaviour; use them wherever a connection, table or query is needed.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/query.h"
#include "platform/db/table.h"

// The database connection of the system. Its login event is bound to myDoLogin on creation.
class tqzAdsConnection : public qz::db::Connection {
    Q_OBJECT
    Q_PROPERTY(QString qzConnectionString READ qzConnectionString)

public:
    explicit tqzAdsConnection(qz::rtl::Component* AOwner = nullptr);
    ~tqzAdsConnection() override;

    // Always empty (kept for the form data and scripts that read it).
    QString qzConnectionString() const { return QString(); }

    // Login handler, called by the connect when the login prompt is on: offers the connection's
    // own user name and password to the login dialog (TqzDatabaseLoginForm); when the dialog is
    // cancelled the incoming values are handed back, and the connect then fails with the
    // server's error when they do not fit. In a run without a person (qz::ui::canAskUser() false)
    // only the automatic login is tried; no window is shown and nothing waits.
    void myDoLogin(qz::db::Connection& vSender, QString& vUsername, QString& vPassword);

protected:
    // An ERP database of an older schema version is brought up to date on connecting (one
    // transaction); one of a newer version than this program knows fails the connect.
    void sessionOpened(qz::db::DriverConnection& session) override;
};

// A table with the system's table options (see the constructor); opening takes the collation
// of its connection.
class tqzAdsTAble : public qz::db::Table {
    Q_OBJECT
    Q_PROPERTY(bool qzLookupsEnabled READ qzLookupsEnabled WRITE setqzLookupsEnabled)

public:
    explicit tqzAdsTAble(qz::rtl::Component* AOwner = nullptr);
    ~tqzAdsTAble() override;

    // Stored with the form data; nothing in the system reads it.
    bool qzLookupsEnabled() const { return fLookupsEnabled; }
    void setqzLookupsEnabled(bool b) { fLookupsEnabled = b; }

protected:
    // The internal open: the connection's collation first, then the table's own open.
    void openCursor() override;

private:
    bool fLookupsEnabled = true;
};

// A query with the system's table options; opening takes the collation of its connection.
class tqzAdsQuery : public qz::db::Query {
    Q_OBJECT
    Q_PROPERTY(bool qzLookupsEnabled READ qzLookupsEnabled WRITE setqzLookupsEnabled)

public:
    explicit tqzAdsQuery(qz::rtl::Component* AOwner = nullptr);
    ~tqzAdsQuery() override;

    bool qzLookupsEnabled() const { return fLookupsEnabled; }
    void setqzLookupsEnabled(bool b) { fLookupsEnabled = b; }

protected:
    void openCursor() override;

private:
    bool fLookupsEnabled = true;
};
