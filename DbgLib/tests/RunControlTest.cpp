// The stop rules and the step-by-line test as tables over a small line table: file 0 has line 10
// at 0x100-0x10F and again at 0x120-0x12F (a loop condition), line 11 at 0x110-0x11F, code
// without a source line at 0x130-0x13F, line 12 of file 1 at 0x140-0x14F; 0x150 ends the code.
#include <gtest/gtest.h>

#include <vector>

#include "DbgLib/RunControl.h"

namespace {

using dbg::LineEntry;
using dbg::RunRequest;
using dbg::StopReason;

// An entry holds only its start address; its range runs up to the start of the next entry. The
// entries must therefore stay in ascending order, and the last one only closes the range before
// it. The index tests count positions here, so an inserted entry shifts their expected values.
const std::vector<LineEntry> kLines = {
    {0x100, 0, 10, 0}, {0x110, 0, 11, 0}, {0x120, 0, 10, 0},
    {0x130, dbg::NoSourceLine, 0, 0}, {0x140, 1, 12, 0}, {0x150, 0, 0, 0},
};
// File 0 is the current file, so a line number matches only in entries of file 0.
const dbg::LineContext kContext{kLines, 0};

// The cases sit on both sides of the range borders: 0x10F still belongs to entry 0, while 0x110
// already belongs to entry 1. Addresses before the first entry, or from the closing entry at 0x150
// onwards, give -1.
TEST(LineTable, FindsTheEntryWhoseRangeHoldsTheAddress) {
    const struct {
        uint32_t address;
        int index;
    } cases[] = {{0xFF, -1}, {0x100, 0}, {0x10F, 0}, {0x110, 1}, {0x12F, 2}, {0x14F, 4},
                 {0x150, -1}, {0xFFFF, -1}};
    for (const auto& c : cases) EXPECT_EQ(dbg::FindLineIndex(kLines, c.address), c.index) << std::hex << c.address;
    // An empty table has no range at all and must give the same -1.
    EXPECT_EQ(dbg::FindLineIndex({}, 0x100), -1);
}

struct LineCase {
    int32_t line;
    uint32_t start, end, address;
    bool changed;
    uint32_t newStart, newEnd;  // the request's range afterwards
};

TEST(LineTable, LineChangedStaysOnEveryRangeOfTheSameLine) {
    const LineCase cases[] = {
        {-1, 0x100, 0x110, 0x105, true, 0x100, 0x110},     // stepping by instruction
        {10, 0x100, 0x110, 0x10E, false, 0x100, 0x110},    // inside the range
        {10, 0x100, 0x110, 0x110, true, 0x100, 0x110},     // line 11
        {10, 0x100, 0x110, 0x120, false, 0x120, 0x130},    // line 10's second range: moved there
        {10, 0x120, 0x130, 0x130, true, 0x120, 0x130},     // code without a source line
        {12, 0x100, 0x110, 0x140, true, 0x100, 0x110},     // line 12 of another file than the current
        {10, 0x100, 0x110, 0x150, true, 0x100, 0x110},     // the end of the code
    };
    for (const LineCase& c : cases) {
        RunRequest r;
        r.line = c.line;
        r.lineStart = c.start;
        r.lineEnd = c.end;
        EXPECT_EQ(dbg::LineChanged(r, kContext, c.address), c.changed) << std::hex << c.address;
        EXPECT_EQ(r.lineStart.load(), c.newStart) << std::hex << c.address;
        EXPECT_EQ(r.lineEnd.load(), c.newEnd) << std::hex << c.address;
    }
}

// A runToTarget of -1 means no target, and a stepFrame of 0 means that no frame is armed.
struct StopCase {
    const char* name;
    int32_t code;
    int32_t runToTarget;
    bool pause;
    uint16_t stepFrame;
    dbg::StopInput input;
    StopReason reason;
    uint16_t stepFrameAfter;
};

// A breakpoint wins even when a pause is pending. The step-out rows need two things together: a
// return opcode just executed (0x47 or 0x48) and a stack pointer below the frame. With frame 0x48,
// a return at 0x4A is a deeper call's, and 0x40 after opcode 0x2D is no return. In the row that
// returns on the same line, the next opcode is another CALL at stack 0x40, for which the frame is
// 0x41 again.
TEST(StopRules, Table) {
    using enum StopReason;
    // pc, opcode, sp, breakpoint, opcode executed
    const StopCase cases[] = {
        {"breakpoint first", dbg::rcRun, 0x110, true, 0, {0x110, 0, 0x40, true, 0}, Breakpoint, 0},
        {"pause", dbg::rcRun, -1, true, 0, {0x104, 0, 0x40, false, 0}, Paused, 0},
        {"no request yet", dbg::rcNone, -1, false, 0, {0x104, 0, 0x40, false, 0}, Stepped, 0},
        {"step into by instruction", dbg::rcStepIntoInstruction, -1, false, 0, {0x104, 0, 0x40, false, 0}, Stepped, 0},
        {"run on", dbg::rcRun, -1, false, 0, {0x104, 0, 0x40, false, 0}, None, 0},
        {"run to target", dbg::rcRun, 0x104, false, 0, {0x104, 0, 0x40, false, 0}, Stepped, 0},
        {"run short of target", dbg::rcRun, 0x110, false, 0, {0x104, 0, 0x40, false, 0}, None, 0},
        {"step across to target", dbg::rcStepAcross, 0x104, false, 0, {0x104, 0, 0x40, false, 0}, Stepped, 0},
        {"step into line, same line", dbg::rcStepIntoLine, -1, false, 0, {0x104, 0, 0x40, false, 0}, None, 0},
        {"step into line, next line", dbg::rcStepIntoLine, -1, false, 0, {0x110, 0, 0x40, false, 0}, Stepped, 0},
        {"step over, inside the call", dbg::rcStepOverInstruction, -1, false, 0x41, {0x300, 0, 0x48, false, 0}, None, 0x41},
        {"step over, back from the call", dbg::rcStepOverInstruction, -1, false, 0x41, {0x103, 0, 0x40, false, 0x47}, Stepped, 0},
        {"step over, a CALL arms", dbg::rcStepOverInstruction, -1, false, 0, {0x103, 0x45, 0x40, false, 0}, Stepped, 0},
        {"step over line, returned, same line", dbg::rcStepOverLine, -1, false, 0x41, {0x106, 0x45, 0x40, false, 0x47}, None, 0x41},
        {"step over line, next line", dbg::rcStepOverLine, -1, false, 0x41, {0x110, 0, 0x40, false, 0x47}, Stepped, 0},
        {"step out, inside", dbg::rcStepOut, -1, false, 0x48, {0x300, 0x47, 0x48, false, 0x2D}, None, 0x48},
        {"step out, deeper call returns", dbg::rcStepOut, -1, false, 0x48, {0x300, 0, 0x4A, false, 0x47}, None, 0x48},
        {"step out, returned", dbg::rcStepOut, -1, false, 0x48, {0x106, 0, 0x40, false, 0x47}, Stepped, 0x48},
        {"step out, GoSub returned", dbg::rcStepOut, -1, false, 0x48, {0x106, 0, 0x46, false, 0x48}, Stepped, 0x48},
        {"step out, lower stack without a return", dbg::rcStepOut, -1, false, 0x48, {0x106, 0, 0x40, false, 0x2D}, None, 0x48},
        {"unknown request stops", 99, -1, false, 0, {0x104, 0, 0x40, false, 0}, Stepped, 0},
    };
    for (const StopCase& c : cases) {
        RunRequest r;
        r.code = c.code;
        r.runToTarget = c.runToTarget;
        r.pause = c.pause;
        r.stepFrame = c.stepFrame;
        r.line = 10;
        r.lineStart = 0x100;
        r.lineEnd = 0x110;
        EXPECT_EQ(dbg::CheckStop(r, c.input, kContext), c.reason) << c.name;
        EXPECT_EQ(r.stepFrame.load(), c.stepFrameAfter) << c.name;
        // Any stop uses up the pause and the target, so neither can end the next run by accident.
        if (c.reason != None) {
            EXPECT_FALSE(r.pause.load()) << c.name;
            EXPECT_EQ(r.runToTarget.load(), -1) << c.name;
        } else {
            // Without a stop the target must survive, because the run has not reached it yet.
            EXPECT_EQ(r.runToTarget.load(), c.runToTarget) << c.name;
        }
    }
}

// The armed frame is the stack pointer plus one: 0x40 gives 0x41, so the stack back at 0x40 is
// below it. A frame already set, here 0x30, is kept, so a nested call cannot replace the outer
// one.
TEST(StopRules, StepOverArmsAtACallOnlyWithoutAFrame) {
    const struct {
        int32_t code;
        uint8_t opcode;
        uint16_t frame;
        uint16_t after;
    } cases[] = {{dbg::rcStepOverLine, 0x45, 0, 0x41}, {dbg::rcStepOverInstruction, 0x45, 0, 0x41},
                 {dbg::rcStepOverLine, 0x45, 0x30, 0x30}, {dbg::rcStepOverLine, 0x46, 0, 0},
                 {dbg::rcStepIntoLine, 0x45, 0, 0}, {dbg::rcRun, 0x45, 0, 0}};
    for (const auto& c : cases) {
        RunRequest r;
        r.code = c.code;
        r.stepFrame = c.frame;
        dbg::ArmStepOver(r, c.opcode, 0x40);
        EXPECT_EQ(r.stepFrame.load(), c.after) << c.code << " " << int(c.opcode);
    }
}

// Two toggles on a set breakpoint must bring the byte back to exactly 1.
TEST(Breakpoints, ToggleTwiceLeavesTheByteAsItWas) {
    auto map = std::make_unique<dbg::BreakpointMap>();
    map->Set(0x1234);
    EXPECT_TRUE(map->Is(0x1234));
    EXPECT_FALSE(map->Is(0x1235));
    map->Toggle(0x1234);
    map->Toggle(0x1234);
    EXPECT_EQ(map->Byte(0x1234), 1);
    map->Clear(0x1234);
    EXPECT_EQ(map->Byte(0x1234), 0);
    // 0xFFFF is the highest 16-bit address, so the map must have room for it.
    map->Toggle(0xFFFF);
    EXPECT_TRUE(map->Is(0xFFFF));
}

}  // namespace
