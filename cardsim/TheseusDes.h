// The DES co-processor of the Theseus CipherGold chips, reached through SFRs 0xC0 (control) and
// 0xC1 (data and key loading).
#pragma once

#include <array>
#include <cstdint>

namespace cardsim {

struct DesUnit {
    // Control bits (SFR 0xC0).
    static constexpr uint8_t kKeyNumber = 0x03;  // single DES: key 1 to 3
    static constexpr uint8_t kStart = 0x04;
    static constexpr uint8_t kDataMode = 0x08;
    static constexpr uint8_t kUnsupported = 0x10;
    static constexpr uint8_t kTripleDes = 0x20;  // all three keys
    static constexpr uint8_t kEncrypt = 0x40;    // clear: decrypt

    uint8_t loadPending = 0;  // a key-load command waits for its key byte
    uint8_t control = 0;
    uint8_t command = 0;      // the last key-load command
    std::array<uint8_t, 24> keys{};  // keys 1, 2 and 3
    std::array<uint8_t, 8> data{};   // shifted in and out through 0xC1, enciphered in place

    ~DesUnit();
    void Reset();
    // A new control byte; with kStart the unit enciphers or deciphers the data register at once.
    // A refused start leaves the unit as it was.
    void WriteControl(uint8_t value);
    uint8_t ReadData();
    void WriteData(uint8_t value);
};

}  // namespace cardsim
