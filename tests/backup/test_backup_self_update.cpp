// The backup tool's self-update when its window closes: the update that the live update left in
// the updates folder replaces the program, and the old program stays beside it under its name
// followed by "." and its 12-digit version. The program is a copy of this test executable (it
// carries the programs' version note), started to show its window and close it with "Beenden".
#include "backup/mainUnit.h"
#include "backup_test_env.h"
#include "foundation/erpsettingsunit.h"
#include "foundation/ztools_qzexeversion.h"
#include "tests/platform/fs/pe_fixture.h"
#include "tests/support/qt_application_env.h"

#include <QCryptographicHash>
#include <QPushButton>
#include <gtest/gtest.h>

using qz::test::BackupFixtureRoot;
using qz::test::readBackupTestFile;
using qz::test::writeBackupTestFile;

namespace {

QByteArray sha1Of(const QString& path) {
    QFile f(path);
    QCryptographicHash h(QCryptographicHash::Sha1);
    if (!f.open(QIODevice::ReadOnly) || !h.addData(&f)) return {};
    return h.result();
}

} // namespace

// Runs only in the copied program that the test below starts.
TEST(BackupSelfUpdateChild, DISABLED_ShowAndCloseTheWindow) {
    ASSERT_TRUE(qz::test::ensureWidgetApp());
    TqzBackupTool form({QCoreApplication::applicationFilePath()});
    form.show();
    ASSERT_TRUE(form.buttonSchliessen->isEnabled());
    form.buttonSchliessen->click();
    EXPECT_FALSE(form.isVisible());
}

TEST(BackupSelfUpdate, ANewerUpdateFromTheLiveUpdateIsInstalledWhenTheWindowCloses) {
    BackupFixtureRoot f;
    if (f.db.onPostgres()) GTEST_SKIP() << "the program needs no database server";
    f.writeActiveConfig();
    const QString self = QCoreApplication::applicationFilePath();
    const QString program = f.root + QStringLiteral("bin/qzdatabasebackup");
    QDir().mkpath(f.root + QStringLiteral("bin"));
    ASSERT_TRUE(QFile::copy(self, program));
    QZExeDescription old;
    ASSERT_TRUE(qzGetExeDescription(program, old));
    ASSERT_EQ(old.vVersionDATA.size(), 12);

    // Where the live update puts a newer version of the backup tool.
    qz::fs::test::PeSpec spec;
    spec.v1 = 9;
    spec.v2 = 1;
    spec.v3 = 0;
    spec.v4 = 0;
    const QByteArray newer = qz::fs::test::makePe(spec);
    const QString update = f.root + QStringLiteral("UPDATES/qzdatabasebackup.update");
    writeBackupTestFile(update, newer);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QZ_REGISTRY_DIR"), f.registry.registryDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), f.registry.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), f.registry.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QByteArray output;
    ASSERT_EQ(qz::test::runBackupTool(program,
                                      {QStringLiteral("--gtest_also_run_disabled_tests"),
                                       QStringLiteral("--gtest_filter=BackupSelfUpdateChild.*")},
                                      &output, env),
              0)
        << output.toStdString();
    ASSERT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();

    EXPECT_EQ(readBackupTestFile(program), newer);
    const QString kept = program + QStringLiteral(".") + old.vVersionDATA;
    EXPECT_EQ(sha1Of(kept), sha1Of(self));
    EXPECT_EQ(readBackupTestFile(update), newer); // the update file stays
}
