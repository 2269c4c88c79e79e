// The Theseus Titanium chips: one flat memory with non-volatile memory (NVM) in sectors,
// programmed through an address latch and the control register NVCON, and ROM routines (clock,
// protection, NVM erase, identification) emulated at their entry addresses. The Titanium 80 has
// a larger NVM in two banks.
#pragma once

#include <array>
#include <memory>

#include "cardsim/EmosynChip.h"

namespace cardsim {

// What distinguishes the two Titanium models.
struct TitaniumLayout {
    struct Sector {
        uint32_t start;  // buffer address
        uint32_t size;
    };
    uint32_t modelCode;
    uint32_t bufferSize;
    uint32_t nvmFirst, nvmLast;    // NVM addresses
    uint32_t xramFirst, xramLast;
    uint32_t bootEntry;            // start when no program is loaded
    uint32_t lastRoutine;          // highest ROM routine entry
    bool banked;                   // NVM data in two banks chosen by SFR 0xC9 bit 0
    bool hasTrng;                  // SFR 0xB5
    std::array<uint8_t, 8> identification;
    const Sector* sectors;
    int sectorCount;
};

class TitaniumChip : public EmosynChip {
public:
    static constexpr uint8_t kNvcon = 0x80;
    static constexpr uint8_t kNvmCommand = 0xC9;
    // The bank offset of the Titanium 80's upper NVM bank.
    static constexpr uint32_t kUpperBank = 0x4800;
    static const uint8_t kClockTable[16];

    ~TitaniumChip() override;

    void Reset() override;
    uint32_t Step() override;
    uint8_t* DataPointer(uint32_t address) override { return Access(address, MemoryAccess::Read).host; }
    uint8_t* CodePointer(uint32_t address) override { return Access(address, MemoryAccess::Fetch).host; }
    const uint8_t* CodeReadPointer(uint32_t address) override {
        return Access(address, MemoryAccess::Operand).host;
    }
    uint8_t ReadExternal(uint16_t address) override;
    void WriteExternal(uint16_t address, uint8_t value) override;
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool TestSfrBits(uint8_t address, uint8_t mask) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    uint32_t ScaleCycles(uint32_t count) override;

    // The protection bit of the NVM sector that holds a buffer address (0 outside the NVM).
    uint16_t SectorBit(uint32_t bufferAddress) const;

    enum class Area { InternalRam, Nvm, Xram };
    struct Location {
        Area area;
        uint32_t address;  // in internal RAM or the memory buffer
        uint8_t* host;
    };
    // The one checked path to the memories: code (Fetch, Operand) or data (Read, Write) address
    // to internal RAM or the buffer, with the Titanium 80's bank rule; an operand needs two
    // bytes of the same area. A refused address raises esInvalidWrite for a write, else
    // esInvalidRead.
    Location Access(uint32_t address, MemoryAccess access);

    uint8_t* memory = nullptr;
    uint32_t latchAddress = 0;  // buffer address latched by a MOVX write into NVM; 0: none
    uint8_t latchData = 0;
    uint16_t writeProtect = 0;
    uint16_t readProtect = 0;
    uint8_t clockMode = 26;     // bit 1 set: fast formula
    uint8_t clockIndex = 1;

protected:
    explicit TitaniumChip(const TitaniumLayout& layout);
    // An NVM byte by its data address (the selected bank on the Titanium 80), changed directly:
    // the address latch keeps what the program latched, the sector protection does not apply.
    void WriteEepromByte(uint32_t address, uint8_t value) override;

private:
    void RunRomRoutine();
    void WriteNvcon(uint8_t value);
    void Program(uint32_t address, uint8_t value);
    void Erase(uint32_t start, uint32_t size);
    uint8_t ReadRandom();

    const TitaniumLayout& layout_;
    std::unique_ptr<uint8_t[]> memory_;
    std::array<uint8_t, 256> ram_{};
};

// The Titanium family's own base, of which the Titanium 40 is the model.
class TheseusTitanium : public TitaniumChip {
protected:
    using TitaniumChip::TitaniumChip;
};

class TheseusTitanium40 final : public TheseusTitanium {
public:
    TheseusTitanium40();
    const char* ChipName() const override { return "TheseusTitanium40"; }
};

class TheseusTitanium80 final : public TitaniumChip {
public:
    TheseusTitanium80();
    const char* ChipName() const override { return "TheseusTitanium80"; }
};

}  // namespace cardsim
