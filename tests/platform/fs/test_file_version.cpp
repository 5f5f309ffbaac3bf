#include "platform/fs/file_version.h"

#include "tests/platform/fs/fs_test_support.h"
#include "tests/platform/fs/pe_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::fs;
using qz::fs::test::makePe;
using qz::fs::test::PeSpec;
using qz::fs::test::writeFile;

namespace {

std::optional<FileVersion> versionOfBytes(const QByteArray& bytes) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/file.exe");
    if (!writeFile(path, bytes)) return std::nullopt;
    return readFileVersion(path);
}

} // namespace

TEST(FsFileVersion, OwnProgramCarriesTheProjectVersion) {
    const QStringList parts = QStringLiteral(QZ_EXPECTED_VERSION).split(QLatin1Char('.'));
    FileVersion expected;
    quint32* fields[] = {&expected.major, &expected.minor, &expected.release, &expected.build};
    for (int i = 0; i < parts.size() && i < 4; ++i)
        *fields[i] = parts[i].toUInt();
    const auto version = readFileVersion(QStringLiteral("/proc/self/exe"));
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, expected);
}

TEST(FsFileVersion, PeVersionResourceIsRead) {
    for (bool wide : {false, true}) {
        PeSpec spec;
        spec.wide = wide;
        spec.v1 = 3;
        spec.v2 = 12;
        spec.v3 = 0;
        spec.v4 = 4567;
        const auto version = versionOfBytes(makePe(spec));
        ASSERT_TRUE(version.has_value()) << "wide " << wide;
        EXPECT_EQ(*version, (FileVersion{3, 12, 0, 4567}));
    }
}

TEST(FsFileVersion, FilesWithoutVersionGiveNothing) {
    PeSpec noResource;
    noResource.withVersion = false;
    PeSpec badSignature;
    badSignature.badSignature = true;
    EXPECT_FALSE(versionOfBytes(makePe(noResource)).has_value());
    EXPECT_FALSE(versionOfBytes(makePe(badSignature)).has_value());
    EXPECT_FALSE(versionOfBytes("plain text, no program").has_value());
    EXPECT_FALSE(versionOfBytes(QByteArray()).has_value());
    EXPECT_FALSE(readFileVersion(QStringLiteral("/bin/true")).has_value()); // ELF without our note
    EXPECT_FALSE(readFileVersion(QStringLiteral("/nonexistent/file.exe")).has_value());
    EXPECT_FALSE(readFileVersion(QStringLiteral("/tmp")).has_value());
}

TEST(FsFileVersion, TruncatedOrCorruptPeNeverReadsOutOfBounds) {
    const QByteArray full = makePe(PeSpec{});
    for (qsizetype size = 0; size < full.size(); size += 7)
        EXPECT_FALSE(versionOfBytes(full.left(size)).has_value()) << size;
    // Pointers aimed far outside the file.
    for (int at : {0x3C, 0x40 + 6, 0x40 + 20, 0x200 + 20, 0x200 + 0x48}) {
        QByteArray corrupt = full;
        qz::fs::test::put32(corrupt, at, 0xFFFFFFF0u);
        EXPECT_FALSE(versionOfBytes(corrupt).has_value()) << at;
    }
}
