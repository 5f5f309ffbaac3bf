/*
 * Keeps a process-wide list of driver factories and picks one to create a connection object.
 * Registered factories are tried before the built-in PostgreSQL and SQLite ones, which are added
 * at lookup and not stored in the list. A mutex guards the list.
 */
#include "platform/db/driver.h"

#include "platform/db/db_error.h"
#include "platform/db/postgres_driver.h"
#include "platform/db/sqlite_driver.h"

#include <QMutex>

namespace qz::db {

namespace {

QMutex& registryMutex() {
    static QMutex m;
    return m;
}

// Callers hold registryMutex() while they use the returned reference.
std::vector<DriverFactory>& registry() {
    static std::vector<DriverFactory> drivers;
    return drivers;
}

DriverFactory sqliteFactory() {
    DriverFactory f;
    f.name = QStringLiteral("SQLite");
    f.accepts = [](const ConnectParams&) { return true; };
    f.create = [] { return createSqliteConnection(); };
    return f;
}

DriverFactory postgresFactory() {
    DriverFactory f;
    f.name = QStringLiteral("PostgreSQL");
    f.accepts = [](const ConnectParams& p) { return isPostgresTarget(p); };
    f.create = [] { return createPostgresConnection(); };
    return f;
}

} // namespace

void registerDriver(const DriverFactory& factory) {
    QMutexLocker lock(&registryMutex());
    auto& r = registry();
    for (auto it = r.begin(); it != r.end(); ++it) {
        if (it->name.compare(factory.name, Qt::CaseInsensitive) == 0) {
            r.erase(it);
            break;
        }
    }
    // At the front, a driver registered as "sqlite" is found before the built-in SQLite.
    r.insert(r.begin(), factory);
}

std::unique_ptr<DriverConnection> createDriver(const ConnectParams& params, const QString& preferredName) {
    std::vector<DriverFactory> candidates;
    {
        // The copy lets accepts and create run unlocked; the mutex is not recursive, so a callback
        // calling registerDriver() would otherwise deadlock.
        QMutexLocker lock(&registryMutex());
        candidates = registry();
    }
    candidates.push_back(postgresFactory());
    candidates.push_back(sqliteFactory());
    if (!preferredName.trimmed().isEmpty()) {
        // A driver requested by name is created without consulting its accepts; an unknown name
        // raises instead of falling back.
        for (const DriverFactory& f : candidates)
            if (f.name.compare(preferredName.trimmed(), Qt::CaseInsensitive) == 0) return f.create();
        throw EDatabaseError(QStringLiteral("Database driver \"%1\" not available").arg(preferredName));
    }
    // A factory without an accepts function takes every connection.
    for (const DriverFactory& f : candidates)
        if (!f.accepts || f.accepts(params)) return f.create();
    return createSqliteConnection();
}

QStringList driverNames() {
    QStringList names;
    QMutexLocker lock(&registryMutex());
    for (const DriverFactory& f : registry()) names << f.name;
    names << QStringLiteral("PostgreSQL") << QStringLiteral("SQLite");
    return names;
}

} // namespace qz::db
