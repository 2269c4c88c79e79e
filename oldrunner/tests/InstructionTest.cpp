// The instruction set, one table per family. Each case is a fixture program that ends with EXIT;
// its expected outcome is the stack (from address 0 to SP, big-endian) or the P-code error left
// unhandled. Singles are written as their IEEE bits (worked out with python3's struct module).
#include "Harness.h"

namespace oldrunner::test {
namespace {

// One program of a table, without its closing EXIT, which RunCases adds. The stack text is
// compared only when error is 0, so error cases leave it empty.
struct Case {
    const char* name;
    const char* code;
    const char* stack;  // expected stack bytes in hex when no error
    int error;          // expected P-code error, 0 for a normal end, -1 for a fatal error
};

// Loads every program into a new machine, so memory, the stack and the SYSTEM 0x4D setting do not
// carry over between cases. A fixture that yields no machine ends the whole table, because
// ASSERT_TRUE returns from this function.
void RunCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // Puts the case name into failures reported from the shared helpers, whose own line
        // numbers would not tell which program failed.
        SCOPED_TRACE(c.name);
        // EXIT needs the line break in front of it because the case text ends without one.
        auto machine = LoadFixture(std::string(c.code) + "\nEXIT");
        ASSERT_TRUE(machine);
        // A fatal error leaves RunFixture as an exception, so there is no step result to compare
        // and the case ends here.
        if (c.error < 0) {  // an internal inconsistency: the runner's fatal exit
            EXPECT_THROW(RunFixture(*machine), FatalError);
            continue;
        }
        // The machine goes in by reference and its stack is read inside ExpectOutcome, after the
        // run, whatever order the arguments are evaluated in.
        ExpectOutcome(*machine, RunFixture(*machine), c.error, c.stack);
    }
}

// Overflow checking is off after SYSTEM 0x4D.
TEST(OldInstructions, WordArithmetic) {
    // The left operand is pushed first: 5 then 7 with SUBW gives -2, or FFFE. Error 10 is overflow
    // and 2 is division by zero. Division truncates toward zero, so -7 / 2 is -3 with remainder
    // -1. The lowest value is the odd one: NEGW and division by -1 report overflow, but ABSW
    // leaves 0x8000 as it is and MODW gives 0, even with checking on.
    RunCases({
        {"ADDW overflow", "PUCWW 32767\nPUCWB 1\nADDW", "", 10},
        {"ADDW wraps unchecked", "SYSTEM 0x4D\nPUCWW 32767\nPUCWB 1\nADDW", "8000", 0},
        {"ADDW negative", "PUCWB -5\nPUCWB 3\nADDW", "FFFE", 0},
        {"ADDW both negative overflow", "PUCWW -32768\nPUCWB -1\nADDW", "", 10},
        {"SUBW", "PUCWB 5\nPUCWB 7\nSUBW", "FFFE", 0},
        {"SUBW overflow", "PUCWW -32768\nPUCWB 1\nSUBW", "", 10},
        {"SUBW positive minus negative", "PUCWW 32767\nPUCWB -1\nSUBW", "", 10},
        {"MULW", "PUCWW 300\nPUCWB -2\nMULW", "FDA8", 0},
        {"MULW overflow", "PUCWW 200\nPUCWW 200\nMULW", "", 10},
        {"MULW -1 x -32768", "PUCWB -1\nPUCWW -32768\nMULW", "", 10},
        {"DIVW truncates", "PUCWB -7\nPUCWB 2\nDIVW", "FFFD", 0},
        {"MODW sign of x", "PUCWB -7\nPUCWB 2\nMODW", "FFFF", 0},
        {"DIVW by zero", "PUCWB 1\nPUCWB 0\nDIVW", "", 2},
        {"MODW by zero", "PUCWB 1\nPUCWB 0\nMODW", "", 2},
        {"DIVW -32768 / -1", "PUCWW -32768\nPUCWB -1\nDIVW", "", 10},
        {"DIVW -32768 / -1 unchecked", "SYSTEM 0x4D\nPUCWW -32768\nPUCWB -1\nDIVW", "8000", 0},
        {"MODW -32768 % -1", "PUCWW -32768\nPUCWB -1\nMODW", "0000", 0},
        {"ANDW ORW XORW", "PUCWW 0x0FF0\nPUCWW 0x3C3C\nANDW\nPUCWW 0x0FF0\nPUCWW 0x3C3C\nORW\n"
                          "PUCWW 0x0FF0\nPUCWW 0x3C3C\nXORW", "0C303FFC33CC", 0},
        {"NEGW", "PUCWB 5\nNEGW", "FFFB", 0},
        {"NEGW 0x8000", "PUCWW 0x8000\nNEGW", "", 10},
        {"ABSW", "PUCWB -9\nABSW\nPUCWW 0x8000\nABSW", "00098000", 0},
        {"INCW", "PUCWB -1\nINCW", "0000", 0},
        {"INCW overflow", "PUCWW 0x7FFF\nINCW", "", 10},
        {"NOTW", "PUCWW 0x00FF\nNOTW", "FF00", 0},
    });
}

// A long is pushed as two words, high word first, so 0x0001 and 0xFFFF make 0x0001FFFF, and adding
// 1 gives 00020000. A negative long needs -1 as its high word: 1000 times -1000 is -1000000, or
// FFF0BDC0. COMPL leaves two words, the sign of the comparison and a 0, which a two-operand jump
// such as JLTWB can then test.
TEST(OldInstructions, LongArithmetic) {
    RunCases({
        {"ADDL", "PUCWW 0x0001\nPUCWW 0xFFFF\nPUCWB 0\nPUCWB 1\nADDL", "00020000", 0},
        {"ADDL overflow", "PUCWW 0x7FFF\nPUCWW 0xFFFF\nPUCWB 0\nPUCWB 1\nADDL", "", 10},
        {"SUBL", "PUCWB 0\nPUCWB 1\nPUCWB 0\nPUCWB 2\nSUBL", "FFFFFFFF", 0},
        {"MULL overflow", "PUCWB 1\nPUCWB 0\nPUCWB 1\nPUCWB 0\nMULL", "", 10},
        {"MULL", "PUCWB 0\nPUCWW 1000\nPUCWB -1\nPUCWW -1000\nMULL", "FFF0BDC0", 0},
        {"DIVL", "PUCWB -1\nPUCWB -7\nPUCWB 0\nPUCWB 2\nDIVL", "FFFFFFFD", 0},
        {"MODL", "PUCWB -1\nPUCWB -7\nPUCWB 0\nPUCWB 2\nMODL", "FFFFFFFF", 0},
        {"DIVL by zero", "PUCWB 0\nPUCWB 7\nPUCWB 0\nPUCWB 0\nDIVL", "", 2},
        {"DIVL lowest / -1", "PUCWW 0x8000\nPUCWB 0\nPUCWB -1\nPUCWB -1\nDIVL", "", 10},
        {"DIVL lowest / -1 unchecked", "SYSTEM 0x4D\nPUCWW 0x8000\nPUCWB 0\nPUCWB -1\nPUCWB -1\nDIVL",
         "80000000", 0},
        {"MODL lowest % -1", "PUCWW 0x8000\nPUCWB 0\nPUCWB -1\nPUCWB -1\nMODL", "00000000", 0},
        {"NEGL lowest", "PUCWW 0x8000\nPUCWB 0\nNEGL", "", 10},
        {"ABSL lowest stays", "PUCWW 0x8000\nPUCWB 0\nABSL", "80000000", 0},
        {"INCL overflow", "PUCWW 0x7FFF\nPUCWB -1\nINCL", "", 10},
        {"XORL NOTL", "PUCWB 0\nPUCWB -1\nNOTL", "FFFF0000", 0},
        {"COMPL", "PUCWB 0\nPUCWB 1\nPUCWB 0\nPUCWB 2\nCOMPL", "FFFF0000", 0},
        {"COMPL equal", "PUCWB -1\nPUCWB -1\nPUCWB -1\nPUCWB -1\nCOMPL", "00000000", 0},
    });
}

// CVTWC takes -256 to 255 and keeps the low byte, so -256 (0xFF00) becomes 00 while 256 and -257
// overflow. Singles are cut toward zero: 2.9 gives 2 and -2.9 gives -2. Unchecked, the low bits
// remain: 40000 is 9C40, and 1e30 gives 0 because the lowest 32 bits of that single's integer
// value are all zero. Infinity is error 9, not an overflow.
TEST(OldInstructions, Conversions) {
    RunCases({
        {"CVTCW", "PUCCB 0xFF\nCVTCW", "00FF", 0},
        {"CVTWC -256", "PUCWW -256\nCVTWC", "00", 0},
        {"CVTWC 255", "PUCWW 255\nCVTWC", "FF", 0},
        {"CVTWC 256", "PUCWW 256\nCVTWC", "", 10},
        {"CVTWC -257", "PUCWW -257\nCVTWC", "", 10},
        {"CVTWL", "PUCWB -2\nCVTWL", "FFFFFFFE", 0},
        {"CVTLW", "PUCWB -1\nPUCWW -32768\nCVTLW", "8000", 0},
        {"CVTLW 32768", "PUCWB 0\nPUCWW 0x8000\nCVTLW", "", 10},
        {"CVTRW 2.9", "PUCWW 0x4039\nPUCWW 0x999A\nCVTRW", "0002", 0},
        {"CVTRW -2.9", "PUCWW 0xC039\nPUCWW 0x999A\nCVTRW", "FFFE", 0},
        {"CVTRW 40000", "PUCWW 0x471C\nPUCWW 0x4000\nCVTRW", "", 10},
        {"CVTRW 40000 unchecked", "SYSTEM 0x4D\nPUCWW 0x471C\nPUCWW 0x4000\nCVTRW", "9C40", 0},
        {"CVTRL 3e9", "PUCWW 0x4F32\nPUCWW 0xD05E\nCVTRL", "", 10},
        {"CVTRL 3e9 unchecked", "SYSTEM 0x4D\nPUCWW 0x4F32\nPUCWW 0xD05E\nCVTRL", "B2D05E00", 0},
        {"CVTRL 1e30 unchecked", "SYSTEM 0x4D\nPUCWW 0x7149\nPUCWW 0xF2CA\nCVTRL", "00000000", 0},
        {"CVTRW infinity", "PUCWW 0x7F80\nPUCWB 0\nCVTRW", "", 9},
        {"CVTWR", "PUCWB -4\nCVTWR", "C0800000", 0},
        {"CVTLR", "PUCWB 0\nPUCWB 2\nCVTLR", "40000000", 0},
    });
}

// Each single takes two pushes, high word first: 0x3FC00000 is 1.5 and 0x40100000 is 2.25, so ADDR
// gives 3.75, or 40700000. Operands are tested and results are not: the largest single squared
// leaves infinity on the stack without an error, while NEGR on an infinity gives error 9. COMPR
// must order by value: -1 is above -2 although its bit pattern is the smaller one.
TEST(OldInstructions, Singles) {
    RunCases({
        {"ADDR", "PUCWW 0x3FC0\nPUCWB 0\nPUCWW 0x4010\nPUCWB 0\nADDR", "40700000", 0},
        {"SUBR", "PUCWW 0x3FC0\nPUCWB 0\nPUCWW 0x4010\nPUCWB 0\nSUBR", "BF400000", 0},
        {"MULR", "PUCWW 0x3FC0\nPUCWB 0\nPUCWW 0x4000\nPUCWB 0\nMULR", "40400000", 0},
        {"DIVR", "PUCWW 0x3F80\nPUCWB 0\nPUCWW 0x4000\nPUCWB 0\nDIVR", "3F000000", 0},
        {"DIVR by zero", "PUCWW 0x3F80\nPUCWB 0\nPUCWB 0\nPUCWB 0\nDIVR", "", 2},
        {"ADDR NaN", "PUCWW 0x7FC0\nPUCWB 0\nPUCWW 0x3F80\nPUCWB 0\nADDR", "", 9},
        {"overflow to infinity is caught when used",
         "PUCWW 0x7F7F\nPUCWB -1\nPUCWW 0x7F7F\nPUCWB -1\nMULR", "7F800000", 0},
        {"NEGR", "PUCWW 0x3F80\nPUCWB 0\nNEGR", "BF800000", 0},
        {"NEGR infinity", "PUCWW 0xFF80\nPUCWB 0\nNEGR", "", 9},
        {"ABSR is not tested", "PUCWW 0xFF80\nPUCWB 0\nABSR", "7F800000", 0},
        {"SQRTR", "PUCWW 0x4010\nPUCWB 0\nSQRTR", "3FC00000", 0},
        {"SQRTR negative", "PUCWW 0xC080\nPUCWB 0\nSQRTR", "", 11},
        {"COMPR less", "PUCWW 0x3F80\nPUCWB 0\nPUCWW 0x4000\nPUCWB 0\nCOMPR", "FFFF0000", 0},
        {"COMPR both negative", "PUCWW 0xBF80\nPUCWB 0\nPUCWW 0xC000\nPUCWB 0\nCOMPR", "00010000", 0},
        {"COMPR mixed signs", "PUCWW 0xBF80\nPUCWB 0\nPUCWW 0x3F80\nPUCWB 0\nCOMPR", "FFFF0000", 0},
    });
}

// PUCCB pushes a single byte, so the stack can have an odd length. PUCWB extends the sign (-1 is
// FFFF) and PUCWC does not (0xFF is 00FF). ADDSP clears the bytes it claims, so the old FFFF does
// not show again. Words lie high byte first, which is why PUECW on BEEF yields BE. The indirect
// forms expect the address on top, pushed after the value. A string reference is a length byte and
// an address: FF and 104C for v6, which is 0x1040 + 12.
TEST(OldInstructions, StackAndMemory) {
    RunCases({
        {"constants", "PUCCB 0x81\nPUCWB -1\nPUCWC 0xFF\nPUCWW 0x1234", "81FFFF00FF1234", 0},
        {"ADDSP zeroes", "PUCWW 0xFFFF\nADDSP -2\nADDSP 3", "000000", 0},
        {"DUP", "PUCWW 0x1234\nDUP 2", "12341234", 0},
        {"PUSAB", "PUCWW 0x5555\nPUSAB 2", "55550000", 0},
        {"word to address and back", "PUCWW 0xBEEF\nPOEWW v1\nPUEWW v1\nPUECW v1", "BEEFBE", 0},
        {"long to address and back", "PUCWW 0x0102\nPUCWW 0x0304\nPOELW v2\nPUELW v2", "01020304", 0},
        {"byte-address forms", "PUCWW 0x0A0B\nPORWB 0x80\nPURWB 0x80\nPURCB 0x81", "0A0B0B", 0},
        {"indirect", "PUCWW 0x7788\nPUCWW v3\nPOINW\nPUCWW v3\nPUINW\nPUCWW v3\nPUINC", "778877", 0},
        {"indirect long", "PUCWB 0\nPUCWB 9\nPUCWW v4\nPOINL\nPUCWW v4\nPUINL", "00000009", 0},
        {"RDATA", "RDATA v5, 0xCA, 0xFE\nPUEWW v5", "CAFE", 0},
        {"string references", "PUESW v6\nPURSB 0x80", "FF104CFF0080", 0},
    });
}

// Frame offsets count from FP, so with FP = 4 the form PUFAB 2 pushes address 0006. "locals below
// the frame top" moves SP from 8 to 2, into the frame's own words, and expects the fatal exit
// instead of a P-code error. FDATA takes the offset first and then the bytes to store. PUPSB
// copies a three-byte string reference held in the frame.
TEST(OldInstructions, FramesAndShortForms) {
    RunCases({
        // ENTER 4 at SP 0: saved FP 0000, end word 0008, FP = 4, locals 4..7.
        {"ENTER frame layout", "ENTER 4", "0000000800000000", 0},
        {"frame forms", "ENTER 4\nPUCWW 0x1111\nPOFWB 2\nPUFWB 2\nPUFAB 2",
         "000000080000111111110006", 0},
        {"locals below the frame top", "ENTER 4\nADDSP -6", "", -1},
        {"FDATA", "ENTER 4\nFDATA 0, 1, 2, 3, 4\nPUFLB 0", "000000080102030401020304", 0},
        // 0x90 pushes the word at FP, 0x8F the one at FP - 4 (the saved FP).
        {"short forms", "ENTER 2\nPUCWW 0xABCD\nSPOPW 0\nSPUSHW 0\nSPUSHW -4",
         "00000006ABCDABCD0000", 0},
        {"short long forms", "ENTER 4\nPUCWB 0\nPUCWB 5\nSPOPL 0\nSPUSHL 0", "000000080000000500000005", 0},
        {"PUPSB", "ENTER 3\nFDATA 0, 0xFF, 0x10, 0x42\nPUPSB 0", "00000007FF1042FF1042", 0},
    });
}

// A conditional jump removes its operands whether it is taken or not, so the untaken cases leave
// just 0001 and 0002. The limit of LOOP is included: counting up from 1 with limit 3 stops at 4,
// and down from 3 with limit 1 stops at 0. In "CALL RETURN" the first two words are the frame of
// ENTER 0. Error 6 stands for a RETURN or LEAVE that has nothing to go back to.
TEST(OldInstructions, Flow) {
    RunCases({
        {"JUMPB over", "JUMPB over\nPUCWB 1\nover: PUCWB 2", "0002", 0},
        {"JUMPW", "JUMPW there\nPUCWB 1\nthere: PUCWB 3", "0003", 0},
        {"JZRWB taken", "PUCWB 0\nJZRWB t\nPUCWB 1\nt: PUCWB 2", "0002", 0},
        {"JNZWB not taken", "PUCWB 0\nJNZWB t\nPUCWB 1\nt: PUCWB 2", "00010002", 0},
        {"JLTWB signed", "PUCWB -1\nPUCWB 1\nJLTWB t\nPUCWB 1\nt: PUCWB 2", "0002", 0},
        {"JGTWB", "PUCWB -1\nPUCWB 1\nJGTWB t\nPUCWB 1\nt: PUCWB 2", "00010002", 0},
        {"JEQWB JNEWB", "PUCWB 4\nPUCWB 4\nJNEWB t\nPUCWB 4\nPUCWB 4\nJEQWB t\nPUCWB 1\nt: PUCWB 2",
         "0002", 0},
        {"JLEWB JGEWB", "PUCWB 4\nPUCWB 4\nJLEWB a\nPUCWB 1\na: PUCWB 4\nPUCWB 4\nJGEWB b\nPUCWB 1\nb: PUCWB 2",
         "0002", 0},
        // FOR i = 1 TO 3: the counter in v0, LOOP pops step, then counter and limit.
        {"LOOP up", "PUCWB 1\nPOEWW v0\nl: PUEWW v0\nINCW\nPOEWW v0\nPUEWW v0\nPUCWB 3\nPUCWB 1\nLOOP l\nPUEWW v0",
         "0004", 0},
        {"LOOP down", "PUCWB 3\nPOEWW v0\nl: PUEWW v0\nPUCWB -1\nADDW\nPOEWW v0\nPUEWW v0\nPUCWB 1\nPUCWB -1\nLOOP l\nPUEWW v0",
         "0000", 0},
        {"CALL RETURN", "ENTER 0\nCALL sub\nPUCWB 2\nJUMPB end\nsub: PUCWB 1\nPOEWW v0\nRETURN\nend: PUEWW v0",
         "0000000400020001", 0},
        {"RETURN without GOSUB", "ENTER 0\nRETURN", "", 6},
        {"LEAVE without a frame", "LEAVE", "", 6},
        {"ERROR", "ERROR 42", "", 42},
        {"BOUNDA", "PUCWW v0\nBOUNDA", "", 3},
        {"unknown system call", "SYSTEM 0x55", "", 19},
        {"system call below the first table", "SYSTEM 0x01", "", 19},
    });
}

// ERROR 1 is a tripwire: if LEAVE fell through to it, the run would end with kStepError. The final
// FP of 0 is the value that ENTER saved.
TEST(OldInstructions, LeaveFromTheOutermostFrameEndsTheProgram) {
    auto machine = LoadFixture("ENTER 2\nLEAVE\nERROR 1");
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepEnd);
    EXPECT_EQ(machine->fp, 0);
}

// Neither part has an EXIT: the LEAVE in proc goes back to the instruction after CALL, and the one
// in the main frame ends the program.
TEST(OldInstructions, ProcedureCallAndLeaveReturnToTheCaller) {
    // main frame, then a procedure with its own frame that returns through LEAVE.
    auto machine = LoadFixture("ENTER 0\nCALL proc\nPUCWB 7\nPOEWW v0\nLEAVE\n"
                               "proc: ENTER 2\nPUCWB 5\nPOFWB 0\nLEAVE");
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepEnd);
    // The 5 went into the procedure's local, so 7 in v0 shows that the caller carried on after the
    // call.
    EXPECT_EQ(machine->Word(0x1040), 7);
}

TEST(OldInstructions, StackLimitIsExact) {
    // The stack ends at the DATA base 0x1000: ADDSP fills it up to 4094 bytes.
    const std::string fill = "ADDSP 127\n";
    // 32 times 127 is 4064, and 30 more make 4094, which leaves room for exactly one word below
    // 0x1000.
    std::string code;
    for (int i = 0; i < 32; ++i) code += fill;  // 4064 bytes
    code += "ADDSP 30\n";                         // 4094
    // The last push takes SP from 4094 to 4096, equal to the limit, and that is still allowed.
    auto atLimit = LoadFixture(code + "PUCWB 1\nEXIT");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(RunFixture(*atLimit), kStepEnd);
    EXPECT_EQ(atLimit->sp, 0x1000);
    // The extra byte brings SP to 4095. It fits, but the word after it would end at 4097, so the
    // push fails with error 1, stack overflow.
    auto past = LoadFixture(code + "ADDSP 1\nPUCWB 1\nEXIT");
    ASSERT_TRUE(past);
    EXPECT_EQ(RunFixture(*past), kStepError);
    EXPECT_EQ(past->PCodeError(), 1);
}

TEST(OldInstructions, ErrorHandlerTakesAnErrorOnceAndNotItsOwn) {
    // The handler address sits at system offset 6.
    const std::string data = ".seg SYS+6\n.word handler\n";
    // The handler first leaves a mark in v0 and then raises an error of its own, so the two errors
    // can be told apart by number. ENTER 0 fills code bytes 0 and 1, which puts ERROR 7 at PC 2,
    // the value the handler finds at stack address 0.
    auto machine = LoadFixture("ENTER 0\nERROR 7\nEXIT\n"
                               "handler: PUCWB 1\nPOEWW v0\nERROR 9",
                               data);
    ASSERT_TRUE(machine);
    EXPECT_EQ(RunFixture(*machine), kStepError);
    EXPECT_EQ(machine->Word(0x1040), 1);  // the handler ran
    EXPECT_EQ(machine->PCodeError(), 9);   // and its own error was not trapped again
    // The handler found the failing PC and a 0 on a fresh stack.
    EXPECT_EQ(machine->Word(0), 2);
    // ENTER 0 had put its end word 0004 here, so the 0 also shows that the stack was started again
    // from address 0 and not continued above the old frame.
    EXPECT_EQ(machine->Word(2), 0);
}

TEST(OldInstructions, CodeFetchPastTheEndIsFatal) {
    auto machine = LoadFixture("PUCWB 1");  // no EXIT: the next fetch leaves the code
    ASSERT_TRUE(machine);
    EXPECT_THROW(RunFixture(*machine), FatalError);
    auto cut = LoadFixture("NOP");
    ASSERT_TRUE(cut);
    // The bytes are appended to the loaded code by hand, because the assembler writes whole
    // instructions. The fetch of the second operand byte then runs past the end.
    cut->code.push_back(0x0E);  // PUCWW with only one operand byte present
    cut->code.push_back(0x12);
    EXPECT_THROW(RunFixture(*cut), FatalError);
}

TEST(OldInstructions, StepCountAndRerunOfUnfinishedInstructions) {
    auto machine = LoadFixture("PUCWB 1\nPUCWB 2\nPUCWB 3\nEXIT");
    ASSERT_TRUE(machine);
    // The first argument of Step limits the number of instructions; the 0 used elsewhere sets no
    // such limit. PUCWB is two bytes long, so one instruction leaves the PC at 2 and two more
    // leave it at 6.
    EXPECT_EQ(machine->Step(1, true), kStepDone);
    EXPECT_EQ(machine->pc, 2);
    EXPECT_EQ(machine->Step(2, true), kStepDone);
    EXPECT_EQ(machine->pc, 6);

    // INKEY$ with no key: a keyboard poll, the PC stays; the second pass returns "".
    auto inkey = LoadFixture("PUCCB 0xFF\nPUCWW v0\nSYSTEM 0x44\nEXIT");
    ASSERT_TRUE(inkey);
    // Step is called directly, with no console to supply a key. The two pushes take 2 + 3 bytes,
    // so SYSTEM starts at 5, and a PC still at 5 means the call will run again from its beginning.
    EXPECT_EQ(inkey->Step(0, true), kStepKeyboard);
    EXPECT_EQ(inkey->pc, 5);
    EXPECT_EQ(inkey->Step(0, true), kStepEnd);
    // The first word of v0 is 0, as an empty result leaves it.
    EXPECT_EQ(inkey->Word(0x1040), 0);
    // An empty stack shows that the string reference survived the first, unfinished pass and was
    // removed once, by the second.
    EXPECT_EQ(inkey->sp, 0);
}

}  // namespace
}  // namespace oldrunner::test
