// The system calls and the string functions of the Lumet build on the s51 simulator, with texts
// in RAM and in EEPROM (the interpreter reads both through MOVX). Expected values are worked out
// by hand from the instructions' rules.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "Exchanges.h"
#include "S51Card.h"
#include "cardos/CardOsLayout.h"

namespace {

constexpr uint32_t kStringCallCodeAt = 0x7000;
constexpr uint8_t kStack = 0x80;       // SP and FP at the start
constexpr uint8_t kRamText = 0x60;     // the left or only text
constexpr uint16_t kEepromText = 0x8100;  // the right text

constexpr uint8_t PUCCB = 0x0B, PUCWW = 0x0E, SYSTEM = 0x06, EXIT = 0x54, ADDW = 0x2D, PORWB = 0x22;
constexpr uint8_t PC_NOT_IMPLEMENTED = 3, PC_OVERFLOW = 10, PC_BAD_STRING_CALL = 13, PC_INVALID_ADDRESS = 23;

struct RunResult {
    Bytes ram;
    uint8_t error() const { return ram[CARDOS_L_SV_PCODEERROR]; }
    uint16_t pc() const { return static_cast<uint16_t>(ram[CARDOS_L_REG_PC] << 8 | ram[CARDOS_L_REG_PC + 1]); }
    Bytes at(unsigned from, unsigned count) const { return Bytes(ram.begin() + from, ram.begin() + from + count); }
};

// Runs the P-code with SP and FP at 0x80, the guard at 0xF0, the card's EEPROM end, `left` in RAM
// at 0x60 and `right` in EEPROM at 0x8100.
RunResult RunWithTexts(const Bytes& pcode, const Bytes& left = {}, const Bytes& right = {})
{
    const uint16_t run = MapSymbol(CARDOS_LUMET_RUN_MAP, "_pcode_run");
    Bytes harness = {0x75, 0x81, 0x07};  // mov sp,#7
    for (size_t i = 0; i < left.size(); ++i)
        harness.insert(harness.end(), {0x75, static_cast<uint8_t>(kRamText + i), left[i]});  // mov direct,#byte
    for (size_t i = 0; i < right.size(); ++i) {
        const auto at = static_cast<uint16_t>(kEepromText + i);  // mov dptr,#at; mov a,#byte; movx @dptr,a
        harness.insert(harness.end(), {0x90, static_cast<uint8_t>(at >> 8), static_cast<uint8_t>(at), 0x74, right[i], 0xF0});
    }
    harness.insert(harness.end(), {
        0x75, static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_eeprom_end_high")), 0x84,
        0x75, static_cast<uint8_t>(MapSymbol(CARDOS_LUMET_RUN_MAP, "_stack_guard")), 0xF0,
        0x75, CARDOS_L_REG_PC, kStringCallCodeAt >> 8, 0x75, CARDOS_L_REG_PC + 1, kStringCallCodeAt & 0xFF,
        0x75, CARDOS_L_REG_FP, kStack, 0x75, CARDOS_L_REG_SP, kStack,
        0x75, CARDOS_L_SV_PCODEERROR, 0x00,
        0x12, static_cast<uint8_t>(run >> 8), static_cast<uint8_t>(run),  // lcall _pcode_run
    });
    const auto stopAt = static_cast<uint32_t>(harness.size());
    harness.insert(harness.end(), {0x80, 0xFE});  // sjmp $
    RunResult result{RunCodeOnS51({CARDOS_LUMET_RUN_IHX}, {{0, harness}, {kStringCallCodeAt, pcode}}, stopAt)};
    EXPECT_EQ(result.ram.size(), 0x100u);
    result.ram.resize(0x100);
    return result;
}

// Pushes the fixed-length reference of a text in RAM (0x60) or in EEPROM (0x8100).
Bytes PushRamText(const Bytes& text)
{
    return {PUCCB, static_cast<uint8_t>(text.size()), PUCWW, 0x00, kRamText};
}
Bytes PushEepromText(const Bytes& text)
{
    return {PUCCB, static_cast<uint8_t>(text.size()), PUCWW, kEepromText >> 8, kEepromText & 0xFF};
}
Bytes PushInteger(int value)
{
    return {PUCWW, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bool HaveS51()
{
    return !std::string(CARDOS_S51).empty();
}

}  // namespace

// SYSTEM on this card serves WTX, CommandString, ResponseString, the overflow switch, LongSeed and
// StringSeed. Every other number fails with pcNotImplemented, the PC register on the opcode; the
// switch holds for the instructions after it, and a call that succeeds goes on behind its number.
TEST(LumetSystemCalls, OnlyTheCardsCallsRunAndTheOthersFailOnTheOpcode)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    // Neighbours of the served numbers and the groups the card lacks (EnableKey, Certificate, DES,
    // Key, the file calls, the libraries).
    for (const uint8_t call : {0x03, 0x04, 0x40, 0x41, 0x4B, 0x4E, 0x50, 0x53, 0x55, 0x80, 0xC0, 0xFE, 0xFF}) {
        SCOPED_TRACE(int(call));
        const RunResult r = RunWithTexts(Concat({PushInteger(0x1234), {SYSTEM, call, EXIT}}));
        EXPECT_EQ(r.error(), PC_NOT_IMPLEMENTED);
        EXPECT_EQ(r.pc(), kStringCallCodeAt + 3);
        EXPECT_EQ(r.ram[CARDOS_L_REG_SP], kStack + 2);
    }
    // 0x7FFF + 1 with the switch as each sequence leaves it: the sum 0x8000 at 0x50 or pcOverflow.
    struct Case {
        const char* name;
        Bytes calls;
        bool checked;
    };
    const Case cases[] = {
        {"checking is on after reset", {}, true},
        {"DisableOvCheck", {SYSTEM, 0x4D}, false},
        {"DisableOvCheck twice", {SYSTEM, 0x4D, SYSTEM, 0x4D}, false},
        {"DisableOvCheck, then EnableOvCheck", {SYSTEM, 0x4D, SYSTEM, 0x4C}, true},
        {"EnableOvCheck, then DisableOvCheck", {SYSTEM, 0x4C, SYSTEM, 0x4D}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes pcode = Concat({c.calls, PushInteger(0x7FFF), PushInteger(1), {ADDW, PORWB, 0x50, EXIT}});
        const RunResult r = RunWithTexts(pcode);
        const uint16_t addw = static_cast<uint16_t>(kStringCallCodeAt + c.calls.size() + 6);
        if (c.checked) {
            EXPECT_EQ(r.error(), PC_OVERFLOW);
            EXPECT_EQ(r.pc(), addw);
        } else {
            EXPECT_EQ(r.error(), 0);
            EXPECT_EQ(r.pc(), addw + 4);  // behind EXIT
            EXPECT_EQ(r.at(0x50, 2), (Bytes{0x80, 0x00}));
        }
    }
}

// StringSeed pops its string as every string instruction does: a dynamic variable whose word
// names no RAM and no EEPROM (0x4000) is pcInvalidAddress with the PC register on the opcode, not
// on the call number behind it.
TEST(LumetSystemCalls, AStringSeedThatFailsLeavesThePcOnTheOpcode)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    // the variable at 0x60 holds 0x4000; PUCCB 0xFF, PUCWW 0x0060, SYSTEM StringSeed, EXIT
    const RunResult r = RunWithTexts({PUCCB, 0xFF, PUCWW, 0x00, kRamText, SYSTEM, 0x52, EXIT}, {0x40, 0x00});
    EXPECT_EQ(r.error(), PC_INVALID_ADDRESS);
    EXPECT_EQ(r.pc(), kStringCallCodeAt + 5);
}

// COMP$ of a text in RAM (left) and one in EEPROM (right): the Integer 1, 0 or -1 and the Integer 0,
// bytes compared unsigned, a prefix smaller than the longer text.
TEST(LumetStrings, CompareTextsInRamAndEeprom)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    struct Case {
        Bytes left, right;
        int result;
    };
    const Case cases[] = {
        {Text("abc"), Text("abc"), 0},      {Text("abc"), Text("abd"), -1}, {Text("abd"), Text("abc"), 1},
        {Text("ab"), Text("abc"), -1},      {Text("abc"), Text("ab"), 1},   {{}, {}, 0},
        {{}, Text("a"), -1},                {Text("a"), {}, 1},             {{0x80}, {0x7F}, 1},
        {{0x00, 0x01}, {0x00, 0xFF}, -1},   {{0xFF}, {0xFF, 0x00}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.left) + " against " + ::testing::PrintToString(c.right));
        const RunResult r = RunWithTexts(Concat({PushRamText(c.left), PushEepromText(c.right), {0x6C, EXIT}}), c.left, c.right);
        EXPECT_EQ(r.error(), 0);
        EXPECT_EQ(r.ram[CARDOS_L_REG_SP], kStack + 4);
        const auto word = static_cast<uint8_t>(c.result);
        EXPECT_EQ(r.at(kStack, 4), (Bytes{static_cast<uint8_t>(c.result < 0 ? 0xFF : 0), word, 0, 0}));
    }
}

// MID$, LTRIM$, RTRIM$ and ASC$ leave a reference into the text (length, address) or a Byte;
// MID$ from beyond the end is the empty reference (0, 0, 0), a start below 1 or a negative count
// pcBadStringCall, as is ASC$ of an empty text.
TEST(LumetStrings, ReferencesIntoATextInEeprom)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    const Bytes text = {' ', 0x00, 'a', 'b', 'c', ' ', 0x00};  // 0x8100-0x8106
    auto ref = [](uint8_t length, uint16_t at) {
        return Bytes{length, static_cast<uint8_t>(length ? at >> 8 : 0), static_cast<uint8_t>(length ? at : 0)};
    };
    struct Case {
        const char* name;
        Bytes operands;  // behind the reference of the text
        uint8_t opcode;
        Bytes result;    // from SP 0x80; empty: pcBadStringCall
    };
    const Case cases[] = {
        {"MID$ from 3, 3 bytes", Concat({PushInteger(3), PushInteger(3)}), 0x60, ref(3, 0x8102)},
        {"MID$ from 3, more bytes than are left", Concat({PushInteger(3), PushInteger(200)}), 0x60, ref(5, 0x8102)},
        {"MID$ from the last byte", Concat({PushInteger(7), PushInteger(5)}), 0x60, ref(1, 0x8106)},
        {"MID$ from one beyond the end", Concat({PushInteger(8), PushInteger(1)}), 0x60, ref(0, 0)},
        {"MID$ from 255", Concat({PushInteger(255), PushInteger(1)}), 0x60, ref(0, 0)},
        {"MID$ from 256", Concat({PushInteger(256), PushInteger(1)}), 0x60, ref(0, 0)},
        {"MID$ of 0 bytes", Concat({PushInteger(2), PushInteger(0)}), 0x60, ref(0, 0)},
        {"MID$ from 0", Concat({PushInteger(0), PushInteger(1)}), 0x60, {}},
        {"MID$ from -1", Concat({PushInteger(-1), PushInteger(1)}), 0x60, {}},
        {"MID$ of -1 bytes", Concat({PushInteger(1), PushInteger(-1)}), 0x60, {}},
        {"LTRIM$", {}, 0x63, ref(5, 0x8102)},
        {"RTRIM$", {}, 0x64, ref(5, 0x8100)},
        {"ASC$", {}, 0x6A, {' '}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = RunWithTexts(Concat({PushEepromText(text), c.operands, {c.opcode, EXIT}}), {}, text);
        if (c.result.empty()) {
            EXPECT_EQ(r.error(), PC_BAD_STRING_CALL);
            EXPECT_EQ(r.pc(), kStringCallCodeAt + 5 + c.operands.size());
            continue;
        }
        EXPECT_EQ(r.error(), 0);
        EXPECT_EQ(r.ram[CARDOS_L_REG_SP], kStack + c.result.size());
        EXPECT_EQ(r.at(kStack, c.result.size()), c.result);
    }
    const Bytes blanks = {' ', 0x00, ' '};
    for (const uint8_t trim : {0x63, 0x64}) {
        const RunResult r = RunWithTexts(Concat({PushEepromText(blanks), {trim, EXIT}}), {}, blanks);
        EXPECT_EQ(r.error(), 0);
        EXPECT_EQ(r.at(kStack, 3), ref(0, 0)) << "trim " << int(trim) << " of blanks only";
    }
    const RunResult empty = RunWithTexts(Concat({PushEepromText({}), {0x6A, EXIT}}));
    EXPECT_EQ(empty.error(), PC_BAD_STRING_CALL);
}

// VALL$ and VALHL$ at the edges of the Long range and of the digits: the Long and the count of
// characters read, pcOverflow (after the push) for a value out of range.
TEST(LumetStrings, ValueOfTextAtTheEdges)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    constexpr uint8_t VALL = 0x6D, VALHL = 0x6E;
    struct Case {
        uint8_t opcode;
        const char* text;
        uint32_t value;
        uint8_t count;
        bool overflow;
    };
    const Case cases[] = {
        {VALL, "2147483647", 0x7FFFFFFF, 10, false},  {VALL, "2147483648", 0x80000000, 10, true},
        {VALL, "-2147483648", 0x80000000, 11, false}, {VALL, "-2147483649", 0x7FFFFFFF, 11, true},
        {VALL, "4294967296", 0, 10, true},            {VALL, "-0", 0, 2, false},
        {VALL, "12a", 12, 2, false},                  {VALL, "9:", 9, 1, false},
        {VALHL, "7FFFFFFF", 0x7FFFFFFF, 8, false},    {VALHL, "80000000", 0x80000000, 8, false},
        {VALHL, "ffffffff", 0xFFFFFFFF, 8, false},    {VALHL, "-80000000", 0x80000000, 9, false},
        {VALHL, "-80000001", 0x7FFFFFFF, 9, true},    {VALHL, "-1", 0xFFFFFFFF, 2, false},
        {VALHL, "100000000", 0, 9, true},             {VALHL, "aF9", 0xAF9, 3, false},
        {VALHL, "9:", 9, 1, false},                   {VALHL, "9@", 9, 1, false},
        {VALHL, "f`", 15, 1, false},                  {VALHL, "fg", 15, 1, false},
        {VALHL, "FG", 15, 1, false},                  {VALHL, " - 1", 0xFFFFFFFF, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.opcode == VALL ? "VALL$ " : "VALHL$ ") + c.text);
        const Bytes text = Text(c.text);
        const RunResult r = RunWithTexts(Concat({PushRamText(text), {c.opcode, EXIT}}), text);
        EXPECT_EQ(r.error(), c.overflow ? PC_OVERFLOW : 0);
        EXPECT_EQ(r.pc(), kStringCallCodeAt + 5 + (c.overflow ? 0 : 2));
        EXPECT_EQ(r.ram[CARDOS_L_REG_SP], kStack + 5);
        EXPECT_EQ(r.at(kStack, 5), (Bytes{static_cast<uint8_t>(c.value >> 24), static_cast<uint8_t>(c.value >> 16),
                                          static_cast<uint8_t>(c.value >> 8), static_cast<uint8_t>(c.value), c.count}));
    }
}

// ADD$ of "ab" (EEPROM) and 2 bytes of its own fixed-length RAM destination "WXYZ" (0x70-0x73,
// 'V' in front of it at 0x6F): a right piece that the left piece would overwrite goes first.
TEST(LumetStrings, AFixedDestinationBuiltFromItsOwnBytes)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    Bytes ram(0x10, 0x00);  // 0x60-0x6F
    ram.back() = 'V';
    ram = Concat({ram, Text("WXYZ")});
    struct Case {
        uint8_t right;  // the address of the 2-byte right string
        const char* text;
    };
    const Case cases[] = {
        {0x70, "abWX"},  // where the left piece goes: first
        {0x71, "abXY"},  // its second byte lies under the left piece: first
        {0x72, "abYZ"},  // just behind the left piece: either order
        {0x6F, "abVW"},  // starting below the destination and reaching into it: first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes pcode = Concat({PushEepromText(Text("ab")), {PUCCB, 2, PUCWW, 0x00, c.right},
                                    {PUCCB, 4, PUCWW, 0x00, 0x70, 0x5F, EXIT}});
        const RunResult r = RunWithTexts(pcode, ram, Text("ab"));
        EXPECT_EQ(r.error(), 0);
        EXPECT_EQ(r.at(0x70, 4), Text(c.text));
        EXPECT_EQ(r.ram[0x6F], 'V');
    }
}

// STRL$ and HEX$ share one digit loop (a division by the base a nibble at a time): every
// hexadecimal digit, both ends of the Long range, into an 11-byte RAM destination (zeros behind).
TEST(LumetStrings, NumberTextOfEveryDigit)
{
    if (!HaveS51())
        GTEST_SKIP() << "s51 is not installed";
    constexpr uint8_t STRL = 0x68, HEX = 0x69, kDestination = 0x60;
    struct Case {
        uint8_t opcode;
        uint32_t value;
        const char* text;
    };
    const Case cases[] = {
        {HEX, 0x01234567, "1234567"},      {HEX, 0x89ABCDEF, "89ABCDEF"}, {HEX, 0, "0"},
        {HEX, 0x80000000, "80000000"},     {HEX, 0x10, "10"},             {STRL, 0, "0"},
        {STRL, 1234567890, "1234567890"},  {STRL, 0x7FFFFFFF, "2147483647"},
        {STRL, 0x80000000, "-2147483648"}, {STRL, 0xFFFFFFFF, "-1"},       {STRL, 0xFFFFFFF6, "-10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Bytes pcode = {PUCWW, static_cast<uint8_t>(c.value >> 24), static_cast<uint8_t>(c.value >> 16),
                             PUCWW, static_cast<uint8_t>(c.value >> 8), static_cast<uint8_t>(c.value),
                             PUCCB, 11, PUCWW, 0x00, kDestination, c.opcode, EXIT};
        const RunResult r = RunWithTexts(pcode, Bytes(11, 0xEE));
        EXPECT_EQ(r.error(), 0);
        EXPECT_EQ(r.ram[CARDOS_L_REG_SP], kStack);
        Bytes expected = Text(c.text);
        expected.resize(11, 0);
        EXPECT_EQ(r.at(kDestination, 11), expected);
    }
}
