// The text of Singles on image B: STRR$ and VALR$ run by the code block that the compiler places
// behind the system area; on image C (P83W868, minor version 9) run by its ROM, on image T (the
// Sorvik card on the Theseus Gold 48) by its OTP code and on image P (on the P5CC072) by its code
// bank, with no block in EEPROM; on the AT90SC3232C card by its own code. Texts and bit patterns were worked out with python3 (exact rational
// arithmetic for the rounding, "%#.7G" with the text rules of the terminal), not with the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "AvrProgramCard.h"
#include "ProgramCard.h"
#include "cardcomm/Crc.h"
#include "cardos/CardOsImages.h"
#include "machine/TerminalMachine.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kTextLength = 13;  // "-1.234567E-45"
constexpr uint8_t kFloatParams = 4 + kTextLength;

Bytes FloatBlock()
{
    return Bytes(cardos::kCardOsImageBFloatText, cardos::kCardOsImageBFloatText + cardos::kCardOsImageBFloatTextLength);
}

// The program with the block where the compiler puts it: behind the system area and the root
// directory entry.
CardProgram FloatTextProgram(const Bytes& block)
{
    CardProgram p;
    p.behindSystemArea = Concat({Bytes(11, 0), block});
    return p;
}

// STRR$ of the Single at 0x70 into the fixed-length string at 0x74.
void StrCommand(CardProgram& p, uint8_t ins)
{
    const std::string name = "s" + std::to_string(ins);
    p.commands.push_back({0x80, ins, kFloatParams, name});
    p.Label(name)
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURLB, {0x70})
        .Op(Opcode::PUCCB, {kTextLength})
        .Op(Opcode::PUCWW, {0x00, 0x74})
        .Op(Opcode::STRR_S)
        .Op(Opcode::EXIT);
}

// VALR$ of the text at `address`: the Single to 0x70, the count to 0x74.
void ValCommand(CardProgram& p, uint8_t ins, uint16_t address, uint8_t length)
{
    const std::string name = "v" + std::to_string(ins);
    p.commands.push_back({0x80, ins, kFloatParams, name});
    p.Label(name)
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUCCB, {length})
        .Op(Opcode::PUCWW, {uint8_t(address >> 8), uint8_t(address)})
        .Op(Opcode::VALR_S)
        .Op(Opcode::PORCB, {0x74})
        .Op(Opcode::PORLB, {0x70})
        .Op(Opcode::EXIT);
}

Bytes FloatApdu(uint8_t ins, uint32_t single = 0)
{
    return Concat({{0x80, ins, 0, 0, kFloatParams}, Long(int64_t(single)), Bytes(kTextLength, 0), {kFloatParams}});
}

Bytes TextAnswer(uint32_t single, const std::string& text)
{
    Bytes padded(text.begin(), text.end());
    padded.resize(kTextLength, 0);
    return Concat({Long(int64_t(single)), padded});
}

constexpr uint8_t kImageB = 3, kImageC = 9;  // minor versions

// Runs the commands in one session on the card of minor version `variant`; every one answers,
// and `op` runs.
std::vector<Answer> RunSession(const CardProgram& p, const std::vector<Bytes>& apdus, Opcode op,
                               uint8_t variant = kImageB)
{
    Card card(p.Eeprom(), variant);
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed,
                  variant == kImageC   ? CARDOS_C_FETCH
                  : variant == kImageT ? CARDOS_T_FETCH
                  : variant == kImageP ? CARDOS_P_CODE_BANK + CARDOS_P_FETCH
                                       : CARDOS_B_FETCH);
    auto answers = card.Session(apdus);
    EXPECT_EQ(answers.size(), apdus.size());
    answers.resize(apdus.size());
    EXPECT_EQ(NotExecuted(executed, {op}), "");
    return answers;
}

// The same on our AT90SC3232C card.
std::vector<Answer> RunAvrSession(const CardProgram& p, const std::vector<Bytes>& apdus, Opcode op)
{
    AvrProgramCard card(p);
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    auto answers = card.Session(apdus);
    EXPECT_EQ(answers.size(), apdus.size());
    answers.resize(apdus.size());
    EXPECT_EQ(NotExecuted(executed, {op}), "");
    return answers;
}

// 150 random finite Singles (an exponent of all ones loses a bit), each with its STRR$ command
// (INS 0) appended to `apdus`.
std::vector<uint32_t> RandomSingles(std::mt19937& random, std::vector<Bytes>& apdus)
{
    std::vector<uint32_t> singles;
    for (int k = 0; k < 150; ++k) {
        uint32_t bits = random();
        if ((bits & 0x7F800000) == 0x7F800000)
            bits &= 0xBFFFFFFF;
        singles.push_back(bits);
        apdus.push_back(FloatApdu(0, bits));
    }
    return singles;
}

// The first answers, of the STRR$ commands of `singles`, hold the terminal's text of each.
void ExpectTerminalTexts(const std::vector<Answer>& a, const std::vector<uint32_t>& singles)
{
    for (size_t k = 0; k < singles.size(); ++k) {
        float value;
        std::memcpy(&value, &singles[k], 4);
        SCOPED_TRACE(singles[k]);
        EXPECT_EQ(a[k].sw, 0x9000);
        EXPECT_EQ(a[k].data, TextAnswer(singles[k], machine::TerminalMachine::SingleToText(value)));
    }
}

}  // namespace

// The header holds the check value and the length of the code, as the gate expects them.
TEST(CardFloatText, BlockHeaderDescribesTheCode)
{
    const Bytes block = FloatBlock();
    ASSERT_GT(block.size(), 4u);
    EXPECT_EQ(block[2] << 8 | block[3], int(block.size() - 4));
    EXPECT_EQ(block[0] << 8 | block[1], cardcomm::Crc16(block.data() + 4, block.size() - 4));
}

namespace {

// Singles and their text.
const struct SingleText {
    uint32_t bits;
    const char* text;
} kSingleTexts[] = {
    {0x00000000, "0.000000"},
    {0x80000000, "0.000000"},      // -0
    {0x3FC00000, "1.500000"},
    {0x3DCCCCCD, "0.1000000"},
    {0xC996B438, "-1234567"},      // no point behind the seventh digit
    {0x4B18967F, "9999999"},
    {0x4B3C614E, "1.234568E7"},    // 12345678
    {0x38FBA882, "1.200000E-4"},   // 0.00012
    {0x3A83126F, "1.000000E-3"},   // 0.001
    {0x3C23D70A, "0.01000000"},    // 0.0099999998: rounds up into the next decade
    {0xBB23D70A, "-2.500000E-3"},
    {0x501502F9, "1.000000E10"},
    {0x4640E680, "12345.62"},      // 12345.625: a tie, to even (down)
    {0x4640E580, "12345.38"},      // 12345.375: a tie, to even (up)
    {0x3F7FFFFF, "0.9999999"},
    {0x7F7FFFFF, "3.402823E38"},   // the largest Single
    {0xFF7FFFFF, "-3.402823E38"},
    {0x00800000, "1.175494E-38"},  // the smallest normal one
    {0x000116C2, "9.999946E-41"},  // subnormal
    {0x00000001, "1.401298E-45"},  // the smallest
    {0x807FFFFF, "-1.175494E-38"},
};

// The commands of the table of texts of Singles (INS k for the k-th) and one (INS: the table's
// size) for infinity and not-a-number; their APDUs.
std::vector<Bytes> AddSingleTextCommands(CardProgram& p)
{
    std::vector<Bytes> apdus;
    for (uint8_t k = 0; k < std::size(kSingleTexts); ++k) {
        StrCommand(p, k);
        apdus.push_back(FloatApdu(k, kSingleTexts[k].bits));
    }
    const uint8_t invalid = uint8_t(std::size(kSingleTexts));
    StrCommand(p, invalid);
    apdus.push_back(FloatApdu(invalid, 0x7F800000));
    apdus.push_back(FloatApdu(invalid, 0xFFC00000));
    return apdus;
}

// Their answers: each text; infinity and not-a-number have none (pcInvalidReal).
void ExpectSingleTexts(const std::vector<Answer>& a)
{
    ASSERT_GE(a.size(), std::size(kSingleTexts) + 2);
    for (size_t k = 0; k < std::size(kSingleTexts); ++k) {
        SCOPED_TRACE(kSingleTexts[k].text);
        EXPECT_EQ(a[k].sw, 0x9000);
        EXPECT_EQ(a[k].data, TextAnswer(kSingleTexts[k].bits, kSingleTexts[k].text));
    }
    EXPECT_EQ(a[std::size(kSingleTexts)].sw, 0x6409);
    EXPECT_EQ(a[std::size(kSingleTexts) + 1].sw, 0x6409);
}

}  // namespace

TEST(CardFloatText, SingleToText)
{
    // Image B runs the block behind the system area, image C its ROM, image T its OTP, image P its
    // code bank (no block).
    for (const uint8_t variant : {kImageB, kImageC, kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        CardProgram p = FloatTextProgram(variant == kImageB ? FloatBlock() : Bytes{});
        const std::vector<Bytes> apdus = AddSingleTextCommands(p);
        ExpectSingleTexts(RunSession(p, apdus, Opcode::STRR_S, variant));
    }
}

namespace {

// Texts and the Singles at their start, with the count of the characters that form a number
// (white space, digits, point, exponent).
const struct TextSingle {
    std::string text;
    uint32_t bits;
    uint8_t count;
} kTextSingles[] = {
    {"2.5", 0x40200000, 3},
    {" 1.5e3x", 0x44BB8000, 6},
    {"\t7", 0x40E00000, 2},
    {"  -1.5e3x", 0xC4BB8000, 0},  // a sign is not counted
    {"+7", 0x40E00000, 0},
    {"-0", 0x00000000, 0},
    {"0.1", 0x3DCCCCCD, 3},
    {".25", 0x3E800000, 3},
    {"5.", 0x40A00000, 2},
    {"2E-1", 0x3E4CCCCD, 4},
    {"1e+5", 0x47C35000, 0},       // an exponent with "+" is not counted
    {"1e", 0x3F800000, 0},         // nor one without digits
    {"1.5.3", 0x3FC00000, 3},
    {"abc", 0x00000000, 0},
    {".", 0x00000000, 0},
    {"", 0x00000000, 0},
    {"0.000", 0x00000000, 5},
    {"16777217", 0x4B800000, 8},   // ties to even: down
    {"16777219", 0x4B800002, 8},   // and up
    {"1.000000059604644775390625", 0x3F800000, 26},   // 1 + 2^-24 exactly: a tie
    {"1.0000000596046447753906251", 0x3F800001, 27},  // just above it
    {"1.0000000596046447753906249", 0x3F800000, 27},  // just below it
    {"3.4028235e38", 0x7F7FFFFF, 12},
    {"3.4028236e38", 0x7F800000, 12},  // beyond: infinity
    {"1e400", 0x7F800000, 5},
    {"-1e400", 0xFF800000, 0},
    {"1.17549435E-38", 0x00800000, 14},
    {"1e-40", 0x000116C2, 5},      // subnormal
    {"1.4e-45", 0x00000001, 7},
    {"7.1e-46", 0x00000001, 7},    // above half the smallest: rounds up
    {"7e-46", 0x00000000, 5},      // below it: 0
    {"1e-999", 0x00000000, 6},
    {"0.00000000000000000000000000000000000000000000000000001e50", 0x3A83126F, 58},
    {"1234567890123456789012345678901234567890e-20", 0x5F2B54AA, 44},
    {"99999999999999999999999999999999999999999999", 0x7F800000, 44},
};


// The VALR$ commands of the table of texts (INS k for the k-th, its text in the program's data);
// their APDUs. The texts (414 bytes) lie from the card's fixed data + 0x100: behind these
// programs, which end below it even behind image B's code block of the text of Singles.
std::vector<Bytes> AddTextSingleCommands(CardProgram& p, uint16_t fixedData)
{
    std::vector<Bytes> apdus;
    uint16_t at = uint16_t(fixedData + 0x100);
    for (uint8_t k = 0; k < std::size(kTextSingles); ++k) {
        p.data[at] = Bytes(kTextSingles[k].text.begin(), kTextSingles[k].text.end());
        ValCommand(p, k, at, uint8_t(kTextSingles[k].text.size()));
        at = uint16_t(at + kTextSingles[k].text.size());
        apdus.push_back(FloatApdu(k));
    }
    return apdus;
}

// Their answers: the Single and the count.
void ExpectTextSingles(const std::vector<Answer>& a)
{
    ASSERT_GE(a.size(), std::size(kTextSingles));
    for (size_t k = 0; k < std::size(kTextSingles); ++k) {
        SCOPED_TRACE(kTextSingles[k].text);
        EXPECT_EQ(a[k].sw, 0x9000);
        Bytes expected = Concat({Long(int64_t(kTextSingles[k].bits)), {kTextSingles[k].count}});
        expected.resize(kFloatParams, 0);
        EXPECT_EQ(a[k].data, expected);
    }
}

}  // namespace

TEST(CardFloatText, TextToSingle)
{
    // Image B runs the block behind the system area, image C its ROM, image T its OTP, image P its
    // code bank (no block).
    for (const uint8_t variant : {kImageB, kImageC, kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        CardProgram p = FloatTextProgram(variant == kImageB ? FloatBlock() : Bytes{});
        const std::vector<Bytes> apdus = AddTextSingleCommands(p, Card::kFixedData);
        ExpectTextSingles(RunSession(p, apdus, Opcode::VALR_S, variant));
    }
}

// Without the block, or with other bytes in its place, neither instruction runs:
// pcNotImplemented.
TEST(CardFloatText, MissingOrForeignBlockIsNotImplemented)
{
    Bytes foreign = FloatBlock();
    foreign[1] ^= 0x01;
    for (const Bytes& block : {Bytes{}, foreign}) {
        CardProgram p = FloatTextProgram(block);
        p.data[CardProgram::Data] = {'1'};
        StrCommand(p, 0);
        ValCommand(p, 1, CardProgram::Data, 1);
        Card card(p);
        const auto a = card.Session({FloatApdu(0, 0x3FC00000), FloatApdu(1)});
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].sw, 0x6403);
        EXPECT_EQ(a[1].sw, 0x6403);
    }
}

// Images T and P never call into EEPROM for the text of Singles (the P5Cx runs no code from its
// EEPROM): with a block there whose code is all RET (0x22), or with a sound one, both instructions
// run their own code, and the card answers the next command.
TEST(CardFloatText, ImagesTAndPRunNoBlockFromTheirEeprom)
{
    Bytes returns = FloatBlock();
    std::fill(returns.begin() + 4, returns.end(), 0x22);
    for (const uint8_t variant : {kImageT, kImageP}) {
        for (const Bytes& block : {returns, FloatBlock()}) {
            SCOPED_TRACE(int(variant));
            CardProgram p = FloatTextProgram(block);
            p.data[CardProgram::Data] = {'1'};
            StrCommand(p, 0);
            ValCommand(p, 1, CardProgram::Data, 1);
            Card card(p.Eeprom(), variant);
            const auto a = card.Session({FloatApdu(0, 0x3FC00000), FloatApdu(1), {0xC0, 0x14, 0x00, 0x00, 0x01, 0x5A, 0x01}});
            ASSERT_EQ(a.size(), 3u);
            EXPECT_EQ(a[0].sw, 0x9000);
            EXPECT_EQ(a[0].data, TextAnswer(0x3FC00000, "1.500000"));
            EXPECT_EQ(a[1].sw, 0x9000);
            Bytes one = Concat({Long(int64_t(0x3F800000)), {1}});  // 1.0, one character
            one.resize(kFloatParams, 0);
            EXPECT_EQ(a[1].data, one);
            EXPECT_EQ(a[2].sw, 0x9000);
            EXPECT_EQ(a[2].data, Bytes{0x5A});
        }
    }
}

// Image C runs VALR$ from its ROM, whatever its EEPROM holds where images A and B look for the
// block.
TEST(CardFloatText, ImageCRunsValueOfTextFromItsRom)
{
    for (const Bytes& block : {Bytes{}, FloatBlock()}) {
        CardProgram p = FloatTextProgram(block);
        p.data[CardProgram::Data] = {'-', '1', '2'};
        ValCommand(p, 1, CardProgram::Data, 3);
        Card card(p.Eeprom(), kImageC);
        const Answer a = card.Command(FloatApdu(1));
        EXPECT_EQ(a.sw, 0x9000);
        Bytes expected = Concat({Long(int64_t(0xC1400000)), {0}});  // -12, a sign: count 0
        expected.resize(kFloatParams, 0);
        EXPECT_EQ(a.data, expected);
    }
}

// VALR$ needs room for the Single and the count above the popped string: in the smallest P-code
// stack (0x70-0x9B, 44 bytes) 39 bytes below the string leave exactly 5; 40 are pcStackOverflow.
static CardProgram ValueOfTextRoomProgram(const Bytes& block, uint16_t data = CardProgram::Data)
{
    CardProgram p = FloatTextProgram(block);
    EXPECT_EQ(p.ramData, 0x9C);
    p.data[data] = {'7'};
    for (uint8_t ins : {0, 1}) {
        const std::string name = "v" + std::to_string(ins);
        p.commands.push_back({0x80, ins, 0, name});
        p.Label(name);
        for (int k = 0; k < 19; ++k)
            p.Op(Opcode::PUCWB, {0});
        p.Op(Opcode::PUCCB, {0});
        if (ins == 1)
            p.Op(Opcode::PUCCB, {0});
        p.Op(Opcode::PUCCB, {1})
            .Op(Opcode::PUCWW, {uint8_t(data >> 8), uint8_t(data)})
            .Op(Opcode::VALR_S)
            .Op(Opcode::EXIT);
    }
    return p;
}

TEST(CardFloatText, ValueOfTextNeedsRoomForItsResult)
{
    for (const uint8_t variant : {kImageB, kImageC, kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        const CardProgram p = ValueOfTextRoomProgram(variant == kImageB ? FloatBlock() : Bytes{});
        Card card(p.Eeprom(), variant);
        const auto a = card.Session({{0x80, 0, 0, 0}, {0x80, 1, 0, 0}});
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].sw, 0x9000);
        EXPECT_EQ(a[1].sw, 0x6401);
    }
}

TEST(AvrCardFloatText, ValueOfTextNeedsRoomForItsResult)
{
    AvrProgramCard card(ValueOfTextRoomProgram({}, AvrProgramCard::kData));
    const auto a = card.Session({{0x80, 0, 0, 0}, {0x80, 1, 0, 0}});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(a[1].sw, 0x6401);
}

// Random Singles on image C (its ROM) against the terminal's text of them.
TEST(CardFloatText, ImageCRandomSinglesAgreeWithTheTerminal)
{
    CardProgram p = FloatTextProgram({});
    StrCommand(p, 0);
    std::mt19937 random(20261215);
    std::vector<Bytes> apdus;
    const std::vector<uint32_t> singles = RandomSingles(random, apdus);
    const auto a = RunSession(p, apdus, Opcode::STRR_S, kImageC);
    ExpectTerminalTexts(a, singles);
}

// STRR$ on our AT90SC3232C card (from its own code): the table of texts, infinity and
// not-a-number refused, and random Singles against the terminal's text of them.
TEST(AvrCardFloatText, SingleToText)
{
    CardProgram p;
    std::vector<Bytes> apdus = AddSingleTextCommands(p);
    std::mt19937 random(20261216);
    const std::vector<uint32_t> singles = RandomSingles(random, apdus);
    StrCommand(p, 0x40);
    for (size_t k = apdus.size() - singles.size(); k < apdus.size(); ++k)
        apdus[k][1] = 0x40;
    const auto a = RunAvrSession(p, apdus, Opcode::STRR_S);
    ExpectSingleTexts(a);
    ExpectTerminalTexts(std::vector<Answer>(a.end() - std::ptrdiff_t(singles.size()), a.end()), singles);
}

// VALR$ on our AT90SC3232C card: the table of texts.
TEST(AvrCardFloatText, TextToSingle)
{
    CardProgram p;
    const std::vector<Bytes> apdus = AddTextSingleCommands(p, AvrProgramCard::kFixedData);
    ExpectTextSingles(RunAvrSession(p, apdus, Opcode::VALR_S));
}

// Random Singles against the terminal's text of them, and random decimal texts against the C
// library's strtof (correctly rounded to nearest even), on the card of `variant` (kAvr: our
// AT90SC3232C card, whose blocks carry at most 32 bytes: there the text's length comes at 0x70 and
// the text behind it, with no room for the Single in front).
constexpr uint8_t kAvr = 0xA7;
static void RandomValuesAgreeWithTheTerminalAndTheCLibrary(uint8_t variant)
{
    constexpr uint8_t kTextRoom = 24;
    const uint8_t in = variant == kAvr ? 0 : 4;  // the bytes in front of the text's length
    const uint8_t kValParams = uint8_t(in + 1 + kTextRoom - (variant == kAvr ? 1 : 0));
    CardProgram p = FloatTextProgram(variant == kImageB ? FloatBlock() : Bytes{});
    StrCommand(p, 0);
    // VALR$ of the text at 0x75 whose length is the byte at 0x74 (or at 0x71 and 0x70): the Single
    // to 0x70, the count to 0x74.
    p.commands.push_back({0x80, 1, kValParams, "val"});
    p.Label("val")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURCB, {uint8_t(0x70 + in)})
        .Op(Opcode::PUCWW, {0x00, uint8_t(0x71 + in)})
        .Op(Opcode::VALR_S)
        .Op(Opcode::PORCB, {0x74})
        .Op(Opcode::PORLB, {0x70})
        .Op(Opcode::EXIT);
    std::mt19937 random(20261214);
    std::vector<std::string> texts;
    std::vector<Bytes> apdus;
    const std::vector<uint32_t> singles = RandomSingles(random, apdus);
    for (int k = 0; k < 150; ++k) {
        // Up to 17 digits with a point somewhere, and an exponent that reaches past both ends
        // of the Single range.
        std::string digits;
        const int count = 1 + int(random() % 17);
        for (int i = 0; i < count; ++i)
            digits += char('0' + random() % 10);
        digits.insert(random() % (digits.size() + 1), ".");
        char text[kTextRoom + 1];
        std::snprintf(text, sizeof text, "%s%se%d", random() % 2 ? "-" : "", digits.c_str(),
                      int(random() % 100) - 60);
        texts.push_back(text);
        const Bytes t(text, text + std::strlen(text));
        Bytes apdu = Concat({{0x80, 1, 0, 0, kValParams}, Bytes(in, 0), {uint8_t(t.size())}, t});
        apdu.resize(5 + kValParams, 0);
        apdu.push_back(kValParams);
        apdus.push_back(apdu);
    }
    const auto a = variant == kAvr ? RunAvrSession(p, apdus, Opcode::STRR_S)
                                   : RunSession(p, apdus, Opcode::STRR_S, variant);
    ExpectTerminalTexts(a, singles);
    for (size_t k = 0; k < texts.size(); ++k) {
        const Answer& answer = a[singles.size() + k];
        SCOPED_TRACE(texts[k]);
        ASSERT_EQ(answer.data.size(), kValParams);
        float value = std::strtof(texts[k].c_str(), nullptr);
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        if (bits == 0x80000000)
            bits = 0;
        EXPECT_EQ(Bytes(answer.data.begin(), answer.data.begin() + 4), Long(int64_t(bits)));
    }
}

TEST(CardFloatText, RandomValuesAgreeWithTheTerminalAndTheCLibrary)
{
    // Image B runs the block behind the system area, image C its ROM, image T its OTP, image P its
    // code bank (no block).
    for (const uint8_t variant : {kImageB, kImageC, kImageT, kImageP}) {
        SCOPED_TRACE(int(variant));
        RandomValuesAgreeWithTheTerminalAndTheCLibrary(variant);
    }
}

TEST(AvrCardFloatText, RandomValuesAgreeWithTheTerminalAndTheCLibrary)
{
    RandomValuesAgreeWithTheTerminalAndTheCLibrary(kAvr);
}
