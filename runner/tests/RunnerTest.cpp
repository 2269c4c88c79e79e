// The runner's machine loads the program from the resources of an executable's payload and runs
// it like the simulator; a payload that is missing or damaged ends the run with one message.
#include "runner/Runner.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "pcode/SystemCallTable.h"
#include "platform/OutputSink.h"
#include "platform/Registry.h"
#include "platform/Resources.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/SimulatedCardServer.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace testsupport;

namespace {

// The five items of a program: the sections of a terminal image by the same names.
std::vector<platform::ResourceItem> ItemsOf(const TerminalImage& image) {
    // The loop walks the sections of the serialized image, each a four-character tag, a four-byte
    // length and the data, and turns each into a resource item named by its tag.
    const Bytes file = image.Bytes();
    std::vector<platform::ResourceItem> items;
    // The first eight bytes lie before the first section. The condition asks for a whole tag and
    // length, so fewer than eight bytes left over at the end are not read as a section.
    for (size_t at = 8; at + 8 <= file.size();) {
        const std::string tag(file.begin() + long(at), file.begin() + long(at) + 4);
        // The length is little-endian: the bytes 2C 01 00 00 give 0x2C | 0x01 << 8 = 300.
        const uint32_t length = uint32_t(file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | file[at + 7] << 24);
        items.push_back({tag, Bytes(file.begin() + long(at) + 8, file.begin() + long(at + 8 + length))});
        // The next section follows the data without padding: one at 8 with 4 bytes of data is
        // followed by one at 20.
        at += 8 + length;
    }
    return items;
}

// The tests change the items first and build the tree afterwards, so a damaged item still sits in
// a well-formed resource directory.
Bytes Payload(std::vector<platform::ResourceItem> items) {
    return platform::BuildResourceTree("VQIR", std::move(items), 0, 0);
}

// A name that no item has leaves the list as it was; nothing is added.
void Replace(std::vector<platform::ResourceItem>& items, const std::string& name, const Bytes& data) {
    for (auto& item : items)
        if (item.name == name) item.data = data;
}

// Each Run builds a new console and runner over files in the test's own folder. The runner stays
// in its member after the run, so a test can look at the state of its terminal until the next Run.
class RunnerTest : public ::testing::Test {
protected:
    // The tests call Main directly and not through StartRunTime, so the calls the programs use are
    // registered here, once for the suite.
    static void SetUpTestSuite() {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
    }

    // Runs a payload in-process as the executable "prog" with the arguments; the exit code, with
    // what the console and the messages wrote in `output`.
    int Run(const Bytes& payload, std::vector<std::string> arguments = {}) {
        // The old runner refers to the old console, so it has to go first.
        runner.reset();
        console.reset();
        // Reading /dev/null gives end of file at once, so a program that asks for input cannot
        // hold up the test.
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        // Truncation gives each run an empty file. Appending lets the console and the message
        // stream share it without writing over each other.
        const int screen = open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        // The stream gets a duplicate descriptor because fclose closes the one it owns, while
        // screen is closed separately below.
        std::FILE* messages = fdopen(dup(screen), "a");
        console = std::make_unique<machine::TextConsole>(input, screen);
        runner = std::make_unique<runner::Runner>(*console, messages);
        arguments.insert(arguments.begin(), "prog");
        // The pointers refer to the strings in arguments, so that vector must not change from here
        // until Main returns. No null pointer ends the list; the count passed to Main is its only
        // limit.
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        const int code = runner->Main(int(argv.size()), argv.data(), runner::ProgramResources(payload));
        // Exit needs the console, so it comes before the console is destroyed. The runner object
        // itself is kept for the test's checks.
        runner->Exit();
        console.reset();
        // Closing the stream flushes its buffer, so this must come before the file is read back.
        std::fclose(messages);
        close(screen);
        close(input);
        const Bytes bytes = ReadFile(folder / "stdout");
        output.assign(bytes.begin(), bytes.end());
        return code;
    }

    // A program that prints "Hi" and ends.
    static TerminalImage Greeting() {
        Assembler a;
        a.OpW(Opcode::PUCWW, 0);  // file 0, the console, for both print calls
        // The reference covers the 2 characters of "Hi", which RamText below places at the same
        // address.
        a.PushRef(2, TerminalImage::Vars);
        a.Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("PrintString")));
        a.Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("PrintNewLine")));
        a.Op(Opcode::EXIT);
        TerminalImage image;
        image.code = a.Build();
        image.RamText(TerminalImage::Vars, "Hi");
        return image;
    }

    TempFolder folder{"runner"};
    // The registry folder lies inside the test's own folder, so settings of the user running the
    // tests have no effect. It is declared after folder because its path is built from it.
    ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    // Declared before the runner, so that the runner, which refers to it, is destroyed first.
    std::unique_ptr<machine::TextConsole> console;
    std::unique_ptr<runner::Runner> runner;
    std::string output;
};

TEST_F(RunnerTest, RunsTheProgramOfItsResources) {
    EXPECT_EQ(Run(Payload(ItemsOf(Greeting()))), 0);
    EXPECT_EQ(output, "Hi\n");
}

// Each damaged item is reported as the load error of the executable's name, exit code 1.
TEST_F(RunnerTest, DamagedResourcesEndWithTheLoadMessage) {
    const std::string badFile = "\nFatal error: prog: error in file\n";
    // Words in the data are little-endian. The DATA area past 64 KB has the words F000 and 2000,
    // whose sum 11000 exceeds 10000 hex; for EEPR, FFFF and 2 give 10001. The DATA block past its
    // item announces 9 bytes where a single one follows.
    struct Case {
        const char* what;
        const char* name;  // the item to replace, or to drop with an empty `data`
        Bytes data;
        std::string output;
    } cases[] = {
        {"VERS of 2 bytes", "VERS", {7, 23}, badFile},
        {"obsolete version", "VERS", {7, 7, 7, 7}, "\nFatal error: prog: obsolete version (please re-compile)\n"},
        {"future reader", "VERS", {8, 0, 8, 0}, "\nFatal error: prog: unknown version (software update required)\n"},
        {"card program", "VMTP", {3, 1}, "\nFatal error: prog is not a Terminal program image\n"},
        {"VMTP of 3 bytes", "VMTP", {0, 0, 80}, "\nFatal error: prog is not a Terminal program image\n"},
        {"missing CODE", "CODE", {}, badFile},
        {"CODE without entry", "CODE", {0}, badFile},
        {"DATA header only in part", "DATA", {0, 0x10, 0, 0x20}, badFile},
        {"DATA area past 64 KB", "DATA", {0, 0xF0, 0, 0x20, 0, 0}, badFile},
        {"DATA block past its item", "DATA", {0, 0x10, 0, 0x20, 1, 0, 0, 0x11, 9, 0, 1}, badFile},
        {"EEPR area past 64 KB", "EEPR", {0xFF, 0xFF, 2, 0, 0, 0}, badFile},
        {"missing EEPR", "EEPR", {}, badFile},
    };
    // Every case starts from a fresh, intact set of items, so only the one damaged item can cause
    // the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto items = ItemsOf(Greeting());
        if (c.data.empty())
            std::erase_if(items, [&](const platform::ResourceItem& item) { return item.name == c.name; });
        else
            Replace(items, c.name, c.data);
        EXPECT_EQ(Run(Payload(items)), 1);
        EXPECT_EQ(output, c.output);
    }
    // Not a resource directory at all.
    EXPECT_EQ(Run(Text("VQIR but no directory")), 1);
    // A payload that cannot be read as a directory gives the same message as a damaged item.
    EXPECT_EQ(output, badFile);
}

// Without a stream of its own the runner's messages go to the process's engine output, so that a
// host that sets a sink of its own finds them there and nothing on standard output.
TEST_F(RunnerTest, MessagesGoToTheEngineOutput) {
    // A bell is recorded as text too, so an unexpected one would make the comparison below fail.
    struct Collect : platform::OutputSink {
        void Text(std::string_view text) override { seen += text; }
        void Bell() override { seen += "<bell>"; }
        std::string seen;
    } sink;
    platform::SetEngineOutput(&sink);
    auto items = ItemsOf(Greeting());
    Replace(items, "VMTP", {3, 1});
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int screen = open((folder / "screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int code = 0;
    {
        // The inner block destroys the runner and then its console while the sink is still set and
        // both descriptors are open.
        machine::TextConsole quiet(input, screen);
        runner::Runner own(quiet);
        const char* argv[] = {"prog"};
        code = own.Main(1, argv, runner::ProgramResources(Payload(items)));
    }
    // The sink is a local variable, so the process-wide pointer to it is taken back before the
    // test returns.
    platform::SetEngineOutput(nullptr);
    close(screen);
    close(input);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(sink.seen, "\nFatal error: prog is not a Terminal program image\n");
    EXPECT_TRUE(ReadFile(folder / "screen").empty());
}

// The greeting's own machine type leaves the column count at 0. In the four bytes 0, 0, 100, 30
// the third gives the columns and the fourth the rows.
TEST_F(RunnerTest, TheConsoleSizeComesFromAFourByteMachineType) {
    auto items = ItemsOf(Greeting());
    EXPECT_EQ(Run(Payload(items)), 0);
    EXPECT_EQ(runner->terminal.consoleColumns, 0);
    Replace(items, "VMTP", {0, 0, 100, 30});
    EXPECT_EQ(Run(Payload(items)), 0);
    EXPECT_EQ(runner->terminal.consoleColumns, 100);
    EXPECT_EQ(runner->terminal.consoleRows, 30);
}

// The program gets as far as the system call and stops there with a PCode error, so the attempt
// shows up as exit code 1 instead of passing unnoticed.
TEST_F(RunnerTest, TheProgramCannotWriteItsEepromBack) {
    Assembler a;
    a.PushRef(0, 0);
    a.Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("WriteEeprom")));
    a.Op(Opcode::EXIT);
    TerminalImage image;
    image.code = a.Build();
    EXPECT_EQ(Run(Payload(ItemsOf(image))), 1);
    EXPECT_EQ(output, "\nFatal error: PCode error 3 at PC=0006\n");
}

TEST_F(RunnerTest, TheFirstReaderComesFromTheRegistryThenTheEnvironment) {
    const auto payload = Payload(ItemsOf(Greeting()));
    // Each call makes a new run with a new runner, so the registry and the environment are looked
    // up afresh.
    auto port = [&] {
        Run(payload);
        return runner->terminal.SysByte(pcode::SystemVariables::ComPort);
    };
    // With an empty registry folder and no variable set, the port is 1.
    EXPECT_EQ(port(), 1);
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7", platform::RegAllAccess, &key),
              platform::RegSuccess);
    const uint32_t three = 3;
    ASSERT_EQ(platform::RegSetValue(key, "VQPORT", platform::REG_DWORD, &three, 4), platform::RegSuccess);
    platform::RegCloseKey(key);
    EXPECT_EQ(port(), 3);
    // The registry still holds 3 at this point, so reading 4 shows that the environment takes
    // precedence.
    const ScopedEnvironment environment("VQPORT", "4");
    EXPECT_EQ(port(), 4);
}

// Set in the card side's process when the command of the program below reached it.
bool getStateSeen = false;

// The test runs the real executable as a separate process against a card served by a child
// process, so both the payload lookup and the exchange between processes take part.
TEST(RunvaleProcess, ReachesACardServedByAnotherProcess) {
    UsePrivateIpcFolder();
    TempFolder folder{"runvale"};
    // The number 202 is the reader the child serves, and VQPORT below names the same one to the
    // program.
    const pid_t card = StartCardServerChild(
        202,
        [](SimulatedCardServer& server) {
            server.card = [](const Bytes& in) -> Bytes {
                if (in != Hex("C0 00 00 00 06")) return Hex("6D 00");
                // This sets the child's copy of the flag, which ends the child's serving; the copy
                // in the test's process stays false. The test therefore learns the outcome from
                // the child's exit code.
                getStateSeen = true;
                return Hex("00 01 02 03 04 05 06 90 00");
            };
        },
        [](SimulatedCardServer&) { return getStateSeen; }, 10000);

    // The program resets the card of its ComPort (VQPORT) and sends GET STATE (Le 6).
    Assembler a;
    a.PushVar(TerminalImage::Vars).Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("ResetCard")));
    // Twelve bytes are pushed: C0 00 00 00, a 00, six zero bytes and the 06. Only five reach the
    // card, C0 00 00 00 06, which is what the server compares with.
    for (uint8_t b : Hex("C0 00 00 00 00  00 00 00 00 00 00  06")) a.Op(Opcode::PUCCB, b);
    a.Op(Opcode::XMIT, 1).Byte(6);
    a.Op(Opcode::EXIT);
    TerminalImage image;
    image.code = a.Build();
    const std::string executable = folder / "prog";
    std::string error;
    ASSERT_TRUE(platform::WriteExecutableWithPayload(std::string(VQ_BINARY_DIR) + "/bin/runvale",
                                                     Payload(ItemsOf(image)), executable, &error))
        << error;
    int status = 0;
    RunCommand("VQPORT=202 VQ_REGISTRY_DIR='" + (folder / "registry") + "' '" + executable +
                   "' </dev/null",
               &status);
    // The exit code means something only after a normal exit, so a death by signal fails here as
    // well.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(JoinChild(card), 0);
}

}  // namespace
