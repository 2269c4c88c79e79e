#include "platform/AtomicFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::AtomicFile;
using Status = platform::AtomicFile::Status;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vqatomic-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        oldMask = ::umask(022);
    }
    void TearDown() override {
        ::umask(oldMask);
        fs::remove_all(folder);
    }

    std::string Path(const char* name) const { return (folder / name).string(); }
    static std::string Contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static unsigned Mode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
    }
    // Every entry of the folder: a failed or finished write leaves no temporary file behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path folder;
    mode_t oldMask = 0;
};

TEST_F(AtomicFileTest, NewFileGetsContentsAndTheUmaskedMode) {
    const std::string target = Path("new.bin");
    EXPECT_EQ(AtomicFile::Replace(target, std::string("a\0b", 3), {}), Status::Ok);
    EXPECT_EQ(Contents(target), std::string("a\0b", 3));
    EXPECT_EQ(Mode(target), 0644u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"new.bin"});
}

TEST_F(AtomicFileTest, ModesOfTheNewFile) {
    const std::string target = Path("file");
    Put(target, "old");
    ::chmod(target.c_str(), 0640);
    // An existing file keeps its permission bits.
    ASSERT_EQ(AtomicFile::Replace(target, "one", {}), Status::Ok);
    EXPECT_EQ(Mode(target), 0640u);
    // The owner-only option gives 0600 even with a umask that lets everything through.
    ::umask(0);
    AtomicFile::Options secret;
    secret.ownerOnly = true;
    ASSERT_EQ(AtomicFile::Replace(target, "two", secret), Status::Ok);
    EXPECT_EQ(Mode(target), 0600u);
    const std::string other = Path("other");
    ASSERT_EQ(AtomicFile::Replace(other, "three", secret), Status::Ok);
    EXPECT_EQ(Mode(other), 0600u);
    // Or the bits of a named file.
    ::chmod(target.c_str(), 0604);
    AtomicFile::Options like;
    like.modeFrom = target;
    ASSERT_EQ(AtomicFile::Replace(other, "four", like), Status::Ok);
    EXPECT_EQ(Mode(other), 0604u);
    EXPECT_EQ(Contents(other), "four");
}

TEST_F(AtomicFileTest, OldFileIsKeptWhenTheWriteFails) {
    const std::string target = Path("keep.txt");
    Put(target, "old contents");
    // A file-size limit makes the write itself fail.
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = 100;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string error;
    const Status status = AtomicFile::Replace(target, std::string(1000, 'x'), {}, &error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(status, Status::CannotWrite);
    EXPECT_THAT(error, ::testing::HasSubstr("keep.txt"));
    EXPECT_EQ(Contents(target), "old contents");
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.txt"});
}

TEST_F(AtomicFileTest, UncommittedFileChangesNothing) {
    const std::string target = Path("keep.txt");
    Put(target, "old");
    {
        AtomicFile file;
        ASSERT_EQ(file.Create(target), Status::Ok);
        ASSERT_EQ(file.Write("new"), Status::Ok);
        EXPECT_EQ(Entries().size(), 2u);  // the temporary file sits beside the target
    }
    EXPECT_EQ(Contents(target), "old");
    EXPECT_EQ(Entries(), std::vector<std::string>{"keep.txt"});
    // A patch outside the written bytes is refused and drops the file.
    AtomicFile file;
    ASSERT_EQ(file.Create(target), Status::Ok);
    ASSERT_EQ(file.Write("abc"), Status::Ok);
    EXPECT_EQ(file.WriteAt(2, "xy", 2), Status::CannotWrite);
    EXPECT_EQ(file.Commit(), Status::CannotWrite);
    EXPECT_EQ(Contents(target), "old");
}

TEST_F(AtomicFileTest, SymbolicLinksAreWrittenThrough) {
    fs::create_directory(folder / "real");
    const std::string real = Path("real/data.txt");
    Put(real, "old");
    // A relative link to a relative link to the file.
    fs::create_symlink("real/data.txt", folder / "first");
    fs::create_symlink("first", folder / "second");
    AtomicFile file;
    ASSERT_EQ(file.Create(Path("second")), Status::Ok);
    EXPECT_EQ(file.Path(), Path("real/data.txt"));
    ASSERT_EQ(file.Write("new"), Status::Ok);
    ASSERT_EQ(file.Commit(), Status::Ok);
    EXPECT_TRUE(fs::is_symlink(folder / "second"));
    EXPECT_TRUE(fs::is_symlink(folder / "first"));
    EXPECT_EQ(Contents(real), "new");
    // A link whose file does not exist yet creates that file.
    fs::create_symlink(folder / "real" / "later.txt", folder / "dangling");
    ASSERT_EQ(AtomicFile::Replace(Path("dangling"), "made", {}), Status::Ok);
    EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
    EXPECT_EQ(Contents(Path("real/later.txt")), "made");
    // A loop of links is refused.
    fs::create_symlink("loop2", folder / "loop1");
    fs::create_symlink("loop1", folder / "loop2");
    EXPECT_EQ(AtomicFile::Replace(Path("loop1"), "x", {}), Status::CannotCreate);
}

TEST_F(AtomicFileTest, FolderTargetIsRefused) {
    fs::create_directory(folder / "sub");
    fs::create_symlink("sub", folder / "link");
    for (const char* name : {"sub", "link"}) {
        SCOPED_TRACE(name);
        AtomicFile file;
        EXPECT_EQ(file.Create(Path(name)), Status::TargetIsFolder);
        EXPECT_EQ(file.ErrorText(), "the target is a folder: " + Path("sub"));
        EXPECT_EQ(file.Write("x"), Status::CannotWrite);
    }
    EXPECT_TRUE(fs::is_directory(folder / "sub"));
    EXPECT_TRUE(fs::is_empty(folder / "sub"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"link", "sub"}));
}

TEST_F(AtomicFileTest, TheLongestFileNameFits) {
    const std::string name(255, 'n');
    ASSERT_EQ(AtomicFile::Replace(Path(name.c_str()), "long", {}), Status::Ok);
    EXPECT_EQ(Contents(Path(name.c_str())), "long");
    EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

TEST_F(AtomicFileTest, MissingFolderCannotCreate) {
    std::string error;
    EXPECT_EQ(AtomicFile::Replace(Path("none/file"), "x", {}, &error), Status::CannotCreate);
    EXPECT_THAT(error, ::testing::HasSubstr("none/file"));
    EXPECT_THAT(error, ::testing::HasSubstr("No such file"));
}

TEST_F(AtomicFileTest, PatchesReachBufferedAndWrittenBytes) {
    const std::string target = Path("big");
    AtomicFile file;
    ASSERT_EQ(file.Create(target), Status::Ok);
    const std::string block(100000, 'a');  // more than the write buffer holds
    ASSERT_EQ(file.Write(block), Status::Ok);
    ASSERT_EQ(file.Write("tail"), Status::Ok);
    EXPECT_EQ(file.Size(), 100004u);
    ASSERT_EQ(file.WriteAt(0, "HEAD", 4), Status::Ok);         // already in the file
    ASSERT_EQ(file.WriteAt(100002, "IL", 2), Status::Ok);      // still buffered
    ASSERT_EQ(file.Commit(), Status::Ok);
    std::string expected = "HEAD" + std::string(99996, 'a') + "taIL";
    EXPECT_EQ(Contents(target), expected);
}

}  // namespace
