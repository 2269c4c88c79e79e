// The Lumet edition: a card of machine type 1 on the SLE44C10S with the kit's Lumet operating
// system in its ROM, its state kept in the state byte 0x8014 and the low bits of 0x8042, and the
// card behind the in-process reader; the type check comes first.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "errors/Errors.h"
#include "cardos/CardOsImages.h"
#include "cardos/CardOsLayout.h"
#include "cardsim/SLEChip.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "machine/ImageFileReader.h"
#include "platform/ThreadHandler.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;
using cardcomm::FileException;
using cardsim::CreateSelvandorMachine;
using cardsim::LumetSelvandor;
using cardsim::SelvandorMachine;

namespace {

// A card image of the machine type and minor version: the program area from 0x8020 with the
// algorithm byte 0xFD at 0x8042 (its low bits the state bits), then LOAD.
Bytes LumetImage(uint8_t load, uint8_t vmType = 1, uint8_t minor = 1) {
    Bytes inner;
    Append(inner, Vers());
    Append(inner, Vmtp({vmType, minor}));
    Append(inner, Section("EEPR", SegmentList(0x8020, 0x3E0, {{0x8042, {0xFD}}})));
    Append(inner, Section("LOAD", {load}));
    return Section("VQIF", inner);
}

class LumetFiles : public ::testing::Test {
protected:
    std::string Write(const Bytes& image) {
        const std::string path = folder / ("lumet" + std::to_string(++count) + ".img");
        WriteFile(path, image);
        return path;
    }
    TempFolder folder{"lumet-edition"};
    int count = 0;
};

}  // namespace

// The factory sends only machine type 1 to the Lumet edition; given an image of machine type 3
// the edition itself refuses it (feMachineType, 103) before it builds anything.
TEST_F(LumetFiles, TheEditionRefusesAnotherMachineType) {
    machine::ImageFileReader reader;
    reader.Open(Write(LumetImage(1, 3, 3)), false);
    try {
        LumetSelvandor card(reader);
        ADD_FAILURE() << "a card was built";
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, cardcomm::feMachineType);
    }
}

// Between the messages of an encrypted session the Lumet card keeps its two generator registers
// in the version block (0x8018-0x801F). The chip's EEPROM-write routine (R0 the
// source in internal RAM, R2 the length, DPTR the target) takes any target inside the EEPROM, the
// chip-data block included: the bytes land there and the rest of the block stays.
TEST(LumetChipModel, TheEepromRoutineWritesTheVersionBlock) {
    cardsim::SLE44C10S chip;
    chip.ConfigureLumet();
    const Bytes registers = Hex("12 34 56 78");
    for (const uint32_t at : {0x8018u, 0x801Cu}) {
        chip.Reset();
        std::memcpy(chip.internalRam + 0x60, registers.data(), registers.size());
        chip.internalRam[0] = 0x60;  // R0 of bank 0
        chip.internalRam[2] = 4;     // R2
        chip.sfr[0x82] = uint8_t(at);
        chip.sfr[0x83] = uint8_t(at >> 8);
        // Called by an LCALL at 0x0450: the return address 0x0453 on the stack.
        chip.internalRam[8] = 0x53;
        chip.internalRam[9] = 0x04;
        chip.sfr[0x81] = 9;
        chip.pc = 0x3F0;
        chip.Step();
        EXPECT_EQ(chip.pc, 0x453u);
        EXPECT_EQ(Bytes(chip.memory + at, chip.memory + at + 4), registers) << std::hex << at;
    }
    EXPECT_EQ(Bytes(chip.memory + 0x8000, chip.memory + 0x8020),
              Hex("33 00 0B 31 00 00 00 00 99 01 02 03 5A 27 72 01 "
                  "FF FF FF FF FF FF 84 00 12 34 56 78 12 34 56 78"));
}


namespace {

// The Lumet image as the edition must place it, unscrambled here by the stored-image rule
// (state := multiplier * state mod 65537, its low byte XORed in) independently of the edition.
std::vector<uint8_t> LumetRom() {
    std::vector<uint8_t> rom(cardos::kCardOsImageL, cardos::kCardOsImageL + CARDOS_IMAGE_L_LENGTH);
    uint32_t state = CARDOS_IMAGE_L_SEED;
    for (uint8_t& b : rom) {
        state = (uint32_t{CARDOS_IMAGE_L_MULTIPLIER} * state) % 65537u;
        b ^= uint8_t(state);
    }
    return rom;
}

}  // namespace

// The six steps of the constructor: "VQ1.1", the SLE44C10S, the image at 0x400, the version
// block at 0x8010 (the identification block before it untouched), the register locations and
// the input flush; the program's EEPROM over it and the card ready.
TEST_F(LumetFiles, BuildsTheSle44C10SWithItsImageAndVersionBlock) {
    auto card = CreateSelvandorMachine(Write(LumetImage(1)));
    ASSERT_NE(dynamic_cast<LumetSelvandor*>(card.get()), nullptr);
    EXPECT_STREQ(card->chip->ChipName(), "SLE44C10S");
    ASSERT_NE(card->vmtpText, nullptr);
    EXPECT_STREQ(card->vmtpText.get(), "VQ1.1");
    auto* sle = dynamic_cast<cardsim::SLEChip*>(card->chip.get());
    ASSERT_NE(sle, nullptr);
    EXPECT_EQ(card->memory, sle->memory);
    EXPECT_EQ(card->code, card->memory);

    const std::vector<uint8_t> rom = LumetRom();
    EXPECT_EQ(std::vector<uint8_t>(sle->CodePointer(0x400), sle->CodePointer(0x400) + rom.size()), rom);
    // Not an erased image: the reset code, the fetch and the input flush are in place.
    EXPECT_NE(rom[0], 0xFF);
    EXPECT_NE(rom[0x83C - 0x400], 0xFF);
    EXPECT_NE(rom[0x12F7 - 0x400], 0xFF);

    const Bytes ident = Hex("33 00 0B 31 00 00 00 00 99 01 02 03 5A 27 72 01");
    const Bytes version = Hex("FF FF FF FF FF FF 84 00 FF FF FF FF FF FF FF FF");
    EXPECT_EQ(Bytes(card->memory + 0x8000, card->memory + 0x8010), ident);
    // The state byte 0x8014 lies in the version block: LOAD wrote 0xF0 over its 0xFF.
    Bytes versionAfterLoad = version;
    versionAfterLoad[4] = 0xF0;
    EXPECT_EQ(Bytes(card->memory + 0x8010, card->memory + 0x8020), versionAfterLoad);

    EXPECT_EQ(card->fetchAddress, 0x83Cu);
    EXPECT_EQ(card->pcRegister, 28u);
    EXPECT_EQ(card->spRegister, 31u);
    EXPECT_EQ(card->fpRegister, 30u);
    EXPECT_EQ(sle->inputFlushEntry, 0x12F7u);
    EXPECT_EQ(card->executionState.load(), cardsim::kCardMachineReady);
    EXPECT_EQ(card->eepromStart, 0x8020);

    card->Reset();
    EXPECT_EQ(sle->pc, 0x400u);
    EXPECT_EQ(sle->sfr[0x81], 7);
}

// The card state: LOAD byte s (0 counts as 1) writes 0xF0 (s up to 2) or 0x00 at 0x8014 and s
// into the low bits of 0x8042, its other bits kept; reading gives 0 erased, 1 LOAD, 3 TEST,
// 4 RUN. No Lumet program is ever runnable for the card debugger.
TEST_F(LumetFiles, CardStateEncoding) {
    const struct {
        uint8_t load;
        uint8_t stateByte, algorithmByte;
        int state;
    } cases[] = {{0, 0xF0, 0xFD, 1}, {1, 0xF0, 0xFD, 1}, {2, 0xF0, 0xFE, 3},
                 {3, 0x00, 0xFF, 4}, {4, 0x00, 0xFC, 4}, {5, 0x00, 0xFD, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.load));
        auto card = CreateSelvandorMachine(Write(LumetImage(c.load)));
        EXPECT_EQ(card->memory[0x8014], c.stateByte);
        EXPECT_EQ(card->memory[0x8042], c.algorithmByte);
        bool runnable = true;
        EXPECT_EQ(card->GetState(&runnable), c.state);
        EXPECT_FALSE(runnable);
        EXPECT_EQ(card->ProgramAddress(), 0);
    }

    auto card = CreateSelvandorMachine(Write(LumetImage(1)));
    // Set through the edition and read back: 2 reads 3, 3 reads 4, 0 is LOAD.
    const struct {
        uint8_t set;
        int read;
    } sets[] = {{2, 3}, {3, 4}, {1, 1}, {0, 1}, {4, 4}};
    for (const auto& s : sets) {
        card->SetState(s.set);
        EXPECT_EQ(card->GetState(nullptr), s.read) << int(s.set);
    }
    // The state byte alone and with each pair of state bits.
    const struct {
        uint8_t stateByte, bits;
        int state;
    } reads[] = {{0xF0, 0, 0}, {0xF0, 1, 1}, {0xF0, 2, 3}, {0xF0, 3, 4},
                 {0xFF, 1, 0}, {0x00, 1, 4}, {0x12, 2, 4}};
    for (const auto& r : reads) {
        card->memory[0x8014] = r.stateByte;
        card->memory[0x8042] = uint8_t(0xFC | r.bits);
        EXPECT_EQ(card->GetState(nullptr), r.state) << int(r.stateByte) << " " << int(r.bits);
    }
}

namespace {

// The model's default ATR: TB1 0, TC1 255, TD1 T=1, TD2 T=1 with TA3 IFSC 80 and TB3 BWI 4 CWI 5,
// the historical bytes "Selvandor VQ1.1", the check byte (the XOR of T0 up to the last byte).
Bytes LumetDefaultAtr() {
    Bytes atr = Hex("3B EF 00 FF 81 31 50 45") + Text("Selvandor VQ1.1");
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i) tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

}  // namespace

// The Lumet card behind the in-process reader, as quellaro runs it on its card thread: the ATR,
// a 150-byte ECHO chained both ways (IFSC 80), GET STATE (the state alone: 1 LOAD) and SET STATE
// 2 (TEST), which the edition reads as 3 and which outlives a reset.
TEST_F(LumetFiles, AnswersThroughTheInProcessReader) {
    platform::ThreadHandler terminal;
    std::unique_ptr<SelvandorMachine> card = CreateSelvandorMachine(Write(LumetImage(1)));
    auto reader = std::make_unique<cardsim::SimulatorReader>(2);
    reader->terminalHandOver = &terminal;
    reader->card = card.get();
    card->chip->readerInterface = reader.get();
    const auto send = [&](const Bytes& command) { return SendPlainCommand(*reader, command); };

    reader->ResetCard();
    EXPECT_EQ(Bytes(reader->atr, reader->atr + reader->atrLength), LumetDefaultAtr());
    Bytes data(150);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 11 + 5);
    EXPECT_EQ(send(Hex("C0 14 00 00 96") + data + Hex("96")), data + Hex("90 00"));
    EXPECT_EQ(send(Hex("C0 00 00 00 01")), Hex("01 90 00"));
    EXPECT_EQ(send(Hex("C0 0C 02 00")), Hex("90 00"));
    EXPECT_EQ(card->GetState(nullptr), 3);
    reader->ResetCard();
    EXPECT_EQ(send(Hex("C0 00 00 00 01")), Hex("02 90 00"));
    reader.reset();  // ends the card thread before the card goes
}
