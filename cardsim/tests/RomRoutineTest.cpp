// The SLE maker ROM routines and the input flush: their effect, their return, and exactly the
// registers they change.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>

#include "cardsim/SLEChip.h"
#include "testsupport/ChipHarness.h"

using namespace testsupport;

using namespace cardsim;

namespace {

using testsupport::ScriptedReader;

struct Snapshot {
    std::array<uint8_t, 256> iram, sfr;
};

class RomRoutine : public ::testing::Test {
protected:
    void SetUp() override {
        chip.Reset();
        chip.readerInterface = &reader;
        // Distinct register contents in bank 1, so that clobbers and stray writes show.
        chip.sfr[0xD0] = 0x08;
        for (int i = 0; i < 8; ++i) chip.internalRam[8 + i] = static_cast<uint8_t>(0x10 * i);
        chip.sfr[0xE0] = 0x3C;
        chip.sfr[0xF0] = 0x99;
        chip.sfr[0xB3] = 0x00;
    }
    // Calls the routine at entry as LCALL from 0x0450 would: return address 0x0453 on the stack.
    void Call(uint32_t entry) {
        chip.sfr[0x81] = 0x31;
        chip.internalRam[0x30] = 0x53;
        chip.internalRam[0x31] = 0x04;
        chip.pc = entry;
    }
    Snapshot Take() {
        Snapshot s;
        std::memcpy(s.iram.data(), chip.internalRam, 256);
        std::memcpy(s.sfr.data(), chip.sfr, 256);
        return s;
    }
    // Every internal-RAM and SFR byte other than the named ones is unchanged; the named
    // registers of bank 1 are checked by the caller.
    void ExpectOnlyChanged(const Snapshot& before, std::set<int> registers, std::set<int> sfrs) {
        sfrs.insert(0x81);  // the return pops
        sfrs.insert(0xD0);  // CY and P may change
        for (int i = 0; i < 256; ++i) {
            if (i >= 8 && i < 16 && registers.count(i - 8)) continue;
            EXPECT_EQ(chip.internalRam[i], before.iram[i]) << "internal RAM " << i;
        }
        for (int i = 0x80; i < 256; ++i) {
            if (sfrs.count(i)) continue;
            EXPECT_EQ(chip.sfr[i], before.sfr[i]) << "SFR " << i;
        }
        EXPECT_EQ(chip.sfr[0xD0] & 0x7E, before.sfr[0xD0] & 0x7E);  // only CY and P
    }
    uint8_t R(int n) { return chip.internalRam[8 + n]; }
    SLE44C80S chip;
    ScriptedReader reader;
};

TEST_F(RomRoutine, SendClobbersR2AndR7Only) {
    Call(0x3FC);
    const Snapshot before = Take();
    const uint32_t cycles = chip.cycleCount;
    chip.Step();
    ASSERT_EQ(reader.sent, std::vector<uint8_t>{0x3C});
    EXPECT_EQ(chip.pc, 0x453u);
    EXPECT_EQ(chip.sfr[0x81], 0x2F);
    EXPECT_EQ(chip.cycleCount, cycles);
    EXPECT_EQ(R(2), static_cast<uint8_t>(0x20 - 0x5B));
    EXPECT_EQ(R(7), static_cast<uint8_t>(0x70 - 0x5B));
    ExpectOnlyChanged(before, {2, 7}, {});
}

TEST_F(RomRoutine, ReceiveSetsAccAndCarryFromTheMarkAndClobbersR0R2R7) {
    reader.Feed({0x81});
    reader.Feed({0x7E}, true);
    for (uint32_t entry : {0x3F2u, 0x3F8u}) {
        Call(entry);
        chip.sfr[0xD0] |= 0x80;
        const Snapshot before = Take();
        chip.Step();
        EXPECT_EQ(chip.pc, 0x453u);
        EXPECT_EQ(R(0), static_cast<uint8_t>(before.iram[8] - 0x5B));
        EXPECT_EQ(R(2), static_cast<uint8_t>(before.iram[10] - 0x5B));
        EXPECT_EQ(R(7), static_cast<uint8_t>(before.iram[15] - 0x5B));
        ExpectOnlyChanged(before, {0, 2, 7}, {0xE0});
        EXPECT_EQ(chip.sfr[0xD0] & 1, __builtin_parity(chip.sfr[0xE0]));
    }
    EXPECT_EQ(chip.sfr[0xE0], 0x7E);
    EXPECT_EQ(chip.sfr[0xD0] & 0x80, 0x80);  // the second byte was marked
    Call(0x3F2);
    reader.Feed({0x00});
    chip.Step();
    EXPECT_EQ(chip.sfr[0xD0] & 0x80, 0);
}

TEST_F(RomRoutine, EepromWriteCopiesAdvancesAndClobbers) {
    for (int i = 0; i < 0x10; ++i) chip.internalRam[0x40 + i] = static_cast<uint8_t>(0xA0 + i);
    Call(0x3F0);
    chip.internalRam[8] = 0x40;  // R0 source
    chip.internalRam[10] = 0x10;  // R2 length
    chip.SetDptr(0x80F8);
    chip.sfr[0xB3] = 0x00;
    const Snapshot before = Take();
    chip.Step();
    for (int i = 0; i < 0x10; ++i) EXPECT_EQ(*chip.DataPointer(0x80F8 + i), 0xA0 + i);
    EXPECT_EQ(chip.Dptr(), 0x8108);
    EXPECT_EQ(chip.sfr[0xD0] & 0x80, 0x80);  // 0xF8 + 0x10 carries
    EXPECT_EQ(R(0), 0x50);
    EXPECT_EQ(chip.sfr[0xE0], 0);
    EXPECT_EQ(R(1), static_cast<uint8_t>(0x10 - 0x5B));
    EXPECT_EQ(R(3), static_cast<uint8_t>(0x30 - 0x5B));
    EXPECT_EQ(chip.sfr[0xB3], 0xA5);
    ExpectOnlyChanged(before, {0, 1, 3}, {0xE0, 0x82, 0x83, 0xB3});
    EXPECT_EQ(chip.pc, 0x453u);
    EXPECT_EQ(chip.cycleCount, 0u);
}

TEST_F(RomRoutine, EepromWriteBounds) {
    struct Case {
        uint16_t dptr;
        uint8_t length;
        bool ok;
    } cases[] = {
        {0x9FFF, 1, true},   // the last EEPROM byte
        {0x9FFF, 2, false},  // one past the end
        {0x8000, 0, false},  // nothing to write
        {0x7FFF, 1, false},  // below the EEPROM
        {0x8000, 255, true},
    };
    for (const Case& c : cases) {
        chip.Reset();
        chip.readerInterface = &reader;
        Call(0x3F0);
        chip.internalRam[0] = 0x60;
        chip.internalRam[0x60] = 0x42;
        chip.internalRam[2] = c.length;
        chip.SetDptr(c.dptr);
        const uint8_t old = *chip.PhysicalPointer(0x9FFF);
        int state = 0;
        try {
            chip.Step();
        } catch (const ExecutionException& e) {
            state = e.state;
        }
        EXPECT_EQ(state, c.ok ? 0 : esInvalidWrite) << std::hex << c.dptr << " " << int{c.length};
        if (!c.ok) {
            EXPECT_EQ(chip.pc, 0x3F0u);          // still naming the routine
            EXPECT_EQ(chip.sfr[0x81], 0x2F);     // the return is popped already
            EXPECT_EQ(chip.internalRam[2], c.length);
            EXPECT_EQ(*chip.PhysicalPointer(0x9FFF), old);
        }
    }
}

TEST_F(RomRoutine, EepromWriteSourcePastInternalRamReadsTheFollowingMemory) {
    Call(0x3F0);
    chip.internalRam[8] = 0xFF;   // R0
    chip.internalRam[10] = 2;     // R2
    chip.internalRam[0xFF] = 0x11;
    chip.memory[0x100] = 0x22;
    chip.SetDptr(0x9000);
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0x9000), 0x11);
    EXPECT_EQ(*chip.DataPointer(0x9001), 0x22);
    EXPECT_EQ(R(0), 0x01);
}

TEST_F(RomRoutine, InputFlushIsReplacedInsideTheOperatingSystem) {
    chip.Configure(31);
    reader.Feed({1, 2, 3});
    Call(0x12C2);
    const Snapshot before = Take();
    chip.Step();
    EXPECT_EQ(reader.flushes, 1);
    EXPECT_EQ(reader.PendingInput(), 0u);
    EXPECT_EQ(chip.pc, 0x453u);
    ExpectOnlyChanged(before, {}, {});
}

TEST_F(RomRoutine, AnAddressWithoutARoutineIsAnInternalError) {
    Call(0x0100);
    try {
        chip.Step();
        FAIL();
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "*** Internal error at line 57 in file Slecms ***");
    }
}

TEST_F(RomRoutine, AnOperatingSystemTalksThroughTheRoutines) {
    // An echo loop: LCALL receive; INC A; LCALL send; SJMP back.
    const uint8_t code[] = {0x12, 0x03, 0xF2, 0x04, 0x12, 0x03, 0xFC, 0x80, 0xF7};
    for (size_t i = 0; i < sizeof code; ++i) *chip.CodePointer(0x400 + i) = code[i];
    chip.Reset();
    reader.Feed({0x10, 0x20, 0xFF});
    EXPECT_THROW(testsupport::RunUntil(chip, 0xFFFF, 1000), testsupport::InputExhausted);
    EXPECT_EQ(reader.sent, (std::vector<uint8_t>{0x11, 0x21, 0x00}));
}

}  // namespace
