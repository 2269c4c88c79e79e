#include "cardsim/AtmelChip.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace cardsim {
using avr::AvrOp;
using cardcomm::ExecutionException;
using cardcomm::esBadOpcode;
using cardcomm::esCCPError;
using cardcomm::esInvalidPC;
using cardcomm::esInvalidRead;
using cardcomm::esInvalidWrite;
using cardcomm::esNotImplemented;
using cardcomm::esSecurityViolation;
using cardcomm::esSleep;

namespace {

using C = AtmelChip;

// Code bytes 0-31 after construction: SBI 0x1D,0; SBI 0x1D,1; JMP 0x92F5; NOP; NOP; JMP 0x933F;
// NOP; NOP; CBI 0x0A,0; POP R0; POP R0; RETI; NOP; NOP.
constexpr uint16_t kBootStub[16] = {0x9AE8, 0x9AE9, 0x940C, 0x92F5, 0x0000, 0x0000, 0x940C, 0x933F,
                                    0x0000, 0x0000, 0x9850, 0x900F, 0x900F, 0x9518, 0x0000, 0x0000};

// The chip-identification bytes at data 0x9FC0.
constexpr uint8_t kChipId[8] = {'A', 'T', '9', '0', 'S', 'C', '3', '2'};

// Data addresses 0x20-0xFF that the read rule serves (the others raise esInvalidRead).
constexpr std::array<bool, 0x100> kReadableIo = [] {
    std::array<bool, 0x100> t{};
    for (unsigned a = 0x20; a < 0x60; ++a) t[a] = true;
    for (auto [first, last] : {std::pair{0x21u, 0x23u}, {0x2Cu, 0x3Bu}, {0x3Eu, 0x50u}, {0x54u, 0x5Cu}})
        for (unsigned a = first; a <= last; ++a) t[a] = false;
    return t;
}();

// The flag helpers compute every flag without branches and are inlined into the handlers.
#define VQ_AVR_INLINE [[gnu::always_inline]] inline
// Kept out of the handlers, so that their hot paths need no exception set-up.
#define VQ_AVR_COLD [[gnu::noinline, gnu::cold]]

VQ_AVR_COLD [[noreturn]] void Raise(int32_t state) { throw ExecutionException(state); }

// SREG from I and T of `kept` and the single flags (each 0 or 1); S := N XOR V.
VQ_AVR_INLINE uint8_t Flags(uint8_t kept, unsigned h, unsigned v, unsigned n, unsigned z, unsigned c) {
    return static_cast<uint8_t>(kept | (h << 5) | ((n ^ v) << 4) | (v << 3) | (n << 2) | (z << 1) | c);
}

// N, Z and S (as N, for V clear) of every result; an overflow is XORed in as V and S together.
constexpr std::array<uint8_t, 256> kResultFlags = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned v = 0; v < 256; ++v)
        t[v] = static_cast<uint8_t>((v == 0 ? C::kZ : 0) | (v & 0x80 ? C::kN | C::kS : 0));
    return t;
}();

// H, V (with S) and C of a sum or difference, indexed by bits 4-8 of x = a ^ b ^ (a +- b +- carry):
// bit 4 of x is the carry (borrow) into bit 4, bit 8 the carry (borrow) out of bit 7, and bit 7
// the carry (borrow) into bit 7, so V is bit 7 XOR bit 8.
constexpr std::array<uint8_t, 32> kCarryFlags = [] {
    std::array<uint8_t, 32> t{};
    for (unsigned j = 0; j < 32; ++j)
        t[j] = static_cast<uint8_t>((j & 0x01 ? C::kH : 0) | (((j >> 3) ^ (j >> 4)) & 1 ? C::kV | C::kS : 0) |
                                    (j & 0x10 ? C::kC : 0));
    return t;
}();

// V and S for an overflow in bit 7 of `bits`, nothing otherwise.
VQ_AVR_INLINE unsigned Overflow(unsigned bits) {
    bits &= 0x80;
    return (bits >> 3) | (bits >> 4);
}

// a + b + carry with H, S, V, N, Z, C.
VQ_AVR_INLINE uint8_t Add(uint8_t& sreg, unsigned a, unsigned b, unsigned carry) {
    const unsigned sum = a + b + carry;
    const unsigned result = sum & 0xFF;
    sreg = static_cast<uint8_t>((sreg & (C::kI | C::kT)) | (kResultFlags[result] ^ kCarryFlags[(a ^ b ^ sum) >> 4]));
    return static_cast<uint8_t>(result);
}

// a - b - carry with H, S, V, N, Z, C. With keepZero (SBC, SBCI, CPC) Z is only ever cleared.
VQ_AVR_INLINE uint8_t Subtract(uint8_t& sreg, unsigned a, unsigned b, unsigned carry, bool keepZero) {
    const unsigned difference = a - b - carry;
    const unsigned result = difference & 0xFF;
    unsigned flags = kResultFlags[result] ^ kCarryFlags[((a ^ b ^ difference) >> 4) & 0x1F];
    if (keepZero) flags &= sreg | ~unsigned{C::kZ};
    sreg = static_cast<uint8_t>((sreg & (C::kI | C::kT)) | flags);
    return static_cast<uint8_t>(result);
}

// AND, OR, EOR and their immediates: V cleared, N, Z, S; H and C kept.
VQ_AVR_INLINE uint8_t Logic(uint8_t& sreg, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (C::kI | C::kT | C::kH | C::kC)) | kResultFlags[result]);
    return static_cast<uint8_t>(result);
}

// ASR, LSR and ROR: C from bit 0 of the operand, V := N XOR C.
VQ_AVR_INLINE uint8_t Shift(uint8_t& sreg, unsigned operand, unsigned result) {
    const unsigned c = operand & 1;
    sreg = static_cast<uint8_t>((sreg & (C::kI | C::kT | C::kH)) |
                                (kResultFlags[result] ^ Overflow(result ^ (c << 7))) | c);
    return static_cast<uint8_t>(result);
}

// INC and DEC: V on the step over the sign boundary; H and C kept.
VQ_AVR_INLINE uint8_t IncDec(uint8_t& sreg, unsigned result, unsigned overflowAt) {
    sreg = static_cast<uint8_t>((sreg & (C::kI | C::kT | C::kH | C::kC)) |
                                (kResultFlags[result] ^ (result == overflowAt ? C::kV | C::kS : 0)));
    return static_cast<uint8_t>(result);
}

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

}  // namespace

AtmelChip::AtmelChip()
    : memory_(std::make_unique<uint8_t[]>(kMemorySize + 4)),  // 4 zero bytes: the word after
                                                                // the last one reads as NOP
      decoded_(std::make_unique<avr::AvrDecoded[]>(kDecodedWords)) {
    std::fill_n(decoded_.get(), kDecodedWords, avr::Predecode(0));
    data = memory_.get() + kDataBase;
    eepromStart = kEepromStart;
    eepromSize = kEepromSize;
    std::memset(data + kEepromStart, 0xFF, kEepromSize);
    for (unsigned i = 0; i < 16; ++i) {
        memory_[2 * i] = static_cast<uint8_t>(kBootStub[i]);
        memory_[2 * i + 1] = static_cast<uint8_t>(kBootStub[i] >> 8);
    }
    std::memcpy(data + kChipIdAddress, kChipId, sizeof kChipId);
}

void AtmelChip::Reset() {
    data[kPowerControl] = 0x80;
    data[kEepromEnable] = 2;
    CryptoClear();
    cycleCount = 0;
    pc = 0;
}

uint8_t* AtmelChip::DataPointer(uint32_t address) {
    if (address >= kDataSize) Raise(esInvalidRead);
    return data + address;
}

uint8_t* AtmelChip::CodePointer(uint32_t address) {
    if (address >= kMemorySize) Raise(esInvalidRead);
    return memory_.get() + address;
}

CardReaderInterface& AtmelChip::Reader() {
    if (readerInterface == nullptr) VQ_INTERNAL_ERROR();
    return *readerInterface;
}

// ---- Data space rules ---------------------------------------------------------------------------

uint8_t AtmelChip::ReadData(uint32_t a) {
    if (a >= kEepromStart) {
        if (a >= kDataSize) Raise(esInvalidRead);
        if (pc >= kDataBase) Raise(esSecurityViolation);
        return data[a];
    }
    if (a >= kSramEnd) Raise(esInvalidRead);
    if (a >= kCryptoLow) {
        if (a < kCryptoHigh && !(data[kCryptoStatus] & 0x40)) Raise(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            Raise(esCCPError);
        return data[a];
    }
    if (a < kIoBase) return data[a];
    if (a == kChipVersion) return 1;
    if (!kReadableIo[a]) Raise(esInvalidRead);
    return data[a];
}

void AtmelChip::WriteData(uint32_t a, uint8_t v) {
    const uint8_t control = data[kEepromControl];
    if (a < kIoBase || (a >= kCryptoLow && a < kSramEnd)) {
        if (control & 0x04) Raise(esInvalidWrite);
        if (a >= kCryptoLow && a < kCryptoHigh && !(data[kCryptoStatus] & 0x40))
            Raise(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            Raise(esCCPError);
        data[a] = v;
        return;
    }
    if (a >= kEepromStart && a < kDataSize) {
        const uint8_t enable = data[kEepromEnable];
        if ((control & 0x06) != 0x04 || (enable & 0x03) != 0x02) Raise(esInvalidWrite);
        data[a] = v;
        return;
    }
    if (a >= kDataSize) Raise(esInvalidWrite);
    uint8_t& io = data[a];
    switch (a) {
        case kPowerControl:
            io = static_cast<uint8_t>((io & 0x7C) | (v & 0x83));
            return;
        case 0x24:
        case kIo05:
            io = static_cast<uint8_t>((io & 0xE0) | (v & 0x1F));
            return;
        case 0x26:
            if ((io ^ v) & ~0x02) break;
            io = v;
            return;
        case kCryptoCommand:
            CryptoCommand(v);
            return;
        case kEepromEnable:
        case kCryptoAccepted:
            io = static_cast<uint8_t>((io & 0xFE) | (v & 0x01));
            return;
        case kEepromControl:
            WriteControl(v);
            return;
        case kProgramMode:
            if (v != 0 && v != 1 && v != 3) break;
            io = v == 3 ? 2 : v;
            return;
        case kLatchData: {
            const uint8_t mode = data[kProgramMode];
            if ((mode & 0x02) ? (control & 0xFB) != 0 : control != 0x08) break;
            io = v;
            return;
        }
        case kLatchAddress:
        case kLatchAddress + 1:
        case kSpl:
        case kSph:
        case kSreg:
            io = v;
            return;
        default:
            break;
    }
    Raise(esInvalidWrite);
}

// I/O 0x1C: a code-byte write, a transfer between I/O 0x31 and the latch buffer, or a plain store.
void AtmelChip::WriteControl(uint8_t v) {
    const uint8_t control = data[kEepromControl];
    const uint8_t index = data[kLatchAddress];
    if (v & 0x20) {
        if ((v & ~0x24) || data[kProgramMode] != 2) Raise(esInvalidWrite);
        memory_[data[kLatchAddress] | (data[kLatchAddress + 1] << 8)] = data[kLatchData];
    } else if (v & 0x40) {
        if ((control & 0x08) || index >= registerFile.size()) Raise(esInvalidWrite);
        data[kLatchData] = registerFile[index];
    } else if (v & 0x80) {
        if (!(control & 0x08) || index >= registerFile.size()) Raise(esInvalidWrite);
        registerFile[index] = data[kLatchData];
    } else {
        data[kEepromControl] = v;
    }
}

// An LD below 0x60 goes through the read rule; from 0x60 up it reads the byte directly.
VQ_AVR_INLINE uint8_t AtmelChip::LoadIndirect(uint16_t a) {
    if (a < 0x60) return ReadData(a);
    if (a >= kDataSize) Raise(esInvalidRead);
    return data[a];
}

// The read and write rules with the SRAM answered in place: it is neither guarded on reading nor
// subject to anything on writing but I/O 0x1C bit 2.
VQ_AVR_INLINE uint8_t AtmelChip::Load(uint32_t a) {
    if (a - kSramStart < kSramEnd - kSramStart) return data[a];
    return ReadData(a);
}

VQ_AVR_INLINE void AtmelChip::Store(uint32_t a, uint8_t v) {
    if (a - kSramStart < kSramEnd - kSramStart && !(data[kEepromControl] & 0x04)) {
        data[a] = v;
        return;
    }
    WriteData(a, v);
}

// ---- Stack ----------------------------------------------------------------------------------------
// PUSH writes at SP and then decrements it; POP increments and then reads. Bytes go directly to
// the data space, which ends at 0xA000.

VQ_AVR_INLINE void AtmelChip::Push(uint8_t value) {
    uint8_t* const d = data;
    const uint16_t sp = Word(d + kSpl);
    if (sp >= kDataSize) Raise(esInvalidWrite);
    d[sp] = value;
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 1));
}

VQ_AVR_INLINE uint8_t AtmelChip::Pop() {
    uint8_t* const d = data;
    const uint32_t at = Word(d + kSpl) + 1u;
    if (at >= kDataSize) Raise(esInvalidRead);
    SetWord(d + kSpl, static_cast<uint16_t>(at));
    return d[at];
}

// A return address is a word address, its high byte at the lower address.
VQ_AVR_INLINE void AtmelChip::PushReturn(uint32_t byteAddress) {
    uint8_t* const d = data;
    const uint16_t sp = Word(d + kSpl);
    if (sp >= kDataSize || sp == 0) Raise(esInvalidWrite);
    const uint32_t word = byteAddress >> 1;
    d[sp] = static_cast<uint8_t>(word);
    d[sp - 1] = static_cast<uint8_t>(word >> 8);
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 2));
}

VQ_AVR_INLINE uint32_t AtmelChip::PopReturn() {
    uint8_t* const d = data;
    const uint32_t at = Word(d + kSpl) + 1u;
    if (at + 1 >= kDataSize) Raise(esInvalidRead);
    SetWord(d + kSpl, static_cast<uint16_t>(at + 1));
    return ((d[at] << 8) | d[at + 1]) * 2u;
}

// The size in bytes of what a skip at `at` steps over (2 or 4) after adding its cycles.
VQ_AVR_INLINE uint32_t AtmelChip::Skip(uint32_t at) {
    const auto next = static_cast<uint16_t>(memory_[at + 2] | (memory_[at + 3] << 8));
    const bool twoWords = avr::IsTwoWord(next);
    cycleCount += twoWords ? 2 : 1;
    return twoWords ? 4 : 2;
}

// Returns the address of the programming routine, which it calls.
VQ_AVR_COLD uint32_t AtmelChip::Sleep() {
    const uint8_t control = data[kEepromControl];
    const bool ready = (data[kPowerControl] & 3) == 1 && (data[kIo05] & 0x10) && (Sreg() & kI);
    if (!(data[kProgramMode] & 0x02)) {
        if (!ready || (control & 3) != 1 || !(control & 0x0C) || (data[kEepromEnable] & 3) != 2)
            Raise(esSleep);
    } else if (!ready || (control & 7) != 5 || (data[kEepromEnable] & 1)) {
        Raise(esNotImplemented);
    }
    const uint32_t routine = (data[kProgramMode] & 0x02) ? 0x900A : 0x000A;
    PushReturn(pc + 2);
    data[kEepromEnable] |= 0x01;
    data[kEepromControl] = static_cast<uint8_t>(control & 0xF2);
    Sreg() &= static_cast<uint8_t>(~kI);
    cycleCount += 12500;
    return routine * 2;
}

// Executes the decoded instruction `e` at `at`; returns the next PC. One instance per instruction,
// each a small function of its own, so that the dispatch stays lean.
template <AvrOp op>
uint32_t AtmelChip::Execute(AtmelChip& chip, const avr::AvrDecoded& e, uint32_t at) {
    constexpr Indirect form = IndirectOf(op);
    if constexpr (form.low != 0) {
        // Most pointer accesses reach the SRAM (a load from 0x60 up anything), where no rule
        // applies: they are done here, and only the others take the general way, whose calls
        // would otherwise cost every access their register saving.
        uint8_t* const r = chip.data;
        const unsigned p = Word(r + form.low);
        const uint32_t address = form.change < 0 ? (p - 1) & 0xFFFF : form.displaced ? p + e.r : p;
        bool direct;
        if constexpr (!form.load)
            direct = address - kSramStart < kSramEnd - kSramStart && !(r[kEepromControl] & 0x04);
        else if constexpr (form.displaced)
            direct = address - kSramStart < kSramEnd - kSramStart;
        else
            direct = address - 0x60 < kDataSize - 0x60;
        if (!direct) [[unlikely]] return ExecuteGeneral<op>(chip, e, at);
        const uint8_t value = form.load ? r[address] : r[e.d];
        if constexpr (!form.load) r[address] = value;
        if constexpr (form.change != 0) SetWord(r + form.low, static_cast<uint16_t>(form.change > 0 ? p + 1 : address));
        if constexpr (form.load) r[e.d] = value;
        chip.cycleCount += e.cycles;
        return at + 2;
    } else {
        return chip.Run<op>(e, at);
    }
}

template <AvrOp op>
[[gnu::noinline]] uint32_t AtmelChip::ExecuteGeneral(AtmelChip& chip, const avr::AvrDecoded& e, uint32_t at) {
    return chip.Run<op>(e, at);
}

template <AvrOp op>
VQ_AVR_INLINE uint32_t AtmelChip::Run(const avr::AvrDecoded& e, uint32_t at) {
    // Locals for what the byte stores below could otherwise make the compiler read again.
    uint8_t* const r = data;
    uint8_t& sreg = r[kSreg];
    const unsigned d = e.d, rr = e.r;
    const auto k = static_cast<uint8_t>(e.r);
    const unsigned carry = sreg & kC;
    uint32_t next = at + 2;
    auto pointer = [r](unsigned low) { return Word(r + low); };
    auto setPointer = [r](unsigned low, uint16_t v) { SetWord(r + low, v); };
    // The second word of JMP, CALL, LDS and STS, read at execution so that a write to it counts;
    // in the last word of the EEPROM there is none.
    auto secondWord = [this, at] {
        if (at + 2 >= kMemorySize) Raise(esInvalidPC);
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
        case AvrOp::Nop: break;
        case AvrOp::Cpc: Subtract(sreg, r[d], r[rr], carry, true); break;
        case AvrOp::Sbc: r[d] = Subtract(sreg, r[d], r[rr], carry, true); break;
        case AvrOp::Add: r[d] = Add(sreg, r[d], r[rr], 0); break;
        case AvrOp::Cpse: if (r[d] == r[rr]) next += Skip(at); break;
        case AvrOp::Cp: Subtract(sreg, r[d], r[rr], 0, false); break;
        case AvrOp::Sub: r[d] = Subtract(sreg, r[d], r[rr], 0, false); break;
        case AvrOp::Adc: r[d] = Add(sreg, r[d], r[rr], carry); break;
        case AvrOp::And: r[d] = Logic(sreg, r[d] & r[rr]); break;
        case AvrOp::Eor: r[d] = Logic(sreg, r[d] ^ r[rr]); break;
        case AvrOp::Or: r[d] = Logic(sreg, r[d] | r[rr]); break;
        case AvrOp::Mov: r[d] = r[rr]; break;
        case AvrOp::Cpi: Subtract(sreg, r[d], k, 0, false); break;
        case AvrOp::Sbci: r[d] = Subtract(sreg, r[d], k, carry, true); break;
        case AvrOp::Subi: r[d] = Subtract(sreg, r[d], k, 0, false); break;
        case AvrOp::Ori: r[d] = Logic(sreg, r[d] | k); break;
        case AvrOp::Andi: r[d] = Logic(sreg, r[d] & k); break;
        case AvrOp::Ldi: r[d] = k; break;
        case AvrOp::LddZ: r[d] = Load(pointer(30) + rr); break;
        case AvrOp::LddY: r[d] = Load(pointer(28) + rr); break;
        case AvrOp::StdZ: Store(pointer(30) + rr, r[d]); break;
        case AvrOp::StdY: Store(pointer(28) + rr, r[d]); break;
        case AvrOp::Lds: r[d] = ReadData(secondWord()); next = at + 4; break;
        case AvrOp::Sts: WriteData(secondWord(), r[d]); next = at + 4; break;
        case AvrOp::LdZInc: load(30, 1); break;
        case AvrOp::LdZDec: load(30, -1); break;
        case AvrOp::LdYInc: load(28, 1); break;
        case AvrOp::LdYDec: load(28, -1); break;
        case AvrOp::LdX: load(26, 0); break;
        case AvrOp::LdXInc: load(26, 1); break;
        case AvrOp::LdXDec: load(26, -1); break;
        case AvrOp::StZInc: store(30, 1); break;
        case AvrOp::StZDec: store(30, -1); break;
        case AvrOp::StYInc: store(28, 1); break;
        case AvrOp::StYDec: store(28, -1); break;
        case AvrOp::StX: store(26, 0); break;
        case AvrOp::StXInc: store(26, 1); break;
        case AvrOp::StXDec: store(26, -1); break;
        case AvrOp::Pop: r[d] = Pop(); break;
        case AvrOp::Push: Push(r[d]); break;
        case AvrOp::Com: {
            const auto v = static_cast<uint8_t>(~r[d]);
            r[d] = v;
            sreg = static_cast<uint8_t>((sreg & (kI | kT | kH)) | kResultFlags[v] | kC);
            break;
        }
        case AvrOp::Neg: r[d] = Subtract(sreg, 0, r[d], 0, false); break;
        case AvrOp::Swap: r[d] = static_cast<uint8_t>((r[d] << 4) | (r[d] >> 4)); break;
        case AvrOp::Inc: r[d] = IncDec(sreg, (r[d] + 1) & 0xFF, 0x80); break;
        case AvrOp::Dec: r[d] = IncDec(sreg, (r[d] - 1) & 0xFF, 0x7F); break;
        case AvrOp::Asr: r[d] = Shift(sreg, r[d], (r[d] >> 1) | (r[d] & 0x80)); break;
        case AvrOp::Lsr: r[d] = Shift(sreg, r[d], r[d] >> 1); break;
        case AvrOp::Ror: r[d] = Shift(sreg, r[d], (r[d] >> 1) | (carry << 7)); break;
        case AvrOp::Bset: sreg |= k; break;
        case AvrOp::Bclr: sreg &= static_cast<uint8_t>(~k); break;
        case AvrOp::Ijmp: next = pointer(30) * 2u; break;
        case AvrOp::Jmp: next = secondWord() * 2u; break;
        case AvrOp::Call: {
            const uint32_t target = secondWord() * 2u;
            PushReturn(at + 4);
            next = target;
            break;
        }
        case AvrOp::Ret: next = PopReturn(); break;
        case AvrOp::Reti: next = PopReturn(); sreg |= kI; break;
        case AvrOp::Icall: PushReturn(at + 2); next = pointer(30) * 2u; break;
        case AvrOp::Sleep: next = Sleep(); break;
        case AvrOp::RomC: PushReturn(at + 2); next = 0x000C * 2; break;
        case AvrOp::RomE: PushReturn(at + 2); next = 0x000E * 2; break;
        case AvrOp::Lpm: r[0] = memory_[pointer(30)]; break;
        case AvrOp::Adiw:
        case AvrOp::Sbiw: {
            const bool add = op == AvrOp::Adiw;
            const uint16_t before = pointer(d);
            const auto after = static_cast<uint16_t>(add ? before + k : before - k);
            setPointer(d, after);
            const unsigned high = before >> 15, result15 = after >> 15;
            const unsigned rose = (high ^ 1) & result15, fell = high & (result15 ^ 1);
            sreg = Flags(sreg & (kI | kT), (sreg >> 5) & 1, add ? rose : fell, result15, after == 0, add ? fell : rose);
            break;
        }
        case AvrOp::Cbi:
        case AvrOp::Sbi: {
            const uint8_t v = ReadData(d);
            WriteData(d, static_cast<uint8_t>(op == AvrOp::Sbi ? v | k : v & ~k));
            break;
        }
        case AvrOp::Sbic: if (!(ReadData(d) & k)) next += Skip(at); break;
        case AvrOp::Sbis: if (ReadData(d) & k) next += Skip(at); break;
        case AvrOp::In: r[d] = ReadData(rr); break;
        case AvrOp::Out: WriteData(rr, r[d]); break;
        case AvrOp::Rjmp: next = static_cast<uint32_t>(at + 2 + e.offset); break;
        case AvrOp::Rcall: PushReturn(at + 2); next = static_cast<uint32_t>(at + 2 + e.offset); break;
        case AvrOp::Brbs:
            if (sreg & k) {
                next = static_cast<uint32_t>(at + 2 + e.offset);
                ++cycleCount;
            }
            break;
        case AvrOp::Brbc:
            if (!(sreg & k)) {
                next = static_cast<uint32_t>(at + 2 + e.offset);
                ++cycleCount;
            }
            break;
        case AvrOp::Bld: r[d] = static_cast<uint8_t>((sreg & kT) ? r[d] | k : r[d] & ~k); break;
        case AvrOp::Bst: sreg = static_cast<uint8_t>((r[d] & k) ? sreg | kT : sreg & ~kT); break;
        case AvrOp::Sbrc: if (!(r[d] & k)) next += Skip(at); break;
        case AvrOp::Sbrs: if (r[d] & k) next += Skip(at); break;
        case AvrOp::Undefined: Raise(esBadOpcode);
    }
    cycleCount += e.cycles;
    return next;
}

// The handler of every row and of the undefined words, indexed by AvrOp.
template <size_t... i>
constexpr std::array<AtmelChip::Handler, sizeof...(i)> AtmelChip::MakeHandlers(std::index_sequence<i...>) {
    return {&AtmelChip::Execute<static_cast<AvrOp>(i)>...};
}

constinit const std::array<AtmelChip::Handler, avr::kAvrInstructionCount + 1> AtmelChip::kHandlers =
    MakeHandlers(std::make_index_sequence<avr::kAvrInstructionCount + 1>());

// ---- Step -----------------------------------------------------------------------------------------

VQ_AVR_COLD void AtmelChip::Redecode(avr::AvrDecoded& entry, uint16_t word) { entry = avr::Predecode(word); }

// The three ROM routines that the model runs instead of code; returns the next PC.
VQ_AVR_COLD uint32_t AtmelChip::RunHook(uint32_t at) {
    if (at == sendHook) {
        const uint32_t back = PopReturn();
        Reader().SendByte(data[0]);
        return back;
    }
    if (at == receiveHook) {
        CardReaderInterface& reader = Reader();
        data[0] = reader.ReceiveByte();
        Sreg() = static_cast<uint8_t>((Sreg() & ~kC) | (reader.markedByte ? kC : 0));
        return receiveReturn;
    }
    const uint32_t back = PopReturn();
    Reader().FlushInput();
    return back;
}

// A hook address, or a PC outside the code the chip may execute.
VQ_AVR_COLD uint32_t AtmelChip::StepSpecial(uint32_t at) {
    if (at == sendHook || at == receiveHook || at == flushHook) return Finish(at, RunHook(at));
    Raise(esInvalidPC);
}

VQ_AVR_COLD void AtmelChip::Fail(int32_t state) { Raise(state); }

}  // namespace cardsim
