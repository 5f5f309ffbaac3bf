/*
 * Reads zip archives through libzip and unpacks them under limits. The constructor opens the
 * archive and collects the data of its entries, and extraction then works from that table: a first
 * pass checks names, methods, links and sizes, a second one writes. Each file is written under a
 * temporary name and renamed once its data proved complete. Failures leave as ArchiveError, and a
 * password, where needed, has to be set before extracting.
 */
#include "platform/archive/archive_reader.h"

#include "platform/archive/archive_file_system.h"
#include "platform/fs/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zip.h>

namespace qz::archive {

namespace {

constexpr zip_uint8_t kUnixHost = 3;
constexpr size_t kReadChunk = 1 << 16;

void wipeBytes(QByteArray& bytes) {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on a buffer that is freed
    // right after.
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

} // namespace

struct ArchiveReader::Impl {
    QString file;
    ReadLimits limits;
    zip_t* za = nullptr;
    QByteArray comment;
    std::vector<EntryInfo> entries;
    // Per entry: whether libzip has its compression and encryption methods (it leaks what it
    // set up when asked to open an entry it cannot decode).
    std::vector<bool> decodable;
    QByteArray password;
    ProgressHandler progress;

    // Here rather than in ~ArchiveReader: a constructor that raises after zip_open runs no
    // destructor of its own, but that of its members.
    ~Impl() {
        wipeBytes(password);
        // Discarding closes the archive without writing anything back.
        if (za) zip_discard(za);
    }

    [[noreturn]] void fail(const QString& why) const {
        throw ArchiveError(QStringLiteral("Archive \"%1\": %2").arg(file, why));
    }
    [[noreturn]] void failEntry(const QString& entry, const QString& why) const {
        throw ArchiveError(QStringLiteral("Archive \"%1\", Item-Filename: %2: %3").arg(file, entry, why));
    }
    zip_file_t* openEntry(zip_uint64_t index) {
        // Without a password the plain open is used, which fails for an encrypted entry.
        return password.isEmpty() ? zip_fopen_index(za, index, 0)
                                  : zip_fopen_index_encrypted(za, index, 0, password.constData());
    }
};

ArchiveReader::ArchiveReader(const QString& file, const ReadLimits& limits) : d(std::make_unique<Impl>()) {
    d->file = file;
    d->limits = limits;
    int error = 0;
    // ZIP_CHECKCONS makes libzip compare the archive's directory with the entries' own headers and
    // refuse it when they disagree.
    d->za = zip_open(QFile::encodeName(file).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!d->za) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        // Copied into a QString before zip_error_fini, which may free the text.
        const QString why = QString::fromUtf8(zip_error_strerror(&e));
        zip_error_fini(&e);
        d->fail(why);
    }
    int length = 0;
    // The raw flag returns the comment's bytes unconverted, leaving their encoding to the caller.
    const char* c = zip_get_archive_comment(d->za, &length, ZIP_FL_ENC_RAW);
    if (c && length > 0) d->comment = QByteArray(c, length);
    const zip_int64_t count = zip_get_num_entries(d->za, 0);
    // Checked before the loop, so an archive with too many entries costs no table.
    if (count < 0 || count > d->limits.maxEntries)
        d->fail(QStringLiteral("%1 entries, more than the %2 allowed").arg(count).arg(d->limits.maxEntries));
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(d->za, zip_uint64_t(i), ZIP_FL_ENC_GUESS, &st) != 0)
            d->fail(QString::fromUtf8(zip_strerror(d->za)));
        EntryInfo e;
        e.name = QString::fromUtf8(st.name);
        e.size = qint64(st.size);
        e.compressedSize = qint64(st.comp_size);
        e.encrypted = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE;
        // A method counts as known when libzip reports none for the entry.
        const bool compressionKnown = !(st.valid & ZIP_STAT_COMP_METHOD) ||
                                      zip_compression_method_supported(zip_int32_t(st.comp_method), 0);
        const bool encryptionKnown = !e.encrypted || zip_encryption_method_supported(st.encryption_method, 0);
        // Pushed once per entry, as is entries below, so the same index serves both vectors and
        // libzip.
        d->decodable.push_back(compressionKnown && encryptionKnown);
        zip_uint8_t host = 0;
        zip_uint32_t attributes = 0;
        // On Unix archives the upper 16 bits hold the file mode: 0xA1FF0000 shifted by 16 is
        // 0xA1FF, octal 120777, a symbolic link. Other hosts use these bits differently, so they
        // are not examined.
        if (zip_file_get_external_attributes(d->za, zip_uint64_t(i), 0, &host, &attributes) == 0 &&
            host == kUnixHost)
            e.link = S_ISLNK(attributes >> 16);
        d->entries.push_back(e);
    }
}

// Defaulted here, where Impl is a complete type, as unique_ptr needs for deleting it.
ArchiveReader::~ArchiveReader() = default;

QString ArchiveReader::file() const {
    return d->file;
}
QByteArray ArchiveReader::comment() const {
    return d->comment;
}
const std::vector<EntryInfo>& ArchiveReader::entries() const {
    return d->entries;
}
void ArchiveReader::setPassword(const QByteArray& password) {
    wipeBytes(d->password);
    d->password = password;
    // Gives the reader a buffer of its own. While it is shared with the caller, the data() call in
    // wipeBytes would first make a copy and wipe only that.
    d->password.detach();
}
void ArchiveReader::setProgressHandler(ProgressHandler handler) {
    d->progress = std::move(handler);
}

// The first encrypted entry decides alone, and an archive without one accepts any password, even
// none. The entry is opened but not read, so true does not mean that its data will pass the check
// at its end.
bool ArchiveReader::passwordFits() {
    for (size_t i = 0; i < d->entries.size(); ++i) {
        if (!d->entries[i].encrypted) continue;
        if (d->password.isEmpty() || !d->decodable[i]) return false;
        zip_file_t* f = d->openEntry(i);
        if (!f) return false;
        zip_fclose(f);
        return true;
    }
    return true;
}

bool ArchiveReader::isSafeEntryName(const QString& name) {
    // Refuses absolute names, backslashes and drive forms: "/x", "a\b" and "C:x" all end here.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        (name.size() >= 2 && name.at(1) == QLatin1Char(':')))
        return false;
    QString body = name;
    // Otherwise "docs/" would split into "docs" and an empty step.
    if (body.endsWith(QLatin1Char('/'))) body.chop(1); // a folder entry
    const QStringList steps = body.split(QLatin1Char('/'));
    for (const QString& step : steps)
        if (!qz::fs::isSafeName(step) || step.contains(QLatin1Char(':'))) return false;
    return true;
}

QStringList ArchiveReader::extractAll(const QString& folder, bool keepPaths) {
    // Every entry is checked before the first byte is written.
    qint64 total = 0;
    for (size_t i = 0; i < d->entries.size(); ++i) {
        const EntryInfo& e = d->entries[i];
        if (!isSafeEntryName(e.name)) d->failEntry(e.name, QStringLiteral("unsafe name"));
        if (!d->decodable[i])
            d->failEntry(e.name, QStringLiteral("compression or encryption method not supported"));
        if (e.link) d->failEntry(e.name, QStringLiteral("symbolic link"));
        if (e.size > d->limits.maxEntrySize) d->failEntry(e.name, QStringLiteral("entry too large"));
        // Adds up the announced sizes; the second pass holds each entry to its own. With a total
        // limit of 100, entries of 60 and 50 raise at the second, with nothing written yet.
        total += e.size;
        if (total > d->limits.maxTotalSize) d->fail(QStringLiteral("archive content too large"));
    }
    if (!QDir().mkpath(folder)) d->fail(QStringLiteral("folder \"%1\" cannot be created").arg(folder));
    struct statvfs vfs;
    // f_bavail counts the blocks open to ordinary users. If the query itself fails, the check is
    // skipped and a full disk shows up as a write error.
    if (::statvfs(QFile::encodeName(folder).constData(), &vfs) == 0 &&
        qint64(vfs.f_bavail) * qint64(vfs.f_frsize) < total)
        d->fail(QStringLiteral("not enough free space in \"%1\"").arg(folder));

    FileSystem& fs = fileSystem();
    QStringList written;
    qint64 done = 0;
    QByteArray buffer(kReadChunk, Qt::Uninitialized);
    for (size_t i = 0; i < d->entries.size(); ++i) {
        const EntryInfo& e = d->entries[i];
        if (e.name.endsWith(QLatin1Char('/'))) {
            if (keepPaths) QDir().mkpath(QDir(folder).filePath(e.name));
            continue;
        }
        // Without paths, "a/b.txt" is unpacked as "b.txt" directly in the folder.
        const QString relative = keepPaths ? e.name : e.name.section(QLatin1Char('/'), -1);
        const QString target = QDir(folder).filePath(relative);
        if (!QDir().mkpath(QFileInfo(target).path()))
            d->failEntry(e.name, QStringLiteral("folder cannot be created"));
        // The temporary file lies beside its target, so the rename stays within one file system
        // and replaces the target in one step.
        const QByteArray temp = QFile::encodeName(target + QLatin1String(".qztmp"));
        zip_file_t* zf = d->openEntry(i);
        if (!zf) d->failEntry(e.name, QString::fromUtf8(zip_strerror(d->za)));
        // Clears what an interrupted run may have left, as O_EXCL refuses an existing name. O_EXCL
        // also keeps the open from following a link placed there.
        fs.unlink(temp);
        const int out = fs.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (out < 0) {
            // Saved first, because closing the entry may change errno.
            const int err = errno;
            zip_fclose(zf);
            d->failEntry(e.name, QString::fromLocal8Bit(std::strerror(err)));
        }
        // Cleans up and always throws, so no caller continues after it. It closes the zip entry
        // itself and therefore serves only until the zip_fclose below; later failures clean up on
        // their own. The reason arrives as a finished QString, made before the entry it came from
        // is closed.
        auto abandon = [&](const QString& why, bool cancelled = false) {
            zip_fclose(zf);
            fs.close(out);
            fs.unlink(temp);
            if (cancelled) throw ArchiveError(QStringLiteral("Archive \"%1\": cancelled").arg(d->file), true);
            d->failEntry(e.name, why);
        };
        qint64 entryDone = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(zf, buffer.data(), zip_uint64_t(buffer.size()));
            if (n < 0) abandon(QString::fromUtf8(zip_file_strerror(zf)));
            if (n == 0) break;
            if (!writeAll(out, buffer.constData(), n)) abandon(QString::fromLocal8Bit(std::strerror(errno)));
            entryDone += n;
            done += n;
            // The limits were checked against announced sizes, so an entry that delivers more must
            // stop here. The temporary file has then grown past the announced size by one chunk of
            // 65536 bytes at most.
            if (entryDone > e.size) abandon(QStringLiteral("more data than announced"));
            if (d->progress &&
                d->progress(e.name, e.size > 0 ? 100.0 * double(entryDone) / double(e.size) : 100.0,
                            total > 0 ? 100.0 * double(done) / double(total) : 100.0))
                abandon(QString(), true);
        }
        // zip_fclose reports a CRC or AES authentication mismatch found at the end.
        if (const int rc = zip_fclose(zf); rc != 0) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, rc);
            const QString why = QString::fromUtf8(zip_error_strerror(&ze));
            zip_error_fini(&ze);
            fs.close(out);
            fs.unlink(temp);
            d->failEntry(e.name, why);
        }
        // The opposite case: the data ended cleanly but fell short of the announced size.
        if (entryDone != e.size) {
            fs.close(out);
            fs.unlink(temp);
            d->failEntry(e.name, QStringLiteral("truncated"));
        }
        const bool synced = fs.fsync(out) == 0;
        // Keeps the errno of fsync, which the close below may overwrite.
        const int err = errno;
        // Close stands first in the condition so that the descriptor is released even when the
        // sync failed.
        if (fs.close(out) != 0 || !synced) {
            fs.unlink(temp);
            d->failEntry(e.name, QString::fromLocal8Bit(std::strerror(synced ? errno : err)));
        }
        // Renaming only after sync and close means the final name never stands for data not yet
        // handed to the disk. Until then an older target stays untouched.
        if (fs.rename(temp, QFile::encodeName(target)) != 0) {
            const int rerr = errno;
            fs.unlink(temp);
            d->failEntry(e.name, QString::fromLocal8Bit(std::strerror(rerr)));
        }
        // Listed only once it has its final name. If a later entry raises, the files already
        // renamed stay in the folder, but the caller gets no list of them.
        written << target;
    }
    return written;
}

} // namespace qz::archive
