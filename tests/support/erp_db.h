// Test helper: a fresh ERP database made from the ERP schema, and connections opened on it.
//
// By default an SQLite file in a temporary folder (QZROOT/db/zuvore3.add). With the environment
// variable QZ_TEST_ERP_DRIVER=postgres (and QZ_TEST_PG naming the test server, see
// scripts/start-postgres) a fresh database on that PostgreSQL server, dropped again at the end;
// path() and root() then name no database file.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "schema/erp_schema.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace qz::test {

// The rows of a query as text: the columns of a row joined by ",", the rows by ";".
inline QString queryText(qz::db::Connection& con, const QString& sql) {
    qz::db::Query qr;
    qr.setConnection(&con);
    qr.setSqlText(sql);
    qr.open();
    QStringList out;
    for (; !qr.eof(); qr.next()) {
        QStringList cols;
        for (auto* f : qr.fields())
            cols << f->asString();
        out << cols.join(QLatin1Char(','));
    }
    return out.join(QLatin1Char(';'));
}

// True when the ERP database tests run on PostgreSQL (QZ_TEST_ERP_DRIVER=postgres).
inline bool erpOnPostgres() {
    return qEnvironmentVariable("QZ_TEST_ERP_DRIVER")
               .trimmed()
               .compare(QLatin1String("postgres"), Qt::CaseInsensitive) == 0;
}

// The PostgreSQL test server's connection parameters (empty when none is set).
inline QString erpPostgresServer() {
    return qEnvironmentVariable("QZ_TEST_PG").trimmed();
}

// Why an ERP database test cannot run now (empty when it can): PostgreSQL asked for, no server.
inline QString erpSkipReason() {
    if (erpOnPostgres() && erpPostgresServer().isEmpty())
        return QStringLiteral(
            "QZ_TEST_ERP_DRIVER=postgres without a test server (set QZ_TEST_PG, see scripts/start-postgres)");
    return QString();
}

// Skips every test of the program when PostgreSQL is asked for but no test server is set, so the
// PostgreSQL run of a test program passes (as skipped) on a machine without the server.
class ErpDriverEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QString reason = erpSkipReason();
        if (!reason.isEmpty()) GTEST_SKIP() << reason.toStdString();
    }
};
inline const bool kErpDriverEnvironmentAdded =
    (::testing::AddGlobalTestEnvironment(new ErpDriverEnvironment), true);

class ErpDatabase {
public:
    ErpDatabase() {
        QDir(dir_.path()).mkpath(QStringLiteral("db"));
        path_ = dir_.path() + QStringLiteral("/db/zuvore3.add");
        if (!erpOnPostgres()) {
            qz::schema::createErpDatabase(path_);
            return;
        }
        server_ = erpPostgresServer();
        if (server_.isEmpty()) return; // erpSkipReason() tells the test to skip
        static QAtomicInt counter;
        name_ = QStringLiteral("qz_erp_%1_%2")
                    .arg(QCoreApplication::applicationPid())
                    .arg(counter.fetchAndAddRelaxed(1));
        const QString source = templateDatabase(server_);
        admin(server_, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        admin(server_,
              QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(name_, source));
    }
    ~ErpDatabase() {
        if (name_.isEmpty()) return;
        try {
            admin(server_, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        } catch (const qz::db::EDatabaseError&) {
        }
    }
    ErpDatabase(const ErpDatabase&) = delete;
    ErpDatabase& operator=(const ErpDatabase&) = delete;

    bool onPostgres() const { return !name_.isEmpty(); }
    QString root() const { return dir_.path() + QLatin1Char('/'); }
    QString path() const { return path_; }

    // Points the connection at the database (no login prompt) and opens it.
    void connect(qz::db::Connection& vconnection) const { connectAt(vconnection, connectPath()); }

    // Where connect() points a connection: the file, or the server's parameters with the
    // database's name. Another process of the test reaches the same database through it.
    QString connectPath() const {
        if (!onPostgres()) return path_;
        QString path = server_;
        path.replace(QRegularExpression(QStringLiteral("(^|\\s)dbname\\s*=\\s*\\S*")), QString());
        return path.trimmed() + QStringLiteral(" dbname=") + name_;
    }
    // Opens the connection on a database that connectPath() names (of this or another process).
    static void connectAt(qz::db::Connection& vconnection, const QString& vpath) {
        vconnection.setConnectPath(vpath);
        if (vpath.contains(QLatin1String("dbname=")))
            vconnection.setServerTypes(qz::db::Connection::stRemote);
        vconnection.setLoginPrompt(false);
        vconnection.open();
        qz::schema::upgradeErpSchema(vconnection.session()); // as the system's connection does
    }

private:
    static void configureServer(qz::db::Connection& c, const QString& server) {
        c.setConnectPath(server);
        c.setServerTypes(qz::db::Connection::stRemote);
        c.setLoginPrompt(false);
    }
    static void admin(const QString& server, const QString& sql) {
        qz::db::Connection c;
        configureServer(c, server);
        c.open();
        c.session().executeNative(sql);
    }

    // A fresh ERP database made once per test program and copied for each database (much
    // faster than building the schema and its functions each time); dropped when the program
    // ends.
    static QString templateDatabase(const QString& server) {
        struct Template {
            QString server, name;
            ~Template() {
                if (name.isEmpty()) return;
                try {
                    admin(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
                } catch (...) {
                }
            }
        };
        // Made inside the initialiser, so that what the making sets up outlives the template
        // (statics end in the reverse order of their completed construction).
        static const Template t{
            server, [&server] {
                const QString name = QStringLiteral("qz_erp_tpl_%1").arg(QCoreApplication::applicationPid());
                admin(server, QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
                qz::db::Connection c;
                configureServer(c, server);
                c.setUserName(QStringLiteral("ADSSYS"));
                qz::schema::createErpServerDatabase(c, name);
                return name;
            }()};
        return t.name;
    }

    QTemporaryDir dir_;
    QString path_;
    QString server_, name_;
};

} // namespace qz::test
