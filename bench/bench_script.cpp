// The script engine against Lua 5.4 on the same programs: recursive fib(27), a loop of
// 10 million integer steps, a text built from 100,000 characters (in Lua with table.concat, the
// idiom a Lua user writes), 100,000 items through the string routines (Copy, Pos, UpperCase,
// IntToStr, Format against string.sub, string.find, string.upper, tostring, string.format),
// 1 million calls of a small function, and a dynamic array grown one element at a time by
// SetLength to N elements and summed (against a Lua table filled by index), for each N in
// QZ_ELEMENTS (a comma-separated list, default 10000,100000,1000000,10000000).
// Lua runs as a process (lua5.4) and times its own work with os.clock(), so its start-up does
// not count; our engine runs in-process, timed by the thread's CPU clock. The two take turns on
// one core, a run of ours then a run of Lua's in each iteration, so that both see the same state
// of a shared machine (its cores change speed with the load around them); each side counts its
// best run. Each side's peak memory is the high-water mark of its resident set during a run less
// the resident set at the run's start (read from /proc), the largest over the runs. Each
// benchmark reports lua_ms, ratio (ours / Lua) and the peaks as counters, and the program prints
// the ratios at the end.
#include "bench/bench_measure.h"
#include "bench/bench_support.h"
#include "platform/script/interpreter.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using qz::script::Interpreter;
using qz::script::Variant;

struct Program {
    std::string name;
    std::string pascal; // a unit with function Run
    std::string lua;    // calls done(<seconds>, <result>)
};

const Program kFixed[] = {
    {"fib27",
     "function fib(n: Integer): Integer;\n"
     "begin\n"
     "  if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2);\n"
     "end;\n"
     "function Run: Integer; begin Result := fib(27); end;\n",
     "local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end\n"
     "local t = os.clock(); local r = fib(27)\n"
     "done(os.clock() - t, r)\n"},
    {"loop10m",
     "function Run: Integer;\n"
     "var i, s: Integer;\n"
     "begin\n"
     "  s := 0;\n"
     "  for i := 1 to 10000000 do\n"
     "  begin\n"
     "    s := s + i mod 10;\n"
     "    if s >= 997 then s := s - 997;\n"
     "  end;\n"
     "  Result := s;\n"
     "end;\n",
     "local t = os.clock(); local s = 0\n"
     "for i = 1, 10000000 do s = s + i % 10; if s >= 997 then s = s - 997 end end\n"
     "done(os.clock() - t, s)\n"},
    {"string100k",
     "function Run: Integer;\n"
     "var i: Integer; s: string;\n"
     "begin\n"
     "  s := '';\n"
     "  for i := 1 to 100000 do s := s + Chr(65 + i mod 26);\n"
     "  Result := Length(s);\n"
     "end;\n",
     "local t = os.clock(); local parts = {}\n"
     "for i = 1, 100000 do parts[#parts + 1] = string.char(65 + i % 26) end\n"
     "local s = table.concat(parts)\n"
     "done(os.clock() - t, #s)\n"},
    {"strfuncs100k",
     "function Run: Integer;\n"
     "var i, n: Integer; s, t: string;\n"
     "begin\n"
     "  n := 0;\n"
     "  for i := 1 to 100000 do\n"
     "  begin\n"
     "    s := 'Spedition ' + IntToStr(i) + ' GmbH';\n"
     "    t := UpperCase(Copy(s, 1, 12));\n"
     "    if Pos('GMBH', UpperCase(s)) > 0 then n := n + 1;\n"
     "    t := Format('%s-%d', [t, i mod 100]);\n"
     "    n := n + Length(t);\n"
     "  end;\n"
     "  Result := n;\n"
     "end;\n",
     "local t0 = os.clock(); local n = 0\n"
     "for i = 1, 100000 do\n"
     "  local s = 'Spedition ' .. tostring(i) .. ' GmbH'\n"
     "  local t = string.upper(string.sub(s, 1, 12))\n"
     "  if string.find(string.upper(s), 'GMBH', 1, true) then n = n + 1 end\n"
     "  t = string.format('%s-%d', t, i % 100)\n"
     "  n = n + #t\n"
     "end\n"
     "done(os.clock() - t0, n)\n"},
    {"calls1m",
     "function Add(a, b: Integer): Integer; begin Result := a + b; end;\n"
     "function Run: Integer;\n"
     "var i, s: Integer;\n"
     "begin\n"
     "  s := 0;\n"
     "  for i := 1 to 1000000 do s := Add(s, i) mod 997;\n"
     "  Result := s;\n"
     "end;\n",
     "local function add(a, b) return a + b end\n"
     "local t = os.clock(); local s = 0\n"
     "for i = 1, 1000000 do s = add(s, i) % 997 end\n"
     "done(os.clock() - t, s)\n"},
};

// Ends each Lua program: its time, its result and its peak memory in kB (the high-water mark
// of the resident set less the resident set at its start).
const char* const kLuaPrelude =
    "local function kb(key)\n"
    "  local f = io.open('/proc/self/status'); local s = f:read('a'); f:close()\n"
    "  return tonumber(s:match(key .. ':%s*(%d+)')) or 0\n"
    "end\n"
    "local rss0 = kb('VmRSS')\n"
    "local function done(seconds, result)\n"
    "  io.write(string.format('%.6f %d %d\\n', seconds, result, kb('VmHWM') - rss0))\n"
    "end\n";

// SetLength(a, i) growing the array one element at a time to n elements, then summed.
Program arrayProgram(qint64 n) {
    const std::string count = std::to_string(n);
    return {"array" + count,
            "function Run: Int64;\n"
            "var a: array of Integer; i: Integer; s: Int64;\n"
            "begin\n"
            "  for i := 1 to " +
                count +
                " do\n"
                "  begin\n"
                "    SetLength(a, i);\n"
                "    a[i - 1] := i;\n"
                "  end;\n"
                "  s := 0;\n"
                "  for i := 0 to " +
                count +
                " - 1 do s := s + a[i];\n"
                "  Result := s;\n"
                "end;\n",
            "local t = os.clock(); local a = {}\n"
            "for i = 1, " +
                count +
                " do a[i] = i end\n"
                "local s = 0\n"
                "for i = 1, " +
                count +
                " do s = s + a[i] end\n"
                "done(os.clock() - t, s)\n"};
}

// The fixed programs and one array program for each size in QZ_ELEMENTS.
const std::vector<Program>& programs() {
    static const std::vector<Program> all = [] {
        std::vector<Program> v(std::begin(kFixed), std::end(kFixed));
        QString sizes = qEnvironmentVariable("QZ_ELEMENTS").trimmed();
        if (sizes.isEmpty()) sizes = QStringLiteral("10000,100000,1000000,10000000");
        for (const QString& item : sizes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            bool ok = false;
            const qint64 n = item.trimmed().toLongLong(&ok);
            if (!ok || n < 1) {
                std::fprintf(stderr, "QZ_ELEMENTS: '%s' is not a count of elements\n", qPrintable(item));
                std::exit(2);
            }
            v.push_back(arrayProgram(n));
        }
        return v;
    }();
    return all;
}

// A figure of this process from /proc/self/status, in kB (VmRSS, VmHWM).
qint64 statusKb(const char* key) { return qz::bench::procStatusBytes(key) / 1024; }

struct Figures {
    double seconds = -1; // best run
    qint64 peakKb = -1;  // largest peak over the runs
};
std::map<std::string, Figures>& ours() {
    static std::map<std::string, Figures> m;
    return m;
}
std::map<std::string, Figures>& luas() {
    static std::map<std::string, Figures> m;
    return m;
}
// The programs' results, to see that both computed the same.
std::map<std::string, std::string>& results() {
    static std::map<std::string, std::string> m;
    return m;
}

// CPU time of this thread: comparable with Lua's os.clock() on a busy machine.
double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void keep(Figures& fig, double seconds, qint64 peakKb) {
    if (seconds >= 0 && (fig.seconds < 0 || seconds < fig.seconds)) fig.seconds = seconds;
    if (peakKb > fig.peakKb) fig.peakKb = peakKb;
}

// One Lua program as a process: its own time of one run in seconds and its peak in kB; a
// negative time when lua5.4 cannot be run (then it is not tried again).
class LuaRun {
public:
    explicit LuaRun(const Program& p) : p_(p) {
        QFile f(dir_.filePath(QStringLiteral("bench.lua")));
        const std::string text = std::string(kLuaPrelude) + p.lua;
        if (f.open(QIODevice::WriteOnly) && f.write(text.data(), qint64(text.size())) >= 0)
            file_ = f.fileName();
    }
    std::pair<double, qint64> once() {
        if (file_.isEmpty()) return {-1, -1};
        QProcess lua;
        lua.start(QStringLiteral("lua5.4"), {file_});
        if (!lua.waitForFinished(600000) || lua.exitCode() != 0) {
            file_.clear();
            return {-1, -1};
        }
        const QStringList out =
            QString::fromUtf8(lua.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        results()[p_.name + ".lua"] = out.value(1).toStdString();
        return {out.value(0).toDouble(), out.value(2).toLongLong()};
    }

private:
    const Program& p_;
    QTemporaryDir dir_;
    QString file_;
};

void benchProgram(benchmark::State& state, const Program* p) {
    const qz::bench::OnThisCore core;
    Interpreter in;
    in.compile(QStringLiteral("unit Bench;\n") + QString::fromStdString(p->pascal) +
               QStringLiteral("end.\n"));
    LuaRun lua(*p);
    Figures mine, theirs;
    for (auto _ : state) {
        const bool peaks = qz::bench::resetPeakMark();
        const qint64 rss0 = statusKb("VmRSS");
        const double t0 = cpuSeconds();
        Variant r = in.call(QStringLiteral("Run"));
        const double s = cpuSeconds() - t0;
        state.SetIterationTime(s);
        benchmark::DoNotOptimize(r);
        keep(mine, s, peaks ? statusKb("VmHWM") - rss0 : -1);
        results()[p->name] = r.toString().toStdString();
        const auto [l, lkb] = lua.once();
        if (l >= 0) keep(theirs, l, lkb);
    }
    keep(ours()[p->name], mine.seconds, mine.peakKb);
    Figures& lf = luas()[p->name];
    keep(lf, theirs.seconds, theirs.peakKb);
    state.counters["lua_ms"] = theirs.seconds * 1000;
    if (theirs.seconds > 0) state.counters["ratio"] = mine.seconds / theirs.seconds;
    state.counters["peak_mb"] = double(mine.peakKb) / 1024;
    state.counters["lua_peak_mb"] = double(theirs.peakKb) / 1024;
}

const bool kRegistered = [] {
    for (const Program& p : programs())
        benchmark::RegisterBenchmark(p.name.c_str(), benchProgram, &p)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(0.5)
            ->UseManualTime();
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nengine / Lua 5.4 (best runs; time ratio, and for the arrays the peak memory ratio):\n");
    for (const Program& p : programs()) {
        const auto mine = ours().find(p.name);
        const auto lua = luas().find(p.name);
        if (mine == ours().end() || lua == luas().end()) continue;
        const double ms = mine->second.seconds * 1000, mb = double(mine->second.peakKb) / 1024;
        if (lua->second.seconds <= 0) {
            std::printf("  %-14s %9.2f ms peak %5.0f MB   (lua5.4 not available)\n", p.name.c_str(), ms, mb);
            continue;
        }
        const double luaMb = double(lua->second.peakKb) / 1024;
        std::printf("  %-14s %9.2f ms peak %5.0f MB vs %9.2f ms peak %5.0f MB   ratio %.3g", p.name.c_str(),
                    ms, mb, lua->second.seconds * 1000, luaMb, ms / (lua->second.seconds * 1000));
        if (mine->second.peakKb >= 0 && lua->second.peakKb > 0 && luaMb >= 1)
            std::printf(" memory %.3g", mb / luaMb);
        std::printf("   (results %s / %s)\n", results()[p.name].c_str(), results()[p.name + ".lua"].c_str());
    }
    return 0;
}
