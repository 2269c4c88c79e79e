/*
 * Checks that a file is found when its name differs in case or uses backslashes, and that opening
 * it reports the real name. The fixture builds a real folder holding Sub/Prog.Bas for each test
 * and removes it afterwards.
 */
#include "platform/FileNames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

using namespace platform;

class FileNames : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent runs apart; a folder left by an earlier process with the
        // same id is cleared first.
        dir_ = fs::path(::testing::TempDir()) / ("vqnames-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "Sub");
        std::ofstream(dir_ / "Sub" / "Prog.Bas") << "x";
    }
    void TearDown() override { fs::remove_all(dir_); }
    // Joins by plain concatenation, so the caller supplies the leading separator and can make it a
    // backslash.
    std::string Path(const std::string& rest) const { return dir_.string() + rest; }
    fs::path dir_;
};

TEST_F(FileNames, ExactCaseAndBackslashesAndOtherCase) {
    const std::string real = Path("/Sub/Prog.Bas");
    struct Case {
        std::string name, resolved;
    } cases[] = {
        {Path("/Sub/Prog.Bas"), real},
        {Path("\\Sub\\Prog.Bas"), real},
        {Path("/Sub/PROG.BAS"), real},
        {Path("/Sub/prog.bas"), real},
        // Only the last component is matched without case; the folders are taken as written.
        {Path("/sub/prog.bas"), Path("/sub/prog.bas")},
        {Path("/Sub/Other.bas"), Path("/Sub/Other.bas")},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveExistingPath(c.name), c.resolved) << c.name;
}

TEST_F(FileNames, OpenExistingFileTakesTheFoundNameAndRefusesFolders) {
    // Passed as a variable because a successful open rewrites it to the name found on disk.
    std::string name = Path("\\Sub\\PROG.BAS");
    FILE* f = OpenExistingFile(name);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(name, Path("/Sub/Prog.Bas"));

    // Differs from the existing folder Sub only in case, yet gives no stream.
    std::string folder = Path("/SUB");
    EXPECT_EQ(OpenExistingFile(folder), nullptr);
    std::string missing = Path("/Sub/none.bas");
    EXPECT_EQ(OpenExistingFile(missing), nullptr);
    EXPECT_EQ(missing, Path("/Sub/none.bas"));  // unchanged on failure
}

}  // namespace
