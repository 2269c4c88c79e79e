// The program quellaro as a process: what it prints on standard output and its exit code.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "pcode/MachineModel.h"
#include "pcode/SystemCallTable.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/PrivateIpcFolder.h"
#include "testsupport/Process.h"
#include "testsupport/SimulatedCardServer.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace testsupport;

namespace {

const std::string processProgram = std::string(VQ_BINARY_DIR) + "/bin/quellaro";
const std::string processBanner = "Quellaro Velmora Orvensa Version 7.23\n";

// Standard output and exit code of quellaro with these arguments (shell words), run with a
// registry of its own.
struct ProcessResult {
    std::string out;
    int code;
};
ProcessResult ProcessQuellaro(const std::string& arguments, const std::string& registry) {
    int status = 0;
    const std::string out = RunCommand("env -u VQPORT VQ_REGISTRY_DIR='" + registry + "' " + processProgram + " " +
                                       arguments + " </dev/null 2>/dev/null", &status);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// One option line of the usage text: indented by 16 spaces, the option padded to 17 characters.
std::string Option(const std::string& option, const std::string& text) {
    return std::string(16, ' ') + option + std::string(17 - option.size(), ' ') + text + "\n";
}

TEST(QuellaroProcess, NoArgumentsPrintTheBannerAndTheUsageText) {
    const std::string usage =
        processBanner + "\n" +
        "Usage: Quellaro [param [param...]] input-file [param [param...]]\n\n"
        "    input-file:  The image file to load and run (.IMG)\n\n"
        "Parameters before input-file:\n\n" +
        Option("-Ccard-file", "Selvandor image file (.IMG)") +
        Option("-L[log-file]", "Log file (.LOG)") +
        Option("-Pcom-port", "Use specified COM port") +
        Option("-W", "Write back all EEPROM data on program exit") +
        Option("-WT[new-file]", "Write back Terminal program EEPROM data") +
        Option("-WC[new-file]", "Write back Selvandor program EEPROM data") + "\n" +
        std::string(16, ' ') + "Pluvane Selvandor Loader options:\n\n" +
        Option("-Aapp-file", "Pluvane Selvandor load file (.IMG)") +
        Option("-D", "Display Pluvane Load Commands") +
        Option("-E", "Erase contents of card before loading") + "\n" +
        Option("-V", "Print version info") + "\n" +
        "Parameters after input-file are passed to the VQ-Basic Terminal program.\n\n"
        "If multiple -P parameters are present:\n"
        "  o  -C and -WC apply to the card on the most recently specified COM port\n"
        "  o  the ComPort variable is set from the last -P parameter\n\n";
    TempFolder folder;
    const ProcessResult r = ProcessQuellaro("", folder / "registry");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, usage);
}

TEST(QuellaroProcess, VersionOptionErrorsAndLoadErrors) {
    TempFolder folder;
    const std::string registry = folder / "registry";
    struct Case {
        std::string arguments, out;
        int code;
    } cases[] = {
        {"-V", processBanner, 0},
        {"-P2 -Pcom1 prog", processBanner + "\nFatal error: \"-Pcom1\": invalid COM port specification\n", 1},
        {"-Wz prog", processBanner + "\nFatal error: Invalid command-line parameter \"-Wz\"\n", 1},
        {"'" + (folder / "absent") + "' a b",
         processBanner + "\nFatal error: " + (folder / "absent") + ".IMG: file not found\n", 1},
    };
    for (const Case& c : cases) {
        const ProcessResult r = ProcessQuellaro(c.arguments, registry);
        EXPECT_EQ(r.code, c.code) << c.arguments;
        EXPECT_EQ(r.out, c.out) << c.arguments;
    }
    // A response file gives the options like the command line.
    const std::string response = folder / "args.rsp";
    RunCommand("printf -- \"-P1\\n' a comment\\n\\n-Pcom2\\n\" > '" + response + "'");
    const ProcessResult r = ProcessQuellaro("@'" + response + "' prog", registry);
    EXPECT_EQ(r.out, processBanner + "\nFatal error: \"-Pcom2\": invalid COM port specification\n");
}

constexpr uint8_t ProcessCall(const char* name) { return uint8_t(pcode::SystemCallNumber(name)); }

// Writes an image whose program is `body` followed by EXIT; texts at Vars + 0x100 on.
std::string ProcessImage(const std::string& path, const std::function<void(Assembler&)>& body) {
    Assembler a;
    body(a);
    a.Op(Opcode::EXIT);
    TerminalImage image;
    image.code = a.Build();
    image.Write(path);
    return path;
}

// Prints the text (placed at `at`) on file 0, whose number the caller has pushed.
void ProcessPrint(Assembler& a, uint16_t at, const std::string& text) {
    a.Data(at, text).PushRef(uint16_t(text.size()), at).Op(Opcode::SYSTEM, ProcessCall("PrintString"));
}

constexpr uint16_t ProcessTexts = TerminalImage::Vars + 0x100;
constexpr uint16_t Line = TerminalImage::Vars;  // a dynamic string variable

TEST(QuellaroProcess, AProgramPrintsItsArgumentsAndTheLocalTimeOnPlainOutput) {
    TempFolder folder;
    // Prints argument 2, then Time$.
    const std::string image = ProcessImage(folder / "args.img", [](Assembler& a) {
        a.OpW(Opcode::PUCWW, 0);
        ProcessPrint(a, ProcessTexts, "second=");
        a.OpW(Opcode::PUCWW, 0xFFFF).OpW(Opcode::PUEWW, TerminalImage::DataStart + 34);
        a.OpW(Opcode::PUCWW, 2).Op(Opcode::ADDW).Op(Opcode::SYSTEM, ProcessCall("PrintString"));
        a.Op(Opcode::SYSTEM, ProcessCall("PrintNewLine"));
        a.PushVar(Line + 2).Op(Opcode::SYSTEM, ProcessCall("Time$"));
        a.PushVar(Line + 2).Op(Opcode::SYSTEM, ProcessCall("PrintString")).Op(Opcode::SYSTEM, ProcessCall("PrintNewLine"));
        a.Op(Opcode::ADDSP, uint8_t(-2));
    });
    int status = 0;
    auto run = [&](const std::string& zone) {
        return RunCommand("TZ=" + zone + " VQ_REGISTRY_DIR='" + (folder / "registry") + "' " + processProgram +
                              " '" + image + "' one 'two words' three </dev/null",
                          &status);
    };
    std::string utc, east;
    for (int attempt = 0; attempt < 3; ++attempt) {  // again if the second turned in between
        utc = run("UTC0");
        east = run("XYZ-3");
        if (utc.size() == east.size() && utc.substr(utc.size() - 8, 2) == east.substr(east.size() - 8, 2)) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(utc.rfind("second=two words\n", 0), 0u) << utc;
    ASSERT_EQ(utc.size(), std::string("second=two words\n").size() + 25) << utc;
    const int hourUtc = std::stoi(utc.substr(utc.size() - 14, 2));
    const int hourEast = std::stoi(east.substr(east.size() - 14, 2));
    EXPECT_EQ((hourEast - hourUtc + 24) % 24, 3) << utc << east;
}

// A run whose standard output cannot be written ends with exit code 1 and one line on standard
// error, whether the program ran or the run failed.
TEST(QuellaroProcess, AnUnwritableStandardOutputIsAnError) {
    TempFolder folder;
    const std::string image = ProcessImage(folder / "hello.img", [](Assembler& a) {
        a.OpW(Opcode::PUCWW, 0);
        ProcessPrint(a, ProcessTexts, "Hello");
        a.Op(Opcode::SYSTEM, ProcessCall("PrintNewLine"));
    });
    for (const std::string& arguments : {"'" + image + "'", "'" + (folder / "absent") + "'"}) {
        SCOPED_TRACE(arguments);
        int status = 0;
        const std::string err = RunCommand("env -u VQPORT VQ_REGISTRY_DIR='" + (folder / "registry") + "' " +
                                               processProgram + " " + arguments + " </dev/null 2>&1 >/dev/full",
                                           &status);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(err, "Quellaro: error writing to standard output\n");
    }
}

// A log file that is one of the images read would take its place: refused before the run, the
// image kept as it was.
TEST(QuellaroProcess, ALogFileThatIsAnInputIsRefused) {
    TempFolder folder;
    const std::string image = ProcessImage(folder / "w.IMG", [](Assembler&) {});
    RunCommand("ln -s w.IMG '" + (folder / "link.IMG") + "'");
    const std::string before = RunCommand("cat '" + image + "'");
    struct Case {
        std::string arguments, out;
    } cases[] = {
        {"-Lw.IMG w.IMG", "\nFatal error: w.IMG: the log file is the input file w.IMG\n"},
        {"-Llink.IMG w", "\nFatal error: link.IMG: the log file is the input file w.IMG\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        int status = 0;
        const std::string out = RunCommand("cd '" + folder.path.string() + "' && env -u VQPORT VQ_REGISTRY_DIR='" +
                                               (folder / "registry") + "' " + processProgram + " " + c.arguments +
                                               " </dev/null 2>&1",
                                           &status);
        EXPECT_EQ(out, processBanner + c.out);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1);
        EXPECT_EQ(RunCommand("cat '" + image + "'"), before);
    }
}

// Runs quellaro on a pseudo-terminal: once its screen is up, types `keys`; returns all it wrote.
std::string OnPseudoTerminal(const std::vector<std::string>& arguments, const std::string& registry,
                             const std::string& keys, int& exitCode) {
    int master = -1;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 25;
    const pid_t child = forkpty(&master, nullptr, nullptr, &size);
    if (child < 0) {
        exitCode = -2;
        return "";
    }
    if (child == 0) {
        setenv("VQ_REGISTRY_DIR", registry.c_str(), 1);
        std::vector<char*> argv{const_cast<char*>(processProgram.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(processProgram.c_str(), argv.data());
        _exit(127);
    }
    std::string out;
    bool typed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) break;  // EIO: the program has ended
        out.append(buffer, size_t(n));
        // The screen is cleared when the console is open and in key mode.
        if (!typed && out.find("\x1b[2J") != std::string::npos) {
            typed = true;
            EXPECT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size()));
        }
    }
    // A program still waiting for keys it never saw is killed rather than waited for.
    bool killed = false;
    const int status = WaitChild(child, 30, true, &killed);
    close(master);
    exitCode = !killed && status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

TEST(QuellaroProcess, AProgramReadsKeysOnATerminal) {
    TempFolder folder;
    // A keyboard line into a variable, then "got:" and the line; then the next key by InKey$.
    const std::string image = ProcessImage(folder / "keys.img", [](Assembler& a) {
        a.OpW(Opcode::PUCWW, 0).PushVar(Line).Op(Opcode::SYSTEM, ProcessCall("ReadLineExtended"));
        a.OpW(Opcode::PUCWW, 0);
        ProcessPrint(a, ProcessTexts, "got:");
        a.PushVar(Line).Op(Opcode::SYSTEM, ProcessCall("PrintString"));
        ProcessPrint(a, ProcessTexts + 8, "|");
        a.Op(Opcode::SYSTEM, ProcessCall("PrintNewLine"));
        // Until a key is there: InKey$ into the variable at Line + 2, then "key:" and the key.
        a.Label("wait").PushVar(Line + 2).Op(Opcode::SYSTEM, ProcessCall("InKey$"));
        a.PushVar(Line + 2).Op(Opcode::LEN_S).Jump(Opcode::JZRWB, "wait");
        ProcessPrint(a, ProcessTexts + 16, "key:");
        a.PushVar(Line + 2).Op(Opcode::SYSTEM, ProcessCall("PrintString"));
        a.Op(Opcode::SYSTEM, ProcessCall("PrintNewLine")).Op(Opcode::ADDSP, uint8_t(-2));
    });
    int code = -1;
    const std::string out = OnPseudoTerminal({image}, folder / "registry", "hex\x7fllo\rZ", code);
    if (code == -2) GTEST_SKIP() << "no pseudo-terminal available";
    EXPECT_EQ(code, 0) << out;
    EXPECT_NE(out.find("got:hello|"), std::string::npos) << out;
    EXPECT_NE(out.find("key:Z"), std::string::npos) << out;
}

TEST(QuellaroProcess, ReachesACardServedByAnotherProcess) {
    testsupport::UsePrivateIpcFolder();
    TempFolder folder;
    // A card side on reader 201 in a child process: ATR 3B 00 (T=0); GET STATE answers its
    // acknowledge, six bytes and 90 00.
    const pid_t card = StartCardServerChild(
        201,
        [](SimulatedCardServer& server) {
            server.card = [](const Bytes& in) -> Bytes {
                if (in != Hex("C0 00 00 00 06")) return Hex("6D 00");
                return Hex("00 01 02 03 04 05 06 90 00");
            };
        },
        [](SimulatedCardServer& server) { return server.terminalProcessId != 0; }, 10000);

    // The program resets the card of its ComPort and sends GET STATE (Le 6).
    const std::string image = ProcessImage(folder / "card.img", [](Assembler& a) {
        a.PushVar(Line).Op(Opcode::SYSTEM, ProcessCall("ResetCard"));
        for (uint8_t b : Hex("C0 00 00 00 00  00 00 00 00 00 00  06")) a.Op(Opcode::PUCCB, b);
        a.Op(Opcode::XMIT, 1).Byte(6);
    });
    const std::string log = folder / "traffic.log";
    int status = 0;
    RunCommand("VQ_REGISTRY_DIR='" + (folder / "registry") + "' " + processProgram + " -P201 -L'" + log +
                   "' '" + image + "' </dev/null",
               &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const Bytes logBytes = ReadFile(log);
    EXPECT_EQ(std::string(logBytes.begin(), logBytes.end()),
              "Port 201\nATR: 3B 00\n-> C0 00 00 00 06\n<- 00 01 02 03 04 05 06 90 00\n");
    EXPECT_EQ(JoinChild(card), 0);
}

}  // namespace

namespace {

// Our card operating system (image B on the Ambrel 3.3 card) has no component commands yet: it
// refuses the first loader command, which passes through as the card's status word.
TEST(QuellaroProcess, ImageBRefusesTheFirstLoaderCommand) {
    TempFolder folder;
    const Bytes eepr = SegmentList(0x8020, 0x152, {{0x8024, {0xE4, 0x73}}});
    WriteFile(folder / "card.img", File("VQIF", {Vers(), Vmtp({3, 3}), Section("EEPR", eepr),
                                                 Section("RELO", Hex("00 00")), Section("LOAD", {0x01})}));
    const std::string app = folder / "app.img";
    WriteFile(app, File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", Hex("03"))}));
    const ProcessResult r = ProcessQuellaro("-P2 '-C" + (folder / "card.img") + "' -D '-A" + app + "'", folder / "registry");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, processBanner + "APPLOAD: Loading application " + app + "\nAPPLOAD: LoadSequence start\n" +
                         "\nFatal error: CommsException swINSNotFound\n");
}

}  // namespace
