/*
 * Copies, replaces, moves, lists and removes files and folder trees through POSIX calls. A move
 * tries a rename that cannot overwrite, and falls back to copyTree followed by removeTree when the
 * two names lie on different file systems; both walk folders through listFolder with links not
 * followed. ReplacingFile writes to a temporary sibling and renames it over the target, so its
 * calls run in the order open, write, commit; its descriptor and temporary name together record
 * what discard still has to clean up.
 */
#include "platform/fs/file_ops.h"

#include "platform/fs/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::fs {
namespace {

constexpr size_t kCopyBufferSize = 256 * 1024;
// Leaves out the set-user-ID, set-group-ID and sticky bits: a source with mode 04755 is copied as
// 0755.
constexpr mode_t kPermissionBits = 0777;

QByteArray nativePath(const QString& path) {
    return QFile::encodeName(path);
}

QString errnoText(const QString& what, const QString& path, int code) {
    // The three-argument arg() substitutes in one pass, so a "%1" inside a path is not taken for a
    // placeholder.
    return QStringLiteral("%1 \"%2\": %3").arg(what, path, QString::fromLocal8Bit(std::strerror(code)));
}

void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

class FdGuard {
public:
    explicit FdGuard(int fd) : m_fd(fd) {}
    ~FdGuard() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return m_fd; }
    // Leaves -1 behind so the destructor does not close the number again, which could by then
    // belong to another open file.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// write() may accept fewer bytes than asked, so the loop continues with the rest: of 100 bytes
// with 60 taken, the next call gets 40. On false, errno still holds the reason for the caller's
// message.
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void applyTimes(int fd, const struct stat& st) {
    // Access time first, then modification time, as futimens expects. Its result is ignored: a
    // copy without the old times still counts as a success.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(fd, times);
}

// Copies source to destination; *createdFolder tells whether a folder was made at the
// destination, so a failed copy removes only what it made itself.
bool copyTree(const QString& source, const QString& destination, QString* error, bool* createdFolder) {
    const QByteArray src = nativePath(source);
    struct stat st {};
    // lstat describes a link itself, so links are recreated as links and what they point to is not
    // copied.
    if (::lstat(src.constData(), &st) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot read"), source, errno));
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        // One byte more than the reported length, because readlink cuts silently: a length of 10
        // gives a buffer of 11, and a result of 11 may be cut off and is refused. A reported
        // length of 0 gets 4097 bytes.
        QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        const ssize_t len = ::readlink(src.constData(), target.data(), size_t(target.size()));
        if (len < 0 || len >= target.size()) {
            setError(error, errnoText(QStringLiteral("Cannot read link"), source, errno));
            return false;
        }
        target.truncate(len);
        if (::symlink(target.constData(), nativePath(destination).constData()) != 0) {
            setError(error, errnoText(QStringLiteral("Cannot create link"), destination, errno));
            return false;
        }
        return true;
    }
    if (S_ISREG(st.st_mode)) {
        CopyOptions options;
        options.keepTimes = true;
        // *createdFolder stays untouched here: copyFile removes its own partial output, so the
        // caller has nothing to undo.
        return copyFile(source, destination, options, error);
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, QStringLiteral("Cannot copy special file \"%1\"").arg(source));
        return false;
    }
    const QByteArray dst = nativePath(destination);
    // Owner-only bits for now, so that entries can be created even when the source folder is
    // read-only; the real bits follow after the children. mkdir fails on an existing name, so
    // nothing is merged into a folder already there.
    if (::mkdir(dst.constData(), 0700) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot create folder"), destination, errno));
        return false;
    }
    *createdFolder = true;
    // Without Hidden, dot files would be missing from the copy; without NoFollowLinks, dangling
    // links would be.
    const QStringList names = listFolder(source, QString(),
                                         int(ListFlag::Files) | int(ListFlag::Dirs) | int(ListFlag::Hidden) |
                                             int(ListFlag::NoFollowLinks));
    for (const QString& name : names) {
        // The nested flag is not passed up: removing the topmost created folder also removes what
        // was made below it.
        bool created = false;
        if (!copyTree(source + QLatin1Char('/') + name, destination + QLatin1Char('/') + name, error,
                      &created))
            return false;
    }
    ::chmod(dst.constData(), st.st_mode & kPermissionBits);
    // Times come after the children, since each entry created in the folder changes its
    // modification time.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, dst.constData(), times, 0);
    return true;
}

// A link to a folder does not count as a folder here, so moveNoReplace treats it like a file.
bool isDirNoFollow(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A dangling link counts as existing, because its name is taken all the same.
bool nameExists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace

QStringList listFolder(const QString& folder, const QString& mask, int flags) {
    QStringList result;
    const QByteArray dirPath = nativePath(folder.isEmpty() ? QStringLiteral(".") : folder);
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir) return result;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (entry->d_name[0] == '.' && !(flags & int(ListFlag::Hidden))) continue;
        const QString name = QFile::decodeName(entry->d_name);
        if (!matchesMask(name, mask)) continue;
        struct stat st {};
        // Looked up relative to the open folder, so the result holds even if the folder is renamed
        // meanwhile. An entry that vanished since readdir is skipped.
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        bool isFile = S_ISREG(st.st_mode);
        bool isDir = S_ISDIR(st.st_mode);
        if (S_ISLNK(st.st_mode)) {
            if (flags & int(ListFlag::NoFollowLinks)) {
                isFile = true;
            } else {
                struct stat target {};
                // A link whose target cannot be reached is left out when links are followed.
                if (::fstatat(dirFd, entry->d_name, &target, 0) != 0) continue;
                isFile = S_ISREG(target.st_mode);
                isDir = S_ISDIR(target.st_mode);
            }
        }
        // Pipes, sockets and devices set neither flag and so are not listed.
        if ((isFile && (flags & int(ListFlag::Files))) || (isDir && (flags & int(ListFlag::Dirs))))
            result.append(name);
    }
    ::closedir(dir);
    std::sort(result.begin(), result.end(), [](const QString& a, const QString& b) {
        const int c = a.compare(b, Qt::CaseInsensitive);
        // Names that differ only in case fall back to the exact comparison, which keeps the order
        // fixed: "README" comes before "readme".
        return c != 0 ? c < 0 : a < b;
    });
    return result;
}

bool copyFile(const QString& source, const QString& destination, const CopyOptions& options, QString* error) {
    const QByteArray dstPath = nativePath(destination);
    FdGuard in(::open(nativePath(source).constData(),
                      O_RDONLY | O_CLOEXEC | (options.noFollowSource ? O_NOFOLLOW : 0)));
    if (in.get() < 0) {
        setError(error, errnoText(QStringLiteral("Cannot open"), source, errno));
        return false;
    }
    struct stat st {};
    // Asking the open descriptor rather than the path ties the type, mode and times to the very
    // file being read, even if the name is reused meanwhile.
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, QStringLiteral("Cannot copy \"%1\": not a regular file").arg(source));
        return false;
    }
    // O_EXCL refuses any existing name, a dangling link included. Mode 0600 keeps the content
    // private until the final bits are set.
    FdGuard out(::open(dstPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (out.get() < 0) {
        setError(error, errnoText(QStringLiteral("Cannot create"), destination, errno));
        return false;
    }
    // For use only once this call has created the destination, so it cannot delete an older file.
    // Callers build the text first, which reads errno before close and unlink can change it.
    auto fail = [&](const QString& text) {
        ::close(out.release());
        ::unlink(dstPath.constData());
        setError(error, text);
        return false;
    };
    std::unique_ptr<char[]> buffer(new char[kCopyBufferSize]);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.get(), kCopyBufferSize);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(errnoText(QStringLiteral("Cannot read"), source, errno));
        }
        if (got == 0) break;
        if (!writeAll(out.get(), buffer.get(), got))
            return fail(errnoText(QStringLiteral("Cannot write"), destination, errno));
    }
    // Exact bits, independent of the umask: a copied program keeps its executable bit.
    if (::fchmod(out.get(), st.st_mode & kPermissionBits) != 0)
        return fail(errnoText(QStringLiteral("Cannot set the mode of"), destination, errno));
    // Must follow the last write, which would otherwise set the modification time anew.
    if (options.keepTimes) applyTimes(out.get(), st);
    // Placed after the mode and times so that the flush covers them too.
    if (options.sync && ::fsync(out.get()) != 0)
        return fail(errnoText(QStringLiteral("Cannot write"), destination, errno));
    // Closed by hand because some file systems report a failed write only at close; the guard's
    // destructor would drop that error.
    if (::close(out.release()) != 0) {
        ::unlink(dstPath.constData());
        setError(error, errnoText(QStringLiteral("Cannot write"), destination, errno));
        return false;
    }
    return true;
}

ReplacingFile::ReplacingFile(QString path, ReplaceOptions options)
    : path_(std::move(path)), options_(options) {}

ReplacingFile::~ReplacingFile() {
    discard();
}

void ReplacingFile::setFailure(const QString& what, int code) {
    reason_ = QString::fromLocal8Bit(std::strerror(code));
    error_ = errnoText(what, path_, code);
}

bool ReplacingFile::open() {
    discard();
    error_.clear();
    reason_.clear();
    const QFileInfo info(path_);
    // The new file must share the target's folder because rename cannot cross file systems.
    const QByteArray folder = nativePath(info.absolutePath()) + '/';
    const QByteArray name = nativePath(info.fileName());
    // A fresh name beside the target, created exclusively: an entry of that name (a planted
    // link too) makes the next name be tried, never opened.
    constexpr int kNameTries = 16;
    for (int attempt = 0; attempt < kNameTries; ++attempt) {
        // For "a.txt" this gives ".a.txt.", a random number in base 36 and ".qznew". The leading
        // dot hides it from listFolder calls without Hidden.
        const QByteArray candidate = folder + '.' + name + '.' +
                                     QByteArray::number(QRandomGenerator::global()->generate64(), 36) + ".qznew";
        // With an explicit mode the final bits arrive in commit; with -1 these creation bits
        // remain if no regular file is being replaced.
        const mode_t createMode = options_.mode >= 0 ? 0600 : 0666; // the umask trims 0666
        fd_ = ::open(candidate.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, createMode);
        if (fd_ >= 0) {
            temp_ = candidate;
            return true;
        }
        // Only a name collision is worth another try; a missing folder or denied access would fail
        // the same way again.
        if (errno != EEXIST) break;
    }
    setFailure(QStringLiteral("Cannot write"), errno);
    return false;
}

bool ReplacingFile::write(const char* data, qint64 size) {
    if (fd_ < 0) {
        // Keeps the message of an earlier failed open instead of hiding it behind "bad file
        // descriptor".
        if (error_.isEmpty()) setFailure(QStringLiteral("Cannot write"), EBADF);
        return false;
    }
    // After a failure the new file stays open and may be incomplete, so callers must not go on to
    // commit; replaceFileContent stops through its && chain.
    if (writeAll(fd_, data, ssize_t(size))) return true;
    setFailure(QStringLiteral("Cannot write"), errno);
    return false;
}

bool ReplacingFile::commit() {
    if (fd_ < 0) {
        if (error_.isEmpty()) setFailure(QStringLiteral("Cannot write"), EBADF);
        return false;
    }
    auto fail = [this](const QString& what) {
        // The reason is recorded before discard, whose close and unlink may change errno.
        setFailure(what, errno);
        discard();
        return false;
    };
    const QByteArray target = nativePath(path_);
    int mode = options_.mode;
    if (mode < 0) {
        struct stat old {};
        // Only a regular file under the name lends its mode; a link's target is never looked at.
        if (::lstat(target.constData(), &old) == 0 && S_ISREG(old.st_mode)) mode = int(old.st_mode & 07777);
    }
    if (mode >= 0 && ::fchmod(fd_, mode_t(mode)) != 0) return fail(QStringLiteral("Cannot set the mode of"));
    // Content must reach the disk before the rename; otherwise a crash could leave the name
    // pointing to an empty or partial file.
    if (::fsync(fd_) != 0) return fail(QStringLiteral("Cannot write"));
    const int fd = fd_;
    // Cleared before close, so that discard does not close the same number again, even when close
    // reports an error.
    fd_ = -1;
    if (::close(fd) != 0) {
        setFailure(QStringLiteral("Cannot write"), errno);
        ::unlink(temp_.constData());
        temp_.clear();
        return false;
    }
    if (::rename(temp_.constData(), target.constData()) != 0) {
        setFailure(QStringLiteral("Cannot replace"), errno);
        ::unlink(temp_.constData());
        temp_.clear();
        return false;
    }
    // The temporary name is gone now; clearing it leaves the destructor nothing to unlink.
    temp_.clear();
    return true;
}

// Resets both fields, so repeated calls do nothing, as does the destructor's call after a commit.
void ReplacingFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.isEmpty()) ::unlink(temp_.constData());
    temp_.clear();
}

bool replaceFileContent(const QString& path, const QByteArray& bytes, const ReplaceOptions& options,
                        QString* error) {
    ReplacingFile file(path, options);
    if (file.open() && file.write(bytes.constData(), bytes.size()) && file.commit()) return true;
    setError(error, file.errorString());
    return false;
}

bool moveNoReplace(const QString& source, const QString& destination, QString* error) {
    const QByteArray src = nativePath(source);
    const QByteArray dst = nativePath(destination);
    // The kernel checks the target and renames in one step, so no other process can create the
    // name in between.
    if (::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0) return true;
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        // The file system cannot rename without replacing: a hard link fails on an existing
        // name, so link + unlink gives the same guarantee for files.
        if (!isDirNoFollow(src)) {
            if (::link(src.constData(), dst.constData()) == 0) {
                ::unlink(src.constData());
                return true;
            }
            code = errno;
        } else if (nameExists(dst)) {
            // Folders cannot be hard-linked, so the name is checked first: a plain rename would
            // take the place of an empty folder.
            code = EEXIST;
        } else if (::rename(src.constData(), dst.constData()) == 0) {
            return true;
        } else {
            code = errno;
        }
    }
    // The code may come from the first rename or from the fallback above, which stores its own
    // errno.
    if (code == EXDEV) {
        if (nameExists(dst)) {
            setError(error, errnoText(QStringLiteral("Cannot move to"), destination, EEXIST));
            return false;
        }
        bool created = false;
        if (!copyTree(source, destination, error, &created)) {
            // created is set only if this copy made the top folder, so a folder that was there
            // before is not removed.
            if (created) removeTree(destination);
            return false;
        }
        // If this fails, the result is false although the complete copy already stands at the
        // destination.
        return removeTree(source, error);
    }
    setError(error, QStringLiteral("Cannot move \"%1\" to \"%2\": %3")
                        .arg(source, destination, QString::fromLocal8Bit(std::strerror(code))));
    return false;
}

bool removeTree(const QString& path, QString* error) {
    const QByteArray native = nativePath(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot remove"), path, errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        // NoFollowLinks lists a link to a folder as a file; the recursive call then unlinks the
        // link and leaves its target alone.
        const QStringList names = listFolder(path, QString(),
                                             int(ListFlag::Files) | int(ListFlag::Dirs) |
                                                 int(ListFlag::Hidden) | int(ListFlag::NoFollowLinks));
        // The recursive call stands left of && so that the remaining entries are still removed
        // after one has failed. *error then holds the latest failure.
        bool ok = true;
        for (const QString& name : names)
            ok = removeTree(path + QLatin1Char('/') + name, error) && ok;
        if (::rmdir(native.constData()) != 0) {
            setError(error, errnoText(QStringLiteral("Cannot remove"), path, errno));
            return false;
        }
        return ok;
    }
    if (::unlink(native.constData()) != 0) {
        setError(error, errnoText(QStringLiteral("Cannot remove"), path, errno));
        return false;
    }
    return true;
}

} // namespace qz::fs
