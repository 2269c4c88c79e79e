// The File Definition Section of a single-application card (Ambrel VQ3.3: 2-byte heap-block
// headers, data-length limit 0x3FFF, key ranges allowed, the root directory's entry right after
// the 0x152-byte system area at 0x8172). The expected EEPROM bytes are worked out by hand from
// the entry formats: each entry and each name is a heap block of its own, a data block holds the
// word that links to the next block and the data rounded up to the block length.
#include "CardImageTestSupport.h"

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kRoot = 0x8172;

class CardFileSectionTest : public CardImageFixture {
protected:
    uint16_t HeapStart() { return R("EEPHEAP").start; }

    static std::string ErrorAt(int line, const std::string& message)
    {
        return "Error: prog.bas line " + std::to_string(line) + ":\n" + message + "\n";
    }
};

Bytes SectionWord(uint16_t value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A nested directory with a key-range read lock given after its entry was built, files with a
// data list and a padded last block, Len, an open write lock, a custom lock and a single-key
// lock that becomes a range up to 255.
TEST_F(CardFileSectionTest, EntriesNamesAndDataBlocksInTheEepromHeap)
{
    const ReadResult result = Build("Dir \"\\\"\n"
                                    "  Dir \"Sub\"\n"
                                    "    Read Lock Key = 5, 3\n"
                                    "    File \"A\"\n"
                                    "      1 As Byte, 2 As Integer, \"xy\"(3)\n"
                                    "  End Dir\n"
                                    "  File \"B\"\n"
                                    "    Write Unlock\n"
                                    "    Len = 4\n"
                                    "    &H41 As Byte (5)\n"
                                    "  File \"C\" : Lock\n"
                                    "    Write Lock Key = 7\n"
                                    "End Dir\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const uint16_t h = HeapStart();
    const uint16_t sub = h + 2, subName = h + 14, a = h + 20, aName = h + 38, block1 = h + 40;
    const uint16_t b = h + 78, bName = h + 96, block2 = h + 98, cEntry = h + 112, cName = h + 130;
    // The root links to the first entry; its locks stay as the system area has them.
    EXPECT_EQ(BytesAt(kRoot, 11), Cat({SectionWord(sub), {0, 0, 0, 0, 0xFF, 0, 0xFF, 1, 0x80}}));
    const Bytes expected = Cat({
        // Sub: inherits the root's locks, then its read lock becomes keys 3 to 5.
        SectionWord(11), SectionWord(a), SectionWord(kRoot), SectionWord(subName), {3, 5, 0xFF, 1, 0x80},
        {0, 3, 'S', 'u', 'b'},
        // A: Sub's locks; 9 data bytes in one block of 32.
        SectionWord(17), SectionWord(b), SectionWord(sub), SectionWord(aName), {3, 5, 0xFF, 1, 0}, SectionWord(9), SectionWord(32), SectionWord(block1),
        {0, 1, 'A'},
        SectionWord(34), SectionWord(0), {1, 0, 2, 'x', 'y', 'x', 'y', 'x', 'y'}, Bytes(23, 0),
        // B: 5 bytes with block length 4 take one block of 8.
        SectionWord(17), SectionWord(cEntry), SectionWord(kRoot), SectionWord(bName), {0xFF, 0, 0xFF, 0, 0}, SectionWord(5), SectionWord(4), SectionWord(block2),
        {0, 1, 'B'},
        SectionWord(10), SectionWord(0), {0x41, 0x41, 0x41, 0x41, 0x41, 0, 0, 0},
        // C: the last entry; custom lock bit, write lock 7 to 255, no data.
        SectionWord(17), SectionWord(0), SectionWord(kRoot), SectionWord(cName), {0xFF, 0, 7, 0xFF, 1}, SectionWord(0), SectionWord(32), SectionWord(0),
        {0, 1, 'C'},
    });
    EXPECT_EQ(BytesAt(h, expected.size()), expected);
}

// A block length that a heap block can carry many times over: the data takes one block, the
// rest of it zero-filled up to a multiple of the block length (100 bytes in 128).
TEST_F(CardFileSectionTest, LastBlockIsRoundedUpToTheBlockLength)
{
    const ReadResult result = Build("Dir \"\\\"\n  File \"F\"\n    &HAA As Byte (100)\nEnd Dir\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const uint16_t h = HeapStart();
    const uint16_t block = h + 2 + 17 + 3;
    EXPECT_EQ(BytesAt(h + 2 + 11, 6), Cat({SectionWord(100), SectionWord(32), SectionWord(block)}));
    EXPECT_EQ(BytesAt(block, 4), Cat({SectionWord(130), SectionWord(0)}));
    EXPECT_EQ(BytesAt(block + 4, 128), Cat({Bytes(100, 0xAA), Bytes(28, 0)}));
}

// ATR data: "(T=1)" offers T=1 alone, so TD1 = 0x81 (T=1, TD2 follows) and TD2 = 0x01, and a check
// byte (80 xor 81 xor 01 = 00) ends the ATR 3B 80 81 01 00; it is left out and the protocol byte 2
// (T=1) + 4 (check byte left out) follows. Len = 0 makes the block length the data length.
TEST_F(CardFileSectionTest, AtrDataWithoutCheckByteAndProtocolByte)
{
    const ReadResult result = Build("Dir \"\\\"\n  File \"ATR\"\n    Len = 0\n    ATR (T=1)\nEnd Dir\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const uint16_t h = HeapStart();
    const uint16_t block = h + 2 + 17 + 5;
    EXPECT_EQ(BytesAt(h + 2 + 11, 4), Cat({SectionWord(5), SectionWord(5)}));
    EXPECT_EQ(BytesAt(block, 9), (Bytes{0, 7, 0, 0, 0x3B, 0x80, 0x81, 0x01, 0x06}));
}

TEST_F(CardFileSectionTest, Errors)
{
    struct Case {
        const char* program;
        int line;
        const char* message;
    };
    const Case cases[] = {
        {"Dir \"\\\"\nFile \"B\"\nFile \"b\"\nEnd Dir\n", 3, "File already exists"},
        {"Dir \"\\\"\nDir \"D\"\nEnd Dir\nFile \"D\"\nEnd Dir\n", 4, "File is a directory"},
        {"Dir \"\\\"\nFile \"F\"\nDir \"F\"\nEnd Dir\nEnd Dir\n", 3, "File is not a directory"},
        {"Dir \"\\\"\nDir \"X\\Y\"\nEnd Dir\nEnd Dir\n", 2, "Parent directory not found"},
        {"Dir \"\\\"\nUnlock\nEnd Dir\n", 2, "Custom UNLOCK not allowed in File Definition Section"},
        {"Dir \"\\\"\nFile \"F\" : Len = 16382\nEnd Dir\n", 2,
         "Data block length must be between 0 and 16381 inclusive"},
        {"Dir \"\\\"\nFile \"F\" : Len = 4 : Len = 8\nEnd Dir\n", 2, "Duplicate Len assignment to File \"F\""},
        // Len = 0 makes one block of the whole data, which a heap block must be able to carry.
        {"Dir \"\\\"\nFile \"F\" : Len = 0 : 0 As Byte (16382)\nEnd Dir\n", 3,
         "Data block length must be between 0 and 16381 inclusive"},
        {"Dir \"\\\"\nKey \"K\"\nEnd Dir\n", 2, "Invalid statement in File Definition Section"},
    };
    for (const Case& test : cases) {
        const ReadResult result = Build(test.program);
        EXPECT_EQ(result.err, ErrorAt(test.line, test.message)) << test.program;
    }
    // The source has ended, so no line is named.
    EXPECT_EQ(Build("Dir \"\\\"\nFile \"F\"\n").err, "Error: Unexpected end-of-file in File Definition Section\n");
}

// The limit of custom locks counts over the whole compilation.
TEST_F(CardFileSectionTest, TheCustomLockAfter125IsRefused)
{
    std::string program = "Dir \"\\\"\n";
    for (int i = 0; i < 126; ++i)
        program += "File \"F" + std::to_string(i) + "\" : Lock\n";
    program += "End Dir\n";
    EXPECT_EQ(Build(program).err, ErrorAt(127, "The limit of 125 Custom Locks has been exceeded"));
}

}  // namespace
