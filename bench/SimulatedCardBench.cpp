// Echo round trips through the simulated reader that quellaro uses: each command goes from the
// terminal thread through T=1 to the card operating system on its card thread and back. Goal:
// a 16-byte echo APDU in under 1 ms of wall time.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "platform/ThreadHandler.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

namespace {

void BM_SimulatedCardEcho(benchmark::State& state) {
    const size_t dataLength = size_t(state.range(0));
    TempFolder folder("simcard-bench");
    const std::string path = folder / "card.img";
    WriteFile(path, File("VQIF", {Vers(), Vmtp({3, 3}),
                                  Section("EEPR", SegmentList(0x8020, 0x152, {{0x8024, {0xE4, 0x73}}})),
                                  Section("LOAD", {0x01})}));
    platform::ThreadHandler terminal;
    auto card = cardsim::CreateSelvandorMachine(path);
    auto reader = std::make_unique<cardsim::SimulatorReader>(2);
    reader->terminalHandOver = &terminal;
    reader->card = card.get();
    card->chip->readerInterface = reader.get();
    reader->ResetCard();

    Bytes command = Hex("C0 14 00 00");
    command.push_back(uint8_t(dataLength));
    for (size_t i = 0; i < dataLength; ++i) command.push_back(uint8_t(i));
    command.push_back(uint8_t(dataLength));
    PlainEncryptionParameters plain;
    Bytes buffer(600);
    for (auto _ : state) {
        std::copy(command.begin(), command.end(), buffer.begin());
        uint16_t length = uint16_t(command.size());
        reader->SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
        if (length != dataLength + 2 || buffer[dataLength] != 0x90) {
            state.SkipWithError("wrong answer");
            break;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    reader.reset();  // ends the card thread before the card goes
}
BENCHMARK(BM_SimulatedCardEcho)->Arg(16)->Arg(250)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
