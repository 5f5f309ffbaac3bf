/*
 * Passes file calls on to POSIX through a replaceable object. The helpers below ask for the
 * installed object at each call, so a replacement also sees the writes and folder syncs they make.
 */
#include "platform/archive/archive_file_system.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace qz::archive {

FileSystem::~FileSystem() = default;

int FileSystem::open(const QByteArray& path, int flags, int mode) {
    // O_CLOEXEC keeps the descriptor from leaking into programs started meanwhile.
    return ::open(path.constData(), flags | O_CLOEXEC, mode);
}
ssize_t FileSystem::read(int fd, void* data, size_t size) {
    ssize_t n;
    // A signal arriving before any byte was read is no failure, so the call is repeated.
    do
        n = ::read(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}
ssize_t FileSystem::write(int fd, const void* data, size_t size) {
    ssize_t n;
    do
        n = ::write(fd, data, size);
    while (n < 0 && errno == EINTR);
    return n;
}
off_t FileSystem::seek(int fd, off_t offset, int whence) {
    return ::lseek(fd, offset, whence);
}
int FileSystem::fsync(int fd) {
    return ::fsync(fd);
}
int FileSystem::close(int fd) {
    // Not repeated on EINTR: on Linux the descriptor is already released, and its number may
    // belong to another file.
    return ::close(fd);
}
int FileSystem::rename(const QByteArray& from, const QByteArray& to) {
    return ::rename(from.constData(), to.constData());
}
int FileSystem::unlink(const QByteArray& path) {
    return ::unlink(path.constData());
}

namespace {
FileSystem& realFileSystem() {
    static FileSystem fs;
    return fs;
}
FileSystem* installedFileSystem = nullptr;
} // namespace

FileSystem& fileSystem() {
    return installedFileSystem ? *installedFileSystem : realFileSystem();
}

FileSystem* setFileSystem(FileSystem* fs) {
    FileSystem* old = installedFileSystem;
    installedFileSystem = fs;
    return old;
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = fileSystem().write(fd, data, size_t(size));
        if (n < 0) return false;
        // A write of 0 bytes would loop forever; it is reported as a full disk.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

void syncParentFolder(const QByteArray& path) {
    const int slash = path.lastIndexOf('/');
    // "/a/b.zip" gives "/a", "/b.zip" gives "/", and a bare "b.zip" gives ".".
    const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = fileSystem().open(folder, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0) return;
    fileSystem().fsync(fd);
    fileSystem().close(fd);
}

} // namespace qz::archive
