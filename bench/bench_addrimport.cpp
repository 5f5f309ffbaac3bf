// The address import run over 100,000 generated rows (number mode, new addresses, two
// categories), without scripts and with a small row script, against the same rows written with
// raw sqlite3 prepared statements in one transaction (measured first, in the same run). Each
// benchmark reports rows/s and its time relative to the raw baseline (x_raw).
#include "addrimport/kdi_import_run.h"

#include "foundation/qzAdsTable.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/message_dialog.h"
#include "schema/erp_schema.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <memory>

namespace {

constexpr int kRows = 100000;
double gRawSeconds = 0; // the baseline's time for kRows rows

QString nameOf(int i) {
    return QStringLiteral("Spedition Nummer %1 GmbH").arg(i);
}
QString kurzOf(int i) {
    return QStringLiteral("kd%1").arg(i);
}
QString ortOf(int i) {
    return i % 2 ? QStringLiteral("München") : QStringLiteral("Köln");
}

struct Database {
    QTemporaryDir dir;
    QString path;
    Database() {
        QDir(dir.path()).mkpath(QStringLiteral("db"));
        path = dir.path() + QStringLiteral("/db/zuvore3.add");
        qz::schema::createErpDatabase(path);
    }
};

void report(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = benchmark::Counter(kRows / seconds);
    if (gRawSeconds > 0) state.counters["x_raw"] = benchmark::Counter(seconds / gRawSeconds);
}

void BM_RawSqlite(benchmark::State& state) {
    for (auto _ : state) {
        Database db;
        sqlite3* h = nullptr;
        sqlite3_open(db.path.toUtf8().constData(), &h);
        sqlite3_exec(h, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
        const auto start = std::chrono::steady_clock::now();
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* kat = nullptr;
        sqlite3_prepare_v2(
            h, "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME, K_ORT, NL, SGESPERRT) VALUES (?,?,?,?,1,0)",
            -1, &ins, nullptr);
        sqlite3_prepare_v2(h, "INSERT INTO KDKAT (K_NUMMER, KATID, NL) VALUES (?,?,1)", -1, &kat, nullptr);
        sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
        for (int i = 1; i <= kRows; ++i) {
            const QByteArray kurz = kurzOf(i).toUtf8(), name = nameOf(i).toUtf8(), ort = ortOf(i).toUtf8();
            sqlite3_bind_int(ins, 1, i);
            sqlite3_bind_text(ins, 2, kurz.constData(), int(kurz.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(ins, 4, ort.constData(), int(ort.size()), SQLITE_TRANSIENT);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            for (int k = 1; k <= 2; ++k) {
                sqlite3_bind_int(kat, 1, i);
                sqlite3_bind_int(kat, 2, k);
                sqlite3_step(kat);
                sqlite3_reset(kat);
            }
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
        sqlite3_finalize(kat);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sqlite3_close(h);
        gRawSeconds = seconds;
        report(state, seconds);
    }
}

void runImport(benchmark::State& state, const QString& rowScript) {
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
    for (auto _ : state) {
        Database db;
        tqzAdsConnection con;
        con.setConnectPath(db.path);
        con.setLoginPrompt(false);
        con.open();
        qz::memtable::MemTable timport, tfelder;
        for (const char* c : {"Nummer", "Kurz", "Name", "Ort"})
            timport.fieldDefs().add(QString::fromLatin1(c), qz::db::FieldType::String, 128);
        timport.open();
        for (int i = 1; i <= kRows; ++i)
            timport.appendRecord({QString::number(i), kurzOf(i), nameOf(i), ortOf(i)});
        tfelder.fieldDefs().add(QStringLiteral("vziel"), qz::db::FieldType::String, 64);
        tfelder.fieldDefs().add(QStringLiteral("vquelle"), qz::db::FieldType::String, 64);
        tfelder.open();
        for (const auto& [t, s] :
             {std::pair{"K_NUMMER", "Nummer"}, {"K_KURZ", "Kurz"}, {"K_NAME", "Name"}, {"K_ORT", "Ort"}})
            tfelder.appendRecord({QString::fromLatin1(t), QString::fromLatin1(s)});
        tqzERPTriggerSystem trigger;
        trigger.setADSConnection(&con);
        qz::addrimport::KdiImportRun run(
            &con, &trigger, nullptr, qz::addrimport::KdiImportTables{&timport, &tfelder, nullptr, nullptr});
        qz::addrimport::KdiImportOptions o;
        o.kdkat[0] = o.kdkat[1] = true;
        o.myTrigger = rowScript;
        int lines = 0;
        run.onLog = [&lines](const QString&) { ++lines; };
        const auto start = std::chrono::steady_clock::now();
        const int stored = run.run(o);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stored != kRows)
            state.SkipWithError(("import stopped: " + run.lastError().toStdString()).c_str());
        if (trigger.qzExceptionCount() > 0) state.SkipWithError("the row script failed");
        report(state, seconds);
    }
}

void BM_Import_NoScript(benchmark::State& state) {
    runImport(state, QString());
}
void BM_Import_RowScript(benchmark::State& state) {
    runImport(state, QStringLiteral("if timport.FieldByName('Ort').AsString = 'Köln' then\n"
                                    "  tadressen.FieldByName('K_INFO').AsString := 'Rheinland';"));
}

} // namespace

BENCHMARK(BM_RawSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_NoScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_RowScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
