// File operations with the guarantees the suite relies on: a copy keeps the file's mode and
// never writes over an existing file, a move never replaces an existing target, and folder
// listings match Windows-style masks without regard to case.
#pragma once

#include "platform/rtl/exceptions.h"
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace qz::fs {

// An input/output error that the caller is meant to see (open or read failure).
class IoError : public qz::rtl::EInOutError {
public:
    using EInOutError::EInOutError;
};

enum class ListFlag {
    Files = 0x1,        // regular files (a link to a file counts as a file)
    Dirs = 0x2,         // folders (a link to a folder counts as a folder)
    Hidden = 0x4,       // include names starting with "."
    NoFollowLinks = 0x8 // links are never folders: every link is listed with Files
};

// Names (no folder) of the folder's entries matching the mask, sorted without regard to
// case. Flags are ListFlag values or-ed together. A missing folder lists nothing.
QStringList listFolder(const QString& folder, const QString& mask, int flags);

struct CopyOptions {
    bool keepTimes = false; // carry the modification time over
    bool sync = false;      // flush the new file to disk before returning
};

// Copies a regular file to a destination that must not exist yet (created exclusively).
// The permission bits are copied exactly, so a copied program still runs. On failure the
// partly written destination is removed and the error text is stored in *error.
bool copyFile(const QString& source, const QString& destination, const CopyOptions& options,
              QString* error = nullptr);

// Moves a file, link or folder. An existing target is never replaced: the move then fails.
// Across file systems the entry is copied (modes and times kept) and the source removed
// only after the whole copy succeeded.
bool moveNoReplace(const QString& source, const QString& destination, QString* error = nullptr);

// Removes a file, link or whole folder tree without ever following a symbolic link.
bool removeTree(const QString& path, QString* error = nullptr);

} // namespace qz::fs
