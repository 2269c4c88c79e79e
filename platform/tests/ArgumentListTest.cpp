/*
 * Checks how ArgumentList splits a command-line string or takes an argv array, and how it expands
 * @ arguments from response files. The plain tests need no files; the ResponseFiles fixture gives
 * each test a fresh folder and makes it the current one, so that relative names resolve there. Its
 * helpers read a list to the end, for either the arguments or the error text. Arguments come out
 * as Next is called, so those before a fault are still delivered.
 */
#include "platform/ArgumentList.h"

#include "errors/Errors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using cardcomm::FatalError;

namespace fs = std::filesystem;
using platform::ArgumentList;

namespace {

// Only a null pointer ends the loop: an empty argument is a pointer to an empty string and is
// kept.
std::vector<std::string> All(ArgumentList& list, bool expand = true) {
    std::vector<std::string> out;
    while (const char* a = list.Next(expand)) out.push_back(a);
    return out;
}

std::vector<std::string> Split(const char* commandLine) {
    ArgumentList list(commandLine);
    return All(list, false);
}

TEST(ArgumentList, StringFormFollowsTheCommandLineRules) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split(nullptr), V{});
    EXPECT_EQ(Split(""), V{});
    EXPECT_EQ(Split("   "), V{});
    EXPECT_EQ(Split("  -P2   prog.img "), (V{"-P2", "prog.img"}));
    EXPECT_EQ(Split("a\"b c\"d"), V{"ab cd"});
    // The first two backslashes give one, and the third makes the quote literal: the result is
    // a\"b.
    EXPECT_EQ(Split("a\\\\\\\"b"), V{"a\\\"b"});      // three backslashes and a quote
    // The pair gives one backslash and leaves the quote to open a quoted part, which keeps the
    // blank.
    EXPECT_EQ(Split("a\\\\\"b c\""), V{"a\\b c"});     // two backslashes and a quote
    EXPECT_EQ(Split("a\\\\b"), V{"a\\\\b"});           // no quote: backslashes stay
    EXPECT_EQ(Split("\"\" x"), (V{"", "x"}));          // two quotes: an empty argument
    EXPECT_EQ(Split("\"open end"), V{"open end"});
}

TEST(ArgumentList, VectorFormSkipsTheProgramName) {
    const char* argv[] = {"quellaro", "-P2", "@@lit", "@  ", "x"};
    ArgumentList list(5, argv);
    // The doubled @ stands for one literal @, and an @ with only blanks after it yields no
    // argument.
    EXPECT_EQ(All(list), (std::vector<std::string>{"-P2", "@lit", "x"}));
    ArgumentList unexpanded(5, argv);
    EXPECT_EQ(All(unexpanded, false), (std::vector<std::string>{"-P2", "@@lit", "@  ", "x"}));
    ArgumentList none(0, nullptr);
    // The list was drained above, so this checks that Next still gives null after the end.
    EXPECT_EQ(list.Next(true), nullptr);
    EXPECT_EQ(none.Next(true), nullptr);
}

class ResponseFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep tests that run in parallel out of each other's folders.
        dir_ = fs::path(::testing::TempDir()) /
               ("args-" + std::to_string(::getpid()) + "-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "sub");
        old_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The current folder belongs to the whole process, so it is restored before the test's
        // folder is deleted.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::vector<std::string> Expand(const std::string& commandLine) {
        ArgumentList list(commandLine.c_str());
        return All(list);
    }
    // Arguments before the fault are dropped; a command line that raises nothing returns a text
    // that no expected message matches.
    static std::string FatalText(const std::string& commandLine) {
        ArgumentList list(commandLine.c_str());
        try {
            while (list.Next(true)) {
            }
        } catch (const FatalError& e) {
            return e.text;
        }
        return "(no error)";
    }
    fs::path dir_, old_;
};

TEST_F(ResponseFiles, LinesCommentsQuotesAndEscapes) {
    // In a file each line is one argument, so a b needs no quotes. Line ends and outer blanks are
    // dropped, quotes keep a leading @ literal, and a quoted empty line gives an empty argument.
    Write("r1", "-P2\r\n\n   \n' a comment\n  prog.img  \n\"a b\"\na b\n\"@notafile\"\n@@at\n\"\"\n");
    EXPECT_EQ(Expand("first @r1 last"),
              (std::vector<std::string>{"first", "-P2", "prog.img", "a b", "a b", "@notafile", "@at", "",
                                        "last"}));
}

TEST_F(ResponseFiles, NestedFilesAreFoundNextToTheIncludingFile) {
    Write("sub/r1", "one\n@r2\n@r3\nfour\n");
    Write("sub/r2", "two\n");
    // This decoy in the current folder would show up if that folder were searched before sub/.
    Write("r2", "wrong\n");
    Write("r3", "three\n");  // not in sub/: found in the current folder
    EXPECT_EQ(Expand("@sub/r1 five"), (std::vector<std::string>{"one", "two", "three", "four", "five"}));
}

// A name written with backslashes from the root is absolute: it is not looked for beside the
// including file.
TEST_F(ResponseFiles, AnAbsoluteNameWithBackslashesIsNotLookedForBesideTheIncludingFile) {
    fs::path target = dir_ / "r3";
    Write(target, "right\n");
    // The decoy lies where the name would lead if it were wrongly joined to sub/ as a relative
    // path.
    fs::path beside = dir_ / "sub" / target.relative_path();
    fs::create_directories(beside.parent_path());
    Write(beside, "wrong\n");
    std::string backslashed = target.string();
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    Write("sub/r1", "@" + backslashed + "\n");
    EXPECT_EQ(Expand("@sub/r1"), (std::vector<std::string>{"right"}));
}

TEST_F(ResponseFiles, ResponseFileArgumentsReachTheVectorForm) {
    Write("r", "x\n");
    const char* argv[] = {"prog", "@ r", "y"};  // blanks after the @ are skipped
    ArgumentList list(3, argv);
    EXPECT_EQ(All(list), (std::vector<std::string>{"x", "y"}));
}

TEST_F(ResponseFiles, Errors) {
    Write("self", "a\n@self\n");
    Write("loopA", "@loopB\n");
    Write("loopB", "@loopA\n");
    Write("quote", "ok\n\"unfinished\n");
    Write("lonequote", "\"\n");
    EXPECT_EQ(FatalText("@missing"), "\"@missing\": file \"missing\" not found");
    EXPECT_EQ(FatalText("@quote"), "unfinished: matching quote expected at end of line");
    // The message starts with what follows the opening quote, which is nothing here.
    EXPECT_EQ(FatalText("@lonequote"), ": matching quote expected at end of line");
    for (const char* loop : {"@self", "@loopA"}) {
        std::string text = FatalText(loop);
        EXPECT_NE(text.find("nested more than 32 deep"), std::string::npos) << text;
    }
}

TEST_F(ResponseFiles, SelfInclusionStopsAfterTheDepthLimit) {
    Write("self", "a\n@self\n");
    ArgumentList list("@self");
    int seen = 0;
    try {
        while (list.Next(true)) ++seen;
    } catch (const FatalError&) {
    }
    // Each level delivers its "a" before its second line opens the file again, so the arguments
    // seen count the levels read before the error.
    EXPECT_EQ(seen, ArgumentList::maxResponseFileDepth);
}

}  // namespace
