// One trigger event fired 10,000 times against an SQLite ERP database with one small enabled
// script, next to the same script compiled and run 10,000 times directly by the engine (a fresh
// interpreter each time). The trigger system reads the event's rows with one prepared statement
// and keeps each row's compiled script while its text is unchanged. Both report runs per second;
// the program prints the ratio (engine runs/s over trigger runs/s: the cost of the table look-up,
// the interpreter host and the constants, less the compiles saved) at the end (goal <= 1.5).
#include "foundation/qzADSSQLfunctionContainer.h"
#include "platform/db/connection.h"
#include "schema/erp_schema.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace {

constexpr int kRuns = 10000;
const char* const kScript = "begin self.Tag := self.Tag + kunde; end.";

double& rate(bool trigger) {
    static double rates[2] = {0, 0};
    return rates[trigger ? 1 : 0];
}

void record(benchmark::State& state, const QElapsedTimer& clock, const qz::rtl::Component& form,
            bool trigger) {
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    if (form.tag() != state.iterations()) state.SkipWithError("the script did not run on every turn");
    const double perSecond = seconds > 0 ? double(state.iterations()) / seconds : 0;
    state.counters["runs_per_s"] = perSecond;
    rate(trigger) = perSecond;
}

void benchTriggerEvent(benchmark::State& state) {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("db"));
    const QString path = dir.path() + QStringLiteral("/db/zuvore3.add");
    qz::schema::createErpDatabase(path);
    tqzAdsConnection conn;
    conn.setConnectPath(path);
    conn.setLoginPrompt(false);
    conn.open();
    tqzERPTriggerSystem ts;
    ts.setADSConnection(&conn);
    ts.qzSQL()->RunQuery(
        QStringLiteral("INSERT INTO triggersystem (vmodul, vonfuncname, vsort, venabled, vscript) "
                       "VALUES (1, 'onbench', 1, 1, '") +
        QString::fromLatin1(kScript) + QStringLiteral("')"));
    qz::rtl::Component form;
    const c__TriggerConstants constants{{QStringLiteral("kunde"), qz::rtl::Variant(1)}};
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state)
        ts.Run_OnFunction(&form, 1, QStringLiteral("OnBench"), QString(), QString(), constants, {});
    record(state, clock, form, true);
}

void benchEngineDirect(benchmark::State& state) {
    qz::rtl::Component form;
    const auto library = TqzInterpreter::registerAdapters();
    const QString script = QString::fromLatin1(kScript);
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        qz::script::Interpreter in(library);
        in.setUnknownNameHook([&](const QString& name, qz::rtl::Variant& v) {
            if (name.compare(QStringLiteral("self"), Qt::CaseInsensitive) == 0)
                v = qz::rtl::Variant(&form);
            else if (name.compare(QStringLiteral("kunde"), Qt::CaseInsensitive) == 0)
                v = qz::rtl::Variant(1);
            else
                return false;
            return true;
        });
        in.compile(script);
        in.run();
    }
    record(state, clock, form, false);
}

BENCHMARK(benchEngineDirect)->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(benchTriggerEvent)->Iterations(kRuns)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double engine = rate(false);
    const double trigger = rate(true);
    if (engine > 0 && trigger > 0)
        std::printf("\ntrigger event %.0f runs/s, engine directly %.0f runs/s, ratio %.2f\n", trigger, engine,
                    engine / trigger);
    return 0;
}
