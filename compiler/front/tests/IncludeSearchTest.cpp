/*
 * Lays out small sources in a temporary folder tree, reads them in-process and checks which file
 * each include reaches, which message a failure gives and how the opened files are listed. The
 * sources hold undeclared words, and reading returns those words in order, so one word per
 * candidate file tells which one was opened. The tests fill the include folders, the registry
 * value and VQINC before they read. The working folder and the environment belong to the whole
 * process, so the fixture sets them up before each test and puts them back afterwards.
 */
#include "FrontEndTestSupport.h"

#include "compiler/front/VQRegistry.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class IncludeSearchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The old folder is kept because the temporary one is deleted with the fixture; a process
        // left standing in it would have no valid working folder for the next test.
        old_ = fs::current_path();
        fs::create_directories(folder_.path / "work");
        fs::current_path(folder_.path / "work");
        // A VQINC inherited from the shell would add folders to the search and change the results.
        unsetenv("VQINC");
    }
    void TearDown() override
    {
        fs::current_path(old_);
        unsetenv("VQINC");
    }

    // Each call builds a new compilation, so files and symbols of an earlier reading cannot affect
    // this one. The include folders must be in the options before the main file is opened. When
    // opening fails, the names stay empty and the exit code and error text tell why.
    ReadResult Read(const std::string& mainPath)
    {
        comp = PrepareCompiler();
        comp->options.includeFolders = includeFolders_;
        return ReadSourceFile(*comp, mainPath);
    }

    // The value goes into the registry folder that TempFolder set up inside the test folder, so it
    // disappears with the test.
    void SetRegistryIncludes(const std::string& folders)
    {
        VQRegistry key(1, u"Software\\Velmora\\SelvandorV7", true, true);
        key.WriteString(u"VQINC", folders.c_str());
    }

    TempFolder folder_;
    std::unique_ptr<Compilation> comp;
    fs::path old_;
    std::vector<std::string> includeFolders_;
};

// Each candidate folder holds a defs.bas that names where it is; removing the winner shows the
// next one in the search order, and with none left the include fails.
TEST_F(IncludeSearchTest, SearchOrderForARelativeName)
{
    const std::string root = folder_.path.string();
    folder_.Write("src/prog.bas", "#Include \"defs.bas\"\n");
    folder_.Write("src/defs.bas", "fromsource\n");
    folder_.Write("inc1/defs.bas", "fromfirst\n");
    folder_.Write("inc2/defs.bas", "fromsecond\n");
    folder_.Write("work/defs.bas", "fromworking\n");
    folder_.Write("reg/defs.bas", "fromregistry\n");
    folder_.Write("env/defs.bas", "fromenvironment\n");
    // One entry may hold several folders separated by semicolons. The first of these does not
    // exist and must be passed over, and inc1 ends in a slash, which must not matter. The registry
    // value begins with a semicolon, so it also holds an empty element.
    includeFolders_ = {root + "/none;" + root + "/inc1/", root + "/inc2"};
    SetRegistryIncludes(";" + root + "/reg");
    setenv("VQINC", (root + "/env").c_str(), 1);

    struct Step {
        const char* remove;
        const char* expected;
    } steps[] = {
        {"", "fromsource"},
        {"src/defs.bas", "fromfirst"},
        {"inc1/defs.bas", "fromsecond"},
        {"inc2/defs.bas", "fromworking"},
        {"work/defs.bas", "fromregistry"},
        {"reg/defs.bas", "fromenvironment"},
    };
    // The removals add up: when "fromworking" is expected, the copies in src, inc1 and inc2 are
    // all gone.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.expected);
        if (*step.remove)
            fs::remove(folder_.path / step.remove);
        ReadResult result = Read(root + "/src/prog.bas");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.names, step.expected);
    }
    fs::remove(folder_.path / "env/defs.bas");
    ReadResult result = Read(root + "/src/prog.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: " + root + "/src/prog.bas line 1:\nFile \"defs.bas\" not found\n");
}

// Here defs.bas also stands beside the main file, yet the include folder wins, because the main
// file was named without a folder. In the test above, the main path had a folder and the copy
// beside it came first.
TEST_F(IncludeSearchTest, MainFileWithoutFolderTriesIncludeFoldersBeforeTheWorkingFolder)
{
    folder_.Write("work/prog.bas", "#Include defs.bas\n");
    folder_.Write("work/defs.bas", "fromworking\n");
    folder_.Write("inc/defs.bas", "fromincludes\n");
    includeFolders_ = {(folder_.path / "inc").string()};
    EXPECT_EQ(Read("prog.bas").names, "fromincludes");
    includeFolders_.clear();
    EXPECT_EQ(Read("prog.bas").names, "fromworking");
}

TEST_F(IncludeSearchTest, NamesAndSeparators)
{
    const std::string root = folder_.path.string();
    folder_.Write("src/sub/Defs.Bas", "nested\n");
    folder_.Write("abs/abs.bas", "absolute\n");
    struct Case {
        std::string source;
        std::string names;
        std::string message;
    } cases[] = {
        // Backslashes separate folders; the case of a name need not match the file.
        {"#Include \"sub\\DEFS.BAS\"\n", "nested", ""},
        {"#Include sub/defs.bas\n", "nested", ""},
        {"#Include \"" + root + "/abs/ABS.bas\"\n", "absolute", ""},
        {"#Include \"" + root + "/work/abs.bas\"\n", "", "File \"" + root + "/work/abs.bas\" not found"},
        {"#Include\n", "", "Filename missing in #Include, #Library, or Input statement"},
        {"#Include \"defs.bas\n", "", "Closing quote not found"},
        {"#Include \"\"\n", "", "Invalid filename"},
        {"#Include " + std::string(261, 'x') + "\n", "", "Filename too long"},
        {"#Include \"sub/defs.bas\" extra\n", "", "Too many parameters in pre-processor directive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        folder_.Write("src/prog.bas", c.source);
        ReadResult result = Read(root + "/src/prog.bas");
        if (c.message.empty()) {
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.names, c.names);
        } else {
            EXPECT_EQ(result.exitCode, 1);
            EXPECT_EQ(result.err, "Error: " + root + "/src/prog.bas line 1:\n" + c.message + "\n");
        }
    }
}

TEST_F(IncludeSearchTest, FileListHasOneEntryPerFile)
{
    const std::string root = folder_.path.string();
    // The file one.bas is read three times, twice from here and once through two.bas, under three
    // spellings. Its word therefore appears three times, but it keeps a single entry, and entries
    // are numbered in the order of first opening.
    folder_.Write("src/prog.bas",
                  "a\n#Include \"one.bas\"\n#Include \"ONE.BAS\"\n#Include \"two.bas\"\nb\n");
    folder_.Write("src/one.bas", "one\n");
    folder_.Write("src/two.bas", "#Include \"One.bas\"\ntwo\n");
    comp = PrepareCompiler();
    SourceInput& input = comp->source;
    input.OpenSourceFile(root + "/src/prog.bas");
    ReadResult result = ReadAllNames(*comp);
    EXPECT_EQ(result.names, "a one one one two b");
    // This stops the test on a wrong count, since the entries are dereferenced below.
    ASSERT_EQ(input.FileCount(), 3);
    EXPECT_EQ(input.FileName(0), root + "/src/prog.bas");
    EXPECT_EQ(input.FileName(1), root + "/src/one.bas");
    EXPECT_EQ(input.FileName(2), root + "/src/two.bas");
    EXPECT_EQ(input.FileName(3), nullptr);
    EXPECT_EQ(input.FileEntry(0)->lineCount, 5u);
    EXPECT_EQ(input.FileEntry(2)->lineCount, 2u);
    EXPECT_NE(input.FileEntry(1)->fileTime, 0u);
}

TEST_F(IncludeSearchTest, LineLengthLimit)
{
    // The carriage return counts towards the limit: 10000 characters and a line feed pass, but the
    // same line with CR LF has 10001 and fails.
    const std::string line(10000, 'x');
    folder_.Write("work/lf.bas", line + "\n");
    EXPECT_EQ(Read("lf.bas").err, "");
    folder_.Write("work/crlf.bas", line + "\r\n");
    ReadResult result = Read("crlf.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: crlf.bas line 1:\nSource line too long (max 10000 chars)\n");
}

TEST_F(IncludeSearchTest, MainFileInAnyCase)
{
    // Neither spelling used below equals the stored one, so both readings depend on a search that
    // ignores case.
    folder_.Write("work/Prog.Bas", "found\n");
    EXPECT_EQ(Read("PROG.BAS").names, "found");
    EXPECT_EQ(Read("prog.bas").names, "found");
}

TEST_F(IncludeSearchTest, MissingMainFile)
{
    ReadResult result = Read("nothere.bas");
    EXPECT_EQ(result.exitCode, 1);
    // No source is open yet, so the message has no file and line, unlike the one for a missing
    // include.
    EXPECT_EQ(result.err, "Error: File \"nothere.bas\" not found\n");
}

}  // namespace
