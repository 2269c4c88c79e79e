// Image M, the Pluvane multi-application card on the Theseus Gold 96, as the kit's configuration
// Pluvan/VQ61.MCF builds it: the boot through the chip's own ROM, the ATR, T=1 and T=0, the
// operating-system commands of image T on the card's EEPROM at 0x8000, the load sequence, the
// directories and the components created in them (create, find, attributes, name, their records
// in the common heap, freed blocks used again, the contents of files over several blocks), the
// access rules as the card asks them; the other component and loader commands, which this card
// does not carry yet, are refused with 6D00.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SorvikSelvandor.h"
#include "cardsim/TheseusGold.h"
#include "testsupport/Bytes.h"
#include "testsupport/TempFolder.h"

using namespace cardtest;
using testsupport::operator+;

namespace {

const std::string kConfiguration = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";

// The simulated card's memory is the chip's EEPROM; the card sees its byte a at 0x8000 + a.
constexpr uint32_t kCardEeprom = 0x8000;

std::unique_ptr<cardsim::SelvandorMachine> PluvaneCard()
{
    return cardsim::CreateSelvandorMachine(kConfiguration);
}

TEST(PluvaneCard, TheConfigurationBuildsTheGold96AndBootsIntoTheT1Atr)
{
    auto card = PluvaneCard();
    ASSERT_NE(dynamic_cast<cardsim::TheseusGold96*>(card->chip.get()), nullptr);
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 1);
    // The default ATR of the version block: TB1, BWI 7, CWI 5, historical "Selvandor VQ6.1".
    const Bytes atr(reader.atr, reader.atr + reader.atrLength);
    const Bytes text = Text("Selvandor VQ6.1");
    ASSERT_GT(atr.size(), text.size() + 1);
    EXPECT_EQ(Bytes(atr.end() - 1 - static_cast<long>(text.size()), atr.end() - 1), text);
    // GET STATE: LOAD and the version text; the edition reads the same state from the chip.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x06}), (Bytes{0x01} + Text("VQ6.1") + Bytes{0x90, 0x00}));
    bool runnable = true;
    EXPECT_EQ(reader.Card()->GetState(&runnable), 1);
    // The card debugger finds the running application's word at 0xFE of the internal RAM: 0, no
    // application runs.
    auto* sorvik = dynamic_cast<cardsim::SorvikSelvandor*>(reader.Card());
    ASSERT_NE(sorvik, nullptr);
    EXPECT_EQ(sorvik->debuggerAddressA, CARDOS_M_RUNNING_APPLICATION);
    EXPECT_EQ(reader.Chip()->internalRam[0xFE], 0);
    EXPECT_EQ(reader.Chip()->internalRam[0xFF], 0);
}

// The card has no heap of its own (its system area names none): the reset leaves no P-code error
// behind for the debugger to see, with or without components on the card.
TEST(PluvaneCard, TheResetReportsNoHeapError)
{
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    EXPECT_EQ(reader.Chip()->internalRam[CARDOS_OS_SV_PCODEERROR], 0);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'F', 0x03, 0x00, 0x00, 0x02, 0x02}),
              (Bytes{0x40, 0x02, 0x90, 0x00}));
    reader.ResetCard();
    EXPECT_EQ(reader.Chip()->internalRam[CARDOS_OS_SV_PCODEERROR], 0);
}

TEST(PluvaneCard, EepromCommandsReachTheChipsEepromAtTheCardsAddresses)
{
    auto card = PluvaneCard();
    uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // The version block at the card's 0x8010 is the chip's EEPROM byte 0x10.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x08, 0x80, 0x1E, 0x02}), (Bytes{0x06, 0x01, 0x90, 0x00}));
    // In LOAD a download comes enciphered (66C3 for a plain one, nothing written); in PERS plain.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x06, 0x81, 0x80, 0x01, 0xAA}), (Bytes{0x66, 0xC3}));
    EXPECT_EQ(eeprom[0x0180], 0xFF);
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x0C, 0x02, 0x00}), (Bytes{0x90, 0x00}));
    // A write into the program area of the card lands 0x8000 below in the chip.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x06, 0x81, 0x80, 0x03, 0xAA, 0xBB, 0xCC}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x0180, eeprom + 0x0183), (Bytes{0xAA, 0xBB, 0xCC}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x08, 0x81, 0x80, 0x03}), (Bytes{0xAA, 0xBB, 0xCC, 0x90, 0x00}));
    // The memory of the applications (0xC000-0xFFFF) is not the operating-system area that these
    // commands may write.
    const Bytes before(eeprom + 0x4000, eeprom + 0x4004);
    EXPECT_NE(Send(reader, Bytes{0xC0, 0x06, 0xC0, 0x00, 0x02, 0x11, 0x22}), (Bytes{0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x4004), before);
    // Nor may they read it (the components keep the values of keys there).
    const Bytes read = Send(reader, Bytes{0xC0, 0x08, 0xC0, 0x20, 0x02});
    ASSERT_GE(read.size(), 2u);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_NE(Bytes(read.end() - 2, read.end()), (Bytes{0x90, 0x00}));
}

TEST(PluvaneCard, T0ThroughAProgramAtr)
{
    auto card = PluvaneCard();
    // A program ATR offering T=0 alone, at the card's addresses of the system area item.
    for (const auto& [address, value] : ProgramAtrEeprom(Bytes{0x3B, 0x02, 0x14, 0x50}, kImageT))
        card->memory[address - kCardEeprom] = value;
    ChipCardReader reader(std::move(card), 0x102);
    reader.ResetCard();
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x06}), (Bytes{0x01} + Text("VQ6.1") + Bytes{0x90, 0x00}));
}

// The states as cards of major version 6 number them: 1 LOAD, 2 PERS, 3 TEST, 4 RUN, in the low
// three bits of the state-bits byte (the card's 0x8170), which the edition reads too; the state
// byte (0x8014) is 0x00 in RUN, else 0xF0. From RUN only RUN (6985); no state 0 or 5 (6987).
TEST(PluvaneCard, StatesOfMajorVersionSix)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const struct {
        uint8_t p1;
        Bytes answer;
        uint8_t state;  // afterwards
    } steps[] = {
        {2, {0x90, 0x00}, 2}, {3, {0x90, 0x00}, 3}, {1, {0x90, 0x00}, 1}, {0, {0x69, 0x87}, 1},
        {5, {0x69, 0x87}, 1}, {4, {0x90, 0x00}, 4}, {3, {0x69, 0x85}, 4}, {4, {0x90, 0x00}, 4},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x0C, step.p1, 0x00}), step.answer) << "P1 " << int(step.p1);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x06}), (Bytes{step.state} + Text("VQ6.1") + Bytes{0x90, 0x00}));
        EXPECT_EQ(eeprom[0x0170] & 7, step.state);
        EXPECT_EQ(eeprom[0x0170] & 0xF8, 0xB0);
        EXPECT_EQ(eeprom[0x0014], step.state == 4 ? 0x00 : 0xF0);
        bool runnable = false;
        EXPECT_EQ(reader.Card()->GetState(&runnable), step.state);
    }
}

// Every component and loader command of class C0 not built yet is refused as an unknown
// instruction: nothing
// is written behind the operating system's own bytes (its command buffer for class 0xC0 lies in
// its EEPROM area at 0x8040).
TEST(PluvaneCard, ComponentAndLoaderCommandsAreRefusedAsNotBuilt)
{
    auto card = PluvaneCard();
    const Bytes before(card->memory, card->memory + 0x8000);
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes commands[] = {
        {0xC0, 0xA0, 0x00, 0x00, 0x01, 'A'},                      // NamedComponentCommand
        {0xC0, 0xA4, 0x10, 0x01},                                 // ComponentIdCommand
    };
    for (const Bytes& command : commands)
        EXPECT_EQ(Send(reader, command), (Bytes{0x6D, 0x00})) << "INS " << std::hex << int(command[1]);
    for (size_t a = 0x100; a < before.size(); ++a)
        EXPECT_EQ(eeprom[a], before[a]) << "chip EEPROM byte 0x" << std::hex << a;
}

// The phases of the load sequence: C0 B8 01 starts one, 02 ends and 03 aborts it; the phase byte
// behind the head record of the application chain (the chip's 0x4011) keeps it.
TEST(PluvaneCard, LoadSequencePhases)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // The head record: not a usable application, the end of the chain.
    EXPECT_EQ(eeprom[0x4000 + 10], 0x80);
    EXPECT_EQ(eeprom[0x4002], 0x00);
    EXPECT_EQ(eeprom[0x4003], 0x00);
    struct Step {
        Bytes command;
        Bytes answer;
        uint8_t phase;  // the phase byte afterwards
    };
    const Step steps[] = {
        {{0xC0, 0xB8, 0x02, 0x00}, {0x69, 0xD8}, 0xFF},              // no sequence to end
        {{0xC0, 0xB8, 0x03, 0x00}, {0x69, 0xD8}, 0xFF},              // none to abort
        {{0xC0, 0xB8, 0x01, 0x00}, {0x90, 0x00}, 0x01},
        {{0xC0, 0xB8, 0x01, 0x00}, {0x69, 0xD7}, 0x01},              // one runs already
        {{0xC0, 0xB8, 0x04, 0x00}, {0x69, 0xD9}, 0x01},              // no such phase
        {{0xC0, 0xB8, 0x00, 0x00}, {0x69, 0xD9}, 0x01},
        {{0xC0, 0xB8, 0x02, 0x00, 0x01, 0x00}, {0x67, 0x00}, 0x01},  // data
        {{0xC0, 0xB8, 0x02, 0x00, 0x00}, {0x67, 0x00}, 0x01},        // Le
        {{0xC0, 0xB8, 0x02, 0x00}, {0x90, 0x00}, 0xFF},
        {{0xC0, 0xB8, 0x01, 0x00}, {0x90, 0x00}, 0x01},
        {{0xC0, 0xB8, 0x03, 0x00}, {0x90, 0x00}, 0xFF},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Send(reader, step.command), step.answer) << "P1 " << int(step.command[2]);
        EXPECT_EQ(eeprom[0x4011], step.phase) << "P1 " << int(step.command[2]);
    }
}

// A reset in the middle of a load sequence (the card left the reader) aborts it.
TEST(PluvaneCard, AResetAbortsARunningLoadSequence)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), (Bytes{0x90, 0x00}));
    ASSERT_EQ(eeprom[0x4011], 0x01);
    reader.ResetCard();
    EXPECT_EQ(eeprom[0x4011], 0xFF);
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x02, 0x00}), (Bytes{0x69, 0xD8}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xB8, 0x01, 0x00}), (Bytes{0x90, 0x00}));
}

// FIND COMPONENT: the root directory "\" (type 0x10) is the component 0x1001; no other is found.
// Its attributes: lock 0, the attribute byte of a directory (0x80); its name "\". Le 0 asks for
// up to 256 bytes: the shorter answer ends with 61 and its length.
TEST(PluvaneCard, TheRootDirectory)
{
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    const struct {
        Bytes command;
        Bytes answer;
    } cases[] = {
        {{0xC0, 0xAE, 0x10, 0x00, 0x01, 0x5C, 0x02}, {0x10, 0x01, 0x90, 0x00}},
        {{0xC0, 0xAE, 0x20, 0x00, 0x01, 0x5C, 0x02}, {0x69, 0xC1}},         // not a rule
        {{0xC0, 0xAE, 0x10, 0x00, 0x03, 'L', 'o', 'g', 0x02}, {0x69, 0xC1}},
        {{0xC0, 0xAE, 0x10, 0x00, 0x02, 0x5C, 0x5C, 0x02}, {0x69, 0xC1}},
        {{0xC0, 0xAE, 0x10, 0x00, 0x01, 0x5C}, {0x67, 0x00}},               // no Le
        {{0xC0, 0xAE, 0x10, 0x00, 0x02}, {0x67, 0x00}},                     // no name
        {{0xC0, 0xA8, 0x10, 0x01, 0x00}, {0x00, 0x00, 0x80, 0x61, 0x03}},
        {{0xC0, 0xA8, 0x10, 0x01, 0x03}, {0x00, 0x00, 0x80, 0x90, 0x00}},
        {{0xC0, 0xB0, 0x10, 0x01, 0x00}, {0x5C, 0x61, 0x01}},
        {{0xC0, 0xA8, 0x10, 0x02, 0x00}, {0x69, 0xC1}},
        {{0xC0, 0xB0, 0x00, 0x01, 0x00}, {0x69, 0xC1}},
        {{0xC0, 0xA8, 0x10, 0x01}, {0x67, 0x00}},                           // no Le
        {{0xC0, 0xB0, 0x10, 0x01, 0x01, 0x00, 0x00}, {0x67, 0x00}},         // data
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
}

// C0 18, the file system of the applications: CURDIR is the root, CHDIR to the root is done;
// another name is not found, an operation not built yet not implemented (an answer of the
// file-error byte, status 9000).
TEST(PluvaneCard, FileSystemOfTheRoot)
{
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    const struct {
        Bytes command;
        Bytes answer;
    } cases[] = {
        {{0xC0, 0x18, 0x83, 0x00, 0x02}, {0x00, 0x5C, 0x90, 0x00}},
        {{0xC0, 0x18, 0x82, 0x00, 0x01, 0x5C, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x82, 0x00, 0x04, 'D', 'a', 't', 'a', 0x01}, {0x04, 0x90, 0x00}},
        {{0xC0, 0x18, 0x89, 0x00, 0x05, 0x00, 0x00, 'L', 'o', 'g', 0x01}, {0x04, 0x90, 0x00}},  // no such file
        {{0xC0, 0x18, 0x91, 0x01, 0x01}, {0x05, 0x90, 0x00}},                                  // GET, none open
        {{0xC0, 0x18, 0x87, 0x00, 0x03, 0x01, 'A', 'B', 0x01}, {0x04, 0x90, 0x00}},            // RENAME, no A
        {{0xC0, 0x18, 0x84, 0x00, 0x01, '*', 0x03}, {0x00, 0x00, 0x00, 0x90, 0x00}},           // DirCount, none
        {{0xC0, 0x18, 0x94, 0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 'A', 0x01}, {0x23, 0x90, 0x00}},  // PutPos
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
}

// Components created in the root directory: the id carries the type in its top four bits and the
// next number (from 2, the root being 1); FIND COMPONENT takes the name in either case. The
// record lies in a block of the common heap (the chip's 0x4030: the block's length word, then the
// record: id, next, directory, name, lock, the fields of its kind, the data of its creation), an
// 0xFF byte behind the block; the free pointer (0x4012) moves there and the chain of its kind (the
// flags' head word at 0x4026) takes it. Addresses in records are the chip's.
TEST(PluvaneCard, CreateFindAndReadComponents)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes ready = {0x05, 'R', 'e', 'a', 'd', 'y', 0x03, 0x00, 0x00, 0x02};
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x0A} + ready + Bytes{0x02}), (Bytes{0x40, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4032), (Bytes{0x00, 28}));
    EXPECT_EQ(Bytes(eeprom + 0x4032, eeprom + 0x4044),
              (Bytes{0x40, 0x02, 0x00, 0x00, 0x40, 0x00, 0x40, 0x44, 0x00, 0x00, 0x02, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Bytes(eeprom + 0x4044, eeprom + 0x404E), ready);
    EXPECT_EQ(eeprom[0x404E], 0xFF);
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x4E}));
    EXPECT_EQ(Bytes(eeprom + 0x4026, eeprom + 0x4028), (Bytes{0x40, 0x32}));
    const struct {
        Bytes command;
        Bytes answer;
    } cases[] = {
        {{0xC0, 0xAE, 0x40, 0x00, 0x05, 'R', 'E', 'A', 'D', 'Y', 0x02}, {0x40, 0x02, 0x90, 0x00}},
        {{0xC0, 0xAE, 0x30, 0x00, 0x05, 'R', 'e', 'a', 'd', 'y', 0x02}, {0x69, 0xC1}},  // not a privilege
        {{0xC0, 0xAE, 0x40, 0x00, 0x04, 'R', 'e', 'a', 'd', 0x02}, {0x69, 0xC1}},
        {{0xC0, 0xA8, 0x40, 0x02, 0x03}, {0x00, 0x00, 0x02, 0x90, 0x00}},
        {{0xC0, 0xB0, 0x40, 0x02, 0x05}, {'R', 'e', 'a', 'd', 'y', 0x90, 0x00}},
        {{0xC0, 0xA8, 0x40, 0x03, 0x03}, {0x69, 0xC1}},
        // The same name: taken for a flag, free for a privilege; anonymous rules never collide.
        {Bytes{0xC0, 0xA2, 0x40, 0x00, 0x0A} + ready + Bytes{0x02}, {0x69, 0xC3}},
        {{0xC0, 0xA2, 0x30, 0x00, 0x09, 0x05, 'r', 'e', 'a', 'd', 'y', 0x02, 0x00, 0x00, 0x02}, {0x30, 0x03, 0x90, 0x00}},
        {{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}, {0x20, 0x04, 0x90, 0x00}},
        {{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}, {0x20, 0x05, 0x90, 0x00}},
        // Refused before anything is written.
        {{0xC0, 0xA2, 0x40, 0x00, 0x02, 0x05, 'a', 0x02}, {0x67, 0x00}},              // name past Lc
        {{0xC0, 0xA2, 0x40, 0x00, 0x04, 0x01, 'a', 0x03, 0x00, 0x02}, {0x67, 0x00}},  // attributes past Lc
        {{0xC0, 0xA2, 0x40, 0x00, 0x03, 0x01, 'a', 0x00}, {0x67, 0x00}},              // no Le
        {{0xC0, 0xA2, 0x50, 0x00, 0x03, 0x01, 'a', 0x00, 0x02}, {0x69, 0xC8}},        // no such type
        {Bytes{0xC0, 0xA2, 0x40, 0x00, 0x0C, 0x01, 'a', 0x09} + Bytes(9, 0x00) + Bytes{0x02}, {0x69, 0xD4}},
        {Bytes{0xC0, 0xA2, 0x40, 0x00, 0x23, 0x21} + Bytes(33, 'n') + Bytes{0x00, 0x02}, {0x69, 0xC5}},
        {{0xC0, 0xA2, 0x40, 0x00, 0x05, 0x03, 'a', 0x5C, 'b', 0x00, 0x02}, {0x69, 0xC0}},
        {{0xC0, 0xA2, 0x40, 0x00, 0x05, 0x03, 'a', 0x00, 'b', 0x00, 0x02}, {0x69, 0xC0}},
        {{0xC0, 0xA2, 0x40, 0x00, 0x03, 0x01, '.', 0x00, 0x02}, {0x69, 0xC0}},       // a path's "."
        {{0xC0, 0xA2, 0x40, 0x00, 0x04, 0x02, '.', '.', 0x00, 0x02}, {0x69, 0xC0}},  // and ".."
    };
    for (const auto& c : cases)
        EXPECT_EQ(Send(reader, c.command), c.answer) << testsupport::ToHex(c.command);
    // Four blocks: 2 + 28, 2 + 27, 2 + 23 and 2 + 23 bytes from 0xC030; the privilege heads its
    // chain, the first rule its own and links the second.
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4016), (Bytes{0xC0, 0x9D, 0x00, 0x06}));
    EXPECT_EQ(Bytes(eeprom + 0x4024, eeprom + 0x4026), (Bytes{0x40, 0x50}));
    EXPECT_EQ(Bytes(eeprom + 0x4022, eeprom + 0x4024), (Bytes{0x40, 0x6D}));
    EXPECT_EQ(Bytes(eeprom + 0x406F, eeprom + 0x4071), (Bytes{0x40, 0x86}));
    EXPECT_EQ(Bytes(eeprom + 0x4088, eeprom + 0x408A), (Bytes{0x00, 0x00}));
    EXPECT_EQ(eeprom[0x409D], 0xFF);
}

// A creation that the memory cannot take is refused (69C6) and writes nothing: the record's block
// and, for a file, its data block of the block length must end below the last byte, where the
// end mark of the heap goes.
TEST(PluvaneCard, CreationBeyondTheMemoryIsRefused)
{
    auto card = PluvaneCard();
    uint8_t* eeprom = card->memory;
    eeprom[0x4012] = 0xFF;  // the free pointer: 0xFFE2, 30 bytes left
    eeprom[0x4013] = 0xE2;
    const Bytes before(eeprom + 0x7FE2, eeprom + 0x8000);
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes refused[] = {
        // A flag of 2 + 18 + 10 bytes, and of 2 + 18 + 9: its end mark would be the last byte.
        {0xC0, 0xA2, 0x40, 0x00, 0x0A, 0x05, 'R', 'e', 'a', 'd', 'y', 0x03, 0x00, 0x00, 0x02, 0x02},
        {0xC0, 0xA2, 0x40, 0x00, 0x09, 0x04, 'R', 'e', 'a', 'd', 0x03, 0x00, 0x00, 0x02, 0x02},
        // A file whose data block of 0xFFF0 bytes runs past the end of the memory.
        {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0x00, 0x00, 0x00, 0xFF, 0xF0, 0x02},
    };
    for (const Bytes& command : refused) {
        EXPECT_EQ(Send(reader, command), (Bytes{0x69, 0xC6})) << testsupport::ToHex(command);
        EXPECT_EQ(Bytes(eeprom + 0x7FE2, eeprom + 0x8000), before);
        EXPECT_EQ(eeprom[0x4013], 0xE2);
    }
    // One byte less fits; its end mark is the byte before the last.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x08, 0x03, 'R', 'e', 'a', 0x03, 0x00, 0x00, 0x02, 0x02}),
              (Bytes{0x40, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xFF, 0xFE}));
    EXPECT_EQ(eeprom[0x7FFE], 0xFF);
}

// CREATE COMPONENT of file "Log" in the root: lock 0, attribute 0, block length 4.
const Bytes kCreateLog = {0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'L', 'o', 'g', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};

// A file's contents through C0 18 (as the application loader writes them): OPEN of a file of the
// root answers handle 1, PUT writes at the position and moves it on, the file's length (record
// word 11) is the furthest byte written; its data block lies behind the record's block (the
// block's length word, the next-block word 0, then the data).
TEST(PluvaneCard, FileContents)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // "Log" in a block of 2 + 18 + 10 bytes at 0xC030.
    ASSERT_EQ(Send(reader, kCreateLog), (Bytes{0x10, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4002, eeprom + 0x4004), (Bytes{0x40, 0x32}));  // behind the root
    EXPECT_EQ(Bytes(eeprom + 0x403D, eeprom + 0x4043), (Bytes{0x00, 0x00, 0x00, 0x04, 0x40, 0x4E}));
    EXPECT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4052), (Bytes{0x00, 0x06, 0x00, 0x00}));
    EXPECT_EQ(eeprom[0x4056], 0xFF);
    const struct {
        Bytes command;
        Bytes answer;
    } steps[] = {
        {{0xC0, 0x18, 0x93, 0x01, 0x01, 0x55, 0x01}, {0x05, 0x90, 0x00}},                      // none open
        // (An error answers the file-error byte alone: shorter than Le, it ends with 61 01.)
        {{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'N', 'o', 'n', 0x03}, {0x04, 0x61, 0x01}},  // no such file
        {{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'l', 'O', 'g', 0x03}, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'L', 'o', 'g', 0x03}, {0x18, 0x61, 0x01}},  // one is open
        {{0xC0, 0x18, 0x93, 0x02, 0x01, 0x55, 0x01}, {0x05, 0x90, 0x00}},                      // no handle 2
        {{0xC0, 0x18, 0x93, 0x01, 0x03, 0x11, 0x22, 0x33, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x02, 0x44, 0x55, 0x01}, {0x00, 0x90, 0x00}},  // into a second block
        {{0xC0, 0x18, 0x93, 0x01, 0x01, 0x44, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x05, 0x90, 0x00}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Send(reader, step.command), step.answer) << testsupport::ToHex(step.command);
    EXPECT_EQ(Bytes(eeprom + 0x403D, eeprom + 0x403F), (Bytes{0x00, 0x06}));
    EXPECT_EQ(Bytes(eeprom + 0x4052, eeprom + 0x4056), (Bytes{0x11, 0x22, 0x33, 0x44}));
    // The second block at the free pointer (0xC056): its length word, no next block, the data
    // zeroed behind what was written; the first block names it; the free pointer behind it.
    EXPECT_EQ(Bytes(eeprom + 0x4050, eeprom + 0x4052), (Bytes{0x40, 0x56}));
    EXPECT_EQ(Bytes(eeprom + 0x4056, eeprom + 0x405E), (Bytes{0x00, 0x06, 0x00, 0x00, 0x55, 0x44, 0x00, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x5E}));
    EXPECT_EQ(eeprom[0x405E], 0xFF);
    // A reset closes the open file.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'L', 'o', 'g', 0x03}),
              (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    reader.ResetCard();
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x8A, 0x01, 0x01}), (Bytes{0x05, 0x90, 0x00}));
}

// ERASE (C0 18 86) of a file of the root: its record leaves the chain behind the root, then its
// record block and its data block are marked free in the common heap (bit 15 of their length
// words, as the heap walk of the card debugger counts free blocks). A directory is no data file
// (17), the open file is not erased (21), an erased name is not found any more (4).
TEST(PluvaneCard, EraseFreesTheBlocksOfAFile)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // "Log" (block length 4) in a block of 2 + 28 bytes at 0xC030, its data block at 0xC04E;
    // directory "D" in a block of 2 + 24 bytes at 0xC056, behind it in the chain.
    ASSERT_EQ(Send(reader, kCreateLog), (Bytes{0x10, 0x02, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'D', 0x03, 0x00, 0x00, 0x80, 0x02}),
              (Bytes{0x10, 0x03, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4034, eeprom + 0x4036), (Bytes{0x40, 0x58}));
    const Bytes open = {0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'L', 'o', 'g', 0x03};
    const Bytes erase = {0xC0, 0x18, 0x86, 0x00, 0x03, 'l', 'O', 'g', 0x01};
    const struct {
        Bytes command;
        Bytes answer;
    } steps[] = {
        {{0xC0, 0x18, 0x86, 0x00, 0x01, 'D', 0x01}, {0x11, 0x90, 0x00}},
        {open, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {erase, {0x15, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {erase, {0x00, 0x90, 0x00}},
        {erase, {0x04, 0x90, 0x00}},
        {open, {0x04, 0x61, 0x01}},
        {{0xC0, 0xAE, 0x10, 0x00, 0x03, 'L', 'o', 'g', 0x02}, {0x69, 0xC1}},
        {{0xC0, 0xAE, 0x10, 0x00, 0x01, 'D', 0x02}, {0x10, 0x03, 0x90, 0x00}},
    };
    for (const auto& step : steps)
        EXPECT_EQ(Send(reader, step.command), step.answer) << testsupport::ToHex(step.command);
    EXPECT_EQ(Bytes(eeprom + 0x4002, eeprom + 0x4004), (Bytes{0x40, 0x58}));  // the root names "D"
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4032), (Bytes{0x80, 28}));
    EXPECT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4050), (Bytes{0x80, 0x06}));
    EXPECT_EQ(Bytes(eeprom + 0x4056, eeprom + 0x4058), (Bytes{0x00, 24}));   // "D" stays in use
}

// What a load sequence created goes when it is aborted, by C0 B8 03 or by a reset in the middle
// (the card pulled); what one that ended created stays.
TEST(PluvaneCard, AnAbortedLoadSequenceLeavesNothingReachable)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes create = {0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'F', 0x03, 0x00, 0x00, 0x02, 0x02};
    const Bytes find = {0xC0, 0xAE, 0x40, 0x00, 0x01, 'F', 0x02};
    const Bytes start = {0xC0, 0xB8, 0x01, 0x00}, end = {0xC0, 0xB8, 0x02, 0x00}, abort = {0xC0, 0xB8, 0x03, 0x00};
    const Bytes ok = {0x90, 0x00};
    ASSERT_EQ(Send(reader, start), ok);
    ASSERT_EQ(Send(reader, create), (Bytes{0x40, 0x02, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, abort), ok);
    EXPECT_EQ(Send(reader, find), (Bytes{0x69, 0xC1}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4016), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(Bytes(eeprom + 0x4026, eeprom + 0x4028), (Bytes{0x00, 0x00}));  // the flags' chain
    EXPECT_EQ(eeprom[0x4030], 0xFF);                                           // the heap's end
    ASSERT_EQ(Send(reader, start), ok);
    ASSERT_EQ(Send(reader, create), (Bytes{0x40, 0x02, 0x90, 0x00}));
    reader.ResetCard();
    EXPECT_EQ(Send(reader, find), (Bytes{0x69, 0xC1}));
    ASSERT_EQ(Send(reader, start), ok);
    ASSERT_EQ(Send(reader, create), (Bytes{0x40, 0x02, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, end), ok);
    reader.ResetCard();
    EXPECT_EQ(Send(reader, find), (Bytes{0x40, 0x02, 0x90, 0x00}));
    // A later sequence that is aborted takes away its own components only.
    ASSERT_EQ(Send(reader, start), ok);
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02}),
              (Bytes{0x40, 0x03, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, abort), ok);
    EXPECT_EQ(Send(reader, find), (Bytes{0x40, 0x02, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0xAE, 0x40, 0x00, 0x01, 'G', 0x02}), (Bytes{0x69, 0xC1}));
    EXPECT_EQ(Bytes(eeprom + 0x4034, eeprom + 0x4036), (Bytes{0x00, 0x00}));  // F ends its chain again
}

// A step of a test: a command and the card's answer.
struct PluvaneStep {
    Bytes command;
    Bytes answer;
};

void RunPluvaneSteps(ChipCardReader& reader, const std::vector<PluvaneStep>& steps)
{
    for (const PluvaneStep& step : steps)
        EXPECT_EQ(Send(reader, step.command), step.answer) << testsupport::ToHex(step.command);
}

// CHDIR (C0 18 82) with a name of that many bytes, CURDIR (C0 18 83) answering n bytes of path.
Bytes ChDirCommand(const std::string& path)
{
    return Bytes{0xC0, 0x18, 0x82, 0x00, uint8_t(path.size())} + Text(path.c_str()) + Bytes{0x01};
}
// CURDIR asking for the file-error byte and a path of that many bytes, and its answer.
Bytes CurDirCommand(const std::string& path)
{
    return {0xC0, 0x18, 0x83, 0x00, uint8_t(path.size() + 1)};
}
PluvaneStep CurDirIs(const std::string& path)
{
    return {CurDirCommand(path), Bytes{0x00} + Text(path.c_str()) + Bytes{0x90, 0x00}};
}

// CREATE COMPONENT of directory "name" (lock, attribute 0x80) in the current directory.
Bytes CreateDirCommand(const std::string& name, uint8_t lockHigh = 0, uint8_t lockLow = 0)
{
    return Bytes{0xC0, 0xA2, 0x10, 0x00, uint8_t(name.size() + 5), uint8_t(name.size())} + Text(name.c_str()) +
           Bytes{0x03, lockHigh, lockLow, 0x80, 0x02};
}

// Directories below the root: a directory is created in the current one and its record names
// that directory as its parent; CHDIR walks a path from the root (a leading backslash) or from
// the current directory, "." and ".." included, and changes nothing when a part is missing or a
// data file; CURDIR answers the path from the root; names are found in the current directory
// only; a reset makes the root current again.
TEST(PluvaneCard, Directories)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes findLog = {0xC0, 0xAE, 0x10, 0x00, 0x03, 'L', 'o', 'g', 0x02};
    RunPluvaneSteps(reader, {
        {CreateDirCommand("Sub"), {0x10, 0x02, 0x90, 0x00}},    // block 0xC030, 2 + 18 + 8 bytes
        {ChDirCommand("Sub"), {0x00, 0x90, 0x00}},
        CurDirIs("\\Sub"),
        {kCreateLog, {0x10, 0x03, 0x90, 0x00}},                  // block 0xC04C, record 0xC04E
        {findLog, {0x10, 0x03, 0x90, 0x00}},
        {CreateDirCommand("Deep"), {0x10, 0x04, 0x90, 0x00}},
        {ChDirCommand("deep"), {0x00, 0x90, 0x00}},
        CurDirIs("\\Sub\\Deep"),
        {findLog, {0x69, 0xC1}},                                 // not in this directory
        {ChDirCommand("..\\.\\..\\Sub\\Deep\\..\\"), {0x00, 0x90, 0x00}},
        CurDirIs("\\Sub"),
        {ChDirCommand("\\Sub\\Log"), {0x12, 0x90, 0x00}},                // a data file: feNotDirectory
        {ChDirCommand("\\Nowhere"), {0x04, 0x90, 0x00}},
        {ChDirCommand("Deep\\Nowhere"), {0x04, 0x90, 0x00}},
        CurDirIs("\\Sub"),                              // unchanged
        {ChDirCommand("\\"), {0x00, 0x90, 0x00}},
        CurDirIs("\\"),
        {findLog, {0x69, 0xC1}},
        {kCreateLog, {0x10, 0x05, 0x90, 0x00}},                  // the same name in another directory
        {ChDirCommand(".."), {0x00, 0x90, 0x00}},                        // the root is its own parent
        CurDirIs("\\"),
        {ChDirCommand("\\Sub"), {0x00, 0x90, 0x00}},
    });
    // "Log" of Sub names Sub's record (0xC032, the chip's 0x4032) as its directory; the root's
    // directories and files stay in one chain: root, Sub, Log, Deep, Log.
    EXPECT_EQ(Bytes(eeprom + 0x4052, eeprom + 0x4054), (Bytes{0x40, 0x32}));
    EXPECT_EQ(Bytes(eeprom + 0x4036, eeprom + 0x4038), (Bytes{0x40, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4002, eeprom + 0x4004), (Bytes{0x40, 0x32}));
    EXPECT_EQ(Bytes(eeprom + 0x4034, eeprom + 0x4036), (Bytes{0x40, 0x4E}));
    reader.ResetCard();
    RunPluvaneSteps(reader, {CurDirIs("\\")});
}

// CREATE COMPONENT of rule with the type and the data (anonymous, open), WRITE COMPONENT
// ATTRIBUTES of a lock, and the records that the access tests lock with them.
Bytes CreateRuleCommand(uint8_t type, const Bytes& data)
{
    return Bytes{0xC0, 0xA2, 0x20, 0x00, uint8_t(5 + data.size()), 0x00, 0x03, 0x00, 0x00, type} + data + Bytes{0x02};
}
Bytes WriteLockCommand(uint16_t id, uint16_t lock)
{
    return {0xC0, 0xA6, uint8_t(id >> 8), uint8_t(id), 0x02, uint8_t(lock >> 8), uint8_t(lock)};
}

// The rules that lock a component decide the access of each type: Always, Never, a reference
// (Verify of a key that is not verified), a qualified rule (its first entry that
// names the access), Not, And, Or, a rule by reference and Write Once. Reading is asked of a
// directory entered by CHDIR (feAccessDenied, 14), writing of WRITE COMPONENT ATTRIBUTES (69C2)
// and of PUT, creating in a directory is writing it, deleting of ERASE; a refused command writes
// nothing.
TEST(PluvaneCard, AccessRulesDecideEachAccess)
{
    auto card = PluvaneCard();
    uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // Key "K" (0x7002), then the rules 0x2003 to 0x200B.
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x70, 0x00, 0x13, 0x01, 'K', 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x20,
                                  0x03, 0x03} + Bytes(8, 0x11) + Bytes{0x02}),
              (Bytes{0x70, 0x02, 0x90, 0x00}));
    const struct {
        const char* name;
        uint8_t type;
        Bytes data;
        bool read, write, erase;
    } rules[] = {
        {"Always", 1, {}, true, true, true},
        {"Never", 2, {}, false, false, false},
        {"Verify", 32, {0x70, 0x02}, false, false, false},
        {"Read: Always; Never", 5, {0x01, 0x20, 0x03, 0x1E, 0x20, 0x04}, true, false, false},
        {"Not Verify", 6, {0x20, 0x05}, true, true, true},
        {"Always And qualified", 3, {0x20, 0x03, 0x20, 0x06}, true, false, false},
        {"Never Or Verify", 4, {0x20, 0x04, 0x20, 0x05}, false, false, false},
        {"the qualified rule", 7, {0x20, 0x06}, true, false, false},
        {"Write Once", 16, {}, true, false, true},
    };
    uint16_t id = 0x2003;
    for (const auto& rule : rules) {
        ASSERT_EQ(Send(reader, CreateRuleCommand(rule.type, rule.data)), (Bytes{uint8_t(id >> 8), uint8_t(id), 0x90, 0x00}))
            << rule.name;
        ++id;
    }
    // A directory D and a file F (block length 4) locked by each rule.
    uint16_t rule = 0x2003;
    for (const auto& r : rules) {
        SCOPED_TRACE(r.name);
        const uint8_t high = uint8_t(rule >> 8), low = uint8_t(rule);
        const Bytes dirAnswer = Send(reader, CreateDirCommand("D", high, low));
        ASSERT_EQ(dirAnswer.size(), 4u);
        const uint16_t dir = uint16_t(dirAnswer[0] << 8 | dirAnswer[1]);
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, high, low, 0x00, 0x00, 0x04, 0x02}),
                  (Bytes{uint8_t((dir + 1) >> 8), uint8_t(dir + 1), 0x90, 0x00}));
        const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
        EXPECT_EQ(Send(reader, ChDirCommand("D")), (Bytes{uint8_t(r.read ? 0x00 : 0x0E), 0x90, 0x00}));
        if (!r.read) {
            EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before) << "a refused CHDIR wrote";
        }
        if (r.read) {
            // Creating in D is writing D.
            const Bytes inside(eeprom + 0x4000, eeprom + 0x8000);
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x00, 0x02}),
                      r.write ? (Bytes{0x40, uint8_t(dir + 2), 0x90, 0x00}) : (Bytes{0x69, 0xC2}));
            if (!r.write) {
                EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), inside) << "a refused creation wrote";
            }
            EXPECT_EQ(Send(reader, ChDirCommand("..")), (Bytes{0x00, 0x90, 0x00}));
        }
        EXPECT_EQ(Send(reader, WriteLockCommand(dir, rule)), r.write ? (Bytes{0x90, 0x00}) : (Bytes{0x69, 0xC2}));
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x89, 0x28, 0x03, 0x00, 0x00, 'F', 0x03}), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x93, 0x01, 0x01, 0x55, 0x01}),
                  (Bytes{uint8_t(r.write ? 0x00 : 0x0E), 0x90, 0x00}));
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x8A, 0x01, 0x01}), (Bytes{0x00, 0x90, 0x00}));
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x86, 0x00, 0x01, 'F', 0x01}),
                  (Bytes{uint8_t(r.erase ? 0x00 : 0x0E), 0x90, 0x00}));
        // The next rule's directory and file take other names' places: move D and F aside.
        ASSERT_EQ(Send(reader, CreateDirCommand("X" + std::to_string(rule))).size(), 4u);
        ASSERT_EQ(Send(reader, ChDirCommand("X" + std::to_string(rule))), (Bytes{0x00, 0x90, 0x00}));
        ++rule;
    }
}

// Rules within rules are followed four deep: Not of Not four times over Always grants, the same
// five times over (a rule whose evaluation would go deeper) refuses, and so does six times, which
// would grant again.
TEST(PluvaneCard, RulesAreFollowedFourDeep)
{
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, CreateRuleCommand(1, {})), (Bytes{0x20, 0x02, 0x90, 0x00}));
    for (uint8_t n = 3; n <= 8; ++n)  // 0x2003 = Not 0x2002, ..., 0x2008 = Not 0x2007
        ASSERT_EQ(Send(reader, CreateRuleCommand(6, {0x20, uint8_t(n - 1)})), (Bytes{0x20, n, 0x90, 0x00}));
    const struct {
        uint8_t rule;
        Bytes answer;
    } cases[] = {
        {0x05, {0x69, 0xC2}},  // Not three times: Never
        {0x06, {0x90, 0x00}},  // four times: Always
        {0x07, {0x69, 0xC2}},
        {0x08, {0x69, 0xC2}},  // six times: deeper than four
    };
    uint8_t flag = 0x09;
    for (const auto& c : cases) {
        const std::string name = "F" + std::to_string(c.rule);
        ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x40, 0x00, 0x07, 0x02} + Text(name.c_str()) + Bytes{0x03, 0x20, c.rule, 0x02, 0x02}),
                  (Bytes{0x40, flag, 0x90, 0x00}));
        EXPECT_EQ(Send(reader, WriteLockCommand(uint16_t(0x4000 | flag), uint16_t(0x2000 | c.rule))), c.answer)
            << "rule 0x20" << std::hex << int(c.rule);
        ++flag;
    }
}

// A rule is created only when its data fits its type and names components of the right kinds
// that exist, and a lock names a rule (69C7); nothing is written then.
TEST(PluvaneCard, RulesAndLocksAreCheckedWhenCreated)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x70, 0x00, 0x0B, 0x01, 'K', 0x08, 0, 0, 0, 1, 0, 0x20, 3, 3, 0x02}),
              (Bytes{0x70, 0x02, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, CreateRuleCommand(1, {})), (Bytes{0x20, 0x03, 0x90, 0x00}));
    ASSERT_EQ(Send(reader, CreateDirCommand("D")), (Bytes{0x10, 0x04, 0x90, 0x00}));
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    const Bytes refused[] = {
        CreateRuleCommand(0x33, {0x20, 0x03}),                        // no such type
        CreateRuleCommand(1, {0x20, 0x03}),                           // Always takes no data
        CreateRuleCommand(3, {0x20, 0x03}),                           // And of one rule
        CreateRuleCommand(3, {0x20, 0x03, 0x70, 0x02}),               // And of a key
        CreateRuleCommand(4, {0x20, 0x03, 0x20, 0x7F}),               // Or of a rule that is not there
        CreateRuleCommand(5, {0x01, 0x20, 0x03, 0x02}),               // a broken entry
        CreateRuleCommand(5, {}),
        CreateRuleCommand(6, {0x20, 0x03, 0x00}),
        CreateRuleCommand(32, {0x20, 0x03}),                          // Verify of a rule
        CreateRuleCommand(96, {0x70, 0x02}),                          // Privilege of a key
        CreateRuleCommand(144, {0x10, 0x04}),                         // Application of a directory
        CreateRuleCommand(7, {0x20, 0x7F}),
        {0xC0, 0xA2, 0x20, 0x00, 0x04, 0x00, 0x02, 0x00, 0x00, 0x02},         // no rule type
        {0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'F', 0x03, 0x20, 0x7F, 0x00, 0x02},  // locked by no rule
        {0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'F', 0x03, 0x70, 0x02, 0x00, 0x02},  // locked by a key
    };
    for (const Bytes& command : refused)
        EXPECT_EQ(Send(reader, command), (Bytes{0x69, 0xC7})) << testsupport::ToHex(command);
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    // Each kind of reference: a key, a rule, a file (not a directory).
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0, 0, 0, 0, 4, 0x02}),
              (Bytes{0x10, 0x05, 0x90, 0x00}));
    RunPluvaneSteps(reader, {
        {CreateRuleCommand(32, {0x70, 0x02}), {0x20, 0x06, 0x90, 0x00}},
        {CreateRuleCommand(144, {0x10, 0x05}), {0x20, 0x07, 0x90, 0x00}},
        {CreateRuleCommand(5, {0x01, 0x20, 0x03, 0x1E, 0x20, 0x06}), {0x20, 0x08, 0x90, 0x00}},
        {CreateRuleCommand(4, {0x20, 0x06, 0x20, 0x07, 0x20, 0x08}), {0x20, 0x09, 0x90, 0x00}},
    });
}

// WRITE COMPONENT ATTRIBUTES (C0 A6 id, the attributes from the lock on, no Le): checked against
// its lengths (6700), the attributes that may change (69D4: more than the creation gave, a file
// or directory past its attribute byte or changing its kind, a rule past its lock), the new lock
// (69C7) and the rule of the component (69C2) before anything is written; READ COMPONENT
// ATTRIBUTES answers what was written, the root's from its record.
TEST(PluvaneCard, WriteComponentAttributes)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    RunPluvaneSteps(reader, {
        {CreateRuleCommand(1, {}), {0x20, 0x02, 0x90, 0x00}},
        {CreateRuleCommand(2, {}), {0x20, 0x03, 0x90, 0x00}},
        {{0xC0, 0xA2, 0x40, 0x00, 0x07, 0x02, 'F', 'l', 0x03, 0x00, 0x00, 0x02, 0x02}, {0x40, 0x04, 0x90, 0x00}},
        {kCreateLog, {0x10, 0x05, 0x90, 0x00}},
    });
    const Bytes before(eeprom + 0x4000, eeprom + 0x8000);
    RunPluvaneSteps(reader, {
        {{0xC0, 0xA6, 0x40, 0x04, 0x03, 0x20, 0x02, 0x07, 0x03}, {0x67, 0x00}},   // Le
        {{0xC0, 0xA6, 0x40, 0x04}, {0x67, 0x00}},                                 // no attributes
        {{0xC0, 0xA6, 0x40, 0x04, 0x04, 0x20, 0x02, 0x07, 0x00}, {0x69, 0xD4}},   // 3 at its creation
        {{0xC0, 0xA6, 0x10, 0x05, 0x04, 0x00, 0x00, 0x00, 0x00}, {0x69, 0xD4}},   // a block length
        {{0xC0, 0xA6, 0x10, 0x05, 0x03, 0x00, 0x00, 0x80}, {0x69, 0xD4}},         // a file stays one
        {{0xC0, 0xA6, 0x10, 0x01, 0x03, 0x00, 0x00, 0x00}, {0x69, 0xD4}},         // the root stays a directory
        {{0xC0, 0xA6, 0x10, 0x01, 0x04, 0x00, 0x00, 0x80, 0x00}, {0x69, 0xD4}},
        {{0xC0, 0xA6, 0x20, 0x02, 0x03, 0x00, 0x00, 0x02}, {0x69, 0xD4}},         // a rule keeps its type
        {{0xC0, 0xA6, 0x40, 0x09, 0x02, 0x00, 0x00}, {0x69, 0xC1}},
        {WriteLockCommand(0x4004, 0x207F), {0x69, 0xC7}},
        {WriteLockCommand(0x4004, 0x1005), {0x69, 0xC7}},
    });
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), before);
    RunPluvaneSteps(reader, {
        {{0xC0, 0xA6, 0x40, 0x04, 0x03, 0x20, 0x02, 0x07}, {0x90, 0x00}},
        {{0xC0, 0xA8, 0x40, 0x04, 0x03}, {0x20, 0x02, 0x07, 0x90, 0x00}},
        {{0xC0, 0xA6, 0x10, 0x01, 0x03, 0x20, 0x02, 0x80}, {0x90, 0x00}},
        {{0xC0, 0xA8, 0x10, 0x01, 0x03}, {0x20, 0x02, 0x80, 0x90, 0x00}},
        {WriteLockCommand(0x1005, 0x2003), {0x90, 0x00}},                                // Log: Never
        {{0xC0, 0xA8, 0x10, 0x05, 0x05}, {0x20, 0x03, 0x00, 0x00, 0x04, 0x90, 0x00}},
    });
    // The flag's record (behind two rules' blocks of 2 + 18 + 5 bytes: 0xC064): lock 0x2002 and
    // attribute 7 from its byte 8; the root's lock at 0xC008.
    EXPECT_EQ(Bytes(eeprom + 0x4064 + 8, eeprom + 0x4064 + 11), (Bytes{0x20, 0x02, 0x07}));
    EXPECT_EQ(Bytes(eeprom + 0x4008, eeprom + 0x400B), (Bytes{0x20, 0x02, 0x80}));
    // Never refuses writing Log's attributes again; nothing changes.
    const Bytes locked(eeprom + 0x4000, eeprom + 0x8000);
    EXPECT_EQ(Send(reader, WriteLockCommand(0x1005, 0x0000)), (Bytes{0x69, 0xC2}));
    EXPECT_EQ(Bytes(eeprom + 0x4000, eeprom + 0x8000), locked);
}

// quellaro loads a drevlin-compiled application with a file in the root directory onto the card,
// every line of the loader as it reports its actions, and ends normally.
TEST(PluvaneCard, QuellaroLoadsAnApplication)
{
    testsupport::TempFolder folder("pluvane-card");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, "Dir \"\\\"\n  Lock = Open\n  File \"Log\"\n    Len = 4\n    Lock = Open\nEnd Dir\n",
                                  "-CM -OI", output))
        << output;
    int exitCode = 0;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kConfiguration + " -D -Aprog.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("APPLOAD: Loading application prog.IMG\n"
                          "APPLOAD: LoadSequence start\n"
                          "APPLOAD: Find File \"\\\"\n"
                          "APPLOAD: ChDir \"\\\"\n"
                          "APPLOAD: Find File \"Log\"\n"
                          "APPLOAD: Create File \"Log\"\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: LoadSequence end\n"
                          "APPLOAD: Application prog.IMG loaded\n"),
              std::string::npos)
        << output;
}

// CREATE COMPONENT of flag "name" (open, attribute 2): a record block of 2 + 18 + 4 + the name.
Bytes CreateFlagCommand(const std::string& name)
{
    return Bytes{0xC0, 0xA2, 0x40, 0x00, uint8_t(name.size() + 5), uint8_t(name.size())} + Text(name.c_str()) +
           Bytes{0x03, 0x00, 0x00, 0x02, 0x02};
}
Bytes FindFlagCommand(const std::string& name)
{
    return Bytes{0xC0, 0xAE, 0x40, 0x00, uint8_t(name.size())} + Text(name.c_str()) + Bytes{0x02};
}
const Bytes kEraseLog = {0xC0, 0x18, 0x86, 0x00, 0x03, 'L', 'o', 'g', 0x01};

// "Log" (record block 2 + 28 at 0xC030, data block 2 + 6 at 0xC04E) and flag "F" (2 + 24 at
// 0xC056, the free pointer 0xC070), then "Log" erased: its two blocks are free.
const std::vector<PluvaneStep> kFreedLogBeforeFlag = {
    {kCreateLog, {0x10, 0x02, 0x90, 0x00}},
    {CreateFlagCommand("F"), {0x40, 0x03, 0x90, 0x00}},
    {kEraseLog, {0x00, 0x90, 0x00}},
};

// Freed blocks are used again: ERASE of "Log" frees its record block (2 + 28 bytes at 0xC030) and
// its data block (2 + 6 at 0xC04E); a flag of 2 + 24 bytes takes the first one, which leaves room
// for a free block of one byte or more behind it, and the 4 bytes behind it become a free block
// of 2; a second such flag no longer fits in the free blocks (2 + 2 and 2 + 6 bytes, 12 in a run)
// and goes to the free pointer. The chain of the flags keeps the order of their numbers, whatever
// their places.
TEST(PluvaneCard, CreationsReuseFreedBlocks)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    RunPluvaneSteps(reader, kFreedLogBeforeFlag);
    RunPluvaneSteps(reader, {{CreateFlagCommand("G"), {0x40, 0x04, 0x90, 0x00}}});
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4032), (Bytes{0x00, 24}));
    EXPECT_EQ(Bytes(eeprom + 0x4032, eeprom + 0x4034), (Bytes{0x40, 0x04}));
    EXPECT_EQ(Bytes(eeprom + 0x404A, eeprom + 0x404C), (Bytes{0x80, 2}));
    EXPECT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4050), (Bytes{0x80, 6}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x70}));  // the free pointer stays
    EXPECT_EQ(Bytes(eeprom + 0x405A, eeprom + 0x405C), (Bytes{0x40, 0x32}));  // F links G
    RunPluvaneSteps(reader, {
        {CreateFlagCommand("H"), {0x40, 0x05, 0x90, 0x00}},
        {FindFlagCommand("G"), {0x40, 0x04, 0x90, 0x00}},
        {FindFlagCommand("H"), {0x40, 0x05, 0x90, 0x00}},
        {{0xC0, 0xB0, 0x40, 0x04, 0x01}, {'G', 0x90, 0x00}},
    });
    EXPECT_EQ(Bytes(eeprom + 0x4070, eeprom + 0x4074), (Bytes{0x00, 24, 0x40, 0x05}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x8A}));
    EXPECT_EQ(eeprom[0x408A], 0xFF);
}

// Removing an application frees its memory: the application file (its record and a data block of
// the image's length) is erased, and the next application of that size takes the same blocks.
TEST(PluvaneCard, RemovingAnApplicationFreesItsMemory)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // "App" with a block of 200 bytes: a record block of 2 + 28 at 0xC030, the data block of
    // 2 + 202 at 0xC04E; the free pointer behind it at 0xC11A.
    const Bytes createApp = {0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'A', 'p', 'p', 0x05, 0x00, 0x00, 0x00, 0x00, 200, 0x02};
    const Bytes image(100, 0x5A);
    RunPluvaneSteps(reader, {
        {createApp, {0x10, 0x02, 0x90, 0x00}},
        {{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'A', 'p', 'p', 0x03}, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {Bytes{0xC0, 0x18, 0x93, 0x01, 100} + image + Bytes{0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}},
    });
    ASSERT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC1, 0x1A}));
    ASSERT_EQ(Bytes(eeprom + 0x4052, eeprom + 0x4052 + 100), image);
    RunPluvaneSteps(reader, {
        {{0xC0, 0x18, 0x86, 0x00, 0x03, 'A', 'p', 'p', 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0xAE, 0x10, 0x00, 0x03, 'A', 'p', 'p', 0x02}, {0x69, 0xC1}},
        {createApp, {0x10, 0x03, 0x90, 0x00}},
    });
    // The same blocks, the free pointer where it was.
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4034), (Bytes{0x00, 28, 0x10, 0x03}));
    EXPECT_EQ(Bytes(eeprom + 0x4041, eeprom + 0x4043), (Bytes{0x40, 0x4E}));  // its data block
    EXPECT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4052), (Bytes{0x00, 202, 0x00, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC1, 0x1A}));
    EXPECT_EQ(Bytes(eeprom + 0x4002, eeprom + 0x4004), (Bytes{0x40, 0x32}));  // the root names it
}

// An aborted load sequence frees what it created also where that lay in freed blocks: both flags
// leave their chain, their blocks are freed, the free blocks that end the heap go back to the
// free pointer (its value at the mark) and the next number is the mark's again.
TEST(PluvaneCard, AnAbortedSequenceFreesReusedBlocks)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    RunPluvaneSteps(reader, kFreedLogBeforeFlag);
    RunPluvaneSteps(reader, {
        {{0xC0, 0xB8, 0x01, 0x00}, {0x90, 0x00}},
        {CreateFlagCommand("G"), {0x40, 0x04, 0x90, 0x00}},   // in the freed run at 0xC030
        {CreateFlagCommand("H"), {0x40, 0x05, 0x90, 0x00}},   // at the free pointer 0xC070
        {{0xC0, 0xB8, 0x03, 0x00}, {0x90, 0x00}},
        {FindFlagCommand("G"), {0x69, 0xC1}},
        {FindFlagCommand("H"), {0x69, 0xC1}},
        {FindFlagCommand("F"), {0x40, 0x03, 0x90, 0x00}},
    });
    EXPECT_EQ(Bytes(eeprom + 0x405A, eeprom + 0x405C), (Bytes{0x00, 0x00}));  // F ends the chain
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4032), (Bytes{0x80, 24}));
    EXPECT_EQ(Bytes(eeprom + 0x404A, eeprom + 0x404C), (Bytes{0x80, 2}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4016), (Bytes{0xC0, 0x70, 0x00, 0x04}));
    EXPECT_EQ(eeprom[0x4070], 0xFF);
    // The freed run serves the next creation again, with the number the aborted one had.
    RunPluvaneSteps(reader, {{CreateFlagCommand("G"), {0x40, 0x04, 0x90, 0x00}}});
    EXPECT_EQ(Bytes(eeprom + 0x4030, eeprom + 0x4034), (Bytes{0x00, 24, 0x40, 0x04}));
}

const Bytes kOpenLog = {0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'L', 'o', 'g', 0x03};

// A file longer than one block: a write past its last block adds the blocks it needs at the free
// pointer (each the block length + 2: the next block, the data, zeroed), and the file is read back
// across them. FileLength, GetFilepos (from 1), SetFilepos (from 1; 0 and past 0x10000 are
// feSeekError), EOF (0xFFFF at the end), Get (Le bytes; past the length feReadError).
TEST(PluvaneCard, FilesOfSeveralBlocksAreWrittenAndReadBack)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    RunPluvaneSteps(reader, {
        {kCreateLog, {0x10, 0x02, 0x90, 0x00}},                 // data block 0xC04E, the free pointer 0xC056
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x01}, {0x00, 0x90, 0x00}},
    });
    // Two blocks more, at 0xC056 and 0xC05E.
    EXPECT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4056), (Bytes{0x00, 0x06, 0x40, 0x56, 1, 2, 3, 4}));
    EXPECT_EQ(Bytes(eeprom + 0x4056, eeprom + 0x405E), (Bytes{0x00, 0x06, 0x40, 0x5E, 5, 6, 7, 8}));
    EXPECT_EQ(Bytes(eeprom + 0x405E, eeprom + 0x4066), (Bytes{0x00, 0x06, 0x00, 0x00, 9, 10, 0, 0}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x66}));
    EXPECT_EQ(eeprom[0x4066], 0xFF);
    EXPECT_EQ(Bytes(eeprom + 0x403D, eeprom + 0x403F), (Bytes{0x00, 10}));
    RunPluvaneSteps(reader, {
        {{0xC0, 0x18, 0x8D, 0x01, 0x05}, {0x00, 0x00, 0x00, 0x00, 10, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8E, 0x01, 0x05}, {0x00, 0x00, 0x00, 0x00, 11, 0x90, 0x00}},
        {{0xC0, 0x18, 0x90, 0x01, 0x03}, {0x00, 0xFF, 0xFF, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x03, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x90, 0x01, 0x03}, {0x00, 0x00, 0x00, 0x90, 0x00}},
        // (The answer, the file-error byte and Le bytes, is one longer than Le: 61 and its length.)
        {{0xC0, 0x18, 0x91, 0x01, 0x05}, {0x00, 3, 4, 5, 6, 7, 0x61, 0x06}},   // across a block's end
        {{0xC0, 0x18, 0x8E, 0x01, 0x05}, {0x00, 0x00, 0x00, 0x00, 8, 0x90, 0x00}},
        {{0xC0, 0x18, 0x91, 0x01, 0x04}, {0x08, 0x61, 0x01}},                    // past the length
        {{0xC0, 0x18, 0x97, 0x01, 0x03}, {0x00, 8, 9, 10, 0x61, 0x04}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x01}, {0x07, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x01, 0x00, 0x01, 0x01}, {0x07, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x01}, {0x00, 0x90, 0x00}},  // 0x10000
        {{0xC0, 0x18, 0x8F, 0x01, 0x02, 0x00, 0x01, 0x01}, {0x07, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x91, 0x01, 0x02}, {0x00, 1, 2, 0x61, 0x03}},
        {{0xC0, 0x18, 0x91, 0x02, 0x02}, {0x05, 0x61, 0x01}},                    // no handle 2
        // Reading needs the rule of the file to grant it: locked by Never it is refused.
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {CreateRuleCommand(2, {}), {0x20, 0x03, 0x90, 0x00}},
        {WriteLockCommand(0x1002, 0x2003), {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x91, 0x01, 0x02}, {0x0E, 0x61, 0x01}},
        {{0xC0, 0x18, 0x8D, 0x01, 0x05}, {0x0E, 0x61, 0x01}},
    });
}

// A write past the end of a file writes zeros between its length and the position, so a file in
// reused blocks never shows what an erased file held there: "Old" (block length 8, eight bytes
// 0x5A) is erased and "Log" takes its blocks; a byte written at offset 3 reads back behind three
// zeros.
TEST(PluvaneCard, AWritePastTheEndZeroesTheBytesBetween)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    RunPluvaneSteps(reader, {
        {{0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'O', 'l', 'd', 0x05, 0x00, 0x00, 0x00, 0x00, 0x08, 0x02}, {0x10, 0x02, 0x90, 0x00}},
        {{0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'O', 'l', 'd', 0x03}, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {Bytes{0xC0, 0x18, 0x93, 0x01, 0x08} + Bytes(8, 0x5A) + Bytes{0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x86, 0x00, 0x03, 'O', 'l', 'd', 0x01}, {0x00, 0x90, 0x00}},
        {kCreateLog, {0x10, 0x03, 0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
    });
    ASSERT_EQ(Bytes(eeprom + 0x404E, eeprom + 0x4052), (Bytes{0x00, 0x06, 0x00, 0x00}));  // Log's data block
    ASSERT_EQ(Bytes(eeprom + 0x4052, eeprom + 0x4055), (Bytes{0x5A, 0x5A, 0x5A}));         // what Old held
    RunPluvaneSteps(reader, {
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x04, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x01, 0x77, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x91, 0x01, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x77, 0x61, 0x05}},
    });
}

// A write that needs more blocks than the memory holds is refused with feOutOfMemory before
// anything is written; one that fits is done.
TEST(PluvaneCard, AWriteBeyondTheMemoryIsRefused)
{
    auto card = PluvaneCard();
    uint8_t* eeprom = card->memory;
    eeprom[0x4012] = 0xFF;  // the free pointer: 0xFF00
    eeprom[0x4013] = 0x00;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    // "Log" at 0xFF00 (2 + 28) and its data block (2 + 6): the free pointer at 0xFF26, 217 bytes
    // left; 255 bytes need 63 blocks more, 504 bytes.
    RunPluvaneSteps(reader, {{kCreateLog, {0x10, 0x02, 0x90, 0x00}}, {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}}});
    const Bytes before(eeprom, eeprom + 0x8000);
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x93, 0x01, 0xFF} + Bytes(255, 0x77) + Bytes{0x01}), (Bytes{0x20, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom, eeprom + 0x8000), before);
    // 26 blocks of 8 bytes (104 bytes of data) end at 0xFFF6, the end mark below the last byte.
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x93, 0x01, 108} + Bytes(108, 0x77) + Bytes{0x01}), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xFF, 0xF6}));
    EXPECT_EQ(eeprom[0x7FF6], 0xFF);
    // ERASE frees the record block and every data block: the first (0xFF1E), one added in the
    // middle (0xFF86) and the last (0xFFEE).
    RunPluvaneSteps(reader, {{{0xC0, 0x18, 0x8A, 0x01, 0x01}, {0x00, 0x90, 0x00}}, {kEraseLog, {0x00, 0x90, 0x00}}});
    EXPECT_EQ(Bytes(eeprom + 0x7F00, eeprom + 0x7F02), (Bytes{0x80, 28}));
    for (const uint32_t block : {0x7F1Eu, 0x7F86u, 0x7FEEu})
        EXPECT_EQ(Bytes(eeprom + block, eeprom + block + 2), (Bytes{0x80, 0x06})) << std::hex << block;
}

// Contents that a load sequence writes into a file of an earlier load are kept first (a copy in
// a block at the free pointer: its length word, the next copy, the record, the length, the data;
// listed from the word at 0xC02C): the abort of the sequence, by C0 B8 03 or by a reset in the
// middle, writes them back with the length and frees the copy; the end of the sequence keeps what
// was written and frees the copy.
TEST(PluvaneCard, AnAbortedSequenceRestoresTheContentsOfEarlierFiles)
{
    auto card = PluvaneCard();
    const uint8_t* eeprom = card->memory;
    ChipCardReader reader(std::move(card), 0);
    reader.ResetCard();
    const Bytes start = {0xC0, 0xB8, 0x01, 0x00}, end = {0xC0, 0xB8, 0x02, 0x00}, abort = {0xC0, 0xB8, 0x03, 0x00};
    const Bytes close = {0xC0, 0x18, 0x8A, 0x01, 0x01};
    const Bytes readBack = {0xC0, 0x18, 0x91, 0x01, 0x05};
    const Bytes setToStart = {0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01};
    // "Log" of 5 bytes in two blocks (0xC04E, 0xC056); the free pointer 0xC05E.
    RunPluvaneSteps(reader, {
        {kCreateLog, {0x10, 0x02, 0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x05, 1, 2, 3, 4, 5, 0x01}, {0x00, 0x90, 0x00}},
        {close, {0x00, 0x90, 0x00}},
        {start, {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x02, 0xAA, 0xBB, 0x01}, {0x00, 0x90, 0x00}},
    });
    // The copy at 0xC05E: 2 + 11 bytes, no next copy, the record 0xC032, the length 5, the data.
    EXPECT_EQ(Bytes(eeprom + 0x405E, eeprom + 0x406B), (Bytes{0x00, 11, 0xFF, 0xFF, 0x40, 0x32, 0x00, 5, 1, 2, 3, 4, 5}));
    EXPECT_EQ(Bytes(eeprom + 0x402C, eeprom + 0x402E), (Bytes{0x40, 0x5E}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4014), (Bytes{0xC0, 0x6B}));
    RunPluvaneSteps(reader, {
        {CreateFlagCommand("F"), {0x40, 0x03, 0x90, 0x00}},                            // at 0xC06B
        {{0xC0, 0x18, 0x8F, 0x01, 0x04, 0x00, 0x00, 0x00, 0x06, 0x01}, {0x00, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x01, 0xCC, 0x01}, {0x00, 0x90, 0x00}},              // one copy only
        {{0xC0, 0x18, 0x8D, 0x01, 0x05}, {0x00, 0x00, 0x00, 0x00, 6, 0x90, 0x00}},
        {abort, {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {readBack, {0x00, 1, 2, 3, 4, 5, 0x61, 0x06}},
        {{0xC0, 0x18, 0x8D, 0x01, 0x05}, {0x00, 0x00, 0x00, 0x00, 5, 0x90, 0x00}},
        {FindFlagCommand("F"), {0x69, 0xC1}},
    });
    // The copy and the flag freed, the free pointer and the number as at the start.
    EXPECT_EQ(Bytes(eeprom + 0x402C, eeprom + 0x402E), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(eeprom + 0x4012, eeprom + 0x4016), (Bytes{0xC0, 0x5E, 0x00, 0x03}));
    EXPECT_EQ(eeprom[0x405E], 0xFF);
    // A reset in the middle of a sequence writes the contents back as well.
    RunPluvaneSteps(reader, {
        {close, {0x00, 0x90, 0x00}},
        {start, {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x03, 0x11, 0x22, 0x33, 0x01}, {0x00, 0x90, 0x00}},
    });
    reader.ResetCard();
    RunPluvaneSteps(reader, {
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {readBack, {0x00, 1, 2, 3, 4, 5, 0x61, 0x06}},
        {close, {0x00, 0x90, 0x00}},
        // A sequence that ends keeps what it wrote; its copy is freed.
        {start, {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {{0xC0, 0x18, 0x93, 0x01, 0x01, 0x99, 0x01}, {0x00, 0x90, 0x00}},
        {close, {0x00, 0x90, 0x00}},
        {end, {0x90, 0x00}},
        {kOpenLog, {0x00, 0x00, 0x01, 0x90, 0x00}},
        {readBack, {0x00, 0x99, 2, 3, 4, 5, 0x61, 0x06}},
        {setToStart, {0x00, 0x90, 0x00}},
    });
    EXPECT_EQ(Bytes(eeprom + 0x402C, eeprom + 0x402E), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(Bytes(eeprom + 0x405E, eeprom + 0x4060), (Bytes{0x80, 11}));
}

// quellaro loads a drevlin-compiled application with a key, rules, a privilege, a flag and a
// directory with files onto the card, every line of the loader as it reports its actions; a
// second application that would write into a file whose rule refuses writing is refused by the
// card (feAccessDenied) and its load sequence aborted.
TEST(PluvaneCard, QuellaroLoadsAnApplicationWithDirectoriesAndRules)
{
    testsupport::TempFolder folder("pluvane-card");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Dir \"\\\"\n"
                                  "  Lock = Open\n"
                                  "  Key \"K\" (3)\n"
                                  "    Lock = Open\n"
                                  "    Usage = 1\n"
                                  "    Algorithm = &H41\n"
                                  "    &H01, &H02, &H03, &H04, &H05, &H06, &H07, &H08, &H09, &H0A, &H0B, &H0C, &H0D, &H0E, &H0F, &H10\n"
                                  "  ACR \"ReadOnly\"\n"
                                  "    Lock = Open\n"
                                  "    Read: Always; Never\n"
                                  "  Privilege \"P\"\n"
                                  "    Lock = Open\n"
                                  "  Flag \"Ready\" = 1\n"
                                  "    Lock = Open\n"
                                  "    SetAttr = 2\n"
                                  "  Dir \"Sub\"\n"
                                  "    Lock = Open\n"
                                  "    File \"Data\"\n"
                                  "      Lock = \"\\ReadOnly\"\n"
                                  "      1, 2, 3\n"
                                  "    File \"Log\"\n"
                                  "      Len = 8\n"
                                  "      Lock = Verify(\"\\K\")\n"
                                  "  End Dir\n"
                                  "End Dir\n",
                                  "-CM -OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "first.IMG");
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Dir \"\\\"\n"
                                  "  Lock = Open\n"
                                  "  Dir \"Sub\"\n"
                                  "    Lock = Open\n"
                                  "    File \"Data\"\n"
                                  "      Create = Update\n"
                                  "      Lock = Open\n"
                                  "      4, 5, 6\n"
                                  "  End Dir\n"
                                  "End Dir\n",
                                  "-CM -OI", output))
        << output;
    std::filesystem::rename(folder.path / "prog.IMG", folder.path / "second.IMG");
    int exitCode = 0;
    output = RunInFolder(folder, "quellaro", "-P1 -C" + kConfiguration + " -D -Afirst.IMG -Asecond.IMG", exitCode);
    EXPECT_NE(exitCode, 0) << output;
    EXPECT_NE(output.find("APPLOAD: Loading application first.IMG\n"
                          "APPLOAD: LoadSequence start\n"
                          "APPLOAD: Find File \"\\\"\n"
                          "APPLOAD: ChDir \"\\\"\n"
                          "APPLOAD: Find Key \"K\"\n"
                          "APPLOAD: Create Key \"K\"\n"
                          "APPLOAD: Create anonymous ACR\n"
                          "APPLOAD: Create anonymous ACR\n"
                          "APPLOAD: Find ACR \"ReadOnly\"\n"
                          "APPLOAD: Create ACR \"ReadOnly\"\n"
                          "APPLOAD: Find Privilege \"P\"\n"
                          "APPLOAD: Create Privilege \"P\"\n"
                          "APPLOAD: Find Flag \"Ready\"\n"
                          "APPLOAD: Create Flag \"Ready\"\n"
                          "APPLOAD: Find File \"Sub\"\n"
                          "APPLOAD: Create Directory \"Sub\"\n"
                          "APPLOAD: ChDir \"Sub\"\n"
                          "APPLOAD: Find File \"Data\"\n"
                          "APPLOAD: Create File \"Data\"\n"
                          "APPLOAD: Write File \"Data\"\n"
                          "APPLOAD: LockFile \"Data\"\n"
                          "APPLOAD: Create anonymous ACR\n"
                          "APPLOAD: Find File \"Log\"\n"
                          "APPLOAD: Create File \"Log\"\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: PopCurrentDir (\"\\\")\n"
                          "APPLOAD: LoadSequence end\n"
                          "APPLOAD: Application first.IMG loaded\n"
                          "APPLOAD: Loading application second.IMG\n"
                          "APPLOAD: LoadSequence start\n"
                          "APPLOAD: Find File \"\\\"\n"
                          "APPLOAD: ChDir \"\\\"\n"
                          "APPLOAD: Find File \"Sub\"\n"
                          "APPLOAD: Update Directory \"Sub\"\n"
                          "APPLOAD: ChDir \"Sub\"\n"
                          "APPLOAD: Find File \"Data\"\n"
                          "APPLOAD: Write File \"Data\"\n"
                          "APPLOAD: ERROR at section offset "),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("APPLOAD: FileException feAccessDenied\n"
                          "APPLOAD: LoadSequence abort\n"),
              std::string::npos)
        << output;
}

}  // namespace

namespace {

// Two applications: One keeps a RAM total and an EEPROM count of its calls, calls a Sub (a frame
// of its own) and sets a status word; Two's main program sets its RAM value, which each command
// then uses and counts up; its array keeps the value it is given.
const char kApplicationOne[] =
    "Public Total As Integer\n"
    "Eeprom Calls As Long = 0\n"
    "Dir \"\\\"\n  Lock = Open\n  Application \"One\"\n    Lock = Open\nEnd Dir\n"
    "Sub Twice(x As Integer)\n  Private y As Integer\n  y = x\n  x = x + y\nEnd Sub\n"
    "Command &H80 &H10 AddUp(a As Integer, b As Integer)\n"
    "  Total = Total + a\n  Call Twice(a)\n  b = Total\n  Calls = Calls + 1\nEnd Command\n"
    "Command &H80 &H12 Refuse()\n  SW1SW2 = &H6A88\nEnd Command\n"
    "Command &H80 &H14 Count(n As Long)\n  n = Calls\nEnd Command\n";
const char kApplicationTwo[] =
    "Public Offs As Long\n"
    "Public T(2) As Integer\n"
    "Dir \"\\\"\n  Lock = Open\n  Application \"Two\"\n    Lock = Open\nEnd Dir\n"
    "Offs = 1000\n"
    "Command &H82 &H20 Times(a As Long, b As Long)\n  b = a * 3 + Offs\n  Offs = Offs + 1\nEnd Command\n"
    "Command &H82 &H22 Element(n As Integer)\n  T(1) = n\n  n = T(1)\nEnd Command\n";
const char kTerminalProgram[] =
    "Declare Command &H80 &H10 AddUp(a As Integer, b As Integer)\n"
    "Declare Command &H80 &H12 Refuse()\n"
    "Declare Command &H80 &H14 Count(n As Long)\n"
    "Declare Command &H80 &H16 Missing()\n"
    "Declare Command &H84 &H00 NoClass()\n"
    "Declare Command &H82 &H20 Times(a As Long, b As Long)\n"
    "Declare Command &H82 &H22 Element(n As Integer)\n"
    "Dim x As Integer, y As Integer, l As Long, m As Long\n"
    "x = 5 : Call AddUp(x, y) : Print \"One \"; Hex$(SW1SW2); \" \"; x; \" \"; y\n"
    "x = 2 : Call AddUp(x, y) : Print \"One \"; Hex$(SW1SW2); \" \"; x; \" \"; y\n"
    "l = 7 : Call Times(l, m) : Print \"Two \"; Hex$(SW1SW2); \" \"; l; \" \"; m\n"
    "l = 9 : Call Times(l, m) : Print \"Two \"; Hex$(SW1SW2); \" \"; l; \" \"; m\n"
    "x = 3 : Call AddUp(x, y) : Print \"One \"; Hex$(SW1SW2); \" \"; x; \" \"; y\n"
    "l = 1 : Call Times(l, m) : Print \"Two \"; Hex$(SW1SW2); \" \"; l; \" \"; m\n"
    "Call Count(l) : Print \"Count \"; Hex$(SW1SW2); \" \"; l\n"
    "Call Refuse() : Print \"Refuse \"; Hex$(SW1SW2)\n"
    "Call Missing() : Print \"Missing \"; Hex$(SW1SW2)\n"
    "Call NoClass() : Print \"NoClass \"; Hex$(SW1SW2)\n"
    "Call Element(x) : Print \"Element \"; Hex$(SW1SW2); \" \"; x\n";

void CompileIn(const testsupport::TempFolder& folder, const std::string& name, const char* source,
               const std::string& options)
{
    std::ofstream(folder.path / (name + ".bas")) << source;
    int exitCode = 0;
    const std::string output = RunInFolder(folder, "drevlin", options + " " + name + ".bas", exitCode);
    ASSERT_EQ(exitCode, 0) << output;
}

// A terminal program run by quellaro against the card with two applications loaded by -A calls
// the commands of both side by side; each command runs in its own application, with its RAM, its
// EEPROM data and its status words. Each application keeps its RAM across the commands of the
// other (Total and Offs go on counting; Two's main program ran once, at its first command).
TEST(PluvaneCard, ATerminalProgramCallsTheCommandsOfTwoApplications)
{
    testsupport::TempFolder folder("pluvane-run");
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "one", kApplicationOne, "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "two", kApplicationTwo, "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "term", kTerminalProgram, "-OI"));
    int exitCode = 0;
    const std::string output =
        RunInFolder(folder, "quellaro", "-P1 -C" + kConfiguration + " -Aone.IMG -Atwo.IMG term.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    const std::vector<std::string> expected{
        "One", "FFFF9000", "10", "5",     // Total 5; a doubled by Twice; b = Total
        "One", "FFFF9000", "4", "7",      // Total 5 + 2
        "Two", "FFFF9000", "7", "1021",   // 7 * 3 + 1000 (the main program's Offs)
        "Two", "FFFF9000", "9", "1028",   // 9 * 3 + 1001
        "One", "FFFF9000", "6", "10",     // One's RAM kept: Total 7 + 3
        "Two", "FFFF9000", "1", "1005",   // Two's RAM kept: 1 * 3 + 1002
        "Count", "FFFF9000", "3",         // three AddUp calls in EEPROM
        "Refuse", "6A88",                 // the command's own status word
        "Missing", "6D00",                // a class that One has, an instruction that none has
        "NoClass", "6E00",                // a class that no application has
        "Element", "FFFF9000", "6"};      // x (doubled by the last AddUp) through T(1)
    EXPECT_EQ(Words(output), expected) << output;
}

// Two applications loaded by quellaro -A, one with a ClaInsFilter that counts its runs in RAM and
// refuses INS 12 with 6982, one without a filter. The refused command never runs (its EEPROM count
// stays 0); the other application's command of the same INS runs; the filter runs before every
// command of its application, in its RAM window, and leaves the text of a String parameter longer
// than the parameter bytes as it came.
TEST(PluvaneCard, AClaInsFilterDecidesWhichCommandsOfItsApplicationRun)
{
    testsupport::TempFolder folder("pluvane-filter");
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "flt",
                                      "#Heap 100\n"
                                      "Public Seen As Integer\n"
                                      "Eeprom Done As Integer = 0\n"
                                      "Dir \"\\\"\n  Lock = Open\n  Application \"Flt\"\n    Lock = Open\nEnd Dir\n"
                                      "Sub ClaInsFilter()\n  Seen = Seen + 1\n  If INS = &H12 Then SW1SW2 = &H6982\nEnd Sub\n"
                                      "Command &H90 &H10 Ask(a As Integer)\n  a = Seen\nEnd Command\n"
                                      "Command &H90 &H12 Locked(a As Integer)\n  Done = Done + 1\n  a = 7\nEnd Command\n"
                                      "Command &H90 &H14 Count(a As Integer)\n  a = Done\nEnd Command\n"
                                      "Command &H90 &H16 Greet(s As String)\n  s = s + \"!\"\nEnd Command\n",
                                      "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "plain",
                                      "Dir \"\\\"\n  Lock = Open\n  Application \"Plain\"\n    Lock = Open\nEnd Dir\n"
                                      "Command &H92 &H12 Other(a As Integer)\n  a = 33\nEnd Command\n",
                                      "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "term",
                                      "Declare Command &H90 &H10 Ask(a As Integer)\n"
                                      "Declare Command &H90 &H12 Locked(a As Integer)\n"
                                      "Declare Command &H90 &H14 Count(a As Integer)\n"
                                      "Declare Command &H90 &H16 Greet(s As String)\n"
                                      "Declare Command &H92 &H12 Other(a As Integer)\n"
                                      "Dim x As Integer, s As String\n"
                                      "Call Ask(x) : Print \"Ask \"; Hex$(SW1SW2); \" \"; x\n"
                                      "x = 0 : Call Locked(x) : Print \"Locked \"; Hex$(SW1SW2); \" \"; x\n"
                                      "Call Other(x) : Print \"Other \"; Hex$(SW1SW2); \" \"; x\n"
                                      "Call Ask(x) : Print \"Ask \"; Hex$(SW1SW2); \" \"; x\n"
                                      "Call Count(x) : Print \"Count \"; Hex$(SW1SW2); \" \"; x\n"
                                      "s = \"Hello\" : Call Greet(s) : Print \"Greet \"; Hex$(SW1SW2); \" \"; s\n"
                                      "Call Ask(x) : Print \"Ask \"; Hex$(SW1SW2); \" \"; x\n",
                                      "-OI"));
    int exitCode = 0;
    const std::string output =
        RunInFolder(folder, "quellaro", "-P1 -C" + kConfiguration + " -Aflt.IMG -Aplain.IMG term.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    const std::vector<std::string> expected{
        "Ask", "FFFF9000", "1",       // the filter ran once: this command
        "Locked", "6982", "0",        // refused by the filter: no data, x as it was
        "Other", "FFFF9000", "33",    // INS 12 of the application without a filter
        "Ask", "FFFF9000", "3",       // Seen kept across the other application's command
        "Count", "FFFF9000", "0",     // Locked never ran
        "Greet", "6106", "Hello!",    // 5 bytes of text behind the 2 parameter bytes
        "Ask", "FFFF9000", "6"};
    EXPECT_EQ(Words(output), expected) << output;
}

// Only the multi-application card runs a ClaInsFilter: drevlin takes one for -CM and refuses it with message 293 for every single-application card, the
// built-in machines and the configuration files of the kit alike, whose operating systems never
// run it.
TEST(PluvaneCard, OnlyTheMultiApplicationCardTakesAClaInsFilter)
{
    testsupport::TempFolder folder("pluvane-filter-machines");
    std::ofstream(folder.path / "flt.bas") << "Sub ClaInsFilter()\nEnd Sub\n"
                                              "Command &H90 &H10 Ask(a As Integer)\n  a = 1\nEnd Command\n";
    const std::string bin = std::string(VQ_BINARY_DIR) + "/bin/";
    const struct {
        std::string options;
        bool taken;
    } cases[] = {
        {"-CM -OA", true},
        {"-C1.1 -OI", false},
        {"-C3.1 -OI", false},
        {"-C3.3 -OI", false},
        {"-C3.9 -OI", false},
        {"-CF" + bin + "Sor/VQ312.VQF -OI", false},
        {"-CF" + bin + "Sor/VQ313.VQF -OI", false},
        {"-CF" + bin + "Sor/VQ314.VQF -OI", false},
    };
    for (const auto& c : cases) {
        int exitCode = 0;
        const std::string output = RunInFolder(folder, "drevlin", c.options + " flt.bas", exitCode);
        EXPECT_EQ(exitCode == 0, c.taken) << c.options << "\n" << output;
        EXPECT_EQ(output.find("ClaInsFilter is not supported in this machine") == std::string::npos, c.taken)
            << c.options << "\n" << output;
    }
}

// Two applications with String variables in RAM and EEPROM, side by side: a terminal program
// run by quellaro calls the String commands of both (the text goes as the command data, the
// answer is the text of the parameter); each application adds to its own texts.
TEST(PluvaneCard, ATerminalProgramCallsTheStringCommandsOfTwoApplications)
{
    testsupport::TempFolder folder("pluvane-strings");
    const auto application = [](const char* cla, const char* name, const char* first) {
        return std::string("#Heap 100\nPublic R As String\nEeprom E As String = \"") + first +
               "\"\nDir \"\\\"\n  Lock = Open\n  Application \"" + name +
               "\"\n    Lock = Open\nEnd Dir\n"
               "Command &H" + cla + " &H30 Greet(s As String)\n  R = R + s\n  E = E + \"+\"\n"
               "  s = R + \"/\" + E\nEnd Command\n";
    };
    const std::string one = application("90", "One", "abc"), two = application("92", "Two", "xy");
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "one", one.c_str(), "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "two", two.c_str(), "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "term",
                                      "Declare Command &H90 &H30 GreetOne(s As String)\n"
                                      "Declare Command &H92 &H30 GreetTwo(s As String)\n"
                                      "Dim s As String\n"
                                      "s = \"Hi\" : Call GreetOne(s) : Print \"One \"; Hex$(SW1SW2); \" \"; s\n"
                                      "s = \"Yo\" : Call GreetTwo(s) : Print \"Two \"; Hex$(SW1SW2); \" \"; s\n"
                                      "s = \"Go\" : Call GreetOne(s) : Print \"One \"; Hex$(SW1SW2); \" \"; s\n"
                                      "s = \"Z\" : Call GreetTwo(s) : Print \"Two \"; Hex$(SW1SW2); \" \"; s\n",
                                      "-OI"));
    int exitCode = 0;
    const std::string output =
        RunInFolder(folder, "quellaro", "-P1 -C" + kConfiguration + " -Aone.IMG -Atwo.IMG term.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    // The terminal asks for the longest answer; the reader reports the shorter one as 61 and its
    // length.
    const std::vector<std::string> expected{
        "One", "6107", "Hi/abc+",      // R "Hi", E "abc+"
        "Two", "6106", "Yo/xy+",       // its own R and E
        "One", "610A", "HiGo/abc++",   // One's texts kept across Two's command
        "Two", "6108", "YoZ/xy++"};
    EXPECT_EQ(Words(output), expected) << output;
}

// Arrays of two applications side by side, each in its own windows: Arrays has Integer, Long and
// String arrays in RAM and EEPROM, of one and two dimensions, static (W initialised in the order
// of its elements, the first dimension fastest) and dynamic (ReDim, Erase, LBound, UBound); Other
// has arrays of the same names. A terminal program run by quellaro calls both in turn.
const char kArraysApplication[] =
    "#Heap 200\n"
    "Public R(1 To 3) As Integer\n"
    "Public G(1, 2) As Integer\n"
    "Public S(2) As String\n"
    "Public D() As Long\n"
    "Eeprom E(-2 To 2) As Long = 10, 20, 30, 40, 50\n"
    "Eeprom W(1 To 2, 1 To 3) As Integer = 11, 21, 12, 22, 13, 23\n"
    "Eeprom M(1 To 2, 1 To 3) As Integer\n"
    "Eeprom N(1) As String = \"x\", \"y\"\n"
    "Eeprom Q(,) As Integer\n"
    "Dir \"\\\"\n"
    "  Lock = Open\n"
    "  Application \"Arrays\"\n"
    "    Lock = Open\n"
    "End Dir\n"
    "Command &H86 &H10 SetR(i As Integer, v As Integer)\n"
    "  R(i) = v\n"
    "  v = R(1) + R(2) + R(3)\n"
    "End Command\n"
    "Command &H86 &H12 Grid(i As Integer, j As Integer, v As Integer)\n"
    "  G(i - 1, j - 1) = W(i, j)\n"
    "  M(i, j) = M(i, j) + G(i - 1, j - 1)\n"
    "  v = M(i, j) * 100 + G(0, 0) + G(0, 1) + G(0, 2) + G(1, 0) + G(1, 1) + G(1, 2)\n"
    "End Command\n"
    "Command &H86 &H14 Add(i As Integer, v As Long)\n"
    "  E(i) = E(i) + v\n"
    "  v = E(i)\n"
    "End Command\n"
    "Command &H86 &H16 Make(lo As Integer, hi As Integer)\n"
    "  ReDim D(lo To hi)\n"
    "  D(lo) = 100000\n"
    "  D(hi) = D(hi) + 7\n"
    "  lo = LBound(D, 1)\n"
    "  hi = UBound(D, 1)\n"
    "End Command\n"
    "Command &H86 &H18 Total(n As Long)\n"
    "  n = D(LBound(D, 1)) + D(UBound(D, 1))\n"
    "End Command\n"
    "Command &H86 &H1A Drop()\n"
    "  Erase D\n"
    "End Command\n"
    "Command &H86 &H1C Square(v As Integer)\n"
    "  ReDim Q(1 To 2, -1 To 1)\n"
    "  Q(2, 1) = v\n"
    "  Q(1, -1) = v + 1\n"
    "  v = Q(2, 1) * 10 + Q(1, -1) + Q(1, 0) + UBound(Q, 2) * 1000 + LBound(Q, 2) * 100\n"
    "End Command\n"
    "Command &H86 &H1E Bounds(a As Integer, b As Integer, c As Integer, d As Integer)\n"
    "  a = LBound(E, 1)\n"
    "  b = UBound(E, 1)\n"
    "  c = UBound(G, 2)\n"
    "  d = LBound(M, 2)\n"
    "End Command\n"
    "Command &H86 &H20 Words(i As Integer, t As String)\n"
    "  S(i) = S(i) + t\n"
    "  N(i Mod 2) = N(i Mod 2) + \"!\"\n"
    "  t = S(i) + \"/\" + N(i Mod 2)\n"
    "End Command\n"
    "Command &H86 &H22 Wipe()\n"
    "  Erase S\n"
    "End Command\n";
const char kOtherArraysApplication[] =
    "Public R(1 To 3) As Integer\n"
    "Eeprom E(-2 To 2) As Long\n"
    "Dir \"\\\"\n"
    "  Lock = Open\n"
    "  Application \"Other\"\n"
    "    Lock = Open\n"
    "End Dir\n"
    "Command &H88 &H10 Keep(i As Integer, v As Integer)\n"
    "  R(i) = R(i) + v\n"
    "  E(i - 2) = E(i - 2) + v\n"
    "  v = R(i) * 100 + E(i - 2)\n"
    "End Command\n";
const char kArraysTerminal[] =
    "Declare Command &H86 &H10 SetR(i As Integer, v As Integer)\n"
    "Declare Command &H86 &H12 Grid(i As Integer, j As Integer, v As Integer)\n"
    "Declare Command &H86 &H14 Add(i As Integer, v As Long)\n"
    "Declare Command &H86 &H16 Make(lo As Integer, hi As Integer)\n"
    "Declare Command &H86 &H18 Total(n As Long)\n"
    "Declare Command &H86 &H1A Drop()\n"
    "Declare Command &H86 &H1C Square(v As Integer)\n"
    "Declare Command &H86 &H1E Bounds(a As Integer, b As Integer, c As Integer, d As Integer)\n"
    "Declare Command &H86 &H20 Words(i As Integer, s As String)\n"
    "Declare Command &H86 &H22 Wipe()\n"
    "Declare Command &H88 &H10 Keep(i As Integer, v As Integer)\n"
    "Dim i As Integer, j As Integer, v As Integer, l As Long, s As String\n"
    "Dim a As Integer, b As Integer, c As Integer, d As Integer\n"
    "i = 1 : v = 5 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 1 : v = 3 : Call Keep(i, v) : Print \"Keep \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 2 : v = 7 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 1 : v = 4 : Call Keep(i, v) : Print \"Keep \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 3 : v = 100 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 4 : v = 1 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2)\n"
    "i = 0 : v = 1 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2)\n"
    "i = 2 : j = 3 : Call Grid(i, j, v) : Print \"Grid \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 1 : j = 2 : Call Grid(i, j, v) : Print \"Grid \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 2 : j = 3 : Call Grid(i, j, v) : Print \"Grid \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 3 : j = 1 : Call Grid(i, j, v) : Print \"Grid \"; Hex$(SW1SW2)\n"
    "i = -2 : l = 5 : Call Add(i, l) : Print \"Add \"; Hex$(SW1SW2); \" \"; l\n"
    "i = 2 : l = 1000000 : Call Add(i, l) : Print \"Add \"; Hex$(SW1SW2); \" \"; l\n"
    "i = 3 : v = 1 : Call Keep(i, v) : Print \"Keep \"; Hex$(SW1SW2); \" \"; v\n"
    "i = -2 : l = 5 : Call Add(i, l) : Print \"Add \"; Hex$(SW1SW2); \" \"; l\n"
    "i = -3 : l = 5 : Call Add(i, l) : Print \"Add \"; Hex$(SW1SW2)\n"
    "Call Bounds(a, b, c, d) : Print \"Bounds \"; Hex$(SW1SW2); \" \"; a; \" \"; b; \" \"; c; \" \"; d\n"
    "i = 3 : j = 5 : Call Make(i, j) : Print \"Make \"; Hex$(SW1SW2); \" \"; i; \" \"; j\n"
    "Call Total(l) : Print \"Total \"; Hex$(SW1SW2); \" \"; l\n"
    "i = -1 : j = -1 : Call Make(i, j) : Print \"Make \"; Hex$(SW1SW2); \" \"; i; \" \"; j\n"
    "Call Total(l) : Print \"Total \"; Hex$(SW1SW2); \" \"; l\n"
    "Call Drop() : Print \"Drop \"; Hex$(SW1SW2)\n"
    "Call Total(l) : Print \"Total \"; Hex$(SW1SW2)\n"
    "i = 4 : j = 2 : Call Make(i, j) : Print \"Make \"; Hex$(SW1SW2)\n"
    "i = 0 : j = 5000 : Call Make(i, j) : Print \"Make \"; Hex$(SW1SW2)\n"
    "i = 0 : j = 100 : Call Make(i, j) : Print \"Make \"; Hex$(SW1SW2)\n"
    "v = 5 : Call Square(v) : Print \"Square \"; Hex$(SW1SW2); \" \"; v\n"
    "v = 8 : Call Square(v) : Print \"Square \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 1 : s = \"ab\" : Call Words(i, s) : Print \"Words \"; Hex$(SW1SW2); \" \"; s\n"
    "i = 2 : s = \"c\" : Call Words(i, s) : Print \"Words \"; Hex$(SW1SW2); \" \"; s\n"
    "i = 1 : s = \"d\" : Call Words(i, s) : Print \"Words \"; Hex$(SW1SW2); \" \"; s\n"
    "i = 3 : s = \"z\" : Call Words(i, s) : Print \"Words \"; Hex$(SW1SW2)\n"
    "Call Wipe() : Print \"Wipe \"; Hex$(SW1SW2)\n"
    "i = 1 : s = \"e\" : Call Words(i, s) : Print \"Words \"; Hex$(SW1SW2); \" \"; s\n"
    "i = 1 : v = 1 : Call SetR(i, v) : Print \"SetR \"; Hex$(SW1SW2); \" \"; v\n"
    "i = 1 : v = 1 : Call Keep(i, v) : Print \"Keep \"; Hex$(SW1SW2); \" \"; v\n";

TEST(PluvaneCard, ATerminalProgramCallsTheArrayCommandsOfTwoApplications)
{
    testsupport::TempFolder folder("pluvane-arrays");
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "arrays", kArraysApplication, "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "other", kOtherArraysApplication, "-CM -OI"));
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "term", kArraysTerminal, "-OI"));
    int exitCode = 0;
    const std::string output = RunInFolder(
        folder, "quellaro", "-P1 -C" + kConfiguration + " -Aarrays.IMG -Aother.IMG term.IMG", exitCode);
    EXPECT_EQ(exitCode, 0) << output;
    // P-code errors: 6407 pcBadSubscript, 6408 pcBadBounds, 640E pcOutOfMemory, 6410
    // pcArrayTooBig, 6411 pcDeletedArray. A String answer comes back as 61 and its length (i and
    // the text).
    const std::vector<std::string> expected{
        "SetR", "FFFF9000", "5",           // R = 5, 0, 0
        "Keep", "FFFF9000", "303",         // Other: its R(1) 3, its E(-1) 3
        "SetR", "FFFF9000", "12",          // Arrays' R kept: 5 + 7
        "Keep", "FFFF9000", "707",
        "SetR", "FFFF9000", "112",
        "SetR", "6407",                    // R(4)
        "SetR", "6407",                    // R(0)
        "Grid", "FFFF9000", "2323",        // W(2, 3) = 23 into G(1, 2) and M(2, 3)
        "Grid", "FFFF9000", "1235",        // W(1, 2) = 12; G holds 12 and 23
        "Grid", "FFFF9000", "4635",        // M(2, 3) 46
        "Grid", "6407",                    // W(3, 1)
        "Add", "FFFF9000", "15",           // E(-2) 10 + 5
        "Add", "FFFF9000", "1000050",      // E(2) 50 + 1000000
        "Keep", "FFFF9000", "101",         // Other's E(1), not Arrays'
        "Add", "FFFF9000", "20",
        "Add", "6407",                     // E(-3)
        "Bounds", "FFFF9000", "-2", "2", "2", "1",
        "Make", "FFFF9000", "3", "5",
        "Total", "FFFF9000", "100007",     // D(3) 100000, D(5) 0 + 7
        "Make", "FFFF9000", "-1", "-1",
        "Total", "FFFF9000", "200014",     // D(-1) 100000 + 7, twice
        "Drop", "FFFF9000",
        "Total", "6411",                   // erased
        "Make", "6408",                    // 4 To 2
        "Make", "6410",                    // 5001 Longs
        "Make", "640E",                    // 101 Longs: more than the heap holds
        "Square", "FFFF9000", "956",       // 5 * 10 + 6 + 0 + 1000 - 100
        "Square", "FFFF9000", "989",       // ReDim zeroes: 8 * 10 + 9 + 0 + 900
        "Words", "6107", "ab/y!",
        "Words", "6106", "c/x!",
        "Words", "6109", "abd/y!!",
        "Words", "6407",                   // S(3)
        "Wipe", "FFFF9000",                // Erase S: N stays
        "Words", "6108", "e/y!!!",
        "SetR", "FFFF9000", "108",         // 1 + 7 + 100
        "Keep", "FFFF9000", "808"};
    EXPECT_EQ(Words(output), expected) << output;
}

// A file of the root runs only when it holds an application file: the same bytes with another
// first byte than "VQAF"'s are data, and the card knows no command of their class; written as
// they should be, the command runs.
TEST(PluvaneCard, OnlyAnApplicationFileRuns)
{
    testsupport::TempFolder folder("pluvane-file");
    ASSERT_NO_FATAL_FAILURE(CompileIn(folder, "inc",
                                      "Command &H88 &H50 Increment(n As Integer)\n  n = n + 1\nEnd Command\n",
                                      "-CM -OA"));
    std::ifstream in(folder.path / "inc.APP", std::ios::binary);
    Bytes image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_GT(image.size(), 37u);
    ASSERT_LT(image.size(), 256u);
    ChipCardReader reader(PluvaneCard(), 0);
    reader.ResetCard();
    const uint8_t size = uint8_t(image.size());
    ASSERT_EQ(Send(reader, Bytes{0xC0, 0xA2, 0x10, 0x00, 0x0A, 0x03, 'A', 'p', 'p', 0x05, 0x00, 0x00, 0x00, 0x00,
                                 size, 0x02}),
              (Bytes{0x10, 0x02, 0x90, 0x00}));
    const Bytes open = {0xC0, 0x18, 0x89, 0x28, 0x05, 0x00, 0x00, 'A', 'p', 'p', 0x03};
    const Bytes close = {0xC0, 0x18, 0x8A, 0x01, 0x01};
    const auto put = [&](const Bytes& bytes) {
        for (size_t at = 0; at < bytes.size(); at += 32) {
            const Bytes piece(bytes.begin() + long(at), bytes.begin() + long(std::min(bytes.size(), at + 32)));
            ASSERT_EQ(Send(reader, Bytes{0xC0, 0x18, 0x93, 0x01, uint8_t(piece.size())} + piece + Bytes{0x01}),
                      (Bytes{0x00, 0x90, 0x00}));
        }
    };
    const Bytes increment = {0x88, 0x50, 0x00, 0x00, 0x02, 0x00, 0x05, 0x02};
    Bytes data = image;
    data[0] = 'W';
    ASSERT_EQ(Send(reader, open), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    ASSERT_NO_FATAL_FAILURE(put(data));
    ASSERT_EQ(Send(reader, close), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, increment), (Bytes{0x6E, 0x00}));
    ASSERT_EQ(Send(reader, open), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    ASSERT_NO_FATAL_FAILURE(put(Bytes{'V'}));
    ASSERT_EQ(Send(reader, close), (Bytes{0x00, 0x90, 0x00}));
    EXPECT_EQ(Send(reader, increment), (Bytes{0x00, 0x06, 0x90, 0x00}));
}

}  // namespace
