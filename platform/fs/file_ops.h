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
    bool keepTimes = false;      // carry the modification time over
    bool sync = false;           // flush the new file to disk before returning
    bool noFollowSource = false; // a source that is a symbolic link is refused (O_NOFOLLOW)
};

// Copies a regular file to a destination that must not exist yet (created exclusively).
// The permission bits are copied exactly, so a copied program still runs. On failure the
// partly written destination is removed and the error text is stored in *error.
bool copyFile(const QString& source, const QString& destination, const CopyOptions& options,
              QString* error = nullptr);

// Files with fixed names in folders that others may write (the data root, the updates folder)
// are replaced by name: the content goes into a new file in the same folder, which is synced and
// then renamed over the name. Whatever stood there (a file, or a symbolic link somebody planted)
// is replaced, never followed or written into, so a link cannot make the writer change a file
// elsewhere; readers see the old or the new content, never half of it.
struct ReplaceOptions {
    // Permission bits of the new file. -1: those of the regular file it replaces; a name that held
    // no regular file gets 0666 less the umask. A file that holds secrets passes 0600: it never
    // has wider bits, not even while it is written.
    int mode = -1;
};

class ReplacingFile {
public:
    explicit ReplacingFile(QString path, ReplaceOptions options = {});
    ~ReplacingFile(); // a file that was not committed is removed
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // Creates the new file beside the name. False with errorString() on failure.
    bool open();
    bool write(const char* data, qint64 size);
    // Syncs the new file, gives it its mode and renames it over the name.
    bool commit();
    // Removes the new file; the name keeps what it held.
    void discard();
    QString fileName() const { return path_; }
    QString errorString() const { return error_; } // names the file and the reason
    QString reason() const { return reason_; }      // the system's reason alone

private:
    void setFailure(const QString& what, int code);
    QString path_;
    ReplaceOptions options_;
    QByteArray temp_;
    int fd_ = -1;
    QString error_;
    QString reason_;
};

// The whole content at once; false with *error (naming the file) on failure, the name unchanged.
bool replaceFileContent(const QString& path, const QByteArray& bytes, const ReplaceOptions& options = {},
                        QString* error = nullptr);

// Moves a file, link or folder. An existing target is never replaced: the move then fails.
// Across file systems the entry is copied (modes and times kept) and the source removed
// only after the whole copy succeeded.
bool moveNoReplace(const QString& source, const QString& destination, QString* error = nullptr);

// Removes a file, link or whole folder tree without ever following a symbolic link.
bool removeTree(const QString& path, QString* error = nullptr);

} // namespace qz::fs
