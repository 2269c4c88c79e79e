// The card debugger's download of a compiled program to a real card, step by step through the
// terminal's own card interface: SET STATE LOAD and GET STATE after a reset each, the EEPROM size
// against the image's, the clear in chunks, a reset, the image's write records, every checksum
// record compared with the card's CRC-16, and SET STATE of the state chosen. The written-back
// EEPROM is then what the chip holds.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/DebugFileReader.h"
#include "machine/SelvandorInterface.h"

namespace cardtest {

// Runs the download of the debug file's load record on the card in the interface's reader;
// chunk: the clear's step (1,024 bytes for the Lumet card and the Ambrel minor versions 3 and 5,
// 8,192 for the others); state: the terminal's number of the state chosen. Returns the addresses
// of the checksum records the card failed ("EEPROM CRC check failed").
inline std::vector<uint16_t> DebuggerDownload(machine::SelvandorInterface& card, const machine::DebugFile& debug,
                                              uint32_t chunk, int state)
{
    std::vector<uint16_t> failed;
    card.ResetCard();
    card.SetState(1);  // LOAD
    card.ResetCard();
    uint8_t text[255] = {};
    int32_t length = sizeof text;
    card.GetState(text, length);

    const auto* eepr = debug.Find("EEPR");
    const auto* load = debug.Find("LOAD");
    if (!eepr || !load) {
        ADD_FAILURE() << "no EEPR or LOAD section";
        return failed;
    }
    const std::vector<uint8_t>& e = eepr->data;
    const uint16_t start = uint16_t(e.at(0) | e.at(1) << 8), size = uint16_t(e.at(2) | e.at(3) << 8);
    uint16_t cardStart = 0, cardSize = 0;
    card.GetEepromSize(cardStart, cardSize);
    EXPECT_EQ(cardStart, start) << "Unexpected EEPROM size mismatch.";
    EXPECT_EQ(cardSize, size) << "Unexpected EEPROM size mismatch.";

    for (uint32_t at = start; at < uint32_t(start) + size; at += chunk)
        card.ClearEeprom(uint16_t(at), uint16_t(std::min<uint32_t>(chunk, uint32_t(start) + size - at)));
    card.ResetCard();

    // The load record: the state byte, the counts of write and checksum records, then
    // {address, length, bytes} per write and {address, length, CRC-16} per checksum.
    const std::vector<uint8_t>& d = load->data;
    auto le16 = [&](size_t at) { return uint16_t(d.at(at) | d.at(at + 1) << 8); };
    const uint16_t writes = le16(1), checksums = le16(3);
    size_t at = 5;
    for (uint16_t k = 0; k < writes; ++k) {
        const uint16_t address = le16(at);
        const uint8_t n = d.at(at + 2);
        card.WriteEeprom(address, std::vector<uint8_t>(d.begin() + long(at) + 3, d.begin() + long(at) + 3 + n));
        at += 3u + n;
    }
    for (uint16_t k = 0; k < checksums; ++k, at += 6)
        if (card.EepromCrc16(le16(at), le16(at + 2)) != le16(at + 4))
            failed.push_back(le16(at));
    EXPECT_EQ(at, d.size()) << "bytes left over in the load record";
    card.SetState(state);
    return failed;
}

}  // namespace cardtest
