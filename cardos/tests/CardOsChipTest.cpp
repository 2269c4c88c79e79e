// The card operating system on the kit's own SLE44 models, through their emulated ROM routines:
// the same exchanges as on s51, with the same bytes, for image B (minor version 3) and image A
// (minor versions 1, 2 and 31); and on the kit's own Philips models for image C (minor versions
// 7, 8 and 9), its Theseus Gold 48 for image T and its P5CC072 for image P (the Sorvik cards),
// which s51 cannot run (their EEPROM is programmed through the chip's SFRs, the Theseus serial
// unit only in system mode, the P5Cx code and EEPROM lie behind 24-bit addresses).
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>

#include "Exchanges.h"
#include "ChipRun.h"
#include "ImageBChip.h"
#include "S51Card.h"

using namespace cardos;
using namespace cardsim;
using cardtest::ChipRun;
using cardtest::ExpectSameEeprom;
using cardtest::OnS51;
using cardtest::RunOnChip;

namespace {

TEST(CardOsChip, AtrOfEachMinorVersionEqualsS51)
{
    for (uint8_t variant : {1, 2, 31, 3, 4, 5, 6, 7, 8, 9, int(kImageT), int(kImageP)}) {
        const ChipRun chip = RunOnChip(variant, {});
        ASSERT_EQ(chip.answers.size(), 1u);
        // The compiler's default ATR of each model: BWI 7 but on minor versions 3 and 5, the
        // historical bytes "Selvandor VQ2.3", "Selvandor VQ2.4", "Selvandor VQ3.1",
        // "Selvandor VQ3.2", "SelvandorVQ3.31", "Selvandor VQ3.7" ... "Selvandor VQ3.9"; the
        // Sorvik cards from their version blocks, "Selvandor VQ3.1".
        EXPECT_EQ(chip.answers[0], DefaultAtrOf(variant)) << "variant " << int(variant);
        if (OnS51(variant)) {
            const S51Run s51 = RunOnS51(AmbrelEeprom(variant), {}, variant);
            EXPECT_EQ(chip.answers, s51.answers) << "variant " << int(variant);
        }
    }
}

// A program ATR in EEPROM (system area item 0x0C names its length byte) is sent when its
// interface bytes fit its length exactly, with the check byte when a TD names T=1; otherwise
// the card falls back to the default ATR.
TEST(CardOsChip, ProgramAtrOnlyWhenWellFormed)
{
    for (uint8_t variant : {3, 1, 8, int(kImageT), int(kImageP)})
        for (const ProgramAtrCase& c : ProgramAtrCases()) {
            SCOPED_TRACE(std::string(c.what) + ", variant " + std::to_string(variant));
            const auto eeprom = ProgramAtrEeprom(c.atr, variant);
            const ChipRun chip = RunOnChip(variant, {}, eeprom);
            ASSERT_EQ(chip.answers.size(), 1u);
            EXPECT_EQ(chip.answers[0], c.expected.empty() ? DefaultAtrOf(variant) : c.expected);
            if (OnS51(variant)) {
                auto all = AmbrelEeprom(variant);
                for (const auto& [address, value] : eeprom)
                    all[address] = value;
                EXPECT_EQ(RunOnS51(all, {}, variant).answers, chip.answers);
            }
        }
}

// Runs an exchange on the chip of the minor version, checks the card's answers and, where s51 is
// installed, that s51 gives the same bytes and leaves the same EEPROM.
ChipRun RunExchange(const std::vector<std::pair<Bytes, Bytes>>& exchange, uint8_t variant)
{
    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    const ChipRun chip = RunOnChip(variant, commands);
    EXPECT_EQ(chip.answers.size(), exchange.size() + 1);
    for (size_t k = 0; k < exchange.size() && k + 1 < chip.answers.size(); ++k)
        EXPECT_EQ(chip.answers[k + 1], exchange[k].second) << "exchange " << k;
    // The chip refuses a push that reaches 0x20.
    EXPECT_LT(chip.highestSp, 0x20);
    if (OnS51(variant)) {
        const S51Run s51 = RunOnS51(AmbrelEeprom(variant), commands, variant);
        EXPECT_EQ(chip.answers, s51.answers);
        ExpectSameEeprom(chip, s51, variant);
    }
    return chip;
}

TEST(CardOsChip, StateEchoExchangeEqualsS51)
{
    for (uint8_t variant : {3, 1, 2, 31, 7, 8, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const ChipRun chip = RunExchange(StateEchoExchange(variant), variant);
        if (IsImageA(variant)) {
            // RUN: the state less 1 in the byte 8 below the EEPROM end.
            EXPECT_EQ(chip.eeprom[StateByte(variant) - 0x8000], 0x02);
        } else if (IsImageC(variant)) {
            // RUN in the chip-data block, the state bits as on image B; 0x8014 untouched.
            EXPECT_EQ(chip.eeprom[StateByte(variant) - 0x8000], 0x00);
            EXPECT_EQ(chip.eeprom[0x170], 0xB3);
            EXPECT_EQ(chip.eeprom[0x14], 0xFF);
        } else if (IsSorvik(variant)) {
            // RUN as the Sorvik edition of type 3 keeps it (images T and P): the state less 1 in
            // the last EEPROM byte, the state bits in the algorithm byte with its bit 7 cleared;
            // 0x8014 untouched.
            EXPECT_EQ(chip.eeprom[StateByte(variant) - 0x8000], 0x02);
            EXPECT_EQ(chip.eeprom[0x170], 0x33);
            EXPECT_EQ(chip.eeprom[0x14], 0xFF);
        } else {
            EXPECT_EQ(chip.eeprom[0x14], 0x00);
            EXPECT_EQ(chip.eeprom[0x170], 0xB3);
        }
    }
}

TEST(CardOsChip, EepromExchangeEqualsS51)
{
    for (uint8_t variant : {3, 1, 31, 7, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const ChipRun chip = RunExchange(EepromExchange(variant), variant);
        const Bytes written = {'1', '2', '3', '4', 0xFF, 0xFF, '7', '8', '9'};
        EXPECT_EQ(Bytes(chip.eeprom.begin() + 0x180, chip.eeprom.begin() + 0x189), written);
    }
}

// T=0 byte for byte as on s51: an exchange under a T=0 ATR (procedure byte, data, 61xx, GET
// RESPONSE), and a PPS that turns a card whose ATR starts in T=1 and offers T=0 to T=0.
TEST(CardOsChip, T0ExchangesEqualS51)
{
    const Bytes t0Atr = {0x3B, 0x02, 0x14, 0x50};
    const Bytes t1ThenT0 = {0x3B, 0x80, 0x81, 0x00};  // TD1 T=1, TD2 T=0
    struct Case {
        const char* what;
        Bytes atr;
        std::vector<std::pair<Bytes, Bytes>> exchange;
    };
    const Case cases[] = {
        {"T=0 ATR",
         t0Atr,
         {{{0xC0, 0x14, 0x00, 0x00, 0x03}, {0x14}},
          {{'a', 'b', 'c'}, {0x61, 0x03}},
          {{0x00, 0xC0, 0x00, 0x00, 0x03}, {0xC0, 'a', 'b', 'c', 0x90, 0x00}}}},
        {"T=1 ATR offering T=0, PPS to T=0",
         t1ThenT0,
         {{{0xFF, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}},
          {{0xC0, 0x00, 0x00, 0x00, 0x01}, {0x00, 0x01, 0x90, 0x00}}}},
    };
    for (uint8_t variant : {3, 2, 7, int(kImageT), int(kImageP)})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", variant " + std::to_string(variant));
            std::vector<Bytes> commands;
            for (const auto& e : c.exchange)
                commands.push_back(e.first);
            const auto atrEeprom = ProgramAtrEeprom(c.atr, variant);
            const ChipRun chip = RunOnChip(variant, commands, atrEeprom);
            ASSERT_EQ(chip.answers.size(), c.exchange.size() + 1);
            for (size_t k = 0; k < c.exchange.size(); ++k)
                EXPECT_EQ(chip.answers[k + 1], c.exchange[k].second) << "exchange " << k;
            EXPECT_LT(chip.highestSp, 0x20);
            if (OnS51(variant)) {
                auto all = AmbrelEeprom(variant);
                for (const auto& [address, value] : atrEeprom)
                    all[address] = value;
                const S51Run s51 = RunOnS51(all, commands, variant);
                EXPECT_EQ(s51.status, 1);
                EXPECT_EQ(s51.answers, chip.answers);
                EXPECT_LE(s51.stackDepth, 24);
            }
        }
}

}  // namespace
