// Stepping a card command as the card debugger does: the chip is stopped at the fetch address
// before every P-code instruction, where the P-code PC, SP and FP registers (RAM 0x5D-0x60) must
// describe the instruction about to run. The command is hand-assembled: a counted loop that calls
// a function three times; the expected register values follow from its code and the card frame
// (CALL pushes the return address, ENTER the caller's FP byte and the frame-end byte).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "CompiledCard.h"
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

TEST(CardStepping, RegistersFollowTheCodeAtTheFetchAddress)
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
    std::vector<Registers> expected = {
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

    Card card(p);
    std::vector<Registers> seen;
    card.beforeStep = [&](cardsim::SLEChip& chip) {
        if (chip.pc != CARDOS_B_FETCH)
            return;
        const uint8_t* ram = chip.DataPointer(0);
        seen.push_back({uint16_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1]),
                        ram[CARDOS_B_REG_SP], ram[CARDOS_B_REG_FP]});
    };
    const auto a = card.Session({{0x80, 0x01, 0, 0}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(seen, expected);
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
    const std::regex label(R"(^([A-Za-z]\w*):$)");
    const std::regex code(R"(^        PCODE\s+([0-9A-F]{4}):  ([0-9A-F]{2})(?: ([0-9A-F]{2}))?)");
    std::string line, current;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_match(line, m, label))
            current = m[1];
        else if (std::regex_search(line, m, code) && !current.empty())
            procedures[current].push_back(
                {uint16_t(std::stoi(m[1], nullptr, 16)), uint8_t(std::stoi(m[2], nullptr, 16)),
                 uint8_t(m[3].matched ? std::stoi(m[3], nullptr, 16) : 0)});
    }
    return procedures;
}

// A command compiled by drevlin (a loop that calls a function three times), stepped at the fetch
// address: the PC register visits the listing's addresses in the order of the loop and the call,
// and SP and FP follow the frame rules (the command starts on its 4 parameter bytes with FP 0;
// ENTER n pushes the caller's FP and the frame end and makes FP = SP + 2, then n bytes of locals;
// CALL pushes the 2-byte return address; LEAVE goes back to the caller's SP and FP; ADDSP moves SP
// by its operand) and, for every other instruction, the stack change of the instruction table.
TEST(CardStepping, RegistersFollowACompiledListing)
{
    testsupport::TempFolder folder("card-stepping");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder,
                                  "Function Twice(x As Integer) As Integer\n"
                                  "    Twice = x + x\n"
                                  "End Function\n"
                                  "\n"
                                  "Command &H80 &H02 Run(n As Integer, r As Integer)\n"
                                  "    Private i As Integer\n"
                                  "    r = 1\n"
                                  "    For i = 1 To n\n"
                                  "        r = Twice(r)\n"
                                  "    Next\n"
                                  "End Command\n",
                                  "-C3.3 -OL -OD", output))
        << output;

    auto listing = ReadListing((folder.path / "prog.LST").string());
    const std::vector<Listed>& run = listing["Run"];
    const std::vector<Listed>& twice = listing["Twice"];
    // The shape the trace below is written for: Run's jump to the loop test, its call, its
    // backward jump and its end; Twice's ENTER and LEAVE.
    using pcode::Op;
    ASSERT_EQ(run.size(), 20u);
    ASSERT_EQ(twice.size(), 6u);
    ASSERT_EQ(run[0].opcode, Op(Opcode::ENTER));
    ASSERT_EQ(run[7].opcode, Op(Opcode::JUMPB));
    ASSERT_EQ(run[10].opcode, Op(Opcode::CALL));
    ASSERT_EQ(run[18].opcode, Op(Opcode::JLEWB));
    ASSERT_EQ(run[19].opcode, Op(Opcode::EXIT));
    ASSERT_EQ(twice[0].opcode, Op(Opcode::ENTER));
    ASSERT_EQ(twice[5].opcode, Op(Opcode::LEAVE));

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

    Card card(EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())));
    std::vector<Registers> seen;
    bool inRun = false;
    card.beforeStep = [&](cardsim::SLEChip& chip) {
        if (chip.pc != CARDOS_B_FETCH)
            return;
        const uint8_t* ram = chip.DataPointer(0);
        const Registers r{uint16_t(ram[CARDOS_B_REG_PC] << 8 | ram[CARDOS_B_REG_PC + 1]),
                          ram[CARDOS_B_REG_SP], ram[CARDOS_B_REG_FP]};
        // The RAM start-up code runs first; the command begins at its ENTER.
        inRun = inRun || r.pc == run[0].address;
        if (inRun)
            seen.push_back(r);
    };
    // Run 3, r: r doubles three times from 1.
    const auto a = card.Session({{0x80, 0x02, 0, 0, 4, 0, 3, 0, 0, 4}});
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(a[0].data, Bytes({0, 3, 0, 8}));
    EXPECT_EQ(seen, expected);
}

}  // namespace
