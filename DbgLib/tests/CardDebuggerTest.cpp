// The card debugger on a card program compiled by drevlin for the simulated Ambrel card (image B),
// the Lumet card and the Sorvik card of the kit's own configuration (image T on the Theseus Gold
// 48, drevlin -CF):
// the card thread runs the chip, each P-code fetch asks the stop rules, and the test plays the
// windows (requests after each stop) and the terminal (a command sent on a thread of its own).
// Where the stops fall follows from the source and the debug file's line records.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "DbgLib/CardDebugger.h"
#include "cardsim/Chip8051.h"
#include "DbgLib/TerminalDebugger.h"
#include "DbgLib/Values.h"
#include "errors/Errors.h"
#include "cardsim/SimulatorReader.h"
#include "machine/DebugFileReader.h"
#include "DbgLib/tests/DebugTestSupport.h"
#include "testsupport/ScriptedCardReader.h"
#include "testsupport/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Grow n, r: r starts at 1 and has 1, 2, ..., n added (lines 7 to 10), each through the function
// Sum2 (line 2); for n = 3 it ends at 7.
const char* const kSource = "Function Sum2(a As Integer, b As Integer) As Integer\n"
                            "    Sum2 = a + b\n"
                            "End Function\n"
                            "\n"
                            "Command &H80 &H06 Grow(n As Integer, r As Integer)\n"
                            "    Private i As Integer\n"
                            "    r = 1\n"
                            "    For i = 1 To n\n"
                            "        r = Sum2(r, i)\n"
                            "    Next\n"
                            "End Command\n";
const Bytes kGrowThree = {0x80, 0x06, 0, 0, 4, 0, 3, 0, 0, 4};
const Bytes kAnswer = {0, 3, 0, 7, 0x90, 0x00};

// One inserted card with its debugger, and the terminal that sends one command to it.
class CardSession : public dbg::ProgramThreadListener {
public:
    explicit CardSession(const std::string& debugFile) : d(dbg::CardDebugger::Create(debugFile)), reader(2) {
        reader.terminalHandOver = &terminal;
        reader.card = &d->Card();
        // Stops are held as long as the test needs; the terminal waits for them.
        reader.responseTimeout = 300000;
        d->Card().chip->readerInterface = &reader;
        d->SetListener(this);
        d->AttachToChip();
        terminalThread = std::thread([this] {
            try {
                reader.ResetCard();
                testsupport::PlainEncryptionParameters plain;
                Bytes buffer = kGrowThree;
                buffer.resize(600);
                uint16_t length = uint16_t(kGrowThree.size());
                reader.SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
                buffer.resize(length);
                answer = buffer;
            } catch (const cardcomm::CommsException& e) {
                answer = {uint8_t(e.status >> 8), uint8_t(e.status)};
            }
            std::lock_guard lock(mutex);
            done = true;
            changed.notify_all();
        });
    }
    ~CardSession() override {
        d->Stop();
        terminalThread.join();
        reader.ResetCard();  // ends the card thread before the card goes
    }

    void UpdateForm() override {
        std::lock_guard lock(mutex);
        ++stops;
        changed.notify_all();
    }
    // Waits for the next stop (true) or the end of the command (false); a minute at most.
    bool NextStop() {
        std::unique_lock lock(mutex);
        const bool ok = changed.wait_for(lock, std::chrono::seconds(60), [&] { return stops > taken || done; });
        EXPECT_TRUE(ok) << "no stop and no answer";
        if (stops > taken) {
            ++taken;
            return true;
        }
        return false;
    }

    std::unique_ptr<dbg::CardDebugger> d;
    platform::ThreadHandler terminal;
    cardsim::SimulatorReader reader;
    std::thread terminalThread;
    std::mutex mutex;
    std::condition_variable changed;
    int stops = 0, taken = 0;
    bool done = false;
    Bytes answer;
};

// The editions: compile option (a configuration file's name under the build's bin folder for
// -CF), card kind, folder name.
struct Edition {
    const char* option;
    int32_t kind;
    const char* name;
    const char* configuration = nullptr;

    std::string CompileOption() const {
        if (configuration == nullptr) return option;
        return std::string(option) + testsupport::ShellQuote(std::string(VQ_BINARY_DIR) + "/bin/" + configuration);
    }
};
const Edition kAmbrelImageB{"-C3.3", 3, "ambrel"};
const Edition kLumet{"-C1.1", 1, "lumet"};
const Edition kSorvikImageT{"-CF", 3, "sorvik", "Sor/VQ312.VQF"};
const Edition kSorvikImageP{"-CF", 3, "sorvikp5", "Sor/VQ313.VQF"};
const Edition kEditions[] = {kAmbrelImageB, kLumet, kSorvikImageT, kSorvikImageP};

class CardDebugging : public ::testing::TestWithParam<Edition>, public dbgtest::LineRecords {
protected:
    static void SetUpTestSuite() {
        folder = new testsupport::TempFolder("dbgcard");
        compileErrors = new std::string;
        for (const Edition& e : kEditions) {
            std::filesystem::create_directory(folder->path / e.name);
            std::ofstream(folder->path / e.name / "prog.bas", std::ios::binary) << kSource;
            *compileErrors += dbgtest::Compile(folder->path / e.name, e.CompileOption() + " -OD -OI prog.bas");
        }
    }
    static void TearDownTestSuite() {
        delete folder;
        delete compileErrors;
    }
    void SetUp() override {
        ASSERT_EQ(*compileErrors, "");
        path = (folder->path / GetParam().name / "prog.DBG").string();
        file = machine::DebugFile::Read(path);
    }

    static testsupport::TempFolder* folder;
    static std::string* compileErrors;
    std::string path;
};

testsupport::TempFolder* CardDebugging::folder = nullptr;
std::string* CardDebugging::compileErrors = nullptr;

TEST_P(CardDebugging, TheFactoryBuildsTheEditionOfTheFile) {
    auto d = dbg::CardDebugger::Create(path);
    EXPECT_TRUE(d->IsCardProgram());
    EXPECT_EQ(d->VmType(), GetParam().kind);
    EXPECT_EQ(d->State().load(), dbg::psStopRequested);
    EXPECT_EQ(d->Lines().size(), file.lines.size());
    EXPECT_FALSE(d->UsesLongFrames());
    int code = 0;
    try {
        dbg::CardDebugger::Create((folder->path / "missing.DBG").string());
    } catch (const cardcomm::FileException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, cardcomm::feFileNotFound);
    // A program image without debug data, and a card program for the terminal debugger.
    code = 0;
    try {
        dbg::CardDebugger::Create((folder->path / GetParam().name / "prog.IMG").string());
    } catch (const cardcomm::FileException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, cardcomm::feNotDebugFile);
    code = 0;
    try {
        dbg::TerminalDebugger terminal;
        terminal.LoadTerminalDebugFile(path);
    } catch (const cardcomm::FileException& e) {
        code = e.code;
    }
    EXPECT_EQ(code, cardcomm::feMachineType);
}

// A card configuration file names no program; the debugger does not open one yet.
TEST(CardDebuggerFactory, ACardConfigurationFileIsNotImplemented) {
    const std::string configuration = std::string(VQ_BINARY_DIR) + "/bin/Sor/VQ312.VQF";
    try {
        dbg::CardDebugger::Create(configuration);
        ADD_FAILURE() << "opened";
    } catch (const cardcomm::FatalError& e) {
        EXPECT_NE(std::string(e.text).find("not implemented"), std::string::npos) << e.text;
    }
}

// The program starts stopped at its first instruction; step by instruction gives every P-code
// instruction the card runs, and step by line stops exactly where those reach another line
// record.
TEST_P(CardDebugging, StepIntoByLineStopsWhereTheLineRecordsChange) {
    std::vector<uint32_t> pcs;
    {
        CardSession s(path);
        while (s.NextStop()) {
            pcs.push_back(s.d->GetPC());
            ASSERT_LT(pcs.size(), 5000u);
            s.d->StepInto(dbg::vmPcodeOnly);
        }
        EXPECT_EQ(s.answer, kAnswer);
    }
    ASSERT_GT(pcs.size(), 20u);
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < pcs.size();) {
        expected.push_back(pcs[i]);
        const auto key = LineOf(pcs[i]);
        size_t j = i + 1;
        if (key.first >= 0)
            while (j < pcs.size() && LineOf(pcs[j]) == key) ++j;
        i = j;
    }
    std::vector<uint32_t> stepped;
    {
        CardSession s(path);
        while (s.NextStop()) {
            stepped.push_back(s.d->GetPC());
            ASSERT_LE(stepped.size(), expected.size());
            s.d->StepInto(dbg::vmSource);
        }
        EXPECT_EQ(s.answer, kAnswer);
    }
    EXPECT_EQ(stepped, expected);
    // The command's lines in the order the loop runs them, Sum2's line 2 once per round.
    std::vector<int> lines;
    for (uint32_t pc : stepped)
        if (SourceLine(pc) >= 0 && (lines.empty() || lines.back() != SourceLine(pc))) lines.push_back(SourceLine(pc));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 2), 3);
    // The card's start-up code may come first (Lumet's lies under the command's last line).
    const auto start = std::find(lines.begin(), lines.end(), 5);
    ASSERT_LE(start + 3, lines.end());
    EXPECT_EQ(std::vector<int>(start, start + 3), (std::vector<int>{5, 7, 8}));
    EXPECT_EQ(lines.back(), 11);
}

TEST_P(CardDebugging, BreakAtALineStepOverAndStepOut) {
    CardSession s(path);
    ASSERT_TRUE(s.NextStop());
    dbg::CardDebugger& d = *s.d;
    // Break at the call line: once per round.
    d.SetBreakpoint(AddressOfLine(9));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(d.LastStop(), dbg::StopReason::Breakpoint);
    EXPECT_EQ(d.GetPC(), AddressOfLine(9));
    EXPECT_TRUE(d.CallStackAvailable());
    // Step over the call: the next stop is a line of the command, never Sum2's.
    d.StepOver(dbg::vmSource);
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(d.LastStop(), dbg::StopReason::Stepped);
    const int after = SourceLine(d.GetPC());
    EXPECT_TRUE(after == 8 || after == 10) << after;
    // Into Sum2 at its line, then out again: back in line 9 behind the call.
    d.ClearBreakpoint(AddressOfLine(9));
    d.SetBreakpoint(AddressOfLine(2));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(d.GetPC(), AddressOfLine(2));
    d.ClearBreakpoint(AddressOfLine(2));
    d.StepOutOf();
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(SourceLine(d.GetPC()), 9);
    // Run to a line: the loop's Next.
    d.Request().runToTarget = int32_t(AddressOfLine(10));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(d.GetPC(), AddressOfLine(10));
    d.Run();
    EXPECT_FALSE(s.NextStop());
    EXPECT_EQ(s.answer, kAnswer);
}

// The evaluator on the stopped card: in the first round of the loop n is 3 (the command's data),
// r is 1 and i is 1; inside Sum2 a is r and b is i, and the command's variables are found
// through the call-frame walk.
TEST_P(CardDebugging, ExpressionsOverTheStoppedCard) {
    CardSession s(path);
    ASSERT_TRUE(s.NextStop());
    dbg::CardDebugger& d = *s.d;
    auto show = [&](const std::string& expression) {
        try {
            const char* position = expression.c_str();
            std::string output;
            d.Evaluate(position, output);
            return output;
        } catch (const dbg::UserException& e) {
            return std::string("error: ") + e.text;
        }
    };
    d.SetBreakpoint(AddressOfLine(9));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    ASSERT_EQ(d.GetPC(), AddressOfLine(9));
    EXPECT_EQ(show("n"), "3");
    EXPECT_EQ(show("r"), "1");
    EXPECT_EQ(show("i"), "1");
    EXPECT_EQ(show("n * 10 + i,X"), "&H1F");
    EXPECT_EQ(show("LEN(STRING$(200, 65) + STRING$(200, 66))"), "254");  // one-byte lengths
    d.ClearBreakpoint(AddressOfLine(9));
    d.SetBreakpoint(AddressOfLine(2));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    ASSERT_EQ(d.GetPC(), AddressOfLine(2));
    EXPECT_EQ(show("a"), "1");
    EXPECT_EQ(show("b"), "1");
    EXPECT_EQ(show("a + b"), "2");
    EXPECT_EQ(show("n"), "3");
    d.ClearBreakpoint(AddressOfLine(2));
    d.Run();
    EXPECT_FALSE(s.NextStop());
    EXPECT_EQ(s.answer, kAnswer);
}

INSTANTIATE_TEST_SUITE_P(Editions, CardDebugging, ::testing::ValuesIn(kEditions),
                         [](const auto& info) { return std::string(info.param.name); });

// The free-memory figures of the Sorvik cards on images T and P, which keep image B's data area at the
// EEPROM start 0x8020: the RAM heap's start byte at +0x1F and end byte at +0x151 (0: 256), in
// the internal RAM; the EEPROM heap's start word at +0x18, ended by an empty header and 0xFF on
// the last EEPROM byte, 0xBFFE. The program takes nothing from either heap, so each is one free
// block behind its header.
using SorvikCardDebugging = CardDebugging;

TEST_P(SorvikCardDebugging, FreeMemoryOfTheHeapsAndOfBrokenChains) {
    CardSession s(path);
    ASSERT_TRUE(s.NextStop());
    dbg::CardDebugger& d = *s.d;
    d.SetBreakpoint(AddressOfLine(9));
    d.Run();
    ASSERT_TRUE(s.NextStop());
    EXPECT_EQ(d.EepromBlockHeaderSize(), 2);
    const uint8_t* memory = d.Card().memory;
    const uint32_t ramStart = memory[0x803F];
    const uint32_t ramEnd = memory[0x8171] ? memory[0x8171] : 256;
    const uint32_t eepromStart = uint32_t(memory[0x8038]) << 8 | memory[0x8039];
    EXPECT_LT(ramStart, ramEnd);
    EXPECT_LT(eepromStart, 0xBFFEu);
    dbg::FreeMemoryRecord r;
    d.FreeMemoryInfo(r);
    EXPECT_EQ(r.application.status, dbg::HeapUsage::NoHeap);
    EXPECT_EQ(r.ram.status, dbg::HeapUsage::Valid);
    EXPECT_EQ(r.ram.size, ramEnd - ramStart);
    EXPECT_EQ(r.ram.free, ramEnd - ramStart - 1);
    EXPECT_EQ(r.ram.largest, r.ram.free);
    EXPECT_EQ(r.eeprom.status, dbg::HeapUsage::Valid);
    EXPECT_EQ(r.eeprom.size, 0xBFFE - eepromStart + 1);
    EXPECT_EQ(r.eeprom.free, r.eeprom.size - 5);
    EXPECT_EQ(r.eeprom.largest, r.eeprom.free);
    // A used RAM block that jumps over the RAM heap's end, and an EEPROM block that jumps over the EEPROM end.
    uint8_t* ram = dynamic_cast<cardsim::_8051Chip&>(d.Card().Chip()).internalRam;
    const uint8_t ramHeader = ram[ramStart];
    uint8_t* eepromHeader = d.Card().memory + eepromStart;
    const uint8_t savedHeader[2] = {eepromHeader[0], eepromHeader[1]};
    ram[ramStart] = 0x7F;
    eepromHeader[0] = 0x3F;
    eepromHeader[1] = 0xFF;
    d.FreeMemoryInfo(r);
    EXPECT_EQ(r.ram.status, dbg::HeapUsage::BrokenChain);
    EXPECT_EQ(r.ram.size, ramEnd - ramStart);
    EXPECT_EQ(r.eeprom.status, dbg::HeapUsage::BrokenChain);
    ram[ramStart] = ramHeader;
    std::copy(savedHeader, savedHeader + 2, eepromHeader);
    d.ClearBreakpoint(AddressOfLine(9));
    d.Run();
    EXPECT_FALSE(s.NextStop());
    EXPECT_EQ(s.answer, kAnswer);
}

INSTANTIATE_TEST_SUITE_P(Sorvik, SorvikCardDebugging, ::testing::Values(kSorvikImageT, kSorvikImageP),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
