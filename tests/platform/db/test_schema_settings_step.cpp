// The schema step that keeps one row per setting of VRAX3INI (a unique index), on a database
// without doubled settings, and on one that holds doubles already (kept as they are).
#include "db_fixture.h"

#include "schema/erp_schema.h"

namespace qz::db::test {

namespace {

constexpr int kStepBefore = 14;

// The fixture's fresh database as a database of the given schema version.
void makeVersion(Connection& c, int version) {
    for (const QString& t : qz::schema::erpTableNames())
        if (c.tableExists(t)) c.session().executeNative(QStringLiteral("DROP TABLE ") + t);
    const auto& all = qz::schema::erpSchemaSteps();
    qz::schema::createErpSchema(c, std::vector<qz::schema::SchemaStep>(all.begin(), all.begin() + version));
}

void setting(Connection& c, const QString& ordner, const QString& name, const QString& wert) {
    c.execute(
        QStringLiteral("INSERT INTO vrax3ini (nl, modul, benutzer, ordner, name, wert) VALUES (0, 1, -1, ?, "
                       "?, ?)"),
        {ordner.isNull() ? qz::rtl::Variant::null() : qz::rtl::Variant(ordner), name, wert});
}

} // namespace

TEST_P(DbTest, SettingsStepKeepsOneRowPerSettingFolderAndNameWithoutCase) {
    makeVersion(*conn_, kStepBefore);
    setting(*conn_, QStringLiteral("setup"), QStringLiteral("a"), QStringLiteral("x"));
    setting(*conn_, QStringLiteral("setup"), QStringLiteral("b"), QStringLiteral("y"));
    setting(*conn_, QString(), QStringLiteral("a"), QStringLiteral("ohne Ordner"));
    setting(*conn_, QString(), QStringLiteral("a"), QStringLiteral("ohne Ordner"));
    EXPECT_EQ(qz::schema::upgradeErpSchema(conn_->session()), kStepBefore);
    EXPECT_EQ(qz::schema::erpSchemaVersion(conn_->session()), qz::schema::kErpSchemaVersion);

    EXPECT_THROW(setting(*conn_, QStringLiteral("SETUP"), QStringLiteral("A"), QStringLiteral("z")),
                 EDatabaseError);
    // Another user, module or branch is another setting; rows without a folder never clash.
    EXPECT_NO_THROW(conn_->execute(QStringLiteral(
        "INSERT INTO vrax3ini (nl, modul, benutzer, ordner, name) VALUES (0, 1, 5, 'setup', 'a'), "
        "(0, 2, -1, 'setup', 'a'), (1, 1, -1, 'setup', 'a')")));
    EXPECT_NO_THROW(setting(*conn_, QString(), QStringLiteral("a"), QStringLiteral("ohne Ordner")));
    EXPECT_EQ(scalar(QStringLiteral("SELECT COUNT(*) FROM vrax3ini")).toInt(), 8);
}

TEST_P(DbTest, SettingsStepLeavesADatabaseWithDoubledSettingsAsItWas) {
    makeVersion(*conn_, kStepBefore);
    setting(*conn_, QStringLiteral("setup"), QStringLiteral("a"), QStringLiteral("erste"));
    setting(*conn_, QStringLiteral("SETUP"), QStringLiteral("A"), QStringLiteral("zweite"));
    EXPECT_EQ(qz::schema::upgradeErpSchema(conn_->session()), kStepBefore);
    EXPECT_EQ(qz::schema::erpSchemaVersion(conn_->session()), qz::schema::kErpSchemaVersion);
    auto q = query(QStringLiteral("SELECT wert FROM vrax3ini ORDER BY id"));
    q->open();
    EXPECT_EQ(column(*q, QStringLiteral("wert")),
              (QStringList{QStringLiteral("erste"), QStringLiteral("zweite")}));
    // Without the index: the database takes what it took before.
    EXPECT_NO_THROW(setting(*conn_, QStringLiteral("setup"), QStringLiteral("a"), QStringLiteral("dritte")));
}

} // namespace qz::db::test
