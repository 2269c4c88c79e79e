// The whole compiler: lines of VQ-Basic per second from source to image file, optimiser on, on a
// generated program of about 20,000 lines; and the terminal machine running the compiled code of
// a loop-heavy program (compare with MachineBench's hand-assembled loop of the same work).
#include "bench/GeneratedProgram.h"
#include "compiler/front/CompilerMain.h"
#include "machine/ImageFileMachine.h"
#include "testsupport/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs drevlin on the source in the folder with standard output silenced; returns its exit code.
int Compile(const testsupport::TempFolder& folder, const std::vector<std::string>& options)
{
    const std::string previous = std::filesystem::current_path();
    std::filesystem::current_path(folder.path);
    std::vector<std::string> words = {"drevlin"};
    words.insert(words.end(), options.begin(), options.end());
    std::vector<char*> arguments;
    for (std::string& word : words)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    std::fflush(stdout);
    const int saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
    compiler::Compilation c;
    const int code = compiler::CompilerMain(c, static_cast<int>(words.size()), arguments.data());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    std::filesystem::current_path(previous);
    return code;
}

void CompileGeneratedProgram(benchmark::State& state)
{
    testsupport::TempFolder folder;
    const generated::Program program = generated::MakeProgram(20000);
    const int lines = program.lines;
    std::ofstream(folder.path / "big.bas") << program.basic;
    for (auto _ : state) {
        if (Compile(folder, {"-FD", "big.bas", "-OI"}) != 0) {
            state.SkipWithError("the generated program does not compile");
            break;
        }
    }
    state.counters["lines"] = lines;
    state.counters["lines/s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// MachineBench's loop in VQ-Basic: a counted loop of 30,000 passes that calls a Function of one
// argument and folds its result.
constexpr const char* kLoopProgram = "Function F(x As Integer) As Integer\n"
                                     "    F = (x And 3) + x\n"
                                     "End Function\n"
                                     "Dim i As Integer, acc As Integer\n"
                                     "acc = 0\n"
                                     "For i = 1 To 30000\n"
                                     "    acc = acc Xor F(i)\n"
                                     "Next\n";
constexpr int kLoopPasses = 30000;

void RunCompiledLoop(benchmark::State& state)
{
    testsupport::TempFolder folder;
    std::ofstream(folder.path / "loop.bas") << kLoopProgram;
    if (Compile(folder, {"-FD", "loop.bas", "-OI"}) != 0) {
        state.SkipWithError("the loop program does not compile");
        return;
    }
    machine::ImageFileTerminalMachine m;
    m.Load((folder.path / "loop.IMG").string());
    uint64_t passes = 0;
    for (auto _ : state) {
        m.Reset(false);
        m.overflowCheck = false;
        m.Run();
        passes += kLoopPasses;
    }
    state.counters["passes/s"] = benchmark::Counter(double(passes), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(CompileGeneratedProgram)->Unit(benchmark::kMillisecond);
BENCHMARK(RunCompiledLoop)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
