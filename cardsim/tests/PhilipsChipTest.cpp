// The P83W86x models: own ROM from 0, SFR rules, EEPROM page programming, random register,
// intercepted transmission routines and configuration.
#include <gtest/gtest.h>

#include <memory>

#include "cardcomm/Random.h"
#include "cardsim/PhilipsChip.h"
#include "testsupport/ChipHarness.h"

using namespace testsupport;

using namespace cardsim;
using cardcomm::ProcessRandomInit;
using cardcomm::RandomGenerator;
using cardcomm::RandomInit;
using cardcomm::RandomGetBytes;

namespace {

using testsupport::ExecutionStateOf;

TEST(PhilipsModels, NamesAndLayouts) {
    struct Model {
        std::unique_ptr<PhilipsChip> chip;
        const char* name;
        uint32_t eepromEnd, dataBlock;
    };
    Model models[] = {
        {std::make_unique<P83W862>(), "P83W862", 0x87DF, 0x87C0},
        {std::make_unique<P83W864>(), "P83W864", 0x8FDF, 0x8FC0},
        {std::make_unique<P83W868>(), "P83W868", 0x9FDF, 0x9FC0},
    };
    for (auto& m : models) {
        PhilipsChip& c = *m.chip;
        SCOPED_TRACE(m.name);
        EXPECT_STREQ(c.ChipName(), m.name);
        EXPECT_EQ(c.eepromSize, m.eepromEnd - 0x8000 + 1);
        EXPECT_EQ(*c.DataPointer(m.dataBlock), 0x33);
        EXPECT_EQ(*c.DataPointer(m.dataBlock + 15), 0x01);
        EXPECT_EQ(*c.DataPointer(0x8000), 0xFF);
        EXPECT_EQ(ExecutionStateOf([&] { c.DataPointer(m.eepromEnd + 1); }), esInvalidRead);
        // The code ROM is a buffer of its own: code address 0x10 is not internal RAM 0x10.
        *c.CodePointer(0x10) = 0xAB;
        EXPECT_EQ(c.internalRam[0x10], 0);
        EXPECT_NO_THROW(c.CodePointer(0x4FFF));
        EXPECT_EQ(ExecutionStateOf([&] { c.CodePointer(0x5000); }), esInvalidRead);
        c.Reset();
        EXPECT_EQ(c.pc, 0u);
        EXPECT_EQ(c.sfr[0x81], 7);
    }
}

class Philips : public ::testing::Test {
protected:
    void SetUp() override { chip.Reset(); }
    // Selects EEPROM chip address a in 0xF3:0xF2 (bit 15 inverted).
    void Address(uint32_t a) {
        chip.WriteSfr(0xF3, static_cast<uint8_t>((a ^ 0x8000) >> 8));
        chip.WriteSfr(0xF2, static_cast<uint8_t>(a));
    }
    P83W862 chip;
};

TEST_F(Philips, SfrRules) {
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0x89); }), esNotImplemented);  // TMOD
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xA8); }), esNotImplemented);  // IE
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0x90); }), esInvalidRead);     // P1
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF7, 1); }), esNotImplemented);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xB3, 1); }), esInvalidWrite);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xB3); }), esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF6, 0x00); }), esInvalidWrite);
    chip.WriteSfr(0x93, 0x5A);
    EXPECT_EQ(chip.ReadSfr(0x93), 0);
    // Bit instructions: ACC, B and PSW; other registers by the tables.
    EXPECT_NO_THROW(chip.SetSfrBits(0xF0, 0x10, true));
    EXPECT_EQ(chip.sfr[0xF0], 0x10);
    EXPECT_EQ(ExecutionStateOf([&] { chip.SetSfrBits(0x88, 1, true); }), esNotImplemented);
    EXPECT_EQ(ExecutionStateOf([&] { chip.TestSfrBits(0x98, 1); }), esInvalidRead);
}

TEST_F(Philips, RandomRegisterGivesFreshBytes) {
    int differing = 0;
    uint8_t last = chip.ReadSfr(0x94);
    for (int i = 0; i < 16; ++i) {
        const uint8_t next = chip.ReadSfr(0x94);
        differing += next != last;
        last = next;
    }
    EXPECT_GT(differing, 8);
    EXPECT_EQ(chip.sfr[0x94], last);
    // The bytes are those of the process-wide generator, one request per read.
    const char seed[] = "P83W862";
    ProcessRandomInit(seed, sizeof seed);
    RandomGenerator same;
    RandomInit(&same, seed, sizeof seed);
    for (int i = 0; i < 3; ++i) {
        uint8_t expected;
        RandomGetBytes(&same, &expected, 1);
        EXPECT_EQ(chip.ReadSfr(0x94), expected);
    }
}

TEST_F(Philips, ReadingEepromThroughTheAddressRegisters) {
    *chip.DataPointer(0x8123) = 0x6E;
    Address(0x8123);
    EXPECT_EQ(chip.ReadSfr(0xF4), 0x6E);
    EXPECT_EQ(chip.sfr[0xF4], 0x6E);
    Address(0x87E0);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xF4); }), esInvalidRead);
}

TEST_F(Philips, PageProgrammingWritesTheWholePage) {
    for (int i = 0; i < 32; ++i) *chip.DataPointer(0x8040 + i) = static_cast<uint8_t>(i);
    Address(0x8043);
    chip.WriteSfr(0xF4, 0xA3);
    Address(0x805F);
    chip.WriteSfr(0xF4, 0xBF);
    EXPECT_EQ(*chip.DataPointer(0x8043), 3);  // nothing written before programming
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF6, 0x11); }), esInvalidWrite);
    const uint32_t cycles = chip.cycleCount;
    chip.WriteSfr(0xF6, 0x10);
    EXPECT_EQ(chip.cycleCount, cycles + 16080);
    for (int i = 0; i < 32; ++i) {
        const uint8_t expected = i == 3 ? 0xA3 : i == 31 ? 0xBF : static_cast<uint8_t>(i);
        EXPECT_EQ(*chip.DataPointer(0x8040 + i), expected) << i;
    }
    EXPECT_TRUE(chip.pageBufferEmpty);
    EXPECT_EQ(chip.sfr[0xF6], 0);
}

TEST_F(Philips, PageBufferRefusals) {
    Address(0x8100);
    chip.WriteSfr(0xF4, 1);
    // The same byte twice in one programming cycle.
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF4, 2); }), esInvalidWrite);
    // Another page while this one is loaded, for a write and for the programming start.
    Address(0x8120);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF4, 3); }), esInvalidWrite);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF6, 0x10); }), esInvalidWrite);
    EXPECT_EQ(*chip.DataPointer(0x8100), 0xFF);
    // A page above the EEPROM end of the P83W862: 0xF3:0xF2 = 0x07E5 is chip address 0x87E5.
    chip.Reset();
    chip.WriteSfr(0xF3, 0x07);
    chip.WriteSfr(0xF2, 0xE5);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF4, 0); }), esInvalidWrite);
    EXPECT_EQ(chip.pageAddress, 0x87E0);
    // Programming before any page was ever loaded.
    P83W864 fresh;
    fresh.Reset();
    EXPECT_EQ(ExecutionStateOf([&] { fresh.WriteSfr(0xF6, 0x10); }), esInvalidWrite);
}

TEST_F(Philips, ProgrammingAgainRewritesTheLastPage) {
    Address(0x8200);
    chip.WriteSfr(0xF4, 0x44);
    chip.WriteSfr(0xF6, 0x10);
    *chip.DataPointer(0x8200) = 0x00;  // changed behind the chip's back
    chip.WriteSfr(0xF6, 0x10);
    EXPECT_EQ(*chip.DataPointer(0x8200), 0x44);
}

TEST_F(Philips, ProgrammingAgainTouchesOnlyThePageProgrammedLast) {
    Address(0x8200);
    chip.WriteSfr(0xF4, 0x44);
    chip.WriteSfr(0xF6, 0x10);
    // A refused first write stores its page address but loads nothing: programming with the
    // empty buffer still rewrites 0x8200, not internal RAM at chip address 0.
    for (int i = 0; i < 32; ++i) chip.internalRam[i] = static_cast<uint8_t>(0x80 + i);
    chip.WriteSfr(0xF3, 0x80);
    chip.WriteSfr(0xF2, 0x00);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xF4, 0x99); }), esInvalidWrite);
    EXPECT_EQ(chip.pageAddress, 0x0000);
    chip.WriteSfr(0xF6, 0x10);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(chip.internalRam[i], 0x80 + i) << i;
    EXPECT_EQ(*chip.DataPointer(0x8200), 0x44);
    // A page loaded but dropped by a reset is not programmed by the next start.
    Address(0x8300);
    chip.WriteSfr(0xF4, 0x55);
    chip.Reset();
    chip.WriteSfr(0xF6, 0x10);
    EXPECT_EQ(*chip.DataPointer(0x8300), 0xFF);
    EXPECT_EQ(*chip.DataPointer(0x8200), 0x44);
}

TEST_F(Philips, InterceptedRoutinesTransmitAndReturn) {
    testsupport::ScriptedReader reader;
    chip.readerInterface = &reader;
    chip.Configure(7);
    reader.Feed({0x42}, true);
    auto call = [&](uint32_t entry) {
        chip.sfr[0x81] = 0x21;
        chip.internalRam[0x20] = 0x34;
        chip.internalRam[0x21] = 0x12;
        chip.pc = entry;
        chip.Step();
        EXPECT_EQ(chip.pc, 0x1234u);
        EXPECT_EQ(chip.sfr[0x81], 0x1F);
    };
    for (int i = 0; i < 8; ++i) chip.internalRam[i] = static_cast<uint8_t>(i + 1);
    call(0x44B6);
    EXPECT_EQ(chip.sfr[0xE0], 0x42);
    EXPECT_EQ(chip.sfr[0xD0] & 0x80, 0x80);
    call(0x44D8);
    EXPECT_EQ(reader.sent, std::vector<uint8_t>{0x42});
    reader.Feed({1, 2});
    call(0x1173);
    EXPECT_EQ(reader.PendingInput(), 0u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chip.internalRam[i], i + 1);  // no scratch registers
    EXPECT_EQ(chip.cycleCount, 0u);
}

TEST_F(Philips, ConfigurePatchesTheRomAndWritesTheVersionBlock) {
    P83W868 c;
    c.Configure(9);
    for (uint32_t a : {0x0006u, 0x001Fu, 0x013Eu, 0x0280u, 0x0400u, 0x0427u, 0x044Bu, 0x0CDAu,
                       0x2FC0u})
        EXPECT_EQ(*c.CodePointer(a), 0x9F) << std::hex << a;
    EXPECT_EQ(*c.CodePointer(0x0E87), '9');
    const uint8_t expected[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x9F, 0xC0,
                                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x09};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(*c.DataPointer(0x9FD0 + i), expected[i]) << i;
    EXPECT_EQ(c.stackLimit, 0x20);
    EXPECT_EQ(c.sendEntry, 0x44D8u);
}

TEST_F(Philips, UndefinedOpcodeCostsNothingAndEndsTheThread) {
    *chip.CodePointer(0) = 0xA5;
    EXPECT_THROW(chip.Step(), FatalError);
    EXPECT_EQ(PhilipsChip::kCycles[0xA5], 0);
    EXPECT_EQ(PhilipsChip::kCycles[0xA4], 24);
    EXPECT_EQ(PhilipsChip::kCycles[0x00], 6);
    EXPECT_EQ(PhilipsChip::kCycles[0x12], 12);
}

}  // namespace
