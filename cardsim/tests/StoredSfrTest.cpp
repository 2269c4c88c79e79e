// The SFRs that a model marks as plain storage: the instructions' inline path (direct operands,
// bit operands) must give what the model's own SFR operations give, for every marked SFR.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cardsim/SLEChip.h"
#include "cardsim/TheseusGold.h"
#include "testsupport/ChipHarness.h"

using namespace cardsim;
using testsupport::ExecutionStateOf;

namespace {

struct StoredSfrModel {
    const char* name;
    std::function<std::unique_ptr<_8051Chip>()> make;
};

const StoredSfrModel kStoredSfrModels[] = {
    {"SLE44C80S", [] { return std::make_unique<SLE44C80S>(); }},
    {"TheseusGold48", [] { return std::make_unique<TheseusGold48>(); }},
    {"TheseusGold96", [] { return std::make_unique<TheseusGold96>(); }},
};

// Two chips in the same state, the SFRs filled with a pattern.
std::unique_ptr<_8051Chip> FreshStoredSfrChip(const StoredSfrModel& model) {
    auto chip = model.make();
    chip->Reset();
    for (int a = 0x80; a <= 0xFF; ++a) chip->sfr[a] = static_cast<uint8_t>(a * 7 + 3);
    return chip;
}

TEST(StoredSfr, InlineAccessMatchesTheModelsSfrOperations) {
    int marked = 0;
    for (const StoredSfrModel& model : kStoredSfrModels) {
        for (int address = 0x80; address <= 0xFF; ++address) {
            SCOPED_TRACE(std::string(model.name) + " SFR " + std::to_string(address));
            const auto a = static_cast<uint8_t>(address);
            const uint8_t kinds = FreshStoredSfrChip(model)->storedSfr[address - 0x80];
            if (kinds != 0) ++marked;
            if (kinds & _8051Chip::kStoredRead) {
                auto inlined = FreshStoredSfrChip(model), called = FreshStoredSfrChip(model);
                EXPECT_EQ(inlined->ReadDirect(a), called->ReadSfr(a));
            }
            if (kinds & _8051Chip::kStoredWrite) {
                auto inlined = FreshStoredSfrChip(model), called = FreshStoredSfrChip(model);
                inlined->WriteDirect(a, 0x5A);
                called->WriteSfr(a, 0x5A);
                EXPECT_EQ(0, std::memcmp(inlined->sfr, called->sfr, sizeof inlined->sfr));
            }
            for (int bit = 0; bit < 8; ++bit) {
                const auto mask = static_cast<uint8_t>(1 << bit);
                const auto b = static_cast<uint8_t>(address + bit);
                if ((address & 7) != 0) break;  // bit addresses name the SFRs at multiples of 8
                if (kinds & _8051Chip::kStoredBitTest) {
                    auto inlined = FreshStoredSfrChip(model), called = FreshStoredSfrChip(model);
                    EXPECT_EQ(inlined->ReadBit(b), called->TestSfrBits(a, mask));
                }
                if (kinds & _8051Chip::kStoredBitWrite) {
                    for (bool value : {false, true}) {
                        auto inlined = FreshStoredSfrChip(model), called = FreshStoredSfrChip(model);
                        inlined->WriteBit(b, value);
                        called->SetSfrBits(a, mask, value);
                        EXPECT_EQ(0, std::memcmp(inlined->sfr, called->sfr, sizeof inlined->sfr));
                    }
                }
            }
        }
    }
    EXPECT_GT(marked, 0);
}

// Unmarked SFRs still take the model's rules: the SLE refuses P1 (0x90) both ways.
TEST(StoredSfr, UnmarkedSfrsKeepTheModelsRules) {
    SLE44C80S chip;
    chip.Reset();
    EXPECT_EQ(chip.storedSfr[0x90 - 0x80], 0);
    EXPECT_EQ(ExecutionStateOf([&] { chip.ReadDirect(0x90); }), cardcomm::esInvalidRead);
    EXPECT_EQ(ExecutionStateOf([&] { chip.WriteDirect(0x90, 1); }), cardcomm::esInvalidWrite);
}

}  // namespace
