// The Titanium chips: NVM programming through the latch and NVCON, protection, the emulated ROM
// routines with their scratch marks, the clock formula, the banks of the Titanium 80 and the
// deliberate rules (a write-protected sector refuses a write as an invalid read; starting timer
// 0 reports its overflow at once).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cardsim/TheseusTitanium.h"
#include "cardsim/tests/TheseusTestSupport.h"

using namespace cardsim;
using testsupport::ExecutionStateOf;
using theseustest::FatalText;
using theseustest::Outcome;
using theseustest::RunProgram;

namespace {

// Latches DATA at ADDRESS with a MOVX write, then starts NVCON with command CMD (SFR 0xC9).
std::string NvmProgram(const char* setup, uint16_t address, uint8_t data, uint8_t command) {
    char text[512];
    std::snprintf(text, sizeof text, R"(
    .org 0x0400
%s
    mov dptr,#0x%04X
    mov a,#0x%02X
    movx @dptr,a
    mov 0xC9,#0x%02X
    setb 0x81
    mov r7,0x80
    sjmp .
)", setup, address, data, command);
    return text;
}

TEST(TheseusTitanium40, NvmChangesOnlyThroughNvcon) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* setup;
        uint16_t address;
        uint8_t data;
        uint8_t command;
        const char* fatal;
        uint16_t first, last;  // bytes expected 0xFF (erase) or the programmed byte
        uint8_t expected;
        uint32_t cycles;       // programming time added
    };
    const Case cases[] = {
        // Programming ANDs the byte in: 0x0F over 0xF3 leaves 0x03. (20 × 80 + 8) >> 4 = 100.
        {"byte write", "", 0x2000, 0x0F, 0x04, "", 0x2000, 0x2000, 0x03, 100},
        // Erases round the latched address down: (2000 × 80 + 8) >> 4 = 10000.
        {"512-byte erase", "", 0x0A10, 0x00, 0x20, "", 0x0A00, 0x0BFF, 0xFF, 10000},
        {"256-byte erase", "", 0x0A10, 0x00, 0x10, "", 0x0A00, 0x0AFF, 0xFF, 10000},
        {"unknown command", "", 0x2000, 0x0F, 0x08, "", 0x2000, 0x2000, 0xF3, 0},
        {"latch twice", " mov dptr,#0x2001\n movx @dptr,a\n", 0x2000, 0x0F, 0x04,
         "NVM address latch set twice", 0, 0, 0, 0},
        {"invalid NVCON value", " mov 0x80,#0x04\n", 0x2000, 0x0F, 0x04, "SFR error: invalid NVCON write", 0,
         0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TheseusTitanium40 chip;
        uint8_t* nvm = chip.PhysicalPointer(0);
        std::fill(nvm + 0x2000, nvm + 0x2002, 0xF3);
        std::fill(nvm + 0x09FF, nvm + 0x0C01, 0x00);
        chip.Reset();
        ASSERT_TRUE(theseustest::Load(chip, NvmProgram(c.setup, c.address, c.data, c.command)));
        chip.Reset();  // a program is loaded: the chip starts at the NVM start
        ASSERT_EQ(chip.pc, 0x400u);
        const Outcome out = theseustest::RunFrom(chip, 0x400);
        EXPECT_EQ(out.fatal, c.fatal);
        if (*c.fatal != 0) continue;
        for (uint32_t a = c.first; a <= c.last; ++a) EXPECT_EQ(nvm[a], c.expected) << std::hex << a;
        if (c.first == 0x0A00) {
            EXPECT_EQ(nvm[0x09FF], 0x00);
            EXPECT_EQ(nvm[c.last + 1], 0x00);
        }
        EXPECT_EQ(chip.internalRam[7], 0x21);  // NVCON: start cleared, bits 0 and 5 set
        EXPECT_EQ(chip.latchAddress, 0u);
        // Instructions: mov dptr 3, mov a 2, movx 2, mov direct,#data 3, setb 2, mov r7,direct 2.
        EXPECT_EQ(chip.cycleCount, 14u + c.cycles);
    }
}

// The chip erase (0x70) spares the sectors that the routine at 0x1D8 write-protected; a MOVX write
// into such a sector is refused as an invalid read (10), deliberately, as the chip reports it.
TEST(TheseusTitanium40, WriteProtectionRefusesAsInvalidRead) {
    REQUIRE_ASSEMBLER();
    const char* const protect = R"(
    .org 0x0400
    mov r5,#0
    mov r6,#0x00
    mov r7,#0x03        ; sectors 0 (the program) and 1 (0x2400-0x33FF)
    lcall 0x1D8
)";
    TheseusTitanium40 chip;
    uint8_t* nvm = chip.PhysicalPointer(0);
    nvm[0x2400] = 0x12;
    nvm[0x3400] = 0x34;  // sector 2
    chip.Reset();
    Outcome out = RunProgram(chip, 0x400, std::string(protect) + R"(
    mov 0xC9,#0x70
    setb 0x81           ; chip erase
    mov dptr,#0x2400
    movx @dptr,a
    sjmp .
)");
    EXPECT_EQ(out.state, cardcomm::esInvalidRead);
    EXPECT_EQ(chip.writeProtect, 0x0003);
    EXPECT_EQ(chip.internalRam[7], 0);  // R7 cleared by the routine
    EXPECT_EQ(nvm[0x2400], 0x12);
    EXPECT_EQ(nvm[0x3400], 0xFF);
    // Read protection (0x1D6) refuses MOVX reads, as does any address below the NVM.
    chip.readProtect = 0x0002;
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadExternal(0x2400); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadExternal(0x0010); }), cardcomm::esInvalidRead);
    EXPECT_EQ(chip.ReadExternal(0x3400), 0xFF);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x0010, 0); }), cardcomm::esInvalidWrite);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0xA400, 0); }), cardcomm::esInvalidWrite);
}

// The clock routine at 0x1DE and its scratch marks; the clock formula before and after.
TEST(TheseusTitanium40, ClockRoutineChangesTheCycleScale) {
    REQUIRE_ASSEMBLER();
    TheseusTitanium40 chip;
    chip.Reset();
    // Clock mode 26 (fast formula), index 1 (80): (20 × 80 + 8) >> 4 = 100.
    EXPECT_EQ(chip.ScaleCycles(20), 100u);
    const Outcome out = RunProgram(chip, 0x400, R"(
    .org 0x0400
    mov r0,#0
    mov r1,#0
    mov r2,#0
    mov r3,#1
    mov r4,#0
    mov r5,#0
    mov r6,#0
    mov r7,#1
    mov a,#0
    lcall 0x1DE
    sjmp .
)");
    ASSERT_TRUE(out.halted) << out.state << out.fatal;
    EXPECT_EQ(chip.clockMode, 0);
    EXPECT_EQ(chip.clockIndex, 1);
    // (20 × 93 × 80 + 12500) / 25000 = 6.
    EXPECT_EQ(chip.ScaleCycles(20), 6u);
    const uint8_t expected[8] = {0xA5, 0x5A, 0xAA, 0x01 ^ 0x55, 0x5A, 0xA5, 0xAA, 0x00};
    for (int n = 0; n < 8; ++n) EXPECT_EQ(chip.internalRam[n], expected[n]) << "R" << n;
    EXPECT_EQ(chip.sfr[0xE0], 0x5A);
    // Eight MOV Rn,#data and MOV A,#data of 2 cycles and LCALL of 4; the routine adds none.
    EXPECT_EQ(chip.cycleCount, 9u * 2 + 4);
    // R7 above 1 is refused before anything changes.
    chip.Reset();
    EXPECT_EQ(RunProgram(chip, 0x400, ".org 0x0400\n mov r7,#2\n lcall 0x1DE\n sjmp .\n").state,
              cardcomm::esInvalidWrite);
    EXPECT_EQ(chip.clockMode, 26);
}

TEST(TheseusTitanium40, RomRoutineEntries) {
    struct Case {
        uint32_t entry;
        int titanium40;
        int titanium80;
    };
    const Case cases[] = {
        {0x1CE, cardcomm::esNotImplemented, cardcomm::esNotImplemented},
        {0x1E6, cardcomm::esNotImplemented, cardcomm::esNotImplemented},
        {0x1F0, cardcomm::esNotImplemented, cardcomm::esNotImplemented},
        {0x1F2, cardcomm::esInvalidPC, cardcomm::esNotImplemented},
        {0x1F4, cardcomm::esInvalidPC, cardcomm::esNotImplemented},
        {0x1F6, cardcomm::esInvalidPC, cardcomm::esInvalidPC},
        {0x1D1, cardcomm::esInvalidPC, cardcomm::esInvalidPC},
        {0x0100, cardcomm::esInvalidPC, cardcomm::esInvalidPC},
        {0x1DC, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        TheseusTitanium40 t40;
        TheseusTitanium80 t80;
        for (TitaniumChip* chip : {static_cast<TitaniumChip*>(&t40), static_cast<TitaniumChip*>(&t80)}) {
            chip->Reset();
            chip->pc = c.entry;
            const int expected = chip == &t40 ? c.titanium40 : c.titanium80;
            EXPECT_EQ(ExecutionStateOf([&] { chip->Step(); }), expected) << chip->ChipName();
            EXPECT_EQ(chip->pc, expected == 0 ? 0x0000u : c.entry);  // RET pops zeros
        }
    }
    // The identification routine: eight bytes at R7 and the marks above SP.
    TheseusTitanium80 chip;
    chip.Reset();
    chip.internalRam[7] = 0x40;  // R7
    chip.internalRam[0xC0] = 0x12;  // return address (SP 0xBF → pushed at 0xBE, 0xBF)
    chip.pc = 0x1DA;
    chip.Step();
    const uint8_t id[8] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(chip.internalRam[0x40 + i], id[i]);
    EXPECT_EQ(chip.internalRam[0xC0], 0x12 ^ 0xAA);
    EXPECT_EQ(chip.internalRam[0xC1], 0x55);
    EXPECT_EQ(chip.internalRam[0xC2], 0xA5);
    EXPECT_EQ(chip.internalRam[0xC3], 0x5A);
    EXPECT_EQ(chip.sfr[0xE0], 0x55);
    EXPECT_EQ(chip.sfr[0x81], 0xBD);
}

// Deliberate: writing TCON with TR0 (by byte or by SETB) also sets TF0, so JBC TF0 jumps at once.
TEST(TheseusTitanium40, StartingTimerZeroReportsItsOverflow) {
    REQUIRE_ASSEMBLER();
    TheseusTitanium40 chip;
    chip.Reset();
    const Outcome out = RunProgram(chip, 0x400, R"(
    .org 0x0400
    mov r7,#1
    setb 0x8C           ; TR0
    jbc 0x8D,yes        ; TF0
    sjmp .
yes:
    mov r7,#2
    mov 0x88,#0x10      ; TR0 by byte
    mov r6,0x88
    sjmp .
)");
    ASSERT_TRUE(out.halted);
    EXPECT_EQ(chip.internalRam[7], 2);
    EXPECT_EQ(chip.internalRam[6], 0x30);
}

TEST(TheseusTitanium80, BanksAndBootEntry) {
    TheseusTitanium80 chip;
    chip.Reset();
    EXPECT_EQ(chip.pc, 0xF600u);  // nothing loaded: the boot entry
    // Data in NVM: lower bank while 0xC9 bit 0 is set, else upper bank (offset + 0x4800).
    EXPECT_EQ(chip.DataPointer(0x0800), chip.PhysicalPointer(0x5000));
    chip.sfr[0xC9] = 0x01;
    EXPECT_EQ(chip.DataPointer(0x0800), chip.PhysicalPointer(0x0800));
    chip.sfr[0xC9] = 0x00;
    EXPECT_EQ(chip.CodePointer(0x0800), chip.PhysicalPointer(0x0800));  // code: lower bank
    EXPECT_EQ(chip.DataPointer(0xFFFF), chip.PhysicalPointer(0x147FF));
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x03FF); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodeReadPointer(0xFFFF); }), cardcomm::esInvalidRead);
    // Sectors by buffer offset: upper-bank 0x0800 is buffer 0x5000, sector 3 (0x4800 from 0x800).
    EXPECT_EQ(chip.SectorBit(0x5000), 1u << 3);
    EXPECT_EQ(chip.SectorBit(0x147FF), 1u << 14);
    EXPECT_EQ(chip.SectorBit(0x0400), 0u);
    // The latch holds the buffer offset; the byte write programs the upper bank.
    chip.latchAddress = 0;
    chip.WriteExternal(0x0800, 0x0F);
    EXPECT_EQ(chip.latchAddress, 0x5000u);
    chip.sfr[0xC9] = 0x04;
    chip.WriteSfr(0x80, 0x02);
    EXPECT_EQ(*chip.PhysicalPointer(0x5000), 0x0F);
    EXPECT_EQ(*chip.PhysicalPointer(0x0800), 0xFF);
    // A loaded program moves the start to the NVM.
    *chip.PhysicalPointer(0x0800) = 0x00;
    chip.Reset();
    EXPECT_EQ(chip.pc, 0x0800u);
    // The random register needs ScaleCycles(20) = 100 cycles between samples.
    chip.cycleCount = 100;
    chip.ReadSfr(0xB5);
    chip.cycleCount = 199;
    EXPECT_EQ(FatalText([&] { chip.ReadSfr(0xB5); }), "SFR error: TRNG sampled too soon");
    TheseusTitanium40 t40;
    EXPECT_EQ(ExecutionStateOf([&] { t40.ReadSfr(0xB5); }), cardcomm::esInvalidRead);
}

TEST(TheseusTitanium40, SfrsAndSerialPort) {
    TheseusTitanium40 chip;
    chip.Reset();
    chip.WriteSfr(0x81, 0x30);
    EXPECT_EQ(chip.lowestSp, 0x30);
    EXPECT_EQ(chip.highestSp, 0x30);
    chip.WriteSfr(0xA2, 0xB0);
    EXPECT_EQ(chip.movxPage, 0xB000);
    chip.WriteSfr(0x87, 0x31);
    EXPECT_EQ(chip.sfr[0x87], 0x30);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0x8B, 0); }), cardcomm::esInvalidWrite);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0x8B); }), cardcomm::esInvalidRead);
    // Serial: the ISO timer (371 after reset) gives 3720 cycles a byte; no parity bit.
    testsupport::ScriptedReader reader;
    chip.readerInterface = &reader;
    reader.Feed({0x07});
    EXPECT_EQ(FatalText([&] { chip.ReadSfr(0x99); }), "SFR error: SBUF read when SCON.RI clear");
    chip.sfr[0x98] = 0x01;
    const uint64_t before = chip.cycleCount;
    EXPECT_EQ(chip.ReadSfr(0x99), 0x07);
    EXPECT_EQ(chip.sfr[0x98], 0x01);
    EXPECT_EQ(chip.cycleCount - before, 3720u);
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0x99, 0x55); }), "SFR error: SBUF written when SCON set");
    chip.sfr[0x98] = 0;
    chip.WriteSfr(0x99, 0x55);
    EXPECT_EQ(reader.sent, std::vector<uint8_t>{0x55});
    EXPECT_EQ(chip.sfr[0x98], 0x02);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(0xB4, 0x08); }), cardcomm::esInvalidWrite);
    chip.WriteSfr(0xB4, 0x01);
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0x99, 0x55); }), "Still waiting for ISOTMR lsb");
}

}  // namespace
