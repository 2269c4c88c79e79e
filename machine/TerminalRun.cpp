// The run loop, the error trap, the SYSTEM dispatch and the instructions that move data, compute
// with integers and steer control flow.
#include <array>
#include <cstring>

#include "machine/Console.h"
#include "machine/EngineListener.h"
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

// Pushes a checked Integer or Long result, then reports its overflow (the wrapped value stands
// when overflow checking is off).
inline void PushChecked(TerminalMachine& m, Checked<int16_t> r) {
    m.PushWord(uint16_t(r.value));
    if (r.overflow) m.CheckOverflow();
}
inline void PushChecked(TerminalMachine& m, Checked<int32_t> r) {
    m.PushLong(uint32_t(r.value));
    if (r.overflow) m.CheckOverflow();
}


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
    ExecutionState ending = esInternalError;  // what the listener hears when an error ends it
    try {
        for (;;) {
            try {
                RunSteps();
                return ReportStop();
            } catch (const FileException& e) {
                // The first unread file error stays.
                if (SysByte(SystemVariables::FileError) == 0)
                    SetSysByte(SystemVariables::FileError, uint8_t(e.code));
            } catch (const ExecutionException& e) {
                if (e.state == esProgramExit) {
                    stepping_ = false;
                    if (listener) listener->MachineExit(esProgramExit);
                    return esProgramExit;
                }
                if (e.state != esPCodeError) throw;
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
    ExecutionState pending = trap.TakePending();
    if (stepping_ && pending == cardcomm::esContinue) pending = cardcomm::esStepped;
    const ExecutionState stop = trap.Decide(pc, pending);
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

void TerminalMachine::RunSteps() {
    for (;;) {
        // Running off the end of the code is an invalid address, like any access outside memory.
        if (pc >= codeLength) RaisePCodeError(pcInvalidAddress);
        const uint8_t op = code[pc];
        nextPc = uint32_t(pc) + Lengths[op];
        if (nextPc > codeLength) RaisePCodeError(pcInvalidAddress);

        switch (static_cast<Opcode>(op)) {
        // ---- Stack, constants and comparison ----
        case Opcode::NOP:
            break;
        case Opcode::ADDSP: {
            const int8_t s = OperandSignedByte();
            CheckStack(s);
            if (s > 0) std::memset(memory + sp, 0, size_t(s));
            sp = uint16_t(sp + s);
            break;
        }
        case Opcode::DUP: {
            const uint8_t n = OperandByte();
            CheckStack(n);
            CheckStack(-int32_t(n));
            std::memcpy(memory + sp, memory + sp - n, n);
            sp = uint16_t(sp + n);
            break;
        }
        case Opcode::COMPL: {
            const int32_t right = int32_t(PopLong());
            const int32_t left = int32_t(PopLong());
            PushWord(uint16_t(left > right ? 1 : left == right ? 0 : -1));
            PushWord(0);
            break;
        }
        case Opcode::RAND: {
            uint8_t bytes[4];
            RandomSourceGetBytes(bytes, 4);
            PushLong(uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                     uint32_t(bytes[3]) << 24);
            break;
        }
        case Opcode::PUCCB:
            PushByte(OperandByte());
            break;
        case Opcode::PUCWB:
            PushWord(uint16_t(int16_t(OperandSignedByte())));
            break;
        case Opcode::PUCWC:
            PushWord(OperandByte());
            break;
        case Opcode::PUCWW:
            PushWord(OperandWord());
            break;

        // ---- Loads and stores ----
        case Opcode::PUECW:
            PushFrom(OperandWord(), 1);
            break;
        case Opcode::PUEWW:
            PushFrom(OperandWord(), 2);
            break;
        case Opcode::PUELW:
            PushFrom(OperandWord(), 4);
            break;
        case Opcode::PUESW: {
            const uint16_t a = OperandWord();
            PushWord(0xFFFF);
            PushWord(a);
            break;
        }
        case Opcode::PUFCB:
            PushFrom(OperandFrameAddress(), 1);
            break;
        case Opcode::PUFWB:
            PushFrom(OperandFrameAddress(), 2);
            break;
        case Opcode::PUFLB:
            PushFrom(OperandFrameAddress(), 4);
            break;
        case Opcode::PUFSB: {
            const uint16_t a = OperandFrameAddress();
            PushWord(0xFFFF);
            PushWord(a);
            break;
        }
        case Opcode::PUFAB:
            PushWord(OperandFrameAddress());
            break;
        case Opcode::PUSAB:
            PushWord(uint16_t(sp - OperandByte()));
            break;
        case Opcode::PUPSB:
            PushFrom(OperandFrameAddress(), 4);
            break;
        case Opcode::PUINC:
            PushFrom(PopWord(), 1);
            break;
        case Opcode::PUINW:
            PushFrom(PopWord(), 2);
            break;
        case Opcode::PUINL:
            PushFrom(PopWord(), 4);
            break;
        case Opcode::POECW:
            PopTo(OperandWord(), 1);
            break;
        case Opcode::POEWW:
            PopTo(OperandWord(), 2);
            break;
        case Opcode::POELW:
            PopTo(OperandWord(), 4);
            break;
        case Opcode::POFCB:
            PopTo(OperandFrameAddress(), 1);
            break;
        case Opcode::POFWB:
            PopTo(OperandFrameAddress(), 2);
            break;
        case Opcode::POFLB:
            PopTo(OperandFrameAddress(), 4);
            break;
        case Opcode::POINC:
            PopTo(PopWord(), 1);
            break;
        case Opcode::POINW:
            PopTo(PopWord(), 2);
            break;
        case Opcode::POINL:
            PopTo(PopWord(), 4);
            break;
        // Byte-addressed RAM belongs to the card machines.
        case Opcode::PURCB:
        case Opcode::PURWB:
        case Opcode::PURLB:
        case Opcode::PORCB:
        case Opcode::PORWB:
        case Opcode::PORLB:
            RaisePCodeError(pcNotImplemented);

        // ---- Conversions ----
        case Opcode::CVTCW:
            PushWord(PopByte());
            break;
        case Opcode::CVTWC: {
            const auto r = CheckedWordToByte(int16_t(PopWord()));
            PushByte(r.value);
            if (r.overflow) CheckOverflow();
            break;
        }
        case Opcode::CVTWL:
            PushLong(uint32_t(int32_t(int16_t(PopWord()))));
            break;
        case Opcode::CVTLW:
            PushChecked(*this, CheckedLongToWord(int32_t(PopLong())));
            break;

        // ---- Integer arithmetic and logic (right operand on top) ----
        case AdduwOpcode: {
            const uint16_t right = PopWord();
            const auto r = CheckedAddUnsigned(PopWord(), right);
            PushWord(r.value);
            if (r.overflow) CheckOverflow();
            break;
        }
        case Opcode::ADDW: {
            const int16_t right = int16_t(PopWord());
            PushChecked(*this, CheckedAdd(int16_t(PopWord()), right));
            break;
        }
        case Opcode::ADDL: {
            const int32_t right = int32_t(PopLong());
            PushChecked(*this, CheckedAdd(int32_t(PopLong()), right));
            break;
        }
        case Opcode::SUBW: {
            const int16_t right = int16_t(PopWord());
            PushChecked(*this, CheckedSubtract(int16_t(PopWord()), right));
            break;
        }
        case Opcode::SUBL: {
            const int32_t right = int32_t(PopLong());
            PushChecked(*this, CheckedSubtract(int32_t(PopLong()), right));
            break;
        }
        case Opcode::MULW: {
            const int16_t right = int16_t(PopWord());
            PushChecked(*this, CheckedMultiply(int16_t(PopWord()), right));
            break;
        }
        case Opcode::MULL: {
            const int32_t right = int32_t(PopLong());
            PushChecked(*this, CheckedMultiply(int32_t(PopLong()), right));
            break;
        }
        case Opcode::DIVW:
        case Opcode::MODW: {
            const int16_t right = int16_t(PopWord());
            const int16_t left = int16_t(PopWord());
            if (right == 0) RaisePCodeError(pcDivideByZero);
            PushChecked(*this, op == uint8_t(Opcode::DIVW) ? CheckedDivide(left, right)
                                                    : CheckedRemainder(left, right));
            break;
        }
        case Opcode::DIVL:
        case Opcode::MODL: {
            const int32_t right = int32_t(PopLong());
            const int32_t left = int32_t(PopLong());
            if (right == 0) RaisePCodeError(pcDivideByZero);
            PushChecked(*this, op == uint8_t(Opcode::DIVL) ? CheckedDivide(left, right)
                                                    : CheckedRemainder(left, right));
            break;
        }
        case Opcode::ANDW:
        case Opcode::ORW:
        case Opcode::XORW: {
            const uint16_t right = PopWord();
            const uint16_t left = PopWord();
            PushWord(op == uint8_t(Opcode::ANDW)  ? uint16_t(left & right)
                     : op == uint8_t(Opcode::ORW) ? uint16_t(left | right)
                                                  : uint16_t(left ^ right));
            break;
        }
        case Opcode::ANDL:
        case Opcode::ORL:
        case Opcode::XORL: {
            const uint32_t right = PopLong();
            const uint32_t left = PopLong();
            PushLong(op == uint8_t(Opcode::ANDL)  ? left & right
                     : op == uint8_t(Opcode::ORL) ? left | right
                                                  : left ^ right);
            break;
        }
        case Opcode::NEGW:
            PushChecked(*this, CheckedNegate(int16_t(PopWord())));
            break;
        case Opcode::ABSW:
            PushChecked(*this, CheckedAbsolute(int16_t(PopWord())));
            break;
        case Opcode::NEGL:
            PushChecked(*this, CheckedNegate(int32_t(PopLong())));
            break;
        case Opcode::ABSL:
            PushChecked(*this, CheckedAbsolute(int32_t(PopLong())));
            break;
        case Opcode::INCW:
            PushChecked(*this, CheckedIncrement(int16_t(PopWord())));
            break;
        case Opcode::INCL:
            PushChecked(*this, CheckedIncrement(int32_t(PopLong())));
            break;
        case Opcode::NOTW:
            PushWord(uint16_t(~PopWord()));
            break;
        case Opcode::NOTL:
            PushLong(~PopLong());
            break;

        // ---- Calls, frames and jumps (relative targets count from the next instruction) ----
        case Opcode::ERROR:
            RaisePCodeError(OperandByte());
        case Opcode::CALL:
            PushWord(uint16_t(pc + 3));
            nextPc = OperandWord();
            break;
        case Opcode::ENTER: {
            const uint8_t n = OperandByte();
            PushWord(fp);
            PushWord(uint16_t(sp + 2 + n));
            fp = sp;
            CheckStack(n);
            std::memset(memory + sp, 0, n);
            sp = uint16_t(sp + n);
            break;
        }
        case Opcode::LEAVE: {
            // Without a frame SP wraps above the stack limit and the pop's check fails.
            sp = uint16_t(fp - 2);
            fp = PopWord();
            if (fp == 0) ExitProgram();
            nextPc = PopWord();
            break;
        }
        case Opcode::RETURN:
            if (ReadWord(uint16_t(fp - 2)) == sp) RaisePCodeError(pcReturnWithoutGoSub);
            nextPc = PopWord();
            break;
        case Opcode::JUMPB:
            nextPc = uint16_t(pc + 2 + OperandSignedByte());
            break;
        case Opcode::JUMPW:
            nextPc = OperandWord();
            break;
        case Opcode::JZRWB:
            if (PopWord() == 0) nextPc = uint16_t(pc + 2 + OperandSignedByte());
            break;
        case Opcode::JNZWB:
            if (PopWord() != 0) nextPc = uint16_t(pc + 2 + OperandSignedByte());
            break;
        case Opcode::JEQWB:
        case Opcode::JNEWB:
        case Opcode::JLEWB:
        case Opcode::JGTWB:
        case Opcode::JGEWB:
        case Opcode::JLTWB:
        case Opcode::LOOP: {
            Opcode test = static_cast<Opcode>(op);
            if (test == Opcode::LOOP)
                test = int16_t(PopWord()) < 0 ? Opcode::JGEWB : Opcode::JLEWB;
            const int16_t right = int16_t(PopWord());
            const int16_t left = int16_t(PopWord());
            bool jump = false;
            switch (test) {
            case Opcode::JEQWB: jump = left == right; break;
            case Opcode::JNEWB: jump = left != right; break;
            case Opcode::JLEWB: jump = left <= right; break;
            case Opcode::JGTWB: jump = left > right; break;
            case Opcode::JGEWB: jump = left >= right; break;
            default: jump = left < right; break;
            }
            if (jump) nextPc = uint16_t(pc + 2 + OperandSignedByte());
            break;
        }
        case Opcode::EXIT:
            ExitProgram();
        case Opcode::RDATA: {
            const uint8_t n = code[uint16_t(pc + 3)];
            if (nextPc + n > codeLength) RaisePCodeError(pcInvalidAddress);
            std::memcpy(Mem(OperandWord(), n), code + nextPc, n);
            nextPc += n;
            break;
        }
        case Opcode::FDATA: {
            const uint8_t n = code[uint16_t(pc + 2)];
            if (nextPc + n > codeLength) RaisePCodeError(pcInvalidAddress);
            std::memcpy(Mem(OperandFrameAddress(), n), code + nextPc, n);
            nextPc += n;
            break;
        }

        // ---- Other families ----
        case Opcode::SYSTEM:
            SystemCall();
            break;
        case Opcode::XMIT: {
            CardCommandHandler xmit = environment->FindCardCommand();
            if (!xmit) RaisePCodeError(pcNotImplemented);
            xmit(*this);
            break;
        }
        case Opcode::ARRAY:
        case Opcode::CHKDIM:
        case Opcode::ALLOCA:
        case Opcode::FREEA:
        case Opcode::FREEA_S:
        case Opcode::BOUNDA:
        case Opcode::LBOUND:
        case Opcode::UBOUND:
            ExecuteArray(op);
            break;
        case Opcode::COPY_S:
        case Opcode::FREE_S:
        case Opcode::ADD_S:
        case Opcode::MID_S:
        case Opcode::LEFT_S:
        case Opcode::RIGHT_S:
        case Opcode::LTRIM_S:
        case Opcode::RTRIM_S:
        case Opcode::UCASE_S:
        case Opcode::LCASE_S:
        case Opcode::STRING_S:
        case Opcode::ASC_S:
        case Opcode::LEN_S:
        case Opcode::COMP_S:
            ExecuteString(op);
            break;
        case Opcode::STRL_S:
        case Opcode::HEX_S:
        case Opcode::VALL_S:
        case Opcode::VALHL_S:
        case Opcode::COMPR:
        case Opcode::CVTWR:
        case Opcode::CVTRW:
        case Opcode::CVTLR:
        case Opcode::CVTRL:
        case Opcode::ADDR:
        case Opcode::SUBR:
        case Opcode::MULR:
        case Opcode::DIVR:
        case Opcode::NEGR:
        case Opcode::ABSR:
        case Opcode::SQRTR:
        case Opcode::STRR_S:
        case Opcode::VALR_S:
            ExecuteNumber(op);
            break;

        // ---- Frame short forms, decoded from the opcode ----
        case Opcode::PUFWED ... Opcode::POFL0F:
            ExecuteShortForm(op);
            break;
        }

        // The frame check: the frame's end (written by ENTER) lies between FP and SP.
        if (fp != 0) {
            const uint16_t end = fp >= 2 ? GetWord(memory + fp - 2) : ReadWord(uint16_t(fp - 2));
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
        pc = uint16_t(nextPc);
        if (trap.Armed()) [[unlikely]] {
            if (TrapStops()) return;
        }
    }
}

}  // namespace machine
