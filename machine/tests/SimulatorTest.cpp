#include "machine/Simulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "cardcomm/Atr.h"
#include "machine/SystemCalls.h"
#include "pcode/SystemCallTable.h"
#include "platform/ArgumentList.h"
#include "platform/Registry.h"
#include "testsupport/ImageFileTestFiles.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/ScopedEnvironment.h"
#include "testsupport/TempFolder.h"
#include "testsupport/TerminalImage.h"

using pcode::Opcode;
using namespace machine;
using namespace testsupport;

namespace {

namespace sv = pcode::SystemVariables;

const char banner[] = "Quellaro Velmora Orvensa Version 7.23\n";

// A console that records what the simulator asks of it.
class FakeConsole : public SimulatorConsole {
public:
    void Open(int32_t c, int32_t r) override { opened.push_back({c, r}); }
    void RestoreScreen() override { ++restores; }
    void GetCursorPosition(int32_t& c, int32_t& r) override { c = 0, r = row; }
    void SetRefreshCursor(int32_t, int32_t) override {}
    void WriteText(int32_t c, int32_t r, uint8_t a, const char* t) override {
        texts.push_back(std::to_string(c) + "," + std::to_string(r) + "," + std::to_string(a) + ":" + t);
    }
    void PlaceCursor(int32_t, int32_t r) override { row = r; }
    void SaveScreen() override {}
    void ScrollUpAndShow() override { ++scrolls; }
    int32_t Rows() const override { return 3; }
    void PollInput() override {}
    bool WaitForKey(uint32_t) override { return false; }
    uint16_t GetKey(uint32_t) override { return 0; }
    void Refresh() override {}
    void ClearScreen() override {}
    void SetCursorPosition(int32_t, int32_t) override {}
    void FillCells(uint8_t, uint8_t) override {}
    int32_t CursorColumn() const override { return 0; }
    int32_t CursorRow() const override { return row; }
    void ClearKeyQueue() override {}

    std::vector<std::pair<int32_t, int32_t>> opened;
    std::vector<std::string> texts;
    int restores = 0, scrolls = 0, row = 0;
};

class SimulatorTest : public ::testing::Test {
protected:
    // Runs the simulator in-process; its exit code, with its standard output in `output`.
    int Quellaro(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "quellaro");
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        char* buffer = nullptr;
        size_t size = 0;
        std::FILE* out = open_memstream(&buffer, &size);
        simulator = std::make_unique<Simulator>(console, out);
        const int code = simulator->Main(int(argv.size()), argv.data());
        std::fclose(out);
        output.assign(buffer, size);
        std::free(buffer);
        return code;
    }
    // Parses options only.
    Simulator& Parse(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "quellaro");
        std::vector<const char*> argv;
        for (const std::string& a : arguments) argv.push_back(a.c_str());
        simulator = std::make_unique<Simulator>(console, stdout);
        platform::ArgumentList list(int(argv.size()), argv.data());
        simulator->ParseOptions(list);
        return *simulator;
    }
    std::string Fatal(const std::string& text) { return std::string(banner) + "\nFatal error: " + text + "\n"; }

    // An image whose program runs `body` and then EXIT.
    std::string Image(const std::function<void(Assembler&)>& body, const std::string& name = "prog.img",
                      uint8_t columns = 0, uint8_t rows = 0) {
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
    ScopedEnvironment registry{"VQ_REGISTRY_DIR", folder / "registry"};
    FakeConsole console;
    std::unique_ptr<Simulator> simulator;
    std::string output;
};

// ---- Options -------------------------------------------------------------------------------------

TEST_F(SimulatorTest, EveryOptionErrorHasItsMessageAndExitCodeOne) {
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
        SCOPED_TRACE(c.arguments.front());
        EXPECT_EQ(Quellaro(c.arguments), 1);
        EXPECT_EQ(output, Fatal(c.message));
    }
}

TEST_F(SimulatorTest, UsageAndVersion) {
    EXPECT_EQ(Quellaro({}), 0);
    EXPECT_EQ(output.rfind(banner, 0), 0u);
    EXPECT_NE(output.find("\nUsage: Quellaro [param [param...]] input-file [param [param...]]\n"), std::string::npos);
    EXPECT_TRUE(console.opened.empty());

    EXPECT_EQ(Quellaro({"-V"}), 0);
    EXPECT_EQ(output, banner);
    EXPECT_EQ(Quellaro({"-v"}), 0);
    EXPECT_EQ(output, banner);
    EXPECT_EQ(console.restores, 0) << "nothing of the end-of-run work";
}

TEST_F(SimulatorTest, DefaultExtensions) {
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
    Simulator& s = Parse({"x"});
    for (const Case& c : cases) EXPECT_EQ(s.AddDefaultExtension(c.name, "IMG"), c.expected) << c.name;

    // A log without a name is the input file's base name with LOG, in the current folder.
    EXPECT_EQ(Parse({"-L", "C:\\work\\demo.img"}).settings.logFileName, "demo.LOG");
    EXPECT_EQ(Parse({"-l", "/work/sub.d/demo"}).settings.logFileName, "demo.LOG");
    EXPECT_EQ(Parse({"-Lrun", "demo"}).settings.logFileName, "run.LOG");
}

TEST_F(SimulatorTest, PortOptionsActOnTheCurrentPort) {
    Simulator& s = Parse({"-P5", "-Ccard", "-WCnew", "-E", "-Aone", "-Atwo.bin", "-P1", "-W", "prog", "-P9"});
    EXPECT_EQ(s.settings.currentPort, 1) << "the last -P before the input file";
    EXPECT_EQ(s.settings.inputFileName, "prog.IMG");
    EXPECT_TRUE(s.settings.terminalWriteBack);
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
    for (const PortSettings& record : w.settings.ports) EXPECT_TRUE(record.writeBack) << record.port;
}

TEST_F(SimulatorTest, TraceAndProtocolOptions) {
    EXPECT_EQ(Parse({"p"}).settings.serialTraceSize, -1);
    EXPECT_EQ(Parse({"-!", "p"}).settings.serialTraceSize, 4096);
    EXPECT_EQ(Parse({"-!70000", "p"}).settings.serialTraceSize, 4464);
    EXPECT_EQ(Parse({"-! 12abc", "p"}).settings.serialTraceSize, 12);
    EXPECT_EQ(Parse({"-!x", "p"}).settings.serialTraceSize, 0);
    Parse({"-#x", "p"});
    EXPECT_EQ(cardcomm::ProtocolOverride.load(), 'X');
    Parse({"-#0", "p"});
    EXPECT_EQ(cardcomm::ProtocolOverride.load(), '0');
    cardcomm::ProtocolOverride = 0;
}

TEST_F(SimulatorTest, TheDefaultPortComesFromTheRegistryThenTheEnvironment) {
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 1);
    platform::RegKey key = nullptr;
    ASSERT_EQ(platform::RegCreateKey(platform::RegRootKey(platform::RegCurrentUser),
                                     "Software\\Velmora\\SelvandorV7", platform::RegAllAccess, &key),
              platform::RegSuccess);
    const uint32_t three = 3;
    ASSERT_EQ(platform::RegSetValue(key, "vqport", platform::REG_DWORD, &three, 4), platform::RegSuccess);
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 3);
    {
        const ScopedEnvironment port("VQPORT", " 7x");
        EXPECT_EQ(Parse({"p"}).settings.currentPort, 7);
        EXPECT_EQ(Parse({"-P2", "p"}).settings.currentPort, 2);
    }
    // A value of another type is no port.
    ASSERT_EQ(platform::RegSetValue(key, "VQPORT", platform::REG_SZ, "4", 1), platform::RegSuccess);
    EXPECT_EQ(Parse({"p"}).settings.currentPort, 1);
    platform::RegCloseKey(key);
}

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(SimulatorTest, ImagesThatCannotBeLoadedNameTheFileAndTheFault) {
    const std::string missing = folder / "missing";
    const std::string notImage = folder / "text.img";
    WriteFile(notImage, Text("ABCDEFGHIJKLMNOP"));
    const std::string obsolete = folder / "old.img";
    WriteFile(obsolete, File("VQIF", {Vers(7, 5, 7, 5), TerminalVmtp()}));
    const std::string future = folder / "new.img";
    WriteFile(future, File("VQIF", {Vers(9, 0, 8, 0), TerminalVmtp()}));
    const std::string card = folder / "card.img";
    WriteFile(card, File("VQIF", {Vers(), Vmtp({1, 3})}));
    const std::string noCode = folder / "nocode.img";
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
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::nParams).OpW(Opcode::POECW, 0x8000);
        a.OpW(Opcode::PUECW, TerminalImage::DataStart + sv::ComPort).OpW(Opcode::POECW, 0x8001);
    }, "prog.img", 100, 40);
    const std::string before = ToHex(ReadFile(image));
    const std::string copy = folder / "copy";
    EXPECT_EQ(Quellaro({"-P4", "-WT" + copy, image, "one", "-two", "@@three"}), 0);
    EXPECT_EQ(output, "") << "a clean run prints only what the program prints";
    EXPECT_EQ(console.opened, (std::vector<std::pair<int32_t, int32_t>>{{100, 40}}));
    EXPECT_EQ(console.restores, 1);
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
    for (const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "prog.img" || name == "copy.IMG" || name == "registry") << name;
    }
}

TEST_F(SimulatorTest, APCodeErrorWithoutHandlerEndsTheRun) {
    const std::string image = Image([](Assembler& a) { a.Op(Opcode::NOP).Op(Opcode::ERROR, 7); });
    EXPECT_EQ(Quellaro({image}), 1);
    EXPECT_EQ(output, "\nFatal error: PCode error 7 at PC=0001\n");
    EXPECT_EQ(console.restores, 1);
}

TEST_F(SimulatorTest, AFailingWriteBackAfterAnEarlierFailurePrintsOneMessage) {
    const std::string image = Image([](Assembler& a) { a.Op(Opcode::ERROR, 7); });
    const std::string nowhere = folder / "no/such/folder/out";
    EXPECT_EQ(Quellaro({"-WT" + nowhere, image}), 1);
    EXPECT_EQ(output, "\nFatal error: PCode error 7 at PC=0000\n");
    EXPECT_EQ(console.restores, 1);

    // After a normal run the write-back's own failure is the message.
    console.restores = 0;
    const std::string good = Image([](Assembler&) {}, "good.img");
    EXPECT_EQ(Quellaro({"-WT" + nowhere, good}), 1);
    EXPECT_EQ(output.rfind("\nFile exception fe", 0), 0u) << output;
    EXPECT_EQ(console.restores, 1);
}

TEST_F(SimulatorTest, MachineStatesThatLeaveTheRunHaveTheirMessages) {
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
    static int state = 0;
    RegisterSystemCall(row, [](TerminalMachine&) { throw cardcomm::ExecutionException(state); });
    const std::string image = Image([&](Assembler& a) { a.Op(Opcode::SYSTEM, row); });
    for (const Case& c : cases) {
        state = c.state;
        EXPECT_EQ(Quellaro({image}), 1);
        EXPECT_EQ(output, "\nFatal error: " + c.message + "\n");
    }
    RegisterSystemCall(row, nullptr);
}

TEST_F(SimulatorTest, SimulatedCardsAndApplicationsSayTheyAreNotThereYet) {
    const std::string image = Image([](Assembler&) {});
    EXPECT_EQ(Quellaro({"-P2", "-Ccard", image}), 1);
    EXPECT_EQ(output, Fatal("COM 2: simulated cards (-C) are not implemented yet"));
    EXPECT_EQ(Quellaro({"-P2", "-Aapp"}), 1);
    EXPECT_EQ(output, Fatal("COM 2: loading applications (-A) is not implemented yet"));
}

TEST_F(SimulatorTest, LoaderLinesGoToTheConsoleOnlyWithD) {
    Parse({"-D", "p"});
    auto sink = simulator->MakeLoaderMessage();
    sink->Command("Loading application x");
    sink->Command("");
    sink->Message("progress");
    sink->Error("failed");
    sink->SourcePosition(1, 2, 3);
    EXPECT_EQ(console.texts, (std::vector<std::string>{"0,0,7:APPLOAD:", "9,0,14:Loading application x",
                                                       "0,1,7:APPLOAD:", "9,1,3:progress",
                                                       "0,2,7:APPLOAD:", "9,2,12:failed"}));
    EXPECT_EQ(console.scrolls, 1) << "the third line reached the last of three rows";
    EXPECT_EQ(console.row, 2);
    EXPECT_TRUE(simulator->loaderLinesShown);

    console.texts.clear();
    Parse({"p"});
    simulator->MakeLoaderMessage()->Message("quiet");
    EXPECT_TRUE(console.texts.empty());
}

}  // namespace
