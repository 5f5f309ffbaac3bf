// Builds small Windows program files (PE) with a version resource, byte by byte, for the
// version reader's tests.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace qz::fs::test {

struct PeSpec {
    // Packed in pairs into two 32-bit words, the first of each pair in the upper half: 1, 2, 3, 4
    // give 0x00010002 and 0x00030004.
    uint16_t v1 = 1, v2 = 2, v3 = 3, v4 = 4;
    bool wide = false;         // PE32+ instead of PE32
    bool withVersion = true;   // a version resource at all
    bool badSignature = false; // fixed file information with a wrong signature
};

// Little-endian, as PE files are. The array grows with zeros when needed, so fields can be written
// at any offset and the gaps stay zero.
inline void put16(QByteArray& b, int at, uint32_t v) {
    if (b.size() < at + 2) b.resize(at + 2, '\0');
    b[at] = char(v & 0xFF);
    b[at + 1] = char((v >> 8) & 0xFF);
}

inline void put32(QByteArray& b, int at, uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}

inline QByteArray makePe(const PeSpec& spec) {
    constexpr int peOffset = 0x40;
    constexpr int rawOffset = 0x200;
    constexpr uint32_t rsrcRva = 0x1000;
    const int optionalSize = spec.wide ? 240 : 224;
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const int optional = peOffset + 24;
    QByteArray b(rawOffset, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, peOffset);
    b.replace(peOffset, 4, QByteArray("PE\0\0", 4));
    put16(b, peOffset + 4, spec.wide ? 0x8664 : 0x14C);
    put16(b, peOffset + 6, 1); // one section
    put16(b, peOffset + 20, uint32_t(optionalSize));
    put16(b, optional, spec.wide ? 0x20B : 0x10B);
    const int countAt = optional + (spec.wide ? 108 : 92);
    put32(b, countAt, 16);

    // Resource tree: type 16 (version) -> id 1 -> language 0x409 -> data entry.
    QByteArray r;
    put16(r, 14, 1);
    put32(r, 16, 16);
    // The high bit marks an offset to a further directory, counted from the start of the resource
    // data. The language level below leaves it clear because 0x48 is a data entry.
    put32(r, 20, 0x80000000u | 0x18);
    put16(r, 0x18 + 14, 1);
    put32(r, 0x18 + 16, 1);
    put32(r, 0x18 + 20, 0x80000000u | 0x30);
    put16(r, 0x30 + 14, 1);
    put32(r, 0x30 + 16, 0x409);
    put32(r, 0x30 + 20, 0x48);
    constexpr int info = 0x58;
    constexpr int infoSize = 92;
    // Unlike the offsets in the tree, a data entry holds an address in the loaded image: 0x1000 +
    // 0x58 = 0x1058.
    put32(r, 0x48, rsrcRva + info);
    put32(r, 0x48 + 4, infoSize);
    put16(r, info, infoSize);
    put16(r, info + 2, 52);
    const char16_t key[] = u"VS_VERSION_INFO";
    // Sixteen units include the closing zero. The key ends at info + 38, and the fixed information
    // starts at the next multiple of four, info + 40.
    for (int i = 0; i < 16; ++i)
        put16(r, info + 6 + 2 * i, key[i]);
    put32(r, info + 40, spec.badSignature ? 0x12345678u : 0xFEEF04BDu);
    put32(r, info + 44, 0x00010000);
    put32(r, info + 48, uint32_t(spec.v1) << 16 | spec.v2);
    put32(r, info + 52, uint32_t(spec.v3) << 16 | spec.v4);
    put32(r, info + 56, uint32_t(spec.v1) << 16 | spec.v2); // product version
    put32(r, info + 60, uint32_t(spec.v3) << 16 | spec.v4);
    r.resize(info + infoSize, '\0');
    // Only the type number changes; the tree stays well formed, so a reader must notice that type
    // 16 is absent.
    if (!spec.withVersion) put32(r, 16, 3); // an icon resource instead

    const int sectionTable = optional + optionalSize;
    // The resource directory is the third entry of 8 bytes after the count, hence 2 * 8.
    put32(b, countAt + 4 + 2 * 8, rsrcRva);
    put32(b, countAt + 4 + 2 * 8 + 4, uint32_t(r.size()));
    b.replace(sectionTable, 6, QByteArray(".rsrc\0", 6));
    put32(b, sectionTable + 8, uint32_t(r.size()));
    put32(b, sectionTable + 12, rsrcRva);
    put32(b, sectionTable + 16, uint32_t(r.size()));
    put32(b, sectionTable + 20, rawOffset);
    // The headers end well below 0x200, so the section data appended next starts exactly at
    // rawOffset.
    b.resize(rawOffset, '\0');
    b.append(r);
    return b;
}

} // namespace qz::fs::test
