// Test helper: a fresh SQLite ERP database in a temporary folder (QZROOT/db/zuvore3.add) with
// the tables the foundation's tests use, and connections opened on it.
#pragma once

#include "platform/db/connection.h"

#include <QDir>
#include <QTemporaryDir>

namespace qz::test {

// The settings table as the ERP database holds it, with its key column.
inline const char* const kErpVrax3IniTable = R"sql(
CREATE TABLE VRAX3INI (
  ID INTEGER PRIMARY KEY AUTOINCREMENT,
  NL INTEGER NOT NULL DEFAULT 0,
  MODUL INTEGER NOT NULL DEFAULT -1,
  BENUTZER INTEGER NOT NULL DEFAULT -1,
  ORDNER VARCHAR(100) COLLATE NOCASE,
  NAME VARCHAR(100) COLLATE NOCASE,
  WERT TEXT,
  INFO TEXT
);
CREATE INDEX VRAX3INI_ORDNER ON VRAX3INI (NL, MODUL, BENUTZER, ORDNER COLLATE NOCASE, NAME COLLATE NOCASE);
)sql";

class ErpDatabase {
public:
    ErpDatabase() {
        QDir(dir_.path()).mkpath(QStringLiteral("db"));
        path_ = dir_.path() + QStringLiteral("/db/zuvore3.add");
        qz::db::Connection admin;
        admin.setConnectPath(path_);
        admin.setCreateIfMissing(true);
        admin.setLoginPrompt(false);
        admin.open();
        admin.executeScript(QString::fromLatin1(kErpVrax3IniTable));
        admin.close();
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
