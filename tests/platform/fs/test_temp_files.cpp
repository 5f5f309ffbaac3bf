/*
 * Covers the choice of the temp folder and the creation of new files and folders in it. EnvGuard
 * objects set TEMP and TMPDIR for each case, so the order of the choice can be tested without
 * relying on the machine's own settings. The creation tests occupy a name first and then expect
 * the next numbered one.
 */
#include "platform/fs/temp_files.h"

#include "tests/platform/fs/fs_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace qz::fs;
using qz::fs::test::EnvGuard;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

TEST(FsTemp, EnvironmentPathKeepsItsCase) {
    EnvGuard temp("TEMP", QStringLiteral("  /tmp/MixedCase  "));
    // Only the blanks around the value are cut.
    EXPECT_EQ(environmentValue(QStringLiteral("TEMP")), QStringLiteral("/tmp/MixedCase"));
    EXPECT_EQ(environmentValue(QString()), QString());
}

TEST(FsTemp, UserTempFolderOrder) {
    QTemporaryDir a;
    QTemporaryDir b;
    {
        EnvGuard temp("TEMP", a.path());
        EnvGuard tmpdir("TMPDIR", b.path());
        EXPECT_EQ(userTempFolder(), a.path());
    }
    {
        // A folder that does not exist is passed over, and TMPDIR comes next.
        EnvGuard temp("TEMP", a.path() + QStringLiteral("/missing"));
        EnvGuard tmpdir("TMPDIR", b.path());
        EXPECT_EQ(userTempFolder(), b.path());
    }
    EnvGuard temp("TEMP", std::nullopt);
    EnvGuard tmpdir("TMPDIR", b.path() + QStringLiteral("/missing"));
    const QString own = userTempFolder();
    ASSERT_FALSE(own.isEmpty());
    struct stat st {};
    // lstat looks at the entry itself, so a link to a folder would fail the S_ISDIR check below.
    // The folder must belong to this user and be closed to everyone else.
    ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, mode_t(0700));
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST(FsTemp, ExclusiveFileTakesTheNextNameAndNeverFollowsAPlantedLink) {
    QTemporaryDir tmp;
    const QString victim = tmp.path() + QStringLiteral("/victim");
    ASSERT_TRUE(writeFile(victim, "keep"));
    // The link takes the plain name, so the first file gets -1 and the second -2. Writing through
    // the link would change victim.
    ASSERT_TRUE(QFile::link(victim, tmp.path() + QStringLiteral("/qz20240105.gzip")));

    QString error;
    const QString first =
        createExclusiveFile(tmp.path(), QStringLiteral("qz20240105"), QStringLiteral(".gzip"), &error);
    EXPECT_EQ(first, tmp.path() + QStringLiteral("/qz20240105-1.gzip")) << error.toStdString();
    const QString second =
        createExclusiveFile(tmp.path(), QStringLiteral("qz20240105"), QStringLiteral(".gzip"));
    EXPECT_EQ(second, tmp.path() + QStringLiteral("/qz20240105-2.gzip"));
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(first).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, mode_t(0600));

    // Slashes in the parts never leave the folder.
    const QString inside = createExclusiveFile(tmp.path(), QStringLiteral("../x/"), QStringLiteral(".t"));
    // Each slash becomes an underscore, so "../x/" turns into the plain name .._x_ and the dots
    // lose their meaning.
    EXPECT_EQ(inside, tmp.path() + QStringLiteral("/.._x_.t"));

    const QString folder = createExclusiveFolder(tmp.path(), QStringLiteral("qzopdm"), QString());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_EQ(createExclusiveFolder(tmp.path(), QStringLiteral("qzopdm"), QString()),
              folder + QStringLiteral("-1"));

    // With no folder to create in, the path comes back empty and the reason goes into error.
    EXPECT_TRUE(
        createExclusiveFile(tmp.path() + QStringLiteral("/missing"), QStringLiteral("a"), QString(), &error)
            .isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
