// The EEPROM-write commands that carry a card program's EEPROM image to a card: the commands of the
// card load record in the image file. Each command covers a run of bytes that are not erased, at
// most up to the 32-byte boundary after the next one, so that a card writes it in at most two pages.
#pragma once

#include "compiler/back/ImageWriter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace compiler {

class EepromWriteCommandBuilder {
public:
    // Commands over the area in ascending address order. With `lastWord` (the Ambrel card's
    // key-table address in the system area) that two-byte word is left out of the ranges and sent
    // as the last command, so that the card sees the key table only once everything else is there.
    void Start(const ImageRegion& area, std::optional<uint16_t> lastWord = std::nullopt);
    // The next command; false when the area is done.
    bool NextRange(LoadCommand& command);
    // The command of one relocation patch.
    LoadCommand CommandForPatch(const RelocationPatch& patch) const;
    // The command bytes for data at an address. The kit has no transport key table for any card
    // model, so a command carries the data as it is.
    std::vector<uint8_t> BuildCommand(const uint8_t* data, uint16_t address, size_t length) const;

private:
    struct Range {
        uint32_t from, to;  // offsets into the area, [from, to)
    };
    const ImageRegion* area_ = nullptr;
    std::vector<Range> ranges_;
    size_t range_ = 0;
    uint32_t position_ = 0;
};

}  // namespace compiler
