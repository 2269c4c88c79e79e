// The terminal P-code machine: runs a compiled terminal program on the PC.
//
// A derived machine (loaded from an image file, the runner's, the terminal debugger's) sets the
// code, the area bounds, the heap starts and the DATA section, fills the EEPROM area, then calls
// Reset, SetProgramArguments and Run. The run loop and the instruction handlers are spread over
// TerminalRun.cpp (loop, stack, integers, control flow), TerminalStrings.cpp (heaps and
// strings), TerminalArrays.cpp and TerminalNumbers.cpp (Single and number text).
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardcomm/EncryptionParameters.h"
#include "cardcomm/CardReaderManager.h"
#include "errors/Errors.h"
#include "machine/ApplicationLoader.h"
#include "machine/RunTimeEnvironment.h"
#include "machine/Trap.h"
#include "machine/VQBasicMachine.h"
#include "pcode/MachineModel.h"

namespace platform {
class ArgumentList;
}

namespace machine {

class Console;
class EngineListener;
struct FileCallState;

// Offsets from the data start of the words that the machine itself uses besides the program's
// named system variables (SystemVariables in pcode/MachineModel.h). Values are big-endian.
enum MachineWordOffset : uint16_t {
    svRamHeapStart = 0,     // read once after loading
    svRamEnd = 2,           // read once after loading
    svEepromHeapStart = 4,  // read once after loading
    svErrorHandler = 6,     // address of the program's error handler, 0 for none
    svPolynomialA = 26,     // 4 bytes
    svPolynomialB = 30,     // 4 bytes
    svArguments = 34,       // array descriptor of the argument strings (8 bytes)
    svKeyTable = 42,        // address of the key table, 0 for none
    SystemVariablesSize = 44,
};

// A string reference as it stands on the stack or in memory: word1 is the length of a
// fixed-length string, or 0xFF00 and above for a dynamic string; address is the first byte of a
// fixed-length string or the address of a dynamic string variable.
struct StringReference {
    uint16_t word1;
    uint16_t address;
    bool IsDynamic() const { return word1 >= 0xFF00; }
};

// A string resolved to its text: length and address of the first byte ((0, 0) when empty).
struct ResolvedString {
    uint16_t length;
    uint16_t address;
};

// A decoded array descriptor (data address, element size, dimensions, bounds).
struct ArrayWorkRecord {
    static constexpr int MaxDimensions = 32;
    uint16_t dataAddress = 0;
    uint8_t elementSize = 0;
    uint8_t dimensions = 0;
    bool dynamic = false;
    int16_t lower[MaxDimensions] = {};
    int16_t upper[MaxDimensions] = {};
};

// The stack and memory primitives run in every instruction: always inlined into the run loop.
#define VQ_HOT [[gnu::always_inline]] inline

class TerminalMachine : public cardcomm::EncryptionParameters, public virtual VQBasicMachine {
public:
    static constexpr uint32_t WorkBufferSize = 16384;
    // Longest string; a dynamic string keeps at most MaxDynamicString bytes because its heap
    // header holds 14 bits of length.
    static constexpr uint32_t MaxStringLength = 16384;
    static constexpr uint32_t MaxDynamicString = 0x3FFF;
    static constexpr uint32_t KeyCount = 256;
    // The string instructions' opcodes run from COPY$ on, 16 of them.
    static constexpr uint8_t FirstStringOpcode = 0x5D;

    TerminalMachine();
    ~TerminalMachine() override;

    // ---- EncryptionParameters, answered from the program's memory --------------------------
    uint8_t* AlgorithmByte() override;
    uint8_t* KeyNumberBytes() override;
    uint8_t* PolynomialABytes() override;
    uint8_t* PolynomialBBytes() override;
    // The key's bytes in the program's memory, or null with length 0 when the key table has no
    // entry for it.
    const uint8_t* GetKey(uint8_t number, uint16_t& length) override;
    uint16_t GetKeyLength(uint8_t number) override;

    // Saves the EEPROM area (the image-file machine rewrites its image).
    virtual void WriteBackEeprom() = 0;

    // ---- Lifecycle --------------------------------------------------------------------------
    // Prepares a run of the loaded program; EEPROM contents and heap bounds are kept.
    void Reset(bool clearScreen);
    // Applies the initial-value blocks of a DATA section; a malformed section or a block outside
    // the memory throws FileException(feBadVQFile) after the earlier blocks were copied.
    void LoadDataBlocks(const uint8_t* data, size_t length);
    // Gives the program its command-line arguments (those after the image name). Called once
    // after Reset and before Run.
    void SetProgramArguments(const std::vector<std::string>& arguments);
    // The same with the arguments read from the list, response files expanded.
    void SetProgramArguments(platform::ArgumentList& list);
    // Seeds the process-wide random generator from the clock and the system's entropy.
    static void SeedRandom();
    // Closes the open files and card readers of the program.
    void CloseFilesAndReaders();

    // ---- Run loop and error trap ------------------------------------------------------------
    // Runs until the program executes EXIT (esProgramExit), the trap stops it (the stop's state,
    // told to the listener; a further Run goes on from there) or an error ends it (FatalError,
    // or an exception of another subsystem passed through unchanged). Requires a console.
    cardcomm::ExecutionState Run();
    // Executes one instruction as Run does and stops before the next: esStepped, or the stop
    // that the trap decides there (a breakpoint), or esProgramExit.
    cardcomm::ExecutionState Step();
    // Executes one frame short form (opcodes 0x80-0xFF).
    void ExecuteShortForm(uint8_t opcode);
    // PCodeError := code, then throws ExecutionException(esPCodeError).
    [[noreturn]] void RaisePCodeError(uint8_t code);
    // Raises pcOverflow while overflow checking is on; otherwise the wrapped result stands.
    void CheckOverflow() {
        if (overflowCheck) RaisePCodeError(cardcomm::pcOverflow);
    }
    // Transfers control to the program's error handler; false when there is none or it is
    // already running.
    bool EnterErrorHandler();
    // The SYSTEM instruction: dispatches through the registered handlers.
    void SystemCall();

    // ---- Program memory: every access is checked against the 64 KB ---------------------------
    // Host pointer to length bytes at address; raises pcInvalidAddress when they do not all lie
    // within the memory.
    VQ_HOT uint8_t* Mem(uint32_t address, uint32_t length) {
        if (address > MemorySize || length > MemorySize - address)
            RaisePCodeError(cardcomm::pcInvalidAddress);
        return memory + address;
    }
    uint8_t ReadByte(uint32_t address) { return *Mem(address, 1); }
    uint16_t ReadWord(uint32_t address) { return GetWord(Mem(address, 2)); }
    uint32_t ReadLong(uint32_t address) { return GetLong(Mem(address, 4)); }
    void WriteByte(uint32_t address, uint8_t v) { *Mem(address, 1) = v; }
    void WriteWord(uint32_t address, uint16_t v) { PutWord(Mem(address, 2), v); }
    void WriteLong(uint32_t address, uint32_t v) { PutLong(Mem(address, 4), v); }
    // System variables, by offset from the data start.
    uint8_t SysByte(uint16_t offset) { return ReadByte(uint32_t(dataStart) + offset); }
    uint16_t SysWord(uint16_t offset) { return ReadWord(uint32_t(dataStart) + offset); }
    void SetSysByte(uint16_t offset, uint8_t v) { WriteByte(uint32_t(dataStart) + offset, v); }
    void SetSysWord(uint16_t offset, uint16_t v) { WriteWord(uint32_t(dataStart) + offset, v); }

    // Big-endian words and Longs, as one load or store and a byte swap: written byte by byte,
    // neighbouring stores were merged into long chains of shifts.
    static uint16_t GetWord(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return FromBigEndian(v);
    }
    static uint32_t GetLong(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return FromBigEndian(v);
    }
    static void PutWord(uint8_t* p, uint16_t v) {
        v = FromBigEndian(v);
        std::memcpy(p, &v, 2);
    }
    static void PutLong(uint8_t* p, uint32_t v) {
        v = FromBigEndian(v);
        std::memcpy(p, &v, 4);
    }
    template <typename T>
    static T FromBigEndian(T v) {
        if constexpr (std::endian::native == std::endian::big)
            return v;
        else if constexpr (sizeof(T) == 2)
            return __builtin_bswap16(v);
        else
            return __builtin_bswap32(v);
    }

    // ---- P-code stack ------------------------------------------------------------------------
    // SP + delta above the stack limit raises pcStackOverflow, below 0 pcStackUnderflow. The
    // stack may fill exactly up to the limit. SP itself is changed by the caller.
    VQ_HOT void CheckStack(int32_t delta) {
        const int32_t target = int32_t(sp) + delta;
        if (target > int32_t(stackLimit)) RaisePCodeError(cardcomm::pcStackOverflow);
        if (target < 0) RaisePCodeError(cardcomm::pcStackUnderflow);
    }
    // The stack lies below the stack limit, which is at most 0xFFFF, so a checked push or pop
    // never leaves the memory.
    VQ_HOT void PushByte(uint8_t v) {
        CheckStack(1);
        memory[sp++] = v;
    }
    VQ_HOT void PushWord(uint16_t v) {
        CheckStack(2);
        PutWord(memory + sp, v);
        sp = uint16_t(sp + 2);
    }
    VQ_HOT void PushLong(uint32_t v) {
        CheckStack(4);
        PutLong(memory + sp, v);
        sp = uint16_t(sp + 4);
    }
    VQ_HOT uint8_t PopByte() {
        CheckStack(-1);
        return memory[--sp];
    }
    VQ_HOT uint16_t PopWord() {
        CheckStack(-2);
        sp = uint16_t(sp - 2);
        return GetWord(memory + sp);
    }
    VQ_HOT uint32_t PopLong() {
        CheckStack(-4);
        sp = uint16_t(sp - 4);
        return GetLong(memory + sp);
    }
    // Copies 1, 2 or 4 bytes between a memory address and the stack top, unchanged.
    VQ_HOT void PushFrom(uint32_t address, uint32_t size) {
        CheckStack(int32_t(size));
        const uint8_t* from = Mem(address, size);
        std::memmove(memory + sp, from, size);
        sp = uint16_t(sp + size);
    }
    VQ_HOT void PopTo(uint32_t address, uint32_t size) {
        CheckStack(-int32_t(size));
        uint8_t* to = Mem(address, size);
        sp = uint16_t(sp - size);
        std::memmove(to, memory + sp, size);
    }

    // ---- Operands of the instruction at PC ---------------------------------------------------
    uint8_t OperandByte() { return code[uint16_t(pc + 1)]; }
    int8_t OperandSignedByte() { return int8_t(OperandByte()); }
    uint16_t OperandWord() {
        return uint16_t(code[uint16_t(pc + 1)] << 8 | code[uint16_t(pc + 2)]);
    }
    // FP + the signed operand byte, in 16-bit arithmetic.
    uint16_t OperandFrameAddress() { return uint16_t(fp + OperandSignedByte()); }

    // ---- Strings and heaps -------------------------------------------------------------------
    StringReference ReadStringDescriptor(uint32_t address);
    ResolvedString Resolve(StringReference reference);
    ResolvedString GetString(uint32_t referenceAddress) {
        return Resolve(ReadStringDescriptor(referenceAddress));
    }
    ResolvedString PopString() { return Resolve(PopStringRef()); }
    StringReference PopStringRef();
    // Copies the string into the work buffer, zero-terminated; returns its length (at most
    // MaxStringLength).
    uint32_t GetCString(uint32_t referenceAddress);
    uint32_t PopStringToBuffer();
    // Copies a resolved string into the work buffer at an offset, zero-terminated; the copy is cut
    // at the buffer's end. Returns the number of bytes copied.
    uint32_t CopyToWorkBuffer(ResolvedString s, uint32_t offset = 0);
    // Stores the first length bytes of the work buffer into the destination.
    void StoreString(StringReference destination, uint32_t length);
    // Data address of a new block, or 0.
    uint16_t AllocRam(uint32_t size);
    uint16_t AllocEeprom(uint32_t size, bool temporary);
    void FreeBlock(uint16_t dataAddress);
    void FreeString(uint16_t headerAddress) {
        if (headerAddress != 0) FreeBlock(uint16_t(headerAddress + 2));
    }
    // Whether FreeString(headerAddress) writes nothing but blocks of the known RAM heap chain
    // (or nothing at all).
    bool FreesInKnownChain(uint16_t headerAddress) const {
        return headerAddress == 0 || (ramHeapKnown_ && headerAddress + 2u < knownEnd_);
    }
    void FreeTemporaryBlocks();
    bool IsTemporaryEepromBlock(uint16_t address);
    // Off: every RAM heap operation walks the chain from the heap's start, as it does whenever
    // the chain is not known (tests compare the two).
    bool ramHeapIndexEnabled = true;
    // Forgets the RAM heap's chain: called wherever anything but the heap code may have written
    // into the heap's bytes. The next operations walk the whole chain again, and so detect a
    // corrupted heap exactly where they always did.
    void ForgetRamHeap() {
        ramHeapKnown_ = false;
        ramHeapWalks_ = 0;
    }
    // Forgets the RAM heap's chain when length bytes written at address reach into the heap.
    VQ_HOT void NoteStore(uint32_t address, uint32_t length) {
        if (address < RamEnd() && address + length > ramHeapStart) ForgetRamHeap();
    }
    // The RAM end; while the chain is known from the machine's own field, which holds the same
    // value and is read without a look into the virtual base.
    VQ_HOT uint32_t RamEnd() const { return ramHeapKnown_ ? knownEnd_ : ramEnd; }

    // ---- Single ------------------------------------------------------------------------------
    // Pops a Single; infinity or not-a-number raises pcInvalidReal.
    float PopSingle();
    // Rounds to Single; negative zero is pushed as 0.
    void PushSingle(double value);
    // The machine's text of a Single (at most 13 characters), e.g. "0.1000000", "1.200000E-4".
    static std::string SingleToText(float value);

    // ---- Arrays ------------------------------------------------------------------------------
    // Pops a descriptor address and decodes the descriptor into the array work record; returns
    // the descriptor's address.
    uint16_t DecodeArrayDescriptor();
    // Decodes the descriptor at an address into the array work record.
    void DecodeArrayAt(uint16_t descriptor);

    // ---- State -------------------------------------------------------------------------------
    uint16_t pc = 0;       // the instruction being executed
    uint16_t sp = 0;       // first free stack byte
    uint16_t fp = 0;       // first local of the current frame, 0 when none is open
    uint32_t nextPc = 0;   // where execution continues (low 16 bits count)
    uint16_t entryPc = 0;  // the program's start address
    uint32_t codeLength = 0;

    Console* console = nullptr;  // not owned
    // Told about stops, finished output lines and the program's end; not owned, may be null.
    EngineListener* listener = nullptr;
    // The console row holding text printed since the last line end, -1 when none: what the
    // listener hears at the program's end.
    int32_t unfinishedRow = -1;
    // Tested by the run loop at taken jumps, calls, returns and after calls out (every path that
    // runs for long passes one); a debugger stops the run through it.
    Trap trap;

    // Where the machine finds its call handlers, its card-file device and its card-traffic hook
    // (not owned): the default environment unless UseEnvironment gave it another.
    RunTimeEnvironment* environment = &DefaultEnvironment();
    // Makes the machine use the environment, which must outlive it; called before the machine
    // opens readers (its readers take the environment's traffic hook from here on).
    void UseEnvironment(RunTimeEnvironment& newEnvironment);

    // The program's card interface: the reader manager of its card readers by number (ComPort),
    // closed with the machine, and the application loader that the COMPONENT library and the
    // simulator's -A option use.
    ApplicationLoader cardReaders;

    // The image's whole DATA section, applied again by every Reset.
    std::vector<uint8_t> dataSection;

    uint16_t ramHeapStart = 0;
    uint16_t eepromHeapStart = 0;
    uint16_t stackLimit = 0;

    bool inErrorHandler = false;  // the program's error handler runs (until the next Reset)
    bool overflowCheck = true;    // integer overflow raises pcOverflow

    ArrayWorkRecord array;

    // Every string result passes through here; one extra byte holds a terminator.
    uint8_t workBuffer[WorkBufferSize + 1] = {};
    // Key material of the Crypto library.
    uint8_t libraryWorkBuffer[WorkBufferSize] = {};

    // The open-file table, the folder listing and the input state of the file calls
    // (FileCalls.h).
    std::unique_ptr<FileCallState> fileCalls;

    // What the run-time libraries keep between calls (running hash contexts and the like), one
    // record per library number (the library's call code). A library derives its record from
    // LibraryStateBase; the record is created on first use, lives as long as the machine and is
    // not touched by Reset.
    struct LibraryStateBase {
        virtual ~LibraryStateBase() = default;
    };
    // The record of library `callCode`, created as a State on first use. A library number holds
    // one type of record for the machine's life; asking for another type is an internal error.
    template <typename State>
    State& LibraryStateOf(uint8_t callCode) {
        std::unique_ptr<LibraryStateBase>& slot = libraryStates_[callCode];
        if (!slot) slot = std::make_unique<State>();
        auto* state = dynamic_cast<State*>(slot.get());
        if (!state) VQ_INTERNAL_ERROR();
        return *state;
    }

private:
    std::array<std::unique_ptr<LibraryStateBase>, 256> libraryStates_;

    // Runs instructions with the state in locals from the given frame floor, or, when Careful,
    // one instruction with every check; returns with the state written back, PC at the next
    // instruction, for the caller to ask the trap. Leaves by an exception at an error.
    //
    // The fast loop dispatches on a table of the code's opcodes in which every place from the
    // safe end on (where an instruction might not lie whole within the code) holds StopOpcode;
    // there it returns true for the careful loop to run that instruction.
    template <bool Careful>
    bool RunSteps(int32_t floor);
    // The first place from which an instruction of up to four bytes might reach past the code.
    static uint32_t SafeEnd(uint32_t length) {
        return length < 4 ? 0 : std::min<uint32_t>(length - 3, 0xFFFC);
    }
    // Fills the opcode table from the code, and the step table beside it: the opcode table with
    // the first instruction of each sequence that the fast loop runs as one step replaced by the
    // step's opcode (FusedStep).
    void MakeOpcodeTable();
    static constexpr uint32_t OpcodeTableSize = 0x10000;
    static constexpr uint8_t StopOpcode = 0x0F;  // PURCB, which fails on this machine anyway
    // The steps' opcodes: those of the byte-addressed RAM, which fail on this machine too (the
    // step table holds StopOpcode where the code has them).
    enum FusedStep : uint8_t {
        // CALL of a procedure that begins with ENTER.
        FusedCall = 0x10,
        // PUFWxx, PUCWB k and ADDW, SUBW or a comparison jump; or PUFWxx, CVTWL and POFLyy.
        FusedWordConstant = 0x11,
        // A Long operation whose result POFLxx stores.
        FusedLongStore = 0x21,
        // PUFLxx with PUFLyy or a word constant widened by CVTWL, a Long operation and perhaps
        // POFLzz storing its result.
        FusedLongOperation = 0x22,
        // A For loop's end: perhaps PUFLxx INCL POFLxx, then PUFLxx, a Long constant (a word and
        // CVTWL, or two words), COMPL and a comparison jump.
        FusedLoopEnd = 0x23,
    };
    // The fast loop's jump for each opcode: the address of its case in RunSteps<false>, filled
    // there on its first run (null until then).
    std::array<const void*, 256> jumps_{};
    // Both tables, OpcodeTableSize bytes each.
    std::unique_ptr<uint8_t[]> opcodeTable_;
    // The operands of a fused step, decoded from the code when the step table is made.
    struct StepOperands {
        int32_t constant = 0;  // the Integer or Long constant; FusedCall: the ENTER's size
        uint16_t at = 0;       // where the Long operation or COMPL lies; FusedCall: the target
        int8_t frame = 0;      // the frame offset of the first short form
        bool local = false;    // which reaches the locals (0 to 15)
        int8_t frame2 = 0;     // FusedLongOperation: the second push's, when a short form;
        bool local2 = false;   // FusedWordConstant: the POFLyy's of a widened store
        bool constantRight = false;  // FusedLongOperation: the right operand is the constant
        bool widenedStore = false;   // FusedWordConstant: PUFWxx, CVTWL, POFLyy
        // FusedLoopEnd: the outcomes of COMPL on which its jump jumps (bit 0 less, 1 equal,
        // 2 greater).
        uint8_t jumpMask = 0;
    };
    // One entry a place of the code before the safe end; set where the step table has a step.
    std::vector<StepOperands> stepOperands_;
    const uint8_t* opcodeTableCode_ = nullptr;  // the code and length the table was made for
    uint32_t opcodeTableLength_ = 0;
    // The frame floor with which the fast loop may run from the present state, or -1 when only
    // the careful loop may.
    int32_t FastFloor() const;
    // FastFloor for a frame whose end, `end` (0 without a frame), has passed the frame check.
    int32_t FloorOfCheckedFrame(uint16_t end) const;
    // Writes the loop's state back, makes the frame check and the cursor sync after an
    // instruction and returns FastFloor().
    [[gnu::noinline]] int32_t FinishInstruction(uint32_t atPc, uint32_t atSp, uint32_t atFp,
                                                uint32_t atNext);
    // A pop reaching below the fast loop's floor: the stack check with the state written back.
    [[gnu::noinline]] void PopBelowFloor(uint32_t atPc, uint32_t atSp, uint32_t atFp,
                                         uint32_t atNext, uint32_t size);
    // The fetch near the code's end: the instruction must lie whole within the code.
    [[gnu::noinline]] void CheckFetch(uint32_t atPc, uint32_t atSp, uint32_t atFp);
    // Between two instructions while the trap is armed: true when the run stops here.
    [[gnu::noinline]] bool TrapStops();
    cardcomm::ExecutionState ReportStop();
    bool stepping_ = false;  // Step: stop after one instruction
    cardcomm::ExecutionState stopState_ = cardcomm::esContinue;
    // Moves the console cursor when the program's cursor variables changed (checked after every
    // instruction; Run has checked that the system variables lie within the memory).
    VQ_HOT void SyncCursor() {
        const uint8_t* cursor = memory + dataStart + pcode::SystemVariables::CursorX;
        if (std::memcmp(cursor, lastCursor, 4) != 0) MoveCursor();
    }
    void MoveCursor();
    // The string instructions (COPY$ to COMP$), one function each; `mem` is the machine's
    // memory, as the run loop holds it.
    void ExecuteString(uint8_t opcode, uint8_t* mem) {
        stringInstructions_[uint8_t(opcode - FirstStringOpcode)](*this, mem);
    }
    // FREE$ of the variable at `variable`, the address already popped and the state saved:
    // true when it wrote nothing but the variable's word and blocks of the known RAM heap chain,
    // which no frame or cursor variable reaches.
    bool FreeStringVariableAt(uint8_t* mem, uint16_t variable);
    // Its common case, made without a call: a block of the known RAM heap chain whose free merges
    // at most one free block on either side. False, with nothing written, for anything else.
    VQ_HOT bool FreeKnownShort(uint8_t* mem, uint16_t variable);
    // FREE$.
    static void FreeStringVariable(TerminalMachine& m, uint8_t* mem);
    // MID$ and LEN$ of its result, with the state saved at MID$.
    void LengthOfMid(uint8_t* mem);
    using StringInstructionTable = std::array<void (*)(TerminalMachine&, uint8_t*), 16>;
    static const StringInstructionTable stringInstructions_;
    void ExecuteNumber(uint8_t opcode);
    void ExecuteArray(uint8_t opcode);
    [[noreturn]] void ExitProgram();
    void MergeFreeBlocks(uint16_t start, uint16_t end, bool eeprom);
    // The block found (its header) and its size before the split go to `found` and `foundSize`.
    // `mem` is the machine's memory.
    uint16_t FirstFit(uint8_t* mem, uint16_t start, uint16_t end, uint32_t size, uint16_t usedHeader,
                      bool eeprom, bool& reachedEnd, uint32_t* found = nullptr,
                      uint32_t* foundSize = nullptr);

    uint8_t lastCursor[4] = {};  // CursorX and CursorY as last seen, as they lie in memory

    // ---- The RAM heap's chain, known between full walks ----------------------------------------
    // While the machine runs, a free that walked the whole chain and found it sound makes the
    // chain known: every run of free blocks then stands as a merge leaves it, blockStarts_ marks
    // each header and every block before firstFree_ is used. Only the heap code changes the heap
    // while it is known; every other write into it (a store, a call out, the trap's hook, anything
    // done while the machine does not run) forgets it. A known chain lets an allocation start at
    // firstFree_ and a free merge only the run of free blocks around its block: the same blocks
    // and the same bytes as the walks from the heap's start, which find nothing wrong in it.
    bool running_ = false;
    bool ramHeapKnown_ = false;
    uint8_t ramHeapWalks_ = 0;  // whole-chain frees since the chain was forgotten
    uint32_t firstFree_ = 0;
    // The RAM end and the memory the chain was learnt in (neither changes while it is known):
    // fields of the machine's own, not of its virtual base.
    uint32_t knownEnd_ = 0;
    uint8_t* knownMemory_ = nullptr;
    std::unique_ptr<uint64_t[]> blockStarts_;  // a bit for each address of the memory
    // Makes the chain known after a whole-chain free when that pays (the second since it was
    // forgotten) and no stack or frame store can reach the heap.
    void LearnRamHeap();
    // Before code that may write anywhere: the chain is forgotten and not learnt again until
    // running_ is set once more.
    void BeginCallOut() {
        ForgetRamHeap();
        running_ = false;
    }
    // A free in a known chain.
    void FreeKnownRamBlock(uint32_t header);
    // After an allocation in a known chain took the free block at `h` of `s` bytes for `size`
    // bytes (headers written): marks the rest's header, forgets the chain when the rest meets a
    // free block, and moves firstFree_ past a block taken there.
    [[gnu::always_inline]] inline void NoteKnownAllocation(uint32_t h, uint32_t s, uint32_t size);
    // ADD$ and STRING$ of short strings stored into a dynamic variable below the RAM heap while
    // its chain is known, the common case, made without a call: anything else goes on to the
    // whole instruction, which finds the machine as it was.
    static void AddShortStrings(TerminalMachine& m, uint8_t* mem);
    static void RepeatShortCharacter(TerminalMachine& m, uint8_t* mem);
    // Their store: the first `length` bytes (1 to 32) of the work buffer into the dynamic
    // variable at `variable` (below the RAM heap) while the chain is known, when the variable is
    // empty (the first fit from firstFree_ finds a block) or its block is kept
    // (ReuseKnownRamBlock). Otherwise false, with nothing written.
    VQ_HOT bool StoreKnownShort(uint8_t* mem, uint32_t variable, uint32_t length);
    // Whether a free of the used block at `header` followed by an allocation of `size` bytes
    // would give back the same block and leave the chain's headers as they are; if so, makes
    // that free and allocation (only the first free block moves).
    VQ_HOT bool ReuseKnownRamBlock(uint32_t header, uint32_t size);
    bool IsBlockStart(uint32_t h) const { return (blockStarts_[h >> 6] >> (h & 63)) & 1; }
    void MarkBlockStart(uint32_t h) { blockStarts_[h >> 6] |= uint64_t(1) << (h & 63); }
    void UnmarkBlockStart(uint32_t h) { blockStarts_[h >> 6] &= ~(uint64_t(1) << (h & 63)); }
    // Unmarks the addresses from `from` to `to` (exclusive).
    void UnmarkBlockStarts(uint32_t from, uint32_t to);
    // The header of the block before the one at h (h above the heap's start).
    VQ_HOT uint32_t PreviousBlock(uint32_t h) const;
};

}  // namespace machine
