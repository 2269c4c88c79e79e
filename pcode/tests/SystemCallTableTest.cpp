// The system-call table checked against the kit's documented names, numbers and lengths, and its
// stack columns, and its use for instruction lengths and listings.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "pcode/PCode.h"
#include "pcode/SystemCallTable.h"

using namespace pcode;

namespace {

// The first and last name of each range, some from the middle, and the calls with a third byte.
TEST(SystemCallTable, NamesLengthsAndGroupsOfTheDocumentedNumbers) {
    const struct {
        unsigned number;
        const char* name;
        unsigned length;
        SystemCallGroup group;
    } cases[] = {
        {0x00, "WTX", 2, SystemCallGroup::Card},
        {0x01, "CommandString", 3, SystemCallGroup::Card},
        {0x02, "ResponseString", 3, SystemCallGroup::Card},
        {0x03, "EnableKey", 2, SystemCallGroup::Card},
        {0x40, "Certificate", 2, SystemCallGroup::Terminal},
        {0x44, "InKey$", 2, SystemCallGroup::Terminal},
        {0x4E, "Time$", 2, SystemCallGroup::Terminal},
        {0x55, "Key", 2, SystemCallGroup::Terminal},
        {0x58, "Shift", 3, SystemCallGroup::Terminal},
        {0x59, "CloseCardReader", 2, SystemCallGroup::Terminal},
        {0x80, "MkDir", 2, SystemCallGroup::File},
        {0x83, "CurDir", 2, SystemCallGroup::File},
        {0x88, "OpenFile", 3, SystemCallGroup::File},
        {0x89, "OpenFreeFile", 3, SystemCallGroup::File},
        {0x90, "EOF", 2, SystemCallGroup::File},
        {0x9B, "ReadBlock", 3, SystemCallGroup::File},
        {0x9D, "WriteLong", 2, SystemCallGroup::File},
        {0xA7, "LockFile", 3, SystemCallGroup::File},
        {0xAC, "ReadLineExtended", 2, SystemCallGroup::File},
        {0xC0, "MISC", 3, SystemCallGroup::Library},
        {0xC2, "SHA", 3, SystemCallGroup::Library},
        {0xCD, "ECp", 3, SystemCallGroup::Library},
        {0xD0, "Crypto", 3, SystemCallGroup::Library},
        {0xD1, "TMLib", 3, SystemCallGroup::Library},
        {0xF0, "VDVLib", 3, SystemCallGroup::Library},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemCallRecord& r = SystemCallTable[c.number];
        ASSERT_NE(r.name, nullptr);
        EXPECT_STREQ(r.name, c.name);
        EXPECT_EQ(r.length, c.length);
        EXPECT_EQ(r.group, c.group);
        EXPECT_EQ(SystemCallNumber(c.name), int(c.number));
    }
}

TEST(SystemCallTable, RangesHoldTheirCountOfCallsAndNothingElseIsListed) {
    // 4 card calls, 26 terminal calls, 45 file calls, 18 libraries and VDVLib.
    const struct {
        unsigned first, last;
        SystemCallGroup group;
    } ranges[] = {{0x00, 0x03, SystemCallGroup::Card},
                  {0x40, 0x59, SystemCallGroup::Terminal},
                  {0x80, 0xAC, SystemCallGroup::File},
                  {0xC0, 0xD1, SystemCallGroup::Library},
                  {0xF0, 0xF0, SystemCallGroup::Library}};
    for (unsigned number = 0; number < 256; ++number) {
        SCOPED_TRACE(number);
        const SystemCallRecord& r = SystemCallTable[number];
        bool listed = false;
        for (const auto& range : ranges) {
            if (number < range.first || number > range.last) continue;
            listed = true;
            EXPECT_EQ(r.group, range.group);
            EXPECT_TRUE(r.length == 2 || r.length == 3);
            EXPECT_NE(r.name, nullptr);
        }
        if (!listed) {
            EXPECT_EQ(r.group, SystemCallGroup::None);
            EXPECT_EQ(r.length, 0);
            EXPECT_EQ(r.name, nullptr);
        }
        if (r.group == SystemCallGroup::Library) {
            EXPECT_EQ(r.length, 3);
        }
        // Every listed call has its stack columns.
        EXPECT_EQ(r.stackKnown, r.name != nullptr);
        EXPECT_EQ(r.extraStack, 0);
    }
    EXPECT_EQ(SystemCallNumber("NoSuchCall"), -1);
    EXPECT_EQ(SystemCallNumber("sha"), -1);  // names compare exactly
    static_assert(LibraryNumber("BigInt") == 0xCF);
}

TEST(SystemCallTable, StackChangesCountOperandsAndResults) {
    // Bytes pushed less bytes popped; string references are 3 bytes with short strings and 4
    // with long ones.
    const struct {
        const char* name;
        int stackShort, stackLong;
    } cases[] = {
        {"WTX", -1, -1},             // Byte
        {"CommandString", 0, 0},     // in the command's parameter area
        {"ResponseString", 2, 2},    // the parameter's string variable left for FREE$
        {"Key", 2, 3},               // Byte key number popped, reference to the key pushed
        {"EnableKey", -2, -2},       // two Bytes
        {"Certificate", -9, -12},    // destination, data, key
        {"DES", -11, -14},           // three strings and the Integer mode
        {"CardReader", -1, -2},      // destination popped, Integer status pushed
        {"Shift", -2, -2},           // the count; the value is changed in place
        {"CurDir", -6, -8},          // drive string and variable
        {"DirFile", -8, -10},        // Integer index, pattern, variable
        {"OpenFile", -7, -8},        // file, record length, name
        {"OpenFreeFile", -3, -4},    // record length and name popped, file number pushed
        {"GetPos", -11, -12},        // file, Long position, length, variable
        {"ReadBlock", -3, -3},       // file kept; Byte length and Integer address
        {"FileLength", 2, 2},        // file popped, Long pushed
        {"PrintString", -3, -4},     // file kept
        {"LockFile", -5, -6},        // two Bytes and the name
        {"MATH", 0, 0},              // libraries work in place
        {"VDVLib", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SystemCallRecord& r = SystemCallTable[std::size_t(SystemCallNumber(c.name))];
        ASSERT_TRUE(r.stackKnown);
        EXPECT_EQ(r.stackShort, c.stackShort);
        EXPECT_EQ(r.stackLong, c.stackLong);
    }
}

TEST(SystemCallTable, GivesTheLengthOfSystemInstructions) {
    const InstructionSet card(InstructionSet::Options{});
    const InstructionSet terminal(InstructionSet::Options{
        .adduw = true, .longStrings = true, .wideDataAddresses = true, .unlistedSystemCalls = true});
    const struct {
        std::uint8_t number;
        std::uint32_t onCard, onTerminal;
    } cases[] = {
        {0x42, 2, 2}, {0x01, 3, 3}, {0xA7, 3, 3}, {0xC7, 3, 3}, {0x20, 0, 3}, {0xFF, 0, 3},
    };
    for (const auto& c : cases) {
        const std::uint8_t code[] = {0x06, c.number, 0x00};
        EXPECT_EQ(InstructionLength(code, 0, card, SystemCallTable), c.onCard) << int(c.number);
        EXPECT_EQ(InstructionLength(code, 0, terminal, SystemCallTable), c.onTerminal)
            << int(c.number);
    }
}

TEST(SystemCallTable, ListingNamesTheCall) {
    const InstructionSet card(InstructionSet::Options{});
    const auto line = [&](std::initializer_list<std::uint8_t> bytes) {
        const std::vector<std::uint8_t> code(bytes);
        ListedInstruction instruction;
        instruction.regionName = "PCODE";
        instruction.address = 0x0100;
        instruction.bytes = code;
        return ListingText(card, SystemCallTable, instruction);
    };
    EXPECT_EQ(line({0x06, 0x42}), "        PCODE       0100:  06 42    SYSTEM Cls\n");
    EXPECT_EQ(line({0x06, 0x58, 0x01}), "        PCODE       0100:  06 58 01 SYSTEM Shift 01\n");
    EXPECT_EQ(line({0x06, 0xC2, 0x0A}), "        PCODE       0100:  06 C2 0A SYSTEM SHA 0A\n");
    EXPECT_EQ(line({0x06, 0x20, 0x05}), "        PCODE       0100:  06 20 05 SYSTEM 20 05\n");
}

}  // namespace
