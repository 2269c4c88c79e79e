// The example programs of examples/: each compiles without a warning, prints in quellaro the text
// of its .txt file (worked out by hand) with its .in file as the keyboard, and has a debug file
// whose sections read back.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"
#include "machine/DebugFileReader.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace compiler::frontend_test;
using machine::DebugFile;

// The test data folder need not exist, so the path is shortened by its text.
const fs::path kExamples =
    (fs::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "examples").lexically_normal();

std::string ExamplesReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using ExamplesTest = InFolderTest;

// Compiles and runs examples/NAME.bas in the test's folder, with NAME.in (when there is one) as
// the keyboard.
testsupport::ProgramRun RunExample(const fs::path& folder, const std::string& name)
{
    const fs::path input = kExamples / (name + ".in");
    return testsupport::CompileAndRun(VQ_BINARY_DIR, folder.string(), name,
                                      ExamplesReadText(kExamples / (name + ".bas")), "-OD", "",
                                      fs::exists(input) ? ExamplesReadText(input) : std::string());
}

TEST_F(ExamplesTest, EachPrintsItsExpectedText)
{
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".bas")
            continue;
        ++examples;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const std::string source = ExamplesReadText(entry.path());
        testsupport::ProgramRun run = RunExample(folder_.path, name);
        ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
        EXPECT_EQ(run.compileOutput.find("Warning"), std::string::npos) << run.compileOutput;
        EXPECT_EQ(run.output, ExamplesReadText(kExamples / (name + ".txt")));
        EXPECT_EQ(run.runCode, 0);

        const DebugFile debug = DebugFile::Read(name + ".DBG");
        const std::vector<std::string> tags = debug.Tags();
        EXPECT_THAT(tags, ::testing::IsSupersetOf({"OPTS", "FILE", "TYPE", "SYMB", "LINE", "FIXU"}));
        ASSERT_EQ(debug.files.size(), 1u);
        EXPECT_EQ(debug.files[0].lines, static_cast<uint32_t>(std::count(source.begin(), source.end(), '\n')));
        for (const auto& reference : debug.references)
            EXPECT_FALSE(debug.SymbolOf(reference).name.empty());
        // Line records in address order; each names a line of the source by its number and by the
        // offset of its first byte.
        for (size_t i = 0; i < debug.lines.size(); ++i) {
            const DebugFile::Line& line = debug.lines[i];
            if (i > 0) {
                EXPECT_LE(debug.lines[i - 1].address, line.address);
            }
            if (line.file != 0)
                continue;
            ASSERT_LE(line.offset, source.size());
            const auto before = std::count(source.begin(), source.begin() + line.offset, '\n');
            EXPECT_EQ(line.line, 1 + static_cast<uint32_t>(before));
            EXPECT_TRUE(line.offset == 0 || source[line.offset - 1] == '\n') << line.offset;
        }
    }
    EXPECT_GE(examples, 6);
}

// The files the files example leaves: text lines end in CR LF, a number printed as " 42 ";
// Write keeps each value with its type byte and the shortest form (01 C8 for 200, 02 FF FF for
// -1, 03 00 00 9C 40 for 40000, 05 and a length byte for a short string); a Random record of 6
// written with one byte is filled up with zero bytes.
TEST_F(ExamplesTest, FilesExampleWritesTheFormatsOfTheFileCalls)
{
    testsupport::ProgramRun run = RunExample(folder_.path, "files");
    ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
    EXPECT_EQ(folder_.Read("notes.txt"), "first line\r\nnumber 42 \r\nadded later\r\n");
    EXPECT_EQ(folder_.Read("values.bin"),
              std::string("\x01\xC8\x02\xFF\xFF\x03\x00\x00\x9C\x40\x05\x04text", 16));
    EXPECT_EQ(folder_.Read("records.dat"), std::string("alpha BETA!!G\0\0\0\0\0", 18));
    // A record of a type: the Integer big-endian as in memory, then the String*6 with its zeros.
    EXPECT_EQ(folder_.Read("people.dat"), std::string("\x00\x24" "Ada\0\0\0" "\x00\x29" "Grace\0", 16));
    EXPECT_FALSE(folder_.Exists("missing.txt"));
}

}  // namespace
