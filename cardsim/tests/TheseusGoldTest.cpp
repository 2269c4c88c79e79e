// The Theseus Gold core, Gold 48 and Gold 96: boot ROMs, maps, system mode and interrupts,
// timers, the random generator, EEPROM page programming, OTP and the serial port. Programs are
// assembled with sdas8051; expected values are worked out from the chips' rules and tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/TheseusBootRoms.h"
#include "cardsim/TheseusCipherGold.h"
#include "cardsim/TheseusGold.h"
#include "cardsim/tests/TheseusTestSupport.h"

using namespace cardsim;
using theseustest::FatalText;
using theseustest::Outcome;
using theseustest::RunProgram;
using testsupport::ExecutionStateOf;

namespace {

// The Gold 48 after reset, in system mode as a card operating system runs after the boot: inside
// the served software interrupt (so that interrupt checks keep the mode). Both maps show the
// physical memory (ROM 0-0x3FF, XRAM 0-0x2FF, EEPROM 0x4000-0x7FFF, OTP 0x8000-0xFFFF); programs
// go to OTP at 0x8000.
std::unique_ptr<TheseusGold48> SystemGold48() {
    auto chip = std::make_unique<TheseusGold48>();
    chip->Reset();
    chip->interruptLevels = 1;
    chip->sfr[0xB3] |= 0x80;
    chip->RebuildMaps();
    return chip;
}

// ---- Boot ROMs ----------------------------------------------------------------------------------

// The boot ROM as its header documents it, assembled independently.
const char* const kBootRomCommon = R"(
    .org 0x0000
    mov 0xA9,#0x01
    .org 0x0003
    ljmp 0x0030
    .org 0x000B
    ljmp 0x800B
    .org 0x0013
    ljmp 0x8013
    .org 0x001B
    ljmp 0x801B
    .org 0x0023
    ljmp 0x8023
    .org 0x002B
    ljmp 0x802B
    .org 0x0030
    mov 0xA9,#0x00
)";

TEST(TheseusBootRom, BytesAreTheDocumentedProgram) {
    REQUIRE_ASSEMBLER();
    struct Case {
        std::unique_ptr<TheseusGold> chip;
        std::string tail;
        uint32_t romSize;
        uint32_t romFlat;
    };
    Case cases[] = {
        {std::make_unique<TheseusGold96>(), "ljmp 0x8000\n", 0x600, 0x18000},
        {std::make_unique<TheseusGold96>(true), "ljmp 0x8000\n", 0x400, 0x18000},
        {std::make_unique<TheseusCipherGold128>(), "mov 0x9A,#0x00\n ljmp 0x8000\n", 0x400, 0x20000},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.chip->ChipName());
        // The reference: the documented source, loaded into a blank Gold 48 ROM.
        TheseusGold48 reference;
        reference.Reset();  // user mode: code 0x0000-0x03FF is the ROM
        ASSERT_TRUE(theseustest::Load(reference, std::string(kBootRomCommon) + c.tail));
        for (uint32_t a = 0; a < c.romSize; ++a) {
            const uint8_t expected = a < 0x400 ? *reference.CodePointer(a) : 0;
            ASSERT_EQ(int{*c.chip->PhysicalPointer(c.romFlat + a)}, int{expected}) << "ROM " << a;
        }
    }
    // The CipherGold 128's initial OTP block.
    TheseusGold48 reference;
    reference.Reset();
    ASSERT_TRUE(theseustest::Load(reference, R"(
    .org 0x0000
    ljmp 0x8003
    sjmp .
    .org 0x000B
    reti
    .org 0x0013
    reti
    .org 0x001B
    reti
    .org 0x0023
    reti
    .org 0x002B
    reti
)"));
    TheseusCipherGold128 cipher;
    const std::vector<uint32_t> listed = {0, 1, 2, 3, 4, 0x0B, 0x13, 0x1B, 0x23, 0x2B};
    for (uint32_t a = 0; a < kCipherGold128OtpBlockSize; ++a) {
        const bool isCode = std::find(listed.begin(), listed.end(), a) != listed.end();
        EXPECT_EQ(int{*cipher.PhysicalPointer(a)}, isCode ? int{*reference.CodePointer(a)} : 0xFF)
            << "OTP " << a;
    }
}

// After reset the boot ROM raises SINT, enters system mode through the interrupt at 0x0003 and
// jumps to the card operating system in OTP (here "sjmp $" at OTP 0, or the CipherGold 128's
// idle loop at OTP 3).
TEST(TheseusBootRom, BootReachesTheOperatingSystemInSystemMode) {
    struct Case {
        std::unique_ptr<TheseusGold> chip;
        uint32_t haltAt;
        uint32_t physicalPc;
    };
    Case cases[] = {
        {std::make_unique<TheseusGold96>(), 0x8000, 0x00000},
        {std::make_unique<TheseusGold96>(true), 0x8000, 0x00000},
        {std::make_unique<TheseusCipherGold128>(), 0x8003, 0x00003},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.chip->ChipName());
        TheseusGold& chip = *c.chip;
        if (c.haltAt == 0x8000) {
            *chip.PhysicalPointer(0) = 0x80;  // sjmp $ at OTP 0
            *chip.PhysicalPointer(1) = 0xFE;
        }
        chip.Reset();
        EXPECT_FALSE(chip.SystemMode());
        const Outcome out = theseustest::RunFrom(chip, 0, 100);
        ASSERT_TRUE(out.halted) << out.state << " " << out.fatal;
        EXPECT_EQ(chip.pc, c.haltAt);
        EXPECT_TRUE(chip.SystemMode());
        EXPECT_EQ(chip.interruptLevels, 1);  // the software interrupt is being served
        EXPECT_EQ(chip.sfr[0xA9], 0);
        EXPECT_EQ(chip.PhysicalPC(), c.physicalPc);
        EXPECT_FALSE(chip.IsUserMode());
        // The interrupt pushed the address behind the first instruction.
        EXPECT_EQ(chip.sfr[0x81], 9);
        EXPECT_EQ(chip.internalRam[8], 0x03);
        EXPECT_EQ(chip.internalRam[9], 0x00);
    }
}

TEST(TheseusGold96, UserModeFollowsPcAndSystemMode) {
    TheseusGold96 chip;
    chip.Reset();
    EXPECT_FALSE(chip.IsUserMode());  // PC 0
    chip.pc = 0x10;
    EXPECT_TRUE(chip.IsUserMode());
    chip.sfr[0xB3] |= 0x80;
    EXPECT_FALSE(chip.IsUserMode());
}

// ---- Maps ---------------------------------------------------------------------------------------

// True when the code or data address is refused.
bool Refused(TheseusGold& chip, uint32_t address, bool code) {
    return ExecutionStateOf([&] { code ? chip.CodePointer(address) : chip.DataPointer(address); }) ==
           cardcomm::esInvalidRead;
}

TEST(TheseusGold48, MapsCutRequestsAlongThePhysicalRegions) {
    TheseusGold48 chip;
    chip.Reset();  // user mode; code [0, 0x3FF] from physical 0
    // Gold 48 flat space: 0x0000-0xFFFF is the 64 KB buffer at chip addresses, the ROM at 0x18000.
    EXPECT_EQ(chip.CodePointer(0x0100), chip.PhysicalPointer(0x18100));
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x0400); }), cardcomm::esInvalidRead);
    // A code request [0, 0x7FFF] at physical 0x3000: EEPROM for 0x1000-0x4FFF and OTP for
    // 0x5000-0x7FFF, both offset 0x3000; 0x0000-0x0FFF reaches no region.
    chip.SetPair(0xA2, 0x8000);
    chip.SetPair(0xAA, 0x3000);
    chip.RebuildMaps();
    ASSERT_EQ(chip.codeMap.count, 3);
    EXPECT_EQ(chip.codeMap.entries[0].first, 0x1000);
    EXPECT_EQ(chip.codeMap.entries[0].last, 0x4FFF);
    EXPECT_EQ(chip.codeMap.entries[0].kind, 'E');
    EXPECT_EQ(chip.codeMap.entries[1].first, 0x5000);
    EXPECT_EQ(chip.codeMap.entries[1].last, 0x7FFF);
    EXPECT_EQ(chip.codeMap.entries[1].kind, 'O');
    EXPECT_EQ(chip.codeMap.entries[1].offset, 0x3000);
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x0FFF); }), cardcomm::esInvalidRead);
    EXPECT_EQ(chip.CodePointer(0x1000), chip.PhysicalPointer(0x4000));
    EXPECT_EQ(chip.CodePointer(0x4FFF), chip.PhysicalPointer(0x7FFF));
    EXPECT_EQ(chip.CodePointer(0x5000), chip.PhysicalPointer(0x8000));
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x8000); }), cardcomm::esInvalidRead);
    // An operand may not start at an entry's last address.
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodeReadPointer(0x4FFF); }), cardcomm::esInvalidRead);
}

TEST(TheseusGold96, SystemMapsAndBankRegisters) {
    TheseusGold96 chip;
    chip.Reset();
    chip.sfr[0xB3] |= 0x80;
    chip.RebuildMaps();
    struct Case {
        uint32_t address;
        bool code;
        int64_t flat;  // -1 refused
    };
    // Flat space: OTP 0, EEPROM 0x10000, ROM 0x18000, XRAM 0x18600. After reset 0x9A = 0x9C = 4:
    // both banks show OTP from 4 × 0x2000 + 0x2000.
    const Case cases[] = {
        {0x0000, true, 0x18000}, {0x05FF, true, 0x185FF}, {0x0600, true, -1},
        {0x2000, true, 0x0A000}, {0x4000, true, 0x10000}, {0x8000, true, 0x00000},
        {0x0000, false, 0x18600}, {0x06FF, false, 0x18CFF}, {0x0700, false, -1},
        {0x1FFF, false, -1}, {0x3FFF, false, 0x0BFFF}, {0x4000, false, 0x10000},
        {0x7FFF, false, 0x13FFF}, {0xFFFF, false, 0x07FFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        if (c.flat < 0) {
            EXPECT_TRUE(Refused(chip, c.address, c.code));
        } else {
            const uint8_t* p = c.code ? chip.CodePointer(c.address) : chip.DataPointer(c.address);
            EXPECT_EQ(p, chip.PhysicalPointer(static_cast<uint32_t>(c.flat)));
        }
    }
    // EEPROM banks: 0x9B = 0x40 puts the code bank in EEPROM; other values are refused.
    chip.sfr[0x9A] = 1;
    chip.sfr[0x9B] = 0x40;
    chip.RebuildMaps();
    EXPECT_EQ(chip.CodePointer(0x2000), chip.PhysicalPointer(0x10000 + 0x4000));
    chip.sfr[0x9B] = 0x41;
    EXPECT_EQ(FatalText([&] { chip.RebuildMaps(); }), "Invalid CBSH value 41");
    chip.sfr[0x9B] = 0;
    chip.sfr[0x9D] = 0x01;
    EXPECT_EQ(FatalText([&] { chip.RebuildMaps(); }), "Invalid DBSH value 01");
}

TEST(TheseusGold96, UserMapsFollowTheSegmentRegisters) {
    TheseusGold96 chip;
    chip.Reset();  // user: code ROM [0, 0xC0 × 8 - 1]
    EXPECT_EQ(chip.CodePointer(0x05FF), chip.PhysicalPointer(0x185FF));
    EXPECT_EQ(ExecutionStateOf([&] { chip.CodePointer(0x0600); }), cardcomm::esInvalidRead);
    // 0x9F bit 0: OTP follows the segment, from the segment's end, offset 0.
    chip.sfr[0x9F] = 0x01;
    chip.RebuildMaps();
    EXPECT_EQ(chip.CodePointer(0x0600), chip.PhysicalPointer(0x0600));
    // Data: segment 1 [0, 0x7F] XRAM at 0x100, segment 2 [0x80, 0x1FF] EEPROM at 0x800.
    chip.SetPair(0xA4, 0x0010);
    chip.SetPair(0xA6, 0x0040);
    chip.SetPair(0xAC, 0x0020);
    chip.SetPair(0xAE, 0x0100);
    chip.sfr[0x9E] = 0xE4 & 0xC3;  // code ROM, segment 1 kind 2 set below, segment 2 kind 1
    chip.sfr[0x9E] |= (2 << 4) | (1 << 2);
    chip.RebuildMaps();
    EXPECT_EQ(chip.DataPointer(0x0000), chip.PhysicalPointer(0x18600 + 0x100));
    EXPECT_EQ(chip.DataPointer(0x0080), chip.PhysicalPointer(0x10000 + 0x880));
    EXPECT_EQ(ExecutionStateOf([&] { chip.DataPointer(0x0200); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x0200, 0); }), cardcomm::esInvalidWrite);
}

// ---- System mode and interrupts -----------------------------------------------------------------

// A Gold 48 program in ROM (user mode after reset: code 0x0000-0x03FF is the ROM).
const char* const kSintProgram = R"(
    .org 0x0000
    ljmp main
    .org 0x0003         ; SINT vector
    mov r7,0xB3         ; the mode register inside the interrupt
    mov 0xA9,#CLEAR     ; SINT cleared (or not)
    reti
    .org 0x0040
main:
    mov 0xA9,#0x01      ; software interrupt
    mov r6,0xB3         ; back in user mode
done: sjmp done
)";

TEST(TheseusGold48, SoftwareInterruptEntersSystemModeUntilReti) {
    REQUIRE_ASSEMBLER();
    for (const bool clear : {true, false}) {
        SCOPED_TRACE(clear);
        TheseusGold48 chip;
        chip.Reset();
        std::string source = kSintProgram;
        source.replace(source.find("CLEAR"), 5, clear ? "0x00" : "0x01");
        const Outcome out = RunProgram(chip, 0, source);
        EXPECT_EQ(chip.internalRam[7], 0xC0);  // system mode (bit 7) and the reset bit 6
        if (clear) {
            ASSERT_TRUE(out.halted) << out.state << out.fatal;
            EXPECT_EQ(chip.internalRam[6], 0x40);
            EXPECT_EQ(chip.interruptLevels, 0);
        } else {
            EXPECT_EQ(out.fatal, "RETI: SINT non-zero");
        }
    }
}

TEST(TheseusGold48, SystemRegistersNeedSystemMode) {
    TheseusGold48 chip;
    chip.Reset();
    struct Case {
        uint8_t sfr;
        uint8_t value;
        int user;    // state in user mode
        int system;  // state in system mode
    };
    const Case cases[] = {
        {0xA8, 0x81, cardcomm::esInvalidWrite, 0},  // IE
        {0x81, 0x20, cardcomm::esInvalidWrite, 0},  // SP
        {0x82, 0x12, 0, 0},                          // DPL: any time
        {0xB3, 0xC1, cardcomm::esInvalidWrite, 0},  // bit 7 kept
        {0xB3, 0x41, cardcomm::esInvalidWrite, cardcomm::esInvalidWrite},  // bit 7 may not change
        {0x87, 0x31, cardcomm::esInvalidWrite, cardcomm::esInvalidWrite},  // idle without IE bit 4/5
        {0x87, 0x20, cardcomm::esInvalidWrite, cardcomm::esInvalidWrite},  // PCON bits 4-5 must stay
        {0x87, 0xB0, cardcomm::esInvalidWrite, 0},
        {0xC7, 0x00, cardcomm::esInvalidWrite, cardcomm::esInvalidWrite},  // above 0xC6
        {0x91, 0x00, cardcomm::esInvalidWrite, cardcomm::esInvalidWrite},
        {0xA3, 0x04, cardcomm::esInvalidWrite, 0},  // high byte of a map pair: not checked
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int{c.sfr} << " " << int{c.value});
        chip.Reset();
        EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(c.sfr, c.value); }), c.user);
        chip.Reset();
        chip.sfr[0xB3] = 0xC0;
        EXPECT_EQ(ExecutionStateOf([&] { chip.WriteSfr(c.sfr, c.value); }), c.system);
    }
    chip.sfr[0xB3] = 0xC0;
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0xA2, 0x01); }),
              "SFR error: Low-order bits set in MMU register");
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0xA0, 0x00); }),
              "Not implemented: Byte-level writes to this SFR");
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0x90, 0x00); }),
              "Not implemented: Byte-level writes to OTPCON");
    EXPECT_EQ(FatalText([&] { chip.WriteSfr(0xB6, 0x00); }), "Not implemented: WriteSFR");
    // Reads: 0xB4 is the baud divisor on the Gold 48/96 and unreadable on the CipherGold 96.
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0xB4); }), 0);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadSfr(0x91); }), cardcomm::esInvalidRead);
    TheseusGold96 cipher96(true);
    EXPECT_EQ(ExecutionStateOf([&] { cipher96.ReadSfr(0xB4); }), cardcomm::esInvalidRead);
    TheseusGold96 gold96;
    gold96.Reset();
    gold96.sfr[0x9F] = 0x81;  // opens the system registers on every model but the Gold 48
    EXPECT_EQ(ExecutionStateOf([&] { gold96.WriteSfr(0xA8, 0x81); }), 0);
}

// Timer 0 counts the cycles of each step at 12 (or, with 0x8E bit 3, 4) cycles a count; the
// cycles left over carry to the next step. The program: MOV R4,#100 (2 cycles), then DJNZ R4
// a hundred times (3 cycles each): 302 cycles when the halt loop is reached.
TEST(TheseusGold48, TimerZeroCountsCyclesWithItsPrescale) {
    REQUIRE_ASSEMBLER();
    struct Case {
        uint8_t prescaleRegister;
        uint16_t start;
        uint16_t count;
        bool overflow;
    };
    const Case cases[] = {
        {0x01, 0x0000, 25, false},   // 302 / 12 = 25 rest 2
        {0x09, 0x0000, 75, false},   // 302 / 4 = 75 rest 2
        {0x09, 0xFFE0, 0x002B, true},  // 0xFFE0 + 75 wraps: TF0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // User mode with the program in ROM: a timer overflow asks for an interrupt check, which
        // would end a system mode entered without an interrupt.
        auto chip = std::make_unique<TheseusGold48>();
        chip->Reset();
        chip->sfr[0x8E] = c.prescaleRegister;
        chip->sfr[0x8A] = static_cast<uint8_t>(c.start);
        chip->sfr[0x8C] = static_cast<uint8_t>(c.start >> 8);
        chip->sfr[0x88] = 0x10;  // TR0
        chip->sfr[0xA8] = 0;     // no interrupts
        const Outcome out = RunProgram(*chip, 0, R"(
    .org 0x0000
    mov r4,#100
    djnz r4,.
    sjmp .
)");
        ASSERT_TRUE(out.halted);
        EXPECT_EQ(chip->cycleCount, 302u);
        EXPECT_EQ(chip->sfr[0x8A] | (chip->sfr[0x8C] << 8), c.count);
        EXPECT_EQ(chip->timerAccumulators[0], 2u);
        EXPECT_EQ((chip->sfr[0x88] & 0x20) != 0, c.overflow);
    }
}

// The overflow of timer 1 raises its interrupt (vector 0x1B); the handler runs in system mode.
TEST(TheseusGold48, TimerOverflowRaisesItsInterrupt) {
    REQUIRE_ASSEMBLER();
    TheseusGold48 chip;
    chip.Reset();  // user mode, code in ROM
    chip.sfr[0x8E] = 0x11;   // timer 1 counts every 4 cycles
    chip.sfr[0x8B] = 0xFE;   // TL1
    chip.sfr[0x8D] = 0xFF;   // TH1
    chip.sfr[0x88] = 0x40;   // TR1
    chip.sfr[0xA8] = 0x88;   // EA and timer 1
    chip.sfr[0xB8] = 0x00;   // low priority
    const Outcome out = RunProgram(chip, 0, R"(
    .org 0x0000
    ljmp main
    .org 0x001B
    mov r5,0xB3         ; mode inside the interrupt
    clr 0x8F            ; TF1 (a system register bit: allowed in system mode)
    clr 0x8E            ; TR1
    reti
    .org 0x0040
main:
    mov r4,#10
    djnz r4,.
    mov r3,0xB3
    sjmp .
)");
    ASSERT_TRUE(out.halted) << out.state << out.fatal;
    EXPECT_EQ(chip.internalRam[5], 0xC0);
    EXPECT_EQ(chip.internalRam[3], 0x40);  // user mode again after RETI
    EXPECT_EQ(chip.internalRam[4], 0);     // the loop ran to the end around the interrupt
    EXPECT_EQ(chip.sfr[0x88] & 0xC0, 0);
}

// The state that the timers and the interrupt controller change, after each step.
std::vector<uint64_t> TimerState(const TheseusGold& chip) {
    return {chip.pc, chip.cycleCount, chip.sfr[0x8A], chip.sfr[0x8C], chip.sfr[0x88],
            chip.timerAccumulators[0], chip.interruptLevels, chip.internalRam[7], chip.sfr[0xB3]};
}

// Steps `fast` and `ordinary` (whose watched write keeps every step on the ordinary path, which
// runs the timers and the interrupt controller after each instruction) to the halt loop; they
// must agree after every step.
void StepAlike(TheseusGold& fast, TheseusGold& ordinary, const std::function<void(int)>& between) {
    for (int step = 0; step < 1000 && !theseustest::AtHalt(fast); ++step) {
        between(step);
        fast.Step();
        ordinary.Step();
        ASSERT_EQ(TimerState(fast), TimerState(ordinary)) << "step " << step;
    }
    EXPECT_TRUE(theseustest::AtHalt(fast));
}

std::unique_ptr<TheseusGold48> WatchedSystemGold48() {
    auto chip = SystemGold48();
    chip->WatchWrites(machine::AddressSpace::InternalRam, 0x7F, 0x7F);
    return chip;
}

// Every form of instruction that can start timer 0 counts its own cycles and those of every
// instruction after it while the timer runs, as the ordinary steps count them: the start, then
// 20 DJNZ loops (MOV R4,#20: 2 cycles, DJNZ: 3 each), at 4 cycles a count.
TEST(TheseusGold48, TimersStartedByEveryWriteFormCountLikeOrdinarySteps) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* start;     // the preparation, then the instructions that start timer 0
        uint64_t startCycles;  // their cycles that the timer counts
    };
    const Case cases[] = {
        {"mov 0x88,#0x10", 3},
        {"setb 0x8C", 2},
        {"orl 0x88,#0x10", 3},
        {"mov a,#0x10\n    orl 0x88,a", 2},
        {"mov a,#0x10\n    mov 0x88,a", 2},
        {"mov r2,#0x10\n    mov 0x88,r2", 2},
        {"mov r0,#0x40\n    mov @r0,#0x10\n    mov 0x88,@r0", 2},
        {"mov 0x40,#0x10\n    mov 0x88,0x40", 3},
        {"mov a,#0x10\n    push acc\n    pop 0x88", 2},
        {"mov a,#0x10\n    xch a,0x88", 2},
        {"mov 0x88,#0x0F\n    inc 0x88", 2},
        {"mov 0x88,#0x11\n    dec 0x88\n    inc 0x88", 3 + 2 + 2},
        {"setb c\n    mov 0x8C,c", 2},
        // JBC stops the timer (its 4 cycles are not counted), SETB starts it again.
        {"mov 0x88,#0x10\n    jbc 0x8C,.+3\n    setb 0x8C", 3 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // After a NOP, so that the start runs as a step of the fast path where it has one.
        const std::string source = std::string(R"(
    .org 0x8000
    nop
    )") + c.start + R"(
    mov r4,#20
    djnz r4,.
    sjmp .
)";
        auto fast = SystemGold48();
        auto ordinary = WatchedSystemGold48();
        for (TheseusGold* chip : std::initializer_list<TheseusGold*>{fast.get(), ordinary.get()}) {
            chip->sfr[0x8E] = 0x09;  // timer 0 counts every 4 cycles
            ASSERT_TRUE(theseustest::Load(*chip, source));
            chip->pc = 0x8000;
        }
        StepAlike(*fast, *ordinary, [](int) {});
        const uint64_t cycles = c.startCycles + 2 + 20 * 3;
        EXPECT_EQ(fast->sfr[0x8A], cycles / 4);
        EXPECT_EQ(fast->timerAccumulators[0], cycles % 4);
    }
}

// A stopped timer gives the steps back their fast path; an overflow raises its interrupt in the
// step where the count wraps; hosts start the timer between steps through the view or by
// writing TCON and telling the chip.
TEST(TheseusGold48, TimerStopOverflowAndHostStartsStepLikeOrdinarySteps) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* program;
        std::function<void(TheseusGold&, int)> between;  // before each step
        uint8_t timerLow;    // TL0 at the halt loop
        uint8_t handlerRuns;  // R7: runs of the timer 0 handler
    };
    // In ROM, where the timer's vector is.
    const char* const loop = R"(
    .org 0x0000
    ljmp main
    .org 0x000B
    inc r7
    clr 0x8D            ; TF0
    reti
    .org 0x0040
main:
)";
    auto none = [](TheseusGold&, int) {};
    const Case cases[] = {
        // After the LJMP (not counted): 3 + 2 + 5 x 3 = 20 cycles counted (5 counts), then the
        // stop (ANL, 3 cycles, not counted).
        {"stop", "mov 0x88,#0x10\n    mov r4,#5\n    djnz r4,.\n    anl 0x88,#0xEF\n"
                 "    mov r4,#20\n    djnz r4,.\n    sjmp .\n",
         none, 5, 0},
        // From 0xFFFE: the start (3 cycles) and MOV R4 (2) make 1 count, the first DJNZ (3)
        // another: the count wraps to 0 there and the handler (high priority) runs once; its
        // INC, CLR and RETI (1 + 2 + 4 cycles) and the 9 DJNZ left (27) make 8 more counts.
        {"overflow", "mov 0x88,#0x10\n    mov r4,#10\n    djnz r4,.\n    sjmp .\n", none, 8, 1},
        // Started before the second step: MOV R4,#20 and 20 DJNZ, 62 cycles, are counted.
        {"view", "mov r4,#20\n    djnz r4,.\n    sjmp .\n",
         [](TheseusGold& chip, int step) {
             if (step != 1) return;
             const uint8_t tcon = 0x10;
             EXPECT_TRUE(chip.Write(machine::AddressSpace::Sfr, 0x88, &tcon, 1));
         },
         15, 0},
        {"direct", "mov r4,#20\n    djnz r4,.\n    sjmp .\n",
         [](TheseusGold& chip, int step) {
             if (step != 1) return;
             chip.sfr[0x88] = 0x10;
             chip.TimerControlChanged();
         },
         15, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = std::string(loop) + "    " + c.program;
        auto fast = SystemGold48();
        auto ordinary = WatchedSystemGold48();
        for (TheseusGold* chip : std::initializer_list<TheseusGold*>{fast.get(), ordinary.get()}) {
            chip->sfr[0x8E] = 0x09;  // timer 0 counts every 4 cycles
            if (std::string(c.name) == "overflow") {
                chip->sfr[0x8A] = 0xFE;  // TL0
                chip->sfr[0x8C] = 0xFF;  // TH0
                chip->sfr[0xA8] = 0x82;  // EA and timer 0
                chip->sfr[0xB8] = 0x02;  // timer 0 at high priority
            }
            ASSERT_TRUE(theseustest::Load(*chip, source));
            chip->pc = 0;
        }
        StepAlike(*fast, *ordinary, [&](int step) {
            c.between(*fast, step);
            c.between(*ordinary, step);
        });
        EXPECT_EQ(fast->sfr[0x8A], c.timerLow);
        EXPECT_EQ(fast->internalRam[7], c.handlerRuns);
    }
}

// ---- Random generator ---------------------------------------------------------------------------

// With 0x80 = 0x83 two samples must lie (10 × 5) >> 3 = 6 cycles apart. MOV A,direct costs 2 and
// NOP 1; the first sample is taken before its own instruction's cycles are added.
TEST(TheseusGold48, RandomRegisterNeedsItsSampleDistance) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* between;
        const char* fatal;
    };
    const Case cases[] = {
        {"nop\n nop\n nop\n nop\n", ""},                            // 2 + 4 = 6
        {"nop\n nop\n nop\n", "SFR error: TRNG sampled too soon"},  // 5
    };
    for (const Case& c : cases) {
        auto chip = SystemGold48();
        chip->sfr[0x80] = 0x83;
        chip->cycleCount = 100;  // well past the last sample time (0)
        const Outcome out = RunProgram(*chip, 0x8000, std::string(R"(
    .org 0x8000
    mov a,0xB5
)") + c.between + "mov b,0xB5\n sjmp .\n");
        EXPECT_EQ(out.fatal, c.fatal);
    }
    // Enabling the generator restarts the distance; disabled it cannot be read.
    auto chip = SystemGold48();
    chip->cycleCount = 100;
    EXPECT_EQ(RunProgram(*chip, 0x8000, ".org 0x8000\n mov 0x80,#0x83\n mov a,0xB5\n sjmp .\n").fatal,
              "SFR error: TRNG sampled too soon");
    chip = SystemGold48();
    EXPECT_EQ(RunProgram(*chip, 0x8000, ".org 0x8000\n mov a,0xB5\n sjmp .\n").fatal,
              "SFR error: TRNG disabled");
}

// ---- EEPROM page programming --------------------------------------------------------------------

// Writes the bytes 0x11.. to EEPROM 0x4008 + the listed offsets through MOVX, then sets EESAVE.
std::string PageProgram(const std::vector<int>& offsets, const char* before = "") {
    std::string s = ".org 0x8000\n";
    s += before;
    for (int o : offsets) {
        char line[96];
        std::snprintf(line, sizeof line, " mov dptr,#0x%04X\n mov a,#0x%02X\n movx @dptr,a\n",
                      0x4008 + o, 0x11 * (o + 1) & 0xFF);
        s += line;
    }
    s += " setb 0xA5\n sjmp .\n";
    return s;
}

TEST(TheseusGold48, EepromPagesAreProgrammedWhole) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        std::vector<int> offsets;
        const char* before;
        uint8_t oldByte;  // EEPROM 0x4008 before
        const char* fatal;
    };
    const Case cases[] = {
        {"whole page", {0, 1, 2, 3, 4, 5, 6, 7}, "", 0xFF, ""},
        {"byte 5 missing", {0, 1, 2, 3, 4, 6, 7}, "", 0xFF, "PageBufferWritten[5] is false"},
        {"other page", {0, 1, 8}, "", 0xFF, "Write outside PageBuffer!"},
        {"no page", {}, "", 0xFF, "PageSelected is false"},
        // Without erase a byte may only clear bits: 0x11 over 0x10 sets bit 0.
        {"no erase", {0, 1, 2, 3, 4, 5, 6, 7}, " setb 0xA3\n", 0x10, "EEFLAM error at 4008"},
        {"no erase, bits cleared", {0, 1, 2, 3, 4, 5, 6, 7}, " setb 0xA3\n", 0x11, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chip = SystemGold48();
        *chip->PhysicalPointer(0x4008) = c.oldByte;
        for (int i = 1; i < 8; ++i) *chip->PhysicalPointer(0x4008 + i) = 0xFF;
        const Outcome out = RunProgram(*chip, 0x8000, PageProgram(c.offsets, c.before));
        EXPECT_EQ(out.fatal, c.fatal);
        if (*c.fatal != 0) {
            EXPECT_EQ(*chip->PhysicalPointer(0x4008), c.oldByte);  // nothing programmed
            continue;
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(*chip->PhysicalPointer(0x4008 + i), 0x11 * (i + 1) & 0xFF);
        EXPECT_TRUE(chip->sfr[0xA0] & 0x10);  // EECOMP
    }
    // EECON bits: EECOMP can only be cleared, EESAVE only set; other bits are refused.
    auto chip = SystemGold48();
    EXPECT_EQ(FatalText([&] { chip->SetSfrBits(0xA0, 0x10, true); }), "Attempt to set EECON.EECOMP");
    EXPECT_EQ(FatalText([&] { chip->SetSfrBits(0xA0, 0x10, false); }),
              "Attempt to clear EECON.EECOMP when not set");
    EXPECT_EQ(FatalText([&] { chip->SetSfrBits(0xA0, 0x20, false); }), "Attempt to clear EECON.EESAVE");
    EXPECT_EQ(FatalText([&] { chip->SetSfrBits(0xA0, 0x01, true); }), "Write to EECON.01 not supported");
}

TEST(TheseusGold48, EepromProgrammingTimeIsScaled) {
    REQUIRE_ASSEMBLER();
    // Same program, once with the page programmed and once without the final EESAVE: the
    // difference is (2000 × 5) >> 3 + (320 × 5) >> 3 = 1250 + 200 cycles plus SETB's 2.
    auto with = SystemGold48();
    ASSERT_TRUE(RunProgram(*with, 0x8000, PageProgram({0, 1, 2, 3, 4, 5, 6, 7})).halted);
    auto without = SystemGold48();
    std::string source = PageProgram({0, 1, 2, 3, 4, 5, 6, 7});
    source.replace(source.find(" setb 0xA5\n"), 11, "");
    ASSERT_TRUE(RunProgram(*without, 0x8000, source).halted);
    EXPECT_EQ(with->cycleCount - without->cycleCount, 1250u + 200u + 2u);
}

// ---- OTP ----------------------------------------------------------------------------------------

TEST(TheseusGold48, OtpBytesAreProgrammedOnceInSystemMode) {
    REQUIRE_ASSEMBLER();
    struct Case {
        const char* name;
        const char* program;
        int state;
        const char* fatal;
        int otp;  // OTP 0x9000 afterwards
    };
    const Case cases[] = {
        {"unlocked", " setb 0x95\n mov dptr,#0x9000\n mov a,#0x5A\n movx @dptr,a\n", 0, "", 0x5A},
        {"locked", " mov dptr,#0x9000\n mov a,#0x5A\n movx @dptr,a\n", 0, "OTP UNLOK was not set", 0xFF},
        {"COMP still set",
         " setb 0x95\n mov dptr,#0x9001\n movx @dptr,a\n mov dptr,#0x9000\n movx @dptr,a\n", 0,
         "OTP COMP was not cleared", 0xFF},
        {"COMP cleared between",
         " setb 0x95\n mov dptr,#0x9001\n movx @dptr,a\n clr 0x94\n mov dptr,#0x9000\n mov a,#7\n"
         " movx @dptr,a\n", 0, "", 0x07},
        {"byte already programmed",
         " setb 0x95\n mov dptr,#0x9002\n movx @dptr,a\n", cardcomm::esInvalidWrite, "", 0xFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chip = SystemGold48();
        *chip->PhysicalPointer(0x9002) = 0x00;
        const uint64_t before = chip->cycleCount;
        const Outcome out = RunProgram(*chip, 0x8000, std::string(".org 0x8000\n") + c.program + " sjmp .\n");
        EXPECT_EQ(out.state, c.state);
        EXPECT_EQ(out.fatal, c.fatal);
        EXPECT_EQ(*chip->PhysicalPointer(0x9000), c.otp);
        if (c.otp == 0x5A) {
            EXPECT_TRUE(chip->sfr[0x90] & 0x10);  // COMP
            // setb 2 + mov dptr 3 + mov a 2 + movx 2, and the programming time (50 × 5) >> 3.
            EXPECT_EQ(chip->cycleCount - before, 2u + 3u + 2u + 2u + 31u);
        }
    }
    // In user mode OTP cannot be written.
    TheseusGold48 chip;
    chip.Reset();
    chip.SetPair(0xA6, 0x0100);
    chip.SetPair(0xAC, 0x8000);  // user data 0x0000-0x00FF from OTP 0x8000
    chip.sfr[0x90] = 0x20;
    chip.RebuildMaps();
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteExternal(0x0010, 0x00); }), cardcomm::esInvalidWrite);
}

// ---- Serial port --------------------------------------------------------------------------------

TEST(TheseusGold48, SerialBytesCarryParityAndTime) {
    REQUIRE_ASSEMBLER();
    struct Case {
        uint8_t byte;
        bool marked;
        uint8_t parityBit;    // SCON bit 2
        uint8_t parityError;  // 0xB2 bit 3
    };
    const Case cases[] = {
        {0x01, false, 0x04, 0}, {0x03, false, 0x00, 0}, {0x03, true, 0x04, 0x08}, {0xFE, true, 0x00, 0x08},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.byte});
        auto chip = SystemGold48();
        testsupport::ScriptedReader reader;
        chip->readerInterface = &reader;
        reader.Feed({c.byte}, c.marked);
        chip->sfr[0x98] = 0xC1;  // mode 3, RI
        chip->sfr[0xB4] = 2;     // byte time 2 × 310
        const Outcome out = RunProgram(*chip, 0x8000, R"(
    .org 0x8000
    mov a,0x99          ; receive
    mov r7,0x98
    mov r6,0xB2
    mov 0x98,#0xC0      ; RI and TI cleared
    cpl a
    mov 0x99,a          ; send the complement
    mov r5,0x98
    sjmp .
)");
        ASSERT_TRUE(out.halted) << out.state << out.fatal;
        EXPECT_EQ(chip->internalRam[7], 0xC1 | c.parityBit);
        EXPECT_EQ(chip->internalRam[6], c.parityError);
        EXPECT_EQ(chip->internalRam[5], 0xC2);  // TI set by the send
        ASSERT_EQ(reader.sent.size(), 1u);
        EXPECT_EQ(reader.sent[0], static_cast<uint8_t>(~c.byte));
        // Instructions: 2 + 2 + 2 + 3 + 1 + 2 + 2 cycles, and two byte times of 620.
        EXPECT_EQ(chip->cycleCount, 14u + 2 * 620u);
    }
    struct Misuse {
        uint8_t scon;
        const char* program;
        const char* fatal;
    };
    const Misuse misuses[] = {
        {0x41, "mov a,0x99", "Not implemented: Serial mode 3 not selected in SCON"},
        {0xC0, "mov a,0x99", "SFR error: SBUF read when SCON.RI clear"},
        {0xC2, "mov 0x99,a", "SFR error: SBUF written when SCON set"},
    };
    for (const Misuse& m : misuses) {
        auto chip = SystemGold48();
        testsupport::ScriptedReader reader;
        chip->readerInterface = &reader;
        reader.Feed({0x00});
        chip->sfr[0x98] = m.scon;
        EXPECT_EQ(RunProgram(*chip, 0x8000, std::string(".org 0x8000\n ") + m.program + "\n sjmp .\n").fatal,
                  m.fatal);
    }
}

// Deliberate rules of the SCON bit test: testing RI sets it first (JNB RI,$ never waits), and
// testing bit 7 inverts it first.
TEST(TheseusGold48, SconBitTestsSetRiAndInvertBitSeven) {
    REQUIRE_ASSEMBLER();
    auto chip = SystemGold48();
    chip->sfr[0x98] = 0x00;
    const Outcome out = RunProgram(*chip, 0x8000, R"(
    .org 0x8000
    jnb 0x98,.          ; RI: set by the test, so no wait
    mov r7,0x98
    mov r6,#0
    jnb 0x9F,skip       ; bit 7 inverted to 1 by the test: no jump
    mov r6,#1
skip:
    mov r5,0x98
    sjmp .
)");
    ASSERT_TRUE(out.halted);
    EXPECT_EQ(chip->internalRam[7], 0x01);
    EXPECT_EQ(chip->internalRam[6], 0x01);
    EXPECT_EQ(chip->internalRam[5], 0x81);
}

}  // namespace
