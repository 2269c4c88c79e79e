// Stopping the terminal machine between instructions: single steps, a breakpoint hook, pauses
// and the memory view, on an example program compiled by drevlin. Stops and resumes must leave
// the program's output as examples/arithmetic.txt gives it (worked out by hand), and the stepped
// PCs must follow the debug file's line records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardcomm/Reader.h"
#include "machine/EngineListener.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeEnvironment.h"
#include "machine/RunTimeLibraries.h"
#include "machine/ImageFileMachine.h"
#include "machine/MachineView.h"
#include "testsupport/CompileAndRun.h"
#include "machine/DebugFileReader.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

using cardcomm::ExecutionState;
using machine::AddressSpace;
using machine::DebugFile;

const std::filesystem::path kExamples =
    (std::filesystem::path(VQ_TEST_DATA_DIR) / ".." / ".." / ".." / "examples").lexically_normal();

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Records what the machine tells its listener.
struct Recorder : machine::EngineListener {
    void Stopped(ExecutionState reason, uint32_t address) override {
        stops.push_back({reason, address});
    }
    void ProgramOutput(std::string_view line) override {
        text += std::string(line) + "\n";
        if (onLine) onLine(text);
    }
    void MachineExit(ExecutionState state) override { exits.push_back(state); }

    std::vector<std::pair<ExecutionState, uint32_t>> stops;
    std::vector<ExecutionState> exits;
    std::string text;
    std::function<void(const std::string&)> onLine;
};

// Stops at the addresses of a breakpoint list.
struct Breakpoints : machine::TrapHook {
    ExecutionState Check(uint32_t address, ExecutionState) override {
        return std::find(at.begin(), at.end(), address) != at.end() ? cardcomm::esCodeBreakpoint
                                                                   : cardcomm::esContinue;
    }
    std::vector<uint32_t> at;
};

class TerminalStepping : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
        folder = new testsupport::TempFolder("stepping");
        std::ofstream(folder->path / "arithmetic.bas", std::ios::binary)
            << ReadText(kExamples / "arithmetic.bas");
        int status = 0;
        compileOutput = new std::string(testsupport::RunCommand(
            "cd " + testsupport::ShellQuote(folder->path.string()) + " && env -u VQPORT VQ_REGISTRY_DIR=" +
                testsupport::ShellQuote((folder->path / "registry").string()) + " " +
                testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/drevlin") +
                " -OD arithmetic.bas -OI 2>&1",
            &status));
        compiled = testsupport::ExitCode(status) == 0;
    }
    static void TearDownTestSuite() {
        delete folder;
        delete compileOutput;
    }

    void SetUp() override {
        ASSERT_TRUE(compiled) << *compileOutput;
        debug = DebugFile::Read((*folder) / "arithmetic.DBG");
        expected = ReadText(kExamples / "arithmetic.txt");
        m.Load((*folder) / "arithmetic.IMG");
        m.console = &console;
        m.listener = &recorder;
        m.Reset(false);
        m.SetProgramArguments(std::vector<std::string>{});
    }

    // The source line of a code address: the last line record at or before it (-1 for code
    // without a source line).
    int LineOf(uint32_t address) const {
        int line = -1;
        for (const DebugFile::Line& l : debug.lines) {
            if (l.address > address) break;
            line = int32_t(l.file) < 0 ? -1 : int(l.line);
        }
        return line;
    }
    // The first code address of a source line.
    uint32_t AddressOfLine(uint32_t line) const {
        for (const DebugFile::Line& l : debug.lines)
            if (int32_t(l.file) >= 0 && l.line == line) return l.address;
        ADD_FAILURE() << "no line record for line " << line;
        return 0;
    }

    static testsupport::TempFolder* folder;
    static std::string* compileOutput;
    static bool compiled;

    DebugFile debug;
    std::string expected;
    machine::ImageFileTerminalMachine m;
    testsupport::TestConsole console;
    Recorder recorder;
};

testsupport::TempFolder* TerminalStepping::folder = nullptr;
std::string* TerminalStepping::compileOutput = nullptr;
bool TerminalStepping::compiled = false;

TEST_F(TerminalStepping, StepsFollowTheLineRecords) {
    ASSERT_GE(debug.lines.size(), 2u);
    const uint32_t codeStart = debug.lines.front().address, codeEnd = debug.lines.back().address;
    std::vector<uint32_t> pcs{m.pc};
    ExecutionState state;
    while ((state = m.Step()) == cardcomm::esStepped) {
        pcs.push_back(m.pc);
        ASSERT_LT(pcs.size(), 100000u) << "the program does not end";
    }
    EXPECT_EQ(state, cardcomm::esProgramExit);
    EXPECT_EQ(recorder.text, expected);
    EXPECT_EQ(recorder.exits, std::vector<ExecutionState>{cardcomm::esProgramExit});
    ASSERT_EQ(recorder.stops.size(), pcs.size() - 1);
    for (size_t i = 0; i + 1 < pcs.size(); ++i)
        EXPECT_EQ(recorder.stops[i], std::make_pair(cardcomm::esStepped, pcs[i + 1])) << i;

    // The source lines in the order the steps reach them: lines 4 to 15 once each, the loop
    // body (16) a hundred times with the loop's own lines between, then line 18, the last.
    std::vector<int> lines;
    for (uint32_t pc : pcs) {
        EXPECT_GE(pc, codeStart);
        EXPECT_LT(pc, codeEnd);
        const int line = LineOf(pc);
        if (line < 0) continue;
        if (lines.empty() || lines.back() != line) {
            lines.push_back(line);
            // A step enters a line at one of its records, never in its middle.
            EXPECT_TRUE(std::any_of(debug.lines.begin(), debug.lines.end(),
                                    [&](const DebugFile::Line& l) { return l.address == pc; }))
                << "line " << line << " entered at " << std::hex << pc;
        }
    }
    ASSERT_GE(lines.size(), 13u);
    EXPECT_EQ(std::vector<int>(lines.begin(), lines.begin() + 12),
              (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 16), 100);
    EXPECT_EQ(lines.back(), 18);
    for (int line : std::vector<int>(lines.begin() + 12, lines.end() - 1))
        EXPECT_TRUE(line == 15 || line == 16 || line == 17) << line;
}

TEST_F(TerminalStepping, BreakpointsStopAtTheirAddressAndRunsResumeThere) {
    Breakpoints hook;
    const uint32_t body = AddressOfLine(16);
    hook.at = {body};
    m.trap.SetHook(&hook);
    int hits = 0;
    ExecutionState state;
    while ((state = m.Run()) == cardcomm::esCodeBreakpoint) {
        EXPECT_EQ(m.pc, body);
        ++hits;
        if (hits == 1) {
            // Everything before the loop is printed, nothing of it.
            EXPECT_EQ(recorder.text, expected.substr(0, expected.find("1 + ...")));
        }
        ASSERT_LE(hits, 100);
    }
    EXPECT_EQ(state, cardcomm::esProgramExit);
    EXPECT_EQ(hits, 100);
    EXPECT_EQ(recorder.stops.size(), 100u);
    EXPECT_EQ(recorder.text, expected);
}

TEST_F(TerminalStepping, AVariableWrittenThroughTheViewWhileStopped) {
    // total& is 0 when the loop body runs first; made 1000000 there, the sum ends 1005050.
    const DebugFile::Symbol* total = nullptr;
    for (const DebugFile::Scope& scope : debug.scopes)
        for (const DebugFile::Symbol& s : scope.symbols) {
            std::string name = s.name;
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            if (s.kind == 4 && name.rfind("total", 0) == 0) total = &s;
        }
    ASSERT_NE(total, nullptr) << [&] {
        std::string names;
        for (const DebugFile::Scope& scope : debug.scopes)
            for (const DebugFile::Symbol& s : scope.symbols) names += " " + s.name;
        return names;
    }();
    Breakpoints hook;
    hook.at = {AddressOfLine(16)};
    m.trap.SetHook(&hook);
    ASSERT_EQ(m.Run(), cardcomm::esCodeBreakpoint);
    machine::TerminalMachineView view(m);
    const auto registers = view.Registers();
    ASSERT_EQ(registers.size(), 3u);
    EXPECT_EQ(registers[0].name, "PC");
    EXPECT_EQ(registers[0].value, AddressOfLine(16));
    EXPECT_EQ(registers[1].name, "SP");
    EXPECT_EQ(registers[2].name, "FP");
    // The main program's variables lie in its frame: the symbol holds the signed offset from FP.
    ASSERT_EQ(total->data[4], 2);
    const uint16_t address = uint16_t(registers[2].value + int8_t(total->data[0]));
    uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(view.Read(AddressSpace::TerminalMemory, address, bytes, 4));
    EXPECT_EQ(bytes[0] | bytes[1] | bytes[2] | bytes[3], 0);
    const uint8_t million[4] = {0x00, 0x0F, 0x42, 0x40};
    ASSERT_TRUE(view.Write(AddressSpace::TerminalMemory, address, million, 4));
    m.trap.SetHook(nullptr);
    EXPECT_EQ(m.Run(), cardcomm::esProgramExit);
    EXPECT_NE(recorder.text.find("1 + ... + 100 = 1005050\n"), std::string::npos) << recorder.text;

    // The view refuses what lies outside the memory and spaces the terminal has not.
    EXPECT_FALSE(view.Read(AddressSpace::TerminalMemory, 0xFFFE, bytes, 3));
    EXPECT_FALSE(view.Write(AddressSpace::InternalRam, 0, bytes, 1));
}

TEST_F(TerminalStepping, APauseStopsAfterTheCurrentInstruction) {
    // Asked for while the third line is printed (on the program thread, inside the instruction
    // that finishes it): the run stops before the next instruction, which a single step from
    // the same place reaches.
    recorder.onLine = [&](const std::string& text) {
        if (std::count(text.begin(), text.end(), '\n') == 3) m.trap.RequestPause();
    };
    ASSERT_EQ(m.Run(), cardcomm::esUserInterrupt);
    const uint32_t pausedAt = m.pc;
    EXPECT_EQ(recorder.text, "a + b = 22\na - b = 12\na * b = 85\n");
    recorder.onLine = nullptr;
    EXPECT_EQ(m.Run(), cardcomm::esProgramExit);
    EXPECT_EQ(recorder.text, expected);

    machine::ImageFileTerminalMachine stepped;
    testsupport::TestConsole steppedConsole;
    Recorder steppedOutput;
    stepped.Load((*folder) / "arithmetic.IMG");
    stepped.console = &steppedConsole;
    stepped.listener = &steppedOutput;
    stepped.Reset(false);
    stepped.SetProgramArguments(std::vector<std::string>{});
    while (std::count(steppedOutput.text.begin(), steppedOutput.text.end(), '\n') < 3)
        ASSERT_EQ(stepped.Step(), cardcomm::esStepped);
    EXPECT_EQ(stepped.pc, pausedAt);
}

TEST(TerminalTrap, APauseFromAnotherThreadReachesALoop) {
    // loop: JUMPB loop. The run ends only through the pause.
    testsupport::Assembler a;
    a.Label("start").Op(pcode::Opcode::NOP).Label("loop").Jump(pcode::Opcode::JUMPB, "loop");
    const std::vector<uint8_t> program = a.Build();
    testsupport::TestMachine m;
    testsupport::TestConsole console;
    m.dataStart = 0x1000;
    m.ramEnd = 0x3000;
    m.stackLimit = 0x1000;
    m.console = &console;
    m.code = program.data();
    m.codeLength = uint32_t(program.size());
    m.Reset(false);
    auto run = std::async(std::launch::async, [&] { return m.Run(); });
    m.trap.RequestPause();
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the pause did not stop the loop";
        std::quick_exit(1);  // the run never ends: the program cannot wait for it
    }
    EXPECT_EQ(run.get(), cardcomm::esUserInterrupt);
    EXPECT_EQ(m.pc, 1);  // at the jump: the NOP ran before any stop
    // A step from there executes one instruction and stops on the loop again.
    EXPECT_EQ(m.Step(), cardcomm::esStepped);
    EXPECT_EQ(m.pc, 1);
}

// Card traffic reaches a listener through the process-wide traffic hook, and the hook installed
// before (the traffic log of the host program) keeps being called; ending the forwarding puts
// that hook back.
std::vector<std::vector<uint8_t>> logged;
void LogTraffic(int, const uint8_t* bytes, int length, int) { logged.emplace_back(bytes, bytes + length); }

TEST(EngineListenerTraffic, ForwardedBesideTheInstalledHook) {
    struct Traffic : machine::EngineListener {
        void CardTraffic(int readerNumber, const uint8_t* bytes, int length, int kind) override {
            seen.push_back({readerNumber, kind, std::vector<uint8_t>(bytes, bytes + length)});
        }
        struct Item {
            int reader, kind;
            std::vector<uint8_t> bytes;
            bool operator==(const Item&) const = default;
        };
        std::vector<Item> seen;
    } listener;
    logged.clear();
    cardcomm::CardTrafficHook = LogTraffic;
    machine::ForwardCardTraffic(&listener);
    const uint8_t command[] = {0x80, 0x02, 0x00, 0x00};
    cardcomm::ReportCardTraffic(nullptr, 2, command, 4, cardcomm::ctSent);
    machine::ForwardCardTraffic(nullptr);
    EXPECT_EQ(cardcomm::CardTrafficHook.load(), &LogTraffic);
    cardcomm::ReportCardTraffic(nullptr, 2, command, 2, cardcomm::ctReceived);
    cardcomm::CardTrafficHook = nullptr;

    using Item = decltype(listener.seen)::value_type;
    EXPECT_EQ(listener.seen, (std::vector<Item>{{2, cardcomm::ctSent, {0x80, 0x02, 0x00, 0x00}}}));
    EXPECT_EQ(logged, (std::vector<std::vector<uint8_t>>{{0x80, 0x02, 0x00, 0x00}, {0x80, 0x02}}));
}

// Each machine's readers report to its own listener, beside its environment's hook (or the
// process-wide hook for a machine without one); the other machine hears nothing of it.
TEST(EngineListenerTraffic, ForwardedPerMachine) {
    struct Traffic : machine::EngineListener {
        void CardTraffic(int readerNumber, const uint8_t* bytes, int length, int) override {
            seen.push_back({readerNumber, std::vector<uint8_t>(bytes, bytes + length)});
        }
        std::vector<std::pair<int, std::vector<uint8_t>>> seen;
    } first, second;
    std::vector<std::vector<uint8_t>> environmentSeen;
    machine::RunTimeEnvironment own(machine::DefaultEnvironment());
    own.cardTrafficHook = [&](int, const uint8_t* bytes, int length, int) {
        environmentSeen.emplace_back(bytes, bytes + length);
    };
    testsupport::TestMachine a, b;
    a.UseEnvironment(own);
    logged.clear();
    cardcomm::CardTrafficHook = LogTraffic;
    machine::ForwardCardTraffic(a, &first);
    machine::ForwardCardTraffic(b, &second);
    const uint8_t command[] = {0x00, 0xA4, 0x04, 0x00};
    cardcomm::ReportCardTraffic(&a.cardReaders, 1, command, 4, cardcomm::ctSent);
    cardcomm::ReportCardTraffic(&b.cardReaders, 2, command, 2, cardcomm::ctSent);
    machine::ForwardCardTraffic(a, nullptr);
    cardcomm::ReportCardTraffic(&a.cardReaders, 1, command, 1, cardcomm::ctSent);
    cardcomm::CardTrafficHook = nullptr;

    using Seen = decltype(first.seen);
    EXPECT_EQ(first.seen, (Seen{{1, {0x00, 0xA4, 0x04, 0x00}}}));
    EXPECT_EQ(second.seen, (Seen{{2, {0x00, 0xA4}}}));
    EXPECT_EQ(environmentSeen,
              (std::vector<std::vector<uint8_t>>{{0x00, 0xA4, 0x04, 0x00}, {0x00}}));
    EXPECT_EQ(logged, (std::vector<std::vector<uint8_t>>{{0x00, 0xA4}}));
}

}  // namespace
