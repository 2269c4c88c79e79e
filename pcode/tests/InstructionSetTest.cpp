// The instruction set checked against an independent transcription of the instruction table, the
// instruction lengths of the variable forms, the per-model view and the listing text.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "pcode/PCode.h"

using namespace pcode;

namespace {

// opcode (* = the alternative record), mnemonic, length, operand form, stack change with short
// strings, with long strings, extra stack, flags ("-" = none).
constexpr const char* kInstructionRows = R"(
0x00  NOP      1        0  +0  +0   0 -
0x01  ADDSP    2        1  +0  +0   0 -
0x02  DUP      2        1  +0  +0   0 -
0x03  COMPL    1        0  -4  -4   0 -
0x04  RAND     1        0  +4  +4   0 -
0x05  ERROR    2        1  +0  +0   0 0x08
0x06  SYSTEM   2        4  -1  -1   0 -
0x07  CVTCW    1        0  +1  +1   0 -
0x08  CVTWC    1        0  -1  -1   0 -
0x09  CVTWL    1        0  +2  +2   0 -
0x0A  CVTLW    1        0  -2  -2   0 -
0x0B  PUCCB    2        1  +1  +1   0 -
0x0C  PUCWB    2        1  +2  +2   0 -
0x0D  PUCWC    2        1  +2  +2   0 -
0x0E  PUCWW    3        1  +2  +2   0 -
0x0F  PURCB    2        2  +1  +1   0 -
0x10  PURWB    2        2  +2  +2   0 -
0x11  PURLB    2        2  +4  +4   0 -
0x12  PURSB    2        2  +3  +4   0 -
0x13  PUECW    3        2  +1  +1   0 -
0x14  PUEWW    3        2  +2  +2   0 -
0x15  PUELW    3        2  +4  +4   0 -
0x16  PUESW    3        2  +3  +4   0 -
0x17  PUFCB    2        2  +1  +1   0 -
0x18  PUFWB    2        2  +2  +2   0 -
0x19  PUFLB    2        2  +4  +4   0 -
0x1A  PUFSB    2        2  +3  +4   0 -
0x1B  PUFAB    2        2  +2  +2   0 -
0x1C  PUSAB    2        1  +2  +2   0 -
0x1D  PUPSB    2        2  +3  +4   0 -
0x1E  PUINC    1        0  -1  -1   0 -
0x1F  PUINW    1        0  +0  +0   0 -
0x20  PUINL    1        0  +2  +2   0 -
0x21  PORCB    2        2  -1  -1   0 -
0x22  PORWB    2        2  -2  -2   0 -
0x23  PORLB    2        2  -4  -4   0 -
0x24  POECW    3        2  -1  -1   2 -
0x25  POEWW    3        2  -2  -2   2 -
0x26  POELW    3        2  -4  -4   2 -
0x27  POFCB    2        2  -1  -1   0 -
0x28  POFWB    2        2  -2  -2   0 -
0x29  POFLB    2        2  -4  -4   0 -
0x2A  POINC    1        0  -3  -3   0 -
0x2B  POINW    1        0  -4  -4   0 -
0x2C  POINL    1        0  -6  -6   0 -
0x2D  ADDW     1        0  -2  -2   0 -
0x2E  ADDL     1        0  -4  -4   0 -
0x2F  SUBW     1        0  -2  -2   0 -
0x30  SUBL     1        0  -4  -4   0 -
0x31  MULW     1        0  -2  -2   0 -
0x32  MULL     1        0  -4  -4   0 -
0x33  DIVW     1        0  -2  -2   0 -
0x34  DIVL     1        0  -4  -4   0 -
0x35  MODW     1        0  -2  -2   0 -
0x36  MODL     1        0  -4  -4   0 -
0x37  ANDW     1        0  -2  -2   0 -
0x38  ANDL     1        0  -4  -4   0 -
0x39  ORW      1        0  -2  -2   0 -
0x3A  ORL      1        0  -4  -4   0 -
0x3B  XORW     1        0  -2  -2   0 -
0x3C  XORL     1        0  -4  -4   0 -
0x3D  NEGW     1        0  +0  +0   0 -
0x3E  NEGL     1        0  +0  +0   0 -
0x3F  ABSW     1        0  +0  +0   0 -
0x40  ABSL     1        0  +0  +0   0 -
0x41  INCW     1        0  +0  +0   0 -
0x42  INCL     1        0  +0  +0   0 -
0x43  NOTW     1        0  +0  +0   0 -
0x44  NOTL     1        0  +0  +0   0 -
0x45  CALL     3        3  +0  +0   0 0x04
0x46  ENTER    2        1  +0  +0   0 -
0x47  LEAVE    1        0  +0  +0   0 0x08
0x48  RETURN   1        0  -2  -2   0 0x08
0x49  JUMPB    2        3  +0  +0   0 0x02
0x4A  JUMPW    3        3  +0  +0   0 0x04
0x4B  JZRWB    2        3  -2  -2   0 0x02
0x4C  JNZWB    2        3  -2  -2   0 0x02
0x4D  JEQWB    2        3  -4  -4   0 0x02
0x4E  JNEWB    2        3  -4  -4   0 0x02
0x4F  JLEWB    2        3  -4  -4   0 0x82
0x50  JGTWB    2        3  -4  -4   0 0x82
0x51  JGEWB    2        3  -4  -4   0 0x82
0x52  JLTWB    2        3  -4  -4   0 0x82
0x53  LOOP     2        3  -6  -6   0 0x02
0x54  EXIT     1        0  +0  +0   0 0x08
0x55  ARRAY    1        0  +0  +0   0 -
0x56  CHKDIM   2        1  +0  +0   0 -
0x57  ALLOCA   1        0  -2  -2  20 -
0x58  FREEA    1        0  -2  -2  18 -
0x59  FREEA$   1        0  -2  -2  22 -
0x5A  BOUNDA   1        0  -2  -2   8 -
0x5B  LBOUND   1        0  -1  -1  10 -
0x5C  UBOUND   1        0  -1  -1  12 -
0x5D  COPY$    1        0  -6  -8  12 -
0x5E  FREE$    1        0  -2  -2  18 -
0x5F  ADD$     1        0  -9 -12  15 -
0x60  MID$     1        0  -4  -4   0 -
0x61  LEFT$    1        0  -2  -2   0 -
0x62  RIGHT$   1        0  -2  -2   0 -
0x63  LTRIM$   1        0  +0  +0   0 -
0x64  RTRIM$   1        0  +0  +0   0 -
0x65  UCASE$   1        0  -6  -8   0 -
0x66  LCASE$   1        0  -6  -8   0 -
0x67  STRING$  1        0  -6  -7  12 -
0x68  STRL$    1        0  -7  -8  11 -
0x69  HEX$     1        0  -7  -8  11 -
0x6A  ASC$     1        0  -2  -3   0 -
0x6B  LEN$     1        0  -2  -2   0 -
0x6C  COMP$    1        0  -2  -4   0 -
0x6D  VALL$    1        0  +2  +2   0 -
0x6E  VALHL$   1        0  +2  +2   0 -
0x6F  RDATA    variable 5  +0  +0   0 -
0x70  FDATA    3        5  +0  +0   0 -
0x71  COMPR    1        0  -4  -4   0 0x01
0x72  CVTWR    1        0  +2  +2   0 0x01
0x73  CVTRW    1        0  -2  -2   0 0x01
0x74  CVTLR    1        0  +0  +0   0 0x01
0x75  CVTRL    1        0  +0  +0   0 0x01
0x76  ADDR     1        0  -4  -4   0 0x01
0x77  SUBR     1        0  -4  -4   0 0x01
0x78  MULR     1        0  -4  -4   0 0x01
0x79  DIVR     1        0  -4  -4   0 0x01
0x7A  NEGR     1        0  +0  +0   0 0x01
0x7B  ABSR     1        0  +0  +0   0 0x01
0x7C  SQRTR    1        0  +0  +0   0 0x01
0x7D  STRR$    1        0  -7  -8  11 0x01
0x7E  VALR$    1        0  +2  +2   0 0x01
0x7F  XMIT     3        1  -4  -4   0 -
0x12* ADDUW    1        0  -2  -2   0 -
)";

// Frame short forms: opcode range, stem, first frame offset, stack change in both columns.
constexpr const char* kShortFormRows = R"(
0x80-0x8F PUFW 0xED +2
0x90-0x9F PUFW 0x00 +2
0xA0-0xAF PUFL 0xEB +4
0xB0-0xBF PUFL 0x00 +4
0xC0-0xCF POFW 0xED -2
0xD0-0xDF POFW 0x00 -2
0xE0-0xEF POFL 0xEB -4
0xF0-0xFF POFL 0x00 -4
)";

// One expected record, in the units of the transcribed text. Both texts are turned into this form
// so that a single loop can compare them with the table.
struct Expected {
    unsigned opcode = 0;
    // Set for the starred row. It shares opcode 0x12 with PURSB, so the opcode alone would not
    // tell the two records apart.
    bool alternative = false;
    std::string mnemonic;
    // 0 stands for a variable length, the same convention as in the instruction table.
    unsigned length = 0;
    // The number of the OperandForm enumerator, from 0 for none to 5 for a data block; reordering
    // that enumeration breaks the comparison.
    unsigned form = 0;
    int stackShort = 0;
    int stackLong = 0;
    unsigned extra = 0;
    unsigned flags = 0;
};

// Builds 257 rows: 128 opcodes from 0x00 to 0x7F, the starred alternative, and 8 short-form ranges
// of 16 opcodes each.
std::vector<Expected> ExpectedRows() {
    std::vector<Expected> rows;
    std::istringstream in(kInstructionRows);
    std::string opcode, mnemonic, length, flags;
    Expected e;
    // Fields are split at white space, so the column alignment is free, but every row needs all
    // eight fields. A number that cannot be read ends the loop early, and the row count checked by
    // the test then exposes it.
    while (in >> opcode >> mnemonic >> length >> e.form >> e.stackShort >> e.stackLong >> e.extra >>
           flags) {
        e.alternative = opcode.back() == '*';
        // Base 16 accepts the 0x prefix and reading stops at the first character that is no hex
        // digit, so "0x12*" gives 0x12.
        e.opcode = std::stoul(opcode, nullptr, 16);
        e.mnemonic = mnemonic;
        e.length = length == "variable" ? 0 : std::stoul(length);
        e.flags = flags == "-" ? 0 : std::stoul(flags, nullptr, 16);
        // The same object is reused for each row. That is sound because the loop sets every field
        // again; a field added to the struct must be set here too.
        rows.push_back(e);
    }
    std::istringstream shortForms(kShortFormRows);
    std::string range, stem, first;
    int stack = 0;
    // Each row of this text describes sixteen opcodes whose frame offsets rise by one.
    while (shortForms >> range >> stem >> first >> stack) {
        // Only the start of the range is read: "0x80-0x8F" gives 0x80. The upper end is there for
        // the reader, as the loop always adds sixteen rows.
        const unsigned from = std::stoul(range.substr(0, 4), nullptr, 16);
        const unsigned offset = std::stoul(first, nullptr, 16);
        for (unsigned i = 0; i < 16; ++i) {
            char name[16];
            // The mnemonic is the stem and the offset byte in two hex digits. With stem PUFW and
            // first offset 0xED, opcode 0x80 becomes PUFWED and 0x8F becomes PUFWFC. The highest
            // offset is 0xFC, so two digits suffice.
            std::snprintf(name, sizeof name, "%s%02X", stem.c_str(), offset + i);
            // Short forms hold their offset in the opcode: length 1, no operand, equal stack
            // columns, no extra stack and flag 0x10.
            rows.push_back({from + i, false, name, 1, 0, stack, stack, 0, 0x10});
        }
    }
    return rows;
}

// A small table of its own keeps the length and listing tests independent of the real system-call
// table. It is built once and lives until the program ends, so spans over it stay valid. Entries
// left at length 0 count as not listed.
const std::array<SystemCallRecord, 256>& TestSystemCalls() {
    static const std::array<SystemCallRecord, 256> table = [] {
        std::array<SystemCallRecord, 256> t{};
        t[0x00] = {"WTX", 2, 0, 0, 0};
        t[0x01] = {"CommandString", 3, 0, 0, 0};
        t[0x42] = {"Cls", 2, 0, 0, 0};
        // A length without a name: the call can be measured, but a listing has to show its number.
        t[0x50] = {nullptr, 2, 0, 0, 0};
        t[0xC7] = {"AES", 3, 0, 0, 0};
        return t;
    }();
    return table;
}

// With default options the view has PURSB at 0x12, 3-byte string references, one-byte addresses in
// RDATA, and no length for unlisted system calls.
const InstructionSet kCard(InstructionSet::Options{});
// Every option differs from the card view, so running a case through both shows what depends on
// the model.
const InstructionSet kTerminal(InstructionSet::Options{
    .adduw = true, .longStrings = true, .wideDataAddresses = true, .unlistedSystemCalls = true});

}  // namespace

// Compares in both directions: each transcribed row must match its record, and each record must
// have been reached by a row.
TEST(InstructionTable, EveryRecordMatchesTheTranscribedTable) {
    const auto rows = ExpectedRows();
    // Checked first, and fatally, because a row that failed to parse would otherwise only show up
    // as a run of unmarked records.
    ASSERT_EQ(rows.size(), 257u);
    std::vector<bool> seen(257, false);
    for (const Expected& e : rows) {
        // The alternative record lies outside the opcode range. Opcodes mark records 0 to 255
        // only, so the last loop passes only if the starred row marks record 256.
        const std::size_t index = e.alternative ? AdduwRecord : e.opcode;
        // Must stop the test and not just report, since the index is used for two element accesses
        // below.
        ASSERT_LT(index, PCodeInstructionTable.size());
        seen[index] = true;
        const InstructionRecord& r = PCodeInstructionTable[index];
        SCOPED_TRACE(e.mnemonic);
        // Compares the characters; a plain equality would compare two pointers.
        EXPECT_STREQ(r.mnemonic, e.mnemonic.c_str());
        EXPECT_EQ(r.length, e.length);
        EXPECT_EQ(static_cast<unsigned>(r.operandForm), e.form);
        EXPECT_EQ(r.stackShort, e.stackShort);
        EXPECT_EQ(r.stackLong, e.stackLong);
        EXPECT_EQ(r.extraStack, e.extra);
        EXPECT_EQ(r.flags, e.flags);
    }
    // Finds a duplicated opcode in the text: the count would still be 257, but the opcode it
    // displaced would stay unmarked.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_TRUE(seen[i]) << "record " << i;
}

// The enumerators are tied to the table only by their values, so this samples both ends of the
// plain opcodes and of the short forms. A value inserted or dropped in between would shift the
// later ones. The $ of a mnemonic is spelled _S, as in FREEA_S for FREEA$.
TEST(InstructionTable, OpcodeEnumerationFollowsTheTable) {
    EXPECT_EQ(static_cast<unsigned>(Opcode::NOP), 0x00u);
    EXPECT_EQ(static_cast<unsigned>(Opcode::PURSB), 0x12u);
    EXPECT_EQ(static_cast<unsigned>(Opcode::RDATA), 0x6Fu);
    EXPECT_EQ(static_cast<unsigned>(Opcode::FREEA_S), 0x59u);
    EXPECT_EQ(static_cast<unsigned>(Opcode::XMIT), 0x7Fu);
    EXPECT_EQ(static_cast<unsigned>(Opcode::PUFWED), 0x80u);
    EXPECT_EQ(static_cast<unsigned>(Opcode::PUFW00), 0x90u);
    EXPECT_EQ(static_cast<unsigned>(Opcode::POFL0F), 0xFFu);
    // Indexing a view by enumerator must reach the same row as indexing it by opcode byte.
    EXPECT_STREQ(kCard[Opcode::JLTWB].mnemonic, "JLTWB");
}

// The offset is the last two hex digits of the mnemonic read as a signed byte: POFLFA gives 0xFA =
// 250 - 256 = -6, and PUFWED gives 0xED = 237 - 256 = -19. The digits of the opcode itself do not
// give it.
TEST(InstructionTable, ShortFormOffsetsComeFromTheMnemonic) {
    EXPECT_EQ(ShortFormFrameOffset(0xFA), 0x0A);  // POFL0A
    EXPECT_EQ(ShortFormFrameOffset(0xEF), -6);    // POFLFA
    EXPECT_EQ(ShortFormFrameOffset(0x8F), -4);    // PUFWFC
    EXPECT_EQ(ShortFormFrameOffset(0x80), -19);   // PUFWED
    EXPECT_EQ(ShortFormFrameOffset(0x90), 0);     // PUFW00, not PUFW90
    EXPECT_EQ(ShortFormFrameOffset(0xA0), -21);   // PUFLEB
}

TEST(InstructionSetView, CardAndTerminalSeeOpcode0x12DifferentlyInOneProcess) {
    // Both views live side by side; neither changes the shared table.
    EXPECT_STREQ(kCard[0x12].mnemonic, "PURSB");
    EXPECT_EQ(kCard[0x12].length, 2u);
    EXPECT_EQ(kCard[0x12].operandForm, OperandForm::Address);
    // PURSB pushes a string reference, 3 bytes with short strings.
    EXPECT_EQ(kCard.StackChange(0x12), 3);

    EXPECT_STREQ(kTerminal[0x12].mnemonic, "ADDUW");
    EXPECT_EQ(kTerminal[0x12].length, 1u);
    EXPECT_EQ(kTerminal[0x12].operandForm, OperandForm::None);
    // The stack change must come from the replaced row as well; a lookup in the shared table would
    // give the value of PURSB.
    EXPECT_EQ(kTerminal.StackChange(0x12), -2);

    // The shared table keeps PURSB at index 0x12 whatever views exist, as the ADDUW record has its
    // own place beyond the opcodes.
    EXPECT_STREQ(PCodeInstructionTable[0x12].mnemonic, "PURSB");
    EXPECT_STREQ(kCard[0x12].mnemonic, "PURSB");  // still, after the terminal view was made

    // A short-strings model with ADDUW and a long-strings model without it are both possible.
    const InstructionSet adduwOnly(InstructionSet::Options{.adduw = true});
    // Each option acts alone: adduw swaps the row, longStrings only selects the other stack
    // column, which turns the 3 of PURSB into 4.
    EXPECT_STREQ(adduwOnly[0x12].mnemonic, "ADDUW");
    const InstructionSet longOnly(InstructionSet::Options{.longStrings = true});
    EXPECT_STREQ(longOnly[0x12].mnemonic, "PURSB");
    EXPECT_EQ(longOnly.StackChange(0x12), 4);
}

// The two columns differ by one byte for each string reference in the net change. ADD$ goes from
// -9 to -12, three references; STRING$ from -6 to -7, one; ADDW and PUFL00 handle no strings and
// stay equal.
TEST(InstructionSetView, StackColumnFollowsTheStringLength) {
    struct Case { Opcode op; int card; int terminal; };
    const Case cases[] = {
        {Opcode::PUESW, 3, 4},    {Opcode::COPY_S, -6, -8}, {Opcode::ADD_S, -9, -12},
        {Opcode::STRING_S, -6, -7}, {Opcode::COMP_S, -2, -4}, {Opcode::ADDW, -2, -2},
        {Opcode::PUFL00, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kCard[c.op].mnemonic);
        // Indexing takes the enumerator, but the stack change is asked by opcode byte, hence the
        // cast.
        EXPECT_EQ(kCard.StackChange(static_cast<std::uint8_t>(c.op)), c.card);
        EXPECT_EQ(kTerminal.StackChange(static_cast<std::uint8_t>(c.op)), c.terminal);
    }
}

TEST(InstructionLength, FixedLengthsComeFromTheView) {
    // Laid out so that offset 3 reads in two ways. On the card, 0x12 takes 0x45 as its operand; on
    // the terminal, it is a whole instruction and 0x45 begins the CALL that offset 4 measures.
    const std::uint8_t code[] = {0x0E, 0x12, 0x34, 0x12, 0x45, 0x00, 0x10, 0x9F};
    const auto calls = std::span(TestSystemCalls());
    EXPECT_EQ(InstructionLength(code, 0, kCard, calls), 3u);      // PUCWW
    EXPECT_EQ(InstructionLength(code, 3, kCard, calls), 2u);      // PURSB
    EXPECT_EQ(InstructionLength(code, 3, kTerminal, calls), 1u);  // ADDUW
    EXPECT_EQ(InstructionLength(code, 4, kCard, calls), 3u);      // CALL
    EXPECT_EQ(InstructionLength(code, 7, kCard, calls), 1u);      // PUFW0F
    // An offset equal to the size gives 0, which callers can take as "no instruction here". A loop
    // that adds lengths must test for it or it would never advance.
    EXPECT_EQ(InstructionLength(code, 8, kCard, calls), 0u);      // past the end
}

// A data block's length is its header plus the count byte found in the code, so it can be known
// only by reading the code and not from the table alone.
TEST(InstructionLength, DataBlocksCarryTheirCount) {
    const auto calls = std::span(TestSystemCalls());
    struct Case {
        const char* what;
        std::vector<std::uint8_t> code;
        std::uint32_t card;
        std::uint32_t terminal;
    };
    // The same bytes give different lengths because the count sits in a different place. In the
    // first row the card reads count 2 and gets 3 + 2 = 5; the terminal takes 40 02 as the address
    // and 0xAA as the count, so 4 + 170 = 174. That is more than the bytes supplied: the length
    // follows the count and does not prove that the data is present. With count 255 the result
    // passes 255, so it must not be kept in a byte.
    const Case cases[] = {
        // RDATA: a one-byte address on cards, a two-byte address on the terminal, then the count.
        {"RDATA count 2", {0x6F, 0x40, 0x02, 0xAA, 0xBB}, 5, 4 + 0xAA},
        {"RDATA empty", {0x6F, 0x12, 0x00, 0x00}, 3, 4},
        {"FDATA count 0", {0x70, 0xFC, 0x00}, 3, 3},
        {"FDATA count 4", {0x70, 0x02, 0x04, 1, 2, 3, 4}, 7, 7},
        {"FDATA count 255", {0x70, 0x02, 0xFF}, 258, 258},
        {"RDATA count 255", {0x6F, 0x01, 0x02, 0xFF}, 5, 259},
        {"RDATA count byte missing", {0x6F, 0x80}, 0, 0},
        {"FDATA count byte missing", {0x70, 0x80}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A missing count byte gives 0, the same answer as an offset past the end.
        EXPECT_EQ(InstructionLength(c.code, 0, kCard, calls), c.card);
        EXPECT_EQ(InstructionLength(c.code, 0, kTerminal, calls), c.terminal);
    }
}

// The second byte selects the length from the system-call table passed in, so the result depends
// on that table as well as on the view.
TEST(InstructionLength, SystemIsTwoOrThreeBytes) {
    const auto calls = std::span(TestSystemCalls());
    struct Case {
        std::uint8_t number;
        std::uint32_t card;
        std::uint32_t terminal;
    };
    const Case cases[] = {
        {0x00, 2, 2},  // listed, 2 bytes
        {0x01, 3, 3},  // listed, 3 bytes
        {0xC7, 3, 3},  // library call
        {0x50, 2, 2},  // listed without a name
        {0x30, 0, 3},  // not listed: 3 where unlisted calls are allowed, else no length
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        // The third byte is always supplied, so a result of 0 can only mean that the number is not
        // allowed. For a two-byte call it would already belong to the next instruction.
        const std::uint8_t code[] = {0x06, c.number, 0x07};
        EXPECT_EQ(InstructionLength(code, 0, kCard, calls), c.card);
        EXPECT_EQ(InstructionLength(code, 0, kTerminal, calls), c.terminal);
    }
    // The opcode stands at the end of the code without its number, so even the view that allows
    // unlisted calls has no length to give.
    const std::uint8_t truncated[] = {0x06};
    EXPECT_EQ(InstructionLength(truncated, 0, kTerminal, calls), 0u);
}

namespace {

// Builds the text for one instruction in region PCODE. The bytes and labels are parameters of this
// function and live until it returns, so the instruction may refer to them while the text is made.
// The default address has a leading zero, which shows that addresses are printed with four digits.
std::string List(const InstructionSet& set, std::vector<std::uint8_t> bytes,
                 std::uint16_t address = 0x0123, const ListingFixup* fixup = nullptr,
                 std::vector<std::string_view> labels = {}) {
    ListedInstruction in;
    in.regionName = "PCODE";
    in.address = address;
    in.bytes = bytes;
    in.labels = labels;
    // A null fixup leaves the operand as a plain number.
    in.fixup = fixup;
    return ListingText(set, std::span(TestSystemCalls()), in);
}

}  // namespace

// The mnemonic must start in the same column whatever the operand is, so seven characters follow
// the opcode: a blank, the operand, and padding. A 16-bit operand prints as one group, 1234, with
// the high byte first as in the code; single bytes stand apart.
TEST(ListingText, OperandColumnIsSevenCharactersWide) {
    EXPECT_EQ(List(kCard, {0x2D}), "        PCODE       0123:  2D       ADDW\n");
    EXPECT_EQ(List(kCard, {0x0B, 0x41}), "        PCODE       0123:  0B 41    PUCCB 41\n");
    EXPECT_EQ(List(kCard, {0x0E, 0x12, 0x34}), "        PCODE       0123:  0E 1234  PUCWW 1234\n");
    EXPECT_EQ(List(kTerminal, {0x12}), "        PCODE       0123:  12       ADDUW\n");
    EXPECT_EQ(List(kCard, {0x12, 0x30}), "        PCODE       0123:  12 30    PURSB 30\n");
}

// Each label takes a line of its own, in the order given, and only the instruction line carries
// the address.
TEST(ListingText, LabelsComeFirst) {
    EXPECT_EQ(List(kCard, {0x47}, 0x0010, nullptr, {"Main", "$GenLab001"}),
              "Main:\n$GenLab001:\n        PCODE       0010:  47       LEAVE\n");
}

// A name replaces the number only where the table has one. Call 0x50 is listed without a name and
// 0x31 is not listed at all, so both print their number in hex. The third byte of a longer call
// follows the name or number.
TEST(ListingText, SystemCallsShowTheirNames) {
    EXPECT_EQ(List(kCard, {0x06, 0x42}), "        PCODE       0123:  06 42    SYSTEM Cls\n");
    EXPECT_EQ(List(kCard, {0x06, 0x50}), "        PCODE       0123:  06 50    SYSTEM 50\n");
    EXPECT_EQ(List(kCard, {0x06, 0xC7, 0x05}),
              "        PCODE       0123:  06 C7 05 SYSTEM AES 05\n");
    EXPECT_EQ(List(kTerminal, {0x06, 0x31, 0x09}),
              "        PCODE       0123:  06 31 09 SYSTEM 31 09\n");
}

// The first line holds the opcode and two operand bytes. The rest follows three bytes to a line,
// first in the byte column and again under the operand. A block with count 0 has no further line.
TEST(ListingText, DataBlocksContinueThreeBytesToALine) {
    EXPECT_EQ(List(kCard, {0x70, 0xFC, 0x00}), "        PCODE       0123:  70 FC 00 FDATA FC 00\n");
    const std::string expected =
        "        PCODE       0123:  6F 40 05 RDATA 40 05\n"
        "                           41 42 43       41 42 43\n"
        "                           44 45          44 45\n";
    // Eight bytes split into 3 + 3 + 2, and the short last group is padded so that its second
    // column stays aligned.
    EXPECT_EQ(List(kCard, {0x6F, 0x40, 0x05, 0x41, 0x42, 0x43, 0x44, 0x45}), expected);
    // On the terminal the count is the third operand byte and opens the continuation lines.
    EXPECT_EQ(List(kTerminal, {0x6F, 0x20, 0x00, 0x01, 0x7E}),
              "        PCODE       0123:  6F 20 00 RDATA 20 00\n"
              "                           01 7E          01 7E\n");
    EXPECT_EQ(List(kCard, {0x70, 0x02, 0x01, 0x99}),
              "        PCODE       0123:  70 02 01 FDATA 02 01\n"
              "                           99             99\n");
}

// A fixup gives a kind, a label and the label's value. The listing prints the label and, when the
// operand does not match its value, the distance between them.
TEST(ListingText, FixupsNameTheLabel) {
    const ListingFixup word{0, "Table", 0x0200};
    EXPECT_EQ(List(kCard, {0x14, 0x02, 0x00}, 0x0123, &word),
              "        PCODE       0123:  14 0200  PUEWW Table\n");
    // The operand 0x0204 is 4 past the label's 0x0200. A word fixup writes that distance with four
    // digits.
    EXPECT_EQ(List(kCard, {0x14, 0x02, 0x04}, 0x0123, &word),
              "        PCODE       0123:  14 0204  PUEWW Table.0004\n");

    const ListingFixup byte{1, "Count", 0x0030};
    EXPECT_EQ(List(kCard, {0x10, 0x30}, 0x0123, &byte),
              "        PCODE       0123:  10 30    PURWB Count\n");
    // Byte fixups work in the same way with two digits: 0x32 - 0x30 = 02.
    EXPECT_EQ(List(kCard, {0x10, 0x32}, 0x0123, &byte),
              "        PCODE       0123:  10 32    PURWB Count.02\n");

    // JUMPB at 0x0100 with displacement +4 goes to 0x0106.
    const ListingFixup exact{2, "Loop", 0x0106};
    EXPECT_EQ(List(kCard, {0x49, 0x04}, 0x0100, &exact),
              "        PCODE       0100:  49 04    JUMPB Loop\n");
    // The displacement counts from the end of the two-byte jump: 0x0100 + 2 + 4 = 0x0106. That is
    // 2 past the label at 0x0104, and code distances are written with a sign instead of a dot.
    const ListingFixup below{2, "Loop", 0x0104};
    EXPECT_EQ(List(kCard, {0x49, 0x04}, 0x0100, &below),
              "        PCODE       0100:  49 04    JUMPB Loop+02\n");
    // The target may also lie before the label: 0x0106 - 0x0109 = -3.
    const ListingFixup above{2, "Loop", 0x0109};
    EXPECT_EQ(List(kCard, {0x49, 0x04}, 0x0100, &above),
              "        PCODE       0100:  49 04    JUMPB Loop-03\n");

    // Frame offsets are held as 16-bit two's complement, so 0xFFFC is -4. The instruction has no
    // operand byte here; the offset to match comes from its short form. Brackets set frame
    // variables apart from other labels.
    const ListingFixup frame{3, "x", 0xFFFC};
    EXPECT_EQ(List(kCard, {0x8F}, 0x0123, &frame),  // PUFWFC: offset -4
              "        PCODE       0123:  8F       PUFWFC (x)\n");
    // A variable that starts at -6 (0xFFFA) contains the word at -4, which is 2 bytes into it and
    // so prints as rec.02.
    const ListingFixup member{3, "rec", 0xFFFA};
    EXPECT_EQ(List(kCard, {0x8F}, 0x0123, &member),
              "        PCODE       0123:  8F       PUFWFC (rec.02)\n");
    // The operand byte 0xFC has to be sign-extended to 0xFFFC before the comparison. Then the byte
    // form names the same variable as the short form.
    EXPECT_EQ(List(kCard, {0x18, 0xFC}, 0x0123, &frame),
              "        PCODE       0123:  18 FC    PUFWB (x)\n");
}
