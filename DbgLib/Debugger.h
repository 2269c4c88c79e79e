// The debugger of one loaded P-code program: its debug information, source files, breakpoints
// and run request. The windows and both debugger programs reach a program only through
// `Debugger`; `VQBasicDebugger` adds the machine side (registers, memory, disassembly,
// expression evaluation), and the concrete debuggers (terminal, card editions) join it with a
// machine.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "DbgLib/DebugInfo.h"
#include "DbgLib/RunControl.h"
#include "DbgLib/SourceFiles.h"

namespace dbg {

class VQBasicExpression;  // the evaluator's value record
class TThread;

// Use of one heap, for the free-memory window.
struct HeapUsage {
    enum Status : int32_t { Valid = 0, BrokenChain = 1, Unavailable = 2, NoHeap = 3 };
    int32_t status = NoHeap;
    uint32_t size = 0, free = 0, largest = 0;
};
struct FreeMemoryRecord {
    HeapUsage ram, eeprom, application;
};

class Debugger : public SourceFileReader {
public:
    Debugger();
    ~Debugger() override;

    virtual bool IsCardProgram() const = 0;
    virtual uint16_t GetPC() = 0;
    virtual uint32_t GetExecutionAddress() { return GetPC(); }
    virtual int IntegerQuery() = 0;
    virtual std::string RegistersHtml() = 0;
    virtual bool MemoryAvailable() { return true; }
    virtual bool CallStackAvailable() { return true; }

    // Expression evaluation (GUI thread, program paused). UserException for a bad expression.
    // Parses and formats with an optional radix suffix (",D" or ",X"); `position` moves on.
    virtual void Evaluate(const char*& position, std::string& output) = 0;
    virtual std::unique_ptr<VQBasicExpression> ParseExpression(const char*& position,
                                                                bool equalsAllowed) = 0;
    virtual void FormatValue(const VQBasicExpression& value, std::string& output, bool hexadecimal) = 0;
    virtual int ChildCount(const VQBasicExpression& value) = 0;
    virtual std::unique_ptr<VQBasicExpression> ChildExpression(const VQBasicExpression& value,
                                                               int index, std::string& name) = 0;

    // Breakpoints, by program address (mapped with VirtualToPhysical).
    virtual void SetBreakpoint(uint32_t address) { breakpoints_.Set(VirtualToPhysical(address)); }
    virtual void ClearBreakpoint(uint32_t address) { breakpoints_.Clear(VirtualToPhysical(address)); }
    virtual void ToggleBreakpoint(uint32_t address) { breakpoints_.Toggle(VirtualToPhysical(address)); }
    virtual bool IsBreakpoint(uint32_t address) const { return breakpoints_.Is(VirtualToPhysical(address)); }
    virtual uint32_t PhysicalToVirtual(uint32_t address) const { return address; }
    virtual uint32_t VirtualToPhysical(uint32_t address) const { return address; }

    // Run and step requests (GUI thread); each ends with Resume.
    virtual void Run();
    virtual void StepInto(int viewMode);
    virtual void StepOver(int viewMode);
    virtual void StepOutOf() = 0;
    virtual void StepAcross();
    virtual void Resume() = 0;

    virtual int32_t LocationCode() const;
    virtual bool ShowsInstructionBytes() const { return false; }
    virtual bool UsesLongAddresses() const { return false; }
    // Listing text; the base throws an internal error.
    virtual void Disassemble(const ListingRecord& record, std::string& bytes, std::string& text);
    virtual void LineText(const ListingRecord& record, std::string& text);
    virtual void HexBytes(const ListingRecord& record, std::string& bytes);
    virtual bool FindLabel(uint32_t address, int& index) const;
    virtual bool NextLabel(uint32_t address, int& index) const;
    virtual int DisplayLineCount(uint32_t address) const;
    virtual void SyncPosition() {}
    virtual uint8_t InstructionLength(uint32_t address) const = 0;

    // Step-by-line test and line lookup over the line table.
    bool LineChanged(uint32_t address);
    int FindLineIndex(uint32_t address) const;
    // The stop rules after an instruction, with pc, opcode and sp read by the caller.
    StopReason CheckStop(const StopInput& input);

    // Source lines and the listing.
    void OpenSource(uint32_t fileIndex);
    bool LocateAddress(uint32_t address, int viewMode, ListingRecord* record);
    void LocateSourceLine(uint32_t fileIndex, uint32_t line, int viewMode, ListingRecord* record);
    int FillListing(int viewMode, ListingRecord* records, int maximum);
    void ReadSourceLine(const ListingRecord& record, std::string& text);
    int64_t FirstLineAddress(ListingRecord& record);
    int64_t NextLineAddress(ListingRecord& record);

    RunRequest& Request() { return *request_; }
    const RunRequest& Request() const { return *request_; }
    BreakpointMap& Breakpoints() { return breakpoints_; }
    std::atomic<int32_t>& State() { return programState_; }
    uint32_t LowestCodeAddress() const { return lowest_; }
    uint32_t HighestCodeAddress() const { return highest_; }
    const std::vector<LineEntry>& Lines() const { return lines_; }
    uint32_t DisplayLines() const { return displayLineCount_; }

protected:
    // Takes the line table (sorted by address) and sets the code range.
    void SetLines(std::vector<LineEntry> lines);
    LineContext Context() const;
    // The listing index of a file: display lines, offsets, same-file links.
    void BuildListingIndex(uint32_t fileIndex);
    // Listing lines of the instructions from an entry's address up to `address`.
    uint32_t PcodeLinesBefore(const LineEntry* entry, uint32_t address) const;
    // The label or instruction line of an address.
    void InstructionRecord(uint32_t address, int32_t displayLine, ListingRecord& record) const;
    // Makes the P-code-only document of an entry, or of the one instruction at `address`.
    void PcodeOnlyDocument(LineEntry* entry, uint32_t address);

    uint32_t displayLineCount_ = 0;
    const LineEntry* currentLineEntry_ = nullptr;
    LineEntry pseudoEntry_;  // the P-code-only document of an address without a line entry
    uint32_t pseudoEnd_ = 0;
    uint32_t lowest_ = 0, highest_ = 0;
    std::unique_ptr<RunRequest> request_;
    BreakpointMap breakpoints_;
    std::atomic<int32_t> programState_{psNoProgram};
    std::vector<LineEntry> lines_;
};

// A debugger of a program run by a VQ-Basic P-code machine: its registers, memory, debug
// information, disassembly and expression evaluation.
class VQBasicDebugger : public Debugger {
public:
    VQBasicDebugger();
    ~VQBasicDebugger() override;

    // Machine registers.
    virtual uint32_t GetPCRegister() = 0;
    virtual uint32_t GetSPRegister() = 0;
    virtual uint32_t GetFPRegister() = 0;
    // Frames of 6 bytes instead of 4 (and one more RDATA operand byte).
    virtual bool UsesLongFrames() const = 0;
    // Opcode 18 is the one-byte ADDUW instead of PURSB.
    virtual bool AdduwOpcode() const { return false; }
    uint16_t GetPC() override { return uint16_t(GetPCRegister()); }

    // The program's memory, read through the machine; bounded to the 64 KB: a range that leaves
    // it reads nothing and answers false. Single bytes and big-endian words beyond the memory
    // read as 0.
    virtual bool ReadData(uint32_t address, uint8_t* bytes, size_t length) = 0;
    virtual bool ReadCode(uint32_t address, uint8_t* bytes, size_t length) const = 0;
    uint8_t DataByte(uint32_t address);
    uint16_t DataWord(uint32_t address);
    uint8_t CodeByte(uint32_t address) const;
    uint16_t CodeWord(uint32_t address) const;
    // The machine's cycle count, -1 when it keeps none.
    virtual int64_t CycleCount() { return -1; }
    // The image's VM type (0 terminal, 1 Lumet, 3 Ambrel, ...).
    virtual int32_t VmType() const = 0;
    // Fills the free-memory record (per edition).
    virtual void FreeMemoryInfo(FreeMemoryRecord& record) = 0;

    int IntegerQuery() override { return 1; }
    std::string RegistersHtml() override;
    void StepOutOf() override;
    void Resume() override;
    void SetProgramThread(TThread* thread) { programThread_.store(thread); }

    // Evaluation: the evaluator's entries.
    void Evaluate(const char*& position, std::string& output) override;
    std::unique_ptr<VQBasicExpression> ParseExpression(const char*& position, bool equalsAllowed) override;
    void FormatValue(const VQBasicExpression& value, std::string& output, bool hexadecimal) override;
    int ChildCount(const VQBasicExpression& value) override;
    std::unique_ptr<VQBasicExpression> ChildExpression(const VQBasicExpression& value, int index,
                                                       std::string& name) override;

    // Disassembly and the listing (one instruction table shared with the compiler).
    void Disassemble(const ListingRecord& record, std::string& bytes, std::string& text) override;
    void LineText(const ListingRecord& record, std::string& text) override;
    bool ShowsInstructionBytes() const override { return true; }
    void HexBytes(const ListingRecord& record, std::string& bytes) override;
    bool FindLabel(uint32_t address, int& index) const override;
    bool NextLabel(uint32_t address, int& index) const override;
    int DisplayLineCount(uint32_t address) const override;
    uint8_t InstructionLength(uint32_t address) const override;
    const SymbolRef* FindOperandSymbol(uint32_t address) const { return info_.FindOperandSymbol(address); }
    // The value an operand is measured from: a constant's value, else the symbol's address.
    static uint32_t SymbolValue(const SymbolRecord& symbol);

    // Bounds of dimension d of the array whose descriptor is at `descriptor` (data memory).
    void ArrayBounds(uint32_t descriptor, int dimension, int16_t& lower, int16_t& upper);

    // Debug information.
    const DebugInfo& Info() const { return info_; }
    const std::vector<TypeRecord>& Types() const { return info_.types; }
    const std::vector<ScopeRecord>& Scopes() const { return info_.scopes; }
    const std::vector<SymbolRef>& Labels() const { return info_.labels; }
    const CompilerInfo& Header() const { return info_.header; }
    // Takes a built model (line table, files and all).
    void SetDebugInfo(DebugInfo info);
    void ClearDebugInfo();

    bool longStrings = false;        // two-byte string lengths in memory
    int32_t maximumStringLength = 254;

protected:
    DebugInfo info_;
    std::atomic<TThread*> programThread_{nullptr};
};

}  // namespace dbg
