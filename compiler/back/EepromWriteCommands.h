// The EEPROM-write commands that carry a card program's EEPROM image to a card: the commands of the
// card load record in the image file. Each command covers a run of bytes that are not erased, at
// most up to the 32-byte boundary after the next one, so that a card writes it in at most two pages.
// On models with transport key material each command is enciphered for the card's loader.
#pragma once

#include "compiler/back/ImageWriter.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace compiler {

// The transport key material of enciphered downloads: the key table and the two constants of
// the affine map that turns table bytes into the key of each command.
struct TransportKey {
    std::array<uint8_t, 272> table{};  // 256 offsets and the longest key behind the last one
    uint8_t multiplier = 0;
    uint8_t addend = 0;
};

// The user's transport key: the settings "TransportKeyTable" (272 bytes) and
// "TransportKeyTransform" (the multiplier and the addend), both hexadecimal, under
// HKEY_CURRENT_USER "Software\Velmora\SelvandorV7"; without both, the table and constants of
// the kit's own Ambrel card operating system.
TransportKey TransportKeySetting();

class EepromWriteCommandBuilder {
public:
    // Commands over the area in ascending address order, from a zero chaining value. With
    // `lastWord` (the Ambrel card's key-table address in the system area) that two-byte word is
    // left out of the ranges and sent as the last command, so that the card sees the key table
    // only once everything else is there. With `key` (which must outlive the builder) every
    // command is enciphered as the Ambrel card's loader takes it; without, it carries the data.
    void Start(const ImageRegion& area, std::optional<uint16_t> lastWord = std::nullopt,
               const TransportKey* key = nullptr);
    // The next command; false when the area is done.
    bool NextRange(LoadCommand& command);
    // The command of one relocation patch.
    LoadCommand CommandForPatch(const RelocationPatch& patch);
    // The command bytes for data at an address (1 to 64 bytes when enciphered): the data itself,
    // or the header C0 06 address length, the data and three zero bytes enciphered with DES in
    // CBC with ciphertext stealing from the chaining value, under the key of this command; then
    // the key itself enciphered in CBC advances the chaining value for the next command.
    std::vector<uint8_t> BuildCommand(const uint8_t* data, uint16_t address, size_t length);

private:
    struct Range {
        uint32_t from, to;  // offsets into the area, [from, to)
    };
    const ImageRegion* area_ = nullptr;
    const TransportKey* key_ = nullptr;
    std::array<uint8_t, 16> chain_{};  // DES uses the first 8 bytes
    std::vector<Range> ranges_;
    size_t range_ = 0;
    uint32_t position_ = 0;
};

}  // namespace compiler
