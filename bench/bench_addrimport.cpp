// The address import run over 100,000 generated rows (number mode, new addresses, two
// categories), without scripts and with a small row script, against the same rows written with
// raw sqlite3 prepared statements in one transaction, on a connection set up like ours. The raw
// baseline and the import take turns on one core (raw, ours, raw, ours, ...: QZ_ROUNDS rounds,
// default 5); each round's two runs see the same state of a shared machine, so the ratio is
// taken round by round: each import benchmark reports the median of the rounds' ratios (x_raw,
// ours / raw), the median times of both sides (rows/s of ours, raw_ms) and, beside them, the
// ratio of the two sides' best runs (x_best).
//
// Then a 20,000-row import file as a user runs it: loaded by the wizard and imported without the
// form, and the same through the form (offscreen, tab 3 with its log shown), which reports its
// time relative to the form-free run (x_formfree; the goal is at most 1.25).
#include "addrimport/Unit1.h"
#include "addrimport/kdi_import_run.h"
#include "addrimport/kdi_wizard.h"
#include "bench/bench_support.h"

#include "foundation/erpsettingsunit.h"
#include "foundation/qzAdsTable.h"
#include "platform/db/collation.h"
#include "platform/db/sqlite_functions.h"
#include "platform/memtable/mem_table.h"
#include "platform/ui/message_dialog.h"
#include "schema/erp_schema.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QTabWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

// The raw baseline and the import runs share one core for the whole program.
const qz::bench::OnThisCore kOneCore;

constexpr int kRows = 100000;
// Runs of each side in a comparison (QZ_ROUNDS, default 5).
int rounds() {
    const int n = qEnvironmentVariableIntValue("QZ_ROUNDS");
    return n > 0 ? n : 5;
}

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

// The raw baseline: kRows rows in one transaction; returns its time in seconds.
double rawRun() {
    Database db;
    // Our functions and collation, as every connection of ours has them (the schema's
    // case-insensitive columns need QZ_NOCASE).
    sqlite3* h = qz::bench::openRaw(db.path);
    const auto start = std::chrono::steady_clock::now();
    sqlite3_stmt* ins = nullptr;
    sqlite3_stmt* kat = nullptr;
    sqlite3_prepare_v2(
        h, "INSERT INTO ADRESSEN (K_NUMMER, K_KURZ, K_NAME, K_ORT, NL, SGESPERRT) VALUES (?,?,?,?,1,0)", -1,
        &ins, nullptr);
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
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    sqlite3_close(h);
    return seconds;
}

void BM_RawSqlite(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = rawRun();
        state.SetIterationTime(seconds);
        state.counters["rows_per_s"] = benchmark::Counter(kRows / seconds);
    }
}

// One import run of kRows rows with this row script; returns its time in seconds, or a negative
// value with the reason in error.
double importRun(const QString& rowScript, std::string& error) {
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
    qz::addrimport::KdiImportRun run(&con, &trigger, nullptr,
                                     qz::addrimport::KdiImportTables{&timport, &tfelder, nullptr, nullptr});
    qz::addrimport::KdiImportOptions o;
    o.kdkat[0] = o.kdkat[1] = true;
    o.myTrigger = rowScript;
    int lines = 0;
    run.onLog = [&lines](const QString&) { ++lines; };
    const auto start = std::chrono::steady_clock::now();
    const int stored = run.run(o);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (stored != kRows) {
        error = "import stopped: " + run.lastError().toStdString();
        return -1;
    }
    if (trigger.qzExceptionCount() > 0) {
        error = "the row script failed";
        return -1;
    }
    return seconds;
}

void runImport(benchmark::State& state, const QString& rowScript) {
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    };
    for (auto _ : state) {
        std::vector<double> raw, ours, ratios;
        for (int round = 0, n = rounds(); round < n; ++round) {
            const double r = rawRun();
            std::string error;
            const double o = importRun(rowScript, error);
            if (o < 0) {
                state.SkipWithError(error.c_str());
                return;
            }
            raw.push_back(r);
            ours.push_back(o);
            ratios.push_back(o / r);
        }
        const double oursMedian = median(ours);
        state.SetIterationTime(oursMedian);
        state.counters["rows_per_s"] = benchmark::Counter(kRows / oursMedian);
        state.counters["raw_ms"] = benchmark::Counter(median(raw) * 1000);
        state.counters["x_raw"] = benchmark::Counter(median(ratios));
        // The ratio of the two sides' best runs, as earlier versions of this benchmark gave it.
        state.counters["x_best"] =
            benchmark::Counter(*std::min_element(ours.begin(), ours.end()) / *std::min_element(raw.begin(), raw.end()));
    }
}

void BM_Import_NoScript(benchmark::State& state) {
    runImport(state, QString());
}
void BM_Import_RowScript(benchmark::State& state) {
    runImport(state, QStringLiteral("if timport.FieldByName('Ort').AsString = 'Köln' then\n"
                                    "  tadressen.FieldByName('K_INFO').AsString := 'Rheinland';"));
}

constexpr int kFileRows = 20000;
double gFormFreeSeconds = 0; // the form-free run of the import file

void ensureApplication() {
    if (QApplication::instance()) return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "bench_addrimport";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

// A private registry with the active configuration on a fresh ERP database, and an import file
// of kFileRows rows (Windows-1252, nine columns as the demo sample has them).
class Installation {
public:
    Installation() {
        saved_ = {{"QZ_REGISTRY_DIR", qgetenv("QZ_REGISTRY_DIR")},
                  {"XDG_CONFIG_HOME", qgetenv("XDG_CONFIG_HOME")}};
        qputenv("QZ_REGISTRY_DIR", QFile::encodeName(dir_.path() + QStringLiteral("/registry")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir_.path() + QStringLiteral("/config")));
        const QString root = dir_.path() + QStringLiteral("/QZROOT/");
        QDir().mkpath(root + QStringLiteral("db"));
        qz::schema::createErpDatabase(root + QStringLiteral("db/zuvore3.add"));
        tqzERPsettings s;
        __qzerp_config c;
        c.id = 0;
        c.name = QStringLiteral("bench");
        c.qzroot = root;
        c.stdADS_LOCAL = true;
        s.config_write(c);
        s.config_setactive(c.name);

        file = dir_.path() + QStringLiteral("/adressen.txt");
        QByteArray data = "\"K_NUMMER\";\"K_KURZ\";\"K_NAME\";\"K_STRASSE\";\"K_LAND\";\"K_PLZ\";\"K_ORT\";"
                          "\"K_TEL\";\"K_EMAIL\"\r\n";
        for (int i = 1; i <= kFileRows; ++i) {
            const QByteArray n = QByteArray::number(i);
            data += "\"" + n + "\";\"KD" + n + "\";\"Spedition M\xFCller " + n +
                    " GmbH\";\"Hauptstra\xDF"
                    "e " +
                    n + "\";\"DE\";\"80331\";\"M\xFCnchen\";\"089 " + n + "\";\"info" + n +
                    "@example.com\"\r\n";
        }
        QFile f(file);
        f.open(QIODevice::WriteOnly);
        f.write(data);
    }
    ~Installation() {
        for (const auto& [name, value] : saved_) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    QString file;

private:
    QTemporaryDir dir_;
    QList<QPair<const char*, QByteArray>> saved_;
};

void reportFile(benchmark::State& state, double seconds) {
    state.SetIterationTime(seconds);
    state.counters["rows_per_s"] = benchmark::Counter(kFileRows / seconds);
    if (gFormFreeSeconds > 0) state.counters["x_formfree"] = benchmark::Counter(seconds / gFormFreeSeconds);
}

void BM_ImportFile_FormFree(benchmark::State& state) {
    ensureApplication();
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest&) { return int(qz::ui::mrOk); });
    for (auto _ : state) {
        Installation inst;
        qz::rtl::Component form;
        form.setName(QStringLiteral("Form1"));
        qz::addrimport::KdiWizard wizard(&form);
        if (!wizard.start()) {
            state.SkipWithError("no database");
            return;
        }
        wizard.options().fAsANSI = true;
        wizard.loadFile(inst.file);
        qz::addrimport::KdiImportRun run(wizard.QZKDIADSDB(), wizard.qzTrigger(), &form, wizard.runTables());
        int lines = 0;
        run.onLog = [&lines](const QString&) { ++lines; };
        const auto start = std::chrono::steady_clock::now();
        const int stored = run.run(wizard.options().run);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (stored != kFileRows)
            state.SkipWithError(("import stopped: " + run.lastError().toStdString()).c_str());
        gFormFreeSeconds = seconds;
        reportFile(state, seconds);
    }
}

void BM_ImportFile_Form(benchmark::State& state) {
    ensureApplication();
    qz::ui::setMessageHandler([](const qz::ui::MessageRequest& r) {
        return r.type == qz::ui::MsgDlgType::Confirmation ? int(qz::ui::mrYes) : int(qz::ui::mrOk);
    });
    for (auto _ : state) {
        Installation inst;
        TForm1 form;
        form.resize(900, 640);
        form.fAsANSI->setChecked(true);
        form.chooseImportFile = [&inst] { return inst.file; };
        form.fsBitBtn1Click();
        form.cPAGE->setCurrentWidget(form.tabSTART);
        form.show();
        QCoreApplication::processEvents();
        const auto start = std::chrono::steady_clock::now();
        form.bStartClick();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto& counts = form.importRun().counts();
        if (counts.created != kFileRows)
            state.SkipWithError(("import stopped: " + form.importRun().lastError().toStdString()).c_str());
        form.hide();
        reportFile(state, seconds);
    }
}

} // namespace

BENCHMARK(BM_RawSqlite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_NoScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Import_RowScript)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFile_FormFree)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportFile_Form)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
