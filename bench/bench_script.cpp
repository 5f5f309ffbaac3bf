// The script engine against Lua 5.4 on the same five programs: recursive fib(27), a loop of
// 10 million integer steps, a text built from 100,000 characters (in Lua with table.concat, the
// idiom a Lua user writes), 100,000 items through the string routines (Copy, Pos, UpperCase,
// IntToStr, Format against string.sub, string.find, string.upper, tostring, string.format) and
// 1 million calls of a small function. Lua runs as a process (lua5.4) and times its own work with os.clock(),
// so its start-up does not count; our engine runs in-process, timed by the thread's CPU clock. The two take
// turns on one core, a run of ours then a run of Lua's in each iteration, so that both see the same state of
// a shared machine (its cores change speed with the load around them); each side counts its best run. Each
// benchmark reports lua_ms and ratio (ours / Lua) as counters, and the program prints the ratios at the end.
#include "bench/bench_support.h"
#include "platform/script/interpreter.h"

#include <benchmark/benchmark.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

namespace {

using qz::script::Interpreter;
using qz::script::Variant;

struct Program {
    const char* name;
    const char* pascal; // a unit with function Run
    const char* lua;    // prints "<seconds> <result>"
};

const Program kPrograms[] = {
    {"fib27",
     "function fib(n: Integer): Integer;\n"
     "begin\n"
     "  if n < 2 then Result := n else Result := fib(n - 1) + fib(n - 2);\n"
     "end;\n"
     "function Run: Integer; begin Result := fib(27); end;\n",
     "local function fib(n) if n < 2 then return n else return fib(n - 1) + fib(n - 2) end end\n"
     "local t = os.clock(); local r = fib(27)\n"
     "io.write(string.format('%.6f %d\\n', os.clock() - t, r))\n"},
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
     "io.write(string.format('%.6f %d\\n', os.clock() - t, s))\n"},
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
     "io.write(string.format('%.6f %d\\n', os.clock() - t, #s))\n"},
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
     "io.write(string.format('%.6f %d\\n', os.clock() - t0, n))\n"},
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
     "io.write(string.format('%.6f %d\\n', os.clock() - t, s))\n"},
};

std::map<std::string, double>& luaSeconds() {
    static std::map<std::string, double> m;
    return m;
}
std::map<std::string, double>& ourSeconds() {
    static std::map<std::string, double> m;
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

// One Lua program as a process: its own time of one run, in seconds; -1 when lua5.4 cannot be
// run (then it is not tried again).
class LuaRun {
public:
    explicit LuaRun(const Program& p) : p_(p) {
        QFile f(dir_.filePath(QStringLiteral("bench.lua")));
        if (f.open(QIODevice::WriteOnly) && f.write(p.lua) >= 0) file_ = f.fileName();
    }
    double once() {
        if (file_.isEmpty()) return -1;
        QProcess lua;
        lua.start(QStringLiteral("lua5.4"), {file_});
        if (!lua.waitForFinished(120000) || lua.exitCode() != 0) {
            file_.clear();
            return -1;
        }
        const QStringList out =
            QString::fromUtf8(lua.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
        results()[std::string(p_.name) + ".lua"] = out.value(1).toStdString();
        return out.value(0).toDouble();
    }

private:
    const Program& p_;
    QTemporaryDir dir_;
    QString file_;
};

void keepBest(std::map<std::string, double>& m, const char* name, double s) {
    if (s < 0) return;
    auto it = m.find(name);
    if (it == m.end() || s < it->second) m[name] = s;
}

void benchProgram(benchmark::State& state, const Program* p) {
    const qz::bench::OnThisCore core;
    Interpreter in;
    in.compile(QStringLiteral("unit Bench;\n") + QString::fromUtf8(p->pascal) + QStringLiteral("end.\n"));
    LuaRun lua(*p);
    double best = -1, bestLua = -1;
    for (auto _ : state) {
        const double t0 = cpuSeconds();
        Variant r = in.call(QStringLiteral("Run"));
        const double s = cpuSeconds() - t0;
        state.SetIterationTime(s);
        benchmark::DoNotOptimize(r);
        results()[p->name] = r.toString().toStdString();
        if (best < 0 || s < best) best = s;
        const double l = lua.once();
        if (l >= 0 && (bestLua < 0 || l < bestLua)) bestLua = l;
    }
    keepBest(ourSeconds(), p->name, best);
    keepBest(luaSeconds(), p->name, bestLua);
    if (bestLua < 0) luaSeconds().emplace(p->name, -1);
    state.counters["lua_ms"] = bestLua * 1000;
    if (bestLua > 0) state.counters["ratio"] = best / bestLua;
}

const bool kRegistered = [] {
    for (const Program& p : kPrograms)
        benchmark::RegisterBenchmark(p.name, benchProgram, &p)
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
    std::printf("\nengine / Lua 5.4 (best runs, goal <= 1.5):\n");
    for (const Program& p : kPrograms) {
        const auto ours = ourSeconds().find(p.name);
        const auto lua = luaSeconds().find(p.name);
        if (ours == ourSeconds().end() || lua == luaSeconds().end()) continue;
        if (lua->second <= 0)
            std::printf("  %-12s %8.2f ms   (lua5.4 not available)\n", p.name, ours->second * 1000);
        else
            std::printf("  %-12s %8.2f ms vs %8.2f ms   ratio %.3g   (results %s / %s)\n", p.name,
                        ours->second * 1000, lua->second * 1000, ours->second / lua->second,
                        results()[p.name].c_str(), results()[std::string(p.name) + ".lua"].c_str());
    }
    return 0;
}
