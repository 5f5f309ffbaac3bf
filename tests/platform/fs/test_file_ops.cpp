/*
 * Exercises copying, replacing, moving, listing and removing on real files. Each test builds its
 * own temporary folder, calls one of the operations and then looks at the disk: content through
 * readFile, permission bits through modeOf, leftovers through a folder listing. A refused
 * operation is checked twice, by its false result and by the files it had to leave alone. The
 * umask belongs to the whole process, so a test that changes it stores its results and restores
 * the mask before any assertion can end the test.
 */
#include "platform/fs/file_ops.h"

#include "tests/platform/fs/fs_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qz::fs;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

// Uses lstat, so a link would report its own mode and not that of its target. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky; a path that does not
// exist gives 0, since st starts zeroed.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

TEST(FsCopy, KeepsTheModeSoACopiedProgramStillRuns) {
    QTemporaryDir tmp;
    const QString program = tmp.path() + QStringLiteral("/tool");
    ASSERT_TRUE(writeFile(program, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0750), 0);
    // With this mask a file created with 0750 would end up as 0700, so the copy must get its mode
    // set after it is created.
    const mode_t oldMask = ::umask(077); // a strict umask must not strip the copy's bits
    QString error;
    const bool copied = copyFile(program, tmp.path() + QStringLiteral("/copy"), {}, &error);
    ::umask(oldMask);
    ASSERT_TRUE(copied) << error.toStdString();
    EXPECT_EQ(modeOf(tmp.path() + QStringLiteral("/copy")), mode_t(0750));
    EXPECT_EQ(readFile(tmp.path() + QStringLiteral("/copy")), QByteArray("#!/bin/sh\nexit 0\n"));
}

TEST(FsCopy, NeverWritesOverAnExistingFileOrThroughALink) {
    QTemporaryDir tmp;
    const QString source = tmp.path() + QStringLiteral("/new");
    const QString target = tmp.path() + QStringLiteral("/old");
    const QString victim = tmp.path() + QStringLiteral("/victim");
    ASSERT_TRUE(writeFile(source, "new"));
    ASSERT_TRUE(writeFile(target, "old"));
    ASSERT_TRUE(writeFile(victim, "keep"));
    ASSERT_TRUE(QFile::link(victim, tmp.path() + QStringLiteral("/link")));

    QString error;
    EXPECT_FALSE(copyFile(source, target, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(target), QByteArray("old"));
    // Opening the link for writing would reach victim, so an existing link counts as an occupied
    // name just like a regular file.
    EXPECT_FALSE(copyFile(source, tmp.path() + QStringLiteral("/link"), {}));
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
}

TEST(FsCopy, ASourceThatIsALinkIsRefusedWhenAsked) {
    QTemporaryDir tmp;
    const QString secret = tmp.path() + QStringLiteral("/secret");
    const QString link = tmp.path() + QStringLiteral("/shared.update");
    ASSERT_TRUE(writeFile(secret, "private"));
    ASSERT_TRUE(QFile::link(secret, link));
    CopyOptions options;
    options.noFollowSource = true;
    QString error;
    EXPECT_FALSE(copyFile(link, tmp.path() + QStringLiteral("/copy"), options, &error));
    // The message has to name the link that was passed in, not the file behind it.
    EXPECT_TRUE(error.contains(link)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/copy")));
    EXPECT_TRUE(copyFile(secret, tmp.path() + QStringLiteral("/copy"), options)); // a real file copies
}

// A fixed name in a shared folder: a link planted there is replaced by the new file, and the
// file it pointed to keeps its content; a regular file keeps its mode; the mode asked for holds
// also for a new file whatever the umask.
TEST(FsReplace, ALinkUnderTheNameIsReplacedNeverFollowed) {
    QTemporaryDir tmp;
    const QString victim = tmp.path() + QStringLiteral("/victim");
    const QString name = tmp.path() + QStringLiteral("/erpupdates.ini");
    ASSERT_TRUE(writeFile(victim, "keep"));
    // A mode that differs from the usual default, so that a chmod going through the link would
    // show up below.
    ASSERT_EQ(::chmod(QFile::encodeName(victim).constData(), 0640), 0);
    ASSERT_TRUE(QFile::link(victim, name));
    QString error;
    ASSERT_TRUE(replaceFileContent(name, "new", {}, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo(name).isSymLink());
    EXPECT_EQ(readFile(name), QByteArray("new"));
    EXPECT_EQ(readFile(victim), QByteArray("keep"));
    EXPECT_EQ(modeOf(victim), mode_t(0640));
    // A dangling link is replaced too, and nothing appears where it pointed.
    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(QFile::link(tmp.path() + QStringLiteral("/nowhere"), name));
    ASSERT_TRUE(replaceFileContent(name, "again", {}, &error)) << error.toStdString();
    EXPECT_EQ(readFile(name), QByteArray("again"));
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/nowhere")));
    // Just victim and the new file. Hidden and System are included so that a leftover temporary
    // file with a leading dot, or a broken link, would be counted too.
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 2);
}

TEST(FsReplace, ModesAndFailures) {
    QTemporaryDir tmp;
    const QString kept = tmp.path() + QStringLiteral("/kept");
    ASSERT_TRUE(writeFile(kept, "old"));
    // An unusual mode, readable for others but not for the group, which a newly created file would
    // not get by chance.
    ASSERT_EQ(::chmod(QFile::encodeName(kept).constData(), 0604), 0);
    ASSERT_TRUE(replaceFileContent(kept, "new"));
    EXPECT_EQ(modeOf(kept), mode_t(0604));

    // With an empty umask nothing is taken away from a new file: the plain one shows the full
    // 0666, and 0600 on the other can only come from the mode asked for.
    const mode_t oldMask = ::umask(0);
    ReplaceOptions secret;
    secret.mode = 0600;
    const bool made = replaceFileContent(tmp.path() + QStringLiteral("/secret.ini"), "pw", secret);
    const bool plain = replaceFileContent(tmp.path() + QStringLiteral("/plain"), "x");
    ::umask(oldMask);
    ASSERT_TRUE(made && plain);
    EXPECT_EQ(modeOf(tmp.path() + QStringLiteral("/secret.ini")), mode_t(0600));
    EXPECT_EQ(modeOf(tmp.path() + QStringLiteral("/plain")), mode_t(0666));
    // An existing file of wider mode is narrowed to the mode asked for.
    ASSERT_TRUE(replaceFileContent(kept, "pw", secret));
    EXPECT_EQ(modeOf(kept), mode_t(0600));

    // A folder under the name: the error names it, nothing is left beside it.
    ASSERT_TRUE(QDir().mkpath(tmp.path() + QStringLiteral("/dir")));
    QString error;
    EXPECT_FALSE(replaceFileContent(tmp.path() + QStringLiteral("/dir"), "x", {}, &error));
    EXPECT_TRUE(error.contains(tmp.path() + QStringLiteral("/dir"))) << error.toStdString();
    {
        // Leaves the block with half the content written and no commit. The destructor must then
        // drop the new content, so kept still reads "pw" and no temporary file adds to the count
        // below.
        ReplacingFile discarded(kept);
        ASSERT_TRUE(discarded.open());
        ASSERT_TRUE(discarded.write("half", 4));
    }
    EXPECT_EQ(readFile(kept), QByteArray("pw"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) // kept, secret.ini, plain
        << QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden).join(QLatin1Char(' ')).toStdString();
}

TEST(FsCopy, FailureLeavesNoDestination) {
    QTemporaryDir tmp;
    QString error;
    EXPECT_FALSE(
        copyFile(tmp.path() + QStringLiteral("/missing"), tmp.path() + QStringLiteral("/d"), {}, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing")));
    // A folder can be opened for reading on Linux, so it has to be refused as a source explicitly;
    // the check after it covers both failed copies.
    EXPECT_FALSE(copyFile(tmp.path(), tmp.path() + QStringLiteral("/d"), {}, &error)); // a folder
    EXPECT_FALSE(QFileInfo::exists(tmp.path() + QStringLiteral("/d")));
}

TEST(FsMove, RefusesToReplaceAnExistingTarget) {
    QTemporaryDir tmp;
    const QString a = tmp.path() + QStringLiteral("/a");
    const QString b = tmp.path() + QStringLiteral("/b");
    ASSERT_TRUE(writeFile(a, "A"));
    ASSERT_TRUE(writeFile(b, "B"));
    QString error;
    EXPECT_FALSE(moveNoReplace(a, b, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(readFile(a), QByteArray("A"));
    EXPECT_EQ(readFile(b), QByteArray("B"));

    // The folder in the way is empty on purpose: a plain rename would replace an empty folder
    // without complaint, so only a move that really forbids replacing fails here.
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("dir1/inner")));
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("dir2")));
    EXPECT_FALSE(moveNoReplace(tmp.path() + QStringLiteral("/dir1"), tmp.path() + QStringLiteral("/dir2")));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + QStringLiteral("/dir1/inner")));

    EXPECT_TRUE(moveNoReplace(a, tmp.path() + QStringLiteral("/c")));
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(readFile(tmp.path() + QStringLiteral("/c")), QByteArray("A"));
}

TEST(FsMove, AcrossFileSystemsCopiesThenRemoves) {
    // A rename cannot cross file systems, so this forces the way by copy and removal. If both
    // folders turn out to lie on the same device, the test would prove nothing and is skipped.
    QTemporaryDir other(QStringLiteral("/dev/shm/qzfs-XXXXXX"));
    QTemporaryDir tmp;
    struct stat a {
    }, b{};
    if (!other.isValid() || ::stat("/dev/shm", &a) != 0 ||
        ::stat(QFile::encodeName(tmp.path()).constData(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";

    const QString tree = tmp.path() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/sub")));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/sub/run"), "#!/bin/sh\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(tree + QStringLiteral("/sub/run")).constData(), 0755), 0);
    // Points nowhere, so it can only arrive if the link itself is recreated; following it would
    // fail.
    ASSERT_TRUE(QFile::link(QStringLiteral("/nonexistent-target"), tree + QStringLiteral("/dangling")));

    const QString moved = other.path() + QStringLiteral("/tree");
    QString error;
    ASSERT_TRUE(moveNoReplace(tree, moved, &error)) << error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(modeOf(moved + QStringLiteral("/sub/run")), mode_t(0755));
    EXPECT_EQ(QFileInfo(moved + QStringLiteral("/dangling")).symLinkTarget(),
              QStringLiteral("/nonexistent-target"));

    // An existing target on the other file system is refused as well.
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/f"), "new"));
    ASSERT_TRUE(writeFile(other.path() + QStringLiteral("/f"), "old"));
    // The check for an existing target must hold on the copying way as well, and the source may
    // only go once the copy has succeeded, so both files are still there.
    EXPECT_FALSE(moveNoReplace(tmp.path() + QStringLiteral("/f"), other.path() + QStringLiteral("/f")));
    EXPECT_EQ(readFile(other.path() + QStringLiteral("/f")), QByteArray("old"));
    EXPECT_TRUE(QFileInfo::exists(tmp.path() + QStringLiteral("/f")));
}

TEST(FsList, FilesFoldersHiddenAndLinks) {
    QTemporaryDir tmp;
    const QString root = tmp.path();
    ASSERT_TRUE(writeFile(root + QStringLiteral("/b.LNG"), ""));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/A.lng"), ""));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/.hidden.lng"), ""));
    ASSERT_TRUE(writeFile(root + QStringLiteral("/c.txt"), ""));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral("sub.lng")));
    ASSERT_TRUE(QDir(root).mkdir(QStringLiteral(".git")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/sub.lng"), root + QStringLiteral("/dirlink.lng")));
    ASSERT_TRUE(QFile::link(root + QStringLiteral("/c.txt"), root + QStringLiteral("/filelink.lng")));

    const int files = int(ListFlag::Files);
    const int dirs = int(ListFlag::Dirs);
    const int hidden = int(ListFlag::Hidden);
    // The pattern and the order both ignore case: b.LNG matches and comes after A.lng. A link
    // counts as what it points to, so filelink.lng is listed as a file, while sub.lng and
    // dirlink.lng match the pattern but are folders.
    EXPECT_EQ(listFolder(root, QStringLiteral("*.lng"), files | hidden),
              QStringList({".hidden.lng", "A.lng", "b.LNG", "filelink.lng"}));
    EXPECT_EQ(listFolder(root, QString(), dirs), QStringList({"dirlink.lng", "sub.lng"}));
    // With NoFollowLinks a link to a folder is no longer a folder and drops out here; the next
    // check finds it among the files instead. A recursive walk that uses this flag does not leave
    // its tree through a link.
    EXPECT_EQ(listFolder(root, QString(), dirs | hidden | int(ListFlag::NoFollowLinks)),
              QStringList({".git", "sub.lng"}));
    EXPECT_TRUE(listFolder(root, QString(), files | int(ListFlag::NoFollowLinks)).contains("dirlink.lng"));
    EXPECT_TRUE(listFolder(root + QStringLiteral("/missing"), QString(), files | dirs).isEmpty());
}

TEST(FsRemoveTree, NeverFollowsALinkOutOfTheTree) {
    QTemporaryDir tmp;
    const QString outside = tmp.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(writeFile(outside + QStringLiteral("/keep"), "k"));
    const QString tree = tmp.path() + QStringLiteral("/tree");
    ASSERT_TRUE(QDir().mkpath(tree + QStringLiteral("/a/b")));
    ASSERT_TRUE(writeFile(tree + QStringLiteral("/a/b/f"), "f"));
    // A link to a folder, deep inside the tree. Removal has to delete the link itself; descending
    // into it would empty the folder outside.
    ASSERT_TRUE(QFile::link(outside, tree + QStringLiteral("/a/out")));

    ASSERT_TRUE(removeTree(tree));
    EXPECT_FALSE(QFileInfo::exists(tree));
    EXPECT_EQ(readFile(outside + QStringLiteral("/keep")), QByteArray("k"));
}
