/*
 * Runs the path helpers over tables of cases and small folder trees. The lookups without case work
 * on real files in a QTemporaryDir and need a file system that tells upper from lower case, while
 * safe names and masks are judged as plain text. The protected folder cases ask about the real
 * home folder and system folders, with temporary folders as the counterexample.
 */
#include "platform/fs/paths.h"

#include "tests/platform/fs/fs_test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::fs;
using qz::fs::test::writeFile;

TEST(FsPaths, ResolveNoCaseFindsMissingStepsAndKeepsExistingPaths) {
    QTemporaryDir tmp;
    ASSERT_TRUE(QDir(tmp.path()).mkpath(QStringLiteral("Languages/De")));
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/Languages/De/vrax3.bin"), "x"));
    const QString root = tmp.path();

    EXPECT_EQ(resolveNoCase(root + QStringLiteral("/LANGUAGES/de/VRAX3.BIN")),
              root + QStringLiteral("/Languages/De/vrax3.bin"));
    EXPECT_EQ(resolveNoCase(root + QStringLiteral("/languages/")), root + QStringLiteral("/Languages/"));
    // An existing path is never changed, a path without match comes back as given.
    EXPECT_EQ(resolveNoCase(root + QStringLiteral("/Languages/De")), root + QStringLiteral("/Languages/De"));
    // LANGUAGES alone has a match, but xx has none, so the step already found is not corrected
    // either.
    EXPECT_EQ(resolveNoCase(root + QStringLiteral("/LANGUAGES/xx/a")),
              root + QStringLiteral("/LANGUAGES/xx/a"));
}

TEST(FsPaths, ResolveNoCasePrefersTheExactName) {
    QTemporaryDir tmp;
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/a.txt"), "lower"));
    // Both spellings exist now, so a lookup that took the first match without case could return
    // a.txt.
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/A.TXT"), "upper"));
    EXPECT_EQ(resolveNoCase(tmp.path() + QStringLiteral("/A.TXT")), tmp.path() + QStringLiteral("/A.TXT"));
}

TEST(FsPaths, SafeNamesAreSingleSteps) {
    struct Case {
        const char* name;
        bool safe;
    };
    // A backslash counts as a separator although Linux allows it in names. Two dots are refused as
    // a whole name, but a..b passes.
    const Case cases[] = {
        {"report.pdf", true}, {"a..b", true}, {".hidden", true}, {"", false},     {".", false},
        {"..", false},        {"a/b", false}, {"..\\x", false},  {"a\\b", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isSafeName(QString::fromUtf8(c.name)), c.safe) << c.name;
    // This name cannot go into the table, because fromUtf8 on a C string stops at the zero. System
    // calls stop there too and would see only "a".
    EXPECT_FALSE(isSafeName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    EXPECT_EQ(childPath(QStringLiteral("/data/"), QStringLiteral("x.txt")).value(),
              QStringLiteral("/data/x.txt"));
    EXPECT_EQ(childPath(QStringLiteral("/data"), QStringLiteral("x.txt")).value(),
              QStringLiteral("/data/x.txt"));
    EXPECT_FALSE(childPath(QStringLiteral("/data"), QStringLiteral("../etc/passwd")).has_value());
}

TEST(FsPaths, MasksMatchLikeWindows) {
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    // A mask must cover the whole name: *.LNG leaves .bak over and fails. *.0030* fits because the
    // first star takes vrax3.exe and the second 00000001. A final .* also accepts a name without a
    // dot, a question mark needs one character, and brackets stand for themselves.
    const Case cases[] = {
        {"de.lng", "*.LNG", true},
        {"de.lng.bak", "*.LNG", false},
        {"README", "*.*", true},
        {"a.b.c", "*.*", true},
        {"vrax3.exe.003000000001", "*.0030*", true},
        {"vrax3.exe", "*.0030*", false},
        {"abc", "abc.*", true},
        {"abc.txt", "abc.*", true},
        {"ab", "a?", true},
        {"a", "a?", false},
        {"erpdb_backup_20240105_221500_erp.qzfxz", "erpdb_backup_*_erp.qzfxz", true},
        {"erpdb_backup_x_erp.qzfxz.comment", "erpdb_backup_*_erp.qzfxz", false},
        {"Übersicht.TXT", "ü*.txt", true},
        {"anything", "", true},
        {"[a].txt", "[a].txt", true},
        {"a.txt", "[a].txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchesMask(QString::fromUtf8(c.name), QString::fromUtf8(c.mask)), c.match)
            << c.name << " / " << c.mask;
}

TEST(FsPaths, ProtectedFolders) {
    QTemporaryDir tmp;
    const QString home = QDir::homePath();
    struct Case {
        QString path;
        bool isProtected;
    };
    // /usr/../home must count as /home, so the text is not compared as given. The empty path is
    // protected too, and /sub is judged although it does not exist.
    const Case cases[] = {
        {QStringLiteral("/"), true},
        {QStringLiteral("/usr"), true},
        {QStringLiteral("/etc/"), true},
        {QStringLiteral("/usr/../home"), true},
        {QStringLiteral(""), true},
        {home, true},
        {home + QStringLiteral("/"), true},
        {QFileInfo(home).absolutePath(), true}, // the folder that holds the home
        {tmp.path(), false},
        {tmp.path() + QStringLiteral("/sub"), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(isProtectedFolder(c.path), c.isProtected) << c.path.toStdString();
}

TEST(FsPaths, ProtectedFolderSeenThroughALink) {
    QTemporaryDir tmp;
    const QString link = tmp.path() + QStringLiteral("/root-link");
    // The link lies in an unprotected folder, so the answer can only come from following it to
    // /usr.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr"), link));
    EXPECT_TRUE(isProtectedFolder(link));
}
