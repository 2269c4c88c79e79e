// The card P-code interpreter of image B on the emulated SLE44C80S: a card command runs a counted
// loop of simple instructions (frame short forms, INCW, PUCWB, LOOP). Reported: P-code
// instructions per second of host time, and per P-code instruction the chip's cycles and the
// 8051 instructions executed (goal for simple instructions: about 45 cycles).
#include <benchmark/benchmark.h>

#include <string>

#include "cardos/CardOsLayout.h"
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

// Command 80 10: i := 0; Do: i := i + 1; Loop while i <= n (n the parameter, 1000).
CardProgram LoopProgram() {
    CardProgram p;
    p.commands.push_back({0x80, 0x10, 2, "loop"});
    p.Label("loop")
        .Op(Opcode::ENTER, {2})
        .Label("top")
        .Op(Opcode::PUFW00)
        .Op(Opcode::INCW)
        .Op(Opcode::POFW00)
        .Op(Opcode::PUFW00)
        .Op(Opcode::PUFWFA)
        .Op(Opcode::PUCWB, {1})
        .To(Opcode::LOOP, "top")
        .Op(Opcode::EXIT);
    return p;
}

void BM_CardInterpreterLoop(benchmark::State& state) {
    TempFolder folder("cardvm-bench");
    const std::string path = folder / "card.img";
    const auto eeprom = LoopProgram().Eeprom();
    const unsigned start = eeprom.begin()->first;
    Bytes bytes(eeprom.rbegin()->first - start + 1, 0xFF);
    for (const auto& [address, value] : eeprom) bytes[address - start] = value;
    WriteFile(path, File("VQIF", {Vers(), Vmtp({3, 3}),
                                  Section("EEPR", SegmentList(start, unsigned(bytes.size()),
                                                              {{start, bytes}})),
                                  Section("LOAD", {0x01})}));
    auto card = cardsim::CreateSelvandorMachine(path);
    cardsim::Processor& chip = card->Chip();
    LoopReader reader({0x80, 0x10, 0, 0, 2, 0x03, 0xE8});  // n = 1000
    chip.readerInterface = &reader;
    chip.Reset();
    while (reader.blocks == 0) chip.Step();  // the ATR

    uint64_t instructions = 0, steps = 0, cycles = 0;
    for (auto _ : state) {
        const unsigned answered = reader.blocks + 1;
        uint64_t firstFetchCycles = 0, lastFetchCycles = 0, firstFetchStep = 0, lastFetchStep = 0;
        uint64_t fetches = 0, step = 0;
        while (reader.blocks < answered) {
            if (chip.pc == CARDOS_B_FETCH) {
                if (fetches++ == 0) {
                    firstFetchCycles = chip.cycleCount;
                    firstFetchStep = step;
                }
                lastFetchCycles = chip.cycleCount;
                lastFetchStep = step;
            }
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
    }
    state.SetItemsProcessed(int64_t(instructions));
    if (instructions > 0) {
        state.counters["cycles_per_pcode"] = double(cycles) / double(instructions);
        state.counters["mcs51_per_pcode"] = double(steps) / double(instructions);
    }
}
BENCHMARK(BM_CardInterpreterLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
