// Writing a zip archive: files of a folder tree or single files, stored or deflated (levels 1
// to 9), each entry optionally encrypted with WinZip AES-256 (7-Zip and other zip tools read
// it; Info-ZIP unzip 6.0 does not), UTF-8 entry names and an archive comment kept byte for byte.
//
// Nothing is written before commit(). commit() writes a temporary file beside the target
// (target + ".qztmp"), syncs it and renames it over the target, so an error, a cancel or a crash
// leaves the old target as it was: after a crash at most the ".qztmp" file stays, which the
// next commit to the same target replaces and which callers may remove. Every file call goes
// through the seam of archive_file_system.h.
//
// Errors raise ArchiveError naming the archive and the file or entry; a cancel from the
// progress handler raises it with cancelled() set. The password is wiped from memory when the
// writer is destroyed or given another one.
#pragma once

#include "platform/archive/archive_error.h"

#include <QByteArray>
#include <QStringList>
#include <memory>

namespace qz::archive {

// Deflate levels of zlib; 0 means stored (no compression).
constexpr int kLevelStored = 0;
constexpr int kLevelFastest = 1;
constexpr int kLevelNormal = 6;
constexpr int kLevelMaximum = 9;

// Suffix of the temporary file that commit() writes beside the target.
inline constexpr const char* kTemporarySuffix = ".qztmp";

class ArchiveWriter {
public:
    explicit ArchiveWriter(const QString& target);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    QString target() const;
    void setLevel(int level);                     // kLevelStored or 1..9, default normal
    void setPassword(const QByteArray& password); // empty: no encryption
    void setComment(const QByteArray& comment);   // stored as given
    // File-name masks (Windows wildcards, no case) that addFolder leaves out.
    void setExcludeMasks(const QStringList& masks);
    void setProgressHandler(ProgressHandler handler);

    // Every regular file below folder whose name matches mask and no exclude mask, hidden files
    // included, under its path relative to folder ("sub/name"); symbolic links and other special
    // files are skipped. A missing folder raises.
    void addFolder(const QString& folder, const QString& mask = QStringLiteral("*.*"));
    // One file under the given entry name ("/" separated, relative).
    void addFile(const QString& path, const QString& entryName);
    QStringList entryNames() const;
    // Writes the archive (see above). Can be called once.
    void commit();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qz::archive
