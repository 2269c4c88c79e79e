// Dynamic arrays on the card: ReDim through BOUNDA and ALLOCA on RAM descriptors with packed
// bound pairs (the lower bound times 1024 plus upper - lower), element addresses through ARRAY,
// LBOUND and UBOUND, Erase of numeric and string arrays (FREEA, FREEA$) and the array errors.
// Expected values follow from the descriptor layout and the RAM heap's 1-byte headers.
#include <gtest/gtest.h>

#include <string>

#include "ProgramCard.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

constexpr uint8_t kA = 0x9C;         // Integer array A(,), dynamic, 2 dimensions: 8 bytes
constexpr uint8_t kS = 0xA4;         // String array S(), dynamic, 1 dimension: 6 bytes
constexpr uint8_t kStatic = 0xAA;    // a static 1-dimensional descriptor: 6 bytes
constexpr uint8_t kHeap = 0xB0;      // RAM heap 0xB0..0xEC: one free block of 0x3C bytes
constexpr uint8_t kFreeHeap = 0x80 | 0x3C;

CardProgram ArrayProgram()
{
    CardProgram p;
    p.ramHeap = kHeap;
    p.eepromHeap = 0x9100;
    p.data[0x9100] = {0x81, 0x00};
    p.data[0x9202] = {0x00, 0x00, 0xFF};
    p.data[0x9000] = {'H', 'e', 'l', 'l', 'o'};
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::RDATA, {kA, 20, 0, 0, 2, 0x82, 0, 0, 0, 0, 0, 0, 2, 0x81, 0, 0,
                            0x00, 0xFF, 2, 0x01, 0x00, 0x03})
        .Op(Opcode::RDATA, {kHeap, 1, kFreeHeap})
        .Op(Opcode::RETURN);
    auto command = [&](uint8_t ins, auto body) {
        const std::string name = "c" + std::to_string(ins);
        p.commands.push_back({0x80, ins, 16, name});
        p.Label(name).Op(Opcode::ENTER, {0});
        body();
        p.Op(Opcode::EXIT);
    };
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
        p.Op(Opcode::PURCB, {kHeap}).Op(Opcode::PORCB, {0x72});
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
        p.Op(Opcode::PUCWW, {0, kS}).Op(Opcode::ALLOCA);
        p.Op(Opcode::PUCCB, {5}).Op(Opcode::PUCWW, {0x90, 0x00});
        p.Op(Opcode::PUCCB, {0xFF});
        word(1);
        p.Op(Opcode::PUCWW, {0, kS}).Op(Opcode::ARRAY).Op(Opcode::COPY_S);
        p.Op(Opcode::PUCCB, {0xFF});
        word(1);
        p.Op(Opcode::PUCWW, {0, kS}).Op(Opcode::ARRAY).Op(Opcode::LEN_S).Op(Opcode::PORCB, {0x70});
        p.Op(Opcode::PURCB, {kHeap}).Op(Opcode::PORCB, {0x71});
        p.Op(Opcode::PUCWW, {0, kS}).Op(Opcode::FREEA_S);
        p.Op(Opcode::PURCB, {kHeap}).Op(Opcode::PORCB, {0x72});
        p.Op(Opcode::PURWB, {kS}).Op(Opcode::PORWB, {0x73});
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
        p.Op(Opcode::PUCWW, {0, kS}).Op(Opcode::ALLOCA);
    });
    return p;
}

Bytes Apdu(uint8_t ins) { return {0x80, ins, 0, 0, 0}; }

TEST(CardArrays, ReDimEraseAndErrors)
{
    Card card(ArrayProgram());
    std::set<uint8_t> executed;
    RecordOpcodes(card, executed);
    const auto a = card.Session({Apdu(0x01), Apdu(0x02), Apdu(0x03), Apdu(0x04), Apdu(0x10),
                                 Apdu(0x11), Apdu(0x12), Apdu(0x13), Apdu(0x14)});
    ASSERT_EQ(a.size(), 9u);
    // The 12 data bytes follow the block's header at the heap start; A(2, 1) is element
    // (2 - 1) + 2 * (1 - 0) = 3.
    EXPECT_EQ(a[0].data, (Bytes{0x00, kHeap + 1, 12, 0, 7, 0, 2, 0, 1}));
    EXPECT_EQ(a[1].data, (Bytes{0, 0, kFreeHeap}));
    EXPECT_EQ(a[2].sw, 0x6411);  // pcDeletedArray
    // S's block (4 bytes) and then "Hello" (5) in the heap; Erase frees both.
    EXPECT_EQ(a[3].data, (Bytes{5, 4, kFreeHeap, 0, 0}));
    EXPECT_EQ(a[4].sw, 0x6408);  // pcBadBounds
    EXPECT_EQ(a[5].sw, 0x6410);  // pcArrayTooBig
    EXPECT_EQ(a[6].sw, 0x640F);  // pcArrayNotDynamic
    EXPECT_EQ(a[7].sw, 0x6410);
    EXPECT_EQ(a[8].sw, 0x640E);  // pcOutOfMemory
    // Part of the opcode check (CardVm.InstructionTable).
    EXPECT_EQ(NotExecuted(executed, {Opcode::ALLOCA, Opcode::FREEA, Opcode::FREEA_S, Opcode::BOUNDA}), "");
}

}  // namespace
