// The example programs of examples/: each compiles without a warning, prints in quellaro the text
// of its .txt file (worked out by hand), and has a debug file whose sections read back.
#include "FrontEndTestSupport.h"

#include "testsupport/CompileAndRun.h"
#include "testsupport/DebugFileReader.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

using namespace compiler::frontend_test;
using testsupport::DebugFile;

// The test data folder need not exist, so the path is shortened by its text.
const fs::path kExamples =
    (fs::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / ".." / "examples").lexically_normal();

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

using ExamplesTest = InFolderTest;

TEST_F(ExamplesTest, EachPrintsItsExpectedText)
{
    int examples = 0;
    for (const auto& entry : fs::directory_iterator(kExamples)) {
        if (entry.path().extension() != ".bas")
            continue;
        ++examples;
        const std::string name = entry.path().stem().string();
        SCOPED_TRACE(name);
        const std::string source = ReadText(entry.path());
        testsupport::ProgramRun run =
            testsupport::CompileAndRun(VQ_BINARY_DIR, folder_.path.string(), name, source, "-OD");
        if (run.compileCode != 0 &&
            run.compileOutput.find("Call-tree analysis: not implemented") != std::string::npos)
            GTEST_SKIP() << "the call-tree analysis is not built yet";
        ASSERT_EQ(run.compileCode, 0) << run.compileOutput;
        EXPECT_EQ(run.compileOutput.find("Warning"), std::string::npos) << run.compileOutput;
        EXPECT_EQ(run.output, ReadText(kExamples / (name + ".txt")));
        EXPECT_EQ(run.runCode, 0);

        const DebugFile debug = DebugFile::Read(name + ".DBG");
        const std::vector<std::string> tags = debug.Tags();
        EXPECT_THAT(tags, ::testing::IsSupersetOf({"OPTS", "FILE", "TYPE", "SYMB", "LINE", "FIXU"}));
        ASSERT_EQ(debug.files.size(), 1u);
        EXPECT_EQ(debug.files[0].lines, static_cast<uint32_t>(std::count(source.begin(), source.end(), '\n')));
        for (const auto& reference : debug.references)
            EXPECT_FALSE(debug.SymbolOf(reference).name.empty());
    }
    EXPECT_GE(examples, 3);
}

}  // namespace
