// The AT90SC3232C: its instruction table, memory map and access rules, the EEPROM programming
// wait, the latch buffer, the ROM-routine hooks and the bounds of every pointer, on hand-assembled
// instruction words. The instruction semantics themselves are cross-checked against simavr in
// AvrCrossCheckTest.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "cardsim/AtmelChip.h"
#include "testsupport/ChipHarness.h"

namespace {

using cardcomm::ExecutionException;
using cardsim::AtmelChip;
using cardsim::avr::AvrOp;
using testsupport::ExecutionStateOf;
namespace avr = cardsim::avr;

constexpr int kNone = 0;

// Writes instruction words into code space from `at` on (little-endian words).
void Code(AtmelChip& chip, uint32_t at, std::initializer_list<uint16_t> words) {
    for (uint16_t w : words) {
        *chip.CodePointer(at++) = static_cast<uint8_t>(w);
        *chip.CodePointer(at++) = static_cast<uint8_t>(w >> 8);
    }
}

struct Chip : AtmelChip {
    Chip() {
        Reset();
        SetSp(0x4FF);
    }
    // Runs one instruction word at `at` (in ROM unless given) and returns the exception state.
    int RunWords(std::initializer_list<uint16_t> words, uint32_t at = 0x100) {
        Code(*this, at, words);
        pc = at;
        return ExecutionStateOf([this] { Step(); });
    }
};

TEST(AvrInstructionTable, EveryWordDecodesToAtMostOneRowAndTwoWordFormsAgree) {
    for (uint32_t word = 0; word < 0x10000; ++word) {
        int matches = 0;
        for (const auto& row : avr::kAvrInstructions) matches += (word & row.mask) == row.pattern;
        ASSERT_LE(matches, 1) << std::hex << word;
        const AvrOp op = avr::Decode(static_cast<uint16_t>(word));
        ASSERT_EQ(op == AvrOp::Undefined, matches == 0) << std::hex << word;
        if (op != AvrOp::Undefined) {
            ASSERT_EQ(avr::InstructionOf(op).words == 2, avr::IsTwoWord(static_cast<uint16_t>(word))) << std::hex << word;
        }
    }
}

TEST(AtmelChip, WordsOutsideTheTableAreBadOpcodes) {
    // MUL, MOVW, MULS, FMUL, LPM Rd,Z, ELPM, SPM, BREAK, EIJMP, EICALL, JMP with address bits
    // above 16, LD Rd,Z+ with the reserved form 0x9003, BLD with bit 3 set, WDR's neighbour 0x95F8.
    for (uint16_t word : {0x9C00, 0x0100, 0x0200, 0x0308, 0x9004, 0x9006, 0x95E8, 0x9598, 0x9419,
                          0x9519, 0x940D, 0x9003, 0xF808, 0x95F8, 0x95D8}) {
        Chip chip;
        EXPECT_EQ(chip.RunWords({word}), cardcomm::esBadOpcode) << std::hex << word;
        EXPECT_EQ(chip.pc, 0x100u) << std::hex << word;
        EXPECT_EQ(chip.cycleCount, 0u);
    }
}

TEST(AtmelChip, ConstructionAndResetAndTheBootStub) {
    AtmelChip chip;
    EXPECT_STREQ(chip.ChipName(), "AT90SC3232C");
    EXPECT_EQ(chip.eepromStart, 0x2000u);
    EXPECT_EQ(chip.eepromSize, 0x8000u);
    EXPECT_EQ(*chip.DataPointer(0x2000), 0xFF);
    EXPECT_EQ(*chip.DataPointer(0x9FBF), 0xFF);
    EXPECT_EQ(*chip.CodePointer(0x12000), 0xFF);  // the EEPROM seen as code
    EXPECT_EQ(*chip.CodePointer(0x0000), 0xE8);
    EXPECT_EQ(*chip.CodePointer(0x0001), 0x9A);
    chip.Reset();
    EXPECT_EQ(*chip.DataPointer(0x20), 0x80);
    EXPECT_EQ(*chip.DataPointer(0x2A), 0x02);
    EXPECT_EQ(*chip.DataPointer(0x28), 0xE1);
    // SBI 0x1D,0 stores 1; SBI 0x1D,1 writes 3, which I/O 0x1D keeps as 2; JMP 0x92F5.
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0x3D), 1);
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0x3D), 2);
    chip.Step();
    EXPECT_EQ(chip.pc, 0x92F5u * 2);
    EXPECT_EQ(chip.cycleCount, 2u + 2u + 3u);
    // A second reset runs the boot stub again: program mode is off after a reset.
    chip.Reset();
    EXPECT_EQ(*chip.DataPointer(0x3D), 0);
    chip.Step();
    chip.Step();
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0x3D), 2);
    EXPECT_EQ(chip.pc, 0x92F5u * 2);
}

TEST(AtmelChip, PointerFunctionsAreBounded) {
    AtmelChip chip;
    EXPECT_NO_THROW(chip.DataPointer(0x9FFF));
    EXPECT_EQ(ExecutionStateOf([&] { chip.DataPointer(0xA000); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.DataPointer(0xFFFFFFFF); }), cardcomm::esInvalidRead);
    EXPECT_NO_THROW(chip.CodePointer(0x19FFF));
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x1A000); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadData(0xFFFF); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(0xFFFF, 0); }), cardcomm::esInvalidWrite);
}

// Data addresses beyond 0x9FFF reached through LD, ST, PUSH, POP, CALL and RET are refused; the
// pointer registers and SP stay as they were.
TEST(AtmelChip, IndirectAndStackAccessBeyondTheDataSpaceIsRefused) {
    struct Case {
        const char* what;
        uint16_t word;
        uint16_t pointer;  // X for the LD/ST forms, else SP
        int state;
    };
    const Case cases[] = {
        {"LD r0,X", 0x900C, 0xA000, cardcomm::esInvalidRead},
        {"LD r0,X+", 0x900D, 0xFFFF, cardcomm::esInvalidRead},
        {"LD r0,-X", 0x900E, 0xA001, cardcomm::esInvalidRead},
        {"ST X,r0", 0x920C, 0xA000, cardcomm::esInvalidWrite},
        {"PUSH r0", 0x920F, 0xA000, cardcomm::esInvalidWrite},
        {"POP r0", 0x900F, 0x9FFF, cardcomm::esInvalidRead},
        {"RCALL", 0xD000, 0xA000, cardcomm::esInvalidWrite},
        {"RCALL at SP 0", 0xD000, 0x0000, cardcomm::esInvalidWrite},
        {"RET", 0x9508, 0x9FFE, cardcomm::esInvalidRead},
    };
    for (const Case& c : cases) {
        Chip chip;
        const bool viaX = (c.word & 0xFC00) == 0x9000 && (c.word & 0x000F) != 0x000F && c.word != 0x9508;
        if (viaX) {
            *chip.DataPointer(26) = static_cast<uint8_t>(c.pointer);
            *chip.DataPointer(27) = static_cast<uint8_t>(c.pointer >> 8);
        } else {
            chip.SetSp(c.pointer);
        }
        EXPECT_EQ(chip.RunWords({c.word}), c.state) << c.what;
        EXPECT_EQ(viaX ? (*chip.DataPointer(26) | (*chip.DataPointer(27) << 8)) : chip.Sp(), c.pointer) << c.what;
        EXPECT_EQ(chip.pc, 0x100u) << c.what;
    }
}

// A step leaves a PC that it checked; a PC or a hook changed from outside after that counts at
// the next step.
TEST(AtmelChip, PcAndHooksChangedBetweenStepsCountAtTheNextStep) {
    for (uint32_t bad : {0x8000u, 0x11FFEu, 0x1A000u, 0x10200u, 0xFFFFFFFEu}) {
        Chip chip;  // NOP at 0x1FE runs to 0x200; a PC set outside the executable areas then fails
        EXPECT_EQ(chip.RunWords({0x0000}, 0x1FE), kNone);
        EXPECT_EQ(chip.pc, 0x200u);
        chip.pc = bad;
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidPC) << std::hex << bad;
        EXPECT_EQ(chip.pc, bad);
        chip.pc = 0x200;  // and the checked one runs again
        Code(chip, 0x200, {0x0000});
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
        EXPECT_EQ(chip.pc, 0x202u);
    }
    testsupport::ScriptedReader reader;
    Chip chip;
    chip.readerInterface = &reader;
    reader.Feed({0x5A});
    Code(chip, 0x3100, {0x0000});
    EXPECT_EQ(chip.RunWords({0x0000}, 0x30FE), kNone);  // NOP to 0x3100
    // A receive hook set at the PC the step left runs instead of the NOP there.
    chip.receiveHook = 0x3100;
    chip.receiveReturn = 0x3200;
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0), 0x5A);
    EXPECT_EQ(chip.pc, 0x3200u);
    // Cleared, the code at its address runs again.
    chip.receiveHook = AtmelChip::kNoHook;
    chip.pc = 0x3100;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
    EXPECT_EQ(chip.pc, 0x3102u);
    EXPECT_EQ(reader.PendingInput(), 0u);
    // A hook reached by falling through from the word before.
    chip.flushHook = 0x3102;
    Code(chip, 0x3100, {0xD000});  // RCALL .+0 pushes word 0x1881 and goes on at 0x3102
    chip.pc = 0x3100;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
    EXPECT_EQ(chip.pc, 0x3102u);
    reader.Feed({1, 2});
    chip.Step();
    EXPECT_EQ(reader.PendingInput(), 0u);
    EXPECT_EQ(chip.pc, 0x3102u);
    EXPECT_EQ(chip.Sp(), 0x4FFu);
}

// An instruction word run at `at` with SREG `sreg`: the exception state, the PC after its step
// and the cycle count when it ran.
struct EdgeCase {
    const char* what;
    uint16_t word;
    uint32_t at;
    uint8_t sreg;
    int state;
    uint32_t pc;
    uint64_t cycles;
};

// Relative jumps and branches at the edges of the 8 KB pages and of the executable areas, and
// instructions that do not jump at the areas' ends.
TEST(AtmelChip, RelativeJumpsAcrossPagesAndAreaEdges) {
    const EdgeCase cases[] = {
        {"BREQ .+2 taken into the next ROM page", 0xF009, 0x1FFE, AtmelChip::kZ, kNone, 0x2002, 2},
        {"BREQ .+2 taken past the ROM's end", 0xF009, 0x7FFC, AtmelChip::kZ, cardcomm::esInvalidPC, 0x7FFC, 0},
        {"BREQ .+2 not taken", 0xF009, 0x7FFC, 0, kNone, 0x7FFE, 1},
        {"BRNE .-4 taken before the EEPROM code", 0xF7F1, 0x12000, 0, cardcomm::esInvalidPC, 0x12000, 0},
        {"BRNE .-4 taken within the EEPROM code", 0xF7F1, 0x12002, 0, kNone, 0x12000, 2},
        {"BRNE .-4 not taken", 0xF7F1, 0x12000, AtmelChip::kZ, kNone, 0x12002, 1},
        {"BRNE .-4 taken below address 0", 0xF7F1, 0x0000, 0, cardcomm::esInvalidPC, 0x0000, 0},
        {"RJMP .-2 to itself", 0xCFFF, 0x12000, 0, kNone, 0x12000, 2},
        {"RJMP .-4096 out of the EEPROM code", 0xC800, 0x12000, 0, cardcomm::esInvalidPC, 0x12000, 0},
        {"RJMP .+0 past the EEPROM's end", 0xC000, 0x19FFE, 0, cardcomm::esInvalidPC, 0x19FFE, 0},
        {"RCALL .+0 into the next EEPROM page", 0xD000, 0x13FFE, 0, kNone, 0x14000, 3},
        {"NOP into the ROM's last six bytes", 0x0000, 0x7FF8, 0, kNone, 0x7FFA, 1},
        {"NOP at the ROM's last word", 0x0000, 0x7FFE, 0, cardcomm::esInvalidPC, 0x7FFE, 0},
        {"NOP at the EEPROM code's last word", 0x0000, 0x19FFE, 0, cardcomm::esInvalidPC, 0x19FFE, 0},
        {"CPSE R0,R0 skipping a NOP into the ROM's last bytes", 0x1000, 0x7FF8, 0, kNone, 0x7FFC, 2},
        {"CPSE R0,R0 skipping a NOP past the ROM's end", 0x1000, 0x7FFC, 0, cardcomm::esInvalidPC, 0x7FFC, 0},
        {"LDS R0,0x0000 past the ROM's end", 0x9000, 0x7FFC, 0, cardcomm::esInvalidPC, 0x7FFC, 0},
    };
    for (const EdgeCase& c : cases) {
        Chip chip;
        chip.SetSreg(c.sreg);
        EXPECT_EQ(chip.RunWords({c.word}, c.at), c.state) << c.what;
        EXPECT_EQ(chip.pc, c.pc) << c.what;
        if (c.state == kNone) {
            EXPECT_EQ(chip.cycleCount, c.cycles) << c.what;
        }
    }
}

// The same edges for relative jumps and branches that run from the decoded ROM (the first step
// after code is written is a checked one: a NOP takes it). A jump whose target lies outside the
// ROM stays undecoded and fails at every step; one that reaches the ROM's first byte runs.
TEST(AtmelChip, RelativeJumpsFromDecodedRomAtTheRomEdges) {
    const EdgeCase cases[] = {  // the cycles with the NOP's
        {"BRNE .-4 taken to address 0", 0xF7F1, 0x0002, 0, kNone, 0x0000, 3},
        {"BRNE .-8 taken below address 0", 0xF7E1, 0x0002, 0, cardcomm::esInvalidPC, 0x0002, 0},
        {"BRNE .-8 not taken", 0xF7E1, 0x0002, AtmelChip::kZ, kNone, 0x0004, 2},
        {"BREQ .+126 taken into the ROM's last six bytes", 0xF1F9, 0x7F7C, AtmelChip::kZ, kNone, 0x7FFC, 3},
        {"RJMP .-4096 to address 0", 0xC800, 0x0FFE, 0, kNone, 0x0000, 3},
        {"RJMP .-4096 below address 0", 0xC800, 0x0800, 0, cardcomm::esInvalidPC, 0x0800, 0},
        {"RJMP .+4094 past the ROM's end", 0xC7FF, 0x7002, 0, cardcomm::esInvalidPC, 0x7002, 0},
    };
    for (const EdgeCase& c : cases) {
        Chip chip;
        Code(chip, c.at - 2, {0x0000, c.word});
        chip.pc = c.at - 2;
        chip.SetSreg(c.sreg);
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        for (int step = 0; step < 2; ++step) {  // a failing jump fails again, from its entry
            EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), c.state) << c.what;
            EXPECT_EQ(chip.pc, c.pc) << c.what;
            if (c.state == kNone) {
                EXPECT_EQ(chip.cycleCount, c.cycles) << c.what;
                break;
            }
        }
    }
}

TEST(AtmelChip, ProgramCounterRules) {
    {
        Chip chip;  // RJMP .+0 at 0x7FFE lands on 0x8000, outside the executable ROM
        EXPECT_EQ(chip.RunWords({0xC000}, 0x7FFE), cardcomm::esInvalidPC);
        EXPECT_EQ(chip.pc, 0x7FFEu);
    }
    {
        Chip chip;  // code running from EEPROM may enter the ROM below 0x20 only
        EXPECT_EQ(chip.RunWords({0x940C, 0x0008}, 0x12000), kNone);
        EXPECT_EQ(chip.pc, 0x10u);
        EXPECT_EQ(chip.RunWords({0x940C, 0x0080}, 0x12000), cardcomm::esSecurityViolation);
        EXPECT_EQ(chip.pc, 0x12000u);
        EXPECT_EQ(chip.RunWords({0x940C, 0x9000}, 0x12000), kNone);  // within the EEPROM
        EXPECT_EQ(chip.pc, 0x12000u);
    }
    {
        Chip chip;  // a PC that a debugger put outside the executable areas
        chip.pc = 0x9000;
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidPC);
        chip.pc = 0x20000;
        EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidPC);
    }
    {
        Chip chip;  // a two-word instruction in the last word of the EEPROM
        EXPECT_EQ(chip.RunWords({0x940C}, 0x19FFE), cardcomm::esInvalidPC);
    }
    {
        Chip chip;  // IJMP to Z x 2, ICALL pushes the return word address high byte first
        *chip.DataPointer(30) = 0x34;
        *chip.DataPointer(31) = 0x12;
        EXPECT_EQ(chip.RunWords({0x9509}, 0x100), kNone);
        EXPECT_EQ(chip.pc, 0x2468u);
        EXPECT_EQ(chip.Sp(), 0x4FDu);
        EXPECT_EQ(*chip.DataPointer(0x4FE), 0x00);
        EXPECT_EQ(*chip.DataPointer(0x4FF), 0x81);
        EXPECT_EQ(chip.cycleCount, 3u);
    }
}

TEST(AtmelChip, EepromReadsDependOnWhereTheCodeRuns) {
    Chip chip;
    *chip.DataPointer(0x2000) = 0x5A;
    // LDS r1,0x2000 from ROM reads the EEPROM, from EEPROM it is a security violation.
    EXPECT_EQ(chip.RunWords({0x9010, 0x2000}), kNone);
    EXPECT_EQ(*chip.DataPointer(1), 0x5A);
    EXPECT_EQ(chip.RunWords({0x9020, 0x2000}, 0x12100), cardcomm::esSecurityViolation);
    EXPECT_EQ(*chip.DataPointer(2), 0x00);
    // LD r3,X with X = 0x2000 reads it directly in both places.
    *chip.DataPointer(26) = 0x00;
    *chip.DataPointer(27) = 0x20;
    EXPECT_EQ(chip.RunWords({0x903C}), kNone);
    EXPECT_EQ(*chip.DataPointer(3), 0x5A);
    *chip.DataPointer(3) = 0;
    EXPECT_EQ(chip.RunWords({0x903C}, 0x12100), kNone);
    EXPECT_EQ(*chip.DataPointer(3), 0x5A);
}

TEST(AtmelChip, ReadRules) {
    struct Case {
        uint32_t address;
        uint8_t cryptoStatus;
        int state;
    };
    const Case cases[] = {
        {0x001F, 0, kNone},   {0x0020, 0, kNone},  {0x0021, 0, cardcomm::esInvalidRead},
        {0x0023, 0, cardcomm::esInvalidRead}, {0x0024, 0, kNone}, {0x002B, 0, kNone},
        {0x002C, 0, cardcomm::esInvalidRead}, {0x003B, 0, cardcomm::esInvalidRead},
        {0x003C, 0, kNone},   {0x003D, 0, kNone},  {0x003E, 0, cardcomm::esInvalidRead},
        {0x0050, 0, cardcomm::esInvalidRead}, {0x0051, 0, kNone}, {0x0053, 0, kNone},
        {0x0054, 0, cardcomm::esInvalidRead}, {0x005C, 0, cardcomm::esInvalidRead},
        {0x005D, 0, kNone},   {0x005F, 0, kNone},  {0x0060, 0, cardcomm::esInvalidRead},
        {0x00FF, 0, cardcomm::esInvalidRead}, {0x0100, 0x80, cardcomm::esCCPError},
        {0x0100, 0x40, kNone}, {0x027F, 0x40, kNone}, {0x0280, 0x40, cardcomm::esCCPError},
        {0x0280, 0x80, kNone}, {0x03FF, 0x80, kNone}, {0x0400, 0, kNone}, {0x04FF, 0, kNone},
        {0x0500, 0, cardcomm::esInvalidRead}, {0x1FFF, 0, cardcomm::esInvalidRead},
        {0x2000, 0, kNone},   {0x9FFF, 0, kNone},  {0xA000, 0, cardcomm::esInvalidRead},
    };
    for (const Case& c : cases) {
        Chip chip;
        *chip.DataPointer(AtmelChip::kCryptoStatus) = c.cryptoStatus;
        EXPECT_EQ(ExecutionStateOf([&] { chip.ReadData(c.address); }), c.state) << std::hex << c.address;
    }
    // IN from I/O 0x07 always gives 1; IN from I/O 0x01 is refused.
    Chip chip;
    EXPECT_EQ(chip.RunWords({0xB107}), kNone);  // IN r16,0x07
    EXPECT_EQ(*chip.DataPointer(16), 1);
    EXPECT_EQ(chip.RunWords({0xB101}), cardcomm::esInvalidRead);
}

TEST(AtmelChip, WriteRules) {
    struct Case {
        const char* what;
        uint32_t address;
        uint8_t value;
        uint8_t before;   // the byte's value before the write
        uint8_t control;  // I/O 0x1C
        uint8_t mode;     // I/O 0x1D
        uint8_t enable;   // I/O 0x0A
        int state;
        uint8_t after;
    };
    const Case cases[] = {
        {"register", 0x05, 0x77, 0, 0, 0, 2, kNone, 0x77},
        {"register while programming", 0x05, 0x77, 0, 0x04, 0, 2, cardcomm::esInvalidWrite, 0},
        {"SRAM", 0x480, 0x11, 0, 0, 0, 2, kNone, 0x11},
        {"SRAM while programming", 0x480, 0x11, 0, 0x04, 0, 2, cardcomm::esInvalidWrite, 0},
        {"I/O 0x00 keeps bits 2-6", 0x20, 0xFF, 0x80, 0, 0, 2, kNone, 0x83},
        {"I/O 0x00 takes bits 0, 1, 7", 0x20, 0x00, 0xFF, 0, 0, 2, kNone, 0x7C},
        {"I/O 0x04 bits 0-4", 0x24, 0xFF, 0xA0, 0, 0, 2, kNone, 0xBF},
        {"I/O 0x05 bits 0-4", 0x25, 0x00, 0xFF, 0, 0, 2, kNone, 0xE0},
        {"I/O 0x06 bit 1 may change", 0x26, 0x42, 0x40, 0, 0, 2, kNone, 0x42},
        {"I/O 0x06 other bits may not", 0x26, 0x44, 0x40, 0, 0, 2, cardcomm::esInvalidWrite, 0x40},
        {"I/O 0x07", 0x27, 0x01, 0, 0, 0, 2, cardcomm::esInvalidWrite, 0},
        {"I/O 0x08 (crypto status)", 0x28, 0xFF, 0xE1, 0, 0, 2, cardcomm::esInvalidWrite, 0xE1},
        {"I/O 0x0A bit 0 only", 0x2A, 0xFF, 0x02, 0, 0, 2, kNone, 0x03},
        {"I/O 0x0B bit 0 only", 0x2B, 0xFE, 0x01, 0, 0, 2, kNone, 0x00},
        {"I/O 0x1D 1", 0x3D, 0x01, 0, 0, 0, 2, kNone, 0x01},
        {"I/O 0x1D 3 is stored as 2", 0x3D, 0x03, 0, 0, 0, 2, kNone, 0x02},
        {"I/O 0x1D 2", 0x3D, 0x02, 0, 0, 0, 2, cardcomm::esInvalidWrite, 0},
        {"I/O 0x31 with I/O 0x1C = 8", 0x51, 0x99, 0, 0x08, 0, 2, kNone, 0x99},
        {"I/O 0x31 with I/O 0x1C = 0", 0x51, 0x99, 0, 0x00, 0, 2, cardcomm::esInvalidWrite, 0},
        {"I/O 0x31 in mode 2", 0x51, 0x99, 0, 0x04, 2, 2, kNone, 0x99},
        {"I/O 0x31 in mode 2, I/O 0x1C = 1", 0x51, 0x99, 0, 0x01, 2, 2, cardcomm::esInvalidWrite, 0},
        {"I/O 0x32", 0x52, 0x3F, 0, 0, 0, 2, kNone, 0x3F},
        {"SREG", 0x5F, 0xA5, 0, 0, 0, 2, kNone, 0xA5},
        {"unknown I/O 0x01", 0x21, 0x01, 0, 0, 0, 2, cardcomm::esInvalidWrite, 0},
        {"0x60", 0x60, 0x01, 0, 0, 0, 2, cardcomm::esInvalidWrite, 0},
        {"0x0500", 0x500, 0x01, 0, 0, 0, 2, cardcomm::esInvalidWrite, 0},
        {"EEPROM programming set up", 0x2000, 0x12, 0xFF, 0x04, 0, 2, kNone, 0x12},
        {"EEPROM without I/O 0x1C bit 2", 0x2000, 0x12, 0xFF, 0x00, 0, 2, cardcomm::esInvalidWrite, 0xFF},
        {"EEPROM with I/O 0x1C bit 1", 0x2000, 0x12, 0xFF, 0x06, 0, 2, cardcomm::esInvalidWrite, 0xFF},
        {"EEPROM without I/O 0x0A bit 1", 0x9FFF, 0x12, 0xFF, 0x04, 0, 0, cardcomm::esInvalidWrite, 0xFF},
        {"EEPROM with I/O 0x0A bit 0", 0x9FFF, 0x12, 0xFF, 0x04, 0, 3, cardcomm::esInvalidWrite, 0xFF},
        {"crypto RAM, window closed", 0x100, 0x12, 0, 0, 0, 2, cardcomm::esCCPError, 0},
    };
    for (const Case& c : cases) {
        Chip chip;
        *chip.DataPointer(AtmelChip::kCryptoStatus) = c.address == 0x28 ? c.before : 0;
        *chip.DataPointer(c.address) = c.before;
        *chip.DataPointer(AtmelChip::kEepromControl) = c.control;
        *chip.DataPointer(AtmelChip::kProgramMode) = c.mode;
        *chip.DataPointer(AtmelChip::kEepromEnable) = c.enable;
        EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(c.address, c.value); }), c.state) << c.what;
        EXPECT_EQ(*chip.DataPointer(c.address), c.after) << c.what;
    }
}

TEST(AtmelChip, ControlRegisterMovesBytesThroughTheLatchBuffer) {
    Chip chip;
    uint8_t* d = chip.DataPointer(0);
    chip.registerFile[63] = 0xC3;
    d[AtmelChip::kLatchAddress] = 63;
    chip.WriteData(AtmelChip::kEepromControl, 0x40);  // I/O 0x31 := latch[63]
    EXPECT_EQ(d[AtmelChip::kLatchData], 0xC3);
    EXPECT_EQ(d[AtmelChip::kEepromControl], 0x00);  // the transfer is not stored
    chip.WriteData(AtmelChip::kEepromControl, 0x08);
    EXPECT_EQ(d[AtmelChip::kEepromControl], 0x08);
    chip.WriteData(AtmelChip::kLatchData, 0x5E);
    d[AtmelChip::kLatchAddress] = 7;
    chip.WriteData(AtmelChip::kEepromControl, 0x80);  // latch[7] := I/O 0x31
    EXPECT_EQ(chip.registerFile[7], 0x5E);
    // Reading needs bit 3 clear, writing needs it set; an index of 64 or more is refused.
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(AtmelChip::kEepromControl, 0x40); }), cardcomm::esInvalidWrite);
    d[AtmelChip::kLatchAddress] = 64;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(AtmelChip::kEepromControl, 0x80); }), cardcomm::esInvalidWrite);
    d[AtmelChip::kLatchAddress] = 0xFF;
    d[AtmelChip::kEepromControl] = 0;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(AtmelChip::kEepromControl, 0x40); }), cardcomm::esInvalidWrite);
    // Bit 5 writes I/O 0x31 into the code byte at I/O 0x32-0x33, in mode 2 and with bit 2 at most.
    d[AtmelChip::kLatchAddress] = 0x34;
    d[AtmelChip::kLatchAddress + 1] = 0x12;
    d[AtmelChip::kLatchData] = 0xAB;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(AtmelChip::kEepromControl, 0x24); }), cardcomm::esInvalidWrite);
    d[AtmelChip::kProgramMode] = 2;
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteData(AtmelChip::kEepromControl, 0x64); }), cardcomm::esInvalidWrite);
    chip.WriteData(AtmelChip::kEepromControl, 0x24);
    EXPECT_EQ(*chip.CodePointer(0x1234), 0xAB);
}

TEST(AtmelChip, SleepRunsTheEepromProgrammingWait) {
    auto prepared = [](uint8_t mode, uint8_t control) {
        auto chip = std::make_unique<Chip>();
        uint8_t* d = chip->DataPointer(0);
        d[AtmelChip::kProgramMode] = mode;
        d[AtmelChip::kEepromControl] = control;
        d[AtmelChip::kPowerControl] = 0x81;
        d[AtmelChip::kEepromEnable] = 0x02;
        d[AtmelChip::kIo05] = 0x10;
        chip->SetSreg(AtmelChip::kI | AtmelChip::kC);
        return chip;
    };
    {
        auto chip = prepared(0, 0x05);
        EXPECT_EQ(chip->RunWords({0x9588}, 0x200), kNone);
        EXPECT_EQ(chip->pc, 0x0014u);  // word 0x000A
        EXPECT_EQ(chip->cycleCount, 12501u);
        EXPECT_EQ(chip->Sreg(), AtmelChip::kC);
        EXPECT_EQ(*chip->DataPointer(AtmelChip::kEepromEnable), 0x03);
        EXPECT_EQ(*chip->DataPointer(AtmelChip::kEepromControl), 0x00);  // 0x05 AND 0xF2
        EXPECT_EQ(chip->Sp(), 0x4FDu);
        EXPECT_EQ(*chip->DataPointer(0x4FF), 0x01);  // return word 0x0101
        EXPECT_EQ(*chip->DataPointer(0x4FE), 0x01);
    }
    {
        auto chip = prepared(2, 0x0D);
        EXPECT_EQ(chip->RunWords({0x9588}, 0x200), kNone);
        EXPECT_EQ(chip->pc, 0x12014u);  // word 0x900A
        EXPECT_EQ(*chip->DataPointer(AtmelChip::kEepromControl), 0x00);
    }
    // Each missing condition: SLEEP in mode 0 is esSleep, in mode 2 esNotImplemented.
    struct Case {
        uint8_t mode, control;
        uint16_t address;
        uint8_t value;
        int state;
    };
    const Case cases[] = {
        {0, 0x05, AtmelChip::kIo05, 0x00, cardcomm::esSleep},
        {0, 0x05, AtmelChip::kPowerControl, 0x82, cardcomm::esSleep},
        {0, 0x05, AtmelChip::kEepromEnable, 0x03, cardcomm::esSleep},
        {0, 0x05, AtmelChip::kSreg, 0x00, cardcomm::esSleep},
        {0, 0x01, 0, 0, cardcomm::esSleep},  // I/O 0x1C AND 0x0C = 0
        {0, 0x06, 0, 0, cardcomm::esSleep},  // I/O 0x1C AND 3 = 2
        {2, 0x04, 0, 0, cardcomm::esNotImplemented},
        {2, 0x05, AtmelChip::kEepromEnable, 0x03, cardcomm::esNotImplemented},
        {2, 0x05, AtmelChip::kSreg, 0x00, cardcomm::esNotImplemented},
    };
    for (const Case& c : cases) {
        auto chip = prepared(c.mode, c.control);
        if (c.address != 0) *chip->DataPointer(c.address) = c.value;
        EXPECT_EQ(chip->RunWords({0x9588}, 0x200), c.state) << int(c.mode) << " " << std::hex << c.address;
        EXPECT_EQ(chip->pc, 0x200u);
        EXPECT_EQ(chip->Sp(), 0x4FFu);
    }
}

// SREG written by each way there is, then ADD R1,R2 with 0x80 + 0x80 (Z, C, V and S; H, N clear)
// keeps the written I and T bits, and BRTS .+2 branches on the written T. SREG starts as `before`.
TEST(AtmelChip, SregWrittenAnyWayIsKeptByTheNextFlagUpdate) {
    struct Case {
        const char* what;
        uint8_t before;
        std::vector<uint16_t> words;  // run from 0x100, one instruction, before the ADD
        void (*prepare)(Chip& chip);
        uint8_t it;  // I and T after the write
    };
    const Case cases[] = {
        {"OUT 0x3F,R16", 0x00, {0xBF0F}, [](Chip& c) { c.Register(16) = 0xC2; }, 0xC0},
        {"STS 0x005F,R16", 0xC0, {0x9300, 0x005F}, [](Chip& c) { c.Register(16) = 0x02; }, 0x00},
        {"ST X,R16 with X at SREG", 0x00, {0x930C},
         [](Chip& c) {
             c.Register(26) = 0x5F;
             c.Register(16) = 0x40;
         },
         0x40},
        {"STD Y+15,R16 with Y+15 at SREG", 0xC0, {0x870F},
         [](Chip& c) {
             c.Register(28) = 0x50;
             c.Register(16) = 0x80;
         },
         0x80},
        {"PUSH R16 with SP at SREG", 0x00, {0x930F},
         [](Chip& c) {
             c.SetSp(0x5F);
             c.Register(16) = 0xC0;
         },
         0xC0},
        {"RCALL .+0 with SP just above SREG (return word 0x0081)", 0xC0, {0xD000},
         [](Chip& c) { c.SetSp(0x60); }, 0x00},
        {"SEI", 0x00, {0x9478}, [](Chip&) {}, 0x80},
        {"CLT", 0xC0, {0x94E8}, [](Chip&) {}, 0x80},
        {"BST R16,0", 0x00, {0xFB00}, [](Chip& c) { c.Register(16) = 0x01; }, 0x40},
        {"RETI to 0x102", 0x00, {0x9518},
         [](Chip& c) {
             c.SetSp(0x4FD);
             c.data[0x4FE] = 0x00;
             c.data[0x4FF] = 0x81;
         },
         0x80},
        {"through DataPointer", 0x00, {}, [](Chip& c) { *c.DataPointer(AtmelChip::kSreg) = 0xC0; }, 0xC0},
        {"through the memory view", 0xC0, {},
         [](Chip& c) {
             const uint8_t v = 0x40;
             ASSERT_TRUE(c.Write(machine::AddressSpace::Data, AtmelChip::kSreg, &v, 1));
         },
         0x40},
    };
    for (const Case& c : cases) {
        Chip chip;
        chip.SetSreg(c.before);
        uint32_t at = 0x100;
        for (uint16_t w : c.words) Code(chip, std::exchange(at, at + 2), {w});
        Code(chip, at, {0x0C12 /* ADD R1,R2 */, 0xF00E /* BRTS .+2 */});
        chip.Register(1) = 0x80;
        chip.Register(2) = 0x80;
        chip.pc = 0x100;
        c.prepare(chip);
        const int steps = c.words.empty() ? 2 : 3;
        for (int i = 0; i < steps; ++i) ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        EXPECT_EQ(chip.Register(1), 0x00) << c.what;
        EXPECT_EQ(chip.Sreg(), c.it | 0x1B) << c.what;
        EXPECT_EQ(chip.pc, at + ((c.it & AtmelChip::kT) ? 6u : 4u)) << c.what;
    }
}

// SREG written through DataPointer between steps is taken by the next flag update also when a
// hook is set and cleared before that step (clearing it must not skip the check that takes it).
TEST(AtmelChip, SregWrittenThroughThePointerSurvivesAHookChange) {
    Chip chip;
    Code(chip, 0x100, {0x0000 /* NOP */, 0x0C12 /* ADD R1,R2 */});
    chip.Register(1) = 0x80;
    chip.Register(2) = 0x80;
    chip.pc = 0x100;
    ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
    *chip.DataPointer(AtmelChip::kSreg) = 0xC0;
    chip.sendHook = 0x7000;
    chip.sendHook = AtmelChip::kNoHook;
    ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
    EXPECT_EQ(chip.Sreg(), 0xC0 | 0x1B);
}

TEST(AtmelChip, CyclesOfSkipsBranchesAndRomCalls) {
    {
        Chip chip;  // SBIS on a set bit over LDS: 4 bytes, 1 + 2 cycles
        *chip.DataPointer(0x25) = 0x01;
        EXPECT_EQ(chip.RunWords({0x9B28, 0x9000, 0x0400}), kNone);
        EXPECT_EQ(chip.pc, 0x106u);
        EXPECT_EQ(chip.cycleCount, 3u);
    }
    {
        Chip chip;  // SBRC on a clear bit over a one-word instruction: 2 bytes, 2 cycles
        EXPECT_EQ(chip.RunWords({0xFC00, 0x0000}), kNone);
        EXPECT_EQ(chip.pc, 0x104u);
        EXPECT_EQ(chip.cycleCount, 2u);
    }
    {
        Chip chip;  // BREQ taken (2 cycles) and not taken (1)
        chip.SetSreg(AtmelChip::kZ);
        EXPECT_EQ(chip.RunWords({0xF011}), kNone);  // BREQ .+4
        EXPECT_EQ(chip.pc, 0x106u);
        EXPECT_EQ(chip.cycleCount, 2u);
        chip.SetSreg(0);
        EXPECT_EQ(chip.RunWords({0xF011}), kNone);
        EXPECT_EQ(chip.pc, 0x102u);
        EXPECT_EQ(chip.cycleCount, 3u);
    }
    {
        Chip chip;  // 0x95A8 and 0x95B8 call the ROM at words 0x000C and 0x000E
        EXPECT_EQ(chip.RunWords({0x95A8}), kNone);
        EXPECT_EQ(chip.pc, 0x18u);
        EXPECT_EQ(chip.cycleCount, 3u);
        EXPECT_EQ(chip.RunWords({0x95B8}), kNone);
        EXPECT_EQ(chip.pc, 0x1Cu);
        EXPECT_EQ(chip.Sp(), 0x4FBu);
    }
    {
        Chip chip;  // the cycle count is 64-bit
        chip.cycleCount = 0xFFFFFFFFu;
        EXPECT_EQ(chip.RunWords({0x9508 /* RET */}), kNone);
        EXPECT_EQ(chip.cycleCount, 0x100000003u);
    }
}

TEST(AtmelChip, RomRoutineHooks) {
    testsupport::ScriptedReader reader;
    Chip chip;
    chip.readerInterface = &reader;
    chip.sendHook = 0x3000;
    chip.receiveHook = 0x3100;
    chip.receiveReturn = 0x3200;
    chip.flushHook = 0x3300;
    reader.Feed({0x42}, true);
    reader.Feed({0x43});
    // The receive hook loads R0 and the carry and continues at the receive return, without a RET.
    chip.pc = 0x3100;
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0), 0x42);
    EXPECT_EQ(chip.Sreg() & AtmelChip::kC, AtmelChip::kC);
    EXPECT_EQ(chip.pc, 0x3200u);
    EXPECT_EQ(chip.Sp(), 0x4FFu);
    chip.pc = 0x3100;
    chip.Step();
    EXPECT_EQ(*chip.DataPointer(0), 0x43);
    EXPECT_EQ(chip.Sreg() & AtmelChip::kC, 0);
    // The send hook sends R0 and returns; so does the flush hook after dropping the input.
    EXPECT_EQ(chip.RunWords({0xD000 /* RCALL .+0 */}, 0x2FFE), kNone);  // pushes word 0x1800
    EXPECT_EQ(chip.pc, 0x3000u);
    chip.Step();
    EXPECT_EQ(reader.sent, std::vector<uint8_t>{0x43});
    EXPECT_EQ(chip.pc, 0x3000u);
    EXPECT_EQ(chip.Sp(), 0x4FFu);
    reader.Feed({1, 2, 3});
    EXPECT_EQ(chip.RunWords({0xD000}, 0x32FE), kNone);
    chip.Step();
    EXPECT_EQ(reader.flushes, 1);
    EXPECT_EQ(reader.PendingInput(), 0u);
    EXPECT_EQ(chip.pc, 0x3300u);
    // Without a reader the hooks are an internal error, not a crash.
    chip.readerInterface = nullptr;
    chip.pc = 0x3000;
    EXPECT_THROW(chip.Step(), cardcomm::FatalError);
}

// A hook set on code that has run takes effect at the next step wherever it lies: in the loop
// NOP; NOP; RJMP .-6 (in ROM or the EEPROM code), run once before the receive hook is set at one
// of its words. The PCs of each case are stepped in order (kHooked: the hook runs there and goes
// on at the loop's start). Cleared, the loop runs as code again.
TEST(AtmelChip, HooksOnCodeThatHasRun) {
    constexpr uint32_t kHooked = 0x80000000;
    struct Case {
        const char* what;
        uint32_t base;  // the loop's start, also receiveReturn
        uint32_t hook;
        std::vector<uint32_t> pcs;
    };
    const Case cases[] = {
        {"on the second NOP", 0x3000, 0x3002, {0x3000, 0x3002 | kHooked, 0x3000, 0x3002 | kHooked}},
        {"on the RJMP", 0x3000, 0x3004, {0x3000, 0x3002, 0x3004 | kHooked, 0x3000}},
        {"on the loop's start", 0x3000, 0x3000, {0x3000 | kHooked, 0x3000 | kHooked}},
        {"in the EEPROM code", 0x12100, 0x12102, {0x12100, 0x12102 | kHooked, 0x12100}},
    };
    for (const Case& c : cases) {
        testsupport::ScriptedReader reader;
        Chip chip;
        chip.readerInterface = &reader;
        Code(chip, c.base, {0x0000, 0x0000, 0xCFFD});
        auto runLoop = [&] {
            for (uint32_t at : {c.base, c.base + 2, c.base + 4}) {
                ASSERT_EQ(chip.pc, at) << c.what;
                ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
            }
            ASSERT_EQ(chip.pc, c.base) << c.what;
        };
        chip.pc = c.base;
        runLoop();
        chip.receiveHook = c.hook;
        chip.receiveReturn = c.base;
        uint8_t fed = 0x10;
        for (const uint32_t step : c.pcs) {
            const uint32_t at = step & ~kHooked;
            ASSERT_EQ(chip.pc, at) << c.what;
            if (step & kHooked) reader.Feed({++fed});
            ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what << std::hex << " at " << at;
            EXPECT_EQ(reader.PendingInput(), 0u) << c.what << std::hex << " at " << at;
        }
        EXPECT_EQ(*chip.DataPointer(0), fed) << c.what;
        chip.receiveHook = AtmelChip::kNoHook;
        chip.pc = c.base;
        runLoop();
    }
}

// A hook on a word that is no instruction runs instead of failing; cleared, the word fails.
TEST(AtmelChip, HookOnAWordThatIsNoInstruction) {
    testsupport::ScriptedReader reader;
    Chip chip;
    chip.readerInterface = &reader;
    EXPECT_EQ(chip.RunWords({0x9C00 /* MUL */}, 0x3100), cardcomm::esBadOpcode);
    chip.receiveHook = 0x3100;
    chip.receiveReturn = 0x3200;
    reader.Feed({0x77});
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
    EXPECT_EQ(chip.pc, 0x3200u);
    EXPECT_EQ(*chip.DataPointer(0), 0x77);
    chip.receiveHook = AtmelChip::kNoHook;
    chip.pc = 0x3100;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esBadOpcode);
}

// The chip keeps the decoding of code words that ran; a word that changes after it ran must run
// as written the next time, whoever writes it, both when the next run is reached by a jump (the
// PC that the step before left) and when the PC is set from outside. LDI R16,0x11 (0xE101) and
// RJMP back to it (0xCFFE) run first; then the word becomes LDI R16,0x22 (0xE202), ADD R16,R17
// (0x0F01), an undefined word (0xFFFF) and LDI R16,0x33 (0xE303).
TEST(AtmelChip, CodeWrittenAfterItRanRunsAsWritten) {
    struct Case {
        const char* what;
        uint32_t at;  // code address
        void (*write)(Chip& chip, uint32_t at, uint16_t word);
    };
    const Case cases[] = {
        {"ROM through CodePointer", 0x0200,
         [](Chip& chip, uint32_t at, uint16_t w) { Code(chip, at, {w}); }},
        {"EEPROM through DataPointer", 0x12000,
         [](Chip& chip, uint32_t at, uint16_t w) {
             *chip.DataPointer(at - AtmelChip::kDataBase) = static_cast<uint8_t>(w);
             *chip.DataPointer(at - AtmelChip::kDataBase + 1) = static_cast<uint8_t>(w >> 8);
         }},
        {"EEPROM through the write rule", 0x12100,
         [](Chip& chip, uint32_t at, uint16_t w) {
             *chip.DataPointer(AtmelChip::kEepromControl) = 0x04;
             *chip.DataPointer(AtmelChip::kEepromEnable) = 0x02;
             chip.WriteData(at - AtmelChip::kDataBase, static_cast<uint8_t>(w));
             chip.WriteData(at - AtmelChip::kDataBase + 1, static_cast<uint8_t>(w >> 8));
             *chip.DataPointer(AtmelChip::kEepromControl) = 0;
         }},
        {"ROM through the code-byte write of I/O 0x1C", 0x0300,
         [](Chip& chip, uint32_t at, uint16_t w) {
             uint8_t* d = chip.DataPointer(0);
             d[AtmelChip::kProgramMode] = 2;
             for (uint32_t i = 0; i < 2; ++i) {
                 d[AtmelChip::kLatchAddress] = static_cast<uint8_t>(at + i);
                 d[AtmelChip::kLatchAddress + 1] = static_cast<uint8_t>((at + i) >> 8);
                 d[AtmelChip::kLatchData] = static_cast<uint8_t>(w >> (8 * i));
                 chip.WriteData(AtmelChip::kEepromControl, 0x20);
             }
             d[AtmelChip::kProgramMode] = 0;
         }},
    };
    for (const Case& c : cases) {
        Chip chip;
        chip.Register(17) = 0x05;
        auto step = [&chip] { return ExecutionStateOf([&chip] { chip.Step(); }); };
        c.write(chip, c.at, 0xE101);
        c.write(chip, c.at + 2, 0xCFFE);
        chip.pc = c.at;
        ASSERT_EQ(step(), kNone) << c.what;
        EXPECT_EQ(chip.Register(16), 0x11) << c.what;
        ASSERT_EQ(step(), kNone) << c.what;  // RJMP back
        ASSERT_EQ(chip.pc, c.at) << c.what;
        // Reached by the jump: the word is read again.
        c.write(chip, c.at, 0xE202);
        ASSERT_EQ(step(), kNone) << c.what;
        EXPECT_EQ(chip.Register(16), 0x22) << c.what;
        EXPECT_EQ(chip.pc, c.at + 2) << c.what;
        ASSERT_EQ(step(), kNone) << c.what;
        c.write(chip, c.at, 0x0F01);
        ASSERT_EQ(step(), kNone) << c.what;
        EXPECT_EQ(chip.Register(16), 0x27) << c.what;
        ASSERT_EQ(step(), kNone) << c.what;
        const uint64_t cycles = chip.cycleCount;
        c.write(chip, c.at, 0xFFFF);
        EXPECT_EQ(step(), cardcomm::esBadOpcode) << c.what;
        EXPECT_EQ(chip.pc, c.at) << c.what;
        EXPECT_EQ(chip.cycleCount, cycles) << c.what;
        // Set from outside.
        c.write(chip, c.at, 0xE303);
        chip.pc = c.at;
        ASSERT_EQ(step(), kNone) << c.what;
        EXPECT_EQ(chip.Register(16), 0x33) << c.what;
        EXPECT_EQ(chip.pc, c.at + 2) << c.what;
        // LDI 0x11, RJMP, LDI 0x22, RJMP, ADD, RJMP, LDI 0x33: one cycle each, two per RJMP.
        EXPECT_EQ(chip.cycleCount, 4u + 3u * 2u) << c.what;
    }
}

TEST(AtmelChip, ChangedSecondWordAndOddPcRunAsWritten) {
    Chip chip;
    // JMP 0x0180 (byte 0x0300), then its address word changed to 0x0190 (byte 0x0320).
    EXPECT_EQ(chip.RunWords({0x940C, 0x0180}), kNone);
    EXPECT_EQ(chip.pc, 0x0300u);
    EXPECT_EQ(chip.RunWords({0x940C, 0x0190}), kNone);
    EXPECT_EQ(chip.pc, 0x0320u);
    // Bytes 02 0E E3 at 0x0200: from 0x0200 the word 0x0E02 is ADD R0,R18; from 0x0201 the word
    // 0xE30E is LDI R16,0x3E. Both run in turn at the two addresses, twice.
    Code(chip, 0x0200, {0x0E02, 0x00E3});
    chip.Register(0) = 1;
    chip.Register(18) = 2;
    for (int round = 0; round < 2; ++round) {
        chip.pc = 0x0201;
        chip.Register(16) = 0;
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
        EXPECT_EQ(chip.Register(16), 0x3E);
        EXPECT_EQ(chip.pc, 0x0203u);
        chip.pc = 0x0200;
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
        EXPECT_EQ(chip.Register(0), 3 + 2 * round);
        EXPECT_EQ(chip.Register(16), 0x3E);  // not run again as LDI
    }
}


// LDI Rd,K (d 16-31) and OUT A,Rr.
uint16_t Ldi(unsigned d, unsigned k) {
    return static_cast<uint16_t>(0xE000 | ((k & 0xF0) << 4) | ((d - 16) << 4) | (k & 0x0F));
}
uint16_t Out(unsigned a, unsigned r) {
    return static_cast<uint16_t>(0xB800 | ((a & 0x30) << 5) | (r << 4) | (a & 0x0F));
}

// Writes one ROM byte through the code-byte write of I/O 0x1C, by the write rule alone (no
// pointer is handed out, so the steps around it stay on the unchecked path).
void WriteCodeByte(AtmelChip& chip, uint32_t address, uint8_t value) {
    chip.WriteData(AtmelChip::kProgramMode, 3);  // mode 2
    chip.WriteData(AtmelChip::kLatchAddress, static_cast<uint8_t>(address));
    chip.WriteData(AtmelChip::kLatchAddress + 1, static_cast<uint8_t>(address >> 8));
    chip.WriteData(AtmelChip::kLatchData, value);
    chip.WriteData(AtmelChip::kEepromControl, 0x20);
    chip.WriteData(AtmelChip::kProgramMode, 0);
}

// A ROM instruction that ran is decoded once; a code-byte write into it, by the program itself
// or between steps, makes the next run at that address take the word as written, whichever of
// its two bytes changed, and also when the bytes are the second word of a two-word instruction.
TEST(AtmelChip, CodeByteWriteIntoDecodedRomCodeRunsAsWritten) {
    // The program rewrites the low byte of its first instruction, LDI R17,0x11 (0xE111), to
    // 0x22 (LDI R18,0x12), and runs it again.
    {
        Chip chip;
        const uint32_t at = 0x100;
        Code(chip, at, {Ldi(17, 0x11), Ldi(16, 3), Out(0x1D, 16), Ldi(16, at & 0xFF), Out(0x32, 16),
                        Ldi(16, at >> 8), Out(0x33, 16), Ldi(16, 0x22), Out(0x31, 16), Ldi(16, 0x20),
                        Out(0x1C, 16), 0xCFF4 /* RJMP to `at` */});
        chip.pc = at;
        for (int i = 0; i < 12; ++i) ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << i;
        ASSERT_EQ(chip.pc, at);
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone);
        EXPECT_EQ(chip.Register(17), 0x11);
        EXPECT_EQ(chip.Register(18), 0x12);
        EXPECT_EQ(*chip.CodePointer(at), 0x22);
    }
    // Between steps, by the write rule: one byte of a one-word instruction (either), and the
    // second word of JMP, which also runs as an instruction of its own from its address.
    struct Case {
        const char* what;
        uint32_t address;  // the byte written
        uint8_t value;
        uint32_t pc;       // where the rewritten instruction runs
        unsigned reg;      // the register it loads
        uint8_t expected;
    };
    // 0x0200: LDI R16,0x11 (0xE101); 0x0202: JMP 0x2F01 (0x940C 0x2F01), whose second word is
    // MOV R16,R17 (0x2F01) when run from 0x0204; R17 = 0x55, R18 = 0x66.
    const Case cases[] = {
        {"low byte: LDI R16,0x11 becomes LDI R16,0x1A", 0x0200, 0x0A, 0x0200, 16, 0x1A},
        {"high byte: LDI R16,0x11 becomes MOV R16,R17 (0x2F01)", 0x0201, 0x2F, 0x0200, 16, 0x55},
        {"second word: MOV R16,R17 becomes MOV R16,R18 (0x2F02)", 0x0204, 0x02, 0x0204, 16, 0x66},
    };
    for (const Case& c : cases) {
        Chip chip;
        Code(chip, 0x0200, {0xE101, 0x940C, 0x2F01});
        chip.Register(17) = 0x55;
        chip.Register(18) = 0x66;
        for (uint32_t start : {0x0200u, 0x0202u, 0x0204u}) {  // each address decoded once
            chip.pc = start;
            ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        }
        EXPECT_EQ(chip.Register(16), 0x55) << c.what;
        chip.Register(16) = 0;
        chip.pc = 0x0202;  // a step without any pointer handed out since
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        WriteCodeByte(chip, c.address, c.value);
        chip.pc = c.pc;
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        EXPECT_EQ(chip.Register(c.reg), c.expected) << c.what;
        // The JMP reads its second word as it now is.
        chip.pc = 0x0202;
        ASSERT_EQ(ExecutionStateOf([&] { chip.Step(); }), kNone) << c.what;
        const uint16_t second = c.address == 0x0204 ? 0x2F02 : 0x2F01;
        EXPECT_EQ(chip.pc, second * 2u) << c.what;
    }
}

}  // namespace
