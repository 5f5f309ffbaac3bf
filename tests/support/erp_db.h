// Test helper: a fresh SQLite ERP database in a temporary folder (QZROOT/db/zuvore3.add), made
// from the ERP schema, and connections opened on it.
#pragma once

#include "platform/db/connection.h"
#include "schema/erp_schema.h"

#include <QDir>
#include <QTemporaryDir>

namespace qz::test {

class ErpDatabase {
public:
    ErpDatabase() {
        QDir(dir_.path()).mkpath(QStringLiteral("db"));
        path_ = dir_.path() + QStringLiteral("/db/zuvore3.add");
        qz::schema::createErpDatabase(path_);
    }

    QString root() const { return dir_.path() + QLatin1Char('/'); }
    QString path() const { return path_; }

    // Points the connection at the database (no login prompt) and opens it.
    void connect(qz::db::Connection& vconnection) const {
        vconnection.setConnectPath(path_);
        vconnection.setLoginPrompt(false);
        vconnection.open();
    }

private:
    QTemporaryDir dir_;
    QString path_;
};

} // namespace qz::test
