// The card heaps block by block: hand-laid RAM and EEPROM heaps with free, used and filler
// blocks, filled and emptied by string stores and FREE$. The expected headers follow from the
// heap rules: the first free block that fits is taken (an EEPROM block with exactly one byte to
// spare is passed over, since that byte could not hold a header), the rest stays free behind the
// new block, a freed block merges with the free blocks behind it, a filler byte ends such a run,
// and a broken chain or a block freed twice is pcBadRamHeap or pcBadEepromHeap.
#include <gtest/gtest.h>

#include <string>

#include "AvrProgramCard.h"
#include "ProgramCard.h"

using namespace cardtest;
using pcode::Opcode;
using testsupport::CardProgram;

namespace {

// RAM: three string variables and a heap 0xA2..0xEC (its end is the file information 0xED):
// a free block of 3 at 0xA2, a used one of 2 at 0xA6 (u$ points at it), a free one of 0x43 at 0xA9.
constexpr uint8_t kS = 0x9C, kT = 0x9E, kU = 0xA0;
constexpr uint8_t kRamHeap = 0xA2;
constexpr uint8_t kRamHeaders[] = {0xA2, 0xA6, 0xA9, 0xAE};

// EEPROM, at offsets from the card's fixed data F (kFixedData): a filler byte, a free block of 6
// at F + 0x101, a used one of 2 at F + 0x109 (g$ and h$ both point at it), a filler byte at
// F + 0x10D, a free block of 16 at F + 0x10E, the end marker at F + 0x120.
constexpr uint16_t kE = 0x80, kF = 0x82, kG = 0x84, kH = 0x86;
constexpr uint16_t kEHeap = 0x100;

constexpr uint16_t kHello = 0x00;  // "Hello" (5 bytes)
constexpr uint16_t kSix = 0x05;    // "abcdef"

CardProgram HeapProgram(uint16_t f)
{
    CardProgram p;
    p.ramHeap = kRamHeap;
    p.eepromHeap = uint16_t(f + kEHeap);
    p.data[f + kHello] = {'H', 'e', 'l', 'l', 'o', 'a', 'b', 'c', 'd', 'e', 'f'};
    p.data[f + kE] = Concat({{0, 0, 0, 0}, Word(f + 0x10A), Word(f + 0x10A)});
    p.data[f + kEHeap] = {0xFF, 0x80, 0x06, 1, 2, 3, 4, 5, 6, 0x00, 0x02, 'x', 'y', 0xFF, 0x80, 0x10};
    p.data[f + kEHeap + 0x20] = {0x00, 0x00, 0xFF};
    p.ramStartup = "startup";
    p.Label("startup")
        .Op(Opcode::RDATA, {kS, 6, 0, 0, 0, 0, 0, 0xA6})
        .Op(Opcode::RDATA, {kRamHeap, 8, 0x83, 0, 0, 0, 0x02, 'u', 'v', 0x80 | 0x43})
        .Op(Opcode::RETURN);
    auto command = [&](uint8_t ins, auto body) {
        const std::string name = "c" + std::to_string(ins);
        p.commands.push_back({0x80, ins, 8, name});
        p.Label(name).Op(Opcode::ENTER, {0});
        body();
        p.Op(Opcode::EXIT);
    };
    auto text = [&](uint16_t address, uint8_t length) {
        p.Op(Opcode::PUCCB, {length}).Op(Opcode::PUCWW, {uint8_t(address >> 8), uint8_t(address)});
    };
    auto ram = [&](uint8_t variable) { p.Op(Opcode::PURSB, {variable}); };
    auto eeprom = [&](uint16_t variable) { p.Op(Opcode::PUESW, Word(f + variable)); };
    auto free = [&](uint16_t variable) { p.Op(Opcode::PUCWW, Word(variable)).Op(Opcode::FREE_S); };
    // The RAM heap commands answer the four header bytes of kRamHeaders.
    auto ramCommand = [&](uint8_t ins, auto body) {
        command(ins, [&] {
            body();
            for (uint8_t i = 0; i < 4; ++i)
                p.Op(Opcode::PURCB, {kRamHeaders[i]}).Op(Opcode::PORCB, {uint8_t(0x70 + i)});
            p.Op(Opcode::PUCCB, {4}).Op(Opcode::PORCB, {0x54});
        });
    };
    ramCommand(0x01, [&] { text(f + kHello, 4); ram(kS); p.Op(Opcode::COPY_S); });
    ramCommand(0x02, [&] { text(f + kHello, 3); ram(kT); p.Op(Opcode::COPY_S); });
    ramCommand(0x03, [&] { free(kU); });
    ramCommand(0x04, [&] { free(kT); });
    ramCommand(0x05, [&] { free(kS); });
    command(0x10, [&] { text(f + kHello, 5); eeprom(kE); p.Op(Opcode::COPY_S); });
    command(0x11, [&] { text(f + kSix, 6); eeprom(kF); p.Op(Opcode::COPY_S); });
    command(0x12, [&] { free(f + kF); });
    command(0x13, [&] { free(f + kE); });
    command(0x14, [&] { free(f + kG); });
    command(0x15, [&] { free(f + kH); });
    return p;
}

Bytes Apdu(uint8_t ins) { return {0x80, ins, 0, 0, 0}; }

template <class CardT>
uint16_t EepromWord(CardT& card, uint16_t address)
{
    return uint16_t(card.Eeprom(address) << 8 | card.Eeprom(address + 1));
}

template <class CardT>
void RamBlocksTakenSplitFreedAndMerged()
{
    CardT card(HeapProgram(CardT::kFixedData));
    const auto a = card.Session({Apdu(0x01), Apdu(0x02), Apdu(0x03), Apdu(0x04), Apdu(0x05)});
    ASSERT_EQ(a.size(), 5u);
    const Bytes expected[] = {
        // s$ = "Hell": the block of 3 is too small, the used one is passed, 0xA9 gets 4 bytes
        // and its rest (0x43 - 4 - 1) stays free at 0xAE.
        {0x83, 0x02, 0x04, 0x80 | 0x3E},
        // t$ = "Hel": the block of 3 fits exactly.
        {0x03, 0x02, 0x04, 0xBE},
        // Free u$: its block alone (the used 0xA9 follows).
        {0x03, 0x82, 0x04, 0xBE},
        // Free t$: merged with u$'s block into 3 + 1 + 2.
        {0x86, 0x82, 0x04, 0xBE},
        // Free s$: 6 + 1 + 4, then + 1 + 0x3E: one free block up to the end 0xED.
        {0x80 | (0xED - 0xA3), 0x82, 0x84, 0xBE},
    };
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].sw, 0x9000) << i;
        EXPECT_EQ(a[i].data, expected[i]) << i;
    }
}
TEST(CardHeaps, RamBlocksTakenSplitFreedAndMerged) { RamBlocksTakenSplitFreedAndMerged<Card>(); }
TEST(AvrCardHeaps, RamBlocksTakenSplitFreedAndMerged) { RamBlocksTakenSplitFreedAndMerged<AvrProgramCard>(); }

template <class CardT>
void RamChainRunningPastTheHeapEnd()
{
    auto program = HeapProgram(CardT::kFixedData);
    // A used block at 0xA2 that claims 0x4B bytes: one more than lie between it and the end.
    program.Label("broken").Op(Opcode::RDATA, {kRamHeap, 1, 0x4B}).Op(Opcode::RETURN);
    program.mainProgram = "broken";
    CardT card(program);
    EXPECT_EQ(card.Command(Apdu(0x01)).sw, 0x6404);  // pcBadRamHeap
}
TEST(CardHeaps, RamChainRunningPastTheHeapEnd) { RamChainRunningPastTheHeapEnd<Card>(); }
TEST(AvrCardHeaps, RamChainRunningPastTheHeapEnd) { RamChainRunningPastTheHeapEnd<AvrProgramCard>(); }

template <class CardT>
void EepromBlocksFillersAndMerging()
{
    constexpr uint16_t base = CardT::kFixedData;
    CardT card(HeapProgram(base));
    struct Step {
        uint8_t ins;
        uint16_t free6, used2, free16, rest;  // the headers at F + 0x101, 0x109, 0x10E, 0x115
        uint16_t e, f, g;                     // F + these offsets; 0: empty
    };
    const Step steps[] = {
        // e$ = "Hello": the block of 6 would leave one byte, so the block of 16 behind the
        // filler byte takes it; its rest (16 - 5 - 2) is free at F + 0x10E + 2 + 5.
        {0x10, 0x8006, 0x0002, 0x0005, 0x8009, 0x10F, 0, 0x10A},
        // f$ = "abcdef": an exact fit.
        {0x11, 0x0006, 0x0002, 0x0005, 0x8009, 0x10F, 0x102, 0x10A},
        // Free f$: its block stays alone (a used block follows).
        {0x12, 0x8006, 0x0002, 0x0005, 0x8009, 0x10F, 0, 0x10A},
        // Free e$: merged with its rest into 5 + 2 + 9.
        {0x13, 0x8006, 0x0002, 0x8010, 0x8009, 0, 0, 0x10A},
        // Free g$: merged with the block in front into 6 + 2 + 2; the filler byte at F + 0x10D ends
        // the run, so the block of 16 stays a block of its own.
        {0x14, 0x800A, 0x8002, 0x8010, 0x8009, 0, 0, 0},
    };
    auto at = [](uint16_t offset) { return uint16_t(offset ? base + offset : 0); };
    for (const Step& s : steps) {
        const Answer a = card.Command(Apdu(s.ins));
        EXPECT_EQ(a.sw, 0x9000) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + 0x101), s.free6) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + 0x109), s.used2) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + 0x10E), s.free16) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + 0x115), s.rest) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + kE), at(s.e)) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + kF), at(s.f)) << int(s.ins);
        EXPECT_EQ(EepromWord(card, base + kG), at(s.g)) << int(s.ins);
        EXPECT_EQ(card.Eeprom(base + 0x100), 0xFF);
        EXPECT_EQ(card.Eeprom(base + 0x10D), 0xFF);
    }
    // h$ still points at g$'s block, which is free now.
    EXPECT_EQ(card.Command(Apdu(0x15)).sw, 0x6405);  // pcBadEepromHeap
    EXPECT_EQ(EepromWord(card, base + 0x101), 0x800A);
}
TEST(CardHeaps, EepromBlocksFillersAndMerging) { EepromBlocksFillersAndMerging<Card>(); }
TEST(AvrCardHeaps, EepromBlocksFillersAndMerging) { EepromBlocksFillersAndMerging<AvrProgramCard>(); }

template <class CardT>
void EepromChainRunningPastTheEepromEnd()
{
    constexpr uint16_t block = CardT::kFixedData + 0x10E;
    CardT card(HeapProgram(CardT::kFixedData));
    // The block of 16 claims 0x3F10 bytes: it would end far beyond the 8 KB of EEPROM.
    card.SetEeprom(block, 0x3F);
    EXPECT_EQ(card.Command(Apdu(0x10)).sw, 0x6405);
    // A chain that leads to the last EEPROM byte, where no header fits.
    constexpr uint16_t size = 0x9FFF - (block + 2);
    card.SetEeprom(block, uint8_t(size >> 8));
    card.SetEeprom(block + 1, uint8_t(size));
    EXPECT_EQ(card.Command(Apdu(0x10)).sw, 0x6405);
}
TEST(CardHeaps, EepromChainRunningPastTheEepromEnd) { EepromChainRunningPastTheEepromEnd<Card>(); }
TEST(AvrCardHeaps, EepromChainRunningPastTheEepromEnd) { EepromChainRunningPastTheEepromEnd<AvrProgramCard>(); }

}  // namespace
