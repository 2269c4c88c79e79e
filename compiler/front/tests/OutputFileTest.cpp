// The files the front end writes and deletes itself, the error file and the listing: a folder of
// that name is never written over or deleted, a symbolic link is written through, and an error
// that cannot go into its file still reaches the user.
#include "FrontEndTestSupport.h"

#include <gmock/gmock.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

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

// A character device of the test's own where the test may make one (so that a faulty writer can
// only harm that node), else the system's, unless the test runs as root (then none: "").
std::string CharacterDevice(const fs::path& folder, const char* name, unsigned minor)
{
    const std::string own = (folder / name).string();
    if (mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0)
        return own;
    return geteuid() == 0 ? std::string() : std::string("/dev/") + name;
}

mode_t Kind(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Every writer, through a symbolic link to a device or a FIFO: the target is written in place and
// keeps its kind, a failed write is message 35, a FIFO that nobody reads is message 33, and -X
// deletes no device.
TEST_F(OutputFileTest, WritersThroughALinkToADeviceOrAFifo)
{
    folder_.Write("hello.bas", "Print \"Hello\"\n");
    const std::string fifo = (folder_.path / "fifo").string();
    const std::string lonely = (folder_.path / "lonely").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    const std::string null = CharacterDevice(folder_.path, "null", 3);
    const std::string full = CharacterDevice(folder_.path, "full", 7);
    const std::string canNotOpen = "Error: Can't open file out.dat for output\n";
    const std::string canNotWrite = "Error: Error writing to output file (disk may be full)\n";

    struct Target {
        std::string path;
        mode_t kind;
        bool read;  // a reader waits at the FIFO
        int exitCode;
        std::string err;
    };
    const Target targets[] = {
        {fifo, S_IFIFO, true, 0, ""},
        {null, S_IFCHR, false, 0, ""},
        {full, S_IFCHR, false, 1, canNotWrite},
        {lonely, S_IFIFO, false, 1, canNotOpen},
    };
    for (const char* option : {"-OI", "-OL", "-OD", "-OM", "-OT", "-E"}) {
        for (const Target& target : targets) {
            if (target.path.empty())
                continue;
            // A FIFO holds 64 KB: the executable is larger than a reader in this thread could take.
            if (target.read && std::string(option) == "-E")
                continue;
            SCOPED_TRACE(std::string(option) + " to " + target.path);
            fs::remove(folder_.path / "out.dat");
            fs::create_symlink(target.path, folder_.path / "out.dat");
            const int reader = target.read ? open(target.path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
            const RunResult result = Run({"-FI", "hello.bas", "-X", std::string(option) + "out.dat"});
            EXPECT_EQ(result.exitCode, target.exitCode);
            EXPECT_EQ(result.err, target.err);
            EXPECT_EQ(Kind(target.path), target.kind);
            EXPECT_TRUE(IsLink("out.dat"));
            EXPECT_FALSE(folder_.HasTemporaryFiles());
            if (reader >= 0) {
                char buffer[4096];
                EXPECT_GT(read(reader, buffer, sizeof buffer), 0);
                close(reader);
            }
        }
    }
}

// An output that is the same file as an input is refused before anything is written or deleted:
// the source, an include file, the source through a link, and the error file, which would
// otherwise receive the message itself.
TEST_F(OutputFileTest, AnOutputThatIsAnInputIsRefused)
{
    const std::string source = "#Include \"defs.bas\"\nPrint 1\n";
    const std::string defs = "Rem the definitions\n";
    fs::create_symlink("same.bas", folder_.path / "link.bas");
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"same.bas", "-OIsame.bas"}, "Error: Can't open file same.bas for output\n"},
        {{"same.bas", "-X", "-OLsame.bas"}, "Error: Can't open file same.bas for output\n"},
        {{"same", "-OIlink.bas"}, "Error: Can't open file link.bas for output\n"},
        {{"same.bas", "-OLdefs.bas"}, "Error: Can't open file defs.bas for output\n"},
        {{"same.bas", "-OEsame.bas"}, "Error: Can't open file same.bas for output\n"},
        {{"same.bas", "-OEsame.bas", "-Q"}, "Error: Invalid parameter \"-Q\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        folder_.Write("same.bas", source);
        folder_.Write("defs.bas", defs);
        std::vector<std::string> arguments{"-FI"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(folder_.Read("same.bas"), source);
        EXPECT_EQ(folder_.Read("defs.bas"), defs);
        EXPECT_FALSE(folder_.HasTemporaryFiles());
    }
}

}  // namespace
