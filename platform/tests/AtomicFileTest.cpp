#include "platform/AtomicFile.h"
#include "testsupport/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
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

// A character device such as /dev/full: a node of our own in the test folder where the test may
// make one (so that a faulty writer can only harm that node), else the system's device, unless
// the test runs as root (then none: "").
std::string CharacterDevice(const fs::path& folder, const char* name, unsigned minor) {
    const std::string own = (folder / name).string();
    if (::mknod(own.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) return own;
    return ::geteuid() == 0 ? std::string() : std::string("/dev/") + name;
}

// Targets that are not regular files, each reached through a symbolic link: a device or FIFO is
// written in place (its kind kept, a failed write reported), a socket or a FIFO nobody reads is
// refused, and no temporary file is left.
TEST_F(AtomicFileTest, DevicesAndFifosAreWrittenInPlaceNeverReplaced) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string lonelyFifo = Path("lonely");
    ASSERT_EQ(::mkfifo(lonelyFifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string socketPath = Path("socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string null = CharacterDevice(folder, "null", 3);
    const std::string full = CharacterDevice(folder, "full", 7);

    struct Case {
        std::string target;
        Status create, commit;
        mode_t kind;
    } cases[] = {
        {fifo, Status::Ok, Status::Ok, S_IFIFO},
        {null, Status::Ok, Status::Ok, S_IFCHR},
        {full, Status::Ok, Status::CannotWrite, S_IFCHR},
        {lonelyFifo, Status::CannotCreate, Status::CannotWrite, S_IFIFO},
        {socketPath, Status::CannotCreate, Status::CannotWrite, S_IFSOCK},
    };
    const std::string contents = "new contents";
    for (const Case& c : cases) {
        if (c.target.empty()) continue;
        SCOPED_TRACE(c.target);
        const fs::path link = folder / "link";
        fs::remove(link);
        fs::create_symlink(c.target, link);
        AtomicFile file;
        ASSERT_EQ(file.Create(link.string()), c.create);
        EXPECT_EQ(file.Write(contents), c.create == Status::Ok ? Status::Ok : Status::CannotWrite);
        ASSERT_EQ(file.WriteAt(0, "N", 1), c.create == Status::Ok ? Status::Ok : Status::CannotWrite);
        EXPECT_EQ(file.Commit(), c.commit);
        struct stat st;
        ASSERT_EQ(::lstat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind);
        EXPECT_TRUE(fs::is_symlink(link));
        for (const std::string& name : Entries()) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
    char received[64] = {};
    EXPECT_EQ(::read(reader, received, sizeof received), ssize_t(contents.size()));
    EXPECT_STREQ(received, "New contents");
    ::close(reader);
    ::close(listener);
}

// A writer killed before its commit leaves its temporary file; the next write of the target
// removes it when its process is gone, and leaves the files of live writers and other names.
TEST_F(AtomicFileTest, StaleTemporariesOfDeadWritersAreRemoved) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        AtomicFile file;
        if (file.Create(Path("out.img")) != Status::Ok || file.Write(std::string(100000, 'x')) != Status::Ok)
            _exit(1);
        ::raise(SIGKILL);  // killed mid-write: no destructor runs
        _exit(2);
    }
    const int status = testsupport::WaitChild(child, 60);
    ASSERT_GE(status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::string dead = std::to_string(child);
    const std::string live = std::to_string(::getppid());
    const std::vector<std::string> before = Entries();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(before[0].rfind(".out.img." + dead + "-", 0), 0u) << before[0];
    // Names that are not stale temporaries of this target stay.
    const std::vector<std::string> kept = {".out.img." + live + "-3.tmp", ".out.img." + dead + ".tmp",
                                           ".other.img." + dead + "-0.tmp", ".out.img.x." + dead + "-0.tmp"};
    for (const std::string& name : kept) Put(Path(name.c_str()), "keep");
    ASSERT_EQ(AtomicFile::Replace(Path("out.img"), "image", {}), Status::Ok);
    std::vector<std::string> expected = kept;
    expected.push_back("out.img");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Entries(), expected);
    EXPECT_EQ(Contents(Path("out.img")), "image");
}

}  // namespace
