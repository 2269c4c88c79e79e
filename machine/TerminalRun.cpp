// The run loop, the error trap, the SYSTEM dispatch and the instructions that move data, compute
// with integers and steer control flow.
#include <algorithm>
#include <array>
#include <cstring>

#include "machine/Console.h"
#include "machine/EngineListener.h"
#include "machine/FileCalls.h"
#include "machine/RandomSource.h"
#include "machine/SystemCalls.h"
#include "machine/TerminalMachine.h"
#include "pcode/Arithmetic.h"
#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"

using cardcomm::ExecutionException;
using cardcomm::ExecutionState;
using cardcomm::FatalError;
using cardcomm::FileException;
using cardcomm::esInternalError;
using cardcomm::esPCodeError;
using cardcomm::esProgramExit;
using cardcomm::pcBadSystemCall;
using cardcomm::pcDivideByZero;
using cardcomm::pcInvalidAddress;
using cardcomm::pcNotImplemented;
using cardcomm::pcPCodeDisabled;
using cardcomm::pcReturnWithoutGoSub;

using pcode::AdduwOpcode;
using pcode::Checked;
using pcode::CheckedAbsolute;
using pcode::CheckedAdd;
using pcode::CheckedAddUnsigned;
using pcode::CheckedDivide;
using pcode::CheckedIncrement;
using pcode::CheckedLongToWord;
using pcode::CheckedMultiply;
using pcode::CheckedNegate;
using pcode::CheckedRemainder;
using pcode::CheckedSubtract;
using pcode::CheckedWordToByte;
using pcode::InstructionSet;
using pcode::Opcode;
using pcode::SystemCallGroup;
using pcode::SystemCallRecord;
using pcode::SystemCallTable;
namespace SystemVariables = pcode::SystemVariables;

namespace machine {

namespace {

// Instruction lengths as the terminal machine steps: opcode 0x12 is the one-byte ADDUW, RDATA
// counts its address and count bytes (its handler then skips the inline data), FDATA its frame
// offset and count byte, and the frame short forms are one byte.
constexpr std::array<uint8_t, 256> MakeLengths() {
    InstructionSet::Options options;
    options.adduw = true;
    options.longStrings = true;
    options.wideDataAddresses = true;
    const InstructionSet set(options);
    std::array<uint8_t, 256> lengths{};
    for (unsigned op = 0; op < 256; ++op) lengths[op] = uint8_t(set[uint8_t(op)].length);
    lengths[uint8_t(Opcode::RDATA)] = 4;
    lengths[uint8_t(Opcode::FDATA)] = 3;
    return lengths;
}
constexpr std::array<uint8_t, 256> Lengths = MakeLengths();
static_assert(Lengths[0x12] == 1 && Lengths[0x80] == 1 && Lengths[0x06] == 2);

}  // namespace

[[noreturn]] void TerminalMachine::RaisePCodeError(uint8_t code) {
    // Written directly: the data start is checked before a run, and this must not recurse.
    const uint32_t at = uint32_t(dataStart) + SystemVariables::PCodeError;
    if (at < MemorySize) memory[at] = code;
    throw ExecutionException(esPCodeError);
}

bool TerminalMachine::EnterErrorHandler() {
    // The failing PC must fit on the emptied stack.
    if (inErrorHandler || stackLimit < 2) return false;
    const uint16_t handler = SysWord(svErrorHandler);
    if (handler == 0) return false;
    fp = 0;
    sp = 0;
    PushWord(pc);
    nextPc = handler;
    inErrorHandler = true;
    return true;
}

void TerminalMachine::ExitProgram() {
    CloseFilesAndReaders();
    executionState = msEnded;
    throw ExecutionException(esProgramExit);
}

void TerminalMachine::SystemCall() {
    const uint8_t callCode = OperandByte();
    const SystemCallRecord& call = SystemCallTable[callCode];
    LibraryCallHandler library = nullptr;
    SystemCallHandler handler = nullptr;
    if (call.group == SystemCallGroup::Library)
        library = environment->FindLibraryCall(callCode);
    else
        handler = environment->FindSystemCall(callCode);
    if (!library && !handler) RaisePCodeError(pcBadSystemCall);
    // Set before the call: a file error lets the run go on after the whole instruction, never on
    // its third byte.
    if (uint32_t(pc) + call.length > codeLength) RaisePCodeError(pcInvalidAddress);
    nextPc = uint32_t(pc) + call.length;
    if (library)
        library(*this, code[uint16_t(pc + 2)]);
    else
        handler(*this);
}

void TerminalMachine::ExecuteShortForm(uint8_t opcode) {
    // Groups of 16: push word, push long, pop word, pop long; the first half of each pair of
    // groups reaches below the frame, the second the locals.
    const unsigned group = (opcode >> 4) & 7;
    const int low = opcode & 0x0F;
    const bool isLong = group & 2;
    const int offset = (group & 1) ? low : low - (isLong ? 21 : 19);
    const uint16_t address = uint16_t(fp + offset);
    // Constant sizes, so that the copies compile to plain moves.
    if (group < 4) {
        if (isLong)
            PushFrom(address, 4);
        else
            PushFrom(address, 2);
    } else {
        if (isLong)
            PopTo(address, 4);
        else
            PopTo(address, 2);
    }
}

cardcomm::ExecutionState TerminalMachine::Run() {
    executionState = msRunning;
    // The system variables must lie within the memory before anything reads them.
    if (uint32_t(dataStart) + SystemVariablesSize > MemorySize)
        throw FatalError("PCode error %d at PC=%04X", int(pcInvalidAddress), unsigned(pc));
    std::memcpy(lastCursor, memory + dataStart + SystemVariables::CursorX, 4);
    // The code may have changed since the last run: the fast loop's opcode table is made anew.
    opcodeTableCode_ = nullptr;
    // Anything may have written into the heap since the last run, and may after this one.
    ForgetRamHeap();
    running_ = true;
    struct Stopped {
        TerminalMachine& machine;
        ~Stopped() {
            machine.running_ = false;
            machine.ForgetRamHeap();
        }
    } stopped{*this};
    bool careful = false;  // the next instruction runs in the careful loop
    ExecutionState ending = esInternalError;  // what the listener hears when an error ends it
    try {
        for (;;) {
            try {
                for (;;) {
                    const int32_t floor = careful || trap.Armed() ? -1 : FastFloor();
                    careful = false;
                    if (floor < 0)
                        RunSteps<true>(0);
                    else
                        careful = RunSteps<false>(floor);
                    if (trap.Armed() && TrapStops()) return ReportStop();
                }
            } catch (const FileException& e) {
                ForgetRamHeap();  // a call out may have written before it failed
                running_ = true;
                // The first unread file error stays.
                if (SysByte(SystemVariables::FileError) == 0)
                    SetSysByte(SystemVariables::FileError, uint8_t(e.code));
            } catch (const ExecutionException& e) {
                if (e.state == esProgramExit) {
                    stepping_ = false;
                    screen::ReportUnfinishedLine(*this);
                    if (listener) listener->MachineExit(esProgramExit);
                    return esProgramExit;
                }
                if (e.state != esPCodeError) throw;
                ForgetRamHeap();
                running_ = true;
                const uint8_t error = SysByte(SystemVariables::PCodeError);
                if (error == pcPCodeDisabled || !EnterErrorHandler()) {
                    ending = esPCodeError;
                    throw FatalError("PCode error %d at PC=%04X", int(error), unsigned(pc));
                }
            }
            // A trapped step counts as done: no frame check, but the cursor follows.
            SyncCursor();
            pc = uint16_t(nextPc);
            if (trap.Armed() && TrapStops()) return ReportStop();
        }
    } catch (...) {
        stepping_ = false;
        screen::ReportUnfinishedLine(*this);
        if (listener) listener->MachineExit(ending);
        throw;
    }
}

ExecutionState TerminalMachine::Step() {
    stepping_ = true;
    trap.Arm();
    return Run();
}

bool TerminalMachine::TrapStops() {
    // The trap's hook may write into the memory, as a call out may.
    BeginCallOut();
    ExecutionState pending = trap.TakePending();
    if (stepping_ && pending == cardcomm::esContinue) pending = cardcomm::esStepped;
    const ExecutionState stop = trap.Decide(pc, pending);
    running_ = true;
    if (stop == cardcomm::esContinue) return false;
    stepping_ = false;
    stopState_ = stop;
    return true;
}

ExecutionState TerminalMachine::ReportStop() {
    if (listener) listener->Stopped(stopState_, pc);
    return stopState_;
}

void TerminalMachine::MoveCursor() {
    const uint8_t* cursor = memory + dataStart + SystemVariables::CursorX;
    std::memcpy(lastCursor, cursor, 4);
    const int16_t x = int16_t(GetWord(cursor));
    const int16_t y = int16_t(GetWord(cursor + 2));
    if (console) console->SetCursorPosition(x - 1, y - 1);
}

namespace {

// Zeroes the room that ADDSP and ENTER give (0 to 255 bytes, mostly a Long's or an Integer's)
// without a library call for the common sizes.
[[gnu::always_inline]] inline void ZeroBytes(uint8_t* p, uint32_t n) {
    if (n == 4)
        std::memset(p, 0, 4);
    else if (n == 2)
        std::memset(p, 0, 2);
    else if (n != 0)
        std::memset(p, 0, n);
}

// The result of a Long operation on the two top Longs (right operand on top) that a word constant
// widened by CVTWL may feed in the same step; false for any other opcode and for a division by 0.
[[gnu::always_inline]] inline bool LongOperation(uint8_t op, int32_t left, int32_t right,
                                                 Checked<int32_t>& result) {
    switch (static_cast<Opcode>(op)) {
    case Opcode::ADDL: result = CheckedAdd(left, right); return true;
    case Opcode::SUBL: result = CheckedSubtract(left, right); return true;
    case Opcode::MULL: result = CheckedMultiply(left, right); return true;
    case Opcode::DIVL:
        if (right == 0) return false;
        result = CheckedDivide(left, right);
        return true;
    case Opcode::MODL:
        if (right == 0) return false;
        result = CheckedRemainder(left, right);
        return true;
    case Opcode::ANDL: result = {left & right, false}; return true;
    case Opcode::ORL: result = {left | right, false}; return true;
    case Opcode::XORL: result = {left ^ right, false}; return true;
    default: return false;
    }
}

// Whether a comparison jump (JEQWB to JLTWB) jumps on its left and right operand.
[[gnu::always_inline]] inline bool CompareJumpTaken(uint8_t jump, int32_t left, int32_t right) {
    switch (static_cast<Opcode>(jump)) {
    case Opcode::JEQWB: return left == right;
    case Opcode::JNEWB: return left != right;
    case Opcode::JLEWB: return left <= right;
    case Opcode::JGTWB: return left > right;
    case Opcode::JGEWB: return left >= right;
    default: return left < right;
    }
}

// The outcomes on which a comparison jump (JEQWB to JLTWB) jumps: bit 0 left < right, bit 1
// left = right, bit 2 left > right; decoded once with the step table.
constexpr uint8_t JumpMask(uint8_t jump) {
    switch (static_cast<Opcode>(jump)) {
    case Opcode::JEQWB: return 0b010;
    case Opcode::JNEWB: return 0b101;
    case Opcode::JLEWB: return 0b011;
    case Opcode::JGTWB: return 0b100;
    case Opcode::JGEWB: return 0b110;
    default: return 0b001;  // JLTWB
    }
}
static_assert(JumpMask(uint8_t(Opcode::JLTWB)) == 0b001);

// Whether the comparison jump of the mask jumps on its left and right operand.
[[gnu::always_inline]] inline bool JumpTaken(uint8_t mask, int32_t left, int32_t right) {
    const int order = int(left > right) - int(left < right) + 1;
    return (mask >> order) & 1;
}

// The word that a word constant's push (PUCWB, PUCWC or PUCWW at `at`) pushes.
[[gnu::always_inline]] inline uint16_t WordConstant(const uint8_t* at) {
    if (at[0] == uint8_t(Opcode::PUCWW)) return uint16_t(at[1] << 8 | at[2]);
    if (at[0] == uint8_t(Opcode::PUCWB)) return uint16_t(int16_t(int8_t(at[1])));
    return at[1];
}

// A floor above every SP: each pop then takes the slow path, and the instruction ends with the
// whole frame and cursor check.
constexpr int32_t NoFloor = 0x20000;

// Whether a frame short form (FP - 21 to FP + 18, 16-bit addresses) can reach the four cursor
// bytes at `cursor`.
inline bool FrameNearCursor(uint32_t fp, uint32_t cursor) {
    return uint16_t(cursor + 24 - fp) < 44;
}

}  // namespace

int32_t TerminalMachine::FastFloor() const {
    uint16_t end = 0;
    if (fp != 0) {
        if (fp < 2) return -1;
        end = GetWord(memory + fp - 2);
        if (fp > end || end > sp) return -1;
    }
    return FloorOfCheckedFrame(end);
}

int32_t TerminalMachine::FloorOfCheckedFrame(uint16_t end) const {
    // Stack writes below the limit then never reach the cursor variables, and an instruction
    // never runs past 0xFFFF.
    if (sp > stackLimit || uint32_t(stackLimit) > uint32_t(dataStart) + SystemVariables::CursorX ||
        codeLength > 0xFFFF)
        return -1;
    return FrameNearCursor(fp, uint32_t(dataStart) + SystemVariables::CursorX) ? NoFloor
                                                                               : int32_t(end);
}

int32_t TerminalMachine::FinishInstruction(uint32_t atPc, uint32_t atSp, uint32_t atFp,
                                           uint32_t atNext) {
    pc = uint16_t(atPc);
    sp = uint16_t(atSp);
    fp = uint16_t(atFp);
    nextPc = atNext;
    // The frame check: the frame's end (written by ENTER) lies between FP and SP.
    uint16_t end = 0;
    if (fp != 0) {
        end = fp >= 2 ? GetWord(memory + fp - 2) : ReadWord(uint16_t(fp - 2));
        if (fp > end)
            throw FatalError(
                "Internal error: Frame boundary corruption in Terminal program at PC=%04X",
                unsigned(pc));
        if (end > sp)
            throw FatalError(
                "Internal error: Frame boundary violation in Terminal program at PC=%04X",
                unsigned(pc));
    }
    SyncCursor();
    // The frame passed its check (FP 1 cannot: its end word lies outside the memory), and moving
    // the console's cursor changes no memory.
    return FloorOfCheckedFrame(end);
}

void TerminalMachine::PopBelowFloor(uint32_t atPc, uint32_t atSp, uint32_t atFp, uint32_t atNext,
                                    uint32_t size) {
    pc = uint16_t(atPc);
    sp = uint16_t(atSp);
    fp = uint16_t(atFp);
    nextPc = atNext;
    CheckStack(-int32_t(size));
}

namespace {

bool IsShortPushWord(uint8_t op) { return op >= 0x80 && op <= 0x9F; }
bool IsShortPushLong(uint8_t op) { return op >= 0xA0 && op <= 0xBF; }
bool IsShortPopLong(uint8_t op) { return op >= 0xE0; }
bool IsCompareJump(uint8_t op) {
    return op >= uint8_t(Opcode::JEQWB) && op <= uint8_t(Opcode::JLTWB);
}
bool IsLongOperation(uint8_t op) {
    switch (static_cast<Opcode>(op)) {
    case Opcode::ADDL:
    case Opcode::SUBL:
    case Opcode::MULL:
    case Opcode::DIVL:
    case Opcode::MODL:
    case Opcode::ANDL:
    case Opcode::ORL:
    case Opcode::XORL: return true;
    default: return false;
    }
}
// The frame offset of a short form and whether it reaches the locals; the locals' forms of its
// group begin at `localBase`, those reaching below the frame count from `belowBase`.
void DecodeShortForm(uint8_t op, uint8_t localBase, uint8_t belowBase, int8_t& frame, bool& local) {
    local = op >= localBase;
    frame = int8_t(int32_t(op) - (local ? localBase : belowBase));
}

// The bytes that the string instructions that only pop and push (MID$, LEFT$, RIGHT$, LTRIM$,
// RTRIM$, ASC$, LEN$, COMP$) pop, by opcode from COPY$ on; 0 for the others.
constexpr std::array<int32_t, 16> StringInstructionPops = {
    0,  // COPY$
    0,  // FREE$
    0,  // ADD$
    8,  // MID$: count, start, reference
    6,  // LEFT$: count, reference
    6,  // RIGHT$
    4,  // LTRIM$: reference
    4,  // RTRIM$
    0,  // UCASE$
    0,  // LCASE$
    0,  // STRING$
    0,  // STRL$
    0,  // HEX$
    4,  // ASC$: reference
    4,  // LEN$: reference
    8,  // COMP$: two references
};
// The string instructions that store a string or free one (COPY$, FREE$, ADD$, UCASE$, LCASE$,
// STRING$), as bits by opcode from COPY$ on.
constexpr uint32_t StoringStrings = 0b11100000111;
static_assert(uint8_t(Opcode::MID_S) - TerminalMachine::FirstStringOpcode == 3 &&
              uint8_t(Opcode::LTRIM_S) - TerminalMachine::FirstStringOpcode == 6 &&
              uint8_t(Opcode::ASC_S) - TerminalMachine::FirstStringOpcode == 13 &&
              uint8_t(Opcode::COMP_S) - TerminalMachine::FirstStringOpcode == 15 &&
              uint8_t(Opcode::FREE_S) - TerminalMachine::FirstStringOpcode == 1 &&
              uint8_t(Opcode::UCASE_S) - TerminalMachine::FirstStringOpcode == 8 &&
              uint8_t(Opcode::STRING_S) - TerminalMachine::FirstStringOpcode == 10);

// The length of a word constant's push (PUCWB, PUCWC, PUCWW), 0 for any other opcode.
uint32_t WordConstantLength(uint8_t op) {
    switch (static_cast<Opcode>(op)) {
    case Opcode::PUCWB:
    case Opcode::PUCWC: return 2;
    case Opcode::PUCWW: return 3;
    default: return 0;
    }
}

}  // namespace

void TerminalMachine::MakeOpcodeTable() {
    if (!opcodeTable_) opcodeTable_ = std::make_unique<uint8_t[]>(2 * OpcodeTableSize);
    uint8_t* const opcodes = opcodeTable_.get();
    uint8_t* const steps = opcodes + OpcodeTableSize;
    const uint32_t safeEnd = SafeEnd(codeLength);
    std::memcpy(opcodes, code, safeEnd);
    std::memset(opcodes + safeEnd, StopOpcode, OpcodeTableSize - safeEnd);
    std::memcpy(steps, opcodes, OpcodeTableSize);
    // A sequence is run as one step only when each of its instructions starts below the safe end
    // (then lies whole within the code). Every place gets its own entry: a jump may land on any.
    auto at = [&](uint32_t p) -> uint8_t { return p < safeEnd ? code[p] : StopOpcode; };
    stepOperands_.assign(safeEnd, StepOperands{});
    for (uint32_t p = 0; p < safeEnd; ++p) {
        const uint8_t op = code[p];
        StepOperands& operands = stepOperands_[p];
        switch (op) {
        case FusedCall:
        case FusedWordConstant:
        case FusedLongStore:
        case FusedLongOperation:
        case FusedLoopEnd: steps[p] = StopOpcode; continue;
        default: break;
        }
        if (op == uint8_t(Opcode::CALL)) {
            const uint32_t target = uint32_t(code[p + 1]) << 8 | code[p + 2];
            if (at(target) == uint8_t(Opcode::ENTER)) {
                steps[p] = FusedCall;
                operands.at = uint16_t(target);
                operands.constant = code[target + 1];
            }
        } else if (IsShortPushWord(op)) {
            const uint8_t third = at(p + 3);
            if (at(p + 1) == uint8_t(Opcode::PUCWB) &&
                (third == uint8_t(Opcode::ADDW) || third == uint8_t(Opcode::SUBW) ||
                 IsCompareJump(third))) {
                steps[p] = FusedWordConstant;
                DecodeShortForm(op, 0x90, 0x93, operands.frame, operands.local);
                operands.constant = int8_t(code[p + 2]);
            } else if (at(p + 1) == uint8_t(Opcode::CVTWL) && IsShortPopLong(at(p + 2))) {
                steps[p] = FusedWordConstant;
                operands.widenedStore = true;
                DecodeShortForm(op, 0x90, 0x93, operands.frame, operands.local);
                DecodeShortForm(code[p + 2], 0xF0, 0xF5, operands.frame2, operands.local2);
            }
        } else if (IsLongOperation(op)) {
            if (IsShortPopLong(at(p + 1))) {
                steps[p] = FusedLongStore;
                DecodeShortForm(code[p + 1], 0xF0, 0xF5, operands.frame, operands.local);
            }
        } else if (IsShortPushLong(op)) {
            DecodeShortForm(op, 0xB0, 0xB5, operands.frame, operands.local);
            // The loop's end, with or without the counter's increment before it.
            uint32_t q = p + 1;
            if (at(q) == uint8_t(Opcode::INCL) && at(q + 1) == uint8_t(op + 0x40) && at(q + 2) == op)
                q += 3;
            const uint32_t first = WordConstantLength(at(q));
            uint32_t compare = 0;
            if (first != 0 && at(q + first) == uint8_t(Opcode::CVTWL))
                compare = q + first + 1;
            else if (first != 0 && WordConstantLength(at(q + first)) != 0)
                compare = q + first + WordConstantLength(at(q + first));
            if (compare != 0 && at(compare) == uint8_t(Opcode::COMPL) &&
                IsCompareJump(at(compare + 1))) {
                steps[p] = FusedLoopEnd;
                operands.at = uint16_t(compare);
                operands.jumpMask = JumpMask(at(compare + 1));
                operands.constant =
                    at(q + first) == uint8_t(Opcode::CVTWL)
                        ? int16_t(WordConstant(code + q))
                        : int32_t(uint32_t(WordConstant(code + q)) << 16 |
                                  WordConstant(code + q + first));
            } else if (IsShortPushLong(at(p + 1)) && IsLongOperation(at(p + 2))) {
                steps[p] = FusedLongOperation;
                operands.at = uint16_t(p + 2);
                DecodeShortForm(code[p + 1], 0xB0, 0xB5, operands.frame2, operands.local2);
            } else if (first != 0 && q == p + 1 && at(q + first) == uint8_t(Opcode::CVTWL) &&
                       IsLongOperation(at(q + first + 1))) {
                steps[p] = FusedLongOperation;
                operands.at = uint16_t(q + first + 1);
                operands.constantRight = true;
                operands.constant = int16_t(WordConstant(code + q));
            }
        }
    }
    opcodeTableCode_ = code;
    opcodeTableLength_ = codeLength;
}

void TerminalMachine::CheckFetch(uint32_t atPc, uint32_t atSp, uint32_t atFp) {
    pc = uint16_t(atPc);
    sp = uint16_t(atSp);
    fp = uint16_t(atFp);
    // Running off the end of the code is an invalid address, like any access outside memory.
    if (pc >= codeLength) RaisePCodeError(pcInvalidAddress);
    nextPc = uint32_t(pc) + Lengths[code[pc]];
    if (nextPc > codeLength) RaisePCodeError(pcInvalidAddress);
}

// The run loop. The machine's state lives in locals while instructions run and is written back
// wherever something else may look at it: before a call out of the loop, before an error is
// raised, and when the loop returns.
//
// Each instruction runs the checks the machine defines (code end, stack limits, memory bounds,
// overflow, the frame check and the cursor sync after it), but the fast loop makes them only where
// they can fail:
// - the fast loop runs only instructions that start below the safe end (SafeEnd), which lie whole
//   within the code with up to three bytes after them: it reads each opcode from the opcode
//   table, where every place from the safe end on holds StopOpcode, whose case hands such an
//   instruction to the careful loop;
// - `floor` is the frame's end (0 without a frame). Between instructions FP <= floor <= SP, so a
//   push writes above the frame-end word, and only a pop below the floor, a store to memory, a
//   change of FP or a call out can make the frame check or the cursor sync find anything; those
//   set `recheck` or check at once. Pushes stay below the stack limit, which lies below the
//   cursor variables (FastFloor), and a frame short form cannot reach FP - 2; a frame near the
//   cursor variables gets NoFloor, so every pop rechecks;
// - a push that only gives back what the instruction popped cannot pass the stack limit;
// - a few frequent pairs and triples of compiled code (a Long constant widened by CVTWL, COMPL and
//   its comparison jump, a Long local's increment, an Integer constant added, subtracted or
//   compared, a word constant stored into a local or followed by another (the second perhaps
//   widened by CVTWL), two frame string references, two ADDSP in a row, a Long sum narrowed to a
//   byte, LEN$ of a MID$ and its widening, a string store and the free of a temporary behind
//   it) run as
//   one step when none of their checks can fail; otherwise each runs on its own. The step
//   leaves memory and state as the instructions would;
// - longer sequences (a call with the ENTER at its target, a frame word with an Integer
//   constant and its use, Long operations on locals and constants with their store, a For
//   loop's end) are found once, when the opcode table is made: the loop dispatches on the step
//   table, which holds a fused step's opcode (FusedStep) at the first instruction of each, under
//   the same rule;
// - ENTER and LEAVE make one check where all their stack checks pass together, and the checks
//   one by one otherwise, so that a failure leaves the state as before.
// The careful loop (Careful) runs one instruction with every check and returns: it serves the
// trap (the caller asks the trap after each instruction) and the states the fast loop does not
// cover (SP above the limit, a frame that already fails its check, a stack reaching the cursor
// variables, code longer than 0xFFFF).
//
// The fast loop reads the trap only at taken jumps, calls, returns and after calls out: every
// path that runs for long passes one within at most 64 K instructions. Armed() is a relaxed
// atomic load, so a pause armed on another thread is seen by one of the following reads (the
// store becomes visible in finite time and each read is a new load), without a data race. The
// state in locals is not affected by that load: only memory the loop shares is.
template <bool Careful>
bool TerminalMachine::RunSteps(int32_t floor) {
    // The shared state lies in a virtual base: its address is found once, not at every reload.
    VQBasicMachine& shared = *this;
    uint8_t* mem = memory;
    const uint8_t* cd = code;
    uint32_t length = codeLength;
    uint32_t limit = stackLimit;
    if (!Careful && (opcodeTableCode_ != code || opcodeTableLength_ != codeLength))
        MakeOpcodeTable();
    const uint8_t* opcodes = opcodeTable_.get();
    const uint8_t* steps = Careful ? nullptr : opcodes + OpcodeTableSize;
    const StepOperands* operands = stepOperands_.data();
    uint32_t pc = this->pc;
    uint32_t sp = this->sp;
    uint32_t fp = this->fp;
    uint32_t next = 0;
    bool recheck = false;
    const uint32_t cursorAt = uint32_t(dataStart) + SystemVariables::CursorX;
    if (Careful) floor = NoFloor;

#define VQ_SAVE()                  \
    (this->pc = uint16_t(pc),      \
     this->sp = uint16_t(sp),      \
     this->fp = uint16_t(fp),      \
     this->nextPc = next)
#define VQ_FAIL(error)          \
    do {                        \
        VQ_SAVE();              \
        RaisePCodeError(error); \
    } while (0)
// Operand bytes: within 0xFFFF in the fast loop; wrapped at 64 KB as the careful loop may need.
#define VQ_OPERAND(i) cd[Careful ? uint32_t(uint16_t(pc + (i))) : pc + (i)]
#define VQ_OPERAND_WORD() uint16_t(VQ_OPERAND(1) << 8 | VQ_OPERAND(2))
#define VQ_FRAME_ADDRESS() ((fp + uint32_t(int32_t(int8_t(VQ_OPERAND(1))))) & 0xFFFF)
#define VQ_PUSH_CHECK(n) \
    if (sp + (n) > limit) [[unlikely]] VQ_FAIL(cardcomm::pcStackOverflow)
// A push that gives back no more than the instruction popped (always checked when careful).
#define VQ_REPUSH_CHECK(n) \
    if (Careful && sp + (n) > limit) VQ_FAIL(cardcomm::pcStackOverflow)
#define VQ_POP_CHECK(n)                                   \
    if (int32_t(sp) - int32_t(n) < floor) [[unlikely]] {  \
        PopBelowFloor(pc, sp, fp, next, (n));             \
        recheck = true;                                   \
    }
#define VQ_BOUNDS(address, n) \
    if ((address) + (n) > MemorySize) [[unlikely]] VQ_FAIL(cardcomm::pcInvalidAddress)
// After a store: the frame-end word or the cursor variables may have changed.
#define VQ_STORED(address, n)                                                         \
    if ((int32_t(address) < int32_t(fp) && int32_t((address) + (n)) > int32_t(fp) - 2) || \
        ((address) < cursorAt + 4 && (address) + (n) > cursorAt))                      \
    recheck = true
#define VQ_END_PLAIN() goto plain
#define VQ_END_CHECKED() goto checked
#define VQ_END_TRANSFER() goto transfer
#define VQ_END_CALL_OUT() goto calledOut
// Instructions handled outside the loop see the machine's fields. Any of them but the string
// instructions may write anywhere, the RAM heap too: they run with the heap's chain forgotten,
// and their own heap operations walk it (an exception out of one is caught by Run, which marks
// the machine running again).
#define VQ_CALL_OUT(call) VQ_CALL_OUT_AROUND(BeginCallOut(), call, running_ = true)
#define VQ_CALL_OUT_AROUND(before, call, after) \
    do {                                      \
        next = pc + Lengths[op];              \
        VQ_SAVE();                            \
        before;                               \
        call;                                 \
        after;                                \
        next = nextPc;                        \
        sp = this->sp;                        \
        fp = this->fp;                        \
        mem = shared.memory;                  \
        cd = shared.code;                     \
        length = codeLength;                  \
        limit = stackLimit;                   \
        VQ_END_CALL_OUT();                    \
    } while (0)
#define VQ_POP_WORD(v)            \
    VQ_POP_CHECK(2);              \
    sp -= 2;                      \
    v = GetWord(mem + sp)
#define VQ_POP_LONG(v)            \
    VQ_POP_CHECK(4);              \
    sp -= 4;                      \
    v = GetLong(mem + sp)
#define VQ_PUT_WORD(v)            \
    PutWord(mem + sp, uint16_t(v)); \
    sp += 2
// CVTWL right behind, widening `word` (the word on top of the stack, just pushed: its pop cannot
// fail) when the Long fits below the limit.
#define VQ_WIDEN_BEHIND(word)                                              \
    do {                                                                   \
        if (opcodes[next] == uint8_t(Opcode::CVTWL) && sp + 2 <= limit) {  \
            PutLong(mem + sp - 2, uint32_t(int32_t(int16_t(word))));       \
            sp += 2;                                                       \
            pc = next;                                                     \
            next = pc + 1;                                                 \
        }                                                                  \
    } while (0)
#define VQ_PUT_LONG(v)            \
    PutLong(mem + sp, uint32_t(v)); \
    sp += 4
#define VQ_OVERFLOW(r) \
    if (r##Overflow && overflowCheck) [[unlikely]] VQ_FAIL(cardcomm::pcOverflow)
// A checked result taken apart at once into its value and overflow flag (r and rOverflow).
#define VQ_CHECKED_RESULT(r, operation)                  \
    const auto r##Checked = (operation);                 \
    const auto r = r##Checked.value;                     \
    const bool r##Overflow = r##Checked.overflow
#define VQ_PUSH_FROM(address, n)                       \
    do {                                               \
        const uint32_t from = (address);               \
        VQ_PUSH_CHECK(n);                              \
        VQ_BOUNDS(from, n);                            \
        std::memmove(mem + sp, mem + from, (n));       \
        sp += (n);                                     \
    } while (0)
#define VQ_POP_TO(address, n)                          \
    do {                                               \
        const uint32_t to = (address);                 \
        VQ_POP_CHECK(n);                               \
        VQ_BOUNDS(to, n);                              \
        sp -= (n);                                     \
        std::memmove(mem + to, mem + sp, (n));         \
        VQ_STORED(to, n);                              \
        if (to < shared.ramEnd && to + (n) > ramHeapStart) ForgetRamHeap(); \
    } while (0)
// The frame short forms: FP + offset, no store of theirs reaches FP - 2. In the fast loop FP
// lies at or below SP, the stack limit and the cursor variables, which lie with the other system
// variables within the memory: the locals' forms (`local`, offsets 0 to 15) then reach neither
// past 0xFFFF nor past the memory's end, and need no bounds check.
static_assert(SystemVariables::CursorX + 15 + 4 <= SystemVariablesSize);
#define VQ_SHORT_ADDRESS(offset, local) \
    (!Careful && (local) ? fp + uint32_t(offset) : (fp + uint32_t(offset)) & 0xFFFF)
#define VQ_SHORT_BOUNDS(address, n, local) \
    if (Careful || !(local)) VQ_BOUNDS(address, n)
#define VQ_SHORT_PUSH(offset, n, local)                              \
    do {                                                             \
        const uint32_t from = VQ_SHORT_ADDRESS(offset, local);       \
        VQ_PUSH_CHECK(n);                                            \
        VQ_SHORT_BOUNDS(from, n, local);                             \
        std::memmove(mem + sp, mem + from, (n));                     \
        sp += (n);                                                   \
    } while (0)
#define VQ_SHORT_POP(offset, n, local)                               \
    do {                                                             \
        const uint32_t to = VQ_SHORT_ADDRESS(offset, local);         \
        VQ_POP_CHECK(n);                                             \
        VQ_SHORT_BOUNDS(to, n, local);                               \
        sp -= (n);                                                   \
        std::memmove(mem + to, mem + sp, (n));                       \
    } while (0)
// A Long pushed from the frame, incremented and popped back into the same place (a For loop's
// step): done in place when none of the three can fail and the pop stays at or above the floor,
// writing the stack bytes above SP that the three leave behind as well.
#define VQ_SHORT_PUSH_LONG(offset, n, local)                                            \
    do {                                                                                \
        const uint32_t at = VQ_SHORT_ADDRESS(offset, local);                            \
        if (!Careful && cd[pc + 1] == uint8_t(Opcode::INCL) &&                          \
            cd[pc + 2] == uint8_t(op + 0x40) && sp + 4 <= limit && int32_t(sp) >= floor && \
            ((local) || at + 4 <= MemorySize)) {                                        \
            VQ_CHECKED_RESULT(r, CheckedIncrement(int32_t(GetLong(mem + at))));         \
            if (!rOverflow) {                                                           \
                PutLong(mem + sp, uint32_t(r));                                         \
                PutLong(mem + at, uint32_t(r));                                         \
                next = pc + 3;                                                          \
                VQ_END_PLAIN();                                                         \
            }                                                                           \
        }                                                                               \
        VQ_SHORT_PUSH(offset, n, local);                                                \
    } while (0)
#define VQ_JUMP_IF(condition)                                        \
    do {                                                             \
        next = pc + 2;                                               \
        if (condition) {                                             \
            next = uint16_t(pc + 2 + int8_t(VQ_OPERAND(1)));         \
            goto jumped;                                             \
        }                                                            \
        VQ_END_CHECKED();                                            \
    } while (0)

// A string variable's reference or address pushed right before a string instruction (its
// destination, its operand or the variable FREE$ frees): the fast loop goes on with that
// instruction at once, without a dispatch. The opcode table holds its opcode only where it lies
// whole within the code.
#define VQ_STRING_BEHIND()                                                          \
    do {                                                                            \
        if (!Careful) {                                                             \
            const uint32_t behind = uint8_t(opcodes[next] - FirstStringOpcode);     \
            if (behind < 16 && ((StoringStrings >> behind) & 1)) {                  \
                pc = next;                                                          \
                op = opcodes[pc];                                                   \
                goto storingString;                                                 \
            }                                                                       \
            if (behind < 16 && StringInstructionPops[behind] != 0) {                \
                pc = next;                                                          \
                op = opcodes[pc];                                                   \
                goto poppingString;                                                 \
            }                                                                       \
        }                                                                           \
    } while (0)

// What follows a word constant's push in the fast loop, run in the same step where its checks
// pass: a store of the word into a local (POFW00 to POFW0F, a string temporary emptied, an
// Integer local set) when the pop stays at or above the floor; or a second word constant (a
// string constant's length and address, constant arguments) when it fits below the limit, and
// then a string instruction behind it. The opcode table holds these opcodes only where they lie
// whole within the code.
#define VQ_WORD_CONSTANT_BEHIND()                                                   \
    do {                                                                            \
        if (!Careful) {                                                             \
            const uint8_t behind = opcodes[next];                                   \
            if (uint8_t(behind - uint8_t(Opcode::POFW00)) < 16 &&                   \
                int32_t(sp) - 2 >= floor) {                                         \
                pc = next;                                                          \
                next = pc + 1;                                                      \
                sp -= 2;                                                            \
                std::memcpy(mem + fp + (behind - uint8_t(Opcode::POFW00)), mem + sp, 2); \
                VQ_END_PLAIN();                                                     \
            }                                                                       \
            const uint32_t second = WordConstantLength(behind);                     \
            if (second != 0 && sp + 2 <= limit) {                                   \
                pc = next;                                                          \
                next = pc + second;                                                 \
                const uint16_t w2 = WordConstant(cd + pc);                          \
                VQ_PUT_WORD(w2);                                                    \
                VQ_STRING_BEHIND();                                                 \
                VQ_WIDEN_BEHIND(w2); /* the second a Long constant */             \
                VQ_END_PLAIN();                                                     \
            }                                                                       \
        }                                                                           \
    } while (0)

    // The fast loop jumps from each instruction's case straight to the next one's: the jump is
    // repeated at the end of every case, where the processor predicts it from the instruction it
    // follows, instead of one jump through the switch for all. An opcode without an entry of its
    // own goes through the switch, which also remains the careful loop's dispatch. The table is
    // the machine's (on the stack it made the string loop slower) and filled on the first run.
    const void** const jumps = jumps_.data();
    if (!Careful && jumps[0] == nullptr) {
        for (const void*& jump : jumps_) jump = &&viaSwitch;
        jumps[uint8_t(Opcode::NOP)] = &&opNOP;
        jumps[uint8_t(Opcode::ADDSP)] = &&opADDSP;
        jumps[uint8_t(Opcode::DUP)] = &&opDUP;
        jumps[uint8_t(Opcode::COMPL)] = &&opCOMPL;
        jumps[uint8_t(Opcode::RAND)] = &&opRAND;
        jumps[uint8_t(Opcode::PUCCB)] = &&opPUCCB;
        jumps[uint8_t(Opcode::PUCWB)] = &&opPUCWB;
        jumps[uint8_t(Opcode::PUCWC)] = &&opPUCWC;
        jumps[uint8_t(Opcode::PUCWW)] = &&opPUCWW;
        jumps[uint8_t(Opcode::PUECW)] = &&opPUECW;
        jumps[uint8_t(Opcode::PUEWW)] = &&opPUEWW;
        jumps[uint8_t(Opcode::PUELW)] = &&opPUELW;
        jumps[uint8_t(Opcode::PUESW)] = &&opPUESW;
        jumps[uint8_t(Opcode::PUFCB)] = &&opPUFCB;
        jumps[uint8_t(Opcode::PUFWB)] = &&opPUFWB;
        jumps[uint8_t(Opcode::PUFLB)] = &&opPUFLB;
        jumps[uint8_t(Opcode::PUPSB)] = &&opPUPSB;
        jumps[uint8_t(Opcode::PUFSB)] = &&opPUFSB;
        jumps[uint8_t(Opcode::PUFAB)] = &&opPUFAB;
        jumps[uint8_t(Opcode::PUSAB)] = &&opPUSAB;
        jumps[uint8_t(Opcode::PUINC)] = &&opPUINC;
        jumps[uint8_t(Opcode::PUINW)] = &&opPUINW;
        jumps[uint8_t(Opcode::PUINL)] = &&opPUINL;
        jumps[uint8_t(Opcode::POECW)] = &&opPOECW;
        jumps[uint8_t(Opcode::POEWW)] = &&opPOEWW;
        jumps[uint8_t(Opcode::POELW)] = &&opPOELW;
        jumps[uint8_t(Opcode::POFCB)] = &&opPOFCB;
        jumps[uint8_t(Opcode::POFWB)] = &&opPOFWB;
        jumps[uint8_t(Opcode::POFLB)] = &&opPOFLB;
        jumps[uint8_t(Opcode::POINC)] = &&opPOINC;
        jumps[uint8_t(Opcode::POINW)] = &&opPOINW;
        jumps[uint8_t(Opcode::POINL)] = &&opPOINL;
        jumps[uint8_t(Opcode::PURCB)] = &&opPURCB;
        jumps[uint8_t(static_cast<Opcode>(FusedCall))] = &&opFusedCall;
        jumps[uint8_t(static_cast<Opcode>(FusedWordConstant))] = &&opFusedWordConstant;
        jumps[uint8_t(static_cast<Opcode>(FusedLongStore))] = &&opFusedLongStore;
        jumps[uint8_t(static_cast<Opcode>(FusedLongOperation))] = &&opFusedLongOperation;
        jumps[uint8_t(static_cast<Opcode>(FusedLoopEnd))] = &&opFusedLoopEnd;
        jumps[uint8_t(Opcode::CVTCW)] = &&opCVTCW;
        jumps[uint8_t(Opcode::CVTWC)] = &&opCVTWC;
        jumps[uint8_t(Opcode::CVTWL)] = &&opCVTWL;
        jumps[uint8_t(Opcode::CVTLW)] = &&opCVTLW;
        jumps[uint8_t(AdduwOpcode)] = &&opAdduwOpcode;
        jumps[uint8_t(Opcode::ADDW)] = &&opADDW;
        jumps[uint8_t(Opcode::ADDL)] = &&opADDL;
        jumps[uint8_t(Opcode::SUBW)] = &&opSUBW;
        jumps[uint8_t(Opcode::SUBL)] = &&opSUBL;
        jumps[uint8_t(Opcode::MULW)] = &&opMULW;
        jumps[uint8_t(Opcode::MULL)] = &&opMULL;
        jumps[uint8_t(Opcode::DIVW)] = &&opDIVW;
        jumps[uint8_t(Opcode::MODW)] = &&opMODW;
        jumps[uint8_t(Opcode::DIVL)] = &&opDIVL;
        jumps[uint8_t(Opcode::MODL)] = &&opMODL;
        jumps[uint8_t(Opcode::ANDW)] = &&opANDW;
        jumps[uint8_t(Opcode::ORW)] = &&opORW;
        jumps[uint8_t(Opcode::XORW)] = &&opXORW;
        jumps[uint8_t(Opcode::ANDL)] = &&opANDL;
        jumps[uint8_t(Opcode::ORL)] = &&opORL;
        jumps[uint8_t(Opcode::XORL)] = &&opXORL;
        jumps[uint8_t(Opcode::NEGW)] = &&opNEGW;
        jumps[uint8_t(Opcode::ABSW)] = &&opABSW;
        jumps[uint8_t(Opcode::NEGL)] = &&opNEGL;
        jumps[uint8_t(Opcode::ABSL)] = &&opABSL;
        jumps[uint8_t(Opcode::INCW)] = &&opINCW;
        jumps[uint8_t(Opcode::INCL)] = &&opINCL;
        jumps[uint8_t(Opcode::NOTW)] = &&opNOTW;
        jumps[uint8_t(Opcode::NOTL)] = &&opNOTL;
        jumps[uint8_t(Opcode::ERROR)] = &&opERROR;
        jumps[uint8_t(Opcode::CALL)] = &&opCALL;
        jumps[uint8_t(Opcode::ENTER)] = &&opENTER;
        jumps[uint8_t(Opcode::LEAVE)] = &&opLEAVE;
        jumps[uint8_t(Opcode::RETURN)] = &&opRETURN;
        jumps[uint8_t(Opcode::JUMPB)] = &&opJUMPB;
        jumps[uint8_t(Opcode::JUMPW)] = &&opJUMPW;
        jumps[uint8_t(Opcode::JZRWB)] = &&opJZRWB;
        jumps[uint8_t(Opcode::JNZWB)] = &&opJNZWB;
        jumps[uint8_t(Opcode::JEQWB)] = &&opJEQWB;
        jumps[uint8_t(Opcode::JNEWB)] = &&opJNEWB;
        jumps[uint8_t(Opcode::JLEWB)] = &&opJLEWB;
        jumps[uint8_t(Opcode::JGTWB)] = &&opJGTWB;
        jumps[uint8_t(Opcode::JGEWB)] = &&opJGEWB;
        jumps[uint8_t(Opcode::JLTWB)] = &&opJLTWB;
        jumps[uint8_t(Opcode::LOOP)] = &&opLOOP;
        jumps[uint8_t(Opcode::EXIT)] = &&opEXIT;
        jumps[uint8_t(Opcode::RDATA)] = &&opRDATA;
        jumps[uint8_t(Opcode::FDATA)] = &&opFDATA;
        jumps[uint8_t(Opcode::SYSTEM)] = &&opSYSTEM;
        jumps[uint8_t(Opcode::XMIT)] = &&opXMIT;
        jumps[uint8_t(Opcode::ARRAY)] = &&opARRAY;
        jumps[uint8_t(Opcode::CHKDIM)] = &&opCHKDIM;
        jumps[uint8_t(Opcode::ALLOCA)] = &&opALLOCA;
        jumps[uint8_t(Opcode::FREEA)] = &&opFREEA;
        jumps[uint8_t(Opcode::FREEA_S)] = &&opFREEA_S;
        jumps[uint8_t(Opcode::BOUNDA)] = &&opBOUNDA;
        jumps[uint8_t(Opcode::LBOUND)] = &&opLBOUND;
        jumps[uint8_t(Opcode::UBOUND)] = &&opUBOUND;
        jumps[uint8_t(Opcode::MID_S)] = &&opMID_S;
        jumps[uint8_t(Opcode::LEFT_S)] = &&opLEFT_S;
        jumps[uint8_t(Opcode::RIGHT_S)] = &&opRIGHT_S;
        jumps[uint8_t(Opcode::LTRIM_S)] = &&opLTRIM_S;
        jumps[uint8_t(Opcode::RTRIM_S)] = &&opRTRIM_S;
        jumps[uint8_t(Opcode::ASC_S)] = &&opASC_S;
        jumps[uint8_t(Opcode::LEN_S)] = &&opLEN_S;
        jumps[uint8_t(Opcode::COMP_S)] = &&opCOMP_S;
        jumps[uint8_t(Opcode::COPY_S)] = &&opCOPY_S;
        jumps[uint8_t(Opcode::FREE_S)] = &&opFREE_S;
        jumps[uint8_t(Opcode::ADD_S)] = &&opADD_S;
        jumps[uint8_t(Opcode::UCASE_S)] = &&opUCASE_S;
        jumps[uint8_t(Opcode::LCASE_S)] = &&opLCASE_S;
        jumps[uint8_t(Opcode::STRING_S)] = &&opSTRING_S;
        jumps[uint8_t(Opcode::STRL_S)] = &&opSTRL_S;
        jumps[uint8_t(Opcode::HEX_S)] = &&opHEX_S;
        jumps[uint8_t(Opcode::VALL_S)] = &&opVALL_S;
        jumps[uint8_t(Opcode::VALHL_S)] = &&opVALHL_S;
        jumps[uint8_t(Opcode::COMPR)] = &&opCOMPR;
        jumps[uint8_t(Opcode::CVTWR)] = &&opCVTWR;
        jumps[uint8_t(Opcode::CVTRW)] = &&opCVTRW;
        jumps[uint8_t(Opcode::CVTLR)] = &&opCVTLR;
        jumps[uint8_t(Opcode::CVTRL)] = &&opCVTRL;
        jumps[uint8_t(Opcode::ADDR)] = &&opADDR;
        jumps[uint8_t(Opcode::SUBR)] = &&opSUBR;
        jumps[uint8_t(Opcode::MULR)] = &&opMULR;
        jumps[uint8_t(Opcode::DIVR)] = &&opDIVR;
        jumps[uint8_t(Opcode::NEGR)] = &&opNEGR;
        jumps[uint8_t(Opcode::ABSR)] = &&opABSR;
        jumps[uint8_t(Opcode::SQRTR)] = &&opSQRTR;
        jumps[uint8_t(Opcode::STRR_S)] = &&opSTRR_S;
        jumps[uint8_t(Opcode::VALR_S)] = &&opVALR_S;
        for (uint32_t o = uint8_t(Opcode::PUFWED); o <= uint8_t(Opcode::PUFWFC); ++o) jumps[o] = &&opPUFWED;
        for (uint32_t o = uint8_t(Opcode::PUFW00); o <= uint8_t(Opcode::PUFW0F); ++o) jumps[o] = &&opPUFW00;
        for (uint32_t o = uint8_t(Opcode::PUFLEB); o <= uint8_t(Opcode::PUFLFA); ++o) jumps[o] = &&opPUFLEB;
        for (uint32_t o = uint8_t(Opcode::PUFL00); o <= uint8_t(Opcode::PUFL0F); ++o) jumps[o] = &&opPUFL00;
        for (uint32_t o = uint8_t(Opcode::POFWED); o <= uint8_t(Opcode::POFWFC); ++o) jumps[o] = &&opPOFWED;
        for (uint32_t o = uint8_t(Opcode::POFW00); o <= uint8_t(Opcode::POFW0F); ++o) jumps[o] = &&opPOFW00;
        for (uint32_t o = uint8_t(Opcode::POFLEB); o <= uint8_t(Opcode::POFLFA); ++o) jumps[o] = &&opPOFLEB;
        for (uint32_t o = uint8_t(Opcode::POFL00); o <= uint8_t(Opcode::POFL0F); ++o) jumps[o] = &&opPOFL00;
    }

    for (;;) {
        // The fast loop reads the opcode from the step table, where every place from the safe
        // end on holds StopOpcode; a fused step that does not run comes back here with the
        // opcode of its first instruction.
        if (Careful) CheckFetch(pc, sp, fp);
        uint8_t op = Careful ? cd[pc] : steps[pc];
    dispatch:
        if (!Careful) goto* jumps[op];
    viaSwitch:
        switch (static_cast<Opcode>(op)) {
        // ---- Stack, constants and comparison ----
        case Opcode::NOP: opNOP:
            next = pc + 1;
            VQ_END_PLAIN();
        case Opcode::ADDSP: opADDSP: {
            next = pc + 2;
            const int32_t s = int8_t(VQ_OPERAND(1));
            const int32_t target = int32_t(sp) + s;
            if (target > int32_t(limit)) VQ_FAIL(cardcomm::pcStackOverflow);
            if (target < floor) [[unlikely]] {
                if (target < 0) VQ_FAIL(cardcomm::pcStackUnderflow);
                recheck = true;
            }
            if (s > 0) ZeroBytes(mem + sp, uint32_t(s));
            sp = uint32_t(target);
            // A second ADDSP right behind (an argument dropped, a result's room for the next
            // call) runs at once when its target stays between the floor and the limit.
            if (!Careful && cd[next] == uint8_t(Opcode::ADDSP) && !recheck) {
                const int32_t s2 = int8_t(cd[next + 1]);
                const int32_t target2 = int32_t(sp) + s2;
                if (target2 <= int32_t(limit) && target2 >= floor) {
                    pc = next;
                    next = pc + 2;
                    if (s2 > 0) ZeroBytes(mem + sp, uint32_t(s2));
                    sp = uint32_t(target2);
                }
            }
            VQ_END_CHECKED();
        }
        case Opcode::DUP: opDUP: {
            next = pc + 2;
            const uint32_t n = VQ_OPERAND(1);
            VQ_PUSH_CHECK(n);
            if (Careful && int32_t(sp) - int32_t(n) > int32_t(limit))
                VQ_FAIL(cardcomm::pcStackOverflow);
            if (int32_t(sp) - int32_t(n) < 0) VQ_FAIL(cardcomm::pcStackUnderflow);
            std::memcpy(mem + sp, mem + sp - n, n);
            sp += n;
            VQ_END_PLAIN();
        }
        case Opcode::COMPL: opCOMPL: {
            next = pc + 1;
            uint32_t right, left;
            VQ_POP_LONG(right);
            VQ_POP_LONG(left);
            const int32_t l = int32_t(left), r = int32_t(right);
            const int32_t order = l > r ? 1 : l == r ? 0 : -1;
            // A comparison jump right behind (a For loop's end) runs at once on the order: the
            // two words it would pop are the two pushed here. Not when the pops reached below
            // the floor: the checks after COMPL come first then.
            if (!Careful && !recheck) {
                bool taken;
                switch (static_cast<Opcode>(cd[next])) {
                case Opcode::JEQWB: taken = order == 0; break;
                case Opcode::JNEWB: taken = order != 0; break;
                case Opcode::JLEWB: taken = order <= 0; break;
                case Opcode::JGTWB: taken = order > 0; break;
                case Opcode::JGEWB: taken = order >= 0; break;
                case Opcode::JLTWB: taken = order < 0; break;
                default: goto unfusedCompare;
                }
                // The two words the jump pops stay above SP.
                PutWord(mem + sp, uint16_t(order));
                PutWord(mem + sp + 2, 0);
                pc = next;
                VQ_JUMP_IF(taken);
            }
        unfusedCompare:
            VQ_REPUSH_CHECK(2);
            VQ_PUT_WORD(order);
            VQ_REPUSH_CHECK(2);
            VQ_PUT_WORD(0);
            VQ_END_CHECKED();
        }
        case Opcode::RAND: opRAND: {
            next = pc + 1;
            VQ_SAVE();
            uint8_t bytes[4];
            RandomSourceGetBytes(bytes, 4);
            VQ_PUSH_CHECK(4);
            VQ_PUT_LONG(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                        uint32_t(bytes[3]) << 24);
            VQ_END_PLAIN();
        }
        case Opcode::PUCCB: opPUCCB:
            next = pc + 2;
            VQ_PUSH_CHECK(1);
            mem[sp++] = VQ_OPERAND(1);
            VQ_END_PLAIN();
// A word constant followed by CVTWL (how Long constants of 0 to 0xFFFF are compiled) pushes the
// Long at once when the Long fits below the limit: CVTWL pops the word just pushed and could fail
// only at its own push. (Integer constants, PUCWB among them, are rarely widened.)
// When a Long operation follows (x Mod 1000, n + 1), it runs in the same step on the Long below
// SP when that pop stays at or above the floor and a division's constant is not 0: only its
// overflow can fail then, raised at the operation with its result pushed. The widened constant is
// written above SP as CVTWL would. The operation is read from the opcode table, which holds the
// code's byte only where an instruction lies wholly within the code.
#define VQ_PUSH_WORD_CONSTANT(size, operand)                                      \
    do {                                                                          \
        next = pc + (size);                                                       \
        const uint16_t w = uint16_t(operand);                                     \
        if (!Careful && cd[next] == uint8_t(Opcode::CVTWL) &&                    \
            sp + 4 <= limit) {                                                    \
            const int32_t k = int32_t(int16_t(w));                                \
            Checked<int32_t> r;                                                   \
            if (int32_t(sp) - 4 >= floor &&                                       \
                LongOperation(opcodes[next + 1], int32_t(GetLong(mem + sp - 4)), k, r)) { \
                PutLong(mem + sp, uint32_t(k));                                   \
                PutLong(mem + sp - 4, uint32_t(r.value));                         \
                pc = next + 1;                                                    \
                next = pc + 1;                                                    \
                if (r.overflow && overflowCheck) [[unlikely]]                     \
                    VQ_FAIL(cardcomm::pcOverflow);                                \
                VQ_END_PLAIN();                                                   \
            }                                                                     \
            next += 1;                                                            \
            VQ_PUT_LONG(k);                                                       \
            VQ_END_PLAIN();                                                       \
        }                                                                         \
        VQ_PUSH_CHECK(2);                                                         \
        VQ_PUT_WORD(w);                                                           \
        VQ_WORD_CONSTANT_BEHIND();                                                \
        VQ_END_PLAIN();                                                           \
    } while (0)
        case Opcode::PUCWB: opPUCWB: {
            next = pc + 2;
            const uint16_t k = uint16_t(int16_t(int8_t(VQ_OPERAND(1))));
            // An Integer constant added, subtracted or compared right away (n - 1, n < 2) runs
            // with the instruction behind it when the push fits below the limit and the pop of
            // the left operand stays at or above the floor; the constant is written above SP as
            // the push would.
            const uint8_t following = Careful ? 0 : cd[next];
            const bool arithmetic =
                following == uint8_t(Opcode::ADDW) || following == uint8_t(Opcode::SUBW);
            if (!Careful && (arithmetic || uint8_t(following - uint8_t(Opcode::JEQWB)) <= 5) &&
                sp + 2 <= limit && int32_t(sp) - 2 >= floor) {
                if (arithmetic) {
                    PutWord(mem + sp, k);
                    sp -= 2;
                    const uint32_t left = GetWord(mem + sp);
                    pc = next;
                    next = pc + 1;
                    VQ_CHECKED_RESULT(r, following == uint8_t(Opcode::ADDW)
                                             ? CheckedAdd(int16_t(left), int16_t(k))
                                             : CheckedSubtract(int16_t(left), int16_t(k)));
                    VQ_PUT_WORD(r);
                    VQ_OVERFLOW(r);
                    VQ_END_CHECKED();
                }
                bool taken;
                switch (static_cast<Opcode>(following)) {
                case Opcode::JEQWB: taken = int16_t(GetWord(mem + sp - 2)) == int16_t(k); break;
                case Opcode::JNEWB: taken = int16_t(GetWord(mem + sp - 2)) != int16_t(k); break;
                case Opcode::JLEWB: taken = int16_t(GetWord(mem + sp - 2)) <= int16_t(k); break;
                case Opcode::JGTWB: taken = int16_t(GetWord(mem + sp - 2)) > int16_t(k); break;
                case Opcode::JGEWB: taken = int16_t(GetWord(mem + sp - 2)) >= int16_t(k); break;
                case Opcode::JLTWB: taken = int16_t(GetWord(mem + sp - 2)) < int16_t(k); break;
                default: goto unfusedConstant;
                }
                PutWord(mem + sp, k);
                sp -= 2;
                pc = next;
                VQ_JUMP_IF(taken);
            }
        unfusedConstant:
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(k);
            VQ_WORD_CONSTANT_BEHIND();
            VQ_END_PLAIN();
        }
        case Opcode::PUCWC: opPUCWC:
            VQ_PUSH_WORD_CONSTANT(2, VQ_OPERAND(1));
        case Opcode::PUCWW: opPUCWW:
            VQ_PUSH_WORD_CONSTANT(3, VQ_OPERAND_WORD());

        // ---- Loads and stores ----
        case Opcode::PUECW: opPUECW:
            next = pc + 3;
            VQ_PUSH_FROM(VQ_OPERAND_WORD(), 1);
            VQ_END_PLAIN();
        case Opcode::PUEWW: opPUEWW:
            next = pc + 3;
            VQ_PUSH_FROM(VQ_OPERAND_WORD(), 2);
            VQ_END_PLAIN();
        case Opcode::PUELW: opPUELW:
            next = pc + 3;
            VQ_PUSH_FROM(VQ_OPERAND_WORD(), 4);
            VQ_END_PLAIN();
        case Opcode::PUESW: opPUESW: {
            next = pc + 3;
            const uint16_t a = VQ_OPERAND_WORD();
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(0xFFFF);
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(a);
            VQ_END_PLAIN();
        }
        case Opcode::PUFCB: opPUFCB:
            next = pc + 2;
            VQ_PUSH_FROM(VQ_FRAME_ADDRESS(), 1);
            VQ_END_PLAIN();
        case Opcode::PUFWB: opPUFWB:
            next = pc + 2;
            VQ_PUSH_FROM(VQ_FRAME_ADDRESS(), 2);
            VQ_END_PLAIN();
        case Opcode::PUFLB: opPUFLB:
        case Opcode::PUPSB: opPUPSB:
            next = pc + 2;
            VQ_PUSH_FROM(VQ_FRAME_ADDRESS(), 4);
            VQ_END_PLAIN();
        case Opcode::PUFSB: opPUFSB: {
            next = pc + 2;
            const uint32_t a = VQ_FRAME_ADDRESS();
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(0xFFFF);
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(a);
            // A second frame string variable right behind (the two operands of a
            // concatenation) is pushed in the same step when it fits below the limit.
            if (!Careful && opcodes[next] == uint8_t(Opcode::PUFSB) && sp + 4 <= limit) {
                pc = next;
                next = pc + 2;
                const uint32_t a2 = VQ_FRAME_ADDRESS();
                VQ_PUT_WORD(0xFFFF);
                VQ_PUT_WORD(a2);
            }
            VQ_STRING_BEHIND();
            VQ_END_PLAIN();
        }
        case Opcode::PUFAB: opPUFAB:
            next = pc + 2;
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(VQ_FRAME_ADDRESS());
            VQ_STRING_BEHIND();
            VQ_END_PLAIN();
        case Opcode::PUSAB: opPUSAB: {
            next = pc + 2;
            const uint32_t value = sp - VQ_OPERAND(1);
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(value);
            VQ_END_PLAIN();
        }
        case Opcode::PUINC: opPUINC: {
            next = pc + 1;
            uint32_t a;
            VQ_POP_WORD(a);
            VQ_REPUSH_CHECK(1);
            VQ_BOUNDS(a, 1);
            mem[sp] = mem[a];
            sp += 1;
            VQ_END_CHECKED();
        }
        case Opcode::PUINW: opPUINW: {
            next = pc + 1;
            uint32_t a;
            VQ_POP_WORD(a);
            VQ_REPUSH_CHECK(2);
            VQ_BOUNDS(a, 2);
            std::memmove(mem + sp, mem + a, 2);
            sp += 2;
            VQ_END_CHECKED();
        }
        case Opcode::PUINL: opPUINL: {
            next = pc + 1;
            uint32_t a;
            VQ_POP_WORD(a);
            VQ_PUSH_FROM(a, 4);
            VQ_END_CHECKED();
        }
        case Opcode::POECW: opPOECW:
            next = pc + 3;
            VQ_POP_TO(VQ_OPERAND_WORD(), 1);
            VQ_END_CHECKED();
        case Opcode::POEWW: opPOEWW:
            next = pc + 3;
            VQ_POP_TO(VQ_OPERAND_WORD(), 2);
            VQ_END_CHECKED();
        case Opcode::POELW: opPOELW:
            next = pc + 3;
            VQ_POP_TO(VQ_OPERAND_WORD(), 4);
            VQ_END_CHECKED();
        case Opcode::POFCB: opPOFCB:
            next = pc + 2;
            VQ_POP_TO(VQ_FRAME_ADDRESS(), 1);
            VQ_END_CHECKED();
        case Opcode::POFWB: opPOFWB:
            next = pc + 2;
            VQ_POP_TO(VQ_FRAME_ADDRESS(), 2);
            VQ_END_CHECKED();
        case Opcode::POFLB: opPOFLB:
            next = pc + 2;
            VQ_POP_TO(VQ_FRAME_ADDRESS(), 4);
            VQ_END_CHECKED();
        case Opcode::POINC: opPOINC:
        case Opcode::POINW: opPOINW:
        case Opcode::POINL: opPOINL: {
            next = pc + 1;
            uint32_t a;
            VQ_POP_WORD(a);
            if (op == uint8_t(Opcode::POINC))
                VQ_POP_TO(a, 1);
            else if (op == uint8_t(Opcode::POINW))
                VQ_POP_TO(a, 2);
            else
                VQ_POP_TO(a, 4);
            VQ_END_CHECKED();
        }
        // Byte-addressed RAM belongs to the card machines. PURCB is also the fast loop's stop
        // opcode: from the safe end on, the careful loop runs the instruction.
        // The others are the opcodes of the fast loop's fused steps, whose step table holds
        // StopOpcode where the code has them.
        case Opcode::PURCB: opPURCB:
            if (!Careful && pc >= SafeEnd(length)) {
                VQ_SAVE();
                return true;
            }
        notImplemented:
            next = pc + Lengths[cd[pc]];
            VQ_FAIL(pcNotImplemented);

        // ---- Fused steps (fast loop only) ----
        // Each runs its sequence when none of the sequence's checks can fail: the pushes fit below
        // the limit, the pops stay at or above the floor, the frame addresses of the forms that
        // reach below the frame lie within the memory, no operation overflows (while checking is
        // on) or divides by 0. It then leaves memory and state as the instructions would, in the
        // same order of reads and writes. Otherwise the first instruction runs on its own.
#define VQ_UNFUSED()   \
    do {               \
        op = cd[pc];   \
        goto dispatch; \
    } while (0)
// The careful loop runs these opcodes as what they are in the code; the fast loop takes the
// step's decoded operands.
#define VQ_FUSED_STEP_OPERANDS(o)            \
    if (Careful) goto notImplemented;        \
    const StepOperands& o = operands[pc]
// The frame address FP + frame of a fused step's short form and whether it may be used: a
// locals' form, or one below the frame whose n bytes lie within the memory.
#define VQ_FUSED_FRAME_ADDRESS(frame, local, n, address)                 \
    const uint32_t address = (fp + uint32_t(int32_t(frame))) & 0xFFFF; \
    const bool address##Usable = (local) || address + (n) <= MemorySize
        case static_cast<Opcode>(FusedCall): opFusedCall: {
            VQ_FUSED_STEP_OPERANDS(o);
            // CALL and the ENTER at its target; the trap is read here as at every call.
            const uint32_t target = o.at;
            const uint32_t n = uint32_t(o.constant);
            if (sp + 6 + n > limit || trap.Armed()) VQ_UNFUSED();
            PutWord(mem + sp, uint16_t(pc + 3));
            PutWord(mem + sp + 2, uint16_t(fp));
            PutWord(mem + sp + 4, uint16_t(sp + 6 + n));
            fp = sp + 6;
            ZeroBytes(mem + fp, n);
            sp = fp + n;
            floor = FrameNearCursor(fp, cursorAt) ? NoFloor : int32_t(sp);
            pc = target;
            next = target + 2;
            VQ_END_PLAIN();
        }
        case static_cast<Opcode>(FusedWordConstant): opFusedWordConstant: {
            VQ_FUSED_STEP_OPERANDS(o);
            VQ_FUSED_FRAME_ADDRESS(o.frame, o.local, 2, from);
            if (sp + 4 > limit || !fromUsable) VQ_UNFUSED();
            const uint16_t x = GetWord(mem + from);
            if (o.widenedStore) {
                // CVTWL and POFLyy: the pops stay at or above the floor.
                VQ_FUSED_FRAME_ADDRESS(o.frame2, o.local2, 4, to);
                if (int32_t(sp) < floor || !toUsable) VQ_UNFUSED();
                const uint32_t widened = uint32_t(int32_t(int16_t(x)));
                PutLong(mem + sp, widened);
                PutLong(mem + to, widened);
                next = pc + 3;
                VQ_END_PLAIN();
            }
            const uint16_t k = uint16_t(o.constant);
            const uint8_t following = cd[pc + 3];
            if (following == uint8_t(Opcode::ADDW) || following == uint8_t(Opcode::SUBW)) {
                VQ_CHECKED_RESULT(r, following == uint8_t(Opcode::ADDW)
                                         ? CheckedAdd(int16_t(x), int16_t(k))
                                         : CheckedSubtract(int16_t(x), int16_t(k)));
                if (rOverflow && overflowCheck) VQ_UNFUSED();
                PutWord(mem + sp, uint16_t(r));
                PutWord(mem + sp + 2, k);
                sp += 2;
                next = pc + 4;
                VQ_END_PLAIN();
            }
            PutWord(mem + sp, x);
            PutWord(mem + sp + 2, k);
            pc += 3;
            VQ_JUMP_IF(CompareJumpTaken(following, int16_t(x), int16_t(k)));
        }
        case static_cast<Opcode>(FusedLongStore): opFusedLongStore: {
            VQ_FUSED_STEP_OPERANDS(o);
            VQ_FUSED_FRAME_ADDRESS(o.frame, o.local, 4, to);
            Checked<int32_t> r;
            if (int32_t(sp) - 8 < floor || !toUsable ||
                !LongOperation(cd[pc], int32_t(GetLong(mem + sp - 8)), int32_t(GetLong(mem + sp - 4)),
                               r) ||
                (r.overflow && overflowCheck))
                VQ_UNFUSED();
            sp -= 8;
            PutLong(mem + sp, uint32_t(r.value));
            PutLong(mem + to, uint32_t(r.value));
            next = pc + 2;
            VQ_END_PLAIN();
        }
        case static_cast<Opcode>(FusedLongOperation): opFusedLongOperation: {
            VQ_FUSED_STEP_OPERANDS(o);
            VQ_FUSED_FRAME_ADDRESS(o.frame, o.local, 4, from);
            if (sp + 8 > limit || !fromUsable) VQ_UNFUSED();
            const uint32_t left = GetLong(mem + from);
            uint32_t right = uint32_t(o.constant);
            if (!o.constantRight) {
                VQ_FUSED_FRAME_ADDRESS(o.frame2, o.local2, 4, from2);
                if (!from2Usable) VQ_UNFUSED();
                // Read after the first push, which it may overlap (the push writes what the
                // instructions write there first anyway).
                PutLong(mem + sp, left);
                right = GetLong(mem + from2);
            }
            Checked<int32_t> r;
            if (!LongOperation(cd[o.at], int32_t(left), int32_t(right), r) ||
                (r.overflow && overflowCheck))
                VQ_UNFUSED();
            PutLong(mem + sp + 4, right);
            PutLong(mem + sp, uint32_t(r.value));
            next = o.at + 1u;
            // POFLzz storing the result: it pops what the operation pushed.
            const uint8_t store = cd[next];
            if (IsShortPopLong(store)) {
                int8_t storeFrame;
                bool storeLocal;
                DecodeShortForm(store, 0xF0, 0xF5, storeFrame, storeLocal);
                VQ_FUSED_FRAME_ADDRESS(storeFrame, storeLocal, 4, to);
                // The pop at or above the floor: otherwise (a frame near the cursor variables)
                // the store runs alone and is checked.
                if (toUsable && int32_t(sp) >= floor) {
                    PutLong(mem + to, uint32_t(r.value));
                    next += 1;
                    VQ_END_PLAIN();
                }
            }
            sp += 4;
            VQ_END_PLAIN();
        }
        case static_cast<Opcode>(FusedLoopEnd): opFusedLoopEnd: {
            VQ_FUSED_STEP_OPERANDS(o);
            VQ_FUSED_FRAME_ADDRESS(o.frame, o.local, 4, at);
            if (sp + 8 > limit || !atUsable) VQ_UNFUSED();
            int32_t counter = int32_t(GetLong(mem + at));
            if (cd[pc + 1] == uint8_t(Opcode::INCL)) {
                // The increment's pop at or above the floor, as for its store.
                if (int32_t(sp) < floor) VQ_UNFUSED();
                VQ_CHECKED_RESULT(r, CheckedIncrement(counter));
                if (rOverflow && overflowCheck) VQ_UNFUSED();
                PutLong(mem + sp, uint32_t(r));
                PutLong(mem + at, uint32_t(r));
                counter = int32_t(GetLong(mem + at));
            }
            PutLong(mem + sp, uint32_t(counter));
            // The Long constant pushed, COMPL at o.at, the jump behind it.
            const int32_t k = o.constant;
            PutLong(mem + sp + 4, uint32_t(k));
            const int32_t order = counter > k ? 1 : counter == k ? 0 : -1;
            PutWord(mem + sp, uint16_t(order));
            PutWord(mem + sp + 2, 0);
            pc = o.at + 1u;
            VQ_JUMP_IF(JumpTaken(o.jumpMask, order, 0));
        }
#undef VQ_UNFUSED
#undef VQ_FUSED_FRAME_ADDRESS
#undef VQ_FUSED_STEP_OPERANDS

        // ---- Conversions ----
        case Opcode::CVTCW: opCVTCW: {
            next = pc + 1;
            VQ_POP_CHECK(1);
            const uint8_t b = mem[--sp];
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(b);
            VQ_END_CHECKED();
        }
        case Opcode::CVTWC: opCVTWC: {
            next = pc + 1;
            uint32_t w;
            VQ_POP_WORD(w);
            VQ_CHECKED_RESULT(r, CheckedWordToByte(int16_t(w)));
            VQ_REPUSH_CHECK(1);
            mem[sp++] = r;
            VQ_OVERFLOW(r);
            VQ_END_CHECKED();
        }
        case Opcode::CVTWL: opCVTWL: {
            next = pc + 1;
            uint32_t w;
            VQ_POP_WORD(w);
            VQ_PUSH_CHECK(4);
            VQ_PUT_LONG(int32_t(int16_t(w)));
            VQ_END_CHECKED();
        }
        case Opcode::CVTLW: opCVTLW: {
            next = pc + 1;
            uint32_t l;
            VQ_POP_LONG(l);
            VQ_CHECKED_RESULT(r, CheckedLongToWord(int32_t(l)));
            VQ_REPUSH_CHECK(2);
            VQ_PUT_WORD(r);
            VQ_OVERFLOW(r);
            VQ_END_CHECKED();
        }

        // ---- Integer arithmetic and logic (right operand on top) ----
#define VQ_BINARY_WORD(operation)                 \
    do {                                          \
        next = pc + 1;                            \
        uint32_t right, left;                     \
        VQ_POP_WORD(right);                       \
        VQ_POP_WORD(left);                        \
        VQ_CHECKED_RESULT(r, operation);                 \
        VQ_REPUSH_CHECK(2);                       \
        VQ_PUT_WORD(r);                           \
        VQ_OVERFLOW(r);                           \
        VQ_END_CHECKED();                         \
    } while (0)
#define VQ_BINARY_LONG(operation)                 \
    do {                                          \
        next = pc + 1;                            \
        uint32_t right, left;                     \
        VQ_POP_LONG(right);                       \
        VQ_POP_LONG(left);                        \
        VQ_CHECKED_RESULT(r, operation);                 \
        VQ_REPUSH_CHECK(4);                       \
        VQ_PUT_LONG(r);                           \
        VQ_OVERFLOW(r);                           \
        VQ_END_CHECKED();                         \
    } while (0)
#define VQ_UNARY(pop, put, operation)             \
    do {                                          \
        next = pc + 1;                            \
        uint32_t x;                               \
        pop(x);                                   \
        VQ_CHECKED_RESULT(r, operation);                 \
        VQ_REPUSH_CHECK(sizeof(r));               \
        put(r);                                   \
        VQ_OVERFLOW(r);                           \
        VQ_END_CHECKED();                         \
    } while (0)
        case AdduwOpcode: opAdduwOpcode:
            VQ_BINARY_WORD(CheckedAddUnsigned(uint16_t(left), uint16_t(right)));
        case Opcode::ADDW: opADDW:
            VQ_BINARY_WORD(CheckedAdd(int16_t(left), int16_t(right)));
        case Opcode::ADDL: opADDL: {
            next = pc + 1;
            uint32_t right, left;
            VQ_POP_LONG(right);
            VQ_POP_LONG(left);
            VQ_CHECKED_RESULT(r, CheckedAdd(int32_t(left), int32_t(right)));
            // CVTLW and CVTWC right behind (the character of Chr$) run in the same step when
            // the pops stayed at or above the floor and none of the three overflows; the bytes
            // above the new SP are written as the three write them.
            if (!Careful && !recheck && !rOverflow && opcodes[next] == uint8_t(Opcode::CVTLW) &&
                opcodes[next + 1] == uint8_t(Opcode::CVTWC)) {
                const auto w = CheckedLongToWord(r);
                const auto b = CheckedWordToByte(w.value);
                if (!w.overflow && !b.overflow) {
                    PutLong(mem + sp, uint32_t(r));
                    PutWord(mem + sp, uint16_t(w.value));
                    mem[sp] = b.value;
                    sp += 1;
                    pc = next + 1;
                    next = pc + 1;
                    VQ_END_PLAIN();
                }
            }
            VQ_REPUSH_CHECK(4);
            VQ_PUT_LONG(r);
            VQ_OVERFLOW(r);
            VQ_END_CHECKED();
        }
        case Opcode::SUBW: opSUBW:
            VQ_BINARY_WORD(CheckedSubtract(int16_t(left), int16_t(right)));
        case Opcode::SUBL: opSUBL:
            VQ_BINARY_LONG(CheckedSubtract(int32_t(left), int32_t(right)));
        case Opcode::MULW: opMULW:
            VQ_BINARY_WORD(CheckedMultiply(int16_t(left), int16_t(right)));
        case Opcode::MULL: opMULL:
            VQ_BINARY_LONG(CheckedMultiply(int32_t(left), int32_t(right)));
#define VQ_DIVIDE(pop, put, type, operation)               \
    do {                                                   \
        next = pc + 1;                                     \
        uint32_t right, left;                              \
        pop(right);                                        \
        pop(left);                                         \
        if (type(right) == 0) VQ_FAIL(pcDivideByZero);     \
        VQ_CHECKED_RESULT(r, operation(type(left), type(right))); \
        VQ_REPUSH_CHECK(sizeof(type));                     \
        put(r);                                            \
        VQ_OVERFLOW(r);                                    \
        VQ_END_CHECKED();                                  \
    } while (0)
        case Opcode::DIVW: opDIVW:
            VQ_DIVIDE(VQ_POP_WORD, VQ_PUT_WORD, int16_t, CheckedDivide);
        case Opcode::MODW: opMODW:
            VQ_DIVIDE(VQ_POP_WORD, VQ_PUT_WORD, int16_t, CheckedRemainder);
        case Opcode::DIVL: opDIVL:
            VQ_DIVIDE(VQ_POP_LONG, VQ_PUT_LONG, int32_t, CheckedDivide);
        case Opcode::MODL: opMODL:
            VQ_DIVIDE(VQ_POP_LONG, VQ_PUT_LONG, int32_t, CheckedRemainder);
        case Opcode::ANDW: opANDW:
            VQ_BINARY_WORD((Checked<uint16_t>{uint16_t(left & right), false}));
        case Opcode::ORW: opORW:
            VQ_BINARY_WORD((Checked<uint16_t>{uint16_t(left | right), false}));
        case Opcode::XORW: opXORW:
            VQ_BINARY_WORD((Checked<uint16_t>{uint16_t(left ^ right), false}));
        case Opcode::ANDL: opANDL:
            VQ_BINARY_LONG((Checked<uint32_t>{left & right, false}));
        case Opcode::ORL: opORL:
            VQ_BINARY_LONG((Checked<uint32_t>{left | right, false}));
        case Opcode::XORL: opXORL:
            VQ_BINARY_LONG((Checked<uint32_t>{left ^ right, false}));
        case Opcode::NEGW: opNEGW:
            VQ_UNARY(VQ_POP_WORD, VQ_PUT_WORD, CheckedNegate(int16_t(x)));
        case Opcode::ABSW: opABSW:
            VQ_UNARY(VQ_POP_WORD, VQ_PUT_WORD, CheckedAbsolute(int16_t(x)));
        case Opcode::NEGL: opNEGL:
            VQ_UNARY(VQ_POP_LONG, VQ_PUT_LONG, CheckedNegate(int32_t(x)));
        case Opcode::ABSL: opABSL:
            VQ_UNARY(VQ_POP_LONG, VQ_PUT_LONG, CheckedAbsolute(int32_t(x)));
        case Opcode::INCW: opINCW:
            VQ_UNARY(VQ_POP_WORD, VQ_PUT_WORD, CheckedIncrement(int16_t(x)));
        case Opcode::INCL: opINCL:
            VQ_UNARY(VQ_POP_LONG, VQ_PUT_LONG, CheckedIncrement(int32_t(x)));
        case Opcode::NOTW: opNOTW:
            VQ_UNARY(VQ_POP_WORD, VQ_PUT_WORD, (Checked<uint16_t>{uint16_t(~x), false}));
        case Opcode::NOTL: opNOTL:
            VQ_UNARY(VQ_POP_LONG, VQ_PUT_LONG, (Checked<uint32_t>{~x, false}));

        // ---- Calls, frames and jumps (relative targets count from the next instruction) ----
        case Opcode::ERROR: opERROR:
            next = pc + 2;
            VQ_FAIL(VQ_OPERAND(1));
        case Opcode::CALL: opCALL:
            next = pc + 3;
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(pc + 3);
            next = VQ_OPERAND_WORD();
            VQ_END_TRANSFER();
        case Opcode::ENTER: opENTER: {
            next = pc + 2;
            const uint32_t n = VQ_OPERAND(1);
            // The two links and the locals fit below the limit: one check for the three pushes.
            if (!Careful && sp + 4 + n <= limit) {
                PutWord(mem + sp, uint16_t(fp));
                PutWord(mem + sp + 2, uint16_t(sp + 4 + n));
                fp = sp + 4;
                ZeroBytes(mem + fp, n);
                sp = fp + n;
                floor = FrameNearCursor(fp, cursorAt) ? NoFloor : int32_t(sp);
                VQ_END_PLAIN();
            }
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(fp);
            VQ_PUSH_CHECK(2);
            VQ_PUT_WORD(sp + 2 + n);  // the frame's end: FP + n
            fp = sp;
            VQ_PUSH_CHECK(n);
            ZeroBytes(mem + sp, n);
            sp += n;
            // The frame check holds: the end just written is FP + n = SP, and nothing but the
            // stack changed.
            if (!Careful) floor = FrameNearCursor(fp, cursorAt) ? NoFloor : int32_t(sp);
            VQ_END_PLAIN();
        }
        case Opcode::LEAVE: opLEAVE: {
            next = pc + 1;
            if (!Careful && fp >= 6 && fp <= limit + 4) {
                // The two pops from FP - 2 end at FP - 4 and FP - 6, both between 0 and the
                // limit: they pass their stack checks.
                sp = fp - 4;
                fp = GetWord(mem + sp);
                if (fp == 0) {
                    VQ_SAVE();
                    ExitProgram();
                }
                sp -= 2;
                next = GetWord(mem + sp);
                goto leftFrame;
            }
            // Without a frame SP wraps above the stack limit and the pop's check fails.
            sp = (fp - 2) & 0xFFFF;
            if (int32_t(sp) - 2 > int32_t(limit)) VQ_FAIL(cardcomm::pcStackOverflow);
            if (int32_t(sp) - 2 < 0) VQ_FAIL(cardcomm::pcStackUnderflow);
            sp -= 2;
            fp = GetWord(mem + sp);
            if (fp == 0) {
                VQ_SAVE();
                ExitProgram();
            }
            if (int32_t(sp) - 2 > int32_t(limit)) VQ_FAIL(cardcomm::pcStackOverflow);
            if (int32_t(sp) - 2 < 0) VQ_FAIL(cardcomm::pcStackUnderflow);
            sp -= 2;
            next = GetWord(mem + sp);
        leftFrame:
            if constexpr (!Careful) {
                // The frame check of the caller's frame; nothing was written.
                if (fp >= 2) {
                    const uint32_t end = GetWord(mem + fp - 2);
                    if (fp <= end && end <= sp) {
                        floor = FrameNearCursor(fp, cursorAt) ? NoFloor : int32_t(end);
                        // The ADDSP at the return address that drops the arguments runs in the
                        // same step, after the trap is read as at every transfer, when its
                        // target stays between the floor and the limit.
                        if (opcodes[next] == uint8_t(Opcode::ADDSP) && !trap.Armed()) {
                            const int32_t s = int8_t(cd[next + 1]);
                            const int32_t target = int32_t(sp) + s;
                            if (target <= int32_t(limit) && target >= floor) {
                                if (s > 0) ZeroBytes(mem + sp, uint32_t(s));
                                sp = uint32_t(target);
                                pc = next;
                                next = pc + 2;
                                // A second ADDSP right behind (the room of the next call's
                                // result) runs too under the same rule, as after any ADDSP.
                                if (opcodes[next] == uint8_t(Opcode::ADDSP)) {
                                    const int32_t s2 = int8_t(cd[next + 1]);
                                    const int32_t target2 = int32_t(sp) + s2;
                                    if (target2 <= int32_t(limit) && target2 >= floor) {
                                        if (s2 > 0) ZeroBytes(mem + sp, uint32_t(s2));
                                        sp = uint32_t(target2);
                                        pc = next;
                                        next = pc + 2;
                                    }
                                }
                                VQ_END_PLAIN();
                            }
                        }
                        goto transferChecked;
                    }
                }
                recheck = true;
            }
            VQ_END_TRANSFER();
        }
        case Opcode::RETURN: opRETURN: {
            next = pc + 1;
            const uint32_t at = (fp - 2) & 0xFFFF;
            VQ_BOUNDS(at, 2);
            if (GetWord(mem + at) == sp) VQ_FAIL(cardcomm::pcReturnWithoutGoSub);
            VQ_POP_WORD(next);
            VQ_END_TRANSFER();
        }
        case Opcode::JUMPB: opJUMPB:
            next = uint16_t(pc + 2 + int8_t(VQ_OPERAND(1)));
            VQ_END_TRANSFER();
        case Opcode::JUMPW: opJUMPW:
            next = VQ_OPERAND_WORD();
            VQ_END_TRANSFER();
        case Opcode::JZRWB: opJZRWB: {
            uint32_t w;
            VQ_POP_WORD(w);
            VQ_JUMP_IF(w == 0);
        }
        case Opcode::JNZWB: opJNZWB: {
            uint32_t w;
            VQ_POP_WORD(w);
            VQ_JUMP_IF(w != 0);
        }
#define VQ_COMPARE_JUMP(relation)             \
    do {                                      \
        next = pc + 2;                        \
        uint32_t right, left;                 \
        VQ_POP_WORD(right);                   \
        VQ_POP_WORD(left);                    \
        VQ_JUMP_IF(int16_t(left) relation int16_t(right)); \
    } while (0)
        case Opcode::JEQWB: opJEQWB:
            VQ_COMPARE_JUMP(==);
        case Opcode::JNEWB: opJNEWB:
            VQ_COMPARE_JUMP(!=);
        case Opcode::JLEWB: opJLEWB:
            VQ_COMPARE_JUMP(<=);
        case Opcode::JGTWB: opJGTWB:
            VQ_COMPARE_JUMP(>);
        case Opcode::JGEWB: opJGEWB:
            VQ_COMPARE_JUMP(>=);
        case Opcode::JLTWB: opJLTWB:
            VQ_COMPARE_JUMP(<);
        case Opcode::LOOP: opLOOP: {
            next = pc + 2;
            uint32_t step;
            VQ_POP_WORD(step);
            if (int16_t(step) < 0)
                VQ_COMPARE_JUMP(>=);
            else
                VQ_COMPARE_JUMP(<=);
        }
        case Opcode::EXIT: opEXIT:
            next = pc + 1;
            VQ_SAVE();
            ExitProgram();
        case Opcode::RDATA: opRDATA: {
            next = pc + 4;
            const uint32_t n = VQ_OPERAND(3);
            if (next + n > length) VQ_FAIL(pcInvalidAddress);
            const uint32_t to = VQ_OPERAND_WORD();
            VQ_BOUNDS(to, n);
            std::memcpy(mem + to, cd + next, n);
            ForgetRamHeap();
            next += n;
            recheck = true;
            VQ_END_CHECKED();
        }
        case Opcode::FDATA: opFDATA: {
            next = pc + 3;
            const uint32_t n = VQ_OPERAND(2);
            if (next + n > length) VQ_FAIL(pcInvalidAddress);
            const uint32_t to = VQ_FRAME_ADDRESS();
            VQ_BOUNDS(to, n);
            std::memcpy(mem + to, cd + next, n);
            ForgetRamHeap();
            next += n;
            recheck = true;
            VQ_END_CHECKED();
        }

        // ---- Other families, run by the machine's own handlers ----
        case Opcode::SYSTEM: opSYSTEM:
            VQ_CALL_OUT(SystemCall());
        case Opcode::XMIT: opXMIT:
            VQ_CALL_OUT({
                CardCommandHandler xmit = environment->FindCardCommand();
                if (!xmit) RaisePCodeError(pcNotImplemented);
                xmit(*this);
            });
        case Opcode::ARRAY: opARRAY:
        case Opcode::CHKDIM: opCHKDIM:
        case Opcode::ALLOCA: opALLOCA:
        case Opcode::FREEA: opFREEA:
        case Opcode::FREEA_S: opFREEA_S:
        case Opcode::BOUNDA: opBOUNDA:
        case Opcode::LBOUND: opLBOUND:
        case Opcode::UBOUND: opUBOUND:
            VQ_CALL_OUT(ExecuteArray(op));
        // The string instructions change SP and memory only, never FP, the code or the stack
        // limit: after one, the frame check and the cursor compare are made here on the new SP
        // (a string store may reach the frame-end word or the cursor variables), and anything
        // else is left to FinishInstruction.
        case Opcode::MID_S: opMID_S:
        case Opcode::LEFT_S: opLEFT_S:
        case Opcode::RIGHT_S: opRIGHT_S:
        case Opcode::LTRIM_S: opLTRIM_S:
        case Opcode::RTRIM_S: opRTRIM_S:
        case Opcode::ASC_S: opASC_S:
        case Opcode::LEN_S: opLEN_S:
        case Opcode::COMP_S: opCOMP_S:
            if (Careful) VQ_CALL_OUT_AROUND((void)0, ExecuteString(op, memory), (void)0);
        poppingString:
            next = pc + 1;
            VQ_SAVE();
            {
                const int32_t lowest =
                    int32_t(sp) - StringInstructionPops[uint8_t(op - FirstStringOpcode)];
                // LEN$ of a MID$ in one call, as it would run after the trap is read, when
                // MID$'s pops stay at or above the floor (LEN$ pops what MID$ pushed and
                // cannot fail); CVTWL widening the length runs with them when the Long fits.
                if (!Careful && op == uint8_t(Opcode::MID_S) &&
                    opcodes[next] == uint8_t(Opcode::LEN_S) && lowest >= floor &&
                    !trap.Armed()) {
                    LengthOfMid(mem);
                    sp = this->sp;
                    pc = next;
                    next = pc + 1;
                    VQ_WIDEN_BEHIND(GetWord(mem + sp - 2));
                    goto transferChecked;
                }
                ExecuteString(op, mem);
                sp = this->sp;
                // These only pop and push: with their pops at or above the floor they wrote
                // nothing but the stack between the floor and the limit, and the frame check
                // and the cursor compare find what they found before. Another of them right
                // behind (LEN$ of a MID$) runs at once, as it would after the trap is read.
                if (lowest >= floor) {
                    const uint32_t behind = uint8_t(opcodes[next] - FirstStringOpcode);
                    if (behind < 16 && StringInstructionPops[behind] != 0 && !trap.Armed()) {
                        pc = next;
                        op = opcodes[pc];
                        goto poppingString;
                    }
                    goto transferChecked;
                }
            }
            goto stringChecks;
        case Opcode::COPY_S: opCOPY_S:
        case Opcode::FREE_S: opFREE_S:
        case Opcode::ADD_S: opADD_S:
        case Opcode::UCASE_S: opUCASE_S:
        case Opcode::LCASE_S: opLCASE_S:
        case Opcode::STRING_S: opSTRING_S:
            if (Careful) VQ_CALL_OUT_AROUND((void)0, ExecuteString(op, memory), (void)0);
        storingString:
            next = pc + 1;
            VQ_SAVE();
            ExecuteString(op, mem);
            sp = this->sp;
        stringChecks:
            {
                uint32_t end = 0;
                bool fine = fp == 0;
                if (fp >= 2) {
                    end = GetWord(mem + fp - 2);
                    fine = fp <= end && end <= sp;
                }
                if (fine && sp <= limit && std::memcmp(mem + cursorAt, lastCursor, 4) == 0) {
                    floor = FrameNearCursor(fp, cursorAt) ? NoFloor : int32_t(end);
                    // A string temporary freed right behind (PUFAB, FREE$), as the compiler
                    // frees each one after its last use, runs in the same step once the trap
                    // is read, when the push fits below the limit and the pop stays at or above
                    // the floor. A free within the known RAM heap chain leaves only its
                    // variable's word to compare with the frame's end and the cursor variables.
                    if (!Careful && opcodes[next] == uint8_t(Opcode::PUFAB) &&
                        opcodes[next + 2] == uint8_t(Opcode::FREE_S) && sp + 2 <= limit &&
                        int32_t(sp) >= floor && !trap.Armed()) {
                        const uint32_t variable =
                            (fp + uint32_t(int32_t(int8_t(cd[next + 1])))) & 0xFFFF;
                        PutWord(mem + sp, uint16_t(variable));  // the word the pop leaves
                        pc = next + 2;
                        next = pc + 1;
                        VQ_SAVE();
                        if (!FreeStringVariableAt(mem, uint16_t(variable))) goto stringChecks;
                        VQ_STORED(variable, 2);
                        goto transfer;
                    }
                } else {
                    floor = FinishInstruction(pc, sp, fp, next);
                    if (floor < 0) {
                        this->pc = uint16_t(next);
                        return false;
                    }
                }
            }
            goto transferChecked;
        case Opcode::STRL_S: opSTRL_S:
        case Opcode::HEX_S: opHEX_S:
        case Opcode::VALL_S: opVALL_S:
        case Opcode::VALHL_S: opVALHL_S:
        case Opcode::COMPR: opCOMPR:
        case Opcode::CVTWR: opCVTWR:
        case Opcode::CVTRW: opCVTRW:
        case Opcode::CVTLR: opCVTLR:
        case Opcode::CVTRL: opCVTRL:
        case Opcode::ADDR: opADDR:
        case Opcode::SUBR: opSUBR:
        case Opcode::MULR: opMULR:
        case Opcode::DIVR: opDIVR:
        case Opcode::NEGR: opNEGR:
        case Opcode::ABSR: opABSR:
        case Opcode::SQRTR: opSQRTR:
        case Opcode::STRR_S: opSTRR_S:
        case Opcode::VALR_S: opVALR_S:
            VQ_CALL_OUT(ExecuteNumber(op));

        // ---- Frame short forms: groups of 16 (push word, push long, pop word, pop long), the
        // first of each pair reaching below the frame, the second the locals ----
#define VQ_SHORT_FORM(first, last, base, n, move, local, end) \
    case Opcode::first ... Opcode::last: op##first:            \
        next = pc + 1;                                         \
        move(int32_t(op) - (base), n, local);                  \
        end()
        VQ_SHORT_FORM(PUFWED, PUFWFC, 0x93, 2, VQ_SHORT_PUSH, false, VQ_END_PLAIN);
        VQ_SHORT_FORM(PUFW00, PUFW0F, 0x90, 2, VQ_SHORT_PUSH, true, VQ_END_PLAIN);
        VQ_SHORT_FORM(PUFLEB, PUFLFA, 0xB5, 4, VQ_SHORT_PUSH_LONG, false, VQ_END_PLAIN);
        VQ_SHORT_FORM(PUFL00, PUFL0F, 0xB0, 4, VQ_SHORT_PUSH_LONG, true, VQ_END_PLAIN);
        VQ_SHORT_FORM(POFWED, POFWFC, 0xD3, 2, VQ_SHORT_POP, false, VQ_END_CHECKED);
        VQ_SHORT_FORM(POFW00, POFW0F, 0xD0, 2, VQ_SHORT_POP, true, VQ_END_CHECKED);
        VQ_SHORT_FORM(POFLEB, POFLFA, 0xF5, 4, VQ_SHORT_POP, false, VQ_END_CHECKED);
        VQ_SHORT_FORM(POFL00, POFL0F, 0xF0, 4, VQ_SHORT_POP, true, VQ_END_CHECKED);
        }
        // Every opcode has its case above.
        VQ_INTERNAL_ERROR();

    careful:
        FinishInstruction(pc, sp, fp, next);
        this->pc = uint16_t(next);
        return false;
    calledOut:
        if (Careful) goto careful;
        {
            // FinishInstruction's checks on the state just reloaded, in the same order; anything
            // but the common outcome (the frame passes, the cursor stands, the fast loop may go
            // on) is left to FinishInstruction itself.
            this->pc = uint16_t(pc);
            const uint32_t cursor = uint32_t(shared.dataStart) + SystemVariables::CursorX;
            uint32_t end = 0;
            bool fine = fp == 0 || fp >= 2;
            if (fine && fp != 0) {
                end = GetWord(mem + fp - 2);
                fine = fp <= end && end <= sp;
            }
            fine = fine && std::memcmp(mem + cursor, lastCursor, 4) == 0 && sp <= limit &&
                   limit <= cursor && length <= 0xFFFF;
            if (fine)
                floor = FrameNearCursor(fp, cursor) ? NoFloor : int32_t(end);
            else
                floor = FinishInstruction(pc, sp, fp, next);
        }
        // New code (none of the calls loads any today) needs a new opcode table.
        if (floor < 0 || cd != opcodeTableCode_ || length != opcodeTableLength_) {
            this->pc = uint16_t(next);
            return false;
        }
        goto transferChecked;
    jumped:
        // A taken conditional jump: a transfer, and an ADDSP at its target (the room for a call's
        // result at the start of an Else branch) runs in the same step, after the trap is read
        // as at every transfer, when its target stays between the floor and the limit.
        if (Careful) goto careful;
        if (!recheck) {
            pc = next;
            if (trap.Armed()) [[unlikely]] {
                VQ_SAVE();
                return false;
            }
            if (opcodes[pc] == uint8_t(Opcode::ADDSP)) {
                const int32_t s = int8_t(cd[pc + 1]);
                const int32_t target = int32_t(sp) + s;
                if (target <= int32_t(limit) && target >= floor) {
                    if (s > 0) ZeroBytes(mem + sp, uint32_t(s));
                    sp = uint32_t(target);
                    pc += 2;
                }
            }
            continue;
        }
    transfer:
        if (Careful) goto careful;
        if (recheck) [[unlikely]] {
            recheck = false;
            floor = FinishInstruction(pc, sp, fp, next);
            if (floor < 0) {
                this->pc = uint16_t(next);
                return false;
            }
        }
    transferChecked:
        pc = next;
        if (trap.Armed()) [[unlikely]] {
            VQ_SAVE();
            return false;
        }
        continue;
    checked:
        if (Careful) goto careful;
        if (recheck) [[unlikely]] {
            recheck = false;
            floor = FinishInstruction(pc, sp, fp, next);
            if (floor < 0) {
                this->pc = uint16_t(next);
                return false;
            }
        }
    plain:
        if (Careful) goto careful;
        pc = next;
    }
}
#undef VQ_SAVE
#undef VQ_FAIL
#undef VQ_OPERAND
#undef VQ_OPERAND_WORD
#undef VQ_FRAME_ADDRESS
#undef VQ_PUSH_CHECK
#undef VQ_REPUSH_CHECK
#undef VQ_POP_CHECK
#undef VQ_BOUNDS
#undef VQ_STORED
#undef VQ_CALL_OUT_AROUND
#undef VQ_END_PLAIN
#undef VQ_END_CHECKED
#undef VQ_END_TRANSFER
#undef VQ_END_CALL_OUT
#undef VQ_CALL_OUT
#undef VQ_POP_WORD
#undef VQ_POP_LONG
#undef VQ_PUT_WORD
#undef VQ_PUT_LONG
#undef VQ_WIDEN_BEHIND
#undef VQ_OVERFLOW
#undef VQ_CHECKED_RESULT
#undef VQ_PUSH_FROM
#undef VQ_POP_TO
#undef VQ_SHORT_ADDRESS
#undef VQ_SHORT_BOUNDS
#undef VQ_SHORT_PUSH
#undef VQ_SHORT_POP
#undef VQ_SHORT_PUSH_LONG
#undef VQ_JUMP_IF
#undef VQ_PUSH_WORD_CONSTANT
#undef VQ_BINARY_WORD
#undef VQ_BINARY_LONG
#undef VQ_UNARY
#undef VQ_DIVIDE
#undef VQ_SHORT_FORM
#undef VQ_STRING_BEHIND
#undef VQ_WORD_CONSTANT_BEHIND
#undef VQ_COMPARE_JUMP

}  // namespace machine
