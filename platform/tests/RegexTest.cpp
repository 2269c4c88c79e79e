/*
 * Checks the platform's regex wrapper: whole-text matching, searching, replacing, case folding and
 * the error for a malformed pattern. Patterns are compiled into a Regex first, then passed to free
 * functions that fill a standard smatch, so groups are read as with the standard library.
 */
#include "platform/Regex.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Regex, MatchTakesTheWholeTextAndGivesItsGroups)
{
    const platform::Regex area(R"(([A-Z]+) +0x([0-9A-F]{1,4}))");
    std::smatch m;
    // The subject has a name because m keeps iterators into it; groups of a temporary would
    // dangle.
    const std::string line = "CODE 0x8A00";
    ASSERT_TRUE(platform::RegexMatch(line, m, area));
    EXPECT_EQ(m[1].str(), "CODE");
    EXPECT_EQ(m[2].str(), "8A00");
    const std::string longer = "CODE 0x8A00 more";
    EXPECT_FALSE(platform::RegexMatch(longer, m, area));
    EXPECT_FALSE(platform::RegexMatch(longer, area));
    EXPECT_TRUE(platform::RegexMatch(line, area));
}

TEST(Regex, SearchFindsTheFirstMatchInside)
{
    const platform::Regex tag(R"(;@(\d+))");
    std::smatch m;
    const std::string line = "  lcall f ;@12 ;@34";
    ASSERT_TRUE(platform::RegexSearch(line, m, tag));
    EXPECT_EQ(m[1].str(), "12");
    // Two blanks, "lcall", a blank, "f" and a blank fill indexes 0 to 9.
    EXPECT_EQ(m.position(0), 10);
    EXPECT_FALSE(platform::RegexSearch(std::string("no tag"), tag));
}

TEST(Regex, IgnoreCaseAndOptionalGroups)
{
    const platform::Regex call(R"(^\s*(lcall|ljmp)(\s+x)?$)", platform::Regex::kIgnoreCase);
    const platform::Regex exact(R"(^\s*(lcall|ljmp)$)");
    std::smatch m;
    const std::string upper = "  LJMP";
    ASSERT_TRUE(platform::RegexMatch(upper, m, call));
    EXPECT_EQ(m[1].str(), "LJMP");
    // An optional group that took no part reports matched as false, which an empty match would
    // not.
    EXPECT_FALSE(m[2].matched);
    EXPECT_FALSE(platform::RegexMatch(upper, exact));
}

TEST(Regex, ReplaceChangesEveryMatch)
{
    const platform::Regex local(R"(\d+\$)");
    EXPECT_EQ(platform::RegexReplace("sjmp 00001$ ; 2$", local, "L"), "sjmp L ; L");
    EXPECT_EQ(platform::RegexReplace("ab", platform::Regex("(a)(b)"), "$2$1"), "ba");
}

TEST(Regex, MalformedPatternThrows)
{
    EXPECT_THROW(platform::Regex("(unclosed"), std::regex_error);
}

}  // namespace
