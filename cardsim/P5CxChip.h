// The P5CC and P5CD card controllers: an 8051 core with a 24-bit program counter and address
// map, a second SFR page, a prefixed second opcode table (0xA5), a bounded 8- or 16-bit stack,
// watch points and EEPROM programming through a 64-byte page buffer. The co-processors, the
// serial units and the CRC unit are reached through their SFRs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "cardsim/Chip8051.h"
#include "cardsim/P5CxCoprocessor.h"
#include "cardsim/P5CxCrypto.h"

namespace cardsim {

class P5CxChip : public _8051Chip {
public:
    static constexpr uint32_t kCodeStart = 0x800000;
    static constexpr uint32_t kEepromStart = 0xC00000;
    static constexpr uint32_t kChipDataStart = 0xDFFF80;
    static constexpr uint32_t kWatchEntry = 0x800080;
    // A step at an address of this range returns from a call (the ROM's return entries).
    static constexpr uint32_t kRomReturnFirst = 0x8000C0;
    static constexpr uint32_t kRomReturnLast = 0x8000F8;
    // Code from here to the end of the code window is stepped without the special cases of the
    // vectors and ROM returns below it.
    static constexpr uint32_t kFastStepStart = 0x800100;
    // The code window starts below it, so the fast steps' range starts at it, as Step assumes.
    static_assert(kRomReturnLast < kFastStepStart && kCodeStart < kFastStepStart);
    static constexpr uint32_t kNoWatch = 0xFFFFFF;
    static constexpr uint32_t kNoHook = 0xFFFFFFFF;
    // Extended SFRs (second page, 0x100 + address).
    static constexpr uint16_t kMode = 0x1FF;   // bit 1 16-bit stack, bit 3 24-bit returns
    static constexpr uint16_t kSph = 0x1FB;
    static constexpr uint16_t kXpLow = 0x1FC;  // XP bits 0-7; 0x1FD bits 8-15; 0x1FE bits 16-23
    static constexpr uint8_t kEcntrl1 = 0xF6;
    static constexpr uint8_t kXpage = 0xC9;
    static constexpr uint8_t kWatchControl = 0xB7;  // bit 4: a watch exception is being served

    ~P5CxChip() override;

    // The P5CD models of the newer series run their co-processor from a faster clock.
    virtual bool HasFastClock() const { return false; }
    // SFR access of either page: 0x80-0xFF main page, 0x180-0x1FF extended page. Out of line:
    // the steps inline only the plain-storage case (ReadDirect and the like below).
    [[gnu::noinline]] uint8_t ReadModelSfr(uint16_t address);
    [[gnu::noinline]] void WriteModelSfr(uint16_t address, uint8_t value);
    [[gnu::noinline]] bool TestModelSfrBits(uint16_t address, uint8_t mask);
    [[gnu::noinline]] void SetModelSfrBits(uint16_t address, uint8_t mask, bool value);
    virtual void AfterReturnFromInterrupt() {}

    // Processor and core operations.
    void Reset() override;
    // The common case inline, for callers that hold the chip itself: an instruction from
    // kFastStepStart whose bytes lie in the code window, away from the hook, while no code watch
    // point is set, no write is watched and the register bank is the one that SpecialStep noted
    // last (see _8051Chip::FastStepAt).
    [[gnu::always_inline]] uint32_t Step() override {
        const uint32_t at = pc;
        if (FastStepAt<kFastStepStart>(at, hookAddress)) [[likely]] {
            const uint8_t* code = FastStepBytes<kFastStepStart>(at);
            const uint32_t next = kFastSteps[code[0]](*this, at, code);
            // Stored again where the caller sees the store (see SLEChip::Step).
            pc = next;
            return next;
        }
        return SpecialStep(at);
    }
    // The core's registers with the 24-bit PC, then SPH (the stack's high byte in 16-bit stack
    // mode) and XP (the 24-bit extended pointer).
    std::vector<machine::RegisterValue> Registers() override;
    uint8_t* DataPointer(uint32_t address) override;
    uint8_t* CodePointer(uint32_t address) override { return DataPointer(address); }
    const uint8_t* CodeReadPointer(uint32_t address) override;
    uint8_t ReadExternal(uint16_t address) override { return *XdataPointer(address); }
    void WriteExternal(uint16_t address, uint8_t value) override {
        *XdataPointer(address) = value;
        if (watching_) NoteWrite(machine::AddressSpace::External, address);
    }
    uint8_t* DptrRegister() override { return sfr + kDpl; }
    uint8_t ReadSfr(uint8_t address) override { return ReadModelSfr(address); }
    void WriteSfr(uint8_t address, uint8_t value) override { WriteModelSfr(address, value); }
    bool TestSfrBits(uint8_t address, uint8_t mask) override { return TestModelSfrBits(address, mask); }
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override {
        SetModelSfrBits(address, mask, value);
    }

    // XDATA (16-bit) address map: RAM behind the data window, then co-processor RAM at 0x8000.
    uint8_t* XdataPointer(uint16_t address);
    // Target of a store by the extended instructions: EEPROM and writable chip data go into the
    // page buffer, code banks 0x80-0x81 and protected chip data are refused, the rest is direct.
    uint8_t* PageBufferPointer(uint32_t address);
    // CPU cycles of a time in the clock units of the selected clock-table row.
    uint64_t ClockCycles(uint64_t time) const;
    uint32_t InstructionLength(uint32_t address);
    // Updates the CRC register with one byte (reflected CRC-16, polynomial 0x8408).
    void UpdateCrc(uint8_t value);

    // ---- Operations of the instruction handlers --------------------------------------------
    // The core's direct and bit operands without the virtual SFR calls: these hide the core's
    // in the handlers of this family. SFRs that are plain storage are served inline.
    uint8_t ReadDirect(uint8_t address) {
        if (address < 0x80) return internalRam[address];
        if (sfrKind_[address - 0x80] == SfrKind::kStorage) return sfr[address];
        return ReadModelSfr(address);
    }
    template <bool kFast = false>
    void WriteDirect(uint8_t address, uint8_t value) {
        if (address < 0x80)
            WriteRam<kFast>(address, value);
        else if (sfrKind_[address - 0x80] == SfrKind::kStorage)
            sfr[address] = value;
        else
            WriteModelSfr(address, value);
    }
    bool ReadBit(uint8_t bit) {
        if (bit < 0x80) return _8051Chip::ReadBit(bit);
        return TestModelSfrBits(bit & 0xF8, static_cast<uint8_t>(1 << (bit & 7)));
    }
    template <bool kFast = false>
    void WriteBit(uint8_t bit, bool value) {
        if (bit < 0x80)
            _8051Chip::WriteBit<kFast>(bit, value);
        else
            SetModelSfrBits(bit & 0xF8, static_cast<uint8_t>(1 << (bit & 7)), value);
    }
    uint8_t& ExtendedSfr(uint16_t address) { return extendedSfr_[address & 0xFF]; }
    uint8_t ReadDOperand(uint8_t d) { return d < 0x80 ? internalRam[d] : ReadModelSfr(0x100 + d); }
    void WriteDOperand(uint8_t d, uint8_t value) {
        if (d < 0x80)
            WriteRam(d, value);
        else
            WriteModelSfr(static_cast<uint16_t>(0x100 + d), value);
    }
    bool ReadBOperand(uint8_t b);
    void WriteBOperand(uint8_t b, bool value);
    template <bool kFast = false>
    void PushByte(uint8_t value);
    uint8_t PopByte();
    // Pushes a return address: low and middle byte, and the high byte when `full` is true.
    template <bool kFast = false>
    void PushAddress(uint32_t address, bool full);
    bool ExtendedAddressing() const { return (extendedSfr_[kMode & 0xFF] & 0x08) != 0; }
    // RET of this family: 24-bit return addresses in extended addressing, else the current bank.
    void ReturnFromCall();
    void ExecuteExtended(uint8_t op);

    uint32_t Pa() const { return Pointer(1); }
    uint32_t Pb() const { return Pointer(5); }
    void SetPa(uint32_t v) { SetPointer(1, v); }
    void SetPb(uint32_t v) { SetPointer(5, v); }
    uint32_t Xp() const;
    void SetXp(uint32_t v);

    uint32_t codeEnd = 0;
    uint32_t eepromEnd = 0;
    uint32_t modelIndex = 0;
    bool extendedZeroFlag = true;
    uint16_t savedDptr = 0;
    std::array<uint32_t, 8> watchAddresses{};
    uint32_t watchCount = 0;
    uint32_t hookAddress = kNoHook;
    // The modular co-processor; XDATA access to its RAM collides while it is busy.
    P5CxCoprocessorState coprocessor{*this};
    P5CxDesUnit des;
    std::unique_ptr<P5CxAesUnit> aes;  // P5CC072, P5CC080 and the P5CD models
    uint16_t crc = 0;
    // Contactless receive buffer (P5CD): the frame byte, its valid bits and whether it is unread.
    uint8_t clbuf = 0;
    int clbufBits = 0;
    bool clbufFull = false;
    std::array<uint8_t, 64> pageBuffer{};
    std::array<uint8_t, 64> pageMarks{};
    uint32_t pageAddress = 0;
    bool pageSelected = false;

    uint32_t CodeSize() const { return codeSize_; }
    uint8_t* Code() { return code_.get(); }
    uint8_t* Eeprom() { return eeprom_.get(); }
    uint8_t* Ram() { return ram_.get(); }
    uint32_t RamSize() const { return ramSize_; }
    uint8_t* CoprocessorRam() { return coprocessorRam_.get(); }
    uint32_t CoprocessorRamSize() const { return coprocessorRamSize_; }
    uint8_t* ChipData() { return chipData_.data(); }

    // Base-opcode cycles, extended lengths (prefix included) and extended cycles.
    static const uint8_t kCycles[256];
    static const uint8_t kExtendedLength[256];
    static const uint8_t kExtendedCycles[256];

protected:
    // How an SFR address is served; the models add their units.
    enum class SfrKind : uint8_t {
        kNone, kStorage, kDualDptr, kEcntrl1, kWatch, kRandomControl, kRandom, kCoprocessor,
        kCoprocessorList, kDes, kDesTriple, kSerial, kCrc, kAes, kContactless
    };
    P5CxChip(uint32_t ramSize, uint32_t coprocessorRamSize, uint32_t codeSize, uint32_t eepromSize,
             uint32_t model, uint8_t data5D, uint8_t data5E, uint8_t windowUnits = 20);
    void SetKind(uint16_t address, SfrKind kind) { sfrKind_[address - 0x80] = kind; }
    SfrKind KindOf(uint16_t address) const {
        return address >= 0x80 && address < 0x200 ? sfrKind_[address - 0x80] : SfrKind::kNone;
    }
    uint8_t& Storage(uint16_t address) {
        return address < 0x100 ? sfr[address] : extendedSfr_[address & 0xFF];
    }
    bool isP5CD_ = false;
    void WriteEepromByte(uint32_t address, uint8_t value) override;
    void WatchingChanged() override { UpdateFastSteps(); }

private:
    // The hook, the ROM returns, watch points, code outside the window's fast part, and the
    // steps after a change of the register bank or while writes are watched.
    [[gnu::noinline]] uint32_t SpecialStep(uint32_t at);
    // The step of each opcode on Step's fast path. Hidden: the inlined Step reaches it directly.
    using FastStep = uint32_t (*)(P5CxChip&, uint32_t, const uint8_t*);
    [[gnu::visibility("hidden")]] static const std::array<FastStep, 256> kFastSteps;
    // Step's fast path runs while no code watch point is set and no write is watched.
    void UpdateFastSteps() { AllowFastSteps(watchCount == 0 && !watching_); }
    uint32_t Pointer(int low) const;
    void SetPointer(int low, uint32_t v);
    void ProgramPage(uint8_t value);
    void WriteWatch(unsigned index, uint8_t value);
    bool WatchHit(uint32_t address, unsigned& index) const;
    CardReaderInterface& Reader();
    uint8_t ReadUbuf();
    void WriteUbuf(uint8_t value);
    bool ReceiveFrameByte();

    uint32_t ramSize_;
    uint32_t coprocessorRamSize_;
    uint32_t codeSize_;
    uint32_t windowSize_;  // 16 x data-window units
    std::unique_ptr<uint8_t[]> code_;
    std::unique_ptr<uint8_t[]> eeprom_;
    std::unique_ptr<uint8_t[]> ram_;
    std::unique_ptr<uint8_t[]> coprocessorRam_;
    std::array<uint8_t, 128> chipData_{};
    std::array<uint8_t, 256> extendedSfr_{};
    std::array<uint8_t, 256> ram256_{};
    std::array<SfrKind, 0x180> sfrKind_{};
};

// The stack operations, inline for the steps.
template <bool kFast>
inline void P5CxChip::PushByte(uint8_t value) {
    if (!(extendedSfr_[kMode & 0xFF] & 0x02)) {
        const auto sp = static_cast<uint8_t>(sfr[kSp] + 1);
        sfr[kSp] = sp;
        if (sp < sfr[0x84] || sp > sfr[0x85])
            throw cardcomm::ExecutionException(cardcomm::esStackOverflow);
        WriteRam<kFast>(sp, value);
        return;
    }
    uint8_t& sph = extendedSfr_[kSph & 0xFF];
    sfr[kSp] = static_cast<uint8_t>(sfr[kSp] + 1);
    if (sfr[kSp] == 0) ++sph;
    const uint32_t s = (sph << 8) | sfr[kSp];
    const uint32_t lower = (extendedSfr_[0xF9] << 8) | sfr[0x84];
    const uint32_t upper = (extendedSfr_[0xFA] << 8) | sfr[0x85];
    if (s < lower || s > upper || s >= windowSize_)
        throw cardcomm::ExecutionException(cardcomm::esStackOverflow);
    if (s < 0x100)
        WriteRam<kFast>(static_cast<uint8_t>(s), value);
    else
        ram_[s - 0x100] = value;
}

inline uint8_t P5CxChip::PopByte() {
    if (!(extendedSfr_[kMode & 0xFF] & 0x02)) {
        const uint8_t sp = sfr[kSp];
        if (sp < sfr[0x84] || sp > sfr[0x85])
            throw cardcomm::ExecutionException(cardcomm::esStackOverflow);
        sfr[kSp] = static_cast<uint8_t>(sp - 1);
        return internalRam[sp];
    }
    uint8_t& sph = extendedSfr_[kSph & 0xFF];
    const uint32_t s = (sph << 8) | sfr[kSp];
    const uint32_t lower = (extendedSfr_[0xF9] << 8) | sfr[0x84];
    const uint32_t upper = (extendedSfr_[0xFA] << 8) | sfr[0x85];
    if (s < lower || s > upper || s >= windowSize_)
        throw cardcomm::ExecutionException(cardcomm::esStackOverflow);
    const uint8_t value = s < 0x100 ? internalRam[s] : ram_[s - 0x100];
    if (sfr[kSp] == 0) --sph;
    sfr[kSp] = static_cast<uint8_t>(sfr[kSp] - 1);
    return value;
}

template <bool kFast>
inline void P5CxChip::PushAddress(uint32_t address, bool full) {
    PushByte<kFast>(static_cast<uint8_t>(address));
    PushByte<kFast>(static_cast<uint8_t>(address >> 8));
    if (full) PushByte<kFast>(static_cast<uint8_t>(address >> 16));
}

inline void P5CxChip::ReturnFromCall() {
    uint32_t target = nextPc & 0xFF0000;
    if (ExtendedAddressing()) target = static_cast<uint32_t>(PopByte()) << 16;
    const uint8_t high = PopByte();
    const uint8_t low = PopByte();
    nextPc = target | (high << 8) | low;
}

class P5CDChip : public P5CxChip {
protected:
    P5CDChip(uint32_t ramSize, uint32_t code, uint32_t eepromSize, uint32_t model, char letter);
};

class OldP5CDChip : public P5CDChip {
protected:
    using P5CDChip::P5CDChip;
};

class NewP5CDChip : public P5CDChip {
public:
    bool HasFastClock() const override { return true; }

protected:
    using P5CDChip::P5CDChip;
};

// The P5CC models; the two larger carry the AES unit, the P5CC080 also the triple-DES start.
class P5CC036 final : public P5CxChip {
public:
    P5CC036();
    const char* ChipName() const override { return "P5CC036"; }
};
class P5CC072 final : public P5CxChip {
public:
    P5CC072();
    const char* ChipName() const override { return "P5CC072"; }
};
class P5CC080 final : public P5CxChip {
public:
    P5CC080();
    const char* ChipName() const override { return "P5CC080"; }
};

#define VQ_P5CD_MODEL(Name, Base, ram, code, eeprom, model, letter)             \
    class Name final : public Base {                                            \
    public:                                                                     \
        Name() : Base(ram, code, eeprom, model, letter) {}                      \
        const char* ChipName() const override { return #Name; }                 \
    };

VQ_P5CD_MODEL(P5CD020, OldP5CDChip, 0xE00, 0x32000, 0x4F00, 3, '!')
VQ_P5CD_MODEL(P5CD040, OldP5CDChip, 0xE00, 0x32000, 0x9F00, 4, '%')
VQ_P5CD_MODEL(P5CD080, OldP5CDChip, 0xE00, 0x32000, 0x13F00, 5, '(')
VQ_P5CD_MODEL(P5CD016, NewP5CDChip, 0x1400, 0x42000, 0x3F00, 6, 'A')
VQ_P5CD_MODEL(P5CD021, NewP5CDChip, 0x1400, 0x42000, 0x4F00, 7, 'G')
VQ_P5CD_MODEL(P5CD041, NewP5CDChip, 0x1400, 0x42000, 0x9F00, 8, 'B')
VQ_P5CD_MODEL(P5CD081, NewP5CDChip, 0x1400, 0x42000, 0x13F00, 9, 'D')

#undef VQ_P5CD_MODEL

}  // namespace cardsim
