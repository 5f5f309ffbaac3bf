// A script form laid out by the form builders: 100 unbound text edits placed with
// "qztf_textfeld" and a popup menu of 100 item lines built by "qztf_popupmenu", next to the same
// edits and menu items made, named and placed directly in C++ (the unique-name rule included).
// Both report forms per second; the program prints the ratio (direct over script: the cost of
// the script run, its compilation and the builders' argument handling) at the end.
#include "foundation/qzForm.h"
#include "foundation/qzTriggerMenuItem.h"
#include "foundation/ztools_strings.h"
#include "platform/ui/editors.h"
#include "platform/ui/form_component.h"
#include "trigger/zqzERPTriggerSystem.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

constexpr int kEdits = 100;

double& formRate(bool script) {
    static double rates[2] = {0, 0};
    return rates[script ? 1 : 0];
}

void recordForms(benchmark::State& state, const QElapsedTimer& clock, bool script) {
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    const double perSecond = seconds > 0 ? double(state.iterations()) / seconds : 0;
    state.counters["forms_per_s"] = perSecond;
    formRate(script) = perSecond;
}

const char* const kFormScript = R"(
var i: Integer; l: TStringList;
begin
  for i := 1 to 100 do
    qztf_textfeld(nil, 'feld ' + IntToStr(i), Form, i * 3, 10, 120);
  l := TStringList.Create;
  for i := 1 to 100 do
    l.Add('Gruppe' + IntToStr(i mod 10) + '|Punkt ' + IntToStr(i) + '=Punkt ' + IntToStr(i) + '|Fn' + IntToStr(i));
  qztf_popupmenu(Form, 'pm', l, 0);
  l.Free;
end.)";

void benchScriptBuilders(benchmark::State& state) {
    TqzInterpreter in;
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        TqzForm form;
        in.qzStandardConstants_load(
            {{QStringLiteral("Form"), qz::rtl::Variant(static_cast<QObject*>(&form))}});
        in.engine().compile(QString::fromLatin1(kFormScript));
        in.engine().run();
        if (form.component()->componentCount() != kEdits + 1)
            state.SkipWithError("the script built something else");
    }
    recordForms(state, clock, true);
}

void benchDirectWidgets(benchmark::State& state) {
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        TqzForm form;
        for (int i = 1; i <= kEdits; ++i) {
            auto* e = new qz::ui::TextEdit(form.component());
            e->component()->setName(
                qzUniqueComponentName(form.component(), QStringLiteral("feld %1").arg(i)));
            e->setParent(&form);
            e->setGeometry(10, i * 3, 120, e->sizeHint().height());
            e->show();
        }
        auto* pm = new qz::ui::PopupMenu(form.component());
        pm->setName(QStringLiteral("pm"));
        for (int i = 1; i <= kEdits; ++i) {
            auto* item = new tqzTriggerMenuItem(pm);
            item->setCaption(QStringLiteral("Punkt %1").arg(i));
            item->fGlobalFunction = true;
            item->fGlobalFunctionname = QStringLiteral("Fn%1").arg(i);
            item->setName(qzUniqueComponentName(form.component(), QStringLiteral("pm_Punkt_%1").arg(i)));
            pm->Add(item);
        }
        benchmark::DoNotOptimize(form.component()->componentCount());
    }
    recordForms(state, clock, false);
}

BENCHMARK(benchDirectWidgets)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(benchScriptBuilders)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double direct = formRate(false);
    const double script = formRate(true);
    if (direct > 0 && script > 0)
        std::printf("\nscript builders %.0f forms/s, direct widgets %.0f forms/s, ratio %.2f\n", script,
                    direct, direct / script);
    return 0;
}
