// Instructions per second of our 8051 core (as an SLE44C80S, a Theseus Gold 96 and a P5CC036)
// and of the s51 simulator on the same long program: an arithmetic and logic loop over internal
// RAM with stack traffic, about 14 instructions per inner round.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "bench/SpeedGoal.h"
#include "cardsim/P5CxChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/TheseusGold.h"
#include "testsupport/ChipHarness.h"

using namespace testsupport;

using namespace cardsim;

namespace {

constexpr uint32_t kStart = 0x400;
constexpr uint32_t kHalt = 0x423;
constexpr uint8_t kOuterHigh = 8;  // about 7.7 million instructions

// mov r0,#0x30; mov r3,#hi; mov r7,#0x34; outer: mov r6,#0; inner: mov a,r6; add a,r5;
// mov r5,a; rlc a; xrl a,@r0; mov @r0,a; inc r0; mov a,r0; anl a,#0x3F; orl a,#0x30; mov r0,a;
// cjne a,#0x35,skip; inc r4; skip: push acc; pop b; djnz r6,inner; djnz r7,outer;
// djnz r3,outer; done: sjmp done
const std::vector<uint8_t> kProgram = {
    0x78, 0x30, 0x7B, kOuterHigh, 0x7F, 0x34, 0x7E, 0x00, 0xEE, 0x2D, 0xFD, 0x33,
    0x66, 0xF6, 0x08, 0xE8, 0x54, 0x3F, 0x44, 0x30, 0xF8, 0xB4, 0x35, 0x01,
    0x0C, 0xC0, 0xE0, 0xD0, 0xF0, 0xDE, 0xE9, 0xDF, 0xE5, 0xDB, 0xE3, 0x80, 0xFE,
};

// Runs the program once on a fresh chip state; returns the number of instructions.
uint64_t RunOnce(SLE44C80S& chip) {
    chip.Reset();
    uint64_t steps = 0;
    while (chip.pc != kHalt) {
        chip.Step();
        ++steps;
    }
    return steps;
}

SLE44C80S& LoadedChip() {
    static SLE44C80S chip;
    static bool loaded = false;
    if (!loaded) {
        for (size_t i = 0; i < kProgram.size(); ++i) *chip.CodePointer(kStart + i) = kProgram[i];
        loaded = true;
    }
    return chip;
}

// The Theseus Gold 96 runs the same bytes (they use relative jumps only) as its card operating
// system does after the boot: in system mode, inside the served software interrupt, from OTP,
// where the system code map puts OTP 0x0400 at 0x8400. Every code byte goes through the map.
constexpr uint32_t kTheseusOffset = 0x8000;

TheseusGold96& LoadedTheseus() {
    static TheseusGold96 chip;
    static bool loaded = false;
    if (!loaded) {
        for (size_t i = 0; i < kProgram.size(); ++i) *chip.PhysicalPointer(kStart + i) = kProgram[i];
        loaded = true;
    }
    return chip;
}

uint64_t RunOnce(TheseusGold96& chip) {
    chip.Reset();
    chip.interruptLevels = 1;
    chip.sfr[0xB3] |= 0x80;
    chip.RebuildMaps();
    chip.pc = kStart + kTheseusOffset;
    uint64_t steps = 0;
    while (chip.pc != kHalt + kTheseusOffset) {
        chip.Step();
        ++steps;
    }
    return steps;
}

// The P5CC036 runs the same bytes from its first code bank (0x800400): every jump is relative.
P5CC036& LoadedP5Cx() {
    static P5CC036 chip;
    static bool loaded = false;
    if (!loaded) {
        for (size_t i = 0; i < kProgram.size(); ++i)
            *chip.CodePointer(P5CxChip::kCodeStart + kStart + i) = kProgram[i];
        loaded = true;
    }
    return chip;
}

uint64_t RunOnce(P5CC036& chip) {
    chip.Reset();
    chip.pc = P5CxChip::kCodeStart + kStart;
    uint64_t steps = 0;
    while (chip.pc != P5CxChip::kCodeStart + kHalt) {
        chip.Step();
        ++steps;
    }
    return steps;
}

void WriteIntelHex(const std::string& path) {
    std::ofstream out(path);
    char line[80];
    for (size_t offset = 0; offset < kProgram.size(); offset += 16) {
        const size_t n = std::min<size_t>(16, kProgram.size() - offset);
        const uint32_t address = kStart + static_cast<uint32_t>(offset);
        uint8_t sum = static_cast<uint8_t>(n + (address >> 8) + (address & 0xFF));
        int pos = std::snprintf(line, sizeof line, ":%02zX%04X00", n, address);
        for (size_t i = 0; i < n; ++i) {
            pos += std::snprintf(line + pos, sizeof line - pos, "%02X", kProgram[offset + i]);
            sum = static_cast<uint8_t>(sum + kProgram[offset + i]);
        }
        std::snprintf(line + pos, sizeof line - pos, "%02X\n", static_cast<uint8_t>(-sum));
        out << line;
    }
    out << ":00000001FF\n";
}

// Instructions per second of one of our chips on the program.
template <typename Chip, Chip& (*Loaded)()>
void BM_Core(benchmark::State& state) {
    Chip& chip = Loaded();
    uint64_t instructions = 0;
    for (auto _ : state) {
        instructions += RunOnce(chip);
        benchmark::DoNotOptimize(chip.internalRam[0x30]);
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}
BENCHMARK(BM_Core<SLE44C80S, LoadedChip>)->Name("BM_OurCore")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Core<TheseusGold96, LoadedTheseus>)
    ->Name("BM_TheseusGold96")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

BENCHMARK(BM_Core<P5CC036, LoadedP5Cx>)
    ->Name("BM_P5CC036")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

// s51 and our three chips run the program in turns, kRounds times each; after every turn each
// chip must reach s51's result. s51's run is timed in the CPU time of the child processes, less
// that of a run that stops after the first instruction (start-up, loading and the final dump),
// ours in process CPU time, so that both sides are measured in CPU time of the run alone. The
// fastest run of each side gives the ratios; each chip's is checked against the goal of at least
// 50 times s51's rate.
constexpr int kRounds = 5;
constexpr double kGoal = 50;

void BM_S51(benchmark::State& state) {
    if (!testsupport::HaveTool("s51")) {
        state.SkipWithError("s51 is not installed");
        return;
    }
    SLE44C80S& chip = LoadedChip();
    const uint64_t perRun = RunOnce(chip);
    testsupport::TempFolder dir("s51bench");
    const std::string hex = dir / "bench.ihx";
    WriteIntelHex(hex);
    // The cheapest of three runs that stop after "mov r0,#0x30" is the overhead of one run.
    double overhead = 0;
    for (int i = 0; i < 3; ++i) {
        const double begin = speedgoal::ChildCpuSeconds();
        if (!testsupport::RunOnS51(dir, hex, kStart, kStart + 2)) {
            state.SkipWithError("s51 did not stop after the first instruction");
            return;
        }
        const double used = speedgoal::ChildCpuSeconds() - begin;
        overhead = i == 0 ? used : std::min(overhead, used);
    }
    speedgoal::Fastest s51, sle, theseus, p5cx;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            const double begin = speedgoal::ChildCpuSeconds();
            const auto result = testsupport::RunOnS51(dir, hex, kStart, kHalt);
            const double used = speedgoal::ChildCpuSeconds() - begin - overhead;
            if (!result || used <= 0) {
                state.SkipWithError("s51 did not finish the program");
                return;
            }
            s51.Add(perRun, used);
            // Each chip must reach s51's result in the same number of instructions.
            auto same = [&](auto& other, uint64_t steps) {
                return steps == perRun && other.internalRam[0x30] == result->iram[0x30];
            };
            bool agree = true;
            sle.Time([&] {
                const uint64_t steps = RunOnce(chip);
                agree = agree && same(chip, steps) && chip.sfr[0xF0] == result->b;
                return steps;
            });
            theseus.Time([&] {
                const uint64_t steps = RunOnce(LoadedTheseus());
                agree = agree && same(LoadedTheseus(), steps);
                return steps;
            });
            p5cx.Time([&] {
                const uint64_t steps = RunOnce(LoadedP5Cx());
                agree = agree && same(LoadedP5Cx(), steps);
                return steps;
            });
            if (!agree) {
                state.SkipWithError("s51 and our chips disagree about the result");
                return;
            }
        }
    }
    state.counters["instructions"] = static_cast<double>(perRun);
    state.counters["s51 instructions/s"] = s51.Rate();
    speedgoal::Report(state, "SLE44C80S core against s51", "ours/s51", sle, s51, kGoal);
    speedgoal::Report(state, "Theseus Gold 96 core against s51", "theseus/s51", theseus, s51, kGoal);
    speedgoal::Report(state, "P5CC036 core against s51", "p5cx/s51", p5cx, s51, kGoal);
}
BENCHMARK(BM_S51)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return speedgoal::Main(argc, argv); }
