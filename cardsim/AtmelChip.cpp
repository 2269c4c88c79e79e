#include "cardsim/AtmelChip.h"

#include <cstring>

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

constexpr bool Executable(uint32_t address) {
    return address < 0x8000 || (address - 0x12000) < 0x8000;
}

// The flag helpers compute every flag without branches and are inlined into the dispatch.
#define VQ_AVR_INLINE [[gnu::always_inline]] inline

// SREG from I and T of `kept` and the single flags (each 0 or 1); S := N XOR V.
VQ_AVR_INLINE uint8_t Flags(uint8_t kept, unsigned h, unsigned v, unsigned n, unsigned z, unsigned c) {
    return static_cast<uint8_t>(kept | (h << 5) | ((n ^ v) << 4) | (v << 3) | (n << 2) | (z << 1) | c);
}

// a + b + carry with H, S, V, N, Z, C.
VQ_AVR_INLINE uint8_t Add(uint8_t& sreg, unsigned a, unsigned b, unsigned carry) {
    const unsigned result = (a + b + carry) & 0xFF;
    const unsigned carries = (a & b) | ((a | b) & ~result);  // carry out of each bit
    sreg = Flags(sreg & (C::kI | C::kT), (carries >> 3) & 1, (((a ^ result) & (b ^ result)) >> 7) & 1,
                 result >> 7, result == 0, (carries >> 7) & 1);
    return static_cast<uint8_t>(result);
}

// a - b - carry with H, S, V, N, Z, C. With keepZero (SBC, SBCI, CPC) Z is only ever cleared.
VQ_AVR_INLINE uint8_t Subtract(uint8_t& sreg, unsigned a, unsigned b, unsigned carry, bool keepZero) {
    const unsigned result = (a - b - carry) & 0xFF;
    const unsigned borrows = (~a & b) | ((~a | b) & result);  // borrow into the next bit
    const unsigned zero = (result == 0) & ((keepZero ? 0u : 1u) | ((sreg >> 1) & 1));
    sreg = Flags(sreg & (C::kI | C::kT), (borrows >> 3) & 1, (((a ^ b) & (a ^ result)) >> 7) & 1,
                 result >> 7, zero, (borrows >> 7) & 1);
    return static_cast<uint8_t>(result);
}

// AND, OR, EOR and their immediates: V cleared, N, Z, S; H and C kept.
VQ_AVR_INLINE uint8_t Logic(uint8_t& sreg, unsigned result) {
    sreg = Flags(sreg & (C::kI | C::kT), (sreg >> 5) & 1, 0, result >> 7, result == 0, sreg & 1);
    return static_cast<uint8_t>(result);
}

// ASR, LSR and ROR: C from bit 0 of the operand, V := N XOR C.
VQ_AVR_INLINE uint8_t Shift(uint8_t& sreg, unsigned operand, unsigned result) {
    const unsigned n = result >> 7, c = operand & 1;
    sreg = Flags(sreg & (C::kI | C::kT), (sreg >> 5) & 1, n ^ c, n, result == 0, c);
    return static_cast<uint8_t>(result);
}

// INC and DEC: V on the step over the sign boundary; H and C kept.
VQ_AVR_INLINE uint8_t IncDec(uint8_t& sreg, unsigned result, unsigned overflowAt) {
    sreg = Flags(sreg & (C::kI | C::kT), (sreg >> 5) & 1, result == overflowAt, result >> 7, result == 0, sreg & 1);
    return static_cast<uint8_t>(result);
}

}  // namespace

AtmelChip::AtmelChip()
    : memory_(std::make_unique<uint8_t[]>(kMemorySize + 4)),  // 4 zero bytes: the word after
      decode_(avr::AvrDecodeTable().data()) {                   // the last one reads as NOP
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
    if (address >= kDataSize) throw ExecutionException(esInvalidRead);
    return data + address;
}

uint8_t* AtmelChip::CodePointer(uint32_t address) {
    if (address >= kMemorySize) throw ExecutionException(esInvalidRead);
    return memory_.get() + address;
}

CardReaderInterface& AtmelChip::Reader() {
    if (readerInterface == nullptr) VQ_INTERNAL_ERROR();
    return *readerInterface;
}

// ---- Data space rules ---------------------------------------------------------------------------

uint8_t AtmelChip::ReadData(uint32_t a) {
    if (a >= kEepromStart) {
        if (a >= kDataSize) throw ExecutionException(esInvalidRead);
        if (pc >= kDataBase) throw ExecutionException(esSecurityViolation);
        return data[a];
    }
    if (a >= kSramEnd) throw ExecutionException(esInvalidRead);
    if (a >= kCryptoLow) {
        if (a < kCryptoHigh && !(data[kCryptoStatus] & 0x40)) throw ExecutionException(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            throw ExecutionException(esCCPError);
        return data[a];
    }
    if (a < kIoBase) return data[a];
    if (a == kChipVersion) return 1;
    if (!kReadableIo[a]) throw ExecutionException(esInvalidRead);
    return data[a];
}

void AtmelChip::WriteData(uint32_t a, uint8_t v) {
    const uint8_t control = data[kEepromControl];
    if (a < kIoBase || (a >= kCryptoLow && a < kSramEnd)) {
        if (control & 0x04) throw ExecutionException(esInvalidWrite);
        if (a >= kCryptoLow && a < kCryptoHigh && !(data[kCryptoStatus] & 0x40))
            throw ExecutionException(esCCPError);
        if (a >= kCryptoHigh && a < kCryptoEnd && !(data[kCryptoStatus] & 0x80))
            throw ExecutionException(esCCPError);
        data[a] = v;
        return;
    }
    if (a >= kEepromStart && a < kDataSize) {
        const uint8_t enable = data[kEepromEnable];
        if ((control & 0x06) != 0x04 || (enable & 0x03) != 0x02) throw ExecutionException(esInvalidWrite);
        data[a] = v;
        return;
    }
    if (a >= kDataSize) throw ExecutionException(esInvalidWrite);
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
    throw ExecutionException(esInvalidWrite);
}

// I/O 0x1C: a code-byte write, a transfer between I/O 0x31 and the latch buffer, or a plain store.
void AtmelChip::WriteControl(uint8_t v) {
    const uint8_t control = data[kEepromControl];
    const uint8_t index = data[kLatchAddress];
    if (v & 0x20) {
        if ((v & ~0x24) || data[kProgramMode] != 2) throw ExecutionException(esInvalidWrite);
        memory_[data[kLatchAddress] | (data[kLatchAddress + 1] << 8)] = data[kLatchData];
    } else if (v & 0x40) {
        if ((control & 0x08) || index >= registerFile.size()) throw ExecutionException(esInvalidWrite);
        data[kLatchData] = registerFile[index];
    } else if (v & 0x80) {
        if (!(control & 0x08) || index >= registerFile.size()) throw ExecutionException(esInvalidWrite);
        registerFile[index] = data[kLatchData];
    } else {
        data[kEepromControl] = v;
    }
}

uint8_t AtmelChip::LoadIndirect(uint16_t a) {
    if (a < 0x60) return ReadData(a);
    if (a >= kDataSize) throw ExecutionException(esInvalidRead);
    return data[a];
}

// ---- Stack ----------------------------------------------------------------------------------------
// PUSH writes at SP and then decrements it; POP increments and then reads. Bytes go directly to
// the data space, which ends at 0xA000.

void AtmelChip::Push(uint8_t value) {
    const uint16_t sp = Sp();
    if (sp >= kDataSize) throw ExecutionException(esInvalidWrite);
    data[sp] = value;
    SetSp(static_cast<uint16_t>(sp - 1));
}

uint8_t AtmelChip::Pop() {
    const uint32_t at = Sp() + 1u;
    if (at >= kDataSize) throw ExecutionException(esInvalidRead);
    SetSp(static_cast<uint16_t>(at));
    return data[at];
}

// A return address is a word address, its high byte at the lower address.
void AtmelChip::PushReturn(uint32_t byteAddress) {
    const uint16_t sp = Sp();
    if (sp >= kDataSize || sp == 0) throw ExecutionException(esInvalidWrite);
    const uint32_t word = byteAddress >> 1;
    data[sp] = static_cast<uint8_t>(word);
    data[sp - 1] = static_cast<uint8_t>(word >> 8);
    SetSp(static_cast<uint16_t>(sp - 2));
}

uint32_t AtmelChip::PopReturn() {
    const uint32_t at = Sp() + 1u;
    if (at + 1 >= kDataSize) throw ExecutionException(esInvalidRead);
    SetSp(static_cast<uint16_t>(at + 1));
    return ((data[at] << 8) | data[at + 1]) * 2u;
}

// Code may run from ROM 0x0000-0x7FFF and from the EEPROM image; code running from EEPROM may
// enter the ROM only below 0x20.
VQ_AVR_INLINE void AtmelChip::CheckNextPc() const {
    if (!Executable(nextPc)) throw ExecutionException(esInvalidPC);
    if (pc >= kDataBase && nextPc >= 0x20 && nextPc < kDataBase) throw ExecutionException(esSecurityViolation);
}

VQ_AVR_INLINE void AtmelChip::SkipIf(bool skip) {
    if (!skip) return;
    const auto next = static_cast<uint16_t>(memory_[pc + 2] | (memory_[pc + 3] << 8));
    const bool twoWords = avr::IsTwoWord(next);
    nextPc += twoWords ? 4 : 2;
    cycleCount += twoWords ? 2 : 1;
}

void AtmelChip::Sleep() {
    const uint8_t control = data[kEepromControl];
    const bool ready = (data[kPowerControl] & 3) == 1 && (data[kIo05] & 0x10) && (Sreg() & kI);
    if (!(data[kProgramMode] & 0x02)) {
        if (!ready || (control & 3) != 1 || !(control & 0x0C) || (data[kEepromEnable] & 3) != 2)
            throw ExecutionException(esSleep);
    } else if (!ready || (control & 7) != 5 || (data[kEepromEnable] & 1)) {
        throw ExecutionException(esNotImplemented);
    }
    const uint32_t routine = (data[kProgramMode] & 0x02) ? 0x900A : 0x000A;
    PushReturn(pc + 2);
    data[kEepromEnable] |= 0x01;
    data[kEepromControl] = static_cast<uint8_t>(control & 0xF2);
    Sreg() &= static_cast<uint8_t>(~kI);
    cycleCount += 12500;
    nextPc = routine * 2;
}

VQ_AVR_INLINE void AtmelChip::Execute(uint16_t w) {
    // Locals for what the byte stores below could otherwise make the compiler read again.
    const AvrOp op = decode_[w];
    const uint32_t at = pc;
    uint8_t* const code = memory_.get();
    nextPc = at + 2;
    uint8_t* const r = data;
    uint8_t& sreg = data[kSreg];
    const unsigned d = (w >> 4) & 0x1F;                    // Rd of most forms
    const unsigned rr = (w & 0x0F) | ((w >> 5) & 0x10);    // Rr
    const unsigned dHigh = 16 + ((w >> 4) & 0x0F);         // Rd of the immediate forms
    const auto k = static_cast<uint8_t>((w & 0x0F) | ((w >> 4) & 0xF0));
    const unsigned carry = sreg & kC;
    auto pointer = [r](unsigned low) { return static_cast<uint16_t>(r[low] | (r[low + 1] << 8)); };
    auto setPointer = [r](unsigned low, uint16_t v) {
        r[low] = static_cast<uint8_t>(v);
        r[low + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto displacement = [w] { return (w & 7u) | ((w >> 7) & 0x18u) | ((w >> 8) & 0x20u); };
    // The second word of JMP, CALL, LDS and STS; in the last word of the EEPROM it has none.
    auto secondWord = [at, code] {
        if (at + 2 >= kMemorySize) throw ExecutionException(esInvalidPC);
        return static_cast<uint16_t>(code[at + 2] | (code[at + 3] << 8));
    };
    // LD with post-increment (+1) or pre-decrement (-1) of the pointer at `low`.
    auto load = [&](unsigned low, int change) {
        const uint16_t p = pointer(low);
        const auto at = static_cast<uint16_t>(change < 0 ? p - 1 : p);
        const uint8_t value = LoadIndirect(at);
        setPointer(low, static_cast<uint16_t>(change > 0 ? p + 1 : at));
        r[d] = value;
    };
    auto store = [&](unsigned low, int change) {
        const uint16_t p = pointer(low);
        const auto at = static_cast<uint16_t>(change < 0 ? p - 1 : p);
        WriteData(at, r[d]);
        setPointer(low, static_cast<uint16_t>(change > 0 ? p + 1 : at));
    };
    auto relative = [](unsigned field, unsigned bits) {
        const int value = static_cast<int>(field & ((1u << bits) - 1));
        return (value ^ (1 << (bits - 1))) - (1 << (bits - 1));
    };

    switch (op) {
        case AvrOp::Nop: break;
        // 0000 01rd dddd rrrr ... 0010 11rd dddd rrrr
        case AvrOp::Cpc: Subtract(sreg, r[d], r[rr], carry, true); break;
        case AvrOp::Sbc: r[d] = Subtract(sreg, r[d], r[rr], carry, true); break;
        case AvrOp::Add: r[d] = Add(sreg, r[d], r[rr], 0); break;
        case AvrOp::Cpse: SkipIf(r[d] == r[rr]); break;
        case AvrOp::Cp: Subtract(sreg, r[d], r[rr], 0, false); break;
        case AvrOp::Sub: r[d] = Subtract(sreg, r[d], r[rr], 0, false); break;
        case AvrOp::Adc: r[d] = Add(sreg, r[d], r[rr], carry); break;
        case AvrOp::And: r[d] = Logic(sreg, r[d] & r[rr]); break;
        case AvrOp::Eor: r[d] = Logic(sreg, r[d] ^ r[rr]); break;
        case AvrOp::Or: r[d] = Logic(sreg, r[d] | r[rr]); break;
        case AvrOp::Mov: r[d] = r[rr]; break;
        // 0011 KKKK dddd KKKK ... 0111 KKKK dddd KKKK, 1110 KKKK dddd KKKK
        case AvrOp::Cpi: Subtract(sreg, r[dHigh], k, 0, false); break;
        case AvrOp::Sbci: r[dHigh] = Subtract(sreg, r[dHigh], k, carry, true); break;
        case AvrOp::Subi: r[dHigh] = Subtract(sreg, r[dHigh], k, 0, false); break;
        case AvrOp::Ori: r[dHigh] = Logic(sreg, r[dHigh] | k); break;
        case AvrOp::Andi: r[dHigh] = Logic(sreg, r[dHigh] & k); break;
        case AvrOp::Ldi: r[dHigh] = k; break;
        // 10q0 qq0d dddd yqqq, 10q0 qq1r rrrr yqqq
        case AvrOp::LddZ: r[d] = ReadData(pointer(30) + displacement()); break;
        case AvrOp::LddY: r[d] = ReadData(pointer(28) + displacement()); break;
        case AvrOp::StdZ: WriteData(pointer(30) + displacement(), r[d]); break;
        case AvrOp::StdY: WriteData(pointer(28) + displacement(), r[d]); break;
        // 1001 000d dddd 0000 kkkk kkkk kkkk kkkk, 1001 001r rrrr 0000 ...
        case AvrOp::Lds: r[d] = ReadData(secondWord()); nextPc = at + 4; break;
        case AvrOp::Sts: WriteData(secondWord(), r[d]); nextPc = at + 4; break;
        // 1001 000d dddd xxxx, 1001 001r rrrr xxxx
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
        // 1001 010d dddd xxxx
        case AvrOp::Com: {
            const auto v = static_cast<uint8_t>(~r[d]);
            r[d] = v;
            sreg = Flags(sreg & (kI | kT), (sreg >> 5) & 1, 0, v >> 7, v == 0, 1);
            break;
        }
        case AvrOp::Neg: r[d] = Subtract(sreg, 0, r[d], 0, false); break;
        case AvrOp::Swap: r[d] = static_cast<uint8_t>((r[d] << 4) | (r[d] >> 4)); break;
        case AvrOp::Inc: r[d] = IncDec(sreg, (r[d] + 1) & 0xFF, 0x80); break;
        case AvrOp::Dec: r[d] = IncDec(sreg, (r[d] - 1) & 0xFF, 0x7F); break;
        case AvrOp::Asr: r[d] = Shift(sreg, r[d], (r[d] >> 1) | (r[d] & 0x80)); break;
        case AvrOp::Lsr: r[d] = Shift(sreg, r[d], r[d] >> 1); break;
        case AvrOp::Ror: r[d] = Shift(sreg, r[d], (r[d] >> 1) | (carry << 7)); break;
        // 1001 0100 Bsss 1000
        case AvrOp::Bset: sreg |= static_cast<uint8_t>(1u << ((w >> 4) & 7)); break;
        case AvrOp::Bclr: sreg &= static_cast<uint8_t>(~(1u << ((w >> 4) & 7))); break;
        // 1001 010x xxxx 1xxx
        case AvrOp::Ijmp: nextPc = pointer(30) * 2u; break;
        case AvrOp::Jmp: nextPc = secondWord() * 2u; break;
        case AvrOp::Call: {
            const uint32_t target = secondWord() * 2u;
            PushReturn(at + 4);
            nextPc = target;
            break;
        }
        case AvrOp::Ret: nextPc = PopReturn(); break;
        case AvrOp::Reti: nextPc = PopReturn(); sreg |= kI; break;
        case AvrOp::Icall: PushReturn(at + 2); nextPc = pointer(30) * 2u; break;
        case AvrOp::Sleep: Sleep(); break;
        case AvrOp::RomC: PushReturn(at + 2); nextPc = 0x000C * 2; break;
        case AvrOp::RomE: PushReturn(at + 2); nextPc = 0x000E * 2; break;
        case AvrOp::Lpm: r[0] = code[pointer(30)]; break;
        // 1001 011x KKdd KKKK
        case AvrOp::Adiw:
        case AvrOp::Sbiw: {
            const unsigned low = 24 + 2 * ((w >> 4) & 3);
            const unsigned kk = (w & 0x0F) | ((w >> 2) & 0x30);
            const uint16_t before = pointer(low);
            const auto after = static_cast<uint16_t>(op == AvrOp::Adiw ? before + kk : before - kk);
            setPointer(low, after);
            const unsigned high = before >> 15, result15 = after >> 15;
            const bool add = op == AvrOp::Adiw;
            const unsigned rose = (high ^ 1) & result15, fell = high & (result15 ^ 1);
            sreg = Flags(sreg & (kI | kT), (sreg >> 5) & 1, add ? rose : fell, result15, after == 0, add ? fell : rose);
            break;
        }
        // 1001 10xx AAAA Abbb
        case AvrOp::Cbi:
        case AvrOp::Sbi: {
            const unsigned a = kIoBase + ((w >> 3) & 0x1F);
            const auto mask = static_cast<uint8_t>(1u << (w & 7));
            const uint8_t v = ReadData(a);
            WriteData(a, static_cast<uint8_t>(op == AvrOp::Sbi ? v | mask : v & ~mask));
            break;
        }
        case AvrOp::Sbic: SkipIf(!(ReadData(kIoBase + ((w >> 3) & 0x1F)) & (1u << (w & 7)))); break;
        case AvrOp::Sbis: SkipIf(ReadData(kIoBase + ((w >> 3) & 0x1F)) & (1u << (w & 7))); break;
        // 1011 xAAd dddd AAAA
        case AvrOp::In: r[d] = ReadData(kIoBase + ((w & 0x0F) | ((w >> 5) & 0x30))); break;
        case AvrOp::Out: WriteData(kIoBase + ((w & 0x0F) | ((w >> 5) & 0x30)), r[d]); break;
        // 110x kkkk kkkk kkkk
        case AvrOp::Rjmp: nextPc = static_cast<uint32_t>(at + 2 + 2 * relative(w, 12)); break;
        case AvrOp::Rcall: {
            const auto target = static_cast<uint32_t>(at + 2 + 2 * relative(w, 12));
            PushReturn(at + 2);
            nextPc = target;
            break;
        }
        // 1111 0xkk kkkk ksss
        case AvrOp::Brbs:
        case AvrOp::Brbc:
            if (((sreg >> (w & 7)) & 1) == (op == AvrOp::Brbs ? 1 : 0)) {
                nextPc = static_cast<uint32_t>(at + 2 + 2 * relative(w >> 3, 7));
                ++cycleCount;
            }
            break;
        // 1111 1xxd dddd 0bbb
        case AvrOp::Bld:
            r[d] = static_cast<uint8_t>((sreg & kT) ? r[d] | (1u << (w & 7)) : r[d] & ~(1u << (w & 7)));
            break;
        case AvrOp::Bst:
            sreg = static_cast<uint8_t>((r[d] >> (w & 7)) & 1 ? sreg | kT : sreg & ~kT);
            break;
        case AvrOp::Sbrc: SkipIf(!((r[d] >> (w & 7)) & 1)); break;
        case AvrOp::Sbrs: SkipIf((r[d] >> (w & 7)) & 1); break;
        case AvrOp::Undefined: throw ExecutionException(esBadOpcode);
    }
    cycleCount += avr::kAvrInstructions[static_cast<size_t>(op)].cycles;
}

// ---- Step -----------------------------------------------------------------------------------------

uint32_t AtmelChip::Step() {
    const uint32_t at = pc;
    if (at == sendHook) [[unlikely]] {
        const uint32_t back = PopReturn();
        Reader().SendByte(data[0]);
        nextPc = back;
    } else if (at == receiveHook) [[unlikely]] {
        CardReaderInterface& reader = Reader();
        data[0] = reader.ReceiveByte();
        Sreg() = static_cast<uint8_t>((Sreg() & ~kC) | (reader.markedByte ? kC : 0));
        nextPc = receiveReturn;
    } else if (at == flushHook) [[unlikely]] {
        const uint32_t back = PopReturn();
        Reader().FlushInput();
        nextPc = back;
    } else {
        if (!Executable(at)) throw ExecutionException(esInvalidPC);
        Execute(static_cast<uint16_t>(memory_[at] | (memory_[at + 1] << 8)));
    }
    CheckNextPc();
    pc = nextPc;
    return pc;
}

}  // namespace cardsim
