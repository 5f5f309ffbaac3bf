/*
 * Gives connections, tables and queries the settings the whole system shares. The constructors set
 * the common options, and each openCursor takes the collation from the connection just before the
 * base class opens. The connection answers login requests through a login routine and upgrades the
 * schema on an opened session.
 */
#include "foundation/qzAdsTable.h"

#include "foundation/qzDatabaseLoginFormUnit.h"
#include "schema/erp_schema.h"

using qz::db::SqlDataset;

namespace {

// The table options of the whole system; forms may set single ones back afterwards.
void setSystemOptions(SqlDataset& d) {
    d.setCharType(SqlDataset::CharType::ANSI);
    d.setFilterCounting(SqlDataset::FilterCounting::RESPECT_WHEN_COUNTING);
    d.setFreshRecordCount(false);
    d.setOptimizedFilters(true);
    d.setRecordCache(SqlDataset::RecordCache::rcStandard);
    d.setRightsCheck(false);
    d.setScopeCounting(SqlDataset::ScopeCounting::IGNORE_SCOPES_WHEN_COUNTING);
}

// A dataset on a connection always opens with the connection's collation.
void takeConnectionCollation(SqlDataset& d) {
    // Done at opening, because the connection may be assigned after construction. Without one the
    // collation stays unchanged.
    if (d.connection()) d.setAdsCollation(d.connection()->collation());
}

} // namespace

// ---------------------------------------------------------------- tqzAdsConnection

tqzAdsConnection::tqzAdsConnection(qz::rtl::Component* AOwner) : Connection(AOwner) {
    onLogin = [this](qz::db::Connection& sender, QString& user, QString& password) {
        myDoLogin(sender, user, password);
    };
}

tqzAdsConnection::~tqzAdsConnection() = default;

void tqzAdsConnection::myDoLogin(qz::db::Connection& /*vSender*/, QString& vUsername, QString& vPassword) {
    // The login routine gets both values by reference and may change them before it fails, so the
    // caller's values are kept for restoring.
    const QString incomingUser = vUsername;
    const QString incomingPassword = vPassword;
    // The login starts from the connection's own user and password, not from the values passed in.
    vUsername = userName();
    vPassword = password();
    if (!qzRunDatabaseLogin(*this, vUsername, vPassword)) {
        vUsername = incomingUser;
        vPassword = incomingPassword;
    }
}

void tqzAdsConnection::sessionOpened(qz::db::DriverConnection& session) {
    qz::schema::upgradeErpSchema(session);
}

// ---------------------------------------------------------------- tqzAdsTAble

tqzAdsTAble::tqzAdsTAble(qz::rtl::Component* AOwner) : Table(AOwner) {
    setSystemOptions(*this);
    setIndexCollationMismatch(IndexCollationMismatch::icmReindex);
    setStoreFieldDefs(false);
}

tqzAdsTAble::~tqzAdsTAble() = default;

void tqzAdsTAble::openCursor() {
    // Must come before the base call, which opens the cursor with the collation set by then.
    takeConnectionCollation(*this);
    Table::openCursor();
}

// ---------------------------------------------------------------- tqzAdsQuery

tqzAdsQuery::tqzAdsQuery(qz::rtl::Component* AOwner) : Query(AOwner) {
    setSystemOptions(*this);
}

tqzAdsQuery::~tqzAdsQuery() = default;

void tqzAdsQuery::openCursor() {
    takeConnectionCollation(*this);
    Query::openCursor();
}
