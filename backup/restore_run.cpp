#include "backup/restore_run.h"

#include "backup/archive_key.h"
#include "platform/archive/archive_file_system.h"
#include "platform/archive/archive_reader.h"
#include "platform/archive/archive_writer.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/db/row_locks.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"
#include "platform/text/text_codec.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::backup {

using qz::ui::MsgDlgType;

RestoreHost::~RestoreHost() = default;

bool qzCommentHasTag(const QString& vcomment, const QString& vtag) {
    return vcomment.trimmed().toLower().contains(QStringLiteral("[[") + vtag.toLower() +
                                                 QStringLiteral("]]"));
}

namespace {

QString tagValue(const QString& comment, const QString& tag) {
    const QString open = QStringLiteral("[[") + tag + QLatin1Char('|');
    const qsizetype at = comment.indexOf(open, 0, Qt::CaseInsensitive);
    if (at < 0) return QString();
    const qsizetype start = at + open.size();
    const qsizetype end = comment.indexOf(QStringLiteral("]]"), start);
    return end < 0 ? QString() : comment.mid(start, end - start);
}

constexpr const char* kJournal = "qzrestore.journal";
constexpr const char* kOldSuffix = ".qzold";

QString restoreSystemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool renameThroughSeam(const QString& from, const QString& to) {
    return qz::archive::fileSystem().rename(QFile::encodeName(from), QFile::encodeName(to)) == 0;
}

struct JournalEntry {
    QString staged, target;
};

constexpr const char* kStagingMarker = ".qzrestore-staging";
constexpr qint64 kJournalMaxBytes = 16 * 1024 * 1024;

// A path as the journal must hold it: absolute, no empty, "." or ".." step, no trailing "/".
bool isCleanAbsolute(const QString& path) {
    return path.startsWith(QLatin1Char('/')) && QDir::cleanPath(path) == path && path.size() > 1;
}

// True when the target's folder lies inside folder: the deepest part of it that exists already
// resolves to a place inside the folder, so no link leads the move elsewhere.
bool staysInside(const QString& target, const QString& folder) {
    const QString base = QFileInfo(folder).canonicalFilePath();
    if (base.isEmpty()) return false;
    QString step = QFileInfo(target).path();
    while (!QFileInfo::exists(step)) {
        if (QFileInfo(step).isSymLink()) return false; // a link that leads nowhere yet
        const QString up = QFileInfo(step).path();
        if (up == step) return false;
        step = up;
    }
    const QString resolved = QFileInfo(step).canonicalFilePath();
    return resolved == base || resolved.startsWith(base + QLatin1Char('/'));
}

// Reads the journal and checks it line by line. The journal lies in the data root, which other
// users may write, and it moves files wherever it says: it is taken only when it is a regular
// file (no link, one name) of the running user with mode 0600, and every line is one move of one
// restore: "<folder>.qzrestore-staging/new/<name>" TAB "<folder>/<name>", the same folder on
// every line, the staging folder a real folder of the running user that nobody else may write,
// and no link on the way to a target. Returns why it is refused, or an empty text.
QString readJournal(const QString& file, QList<JournalEntry>& out) {
    out.clear();
    const int fd =
        ::open(QFile::encodeName(file).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return errno == ELOOP ? QStringLiteral("it is a symbolic link") : restoreSystemError();
    struct stat st {};
    QByteArray bytes;
    QString why;
    if (::fstat(fd, &st) != 0)
        why = restoreSystemError();
    else if (!S_ISREG(st.st_mode))
        why = QStringLiteral("it is no regular file");
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to user id %1, not to the running user (%2)")
                  .arg(st.st_uid)
                  .arg(::geteuid());
    else if ((st.st_mode & 07777) != 0600)
        why = QStringLiteral("its mode is %1, not 0600").arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else if (st.st_nlink != 1)
        why = QStringLiteral("it has %1 names").arg(st.st_nlink);
    else if (st.st_size > kJournalMaxBytes)
        why = QStringLiteral("it is too large");
    else {
        bytes.resize(qsizetype(st.st_size));
        qsizetype got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += n;
        }
        bytes.truncate(got);
    }
    ::close(fd);
    if (!why.isEmpty()) return why;

    QString folder;
    int lineNo = 0;
    for (const QByteArray& line : bytes.split('\n')) {
        ++lineNo;
        if (line.isEmpty()) continue;
        const QList<QByteArray> parts = line.split('\t');
        const auto bad = [lineNo](const QString& what) {
            return QStringLiteral("line %1: %2").arg(lineNo).arg(what);
        };
        if (parts.size() != 2) return bad(QStringLiteral("no entry \"staged TAB target\""));
        const JournalEntry e{QString::fromUtf8(parts[0]), QString::fromUtf8(parts[1])};
        if (!isCleanAbsolute(e.staged) || !isCleanAbsolute(e.target))
            return bad(QStringLiteral("not a clean absolute path"));
        const QString marker = QLatin1String(kStagingMarker) + QStringLiteral("/new/");
        const qsizetype at = e.staged.indexOf(marker);
        if (at <= 0) return bad(QStringLiteral("\"%1\" lies in no restore staging folder").arg(e.staged));
        const QString entryFolder = e.staged.left(at);
        const QString name = e.staged.mid(at + marker.size());
        if (name.isEmpty() || e.target != entryFolder + QLatin1Char('/') + name)
            return bad(
                QStringLiteral("\"%1\" lies outside the restored folder \"%2\"").arg(e.target, entryFolder));
        if (folder.isEmpty()) {
            folder = entryFolder;
            struct stat sst {};
            const QByteArray staging = QFile::encodeName(folder + QLatin1String(kStagingMarker));
            if (::lstat(staging.constData(), &sst) != 0 || !S_ISDIR(sst.st_mode))
                return bad(QStringLiteral("the staging folder is no folder"));
            if (sst.st_uid != ::geteuid() || (sst.st_mode & 022) != 0)
                return bad(QStringLiteral("the staging folder is not the running user's alone"));
            if (!QFileInfo(folder).isDir())
                return bad(QStringLiteral("the restored folder \"%1\" is missing").arg(folder));
        } else if (entryFolder != folder) {
            return bad(QStringLiteral("\"%1\" belongs to another restore than \"%2\"").arg(e.staged, folder));
        }
        if (!staysInside(e.target, folder))
            return bad(QStringLiteral("\"%1\" leads through a link out of \"%2\"").arg(e.target, folder));
        out.append(e);
    }
    return {};
}

bool writeJournal(const QString& file, const QList<JournalEntry>& entries) {
    QByteArray bytes;
    for (const auto& e : entries)
        bytes += e.staged.toUtf8() + '\t' + e.target.toUtf8() + '\n';
    auto& fs = qz::archive::fileSystem();
    const QByteArray temp = QFile::encodeName(file) + qz::archive::kTemporarySuffix;
    fs.unlink(temp);
    const int fd = fs.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    const bool ok = qz::archive::writeAll(fd, bytes.constData(), bytes.size()) && fs.fsync(fd) == 0;
    if (fs.close(fd) != 0 || !ok || fs.rename(temp, QFile::encodeName(file)) != 0) {
        fs.unlink(temp);
        return false;
    }
    qz::archive::syncParentFolder(QFile::encodeName(file));
    return true;
}

// One move of the journal: the old target aside (into the staging folder), the new file in.
bool moveIn(const JournalEntry& e) {
    if (!QFileInfo::exists(e.staged)) return true; // done before
    QDir().mkpath(QFileInfo(e.target).path());
    if (QFileInfo::exists(e.target) && !renameThroughSeam(e.target, e.staged + QLatin1String(kOldSuffix)))
        return false;
    return renameThroughSeam(e.staged, e.target);
}

void moveBack(const JournalEntry& e) {
    if (QFileInfo::exists(e.target) && !QFileInfo::exists(e.staged)) renameThroughSeam(e.target, e.staged);
    if (QFileInfo::exists(e.staged + QLatin1String(kOldSuffix)))
        renameThroughSeam(e.staged + QLatin1String(kOldSuffix), e.target);
}

// ---- the local swap's file steps ----

constexpr const char* kStagedSuffix = ".qzrestore-new";
constexpr const char* kAsideSuffix = ".qzrestore-old";
constexpr qsizetype kCopyChunk = 1024 * 1024;

QString failedAt(const QString& path) {
    return path + QStringLiteral(": ") + restoreSystemError();
}

void syncFolderOf(const QString& path) {
    qz::archive::syncParentFolder(QFile::encodeName(path));
}

void clearFolderFiles(const QString& folder) {
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder + f);
}

// Copies a file through the archive layer's file seam and flushes it; the destination must not
// exist. Returns why it failed (a partial copy is removed), or an empty text.
QString copyThroughSeam(const QString& from, const QString& to) {
    auto& fs = qz::archive::fileSystem();
    const QByteArray target = QFile::encodeName(to);
    const int in = fs.open(QFile::encodeName(from), O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) return failedAt(from);
    struct stat st {};
    const int mode = ::fstat(in, &st) == 0 ? int(st.st_mode & 0777) : 0600;
    const int out = fs.open(target, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        const QString why = failedAt(to);
        fs.close(in);
        return why;
    }
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    QString why;
    while (why.isEmpty()) {
        const ssize_t n = fs.read(in, buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) why = failedAt(from);
        if (n <= 0) break;
        if (!qz::archive::writeAll(out, buffer.constData(), n)) why = failedAt(to);
    }
    if (why.isEmpty() && fs.fsync(out) != 0) why = failedAt(to);
    if (fs.close(out) != 0 && why.isEmpty()) why = failedAt(to);
    fs.close(in);
    if (!why.isEmpty()) fs.unlink(target);
    return why;
}

// Moves a file to another name; across file systems (EXDEV) it is copied, flushed and the
// original removed. Returns why it failed, or an empty text.
QString moveOrCopy(const QString& from, const QString& to) {
    if (renameThroughSeam(from, to)) return {};
    if (errno != EXDEV) return failedAt(to);
    const QString why = copyThroughSeam(from, to);
    if (why.isEmpty()) qz::archive::fileSystem().unlink(QFile::encodeName(from));
    return why;
}

// A second name for a file (a hard link), or a flushed copy where no link can be made.
QString linkOrCopy(const QString& from, const QString& to) {
    if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return {};
    return copyThroughSeam(from, to);
}

// SQLite's message, with the system's reason where a file operation failed ("disk I/O error"
// alone does not say that the disk is full).
QString sqliteReason(sqlite3* raw) {
    QString why = QString::fromUtf8(sqlite3_errmsg(raw));
    if (const int system = sqlite3_system_errno(raw); system != 0)
        why += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(system)) + QLatin1Char(')');
    return why;
}

// Writes the database's write-ahead log into its main file and empties the log. Returns why
// that did not finish (the log then still holds committed rows), or an empty text.
QString checkpointWholly(const QString& live) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(live).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    QString why;
    if (rc != SQLITE_OK) {
        why = raw ? sqliteReason(raw) : QString::fromUtf8(sqlite3_errstr(rc));
    } else {
        int logFrames = -1;
        int doneFrames = -1;
        // A first read makes the connection see the log at all.
        if (sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK ||
            sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &logFrames, &doneFrames) !=
                SQLITE_OK)
            why = sqliteReason(raw);
        else if (logFrames > 0 && doneFrames < logFrames)
            why = QStringLiteral("the write-ahead log was not written into the database completely");
    }
    sqlite3_close_v2(raw);
    if (why.isEmpty() && QFileInfo(live + QStringLiteral("-wal")).size() > 0)
        why = QStringLiteral("the write-ahead log still holds data");
    return why.isEmpty() ? QString() : live + QStringLiteral(": ") + why;
}

// The renames of the swap inside the database folder, and their undoing.
struct LocalSwapFiles {
    struct Move {
        QString staged, target;
    };
    QList<Move> files;     // the new files, staged beside their targets
    QStringList asideOnly; // old files that go without a new one taking their place
    QStringList asided;    // old files renamed to their name + kAsideSuffix
    QList<Move> movedIn;

    static bool present(const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
    }
    // Every old file aside, then every new one in; on a failure everything goes back.
    QString moveIn() {
        QStringList targets = asideOnly;
        for (const Move& m : files)
            if (!targets.contains(m.target)) targets.append(m.target);
        for (const QString& t : targets) {
            if (!present(t)) continue;
            if (!renameThroughSeam(t, t + QLatin1String(kAsideSuffix))) {
                const QString why = failedAt(t);
                moveBack();
                return why;
            }
            asided.append(t);
        }
        for (const Move& m : files) {
            if (!renameThroughSeam(m.staged, m.target)) {
                const QString why = failedAt(m.target);
                moveBack();
                return why;
            }
            movedIn.append(m);
        }
        if (!files.isEmpty()) syncFolderOf(files.first().target);
        return {};
    }
    void moveBack() {
        for (qsizetype i = movedIn.size() - 1; i >= 0; --i)
            renameThroughSeam(movedIn[i].target, movedIn[i].staged);
        for (qsizetype i = asided.size() - 1; i >= 0; --i)
            renameThroughSeam(asided[i] + QLatin1String(kAsideSuffix), asided[i]);
        movedIn.clear();
        asided.clear();
        if (!files.isEmpty()) syncFolderOf(files.first().target);
    }
    // The log and index that opening the new database made, before the old ones come back.
    void dropNewSideFiles(const QString& live) {
        for (const char* side : {"-wal", "-shm"})
            QFile::remove(live + QLatin1String(side));
    }
    void dropAside() {
        for (const QString& t : asided)
            QFile::remove(t + QLatin1String(kAsideSuffix));
        asided.clear();
    }
    void discardStaged() {
        for (const Move& m : files)
            QFile::remove(m.staged);
    }
};
} // namespace

int qzCommentBranchNumber(const QString& vcomment) {
    bool ok = false;
    const int n = tagValue(vcomment, QStringLiteral("nl")).trimmed().toInt(&ok);
    return ok ? n : 1;
}

QString ReadArchiveCheckValue(const QString& vcomment) {
    return tagValue(vcomment, QStringLiteral("dbinfo")).trimmed();
}

bool rollForwardJournal(const QString& vqzroot, const std::function<void(const QString&)>& vreport) {
    const QString journal = vqzroot + QLatin1String(kJournal);
    struct stat st {};
    if (::lstat(QFile::encodeName(journal).constData(), &st) != 0) return true;
    QList<JournalEntry> entries;
    const QString why = readJournal(journal, entries);
    if (!why.isEmpty()) {
        // Left in place for whoever looks into it; reported once per journal and process.
        static QSet<QString> reported;
        const QString identity = QStringLiteral("%1:%2:%3:%4:%5.%6:")
                                     .arg(journal)
                                     .arg(st.st_dev)
                                     .arg(st.st_ino)
                                     .arg(st.st_size)
                                     .arg(st.st_mtim.tv_sec)
                                     .arg(st.st_mtim.tv_nsec) +
                                 why;
        if (!reported.contains(identity)) {
            reported.insert(identity);
            if (vreport) vreport(QStringLiteral("%1 not carried out: %2").arg(journal, why));
        }
        return false;
    }
    for (const auto& e : entries)
        if (!moveIn(e)) return false;
    for (const auto& e : entries)
        QFile::remove(e.staged + QLatin1String(kOldSuffix));
    QFile::remove(journal);
    // The staging folder of that restore (one for all lines, checked above).
    if (!entries.isEmpty()) {
        const QString& staged = entries.first().staged;
        const QString marker = QLatin1String(kStagingMarker);
        qz::fs::removeTree(staged.left(staged.indexOf(marker) + marker.size()));
    }
    return true;
}

struct RestoreRun::Impl {
    RestoreRun& r;
    QString password;
    bool aborted = false;
    explicit Impl(RestoreRun& run) : r(run) {}
    ~Impl() { wipeText(password); }

    QString t(const char* id) { return r.fHost.text(QString::fromLatin1(id)); }
    QString t(const char* id, const QString& a) { return t(id).replace(QLatin1String("%s"), a); }
    QString t(const char* id, const QString& a, const QString& b) {
        QString s = t(id);
        const qsizetype i = s.indexOf(QLatin1String("%s"));
        if (i >= 0) s.replace(i, 2, a);
        return s.replace(QLatin1String("%s"), b);
    }
    void error(const QString& text) { r.fHost.message(MsgDlgType::Error, text); }
    void info(const QString& text) { r.fHost.message(MsgDlgType::Information, text); }
    bool checkAbort() {
        if (r.fHost.abortRequested()) aborted = true;
        return aborted;
    }

    // Names, links and password before anything is written.
    bool archiveIsSafe(qz::archive::ArchiveReader& reader) {
        for (const auto& e : reader.entries()) {
            if (!qz::archive::ArchiveReader::isSafeEntryName(e.name) || e.link) {
                r.fHost.message(MsgDlgType::Warning, t("msg_restore_filereaderror") +
                                                         QStringLiteral("\r\n\r\nItem-Filename: ") + e.name);
                return false;
            }
        }
        return true;
    }
    bool extract(qz::archive::ArchiveReader& reader, const QString& folder, bool keepPaths) {
        reader.setProgressHandler([this](const QString& entry, double file, double overall) {
            r.fHost.progress(int(overall),
                             entry + QStringLiteral(" - ") + QString::number(int(file)) + QLatin1Char('%'));
            return checkAbort();
        });
        try {
            reader.extractAll(folder, keepPaths);
            r.fHost.progress(100, QStringLiteral("100%"));
            return true;
        } catch (const qz::archive::ArchiveError& e) {
            if (e.cancelled()) {
                aborted = true;
                return false;
            }
            const QString text = QStringLiteral("Error on extract: ") + e.message();
            if (r.fHost.unattended())
                r.fHost.errorLog(text);
            else
                error(text);
            return false;
        }
    }
    bool choosePassword(qz::archive::ArchiveReader& reader, const QString& comment, bool database) {
        const QString value = ReadArchiveCheckValue(comment);
        if (r.fOptions.recovery) {
            // The key copy of this computer whose check value is the archive's; report and
            // FRM archives carry none, so each copy is tried on them.
            for (QString key : storedArchiveKeyCopies()) {
                bool fits = !value.isEmpty() && qzArchiveCheckValue(key) == value;
                if (value.isEmpty()) {
                    reader.setPassword(key.toUtf8());
                    fits = reader.passwordFits();
                }
                if (fits) {
                    password = key;
                    break;
                }
                wipeText(key);
            }
            if (password.isEmpty()) password = r.fHost.askPassword();
        } else if (database && !value.isEmpty() && value != qzArchiveCheckValue(password)) {
            if (r.fHost.confirm(t("msg_restore_notforthisdb"))) password = r.fHost.askPassword();
        }
        reader.setPassword(password.toUtf8());
        if (reader.passwordFits()) return true;
        error(t("msg_restore_filenotfordb"));
        aborted = true;
        return false;
    }

    RestoreOutcome databaseArchive(qz::archive::ArchiveReader& reader, bool local);
    RestoreOutcome localSwap(const QString& restored);
    RestoreOutcome serverRestore(const QString& restored);
    RestoreOutcome folderArchive(qz::archive::ArchiveReader& reader, const QString& folder);
};

QString RestoreRun::restoreFolder() const {
    return fOptions.qzroot + QStringLiteral("rstDB/");
}

RestoreOutcome RestoreRun::Impl::databaseArchive(qz::archive::ArchiveReader& reader, bool local) {
    const QString rst = r.restoreFolder();
    r.fHost.status(t("msg_restore_extractto", rst));
    if (!extract(reader, rst, false)) {
        clearFolderFiles(rst);
        return aborted ? RestoreOutcome::Aborted : RestoreOutcome::Failed;
    }
    if (r.fOptions.onlyExtract) {
        info(t("msg_restore_onlyextracted", rst));
        return RestoreOutcome::Done;
    }
    return local ? localSwap(rst) : serverRestore(rst);
}

RestoreOutcome RestoreRun::Impl::localSwap(const QString& rst) {
    // The database file as the configuration spells its folder ("db/" found without case).
    const QString folder = qz::fs::resolveNoCase(r.fOptions.qzroot + QStringLiteral("db")) + QLatin1Char('/');
    const QString live =
        r.fConnection.isConnected() ? r.fConnection.resolvedPath() : folder + QStringLiteral("zuvore3.add");
    const QString liveFolder = QFileInfo(live).absolutePath() + QLatin1Char('/');
    const QString name = QFileInfo(live).fileName();
    const QString restored = rst + name;
    // The extracted file must be a whole ERP database before it may replace anything.
    try {
        qz::db::Connection check;
        check.setConnectPath(restored);
        check.setLoginPrompt(false);
        check.setUserName(QStringLiteral("ADSSYS"));
        check.open();
        qz::db::Query q;
        q.setConnection(&check);
        q.setSqlText(QStringLiteral("PRAGMA integrity_check"));
        q.open();
        const QString verdict = q.fields().isEmpty() ? QString() : q.fields().first()->asString();
        q.close();
        if (verdict != QLatin1String("ok") || !check.tableExists(QStringLiteral("NLDATEN00")) ||
            !check.tableExists(QStringLiteral("ADRESSEN")))
            throw qz::db::EDatabaseError(
                QStringLiteral("\"%1\": %2")
                    .arg(restored, verdict.isEmpty() ? QStringLiteral("no ERP database") : verdict));
        check.close();
    } catch (const qz::rtl::Exception& e) {
        r.fHost.message(MsgDlgType::Warning,
                        t("msg_restore_filereaderror") + QStringLiteral("\r\n\r\n") + e.message());
        return RestoreOutcome::Failed;
    }
    for (const char* side : {"-wal", "-shm", "-qzlock"})
        QFile::remove(restored + QLatin1String(side));

    r.fConnection.close();
    // Whatever stops the swap leaves the old database where it is, and nothing of the attempt.
    auto refuse = [&](const QString& why) {
        clearFolderFiles(rst);
        error(t("msg_restore_notrestored", why, liveFolder));
        return RestoreOutcome::Failed;
    };
    // A lost database folder (disk replaced, folder deleted) is made again: that is the case a
    // backup exists for, and the lock lives in it.
    if (!QDir().mkpath(liveFolder)) {
        clearFolderFiles(rst);
        error(t("msg_restore_temppathcreateerror", liveFolder));
        return RestoreOutcome::Failed;
    }
    qz::db::DatabaseLock lock;
    if (!lock.tryLock(live)) {
        clearFolderFiles(rst);
        error(t("msg_restore_nosqlserver"));
        return RestoreOutcome::Failed;
    }
    r.fHost.status(t("msg_restore_backupolddb"));
    // Committed rows may still be in the old database's write-ahead log (a workstation that was
    // killed): the main file is whole by itself only once the log is written into it.
    if (QFileInfo::exists(live)) {
        const QString why = checkpointWholly(live);
        if (!why.isEmpty()) return refuse(why);
    }

    // The new files on the database's own file system first: a full disk or another file system
    // shows here, while nothing of the old database has been touched.
    LocalSwapFiles swap;
    for (const QString& f : QDir(rst).entryList(QDir::Files | QDir::Hidden)) {
        const QString staged = liveFolder + QLatin1Char('.') + f + QLatin1String(kStagedSuffix);
        const QString why = moveOrCopy(rst + f, staged);
        if (!why.isEmpty()) {
            swap.discardStaged();
            return refuse(why);
        }
        swap.files.append({staged, liveFolder + f});
    }

    // The old database whole (main file, log and index together) in the safety copy.
    const QString safety = r.fOptions.qzroot + QStringLiteral("DB_") +
                           QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmsszzz")) +
                           QStringLiteral("_backup/");
    QStringList old = QDir(liveFolder).entryList(QDir::Files | QDir::Hidden);
    old.removeIf([](const QString& f) {
        return f.endsWith(QLatin1String("-qzlock")) || f.endsWith(QLatin1String(kStagedSuffix));
    });
    // Nothing to keep when the folder was lost.
    const bool keepOld = !old.isEmpty();
    if (keepOld) {
        if (!QDir().mkpath(safety)) {
            swap.discardStaged();
            return refuse(safety + QStringLiteral(": ") + restoreSystemError());
        }
        for (const QString& f : old) {
            const QString why = linkOrCopy(liveFolder + f, safety + f);
            if (!why.isEmpty()) {
                qz::fs::removeTree(safety);
                swap.discardStaged();
                return refuse(why);
            }
        }
        syncFolderOf(safety + old.first());
    }

    // The swap itself only renames inside the database folder: the old files aside, the new in.
    // The old log and index belong to the old file, never to the new one.
    r.fHost.status(t("msg_restore_restoring"));
    for (const char* side : {"-wal", "-shm"})
        swap.asideOnly.append(live + QLatin1String(side));
    QString why = swap.moveIn();
    if (why.isEmpty()) {
        lock.unlock();
        try {
            r.fConnection.open();
            r.fConnection.execute(
                QStringLiteral("EXECUTE PROCEDURE sp_ModifyDatabase('LOGINS_DISABLED', 'FALSE')"));
            r.fConnection.close();
        } catch (const qz::rtl::Exception& e) {
            r.fConnection.close();
            why = e.message();
            if (!lock.tryLock(live)) why += QStringLiteral("\r\n") + t("msg_restore_nosqlserver");
            swap.dropNewSideFiles(live);
            swap.moveBack();
        }
    }
    if (!why.isEmpty()) {
        if (keepOld) qz::fs::removeTree(safety);
        swap.discardStaged();
        return refuse(why);
    }
    swap.dropAside();
    clearFolderFiles(rst);
    info(t("msg_restore_successfull_local"));
    return RestoreOutcome::Done;
}

RestoreOutcome RestoreRun::Impl::serverRestore(const QString& rst) {
    r.fHost.status(t("msg_restore_starting"));
    const QString bak = r.fOptions.qzroot + QStringLiteral("db/bak") +
                        QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
                        QLatin1Char('/');
    QDir().mkpath(bak);
    QString options = r.fOptions.restoreOptions;
    options.remove(QLatin1Char('\''));
    auto removeRestored = [&] { clearFolderFiles(rst); };
    try {
        qz::db::Query q;
        q.setConnection(&r.fConnection);
        q.setSqlText(QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase(:folder, :options)"));
        q.setParamValue(QStringLiteral("folder"), qz::rtl::Variant(bak));
        q.setParamValue(QStringLiteral("options"), qz::rtl::Variant(QString()));
        q.execSQL();
    } catch (const qz::rtl::Exception& e) {
        error(e.message());
        removeRestored();
        return RestoreOutcome::Failed;
    }
    r.fHost.status(t("msg_restore_dbrestore_pleasewait"));
    try {
        qz::db::Query q;
        q.setConnection(&r.fConnection);
        q.setSqlText(
            QStringLiteral("EXECUTE PROCEDURE sp_RestoreDatabase(:source, :password, :target, :options)"));
        q.setParamValue(QStringLiteral("source"), qz::rtl::Variant(rst + QStringLiteral("zuvore3.add")));
        q.setParamValue(QStringLiteral("password"), qz::rtl::Variant(r.fConnection.password()));
        q.setParamValue(QStringLiteral("target"), qz::rtl::Variant(r.fConnection.resolvedPath()));
        q.setParamValue(QStringLiteral("options"), qz::rtl::Variant(options.trimmed()));
        // ESC cancels pg_restore, which then rolls back: "aborted" is then true.
        q.progress = [this](int percent) {
            r.fHost.progress(percent, QString::number(percent) + QLatin1Char('%'));
            return checkAbort();
        };
        q.open();
        QString collected;
        for (q.first(); !q.eof(); q.next())
            collected += q.fieldByName(QStringLiteral("Error Message"))->asString() + QLatin1Char('=') +
                         q.fieldByName(QStringLiteral("Table Name"))->asString() + QStringLiteral("\r\r");
        q.close();
        if (!collected.isEmpty()) r.fHost.errorLog(collected);
    } catch (const qz::rtl::Exception& e) {
        removeRestored();
        if (aborted) {
            info(t("msg_restore_aborted"));
            return RestoreOutcome::Aborted;
        }
        error(e.message());
        return RestoreOutcome::Failed;
    }
    aborted = false; // after the commit ESC changes nothing
    removeRestored();
    info(t("msg_restore_successfull"));
    return RestoreOutcome::Done;
}

RestoreOutcome RestoreRun::Impl::folderArchive(qz::archive::ArchiveReader& reader, const QString& folder) {
    // Clean absolute paths: the journal is checked against exactly this form.
    const QString clean = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    const QString target = qz::fs::withTrailingSlash(clean);
    const QString staging = clean + QLatin1String(kStagingMarker) + QLatin1Char('/');
    // The journal's staging folder is the running user's alone (see readJournal).
    qz::fs::removeTree(staging);
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0) {
        error(QStringLiteral("Error on extract: ") + staging + QStringLiteral(": ") + restoreSystemError());
        return RestoreOutcome::Failed;
    }
    if (!extract(reader, staging + QStringLiteral("new"), true)) {
        qz::fs::removeTree(staging);
        return aborted ? RestoreOutcome::Aborted : RestoreOutcome::Failed;
    }
    QList<JournalEntry> entries;
    QDirIterator it(staging + QStringLiteral("new"), QDir::Files | QDir::Hidden,
                    QDirIterator::Subdirectories);
    const QDir base(staging + QStringLiteral("new"));
    while (it.hasNext()) {
        const QString f = it.next();
        entries.append({f, target + base.relativeFilePath(f)});
    }
    const QString journal = r.fOptions.qzroot + QLatin1String(kJournal);
    if (!writeJournal(journal, entries)) {
        error(QStringLiteral("Error on extract: ") + journal + QStringLiteral(": ") + restoreSystemError());
        qz::fs::removeTree(staging);
        return RestoreOutcome::Failed;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (moveIn(entries[i])) continue;
        const QString why = restoreSystemError();
        for (qsizetype k = i; k >= 0; --k)
            moveBack(entries[k]);
        QFile::remove(journal);
        qz::fs::removeTree(staging);
        error(QStringLiteral("Error on extract: ") + entries[i].target + QStringLiteral(": ") + why);
        return RestoreOutcome::Failed;
    }
    QFile::remove(journal);
    qz::fs::removeTree(staging);
    return RestoreOutcome::Done;
}

RestoreRun::RestoreRun(qz::db::Connection& vconnection, RestoreHost& vhost, RestoreRunOptions voptions)
    : fConnection(vconnection), fHost(vhost), fOptions(std::move(voptions)) {
    fOptions.qzroot = qz::fs::withTrailingSlash(fOptions.qzroot.trimmed());
}

RestoreRun::~RestoreRun() = default;

RestoreOutcome RestoreRun::run() {
    Impl d(*this);
    rollForwardJournal(fOptions.qzroot, [this](const QString& vtext) { fHost.errorLog(vtext); });
    const bool connected = fConnection.isConnected();
    if (!connected && !fOptions.recovery) return RestoreOutcome::Failed;
    try {
        if (connected) d.password = archivePasswordOf(fConnection);
    } catch (const qz::rtl::Exception& e) {
        d.error(e.message());
        return RestoreOutcome::Failed;
    }
    std::unique_ptr<qz::archive::ArchiveReader> reader;
    QString comment;
    try {
        reader = std::make_unique<qz::archive::ArchiveReader>(fOptions.archive);
        comment = qz::text::decode(reader->comment(), qz::text::Encoding::Ansi);
    } catch (const qz::archive::ArchiveError& e) {
        fHost.message(MsgDlgType::Warning,
                      d.t("msg_restore_filereaderror") + QStringLiteral("\r\n\r\n") + e.message());
        return RestoreOutcome::Failed;
    }
    const bool isDb = qzCommentHasTag(comment, QStringLiteral("db"));
    const bool isRtm = !isDb && qzCommentHasTag(comment, QStringLiteral("rtm"));
    const bool isFrm = !isDb && !isRtm && qzCommentHasTag(comment, QStringLiteral("frm"));
    if (!isDb && !isRtm && !isFrm) {
        fHost.message(MsgDlgType::Warning, d.t("msg_restore_filereaderror"));
        return RestoreOutcome::Failed;
    }
    // In recovery the mode follows the configuration's server kind.
    const bool local = connected ? fConnection.connectionType().trimmed().toUpper() == QLatin1String("LOCAL")
                                 : fOptions.configIsLocal;
    if (isDb) {
        const bool archiveLocal = qzCommentHasTag(comment, QStringLiteral("stlocal"));
        if (local && !archiveLocal) {
            d.error(d.t("msg_restore_sql2local"));
            return RestoreOutcome::Failed;
        }
        if (!local && archiveLocal) {
            d.error(d.t("msg_restore_local2sql"));
            return RestoreOutcome::Failed;
        }
        if (!local && !connected) {
            d.error(d.t("msg_restore_nosqlserver"));
            return RestoreOutcome::Failed;
        }
    }
    if (!d.archiveIsSafe(*reader)) return RestoreOutcome::Failed;
    const QString rst = restoreFolder();
    if (!QDir().mkpath(rst)) {
        d.error(d.t("msg_restore_temppathcreateerror", rst));
        return RestoreOutcome::Failed;
    }
    fHost.status(d.t("msg_restore_cleanupdir"));
    clearFolderFiles(rst);
    if (!d.choosePassword(*reader, comment, isDb)) return RestoreOutcome::Aborted;

    RestoreOutcome outcome;
    if (isDb) {
        outcome = d.databaseArchive(*reader, local);
    } else if (isRtm) {
        const int n = qzCommentBranchNumber(comment);
        QString folder;
        if (connected) {
            try {
                qz::db::Query q;
                q.setConnection(&fConnection);
                q.setSqlText(QStringLiteral("select path_reports from nldaten00 where nl=%1").arg(n));
                q.open();
                if (!q.isEmpty()) folder = q.fields().first()->asString().trimmed();
            } catch (const qz::rtl::Exception&) {
            }
        }
        if (folder.isEmpty()) folder = qz::fs::resolveNoCase(fOptions.qzroot + QStringLiteral("reports"));
        QDir().mkpath(folder);
        if (!QFileInfo(folder).isDir()) {
            d.error(d.t("msg_restorertm_dirnotfound", folder));
            return RestoreOutcome::Failed;
        }
        fHost.status(d.t("msg_restorertm_extractingto", QString::number(n), folder));
        outcome = d.folderArchive(*reader, folder);
        if (outcome == RestoreOutcome::Done) d.info(d.t("msg_restorertm_success"));
    } else {
        const QString folder = qz::fs::resolveNoCase(fOptions.qzroot + QStringLiteral("frm"));
        QDir().mkpath(folder);
        fHost.status(d.t("msg_restorefrm_to", folder));
        outcome = d.folderArchive(*reader, folder);
        if (outcome == RestoreOutcome::Done) d.info(d.t("msg_restorefrm_success"));
    }
    if (outcome == RestoreOutcome::Aborted || d.aborted) {
        fHost.message(MsgDlgType::Information, d.t("msg_restore_aborted"));
        return RestoreOutcome::Aborted;
    }
    return outcome;
}

} // namespace qz::backup
