// The conformance fixture of the data-access layer: every test of it runs once per driver.
// A driver's entry makes a fresh ERP database per test and configures connections to it; a
// server driver adds its own entry to driverParams() and the same tests run on it.
#pragma once

#include "platform/db/connection.h"
#include "platform/db/data_source.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/table.h"

#include <QTemporaryDir>
#include <functional>
#include <ostream>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

// Readable values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QStringList& l, std::ostream* os) { *os << '[' << l.join(QStringLiteral(", ")).toStdString() << ']'; }

namespace qz::db::test {

// One database for one test.
class TestDatabase {
public:
    virtual ~TestDatabase() = default;
    // Sets the connection up for the database (path, server types, user); not connected.
    virtual void configure(Connection& c) = 0;
    // Why the driver's tests cannot run here (no server configured, ...); empty when they can.
    virtual QString skipReason() const { return QString(); }
};

// The PostgreSQL server for the tests: the libpq connection string in QZ_TEST_PG
// ("host=... port=... dbname=... user=..."; scripts/start-postgres prints it); empty when unset.
QString postgresTestServer();

struct DriverParam {
    const char* name;
    std::function<std::unique_ptr<TestDatabase>(const QString& collation)> make;
};

std::vector<DriverParam> driverParams();
// The texts of a field from the dataset's current record to the end.
QStringList column(Dataset& ds, const QString& field);
inline void PrintTo(const DriverParam& p, std::ostream* os) { *os << p.name; }

class DbTest : public ::testing::TestWithParam<DriverParam> {
protected:
    void SetUp() override;
    void TearDown() override;

    // Reopens the database under another collation (for the case-rule tests).
    void useCollation(const QString& collation);
    // A further connection to the same database (not connected).
    std::unique_ptr<Connection> newConnection();
    // Addresses (K_NUMMER, K_KURZ, K_NAME, K_ORT) through plain SQL.
    void addAddress(int number, const QString& kurz, const QString& name = QString(), const QString& ort = QString());
    void addDebtor(int number, const QString& debitor);
    // A table on the fixture's connection, not opened.
    std::unique_ptr<Table> table(const QString& name, const QString& index = QString());
    std::unique_ptr<Query> query(const QString& sql);
    // The first value of a statement.
    qz::rtl::Variant scalar(const QString& sql, const QList<qz::rtl::Variant>& params = {});

    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<Connection> conn_;
};

} // namespace qz::db::test
