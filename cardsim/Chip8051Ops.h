// The opcode handlers of the 8051 core as templates, one per opcode, for the families that
// dispatch through a switch. Internal to the chip models.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "cardsim/Chip8051.h"
#include "platform/Sanitized.h"

// ---- Opcode handlers -------------------------------------------------------------------------
// One function per opcode, generated from one switch: Op<OP> keeps only its own case. Rows with
// a register operand use the opcode's low bits (Rn = OP & 7, @Ri = OP & 1). `code` points at the
// instruction's bytes (the opcode, then its operands; see _8051Chip::InstructionBytes).
namespace cardsim::chip8051 {

using C = _8051Chip;

// A 16-bit operand (high byte first) from the instruction's bytes 1 and 2.
inline uint16_t OperandWord(const uint8_t* code) {
    return static_cast<uint16_t>((code[1] << 8) | code[2]);
}

// The second operand of the arithmetic and logic rows x4-xF: #data, direct, @Ri, Rn.
template <int OP, bool kFast = false, typename Chip>
uint8_t Source(Chip& c, const uint8_t* code) {
    constexpr int low = OP & 0x0F;
    if constexpr (low == 4) return code[1];
    else if constexpr (low == 5) return c.ReadDirect(code[1]);
    else if constexpr (low == 6 || low == 7) return c.internalRam[c.template R<kFast>(low & 1)];
    else return c.template R<kFast>(low & 7);
}

// The destination of the x5-xF rows of INC, DEC, MOV ...,#data and the like: direct (byte at PC+1),
// @Ri, Rn. Read-modify-write on direct addresses goes through ReadDirect and WriteDirect.
template <int OP, bool kFast = false, typename Chip, typename F>
void Modify(Chip& c, const uint8_t* code, F f) {
    constexpr int low = OP & 0x0F;
    if constexpr (low == 5) {
        const uint8_t d = code[1];
        c.template WriteDirect<kFast>(d, f(c.ReadDirect(d)));
    } else if constexpr (low == 6 || low == 7) {
        const uint8_t a = c.template R<kFast>(low & 1);
        c.template WriteRam<kFast>(a, f(c.internalRam[a]));
    } else {
        c.template WriteRegister<kFast>(low & 7, f(c.template R<kFast>(low & 7)));
    }
}

inline void Jump(C& c, bool taken, uint8_t rel) {
    if (taken) c.nextPc = Relative(c.nextPc, rel);
}

inline void SetCarry(C& c, bool value) {
    c.sfr[C::kPsw] = static_cast<uint8_t>((c.sfr[C::kPsw] & ~C::kCY) | (value ? C::kCY : 0));
}

inline bool Carry(C& c) { return (c.sfr[C::kPsw] & C::kCY) != 0; }

inline uint8_t& Acc(C& c) { return c.sfr[C::kAcc]; }

inline void DecimalAdjust(C& c) {
    unsigned a = Acc(c);
    bool carry = Carry(c);
    if ((a & 0x0F) > 9 || (c.sfr[C::kPsw] & C::kAC)) {
        a += 6;
        if (a > 0xFF) carry = true;
        a &= 0xFF;
    }
    if (a > 0x99 || carry) {
        a = (a + 0x60) & 0xFF;
        carry = true;
    }
    Acc(c) = static_cast<uint8_t>(a);
    SetCarry(c, carry);
}

// Chip is the family's class when it serves direct and bit operands itself (its ReadDirect,
// WriteDirect, ReadBit and WriteBit hide the core's). kFast: the handler of a fast step (see
// _8051Chip::WriteRam).
template <int OP, typename Chip = C, bool kFast = false>
inline void Op(Chip& c, const uint8_t* code) {
    constexpr int low = OP & 0x0F;
    constexpr int high = OP >> 4;
    // ---- Columns shared by whole rows ----
    if constexpr (low == 1) {
        // aaa00001 AJMP addr11 / aaa10001 ACALL addr11
        constexpr uint16_t page = static_cast<uint16_t>((OP >> 5) << 8);
        if constexpr (OP & 0x10) c.template CallAbsolute<kFast>(page, code[1]);
        else c.JumpAbsolute(page, code[1]);
    } else if constexpr (OP >= 0x04 && OP <= 0x0F) {
        // INC A / INC direct / INC @Ri / INC Rn
        if constexpr (OP == 0x04) ++Acc(c);
        else Modify<OP, kFast>(c, code, [](uint8_t v) { return static_cast<uint8_t>(v + 1); });
    } else if constexpr (OP >= 0x14 && OP <= 0x1F) {
        // DEC A / DEC direct / DEC @Ri / DEC Rn
        if constexpr (OP == 0x14) --Acc(c);
        else Modify<OP, kFast>(c, code, [](uint8_t v) { return static_cast<uint8_t>(v - 1); });
    } else if constexpr (high == 2 && low >= 4) {
        c.AddToAccumulator(Source<OP, kFast>(c, code));  // ADD A,src
    } else if constexpr (high == 3 && low >= 4) {
        c.AddWithCarry(Source<OP, kFast>(c, code));  // ADDC A,src
    } else if constexpr (high == 4 && low >= 4) {
        Acc(c) |= Source<OP, kFast>(c, code);  // ORL A,src
    } else if constexpr (high == 5 && low >= 4) {
        Acc(c) &= Source<OP, kFast>(c, code);  // ANL A,src
    } else if constexpr (high == 6 && low >= 4) {
        Acc(c) ^= Source<OP, kFast>(c, code);  // XRL A,src
    } else if constexpr (OP >= 0x76 && OP <= 0x7F) {
        // MOV @Ri,#data / MOV Rn,#data
        const uint8_t data = code[1];
        if constexpr (low < 8) c.template WriteRam<kFast>(c.template R<kFast>(low & 1), data);
        else c.template WriteRegister<kFast>(low & 7, data);
    } else if constexpr (OP >= 0x86 && OP <= 0x8F) {
        // MOV direct,@Ri / MOV direct,Rn
        const uint8_t value = low < 8 ? c.internalRam[c.template R<kFast>(low & 1)] : c.template R<kFast>(low & 7);
        c.template WriteDirect<kFast>(code[1], value);
    } else if constexpr (high == 9 && low >= 4) {
        c.SubtractWithBorrow(Source<OP, kFast>(c, code));  // SUBB A,src
    } else if constexpr (OP >= 0xA6 && OP <= 0xAF) {
        // MOV @Ri,direct / MOV Rn,direct
        const uint8_t value = c.ReadDirect(code[1]);
        if constexpr (low < 8) c.template WriteRam<kFast>(c.template R<kFast>(low & 1), value);
        else c.template WriteRegister<kFast>(low & 7, value);
    } else if constexpr (OP >= 0xB6 && OP <= 0xB7) {
        // CJNE @Ri,#data,rel
        const uint8_t value = c.internalRam[c.template R<kFast>(low & 1)];
        const uint8_t data = code[1];
        SetCarry(c, value < data);
        Jump(c, value != data, code[2]);
    } else if constexpr (OP >= 0xB8 && OP <= 0xBF) {
        c.template CompareRegisterJump<kFast>(low & 7, code[1], code[2]);  // CJNE Rn,#data,rel
    } else if constexpr (OP >= 0xC6 && OP <= 0xCF) {
        // XCH A,@Ri / XCH A,Rn
        const uint8_t a = low < 8 ? c.template R<kFast>(low & 1) : c.template RegisterAddress<kFast>(low & 7);
        const uint8_t value = c.internalRam[a];
        c.template WriteRam<kFast>(a, Acc(c));
        Acc(c) = value;
    } else if constexpr (OP >= 0xD6 && OP <= 0xD7) {
        // XCHD A,@Ri
        const uint8_t at = c.template R<kFast>(low & 1);
        const uint8_t m = c.internalRam[at];
        const uint8_t a = Acc(c);
        Acc(c) = static_cast<uint8_t>((a & 0xF0) | (m & 0x0F));
        c.template WriteRam<kFast>(at, static_cast<uint8_t>((m & 0xF0) | (a & 0x0F)));
    } else if constexpr (OP >= 0xD8 && OP <= 0xDF) {
        c.template DecrementRegisterJump<kFast>(low & 7, code[1]);  // DJNZ Rn,rel
    } else if constexpr (OP >= 0xE5 && OP <= 0xEF) {
        Acc(c) = Source<OP, kFast>(c, code);  // MOV A,direct / MOV A,@Ri / MOV A,Rn
    } else if constexpr (OP >= 0xF6 && OP <= 0xFF) {
        // MOV @Ri,A / MOV Rn,A
        if constexpr (low < 8) c.template WriteRam<kFast>(c.template R<kFast>(low & 1), Acc(c));
        else c.template WriteRegister<kFast>(low & 7, Acc(c));
    } else {
        // ---- Single opcodes ----
        switch (OP) {
            case 0x00:  // NOP
                break;
            case 0x02:  // LJMP addr16
                c.nextPc = OperandWord(code);
                break;
            case 0x03: {  // RR A
                const uint8_t a = Acc(c);
                Acc(c) = static_cast<uint8_t>((a >> 1) | (a << 7));
                break;
            }
            case 0x10: {  // JBC bit,rel
                const uint8_t bit = code[1];
                const uint8_t rel = code[2];
                if (c.ReadBit(bit)) {
                    c.template WriteBit<kFast>(bit, false);
                    Jump(c, true, rel);
                }
                break;
            }
            case 0x12: {  // LCALL addr16
                const uint16_t target = OperandWord(code);
                c.template PushReturnAddress<kFast>(c.nextPc);
                c.nextPc = target;
                break;
            }
            case 0x13: {  // RRC A
                const uint8_t a = Acc(c);
                Acc(c) = static_cast<uint8_t>((a >> 1) | (Carry(c) ? 0x80 : 0));
                SetCarry(c, a & 1);
                break;
            }
            case 0x20:  // JB bit,rel
                Jump(c, c.ReadBit(code[1]), code[2]);
                break;
            case 0x22:  // RET
            case 0x32:  // RETI (no interrupt bookkeeping in the core)
                c.Return();
                break;
            case 0x23: {  // RL A
                const uint8_t a = Acc(c);
                Acc(c) = static_cast<uint8_t>((a << 1) | (a >> 7));
                break;
            }
            case 0x30:  // JNB bit,rel
                Jump(c, !c.ReadBit(code[1]), code[2]);
                break;
            case 0x33: {  // RLC A
                const uint8_t a = Acc(c);
                Acc(c) = static_cast<uint8_t>((a << 1) | (Carry(c) ? 1 : 0));
                SetCarry(c, a & 0x80);
                break;
            }
            case 0x40:  // JC rel
                Jump(c, Carry(c), code[1]);
                break;
            case 0x42:  // ORL direct,A
            case 0x52:  // ANL direct,A
            case 0x62:  // XRL direct,A
            case 0x43:  // ORL direct,#data
            case 0x53:  // ANL direct,#data
            case 0x63: {  // XRL direct,#data
                const uint8_t d = code[1];
                const uint8_t operand = (OP & 1) ? code[2] : Acc(c);
                const uint8_t value = c.ReadDirect(d);
                uint8_t result;
                if (high == 4) result = value | operand;
                else if (high == 5) result = value & operand;
                else result = value ^ operand;
                c.template WriteDirect<kFast>(d, result);
                break;
            }
            case 0x50:  // JNC rel
                Jump(c, !Carry(c), code[1]);
                break;
            case 0x60:  // JZ rel
                Jump(c, Acc(c) == 0, code[1]);
                break;
            case 0x70:  // JNZ rel
                Jump(c, Acc(c) != 0, code[1]);
                break;
            case 0x72:  // ORL C,bit
                SetCarry(c, Carry(c) || c.ReadBit(code[1]));
                break;
            case 0x73:  // JMP @A+DPTR
                c.nextPc = static_cast<uint16_t>(c.Dptr() + Acc(c));
                break;
            case 0x74:  // MOV A,#data
                Acc(c) = code[1];
                break;
            case 0x75:  // MOV direct,#data
                c.template WriteDirect<kFast>(code[1], code[2]);
                break;
            case 0x80:  // SJMP rel
                Jump(c, true, code[1]);
                break;
            case 0x82:  // ANL C,bit
                SetCarry(c, Carry(c) && c.ReadBit(code[1]));
                break;
            case 0x83:  // MOVC A,@A+PC
                Acc(c) = c.CodeByte(c.pc + 1 + Acc(c));
                break;
            case 0x84: {  // DIV AB
                const uint8_t a = Acc(c);
                const uint8_t b = c.sfr[C::kB];
                uint8_t psw = c.sfr[C::kPsw] & ~(C::kCY | C::kOV);
                if (b == 0) {
                    psw |= C::kOV;
                } else {
                    Acc(c) = static_cast<uint8_t>(a / b);
                    c.sfr[C::kB] = static_cast<uint8_t>(a % b);
                }
                c.sfr[C::kPsw] = psw;
                break;
            }
            case 0x85: {  // MOV direct,direct: source first, destination second
                const uint8_t value = c.ReadDirect(code[1]);
                c.template WriteDirect<kFast>(code[2], value);
                break;
            }
            case 0x90:  // MOV DPTR,#data16
                c.SetDptr(OperandWord(code));
                break;
            case 0x92:  // MOV bit,C
                c.template WriteBit<kFast>(code[1], Carry(c));
                break;
            case 0x93:  // MOVC A,@A+DPTR
                Acc(c) = c.CodeByte(static_cast<uint16_t>(c.Dptr() + Acc(c)));
                break;
            case 0xA0:  // ORL C,/bit
                SetCarry(c, Carry(c) || !c.ReadBit(code[1]));
                break;
            case 0xA2:  // MOV C,bit
                SetCarry(c, c.ReadBit(code[1]));
                break;
            case 0xA3:  // INC DPTR
                c.SetDptr(static_cast<uint16_t>(c.Dptr() + 1));
                break;
            case 0xA4: {  // MUL AB
                const unsigned product = Acc(c) * c.sfr[C::kB];
                Acc(c) = static_cast<uint8_t>(product);
                c.sfr[C::kB] = static_cast<uint8_t>(product >> 8);
                uint8_t psw = c.sfr[C::kPsw] & ~(C::kCY | C::kOV);
                if (product > 0xFF) psw |= C::kOV;
                c.sfr[C::kPsw] = psw;
                break;
            }
            case 0xA5:  // undefined
                C::InvalidOpcode(c);
                break;
            case 0xB0:  // ANL C,/bit
                SetCarry(c, Carry(c) && !c.ReadBit(code[1]));
                break;
            case 0xB2: {  // CPL bit
                const uint8_t bit = code[1];
                c.template WriteBit<kFast>(bit, !c.ReadBit(bit));
                break;
            }
            case 0xB3:  // CPL C
                c.sfr[C::kPsw] ^= C::kCY;
                break;
            case 0xB4:  // CJNE A,#data,rel
            case 0xB5: {  // CJNE A,direct,rel
                const uint8_t operand = OP == 0xB4 ? code[1]
                                                   : c.ReadDirect(code[1]);
                const uint8_t a = Acc(c);
                SetCarry(c, a < operand);
                Jump(c, a != operand, code[2]);
                break;
            }
            case 0xC0: {  // PUSH direct: SP is raised before the operand is read
                const uint8_t d = code[1];
                const uint8_t sp = static_cast<uint8_t>(c.sfr[C::kSp] + 1);
                c.sfr[C::kSp] = sp;
                c.template WriteRam<kFast>(sp, c.ReadDirect(d));
                c.NoteHighestSp(sp);
                break;
            }
            case 0xC2:  // CLR bit
                c.template WriteBit<kFast>(code[1], false);
                break;
            case 0xC3:  // CLR C
                SetCarry(c, false);
                break;
            case 0xC4: {  // SWAP A
                const uint8_t a = Acc(c);
                Acc(c) = static_cast<uint8_t>((a << 4) | (a >> 4));
                break;
            }
            case 0xC5: {  // XCH A,direct
                const uint8_t d = code[1];
                const uint8_t value = c.ReadDirect(d);
                c.template WriteDirect<kFast>(d, Acc(c));
                Acc(c) = value;
                break;
            }
            case 0xD0: {  // POP direct: the popped value is stored after SP moved
                const uint8_t d = code[1];
                c.template WriteDirect<kFast>(d, c.Pop());
                c.NoteLowestSp();
                break;
            }
            case 0xD2:  // SETB bit
                c.template WriteBit<kFast>(code[1], true);
                break;
            case 0xD3:  // SETB C
                SetCarry(c, true);
                break;
            case 0xD4:  // DA A
                DecimalAdjust(c);
                break;
            case 0xD5: {  // DJNZ direct,rel
                const uint8_t d = code[1];
                const uint8_t rel = code[2];
                const uint8_t value = static_cast<uint8_t>(c.ReadDirect(d) - 1);
                c.template WriteDirect<kFast>(d, value);
                Jump(c, value != 0, rel);
                break;
            }
            case 0xE0:  // MOVX A,@DPTR
                Acc(c) = c.ReadExternal(c.Dptr());
                break;
            case 0xE2:  // MOVX A,@Ri
            case 0xE3:
                Acc(c) = c.ReadExternal(c.template R<kFast>(OP & 1));
                break;
            case 0xE4:  // CLR A
                Acc(c) = 0;
                break;
            case 0xF0:  // MOVX @DPTR,A
                c.WriteExternal(c.Dptr(), Acc(c));
                break;
            case 0xF2:  // MOVX @Ri,A
            case 0xF3:
                c.WriteExternal(c.template R<kFast>(OP & 1), Acc(c));
                break;
            case 0xF4:  // CPL A
                Acc(c) = static_cast<uint8_t>(~Acc(c));
                break;
            case 0xF5:  // MOV direct,A
                c.template WriteDirect<kFast>(code[1], Acc(c));
                break;
            default:
                static_assert(OP >= 0 && OP < 256);
                break;
        }
    }
}

// True for the opcodes whose handlers may replace the next PC (jumps, calls, returns).
constexpr bool ChangesFlow(int op) {
    if ((op & 0x0F) == 1) return true;  // AJMP, ACALL
    switch (op) {
        case 0x02: case 0x10: case 0x12: case 0x20: case 0x22: case 0x30: case 0x32: case 0x40:
        case 0x50: case 0x60: case 0x70: case 0x73: case 0x80: case 0xD5:
            return true;
        default:
            return (op >= 0xB4 && op <= 0xBF) || (op >= 0xD8 && op <= 0xDF);
    }
}

// True for the opcodes of the core that neither change A or PSW nor read a direct, bit or SFR
// operand (where PSW could be read): after them the parity flag needs no update, since every
// other way in which A changes updates it (the other instructions, the emulated ROM routines, the
// view's SFR writes). Jumps, calls and returns, register and @Ri moves, CJNE (which sets only
// CY), DJNZ Rn and the carry and DPTR instructions.
constexpr bool KeepsParity(int op) {
    const int low = op & 0x0F;
    if (low == 1) return true;                                        // AJMP, ACALL
    if (op >= 0x06 && op <= 0x0F) return true;                        // INC @Ri, INC Rn
    if (op >= 0x16 && op <= 0x1F) return true;                        // DEC @Ri, DEC Rn
    if (op >= 0x76 && op <= 0x7F) return true;                        // MOV @Ri/Rn,#data
    if (op == 0xB4 || (op >= 0xB6 && op <= 0xBF)) return true;        // CJNE but A,direct
    if (op >= 0xD8 && op <= 0xDF) return true;                        // DJNZ Rn
    if (op >= 0xF6 && op <= 0xFF) return true;                        // MOV @Ri/Rn,A
    switch (op) {
        case 0x00: case 0x02: case 0x12: case 0x22: case 0x40: case 0x50: case 0x60: case 0x70:
        case 0x73: case 0x80: case 0x90: case 0xA3: case 0xB3: case 0xC3: case 0xD3:
            return true;
        default:
            return false;
    }
}

// Runs Family::Execute<op> for a run-time opcode through one switch, the families' decode, and
// returns the next PC: `next` (the address behind the instruction, also in c.nextPc) unless the
// opcode may jump. Keeping the sequential case in a register shortens the chain from one
// instruction's PC to the next. `code` points at the instruction's bytes.
template <typename Family>
inline uint32_t Dispatch(uint8_t op, C& c, uint32_t next, const uint8_t* code) {
    switch (op) {
#define VQ_OP1(n)                                      \
    case (n):                                          \
        Family::template Execute<(n)>(c, code);        \
        return ChangesFlow(n) ? c.nextPc : next;
#define VQ_OP4(n) VQ_OP1(n) VQ_OP1((n) + 1) VQ_OP1((n) + 2) VQ_OP1((n) + 3)
#define VQ_OP16(n) VQ_OP4(n) VQ_OP4((n) + 4) VQ_OP4((n) + 8) VQ_OP4((n) + 12)
#define VQ_OP64(n) VQ_OP16(n) VQ_OP16((n) + 16) VQ_OP16((n) + 32) VQ_OP16((n) + 48)
        VQ_OP64(0) VQ_OP64(64) VQ_OP64(128) VQ_OP64(192)
#undef VQ_OP64
#undef VQ_OP16
#undef VQ_OP4
#undef VQ_OP1
    }
    return next;
}

// A family's whole step for each opcode, in a table indexed by the opcode: Family::Run<op>(chip,
// at, code) executes the instruction at `at`, whose bytes `code` points at, and returns the next
// PC. Each entry is its own small function, so that it saves only the registers that it uses and
// its length and cycle count are constants; the table jump is the step's one indirect branch.
template <typename Chip>
using StepHandler = uint32_t (*)(Chip&, uint32_t, const uint8_t*);

template <typename Family, typename Chip, size_t... N>
constexpr std::array<StepHandler<Chip>, 256> MakeStepTable(std::index_sequence<N...>) {
    return {&Family::template Run<static_cast<int>(N)>...};
}

// Whether a family's table of fast steps holds them. Sanitizer builds (VQ_SANITIZED) put the
// ordinary steps there instead, which give the same results under the fast steps' conditions:
// the chip files then compile one table of steps, not two.
#ifdef VQ_SANITIZED
inline constexpr bool kFastStepTables = false;
#else
inline constexpr bool kFastStepTables = true;
#endif

template <typename Family, typename Chip>
inline constexpr std::array<StepHandler<Chip>, 256> kStepTable =
    MakeStepTable<Family, Chip>(std::make_index_sequence<256>{});

}  // namespace cardsim::chip8051
