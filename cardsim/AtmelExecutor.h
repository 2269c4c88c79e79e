// The AT90SC3232C's executor: the flag helpers and each instruction's rules, inlined into the
// chip's step. AtmelChip.h declares what it defines and includes it at its end, since Step is
// inlined wherever it is called; include AtmelChip.h, not this file.
#pragma once

#include "cardsim/AtmelChip.h"

namespace cardsim {

// ---- The executor, inlined into Step ------------------------------------------------------------

// The flag helpers compute every flag without branches and are inlined into the executor.
#define VQ_AVR_INLINE [[gnu::always_inline]] inline
// Each instruction's code: inlined into the step's switch, or a function of its own in sanitizer
// builds (see Step).
#ifdef VQ_SANITIZED
#define VQ_AVR_INSTRUCTION [[gnu::noinline]]
#else
#define VQ_AVR_INSTRUCTION VQ_AVR_INLINE
#endif

namespace avr {

// SREG from I and T of `kept` and the single flags (each 0 or 1); S := N XOR V.
constexpr uint8_t Flags(uint8_t kept, unsigned h, unsigned v, unsigned n, unsigned z, unsigned c) {
    return static_cast<uint8_t>(kept | (h << 5) | ((n ^ v) << 4) | (v << 3) | (n << 2) | (z << 1) | c);
}

// N, Z and S (as N, for V clear) of every result; an overflow is XORed in as V and S together.
inline constexpr std::array<uint8_t, 256> kResultFlags = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = static_cast<uint8_t>((v == 0 ? AtmelChip::kZ : 0) |
                                    (v & 0x80 ? AtmelChip::kN | AtmelChip::kS : 0));
    return t;
}();

// H, V (with S) and C of a sum or difference, from bits 4-8 of x = a ^ b ^ (a +- b +- carry):
// bit 4 of x is the carry (borrow) into bit 4, bit 8 the carry (borrow) out of bit 7, and bit 7
// the carry (borrow) into bit 7, so V is bit 7 XOR bit 8. x lies from -256 (a borrow) to 511;
// entry FlagTables::kWide + x.
inline constexpr std::array<uint8_t, 768> kCarryFlags = [] {
    std::array<uint8_t, 768> t{};
    for (int i = 0; i < 768; ++i) {
        const unsigned j = static_cast<unsigned>(i - FlagTables::kWide) >> 4;
        t[i] = static_cast<uint8_t>((j & 0x01 ? AtmelChip::kH : 0) |
                                    (((j >> 3) ^ (j >> 4)) & 1 ? AtmelChip::kV | AtmelChip::kS : 0) |
                                    (j & 0x10 ? AtmelChip::kC : 0));
    }
    return t;
}();

// kResultFlags of the low byte of a sum or difference from -256 to 511: entry FlagTables::kWide
// plus the value.
inline constexpr std::array<uint8_t, 768> kSumFlags = [] {
    std::array<uint8_t, 768> t{};
    for (int i = 0; i < 768; ++i) t[i] = kResultFlags[static_cast<unsigned>(i - FlagTables::kWide) & 0xFF];
    return t;
}();

// `v` unchanged, but unknown to the optimiser: with operands that it knows to be bytes, GCC
// computes the stored byte of an addition or subtraction by a second, 8-bit operation beside the
// wide one that the flags use, and zero-extends the operands' XOR again. No host instruction.
template <typename T>
VQ_AVR_INLINE T Opaque(T v) {
    asm("" : "+r"(v));
    return v;
}

// a + b + carry with H, S, V, N, Z, C; `it` holds SREG's I and T bits. In host-word arithmetic,
// whose values index the tables directly.
VQ_AVR_INLINE uint8_t Add(const FlagTables& t, uint8_t& sreg, uint8_t it, unsigned a, unsigned b,
                          unsigned carry) {
    const auto x = Opaque(static_cast<intptr_t>(a)), y = static_cast<intptr_t>(b);
    const intptr_t sum = x + y + carry;
    sreg = static_cast<uint8_t>(it | (t.sum[FlagTables::kWide + sum] ^ t.carry[FlagTables::kWide + (x ^ y ^ sum)]));
    return static_cast<uint8_t>(sum);
}

// a - b - carry with H, S, V, N, Z, C; `it` holds SREG's I and T bits. With keepZero (SBC, SBCI,
// CPC) Z is only ever cleared.
VQ_AVR_INLINE uint8_t Subtract(const FlagTables& t, uint8_t& sreg, uint8_t it, unsigned a, unsigned b,
                               unsigned carry, bool keepZero) {
    const auto x = Opaque(static_cast<intptr_t>(a)), y = static_cast<intptr_t>(b);
    const intptr_t difference = x - y - static_cast<intptr_t>(carry);
    unsigned flags = t.sum[FlagTables::kWide + difference] ^ t.carry[FlagTables::kWide + (x ^ y ^ difference)];
    if (keepZero) flags &= sreg | ~unsigned{AtmelChip::kZ};
    sreg = static_cast<uint8_t>(it | flags);
    return static_cast<uint8_t>(difference);
}

// AND, OR, EOR and their immediates: V cleared, N, Z, S; H and C kept.
VQ_AVR_INLINE uint8_t Logic(const FlagTables& t, uint8_t& sreg, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH | AtmelChip::kC)) |
                                t.result[result]);
    return static_cast<uint8_t>(result);
}

// S, V, N, Z and C of LSR, ASR and ROR (FlagTables::shift), each from its operand (and ROR's
// carry): C from bit 0 of the operand, V := N XOR C, so S = C.
inline constexpr std::array<uint8_t, 1024> kShiftFlags = [] {
    std::array<uint8_t, 1024> t{};
    for (unsigned j = 0; j < 1024; ++j) {
        const unsigned operand = j & 0xFF, form = j >> 8;
        const unsigned high = form == 1 ? operand & 0x80 : form == 3 ? 0x80 : 0;
        const unsigned result = (operand >> 1) | high;
        const unsigned c = operand & 1, n = result >> 7;
        t[j] = static_cast<uint8_t>((c ? AtmelChip::kC | AtmelChip::kS : 0) | (n ^ c ? AtmelChip::kV : 0) |
                                    (n ? AtmelChip::kN : 0) | (result == 0 ? AtmelChip::kZ : 0));
    }
    return t;
}();

// ASR, LSR and ROR: the flags from the operand's entry `index` of the shift table; returns `result`.
VQ_AVR_INLINE uint8_t Shift(const FlagTables& t, uint8_t& sreg, unsigned index, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH)) | t.shift[index]);
    return static_cast<uint8_t>(result);
}

// S, V, N and Z of INC (from FlagTables::kInc) and DEC (from kDec), indexed by the operand: V on
// the step over the sign boundary.
inline constexpr std::array<uint8_t, 512> kStepFlags = [] {
    std::array<uint8_t, 512> t{};
    for (unsigned j = 0; j < 512; ++j) {
        const bool inc = j < FlagTables::kDec;
        const unsigned result = (inc ? j + 1 : j - 1) & 0xFF;
        t[j] = static_cast<uint8_t>(kResultFlags[result] ^
                                    (result == (inc ? 0x80u : 0x7Fu) ? AtmelChip::kV | AtmelChip::kS : 0));
    }
    return t;
}();

// INC and DEC: the flags from the operand's entry `index` of the step table; H and C kept.
VQ_AVR_INLINE uint8_t IncDec(const FlagTables& t, uint8_t& sreg, unsigned index, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH | AtmelChip::kC)) |
                                t.step[index]);
    return static_cast<uint8_t>(result);
}

// V, N, S and C of ADIW (from FlagTables::kAdiw) and SBIW (from kSbiw), indexed by bit 15 of the
// pair before (times 2) and after.
inline constexpr std::array<uint8_t, 8> kWordFlags = [] {
    std::array<uint8_t, 8> t{};
    for (unsigned j = 0; j < 8; ++j) {
        const bool add = j < FlagTables::kSbiw;
        const unsigned high = (j >> 1) & 1, result15 = j & 1;
        const unsigned rose = (high ^ 1) & result15, fell = high & (result15 ^ 1);
        t[j] = Flags(0, 0, add ? rose : fell, result15, 0, add ? fell : rose);
    }
    return t;
}();

inline constexpr FlagTables kFlagTables{kResultFlags, kSumFlags, kCarryFlags, kShiftFlags, kStepFlags, kWordFlags};

// The pointer forms of LD, LDD, ST and STD: the pointer's low register (0 for the other
// instructions), its change (+1 post-increment, -1 pre-decrement) and whether q is added.
struct Indirect {
    unsigned low = 0;
    int change = 0;
    bool displaced = false;
    bool load = false;
};

constexpr Indirect IndirectOf(AvrOp op) {
    switch (op) {
        case AvrOp::LddZ: return {30, 0, true, true};
        case AvrOp::LddY: return {28, 0, true, true};
        case AvrOp::StdZ: return {30, 0, true, false};
        case AvrOp::StdY: return {28, 0, true, false};
        case AvrOp::LdZInc: return {30, 1, false, true};
        case AvrOp::LdZDec: return {30, -1, false, true};
        case AvrOp::LdYInc: return {28, 1, false, true};
        case AvrOp::LdYDec: return {28, -1, false, true};
        case AvrOp::LdX: return {26, 0, false, true};
        case AvrOp::LdXInc: return {26, 1, false, true};
        case AvrOp::LdXDec: return {26, -1, false, true};
        case AvrOp::StZInc: return {30, 1, false, false};
        case AvrOp::StZDec: return {30, -1, false, false};
        case AvrOp::StYInc: return {28, 1, false, false};
        case AvrOp::StYDec: return {28, -1, false, false};
        case AvrOp::StX: return {26, 0, false, false};
        case AvrOp::StXInc: return {26, 1, false, false};
        case AvrOp::StXDec: return {26, -1, false, false};
        default: return {};
    }
}

}  // namespace avr

// An LD below 0x60 goes through the read rule; from 0x60 up it reads the byte directly.
VQ_AVR_INLINE uint8_t AtmelChip::LoadIndirect(uint16_t a) {
    if (a < kIoEnd) return ReadData(a);
    if (a >= kDataSize) Fail(cardcomm::esInvalidRead);
    return Data()[a];
}

// The read and write rules with the SRAM answered in place: it is neither guarded on reading nor
// subject to anything on writing but I/O 0x1C bit 2.
VQ_AVR_INLINE uint8_t AtmelChip::Load(uint32_t a) {
    if (a - kSramStart < kSramEnd - kSramStart) return Data()[a];
    return ReadData(a);
}

VQ_AVR_INLINE void AtmelChip::Store(uint32_t a, uint8_t v) {
    uint8_t* const d = Data();
    if (a - kSramStart < kSramEnd - kSramStart && !(d[kEepromControl] & 0x04)) {
        d[a] = v;
        if (watching_) [[unlikely]]
            NoteWrite(machine::AddressSpace::Data, a);
        return;
    }
    WriteData(a, v);
}

// ---- Stack ----------------------------------------------------------------------------------------
// PUSH writes at SP and then decrements it; POP increments and then reads. Bytes go directly to
// the data space, which ends at 0xA000.

template <bool watched>
VQ_AVR_INLINE void AtmelChip::Push(uint8_t value) {
    uint8_t* const d = Data();
    const size_t sp = Word(d + kSpl);  // a host word: it indexes the data space as it is
    if (sp - kIoEnd >= kDataSize - kIoEnd) [[unlikely]]
        return PushChecked<watched>(static_cast<uint16_t>(sp), value);
    if constexpr (watched) NoteWrite(machine::AddressSpace::Data, static_cast<uint32_t>(sp));
    d[sp] = value;
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 1));
}

// PUSH with SP on a register or an I/O register, where it may write SREG, or beyond the data
// space.
template <bool watched>
[[gnu::noinline]] void AtmelChip::PushChecked(uint16_t sp, uint8_t value) {
    uint8_t* const d = Data();
    if (sp >= kDataSize) Fail(cardcomm::esInvalidWrite);
    if constexpr (watched) NoteWrite(machine::AddressSpace::Data, sp);
    d[sp] = value;
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 1));
    sregIt_ = d[kSreg] & (kI | kT);
}

VQ_AVR_INLINE uint8_t AtmelChip::Pop() {
    uint8_t* const d = Data();
    const size_t at = Word(d + kSpl) + size_t{1};
    if (at >= kDataSize) Fail(cardcomm::esInvalidRead);
    SetWord(d + kSpl, static_cast<uint16_t>(at));
    return d[at];
}

// A return address is a word address, its high byte at the lower address: written and read
// as one 16-bit big-endian word, so that RET's read forwards from CALL's single store.
namespace avr {
VQ_AVR_INLINE uint16_t BigEndianWord(const uint8_t* at) {
    uint16_t v;
    std::memcpy(&v, at, 2);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    return v;
}
VQ_AVR_INLINE void SetBigEndianWord(uint8_t* at, uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap16(v);
    std::memcpy(at, &v, 2);
}
}  // namespace avr

template <bool watched>
VQ_AVR_INLINE void AtmelChip::PushReturn(uint32_t byteAddress) {
    uint8_t* const d = Data();
    const size_t sp = Word(d + kSpl);
    const uint32_t word = byteAddress >> 1;
    if (sp - (kIoEnd + 1u) >= kDataSize - (kIoEnd + 1u)) [[unlikely]]
        return PushReturnChecked<watched>(static_cast<uint16_t>(sp), word);
    if constexpr (watched) NoteWrite(machine::AddressSpace::Data, static_cast<uint32_t>(sp - 1), 2);
    avr::SetBigEndianWord(d + sp - 1, static_cast<uint16_t>(word));
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 2));
}

// A return address pushed with SP on the registers or the I/O registers, where it may write SREG,
// or beyond the data space.
template <bool watched>
[[gnu::noinline]] void AtmelChip::PushReturnChecked(uint16_t sp, uint32_t word) {
    uint8_t* const d = Data();
    if (sp >= kDataSize || sp == 0) Fail(cardcomm::esInvalidWrite);
    if constexpr (watched) NoteWrite(machine::AddressSpace::Data, sp - 1u, 2);
    d[sp] = static_cast<uint8_t>(word);
    d[sp - 1] = static_cast<uint8_t>(word >> 8);
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 2));
    sregIt_ = d[kSreg] & (kI | kT);
}

VQ_AVR_INLINE uint32_t AtmelChip::PopReturn() {
    uint8_t* const d = Data();
    const size_t at = Word(d + kSpl) + size_t{1};
    if (at + 1 >= kDataSize) Fail(cardcomm::esInvalidRead);
    SetWord(d + kSpl, static_cast<uint16_t>(at + 1));
    return avr::BigEndianWord(d + at) * 2u;
}

// The size in bytes of what a skip at `at` steps over (2 or 4) after adding its cycles.
VQ_AVR_INLINE uint32_t AtmelChip::Skip(uint32_t at) {
    const auto next = static_cast<uint16_t>(memory_[at + 2] | (memory_[at + 3] << 8));
    const bool twoWords = avr::IsTwoWord(next);
    cycleCount += twoWords ? 2 : 1;
    return twoWords ? 4 : 2;
}

// The general way of the pointer forms, kept out of their hot path, whose register saving it
// would otherwise cost every access.
template <avr::AvrOp op, bool watched>
[[gnu::noinline]] uint32_t AtmelChip::RunGeneral(uint16_t word, avr::AvrWord fields, uint32_t at) {
    return Rules<op, watched>(Operands<op>(word, fields), at);
}

// The operands of `word` as instruction op: the register, immediate and bit fields and the
// offsets of the relative jumps, calls and branches from its AvrWord, the cycles from the row.
template <avr::AvrOp op>
VQ_AVR_INLINE avr::AvrDecoded AtmelChip::Operands(uint16_t word, avr::AvrWord fields) {
    avr::AvrDecoded e = avr::DecodeOperands(op, word);
    e.d = fields.d;
    e.r = fields.r;
    if constexpr (op == avr::AvrOp::Brbs || op == avr::AvrOp::Brbc) e.offset = fields.branch;
    if constexpr (avr::InstructionOf(op).operands == avr::AvrOperands::Relative12) e.offset = fields.Jump();
    return e;
}

// Executes `word` at `at` as instruction op; returns the next PC.
template <avr::AvrOp op, bool watched>
VQ_AVR_INSTRUCTION uint32_t AtmelChip::Run(uint16_t word, avr::AvrWord fields, uint32_t at) {
    constexpr avr::Indirect form = avr::IndirectOf(op);
    if constexpr (form.low != 0) {
        // Most pointer accesses reach the SRAM (a load from 0x60 up anything), where no rule
        // applies: they are done here, and only the others take the general way.
        // In host words: the address indexes the data space with no further extension.
        uint8_t* const r = Data();
        const size_t p = Word(r + form.low);
        const size_t address = form.change < 0 ? (p - 1) & 0xFFFF : form.displaced ? p + fields.r : p;
        bool direct;
        if constexpr (!form.load)
            direct = address - kSramStart < kSramEnd - kSramStart && !(r[kEepromControl] & 0x04);
        else if constexpr (form.displaced)
            direct = address - kSramStart < kSramEnd - kSramStart;
        else
            direct = address - 0x60 < kDataSize - 0x60;
        if (!direct) [[unlikely]] return RunGeneral<op, watched>(word, fields, at);
        const uint8_t value = form.load ? r[address] : r[fields.d];
        if constexpr (!form.load) {
            if constexpr (watched) NoteWrite(machine::AddressSpace::Data, static_cast<uint32_t>(address));
            r[address] = value;
        }
        if constexpr (form.change != 0)
            SetWord(r + form.low, static_cast<uint16_t>(form.change > 0 ? p + 1 : address));
        if constexpr (form.load) r[fields.d] = value;
        cycleCount += avr::InstructionOf(op).cycles;
        return at + 2;
    }
    if constexpr (op == avr::AvrOp::Push || op == avr::AvrOp::Pop) {
        // A stack in the SRAM, as nearly always: Push and Pop below need no checked way, which
        // would otherwise join this one before its end.
        const size_t sp = Word(Data() + kSpl);
        const bool inSram = op == avr::AvrOp::Push ? sp - kIoEnd < kDataSize - kIoEnd : sp + 1 < kDataSize;
        if (!inSram) [[unlikely]] return RunGeneral<op, watched>(word, fields, at);
    }
    return Rules<op, watched>(Operands<op>(word, fields), at);
}

// The instruction with the chip's rules, for every row.
template <avr::AvrOp op, bool watched>
VQ_AVR_INLINE uint32_t AtmelChip::Rules(const avr::AvrDecoded& e, uint32_t at) {
    // Locals for what the byte stores below could otherwise make the compiler read again.
    uint8_t* const r = Data();
    uint8_t& sreg = r[kSreg];
    const avr::FlagTables& t = flags_;
    const uint8_t it = sregIt_;
    // SREG written whole, with its I or T bit possibly changed.
    auto setSreg = [&](unsigned v) {
        sreg = static_cast<uint8_t>(v);
        sregIt_ = static_cast<uint8_t>(v & (kI | kT));
    };
    const unsigned d = e.d, rr = e.r;
    const auto k = static_cast<uint8_t>(e.r);
    const unsigned carry = sreg & kC;
    uint32_t next = at + 2;
    auto pointer = [r](unsigned low) { return Word(r + low); };
    auto setPointer = [r](unsigned low, uint16_t v) { SetWord(r + low, v); };
    // The second word of JMP, CALL, LDS and STS, read at execution so that a write to it counts;
    // in the last word of the EEPROM there is none.
    auto secondWord = [this, at] {
        if (at + 2 >= kMemorySize) Fail(cardcomm::esInvalidPC);
        return static_cast<uint16_t>(memory_[at + 2] | (memory_[at + 3] << 8));
    };
    // LD with post-increment (+1) or pre-decrement (-1) of the pointer at `low`.
    auto load = [&](unsigned low, int change) {
        const uint16_t p = pointer(low);
        const auto from = static_cast<uint16_t>(change < 0 ? p - 1 : p);
        const uint8_t value = LoadIndirect(from);
        setPointer(low, static_cast<uint16_t>(change > 0 ? p + 1 : from));
        r[d] = value;
    };
    auto store = [&](unsigned low, int change) {
        const uint16_t p = pointer(low);
        const auto to = static_cast<uint16_t>(change < 0 ? p - 1 : p);
        Store(to, r[d]);
        setPointer(low, static_cast<uint16_t>(change > 0 ? p + 1 : to));
    };

    switch (op) {
        case avr::AvrOp::Nop: break;
        case avr::AvrOp::Cpc: avr::Subtract(t, sreg, it, r[d], r[rr], carry, true); break;
        case avr::AvrOp::Sbc: r[d] = avr::Subtract(t, sreg, it, r[d], r[rr], carry, true); break;
        case avr::AvrOp::Add: r[d] = avr::Add(t, sreg, it, r[d], r[rr], 0); break;
        case avr::AvrOp::Cpse: if (r[d] == r[rr]) next += Skip(at); break;
        case avr::AvrOp::Cp: avr::Subtract(t, sreg, it, r[d], r[rr], 0, false); break;
        case avr::AvrOp::Sub: r[d] = avr::Subtract(t, sreg, it, r[d], r[rr], 0, false); break;
        case avr::AvrOp::Adc: r[d] = avr::Add(t, sreg, it, r[d], r[rr], carry); break;
        case avr::AvrOp::And: r[d] = avr::Logic(t, sreg, r[d] & r[rr]); break;
        case avr::AvrOp::Eor: r[d] = avr::Logic(t, sreg, r[d] ^ r[rr]); break;
        case avr::AvrOp::Or: r[d] = avr::Logic(t, sreg, r[d] | r[rr]); break;
        case avr::AvrOp::Mov: r[d] = r[rr]; break;
        case avr::AvrOp::Cpi: avr::Subtract(t, sreg, it, r[d], k, 0, false); break;
        case avr::AvrOp::Sbci: r[d] = avr::Subtract(t, sreg, it, r[d], k, carry, true); break;
        case avr::AvrOp::Subi: r[d] = avr::Subtract(t, sreg, it, r[d], k, 0, false); break;
        case avr::AvrOp::Ori: r[d] = avr::Logic(t, sreg, r[d] | k); break;
        case avr::AvrOp::Andi: r[d] = avr::Logic(t, sreg, avr::Opaque(unsigned{r[d]}) & k); break;
        case avr::AvrOp::Ldi: r[d] = k; break;
        case avr::AvrOp::LddZ: r[d] = Load(pointer(30) + rr); break;
        case avr::AvrOp::LddY: r[d] = Load(pointer(28) + rr); break;
        case avr::AvrOp::StdZ: Store(pointer(30) + rr, r[d]); break;
        case avr::AvrOp::StdY: Store(pointer(28) + rr, r[d]); break;
        case avr::AvrOp::Lds: r[d] = ReadData(secondWord()); next = at + 4; break;
        case avr::AvrOp::Sts: WriteData(secondWord(), r[d]); next = at + 4; break;
        case avr::AvrOp::LdZInc: load(30, 1); break;
        case avr::AvrOp::LdZDec: load(30, -1); break;
        case avr::AvrOp::LdYInc: load(28, 1); break;
        case avr::AvrOp::LdYDec: load(28, -1); break;
        case avr::AvrOp::LdX: load(26, 0); break;
        case avr::AvrOp::LdXInc: load(26, 1); break;
        case avr::AvrOp::LdXDec: load(26, -1); break;
        case avr::AvrOp::StZInc: store(30, 1); break;
        case avr::AvrOp::StZDec: store(30, -1); break;
        case avr::AvrOp::StYInc: store(28, 1); break;
        case avr::AvrOp::StYDec: store(28, -1); break;
        case avr::AvrOp::StX: store(26, 0); break;
        case avr::AvrOp::StXInc: store(26, 1); break;
        case avr::AvrOp::StXDec: store(26, -1); break;
        case avr::AvrOp::Pop: r[d] = Pop(); break;
        case avr::AvrOp::Push: Push<watched>(r[d]); break;
        case avr::AvrOp::Com: {
            const auto v = static_cast<uint8_t>(~r[d]);
            r[d] = v;
            sreg = static_cast<uint8_t>((sreg & (kI | kT | kH)) | t.result[v] | kC);
            break;
        }
        case avr::AvrOp::Neg: r[d] = avr::Subtract(t, sreg, it, 0, r[d], 0, false); break;
        case avr::AvrOp::Swap: r[d] = static_cast<uint8_t>((r[d] << 4) | (r[d] >> 4)); break;
        case avr::AvrOp::Inc: r[d] = avr::IncDec(t, sreg, t.kInc + r[d], r[d] + 1); break;
        case avr::AvrOp::Dec: r[d] = avr::IncDec(t, sreg, t.kDec + r[d], r[d] - 1); break;
        case avr::AvrOp::Asr: r[d] = avr::Shift(t, sreg, t.kAsr + r[d], (r[d] >> 1) | (r[d] & 0x80)); break;
        case avr::AvrOp::Lsr: r[d] = avr::Shift(t, sreg, t.kLsr + r[d], r[d] >> 1); break;
        case avr::AvrOp::Ror: r[d] = avr::Shift(t, sreg, t.kRor + (carry << 8) + r[d], (r[d] >> 1) | (carry << 7)); break;
        case avr::AvrOp::Bset: setSreg(sreg | k); break;
        case avr::AvrOp::Bclr: setSreg(sreg & ~unsigned{k}); break;
        case avr::AvrOp::Ijmp: next = pointer(30) * 2u; break;
        case avr::AvrOp::Jmp: next = secondWord() * 2u; break;
        case avr::AvrOp::Call: {
            const uint32_t target = secondWord() * 2u;
            PushReturn<watched>(at + 4);
            next = target;
            break;
        }
        case avr::AvrOp::Ret: next = PopReturn(); break;
        case avr::AvrOp::Reti: next = PopReturn(); setSreg(sreg | kI); break;
        case avr::AvrOp::Icall: PushReturn<watched>(at + 2); next = pointer(30) * 2u; break;
        case avr::AvrOp::Sleep: next = Sleep(); break;
        case avr::AvrOp::RomC: PushReturn<watched>(at + 2); next = 0x000C * 2; break;
        case avr::AvrOp::RomE: PushReturn<watched>(at + 2); next = 0x000E * 2; break;
        case avr::AvrOp::Lpm: r[0] = memory_[pointer(30)]; break;
        case avr::AvrOp::Adiw:
        case avr::AvrOp::Sbiw: {
            const bool add = op == avr::AvrOp::Adiw;
            const unsigned before = pointer(d);
            const unsigned after = (add ? before + k : before - k) & 0xFFFF;
            setPointer(d, static_cast<uint16_t>(after));
            const unsigned index = (add ? t.kAdiw : t.kSbiw) + ((before >> 14) & 2) + (after >> 15);
            sreg = static_cast<uint8_t>((sreg & (kI | kT | kH)) | t.word[index] | (after == 0 ? kZ : 0));
            break;
        }
        case avr::AvrOp::Cbi:
        case avr::AvrOp::Sbi: {
            const uint8_t v = ReadData(d);
            WriteData(d, static_cast<uint8_t>(op == avr::AvrOp::Sbi ? v | k : v & ~k));
            break;
        }
        case avr::AvrOp::Sbic: if (!(ReadData(d) & k)) next += Skip(at); break;
        case avr::AvrOp::Sbis: if (ReadData(d) & k) next += Skip(at); break;
        case avr::AvrOp::In: r[d] = ReadData(rr); break;
        case avr::AvrOp::Out: WriteData(rr, r[d]); break;
        case avr::AvrOp::Rjmp: next = static_cast<uint32_t>(at + 2 + e.offset); break;
        case avr::AvrOp::Rcall: PushReturn<watched>(at + 2); next = static_cast<uint32_t>(at + 2 + e.offset); break;
        // A taken branch returns at once, so that each way adds its cycles on its own.
        case avr::AvrOp::Brbs:
            if (sreg & k) {
                cycleCount += e.cycles + 1u;
                return static_cast<uint32_t>(at + 2 + e.offset);
            }
            break;
        case avr::AvrOp::Brbc:
            if (!(sreg & k)) {
                cycleCount += e.cycles + 1u;
                return static_cast<uint32_t>(at + 2 + e.offset);
            }
            break;
        case avr::AvrOp::Bld: r[d] = static_cast<uint8_t>((sreg & kT) ? r[d] | k : r[d] & ~k); break;
        case avr::AvrOp::Bst: setSreg((r[d] & k) ? sreg | kT : sreg & ~kT); break;
        case avr::AvrOp::Sbrc: if (!(r[d] & k)) next += Skip(at); break;
        case avr::AvrOp::Sbrs: if (r[d] & k) next += Skip(at); break;
        case avr::AvrOp::Undefined: Fail(cardcomm::esBadOpcode);
    }
    cycleCount += e.cycles;
    return next;
}

// Step: inlined wherever it is called, or in sanitizer builds a function of AtmelChip.cpp, the
// file that defines VQ_AVR_STEP_HERE.
#ifndef VQ_SANITIZED
#define VQ_AVR_STEP VQ_AVR_INLINE
#elif defined(VQ_AVR_STEP_HERE)
#define VQ_AVR_STEP
#endif
#ifdef VQ_AVR_STEP
VQ_AVR_STEP uint32_t AtmelChip::Step() {
    const uint32_t at = pc;
    if (at < fastArea_) [[likely]]
        return Execute<false, 0, true>(at);
    if (const uint32_t offset = at - kEepromCode; offset < fastArea_ && !eepromHooks_[offset])
        return Execute<false, kEepromCode, true>(at);
    return StepChecked(at);
}
#undef VQ_AVR_STEP
#endif

#undef VQ_AVR_INLINE
#undef VQ_AVR_INSTRUCTION

}  // namespace cardsim
