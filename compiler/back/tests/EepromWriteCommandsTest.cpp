// The EEPROM-write commands of a card load record: runs of bytes that are not erased, each ending
// at the latest at the 32-byte boundary after the next one, and on the Ambrel card the key-table
// address word last. Expected commands are worked out by hand from those rules.
#include "compiler/back/EepromWriteCommands.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using compiler::EepromWriteCommandBuilder;
using compiler::ImageRegion;
using compiler::LoadCommand;
using compiler::RelocationPatch;
using Bytes = std::vector<uint8_t>;

struct Expected {
    uint16_t address;
    Bytes bytes;
};

ImageRegion Area(uint16_t start, size_t size, std::initializer_list<std::pair<uint16_t, Bytes>> data)
{
    ImageRegion area;
    area.start = start;
    area.fill = 0xFF;
    area.bytes.assign(size, 0xFF);
    for (const auto& [address, bytes] : data)
        std::copy(bytes.begin(), bytes.end(), area.bytes.begin() + (address - start));
    return area;
}

std::vector<Expected> Commands(const ImageRegion& area, std::optional<uint16_t> lastWord = std::nullopt)
{
    EepromWriteCommandBuilder builder;
    builder.Start(area, lastWord);
    std::vector<Expected> commands;
    for (LoadCommand command; builder.NextRange(command);)
        commands.push_back({command.address, command.bytes});
    return commands;
}

void ExpectCommands(const std::vector<Expected>& actual, const std::vector<Expected>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actual[i].address, expected[i].address);
        EXPECT_EQ(actual[i].bytes, expected[i].bytes);
    }
}

TEST(EepromWriteCommandsTest, RunsEndAtTheBoundaryAfterTheNextOne)
{
    // 40 bytes from 0x801F (offset 31 in its page): the first command may take 64 - 31 = 33.
    Bytes run(40);
    for (size_t i = 0; i < run.size(); ++i)
        run[i] = static_cast<uint8_t>(i);
    const auto commands = Commands(Area(0x8000, 0x100, {{0x801F, run}}));
    ExpectCommands(commands, {{0x801F, Bytes(run.begin(), run.begin() + 33)},
                              {0x8040, Bytes(run.begin() + 33, run.end())}});

    // An aligned start takes a whole 64 bytes.
    const auto aligned = Commands(Area(0x8000, 0x100, {{0x8040, Bytes(70, 0x11)}}));
    ExpectCommands(aligned, {{0x8040, Bytes(64, 0x11)}, {0x8080, Bytes(6, 0x11)}});
}

TEST(EepromWriteCommandsTest, ErasedBytesInsideARunAreSentAtItsEndNot)
{
    const auto commands = Commands(Area(0x8000, 0x40, {{0x8004, {1, 0xFF, 0xFF, 2, 0xFF, 0xFF}}}));
    ExpectCommands(commands, {{0x8004, {1, 0xFF, 0xFF, 2}}});
    // An area of erased bytes only gives no command.
    EXPECT_TRUE(Commands(Area(0x8000, 0x40, {})).empty());
    // The erased value of the machine: 0x00 on models whose EEPROM erases to 0.
    ImageRegion zero = Area(0x8000, 0x10, {});
    zero.fill = 0x00;
    std::fill(zero.bytes.begin(), zero.bytes.end(), 0);
    zero.bytes[3] = 0xFF;
    ExpectCommands(Commands(zero), {{0x8003, {0xFF}}});
}

TEST(EepromWriteCommandsTest, TheKeyTableWordComesLast)
{
    // Data runs across the word at 0x8036: the ranges end before it and start after it.
    const auto commands = Commands(Area(0x8020, 0x40, {{0x8030, Bytes(16, 0x11)}, {0x8036, {0x81, 0x7D}}}),
                                   uint16_t{0x8036});
    ExpectCommands(commands, {{0x8030, Bytes(6, 0x11)}, {0x8038, Bytes(8, 0x11)}, {0x8036, {0x81, 0x7D}}});

    // An erased word sends nothing.
    ExpectCommands(Commands(Area(0x8020, 0x40, {{0x8020, {0}}}), uint16_t{0x8036}), {{0x8020, {0}}});
}

TEST(EepromWriteCommandsTest, PatchCommandsCarryThePatch)
{
    EepromWriteCommandBuilder builder;
    const ImageRegion area = Area(0x8000, 0x10, {});
    builder.Start(area);
    const LoadCommand command = builder.CommandForPatch(RelocationPatch{0x8123, {0x12, 0x34}});
    EXPECT_EQ(command.address, 0x8123);
    EXPECT_EQ(command.bytes, (Bytes{0x12, 0x34}));
}

}  // namespace
