// The Philips P83W86x card controllers: the SLE44 memory rules with a 20 KB code ROM of their own
// from address 0, EEPROM programming through a 32-byte page buffer, a random-number register and
// byte transmission through three intercepted ROM addresses.
#pragma once

#include "cardsim/SLEChip.h"

namespace cardsim {

class PhilipsChip : public SLEChip {
public:
    static constexpr uint32_t kRomSize = 0x5000;
    static constexpr uint32_t kProgrammingCycles = 16080;

    void Reset() override;
    uint32_t Step() override;
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    bool TestSfrBits(uint8_t address, uint8_t mask) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    void Configure(int variant) override;

    // Cycles per opcode: 6 per machine cycle of the standard 8051 timing.
    static const std::array<uint8_t, 256> kCycles;

    std::array<uint8_t, 32> pageBuffer{};
    std::array<uint8_t, 32> writtenMarks{};
    bool pageBufferEmpty = true;
    uint16_t pageAddress = 0;

protected:
    PhilipsChip(uint32_t lastEepromAddress, uint32_t dataBlock);

private:
    // The chip address named by the EEPROM address registers 0xF3:0xF2 (bit 15 inverted).
    uint32_t EepromAddress() const {
        return ((static_cast<uint32_t>(sfr[0xF3]) << 8) | sfr[0xF2]) ^ 0x8000;
    }
    void WritePageBuffer(uint8_t value);
    void StartProgramming(uint8_t value);
    // The connected reader; a chip without one cannot transmit.
    CardReaderInterface& Reader();

    std::unique_ptr<uint8_t[]> rom_;
    // The page programmed last and the bytes it received, for a start with an empty buffer.
    bool pageProgrammed_ = false;
    uint16_t lastProgrammedPage_ = 0;
    std::array<uint8_t, 32> lastProgrammedBytes_{};
};

#define VQ_PHILIPS_MODEL(Name, eepromLast, dataBlock)                    \
    class Name final : public PhilipsChip {                              \
    public:                                                              \
        Name() : PhilipsChip(eepromLast, dataBlock) {}                   \
        const char* ChipName() const override { return #Name; }          \
    };

VQ_PHILIPS_MODEL(P83W862, 0x87DF, 0x87C0)
VQ_PHILIPS_MODEL(P83W864, 0x8FDF, 0x8FC0)
VQ_PHILIPS_MODEL(P83W868, 0x9FDF, 0x9FC0)

#undef VQ_PHILIPS_MODEL

}  // namespace cardsim
