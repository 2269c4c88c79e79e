/*
 * Decides after an instruction whether the program thread goes on or stops. CheckStop and
 * CheckTerminalStop share one set of rules, which falls through to LineChanged for steps by line.
 * What must last from one instruction to the next is kept in the RunRequest: stepFrame holds back
 * a step over while a called routine runs, and lineStart and lineEnd hold the range of the current
 * line.
 */
#include "DbgLib/RunControl.h"

#include <algorithm>

namespace dbg {

int FindLineIndex(std::span<const LineEntry> lines, uint32_t address) {
    // The last entry marks the end of the code and owns no range.
    if (lines.size() < 2 || address < lines.front().address || address >= lines.back().address)
        return -1;
    // Needs entries sorted by address. With entries at 0, 10 and 20, address 12 finds the entry at
    // 20, and one back gives index 1.
    const auto after = std::upper_bound(lines.begin(), lines.end(), address,
                                        [](uint32_t a, const LineEntry& e) { return a < e.address; });
    return int(after - lines.begin()) - 1;
}

bool LineChanged(RunRequest& request, const LineContext& context, uint32_t address) {
    const int32_t line = request.line.load();
    if (line == -1) return true;
    // The range is half-open and spares the table search while execution stays inside it.
    if (request.lineStart.load() <= address && address < request.lineEnd.load()) return false;
    const int index = FindLineIndex(context.lines, address);
    if (index < 0) return true;
    const LineEntry& entry = context.lines[size_t(index)];
    if (entry.fileIndex == context.currentFile && entry.line == uint32_t(line)) {
        // The same source line owns several address ranges (a loop condition).
        request.lineStart.store(entry.address);
        request.lineEnd.store(context.lines[size_t(index) + 1].address);
        return false;
    }
    return true;
}

namespace {

// unknownRuns: a code above the step across runs as Run does (the terminal program's rule);
// otherwise it stops.
bool StopByCode(RunRequest& request, const StopInput& input, const LineContext& context, bool unknownRuns) {
    const int32_t code = request.code.load();
    // Both sides are widened to 64 bits so that the target -1 matches no pc, not even 0xFFFFFFFF.
    if (unknownRuns && code > rcStepAcross) return int64_t(input.pc) == int64_t(request.runToTarget.load());
    switch (code) {
    case rcNone:
    case rcStepIntoInstruction:
        return true;
    case rcRun:
    case rcStepAcross:
        return int64_t(input.pc) == int64_t(request.runToTarget.load());
    case rcStepIntoLine:
        return LineChanged(request, context, input.pc);
    case rcStepOverInstruction:
    case rcStepOverLine: {
        // A CALL met at sp 0x100 armed the frame 0x101. The step runs on while sp is 0x101 or
        // more; back at 0x100 the frame is disarmed and the stop test applies again.
        if (input.sp < request.stepFrame.load()) request.stepFrame.store(0);
        if (request.stepFrame.load() != 0) return false;
        return request.code.load() == rcStepOverInstruction || LineChanged(request, context, input.pc);
    }
    case rcStepOut:
        return input.sp < request.stepFrame.load() &&
               (input.executed == opLeave || input.executed == opReturn || input.executed == opExit);
    default:
        return true;  // an unknown request stops rather than runs away
    }
}

StopReason CheckStopRules(RunRequest& request, const StopInput& input, const LineContext& context, bool unknownRuns) {
    StopReason reason = StopReason::None;
    if (input.breakpoint)
        reason = StopReason::Breakpoint;
    else if (request.pause.load())
        reason = StopReason::Paused;
    else if (StopByCode(request, input, context, unknownRuns))
        reason = StopReason::Stepped;
    if (reason != StopReason::None) {
        request.pause.store(false);
        request.runToTarget.store(-1);
        return reason;
    }
    // Arming has to follow the stop test: sp is below sp + 1, so a frame armed earlier would be
    // disarmed at once and the step would enter the routine.
    ArmStepOver(request, input.opcode, input.sp);
    return reason;
}

}  // namespace

StopReason CheckStop(RunRequest& request, const StopInput& input, const LineContext& context) {
    return CheckStopRules(request, input, context, false);
}

StopReason CheckTerminalStop(RunRequest& request, const StopInput& input, const LineContext& context) {
    return CheckStopRules(request, input, context, true);
}

cardcomm::ExecutionState StopState(StopReason reason) {
    switch (reason) {
    case StopReason::None:
        return cardcomm::esContinue;
    case StopReason::Breakpoint:
        return cardcomm::esCodeBreakpoint;
    case StopReason::Paused:
        return cardcomm::esUserInterrupt;
    case StopReason::Stepped:
        return cardcomm::esStepped;
    }
    // Reached only by a value outside the enumeration.
    return cardcomm::esStepped;
}

void ArmStepOver(RunRequest& request, uint8_t opcode, uint32_t sp) {
    const int32_t code = request.code.load();
    if (code != rcStepOverInstruction && code != rcStepOverLine) return;
    // Only the outermost CALL arms; calls nested inside it leave the frame as it is.
    if (request.stepFrame.load() == 0 && opcode == opCall) request.stepFrame.store(uint16_t(sp + 1));
}

}  // namespace dbg
