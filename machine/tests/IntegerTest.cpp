/*
 * Runs short P-code programs for integer arithmetic, conversions, comparisons, loads and stores,
 * and checks the bytes they leave in memory or the error text of the run. The arithmetic cases
 * write operands at Vars, push them, apply one operation and pop the result at Vars + 8. They run
 * with overflow checking off, where the wrapped value must stand, and, division by zero aside,
 * again with it on, where an overflow must stop the program at the operation. Operands and the
 * overflow switch are set between Load and Run, because loading resets the machine.
 */
#include "testsupport/MachineTestSupport.h"

using namespace testsupport;

using pcode::AdduwOpcode;
using pcode::Opcode;
using pcode::PCodeInstructionTable;
using namespace machine;

namespace {

// One row for two operands of equal width, words or longs. Operands and result are held in 64 bits
// so that signed and unsigned forms both fit; they are cut to the operand width before use, so
// -32768 and 0x8000 mean the same word.
struct BinaryCase {
    Opcode op;
    bool isLong;
    int64_t left;
    int64_t right;
    int64_t result;  // as pushed (wrapped)
    uint8_t error;   // with overflow checking on; 0 for none
};

class IntegerTest : public MachineTest {
protected:
    // Left and right from memory, the operation, the result to memory.
    std::string RunBinary(const BinaryCase& c, bool check) {
        // Both pushes take three bytes, so the operation is at PC 6 for either width; the error
        // texts expected below depend on that. The operands stay four bytes apart even for words,
        // which keeps one layout for both branches.
        Assembler a;
        if (c.isLong) {
            a.OpW(Opcode::PUELW, Vars).OpW(Opcode::PUELW, Vars + 4).Op(c.op);
            a.OpW(Opcode::POELW, Vars + 8);
        } else {
            a.OpW(Opcode::PUEWW, Vars).OpW(Opcode::PUEWW, Vars + 4).Op(c.op);
            a.OpW(Opcode::POEWW, Vars + 8);
        }
        a.Op(Opcode::EXIT);
        Load(a);
        // Set after Load, since a reset can turn checking back on.
        m.overflowCheck = check;
        if (c.isLong) {
            m.WriteLong(Vars, uint32_t(c.left));
            m.WriteLong(Vars + 4, uint32_t(c.right));
        } else {
            m.WriteWord(Vars, uint16_t(c.left));
            m.WriteWord(Vars + 4, uint16_t(c.right));
        }
        return Run();
    }
};

TEST_F(IntegerTest, BinaryOperationsWrapAndReportOverflowOnlyWhenChecking) {
    // The rows sit on the edges of each range: 256 * 128 = 32768 overflows a word, while -256 *
    // 128 = -32768 just fits. Division truncates toward zero, so -7 / 2 gives -3 with remainder
    // -1. The lowest value divided by -1 differs by width: DIVW wraps without an error, whereas
    // DIVL and MODL report an overflow.
    const BinaryCase cases[] = {
        {Opcode::ADDW, false, 32767, 1, -32768, pcOverflow},
        {Opcode::ADDW, false, -32768, -1, 32767, pcOverflow},
        {Opcode::ADDW, false, 1000, -3000, -2000, 0},
        {AdduwOpcode, false, 0xFFFF, 1, 0, pcOverflow},
        {AdduwOpcode, false, 0x8000, 0x7FFF, 0xFFFF, 0},
        {Opcode::SUBW, false, -32768, 1, 32767, pcOverflow},
        {Opcode::SUBW, false, 0, -32768, -32768, pcOverflow},
        {Opcode::SUBW, false, -1, -32768, 32767, 0},
        {Opcode::MULW, false, 256, 128, -32768, pcOverflow},
        {Opcode::MULW, false, -256, 128, -32768, 0},
        {Opcode::DIVW, false, -7, 2, -3, 0},
        {Opcode::MODW, false, -7, 2, -1, 0},
        {Opcode::DIVW, false, -32768, -1, -32768, 0},
        {Opcode::DIVW, false, 5, 0, 0, pcDivideByZero},
        {Opcode::MODW, false, 5, 0, 0, pcDivideByZero},
        {Opcode::ANDW, false, 0x0FF0, 0x3C3C, 0x0C30, 0},
        {Opcode::ORW, false, 0x0FF0, 0x3C3C, 0x3FFC, 0},
        {Opcode::XORW, false, 0x0FF0, 0x3C3C, 0x33CC, 0},
        {Opcode::ADDL, true, INT32_MAX, 1, INT32_MIN, pcOverflow},
        {Opcode::ADDL, true, -5, 3, -2, 0},
        {Opcode::SUBL, true, INT32_MIN, 1, INT32_MAX, pcOverflow},
        {Opcode::MULL, true, 65536, 32768, INT32_MIN, pcOverflow},
        {Opcode::MULL, true, -65536, 32768, INT32_MIN, 0},
        {Opcode::DIVL, true, -7, 2, -3, 0},
        {Opcode::MODL, true, -7, 2, -1, 0},
        {Opcode::DIVL, true, INT32_MIN, -1, INT32_MIN, pcOverflow},
        {Opcode::MODL, true, INT32_MIN, -1, 0, pcOverflow},
        {Opcode::DIVL, true, 1, 0, 0, pcDivideByZero},
        {Opcode::XORL, true, 0x12345678, -1, int32_t(0xEDCBA987), 0},
    };
    for (const BinaryCase& c : cases) {
        SCOPED_TRACE(PCodeInstructionTable[uint8_t(c.op)].mnemonic + std::string(" ") +
                     std::to_string(c.left) + ", " + std::to_string(c.right));
        // Checking off: the wrapped result stands (division by zero is not an overflow).
        std::string failure = RunBinary(c, false);
        // Division by zero stops the program even with checking off, so there is no stored result
        // to compare and the case ends here.
        if (c.error == pcDivideByZero) {
            EXPECT_EQ(failure, "PCode error 2 at PC=0006");
            continue;
        }
        EXPECT_EQ(failure, "");
        const int64_t result =
            c.isLong ? int64_t(int32_t(Long(Vars + 8))) : int64_t(Word(Vars + 8));
        // Word yields an unsigned value, so a word result is compared as its 16 bits: -3 becomes
        // 0xFFFD. Long results are sign-extended on both sides instead.
        const int64_t expected = c.isLong ? c.result : int64_t(uint16_t(c.result));
        EXPECT_EQ(result, expected);
        // Checking on.
        failure = RunBinary(c, true);
        if (c.error)
            EXPECT_EQ(failure, "PCode error " + std::to_string(c.error) + " at PC=0006");
        else
            EXPECT_EQ(failure, "");
    }
}

// Sizes are in bytes (1, 2 or 4) and choose the push, the pop and the width of the memory access;
// they differ for conversions. The value in out is the wrapped one, expected whenever no error is
// raised.
struct UnaryCase {
    Opcode op;
    int inSize;
    int64_t in;
    int outSize;
    int64_t out;
    bool overflow;
};

TEST_F(IntegerTest, UnaryOperationsAndConversions) {
    // CVTWC keeps the low byte and accepts negative words: -1 gives 255 and -256 gives 0 without
    // an error, but 256 overflows. CVTCW treats its byte as unsigned, so 200 stays 200.
    const UnaryCase cases[] = {
        {Opcode::NEGW, 2, -32768, 2, -32768, true},
        {Opcode::NEGW, 2, 5, 2, -5, false},
        {Opcode::ABSW, 2, -32768, 2, -32768, true},
        {Opcode::ABSW, 2, -9, 2, 9, false},
        {Opcode::ABSW, 2, 9, 2, 9, false},
        {Opcode::NEGL, 4, INT32_MIN, 4, INT32_MIN, true},
        {Opcode::ABSL, 4, -70000, 4, 70000, false},
        {Opcode::INCW, 2, 32767, 2, -32768, true},
        {Opcode::INCL, 4, INT32_MAX, 4, INT32_MIN, true},
        {Opcode::INCL, 4, -1, 4, 0, false},
        {Opcode::NOTW, 2, 0x00FF, 2, 0xFF00, false},
        {Opcode::NOTL, 4, 0, 4, -1, false},
        {Opcode::CVTCW, 1, 200, 2, 200, false},
        {Opcode::CVTWC, 2, -1, 1, 255, false},
        {Opcode::CVTWC, 2, -256, 1, 0, false},
        {Opcode::CVTWC, 2, 256, 1, 0, true},
        {Opcode::CVTWL, 2, -2, 4, -2, false},
        {Opcode::CVTLW, 4, 32768, 2, -32768, true},
        {Opcode::CVTLW, 4, -32768, 2, -32768, false},
    };
    auto push = [](Assembler& a, int size, uint16_t at) {
        a.OpW(size == 1 ? Opcode::PUECW : size == 2 ? Opcode::PUEWW : Opcode::PUELW, at);
    };
    auto pop = [](Assembler& a, int size, uint16_t at) {
        a.OpW(size == 1 ? Opcode::POECW : size == 2 ? Opcode::POEWW : Opcode::POELW, at);
    };
    for (const UnaryCase& c : cases) {
        SCOPED_TRACE(PCodeInstructionTable[uint8_t(c.op)].mnemonic + std::string(" ") +
                     std::to_string(c.in));
        for (bool check : {false, true}) {
            Assembler a;
            push(a, c.inSize, Vars);
            a.Op(c.op);
            pop(a, c.outSize, Vars + 8);
            a.Op(Opcode::EXIT);
            Load(a);
            m.overflowCheck = check;
            // Clears all four bytes first, so that a shorter operand has no leftovers beside it.
            m.WriteLong(Vars, 0);
            if (c.inSize == 1) m.WriteByte(Vars, uint8_t(c.in));
            if (c.inSize == 2) m.WriteWord(Vars, uint16_t(c.in));
            if (c.inSize == 4) m.WriteLong(Vars, uint32_t(c.in));
            const std::string failure = Run();
            // The single three-byte push puts the operation at PC 3. An overflowing row has no
            // result when checked; its wrapped value is compared in the unchecked pass.
            if (check && c.overflow) {
                EXPECT_EQ(failure, "PCode error 10 at PC=0003");
                continue;
            }
            ASSERT_EQ(failure, "");
            // The mask cuts the sign-extended expectation to the stored size: -32768 as a word
            // becomes 0x8000.
            const uint32_t mask = c.outSize == 1 ? 0xFF : c.outSize == 2 ? 0xFFFF : 0xFFFFFFFF;
            const uint32_t got = c.outSize == 1   ? m.ReadByte(Vars + 8)
                                 : c.outSize == 2 ? Word(Vars + 8)
                                                  : Long(Vars + 8);
            EXPECT_EQ(got, uint32_t(c.out) & mask);
        }
    }
}

TEST_F(IntegerTest, ComparisonLeavesResultAndZeroForTheWordJumps) {
    // COMPL of 5 and 7 leaves -1 and 0; JLTWB after it jumps.
    Assembler a;
    a.Long(Vars, 5).Long(Vars + 4, 7);
    a.OpW(Opcode::PUELW, Vars).OpW(Opcode::PUELW, Vars + 4).Op(Opcode::COMPL);
    // DUP copies the four result bytes, so the store uses up the copy and the jump still finds the
    // original pair.
    a.Op(Opcode::DUP, 4).OpW(Opcode::POELW, Vars + 8);
    a.Jump(Opcode::JLTWB, "less").Op(Opcode::EXIT);
    a.Label("less").Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars + 12).Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    // Read as a little-endian long, this is the word 0 at Vars + 8 and -1 at Vars + 10.
    EXPECT_EQ(Long(Vars + 8), 0xFFFF0000u);
    EXPECT_EQ(Word(Vars + 12), 1);
}

TEST_F(IntegerTest, LoadsStoresAndAddressPushes) {
    Assembler a;
    a.Op(Opcode::PUCCB, 0xAB).OpW(Opcode::POECW, Vars);          // byte constant
    a.Op(Opcode::PUCWB, 0xFE).OpW(Opcode::POEWW, Vars + 2);      // sign-extended: -2
    a.Op(Opcode::PUCWC, 0xFE).OpW(Opcode::POEWW, Vars + 4);      // 254
    // POINW: the address on top, the word below it; both removed.
    a.OpW(Opcode::PUCWW, 0x1234).OpW(Opcode::PUCWW, Vars + 6).Op(Opcode::POINW);
    // PUINW replaces the address on top with the word stored there, so this reads back what POINW
    // has just written.
    a.OpW(Opcode::PUCWW, Vars + 6).Op(Opcode::PUINW).OpW(Opcode::POEWW, Vars + 8);
    // PUSAB 4 pushes the address of the fourth byte below the top.
    a.Op(Opcode::ADDSP, 6).Op(Opcode::PUSAB, 4).OpW(Opcode::POEWW, Vars + 10);
    // Gives back the six bytes reserved above; without this the next PUSAB would not see an empty
    // stack.
    a.Op(Opcode::ADDSP, uint8_t(-6));
    a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars + 12);  // SP at the end: 0
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(m.ReadByte(Vars), 0xAB);
    EXPECT_EQ(Word(Vars + 2), 0xFFFE);
    EXPECT_EQ(Word(Vars + 4), 254);
    EXPECT_EQ(Word(Vars + 6), 0x1234);
    EXPECT_EQ(Word(Vars + 8), 0x1234);
    // Every earlier push was popped again, so ADDSP 6 raises SP from 0 to 6, and 6 - 4 = 2.
    EXPECT_EQ(Word(Vars + 10), 2);
    EXPECT_EQ(Word(Vars + 12), 0);
}

TEST_F(IntegerTest, RamAddressedInstructionsAreNotPartOfTheTerminal) {
    for (Opcode op : {Opcode::PURCB, Opcode::PURWB, Opcode::PURLB, Opcode::PORCB, Opcode::PORWB,
                      Opcode::PORLB}) {
        Assembler a;
        // The push takes two bytes, so the rejected instruction is at PC 2.
        a.Op(Opcode::PUCWB, 1).Op(op, 0x10).Op(Opcode::EXIT);
        Load(a);
        EXPECT_EQ(Run(), "PCode error 3 at PC=0002");
    }
}

TEST_F(IntegerTest, RandYieldsFourGeneratorBytes) {
    Assembler a;
    a.Op(Opcode::RAND).OpW(Opcode::POELW, Vars).Op(Opcode::RAND).OpW(Opcode::POELW, Vars + 4);
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    // Holds only while the random source in force keeps changing its bytes; one that repeats the
    // same four bytes on each call would fail here.
    EXPECT_NE(Long(Vars), Long(Vars + 4));
}

}  // namespace
