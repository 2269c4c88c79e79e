// The map file of a small terminal program, compared with a golden file worked out by hand from
// the layout and format rules (tests/data/mapdemo.MAP, with the stack size fixed by -S256).
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Compiles `name`.bas in the folder with the options; drevlin's exit code.
int Compile(const fs::path& folder, const std::string& name, const std::string& options)
{
    int status = 0;
    testsupport::RunCommand("cd " + testsupport::ShellQuote(folder.string()) + " && env VQ_REGISTRY_DIR=" +
                                testsupport::ShellQuote((folder / ".registry").string()) + " " +
                                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                                " -FI " + name + ".bas " + options + " >/dev/null 2>&1",
                            &status);
    return testsupport::ExitCode(status);
}

TEST(MapFileTest, SmallProgramMatchesItsGoldenMap)
{
    testsupport::TempFolder folder("map");
    fs::copy_file(fs::path(VQ_TEST_DATA_DIR) / "mapdemo.bas", folder.path / "mapdemo.bas");
    ASSERT_EQ(Compile(folder.path, "mapdemo", "-S256 -OM"), 0);
    EXPECT_EQ(ReadText(folder.path / "mapdemo.MAP"), ReadText(fs::path(VQ_TEST_DATA_DIR) / "mapdemo.MAP"));
}

// A name of 25 characters or more is cut to 22 and "..."; 24 fit the column.
TEST(MapFileTest, LongNamesAreCut)
{
    testsupport::TempFolder folder("map");
    std::ofstream(folder.path / "names.bas") << "Dim AVeryLongVariableNameOfThirty As Integer\n"
                                                "Dim TwentyFourCharacterNames As Integer\n";
    ASSERT_EQ(Compile(folder.path, "names", "-OMnames.txt"), 0);
    const std::string map = ReadText(folder.path / "names.txt");
    EXPECT_NE(map.find("\nAVeryLongVariableNameO...Main Procedure           00      PRIVATE INTEGER\n"),
              std::string::npos)
        << map;
    EXPECT_NE(map.find("\nTwentyFourCharacterNames Main Procedure           02      PRIVATE INTEGER\n"),
              std::string::npos)
        << map;
}

}  // namespace
