// The SLE44 models: memory map, SFR rules, MOVX rules, construction, reset and configuration.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "cardsim/PhilipsChip.h"
#include "cardsim/SLEChip.h"
#include "testsupport/ChipHarness.h"

using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esStackOverflow;

using namespace testsupport;

using namespace cardsim;

namespace {

using testsupport::ExecutionStateOf;

TEST(SLEModels, NamesAndLayouts) {
    struct Model {
        std::unique_ptr<SLEChip> chip;
        const char* name;
        uint32_t codeEnd, eepromEnd;
        uint8_t modelCode;
    };
    Model models[] = {
        {std::make_unique<SLE44C10S>(), "SLE44C10S", 0x23FF, 0x83FF, 0x10},
        {std::make_unique<SLE44C20S>(), "SLE44C20S", 0x43FF, 0x87FF, 0x10},
        {std::make_unique<SLE44C40S>(), "SLE44C40S", 0x43FF, 0x8FFF, 0x10},
        {std::make_unique<SLE44C80S>(), "SLE44C80S", 0x43FF, 0x9FFF, 0x20},
        {std::make_unique<SLE44C80X>(), "SLE44C80X", 0x53FF, 0x9FFF, 0x20},
        {std::make_unique<SLE44C160S>(), "SLE44C160S", 0x43FF, 0xBFFF, 0x40},
        {std::make_unique<SLE44C160X>(), "SLE44C160X", 0x53FF, 0xBFFF, 0x40},
    };
    for (auto& m : models) {
        SLEChip& c = *m.chip;
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(c.ChipName(), m.name);
        EXPECT_EQ(c.eepromStart, 0x8000u);
        EXPECT_EQ(c.eepromSize, m.eepromEnd - 0x8000 + 1);
        EXPECT_EQ(c.pc, 0x400u);
        EXPECT_EQ(c.stackLimit, 256);
        EXPECT_EQ(c.ReadSfr(0xFB), m.modelCode);
        EXPECT_TRUE(c.IsUserMode());
        // Code: opcode fetch up to and including the last code address; operand fetch not there.
        EXPECT_NO_THROW(c.CodePointer(m.codeEnd));
        EXPECT_EQ(ExecutionStateOf([&] { c.CodePointer(m.codeEnd + 1); }), esInvalidRead);
        EXPECT_NO_THROW(c.CodeReadPointer(m.codeEnd - 1));
        EXPECT_EQ(ExecutionStateOf([&] { c.CodeReadPointer(m.codeEnd); }), esInvalidRead);
        // EEPROM: code and data up to its end; operand fetch stops one short.
        EXPECT_NO_THROW(c.CodePointer(m.eepromEnd));
        EXPECT_NO_THROW(c.DataPointer(m.eepromEnd));
        EXPECT_EQ(ExecutionStateOf([&] { c.CodeReadPointer(m.eepromEnd); }), esInvalidRead);
        EXPECT_EQ(ExecutionStateOf([&] { c.DataPointer(m.eepromEnd + 1); }), esInvalidRead);
        EXPECT_EQ(ExecutionStateOf([&] { c.CodePointer(m.eepromEnd + 1); }), esInvalidRead);
        // Data: internal RAM and EEPROM only.
        EXPECT_NO_THROW(c.DataPointer(0xFF));
        EXPECT_EQ(ExecutionStateOf([&] { c.DataPointer(0x100); }), esInvalidRead);
        EXPECT_EQ(ExecutionStateOf([&] { c.DataPointer(0x7FFF); }), esInvalidRead);
        // A fresh chip: erased EEPROM but for the identification block.
        for (uint32_t a = 0x8000; a <= m.eepromEnd; ++a) {
            const uint8_t expected = a < 0x8010 ? SLEChip::kIdentificationBlock[a - 0x8000] : 0xFF;
            ASSERT_EQ(*c.DataPointer(a), expected) << std::hex << a;
        }
    }
}

class SLE : public ::testing::Test {
protected:
    void SetUp() override { chip.Reset(); }
    void Load(std::initializer_list<uint8_t> code, uint32_t at = 0x400) {
        for (uint8_t b : code) *chip.CodePointer(at++) = b;
    }
    int Step() {
        return ExecutionStateOf([&] { chip.Step(); });
    }
    SLE44C80S chip;
};

TEST_F(SLE, ResetClearsRamAndSfrsAndKeepsMemories) {
    chip.internalRam[0x40] = 1;
    chip.sfr[0xB3] = 2;
    *chip.DataPointer(0x9000) = 0x12;
    *chip.CodePointer(0x500) = 0x34;
    chip.cycleCount = 99;
    chip.pc = 0x1234;
    chip.Reset();
    EXPECT_EQ(chip.internalRam[0x40], 0);
    EXPECT_EQ(chip.sfr[0xB3], 0);
    EXPECT_EQ(chip.sfr[0x81], 7);
    EXPECT_EQ(chip.pc, 0x400u);
    EXPECT_EQ(chip.cycleCount, 0u);
    EXPECT_EQ(*chip.DataPointer(0x9000), 0x12);
    EXPECT_EQ(*chip.CodePointer(0x500), 0x34);
}

TEST_F(SLE, SfrRules) {
    for (int s = 0x80; s <= 0xFF; ++s) {
        const uint8_t a = static_cast<uint8_t>(s);
        const bool readable = a == 0x81 || a == 0x82 || a == 0x83 || a == 0xB3 || a == 0xBD ||
                              a == 0xD0 || a == 0xE0 || a == 0xF0 || a == 0xFA || a == 0xFB ||
                              a == 0xFE;
        const bool writable = readable && a != 0xFA && a != 0xFB && a != 0xFE;
        const uint8_t keep = chip.sfr[a];
        EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(a); }), readable ? 0 : esInvalidRead) << s;
        EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(a, keep); }), writable ? 0 : esInvalidWrite) << s;
    }
    // Bit access: PSW, ACC and B only.
    EXPECT_EQ(ExecutionStateOf([&] { chip.TestSfrBits(0xF0, 1); }), 0);
    EXPECT_EQ(ExecutionStateOf([&] { chip.TestSfrBits(0x90, 1); }), esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.SetSfrBits(0x90, 1, true); }), esInvalidWrite);
}

TEST_F(SLE, InstructionsMeetTheSfrRules) {
    Load({0xE5, 0xFA,    // MOV A,0xFA: allowed
          0xF5, 0xFA,    // MOV 0xFA,A: refused
          0xD2, 0x90});  // SETB P1.0: refused
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Step(), esInvalidWrite);
    EXPECT_EQ(chip.pc, 0x402u);
    chip.pc = 0x404;
    EXPECT_EQ(Step(), esInvalidWrite);
}

TEST_F(SLE, MovxThroughRegistersAddsTheOffsetRegister) {
    // MOVX A,@R0 with R0 = 0xF0 and 0xB3 = 0x20 reads 0x110: neither RAM nor EEPROM.
    Load({0xE2});
    chip.internalRam[0] = 0xF0;
    chip.sfr[0xB3] = 0x20;
    EXPECT_EQ(Step(), esInvalidRead);
    // With 0xB3 = 0x0F it reads internal RAM 0xFF.
    chip.sfr[0xB3] = 0x0F;
    chip.internalRam[0xFF] = 0x77;
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(chip.sfr[0xE0], 0x77);
    // MOVX @R1,A writes internal RAM, never above 0xFF.
    Load({0xF3, 0xF3}, 0x401);
    chip.internalRam[1] = 0x40;
    chip.sfr[0xE0] = 0x5C;
    chip.sfr[0xB3] = 0x01;
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(chip.internalRam[0x41], 0x5C);
    chip.internalRam[1] = 0xFF;
    EXPECT_EQ(Step(), esInvalidWrite);
}

TEST_F(SLE, MovxThroughDptrReadsEepromButNeverWritesIt) {
    Load({0x90, 0x80, 0x20,  // MOV DPTR,#0x8020
          0xE0,              // MOVX A,@DPTR
          0xF0});            // MOVX @DPTR,A
    *chip.DataPointer(0x8020) = 0xC4;
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(chip.sfr[0xE0], 0xC4);
    EXPECT_EQ(Step(), esInvalidWrite);
    chip.SetDptr(0x4000);
    chip.pc = 0x403;
    EXPECT_EQ(Step(), esInvalidRead);
}

TEST_F(SLE, ExecutionLeavesTheMap) {
    chip.pc = 0x4400;  // past the ROM of the SLE44C80S
    EXPECT_EQ(Step(), esInvalidRead);
    // An LJMP whose operand would be read from the last code byte.
    Load({0x02}, 0x43FF);
    chip.pc = 0x43FF;
    EXPECT_EQ(Step(), esInvalidRead);
    // Code in EEPROM runs.
    *chip.DataPointer(0x9000) = 0x04;  // INC A
    chip.pc = 0x9000;
    EXPECT_EQ(Step(), 0);
    EXPECT_EQ(chip.sfr[0xE0], 1);
}

std::vector<uint8_t> Tail() {
    std::vector<uint8_t> tail(SLEChip::kTailBlockSize);
    for (size_t i = 0; i < tail.size(); ++i) tail[i] = static_cast<uint8_t>(0x10 + i);
    return tail;
}

TEST(SLEConfigure, Variant3PlacesTheTailBlockAndItsVersionBlock) {
    SLE44C80S chip;
    const auto tail = Tail();
    chip.eepromTailBlock = tail.data();
    chip.Configure(3);
    for (size_t i = 0; i < tail.size(); ++i) EXPECT_EQ(*chip.DataPointer(0x9FBD + i), tail[i]);
    const uint8_t expected[16] = {0xFF, 0x02, 0x9F, 0xBD, 0xFF, 0xFC, 0x9F, 0xBD,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x03};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*chip.DataPointer(0x8010 + i), expected[i]) << i;
    EXPECT_EQ(chip.inputFlushEntry, 0x129Fu);
    EXPECT_EQ(chip.stackLimit, 0x20);
    EXPECT_EQ(*chip.DataPointer(0x9FBC), 0xFF);
}

TEST(SLEConfigure, Variant6PatchesTheRomAndPlacesTheExtension) {
    SLE44C160S chip;
    const auto tail = Tail();
    std::vector<uint8_t> extension(SLEChip::kExtensionSize, 0x3C);
    extension.front() = 0x01;
    extension.back() = 0x02;
    chip.eepromTailBlock = tail.data();
    chip.eepromExtension = extension.data();
    chip.Configure(6);
    EXPECT_EQ(*chip.CodePointer(0x0FF8), 0x75);
    EXPECT_EQ(*chip.CodePointer(0x1007), 0x34);
    EXPECT_EQ(*chip.CodePointer(0x3639), 0x01);
    EXPECT_EQ(*chip.DataPointer(0xB7B2), 0x01);
    EXPECT_EQ(*chip.DataPointer(0xBFBC), 0x02);
    EXPECT_EQ(*chip.DataPointer(0xBFBD), tail[0]);
    EXPECT_EQ(*chip.DataPointer(0xB7B1), 0xFF);
    const uint8_t expected[8] = {0xFF, 0x02, 0xBF, 0xBD, 0xFF, 0xFC, 0xB7, 0xB2};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(*chip.DataPointer(0x8010 + i), expected[i]) << i;
    EXPECT_EQ(*chip.DataPointer(0x801F), 6);
}

TEST(SLEConfigure, EarlyVariantsWriteTheirTextAndNoTail) {
    SLE44C20S chip;
    chip.Configure(1);
    const uint8_t expected[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x87, 0xF5,
                                  ' ',  'V',  'Q',  '3',  '.',  '1',  0x03, 0x01};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*chip.DataPointer(0x8010 + i), expected[i]) << i;
    EXPECT_EQ(*chip.DataPointer(0x87FF), 0xFF);
    EXPECT_EQ(chip.inputFlushEntry, 0x12C2u);
    EXPECT_EQ(chip.stackLimit, 0x20);
}

// The Lumet card's hardware stack ends at 0x1B: its P-code registers (PC 0x1C, FP 0x1E, SP 0x1F)
// lie above it. A call or push that takes SP to 0x1C overflows; up to 0x1B it runs.
TEST(SLEConfigure, LumetStackEndsBelowThePCodeRegisters) {
    SLE44C10S configured;
    configured.ConfigureLumet();
    const uint8_t block[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*configured.DataPointer(0x8010 + i), block[i]) << i;
    EXPECT_EQ(configured.inputFlushEntry, 0x12F7u);
    const struct {
        uint8_t sp;
        std::vector<uint8_t> code;
        bool overflows;
    } cases[] = {
        {0x19, {0x12, 0x05, 0x00}, false},  // LCALL 0x0500: return address at 0x1A, 0x1B
        {0x1A, {0x12, 0x05, 0x00}, true},   // its second byte would be the PC register's
        {0x1A, {0xC0, 0xE0}, false},        // PUSH ACC to 0x1B
        {0x1B, {0xC0, 0xE0}, true},         // PUSH ACC to 0x1C
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(testing::Message() << "SP " << int(test.sp) << ", opcode " << int(test.code[0]));
        SLE44C10S chip;
        chip.ConfigureLumet();
        chip.Reset();
        chip.sfr[0x81] = test.sp;
        for (size_t i = 0; i < test.code.size(); ++i) *chip.CodePointer(0x400 + uint32_t(i)) = test.code[i];
        if (test.overflows) {
            EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), esStackOverflow);
        } else {
            EXPECT_NO_THROW(chip.Step());
            EXPECT_EQ(chip.sfr[0x81], 0x1B);
        }
    }
}

TEST(SLEConfigure, AfterConfigurationACallThatReachesTheLimitOverflows) {
    SLE44C80S chip;
    chip.Configure(31);
    chip.Reset();
    chip.sfr[0x81] = 0x1E;
    *chip.CodePointer(0x400) = 0x12;  // LCALL 0x0500
    *chip.CodePointer(0x401) = 0x05;
    *chip.CodePointer(0x402) = 0x00;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), esStackOverflow);
}

}  // namespace

// A reset starts the chip's stack marks again: after a run that overflowed the hardware stack,
// the same overflow after the next reset is caught as well (the SLE44 chips of the Ambrel and
// Lumet cards, and the Philips chip of image C).
TEST(SLEConfigure, AnOverflowIsCaughtAgainAfterAReset) {
    SLE44C80S imageA;
    imageA.Configure(31);
    SLE44C10S lumet;
    lumet.ConfigureLumet();
    P83W864 imageC;
    imageC.Configure(8);
    for (SLEChip* chip : std::initializer_list<SLEChip*>{&imageA, &lumet, &imageC}) {
        SCOPED_TRACE(chip->ChipName());
        for (int run = 0; run < 2; ++run) {
            chip->Reset();
            const uint8_t top = static_cast<uint8_t>(chip->stackLimit - 1);
            chip->sfr[0x81] = top;
            *chip->CodePointer(chip->pc) = 0xC0;  // PUSH ACC onto the limit
            *chip->CodePointer(chip->pc + 1) = 0xE0;
            EXPECT_EQ(ExecutionStateOf([&] { chip->Step(); }), esStackOverflow) << "run " << run;
        }
    }
}
