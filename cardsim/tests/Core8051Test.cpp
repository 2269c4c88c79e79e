// The 8051 core's own decisions: stack watermarks and limit, the points the instruction set leaves
// open, exceptions in the middle of an instruction. Programs are poked into an SLE44C80S at 0x400.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "cardsim/SLEChip.h"
#include "testsupport/ChipHarness.h"

using cardcomm::ExecutionException;
using cardcomm::FatalError;
using cardcomm::esInvalidWrite;
using cardcomm::esStackOverflow;

using namespace testsupport;

using namespace cardsim;

namespace {

class Core : public ::testing::Test {
protected:
    void SetUp() override { chip.Reset(); }
    void Load(std::initializer_list<uint8_t> code, uint32_t at = 0x400) {
        for (uint8_t b : code) *chip.CodePointer(at++) = b;
    }
    // Runs n instructions from 0x400.
    void Steps(int n) {
        for (int i = 0; i < n; ++i) chip.Step();
    }
    uint8_t& Acc() { return chip.sfr[0xE0]; }
    uint8_t& Psw() { return chip.sfr[0xD0]; }
    uint8_t& Sp() { return chip.sfr[0x81]; }
    SLE44C80S chip;
};

TEST_F(Core, PushWrapsTheStackPointerWithoutOverflowWhileTheLimitIs256) {
    Sp() = 0xFF;
    Load({0xC0, 0x30});  // PUSH 0x30
    chip.internalRam[0x30] = 0x5A;
    chip.Step();
    EXPECT_EQ(Sp(), 0x00);
    EXPECT_EQ(chip.internalRam[0x00], 0x5A);
    EXPECT_EQ(chip.highestSp, 0);
}

TEST_F(Core, WatermarksFollowPushesCallsAndPops) {
    // PUSH 0x30; PUSH 0x31; POP 0x32; LCALL 0x0410; ... 0x410: RET
    Load({0xC0, 0x30, 0xC0, 0x31, 0xD0, 0x32, 0x12, 0x04, 0x10});
    Load({0x22}, 0x410);
    Steps(3);
    EXPECT_EQ(chip.highestSp, 9);
    EXPECT_EQ(chip.lowestSp, 8);
    chip.Step();  // LCALL: two bytes, one check
    EXPECT_EQ(chip.highestSp, 10);
    EXPECT_EQ(chip.internalRam[9], 0x09);  // return address 0x0409, low byte first
    EXPECT_EQ(chip.internalRam[10], 0x04);
    chip.Step();  // RET
    EXPECT_EQ(chip.pc, 0x409u);
    EXPECT_EQ(chip.lowestSp, 8);
}

TEST_F(Core, StackLimitRaisesOverflowAfterStoringTheByte) {
    chip.stackLimit = 0x20;
    Sp() = 0x1F;
    chip.internalRam[0x30] = 0xA7;
    Load({0xC0, 0x30});
    try {
        chip.Step();
        FAIL() << "no stack overflow";
    } catch (const ExecutionException& e) {
        EXPECT_EQ(e.state, esStackOverflow);
    }
    EXPECT_EQ(chip.internalRam[0x20], 0xA7);
    EXPECT_EQ(Sp(), 0x20);
    EXPECT_EQ(chip.pc, 0x400u);  // the instruction is not finished
    EXPECT_EQ(chip.cycleCount, 0u);
}

TEST_F(Core, CallThatReachesTheLimitOverflowsOnce) {
    chip.stackLimit = 0x20;
    Sp() = 0x1E;
    Load({0x12, 0x05, 0x00});  // LCALL 0x0500: SP 0x1F, 0x20
    EXPECT_THROW(chip.Step(), ExecutionException);
    EXPECT_EQ(Sp(), 0x20);
    EXPECT_EQ(chip.highestSp, 0x20);
}

TEST_F(Core, PopIntoSpLeavesThePoppedValue) {
    Sp() = 0x10;
    chip.internalRam[0x10] = 0x03;
    Load({0xD0, 0x81});  // POP SP
    chip.Step();
    EXPECT_EQ(Sp(), 0x03);
    EXPECT_EQ(chip.lowestSp, 0x03);
}

TEST_F(Core, DivideByZeroKeepsOperandsAndSetsOverflow) {
    Acc() = 0x37;
    chip.sfr[0xF0] = 0;
    Psw() = 0x80;
    Load({0x84});
    chip.Step();
    EXPECT_EQ(Acc(), 0x37);
    EXPECT_EQ(chip.sfr[0xF0], 0);
    EXPECT_EQ(Psw() & 0x84, 0x04);  // CY clear, OV set
}

// DA A adds 0x60 when the adjusted value is above 0x99 or CY is set. The Intel manual tests the
// high nibble instead; the two differ only for non-BCD input such as 0x94 with AC set, where the
// first step gives 0x9A. Here the core follows its own rule.
TEST_F(Core, DecimalAdjust) {
    struct Case {
        uint8_t a, psw, result;
        bool carry;
    } cases[] = {
        {0x9A, 0x00, 0x00, true},   // 0x99 + 0x01 without AC: 0xA0, then 0x100
        {0x94, 0x40, 0xFA, true},   // AC set, non-BCD: 0x9A is above 0x99 (Intel: 0x9A, no carry)
        {0x45, 0x00, 0x45, false},  // valid BCD stays
        {0x0F, 0x00, 0x15, false},
        {0x30, 0x80, 0x90, true},   // carry in forces the high adjustment
        {0xFD, 0x40, 0x63, true},   // the low adjustment wraps past 0xFF: CY
    };
    for (const Case& c : cases) {
        chip.Reset();
        Load({0xD4});
        Acc() = c.a;
        Psw() = c.psw;
        chip.Step();
        EXPECT_EQ(Acc(), c.result) << std::hex << int{c.a};
        EXPECT_EQ((Psw() & 0x80) != 0, c.carry) << std::hex << int{c.a};
    }
}

TEST_F(Core, UndefinedOpcodeIsAFatalError) {
    Load({0xA5});
    try {
        chip.Step();
        FAIL() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.text, "Invalid op-code");
    }
}

TEST_F(Core, DirectAccumulatorGoesThroughTheFamilySfrRules) {
    // MOV 0xE0,#0x42 is a direct write: the SLE accepts ACC; MOV 0x90,#1 (P1) is refused.
    Load({0x75, 0xE0, 0x42, 0x75, 0x90, 0x01});
    chip.Step();
    EXPECT_EQ(Acc(), 0x42);
    try {
        chip.Step();
        FAIL();
    } catch (const ExecutionException& e) {
        EXPECT_EQ(e.state, esInvalidWrite);
    }
    EXPECT_EQ(chip.pc, 0x403u);
}

TEST_F(Core, JbcOnAnSfrBitClearsItOnlyWhenSet) {
    // JBC ACC.3,+2 twice
    Load({0x10, 0xE3, 0x02, 0x10, 0xE3, 0x02});
    Acc() = 0x08;
    chip.Step();
    EXPECT_EQ(Acc(), 0x00);
    EXPECT_EQ(chip.pc, 0x405u);
    chip.pc = 0x403;
    chip.Step();
    EXPECT_EQ(chip.pc, 0x406u);
}

TEST_F(Core, BankSelectedByBitInstructionsTakesEffect) {
    // SETB PSW.3; MOV R0,#0x66; SETB PSW.4; MOV R7,#0x77
    Load({0xD2, 0xD3, 0x78, 0x66, 0xD2, 0xD4, 0x7F, 0x77});
    Steps(4);
    EXPECT_EQ(chip.internalRam[0x08], 0x66);
    EXPECT_EQ(chip.internalRam[0x1F], 0x77);
}

// The bank that the next instruction's registers come from, whether an instruction, the host or
// the view selected it.
TEST_F(Core, EveryWayOfSelectingABankReachesTheNextInstruction) {
    // MOV R0,#11h; MOV PSW,#08h; MOV R1,#22h; (PSW 10h from the host) MOV R2,#33h; PUSH 30h;
    // POP PSW; MOV A,R0; (PSW 00h through the view) MOV A,R1
    Load({0x78, 0x11, 0x75, 0xD0, 0x08, 0x79, 0x22, 0x7A, 0x33, 0xC0, 0x30, 0xD0, 0xD0, 0xE8, 0xE9});
    Sp() = 0x40;
    chip.internalRam[0x30] = 0x18;
    chip.internalRam[0x18] = 0x55;
    chip.internalRam[0x01] = 0x66;
    Steps(3);
    Psw() = 0x10;
    Steps(4);
    EXPECT_EQ(Acc(), 0x55);
    const uint8_t psw = 0;
    ASSERT_TRUE(chip.Write(machine::AddressSpace::Sfr, 0xD0, &psw, 1));
    chip.Step();
    EXPECT_EQ(Acc(), 0x66);
    EXPECT_EQ(chip.internalRam[0x00], 0x11);
    EXPECT_EQ(chip.internalRam[0x09], 0x22);
    EXPECT_EQ(chip.internalRam[0x12], 0x33);
    EXPECT_EQ(chip.pc, 0x40Fu);
}

TEST_F(Core, ParityFollowsTheAccumulatorAfterEveryInstruction) {
    Load({0x74, 0x07, 0x75, 0xD0, 0x00, 0x04});  // MOV A,#7; MOV PSW,#0; INC A
    chip.Step();
    EXPECT_EQ(Psw() & 1, 1);
    chip.Step();
    EXPECT_EQ(Psw() & 1, 1);  // a write of PSW cannot clear the parity of ACC
    chip.Step();
    EXPECT_EQ(Psw() & 1, 1);  // 0x08
}

// A written through the view sets P at once, and the instructions that leave A alone keep it:
// JB PSW.0 after each of them still sees the odd parity of 07h.
TEST_F(Core, ParityOfAViewWriteHoldsAcrossInstructionsThatLeaveAAlone) {
    struct Case {
        const char* what;
        std::vector<uint8_t> instruction;
    } cases[] = {
        {"NOP", {0x00}},
        {"MOV R0,#5", {0x78, 0x05}},
        {"INC R1", {0x09}},
        {"DJNZ R2,+0", {0xDA, 0x00}},
        {"CJNE A,#7,+0", {0xB4, 0x07, 0x00}},
        {"CLR C", {0xC3}},
        {"MOV DPTR,#1234h", {0x90, 0x12, 0x34}},
        {"MOV @R0,A", {0xF6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chip.Reset();
        uint32_t at = 0x400;
        for (uint8_t b : c.instruction) *chip.CodePointer(at++) = b;
        const uint32_t jb = at;
        Load({0x20, 0xD0, 0x02}, jb);  // JB PSW.0,+2
        const uint8_t a = 0x07;
        ASSERT_TRUE(chip.Write(machine::AddressSpace::Sfr, 0xE0, &a, 1));
        EXPECT_EQ(Psw() & 1, 1);
        chip.Step();
        EXPECT_EQ(Psw() & 1, 1);
        chip.Step();
        EXPECT_EQ(chip.pc, jb + 3 + 2);
    }
}

// The last bytes of the ROM: an instruction that ends on its last byte runs; one whose operand
// lies beyond it raises esInvalidRead before it changes anything (CJNE would set CY, A < 10h).
TEST_F(Core, InstructionsAtTheEndOfTheRom) {
    Load({0x74, 0x55}, 0x43FE);  // MOV A,#55h on the ROM's last two bytes
    chip.pc = 0x43FE;
    chip.Step();
    EXPECT_EQ(Acc(), 0x55);
    EXPECT_EQ(chip.pc, 0x4400u);

    chip.Reset();
    Load({0xB4, 0x10}, 0x43FE);  // CJNE A,#10h,rel: rel would be at 0x4400
    chip.pc = 0x43FE;
    EXPECT_EQ(ExecutionStateOf([&] { chip.Step(); }), cardcomm::esInvalidRead);
    EXPECT_EQ(Psw(), 0x00);
    EXPECT_EQ(chip.pc, 0x43FEu);
    EXPECT_EQ(chip.cycleCount, 0u);
}

TEST_F(Core, RelativeJumpsAndAbsoluteJumpsWrapWithinTheCodeSpace) {
    Load({0x80, 0xFE});  // SJMP to itself
    chip.Step();
    EXPECT_EQ(chip.pc, 0x400u);
    Load({0x21, 0x23}, 0x7FE);  // AJMP at the end of a 2 KB page: the page of the next PC
    chip.pc = 0x7FE;
    chip.Step();
    EXPECT_EQ(chip.pc, 0x923u);
}

TEST_F(Core, CyclesComeFromTheFamilyTable) {
    Load({0x00, 0x84, 0x12, 0x05, 0x00});  // NOP, DIV, LCALL
    Steps(3);
    EXPECT_EQ(chip.cycleCount, 3u + 17u + 16u);
}

}  // namespace
