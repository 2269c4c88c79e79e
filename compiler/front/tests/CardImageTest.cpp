// The card program's image on the Ambrel VQ3.3 model (system-area layout L3 at 0x8020, 0x152
// bytes, EEPROM up to 0x9FBC, RAM up to 0xFF with the program's part from 0x70): the system-area
// items, the order of the EEPROM regions, the RAM layout with its start-up code, the generated
// default command, the capacity limits and the load record. Expected values are worked out by
// hand from the layout rules.
#include "CardImageTestSupport.h"

#include "cardcomm/Des.h"
#include "cardos/CardOsImages.h"
#include "compiler/back/BackEnd.h"
#include "compiler/back/EepromWriteCommands.h"
#include "compiler/front/Placeholders.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kEepromEnd = 0x9FBC;
// The root directory's 11 bytes follow the system area (#Files is 2 unless changed).
constexpr uint16_t kAfterSystemArea = kSystemArea + 0x152 + 11;
constexpr int kEepromSize = kEepromEnd + 1 - kSystemArea;

class CardImageTest : public CardImageFixture {};

// One command, one EEPROM and one RAM variable with initial values.
TEST_F(CardImageTest, SystemAreaItemsAndRegionOrder)
{
    const ReadResult result = Build("Eeprom Count As Integer = 5\n"
                                    "Public r As Integer = 7\n"
                                    "Command &H80 &H02 Increment(n As Integer)\n"
                                    "    Count = Count + 1\n"
                                    "    n = Count\n"
                                    "End Command\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(image->eeprom.start, kSystemArea);
    ASSERT_EQ(image->eeprom.bytes.size(), static_cast<size_t>(kEepromSize));
    EXPECT_EQ(image->eeprom.fill, 0xFF);

    // Zeros, marker, the erased items the program lacks (no zero-missing flag), the end byte.
    EXPECT_EQ(BytesAt(kSystemArea, 6), (Bytes{0, 0, 0, 0, 0xE4, 0x73}));
    for (uint16_t item : {0x0C, 0x0E, 0x12, 0x16, 0x1A})
        EXPECT_EQ(Item(item), 0xFFFF) << item;
    EXPECT_EQ(At(kSystemArea + 0x14F), 0xFF);
    EXPECT_EQ(At(kSystemArea + 0x150), 0xB1);  // the initial algorithm word
    // The root directory behind the system area.
    EXPECT_EQ(BytesAt(kSystemArea + 0x152, 11), (Bytes{0, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 1, 0x80}));
    EXPECT_EQ(LabelAddress("RootDirectory"), kSystemArea + 0x152);

    // RAM: the open-file table of 2 files (6 * 2 + 7 bytes) ends at 0xFF, so it starts at 0xED;
    // RAMDATA lies above the stack of 0x2C bytes from 0x70, the RAM heap behind it.
    EXPECT_EQ(R("FILEINFO").start, 0xED);
    EXPECT_EQ(At(kSystemArea + 0x151), 0xED);
    EXPECT_EQ(At(kSystemArea + 0x1E), 0x9C);
    EXPECT_EQ(At(kSystemArea + 0x1F), 0x9E);

    // CMDTAB, PCODE, STRCON, KEYTAB, EEPDATA, EEPHEAP follow one after the other.
    EXPECT_EQ(Item(0x14), kAfterSystemArea);
    const uint16_t increment = LabelAddress("Increment");
    EXPECT_EQ(increment, kAfterSystemArea + 6);
    EXPECT_EQ(BytesAt(kAfterSystemArea, 6), (Bytes{1, 0x80, 0x02, 0x02, uint8_t(increment >> 8), uint8_t(increment)}));
    EXPECT_EQ(R("PCODE").start, increment);
    EXPECT_EQ(R("EEPDATA").start, R("PCODE").start + R("PCODE").Length());
    EXPECT_EQ(LabelAddress("Count"), R("EEPDATA").start);
    EXPECT_EQ(WordAt(LabelAddress("Count")), 5);
    EXPECT_EQ(Item(0x18), R("EEPHEAP").start);
    EXPECT_EQ(R("EEPHEAP").start, R("EEPDATA").start + R("EEPDATA").Length());

    // The RAM start-up code: RDATA of the used RAM bytes (r's low byte 07 at 0x9D and the free
    // block byte of the heap's 0x4F bytes up to 0xEC: 0x80 + 0x4E), then RETURN.
    const uint16_t startup = Item(0x10);
    EXPECT_EQ(BytesAt(startup, 6), (Bytes{0x6F, 0x9D, 2, 0x07, 0xCE, 0x48}));

    // The generated default command: ENTER 0, PUCWW 6D00, PORWB 56, EXIT, and its entry in
    // EEPDATA with the parameter byte 0x82.
    const uint16_t entry = Item(0x1C);
    EXPECT_EQ(BytesAt(entry, 1), (Bytes{0x82}));
    const uint16_t code = WordAt(entry + 1);
    EXPECT_EQ(code, startup + 6);
    EXPECT_EQ(BytesAt(code, 8), (Bytes{0x46, 0, 0x0E, 0x6D, 0x00, 0x22, 0x56, 0x54}));

    // The heap: one free block up to the end marker (a used header of length 0 and 0xFF) at the
    // top; the statistics count everything but the free block.
    const uint16_t heap = R("EEPHEAP").start;
    const uint16_t freeBytes = kEepromEnd - 3 - (heap + 2) + 1;
    EXPECT_EQ(WordAt(heap), 0x8000 | freeBytes);
    EXPECT_EQ(BytesAt(kEepromEnd - 2, 3), (Bytes{0, 0, 0xFF}));
    EXPECT_EQ(image->eepromAvailable, kEepromSize);
    EXPECT_EQ(image->eepromUsed, kEepromSize - freeBytes);
    const ImageStatistics statistics = CollectImageStatistics(*comp, *image);
    EXPECT_EQ(statistics.eepromUsed, image->eepromUsed);
    EXPECT_EQ(statistics.eepromSize, kEepromSize);
}

// A program that turns Singles into text gets the operating system's conversion code in the
// first STRVAL region: behind the system area and the root directory entry, which it gets even
// with #Files 0, in front of the command table; nothing is certified.
TEST_F(CardImageTest, ConversionCodeFollowsTheRootDirectory)
{
    const ReadResult result = Build("Command &H80 &H02 Text(a As Single, s As String)\n"
                                    "    s = Str$(a)\n"
                                    "End Command\n",
                                    0x2C, [&] { comp->options.filesCount = 0; });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(LabelAddress("RootDirectory"), kSystemArea + 0x152);
    const Bytes block(cardos::kCardOsImageBFloatText,
                      cardos::kCardOsImageBFloatText + cardos::kCardOsImageBFloatTextLength);
    EXPECT_EQ(kAfterSystemArea, CARDOS_B_FLOAT_TEXT);
    EXPECT_EQ(comp->backEnd.StringValueRegion(0).start, CARDOS_B_FLOAT_TEXT);
    EXPECT_EQ(BytesAt(CARDOS_B_FLOAT_TEXT, block.size()), block);
    EXPECT_EQ(Item(0x14), CARDOS_B_FLOAT_TEXT + block.size());
    EXPECT_TRUE(comp->backEnd.StringValueRegion(1).bytes.empty());
    EXPECT_TRUE(image->certPath.empty());
}

// A declared default command replaces the generated one; an ErrorHandler and a main program
// get their items.
TEST_F(CardImageTest, DeclaredEntriesGetTheirItems)
{
    const ReadResult result = Build("Public a As Integer\n"
                                    "a = 3\n"
                                    "Sub ErrorHandler()\nEnd Sub\n"
                                    "Command Else Other()\nEnd Command\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const uint16_t entry = Item(0x1C);
    EXPECT_EQ(BytesAt(entry, 3), (Bytes{0, uint8_t(LabelAddress("Other") >> 8), uint8_t(LabelAddress("Other"))}));
    EXPECT_EQ(Item(0x1A), LabelAddress("ErrorHandler"));
    EXPECT_EQ(Item(0x12), LabelAddress("$InitCode"));
    // No command table entry: the item stays erased.
    EXPECT_EQ(Item(0x14), 0xFFFF);
}

// Without a stack size the stack takes the RAM left below RAMDATA (one byte kept for the heap);
// #Files 0 leaves only the 7 bytes of the table's head at the top.
TEST_F(CardImageTest, StackSizedFromFreeRam)
{
    ASSERT_EQ(Build("", -1).exitCode, 0);
    EXPECT_EQ(image->stackSize, 0xED - 0x70 - 1);
    EXPECT_EQ(At(kSystemArea + 0x1E), 0xEC);

    ASSERT_EQ(Build("#Files 0\n", -1).exitCode, 0);
    EXPECT_EQ(image->stackSize, 0xF9 - 0x70 - 1);
    EXPECT_FALSE(BTreeFind(comp->symbols.global, "RootDirectory"));
    EXPECT_EQ(Item(0x14), 0xFFFF);
}

// RAM above the stack: RAMDATA and the heap's one byte must fit below the file table at 0xED.
TEST_F(CardImageTest, RamCapacity)
{
    // 0xED - 0x9C = 0x51 bytes: 0x50 of data leave the heap its byte.
    EXPECT_EQ(Build("", 0x2C, [&] { R("RAMDATA").PutFill(0x50, 0x11); }).exitCode, 0);
    ReadResult result = Build("", 0x2C, [&] { R("RAMDATA").PutFill(0x51, 0x11); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::HasSubstr("RAM capacity has been exceeded by 1 byte\n"));
    result = Build("", 0x2C, [&] { R("RAMDATA").PutFill(0x55, 0x11); });
    EXPECT_THAT(result.err, ::testing::HasSubstr("RAM capacity has been exceeded by 4 bytes\n"));
    result = Build("", -1, [&] { R("RAMDATA").PutFill(0x7E, 0x11); });
    EXPECT_THAT(result.err, ::testing::HasSubstr("RAM capacity has been exceeded by 1 byte\n"));
}

// EEPROM data that leaves the heap only its end marker fits; one byte more does not.
TEST_F(CardImageTest, EepromCapacity)
{
    ASSERT_EQ(Build("").exitCode, 0);
    // The free block and its header are what more data can take.
    const uint32_t spare = static_cast<uint32_t>(kEepromSize - image->eepromUsed) + 2;
    ReadResult result = Build("", 0x2C, [&] { R("EEPDATA").PutFill(spare, 0x11); });
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(image->eepromUsed, kEepromSize);
    EXPECT_EQ(BytesAt(kEepromEnd - 2, 3), (Bytes{0, 0, 0xFF}));
    result = Build("", 0x2C, [&] { R("EEPDATA").PutFill(spare + 1, 0x11); });
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, ::testing::HasSubstr("EEPROM capacity has been exceeded by 1 byte\n"));
}

// The address and data of each enciphered command of an Ambrel load record, deciphered with the
// transport key (no settings: image B's) from a zero chaining value: the header C0 06 address n,
// the n data bytes and three zero bytes; then the chaining value moves on over the key.
std::vector<LoadCommand> Deciphered(const std::vector<LoadCommand>& commands)
{
    const TransportKey key = TransportKeySetting();
    uint8_t chain[8] = {};
    std::vector<LoadCommand> plain;
    for (const LoadCommand& command : commands) {
        uint8_t commandKey[8];
        for (unsigned i = 0; i < 8; ++i)
            commandKey[i] = uint8_t((key.table[chain[2] + i] * key.multiplier + key.addend) ^ (chain[2] + i));
        Bytes bytes = command.bytes;
        EXPECT_GE(bytes.size(), 9u);
        cardcomm::DES des;
        des.DecryptCbcCts(commandKey, 8, chain, bytes.data(), bytes.size());
        const size_t n = bytes.size() - 8;
        EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5),
                  (Bytes{0xC0, 0x06, uint8_t(command.address >> 8), uint8_t(command.address), uint8_t(n)}));
        EXPECT_EQ(Bytes(bytes.end() - 3, bytes.end()), Bytes(3, 0));
        plain.push_back({command.address, Bytes(bytes.begin() + 5, bytes.begin() + 5 + long(n))});
        for (unsigned i = 0; i < 8; ++i)
            chain[i] ^= commandKey[i];
        des.EncryptBlock(chain);
    }
    return plain;
}

// The image file's card sections: the load record's state (Test is written as 2 on a card whose
// file system is not the Pluvane one), the commands over the EEPROM and its checksum blocks of
// 1 KB.
TEST_F(CardImageTest, LoadRecord)
{
    ASSERT_EQ(Build("Eeprom e As Byte = 9\n").exitCode, 0);
    const ImageFileContents contents = CollectImageFileContents(*comp, *image);
    EXPECT_EQ(contents.machineType, 3);
    EXPECT_EQ(contents.machineVersion, 3);
    EXPECT_TRUE(contents.relocations.empty());
    EXPECT_FALSE(contents.writeCertSection);
    EXPECT_EQ(contents.cardLoad.state, 2);

    // The commands carry, enciphered, exactly the bytes that are not erased.
    Bytes loaded(static_cast<size_t>(kEepromSize), 0xFF);
    for (const LoadCommand& command : Deciphered(contents.cardLoad.commands)) {
        ASSERT_GE(command.address, kSystemArea);
        ASSERT_LE(command.address + command.bytes.size(), kEepromEnd + 1u);
        EXPECT_LE(command.address % 32 + command.bytes.size(), 64u);
        std::copy(command.bytes.begin(), command.bytes.end(), loaded.begin() + (command.address - kSystemArea));
    }
    EXPECT_EQ(loaded, image->eeprom.bytes);

    // Without a key table its item stays erased and no command carries it.
    EXPECT_EQ(Item(0x16), 0xFFFF);

    // 8093 bytes: seven blocks of 1024 and one of 925.
    const auto& blocks = contents.cardLoad.blocks;
    ASSERT_EQ(blocks.size(), 8u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_EQ(blocks[i].address, kSystemArea + 1024 * i);
        EXPECT_EQ(blocks[i].length, i < 7 ? 1024 : 925);
    }
}

// A key table lies between the string constants and EEPDATA; its address in the system area is
// the last command of the load record, so that a card sees the keys only once all is written.
TEST_F(CardImageTest, KeyTableItemIsLoadedLast)
{
    ASSERT_EQ(Build("Declare Key 9 (2) = 1, 2\nEeprom e As Byte = 9\n").exitCode, 0);
    const uint16_t keyTable = R("KEYTAB").start;
    EXPECT_EQ(keyTable, R("STRCON").start + R("STRCON").Length());
    EXPECT_EQ(R("EEPDATA").start, keyTable + R("KEYTAB").Length());
    EXPECT_EQ(Item(0x16), keyTable);
    const ImageFileContents contents = CollectImageFileContents(*comp, *image);
    ASSERT_FALSE(contents.cardLoad.commands.empty());
    const LoadCommand last = Deciphered(contents.cardLoad.commands).back();
    EXPECT_EQ(last.address, kSystemArea + 0x16);
    EXPECT_EQ(last.bytes, (Bytes{uint8_t(keyTable >> 8), uint8_t(keyTable)}));
}

}  // namespace
