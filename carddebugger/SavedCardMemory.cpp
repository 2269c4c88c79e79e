/*
 * Keeps the card's EEPROM changes as a compressed XOR mask and puts them back. XOR undoes itself,
 * so the mask that leads from the loaded area to the changed one also leads back; its two CRCs let
 * the restoring side refuse a record of another image or a damaged mask.
 */
#include "carddebugger/SavedCardMemory.h"

#include <algorithm>
#include <cstring>

#include "cardcomm/Crc.h"
#include "carddebugger/MemZip.h"

namespace carddbg {

SavedMemoryRecord MakeSavedMemory(std::span<const uint8_t> eeprom, std::span<const uint8_t> reference,
                                  uint32_t referenceCrc) {
    SavedMemoryRecord record;
    const size_t n = std::min(eeprom.size(), reference.size());
    std::vector<uint8_t> difference(n);
    // A card byte of 0x5A against 0xFF in the reference gives 0xA5; an unchanged byte gives 0, so
    // a mask of zeros means there is nothing to save.
    for (size_t i = 0; i < n; ++i) difference[i] = uint8_t(eeprom[i] ^ reference[i]);
    if (std::all_of(difference.begin(), difference.end(), [](uint8_t b) { return b == 0; })) return record;
    std::vector<uint8_t> output(n + 5);
    MemZip zip;
    zip.SetLevel(6);
    const int k = zip.Compress(difference.data(), int(n), output.data(), int(output.size()));
    output.resize(size_t(k));
    record.block = std::move(output);
    record.startCrc = referenceCrc;
    record.maskCrc = cardcomm::Crc32(difference.data(), n);
    return record;
}

bool ApplySavedMemory(std::span<uint8_t> eeprom, std::span<const uint8_t> reference, uint32_t referenceCrc,
                      const SavedMemoryRecord& record) {
    if (record.block.empty() || record.startCrc != referenceCrc) return false;
    if (eeprom.size() != reference.size() || !std::equal(eeprom.begin(), eeprom.end(), reference.begin()))
        return false;
    const size_t n = eeprom.size();
    std::vector<uint8_t> difference(std::max<size_t>(n, 1));
    unsigned expanded = 0;
    try {
        MemZip zip;
        expanded = zip.Expand(record.block.data(), int(record.block.size()), difference.data(), unsigned(n));
    } catch (const MemZip::MemZipException&) {
        return false;
    }
    if (expanded != n || cardcomm::Crc32(difference.data(), n) != record.maskCrc) return false;
    // Reached only after every check has passed, so a refused record leaves the area untouched;
    // 0xFF ^ 0xA5 gives 0x5A again.
    for (size_t i = 0; i < n; ++i) eeprom[i] = uint8_t(eeprom[i] ^ difference[i]);
    return true;
}

}  // namespace carddbg
