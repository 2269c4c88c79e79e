// P-code instructions per second of the terminal machine on loop-heavy programs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "machine/TerminalMachine.h"
#include "pcode/PCode.h"

using pcode::Opcode;

namespace {

class BenchMachine : public machine::TerminalMachine {
public:
    void WriteBackEeprom() override {}
};

struct Code {
    std::vector<uint8_t> bytes;
    Code& op(Opcode o) {
        bytes.push_back(uint8_t(o));
        return *this;
    }
    Code& op(Opcode o, uint8_t b) { return op(o).byte(b); }
    Code& opw(Opcode o, uint16_t w) { return op(o).byte(uint8_t(w >> 8)).byte(uint8_t(w)); }
    Code& byte(uint8_t b) {
        bytes.push_back(b);
        return *this;
    }
    uint16_t here() const { return uint16_t(bytes.size()); }
    // A relative jump back to a target.
    Code& back(Opcode o, uint16_t target) {
        op(o);
        return byte(uint8_t(int8_t(int(target) - int(here() + 1))));
    }
};

constexpr uint16_t DataStart = 0x1000;
constexpr uint16_t Text = 0x1100;    // 8 bytes of text
constexpr uint16_t Result = 0x1110;  // a dynamic string variable
constexpr uint16_t Iterations = 30000;

// main: a counted loop that calls a function with one argument and folds its result; with
// strings, each pass also stores the concatenation of two 8-byte texts into a dynamic string,
// which frees the previous block and allocates a new one.
// Returns the program and the instructions executed per loop pass.
std::pair<std::vector<uint8_t>, uint64_t> LoopProgram(bool strings) {
    Code c;
    c.opw(Opcode::CALL, 4).op(Opcode::EXIT);
    c.op(Opcode::NOP);
    // main at 4: locals i (FP+0) and acc (FP+2)
    c.op(Opcode::ENTER, 4);
    const uint16_t loop = c.here();
    uint64_t perPass = 14 + 8;  // loop body and the function
    c.op(Opcode::PUFW00).op(Opcode::PUCWB, 1).op(Opcode::ADDW).op(Opcode::POFW00);
    c.op(Opcode::ADDSP, 2).op(Opcode::PUFW00);
    const size_t callAt = c.here();
    c.opw(Opcode::CALL, 0);
    c.op(Opcode::ADDSP, uint8_t(-2));
    c.op(Opcode::PUFW02).op(Opcode::XORW).op(Opcode::POFW02);
    if (strings) {
        c.opw(Opcode::PUCWW, 8).opw(Opcode::PUCWW, Text);
        c.opw(Opcode::PUCWW, 8).opw(Opcode::PUCWW, Text);
        c.opw(Opcode::PUESW, Result).op(Opcode::ADD_S);
        perPass += 6;
    }
    c.op(Opcode::PUFW00).opw(Opcode::PUCWW, Iterations).back(Opcode::JLTWB, loop);
    c.op(Opcode::LEAVE);
    // f(x) = (x AND 3) + x, result in the slot below the argument
    const uint16_t f = c.here();
    c.bytes[callAt + 1] = uint8_t(f >> 8);
    c.bytes[callAt + 2] = uint8_t(f);
    c.op(Opcode::ENTER, 0).op(Opcode::PUFWF8).op(Opcode::PUCWB, 3).op(Opcode::ANDW);
    c.op(Opcode::PUFWF8).op(Opcode::ADDW).op(Opcode::POFWF6).op(Opcode::LEAVE);
    return {c.bytes, perPass};
}

void Prepare(BenchMachine& m, const std::vector<uint8_t>& code) {
    m.code = code.data();
    m.codeLength = uint32_t(code.size());
    m.dataStart = DataStart;
    m.stackLimit = DataStart;
    m.ramEnd = 0x3000;
    m.ramHeapStart = 0x2000;
    m.eepromStart = m.eepromEnd = m.eepromHeapStart = 0x3000;
    // System words 0, 2, 4, the RAM heap's free block and the text.
    m.dataSection = {0x00, 0x10, 0x00, 0x20, 0x03, 0x00,
                     0x00, 0x10, 0x06, 0x00, 0x20, 0x00, 0x30, 0x00, 0x30, 0x00,
                     0x00, 0x20, 0x02, 0x00, 0x8F, 0xFE,
                     0x00, 0x11, 0x08, 0x00, 'P', '-', 'c', 'o', 'd', 'e', '!', ' '};
}

void RunLoop(benchmark::State& state, bool strings) {
    const auto [code, perPass] = LoopProgram(strings);
    BenchMachine m;
    Prepare(m, code);
    // CALL, ENTER, EXIT-less end through the outer LEAVE, the last pass's function included.
    const uint64_t perRun = perPass * Iterations + 3;
    uint64_t executed = 0;
    for (auto _ : state) {
        m.Reset(false);
        m.overflowCheck = false;
        m.Run();
        executed += perRun;
    }
    state.counters["instructions/s"] =
        benchmark::Counter(double(executed), benchmark::Counter::kIsRate);
}

void IntegerAndCalls(benchmark::State& state) { RunLoop(state, false); }
void WithStringConcatenation(benchmark::State& state) { RunLoop(state, true); }

}  // namespace

BENCHMARK(IntegerAndCalls)->Unit(benchmark::kMillisecond);
BENCHMARK(WithStringConcatenation)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
