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
#include "platform/Sanitized.h"
#include "cardsim/AvrInstructions.h"
#include "cardsim/Processor.h"

namespace cardsim {

namespace avr {
// The tables from which the steps take SREG's flags (filled in AtmelExecutor.h).
struct FlagTables {
    std::array<uint8_t, 256> result;  // N, Z and S of a result
    // Indexed by kWide plus a value from -256 to 511, as the additions and subtractions compute
    // it in a host register, so that the index needs no masking: N, Z and S of a sum or
    // difference (its low byte), and H, V, S and C of one from a ^ b ^ (a +- b +- carry).
    static constexpr int kWide = 256;
    std::array<uint8_t, 768> sum;
    std::array<uint8_t, 768> carry;
    // S, V, N, Z and C of a right shift, indexed by the operand: LSR, then ASR, then ROR with C
    // clear and ROR with C set.
    std::array<uint8_t, 1024> shift;
    static constexpr unsigned kLsr = 0, kAsr = 0x100, kRor = 0x200;
    // S, V, N and Z of INC, then DEC, indexed by the operand.
    std::array<uint8_t, 512> step;
    static constexpr unsigned kInc = 0, kDec = 0x100;
    // V, N, S and C of ADIW, then SBIW, indexed by bit 15 of the pair before (times 2) and after.
    std::array<uint8_t, 8> word;
    static constexpr unsigned kAdiw = 0, kSbiw = 4;
};
}  // namespace avr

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
    static constexpr uint32_t kEepromCode = kDataBase + kEepromStart;  // the EEPROM in code space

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
    static constexpr uint16_t kIoEnd = 0x60;  // the first data address after the I/O registers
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
    // ROM code written through a CodePointer or Space pointer runs as written when the write
    // comes before the next step (which drops the decoded ROM instructions); a caller that
    // writes code after further steps asks for the pointer again.
    uint8_t* DataPointer(uint32_t address) override;
    uint8_t* CodePointer(uint32_t address) override;
    // Inline, so that a caller holding the chip itself (a benchmark, a test, a run loop) gets
    // one switch over the rows per code area, each row's code inlined, and calls no function.
    // Code written by any means (EEPROM programming, the code-byte write, a loader or debugger
    // through CodePointer, Space or DataPointer) runs as written: a ROM instruction is decoded at
    // its first step and its entry dropped when its bytes are written (by the code-byte write at
    // once, after a CodePointer or Space call at the next step); EEPROM code, which the data
    // space reaches, and the watched steps decode the word at each step. A PC in the ROM or the
    // EEPROM code but their last six bytes runs at once, and the next PC of an instruction that
    // does not jump needs no check, nor does a next PC in the same area; any other PC, a hook's
    // address (a ROM hook's entry stays undecoded, an EEPROM hook is marked in a map) and every
    // PC while a data watch is set, is checked first. While a watch is set, the steps take the
    // watched path, which notes every data write.
    // In sanitizer builds (VQ_SANITIZED) Step is a function of AtmelChip.cpp and each
    // instruction a function of its own: instrumented by both sanitizers, one function holding
    // every instruction costs GCC's points-to analysis minutes per copy; the checks are the same.
    uint32_t Step() final;  // defined in AtmelExecutor.h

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
    // Stored directly; the EEPROM control and enable registers keep the program's settings.
    void WriteEepromByte(uint32_t address, uint8_t value) override;

    uint8_t& Register(int n) { return data[n]; }
    uint8_t Sreg() const { return data[kSreg]; }
    void SetSreg(uint8_t value) {
        data[kSreg] = value;
        sregIt_ = value & (kI | kT);
    }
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
    // Assigning one sends the steps at its address, and only those, to the checked step.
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

    // Data space address 0 (memory + 0x10000). SREG (0x5F) is written by SetSreg, the data write
    // rules or through DataPointer, never through this pointer or Space().
    uint8_t* data;
    // Code space from address 0, then the data space (kMemorySize bytes); as CodePointer.
    uint8_t* Space() {
        CodeExposed();
        return memory_.data();
    }
    std::array<uint8_t, 64> registerFile{};  // latch buffer of the I/O 0x1C operations
    Hook sendHook{*this};                    // ROM routines run by the model instead of code
    Hook receiveHook{*this};
    uint32_t receiveReturn = 0;              // where execution continues after a receive
    Hook flushHook{*this};

private:
    // The code areas (ROM 0x0000-0x7FFF, EEPROM code 0x12000-0x19FFF) are 32 KB each.
    static constexpr uint32_t kAreaSize = 0x8000;
    // The part of an area from which an instruction that does not jump stays in the area: its
    // next PC lies at most six bytes on (a skip over a two-word instruction).
    static constexpr uint32_t kStraightArea = kAreaSize - 6;
    // The instructions whose next PC may lie anywhere; the others go on at most six bytes on.
    static constexpr bool Jumps(avr::AvrOp op) {
        using enum avr::AvrOp;
        switch (op) {
            case Rjmp: case Rcall: case Jmp: case Call: case Ijmp: case Icall: case Ret: case Reti:
            case Brbs: case Brbc: case Sleep: case RomC: case RomE:
                return true;
            default:
                return false;
        }
    }

    // The instruction at `at`, an executable address in the code area from `area`; returns the
    // next PC. `watched`: the SRAM writes of the pointer and stack forms are noted for the data
    // watches. `straight`: `at` lies below kStraightArea in its area, so that the next PC of an
    // instruction that does not jump is taken unchecked. The unwatched straight ROM steps run
    // from the decoded entries, whose relative jumps, calls and branches stay in the ROM.
    template <bool watched, uint32_t area, bool straight>
    [[gnu::always_inline]] uint32_t Execute(uint32_t at) {
        constexpr bool decodedOnce = area == 0 && !watched && straight;
        uint16_t word = 0;
        const avr::AvrWord* fields;
        if constexpr (decodedOnce) {
            fields = &romEntries_[at];
        } else {
            word = Word(&memory_[at]);  // little-endian in memory
            fields = &avr::detail::wordTable[word];  // built by the constructor
        }
        switch (fields->op) {
#define VQ_AVR_CASE(id, mnemonic, pattern, mask, words, cycles, operands)                        \
    case avr::AvrOp::id:                                                                       \
        return FinishInArea<area, straight && (!Jumps(avr::AvrOp::id) ||                      \
                                               (decodedOnce && Relative(avr::AvrOp::id)))>(     \
            at, Run<avr::AvrOp::id, watched>(word, *fields, at));
            VQ_AVR_INSTRUCTIONS(VQ_AVR_CASE)
#undef VQ_AVR_CASE
            case avr::AvrOp::Undefined:
                // A ROM entry not decoded since its bytes were written, or a hook's: decoded
                // (a hook's, and a relative jump's out of the ROM, stays undecoded), then run by
                // the checked step. Otherwise no instruction.
                if (decodedOnce && DecodeRom(at)) return StepChecked(at);
                Fail(cardcomm::esBadOpcode);
        }
        __builtin_unreachable();  // the table holds rows and AvrOp::Undefined only
    }
    // RJMP, RCALL and the conditional branches: their target lies at a fixed offset from them.
    static constexpr bool Relative(avr::AvrOp op) {
        const avr::AvrOperands operands = avr::InstructionOf(op).operands;
        return operands == avr::AvrOperands::Relative12 || operands == avr::AvrOperands::SregRelative;
    }
    // Decodes the ROM word at `at` into its entry; false if it is no instruction. A hook's
    // address and a relative jump, call or branch whose target lies outside the ROM stay
    // undecoded (true), so that each step there goes to the checked step.
    bool DecodeRom(uint32_t at);
    // The ROM's bytes at `address` changed: the entries of the instructions that read them go.
    void RomWritten(uint32_t address);
    // A pointer into the code memory was handed out: the ROM entries go before the next step.
    void CodeExposed() {
        romExposed_ = true;
        fastArea_ = 0;
    }
    // Code may run from ROM 0x0000-0x7FFF and from the EEPROM image.
    static constexpr bool Executable(uint32_t address) {
        return address < kAreaSize || address - kEepromCode < kAreaSize;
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
        return next;
    }
    // Finish for an instruction in the code area from `area`: a next PC in the same area needs
    // no further check; with `inArea` it is known to lie there.
    template <uint32_t area, bool inArea>
    [[gnu::always_inline]] uint32_t FinishInArea(uint32_t at, uint32_t next) {
        if (inArea || next - area < kAreaSize) [[likely]] {
            pc = next;
            return next;
        }
        return Finish(at, next);
    }
    // The data space, as `data` but at a fixed offset from the object.
    uint8_t* Data() { return memory_.data() + kDataBase; }
    uint32_t StepChecked(uint32_t at);
    // After a hook changed: the hooks' addresses marked for the checked step.
    void HooksChanged();
    // After a watch was set or cleared: whether the steps check every PC, so that the next step
    // takes the watched path or leaves it.
    void WatchingChanged() override;
    void CheckEveryPc(bool check);
    [[noreturn]] static void Fail(int32_t state);

    // Executes `word` at `at` as instruction op; returns the next PC.
    template <avr::AvrOp op, bool watched>
    uint32_t Run(uint16_t word, avr::AvrWord fields, uint32_t at);
    template <avr::AvrOp op, bool watched>
    uint32_t RunGeneral(uint16_t word, avr::AvrWord fields, uint32_t at);
    template <avr::AvrOp op, bool watched>
    uint32_t Rules(const avr::AvrDecoded& instruction, uint32_t at);
    template <avr::AvrOp op>
    static avr::AvrDecoded Operands(uint16_t word, avr::AvrWord fields);
    uint32_t RunHook(uint32_t at);
    CardReaderInterface& Reader();
    template <bool watched>
    void Push(uint8_t value);
    template <bool watched>
    void PushChecked(uint16_t sp, uint8_t value);
    uint8_t Pop();
    template <bool watched>
    void PushReturn(uint32_t byteAddress);
    template <bool watched>
    void PushReturnChecked(uint16_t sp, uint32_t word);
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

    // In the object, so that the steps reach code and data at fixed offsets from it; zero bytes
    // after the end: the word after the last one reads as NOP. The data space is followed by
    // room up to 64 KB, so that a card machine can see the data space as its 64 KB memory; the
    // chip itself never reaches beyond kMemorySize.
    std::array<uint8_t, kDataBase + 0x10000 + 4> memory_{};
    // A copy of avr::kFlagTables in each chip: the steps reach it at a fixed offset from the chip.
    avr::FlagTables flags_;
    // The decoded ROM instruction at each byte address (AvrOp::Undefined: not decoded yet), so
    // that a ROM step loads its row and fields in one load from the PC instead of through its word.
    std::array<avr::AvrWord, kAreaSize> romEntries_;
    static constexpr avr::AvrWord kUndecoded{avr::AvrOp::Undefined, 0, 0, 0};
    bool romExposed_ = false;  // CodePointer or Space was called since the last checked step
    // SREG's I and T bits, which the instructions that set all six arithmetic flags keep: taken
    // from here, so that such an instruction need not wait for the SREG store of the one before.
    // Every write of SREG by the chip sets it; the checked step reads it anew after a DataPointer
    // call, through whose pointer a caller may have written SREG.
    uint8_t sregIt_ = 0;
    bool sregWritable_ = false;  // DataPointer was called since the last checked step
    // How much of each code area runs without a check: kStraightArea, or 0 while a data watch is
    // set.
    uint32_t fastArea_ = kStraightArea;
    // Nonzero at the hooks' addresses in the EEPROM code (from kEepromCode), whose steps have no
    // entries to route them by.
    std::array<uint8_t, kAreaSize> eepromHooks_{};
};

}  // namespace cardsim

// The executor that Step inlines: the flag helpers and each instruction's rules.
#include "cardsim/AtmelExecutor.h"
