// Variant arithmetic and text conversion against the same work on plain double/qint64/QString,
// measured in the same run. After the table a summary prints each Variant/plain time ratio.
#include "platform/rtl/variant.h"

#include <QString>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using qz::rtl::Variant;

namespace {

// Values per iteration. Each benchmark multiplies its iterations by this for SetItemsProcessed, so
// the reported rate is per value and not per pass.
constexpr int kCount = 1024;

std::vector<Variant> variantInts() {
    std::vector<Variant> v;
    for (int i = 0; i < kCount; ++i)
        v.emplace_back(i);
    return v;
}

std::vector<Variant> variantDoubles() {
    std::vector<Variant> v;
    for (int i = 0; i < kCount; ++i)
        v.emplace_back(i * 0.5);
    return v;
}

// Integers and doubles alternating: every step mixes kinds.
std::vector<Variant> variantMixed() {
    // Even i gives a double and odd i an integer: 0.0, 1, 1.0, 3, 2.0, 5 and so on.
    std::vector<Variant> v;
    for (int i = 0; i < kCount; ++i)
        v.push_back(i % 2 ? Variant(i) : Variant(i * 0.5));
    return v;
}

void SumInts_Variant(benchmark::State& state) {
    // The values are built before the loop, so only the additions are timed and not the
    // construction of the operands.
    const std::vector<Variant> values = variantInts();
    for (auto _ : state) {
        Variant sum(0);
        for (const Variant& v : values)
            sum = sum + v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SumInts_Plain(benchmark::State& state) {
    std::vector<qint64> values;
    for (int i = 0; i < kCount; ++i)
        values.push_back(i);
    for (auto _ : state) {
        qint64 sum = 0;
        for (qint64 v : values) {
            sum += v;
            // Forces every intermediate sum to be produced. Without it the compiler could
            // vectorise the loop or reduce it, and the baseline would no longer add value by value
            // as the Variant loop does.
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SumDoubles_Variant(benchmark::State& state) {
    const std::vector<Variant> values = variantDoubles();
    for (auto _ : state) {
        // Starts as a double, so that no step of this benchmark mixes kinds; mixing is measured by
        // MixedArithmetic.
        Variant sum(0.0);
        for (const Variant& v : values)
            sum = sum + v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void SumDoubles_Plain(benchmark::State& state) {
    std::vector<double> values;
    for (int i = 0; i < kCount; ++i)
        values.push_back(i * 0.5);
    for (auto _ : state) {
        double sum = 0;
        for (double v : values) {
            sum += v;
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void MixedArithmetic_Variant(benchmark::State& state) {
    const std::vector<Variant> values = variantMixed();
    // Made once outside the loop, so its construction is not part of the measured arithmetic.
    const Variant two(2);
    for (auto _ : state) {
        // Each value goes through three operators: v * 2, the addition and the subtraction. The
        // net effect is to add v once, so the sum stays small while the kinds keep changing.
        Variant sum(0);
        for (const Variant& v : values)
            sum = sum + v * two - v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void MixedArithmetic_Plain(benchmark::State& state) {
    // The same numbers as in variantMixed(), but the integers are converted to double here, so
    // that the plain loop is pure double arithmetic without a check of kinds.
    std::vector<double> values;
    for (int i = 0; i < kCount; ++i)
        values.push_back(i % 2 ? double(i) : i * 0.5);
    for (auto _ : state) {
        double sum = 0;
        for (double v : values) {
            sum = sum + v * 2 - v;
            benchmark::DoNotOptimize(sum);
        }
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void IntStringRoundTrip_Variant(benchmark::State& state) {
    for (auto _ : state) {
        qint64 total = 0;
        for (int i = 0; i < kCount; ++i) {
            // Both directions are measured: an integer is turned into text, and a new Variant
            // holding that text is parsed back. The numbers run from 0 to 37,851, so the texts
            // have one to five digits.
            const Variant text(Variant(i * 37).toString());
            total += text.toInt();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void IntStringRoundTrip_Plain(benchmark::State& state) {
    for (auto _ : state) {
        qint64 total = 0;
        for (int i = 0; i < kCount; ++i) {
            const QString text = QString::number(i * 37);
            total += text.toInt();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void DoubleStringRoundTrip_Variant(benchmark::State& state) {
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kCount; ++i) {
            const Variant text(Variant(i * 0.25).toString());
            total += text.toDouble();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void DoubleStringRoundTrip_Plain(benchmark::State& state) {
    for (auto _ : state) {
        double total = 0;
        for (int i = 0; i < kCount; ++i) {
            // 15 significant digits are more than these values need: the largest is 1023 * 0.25 =
            // 255.75. Multiples of 0.25 are exact in binary, so the round trip loses nothing.
            const QString text = QString::number(i * 0.25, 'g', 15);
            total += text.toDouble();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// main() finds the partners by name: a benchmark called X_Variant needs one called X_Plain, or it
// gets no line in the summary.
BENCHMARK(SumInts_Variant);
BENCHMARK(SumInts_Plain);
BENCHMARK(SumDoubles_Variant);
BENCHMARK(SumDoubles_Plain);
BENCHMARK(MixedArithmetic_Variant);
BENCHMARK(MixedArithmetic_Plain);
BENCHMARK(IntStringRoundTrip_Variant);
BENCHMARK(IntStringRoundTrip_Plain);
BENCHMARK(DoubleStringRoundTrip_Variant);
BENCHMARK(DoubleStringRoundTrip_Plain);

// Remembers the time of every run so that main() can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Keeps only real runs that succeeded. Aggregates such as mean or median are skipped, and
        // with repetitions the last one overwrites the earlier ones.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    // Sorted by name, so the ratios are printed alphabetically and not in the order of the runs.
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Takes the place of the library's own console reporter; the usual table still appears because
    // ReportRuns passes the runs on to its base class.
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nVariant / plain time ratio:\n");
    for (const auto& [name, time] : reporter.times) {
        const auto pos = name.find("_Variant");
        if (pos == std::string::npos) continue;
        // "_Variant" has 8 characters, so pos + 8 is where any suffix begins, and it is kept. For
        // SumInts_Variant pos is 7, which gives SumInts_Plain.
        const auto plain = reporter.times.find(name.substr(0, pos) + "_Plain" + name.substr(pos + 8));
        // The partner is absent when a filter on the command line left it out or when it failed; a
        // time of zero cannot be divided by.
        if (plain == reporter.times.end() || plain->second <= 0) continue;
        std::printf("  %-24s %6.2f\n", name.substr(0, pos).c_str(), time / plain->second);
    }
    benchmark::Shutdown();
    return 0;
}
