// Reading a zip archive written by ArchiveWriter (or another zip tool): the comment bytes, the
// entries, a password test and the extraction of every entry into a folder.
//
// Extraction checks every entry before it writes anything: each step of a name must pass
// qz::fs::isSafeName (no absolute path, drive, "\" or ".." step), no entry may be a symbolic
// link, and the entry count and sizes must stay within the limits and fit the free space of
// the target. Each entry is written to a temporary file in its folder, checked (CRC, and the
// AES authentication code of an encrypted entry) and then renamed into place; a failure
// removes the temporary file and raises, files already renamed stay (callers extract into a
// staging folder of their own). All file calls go through the seam of archive_file_system.h.
// Errors raise ArchiveError naming the archive and the entry.
#pragma once

#include "platform/archive/archive_error.h"

#include <QByteArray>
#include <QStringList>
#include <memory>
#include <vector>

namespace qz::archive {

struct EntryInfo {
    QString name;
    qint64 size = 0;
    qint64 compressedSize = 0;
    bool encrypted = false;
    bool link = false; // a symbolic link (Unix mode in the external attributes)
};

struct ReadLimits {
    qint64 maxEntries = 100000;
    qint64 maxEntrySize = qint64(256) << 30; // bytes of one entry, uncompressed
    qint64 maxTotalSize = qint64(1) << 40;   // bytes of all entries
};

class ArchiveReader {
public:
    // Opens the archive; raises when it is missing or not a zip archive.
    explicit ArchiveReader(const QString& file, const ReadLimits& limits = {});
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader&) = delete;
    ArchiveReader& operator=(const ArchiveReader&) = delete;

    QString file() const;
    QByteArray comment() const; // as stored, byte for byte
    const std::vector<EntryInfo>& entries() const;
    void setPassword(const QByteArray& password); // wiped when replaced or on destruction
    void setProgressHandler(ProgressHandler handler);
    // Whether the password opens the first encrypted entry (true when none is encrypted).
    bool passwordFits();
    // A name that may become a path below a folder: relative, "/" separated, every step safe.
    static bool isSafeEntryName(const QString& name);
    // Checks every entry (see above), then extracts all into folder, with their paths or
    // (keepPaths false) each under its last name step. Returns the files written.
    QStringList extractAll(const QString& folder, bool keepPaths);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qz::archive
