/*
 * Reads the version numbers out of generated program files and checks the two text forms made from
 * them, one dotted and one of twelve digits. Every call must also overwrite whatever the
 * description held before, with zeros where no version can be read. The return value tells whether
 * there was a file, not whether it had a version.
 */
#include "foundation/ztools_qzexeversion.h"

#include "tests/platform/fs/fs_test_support.h"
#include "tests/platform/fs/pe_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using qz::fs::test::makePe;
using qz::fs::test::PeSpec;
using qz::fs::test::writeFile;

TEST(QzExeVersion, PeVersionGivesDottedAndTwelveDigitForms) {
    QTemporaryDir tmp;
    struct Case {
        uint16_t v1, v2, v3, v4;
        const char* dotted;
        const char* data;
    };
    // The twelve-digit form has room for three digits per part and keeps the last three: 4567
    // becomes 567, while the dotted form shows it in full.
    const Case cases[] = {
        {1, 2, 3, 4567, "1.2.3.4567", "001002003567"},
        {3, 12, 0, 45, "3.12.0.45", "003012000045"},
        {0, 0, 0, 0, "0.0.0.0", "000000000000"},
    };
    for (const Case& c : cases) {
        PeSpec spec;
        spec.v1 = c.v1;
        spec.v2 = c.v2;
        spec.v3 = c.v3;
        spec.v4 = c.v4;
        const QString path = tmp.path() + QStringLiteral("/qzsliveupdate3.exe");
        ASSERT_TRUE(writeFile(path, makePe(spec)));
        QZExeDescription d;
        ASSERT_TRUE(qzGetExeDescription(path, d));
        EXPECT_EQ(d.vFileName, QStringLiteral("qzsliveupdate3.exe"));
        EXPECT_EQ(d.vDirectory, tmp.path());
        EXPECT_EQ(d.v1, c.v1);
        EXPECT_EQ(d.v4, c.v4);
        EXPECT_EQ(d.vVersion, QString::fromLatin1(c.dotted));
        EXPECT_EQ(d.vVersionDATA, QString::fromLatin1(c.data));
    }
}

TEST(QzExeVersion, FileWithoutVersionAndMissingFile) {
    QTemporaryDir tmp;
    const QString plain = tmp.path() + QStringLiteral("/readme.txt");
    ASSERT_TRUE(writeFile(plain, "no version here"));
    QZExeDescription d;
    // Old values are planted to show that the call resets them and does not merely leave them
    // alone.
    d.v1 = 9;
    d.vVersion = QStringLiteral("9.9.9.9");
    // A file without version data still succeeds and reads as version zero.
    EXPECT_TRUE(qzGetExeDescription(plain, d));
    EXPECT_EQ(d.v1, 0);
    EXPECT_EQ(d.vVersion, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(d.vVersionDATA, QStringLiteral("000000000000"));

    // The failing call must clear old data too, so a caller that ignores the result cannot take it
    // for a real version.
    d.vVersionDATA = QStringLiteral("999999999999");
    EXPECT_FALSE(qzGetExeDescription(tmp.path() + QStringLiteral("/missing.exe"), d));
    EXPECT_EQ(d.vFileName, QStringLiteral("missing.exe"));
    EXPECT_EQ(d.vVersion, QStringLiteral("0.0.0.0"));
    EXPECT_EQ(d.vVersionDATA, QStringLiteral("000000000000"));
    EXPECT_FALSE(qzGetExeDescription(tmp.path(), d)); // a folder is no file
}

TEST(QzExeVersion, NameFoundWithoutCase) {
    QTemporaryDir tmp;
    PeSpec spec;
    ASSERT_TRUE(writeFile(tmp.path() + QStringLiteral("/vrax3.bin"), makePe(spec)));
    QZExeDescription d;
    ASSERT_TRUE(qzGetExeDescription(tmp.path() + QStringLiteral("/VRAX3.BIN"), d));
    // The description repeats the name as it was asked for, not the spelling on disk.
    EXPECT_EQ(d.vFileName, QStringLiteral("VRAX3.BIN"));
    EXPECT_EQ(d.vVersionDATA, QStringLiteral("001002003004"));
}
