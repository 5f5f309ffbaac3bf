// Version numbers stored inside program files. Windows program files (PE) carry them in
// their version resource; the programs of this suite carry an ELF note that the build writes
// from the project version (cmake: qz_add_version_note), so both read the same way.
#pragma once

#include <QString>
#include <optional>

namespace qz::fs {

struct FileVersion {
    quint32 major = 0;
    quint32 minor = 0;
    quint32 release = 0;
    quint32 build = 0;
    bool operator==(const FileVersion&) const = default;
};

// The ELF note that holds a program's version: owner name "Norquell", type 1, and four
// 32-bit numbers (major, minor, release, build) in the file's byte order.
inline constexpr char kVersionNoteName[] = "Norquell";
inline constexpr quint32 kVersionNoteType = 1;

// The version of a PE file (fixed file information of its version resource) or of an ELF
// file (the note above). Nothing when the file cannot be read, is of another kind, or
// carries no version; malformed files never read past their end.
std::optional<FileVersion> readFileVersion(const QString& path);

} // namespace qz::fs
