// The terminal debugger on example programs compiled by drevlin: break at a line, step into,
// over and out, run to a line, pause and stop through the program thread. Where the stops fall
// is worked out from the source (examples/arrays.bas and the text it prints, arrays.txt) and
// from the debug file's line records read by the machine's own reader, never from the debugger.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "DbgLib/TerminalDebugger.h"
#include "machine/DebugFileReader.h"
#include "machine/EngineListener.h"
#include "machine/FileCalls.h"
#include "machine/RunTimeLibraries.h"
#include "platform/Regex.h"
#include "DbgLib/tests/DebugTestSupport.h"
#include "testsupport/MachineTestSupport.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

namespace {

using dbg::TerminalDebugger;
using Outcome = TerminalDebugger::Outcome;

// A file of the source tree's examples folder, or one the test wrote.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
std::string Example(const std::string& name) {
    return ReadText(std::filesystem::path(VQ_TEST_DATA_DIR).parent_path().parent_path().parent_path() / "examples" / name);
}

// Compiles `name`.bas (written from `source`) in the folder with a debug file and a listing.
std::string Compile(const std::filesystem::path& folder, const std::string& name, const std::string& source) {
    std::ofstream(folder / (name + ".bas"), std::ios::binary) << source;
    return dbgtest::Compile(folder, "-OD -OL " + name + ".bas");
}

struct Output : machine::EngineListener {
    void ProgramOutput(std::string_view line) override { text += std::string(line) + "\n"; }
    std::string text;
};

class ArraysDebugging : public ::testing::Test, public dbgtest::LineRecords {
protected:
    static void SetUpTestSuite() {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
        folder = new testsupport::TempFolder("dbgcore");
        compileError = new std::string(Compile(folder->path, "arrays", Example("arrays.bas")));
    }
    static void TearDownTestSuite() {
        delete folder;
        delete compileError;
    }

    void SetUp() override {
        ASSERT_EQ(*compileError, "");
        debugPath = (folder->path / "arrays.DBG").string();
        file = machine::DebugFile::Read(debugPath);
        expected = Example("arrays.txt");
        d.LoadTerminalDebugFile(debugPath);
        Prepare(d.Machine());
    }
    void Prepare(machine::TerminalMachine& m) {
        m.console = &console;
        m.listener = &output;
        m.Reset(false);
        m.SetProgramArguments(std::vector<std::string>{});
    }

    // Runs on to the first instruction of a line.
    void RunTo(int line) {
        if (d.GetPC() == AddressOfLine(line)) return;
        d.Request().runToTarget = int32_t(AddressOfLine(line));
        d.Run();
        ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
        ASSERT_EQ(d.GetPC(), AddressOfLine(line));
    }

    static testsupport::TempFolder* folder;
    static std::string* compileError;
    std::string debugPath;
    std::string expected;
    testsupport::TestConsole console;
    Output output;
    TerminalDebugger d;
};

testsupport::TempFolder* ArraysDebugging::folder = nullptr;
std::string* ArraysDebugging::compileError = nullptr;

TEST_F(ArraysDebugging, LoadsTheProgramAndItsDebugInformation) {
    EXPECT_EQ(d.State().load(), dbg::psLoaded);
    EXPECT_FALSE(d.IsCardProgram());
    ASSERT_EQ(d.Files().size(), 1u);
    EXPECT_TRUE(d.Files()[0].name.ends_with("/arrays.bas")) << d.Files()[0].name;
    EXPECT_EQ(d.Lines().size(), file.lines.size());
    EXPECT_EQ(d.LowestCodeAddress(), file.lines.front().address);
    EXPECT_EQ(d.HighestCodeAddress(), file.lines.back().address);
    // The procedures of the source, as the global scope names them.
    std::vector<std::string> procedures;
    for (const auto& s : d.Scopes().at(0).symbols)
        if (s.kind == dbg::skProcedure && s.procedureClass != dbg::pcLabel) procedures.push_back(s.name);
    for (const char* name : {"Swap", "SortUp", "Total", "PrintRow"})
        EXPECT_NE(std::find(procedures.begin(), procedures.end(), name), procedures.end()) << name;
}

// Step Into by line stops exactly where the line records change, which the machine's own single
// steps give independently of the stop rules.
TEST_F(ArraysDebugging, StepIntoByLineStopsWhereTheLineRecordsChange) {
    machine::ImageFileTerminalMachine plain;
    plain.Load(debugPath);
    testsupport::TestConsole plainConsole;
    Output plainOutput;
    plain.console = &plainConsole;
    plain.listener = &plainOutput;
    plain.Reset(false);
    plain.SetProgramArguments(std::vector<std::string>{});
    std::vector<uint32_t> pcs{plain.pc};
    while (plain.Step() == cardcomm::esStepped) {
        pcs.push_back(plain.pc);
        ASSERT_LT(pcs.size(), 200000u);
    }
    std::vector<uint32_t> stops;
    for (size_t i = 0; i + 1 < pcs.size();) {
        const auto key = LineOf(pcs[i]);
        size_t j = i + 1;
        // Code without a source line is stepped by instruction.
        if (key.first >= 0)
            while (j + 1 < pcs.size() && LineOf(pcs[j]) == key) ++j;
        if (j + 1 < pcs.size() || LineOf(pcs[j]) != key) stops.push_back(pcs[j]);
        i = j;
    }
    // The last stop is where the program ends (EXIT); stepping from there ends it.
    std::vector<uint32_t> stepped;
    for (;;) {
        d.StepInto(dbg::vmSource);
        if (d.ExecuteRequest() == Outcome::Ended) break;
        EXPECT_EQ(d.LastStop(), dbg::StopReason::Stepped);
        stepped.push_back(d.GetPC());
        ASSERT_LE(stepped.size(), stops.size());
    }
    EXPECT_EQ(stepped, stops);
    EXPECT_EQ(d.State().load(), dbg::psEnded);
    EXPECT_EQ(output.text, expected);
}

TEST_F(ArraysDebugging, StepOverRunsEachCallThroughAndStepOutReturnsToTheCaller) {
    RunTo(49);
    // Line 49 prints the first row through PrintRow; the step ends on line 50.
    d.StepOver(dbg::vmSource);
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    EXPECT_EQ(SourceLine(d.GetPC()), 50);
    EXPECT_EQ(output.text, "Before: 31 -4  15  9  26  0\n");
    std::vector<int> lines{50};
    for (;;) {
        d.StepOver(dbg::vmSource);
        if (d.ExecuteRequest() == Outcome::Ended) break;
        lines.push_back(SourceLine(d.GetPC()));
        ASSERT_LT(lines.size(), 1000u);
    }
    EXPECT_EQ(output.text, expected);
    // The main program's statements in order, never a line of a procedure (6 to 42).
    EXPECT_EQ(std::vector<int>(lines.begin(), lines.begin() + 6), (std::vector<int>{50, 51, 52, 53, 55, 56}));
    for (int line : lines) EXPECT_TRUE(line == -1 || line >= 44) << line;
}

TEST_F(ArraysDebugging, StepOutOfAProcedureStopsBackInTheCaller) {
    d.SetBreakpoint(AddressOfLine(37));
    d.Run();
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    EXPECT_EQ(d.LastStop(), dbg::StopReason::Breakpoint);
    EXPECT_EQ(d.GetPC(), AddressOfLine(37));
    d.ClearBreakpoint(AddressOfLine(37));
    d.StepOutOf();
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    // Back in line 49, right behind the call, with the row printed.
    EXPECT_EQ(SourceLine(d.GetPC()), 49);
    EXPECT_EQ(output.text, "Before: 31 -4  15  9  26  0\n");
    // Step Out from inside a deeper call (Swap, called by SortUp) returns into SortUp.
    d.SetBreakpoint(AddressOfLine(8));
    d.Run();
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    d.ClearBreakpoint(AddressOfLine(8));
    d.StepOutOf();
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    EXPECT_EQ(SourceLine(d.GetPC()), 19);
}

TEST_F(ArraysDebugging, BreakpointsAndRunToALine) {
    // Line 39 prints one element: two rows of six.
    d.SetBreakpoint(AddressOfLine(39));
    int hits = 0;
    for (;;) {
        d.Run();
        if (d.ExecuteRequest() == Outcome::Ended) break;
        EXPECT_EQ(d.LastStop(), dbg::StopReason::Breakpoint);
        EXPECT_EQ(d.GetPC(), AddressOfLine(39));
        if (++hits == 7) {
            // The first row and the lines after it are out, the second row not yet.
            EXPECT_EQ(output.text, expected.substr(0, expected.find("Sorted:")));
            // Run to a line: the first line of the squares loop, with no breakpoint in between.
            d.ClearBreakpoint(AddressOfLine(39));
            d.Request().runToTarget = int32_t(AddressOfLine(57));
            d.Run();
            ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
            EXPECT_EQ(d.LastStop(), dbg::StopReason::Stepped);
            EXPECT_EQ(d.GetPC(), AddressOfLine(57));
            EXPECT_EQ(d.Request().runToTarget.load(), -1);
            EXPECT_EQ(output.text, expected.substr(0, expected.find("Squares")));
            d.SetBreakpoint(AddressOfLine(39));
        }
        ASSERT_LE(hits, 12);
    }
    EXPECT_EQ(hits, 7);
    EXPECT_EQ(output.text, expected);
}

TEST_F(ArraysDebugging, ABreakpointAtTheRunToTargetStopsOnceAsABreakpoint) {
    const uint32_t target = AddressOfLine(51);
    d.SetBreakpoint(target);
    d.Request().runToTarget = int32_t(target);
    d.Run();
    ASSERT_EQ(d.ExecuteRequest(), Outcome::Stopped);
    EXPECT_EQ(d.LastStop(), dbg::StopReason::Breakpoint);
    EXPECT_EQ(d.GetPC(), target);
    EXPECT_EQ(d.Request().runToTarget.load(), -1);
    d.ClearBreakpoint(target);
    d.Run();
    EXPECT_EQ(d.ExecuteRequest(), Outcome::Ended);
    EXPECT_EQ(output.text, expected);
}

TEST_F(ArraysDebugging, RegisterLine) {
    // Loaded, not running: zeros, long frames as four digits.
    EXPECT_EQ(d.RegistersHtml(), " <font color=\"grey\">PC:</font>0000<br><font color=\"grey\">SP:</font>0000"
                                 "<br><font color=\"grey\">FP:</font>0000");
    RunTo(37);
    char expect[200];
    std::snprintf(expect, sizeof expect,
                  " <font color=\"grey\">PC:</font>%04X<br><font color=\"grey\">SP:</font>%04X"
                  "<br><font color=\"grey\">FP:</font>%04X",
                  unsigned(d.Machine().pc), unsigned(d.Machine().sp), unsigned(d.Machine().fp));
    EXPECT_EQ(d.RegistersHtml(), expect);
    EXPECT_NE(d.Machine().fp, 0);
}

// The free-memory figures of the terminal program's heaps: two-byte headers from the heap start
// to the area's end, bit 15 a free block; a used RAM block keeps 15 bits of length, a used
// EEPROM block 14 (bit 14 belongs to the block). Each case lays out one area of the loaded
// machine, the other area empty.
TEST_F(ArraysDebugging, FreeMemoryWalksBothHeaps) {
    using H = dbg::HeapUsage;
    const struct {
        const char* name;
        bool eeprom;
        uint16_t start, end;
        std::vector<uint8_t> bytes;
        dbg::HeapUsage expected;
    } cases[] = {
        {"RAM: free 4, used 4", false, 0x3000, 0x300C, {0x80, 4, 0, 0, 0, 0, 0x00, 4, 0, 0, 0, 0}, {H::Valid, 12, 4, 4}},
        {"RAM: bit 14 is length", false, 0x3000, 0x300B, {0x40, 3, 0, 0, 0, 0x80, 4, 0, 0, 0, 0}, {H::BrokenChain, 11, 0, 0}},
        {"RAM: the last block runs past the end", false, 0x3000, 0x3008, {0x00, 8}, {H::BrokenChain, 8, 0, 0}},
        {"RAM: a block wraps past 0xFFFF", false, 0xFFF0, 0xFFFF, {0x7F, 0xF0}, {H::BrokenChain, 15, 0, 0}},
        {"EEPROM: bit 14 belongs to the block", true, 0x6000, 0x600B, {0x40, 3, 0, 0, 0, 0x80, 4, 0, 0, 0, 0}, {H::Valid, 11, 4, 4}},
        {"EEPROM: two free blocks", true, 0x6000, 0x6010, {0x80, 6, 0, 0, 0, 0, 0, 0, 0x80, 6}, {H::Valid, 16, 12, 6}},
        {"EEPROM: empty", true, 0x6000, 0x6000, {}, {H::Valid, 0, 0, 0}},
    };
    machine::ImageFileTerminalMachine& m = d.Machine();
    for (const auto& c : cases) {
        m.ramHeapStart = m.ramEnd = 0x2000;
        m.eepromHeapStart = m.eepromEnd = 0x5000;
        (c.eeprom ? m.eepromHeapStart : m.ramHeapStart) = c.start;
        (c.eeprom ? m.eepromEnd : m.ramEnd) = c.end;
        std::copy(c.bytes.begin(), c.bytes.end(), m.memory + c.start);
        dbg::FreeMemoryRecord r;
        d.FreeMemoryInfo(r);
        const dbg::HeapUsage& got = c.eeprom ? r.eeprom : r.ram;
        const dbg::HeapUsage& other = c.eeprom ? r.ram : r.eeprom;
        EXPECT_EQ(got.status, c.expected.status) << c.name;
        EXPECT_EQ(got.size, c.expected.size) << c.name;
        if (c.expected.status == H::Valid) {
            EXPECT_EQ(got.free, c.expected.free) << c.name;
            EXPECT_EQ(got.largest, c.expected.largest) << c.name;
        }
        EXPECT_EQ(other.status, H::Valid) << c.name;
        EXPECT_EQ(other.size, 0u) << c.name;
        EXPECT_EQ(r.application.status, H::NoHeap) << c.name;
    }
}

// The source view's documents: the source lines as the file holds them, the same with the
// P-code of each line, and the place of an address in both.
TEST_F(ArraysDebugging, SourceListingsAndTheLineOfAnAddress) {
    std::vector<std::string> source;
    std::istringstream text(Example("arrays.bas"));
    for (std::string line; std::getline(text, line);) {
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        source.push_back(line);
    }
    ASSERT_EQ(source.size(), 71u);

    dbg::ListingRecord r;
    ASSERT_TRUE(d.LocateAddress(AddressOfLine(49), dbg::vmSource, &r));
    EXPECT_EQ(r.kind, dbg::lkSource);
    EXPECT_EQ(r.lineNumber, 49u);
    EXPECT_EQ(r.displayLine, 49);
    EXPECT_EQ(r.address, AddressOfLine(49));
    std::string line;
    d.ReadSourceLine(r, line);
    EXPECT_EQ(line, "PrintRow \"Before:\", values()");
    EXPECT_EQ(d.LocationCode(), 1);

    std::vector<dbg::ListingRecord> records(400);
    const int count = d.FillListing(dbg::vmSource, records.data(), 400);
    ASSERT_GE(count, 71);
    ASSERT_LE(count, 72);  // a file that ends with a line break may count one more, empty line
    for (int i = 0; i < 71; ++i) {
        EXPECT_EQ(records[size_t(i)].kind, dbg::lkSource) << i;
        EXPECT_EQ(records[size_t(i)].lineNumber, uint32_t(i + 1));
        d.ReadSourceLine(records[size_t(i)], line);
        EXPECT_EQ(line, source[size_t(i)]) << i;
    }
    EXPECT_EQ(records[399].kind, dbg::lkFiller);

    // With P-code: the source lines in the same order, each followed by the instructions of its
    // line records, one after another; the display line of an address is its line there.
    d.Request().viewMode = dbg::vmSourceWithPcode;
    EXPECT_EQ(d.LocationCode(), 0x40000001);
    const int withPcode = d.FillListing(dbg::vmSourceWithPcode, records.data(), 400);
    ASSERT_LT(withPcode, 400);
    EXPECT_EQ(uint32_t(withPcode), d.DisplayLines());
    uint32_t sourceLines = 0, expectedAddress = 0;
    bool inCode = false;
    for (int i = 0; i < withPcode; ++i) {
        const dbg::ListingRecord& x = records[size_t(i)];
        EXPECT_EQ(x.displayLine, i + 1);
        if (x.kind == dbg::lkSource) {
            EXPECT_EQ(x.lineNumber, ++sourceLines);
            inCode = x.entry != nullptr;
            expectedAddress = x.address;
        } else if (x.kind == dbg::lkInstruction) {
            ASSERT_TRUE(inCode) << i;
            // A line's further records may start elsewhere (a loop condition).
            if (x.address != expectedAddress) {
                EXPECT_GE(d.FindLineIndex(x.address), 0);
            }
            expectedAddress = x.address + x.instructionLength;
        }
    }
    EXPECT_EQ(sourceLines, uint32_t(count));
    for (int line : {8, 17, 49, 68}) {
        ASSERT_TRUE(d.LocateAddress(AddressOfLine(line), dbg::vmSourceWithPcode, &r));
        const dbg::ListingRecord& shown = records.at(size_t(r.displayLine - 1));
        EXPECT_TRUE(shown.kind == dbg::lkInstruction || shown.kind == dbg::lkLabel) << line;
        EXPECT_EQ(shown.address, AddressOfLine(line)) << line;
    }
}

TEST_F(ArraysDebugging, SourceFilesAreCheckedByTheirTimes) {
    EXPECT_NO_THROW(d.CheckSourceFiles());
    const std::string path = (folder->path / "arrays.bas").string();
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    const timespec changed[2] = {before.st_atim, {before.st_mtim.tv_sec + 10, before.st_mtim.tv_nsec}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), changed, 0), 0);
    int code = 0;
    try {
        d.CheckSourceFiles();
    } catch (const cardcomm::FileException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, cardcomm::feOutOfDate);
    const timespec back[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), back, 0), 0);
    EXPECT_NO_THROW(d.CheckSourceFiles());
}

// The debugger's disassembly of every instruction equals the compiler's listing of it: the
// bytes, the mnemonic with its operand, and the labels above it.
TEST_F(ArraysDebugging, DisassemblyEqualsTheCompilersListing) {
    const std::string listing = ReadText(folder->path / "arrays.LST");
    const platform::Regex instruction(R"(^\s+PCODE\s+([0-9A-F]{4}):\s+((?:[0-9A-F]{2}(?:[0-9A-F]{2})? )+)\s*(.*?)\s*$)");
    const platform::Regex label(R"(^([$A-Za-z_][$\w]*):\s*$)");
    const platform::Regex otherRegion(R"(^\s+[A-Z]+\s+[0-9A-F]{4}:.*$)");
    std::istringstream lines(listing);
    std::vector<std::string> labels;
    int compared = 0, withOperandNames = 0;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (platform::RegexMatch(line, m, label)) {
            labels.push_back(m[1]);
            continue;
        }
        if (!platform::RegexMatch(line, m, instruction)) {
            // Labels of the data regions are not the code's.
            if (platform::RegexMatch(line, otherRegion)) labels.clear();
            continue;
        }
        const uint32_t address = uint32_t(std::stoul(m[1], nullptr, 16));
        std::string listedBytes = m[2];
        listedBytes.erase(std::remove(listedBytes.begin(), listedBytes.end(), ' '), listedBytes.end());
        dbg::ListingRecord record;
        record.kind = dbg::lkInstruction;
        record.address = address;
        std::string bytes, text;
        d.Disassemble(record, bytes, text);
        bytes.erase(std::remove(bytes.begin(), bytes.end(), ' '), bytes.end());
        EXPECT_EQ(bytes, listedBytes.substr(0, std::min<size_t>(listedBytes.size(), 6))) << line;
        EXPECT_EQ(d.InstructionLength(address) * 2u, listedBytes.size()) << line;
        EXPECT_EQ(text, std::string(m[3])) << line;
        if (std::string(m[3]).find('(') != std::string::npos || std::string(m[3]).find('$') != std::string::npos)
            ++withOperandNames;
        std::vector<std::string> found;
        int index = 0;
        if (d.FindLabel(address, index)) do {
                dbg::ListingRecord r;
                r.kind = dbg::lkLabel;
                r.labelIndex = uint32_t(index);
                std::string name;
                d.LineText(r, name);
                found.push_back(name);
            } while (d.NextLabel(address, index));
        EXPECT_EQ(found, labels) << line;
        EXPECT_EQ(d.DisplayLineCount(address), int(labels.size()) + (d.InstructionLength(address) + 2) / 3);
        labels.clear();
        ++compared;
    }
    EXPECT_GT(compared, 100);
    EXPECT_GT(withOperandNames, 20);
}

// A program that never ends, run by the program thread.
class LoopingProgram : public ::testing::Test, public dbg::ProgramThreadListener {
protected:
    static void SetUpTestSuite() {
        machine::RegisterFileCalls();
        machine::RegisterTerminalCalls();
        machine::RegisterMiscMathLibraries();
        folder = new testsupport::TempFolder("dbgloop");
        compileError = new std::string(Compile(folder->path, "loop", "Option Implicit\nDo\n    i& = i& + 1\nLoop\n"));
    }
    static void TearDownTestSuite() {
        delete folder;
        delete compileError;
    }
    void SetUp() override {
        ASSERT_EQ(*compileError, "");
        d.LoadTerminalDebugFile((folder->path / "loop.DBG").string());
        d.Machine().console = &console;
        d.Machine().Reset(false);
        d.Machine().SetProgramArguments(std::vector<std::string>{});
        thread.SetListener(this);
    }
    void TearDown() override { dbg::StopProgramThread(thread, d); }

    void UpdateForm() override {
        std::lock_guard lock(mutex);
        ++updates;
        changed.notify_all();
    }
    // Waits (at most a minute) until the program thread has told the windows `count` times.
    bool WaitForUpdates(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] { return updates >= count; });
    }

    static testsupport::TempFolder* folder;
    static std::string* compileError;
    testsupport::TestConsole console;
    TerminalDebugger d;
    dbg::TerminalProgramThread thread{d};
    std::mutex mutex;
    std::condition_variable changed;
    int updates = 0;
};

testsupport::TempFolder* LoopingProgram::folder = nullptr;
std::string* LoopingProgram::compileError = nullptr;

TEST_F(LoopingProgram, PauseReachesALoopingProgramAndRunGoesOn) {
    dbg::StartProgramThread(thread, d);
    // A request given at once after the start is not lost.
    d.Run();
    d.Pause();
    ASSERT_TRUE(WaitForUpdates(1));
    EXPECT_EQ(d.State().load(), dbg::psPaused);
    EXPECT_EQ(d.LastStop(), dbg::StopReason::Paused);
    EXPECT_FALSE(d.Request().pause.load());
    EXPECT_GE(d.GetPC(), d.LowestCodeAddress());
    EXPECT_LT(d.GetPC(), d.HighestCodeAddress());
    d.Run();
    d.Pause();
    ASSERT_TRUE(WaitForUpdates(2));
    EXPECT_EQ(d.State().load(), dbg::psPaused);
    dbg::StopProgramThread(thread, d);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(d.State().load(), dbg::psIdle);
    EXPECT_FALSE(thread.Failure());
}

TEST_F(LoopingProgram, StopReachesARunningProgram) {
    dbg::StartProgramThread(thread, d);
    d.Run();
    dbg::StopProgramThread(thread, d);
    EXPECT_FALSE(thread.Running());
    EXPECT_EQ(d.State().load(), dbg::psIdle);
    // Without a thread nothing changes.
    d.State().store(dbg::psLoaded);
    dbg::StopProgramThread(thread, d);
    EXPECT_EQ(d.State().load(), dbg::psLoaded);
}

}  // namespace
