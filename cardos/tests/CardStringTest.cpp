// Strings on the card: dynamic string variables in RAM and EEPROM with their heaps, fixed-length
// destinations, the string functions and comparison, and the string errors; each test runs on
// image B and on the AT90SC3232C card (AvrCardStrings). Card P-code is
// hand-assembled; the expected texts, heap headers and status words follow from the string
// rules (3-byte references, a variable pointing at its block's length byte, 1-byte RAM heap
// headers with bit 7 free, EEPROM word headers with bit 15 free and bit 14 temporary).
#include <gtest/gtest.h>

#include <string>

#include "AvrProgramCard.h"
#include "ProgramCard.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kStringS = 0x9C;          // s$: RAM dynamic string variable
constexpr uint8_t kStringT = 0x9E;          // t$
constexpr uint8_t kStringHeap = 0xA0;       // RAM heap 0xA0..0xEC: one free block of 0x4C bytes
constexpr uint8_t kStringFreeHeap = 0xCC;
constexpr uint8_t kStringParams = 24;

// Constants (length and text) in EEPROM.
struct StringText {
    uint16_t address;
    uint8_t length;
};
constexpr StringText kEmpty{0, 0};

// The EEPROM data of the string programs, from a card's fixed data F: the texts from F, e$ (an
// EEPROM dynamic string variable) at F + 0x80, the EEPROM heap (one free block of 0x100 bytes)
// at F + 0x100.
struct StringData {
    uint16_t texts, e, eHeap;
    StringText hello, world, padded, ab, abc, lowA, lowB;
};
constexpr StringData Strings(uint16_t f)
{
    return {f, uint16_t(f + 0x80), uint16_t(f + 0x100), {f, 5}, {uint16_t(f + 0x05), 6},
            {uint16_t(f + 0x0B), 6}, {uint16_t(f + 0x11), 2}, {uint16_t(f + 0x11), 3},
            {uint16_t(f + 0x14), 1}, {uint16_t(f + 0x15), 1}};
}

void PushText(CardProgram& p, StringText t)
{
    p.Op(Opcode::PUCCB, {t.length}).Op(Opcode::PUCWW, {uint8_t(t.address >> 8), uint8_t(t.address)});
}
void PushFixed(CardProgram& p, uint8_t address, uint8_t length)
{
    p.Op(Opcode::PUCCB, {length}).Op(Opcode::PUCWW, {0, address});
}

// A command: ENTER 0, the body, then (when emitting) s$ copied to the parameter area with
// ResponseLength := Len(s$).
template <typename Body>
void StringCommand(CardProgram& p, uint8_t ins, bool emit, Body body)
{
    const std::string name = "c" + std::to_string(ins);
    p.commands.push_back({0x80, ins, kStringParams, name});
    p.Label(name).Op(Opcode::ENTER, {0});
    body();
    if (emit)
        p.To(Opcode::CALL, "emit");
    p.Op(Opcode::EXIT);
}

// The string program on the card's fixed data f; without `commands` only its heaps, data,
// start-up and emit routine, for a test that brings commands of its own.
CardProgram StringProgram(uint16_t f, bool commands = true)
{
    const StringData d = Strings(f);
    CardProgram p;
    p.ramHeap = kStringHeap;
    p.eepromHeap = d.eHeap;
    p.ramStartup = "startup";
    p.data[d.texts] = {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd',
                       ' ', 0, 'a', 'b', ' ', 0, 'A', 'B', 'C', 'a', 'b'};
    p.data[d.e] = {0, 0};
    p.data[d.eHeap] = {0x81, 0x00};
    p.data[d.eHeap + 0x102] = {0x00, 0x00, 0xFF};
    p.Label("startup").Op(Opcode::RDATA, {kStringHeap, 1, kStringFreeHeap}).Op(Opcode::RETURN);
    p.Label("emit")
        .Op(Opcode::PURSB, {kStringS});
    PushFixed(p, 0x70, kStringParams);
    p.Op(Opcode::COPY_S)
        .Op(Opcode::PURSB, {kStringS})
        .Op(Opcode::LEN_S)
        .Op(Opcode::PORCB, {0x54})
        .Op(Opcode::RETURN);
    if (!commands)
        return p;

    auto toS = [&] { p.Op(Opcode::PURSB, {kStringS}); };
    auto word = [&](int v) { p.Op(Opcode::PUCWB, {uint8_t(v)}); };
    // s$ = "Hello"; s$ = s$ + " world"; s$ = Mid$(s$, 7, 3); s$ = UCase$(s$)
    StringCommand(p, 0x01, true, [&] { PushText(p, d.hello); toS(); p.Op(Opcode::COPY_S); });
    StringCommand(p, 0x02, true, [&] {
        p.Op(Opcode::PURSB, {kStringS});
        PushText(p, d.world);
        toS();
        p.Op(Opcode::ADD_S);
    });
    StringCommand(p, 0x03, true, [&] {
        p.Op(Opcode::PURSB, {kStringS});
        word(7);
        word(3);
        p.Op(Opcode::MID_S);
        toS();
        p.Op(Opcode::COPY_S);
    });
    StringCommand(p, 0x04, true, [&] { p.Op(Opcode::PURSB, {kStringS}); toS(); p.Op(Opcode::UCASE_S); });
    // t$ = String$(3, "x"); s$ = t$ + s$
    StringCommand(p, 0x05, true, [&] {
        word(3);
        p.Op(Opcode::PUCCB, {'x'}).Op(Opcode::PURSB, {kStringT}).Op(Opcode::STRING_S);
        p.Op(Opcode::PURSB, {kStringT}).Op(Opcode::PURSB, {kStringS});
        toS();
        p.Op(Opcode::ADD_S);
    });
    // s$ = Left$(s$, 2) + Right$(s$, 2)
    StringCommand(p, 0x06, true, [&] {
        p.Op(Opcode::PURSB, {kStringS});
        word(2);
        p.Op(Opcode::LEFT_S).Op(Opcode::PURSB, {kStringS});
        word(2);
        p.Op(Opcode::RIGHT_S);
        toS();
        p.Op(Opcode::ADD_S);
    });
    // s$ = LTrim$(RTrim$(" <0>ab <0>")); s$ = LCase$("Hello")
    StringCommand(p, 0x07, true, [&] {
        PushText(p, d.padded);
        p.Op(Opcode::RTRIM_S).Op(Opcode::LTRIM_S);
        toS();
        p.Op(Opcode::COPY_S);
    });
    StringCommand(p, 0x08, true, [&] { PushText(p, d.hello); toS(); p.Op(Opcode::LCASE_S); });
    // s$ = ""; Free t$: the RAM heap is one free block again.
    StringCommand(p, 0x09, true, [&] {
        PushText(p, kEmpty);
        toS();
        p.Op(Opcode::COPY_S).Op(Opcode::PUCWW, {0, kStringT}).Op(Opcode::FREE_S);
    });
    // Five comparisons, each leaving the Integer result and 0, into the parameter area.
    StringCommand(p, 0x0A, false, [&] {
        const std::pair<StringText, StringText> pairs[] = {
            {d.ab, d.abc}, {kEmpty, kEmpty}, {d.lowB, d.lowA}, {d.lowA, kEmpty}, {kEmpty, d.lowA}};
        uint8_t at = 0x70;
        for (const auto& [left, right] : pairs) {
            PushText(p, left);
            PushText(p, right);
            p.Op(Opcode::COMP_S).Op(Opcode::PORLB, {at});
            at += 4;
        }
        p.Op(Opcode::PUCCB, {20}).Op(Opcode::PORCB, {0x54});
    });
    // String function errors: Mid$ from 0, Asc of "", Left$ and String$ with -1.
    StringCommand(p, 0x10, false, [&] { PushText(p, d.hello); word(0); word(1); p.Op(Opcode::MID_S); });
    StringCommand(p, 0x11, false, [&] { PushText(p, kEmpty); p.Op(Opcode::ASC_S); });
    StringCommand(p, 0x12, false, [&] { PushText(p, d.hello); word(-1); p.Op(Opcode::LEFT_S); });
    StringCommand(p, 0x13, false, [&] {
        word(-1);
        p.Op(Opcode::PUCCB, {'x'}).Op(Opcode::PURSB, {kStringT}).Op(Opcode::STRING_S);
    });
    // Asc("Hello") and Len("Hello") as two Bytes.
    StringCommand(p, 0x14, false, [&] {
        PushText(p, d.hello);
        p.Op(Opcode::ASC_S).Op(Opcode::PORCB, {0x70});
        PushText(p, d.hello);
        p.Op(Opcode::LEN_S).Op(Opcode::PORCB, {0x71}).Op(Opcode::PUCCB, {2}).Op(Opcode::PORCB, {0x54});
    });
    // s$ = Mid$("Hello", 6, 1): empty; s$ = Left$("Hello", 9): all of it.
    StringCommand(p, 0x15, true, [&] {
        PushText(p, d.hello);
        word(6);
        word(1);
        p.Op(Opcode::MID_S);
        toS();
        p.Op(Opcode::COPY_S);
    });
    StringCommand(p, 0x16, true, [&] {
        PushText(p, d.hello);
        word(9);
        p.Op(Opcode::LEFT_S);
        toS();
        p.Op(Opcode::COPY_S);
    });
    // Fixed-length destinations of 4 bytes at 0x70 and 0x74: "Hello world" is cut, "AB" is
    // followed by zero bytes.
    StringCommand(p, 0x17, false, [&] {
        p.Op(Opcode::PURSB, {kStringS});  // s$ = "Hello" by then
        PushText(p, d.world);
        PushFixed(p, 0x70, 4);
        p.Op(Opcode::ADD_S);
        PushText(p, d.ab);
        PushFixed(p, 0x74, 4);
        p.Op(Opcode::COPY_S).Op(Opcode::PUCCB, {8}).Op(Opcode::PORCB, {0x54});
    });

    // EEPROM: e$ = "Hello" + " world"; s$ = e$
    auto toE = [&] { p.Op(Opcode::PUESW, {uint8_t(d.e >> 8), uint8_t(d.e)}); };
    StringCommand(p, 0x20, true, [&] {
        PushText(p, d.hello);
        PushText(p, d.world);
        toE();
        p.Op(Opcode::ADD_S);
        toE();
        toS();
        p.Op(Opcode::COPY_S);
    });
    // s$ = String$(100, "z"): too long for the RAM heap, a temporary EEPROM block; answers Len.
    auto longString = [&](uint8_t to, uint8_t length, uint8_t c) {
        p.Op(Opcode::PUCWW, {0, length}).Op(Opcode::PUCCB, {c}).Op(Opcode::PURSB, {to});
        p.Op(Opcode::STRING_S);
    };
    StringCommand(p, 0x21, false, [&] {
        longString(kStringS, 100, 'z');
        p.Op(Opcode::PURSB, {kStringS}).Op(Opcode::LEN_S).Op(Opcode::PORCB, {0x70});
        p.Op(Opcode::PUCCB, {1}).Op(Opcode::PORCB, {0x54});
    });
    StringCommand(p, 0x22, true, [&] { toE(); toS(); p.Op(Opcode::COPY_S); });
    StringCommand(p, 0x23, false, [&] { PushText(p, kEmpty); toE(); p.Op(Opcode::COPY_S); });
    // Two strings of 200 bytes do not fit the 256-byte EEPROM heap.
    StringCommand(p, 0x24, false, [&] {
        longString(kStringT, 200, 'q');
        longString(kStringS, 200, 'r');
    });
    // t$ := s$ as a word, then Free s$ and Free t$: the same block twice.
    StringCommand(p, 0x25, false, [&] {
        p.Op(Opcode::PURWB, {kStringS}).Op(Opcode::PORWB, {kStringT});
        p.Op(Opcode::PUCWW, {0, kStringS}).Op(Opcode::FREE_S);
        p.Op(Opcode::PUCWW, {0, kStringT}).Op(Opcode::FREE_S);
    });
    return p;
}

Bytes StringApdu(uint8_t ins, Bytes data = {})
{
    Bytes a{0x80, ins, 0, 0};
    if (!data.empty()) {
        a.push_back(uint8_t(data.size()));
        a.insert(a.end(), data.begin(), data.end());
    }
    a.push_back(0);
    return a;
}

std::string StringText(const Answer& a)
{
    return std::string(a.data.begin(), a.data.end());
}

template <class CardT>
uint16_t StringEepromWord(CardT& card, uint16_t address)
{
    return uint16_t(card.Eeprom(address) << 8 | card.Eeprom(address + 1));
}

template <class CardT>
void RamStringsAndFunctions()
{
    CardT card(StringProgram(CardT::kFixedData));
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    const auto a = card.Session({StringApdu(0x01), StringApdu(0x02), StringApdu(0x03), StringApdu(0x04), StringApdu(0x05),
                                 StringApdu(0x06), StringApdu(0x07), StringApdu(0x08), StringApdu(0x15), StringApdu(0x16),
                                 StringApdu(0x09)});
    ASSERT_EQ(a.size(), 11u);
    const char* expected[] = {"Hello", "Hello world", "wor", "WOR", "xxxWOR", "xxOR",
                              "ab",    "hello",       "",    "Hello", ""};
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].sw, 0x9000) << i;
        EXPECT_EQ(StringText(a[i]), expected[i]) << i;
    }
    // Everything freed again: the heap is its single free block, both variables empty.
    EXPECT_EQ(card.Ram(kStringHeap), kStringFreeHeap);
    EXPECT_EQ(card.Ram(kStringS), 0);
    EXPECT_EQ(card.Ram(kStringS + 1), 0);
    EXPECT_EQ(card.Ram(kStringT + 1), 0);
    // Part of the opcode check (CardVm.InstructionTable).
    EXPECT_EQ(NotExecuted(executed, {Opcode::COPY_S, Opcode::FREE_S, Opcode::ADD_S, Opcode::MID_S,
                                     Opcode::LEFT_S, Opcode::RIGHT_S, Opcode::LTRIM_S,
                                     Opcode::RTRIM_S, Opcode::UCASE_S, Opcode::LCASE_S,
                                     Opcode::STRING_S, Opcode::LEN_S}),
              "");
}
TEST(CardStrings, RamStringsAndFunctions) { RamStringsAndFunctions<Card>(); }
TEST(AvrCardStrings, RamStringsAndFunctions) { RamStringsAndFunctions<AvrProgramCard>(); }

template <class CardT>
void ComparisonFixedDestinationsAndErrors()
{
    CardT card(StringProgram(CardT::kFixedData));
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    const auto a = card.Session({StringApdu(0x0A), StringApdu(0x14), StringApdu(0x01),
                                 StringApdu(0x17, Bytes(8, 'X')), StringApdu(0x10), StringApdu(0x11), StringApdu(0x12),
                                 StringApdu(0x13)});
    ASSERT_EQ(a.size(), 8u);
    // AB < ABC, "" = "", b > a, a > "", "" < a; each result followed by the Integer 0.
    EXPECT_EQ(a[0].data, (Bytes{0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF, 0, 0}));
    EXPECT_EQ(a[1].data, (Bytes{'H', 5}));
    EXPECT_EQ(StringText(a[3]), std::string("Hell") + "AB" + std::string(2, '\0'));
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ(a[i].sw, 0x640D) << i;  // pcBadStringCall
    EXPECT_EQ(NotExecuted(executed, {Opcode::COMP_S, Opcode::ASC_S}), "");
}
TEST(CardStrings, ComparisonFixedDestinationsAndErrors) { ComparisonFixedDestinationsAndErrors<Card>(); }
TEST(AvrCardStrings, ComparisonFixedDestinationsAndErrors) { ComparisonFixedDestinationsAndErrors<AvrProgramCard>(); }

template <class CardT>
void EepromStringsAndTemporaryBlocks()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    CardT card(StringProgram(CardT::kFixedData));
    auto a = card.Session({StringApdu(0x20), StringApdu(0x21)});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(StringText(a[0]), "Hello world");
    EXPECT_EQ(a[1].data, Bytes{100});
    // e$ holds a permanent block of 11 bytes at the heap start, s$ a temporary one behind it.
    EXPECT_EQ(StringEepromWord(card, d.e), d.eHeap + 1);
    EXPECT_EQ(StringEepromWord(card, d.eHeap), 11);
    EXPECT_EQ(StringEepromWord(card, d.eHeap + 13), 0x4000 + 100);
    EXPECT_EQ(StringEepromWord(card, d.eHeap + 15 + 100), 0x8000 + 0x100 - 13 - 102);

    // After a reset the temporary block is free and merged; e$ is still there; e$ = "" frees
    // all of the heap.
    a = card.Session({StringApdu(0x22), StringApdu(0x23)});
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(StringText(a[0]), "Hello world");
    EXPECT_EQ(a[1].sw, 0x9000);
    EXPECT_EQ(StringEepromWord(card, d.e), 0);
    EXPECT_EQ(StringEepromWord(card, d.eHeap), 0x8100);

    // No room for a second long string: pcOutOfMemory; freeing one block twice: pcBadRamHeap.
    a = card.Session({StringApdu(0x24), StringApdu(0x01), StringApdu(0x25)});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].sw, 0x640E);
    EXPECT_EQ(a[2].sw, 0x6404);
    a = card.Session({});
    EXPECT_EQ(StringEepromWord(card, d.eHeap), 0x8100);
}
TEST(CardStrings, EepromStringsAndTemporaryBlocks) { EepromStringsAndTemporaryBlocks<Card>(); }
TEST(AvrCardStrings, EepromStringsAndTemporaryBlocks) { EepromStringsAndTemporaryBlocks<AvrProgramCard>(); }

// A command with a string parameter (parameter byte 0x80 + 4): a fixed Integer, then the String
// variable at FP - 4 that holds the rest of the command data. It increments the Integer and
// makes the string UCase$(s) + "!"; the answer is the Integer and the string's text.
CardProgram StringParameterProgram(uint16_t f)
{
    const StringData d = Strings(f);
    CardProgram p;
    p.ramHeap = kStringHeap;
    p.eepromHeap = d.eHeap;
    p.ramStartup = "startup";
    p.data[d.texts] = {'!'};
    p.data[d.eHeap] = {0x81, 0x00};
    p.data[d.eHeap + 0x102] = {0x00, 0x00, 0xFF};
    p.Label("startup").Op(Opcode::RDATA, {kStringHeap, 1, kStringFreeHeap}).Op(Opcode::RETURN);
    p.commands.push_back({0x80, 0x30, 0x84, "shout"});
    p.Label("shout")
        .Op(Opcode::ENTER, {0})
        .Op(Opcode::PUFWB, {0xFA})
        .Op(Opcode::INCW)
        .Op(Opcode::POFWB, {0xFA})
        .Op(Opcode::PUFSB, {0xFC})
        .Op(Opcode::PUFSB, {0xFC})
        .Op(Opcode::UCASE_S)
        .Op(Opcode::PUFSB, {0xFC});
    PushText(p, {d.texts, 1});
    p.Op(Opcode::PUFSB, {0xFC}).Op(Opcode::ADD_S).Op(Opcode::EXIT);
    return p;
}

template <class CardT>
void StringCommandParameter()
{
    CardT card(StringParameterProgram(CardT::kFixedData));
    const auto a = card.Session({
        {0x80, 0x30, 0, 0, 7, 0x00, 0x41, 'h', 'e', 'l', 'l', 'o', 0},
        {0x80, 0x30, 0, 0, 1, 0x05, 0},  // no string bytes; the Integer's low byte is zero
        {0x80, 0x30, 0, 0, 3, 0x12, 0x34, 'a'},  // no Le: no data
        {0x80, 0x30, 0, 0, 9, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 3},  // Le cuts the answer
    });
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].data, (Bytes{0x00, 0x42, 'H', 'E', 'L', 'L', 'O', '!'}));
    EXPECT_EQ(a[1].data, (Bytes{0x05, 0x01, '!'}));
    EXPECT_EQ(a[2].sw, 0x9000);
    EXPECT_TRUE(a[2].data.empty());
    EXPECT_EQ(a[3].data, (Bytes{0x00, 0x01, 'A'}));
    // Every block of the parameter is free again.
    EXPECT_EQ(card.Ram(kStringHeap), kStringFreeHeap);
}
TEST(CardStrings, StringCommandParameter) { StringCommandParameter<Card>(); }
TEST(AvrCardStrings, StringCommandParameter) { StringCommandParameter<AvrProgramCard>(); }

// String parameters at their edges: the parameter byte 0x81 leaves no room for the variable
// (6700); 0x82 has no bytes before it, so the answer is the text alone, and no text leaves the
// variable empty; a text that fits neither heap (a RAM heap of one 4-byte block, a full EEPROM
// heap) is pcOutOfMemory before the procedure runs.
template <class CardT>
void StringParameterEdges()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    CardProgram p;
    p.ramHeap = 0xE8;
    p.fileInformation = 0xED;
    p.eepromHeap = d.eHeap;
    p.data[d.eHeap] = {0x00, 0x00, 0xFF};
    p.ramStartup = "startup";
    p.Label("startup").Op(Opcode::RDATA, {0xE8, 1, 0x84}).Op(Opcode::RETURN);
    p.commands.push_back({0x80, 0x70, 0x81, "none"});
    p.commands.push_back({0x80, 0x71, 0x82, "none"});
    p.Label("none").Op(Opcode::ENTER, {0}).Op(Opcode::EXIT);
    CardT card(p);
    const auto a = card.Session({
        {0x80, 0x71, 0, 0, 4, 'w', 'x', 'y', 'z', 0},
        {0x80, 0x71, 0, 0, 5, 'a', 'b', 'c', 'd', 'e', 0},
        {0x80, 0x70, 0, 0, 1, 'a', 0},
        {0x80, 0x71, 0, 0, 0},
    });
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(StringText(a[0]), "wxyz");
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(a[1].sw, 0x640E);
    EXPECT_TRUE(a[1].data.empty());
    EXPECT_EQ(a[2].sw, 0x6700);
    EXPECT_EQ(a[3].sw, 0x9000);
    EXPECT_TRUE(a[3].data.empty());
    EXPECT_EQ(card.Ram(0xE8), 0x84);  // the block is free again
}
TEST(CardStrings, StringParameterEdges) { StringParameterEdges<Card>(); }
TEST(AvrCardStrings, StringParameterEdges) { StringParameterEdges<AvrProgramCard>(); }

// f$ = "ab" + Left$(f$, 2) on a fixed-length string of 4 bytes holding "WXYZ" (the parameter
// area): the right piece lies where the left one goes, so it is written first: "abWX", not
// "abab".
template <class CardT>
void FixedDestinationFromItsOwnBytes()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    CardProgram p;
    p.data[d.texts] = {'a', 'b'};
    p.commands.push_back({0x80, 0x72, 4, "prefix"});
    p.Label("prefix").Op(Opcode::ENTER, {0});
    PushText(p, {d.texts, 2});
    PushFixed(p, 0x70, 2);
    PushFixed(p, 0x70, 4);
    p.Op(Opcode::ADD_S).Op(Opcode::EXIT);
    CardT card(p);
    EXPECT_EQ(StringText(card.Command({0x80, 0x72, 0, 0, 4, 'W', 'X', 'Y', 'Z', 4})), "abWX");
}
TEST(CardStrings, FixedDestinationFromItsOwnBytes) { FixedDestinationFromItsOwnBytes<Card>(); }
TEST(AvrCardStrings, FixedDestinationFromItsOwnBytes) { FixedDestinationFromItsOwnBytes<AvrProgramCard>(); }

// The string stores use the bytes of their popped operands and nothing above them. With the
// smallest P-code stack (0x70-0x9B) filled to its last byte, the last six bytes the operands of
// COPY$, "Hello world" is copied from EEPROM (through the stack in chunks of six) into a
// fixed-length EEPROM destination of 16 bytes (five zeros behind it) and into the EEPROM
// variable e$; the program's RAM from 0x9C on keeps the bytes its start-up wrote. The same fill
// with one byte more is pcStackOverflow.
template <class CardT>
void StoresStayInsideTheSmallestStack()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    constexpr uint16_t kFixed = d.texts + 0x200;
    CardProgram p;
    ASSERT_EQ(p.ramData, 0x9C);
    const Bytes hello = {'H', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'};
    p.data[d.texts] = hello;
    p.data[d.e] = {0, 0};
    p.eepromHeap = d.eHeap;
    p.data[d.eHeap] = {0x81, 0x00};
    p.data[d.eHeap + 0x102] = {0x00, 0x00, 0xFF};
    std::vector<uint8_t> ram = {0x9C, 0xED - 0x9C};
    for (int a = 0x9C; a < 0xED; ++a)
        ram.push_back(uint8_t(a * 7 + 1));
    p.ramStartup = "startup";
    p.Label("startup").Op(Opcode::RDATA, ram).Op(Opcode::RETURN);
    auto fill = [&](int bytes) {
        for (int k = 0; k < bytes / 2; ++k)
            p.Op(Opcode::PUCWB, {0});
        if (bytes % 2)
            p.Op(Opcode::PUCCB, {0});
    };
    p.commands.push_back({0x80, 0x70, 0, "fixed"});
    p.Label("fixed");
    fill(0x2C - 6);
    PushText(p, {d.texts, 11});
    p.Op(Opcode::PUCCB, {16}).Op(Opcode::PUCWW, {uint8_t(kFixed >> 8), uint8_t(kFixed)}).Op(Opcode::COPY_S);
    p.Op(Opcode::EXIT);
    p.commands.push_back({0x80, 0x71, 0, "dynamic"});
    p.Label("dynamic");
    fill(0x2C - 6);
    PushText(p, {d.texts, 11});
    p.Op(Opcode::PUESW, {uint8_t(d.e >> 8), uint8_t(d.e)}).Op(Opcode::COPY_S).Op(Opcode::EXIT);
    p.commands.push_back({0x80, 0x72, 0, "over"});
    p.Label("over");
    fill(0x2D);
    p.Op(Opcode::EXIT);

    CardT card(p);
    const auto a = card.Session({{0x80, 0x70, 0, 0}, {0x80, 0x71, 0, 0}, {0x80, 0x72, 0, 0}});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].sw, 0x9000);
    EXPECT_EQ(a[1].sw, 0x9000);
    EXPECT_EQ(a[2].sw, 0x6401);
    Bytes fixed, dynamic;
    for (uint16_t i = 0; i < 16; ++i)
        fixed.push_back(card.Eeprom(uint16_t(kFixed + i)));
    EXPECT_EQ(fixed, Concat({hello, Bytes(5, 0)}));
    EXPECT_EQ(StringEepromWord(card, d.e), d.eHeap + 1);  // the header's length byte, then the text
    for (uint16_t i = 0; i < 11; ++i)
        dynamic.push_back(card.Eeprom(uint16_t(d.eHeap + 2 + i)));
    EXPECT_EQ(dynamic, hello);
    for (int at = 0x9C; at < 0xED; ++at)
        EXPECT_EQ(card.Ram(uint8_t(at)), ram[size_t(at - 0x9C + 2)]) << std::hex << at;
}
TEST(CardStrings, StoresStayInsideTheSmallestStack) { StoresStayInsideTheSmallestStack<Card>(); }
TEST(AvrCardStrings, StoresStayInsideTheSmallestStack) { StoresStayInsideTheSmallestStack<AvrProgramCard>(); }

// Number text: STRL$ and HEX$ of Longs into s$ (answered through emit), VALL$ and VALHL$ of
// texts (answered as the Long and the Byte count).
template <class CardT>
void NumberText()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    struct ToText {
        Opcode op;
        int64_t value;
        const char* text;
    };
    const ToText toText[] = {
        {Opcode::STRL_S, 0, "0"},
        {Opcode::STRL_S, 1234567, "1234567"},
        {Opcode::STRL_S, -5, "-5"},
        {Opcode::STRL_S, -2147483648LL, "-2147483648"},
        {Opcode::STRL_S, 2147483647, "2147483647"},
        {Opcode::HEX_S, 0, "0"},
        {Opcode::HEX_S, 255, "FF"},
        {Opcode::HEX_S, 0x1A2B, "1A2B"},
        {Opcode::HEX_S, -1, "FFFFFFFF"},
    };
    struct FromText {
        Opcode op;
        std::string text;
        int64_t value;
        uint8_t count;
        uint16_t sw;
    };
    const FromText fromText[] = {
        {Opcode::VALL_S, " -12ab", -12, 4, 0x9000},
        {Opcode::VALL_S, "2147483647", 2147483647, 10, 0x9000},
        {Opcode::VALL_S, "2147483648", 0, 0, 0x640A},
        {Opcode::VALL_S, "-2147483648", -2147483648LL, 11, 0x9000},
        {Opcode::VALL_S, "--7", 7, 3, 0x9000},
        {Opcode::VALL_S, "x1", 0, 0, 0x9000},
        {Opcode::VALHL_S, "FFFFFFFF", -1, 8, 0x9000},
        {Opcode::VALHL_S, "-1f", -31, 3, 0x9000},
        {Opcode::VALHL_S, "100000000", 0, 0, 0x640A},
        {Opcode::VALHL_S, "7fG", 0x7F, 2, 0x9000},
    };
    CardProgram p = StringProgram(CardT::kFixedData, false);
    std::vector<Bytes> apdus;
    uint8_t ins = 0x40;
    for (const ToText& t : toText) {
        StringCommand(p, ins, true, [&] {
            const auto v = uint32_t(t.value);
            p.Op(Opcode::PUCWW, {uint8_t(v >> 24), uint8_t(v >> 16)});
            p.Op(Opcode::PUCWW, {uint8_t(v >> 8), uint8_t(v)});
            p.Op(Opcode::PURSB, {kStringS}).Op(t.op);
        });
        apdus.push_back(StringApdu(ins++));
    }
    uint16_t at = d.eHeap - 0x40;
    for (const FromText& f : fromText) {
        p.data[at] = Bytes(f.text.begin(), f.text.end());
        StringCommand(p, ins, false, [&] {
            PushText(p, {at, uint8_t(f.text.size())});
            p.Op(f.op).Op(Opcode::PORCB, {0x74}).Op(Opcode::PORLB, {0x70});
            p.Op(Opcode::PUCCB, {5}).Op(Opcode::PORCB, {0x54});
        });
        at += uint16_t(f.text.size());
        apdus.push_back(StringApdu(ins++));
    }
    CardT card(p);
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    const auto a = card.Session(apdus);
    EXPECT_EQ(NotExecuted(executed, {Opcode::STRL_S, Opcode::HEX_S, Opcode::VALL_S, Opcode::VALHL_S}), "");
    ASSERT_EQ(a.size(), std::size(toText) + std::size(fromText));
    for (size_t k = 0; k < std::size(toText); ++k) {
        SCOPED_TRACE(toText[k].text);
        EXPECT_EQ(a[k].sw, 0x9000);
        EXPECT_EQ(StringText(a[k]), toText[k].text);
    }
    for (size_t k = 0; k < std::size(fromText); ++k) {
        const FromText& f = fromText[k];
        const Answer& answer = a[std::size(toText) + k];
        SCOPED_TRACE(f.text);
        EXPECT_EQ(answer.sw, f.sw);
        if (f.sw == 0x9000) {
            Bytes expected = Long(f.value);
            expected.push_back(f.count);
            EXPECT_EQ(answer.data, expected);
        }
    }
}
TEST(CardStrings, NumberText) { NumberText<Card>(); }
TEST(AvrCardStrings, NumberText) { NumberText<AvrProgramCard>(); }

// A string error goes to the error handler, which works with strings itself: it stores "!" into
// s$ and answers 6F00 + PCodeError; the next command finds s$ set.
template <class CardT>
void ErrorHandlerWithStrings()
{
    constexpr StringData d = Strings(CardT::kFixedData);
    CardProgram p = StringProgram(CardT::kFixedData);
    p.errorHandler = "handler";
    p.Label("handler").Op(Opcode::ENTER, {0});
    PushText(p, {uint16_t(d.texts + 7), 1});  // the "o" of " world"
    p.Op(Opcode::PURSB, {kStringS})
        .Op(Opcode::COPY_S)
        .Op(Opcode::PURCB, {0x53})
        .Op(Opcode::CVTCW)
        .Op(Opcode::PUCWW, {0x6F, 0x00})
        .Op(Opcode::ORW)
        .Op(Opcode::PORWB, {0x56})
        .Op(Opcode::LEAVE);
    CardT card(p);
    const auto a = card.Session({StringApdu(0x01), StringApdu(0x10), StringApdu(0x16), StringApdu(0x12)});
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[1].sw, 0x6F0D);
    EXPECT_EQ(a[2].sw, 0x9000);
    EXPECT_EQ(StringText(a[2]), "Hello");
    EXPECT_EQ(a[3].sw, 0x6F0D);
    EXPECT_EQ(card.Ram(kStringS + 1), kStringHeap);  // "o" reuses the first block
}
TEST(CardStrings, ErrorHandlerWithStrings) { ErrorHandlerWithStrings<Card>(); }
TEST(AvrCardStrings, ErrorHandlerWithStrings) { ErrorHandlerWithStrings<AvrProgramCard>(); }

}  // namespace
