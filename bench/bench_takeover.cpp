// The two takeover programs next to raw sqlite3: the dBASE customer transfer of 50,000 addresses
// (KUND.DBF read, decoded and written with their debtor rows in one transaction) against
// prepared sqlite3 inserts of the same address and debtor rows in one transaction; and the order
// takeover of 5,000 positions from Paradox tables (with costs, revenues, shipment lines,
// dangerous goods, tax codes and totals) against prepared inserts of the same rows. Goal: within
// 5x of raw sqlite3 (the counter x_raw).
#include "bench/bench_support.h"
#include "foundation/qzAdsTable.h"
#include "legacy/kund_import.h"
#include "legacy/legacy_sample_files.h"
#include "legacy/vrax2_takeover.h"
#include "platform/legacy/dbf_table.h"
#include "platform/legacy/paradox_table.h"
#include "platform/ui/message_dialog.h"
#include "schema/erp_schema.h"

#include <QDir>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

// The sample KUND.DBF is written with this many records, and BM_KundTransfer reports an error
// unless exactly as many were posted. The raw side takes its row count from the file itself.
constexpr int kAddresses = 50000;
constexpr int kPositions = 5000;
// Seconds of the latest raw run. The raw benchmarks write these two and the takeover benchmarks
// divide by them, so a raw benchmark has to run before its partner; while the value is still 0 the
// partner leaves x_raw out.
double gRawTransferSeconds = 0;
double gRawTakeoverSeconds = 0;

// An empty ERP database in its own temporary folder, which QTemporaryDir deletes together with the
// object. Each iteration builds a new one, so no run meets rows of an earlier run. Declare it
// before the connection that uses it: locals are destroyed in reverse order, so the connection
// goes before the folder.
struct TakeoverDatabase {
    QTemporaryDir dir;
    QString path;
    TakeoverDatabase() {
        // SQLite creates a missing database file but not a missing folder, so the folder has to
        // exist first.
        QDir(dir.path()).mkpath(QStringLiteral("db"));
        path = dir.path() + QStringLiteral("/db/zuvore3.add");
        qz::schema::createErpDatabase(path);
    }
};

// The old program's files that both takeovers read, generated into two subfolders of one temporary
// folder. The accessors return the paths with a trailing slash because callers append file names
// directly, as in kund() + "KUND.DBF".
struct TakeoverFiles {
    QTemporaryDir dir;
    TakeoverFiles() {
        qz::takeover::samples::writeKundFile(dir.path() + QStringLiteral("/kund"), kAddresses);
        qz::takeover::samples::writeVrax2Tables(dir.path() + QStringLiteral("/vrax2"), kPositions);
    }
    QString kund() const { return dir.path() + QStringLiteral("/kund/"); }
    QString vrax2() const { return dir.path() + QStringLiteral("/vrax2/"); }
};

// The files are generated on the first call and then shared by the benchmarks, so they stay the
// same throughout the run; the static object removes its folder at program exit.
TakeoverFiles& files() {
    static TakeoverFiles f;
    return f;
}

// The steady clock is not moved by changes of the system time, so a difference cannot turn
// negative.
double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// SQLITE_TRANSIENT makes SQLite take its own copy, which is needed because b dies when this
// function returns. The length is in UTF-8 bytes, not characters: "Müller" has 6 characters but 7
// bytes.
void bindText(sqlite3_stmt* st, int i, const QString& s) {
    const QByteArray b = s.toUtf8();
    sqlite3_bind_text(st, i, b.constData(), int(b.size()), SQLITE_TRANSIENT);
}

void BM_RawSqlite_Addresses(benchmark::State& state) {
    // The rows the transfer writes, made before the clock starts.
    const qz::legacy::DbfTable t(files().kund() + QStringLiteral("KUND.DBF"));
    using qz::takeover::KundImport;
    // Layout of a row, which the bindings below rely on: 0 to 11 are the dBASE fields in the order
    // of the list (0 COD, 9 TEM, 10 TFX, 11 DKT), 12 is the info text and 13 the two phone texts
    // joined. Adding a field in the middle shifts every later index.
    std::vector<std::vector<QString>> rows;
    for (int r = 0; r < t.recordCount(); ++r) {
        std::vector<QString> v;
        for (const char* f :
             {"COD", "FI1", "FI2", "LND", "NAM", "FI3", "STR", "PLZ", "ORT", "TEM", "TFX", "DKT"})
            v.push_back(KundImport::lesen(t, r, QString::fromLatin1(f)));
        v.push_back(KundImport::infoText(t, r));
        v.push_back(KundImport::AddPhone(t, r, QStringLiteral("TEL")) +
                    KundImport::AddPhone(t, r, QStringLiteral("TEV")));
        rows.push_back(std::move(v));
    }
    for (auto _ : state) {
        TakeoverDatabase db;
        sqlite3* h = qz::bench::openRaw(db.path);
        // The schema is created and the file opened before the clock starts; preparing the
        // statements counts.
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* deb = nullptr;
        qz::bench::check(
            sqlite3_prepare_v2(h,
                               "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_ZZIEL, K_NAME, K_NAME1, K_LAND, "
                               "K_AP, K_STRASSE, K_STRASSE2, K_PLZ, K_ORT, K_INFO, K_EMAIL, K_USTID, SAG, "
                               "SAB, SEM, SFF, SFZ, SAGENT, SGESPERRT, MWST, K_TEL, K_FAX) VALUES (?, ?, 30, "
                               "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '', 1, 1, 1, 1, 1, 1, 0, 1, ?, ?)",
                               -1, &ins, nullptr),
            h);
        qz::bench::check(sqlite3_prepare_v2(h,
                                            "INSERT INTO KD_DEB (K_NUMMER, K_KURZ, DEBITOR) VALUES (?, ?, ?)",
                                            -1, &deb, nullptr),
                         h);
        // Without an explicit transaction every insert would commit on its own, and the commits
        // would dominate the time.
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        int k = 1;
        for (const auto& v : rows) {
            // Addresses are numbered from 1 in file order, and the debtor row below reuses the
            // same k to belong to its address.
            sqlite3_bind_int(ins, 1, k);
            bindText(ins, 2, v[0].toLower());
            // Fields 1 to 8 go to parameters 3 to 10, K_NAME to K_ORT. The constant 30 for K_ZZIEL
            // takes no parameter number, so FI1 (index 1) lands on parameter 3 and ORT (index 8)
            // on parameter 10. From there on the order differs from the row's, hence the single
            // bindings.
            for (int i = 1; i <= 8; ++i)
                bindText(ins, 2 + i, v[size_t(i)]);
            bindText(ins, 11, v[12]);
            bindText(ins, 12, v[9]);
            bindText(ins, 13, v[13]);
            bindText(ins, 14, v[10]);
            qz::bench::check(sqlite3_step(ins), h);
            // A stepped statement must be reset before its parameters can be bound again. The old
            // bindings survive the reset, but each turn binds all 14 anew.
            sqlite3_reset(ins);
            // Only addresses with a DKT value get a debtor row, so KD_DEB may end up with fewer
            // rows than ADRESSEN.
            if (!v[11].isEmpty()) {
                sqlite3_bind_int(deb, 1, k);
                bindText(deb, 2, v[0].toLower());
                bindText(deb, 3, v[11]);
                qz::bench::check(sqlite3_step(deb), h);
                sqlite3_reset(deb);
            }
            ++k;
        }
        // The commit belongs to the measured time because that is where the transaction is made
        // durable. The statements are finalized before sqlite3_close, which refuses to close a
        // connection that still has open statements.
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
        sqlite3_finalize(deb);
        const double seconds = since(start);
        sqlite3_close(h);
        gRawTransferSeconds = seconds;
        state.SetIterationTime(seconds);
    }
}

// The clock covers opening and decoding KUND.DBF as well as storing it. The raw side decodes its
// rows before its clock starts, so x_raw also contains the cost of reading the old file.
void BM_KundTransfer(benchmark::State& state) {
    for (auto _ : state) {
        TakeoverDatabase db;
        tqzAdsConnection con;
        con.setConnectPath(db.path);
        con.setLoginPrompt(false);
        const auto start = std::chrono::steady_clock::now();
        qz::takeover::KundImport import;
        import.setImportFolder(files().kund());
        import.openFile();
        const auto counts = import.transfer(con, {});
        const double seconds = since(start);
        // A run that lost rows would look faster than it is, so it is reported as an error.
        if (counts.posted != kAddresses) state.SkipWithError("not every address was stored");
        state.SetIterationTime(seconds);
        state.counters["rows_per_s"] = benchmark::Counter(counts.posted / seconds);
        if (gRawTransferSeconds > 0)
            state.counters["x_raw"] = benchmark::Counter(seconds / gRawTransferSeconds);
    }
}

void BM_RawSqlite_Orders(benchmark::State& state) {
    for (auto _ : state) {
        TakeoverDatabase db;
        sqlite3* h = qz::bench::openRaw(db.path);
        const auto start = std::chrono::steady_clock::now();
        // Order of the statements: 0 position, 1 cost, 2 revenue, 3 shipment line, 4 dangerous
        // goods. Everything but the position number is a literal. Statement 0 has three parameters
        // (A_POS, RENO, A_ROLLKARTE), the others one.
        const char* sql[] = {"INSERT INTO POSITIONEN (A_POS, A_AG, A_AB_NAME1, A_AB_ORT, A_EM_NAME1, "
                             "A_EM_ORT, A_EM_LAND, A_FZ, A_FF, RENO, "
                             "A_LADEDATE, A_ZOLLAMT, A_ROLLKARTE, STATUS, MODUL, S_SRE, S_SGU, S_SBU, "
                             "OESTATUS, NAPNAME, A_EKDM, A_VKDM, "
                             "KGB, KGN, LDM, QBM, COLLI, PALETTEN, G_FLL, G_VLL) VALUES (?, 1001, 'Müller "
                             "Spedition', 'München', "
                             "'Bäcker KG', 'Gießen', 'D', 1001, 1002, ?, 46000, 'Hamburg-Waltershof', ?, 0, "
                             "0, 0, 0, 0, 0, '', 130.46, "
                             "280, 820.5, 800, 1.2, 0, 4, 2, 0, 0)",
                             "INSERT INTO POSFF (A_POS, FF, GUNO, TEXT, BETRAG, STATUS, STCODE) VALUES (?, "
                             "1002, 'G1', 'Frachtkosten', "
                             "120.456, 2, 1)",
                             "INSERT INTO POSFZ (A_POS, FZ, RENO, STATUS, TEXT, BETRAG, STCODE) VALUES (?, "
                             "1001, 'R', 1, 'Fracht gem. "
                             "Vereinbarung', 250, 2)",
                             "INSERT INTO POSSDGD (A_POS, MARK, ANCOL, VPCOL, ANPAL, VPPAL, INHALT, KGB, "
                             "KGN, LDM, QBM) VALUES (?, 'A1', 4, "
                             "'KT', 2, 'EP', 'Maschinenteile', 820.5, 800, 1.2, 0)",
                             "INSERT INTO POSADR (A_POS, ANCOL, VPCOL, KLASSE, UNNO, BEZEICHNUNG, KG) VALUES "
                             "(?, '1', 'KT', '3', '1202', "
                             "'Dieselkraftstoff', 20)"};
        // The size must match the number of statements in sql, as the loop below indexes both.
        std::vector<sqlite3_stmt*> st(5, nullptr);
        for (size_t i = 0; i < st.size(); ++i)
            qz::bench::check(sqlite3_prepare_v2(h, sql[i], -1, &st[i], nullptr), h);
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        // Binds the position number to the first `texts` parameters, executes the insert and
        // resets the statement for its next use.
        auto run = [&](sqlite3_stmt* s, const QString& aPos, int texts) {
            for (int i = 1; i <= texts; ++i)
                bindText(s, i, aPos);
            qz::bench::check(sqlite3_step(s), h);
            sqlite3_reset(s);
        };
        for (int p = 0; p < kPositions; ++p) {
            // "26" and a five-digit number padded with zeros: p = 0 gives 2600001, p = 4999 gives
            // 2605000.
            const QString aPos = QStringLiteral("26%1").arg(p + 1, 5, 10, QLatin1Char('0'));
            run(st[0], aPos, 3);
            // Every position gets two costs and two revenues. Two of three positions also get a
            // shipment line and a dangerous goods line: p = 0 and 1 do, p = 2 does not. That makes
            // 3,334 of each and 31,668 rows in total.
            run(st[1], aPos, 1);
            run(st[1], aPos, 1);
            run(st[2], aPos, 1);
            run(st[2], aPos, 1);
            if (p % 3 != 2) {
                run(st[3], aPos, 1);
                run(st[4], aPos, 1);
            }
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        for (sqlite3_stmt* s : st)
            sqlite3_finalize(s);
        const double seconds = since(start);
        sqlite3_close(h);
        gRawTakeoverSeconds = seconds;
        state.SetIterationTime(seconds);
    }
}

void BM_Vrax2OrderTakeover(benchmark::State& state) {
    // Answers every message with its default result, so that no dialog waits for a user in the
    // middle of a measurement. The handler stays installed after this benchmark.
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest& r) { return r.defaultResult; });
    for (auto _ : state) {
        TakeoverDatabase db;
        tqzAdsConnection con;
        con.setConnectPath(db.path);
        con.setLoginPrompt(false);
        qz::takeover::Vrax2Options o;
        o.wkunden = o.wlander = o.wvpcodes = o.wtarife = o.wincoterms = o.wzollamter = o.wwahrungen = o.wlkw =
            false;
        o.vOK = false;
        // Calling files() here, before the clock starts, keeps the generation of the sample tables
        // out of the measured time.
        qz::takeover::Vrax2Takeover takeover(con, files().vrax2());
        const auto start = std::chrono::steady_clock::now();
        const bool ok = takeover.run(o);
        const double seconds = since(start);
        // Success alone is not enough: the count must match too, otherwise the ratio would compare
        // different amounts of work.
        if (!ok || takeover.positionsCopied() != kPositions)
            state.SkipWithError(("the takeover failed: " + takeover.lastError()).toStdString().c_str());
        state.SetIterationTime(seconds);
        state.counters["positions_per_s"] = benchmark::Counter(kPositions / seconds);
        if (gRawTakeoverSeconds > 0)
            state.counters["x_raw"] = benchmark::Counter(seconds / gRawTakeoverSeconds);
    }
}

// The part of the takeover that reads the old orders: the three Paradox tables opened whole.
void BM_ParadoxReadOrders(benchmark::State& state) {
    // Without a manual time the whole loop body counts, including the construction and destruction
    // of the three tables.
    for (auto _ : state) {
        int rows = 0;
        for (const char* name : {"POSITIONEN.DB", "POSFF.DB", "UABRECHNUNG.DB"}) {
            qz::legacy::ParadoxTable t;
            t.setDatabaseName(files().vrax2());
            t.setTableName(QString::fromLatin1(name));
            t.open();
            rows += t.recordCount();
        }
        benchmark::DoNotOptimize(rows);
    }
}

} // namespace

// Benchmarks run in the order of registration, so each raw one stands before the takeover that
// divides by its time. UseManualTime makes the library take the seconds passed to
// SetIterationTime, which leaves out creating the database.
BENCHMARK(BM_RawSqlite_Addresses)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KundTransfer)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawSqlite_Orders)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Vrax2OrderTakeover)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParadoxReadOrders)->Unit(benchmark::kMillisecond);
