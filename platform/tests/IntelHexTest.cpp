#include "platform/IntelHex.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

using cardcomm::FileException;
using cardcomm::feBadVQFile;
using cardcomm::feFileNotFound;
using cardcomm::feSectionNotFound;

namespace {

using platform::IntelHexBlock;
using platform::ReadIntelHexText;

// The file-error code that reading the text raises, or -1 when it reads cleanly.
int ReadError(const std::string& text) {
    try {
        ReadIntelHexText(text);
        return -1;
    } catch (const FileException& e) {
        return e.code;
    }
}

TEST(IntelHex, DataRecordsAndBases) {
    EXPECT_EQ(ReadIntelHexText(":0300300002337A1E\n:00000001FF\n"),
              (std::vector<IntelHexBlock>{{0x30, {0x02, 0x33, 0x7A}}}));
    // Extended linear base, then segment base; start records and empty data records are skipped.
    EXPECT_EQ(ReadIntelHexText(":020000040001F9\n"
                               ":01001000559A\n"
                               ":0400000300003800C1\n"
                               ":020000021000EC\n"
                               ":00001000F0\n"
                               ":04000005000000CD2A\n"
                               ":0100100066" "89\n"
                               ":00000001FF\n"),
              (std::vector<IntelHexBlock>{{0x10010, {0x55}}, {0x10010, {0x66}}}));
    // Lower-case digits, trailing blanks, CR line ends and empty lines are accepted.
    EXPECT_EQ(ReadIntelHexText("\n:0300300002337a1e  \r\n\r\n:00000001ff\r\n"),
              (std::vector<IntelHexBlock>{{0x30, {0x02, 0x33, 0x7A}}}));
}

TEST(IntelHex, DamagedFiles) {
    struct Case {
        const char* what;
        std::string text;
        int code;
    } cases[] = {
        {"checksum off by one", ":0300300002337A1F\n:00000001FF\n", feBadVQFile},
        {"checksum of the end record", ":00000001FE\n", feBadVQFile},
        {"one digit more", ":0300300002337A1E0\n:00000001FF\n", feBadVQFile},
        {"one digit less", ":0300300002337A1\n:00000001FF\n", feBadVQFile},
        {"count larger than the data", ":0400300002337A1E\n:00000001FF\n", feBadVQFile},
        {"count smaller than the data", ":0200300002337A1E\n:00000001FF\n", feBadVQFile},
        {"blank inside", ":03003000 02337A1E\n:00000001FF\n", feBadVQFile},
        {"not a hex digit", ":03003000G2337A1E\n:00000001FF\n", feBadVQFile},
        {"no colon", "0300300002337A1E\n:00000001FF\n", feBadVQFile},
        {"data past the 32-bit address space", ":02000004FFFFFC\n:02FFFF00AABB9B\n:00000001FF\n", feBadVQFile},
        {"colon only", ":\n", feBadVQFile},
        {"end record with data", ":0100000100FE\n", feBadVQFile},
        {"base record of one byte", ":0100000400FB\n:00000001FF\n", feBadVQFile},
        {"unknown record type", ":00000006FA\n:00000001FF\n", feBadVQFile},
        {"record after the end", ":00000001FF\n:0300300002337A1E\n", feBadVQFile},
        {"no end record", ":0300300002337A1E\n", feSectionNotFound},
        {"empty file", "", feSectionNotFound},
        {"well formed", ":0300300002337A1E\n:00000001FF\n\n", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadError(c.text), c.code);
    }
}

TEST(IntelHex, DataBeforeAMissingEndRecordComesFirst) {
    platform::IntelHexFile file;
    file.OpenText(":0300300002337A1E\n");
    uint8_t buffer[platform::IntelHexFile::kMaxRecordBytes];
    uint32_t address = 0;
    EXPECT_EQ(file.ReadData(address, buffer), 3);
    EXPECT_EQ(address, 0x30u);
    try {
        file.ReadData(address, buffer);
        ADD_FAILURE() << "no FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feSectionNotFound);
    }
}

TEST(IntelHex, MissingFile) {
    platform::IntelHexFile file;
    try {
        file.Open("/nonexistent/folder/image.hex");
        ADD_FAILURE() << "no FileException";
    } catch (const FileException& e) {
        EXPECT_EQ(e.code, feFileNotFound);
    }
}

TEST(IntelHex, WriterGivesTheStandardRecords) {
    EXPECT_EQ(platform::FormatIntelHex({{0x30, {0x02, 0x33, 0x7A}}}),
              ":0300300002337A1E\n:00000001FF\n");
    EXPECT_EQ(platform::FormatIntelHex({{0x10010, {0x55}}}),
              ":020000040001F9\n:01001000559A\n:00000001FF\n");
    EXPECT_EQ(platform::FormatIntelHex({}), ":00000001FF\n");
}

TEST(IntelHex, RoundTrip) {
    // Blocks that cross a 64 KB boundary, reach above 64 KB and go back below it, with record
    // sizes that split them unevenly.
    std::vector<IntelHexBlock> blocks = {
        {0xFFF8, {}}, {0x20000, {0xDE, 0xAD, 0xBE}}, {0x0000, {}}, {0x1234, {0xFF}}};
    for (int i = 0; i < 20; ++i) blocks[0].bytes.push_back(uint8_t(i * 7));
    for (int i = 0; i < 300; ++i) blocks[2].bytes.push_back(uint8_t(i));
    std::map<uint32_t, uint8_t> expected;
    for (const auto& block : blocks)
        for (size_t i = 0; i < block.bytes.size(); ++i) expected[block.address + i] = block.bytes[i];

    for (int perRecord : {1, 16, 32, 255}) {
        SCOPED_TRACE(perRecord);
        const std::string text = platform::FormatIntelHex(blocks, perRecord);
        std::map<uint32_t, uint8_t> read;
        for (const auto& block : ReadIntelHexText(text)) {
            EXPECT_LE(block.bytes.size(), size_t(perRecord));
            // No record crosses a 64 KB boundary.
            EXPECT_EQ(block.address >> 16, (block.address + block.bytes.size() - 1) >> 16);
            for (size_t i = 0; i < block.bytes.size(); ++i) read[block.address + i] = block.bytes[i];
        }
        EXPECT_EQ(read, expected);
    }
}

// Files that GNU objcopy wrote from the same 300-byte binary (objcopy -I binary -O ihex
// --change-addresses A image.bin): below 64 KB, across a 64 KB boundary with extended segment
// records, and high up with an extended linear record; each ends with a start record.
TEST(IntelHex, FilesOfObjcopyReadBackToTheirBinary) {
    std::ifstream binary(VQ_TEST_DATA_DIR "/intelhex/image.bin", std::ios::binary);
    const std::vector<uint8_t> image{std::istreambuf_iterator<char>(binary), {}};
    ASSERT_EQ(image.size(), 300u);
    const struct {
        const char* file;
        uint32_t address;
    } files[] = {{"low.hex", 0xF000}, {"above64k.hex", 0x1FFF0}, {"high.hex", 0x12345678}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        std::map<uint32_t, uint8_t> read;
        for (const auto& block : platform::ReadIntelHexFile(std::string(VQ_TEST_DATA_DIR "/intelhex/") + f.file)) {
            for (size_t i = 0; i < block.bytes.size(); ++i) {
                EXPECT_TRUE(read.emplace(block.address + uint32_t(i), block.bytes[i]).second);
            }
        }
        std::map<uint32_t, uint8_t> expected;
        for (size_t i = 0; i < image.size(); ++i) expected[f.address + uint32_t(i)] = image[i];
        EXPECT_EQ(read, expected);
    }
}

// Lines are read in pieces of 529 characters: blanks after a record read as an empty piece, and
// an overlong line is malformed however long it is.
TEST(IntelHex, LongLines) {
    EXPECT_EQ(ReadIntelHexText(":0300300002337A1E" + std::string(1000, ' ') + "\n:00000001FF\n"),
              (std::vector<IntelHexBlock>{{0x30, {0x02, 0x33, 0x7A}}}));
    EXPECT_EQ(ReadError(":" + std::string(100000, '0') + "\n:00000001FF\n"), feBadVQFile);
    // The longest record: 255 data bytes, 521 characters.
    std::string longest = ":FF000000";
    for (int i = 0; i < 255; ++i) longest += "01";
    longest += "02";  // FF + 255 * 01 = 0x1FE: the checksum 02 makes it 0 mod 256
    EXPECT_EQ(longest.size(), 521u);
    EXPECT_EQ(ReadIntelHexText(longest + "\n:00000001FF\n").at(0).bytes.size(), 255u);
}

}  // namespace
