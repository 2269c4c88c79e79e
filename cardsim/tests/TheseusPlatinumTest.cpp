// The Platinum 50: its ROM routines (random generator, clock, EEPROM and flash programming,
// protection) with their rules and scratch marks, the memory areas and the SFRs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cardsim/TheseusPlatinum.h"
#include "cardsim/tests/TheseusTestSupport.h"

using namespace cardsim;
using testsupport::ExecutionStateOf;
using theseustest::FatalText;
using theseustest::Outcome;
using theseustest::RunProgram;

namespace {

// Runs a program from EEPROM 0x0800 (out of the way of the flash routines) on a freshly reset
// chip.
Outcome RunOnPlatinum(TheseusPlatinum50& chip, const std::string& body) {
    chip.Reset();
    return RunProgram(chip, 0x0800, ".org 0x0800\n" + body + " sjmp .\n");
}

// The random routine needs a clock set by the clock routine (0xCF AND 3 = 0 after it), then
// 20 × 15 / ((0xCE + 1) AND 15) + 1) cycles between samples: 150 with 0xCE = 0.
TEST(TheseusPlatinum50, RandomRoutineNeedsTheClockAndItsDistance) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* body;
        int state;
        const char* fatal;
    };
    const char* const clock = " mov r7,#0\n mov r5,#0\n mov r3,#0\n lcall 0x3F4\n";
    const Case cases[] = {
        {"clock as reset", " lcall 0x3CE\n", cardcomm::esNotImplemented, ""},
        // 3 × 2 + 4 + 4 cycles: too soon.
        {"too soon", "", 0, "SFR error: TRNG sampled too soon"},
        // MOV R4,#48 and 48 DJNZ: 2 + 144 more, 156 in all.
        {"far enough", " mov r4,#48\n djnz r4,.\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheseusPlatinum50 chip;
        const std::string body = std::string(c.state ? "" : clock) + c.body + (c.state ? "" : " lcall 0x3CE\n");
        const Outcome out = RunOnPlatinum(chip, body);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.fatal, c.fatal);
        if (out.halted) {
            EXPECT_EQ(chip.trngTime, 6u + 4u + 2u + 144u + 4u);
        }
    }
    TheseusPlatinum50 chip;
    chip.Reset();
    chip.sfr[0xCF] = 0;
    chip.sfr[0xCE] = 0x12;  // ((0x13 AND 15) + 1) = 4
    EXPECT_EQ(chip.ScaleCycles(20), 75u);
}

TEST(TheseusPlatinum50, EepromRoutinesFollowTheBitRule) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        uint16_t address;
        uint8_t old;
        uint8_t value;
        int state;
    };
    const Case cases[] = {
        {"clears bits", 0x0900, 0x07, 0x05, 0},
        {"would set bit 7", 0x0900, 0x7F, 0x80, cardcomm::esInvalidWrite},
        {"last EEPROM byte is not reached", 0x4FFF, 0xFF, 0x00, cardcomm::esInvalidWrite},
        {"below the EEPROM", 0x07FF, 0xFF, 0x00, cardcomm::esInvalidWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheseusPlatinum50 chip;
        chip.memory[c.address] = c.old;
        char body[128];
        std::snprintf(body, sizeof body, " mov r6,#0x%02X\n mov r7,#0x%02X\n mov r5,#0x%02X\n lcall 0x3FA\n",
                      c.address >> 8, c.address & 0xFF, c.value);
        const Outcome out = RunOnPlatinum(chip, body);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(chip.memory[c.address], c.state ? c.old : c.value);
        if (c.state == 0) {
            // Marks of 0x3FA: R2 ^AA, R4 ^A5, R6 ^55, B ^AA, DPH ^AA, DPL ^55, R7 = 0, and
            // 0xAA 0x55 0xA5 0x5A over the four bytes above SP (0xC1 after the LCALL).
            EXPECT_EQ(chip.internalRam[2], 0xAA);
            EXPECT_EQ(chip.internalRam[4], 0xA5);
            EXPECT_EQ(chip.internalRam[6], (c.address >> 8) ^ 0x55);
            EXPECT_EQ(chip.internalRam[7], 0);
            EXPECT_EQ(chip.sfr[0xF0], 0xAA);
            EXPECT_EQ(chip.sfr[0x83], 0xAA);
            EXPECT_EQ(chip.sfr[0x82], 0x55);
            EXPECT_EQ(chip.internalRam[0xC2], 0xAA);
            EXPECT_EQ(chip.internalRam[0xC3], 0x55);
            EXPECT_EQ(chip.internalRam[0xC4], 0xA5);
            EXPECT_EQ(chip.internalRam[0xC5], 0x5A);
        }
    }
    // Block writes from internal RAM (0x3DA) and the erase routines.
    TheseusPlatinum50 chip;
    const Outcome out = RunOnPlatinum(chip, R"(
    mov 0x30,#0x11
    mov 0x31,#0x22
    mov r5,#0x30
    mov r3,#2
    mov r6,#0x09
    mov r7,#0x3F
    lcall 0x3DA         ; 0x093F, 0x0940
    mov r6,#0x09
    mov r7,#0x41
    lcall 0x3D8         ; erase the 8-byte group 0x0940-0x0947
)");
    ASSERT_TRUE(out.halted) << out.state << out.fatal;
    EXPECT_EQ(chip.memory[0x093F], 0x11);
    EXPECT_EQ(chip.memory[0x0940], 0xFF);
}

// After 0x3E4 with R6:R7 = 0x0001 the first 1 KB flash sector (0xC800-0xCBFF) is protected: the
// routines 0x3F8 and 0x3FE refuse it and 0x3D4 erases everything else.
TEST(TheseusPlatinum50, ProtectedSectorsAreSpared) {
    REQUIRE_ASSEMBLER();
    const char* const protect = " mov r5,#0\n mov r6,#0\n mov r7,#1\n lcall 0x3E4\n";
    struct Case {
        const char* name;
        const char* body;
        int state;
    };
    const Case cases[] = {
        {"0x3F8 into the sector", " mov r5,#0x30\n mov r3,#1\n mov r6,#0xC8\n mov r7,#0x10\n lcall 0x3F8\n",
         cardcomm::esInvalidWrite},
        {"0x3FE into the sector", " mov r5,#0\n mov r6,#0xC9\n mov r7,#0x00\n lcall 0x3FE\n",
         cardcomm::esInvalidWrite},
        {"0x3EC in the sector", " mov r6,#0xCA\n mov r7,#0x00\n lcall 0x3EC\n", cardcomm::esInvalidWrite},
        {"0x3D4 erases the rest", " lcall 0x3D4\n", 0},
        {"0x3FE next sector", " mov r5,#0\n mov r6,#0xCC\n mov r7,#0x00\n lcall 0x3FE\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheseusPlatinum50 chip;
        chip.memory[0xC900] = 0x00;
        chip.memory[0xCC00] = 0x5A;
        chip.memory[0x7000] = 0x00;  // in the 24 KB block
        const Outcome out = RunOnPlatinum(chip, std::string(protect) + c.body);
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(chip.protection, 0x0001);
        EXPECT_EQ(chip.memory[0xC900], 0x00);  // the protected sector keeps its bytes
        if (std::string(c.name) == "0x3D4 erases the rest") {
            EXPECT_EQ(chip.memory[0xCC00], 0xFF);
            EXPECT_EQ(chip.memory[0x7000], 0xFF);
        }
        if (std::string(c.name) == "0x3FE next sector") {
            EXPECT_EQ(chip.memory[0xCC00], 0x00);
        }
    }
    // Only bit 5 of R6 may be set (bit 13: the 24 KB block).
    TheseusPlatinum50 chip;
    EXPECT_EQ(RunOnPlatinum(chip, " mov r6,#0x40\n lcall 0x3E4\n").state, cardcomm::esInvalidWrite);
    EXPECT_EQ(RunOnPlatinum(chip, " mov r6,#0x20\n mov r7,#0\n lcall 0x3E4\n mov r5,#0x00\n"
                                   " mov r6,#0x70\n mov r7,#0x00\n lcall 0x3FC\n").state,
              cardcomm::esInvalidWrite);
}

TEST(TheseusPlatinum50, UncheckedWriteStopsAtTheEndOfMemory) {
    TheseusPlatinum50 chip;
    chip.Reset();
    // 0x3F8 writes R3 bytes anywhere; a range past 0xFFFF is refused before anything is written.
    chip.internalRam[5] = 0x30;  // R5
    chip.internalRam[3] = 0x10;  // R3
    chip.internalRam[6] = 0xFF;
    chip.internalRam[7] = 0xF8;
    chip.memory[0xFFF8] = 0x77;
    chip.pc = 0x3F8;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidWrite);
    EXPECT_EQ(chip.memory[0xFFF8], 0x77);
    chip.internalRam[3] = 0x08;  // up to 0xFFFF itself
    chip.internalRam[0x30] = 0x42;
    chip.Step();
    EXPECT_EQ(chip.memory[0xFFF8], 0x42);
}

TEST(TheseusPlatinum50, MemoryAreasAndSfrs) {
    TheseusPlatinum50 chip;
    chip.Reset();
    EXPECT_EQ(chip.pc, 0x6800u);
    EXPECT_EQ(chip.sfr[0x81], 0xBF);
    // MOVX reaches XRAM through the mirror, and EEPROM and flash without programming rules.
    chip.WriteExternal(0xFC10, 0x99);
    EXPECT_EQ(chip.memory[0x0010], 0x99);
    chip.WriteExternal(0x0800, 0x00);
    chip.WriteExternal(0x0800, 0xFF);
    EXPECT_EQ(chip.memory[0x0800], 0xFF);
    struct Case {
        uint32_t address;
        bool refused;
    };
    const Case cases[] = {{0x03FF, false}, {0x0400, true}, {0x07FF, true}, {0x4FFF, false},
                          {0x5000, true},  {0x67FF, true}, {0xE7FF, false}, {0xE800, true},
                          {0xFBFF, true},  {0xFDFF, false}, {0xFE00, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(ExecutionStateOf([&] { chip.DataPointer(c.address); }) != 0, c.refused) << c.address;
    }
    // Code below 0x400 is the separate ROM; an operand may not start at an area's last byte.
    EXPECT_EQ(chip.CodePointer(0x0010), chip.rom + 0x10);
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodeReadPointer(0x3FF); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodeReadPointer(0xE7FF); }), cardcomm::esInvalidRead);
    // Deliberate: each read of 0xC0 inverts its bit 4 first, so two reads differ in it.
    const uint8_t first = chip.ReadSfr(0xC0);
    EXPECT_EQ(chip.ReadSfr(0xC0) ^ first, 0x10);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xC0, 0); }), cardcomm::esInvalidWrite);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xB4); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xCF); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.SetSfrBits(0xC0, 0x01, true); }), cardcomm::esInvalidWrite);
    // Serial: parity in SCON bit 2, byte time 371 × 10 + 10 before the RI check.
    testsupport::ScriptedReader reader;
    chip.readerInterface = &reader;
    reader.Feed({0x07}, true);  // three ones: odd, then inverted for a marked byte
    EXPECT_EQ(FatalText([&] { chip.ReadSfr(0x99); }), "SFR error: SBUF read when SCON.RI clear");
    EXPECT_EQ(chip.cycleCount, 3720u);
    chip.sfr[0x98] = 0x01;
    EXPECT_EQ(chip.ReadSfr(0x99), 0x07);
    EXPECT_EQ(chip.sfr[0x98], 0x01);
    // Routine entries without a routine.
    chip.pc = 0x3CC;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidPC);
    chip.pc = 0x3EA;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esNotImplemented);
}

// The identification routine 0x3DE and the lock byte routine 0x3E8.
TEST(TheseusPlatinum50, IdentificationAndLockByte) {
    TheseusPlatinum50 chip;
    chip.Reset();
    chip.internalRam[7] = 0x40;
    chip.sfr[0x83] = 0x12;
    chip.pc = 0x3DE;
    chip.Step();
    const uint8_t id[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chip.internalRam[0x40 + i], id[i]);
    EXPECT_EQ(chip.internalRam[0], 0xFF);
    EXPECT_EQ(chip.sfr[0x83], 0x12 ^ 0xAA);
    EXPECT_EQ(chip.sfr[0x82], 0x55);
    struct Step {
        uint8_t r7;
        int state;
        uint8_t lock;
    };
    // 0 or 0x40; once 0 the byte stays 0.
    const Step steps[] = {{0x41, cardcomm::esInvalidWrite, 0x40}, {0x40, 0, 0x40}, {0x00, 0, 0x00},
                          {0x40, cardcomm::esInvalidWrite, 0x00}};
    for (const Step& s : steps) {
        chip.sfr[0x81] = 0xBF;
        chip.internalRam[7] = s.r7;
        chip.pc = 0x3E8;
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), s.state);
        EXPECT_EQ(chip.lockByte, s.lock);
    }
}

}  // namespace
