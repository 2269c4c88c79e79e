// The terminal machine against Lua 5.4 on the same three algorithms: a Long loop, a recursive
// Fib(32) and a string loop, each compiled by drevlin and run in this process, beside the same
// program run by lua5.4. Both sides must print the same result. Lua is timed in the CPU time of
// the child processes less that of a run of the same program with one pass (start-up and
// loading), the machine in process CPU time; the fastest of the interleaved runs of each side
// counts. The lines after the benchmarks give each ratio (machine time per pass against Lua's)
// with its goal, and the machine's P-code instructions per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/SpeedGoal.h"
#include "machine/EngineListener.h"
#include "machine/FileCalls.h"
#include "machine/ImageFileMachine.h"
#include "machine/RunTimeLibraries.h"
#include "machine/SystemCalls.h"
#include "machine/Trap.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

constexpr int kRounds = 5;

struct Program {
    const char* name;
    // Sources with "@N" for the pass count (or Fib's argument).
    const char* basic;
    const char* lua;
    uint32_t passes;
    double goal;  // at least this many times as fast as Lua (3x slower: 1/3)
};

const Program kPrograms[] = {
    {"LongLoop",
     "Option Implicit\n"
     "total& = 0\n"
     "For i& = 1 To @N\n"
     "    k& = i& Mod 1000\n"
     "    total& = total& + (k& * k&) Mod 7\n"
     "Next\n"
     "Print total&\n",
     "local total = 0\n"
     "for i = 1, @N do\n"
     "  local k = i % 1000\n"
     "  total = total + (k * k) % 7\n"
     "end\n"
     "print(total)\n",
     10000000, 1.0 / 3},
    {"Fib",
     "Option Implicit\n"
     "Function Fib&(ByVal n As Integer)\n"
     "If n < 2 Then Fib& = n Else Fib& = Fib&(n - 1) + Fib&(n - 2)\n"
     "End Function\n"
     "Print Fib&(@N)\n",
     "local function fib(n)\n"
     "  if n < 2 then return n end\n"
     "  return fib(n - 1) + fib(n - 2)\n"
     "end\n"
     "print(fib(@N))\n",
     32, 1.0},
    {"StringLoop",
     "Option Implicit\n"
     "n& = 0\n"
     "For i& = 1 To @N\n"
     "    s$ = \"abc\" + Chr$(65 + i& Mod 26) + \"xyz\"\n"
     "    n& = n& + Len(Mid$(s$, 3, 3))\n"
     "Next\n"
     "Print n&\n",
     "local n = 0\n"
     "for i = 1, @N do\n"
     "  local s = \"abc\" .. string.char(65 + i % 26) .. \"xyz\"\n"
     "  n = n + #string.sub(s, 3, 5)\n"
     "end\n"
     "print(n)\n",
     1000000, 1.0},
};

std::string WithCount(std::string text, uint32_t n) {
    const size_t at = text.find("@N");
    return text.replace(at, 2, std::to_string(n));
}

std::string Trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \n");
    const size_t end = text.find_last_not_of(" \n");
    return begin == std::string_view::npos ? "" : std::string(text.substr(begin, end - begin + 1));
}

struct Output : machine::EngineListener {
    void ProgramOutput(std::string_view line) override { text += std::string(line) + "\n"; }
    std::string text;
};

// Counts the instructions of a run (the careful loop then runs every one).
struct Counter : machine::TrapHook {
    cardcomm::ExecutionState Check(uint32_t, cardcomm::ExecutionState) override {
        ++count;
        return cardcomm::esContinue;
    }
    uint64_t count = 0;
};

// A compiled program loaded into a machine of its own.
struct Loaded {
    machine::ImageFileTerminalMachine machine;
    testsupport::TestConsole console;
    Output output;

    // Runs the program from its start; returns its output.
    std::string Run(machine::TrapHook* hook = nullptr) {
        machine.Reset(false);
        machine.SetProgramArguments(std::vector<std::string>{});
        output.text.clear();
        machine.trap.SetHook(hook);
        const cardcomm::ExecutionState end = machine.Run();
        machine.trap.SetHook(nullptr);
        return end == cardcomm::esProgramExit ? Trimmed(output.text) : "(stopped)";
    }
    uint64_t Count() {
        Counter counter;
        Run(&counter);
        return counter.count + 1;  // the hook is asked between instructions: the first is not
    }
};

bool Compile(const testsupport::TempFolder& dir, const std::string& name,
             const std::string& source) {
    std::ofstream(dir / (name + ".bas"), std::ios::binary) << source;
    int status = 0;
    testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path.string()) +
                                " && env -u VQPORT VQ_REGISTRY_DIR=" +
                                testsupport::ShellQuote(dir / "registry") + " " +
                                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                                " " + name + ".bas -OI 2>&1",
                            &status);
    return testsupport::ExitCode(status) == 0;
}

// The instructions of the full run, from runs small enough to count one by one: a loop's
// passes all take the same instructions; Fib's runs follow T(n) = T(n-1) + T(n-2) + d.
bool CountInstructions(const testsupport::TempFolder& dir, const Program& p, uint64_t& total) {
    std::vector<uint64_t> counts;
    const bool fib = std::string_view(p.name) == "Fib";
    const std::vector<uint32_t> sizes = fib ? std::vector<uint32_t>{12, 13, 14}
                                            : std::vector<uint32_t>{1000, 2000};
    for (uint32_t n : sizes) {
        const std::string name = std::string(p.name) + "Count" + std::to_string(n);
        if (!Compile(dir, name, WithCount(p.basic, n))) return false;
        Loaded small;
        small.machine.Load(dir / (name + ".IMG"));
        small.machine.console = &small.console;
        small.machine.listener = &small.output;
        counts.push_back(small.Count());
    }
    if (fib) {
        const int64_t d = int64_t(counts[2]) - int64_t(counts[1]) - int64_t(counts[0]);
        uint64_t a = counts[1], b = counts[2];
        for (uint32_t n = sizes.back() + 1; n <= p.passes; ++n) {
            const uint64_t c = uint64_t(int64_t(a + b) + d);
            a = b;
            b = c;
        }
        total = b;
    } else {
        const uint64_t perPass = (counts[1] - counts[0]) / (sizes[1] - sizes[0]);
        total = counts[0] + perPass * (p.passes - sizes[0]);
    }
    return true;
}

std::vector<std::string>& RateLines() {
    static std::vector<std::string> lines;
    return lines;
}

void Compare(benchmark::State& state, const Program& p) {
    if (!testsupport::HaveTool("lua5.4")) {
        state.SkipWithError("lua5.4 is not installed (tools/setup)");
        return;
    }
    machine::RegisterFileCalls();
    machine::RegisterTerminalCalls();
    machine::RegisterMiscMathLibraries();
    testsupport::TempFolder dir("luabench");
    if (!Compile(dir, p.name, WithCount(p.basic, p.passes))) {
        state.SkipWithError("drevlin did not compile the program");
        return;
    }
    uint64_t instructions = 0;
    if (!CountInstructions(dir, p, instructions)) {
        state.SkipWithError("drevlin did not compile the counting programs");
        return;
    }
    Loaded ours;
    ours.machine.Load(dir / (std::string(p.name) + ".IMG"));
    ours.machine.console = &ours.console;
    ours.machine.listener = &ours.output;

    const std::string script = dir / (std::string(p.name) + ".lua");
    const std::string once = dir / (std::string(p.name) + "1.lua");
    std::ofstream(script, std::ios::binary) << WithCount(p.lua, p.passes);
    std::ofstream(once, std::ios::binary) << WithCount(p.lua, 1);
    auto runLua = [](const std::string& file, double& seconds) {
        const double begin = speedgoal::ChildCpuSeconds();
        int status = 0;
        const std::string out = testsupport::RunCommand("lua5.4 " + testsupport::ShellQuote(file), &status);
        seconds = speedgoal::ChildCpuSeconds() - begin;
        return testsupport::ExitCode(status) == 0 ? Trimmed(out) : "(failed)";
    };
    double overhead = 0;
    for (int i = 0; i < 3; ++i) {
        double used = 0;
        runLua(once, used);
        overhead = i == 0 ? used : std::min(overhead, used);
    }

    // Both sides count passes (Fib: the whole run as one).
    speedgoal::Fastest machineSide, luaSide, machineInstructions;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double used = 0;
            const std::string luaResult = runLua(script, used);
            used -= overhead;
            if (used <= 0) {
                state.SkipWithError("lua5.4 did not run");
                return;
            }
            luaSide.Add(p.passes, used);
            std::string ourResult;
            const double begin = speedgoal::CpuSeconds();
            ourResult = ours.Run();
            const double ourUsed = speedgoal::CpuSeconds() - begin;
            machineSide.Add(p.passes, ourUsed);
            machineInstructions.Add(instructions, ourUsed);
            if (ourResult != luaResult) {
                state.SkipWithError(("the results differ: " + ourResult + " against Lua's " +
                                     luaResult).c_str());
                return;
            }
        }
    }
    state.counters["instructions"] = double(instructions);
    state.counters["P-code instructions/s"] = machineInstructions.Rate();
    speedgoal::Report(state, std::string(p.name) + ": terminal machine against lua5.4", "machine/lua",
                      machineSide, luaSide, p.goal);
    char line[160];
    std::snprintf(line, sizeof line, "%s: %.0f M P-code instructions/s (%llu instructions a run)",
                  p.name, machineInstructions.Rate() / 1e6, static_cast<unsigned long long>(instructions));
    RateLines().push_back(line);
}

void BM_LongLoop(benchmark::State& state) { Compare(state, kPrograms[0]); }
void BM_Fib(benchmark::State& state) { Compare(state, kPrograms[1]); }
void BM_StringLoop(benchmark::State& state) { Compare(state, kPrograms[2]); }

BENCHMARK(BM_LongLoop)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Fib)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StringLoop)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    const int result = speedgoal::Main(argc, argv);
    for (const std::string& line : RateLines()) std::printf("%s\n", line.c_str());
    return result;
}
