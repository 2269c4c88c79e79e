#include "platform/TextConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Well-formed pairs, each converted both ways.
TEST(TextConversion, WellFormedTextsRoundTrip) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"A", u"A"},
        {std::string("\0", 1), std::u16string(1, u'\0')},
        {"\x7F", u"\x007F"},
        {"\xC2\x80", u"\x0080"},                  // smallest 2-byte form
        {"\xC3\xA9", u"\x00E9"},
        {"\xDF\xBF", u"\x07FF"},                  // largest 2-byte form
        {"\xE0\xA0\x80", u"\x0800"},              // smallest 3-byte form
        {"\xE2\x82\xAC", u"\x20AC"},
        {"\xED\x9F\xBF", u"\xD7FF"},              // just below the surrogates
        {"\xEE\x80\x80", u"\xE000"},              // just above them
        {"\xEF\xBF\xBF", u"\xFFFF"},
        {"\xF0\x90\x80\x80", u"\xD800\xDC00"},    // U+10000
        {"\xF0\x9F\x94\x91", u"\xD83D\xDD11"},    // U+1F511
        {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},    // U+10FFFF, the last code point
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91z", u"a\x00E9\x20AC\xD83D\xDD11z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(TextConversion, MalformedUtf8IsRefused) {
    const char* cases[] = {
        "\xC0\x80",              // overlong NUL
        "\xC1\xBF",              // overlong U+007F
        "\xE0\x80\x80",          // overlong NUL in 3 bytes
        "\xE0\x9F\xBF",          // overlong U+07FF
        "\xF0\x80\x80\x80",      // overlong NUL in 4 bytes
        "\xF0\x8F\xBF\xBF",      // overlong U+FFFF
        "\xED\xA0\x80",          // U+D800, a surrogate
        "\xED\xBF\xBF",          // U+DFFF
        "\xED\xA0\xBD\xED\xB4\x91",  // a surrogate pair spelt in UTF-8 (CESU-8)
        "\xF4\x90\x80\x80",      // U+110000
        "\xF7\xBF\xBF\xBF",
        "\xF8\x88\x80\x80\x80",  // 5-byte form
        "\xFC\x84\x80\x80\x80\x80",
        "\x80",                  // stray continuation byte
        "A\xBF",
        "\xC3",                  // truncated
        "\xE2\x82",
        "\xF0\x9F\x94",
        "\xC3\x41",              // continuation expected
        "\xE2\x28\xA1",
        "\xFE",
        "\xFF",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(Utf8ToUtf16(text), std::nullopt);
    }
}

TEST(TextConversion, UnpairedSurrogatesAreRefused) {
    const std::u16string cases[] = {
        u"\xD800",
        u"\xDC00",
        u"\xDFFF",
        u"a\xD83D",          // high surrogate at the end
        u"\xD83D" u"a",      // high surrogate before a plain unit
        u"\xDD11\xD83D",     // the pair in the wrong order
        u"\xD83D\xD83D\xDD11",
    };
    for (const std::u16string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        EXPECT_EQ(Utf16ToUtf8(text), std::nullopt);
    }
}

TEST(TextConversion, ReplacingFormsPutUFFFDForEachMalformedUnit) {
    EXPECT_EQ(platform::Utf8ToUtf16Replacing("A\xC0\x80" "B"), u"A\xFFFD\xFFFD" u"B");
    EXPECT_EQ(platform::Utf8ToUtf16Replacing("\xE2\x82"), u"\xFFFD\xFFFD");
    EXPECT_EQ(platform::Utf8ToUtf16Replacing("\xED\xA0\x80x"), u"\xFFFD\xFFFD\xFFFDx");
    EXPECT_EQ(platform::Utf16ToUtf8Replacing(u"\xD800" u"A\xDC00"),
              "\xEF\xBF\xBD" "A\xEF\xBF\xBD");
    EXPECT_EQ(platform::Utf16ToUtf8Replacing(u"\xD83D\xDD11"), "\xF0\x9F\x94\x91");
}

TEST(TextConversion, LittleEndianBytes) {
    const std::u16string text = u"A\x20AC\xD83D\xDD11";
    const std::vector<uint8_t> bytes = platform::Utf16LeBytes(text);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x41, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x11, 0xDD}));
    EXPECT_EQ(platform::Utf16FromLeBytes(bytes.data(), bytes.size()), text);
    EXPECT_EQ(platform::Utf16FromLeBytes(bytes.data(), 3), u"A");  // the odd byte is dropped
}

}  // namespace
