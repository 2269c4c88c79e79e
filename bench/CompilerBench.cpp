// The whole compiler: lines of VQ-Basic per second from source to image file, optimiser on, on a
// generated program of about 20,000 lines; and the terminal machine running the compiled code of
// a loop-heavy program (compare with MachineBench's hand-assembled loop of the same work).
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

// One unit of the generated program: the declarations of a Function and a Sub with constants and
// Public variables, main-program statements that call them, and their definitions; assignments,
// If/Else, For, Do, While, Select Case, Print, strings and comments. A program is all
// declarations, then the main program in one piece, then all procedures; its P-code stays below
// 64 KB.
struct Unit {
    std::string declarations;
    std::string main;
    std::string procedures;
};

Unit MakeUnit(int k)
{
    const std::string n = std::to_string(k);
    Unit unit;
    unit.declarations = "Declare Function F" + n + "&(ByVal n As Integer)\n"
                        "Declare Sub S" + n + "(a As Integer, s$)\n"
                        "Rem unit " + n + ": a counter, a sum and a record\n"
                        "Const Limit" + n + " = " + std::to_string(k % 50 + 1) + "\n"
                        "Const Step" + n + " = " + std::to_string(k % 7 + 1) + "\n"
                        "Public Count" + n + " As Integer\n"
                        "Public Sum" + n + " As Long\n"
                        "Rem the limits of unit " + n + ": the first id, the base and the scale\n"
                        "Const FirstId" + n + " = " + std::to_string(k * 10) + "\n"
                        "Const Base" + n + " = " + std::to_string(k * 3 % 1000) + "\n"
                        "Const Scale" + n + " = " + std::to_string(k % 9 + 2) + "\n"
                        "Rem end of the declarations of unit " + n + "\n"
                        "\n";
    unit.main = "x% = " + std::to_string(k % 40 + 1) + "\n"
                "S" + n + " x%, t$\n"
                "Sum" + n + " = total& + F" + n + "&(x%)\n"
                "If x% > Limit" + n + " Then Count" + n + " = Count" + n + " + 1 Else Count" + n + " = 0\n"
                "Do While x% > 0\n"
                "    x% = x% - Step" + n + "\n"
                "Loop\n"
                "While x% < -5\n"
                "    x% = x% / 2\n"
                "Wend\n";
    if (k % 20 == 0) {
        unit.main += "If Len(t$) > 20 Then t$ = Mid$(t$, 2, 10)\n"
                     "Print \"unit\"; " + n + "; Sum" + n + "; \" \"; t$\n";
    }
    unit.main += "\n";
    unit.procedures = "Rem F" + n + ": scales its argument\n"
                      "Function F" + n + "&(ByVal n As Integer)\n"
                      "    F" + n + "& = n * " + std::to_string(k % 97 + 1) + " + 3\n"
                      "    If F" + n + "& > 100 Then F" + n + "& = F" + n + "& - 7\n"
                      "End Function\n"
                      "\n"
                      "Rem S" + n + ": counts up and chooses\n"
                      "Rem (the caller passes its own variables)\n"
                      "Sub S" + n + "(a As Integer, s$)\n"
                      "    Dim i As Integer\n"
                      "    For i = 1 To 3\n"
                      "        a = a + i\n"
                      "    Next\n"
                      "    Select Case a\n"
                      "    Case 1 To 5\n"
                      "        s$ = \"x\"\n"
                      "    Case Else\n"
                      "        a = a - 1\n"
                      "    End Select\n"
                      "    Rem a is returned to the caller; s$ keeps the choice\n"
                      "End Sub\n"
                      "\n";
    return unit;
}

int CountLines(const std::string& text)
{
    int lines = 0;
    for (char ch : text)
        lines += ch == '\n';
    return lines;
}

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
    std::string declarations = "Option Implicit\n";
    std::string main = "total& = 0\n";
    std::string procedures;
    int lines = 2;
    for (int k = 1; lines < 20000; ++k) {
        const Unit unit = MakeUnit(k);
        declarations += unit.declarations;
        main += unit.main;
        procedures += unit.procedures;
        lines += CountLines(unit.declarations) + CountLines(unit.main) + CountLines(unit.procedures);
    }
    std::ofstream(folder.path / "big.bas") << declarations << main << procedures;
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
