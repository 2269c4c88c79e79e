// The debugger of a terminal program: a VQBasicDebugger joined with the terminal machine. It
// applies the stop rules through the machine's trap after every instruction, and runs one request
// at a time on the program thread (or on the caller's thread, for tests and tools).
#pragma once

#include <string>

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramThread.h"
#include "machine/ImageFileMachine.h"
#include "machine/Trap.h"

namespace dbg {

class TerminalDebugger : public VQBasicDebugger, private machine::TrapHook {
public:
    TerminalDebugger();
    ~TerminalDebugger() override;

    // Reads a terminal program's debug file and loads its image into the machine: ProgramState
    // 0 while loading, 1 when done. A card program's debug file is FileException 103.
    void LoadTerminalDebugFile(const std::string& path);
    machine::ImageFileTerminalMachine& Machine() { return machine_; }

    // How one request ended.
    enum class Outcome { Stopped, Ended };
    // Runs the machine under the current request until a stop rule fires (ProgramState 5) or the
    // program ends (6). A fatal error of the program ends it too (6) and is thrown on.
    Outcome ExecuteRequest();
    // The reason of the last stop.
    StopReason LastStop() const { return lastStop_; }
    // Any thread: the program stops after its current instruction.
    void Pause();

    bool IsCardProgram() const override { return false; }
    uint32_t GetPCRegister() override { return machine_.pc; }
    uint32_t GetSPRegister() override { return machine_.sp; }
    uint32_t GetFPRegister() override { return machine_.fp; }
    bool UsesLongFrames() const override { return true; }
    bool ReadData(uint32_t address, uint8_t* bytes, size_t length) override;
    bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const override;
    int32_t VmType() const override { return 0; }
    void FreeMemoryInfo(FreeMemoryRecord& record) override;

private:
    cardcomm::ExecutionState Check(uint32_t address, cardcomm::ExecutionState pending) override;

    machine::ImageFileTerminalMachine machine_;
    StopReason lastStop_ = StopReason::None;
    uint8_t nextOpcode_ = 0;  // the opcode of the instruction about to execute
};

// Walks a terminal program's heap from `start` to `end`: two-byte big-endian headers, bit 15 a
// free block of (header AND 0x7FFF) bytes; a used block has the header's size, in the EEPROM
// heap (header AND 0x3FFF), bit 14 belonging to the block there. Valid when the chain ends
// exactly at `end`; a chain that passes `end` or wraps past 0xFFFF is broken.
HeapUsage WalkTerminalHeap(VQBasicDebugger& d, uint32_t start, uint32_t end, bool eeprom);

// The terminal program's thread: waits for a request, runs it, tells the windows, until the
// program ends or a stop is requested.
class TerminalProgramThread : public ProgramThread {
public:
    explicit TerminalProgramThread(TerminalDebugger& debugger) : debugger_(debugger) {}

protected:
    void Body() override;

private:
    TerminalDebugger& debugger_;
};

// Starts a program thread for the debugger: its state becomes 2 (idle) until the first request.
void StartProgramThread(ProgramThread& thread, VQBasicDebugger& debugger);
// Stops the debugger's program thread: ProgramState 7, the thread woken, joined, then state 2.
// Without a running thread nothing changes.
void StopProgramThread(ProgramThread& thread, VQBasicDebugger& debugger);

}  // namespace dbg
