// The P5CC/P5CD modular arithmetic co-processor: long-number operations on arrays of 32-bit words
// (least significant word first, each word little-endian) in co-processor RAM or an EEPROM bank.
// Each operation is computed at once when it starts; the unit then stays busy for the CPU cycles
// the chip would need, so that the busy bit and the ban on touching its RAM behave as on the chip.
#pragma once

#include <cstdint>

namespace crypto {
class BigNumber;
}

namespace cardsim {

class P5CxChip;

// The clock table, row = SFR 0xD9 bits 0-3: the CPU clock factor (also that of the chip's own
// timing) and the co-processor clock factor.
struct CoprocessorClock {
    uint8_t cpu;
    uint8_t coprocessor;
};
inline constexpr CoprocessorClock kCoprocessorClock[16] = {
    {5, 8},   {10, 18}, {20, 36}, {30, 36}, {4, 4},   {8, 8},   {12, 18}, {13, 18},
    {18, 18}, {24, 36}, {31, 36}, {36, 36}, {43, 36}, {54, 36}, {62, 36}, {31, 36},
};

class P5CxCoprocessorState {
public:
    explicit P5CxCoprocessorState(P5CxChip& chip) : chip_(chip) {}

    // Control write of SFR 0xA0 (register write, or bit write with the changed value).
    void Start(uint8_t value);
    // Write of extended SFR 0x1A0: runs the command list when bit 0 is set.
    void RunList(uint8_t value);
    // SFR 0xA0 after the busy update.
    uint8_t Status();
    // A bit test of the busy bit waits for the operation to end: the cycle count moves to the end
    // time and the test reads 0.
    bool WaitBusy();
    // Busy update, then bit 4 of SFR 0xA0.
    bool IsBusy();
    // One operation on the loaded parameters; its co-processor cycles.
    uint64_t Execute();
    // Chip reset: the unit is idle.
    void Reset();

    // Parameters of the operation, as the SFR sets or a command descriptor give them.
    uint8_t command = 0;
    uint8_t aOffsetLow = 0, bOffsetLow = 0;
    uint8_t cOffsetLow = 0;  // also the constant k
    uint8_t rOffsetLow = 0;
    uint8_t aLengthLow = 0, bLengthLow = 0;
    uint8_t bank = 0;                          // EEPROM operand in the 16 KB bank at bank x 0x4000
    uint8_t aNibbles = 0, bNibbles = 0;        // bits 4-7 length bits 8-11, bits 0-3 offset bits 8-11
    uint8_t crNibbles = 0;                     // bits 4-7 C offset bits 8-11, bits 0-3 R offset bits 8-11
    uint16_t wordCount = 0;                    // result words written last
    uint64_t endTime = 0;                      // cycle count at which the running operation ends

private:
    // Where an operand lies: co-processor RAM, or the EEPROM bank when the select names it.
    struct Area {
        uint8_t* bytes;
        uint32_t words;
    };
    void LoadParameterSet(int set);
    void UpdateBusy();
    // CPU cycles of n co-processor cycles at the current clock setting (esInvalidSFR when the
    // setting is not allowed).
    uint64_t CpuCycles(uint64_t n) const;
    Area Operand(int which, uint32_t offset, uint32_t length) const;
    crypto::BigNumber Load(int which, uint32_t offset, uint32_t length) const;
    void Store(const Area& area, const crypto::BigNumber& value) const;
    void Fill(const Area& area, uint32_t word) const;
    // Writes R (count words at the R offset) and notes the count; returns true when every word is 0.
    bool StoreResult(const crypto::BigNumber& value, uint32_t count);
    void SetCarry(bool carry);
    void SetZero(bool zero);

    P5CxChip& chip_;
};

}  // namespace cardsim
