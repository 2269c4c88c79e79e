// Command encryption on image B: an ECHO of 240 data bytes inside a DES session (the wrapped
// command carries 248 enciphered bytes, the answer as many), from the terminal's own card
// interface through the simulated reader to the emulated SLE44C80S and back. Reported: the
// chip's cycles per wrapped ECHO, and the cycles of the same ECHO in plain for comparison. And the
// chip's cycles of each operating-system command of class 0xC0 that runs as ROM P-code, in plain
// on a card in TEST.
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
// The key table at the card programs' data address, which lies inside the program area of every
// Ambrel card.
constexpr uint16_t kKeyTable = CardProgram::Data;
const Bytes kKey = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};

// The key count, then the key's number, length, counter byte and bytes.
Bytes KeyTable()
{
    Bytes table(4 + kKey.size());
    table[0] = 1;
    table[1] = 1;
    table[2] = uint8_t(kKey.size());
    table[3] = 0x11;
    std::copy(kKey.begin(), kKey.end(), table.begin() + 4);
    return table;
}

// A program with no commands of its own and key 1 (8 bytes) in its key table.
std::string WriteKeyedCard(const TempFolder& folder)
{
    CardProgram p;
    p.data[CardProgram::SystemArea + 0x16] = {kKeyTable >> 8, kKeyTable & 0xFF};
    p.data[kKeyTable] = KeyTable();
    const std::string path = folder / "card.img";
    WriteFile(path, AmbrelImageFile(p));
    return path;
}

// The card of WriteKeyedCard in the edition's machine behind the simulated reader, and the
// terminal's own card interface to it.
struct BenchCard {
    explicit BenchCard(const TempFolder& folder)
        : card(cardsim::CreateSelvandorMachine(WriteKeyedCard(folder)))
    {
        auto owned = std::make_unique<cardsim::SimulatorReader>(kReader);
        owned->terminalHandOver = &terminal;
        owned->card = card.get();
        card->chip->readerInterface = owned.get();
        terminalCard.EnterReader(kReader, std::move(owned));
        terminalCard.readerNumber = kReader;
    }

    platform::ThreadHandler terminal;
    std::unique_ptr<cardsim::SelvandorMachine> card;
    machine::SelvandorInterface terminalCard;
};

// range(0): 1 inside a DES session, 0 in plain.
void BM_CardSessionEcho(benchmark::State& state) {
    TempFolder folder("cardsession-bench");
    BenchCard bench(folder);
    machine::SelvandorInterface& terminalCard = bench.terminalCard;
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
    const cardsim::Processor& chip = bench.card->Chip();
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

// range(0): 0 EEPROM SIZE, 1 READ EEPROM of 200 bytes, 2 WRITE EEPROM of 64 bytes, 3 and 4 the
// 16-bit and the 32-bit EEPROM CRC of 512 bytes, 5 CLEAR EEPROM of 64 bytes, 6 APPLICATION ID,
// 7 ASSIGN NAD 0, all at the key table's address. Each command's answer is checked once, before
// the timing: the read finds the key table, the write reads back.
void BM_CardOsCommand(benchmark::State& state) {
    TempFolder folder("cardos-command-bench");
    BenchCard bench(folder);
    machine::SelvandorInterface& terminalCard = bench.terminalCard;
    terminalCard.ResetCard();
    constexpr int kTest = 3;  // the terminal's numbering
    terminalCard.SetState(kTest);
    constexpr uint16_t kAt = kKeyTable;
    Bytes bytes(200), written(64, 0x5A);
    char id[64];
    // An application ID of 8 bytes that the system area names, behind the key table.
    constexpr uint16_t kIdAt = kAt + 0x40;
    const Bytes idItem = {kIdAt >> 8, kIdAt & 0xFF}, idText = {8, 'S', 'E', 'L', 'V', 'A', 'N', 'D', 'O'};
    const uint16_t idItemAt = CardProgram::SystemArea + 0x0E;
    auto command = [&] {
        switch (state.range(0)) {
        case 0: {
            uint16_t start = 0, size = 0;
            terminalCard.GetEepromSize(start, size);
            return start == 0x8020;
        }
        case 1: terminalCard.ReadEeprom(kAt, bytes); return true;
        case 2: terminalCard.WriteEeprom(kAt, written); return true;
        case 3: terminalCard.EepromCrc16(kAt, 512); return true;
        case 4: terminalCard.EepromCrcLong(kAt, 512); return true;
        case 5: terminalCard.ClearEeprom(kAt, 64); return true;
        case 6: terminalCard.GetApplicationId(id); return id[0] == 'S';
        default: terminalCard.AssignNad(0); return true;
        }
    };
    try {
        terminalCard.WriteEeprom(idItemAt, idItem);
        terminalCard.WriteEeprom(kIdAt, idText);
        bool right = command();
        const Bytes table = KeyTable();
        if (state.range(0) == 1) right = right && std::equal(table.begin(), table.end(), bytes.begin());
        if (state.range(0) == 2) {
            Bytes back(written.size());
            terminalCard.ReadEeprom(kAt, back);
            right = right && back == written;
        }
        if (!right) {
            state.SkipWithError("wrong answer");
            return;
        }
    } catch (...) {
        state.SkipWithError("refused");
        return;
    }
    const cardsim::Processor& chip = bench.card->Chip();
    uint64_t cycles = 0;
    for (auto _ : state) {
        const uint64_t before = chip.cycleCount;
        command();
        cycles += chip.cycleCount - before;
    }
    state.counters["chip_cycles_per_command"] = double(cycles) / double(state.iterations());
}
BENCHMARK(BM_CardOsCommand)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
