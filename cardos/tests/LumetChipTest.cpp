// The Lumet card (VQ1.1) as its edition builds it: the kit's SLE44C10S model with the embedded
// Lumet image in its ROM, its ROM routines emulated. Raw exchanges from reset give the same bytes
// and leave the same EEPROM as the same image on s51 with the ROM-routine stand-ins; the kit's
// own terminal side (ATR evaluation, PPS, T=1 with chaining and error recovery, the
// operating-system commands of the interface, the shrinking-generator command encryption)
// talks to the card; programs of drevlin -C1.1 run on it, also under quellaro -C.
#include <gtest/gtest.h>


#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "CardDebuggerDownload.h"
#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "S51Card.h"
#include "cardcomm/Random.h"
#include "cardos/CardOsLayout.h"
#include "cardsim/SelvandorMachine.h"
#include "machine/SelvandorInterface.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/ScriptedCardReader.h"

using namespace cardtest;
using cardsim::SelvandorMachine;

namespace {

constexpr uint32_t kChipSystemArea = CARDOS_EEPROM_START + 0x20;
constexpr uint32_t kChipKeyTable = 0x8200;
const Bytes kChipOk = {0x90, 0x00};
const Bytes kChipKey7 = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78};
const Bytes kChipPolynomialA = {0x5B, 0x3C, 0x7A, 0x91};
const Bytes kChipPolynomialB = {0xA9, 0xD3, 0xE2, 0x45};

// The program area of a Lumet card without a program: the algorithm byte 0xFD (both
// shrinking-generator bits, the state bits), RAMDATA 0xC0, the application ID "ABC" at 0x8340,
// the polynomials, the random generator at 0x12345678 and a key table with key 7.
std::map<uint32_t, uint8_t> ProgramArea()
{
    std::map<uint32_t, uint8_t> eeprom;
    eeprom[CARDOS_L_STATE_BITS] = 0xFD;
    eeprom[kChipSystemArea + CARDOS_L_ITEM_RAMDATA] = 0xC0;
    Put(eeprom, kChipSystemArea + CARDOS_L_ITEM_APPLICATION_ID, {0x83, 0x40});
    Put(eeprom, 0x8340, Concat({{3}, Text("ABC")}));
    Put(eeprom, kChipSystemArea + CARDOS_L_ITEM_POLYNOMIAL_1, kChipPolynomialA);
    Put(eeprom, kChipSystemArea + CARDOS_L_ITEM_POLYNOMIAL_2, kChipPolynomialB);
    Put(eeprom, CARDOS_L_RANDOM_STATE, {0x12, 0x34, 0x56, 0x78});
    Put(eeprom, kChipSystemArea + CARDOS_L_ITEM_KEYS, {kChipKeyTable >> 8, kChipKeyTable & 0xFF});
    Put(eeprom, kChipKeyTable, Concat({{1, 7}, kChipKey7}));
    return eeprom;
}

// A card image of machine type 1: its EEPR section the program area 0x8020-0x83FF with the
// bytes given from 0x8020 on, one segment per run of consecutive bytes; then LOAD.
Bytes LumetCardImage(const std::map<uint32_t, uint8_t>& eeprom, uint8_t load)
{
    std::vector<std::pair<uint32_t, Bytes>> runs;
    for (const auto& [address, value] : eeprom) {
        if (address < kChipSystemArea || address > CARDOS_L_EEPROM_END)
            continue;
        if (runs.empty() || runs.back().first + runs.back().second.size() != address)
            runs.emplace_back(address, Bytes{});
        runs.back().second.push_back(value);
    }
    Bytes eepr;
    testsupport::Le16(eepr, kChipSystemArea);
    testsupport::Le16(eepr, CARDOS_L_EEPROM_END + 1 - kChipSystemArea);
    testsupport::Le16(eepr, static_cast<unsigned>(runs.size()));
    for (const auto& [address, bytes] : runs) {
        testsupport::Le16(eepr, address);
        testsupport::Le16(eepr, static_cast<unsigned>(bytes.size()));
        testsupport::Append(eepr, bytes);
    }
    Bytes inner;
    testsupport::Append(inner, testsupport::Vers());
    testsupport::Append(inner, testsupport::Vmtp({1, 1}));
    testsupport::Append(inner, testsupport::Section("EEPR", eepr));
    testsupport::Append(inner, testsupport::Section("LOAD", {load}));
    return testsupport::Section("VQIF", inner);
}

// The card that CreateSelvandorMachine builds from such an image (state 1 LOAD, 2 TEST, 3 RUN).
std::unique_ptr<SelvandorMachine> ChipLumetCard(const std::map<uint32_t, uint8_t>& eeprom, uint8_t load = 1)
{
    testsupport::TempFolder folder("lumet-chip");
    const auto path = folder.path / "card.img";
    testsupport::WriteFile(path, LumetCardImage(eeprom, load));
    return cardsim::CreateSelvandorMachine(path.string());
}

cardsim::SLEChip& ChipOf(SelvandorMachine& card)
{
    return dynamic_cast<cardsim::SLEChip&>(*card.chip);
}

// The EEPROM of the card (0x8000-0x83FF).
Bytes ChipEepromOf(SelvandorMachine& card)
{
    return Bytes(card.memory + CARDOS_EEPROM_START, card.memory + CARDOS_L_EEPROM_END + 1);
}

struct LumetChipRun {
    std::vector<Bytes> answers;  // [0] the ATR, [k] the answer to command k
    Bytes eeprom;                // 0x8000-0x83FF after the run
};

// Resets the card and hands its chip the commands one at a time, as the in-process reader does;
// the answers and the EEPROM afterwards.
LumetChipRun RunFromReset(SelvandorMachine& card, const std::vector<Bytes>& commands)
{
    cardsim::SLEChip& chip = ChipOf(card);
    ScriptReader reader(commands);
    chip.readerInterface = &reader;
    card.Reset();
    try {
        for (long step = 0; step < 20'000'000; ++step)
            chip.Step();
        ADD_FAILURE() << "the card never asked for the end of the script";
    } catch (const ScriptDone&) {
    }
    chip.readerInterface = nullptr;
    return {reader.answers, ChipEepromOf(card)};
}

// Runs the commands from reset on the card and on s51 with the same image and the same EEPROM:
// both must send the same bytes and leave the same EEPROM. The chip's run.
LumetChipRun ExpectSameAsS51(SelvandorMachine& card, const std::vector<Bytes>& commands)
{
    std::map<uint32_t, uint8_t> eeprom;
    for (uint32_t a = CARDOS_EEPROM_START; a <= CARDOS_L_EEPROM_END; ++a)
        eeprom[a] = card.memory[a];
    const LumetChipRun chip = RunFromReset(card, commands);
    EXPECT_EQ(chip.answers.size(), commands.size() + 1);
    if (!std::string(CARDOS_S51).empty()) {
        const S51Run s51 = RunImageOnS51(CARDOS_LUMET_IMAGE_IHX, eeprom, commands);
        EXPECT_EQ(s51.status, 1);
        EXPECT_EQ(s51.answers, chip.answers);
        if (s51.eeprom.size() >= chip.eeprom.size())
            EXPECT_EQ(Bytes(s51.eeprom.begin(), s51.eeprom.begin() + static_cast<long>(chip.eeprom.size())),
                      chip.eeprom);
        else
            ADD_FAILURE() << "s51 gave " << s51.eeprom.size() << " EEPROM bytes";
    }
    return chip;
}

// T=1 blocks of the commands, the sequence numbers of both sides counting from 0, one block
// each way per command.
std::vector<Bytes> Blocks(const std::vector<Bytes>& apdus)
{
    std::vector<Bytes> blocks;
    for (size_t k = 0; k < apdus.size(); ++k)
        blocks.push_back(Block(k % 2 ? 0x40 : 0x00, apdus[k]));
    return blocks;
}

}  // namespace

// From reset on the edition's card, the same bytes as on s51. The answers were worked out by
// hand from the ATR text, the T=1 and PPS rules and the commands' rules on this card's EEPROM
// (1 KB at 0x8000; program area 0x8020-0x83FF); the CRCs of the 20 bytes i * 13 + 1 with python
// from the kit's CRC rules (register shifted right, 0xCA00 and 0xA3000000, from 0): 9CBC and
// 9A910CF8; the session's bytes by the session model. An empty answer is the card's silence (a
// PPS for T=0).
TEST(LumetChip, AnswersFromResetAsOnS51)
{
    const Bytes data40 = Pattern(40, 5, 1);
    const Bytes data20 = Pattern(20, 13, 1);
    const Bytes echo = Block(0x00, {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02});
    const Bytes echoed = Block(0x00, {0x12, 0x34, 0x90, 0x00});
    std::map<uint32_t, uint8_t> programAtr = ProgramArea();
    Put(programAtr, kChipSystemArea + CARDOS_L_ITEM_ATR, {0x81, 0x00});
    Put(programAtr, 0x8100, {0x04, 0x3B, 0x80, 0x80, 0x01});
    struct Case {
        const char* name;
        std::map<uint32_t, uint8_t> eeprom;
        uint8_t load;
        Bytes atr;
        std::vector<Bytes> commands;
        std::vector<Bytes> answers;
    };
    const Case cases[] = {
        {"the default ATR alone", ProgramArea(), 1, LumetDefaultAtr(), {}, {}},
        {"a chained ECHO, EEPROM SIZE, a short ECHO",
         ProgramArea(), 1, LumetDefaultAtr(),
         {Block(0x00, Concat({{0xC0, 0x14, 0x00, 0x00, 40}, data40, {40}})), Block(0x90),
          Block(0x40, {0xC0, 0x02, 0x00, 0x00, 0x04}), echo},
         {Block(0x20, Bytes(data40.begin(), data40.begin() + 32)),
          Block(0x40, Concat({Bytes(data40.begin() + 32, data40.end()), kChipOk})),
          Block(0x00, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00}), Block(0x40, {0x12, 0x34, 0x90, 0x00})}},
        {"a PPS for T=1 at the default rate", ProgramArea(), 1, LumetDefaultAtr(),
         {{0xFF, 0x11, 0x11, 0xFF}, echo}, {{0xFF, 0x11, 0x11, 0xFF}, echoed}},
        {"a PPS for T=1 at another rate", ProgramArea(), 1, LumetDefaultAtr(),
         {{0xFF, 0x11, 0x18, 0xF6}, echo}, {{0xFF, 0x01, 0xFE}, echoed}},
        {"a PPS for T=0", ProgramArea(), 1, LumetDefaultAtr(), {{0xFF, 0x00, 0xFF}, echo}, {{}, echoed}},
        {"the program's ATR naming T=0 first", programAtr, 1, {0x3B, 0x80, 0x80, 0x01, 0x01}, {echo}, {echoed}},
        {"the EEPROM commands in LOAD",
         ProgramArea(), 1, LumetDefaultAtr(),
         Blocks({Concat({{0xC0, 0x06, 0x83, 0x80, 20}, data20}),
                 {0xC0, 0x08, 0x83, 0x80, 20},
                 {0xC0, 0x0A, 0x83, 0x80, 0x02, 0x00, 20, 0x02},
                 {0xC0, 0x0A, 0x83, 0x80, 0x02, 0x00, 20, 0x04},
                 {0xC0, 0x08, 0x80, 0x14, 0x04},
                 {0xC0, 0x06, 0x80, 0x1F, 0x01, 0x00},
                 {0xC0, 0x04, 0x83, 0x81, 0x02, 0x00, 0x02},
                 {0xC0, 0x08, 0x83, 0x80, 0x04},
                 {0xC0, 0x0E, 0x00, 0x00, 0x00},
                 {0xC0, 0x00, 0x00, 0x00, 0x00}}),
         Blocks({kChipOk,
                 Concat({data20, kChipOk}),
                 {0x9C, 0xBC, 0x90, 0x00},
                 {0x9A, 0x91, 0x0C, 0xF8, 0x90, 0x00},
                 {0xF0, 0xFF, 0x84, 0x00, 0x90, 0x00},
                 {0x6A, 0x02},
                 kChipOk,
                 {data20[0], 0xFF, 0xFF, data20[3], 0x90, 0x00},
                 Concat({Text("ABC"), kChipOk}),
                 {0x01, 0x90, 0x00}})},
        {"the EEPROM commands in RUN",
         ProgramArea(), 3, LumetDefaultAtr(),
         Blocks({{0xC0, 0x06, 0x83, 0x80, 0x01, 0x00},
                 {0xC0, 0x08, 0x83, 0x80, 0x01},
                 {0xC0, 0x04, 0x00, 0x00},
                 {0xC0, 0x02, 0x00, 0x00, 0x04},
                 {0xC0, 0x0C, 0x01, 0x00},
                 {0xC0, 0x00, 0x00, 0x00, 0x00}}),
         Blocks({{0x69, 0x85}, {0x69, 0x85}, {0x69, 0x85}, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00},
                 {0x69, 0x85}, {0x03, 0x90, 0x00}})},
        {"SET STATE to TEST and to RUN",
         ProgramArea(), 1, LumetDefaultAtr(),
         Blocks({{0xC0, 0x0C, 0x02, 0x00},
                 {0xC0, 0x00, 0x00, 0x00, 0x00},
                 {0xC0, 0x0C, 0x03, 0x00},
                 {0xC0, 0x00, 0x00, 0x00, 0x00},
                 {0xC0, 0x0C, 0x02, 0x00}}),
         Blocks({kChipOk, {0x02, 0x90, 0x00}, kChipOk, {0x03, 0x90, 0x00}, {0x69, 0x85}})},
        {"unknown instruction and class, a wrong length",
         ProgramArea(), 1, LumetDefaultAtr(),
         Blocks({{0xC0, 0x40, 0x00, 0x00, 0x08}, {0x80, 0x10, 0x00, 0x00}, {0xC0, 0x14, 0x00, 0x00, 0x05, 0x01}}),
         Blocks({{0x6D, 0x00}, {0x6E, 0x00}, {0x67, 0x00}})},
        // A session of id 0x12 with key 7 and RA A1 B2 C3 D4 in raw blocks, the wrapped commands
        // and answers from lumet_session_model.py (RC is the generator's next state from
        // 0x12345678): START, ECHO "abc", the same with its CRC spoiled (66C3 in plain), GET STATE.
        {"a shrinking-generator session",
         ProgramArea(), 1, LumetDefaultAtr(),
         Blocks({{0xC0, 0x10, 0x12, 0x07, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x00},
                 {0xC0, 0x14, 0x00, 0x00, 0x07, 0xE7, 0xD9, 0xEE, 0xB9, 0x36, 0xA4, 0xB7, 0x03},
                 {0xC0, 0x14, 0x00, 0x00, 0x07, 0x47, 0xC2, 0x52, 0x38, 0xA8, 0x29, 0xAB, 0x03},
                 {0xC0, 0x00, 0x00, 0x00, 0x04, 0x6F, 0xF4, 0x5C, 0x76, 0x00}}),
         Blocks({{0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00},
                 {0x7B, 0xFF, 0x74, 0x13, 0xC6, 0x48, 0x9E, 0x90, 0x00},
                 {0x66, 0xC3},
                 {0x05, 0x1B, 0x67, 0x45, 0x50, 0x90, 0x00}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = ChipLumetCard(c.eeprom, c.load);
        const LumetChipRun run = ExpectSameAsS51(*card, c.commands);
        ASSERT_EQ(run.answers.size(), c.commands.size() + 1);
        EXPECT_EQ(run.answers[0], c.atr);
        for (size_t k = 0; k < c.answers.size(); ++k)
            EXPECT_EQ(run.answers[k + 1], c.answers[k]) << "command " << k;
    }
}

// The state through the edition and through the card: the edition's state 2 (TEST) is GET
// STATE 2 on the card, which the edition reads as 3; the card's SET STATE 3 (RUN) is read as 4
// by the edition, whose state 1 brings the card back to LOAD. An unconfigured card (the state
// byte erased) refuses the EEPROM commands with 6986 and answers GET STATE 0.
TEST(LumetChip, StateThroughTheEditionAndTheCard)
{
    const Bytes getState = Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x00});
    const auto card = ChipLumetCard(ProgramArea());
    card->SetState(2);
    LumetChipRun run = RunFromReset(*card, {getState, Block(0x40, {0xC0, 0x0C, 0x03, 0x00})});
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(run.answers[1], Block(0x00, {0x02, 0x90, 0x00}));
    EXPECT_EQ(run.answers[2], Block(0x40, kChipOk));
    EXPECT_EQ(card->GetState(nullptr), 4);
    card->SetState(1);
    run = RunFromReset(*card, {getState});
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_EQ(run.answers[1], Block(0x00, {0x01, 0x90, 0x00}));
    EXPECT_EQ(card->GetState(nullptr), 1);

    card->memory[CARDOS_L_STATE_BYTE] = 0xFF;
    EXPECT_EQ(card->GetState(nullptr), 0);
    run = ExpectSameAsS51(*card, Blocks({{0xC0, 0x00, 0x00, 0x00, 0x00},
                                         {0xC0, 0x06, 0x83, 0x80, 0x01, 0x00},
                                         {0xC0, 0x04, 0x00, 0x00}}));
    ASSERT_EQ(run.answers.size(), 4u);
    EXPECT_EQ(run.answers[1], Block(0x00, {0x00, 0x90, 0x00}));
    EXPECT_EQ(run.answers[2], Block(0x40, {0x69, 0x86}));
    EXPECT_EQ(run.answers[3], Block(0x00, {0x69, 0x86}));
}

// The kit's terminal side through its reader code: it reads the ATR (T=1, IFSC 80) and
// negotiates; a 150-byte ECHO goes to the card in chained blocks of at most 80 bytes and comes
// back chained; a block spoiled on the line in either direction is asked for again (R-block) and
// the exchange completes.
TEST(LumetChip, TheTerminalsReaderChainsAndRecovers)
{
    ChipCardReader reader(ChipLumetCard(ProgramArea()), 0x102);
    reader.ResetCard();
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), LumetDefaultAtr());
    const Bytes data = Pattern(150, 11, 5);
    const Bytes echo = Concat({{0xC0, 0x14, 0x00, 0x00, 150}, data, {150}});
    EXPECT_EQ(Send(reader, echo), Concat({data, kChipOk}));
    size_t largest = 0, chainedToCard = 0;
    for (const Bytes& block : reader.terminalBlocks) {
        largest = std::max(largest, block.size());
        if (block.size() > 1 && (block[1] & 0xA0) == 0x20)
            ++chainedToCard;
    }
    EXPECT_LE(largest, 3u + 80 + 1);
    EXPECT_GE(chainedToCard, 1u);
    EXPECT_GE(reader.cardBlocks.size(), 3u);

    for (const bool towardsCard : {true, false}) {
        SCOPED_TRACE(towardsCard ? "spoiled towards the card" : "spoiled towards the terminal");
        if (towardsCard)
            reader.garbleToCard = reader.terminalBlocks.size() + 1;
        else
            reader.garbleToTerminal = reader.cardBlocks.size() + 1;
        EXPECT_EQ(Send(reader, echo), Concat({data, kChipOk}));
        reader.garbleToCard = SIZE_MAX;
        reader.garbleToTerminal = SIZE_MAX;
    }
    EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));
}

// The card debugger's whole download of a program compiled by drevlin -C1.1 to a card whose
// program area holds other bytes (a key table, an application ID; SET STATE LOAD, GET STATE, the size, the clear in 1 KB chunks, a reset, the
// write records, every checksum record checked, SET STATE TEST) passes, and the EEPROM written back
// afterwards is the image byte for byte over the whole program area, but for the card state bits
// of the algorithm byte, which SET STATE sets.
TEST(LumetChip, DebuggerDownloadLeavesNothingButTheImage)
{
    testsupport::TempFolder folder("lumet-debugger-download");
    std::string output;
    ASSERT_TRUE(cardtest::CompileCardSource(
        folder, "Command &H80 &H10 Add(a As Integer, b As Integer)\n    a = a + b\nEnd Command\n", "-C1.1 -OD", output))
        << output;
    const auto debug = machine::DebugFile::Read((folder.path / "prog.DBG").string());
    const auto image = cardtest::EepromOf(debug);
    machine::SelvandorInterface card;
    auto owned = std::make_unique<ChipCardReader>(ChipLumetCard(ProgramArea()), 0x102);
    ChipCardReader* reader = owned.get();
    card.EnterReader(201, std::move(owned));
    card.readerNumber = 201;
    EXPECT_EQ(cardtest::DebuggerDownload(card, debug, 1024, 3), std::vector<uint16_t>{});
    std::vector<uint32_t> differing;
    for (const auto& [address, value] : image) {
        const uint8_t mask = address == CARDOS_L_STATE_BITS ? 0xFC : 0xFF;
        if ((*reader->Chip()->DataPointer(uint16_t(address)) ^ value) & mask)
            differing.push_back(address);
    }
    EXPECT_EQ(differing, std::vector<uint32_t>{});
}

// The operating-system commands of the kit's interface on the card: the one-byte GET STATE of
// the first generation, EEPROM size, write, read, both checksums (worked out as above), clear,
// the application ID, ECHO, ASSIGN NAD, SET STATE in the terminal's numbering (its TEST 3 is the
// card's 2, which the edition reads as 3; PERS does not exist there), and in RUN the EEPROM
// commands refused (6985). Commands the card does not offer are refused with a status word
// (instruction 6D00), never left unanswered.
TEST(LumetChip, OperatingSystemCommandsOfTheTerminal)
{
    machine::SelvandorInterface card;
    auto owned = std::make_unique<ChipCardReader>(ChipLumetCard(ProgramArea()), 0x102);
    ChipCardReader* reader = owned.get();
    card.EnterReader(201, std::move(owned));
    card.readerNumber = 201;
    card.ResetCard();

    uint8_t text[8] = {};
    int32_t length = sizeof text;
    EXPECT_EQ(card.GetState(text, length), 1);
    EXPECT_EQ(card.osGeneration, 1);
    uint16_t start = 0, size = 0;
    card.GetEepromSize(start, size);
    EXPECT_EQ(start, 0x8020);
    EXPECT_EQ(size, 0x3E0);
    const Bytes data = Pattern(20, 13, 1);
    card.WriteEeprom(0x8380, data);
    Bytes back(20);
    card.ReadEeprom(0x8380, back);
    EXPECT_EQ(back, data);
    EXPECT_EQ(card.EepromCrc16(0x8380, 20), 0x9CBC);
    EXPECT_EQ(card.EepromCrcLong(0x8380, 20), 0x9A910CF8u);
    card.ClearEeprom(0x8381, 2);
    Bytes cleared(4);
    card.ReadEeprom(0x8380, cleared);
    EXPECT_EQ(cleared, (Bytes{data[0], 0xFF, 0xFF, data[3]}));
    char id[8] = {};
    card.GetApplicationId(id);
    EXPECT_STREQ(id, "ABC");
    Bytes echo = {1, 2, 3, 4, 5};
    card.Echo(0, echo, 5, 5);
    EXPECT_EQ(echo, (Bytes{1, 2, 3, 4, 5}));
    card.AssignNad(0);

    SelvandorMachine& edition = *reader->Card();
    card.SetState(3);
    EXPECT_EQ(edition.GetState(nullptr), 3);
    length = sizeof text;
    EXPECT_EQ(card.GetState(text, length), 3);
    EXPECT_EQ(testsupport::StatusOf([&] { card.SetState(2); }), cardcomm::swInvalidSetState);
    card.SetState(4);
    EXPECT_EQ(edition.GetState(nullptr), 4);
    EXPECT_EQ(testsupport::StatusOf([&] { card.WriteEeprom(0x8380, data); }), 0x6985);
    EXPECT_EQ(testsupport::StatusOf([&] { card.ClearAllEeprom(); }), 0x6985);
    card.GetEepromSize(start, size);
    EXPECT_EQ(size, 0x3E0);

    Bytes challenge(8);
    EXPECT_EQ(testsupport::StatusOf([&] { card.GetChallenge(challenge); }), 0x6D00);
    EXPECT_EQ(testsupport::StatusOf([&] { card.ExternalAuthenticate(0x21, 1, Bytes(8, 0)); }), 0x6D00);
    EXPECT_EQ(testsupport::StatusOf([&] { card.LoadSequence(1); }), 0x6D00);
    // Everything in RUN: the edition's state outlives the reset, the EEPROM kept the write.
    card.ResetCard();
    length = sizeof text;
    EXPECT_EQ(card.GetState(text, length), 4);
    EXPECT_EQ(Bytes(edition.memory + 0x8380, edition.memory + 0x8384), cleared);
}

// Command encryption with the shrinking generator, started by the kit's terminal side
// (SelvandorInterface, its Encryptor with the card's polynomials and key 7): ECHO and GET STATE
// go both ways enciphered (id 0x12 with the CRCs each way: a wrong key stream or CRC on either
// side fails the exchange), END ENCRYPTION closes the session. Between the messages the card
// keeps its two registers in the version block (A at 0x8018-0x801B, B at 0x801C-0x801F), which
// the chip lets it write; register A has its top bit cleared there.
TEST(LumetChip, ShrinkingGeneratorSessionWithTheTerminalsEncryptor)
{
    const Bytes seed = Text("lumet-chip");
    cardcomm::ProcessRandomInit(seed.data(), seed.size());
    for (const uint8_t id : {0x12, 0x11}) {
        SCOPED_TRACE(int(id));
        machine::SelvandorInterface card;
        auto owned = std::make_unique<ChipCardReader>(ChipLumetCard(ProgramArea()), 0x102);
        ChipCardReader* reader = owned.get();
        SelvandorMachine& edition = *owned->Card();
        card.EnterReader(201, std::move(owned));
        card.readerNumber = 201;
        card.autoEncryption = true;
        card.SetKey(7, kChipKey7.data(), static_cast<uint16_t>(kChipKey7.size()), 0);
        std::copy(kChipPolynomialA.begin(), kChipPolynomialA.end(), card.polynomialABytes);
        std::copy(kChipPolynomialB.begin(), kChipPolynomialB.end(), card.polynomialBBytes);
        card.ResetCard();
        const Bytes versionBefore(edition.memory + 0x8010, edition.memory + 0x8020);
        card.StartEncryption(id, 7, 0xA1B2C3D4);
        EXPECT_EQ(edition.memory[CARDOS_L_SV_ALGORITHM], id);
        Bytes echo = Pattern(20, 3, 0x20);
        const Bytes sent = echo;
        card.Echo(0, echo, 20, 20);
        EXPECT_EQ(echo, sent);
        // The data went over the line enciphered both ways.
        for (const std::vector<Bytes>* blocks : {&reader->terminalBlocks, &reader->cardBlocks})
            EXPECT_EQ(std::search(blocks->back().begin(), blocks->back().end(), sent.begin(), sent.begin() + 8),
                      blocks->back().end());
        const Bytes versionInside(edition.memory + 0x8010, edition.memory + 0x8020);
        EXPECT_EQ(versionInside[8] & 0x80, 0) << "register A";
        EXPECT_NE(Bytes(versionInside.begin() + 8, versionInside.begin() + 12),
                  Bytes(versionBefore.begin() + 8, versionBefore.begin() + 12));
        EXPECT_NE(Bytes(versionInside.begin() + 12, versionInside.begin() + 16),
                  Bytes(versionBefore.begin() + 12, versionBefore.begin() + 16));
        // The rest of the version block (the state byte, the EEPROM end 84 00) is the card's.
        for (const size_t i : {0, 1, 2, 3, 4, 5, 6, 7})
            EXPECT_EQ(versionInside[i], versionBefore[i]) << "version block byte " << i;
        uint8_t text[4];
        int32_t length = sizeof text;
        EXPECT_EQ(card.GetState(text, length), 1);
        card.EndEncryption();
        EXPECT_EQ(edition.memory[CARDOS_L_SV_ALGORITHM], 0);
        Bytes plain = {0x5A, 0xA5};
        card.Echo(0, plain, 2, 2);
        EXPECT_EQ(plain, (Bytes{0x5A, 0xA5}));
    }
}

namespace {

// A program with an EEPROM variable, a RAM variable that its main program sets, Integer
// arithmetic and a final String parameter.
const std::string kChipProgram = "Eeprom Count As Integer = 0\n"
                             "Public Bias As Integer\n"
                             "\n"
                             "Bias = 1000\n"
                             "\n"
                             "Command &H80 &H10 AddUp(a As Integer, b As Integer)\n"
                             "    a = a + b\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H12 Greet(s As String <= 12)\n"
                             "    s = \"Hi \" + s\n"
                             "End Command\n"
                             "\n"
                             "Command &H80 &H16 Counter(n As Integer)\n"
                             "    Count = Count + 1\n"
                             "    n = Count + Bias\n"
                             "End Command\n";

}  // namespace

// The program compiled by drevlin -C1.1, its EEPROM image in the edition's card, through the
// terminal's reader. Worked out from the source: 0x0102 + 0x0304 = 0x0406 with b echoed; 0x7FFF + 1
// overflows (pcOverflow 10 as 640A); "Hi " + "Bob"; the counter counts in EEPROM across a reset
// while Bias is 1000 again after each reset (0x03E9 = 1001); the compiler's command C0 18
// answers 0x21.
TEST(LumetChip, RunsACompiledProgram)
{
    testsupport::TempFolder folder("lumet-chip-program");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, kChipProgram, "-C1.1 -OD", output)) << output;
    std::map<uint32_t, uint8_t> eeprom = ProgramArea();
    for (const auto& [address, value] : EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())))
        eeprom[address] = value;
    ChipCardReader reader(ChipLumetCard(eeprom), 0x102);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x04}),
              (Bytes{0x04, 0x06, 0x03, 0x04, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x7F, 0xFF, 0x00, 0x01, 0x04}), (Bytes{0x64, 0x0A}));
    EXPECT_EQ(Send(reader, {0x80, 0x12, 0x00, 0x00, 0x03, 'B', 'o', 'b', 0x06}), Concat({Text("Hi Bob"), kChipOk}));
    const Bytes counter = {0x80, 0x16, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02};
    EXPECT_EQ(Send(reader, counter), (Bytes{0x03, 0xE9, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, counter), (Bytes{0x03, 0xEA, 0x90, 0x00}));
    reader.ResetCard();
    EXPECT_EQ(Send(reader, counter), (Bytes{0x03, 0xEB, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, {0xC0, 0x18, 0x00, 0x00, 0x01}), (Bytes{0x21, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));
}

// LongestStringProgram on the Lumet card: S points at a length byte of 0xFF at 0x8300 (inside the
// free EEPROM heap, where no string was ever stored) with 255 more bytes behind it, up to the last
// EEPROM byte. It counts as the longest string, 254 bytes (as on the Ambrel images): Copy stores
// it into the RAM String T, whose temporary EEPROM block of 254 takes no byte more, and answers
// both lengths and the last 5 bytes; the heap behind that block stays whole for the copy again
// and for Keep, which gives the EEPROM String U a block of its own.
TEST(LumetChip, AStringWhoseLengthByteIs255CountsAsTheLongest)
{
    testsupport::TempFolder folder("lumet-chip-longest");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, LongestStringProgram(true), "-C1.1 -OD", output)) << output;
    const auto debug = machine::DebugFile::Read((folder.path / "prog.DBG").string());
    std::map<uint32_t, uint8_t> eeprom = ProgramArea();
    for (const auto& [address, value] : EepromOf(debug))
        eeprom[address] = value;
    const Bytes text = Pattern(255, 3, 7);
    PointAtAnErasedLengthByte(eeprom, debug, 0x8300, text);
    ChipCardReader reader(ChipLumetCard(eeprom), 0x102);
    reader.ResetCard();
    const Bytes copy = {0x80, 0x42, 0x00, 0x00, 0x02, 0x00, 0x00, 0x07};
    const Bytes copied = Concat({{254, 254}, Bytes(text.begin() + 249, text.begin() + 254), kChipOk});
    EXPECT_EQ(Send(reader, copy), copied);
    EXPECT_EQ(Send(reader, copy), copied);
    EXPECT_EQ(Send(reader, {0x80, 0x44, 0x00, 0x00, 0x02, 'o', 'k', 0x02}), Concat({Text("ok"), kChipOk}));
}

// A counted loop with a variable step, compiled for the Lumet card as for every other model (its
// operating system compares the counter as a signed Integer, so no sequence goes before LOOP):
// the sums of the counters worked out by hand, upward, downward, across zero and not at all.
TEST(LumetChip, RunsCountedLoopsWithAVariableStep)
{
    testsupport::TempFolder folder("lumet-chip-step");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Command &H80 &H10 Sum(first As Integer, last As Integer, by As Integer, s As Integer)\n"
                                  "    Dim i As Integer\n"
                                  "    s = 0\n"
                                  "    For i = first To last Step by\n"
                                  "        s = s + i\n"
                                  "    Next\n"
                                  "End Command\n",
                                  "-C1.1 -OD", output))
        << output;
    std::map<uint32_t, uint8_t> eeprom = ProgramArea();
    for (const auto& [address, value] : EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())))
        eeprom[address] = value;
    ChipCardReader reader(ChipLumetCard(eeprom), 0x102);
    reader.ResetCard();
    const struct {
        int16_t first, last, by, sum;
    } cases[] = {
        {1, 10, 1, 55}, {1, 10, 3, 22}, {10, 1, -2, 30}, {-7, 5, 4, -4}, {1, 10, -1, 0}, {10, 1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " To " << c.last << " Step " << c.by);
        const Bytes numbers = {uint8_t(c.first >> 8), uint8_t(c.first), uint8_t(c.last >> 8), uint8_t(c.last),
                               uint8_t(c.by >> 8),    uint8_t(c.by)};
        EXPECT_EQ(Send(reader, Concat({{0x80, 0x10, 0x00, 0x00, 0x08}, numbers, {0x00, 0x00, 0x08}})),
                  Concat({numbers, {uint8_t(c.sum >> 8), uint8_t(c.sum)}, kChipOk}));
    }
}

// quellaro -C builds the Lumet card of the compiled image through the edition, runs a terminal
// program against it and writes the EEPROM back (-WC): the second run counts on from the first.
TEST(LumetChip, QuellaroRunsATerminalProgramAgainstTheCard)
{
    testsupport::TempFolder folder("lumet-chip-quellaro");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, kChipProgram, "-C1.1 -OI", output)) << output;
    const std::string terminal = "Declare Command &H80 &H16 Counter(n As Integer)\n"
                                 "Option Implicit\n"
                                 "ResetCard\n"
                                 "Counter a%\n"
                                 "Counter b%\n"
                                 "Print a%; b%; Hex$(SW1); Hex$(SW2)\n";
    for (const char* expected : {"1001 1002 900", "1003 1004 900"}) {
        const std::string text = RunTerminalProgram(folder, "count", terminal, "prog.IMG");
        EXPECT_EQ(Words(text), Words(expected)) << text;
    }
}

// A recursive Function, whose stack size the compiler cannot work out: the stack takes the free
// RAM (no RAM data, the heap's one byte at 0xFF: RAMDATA 0xFF). Every command runs; a recursion
// deeper than the stack holds ends in pcStackOverflow (6401), after which the card goes on. The
// built-in command C0 18 carries 131 as the stack size and answers 0x21. On the chip as on s51.
TEST(LumetChip, ARecursiveProgramRunsOnTheFreeRam)
{
    testsupport::TempFolder folder("lumet-chip-recursion");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Function Depth(n As Integer) As Integer\n"
                                  "    If n <= 0 Then\n"
                                  "        Depth = 0\n"
                                  "    Else\n"
                                  "        Depth = 1 + Depth(n - 1)\n"
                                  "    End If\n"
                                  "End Function\n"
                                  "\n"
                                  "Command &H80 &H10 Recurse(n As Integer)\n"
                                  "    n = Depth(n)\n"
                                  "End Command\n",
                                  "-C1.1 -OI", output))
        << output;
    const auto card = cardsim::CreateSelvandorMachine((folder.path / "prog.IMG").string());
    ASSERT_EQ(card->memory[kChipSystemArea + CARDOS_L_ITEM_RAMDATA], 0xFF);
    auto recurse = [](uint16_t n) { return Bytes{0x80, 0x10, 0x00, 0x00, 0x02, uint8_t(n >> 8), uint8_t(n), 0x02}; };
    const LumetChipRun run = ExpectSameAsS51(
        *card, Blocks({recurse(3), recurse(10), recurse(200), recurse(5), {0xC0, 0x18, 0x00, 0x00, 0x01}}));
    ASSERT_EQ(run.answers.size(), 6u);
    EXPECT_EQ(std::vector<Bytes>(run.answers.begin() + 1, run.answers.end()),
              Blocks({{0x00, 0x03, 0x90, 0x00},
                      {0x00, 0x0A, 0x90, 0x00},
                      {0x64, 0x01},
                      {0x00, 0x05, 0x90, 0x00},
                      {0x21, 0x90, 0x00}}));
}

// examples/card/store.bas on the Lumet card, its terminal side run twice under quellaro -C with
// the EEPROM written back (-WC) after each run: the second assignment to the EEPROM string frees
// the block of the first, and both runs print what the example's text gives for its two runs.
TEST(LumetChip, TheStoreExampleRunsTwiceUnderQuellaro)
{
    const std::filesystem::path examples =
        (std::filesystem::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / "examples" / "card").lexically_normal();
    auto read = [&](const char* name) {
        std::ifstream in(examples / name);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_TRUE(in.good()) << name;
        return text.str();
    };
    testsupport::TempFolder folder("lumet-store-example");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, read("store.bas"), "-C1.1 -OI", output)) << output;
    std::string text;
    for (int run = 0; run < 2; ++run)
        text += RunTerminalProgram(folder, "store-terminal", read("store-terminal.bas"), "prog.IMG");
    EXPECT_EQ(Words(text), Words(read("store.txt"))) << text;
}
