// File attachments: 200 files of 1 MB (text-like, random) added with
// tqzDateianlagen_tools::FastAddFile and saved back with FastSaveandOpenFile, against the same
// work done with the Debian tools in the same run: gzip -6 packs each file, raw sqlite3 stores
// and reads back the packed bytes, gzip -dc unpacks them to the target. Prints MB/s of both and
// the ratio (goal: at most 1.5x).
#include "erpmodules/qzdateianlagen_tools.h"
#include "foundation/qzAdsTable.h"
#include "schema/erp_schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdexcept>

namespace {

constexpr int kAttachmentFiles = 200;
// 1,048,576 bytes. The size must stay a multiple of 4, because the random branch fills the buffer
// as 262,144 values of 32 bits.
constexpr int kAttachmentBytes = 1 << 20;

// Builds the content of one file from a seed: the same seed gives the same bytes, so runs stay
// comparable. With vtext it is words from a small list, which pack well; without it, random bytes
// that hardly pack at all.
QByteArray attachmentContent(bool vtext, quint32 vseed) {
    QRandomGenerator rnd(vseed);
    QByteArray out;
    out.reserve(kAttachmentBytes);
    if (!vtext) {
        out.resize(kAttachmentBytes);
        rnd.fillRange(reinterpret_cast<quint32*>(out.data()), kAttachmentBytes / 4);
        return out;
    }
    static const char* const words[] = {"Sendung", "Palette", "Hamburg",   "Frachtbrief",
                                        "Gewicht", "kg",      "Lademeter", "Empfänger",
                                        "4711",    "Zoll",    "Spedition", "LKW"};
    // The last word may run past the wanted size; the truncate below cuts the text to exactly
    // kAttachmentBytes. A line break follows about one word in eight.
    while (out.size() < kAttachmentBytes) {
        out += words[rnd.bounded(int(std::size(words)))];
        out += rnd.bounded(8) == 0 ? '\n' : ' ';
    }
    out.truncate(kAttachmentBytes);
    return out;
}

// sqlite3_step reports success as SQLITE_ROW or SQLITE_DONE, the other calls as SQLITE_OK, so all
// three pass. Any other code throws with the connection's message.
void attachmentCheck(int rc, sqlite3* db) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Used both ways: for packing, the input is empty and gzip reads the file named in args; for
// unpacking, the packed bytes go in through standard input. Closing the write channel tells gzip
// that the input has ended. waitForFinished moves the data in both directions while it waits, so a
// full pipe cannot block the two processes.
QByteArray attachmentRunGzip(const QStringList& args, const QByteArray& input) {
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), args);
    gzip.write(input);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(-1)) throw std::runtime_error("gzip did not finish");
    const QByteArray out = gzip.readAllStandardOutput();
    if (gzip.exitCode() != 0) throw std::runtime_error("gzip failed");
    return out;
}

void attachmentsOurs(const QString& db, const QStringList& files, const QString& outDir) {
    tqzAdsConnection conn;
    conn.setConnectPath(db);
    conn.setLoginPrompt(false);
    conn.open();
    tqzDateianlagen_tools tools;
    tools.setADSDataBase(&conn);
    // Failures are taken from the return values instead: a negative id from FastAddFile, an empty
    // result from FastSaveandOpenFile.
    tools.setShowMessages(false);
    // All files are added before the first is saved back. The ids keep the order of files, so
    // ours_0 is the content of files[0].
    QList<int> ids;
    for (const QString& f : files) {
        const int id = tools.FastAddFile(1, QStringLiteral("A1"), f, 0, 0, -1, QString(), QString());
        if (id < 0) throw std::runtime_error(tools.LastError().toStdString());
        ids << id;
    }
    for (int i = 0; i < ids.size(); ++i)
        if (tools.FastSaveandOpenFile(ids[i], false, QStringLiteral("%1/ours_%2").arg(outDir).arg(i), nullptr)
                .isEmpty())
            throw std::runtime_error("not saved");
}

// Reads the file, packs it with gzip -6 (file name kept, as ours), stores the packed bytes with
// sqlite3 in one transaction per file, then reads each back and unpacks it with gzip -dc.
void attachmentsDebian(const QString& db, const QStringList& files, const QString& outDir) {
    sqlite3* raw = nullptr;
    attachmentCheck(
        sqlite3_open_v2(db.toUtf8().constData(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
        raw);
    // In WAL mode with synchronous NORMAL, SQLite does not sync at every commit, which matters
    // here with one commit per file.
    sqlite3_exec(raw, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_exec(raw, "CREATE TABLE blobs (id INTEGER PRIMARY KEY, data BLOB)", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr, *sel = nullptr;
    attachmentCheck(sqlite3_prepare_v2(raw, "INSERT INTO blobs (data) VALUES (?)", -1, &ins, nullptr), raw);
    attachmentCheck(sqlite3_prepare_v2(raw, "SELECT data FROM blobs WHERE id = ?", -1, &sel, nullptr), raw);
    for (const QString& f : files) {
        const QByteArray packed =
            attachmentRunGzip({QStringLiteral("-6"), QStringLiteral("-c"), f}, QByteArray());
        attachmentCheck(sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr), raw);
        sqlite3_bind_blob(ins, 1, packed.constData(), int(packed.size()), SQLITE_TRANSIENT);
        attachmentCheck(sqlite3_step(ins), raw);
        // A statement that has been stepped must be reset before it takes new values;
        // sqlite3_bind_blob would otherwise fail in the next pass.
        sqlite3_reset(ins);
        attachmentCheck(sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr), raw);
    }
    for (int i = 0; i < files.size(); ++i) {
        // The table is new, so SQLite numbers its rows from 1: file 0 has id 1, file 199 has id
        // 200.
        sqlite3_bind_int(sel, 1, i + 1);
        attachmentCheck(sqlite3_step(sel), raw);
        // This constructor copies the bytes. The copy has to come before the reset, which ends the
        // life of the pointer from sqlite3_column_blob.
        const QByteArray packed(static_cast<const char*>(sqlite3_column_blob(sel, 0)),
                                sqlite3_column_bytes(sel, 0));
        sqlite3_reset(sel);
        QFile out(QStringLiteral("%1/gzip_%2").arg(outDir).arg(i));
        if (!out.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write");
        out.write(attachmentRunGzip({QStringLiteral("-dc")}, packed));
    }
    sqlite3_finalize(ins);
    sqlite3_finalize(sel);
    sqlite3_close(raw);
}

void BM_Attachments200x1MB(benchmark::State& state) {
    // The argument picks the content: 1 for text, 0 for random bytes. The input files are written
    // once, before the loop, and their writing is not timed.
    const bool text = state.range(0) == 1;
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("in"));
    QStringList files;
    for (int i = 0; i < kAttachmentFiles; ++i) {
        const QString path = QStringLiteral("%1/in/file%2.dat").arg(dir.path()).arg(i);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        // The seed is the file number plus one, so the files differ from each other but are the
        // same in every run.
        f.write(attachmentContent(text, quint32(i + 1)));
        files << path;
    }
    double oursMs = 0, debianMs = 0;
    int run = 0;
    for (auto _ : state) {
        // Each pass gets its own folder, since attachmentsDebian creates its table anew and would
        // find it already there in a used database.
        const QString runDir = QStringLiteral("%1/run%2").arg(dir.path()).arg(run++);
        QDir().mkpath(runDir + QStringLiteral("/out"));
        const QString oursDb = runDir + QStringLiteral("/ours.add");
        // The schema is created before the timer starts, so its cost does not count against our
        // side.
        qz::schema::createErpDatabase(oursDb);
        QElapsedTimer timer;
        timer.start();
        // Both sides write into the same out folder; the prefixes gzip_ and ours_ keep their files
        // apart.
        attachmentsDebian(runDir + QStringLiteral("/raw.db"), files, runDir + QStringLiteral("/out"));
        const double debian = timer.nsecsElapsed() / 1e6;
        timer.restart();
        attachmentsOurs(oursDb, files, runDir + QStringLiteral("/out"));
        const double ours = timer.nsecsElapsed() / 1e6;
        state.SetIterationTime(ours / 1000.0);
        oursMs += ours;
        debianMs += debian;
        QDir(runDir).removeRecursively();
    }
    const double n = double(state.iterations());
    // Decimal megabytes of unpacked content: 200 files of 1,048,576 bytes are 209.7 MB. A mean
    // time of 2000 ms would give about 104.9 MB/s. Storing and reading back together count these
    // bytes once.
    const double mb = double(kAttachmentFiles) * kAttachmentBytes / 1e6;
    state.counters["ours_MB_per_s"] = mb / (oursMs / n / 1000.0);
    state.counters["gzip_sqlite3_MB_per_s"] = mb / (debianMs / n / 1000.0);
    // Total time of ours over total time of the tools: a value below 1 means that ours was faster.
    state.counters["ratio"] = oursMs / debianMs;
}

} // namespace

BENCHMARK(BM_Attachments200x1MB)
    ->ArgName("text")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
