// Command encryption on image B: an ECHO of 240 data bytes inside a DES session (the wrapped
// command carries 248 enciphered bytes, the answer as many), from the terminal's own card
// interface through the simulated reader to the emulated SLE44C80S and back. Reported: the
// chip's cycles per wrapped ECHO, and the cycles of the same ECHO in plain for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "machine/SelvandorInterface.h"
#include "platform/ThreadHandler.h"
#include "testsupport/CardImage.h"
#include "testsupport/ImageFileTestFiles.h"

using namespace testsupport;

namespace {

constexpr int kReader = 2;
constexpr uint16_t kKeyTable = 0x9000;
const Bytes kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// A program with no commands of its own and key 1 (8 bytes) in its key table.
std::string WriteKeyedCard(const TempFolder& folder)
{
    CardProgram p;
    p.data[CardProgram::SystemArea + 0x16] = {kKeyTable >> 8, kKeyTable & 0xFF};
    // The key count, then the key's number, length, counter byte and bytes.
    Bytes table(4 + kKey.size());
    table[0] = 1;
    table[1] = 1;
    table[2] = uint8_t(kKey.size());
    table[3] = 0x11;
    std::copy(kKey.begin(), kKey.end(), table.begin() + 4);
    p.data[kKeyTable] = table;
    const std::string path = folder / "card.img";
    WriteFile(path, AmbrelImageFile(p));
    return path;
}

// range(0): 1 inside a DES session, 0 in plain.
void BM_CardSessionEcho(benchmark::State& state) {
    TempFolder folder("cardsession-bench");
    platform::ThreadHandler terminal;
    auto card = cardsim::CreateSelvandorMachine(WriteKeyedCard(folder));
    auto owned = std::make_unique<cardsim::SimulatorReader>(kReader);
    cardsim::SimulatorReader* reader = owned.get();
    reader->terminalHandOver = &terminal;
    reader->card = card.get();
    card->chip->readerInterface = reader;
    machine::SelvandorInterface terminalCard;
    terminalCard.EnterReader(kReader, std::move(owned));
    terminalCard.readerNumber = kReader;
    terminalCard.autoEncryption = true;
    terminalCard.SetKey(1, kKey.data(), uint16_t(kKey.size()), 0);
    terminalCard.ResetCard();
    if (state.range(0) != 0 && terminalCard.StartEncryption(0x21, 1, 0x0F1E2D3C) != 5) {
        state.SkipWithError("no session");
        return;
    }
    constexpr int kLength = 240;
    Bytes data(kLength), echo;
    for (int i = 0; i < kLength; ++i) data[size_t(i)] = uint8_t(i * 7 + 3);
    const cardsim::Processor& chip = card->Chip();
    uint64_t cycles = 0;
    for (auto _ : state) {
        echo = data;
        const uint64_t before = chip.cycleCount;
        terminalCard.Echo(0, echo, kLength, kLength);
        cycles += chip.cycleCount - before;
        if (echo != data) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    state.counters["chip_cycles_per_echo"] = double(cycles) / double(state.iterations());
}
BENCHMARK(BM_CardSessionEcho)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
