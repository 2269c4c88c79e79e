// The Theseus Platinum 50: one flat memory (XRAM, EEPROM, flash) with a 1 KB ROM in the code
// space, no interrupt controller, and ROM routines that alone program EEPROM and flash and carry
// the random-number generator, the clock setting and the flash protection.
#pragma once

#include <algorithm>
#include <array>
#include <memory>

#include "cardsim/EmosynChip.h"

namespace cardsim {

class TheseusPlatinum : public EmosynChip {
public:
    static constexpr uint32_t kEepromFirst = 0x0800;
    static constexpr uint32_t kEepromLast = 0x4FFF;
    static constexpr uint32_t kFlashFirst = 0x6800;
    static constexpr uint32_t kFlashLast = 0xE7FF;
    static constexpr uint32_t kBlockLast = 0xC7FF;     // the 24 KB block 0x6800-0xC7FF
    static constexpr uint32_t kSectorsFirst = 0xC800;  // eight 1 KB sectors
    static constexpr uint16_t kBlockProtected = 0x2000;

    ~TheseusPlatinum() override;

    void Reset() override;
    uint32_t Step() override;
    uint8_t* DataPointer(uint32_t address) override { return Access(address, MemoryAccess::Read); }
    uint8_t* CodePointer(uint32_t address) override { return Access(address, MemoryAccess::Fetch); }
    const uint8_t* CodeReadPointer(uint32_t address) override {
        return Access(address, MemoryAccess::Operand);
    }
    uint8_t ReadExternal(uint16_t address) override { return *Access(address, MemoryAccess::Read); }
    void WriteExternal(uint16_t address, uint8_t value) override {
        // MOVX changes EEPROM and flash bytes directly, without the programming rules.
        *Access(address, MemoryAccess::Write) = value;
        if (watching_) NoteWrite(machine::AddressSpace::External, address);
    }
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool TestSfrBits(uint8_t address, uint8_t mask) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    uint32_t ScaleCycles(uint32_t count) override;

    // The one checked path to the memories: the ROM (code only), XRAM, EEPROM, flash and the
    // XRAM mirror at 0xFC00-0xFDFF; an operand needs two bytes of the same area. A refused
    // address raises esInvalidWrite for a write, else esInvalidRead.
    uint8_t* Access(uint32_t address, MemoryAccess access);

    uint8_t* memory = nullptr;
    uint8_t* rom = nullptr;
    uint16_t protection = 0;  // bits 0-7 the 1 KB flash sectors, bit 13 the 24 KB block
    uint16_t secondMask = 0;
    uint8_t lockByte = 0x40;

protected:
    TheseusPlatinum();
    // The EEPROM byte changed directly, as none of the ROM routines would.
    void WriteEepromByte(uint32_t address, uint8_t value) override;

private:
    void RunRomRoutine();
    // Protection of a flash address: its 1 KB sector's bit, or bit 13 within the 24 KB block.
    bool IsProtected(uint32_t address) const;
    // Internal RAM from R5 on, R3 bytes, into memory at R6:R7, checked first: `range` bounds the
    // target, the bit rule refuses a byte that sets a bit the stored byte lacks.
    void WriteFromRam(uint32_t first, uint32_t last, bool bitRule);
    // R5 programmed into the byte at R6:R7 under the bit rule, within first..last.
    void ProgramByte(uint32_t first, uint32_t last);
    // The two ways in which the ROM routines change the memory (besides MOVX, which goes through
    // Access): one byte, or an erased range; both bounded by the 64 KB memory.
    void Program(uint32_t address, uint8_t value) {
        if (address > 0xFFFF) VQ_INTERNAL_ERROR();
        memory[address] = value;
    }
    void Erase(uint32_t start, uint32_t size) {
        if (start > 0x10000 || size > 0x10000 - start) VQ_INTERNAL_ERROR();
        std::fill_n(memory + start, size, 0xFF);
    }

    std::unique_ptr<uint8_t[]> memory_;
    std::unique_ptr<uint8_t[]> rom_;
    std::array<uint8_t, 256> ram_{};
};

class TheseusPlatinum50 final : public TheseusPlatinum {
public:
    const char* ChipName() const override { return "TheseusPlatinum50"; }
    // Starts at the flash.
    void Reset() override;
};

}  // namespace cardsim
