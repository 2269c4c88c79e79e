// The call-frame walk and the frame-relative variables it finds, over a stack laid out by hand
// the way CALL and ENTER build it: with long frames the return address, the caller's frame and
// the frame's end lie in the six bytes below the frame; with short frames the return address,
// the caller's frame byte and the stack byte in the four below it.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "DbgLib/CallFrames.h"
#include "DbgLib/Evaluator.h"
#include "DbgLib/tests/FakeProgram.h"

namespace {

using dbg::testing::FakeProgram;

std::string Show(const dbg::ProgramAccess& program, const std::string& expression) {
    try {
        size_t position = 0;
        return dbg::Evaluate(program, expression, position);
    } catch (const dbg::UserException& e) {
        return std::string("error: ") + e.text;
    }
}

uint16_t Offset(int n) { return uint16_t(n); }

// Outer (0x0040-0x007F) calls Work (0x0010-0x002F) from 0x0050; Outer's own caller returns to
// code that belongs to no procedure.
class Frames : public ::testing::Test {
protected:
    void SetUp() override {
        FakeProgram& p = program;
        p.Global(FakeProgram::Procedure("Work", 0x0010, 0x0020));
        p.Global(FakeProgram::Procedure("Outer", 0x0040, 0x0040));
        p.Global(FakeProgram::Variable("g", 0x1000, 1));
        p.PutWord(0x1000, 42);
        p.Scope(0x0010, 0x002F,
                {FakeProgram::Variable("k", 0, 1, 2), FakeProgram::Variable("p", Offset(-10), 2, 2),
                 FakeProgram::Variable("r", Offset(-14), 4, 3),
                 FakeProgram::Variable("rf", Offset(-18), 4, 3)});
        p.Scope(0x0040, 0x007F,
                {FakeProgram::Variable("k", 0, 1, 2), FakeProgram::Variable("o", 2, 2, 2)});
        p.code[0x0010] = dbg::opEnter;
        p.code[0x0050] = dbg::opCall;
        p.code[0x0051] = 0x00;
        p.code[0x0052] = 0x10;
        p.code[0x0040] = dbg::opEnter;

        // Outer's frame at 0x0100: returns to 0x0203, no caller frame.
        p.PutWord(0x00FA, 0x0203);
        p.PutWord(0x00FC, 0);
        p.PutWord(0x0100, 11);     // Outer's k
        p.PutLong(0x0102, 22222);  // o
        // Work's arguments, return address and frame header.
        p.PutWord(0x0108, 3);  // rf: a fixed-length reference of 3 characters
        p.PutWord(0x010A, 0x2002);
        p.PutWord(0x010C, 0xFFFF);  // r: a reference to the String variable at 0x1010
        p.PutWord(0x010E, 0x1010);
        p.PutString(0x1010, 0x2000, "Hello");
        p.PutLong(0x0110, 77777);  // p
        p.PutWord(0x0114, 0x0053);
        p.PutWord(0x0116, 0x0100);
        p.PutWord(0x0118, 0x011C);
        p.PutWord(0x011A, 5);  // Work's k
        // Stopped inside Work.
        p.pc = 0x0020;
        p.fp = 0x011A;
        p.sp = 0x011C;
    }

    std::vector<std::pair<uint32_t, uint32_t>> Walk() {
        std::vector<std::pair<uint32_t, uint32_t>> frames;
        dbg::FrameCursor cursor;
        if (!dbg::CallStackFirstCursor(program, cursor)) return frames;
        frames.emplace_back(cursor.programAddress, cursor.frame);
        while (dbg::CallStackNextFrame(program, cursor)) {
            frames.emplace_back(cursor.programAddress, cursor.frame);
            if (frames.size() > 70000) break;
        }
        return frames;
    }

    FakeProgram program;
};

using FrameList = std::vector<std::pair<uint32_t, uint32_t>>;

TEST_F(Frames, WalkFindsEachCallerAndLocalsOfEveryFrame) {
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x011A}, {0x0053, 0x0100}}));
    for (const auto& [expression, expected] : std::vector<std::pair<const char*, const char*>>{
             {"k", "5"},       // the innermost procedure's own local
             {"p", "77777"},   // its parameter below the frame
             {"r", "\"Hello\""},
             {"rf", "\"Hel\""},  // three characters from 0x2002
             {"o", "22222"},   // the caller's local, found through the walk
             {"g", "42"},
             {"k + o", "22227"},
         })
        EXPECT_EQ(Show(program, expression), expected) << expression;
}

TEST_F(Frames, OnEnterTheFrameIsAboveTheStackAndLocalsAreNotReady) {
    program.pc = 0x0010;  // ENTER of Work
    program.fp = 0x0100;  // still Outer's
    program.sp = 0x0116;  // the return address pushed
    uint16_t frame = 0;
    bool ready = true;
    ASSERT_TRUE(dbg::CallStackFirstFrame(program, frame, ready));
    EXPECT_EQ(frame, 0x011A);
    EXPECT_FALSE(ready);
    EXPECT_EQ(Walk(), (FrameList{{0x0010, 0x011A}, {0x0053, 0x0100}}));
    EXPECT_EQ(Show(program, "k"), "0");  // a local without storage yet
    EXPECT_EQ(Show(program, "p"), "77777");
    EXPECT_EQ(Show(program, "o"), "22222");
}

TEST_F(Frames, DamagedChainsEndTheWalk) {
    program.PutWord(0x0116, 0x0200);  // the caller's frame above the current one
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x011A}}));
    program.PutWord(0x0116, 0x011A);  // the frame itself: a loop
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x011A}}));
    program.PutWord(0x0116, 0);
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x011A}}));
    program.PutWord(0x0116, 0x0100);
    program.PutWord(0x0114, 0x0300);  // a return address beyond the code
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x011A}, {0x0300, 0x0100}}));
    // Frames at the bottom of memory: nothing is read below address 0.
    program.fp = 0x0004;
    EXPECT_EQ(Walk(), (FrameList{{0x0020, 0x0004}}));
}

TEST_F(Frames, AChainThroughEveryWordOfMemoryIsWalkedOnceDownwards) {
    // Each frame names the one two bytes below it as its caller and returns into Work.
    program.fp = 0xFFF0;
    for (uint32_t f = 8; f <= 0xFFF0; f += 2) {
        program.PutWord(f - 6, 0x0020);
        program.PutWord(f - 4, uint16_t(f - 2));
    }
    const FrameList frames = Walk();
    ASSERT_GE(frames.size(), 2u);
    EXPECT_LE(frames.size(), 65536u);
    for (size_t i = 1; i < frames.size(); ++i) EXPECT_LT(frames[i].second, frames[i - 1].second);
}

TEST_F(Frames, WithoutACallStackFrameVariablesAreUndefined) {
    program.callStackAvailable = false;
    EXPECT_EQ(Show(program, "k"), "error: Variable \"k\" is currently undefined");
    EXPECT_EQ(Show(program, "g"), "42");
}

TEST_F(Frames, FindProcedureKeepsToTheCode) {
    EXPECT_EQ(dbg::FindProcedure(program, 0x0010)->name, "Work");
    EXPECT_EQ(dbg::FindProcedure(program, 0x002F)->name, "Work");
    EXPECT_EQ(dbg::FindProcedure(program, 0x0030), nullptr);
    EXPECT_EQ(dbg::FindProcedure(program, 0x007F)->name, "Outer");
    EXPECT_EQ(dbg::FindProcedure(program, 0x0300), nullptr);  // the end of the code
    // A card command's code runs up to the next procedure.
    program.Global(FakeProgram::Symbol(6, "Cmd", {0x80, 0x00, 0x80, 0x10}));
    program.Global(FakeProgram::Procedure("After", 0x00A0, 0x10));
    EXPECT_EQ(dbg::FindProcedure(program, 0x009F)->name, "Cmd");
    EXPECT_EQ(dbg::FindProcedure(program, 0x00A0)->name, "After");
}

TEST_F(Frames, AProcedureWithoutAFrameReturnsThroughTheStack) {
    // Leaf (0x0090-0x009F, no frame of its own) was called from Work at 0x0024; its return
    // address 0x0027 lies on the stack above Work's frame end.
    program.Global(FakeProgram::Procedure("Leaf", 0x0090, 0x10, 5));
    program.code[0x0024] = dbg::opCall;
    program.PutWord(0x011C, 0x0027);
    program.pc = 0x0095;
    program.sp = 0x011E;
    EXPECT_EQ(Walk(), (FrameList{{0x0095, 0x011A}, {0x0027, 0x011A}, {0x0053, 0x0100}}));
}

TEST(ShortFrames, CallersAndArrayBoundsOfTheFourByteLayout) {
    FakeProgram p;
    p.longFrames = false;
    p.longStrings = false;
    p.maxString = 254;
    p.vmType = 3;
    p.Global(FakeProgram::Procedure("Work", 0x0010, 0x0020));
    p.Global(FakeProgram::Procedure("Outer", 0x0040, 0x0040));
    p.Scope(0x0010, 0x002F, {FakeProgram::Variable("n", 0, 0, 2)});
    p.Scope(0x0040, 0x007F, {FakeProgram::Variable("m", 1, 0, 2)});
    const int bytes = p.ArrayType(0);
    p.Global(FakeProgram::Variable("a", 0x0300, bytes));
    p.PutArray(0x0300, 0x0320, {{-3, 5}});
    p.PutByte(0x0320 + 8, 99);  // a(5)
    p.Global(FakeProgram::Variable("t", 0x0310, 4));
    p.PutString(0x0310, 0x0340, "card");
    // Outer's frame at 0x40, Work's at 0x60: return address, caller's frame byte, stack byte.
    p.PutWord(0x003C, 0x0200);
    p.PutByte(0x003E, 0);
    p.PutByte(0x0041, 7);  // m
    p.PutWord(0x005C, 0x0053);
    p.PutByte(0x005E, 0x40);
    p.PutByte(0x005F, 0x5C);
    p.PutByte(0x0060, 9);  // n
    p.pc = 0x0020;
    p.fp = 0x0060;
    p.sp = 0x0062;
    dbg::FrameCursor cursor;
    ASSERT_TRUE(dbg::CallStackFirstCursor(p, cursor));
    ASSERT_TRUE(dbg::CallStackNextFrame(p, cursor));
    EXPECT_EQ(cursor.programAddress, 0x0053u);
    EXPECT_EQ(cursor.frame, 0x0040u);
    EXPECT_FALSE(dbg::CallStackNextFrame(p, cursor));
    EXPECT_EQ(Show(p, "n"), "9");
    EXPECT_EQ(Show(p, "m"), "7");
    EXPECT_EQ(Show(p, "a"), "Array (-3 To 5) As Byte");
    EXPECT_EQ(Show(p, "a(5)"), "99");
    EXPECT_EQ(Show(p, "t"), "\"card\"");
}

TEST(ShortFrames, AFramelessCardProgramFindsItsFrameFromTheInstruction) {
    // VM type 1 without a frame register: the frame follows from the stack register and the
    // operand bytes of the instruction at the program counter.
    FakeProgram p;
    p.longFrames = false;
    p.vmType = 1;
    p.fp = 0;
    p.sp = 0x0050;
    p.pc = 0x0100;
    p.code[0x0100] = 0x20;
    p.code[0x0101] = 0xF0;  // -16
    p.code[0x0102] = 1;
    p.code[0x0103] = 0x04;
    uint16_t frame = 0;
    bool ready = true;
    ASSERT_TRUE(dbg::CallStackFirstFrame(p, frame, ready));
    EXPECT_EQ(frame, 0x0050 - 16 + 2 + 4);
    EXPECT_FALSE(ready);
    p.code[0x0100] = dbg::opSystem;
    p.code[0x0102] = 0x30;
    ASSERT_TRUE(dbg::CallStackFirstFrame(p, frame, ready));
    EXPECT_EQ(frame, 0x30 + 4);
    p.vmType = 3;
    EXPECT_FALSE(dbg::CallStackFirstFrame(p, frame, ready));
}

}  // namespace
