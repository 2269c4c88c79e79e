// The wistrel program as a process: the embedded key-download program, another image embedded in
// its place, the exit statuses and the plain console's output.
#include "CardServer.h"
#include "Harness.h"


#include "oldrunner/SocketReader.h"
#include "oldrunner/TraceLog.h"

#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace oldrunner::test {
namespace {

struct Outcome {
    std::string out;
    int status;
};

Outcome Execute(const std::string& command) {
    int status = 0;
    Outcome r{testsupport::RunCommand(command + " 2>&1", &status), -1};
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Names a missing device for COM1 to COM4, so that the serial readers find no port whatever this
// machine has.
void NoSerialPorts() {
    for (int port = 1; port <= 4; ++port) MapComPort(port, kMissingDevice);
}

// Writes the runner with the image of `source` embedded as `path`.
void Embed(const std::vector<platform::ResourceItem>& resources, const std::string& path) {
    std::string error;
    ASSERT_TRUE(platform::WriteExecutableWithPayload(VQ_WISTREL_RUNNER, BuildImagePayload(resources), path, &error))
        << error;
}

TEST(WistrelProgram, RunsTheEmbeddedKeyDownloadProgram) {
    PrivateRegistry registry;
    NoSerialPorts();
    struct Case {
        const char* environment;
        std::string out;
    } cases[] = {
        {"env -u VQPORT", "Key download\nReader 1  SW 678F\nReset card SW 678F\nNo card: nothing downloaded\nDone\n"},
        {"env VQPORT=3", "Key download\nReader 3  SW 678F\nReset card SW 678F\nNo card: nothing downloaded\nDone\n"},
        {"env VQPORT=abc", "Key download\nReader 0  SW 678F\nReset card SW 678F\nNo card: nothing downloaded\nDone\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = Execute(std::string(c.environment) + " " + VQ_WISTREL + " </dev/null");
        EXPECT_EQ(r.out, c.out) << c.environment;
        // A program that ends normally leaves the process with status 1.
        EXPECT_EQ(r.status, 1) << c.environment;
    }
}

TEST(WistrelProgram, LoadsTheNamedKeyFileBeforeLookingForTheReader) {
    PrivateRegistry registry;
    NoSerialPorts();
    testsupport::TempFolder folder("wistrel");
    std::ofstream(folder / "keys.txt") << "DECLARE KEY 1 = 1, 2, 3\n";
    std::ofstream(folder / "bad.txt") << "DECLARE KEY 1(4) = 1, 2, 3\n";
    struct Case {
        const char* file;
        std::string out;
    } cases[] = {
        {"keys.txt", "Key download\nKey file keys.txt\nReader 1  SW 678F\nReset card SW 678F\n"
                     "No card: nothing downloaded\nDone\n"},
        {"bad.txt", "Key download\nKey file bad.txt\nKey file error 8 \nDone\n"},
        {"none.txt", "Key download\nKey file none.txt\nKey file error 8 \nDone\n"},
    };
    for (const auto& c : cases) {
        const Outcome r = Execute("cd " + Quote(folder.path.string()) + " && env -u VQPORT " + VQ_WISTREL + " " +
                                  c.file + " </dev/null");
        EXPECT_EQ(r.out, c.out) << c.file;
        EXPECT_EQ(r.status, 1) << c.file;
    }
}

// The demo downloads its keys to a card played over the socket reader (reader 200, port 22097).
TEST(WistrelProgram, DownloadsKeysThroughTheSocketReader) {
    {
        // The port must be free for the runner to listen on it.
        SocketReader probe;
        try {
            probe.Listen();
        } catch (const FatalError& error) {
            GTEST_SKIP() << "port 22097 is in use here: " << error.what();
        }
    }
    testsupport::TempFolder folder("wistrel");
    std::ofstream(folder / "keys.txt") << "DECLARE KEY 1 = 1, 2, 3\nDECLARE KEY 9 = &HAA\n";
    CardServer card(SocketReader::kPort, {{"FF", "3B800181"},
                                          {Block("000008C0D8010003010203"), Block("0000029000")},
                                          {Block("004006C0D8090001AA"), Block("0040026A80")}});
    const Outcome r = Execute("cd " + Quote(folder.path.string()) + " && env VQPORT=200 " + VQ_WISTREL +
                              " keys.txt </dev/null");
    EXPECT_EQ(r.out, "Key download\nKey file keys.txt\nReader 200 VQ Socket Interface SW 9000\n"
                     "Reset card SW 9000\nKey 1  SW 9000\nKey 9  SW 6A80\nDone\n");
    EXPECT_EQ(r.status, 1);
}

TEST(WistrelProgram, AnotherImageTakesTheDemosPlace) {
    testsupport::TempFolder folder("wistrel");
    const std::string exe = folder / "echo";
    // The test program of tests/data, which a build can also embed with -DWISTREL_PROGRAM.
    std::ifstream in(VQ_TEST_DATA_DIR "/Echo.wsa");
    Embed(AssembleOrFail(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())), exe);
    const std::string longArgument(300, 'a');
    const Outcome r = Execute("printf 'typed text\\n' | " + Quote(exe) + " " + longArgument + " two");
    EXPECT_EQ(r.out, "Hello\ntyped text\ntyped text\n 2  255 end");
    EXPECT_EQ(r.status, 1);
}

TEST(WistrelProgram, FatalErrorsPrintOneLineAndExitWithOne) {
    testsupport::TempFolder folder("wistrel");
    struct Case {
        const char* name;
        std::vector<uint8_t> vers;
        const char* code;
        std::string out;  // with "@" for the executable's path
    } cases[] = {
        {"P-code error", {3, 20, 3, 21}, "PUCWB 1\nPUCWB 0\nDIVW\nEXIT", "P-Code error 2 in Terminal program (PC=&H0004)\n"},
        {"obsolete image", {3, 19, 3, 21}, "EXIT", "@: obsolete version (please re-compile)\n"},
        {"newer runner needed", {3, 20, 3, 22}, "EXIT", "@: unknown version (software update required)\n"},
        {"frame violation", {3, 20, 3, 21}, "ENTER 2\nADDSP -4\nEXIT", "Frame boundary violation in Terminal program at PC=0002\n"},
    };
    for (const auto& c : cases) {
        auto resources = AssembleOrFail(FixtureSource(c.code));
        for (auto& item : resources)
            if (item.name == "VERS") item.data = c.vers;
        const std::string exe = folder / "prog";
        Embed(resources, exe);
        std::string expected = c.out;
        if (const size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, exe);
        const Outcome r = Execute(Quote(exe) + " </dev/null");
        EXPECT_EQ(r.out, expected) << c.name;
        EXPECT_EQ(r.status, 1) << c.name;
    }
}

TEST(WistrelProgram, TheRunnerWithoutAnImageReportsAnErrorInItsFile) {
    // No payload at all: the VERS resource is missing.
    const Outcome bare = Execute(std::string(VQ_WISTREL_RUNNER) + " </dev/null");
    EXPECT_EQ(bare.out, std::string(VQ_WISTREL_RUNNER) + ": error in file\n");
    EXPECT_EQ(bare.status, 1);
}

// wistrel on a terminal reads keys without echo or line editing; a signal while the program waits
// (for a line here, for a reader's peer or ATR in the same way) puts the terminal back as it was.
TEST(WistrelProgram, TheTerminalIsPutBackAfterASignal) {
    testsupport::TempFolder folder("wistrel");
    const std::string exe = folder / "echo";
    std::ifstream in(VQ_TEST_DATA_DIR "/Echo.wsa");
    Embed(AssembleOrFail(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())), exe);
    const struct {
        const char* name;
        std::function<void(pid_t, int)> end;
    } cases[] = {
        {"Ctrl-C", [](pid_t, int master) { ASSERT_EQ(write(master, "\x03", 1), 1); }},
        {"SIGTERM", [](pid_t child, int) { ASSERT_EQ(kill(child, SIGTERM), 0); }},
        {"SIGHUP", [](pid_t child, int) { ASSERT_EQ(kill(child, SIGHUP), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int master = -1;
        const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(child, 0);
        if (child == 0) {
            execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        // The screen is cleared once the keys are read raw.
        const std::string shown = testsupport::ReadUntil(master, "\x1b[2J", 10000);
        ASSERT_NE(shown.find("\x1b[2J"), std::string::npos) << shown;
        termios during{};
        ASSERT_EQ(tcgetattr(master, &during), 0);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
        c.end(child, master);
        const int status = testsupport::WaitChild(child, 60);
        ASSERT_GE(status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        termios after{};
        ASSERT_EQ(tcgetattr(master, &after), 0);
        EXPECT_EQ(after.c_lflag & (ICANON | ECHO), ICANON | ECHO);
        close(master);
    }
}

// A folder given as the source is a message and exit status 1, in both forms of the command.
TEST(WistrelAssembler, AFolderAsSourceIsAnError) {
    testsupport::TempFolder folder("wistrel");
    const std::string source = folder.path.string();
    const std::string out = folder / "out";
    for (const std::string& arguments :
         {Quote(source) + " " + Quote(out),
          "--embed " + Quote(VQ_WISTREL_RUNNER) + " " + Quote(source) + " " + Quote(out)}) {
        SCOPED_TRACE(arguments);
        const Outcome r = Execute(std::string(VQ_WISTREL_ASM) + " " + arguments);
        EXPECT_EQ(r.out, "wistrel-asm: " + source + ": is a folder\n");
        EXPECT_EQ(r.status, 1);
        EXPECT_FALSE(std::filesystem::exists(out));
    }
}

TEST(TraceLog, WritesCardTrafficAndReportsAFailedClose) {
    testsupport::TempFolder folder("trace");
    const std::string path = folder / "trace.log";
    ASSERT_TRUE(OpenTraceLog(path));
    const uint8_t atr[] = {0x3B, 0x02};
    const uint8_t command[] = {0xC0, 0xCA};
    TraceApdu(atr, 2, 0);
    TraceApdu(command, 2, 1);
    TraceApdu(command, 1, 2);
    TraceApdu(command, 2, 3);
    EXPECT_TRUE(CloseTraceLog());
    std::ifstream in(path);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(text, "ATR: 3B 02\n-> C0 CA\n<- C0\n C0 CA\n");
    // Closing a log whose data cannot be written fails: the runner then exits with status 0.
    ASSERT_TRUE(OpenTraceLog("/dev/full"));
    TraceApdu(command, 2, 1);
    EXPECT_FALSE(CloseTraceLog());
    EXPECT_TRUE(CloseTraceLog());  // nothing open any more
}

TEST(ProgramArguments, ArePutOnTheRamHeapWithTheirLengthByte) {
    auto machine = LoadFixture("EXIT");
    ASSERT_TRUE(machine);
    machine->SetProgramArguments({"ab", std::string(300, 'z')});
    EXPECT_EQ(machine->Var(kVarNParams), 2);
    EXPECT_EQ(machine->VarWord(kVarParameters + 4), 1);
    EXPECT_EQ(machine->VarWord(kVarParameters + 6), 2);
    const uint16_t table = machine->VarWord(kVarParameters);
    EXPECT_EQ(StringAt(*machine, {0xFF, table}), "ab");
    EXPECT_EQ(StringAt(*machine, {0xFF, uint16_t(table + 2)}), std::string(255, 'z'));

    auto none = LoadFixture("EXIT");
    ASSERT_TRUE(none);
    none->SetProgramArguments({});
    EXPECT_EQ(none->Var(kVarNParams), 0);
    EXPECT_EQ(none->VarWord(kVarParameters), 0);
    EXPECT_EQ(none->VarWord(kVarParameters + 6), 0);
}

}  // namespace
}  // namespace oldrunner::test
