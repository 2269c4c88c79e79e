/*
 * Checks DOS-style wildcard matching and the translation of drive-letter names to Linux paths,
 * each with a table of inputs and expected results.
 */
#include <gtest/gtest.h>

#include "platform/DrivePaths.h"

namespace {

// A star may span dots and may match nothing: "PROG*" takes "program.bas" and "*" takes the empty
// name. The whole name must be used up, so "*.TXT" rejects "notes.txt.bak".
TEST(DrivePaths, PatternsMatchWithoutCase) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*.*", "README", true},  // ".*" also matches names without a dot
        {"*.*", "a.b.c", true},
        {"*.TXT", "notes.txt", true},
        {"*.TXT", "notes.txt.bak", false},
        {"?.BAS", "A.bas", true},
        {"?.BAS", "AB.bas", false},
        {"PROG*", "program.bas", true},
        {"*", "", true},
        {"A*B*C", "aXXbYc", true},
        {"A*B*C", "aXXbY", false},
        {"DATA.*", "data", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::MatchesPattern(c.pattern, c.name), c.match)
            << c.pattern << " " << c.name;
}

TEST(DrivePaths, NamesOnDriveCAreLinuxPaths) {
    // Drives count from A = 1, so 3 is C. The table relies on this, since "C:file" becomes plain
    // "file" only while C is current.
    ASSERT_EQ(platform::CurrentDrive(), 3);
    const struct {
        const char* name;
        const char* path;
    } cases[] = {
        {"C:\\usr\\lib", "/usr/lib"},
        {"c:/tmp", "/tmp"},
        {"\\etc\\hosts", "/etc/hosts"},
        {"sub\\file.txt", "sub/file.txt"},
        {"C:file", "file"},  // drive-relative on the current drive
    };
    for (const auto& c : cases) EXPECT_EQ(platform::HostPath(c.name), c.path) << c.name;
}

}  // namespace
