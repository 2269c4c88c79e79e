// Runs AVR programs assembled with avr-gcc on our AT90SC3232C core and, in lock step, on simavr's
// ATmega128 core, and requires the program counter, R0-R31, SREG and SP to agree after every
// instruction and the SRAM 0x400-0x4FF to agree at the end. Together the programs cover every
// instruction family of the chip except those that are the chip's own (SLEEP, the two ROM calls).
// The bit and I/O instructions work on an I/O register that both chips keep as storage: I/O 0x05
// bits 0-4 on ours, PORTB (I/O 0x18) on the ATmega128.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "cardsim/AtmelChip.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#ifdef VQ_HAVE_SIMAVR
#include "testsupport/AvrHarness.h"
#endif

namespace {

using cardsim::AtmelChip;

// Sets SP to the top of the SRAM both chips have and clears every register.
const char* const kAvrPrologue = R"(
    .text
    .global main
main:
    ldi r16, lo8(0x4FF)
    out 0x3D, r16
    ldi r16, hi8(0x4FF)
    out 0x3E, r16
    clr r0
    clr r1
    clr r2
    clr r3
    clr r4
    clr r5
    clr r6
    clr r7
    clr r8
    clr r9
    clr r10
    clr r11
    clr r12
    clr r13
    clr r14
    clr r15
    ldi r16, 0
    ldi r17, 0
    ldi r18, 0
    ldi r19, 0
    ldi r20, 0
    ldi r21, 0
    ldi r22, 0
    ldi r23, 0
    ldi r24, 0
    ldi r25, 0
    ldi r26, 0
    ldi r27, 0
    ldi r28, 0
    ldi r29, 0
    ldi r30, 0
    ldi r31, 0
    out 0x3F, r16
)";

struct AvrProgram {
    const char* name;
    const char* body;  // ends in "done: rjmp done"
};

void PrintTo(const AvrProgram& program, std::ostream* os) { *os << program.name; }

const AvrProgram kAvrPrograms[] = {
    // Every value of a (r17) against 16 edge values of b (read with LPM from a table), through
    // the two-register and one-register arithmetic and logic with carry and zero in both states.
    {"RegisterArithmetic", R"(
outer:
    ldi r30, lo8(table)
    ldi r31, hi8(table)
inner:
    lpm
    adiw r30, 1
    mov r1, r0
    mov r2, r17
    add r2, r1
    brbs 0, 1f
    brbc 1, 1f
    nop
1:  brbs 2, 1f
    brbc 3, 1f
    nop
1:  brbs 4, 1f
    brbc 5, 1f
    nop
1:  brbs 1, 1f
    brbc 0, 1f
    nop
1:  mov r3, r17
    clc
    adc r3, r1
    mov r3, r17
    sec
    adc r3, r1
    mov r4, r17
    sub r4, r1
    mov r4, r17
    sec
    sez
    sbc r4, r1
    mov r4, r17
    sec
    clz
    sbc r4, r1
    mov r4, r17
    clc
    sez
    sbc r4, r1
    cp r17, r1
    sez
    sec
    cpc r17, r1
    clz
    clc
    cpc r17, r1
    seh
    sec
    mov r5, r17
    and r5, r1
    mov r5, r17
    eor r5, r1
    mov r5, r17
    or r5, r1
    cpse r17, r1
    inc r6
    mov r7, r17
    com r7
    mov r7, r1
    neg r7
    mov r7, r17
    swap r7
    mov r7, r1
    inc r7
    mov r7, r1
    dec r7
    mov r7, r17
    asr r7
    mov r7, r1
    lsr r7
    clc
    mov r7, r17
    ror r7
    sec
    mov r7, r1
    ror r7
    mov r16, r17
    cpi r16, 0x80
    subi r16, 0x7F
    sec
    sbci r16, 0x01
    sez
    clc
    sbci r16, 0x00
    ori r16, 0x41
    andi r16, 0x9C
    mov r24, r1
    mov r25, r17
    adiw r24, 1
    adiw r24, 63
    mov r26, r17
    mov r27, r1
    sbiw r26, 1
    sbiw r26, 63
    mov r28, r1
    mov r29, r1
    adiw r28, 0x20
    sbiw r28, 0x21
    bst r17, 0
    bld r8, 7
    bst r1, 7
    bld r8, 3
    brbs 6, 1f
    brbc 7, 1f
    nop
1:  brbc 6, 1f
    brbs 7, 1f
    nop
1:
    sbrc r17, 3
    inc r9
    sbrs r1, 6
    inc r9
    cpi r30, lo8(table_end)
    breq 1f
    rjmp inner
1:  inc r17
    breq done
    rjmp outer
done:
    rjmp done
table:
    .byte 0x00, 0x01, 0x0F, 0x10, 0x7E, 0x7F, 0x80, 0x81, 0xFE, 0xFF, 0x08, 0x88, 0x55, 0xAA, 0x3C, 0xC3
table_end:
)"},
    // Loads and stores in every addressing form over the SRAM, the stack, and the register file
    // reached as data addresses.
    {"Memory", R"(
    ldi r20, 0x37
    ldi r21, 64
fill:
    ldi r26, lo8(0x400)
    ldi r27, hi8(0x400)
    ldi r28, lo8(0x440)
    ldi r29, hi8(0x440)
    ldi r30, lo8(0x480)
    ldi r31, hi8(0x480)
    add r26, r21
    add r28, r21
    add r30, r21
    subi r20, 0xC5
    st X, r20
    st X+, r20
    st -X, r21
    ld r2, X+
    ld r3, X
    ld r4, -X
    st Y+, r20
    st -Y, r2
    ld r5, Y+
    ld r6, -Y
    st Z+, r3
    st -Z, r20
    ld r7, Z+
    ld r8, -Z
    std Y+1, r20
    std Y+63, r21
    ldd r9, Y+1
    ldd r10, Y+63
    std Z+2, r20
    std Z+62, r5
    ldd r11, Z+2
    ldd r12, Z+62
    sts 0x4F0, r20
    lds r13, 0x4F0
    push r20
    push r21
    pop r14
    pop r15
    dec r21
    brne fill
    ldi r26, 5
    ldi r27, 0
    ld r16, X
    ldi r17, 0xA6
    st X, r17
    ldi r28, 2
    ldi r29, 0
    ldd r18, Y+3
    std Y+4, r17
    ldi r30, 0x1F
    ldi r31, 0
    ld r19, Z
    ld r19, -Z
    st Z+, r17
done:
    rjmp done
)"},
    // Jumps, calls and returns in every form, the SREG bit instructions, IN and OUT on SREG, SP
    // and the shared I/O register, and the I/O bit instructions with their skips over one- and
    // two-word instructions.
    {"FlowAndIo", R"(
    ldi r22, 20
again:
    rcall sub1
    call sub2
    ldi r30, pm_lo8(sub3)
    ldi r31, pm_hi8(sub3)
    icall
    ldi r30, pm_lo8(1f)
    ldi r31, pm_hi8(1f)
    ijmp
    nop
1:  jmp 2f
    nop
2:  sec
    sez
    sen
    sev
    ses
    seh
    set
    in r2, 0x3F
    clc
    clz
    cln
    clv
    cls
    clh
    clt
    in r3, 0x3F
    sei
    cli
    in r4, 0x3D
    in r5, 0x3E
    mov r16, r22
    andi r16, 0x1F
    out IOREG, r16
    in r6, IOREG
    sbi IOREG, 0
    sbi IOREG, 4
    cbi IOREG, 1
    in r7, IOREG
    sbic IOREG, 0
    inc r8
    sbis IOREG, 2
    inc r8
    sbic IOREG, 3
    lds r9, 0x400
    sbis IOREG, 4
    sts 0x401, r22
    sbis IOREG, 1
    jmp 3f
    inc r10
3:  cpse r22, r22
    call sub1
    ldi r16, 0x85
    out 0x3F, r16
    in r11, 0x3F
    dec r22
    breq done
    rjmp again
sub1:
    inc r12
    ret
sub2:
    push r12
    inc r13
    rcall sub1
    pop r12
    reti
sub3:
    add r14, r22
    ret
done:
    rjmp done
)"},
};

#ifdef VQ_HAVE_SIMAVR

std::string AvrHex(unsigned v, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, v);
    return text;
}

// Steps both cores until ours reaches its halt loop; the first difference fails the test.
void CrossCheck(const AvrProgram& program) {
    using namespace testsupport;
    TempFolder dir("avrcheck");
    const std::string source = std::string(kAvrPrologue) + program.body;
    std::string log;
    const auto ours = AssembleAvr(dir, "ours", source, "-DIOREG=0x05", &log);
    ASSERT_TRUE(ours) << log;
    const auto theirs = AssembleAvr(dir, "theirs", source, "-DIOREG=0x18", &log);
    ASSERT_TRUE(theirs) << log;
    ASSERT_EQ(ours->size(), theirs->size());

    AtmelChip chip;
    chip.Reset();
    for (size_t i = 0; i < ours->size(); ++i) *chip.CodePointer(static_cast<uint32_t>(i)) = (*ours)[i];
    SimavrCore sim(*theirs);
    ASSERT_TRUE(sim.Ready());
    chip.SetSp(sim.Sp());  // the ATmega128 starts with SP at its RAM end; the prologue sets both

    uint64_t steps = 0;
    for (;; ++steps) {
        ASSERT_LT(steps, 2'000'000u) << "no halt loop reached";
        const uint32_t at = chip.pc;
        const uint16_t word = static_cast<uint16_t>(*chip.CodePointer(at) | (*chip.CodePointer(at + 1) << 8));
        chip.Step();
        ASSERT_TRUE(sim.Step()) << "simavr stopped at " << AvrHex(at, 4);
        const std::string where = "after " + AvrHex(word, 4) + " at " + AvrHex(at, 4) + " (step " +
                                  std::to_string(steps) + ")";
        ASSERT_EQ(chip.pc, sim.Pc()) << where;
        for (int r = 0; r < 32; ++r) ASSERT_EQ(chip.Register(r), sim.Register(r)) << "R" << r << " " << where;
        ASSERT_EQ(chip.Sreg(), sim.Sreg()) << "SREG " << where;
        ASSERT_EQ(chip.Sp(), sim.Sp()) << "SP " << where;
        if (chip.pc == at) break;
    }
    for (uint32_t a = AtmelChip::kSramStart; a < AtmelChip::kSramEnd; ++a)
        ASSERT_EQ(*chip.DataPointer(a), sim.Data(static_cast<uint16_t>(a))) << "SRAM " << AvrHex(a, 4);
    std::printf("%s: %llu instructions agree\n", program.name, static_cast<unsigned long long>(steps));
}

#endif

class AvrCrossCheck : public testing::TestWithParam<AvrProgram> {};

TEST_P(AvrCrossCheck, AgreesWithSimavrAfterEveryInstruction) {
#ifdef VQ_HAVE_SIMAVR
    if (!testsupport::HaveTool("avr-gcc") || !testsupport::HaveTool("avr-objcopy"))
        GTEST_SKIP() << "avr-gcc or avr-objcopy is not installed";
    CrossCheck(GetParam());
#else
    GTEST_SKIP() << "libsimavr-dev is not installed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Programs, AvrCrossCheck, testing::ValuesIn(kAvrPrograms),
                         [](const testing::TestParamInfo<AvrProgram>& info) { return info.param.name; });

}  // namespace
