// The instructions 0x00-0x7F of the older machine.
#include "oldrunner/NumberText.h"
#include "oldrunner/Opcodes.h"
#include "oldrunner/VirtualMachine.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace oldrunner {

namespace {

// All eight exponent bits set means an infinity or a NaN in the IEEE single format. ADDR, SUBR,
// MULR and DIVR refuse both as operands.
bool InvalidReal(uint32_t bits) { return (bits & 0x7F800000u) == 0x7F800000u; }
float AsSingle(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t Bits(float v) { return std::bit_cast<uint32_t>(v); }

// A single truncated towards zero into `bits` bits: the low bits of the integer value, and
// whether they differ from the value by more than 1 (values beyond 64 bits give 0).
uint32_t Truncate(float v, int bits, bool& overflow) {
    const double t = std::trunc(double(v));
    int64_t whole = 0;
    // The bound lies just under 2^63, about 9.22e18, so the cast is defined. Past it whole stays 0
    // and the comparison below reports the overflow.
    if (std::fabs(t) < 9.2e18) whole = int64_t(t);
    const uint32_t low = bits == 16 ? uint32_t(uint16_t(whole)) : uint32_t(whole);
    const double back = bits == 16 ? double(int16_t(low)) : double(int32_t(low));
    // Dropping the fraction changes the value by less than 1, so a larger difference means that
    // high bits were lost: 40000 in 16 bits reads back as -25536, while 32767.5 gives 32767 and
    // passes.
    overflow = std::fabs(back - double(v)) > 1.0;
    return low;
}

int Compare(int64_t x, int64_t y) { return x == y ? 0 : x > y ? 1 : -1; }

}  // namespace

// Runs the one instruction at pc. Its operands follow from pc + 1, and values live on a stack that
// grows upward, with sp at the first free byte. An instruction that has set pc returns
// kStepContinue; kStepDone means that pc still points at the instruction. Larger groups go to
// Arithmetic, Flow, Arrays, Strings and Singles.
int VirtualMachine::Execute(uint8_t opcode) {
    const Op op = Op(opcode);
    switch (op) {
    case Op::NOP: return kStepDone;
    case Op::ADDSP: {
        const int8_t s = int8_t(code[pc + 1u]);
        if (s > 0) FillMemory(sp, 0, size_t(s));
        sp = uint16_t(sp + s);
        return kStepDone;
    }
    case Op::DUP: {
        const uint8_t n = code[pc + 1u];
        // Copies the top n bytes above themselves: with sp 100 and n 4, bytes 96 to 99 go to 100
        // to 103. sp moves only after the copy, because both addresses are computed from it.
        for (uint8_t i = 0; i < n; ++i) SetByte(sp + uint32_t(i), Byte(uint16_t(sp - n + i)));
        sp = uint16_t(sp + n);
        return kStepDone;
    }
    case Op::COMPL: {
        const int32_t y = int32_t(PopLong()), x = int32_t(PopLong());
        PushWord(uint16_t(Compare(x, y)));
        // The zero gives a following conditional jump something to compare the result with: 5
        // against 9 pushes -1 and 0, and JLTWB then finds -1 < 0 and jumps.
        PushWord(0);
        return kStepDone;
    }
    case Op::RAND: PushLong(NextRandom()); return kStepDone;
    case Op::ERROR: return Raise(code[pc + 1u]);
    case Op::SYSTEM: return SystemCall(code[pc + 1u]);
    case Op::CVTCW: PushWord(PopByte()); return kStepDone;
    case Op::CVTWC: {
        const int16_t v = int16_t(PopWord());
        // The range covers signed and unsigned readings of a byte, so -1 and 255 both become 0xFF.
        if (int r = RaiseOverflow(v < -256 || v > 255)) return r;
        PushByte(uint8_t(v));
        return kStepDone;
    }
    case Op::CVTWL: PushLong(uint32_t(int32_t(int16_t(PopWord())))); return kStepDone;
    case Op::CVTLW: {
        const int32_t v = int32_t(PopLong());
        if (int r = RaiseOverflow(v < -32768 || v > 32767)) return r;
        PushWord(uint16_t(v));
        return kStepDone;
    }
    case Op::PUCCB: PushByte(code[pc + 1u]); return kStepDone;
    // The operand is sign-extended here, while PUCWC zero-extends it: 0xFF gives -1 here and 255
    // there.
    case Op::PUCWB: PushWord(uint16_t(int16_t(int8_t(code[pc + 1u])))); return kStepDone;
    case Op::PUCWC: PushWord(code[pc + 1u]); return kStepDone;
    case Op::PUCWW: PushWord(OperandWord()); return kStepDone;
    case Op::PURCB: PushByte(Byte(code[pc + 1u])); return kStepDone;
    case Op::PURWB: PushWord(Word(code[pc + 1u])); return kStepDone;
    case Op::PURLB: PushLong(Long(code[pc + 1u])); return kStepDone;
    case Op::PURSB: PushString({0xFF, code[pc + 1u]}); return kStepDone;
    case Op::PUECW: PushByte(Byte(OperandWord())); return kStepDone;
    case Op::PUEWW: PushWord(Word(OperandWord())); return kStepDone;
    case Op::PUELW: PushLong(Long(OperandWord())); return kStepDone;
    case Op::PUESW: PushString({0xFF, OperandWord()}); return kStepDone;
    case Op::PUFCB: PushByte(Byte(FrameAddress(code[pc + 1u]))); return kStepDone;
    case Op::PUFWB: PushWord(Word(FrameAddress(code[pc + 1u]))); return kStepDone;
    case Op::PUFLB: PushLong(Long(FrameAddress(code[pc + 1u]))); return kStepDone;
    case Op::PUFSB: PushString({0xFF, FrameAddress(code[pc + 1u])}); return kStepDone;
    case Op::PUFAB: PushWord(FrameAddress(code[pc + 1u])); return kStepDone;
    // sp is read before the push, so operand 4 yields the address of the last four bytes that were
    // already on the stack.
    case Op::PUSAB: PushWord(uint16_t(sp - code[pc + 1u])); return kStepDone;
    case Op::PUPSB: {
        // Passes on a string reference already stored in the frame: length byte first, then the
        // address word.
        const uint16_t at = FrameAddress(code[pc + 1u]);
        PushString({Byte(at), Word(at + 1u)});
        return kStepDone;
    }
    case Op::PUINC: PushByte(Byte(PopWord())); return kStepDone;
    case Op::PUINW: PushWord(Word(PopWord())); return kStepDone;
    case Op::PUINL: PushLong(Long(PopWord())); return kStepDone;
    case Op::PORCB: SetByte(code[pc + 1u], PopByte()); return kStepDone;
    case Op::PORWB: SetWord(code[pc + 1u], PopWord()); return kStepDone;
    case Op::PORLB: SetLong(code[pc + 1u], PopLong()); return kStepDone;
    case Op::POECW: SetByte(OperandWord(), PopByte()); return kStepDone;
    case Op::POEWW: SetWord(OperandWord(), PopWord()); return kStepDone;
    case Op::POELW: SetLong(OperandWord(), PopLong()); return kStepDone;
    case Op::POFCB: SetByte(FrameAddress(code[pc + 1u]), PopByte()); return kStepDone;
    case Op::POFWB: SetWord(FrameAddress(code[pc + 1u]), PopWord()); return kStepDone;
    case Op::POFLB: SetLong(FrameAddress(code[pc + 1u]), PopLong()); return kStepDone;
    case Op::POINC: {
        // The address lies on top of the value. It is popped in its own statement because the
        // order in which two arguments of one call are evaluated is not fixed.
        const uint16_t at = PopWord();
        SetByte(at, PopByte());
        return kStepDone;
    }
    case Op::POINW: {
        const uint16_t at = PopWord();
        SetWord(at, PopWord());
        return kStepDone;
    }
    case Op::POINL: {
        const uint16_t at = PopWord();
        SetLong(at, PopLong());
        return kStepDone;
    }
    case Op::ADDW: case Op::ADDL: case Op::SUBW: case Op::SUBL: case Op::MULW: case Op::MULL:
    case Op::DIVW: case Op::DIVL: case Op::MODW: case Op::MODL: case Op::ANDW: case Op::ANDL:
    case Op::ORW: case Op::ORL: case Op::XORW: case Op::XORL: case Op::NEGW: case Op::NEGL:
    case Op::ABSW: case Op::ABSL: case Op::INCW: case Op::INCL: case Op::NOTW: case Op::NOTL:
        return Arithmetic(opcode);
    case Op::CALL: case Op::ENTER: case Op::LEAVE: case Op::RETURN: case Op::JUMPB:
    case Op::JUMPW: case Op::JZRWB: case Op::JNZWB: case Op::JEQWB: case Op::JNEWB:
    case Op::JLEWB: case Op::JGTWB: case Op::JGEWB: case Op::JLTWB: case Op::LOOP:
        return Flow(opcode);
    case Op::EXIT: return kStepEnd;
    case Op::ARRAY: case Op::CHKDIM: case Op::ALLOCA: case Op::FREEA: case Op::FREEAS:
    case Op::BOUNDA: case Op::LBOUND: case Op::UBOUND:
        return Arrays(opcode);
    case Op::COPYS: case Op::FREES: case Op::ADDS: case Op::MIDS: case Op::LEFTS:
    case Op::RIGHTS: case Op::LTRIMS: case Op::RTRIMS: case Op::UCASES: case Op::LCASES:
    case Op::STRINGS: case Op::STRLS: case Op::HEXS: case Op::ASCS: case Op::LENS:
    case Op::COMPS: case Op::VALLS: case Op::VALHLS:
        return Strings(opcode);
    case Op::RDATA: {
        const uint8_t count = code[pc + 3u];
        NeedCode(pc, 4u + count);
        CopyToMemory(OperandWord(), &code[pc + 4u], count);
        // The length depends on the count, so it is set here: 10 data bytes make a 14-byte
        // instruction.
        instructionLength = 4u + count;
        return kStepDone;
    }
    case Op::FDATA: {
        const uint8_t count = code[pc + 2u];
        NeedCode(pc, 3u + count);
        CopyToMemory(FrameAddress(code[pc + 1u]), &code[pc + 3u], count);
        instructionLength = 3u + count;
        return kStepDone;
    }
    case Op::COMPR: case Op::CVTWR: case Op::CVTRW: case Op::CVTLR: case Op::CVTRL:
    case Op::ADDR: case Op::SUBR: case Op::MULR: case Op::DIVR: case Op::NEGR: case Op::ABSR:
    case Op::SQRTR: case Op::STRRS: case Op::VALRS:
        return Singles(opcode);
    case Op::XMIT: return Xmit();
    }
    return Raise(pcNotImplemented);
}

// One-operand instructions work in place on the stack top and test for overflow before writing, so
// a raised error skips the write. Two-operand ones pop both values, the second operand first,
// compute in 64 bits, wrap to 16 or 32 and push.
int VirtualMachine::Arithmetic(uint8_t opcode) {
    const Op op = Op(opcode);
    switch (op) {
    case Op::NEGW: {
        const uint16_t v = Word(uint16_t(sp - 2));
        if (int r = RaiseOverflow(v == 0x8000)) return r;
        SetWord(uint16_t(sp - 2), uint16_t(0 - v));
        return kStepDone;
    }
    case Op::NEGL: {
        const uint32_t v = Long(uint16_t(sp - 4));
        if (int r = RaiseOverflow(v == 0x80000000u)) return r;
        SetLong(uint16_t(sp - 4), 0u - v);
        return kStepDone;
    }
    case Op::ABSW: {
        const int16_t v = int16_t(Word(uint16_t(sp - 2)));
        SetWord(uint16_t(sp - 2), v < 0 ? uint16_t(0 - uint16_t(v)) : uint16_t(v));
        return kStepDone;
    }
    case Op::ABSL: {
        const int32_t v = int32_t(Long(uint16_t(sp - 4)));
        SetLong(uint16_t(sp - 4), v < 0 ? 0u - uint32_t(v) : uint32_t(v));
        return kStepDone;
    }
    case Op::INCW: {
        const uint16_t v = Word(uint16_t(sp - 2));
        if (int r = RaiseOverflow(v == 0x7FFF)) return r;
        SetWord(uint16_t(sp - 2), uint16_t(v + 1));
        return kStepDone;
    }
    case Op::INCL: {
        const uint32_t v = Long(uint16_t(sp - 4));
        if (int r = RaiseOverflow(v == 0x7FFFFFFFu)) return r;
        SetLong(uint16_t(sp - 4), v + 1);
        return kStepDone;
    }
    case Op::NOTW: SetWord(uint16_t(sp - 2), uint16_t(~Word(uint16_t(sp - 2)))); return kStepDone;
    case Op::NOTL: SetLong(uint16_t(sp - 4), ~Long(uint16_t(sp - 4))); return kStepDone;
    default: break;
    }
    const bool isLong = op == Op::ADDL || op == Op::SUBL || op == Op::MULL || op == Op::DIVL ||
                        op == Op::MODL || op == Op::ANDL || op == Op::ORL || op == Op::XORL;
    int64_t x, y;
    if (isLong) {
        y = int32_t(PopLong());
        x = int32_t(PopLong());
    } else {
        y = int16_t(PopWord());
        x = int16_t(PopWord());
    }
    const int64_t low = isLong ? INT32_MIN : INT16_MIN;
    int64_t r = 0;
    bool overflow = false;
    auto wrap = [&](int64_t v) { return isLong ? int64_t(int32_t(uint32_t(v))) : int64_t(int16_t(uint16_t(v))); };
    switch (op) {
    case Op::ADDW: case Op::ADDL:
        r = wrap(x + y);
        // A sum can overflow only when both operands have the same sign, and the wrapped result
        // then has the opposite one: 30000 + 10000 gives -25536.
        overflow = (x >= 0 && y >= 0 && r < 0) || (x < 0 && y < 0 && r >= 0);
        break;
    case Op::SUBW: case Op::SUBL:
        r = wrap(x - y);
        overflow = (x >= 0 && y < 0 && r < 0) || (x < 0 && y > 0 && r >= 0);
        break;
    case Op::MULW: case Op::MULL:
        r = wrap(x * y);
        // Dividing back exposes lost bits: 300 * 300 wraps to 24464, and 24464 / 300 is 81, not
        // 300. Zero is tested first because it cannot be a divisor.
        overflow = x != 0 && r / x != y;
        break;
    case Op::DIVW: case Op::DIVL:
        if (y == 0) return Raise(pcDivideByZero);
        // The one quotient that does not fit: the lowest value divided by -1.
        overflow = x == low && y == -1;
        r = wrap(overflow ? x : x / y);
        break;
    case Op::MODW: case Op::MODL:
        if (y == 0) return Raise(pcDivideByZero);
        // The remainder takes the sign of the dividend, so -7 modulo 2 is -1.
        r = (x == low && y == -1) ? 0 : x % y;
        break;
    case Op::ANDW: case Op::ANDL: r = x & y; break;
    case Op::ORW: case Op::ORL: r = x | y; break;
    case Op::XORW: case Op::XORL: r = x ^ y; break;
    default: return Raise(pcNotImplemented);
    }
    // Both operands are off the stack by now; when RaiseOverflow returns 0, the wrapped result is
    // pushed.
    if (int e = RaiseOverflow(overflow)) return e;
    if (isLong)
        PushLong(uint32_t(r));
    else
        PushWord(uint16_t(r));
    return kStepDone;
}

int VirtualMachine::Flow(uint8_t opcode) {
    const Op op = Op(opcode);
    switch (op) {
    case Op::CALL: {
        const uint16_t target = OperandWord();
        // Program code and library entries share one address space, split at the lowest library
        // entry, which LoadLibraries recorded.
        if (target < lowestLibraryEntry) {
            PushWord(uint16_t(pc + 3));
            pc = target;
            return kStepContinue;
        }
        for (auto& library : libraries) {
            // Both ends of the range belong to the library. A target that matches no entry in any
            // library ends in pcBadLibraryCall.
            if (target < library.firstEntry || target > library.lastEntry) continue;
            for (const auto& entry : library.entries)
                if (entry.address == target) return CallLibrary(library, entry.function);
        }
        return Raise(pcBadLibraryCall);
    }
    case Op::ENTER: {
        const uint8_t b = code[pc + 1u];
        const uint16_t saved = fp;
        PushWord(saved);
        // This word records where sp will stand once the locals exist; RETURN uses it to tell
        // whether a return address has been pushed since. With sp 100 and b 10, the saved fp goes
        // to 100, the word at 102 holds 114, fp becomes 104 and sp ends at 114.
        PushWord(uint16_t(sp + 2 + b));
        fp = sp;
        if (CheckStackRoom(b)) return kStepError;
        FillMemory(sp, 0, b);
        sp = uint16_t(sp + b);
        return kStepDone;
    }
    case Op::LEAVE: {
        // Without a frame there is nothing to return to: an error, not a loop.
        if (fp == 0) return Raise(pcReturnWithoutGoSub);
        sp = uint16_t(fp - 2);
        fp = PopWord();
        // A saved fp of 0 marks the outermost frame: the program ends and no return address is
        // popped.
        if (fp == 0) return kStepEnd;
        pc = PopWord();
        return kStepContinue;
    }
    case Op::RETURN:
        // With sp back at the level noted by ENTER, nothing lies above the locals, so a pop would
        // take their bytes, or the frame's own words, for an address.
        if (sp == Word(uint16_t(fp - 2))) return Raise(pcReturnWithoutGoSub);
        pc = PopWord();
        return kStepContinue;
    case Op::JUMPB: pc = BranchTarget(); return kStepContinue;
    case Op::JUMPW: pc = OperandWord(); return kStepContinue;
    case Op::JZRWB: case Op::JNZWB: {
        const uint16_t v = PopWord();
        if ((v == 0) == (op == Op::JZRWB)) {
            pc = BranchTarget();
            return kStepContinue;
        }
        return kStepDone;
    }
    default: break;
    }
    Op test = op;
    // The step lies above the limit and the counter, and its sign picks the test: with step -1 and
    // limit 1, counter 1 jumps and counter 0 falls through. A step of 0 counts as upward.
    if (op == Op::LOOP) test = int16_t(PopWord()) >= 0 ? Op::JLEWB : Op::JGEWB;
    const int16_t y = int16_t(PopWord()), x = int16_t(PopWord());
    bool taken = false;
    switch (test) {
    case Op::JEQWB: taken = x == y; break;
    case Op::JNEWB: taken = x != y; break;
    case Op::JLEWB: taken = x <= y; break;
    case Op::JGTWB: taken = x > y; break;
    case Op::JGEWB: taken = x >= y; break;
    case Op::JLTWB: taken = x < y; break;
    default: return Raise(pcNotImplemented);
    }
    if (!taken) return kStepDone;
    pc = BranchTarget();
    return kStepContinue;
}

// ReadArrayDescriptor takes a descriptor address off the stack and fills the shared member array,
// which these cases then read. A data word of 0 means that the array has no block.
int VirtualMachine::Arrays(uint8_t opcode) {
    const Op op = Op(opcode);
    switch (op) {
    case Op::ARRAY: {
        ReadArrayDescriptor();
        if (array.data == 0) return Raise(pcDeletedArray);
        int32_t index[32];
        for (int d = array.dimensions - 1; d >= 0; --d) {
            index[d] = int16_t(PopWord());
            if (index[d] < array.lower[d] || index[d] > array.upper[d]) return Raise(pcBadSubscript);
        }
        // The first dimension varies fastest. With bounds 0 to 2 and 0 to 3, subscripts (1, 2)
        // give 2 and then 2 * 3 + 1 = 7, so a 2-byte element starts at data + 14.
        int64_t element = 0;
        for (int d = array.dimensions - 1; d >= 0; --d)
            element = element * (int32_t(array.upper[d]) - array.lower[d] + 1) + (index[d] - array.lower[d]);
        PushWord(uint16_t(array.data + element * array.elementSize));
        return kStepDone;
    }
    case Op::CHKDIM: {
        const uint16_t at = ReadArrayDescriptor();
        PushWord(at);
        return code[pc + 1u] != array.dimensions ? Raise(pcDimensionError) : kStepDone;
    }
    case Op::ALLOCA: {
        const uint16_t at = ReadArrayDescriptor();
        if (!array.dynamic) return Raise(pcArrayNotDynamic);
        // The old data is freed and forgotten before anything can fail, so that the descriptor
        // never names a freed block.
        FreeBlock(array.data);
        SetWord(at, 0);
        // Each upper bound lies above its lower one, with the last dimension on top. The
        // descriptor keeps four bytes per dimension from offset 4, lower bound first.
        for (int d = array.dimensions - 1; d >= 0; --d) {
            SetWord(at + 6u + 4u * d, PopWord());
            SetWord(at + 4u + 4u * d, PopWord());
        }
        PushWord(at);
        // The descriptor is read again because array still holds the old bounds and block address.
        ReadArrayDescriptor();
        uint32_t size = array.elementSize;
        for (int d = 0; d < array.dimensions; ++d) {
            if (array.upper[d] < array.lower[d]) return Raise(pcBadBounds);
            size *= uint32_t(int32_t(array.upper[d]) - array.lower[d] + 1);
            // A size within the limit times the widest range, 16383 * 65536, still fits in 32
            // bits, so testing in each round catches an oversized array before a further dimension
            // can wrap the product.
            if (size > 0x3FFF) return Raise(pcArrayTooBig);
        }
        const uint16_t block = at < ramHeapEnd ? AllocateRam(size) : AllocateEeprom(size, false);
        if (block == 0) return Raise(pcOutOfMemory);
        FillMemory(block, 0, size);
        // The descriptor gets the address last. After an error in sizing or allocation its data
        // word is still 0, and ARRAY then raises pcDeletedArray.
        SetWord(at, block);
        return kStepDone;
    }
    case Op::FREEA: {
        const uint16_t at = ReadArrayDescriptor();
        // A dynamic array gives its block back and can be sized again by ALLOCA; any other array
        // keeps its block and only has its contents zeroed.
        if (array.dynamic) {
            FreeBlock(array.data);
            SetWord(at, 0);
        } else if (array.data != 0) {
            FillMemory(array.data, 0, Word(uint16_t(array.data - 2)) & 0x7FFF);
        }
        return kStepDone;
    }
    case Op::FREEAS: {
        const uint16_t at = ReadArrayDescriptor();
        if (array.data == 0) return kStepDone;
        // The size is in the word before the data: its low 15 bits for a block in RAM, its low 14
        // for one in EEPROM.
        const uint16_t size = Word(uint16_t(array.data - 2)) & (array.data < ramHeapEnd ? 0x7FFF : 0x3FFF);
        // The strings must be freed while the elements still name them, before the array is
        // cleared or given back. Testing i + 1 keeps each two-byte read inside the block.
        for (uint32_t i = 0; i + 1 < size; i += 2) {
            const uint16_t value = Word(array.data + i);
            if (value != 0) FreeBlock(uint16_t(value + 1));
        }
        FillMemory(array.data, 0, size);
        if (array.dynamic) {
            FreeBlock(array.data);
            SetWord(at, 0);
        }
        return kStepDone;
    }
    case Op::BOUNDA: return Raise(pcNotImplemented);
    case Op::LBOUND: case Op::UBOUND: {
        ReadArrayDescriptor();
        const uint8_t d = PopByte();
        if (d < 1 || d > array.dimensions) return Raise(pcDimensionError);
        PushWord(uint16_t(op == Op::LBOUND ? array.lower[d - 1] : array.upper[d - 1]));
        return kStepDone;
    }
    default: return Raise(pcNotImplemented);
    }
}

// Instructions that create text build it in stringBuffer and hand it to StoreString; MIDS, LEFTS,
// RIGHTS and the trims copy nothing and push a reference into the original characters. Where there
// is a destination, it lies on top of the stack.
int VirtualMachine::Strings(uint8_t opcode) {
    const Op op = Op(opcode);
    auto store = [&](StringRef dest, size_t length) {
        return StoreString(dest, length) ? kStepDone : Raise(pcOutOfMemory);
    };
    auto storeText = [&](StringRef dest, const std::string& text) {
        const size_t n = std::min<size_t>(text.size(), 255);
        std::memcpy(stringBuffer.data(), text.data(), n);
        return store(dest, n);
    };
    switch (op) {
    case Op::COPYS: {
        const StringRef dest = PopString();
        return store(dest, GetCString(PopString()));
    }
    case Op::FREES: {
        const uint16_t at = PopWord();
        const uint16_t value = Word(at);
        // The variable holds an address one below the one FreeBlock takes, or 0 when there is no
        // string. Clearing it afterwards keeps a second FREES from freeing the block again.
        if (value != 0) FreeBlock(uint16_t(value + 1));
        SetWord(at, 0);
        return kStepDone;
    }
    case Op::ADDS: {
        const StringRef dest = PopString();
        const StringRef y = PopString();
        const StringRef x = PopString();
        uint16_t xa, ya;
        uint8_t xl, yl;
        GetString(x, xa, xl);
        GetString(y, ya, yl);
        // The cap keeps the length below 0xFF, the value that PURSB and similar instructions put
        // in the length byte. Lengths 200 and 100 give 254, with 54 characters taken from y.
        const size_t total = std::min<size_t>(size_t(xl) + yl, 254);
        // Both operands are in the buffer before dest is written, so dest may also be one of them.
        CopyFromMemory(xa, stringBuffer.data(), std::min<size_t>(xl, total));
        if (total > xl) CopyFromMemory(ya, stringBuffer.data() + xl, total - xl);
        return store(dest, total);
    }
    case Op::MIDS: {
        const int16_t n = int16_t(PopWord());
        const int16_t p = int16_t(PopWord());
        uint16_t a;
        uint8_t l;
        GetString(PopString(), a, l);
        if (p < 1 || n < 0) return Raise(pcBadStringCall);
        if (p > l) {
            PushString({0, 0});
        } else {
            // Positions start at 1. For length 5, p 4 and n 9, rest is 2 and the reference covers
            // 2 characters from a + 3.
            const int rest = l - p + 1;
            PushString({uint8_t(std::min<int>(rest, n)), uint16_t(a + p - 1)});
        }
        return kStepDone;
    }
    case Op::LEFTS: case Op::RIGHTS: {
        const int16_t n = int16_t(PopWord());
        uint16_t a;
        uint8_t l;
        GetString(PopString(), a, l);
        if (n < 0) return Raise(pcBadStringCall);
        if (n == 0) {
            PushString({0, 0});
            return kStepDone;
        }
        const uint8_t take = uint8_t(std::min<int>(n, l));
        // An n beyond the length takes the whole string; for RIGHTS, 2 of 5 characters start at a
        // + 3.
        PushString({take, uint16_t(op == Op::LEFTS ? a : a + l - take)});
        return kStepDone;
    }
    case Op::LTRIMS: case Op::RTRIMS: {
        uint16_t a;
        uint8_t l;
        GetString(PopString(), a, l);
        // Zero bytes count as blanks too, at either end.
        auto blank = [&](uint32_t at) { return Byte(at) == ' ' || Byte(at) == 0; };
        if (op == Op::LTRIMS) {
            while (l > 0 && blank(a)) ++a, --l;
        } else {
            while (l > 0 && blank(a + l - 1u)) --l;
        }
        PushString(l == 0 ? StringRef{0, 0} : StringRef{l, a});
        return kStepDone;
    }
    case Op::UCASES: case Op::LCASES: {
        const StringRef dest = PopString();
        const uint8_t n = GetCString(PopString());
        for (uint8_t i = 0; i < n; ++i) {
            const uint8_t c = stringBuffer[i];
            if (op == Op::UCASES && c >= 'a' && c <= 'z') stringBuffer[i] = uint8_t(c - 32);
            if (op == Op::LCASES && c >= 'A' && c <= 'Z') stringBuffer[i] = uint8_t(c + 32);
        }
        return store(dest, n);
    }
    case Op::STRINGS: {
        const StringRef dest = PopString();
        const uint8_t c = PopByte();
        const int16_t n = int16_t(PopWord());
        if (n < 0) return Raise(pcBadStringCall);
        const size_t count = std::min<size_t>(size_t(n), 254);
        std::memset(stringBuffer.data(), c, count);
        return store(dest, count);
    }
    case Op::STRLS: case Op::HEXS: {
        const StringRef dest = PopString();
        const uint32_t v = PopLong();
        // The longest text is -2147483648, 11 characters and the terminator; in hexadecimal -1
        // becomes FFFFFFFF.
        char text[16];
        if (op == Op::STRLS)
            std::snprintf(text, sizeof text, "%ld", long(int32_t(v)));
        else
            std::snprintf(text, sizeof text, "%lX", static_cast<unsigned long>(v));
        return storeText(dest, text);
    }
    case Op::ASCS: {
        uint16_t a;
        uint8_t l;
        GetString(PopString(), a, l);
        if (l == 0) return Raise(pcBadStringCall);
        PushByte(Byte(a));
        return kStepDone;
    }
    case Op::LENS: {
        uint16_t a;
        uint8_t l;
        GetString(PopString(), a, l);
        PushByte(l);
        return kStepDone;
    }
    case Op::COMPS: {
        uint16_t xa, ya;
        uint8_t xl, yl;
        GetString(PopString(), ya, yl);
        GetString(PopString(), xa, xl);
        int r = 0;
        for (int i = 0; i < std::min(xl, yl) && r == 0; ++i) r = Compare(Byte(xa + uint32_t(i)), Byte(ya + uint32_t(i)));
        // When the common part is equal, the shorter string sorts first: AB against ABC gives -1.
        // The zero pushed last serves the next jump, as for COMPL.
        if (r == 0) r = Compare(xl, yl);
        PushWord(uint16_t(r));
        PushWord(0);
        return kStepDone;
    }
    case Op::VALLS: case Op::VALHLS: {
        const uint8_t n = GetCString(PopString());
        const std::string_view text(reinterpret_cast<const char*>(stringBuffer.data()), n);
        const LongValue v = op == Op::VALLS ? ValDecimal(text) : ValHex(text);
        if (int r = RaiseOverflow(v.overflow)) return r;
        PushLong(uint32_t(v.value));
        // This byte ends up on top, so the program must take it off before the value.
        PushByte(v.used);
        return kStepDone;
    }
    default: return Raise(pcNotImplemented);
    }
}

int VirtualMachine::Singles(uint8_t opcode) {
    const Op op = Op(opcode);
    switch (op) {
    case Op::COMPR: {
        int32_t y = int32_t(PopLong()), x = int32_t(PopLong());
        // Bit patterns of singles order like integers except when both are negative, where the
        // larger magnitude has the larger pattern. -1.0 is 0xBF800000 and -2.0 is 0xC0000000, so
        // swapping the two puts -2.0 below -1.0.
        if (x < 0 && y < 0) std::swap(x, y);
        PushWord(uint16_t(Compare(x, y)));
        PushWord(0);
        return kStepDone;
    }
    case Op::CVTWR: PushLong(Bits(float(int16_t(PopWord())))); return kStepDone;
    // A single holds 24 significant bits, so large longs are rounded: 16777217 becomes 16777216.
    case Op::CVTLR: PushLong(Bits(float(int32_t(PopLong())))); return kStepDone;
    case Op::CVTRW: case Op::CVTRL: {
        const uint32_t bits = PopLong();
        // A NaN would otherwise leave Truncate as 0 with no overflow reported.
        if (InvalidReal(bits)) return Raise(pcInvalidReal);
        bool overflow = false;
        const uint32_t v = Truncate(AsSingle(bits), op == Op::CVTRW ? 16 : 32, overflow);
        if (int r = RaiseOverflow(overflow)) return r;
        if (op == Op::CVTRW)
            PushWord(uint16_t(v));
        else
            PushLong(v);
        return kStepDone;
    }
    case Op::ADDR: case Op::SUBR: case Op::MULR: case Op::DIVR: {
        const uint32_t yb = PopLong(), xb = PopLong();
        if (InvalidReal(xb) || InvalidReal(yb)) return Raise(pcInvalidReal);
        const float x = AsSingle(xb), y = AsSingle(yb);
        float r;
        if (op == Op::ADDR) r = x + y;
        else if (op == Op::SUBR) r = x - y;
        else if (op == Op::MULR) r = x * y;
        else {
            if (y == 0) return Raise(pcDivideByZero);
            r = x / y;
        }
        // A result too large for a single becomes an infinity and is pushed as it is; the next
        // arithmetic on it raises pcInvalidReal.
        PushLong(Bits(r));
        return kStepDone;
    }
    case Op::NEGR: {
        const uint32_t bits = Long(uint16_t(sp - 4));
        if (InvalidReal(bits)) return Raise(pcInvalidReal);
        SetLong(uint16_t(sp - 4), bits ^ 0x80000000u);
        return kStepDone;
    }
    case Op::ABSR: SetLong(uint16_t(sp - 4), Long(uint16_t(sp - 4)) & 0x7FFFFFFFu); return kStepDone;
    case Op::SQRTR: {
        const uint32_t bits = Long(uint16_t(sp - 4));
        if (InvalidReal(bits)) return Raise(pcInvalidReal);
        const float v = AsSingle(bits);
        // Negative zero is not below 0, so it passes and its root is negative zero again.
        if (v < 0) return Raise(pcNegativeSqrt);
        SetLong(uint16_t(sp - 4), Bits(std::sqrt(v)));
        return kStepDone;
    }
    case Op::STRRS: {
        const StringRef dest = PopString();
        const uint32_t bits = PopLong();
        if (InvalidReal(bits)) return Raise(pcInvalidReal);
        const std::string text = FormatSingle(AsSingle(bits));
        std::memcpy(stringBuffer.data(), text.data(), text.size());
        return StoreString(dest, text.size()) ? kStepDone : Raise(pcOutOfMemory);
    }
    case Op::VALRS: {
        const uint8_t n = GetCString(PopString());
        const SingleValue v =
            ValSingle(std::string_view(reinterpret_cast<const char*>(stringBuffer.data()), n));
        // The stack is left as by VALLS, with the value below and v.used on top.
        PushLong(Bits(v.value));
        PushByte(v.used);
        return kStepDone;
    }
    default: return Raise(pcNotImplemented);
    }
}

}  // namespace oldrunner
