/*
 * Collects files into a pending list and turns that list into a zip archive in one commit, with
 * libzip doing the format work through two callbacks. addFolder and addFile record paths, names,
 * sizes and times; contents are read later, when zip_close in commit pulls them through
 * entryCallback and hands the packed bytes to writeCallback. Both callbacks share the writer's
 * Impl, where they leave byte counts, the cancel flag and the failed file for commit to turn into
 * an ArchiveError. Exclude masks act during addFolder and must be set before it, while level,
 * password, comment and progress handler are read at commit.
 */
#include "platform/archive/archive_writer.h"

#include "platform/archive/archive_file_system.h"
#include "platform/fs/paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <zip.h>

namespace qz::archive {

namespace {

// Size and time are taken when the entry is queued, not when it is read, so the progress totals
// and the stat data given to libzip rest on that earlier state of the file.
struct PendingEntry {
    QString path;
    QString name;
    qint64 size = 0;
    time_t mtime = 0;
};

QString systemError(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

// OPENSSL_cleanse is not optimised away as a plain memset before a release can be. data() detaches
// a shared buffer first, so the real bytes are overwritten only when this QByteArray is their sole
// owner; setPassword sees to that.
void wipe(QByteArray& bytes) {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace

// libzip holds raw pointers to this object during commit, as the state of writeCallback and as the
// owner of each EntrySource, so it must stay at its address until the zip handle is closed or
// discarded.
struct ArchiveWriter::Impl {
    QString target;
    int level = kLevelNormal;
    QByteArray password;
    QByteArray comment;
    QStringList excludeMasks;
    ProgressHandler progress;
    std::vector<PendingEntry> entries;
    bool committed = false;

    // Progress over all entries.
    qint64 totalBytes = 0;
    qint64 doneBytes = 0;
    bool cancelled = false;
    // Set by entryCallback when a source file can't be opened or read, since the error text from
    // libzip doesn't name the file.
    QString failedFile;

    // The temporary archive file, written by libzip through writeCallback.
    QByteArray tempPath;
    // -1 whenever no temporary file is open through writeCallback; the rollback step relies on
    // this to avoid closing a descriptor twice.
    int fd = -1;
    zip_error_t writeError;

    // Returns true when packing should stop. With 50 of 200 bytes of a file and 300 of 1200 bytes
    // overall, the handler gets 25 and 25; a zero size counts as 100 percent, which avoids a
    // division by zero. Once set, cancelled stays set.
    bool report(const QString& name, qint64 fileDone, qint64 fileSize) {
        if (!progress) return false;
        const double file = fileSize > 0 ? 100.0 * double(fileDone) / double(fileSize) : 100.0;
        const double all = totalBytes > 0 ? 100.0 * double(doneBytes) / double(totalBytes) : 100.0;
        if (progress(name, file, all)) cancelled = true;
        return cancelled;
    }

    // Throws, so commit must release its libzip handles before calling it. The callbacks run
    // inside libzip's C code and therefore don't use it: they store a zip error and return -1.
    [[noreturn]] void fail(const QString& why) const {
        throw ArchiveError(QStringLiteral("Archive \"%1\": %2").arg(target, why));
    }

    // One file packed into the archive, read through the seam with progress.
    struct EntrySource {
        Impl* owner = nullptr;
        PendingEntry entry;
        int fd = -1;
        qint64 done = 0;
        zip_error_t error;
    };
    static zip_int64_t entryCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    static zip_int64_t writeCallback(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd);
    void writeEmptyArchive();
    bool appendComment();
    void finish();
};

// Serves one EntrySource to libzip, which asks for open, read and close in turn while zip_close
// packs the entry. Failures go into the entry's own error, which libzip fetches with
// ZIP_SOURCE_ERROR.
zip_int64_t ArchiveWriter::Impl::entryCallback(void* state, void* data, zip_uint64_t len,
                                               zip_source_cmd_t cmd) {
    auto* s = static_cast<Impl::EntrySource*>(state);
    FileSystem& fs = fileSystem();
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    case ZIP_SOURCE_OPEN:
        // O_NOFOLLOW makes the open fail if a regular file found by addFolder has since been
        // replaced by a symbolic link.
        s->fd = fs.open(QFile::encodeName(s->entry.path), O_RDONLY | O_NOFOLLOW, 0);
        if (s->fd < 0) {
            zip_error_set(&s->error, ZIP_ER_OPEN, errno);
            s->owner->failedFile = s->entry.path;
            return -1;
        }
        s->done = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        const ssize_t n = fs.read(s->fd, data, size_t(len));
        if (n < 0) {
            zip_error_set(&s->error, ZIP_ER_READ, errno);
            s->owner->failedFile = s->entry.path;
            return -1;
        }
        s->done += n;
        s->owner->doneBytes += n;
        // A cancel is passed to libzip as a read error, which makes zip_close fail; commit then
        // tells it from a real error by the cancelled flag.
        if (s->owner->report(s->entry.name, s->done, s->entry.size)) {
            zip_error_set(&s->error, ZIP_ER_CANCELLED, 0);
            return -1;
        }
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (s->fd >= 0) fs.close(s->fd);
        // Reset so that ZIP_SOURCE_FREE doesn't close the same descriptor again.
        s->fd = -1;
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, len, &s->error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = zip_uint64_t(s->entry.size);
        st->mtime = s->entry.mtime;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&s->error, data, len);
    // The last command for this source. The state was allocated in commit and is deleted here, so
    // nothing may use it afterwards.
    case ZIP_SOURCE_FREE:
        if (s->fd >= 0) fs.close(s->fd);
        zip_error_fini(&s->error);
        delete s;
        return 0;
    default:
        zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Receives the finished archive from libzip: begin, then writes mixed with seeks, then commit or
// rollback. It handles only the temporary file; the rename over the target is left to finish().
zip_int64_t ArchiveWriter::Impl::writeCallback(void* state, void* data, zip_uint64_t len,
                                               zip_source_cmd_t cmd) {
    auto* d = static_cast<Impl*>(state);
    FileSystem& fs = fileSystem();
    switch (cmd) {
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
    case ZIP_SOURCE_STAT:
        // A new archive every time: libzip takes "no such file" as leave to create it.
        zip_error_set(&d->writeError, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&d->writeError, data, len);
    case ZIP_SOURCE_BEGIN_WRITE:
        // A file left by an earlier crash has to go first, because O_EXCL refuses an existing
        // path. Mode 0600 keeps the archive private to its owner, and the rename doesn't change
        // that.
        fs.unlink(d->tempPath);
        d->fd = fs.open(d->tempPath, O_RDWR | O_CREAT | O_EXCL, 0600);
        if (d->fd < 0) {
            zip_error_set(&d->writeError, ZIP_ER_OPEN, errno);
            return -1;
        }
        return 0;
    case ZIP_SOURCE_WRITE:
        if (!writeAll(d->fd, static_cast<const char*>(data), qint64(len))) {
            zip_error_set(&d->writeError, ZIP_ER_WRITE, errno);
            return -1;
        }
        return zip_int64_t(len);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, len, &d->writeError);
        if (!args) return -1;
        if (fs.seek(d->fd, off_t(args->offset), args->whence) < 0) {
            zip_error_set(&d->writeError, ZIP_ER_SEEK, errno);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = fs.seek(d->fd, 0, SEEK_CUR);
        if (at < 0) {
            zip_error_set(&d->writeError, ZIP_ER_TELL, errno);
            return -1;
        }
        return at;
    }
    case ZIP_SOURCE_COMMIT_WRITE: {
        // libzip takes only ASCII or UTF-8 comments; ours are bytes of the ANSI code page, so
        // the comment goes into the end record here: its length in the last two bytes, then
        // the bytes themselves.
        if (!d->comment.isEmpty() && !d->appendComment()) {
            zip_error_set(&d->writeError, ZIP_ER_WRITE, errno);
            return -1;
        }
        const bool synced = fs.fsync(d->fd) == 0;
        // Saved before close, which may overwrite errno; the error reported below is the one from
        // fsync if that failed, otherwise the one from close.
        const int err = errno;
        const bool closed = fs.close(d->fd) == 0;
        // Cleared even when close failed, so a rollback that follows doesn't close the number
        // again.
        d->fd = -1;
        if (!synced || !closed) {
            zip_error_set(&d->writeError, ZIP_ER_WRITE, synced ? errno : err);
            fs.unlink(d->tempPath);
            return -1;
        }
        return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
        if (d->fd >= 0) fs.close(d->fd);
        d->fd = -1;
        fs.unlink(d->tempPath);
        return 0;
    case ZIP_SOURCE_REMOVE:
        fs.unlink(d->tempPath);
        return 0;
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&d->writeError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Relies on libzip having written an end record without a comment: 22 bytes, the last two being a
// zero comment length. For a comment of 300 bytes (0x012c) it overwrites those two with 0x2c 0x01,
// low byte first, and the 300 bytes follow. Comments are cut at 65535 bytes, the most the field
// can hold.
bool ArchiveWriter::Impl::appendComment() {
    FileSystem& fs = fileSystem();
    const quint16 n = quint16(qMin<qsizetype>(comment.size(), 0xffff));
    const off_t end = fs.seek(fd, 0, SEEK_END);
    if (end < 22 || fs.seek(fd, end - 2, SEEK_SET) < 0) return false;
    const char length[2] = {char(n & 0xff), char(n >> 8)};
    return writeAll(fd, length, 2) && writeAll(fd, comment.constData(), n);
}

// libzip removes an archive without entries; an empty folder still gets its archive: the end
// record alone, with the comment.
void ArchiveWriter::Impl::writeEmptyArchive() {
    FileSystem& fs = fileSystem();
    QByteArray eocd(22, '\0');
    const char signature[] = {0x50, 0x4b, 0x05, 0x06};
    std::memcpy(eocd.data(), signature, 4);
    const quint16 n = quint16(qMin<qsizetype>(comment.size(), 0xffff));
    // Offsets 20 and 21 of the end record hold the comment length, low byte first; the other
    // counts and offsets stay zero because there are no entries.
    eocd[20] = char(n & 0xff);
    eocd[21] = char(n >> 8);
    eocd += comment.left(n);
    fs.unlink(tempPath);
    const int out = fs.open(tempPath, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (out < 0) fail(systemError(errno));
    const bool ok = writeAll(out, eocd.constData(), eocd.size()) && fs.fsync(out) == 0;
    const int err = errno;
    if (fs.close(out) != 0 || !ok) {
        fs.unlink(tempPath);
        fail(systemError(ok ? errno : err));
    }
}

// Must run only after the temporary file has been synced and closed: the rename replaces the old
// target at once, and its data has to be on disk by then. If the rename fails, errno is saved
// before unlink can change it.
void ArchiveWriter::Impl::finish() {
    FileSystem& fs = fileSystem();
    if (fs.rename(tempPath, QFile::encodeName(target)) != 0) {
        const int err = errno;
        fs.unlink(tempPath);
        fail(systemError(err));
    }
    syncParentFolder(QFile::encodeName(target));
}

ArchiveWriter::ArchiveWriter(const QString& target) : d(std::make_unique<Impl>()) {
    d->target = target;
    zip_error_init(&d->writeError);
}

ArchiveWriter::~ArchiveWriter() {
    wipe(d->password);
    zip_error_fini(&d->writeError);
}

QString ArchiveWriter::target() const {
    return d->target;
}
void ArchiveWriter::setLevel(int level) {
    // Out of range values are clamped, not refused: 12 becomes 9 and -3 becomes 0.
    d->level = qBound(kLevelStored, level, kLevelMaximum);
}
void ArchiveWriter::setPassword(const QByteArray& password) {
    wipe(d->password);
    d->password = password;
    // Forces a private copy of the bytes. While the buffer were still shared with the caller,
    // wipe() would detach and clear a fresh copy, leaving the password itself in memory.
    d->password.detach();
}
void ArchiveWriter::setComment(const QByteArray& comment) {
    d->comment = comment;
}
void ArchiveWriter::setExcludeMasks(const QStringList& masks) {
    d->excludeMasks = masks;
}
void ArchiveWriter::setProgressHandler(ProgressHandler handler) {
    d->progress = std::move(handler);
}

void ArchiveWriter::addFolder(const QString& folder, const QString& mask) {
    const QDir base(folder);
    if (!QFileInfo(folder).isDir()) d->fail(QStringLiteral("folder \"%1\" not found").arg(folder));
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    std::vector<PendingEntry> found;
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (fi.isSymLink() || !fi.isFile()) continue;
        // A folder reached through a link is outside the tree.
        const QString relative = base.relativeFilePath(fi.filePath());
        if (relative.startsWith(QLatin1String("../"))) continue;
        bool linkedFolder = false;
        // Climbs from the file's folder towards the base and stops there: for base "/a" and file
        // "/a/b/c/f" it tests "/a/b/c" and "/a/b". The base itself isn't tested, so it may be a
        // link.
        for (QFileInfo up(fi.path());
             up.filePath() != base.path() && up.filePath().size() > base.path().size();
             up = QFileInfo(up.path())) {
            if (up.isSymLink()) {
                linkedFolder = true;
                break;
            }
        }
        if (linkedFolder) continue;
        // Both kinds of mask see the file name alone, so a mask can't select or leave out a whole
        // subfolder.
        if (!qz::fs::matchesMask(fi.fileName(), mask)) continue;
        bool excluded = false;
        for (const QString& m : d->excludeMasks)
            if (qz::fs::matchesMask(fi.fileName(), m)) excluded = true;
        if (excluded) continue;
        struct stat st;
        if (::lstat(QFile::encodeName(fi.filePath()).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found.push_back({fi.filePath(), relative, qint64(st.st_size), st.st_mtime});
    }
    // Directory iteration has no fixed order; sorting gives the same entry order for the same
    // tree. Only this call's finds are sorted, so entries queued earlier stay in front.
    std::sort(found.begin(), found.end(),
              [](const PendingEntry& a, const PendingEntry& b) { return a.name < b.name; });
    for (auto& e : found)
        d->entries.push_back(std::move(e));
}

// Exclude masks don't apply here.
void ArchiveWriter::addFile(const QString& path, const QString& entryName) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        d->fail(QStringLiteral("file \"%1\" not found").arg(path));
    d->entries.push_back({path, entryName, qint64(st.st_size), st.st_mtime});
}

QStringList ArchiveWriter::entryNames() const {
    QStringList names;
    for (const auto& e : d->entries)
        names << e.name;
    return names;
}

void ArchiveWriter::commit() {
    if (d->committed) d->fail(QStringLiteral("already written"));
    // Set before the work starts, so a commit that failed can't be repeated on the same writer
    // either.
    d->committed = true;
    d->tempPath = QFile::encodeName(d->target + QLatin1String(kTemporarySuffix));
    if (!d->password.isEmpty() && !zip_encryption_method_supported(ZIP_EM_AES_256, 1))
        d->fail(QStringLiteral("AES-256 encryption is not available"));
    d->totalBytes = 0;
    for (const auto& e : d->entries)
        d->totalBytes += e.size;
    if (d->entries.empty()) {
        d->writeEmptyArchive();
        d->finish();
        return;
    }

    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* out = zip_source_function_create(&Impl::writeCallback, d.get(), &error);
    if (!out) d->fail(QString::fromUtf8(zip_error_strerror(&error)));
    zip_t* za = zip_open_from_source(out, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!za) {
        const QString why = QString::fromUtf8(zip_error_strerror(&error));
        // libzip takes over the source only when the open succeeds, so it has to be freed here.
        zip_source_free(out);
        zip_error_fini(&error);
        d->fail(why);
    }
    zip_error_fini(&error);
    // For failures before zip_close. Discarding the archive also frees the sources already added,
    // which deletes their EntrySource objects.
    auto failOpen = [&](const QString& why) {
        zip_discard(za);
        fileSystem().unlink(d->tempPath);
        d->fail(why);
    };
    for (const auto& e : d->entries) {
        auto* state = new Impl::EntrySource;
        state->owner = d.get();
        state->entry = e;
        zip_error_init(&state->error);
        zip_source_t* src = zip_source_function(za, &Impl::entryCallback, state);
        if (!src) {
            zip_error_fini(&state->error);
            // Without a source no ZIP_SOURCE_FREE will ever arrive, so the state is deleted by
            // hand. Once the source exists, freeing it deletes the state, as in the failed add
            // below.
            delete state;
            failOpen(QString::fromUtf8(zip_strerror(za)));
        }
        // With ZIP_FL_OVERWRITE a name queued twice ends up as one entry holding the later file,
        // though entryNames() lists both.
        const zip_int64_t index =
            zip_file_add(za, e.name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(src);
            failOpen(QStringLiteral("entry \"%1\": %2").arg(e.name, QString::fromUtf8(zip_strerror(za))));
        }
        const zip_int32_t method = d->level == kLevelStored ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
        if (zip_set_file_compression(za, zip_uint64_t(index), method, zip_uint32_t(d->level)) != 0 ||
            (!d->password.isEmpty() &&
             zip_file_set_encryption(za, zip_uint64_t(index), ZIP_EM_AES_256, d->password.constData()) != 0))
            failOpen(QStringLiteral("entry \"%1\": %2").arg(e.name, QString::fromUtf8(zip_strerror(za))));
        zip_file_set_mtime(za, zip_uint64_t(index), e.mtime, 0);
    }
    // The files are read, packed and written inside this call. On failure the handle stays valid,
    // so its error text is copied first and the handle then discarded.
    if (zip_close(za) != 0) {
        QString why = QString::fromUtf8(zip_strerror(za));
        zip_discard(za);
        fileSystem().unlink(d->tempPath);
        if (d->cancelled)
            throw ArchiveError(QStringLiteral("Archive \"%1\": cancelled").arg(d->target), true);
        if (!d->failedFile.isEmpty()) why = QStringLiteral("file \"%1\": %2").arg(d->failedFile, why);
        d->fail(why);
    }
    d->finish();
}

} // namespace qz::archive
