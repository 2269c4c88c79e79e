// The DES and AES co-processors of the P5CC and P5CD chips: keys and data are loaded byte by byte
// through auto-incrementing index registers and a control write computes the block at once.
// Both index registers undo their last step when the instruction that read the data register
// writes it back, so that read-modify-write instructions touch one byte.
#pragma once

#include <array>
#include <cstdint>

#include "cardcomm/Rijndael.h"

namespace cardsim {

struct P5CxDesUnit {
    static constexpr uint32_t kNoPc = 0xFFFFFFFF;

    uint8_t control = 1;  // SFR 0xE7
    uint8_t index = 0;    // SFR 0xE4
    bool triplePending = false;
    std::array<uint8_t, 8> data{};   // DES block, last byte first
    std::array<uint8_t, 24> keys{};  // three keys, each last byte first
    uint32_t lastDataPc = kNoPc;
    uint8_t runsLeft = 0;  // kept across resets

    ~P5CxDesUnit();
    void Reset();
    // SFR 0xE3-0xE7 at the instruction address pc.
    uint8_t Read(uint8_t address, uint32_t pc);
    void Write(uint8_t address, uint8_t value, uint32_t pc);

private:
    void StepIndex(int delta);
    void Run();
};

struct P5CxAesUnit {
    static constexpr uint32_t kNoPc = 0xFFFFFFFF;

    cardcomm::Rijndael aes;
    uint8_t control = 1;  // SFR 0xBE
    uint8_t index = 0;    // SFR 0xBF
    std::array<uint8_t, 16> data{};
    std::array<uint8_t, 32> key{};
    uint32_t lastPc = kNoPc;

    ~P5CxAesUnit();
    void Reset();
    // SFR 0xBC-0xBF at the instruction address pc.
    uint8_t Read(uint8_t address, uint32_t pc);
    void Write(uint8_t address, uint8_t value, uint32_t pc);

private:
    void WriteControl(uint8_t value);
};

}  // namespace cardsim
