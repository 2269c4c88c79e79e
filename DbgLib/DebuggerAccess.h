// The evaluator's view of a loaded program through its debugger: memory, registers, machine
// properties and debug information, all read afresh at every use.
#pragma once

#include "DbgLib/Debugger.h"
#include "DbgLib/ProgramAccess.h"

namespace dbg {

class DebuggerAccess final : public ProgramAccess {
public:
    explicit DebuggerAccess(VQBasicDebugger& debugger) : debugger_(debugger) {}

    uint8_t DataByte(uint16_t address) const override { return debugger_.DataByte(address); }
    uint8_t CodeByte(uint32_t address) const override { return debugger_.CodeByte(address); }
    uint16_t PCRegister() const override { return uint16_t(debugger_.GetPCRegister()); }
    uint16_t SPRegister() const override { return uint16_t(debugger_.GetSPRegister()); }
    uint16_t FPRegister() const override { return uint16_t(debugger_.GetFPRegister()); }
    bool UsesLongFrames() const override { return debugger_.UsesLongFrames(); }
    bool LongStrings() const override { return debugger_.longStrings; }
    int MaxStringLength() const override { return debugger_.maximumStringLength; }
    int VmType() const override { return debugger_.VmType(); }
    // The low 32 bits of the machine's count (-1 when it keeps none).
    int32_t CycleCount() const override { return int32_t(uint32_t(uint64_t(debugger_.CycleCount()))); }
    bool MemoryAvailable() const override { return debugger_.MemoryAvailable(); }
    bool CallStackAvailable() const override { return debugger_.CallStackAvailable(); }
    uint16_t PhysicalToVirtual(uint16_t address) const override {
        return uint16_t(debugger_.PhysicalToVirtual(address));
    }
    const DebugInfo& Info() const override { return debugger_.Info(); }
    // The debugger keeps the line table itself.
    bool CodeRange(uint32_t& lowest, uint32_t& highest) const override {
        if (debugger_.Lines().empty()) return false;
        lowest = debugger_.LowestCodeAddress();
        highest = debugger_.HighestCodeAddress();
        return true;
    }

private:
    VQBasicDebugger& debugger_;
};

}  // namespace dbg
