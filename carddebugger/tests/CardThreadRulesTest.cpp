// The card thread's stop test and its error texts, as tables from the card thread's rules.
#include <gtest/gtest.h>

#include "carddebugger/CardThread.h"
#include "errors/Errors.h"

namespace {

using carddbg::CardStopInput;

// Checks two pure decisions of the card thread against tables, with no card or thread running.
// Each row of the stop table is loaded into a fresh run request and passed to CardStopTest with
// the machine state before an instruction. The answer is compared, and so is the step frame left
// in the request, because the stop test may change it. The second table compares the text for an
// execution exception, built from its state number and program counter.
struct StopCase {
    const char* what;
    // The kind of run requested: 0 stops at once, 1 runs, 2 and 3 step into, 4 and 5 step over, 6
    // steps out. In each pair the odd code waits for a new source line.
    int32_t code;
    // An address to stop at, or -1 for none; 0x120 stops a run at 0x120 but not one heading for
    // 0x124.
    int32_t runToTarget;
    // Frame limit of a step over or step out, 0 when none is set. With 0x41, a current frame of
    // 0x48 is still inside the call, while 0x40 has returned.
    uint16_t stepFrame;
    bool pause;
    // Filled by position: the third value is the opcode about to run (0x47 is LEAVE, 0x48 RETURN,
    // 0x54 EXIT) and the fourth the current frame.
    CardStopInput input;
    bool lineChanged;
    bool stops;
    // A finished step over clears the frame to 0; an unfinished one keeps it, and so does a step
    // out even when it stops.
    uint16_t frameAfter;
};

TEST(CardStopTest, Table) {
    const StopCase cases[] = {
        {"breakpoint while running", 1, -1, 0, false, {0x120, 0x120, 0x10, 0x40, true}, false, true, 0},
        {"pause request while running", 1, -1, 0, true, {0x120, 0x120, 0x10, 0x40, false}, false, true, 0},
        {"no request yet", 0, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, true, 0},
        {"run, no target", 1, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
        {"run to this address", 1, 0x120, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, true, 0},
        {"run to another address", 1, 0x124, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
        {"step into by instruction", 2, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, true, 0},
        {"step into by line, same line", 3, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
        {"step into by line, new line", 3, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, true, true, 0},
        {"step over by instruction, no frame", 4, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, true, 0},
        {"step over by instruction, inside the call", 4, -1, 0x41, false, {0x130, 0x130, 0x10, 0x48, false}, false, false, 0x41},
        {"step over by instruction, call returned", 4, -1, 0x41, false, {0x123, 0x123, 0x10, 0x40, false}, false, true, 0},
        {"step over by line, same line", 5, -1, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
        {"step over by line, inside the call at a new line", 5, -1, 0x41, false, {0x130, 0x130, 0x10, 0x48, false}, true, false, 0x41},
        {"step over by line, returned to a new line", 5, -1, 0x41, false, {0x123, 0x123, 0x10, 0x40, false}, true, true, 0},
        {"step out before LEAVE below the frame", 6, -1, 0x41, false, {0x130, 0x130, 0x47, 0x40, false}, false, true, 0x41},
        {"step out before RETURN below the frame", 6, -1, 0x41, false, {0x130, 0x130, 0x48, 0x40, false}, false, true, 0x41},
        {"step out before EXIT below the frame", 6, -1, 0x41, false, {0x130, 0x130, 0x54, 0x40, false}, false, true, 0x41},
        {"step out at another opcode", 6, -1, 0x41, false, {0x130, 0x130, 0x10, 0x40, false}, false, false, 0x41},
        {"step out before a LEAVE of a deeper call", 6, -1, 0x41, false, {0x130, 0x130, 0x47, 0x45, false}, false, false, 0x41},
        {"step across at its target", 7, 0x200, 0, false, {0x200, 0x200, 0x10, 0x40, false}, false, true, 0},
        {"step across elsewhere", 7, 0x200, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
        {"a later code runs to its target", 9, 0x200, 0, false, {0x200, 0x200, 0x10, 0x40, false}, false, true, 0},
        {"a later code elsewhere", 9, 0x200, 0, false, {0x120, 0x120, 0x10, 0x40, false}, false, false, 0},
    };
    for (const StopCase& c : cases) {
        dbg::RunRequest request;
        request.code.store(c.code);
        request.runToTarget.store(c.runToTarget);
        request.stepFrame.store(c.stepFrame);
        request.pause.store(c.pause);
        // The line lookup is replaced by the row's answer, so no debug file is needed; the check
        // inside runs only if the stop test asks about the line.
        const bool stops = carddbg::CardStopTest(request, c.input, [&](uint32_t pc) {
            EXPECT_EQ(pc, c.input.pc) << c.what;
            return c.lineChanged;
        });
        EXPECT_EQ(stops, c.stops) << c.what;
        EXPECT_EQ(request.stepFrame.load(), c.frameAfter) << c.what;
    }
}

TEST(CardThreadTexts, ExecutionExceptions) {
    struct Case {
        int state;
        uint32_t pc;
        const char* text;
    };
    // The state appears in decimal, followed by its name except for 6 and 17. The address is
    // upper-case hexadecimal padded to four digits, so 0x1F2 gives 01F2, but a longer one such as
    // 12345 is not cut.
    const Case cases[] = {
        {cardcomm::esUserInterrupt, 0x1F2, "Execution exception 6 at PC=01F2"},
        {cardcomm::esPCodeError, 0xABCD, "Execution exception 4 (esPCodeError) at PC=ABCD"},
        {cardcomm::esProgramExit, 0, "Execution exception 5 (esProgramExit) at PC=0000"},
        {cardcomm::esInvalidRead, 0x12345, "Execution exception 10 (esInvalidRead) at PC=12345"},
        {cardcomm::esInvalidWrite, 1, "Execution exception 11 (esInvalidWrite) at PC=0001"},
        {cardcomm::esInvalidPC, 2, "Execution exception 12 (esInvalidPC) at PC=0002"},
        {cardcomm::esStackOverflow, 3, "Execution exception 13 (esStackOverflow) at PC=0003"},
        {cardcomm::esBadOpcode, 4, "Execution exception 14 (esBadOpcode) at PC=0004"},
        {cardcomm::esCCPError, 5, "Execution exception 15 (esCCPError) at PC=0005"},
        {cardcomm::esSecurityViolation, 6, "Execution exception 16 (esSecurityViolation) at PC=0006"},
        {cardcomm::esMemoryCollision, 7, "Execution exception 17 at PC=0007"},
        {cardcomm::esNotImplemented, 8, "Execution exception 19 (esNotImplemented) at PC=0008"},
    };
    for (const Case& c : cases) EXPECT_EQ(carddbg::ExecutionExceptionText(c.state, c.pc), c.text);
}

}  // namespace
