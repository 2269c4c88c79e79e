// The EEPROM-write commands of a card load record: runs of bytes that are not erased, each ending
// at the latest at the 32-byte boundary after the next one, and on the Ambrel card the key-table
// address word last; enciphered commands on models with transport key material. Expected plain
// commands are worked out by hand from those rules, enciphered ones with python3-cryptography
// (tests/tools/transport_commands.py).
#include "compiler/back/EepromWriteCommands.h"

#include "cardos/CardOsImages.h"
#include "compiler/front/VQRegistry.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using compiler::EepromWriteCommandBuilder;
using compiler::ImageRegion;
using compiler::LoadCommand;
using compiler::RelocationPatch;
using compiler::TransportKey;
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

std::vector<Expected> Commands(const ImageRegion& area, std::optional<uint16_t> lastWord = std::nullopt,
                               const TransportKey* key = nullptr)
{
    EepromWriteCommandBuilder builder;
    builder.Start(area, lastWord, key);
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

// The table and constants of tests/tools/transport_commands.py.
TransportKey TestKey()
{
    TransportKey key;
    for (size_t i = 0; i < key.table.size(); ++i)
        key.table[i] = static_cast<uint8_t>(i * 37 + 11);
    key.multiplier = 0x65;
    key.addend = 0x3B;
    return key;
}

TEST(EepromWriteCommandsTest, EncipheredCommandsChainAndTheKeyTableWordComesLast)
{
    // Three commands: 6 data bytes (a stolen last block), 8 (whole blocks only) and the word
    // (the second one's key crosses table offset 255). Each is the header, the data and three
    // zero bytes enciphered; its key comes from the chaining value the one before left.
    const TransportKey key = TestKey();
    const ImageRegion area = Area(0x8020, 0x40, {{0x8030, Bytes(6, 0x22)}, {0x8036, {0x81, 0x7D}}, {0x8038, Bytes(8, 0x11)}});
    const std::vector<Expected> expected = {
        {0x8030, {0x38, 0x06, 0xCC, 0x6D, 0x52, 0x9F, 0xFD, 0x54, 0xE1, 0x51, 0x4F, 0xEB, 0xA4, 0x5D}},
        {0x8038, {0x75, 0x73, 0xA5, 0x7C, 0xF5, 0xA2, 0xC0, 0xC8, 0x80, 0xF8, 0x7D, 0x45, 0x00, 0xAF, 0x36, 0xBA}},
        {0x8036, {0xA8, 0x28, 0xDD, 0xEF, 0x11, 0xFF, 0xA4, 0x85, 0xEE, 0xA0}},
    };
    ExpectCommands(Commands(area, uint16_t{0x8036}, &key), expected);

    // A new start (the next output section) begins from a zero chaining value again, and a
    // patch command is built on the same chain as the rest.
    EepromWriteCommandBuilder builder;
    builder.Start(area, uint16_t{0x8036}, &key);
    const LoadCommand patch = builder.CommandForPatch(RelocationPatch{0x8030, Bytes(6, 0x22)});
    EXPECT_EQ(patch.address, 0x8030);
    EXPECT_EQ(patch.bytes, expected[0].bytes);
    LoadCommand next;
    ASSERT_TRUE(builder.NextRange(next));
    EXPECT_NE(next.bytes, expected[0].bytes);
}

TEST(EepromWriteCommandsTest, TransportKeyComesFromTheSettingsElseFromTheCardOperatingSystem)
{
    testsupport::TempFolder folder;
    testsupport::ScopedEnvironment registry("VQ_REGISTRY_DIR", (folder.path / "registry").string());
    const auto isDefault = [](const TransportKey& key) {
        return std::equal(key.table.begin(), key.table.end(), cardos::kCardOsImageBTransportTable) &&
               key.multiplier == CARDOS_B_TRANSPORT_MULTIPLIER && key.addend == CARDOS_B_TRANSPORT_ADDEND;
    };
    EXPECT_TRUE(isDefault(compiler::TransportKeySetting()));

    compiler::VQRegistry settings(1, u"Software\\Velmora\\SelvandorV7", true, true);
    std::u16string table;
    for (size_t i = 0; i < 272; ++i) {
        const char16_t digits[] = u"0123456789abcdef";
        table += digits[(i * 37 + 11) >> 4 & 15];
        table += digits[(i * 37 + 11) & 15];
    }
    settings.WriteString(u"TransportKeyTable", table.c_str());
    EXPECT_TRUE(isDefault(compiler::TransportKeySetting())) << "the table alone is not a key";
    settings.WriteString(u"TransportKeyTransform", u"653B");
    const TransportKey user = compiler::TransportKeySetting();
    EXPECT_EQ(user.table, TestKey().table);
    EXPECT_EQ(user.multiplier, 0x65);
    EXPECT_EQ(user.addend, 0x3B);
    // A table of the wrong length or with a foreign character is not taken.
    for (const std::u16string& bad : {table.substr(2), table.substr(0, 542) + u"x1"}) {
        settings.WriteString(u"TransportKeyTable", bad.c_str());
        EXPECT_TRUE(isDefault(compiler::TransportKeySetting()));
    }
}

}  // namespace
