// Stepping a card command as the card debugger does: the chip is stopped at the fetch address
// before every P-code instruction, where the P-code PC, SP and FP registers (RAM 0x5D-0x60) must
// describe the instruction about to run. The command is hand-assembled: a counted loop that calls
// a function three times; the expected register values follow from its code and the card frame
// (CALL pushes the return address, ENTER the caller's FP byte and the frame-end byte).
#include <gtest/gtest.h>

#include <vector>

#include "ProgramCard.h"
#include "cardos/CardOsLayout.h"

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

}  // namespace
