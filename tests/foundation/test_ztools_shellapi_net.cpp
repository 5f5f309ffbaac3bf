/*
 * Checks how paths on mounted network shares turn into //server/share form and back, against a
 * mount table written to a temporary file. The fixture points the library at that file before each
 * test and resets the setting afterwards. The path argument is both input and output, and the
 * return code tells found from missing. A separate test covers the settings directory.
 */
#include "foundation/ztools_shellapi_net.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A mount table with one cifs share, one nfs export and the local root.
class NetworkPathTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        share = dir.path() + QStringLiteral("/mnt/share");
        nfs = dir.path() + QStringLiteral("/mnt/nfs");
        QDir().mkpath(share + QStringLiteral("/data"));
        QDir().mkpath(nfs);
        QFile f(dir.path() + QStringLiteral("/mountinfo"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n");
        // The fifth field is the mount point, and after the dash come file system type and source,
        // so share stands for //srv/erp.
        f.write(QStringLiteral("40 22 0:50 / %1 rw,relatime shared:30 - cifs //srv/erp rw,vers=3.0\n").arg(share).toUtf8());
        f.write(QStringLiteral("41 22 0:51 / %1 rw - nfs4 nfshost:/export/erp rw\n").arg(nfs).toUtf8());
        f.close();
        qzSetMountInfoFile(dir.path() + QStringLiteral("/mountinfo"));
    }
    // The setting outlives the fixture, while dir and the file in it do not.
    void TearDown() override { qzSetMountInfoFile(QString()); }

    QTemporaryDir dir;
    QString share, nfs;
};

TEST_F(NetworkPathTest, PathsOnNetworkMountsTakeTheirNetworkForm) {
    QString p = share + QStringLiteral("/data");
    EXPECT_EQ(qzGetUNCPath(p), 0);
    EXPECT_EQ(p, QStringLiteral("//srv/erp/data/"));

    // Code 2 marks a missing network path, which is rewritten all the same; a missing local path
    // gives 1.
    QString missing = share + QStringLiteral("/nothere");
    EXPECT_EQ(qzGetUNCPath(missing), 2);
    EXPECT_EQ(missing, QStringLiteral("//srv/erp/nothere/"));

    QString n = nfs;
    EXPECT_EQ(qzGetUNCPath(n), 0);
    EXPECT_EQ(n, QStringLiteral("//nfshost/export/erp/"));

    // The output is written only for a path on a network mount, so the old text survives for
    // dir.path().
    QString result = QStringLiteral("unchanged");
    qzGetNetworkConnection(share, result);
    EXPECT_EQ(result, QStringLiteral("//srv/erp"));
    result = QStringLiteral("unchanged");
    qzGetNetworkConnection(dir.path(), result);
    EXPECT_EQ(result, QStringLiteral("unchanged"));
}

TEST_F(NetworkPathTest, NetworkFormsAndLocalPaths) {
    QString unc = QStringLiteral("//SRV/erp/data");
    EXPECT_EQ(qzGetUNCPath(unc), 0);
    EXPECT_EQ(unc, QStringLiteral("//SRV/erp/data")); // only drive paths are rewritten
    QString unknown = QStringLiteral("//other/share");
    EXPECT_EQ(qzGetUNCPath(unknown), 2);
    // The way back accepts backslashes and swaps //srv/erp for the mount point.
    EXPECT_EQ(qzLocalPathOfUNC(QStringLiteral("\\\\srv\\erp\\data")), share + QStringLiteral("/data"));

    QString local = dir.path();
    EXPECT_EQ(qzGetUNCPath(local), 0);
    EXPECT_EQ(local, dir.path());
    QString gone = dir.path() + QStringLiteral("/gone");
    EXPECT_EQ(qzGetUNCPath(gone), 1);
    QString empty = QStringLiteral("  ");
    EXPECT_EQ(qzGetUNCPath(empty), 1);
}

TEST(SystemDir, FollowsTheConfigurationHome) {
    // Environment changes last for the process, so the old value is put back below.
    const QByteArray old = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/cfg-home");
    EXPECT_EQ(qzGetSystemDir(), QStringLiteral("/tmp/cfg-home/norquell/"));
    if (old.isEmpty()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", old);
}

} // namespace
