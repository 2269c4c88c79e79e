// The card's system calls and RAND, run by image B on the SLE44C80S model: Key(n) finds a key's
// bytes in the key table, LongSeed and RAND drive the generator kept in EEPROM across resets,
// overflow checking stays on, and the calls not built fail loudly.
#include <gtest/gtest.h>

#include "ProgramCard.h"
#include "cardos/CardOsLayout.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kKey = 0x55, kLongSeed = 0x51, kStringSeed = 0x52, kEnableOvCheck = 0x4C, kDisableOvCheck = 0x4D;
constexpr uint16_t kKeyTable = 0x9000;

Bytes Long(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// 80 20: the string reference Key(P) of the key number in the data (length, address).
// 80 30: a RAND. 80 31: LongSeed with the Long in the data. 80 32 / 33: EnableOvCheck /
// DisableOvCheck, then 32767 + 1.
CardProgram SystemCallProgram(bool withKeys)
{
    CardProgram p;
    p.commands = {{0x80, 0x20, 3, "key"},
                  {0x80, 0x30, 4, "rand"},
                  {0x80, 0x31, 4, "seed"},
                  {0x80, 0x32, 0, "ovon"},
                  {0x80, 0x33, 0, "ovoff"},
                  {0x80, 0x34, 0, "sseed"},
                  {0x80, 0x35, 0, "dseed"},
                  {0x80, 0x36, 0, "eseed"}};
    // StringSeed with "abc" as a fixed string at 0x9040, through a dynamic string variable at
    // 0x9050 that points to its length byte, and with an empty dynamic string.
    p.data[0x903F] = {3, 'a', 'b', 'c'};
    p.data[0x9050] = {0x90, 0x3F, 0, 0};
    const std::pair<const char*, Bytes> seeds[] = {
        {"sseed", {3, 0x90, 0x40}}, {"dseed", {0xFF, 0x90, 0x50}}, {"eseed", {0xFF, 0x90, 0x52}}};
    for (const auto& [label, reference] : seeds)
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUCCB, {reference[0]})
            .Op(Opcode::PUCWW, {reference[1], reference[2]})
            .Op(Opcode::SYSTEM, {kStringSeed})
            .Op(Opcode::EXIT);
    p.Label("key")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFCB, {0xFB})
        .Op(Opcode::SYSTEM, {kKey})
        .Op(Opcode::POFCB, {0xFD})
        .Op(Opcode::POFCB, {0xFC})
        .Op(Opcode::POFCB, {0xFB})
        .Op(Opcode::EXIT);
    p.Label("rand").Op(Opcode::ENTER, {0}).Op(Opcode::RAND).Op(Opcode::POFLB, {0xFA}).Op(Opcode::EXIT);
    p.Label("seed")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFLB, {0xFA})
        .Op(Opcode::SYSTEM, {kLongSeed})
        .Op(Opcode::EXIT);
    for (auto [label, call] : {std::pair{"ovon", kEnableOvCheck}, std::pair{"ovoff", kDisableOvCheck}})
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::SYSTEM, {call})
            .Op(Opcode::PUCWW, {0x7F, 0xFF})
            .Op(Opcode::INCW)
            .Op(Opcode::ADDSP, {0xFE})
            .Op(Opcode::EXIT);
    if (withKeys) {
        p.data[CardProgram::SystemArea + CARDOS_B_ITEM_KEYS] = Word(kKeyTable);
        // Three keys: 1 (8 bytes), 7 (16 bytes), 255 (3 bytes); counters 0x11.
        Bytes table = {3, 1, 8, 0x11};
        for (int i = 0; i < 8; ++i)
            table.push_back(uint8_t(0xA0 + i));
        table.insert(table.end(), {7, 16, 0x11});
        for (int i = 0; i < 16; ++i)
            table.push_back(uint8_t(i));
        table.insert(table.end(), {255, 3, 0x11, 'a', 'b', 'c'});
        p.data[kKeyTable] = table;
    }
    return p;
}

TEST(CardSystemCalls, KeyGivesTheReferenceOfTheKeysBytes)
{
    Card card(SystemCallProgram(true));
    struct Case {
        uint8_t key;
        Bytes answer;
        uint16_t sw;
    };
    // Entries at 0x9001 (bytes 0x9004), 0x900C (bytes 0x900F), 0x901F (bytes 0x9022).
    const Case cases[] = {
        {1, {8, 0x90, 0x04}, 0x9000},
        {7, {16, 0x90, 0x0F}, 0x9000},
        {255, {3, 0x90, 0x22}, 0x9000},
        {2, {}, 0x6414},  // no such key: pcBadKey
        {0, {}, 0x6414},
    };
    for (const Case& c : cases) {
        const Answer a = card.Command({0x80, 0x20, 0, 0, 1, c.key, 3});
        EXPECT_EQ(a.sw, c.sw) << int(c.key);
        EXPECT_EQ(a.data, c.answer) << int(c.key);
    }
    Card keyless(SystemCallProgram(false));
    EXPECT_EQ(keyless.Command({0x80, 0x20, 0, 0, 1, 1, 3}).sw, 0x6414);
}

TEST(CardSystemCalls, RandFollowsItsSeedAcrossResets)
{
    // The generator: 32 steps of a right-shifting register with taps 0xA3000000 per RAND; a
    // zero state counts as 1. Values worked out with python.
    Card card(SystemCallProgram(false));
    const Bytes rand = {0x80, 0x30, 0, 0, 4};
    // Erased EEPROM: the state 0xFFFFFFFF.
    EXPECT_EQ(card.Command(rand).data, Long(0x320C0000));

    const Bytes seed = Concat({{0x80, 0x31, 0, 0, 4}, Long(0x12345678)});
    const auto first = card.Session({seed, rand, rand});
    EXPECT_EQ(first.at(0).sw, 0x9000);
    EXPECT_EQ(first.at(1).data, Long(0x02B5FA13));
    EXPECT_EQ(first.at(2).data, Long(0x816B388B));
    const Answer afterReset = card.Command(rand);
    EXPECT_EQ(afterReset.sw, 0x9000);
    EXPECT_EQ(afterReset.data, Long(0x64AA8C3A));
    EXPECT_EQ(card.Eeprom(CARDOS_B_RANDOM_STATE), 0x64);

    // Seed 0 would hold the register at zero for ever.
    const auto zero = card.Session({Concat({{0x80, 0x31, 0, 0, 4}, Long(0)}), rand, rand});
    EXPECT_EQ(zero.at(1).data, Long(0x56140001));
    EXPECT_EQ(zero.at(2).data, Long(0x14717801));

    // StringSeed: the register from zero, each byte XORed into its low end and 8 steps; "abc"
    // gives 0x7AF1B406, an empty string 0 (taken as 1 by RAND).
    for (uint8_t ins : {0x34, 0x35}) {
        const auto text = card.Session({{0x80, ins, 0, 0}, rand});
        EXPECT_EQ(text.at(0).sw, 0x9000);
        EXPECT_EQ(text.at(1).data, Long(0xD72BFCBF)) << int(ins);
    }
    EXPECT_EQ(card.Session({{0x80, 0x36, 0, 0}, rand}).at(1).data, Long(0x56140001));
}

TEST(CardSystemCalls, OverflowCheckingStaysOnAndUnbuiltCallsFailLoudly)
{
    Card card(SystemCallProgram(false));
    EXPECT_EQ(card.Command({0x80, 0x32, 0, 0}).sw, 0x640A);  // EnableOvCheck, then pcOverflow
    EXPECT_EQ(card.Command({0x80, 0x33, 0, 0}).sw, 0x6403);  // DisableOvCheck: not built
}

}  // namespace
