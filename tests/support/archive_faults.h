// Test helper: a file system for the archive layer's seam that fails the n-th call of one kind
// (write, fsync, rename, read, open) with a chosen errno, installed for the helper's lifetime.
#pragma once

#include "platform/archive/archive_file_system.h"

#include <cerrno>

namespace qz::test {

class FaultyArchiveFileSystem : public qz::archive::FileSystem {
public:
    enum class Call { Open, Read, Write, Fsync, Rename };

    FaultyArchiveFileSystem(Call call, int nth, int error) : m_call(call), m_nth(nth), m_error(error) {
        m_previous = qz::archive::setFileSystem(this);
    }
    ~FaultyArchiveFileSystem() override { qz::archive::setFileSystem(m_previous); }

    int open(const QByteArray& path, int flags, int mode) override {
        return fails(Call::Open) ? -1 : m_base.open(path, flags, mode);
    }
    ssize_t read(int fd, void* data, size_t size) override {
        return fails(Call::Read) ? -1 : m_base.read(fd, data, size);
    }
    ssize_t write(int fd, const void* data, size_t size) override {
        return fails(Call::Write) ? -1 : m_base.write(fd, data, size);
    }
    off_t seek(int fd, off_t offset, int whence) override { return m_base.seek(fd, offset, whence); }
    int fsync(int fd) override { return fails(Call::Fsync) ? -1 : m_base.fsync(fd); }
    int close(int fd) override { return m_base.close(fd); }
    int rename(const QByteArray& from, const QByteArray& to) override {
        return fails(Call::Rename) ? -1 : m_base.rename(from, to);
    }
    int unlink(const QByteArray& path) override { return m_base.unlink(path); }

    // Calls of the chosen kind so far; whether the fault has struck.
    int count() const { return m_count; }
    bool struck() const { return m_count >= m_nth; }

private:
    bool fails(Call call) {
        if (call != m_call) return false;
        if (++m_count != m_nth) return false;
        errno = m_error;
        return true;
    }

    qz::archive::FileSystem m_base;
    qz::archive::FileSystem* m_previous = nullptr;
    Call m_call;
    int m_nth;
    int m_error;
    int m_count = 0;
};

} // namespace qz::test
