/*
 * Supplies the databases behind the driver-parameterised tests: an SQLite file in a temporary
 * directory, or a PostgreSQL database copied from a template. driverParams() pairs a driver name
 * with a factory, the instantiation at the end runs the DbTest cases once per entry, and SetUp()
 * calls the factory through useCollation(). The TestDatabase it returns configures connections;
 * the fixture keeps it in db_ beside the open conn_ that the helper methods use. The connection
 * has to go before the database, because destroying the database object removes the storage. When
 * a database gives a skip reason, conn_ stays null and the test is skipped.
 */
#include "db_fixture.h"

#include "schema/erp_schema.h"

#include "platform/db/postgres_driver.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QRegularExpression>

namespace qz::db::test {

using qz::rtl::Variant;

namespace {

class SqliteDatabase : public TestDatabase {
public:
    explicit SqliteDatabase(const QString& collation) {
        path_ = dir_.path() + QStringLiteral("/db/zuvore3.add");
        qz::schema::createErpDatabase(path_, collation);
    }
    void configure(Connection& c) override {
        c.setConnectPath(path_);
        c.setServerTypes(Connection::stLocal);
        c.setUserName(QStringLiteral("ADSSYS"));
        c.setLoginPrompt(false);
    }

private:
    // Deletes the directory and the database file in it when this object is destroyed, so
    // connections must be closed by then.
    QTemporaryDir dir_;
    QString path_;
};

// A fresh database on the test server per test, dropped afterwards.
class PostgresDatabase : public TestDatabase {
public:
    explicit PostgresDatabase(const QString& collation) {
        server_ = postgresTestServer();
        // Without a server the constructor stops before name_ is set. The empty name_ tells the
        // destructor that there is nothing to drop, and skip_ makes SetUp() skip the test.
        if (server_.isEmpty()) {
            skip_ = QStringLiteral("no PostgreSQL test server (set QZ_TEST_PG, see scripts/start-postgres)");
            return;
        }
        // Process id and counter keep the names apart between test programs running side by side
        // and between tests of one program: process 4711 makes qz_test_4711_0, then
        // qz_test_4711_1.
        static QAtomicInt counter;
        name_ = QStringLiteral("qz_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(counter.fetchAndAddRelaxed(1));
        // Process ids recur, so a run that ended without its destructor may have left a database
        // of this name.
        admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        // A copy of a fresh ERP database made once per collation (copying is much faster than
        // building the schema and the functions each time).
        admin(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 STRATEGY FILE_COPY").arg(name_, templateFor(collation)));
    }
    ~PostgresDatabase() override {
        if (name_.isEmpty()) return;
        // An exception leaving a destructor would end the program, so a failed drop is swallowed
        // and the database stays on the server.
        try {
            admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name_));
        } catch (const EDatabaseError&) {
        }
    }
    void configure(Connection& c) override {
        // Swaps the database in the connection string for this test's own: "host=h dbname=postgres
        // user=u" becomes "host=h user=u dbname=qz_test_4711_0".
        QString path = server_;
        path.replace(QRegularExpression(QStringLiteral("(^|\\s)dbname\\s*=\\s*\\S*")), QString());
        c.setConnectPath(path.trimmed() + QStringLiteral(" dbname=") + name_);
        c.setServerTypes(Connection::stRemote);
        c.setUserName(QStringLiteral("ADSSYS"));
        c.setLoginPrompt(false);
    }
    QString skipReason() const override { return skip_; }

private:
    // Uses the server string unchanged, so the session sits in the configured database and not in
    // the one being created or dropped; PostgreSQL refuses to drop the database a session is
    // connected to. The connection lasts for one statement.
    void admin(const QString& sql) {
        Connection c;
        c.setConnectPath(server_);
        c.setServerTypes(Connection::stRemote);
        c.setLoginPrompt(false);
        c.open();
        c.session().executeNative(sql);
    }

    // The template databases of this test program, dropped when it ends.
    struct Templates {
        QString server;
        QHash<QString, QString> byCollation;
        // Runs during static destruction, when no PostgresDatabase need exist any more, so it
        // connects by the saved server string instead of through admin(). One failed drop does not
        // keep the others from being tried.
        ~Templates() {
            for (const QString& name : std::as_const(byCollation)) {
                try {
                    Connection c;
                    c.setConnectPath(server);
                    c.setServerTypes(Connection::stRemote);
                    c.setLoginPrompt(false);
                    c.open();
                    c.session().executeNative(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
                } catch (...) {
                }
            }
        }
    };

    // Builds the template at the first request for a collation and returns the stored name
    // afterwards. The name is recorded only once the build has succeeded; after a failure the next
    // call gets the same number again, and the DROP clears what was left behind.
    QString templateFor(const QString& collation) {
        static Templates templates;
        auto it = templates.byCollation.constFind(collation);
        if (it != templates.byCollation.constEnd()) return it.value();
        templates.server = server_;
        const QString name = QStringLiteral("qz_tpl_%1_%2").arg(QCoreApplication::applicationPid()).arg(templates.byCollation.size());
        admin(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(name));
        Connection server;
        server.setConnectPath(server_);
        server.setServerTypes(Connection::stRemote);
        server.setUserName(QStringLiteral("ADSSYS"));
        server.setLoginPrompt(false);
        qz::schema::createErpServerDatabase(server, name, collation);
        templates.byCollation.insert(collation, name);
        return name;
    }

    QString server_, name_, skip_;
};

} // namespace

// A value of blanks only counts as unset.
QString postgresTestServer() { return qEnvironmentVariable("QZ_TEST_PG").trimmed(); }

// Both entries are listed even without a PostgreSQL server; its absence shows when make() runs, so
// those tests are reported as skipped instead of missing.
std::vector<DriverParam> driverParams() {
    return {{"SQLite", [](const QString& collation) { return std::make_unique<SqliteDatabase>(collation); }},
            {"PostgreSQL", [](const QString& collation) { return std::make_unique<PostgresDatabase>(collation); }}};
}

void DbTest::SetUp() {
    // The default collation. A test that needs another calls useCollation() again, which replaces
    // database and connection.
    useCollation(QStringLiteral("ANSI:de_DE"));
    if (!db_->skipReason().isEmpty()) GTEST_SKIP() << db_->skipReason().toStdString();
}

void DbTest::TearDown() {
    // Closes the connection while its database still exists.
    conn_.reset();
    db_.reset();
}

// make() builds the new database before the assignment destroys the old one, so both exist for a
// moment under different names or directories.
void DbTest::useCollation(const QString& collation) {
    conn_.reset();
    db_ = GetParam().make(collation);
    if (!db_->skipReason().isEmpty()) return;
    conn_ = newConnection();
    // conn_ was null while newConnection() ran, so no collation was copied and it has to be set
    // here, before opening.
    conn_->setCollation(collation);
    conn_->open();
}

std::unique_ptr<Connection> DbTest::newConnection() {
    auto c = std::make_unique<Connection>();
    db_->configure(*c);
    // A further connection takes over the collation of the main one, so that both compare text
    // alike.
    if (conn_) c->setCollation(conn_->collation());
    return c;
}

// A null name or ort is stored as SQL NULL, while an empty string that is not null stays text.
// Tests leave these arguments out to get NULL columns.
void DbTest::addAddress(int number, const QString& kurz, const QString& name, const QString& ort) {
    conn_->execute(QStringLiteral("INSERT INTO adressen (k_nummer, k_kurz, k_name, k_ort) VALUES (:n, :k, :name, :ort)"),
                   {Variant(number), Variant(kurz), name.isNull() ? Variant::null() : Variant(name), ort.isNull() ? Variant::null() : Variant(ort)});
}

void DbTest::addDebtor(int number, const QString& debitor) {
    conn_->execute(QStringLiteral("INSERT INTO kd_deb (k_nummer, debitor) VALUES (?, ?)"), {Variant(number), Variant(debitor)});
}

std::unique_ptr<Table> DbTest::table(const QString& name, const QString& index) {
    auto t = std::make_unique<Table>();
    t->setConnection(conn_.get());
    t->setTableName(name);
    if (!index.isEmpty()) t->setIndexName(index);
    return t;
}

std::unique_ptr<Query> DbTest::query(const QString& sql) {
    auto q = std::make_unique<Query>();
    q->setConnection(conn_.get());
    q->setSqlText(sql);
    return q;
}

// Binds the values by position and ignores surplus ones. A statement without rows gives a null
// Variant, just like a NULL in the first column.
Variant DbTest::scalar(const QString& sql, const QList<Variant>& params) {
    auto q = query(sql);
    for (int i = 0; i < params.size() && i < q->paramCount(); ++i) q->params()[i].value = params[i];
    q->open();
    return q->isEmpty() ? Variant::null() : q->fields().first()->value();
}

// Leaves the dataset at Eof, so a second call returns an empty list unless the caller moves back
// first.
QStringList column(Dataset& ds, const QString& field) {
    QStringList out;
    while (!ds.eof()) {
        out << ds.fieldByName(field)->asString();
        ds.next();
    }
    return out;
}

} // namespace qz::db::test

namespace qz::db::test {
// The driver name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Drivers, DbTest, ::testing::ValuesIn(driverParams()),
                         [](const ::testing::TestParamInfo<DriverParam>& info) { return std::string(info.param.name); });
} // namespace qz::db::test
