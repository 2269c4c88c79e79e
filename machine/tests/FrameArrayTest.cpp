/*
 * Runs small assembled programs on the virtual machine and checks calls, frames, jumps and array
 * instructions by their results in memory and by the error text. A test builds code with the
 * Assembler, loads it, writes any array descriptor into memory and then runs it. That order
 * matters, because loading sets the memory up afresh. Expected error addresses are code offsets,
 * so a change to a program's instructions before the failing one moves them.
 */
#include "testsupport/MachineTestSupport.h"

using namespace testsupport;

using pcode::Opcode;
using pcode::PCodeInstructionTable;
using namespace machine;

namespace {

using FrameArrayTest = MachineTest;

TEST_F(FrameArrayTest, RecursionThroughNestedFrames) {
    // main calls fact(7); fact(n) = n <= 1 ? 1 : n * fact(n - 1). The caller reserves the result
    // slot (FP-10 in the callee) and pushes the argument (FP-8).
    Assembler a;
    // EXIT is where main would return to if its LEAVE did not already end the program.
    a.JumpTo(Opcode::CALL, "main").Op(Opcode::EXIT);
    a.Label("main").Op(Opcode::ENTER, 2);
    // ADDSP 2 makes room for the result before the argument 7 is pushed. After the call, ADDSP -2
    // drops the argument and leaves the result on top for the store.
    a.Op(Opcode::ADDSP, 2).Op(Opcode::PUCWB, 7).JumpTo(Opcode::CALL, "fact");
    a.Op(Opcode::ADDSP, uint8_t(-2)).OpW(Opcode::POEWW, Vars);
    a.Op(Opcode::LEAVE);  // main's frame saved FP 0: the program ends here
    // Between the argument at FP-8 and FP lie three words: the return address, the saved FP and
    // the frame's end.
    a.Label("fact").Op(Opcode::ENTER, 0);
    a.Op(Opcode::PUFWF8).Op(Opcode::PUCWB, 1).Jump(Opcode::JGTWB, "recurse");
    // The base case for n <= 1 writes 1 into the caller's result slot at FP-10.
    a.Op(Opcode::PUCWB, 1).Op(Opcode::POFWB, uint8_t(-10)).Op(Opcode::LEAVE);
    a.Label("recurse");
    a.Op(Opcode::ADDSP, 2).Op(Opcode::PUFWF8).Op(Opcode::PUCWB, -1).Op(Opcode::ADDW);
    a.JumpTo(Opcode::CALL, "fact").Op(Opcode::ADDSP, uint8_t(-2));
    // fact(n - 1) is on top of the stack; n is pushed again from FP-8 and multiplied in. POFWF6
    // stores at FP-10, as 0xF6 is -10 in a signed byte.
    a.Op(Opcode::PUFWB, uint8_t(-8)).Op(Opcode::MULW).Op(Opcode::POFWF6).Op(Opcode::LEAVE);
    Load(a);
    ASSERT_EQ(Run(), "");
    // 7! = 5040 fits a signed word; 8! = 40320 would not.
    EXPECT_EQ(Word(Vars), 5040);
    EXPECT_EQ(m.executionState.load(), msEnded);
}

TEST_F(FrameArrayTest, GoSubReturnsAndReturnWithoutGoSub) {
    Assembler a;
    a.JumpTo(Opcode::CALL, "main").Op(Opcode::EXIT);
    a.Label("main").Op(Opcode::ENTER, 0);
    // Each call leaves a return address above main's frame, which RETURN in sub takes off again.
    // Vars counts the two visits.
    a.JumpTo(Opcode::CALL, "sub").JumpTo(Opcode::CALL, "sub");
    a.Op(Opcode::RETURN);  // nothing above the locals: no GoSub to return from
    a.Label("sub").OpW(Opcode::PUEWW, Vars).Op(Opcode::INCW).OpW(Opcode::POEWW, Vars);
    a.Op(Opcode::RETURN);
    Load(a);
    // CALL and EXIT fill 0 to 3, ENTER 4 and 5, and the two calls 6 to 11, so main's own RETURN
    // lies at 000C.
    EXPECT_EQ(Run(), "PCode error 6 at PC=000C");
    EXPECT_EQ(Word(Vars), 2);
}

TEST_F(FrameArrayTest, JumpsAndLoop) {
    struct Case {
        Opcode op;
        int16_t step, counter, limit;
        bool jumps;
    };
    // LOOP goes on while the counter has not passed the limit in the step's direction: with step
    // -1, 3 against 3 jumps and 2 does not; with step 1, 4 does not. The pairs with -1 show that
    // comparisons are signed.
    const Case cases[] = {
        {Opcode::LOOP, -1, 3, 3, true},  {Opcode::LOOP, -1, 2, 3, false},
        {Opcode::LOOP, 1, 3, 3, true},   {Opcode::LOOP, 1, 4, 3, false},
        {Opcode::JEQWB, 0, 3, 3, true},  {Opcode::JNEWB, 0, 3, 3, false},
        {Opcode::JLEWB, 0, -1, 0, true}, {Opcode::JGTWB, 0, -1, 0, false},
        {Opcode::JGEWB, 0, 0, 0, true},  {Opcode::JLTWB, 0, 1, -1, false},
    };
    for (const Case& c : cases) {
        Assembler a;
        a.OpW(Opcode::PUCWW, uint16_t(c.counter)).OpW(Opcode::PUCWW, uint16_t(c.limit));
        // The step is an operand of LOOP alone and lies above the limit.
        if (c.op == Opcode::LOOP) a.OpW(Opcode::PUCWW, uint16_t(c.step));
        a.Jump(c.op, "taken").Op(Opcode::EXIT);
        a.Label("taken").Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
        Load(a);
        ASSERT_EQ(Run(), "");
        // A jump not taken reaches EXIT and leaves Vars at the 0 it has after loading.
        EXPECT_EQ(Word(Vars), c.jumps ? 1 : 0)
            << PCodeInstructionTable[uint8_t(c.op)].mnemonic << " " << c.counter << " " << c.limit;
        // The operands are popped whether or not the jump is taken.
        EXPECT_EQ(m.sp, 0);
    }
    // JUMPB -2 is a jump to itself, 0 to the next instruction.
    Assembler a;
    // The distance counts from the end of the two-byte instruction. JZRWB pops the 0 and skips the
    // JUMPB -2, which would loop for ever if it ran.
    a.Op(Opcode::JUMPB, 0).Op(Opcode::PUCWB, 0).Jump(Opcode::JZRWB, "end");
    a.Op(Opcode::JUMPB, uint8_t(-2));
    a.Label("end").Op(Opcode::EXIT);
    Load(a);
    EXPECT_EQ(Run(), "");
}

TEST_F(FrameArrayTest, InlineDataAndTheErrorInstruction) {
    Assembler a;
    a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
    a.Label("f").Op(Opcode::ENTER, 4);
    // FDATA copies its inline bytes into the frame: offset 1, count 2, then the data. Execution
    // must resume behind them, at the PUFWB, which reads the word back high byte first.
    a.Op(Opcode::FDATA, 1).Byte(2).Byte(0xAB).Byte(0xCD);
    a.Op(Opcode::PUFWB, 1).OpW(Opcode::POEWW, Vars);
    a.Op(Opcode::ERROR, pcBadBounds);
    Load(a);
    EXPECT_EQ(Run(), "PCode error 8 at PC=0010");
    EXPECT_EQ(Word(Vars), 0xABCD);
}

TEST_F(FrameArrayTest, LeaveWithoutAFrameFailsOnTheWrappedStackPointer) {
    // SP := FP - 2 wraps to 0xFFFE, far above the stack limit, so popping the saved FP fails.
    Assembler a;
    a.Op(Opcode::LEAVE);
    Load(a);
    EXPECT_EQ(Run(), "PCode error 1 at PC=0000");
    // The failed LEAVE leaves SP at its wrapped value, 0 - 2 = 0xFFFE.
    EXPECT_EQ(m.sp, 0xFFFE);
}

// A descriptor holds the data address (word), the element size (byte), the dimension count with
// bit 0x80 marking a dynamic array (byte), then one Long for each dimension with the lower bound
// in the high half and the upper in the low half.
class ArrayTest : public MachineTest {
protected:
    static constexpr uint16_t Descriptor = Vars + 0x40;  // 2 dimensions
    static constexpr uint16_t Static = Vars + 0x60;      // static data after its size word

    // A static 2 x 3 Integer array with bounds 1..2, 1..3.
    void StaticArray() {
        m.WriteWord(Descriptor, Static);
        m.WriteByte(Descriptor + 2, 2);
        m.WriteByte(Descriptor + 3, 2);
        m.WriteLong(Descriptor + 4, 0x00010002);
        m.WriteLong(Descriptor + 8, 0x00010003);
        // 2 x 3 elements of 2 bytes make 12. The fill below has no zero byte, so erasing is
        // visible in each of them.
        m.WriteWord(Static - 2, 12);
        for (uint16_t i = 0; i < 12; ++i) m.WriteByte(Static + i, uint8_t(i + 1));
    }
    // CHKDIM at offset 0009 leaves the descriptor's address for ARRAY at 000B, which replaces the
    // operands with the element's address. That address, not the element's value, is stored at
    // Vars.
    Assembler Element(int16_t i, int16_t j) {
        Assembler a;
        a.OpW(Opcode::PUCWW, uint16_t(i)).OpW(Opcode::PUCWW, uint16_t(j));
        a.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::CHKDIM, 2).Op(Opcode::ARRAY);
        a.OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
        return a;
    }
};

TEST_F(ArrayTest, StaticElementsBoundsAndErase) {
    struct Case {
        int16_t i, j;
        int offset;  // -1: bad subscript
    };
    // The first subscript varies fastest: the offset is ((i - 1) + (j - 1) * 2) * 2, so (2, 3)
    // gives (1 + 4) * 2 = 10, the last element.
    for (const Case& c : {Case{2, 1, 2}, Case{1, 2, 4}, Case{2, 3, 10}, Case{0, 1, -1},
                          Case{1, 4, -1}, Case{3, 3, -1}}) {
        Load(Element(c.i, c.j));
        StaticArray();
        const std::string failure = Run();
        if (c.offset < 0) {
            EXPECT_EQ(failure, "PCode error 7 at PC=000B") << c.i << "," << c.j;
        } else {
            EXPECT_EQ(failure, "");
            EXPECT_EQ(Word(Vars), Static + c.offset) << c.i << "," << c.j;
        }
    }
    // Bounds, a wrong dimension count, and FREEA zeroing a static array's data.
    Assembler a;
    a.Op(Opcode::PUCCB, 2).OpW(Opcode::PUCWW, Descriptor).Op(Opcode::UBOUND);
    a.OpW(Opcode::POEWW, Vars);
    a.Op(Opcode::PUCCB, 1).OpW(Opcode::PUCWW, Descriptor).Op(Opcode::LBOUND);
    a.OpW(Opcode::POEWW, Vars + 2);
    a.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::FREEA);
    a.Op(Opcode::PUCCB, 3).OpW(Opcode::PUCWW, Descriptor).Op(Opcode::LBOUND);
    a.Op(Opcode::EXIT);
    Load(a);
    StaticArray();
    EXPECT_EQ(Run(), "PCode error 12 at PC=001B");
    EXPECT_EQ(Word(Vars), 3);
    EXPECT_EQ(Word(Vars + 2), 1);
    EXPECT_EQ(Text(Static, 12), std::string(12, '\0'));
    // A static array keeps its data address after the erase, unlike the dynamic one below, whose
    // address becomes 0.
    EXPECT_EQ(Word(Descriptor), Static);

    Load(Element(1, 1).Op(Opcode::NOP));
    StaticArray();
    // The descriptor now claims three dimensions where CHKDIM expects two, so the run stops before
    // ARRAY.
    m.WriteByte(Descriptor + 3, 3);
    EXPECT_EQ(Run(), "PCode error 12 at PC=0009");
    Load(Element(1, 1));
    StaticArray();
    // Without its dynamic bit the count is 0, which makes the descriptor itself invalid.
    m.WriteByte(Descriptor + 3, 0x80);
    EXPECT_EQ(Run(), "Invalid array descriptor at address 1140 (nDims = 00)");
}

TEST_F(ArrayTest, BoundaDecodesItsDescriptorBeforeRefusing) {
    Assembler a;
    a.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::BOUNDA).Op(Opcode::EXIT);
    Load(a);
    StaticArray();
    EXPECT_EQ(Run(), "PCode error 3 at PC=0003");
    EXPECT_EQ(m.sp, 0);  // the descriptor address was taken
    Load(a);
    StaticArray();
    m.WriteByte(Descriptor + 3, 0x80);
    EXPECT_EQ(Run(), "Invalid array descriptor at address 1140 (nDims = 00)");
}

TEST_F(ArrayTest, DynamicAllocationAndRelease) {
    // DIM Longs(0 TO 9, 5 TO 6); element (9, 6) is the last of 20; erase; access again.
    Assembler a;
    // ALLOCA takes a lower and an upper bound for each dimension, first dimension first, and then
    // the descriptor.
    a.OpW(Opcode::PUCWW, 0).OpW(Opcode::PUCWW, 9).OpW(Opcode::PUCWW, 5).OpW(Opcode::PUCWW, 6);
    a.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::ALLOCA);
    a.OpW(Opcode::PUCWW, 9).OpW(Opcode::PUCWW, 6).OpW(Opcode::PUCWW, Descriptor);
    a.Op(Opcode::ARRAY).OpW(Opcode::POEWW, Vars);
    a.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::FREEA);
    a.OpW(Opcode::PUCWW, 9).OpW(Opcode::PUCWW, 6).OpW(Opcode::PUCWW, Descriptor);
    a.Op(Opcode::ARRAY).Op(Opcode::EXIT);
    Load(a);
    m.WriteByte(Descriptor + 2, 4);
    m.WriteByte(Descriptor + 3, 0x82);
    // The second ARRAY at 002A fails because FREEA has set the data address to 0.
    EXPECT_EQ(Run(), "PCode error 17 at PC=002A");
    // The index is 9 + (6 - 5) * 10 = 19, at 4 bytes each, behind the block's 2-byte size word.
    EXPECT_EQ(Word(Vars), RamHeap + 2 + 19 * 4);
    EXPECT_EQ(Word(Descriptor), 0);
    // Bit 0x8000 marks a free block and the rest is its size, so the heap is one free block of
    // 0x0FFE bytes again.
    EXPECT_EQ(Word(RamHeap), 0x8FFE);  // the block went back to the heap

    struct Case {
        uint16_t l1, u1, l2, u2;
        uint8_t flags;
        uint8_t error;
    };
    // The first case asks for 100 * 100 * 4 = 40000 bytes, the second has an upper bound below its
    // lower one, and the third lacks the dynamic bit. Each stops at ALLOCA, behind five 3-byte
    // pushes.
    for (const Case& c : {Case{0, 99, 0, 99, 0x82, pcArrayTooBig},
                          Case{5, 4, 0, 1, 0x82, pcBadBounds},
                          Case{0, 1, 0, 1, 0x02, pcArrayNotDynamic}}) {
        Assembler b;
        b.OpW(Opcode::PUCWW, c.l1).OpW(Opcode::PUCWW, c.u1);
        b.OpW(Opcode::PUCWW, c.l2).OpW(Opcode::PUCWW, c.u2);
        b.OpW(Opcode::PUCWW, Descriptor).Op(Opcode::ALLOCA).Op(Opcode::EXIT);
        Load(b);
        m.WriteByte(Descriptor + 2, 4);
        m.WriteByte(Descriptor + 3, c.flags);
        EXPECT_EQ(Run(), "PCode error " + std::to_string(c.error) + " at PC=000F");
    }
}

TEST_F(ArrayTest, StringArraysReleaseTheirElements) {
    const uint16_t D = Descriptor;
    Assembler a;
    a.Data(Vars + 0x80, "xyz");
    a.OpW(Opcode::PUCWW, 1).OpW(Opcode::PUCWW, 3).OpW(Opcode::PUCWW, D).Op(Opcode::ALLOCA);
    // Element 2 stays unset, so the release also meets an empty string.
    for (int16_t i : {1, 3}) {
        // 0xFFFF stands where a length would be in the destination's reference; the address above
        // it is the one ARRAY computes.
        a.PushRef(3, Vars + 0x80).OpW(Opcode::PUCWW, 0xFFFF);
        a.OpW(Opcode::PUCWW, uint16_t(i)).OpW(Opcode::PUCWW, D).Op(Opcode::ARRAY);
        a.Op(Opcode::COPY_S);
    }
    a.OpW(Opcode::PUCWW, D).Op(Opcode::FREEA_S);
    a.OpW(Opcode::PUCWW, D).Op(Opcode::FREEA_S);  // erased already: nothing
    a.Op(Opcode::EXIT);
    Load(a);
    m.WriteByte(D + 2, 2);
    m.WriteByte(D + 3, 0x81);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(D), 0);
    // The heap is whole again only if FREEA_S released both strings as well as the array's own
    // block.
    EXPECT_EQ(Word(RamHeap), 0x8FFE);
}

}  // namespace
