#include "testsupport/MachineTestSupport.h"

#include "machine/RunTimeEnvironment.h"
#include "machine/SystemCalls.h"

using cardcomm::FileException;
using cardcomm::feBadFilenum;
using cardcomm::feFileNotFound;
using cardcomm::feWriteError;
using cardcomm::pcBadKey;
using cardcomm::pcBadLibraryCall;
using cardcomm::pcDivideByZero;
using cardcomm::pcInvalidAddress;
using cardcomm::pcPCodeDisabled;

using pcode::AdduwOpcode;
using pcode::Opcode;
namespace SystemVariables = pcode::SystemVariables;
using namespace machine;
using namespace testsupport;

namespace {

using RunLoopTest = MachineTest;

// The comparison jumps with the relation each tests between the left and the right operand.
const struct {
    Opcode jump;
    bool (*taken)(int32_t, int32_t);
} ComparisonJumps[] = {
    {Opcode::JEQWB, [](int32_t l, int32_t r) { return l == r; }},
    {Opcode::JNEWB, [](int32_t l, int32_t r) { return l != r; }},
    {Opcode::JLEWB, [](int32_t l, int32_t r) { return l <= r; }},
    {Opcode::JGTWB, [](int32_t l, int32_t r) { return l > r; }},
    {Opcode::JGEWB, [](int32_t l, int32_t r) { return l >= r; }},
    {Opcode::JLTWB, [](int32_t l, int32_t r) { return l < r; }},
};

TEST_F(RunLoopTest, AdduwIsOneByteLong) {
    // 0x12 adds the two top words; the byte after it is the next opcode.
    Assembler a;
    a.OpW(Opcode::PUCWW, 0xFFF0).OpW(Opcode::PUCWW, 0x0020).Op(AdduwOpcode);
    a.OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
    Load(a);
    m.overflowCheck = false;
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(Vars), 0x0010);
    EXPECT_EQ(m.executionState.load(), msEnded);
}

TEST_F(RunLoopTest, StackFillsExactlyToItsLimit) {
    Assembler a;
    a.Op(Opcode::ADDSP, 100).Op(Opcode::ADDSP, 100).Op(Opcode::PUCCB, 1).Op(Opcode::EXIT);
    Load(a);
    m.stackLimit = 201;
    EXPECT_EQ(Run(), "");
    m.Reset(false);
    m.stackLimit = 200;
    EXPECT_EQ(Run(), "PCode error 1 at PC=0004");

    Assembler pop;
    pop.Op(Opcode::PUCCB, 1).Op(Opcode::PUCCB, 1).Op(Opcode::ADDW).Op(Opcode::EXIT);
    Load(pop);
    EXPECT_EQ(Run(), "PCode error 22 at PC=0004");
}

TEST_F(RunLoopTest, WordConstantsWidenedToLongsKeepTheirOwnChecks) {
    // A word constant and CVTWL: the Long value, the overflow at CVTWL's push when the word fits
    // below the limit but the Long does not, and a constant at the code's end.
    const struct {
        Opcode push;
        uint16_t operand;
        uint16_t limit;
        uint32_t value;
        std::string result;
    } cases[] = {
        {Opcode::PUCWC, 0xF0, 4, 0xF0, ""},
        {Opcode::PUCWB, 0xFD, 4, 0xFFFFFFFD, ""},
        {Opcode::PUCWW, 0x8000, 4, 0xFFFF8000, ""},
        {Opcode::PUCWW, 0x7FFF, 4, 0x7FFF, ""},
        {Opcode::PUCWC, 0x01, 3, 0, "PCode error 1 at PC=0002"},
        {Opcode::PUCWW, 0x0001, 3, 0, "PCode error 1 at PC=0003"},
        {Opcode::PUCWB, 0x01, 1, 0, "PCode error 1 at PC=0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + " " + std::to_string(c.operand));
        Assembler a;
        if (c.push == Opcode::PUCWW)
            a.OpW(c.push, c.operand);
        else
            a.Op(c.push, uint8_t(c.operand));
        a.Op(Opcode::CVTWL).OpW(Opcode::POELW, Vars).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = c.limit;
        EXPECT_EQ(Run(), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(Long(Vars), c.value);
        }
    }
    // The constant ends the code: nothing follows it to widen it, and the run goes off the end.
    Assembler end;
    end.Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::PUCWC, 9);
    Load(end);
    m.stackLimit = DataStart;
    EXPECT_EQ(Run(), "PCode error 23 at PC=0006");
    EXPECT_EQ(Word(0), 9);
}

TEST_F(RunLoopTest, LongComparisonFollowedByAComparisonJump) {
    // COMPL leaves the order of the two Longs and 0; the jump compares the two words. The flag
    // stays 0 when the jump is taken.
    const int32_t pairs[][2] = {{1, 2}, {2, 2}, {3, 2}, {INT32_MIN, INT32_MAX}, {-1, -2}};
    for (const auto& pair : pairs) {
        for (const auto& j : ComparisonJumps) {
            SCOPED_TRACE(std::to_string(pair[0]) + " " + std::to_string(pair[1]) + " opcode " +
                         std::to_string(int(j.jump)));
            Assembler a;
            a.Long(Vars + 4, uint32_t(pair[0])).Long(Vars + 8, uint32_t(pair[1]));
            a.OpW(Opcode::PUELW, Vars + 4).OpW(Opcode::PUELW, Vars + 8).Op(Opcode::COMPL);
            a.Jump(j.jump, "skip").Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars);
            a.Label("skip").Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars + 12).Op(Opcode::EXIT);
            Load(a);
            ASSERT_EQ(Run(), "");
            EXPECT_EQ(Word(Vars), j.taken(pair[0], pair[1]) ? 0 : 1);
            EXPECT_EQ(Word(Vars + 12), 0);  // SP: the jump popped what COMPL pushed
            EXPECT_EQ(Word(2), 0);          // the flag word it popped, left above SP
        }
    }
}

TEST_F(RunLoopTest, WordConstantWidenedForALongOperation) {
    // The Long at Vars pushed (SP 4), PUCWW k at 0x0B, CVTWL at 0x0E, the operation at 0x0F, the
    // result stored back: the result, the widened constant left above SP, an overflow or a
    // division by 0 at the operation, and CVTWL's push at the stack limit.
    const struct {
        int32_t left;
        uint16_t k;
        Opcode operation;
        bool overflowCheck;
        uint16_t limit;
        std::string result;
        int32_t value;  // the result (also when its overflow stopped the run)
        uint16_t sp;    // SP after the run or at its error
    } cases[] = {
        {1000005, 1000, Opcode::MODL, true, DataStart, "", 5, 0},
        {-7, 3, Opcode::DIVL, true, DataStart, "", -2, 0},
        {-7, 3, Opcode::MODL, true, DataStart, "", -1, 0},
        {6, 0xFFFF, Opcode::MULL, true, DataStart, "", -6, 0},
        {100000, 0x8000, Opcode::SUBL, true, DataStart, "", 132768, 0},
        {0x12345678, 0x00FF, Opcode::ANDL, true, DataStart, "", 0x78, 0},
        {0x12345678, 0x00FF, Opcode::ORL, true, DataStart, "", 0x123456FF, 0},
        {0x12345678, 0x00FF, Opcode::XORL, true, DataStart, "", 0x12345687, 0},
        {0x7FFFFFFF, 1, Opcode::ADDL, true, DataStart, "PCode error 10 at PC=000F", INT32_MIN, 4},
        {0x7FFFFFFF, 1, Opcode::ADDL, false, DataStart, "", INT32_MIN, 0},
        {INT32_MIN, 0xFFFF, Opcode::DIVL, true, DataStart, "PCode error 10 at PC=000F", INT32_MIN, 4},
        {INT32_MIN, 0xFFFF, Opcode::MODL, true, DataStart, "PCode error 10 at PC=000F", 0, 4},
        {5, 0, Opcode::DIVL, true, DataStart, "PCode error 2 at PC=000F", 0, 0},
        {5, 0, Opcode::MODL, true, DataStart, "PCode error 2 at PC=000F", 0, 0},
        {5, 1, Opcode::ADDL, true, 8, "", 6, 0},
        {5, 1, Opcode::ADDL, true, 7, "PCode error 1 at PC=000E", 0, 4},  // the word popped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + " " + std::to_string(c.left) + " " + std::to_string(c.k) +
                     " opcode " + std::to_string(int(c.operation)));
        Assembler a;
        a.Long(Vars, uint32_t(c.left)).OpW(Opcode::PUELW, Vars).OpW(Opcode::PUCWW, c.k);
        a.Op(Opcode::CVTWL);
        ASSERT_EQ(a.Here(), 0x0F);
        a.Op(c.operation).OpW(Opcode::POELW, Vars + 4).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = c.limit;
        m.overflowCheck = c.overflowCheck;
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(m.sp, c.sp);
        if (c.result.empty()) {
            EXPECT_EQ(Long(Vars + 4), uint32_t(c.value));
            EXPECT_EQ(Long(4), uint32_t(int32_t(int16_t(c.k))));  // left above SP
        } else if (c.result.find("error 10") != std::string::npos) {
            EXPECT_EQ(Long(0), uint32_t(c.value));
        }
    }

    // In a frame whose locals end at SP the left operand lies below the frame's end: the
    // operation pops into the frame header (FP 6, its end word at 4) and the frame check finds
    // the sum, 6 + 1, as the end word.
    Assembler f;
    f.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
    f.Label("f").Op(Opcode::ENTER, 0).OpW(Opcode::PUCWW, 1).Op(Opcode::CVTWL).Op(Opcode::ADDL);
    f.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);  // ADDL before the safe end
    Load(f);
    m.stackLimit = DataStart;
    m.overflowCheck = true;
    EXPECT_EQ(Run(), "Internal error: Frame boundary violation in Terminal program at PC=000A");
    EXPECT_EQ(Word(4), 7);
}

TEST_F(RunLoopTest, LongLocalIncrementedInPlaceKeepsItsChecks) {
    // ENTER 8 at SP 0: FP 4, SP 12, Long locals at 4 and 8. PUFL00 INCL POFLxx at 0x000A.
    const struct {
        uint32_t value;
        Opcode pop;
        uint16_t limit;
        bool overflowCheck;
        std::string result;
        uint32_t local0, local4;
    } cases[] = {
        {5, Opcode::POFL00, DataStart, true, "", 6, 0},
        {5, Opcode::POFL04, DataStart, true, "", 5, 6},
        {0xFFFFFFFF, Opcode::POFL00, 16, true, "", 0, 0},
        {0x7FFFFFFF, Opcode::POFL00, DataStart, true, "PCode error 10 at PC=000B", 0, 0},
        {0x7FFFFFFF, Opcode::POFL00, DataStart, false, "", 0x80000000, 0},
        {5, Opcode::POFL00, 15, true, "PCode error 1 at PC=000A", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + " " + std::to_string(c.value));
        Assembler a;
        a.Op(Opcode::ENTER, 8).Long(4, c.value);
        a.Op(Opcode::PUFL00).Op(Opcode::INCL).Op(c.pop).Op(Opcode::EXIT);
        ASSERT_EQ(a.Here(), 0x0E);
        Load(a);
        m.stackLimit = c.limit;
        m.overflowCheck = c.overflowCheck;
        EXPECT_EQ(Run(), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(Long(4), c.local0);
            EXPECT_EQ(Long(8), c.local4);
            EXPECT_EQ(Long(12), c.value + 1);  // the bytes the pop left above SP
        }
    }
}

TEST_F(RunLoopTest, EveryMemoryAccessIsCheckedAgainstTheMemory) {
    // A word at 0xFFFF, a long at 0xFFFD, a string running past the end, inline data past it.
    const std::vector<std::pair<Assembler, std::string>> cases = [] {
        std::vector<std::pair<Assembler, std::string>> v;
        Assembler a;
        a.OpW(Opcode::PUEWW, 0xFFFF).Op(Opcode::EXIT);
        v.push_back({a, "PCode error 23 at PC=0000"});
        Assembler b;
        b.Op(Opcode::PUCWB, 0).OpW(Opcode::PUCWW, 0).OpW(Opcode::POELW, 0xFFFD);
        v.push_back({b, "PCode error 23 at PC=0005"});
        Assembler c;
        c.PushRef(0x20, 0xFFF0).OpW(Opcode::PUESW, Vars).Op(Opcode::COPY_S);
        v.push_back({c, "PCode error 23 at PC=0009"});
        Assembler d;
        d.OpW(Opcode::RDATA, 0xFFFE).Byte(3).Byte(1).Byte(2).Byte(3).Op(Opcode::EXIT);
        v.push_back({d, "PCode error 23 at PC=0000"});
        Assembler e;
        e.Op(Opcode::NOP);  // runs off the end of the code
        v.push_back({e, "PCode error 23 at PC=0001"});
        Assembler f;
        f.Byte(uint8_t(Opcode::PUCWW)).Byte(1);  // operand cut off by the end of the code
        v.push_back({f, "PCode error 23 at PC=0000"});
        return v;
    }();
    for (const auto& [program, expected] : cases) {
        Load(program);
        EXPECT_EQ(Run(), expected);
        EXPECT_EQ(PCodeError(), pcInvalidAddress);
    }
}

TEST_F(RunLoopTest, ErrorHandlerTakesOverOnceWithTheFailingPcOnAnEmptyStack) {
    Assembler a;
    a.Op(Opcode::PUCWB, 1).Op(Opcode::PUCWB, 0).Op(Opcode::DIVW);  // fails at PC 4
    a.Op(Opcode::EXIT);
    a.Label("handler");
    a.Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars);  // SP at entry
    a.OpW(Opcode::POEWW, Vars + 2);                   // the failing PC
    a.OpW(Opcode::PUECW, DataStart + SystemVariables::PCodeError).OpW(Opcode::POECW, Vars + 4);
    a.Op(Opcode::ERROR, pcBadKey);                    // a second error is fatal
    Load(a);
    const uint16_t handler = 6;
    m.SetSysWord(svErrorHandler, handler);
    EXPECT_EQ(Run(), "PCode error 20 at PC=0014");
    EXPECT_EQ(Word(Vars), 2);
    EXPECT_EQ(Word(Vars + 2), 4);
    EXPECT_EQ(m.ReadByte(Vars + 4), pcDivideByZero);

    // Without a handler the first error stops the run; a Reset re-arms the handler.
    m.Reset(false);
    EXPECT_EQ(Run(), "PCode error 2 at PC=0004");
    m.Reset(false);
    m.SetSysWord(svErrorHandler, handler);
    EXPECT_EQ(Run(), "PCode error 20 at PC=0014");
}

TEST_F(RunLoopTest, PCodeDisabledIsNeverTrapped) {
    Assembler a;
    a.Op(Opcode::ERROR, pcPCodeDisabled).Label("handler").Op(Opcode::EXIT);
    Load(a);
    m.SetSysWord(svErrorHandler, 2);
    EXPECT_EQ(Run(), "PCode error 18 at PC=0000");
}

int fileErrorToThrow = 0;
void ThrowFileError(TerminalMachine&) { throw FileException(fileErrorToThrow++); }
uint8_t lastSubCode = 0;
void RecordLibraryCall(TerminalMachine& machine, uint8_t subCode) {
    lastSubCode = subCode;
    if (subCode == 0xEE) machine.RaisePCodeError(pcBadLibraryCall);
}

// The call tests register handlers in an environment of their own: the default one is shared
// with every other suite of the program, which registers the kit's own calls there.
class RunLoopCallTest : public MachineTest {
protected:
    RunLoopCallTest() { m.UseEnvironment(env); }
    ~RunLoopCallTest() override { m.UseEnvironment(machine::DefaultEnvironment()); }
    bool RegisterSystemCall(uint8_t call, SystemCallHandler handler) {
        return env.RegisterSystemCall(call, handler);
    }
    bool RegisterLibraryCall(uint8_t call, LibraryCallHandler handler) {
        return env.RegisterLibraryCall(call, handler);
    }
    machine::RunTimeEnvironment env;
};

TEST_F(RunLoopCallTest, SystemCallsGoThroughTheRegisteredTables) {
    EXPECT_FALSE(RegisterSystemCall(0x01, ThrowFileError));
    EXPECT_FALSE(RegisterSystemCall(0xAD, ThrowFileError));
    EXPECT_FALSE(RegisterLibraryCall(0xD1, RecordLibraryCall));  // TMLib is not served
    ASSERT_TRUE(RegisterSystemCall(0xAB, ThrowFileError));
    ASSERT_TRUE(RegisterLibraryCall(0xCE, RecordLibraryCall));

    // A file error only lands in FileError; the first one stays until the program clears it.
    Assembler a;
    a.Op(Opcode::SYSTEM, 0xAB).Op(Opcode::SYSTEM, 0xAB);
    a.Op(Opcode::SYSTEM, 0xCE).Byte(0x42).Op(Opcode::EXIT);
    Load(a);
    fileErrorToThrow = feFileNotFound;
    m.SetSysByte(SystemVariables::FileError, 0);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(m.SysByte(SystemVariables::FileError), feFileNotFound);
    EXPECT_EQ(fileErrorToThrow, feFileNotFound + 2);  // the second error was raised and dropped
    EXPECT_EQ(lastSubCode, 0x42);

    Assembler unknown;
    unknown.Op(Opcode::SYSTEM, 0xAC).Op(Opcode::EXIT);
    Load(unknown);
    EXPECT_EQ(Run(), "PCode error 19 at PC=0000");
    Assembler gap;
    gap.Op(Opcode::SYSTEM, 0x20).Op(Opcode::EXIT);
    Load(gap);
    EXPECT_EQ(Run(), "PCode error 19 at PC=0000");
    Assembler library;
    library.Op(Opcode::SYSTEM, 0xCE).Byte(0xEE).Op(Opcode::EXIT);
    Load(library);
    EXPECT_EQ(Run(), "PCode error 21 at PC=0000");
}

void ThrowFileErrorFromLibrary(TerminalMachine&, uint8_t) { throw FileException(feWriteError); }

TEST_F(RunLoopCallTest, FileErrorInALibraryCallContinuesAfterTheWholeInstruction) {
    // The sub-code is the EXIT opcode: resuming on it would end the program early.
    ASSERT_TRUE(RegisterLibraryCall(0xCD, ThrowFileErrorFromLibrary));
    Assembler a;
    a.Op(Opcode::SYSTEM, 0xCD).Byte(uint8_t(Opcode::EXIT));
    a.Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
    Load(a);
    m.SetSysByte(SystemVariables::FileError, 0);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(m.SysByte(SystemVariables::FileError), feWriteError);
    EXPECT_EQ(Word(Vars), 1);
}

TEST_F(RunLoopCallTest, ThreeByteTerminalCallsContinueAfterTheirThirdByte) {
    // Shift (0x58), OpenFile (0x88) and LockFile (0xA7) carry a third byte; WTX (0) and EOF
    // (0x90) do not. The third byte is the EXIT opcode: resuming on it would end the program
    // early; a file error lets the run go on after it too.
    const struct {
        uint8_t call;
        bool threeBytes;
    } cases[] = {{0x58, true}, {0x88, true}, {0xA7, true}, {0x00, false}, {0x90, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.call));
        ASSERT_TRUE(RegisterSystemCall(c.call, ThrowFileError));
        Assembler a;
        a.Op(Opcode::SYSTEM, c.call);
        if (c.threeBytes) a.Byte(uint8_t(Opcode::EXIT));
        a.Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
        Load(a);
        m.SetSysByte(SystemVariables::FileError, 0);
        fileErrorToThrow = feBadFilenum;
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(m.SysByte(SystemVariables::FileError), feBadFilenum);
        EXPECT_EQ(Word(Vars), 1);
        RegisterSystemCall(c.call, nullptr);
    }
    // A three-byte call whose third byte lies past the code.
    ASSERT_TRUE(RegisterSystemCall(0x58, ThrowFileError));
    Assembler cut;
    cut.Op(Opcode::SYSTEM, 0x58);
    Load(cut);
    EXPECT_EQ(Run(), "PCode error 23 at PC=0000");
    RegisterSystemCall(0x58, nullptr);
}

TEST_F(RunLoopTest, CursorVariablesMoveTheConsoleCursorWhenTheyChange) {
    Assembler a;
    a.Op(Opcode::PUCWB, 5).OpW(Opcode::POEWW, DataStart + SystemVariables::CursorX);
    a.Op(Opcode::PUCWB, 5).OpW(Opcode::POEWW, DataStart + SystemVariables::CursorX);
    a.Op(Opcode::EXIT);
    console.cursorRow = 2;
    Load(a);
    console.moves.clear();
    ASSERT_EQ(Run(), "");
    ASSERT_EQ(console.moves.size(), 1u);
    EXPECT_EQ(console.moves[0], std::make_pair(4, 2));  // CursorY stayed 3
}

TEST_F(RunLoopTest, StringInstructionsStoringIntoTheFrameEndOrTheCursor) {
    // main copies two bytes to Src and calls f; f's ENTER 0 (FP 6) writes its end word, 6, at 4,
    // then COPY$ at 0x18 stores the two bytes over it as a fixed-length string of two bytes. The
    // code goes on for three bytes after it, so that the fast loop runs it.
    const struct {
        std::string bytes;
        std::string result;
    } cases[] = {
        {std::string("\x00\x06", 2), ""},
        {std::string("\x00\x07", 2),
         "Internal error: Frame boundary violation in Terminal program at PC=0018"},
        {std::string("\x00\x05", 2),
         "Internal error: Frame boundary corruption in Terminal program at PC=0018"},
    };
    const uint16_t Src = Vars + 0x20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Assembler a;
        a.Data(Src, c.bytes).JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 0);
        a.PushRef(2, Src).PushRef(2, 4);
        ASSERT_EQ(a.Here(), 0x18);
        a.Op(Opcode::COPY_S).Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
        Load(a);
        EXPECT_EQ(Run(), c.result);
    }

    // Four bytes stored over CursorX and CursorY move the console's cursor once; the same bytes
    // again leave it.
    Assembler b;
    b.Data(Src, std::string("\x00\x05\x00\x03", 4));
    for (int i = 0; i < 2; ++i)
        b.PushRef(4, Src).PushRef(4, DataStart + SystemVariables::CursorX).Op(Opcode::COPY_S);
    b.Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
    Load(b);
    console.moves.clear();
    ASSERT_EQ(Run(), "");
    ASSERT_EQ(console.moves.size(), 1u);
    EXPECT_EQ(console.moves[0], std::make_pair(4, 2));
}

TEST_F(RunLoopTest, LocalsStoredOverTheCursorVariablesMoveTheCursor) {
    // The stack limit at CursorX and a frame 8 bytes below it (ENTER 0 at SP - 12): the local at
    // FP + 8 is CursorX and CursorY. A Long sum stored there, and a For loop's counter
    // incremented there (compared with 0, so that the loop ends), or an Integer constant stored
    // into CursorY, put the cursor at (5, 3).
    const uint16_t cursor = DataStart + SystemVariables::CursorX;
    Assembler sum;
    sum.Op(Opcode::ENTER, 0).Op(Opcode::PUFL00).Op(Opcode::PUFL04).Op(Opcode::ADDL);
    sum.Op(Opcode::POFL08);
    Assembler loop;
    loop.Op(Opcode::ENTER, 0).Label("loop").Op(Opcode::PUFL08).Op(Opcode::INCL);
    loop.Op(Opcode::POFL08).Op(Opcode::PUFL08).Op(Opcode::PUCWB, 0).Op(Opcode::CVTWL);
    loop.Op(Opcode::COMPL).Jump(Opcode::JLEWB, "loop");
    Assembler word;
    word.Op(Opcode::ENTER, 0).Op(Opcode::PUCWB, 3).Op(Opcode::POFW0A);
    for (Assembler* a : {&sum, &loop, &word}) {
        a->Op(Opcode::EXIT).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
        Load(*a);
        m.stackLimit = cursor;
        m.sp = uint16_t(cursor - 12);
        m.WriteLong(cursor - 8, 0x00050000);
        m.WriteLong(cursor - 4, 3);
        m.WriteLong(cursor, 0x00050002);
        console.moves.clear();
        ASSERT_EQ(Run(), "");
        ASSERT_EQ(console.moves.size(), 1u);
        EXPECT_EQ(console.moves[0], std::make_pair(4, 2));
    }
}

TEST_F(RunLoopTest, ShortFormsReachBelowTheFrameAndTheLocals) {
    // Arguments at FP-8 (word) and FP-12 (long); locals at FP+0 and FP+2.
    Assembler a;
    a.Long(Vars, 0x11223344);
    a.OpW(Opcode::PUELW, Vars).OpW(Opcode::PUCWW, 0x5566).JumpTo(Opcode::CALL, "f");
    a.Op(Opcode::EXIT);
    a.Label("f").Op(Opcode::ENTER, 6);
    a.Op(Opcode::PUFWF8).Op(Opcode::POFW00);    // word at FP-8 to local 0
    a.Op(Opcode::PUFLF4).Op(Opcode::POFL02);    // long at FP-12 to local 2
    a.Op(Opcode::PUFW00).OpW(Opcode::POEWW, Vars + 4);
    a.Op(Opcode::PUFL02).OpW(Opcode::POELW, Vars + 6);
    a.Op(Opcode::PUCWB, 7).Op(Opcode::POFWF8);  // and back into the argument
    a.Op(Opcode::PUFWB, uint8_t(-8)).OpW(Opcode::POEWW, Vars + 10);
    a.Op(Opcode::EXIT);
    Load(a);
    ASSERT_EQ(Run(), "");
    EXPECT_EQ(Word(Vars + 4), 0x5566);
    EXPECT_EQ(Long(Vars + 6), 0x11223344u);
    EXPECT_EQ(Word(Vars + 10), 7);
}

TEST_F(RunLoopTest, LocalShortFormsAtTheMemoryEnd) {
    // With the stack limit at 0xFFFF, ENTER 0 at SP s opens a frame at FP s + 4; PUFL0F at 2
    // reads FP + 15 to FP + 18: up to the memory's last byte, or one byte past it.
    const struct {
        uint16_t sp;
        std::string result;
    } cases[] = {{0xFFE9, ""}, {0xFFEA, "PCode error 23 at PC=0002"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sp);
        Assembler a;
        a.Op(Opcode::ENTER, 0).Op(Opcode::PUFL0F).OpW(Opcode::POELW, Vars).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = 0xFFFF;
        m.sp = c.sp;
        m.WriteLong(0xFFFC, 0x01020304);
        EXPECT_EQ(Run(), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(Long(Vars), 0x01020304u);
        }
    }
}

TEST_F(RunLoopTest, FrameCheckStopsARunThatPopsIntoTheLocals) {
    Assembler a;
    a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
    a.Label("f").Op(Opcode::ENTER, 4).Op(Opcode::ADDSP, uint8_t(-2)).Op(Opcode::EXIT);
    Load(a);
    EXPECT_EQ(Run(), "Internal error: Frame boundary violation in Terminal program at PC=0006");

    // The frame's end word overwritten below FP.
    Assembler b;
    b.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
    b.Label("f").Op(Opcode::ENTER, 0).Op(Opcode::PUCWB, 0).Op(Opcode::POFWB, uint8_t(-2));
    b.Op(Opcode::EXIT);
    Load(b);
    EXPECT_EQ(Run(), "Internal error: Frame boundary corruption in Terminal program at PC=0008");
}

TEST_F(RunLoopTest, FrameCheckFollowsEveryWayTheFrameEndChanges) {
    // In each program main calls f; after CALL (SP 2) and ENTER, FP is 6 and the frame's end
    // word lies at 4.
    std::vector<std::pair<Assembler, std::string>> cases;
    {
        // COMPL pops below FP and pushes its result over the frame header: the end word is 0 although
        // SP ends at FP again.
        Assembler a;
        a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 0).OpW(Opcode::PUCWW, 0).OpW(Opcode::PUCWW, 0);
        a.Op(Opcode::COMPL).Op(Opcode::EXIT);
        cases.push_back({a, "Internal error: Frame boundary corruption in Terminal program at PC=000C"});
    }
    {
        // The same with a comparison jump behind COMPL: the check after COMPL stops the run.
        Assembler a;
        a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 0).OpW(Opcode::PUCWW, 0).OpW(Opcode::PUCWW, 0);
        a.Op(Opcode::COMPL).Jump(Opcode::JEQWB, "end").Label("end").Op(Opcode::EXIT);
        cases.push_back({a, "Internal error: Frame boundary corruption in Terminal program at PC=000C"});
    }
    {
        // A store to an absolute address that is the end word: 0x0100 lies above SP (8).
        Assembler a;
        a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 2).OpW(Opcode::PUCWW, 0x0100).OpW(Opcode::POEWW, 4);
        a.Op(Opcode::EXIT);
        cases.push_back({a, "Internal error: Frame boundary violation in Terminal program at PC=0009"});
    }
    {
        // g (FP 12) overwrites f's end word, which its own frame check does not read; LEAVE back
        // into f's frame finds it.
        Assembler a;
        a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 0).JumpTo(Opcode::CALL, "g").Op(Opcode::EXIT);
        a.Label("g").Op(Opcode::ENTER, 0).OpW(Opcode::PUCWW, 0x0100).OpW(Opcode::POEWW, 4);
        a.Op(Opcode::LEAVE);
        cases.push_back({a, "Internal error: Frame boundary violation in Terminal program at PC=0012"});
    }
    for (const auto& [program, expected] : cases) {
        Load(program);
        EXPECT_EQ(Run(), expected);
    }
}

TEST_F(RunLoopTest, IntegerConstantFollowedByArithmeticKeepsItsChecks) {
    // PUCWW left at 0, PUCWB k at 3, the operation at 5: the result, the overflow at the
    // operation with its result pushed, and the constant's push at the stack limit.
    const struct {
        Opcode op;
        uint16_t left;
        uint8_t k;
        uint16_t limit;
        bool overflowCheck;
        std::string result;
        uint16_t value;
    } cases[] = {
        {Opcode::ADDW, 5, 3, DataStart, true, "", 8},
        {Opcode::SUBW, 5, 0xFF, DataStart, true, "", 6},
        {Opcode::SUBW, 0xFFFE, 2, 4, true, "", 0xFFFC},
        {Opcode::ADDW, 0x7FFF, 1, DataStart, true, "PCode error 10 at PC=0005", 0x8000},
        {Opcode::SUBW, 0x8000, 1, DataStart, true, "PCode error 10 at PC=0005", 0x7FFF},
        {Opcode::ADDW, 0x7FFF, 1, DataStart, false, "", 0x8000},
        {Opcode::ADDW, 1, 1, 3, true, "PCode error 1 at PC=0003", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + " " + std::to_string(c.left) + " " + std::to_string(c.k));
        Assembler a;
        a.OpW(Opcode::PUCWW, c.left).Op(Opcode::PUCWB, c.k).Op(c.op);
        a.OpW(Opcode::POEWW, Vars).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = c.limit;
        m.overflowCheck = c.overflowCheck;
        EXPECT_EQ(Run(), c.result);
        // The stack as the two instructions leave it: the result over the left operand (or the
        // left operand alone when the constant did not fit).
        EXPECT_EQ(Word(0), c.value);
        if (c.limit > 3) {
            EXPECT_EQ(Word(2), uint16_t(int16_t(int8_t(c.k))));
        }
        if (c.result.empty()) {
            EXPECT_EQ(Word(Vars), c.value);
        }
    }
}

TEST_F(RunLoopTest, IntegerConstantFollowedByAComparisonJump) {
    const int16_t pairs[][2] = {{1, 2}, {2, 2}, {3, 2}, {-1, -2}, {INT16_MIN, 1}, {INT16_MAX, -1}};
    for (const auto& pair : pairs) {
        for (const auto& j : ComparisonJumps) {
            SCOPED_TRACE(std::to_string(pair[0]) + " " + std::to_string(pair[1]) + " opcode " +
                         std::to_string(int(j.jump)));
            Assembler a;
            a.OpW(Opcode::PUCWW, uint16_t(pair[0])).Op(Opcode::PUCWB, uint8_t(pair[1]));
            a.Jump(j.jump, "skip").Op(Opcode::PUCWB, 1).OpW(Opcode::POEWW, Vars);
            a.Label("skip").Op(Opcode::PUSAB, 0).OpW(Opcode::POEWW, Vars + 2).Op(Opcode::EXIT);
            Load(a);
            m.WriteWord(Vars, 0);
            ASSERT_EQ(Run(), "");
            EXPECT_EQ(Word(Vars), j.taken(pair[0], pair[1]) ? 0 : 1);
            EXPECT_EQ(Word(Vars + 2), 0);  // SP: the jump popped both words
        }
    }
}

TEST_F(RunLoopTest, IntegerConstantWithALeftOperandBelowTheFrame) {
    // In f (FP 6, frame end 6 at 4) the left operand's pop reaches below the frame: the frame
    // check after the second instruction stops the run, taken jump or not. SUBW pushes its
    // result (6 - 2) over the end word.
    for (const Opcode second : {Opcode::SUBW, Opcode::JGEWB, Opcode::JLTWB}) {
        SCOPED_TRACE(int(second));
        Assembler a;
        a.JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, 0).Op(Opcode::PUCWB, 2);
        if (second == Opcode::SUBW)
            a.Op(second);
        else
            a.Jump(second, "end").Label("end");
        a.Op(Opcode::EXIT);
        Load(a);
        EXPECT_EQ(Run(), std::string("Internal error: Frame boundary ") +
                             (second == Opcode::SUBW ? "corruption" : "violation") +
                             " in Terminal program at PC=0008");
    }
}

TEST_F(RunLoopTest, CallsAndReturnsAtTheStackLimit) {
    // main: ENTER 0 (FP 4), CALL f at 2, EXIT at 5; f: ENTER n at 6 with SP 6 pushes FP (at 6)
    // and the frame's end (at 8) and clears n bytes of locals from 10, then returns.
    const struct {
        uint8_t locals;
        uint16_t limit;
        std::string result;
        uint16_t word6;   // the old FP once pushed
        uint32_t long10;  // the locals once cleared
    } cases[] = {
        {8, 18, "", 4, 0},
        {8, 17, "PCode error 1 at PC=0006", 4, 0xFFFFFFFF},  // the links fit, the locals not
        {0, 10, "", 4, 0xFFFFFFFF},
        {0, 9, "PCode error 1 at PC=0006", 4, 0xFFFFFFFF},  // FP fits, the frame end does not
        {0, 7, "PCode error 1 at PC=0006", 0xAAAA, 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result + " " + std::to_string(c.locals) + " " + std::to_string(c.limit));
        Assembler a;
        a.Op(Opcode::ENTER, 0).JumpTo(Opcode::CALL, "f").Op(Opcode::EXIT);
        a.Label("f").Op(Opcode::ENTER, c.locals).Op(Opcode::LEAVE);
        Load(a);
        m.WriteWord(6, 0xAAAA);
        m.WriteLong(10, 0xFFFFFFFF);
        m.stackLimit = c.limit;
        EXPECT_EQ(Run(), c.result);
        EXPECT_EQ(Word(6), c.word6);
        EXPECT_EQ(Long(10), c.long10);
        if (c.result.empty()) {
            EXPECT_EQ(Word(8), 10 + c.locals);
        }
    }
    // LEAVE without a frame: SP wraps above the limit. With FP 4 (main's frame at SP 0) the
    // restored FP is 0 and the program ends.
    Assembler none;
    none.Op(Opcode::LEAVE);
    Load(none);
    EXPECT_EQ(Run(), "PCode error 1 at PC=0000");
    Assembler main;
    main.Op(Opcode::ENTER, 0).Op(Opcode::LEAVE).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP);
    Load(main);
    EXPECT_EQ(Run(), "");
    EXPECT_EQ(m.executionState.load(), msEnded);
}

TEST_F(RunLoopTest, TwoStackAdjustmentsInARow) {
    // ENTER 0 (FP and floor 4), a word pushed, ADDSP -2 at 5 and ADDSP 4 at 7: the second clears
    // the four bytes from SP 4, where the word was, and may fill the stack up to its limit.
    const struct {
        uint16_t limit;
        std::string result;
    } cases[] = {{12, ""}, {8, "PCode error 1 at PC=0009"}, {7, "PCode error 1 at PC=0007"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        Assembler a;
        a.Op(Opcode::ENTER, 0).OpW(Opcode::PUCWW, 0xFFFF);
        a.Op(Opcode::ADDSP, uint8_t(-2)).Op(Opcode::ADDSP, 4).Op(Opcode::PUSAB, 0);
        a.OpW(Opcode::POEWW, Vars).Op(Opcode::PUFL00).OpW(Opcode::POELW, Vars + 2).Op(Opcode::EXIT);
        Load(a);
        m.stackLimit = c.limit;
        EXPECT_EQ(Run(), c.result);
        if (c.result.empty()) {
            EXPECT_EQ(Word(Vars), 8);
            EXPECT_EQ(Long(Vars + 2), 0u);
        }
    }
    // The first reaches below the frame: its own frame check stops the run.
    Assembler below;
    below.Op(Opcode::ENTER, 0).Op(Opcode::ADDSP, uint8_t(-2)).Op(Opcode::ADDSP, 4);
    below.Op(Opcode::EXIT);
    Load(below);
    EXPECT_EQ(Run(), "Internal error: Frame boundary violation in Terminal program at PC=0002");
}

TEST_F(RunLoopTest, InstructionsAtTheCodeEnd) {
    // A loop whose comparison jump ends the code runs to its end, then runs off the code.
    Assembler loop;
    loop.Op(Opcode::PUCWB, 0).OpW(Opcode::POEWW, Vars);
    loop.Label("loop").OpW(Opcode::PUEWW, Vars).Op(Opcode::INCW).OpW(Opcode::POEWW, Vars);
    loop.OpW(Opcode::PUEWW, Vars).Op(Opcode::PUCWB, 100).Jump(Opcode::JLTWB, "loop");
    ASSERT_EQ(loop.Here(), 0x13);
    Load(loop);
    EXPECT_EQ(Run(), "PCode error 23 at PC=0013");
    EXPECT_EQ(Word(Vars), 100);

    // An instruction that does not lie whole within the code.
    Assembler cut;
    cut.Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::NOP).Op(Opcode::PUCWW).Byte(0x12);
    Load(cut);
    EXPECT_EQ(Run(), "PCode error 23 at PC=0003");

    // Programs of one length loaded one after the other into the same array each run as loaded.
    for (uint8_t value : {1, 2}) {
        Assembler a;
        a.Op(Opcode::PUCWB, value).OpW(Opcode::POEWW, Vars).Op(Opcode::NOP).Op(Opcode::EXIT);
        Load(a);
        ASSERT_EQ(Run(), "");
        EXPECT_EQ(Word(Vars), value);
    }
}

}  // namespace
