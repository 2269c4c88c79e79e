/*
 * Checks the compiler's message table and its reporters by comparing the exact text that reaches
 * stderr and whether the compilation ends. Each reporter runs as a lambda inside the fixture's
 * capture helper, which turns an exit exception into a flag next to the printed text. The tests
 * change the options, the stored sources or the line records of one compilation object and then
 * report through it, so settings carry over between the steps of a test.
 */
#include "FrontEndTestSupport.h"

#include "compiler/back/BackEnd.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

class MessagesTest : public ::testing::Test {
protected:
    std::unique_ptr<Compilation> comp = std::make_unique<Compilation>();

    // Runs a reporter and returns what it printed and whether it ended the compilation.
    template <class Report>
    std::pair<std::string, bool> Capture(Report report)
    {
        // Only one stderr capture can be active at a time, so the exit is caught here and the
        // captured text is always fetched before the next call.
        testing::internal::CaptureStderr();
        bool ended = false;
        try {
            report();
        } catch (const CompilerExit& exit) {
            // Only exit code 1 counts as an ended compilation; another code would leave the flag
            // false.
            ended = exit.code == 1;
        }
        return {testing::internal::GetCapturedStderr(), ended};
    }
};

TEST_F(MessagesTest, TableTextsAndWarnings)
{
    EXPECT_STREQ(MessageText(1), "Invalid parameter \"%s\"");
    EXPECT_STREQ(MessageText(407), "LCStartEncryption without corresponding LCEndEncryption");
    EXPECT_STREQ(MessageText(409), "Internal compiler error: file %s, line %d");
    // 408 is a gap inside the table and 0 lies below it; both give a null pointer instead of a
    // text.
    EXPECT_EQ(MessageText(408), nullptr);
    EXPECT_EQ(MessageText(0), nullptr);
    int count = 0;
    for (int code = 1; code <= 409; ++code)
        count += MessageText(code) != nullptr;
    // Codes 1 to 409 without the gap at 408 leave 408 texts.
    EXPECT_EQ(count, 408);
    EXPECT_TRUE(IsWarningCode(8));
    EXPECT_TRUE(IsWarningCode(407));
    EXPECT_FALSE(IsWarningCode(1));
}

TEST_F(MessagesTest, FormsWithoutASourcePosition)
{
    EXPECT_EQ(Capture([&] { ReportWarning(*comp, 29, "old.img"); }),
              std::make_pair(std::string("Warning: Couldn't delete file \"old.img\"\n"), false));
    // A code without a text is reported by its number and still ends the compilation.
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 408); }),
              std::make_pair(std::string("Error: Error code 408\n"), true));
    // The second argument is the plural ending: 3 and "s" give "3 bytes".
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 368, 3, "s"); }),
              std::make_pair(std::string("Error: RAM capacity has been exceeded by 3 bytes\n"), true));
    EXPECT_EQ(Capture([&] { ReportText(*comp, "#Message hi"); }),
              std::make_pair(std::string("#Message hi\n"), false));
    comp->options.commandLineFlag = true;
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 5); }).first,
              "Error: No input file on command line (type Drevlin for command-line syntax)\n");
    // The command-line flag stays set, yet this output mode drops the syntax hint.
    comp->options.outputMode = outputSentences;
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 5); }).first, "Error: No input file on command line\n");
}

TEST_F(MessagesTest, SilentPrintsNothing)
{
    comp->options.silent = true;
    EXPECT_EQ(Capture([&] { ReportWarning(*comp, 30); }), std::make_pair(std::string(), false));
    EXPECT_EQ(Capture([&] { ReportText(*comp, "x"); }), std::make_pair(std::string(), false));
    // Silence removes the text only; a fatal error must still end the compilation.
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 32); }), std::make_pair(std::string(), true));
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0, 208); }), std::make_pair(std::string(), true));
}

TEST_F(MessagesTest, PositionsOfCodeAndStoredSources)
{
    TempFolder folder;
    comp = PrepareCompiler();
    folder.Write("a.bas", "x\n#Include \"b.bas\"\ny\n");
    folder.Write("b.bas", "z\n");
    SourceInput& input = comp->source;
    input.OpenSourceFile((folder.path / "a.bas").string());
    // Reading to the end follows the include, so a.bas has file index 0 and b.bas index 1.
    ReadAllNames(*comp);
    const std::string a = (folder.path / "a.bas").string();
    const std::string b = (folder.path / "b.bas").string();

    EXPECT_EQ(Capture([&] { ReportFatalErrorAtSource(*comp, {1, 1}, 220, "Verify"); }).first,
              "Error: " + b + " line 1:\nKey for Verify is unavailable\n");
    // Without a position an error is one line that begins with "Error: ".
    EXPECT_EQ(Capture([&] { ReportFatalErrorAtSource(*comp, {7, 1}, 220, "Verify"); }).first,
              "Error: Key for Verify is unavailable\n");

    // Line records of the P-code region, newest first while it is filled.
    PCodeRegion& code = comp->backEnd.MainCodeRegion();
    LineRecord first, second;
    first.position = 0x10;
    first.fileIndex = 0;
    first.line = 1;
    second.position = 0x20;
    second.fileIndex = 1;
    second.line = 1;
    second.next = &first;
    code.lineRecords = &second;
    code.sorted = false;
    // A position belongs to the nearest record at or below it: 0x25 falls to 0x20 in b.bas, 0x1F
    // to 0x10 in a.bas, and 0x0F precedes both records.
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0x25, 248, "Done"); }).first,
              "Error: " + b + " line 1:\nLabel \"Done\" not found\n");
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0x1F, 208); }).first,
              "Error: " + a + " line 1:\nBranch out of range\n");
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0x0F, 208); }).first, "Error: Branch out of range\n");
    // Ascending once sorted.
    first.next = &second;
    second.next = nullptr;
    code.lineRecords = &first;
    // The flag has to agree with the direction of the links, which were just reversed; the same
    // positions must then give the same lines.
    code.sorted = true;
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0x1F, 208); }).first,
              "Error: " + a + " line 1:\nBranch out of range\n");
    EXPECT_EQ(Capture([&] { ReportFatalErrorAt(*comp, 0x0F, 208); }).first, "Error: Branch out of range\n");
    // The compilation outlives these local records, so the region must let go of them before the
    // test returns.
    code.lineRecords = nullptr;
    code.sorted = false;
}

TEST_F(MessagesTest, ErrorFileThatCannotBeCreatedFallsBackToTheConsole)
{
    comp->options.outputNames[outError] = "/nonexistent-folder/x.ERR";
    EXPECT_EQ(Capture([&] { ReportFatalError(*comp, 35); }).first,
              "Error: Error writing to output file (disk may be full)\n");
}

}  // namespace
