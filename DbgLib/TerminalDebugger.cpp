/*
 * Runs a terminal program under the debugger's control. A request is carried out by
 * ExecuteRequest, which hooks the machine's trap and runs the machine; the trap calls Check, which
 * applies the stop rules and tells the machine whether to go on. The atomic program state links
 * the threads: psStopRequested, once set, is not overwritten by a running request, so the program
 * thread finds it and leaves. The same object gives the base class bounded access to the machine's
 * memory and code.
 */
#include "DbgLib/TerminalDebugger.h"

#include <cstring>

#include "DbgLib/CardDebugger.h"
#include "errors/Errors.h"
#include "machine/ImageFileReader.h"

namespace dbg {

using cardcomm::ExecutionState;

TerminalDebugger::TerminalDebugger() {
    longStrings = true;
    maximumStringLength = 16384;
}

// The trap holds a pointer to this object, so it is detached before the members go.
TerminalDebugger::~TerminalDebugger() { machine_.trap.SetHook(nullptr); }

// The old debug information and state are dropped first, so a failure at a later step leaves
// psNoProgram and not a half-loaded program. The machine type is checked before anything of the
// new file is kept.
void TerminalDebugger::LoadTerminalDebugFile(const std::string& path) {
    ClearDebugInfo();
    programState_.store(psNoProgram);
    {
        machine::ImageFileReader reader;
        reader.Open(path, true);
        if (reader.vmType != 0) throw cardcomm::FileException(cardcomm::feMachineType);
    }
    SetDebugInfo(DebugInfo::Read(path));
    machine_.Load(path);
    SetBasePath(path);
    programState_.store(psLoaded);
}

bool TerminalDebugger::ReadData(uint32_t address, uint8_t* bytes, size_t length) {
    // The length is compared with the room left, because address + length could wrap. With a size
    // of 0x10000, address 0xFFFF and length 2 fail since only 1 byte is left.
    if (!machine_.memory || address > machine_.MemorySize || length > machine_.MemorySize - address) return false;
    std::memcpy(bytes, machine_.memory + address, length);
    return true;
}

bool TerminalDebugger::ReadCode(uint32_t address, uint8_t* bytes, size_t length) const {
    // The limit is the length of the loaded code, and the test is free of overflow as in ReadData.
    if (!machine_.code || address > machine_.codeLength || length > machine_.codeLength - address) return false;
    std::memcpy(bytes, machine_.code + address, length);
    return true;
}

HeapUsage WalkTerminalHeap(VQBasicDebugger& d, uint32_t start, uint32_t end, bool eeprom) {
    HeapUsage usage{HeapUsage::Valid, end >= start ? end - start : 0, 0, 0};
    if (start == end) return usage;
    // The RAM heap's used blocks keep all 15 bits of their length; bit 14 of an EEPROM block's
    // header belongs to the block.
    const uint16_t usedMask = eeprom ? 0x3FFF : 0x7FFF;
    // A used EEPROM header of 0x4010 stands for 16 bytes under the mask 0x3FFF; the RAM mask would
    // read 16400 and lose the chain. Reversed limits are caught first, so no walk starts with
    // them.
    if (start > end || !heapwalk::WordHeaders(d, start, end, usage, false, usedMask).second)
        usage.status = HeapUsage::BrokenChain;
    return usage;
}

void TerminalDebugger::FreeMemoryInfo(FreeMemoryRecord& record) {
    record.ram = WalkTerminalHeap(*this, machine_.ramHeapStart, machine_.ramEnd, false);
    record.eeprom = WalkTerminalHeap(*this, machine_.eepromHeapStart, machine_.eepromEnd, true);
    record.application.status = HeapUsage::NoHeap;
}

void TerminalDebugger::Pause() {
    // The flag is set before the trap is armed, so the Check that follows finds the reason.
    request_->pause.store(true);
    machine_.trap.Arm();
}

ExecutionState TerminalDebugger::Check(uint32_t address, ExecutionState pending) {
    // A stop request comes before all stop rules, so no breakpoint or step logic can delay the
    // thread's end.
    if (programState_.load() == psStopRequested) {
        lastStop_ = StopReason::Paused;
        return cardcomm::esUserInterrupt;
    }
    // An interrupt from the machine is turned into a pause request, so it is judged by the same
    // rules as Pause.
    if (pending == cardcomm::esUserInterrupt) request_->pause.store(true);
    StopInput input;
    input.pc = address;
    input.opcode = CodeByte(VirtualToPhysical(address));
    // nextOpcode_ still holds the instruction that has just run. It then moves on to the one at
    // the new address, ready for the next call.
    input.executed = nextOpcode_;
    nextOpcode_ = input.opcode;
    input.sp = machine_.sp;
    input.breakpoint = IsBreakpoint(address);
    lastStop_ = CheckTerminalStop(*request_, input, Context());
    return StopState(lastStop_);
}

TerminalDebugger::Outcome TerminalDebugger::ExecuteRequest() {
    int32_t before = programState_.load();
    // A failed exchange reloads the state, and the weak form may fail for no reason, hence the
    // loop. A stop request that arrives in between ends it unchanged.
    while (before != psStopRequested && !programState_.compare_exchange_weak(before, psRunning)) {
    }
    lastStop_ = StopReason::None;
    nextOpcode_ = CodeByte(machine_.pc);
    // Step-over needs the opcode and stack pointer from before the first instruction, so it is
    // armed before Run.
    ArmStepOver(*request_, nextOpcode_, machine_.sp);
    machine_.trap.SetHook(this);
    ExecutionState result;
    try {
        result = machine_.Run();
    } catch (...) {
        machine_.trap.SetHook(nullptr);
        // A stop requested meanwhile stays for the program thread to find.
        int32_t state = programState_.load();
        while (state != psStopRequested && !programState_.compare_exchange_weak(state, psEnded)) {
        }
        throw;
    }
    machine_.trap.SetHook(nullptr);
    if (result == cardcomm::esProgramExit) {
        // A stop requested just before the end stays for the program thread to find.
        int32_t state = programState_.load();
        while (state != psStopRequested && !programState_.compare_exchange_weak(state, psEnded)) {
        }
        return Outcome::Ended;
    }
    // A stop requested while running leaves state 7 for the program thread to find.
    // (A command that failed at the simulated card may have left the card-waits state.)
    int32_t state = programState_.load();
    // Only the two running states become psPaused. Any other state was set by someone else and
    // stays.
    while ((state == psRunning || state == psCardWaits) && !programState_.compare_exchange_weak(state, psPaused)) {
    }
    return Outcome::Stopped;
}

void TerminalProgramThread::Body() {
    debugger_.SetProgramThread(this);
    for (;;) {
        Suspend();
        // The state is tested after waking and again after the request, since a stop can be asked
        // for while the thread sleeps or while the program runs.
        if (debugger_.State().load() == psStopRequested) throw ExitException{};
        if (debugger_.State().load() == psEnded) continue;  // nothing left to run
        try {
            debugger_.ExecuteRequest();
        } catch (const cardcomm::FatalError& e) {
            // The error is shown and the loop goes on: ExecuteRequest has already marked the
            // program as ended, and the windows still need their update.
            Listener()->MessageBox(0, "Terminal Program", e.text);
        }
        if (debugger_.State().load() == psStopRequested) throw ExitException{};
        Listener()->UpdateForm();
    }
}

void StartProgramThread(ProgramThread& thread, VQBasicDebugger& debugger) {
    // The pointer is set before the start, so a Resume finds the thread as soon as it runs.
    debugger.SetProgramThread(&thread);
    thread.Start();
}

void StopProgramThread(ProgramThread& thread, VQBasicDebugger& debugger) {
    if (!thread.Running()) return;
    // The state must be stored before the thread is woken, or it would find no stop request. The
    // pointer is cleared and psIdle set only after Join, when the thread no longer uses either.
    debugger.State().store(psStopRequested);
    thread.Resume();
    thread.Join();
    debugger.SetProgramThread(nullptr);
    debugger.State().store(psIdle);
}

}  // namespace dbg
