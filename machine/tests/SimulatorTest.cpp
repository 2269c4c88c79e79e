/*
 * Runs the simulator inside the test process, giving it command lines as quellaro would get them,
 * and compares the exit code, the text it prints and the files it leaves. Small p-code images are
 * assembled on the fly and written to a temporary folder, so what a program did is read back from
 * its EEPROM after a write-back. The fixture replaces console, message stream and simulator for
 * each run, and both kinds of output land in one file there. Later tests fill a card reader by
 * hand and call Main themselves, because the card has to be in place before the run starts and be
 * examined after it.
 */
#include "machine/Simulator.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>

#include "cardcomm/Atr.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "platform/ArgumentList.h"
#include "platform/Registry.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MultiApplicationCard.h"
#include "testsupport/Process.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

// Printed ahead of messages that arise before a program starts. Once a program is running its
// errors come without it, so the presence of this text in an expected output also tells how far
// the run got.
const char banner[] = "Quellaro Velmora Orvensa Version 7.23\n";

// Holds one simulator at a time together with the console and the stream it writes to. A helper
// that builds a new simulator destroys the one before, so references taken from it end there.
class SimulatorTest : public ::testing::Test {
protected:
    // The calls the program quellaro registers.
    static void SetUpTestSuite() {
        // Done once for the suite, since registration goes through free functions and not through
        // a simulator object. Tests that register a handler of their own therefore have to take it
        // out again.
        RegisterFileCalls();
        RegisterTerminalCalls();
        RegisterMiscMathLibraries();
    }

    // Runs the simulator in-process; its exit code, with its standard output in `output`.
    // The console writes plain lines into a file (not a terminal) and reads keys from the given
    // text; the simulator's messages go to the same file, after the console's output.
    int Quellaro(std::vector<std::string> arguments, const std::string& keys = "") {
        // Empties the output file as well, so `output` holds the text of this run alone. The
        // simulator stays alive afterwards and tests may look at its state until the next run.
        NewSimulator(keys);
        arguments.insert(arguments.begin(), "quellaro");
        // The pointers refer to the strings in `arguments`, so the program name must be inserted
        // first: a later insertion would move the strings and leave the pointers dangling.
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        const int code = simulator->Main(int(argv.size()), argv.data());
        // The stream buffers its text, and the file is read by name below; without the flush the
        // messages could be absent from `output`.
        std::fflush(messages);
        const Bytes bytes = ReadFile(folder / "stdout");
        output.assign(bytes.begin(), bytes.end());
        return code;
    }
    // Parses options only.
    Simulator& Parse(std::vector<std::string> arguments) {
        // The returned reference is valid only until the next Parse, Quellaro or NewSimulator,
        // each of which destroys this simulator.
        NewSimulator("");
        arguments.insert(arguments.begin(), "quellaro");
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        platform::ArgumentList list(int(argv.size()), argv.data());
        simulator->ParseOptions(list);
        return *simulator;
    }
    // Takes down the previous run from the user to the used: the simulator refers to the console
    // and the stream, and the console to the descriptors. The new objects are then built in the
    // opposite order.
    void NewSimulator(const std::string& keys) {
        simulator.reset();
        console.reset();
        if (messages) std::fclose(messages);
        WriteFile(folder / "keys", Text(keys));
        input.reset(open((folder / "keys").c_str(), O_RDONLY | O_CLOEXEC));
        // O_TRUNC drops the text of the run before. O_APPEND puts each write at the end of the
        // file, whether it comes from the console or from the message stream.
        screen.reset(open((folder / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
        // The stream gets a duplicate descriptor because fclose closes the one it owns, while
        // screen.fd is closed by its own holder. Sharing one number would close it twice.
        messages = fdopen(dup(screen.fd), "a");
        console = std::make_unique<TextConsole>(input.fd, screen.fd);
        simulator = std::make_unique<Simulator>(*console, messages);
    }
    // Follows the order of NewSimulator, so that nothing is closed while an object that uses it
    // still exists. The descriptors close themselves when the fixture is destroyed.
    void TearDown() override {
        simulator.reset();
        console.reset();
        if (messages) std::fclose(messages);
    }
    // The full output of a run that fails before its program starts, hence the banner in front.
    // Errors from a running program are spelled out in their tests instead.
    std::string Fatal(const std::string& text) { return std::string(banner) + "\nFatal error: " + text + "\n"; }

    // An image whose program runs `body` and then EXIT.
    std::string Image(const std::function<void(Assembler&)>& body, const std::string& name = "prog.img",
                      uint8_t columns = 0, uint8_t rows = 0) {
        // The body is called at once, so lambdas may capture locals by reference. The file is
        // written under `name` in the test's folder and its path returned; tests that need two
        // images at a time pass different names.
        Assembler a;
        body(a);
        a.Op(Opcode::EXIT);
        TerminalImage image;
        image.code = a.Build();
        image.columns = columns;
        image.rows = rows;
        const std::string path = folder / name;
        image.Write(path);
        return path;
    }

    TempFolder folder{"quellaro"};
    // Points the registry at the temporary folder, so settings stored on the host cannot change a
    // result. It must be declared after `folder`, which its initializer uses, as members are
    // initialized in declaration order.
    ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    // Owns one descriptor, with -1 for none. Storing a new one closes the old one, and destruction
    // does so through reset(-1).
    struct Fd {
        int fd = -1;
        void reset(int f) {
            if (fd >= 0) close(fd);
            fd = f;
        }
        ~Fd() { reset(-1); }
    } input, screen;
    // A plain pointer owned by the fixture: NewSimulator closes the old stream before replacing
    // it, and TearDown closes the last one. Null until the first simulator is built.
    std::FILE* messages = nullptr;
    std::unique_ptr<TextConsole> console;
    std::unique_ptr<Simulator> simulator;
    std::string output;
};

// ---- Options -------------------------------------------------------------------------------------

TEST_F(SimulatorTest, EveryOptionErrorHasItsMessageAndExitCodeOne) {
    // Letters count the same in either case, so "-L" and "-lx.log" collide, while the message
    // quotes the argument as typed. The last cases are well-formed options that leave nothing to
    // run: without an input file, a single card port, two card ports and no card port each get
    // their own text.
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"-Ca", "-Cb", "p"}, "\"-Cb\": duplicate parameter"},
        {{"-C"}, "-C: card image filename must be specified"},
        {{"-L", "-lx.log", "p"}, "\"-lx.log\": duplicate parameter"},
        {{"-Pcom1", "p"}, "\"-Pcom1\": invalid COM port specification"},
        {{"-P", "p"}, "\"-P\": invalid COM port specification"},
        {{"-P-1", "p"}, "\"-P-1\": invalid COM port specification"},
        {{"-P12345678901", "p"}, "\"-P12345678901\": invalid COM port specification"},
        {{"-W", "-w", "p"}, "\"-w\": duplicate parameter"},
        {{"-WTa", "-wt", "p"}, "\"-wt\": duplicate parameter"},
        {{"-P2", "-Cc", "-WC", "-wCx", "p"}, "\"-wCx\": duplicate parameter"},
        {{"-WX", "p"}, "Invalid command-line parameter \"-WX\""},
        {{"-A"}, "-A: application load filename must be specified"},
        {{"-#", "p"}, "Invalid command-line parameter \"-#\""},
        {{"-#ab", "p"}, "Invalid command-line parameter \"-#ab\""},
        {{"-Q", "p"}, "Invalid command-line parameter \"-Q\""},
        {{"-", "p"}, "Invalid command-line parameter \"-\""},
        {{"-P3", "-WC", "p"}, "-WC parameter without -C parameter on COM 3"},
        {{"-L"}, "Unnamed LogFile with no Terminal Program"},
        {{"-Ccard"}, "Nothing to do! (Detached mode not available in production version)"},
        {{"-P1", "-Ca", "-P2", "-Cb"}, "Multiple detached COM ports not allowed"},
        {{"-D"}, "Nothing to do!"},
        {{"-W"}, "Nothing to do!"},
    };
    for (const Case& c : cases) {
        // Names the case by its first argument in a failure report, as the loop's line number is
        // the same for all of them.
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(Quellaro(c.arguments), 1);
        EXPECT_EQ(output, Fatal(c.message));
    }
}

TEST_F(SimulatorTest, UsageAndVersion) {
    EXPECT_EQ(Quellaro({}), 0);
    // Searching backwards from position 0 can match only at the very start, so this tests for a
    // prefix. The usage text after it is checked just for its first line.
    EXPECT_EQ(output.rfind(banner, 0), 0u);
    EXPECT_NE(output.find("\nUsage: Quellaro [param [param...]] input-file [param [param...]]\n"), std::string::npos);

    EXPECT_EQ(Quellaro({"-V"}), 0);
    EXPECT_EQ(output, banner);
    EXPECT_EQ(Quellaro({"-v"}), 0);
    EXPECT_EQ(output, banner);
}

TEST_F(SimulatorTest, DefaultExtensions) {
    // Only a dot in the last path component counts as an extension: "dir.x/prog" still becomes
    // "dir.x/prog.IMG", with either kind of slash. A leading dot counts too, so ".hidden" is left
    // alone.
    struct Case {
        std::string name, expected;
    } cases[] = {
        {"prog", "prog.IMG"},
        {"prog.dat", "prog.dat"},
        {"dir.x\\prog", "dir.x\\prog.IMG"},
        {"dir.x/prog", "dir.x/prog.IMG"},
        {"C:prog", "C:prog.IMG"},
        {".hidden", ".hidden"},
    };
    // `s` has to be used up before the Parse calls further down, which destroy the simulator it
    // refers to.
    Simulator& s = Parse({"x"});
    for (const Case& c : cases) EXPECT_EQ(s.AddDefaultExtension(c.name, "IMG"), c.expected) << c.name;

    // A log without a name is the input file's base name with LOG, in the current folder.
    EXPECT_EQ(Parse({"-L", "C:\\work\\demo.img"}).settings.logFileName, "demo.LOG");
    // The folder goes first, so the dot in "sub.d" plays no part: "/work/sub.d/demo" gives "demo"
    // and then "demo.LOG".
    EXPECT_EQ(Parse({"-l", "/work/sub.d/demo"}).settings.logFileName, "demo.LOG");
    // A name given with the option wins over the input file's and gets the default extension LOG.
    EXPECT_EQ(Parse({"-Lrun", "demo"}).settings.logFileName, "run.LOG");
}

TEST_F(SimulatorTest, PortOptionsActOnTheCurrentPort) {
    // -P5 makes 5 the current port, and the card, write-back, erase and application options after
    // it are stored there. -P1 then moves on, so -W concerns the terminal program. Parsing of
    // options stops at "prog": -P9 belongs to the program and leaves the current port at 1.
    Simulator& s = Parse({"-P5", "-Ccard", "-WCnew", "-E", "-Aone", "-Atwo.bin", "-P1", "-W", "prog", "-P9"});
    EXPECT_EQ(s.settings.currentPort, 1) << "the last -P before the input file";
    EXPECT_EQ(s.settings.inputFileName, "prog.IMG");
    EXPECT_TRUE(s.settings.terminalWriteBack);
    // Port 1 was selected but given no card settings, and so has no record; the only one is that
    // of port 5.
    ASSERT_EQ(s.settings.ports.size(), 1u);
    const PortSettings& five = s.settings.ports.front();
    EXPECT_EQ(five.port, 5);
    EXPECT_EQ(five.cardImageName, "card.IMG");
    EXPECT_TRUE(five.writeBack);
    EXPECT_EQ(five.writeBackName, "new.IMG");
    EXPECT_TRUE(five.erase);
    EXPECT_EQ(five.applicationFiles, (std::vector<std::string>{"one.IMG", "two.bin"}));

    // -W sets the write-back of every port with a card image.
    Simulator& w = Parse({"-P2", "-Ca", "-P3", "-Cb", "-W", "p"});
    // -W came while port 3 was current, yet port 2 has to have its flag set as well.
    for (const PortSettings& record : w.settings.ports) EXPECT_TRUE(record.writeBack) << record.port;
}

TEST_F(SimulatorTest, TraceAndProtocolOptions) {
    // -1 means that no trace was asked for, which differs from the size 0 that "-!x" yields.
    EXPECT_EQ(Parse({"p"}).settings.serialTraceSize, -1);
    EXPECT_EQ(Parse({"-!", "p"}).settings.serialTraceSize, 4096);
    // The size is kept to 16 bits: 70000 - 65536 = 4464.
    EXPECT_EQ(Parse({"-!70000", "p"}).settings.serialTraceSize, 4464);
    // Leading blanks are skipped and reading stops at the first character that is not a digit, so
    // " 12abc" gives 12. With no digit at all, as in "x", the result is 0.
    EXPECT_EQ(Parse({"-! 12abc", "p"}).settings.serialTraceSize, 12);
    EXPECT_EQ(Parse({"-!x", "p"}).settings.serialTraceSize, 0);
    Parse({"-#x", "p"});
    // The letter is stored in upper case. The variable is global and not part of the settings, so
    // a new simulator does not reset it.
    EXPECT_EQ(cardcomm::ProtocolOverride.load(), 'X');
    Parse({"-#0", "p"});
    EXPECT_EQ(cardcomm::ProtocolOverride.load(), '0');
    // Put back by hand, or the tests that run later in this process would inherit the protocol.
    cardcomm::ProtocolOverride = 0;
}

TEST_F(SimulatorTest, TheDefaultPortComesFromTheRegistryThenTheEnvironment) {
    // With an empty registry and no environment variable the port is 1. The steps below add one
    // source at a time, each ranking above the one before: registry 3, environment 7, option 2.
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 1);
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7", platform::RegAllAccess, &key),
              platform::RegSuccess);
    const uint32_t three = 3;
    ASSERT_EQ(platform::RegSetValue(key, "vqport", platform::REG_DWORD, &three, 4), platform::RegSuccess);
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 3);
    {
        // The variable is gone again at the end of this block; the last check needs that, since
        // the environment would hide the registry value. As with the trace size, " 7x" reads as 7.
        const ScopedEnvironment port("VQPORT", " 7x");
        EXPECT_EQ(Parse({"p"}).settings.currentPort, 7);
        EXPECT_EQ(Parse({"-P2", "p"}).settings.currentPort, 2);
    }
    // A value of another type is no port.
    ASSERT_EQ(platform::RegSetValue(key, "VQPORT", platform::REG_SZ, "4", 1), platform::RegSuccess);
    // Value names ignore case, so the string stored as "VQPORT" replaced the number 3 stored as
    // "vqport". Its type is wrong, and the result is the built-in 1, neither 3 nor the 4 in its
    // text.
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 1);
    platform::RegCloseKey(key);
}

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(SimulatorTest, ImagesThatCannotBeLoadedNameTheFileAndTheFault) {
    // Has no extension on purpose: the expected message shows the name after ".IMG" was added,
    // which is the file that was really looked for.
    const std::string missing = folder / "missing";
    const std::string notImage = folder / "text.img";
    // Readable and long enough to look at, but it does not begin with the "VQIF" that the other
    // files here carry.
    WriteFile(notImage, Text("ABCDEFGHIJKLMNOP"));
    const std::string obsolete = folder / "old.img";
    WriteFile(obsolete, File("VQIF", {Vers(7, 5, 7, 5), TerminalVmtp()}));
    const std::string future = folder / "new.img";
    WriteFile(future, File("VQIF", {Vers(9, 0, 8, 0), TerminalVmtp()}));
    const std::string card = folder / "card.img";
    // The signature and version are in order here, so it is the VMTP section that marks this as
    // something other than a terminal program.
    WriteFile(card, File("VQIF", {Vers(), Vmtp({1, 3})}));
    const std::string noCode = folder / "nocode.img";
    // Passes as a terminal program and then has no further sections, so loading stops at the
    // missing code with an error name from the file layer.
    WriteFile(noCode, File("VQIF", {Vers(), TerminalVmtp()}));
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{missing}, missing + ".IMG: file not found"},
        {{notImage}, notImage + " is not a Velmora Image File"},
        {{obsolete}, obsolete + ": obsolete version (please re-compile)"},
        {{future}, future + ": unknown version (software update required)"},
        {{card}, card + " is not a Terminal program image"},
        {{noCode}, noCode + ": error " + cardcomm::FileErrorName(cardcomm::feSectionNotFound) + " loading file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Quellaro(c.arguments), 1);
        EXPECT_EQ(output, Fatal(c.message));
    }
}

// ---- Running ----------------------------------------------------------------------------------------

TEST_F(SimulatorTest, AProgramRunsWithItsArgumentsAndPortAndWritesItsEepromBack) {
    // EEPROM 0x8000 := nParams, 0x8001 := ComPort, 0x8002 := the first argument's length.
    const std::string image = Image([](Assembler& a) {
        // Each pair copies a single byte from a system variable to EEPROM, which is why 0x8002 can
        // still be expected to read 0xFF after the write to 0x8001.
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::nParams).OpW(Opcode::POECW, 0x8000);
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::ComPort).OpW(Opcode::POECW, 0x8001);
    }, "prog.img", 100, 40);
    // Taken before the run to show that -WT leaves the input file alone. Hex text makes a mismatch
    // readable in the report.
    const std::string before = ToHex(ReadFile(image));
    const std::string copy = folder / "copy";
    // Everything after the image belongs to the program, even "-two" with its dash, so nParams
    // becomes 3. The copy's name has no extension and is written as "copy.IMG".
    EXPECT_EQ(Quellaro({"-P4", "-WT" + copy, image, "one", "-two", "@@three"}), 0);
    EXPECT_EQ(output, "") << "a clean run prints only what the program prints";
    // The screen size comes from the image, which was built with 100 columns and 40 rows.
    EXPECT_EQ(simulator->terminal.console->Columns(), 100);
    EXPECT_EQ(simulator->terminal.console->Rows(), 40);
    EXPECT_EQ(ToHex(ReadFile(image)), before) << "written to the new name only";

    ImageFileTerminalMachine written;
    written.Load(copy + ".IMG");
    EXPECT_EQ(written.memory[0x8000], 3);
    EXPECT_EQ(written.memory[0x8001], 4);
    EXPECT_EQ(written.memory[0x8002], 0xFF) << "untouched EEPROM stays erased";

    // -W rewrites the input file itself, and leaves no temporary file behind.
    EXPECT_EQ(Quellaro({"-W", image}), 0);
    ImageFileTerminalMachine rewritten;
    rewritten.Load(image);
    EXPECT_EQ(rewritten.memory[0x8000], 0);
    EXPECT_EQ(rewritten.memory[0x8001], 1);
    // Lists the names that may be in the folder; a temporary file left by the rewriting would be
    // an entry outside this list and fail with its name.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "prog.img" || name == "copy.IMG" || name == "registry" || name == "stdout" ||
                    name == "keys") << name;
    }
}

// A debugger builds the session from its own settings, without a command line, and drives the
// same steps as quellaro.
TEST_F(SimulatorTest, ASessionBuiltFromSettingsRunsAndWritesBack) {
    const std::string image = Image([](Assembler& a) {
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::ComPort).OpW(Opcode::POECW, 0x8001);
    });
    // Needed for its console alone. The session below is separate from the simulator that this
    // call creates.
    NewSimulator("");
    SimulatorSession session(*console);
    session.settings.inputFileName = image;
    session.settings.currentPort = 3;
    session.settings.terminalWriteBack = true;
    // Names are given in full here, extension included, since the defaults are filled in by the
    // option parser, which is not used.
    session.settings.terminalWriteBackName = folder / "copy.IMG";
    // The calls keep this order: load, start, run, close, and write back last, so that the copy
    // holds the EEPROM as the program left it.
    session.LoadProgram();
    session.Start(nullptr);
    session.RunProgram();
    session.Close();
    session.WriteBack();
    ImageFileTerminalMachine written;
    written.Load(folder / "copy.IMG");
    EXPECT_EQ(written.memory[0x8001], 3);

    // A program that cannot be loaded is the simulator's message for it.
    SimulatorSession missing(*console);
    missing.settings.inputFileName = folder / "none.img";
    try {
        missing.LoadProgram();
        // Without this the test would pass silently if no exception came.
        ADD_FAILURE() << "loaded";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_EQ(std::string(e.text), std::string(folder / "none.img") + ": file not found");
    }
}

TEST_F(SimulatorTest, LogFilesFromTheOptionAndFromTheProgram) {
    // The program opens a log of its own (which closes the option's one first) and records
    // FileError in EEPROM.
    const std::string own = folder / "own.log";
    const std::string image = Image([&](Assembler& a) {
        // The file name is placed in the program's data area, and the call gets a reference made
        // of its length and address.
        a.Data(TerminalImage::Vars + 0x100, own).PushRef(uint16_t(own.size()), TerminalImage::Vars + 0x100);
        a.Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("OpenLogFile")));
        a.Op(Opcode::SYSTEM, uint8_t(pcode::SystemCallNumber("CloseLogFile")));
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::FileError).OpW(Opcode::POECW, 0x8000);
    });
    const std::string option = folder / "option";
    // -W is there so that the FileError byte stored by the program reaches the image file, where
    // it can be read after the run.
    EXPECT_EQ(Quellaro({"-L" + option, "-W", image}), 0);
    EXPECT_EQ(output, "");
    EXPECT_TRUE(std::filesystem::exists(option + ".LOG"));
    EXPECT_TRUE(std::filesystem::exists(own));
    ImageFileTerminalMachine written;
    written.Load(image);
    EXPECT_EQ(written.memory[0x8000], 0) << "no file error";

    // A log that cannot be created ends the run with its file error.
    EXPECT_EQ(Quellaro({"-L" + (folder / "no/such/folder/x"), image}), 1);
    EXPECT_EQ(output, std::string(banner) + "\nFile exception " +
                          cardcomm::FileErrorName(cardcomm::feOpenError) + "!\n")
        << "the program had not started: the banner comes first";
}

TEST_F(SimulatorTest, APCodeErrorWithoutHandlerEndsTheRun) {
    // NOP occupies address 0, which puts ERROR at 1, the PC in the message. In the next test ERROR
    // comes first and the PC is 0000.
    const std::string image = Image([](Assembler& a) { a.Op(Opcode::NOP).Op(Opcode::ERROR, 7); });
    EXPECT_EQ(Quellaro({image}), 1);
    EXPECT_EQ(output, "\nFatal error: PCode error 7 at PC=0001\n");
}

TEST_F(SimulatorTest, AFailingWriteBackAfterAnEarlierFailurePrintsOneMessage) {
    const std::string image = Image([](Assembler& a) { a.Op(Opcode::ERROR, 7); });
    const std::string nowhere = folder / "no/such/folder/out";
    const Bytes before = ReadFile(image);
    // Two things are wrong here: the program fails and the target folder does not exist. Just the
    // first is reported, and the input image must keep its contents.
    EXPECT_EQ(Quellaro({"-WT" + nowhere, image}), 1);
    EXPECT_EQ(output, "\nFatal error: PCode error 7 at PC=0000\n");
    EXPECT_EQ(ReadFile(image), before);

    // After a normal run the write-back's own failure is the message.
    const std::string good = Image([](Assembler&) {}, "good.img");
    EXPECT_EQ(Quellaro({"-WT" + nowhere, good}), 1);
    // Compares the beginning only, leaving open which file error the missing folder produces.
    EXPECT_EQ(output.rfind("\nFile exception fe", 0), 0u) << output;
}

TEST_F(SimulatorTest, MachineStatesThatLeaveTheRunHaveTheirMessages) {
    // States 7 and 20 have no text of their own and show the fallback, which prints the number.
    struct Case {
        int state;
        std::string message;
    } cases[] = {
        {10, "Invalid read address"}, {11, "Invalid write address"}, {12, "Invalid PC"},
        {13, "Stack overflow"},       {14, "Invalid opcode"},        {15, "Crypto co-processor error"},
        {16, "Security violation"},   {19, "Not implemented"},       {7, "ExecutionStatus = 7"},
        {20, "ExecutionStatus = 20"},
    };
    // A terminal row that the machine does not serve stands for a handler that stops the machine.
    const uint8_t row = uint8_t(pcode::SystemCallNumber("Key"));
    // Static so that the handler can use it without a capture, and the loop can change the state
    // thrown while the handler stays registered.
    static int state = 0;
    RegisterSystemCall(row, [](TerminalMachine&) { throw cardcomm::ExecutionException(state); });
    const std::string image = Image([&](Assembler& a) { a.Op(Opcode::SYSTEM, row); });
    for (const Case& c : cases) {
        state = c.state;
        EXPECT_EQ(Quellaro({image}), 1);
        EXPECT_EQ(output, "\nFatal error: " + c.message + "\n");
    }
    // Leaves the row without a handler again; the registration would otherwise outlast this
    // fixture and affect later tests.
    RegisterSystemCall(row, nullptr);
}

TEST_F(SimulatorTest, OtherFailuresLeavingTheRunHaveOneMessageEach) {
    // The handlers have no captures and so fit a plain function pointer. A comms exception and a
    // thrown int end in the same text, while a FatalError brings its own, formatted from its
    // arguments.
    struct Case {
        void (*handler)(TerminalMachine&);
        std::string output;
    } cases[] = {
        {[](TerminalMachine&) { throw std::bad_alloc(); }, "\nOut of memory!\n"},
        {[](TerminalMachine&) { throw cardcomm::CommsException(0x6F00); }, "\nUncaught exception!\n"},
        {[](TerminalMachine&) { throw 42; }, "\nUncaught exception!\n"},
        {[](TerminalMachine&) { throw cardcomm::FatalError("carried %s", "text"); }, "\nFatal error: carried text\n"},
    };
    const uint8_t row = uint8_t(pcode::SystemCallNumber("Key"));
    const std::string image = Image([&](Assembler& a) { a.Op(Opcode::SYSTEM, row); });
    for (const Case& c : cases) {
        RegisterSystemCall(row, c.handler);
        EXPECT_EQ(Quellaro({image}), 1);
        EXPECT_EQ(output, c.output);
    }
    RegisterSystemCall(row, nullptr);
}

TEST_F(SimulatorTest, APortWithACardImageNeedsTheSimulatedCards) {
    // A program that just exits is enough, as the refusal comes before it starts: the expected
    // text has the banner.
    const std::string image = Image([](Assembler&) {});
    // This test program does not install the simulated cards.
    EXPECT_EQ(Quellaro({"-P2", "-Ccard", image}), 1);
    EXPECT_EQ(output, Fatal("COM 2: this program has no simulated cards"));
}

// ---- Applications (-A) -----------------------------------------------------------------------------

// A multi-application program with a file definition section: a key with its value, a
// privilege and a named rule locked by anonymous rules, a flag, a directory with a qualified
// lock holding a file with contents, and two loader commands.
const char* const kApplicationSource = R"(Declare Loader Command &HC0 &H46 LCVerify(Key)
Declare Loader Command &HC0 &H92 LCGrantPrivilege(Privilege, File)

Dir "\"
  Lock = Open
  Key "PIN" (3)
    Lock = Never
    Usage = 1, 7
    Algorithm = &H41
    &H31, &H32
  Privilege "Staff"
    Lock = Verify("PIN")
  ACR "Admin"
    Lock = Never
    Verify("PIN") Or Privilege("Staff")
  Flag "Ready" = 1
    SetAttr = 2
    Lock = Open
  Dir "Data"
    Ref = 5
    Lock = Read: Always; Never
    File "Log"
      Len = 4
      Lock = "\Admin"
      1 As Byte, 2 As Integer, "ab" (2)
    Call LCVerify("\PIN")
    Call LCGrantPrivilege("\Staff", "Log")
  End Dir
End Dir
)";

// drevlin compiles the program into folder/prog.IMG; its messages when it fails.
std::string CompileApplication(const std::string& folder) {
    WriteFile(folder + "/prog.bas", Text(kApplicationSource));
    int status = 0;
    // Error output is merged into standard output so that the returned text has the compiler's
    // messages. The child gets the same registry folder as the fixture through its environment.
    const std::string out = RunCommand("cd '" + folder + "' && env VQ_REGISTRY_DIR='" + folder + "/registry' '" +
                                           VQ_BINARY_DIR + "/bin/drevlin' -CM -OI prog.bas 2>&1",
                                       &status);
    // The exit status has a meaning only if the process ended normally, so WIFEXITED is tested
    // first. An empty string stands for success, which lets the caller's assertion show the
    // messages otherwise.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : out;
}

TEST_F(SimulatorTest, ApplicationsLoadIntoTheCardOfTheirPortWithTheLoadersLines) {
    ASSERT_EQ(CompileApplication(folder.path.string()), "");
    const std::string app = folder / "prog.IMG";
    NewSimulator("");
    // The reader takes over the card, and the reference keeps it reachable for the checks. It
    // stays valid as long as this simulator lives, so no helper that builds a new one may be
    // called before the end of the test.
    auto owned = std::make_unique<MultiApplicationCard>();
    MultiApplicationCard& card = *owned;
    // Reader 201 matches the -P201 below and must be filled before Main, which is why this test
    // does not go through Quellaro(): that would start with a new simulator and an empty reader.
    simulator->terminal.cardReaders.EnterReader(201, std::move(owned));
    const std::string option = "-A" + app;
    const char* argv[] = {"quellaro", "-P201", "-D", "-E", option.c_str()};
    // No terminal program is named; loading the application is work enough for the run to end with
    // 0.
    EXPECT_EQ(simulator->Main(5, argv), 0);
    std::fflush(messages);
    const Bytes bytes = ReadFile(folder / "stdout");
    // The card hands out ids from 2: Never 2, PIN 3, Verify(PIN) 4, Staff 5, Privilege(Staff) 6,
    // Admin 7, Ready 8, Always 9, the qualified rule 10, Data 11, Log 12.
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              std::string(banner) +
                  "APPLOAD: Loading application " + app + "\n"
                  "APPLOAD: LoadSequence start\n"
                  "APPLOAD: Find File \"\\\"\n"
                  "APPLOAD: ChDir \"\\\"\n"
                  "APPLOAD: Create anonymous ACR\n"
                  "APPLOAD: Find Key \"PIN\"\n"
                  "APPLOAD: Create Key \"PIN\"\n"
                  "APPLOAD: Create anonymous ACR\n"
                  "APPLOAD: Find Privilege \"Staff\"\n"
                  "APPLOAD: Create Privilege \"Staff\"\n"
                  "APPLOAD: Create anonymous ACR\n"
                  "APPLOAD: Find ACR \"Admin\"\n"
                  "APPLOAD: Create ACR \"Admin\"\n"
                  "APPLOAD: Find Flag \"Ready\"\n"
                  "APPLOAD: Create Flag \"Ready\"\n"
                  "APPLOAD: Create anonymous ACR\n"
                  "APPLOAD: Create anonymous ACR\n"
                  "APPLOAD: Find File \"Data\"\n"
                  "APPLOAD: Create Directory \"Data\"\n"
                  "APPLOAD: ChDir \"Data\"\n"
                  "APPLOAD: Find File \"Log\"\n"
                  "APPLOAD: Create File \"Log\"\n"
                  "APPLOAD: Write File \"Log\"\n"
                  "APPLOAD: LockFile \"Log\"\n"
                  "APPLOAD: LCVerify\n"
                  "APPLOAD: LCGrantPrivilege \"Log\"\n"
                  "APPLOAD: PopCurrentDir (\"\\\")\n"
                  "APPLOAD: PopCurrentDir (\"\\\")\n"
                  "APPLOAD: LoadSequence end\n"
                  "APPLOAD: Application " + app + " loaded\n");
    // -E: PERS, erase, the load, TEST.
    ASSERT_GE(card.sent.size(), 3u);
    EXPECT_EQ(ToHex(card.sent[0]), ToHex(Hex("C0 0C 02 00")));
    EXPECT_EQ(ToHex(card.sent[1]), ToHex(Hex("C0 04 00 00")));
    EXPECT_EQ(ToHex(card.sent.back()), ToHex(Hex("C0 0C 03 00")));
    EXPECT_EQ(card.phases, (std::vector<int>{1, 2}));
    // What the card holds: ids, attributes (locks big-endian) and data.
    auto component = [&](uint16_t id) { return *card.Find(id); };
    EXPECT_EQ(component(3).name, "PIN");
    // The first two bytes are the lock, 0002 for Never, followed by the algorithm &H41 from the
    // source as 0041.
    EXPECT_EQ(component(3).attributes, Hex("00 02 0041 0020 03 03"));
    EXPECT_EQ(component(3).data, Hex("31 32"));
    EXPECT_EQ(component(4).attributes, Hex("00 00 20"));
    // A rule refers to other components by id: Verify(PIN) holds 3, Privilege(Staff) below holds
    // 5, and the Or rule of Admin lists 4 and 6.
    EXPECT_EQ(component(4).data, Hex("00 03"));
    EXPECT_EQ(component(5).attributes, Hex("00 04"));
    EXPECT_EQ(component(6).data, Hex("00 05"));
    EXPECT_EQ(component(7).attributes, Hex("00 02 04"));
    EXPECT_EQ(component(7).data, Hex("00 04 00 06"));
    // A lock of 0000 stands for Open, which needs no rule on the card; the 02 after it is the
    // SetAttr value.
    EXPECT_EQ(component(8).attributes, Hex("00 00 02"));
    EXPECT_EQ(component(10).attributes, Hex("00 00 05"));
    // The ids 0009 and 0002 inside are Always for reading and Never for the rest, as in the lock
    // of "Data".
    EXPECT_EQ(component(10).data, Hex("01 00 09 1E 00 02"));
    // The lock 000A is 10, the qualified rule checked just above.
    EXPECT_EQ(component(11).attributes, Hex("00 0A 80"));
    EXPECT_EQ(component(12).parent, 11);
    EXPECT_EQ(component(12).attributes, Hex("00 07 00 00 04"));
    // 01 is the byte, 00 02 the integer with its high byte first, and "ab" (2) is the text written
    // twice, 61 62 61 62.
    EXPECT_EQ(component(12).data, Hex("01 00 02 61 62 61 62"));
    // The loader passes the privilege by its id, 5 for Staff, and the file by its name.
    EXPECT_EQ(card.granted, (std::vector<std::pair<uint16_t, std::string>>{{5, "Log"}}));
    EXPECT_EQ(card.state, 3);
}

TEST_F(SimulatorTest, ALoadThatFailsEndsTheRunWithItsStatusWord) {
    // A section that ends inside its first record, and a card that refuses a creation.
    WriteFile(folder / "cut.img", File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", Hex("03 20 40"))}));
    // The section is 16 bytes long with the flag's name "F" as 01 46, a length and one character.
    // The expected error offset 0010 is hexadecimal for 16, so the card's refusal comes when the
    // whole record has been read.
    WriteFile(folder / "flag.img",
              File("VQIF", {Vers(), Vmtp({6, 1}), Section("LOAD", Hex("03 20 40 01000000 00 01 46 00000000 02 07"))}));
    struct Case {
        std::string file;
        std::vector<std::string> lines;
        std::string message;
    } cases[] = {
        {"cut.img", {"LoadSequence start"}, "FileException feReadError"},
        {"flag.img",
         {"LoadSequence start", "Find Flag \"F\"", "Create Flag \"F\"", "ERROR at section offset 0010",
          "Comms error swComponentAlreadyExists", "LoadSequence abort"},
         "CommsException swAppLoadFailure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        NewSimulator("");
        auto owned = std::make_unique<MultiApplicationCard>();
        // Makes the card answer a creation with this status. It plays no part for cut.img, whose
        // data runs out before anything is created.
        owned->refuse[0xA2] = cardcomm::swComponentAlreadyExists;
        simulator->terminal.cardReaders.EnterReader(201, std::move(owned));
        const std::string a = "-A" + (folder / c.file);
        const char* argv[] = {"quellaro", "-P201", "-D", a.c_str()};
        EXPECT_EQ(simulator->Main(4, argv), 1);
        std::fflush(messages);
        const Bytes bytes = ReadFile(folder / "stdout");
        // The card's own status shows up in the loader lines, whereas the closing message carries
        // the general load failure. For the cut file the message is the read error itself.
        std::string expected = std::string(banner) + "APPLOAD: Loading application " + (folder / c.file) + "\n";
        for (const std::string& line : c.lines) expected += "APPLOAD: " + line + "\n";
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected + "\nFatal error: " + c.message + "\n");
    }
}

TEST_F(SimulatorTest, LoaderLinesGoToTheConsoleOnlyWithD) {
    Parse({"-D", "p"});
    // Three rows are few enough for the third line to scroll: its line end moves "progress" to row
    // 0 and "failed" to row 1, with the cursor on the empty row 2.
    console->Open(40, 3);
    auto sink = simulator->MakeLoaderMessage();
    sink->Command("Loading application x");
    // An empty command must not print a line, nor does the source position below; otherwise the
    // screen would have scrolled further.
    sink->Command("");
    sink->Message("progress");
    sink->Error("failed");
    sink->SourcePosition(1, 2, 3);
    EXPECT_EQ(console->CursorRow(), 2) << "the third line scrolled the three-row screen";
    // Column 9 is the first one after "APPLOAD: ", which is nine characters long. Errors and
    // ordinary messages differ there in attribute, 12 against 3.
    EXPECT_EQ(console->Row(1)[9].character, 'f');
    EXPECT_EQ(console->Row(1)[9].attribute, 12);
    EXPECT_EQ(console->Row(0)[9].attribute, 3);
    EXPECT_TRUE(simulator->loaderLinesShown);
    // Read without flushing the message stream, as these lines go through the console. There is no
    // banner because Main was not called.
    const Bytes bytes = ReadFile(folder / "stdout");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              "APPLOAD: Loading application x\nAPPLOAD: progress\nAPPLOAD: failed\n");

    Parse({"p"});
    console->Open(40, 3);
    simulator->MakeLoaderMessage()->Message("quiet");
    EXPECT_FALSE(simulator->loaderLinesShown);
    // Without -D the message leaves the screen blank, and the flag saying that lines were shown
    // stays false.
    EXPECT_EQ(console->Row(0)[0].character, ' ');
}

}  // namespace
