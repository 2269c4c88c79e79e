// The viewer's hex dump, lines worked out by hand from its rule: "%04X:", " %02X" per byte with
// " -" before the ninth (two spaces on a short line), padding to column 59, then the characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "carddebugger/HexDump.h"

namespace {

TEST(HexDump, Lines) {
    using Bytes = std::vector<uint8_t>;
    Bytes seventeen;
    for (uint8_t b = 0x41; b <= 0x51; ++b) seventeen.push_back(b);
    const struct {
        const char* what;
        Bytes bytes;
        const char* word;
        std::string text;
    } cases[] = {
        {"no data", {}, "File", "File contains no data"},
        {"a key without a value", {}, "Key", "Key contains no data"},
        {"17 bytes", seventeen, "File",
         "0000: 41 42 43 44 45 46 47 48 - 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n"
         "0010: 51  " + std::string(48, ' ') + "Q\n"},
        {"characters outside 32..126", {0x7F, 0x80, 0x20, 0x7E, 0x1F}, "Key",
         "0000: 7F 80 20 7E 1F  " + std::string(36, ' ') + ".. ~.\n"},
        {"exactly 8 bytes", Bytes(8, 0x30), "File", "0000: 30 30 30 30 30 30 30 30  " + std::string(27, ' ') + "00000000\n"},
        {"exactly 9 bytes", Bytes(9, 0x30), "File",
         "0000: 30 30 30 30 30 30 30 30 - 30" + std::string(24, ' ') + "000000000\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(carddbg::HexDumpText(c.bytes, c.word), c.text) << c.what;
}

}  // namespace
