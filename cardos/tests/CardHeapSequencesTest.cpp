// ReDim and assignment sequences on the EEPROM heap of a compiled program, on the card of every
// model that our images serve: Lumet (drevlin -C1.1) and the Ambrel minor versions of images A, B
// and C. The card is built from the compiled image file as quellaro -C builds it (the edition of
// its version); the terminal's reader talks to it. On the Lumet card the same sequences run on s51
// too, in T=1 blocks, where their answers fit in one block. Each block of the heap is given out, freed and
// given out again: the same array size twice, an array grown and shrunk, a string assigned again
// and again, a string and an array in turn, a RAM string too long for the RAM heap, and a heap
// filled to its last bytes. Answers worked out from the program and the heap's rules: a block is
// freed before its variable gets a new one, a RAM string that finds no room in the RAM heap takes
// a temporary EEPROM block (freed at the next reset), and no room in either heap is
// pcOutOfMemory (640E).
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"
#include "cardsim/SelvandorMachine.h"

using namespace cardtest;

namespace {

const std::string kSequenceProgram = "Eeprom D() As Integer\n"
                             "Eeprom Stored As String\n"
                             "Public R As String\n"
                             "\n"
                             "Command &H80 &H20 Size(n As Integer, u As Integer)\n"
                             "    ReDim D(n)\n"
                             "    u = UBound(D)\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H22 Bound(u As Integer)\n"
                             "    u = UBound(D)\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H24 Store(s As String)\n"
                             "    Stored = s\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H26 Fetch(n As Byte, s As String)\n"
                             "    s = Stored\n"
                             "    n = Len(Stored)\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H28 Grow(n As Byte, m As Byte)\n"
                             "    R = String$(n, \"x\")\n"
                             "    m = Len(R)\n"
                             "End Command\n";

struct Model {
    const char* option;
    uint8_t itemEepromHeap;  // offset of the EEPROM heap's item in the system area at 0x8020
};
const Model kModels[] = {
    {"-C1.1", CARDOS_L_ITEM_EEPROM_HEAP}, {"-C3.3", CARDOS_B_ITEM_EEPROM_HEAP}, {"-C3.1", CARDOS_A_ITEM_EEPROM_HEAP},
    {"-C3.2", CARDOS_A_ITEM_EEPROM_HEAP}, {"-C3.31", CARDOS_A_ITEM_EEPROM_HEAP}, {"-C3.7", CARDOS_B_ITEM_EEPROM_HEAP},
    {"-C3.8", CARDOS_B_ITEM_EEPROM_HEAP}, {"-C3.9", CARDOS_B_ITEM_EEPROM_HEAP},
};

const Bytes kSequenceOk = {0x90, 0x00};
const Bytes kOutOfMemory = {0x64, 0x0E};

// The commands of the program and their answers.
Bytes Size(uint16_t n)
{
    return {0x80, 0x20, 0x00, 0x00, 0x04, uint8_t(n >> 8), uint8_t(n), 0x00, 0x00, 0x04};
}
Bytes Sized(uint16_t n)
{
    return {uint8_t(n >> 8), uint8_t(n), uint8_t(n >> 8), uint8_t(n), 0x90, 0x00};
}
const Bytes kBound = {0x80, 0x22, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02};
Bytes Bound(uint16_t u)
{
    return {uint8_t(u >> 8), uint8_t(u), 0x90, 0x00};
}
Bytes Store(const Bytes& text)
{
    return Concat({{0x80, 0x24, 0x00, 0x00, uint8_t(text.size())}, text});
}
Bytes Fetch(size_t length)
{
    return {0x80, 0x26, 0x00, 0x00, 0x01, 0x00, uint8_t(1 + length)};
}
Bytes Fetched(const Bytes& text)
{
    return Concat({{uint8_t(text.size())}, text, kSequenceOk});
}
Bytes Grow(uint8_t n)
{
    return {0x80, 0x28, 0x00, 0x00, 0x02, n, 0x00, 0x02};
}
Bytes Grown(uint8_t n)
{
    return {n, n, 0x90, 0x00};
}

// One step of a sequence: a command and its answer; an empty command resets the card.
struct SequenceStep {
    Bytes command;
    Bytes answer;
};
const SequenceStep kReset = {{}, {}};

// The size of the one free block that the compiler leaves in the EEPROM heap: its header word
// (bit 15 the free bit) at the heap's item.
uint16_t FreeBlockSize(const std::map<uint32_t, uint8_t>& eeprom, uint8_t item)
{
    auto byte = [&](uint32_t address) { return eeprom.count(address) ? eeprom.at(address) : uint8_t(0xFF); };
    const uint32_t heap = uint32_t(byte(0x8020 + item)) << 8 | byte(0x8021 + item);
    EXPECT_EQ(byte(heap) & 0x80, 0x80) << "the heap starts with a used block";
    return uint16_t((byte(heap) & 0x7F) << 8 | byte(heap + 1));
}

// The steps on s51 with the Lumet image and the card's EEPROM, from reset to reset, each command
// in one T=1 block (the sequence numbers of both sides from 0 after each reset); the EEPROM goes
// on from one run to the next. Not for a sequence with an answer longer than one block.
void ExpectSameOnS51(const cardsim::SelvandorMachine& card, const std::vector<SequenceStep>& steps)
{
    if (std::string(CARDOS_S51).empty())
        return;
    constexpr size_t kBlockSize = 32;
    for (const SequenceStep& step : steps) {
        if (step.answer.size() > kBlockSize)
            return;
    }
    std::map<uint32_t, uint8_t> eeprom;
    for (uint32_t a = CARDOS_EEPROM_START; a <= CARDOS_L_EEPROM_END; ++a)
        eeprom[a] = card.memory[a];
    for (size_t first = 0; first <= steps.size();) {
        size_t end = first;
        while (end < steps.size() && !steps[end].command.empty())
            ++end;
        std::vector<Bytes> blocks, answers;
        for (size_t k = first; k < end; ++k) {
            const uint8_t pcb = (k - first) % 2 ? 0x40 : 0x00;
            blocks.push_back(Block(pcb, steps[k].command));
            answers.push_back(Block(pcb, steps[k].answer));
        }
        const S51Run run = RunImageOnS51(CARDOS_LUMET_IMAGE_IHX, eeprom, blocks);
        EXPECT_EQ(run.status, 1) << "s51 from step " << first;
        if (run.answers.size() == blocks.size() + 1)
            EXPECT_EQ(std::vector<Bytes>(run.answers.begin() + 1, run.answers.end()), answers)
                << "s51 from step " << first;
        else
            ADD_FAILURE() << "s51 gave " << run.answers.size() << " answers from step " << first;
        if (run.eeprom.size() <= CARDOS_L_EEPROM_END - CARDOS_EEPROM_START)
            break;
        for (uint32_t a = CARDOS_EEPROM_START; a <= CARDOS_L_EEPROM_END; ++a)
            eeprom[a] = run.eeprom[a - CARDOS_EEPROM_START];
        first = end + 1;
    }
}

}  // namespace

TEST(CardHeapSequences, BlocksAreGivenOutAgainOnEveryModel)
{
    const Bytes thirty(30, 'x');
    const Bytes twenty(20, 'a');
    for (const Model& model : kModels) {
        SCOPED_TRACE(model.option);
        testsupport::TempFolder folder("card-heap-sequences");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, kSequenceProgram, std::string(model.option) + " -OI -OD", output)) << output;
        const uint16_t free = FreeBlockSize(EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())),
                                            model.itemEepromHeap);
        // An array that fills the free block: 2 (k + 1) data bytes, all of them or all but 3 (a
        // header and one byte stay free; a block with one byte to spare is never split). What is
        // left holds no string of two characters (a string's length byte is the low byte of its
        // block's header). A dimension holds at most 1,024 elements: on the larger models no such
        // array fills the heap.
        const uint16_t fill = uint16_t(free % 2 == 0 ? free / 2 - 1 : (free - 3) / 2 - 1);
        const bool fits = fill <= 1023;

        const struct {
            const char* name;
            std::vector<SequenceStep> steps;
            bool filling = false;
        } sequences[] = {
            {"the same array size twice", {{Size(3), Sized(3)}, {Size(3), Sized(3)}, {kBound, Bound(3)}}},
            {"an array grown and shrunk",
             {{Size(3), Sized(3)}, {Size(10), Sized(10)}, {kBound, Bound(10)}, {Size(2), Sized(2)},
              {Size(10), Sized(10)}, kReset, {kBound, Bound(10)}}},
            {"a string assigned again",
             {{Store(Text("abc")), kSequenceOk},
              {Store(Text("defgh")), kSequenceOk},
              {Fetch(5), Fetched(Text("defgh"))},
              kReset,
              {Fetch(5), Fetched(Text("defgh"))},
              {Store(Text("ij")), kSequenceOk},
              {Fetch(2), Fetched(Text("ij"))}}},
            {"long, short and long again",
             {{Store(thirty), kSequenceOk},
              {Store(Text("short")), kSequenceOk},
              {Store(thirty), kSequenceOk},
              kReset,
              {Fetch(30), Fetched(thirty)}}},
            {"a string and an array in turn",
             {{Store(twenty), kSequenceOk},
              {Size(5), Sized(5)},
              {Store(Text("bbb")), kSequenceOk},
              {Size(20), Sized(20)},
              {Fetch(3), Fetched(Text("bbb"))},
              {kBound, Bound(20)}}},
            {"a RAM string beyond the RAM heap",
             {{Grow(200), Grown(200)}, {Grow(10), Grown(10)}, {Grow(200), Grown(200)}, {Grow(250), Grown(250)}}},
            {"the heap filled to its last bytes",
             {{Size(fill), Sized(fill)},
              {Grow(200), kOutOfMemory},
              {Store(Text("xy")), kOutOfMemory},
              {Size(fill), Sized(fill)},
              kReset,
              {Size(fill), Sized(fill)}},
             true},
            {"temporary blocks freed at reset",
             {{Grow(200), Grown(200)}, kReset, {Size(fill), Sized(fill)}, {Grow(200), kOutOfMemory}},
             true},
        };
        for (const auto& sequence : sequences) {
            SCOPED_TRACE(sequence.name);
            if (sequence.filling && !fits)
                continue;
            auto card = cardsim::CreateSelvandorMachine((folder.path / "prog.IMG").string());
            if (model.itemEepromHeap == CARDOS_L_ITEM_EEPROM_HEAP)
                ExpectSameOnS51(*card, sequence.steps);
            ChipCardReader reader(std::move(card), 0x102);
            reader.ResetCard();
            for (size_t k = 0; k < sequence.steps.size(); ++k) {
                const SequenceStep& step = sequence.steps[k];
                SCOPED_TRACE("step " + std::to_string(k));
                if (step.command.empty())
                    reader.ResetCard();
                else
                    EXPECT_EQ(Send(reader, step.command), step.answer);
            }
        }
    }
}
