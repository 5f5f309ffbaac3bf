// The backup of a 200 MB SQLite ERP database (compression Normal, AES-256) against the Debian
// tools doing the same work: `sqlite3 .backup` and `zip -6`, measured in the same run; the
// counter "ratio" is ours over theirs (goal: at most 1.5x). And the restore of that archive
// against `7z x -p` plus SQLite's PRAGMA integrity_check of the same archive (goal 1.5x; the
// sqlite3 shell cannot check our files, it lacks the collation QZ_NOCASE).
#include "backup/archive_key.h"
#include "backup/backup_run.h"
#include "backup/restore_run.h"
#include "bench/bench_support.h"
#include "platform/db/connection.h"
#include "schema/erp_schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

// 209,715,200 bytes. The filling stops once the file has reached this size, so the database ends
// up somewhat larger; the counter db_MB shows its real size.
constexpr qint64 kBackupBenchBytes = qint64(200) << 20;

// Lets a backup run without a user or a window: texts come back as their ids, status and progress
// are dropped, and an abort is never requested. Messages and error log lines are collected, so
// that a failed run can throw them as its reason.
class QuietBackupHost : public qz::backup::BackupHost {
public:
    QString text(const QString& vid) override { return vid; }
    void status(const QString&) override {}
    void message(qz::ui::MsgDlgType, const QString& vtext) override { messages << vtext; }
    void errorLog(const QString& vtext) override { messages << vtext; }
    void progress(Bar, int, const QString&) override {}
    bool abortRequested() override { return false; }
    bool unattended() const override { return true; }
    QStringList messages;
};

// Addresses with names, streets and notes of words from a small vocabulary: text that deflate
// packs about as well as real address data.
void fillBackupBenchDatabase(const QString& path) {
    qz::schema::createErpDatabase(path);
    sqlite3* db = qz::bench::openRaw(path);
    static const char* words[] = {"Spedition", "Logistik", "GmbH",    "Hauptstraße", "Lager", "Müller",
                                  "Schmidt",   "Hamburg",  "München", "Köln",        "Tour",  "Palette",
                                  "Kunde",     "Rampe",    "Nord",    "Süd",         "Ost",   "West",
                                  "Transport", "Zoll",     "Fracht",  "Termin"};
    sqlite3_stmt* ins = nullptr;
    qz::bench::check(
        sqlite3_prepare_v2(db,
                           "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME, K_STRASSE, K_ORT, K_INFO) "
                           "VALUES (?, ?, ?, ?, ?, ?)",
                           -1, &ins, nullptr),
        db);
    // The fixed seed gives the same sequence of words and numbers in every run, so the packed size
    // stays comparable.
    QRandomGenerator rng(42);
    // Returns n pairs of a word and a number from 0 to 999, each followed by a space; phrase(2)
    // could give "Lager 17 Zoll 803 ".
    auto phrase = [&](int n) {
        QByteArray s;
        for (int i = 0; i < n; ++i)
            s += QByteArray(words[rng.bounded(int(std::size(words)))]) + ' ' +
                 QByteArray::number(rng.bounded(1000)) + ' ';
        return s;
    };
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // The loop ends by file size, not by row count. In WAL mode new rows reach the main file only
    // at a checkpoint, so the size moves in steps, with the checkpoint after every 20,000 rows.
    // The QFileInfo is made anew in each pass because an existing one may keep a cached size.
    for (int i = 1; QFileInfo(path).size() < kBackupBenchBytes; ++i) {
        const QByteArray kurz = "k" + QByteArray::number(i), name = phrase(4), street = phrase(2),
                         town = phrase(1), info = phrase(40);
        sqlite3_bind_int(ins, 1, i);
        sqlite3_bind_text(ins, 2, kurz.constData(), int(kurz.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 4, street.constData(), int(street.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 5, town.constData(), int(town.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(ins, 6, info.constData(), int(info.size()), SQLITE_TRANSIENT);
        qz::bench::check(sqlite3_step(ins), db);
        sqlite3_reset(ins);
        if (i % 20000 == 0) {
            // The commit has to come first: SQLite cannot checkpoint while this connection has a
            // write transaction open. The BEGIN then opens the next batch, as single commits for
            // each row would be far slower.
            sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE); BEGIN", nullptr, nullptr, nullptr);
        }
    }
    // Ends the batch still open, which may be empty, and moves the rest of the write-ahead log
    // into the main file.
    sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
    // The statement goes before the connection, because sqlite3_close refuses to close while a
    // prepared statement is left.
    sqlite3_finalize(ins);
    sqlite3_close(db);
}

// A qzroot in a temporary folder with the filled database and an open connection to it.
struct BackupBenchRoot {
    // The order of the members matters: root is built from dir and database from root. The
    // connection comes last and is therefore destroyed first, before QTemporaryDir removes the
    // files under it.
    QTemporaryDir dir;
    QString root = dir.path() + QLatin1Char('/');
    QString database = root + QStringLiteral("db/zuvore3.add");
    qz::db::Connection c;

    BackupBenchRoot() {
        QDir().mkpath(root + QStringLiteral("db"));
        // The raw connection used for filling is closed again when this returns, before c opens
        // the same file.
        fillBackupBenchDatabase(database);
        c.setConnectPath(database);
        c.setLoginPrompt(false);
        c.open();
    }
    // A run of the database alone into vdestination.
    qz::backup::BackupRunOptions options(const QString& vdestination) const {
        qz::backup::BackupRunOptions o;
        o.configName = QStringLiteral("bench");
        o.qzroot = root;
        o.destination = vdestination;
        o.reports = o.frm = o.deleteOldBackups = false;
        return o;
    }
};

// Runs a tool to its end, however long it takes. A tool that cannot be started or returns a
// nonzero exit code throws with its error output. An empty folder leaves the working directory as
// it is.
void runBackupBenchTool(const QString& program, const QStringList& args, const QString& folder = QString()) {
    QProcess p;
    if (!folder.isEmpty()) p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0)
        throw std::runtime_error(
            (program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(p.readAllStandardError()))
                .toStdString());
}

void BM_Backup200MB(benchmark::State& state) {
    // The database is built once, before the loop, so filling it is not timed and all passes back
    // up the same content.
    BackupBenchRoot bench;
    const QString& root = bench.root;
    const QString& database = bench.database;
    qz::bench::Comparison times;
    int run = 0;
    for (auto _ : state) {
        // Each pass works in its own folder, such as run0/, with plain/ for the copy, zip.zip for
        // the packed file and ours/ for our archive. Neither side meets files of an earlier pass.
        const QString out = root + QStringLiteral("run%1/").arg(run++);
        QDir().mkpath(out + QStringLiteral("plain"));
        QElapsedTimer timer;
        timer.start();
        runBackupBenchTool(QStringLiteral("sqlite3"), {database, QStringLiteral(".backup '") + out +
                                                                     QStringLiteral("plain/zuvore3.add'")});
        // zip runs inside plain/ and gets the bare file name, so the archive holds zuvore3.add
        // without a path.
        runBackupBenchTool(QStringLiteral("zip"),
                           {QStringLiteral("-6"), QStringLiteral("-q"), out + QStringLiteral("zip.zip"),
                            QStringLiteral("zuvore3.add")},
                           out + QStringLiteral("plain"));
        const double debian = double(timer.nsecsElapsed()) / 1e6;
        QuietBackupHost host;
        const qz::backup::BackupRunOptions o = bench.options(out + QStringLiteral("ours/"));
        // Host and options are ready before the clock restarts; constructing the BackupRun and
        // running it both count as our time.
        timer.restart();
        qz::backup::BackupRun backup(bench.c, host, o);
        if (backup.run() != qz::backup::RunOutcome::Done)
            throw std::runtime_error(host.messages.join(QLatin1Char('\n')).toStdString());
        times.add(state, double(timer.nsecsElapsed()) / 1e6, debian);
        // The cleanup comes after both times are taken. It also keeps several copies of a 200 MB
        // database from piling up in the temporary folder.
        QDir(out).removeRecursively();
    }
    state.counters["db_MB"] = double(QFileInfo(database).size()) / 1e6;
    times.setCounters(state, "sqlite3_zip");
    std::printf("backup ratio (ours / sqlite3 .backup + zip -6): %.2f (goal <= 1.5)\n", times.ratio());
}

// The counterpart of QuietBackupHost for a restore: each confirmation is answered with no and a
// request for a password with an empty text, so nothing waits for a user.
class QuietRestoreHost : public qz::backup::RestoreHost {
public:
    QString text(const QString& vid) override { return vid; }
    void status(const QString&) override {}
    void message(qz::ui::MsgDlgType vtype, const QString& vtext) override {
        // Information messages are left out, so that the text thrown after a failed restore holds
        // only what may explain the failure.
        if (vtype != qz::ui::MsgDlgType::Information) messages << vtext;
    }
    bool confirm(const QString&) override { return false; }
    QString askPassword() override { return QString(); }
    void errorLog(const QString& vtext) override { messages << vtext; }
    void progress(int, const QString&) override {}
    bool abortRequested() override { return false; }
    bool unattended() const override { return true; }
    QStringList messages;
};

void BM_Restore200MB(benchmark::State& state) {
    BackupBenchRoot bench;
    const QString& root = bench.root;
    qz::db::Connection& c = bench.c;
    QuietBackupHost backupHost;
    // One archive, made before the loop and not timed, serves all passes and both sides.
    qz::backup::BackupRun backup(c, backupHost, bench.options(root + QStringLiteral("archives/")));
    if (backup.run() != qz::backup::RunOutcome::Done) throw std::runtime_error("backup failed");
    const QString archive = backup.archives().value(0);
    // 7z needs the archive's password on its command line; it is appended to -p without a space,
    // as 7z expects.
    const QString key = qz::backup::archivePasswordOf(c);
    qz::bench::Comparison times;
    int run = 0;
    for (auto _ : state) {
        const QString out = root + QStringLiteral("x%1").arg(run++);
        QElapsedTimer timer;
        timer.start();
        runBackupBenchTool(QStringLiteral("7z"),
                           {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-p") + key,
                            QStringLiteral("-o") + out, archive});
        // The sqlite3 shell lacks our collation QZ_NOCASE and refuses the check, so the same
        // library runs it on a raw connection that knows it.
        sqlite3* raw = qz::bench::openRaw(out + QStringLiteral("/zuvore3.add"));
        sqlite3_stmt* st = nullptr;
        qz::bench::check(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &st, nullptr), raw);
        qz::bench::check(sqlite3_step(st), raw);
        // Copied before the finalize, which frees the text that sqlite3_column_text points to.
        const QByteArray verdict(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
        sqlite3_close(raw);
        if (verdict != "ok") throw std::runtime_error("integrity_check: " + verdict.toStdString());
        const double debian = double(timer.nsecsElapsed()) / 1e6;
        QuietRestoreHost host;
        qz::backup::RestoreRunOptions ro;
        ro.archive = archive;
        // Our restore works on the bench's own root, whose database c uses, while 7z unpacks into
        // the separate folder out.
        ro.qzroot = root;
        // Should the connection be closed at this point, it is opened again before the clock
        // restarts, so that opening is not counted as restore time.
        if (!c.isConnected()) c.open();
        timer.restart();
        qz::backup::RestoreRun restore(c, host, ro);
        if (restore.run() != qz::backup::RestoreOutcome::Done)
            throw std::runtime_error(host.messages.join(QLatin1Char('\n')).toStdString());
        times.add(state, double(timer.nsecsElapsed()) / 1e6, debian);
        QDir(out).removeRecursively();
        // Folders of this name pattern lie directly under root and not in out, so they need their
        // own removal; otherwise they could add up from pass to pass. root ends with a slash, so
        // root + safety is a full path.
        for (const QString& safety : QDir(root).entryList({QStringLiteral("DB_*_backup")}, QDir::Dirs))
            QDir(root + safety).removeRecursively();
    }
    times.setCounters(state, "7z_sqlite3");
    std::printf("restore ratio (ours / 7z x -p + integrity_check): %.2f (goal <= 1.5)\n", times.ratio());
}

} // namespace

// The two benchmarks do not depend on their order, as each builds its own BackupBenchRoot. The
// number of passes is fixed at two because one pass already moves hundreds of megabytes.
BENCHMARK(BM_Restore200MB)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Backup200MB)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
