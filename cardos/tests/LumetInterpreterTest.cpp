// The P-code interpreter of the Lumet build on the s51 simulator. The Lumet image does not fit
// its ROM yet, so the modules' link runs from a harness at address 0 that sets the P-code
// registers, calls the interpreter on P-code at 0x7000 and stops when it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

#include "CompiledCard.h"
#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kInterpCodeAt = 0x7000;
constexpr uint8_t kResult = 0x60;  // a RAM byte the test programs write

// Runs the P-code with an empty stack at 0x80, internal RAM first set to the bytes given
// (address, value) and EEPROM to those given, and returns internal RAM afterwards.
Bytes RunPCode(const Bytes& pcode, const std::map<uint8_t, uint8_t>& ram = {},
               const std::map<uint16_t, uint8_t>& eeprom = {})
{
    const uint32_t run = MapSymbol(CARDOS_LUMET_RUN_MAP, "_pcode_run");
    const auto guard = static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_stack_guard"));
    Bytes harness = {0x75, 0x81, 0x07};                            // mov sp,#7
    for (const auto& [address, value] : ram)
        harness.insert(harness.end(), {0x78, address, 0x76, value});  // mov r0,#address; mov @r0,#value
    for (const auto& [address, value] : eeprom)                    // mov dptr,#address; mov a,#value;
        harness.insert(harness.end(), {0x90, static_cast<uint8_t>(address >> 8),  // movx @dptr,a
                                       static_cast<uint8_t>(address), 0x74, value, 0xF0});
    harness.insert(harness.end(), {
        0x75, CARDOS_L_REG_PC, kInterpCodeAt >> 8,                       // the P-code PC
        0x75, CARDOS_L_REG_PC + 1, kInterpCodeAt & 0xFF,
        0x75, CARDOS_L_REG_FP, 0x80,                               // FP and SP
        0x75, CARDOS_L_REG_SP, 0x80,
        0x75, guard, 0xF0,                                         // the stack guard
        0x75, CARDOS_L_SV_PCODEERROR, 0x00,
        0x12, static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run),  // lcall _pcode_run
    });
    const auto stopAt = static_cast<uint32_t>(harness.size());
    harness.insert(harness.end(), {0x80, 0xFE});                   // sjmp $
    EXPECT_LT(stopAt + 2, kInterpCodeAt);
    return RunCodeOnS51({CARDOS_LUMET_RUN_IHX}, {{0, harness}, {kInterpCodeAt, pcode}}, stopAt);
}

Bytes InterpWord(int value)
{
    return {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

uint16_t PcOf(const Bytes& ram)
{
    return static_cast<uint16_t>(ram[CARDOS_L_REG_PC] << 8 | ram[CARDOS_L_REG_PC + 1]);
}

// Pushes the Integers, runs the jump (opcode, +5) and tells whether it was taken; the run must end
// without error and with the stack as it began.
bool JumpTaken(std::initializer_list<int> words, uint8_t opcode)
{
    Bytes pcode;
    for (int word : words)
        pcode = Concat({pcode, {0x0E}, InterpWord(word)});
    // Jxx +5, PUCCB 0, PORCB result, EXIT, PUCCB 1, PORCB result, EXIT
    pcode = Concat({pcode, {opcode, 5, 0x0B, 0, 0x21, kResult, 0x54}, {0x0B, 1, 0x21, kResult, 0x54}});
    const Bytes ram = RunPCode(pcode);
    if (ram.size() != 0x100u) {
        ADD_FAILURE() << "the run gave " << ram.size() << " bytes of RAM";
        return false;
    }
    EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
    EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
    return ram[kResult] == 1;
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
        EXPECT_EQ(JumpTaken({c.left ^ 0x8000, c.right ^ 0x8000}, c.opcode), c.taken);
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
        {"DUP 2", {0x0E, 0x12, 0x34, 0x02, 0x02, 0x54}, kInterpCodeAt + 3},
        {"DIVW", {0x0E, 0x00, 0x06, 0x0E, 0x00, 0x03, 0x33, 0x54}, kInterpCodeAt + 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes ram = RunPCode(c.pcode);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 3);
        EXPECT_EQ(PcOf(ram), c.failingAt);
    }
    // DIVL, which the compiler gives Integer division on this card, still divides: 6 / -3,
    // and its work bytes leave PCodeError alone.
    const Bytes ram = RunPCode(Concat({{0x0E, 0x00, 0x00, 0x0E}, InterpWord(6), {0x0E, 0xFF, 0xFF, 0x0E},
                                       InterpWord(-3), {0x34, 0x22, kResult, 0x54}}));
    ASSERT_EQ(ram.size(), 0x100u);
    EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
    EXPECT_EQ(PcOf(ram), kInterpCodeAt + 16);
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
        constexpr uint8_t LOOP = 0x53;
        EXPECT_EQ(JumpTaken({c.counter, c.limit, c.step}, LOOP), c.continues);
    }
}

namespace {

// A program run with FP and SP 0x80 and what it leaves: the stack from 0x80 up to SP, the RAM
// bytes it writes, PCodeError, the PC and FP registers.
struct RunCase {
    const char* name;
    Bytes pcode;
    std::map<uint8_t, uint8_t> given;
    Bytes stack;
    std::map<uint8_t, uint8_t> after;
    uint8_t error;
    uint16_t pcAtEnd;
    uint8_t fp = 0x80;
};

void ExpectRun(const RunCase& c)
{
    SCOPED_TRACE(c.name);
    const Bytes ram = RunPCode(c.pcode, c.given);
    ASSERT_EQ(ram.size(), 0x100u);
    EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], c.error);
    EXPECT_EQ(PcOf(ram), c.pcAtEnd);
    if (c.error != 0)
        return;
    EXPECT_EQ(ram[CARDOS_L_REG_FP], c.fp);
    EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80 + c.stack.size());
    EXPECT_EQ(Bytes(ram.begin() + 0x80, ram.begin() + 0x80 + static_cast<long>(c.stack.size())), c.stack);
    for (const auto& [address, value] : c.after)
        EXPECT_EQ(ram[address], value) << "byte " << int(address);
}

}  // namespace

// The instructions whose operands this card reads through one shared routine, each worked out by
// hand from its rule: what it pushes and writes, where the PC and the frame registers end, ERROR
// failing with its code, and the zero-test jumps taken or not.
TEST(LumetInterpreter, RarerInstructionsReadTheirOperands)
{
    const RunCase cases[] = {
        {"PUFAB 5", {0x1B, 5, 0x54}, {}, {0x00, 0x85}, {}, 0, kInterpCodeAt + 3},
        {"PUSAB 1 above a Byte", {0x0B, 7, 0x1C, 1, 0x54}, {}, {0x07, 0x00, 0x80}, {}, 0, kInterpCodeAt + 5},
        {"PURSB 0x60", {0x12, 0x60, 0x54}, {}, {0xFF, 0x00, 0x60}, {}, 0, kInterpCodeAt + 3},
        {"PUFSB 2", {0x1A, 2, 0x54}, {}, {0xFF, 0x00, 0x82}, {}, 0, kInterpCodeAt + 3},
        {"PUESW 0x8123", {0x16, 0x81, 0x23, 0x54}, {}, {0xFF, 0x81, 0x23}, {}, 0, kInterpCodeAt + 4},
        {"PUPSB 0x10", {0x1D, 0x10, 0x54}, {{0x90, 0xAA}, {0x91, 0xBB}, {0x92, 0xCC}},
         {0xAA, 0xBB, 0xCC}, {}, 0, kInterpCodeAt + 3},
        // JUMPW over PUCCB 1 to PUCCB 2
        {"JUMPW", Concat({{0x4A}, InterpWord(kInterpCodeAt + 5), {0x0B, 1, 0x0B, 2, 0x54}}), {}, {0x02}, {}, 0,
         kInterpCodeAt + 8},
        // CALL a GoSub that stores 5 at 0x60 and returns; then PUCCB 9
        {"CALL and RETURN", Concat({{0x45}, InterpWord(kInterpCodeAt + 6), {0x0B, 9, 0x54, 0x0B, 5, 0x21, 0x60, 0x48}}),
         {}, {0x09}, {{0x60, 5}}, 0, kInterpCodeAt + 6},
        // ENTER 2: the calling FP, the frame end, two zeroed locals; FP on the first local
        {"ENTER 2", {0x46, 2, 0x54}, {{0x82, 0xEE}, {0x83, 0xEE}}, {0x80, 0x84, 0x00, 0x00}, {}, 0,
         kInterpCodeAt + 3, 0x82},
        // ERROR n stops the program with n, the PC register on the instruction
        {"ERROR 0x2A", {0x0B, 1, 0x05, 0x2A, 0x54}, {}, {}, {}, 0x2A, kInterpCodeAt + 2},
        // SYSTEM, reached from the dispatch table straight: a number the card lacks fails with
        // pcNotImplemented on the instruction
        {"SYSTEM 0x7F", {0x0B, 1, 0x06, 0x7F, 0x54}, {}, {}, {}, 3, kInterpCodeAt + 2},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);

    constexpr uint8_t JZRWB = 0x4B, JNZWB = 0x4C;
    EXPECT_TRUE(JumpTaken({0}, JZRWB));
    EXPECT_FALSE(JumpTaken({0x0100}, JZRWB));
    EXPECT_FALSE(JumpTaken({0}, JNZWB));
    EXPECT_TRUE(JumpTaken({-1}, JNZWB));
}

// Each string instruction reaches its own routine through the string table (short jumps on this
// card, into the block of the string routines): one case each, worked out by hand from the
// instruction's rule. Texts in RAM: "  Ab1 " at 0x70, " -42x" at 0x76, "1f" at 0x7B; a pushed
// string is its length and its big-endian address, a string stored into a fixed-length
// variable at 0x60 is padded with zero bytes.
TEST(LumetInterpreter, EachStringInstructionReachesItsRoutine)
{
    std::map<uint8_t, uint8_t> texts;
    const auto put = [&texts](uint8_t at, const char* s) {
        for (; *s; ++s)
            texts[at++] = static_cast<uint8_t>(*s);
    };
    put(0x70, "  Ab1 ");
    put(0x76, " -42x");
    put(0x7B, "1f");
    // PUCCB length, PUCWW address: a string of fixed length in RAM
    const auto ref = [](uint8_t length, uint8_t at) { return Bytes{0x0B, length, 0x0E, 0x00, at}; };
    const auto word = [](int value) { return Concat({{0x0E}, InterpWord(value)}); };
    const auto stored = [](const char* s, size_t length) {
        std::map<uint8_t, uint8_t> bytes;
        for (size_t i = 0; i < length; ++i)
            bytes[static_cast<uint8_t>(0x60 + i)] = static_cast<uint8_t>(i < std::char_traits<char>::length(s) ? s[i] : 0);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes operands;
        uint8_t opcode;
        Bytes stack;
        std::map<uint8_t, uint8_t> after;
    };
    const Case cases[] = {
        {"MID$ from 3, 2 characters", Concat({ref(6, 0x70), word(3), word(2)}), 0x60, {2, 0x00, 0x72}, {}},
        {"LEFT$ 4", Concat({ref(6, 0x70), word(4)}), 0x61, {4, 0x00, 0x70}, {}},
        {"RIGHT$ 2", Concat({ref(6, 0x70), word(2)}), 0x62, {2, 0x00, 0x74}, {}},
        {"LTRIM$", ref(6, 0x70), 0x63, {4, 0x00, 0x72}, {}},
        {"RTRIM$", ref(6, 0x70), 0x64, {5, 0x00, 0x70}, {}},
        {"UCASE$", Concat({ref(3, 0x72), ref(4, 0x60)}), 0x65, {}, stored("AB1", 4)},
        {"LCASE$", Concat({ref(3, 0x72), ref(4, 0x60)}), 0x66, {}, stored("ab1", 4)},
        {"STRL$ -305", Concat({word(-1), word(0xFECF), ref(5, 0x60)}), 0x68, {}, stored("-305", 5)},
        {"HEX$ 0x1F2E", Concat({word(0), word(0x1F2E), ref(5, 0x60)}), 0x69, {}, stored("1F2E", 5)},
        {"ASC$", ref(3, 0x72), 0x6A, {'A'}, {}},
        {"LEN$", ref(6, 0x70), 0x6B, {6}, {}},
        // "Ab1 " against its prefix "Ab1": the left one is greater
        {"COMP$", Concat({ref(4, 0x72), ref(3, 0x72)}), 0x6C, {0x00, 0x01, 0x00, 0x00}, {}},
        // a space and a minus sign read before the digits: 4 characters
        {"VALL$", ref(5, 0x76), 0x6D, {0xFF, 0xFF, 0xFF, 0xD6, 4}, {}},
        {"VALHL$", ref(2, 0x7B), 0x6E, {0x00, 0x00, 0x00, 0x1F, 2}, {}},
    };
    for (const Case& c : cases) {
        const Bytes pcode = Concat({c.operands, {c.opcode, 0x54}});  // the instruction, EXIT
        ExpectRun({c.name, pcode, texts, c.stack, c.after, 0, static_cast<uint16_t>(kInterpCodeAt + pcode.size())});
    }
}

// The conversions, COMPL, the loads and stores by 16-bit address (RAM addresses 0x00nn here),
// ADDSP and the inline data, which this card keeps beside the fetch: what each leaves on the
// stack and in RAM and where the PC ends, worked out by hand from the instructions' rules.
TEST(LumetInterpreter, ConversionsComparisonAndMemoryInstructions)
{
    const Bytes longFive = {0x0E, 0x00, 0x00, 0x0E, 0x00, 0x05};
    const Bytes longMinusOne = {0x0E, 0xFF, 0xFF, 0x0E, 0xFF, 0xFF};
    const RunCase cases[] = {
        {"CVTCW 0xF0", {0x0B, 0xF0, 0x07, 0x54}, {}, {0x00, 0xF0}, {}, 0, kInterpCodeAt + 4},
        {"CVTWC -128", {0x0E, 0xFF, 0x80, 0x08, 0x54}, {}, {0x80}, {}, 0, kInterpCodeAt + 5},
        {"CVTWC 256 overflows", {0x0E, 0x01, 0x00, 0x08, 0x54}, {}, {}, {}, 10, kInterpCodeAt + 3},
        {"CVTWL -32767", {0x0E, 0x80, 0x01, 0x09, 0x54}, {}, {0xFF, 0xFF, 0x80, 0x01}, {}, 0, kInterpCodeAt + 5},
        {"CVTLW -32767", {0x0E, 0xFF, 0xFF, 0x0E, 0x80, 0x01, 0x0A, 0x54}, {}, {0x80, 0x01}, {}, 0,
         kInterpCodeAt + 8},
        {"COMPL 5 with -1", Concat({longFive, longMinusOne, {0x03, 0x54}}), {}, {0x00, 0x01, 0x00, 0x00}, {},
         0, kInterpCodeAt + 14},
        {"COMPL -1 with 5", Concat({longMinusOne, longFive, {0x03, 0x54}}), {}, {0xFF, 0xFF, 0x00, 0x00}, {},
         0, kInterpCodeAt + 14},
        {"ADDSP 3", {0x01, 3, 0x54}, {{0x80, 0xEE}, {0x81, 0xEE}, {0x82, 0xEE}}, {0x00, 0x00, 0x00}, {}, 0,
         kInterpCodeAt + 3},
        {"ADDSP -1", {0x0B, 1, 0x0B, 2, 0x01, 0xFF, 0x54}, {}, {0x01}, {}, 0, kInterpCodeAt + 7},
        {"PUEWW 0x0060", {0x14, 0x00, 0x60, 0x54}, {{0x60, 0x12}, {0x61, 0x34}}, {0x12, 0x34}, {}, 0,
         kInterpCodeAt + 4},
        {"POECW 0x0061", {0x0B, 0x77, 0x24, 0x00, 0x61, 0x54}, {}, {}, {{0x61, 0x77}}, 0, kInterpCodeAt + 6},
        {"PUINW", {0x0E, 0x00, 0x60, 0x1F, 0x54}, {{0x60, 0xAB}, {0x61, 0xCD}}, {0xAB, 0xCD}, {}, 0,
         kInterpCodeAt + 5},
        {"POINC", {0x0B, 0x5A, 0x0E, 0x00, 0x62, 0x2A, 0x54}, {}, {}, {{0x62, 0x5A}}, 0, kInterpCodeAt + 7},
        {"RDATA 0x64", {0x6F, 0x64, 2, 0x11, 0x22, 0x54}, {}, {}, {{0x64, 0x11}, {0x65, 0x22}}, 0,
         kInterpCodeAt + 6},
        {"FDATA 1", {0x70, 1, 1, 0x33, 0x54}, {}, {}, {{0x81, 0x33}}, 0, kInterpCodeAt + 5},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

// The byte constants widened to Integers, and the loads and stores by one-byte RAM address and by
// frame offset in their three sizes: what each leaves on the stack and in RAM (the byte past the
// store kept), worked out by hand from the instructions' rules. FP 0x80 plus the offset 0xF0 is
// the RAM address 0x70.
TEST(LumetInterpreter, ByteConstantsAndByteAddressedLoadsAndStores)
{
    const std::map<uint8_t, uint8_t> ram = {{0x60, 0x11}, {0x61, 0x22}, {0x62, 0x33}, {0x63, 0x44},
                                            {0x70, 0x55}, {0x71, 0x66}, {0x72, 0x77}, {0x73, 0x88}};
    const std::map<uint8_t, uint8_t> spare = {{0x61, 0xEE}, {0x62, 0xEE}, {0x64, 0xEE},
                                              {0x71, 0xEE}, {0x72, 0xEE}, {0x74, 0xEE}};
    const Bytes two = {0x0E, 0x12, 0x34, 0x0E, 0x56, 0x78};  // PUCWW 0x1234, PUCWW 0x5678
    const RunCase cases[] = {
        {"PUCWB 0x85", {0x0C, 0x85, 0x54}, {}, {0xFF, 0x85}, {}, 0, kInterpCodeAt + 3},
        {"PUCWB 0x7F", {0x0C, 0x7F, 0x54}, {}, {0x00, 0x7F}, {}, 0, kInterpCodeAt + 3},
        {"PUCWC 0x85", {0x0D, 0x85, 0x54}, {}, {0x00, 0x85}, {}, 0, kInterpCodeAt + 3},
        {"PUCWC 0x7F", {0x0D, 0x7F, 0x54}, {}, {0x00, 0x7F}, {}, 0, kInterpCodeAt + 3},
        {"PURCB 0x60", {0x0F, 0x60, 0x54}, ram, {0x11}, {}, 0, kInterpCodeAt + 3},
        {"PURWB 0x60", {0x10, 0x60, 0x54}, ram, {0x11, 0x22}, {}, 0, kInterpCodeAt + 3},
        {"PURLB 0x60", {0x11, 0x60, 0x54}, ram, {0x11, 0x22, 0x33, 0x44}, {}, 0, kInterpCodeAt + 3},
        {"PUFCB -16", {0x17, 0xF0, 0x54}, ram, {0x55}, {}, 0, kInterpCodeAt + 3},
        {"PUFWB -16", {0x18, 0xF0, 0x54}, ram, {0x55, 0x66}, {}, 0, kInterpCodeAt + 3},
        {"PUFLB -16", {0x19, 0xF0, 0x54}, ram, {0x55, 0x66, 0x77, 0x88}, {}, 0, kInterpCodeAt + 3},
        {"PORCB 0x60", {0x0B, 0x9A, 0x21, 0x60, 0x54}, spare, {}, {{0x60, 0x9A}, {0x61, 0xEE}}, 0,
         kInterpCodeAt + 5},
        {"PORWB 0x60", {0x0E, 0x12, 0x34, 0x22, 0x60, 0x54}, spare, {},
         {{0x60, 0x12}, {0x61, 0x34}, {0x62, 0xEE}}, 0, kInterpCodeAt + 6},
        {"PORLB 0x60", Concat({two, {0x23, 0x60, 0x54}}), spare, {},
         {{0x60, 0x12}, {0x61, 0x34}, {0x62, 0x56}, {0x63, 0x78}, {0x64, 0xEE}}, 0, kInterpCodeAt + 9},
        {"POFCB -16", {0x0B, 0x9A, 0x27, 0xF0, 0x54}, spare, {}, {{0x70, 0x9A}, {0x71, 0xEE}}, 0,
         kInterpCodeAt + 5},
        {"POFWB -16", {0x0E, 0x12, 0x34, 0x28, 0xF0, 0x54}, spare, {},
         {{0x70, 0x12}, {0x71, 0x34}, {0x72, 0xEE}}, 0, kInterpCodeAt + 6},
        {"POFLB -16", Concat({two, {0x29, 0xF0, 0x54}}), spare, {},
         {{0x70, 0x12}, {0x71, 0x34}, {0x72, 0x56}, {0x73, 0x78}, {0x74, 0xEE}}, 0, kInterpCodeAt + 9},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

// The multiplications, divisions and remainders of Integers and Longs (magnitudes shifted a bit
// at a time, the signs applied after): products up to the most negative value, products one
// beyond either end (pcOverflow 10, the PC register on the instruction, or the wrapped low bits
// when the program switched checking off), a zero times a negative value, remainders with the
// sign of the left operand, a zero divisor (pcDivideByZero 2), and the most negative Long divided
// by -1, which wraps without an error. Worked out by hand.
TEST(LumetInterpreter, MultipliesAndDividesIntegersAndLongs)
{
    const auto word = [](int value) { return Concat({{0x0E}, InterpWord(value)}); };
    const auto longValue = [&word](int64_t value) {
        return Concat({word(static_cast<int>(value >> 16) & 0xFFFF), word(static_cast<int>(value) & 0xFFFF)});
    };
    enum : uint8_t { MULW = 0x31, MULL = 0x32, DIVL = 0x34, MODW = 0x35, MODL = 0x36, EXIT = 0x54 };
    const auto run = [](Bytes operands, uint8_t opcode) { return Concat({operands, {opcode, EXIT}}); };
    const uint8_t runFlags = static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_run_flags"));
    const RunCase cases[] = {
        {"MULW 300 * -7", run(Concat({word(300), word(-7)}), MULW), {}, {0xF7, 0xCC}, {}, 0, kInterpCodeAt + 8},
        {"MULW -181 * 181", run(Concat({word(-181), word(181)}), MULW), {}, {0x80, 0x07}, {}, 0, kInterpCodeAt + 8},
        {"MULW 0 * -5", run(Concat({word(0), word(-5)}), MULW), {}, {0x00, 0x00}, {}, 0, kInterpCodeAt + 8},
        {"MULW -256 * 128", run(Concat({word(-256), word(128)}), MULW), {}, {0x80, 0x00}, {}, 0, kInterpCodeAt + 8},
        {"MULW 256 * 128 overflows", run(Concat({word(256), word(128)}), MULW), {}, {}, {}, 10, kInterpCodeAt + 6},
        {"MULW 200 * -200 overflows", run(Concat({word(200), word(-200)}), MULW), {}, {}, {}, 10, kInterpCodeAt + 6},
        {"MULW 300 * 300 unchecked", run(Concat({word(300), word(300)}), MULW),
         {{runFlags, CARDOS_B_RUN_NO_OVCHECK}}, {0x5F, 0x90}, {}, 0, kInterpCodeAt + 8},
        {"MULL 65536 * -32768", run(Concat({longValue(65536), longValue(-32768)}), MULL), {},
         {0x80, 0x00, 0x00, 0x00}, {}, 0, kInterpCodeAt + 14},
        {"MULL 65536 * 32768 overflows", run(Concat({longValue(65536), longValue(32768)}), MULL), {}, {}, {},
         10, kInterpCodeAt + 12},
        {"MULL -1 * -1", run(Concat({longValue(-1), longValue(-1)}), MULL), {}, {0x00, 0x00, 0x00, 0x01}, {},
         0, kInterpCodeAt + 14},
        {"DIVL 1000000 / -3", run(Concat({longValue(1000000), longValue(-3)}), DIVL), {},
         {0xFF, 0xFA, 0xE9, 0xEB}, {}, 0, kInterpCodeAt + 14},
        {"DIVL -2147483648 / -1", run(Concat({longValue(-2147483648LL), longValue(-1)}), DIVL), {},
         {0x80, 0x00, 0x00, 0x00}, {}, 0, kInterpCodeAt + 14},
        {"DIVL 6 / 0", run(Concat({longValue(6), longValue(0)}), DIVL), {}, {}, {}, 2, kInterpCodeAt + 12},
        {"MODW -7 mod 3", run(Concat({word(-7), word(3)}), MODW), {}, {0xFF, 0xFF}, {}, 0, kInterpCodeAt + 8},
        {"MODW 7 mod -3", run(Concat({word(7), word(-3)}), MODW), {}, {0x00, 0x01}, {}, 0, kInterpCodeAt + 8},
        {"MODW 5 mod 0", run(Concat({word(5), word(0)}), MODW), {}, {}, {}, 2, kInterpCodeAt + 6},
        {"MODL -100000 mod 7", run(Concat({longValue(-100000), longValue(7)}), MODL), {},
         {0xFF, 0xFF, 0xFF, 0xFB}, {}, 0, kInterpCodeAt + 14},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

// ARRAY, CHKDIM, LBOUND and UBOUND on descriptors in RAM, worked out by hand from the packed
// bounds (the lower bound in the top six bits, upper - lower in the low ten): at 0x90 an array
// (1 to 3, -2 to 5) of 2-byte elements at 0x00A0, at 0xA0 one (0 to 299, 0 to 9) of bytes at
// 0x8020, whose element address needs the extent's high byte; at 0xB0 a deleted array.
TEST(LumetInterpreter, ArrayInstructionsFollowThePackedBounds)
{
    const std::map<uint8_t, uint8_t> descriptors = {
        {0x90, 0x00}, {0x91, 0xA0}, {0x92, 2}, {0x93, 2}, {0x94, 0x04}, {0x95, 0x02}, {0x96, 0xF8}, {0x97, 0x07},
        {0xA0, 0x80}, {0xA1, 0x20}, {0xA2, 1}, {0xA3, 2}, {0xA4, 0x01}, {0xA5, 0x2B}, {0xA6, 0x00}, {0xA7, 0x09},
        {0xB0, 0x00}, {0xB1, 0x00}, {0xB2, 1}, {0xB3, 1}, {0xB4, 0x00}, {0xB5, 0x05},
    };
    const auto word = [](int value) { return Concat({{0x0E}, InterpWord(value)}); };
    enum : uint8_t { ARRAY = 0x55, CHKDIM = 0x56, LBOUND = 0x5B, UBOUND = 0x5C, EXIT = 0x54 };
    // the indexes, the descriptor address on top, ARRAY
    const auto element = [&word](int i, int j, uint8_t at) {
        return Concat({word(i), word(j), word(at), {ARRAY, EXIT}});
    };
    const auto bound = [&word](uint8_t k, uint8_t opcode) { return Concat({{0x0B, k}, word(0x90), {opcode, EXIT}}); };
    const RunCase cases[] = {
        {"ARRAY (3, 4)", element(3, 4, 0x90), descriptors, {0x00, 0xC8}, {}, 0, kInterpCodeAt + 11},
        {"ARRAY (1, -2)", element(1, -2, 0x90), descriptors, {0x00, 0xA0}, {}, 0, kInterpCodeAt + 11},
        {"ARRAY (3, 5)", element(3, 5, 0x90), descriptors, {0x00, 0xCE}, {}, 0, kInterpCodeAt + 11},
        {"ARRAY (4, 0) beyond the first upper bound", element(4, 0, 0x90), descriptors, {}, {}, 7, kInterpCodeAt + 9},
        {"ARRAY (0, 0) below the first lower bound", element(0, 0, 0x90), descriptors, {}, {}, 7, kInterpCodeAt + 9},
        {"ARRAY (1, -3) below the second lower bound", element(1, -3, 0x90), descriptors, {}, {}, 7,
         kInterpCodeAt + 9},
        {"ARRAY (250, 9) of 300 by 10", element(250, 9, 0xA0), descriptors, {0x8B, 0xA6}, {}, 0, kInterpCodeAt + 11},
        {"ARRAY of a deleted array", Concat({word(2), word(0xB0), {ARRAY, EXIT}}), descriptors, {}, {}, 17,
         kInterpCodeAt + 6},
        {"CHKDIM 2", Concat({word(0x90), {CHKDIM, 2, EXIT}}), descriptors, {0x00, 0x90}, {}, 0, kInterpCodeAt + 6},
        {"CHKDIM 3", Concat({word(0x90), {CHKDIM, 3, EXIT}}), descriptors, {}, {}, 12, kInterpCodeAt + 3},
        {"LBOUND 1", bound(1, LBOUND), descriptors, {0x00, 0x01}, {}, 0, kInterpCodeAt + 7},
        {"UBOUND 1", bound(1, UBOUND), descriptors, {0x00, 0x03}, {}, 0, kInterpCodeAt + 7},
        {"LBOUND 2", bound(2, LBOUND), descriptors, {0xFF, 0xFE}, {}, 0, kInterpCodeAt + 7},
        {"UBOUND 2", bound(2, UBOUND), descriptors, {0x00, 0x05}, {}, 0, kInterpCodeAt + 7},
        {"LBOUND 0", bound(0, LBOUND), descriptors, {}, {}, 12, kInterpCodeAt + 5},
        {"UBOUND 3", bound(3, UBOUND), descriptors, {}, {}, 12, kInterpCodeAt + 5},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

// ADDSP, ENTER and the string references grow the stack only below the guard (0xF0 here, the
// stack from 0x80): the last size that fits and one more (pcStackOverflow 1, the PC register on
// the instruction), ENTER of 255 locals, whose frame end runs past 0xFF, and nothing to zero
// for ADDSP 0 and ENTER 0. Worked out by hand.
TEST(LumetInterpreter, StackGrowthStopsAtTheGuard)
{
    enum : uint8_t { ADDSP = 0x01, PURSB = 0x12, ENTER = 0x46, EXIT = 0x54 };
    const std::map<uint8_t, uint8_t> dirty = {{0x80, 0xEE}, {0x81, 0xEE}, {0x82, 0xEE}, {0xEE, 0xEE}};
    const Bytes enterFrame = Concat({{0x80, 0xEF}, Bytes(0x6D, 0x00)});
    const RunCase cases[] = {
        {"ADDSP 0", {ADDSP, 0, EXIT}, dirty, {}, {{0x80, 0xEE}}, 0, kInterpCodeAt + 3},
        {"ADDSP 0x6F up to the guard", {ADDSP, 0x6F, EXIT}, dirty, Bytes(0x6F, 0x00), {}, 0, kInterpCodeAt + 3},
        {"ADDSP 0x70 onto the guard", {ADDSP, 0x70, EXIT}, dirty, {}, {}, 1, kInterpCodeAt},
        {"ADDSP 0x7F", {ADDSP, 0x7F, EXIT}, dirty, {}, {}, 1, kInterpCodeAt},
        {"ENTER 0", {ENTER, 0, EXIT}, dirty, {0x80, 0x82}, {{0x82, 0xEE}}, 0, kInterpCodeAt + 3, 0x82},
        {"ENTER 0x6D up to the guard", {ENTER, 0x6D, EXIT}, dirty, enterFrame, {}, 0, kInterpCodeAt + 3, 0x82},
        {"ENTER 0x6E onto the guard", {ENTER, 0x6E, EXIT}, dirty, {}, {}, 1, kInterpCodeAt},
        {"ENTER 0xFF past 0xFF", {ENTER, 0xFF, EXIT}, dirty, {}, {}, 1, kInterpCodeAt},
        {"PURSB below the guard", {ADDSP, 0x6C, PURSB, 0x60, EXIT}, {},
         Concat({Bytes(0x6C, 0x00), {0xFF, 0x00, 0x60}}), {}, 0, kInterpCodeAt + 5},
        {"PURSB onto the guard", {ADDSP, 0x6D, PURSB, 0x60, EXIT}, {}, {}, {}, 1, kInterpCodeAt + 2},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

// A taken jump adds its signed displacement to the PC register behind its operand, the high byte
// included: forward and backward inside a 256-byte page and across one, and the farthest
// displacements +127 and -128 (the code between the jumps is NOPs, never run). Worked out by hand.
TEST(LumetInterpreter, TakenJumpsReachAcrossPages)
{
    enum : uint8_t { PUCCB = 0x0B, JUMPW = 0x4A, JUMPB = 0x49, EXIT = 0x54 };
    // NOPs with the given bytes at their offsets from the start of the P-code
    const auto code = [](size_t size, std::initializer_list<std::pair<size_t, Bytes>> parts) {
        Bytes bytes(size, 0x00);
        for (const auto& [at, part] : parts)
            std::copy(part.begin(), part.end(), bytes.begin() + static_cast<long>(at));
        return bytes;
    };
    const RunCase cases[] = {
        {"backward inside a page", {JUMPB, 3, PUCCB, 9, EXIT, JUMPB, 0xFB}, {}, {0x09}, {}, 0, kInterpCodeAt + 5},
        {"backward across a page", code(0x103, {{0, Concat({{JUMPW}, InterpWord(kInterpCodeAt + 0x101)})}, {0xFF, {EXIT}},
                                               {0x101, {JUMPB, 0xFC}}}),
         {}, {}, {}, 0, kInterpCodeAt + 0x100},
        {"forward across a page", code(0x113, {{0, Concat({{JUMPW}, InterpWord(kInterpCodeAt + 0xF0)})}, {0xF0, {JUMPB, 0x20}},
                                              {0x112, {EXIT}}}),
         {}, {}, {}, 0, kInterpCodeAt + 0x113},
        {"forward by 127", code(0x82, {{0, {JUMPB, 0x7F}}, {0x81, {EXIT}}}), {}, {}, {}, 0, kInterpCodeAt + 0x82},
        {"backward by 128", code(0x92, {{0, Concat({{JUMPW}, InterpWord(kInterpCodeAt + 0x90)})}, {0x12, {EXIT}},
                                        {0x90, {JUMPB, 0x80}}}),
         {}, {}, {}, 0, kInterpCodeAt + 0x13},
    };
    for (const RunCase& c : cases)
        ExpectRun(c);
}

namespace {

// The bytes that outlive an instruction, each with a value of its own: the program's two bytes
// and system variables, the link state, the run's bytes and the response length.
std::map<uint8_t, uint8_t> BytesThatOutliveAnInstruction()
{
    std::map<uint8_t, uint8_t> kept = {
        {CARDOS_L_PROGRAM_BYTE_1, 0x5A}, {CARDOS_L_PROGRAM_BYTE_2, 0x5B},
        {CARDOS_L_SV_ALGORITHM, 0x5C},   {CARDOS_L_SV_KEYNUMBER, 0x5D},
    };
    for (uint8_t sv = CARDOS_L_SV_RESPONSELENGTH; sv <= CARDOS_L_SV_LC; ++sv)
        kept[sv] = static_cast<uint8_t>(0x90 + sv);
    uint8_t value = 0xC1;
    for (const char* name : {"_t1_flags", "_t1_last_pcb", "_t1_last_len", "_t1_last_info",
                             "_t1_ifsd", "_cmd_flags", "_cmd_param", "_resp_len"})
        kept[static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, name))] = value++;
    kept[static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_resp_len") + 1)] = value++;
    kept[static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_run_flags"))] = CARDOS_B_RUN_READY;
    kept[static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_eeprom_end_high"))] = 0x84;
    return kept;
}

}  // namespace

// Thirty free bytes below the program RAM hold what outlives an instruction (the link state, the
// run's bytes, the response length) apart from the work bytes of one instruction, which the link
// layer borrows between runs. Arithmetic and string stores, whose work bytes are the most, leave
// every byte that outlives them as it was: those variables, the program's two bytes and its
// system variables. (The results are worked out by hand: strings stored into fixed-length RAM
// strings, zero-filled behind the text.)
TEST(LumetInterpreter, InstructionsKeepTheBytesThatOutliveThem)
{
    const std::map<uint8_t, uint8_t> kept = BytesThatOutliveAnInstruction();
    const auto text = [](uint8_t at, const char* s) {
        std::map<uint8_t, uint8_t> bytes;
        for (; *s; ++s)
            bytes[at++] = static_cast<uint8_t>(*s);
        return bytes;
    };
    const auto ref = [](uint8_t length, uint8_t at) { return Bytes{0x0B, length, 0x0E, 0x00, at}; };
    struct Case {
        const char* name;
        Bytes pcode;
        std::map<uint8_t, uint8_t> given;
        uint8_t at;
        Bytes expected;
    };
    const Case cases[] = {
        // PUCWW 0x0001 0x2345, PUCWW 0xFFFF 0xFFFD (-3), MULL, PORCW +2, PORCW, EXIT
        {"MULL 0x12345 * -3",
         {0x0E, 0x00, 0x01, 0x0E, 0x23, 0x45, 0x0E, 0xFF, 0xFF, 0x0E, 0xFF, 0xFD, 0x32, 0x22,
          kResult + 2, 0x22, kResult, 0x54},
         {}, kResult, {0xFF, 0xFC, 0x96, 0x31}},
        {"DIVL -100000 / 7",
         Concat({{0x0E, 0xFF, 0xFE, 0x0E, 0x79, 0x60, 0x0E, 0x00, 0x00, 0x0E, 0x00, 0x07, 0x34, 0x22,
                  kResult + 2, 0x22, kResult, 0x54}}),
         {}, kResult, {0xFF, 0xFF, 0xC8, 0x33}},
        {"COPY$ of 3 bytes into 5", Concat({ref(3, 0x70), ref(5, 0x60), {0x5D, 0x54}}),
         text(0x70, "ABC"), 0x60, {'A', 'B', 'C', 0, 0}},
        // STRING$ fills through the bounce bytes at the P-code SP (a conversion of a RAM text
        // would read it with MOVX, which s51 does not map onto internal RAM as the chip does).
        {"STRING$ of 3 stars into 5", Concat({{0x0E, 0x00, 0x03, 0x0B, '*'}, ref(5, 0x60), {0x67, 0x54}}),
         {}, 0x60, {'*', '*', '*', 0, 0}},
        {"ADD$ of 2 and 3 bytes into 6", Concat({ref(2, 0x70), ref(3, 0x74), ref(6, 0x60), {0x5F, 0x54}}),
         [&] {
             auto bytes = text(0x70, "ab");
             bytes.merge(text(0x74, "CDE"));
             return bytes;
         }(),
         0x60, {'a', 'b', 'C', 'D', 'E', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint8_t, uint8_t> given = kept;
        given.insert(c.given.begin(), c.given.end());
        for (size_t i = 0; i < c.expected.size(); ++i)
            given[static_cast<uint8_t>(c.at + i)] = 0xEE;
        const Bytes ram = RunPCode(c.pcode, given);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(PcOf(ram), kInterpCodeAt + c.pcode.size());
        EXPECT_EQ(ram[CARDOS_L_REG_SP], 0x80);
        EXPECT_EQ(Bytes(ram.begin() + c.at, ram.begin() + c.at + static_cast<long>(c.expected.size())),
                  c.expected);
        for (const auto& [address, was] : kept)
            EXPECT_EQ(ram[address], was) << "byte " << int(address);
    }
}

// A program's dynamic strings in RAM lie in the RAM heap, which on this card runs from the
// RAMHEAP item up to the RAM top 0x100 with 1-byte headers (bit 7 free, the size below it), as
// the compiler lays it out: here one free block of 31 bytes at 0xE0. The variable at 0x60 holds
// the big-endian address of its block's header, whose size is the string's length. The RAM after
// each program is worked out by hand from the heap's rules: a block is split when it is larger,
// a freed block merges with free blocks behind it, the walk ends where a block reaches 0x100.
// A dynamic array's data takes a block of the same heap.
TEST(LumetInterpreter, DynamicStringsLiveInTheRamHeapUpToTheRamTop)
{
    constexpr uint8_t kHeap = 0xE0;
    constexpr uint8_t kVariable = 0x60;
    const std::map<uint16_t, uint8_t> items = {
        {CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMHEAP, kHeap}};
    const auto ref = [](uint8_t length, uint8_t at) { return Bytes{0x0B, length, 0x0E, 0x00, at}; };
    const Bytes copy = Concat({ref(5, 0x70), ref(0xFF, kVariable), {0x5D}});          // COPY$
    const Bytes add = Concat({ref(0xFF, kVariable), ref(2, 0x78), ref(0xFF, kVariable), {0x5F}});  // ADD$
    const Bytes addRight = Concat({ref(2, 0x78), ref(0xFF, kVariable), ref(0xFF, kVariable), {0x5F}});
    const Bytes free = {0x0E, 0x00, kVariable, 0x5E};                                   // FREE$
    const Bytes fill = Concat({{0x0E, 0x00, 31, 0x0B, '*'}, ref(0xFF, kVariable), {0x67}});  // STRING$
    const Bytes hello = Text("HELLO");
    const Bytes zeros17(17, 0);
    struct Case {
        const char* name;
        Bytes pcode;
        uint16_t value;  // of the variable
        Bytes heap;      // 0xE0-0xFF
    };
    const Case cases[] = {
        {"COPY$ of 5 bytes: a block of 5, 25 free behind it", Concat({copy, {0x54}}), kHeap,
         Concat({{0x05}, hello, {0x99}, Bytes(25, 0)})},
        // The string itself is the left part: its old block is freed after the copy.
        {"ADD$ of the variable and 2 bytes into it", Concat({copy, add, {0x54}}), 0xE6,
         Concat({{0x85}, hello, {0x07}, hello, Text("!!"), {0x91}, zeros17})},
        {"FREE$: one free block again", Concat({copy, add, free, {0x54}}), 0,
         Concat({{0x9F}, hello, {0x87}, hello, Text("!!"), {0x91}, zeros17})},
        // The string itself is the right part: likewise a new block, the old one freed after.
        {"ADD$ of 2 bytes and the variable into it", Concat({copy, addRight, {0x54}}), 0xE6,
         Concat({{0x85}, hello, {0x07}, Text("!!"), hello, {0x91}, zeros17})},
        {"STRING$ of 31 stars: the whole heap, up to 0xFF", Concat({fill, {0x54}}), kHeap,
         Concat({{0x1F}, Bytes(31, '*')})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint8_t, uint8_t> given = BytesThatOutliveAnInstruction();
        given[kHeap] = 0x9F;
        for (size_t i = 0; i < hello.size(); ++i)
            given[static_cast<uint8_t>(0x70 + i)] = hello[i];
        given[0x78] = '!';
        given[0x79] = '!';
        const Bytes ram = RunPCode(c.pcode, given, items);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(PcOf(ram), kInterpCodeAt + c.pcode.size());
        EXPECT_EQ(ram[kVariable] << 8 | ram[kVariable + 1], c.value);
        EXPECT_EQ(Bytes(ram.begin() + kHeap, ram.end()), c.heap);
        for (const auto& [address, was] : BytesThatOutliveAnInstruction())
            EXPECT_EQ(ram[address], was) << "byte " << int(address);
    }
    // ALLOCA of a dynamic array of 3 Integers (bounds 1 to 3, packed 0x0402) whose descriptor
    // lies in RAM at 0x64: 6 zeroed data bytes in a block at 0xE0, the rest free behind them;
    // the descriptor gets the data address 0x00E1 and the bounds.
    {
        std::map<uint8_t, uint8_t> given = BytesThatOutliveAnInstruction();
        given[kHeap] = 0x9F;
        for (uint8_t at = 0xE1; at <= 0xE6; ++at)
            given[at] = 0x55;
        given[0x66] = 2;     // element size
        given[0x67] = 0x81;  // dynamic, one dimension
        const Bytes pcode = {0x0E, 0x04, 0x02, 0x0E, 0x00, 0x64, 0x57, 0x54};
        const Bytes ram = RunPCode(pcode, given, items);
        ASSERT_EQ(ram.size(), 0x100u);
        EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(PcOf(ram), kInterpCodeAt + pcode.size());
        EXPECT_EQ(Bytes(ram.begin() + 0x64, ram.begin() + 0x6A), (Bytes{0x00, 0xE1, 0x02, 0x81, 0x04, 0x02}));
        EXPECT_EQ(Bytes(ram.begin() + kHeap, ram.begin() + 0xE9), (Bytes{0x06, 0, 0, 0, 0, 0, 0, 0x98, 0}));
        for (const auto& [address, was] : BytesThatOutliveAnInstruction())
            EXPECT_EQ(ram[address], was) << "byte " << int(address);
    }
    // A heap of more than 128 bytes (from 0x7F) is broken: pcBadRamHeap (4).
    const Bytes ram = RunPCode(Concat({copy, {0x54}}), {{0x70, 'H'}, {0x7F, 0x80}},
                               {{CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMHEAP, 0x7F}});
    ASSERT_EQ(ram.size(), 0x100u);
    EXPECT_EQ(ram[CARDOS_L_SV_PCODEERROR], 4);
}

// The Lumet build from reset on s51 (the ROM-routine stand-ins at 0): its default ATR, then T=1
// exchanges around a run of ROM P-code, so that the link-layer bytes that borrow the
// instructions' work bytes are used before and after it: an ECHO of 40 bytes answered in two
// chained blocks (the terminal's R-block asks for the second), the EEPROM size (the
// operating-system commands run as ROM P-code), a short ECHO. The blocks and the ATR are worked
// out from the T=1 rules and the model's default ATR text (TB1, N=255, IFSC=80, CWI=5, its
// historical bytes).
TEST(LumetCard, AnswersOverT1AroundARun)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    std::map<uint32_t, uint8_t> eeprom;
    const uint8_t version[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < 16; ++i)
        eeprom[0x8010 + i] = version[i];
    eeprom[CARDOS_L_STATE_BYTE] = 0xF0;  // LOAD
    eeprom[CARDOS_L_STATE_BITS] = 0xFD;
    // RAMDATA: the P-code stack up to 0xC0, room for a command's data in RAM.
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMDATA] = 0xC0;

    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 5 + 1);
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {Block(0x00, Concat({{0xC0, 0x14, 0x00, 0x00, 40}, data, {40}})),
         Block(0x20, Bytes(data.begin(), data.begin() + 32))},
        {Block(0x90), Block(0x40, Concat({Bytes(data.begin() + 32, data.end()), {0x90, 0x00}}))},
        {Block(0x40, {0xC0, 0x02, 0x00, 0x00, 0x04}), Block(0x00, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00})},
        {Block(0x00, {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02}), Block(0x40, {0x12, 0x34, 0x90, 0x00})},
    };
    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, eeprom, commands);
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), exchange.size() + 1);
    EXPECT_EQ(run.answers[0], LumetDefaultAtr());
    for (size_t k = 0; k < exchange.size(); ++k)
        EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
}

namespace {

// The EEPROM of a Lumet card (1 KB at 0x8000) with the version block, the state byte given, the
// algorithm byte 0xFD (its low bits the state bits), RAMDATA 0xC0 (room for a command's data in
// RAM) and the application ID "ABC" at 0x8300.
std::map<uint32_t, uint8_t> LumetEeprom(uint8_t state)
{
    std::map<uint32_t, uint8_t> eeprom;
    const uint8_t version[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x84, 0x00,
                                 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (uint32_t i = 0; i < 16; ++i)
        eeprom[0x8010 + i] = version[i];
    eeprom[CARDOS_L_STATE_BYTE] = state;
    eeprom[CARDOS_L_STATE_BITS] = 0xFD;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMDATA] = 0xC0;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_APPLICATION_ID] = 0x83;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_APPLICATION_ID + 1] = 0x40;
    eeprom[0x8340] = 3;
    eeprom[0x8341] = 'A';
    eeprom[0x8342] = 'B';
    eeprom[0x8343] = 'C';
    return eeprom;
}

// Runs the commands on the Lumet build from reset, each in one T=1 block with its answer in one
// block (the terminal's and the card's send sequence numbers counting from 0), and checks the
// default ATR and each answer. Returns the EEPROM after the run.
Bytes ExpectLumetAnswers(const std::map<uint32_t, uint8_t>& eeprom,
                         const std::vector<std::pair<Bytes, Bytes>>& exchange)
{
    const S51Run run = ExpectT1AnswersOnS51(CARDOS_LUMET_RUN_IHX, eeprom, exchange);
    if (!run.answers.empty()) {
        EXPECT_EQ(run.answers[0], LumetDefaultAtr());
    }
    return run.eeprom;
}

// Hands each block (or PPS) of the exchange to the Lumet build from reset as one command and
// checks the card's answer to it; returns the run (the ATR first among its answers).
S51Run ExpectLumetBlocks(const std::map<uint32_t, uint8_t>& eeprom,
                         const std::vector<std::pair<Bytes, Bytes>>& exchange)
{
    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, eeprom, commands);
    EXPECT_EQ(run.status, 1);
    if (run.answers.size() != exchange.size() + 1) {
        ADD_FAILURE() << run.answers.size() << " answers for " << exchange.size() << " commands";
        return run;
    }
    for (size_t k = 0; k < exchange.size(); ++k)
        EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
    return run;
}

}  // namespace

// The operating-system commands on the Lumet build in LOAD: the program area runs from 0x8020 to
// the last EEPROM byte 0x83FF, reads and checksums cover the whole EEPROM from 0x8000, a range
// outside is 6A02. No program has run since reset, so the program has no RAM yet and a write's
// data is not bounded by the stack guard of its program: 36 bytes (read back in two answers of
// one block each) and 37 are written (the bound of the RAM is tested below, with a program).
// Writes and clears keep the state bits of the algorithm byte (0x8042). The
// checksums of the 11 bytes i * 7 + 3 and of 0x8300-0x83FF were worked out with python from the
// kit's CRC rules.
TEST(LumetCard, RunsTheOperatingSystemCommands)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    Bytes data(36);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes ok = {0x90, 0x00};
    const Bytes outside = {0x6A, 0x02};
    const Bytes wrongLength = {0x67, 0x00};
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {{0xC0, 0x02, 0x00, 0x00, 0x04}, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00}},
        {{0xC0, 0x06, 0x81, 0x00, 0x04, 0x11, 0x22, 0x33, 0x44}, ok},
        {{0xC0, 0x08, 0x81, 0x00, 0x04}, {0x11, 0x22, 0x33, 0x44, 0x90, 0x00}},
        // below the program area: the state byte and the version block's EEPROM end
        {{0xC0, 0x08, 0x80, 0x14, 0x04}, {0xF0, 0xFF, 0x84, 0x00, 0x90, 0x00}},
        {{0xC0, 0x08, 0x83, 0xFC, 0x04}, {0xFF, 0xFF, 0xFF, 0xFF, 0x90, 0x00}},
        {{0xC0, 0x08, 0x83, 0xFD, 0x04}, outside},
        {{0xC0, 0x06, 0x80, 0x1F, 0x02, 0xAA, 0xBB}, outside},
        {{0xC0, 0x06, 0x83, 0xFF, 0x02, 0xAA, 0xBB}, outside},
        {{0xC0, 0x06, 0x83, 0xFE, 0x02, 0x5A, 0xA5}, ok},
        {{0xC0, 0x08, 0x83, 0xFE, 0x02}, {0x5A, 0xA5, 0x90, 0x00}},
        {Concat({{0xC0, 0x06, 0x82, 0x00, 36}, data}), ok},
        {{0xC0, 0x08, 0x82, 0x00, 30}, Concat({Bytes(data.begin(), data.begin() + 30), ok})},
        {{0xC0, 0x08, 0x82, 0x1E, 6}, Concat({Bytes(data.begin() + 30, data.end()), ok})},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x02}, {0xE6, 0x27, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x04}, {0x72, 0xA9, 0x03, 0x14, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x03}, wrongLength},
        // the other lengths: 6 (2 and 4 at once), 0 (256), 1, none
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x06}, wrongLength},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x00}, wrongLength},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11, 0x01}, wrongLength},
        {{0xC0, 0x0A, 0x82, 0x00, 0x02, 0x00, 11}, wrongLength},
        // bodies that no Lc fits: Lc 0 before a byte, fewer data than Lc, a byte beyond Le
        {{0xC0, 0x14, 0x00, 0x00, 0x00, 0x05}, wrongLength},
        {{0xC0, 0x14, 0x00, 0x00, 0x02, 0x12}, wrongLength},
        {{0xC0, 0x14, 0x00, 0x00, 0x01, 0x12, 0x01, 0x00}, wrongLength},
        // 0x8300-0x83FF: erased but for the application ID at 0x8340 and 5A A5 at its end
        {{0xC0, 0x0A, 0x83, 0x00, 0x02, 0x01, 0x00, 0x02}, {0xBA, 0xA7, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x83, 0x00, 0x02, 0x01, 0x01, 0x02}, outside},
        {Concat({{0xC0, 0x06, 0x82, 0x80, 37}, data, {0xEE}}), ok},
        {{0xC0, 0x08, 0x82, 0xA3, 0x02}, {data[35], 0xEE, 0x90, 0x00}},
        // the algorithm byte written 0x00: its state bits (01 of 0xFD) stay
        {{0xC0, 0x06, 0x80, 0x42, 0x01, 0x00}, ok},
        {{0xC0, 0x08, 0x80, 0x42, 0x01}, {0x01, 0x90, 0x00}},
        {{0xC0, 0x0E, 0x00, 0x00, 0x00}, {'A', 'B', 'C', 0x90, 0x00}},
        {{0xC0, 0x04, 0x81, 0x00, 0x02, 0x00, 0x02}, ok},
        {{0xC0, 0x08, 0x81, 0x00, 0x04}, {0xFF, 0xFF, 0x33, 0x44, 0x90, 0x00}},
        {{0xC0, 0x04, 0x81, 0x00, 0x01, 0x02}, wrongLength},
        {{0xC0, 0x04, 0x81, 0x00}, wrongLength},
        {{0xC0, 0x04, 0x83, 0xFF, 0x02, 0x00, 0x02}, outside},
        {{0xC0, 0x04, 0x00, 0x00}, ok},
        // the whole program area erased, the state bits put back; the state byte below it kept
        {{0xC0, 0x08, 0x80, 0x40, 0x04}, {0xFF, 0xFF, 0xFD, 0xFF, 0x90, 0x00}},
        {{0xC0, 0x08, 0x83, 0xFE, 0x02}, {0xFF, 0xFF, 0x90, 0x00}},
        {{0xC0, 0x08, 0x80, 0x14, 0x01}, {0xF0, 0x90, 0x00}},
        {{0xC0, 0x0E, 0x00, 0x00, 0x00}, {0x6A, 0x88}},
        {{0xC0, 0x12, 0x00, 0x00}, {0x66, 0xC1}},
        {{0xC0, 0x16, 0x00, 0x00}, ok},
        {{0xC0, 0x16, 0x01, 0x00}, {0x6A, 0x00}},
    };
    const Bytes after = ExpectLumetAnswers(LumetEeprom(0xF0), exchange);
    ASSERT_GE(after.size(), 0x400u);
    for (uint32_t a = 0x20; a < 0x400; ++a)
        EXPECT_EQ(after[a], a == 0x42 ? 0xFD : 0xFF) << "EEPROM byte " << std::hex << 0x8000 + a;
}

// A card in RUN refuses the EEPROM commands with 6985, an unconfigured one (state byte erased)
// with 6986; EEPROM SIZE answers in every state. Nothing is written.
TEST(LumetCard, RefusesTheEepromCommandsOutsideLoadAndTest)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    for (const auto& [state, refusal] : {std::pair<uint8_t, uint16_t>{0x00, 0x6985}, {0xFF, 0x6986}}) {
        SCOPED_TRACE(int(state));
        const Bytes sw = {static_cast<uint8_t>(refusal >> 8), static_cast<uint8_t>(refusal)};
        const std::vector<std::pair<Bytes, Bytes>> exchange = {
            {{0xC0, 0x02, 0x00, 0x00, 0x04}, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00}},
            {{0xC0, 0x06, 0x81, 0x00, 0x02, 0x11, 0x22}, sw},
            {{0xC0, 0x08, 0x80, 0x14, 0x01}, sw},
            {{0xC0, 0x0A, 0x81, 0x00, 0x02, 0x00, 0x10, 0x02}, sw},
            {{0xC0, 0x04, 0x81, 0x00, 0x02, 0x00, 0x02}, sw},
            {{0xC0, 0x04, 0x00, 0x00}, sw},
        };
        const std::map<uint32_t, uint8_t> eeprom = LumetEeprom(state);
        const Bytes after = ExpectLumetAnswers(eeprom, exchange);
        ASSERT_GE(after.size(), 0x400u);
        for (uint32_t a = 0; a < 0x400; ++a) {
            const auto given = eeprom.find(0x8000 + a);
            EXPECT_EQ(after[a], given == eeprom.end() ? 0xFF : given->second)
                << "EEPROM byte " << std::hex << 0x8000 + a;
        }
    }
}

// The Lumet card speaks T=1 alone. A PPS asking for T=1 is echoed (PPS1 at the default rate, or
// no PPS1), another rate gets the answer without PPS1, and the exchange goes on in T=1 blocks; a
// PPS asking for T=0 gets no answer and the card stays in T=1. A program's ATR that names T=0
// first (TD1 T=0, TD2 T=1) is sent as it stands, with its check byte, and the first block is
// answered in T=1 all the same. The PPS answers and the check byte are worked out by hand.
TEST(LumetCard, SpeaksT1WhateverThePpsOrTheAtrNames)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes echo = Block(0x00, {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02});
    const Bytes echoed = Block(0x00, {0x12, 0x34, 0x90, 0x00});
    const struct {
        Bytes pps, answer;
    } cases[] = {
        {{0xFF, 0x11, 0x11, 0xFF}, {0xFF, 0x11, 0x11, 0xFF}},
        {{0xFF, 0x01, 0xFE}, {0xFF, 0x01, 0xFE}},
        {{0xFF, 0x11, 0x18, 0xF6}, {0xFF, 0x01, 0xFE}},
        {{0xFF, 0x10, 0x11, 0xFE}, {}},
        {{0xFF, 0x00, 0xFF}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pps));
        const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, LumetEeprom(0xF0), {c.pps, echo});
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.answers.size(), 3u);
        EXPECT_EQ(run.answers[0], LumetDefaultAtr());
        EXPECT_EQ(run.answers[1], c.answer);
        EXPECT_EQ(run.answers[2], echoed);
    }

    std::map<uint32_t, uint8_t> eeprom = LumetEeprom(0xF0);
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_ATR] = 0x81;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_ATR + 1] = 0x00;
    const Bytes atr = {0x3B, 0x80, 0x80, 0x01};
    for (uint32_t i = 0; i <= atr.size(); ++i)
        eeprom[0x8100 + i] = i == 0 ? static_cast<uint8_t>(atr.size()) : atr[i - 1];
    const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, eeprom, {echo});
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_EQ(run.answers[0], Concat({atr, {0x01}}));
    EXPECT_EQ(run.answers[1], echoed);
}

// The Lumet card answers the terminal's block errors as the T=1 rules ask, the terminal's and
// the card's sequence numbers worked out by hand exchange by exchange. A command longer than the
// RAM below the stack guard (no program has run: from CLA 0x47 up to the guard 0xFF, 183 bytes)
// has every block acknowledged (its last one, refused once for a bad LRC, comes again) and is
// answered 6700; a wrong NAD, S-blocks (the terminal never sends a request of its own, so an
// S(IFS request) too) and an I-block while an answer is being chained are R(error 2), a bad LRC R(error 1); a repeated I-block and an R-block that names the
// kept block get the kept block again; an R-block that does not name it right after an error
// R-block gets the error R-block once more, a further one the kept block.
TEST(LumetCard, AnswersTheTerminalsBlockErrors)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    std::vector<std::pair<Bytes, Bytes>> exchange;
    for (int k = 0; k < 7; ++k) {
        const uint8_t ns = static_cast<uint8_t>(k & 1);
        Bytes piece(32, static_cast<uint8_t>(k));
        if (k == 0)
            piece = Concat({{0xC0, 0x14, 0x00, 0x00, 0xFF}, Bytes(27, 0)});
        const bool last = k == 6;
        const Bytes block = Block(static_cast<uint8_t>(ns << 6 | (last ? 0 : 0x20)), piece);
        if (last) {
            // the last block first with a bad LRC: refused with R(error 1), then sent again
            Bytes spoilt = block;
            spoilt.back() ^= 0x08;
            exchange.push_back({spoilt, Block(0x81)});
        }
        exchange.push_back({block, last ? Block(0x00, {0x67, 0x00}) : Block(static_cast<uint8_t>(0x80 | (ns ^ 1) << 4))});
    }
    // The terminal's next N(S) is 1, the card's 1.
    const Bytes getState = {0xC0, 0x00, 0x00, 0x00, 0x01};
    Bytes wrongNad = Block(0x40, getState);
    wrongNad[0] = 0x12;
    wrongNad.back() ^= 0x12;
    Bytes badLrc = Block(0x40, getState);
    badLrc.back() ^= 0xFF;
    exchange.push_back({wrongNad, Block(0x92)});
    for (const Bytes& b : {Block(0xC1, {0x20}), Block(0xC0), Block(0xE1, {0x20}), Block(0xE3, {0x01})})
        exchange.push_back({b, Block(0x92)});
    exchange.push_back({badLrc, Block(0x91)});
    const Bytes state = Block(0x40, {0x01, 0x90, 0x00});  // LOAD
    exchange.push_back({Block(0x40, getState), state});
    exchange.push_back({Block(0x40, getState), state});
    exchange.push_back({Block(0x91), state});
    // The terminal's next N(S) 0, the card's 0: a bad block, then R-blocks that ask for the
    // card's next block (N(R) 0), which the terminal sends when it missed the error R-block.
    Bytes badLrc0 = Block(0x00, getState);
    badLrc0.back() ^= 0x01;
    exchange.push_back({badLrc0, Block(0x81)});
    exchange.push_back({Block(0x81), Block(0x81)});
    exchange.push_back({Block(0x81), state});
    const Bytes echo2 = {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02};
    exchange.push_back({Block(0x00, echo2), Block(0x00, {0x12, 0x34, 0x90, 0x00})});
    // An answer of 42 bytes in two blocks; an I-block in between is an error.
    Bytes data(40);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0x30 + i);
    exchange.push_back({Block(0x40, Concat({{0xC0, 0x14, 0x00, 0x00, 40}, data, {40}})),
                        Block(0x60, Bytes(data.begin(), data.begin() + 32))});
    exchange.push_back({Block(0x00, echo2), Block(0x82)});
    exchange.push_back({Block(0x80), Block(0x00, Concat({Bytes(data.begin() + 32, data.end()), {0x90, 0x00}}))});
    exchange.push_back({Block(0x00, echo2), Block(0x40, {0x12, 0x34, 0x90, 0x00})});

    const S51Run run = ExpectLumetBlocks(LumetEeprom(0xF0), exchange);
    ASSERT_FALSE(run.answers.empty());
    EXPECT_EQ(run.answers[0], LumetDefaultAtr());
}

// Answers around the block size of 32 (the IFSD): 30 data bytes and the status word fill one
// block; 31 send 32 bytes chained and then SW2 alone; 32 send the data chained and then the
// status word. The terminal's R-block (N(R) the card's next N(S)) asks for the rest each time.
TEST(LumetCard, ChainsAnswersAtTheBlockSize)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    struct Case {
        size_t length;
        uint8_t ns;       // the N(S) of the terminal's command and of the card's first block
    };
    const Case cases[] = {{30, 0}, {31, 1}, {32, 0}};
    std::vector<std::pair<Bytes, Bytes>> exchange;
    uint8_t cardNs = 0;
    for (const Case& c : cases) {
        Bytes data(c.length);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(0xA0 + i);
        const uint8_t len = static_cast<uint8_t>(c.length);
        const Bytes command = Block(static_cast<uint8_t>(c.ns << 6),
                                    Concat({{0xC0, 0x14, 0x00, 0x00, len}, data, {len}}));
        const Bytes answer = Concat({data, {0x90, 0x00}});
        if (answer.size() <= 32) {
            exchange.push_back({command, Block(static_cast<uint8_t>(cardNs << 6), answer)});
            cardNs ^= 1;
            continue;
        }
        exchange.push_back({command, Block(static_cast<uint8_t>(cardNs << 6 | 0x20),
                                           Bytes(answer.begin(), answer.begin() + 32))});
        cardNs ^= 1;
        exchange.push_back({Block(static_cast<uint8_t>(0x80 | cardNs << 4)),
                            Block(static_cast<uint8_t>(cardNs << 6), Bytes(answer.begin() + 32, answer.end()))});
        cardNs ^= 1;
    }
    const S51Run run = ExpectLumetBlocks(LumetEeprom(0xF0), exchange);
    ASSERT_FALSE(run.answers.empty());
    EXPECT_EQ(run.answers[0], LumetDefaultAtr());
}

// A program ATR with TA1 0x13 (and TC1, TD1 naming T=1, TA2, two historical bytes), stored
// without its check byte: sent with it (the XOR of T0 to the last byte), and a PPS for T=1 at
// the rate of TA1 is echoed; with a bad check byte it gets no answer.
TEST(LumetCard, EchoesAPpsForTheRateOfTheProgramAtr)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes atr = {0x3B, 0xD2, 0x13, 0x81, 0x11, 0x40, 'V', 'Q'};
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    std::map<uint32_t, uint8_t> eeprom = LumetEeprom(0xF0);
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_ATR] = 0x81;
    eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_ATR + 1] = 0x00;
    for (uint32_t i = 0; i <= atr.size(); ++i)
        eeprom[0x8100 + i] = i == 0 ? static_cast<uint8_t>(atr.size()) : atr[i - 1];
    const Bytes echo = Block(0x00, {0xC0, 0x14, 0x00, 0x00, 0x02, 0x12, 0x34, 0x02});
    const struct {
        Bytes pps, answer;
    } cases[] = {
        {{0xFF, 0x11, 0x13, 0xFD}, {0xFF, 0x11, 0x13, 0xFD}},
        {{0xFF, 0x11, 0x11, 0xFF}, {0xFF, 0x11, 0x11, 0xFF}},
        {{0xFF, 0x11, 0x14, 0xFA}, {0xFF, 0x01, 0xFE}},
        {{0xFF, 0x11, 0x13, 0x00}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.pps));
        const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, eeprom, {c.pps, echo});
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.answers.size(), 3u);
        EXPECT_EQ(run.answers[0], Concat({atr, {tck}}));
        EXPECT_EQ(run.answers[1], c.answer);
        EXPECT_EQ(run.answers[2], Block(0x00, {0x12, 0x34, 0x90, 0x00}));
    }
}

// CommandString and ResponseString are 3 bytes long and grow the stack by 2; at the stack guard
// they fail with pcStackOverflow, the PC register on their opcode. CommandString with no text
// beyond the fixed parameters (Lc 2, the place at 0x4E) leaves the String empty (0 in its
// place); ResponseString pushes an empty variable.
TEST(LumetInterpreter, StringParameterCallsGrowTheStackOrFailOnTheGuard)
{
    const Bytes exitAfter = {0x54};
    for (const uint8_t call : {1, 2}) {
        SCOPED_TRACE(int(call));
        const std::map<uint8_t, uint8_t> ram = {{CARDOS_L_SV_LC, 2}, {0x4E, 0xAA}, {0x4F, 0xBB},
                                                {0x80, 0xCC}, {0x81, 0xDD}};
        Bytes ok = RunPCode(Concat({{0x06, call, 0x4E}, exitAfter}), ram);
        ASSERT_EQ(ok.size(), 0x100u);
        EXPECT_EQ(ok[CARDOS_L_SV_PCODEERROR], 0);
        EXPECT_EQ(ok[CARDOS_L_REG_SP], 0x82);
        EXPECT_EQ(PcOf(ok), kInterpCodeAt + 4);  // behind EXIT
        if (call == 1)
            EXPECT_EQ(Bytes(ok.begin() + 0x4E, ok.begin() + 0x50), (Bytes{0x00, 0x00}));
        else
            EXPECT_EQ(Bytes(ok.begin() + 0x80, ok.begin() + 0x82), (Bytes{0x00, 0x00}));
        // ADDSP 0x6E: SP 0xEE, 2 below the guard 0xF0
        Bytes full = RunPCode(Concat({{0x01, 0x6E, 0x06, call, 0x4E}, exitAfter}), ram);
        ASSERT_EQ(full.size(), 0x100u);
        EXPECT_EQ(full[CARDOS_L_SV_PCODEERROR], 1);
        EXPECT_EQ(PcOf(full), kInterpCodeAt + 2);
        EXPECT_EQ(full[CARDOS_L_REG_SP], 0xEE);
    }
}

namespace {

// A card program written into the EEPROM of a Lumet card: its P-code and tables at their
// addresses, the system-area items at 0x8020 (layout L1) naming them.
struct LumetProgram {
    std::map<uint32_t, uint8_t> eeprom = LumetEeprom(0xF0);

    void Put(uint32_t address, const Bytes& bytes)
    {
        for (size_t i = 0; i < bytes.size(); ++i)
            eeprom[address + static_cast<uint32_t>(i)] = bytes[i];
    }
    void Item(uint8_t item, uint32_t address)
    {
        Put(CARDOS_EEPROM_START + 0x20 + item, InterpWord(static_cast<int>(address)));
    }
};

constexpr uint32_t kCommandTable = 0x8060;
constexpr uint32_t kDefaultCommand = 0x80A0;
constexpr uint32_t kMainProgram = 0x8180;

// The program of the command tests. RAMDATA 0xF0: the P-code stack ends there (the stack guard
// 0xF1), the variables lie at 0xF0-0xF3 and the RAM heap behind them up to the RAM top, so a parameter list may take 0xF1 - 1 - 0x4C - 4 = 0xA0 bytes (the 4 bytes of a frame
// above it). The command table holds entries of 5 bytes, without a flags byte: CLA, INS, the
// parameter byte and the procedure's address.
LumetProgram CommandTestProgram()
{
    LumetProgram p;
    p.eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMDATA] = 0xF0;
    p.eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMHEAP] = 0xF4;  // behind the variables F0-F3
    p.Item(CARDOS_L_ITEM_COMMANDS, kCommandTable);
    p.Item(CARDOS_L_ITEM_DEFAULT_CMD, kDefaultCommand);
    p.Item(CARDOS_L_ITEM_MAIN, kMainProgram);
    // The EEPROM heap from 0x8200 to the end: one free block of 0x83FF - 0x8201 - 1 bytes.
    p.Item(CARDOS_L_ITEM_EEPROM_HEAP, 0x8200);
    p.Put(0x8200, {0x81, 0xFE});
    p.Put(kCommandTable, {8,
                          0x80, 0x10, 0x04, 0x81, 0x00,    // Add(x, y): 4 parameter bytes
                          0x80, 0x12, 0xA0, 0x81, 0x10,    // the longest list: 0xA0 bytes
                          0x80, 0x18, 0xA1, 0x81, 0x10,    // one byte longer
                          0xC0, 0x18, 0x0F, 0x81, 0x20,    // the compiler's stack command
                          0x80, 0x14, 0x04, 0x81, 0x30,    // the main program's RAM
                          0x80, 0x16, 0x0A, 0x81, 0x40,    // x and a String of at most 8
                          0x80, 0x1A, 0x0A, 0x81, 0x60,    // the same, the text answered first
                          0x80, 0x1C, 0x0A, 0x81, 0xC0});  // CommandString at the stack's end
    // ENTER 0, PURWB 4C, PURWB 4E, ADDW, PORWB 4C, EXIT: the parameters lie from 0x4C on.
    p.Put(0x8100, {0x46, 0x00, 0x10, 0x4C, 0x10, 0x4E, 0x2D, 0x22, 0x4C, 0x54});
    // PUSAB 0, PORWB 4C, PUCCB 2, PORCB ResponseLength, EXIT: answers its SP at the start.
    p.Put(0x8110, {0x1C, 0x00, 0x22, 0x4C, 0x0B, 0x02, 0x21, 0x43, 0x54});
    // What drevlin -C1.1 adds for a stack of m = 20 bytes (parameter byte m - 5): ENTER 0,
    // PUCCB 0x21, POFCB 3 - m, PUCCB 1, PORCB ResponseLength, EXIT.
    p.Put(0x8120, {0x46, 0x00, 0x0B, 0x21, 0x27, 0xEF, 0x0B, 0x01, 0x21, 0x43, 0x54});
    // PURWB F0, PORWB 4C, PURWB F2, PORWB 4E, PUCCB 4, PORCB ResponseLength, EXIT.
    p.Put(0x8130, {0x10, 0xF0, 0x22, 0x4C, 0x10, 0xF2, 0x22, 0x4E, 0x0B, 0x04, 0x21, 0x43, 0x54});
    // Command (x As Integer, s As String <= 8), as drevlin -C1.1 compiles x = x + 1: the parameter
    // byte 2 + 2 + 8 - 2; SYSTEM CommandString 4E (the String's place, 0x4C + 4 - 2), ADDSP -8,
    // ENTER 0, PUFWB -6 (x: FP less the 2 bytes of the frame and the 4 of the list), INCW,
    // POFWB -6, SYSTEM ResponseString 4E, PUSAB 2, FREE$, EXIT.
    const Bytes stringCommand = {0x06, 0x01, 0x4E, 0x01, 0xF8, 0x46, 0x00, 0x18, 0xFA, 0x41, 0x28, 0xFA,
                                 0x06, 0x02, 0x4E, 0x1C, 0x02, 0x5E, 0x54};
    p.Put(0x8140, stringCommand);
    // The same with PUCCB 0, PORCB ResponseLength in front of ResponseString: the answer is
    // then the ResponseLength bytes of the list, none.
    Bytes noFixedPart = stringCommand;
    noFixedPart.insert(noFixedPart.begin() + 12, {0x0B, 0x00, 0x21, 0x43});
    p.Put(0x8160, noFixedPart);
    // ADDSP 0x9A (SP 0x4C + 0x0A + 0x9A = 0xF0, below the guard 0xF1), SYSTEM CommandString 4E,
    // EXIT: the call fails with pcStackOverflow.
    p.Put(0x81C0, {0x01, 0x9A, 0x06, 0x01, 0x4E, 0x54});
    // The default command (parameter byte 2): PURCB INS, PORCB 4C, PUCCB 1, PORCB
    // ResponseLength, EXIT.
    p.Put(kDefaultCommand, {0x02, 0x81, 0xA0});
    p.Put(0x81A0, {0x0F, 0x48, 0x21, 0x4C, 0x0B, 0x01, 0x21, 0x43, 0x54});
    // The main program: RDATA F0 (2 bytes 12 34), RDATA F4 (the RAM heap: one free block of 11
    // bytes, header 0x8B), the word at F2 counts its runs: PURWB F2, INCW, PORWB F2, EXIT.
    p.Put(kMainProgram, {0x6F, 0xF0, 0x02, 0x12, 0x34, 0x6F, 0xF4, 0x01, 0x8B, 0x10, 0xF2, 0x41, 0x22, 0xF2,
                         0x54});
    return p;
}

}  // namespace

// A program asks for more time (SYSTEM 0 with the multiplier 5): the card sends S(WTX request)
// with it, and the same request again while the terminal's answer is not a well-formed S(WTX
// response) (here its LRC is spoilt). The run stops there: inside an instruction of the program
// the hardware stack is full, and the stand-ins of the byte link push onto the P-code registers
// above it (the chip's routines push nothing), so the program could not go on on s51.
TEST(LumetCard, RepeatsTheWaitingTimeRequestWithItsMultiplier)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    LumetProgram p;
    p.Item(CARDOS_L_ITEM_MAIN, 0x8110);
    p.Item(CARDOS_L_ITEM_DEFAULT_CMD, 0x80A0);
    p.Put(0x80A0, {0x00, 0x81, 0x00});
    p.Put(0x8100, {0x0B, 0x05, 0x06, 0x00, 0x54});  // PUCCB 5, SYSTEM 0, EXIT
    p.Put(0x8110, {0x54});                          // the main program: EXIT
    Bytes spoilt = Block(0xE3, {0x05});
    spoilt.back() ^= 0x40;
    const Bytes request = Block(0xC3, {0x05});
    const S51Run run = RunImageOnS51(CARDOS_LUMET_RUN_IHX, p.eeprom, {Block(0x00, {0x80, 0x20, 0x00, 0x00}), spoilt});
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(run.answers[1], request);
    EXPECT_EQ(run.answers[2], request);
}

// Program commands on the Lumet build from reset: found in the command table without flags
// byte, their parameters from 0x4C (the command data, zeros up to the parameter byte's length),
// the parameter byte whole (0xA0 is a list of 160 bytes, not a String), a list longer than the
// stack's room (6700), more data than the list (6700), a class 0xC0 command the operating system
// leaves to the program (the compiler's stack command: its byte 0x21 lands on 0x4C, since the
// command starts with SP on the end of its list), and the default command for any other.
TEST(LumetCard, RunsProgramCommandsFromTheTable)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {{0x80, 0x10, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x02}, {0x04, 0x06, 0x90, 0x00}},
        // y beyond the data: zero, not the 03 04 of the command before
        {{0x80, 0x10, 0x00, 0x00, 0x02, 0x01, 0x02, 0x02}, {0x01, 0x02, 0x90, 0x00}},
        {{0x80, 0x10, 0x00, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04, 0x05}, {0x67, 0x00}},
        {{0x80, 0x12, 0x00, 0x00, 0x02}, {0x00, 0x4C + 0xA0, 0x90, 0x00}},
        {{0x80, 0x18, 0x00, 0x00, 0x02}, {0x67, 0x00}},
        {{0xC0, 0x18, 0x00, 0x00, 0x01}, {0x21, 0x90, 0x00}},
        {{0x80, 0x44, 0x00, 0x00, 0x01}, {0x44, 0x90, 0x00}},
        {{0x00, 0xA4, 0x00, 0x00, 0x01}, {0xA4, 0x90, 0x00}},
    };
    ExpectLumetAnswers(CommandTestProgram().eeprom, exchange);
}

// The main program runs once after each reset, at the first program command and before it:
// its RAM values (RDATA) and the count of its runs are there for the first command, whichever
// it is, and the count stays 1. Operating-system commands before it do not run it.
TEST(LumetCard, RunsTheMainProgramOnceBeforeTheFirstCommand)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes values = {0x12, 0x34, 0x00, 0x01, 0x90, 0x00};
    const Bytes ramValues = {0x80, 0x14, 0x00, 0x00, 0x04};
    ExpectLumetAnswers(CommandTestProgram().eeprom, {{ramValues, values}, {ramValues, values}});
    ExpectLumetAnswers(CommandTestProgram().eeprom,
                       {{{0xC0, 0x14, 0x00, 0x00, 0x01, 0x55, 0x01}, {0x55, 0x90, 0x00}},
                        {{0x80, 0x10, 0x00, 0x00, 0x04, 0x00, 0x01, 0x00, 0x02, 0x02}, {0x00, 0x03, 0x90, 0x00}},
                        {ramValues, values}});
    // Without a main program the RAM keeps the zeros of the reset.
    LumetProgram none = CommandTestProgram();
    none.Item(CARDOS_L_ITEM_MAIN, 0xFFFF);
    ExpectLumetAnswers(none.eeprom, {{ramValues, {0x00, 0x00, 0x00, 0x00, 0x90, 0x00}}});
}

// A command whose last parameter is a String, as drevlin -C1.1 compiles it: CommandString makes
// the String of the data beyond the other parameters and grows the stack by the String's place
// (the frame offsets of x would miss it otherwise); ResponseString answers those parameters and
// the text. With no text the String is empty: the answer is x + 1 alone; with ResponseLength
// below the parameters before the String, the ResponseLength bytes.
TEST(LumetCard, PassesAFinalStringParameterThroughCommandStringAndResponseString)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x00, 0x05, 0x10}, {0x00, 0x06, 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x7F, 0xFF}, {0x64, 0x0A}},
        {{0x80, 0x16, 0x00, 0x00, 0x01, 0x01, 0x10}, {0x01, 0x01, 0x90, 0x00}},
        {{0x80, 0x1A, 0x00, 0x00, 0x02, 0x00, 0x05, 0x10}, {0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x00, 0x07}, {0x90, 0x00}},
    };
    ExpectLumetAnswers(CommandTestProgram().eeprom, exchange);
}

// A String command that fails ends as its procedure would have: after the error handler the
// answer is the parameters before the String and its text (here none), and the status word the
// handler sets (PURCB PCodeError, PORCB SW2, PUCCB 6F, PORCB SW1, EXIT). A CommandString that
// fails makes no String, and its command ends as any other.
TEST(LumetCard, AnswersAFinalStringParameterAfterTheErrorHandler)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    LumetProgram p = CommandTestProgram();
    p.Item(CARDOS_L_ITEM_ERROR_HANDLER, 0x81B0);
    p.Put(0x81B0, {0x0F, 0x41, 0x21, 0x46, 0x0B, 0x6F, 0x21, 0x45, 0x54});
    ExpectLumetAnswers(p.eeprom, {
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x10}, {0x7F, 0xFF, 0x6F, 0x0A}},
        {{0x80, 0x16, 0x00, 0x00, 0x02, 0x00, 0x05, 0x10}, {0x00, 0x06, 0x90, 0x00}},
        // CommandString failing at the guard made no String: the answer is the 10 bytes of the
        // list as for any command, the handler's link word (the failing opcode's address 0x81C2)
        // and the last byte it pushed (6F) on them.
        {{0x80, 0x1C, 0x00, 0x00, 0x02, 0x41, 0x42, 0x10},
         {0x41, 0x42, 0x00, 0x00, 0x81, 0xC2, 0x6F, 0x00, 0x00, 0x00, 0x6F, 0x01}},
    });
}

// The same with text: its bytes go to a block of the RAM heap and come back behind x + 1, as
// much as Le asks for.
TEST(LumetCard, AnswersTheTextOfAFinalStringParameter)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {{0x80, 0x16, 0x00, 0x00, 0x05, 0x00, 0x05, 'a', 'b', 'c', 0x10}, {0x00, 0x06, 'a', 'b', 'c', 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x0A, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 0x04},
         {0x00, 0x06, 'a', 'b', 0x90, 0x00}},
        {{0x80, 0x16, 0x00, 0x00, 0x0B, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 0x10}, {0x67, 0x00}},
        {{0x80, 0x1A, 0x00, 0x00, 0x05, 0x00, 0x05, 'a', 'b', 'c', 0x10}, {0x90, 0x00}},
    };
    ExpectLumetAnswers(CommandTestProgram().eeprom, exchange);
}

namespace {

// A card program with a main program and two commands, one with a final String parameter.
const std::string kLumetProgram =
    "Public Count As Integer\n"
    "\n"
    "Count = 100\n"
    "\n"
    "Command &H80 &H20 AddCount(x As Integer)\n"
    "    Count = Count + 1\n"
    "    x = x + Count\n"
    "End Command\n"
    "\n"
    "Command &H80 &H22 Greet(n As Integer, s As String <= 8)\n"
    "    n = n + Len(s)\n"
    "End Command\n";

// The EEPROM of a Lumet card with the program compiled by drevlin -C1.1 in its program area.
std::map<uint32_t, uint8_t> CompiledLumetEeprom(const std::string& source)
{
    testsupport::TempFolder folder("lumet-program");
    std::string output;
    EXPECT_TRUE(cardtest::CompileCardSource(folder, source, "-C1.1 -OD", output)) << output;
    std::map<uint32_t, uint8_t> eeprom = LumetEeprom(0x00);
    for (const auto& [address, value] : cardtest::EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())))
        eeprom[address] = value;
    return eeprom;
}

}  // namespace

// The program compiled by drevlin -C1.1, its EEPROM image in the card, its commands over T=1.
// Worked out from the source: the main program sets Count to 100 before the first command, each
// AddCount counts it up and answers x + Count; Greet answers n + Len(s) and s (empty here); the
// compiler's own command C0 18 answers 0x21. After a reset Count starts at 100 again.
TEST(LumetCard, RunsACompiledProgram)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const auto eeprom = CompiledLumetEeprom(kLumetProgram);
    const Bytes addCount = {0x80, 0x20, 0x00, 0x00, 0x02, 0x00, 0x05, 0x02};
    ExpectLumetAnswers(eeprom, {
        {addCount, {0x00, 106, 0x90, 0x00}},
        {addCount, {0x00, 107, 0x90, 0x00}},
        {{0x80, 0x22, 0x00, 0x00, 0x02, 0x00, 0x07, 0x10}, {0x00, 0x07, 0x90, 0x00}},
        {{0x80, 0x20, 0x00, 0x00, 0x02, 0x7F, 0xFF, 0x02}, {0x64, 0x0A}},
        {{0xC0, 0x18, 0x00, 0x00, 0x01}, {0x21, 0x90, 0x00}},
        {addCount, {0x00, 109, 0x90, 0x00}},
    });
    ExpectLumetAnswers(eeprom, {{addCount, {0x00, 106, 0x90, 0x00}}});
}

// The same program's String parameter with text, in a block of the RAM heap.
TEST(LumetCard, AnswersTheStringOfACompiledProgram)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    ExpectLumetAnswers(CompiledLumetEeprom(kLumetProgram), {
        {{0x80, 0x22, 0x00, 0x00, 0x05, 0x00, 0x07, 'x', 'y', 'z', 0x10}, {0x00, 0x0A, 'x', 'y', 'z', 0x90, 0x00}},
        {{0x80, 0x22, 0x00, 0x00, 0x02, 0x00, 0x07, 0x10}, {0x00, 0x07, 0x90, 0x00}},
    });
}

namespace {

// A program whose main program gives its variables their values and whose command 80 30 (8
// parameter bytes) answers four of their words: RDATA of the values, the command's PURWB and
// PORWB pairs into its parameters. RAMDATA at `ramdata`: the P-code stack from 0x4C below it.
LumetProgram RamProgram(uint8_t ramdata, const Bytes& mainProgram, const Bytes& words)
{
    LumetProgram p;
    p.eeprom[CARDOS_EEPROM_START + 0x20 + CARDOS_L_ITEM_RAMDATA] = ramdata;
    p.Item(CARDOS_L_ITEM_COMMANDS, kCommandTable);
    p.Item(CARDOS_L_ITEM_MAIN, kMainProgram);
    p.Put(kCommandTable, {1, 0x80, 0x30, 0x08, 0x81, 0x00});
    Bytes procedure;
    for (size_t k = 0; k < words.size(); ++k)
        procedure.insert(procedure.end(), {0x10, words[k], 0x22, static_cast<uint8_t>(0x4C + 2 * k)});
    procedure.push_back(0x54);
    p.Put(0x8100, procedure);
    p.Put(kMainProgram, Concat({mainProgram, {0x54}}));
    return p;
}

}  // namespace

// The operating-system commands never change a variable of the program. Its variables exist from
// the first run of its main program on (the command 80 30 runs it); before that run every RAM byte
// from 0x4C is free and a write of 40 bytes goes through, and the main program still finds its
// zero variables zero. From then on these commands have only the P-code stack below RAMDATA: the
// frame and stack of their ROM P-code (38 bytes from 0x4C) and the data behind them must end
// below it, else 6700 with nothing written.
// Program A: RAMDATA 0x80, variables 11 22 33 44 at 0x80 and zeros at 0x84-0x87 (where the frame
// of these commands lay before): a write of 0x80 - 0x72 = 14 bytes fits, 15 do not. The
// checksums of the 11 bytes i * 7 + 3 are those of RunsTheOperatingSystemCommands.
// Program B: RAMDATA 0x60, its stack too small for any frame: every command with a frame is
// refused; ECHO (data in its stack), GET STATE and SET STATE work; an ECHO whose data would reach
// 0x60 is too long. Its variables A1 A2 00 00 at 0x60 and B1 B2 B3 B4 at 0x70.
TEST(LumetCard, KeepsTheProgramRamAcrossTheOperatingSystemCommands)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes ok = {0x90, 0x00};
    const Bytes wrongLength = {0x67, 0x00};
    const Bytes d40 = Pattern(40, 5, 1);
    const Bytes d14 = Pattern(14, 7, 3);
    const Bytes write40 = Concat({{0xC0, 0x06, 0x83, 0x00, 40}, d40});
    const Bytes command = {0x80, 0x30, 0x00, 0x00, 0x08};

    const LumetProgram a = RamProgram(0x80, {0x6F, 0x80, 0x04, 0x11, 0x22, 0x33, 0x44}, {0x80, 0x82, 0x84, 0x86});
    const Bytes answerA = {0x11, 0x22, 0x33, 0x44, 0x00, 0x00, 0x00, 0x00, 0x90, 0x00};
    ExpectLumetAnswers(a.eeprom, {
        {write40, ok},
        {command, answerA},
        {{0xC0, 0x02, 0x00, 0x00, 0x04}, {0x80, 0x20, 0x03, 0xE0, 0x90, 0x00}},
        {Concat({{0xC0, 0x06, 0x83, 0x00, 14}, d14}), ok},
        {Concat({{0xC0, 0x06, 0x83, 0x00, 15}, Bytes(15, 0xEE)}), wrongLength},
        {{0xC0, 0x08, 0x83, 0x00, 16}, Concat({d14, {d40[14], d40[15]}, ok})},
        {{0xC0, 0x0A, 0x83, 0x00, 0x02, 0x00, 11, 0x02}, {0xE6, 0x27, 0x90, 0x00}},
        {{0xC0, 0x0A, 0x83, 0x00, 0x02, 0x00, 11, 0x04}, {0x72, 0xA9, 0x03, 0x14, 0x90, 0x00}},
        {{0xC0, 0x14, 0x00, 0x00, 0x04, 1, 2, 3, 4, 0x04}, {1, 2, 3, 4, 0x90, 0x00}},
        {{0xC0, 0x00, 0x00, 0x00, 0x00}, {0x01, 0x90, 0x00}},
        {{0xC0, 0x0C, 0x01, 0x00}, ok},
        {{0xC0, 0x04, 0x83, 0x00, 0x02, 0x00, 0x02}, ok},
        {{0xC0, 0x08, 0x83, 0x00, 0x03}, {0xFF, 0xFF, d14[2], 0x90, 0x00}},
        {command, answerA},
    });

    const LumetProgram b = RamProgram(0x60, {0x6F, 0x60, 0x02, 0xA1, 0xA2, 0x6F, 0x70, 0x04, 0xB1, 0xB2, 0xB3, 0xB4},
                                      {0x60, 0x62, 0x70, 0x72});
    const Bytes answerB = {0xA1, 0xA2, 0x00, 0x00, 0xB1, 0xB2, 0xB3, 0xB4, 0x90, 0x00};
    const Bytes after = ExpectLumetAnswers(b.eeprom, {
        {write40, ok},
        {command, answerB},
        {{0xC0, 0x02, 0x00, 0x00, 0x04}, wrongLength},
        {{0xC0, 0x08, 0x83, 0x00, 0x01}, wrongLength},
        {{0xC0, 0x06, 0x83, 0x00, 0x01, 0x00}, wrongLength},
        {{0xC0, 0x0A, 0x83, 0x00, 0x02, 0x00, 11, 0x02}, wrongLength},
        {{0xC0, 0x04, 0x00, 0x00}, wrongLength},
        {{0xC0, 0x14, 0x00, 0x00, 0x04, 1, 2, 3, 4, 0x04}, {1, 2, 3, 4, 0x90, 0x00}},
        {Concat({{0xC0, 0x14, 0x00, 0x00, 21}, Pattern(21, 3, 0x40), {21}}), wrongLength},
        {{0xC0, 0x00, 0x00, 0x00, 0x00}, {0x01, 0x90, 0x00}},
        {{0xC0, 0x0C, 0x01, 0x00}, ok},
        {command, answerB},
    });
    ASSERT_GE(after.size(), 0x400u);
    for (uint32_t at = 0x20; at < 0x400; ++at) {
        const auto given = b.eeprom.find(0x8000 + at);
        const uint8_t expected = at >= 0x300 && at < 0x328 ? d40[at - 0x300]
                                 : given == b.eeprom.end() ? 0xFF : given->second;
        EXPECT_EQ(after[at], expected) << "EEPROM byte " << std::hex << 0x8000 + at;
    }
}

namespace {

// The load sequence of drevlin -OS as the card's commands (the card numbers LOAD 1 and TEST 2):
// one list of commands and expected answers per reset. The answer of a line is the words behind
// EXPECT.
std::vector<std::vector<std::pair<Bytes, Bytes>>> LoadSequenceRuns(const std::string& text)
{
    std::vector<std::vector<std::pair<Bytes, Bytes>>> runs;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "RESET_CARD") {
            runs.emplace_back();
            continue;
        }
        std::vector<unsigned> values;
        Bytes expected;
        bool afterExpect = false;
        for (std::string word; in >> word;) {
            if (word == "EXPECT")
                afterExpect = true;
            else if (word == "LOAD" || word == "TEST")
                values.push_back(word == "LOAD" ? 1 : 2);
            else if (afterExpect)
                expected = Concat({expected, InterpWord(static_cast<int>(std::stoul(word, nullptr, 16)))});
            else
                values.push_back(static_cast<unsigned>(std::stoul(word, nullptr, 16)));
        }
        auto hi = [](unsigned v) { return static_cast<uint8_t>(v >> 8); };
        auto lo = [](unsigned v) { return static_cast<uint8_t>(v); };
        Bytes apdu;
        if (verb == "SET_STATE") {
            apdu = {0xC0, 0x0C, lo(values.at(0)), 0x00};
        } else if (verb == "EEPROM_SIZE") {
            apdu = {0xC0, 0x02, 0x00, 0x00, 0x04};
        } else if (verb == "CLEAR_EEPROM") {
            apdu = {0xC0, 0x04, hi(values.at(0)), lo(values.at(0)), 0x02, hi(values.at(1)), lo(values.at(1))};
        } else if (verb == "WRITE_EEPROM") {
            apdu = {0xC0, 0x06, hi(values.at(0)), lo(values.at(0)), static_cast<uint8_t>(values.size() - 1)};
            for (size_t i = 1; i < values.size(); ++i)
                apdu.push_back(lo(values[i]));
        } else if (verb == "EEPROM_CRC") {
            apdu = {0xC0, 0x0A, hi(values.at(0)), lo(values.at(0)), 0x02, hi(values.at(1)), lo(values.at(1)), 0x02};
        } else {
            ADD_FAILURE() << "unknown line " << line;
            continue;
        }
        if (runs.empty())
            runs.emplace_back();
        runs.back().emplace_back(apdu, expected);
    }
    return runs;
}

// The EEPROM map of a run's chip memory (from 0x8000).
std::map<uint32_t, uint8_t> EepromMap(const Bytes& memory)
{
    std::map<uint32_t, uint8_t> eeprom;
    for (size_t i = 0; i < memory.size(); ++i)
        eeprom[CARDOS_EEPROM_START + static_cast<uint32_t>(i)] = memory[i];
    return eeprom;
}

}  // namespace

// A download as drevlin -C1.1 makes it (its load sequence file): reset, LOAD, EEPROM size and
// clear, the writes of the image (up to 64 bytes each, more than a program stack holds), the
// checksums, TEST; then the program runs (the answers of RunsACompiledProgram). Once on a blank
// card (the program area erased, the card configured), once on a card that holds a program with a
// stack too small for the frame of the operating-system commands and has run it.
TEST(LumetCard, TakesTheCompiledDownload)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    testsupport::TempFolder folder("lumet-download");
    std::string output;
    ASSERT_TRUE(cardtest::CompileCardSource(folder, kLumetProgram, "-C1.1 -OS", output)) << output;
    std::ifstream file(folder.path / "prog.SEQ");
    ASSERT_TRUE(file) << "no load sequence file";
    std::stringstream text;
    text << file.rdbuf();
    const auto runs = LoadSequenceRuns(text.str());
    size_t longest = 0;
    for (const auto& run : runs)
        for (const auto& exchange : run)
            if (exchange.first[1] == 0x06)
                longest = std::max<size_t>(longest, exchange.first.size() - 5);
    EXPECT_GT(longest, 36u) << "the download writes no piece longer than the old bound";

    std::map<uint32_t, uint8_t> blank = LumetEeprom(0xF0);
    for (uint32_t at = CARDOS_EEPROM_START + 0x20; at < CARDOS_EEPROM_START + 0x400; ++at)
        blank.erase(at);
    LumetProgram small = RamProgram(0x60, {0x6F, 0x60, 0x02, 0xA1, 0xA2}, {0x60, 0x62, 0x70, 0x72});
    small.eeprom[CARDOS_L_STATE_BITS] = 0xFE;  // TEST
    const Bytes addCount = {0x80, 0x20, 0x00, 0x00, 0x02, 0x00, 0x05, 0x02};
    const struct {
        const char* name;
        std::map<uint32_t, uint8_t> eeprom;
        std::vector<std::pair<Bytes, Bytes>> before;
    } cases[] = {
        {"blank card", blank, {}},
        {"card with a small stack, its program run",
         small.eeprom, {{{0x80, 0x30, 0x00, 0x00, 0x08}, {0xA1, 0xA2, 0, 0, 0, 0, 0, 0, 0x90, 0x00}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<uint32_t, uint8_t> eeprom = c.eeprom;
        if (!c.before.empty())
            eeprom = EepromMap(ExpectLumetAnswers(eeprom, c.before));
        for (size_t k = 0; k < runs.size(); ++k) {
            SCOPED_TRACE("after reset " + std::to_string(k));
            if (!runs[k].empty())
                eeprom = EepromMap(ExpectLumetAnswers(eeprom, runs[k]));
        }
        ExpectLumetAnswers(eeprom, {
            {addCount, {0x00, 106, 0x90, 0x00}},
            {addCount, {0x00, 107, 0x90, 0x00}},
            {{0xC0, 0x00, 0x00, 0x00, 0x00}, {0x02, 0x90, 0x00}},
        });
    }
}

// Before its main program has run the program has no RAM: a write's data may take every byte from
// 0x4C up to the stack guard 0xFF less the 38 bytes of the commands' frame and stack, 140 bytes
// (0x72 + 140 = 0xFE), sent in two chained blocks (IFSC 80). 141 are refused (6700) and nothing
// is written.
TEST(LumetCard, TakesTheLongestWriteBeforeTheProgramRuns)
{
    if (std::string(CARDOS_S51).empty())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes data = Pattern(141, 3, 7);
    auto chained = [&](uint8_t length, uint8_t high, uint8_t low) {
        const Bytes apdu = Concat({{0xC0, 0x06, high, low, length}, Bytes(data.begin(), data.begin() + length)});
        return std::pair{Block(0x20, Bytes(apdu.begin(), apdu.begin() + 80)),
                         Block(0x40, Bytes(apdu.begin() + 80, apdu.end()))};
    };
    const auto [fits1, fits2] = chained(140, 0x82, 0x00);
    const auto [long1, long2] = chained(141, 0x83, 0x00);
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {fits1, Block(0x90)},
        {fits2, Block(0x00, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x08, 0x82, 0x00, 0x02}), Block(0x40, {data[0], data[1], 0x90, 0x00})},
        {Block(0x40, {0xC0, 0x08, 0x82, 0x8A, 0x02}), Block(0x00, {data[138], data[139], 0x90, 0x00})},
        {long1, Block(0x90)},
        {long2, Block(0x40, {0x67, 0x00})},
        {Block(0x00, {0xC0, 0x08, 0x83, 0x00, 0x02}), Block(0x00, {0xFF, 0xFF, 0x90, 0x00})},
    };
    const S51Run run = ExpectLumetBlocks(LumetEeprom(0xF0), exchange);
    ASSERT_GE(run.eeprom.size(), 0x400u);
    for (uint32_t at = 0x300; at < 0x340; ++at)
        EXPECT_EQ(run.eeprom[at], 0xFF) << "EEPROM byte " << std::hex << 0x8000 + at;
}
