// The older P-code machine: three 16-bit registers, the program's code, one 64 KB big-endian data
// memory (stack from address 0 up to the DATA base, then the RAM area with its heap, and the
// EEPROM area with its heap), the instruction set and the step loop. What a terminal program adds
// (system variables, screen, keys, files, card commands, libraries) is TerminalMachine.
#pragma once

#include "errors/Errors.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oldrunner {

// Results of Step and of the instruction handlers.
enum StepResult : int {
    kStepDone = 0,
    kStepBreakpoint = 2,
    kStepKeyboard = 4,     // poll the keyboard, then run the instruction again
    kStepWaitKey = 5,      // wait for a key, poll, then run the instruction again
    kStepScreen = 6,       // redraw the screen
    kStepReaderName = 7,
    kStepCardPresence = 8,
    kStepCardReset = 9,
    kStepCardCommand = 10,
    kStepError = 11,       // unhandled P-code error (code in PCodeError)
    kStepEnd = 12,
    kStepContinue = 14,    // the handler set the PC itself
    kStepScreenPending = 15,  // screen changed, instruction not finished
};

// P-code error codes: the kit's one list.
using cardcomm::pcStackOverflow;
using cardcomm::pcDivideByZero;
using cardcomm::pcNotImplemented;
using cardcomm::pcReturnWithoutGoSub;
using cardcomm::pcBadSubscript;
using cardcomm::pcBadBounds;
using cardcomm::pcInvalidReal;
using cardcomm::pcOverflow;
using cardcomm::pcNegativeSqrt;
using cardcomm::pcDimensionError;
using cardcomm::pcBadStringCall;
using cardcomm::pcOutOfMemory;
using cardcomm::pcArrayNotDynamic;
using cardcomm::pcArrayTooBig;
using cardcomm::pcDeletedArray;
using cardcomm::pcPCodeDisabled;  // never handed to the program's error handler
using cardcomm::pcBadSystemCall;
using cardcomm::pcBadKey;
using cardcomm::pcBadLibraryCall;

// An internal inconsistency of the program or its heaps; the runner ends the process with its
// text (the machine itself never exits).
class FatalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// printf-style text for FatalError messages.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

class TerminalMachine;

// A run-time library named in the image, bound to a dispatcher at load.
struct LibraryData {
    using Dispatcher = int (*)(TerminalMachine&, uint16_t function);
    struct Entry {
        uint16_t function;
        uint16_t address;
    };
    Dispatcher dispatcher = nullptr;
    std::string name;
    uint8_t version[2] = {};
    uint16_t firstEntry = 0;
    uint16_t lastEntry = 0;
    std::vector<Entry> entries;
};

// A string operand: where its characters are and how many.
struct StringRef {
    uint8_t kind = 0;      // 0xFF: dynamic variable at `address`; else a fixed length
    uint16_t address = 0;
};

// The last array descriptor read.
struct ArrayInfo {
    uint16_t descriptor = 0;
    uint16_t data = 0;
    uint8_t elementSize = 0;
    uint8_t dimensions = 0;
    bool dynamic = false;
    int16_t lower[32] = {};
    int16_t upper[32] = {};
};

class VirtualMachine {
public:
    static constexpr uint32_t kMemorySize = 0x10000;

    VirtualMachine();
    virtual ~VirtualMachine();
    VirtualMachine(const VirtualMachine&) = delete;
    VirtualMachine& operator=(const VirtualMachine&) = delete;

    // Machine-specific operations.
    virtual bool IsTerminal() const = 0;
    virtual void Reset() = 0;
    virtual int EnterErrorHandler() = 0;
    virtual int SystemCall(uint8_t number) = 0;
    virtual int Xmit() = 0;
    // Runs function `function` of a bound library (CALL to one of its entry addresses).
    virtual int CallLibrary(const LibraryData& library, uint16_t function) = 0;
    virtual bool OverflowCheckEnabled() const = 0;
    virtual uint16_t PCodeErrorAddress() const = 0;
    // The room that Step reserves on the stack before the instruction at `pc`.
    virtual int StackGrowth(uint8_t opcode, uint16_t pc) const;

    // Runs up to `count` instructions (0: 65536). Breakpoints are not kept by this runner, so
    // `ignoreFirstBreakpoint` changes nothing.
    int Step(uint32_t count, bool ignoreFirstBreakpoint);

    // Registers, code and memory.
    uint16_t pc = 0, sp = 0, fp = 0;
    std::vector<uint8_t> code;
    uint16_t startPc = 0;
    // Bounds taken from the image.
    uint16_t dataBase = 0, ramHeapStart = 0, ramHeapEnd = 0;
    uint16_t eepromHeapStart = 0, eepromStart = 0, eepromEnd = 0;
    uint16_t stackLimit = 0;
    std::vector<LibraryData> libraries;
    uint16_t lowestLibraryEntry = 0xFFFF;

    // Memory access; every address wraps at 16 bits, multi-byte values are big-endian.
    uint8_t Byte(uint32_t address) const { return memory_[address & 0xFFFF]; }
    void SetByte(uint32_t address, uint8_t value) { memory_[address & 0xFFFF] = value; }
    uint16_t Word(uint32_t address) const;
    void SetWord(uint32_t address, uint16_t value);
    uint32_t Long(uint32_t address) const;
    void SetLong(uint32_t address, uint32_t value);
    void CopyToMemory(uint32_t address, const uint8_t* bytes, size_t count);
    void CopyFromMemory(uint32_t address, uint8_t* bytes, size_t count) const;
    void FillMemory(uint32_t address, uint8_t value, size_t count);

    // Stack: pushes write at SP and raise it, pops lower SP and read there.
    void PushByte(uint8_t v) { SetByte(sp, v), sp = uint16_t(sp + 1); }
    void PushWord(uint16_t v) { SetWord(sp, v), sp = uint16_t(sp + 2); }
    void PushLong(uint32_t v) { SetLong(sp, v), sp = uint16_t(sp + 4); }
    uint8_t PopByte() { return sp = uint16_t(sp - 1), Byte(sp); }
    uint16_t PopWord() { return sp = uint16_t(sp - 2), Word(sp); }
    uint32_t PopLong() { return sp = uint16_t(sp - 4), Long(sp); }
    void PushString(StringRef r) { PushByte(r.kind), PushWord(r.address); }
    StringRef PopString() {
        StringRef r;
        r.address = PopWord();
        r.kind = PopByte();
        return r;
    }

    // Sets PCodeError to 1 and returns true when fewer than n bytes are left below the limit.
    bool CheckStackRoom(uint32_t n);
    // Raises 10 when `condition` holds and overflow checking is on: returns 11, else 0.
    int RaiseOverflow(bool condition);
    // Stores the code in PCodeError; returns 11.
    int Raise(uint8_t code);
    uint8_t PCodeError() const { return Byte(PCodeErrorAddress()); }

    // Heaps. Each is a chain of blocks with a 16-bit header: RAM bit 15 free, bits 0-14 size;
    // EEPROM bit 15 free, bit 14 temporary, bits 0-13 size. 0 means no block.
    uint16_t AllocateRam(uint32_t n);
    uint16_t AllocateEeprom(uint32_t n, bool temporary);
    void FreeBlock(uint16_t address);
    void FreeTemporaryBlocks();
    bool IsTemporaryBlock(uint16_t address) const;

    // Strings. GetString reads a reference's characters (address and length); GetCString also
    // copies them into the string buffer with a closing zero. StoreString stores the first
    // `length` bytes of the string buffer; false when the heap has no room.
    void GetString(StringRef r, uint16_t& address, uint8_t& length) const;
    uint8_t GetCString(StringRef r);
    bool StoreString(StringRef r, size_t length);
    std::array<uint8_t, 256> stringBuffer{};
    std::array<uint8_t, 256> secondBuffer{};

    // Arrays.
    uint16_t ReadArrayDescriptor();
    ArrayInfo array;

    // Random generator.
    void SeedRandom(const uint8_t* bytes, size_t count);
    uint32_t NextRandom();

    // Reply buffer shared with the run loop.
    std::array<uint8_t, 300> reply{};
    uint16_t replyLength = 0;

    std::string kindName = "Unknown";
    bool errorHandlerActive = false;
    uint32_t instructionLength = 0;

protected:
    // Checks that `count` code bytes from `at` lie inside the program.
    void NeedCode(uint32_t at, uint32_t count) const;
    uint8_t CodeByte(uint32_t at) const { return code[at]; }
    uint16_t OperandWord() const { return uint16_t(code[pc + 1u] << 8 | code[pc + 2u]); }
    uint16_t FrameAddress(uint8_t operand) const { return uint16_t(fp + int8_t(operand)); }
    uint16_t BranchTarget() const { return uint16_t(pc + 2 + int8_t(code[pc + 1u])); }

private:
    int Execute(uint8_t opcode);
    int ExecuteShortForm(uint8_t opcode);
    int Arithmetic(uint8_t opcode);
    int Singles(uint8_t opcode);
    int Strings(uint8_t opcode);
    int Arrays(uint8_t opcode);
    int Flow(uint8_t opcode);
    uint16_t FirstFit(bool eeprom, uint32_t n, uint16_t flags);
    int MergeFreeBlocks(bool eeprom);
    void FreeEeprom(uint16_t address);

    std::vector<uint8_t> memory_;
    uint32_t random_ = 0;
};

}  // namespace oldrunner
