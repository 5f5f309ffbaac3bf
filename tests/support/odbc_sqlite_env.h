// Test helper: a private unixODBC setup (ODBCSYSINI, ODBCINI) with the SQLite ODBC driver and
// one data source "qztest" on an SQLite file made by the sqlite3 shell.
#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

namespace qz::test {

class OdbcSqliteEnv {
public:
    static constexpr const char* kDriverFile = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

    OdbcSqliteEnv() {
        dbFile_ = dir_.filePath(QStringLiteral("odbc.sqlite"));
        writeFile(
            QStringLiteral("odbcinst.ini"),
            QStringLiteral("[QZSQLite3]\nDescription=SQLite3\nDriver=%1\n").arg(QLatin1String(kDriverFile)));
        writeFile(QStringLiteral("odbc.ini"),
                  QStringLiteral("[qztest]\nDriver=QZSQLite3\nDatabase=%1\n").arg(dbFile_));
        qputenv("ODBCSYSINI", dir_.path().toLocal8Bit());
        qputenv("ODBCINI", dir_.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());
    }
    static bool available() { return QFile::exists(QLatin1String(kDriverFile)); }
    const QString& dbFile() const { return dbFile_; }
    // Runs SQL through the sqlite3 shell on the data source's file; its output.
    QString sqlite3(const QString& sql) const {
        QProcess p;
        p.start(QStringLiteral("sqlite3"), {dbFile_});
        p.waitForStarted();
        p.write(sql.toUtf8());
        p.closeWriteChannel();
        p.waitForFinished(60000);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

private:
    void writeFile(const QString& name, const QString& text) {
        QFile f(dir_.filePath(name));
        if (f.open(QIODevice::WriteOnly)) f.write(text.toUtf8());
    }
    QTemporaryDir dir_;
    QString dbFile_;
};

} // namespace qz::test
