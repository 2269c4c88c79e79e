// drevlin against Lua's loader on the same generated program shape (bench/GeneratedProgram.h) of
// 20,000 and 200,000 lines: drevlin compiles the VQ-Basic program to an image file, `luac5.4 -p`
// loads (parses and compiles) the Lua program. Both are whole processes timed in the CPU time of
// the child processes, the runs of the two sides interleaved; the fastest run of each side counts.
// The lines after the benchmarks give the ratio of the lines per second with its goal.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "bench/GeneratedProgram.h"
#include "bench/SpeedGoal.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

constexpr int kRounds = 5;

// Runs the command in the folder; returns the child CPU seconds it took, or -1 when it failed.
double TimeCommand(const testsupport::TempFolder& dir, const std::string& command)
{
    const double begin = speedgoal::ChildCpuSeconds();
    int status = 0;
    testsupport::RunCommand("cd " + testsupport::ShellQuote(dir.path.string()) + " && " + command +
                                " >/dev/null 2>&1",
                            &status);
    const double used = speedgoal::ChildCpuSeconds() - begin;
    return testsupport::ExitCode(status) == 0 ? used : -1;
}

void Compare(benchmark::State& state, int lines)
{
    if (!testsupport::HaveTool("luac5.4")) {
        state.SkipWithError("luac5.4 is not installed (tools/setup)");
        return;
    }
    testsupport::TempFolder dir("compilerlua");
    const generated::Program program = generated::MakeProgram(lines);
    std::ofstream(dir / "big.bas", std::ios::binary) << program.basic;
    std::ofstream(dir / "big.lua", std::ios::binary) << program.lua;
    // The shell sets the environment itself: through env(1) the drevlin side would pay for the
    // start of one more program, which luac's side does not.
    const std::string drevlin = "unset VQPORT && VQ_REGISTRY_DIR=" + testsupport::ShellQuote(dir / "registry") +
                                " " + testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                                " big.bas -OI";
    speedgoal::Fastest ours, lua;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double luaUsed = TimeCommand(dir, "luac5.4 -p big.lua");
            const double ourUsed = TimeCommand(dir, drevlin);
            if (luaUsed < 0 || ourUsed < 0) {
                state.SkipWithError(luaUsed < 0 ? "luac5.4 failed" : "drevlin did not compile the program");
                return;
            }
            lua.Add(uint64_t(program.lines), luaUsed);
            ours.Add(uint64_t(program.lines), ourUsed);
        }
    }
    state.counters["lines"] = program.lines;
    state.counters["drevlin lines/s"] = ours.Rate();
    state.counters["luac lines/s"] = lua.Rate();
    speedgoal::Report(state, "drevlin, " + std::to_string(program.lines) + " lines: against luac5.4 -p",
                      "drevlin/luac", ours, lua, 1.0);
}

void BM_Lines20000(benchmark::State& state) { Compare(state, 20000); }
void BM_Lines200000(benchmark::State& state) { Compare(state, 200000); }

BENCHMARK(BM_Lines20000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Lines200000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return speedgoal::Main(argc, argv); }
