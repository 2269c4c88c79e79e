// Run control shared by the GUI thread and the program thread: the run request, the program
// state, the breakpoint map, and the stop rules applied after every executed P-code instruction.
// The shared fields are atomics: the GUI thread writes a request while the program thread may
// read it. The rules are pure functions over the request and the machine state, so they are
// tested as tables.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <span>

#include "DbgLib/DebugInfo.h"
#include "errors/Errors.h"

namespace dbg {

enum RunCode : int32_t {
    rcNone = 0,  // no request made yet
    rcRun = 1,
    rcStepIntoInstruction = 2,
    rcStepIntoLine = 3,
    rcStepOverInstruction = 4,
    rcStepOverLine = 5,
    rcStepOut = 6,
    rcStepAcross = 7,  // to the other debugger
};

enum ViewMode : int32_t { vmSource = 0, vmSourceWithPcode = 1, vmPcodeOnly = 2 };

enum ProgramState : int32_t {
    psNoProgram = 0,
    psLoaded = 1,
    psIdle = 2,          // the program thread waits (the card waits to be inserted or reset)
    psRunning = 3,
    psCardWaits = 4,     // the card program waits for the terminal's next command
    psPaused = 5,
    psEnded = 6,
    psStopRequested = 7, // in the card debugger also: loaded, card not inserted
    psError = 8,
};

// P-code opcodes the stop rules look at.
enum StopOpcode : uint8_t { opCall = 0x45, opEnter = 0x46, opLeave = 0x47, opReturn = 0x48, opExit = 0x54 };

struct RunRequest {
    std::atomic<int32_t> code{rcNone};
    std::atomic<int32_t> viewMode{vmSource};
    std::atomic<int32_t> line{-1};  // -1: step by instruction
    std::atomic<uint32_t> lineStart{0};
    std::atomic<uint32_t> lineEnd{0};
    std::atomic<int32_t> runToTarget{-1};  // -1: none
    std::atomic<bool> pause{false};
    std::atomic<uint16_t> stepFrame{0};   // 0: not armed
    // The source file of `line`, stored with it, so that the program thread never reads the
    // source reader's current file while the windows change it.
    std::atomic<uint32_t> lineFile{0xFFFF};
};

// One byte per 16-bit code address; bit 0 is a breakpoint.
class BreakpointMap {
public:
    void Set(uint32_t address) { At(address).fetch_or(1); }
    void Clear(uint32_t address) { At(address).fetch_and(uint8_t(~1u)); }
    void Toggle(uint32_t address) { At(address).fetch_xor(1); }
    bool Is(uint32_t address) const { return (bytes_[address & 0xFFFF].load(std::memory_order_relaxed) & 1) != 0; }
    uint8_t Byte(uint32_t address) const { return bytes_[address & 0xFFFF].load(); }

private:
    std::atomic<uint8_t>& At(uint32_t address) { return bytes_[address & 0xFFFF]; }
    std::array<std::atomic<uint8_t>, 0x10000> bytes_{};
};

enum class StopReason { None, Breakpoint, Paused, Stepped };

// The machine state the stop rules look at after an instruction.
struct StopInput {
    uint32_t pc = 0;       // program address of the next instruction
    uint8_t opcode = 0;    // the opcode byte at pc
    uint32_t sp = 0;       // stack register
    bool breakpoint = false;  // a breakpoint at pc
    uint8_t executed = 0;     // the opcode of the instruction just executed
};

// The line context that the step-by-line test needs.
struct LineContext {
    std::span<const LineEntry> lines;
    uint32_t currentFile = 0xFFFF;  // the source reader's current file; 0xFFFF none
};

// Index of the line entry whose range holds the address; -1 none (the end marker owns none).
int FindLineIndex(std::span<const LineEntry> lines, uint32_t address);

// Whether a step by line has reached a new line; moves the request's range when the same line
// owns another address range.
bool LineChanged(RunRequest& request, const LineContext& context, uint32_t address);

// The stop rules: breakpoint, pause, then by the request's code. A stop clears `pause` and
// `runToTarget`. For the step-over codes the CALL rule is applied afterwards (see ArmStepOver).
// Step out stops once a LEAVE, RETURN or EXIT just executed has taken the stack below the
// level it started from: at the first instruction back in the caller.
StopReason CheckStop(RunRequest& request, const StopInput& input, const LineContext& context);
// The terminal program's stop rules: those of CheckStop, except that every request code above
// the step across runs as Run does, up to the run-to-cursor target.
StopReason CheckTerminalStop(RunRequest& request, const StopInput& input, const LineContext& context);

// The execution state with which a machine's run stops for a reason (esContinue for none).
cardcomm::ExecutionState StopState(StopReason reason);

// For step over (codes 4 and 5), after the stop test and once before the request's first
// instruction: with no frame armed and a CALL at pc, arm the frame above it (the stack grows up).
void ArmStepOver(RunRequest& request, uint8_t opcode, uint32_t sp);

}  // namespace dbg
