/*
 * Checks the conversions between UTF-16 and UTF-8 and the mapping of Unix times and file
 * modification times to 64-bit counts of 100 ns. The conversion tests go from well-formed samples
 * to short buffers, malformed input and counted text with embedded zeros. Buffers are prefilled
 * with '#' where a test must show which elements stayed untouched. The file-time tests work on a
 * real file in a fresh temporary folder, which is removed at the end.
 */
#include "compiler/front/StringHelpers.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using cardcomm::FileException;
using cardcomm::feFileNotFound;

namespace {

namespace fs = std::filesystem;
using namespace compiler;

// Texts with characters of every UTF-8 length: 1 byte, 2, 3 and 4 (a surrogate pair in UTF-16).
struct Sample {
    const char16_t* wide;
    const char* narrow;
    int narrowLength;  // bytes with terminator
    int wideLength;    // units with terminator
};
// Lengths include the terminator: U+1F511 and "x" take 4 + 1 + 1 = 6 bytes but 2 + 1 + 1 = 4
// units. The literal before "1" is split because a hex escape would otherwise take in the digit.
const Sample kSamples[] = {
    {u"", "", 1, 1},
    {u"PROG.BAS", "PROG.BAS", 9, 9},
    {u"\u00E4\u00F6", "\xC3\xA4\xC3\xB6", 5, 3},
    {u"\u20AC1", "\xE2\x82\xAC" "1", 5, 3},
    {u"\U0001F511x", "\xF0\x9F\x94\x91x", 6, 4},
};

TEST(StringHelpers, LengthsAndConversionsAgreeForEveryCharacterSize) {
    for (const auto& s : kSamples) {
        EXPECT_EQ(NarrowLength(s.wide), s.narrowLength) << s.narrow;
        EXPECT_EQ(WideLength(s.narrow), s.wideLength) << s.narrow;

        char narrow[32];
        EXPECT_EQ(WideToNarrow(s.wide, narrow, sizeof narrow), narrow);
        EXPECT_STREQ(narrow, s.narrow);
        char16_t wide[32];
        EXPECT_EQ(NarrowToWide(s.narrow, wide, 32), wide);
        EXPECT_EQ(std::u16string(wide), s.wide);

        // The copying functions report the length without the terminator, hence the - 1 below; a
        // count of -1 makes them read up to the terminator.
        int length = -1;
        std::unique_ptr<char[]> copy = WideToNarrowCopy(s.wide, -1, &length);
        EXPECT_STREQ(copy.get(), s.narrow);
        EXPECT_EQ(length, s.narrowLength - 1);
        std::unique_ptr<char16_t[]> wideCopy = NarrowToWideCopy(s.narrow, -1, &length);
        EXPECT_EQ(std::u16string(wideCopy.get()), s.wide);
        EXPECT_EQ(length, s.wideLength - 1);
    }
}

TEST(StringHelpers, SmallBuffersTruncateAtWholeCharactersAndStayTerminated) {
    // Size 0 leaves no room even for a terminator, so the result is null and a real buffer stays
    // unwritten.
    EXPECT_EQ(WideToNarrow(u"abc", nullptr, 0), nullptr);
    char zero = 'z';
    EXPECT_EQ(WideToNarrow(u"abc", &zero, 0), nullptr);
    EXPECT_EQ(zero, 'z');
    EXPECT_EQ(NarrowToWide("abc", nullptr, 0), nullptr);

    // The euro sign needs 3 bytes, so "a", the sign and the terminator need 5; at size 4 the whole
    // sign is dropped.
    struct Case {
        int size;
        const char* expected;
    } cases[] = {{1, ""}, {2, "a"}, {4, "a"}, {5, "a\xE2\x82\xAC"}, {6, "a\xE2\x82\xAC" "b"}};
    for (const auto& c : cases) {
        char buffer[8];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        WideToNarrow(u"a\u20ACb", buffer, c.size);
        EXPECT_STREQ(buffer, c.expected) << c.size;
        // At size 4 the text ends at byte 1, yet byte 3 must be zero as well, not the '#' filled
        // in before.
        EXPECT_EQ(buffer[c.size - 1], 0) << c.size;
        EXPECT_EQ(buffer[c.size], '#') << c.size;  // nothing written past the size
    }

    char16_t wide[4];
    std::fill(std::begin(wide), std::end(wide), u'#');
    NarrowToWide("\xF0\x9F\x94\x91", wide, 2);  // the pair does not fit in one unit
    EXPECT_EQ(wide[0], 0);
    EXPECT_EQ(wide[2], u'#');
    NarrowToWide("\xF0\x9F\x94\x91", wide, 3);
    EXPECT_EQ(std::u16string(wide), u"\U0001F511");
}

TEST(StringHelpers, MalformedInputBecomesReplacementCharacters) {
    // Each offending byte yields its own U+FFFD, so the 3-byte encoded surrogate gives three.
    struct Case {
        const char* narrow;
        const char16_t* wide;
    } cases[] = {
        {"a\xFF" "b", u"a\uFFFDb"},                 // not a lead byte
        {"\xC3", u"\uFFFD"},                      // cut sequence
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong "/"
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        int length = 0;
        std::unique_ptr<char16_t[]> out = NarrowToWideCopy(c.narrow, -1, &length);
        EXPECT_EQ(std::u16string(out.get()), c.wide) << c.narrow;
        EXPECT_EQ(WideLength(c.narrow), length + 1) << c.narrow;
    }
    // Each unpaired surrogate becomes the 3-byte U+FFFD: 1 + 3 + 1 + 3 bytes and the terminator
    // make 9.
    const char16_t lone[] = {u'x', 0xD800, u'y', 0xDC00, 0};
    char narrow[16];
    WideToNarrow(lone, narrow, sizeof narrow);
    EXPECT_STREQ(narrow, "x\xEF\xBF\xBDy\xEF\xBF\xBD");
    EXPECT_EQ(NarrowLength(lone), 9);
}

TEST(StringHelpers, CountedCopiesKeepEmbeddedZerosAndListsEndInTwoZeros) {
    int length = 0;
    // There is no terminator here; the count of 3 ends the copy before 'z'.
    const char16_t withZero[] = {u'a', 0, u'\u00E4', u'z'};
    std::unique_ptr<char[]> narrow = WideToNarrowCopy(withZero, 3, &length);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::string(narrow.get(), 5), std::string("a\0\xC3\xA4\0", 5));

    std::unique_ptr<char16_t[]> wide = NarrowToWideString("ok");
    EXPECT_EQ(std::u16string(wide.get()), u"ok");

    char16_t list[8];
    std::fill(std::begin(list), std::end(list), u'#');
    // The result 3 counts two characters and the first zero; the second zero follows at index 3,
    // and index 4 must keep its '#'.
    EXPECT_EQ(NarrowToWideInPlace("\xC3\xA4" "b", list), 3);
    EXPECT_EQ(std::u16string(list, 5), std::u16string(u"\u00E4b\0\0#", 5));
}

TEST(FileTimes, UnixSecondsAndModificationTimes) {
    // 11644473600 is the number of seconds from 1601 to 1970.
    EXPECT_EQ(FileTimeFromUnixTime(0), 11644473600ull * 10000000ull);
    EXPECT_EQ(FileTimeFromUnixTime(1), 116444736010000000ull);
    EXPECT_EQ(FileTimeFromUnixTime(-1), 116444735990000000ull);
    EXPECT_EQ(FileTimeFromUnixTime(INT32_MAX), (2147483647ull + 11644473600ull) * 10000000ull);

    std::string pattern = (fs::temp_directory_path() / "vqtime-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    fs::path folder = pattern;
    std::string file = (folder / "Prog.Bas").string();
    // The temporary stream closes at the end of this statement, so no late write can change the
    // times set below.
    std::ofstream(file) << "PRINT 1\n";
    // The first entry is the access time, made different so that reading the wrong one fails;
    // 123456789 ns is cut to 1234567 units.
    const timespec times[2] = {{1000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const uint64_t expected = FileTimeFromUnixTime(1700000000) + 1234567;  // 100-ns units

    EXPECT_EQ(FileLastWriteTime(file.c_str()), expected);
    // The name differs from the stored one only in case and must still be found.
    EXPECT_EQ(FileLastWriteTime((folder / "PROG.BAS").string().c_str()), expected);
    for (fs::path missing : {folder / "other.bas", folder / "nowhere" / "prog.bas"}) {
        try {
            FileLastWriteTime(missing.string().c_str());
            ADD_FAILURE() << missing;
        } catch (const FileException& e) {
            EXPECT_EQ(e.code, feFileNotFound);
        }
    }
    fs::remove_all(folder);
}

}  // namespace
