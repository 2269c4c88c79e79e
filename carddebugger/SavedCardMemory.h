// What a card program wrote into the simulated card's EEPROM, kept from one run to the next: the
// difference (XOR) between the card's EEPROM area and the area as the program image loaded it,
// compressed, with the CRC of the loaded area (the record applies only to that image) and the CRC
// of the difference. A record that does not fit the loaded card exactly is never applied.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace carddbg {

struct SavedMemoryRecord {
    uint32_t startCrc = 0;  // Crc32 of the EEPROM area as loaded
    uint32_t maskCrc = 0;   // Crc32 of the uncompressed difference
    std::vector<uint8_t> block;  // the compressed difference; empty: nothing saved
};

// The record of the card's EEPROM area against its reference copy (the area as loaded, whose
// Crc32 is referenceCrc); an empty block when nothing differs. Both spans have the same size.
SavedMemoryRecord MakeSavedMemory(std::span<const uint8_t> eeprom, std::span<const uint8_t> reference,
                                  uint32_t referenceCrc);

// Applies a record to a card whose EEPROM area still equals its reference copy; false (and the
// area untouched) when the block is empty, was saved for another image, the area has changed
// since the load, the block does not expand to exactly the area's size, or its CRC is wrong.
bool ApplySavedMemory(std::span<uint8_t> eeprom, std::span<const uint8_t> reference, uint32_t referenceCrc,
                      const SavedMemoryRecord& record);

}  // namespace carddbg
