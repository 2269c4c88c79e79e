#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/KeyDecoder.h"

namespace {

std::vector<uint16_t> Decode(const std::string& bytes, bool escapes = true) {
    machine::KeyDecoder decoder(escapes);
    std::vector<uint16_t> keys;
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), keys);
    decoder.Flush(keys);
    return keys;
}

// Key codes: 0x100 | Windows virtual-key code, + 0x200 Shift, 0x400 Ctrl, 0x800 Alt; xterm's
// modifier parameter is 1 + (1 Shift, 2 Alt, 4 Ctrl).
TEST(KeyDecoder, TerminalSequencesGiveTheKitsKeyCodes) {
    const struct {
        const char* bytes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"\x1bOP", {0x170}},                 // F1
        {"\x1b[11~", {0x170}},               // F1, VT220 form
        {"\x1b[1;2P", {0x370}},              // Shift+F1
        {"\x1b[1;5P", {0x570}},              // Ctrl+F1
        {"\x1b[1;7H", {0xD24}},              // Ctrl+Alt+Home
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0x126, 0x128, 0x127, 0x125}},
        {"\x1bOA", {0x126}},                 // Up in application cursor mode
        {"\x1b[1;5D", {0x525}},              // Ctrl+Left
        {"\x1b[1;4A", {0xB26}},              // Shift+Alt+Up
        {"\x1b[2~\x1b[3~", {0x12D, 0x12E}},  // Insert, Delete
        {"\x1b[5;3~", {0x921}},              // Alt+Page Up
        {"\x1b[6~\x1b[4~\x1b[F", {0x122, 0x123, 0x123}},
        {"\x1b[15;2~", {0x374}},             // Shift+F5
        {"\x1b[21~\x1b[23~\x1b[24~", {0x179, 0x17A, 0x17B}},
        {"\x1b\x1b[B", {0x928}},             // Alt+Down sent as ESC before the sequence
        {"\x1bx", {'x'}},                    // Alt+x gives the character
        {"\x1b[Z", {9}},                     // Shift+Tab: the Tab character
        {"\x1b[99~\x1b[?1;2c", {}},          // unknown sequences give nothing
        {"a\r\x7f\x08\t", {'a', 13, 8, 8, 9}},
        {"\xc3\xa9", {0xE9}},                // UTF-8 characters: low 8 bits
        {"\xe2\x82\xac", {0xAC}},
        {"\xc4\x80", {}},                    // U+0100: low 8 bits 0, no code
        {"\x1b", {0x1B}},                    // a lone ESC is the Esc key
    };
    for (const auto& c : cases) EXPECT_EQ(Decode(c.bytes), c.keys) << c.bytes;
}

TEST(KeyDecoder, AnOverlongSequenceIsTypedAsItsCharacters) {
    std::vector<uint16_t> expected = {0x1B, '['};
    expected.insert(expected.end(), 40, '1');
    expected.push_back('x');
    EXPECT_EQ(Decode("\x1b[" + std::string(40, '1') + "x"), expected);
}

TEST(KeyDecoder, SequenceSplitAcrossReadsWaitsForItsEnd) {
    machine::KeyDecoder decoder(true);
    std::vector<uint16_t> keys;
    const uint8_t first[] = {0x1B, '[', '1', ';'};
    const uint8_t second[] = {'5', 'A', 'q'};
    decoder.Feed(first, sizeof first, keys);
    EXPECT_TRUE(keys.empty());
    EXPECT_TRUE(decoder.Pending());
    decoder.Feed(second, sizeof second, keys);
    EXPECT_EQ(keys, (std::vector<uint16_t>{0x526, 'q'}));
    EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoder, LinesFromAFileEndInEnterAndKeepEscapesAsCharacters) {
    EXPECT_EQ(Decode("ab\r\nc\n\n", false), (std::vector<uint16_t>{'a', 'b', 13, 'c', 13, 13}));
    EXPECT_EQ(Decode("\x1b[A", false), (std::vector<uint16_t>{0x1B, '[', 'A'}));
}

}  // namespace
