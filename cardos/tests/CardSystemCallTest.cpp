// The card's system calls and RAND, run by image B on the SLE44C80S model (and, as
// AvrCardSystemCalls, by our AT90SC3232C card operating system): Key(n) finds a key's
// bytes in the key table, EnableKey sets a key's tries, WTX asks the terminal for time in T=1
// and T=0, LongSeed and RAND drive the generator kept in EEPROM across resets, overflow checking
// stays on, and the calls not built fail loudly.
#include <gtest/gtest.h>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "AvrProgramCard.h"
#include "ProgramCard.h"
#include "cardos/CardOsLayout.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;
using testsupport::Hex;

namespace {

constexpr uint8_t kKey = 0x55, kLongSeed = 0x51, kStringSeed = 0x52, kEnableOvCheck = 0x4C, kDisableOvCheck = 0x4D;
constexpr uint8_t kWtx = 0x00, kEnableKey = 0x03, kCertificate = 0x40, kCls = 0x42;
// EEPROM data at offsets from the card's fixed data: the key table first.
constexpr uint16_t kSysKeyTable = 0x00;

Bytes SysLong(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// 80 20: the string reference Key(P) of the key number in the data (length, address).
// 80 30: a RAND. 80 31: LongSeed with the Long in the data. 80 32 / 33: EnableOvCheck /
// DisableOvCheck, then 32767 + 1. 80 40: EnableKey with the key number and the tries in the
// data. 80 41: WTX with the multiplier in the data, then the byte doubled; 80 43 the same with 4
// parameter bytes, the multiplier the first. 80 42: Cls, which cards do not have.
CardProgram SystemCallProgram(uint16_t f, bool withKeys)
{
    CardProgram p;
    p.commands = {{0x80, 0x40, 2, "enkey"},
                  {0x80, 0x41, 1, "wtx"},
                  {0x80, 0x43, 4, "wtx4"},
                  {0x80, 0x42, 0, "cls"},
                  {0x80, 0x20, 3, "key"},
                  {0x80, 0x30, 4, "rand"},
                  {0x80, 0x31, 4, "seed"},
                  {0x80, 0x32, 0, "ovon"},
                  {0x80, 0x33, 0, "ovoff"},
                  {0x80, 0x34, 0, "sseed"},
                  {0x80, 0x35, 0, "dseed"},
                  {0x80, 0x36, 0, "eseed"}};
    // StringSeed with "abc" as a fixed string at f + 0x40, through a dynamic string variable at
    // f + 0x50 that points to its length byte, and with an empty dynamic string.
    p.data[f + 0x3F] = {3, 'a', 'b', 'c'};
    p.data[f + 0x50] = Concat({Word(f + 0x3F), {0, 0}});
    const std::pair<const char*, Bytes> seeds[] = {{"sseed", Concat({{3}, Word(f + 0x40)})},
                                                   {"dseed", Concat({{0xFF}, Word(f + 0x50)})},
                                                   {"eseed", Concat({{0xFF}, Word(f + 0x52)})}};
    for (const auto& [label, reference] : seeds)
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUCCB, {reference[0]})
            .Op(Opcode::PUCWW, {reference[1], reference[2]})
            .Op(Opcode::SYSTEM, {kStringSeed})
            .Op(Opcode::EXIT);
    p.Label("key")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFCB, {0xFB})
        .Op(Opcode::SYSTEM, {kKey})
        .Op(Opcode::POFCB, {0xFD})
        .Op(Opcode::POFCB, {0xFC})
        .Op(Opcode::POFCB, {0xFB})
        .Op(Opcode::EXIT);
    p.Label("enkey")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFCB, {0xFC})
        .Op(Opcode::PUFCB, {0xFD})
        .Op(Opcode::SYSTEM, {kEnableKey})
        .Op(Opcode::EXIT);
    for (auto [label, first] : {std::pair{"wtx", uint8_t(0xFD)}, std::pair{"wtx4", uint8_t(0xFA)}})
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::PUFCB, {first})
            .Op(Opcode::SYSTEM, {kWtx})
            .Op(Opcode::PUFCB, {first})
            .Op(Opcode::CVTCW)
            .Op(Opcode::PUFCB, {first})
            .Op(Opcode::CVTCW)
            .Op(Opcode::ADDW)
            .Op(Opcode::CVTWC)
            .Op(Opcode::POFCB, {first})
            .Op(Opcode::EXIT);
    p.Label("cls").Op(Opcode::ENTER, {0}).Op(Opcode::SYSTEM, {kCls}).Op(Opcode::EXIT);
    p.Label("rand").Op(Opcode::ENTER, {0}).Op(Opcode::RAND).Op(Opcode::POFLB, {0xFA}).Op(Opcode::EXIT);
    p.Label("seed")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFLB, {0xFA})
        .Op(Opcode::SYSTEM, {kLongSeed})
        .Op(Opcode::EXIT);
    for (auto [label, call] : {std::pair{"ovon", kEnableOvCheck}, std::pair{"ovoff", kDisableOvCheck}})
        p.Label(label)
            .Op(Opcode::ENTER, {0})
            .Op(Opcode::SYSTEM, {call})
            .Op(Opcode::PUCWW, {0x7F, 0xFF})
            .Op(Opcode::INCW)
            .Op(Opcode::ADDSP, {0xFE})
            .Op(Opcode::EXIT);
    if (withKeys) {
        p.data[CardProgram::SystemArea + CARDOS_B_ITEM_KEYS] = Word(f + kSysKeyTable);
        // Three keys: 1 (8 bytes), 7 (16 bytes), 255 (3 bytes); counters 0x11.
        Bytes table = {3, 1, 8, 0x11};
        for (int i = 0; i < 8; ++i)
            table.push_back(uint8_t(0xA0 + i));
        table.insert(table.end(), {7, 16, 0x11});
        for (int i = 0; i < 16; ++i)
            table.push_back(uint8_t(i));
        table.insert(table.end(), {255, 3, 0x11, 'a', 'b', 'c'});
        p.data[f + kSysKeyTable] = table;
    }
    return p;
}

template <class CardT>
void KeyGivesTheReferenceOfTheKeysBytes()
{
    constexpr uint16_t f = CardT::kFixedData;
    CardT card(SystemCallProgram(f, true));
    struct Case {
        uint8_t key;
        Bytes answer;
        uint16_t sw;
    };
    // Entries at f + 0x01 (bytes f + 0x04), 0x0C (bytes 0x0F), 0x1F (bytes 0x22).
    const Case cases[] = {
        {1, Concat({{8}, Word(f + 0x04)}), 0x9000},
        {7, Concat({{16}, Word(f + 0x0F)}), 0x9000},
        {255, Concat({{3}, Word(f + 0x22)}), 0x9000},
        {2, {}, 0x6414},  // no such key: pcBadKey
        {0, {}, 0x6414},
    };
    for (const Case& c : cases) {
        const Answer a = card.Command({0x80, 0x20, 0, 0, 1, c.key, 3});
        EXPECT_EQ(a.sw, c.sw) << int(c.key);
        EXPECT_EQ(a.data, c.answer) << int(c.key);
    }
    CardT keyless(SystemCallProgram(f, false));
    EXPECT_EQ(keyless.Command({0x80, 0x20, 0, 0, 1, 1, 3}).sw, 0x6414);
}

TEST(CardSystemCalls, KeyGivesTheReferenceOfTheKeysBytes) { KeyGivesTheReferenceOfTheKeysBytes<Card>(); }
TEST(AvrCardSystemCalls, KeyGivesTheReferenceOfTheKeysBytes) { KeyGivesTheReferenceOfTheKeysBytes<AvrProgramCard>(); }

template <class CardT>
void RandFollowsItsSeedAcrossResets()
{
    constexpr uint16_t f = CardT::kFixedData;
    // The generator: 32 steps of a right-shifting register with taps 0xA3000000 per RAND; a
    // zero state counts as 1. Values worked out with python.
    CardT card(SystemCallProgram(f, false));
    const Bytes rand = {0x80, 0x30, 0, 0, 4};
    // Erased EEPROM: the state 0xFFFFFFFF.
    EXPECT_EQ(card.Command(rand).data, SysLong(0x320C0000));

    const Bytes seed = Concat({{0x80, 0x31, 0, 0, 4}, SysLong(0x12345678)});
    const auto first = card.Session({seed, rand, rand});
    EXPECT_EQ(first.at(0).sw, 0x9000);
    EXPECT_EQ(first.at(1).data, SysLong(0x02B5FA13));
    EXPECT_EQ(first.at(2).data, SysLong(0x816B388B));
    const Answer afterReset = card.Command(rand);
    EXPECT_EQ(afterReset.sw, 0x9000);
    EXPECT_EQ(afterReset.data, SysLong(0x64AA8C3A));
    EXPECT_EQ(card.Eeprom(CARDOS_B_RANDOM_STATE), 0x64);

    // Seed 0 would hold the register at zero for ever.
    const auto zero = card.Session({Concat({{0x80, 0x31, 0, 0, 4}, SysLong(0)}), rand, rand});
    EXPECT_EQ(zero.at(1).data, SysLong(0x56140001));
    EXPECT_EQ(zero.at(2).data, SysLong(0x14717801));

    // StringSeed: the register from zero, each byte XORed into its low end and 8 steps; "abc"
    // gives 0x7AF1B406, an empty string 0 (taken as 1 by RAND).
    for (uint8_t ins : {0x34, 0x35}) {
        const auto text = card.Session({{0x80, ins, 0, 0}, rand});
        EXPECT_EQ(text.at(0).sw, 0x9000);
        EXPECT_EQ(text.at(1).data, SysLong(0xD72BFCBF)) << int(ins);
    }
    EXPECT_EQ(card.Session({{0x80, 0x36, 0, 0}, rand}).at(1).data, SysLong(0x56140001));
}

TEST(CardSystemCalls, RandFollowsItsSeedAcrossResets) { RandFollowsItsSeedAcrossResets<Card>(); }
TEST(AvrCardSystemCalls, RandFollowsItsSeedAcrossResets) { RandFollowsItsSeedAcrossResets<AvrProgramCard>(); }

template <class CardT>
void OverflowSwitchAndUnbuiltCallsFailLoudly()
{
    constexpr uint16_t f = CardT::kFixedData;
    CardT card(SystemCallProgram(f, false));
    // 32767 + 1 after each switch; the switch holds for the later commands until a reset.
    const auto a = card.Session({{0x80, 0x32, 0, 0}, {0x80, 0x33, 0, 0}, {0x80, 0x32, 0, 0}});
    EXPECT_EQ(a.at(0).sw, 0x640A);  // EnableOvCheck, then pcOverflow
    EXPECT_EQ(a.at(1).sw, 0x9000);  // DisableOvCheck: the wrapped -32768 stands
    EXPECT_EQ(a.at(2).sw, 0x640A);
    EXPECT_EQ(card.Command({0x80, 0x42, 0, 0}).sw, 0x6403);  // SYSTEM Cls: not on a card
}

TEST(CardSystemCalls, OverflowSwitchAndUnbuiltCallsFailLoudly) { OverflowSwitchAndUnbuiltCallsFailLoudly<Card>(); }
TEST(AvrCardSystemCalls, OverflowSwitchAndUnbuiltCallsFailLoudly) { OverflowSwitchAndUnbuiltCallsFailLoudly<AvrProgramCard>(); }

// The file calls a card does not offer, each in a command of its own: SetAttr (a terminal's),
// the extended reads ReadStringExtended and ReadLineExtended (terminal programs' calls for long
// strings) and a number beyond the table stop the command with pcNotImplemented before they
// look at their operands.
template <class CardT>
void FileCallsACardDoesNotOfferFailWithPcNotImplemented()
{
    const uint8_t calls[] = {0xAA, 0xAB, 0xAC, 0xFF};
    CardProgram p;
    for (size_t k = 0; k < std::size(calls); ++k) {
        const std::string label = "call" + std::to_string(k);
        p.commands.push_back({0x80, uint8_t(0x50 + k), 0, label});
        p.Label(label).Op(Opcode::ENTER, {0}).Op(Opcode::SYSTEM, {calls[k]}).Op(Opcode::EXIT);
    }
    CardT card(p);
    for (size_t k = 0; k < std::size(calls); ++k)
        EXPECT_EQ(card.Command({0x80, uint8_t(0x50 + k), 0, 0}).sw, 0x6403) << int(calls[k]);
}

TEST(CardSystemCalls, FileCallsACardDoesNotOfferFailWithPcNotImplemented) { FileCallsACardDoesNotOfferFailWithPcNotImplemented<Card>(); }
TEST(AvrCardSystemCalls, FileCallsACardDoesNotOfferFailWithPcNotImplemented) { FileCallsACardDoesNotOfferFailWithPcNotImplemented<AvrProgramCard>(); }

// One command per instruction that can overflow: its operands from the parameters, its result
// back into them (the answer). 80 01 switches overflow checking off, 80 02 on.
struct WrapCase {
    const char* what;
    Opcode op;
    Bytes in;
    Bytes out;  // the parameters afterwards, with checking off
};

CardProgram WrapProgram(const std::vector<WrapCase>& cases)
{
    CardProgram p;
    p.commands = {{0x80, 0x01, 0, "off"}, {0x80, 0x02, 0, "on"}};
    p.Label("off").Op(Opcode::ENTER, {0}).Op(Opcode::SYSTEM, {kDisableOvCheck}).Op(Opcode::EXIT);
    p.Label("on").Op(Opcode::ENTER, {0}).Op(Opcode::SYSTEM, {kEnableOvCheck}).Op(Opcode::EXIT);
    for (size_t k = 0; k < cases.size(); ++k) {
        const WrapCase& c = cases[k];
        const std::string label = "op" + std::to_string(k);
        const uint8_t n = uint8_t(c.in.size());
        p.commands.push_back({0x80, uint8_t(0x10 + k), n, label});
        // Parameter byte i lies at FP - 2 - n + i.
        auto at = [n](int i) { return uint8_t(-2 - n + i); };
        p.Label(label).Op(Opcode::ENTER, {0});
        switch (c.op) {
        case Opcode::VALL_S:
        case Opcode::VALHL_S:  // the text in the first 11 bytes; the Long and the Byte count behind
            p.Op(Opcode::PUCCB, {11}).Op(Opcode::PUCWW, {0x00, 0x70}).Op(c.op);
            p.Op(Opcode::POFCB, {at(15)}).Op(Opcode::POFLB, {at(11)});
            break;
        case Opcode::CVTWC:
            p.Op(Opcode::PUFWB, {at(0)}).Op(c.op).Op(Opcode::POFCB, {at(1)});
            break;
        case Opcode::CVTLW:
        case Opcode::CVTRW:
            p.Op(Opcode::PUFLB, {at(0)}).Op(c.op).Op(Opcode::POFWB, {at(2)});
            break;
        default:
            if (c.op == Opcode::NEGW || c.op == Opcode::ABSW || c.op == Opcode::INCW ||
                c.op == Opcode::NEGL || c.op == Opcode::ABSL || c.op == Opcode::INCL ||
                c.op == Opcode::CVTRL) {  // one operand
                const Opcode push = n == 2 ? Opcode::PUFWB : Opcode::PUFLB;
                const Opcode pop = n == 2 ? Opcode::POFWB : Opcode::POFLB;
                p.Op(push, {at(0)}).Op(c.op).Op(pop, {at(0)});
            } else {  // left and right
                const Opcode push = n == 4 ? Opcode::PUFWB : Opcode::PUFLB;
                const Opcode pop = n == 4 ? Opcode::POFWB : Opcode::POFLB;
                p.Op(push, {at(0)}).Op(push, {at(n / 2)}).Op(c.op).Op(pop, {at(0)});
            }
        }
        p.Op(Opcode::EXIT);
    }
    return p;
}

// With checking off each instruction leaves the wrapped result the terminal machine leaves (the
// low bits of the exact result; CVTRL: the low 32 bits of the rounded magnitude, negated for a
// negative Single; VALL$: the digits taken modulo 2^32), worked out with python; switched on
// again, or after a reset, the same operands raise pcOverflow.
template <class CardT>
void OverflowCheckingOffLeavesWrappedResults()
{
    auto W = [](int v) { return Word(v); };
    auto L = [](int64_t v) { return SysLong(uint32_t(v)); };
    auto text = [](const char* t) { return Bytes(t, t + 11); };
    const std::vector<WrapCase> cases = {
        {"ADDW 32767 + 1", Opcode::ADDW, Concat({W(32767), W(1)}), Concat({W(-32768), W(1)})},
        {"ADDW -32768 + -1", Opcode::ADDW, Concat({W(-32768), W(-1)}), Concat({W(32767), W(-1)})},
        {"SUBW -32768 - 1", Opcode::SUBW, Concat({W(-32768), W(1)}), Concat({W(32767), W(1)})},
        {"SUBW 32767 - -1", Opcode::SUBW, Concat({W(32767), W(-1)}), Concat({W(-32768), W(-1)})},
        {"MULW 200 * 200", Opcode::MULW, Concat({W(200), W(200)}), Concat({W(0x9C40), W(200)})},
        {"MULW 128 * 256", Opcode::MULW, Concat({W(128), W(256)}), Concat({W(0x8000), W(256)})},
        {"MULW -32768 * -1", Opcode::MULW, Concat({W(-32768), W(-1)}), Concat({W(0x8000), W(-1)})},
        {"MULW 32767 * 32767", Opcode::MULW, Concat({W(32767), W(32767)}), Concat({W(1), W(32767)})},
        {"MULW -300 * 300", Opcode::MULW, Concat({W(-300), W(300)}), Concat({W(0xA070), W(300)})},
        {"ADDL 2^31-1 + 1", Opcode::ADDL, Concat({L(0x7FFFFFFF), L(1)}), Concat({L(0x80000000), L(1)})},
        {"SUBL -2^31 - 1", Opcode::SUBL, Concat({L(-2147483648LL), L(1)}), Concat({L(0x7FFFFFFF), L(1)})},
        {"MULL 65536 * 65536", Opcode::MULL, Concat({L(65536), L(65536)}), Concat({L(0), L(65536)})},
        {"MULL 46341 * 46341", Opcode::MULL, Concat({L(46341), L(46341)}), Concat({L(0x80001219), L(46341)})},
        {"MULL -2^31 * -1", Opcode::MULL, Concat({L(-2147483648LL), L(-1)}), Concat({L(0x80000000), L(-1)})},
        {"MULL (2^31-1)^2", Opcode::MULL, Concat({L(0x7FFFFFFF), L(0x7FFFFFFF)}), Concat({L(1), L(0x7FFFFFFF)})},
        {"MULL 65537 * 65535", Opcode::MULL, Concat({L(65537), L(65535)}), Concat({L(-1), L(65535)})},
        {"MULL 123456789 * -987654321", Opcode::MULL, Concat({L(123456789), L(-987654321)}),
         Concat({L(0x0400AC7B), L(-987654321)})},
        {"NEGW -32768", Opcode::NEGW, W(-32768), W(-32768)},
        {"NEGL -2^31", Opcode::NEGL, L(-2147483648LL), L(-2147483648LL)},
        {"ABSW -32768", Opcode::ABSW, W(-32768), W(-32768)},
        {"ABSL -2^31", Opcode::ABSL, L(-2147483648LL), L(-2147483648LL)},
        {"INCW 32767", Opcode::INCW, W(32767), W(-32768)},
        {"INCL 2^31-1", Opcode::INCL, L(0x7FFFFFFF), L(0x80000000)},
        {"CVTWC 256", Opcode::CVTWC, W(256), {0x01, 0x00}},
        {"CVTWC -257", Opcode::CVTWC, W(-257), {0xFE, 0xFF}},
        {"CVTLW 0x12345", Opcode::CVTLW, L(0x12345), Concat({W(1), W(0x2345)})},
        {"CVTLW -32769", Opcode::CVTLW, L(-32769), Concat({W(-1), W(0x7FFF)})},
        {"CVTLW 32768", Opcode::CVTLW, L(32768), Concat({W(0), W(0x8000)})},
        {"CVTRL 3e9", Opcode::CVTRL, L(0x4F32D05E), L(0xB2D05E00)},
        {"CVTRL -3e9", Opcode::CVTRL, L(0xCF32D05E), L(0x4D2FA200)},
        {"CVTRL 2^31", Opcode::CVTRL, L(0x4F000000), L(0x80000000)},
        {"CVTRL 4294967040", Opcode::CVTRL, L(0x4F7FFFFF), L(0xFFFFFF00)},
        {"CVTRL 2^32", Opcode::CVTRL, L(0x4F800000), L(0)},
        {"CVTRL 1e10", Opcode::CVTRL, L(0x501502F9), L(0x540BE400)},
        {"CVTRL -1e10", Opcode::CVTRL, L(0xD01502F9), L(0xABF41C00)},
        {"CVTRL 2^40", Opcode::CVTRL, L(0x53800000), L(0)},
        {"CVTRL the largest Single", Opcode::CVTRL, L(0x7F7FFFFF), L(0)},
        {"CVTRW 40000", Opcode::CVTRW, L(0x471C4000), Concat({W(0x471C), W(0x9C40)})},
        {"CVTRW 3e9", Opcode::CVTRW, L(0x4F32D05E), Concat({W(0x4F32), W(0x5E00)})},
        {"VALL$ 12345678901", Opcode::VALL_S, Concat({text("12345678901"), L(0), {0}}),
         Concat({text("12345678901"), L(0xDFDC1C35), {11}})},
        {"VALL$ -2345678901", Opcode::VALL_S, Concat({text("-2345678901"), L(0), {0}}),
         Concat({text("-2345678901"), L(0x742FC7CB), {11}})},
        {"VALHL$ 123456789AB", Opcode::VALHL_S, Concat({text("123456789AB"), L(0), {0}}),
         Concat({text("123456789AB"), L(0x456789AB), {11}})},
    };
    CardT card(WrapProgram(cases));
    auto apdu = [&](size_t k) {
        const Bytes& in = cases[k].in;
        return Concat({{0x80, uint8_t(0x10 + k), 0, 0, uint8_t(in.size())}, in, {0}});
    };
    std::vector<Bytes> session = {{0x80, 0x01, 0, 0}};
    for (size_t k = 0; k < cases.size(); ++k)
        session.push_back(apdu(k));
    session.push_back({0x80, 0x02, 0, 0});
    for (size_t k = 0; k < cases.size(); ++k)
        session.push_back(apdu(k));
    const auto answers = card.Session(session);
    ASSERT_EQ(answers.size(), 2 * cases.size() + 2);
    for (size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].what);
        EXPECT_EQ(answers[1 + k].sw, 0x9000);
        EXPECT_EQ(answers[1 + k].data, cases[k].out);
        const Answer& on = answers[2 + cases.size() + k];
        EXPECT_EQ(on.sw, 0x640A);
        EXPECT_TRUE(on.data.empty());
    }
    // A reset switches checking on again.
    EXPECT_EQ(card.Command(apdu(0)).sw, 0x640A);
}

TEST(CardSystemCalls, OverflowCheckingOffLeavesWrappedResults) { OverflowCheckingOffLeavesWrappedResults<Card>(); }
TEST(AvrCardSystemCalls, OverflowCheckingOffLeavesWrappedResults)
{
    OverflowCheckingOffLeavesWrappedResults<AvrProgramCard>();
}

// 80 50, parameters: a key number, a string reference to the data (length byte, address) and
// 8 bytes that receive Certificate(Key(n), data). Keys: 1 (8 bytes), 2 (16), 3 (24), 4 (20: the
// 16 of key 2 and 4 more), 5 (7). EEPROM data from the card's fixed data f: 200 bytes (37 i + 11)
// at f + 0x100; "Selvandor" behind the dynamic string variable at f + 0xF0, an empty one at
// f + 0xF2.
CardProgram CertificateProgram(uint16_t f)
{
    CardProgram p;
    p.commands = {{0x80, 0x50, 12, "cert"}};
    p.Label("cert")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFCB, {0xF2})
        .Op(Opcode::SYSTEM, {kKey})
        .Op(Opcode::PUFCB, {0xF3})
        .Op(Opcode::PUFWB, {0xF4})
        .Op(Opcode::PUCCB, {8})
        .Op(Opcode::PUCWW, {0x00, 0x74})
        .Op(Opcode::SYSTEM, {kCertificate})
        .Op(Opcode::EXIT);
    p.data[CardProgram::SystemArea + CARDOS_B_ITEM_KEYS] = Word(f + kSysKeyTable);
    const Bytes k1 = Hex("0123456789ABCDEF"), k2 = Hex("0123456789ABCDEF FEDCBA9876543210");
    const Bytes k3 = Hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123");
    const Bytes k4 = Concat({k2, Hex("11223344")}), k5 = Hex("01234567890ABC");
    Bytes table = {5};
    uint8_t number = 1;
    for (const Bytes& key : {k1, k2, k3, k4, k5})
        table = Concat({table, {number++, uint8_t(key.size()), 0x11}, key});
    p.data[f + kSysKeyTable] = table;
    Bytes data;
    for (int i = 0; i < 200; ++i)
        data.push_back(uint8_t(i * 37 + 11));
    p.data[f + 0x100] = data;
    p.data[f + 0xF0] = Concat({Word(f + 0x200), {0x00, 0x00}});
    p.data[f + 0x200] = Concat({{9}, Bytes{'S', 'e', 'l', 'v', 'a', 'n', 'd', 'o', 'r'}});
    return p;
}

// The terminal's certificate: a CBC-MAC from zero over the data with 0x80 and zero bytes up to a
// whole block, under single DES or two-key or three-key triple DES as the key's length allows.
// Results worked out with python3-cryptography.
template <class CardT>
void CertificateIsTheTerminalsMac()
{
    struct Case {
        const char* what;
        uint8_t key;
        Bytes data;  // string reference, then the 8 bytes that the destination holds before
        uint16_t sw;
        const char* mac;
    };
    constexpr uint16_t f = CardT::kFixedData;
    const Bytes zeros(8, 0);
    auto eeprom = [&](uint8_t length) { return Concat({{length}, Word(f + 0x100), zeros}); };
    const Case cases[] = {
        {"no data: the padding block alone", 1, eeprom(0), 0x9000, "CAEE534C523E1E79"},
        {"1 byte", 1, eeprom(1), 0x9000, "5DAB7B63AAC85707"},
        {"7 bytes", 1, eeprom(7), 0x9000, "F3A57F98C11CAF9F"},
        {"8 bytes and a padding block", 1, eeprom(8), 0x9000, "580319730F3E00A6"},
        {"9 bytes", 1, eeprom(9), 0x9000, "80CD3D34D281CDAD"},
        {"16 bytes", 1, eeprom(16), 0x9000, "A0770E0B59ABFC94"},
        {"200 bytes", 1, eeprom(200), 0x9000, "3EC4FFDAB2C649E6"},
        {"two-key, 8 bytes", 2, eeprom(8), 0x9000, "09423E095BB570C5"},
        {"two-key, 15 bytes", 2, eeprom(15), 0x9000, "736C9B32F019059F"},
        {"two-key, 24 bytes", 2, eeprom(24), 0x9000, "F47635FFD2EC379D"},
        {"three-key, 9 bytes", 3, eeprom(9), 0x9000, "B80A39F4432A38DD"},
        {"three-key, 100 bytes", 3, eeprom(100), 0x9000, "D84632A2114A28BF"},
        {"a 20-byte key uses 16", 4, eeprom(8), 0x9000, "09423E095BB570C5"},
        {"a dynamic string", 2, Concat({{0xFF}, Word(f + 0xF0), zeros}), 0x9000, "5471F66B6F10CFDB"},
        {"an empty dynamic string", 3, Concat({{0xFF}, Word(f + 0xF2), zeros}), 0x9000, "6529C3F0E679EF74"},
        {"RAM data: the destination itself", 1, Concat({{8, 0x00, 0x74}, Bytes{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}}),
         0x9000, "02D106FAC9CF78F9"},
        {"the same under three keys", 3, Concat({{8, 0x00, 0x74}, Bytes{'N', 'o', 'w', ' ', 'i', 's', ' ', 't'}}),
         0x9000, "CDC3A9A925C26F27"},
        {"a 7-byte key: pcBadKey", 5, eeprom(8), 0x6414, ""},
        {"no such key: pcBadKey", 6, eeprom(8), 0x6414, ""},
    };
    CardT card(CertificateProgram(f));
    std::vector<Bytes> apdus;
    for (const Case& c : cases)
        apdus.push_back(Concat({{0x80, 0x50, 0, 0, 12, c.key}, c.data, {0}}));
    const auto answers = card.Session(apdus);
    ASSERT_EQ(answers.size(), std::size(cases));
    for (size_t k = 0; k < answers.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.what);
        EXPECT_EQ(answers[k].sw, c.sw);
        if (c.sw == 0x9000)
            EXPECT_EQ(answers[k].data, Concat({{c.key}, Bytes(c.data.begin(), c.data.begin() + 3), Hex(c.mac)}));
        else
            EXPECT_TRUE(answers[k].data.empty());
    }
}

TEST(CardSystemCalls, CertificateIsTheTerminalsMac) { CertificateIsTheTerminalsMac<Card>(); }
TEST(AvrCardSystemCalls, CertificateIsTheTerminalsMac) { CertificateIsTheTerminalsMac<AvrProgramCard>(); }

// A program compiled by drevlin -C3.3: its main program switches overflow checking off for
// every later command, until a command switches it on again; its certificates equal the
// terminal's (worked out with python3-cryptography).
TEST(CardSystemCalls, CompiledProgramTakesCertificatesAndWrapsProducts)
{
    const std::string source =
        "Declare Key 1 = &H01, &H23, &H45, &H67, &H89, &HAB, &HCD, &HEF, "
        "&HFE, &HDC, &HBA, &H98, &H76, &H54, &H32, &H10\n"
        "Declare Key 2 = &H01, &H23, &H45, &H67, &H89, &HAB, &HCD, &HEF\n"
        "Disable OverflowCheck\n"
        "Command &H80 &H52 Mac16(d As String)\n"
        "    d = Certificate(1, d)\n"
        "End Command\n"
        "Command &H80 &H54 Mac8(d As String)\n"
        "    d = Certificate(2, d)\n"
        "End Command\n"
        "Command &H80 &H56 Product(a As Integer, b As Integer)\n"
        "    a = a * b\n"
        "End Command\n"
        "Command &H80 &H58 Checked()\n"
        "    Enable OverflowCheck\n"
        "End Command\n";
    testsupport::TempFolder folder("card-certificate");
    std::string output;
    ASSERT_TRUE(CompileCardSource(folder, source, "-C3.3 -OD", output)) << output;
    Card card(EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())));
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    auto mac = [&](uint8_t ins, const std::string& t) {
        return Concat({{0x80, ins, 0, 0, uint8_t(t.size())}, text(t), {0}});
    };
    const Bytes product = {0x80, 0x56, 0, 0, 4, 0x00, 200, 0x00, 200, 0};
    const auto a = card.Session({mac(0x52, "Now is the time for all "), mac(0x52, "abc"), mac(0x54, "Now is t"),
                                 mac(0x54, "abc"), product, {0x80, 0x58, 0, 0}, product});
    ASSERT_EQ(a.size(), 7u);
    const char* macs[] = {"805036D50BB76107", "880F0D04F02EC4D8", "02D106FAC9CF78F9", "E02A4391910F4208"};
    for (size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(a[k].sw, 0x9000) << k;
        EXPECT_EQ(a[k].data, Hex(macs[k])) << k;
    }
    EXPECT_EQ(a[4].sw, 0x9000);
    EXPECT_EQ(a[4].data, (Bytes{0x9C, 0x40, 0x00, 200}));  // 40000 wrapped to -25536
    EXPECT_EQ(a[5].sw, 0x9000);
    EXPECT_EQ(a[6].sw, 0x640A);
}

// EnableKey n, m: the low nibble of the counter byte holds the tries left, the high nibble the
// declared count. Counter bytes at f + 0x03 (key 1), 0x0E (key 7), 0x21 (key 255).
template <class CardT>
void EnableKeySetsTheTriesLeft()
{
    constexpr uint16_t f = CardT::kFixedData;
    CardT card(SystemCallProgram(f, true));
    struct Case {
        const char* what;
        uint8_t key, tries;
        uint16_t sw;
        uint16_t counter;  // its offset from f
        uint8_t value;
    };
    const Case cases[] = {
        {"Disable Key 7", 7, 0, 0x9000, 0x0E, 0x10},
        {"Enable Key 7: the declared count again", 7, 255, 0x9000, 0x0E, 0x11},
        {"Enable Key 255 (9)", 255, 9, 0x9000, 0x21, 0x19},
        {"Enable Key 1 (15)", 1, 15, 0x9000, 0x03, 0x1F},
        {"tries beyond a nibble: pcBadSystemCall", 1, 16, 0x6413, 0x03, 0x1F},
        {"no such key: pcBadKey", 2, 0, 0x6414, 0x0E, 0x11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(card.Command({0x80, 0x40, 0, 0, 2, c.key, c.tries}).sw, c.sw) << c.what;
        EXPECT_EQ(card.Eeprom(f + c.counter), c.value) << c.what;
    }
    // The other entries are untouched; the keys themselves too.
    EXPECT_EQ(card.Eeprom(f + 0x04), 0xA0);
    EXPECT_EQ(card.Eeprom(f + 0x20), 3);
    CardT keyless(SystemCallProgram(f, false));
    EXPECT_EQ(keyless.Command({0x80, 0x40, 0, 0, 2, 1, 0}).sw, 0x6414);
}

TEST(CardSystemCalls, EnableKeySetsTheTriesLeft) { EnableKeySetsTheTriesLeft<Card>(); }
TEST(AvrCardSystemCalls, EnableKeySetsTheTriesLeft) { EnableKeySetsTheTriesLeft<AvrProgramCard>(); }

// The terminal's own T=1 and T=0 code on image B's card and on the AVR card, with a program.
ChipCardReader ImageBReader(const std::map<uint32_t, uint8_t>& eeprom) { return ChipCardReader(3, eeprom, 0); }
ChipCardReader AvrReader(const std::map<uint32_t, uint8_t>& eeprom)
{
    machine::ImageFileReader configuration;
    configuration.Open(CARDOS_AVR_CONFIGURATION, false);
    auto card = std::make_unique<cardsim::SorvikSelvandor>(configuration);
    card->SetState(1);
    for (const auto& [address, value] : eeprom)
        card->memory[address] = value;
    return ChipCardReader(std::move(card), 0);
}

// WTX in T=1: the card sends S(WTX request) with the multiplier (00 C3 01 n LRC) and goes on
// once the terminal has answered it with S(WTX response); a response that arrives garbled gets
// the request again. The terminal's own T=1 code answers.
template <class MakeReader>
void WtxAsksTheTerminalForTimeInT1(MakeReader makeReader, uint16_t f)
{
    for (const size_t garbled : {SIZE_MAX, size_t(1)}) {
        SCOPED_TRACE(garbled == SIZE_MAX ? "clean line" : "garbled S(WTX response)");
        ChipCardReader reader = makeReader(SystemCallProgram(f, false).Eeprom());
        reader.ResetCard();
        reader.garbleToCard = garbled;
        EXPECT_EQ(Send(reader, {0x80, 0x41, 0x00, 0x00, 0x01, 0x15, 0x01}), (Bytes{0x2A, 0x90, 0x00}));
        const Bytes request = {0x00, 0xC3, 0x01, 0x15, 0xD7};
        const Bytes response = {0x00, 0xE3, 0x01, 0x15, 0xF7};
        std::vector<Bytes> card = {request, Block(0x00, {0x2A, 0x90, 0x00})};
        std::vector<Bytes> terminal = {Block(0x00, {0x80, 0x41, 0x00, 0x00, 0x01, 0x15, 0x01}),
                                       response};
        if (garbled != SIZE_MAX) {
            // The line spoiled the check byte of the first response (recorded as sent).
            card.insert(card.begin(), request);
            terminal.back().back() ^= 0x5A;
            terminal.push_back(response);
        }
        EXPECT_EQ(reader.cardBlocks, card);
        EXPECT_EQ(reader.terminalBlocks, terminal);
    }
}

TEST(CardSystemCalls, WtxAsksTheTerminalForTimeInT1) { WtxAsksTheTerminalForTimeInT1(ImageBReader, Card::kFixedData); }
TEST(AvrCardSystemCalls, WtxAsksTheTerminalForTimeInT1) { WtxAsksTheTerminalForTimeInT1(AvrReader, AvrProgramCard::kFixedData); }

// WTX in T=1, raw blocks on the line: a block other than the S(WTX response) with one byte (an
// I-block, even one with the N(S) the card expects next, an S(WTX response) of two bytes, an
// R-block) brings the request again and is stored nowhere. The command 80 43 has 4 parameter
// bytes of which Lc gives 1: the other three, zero, lie right behind the command's bytes in RAM,
// where a stored block would land; after WTX it doubles the first and answers all four. The next
// I-block of the terminal still carries N(S) 1.
template <class MakeReader>
void WtxRefusesEveryOtherBlockInItsPlace(MakeReader makeReader, uint16_t f)
{
    ChipCardReader reader = makeReader(SystemCallProgram(f, false).Eeprom());
    reader.ResetCard();
    const Bytes request = {0x00, 0xC3, 0x01, 0x15, 0xD7};
    EXPECT_EQ(SendRaw(reader, Block(0x00, {0x80, 0x43, 0x00, 0x00, 0x01, 0x15, 0x04})), request);
    EXPECT_EQ(SendRaw(reader, Block(0x40, {0x80, 0x41, 0x00, 0x00, 0x01, 0x33, 0x01})), request);
    EXPECT_EQ(SendRaw(reader, Block(0x40, testsupport::Filled(40, 0xEE))), request);
    EXPECT_EQ(SendRaw(reader, Block(0xE3, {0x15, 0x00})), request);
    EXPECT_EQ(SendRaw(reader, Block(0x90)), request);
    EXPECT_EQ(SendRaw(reader, Block(0xE3, {0x15})), Block(0x00, {0x2A, 0x00, 0x00, 0x00, 0x90, 0x00}));
    EXPECT_EQ(SendRaw(reader, Block(0x40, {0x80, 0x41, 0x00, 0x00, 0x01, 0x21, 0x01})),
              (Bytes{0x00, 0xC3, 0x01, 0x21, 0xE3}));
    EXPECT_EQ(SendRaw(reader, Block(0xE3, {0x21})), Block(0x40, {0x42, 0x90, 0x00}));
}

TEST(CardSystemCalls, WtxRefusesEveryOtherBlockInItsPlace) { WtxRefusesEveryOtherBlockInItsPlace(ImageBReader, Card::kFixedData); }
TEST(AvrCardSystemCalls, WtxRefusesEveryOtherBlockInItsPlace) { WtxRefusesEveryOtherBlockInItsPlace(AvrReader, AvrProgramCard::kFixedData); }

// WTX in T=0: one null procedure byte (0x60) before the answer, which the reader skips.
template <class MakeReader>
void WtxSendsTheNullByteInT0(MakeReader makeReader, uint16_t f)
{
    CardProgram p = SystemCallProgram(f, false);
    p.data[CardProgram::SystemArea + CARDOS_B_ITEM_ATR] = Word(f + 0x100);
    p.data[f + 0x100] = {4, 0x3B, 0x02, 0x14, 0x50};
    ChipCardReader reader = makeReader(p.Eeprom());
    reader.ResetCard();
    ASSERT_EQ(reader.protocol->protocolNumber, 0);
    EXPECT_EQ(Send(reader, {0x80, 0x41, 0x00, 0x00, 0x01, 0x15, 0x01}), (Bytes{0x2A, 0x90, 0x00}));
    EXPECT_EQ(reader.nullBytes, 1u);
    ASSERT_GE(reader.t0Exchanges.size(), 2u);
    EXPECT_EQ(reader.t0Exchanges[1].second, (Bytes{0x60, 0x61, 0x01}));
}

TEST(CardSystemCalls, WtxSendsTheNullByteInT0) { WtxSendsTheNullByteInT0(ImageBReader, Card::kFixedData); }
TEST(AvrCardSystemCalls, WtxSendsTheNullByteInT0) { WtxSendsTheNullByteInT0(AvrReader, AvrProgramCard::kFixedData); }

}  // namespace
