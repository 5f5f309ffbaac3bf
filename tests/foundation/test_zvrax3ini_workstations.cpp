// The settings table with several workstations at once: copies of this test program (child
// processes) started together on one database, each with its own connection and component.
// QZ_TEST_WORKSTATIONS sets their number (default 4).
#include "foundation/zvrax3ini.h"

#include "tests/support/child_processes.h"
#include "tests/support/erp_db.h"
#include "tests/support/qt_print.h"

#include <gtest/gtest.h>

using qz::rtl::Variant;

using qz::test::workstations;

namespace {

constexpr int kRounds = 40;
constexpr int kTimeoutMs = 180000;
constexpr int kModul = 5;
const char* const kDatabaseVariable = "QZ_TEST_DB";
const char* const kCountVariable = "QZ_TEST_CHILDREN";

QString folder() {
    return QStringLiteral("gleichzeitig");
}
QString settingName(int round) {
    return QStringLiteral("n%1").arg(round);
}
QString written(int round) {
    return QStringLiteral("wert%1").arg(round);
}

// One workstation: in every round one of them writes a new setting while all others make sure
// that it exists (with a default of their own).
TEST(SettingsTableWorkstationsChild, DISABLED_WriteWhileOthersCheckCreate) {
    const int me = qz::test::childIndex();
    const int n = qz::test::childValue(kCountVariable).toInt();
    tqzAdsConnection conn;
    qz::test::ErpDatabase::connectAt(conn, qz::test::childValue(kDatabaseVariable));
    tZVrax3Ini ini;
    ini.Initialize(&conn);
    for (int round = 0; round < kRounds; ++round) {
        qz::test::childBarrier();
        if (round % n == me) {
            EXPECT_TRUE(ini.writeini(kModul, -1, folder(), settingName(round),
                                     QStringLiteral("vom Schreiber"), Variant(written(round))));
            continue;
        }
        const QString seen =
            ini.checkcreatevalue(kModul, -1, folder(), settingName(round), QStringLiteral("Vorgabe"),
                                 Variant(QStringLiteral("vorgabe%1").arg(me)))
                .toString();
        // Its own default when it made the setting, else what another one stored.
        EXPECT_TRUE(seen == written(round) || seen.startsWith(QStringLiteral("vorgabe"))) << qPrintable(seen);
    }
}

// What was written stays, in one row per setting, however the others' checks fall between the
// writer's look-up and its insert.
TEST(SettingsTableWorkstations, ASettingWrittenWhileOthersMakeSureItExistsKeepsItsValueInOneRow) {
    qz::test::ErpDatabase db;
    const int n = workstations();
    qz::test::ChildProcesses children;
    ASSERT_TRUE(
        children.run(QStringLiteral("SettingsTableWorkstationsChild.DISABLED_WriteWhileOthersCheckCreate"), n,
                     {{QString::fromLatin1(kDatabaseVariable), db.connectPath()},
                      {QString::fromLatin1(kCountVariable), QString::number(n)}},
                     kTimeoutMs))
        << children.report();

    tqzAdsConnection conn;
    db.connect(conn);
    tqzAdsQuery q;
    q.setConnection(&conn);
    q.setSqlText(
        QStringLiteral("SELECT NAME, COUNT(*) AS ROWCOUNT, MIN(WERT) AS WERT, MIN(INFO) AS INFO FROM "
                       "VRAX3INI WHERE ORDNER = 'gleichzeitig' GROUP BY NAME"));
    q.open();
    QStringList wrong;
    int settings = 0;
    for (q.first(); !q.eof(); q.next()) {
        ++settings;
        const QString name = q.fieldByName(QStringLiteral("NAME"))->asString();
        const QString got = QStringLiteral("%1 rows, %2, %3")
                                .arg(q.fieldByName(QStringLiteral("ROWCOUNT"))->asInteger())
                                .arg(q.fieldByName(QStringLiteral("WERT"))->asString(),
                                     q.fieldByName(QStringLiteral("INFO"))->asString());
        const QString expected =
            QStringLiteral("1 rows, %1, vom Schreiber").arg(written(name.mid(1).toInt()));
        if (got != expected) wrong << name + QStringLiteral(": ") + got;
    }
    EXPECT_EQ(settings, kRounds);
    EXPECT_EQ(wrong, QStringList());
}

} // namespace
