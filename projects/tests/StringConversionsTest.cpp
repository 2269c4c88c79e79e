/*
 * Checks conversions between byte strings, UTF-16 and QString, the copies a MultiByteString owns,
 * and the matching of a QStringList against a semicolon-separated text. The direction of a
 * conversion matters: bytes passed in come back unchanged and read as Latin-1, while wide text is
 * encoded as UTF-8. A null input stays null throughout and is kept apart from an empty text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "projects/StringConversions.h"

namespace {

using projects::MultiByteString;
using projects::SameStringList;
using projects::StringConverter;

TEST(StringConverter, BytesComeBackExactlyAndReadAsLatin1) {
    // 0x80 is the euro sign of Windows-1252; the text holds U+0080 for it.
    const char bytes[] = "Preis \x80 5, Gr\xFC\xDF" "e";
    StringConverter converter(bytes);
    // The bytes are not re-encoded: 0xFC stays one byte instead of becoming the UTF-8 pair C3 BC.
    EXPECT_STREQ(converter.MultiByteText(), bytes);
    // The literals are split before the last letter because e is a hex digit, and a \x escape
    // would otherwise take it in.
    EXPECT_EQ(converter.Text(), QString::fromStdU16String(u"Preis \x0080 5, Gr\x00FC\x00DF" u"e"));
    EXPECT_EQ(std::u16string(converter.WideText()), u"Preis \x0080 5, Gr\x00FC\x00DF" u"e");
}

TEST(StringConverter, WideTextsBecomeTheMultiByteEncoding) {
    const struct {
        const char16_t* wide;
        const char* bytes;  // UTF-8, worked out by hand
    } cases[] = {
        {u"abc", "abc"},
        {u"", ""},
        {u"\x00E9\x20AC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80"},
        {u"a\xD800" u"b", "a\xEF\xBF\xBD" "b"},  // a lone surrogate has no encoding: U+FFFD
    };
    for (const auto& c : cases) {
        StringConverter converter(c.wide);
        const char* first = converter.MultiByteText();
        EXPECT_STREQ(first, c.bytes);
        EXPECT_EQ(converter.MultiByteText(), first);  // made once, then kept
        // The wide text comes back unchanged even for the lone surrogate; the replacement shows up
        // in the bytes alone.
        EXPECT_EQ(std::u16string(converter.WideText()), c.wide);
        EXPECT_EQ(MultiByteString(c.wide).Text(), std::string(c.bytes));
    }
    StringConverter fromQt(QString::fromStdU16String(u"x\x00E9"));
    EXPECT_STREQ(fromQt.MultiByteText(), "x\xC3\xA9");
}

TEST(StringConverter, NullPointersGiveNullEverywhere) {
    // The casts pick the constructor, since a bare nullptr would fit both pointer types.
    StringConverter narrow(static_cast<const char*>(nullptr));
    StringConverter wide(static_cast<const char16_t*>(nullptr));
    StringConverter qt{QString()};
    for (StringConverter* converter : {&narrow, &wide, &qt}) {
        EXPECT_TRUE(converter->Text().isNull());
        EXPECT_EQ(converter->WideText(), nullptr);
        EXPECT_EQ(converter->MultiByteText(), nullptr);
    }
    // An empty text is not a null one.
    StringConverter empty(u"");
    // Has to stop the test on null, because the next line reads the first character.
    ASSERT_NE(empty.WideText(), nullptr);
    EXPECT_EQ(empty.WideText()[0], 0);
    EXPECT_STREQ(empty.MultiByteText(), "");
}

TEST(MultiByteString, CopiesAndAssignments) {
    MultiByteString none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.Text(), nullptr);
    EXPECT_EQ(MultiByteString(static_cast<const char16_t*>(nullptr)).Text(), nullptr);

    const char source[] = "text";
    MultiByteString copy(source);
    EXPECT_STREQ(copy.Text(), "text");
    // Owning its text lets the object outlive the buffer it was made from.
    EXPECT_NE(copy.Text(), source);  // a copy of its own

    MultiByteString other(copy);
    EXPECT_STREQ(other.Text(), "text");
    EXPECT_NE(other.Text(), copy.Text());

    other = u"\x00E9";
    EXPECT_STREQ(other.Text(), "\xC3\xA9");
    other = std::u16string(u"wide");
    EXPECT_STREQ(other.Text(), "wide");
    const MultiByteString& same = other;
    // Self-assignment must keep the text; releasing the old one before copying would read freed
    // memory.
    other = same;
    EXPECT_STREQ(other.Text(), "wide");
    // The same hazard without an equal object address: the source pointer lies inside the storage
    // being replaced, so a check for self-assignment alone would not catch it.
    other = other.Text();
    EXPECT_STREQ(other.Text(), "wide");
    other = none;
    EXPECT_EQ(other.Text(), nullptr);
}

// Empty parts of the text are dropped, so "a;;b;" counts as two parts. Out of order, the number of
// parts must agree and the items must occur on both sides, but repeats are not matched one to one:
// a, a, b equals "a;b;b", with three parts each.
TEST(SameStringList, ComparesInAndOutOfOrder) {
    const struct {
        QStringList list;
        const char* text;
        bool inOrder;
        Qt::CaseSensitivity sensitivity;
        bool same;
    } cases[] = {
        {{"a", "b"}, "a;;b;", true, Qt::CaseSensitive, true},
        {{"a", "b"}, "b;a", true, Qt::CaseSensitive, false},
        {{"a", "b"}, "b;a", false, Qt::CaseSensitive, true},
        {{"a", "b"}, "a;b;c", false, Qt::CaseSensitive, false},
        {{"a", "b"}, "a", true, Qt::CaseSensitive, false},
        {{"a", "a", "b"}, "a;b;b", false, Qt::CaseSensitive, true},
        {{"a", "a", "b"}, "a;b;b", true, Qt::CaseSensitive, false},
        {{"a", "b"}, "a;c", false, Qt::CaseSensitive, false},
        {{}, "", true, Qt::CaseSensitive, true},
        {{}, ";", true, Qt::CaseSensitive, true},
        {{}, ";", false, Qt::CaseSensitive, true},
        {{""}, "", true, Qt::CaseSensitive, false},  // the empty item has no part
        {{"Src/A.bas"}, "src/a.BAS", true, Qt::CaseSensitive, false},
        {{"Src/A.bas"}, "src/a.BAS", true, Qt::CaseInsensitive, true},
        {{"A", "b"}, "B;a", false, Qt::CaseInsensitive, true},
        {{"A", "b"}, "B;a", false, Qt::CaseSensitive, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SameStringList(c.list, c.text, c.inOrder, c.sensitivity), c.same)
            << c.list.join(',').toStdString() << " | " << c.text << " in order " << c.inOrder;
}

}  // namespace
