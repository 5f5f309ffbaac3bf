// The one seam through which the archive layer reaches files: every open, read, write, seek,
// fsync, close, rename and unlink of archives and of the files packed into them or extracted
// from them goes through fileSystem(), so a test can swap in one that fails the n-th call and
// then check that nothing was half-written. Calls answer as the POSIX calls they stand for:
// -1 with errno set on failure.
#pragma once

#include <QByteArray>
#include <sys/types.h>

namespace qz::archive {

class FileSystem {
public:
    virtual ~FileSystem();
    virtual int open(const QByteArray& path, int flags, int mode);
    virtual ssize_t read(int fd, void* data, size_t size);
    virtual ssize_t write(int fd, const void* data, size_t size);
    virtual off_t seek(int fd, off_t offset, int whence);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const QByteArray& from, const QByteArray& to);
    virtual int unlink(const QByteArray& path);
};

// The file system in use (the real one unless a test installed another).
FileSystem& fileSystem();
// Installs fs (nullptr: the real one again); returns the previous one. Not owned.
FileSystem* setFileSystem(FileSystem* fs);

// Writes all bytes (retrying short writes); false with errno set on failure.
bool writeAll(int fd, const char* data, qint64 size);
// fsync of the folder that holds path, so a rename in it survives a crash (errors ignored:
// some file systems cannot sync folders).
void syncParentFolder(const QByteArray& path);

} // namespace qz::archive
