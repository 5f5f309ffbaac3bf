/*
 * Builds small ELF and PE images in memory, writes each to a temporary file and compares the
 * answer of readFileVersion with the numbers put in. versionOfBytes is the way from such bytes to
 * the reader, while a few cases hand it real paths, such as the running test program. For foreign,
 * cut off or corrupt input the expected answer is an empty optional.
 */
#include "platform/fs/file_version.h"

#include "tests/platform/fs/fs_test_support.h"
#include "tests/platform/fs/pe_fixture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace qz::fs;
using qz::fs::test::makePe;
using qz::fs::test::PeSpec;
using qz::fs::test::put16;
using qz::fs::test::put32;
using qz::fs::test::writeFile;

namespace {

std::optional<FileVersion> versionOfBytes(const QByteArray& bytes) {
    QTemporaryDir tmp;
    const QString path = tmp.path() + QStringLiteral("/file.exe");
    if (!writeFile(path, bytes)) return std::nullopt;
    return readFileVersion(path);
}

// A 64-bit little-endian ELF file with one note (ours, version 2.5.0.7, or another type) that
// one section header and one program header point at.
struct ElfSpec {
    quint32 noteType = kVersionNoteType;
    // 64 and 56 are the sizes of an ELF64 section header and program header. A count of 0 takes
    // that table out of play, so the note can be reached only through the other one.
    quint32 shentsize = 64, shnum = 1;
    quint32 phentsize = 56, phnum = 1;
};

// The ELF header fills 0x00 to 0x3F, the note 0x40 to 0x67, the section header 0x80 to 0xBF and
// the program header 0xC0 to 0xF7. All other bytes stay zero, so writing the low half of an 8-byte
// field is enough.
QByteArray makeElf(const ElfSpec& spec) {
    QByteArray b(0x100, '\0');
    b.replace(0, 6, QByteArray::fromHex("7f454c460201")); // "\x7fELF", 64-bit, little-endian
    put32(b, 0x20, 0xC0);                                 // program headers
    put32(b, 0x28, 0x80);                                 // section headers
    put16(b, 0x36, spec.phentsize);
    put16(b, 0x38, spec.phnum);
    put16(b, 0x3A, spec.shentsize);
    put16(b, 0x3C, spec.shnum);
    put32(b, 0x40, sizeof(kVersionNoteName));
    put32(b, 0x44, 16);
    put32(b, 0x48, spec.noteType);
    // The name has room for 12 bytes: 0x4C + 12 = 0x58, where the version numbers start. The whole
    // note is 12 + 12 + 16 = 40 bytes, the size both headers give.
    b.replace(0x4C, sizeof(kVersionNoteName), QByteArray(kVersionNoteName, sizeof(kVersionNoteName)));
    for (int i = 0; i < 4; ++i)
        put32(b, 0x58 + 4 * i, std::array{2, 5, 0, 7}[i]);
    put32(b, 0x80 + 4, 7); // SHT_NOTE
    put32(b, 0x80 + 24, 0x40);
    put32(b, 0x80 + 32, 40);
    put32(b, 0x80 + 48, 4);
    put32(b, 0xC0, 4); // PT_NOTE
    put32(b, 0xC0 + 8, 0x40);
    put32(b, 0xC0 + 32, 40);
    put32(b, 0xC0 + 48, 4);
    return b;
}

} // namespace

TEST(FsFileVersion, ElfNoteIsReadFromSectionsOrSegments) {
    const FileVersion expected{2, 5, 0, 7};
    EXPECT_EQ(versionOfBytes(makeElf({})), expected);
    EXPECT_EQ(versionOfBytes(makeElf({.shnum = 0})), expected);
    EXPECT_EQ(versionOfBytes(makeElf({.phnum = 0})), expected);
    EXPECT_FALSE(versionOfBytes(makeElf({.noteType = 2})).has_value());
}

TEST(FsFileVersion, ElfEntrySizesThatDoNotFitTheFormatAreRefused) {
    // An entry size of 0 makes every one of 65535 entries the first one again.
    for (quint32 size : {0u, 1u, 31u}) {
        // The note itself is valid here, so a reader that took the wrong size would find it in
        // entry 0 and return 2.5.0.7.
        EXPECT_FALSE(versionOfBytes(makeElf({.shentsize = size, .shnum = 65535, .phnum = 0})).has_value())
            << size;
        EXPECT_FALSE(versionOfBytes(makeElf({.shnum = 0, .phentsize = size, .phnum = 65535})).has_value())
            << size;
        // With a foreign note type no match in entry 0 can end the search early, in either table.
        EXPECT_FALSE(
            versionOfBytes(
                makeElf(
                    {.noteType = 2, .shentsize = size, .shnum = 65535, .phentsize = size, .phnum = 65535}))
                .has_value())
            << size;
    }
}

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
        // The inner parentheses keep the macro from splitting the braces at their commas.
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
    // 7 shares no factor with 2, 4 or 8, so the cuts fall at every alignment within a field.
    for (qsizetype size = 0; size < full.size(); size += 7)
        EXPECT_FALSE(versionOfBytes(full.left(size)).has_value()) << size;
    // Pointers aimed far outside the file.
    for (int at : {0x3C, 0x40 + 6, 0x40 + 20, 0x200 + 20, 0x200 + 0x48}) {
        QByteArray corrupt = full;
        // 0xFFFFFFF0 is 16 below 2^32, so a bounds check that adds in 32 bits wraps: plus 20 gives
        // 4, which looks like a place inside the file.
        qz::fs::test::put32(corrupt, at, 0xFFFFFFF0u);
        EXPECT_FALSE(versionOfBytes(corrupt).has_value()) << at;
    }
}
