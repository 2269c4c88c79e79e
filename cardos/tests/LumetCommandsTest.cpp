// The Lumet build's commands at their edges, on the s51 simulator from reset, each command in
// one T=1 block: the ranges of the operating-system commands (the gates compare words, since the
// card's interpreter compares Integers unsigned, so a start beyond the end and a length that
// would carry a range past 0xFFFF must be refused, not wrapped into the EEPROM), and an answer
// in two parts (a final String parameter) inside both kinds of shrinking-generator session.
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

// A card program with one command 80 16 (x As Integer, s As String <= 8: x = x + 1, as drevlin
// -C1.1 compiles it; its answer is x and the text of s, two parts), RAMDATA 0xF0 and the RAM heap
// behind its variables, set up by the main program, and the EEPROM heap, in a card set up for
// sessions: both shrinking-generator ids allowed, the polynomials, the random generator at
// 0x12345678 and keys 3 and 7.
TEST(LumetCard, WrapsAnAnswerInTwoPartsInASession)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    std::map<uint32_t, uint8_t> eeprom = EdgeEeprom();
    constexpr uint32_t kSystemArea = CARDOS_EEPROM_START + 0x20;
    eeprom[kSystemArea + CARDOS_L_ITEM_RAMDATA] = 0xF0;
    eeprom[kSystemArea + CARDOS_L_ITEM_RAMHEAP] = 0xF4;
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_1, {0x5B, 0x3C, 0x7A, 0x91});
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_POLYNOMIAL_2, {0xA9, 0xD3, 0xE2, 0x45});
    Put(eeprom, CARDOS_L_RANDOM_STATE, {0x12, 0x34, 0x56, 0x78});
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_KEYS, {0x81, 0x80});
    Put(eeprom, 0x8180, {2, 3, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                         7, 0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78});
    // The EEPROM heap from 0x8200 to the end: one free block.
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_EEPROM_HEAP, {0x82, 0x00});
    Put(eeprom, 0x8200, {0x81, 0xFE});
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_COMMANDS, {0x80, 0x60});
    Put(eeprom, 0x8060, {1, 0x80, 0x16, 0x0A, 0x81, 0x40});
    // The main program sets up the RAM heap, as the compiler's RAM start-up code does: RDATA F4
    // (one free block of 11 bytes, header 0x8B), EXIT.
    Put(eeprom, kSystemArea + CARDOS_L_ITEM_MAIN, {0x81, 0xC0});
    Put(eeprom, 0x81C0, {0x6F, 0xF4, 0x01, 0x8B, 0x54});
    // SYSTEM CommandString 4E, ADDSP -8, ENTER 0, PUFWB -6, INCW, POFWB -6, SYSTEM
    // ResponseString 4E, PUSAB 2, FREE$, EXIT.
    Put(eeprom, 0x8140, {0x06, 0x01, 0x4E, 0x01, 0xF8, 0x46, 0x00, 0x18, 0xFA, 0x41, 0x28, 0xFA,
                         0x06, 0x02, 0x4E, 0x1C, 0x02, 0x5E, 0x54});
    // The wrapped commands and answers come from lumet_session_model.py (the terminal's random
    // bytes of 0x12 from its generator seeded with "two parts"): 80 16 with x 5 and "abc" (answer
    // 00 06 "abc"), then with x 5 and no text (answer 00 06, an empty second part); in the 0x12
    // session the card's random bytes come from its generator's third state.
    const Bytes ok = {0x90, 0x00};
    ExpectT1AnswersOnS51(CARDOS_LUMET_RUN_IHX, eeprom, {
        {{0xC0, 0x10, 0x11, 0x03, 0x04, 0x01, 0x02, 0x03, 0x04, 0x04}, {0x02, 0xB5, 0xFA, 0x13, 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x05, 0x1B, 0x4D, 0x51, 0x3E, 0x3B, 0x10},
         {0xF1, 0x47, 0x08, 0xFF, 0x05, 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x6D, 0x4F, 0x10}, {0x1B, 0x11, 0x90, 0x00}},
        {{0xC0, 0x12, 0x00, 0x00}, ok},
        {{0xC0, 0x10, 0x12, 0x07, 0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0x04}, {0x81, 0x6B, 0x38, 0x8B, 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x09, 0xF8, 0xF1, 0x80, 0x7B, 0x22, 0xC1, 0xF0, 0x9F, 0xD3, 0x10},
         {0x73, 0x8F, 0x69, 0xDA, 0x12, 0x96, 0x3D, 0xFD, 0x00, 0x90, 0x00}},
    });
}
