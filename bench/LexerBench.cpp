// The compiler's lexer over a generated program: tokens per second, and the heap allocations it
// makes per token (names found in a table and numbers make none).
#include "compiler/front/Compilation.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

namespace {
std::atomic<long> gAllocations{0};
}

void* operator new(std::size_t size)
{
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// The replaced operator new takes its memory from malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

std::string WriteProgram(int lines)
{
    std::string path = (std::filesystem::temp_directory_path() / "vqlexer-bench.bas").string();
    std::ofstream out(path);
    for (int i = 0; i < lines; ++i) {
        out << "  If Counter% >= &H1F And Total& <> 12345 Then Print \"value\"; Counter% * 2.5E3"
               " : Dim x As Integer ' comment\n";
    }
    return path;
}

void BM_LexProgram(benchmark::State& state)
{
    const std::string path = WriteProgram(2000);
    using namespace compiler;
    Compilation c;
    SelectBuiltInMachine(mtTerminal, 0, c.machine);
    EnterKeywords(c.symbols);
    // Declared names are found in the table; only undeclared names and strings copy text.
    BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>("Counter%", dkLong, 1));
    BTreeAdd(c.symbols.global, c.symbols.arena.Make<ConstantSymbol>("Total&", dkLong, 1));
    long tokens = 0;
    long allocations = 0;
    for (auto _ : state) {
        SourceInput& input = c.source;
        input.OpenSourceFile(path);
        long before = gAllocations.load();
        for (;;) {
            Token* token = input.ReadToken();
            input.SkipToken();
            ++tokens;
            if (token->kind == tkEndOfFile)
                break;
        }
        allocations += gAllocations.load() - before;
    }
    state.counters["tokens/s"] = benchmark::Counter(static_cast<double>(tokens),
                                                    benchmark::Counter::kIsRate);
    state.counters["allocations/token"] =
        static_cast<double>(allocations) / static_cast<double>(tokens);
    std::remove(path.c_str());
}
BENCHMARK(BM_LexProgram)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
