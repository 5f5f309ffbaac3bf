/*
 * Exercises moving, recycling, tree deletion and program replacement on real files in temporary
 * folders. Removed files are expected in a Trash folder that the fixture redirects through
 * XDG_DATA_HOME, so a test can tell a recycled file from a lost one. File contents equal the
 * relative names they were made under, which shows where a moved file came from. The replacement
 * tests use generated program files whose version numbers decide whether the update is installed.
 */
#include "foundation/ztools_files.h"

#include "foundation/ztools_qzexeversion.h"
#include "tests/platform/fs/fs_test_support.h"
#include "tests/platform/fs/pe_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using qz::fs::test::EnvGuard;
using qz::fs::test::makePe;
using qz::fs::test::PeSpec;
using qz::fs::test::readFile;
using qz::fs::test::writeFile;

namespace {

// Keeps the permission bits and drops the file type. The struct starts zeroed, so a path that
// cannot be read gives 0 and fails a comparison with a real mode.
mode_t fileModeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Builds a program image in memory that carries the four version numbers, so two files can be
// ordered by version.
QByteArray peVersion(uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4) {
    PeSpec spec;
    spec.v1 = v1;
    spec.v2 = v2;
    spec.v3 = v3;
    spec.v4 = v4;
    return makePe(spec);
}

class ZToolsFiles : public ::testing::Test {
protected:
    QTemporaryDir data;
    QTemporaryDir work;
    // Declared after data because its initializer uses data.path(); members are initialized in the
    // order of their declaration.
    EnvGuard dataHome{"XDG_DATA_HOME", data.path()};
    QString w(const QString& name) const { return work.path() + QLatin1Char('/') + name; }
    // Trashed files lie in Trash/files below the data folder, under their own names.
    QString trashed(const QString& name) const {
        return data.path() + QStringLiteral("/Trash/files/") + name;
    }
    // Creates the parent folders as needed and writes each file's relative name as its content. A
    // failed ASSERT leaves just this helper, not the calling test.
    void make(const QStringList& files) {
        for (const QString& f : files) {
            QDir().mkpath(QFileInfo(w(f)).absolutePath());
            ASSERT_TRUE(writeFile(w(f), f.toUtf8()));
        }
    }
};

} // namespace

TEST_F(ZToolsFiles, MoveFilesNeverOverwritesAndGoesOn) {
    make({"db/a.add", "db/b.ADT", "db/.hidden", "db/c.adi", "db/sub/x", "safe/b.ADT"});
    // The mask *.* also takes the hidden file, and b.ADT meets a file of the same name in the
    // target.
    qzMoveFiles(w(QStringLiteral("db")), QStringLiteral("*.*"), w(QStringLiteral("safe")));
    EXPECT_EQ(readFile(w(QStringLiteral("safe/a.add"))), QByteArray("db/a.add"));
    EXPECT_EQ(readFile(w(QStringLiteral("safe/.hidden"))), QByteArray("db/.hidden"));
    EXPECT_EQ(readFile(w(QStringLiteral("safe/c.adi"))), QByteArray("db/c.adi"));
    // The existing target stays, and so does the source that could not go.
    EXPECT_EQ(readFile(w(QStringLiteral("safe/b.ADT"))), QByteArray("safe/b.ADT"));
    EXPECT_EQ(readFile(w(QStringLiteral("db/b.ADT"))), QByteArray("db/b.ADT"));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("db/sub/x")))); // folders are not moved

    // b.ADT is found by a lower-case mask, and both levels of the target folder are made on the
    // way. A trailing slash on the target is accepted.
    qzMoveFiles(w(QStringLiteral("db")), QStringLiteral("*.adt"), w(QStringLiteral("new/deep/")));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("new/deep/b.ADT"))));
}

TEST_F(ZToolsFiles, RecycleFilesAndDirList) {
    make({"bck/a.0030000000001", "bck/vrax3.exe.003000000001", "bck/vrax3.exe", "bck/sub/x", "bck/.git/y"});
    // Both names with .0030 in them match, whatever comes before it; plain vrax3.exe does not.
    qzRecycleFiles(w(QStringLiteral("bck")), QStringLiteral("*.0030*"));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("vrax3.exe.003000000001"))));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("a.0030000000001"))));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("bck/vrax3.exe"))));
    // An empty mask recycles nothing, so a forgotten mask cannot empty the folder.
    qzRecycleFiles(w(QStringLiteral("bck")), QString());
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("bck/vrax3.exe"))));

    QStringList dirs{QStringLiteral("kept")};
    // The folder is found although its name is given in capitals. Names are appended to what the
    // list holds, and the hidden folder .git and the plain files are left out.
    EXPECT_TRUE(qzGetDirList(w(QStringLiteral("BCK")), dirs));
    EXPECT_EQ(dirs, QStringList({"kept", "sub"}));
}

TEST_F(ZToolsFiles, DeleteDirTreeByMask) {
    make({"LANGUAGES/de.lng", "LANGUAGES/EN.LNG", "LANGUAGES/keep.txt", "LANGUAGES/old/x.txt",
          "LANGUAGES/old/deeper/y.bin", "LANGUAGES/old/.z"});
    // The mask limits just the top level: the subfolder old goes completely, although none of its
    // files match *.LNG. The tree itself is found despite its lower-case name and the trailing
    // slash.
    qzDeleteDirTree(w(QStringLiteral("languages/")), QStringLiteral("*.LNG"));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("de.lng"))));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("EN.LNG"))));
    // Files from deeper levels land directly in the trash under their own names, not inside a copy
    // of their folder.
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral("y.bin"))));
    EXPECT_TRUE(QFileInfo::exists(trashed(QStringLiteral(".z"))));
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("LANGUAGES/old"))));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("LANGUAGES/keep.txt")))); // outside the mask: folder stays

    // keep.txt is the last entry, so once it is recycled the emptied folder is removed too.
    qzDeleteDirTree(w(QStringLiteral("LANGUAGES")), QStringLiteral("*.txt"));
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("LANGUAGES"))));
}

TEST_F(ZToolsFiles, DeleteDirTreeNeverLeavesTheTree) {
    make({"outside/precious", "tree/a.lng", "tree/sub/b"});
    // Three places where a link could lead out of the tree: inside a subfolder, at the top level
    // under a name that matches the mask, and as the tree itself.
    ASSERT_TRUE(QFile::link(w(QStringLiteral("outside")), w(QStringLiteral("tree/sub/link"))));
    ASSERT_TRUE(QFile::link(w(QStringLiteral("outside")), w(QStringLiteral("tree/dir.lng"))));
    ASSERT_TRUE(QFile::link(w(QStringLiteral("outside")), w(QStringLiteral("alias"))));

    qzDeleteDirTree(w(QStringLiteral("alias")), QStringLiteral("*.*")); // a link as the tree: refused
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("outside/precious"))));

    qzDeleteDirTree(w(QStringLiteral("tree")), QStringLiteral("*.lng"));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("outside/precious"))));
    // The links themselves are recycled, not followed, so outside/precious stays while the tree
    // can still be emptied and removed.
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("link"))).isSymLink());
    EXPECT_TRUE(QFileInfo(trashed(QStringLiteral("dir.lng"))).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(w(QStringLiteral("tree"))));
}

TEST_F(ZToolsFiles, DeleteDirTreeRefusesHomeAndShortPaths) {
    make({"home/anna/notes.txt", "home/anna/sub/x", "home/other.txt"});
    // HOME points into the temporary folder, so the refusal is tried without touching the real
    // home folder.
    EnvGuard home("HOME", w(QStringLiteral("home/anna")));
    qzDeleteDirTree(w(QStringLiteral("home/anna")), QStringLiteral("*.*"));
    qzDeleteDirTree(w(QStringLiteral("home/anna/")), QStringLiteral("*.*"));
    qzDeleteDirTree(w(QStringLiteral("home")), QStringLiteral("*.*")); // holds the home
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("home/anna/notes.txt"))));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("home/anna/sub/x"))));
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("home/other.txt"))));

    // Relative names of three characters or less are refused like drive roots were.
    const QString cwd = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    make({"abc/f"});
    qzDeleteDirTree(QStringLiteral("abc"), QStringLiteral("*.*"));
    // The working folder belongs to the whole process, so it is set back for the tests that
    // follow. The check below uses an absolute path and does not depend on it.
    QDir::setCurrent(cwd);
    EXPECT_TRUE(QFileInfo::exists(w(QStringLiteral("abc/f"))));
}

TEST_F(ZToolsFiles, ReplaceExeIfNewerKeepsTheOldOneUnderItsVersion) {
    const QString program = w(QStringLiteral("qzsliveupdate3"));
    const QString update = w(QStringLiteral("UPDATES/qzsliveupdate3.update"));
    ASSERT_TRUE(QDir().mkpath(w(QStringLiteral("UPDATES"))));
    const QByteArray oldBytes = peVersion(3, 0, 0, 10);
    const QByteArray newBytes = peVersion(3, 0, 1, 2);
    ASSERT_TRUE(writeFile(program, oldBytes));
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    ASSERT_TRUE(writeFile(update, newBytes)); // downloaded without the executable bit
    const QString backup = program + QStringLiteral(".003000000010");
    ASSERT_TRUE(writeFile(backup, "left by an earlier run"));

    EXPECT_TRUE(qzReplaceExeIfNewer(program, update));
    EXPECT_EQ(readFile(program), newBytes);
    // The mode comes from the replaced program, since the update file lacks the executable bit and
    // a plain copy could not be started.
    EXPECT_EQ(fileModeOf(program), mode_t(0755));
    EXPECT_EQ(readFile(backup), oldBytes);
    EXPECT_EQ(readFile(trashed(QStringLiteral("qzsliveupdate3.003000000010"))),
              QByteArray("left by an earlier run"));
    EXPECT_EQ(readFile(update), newBytes); // the new file stays where it was
    // Hidden files are listed as well, so a temporary copy left in the folder would show up here.
    QStringList names = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names, QStringList({"qzsliveupdate3", "qzsliveupdate3.003000000010"}));

    // Equal or older: nothing changes.
    EXPECT_FALSE(qzReplaceExeIfNewer(program, update));
    ASSERT_TRUE(writeFile(update, peVersion(2, 9, 9, 9)));
    EXPECT_FALSE(qzReplaceExeIfNewer(program, update));
    EXPECT_EQ(readFile(program), newBytes);
    EXPECT_FALSE(qzReplaceExeIfNewer(program, w(QStringLiteral("missing"))));
    EXPECT_FALSE(qzReplaceExeIfNewer(w(QStringLiteral("missing")), update));

    // The updates folder is shared: an update that is a link to somebody's file is not installed.
    const QString elsewhere = w(QStringLiteral("private.bin"));
    ASSERT_TRUE(writeFile(elsewhere, peVersion(4, 0, 0, 0)));
    // QFile::link does not replace an existing file, so the name has to be free first.
    ASSERT_TRUE(QFile::remove(update));
    ASSERT_TRUE(QFile::link(elsewhere, update));
    EXPECT_FALSE(qzReplaceExeIfNewer(program, update));
    EXPECT_EQ(readFile(program), newBytes);
}

TEST_F(ZToolsFiles, ReplaceExeIfNewerLosesNothingWhenAStepFails) {
    const QString program = w(QStringLiteral("vrax3"));
    const QString update = w(QStringLiteral("vrax3.update"));
    const QByteArray oldBytes = peVersion(3, 0, 0, 1);
    ASSERT_TRUE(writeFile(program, oldBytes));
    ASSERT_TRUE(writeFile(update, peVersion(3, 0, 0, 2)));
    // The stale backup cannot go to the trash because the trash cannot be made.
    ASSERT_TRUE(writeFile(program + QStringLiteral(".003000000001"), "stale"));
    // No folder can be created below a regular file, so making the trash fails whatever rights the
    // test runs with.
    ASSERT_TRUE(writeFile(w(QStringLiteral("notafolder")), ""));
    // Overrides the fixture's setting until the end of this test.
    EnvGuard brokenTrash("XDG_DATA_HOME", w(QStringLiteral("notafolder")));

    // Recycling the stale backup comes before any change to the program, so its failure leaves
    // both as they were.
    EXPECT_FALSE(qzReplaceExeIfNewer(program, update));
    EXPECT_EQ(readFile(program), oldBytes);
    EXPECT_EQ(readFile(program + QStringLiteral(".003000000001")), QByteArray("stale"));
    // The exact list also proves that no half-finished copy stays behind.
    const QStringList names = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(names, QStringList({"notafolder", "vrax3", "vrax3.003000000001", "vrax3.update"}));
}
