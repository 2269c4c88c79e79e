// Source files as editors on other systems save them: a UTF-8 byte-order mark, a 0x1A end-of-file
// byte and carriage returns alone as line ends; and sources that exist but cannot be read.
#include "FrontEndTestSupport.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace {

using namespace compiler;
using namespace compiler::frontend_test;

using SourceTextTest = InFolderTest;

struct TextCase {
    const char* main;
    const char* include;  // inc.bas, when not null
    const char* names;    // the names of the compiled lines
    const char* message;  // the error printed, empty when none
};

TEST_F(SourceTextTest, MarksEndOfFileBytesAndLineEnds)
{
    const TextCase cases[] = {
        // Byte-order mark at the start of the main file and of an include file.
        {"\xEF\xBB\xBF" "a\nb\n", nullptr, "a b", ""},
        {"\xEF\xBB\xBF#If 1\na\n#EndIf\n", nullptr, "a", ""},
        {"#Include \"inc.bas\"\nc\n", "\xEF\xBB\xBF" "b\n", "b c", ""},
        {"\xEF\xBB\xBF", nullptr, "", ""},
        // Anywhere else the same bytes are not a mark.
        {"a\n\xEF\xBB\xBF" "b\n", nullptr, "", "Error: prog.bas line 2:\nInvalid character\n"},
        // 0x1A ends the file: the text before it on its line counts, nothing after it.
        {"a\nb\x1A" "c\nd\n", nullptr, "a b", ""},
        {"a\n\x1A\n#Error never\n", nullptr, "a", ""},
        {"#Include \"inc.bas\"\nc\n", "b\x1A" "x\n", "b c", ""},
        {"#If 1\na\n\x1A#EndIf\n", nullptr, "", "Error: prog.bas line 2:\nMissing #ENDIF directive\n"},
        // A carriage return alone ends a line, as line feed and CR LF do.
        {"a\rb\rc", nullptr, "a b c", ""},
        {"a\r\nb\rc\n\rd", nullptr, "a b c d", ""},
        {"a\r\r#Error Stop\rb\r", nullptr, "", "Error: prog.bas line 3:\n#Error Stop\n"},
        {"#Include \"inc.bas\"\rc\r", "b\r#If 1\r", "", "Error: inc.bas line 2:\nMissing #ENDIF directive\n"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.main)));
        comp = PrepareCompiler();
        folder_.Write("prog.bas", c.main);
        if (c.include)
            folder_.Write("inc.bas", c.include);
        ReadResult result = ReadSourceFile(*comp, "prog.bas");
        EXPECT_EQ(result.err, c.message);
        EXPECT_EQ(result.exitCode, *c.message ? 1 : 0);
        if (!*c.message) {
            EXPECT_EQ(result.names, c.names);
        }
    }
}

// The longest line of 10000 characters holds with a lone carriage return as with a line feed;
// the line-end characters count in the raw length.
TEST_F(SourceTextTest, LongLinesWithCarriageReturns)
{
    const std::string longest(10000, 'x');
    comp = PrepareCompiler();
    folder_.Write("prog.bas", longest + "\ry\r");
    ReadResult result = ReadSourceFile(*comp, "prog.bas");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.names == longest + " y");
    folder_.Write("prog.bas", longest + "\r\ny\r");
    comp = PrepareCompiler();
    result = ReadSourceFile(*comp, "prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nSource line too long (max 10000 chars)\n");
}

// A line's end and a zero byte in it at every place of the eight-byte words that the lines are
// read in: the line ends at its line feed, carriage return or both, its text at the first zero
// byte (the rest up to the line's end is dropped), and a comment ends the text as well.
TEST_F(SourceTextTest, LineEndsAndZeroBytesAtEveryPlaceInAWord)
{
    const std::string ends[] = {"\n", "\r", "\r\n", std::string("\0z y\n", 5), std::string("\0\r\0\n", 4),
                                " ' z y\n", std::string(" ' z\0y\n", 7)};
    for (const std::string& end : ends) {
        for (size_t length = 1; length <= 18; ++length) {
            const std::string name = "n" + std::string(length - 1, 'x');
            SCOPED_TRACE(testing::PrintToString(name + end));
            comp = PrepareCompiler();
            folder_.Write("prog.bas", name + end + name + end + "b" + end + "c");
            ReadResult result = ReadSourceFile(*comp, "prog.bas");
            EXPECT_EQ(result.err, "");
            EXPECT_EQ(result.names, name + " " + name + " b c");
        }
    }
}

// A source that exists but cannot be opened or read is not "not found".
TEST_F(SourceTextTest, UnreadableSources)
{
    // A socket exists in the folder but cannot be opened as a file.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (folder_.path / "sock.bas").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    std::vector<std::string> includeFolders;
    auto read = [&](const std::string& path) {
        comp = PrepareCompiler();
        comp->options.includeFolders = includeFolders;
        return ReadSourceFile(*comp, path);
    };
    ReadResult result = read("sock.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Error reading file sock.bas\n");
    // The same as an include file, found directly or in an -I folder; a readable file found
    // later in the search order wins.
    folder_.Write("prog.bas", "#Include \"sock.bas\"\n");
    result = read("prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nError reading file sock.bas\n");
    fs::create_directory(folder_.path / "inc");
    fs::rename(folder_.path / "sock.bas", folder_.path / "inc/sock.bas");
    includeFolders = {"inc"};
    result = read("prog.bas");
    EXPECT_EQ(result.err, "Error: prog.bas line 1:\nError reading file sock.bas\n");
    folder_.Write("sock.bas", "readable\n");
    result = read("prog.bas");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.names, "readable");
    close(fd);
    includeFolders.clear();

    // A file that opens but fails on reading (the process's own memory at address 0).
    fs::create_symlink("/proc/self/mem", folder_.path / "mem.bas");
    result = read("mem.bas");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "Error: Error reading file mem.bas\n");

    // A file without read permission (root may read it anyway).
    folder_.Write("locked.bas", "a\n");
    fs::permissions(folder_.path / "locked.bas", fs::perms::none);
    if (geteuid() != 0) {
        result = read("locked.bas");
        EXPECT_EQ(result.err, "Error: Error reading file locked.bas\n");
    }

    result = read("absent.bas");
    EXPECT_EQ(result.err, "Error: File \"absent.bas\" not found\n");
}

}  // namespace
