// The prefixed (0xA5) instruction set of the P5CC and P5CD chips: one handler per second byte.
// Multi-byte operands are read and written a byte at a time, so that each byte passes its own
// address check. Second bytes without a handler are invalid op-codes.
#include "cardsim/Chip8051Ops.h"
#include "cardsim/P5CxChip.h"

namespace cardsim {
using cardcomm::ExecutionException;
using cardcomm::esNotImplemented;

namespace {

using chip8051::Acc;
using chip8051::Carry;
using chip8051::SetCarry;

uint8_t& B(P5CxChip& c) { return c.sfr[_8051Chip::kB]; }

uint8_t M(P5CxChip& c, uint32_t a) { return *c.DataPointer(a); }
void S(P5CxChip& c, uint32_t a, uint8_t v) { *c.PageBufferPointer(a) = v; }
uint8_t X(P5CxChip& c, uint32_t a) { return *c.XdataPointer(static_cast<uint16_t>(a)); }
void SetX(P5CxChip& c, uint32_t a, uint8_t v) { *c.XdataPointer(static_cast<uint16_t>(a)) = v; }

// Words are big-endian: internal RAM at d, d + 1 (wrapping in the 256 bytes), XDATA at a, a + 1.
uint16_t W(P5CxChip& c, uint8_t d) {
    return static_cast<uint16_t>((c.internalRam[d] << 8) | c.internalRam[static_cast<uint8_t>(d + 1)]);
}
void SetW(P5CxChip& c, uint8_t d, uint16_t v) {
    c.WriteRam(d, static_cast<uint8_t>(v >> 8));
    c.WriteRam(static_cast<uint8_t>(d + 1), static_cast<uint8_t>(v));
}
// The high byte is read in its own statement because C++ leaves the order of the two operands of |
// open, and the byte at a must pass its address check first.
uint16_t XW(P5CxChip& c, uint32_t a) {
    const uint8_t high = X(c, a);
    return static_cast<uint16_t>((high << 8) | X(c, a + 1));
}
void SetXW(P5CxChip& c, uint32_t a, uint16_t v) {
    SetX(c, a, static_cast<uint8_t>(v >> 8));
    SetX(c, a + 1, static_cast<uint8_t>(v));
}

// 24-bit values in memory, high byte first.
template <typename Read>
uint32_t Read24(Read read) {
    // read is called with k = 0, 1, 2 in that order, and each round shifts the earlier bytes up:
    // 0x01, 0x23, 0x45 give 0x012345.
    uint32_t v = 0;
    for (int k = 0; k < 3; ++k) v = (v << 8) | read(k);
    return v;
}
template <typename Write>
void Write24(uint32_t v, Write write) {
    for (int k = 0; k < 3; ++k) write(k, static_cast<uint8_t>(v >> (16 - 8 * k)));
}

// nextPc must already point behind the whole instruction, since the distance counts from there.
// The bank in bits 16 to 23 is carried over from it.
void JumpRelative(P5CxChip& c, bool taken, uint8_t rel) {
    if (taken) c.nextPc = (c.nextPc & 0xFF0000) | chip8051::Relative(c.nextPc, rel);
}

// Unsigned, like a subtraction whose result is dropped: 0x1234 against 0x1235 sets the carry and
// clears the zero flag.
void Compare(P5CxChip& c, uint16_t first, uint16_t second) {
    c.extendedZeroFlag = first == second;
    SetCarry(c, first < second);
}

// w := w + delta (16-bit); CY is the carry out of bit 15 or the borrow.
uint16_t AddWord(P5CxChip& c, uint16_t w, int delta) {
    // The sum is formed in int so that leaving the 16-bit range stays visible: 0xFFFF + 2 gives
    // 0x10001, hence carry and result 1; 1 - 2 gives -1, hence borrow and result 0xFFFF.
    const int sum = w + delta;
    SetCarry(c, sum < 0 || sum > 0xFFFF);
    const auto result = static_cast<uint16_t>(sum);
    c.extendedZeroFlag = result == 0;
    return result;
}

// high is the upper half of the op-code, as in the standard set: 4 is OR, 5 is AND, and the
// callers pass only 6 besides, for XOR.
uint8_t Logic(int high, uint8_t a, uint8_t b) {
    return high == 4 ? (a | b) : high == 5 ? (a & b) : (a ^ b);
}

}  // namespace

// Runs one instruction with pc still on the 0xA5 prefix, so operands start at pc + 2. nextPc must
// be set to the following instruction beforehand: calls push it and taken jumps replace it.
// extendedZeroFlag outlives the instruction that set it, until 0x60 or 0x80 tests it.
void P5CxChip::ExecuteExtended(uint8_t op) {
    P5CxChip& c = *this;
    const uint32_t at = pc;
    const uint8_t d = CodeByte(at + 2);
    const int high = op >> 4;
    const int low = op & 0x0F;
    auto imm16 = [&](uint32_t from) { return CodeWord(from); };
    auto imm24 = [&]() { return Read24([&](int k) { return CodeByte(at + 2 + k); }); };
    // Address of the 0xC8-0xCF and 0xD8-0xDF forms.
    auto indexed = [&]() -> uint32_t {
        // d counts as unsigned. Forms 6 and 7 use a register pair as a 16-bit index, high byte
        // first: Pa 0x010000, R4 0x12, R5 0x34 and d 5 give 0x011239.
        switch (op & 7) {
            case 0: return Pa() + d;
            case 1: return Pa() + R(0) + d;
            case 2: return Pb() + d;
            case 3: return Pb() + R(0) + d;
            case 4: return Pa() + R(5) + d;
            case 5: return Pa() + R(7) + d;
            case 6: return Pa() + ((R(4) << 8) | R(5)) + d;
            default: return Pa() + ((R(6) << 8) | R(7)) + d;
        }
    };
    // The handlers from here to 0xD2 keep the op-code numbers of the standard 8051 instructions,
    // with the direct or bit address replaced by an operand that ReadDOperand or ReadBOperand
    // resolves.
    switch (op) {
        case 0x05: case 0x15: {
            const auto v = static_cast<uint8_t>(ReadDOperand(d) + (op == 0x05 ? 1 : -1));
            WriteDOperand(d, v);
            extendedZeroFlag = v == 0;
            return;
        }
        case 0x25: AddToAccumulator(ReadDOperand(d)); return;
        case 0x35: AddWithCarry(ReadDOperand(d)); return;
        case 0x95: SubtractWithBorrow(ReadDOperand(d)); return;
        case 0x42: case 0x52: case 0x62:
            WriteDOperand(d, Logic(high, ReadDOperand(d), Acc(c)));
            return;
        case 0x43: case 0x53: case 0x63: {
            const uint8_t data = CodeByte(at + 3);
            WriteDOperand(d, Logic(high, ReadDOperand(d), data));
            return;
        }
        case 0x45: case 0x55: case 0x65: Acc(c) = Logic(high, Acc(c), ReadDOperand(d)); return;
        case 0x75: WriteDOperand(d, CodeByte(at + 3)); return;
        case 0x85: {
            const uint8_t value = ReadDOperand(d);
            WriteDOperand(CodeByte(at + 3), value);
            return;
        }
        case 0x86: case 0x87: WriteDOperand(d, internalRam[R(op & 1)]); return;
        case 0x88: case 0x89: case 0x8A: case 0x8B: case 0x8C: case 0x8D: case 0x8E: case 0x8F:
            WriteDOperand(d, R(op & 7));
            return;
        case 0xA6: case 0xA7: WriteRam(R(op & 1), ReadDOperand(d)); return;
        case 0xA8: case 0xA9: case 0xAA: case 0xAB: case 0xAC: case 0xAD: case 0xAE: case 0xAF:
            WriteRegister(op & 7, ReadDOperand(d));
            return;
        case 0xB5: {
            const uint8_t operand = ReadDOperand(d);
            SetCarry(c, Acc(c) < operand);
            JumpRelative(c, Acc(c) != operand, CodeByte(at + 3));
            return;
        }
        case 0xC0: PushByte(ReadDOperand(d)); return;
        case 0xD0: WriteDOperand(d, PopByte()); return;
        case 0xC5: {
            const uint8_t value = ReadDOperand(d);
            WriteDOperand(d, Acc(c));
            Acc(c) = value;
            return;
        }
        // The value is tested after the decrement, so an operand of 0 becomes 0xFF and branches: a
        // loop started with 0 runs 256 times.
        case 0xD5: {
            const auto value = static_cast<uint8_t>(ReadDOperand(d) - 1);
            WriteDOperand(d, value);
            JumpRelative(c, value != 0, CodeByte(at + 3));
            return;
        }
        case 0xE5: Acc(c) = ReadDOperand(d); return;
        case 0xF5: WriteDOperand(d, Acc(c)); return;
        // The bit is written back only if it was set, so a clear bit causes no write at all.
        case 0x10: {
            const uint8_t rel = CodeByte(at + 3);
            if (ReadBOperand(d)) {
                WriteBOperand(d, false);
                JumpRelative(c, true, rel);
            }
            return;
        }
        case 0x20: JumpRelative(c, ReadBOperand(d), CodeByte(at + 3)); return;
        case 0x30: JumpRelative(c, !ReadBOperand(d), CodeByte(at + 3)); return;
        // In this and the next three handlers the bit operand stands left of || or &&, so that it
        // is read even when the carry already decides the result.
        case 0x72: SetCarry(c, ReadBOperand(d) || Carry(c)); return;
        case 0x82: SetCarry(c, ReadBOperand(d) && Carry(c)); return;
        case 0xA0: SetCarry(c, !ReadBOperand(d) || Carry(c)); return;
        case 0xB0: SetCarry(c, !ReadBOperand(d) && Carry(c)); return;
        case 0x92: WriteBOperand(d, Carry(c)); return;
        case 0xA2: SetCarry(c, ReadBOperand(d)); return;
        case 0xB2: WriteBOperand(d, !ReadBOperand(d)); return;
        case 0xC2: WriteBOperand(d, false); return;
        case 0xD2: WriteBOperand(d, true); return;
        case 0xB6: case 0xB7: WriteRam(R(op & 1), Acc(c)); return;
        case 0xC6: case 0xC7: Acc(c) = internalRam[R(op & 1)]; return;
        case 0x02: nextPc = imm24(); return;
        case 0x12: {
            const uint32_t target = imm24();
            PushAddress(nextPc, true);
            nextPc = target;
            return;
        }
        // The stack gives the high byte first. Only the last pop stands in the expression, so the
        // order is fixed: 0x01, 0x23, 0x45 return to 0x012345.
        case 0x22: {
            const uint32_t top = PopByte();
            const uint32_t middle = PopByte();
            nextPc = (top << 16) | (middle << 8) | PopByte();
            return;
        }
        case 0x73: nextPc = (Xp() + Acc(c)) & 0xFFFFFF; return;
        // A is an entry number, hence the factor 2 for two-byte entries. Table and target share
        // the bank of the instruction: in bank 0x02 with table 0x4000 and A = 3, the word at
        // 0x024006 is read, and 0x5123 there jumps to 0x025123.
        case 0x83: {
            const uint32_t bankBits = at & 0xFF0000;
            const uint32_t table = (imm16(at + 2) + 2u * Acc(c)) | bankBits;
            nextPc = CodeWord(table) | bankBits;
            return;
        }
        // d + k is cut to 8 bits, so a pointer stored at 0xFE takes its last byte from 0x00.
        case 0x03: case 0x23: {
            const uint32_t v = Read24([&](int k) { return internalRam[static_cast<uint8_t>(d + k)]; });
            if (op == 0x03) SetPa(v); else SetXp(v);
            extendedZeroFlag = v == 0;
            return;
        }
        case 0x13: case 0x33: {
            const uint32_t v = op == 0x13 ? Pa() : Xp();
            Write24(v, [&](int k, uint8_t b) { WriteRam(static_cast<uint8_t>(d + k), b); });
            extendedZeroFlag = v == 0;
            return;
        }
        case 0x04: case 0x24: {
            const uint16_t dptr = Dptr();
            const uint32_t v = Read24([&](int k) { return X(c, static_cast<uint16_t>(dptr + k)); });
            if (op == 0x04) SetPa(v); else SetXp(v);
            extendedZeroFlag = v == 0;
            return;
        }
        case 0x14: case 0x34: {
            const uint16_t dptr = Dptr();
            const uint32_t v = op == 0x14 ? Pa() : Xp();
            Write24(v, [&](int k, uint8_t b) { SetX(c, static_cast<uint16_t>(dptr + k), b); });
            extendedZeroFlag = v == 0;
            return;
        }
        case 0x90: SetXp(imm24()); return;
        // The pointer is replaced by the 24-bit value it points to. from is a copy and v is
        // complete before the pointer is set, so the three bytes come through the old pointer.
        case 0x96: case 0x97: case 0x9E: {
            const uint32_t from = op == 0x96 ? Pa() : op == 0x97 ? Pb() : Xp();
            const uint32_t v = Read24([&](int k) { return M(c, from + k); });
            if (op == 0x96) SetPa(v); else if (op == 0x97) SetPb(v); else SetXp(v);
            extendedZeroFlag = v == 0;
            return;
        }
        // The low two bits give the step, and 0 stands for 4: 0x69 adds 1 to Pa, 0x6C adds 4 to
        // Pb. The pointers wrap at 24 bits without setting a flag.
        case 0x68: case 0x69: case 0x6A: case 0x6B: case 0x6C: case 0x6D: case 0x6E: case 0x6F: {
            const uint32_t add = (op & 3) == 0 ? 4 : (op & 3);
            if (op < 0x6C) SetPa((Pa() + add) & 0xFFFFFF); else SetPb((Pb() + add) & 0xFFFFFF);
            return;
        }
        case 0xA3: SetXp((Xp() + 1) & 0xFFFFFF); return;
        // sum is unsigned, so one test covers both directions: 0xFFFFFE + 2 gives 0x1000000, and 1
        // - 2 gives 0xFFFFFFFF, which also lies above 0xFFFFFF.
        case 0x51: case 0x71: {
            const uint32_t sum = op == 0x51 ? Xp() + 2 : Xp() - 2;
            SetCarry(c, sum > 0xFFFFFF);
            SetXp(sum & 0xFFFFFF);
            extendedZeroFlag = (sum & 0xFFFFFF) == 0;
            return;
        }
        // The upper half of the op-code chooses the addend (A, B:A, an immediate byte or an
        // immediate word), the lower half the target: 7 for Xp, 6 for DPTR.
        case 0x47: case 0x57: case 0x67: case 0x77: case 0x46: case 0x56: case 0x66: case 0x76: {
            uint32_t added;
            if (high == 4) added = Acc(c);
            else if (high == 5) added = static_cast<uint32_t>((B(c) << 8) | Acc(c));
            else if (high == 6) added = d;
            else added = imm16(at + 2);
            const bool pointer = low == 7;
            const uint32_t mask = pointer ? 0xFFFFFF : 0xFFFF;
            const uint32_t result = ((pointer ? Xp() : Dptr()) + added) & mask;
            if (pointer) SetXp(result); else SetDptr(static_cast<uint16_t>(result));
            extendedZeroFlag = result == 0;
            // added never exceeds the mask, so the result is smaller than added exactly when the
            // sum wrapped: DPTR 0xFFF0 + 0x20 gives 0x0010, which is below 0x20.
            SetCarry(c, result < added);
            return;
        }
        case 0x50: case 0x70: SetDptr(AddWord(c, Dptr(), op == 0x50 ? 2 : -2)); return;
        case 0x48: case 0x49: case 0x4A: case 0x4B: Acc(c) = M(c, Pa() + (op & 3)); return;
        case 0x4C: case 0x4D: case 0x4E: case 0x4F: Acc(c) = M(c, Pb() + (op & 3)); return;
        case 0x58: case 0x59: case 0x5A: case 0x5B: S(c, Pa() + (op & 3), Acc(c)); return;
        case 0x5C: case 0x5D: case 0x5E: case 0x5F: S(c, Pb() + (op & 3), Acc(c)); return;
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE: case 0xCF:
            Acc(c) = M(c, indexed());
            return;
        case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
            S(c, indexed(), Acc(c));
            return;
        case 0xE0: Acc(c) = M(c, Xp()); return;
        case 0xF0: S(c, Xp(), Acc(c)); return;
        case 0x93: Acc(c) = M(c, Xp() + Acc(c)); return;
        case 0x9A: Acc(c) = M(c, Xp() + d); return;
        case 0x9B: S(c, Xp() + d, Acc(c)); return;
        // The register counts words, not bytes: with Xp 0x010000 and R4 = 3, op 0x37 loads B from
        // 0x010006 and A from 0x010007.
        case 0x36: case 0x37: {
            const uint32_t a = Xp() + 2u * R(op == 0x36 ? 0 : 4);
            B(c) = M(c, a);
            Acc(c) = M(c, a + 1);
            extendedZeroFlag = B(c) == 0 && Acc(c) == 0;
            return;
        }
        case 0x26: case 0x27: {
            const uint32_t a = Xp() + 2u * R(op == 0x26 ? 0 : 4);
            S(c, a, B(c));
            S(c, a + 1, Acc(c));
            extendedZeroFlag = B(c) == 0 && Acc(c) == 0;
            return;
        }
        case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x2C: case 0x2D: case 0x2E: case 0x2F:
            WriteExternal(static_cast<uint16_t>(Dptr() + R(op & 7) + d), Acc(c));
            return;
        case 0x38: case 0x39: case 0x3A: case 0x3B: case 0x3C: case 0x3D: case 0x3E: case 0x3F:
            Acc(c) = ReadExternal(static_cast<uint16_t>(Dptr() + R(op & 7) + d));
            return;
        case 0x98: Acc(c) = ReadExternal(static_cast<uint16_t>(Dptr() + d)); return;
        case 0x99: WriteExternal(static_cast<uint16_t>(Dptr() + d), Acc(c)); return;
        // 0x06 needs its own test because op & 7 would name R6 for it; 0x08 to 0x0F give R0 to R7.
        case 0x06: case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:
        case 0x0F: {
            const uint8_t first = op == 0x06 ? B(c) : R(op & 7);
            const uint16_t dptr = Dptr();
            SetX(c, dptr, first);
            SetX(c, static_cast<uint16_t>(dptr + 1), Acc(c));
            extendedZeroFlag = first == 0 && Acc(c) == 0;
            return;
        }
        // Both bytes are read before a register changes, so if the second read throws, A and the
        // other target keep their values.
        case 0x16: case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E:
        case 0x1F: {
            const uint16_t dptr = Dptr();
            const uint8_t first = X(c, dptr);
            const uint8_t second = X(c, static_cast<uint16_t>(dptr + 1));
            if (op == 0x16) B(c) = first; else WriteRegister(op & 7, first);
            Acc(c) = second;
            extendedZeroFlag = first == 0 && second == 0;
            return;
        }
        case 0x9C: case 0x9D: case 0x9F: {
            const uint16_t v = op == 0x9C ? W(c, d) : XW(c, op == 0x9D ? imm16(at + 2) : Dptr());
            SetDptr(v);
            extendedZeroFlag = v == 0;
            return;
        }
        // The pairs are R2:R1 for 0xB8, then R2:R3, R4:R5 and R6:R7. Both bytes are read first
        // because the registers lie in internal RAM: with d = 1 in bank 0, op 0xB8 writes R2, the
        // place l came from, before R1.
        case 0xB8: case 0xB9: case 0xBA: case 0xBB: {
            const int first = op == 0xB8 ? 2 : 2 * (op - 0xB8);
            const int second = op == 0xB8 ? 1 : first + 1;
            const uint8_t h = internalRam[d];
            const uint8_t l = internalRam[static_cast<uint8_t>(d + 1)];
            WriteRegister(first, h);
            WriteRegister(second, l);
            extendedZeroFlag = h == 0 && l == 0;
            return;
        }
        // The same pairs in the other direction. Both registers are read first: with d = 1 in bank
        // 0, op 0xBC stores h in the place of R1, which held l.
        case 0xBC: case 0xBD: case 0xBE: case 0xBF: {
            const int first = op == 0xBC ? 2 : 2 * (op - 0xBC);
            const int second = op == 0xBC ? 1 : first + 1;
            const uint8_t h = R(first);
            const uint8_t l = R(second);
            WriteRam(d, h);
            WriteRam(static_cast<uint8_t>(d + 1), l);
            extendedZeroFlag = h == 0 && l == 0;
            return;
        }
        case 0xE1: case 0xE2: case 0xE3: case 0xE4:
            SetW(c, d, AddWord(c, W(c, d), op - 0xE0));
            return;
        case 0xE9: case 0xEA: case 0xEB: case 0xEC:
            SetW(c, d, AddWord(c, W(c, d), -(op - 0xE8)));
            return;
        // The op-code carries the step: 0xF3 gives +3 and 0xFB gives -3.
        case 0xF1: case 0xF2: case 0xF3: case 0xF4:
        case 0xF9: case 0xFA: case 0xFB: case 0xFC: {
            const uint16_t dptr = Dptr();
            const int delta = op < 0xF8 ? op - 0xF0 : -(op - 0xF8);
            SetXW(c, dptr, AddWord(c, XW(c, dptr), delta));
            return;
        }
        // With d at at + 2, the second operand starts at at + 3; the forms that take the first
        // word through DPTR have no such byte, so theirs starts at at + 2.
        case 0x78: Compare(c, W(c, d), imm16(at + 3)); return;
        case 0x79: Compare(c, XW(c, Dptr()), imm16(at + 2)); return;
        case 0x7A: Compare(c, W(c, d), W(c, CodeByte(at + 3))); return;
        case 0x7B: Compare(c, XW(c, Dptr()), W(c, d)); return;
        case 0x7C: Compare(c, W(c, d), XW(c, imm16(at + 3))); return;
        case 0x7D: Compare(c, XW(c, Dptr()), XW(c, imm16(at + 2))); return;
        // Same flags as a comparison with 0: no unsigned word is smaller, so the carry is clear.
        case 0x7E: case 0x7F:
            extendedZeroFlag = (op == 0x7E ? W(c, d) : XW(c, Dptr())) == 0;
            SetCarry(c, false);
            return;
        // Bit 0 selects R4-R7 instead of R0-R3. The upper half selects XDATA at DPTR (0xE) or
        // internal RAM at d (0xF), and a lower half below 8 means registers to memory. The lowest
        // register goes with the first address.
        case 0xE6: case 0xE7: case 0xEE: case 0xEF: case 0xF6: case 0xF7: case 0xFE: case 0xFF: {
            const int first = (op & 1) ? 4 : 0;
            const bool external = high == 0xE;
            const bool toMemory = low < 8;
            const uint16_t dptr = Dptr();
            bool zero = true;
            for (int k = 0; k < 4; ++k) {
                uint8_t v;
                if (toMemory) {
                    v = R(first + k);
                    if (external) SetX(c, static_cast<uint16_t>(dptr + k), v);
                    else WriteRam(static_cast<uint8_t>(d + k), v);
                } else {
                    v = external ? X(c, static_cast<uint16_t>(dptr + k))
                                 : internalRam[static_cast<uint8_t>(d + k)];
                    WriteRegister(first + k, v);
                }
                zero = zero && v == 0;
            }
            extendedZeroFlag = zero;
            return;
        }
        // These test the flag left by an earlier extended instruction, not A. Unlike the standard
        // 0x60, which jumps on zero, 0x60 here jumps if the flag is clear; 0x80 jumps if it is
        // set.
        case 0x60: JumpRelative(c, !extendedZeroFlag, d); return;
        case 0x80: JumpRelative(c, extendedZeroFlag, d); return;
        case 0xED: case 0xFD: throw ExecutionException(esNotImplemented);
        default:
            InvalidOpcode(c);
    }
}

}  // namespace cardsim
