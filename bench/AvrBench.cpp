// Instructions per second of our AVR core (the AT90SC3232C) and of simavr's ATmega128 core on the
// same program: a loop of loads, arithmetic, stores through X+, stack traffic and branches over
// the SRAM, about 10 instructions per inner round. Both run in this process, one instruction per
// call (simavr's own run loop step, avr_run).
#include <benchmark/benchmark.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/SpeedGoal.h"
#include "cardsim/AtmelChip.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#ifdef VQ_HAVE_SIMAVR
#include "testsupport/AvrHarness.h"
#endif

using cardsim::AtmelChip;

namespace {

const char* const kSource = R"(
    .text
    .global main
main:
    ldi r16, lo8(0x4FF)
    out 0x3D, r16
    ldi r16, hi8(0x4FF)
    out 0x3E, r16
    ldi r24, lo8(2000)
    ldi r25, hi8(2000)
outer:
    ldi r26, lo8(0x400)
    ldi r27, hi8(0x400)
    ldi r20, 64
inner:
    ld r0, X
    add r0, r20
    eor r1, r0
    lsr r1
    adc r2, r1
    st X+, r0
    push r2
    pop r3
    subi r20, 1
    brne inner
    sbiw r24, 1
    brne outer
done:
    rjmp done
)";

// The program's bytes, assembled once with avr-gcc; empty when the tools are missing.
const std::vector<uint8_t>& Program() {
    static const std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> none;
#ifdef VQ_HAVE_SIMAVR
        if (!testsupport::HaveTool("avr-gcc")) return none;
        testsupport::TempFolder dir("avrbench");
        auto code = testsupport::AssembleAvr(dir, "bench", kSource);
        if (code) return *code;
#endif
        return none;
    }();
    return bytes;
}

// Runs the program once on our core from a reset; the number of instructions.
uint64_t RunOnce(AtmelChip& chip) {
    chip.Reset();
    // The registers and the SRAM start at 0, as on a fresh simavr core.
    std::memset(chip.DataPointer(0), 0, 32);
    std::memset(chip.DataPointer(AtmelChip::kSramStart), 0, AtmelChip::kSramEnd - AtmelChip::kSramStart);
    uint64_t steps = 0;
    for (;;) {
        const uint32_t at = chip.pc;
        chip.Step();
        ++steps;
        if (chip.pc == at) return steps;
    }
}

AtmelChip* LoadedChip() {
    static AtmelChip chip;
    static bool loaded = false;
    if (!loaded) {
        const auto& code = Program();
        for (size_t i = 0; i < code.size(); ++i) *chip.CodePointer(static_cast<uint32_t>(i)) = code[i];
        loaded = true;
    }
    return Program().empty() ? nullptr : &chip;
}

void BM_AvrCore(benchmark::State& state) {
    AtmelChip* chip = LoadedChip();
    if (chip == nullptr) {
        state.SkipWithError("avr-gcc or libsimavr-dev is not installed");
        return;
    }
    uint64_t instructions = 0;
    for (auto _ : state) {
        instructions += RunOnce(*chip);
        benchmark::DoNotOptimize(*chip->DataPointer(3));
    }
    state.counters["instructions/s"] =
        benchmark::Counter(static_cast<double>(instructions), benchmark::Counter::kIsRate);
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
}
BENCHMARK(BM_AvrCore)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// simavr and our core run the program in turns, kRounds times each, timed in process CPU time
// (simavr's set-up left out); after every turn both must hold the same registers. The fastest
// run of each side gives the ratio, checked against the goal of at least 7 times simavr's rate.
constexpr int kRounds = 20;
constexpr double kGoal = 7;

void BM_Simavr(benchmark::State& state) {
#ifdef VQ_HAVE_SIMAVR
    AtmelChip* chip = LoadedChip();
    if (chip == nullptr) {
        state.SkipWithError("avr-gcc is not installed");
        return;
    }
    speedgoal::Fastest simavr, ours;
    uint64_t steps = 0;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            testsupport::SimavrCore sim(Program());
            simavr.Time([&] {
                steps = 0;
                for (;;) {
                    const uint32_t at = sim.Pc();
                    if (!sim.Step()) break;
                    ++steps;
                    if (sim.Pc() == at) break;
                }
                return steps;
            });
            ours.Time([&] { return RunOnce(*chip); });
            for (int r = 0; r < 32; ++r) {
                if (sim.Register(r) != *chip->DataPointer(static_cast<uint32_t>(r))) {
                    state.SkipWithError("simavr and our core disagree about the result");
                    return;
                }
            }
        }
    }
    state.counters["instructions"] = static_cast<double>(steps);
    state.counters["simavr instructions/s"] = simavr.Rate();
    state.counters["our instructions/s"] = ours.Rate();
    speedgoal::Report(state, "AT90SC3232C core against simavr", "ours/simavr", ours, simavr, kGoal);
#else
    state.SkipWithError("libsimavr-dev is not installed");
#endif
}
BENCHMARK(BM_Simavr)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return speedgoal::Main(argc, argv); }
