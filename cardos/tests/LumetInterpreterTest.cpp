// The P-code interpreter of the Lumet build on the s51 simulator. The Lumet image does not fit
// its ROM yet, so the modules' link runs from a harness at address 0 that sets the P-code
// registers, calls the interpreter on P-code at 0x7000 and stops when it returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kCodeAt = 0x7000;
constexpr uint32_t kStopAt = 0x0018;
constexpr uint8_t kResult = 0x60;  // a RAM byte the test programs write

// The address of a global of the Lumet link, from its map.
uint32_t MapAddress(const std::string& name)
{
    std::ifstream in(CARDOS_LUMET_RUN_MAP);
    std::string line;
    while (std::getline(in, line)) {
        // "C:   00001967  _pcode_run  interp" for code, "     00000045  _stack_guard  osvars" for data
        std::istringstream words(line);
        std::string address, symbol;
        words >> address;
        if (address == "C:")
            words >> address;
        words >> symbol;
        if (symbol == name)
            return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    ADD_FAILURE() << name << " not in " << CARDOS_LUMET_RUN_MAP;
    return 0;
}

// Runs the P-code with an empty stack at 0x80 and returns internal RAM afterwards.
Bytes RunPCode(const Bytes& pcode)
{
    const uint32_t run = MapAddress("_pcode_run");
    const auto guard = static_cast<uint8_t>(MapAddress("_stack_guard"));
    const Bytes harness = {
        0x75, 0x81, 0x07,                                          // mov sp,#7
        0x75, CARDOS_L_REG_PC, kCodeAt >> 8,                       // the P-code PC
        0x75, CARDOS_L_REG_PC + 1, kCodeAt & 0xFF,
        0x75, CARDOS_L_REG_FP, 0x80,                               // FP and SP
        0x75, CARDOS_L_REG_SP, 0x80,
        0x75, guard, 0xF0,                                         // the stack guard
        0x75, CARDOS_L_SV_PCODEERROR, 0x00,
        0x12, static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run),  // lcall _pcode_run
        0x80, 0xFE,                                                // sjmp $ (kStopAt)
    };
    EXPECT_EQ(harness.size(), kStopAt + 2);
    return RunCodeOnS51({CARDOS_LUMET_RUN_IHX}, {{0, harness}, {kCodeAt, pcode}}, kStopAt);
}

Bytes Word(int value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

uint16_t PcOf(const Bytes& ram)
{
    return static_cast<uint16_t>(ram[CARDOS_L_REG_PC] << 8 | ram[CARDOS_L_REG_PC + 1]);
}

}  // namespace

// Programs for this card invert both sign bits (PUELW Const80008000, XORL) before every ordered
// comparison of Integers, so the interpreter must compare them unsigned to give the signed
// answer of the program.
TEST(LumetInterpreter, OrderedComparisonsAreUnsigned)
{
    enum : uint8_t { JLEWB = 0x4F, JGTWB = 0x50, JGEWB = 0x51, JLTWB = 0x52 };
    struct Case {
        uint8_t opcode;
        int left, right;
        bool taken;  // the comparison of the program's signed values
    };
    const Case cases[] = {
        {JLTWB, -1, 1, true},       {JLTWB, 1, -1, false},     {JLTWB, -32768, 32767, true},
        {JLTWB, 5, 5, false},       {JLTWB, -5, -3, true},     {JLEWB, 5, 5, true},
        {JLEWB, 0, -1, false},      {JLEWB, -32768, -32768, true}, {JGTWB, 1, -1, true},
        {JGTWB, -2, -1, false},     {JGTWB, 32767, -32768, true},  {JGEWB, -1, 0, false},
        {JGEWB, 7, 7, true},        {JGEWB, 300, -300, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.opcode) << " " << c.left << " " << c.right);
        // PUCWW l, PUCWW r, Jxx +5, PUCCB 0, PORCB result, EXIT, PUCCB 1, PORCB result, EXIT
        const Bytes pcode = Concat({{0x0E}, Word(c.left ^ 0x8000), {0x0E}, Word(c.right ^ 0x8000),
                                    {c.opcode, 5, 0x0B, 0, 0x21, kResult, 0x54},
                                    {0x0B, 1, 0x21, kResult, 0x54}});
        const Bytes ram = RunPCode(pcode);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ram[kResult], c.taken ? 1 : 0);
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
    }
}

// DUP and DIVW never occur in this card's programs: met anyway, they stop the program with
// pcNotImplemented (3) and the PC register on the instruction.
TEST(LumetInterpreter, InstructionsLeftOutFailLoudly)
{
    struct Case {
        const char* name;
        Bytes pcode;
        uint16_t failingAt;
    };
    const Case cases[] = {
        {"DUP 2", {0x0E, 0x12, 0x34, 0x02, 0x02, 0x54}, kCodeAt + 3},
        {"DIVW", {0x0E, 0x00, 0x06, 0x0E, 0x00, 0x03, 0x33, 0x54}, kCodeAt + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ram = RunPCode(c.pcode);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 3);
        EXPECT_EQ(PcOf(ram), c.failingAt);
    }
    // DIVL, which the compiler gives Integer division on this card, still divides: 6 / -3. (Its
    // sign byte still lies on PCodeError until the variables get this card's layout.)
    const Bytes ram = RunPCode(Concat({{0x0E, 0x00, 0x00, 0x0E}, Word(6), {0x0E, 0xFF, 0xFF, 0x0E},
                                       Word(-3), {0x34, 0x22, kResult, 0x54}}));
    ASSERT_EQ(ram.size(), 0x100u);
    EXPECT_EQ(PcOf(ram), kCodeAt + 16);
    EXPECT_EQ(ram[kResult], 0xFF);
    EXPECT_EQ(ram[kResult + 1], 0xFE);
}

// LOOP, which closes a counted loop with a variable step, gets no sign inversion from the
// compiler: it compares the counter with the limit as signed Integers, continuing while
// counter <= limit for a step of 0 or more and while counter >= limit for a negative step.
TEST(LumetInterpreter, LoopComparesSigned)
{
    struct Case {
        int counter, limit, step;
        bool continues;
    };
    const Case cases[] = {
        {-1, 1, 1, true},          {1, -1, 1, false},     {-32768, 32767, 2, true},
        {3, 3, 1, true},           {4, 3, 1, false},      {0, 0, 0, true},
        {-1, -5, -1, true},        {5, -3, -2, true},     {-3, 5, -2, false},
        {3, 3, -1, true},          {32767, -32768, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counter << " to " << c.limit << " step " << c.step);
        // PUCWW counter, PUCWW limit, PUCWW step, LOOP +5, PUCCB 0, PORCB result, EXIT, PUCCB 1,
        // PORCB result, EXIT
        const Bytes pcode = Concat({{0x0E}, Word(c.counter), {0x0E}, Word(c.limit), {0x0E}, Word(c.step),
                                    {0x53, 5, 0x0B, 0, 0x21, kResult, 0x54},
                                    {0x0B, 1, 0x21, kResult, 0x54}});
        const Bytes ram = RunPCode(pcode);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ram[kResult], c.continues ? 1 : 0);
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
    }
}
