// Card programs of hand-assembled P-code run by image B on the SLE44C80S model (and, as AvrCardVm,
// by our AT90SC3232C card operating system) through T=1:
// command dispatch, integer and long arithmetic with overflow, calls and loops, EEPROM stores
// that survive a reset, and P-code errors as status words.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "AvrProgramCard.h"
#include "ProgramCard.h"
#include "cardos/CardOsImages.h"
#include "pcode/SystemCallTable.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

// Commands of class 0x80 that compute left := left OP right on their parameters (two Integers
// at INS 0x10 + k, two Longs at INS 0x40 + k) and answer with the parameter area.
const Opcode kWordOps[] = {Opcode::ADDW, Opcode::SUBW, Opcode::MULW, Opcode::DIVW,
                           Opcode::MODW, Opcode::ANDW, Opcode::ORW,  Opcode::XORW};
const Opcode kLongOps[] = {Opcode::ADDL, Opcode::SUBL, Opcode::MULL, Opcode::DIVL,
                           Opcode::MODL, Opcode::ANDL, Opcode::ORL,  Opcode::XORL};

CardProgram ArithmeticProgram()
{
    CardProgram p;
    for (size_t k = 0; k < 8; ++k) {
        const std::string w = "w" + std::to_string(k), l = "l" + std::to_string(k);
        p.commands.push_back({0x80, uint8_t(0x10 + k), 4, w});
        p.commands.push_back({0x80, uint8_t(0x40 + k), 8, l});
        // Frame: parameters right below the caller's FP and the frame end (FP - 2).
        p.Label(w)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUFWB, {0xFA})
            .Op(Opcode::PUFWB, {0xFC})
            .Op(kWordOps[k])
            .Op(Opcode::POFWB, {0xFA})
            .Op(Opcode::EXIT);
        p.Label(l)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUFLB, {0xF6})
            .Op(Opcode::PUFLB, {0xFA})
            .Op(kLongOps[k])
            .Op(Opcode::POFLB, {0xF6})
            .Op(Opcode::EXIT);
    }
    return p;
}

template <class CardT>
void IntegerAndLongArithmeticWithOverflow()
{
    struct Case {
        const char* what;
        uint8_t ins;
        Bytes left, right;
        Bytes result;  // empty: the status word alone
        uint16_t sw;
    };
    const Case cases[] = {
        {"ADDW", 0x10, Word(0x1234), Word(0x0101), Word(0x1335), 0x9000},
        {"ADDW 32767 + 1", 0x10, Word(32767), Word(1), {}, 0x640A},
        {"SUBW 5 - 7", 0x11, Word(5), Word(7), Word(-2), 0x9000},
        {"SUBW -32768 - 1", 0x11, Word(-32768), Word(1), {}, 0x640A},
        {"MULW 300 * 100", 0x12, Word(300), Word(100), Word(30000), 0x9000},
        {"MULW -7 * 3", 0x12, Word(-7), Word(3), Word(-21), 0x9000},
        {"MULW -128 * 256", 0x12, Word(-128), Word(256), Word(-32768), 0x9000},
        {"MULW 128 * 256", 0x12, Word(128), Word(256), {}, 0x640A},
        {"MULW 200 * 200", 0x12, Word(200), Word(200), {}, 0x640A},
        {"DIVW -7 / 2", 0x13, Word(-7), Word(2), Word(-3), 0x9000},
        {"DIVW -32768 / -1 wraps", 0x13, Word(-32768), Word(-1), Word(-32768), 0x9000},
        {"DIVW by 0", 0x13, Word(5), Word(0), {}, 0x6402},
        {"MODW -7 mod 2", 0x14, Word(-7), Word(2), Word(-1), 0x9000},
        {"MODW 7 mod -2", 0x14, Word(7), Word(-2), Word(1), 0x9000},
        {"MODW by 0", 0x14, Word(7), Word(0), {}, 0x6402},
        {"ANDW", 0x15, Word(0x0FF0), Word(0x3C3C), Word(0x0C30), 0x9000},
        {"ORW", 0x16, Word(0x0FF0), Word(0x3C3C), Word(0x3FFC), 0x9000},
        {"XORW", 0x17, Word(0x0FF0), Word(0x3C3C), Word(0x33CC), 0x9000},
        {"ADDL carry", 0x40, Long(0x00012345), Long(0x0000FFFF), Long(0x00022344), 0x9000},
        {"ADDL 2^31-1 + 1", 0x40, Long(0x7FFFFFFF), Long(1), {}, 0x640A},
        {"SUBL 0 - 1", 0x41, Long(0), Long(1), Long(-1), 0x9000},
        {"SUBL -2^31 - 1", 0x41, Long(-2147483648LL), Long(1), {}, 0x640A},
        {"MULL 46340^2", 0x42, Long(46340), Long(46340), Long(0x7FFEA810), 0x9000},
        {"MULL 46341^2", 0x42, Long(46341), Long(46341), {}, 0x640A},
        {"MULL 65536^2", 0x42, Long(65536), Long(65536), {}, 0x640A},
        {"MULL -65536 * 32768", 0x42, Long(-65536), Long(32768), Long(-2147483648LL), 0x9000},
        {"DIVL 1000000 / -7", 0x43, Long(1000000), Long(-7), Long(-142857), 0x9000},
        {"DIVL by 0", 0x43, Long(1), Long(0), {}, 0x6402},
        {"MODL 1000000 mod -7", 0x44, Long(1000000), Long(-7), Long(1), 0x9000},
        {"MODL -1000000 mod 7", 0x44, Long(-1000000), Long(7), Long(-1), 0x9000},
        {"ANDL", 0x45, Long(0x12345678), Long(0x0F0F0F0F), Long(0x02040608), 0x9000},
        {"ORL", 0x46, Long(0x12345678), Long(0x0F0F0F0F), Long(0x1F3F5F7F), 0x9000},
        {"XORL", 0x47, Long(0x12345678), Long(0x0F0F0F0F), Long(0x1D3B5977), 0x9000},
    };
    CardT card(ArithmeticProgram());
    std::vector<Bytes> apdus;
    for (const Case& c : cases) {
        const Bytes data = Concat({c.left, c.right});
        apdus.push_back(Concat({{0x80, c.ins, 0, 0, uint8_t(data.size())}, data, {0}}));
    }
    const auto answers = card.Session(apdus);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t k = 0; k < answers.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answers[k].sw, c.sw);
        if (c.result.empty())
            EXPECT_TRUE(answers[k].data.empty());
        else
            EXPECT_EQ(answers[k].data, Concat({c.result, c.right}));
    }
}

TEST(CardVm, IntegerAndLongArithmeticWithOverflow) { IntegerAndLongArithmeticWithOverflow<Card>(); }
TEST(AvrCardVm, IntegerAndLongArithmeticWithOverflow) { IntegerAndLongArithmeticWithOverflow<AvrProgramCard>(); }

// sum := 0; i := 1; Do: sum := AddW(sum, i) (a Function); i := i + 1; Loop while i <= n;
// GoSub Double; n := sum. The answer is n * (n + 1).
template <class CardT>
void CallLoopAndGoSub()
{
    CardProgram p;
    p.commands.push_back({0x80, 0x20, 2, "sum"});
    p.commands.push_back({0x80, 0x21, 0, "bad_return"});
    p.Label("sum")
        .Op(Opcode::ENTER, {4})
        .Op(Opcode::PUCWB, {1})
        .Op(Opcode::POFW02)
        .Label("top")
        .Op(Opcode::ADDSP, {2})
        .Op(Opcode::PUFW00)
        .Op(Opcode::PUFWB, {2})
        .To(Opcode::CALL, "addw")
        .Op(Opcode::ADDSP, {0xFC})
        .Op(Opcode::POFWB, {0})
        .Op(Opcode::PUFWB, {2})
        .Op(Opcode::INCW)
        .Op(Opcode::POFWB, {2})
        .Op(Opcode::PUFWB, {2})
        .Op(Opcode::PUFWFC)  // n, right below the caller's FP and the frame end
        .Op(Opcode::PUCWB, {1})
        .To(Opcode::LOOP, "top")
        .To(Opcode::CALL, "double")
        .Op(Opcode::PUFW00)
        .Op(Opcode::POFWFC)
        .Op(Opcode::EXIT)
        .Label("double")  // GoSub target inside the command
        .Op(Opcode::PUFW00)
        .Op(Opcode::PUFW00)
        .Op(Opcode::ADDW)
        .Op(Opcode::POFW00)
        .Op(Opcode::RETURN);
    // Function AddW(x, y): the result slot below the arguments.
    p.Label("addw")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFWB, {0xF8})
        .Op(Opcode::PUFWB, {0xFA})
        .Op(Opcode::ADDW)
        .Op(Opcode::POFWB, {0xF6})
        .Op(Opcode::LEAVE);
    p.Label("bad_return").Op(Opcode::ENTER, {0}).Op(Opcode::RETURN);

    CardT card(p);
    const auto answers = card.Session({{0x80, 0x20, 0, 0, 2, 0, 10, 0},
                                       {0x80, 0x20, 0, 0, 2, 0, 100, 2},
                                       {0x80, 0x21, 0, 0}});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].sw, 0x9000);
    EXPECT_EQ(answers[0].data, Word(110));
    EXPECT_EQ(answers[1].data, Word(10100));
    EXPECT_EQ(answers[2].sw, 0x6406);  // pcReturnWithoutGoSub
}

TEST(CardVm, CallLoopAndGoSub) { CallLoopAndGoSub<Card>(); }
TEST(AvrCardVm, CallLoopAndGoSub) { CallLoopAndGoSub<AvrProgramCard>(); }

// A counter in EEPROM: each command increments it and answers with it; the count goes on after
// a reset.
template <class CardT>
void EepromStoresSurviveReset()
{
    CardProgram p;
    p.commands.push_back({0x80, 0x30, 2, "count"});
    p.Label("count")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUEWW, {CardT::kData >> 8, CardT::kData & 0xFF})
        .Op(Opcode::INCW)
        .Op(Opcode::POEWW, {CardT::kData >> 8, CardT::kData & 0xFF})
        .Op(Opcode::PUEWW, {CardT::kData >> 8, CardT::kData & 0xFF})
        .Op(Opcode::POFWFC)
        .Op(Opcode::EXIT);
    CardT card(p);
    const Bytes count = {0x80, 0x30, 0, 0, 0};
    auto first = card.Session({count, count});
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].data, Word(0));  // erased EEPROM reads -1
    EXPECT_EQ(first[1].data, Word(1));
    const auto second = card.Session({count});
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].data, Word(2));
    EXPECT_EQ(card.Eeprom(CardT::kData), 0x00);
    EXPECT_EQ(card.Eeprom(CardT::kData + 1), 0x02);
}

TEST(CardVm, EepromStoresSurviveReset) { EepromStoresSurviveReset<Card>(); }
TEST(AvrCardVm, EepromStoresSurviveReset) { EepromStoresSurviveReset<AvrProgramCard>(); }

// P-code errors answer 0x6400 + the code; with an error handler the program answers itself.
template <class CardT>
void PCodeErrorsAsStatusWords()
{
    auto program = [](bool handler) {
        CardProgram p;
        p.commands.push_back({0x80, 0x01, 0, "error7"});
        p.commands.push_back({0x80, 0x02, 0, "overflow"});
        p.commands.push_back({0x80, 0x03, 0, "rom"});
        p.commands.push_back({0x80, 0x04, 0, "xmit"});
        p.commands.push_back({0x80, 0x05, 0, "cvt"});
        p.Label("error7").Op(Opcode::ENTER, {0}).Op(Opcode::ERROR, {7});
        p.Label("overflow").Op(Opcode::PUCWB, {1}).To(Opcode::JUMPB, "overflow");
        p.Label("rom").Op(Opcode::PUEWW, {0x40, 0x00}).Op(Opcode::EXIT);
        p.Label("xmit").Op(Opcode::PUCWB, {1}).Op(Opcode::XMIT, {0, 0}).Op(Opcode::EXIT);
        p.Label("cvt").Op(Opcode::PUCWW, {0x01, 0x00}).Op(Opcode::CVTWC).Op(Opcode::EXIT);
        if (handler) {
            // SW1SW2 := 0x6F00 Or PCodeError
            p.errorHandler = "handler";
            p.Label("handler")
                .Op(Opcode::ENTER, {0})
                .Op(Opcode::PURCB, {0x53})
                .Op(Opcode::CVTCW)
                .Op(Opcode::PUCWW, {0x6F, 0x00})
                .Op(Opcode::ORW)
                .Op(Opcode::PORWB, {0x56})
                .Op(Opcode::LEAVE);
        }
        return p;
    };
    const std::vector<Bytes> apdus = {{0x80, 1, 0, 0}, {0x80, 2, 0, 0}, {0x80, 3, 0, 0},
                                      {0x80, 4, 0, 0}, {0x80, 5, 0, 0}};
    CardT plain(program(false));
    const auto a = plain.Session(apdus);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a[0].sw, 0x6407);
    EXPECT_EQ(a[1].sw, 0x6401);  // pcStackOverflow
    EXPECT_EQ(a[2].sw, 0x6417);  // pcInvalidAddress
    EXPECT_EQ(a[3].sw, 0x6403);  // pcNotImplemented
    EXPECT_EQ(a[4].sw, 0x640A);  // CVTWC of 256
    CardT handled(program(true));
    const auto b = handled.Session(apdus);
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].sw, 0x6F07);
    EXPECT_EQ(b[1].sw, 0x6F01);
    EXPECT_EQ(b[4].sw, 0x6F0A);
}

TEST(CardVm, PCodeErrorsAsStatusWords) { PCodeErrorsAsStatusWords<Card>(); }
TEST(AvrCardVm, PCodeErrorsAsStatusWords) { PCodeErrorsAsStatusWords<AvrProgramCard>(); }

// The Philips chips end their EEPROM 32 bytes before a page of 256 (0x87DF on the P83W862):
// image C refuses what lies beyond with pcInvalidAddress, as the other images do beyond theirs,
// and reads the chip-data block below it (the version block ends with 03 07).
TEST(CardVm, ImageCRefusesAddressesBeyondTheChipsEeprom)
{
    CardProgram p;
    p.commands.push_back({0x80, 0x01, 0, "last"});
    p.commands.push_back({0x80, 0x02, 0, "across"});
    p.commands.push_back({0x80, 0x03, 0, "beyond"});
    p.commands.push_back({0x80, 0x04, 0, "string"});
    p.Label("last").Op(Opcode::PUCWW, {0x87, 0xDE}).Op(Opcode::PUINW).Op(Opcode::PORWB, {0x56}).Op(Opcode::EXIT);
    p.Label("across").Op(Opcode::PUCWW, {0x87, 0xDF}).Op(Opcode::PUINW).Op(Opcode::EXIT);
    p.Label("beyond").Op(Opcode::PUEWW, {0x87, 0xF0}).Op(Opcode::EXIT);
    // A dynamic string variable at RAM 0x90 whose text would lie at 0x87F0.
    p.Label("string")
        .Op(Opcode::PUCWW, {0x87, 0xF0})
        .Op(Opcode::PORWB, {0x90})
        .Op(Opcode::PUCCB, {0xFF})
        .Op(Opcode::PUCWW, {0x00, 0x90})
        .Op(Opcode::LEN_S)
        .Op(Opcode::EXIT);
    Card card(p.Eeprom(), 7);
    const auto a = card.Session({{0x80, 1, 0, 0}, {0x80, 2, 0, 0}, {0x80, 3, 0, 0}, {0x80, 4, 0, 0}});
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].sw, 0x0307);
    EXPECT_EQ(a[1].sw, 0x6417);
    EXPECT_EQ(a[2].sw, 0x6417);
    EXPECT_EQ(a[3].sw, 0x6417);
}

// Image C ends the program area below the chip-data block (0x87C0 on the P83W862), which does not
// start on a 256-byte edge: EEPROM heap headers and blocks, and the system-area items, must lie
// below it. A store of 7 bytes into an EEPROM string variable walks a heap laid out at 0x87A0;
// where the heap reaches into the chip-data block the store fails with pcBadEepromHeap and the
// block keeps its bytes.
TEST(CardVm, ImageCKeepsHeapsAndItemsOutOfTheChipDataBlock)
{
    constexpr uint16_t kHeap = 0x87A0, kChipData = 0x87C0, kText = 0x8700, kVariable = 0x8710;
    const std::vector<uint8_t> filler(0x1E, 0x5A);
    auto with = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::map<uint16_t, std::vector<uint8_t>> heap;
        uint16_t sw;
    };
    const Case cases[] = {
        // A free block of 0x1C bytes (0x87A0-0x87BD), the end marker on the last two bytes.
        {"the heap up to the last byte of the program area", {{kHeap, {0x80, 0x1C}}, {0x87BE, {0x00, 0x00}}}, 0x9000},
        // A used block of 0x16 bytes, then a free one of 0x20 that would end at 0x87D9: the new
        // block would take its first 10 bytes, up to 0x87C1.
        {"a free block that runs into the chip-data block",
         {{kHeap, with({0x00, 0x16}, std::vector<uint8_t>(0x16, 0x5A))}, {0x87B8, {0x80, 0x20}}}, 0x6405},
        // A used block of 0x1E bytes up to 0x87BF, then an end marker at 0x87C0.
        {"a header on the first byte of the chip-data block",
         {{kHeap, with({0x00, 0x1E}, filler)}, {kChipData, {0x00, 0x00}}}, 0x6405},
        // The same with the end marker at 0x87DE, behind a used block across the edge.
        {"a block across the edge",
         {{kHeap, with({0x00, 0x3C}, filler)}, {0x87DE, {0x00, 0x00}}}, 0x6405},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CardProgram p;
        p.eepromHeap = kHeap;
        p.data[kText] = {7, 'S', 'e', 'l', 'v', 'a', 'n', 'd'};
        p.data[kVariable] = {0x00, 0x00};
        p.commands.push_back({0x80, 0x01, 0, "store"});
        p.Label("store")
            .Op(Opcode::PUCCB, {7})
            .Op(Opcode::PUCWW, {uint8_t((kText + 1) >> 8), uint8_t(kText + 1)})
            .Op(Opcode::PUESW, {uint8_t(kVariable >> 8), uint8_t(kVariable)})
            .Op(Opcode::COPY_S)
            .Op(Opcode::EXIT);
        for (const auto& [address, bytes] : c.heap)
            p.data[address] = bytes;
        Card card(p.Eeprom(), 7);
        std::vector<uint8_t> chipData;
        for (uint16_t a = kChipData; a <= 0x87DF; ++a)
            chipData.push_back(card.Eeprom(a));
        EXPECT_EQ(card.Command({0x80, 0x01, 0, 0}).sw, c.sw);
        for (uint16_t a = kChipData; a <= 0x87DF; ++a)
            EXPECT_EQ(card.Eeprom(a), chipData[a - kChipData]) << std::hex << a;
        if (c.sw == 0x9000) {
            EXPECT_EQ(card.Eeprom(kVariable), 0x87);  // the new block at 0x87A0
        }
    }

    // The command table named at 0x87C0: not the program's, so its command is unknown (6E00).
    CardProgram p;
    p.commands.push_back({0x80, 0x01, 0, "ok"});
    p.Label("ok").Op(Opcode::EXIT);
    std::map<uint32_t, uint8_t> eeprom = p.Eeprom();
    EXPECT_EQ(Card(eeprom, 7).Command({0x80, 0x01, 0, 0}).sw, 0x9000);
    const uint16_t table = p.CommandTable();
    for (uint16_t i = 0; i < 6; ++i)
        eeprom[kChipData + i] = eeprom.at(table + i);
    eeprom[CardProgram::SystemArea + CARDOS_B_ITEM_COMMANDS] = uint8_t(kChipData >> 8);
    eeprom[CardProgram::SystemArea + CARDOS_B_ITEM_COMMANDS + 1] = uint8_t(kChipData);
    EXPECT_EQ(Card(eeprom, 7).Command({0x80, 0x01, 0, 0}).sw, 0x6E00);
    // Ending right below it, the table is the program's.
    for (uint16_t i = 0; i < 6; ++i)
        eeprom[kChipData - 7 + i] = eeprom.at(table + i);
    eeprom[CardProgram::SystemArea + CARDOS_B_ITEM_COMMANDS + 1] = uint8_t(kChipData - 7);
    EXPECT_EQ(Card(eeprom, 7).Command({0x80, 0x01, 0, 0}).sw, 0x9000);
}

// Dispatch: the command table, the default command, the RAM start-up code before the first
// command, class and instruction errors, and command data kept out of EEPROM.
template <class CardT>
void DispatchAndParameters()
{
    CardProgram p;
    p.commands.push_back({0x80, 0x50, 4, "echo"});
    p.commands.push_back({0x80, 0x51, 1, "ramvar"});
    p.ramStartup = "startup";
    p.Label("echo").Op(Opcode::ENTER, {0}).Op(Opcode::EXIT);
    p.Label("ramvar")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURCB, {0x9C})
        .Op(Opcode::POFCB, {0xFD})
        .Op(Opcode::EXIT);
    p.Label("startup").Op(Opcode::RDATA, {0x9C, 1, 0x42}).Op(Opcode::RETURN);
    CardT card(p);
    const auto a = card.Session({
        {0x80, 0x51, 0, 0, 1},                     // the RAM variable set up at the start
        {0x80, 0x50, 0, 0, 4, 0xA1, 0xB2, 0xC3, 0xD4, 0},
        {0x80, 0x50, 0, 0, 2, 0x11, 0x22, 4},      // parameters beyond Lc are zero
        {0x80, 0x50, 0, 0, 5, 1, 2, 3, 4, 5, 0},   // more data than parameters
        {0x80, 0x50, 0, 0, 4, 1, 2, 3, 4},         // no Le: no data
        {0x80, 0x55, 0, 0},                        // known class, unknown instruction
        {0x81, 0x50, 0, 0},                        // unknown class
    });
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].data, Bytes{0x42});
    EXPECT_EQ(a[1].data, (Bytes{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(a[2].data, (Bytes{0x11, 0x22, 0, 0}));
    EXPECT_EQ(a[3].sw, 0x6700);
    EXPECT_EQ(a[4].sw, 0x9000);
    EXPECT_TRUE(a[4].data.empty());
    EXPECT_EQ(a[5].sw, 0x6D00);
    EXPECT_EQ(a[6].sw, 0x6E00);
    // The command buffer in EEPROM never saw the program commands.
    for (uint16_t i = 0; i < 12; ++i)
        EXPECT_NE(card.Eeprom(CARDOS_B_APDU_BUFFER + 5 + i), 0xA1);

    p.defaultCommand = "default";
    p.Label("default")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUCWW, {0x6A, 0x82})
        .Op(Opcode::PORWB, {0x56})
        .Op(Opcode::EXIT);
    CardT withDefault(p);
    EXPECT_EQ(withDefault.Command({0x81, 0x50, 0, 0}).sw, 0x6A82);
}

TEST(CardVm, DispatchAndParameters) { DispatchAndParameters<Card>(); }
TEST(AvrCardVm, DispatchAndParameters) { DispatchAndParameters<AvrProgramCard>(); }

// The runs around the commands: the RAM start-up code and then the main program before the first
// command of a session only; a command of class 0xC0 takes its parameters from the command buffer
// (zeros beyond Lc); the error handler finds the address of the failing instruction as its return
// address (the link word on top of the parameters) and the code in PCodeError.
template <class CardT>
void StartUpMainProgramAndErrorHandler()
{
    CardProgram p;
    p.commands.push_back({0x80, 0x60, 3, "peek"});
    p.commands.push_back({0xC0, 0x40, 4, "echo"});
    p.commands.push_back({0x80, 0x61, 3, "fail"});
    p.ramStartup = "startup";
    p.mainProgram = "main";
    p.errorHandler = "handler";
    // Start-up: 0x9C := 0x11, 0x9E := 0. Main: 0x9D := the byte at 0x9C, 0x9E := 0x9E + 1.
    p.Label("startup").Op(Opcode::RDATA, {0x9C, 3, 0x11, 0x00, 0x00}).Op(Opcode::RETURN);
    p.Label("main")
        .Op(Opcode::PURCB, {0x9C})
        .Op(Opcode::PORCB, {0x9D})
        .Op(Opcode::PURCB, {0x9E})
        .Op(Opcode::CVTCW)
        .Op(Opcode::INCW)
        .Op(Opcode::CVTWC)
        .Op(Opcode::PORCB, {0x9E})
        .Op(Opcode::RETURN);
    p.Label("peek")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURCB, {0x9C})
        .Op(Opcode::POFCB, {0xFB})
        .Op(Opcode::PURCB, {0x9D})
        .Op(Opcode::POFCB, {0xFC})
        .Op(Opcode::PURCB, {0x9E})
        .Op(Opcode::POFCB, {0xFD})
        .Op(Opcode::EXIT);
    p.Label("echo").Op(Opcode::ENTER, {0}).Op(Opcode::EXIT);
    p.Label("fail").Op(Opcode::ENTER, {0}).Op(Opcode::PUCWB, {1}).Op(Opcode::PUCWB, {0});
    p.Label("div").Op(Opcode::DIVW).Op(Opcode::EXIT);
    // The handler answers its link word (at 0x73 for 3 parameter bytes) and PCodeError.
    p.Label("handler")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PURWB, {0x73})
        .Op(Opcode::PORWB, {0x70})
        .Op(Opcode::PURCB, {0x53})
        .Op(Opcode::PORCB, {0x72})
        .Op(Opcode::LEAVE);
    CardT card(p);
    const auto a = card.Session({
        {0x80, 0x60, 0, 0, 3},
        {0x80, 0x60, 0, 0, 3},                   // the main program ran once
        {0xC0, 0x40, 0, 0, 2, 0xA1, 0xB2, 4},    // through the EEPROM command buffer
        {0x80, 0x61, 0, 0, 3},
    });
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].data, (Bytes{0x11, 0x11, 0x01}));
    EXPECT_EQ(a[1].data, (Bytes{0x11, 0x11, 0x01}));
    EXPECT_EQ(a[2].data, (Bytes{0xA1, 0xB2, 0x00, 0x00}));
    EXPECT_EQ(a[2].sw, 0x9000);
    const uint16_t div = p.Address("div");
    EXPECT_EQ(a[3].data, (Bytes{uint8_t(div >> 8), uint8_t(div), 0x02}));  // pcDivideByZero
    EXPECT_EQ(a[3].sw, 0x9000);
}

TEST(CardVm, StartUpMainProgramAndErrorHandler) { StartUpMainProgramAndErrorHandler<Card>(); }
TEST(AvrCardVm, StartUpMainProgramAndErrorHandler) { StartUpMainProgramAndErrorHandler<AvrProgramCard>(); }

// A failing start-up code answers 0x6400 + its code and is not run again in the session; a
// failing error handler answers 0x6400 + its own code (it is not run for its own error).
template <class CardT>
void FailingStartUpAndHandler()
{
    CardProgram q;
    q.commands.push_back({0x80, 0x01, 0, "ok"});
    q.ramStartup = "startup";
    q.Label("startup").Op(Opcode::ERROR, {0x30});
    q.Label("ok").Op(Opcode::ENTER, {0}).Op(Opcode::EXIT);
    CardT failingStartUp(q);
    const auto a = failingStartUp.Session({{0x80, 0x01, 0, 0}, {0x80, 0x01, 0, 0}});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0].sw, 0x6430);
    EXPECT_EQ(a[1].sw, 0x9000);

    CardProgram r;
    r.commands.push_back({0x80, 0x02, 0, "seven"});
    r.errorHandler = "handler";
    r.Label("seven").Op(Opcode::ENTER, {0}).Op(Opcode::ERROR, {7});
    r.Label("handler").Op(Opcode::ENTER, {0}).Op(Opcode::ERROR, {0x21});
    CardT failingHandler(r);
    const Answer b = failingHandler.Command({0x80, 0x02, 0, 0, 2});
    EXPECT_EQ(b.sw, 0x6421);
    EXPECT_TRUE(b.data.empty());
}

TEST(CardVm, FailingStartUpAndHandler) { FailingStartUpAndHandler<Card>(); }
TEST(AvrCardVm, FailingStartUpAndHandler) { FailingStartUpAndHandler<AvrProgramCard>(); }

// One case of the instruction table: a command body between ENTER 0 and EXIT, its parameters and
// the answer expected.
struct InstructionCase {
    using Body = std::function<void(CardProgram&, const std::string&)>;
    const char* what;
    Body body;
    Bytes params;
    Bytes result;  // empty: the status word alone
    uint16_t sw = 0x9000;
};

// The instruction table's cases for a card whose variables start at EEPROM address `data`. Not
// a template: the table is one large function, compiled once for every card type.
std::vector<InstructionCase> InstructionCases(uint16_t data)
{
    using Body = InstructionCase::Body;
    auto ops = [](std::initializer_list<std::pair<Opcode, Bytes>> list) {
        return Body([list = std::vector<std::pair<Opcode, Bytes>>(list)](CardProgram& p,
                                                                          const std::string&) {
            for (const auto& [op, operands] : list)
                p.Op(op, operands);
        });
    };
    // Jxx on word0 and word1: word2 := 1 when taken, else 0. LOOP: counter word0, limit word1
    // and the step 1.
    auto jump = [](Opcode op, bool oneOperand) {
        return Body([op, oneOperand](CardProgram& p, const std::string& name) {
            p.Op(Opcode::PUFWB, {0xF6});
            if (!oneOperand)
                p.Op(Opcode::PUFWB, {0xF8});
            if (op == Opcode::LOOP)
                p.Op(Opcode::PUCWB, {1});
            p.To(op, name + "t")
                .Op(Opcode::PUCWB, {0})
                .Op(Opcode::POFWB, {0xFA})
                .Op(Opcode::EXIT)
                .Label(name + "t")
                .Op(Opcode::PUCWB, {1})
                .Op(Opcode::POFWB, {0xFA});
        });
    };
    // The two bytes of the EEPROM address Data + o, high first.
    const auto hi = [data](int o) { return uint8_t((data + o) >> 8); };
    const auto lo = [data](int o) { return uint8_t(data + o); };
    // word0 := word0 OP word1; long0 := long0 OP long1; long0 := OP long0.
    auto binaryW = [&](Opcode op) {
        return ops({{Opcode::PUFWB, {0xF6}}, {Opcode::PUFWB, {0xF8}}, {op, {}}, {Opcode::POFWB, {0xF6}}});
    };
    auto binaryL = [&](Opcode op) {
        return ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {op, {}}, {Opcode::POFLB, {0xF6}}});
    };
    auto unaryL = [&](Opcode op) {
        return ops({{Opcode::PUFLB, {0xF6}}, {op, {}}, {Opcode::POFLB, {0xF6}}});
    };
    // ARRAY on word0, word1 (the last dimension's index on top), the address into word2; the
    // given code between the descriptor address and the store.
    auto array = [hi, lo](Bytes code) {
        return Body([code, hi, lo](CardProgram& p, const std::string&) {
            p.Op(Opcode::PUFWB, {0xF6}).Op(Opcode::PUFWB, {0xF8}).Op(Opcode::PUCWW, {hi(0x10), lo(0x10)});
            for (uint8_t b : code)
                p.Op(Opcode(b));
            p.Op(Opcode::POFWB, {0xFA});
        });
    };
    const Bytes zero8(8, 0);
    return {
        {"NEGW 5", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::NEGW, {}}, {Opcode::POFWB, {0xF6}}}),
         Concat({Word(5), Bytes(6, 0)}), Concat({Word(-5), Bytes(6, 0)})},
        {"NEGW -32768", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::NEGW, {}}}),
         Concat({Word(-32768), Bytes(6, 0)}), {}, 0x640A},
        {"ABSW -300", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::ABSW, {}}, {Opcode::POFWB, {0xF6}}}),
         Concat({Word(-300), Bytes(6, 0)}), Concat({Word(300), Bytes(6, 0)})},
        {"ABSL -1", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::ABSL, {}}, {Opcode::POFLB, {0xF6}}}),
         Concat({Long(-1), Long(0)}), Concat({Long(1), Long(0)})},
        {"ABSL -2^31", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::ABSL, {}}}),
         Concat({Long(-2147483648LL), Long(0)}), {}, 0x640A},
        {"NEGL 1", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::NEGL, {}}, {Opcode::POFLB, {0xF6}}}),
         Concat({Long(1), Long(0)}), Concat({Long(-1), Long(0)})},
        {"INCW 32767", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::INCW, {}}}),
         Concat({Word(32767), Bytes(6, 0)}), {}, 0x640A},
        {"INCL -1", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::INCL, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Long(-1), Long(7)}), Concat({Long(-1), Long(0)})},
        {"INCL 0x0000FFFF", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::INCL, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Long(0xFFFF), Long(0)}), Concat({Long(0xFFFF), Long(0x10000)})},
        {"NOTW, NOTL", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::NOTW, {}}, {Opcode::POFWB, {0xF6}},
                            {Opcode::PUFLB, {0xFA}}, {Opcode::NOTL, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Word(0x0F0F), Word(0), Long(0x12345678)}),
         Concat({Word(0xF0F0), Word(0), Long(0xEDCBA987)})},
        {"CVTCW 0xFE", ops({{Opcode::PUFCB, {0xF6}}, {Opcode::CVTCW, {}}, {Opcode::POFWB, {0xF8}}}),
         {0xFE, 0, 9, 9, 0, 0, 0, 0}, {0xFE, 0, 0x00, 0xFE, 0, 0, 0, 0}},
        {"CVTWC -256", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWC, {}}, {Opcode::POFCB, {0xF8}}}),
         Concat({Word(-256), {9}, Bytes(5, 0)}), Concat({Word(-256), {0}, Bytes(5, 0)})},
        {"CVTWC -1", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWC, {}}, {Opcode::POFCB, {0xF8}}}),
         Concat({Word(-1), Bytes(6, 0)}), Concat({Word(-1), {0xFF}, Bytes(5, 0)})},
        {"CVTWL -2", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWL, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Word(-2), Bytes(6, 0)}), Concat({Word(-2), Word(0), Long(-2)})},
        {"CVTWL 32767", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWL, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Word(32767), Bytes(6, 0)}), Concat({Word(32767), Word(0), Long(32767)})},
        {"CVTLW -32768", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::CVTLW, {}}, {Opcode::POFWB, {0xFA}}}),
         Concat({Long(-32768), Long(0)}), Concat({Long(-32768), Word(-32768), Word(0)})},
        {"CVTLW 32768", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::CVTLW, {}}}),
         Concat({Long(32768), Long(0)}), {}, 0x640A},
        {"CVTLW -32769", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::CVTLW, {}}}),
         Concat({Long(-32769), Long(0)}), {}, 0x640A},
        {"COMPL 5, 7", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {Opcode::COMPL, {}},
                            {Opcode::POFLB, {0xF6}}}),
         Concat({Long(5), Long(7)}), Concat({Word(-1), Word(0), Long(7)})},
        {"COMPL 7, 5", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {Opcode::COMPL, {}},
                            {Opcode::POFLB, {0xF6}}}),
         Concat({Long(7), Long(5)}), Concat({Word(1), Word(0), Long(5)})},
        {"COMPL equal", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {Opcode::COMPL, {}},
                             {Opcode::POFLB, {0xF6}}}),
         Concat({Long(-9), Long(-9)}), Concat({Word(0), Word(0), Long(-9)})},
        {"COMPL -2^31, 1", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUFLB, {0xFA}}, {Opcode::COMPL, {}},
                                {Opcode::POFLB, {0xF6}}}),
         Concat({Long(-2147483648LL), Long(1)}), Concat({Word(-1), Word(0), Long(1)})},
        {"DUP 2", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::DUP, {2}}, {Opcode::ADDW, {}},
                       {Opcode::POFWB, {0xF8}}}),
         Concat({Word(21), Bytes(6, 0)}), Concat({Word(21), Word(42), Bytes(4, 0)})},
        {"ADDSP", ops({{Opcode::PUCWB, {9}}, {Opcode::ADDSP, {4}}, {Opcode::ADDSP, {0xFC}},
                       {Opcode::POFWB, {0xF8}}}),
         zero8, Concat({Word(0), Word(9), Bytes(4, 0)})},
        {"PUFAB, POINW, PUINW", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::PUFAB, {0xF8}},
                                     {Opcode::POINW, {}}, {Opcode::PUFAB, {0xF8}},
                                     {Opcode::PUINW, {}}, {Opcode::INCW, {}},
                                     {Opcode::POFWB, {0xFA}}}),
         Concat({Word(0x1234), Bytes(6, 0)}),
         Concat({Word(0x1234), Word(0x1234), Word(0x1235), Word(0)})},
        {"PUSAB", ops({{Opcode::PUCWB, {7}}, {Opcode::PUSAB, {2}}, {Opcode::PUINW, {}},
                       {Opcode::POFWB, {0xF8}}, {Opcode::ADDSP, {0xFE}}}),
         zero8, Concat({Word(0), Word(7), Bytes(4, 0)})},
        {"PORWB, PURWB", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::PORWB, {0xA0}},
                              {Opcode::PURWB, {0xA0}}, {Opcode::INCW, {}},
                              {Opcode::POFWB, {0xF8}}}),
         Concat({Word(0x00FF), Bytes(6, 0)}), Concat({Word(0x00FF), Word(0x0100), Bytes(4, 0)})},
        {"POELW, PUELW", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::POELW, {hi(0x04), lo(0x04)}},
                              {Opcode::PUELW, {hi(0x04), lo(0x04)}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Long(0x0BADCAFE), Long(0)}), Concat({Long(0x0BADCAFE), Long(0x0BADCAFE)})},
        {"POINC, PUINC in EEPROM", ops({{Opcode::PUFCB, {0xF6}}, {Opcode::PUCWW, {hi(0x08), lo(0x08)}},
                                        {Opcode::POINC, {}}, {Opcode::PUCWW, {hi(0x08), lo(0x08)}},
                                        {Opcode::PUINC, {}}, {Opcode::POFCB, {0xF7}}}),
         {0x5A, 0, 0, 0, 0, 0, 0, 0}, {0x5A, 0x5A, 0, 0, 0, 0, 0, 0}},
        {"FDATA", ops({{Opcode::FDATA, {0xFA, 2, 0xAB, 0xCD}}}), zero8,
         Concat({Word(0), Word(0), Word(0xABCD), Word(0)})},
        {"JUMPW", Body([](CardProgram& p, const std::string& name) {
             p.To(Opcode::JUMPW, name + "j").Op(Opcode::ERROR, {9}).Label(name + "j");
         }),
         zero8, zero8},
        {"JLTWB -1 < 1", jump(Opcode::JLTWB, false), Concat({Word(-1), Word(1), Word(9), Word(0)}),
         Concat({Word(-1), Word(1), Word(1), Word(0)})},
        {"JGTWB -1 > 1", jump(Opcode::JGTWB, false), Concat({Word(-1), Word(1), Word(9), Word(0)}),
         Concat({Word(-1), Word(1), Word(0), Word(0)})},
        {"JLEWB 3 <= 3", jump(Opcode::JLEWB, false), Concat({Word(3), Word(3), Word(9), Word(0)}),
         Concat({Word(3), Word(3), Word(1), Word(0)})},
        {"JGEWB -32768 >= 32767", jump(Opcode::JGEWB, false),
         Concat({Word(-32768), Word(32767), Word(9), Word(0)}),
         Concat({Word(-32768), Word(32767), Word(0), Word(0)})},
        {"JGEWB 32767 >= -32768", jump(Opcode::JGEWB, false),
         Concat({Word(32767), Word(-32768), Word(9), Word(0)}),
         Concat({Word(32767), Word(-32768), Word(1), Word(0)})},
        {"JEQWB", jump(Opcode::JEQWB, false), Concat({Word(0x0105), Word(0x0105), Word(9), Word(0)}),
         Concat({Word(0x0105), Word(0x0105), Word(1), Word(0)})},
        {"JNEWB", jump(Opcode::JNEWB, false), Concat({Word(0x0105), Word(0x0106), Word(9), Word(0)}),
         Concat({Word(0x0105), Word(0x0106), Word(1), Word(0)})},
        {"JZRWB 0x0100", jump(Opcode::JZRWB, true), Concat({Word(0x0100), Word(0), Word(9), Word(0)}),
         Concat({Word(0x0100), Word(0), Word(0), Word(0)})},
        {"JNZWB 0x0100", jump(Opcode::JNZWB, true), Concat({Word(0x0100), Word(0), Word(9), Word(0)}),
         Concat({Word(0x0100), Word(0), Word(1), Word(0)})},
        // A 2 x 3 Integer array (bounds 1..2, 1..3) in EEPROM: its descriptor at Data + 0x10,
        // its data at Data + 0x20; a deleted one at Data + 0x30.
        {"ARRAY (2, 1)", array({0x55}), Concat({Word(2), Word(1), Bytes(4, 0)}),
         Concat({Word(2), Word(1), Word(data + 0x22), Word(0)})},
        {"ARRAY (1, 2)", array({0x55}), Concat({Word(1), Word(2), Bytes(4, 0)}),
         Concat({Word(1), Word(2), Word(data + 0x24), Word(0)})},
        {"ARRAY (2, 3)", array({0x55}), Concat({Word(2), Word(3), Bytes(4, 0)}),
         Concat({Word(2), Word(3), Word(data + 0x2A), Word(0)})},
        {"ARRAY (3, 1)", array({0x55}), Concat({Word(3), Word(1), Bytes(4, 0)}), {}, 0x6407},
        {"ARRAY (1, 0)", array({0x55}), Concat({Word(1), Word(0), Bytes(4, 0)}), {}, 0x6407},
        {"ARRAY (-1, 1)", array({0x55}), Concat({Word(-1), Word(1), Bytes(4, 0)}), {}, 0x6407},
        {"ARRAY of a deleted array",
         ops({{Opcode::PUCWB, {1}}, {Opcode::PUCWB, {1}}, {Opcode::PUCWW, {hi(0x30), lo(0x30)}},
              {Opcode::ARRAY, {}}}),
         zero8, {}, 0x6411},
        {"CHKDIM 2", array({0x56, 2, 0x55}), Concat({Word(1), Word(1), Bytes(4, 0)}),
         Concat({Word(1), Word(1), Word(data + 0x20), Word(0)})},
        {"CHKDIM 3", array({0x56, 3, 0x55}), Concat({Word(1), Word(1), Bytes(4, 0)}), {}, 0x640C},
        {"store and load through ARRAY",
         ops({{Opcode::PUFWB, {0xF6}}, {Opcode::PUCWB, {2}}, {Opcode::PUCWB, {3}},
              {Opcode::PUCWW, {hi(0x10), lo(0x10)}}, {Opcode::ARRAY, {}}, {Opcode::POINW, {}},
              {Opcode::PUCWB, {2}}, {Opcode::PUCWB, {3}}, {Opcode::PUCWW, {hi(0x10), lo(0x10)}},
              {Opcode::ARRAY, {}}, {Opcode::PUINW, {}}, {Opcode::POFWB, {0xF8}}}),
         Concat({Word(0x4242), Bytes(6, 0)}), Concat({Word(0x4242), Word(0x4242), Bytes(4, 0)})},
        {"LBOUND 2, UBOUND 2", ops({{Opcode::PUCCB, {2}}, {Opcode::PUCWW, {hi(0x10), lo(0x10)}},
                                    {Opcode::LBOUND, {}}, {Opcode::POFWB, {0xF6}},
                                    {Opcode::PUCCB, {2}}, {Opcode::PUCWW, {hi(0x10), lo(0x10)}},
                                    {Opcode::UBOUND, {}}, {Opcode::POFWB, {0xF8}}}),
         zero8, Concat({Word(1), Word(3), Bytes(4, 0)})},
        {"UBOUND 3", ops({{Opcode::PUCCB, {3}}, {Opcode::PUCWW, {hi(0x10), lo(0x10)}}, {Opcode::UBOUND, {}}}),
         zero8, {}, 0x640C},
        // String references (marker 0xFF or length, address word) stored as byte 4 and word 5.
        {"PURSB 0xA4", ops({{Opcode::PURSB, {0xA4}}, {Opcode::POFWB, {0xFB}}, {Opcode::POFCB, {0xFA}}}),
         zero8, {0, 0, 0, 0, 0xFF, 0x00, 0xA4, 0}},
        {"PUESW", ops({{Opcode::PUESW, {hi(0x40), lo(0x40)}}, {Opcode::POFWB, {0xFB}}, {Opcode::POFCB, {0xFA}}}),
         zero8, {0, 0, 0, 0, 0xFF, hi(0x40), lo(0x40), 0}},
        {"PUFSB -10", ops({{Opcode::PUFSB, {0xF6}}, {Opcode::POFWB, {0xFB}}, {Opcode::POFCB, {0xFA}}}),
         zero8, {0, 0, 0, 0, 0xFF, 0x00, 0x70, 0}},
        {"PUPSB -10", ops({{Opcode::PUPSB, {0xF6}}, {Opcode::POFWB, {0xFB}}, {Opcode::POFCB, {0xFA}}}),
         {5, 0x81, 0x23, 0, 0, 0, 0, 0}, {5, 0x81, 0x23, 0, 5, 0x81, 0x23, 0}},
        // The stack ends at 0xA0 and SP is 0x7A after ENTER: a reference may end exactly there.
        {"PUESW up to the stack's end", ops({{Opcode::ADDSP, {0x23}}, {Opcode::PUESW, {hi(0), lo(0)}},
                                             {Opcode::ADDSP, {0xDA}}}),
         zero8, zero8},
        {"PUESW past the stack's end", ops({{Opcode::ADDSP, {0x24}}, {Opcode::PUESW, {hi(0), lo(0)}}}), zero8,
         {}, 0x6401},
        {"PUPSB past the stack's end", ops({{Opcode::ADDSP, {0x24}}, {Opcode::PUPSB, {0xF6}}}), zero8,
         {}, 0x6401},
        {"ENTER beyond the stack", ops({{Opcode::ENTER, {200}}}), zero8, {}, 0x6401},
        {"CVTWR up to the stack's end", ops({{Opcode::ADDSP, {0x24}}, {Opcode::CVTWR, {}},
                                             {Opcode::ADDSP, {0xDA}}}),
         zero8, zero8},
        {"CVTWR past the stack's end", ops({{Opcode::ADDSP, {0x25}}, {Opcode::CVTWR, {}}}), zero8,
         {}, 0x6401},
        {"PUINW at 0x0100 (ROM)", ops({{Opcode::PUCWW, {0x01, 0x00}}, {Opcode::PUINW, {}}}), zero8,
         {}, 0x6417},
        {"PUINW at 0x00FF crosses RAM's end", ops({{Opcode::PUCWW, {0x00, 0xFF}}, {Opcode::PUINW, {}}}),
         zero8, {}, 0x6417},
        {"PUINW at 0x9FFF crosses EEPROM's end", ops({{Opcode::PUCWW, {0x9F, 0xFF}}, {Opcode::PUINW, {}}}),
         zero8, {}, 0x6417},
        {"POECW at 0x7FFF", ops({{Opcode::PUCCB, {1}}, {Opcode::POECW, {0x7F, 0xFF}}}), zero8, {},
         0x6417},
        {"PUEWW at 0xFFFF wraps past the address space", ops({{Opcode::PUEWW, {0xFF, 0xFF}}}), zero8, {},
         0x6417},
        {"PUINL at 0xFFFE", ops({{Opcode::PUCWW, {0xFF, 0xFE}}, {Opcode::PUINL, {}}}), zero8, {}, 0x6417},
        // The rest of the instruction set, one small case each.
        {"NOP", ops({{Opcode::NOP, {}}}), Concat({Long(1), Long(2)}), Concat({Long(1), Long(2)})},
        {"ERROR 7", ops({{Opcode::ERROR, {7}}}), zero8, {}, 0x6407},
        {"PUCWC 0xFF", ops({{Opcode::PUCWC, {0xFF}}, {Opcode::POFWB, {0xF6}}}), zero8,
         Concat({Word(0x00FF), Bytes(6, 0)})},
        {"PURCB, PORCB", ops({{Opcode::PURCB, {0x70}}, {Opcode::PORCB, {0x73}}}),
         {0x5A, 0, 0, 0, 0, 0, 0, 0}, {0x5A, 0, 0, 0x5A, 0, 0, 0, 0}},
        {"PURLB, PORLB", ops({{Opcode::PURLB, {0x70}}, {Opcode::PORLB, {0x74}}}),
         Concat({Long(0x12345678), Long(0)}), Concat({Long(0x12345678), Long(0x12345678)})},
        {"PUECW, PUEWW", ops({{Opcode::PUECW, {hi(0x50), lo(0x50)}}, {Opcode::POFCB, {0xF6}},
                              {Opcode::PUEWW, {hi(0x51), lo(0x51)}}, {Opcode::POFWB, {0xF8}}}),
         zero8, {0x12, 0, 0x34, 0x56, 0, 0, 0, 0}},
        {"POEWW, PUEWW", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::POEWW, {hi(0x58), lo(0x58)}},
                              {Opcode::PUEWW, {hi(0x58), lo(0x58)}}, {Opcode::POFWB, {0xFA}}}),
         Concat({Word(0x4321), Bytes(6, 0)}), Concat({Word(0x4321), Word(0), Word(0x4321), Word(0)})},
        {"POINL, PUINL", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUCWB, {0x74}}, {Opcode::POINL, {}},
                              {Opcode::PUCWB, {0x74}}, {Opcode::PUINL, {}}, {Opcode::INCL, {}},
                              {Opcode::POFLB, {0xF6}}}),
         Concat({Long(0x00FFFFFF), Long(0)}), Concat({Long(0x01000000), Long(0x00FFFFFF)})},
        {"ADDL", binaryL(Opcode::ADDL), Concat({Long(0x7FFF0000), Long(0xFFFF)}),
         Concat({Long(0x7FFFFFFF), Long(0xFFFF)})},
        {"SUBW", binaryW(Opcode::SUBW), Concat({Word(-32767), Word(1), Long(0)}),
         Concat({Word(-32768), Word(1), Long(0)})},
        {"SUBL", binaryL(Opcode::SUBL), Concat({Long(0), Long(0x10000)}),
         Concat({Long(-65536), Long(0x10000)})},
        {"MULW", binaryW(Opcode::MULW), Concat({Word(-181), Word(181), Long(0)}),
         Concat({Word(-32761), Word(181), Long(0)})},
        {"MULL", binaryL(Opcode::MULL), Concat({Long(-1), Long(-2147483647)}),
         Concat({Long(2147483647), Long(-2147483647)})},
        {"DIVW", binaryW(Opcode::DIVW), Concat({Word(100), Word(-7), Long(0)}),
         Concat({Word(-14), Word(-7), Long(0)})},
        {"DIVL", binaryL(Opcode::DIVL), Concat({Long(-2147483648LL), Long(2)}),
         Concat({Long(-1073741824), Long(2)})},
        {"MODW", binaryW(Opcode::MODW), Concat({Word(-100), Word(7), Long(0)}),
         Concat({Word(-2), Word(7), Long(0)})},
        {"MODL", binaryL(Opcode::MODL), Concat({Long(100000), Long(-7)}),
         Concat({Long(5), Long(-7)})},
        {"ANDW", binaryW(Opcode::ANDW), Concat({Word(0x5A5A), Word(0x0FF0), Long(0)}),
         Concat({Word(0x0A50), Word(0x0FF0), Long(0)})},
        {"ANDL", binaryL(Opcode::ANDL), Concat({Long(0xF0F0F0F0), Long(0x3C3C3C3C)}),
         Concat({Long(0x30303030), Long(0x3C3C3C3C)})},
        {"ORW", binaryW(Opcode::ORW), Concat({Word(0x5A00), Word(0x00A5), Long(0)}),
         Concat({Word(0x5AA5), Word(0x00A5), Long(0)})},
        {"ORL", binaryL(Opcode::ORL), Concat({Long(0x80000000), Long(1)}),
         Concat({Long(0x80000001), Long(1)})},
        {"XORW", binaryW(Opcode::XORW), Concat({Word(0xFFFF), Word(0x1234), Long(0)}),
         Concat({Word(0xEDCB), Word(0x1234), Long(0)})},
        {"XORL", binaryL(Opcode::XORL), Concat({Long(0x12345678), Long(0x12345678)}),
         Concat({Long(0), Long(0x12345678)})},
        // word1 := Incr(word0), a Function behind a JUMPB: its result slot, the argument, CALL.
        {"JUMPB, CALL, ENTER, LEAVE", Body([](CardProgram& p, const std::string& name) {
             p.To(Opcode::JUMPB, name + "go")
                 .Label(name + "f")
                 .Op(Opcode::ENTER, {0})
                 .Op(Opcode::PUFWB, {0xFA})
                 .Op(Opcode::INCW)
                 .Op(Opcode::POFWB, {0xF8})
                 .Op(Opcode::LEAVE)
                 .Label(name + "go")
                 .Op(Opcode::ADDSP, {2})
                 .Op(Opcode::PUFWB, {0xF6})
                 .To(Opcode::CALL, name + "f")
                 .Op(Opcode::ADDSP, {0xFE})
                 .Op(Opcode::POFWB, {0xF8});
         }),
         Concat({Word(41), Bytes(6, 0)}), Concat({Word(41), Word(42), Bytes(4, 0)})},
        // GoSub: word0 := word0 * 2 in a subroutine of the same frame.
        {"RETURN", Body([](CardProgram& p, const std::string& name) {
             p.To(Opcode::CALL, name + "g")
                 .Op(Opcode::EXIT)
                 .Label(name + "g")
                 .Op(Opcode::PUFWB, {0xF6})
                 .Op(Opcode::PUFWB, {0xF6})
                 .Op(Opcode::ADDW)
                 .Op(Opcode::POFWB, {0xF6})
                 .Op(Opcode::RETURN);
         }),
         Concat({Word(300), Bytes(6, 0)}), Concat({Word(600), Bytes(6, 0)})},
        // LOOP goes back while the counter stays within the limit.
        {"LOOP 3 to 3", jump(Opcode::LOOP, false), Concat({Word(3), Word(3), Word(9), Word(0)}),
         Concat({Word(3), Word(3), Word(1), Word(0)})},
        {"LOOP 4 to 3", jump(Opcode::LOOP, false), Concat({Word(4), Word(3), Word(9), Word(0)}),
         Concat({Word(4), Word(3), Word(0), Word(0)})},
        {"RDATA", ops({{Opcode::RDATA, {0x72, 3, 0xAB, 0xCD, 0xEF}}}), zero8,
         {0, 0, 0xAB, 0xCD, 0xEF, 0, 0, 0}},
        // Singles: 1.5 = 0x3FC00000, 2.25 = 0x40100000, 3.75 = 0x40700000, -0.75 = 0xBF400000,
        // 3.375 = 0x40580000, 1.5 / 2.25 = 0.6666667 = 0x3F2AAAAB, 1.5^0.5 = 0x3F9CC471.
        {"ADDR", binaryL(Opcode::ADDR), Concat({Long(0x3FC00000), Long(0x40100000)}),
         Concat({Long(0x40700000), Long(0x40100000)})},
        {"SUBR", binaryL(Opcode::SUBR), Concat({Long(0x3FC00000), Long(0x40100000)}),
         Concat({Long(0xBF400000), Long(0x40100000)})},
        {"MULR", binaryL(Opcode::MULR), Concat({Long(0x3FC00000), Long(0x40100000)}),
         Concat({Long(0x40580000), Long(0x40100000)})},
        {"DIVR", binaryL(Opcode::DIVR), Concat({Long(0x3FC00000), Long(0x40100000)}),
         Concat({Long(0x3F2AAAAB), Long(0x40100000)})},
        {"COMPR", binaryL(Opcode::COMPR), Concat({Long(0x3FC00000), Long(0x40100000)}),
         Concat({Word(-1), Word(0), Long(0x40100000)})},
        {"NEGR", unaryL(Opcode::NEGR), Concat({Long(0x3FC00000), Long(0)}),
         Concat({Long(0xBFC00000), Long(0)})},
        {"ABSR", unaryL(Opcode::ABSR), Concat({Long(0xBFC00000), Long(0)}),
         Concat({Long(0x3FC00000), Long(0)})},
        {"SQRTR", unaryL(Opcode::SQRTR), Concat({Long(0x3FC00000), Long(0)}),
         Concat({Long(0x3F9CC471), Long(0)})},
        {"CVTLR", unaryL(Opcode::CVTLR), Concat({Long(-3), Long(0)}), Concat({Long(0xC0400000), Long(0)})},
        {"CVTRL", unaryL(Opcode::CVTRL), Concat({Long(0x40700000), Long(0)}), Concat({Long(4), Long(0)})},
        {"CVTWR", ops({{Opcode::PUFWB, {0xF6}}, {Opcode::CVTWR, {}}, {Opcode::POFLB, {0xFA}}}),
         Concat({Word(-3), Bytes(6, 0)}), Concat({Word(-3), Word(0), Long(0xC0400000)})},
        {"CVTRW", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::CVTRW, {}}, {Opcode::POFWB, {0xFA}}}),
         Concat({Long(0xC0700000), Long(0)}), Concat({Long(0xC0700000), Word(-4), Word(0)})},
        // The text of Singles: Str$(1.5) into the 4-byte string behind it; Val("2.5") with the
        // count of its 3 characters.
        {"STRR$", ops({{Opcode::PUFLB, {0xF6}}, {Opcode::PUCCB, {4}}, {Opcode::PUCWW, {0x00, 0x74}},
                       {Opcode::STRR_S, {}}}),
         Concat({Long(0x3FC00000), Long(0)}), Concat({Long(0x3FC00000), {'1', '.', '5', '0'}})},
        {"VALR$", ops({{Opcode::PUCCB, {3}}, {Opcode::PUCWW, {hi(0x60), lo(0x60)}}, {Opcode::VALR_S, {}},
                       {Opcode::POFCB, {0xFA}}, {Opcode::POFLB, {0xF6}}}),
         zero8, Concat({Long(0x40200000), {3, 0, 0, 0}})},
    };
}

// Single instructions on an 8-byte parameter area (words at FP-10, -8, -6, -4; Longs at FP-10
// and FP-6): each case is a command body between ENTER 0 and EXIT, the answer the area after it.
// `unbuilt`: instructions the card does not build; the cases whose code holds one are left out.
template <class CardT>
void InstructionTable(const std::set<Opcode>& unbuilt)
{
    const std::vector<InstructionCase> cases = InstructionCases(CardT::kData);
    // Two programs of half the cases each, so that each fits the smallest program area (the AVR
    // card's) in front of the variables at Data; the opcodes are gathered across both.
    std::set<uint8_t> executed;
    const size_t half = (std::size(cases) + 1) / 2;
    for (const auto& [first, last] : {std::pair{size_t(0), half}, std::pair{half, std::size(cases)}}) {
        CardProgram p;
        for (size_t k = first; k < last; ++k) {
            const std::string name = "c" + std::to_string(k);
            p.commands.push_back({0x80, uint8_t(k), 8, name});
            p.Label(name).Op(Opcode::ENTER, {0});
            cases[k].body(p, name);
            p.Op(Opcode::EXIT);
        }
        p.ramData = 0xA0;
        const uint16_t data = CardT::kData;
        // Bound pairs packed: the lower bound times 1024 plus upper - lower.
        p.data[data + 0x10] = Concat({Word(data + 0x20), {2, 2}, Word(0x0401), Word(0x0402)});
        p.data[data + 0x20] = Bytes(12, 0);
        p.data[data + 0x30] = Concat({Word(0), {2, 1}, Word(0x0401)});
        p.data[data + 0x50] = {0x12, 0x34, 0x56, 0x78};
        p.data[data + 0x60] = {'2', '.', '5'};
        // The code block of the text of Singles where the compiler puts it (for a card that runs
        // it): behind the system area and the root directory entry.
        p.behindSystemArea = Bytes(11, 0);
        if constexpr (CardT::kFloatTextBlock)
            p.behindSystemArea.insert(p.behindSystemArea.end(), cardos::kCardOsImageBFloatText,
                                      cardos::kCardOsImageBFloatText + cardos::kCardOsImageBFloatTextLength);
        CardT card(p);
        RecordOpcodes(card, executed);
        // The cases to run: those whose code (from its label to the next case's, instruction by
        // instruction) holds no instruction of `unbuilt`.
        const std::map<uint32_t, uint8_t> eeprom = p.Eeprom();
        std::vector<size_t> run;
        for (size_t k = first; k < last; ++k) {
            uint32_t at = p.Address("c" + std::to_string(k));
            const uint32_t end = k + 1 < last ? p.Address("c" + std::to_string(k + 1)) : 0x10000;
            bool runs = true;
            std::vector<uint8_t> code;
            for (uint32_t a = at; a < end && eeprom.count(a); ++a)
                code.push_back(eeprom.at(a));
            for (size_t position = 0; position < code.size();) {
                runs = runs && !unbuilt.count(Opcode(code[position]));
                const uint32_t length =
                    pcode::InstructionLength(code, position, pcode::InstructionSet(), pcode::SystemCallTable);
                ASSERT_GT(length, 0u) << cases[k].what;
                position += length;
            }
            if (runs)
                run.push_back(k);
        }
        std::vector<Bytes> apdus;
        for (size_t k : run)
            apdus.push_back(Concat({{0x80, uint8_t(k), 0, 0, 8}, cases[k].params, {8}}));
        const auto answers = card.Session(apdus);
        ASSERT_EQ(answers.size(), run.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            const size_t k = run[i];
            SCOPED_TRACE(cases[k].what);
            EXPECT_EQ(answers[i].sw, cases[k].result.empty() ? cases[k].sw : 0x9000);
            EXPECT_EQ(answers[i].data, cases[k].result);
        }
    }
    // The opcode check: with the string and number-text instructions (CardStrings), the dynamic
    // arrays (CardArrays) and the frame short forms (CardVm.FrameShortForms), the table runs
    // every instruction that the compiler emits for an Ambrel card. Not run here: RAND and
    // SYSTEM (the card's system calls, CardSystemCalls); the compiler refuses XMIT for a card.
    std::set<Opcode> notRun = {Opcode::RAND, Opcode::SYSTEM,
                               Opcode::XMIT, Opcode::ALLOCA, Opcode::FREEA, Opcode::FREEA_S,
                               Opcode::BOUNDA, Opcode::COPY_S, Opcode::FREE_S, Opcode::ADD_S,
                               Opcode::MID_S, Opcode::LEFT_S, Opcode::RIGHT_S, Opcode::LTRIM_S,
                               Opcode::RTRIM_S, Opcode::UCASE_S, Opcode::LCASE_S, Opcode::STRING_S,
                               Opcode::STRL_S, Opcode::HEX_S, Opcode::ASC_S, Opcode::LEN_S,
                               Opcode::COMP_S, Opcode::VALL_S, Opcode::VALHL_S};
    notRun.insert(unbuilt.begin(), unbuilt.end());
    EXPECT_EQ(NotExecuted(executed, 0x00, 0x7F, notRun), "");
}

TEST(CardVm, InstructionTable) { InstructionTable<Card>({}); }

TEST(AvrCardVm, InstructionTable) { InstructionTable<AvrProgramCard>({}); }

// Every frame short form (0x80-0xFF), each in a command of its own with 24 parameter bytes
// 0x10, 0x11, ... (so FP is 0x8A and offsets -21..-4 lie in the parameters) and 20 bytes of
// locals (a Long at offset 15 ends at 18). Negative offsets: a push copies the item to the parameter start, a pop stores
// 0xA1A2 (0xA1A2A3A4) there. Offsets 0-15: the item goes through the local place and back.
template <class CardT>
void FrameShortForms()
{
    struct Case {
        uint8_t opcode;
        Bytes result;
    };
    Bytes params;
    for (uint8_t i = 0; i < 24; ++i)
        params.push_back(uint8_t(0x10 + i));
    // Two programs, the pushes (0x80-0xBF) and the pops (0xC0-0xFF), so that each fits the
    // smallest program area (the AVR card's); the opcodes are gathered across both.
    std::set<uint8_t> executed;
    for (const int first : {0x80, 0xC0}) {
        std::vector<Case> cases;
        CardProgram p;
        for (int op = first; op < first + 0x40; ++op) {
            const int k = op & 0x0F, group = (op >> 4) & 7;
            const bool push = group < 4, isLong = group & 2, negative = !(group & 1);
            const int size = isLong ? 4 : 2;
            const int offset = negative ? k - (isLong ? 21 : 19) : k;
            const std::string name = "s" + std::to_string(op);
            p.commands.push_back({0x80, uint8_t(op - 0x80), 24, name});
            p.Label(name).Op(Opcode::ENTER, {20});
            Bytes result = params;
            const Opcode pushB = isLong ? Opcode::PUFLB : Opcode::PUFWB;
            const Opcode popB = isLong ? Opcode::POFLB : Opcode::POFWB;
            const uint8_t start = uint8_t(-26);  // the parameters begin at FP - 26
            if (negative && push) {
                p.Op(Opcode(op)).Op(popB, {start});
                for (int i = 0; i < size; ++i)
                    result[i] = params[26 + offset + i];
            } else if (negative) {
                p.Op(Opcode::PUCWW, {0xA1, 0xA2});
                if (isLong)
                    p.Op(Opcode::PUCWW, {0xA3, 0xA4});
                p.Op(Opcode(op));
                for (int i = 0; i < size; ++i)
                    result[26 + offset + i] = uint8_t(0xA1 + i);
            } else if (push) {
                // The item at the parameter start into the locals at the offset by the long
                // form, back by the short form into the second item of the parameters.
                p.Op(pushB, {start}).Op(popB, {uint8_t(offset)}).Op(Opcode(op)).Op(popB, {uint8_t(start + size)});
                for (int i = 0; i < size; ++i)
                    result[size + i] = params[i];
            } else {
                p.Op(pushB, {start}).Op(Opcode(op)).Op(pushB, {uint8_t(offset)}).Op(popB, {uint8_t(start + size)});
                for (int i = 0; i < size; ++i)
                    result[size + i] = params[i];
            }
            p.Op(Opcode::EXIT);
            cases.push_back({uint8_t(op), result});
        }
        p.ramData = 0xD0;
        CardT card(p);
        RecordOpcodes(card, executed);
        std::vector<Bytes> apdus;
        for (const Case& c : cases)
            apdus.push_back(Concat({{0x80, uint8_t(c.opcode - 0x80), 0, 0, 24}, params, {24}}));
        const auto answers = card.Session(apdus);
        ASSERT_EQ(answers.size(), cases.size());
        for (size_t k = 0; k < answers.size(); ++k) {
            SCOPED_TRACE(pcode::PCodeInstructionTable[cases[k].opcode].mnemonic);
            EXPECT_EQ(answers[k].sw, 0x9000);
            EXPECT_EQ(answers[k].data, cases[k].result);
        }
    }
    EXPECT_EQ(NotExecuted(executed, 0x80, 0xFF), "");
}

TEST(CardVm, FrameShortForms) { FrameShortForms<Card>(); }
TEST(AvrCardVm, FrameShortForms) { FrameShortForms<AvrProgramCard>(); }

// A recursive procedure that never ends runs out of P-code stack and answers pcStackOverflow.
template <class CardT>
void RecursionOverflowsTheStack()
{
    CardProgram p;
    p.commands.push_back({0x80, 0x01, 0, "rec"});
    p.Label("rec").Op(Opcode::ENTER, {2}).To(Opcode::CALL, "rec");
    CardT card(p);
    EXPECT_EQ(card.Command({0x80, 0x01, 0, 0}).sw, 0x6401);
}

TEST(CardVm, RecursionOverflowsTheStack) { RecursionOverflowsTheStack<Card>(); }
TEST(AvrCardVm, RecursionOverflowsTheStack) { RecursionOverflowsTheStack<AvrProgramCard>(); }

}  // namespace
