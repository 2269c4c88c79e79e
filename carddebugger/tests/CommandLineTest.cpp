// The project path that brolwick opens for its command-line argument, worked out by hand from the
// rule: absolute folder, "/", the name without its last extension, ".VQC" unless that is the
// argument itself.
#include <gtest/gtest.h>

#include <fstream>

#include "carddebugger/CommandLine.h"
#include "errors/Errors.h"
#include "testsupport/TempFolder.h"

namespace {

TEST(CardCommandLine, ProjectPathTable) {
    struct Case {
        const char* argument;
        const char* expected;
    };
    const Case cases[] = {
        {"/home/u/demo", "/home/u/demo"},                 // absolute, no extension: unchanged
        {"/home/u/demo.vqc", "/home/u/demo.VQC"},         // any extension is replaced
        {"/home/u/demo.VQC", "/home/u/demo.VQC"},
        {"/home/u/demo.prj.vqc", "/home/u/demo.prj.VQC"},  // only the last extension goes
        {"card.vqc", "/work/here/card.VQC"},               // relative: the current folder
        {"card", "/work/here/card.VQC"},                   // relative without extension
        {"sub/card.vqc", "/work/here/sub/card.VQC"},
        {"../up/card.vqc", "/work/up/card.VQC"},
        {"sub\\card.vqc", "/work/here/sub/card.VQC"},      // backslash separators
        {"/home/u/./demo", "/home/u/demo.VQC"},            // a cleaned folder differs from the text
    };
    for (const Case& c : cases)
        EXPECT_EQ(carddbg::ProjectPathFromArgument(c.argument, "/work/here"), c.expected) << c.argument;
}

TEST(CardCommandLine, ArgumentsAndResponseFiles) {
    testsupport::TempFolder folder("cardcmd");
    const std::string response = (folder.path / "args.txt").string();
    std::ofstream(response) << "x.vqc\ny.vqc\n";
    const std::string at = "@" + response;
    {
        const char* argv[] = {"brolwick"};
        const carddbg::CardCommandLine line = carddbg::ReadCardCommandLine(1, argv);
        EXPECT_FALSE(line.project.has_value());
        EXPECT_FALSE(line.tooManyParameters);
    }
    {
        const char* argv[] = {"brolwick", "x.vqc", "y.vqc"};
        const carddbg::CardCommandLine line = carddbg::ReadCardCommandLine(3, argv);
        EXPECT_EQ(line.project.value_or(""), "x.vqc");
        EXPECT_TRUE(line.tooManyParameters);
    }
    {
        const char* argv[] = {"brolwick", at.c_str()};
        const carddbg::CardCommandLine line = carddbg::ReadCardCommandLine(2, argv);
        EXPECT_EQ(line.project.value_or(""), "x.vqc");
        EXPECT_TRUE(line.tooManyParameters);
    }
    {
        const std::string missing = "@" + (folder.path / "none.txt").string();
        const char* argv[] = {"brolwick", missing.c_str()};
        EXPECT_THROW(carddbg::ReadCardCommandLine(2, argv), cardcomm::FatalError);
    }
}

}  // namespace
