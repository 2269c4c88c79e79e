// The card P-code interpreter of image B on the emulated SLE44C80S: a card command runs a counted
// loop of simple instructions (frame short forms, INCW, PUCWB, LOOP), or of Single arithmetic.
// Reported: P-code instructions per second of host time, and per P-code instruction the chip's
// cycles and the 8051 instructions executed (goal for simple instructions: about 45 cycles); for
// the Single loop also the chip's cycles per Single instruction. The same loops of Integers on our
// AT90SC3232C card operating system (the Sorvik card VQ3.14), for its chip cycles per P-code
// instruction beside image B's.
#include <benchmark/benchmark.h>

#include <string>

#include "cardos/CardOsLayout.h"
#include "cardos/avr/AvrCardLayout.h"
#include "cardsim/SorvikSelvandor.h"
#include "machine/ImageFileReader.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/CardImage.h"
#include "testsupport/ImageFileTestFiles.h"

using namespace testsupport;
using pcode::Opcode;

namespace {

// Feeds the same command APDU again and again as I-blocks with alternating N(S); counts the
// blocks started, so that the caller knows when the card has answered one.
class LoopReader : public cardsim::CardReaderInterface {
public:
    explicit LoopReader(Bytes apdu) : apdu_(std::move(apdu)) {}
    bool IsInverseConvention() override { return false; }
    void SendFrameByte(uint8_t, int) override {}
    uint8_t ReceiveFrameByte(int& validBits) override {
        validBits = 8;
        return 0;
    }
    void SendByte(uint8_t) override {}
    uint8_t ReceiveByte() override {
        if (position_ == block_.size()) {
            block_ = {0, ns_, uint8_t(apdu_.size())};
            block_.insert(block_.end(), apdu_.begin(), apdu_.end());
            uint8_t lrc = 0;
            for (uint8_t b : block_) lrc ^= b;
            block_.push_back(lrc);
            ns_ ^= 0x40;
            position_ = 0;
            ++blocks;
        }
        return block_[position_++];
    }
    void FlushInput() override { position_ = block_.size(); }
    unsigned PendingInput() override { return unsigned(block_.size() - position_); }

    unsigned blocks = 0;

private:
    Bytes apdu_, block_;
    size_t position_ = 0;
    uint8_t ns_ = 0;
};

// Machine cycles of the classic MCS-51 core (12 clocks each) by opcode: 4 for MUL and DIV, 2 for
// jumps, calls and returns, code and external-memory reads, DPTR loads and increments, pushes
// and pops and the direct-to-direct, immediate-to-direct and register-direct moves and logic; 1
// for everything else.
int ClassicCycles(uint8_t op) {
    if (op == 0xA4 || op == 0x84) return 4;
    if ((op & 0x1F) == 0x01 || (op & 0x1F) == 0x11) return 2;  // AJMP, ACALL
    switch (op) {
    case 0x02: case 0x12: case 0x22: case 0x32:                        // LJMP LCALL RET RETI
    case 0x10: case 0x20: case 0x30: case 0x40: case 0x50: case 0x60:  // JBC JB JNB JC JNC JZ
    case 0x70: case 0x80: case 0x73:                                   // JNZ SJMP JMP @A+DPTR
    case 0x83: case 0x93: case 0xE0: case 0xE2: case 0xE3: case 0xF0: case 0xF2: case 0xF3:
    case 0xA3: case 0x90: case 0xC0: case 0xD0:                        // INC/MOV DPTR PUSH POP
    case 0x85: case 0x75: case 0x86: case 0x87: case 0xA6: case 0xA7:  // MOV dir,dir/#/@Ri...
    case 0x43: case 0x53: case 0x63: case 0xD5:                        // logic dir,#; DJNZ dir
    case 0x72: case 0x82: case 0xA0: case 0xB0: case 0x92:             // bit logic with C
        return 2;
    default:
        break;
    }
    if ((op >= 0x88 && op <= 0x8F) || (op >= 0xA8 && op <= 0xAF)) return 2;  // MOV dir,Rn / Rn,dir
    if ((op >= 0xB4 && op <= 0xBF) || (op >= 0xD8 && op <= 0xDF)) return 2;  // CJNE, DJNZ Rn
    return 1;
}

// Command 80 10: i := 0; Do: i := i + 1; Loop while i <= n (n the parameter, 1000): 7 P-code
// instructions per turn, LOOP among them. Command 80 11: the same with the increment repeated 10
// times per turn (k := k + 1 on a second local), so that simple instructions dominate. n lies at
// FP - 4, below the command frame's two bytes. Command 80 12: x := 1 and y := 1 + 2^-23, then
// x := (x * y + y) / y in each turn (MULR, ADDR, DIVR on numbers with full mantissas). Command
// 80 13: the loop of 80 11 with k := 3 * 3 ten times per turn instead (MULW with its check).
CardProgram LoopProgram() {
    CardProgram p;
    p.commands.push_back({0x80, 0x10, 2, "loop"});
    p.commands.push_back({0x80, 0x11, 2, "straight"});
    p.commands.push_back({0x80, 0x12, 2, "singles"});
    p.commands.push_back({0x80, 0x13, 2, "products"});
    // i := i + 1; Loop while i <= n, back to `top`.
    auto loopEnd = [&p](const std::string& top) {
        p.Op(Opcode::PUFW00)
            .Op(Opcode::INCW)
            .Op(Opcode::POFW00)
            .Op(Opcode::PUFW00)
            .Op(Opcode::PUFWFC)
            .Op(Opcode::PUCWB, {1})
            .To(Opcode::LOOP, top)
            .Op(Opcode::EXIT);
    };
    p.Label("loop").Op(Opcode::ENTER, {2}).Label("top");
    loopEnd("top");
    p.Label("straight").Op(Opcode::ENTER, {4}).Label("top2");
    for (int k = 0; k < 10; ++k) p.Op(Opcode::PUFW02).Op(Opcode::INCW).Op(Opcode::POFW02);
    loopEnd("top2");
    p.Label("products").Op(Opcode::ENTER, {4}).Label("top4");
    for (int k = 0; k < 10; ++k)
        p.Op(Opcode::PUCWB, {3}).Op(Opcode::PUCWB, {3}).Op(Opcode::MULW).Op(Opcode::POFW02);
    loopEnd("top4");
    p.Label("singles")
        .Op(Opcode::ENTER, {10})
        .Op(Opcode::PUCWW, {0x3F, 0x80})
        .Op(Opcode::PUCWW, {0x00, 0x00})
        .Op(Opcode::POFL02)
        .Op(Opcode::PUCWW, {0x3F, 0x80})
        .Op(Opcode::PUCWW, {0x00, 0x01})
        .Op(Opcode::POFL06)
        .Label("top3")
        .Op(Opcode::PUFL02)
        .Op(Opcode::PUFL06)
        .Op(Opcode::MULR)
        .Op(Opcode::PUFL06)
        .Op(Opcode::ADDR)
        .Op(Opcode::PUFL06)
        .Op(Opcode::DIVR)
        .Op(Opcode::POFL02);
    loopEnd("top3");
    return p;
}

void BM_CardInterpreterLoop(benchmark::State& state) {
    TempFolder folder("cardvm-bench");
    const std::string path = folder / "card.img";
    WriteFile(path, AmbrelImageFile(LoopProgram()));
    auto card = cardsim::CreateSelvandorMachine(path);
    cardsim::Processor& chip = card->Chip();
    LoopReader reader({0x80, uint8_t(state.range(0)), 0, 0, 2, 0x03, 0xE8});  // n = 1000
    chip.readerInterface = &reader;
    chip.Reset();
    while (reader.blocks == 0) chip.Step();  // the ATR

    uint64_t instructions = 0, steps = 0, cycles = 0, classic = 0, singles = 0, singleCycles = 0;
    const pcode::InstructionSet set;
    for (auto _ : state) {
        const unsigned answered = reader.blocks + 1;
        uint64_t firstFetchCycles = 0, lastFetchCycles = 0, firstFetchStep = 0, lastFetchStep = 0;
        uint64_t fetches = 0, step = 0, machineCycles = 0, lastFetchMachineCycles = 0;
        bool inSingle = false;
        while (reader.blocks < answered) {
            if (chip.pc == CARDOS_B_FETCH) {
                // The cycles from a Single instruction's fetch to the next fetch are its own.
                if (inSingle)
                    singleCycles += chip.cycleCount - lastFetchCycles;
                const uint8_t* ram = chip.DataPointer(0);
                const uint8_t opcode =
                    *chip.CodePointer(uint32_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1]));
                inSingle = (set[opcode].flags & pcode::ifSingle) != 0;
                singles += inSingle ? 1 : 0;
                if (fetches++ == 0) {
                    firstFetchCycles = chip.cycleCount;
                    firstFetchStep = step;
                }
                lastFetchCycles = chip.cycleCount;
                lastFetchStep = step;
                lastFetchMachineCycles = machineCycles;
            }
            if (fetches > 0 && chip.pc >= CARDOS_ROM_START)
                machineCycles += ClassicCycles(*chip.CodePointer(chip.pc));
            chip.Step();
            ++step;
        }
        if (fetches < 7000) {
            state.SkipWithError("the command did not run its loop");
            break;
        }
        instructions += fetches;
        steps += lastFetchStep - firstFetchStep;
        cycles += lastFetchCycles - firstFetchCycles;
        classic += lastFetchMachineCycles;
    }
    state.SetItemsProcessed(int64_t(instructions));
    if (instructions > 0) {
        state.counters["cycles_per_pcode"] = double(cycles) / double(instructions);
        state.counters["mcs51_per_pcode"] = double(steps) / double(instructions);
        state.counters["machine_cycles_per_pcode"] = double(classic) / double(instructions);
    }
    if (singles > 0)
        state.counters["cycles_per_single"] = double(singleCycles) / double(singles);
}
BENCHMARK(BM_CardInterpreterLoop)->Arg(0x10)->Arg(0x11)->Arg(0x12)->Arg(0x13)->Unit(benchmark::kMillisecond);

// The loops of Integers on the AVR card, from the kit's configuration with the program's EEPROM.
void BM_AvrCardInterpreterLoop(benchmark::State& state) {
    machine::ImageFileReader configuration;
    configuration.Open(VQ_AVR_CONFIGURATION, false);
    cardsim::SorvikSelvandor card(configuration);
    card.SetState(1);
    for (const auto& [address, value] : LoopProgram().Eeprom())
        card.memory[address] = value;
    cardsim::Processor& chip = card.Chip();
    LoopReader reader({0x80, uint8_t(state.range(0)), 0, 0, 2, 0x03, 0xE8});  // n = 1000
    chip.readerInterface = &reader;
    chip.Reset();
    while (reader.blocks == 0) chip.Step();  // the ATR

    const uint32_t fetch = card.fetchAddress;
    const uint8_t* ram = chip.DataPointer(AVR_PCODE_RAM);
    uint64_t instructions = 0, cycles = 0, steps = 0;
    for (auto _ : state) {
        const unsigned answered = reader.blocks + 1;
        uint64_t fetches = 0, first = 0, last = 0, step = 0, firstStep = 0, lastStep = 0;
        while (reader.blocks < answered) {
            if (chip.pc == fetch) {
                if (fetches++ == 0) {
                    first = chip.cycleCount;
                    firstStep = step;
                }
                last = chip.cycleCount;
                lastStep = step;
            }
            chip.Step();
            ++step;
        }
        if (fetches < 7000 || ram[AVR_SV_SW1] != 0x90) {
            state.SkipWithError("the command did not run its loop");
            break;
        }
        instructions += fetches;
        cycles += last - first;
        steps += lastStep - firstStep;
    }
    state.SetItemsProcessed(int64_t(instructions));
    if (instructions > 0) {
        state.counters["cycles_per_pcode"] = double(cycles) / double(instructions);
        state.counters["avr_per_pcode"] = double(steps) / double(instructions);
    }
}
BENCHMARK(BM_AvrCardInterpreterLoop)->Arg(0x10)->Arg(0x11)->Arg(0x13)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
