// The ranges of the operating-system commands on the Lumet build, at their edges: the gates
// compare words (the card's interpreter compares Integers unsigned), so a start beyond the end
// and a length that would carry a range past 0xFFFF must be refused, not wrapped into the
// EEPROM. Run on the s51 simulator from reset, each command in one T=1 block.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

// A Lumet card in LOAD: the version block (EEPROM end 0x8400), the algorithm byte 0xFD (its
// state bits 01), RAMDATA 0xC0 (room for a command's data in RAM) and a few known bytes.
std::map<uint32_t, uint8_t> EdgeEeprom()
{
    std::map<uint32_t, uint8_t> eeprom;
    const uint8_t version[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < 16; ++i)
        eeprom[0x8010 + i] = version[i];
    eeprom[CARDOS_L_STATE_BYTE] = 0xF0;
    eeprom[CARDOS_L_STATE_BITS] = 0xFD;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMDATA] = 0xC0;
    eeprom[0x8100] = 0x11;
    eeprom[0x8200] = 0x22;
    eeprom[0x83FF] = 0x5A;
    return eeprom;
}

}  // namespace

// Each refusal is 6A02 (the range outside the program area or the EEPROM) with nothing written;
// an empty range that starts at the end is inside (its checksum is the start value 0); the
// last byte is read.
TEST(LumetCard, RefusesRangesThatWrapOrStartBeyondTheEnd)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes ok = {0x90, 0x00};
    const Bytes outside = {0x6A, 0x02};
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        // CLEAR: 0x8100 + 0xFFFF and 0x8020 + 0xFFE0 carry past 0xFFFF
        {{0xC0, 0x04, 0x81, 0x00, 0x02, 0xFF, 0xFF}, outside},
        {{0xC0, 0x04, 0x80, 0x20, 0x02, 0xFF, 0xE0}, outside},
        // CLEAR below the program area, and of no byte inside it
        {{0xC0, 0x04, 0x80, 0x1F, 0x02, 0x00, 0x01}, outside},
        {{0xC0, 0x04, 0x82, 0x00, 0x02, 0x00, 0x00}, ok},
        // WRITE of one byte at the end and far beyond it
        {{0xC0, 0x06, 0x84, 0x00, 0x01, 0x00}, outside},
        {{0xC0, 0x06, 0xFF, 0xFF, 0x01, 0x00}, outside},
        // READ below the EEPROM, beyond it, and its last byte
        {{0xC0, 0x08, 0x7F, 0xFF, 0x02}, outside},
        {{0xC0, 0x08, 0xFF, 0xFF, 0x01}, outside},
        {{0xC0, 0x08, 0x84, 0x00, 0x01}, outside},
        {{0xC0, 0x08, 0x83, 0xFF, 0x01}, {0x5A, 0x90, 0x00}},
        // checksums: 0x8000 + 0xFFFF carries past 0xFFFF; no byte at the end
        {{0xC0, 0x0A, 0x80, 0x00, 0x02, 0xFF, 0xFF, 0x02}, outside},
        {{0xC0, 0x0A, 0x84, 0x00, 0x02, 0x00, 0x00, 0x02}, {0x00, 0x00, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x84, 0x00, 0x02, 0x00, 0x00, 0x04}, {0x00, 0x00, 0x00, 0x00, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x84, 0x01, 0x02, 0x00, 0x00, 0x02}, outside},
    };
    const std::map<uint32_t, uint8_t> eeprom = EdgeEeprom();
    const S51Run run = ExpectT1AnswersOnS51(CARDOS_LUMET_RUN_IHX, eeprom, exchange);
    ASSERT_GE(run.eeprom.size(), 0x400u);
    for (uint32_t a = 0; a < 0x400; ++a) {
        const auto given = eeprom.find(0x8000 + a);
        EXPECT_EQ(run.eeprom[a], given == eeprom.end() ? 0xFF : given->second)
            << "EEPROM byte " << std::hex << 0x8000 + a;
    }
}
