// Runs 8051 programs assembled with sdas8051 on our core (as an SLE44C80S and as a P83W864) and on
// the independent simulator s51, and requires the registers, flags and internal RAM to agree
// after every program. Together the programs cover every opcode family except the undefined
// opcode; DA A is fed valid BCD sums only here (its non-BCD behaviour is tested on its own).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "cardsim/P5CxChip.h"
#include "cardsim/PhilipsChip.h"
#include "cardsim/SLEChip.h"
#include "cardsim/TheseusCipherGold.h"
#include "cardsim/TheseusGold.h"
#include "cardsim/TheseusPlatinum.h"
#include "cardsim/TheseusTitanium.h"
#include "testsupport/ChipHarness.h"

using namespace testsupport;

using namespace cardsim;


namespace {

// At 0x780, in the 2 KB page of the programs, so that ACALL reaches it. rec stores A and PSW at
// @R1 (a ring over 0x80-0xFF) and folds both into checksums (a 16-bit sum at 0x7A/0x7B and a
// running sum of sums at 0x7C), so that a difference in any record shows; it keeps A and PSW.
const char* const kPrologue = R"(
    .area CODE (ABS)
    .org 0x0780
rec:
    push psw
    push acc
    mov @r1,a
    inc r1
    mov a,psw
    mov @r1,a
    acall fold
    dec r1
    mov a,@r1
    acall fold
    inc r1
    inc r1
    mov a,r1
    orl a,#0x80
    mov r1,a
    pop acc
    pop psw
    ret
fold:
    add a,0x7a
    mov 0x7a,a
    clr a
    addc a,0x7b
    mov 0x7b,a
    mov a,0x7a
    add a,0x7c
    mov 0x7c,a
    ret
    .org 0x0400
)";

struct Program {
    const char* name;
    const char* body;  // from 0x400 on, ending in "done: sjmp done"
};

const Program kPrograms[] = {
    {"Arithmetic", R"(
    mov r1,#0x80
    mov r6,#90
    mov r7,#0x03
    mov r5,#0x9C
loop:
    mov a,r7
    rrc a
    rrc a              ; carry in = bit 1 of r7
    mov a,r7
    addc a,r5
    acall rec
    mov a,r7
    add a,#0x6B
    acall rec
    mov 0x40,r5
    mov a,r7
    subb a,0x40
    acall rec
    mov r0,#0x40
    mov a,r7
    add a,@r0
    acall rec
    addc a,@r0
    acall rec
    subb a,#0x81
    acall rec
    subb a,r5
    acall rec
    addc a,#0xF0
    acall rec
    addc a,0x40
    acall rec
    subb a,@r0
    acall rec
    add a,r5
    acall rec
    add a,0x41
    acall rec
    ; INC and DEC in every form
    inc a
    acall rec
    dec a
    dec a
    acall rec
    inc r5
    dec r7
    inc 0x40
    dec 0x41
    inc @r0
    dec @r0
    dec @r0
    mov r0,#0x42
    inc @r0
    inc b
    dec b
    ; MUL and DIV, B = 0 included
    mov a,r7
    mov b,r5
    mul ab
    acall rec
    mov a,b
    acall rec
    mov a,r7
    mov b,r6
    div ab
    acall rec
    mov a,b
    acall rec
    mov a,r5
    mov b,#0
    div ab
    acall rec
    ; next inputs
    mov a,r7
    add a,#0x1D
    mov r7,a
    mov a,r5
    add a,#0x35
    xrl a,r7
    mov r5,a
    djnz r6,loop
    ; decimal adjust of BCD sums, with and without carry in
    mov r6,#100
    mov r4,#0x00
    mov r3,#0x27
bcd:
    mov a,r4
    add a,#0x01
    da a
    mov r4,a
    acall rec
    add a,r3
    da a
    acall rec
    addc a,#0x58
    da a
    acall rec
    mov a,r3
    add a,#0x13
    da a
    mov r3,a
    djnz r6,bcd
done: sjmp done
)"},
    {"Logic", R"(
    mov r1,#0x80
    mov r6,#120
    mov r7,#0x5C
    mov r5,#0xA3
    mov 0x50,#0x0F
    mov 0x51,#0xFF
    mov 0x52,#0x00
    mov 0x53,#0x96
loop:
    mov a,r7
    anl a,r5
    acall rec
    orl a,#0x21
    acall rec
    xrl a,0x50
    acall rec
    mov r0,#0x50
    anl a,@r0
    acall rec
    orl a,@r0
    acall rec
    xrl a,r7
    acall rec
    anl a,#0xF7
    orl a,r5
    xrl a,#0x3C
    anl a,0x50
    orl a,0x51
    xrl a,@r0
    acall rec
    ; direct destinations, internal RAM and SFRs
    mov a,r7
    anl 0x51,a
    orl 0x52,a
    xrl 0x53,a
    anl 0x51,#0xFE
    orl 0x52,#0x81
    xrl 0x53,#0x5A
    orl 0x51,#0x10
    anl 0x52,#0x7F
    xrl 0x50,a
    xrl b,a
    anl b,#0x7F
    orl acc,#0x01
    acall rec
    ; rotations through the carry both ways, swap, complement, clear
    mov a,r5
    rrc a
    mov a,r7
    rl a
    acall rec
    rlc a
    acall rec
    rr a
    acall rec
    rrc a
    acall rec
    rlc a
    acall rec
    swap a
    acall rec
    cpl a
    acall rec
    clr a
    acall rec
    ; next inputs
    mov a,r7
    add a,#0x2B
    rl a
    mov r7,a
    mov a,r5
    xrl a,#0x55
    add a,r7
    mov r5,a
    djnz r6,loop
    mov a,b
    acall rec
done: sjmp done
)"},
    {"Moves", R"(
    mov r1,#0x80
    mov a,#0x11
    mov r2,a
    mov r3,#0x22
    mov 0x40,#0x33
    mov 0x41,a
    mov 0x42,r3
    mov 0x43,0x40
    mov r0,#0x44
    mov @r0,#0x55
    mov 0x45,@r0
    mov a,@r0
    inc r0
    mov @r0,a
    inc r0
    mov @r0,0x40
    mov r4,0x43
    mov a,r4
    acall rec
    mov a,0x45
    acall rec
    ; upper internal RAM through @Ri
    mov r0,#0xC7
    mov @r0,#0x9E
    mov a,@r0
    acall rec
    ; register banks (selected by byte writes: s51 ignores bank bits set by bit instructions)
    mov psw,#0x08
    mov r0,#0x66
    mov r7,#0x77
    mov psw,#0x18
    mov r0,#0x99
    mov psw,#0x10
    mov r1,#0xAA
    mov psw,#0x00
    mov a,0x08
    acall rec
    ; XCH and XCHD
    mov a,#0x12
    xch a,r3
    acall rec
    xch a,0x40
    acall rec
    mov r0,#0x44
    xch a,@r0
    acall rec
    xchd a,@r0
    acall rec
    xch a,b
    acall rec
    ; PUSH and POP, SFRs included
    push 0x40
    push 0x41
    push b
    push acc
    pop 0x48
    pop 0x49
    pop 0x4A
    pop b
    push sp
    mov 0x4B,sp
    pop 0x4C
    mov sp,#0x60
    mov 0x60,#0x0B
    pop sp
    ; DPTR, MOVC, MOVX
    mov dptr,#table
    mov r6,#8
mc:
    mov a,r6
    movc a,@a+dptr
    acall rec
    djnz r6,mc
    mov a,#2
    movc a,@a+pc
    sjmp over
    .db 0xAB, 0xCD, 0xEF
over:
    acall rec
    inc dptr
    inc dptr
    mov a,dpl
    acall rec
    mov dptr,#0xFFFF
    inc dptr
    mov a,dph
    acall rec
    mov dpl,#0x34
    mov dph,#0x12
    ; MOVX: the chips keep external data elsewhere than s51, so each byte written through MOVX is
    ; also stored in internal RAM, where the SLE's MOVX writes land
    mov dptr,#0x0070
    mov a,#0x5A
    movx @dptr,a
    mov 0x70,#0x5A
    clr a
    movx a,@dptr
    acall rec
    mov r0,#0x71
    mov a,#0xC3
    movx @r0,a
    mov 0x71,#0xC3
    clr a
    movx a,@r0
    acall rec
    mov dptr,#0x1234
    sjmp done
table:
    .db 0x10,0x20,0x30,0x40,0x50,0x60,0x70,0x80,0x90
done: sjmp done
)"},
    {"Bits", R"(
    mov r1,#0x80
    mov 0x20,#0xA5
    mov 0x2F,#0x3C
    setb 0x01
    clr 0x07
    cpl 0x7F
    cpl 0x7A
    setb c
    mov 0x10,c
    clr c
    mov c,0x05
    mov 0x11,c
    cpl c
    mov 0x12,c
    anl c,0x00
    mov 0x13,c
    orl c,/0x07
    mov 0x14,c
    anl c,/0x7A
    mov 0x15,c
    orl c,0x7F
    mov 0x16,c
    anl c,0x06
    mov 0x17,c
    orl c,/0x00
    mov 0x18,c
    ; bits of ACC, B and PSW
    mov a,#0x0F
    setb acc.7
    clr acc.0
    cpl acc.4
    mov b,#0x81
    cpl b.0
    setb b.3
    mov c,b.7
    mov 0x19,c
    setb psw.1
    cpl psw.5
    acall rec
    ; bit jumps taken and not taken; r7 counts the ones not taken
    mov r7,#0
    jb 0x00,j1
    inc r7
j1: jnb 0x00,j2
    inc r7
j2: jb 0x07,j3
    inc r7
j3: jnb 0x07,j4
    inc r7
j4: jbc 0x00,j5
    inc r7
j5: jbc 0x00,j6
    inc r7
j6: jbc acc.7,j7
    inc r7
j7: jbc b.0,j8
    inc r7
j8: jb psw.5,j9
    inc r7
j9: setb c
    jc j10
    inc r7
j10: jnc j11
    inc r7
j11: clr c
    jnc j12
    inc r7
j12: jc j13
    inc r7
j13: jbc psw.5,j14
    inc r7
j14: mov a,r7
    acall rec
    ; every bit of a pattern, copied one bit at a time
    mov 0x21,#0x6D
    mov r6,#8
    mov r5,#0
bl: mov a,0x21
    rrc a
    mov 0x21,a
    mov a,r5
    rlc a
    mov r5,a
    djnz r6,bl
    mov a,r5
    acall rec
done: sjmp done
)"},
    {"Flow", R"(
    mov r1,#0x80
    mov r7,#0
    ; jump table through JMP @A+DPTR
    mov r6,#4
jt: mov a,r6
    dec a
    rl a
    mov dptr,#jtab
    jmp @a+dptr
jtab:
    ajmp case0
    ajmp case1
    ajmp case2
    ajmp case3
case0: mov a,#0x10
    sjmp jdone
case1: mov a,#0x21
    sjmp jdone
case2: mov a,#0x32
    sjmp jdone
case3: mov a,#0x43
jdone:
    add a,r7
    mov r7,a
    acall rec
    djnz r6,jt
    ; calls and jumps into other 2 KB pages and back
    lcall far1
    acall rec
    ljmp far2
back:
    acall rec
    ; RETI used as a return
    acall viareti
    acall rec
    ; CJNE in every form: less, equal, greater
    mov a,#0x40
    cjne a,#0x41,c1
c1: acall rec
    cjne a,#0x40,c2
c2: acall rec
    cjne a,#0x3F,c3
c3: acall rec
    mov 0x30,#0x80
    cjne a,0x30,c4
c4: acall rec
    cjne a,0x30,c4b
    mov r4,#0x01
c4b:
    mov r0,#0x30
    cjne @r0,#0x7F,c5
c5: acall rec
    cjne @r0,#0x80,c5b
    mov r3,#0x02
c5b:
    mov r5,#0x05
    cjne r5,#0x06,c6
c6: acall rec
    cjne r5,#0x05,c7
    mov r4,#0xEE
c7: acall rec
    ; DJNZ on a direct byte and on a register; JZ and JNZ
    mov 0x31,#5
    clr a
dj: add a,#3
    djnz 0x31,dj
    acall rec
    mov r3,#0
    mov r2,#0
dj2: inc r3
    djnz r2,dj2
    mov a,r3
    jz z1
    mov r4,#0x11
z1: jnz z2
    mov r4,#0x22
z2: clr a
    jz z3
    mov r4,#0x33
z3: jnz z4
    inc r4
z4: nop
    nop
    acall rec
    ; backward short jumps
    mov r2,#3
    sjmp bk2
bk1: djnz r2,bk2
    sjmp bk3
bk2: inc 0x32
    sjmp bk1
bk3:
    sjmp done
viareti:
    mov a,#0x5C
    reti
done: sjmp done

    .org 0x0C00
far1:
    mov a,#0x77
    acall far1b
    ret
far1b:
    add a,#1
    ajmp far1c
    .org 0x0E10
far1c:
    ret

    .org 0x1F80
far2:
    mov a,#0x99
    ljmp back
)"},
};

class CoreCrossCheck : public ::testing::TestWithParam<Program> {};

void ExpectSameState(const CoreState& ours, const CoreState& theirs, const char* chip) {
    SCOPED_TRACE(chip);
    EXPECT_EQ(int{ours.acc}, int{theirs.acc}) << "ACC";
    EXPECT_EQ(int{ours.b}, int{theirs.b}) << "B";
    EXPECT_EQ(int{ours.psw}, int{theirs.psw}) << "PSW";
    EXPECT_EQ(int{ours.sp}, int{theirs.sp}) << "SP";
    EXPECT_EQ(int{ours.dptr}, int{theirs.dptr}) << "DPTR";
    std::string differences;
    char text[32];
    for (int i = 0; i < 256; ++i) {
        if (ours.iram[i] == theirs.iram[i]) continue;
        std::snprintf(text, sizeof text, " [%02X] %02X/%02X", i, ours.iram[i], theirs.iram[i]);
        differences += text;
    }
    EXPECT_TRUE(differences.empty()) << "internal RAM, ours/s51:" << differences;
}

TEST_P(CoreCrossCheck, AgreesWithS51) {
    if (!HaveTool("sdas8051") || !HaveTool("sdld") || !HaveTool("s51"))
        GTEST_SKIP() << "sdas8051, sdld or s51 is not installed";
    const Program& program = GetParam();
    TempFolder dir("crosscheck");
    std::string log;
    const std::string hex =
        Assemble(dir, "prog", std::string(kPrologue) + program.body, &log);
    ASSERT_FALSE(hex.empty()) << log;

    SLE44C80S sle;
    sle.Reset();
    ASSERT_TRUE(LoadIntelHex(sle, hex));
    const auto halt = RunToHalt(sle);
    ASSERT_TRUE(halt.has_value()) << "our core did not reach the halt loop";

    P83W864 philips;
    philips.Reset();
    ASSERT_TRUE(LoadIntelHex(philips, hex));
    philips.pc = 0x400;
    ASSERT_EQ(RunToHalt(philips), halt);

    const auto theirs = RunOnS51(dir, hex, 0x400, *halt, nullptr, &log);
    ASSERT_TRUE(theirs.has_value()) << "s51 did not stop at the halt loop:\n" << log;
    ExpectSameState(StateOf(sle), *theirs, "SLE44C80S");
    ExpectSameState(StateOf(philips), *theirs, "P83W864");
    // The Philips timing is 6 cycles per machine cycle; s51 counts 12 oscillator periods.
    EXPECT_EQ(uint64_t{philips.cycleCount} * 2, theirs->ticks);
}

// DA A on non-BCD input: our core adds 0x60 when the value after the low adjustment is above
// 0x99, where the Intel manual (and s51) look at the high nibble alone. 0x94 with AC set becomes
// 0x9A after the low step: we give 0xFA with CY set, s51 gives 0x9A without carry. Everything
// else agrees.
TEST(CoreCrossCheckDeliberate, DecimalAdjustOfNonBcdFollowsOurRule) {
    if (!HaveTool("sdas8051") || !HaveTool("sdld") || !HaveTool("s51"))
        GTEST_SKIP() << "sdas8051, sdld or s51 is not installed";
    TempFolder dir("crosscheck");
    std::string log;
    const std::string hex = Assemble(dir, "da", R"(
    .area CODE (ABS)
    .org 0x0400
    mov a,#0x94
    mov psw,#0x40
    da a
    mov r7,#0x01
done: sjmp done
)", &log);
    ASSERT_FALSE(hex.empty()) << log;
    SLE44C80S sle;
    sle.Reset();
    ASSERT_TRUE(LoadIntelHex(sle, hex));
    const auto halt = RunToHalt(sle);
    ASSERT_TRUE(halt.has_value());
    const auto theirs = RunOnS51(dir, hex, 0x400, *halt, nullptr, &log);
    ASSERT_TRUE(theirs.has_value()) << log;
    CoreState ours = StateOf(sle);
    EXPECT_EQ(ours.acc, 0xFA);
    EXPECT_EQ(ours.psw & 0x80, 0x80);
    EXPECT_EQ(theirs->acc, 0x9A);
    EXPECT_EQ(theirs->psw & 0x80, 0);
    ours.acc = theirs->acc;
    ours.psw = theirs->psw;
    ExpectSameState(ours, *theirs, "SLE44C80S");
}

// ---- The Theseus chips ----------------------------------------------------------------------------
// The same programs on each Theseus chip. Each chip is prepared so that the program's code and the
// two MOVX bytes reach memory it has: the Gold 48 runs in system mode and the Platinum and
// Titanium 80 from their upper memory, so their copy of the program is moved up by 0x8000 (s51
// runs the moved copy too); the Titanium chips have no external memory at 0x70, so their MOVX
// bytes go to XRAM. The Titanium and Platinum chips reset SP to 0xBF (and the Titanium DPH to 4);
// s51 starts with 7 and 0.

struct TheseusTarget {
    const char* name;
    std::function<std::unique_ptr<EmosynChip>()> make;  // reset and prepared
    bool moved;         // code at 0x8400 instead of 0x400
    uint16_t movxBase;  // external address of the MOVX bytes (0x70, 0x71 above it)
    const char* skip = "";  // a program this set-up cannot run
};

template <typename Chip, typename Prepare>
std::function<std::unique_ptr<EmosynChip>()> Prepared(Prepare prepare) {
    return [prepare] {
        auto chip = std::make_unique<Chip>();
        chip->Reset();
        prepare(*chip);
        return std::unique_ptr<EmosynChip>(std::move(chip));
    };
}

const TheseusTarget kTheseusTargets[] = {
    // Two Gold 48 set-ups: in system mode RETI (outside an interrupt) returns the chip to user
    // mode, and in user mode SP cannot be written; each skips the program that does that.
    {"TheseusGold48", Prepared<TheseusGold48>([](TheseusGold& c) {
         c.sfr[0xB3] |= 0x80;  // system mode: both maps show the physical memory
         c.RebuildMaps();
     }), true, 0, "Flow"},
    {"TheseusGold48", Prepared<TheseusGold48>([](TheseusGold& c) {
         c.SetPair(0xA2, 0x2000);  // user code 0x0000-0x1FFF from physical 0x8000 (OTP)
         c.SetPair(0xAA, 0x8000);
         c.SetPair(0xA6, 0x0100);  // user data 0x0000-0x00FF from physical 0 (XRAM)
         c.SetPair(0xAC, 0x0000);
         c.RebuildMaps();
     }), false, 0, "Moves"},
    {"TheseusGold96", Prepared<TheseusGold96>([](TheseusGold& c) {
         // User mode: code all OTP; data XRAM from 0; 0x9F = 0x81 opens the system registers.
         c.SetPair(0xA2, 0x0400);
         c.SetPair(0xA4, 0x0100);
         c.SetPair(0xAC, 0x0000);
         c.sfr[0x9E] = 0x20;
         c.sfr[0x9F] = 0x81;
         c.RebuildMaps();
     }), false, 0},
    {"TheseusCipherGold128", Prepared<TheseusCipherGold128>([](TheseusGold& c) {
         c.sfr[0xA2] = 0x10;  // code 0x0000-0x1FFF in OTP, OTP above
         c.sfr[0xA4] = 0x01;  // data 0x0000-0x01FF in XRAM
         c.sfr[0x9E] = 0x20;
         c.sfr[0x9F] = 0x81;
         c.RebuildMaps();
     }), false, 0},
    {"TheseusTitanium40", Prepared<TheseusTitanium40>([](EmosynChip& c) {
         c.sfr[0x81] = 7;
         c.sfr[0x83] = 0;
         c.movxPage = 0xB000;
     }), false, 0xB000},
    {"TheseusTitanium80", Prepared<TheseusTitanium80>([](EmosynChip& c) {
         c.sfr[0x81] = 7;
         c.sfr[0x83] = 0;
         c.movxPage = 0x0400;
     }), true, 0x0400},
    {"TheseusPlatinum50", Prepared<TheseusPlatinum50>([](EmosynChip& c) { c.sfr[0x81] = 7; }),
     true, 0},
};

// The program for a target: moved up by 0x8000, and with the MOVX data pointer on its base.
std::string SourceFor(const std::string& source, const TheseusTarget& target) {
    std::string out = source;
    if (target.moved) {
        // Every ".org 0xHHHH" moves up by 0x8000.
        const std::string org = ".org 0x";
        std::string moved;
        size_t from = 0;
        for (size_t at; (at = out.find(org, from)) != std::string::npos;) {
            const size_t digits = at + org.size();
            const unsigned long address = std::stoul(out.substr(digits, 4), nullptr, 16);
            char text[16];
            std::snprintf(text, sizeof text, ".org 0x%04lX", address + 0x8000);
            moved += out.substr(from, at - from) + text;
            from = digits + 4;
        }
        const std::string rest = out.substr(from);
        out = moved + rest;
    }
    char dptr[32];
    std::snprintf(dptr, sizeof dptr, "mov dptr,#0x%04X", target.movxBase + 0x70);
    const std::string original = "mov dptr,#0x0070";
    if (const size_t at = out.find(original); at != std::string::npos)
        out.replace(at, original.size(), dptr);
    return out;
}

TEST_P(CoreCrossCheck, TheseusChipsAgreeWithS51) {
    if (!HaveTool("sdas8051") || !HaveTool("sdld") || !HaveTool("s51"))
        GTEST_SKIP() << "sdas8051, sdld or s51 is not installed";
    const Program& program = GetParam();
    const std::string source = std::string(kPrologue) + program.body;
    TempFolder dir("theseuscheck");
    // One s51 run per distinct source.
    std::map<std::string, std::optional<CoreState>> theirsBySource;
    for (const TheseusTarget& target : kTheseusTargets) {
        SCOPED_TRACE(target.name);
        if (std::strcmp(target.skip, program.name) == 0) continue;
        const std::string text = SourceFor(source, target);
        std::string log;
        const std::string name = std::string("p") + std::to_string(theirsBySource.size());
        const std::string hex = Assemble(dir, name, text, &log);
        ASSERT_FALSE(hex.empty()) << log;
        auto chip = target.make();
        ASSERT_TRUE(LoadIntelHex(*chip, hex));
        const uint32_t start = target.moved ? 0x8400 : 0x400;
        chip->pc = start;
        std::optional<uint32_t> halt;
        try {
            halt = RunToHalt(*chip);
        } catch (const cardcomm::ExecutionException& e) {
            FAIL() << "ExecutionException " << e.state << " at PC " << std::hex << chip->pc;
        } catch (const cardcomm::FatalError& e) {
            FAIL() << e.text << " at PC " << std::hex << chip->pc;
        }
        ASSERT_TRUE(halt.has_value()) << "the chip did not reach the halt loop";
        auto found = theirsBySource.find(text);
        if (found == theirsBySource.end()) {
            found = theirsBySource.emplace(text, RunOnS51(dir, hex, start, *halt, nullptr, &log)).first;
            ASSERT_TRUE(found->second.has_value()) << "s51 did not stop at the halt loop:\n" << log;
        }
        ExpectSameState(StateOf(*chip), *found->second, target.name);
    }
}

// ---- The P5Cx chips ------------------------------------------------------------------------------
// The same programs on a P5CC036 with the code in its first code bank (0x800000 + the program's
// address): the plain instruction set must behave as on s51, with jumps and calls kept in the bank.

// Places code addresses 0x0000-0xFFFF of a HEX file into the first code bank of a P5Cx chip.
class FirstCodeBank final : public Processor {
public:
    explicit FirstCodeBank(P5CxChip& chip) : chip_(chip) {}
    const char* ChipName() const override { return chip_.ChipName(); }
    void Reset() override { chip_.Reset(); }
    uint8_t* DataPointer(uint32_t address) override { return CodePointer(address); }
    uint8_t* CodePointer(uint32_t address) override {
        return chip_.CodePointer(P5CxChip::kCodeStart + (address & 0xFFFF));
    }
    // No EEPROM: the view's bounds refuse every address before this.
    void WriteEepromByte(uint32_t, uint8_t) override { ADD_FAILURE() << "no EEPROM"; }
    uint32_t Step() override { return chip_.Step(); }

private:
    P5CxChip& chip_;
};

TEST_P(CoreCrossCheck, P5CxAgreesWithS51) {
    if (!HaveTool("sdas8051") || !HaveTool("sdld") || !HaveTool("s51"))
        GTEST_SKIP() << "sdas8051, sdld or s51 is not installed";
    const Program& program = GetParam();
    TempFolder dir("p5cxcheck");
    std::string log;
    const std::string hex = Assemble(dir, "prog", std::string(kPrologue) + program.body, &log);
    ASSERT_FALSE(hex.empty()) << log;
    P5CC036 chip;
    chip.Reset();
    FirstCodeBank loader(chip);
    ASSERT_TRUE(LoadIntelHex(loader, hex));
    chip.pc = P5CxChip::kCodeStart + 0x400;
    std::optional<uint32_t> halt;
    try {
        halt = RunToHalt(chip);
    } catch (const cardcomm::ExecutionException& e) {
        FAIL() << "ExecutionException " << e.state << " at PC " << std::hex << chip.pc;
    } catch (const cardcomm::FatalError& e) {
        FAIL() << e.text << " at PC " << std::hex << chip.pc;
    }
    ASSERT_TRUE(halt.has_value()) << "the chip did not reach the halt loop";
    ASSERT_EQ(*halt >> 16, 0x80u);
    const auto theirs = RunOnS51(dir, hex, 0x400, *halt & 0xFFFF, nullptr, &log);
    ASSERT_TRUE(theirs.has_value()) << "s51 did not stop at the halt loop:\n" << log;
    ExpectSameState(StateOf(chip), *theirs, "P5CC036");
}

INSTANTIATE_TEST_SUITE_P(Programs, CoreCrossCheck, ::testing::ValuesIn(kPrograms),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
