// Dynamic arrays on the card: ReDim through BOUNDA and ALLOCA on RAM descriptors with packed
// bound pairs (the lower bound times 1024 plus upper - lower), element addresses through ARRAY,
// LBOUND and UBOUND, Erase of numeric and string arrays (FREEA, FREEA$) and the array errors.
// Expected values follow from the descriptor layout and the RAM heap's 1-byte headers.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "AvrProgramCard.h"
#include "ProgramCard.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kA = 0x9C;         // Integer array A(,), dynamic, 2 dimensions: 8 bytes
constexpr uint8_t kArrayS = 0xA4;         // String array S(), dynamic, 1 dimension: 6 bytes
constexpr uint8_t kStatic = 0xAA;    // a static 1-dimensional descriptor: 6 bytes
constexpr uint8_t kArrayHeap = 0xB0;      // RAM heap 0xB0..0xEC: one free block of 0x3C bytes
constexpr uint8_t kArrayFreeHeap = 0x80 | 0x3C;

// A command of class 0x80: ENTER 0, the body, EXIT.
template <typename Body>
void ArrayCommand(CardProgram& p, uint8_t ins, uint8_t parameters, Body body)
{
    const std::string name = "c" + std::to_string(ins);
    p.commands.push_back({0x80, ins, parameters, name});
    p.Label(name).Op(Opcode::ENTER, {0});
    body();
    p.Op(Opcode::EXIT);
}

// `f`: the card's fixed data, "Hello" there and the EEPROM heap at f + 0x100.
CardProgram ArrayProgram(uint16_t f)
{
    CardProgram p;
    p.ramHeap = kArrayHeap;
    p.eepromHeap = uint16_t(f + 0x100);
    p.data[f + 0x100] = {0x81, 0x00};
    p.data[f + 0x202] = {0x00, 0x00, 0xFF};
    p.data[f] = {'H', 'e', 'l', 'l', 'o'};
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::RDATA, {kA, 20, 0, 0, 2, 0x82, 0, 0, 0, 0, 0, 0, 2, 0x81, 0, 0,
                            0x00, 0xFF, 2, 0x01, 0x00, 0x03})
        .Op(Opcode::RDATA, {kArrayHeap, 1, kArrayFreeHeap})
        .Op(Opcode::RETURN);
    auto command = [&](uint8_t ins, auto body) { ArrayCommand(p, ins, 16, body); };
    auto word = [&](int v) { p.Op(Opcode::PUCWB, {uint8_t(v)}); };
    auto bounds = [&](int lower, int upper) {
        word(lower);
        word(upper);
        p.Op(Opcode::BOUNDA);
    };
    auto answer = [&](uint8_t length) { p.Op(Opcode::PUCCB, {length}).Op(Opcode::PORCB, {0x54}); };
    // ReDim A(1 To 2, 0 To 2); A(2, 1) = 7; answers the data address, the block's header, A(2, 1),
    // UBound(A, 2) and LBound(A, 1).
    command(0x01, [&] {
        bounds(1, 2);
        bounds(0, 2);
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::ALLOCA);
        word(7);
        word(2);
        word(1);
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::ARRAY).Op(Opcode::POINW);
        p.Op(Opcode::PURWB, {kA}).Op(Opcode::PORWB, {0x70});
        p.Op(Opcode::PURWB, {kA}).Op(Opcode::PUCWB, {1}).Op(Opcode::SUBW).Op(Opcode::PUINC);
        p.Op(Opcode::PORCB, {0x72});
        word(2);
        word(1);
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::ARRAY).Op(Opcode::PUINW).Op(Opcode::PORWB, {0x73});
        p.Op(Opcode::PUCCB, {2}).Op(Opcode::PUCWW, {0, kA}).Op(Opcode::UBOUND).Op(Opcode::PORWB, {0x75});
        p.Op(Opcode::PUCCB, {1}).Op(Opcode::PUCWW, {0, kA}).Op(Opcode::LBOUND).Op(Opcode::PORWB, {0x77});
        answer(9);
    });
    // Erase A; answers the data address and the heap's first header.
    command(0x02, [&] {
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::FREEA);
        p.Op(Opcode::PURWB, {kA}).Op(Opcode::PORWB, {0x70});
        p.Op(Opcode::PURCB, {kArrayHeap}).Op(Opcode::PORCB, {0x72});
        answer(3);
    });
    command(0x03, [&] {
        word(1);
        word(1);
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::ARRAY);
    });
    // ReDim S(0 To 1); S(1) = "Hello"; answers Len(S(1)); then Erase S and the heap's header.
    command(0x04, [&] {
        bounds(0, 1);
        p.Op(Opcode::PUCWW, {0, kArrayS}).Op(Opcode::ALLOCA);
        p.Op(Opcode::PUCCB, {5}).Op(Opcode::PUCWW, Word(f));
        p.Op(Opcode::PUCCB, {0xFF});
        word(1);
        p.Op(Opcode::PUCWW, {0, kArrayS}).Op(Opcode::ARRAY).Op(Opcode::COPY_S);
        p.Op(Opcode::PUCCB, {0xFF});
        word(1);
        p.Op(Opcode::PUCWW, {0, kArrayS}).Op(Opcode::ARRAY).Op(Opcode::LEN_S).Op(Opcode::PORCB, {0x70});
        p.Op(Opcode::PURCB, {kArrayHeap}).Op(Opcode::PORCB, {0x71});
        p.Op(Opcode::PUCWW, {0, kArrayS}).Op(Opcode::FREEA_S);
        p.Op(Opcode::PURCB, {kArrayHeap}).Op(Opcode::PORCB, {0x72});
        p.Op(Opcode::PURWB, {kArrayS}).Op(Opcode::PORWB, {0x73});
        answer(5);
    });
    // Errors: bounds 40 To 41 and 0 To 1024; ALLOCA of a static array; 1024 x 1024 Integers;
    // 1000 Integers (no room in either heap).
    command(0x10, [&] { bounds(40, 41); });
    command(0x11, [&] { word(0); p.Op(Opcode::PUCWW, {0x04, 0x00}).Op(Opcode::BOUNDA); });
    command(0x12, [&] {
        bounds(0, 3);
        p.Op(Opcode::PUCWW, {0, kStatic}).Op(Opcode::ALLOCA);
    });
    command(0x13, [&] {
        p.Op(Opcode::PUCWW, {0x03, 0xFF}).Op(Opcode::PUCWW, {0x03, 0xFF});
        p.Op(Opcode::PUCWW, {0, kA}).Op(Opcode::ALLOCA);
    });
    command(0x14, [&] {
        p.Op(Opcode::PUCWW, {0x03, 0xE7});
        p.Op(Opcode::PUCWW, {0, kArrayS}).Op(Opcode::ALLOCA);
    });
    return p;
}

Bytes ArrayApdu(uint8_t ins) { return {0x80, ins, 0, 0, 0}; }

template <class CardT>
void ReDimEraseAndErrors()
{
    CardT card(ArrayProgram(CardT::kFixedData));
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    const auto a = card.Session({ArrayApdu(0x01), ArrayApdu(0x02), ArrayApdu(0x03), ArrayApdu(0x04), ArrayApdu(0x10),
                                 ArrayApdu(0x11), ArrayApdu(0x12), ArrayApdu(0x13), ArrayApdu(0x14)});
    ASSERT_EQ(a.size(), 9u);
    // The 12 data bytes follow the block's header at the heap start; A(2, 1) is element
    // (2 - 1) + 2 * (1 - 0) = 3.
    EXPECT_EQ(a[0].data, (Bytes{0x00, kArrayHeap + 1, 12, 0, 7, 0, 2, 0, 1}));
    EXPECT_EQ(a[1].data, (Bytes{0, 0, kArrayFreeHeap}));
    EXPECT_EQ(a[2].sw, 0x6411);  // pcDeletedArray
    // S's block (4 bytes) and then "Hello" (5) in the heap; Erase frees both.
    EXPECT_EQ(a[3].data, (Bytes{5, 4, kArrayFreeHeap, 0, 0}));
    EXPECT_EQ(a[4].sw, 0x6408);  // pcBadBounds
    EXPECT_EQ(a[5].sw, 0x6410);  // pcArrayTooBig
    EXPECT_EQ(a[6].sw, 0x640F);  // pcArrayNotDynamic
    EXPECT_EQ(a[7].sw, 0x6410);
    EXPECT_EQ(a[8].sw, 0x640E);  // pcOutOfMemory
    // Part of the opcode check (CardVm.InstructionTable).
    EXPECT_EQ(NotExecuted(executed, {Opcode::ALLOCA, Opcode::FREEA, Opcode::FREEA_S, Opcode::BOUNDA}), "");
}

TEST(CardArrays, ReDimEraseAndErrors) { ReDimEraseAndErrors<Card>(); }
TEST(AvrCardArrays, ReDimEraseAndErrors) { ReDimEraseAndErrors<AvrProgramCard>(); }

// BOUNDA on a table of bounds: the lower bound's low six bits on top of upper - lower, or the
// error. An upper bound of -32768 below a lower bound of 31 overflows a 16-bit subtraction.
template <class CardT>
void PackedBounds()
{
    struct Case {
        int lower, upper;
        uint16_t packed, sw;
    };
    const Case cases[] = {
        {0, 0, 0x0000, 0x9000},       {-32, 991, 0x83FF, 0x9000}, {31, 31, 0x7C00, 0x9000},
        {-1, 5, 0xFC06, 0x9000},      {0, 1023, 0x03FF, 0x9000},  {-33, 0, 0, 0x6408},
        {32, 40, 0, 0x6408},          {5, 4, 0, 0x6408},          {31, -32768, 0, 0x6408},
        {-32768, 0, 0, 0x6408},       {-32, 992, 0, 0x6410},      {0, 32767, 0, 0x6410},
    };
    CardProgram p;
    std::vector<Bytes> apdus;
    for (const Case& c : cases) {
        const uint8_t ins = uint8_t(apdus.size() + 1);
        ArrayCommand(p, ins, 2, [&] {
            p.Op(Opcode::PUCWW, {uint8_t(c.lower >> 8), uint8_t(c.lower)})
                .Op(Opcode::PUCWW, {uint8_t(c.upper >> 8), uint8_t(c.upper)})
                .Op(Opcode::BOUNDA)
                .Op(Opcode::PORWB, {0x70});
        });
        apdus.push_back({0x80, ins, 0, 0, 2});
    }
    CardT card(p);
    const auto a = card.Session(apdus);
    ASSERT_EQ(a.size(), std::size(cases));
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].sw, cases[i].sw) << cases[i].lower << " To " << cases[i].upper;
        if (cases[i].sw == 0x9000) {
            EXPECT_EQ(a[i].data, Word(cases[i].packed)) << cases[i].lower << " To " << cases[i].upper;
        }
    }
}

TEST(CardArrays, PackedBounds) { PackedBounds<Card>(); }
TEST(AvrCardArrays, PackedBounds) { PackedBounds<AvrProgramCard>(); }

// Arrays with EEPROM descriptors (data in the EEPROM heap behind word headers), a static EEPROM
// array, and a RAM array too large for the RAM heap (a temporary EEPROM block). The EEPROM heap
// is one free block of 512 bytes whose data bytes are not zero. EEPROM addresses are offsets
// from the card's fixed data.
constexpr uint16_t kArrayEHeap = 0x100;
constexpr uint16_t kD = 0x80;       // Integer D(), dynamic, 1 dimension
constexpr uint16_t kStaticE = 0x88; // Byte array of 5 at 0x312, its size word in front
constexpr uint16_t kSE = 0x90;      // String SE(), dynamic, 1 dimension
constexpr uint8_t kR = 0xA0;          // Integer R() in RAM, dynamic, 1 dimension
constexpr uint8_t kBig = 0xA8;        // Byte B(,) in RAM, dynamic, 2 dimensions

CardProgram EepromArrayProgram(uint16_t f)
{
    CardProgram p;
    p.ramHeap = kArrayHeap;
    p.eepromHeap = uint16_t(f + kArrayEHeap);
    p.data[f] = {'H', 'e', 'l', 'l', 'o'};
    p.data[f + kD] = {0, 0, 2, 0x81, 0, 0};
    p.data[f + kStaticE] = Concat({Word(f + 0x312), {1, 0x01, 0x00, 0x04}});
    p.data[f + kSE] = {0, 0, 2, 0x81, 0, 0};
    p.data[f + 0x310] = {0x00, 0x05, 1, 2, 3, 4, 5, 0x77};
    p.data[f + kArrayEHeap] = {0x82, 0x00};
    p.data[f + kArrayEHeap + 2] = Bytes(512, 0xAA);
    p.data[f + kArrayEHeap + 2 + 512] = {0x00, 0x00, 0xFF};
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::RDATA, {kR, 16, 0, 0, 2, 0x81, 0, 0, 0, 0, 0, 0, 1, 0x82, 0, 0, 0, 0})
        .Op(Opcode::RDATA, {kArrayHeap, 1, kArrayFreeHeap})
        .Op(Opcode::RETURN);
    auto command = [&](uint8_t ins, auto body) { ArrayCommand(p, ins, 16, body); };
    auto word = [&](int v) { p.Op(Opcode::PUCWW, {uint8_t(v >> 8), uint8_t(v)}); };
    auto bounds = [&](int lower, int upper) {
        word(lower);
        word(upper);
        p.Op(Opcode::BOUNDA);
    };
    auto hello = [&](uint16_t descriptor, int index) {
        p.Op(Opcode::PUCCB, {5}).Op(Opcode::PUCWW, Word(f)).Op(Opcode::PUCCB, {0xFF});
        word(index);
        word(f + descriptor);
        p.Op(Opcode::ARRAY).Op(Opcode::COPY_S);
    };
    // ReDim D(0 To 199): 400 bytes, zeroed in more than one move.
    command(0x01, [&] { bounds(0, 199); word(f + kD); p.Op(Opcode::ALLOCA); });
    command(0x02, [&] { word(f + kD); p.Op(Opcode::FREEA); });
    command(0x03, [&] { word(f + kStaticE); p.Op(Opcode::FREEA); });
    // ReDim SE(0 To 2); SE(2) = "Hello"; SE(0) = "Hello"; then Erase SE.
    command(0x04, [&] { bounds(0, 2); word(f + kSE); p.Op(Opcode::ALLOCA); hello(kSE, 2); hello(kSE, 0); });
    command(0x05, [&] { word(f + kSE); p.Op(Opcode::FREEA_S); });
    // ReDim R(0 To 99): 200 bytes, too many for a RAM block; answers the data address.
    command(0x06, [&] {
        bounds(0, 99);
        word(kR);
        p.Op(Opcode::ALLOCA).Op(Opcode::PURWB, {kR}).Op(Opcode::PORWB, {0x70});
        p.Op(Opcode::PUCCB, {2}).Op(Opcode::PORCB, {0x54});
    });
    // 127 x 129 = 16,383 bytes may be asked for (no heap has them); 128 x 128 may not.
    command(0x07, [&] { bounds(0, 126); bounds(0, 128); word(kBig); p.Op(Opcode::ALLOCA); });
    command(0x08, [&] { bounds(0, 127); bounds(0, 127); word(kBig); p.Op(Opcode::ALLOCA); });
    return p;
}

template <class CardT>
uint16_t ArrayEepromWord(CardT& card, uint16_t address)
{
    return uint16_t(card.Eeprom(address) << 8 | card.Eeprom(address + 1));
}

template <class CardT>
void EepromDescriptorsAndTemporaryData()
{
    constexpr uint16_t f = CardT::kFixedData;
    CardT card(EepromArrayProgram(f));
    // D's 400 bytes at the heap start, the rest (512 - 400 - 2) free behind them.
    EXPECT_EQ(card.Command(ArrayApdu(0x01)).sw, 0x9000);
    EXPECT_EQ(ArrayEepromWord(card, f + kD), f + kArrayEHeap + 2);
    EXPECT_EQ(ArrayEepromWord(card, f + kD + 4), 199);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 400);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap + 2 + 400), 0x8000 + 110);
    int nonzero = 0;
    for (uint16_t a = f + kArrayEHeap + 2; a < f + kArrayEHeap + 2 + 400; ++a)
        nonzero += card.Eeprom(a) != 0;
    EXPECT_EQ(nonzero, 0);
    EXPECT_EQ(card.Eeprom(f + kArrayEHeap + 2 + 402), 0xAA);
    // Erase D: the heap is one free block again.
    EXPECT_EQ(card.Command(ArrayApdu(0x02)).sw, 0x9000);
    EXPECT_EQ(ArrayEepromWord(card, f + kD), 0);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 0x8200);
    // Erase of the static array zeroes its 5 bytes and nothing behind them.
    EXPECT_EQ(card.Command(ArrayApdu(0x03)).sw, 0x9000);
    EXPECT_EQ(card.Eeprom(f + 0x312), 0);
    EXPECT_EQ(card.Eeprom(f + 0x316), 0);
    EXPECT_EQ(card.Eeprom(f + 0x317), 0x77);
    EXPECT_EQ(ArrayEepromWord(card, f + 0x310), 5);

    // SE's 6 bytes, then SE(2) and SE(0) as blocks of 5 behind them.
    EXPECT_EQ(card.Command(ArrayApdu(0x04)).sw, 0x9000);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 6);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap + 2), f + 0x110);      // SE(0)
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap + 4), 0);           // SE(1)
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap + 6), f + 0x109);      // SE(2)
    EXPECT_EQ(ArrayEepromWord(card, f + 0x108), 5);
    EXPECT_EQ(ArrayEepromWord(card, f + 0x10F), 5);
    EXPECT_EQ(ArrayEepromWord(card, f + 0x116), 0x8000 + 512 - 6 - 2 - 14);
    // Erase SE frees both strings and the data block: one free block of 512 again.
    EXPECT_EQ(card.Command(ArrayApdu(0x05)).sw, 0x9000);
    EXPECT_EQ(ArrayEepromWord(card, f + kSE), 0);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 0x8200);

    // R's 200 bytes become a temporary EEPROM block, free again after the next reset.
    const auto a = card.Session({ArrayApdu(0x06), ArrayApdu(0x07), ArrayApdu(0x08)});
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].data, Word(f + kArrayEHeap + 2));
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 0x4000 + 200);
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap + 2 + 200), 0x8000 + 512 - 200 - 2);
    EXPECT_EQ(a[1].sw, 0x640E);  // pcOutOfMemory
    EXPECT_EQ(a[2].sw, 0x6410);  // pcArrayTooBig
    card.Session({});
    EXPECT_EQ(ArrayEepromWord(card, f + kArrayEHeap), 0x8200);
}

TEST(CardArrays, EepromDescriptorsAndTemporaryData) { EepromDescriptorsAndTemporaryData<Card>(); }
TEST(AvrCardArrays, EepromDescriptorsAndTemporaryData) { EepromDescriptorsAndTemporaryData<AvrProgramCard>(); }

}  // namespace
