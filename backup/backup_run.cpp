/*
 * Makes the archives of one backup run: the database, copied first through sp_BackupDatabase, then
 * the report folder of each branch and the FRM folder. The run gets the password, locks the
 * destination, packs the kinds in turn and at the end thins out older archives. Impl carries the
 * password, the lock and the flags for abort and failure through these steps. A side file with the
 * comment is written before its archive, and leftovers of a crashed run are recognised by name.
 * Locks on open files tell a living run from a dead one.
 */
#include "backup/backup_run.h"

#include "backup/archive_key.h"
#include "foundation/ztools_shellapi.h"
#include "platform/archive/archive_file_system.h"
#include "platform/archive/archive_writer.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/query.h"
#include "platform/fs/file_ops.h"
#include "platform/fs/paths.h"
#include "platform/text/text_codec.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::backup {

using qz::ui::MsgDlgType;

BackupHost::~BackupHost() = default;

// The positions are the values of the compression option; deflateLevelOf and the range checks on
// the option depend on this order and on the count of four.
QStringList compressionItems() {
    return {QStringLiteral("Normal"), QStringLiteral("None"), QStringLiteral("Max"),
            QStringLiteral("Fastest")};
}

// The position is the stored option value, so entries must keep their places; the range checks
// expect nine.
QStringList encryptionItems() {
    return {QStringLiteral("Rijndael_128"), QStringLiteral("Rijndael_256"), QStringLiteral("DES_Single"),
            QStringLiteral("DES_Triple"),   QStringLiteral("Blowfish"),     QStringLiteral("Twofish_128"),
            QStringLiteral("Twofish_256"),  QStringLiteral("Square"),       QStringLiteral("-None-")};
}

// The index does not rise with the effort: 1 stores, 2 packs hardest, 3 is fastest. Index 0 and
// values out of range give the normal level.
int deflateLevelOf(int vcompression) {
    switch (vcompression) {
    case 1:
        return qz::archive::kLevelStored;
    case 2:
        return qz::archive::kLevelMaximum;
    case 3:
        return qz::archive::kLevelFastest;
    default:
        return qz::archive::kLevelNormal;
    }
}

QString BackupRun::stampText(const QDateTime& vtime) {
    return vtime.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}

// Fractions of a second are dropped and a negative span, as after a clock set back, gives
// 00:00:00. 3725000 ms become 01:02:05; hours do not wrap at 24, so a day and an hour reads
// 25:00:00.
QString BackupRun::durationText(qint64 vmilliseconds) {
    const qint64 s = qMax<qint64>(0, vmilliseconds / 1000);
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg((s / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// Year first and fixed width, so comparing two stamps as text orders them by time. stampOfName
// expects this same shape, and rotation depends on both.
QString BackupRun::nameStamp(const QDateTime& vtime) {
    return vtime.toString(QStringLiteral("yyyyMMdd_hhmmss"));
}

namespace {

// Stand in the comment of a local database, where no separate backup times are given.
constexpr const char* kZeroStamp = "30.12.1899 00:00:00";
constexpr const char* kZeroDuration = "00:00:00";
// Stays in the destination after the run; the lock on it counts, not its presence.
// removeDestinationLeftovers takes its absence to mean that there is nothing to clean.
constexpr const char* kLockFile = ".qzdatabasebackup.lock";
// The marker of a working folder: locked by its run while it lives. It is made under the
// pending name, locked, and only then renamed, so a marker that can be seen is already locked.
constexpr const char* kWorkLock = ".qzbackup-work.lock";
constexpr const char* kWorkLockPending = ".qzbackup-work.lock.new";
constexpr char kCR = '\r';

StepHook stepHook = nullptr;

// Announces a named stage to the hook, when one is set.
void step(const char* name) {
    if (stepHook) stepHook(name);
}

// New files private to the user while it lives (the working copy, also when a child process
// such as pg_dump writes it). The tool is single-threaded, so the process-wide mask is ours.
class PrivateFiles {
public:
    // umask returns the previous mask, which the destructor puts back, also when an exception
    // leaves the scope.
    PrivateFiles() : fOld(::umask(077)) {}
    ~PrivateFiles() { ::umask(fOld); }

private:
    mode_t fOld;
};

// Signal 0 delivers nothing and just tests for the process. EPERM means that it exists but belongs
// to another user, so it counts as living.
bool processLives(qint64 pid) {
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM);
}

const QRegularExpression& workFolderName() {
    // Matches the names databaseArchive builds: 14 digits of time, the process id and, after a
    // name clash, a counter, as in 20240105221500_4711_2. The first group is the process id.
    static const QRegularExpression re(QStringLiteral("^\\d{14}_(\\d+)(_\\d+)?$"));
    return re;
}

// Swaps the ending: "x_erp.qzfxz" gives "x_erp.comment". removeLeftoversOf goes the opposite way,
// so the two must agree.
QString sideFileOf(const QString& archive) {
    QString s = archive;
    if (s.endsWith(QLatin1String(".qzfxz"), Qt::CaseInsensitive)) s.chop(6);
    return s + QStringLiteral(".comment");
}

// Writes bytes through the archive layer's seam into a temporary file and renames it over path.
bool writeFileSafely(const QString& path, const QByteArray& bytes, QString* error, const char* stepName) {
    auto& fs = qz::archive::fileSystem();
    const QByteArray target = QFile::encodeName(path);
    const QByteArray temp = target + qz::archive::kTemporarySuffix;
    // A temporary file left by an earlier run would make the exclusive open below fail.
    fs.unlink(temp);
    const int fd = fs.open(temp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        *error = QStringLiteral("\"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const bool ok = qz::archive::writeAll(fd, bytes.constData(), bytes.size()) && fs.fsync(fd) == 0;
    // Saved at once, because the step hook and close can change errno before the message is built.
    const int err = errno;
    step(stepName);
    // The file is closed in every case, and the rename follows only when writing, syncing and
    // closing succeeded, so the target holds its old content or the complete new one.
    if (fs.close(fd) != 0 || !ok || fs.rename(temp, target) != 0) {
        *error =
            QStringLiteral("\"%1\": %2").arg(path, QString::fromLocal8Bit(std::strerror(ok ? errno : err)));
        fs.unlink(temp);
        return false;
    }
    return true;
}

// Called on failure and abort alike; parts that do not exist yet are no problem, as the results
// are not checked.
void removeArchiveAndSide(const QString& archive) {
    QFile::remove(archive);
    QFile::remove(archive + QLatin1String(qz::archive::kTemporarySuffix));
    QFile::remove(sideFileOf(archive));
}

// Temporary archives and side files, and side files whose archive is missing, of a destination
// whose lock the caller holds.
void removeLeftoversOf(const QString& dest) {
    const QStringList names = QDir(dest).entryList(QDir::Files | QDir::Hidden);
    for (const QString& n : names) {
        // Files whose names do not begin with "erp" are left alone, as the destination may hold
        // other things.
        if (!n.startsWith(QLatin1String("erp"), Qt::CaseInsensitive)) continue;
        if (n.endsWith(QLatin1String(qz::archive::kTemporarySuffix)))
            QFile::remove(dest + n);
        else if (n.endsWith(QLatin1String("_erp.comment"), Qt::CaseInsensitive)) {
            // The ending ".comment" has 8 characters, so "x_erp.comment" leads to "x_erp.qzfxz". A
            // side file is also left alone when rotation was cut off between its two removals.
            const QString archive = n.left(n.size() - 8) + QStringLiteral(".qzfxz");
            if (!QFileInfo::exists(dest + archive)) QFile::remove(dest + n);
        }
    }
}

// The time stamp of an archive name ("..._20240105_221500_erp.qzfxz"); empty when it has none.
QString stampOfName(const QString& name) {
    static const QRegularExpression re(QStringLiteral("(\\d{8}_\\d{6})_erp\\.qzfxz$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(name);
    return m.hasMatch() ? m.captured(1) : QString();
}

} // namespace

// The state of a single run, made anew by run(). aborted and failed are kept apart: an abort ends
// the work, while after a failure the remaining kinds are still packed.
struct BackupRun::Impl {
    BackupRun& r;
    QString password;
    bool local = false;
    bool aborted = false;
    bool failed = false;
    // Finished archives with their full paths; rotation spares them whatever their time stamps
    // say.
    QStringList ownArchives;
    QString dbArchive;                     // kept database archive (empty when none)
    std::map<int, QString> branchArchives; // branch -> kept report archive
    QString frmArchive;
    // Holds the lock on the destination from prepareDestination to the end of the run; -1 means
    // not opened.
    int lockFd = -1;

    explicit Impl(BackupRun& run) : r(run) {}
    ~Impl() {
        wipeText(password);
        // Closing the descriptor releases the lock for the next run.
        if (lockFd >= 0) ::close(lockFd);
    }

    QString t(const char* id) { return r.fHost.text(QString::fromLatin1(id)); }
    QString t(const char* id, const QString& arg) {
        QString s = t(id);
        return s.replace(QLatin1String("%s"), arg);
    }
    // The answer sticks: once the host has asked for an abort, later calls stay true even if the
    // request is withdrawn.
    bool checkAbort() {
        if (r.fHost.abortRequested()) aborted = true;
        return aborted;
    }
    // Packing errors: the error log when unattended, else a box.
    void packingError(const QString& text) {
        if (r.fHost.unattended())
            r.fHost.errorLog(text);
        else
            r.fHost.message(MsgDlgType::Error, text);
    }

    // Adds the computer and user name to the side file; the comment inside the archive goes
    // without them.
    QString sideFileText(const QString& comment) const {
        return comment + QLatin1Char(kCR) + QStringLiteral("[[computername|") +
               qzGetEnvironmentVariable(QStringLiteral("COMPUTERNAME")) + QStringLiteral("]]") +
               QLatin1Char(kCR) + QStringLiteral("[[username|") +
               qzGetEnvironmentVariable(QStringLiteral("USERNAME")) + QStringLiteral("]]") + QLatin1Char(kCR);
    }
    bool writeSideFile(const QString& archive, const QString& comment, const char* stepName) {
        QString error;
        const QByteArray bytes = qz::text::encode(sideFileText(comment), qz::text::Encoding::Ansi) + "\r\n";
        if (writeFileSafely(sideFileOf(archive), bytes, &error, stepName)) return true;
        packingError(QStringLiteral("Error on Compression: ") + error);
        return false;
    }

    // The destination: created, writable, ours alone for this run; leftovers of a crashed run
    // (temporary archives, side files whose archive is missing) removed.
    bool prepareDestination() {
        const QString dest = r.fOptions.destination;
        if (!QDir().mkpath(dest)) {
            r.fHost.message(
                MsgDlgType::Error,
                t("msg_backup_destinationerror", dest).replace(QLatin1String("%s"), QStringLiteral("mkdir")));
            return false;
        }
        // Close-on-exec keeps a child process from inheriting the descriptor, which would hold the
        // lock beyond the end of this run.
        lockFd = ::open(QFile::encodeName(dest + QLatin1String(kLockFile)).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lockFd < 0) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            r.fHost.message(MsgDlgType::Error,
                            t("msg_backup_destinationerror", dest).replace(QLatin1String("%s"), why));
            return false;
        }
        // Does not wait: a second run on the same destination is told that it is busy and ends.
        // The descriptor stays in lockFd and is closed by the destructor.
        if (::flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
            r.fHost.message(MsgDlgType::Error, t("msg_backup_destinationbusy", dest));
            return false;
        }
        // Has to follow the lock, since the temporary files of a living run look just like
        // leftovers.
        removeLeftoversOf(dest);
        return true;
    }

    // Runs add and then commit, with progress passed to the host, and returns true once commit has
    // succeeded. On false, either aborted or failed is set and the caller removes the files.
    // Exceptions other than ArchiveError pass through.
    bool pack(qz::archive::ArchiveWriter& w, const std::function<void()>& add, const QString& errorPrefix,
              const char* stepName) {
        w.setProgressHandler(
            [this, stepName, stepped = false](const QString& entry, double file, double overall) mutable {
                // The flag lives in the handler, so the step is announced at the first progress
                // call and not again for this archive.
                if (!stepped) {
                    stepped = true;
                    step(stepName);
                }
                r.fHost.progress(BackupHost::Bar::File, int(file),
                                 entry + QStringLiteral(" (") + QString::number(int(file)) +
                                     QStringLiteral("%)"));
                r.fHost.progress(BackupHost::Bar::Overall, int(overall),
                                 QString::number(int(overall)) + QLatin1Char('%'));
                // The abort request is looked up at each progress call, so a long packing can be
                // stopped midway.
                return checkAbort();
            });
        try {
            add();
            w.commit();
            return true;
        } catch (const qz::archive::ArchiveError& e) {
            if (e.cancelled())
                aborted = true;
            else
                packingError(errorPrefix + e.message());
        }
        // A cancelled packing is not a failure, and a failure noted earlier stays.
        failed = failed || !aborted;
        return false;
    }

    // A folder (without *.tmp and *.bak) packed with the password into archive, the comment in
    // the archive and in its side file, which is written first; the archive counts as the run's
    // own. False, with archive and side file gone, when a step fails or the run is aborted.
    bool packFolder(const QString& archive, const QString& comment, const QString& status,
                    const QString& folder, const char* commentStep, const char* packingStep) {
        // A run that dies while packing thus leaves a side file without an archive, which the next
        // cleanup finds.
        if (!writeSideFile(archive, comment, commentStep)) {
            failed = true;
            removeArchiveAndSide(archive);
            return false;
        }
        r.fHost.status(status);
        qz::archive::ArchiveWriter w(archive);
        w.setLevel(deflateLevelOf(r.fOptions.compression));
        w.setPassword(password.toUtf8());
        w.setComment(qz::text::encode(comment, qz::text::Encoding::Ansi));
        w.setExcludeMasks({QStringLiteral("*.tmp"), QStringLiteral("*.bak")});
        if (!pack(
                w, [&] { w.addFolder(folder); },
                QStringLiteral("Compression Error: ") + folder + QLatin1Char(kCR), packingStep)) {
            removeArchiveAndSide(archive);
            return false;
        }
        // Reached after a successful commit, so the list names complete archives and nothing else.
        ownArchives << archive;
        return true;
    }

    void databaseArchive();
    void reportArchives();
    void frmArchive_();
    void rotate();
    void rotateMask(const QString& mask, const QString& keepOwn);
};

// Copies the database into a private working folder, packs the copy and describes it in the side
// file. The side file is written twice, since the end of the packing is not known at the start.
// dbArchive is set last, so an early return leaves it empty and rotation then spares the older
// database archives.
void BackupRun::Impl::databaseArchive() {
    BackupHost& h = r.fHost;
    const BackupRunOptions& o = r.fOptions;
    // The working copy: tempdir= or QZROOT/bckDB/, a folder per run, private to the user and
    // locked while the run lives; removed by the run's end or by a later start.
    const QString base = o.tempDir.isEmpty() ? o.qzroot + QStringLiteral("bckDB/") : o.tempDir;
    removeDeadWorkFolders(base);
    // Declared ahead of the query and the writer, so these are destroyed before the folder is
    // removed, on each way out of the method.
    struct WorkFolder {
        QString path;
        int lockFd = -1;
        ~WorkFolder() {
            // The tree goes while the lock is still held, so another run cannot take the
            // half-removed folder for a dead one.
            if (!path.isEmpty()) qz::fs::removeTree(path);
            if (lockFd >= 0) ::close(lockFd);
        }
    } workFolder;
    QDir().mkpath(base);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss")) +
                          QStringLiteral("_%1").arg(::getpid());
    QString work;
    int mkdirError = 0;
    // The time and process id nearly always suffice; when the name exists, up to 99 numbered names
    // are tried. Taking over an existing folder would risk mixing in foreign files and deleting
    // them at the end.
    for (int n = 0; n < 100; ++n) {
        work = base + stamp + (n ? QStringLiteral("_%1/").arg(n) : QStringLiteral("/"));
        if (::mkdir(QFile::encodeName(work).constData(), 0700) == 0) {
            mkdirError = 0;
            workFolder.path = work;
            break;
        }
        mkdirError = errno;
        // Other errors, such as missing rights, would be the same for the next name.
        if (mkdirError != EEXIST) break;
    }
    if (workFolder.path.isEmpty()) {
        h.message(MsgDlgType::Error,
                  t("msg_backup_destinationerror", work)
                      .replace(QLatin1String("%s"), QString::fromLocal8Bit(std::strerror(mkdirError))));
        failed = true;
        return;
    }
    {
        const QByteArray pending = QFile::encodeName(work + QLatin1String(kWorkLockPending));
        workFolder.lockFd = ::open(pending.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Lock first, rename second: with the order reversed, another start could see the marker
        // unlocked and remove this folder. On failure the guard above cleans up.
        if (workFolder.lockFd < 0 || ::flock(workFolder.lockFd, LOCK_EX) != 0 ||
            ::rename(pending.constData(), QFile::encodeName(work + QLatin1String(kWorkLock)).constData()) !=
                0) {
            h.message(MsgDlgType::Error,
                      t("msg_backup_destinationerror", work)
                          .replace(QLatin1String("%s"), QString::fromLocal8Bit(std::strerror(errno))));
            failed = true;
            return;
        }
    }
    h.status(t("msg_backup_cleanupdir"));
    h.status(local ? t("msg_backup_startbackup") : t("msg_backup_startbackupto", work));

    QString options = o.backupOptions;
    options.remove(QLatin1Char('\''));
    const QDateTime backupStart = QDateTime::currentDateTime();
    try {
        qz::db::Query q;
        q.setConnection(&r.fConnection);
        q.setSqlText(QStringLiteral("EXECUTE PROCEDURE sp_BackupDatabase(:folder, :options)"));
        q.setParamValue(QStringLiteral("folder"), qz::rtl::Variant(work));
        q.setParamValue(QStringLiteral("options"), qz::rtl::Variant(options.trimmed()));
        // Serves as progress display and as the way to stop the copy, through the returned abort
        // state.
        q.progress = [this, stepped = false](int percent) mutable {
            if (!stepped) {
                stepped = true;
                step("copying");
            }
            r.fHost.progress(BackupHost::Bar::Overall, percent, QString::number(percent) + QLatin1Char('%'));
            return checkAbort();
        };
        // The narrow file mask covers the copy alone; it ends with this block.
        const PrivateFiles privateCopy;
        q.execSQL();
    } catch (const qz::rtl::Exception& e) {
        // A stopped copy may surface as an exception. When an abort was asked for, it is taken as
        // that and no error is shown.
        if (!checkAbort()) {
            h.message(MsgDlgType::Error, e.message());
            failed = true;
        }
        return;
    }
    const QDateTime backupEnd = QDateTime::currentDateTime();
    step("copied");
    h.progress(BackupHost::Bar::Overall, 100, QStringLiteral("100%"));
    // The copy may finish although an abort came in meanwhile; nothing is in the destination yet,
    // and the guard removes the copy.
    if (checkAbort()) return;

    h.status(t("msg_backup_createfile"));
    const QDateTime created = QDateTime::currentDateTime();
    const QString archive =
        o.destination + QStringLiteral("erpdb_backup_") + nameStamp(created) + QStringLiteral("_erp.qzfxz");
    // The fields of the comment are separated by a carriage return without line feed.
    const QString sep = QString(QLatin1Char(kCR));
    // dbinfo holds the check value, by which a password can be compared without being stored here.
    QString c = QStringLiteral("[[db]]") + sep + QStringLiteral("[[dbname|") + o.configName +
                QStringLiteral("]]") + sep + QStringLiteral("[[dtstamp|") +
                stampText(QDateTime::currentDateTime()) + QStringLiteral("]]") + sep +
                QStringLiteral("[[encmethod|") + o.encryptionItem + QStringLiteral("]]") + sep +
                QStringLiteral("[[compmethod|") + o.compressionItem + QStringLiteral("]]") + sep +
                QStringLiteral("[[dbinfo|") + qzArchiveCheckValue(password) + QStringLiteral("]]") + sep +
                (local ? QStringLiteral("[[stlocal]]") : QStringLiteral("[[stremote]]")) + sep;
    // Both branches write the same three fields, so a reader finds them for a local database as
    // well.
    if (local)
        c += QStringLiteral("[[dbbackupstart|%1]]").arg(QLatin1String(kZeroStamp)) + sep +
             QStringLiteral("[[dbbackupend|%1]]").arg(QLatin1String(kZeroStamp)) + sep +
             QStringLiteral("[[dbbackuptime|%1]]").arg(QLatin1String(kZeroDuration)) + sep;
    else
        c += QStringLiteral("[[dbbackupstart|") + stampText(backupStart) + QStringLiteral("]]") + sep +
             QStringLiteral("[[dbbackupend|") + stampText(backupEnd) + QStringLiteral("]]") + sep +
             QStringLiteral("[[dbbackuptime|") + durationText(backupStart.msecsTo(backupEnd)) +
             QStringLiteral("]]") + sep;
    const QDateTime zipStart = QDateTime::currentDateTime();
    c += QStringLiteral("[[zipcreatestart|") + stampText(zipStart) + QStringLiteral("]]");
    // Keeps the version without the packing's end, the same text the archive itself carries.
    r.fDbComment = c;
    if (!writeSideFile(archive, c, "comment-db")) {
        failed = true;
        removeArchiveAndSide(archive);
        return;
    }
    h.status(t("msg_backup_createfile_db"));

    qz::archive::ArchiveWriter w(archive);
    w.setLevel(deflateLevelOf(o.compression));
    // With kEncryptionNone the writer gets an empty password, though the comment still holds the
    // check value.
    w.setPassword(o.encryption == kEncryptionNone ? QByteArray() : password.toUtf8());
    w.setComment(qz::text::encode(c, qz::text::Encoding::Ansi));
    const QString dbPath = r.fConnection.resolvedPath();
    const QString dbName = QFileInfo(dbPath).fileName();
    const bool ok = pack(
        w,
        [&] {
            // A local database is packed with its whole folder, another one from the working
            // folder alone.
            if (local) {
                // The copy in place of the live file, and the other files of the database folder
                // except the live file's companions.
                const QString copy = work + dbName;
                // Added under the live file's name, so unpacking puts the copy where the database
                // belongs.
                w.addFile(copy, dbName);
                // Set after addFile and before addFolder: the masks name the live file, which
                // could change while it is read and would be a second entry of the same name. The
                // lock file matters when the destination is this folder.
                w.setExcludeMasks({QStringLiteral("*.tmp"), QStringLiteral("*.bak"), dbName,
                                   dbName + QStringLiteral("-wal"), dbName + QStringLiteral("-shm"),
                                   dbName + QStringLiteral("-journal"), dbName + QStringLiteral("-qzlock"),
                                   QLatin1String(kLockFile)});
                w.addFolder(QFileInfo(dbPath).absolutePath());
            } else {
                // The marker lies inside the folder being packed but is no part of the backup.
                w.setExcludeMasks(
                    {QStringLiteral("*.tmp"), QStringLiteral("*.bak"), QLatin1String(kWorkLock)});
                w.addFolder(work);
            }
        },
        QStringLiteral("Error on Compression: "), "packing-db");
    if (!ok) {
        removeArchiveAndSide(archive);
        return;
    }
    const QDateTime zipEnd = QDateTime::currentDateTime();
    // The archive's own comment was fixed before packing, so the end time and the duration appear
    // in the side file alone.
    const QString full = c + sep + QStringLiteral("[[zipcreateend|") + stampText(zipEnd) +
                         QStringLiteral("]]") + sep + QStringLiteral("[[zipcreatetime|") +
                         durationText(zipStart.msecsTo(zipEnd)) + QStringLiteral("]]");
    // An archive whose side file cannot be completed is dropped as a whole, so the two stay a
    // pair.
    if (!writeSideFile(archive, full, "comment-db-end")) {
        failed = true;
        removeArchiveAndSide(archive);
        return;
    }
    dbArchive = archive;
    ownArchives << archive;
}

// Reads the list of branches completely before packing, so the query is closed during the long
// part. The branches are independent: a failure in one marks the run as failed and the next is
// still packed.
void BackupRun::Impl::reportArchives() {
    BackupHost& h = r.fHost;
    const BackupRunOptions& o = r.fOptions;
    struct Branch {
        int nl;
        QString folder;
    };
    std::vector<Branch> branches;
    try {
        qz::db::Query q;
        q.setConnection(&r.fConnection);
        q.setSqlText(QStringLiteral("select * from nldaten00 order by nl"));
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            QString folder = q.fieldByName(QStringLiteral("path_reports"))->asString();
            // A branch without a folder of its own uses REPORTS below the root, found without
            // regard to case. Several such branches each get an archive of the same folder.
            if (folder.trimmed().isEmpty())
                folder = qz::fs::resolveNoCase(o.qzroot + QStringLiteral("REPORTS")) + QLatin1Char('/');
            branches.push_back({q.fieldByName(QStringLiteral("NL"))->asInteger(), folder});
        }
    } catch (const qz::rtl::Exception&) {
        return; // a failing query skips the report archives
    }
    const QString sep = QString(QLatin1Char(kCR));
    for (const Branch& b : branches) {
        if (checkAbort()) return;
        const QString nl = QString::number(b.nl);
        if (!QFileInfo(b.folder).isDir()) {
            h.message(MsgDlgType::Error,
                      QStringLiteral("Reports-Path not found(") + nl + QStringLiteral("): ") + b.folder);
            // A missing folder is an error of this branch alone.
            failed = true;
            continue;
        }
        const QDateTime created = QDateTime::currentDateTime();
        const QString time = nameStamp(created);
        // The point after the number separates branches: the rotation mask "NL1.*" does not match
        // an archive of branch 12.
        const QString archive = o.destination + QStringLiteral("erpreports_backup_NL") + nl +
                                QLatin1Char('.') + time + QStringLiteral("_erp.qzfxz");
        const QString c = QStringLiteral("[[rtm]]") + sep + QStringLiteral("[[nl|") + nl +
                          QStringLiteral("]]") + sep + QStringLiteral("[[dtstamp|") + time +
                          QStringLiteral("]]");
        if (packFolder(archive, c, t("msg_backup_createfile_rtm", nl), b.folder, "comment-rtm",
                       "packing-rtm"))
            branchArchives[b.nl] = archive;
    }
}

void BackupRun::Impl::frmArchive_() {
    const BackupRunOptions& o = r.fOptions;
    QString folder = qz::fs::resolveNoCase(o.qzroot + QStringLiteral("FRM"));
    // Creates a missing FRM folder, so its absence is not reported as an error.
    QDir().mkpath(folder);
    const QString time = nameStamp(QDateTime::currentDateTime());
    const QString archive =
        o.destination + QStringLiteral("erpfrm_backup_") + time + QStringLiteral("_erp.qzfxz");
    const QString c = QStringLiteral("[[frm]]") + QLatin1Char(kCR) + QStringLiteral("[[dtstamp|") + time +
                      QStringLiteral("]]");
    if (packFolder(archive, c, t("msg_backup_createfile_frm"), folder, "comment-frm", "packing-frm"))
        frmArchive = archive;
}

// Keeps the newest backupDays archives of one mask by the time stamp in their names; the run's
// own archives are never among those removed.
void BackupRun::Impl::rotateMask(const QString& mask, const QString& keepOwn) {
    QStringList files;
    // The names must come with their folder, since they are compared with full archive paths and
    // removed as they stand.
    qzGetFileList(r.fOptions.destination, mask, files, true);
    // At least one archive stays even when the option is zero or negative. Despite its name the
    // option counts archives, not days: two runs a day fill 14 places in a week.
    const int keep = qMax(1, r.fOptions.backupDays);
    if (files.size() <= keep) return;
    std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
        // Oldest first. A name without a valid stamp gives an empty text, sorts before the others
        // and is thus removed first; equal stamps fall back to the full name.
        const QString sa = stampOfName(a), sb = stampOfName(b);
        return sa != sb ? sa < sb : a < b;
    });
    // With 16 files and 14 to keep, the indexes 0 and 1 are looked at.
    for (qsizetype i = 0; i < files.size() - keep; ++i) {
        // After a clock set back, this run's archive can sort among the oldest. It is then skipped
        // without removing another in its place, so more than the set number may stay.
        if (files[i] == keepOwn || ownArchives.contains(files[i])) continue;
        // The archive goes before its side file: an interruption in between leaves a lone side
        // file, which the next cleanup removes.
        QFile::remove(files[i]);
        step("rotating");
        QFile::remove(sideFileOf(files[i]));
    }
}

// Thins out just the kinds this run has made a new archive of. When a kind failed, its older
// archives are the last good ones and stay.
void BackupRun::Impl::rotate() {
    r.fHost.status(t("msg_backup_cleanupoldbackups"));
    if (!dbArchive.isEmpty()) rotateMask(QStringLiteral("erpdb_backup_*_erp.qzfxz"), dbArchive);
    if (r.fOptions.reports)
        for (const auto& [nl, archive] : branchArchives)
            rotateMask(QStringLiteral("erpreports_backup_NL%1.*_erp.qzfxz").arg(nl), archive);
    if (r.fOptions.frm && !frmArchive.isEmpty())
        rotateMask(QStringLiteral("erpfrm_backup_*_erp.qzfxz"), frmArchive);
}

void setStepHook(StepHook vhook) {
    stepHook = vhook;
}

// Removes working folders of runs that have died and returns how many folders with a matching name
// remain, because they are in use, unclear or could not be removed. An empty base gives 0.
int removeDeadWorkFolders(const QString& vbase) {
    if (vbase.isEmpty()) return 0;
    int left = 0;
    const QString base = qz::fs::withTrailingSlash(vbase);
    const QStringList names = QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QString& n : names) {
        const auto m = workFolderName().match(n);
        if (!m.hasMatch()) continue;
        const QString folder = base + n + QLatin1Char('/');
        const QByteArray marker = QFile::encodeName(folder + QLatin1String(kWorkLock));
        // A marker that is a symbolic link is not followed; the open fails and the folder stays.
        const int fd = ::open(marker.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd >= 0) {
            // The lock is free only when the run that made it is gone.
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !qz::fs::removeTree(folder)) ++left;
            ::close(fd);
            continue;
        }
        // Without a marker the process id in the name decides, as a living run may be just between
        // making the folder and placing its marker. Another error than a missing file proves
        // nothing, so the folder is kept.
        if (errno != ENOENT || processLives(m.captured(1).toLongLong())) {
            ++left;
            continue;
        }
        // Died before its marker was in place: nothing but the pending marker can be in it;
        // a folder holding anything else is not one of ours.
        const QStringList inside =
            QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        if (!(inside.isEmpty() || inside == QStringList{QLatin1String(kWorkLockPending)}) ||
            !qz::fs::removeTree(folder))
            ++left;
    }
    return left;
}

// The cleanup for a start without a run. It must not create the lock file, hence the open without
// O_CREAT.
void removeDestinationLeftovers(const QString& vdestination) {
    if (vdestination.isEmpty()) return;
    const QString dest = qz::fs::withTrailingSlash(vdestination);
    // No lock file: no run ever wrote here.
    const int fd = ::open(QFile::encodeName(dest + QLatin1String(kLockFile)).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // When the lock is taken, a run is at work there and its temporary files must stay.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) removeLeftoversOf(dest);
    ::close(fd);
}

// Brings the options into the form the run needs: folders end in a slash, because paths are built
// by plain joining of text, and the item texts follow from their indexes.
BackupRun::BackupRun(qz::db::Connection& vconnection, BackupHost& vhost, BackupRunOptions voptions)
    : fConnection(vconnection), fHost(vhost), fOptions(std::move(voptions)) {
    qzAddBackslash(fOptions.qzroot);
    qzAddBackslash(fOptions.destination);
    // Stays empty when not given, since an empty text selects bckDB/ below the root; a lone slash
    // would select the file system's root.
    if (!fOptions.tempDir.isEmpty()) qzAddBackslash(fOptions.tempDir);
    // For an index out of range the text handed in by the caller is kept.
    if (fOptions.compression >= 0 && fOptions.compression < 4)
        fOptions.compressionItem = compressionItems()[fOptions.compression];
    if (fOptions.encryption >= 0 && fOptions.encryption < 9)
        fOptions.encryptionItem = encryptionItems()[fOptions.encryption];
}

BackupRun::~BackupRun() = default;

// An abort outranks a failure in the result. Exceptions of the first block end the run before the
// destination is touched.
RunOutcome BackupRun::run() {
    Impl d(*this);
    try {
        d.local = fConnection.connectionType().trimmed().toUpper() == QLatin1String("LOCAL");
        // Fetched once and used for the archives of this run; on the first backup this also stores
        // the new key in the database, so the copy made later contains it.
        d.password = archivePasswordOf(fConnection);
    } catch (const qz::rtl::Exception& e) {
        fHost.message(MsgDlgType::Error, e.message());
        return RunOutcome::Failed;
    }
    if (!d.prepareDestination()) return RunOutcome::Failed;
    d.databaseArchive();
    // A failed database archive does not hold back the reports; an abort does.
    if (fOptions.reports && !d.checkAbort()) d.reportArchives();
    if (fOptions.frm && !d.checkAbort()) d.frmArchive_();
    fHost.status(d.t("msg_backup_filecreatedto", fOptions.destination));
    fHost.progress(BackupHost::Bar::Overall, 100, QStringLiteral("100%"));
    // Rotation comes last, when the new archives are complete, and is skipped after an abort.
    if (fOptions.deleteOldBackups && !d.aborted) d.rotate();
    // Set for an aborted run too: archives finished before the abort stay in the destination and
    // are listed.
    fArchives = d.ownArchives;
    if (d.aborted) return RunOutcome::Aborted;
    return d.failed ? RunOutcome::Failed : RunOutcome::Done;
}

} // namespace qz::backup
