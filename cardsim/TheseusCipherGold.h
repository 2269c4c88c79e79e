// The Theseus CipherGold 128: the largest Gold model, with 80 KB of OTP and 48 KB of EEPROM in
// one buffer (the 2 KB XRAM shares its bytes with OTP 0x10000-0x107FF), banked code and data
// windows, EEPROM and OTP programmed byte by byte, a CRC-16 unit and the DES co-processor.
#pragma once

#include "cardsim/TheseusGold.h"

namespace cardsim {

class TheseusCipherGold128 final : public TheseusGold {
public:
    static constexpr uint16_t kNoPageErase = 0xFFFF;
    static constexpr uint32_t kOtpSize = 0x14000;
    static constexpr uint32_t kEepromSize = 0xC000;

    TheseusCipherGold128();
    const char* ChipName() const override { return "TheseusCipherGold128"; }
    void Reset() override;
    bool IsUserMode() override { return !SystemMode(); }
    // MOVX @Ri addresses 0x92:Ri.
    uint16_t IndirectR0() override { return static_cast<uint16_t>((sfr[0x92] << 8) | R(0)); }
    uint16_t IndirectR1() override { return static_cast<uint16_t>((sfr[0x92] << 8) | R(1)); }
    void WriteExternal(uint16_t address, uint8_t value) override;
    uint8_t ReadSfr(uint8_t address) override;
    void WriteSfr(uint8_t address, uint8_t value) override;
    void SetSfrBits(uint8_t address, uint8_t mask, bool value) override;
    void BuildCodeMap() override;
    void BuildDataMap() override;

    uint16_t crc = 0;                       // the CRC unit's register
    uint16_t pageEraseStart = kNoPageErase;  // EEPROM buffer address of a pending page erase

protected:
    void WriteSystemSfr(uint8_t address, uint8_t value) override;

private:
    void WriteEecon(uint8_t value);
    void WriteGpnvm(uint8_t value);
    // A user data segment [first, end) of the given kind at offset dors × 512, checked first.
    void AddUserDataSegment(int number, uint32_t first, uint32_t end, uint8_t kindBits,
                            uint8_t dors, uint8_t dlrs);

    std::unique_ptr<uint8_t[]> memory_;  // OTP 0x00000-0x13FFF, EEPROM 0x14000-0x1FFFF
    std::unique_ptr<uint8_t[]> rom_;
    std::array<uint8_t, 256> ram_{};
};

}  // namespace cardsim
