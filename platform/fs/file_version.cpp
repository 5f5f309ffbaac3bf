/*
 * Reads a four-part version number from a PE or ELF file by parsing only the structures that lead
 * to it. readFileVersion picks the parser from the first four bytes. PeImage goes from the headers
 * through the section table and the three-level resource tree to the fixed version block; ElfImage
 * scans note sections, then note segments, for a note with the expected owner and type. Both take
 * their bytes through Reader, which refuses ranges outside the file, so a truncated file ends in
 * an empty result instead of a stray read.
 */
#include "platform/fs/file_version.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <vector>

namespace qz::fs {
namespace {

constexpr quint32 kPeSignature = 0x00004550; // "PE\0\0"
constexpr quint16 kPe32Magic = 0x10b;
constexpr quint16 kPe32PlusMagic = 0x20b;
constexpr quint32 kResourceDirectoryIndex = 2;
constexpr quint32 kRtVersion = 16;
// In a resource entry's first field this bit marks a named entry, in its second field an offset
// that leads to a further directory.
constexpr quint32 kHighBit = 0x80000000u;
constexpr quint32 kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr qint64 kSectionHeaderSize = 40;
// Bounds the search in a damaged directory, whose two 16-bit counts could add up to 131070.
constexpr qint64 kMaxResourceEntries = 4096;
// Three 16-bit fields take 6 bytes and the 16 UTF-16 units of the key 32; the sum of 38 is padded
// to 40.
constexpr qint64 kFixedInfoOffset = 40; // after wLength, wValueLength, wType, "VS_VERSION_INFO\0", padding
constexpr qint64 kFixedInfoSize = 52;
constexpr quint32 kElfNoteSection = 7; // SHT_NOTE
constexpr quint32 kElfNoteSegment = 4; // PT_NOTE
constexpr quint64 kMaxNoteArea = 1 << 20;
// Smallest section and program header entries of 32 / 64-bit files.
constexpr quint32 kElfSectionHeaderSize[2] = {40, 64};
// Both size tables are indexed with m_wide, so the 32-bit value must stand first.
constexpr quint32 kElfProgramHeaderSize[2] = {32, 56};

// Bounds-checked little or big endian reads at file offsets.
class Reader {
public:
    explicit Reader(QFile& file) : m_file(file), m_size(file.size()) {}
    quint64 size() const { return quint64(m_size); }
    void setBigEndian(bool big) { m_big = big; }
    bool contains(quint64 offset, quint64 length) const {
        // Written as a subtraction because offset + length could wrap around. With a size of 100
        // and an offset of 90, a length of 20 is compared with 10 and refused.
        return offset <= quint64(m_size) && length <= quint64(m_size) - offset;
    }

    bool bytes(quint64 offset, quint64 length, char* out) {
        if (!contains(offset, length)) return false;
        if (!m_file.seek(qint64(offset))) return false;
        return m_file.read(out, qint64(length)) == qint64(length);
    }
    bool u16(quint64 offset, quint32& value) { return number(offset, 2, value); }
    bool u32(quint64 offset, quint32& value) { return number(offset, 4, value); }
    bool u64(quint64 offset, quint64& value) {
        unsigned char b[8];
        if (!bytes(offset, 8, reinterpret_cast<char*>(b))) return false;
        value = 0;
        for (int i = 0; i < 8; ++i)
            value |= quint64(b[m_big ? 7 - i : i]) << (8 * i);
        return true;
    }

private:
    // Assembles the value byte by byte, independent of the host's byte order: the bytes 12 34
    // (hex) give 0x3412 as little endian and 0x1234 as big endian.
    bool number(quint64 offset, int length, quint32& value) {
        unsigned char b[4];
        if (!bytes(offset, quint64(length), reinterpret_cast<char*>(b))) return false;
        value = 0;
        for (int i = 0; i < length; ++i)
            value |= quint32(b[m_big ? length - 1 - i : i]) << (8 * i);
        return true;
    }

    QFile& m_file;
    qint64 m_size;
    // Little endian suits PE files, so only ElfImage ever changes this.
    bool m_big = false;
};

// Ties a range of addresses in the loaded image to the bytes in the file that fill it.
struct PeSection {
    quint32 virtualAddress = 0;
    quint32 virtualSize = 0;
    quint32 rawSize = 0;
    quint32 rawOffset = 0;
};

class PeImage {
public:
    explicit PeImage(Reader& reader) : m_reader(reader) {}

    // Meant to run once per object, since the sections are appended to m_sections without clearing
    // it.
    std::optional<FileVersion> version() {
        quint32 peOffset = 0, signature = 0;
        // The old DOS header stores the position of the PE signature at 0x3C.
        if (!m_reader.u32(0x3C, peOffset) || !m_reader.u32(peOffset, signature) || signature != kPeSignature)
            return std::nullopt;
        // The COFF header follows the 4-byte signature and is 20 bytes long; the optional header
        // starts right after it.
        const quint64 coff = quint64(peOffset) + 4;
        quint32 sectionCount = 0, optionalSize = 0, magic = 0;
        if (!m_reader.u16(coff + 2, sectionCount) || !m_reader.u16(coff + 16, optionalSize))
            return std::nullopt;
        const quint64 optional = coff + 20;
        if (!m_reader.u16(optional, magic)) return std::nullopt;
        // The 64-bit format has wider fields ahead of the directory count, which moves it by 16
        // bytes.
        quint64 countOffset = 0;
        if (magic == kPe32Magic)
            countOffset = 92;
        else if (magic == kPe32PlusMagic)
            countOffset = 108;
        else
            return std::nullopt;
        quint32 directoryCount = 0, resourceRva = 0;
        // The resource entry must lie inside the declared optional header: at least 92 + 4 + 24 =
        // 120 bytes for PE32 and 136 for PE32+.
        if (!m_reader.u32(optional + countOffset, directoryCount) ||
            directoryCount <= kResourceDirectoryIndex ||
            countOffset + 4 + 8 * (kResourceDirectoryIndex + 1) > optionalSize ||
            !m_reader.u32(optional + countOffset + 4 + 8 * kResourceDirectoryIndex, resourceRva) ||
            resourceRva == 0)
            return std::nullopt;
        // Found through the declared header size, not a fixed one, because the number of
        // directories varies.
        const quint64 sectionTable = optional + optionalSize;
        for (quint32 i = 0; i < sectionCount; ++i) {
            const quint64 at = sectionTable + i * kSectionHeaderSize;
            PeSection s;
            if (!m_reader.u32(at + 8, s.virtualSize) || !m_reader.u32(at + 12, s.virtualAddress) ||
                !m_reader.u32(at + 16, s.rawSize) || !m_reader.u32(at + 20, s.rawOffset))
                return std::nullopt;
            m_sections.push_back(s);
        }
        quint64 resourceBase = 0;
        if (!fileOffset(resourceRva, resourceBase)) return std::nullopt;
        return versionResource(resourceBase);
    }

private:
    // With a section at address 0x3000 and file offset 0x1200, address 0x3010 becomes 0x1210,
    // provided the raw size exceeds 0x10.
    bool fileOffset(quint32 rva, quint64& offset) const {
        for (const PeSection& s : m_sections) {
            // Either size may be the larger: raw data is padded to the file alignment, while
            // memory may extend past it.
            const quint64 extent = std::max(s.virtualSize, s.rawSize);
            if (rva >= s.virtualAddress && rva < quint64(s.virtualAddress) + extent) {
                const quint64 delta = rva - s.virtualAddress;
                // This part of the section is zero-filled on loading and has no bytes in the file.
                if (delta >= s.rawSize) return false;
                offset = quint64(s.rawOffset) + delta;
                return true;
            }
        }
        return false;
    }

    // The entry of a resource directory with the given id (or the first one when id < 0).
    bool entry(quint64 directory, qint64 id, quint32& target) {
        quint32 named = 0, ids = 0;
        if (!m_reader.u16(directory + 12, named) || !m_reader.u16(directory + 14, ids)) return false;
        const qint64 total = qint64(named) + qint64(ids);
        if (total > kMaxResourceEntries) return false;
        // Entries of 8 bytes follow the 16-byte directory header, named ones first and then those
        // with ids.
        for (qint64 i = 0; i < total; ++i) {
            quint32 name = 0, data = 0;
            if (!m_reader.u32(directory + 16 + quint64(i) * 8, name) ||
                !m_reader.u32(directory + 20 + quint64(i) * 8, data))
                return false;
            if (id < 0 || (!(name & kHighBit) && name == quint32(id))) {
                target = data;
                return true;
            }
        }
        return false;
    }

    // Descends exactly three levels (type, name, language), so a damaged tree that points back to
    // itself cannot cause a loop. The first name and the first language are taken.
    std::optional<FileVersion> versionResource(quint64 base) {
        quint32 typeEntry = 0, nameEntry = 0, languageEntry = 0;
        if (!entry(base, kRtVersion, typeEntry) || !(typeEntry & kHighBit)) return std::nullopt;
        if (!entry(base + (typeEntry & ~kHighBit), -1, nameEntry) || !(nameEntry & kHighBit))
            return std::nullopt;
        // The third level must lead to a data entry, so here the high bit has to be clear, unlike
        // in the two levels above.
        if (!entry(base + (nameEntry & ~kHighBit), -1, languageEntry) || (languageEntry & kHighBit))
            return std::nullopt;
        quint32 dataRva = 0, dataSize = 0;
        const quint64 dataEntry = base + languageEntry;
        quint64 data = 0;
        // The tree's offsets count from the resource base, but the data itself is given as an
        // image address and needs fileOffset.
        if (!m_reader.u32(dataEntry, dataRva) || !m_reader.u32(dataEntry + 4, dataSize) ||
            !fileOffset(dataRva, data) || dataSize < kFixedInfoOffset + kFixedInfoSize ||
            !m_reader.contains(data, dataSize))
            return std::nullopt;
        quint32 length = 0, valueLength = 0;
        if (!m_reader.u16(data, length) || !m_reader.u16(data + 2, valueLength) ||
            valueLength < kFixedInfoSize || length < kFixedInfoOffset + kFixedInfoSize)
            return std::nullopt;
        static const char16_t key[] = u"VS_VERSION_INFO";
        // Compares the 15 characters of the key, which starts after the three 16-bit fields, at
        // byte 6.
        for (int i = 0; i < 15; ++i) {
            quint32 c = 0;
            if (!m_reader.u16(data + 6 + quint64(i) * 2, c) || c != key[i]) return std::nullopt;
        }
        const quint64 fixed = data + kFixedInfoOffset;
        quint32 signature = 0, ms = 0, ls = 0;
        if (!m_reader.u32(fixed, signature) || signature != kFixedFileInfoSignature ||
            !m_reader.u32(fixed + 8, ms) || !m_reader.u32(fixed + 12, ls))
            return std::nullopt;
        // Each 32-bit word packs two parts, the higher one first: 0x00020005 gives 2 and 5.
        return FileVersion{ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF};
    }

    Reader& m_reader;
    std::vector<PeSection> m_sections;
};

class ElfImage {
public:
    explicit ElfImage(Reader& reader) : m_reader(reader) {}

    std::optional<FileVersion> version() {
        unsigned char ident[6];
        if (!m_reader.bytes(0, 6, reinterpret_cast<char*>(ident))) return std::nullopt;
        // Byte 4 tells 32-bit (1) from 64-bit (2) files and byte 5 little (1) from big endian (2).
        m_wide = ident[4] == 2;
        if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
        // Has to happen before the first multi-byte read; the identification bytes themselves have
        // no byte order.
        m_reader.setBigEndian(ident[5] == 2);
        quint64 shoff = 0, phoff = 0;
        quint32 shentsize = 0, shnum = 0, phentsize = 0, phnum = 0;
        if (!address(m_wide ? 0x28 : 0x20, shoff) || !address(m_wide ? 0x20 : 0x1C, phoff) ||
            !m_reader.u16(m_wide ? 0x3A : 0x2E, shentsize) || !m_reader.u16(m_wide ? 0x3C : 0x30, shnum) ||
            !m_reader.u16(m_wide ? 0x36 : 0x2A, phentsize) || !m_reader.u16(m_wide ? 0x38 : 0x2C, phnum))
            return std::nullopt;
        // An entry smaller than the format's would make every entry overlap the first; refuse
        // such a table. Overlapping note areas are scanned at most twice the file size in all.
        if (shentsize < kElfSectionHeaderSize[m_wide]) shnum = 0;
        if (phentsize < kElfProgramHeaderSize[m_wide]) phnum = 0;
        m_budget = 2 * m_reader.size();
        // Sections first (kept by strip), then the note segments of files without sections.
        for (quint32 i = 0; shoff != 0 && i < shnum && m_budget > 0; ++i) {
            // Steps by the entry size the file declares, which may be larger than the format's
            // minimum.
            const quint64 at = shoff + quint64(i) * shentsize;
            quint32 type = 0;
            quint64 offset = 0, size = 0, align = 0;
            // Leaves only this loop, so the program headers still get their chance when the
            // section table is unreadable.
            if (!m_reader.u32(at + 4, type)) break;
            if (type != kElfNoteSection) continue;
            if (!address(at + (m_wide ? 24 : 16), offset) || !address(at + (m_wide ? 32 : 20), size) ||
                !address(at + (m_wide ? 48 : 32), align))
                break;
            if (auto found = scanNotes(offset, size, align)) return found;
        }
        for (quint32 i = 0; phoff != 0 && i < phnum && m_budget > 0; ++i) {
            const quint64 at = phoff + quint64(i) * phentsize;
            quint32 type = 0;
            quint64 offset = 0, size = 0, align = 0;
            if (!m_reader.u32(at, type)) break;
            if (type != kElfNoteSegment) continue;
            if (!address(at + (m_wide ? 8 : 4), offset) || !address(at + (m_wide ? 32 : 16), size) ||
                !address(at + (m_wide ? 48 : 28), align))
                break;
            if (auto found = scanNotes(offset, size, align)) return found;
        }
        return std::nullopt;
    }

private:
    // Reads a field that is 4 bytes wide in 32-bit files and 8 in 64-bit ones, widened to 64 bits
    // either way.
    bool address(quint64 offset, quint64& value) {
        if (m_wide) return m_reader.u64(offset, value);
        quint32 v = 0;
        if (!m_reader.u32(offset, v)) return false;
        value = v;
        return true;
    }

    std::optional<FileVersion> scanNotes(quint64 offset, quint64 size, quint64 align) {
        // Any alignment other than 8, including 0 and 1, is treated as 4.
        const quint64 step = align == 8 ? 8 : 4;
        // Rounds up to the next multiple of step: with 4, a length of 5 takes 8 bytes and a length
        // of 8 stays 8.
        const auto padded = [step](quint64 n) { return (n + step - 1) / step * step; };
        // Cutting the size to the remaining budget also keeps the subtraction below from wrapping;
        // notes beyond the cut are not looked at.
        size = std::min({size, kMaxNoteArea, m_budget});
        m_budget -= size;
        const quint64 nameSize = sizeof(kVersionNoteName);
        quint64 at = 0;
        // A note begins with three 32-bit words, 12 bytes in all. Every pass advances by at least
        // that much, so the loop ends even when both lengths are zero.
        while (at + 12 <= size) {
            quint32 namesz = 0, descsz = 0, type = 0;
            if (!m_reader.u32(offset + at, namesz) || !m_reader.u32(offset + at + 4, descsz) ||
                !m_reader.u32(offset + at + 8, type))
                return std::nullopt;
            const quint64 name = offset + at + 12;
            const quint64 desc = name + padded(namesz);
            // The version takes four 32-bit numbers, hence at least 16 bytes of descriptor;
            // anything after them is ignored.
            if (namesz == nameSize && type == kVersionNoteType && descsz >= 16) {
                char owner[nameSize];
                if (m_reader.bytes(name, nameSize, owner) &&
                    std::memcmp(owner, kVersionNoteName, nameSize) == 0) {
                    FileVersion v;
                    if (m_reader.u32(desc, v.major) && m_reader.u32(desc + 4, v.minor) &&
                        m_reader.u32(desc + 8, v.release) && m_reader.u32(desc + 12, v.build))
                        return v;
                    return std::nullopt;
                }
            }
            // With a step of 4, a 4-byte name and a 16-byte descriptor move on by 12 + 4 + 16 = 32
            // bytes.
            at += 12 + padded(namesz) + padded(descsz);
        }
        return std::nullopt;
    }

    Reader& m_reader;
    bool m_wide = false;
    quint64 m_budget = 0; // note bytes still to scan
};

} // namespace

// An unreadable file, an unknown format and a file without a version all give the same empty
// result.
std::optional<FileVersion> readFileVersion(const QString& path) {
    // Regular files only: opening a pipe or device could block or never end.
    if (!QFileInfo(path).isFile()) return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    char magic[4];
    if (file.read(magic, 4) != 4) return std::nullopt;
    // Reader seeks before each read, so the position left by reading the magic does not matter.
    Reader reader(file);
    if (magic[0] == 'M' && magic[1] == 'Z') return PeImage(reader).version();
    // The literal is split because a hex escape swallows all hex digits that follow, and E is one.
    if (std::memcmp(magic,
                    "\x7f"
                    "ELF",
                    4) == 0)
        return ElfImage(reader).version();
    return std::nullopt;
}

} // namespace qz::fs
