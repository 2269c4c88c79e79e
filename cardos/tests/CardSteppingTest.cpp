// Stepping a card command as the card debugger does: the chip is stopped at the fetch address
// before every P-code instruction, where the P-code PC, SP and FP registers (RAM 0x5D-0x60) must
// describe the instruction about to run. The command is hand-assembled: a counted loop that calls
// a function three times; the expected register values follow from its code and the card frame
// (CALL pushes the return address, ENTER the caller's FP byte and the frame-end byte).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <sstream>
#include <vector>

#include "AvrProgramCard.h"
#include "CompiledCard.h"
#include "cardsim/SelvandorMachine.h"
#include "cardsim/SimulatorReader.h"
#include "machine/EngineListener.h"
#include "platform/ThreadHandler.h"
#include "platform/Regex.h"
#include "testsupport/ScriptedCardReader.h"
#include "ProgramCard.h"
#include "cardos/CardOsLayout.h"
#include "machine/DebugFileReader.h"
#include "testsupport/CompileAndRun.h"
#include "testsupport/Process.h"
#include "testsupport/TempFolder.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

struct Registers {
    uint16_t pc;
    uint8_t sp, fp;
    bool operator==(const Registers&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Registers& r)
{
    return out << std::hex << "{PC " << r.pc << ", SP " << int(r.sp) << ", FP " << int(r.fp) << "}";
}

// The hand-assembled loop and the registers expected at each fetch.
CardProgram SteppingProgram(std::vector<Registers>& expected)
{
    // i := 0; Do: i := Incr(i); Loop While i < 3. Incr(x) increments its argument in place.
    CardProgram p;
    p.commands.push_back({0x80, 0x01, 0, "cmd"});
    p.Label("cmd")
        .Op(Opcode::ENTER, {2})          // +0
        .Op(Opcode::PUCWB, {0})          // +2
        .Op(Opcode::POFWB, {0})          // +4
        .Label("loop")
        .Op(Opcode::PUFWB, {0})          // +6
        .To(Opcode::CALL, "incr")        // +8
        .Op(Opcode::POFWB, {0})          // +11
        .Op(Opcode::PUFWB, {0})          // +13
        .Op(Opcode::PUCWB, {3})          // +15
        .To(Opcode::JLTWB, "loop")       // +17
        .Op(Opcode::EXIT);               // +19
    p.Label("incr")
        .Op(Opcode::ENTER, {0})          // +0
        .Op(Opcode::PUFWB, {0xFA})       // +2: the argument at FP - 6
        .Op(Opcode::INCW)                // +4
        .Op(Opcode::POFWB, {0xFA})       // +5
        .Op(Opcode::LEAVE);              // +7

    const uint16_t cmd = p.Address("cmd"), incr = p.Address("incr");
    // The command starts right on its empty parameter area (SP 0x70) with FP 0; ENTER 2 pushes
    // the caller's FP and the frame end at 0x70-0x71 and makes FP 0x72 with the locals at
    // 0x72-0x73.
    expected = {
        {cmd, 0x70, 0}, {uint16_t(cmd + 2), 0x74, 0x72}, {uint16_t(cmd + 4), 0x76, 0x72}};
    for (int i = 0; i < 3; ++i) {
        const std::vector<Registers> round = {
            {uint16_t(cmd + 6), 0x74, 0x72},   {uint16_t(cmd + 8), 0x76, 0x72},
            {incr, 0x78, 0x72},                {uint16_t(incr + 2), 0x7A, 0x7A},
            {uint16_t(incr + 4), 0x7C, 0x7A},  {uint16_t(incr + 5), 0x7C, 0x7A},
            {uint16_t(incr + 7), 0x7A, 0x7A},  {uint16_t(cmd + 11), 0x76, 0x72},
            {uint16_t(cmd + 13), 0x74, 0x72},  {uint16_t(cmd + 15), 0x76, 0x72},
            {uint16_t(cmd + 17), 0x78, 0x72}};
        expected.insert(expected.end(), round.begin(), round.end());
    }
    expected.push_back({uint16_t(cmd + 19), 0x74, 0x72});

    return p;
}

TEST(CardStepping, RegistersFollowTheCodeAtTheFetchAddress)
{
    std::vector<Registers> expected;
    const CardProgram p = SteppingProgram(expected);
    // Image B on its SLE44C80S, image T on the Theseus Gold 48 and image P on the P5CC072 (their
    // own fetch addresses, the same P-code registers).
    for (const auto& [variant, fetch] :
         {std::pair<uint8_t, uint32_t>{3, CARDOS_B_FETCH}, std::pair<uint8_t, uint32_t>{kImageT, CARDOS_T_FETCH},
          std::pair<uint8_t, uint32_t>{kImageP, CARDOS_P_CODE_BANK + CARDOS_P_FETCH}}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        Card card(p.Eeprom(), variant);
        std::vector<Registers> seen;
        card.beforeStep = [&, fetch = fetch](cardsim::_8051Chip& chip) {
            if (chip.pc != fetch)
                return;
            const uint8_t* ram = chip.internalRam;
            seen.push_back({uint16_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1]),
                            ram[CARDOS_B_REG_SP], ram[CARDOS_B_REG_FP]});
        };
        const auto a = card.Session({{0x80, 0x01, 0, 0}});
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0].sw, 0x9000);
        EXPECT_EQ(seen, expected);
    }
}

// One instruction of a compiled listing: its address and opcode byte.
struct Listed {
    uint16_t address;
    uint8_t opcode, operand;  // the first operand byte, 0 without one
};

// The P-code instructions of each procedure of a drevlin listing (-OL), in listing order: a line
// "Name:" at the left margin opens a procedure, "        PCODE       8183:  46 00    ENTER 00" is
// one of its instructions.
std::map<std::string, std::vector<Listed>> ReadListing(const std::string& path)
{
    std::ifstream in(path);
    std::map<std::string, std::vector<Listed>> procedures;
    const platform::Regex label(R"(^([A-Za-z]\w*):$)");
    const platform::Regex code(R"(^        PCODE\s+([0-9A-F]{4}):  ([0-9A-F]{2})(?: ([0-9A-F]{2}))?)");
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
        if (platform::RegexMatch(line, m, label))
            current = m[1];
        else if (platform::RegexSearch(line, m, code) && !current.empty())
            procedures[current].push_back(
                {uint16_t(std::stoi(m[1], nullptr, 16)), uint8_t(std::stoi(m[2], nullptr, 16)),
                 uint8_t(m[3].matched ? std::stoi(m[3], nullptr, 16) : 0)});
    }
    return procedures;
}

// The command of the compiled stepping tests: a loop that calls a function three times.
const char* const kTwiceSource = "Function Twice(x As Integer) As Integer\n"
                                 "    Twice = x + x\n"
                                 "End Function\n"
                                 "\n"
                                 "Command &H80 &H02 Run(n As Integer, r As Integer)\n"
                                 "    Private i As Integer\n"
                                 "    r = 1\n"
                                 "    For i = 1 To n\n"
                                 "        r = Twice(r)\n"
                                 "    Next\n"
                                 "End Command\n";
// Run 3, r: r doubles three times from 1.
const Bytes kRunThree = {0x80, 0x02, 0, 0, 4, 0, 3, 0, 0, 4};

// The registers at the fetch address while Run 3 runs, from its listing (prog.LST in the
// folder): the PC register visits the listing's addresses in the order of the loop and the call,
// and SP and FP follow the frame rules (the command starts on its 4 parameter bytes with FP 0;
// ENTER n pushes the caller's FP and the frame end and makes FP = SP + 2, then n bytes of locals;
// CALL pushes the 2-byte return address; LEAVE goes back to the caller's SP and FP; ADDSP moves SP
// by its operand) and, for every other instruction, the stack change of the instruction table.
// `start` receives the address of Run's first instruction.
std::vector<Registers> ExpectedTwiceTrace(const testsupport::TempFolder& folder, uint16_t& start)
{
    auto listing = ReadListing((folder.path / "prog.LST").string());
    const std::vector<Listed>& run = listing["Run"];
    const std::vector<Listed>& twice = listing["Twice"];
    // The shape the trace below is written for: Run's jump to the loop test, its call, its
    // backward jump and its end; Twice's ENTER and LEAVE.
    using pcode::Op;
    EXPECT_EQ(run.size(), 20u);
    EXPECT_EQ(twice.size(), 6u);
    if (run.size() != 20 || twice.size() != 6)
        return {};
    EXPECT_EQ(run[0].opcode, Op(Opcode::ENTER));
    EXPECT_EQ(run[7].opcode, Op(Opcode::JUMPB));
    EXPECT_EQ(run[10].opcode, Op(Opcode::CALL));
    EXPECT_EQ(run[18].opcode, Op(Opcode::JLEWB));
    EXPECT_EQ(run[19].opcode, Op(Opcode::EXIT));
    EXPECT_EQ(twice[0].opcode, Op(Opcode::ENTER));
    EXPECT_EQ(twice[5].opcode, Op(Opcode::LEAVE));
    start = run[0].address;

    // Run: set-up, the jump to the loop test, then three rounds of the body with the call, the
    // loop test after each, and EXIT once the counter passes n = 3.
    std::vector<const Listed*> trace;
    auto add = [&](const std::vector<Listed>& code, size_t from, size_t to) {
        for (size_t k = from; k <= to; ++k)
            trace.push_back(&code[k]);
    };
    add(run, 0, 7);
    add(run, 16, 18);
    for (int round = 0; round < 3; ++round) {
        add(run, 8, 10);
        add(twice, 0, 5);
        add(run, 11, 18);
    }
    add(run, 19, 19);

    // SP and FP before each instruction, by the frame rules and the instruction table.
    const pcode::InstructionSet set;
    std::vector<Registers> expected;
    uint8_t sp = 0x74, fp = 0;
    std::vector<std::pair<uint8_t, uint8_t>> callers;  // SP before CALL, FP
    for (const Listed* l : trace) {
        expected.push_back({l->address, sp, fp});
        if (l->opcode == Op(Opcode::CALL)) {
            callers.push_back({sp, fp});
            sp += 2;
        } else if (l->opcode == Op(Opcode::ENTER)) {
            fp = uint8_t(sp + 2);
            sp = uint8_t(fp + l->operand);
        } else if (l->opcode == Op(Opcode::LEAVE)) {
            std::tie(sp, fp) = callers.back();
            callers.pop_back();
        } else if (l->opcode == Op(Opcode::ADDSP)) {
            sp = uint8_t(sp + int8_t(l->operand));  // room for the function result
        } else {
            sp = uint8_t(sp + set.StackChange(l->opcode));
        }
    }
    return expected;
}

// The Twice command compiled by drevlin with `options`, Run 3 stepped at the fetch address of the
// chip model: `watch` makes the card report its registers at each fetch, which from Run's first
// instruction on (the RAM start-up code runs first) follow the listing's trace.
template <class CardT, class... CardArgs>
void StepCompiledListing(const std::string& options,
                         const std::function<void(CardT&, std::function<void(const Registers&)>)>& watch,
                         CardArgs... cardArgs)
{
    testsupport::TempFolder folder("card-stepping");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, kTwiceSource, options, output)) << output;
    uint16_t start = 0;
    const std::vector<Registers> expected = ExpectedTwiceTrace(folder, start);
    ASSERT_FALSE(expected.empty());

    CardT card(EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())), cardArgs...);
    std::vector<Registers> seen;
    bool inRun = false;
    watch(card, [&](const Registers& r) {
        inRun = inRun || r.pc == start;
        if (inRun)
            seen.push_back(r);
    });
    const auto a = card.Session({kRunThree});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(a[0].data, Bytes({0, 3, 0, 8}));
    EXPECT_EQ(seen, expected);
}

// A command compiled by drevlin, stepped at the fetch address of the chip model: image B
// (-C3.3), image T and image P (-CF with the kit's configurations).
TEST(CardStepping, RegistersFollowACompiledListing)
{
    for (const auto& [variant, fetch] :
         {std::pair<uint8_t, uint32_t>{3, CARDOS_B_FETCH}, std::pair<uint8_t, uint32_t>{kImageT, CARDOS_T_FETCH},
          std::pair<uint8_t, uint32_t>{kImageP, CARDOS_P_CODE_BANK + CARDOS_P_FETCH}}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        StepCompiledListing<Card>(
            ModelOption(variant) + " -OL -OD",
            [fetch = fetch](Card& card, std::function<void(const Registers&)> record) {
                card.beforeStep = [record, fetch](cardsim::_8051Chip& chip) {
                    if (chip.pc != fetch)
                        return;
                    const uint8_t* ram = chip.internalRam;
                    record({uint16_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1]), ram[CARDOS_B_REG_SP],
                            ram[CARDOS_B_REG_FP]});
                };
            },
            variant);
    }
}

// The same two traces on our AT90SC3232C card operating system, stopped at the fetch address of
// its configuration's code table, with its P-code registers (PC little-endian) at the same RAM
// addresses of the card program.
TEST(AvrCardStepping, RegistersFollowTheCodeAtTheFetchAddress)
{
    std::vector<Registers> expected;
    AvrProgramCard card(SteppingProgram(expected));
    std::vector<Registers> seen;
    card.beforeStep = [&, fetch = card.FetchAddress()](cardsim::AtmelChip& chip) {
        if (chip.pc == fetch)
            seen.push_back({card.Pc(), card.Sp(), card.Fp()});
    };
    const auto a = card.Session({{0x80, 0x01, 0, 0}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(seen, expected);
}

TEST(AvrCardStepping, RegistersFollowACompiledListing)
{
    StepCompiledListing<AvrProgramCard>(
        std::string("-CF") + CARDOS_AVR_CONFIGURATION + " -OL -OD",
        [](AvrProgramCard& card, std::function<void(const Registers&)> record) {
            card.beforeStep = [&card, record, fetch = card.FetchAddress()](cardsim::AtmelChip& chip) {
                if (chip.pc == fetch)
                    record({card.Pc(), card.Sp(), card.Fp()});
            };
        });
}

// ---- The simulated Ambrel card of the simulator, stopped through its chip's trap --------------

// Records each stop of the card thread with the P-code registers read through the card's
// register view; `onStop` may act on the stopped card (on the card thread).
struct CardStops : machine::EngineListener {
    explicit CardStops(cardsim::SelvandorMachine& card) : card(card) {}
    void Stopped(cardcomm::ExecutionState reason, uint32_t address) override
    {
        const auto view = card.PcodeRegisters();
        stops.push_back({reason, address,
                         Registers{uint16_t(view.at(0).value), uint8_t(view.at(1).value),
                                   uint8_t(view.at(2).value)}});
        names = {view.at(0).name, view.at(1).name, view.at(2).name};
        if (onStop)
            onStop(stops.back().registers);
    }
    struct Stop {
        cardcomm::ExecutionState reason;
        uint32_t address;
        Registers registers;
    };
    cardsim::SelvandorMachine& card;
    std::vector<Stop> stops;
    std::vector<std::string> names;
    std::function<void(const Registers&)> onStop;
};

// A compiled program on image B of the simulator's card (minor version 3), reached through the
// simulator's reader; the card thread runs the chip's run loop.
class TrappedCard : public ::testing::Test {
protected:
    void Compile(const std::string& source)
    {
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder, source, "-C3.3 -OL -OD", output)) << output;
        card = cardsim::CreateSelvandorMachine((folder.path / "prog.DBG").string());
        ASSERT_EQ(card->fetchAddress, uint32_t(CARDOS_B_FETCH));
        reader = std::make_unique<cardsim::SimulatorReader>(2);
        reader->terminalHandOver = &terminal;
        reader->card = card.get();
        card->chip->readerInterface = reader.get();
        stops = std::make_unique<CardStops>(*card);
        card->chip->listener = stops.get();
        card->chip->stopAddress = card->fetchAddress;
    }
    void TearDown() override { reader.reset(); }  // ends the card thread before the card goes

    Bytes Send(const Bytes& command)
    {
        testsupport::PlainEncryptionParameters plain;
        Bytes buffer = command;
        buffer.resize(600);
        uint16_t length = uint16_t(command.size());
        reader->SendCommand(plain, buffer.data(), length, uint16_t(buffer.size()));
        buffer.resize(length);
        return buffer;
    }

    testsupport::TempFolder folder{"card-trap"};
    platform::ThreadHandler terminal;
    std::unique_ptr<cardsim::SelvandorMachine> card;
    std::unique_ptr<cardsim::SimulatorReader> reader;
    std::unique_ptr<CardStops> stops;
};

// Stops at every P-code fetch.
struct EveryFetch : machine::TrapHook {
    cardcomm::ExecutionState Check(uint32_t, cardcomm::ExecutionState) override
    {
        return cardcomm::esStepped;
    }
};

TEST_F(TrappedCard, StepsFromFetchToFetchWithTheRegisterView)
{
    ASSERT_NO_FATAL_FAILURE(Compile(kTwiceSource));
    uint16_t start = 0;
    const std::vector<Registers> expected = ExpectedTwiceTrace(folder, start);
    ASSERT_FALSE(expected.empty());
    EveryFetch hook;
    card->chip->trap.SetHook(&hook);
    reader->ResetCard();
    EXPECT_EQ(Send(kRunThree), Bytes({0, 3, 0, 8, 0x90, 0x00}));

    EXPECT_EQ(stops->names, (std::vector<std::string>{"PC", "SP", "FP"}));
    std::vector<Registers> seen;
    bool inRun = false;
    for (const CardStops::Stop& stop : stops->stops) {
        EXPECT_EQ(stop.reason, cardcomm::esStepped);
        EXPECT_EQ(stop.address, uint32_t(CARDOS_B_FETCH));
        inRun = inRun || stop.registers.pc == start;
        if (inRun)
            seen.push_back(stop.registers);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(TrappedCard, APauseReachesALoopingCommandAndAWrittenVariableEndsIt)
{
    // Spin loops while its parameter holds 5A5A. A pause asked for from another thread while it
    // loops stops the card at a fetch inside the loop; the parameter, written there through the
    // chip's view (which no data breakpoint counts), ends the loop, and the command's own write
    // of it stops the card at the data breakpoint.
    ASSERT_NO_FATAL_FAILURE(Compile("Command &H80 &H04 Spin(go As Integer)\n"
                                    "    Do While go = &H5A5A\n"
                                    "    Loop\n"
                                    "    go = go + 1\n"
                                    "End Command\n"));
    const auto listing = ReadListing((folder.path / "prog.LST").string());
    ASSERT_EQ(listing.count("Spin"), 1u);
    const std::vector<Listed>& spin = listing.at("Spin");
    ASSERT_GE(spin.size(), 4u);
    const uint16_t first = spin.front().address, last = spin.back().address;

    // The hook waits until the command loops (a fetch inside Spin seen twice), then takes
    // itself out, so that the pause reaches a card whose trap is otherwise disarmed.
    std::promise<void> looping;
    struct UntilLooping : machine::TrapHook {
        cardsim::SelvandorMachine* card;
        uint16_t first, last;
        std::promise<void>* looping;
        std::map<uint16_t, int> seen;
        cardcomm::ExecutionState Check(uint32_t, cardcomm::ExecutionState) override
        {
            const uint16_t pc = uint16_t(card->PcodeRegisters().at(0).value);
            if (pc >= first && pc <= last && ++seen[pc] == 2) {
                card->chip->trap.SetHook(nullptr);
                looping->set_value();
            }
            return cardcomm::esContinue;
        }
    } hook;
    hook.card = card.get();
    hook.first = first;
    hook.last = last;
    hook.looping = &looping;
    card->chip->trap.SetHook(&hook);

    uint16_t goAddress = 0;
    stops->onStop = [&](const Registers& r) {
        if (stops->stops.size() != 1)
            return;
        // Spin's frame: its 2-byte parameter lies below the 2 bytes that ENTER pushed.
        goAddress = uint8_t(r.fp - 4);
        uint8_t go[2] = {};
        ASSERT_TRUE(card->chip->Read(machine::AddressSpace::InternalRam, goAddress, go, 2));
        ASSERT_EQ(go[0], 0x5A);
        ASSERT_EQ(go[1], 0x5A);
        card->chip->WatchWrites(machine::AddressSpace::InternalRam, goAddress, goAddress + 1u);
        const uint8_t seven[2] = {0x00, 0x07};
        ASSERT_TRUE(card->chip->Write(machine::AddressSpace::InternalRam, goAddress, seven, 2));
    };
    std::thread pauser([&] {
        // The terminal waits at most its response time-out (5 s) for the card: no hang.
        if (looping.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready)
            card->chip->trap.RequestPause();
    });
    Bytes answer;
    try {
        reader->ResetCard();
        answer = Send({0x80, 0x04, 0, 0, 2, 0x5A, 0x5A, 2});
    } catch (const cardcomm::CommsException& e) {
        ADD_FAILURE() << "status word " << std::hex << e.status;
    }
    pauser.join();
    EXPECT_EQ(answer, Bytes({0x00, 0x08, 0x90, 0x00}));

    ASSERT_EQ(stops->stops.size(), 2u);
    EXPECT_EQ(stops->stops[0].reason, cardcomm::esUserInterrupt);
    EXPECT_EQ(stops->stops[0].address, uint32_t(CARDOS_B_FETCH));
    EXPECT_GE(stops->stops[0].registers.pc, first);
    EXPECT_LE(stops->stops[0].registers.pc, last);
    // Stopped at the fetch after the instruction that stored go + 1 (the first store of go).
    EXPECT_EQ(stops->stops[1].reason, cardcomm::esDataBreakpoint);
    EXPECT_EQ(stops->stops[1].address, uint32_t(CARDOS_B_FETCH));
    size_t store = 0;
    for (size_t k = 1; k < spin.size(); ++k)
        if (spin[k - 1].opcode == pcode::Op(Opcode::INCW) || spin[k - 1].opcode == pcode::Op(Opcode::ADDW))
            store = k;
    ASSERT_GT(store, 0u);
    ASSERT_LT(store + 1, spin.size());
    EXPECT_EQ(stops->stops[1].registers.pc, spin[store + 1].address);
}

}  // namespace
