// The Atmel AT90SC3232C smart-card controller: an 8-bit AVR core whose registers, I/O registers,
// crypto RAM, SRAM and EEPROM share one data space, with the chip's access rules (EEPROM
// programming, the crypto RAM windows, code running from EEPROM), an RSA co-processor, and three
// ROM-routine hooks in place of a modelled UART.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

#include "errors/Errors.h"
#include "cardsim/AvrInstructions.h"
#include "cardsim/Processor.h"

namespace cardsim {

class AtmelChip : public Processor {
public:
    // One buffer: code space 0x00000-0x0FFFF (ROM), data space from 0x10000; the EEPROM at data
    // 0x2000-0x9FFF is also code space 0x12000-0x19FFF.
    static constexpr uint32_t kMemorySize = 0x1A000;
    static constexpr uint32_t kDataBase = 0x10000;
    static constexpr uint32_t kDataSize = 0xA000;
    static constexpr uint32_t kEepromStart = 0x2000;
    static constexpr uint32_t kEepromSize = 0x8000;
    static constexpr uint32_t kNoHook = 0xFFFFFFFF;
    static constexpr uint32_t kChipIdAddress = 0x9FC0;

    // Data addresses of the core and I/O registers (I/O n lies at data 0x20 + n).
    static constexpr uint16_t kIoBase = 0x20;
    static constexpr uint16_t kPowerControl = 0x20;     // I/O 0x00
    static constexpr uint16_t kIo05 = 0x25;             // I/O 0x05, bit 4 needed by SLEEP
    static constexpr uint16_t kChipVersion = 0x27;      // I/O 0x07, reads 1
    static constexpr uint16_t kCryptoStatus = 0x28;     // I/O 0x08
    static constexpr uint16_t kCryptoCommand = 0x29;    // I/O 0x09
    static constexpr uint16_t kEepromEnable = 0x2A;     // I/O 0x0A
    static constexpr uint16_t kCryptoAccepted = 0x2B;   // I/O 0x0B
    static constexpr uint16_t kEepromControl = 0x3C;    // I/O 0x1C
    static constexpr uint16_t kProgramMode = 0x3D;      // I/O 0x1D
    static constexpr uint16_t kLatchData = 0x51;        // I/O 0x31
    static constexpr uint16_t kLatchAddress = 0x52;     // I/O 0x32 (low), 0x33 (high)
    static constexpr uint16_t kSpl = 0x5D;
    static constexpr uint16_t kSph = 0x5E;
    static constexpr uint16_t kSreg = 0x5F;
    // SREG bits.
    static constexpr uint8_t kC = 0x01, kZ = 0x02, kN = 0x04, kV = 0x08, kS = 0x10, kH = 0x20,
                             kT = 0x40, kI = 0x80;

    // Crypto RAM (little-endian numbers).
    static constexpr uint16_t kCryptoLow = 0x100;    // low window 0x100-0x27F
    static constexpr uint16_t kCryptoHigh = 0x280;   // high window 0x280-0x3FF
    static constexpr uint16_t kCryptoEnd = 0x400;
    static constexpr uint16_t kModulus = 0x100;      // n, or p at 0x100 and q at 0x140
    static constexpr uint16_t kCryptoMode = 0x180;   // bit 0 primes, bit 1 exponent stored
    static constexpr uint16_t kExponent = 0x200;
    static constexpr uint16_t kSelector = 0x300;     // also the exponent input 0x300-0x37F
    static constexpr uint16_t kNumber = 0x380;       // input number and result
    static constexpr uint16_t kSramStart = 0x400;
    static constexpr uint16_t kSramEnd = 0x500;

    AtmelChip();

    const char* ChipName() const override { return "AT90SC3232C"; }
    void Reset() override;
    // Data space 0x0000-0x9FFF; code space 0x00000-0x19FFF. Anything beyond: esInvalidRead.
    uint8_t* DataPointer(uint32_t address) override;
    uint8_t* CodePointer(uint32_t address) override;
    // Inline, so that a caller holding the chip itself (a benchmark, a test, a run loop) gets
    // one switch over the rows, each row's code inlined, and calls no function. Each step reads
    // its word from the code memory, so code written by any means (EEPROM programming, the
    // code-byte write, a loader or debugger through CodePointer or DataPointer) runs as written.
    // A PC that the step before left behind is known to be executable; any other PC (set from
    // outside, or every PC while a hook is set) is checked first.
    [[gnu::always_inline]] uint32_t Step() final {
        const uint32_t at = pc;
        if (at != checked_) [[unlikely]]
            return StepChecked(at);
        return Execute(at);
    }

    // The chip's read and write rules for a data address, as IN, OUT, LDS, STS, LDD, STD, ST
    // and the bit instructions apply them.
    uint8_t ReadData(uint32_t address);
    void WriteData(uint32_t address, uint8_t value);

    // ---- machine::MachineView ----------------------------------------------------------------
    // Code (flash by byte address, read only), the data space (read as stored, written by the
    // data write rules) and the EEPROM.
    std::vector<machine::AddressSpace> Spaces() const override;
    bool Read(machine::AddressSpace space, uint32_t address, uint8_t* bytes, size_t length) override;
    bool Write(machine::AddressSpace space, uint32_t address, const uint8_t* bytes,
               size_t length) override;
    // PC, R0-R31, SREG and SP.
    std::vector<machine::RegisterValue> Registers() override;

    uint8_t& Register(int n) { return data[n]; }
    uint8_t& Sreg() { return data[kSreg]; }
    uint16_t Sp() const { return Word(data + kSpl); }
    void SetSp(uint16_t sp) { SetWord(data + kSpl, sp); }

    // A 16-bit register pair (SP, X, Y, Z: low byte first), read and written whole: a read that
    // spans the two byte writes of the instruction before would stall the host's store forwarding.
    static uint16_t Word(const uint8_t* low) {
        uint16_t v;
        std::memcpy(&v, low, 2);
        if constexpr (std::endian::native == std::endian::big) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        return v;
    }
    static void SetWord(uint8_t* low, uint16_t v) {
        if constexpr (std::endian::native == std::endian::big) v = static_cast<uint16_t>((v >> 8) | (v << 8));
        std::memcpy(low, &v, 2);
    }

    // The address of a ROM routine that the model runs instead of the code there (kNoHook: none).
    // Assigning one tells the chip whether its steps must look for hooks.
    class Hook {
    public:
        explicit Hook(AtmelChip& chip) : chip_(chip) {}
        Hook(const Hook&) = delete;
        Hook& operator=(const Hook&) = delete;
        Hook& operator=(uint32_t address) {
            address_ = address;
            chip_.HooksChanged();
            return *this;
        }
        operator uint32_t() const { return address_; }

    private:
        AtmelChip& chip_;
        uint32_t address_ = kNoHook;
    };

    uint8_t* data;                           // data space address 0 (memory + 0x10000)
    std::array<uint8_t, 64> registerFile{};  // latch buffer of the I/O 0x1C operations
    Hook sendHook{*this};                    // ROM routines run by the model instead of code
    Hook receiveHook{*this};
    uint32_t receiveReturn = 0;              // where execution continues after a receive
    Hook flushHook{*this};

private:
    // No PC equals it.
    static constexpr uint64_t kUnchecked = uint64_t{1} << 32;

    // The instruction at `at`, an executable address; returns the next PC.
    [[gnu::always_inline]] uint32_t Execute(uint32_t at) {
        const uint16_t word = Word(&memory_[at]);  // little-endian in memory
        const avr::AvrWord& fields = avr::detail::wordTable[word];  // built by the constructor
        switch (fields.op) {
#define VQ_AVR_CASE(id, mnemonic, pattern, mask, words, cycles, operands) \
    case avr::AvrOp::id:                                                \
        return FinishExecutable(at, Run<avr::AvrOp::id>(word, fields, at));
            VQ_AVR_INSTRUCTIONS(VQ_AVR_CASE)
#undef VQ_AVR_CASE
            case avr::AvrOp::Undefined:
                Fail(cardcomm::esBadOpcode);
        }
        __builtin_unreachable();  // the table holds rows and AvrOp::Undefined only
    }
    // Code may run from ROM 0x0000-0x7FFF and from the EEPROM image.
    static constexpr bool Executable(uint32_t address) {
        return address < 0x8000 || (address - 0x12000) < 0x8000;
    }
    // Checks the next PC, then moves to it; code running from EEPROM may enter the ROM only
    // below 0x20.
    [[gnu::always_inline]] uint32_t Finish(uint32_t at, uint32_t next) {
        if (next < 0x8000) {
            if (at >= kDataBase && next >= 0x20) [[unlikely]] Fail(cardcomm::esSecurityViolation);
        } else if (next - 0x12000 >= 0x8000) [[unlikely]] {
            Fail(cardcomm::esInvalidPC);
        }
        pc = next;
        checked_ = next;
        return next;
    }
    // Finish for an instruction at an executable address: a step of at most 6 bytes forward that
    // stays inside one 8 KB page cannot leave its area (the areas end on page boundaries), which
    // is the case of every instruction but jumps, calls, returns and the areas' last words.
    [[gnu::always_inline]] uint32_t FinishExecutable(uint32_t at, uint32_t next) {
        if (next - at <= 6 && (next & 0x1FF8) != 0) [[likely]] {
            pc = next;
            checked_ = next;
            return next;
        }
        return Finish(at, next);
    }
    // The data space, as `data` but at a fixed offset from the object.
    uint8_t* Data() { return memory_.data() + kDataBase; }
    uint32_t StepChecked(uint32_t at);
    // After a hook changed: whether any is set, and the current PC to be checked again.
    void HooksChanged();
    [[noreturn]] static void Fail(int32_t state);

    // Executes `word` at `at` as instruction op; returns the next PC.
    template <avr::AvrOp op>
    uint32_t Run(uint16_t word, const avr::AvrWord& fields, uint32_t at);
    template <avr::AvrOp op>
    uint32_t RunGeneral(uint16_t word, avr::AvrWord fields, uint32_t at);
    template <avr::AvrOp op>
    uint32_t Rules(const avr::AvrDecoded& instruction, uint32_t at);
    template <avr::AvrOp op>
    static avr::AvrDecoded Operands(uint16_t word, avr::AvrWord fields);
    uint32_t RunHook(uint32_t at);
    CardReaderInterface& Reader();
    void Push(uint8_t value);
    uint8_t Pop();
    void PushReturn(uint32_t byteAddress);
    uint32_t PopReturn();
    uint8_t LoadIndirect(uint16_t address);
    uint8_t Load(uint32_t address);
    void Store(uint32_t address, uint8_t value);
    // Skips the instruction after the one at `at`: 2 or 4 bytes, 1 or 2 cycles.
    uint32_t Skip(uint32_t at);
    void WriteControl(uint8_t value);
    uint32_t Sleep();
    // The crypto co-processor: the command write of data 0x29 and the clear of its RAM.
    void CryptoCommand(uint8_t value);
    void CryptoClear();
    void CryptoExponentiate();

    // In the object, so that the steps reach code and data at fixed offsets from it; 4 zero bytes
    // after the end: the word after the last one reads as NOP.
    std::array<uint8_t, kMemorySize + 4> memory_{};
    uint64_t checked_ = kUnchecked;  // the PC that the last step left, or kUnchecked
    bool hooked_ = false;            // a hook is set: every PC is checked
};

// ---- The executor, inlined into Step ------------------------------------------------------------

// The flag helpers compute every flag without branches and are inlined into the executor.
#define VQ_AVR_INLINE [[gnu::always_inline]] inline

namespace avr {

// SREG from I and T of `kept` and the single flags (each 0 or 1); S := N XOR V.
VQ_AVR_INLINE uint8_t Flags(uint8_t kept, unsigned h, unsigned v, unsigned n, unsigned z, unsigned c) {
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

// H, V (with S) and C of a sum or difference, indexed by bits 4-8 of x = a ^ b ^ (a +- b +- carry):
// bit 4 of x is the carry (borrow) into bit 4, bit 8 the carry (borrow) out of bit 7, and bit 7
// the carry (borrow) into bit 7, so V is bit 7 XOR bit 8.
inline constexpr std::array<uint8_t, 32> kCarryFlags = [] {
    std::array<uint8_t, 32> t{};
    for (unsigned j = 0; j < 32; ++j)
        t[j] = static_cast<uint8_t>((j & 0x01 ? AtmelChip::kH : 0) |
                                    (((j >> 3) ^ (j >> 4)) & 1 ? AtmelChip::kV | AtmelChip::kS : 0) |
                                    (j & 0x10 ? AtmelChip::kC : 0));
    return t;
}();

// a + b + carry with H, S, V, N, Z, C.
VQ_AVR_INLINE uint8_t Add(uint8_t& sreg, unsigned a, unsigned b, unsigned carry) {
    const unsigned sum = a + b + carry;
    const unsigned result = sum & 0xFF;
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT)) |
                                (kResultFlags[result] ^ kCarryFlags[(a ^ b ^ sum) >> 4]));
    return static_cast<uint8_t>(result);
}

// a - b - carry with H, S, V, N, Z, C. With keepZero (SBC, SBCI, CPC) Z is only ever cleared.
VQ_AVR_INLINE uint8_t Subtract(uint8_t& sreg, unsigned a, unsigned b, unsigned carry, bool keepZero) {
    const unsigned difference = a - b - carry;
    const unsigned result = difference & 0xFF;
    unsigned flags = kResultFlags[result] ^ kCarryFlags[((a ^ b ^ difference) >> 4) & 0x1F];
    if (keepZero) flags &= sreg | ~unsigned{AtmelChip::kZ};
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT)) | flags);
    return static_cast<uint8_t>(result);
}

// AND, OR, EOR and their immediates: V cleared, N, Z, S; H and C kept.
VQ_AVR_INLINE uint8_t Logic(uint8_t& sreg, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH | AtmelChip::kC)) |
                                kResultFlags[result]);
    return static_cast<uint8_t>(result);
}

// S, V, N, Z and C of a shift, indexed by C (bit 8) and the result: V := N XOR C, so S = C.
inline constexpr std::array<uint8_t, 512> kShiftFlags = [] {
    std::array<uint8_t, 512> t{};
    for (unsigned j = 0; j < 512; ++j) {
        const unsigned c = j >> 8, n = (j >> 7) & 1;
        t[j] = static_cast<uint8_t>((c ? AtmelChip::kC | AtmelChip::kS : 0) | (n ^ c ? AtmelChip::kV : 0) |
                                    (n ? AtmelChip::kN : 0) | ((j & 0xFF) == 0 ? AtmelChip::kZ : 0));
    }
    return t;
}();

// ASR, LSR and ROR: C from bit 0 of the operand, V := N XOR C.
VQ_AVR_INLINE uint8_t Shift(uint8_t& sreg, unsigned operand, unsigned result) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH)) |
                                kShiftFlags[((operand & 1) << 8) | result]);
    return static_cast<uint8_t>(result);
}

// INC and DEC: V on the step over the sign boundary; H and C kept.
VQ_AVR_INLINE uint8_t IncDec(uint8_t& sreg, unsigned result, unsigned overflowAt) {
    sreg = static_cast<uint8_t>((sreg & (AtmelChip::kI | AtmelChip::kT | AtmelChip::kH | AtmelChip::kC)) |
                                (kResultFlags[result] ^
                                 (result == overflowAt ? AtmelChip::kV | AtmelChip::kS : 0)));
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

}  // namespace avr

// An LD below 0x60 goes through the read rule; from 0x60 up it reads the byte directly.
VQ_AVR_INLINE uint8_t AtmelChip::LoadIndirect(uint16_t a) {
    if (a < 0x60) return ReadData(a);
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

VQ_AVR_INLINE void AtmelChip::Push(uint8_t value) {
    uint8_t* const d = Data();
    const uint16_t sp = Word(d + kSpl);
    if (sp >= kDataSize) Fail(cardcomm::esInvalidWrite);
    d[sp] = value;
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 1));
}

VQ_AVR_INLINE uint8_t AtmelChip::Pop() {
    uint8_t* const d = Data();
    const uint32_t at = Word(d + kSpl) + 1u;
    if (at >= kDataSize) Fail(cardcomm::esInvalidRead);
    SetWord(d + kSpl, static_cast<uint16_t>(at));
    return d[at];
}

// A return address is a word address, its high byte at the lower address.
VQ_AVR_INLINE void AtmelChip::PushReturn(uint32_t byteAddress) {
    uint8_t* const d = Data();
    const uint16_t sp = Word(d + kSpl);
    if (sp >= kDataSize || sp == 0) Fail(cardcomm::esInvalidWrite);
    const uint32_t word = byteAddress >> 1;
    d[sp] = static_cast<uint8_t>(word);
    d[sp - 1] = static_cast<uint8_t>(word >> 8);
    SetWord(d + kSpl, static_cast<uint16_t>(sp - 2));
}

VQ_AVR_INLINE uint32_t AtmelChip::PopReturn() {
    uint8_t* const d = Data();
    const uint32_t at = Word(d + kSpl) + 1u;
    if (at + 1 >= kDataSize) Fail(cardcomm::esInvalidRead);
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

// The general way of the pointer forms, kept out of their hot path, whose register saving it
// would otherwise cost every access.
template <avr::AvrOp op>
[[gnu::noinline]] uint32_t AtmelChip::RunGeneral(uint16_t word, avr::AvrWord fields, uint32_t at) {
    return Rules<op>(Operands<op>(word, fields), at);
}

// The operands of `word` as instruction op: the register, immediate and bit fields from its
// AvrWord, the offset and cycles from the word and the row.
template <avr::AvrOp op>
VQ_AVR_INLINE avr::AvrDecoded AtmelChip::Operands(uint16_t word, avr::AvrWord fields) {
    avr::AvrDecoded e = avr::DecodeOperands(op, word);
    e.d = fields.d;
    e.r = fields.r;
    return e;
}

// Executes `word` at `at` as instruction op; returns the next PC.
template <avr::AvrOp op>
VQ_AVR_INLINE uint32_t AtmelChip::Run(uint16_t word, const avr::AvrWord& fields, uint32_t at) {
    constexpr avr::Indirect form = avr::IndirectOf(op);
    if constexpr (form.low != 0) {
        // Most pointer accesses reach the SRAM (a load from 0x60 up anything), where no rule
        // applies: they are done here, and only the others take the general way.
        uint8_t* const r = Data();
        const unsigned p = Word(r + form.low);
        const uint32_t address = form.change < 0 ? (p - 1) & 0xFFFF : form.displaced ? p + fields.r : p;
        bool direct;
        if constexpr (!form.load)
            direct = address - kSramStart < kSramEnd - kSramStart && !(r[kEepromControl] & 0x04);
        else if constexpr (form.displaced)
            direct = address - kSramStart < kSramEnd - kSramStart;
        else
            direct = address - 0x60 < kDataSize - 0x60;
        if (!direct) [[unlikely]] return RunGeneral<op>(word, fields, at);
        const uint8_t value = form.load ? r[address] : r[fields.d];
        if constexpr (!form.load) r[address] = value;
        if constexpr (form.change != 0)
            SetWord(r + form.low, static_cast<uint16_t>(form.change > 0 ? p + 1 : address));
        if constexpr (form.load) r[fields.d] = value;
        cycleCount += avr::InstructionOf(op).cycles;
        return at + 2;
    }
    return Rules<op>(Operands<op>(word, fields), at);
}

// The instruction with the chip's rules, for every row.
template <avr::AvrOp op>
VQ_AVR_INLINE uint32_t AtmelChip::Rules(const avr::AvrDecoded& e, uint32_t at) {
    // Locals for what the byte stores below could otherwise make the compiler read again.
    uint8_t* const r = Data();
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
        case avr::AvrOp::Cpc: avr::Subtract(sreg, r[d], r[rr], carry, true); break;
        case avr::AvrOp::Sbc: r[d] = avr::Subtract(sreg, r[d], r[rr], carry, true); break;
        case avr::AvrOp::Add: r[d] = avr::Add(sreg, r[d], r[rr], 0); break;
        case avr::AvrOp::Cpse: if (r[d] == r[rr]) next += Skip(at); break;
        case avr::AvrOp::Cp: avr::Subtract(sreg, r[d], r[rr], 0, false); break;
        case avr::AvrOp::Sub: r[d] = avr::Subtract(sreg, r[d], r[rr], 0, false); break;
        case avr::AvrOp::Adc: r[d] = avr::Add(sreg, r[d], r[rr], carry); break;
        case avr::AvrOp::And: r[d] = avr::Logic(sreg, r[d] & r[rr]); break;
        case avr::AvrOp::Eor: r[d] = avr::Logic(sreg, r[d] ^ r[rr]); break;
        case avr::AvrOp::Or: r[d] = avr::Logic(sreg, r[d] | r[rr]); break;
        case avr::AvrOp::Mov: r[d] = r[rr]; break;
        case avr::AvrOp::Cpi: avr::Subtract(sreg, r[d], k, 0, false); break;
        case avr::AvrOp::Sbci: r[d] = avr::Subtract(sreg, r[d], k, carry, true); break;
        case avr::AvrOp::Subi: r[d] = avr::Subtract(sreg, r[d], k, 0, false); break;
        case avr::AvrOp::Ori: r[d] = avr::Logic(sreg, r[d] | k); break;
        case avr::AvrOp::Andi: r[d] = avr::Logic(sreg, r[d] & k); break;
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
        case avr::AvrOp::Push: Push(r[d]); break;
        case avr::AvrOp::Com: {
            const auto v = static_cast<uint8_t>(~r[d]);
            r[d] = v;
            sreg = static_cast<uint8_t>((sreg & (kI | kT | kH)) | avr::kResultFlags[v] | kC);
            break;
        }
        case avr::AvrOp::Neg: r[d] = avr::Subtract(sreg, 0, r[d], 0, false); break;
        case avr::AvrOp::Swap: r[d] = static_cast<uint8_t>((r[d] << 4) | (r[d] >> 4)); break;
        case avr::AvrOp::Inc: r[d] = avr::IncDec(sreg, (r[d] + 1) & 0xFF, 0x80); break;
        case avr::AvrOp::Dec: r[d] = avr::IncDec(sreg, (r[d] - 1) & 0xFF, 0x7F); break;
        case avr::AvrOp::Asr: r[d] = avr::Shift(sreg, r[d], (r[d] >> 1) | (r[d] & 0x80)); break;
        case avr::AvrOp::Lsr: r[d] = avr::Shift(sreg, r[d], r[d] >> 1); break;
        case avr::AvrOp::Ror: r[d] = avr::Shift(sreg, r[d], (r[d] >> 1) | (carry << 7)); break;
        case avr::AvrOp::Bset: sreg |= k; break;
        case avr::AvrOp::Bclr: sreg &= static_cast<uint8_t>(~k); break;
        case avr::AvrOp::Ijmp: next = pointer(30) * 2u; break;
        case avr::AvrOp::Jmp: next = secondWord() * 2u; break;
        case avr::AvrOp::Call: {
            const uint32_t target = secondWord() * 2u;
            PushReturn(at + 4);
            next = target;
            break;
        }
        case avr::AvrOp::Ret: next = PopReturn(); break;
        case avr::AvrOp::Reti: next = PopReturn(); sreg |= kI; break;
        case avr::AvrOp::Icall: PushReturn(at + 2); next = pointer(30) * 2u; break;
        case avr::AvrOp::Sleep: next = Sleep(); break;
        case avr::AvrOp::RomC: PushReturn(at + 2); next = 0x000C * 2; break;
        case avr::AvrOp::RomE: PushReturn(at + 2); next = 0x000E * 2; break;
        case avr::AvrOp::Lpm: r[0] = memory_[pointer(30)]; break;
        case avr::AvrOp::Adiw:
        case avr::AvrOp::Sbiw: {
            const bool add = op == avr::AvrOp::Adiw;
            const uint16_t before = pointer(d);
            const auto after = static_cast<uint16_t>(add ? before + k : before - k);
            setPointer(d, after);
            const unsigned high = before >> 15, result15 = after >> 15;
            const unsigned rose = (high ^ 1) & result15, fell = high & (result15 ^ 1);
            sreg = avr::Flags(sreg & (kI | kT), (sreg >> 5) & 1, add ? rose : fell, result15, after == 0, add ? fell : rose);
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
        case avr::AvrOp::Rcall: PushReturn(at + 2); next = static_cast<uint32_t>(at + 2 + e.offset); break;
        case avr::AvrOp::Brbs:
            if (sreg & k) {
                next = static_cast<uint32_t>(at + 2 + e.offset);
                ++cycleCount;
            }
            break;
        case avr::AvrOp::Brbc:
            if (!(sreg & k)) {
                next = static_cast<uint32_t>(at + 2 + e.offset);
                ++cycleCount;
            }
            break;
        case avr::AvrOp::Bld: r[d] = static_cast<uint8_t>((sreg & kT) ? r[d] | k : r[d] & ~k); break;
        case avr::AvrOp::Bst: sreg = static_cast<uint8_t>((r[d] & k) ? sreg | kT : sreg & ~kT); break;
        case avr::AvrOp::Sbrc: if (!(r[d] & k)) next += Skip(at); break;
        case avr::AvrOp::Sbrs: if (r[d] & k) next += Skip(at); break;
        case avr::AvrOp::Undefined: Fail(cardcomm::esBadOpcode);
    }
    cycleCount += e.cycles;
    return next;
}

#undef VQ_AVR_INLINE

}  // namespace cardsim
