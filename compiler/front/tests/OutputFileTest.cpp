// The files the front end writes and deletes itself, the error file and the listing: a folder of
// that name is never written over or deleted, a symbolic link is written through, and an error
// that cannot go into its file still reaches the user.
#include "FrontEndTestSupport.h"

#include <gmock/gmock.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;
using ::testing::HasSubstr;

class OutputFileTest : public InFolderTest {
protected:
    RunResult Run(const std::vector<std::string>& arguments)
    {
        return RunDrevlin(folder_.path, arguments,
                          {"VQ_REGISTRY_DIR=" + (folder_.path / "registry").string()});
    }

    // Reads main.bas and writes its listing in-process; returns the exit code of an error.
    int List(const std::string& listingPath)
    {
        comp = PrepareCompiler();
        ReadResult result = ListSourceFile(*comp, "main.bas", listingPath);
        err_ = result.err;
        return result.exitCode;
    }

    bool IsFolder(const std::string& name) const { return fs::is_directory(folder_.path / name); }
    bool IsLink(const std::string& name) const { return fs::is_symlink(folder_.path / name); }

    std::string err_;
};

const char* const kStop = "Error: bad.bas line 1:\n#Error Stop\n";

TEST_F(OutputFileTest, ErrorFileThatIsAFolder)
{
    folder_.Write("bad.bas", "#Error Stop\n");
    // An empty folder is not deleted as an old error file, and the error goes to standard error.
    fs::create_directory(folder_.path / "empty.ERR");
    RunResult result = Run({"-FI", "bad", "-OEempty.ERR"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, kStop);
    EXPECT_TRUE(IsFolder("empty.ERR"));
    // Nor is a folder with files.
    folder_.Write("full.ERR/keep", "x");
    result = Run({"-FI", "bad", "-OEfull.ERR"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, kStop);
    EXPECT_EQ(folder_.Read("full.ERR/keep"), "x");
    EXPECT_FALSE(folder_.HasTemporaryFiles());
}

TEST_F(OutputFileTest, ErrorFileThatIsASymbolicLink)
{
    folder_.Write("bad.bas", "#Error Stop\n");
    folder_.Write("logs/old.txt", "an old error\n");
    // A relative link is taken from the link's own folder.
    fs::create_directory(folder_.path / "out");
    fs::create_symlink("../logs/old.txt", folder_.path / "out/bad.ERR");
    RunResult result = Run({"-FI", "bad", "-OEout/bad.ERR"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(IsLink("out/bad.ERR"));
    EXPECT_EQ(folder_.Read("logs/old.txt"), kStop);
    // A link to a file not there yet makes that file.
    fs::create_symlink("logs/new.txt", folder_.path / "new.ERR");
    result = Run({"-FI", "bad", "-OEnew.ERR"});
    EXPECT_TRUE(IsLink("new.ERR"));
    EXPECT_EQ(folder_.Read("logs/new.txt"), kStop);
}

TEST_F(OutputFileTest, ListingThatIsAFolder)
{
    folder_.Write("main.bas", "x = 1\n");
    fs::create_directory(folder_.path / "main.LST");
    EXPECT_EQ(List("main.LST"), 1);
    EXPECT_EQ(err_, "Error: Can't open file main.LST for output\n");
    EXPECT_TRUE(IsFolder("main.LST"));
    EXPECT_FALSE(folder_.HasTemporaryFiles());
}

TEST_F(OutputFileTest, ListingThatIsASymbolicLink)
{
    folder_.Write("main.bas", "x = 1\n");
    folder_.Write("lists/main.txt", "old listing");
    fs::create_symlink("lists/main.txt", folder_.path / "main.LST");
    ASSERT_EQ(List("main.LST"), 0) << err_;
    EXPECT_TRUE(IsLink("main.LST"));
    EXPECT_EQ(folder_.Read("lists/main.txt"), "File: main.bas\n     1  x = 1\n");
    // Through a chain of links to an absolute name.
    fs::create_symlink(folder_.path / "lists/chain.txt", folder_.path / "second");
    fs::create_symlink("second", folder_.path / "first.LST");
    ASSERT_EQ(List("first.LST"), 0) << err_;
    EXPECT_TRUE(IsLink("first.LST"));
    EXPECT_TRUE(IsLink("second"));
    EXPECT_EQ(folder_.Read("lists/chain.txt"), "File: main.bas\n     1  x = 1\n");
}

// -X deletes only files: a folder of an output's name stays, with a warning.
TEST_F(OutputFileTest, DeleteOutputsKeepsFolders)
{
    folder_.Write("bad.bas", "#Error Stop\n");
    fs::create_directory(folder_.path / "bad.LST");
    RunResult result = Run({"-FI", "bad", "-OL", "-X"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("Warning: Couldn't delete file \"bad.LST\"\n") + kStop);
    EXPECT_TRUE(IsFolder("bad.LST"));
    // A link is followed: the file it names is deleted, the link stays.
    fs::remove(folder_.path / "bad.LST");
    folder_.Write("lists/bad.txt", "old listing");
    fs::create_symlink("lists/bad.txt", folder_.path / "bad.LST");
    result = Run({"-FI", "bad", "-OL", "-X"});
    EXPECT_EQ(result.err, kStop);
    EXPECT_TRUE(IsLink("bad.LST"));
    EXPECT_FALSE(folder_.Exists("lists/bad.txt"));
}

}  // namespace
