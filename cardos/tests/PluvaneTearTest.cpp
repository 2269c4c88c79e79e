// Image M, the Pluvane card: a card pulled in the middle of WRITE COMPONENT DATA, WRITE COMPONENT
// ATTRIBUTES or a C0 18 rename leaves the old record or the new one, never a mix; an aborted load
// sequence (C0 B8 03, or the card pulled) writes back what it wrote into earlier components and
// links back the earlier components it erased; a card pulled at any write of a load sequence keeps
// the state before it or the state after it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "Exchanges.h"
#include "S51Card.h"
#include "cardsim/SelvandorMachine.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using testsupport::operator+;

namespace pluvane_tears {

const std::string kMcf = std::string(VQ_BINARY_DIR) + "/bin/Pluvan/VQ61.MCF";
const std::string kMap = std::string(VQ_BINARY_DIR) + "/cardos/os8051/m/image_m.map";
const Bytes ok = {0x90, 0x00};

Bytes Repeat(const Bytes& bytes, int times)
{
    Bytes all;
    for (int i = 0; i < times; ++i)
        all = all + bytes;
    return all;
}

// A fresh card with the rules Always (2002) and Never (2003), the rule R (2004), an Or of eight
// times Always, and the file F (1005), open, with a data block of 4 bytes.
struct Card {
    Card()
    {
        auto machine = cardsim::CreateSelvandorMachine(kMcf);
        eeprom = machine->memory;
        reader = std::make_unique<ChipCardReader>(std::move(machine), 0);
        reader->ResetCard();
        EXPECT_EQ(Send(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x01, 0x02}),
                  (Bytes{0x20, 0x02, 0x90, 0x00}));
        EXPECT_EQ(Send(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x05, 0x00, 0x03, 0x00, 0x00, 0x02, 0x02}),
                  (Bytes{0x20, 0x03, 0x90, 0x00}));
        EXPECT_EQ(Send(Bytes{0xC0, 0xA2, 0x20, 0x00, 0x16, 0x01, 'R', 0x03, 0x00, 0x00, 0x04} +
                       Repeat({0x20, 0x02}, 8) + Bytes{0x02}),
                  (Bytes{0x20, 0x04, 0x90, 0x00}));
        EXPECT_EQ(Send(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'F', 0x05, 0, 0, 0, 0, 4, 0x02}),
                  (Bytes{0x10, 0x05, 0x90, 0x00}));
    }
    Bytes Send(const Bytes& command) { return cardtest::Send(*reader, command); }
    // The words of the applications' memory that say where the heap ends and what was copied:
    // the free pointer, the next number, the list of copies.
    Bytes Heap() const { return Bytes(eeprom + 0x4012, eeprom + 0x4016) + Bytes(eeprom + 0x402C, eeprom + 0x402E); }
    // The applications' memory up to the free pointer (the card's address in the word at 0x4012),
    // but the mark of the last load sequence (4 bytes at 0x4016), which stays, and the position
    // of the last open file (0x401C), which means nothing once it is closed.
    Bytes Memory() const
    {
        Bytes memory(eeprom + 0x4000, eeprom + ((eeprom[0x4012] << 8 | eeprom[0x4013]) - 0x8000));
        for (const size_t i : {0x16, 0x17, 0x18, 0x19, 0x1C, 0x1D})
            if (i < memory.size())
                memory[i] = 0;
        return memory;
    }

    const uint8_t* eeprom = nullptr;
    std::unique_ptr<ChipCardReader> reader;
};

const Bytes writeData = Bytes{0xC0, 0xAA, 0x20, 0x04, 0x08} + Repeat({0x20, 0x03}, 4);
const Bytes readData = {0xC0, 0xAC, 0x20, 0x04, 0x20};
const Bytes oldData = Repeat({0x20, 0x02}, 8) + Bytes{0x61, 0x10};
const Bytes newData = Repeat({0x20, 0x03}, 4) + Bytes{0x61, 0x08};
const Bytes writeLock = {0xC0, 0xA6, 0x10, 0x05, 0x02, 0x20, 0x02};
const Bytes readAttributes = {0xC0, 0xA8, 0x10, 0x05, 0x00};
const Bytes oldAttributes = {0x00, 0x00, 0x00, 0x00, 0x04, 0x61, 0x05};
const Bytes newAttributes = {0x20, 0x02, 0x00, 0x00, 0x04, 0x61, 0x05};

// The power cut at each EEPROM write of the command in turn: after the reset the component has
// its old data and length or the new ones, the copy is gone and the heap ends where it did.
TEST(PluvaneTears, ARewriteCutOffAtEachEepromWriteLeavesTheOldRecordOrTheNew)
{
    const uint32_t writer = MapSymbol(kMap, "_t_ee_write");
    const struct {
        const char* name;
        Bytes command, answer, read, before, after;
    } cases[] = {
        {"WRITE COMPONENT DATA", writeData, ok, readData, oldData, newData},
        {"WRITE COMPONENT ATTRIBUTES", writeLock, ok, readAttributes, oldAttributes, newAttributes},
        {"RenameFile", {0xC0, 0x18, 0x87, 0x00, 0x03, 0x01, 'F', 'E', 0x01}, {0x00, 0x90, 0x00},
         {0xC0, 0xB0, 0x10, 0x05, 0x00}, {'F', 0x61, 0x01}, {'E', 0x61, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        size_t cuts = 0;
        for (size_t n = 0; n < 100; ++n) {
            SCOPED_TRACE("cut at write " + std::to_string(n));
            Card card;
            const Bytes heap = card.Heap();
            card.reader->TraceEepromWrites(writer);
            card.reader->cutAtWrite = n;
            bool done = false;
            try {
                EXPECT_EQ(card.Send(c.command), c.answer);
                done = true;
            } catch (const CommsException&) {
                ++cuts;
            }
            card.reader->cutAtWrite = SIZE_MAX;
            card.reader->ResetCard();
            const Bytes read = card.Send(c.read);
            if (done) {
                EXPECT_EQ(read, c.after);
                EXPECT_GT(cuts, 2u) << "the command was never cut off";
                break;
            }
            EXPECT_TRUE(read == c.before || read == c.after) << testsupport::ToHex(read);
            EXPECT_EQ(card.Heap(), heap) << "the copy stayed, or the heap grew";
            // The card goes on: a creation, and the command itself when it was not made.
            EXPECT_EQ(card.Send(Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02}),
                      (Bytes{0x40, 0x06, 0x90, 0x00}));
            if (read == c.before) {
                EXPECT_EQ(card.Send(c.command), c.answer);
            }
            EXPECT_EQ(card.Send(c.read), c.after);
        }
    }
}

// A load sequence cut off after each of its steps, by C0 B8 03 or by a reset (the card pulled):
// the earlier file has its old lock, the earlier rule its old operands (written twice, the first
// copy counts), the earlier privilege is no longer granted, what the sequence created is gone:
// the applications' memory up to the free pointer is byte for byte what it was. A sequence that
// ends keeps everything and drops its copies.
TEST(PluvaneTears, AnAbortedSequenceWritesBackTheRecordsItRewrote)
{
    const Bytes steps[] = {
        writeLock,
        writeData,
        Bytes{0xC0, 0xAA, 0x20, 0x04, 0x04, 0x20, 0x03, 0x20, 0x02},
        Bytes{0xC0, 0xB2, 0x30, 0x06, 0x01, 'F'},  // GRANT PRIVILEGE P to F
        Bytes{0xC0, 0xA2, 0x40, 0x00, 0x06, 0x01, 'G', 0x03, 0x00, 0x00, 0x02, 0x02},
        Bytes{0xC0, 0xA6, 0x40, 0x07, 0x02, 0x20, 0x03},
    };
    const size_t createG = 4;
    const Bytes createdG = {0x40, 0x07, 0x90, 0x00};
    const Bytes start = {0xC0, 0xB8, 0x01, 0x00}, end = {0xC0, 0xB8, 0x02, 0x00}, abort = {0xC0, 0xB8, 0x03, 0x00};
    const Bytes findG = {0xC0, 0xAE, 0x40, 0x00, 0x01, 'G', 0x02};
    const Bytes privilege = {0xC0, 0xA2, 0x30, 0x00, 0x05, 0x01, 'P', 0x02, 0x00, 0x00, 0x02};
    for (size_t taken = 0; taken <= std::size(steps); ++taken)
        for (const bool pulled : {false, true}) {
            SCOPED_TRACE(std::to_string(taken) + (pulled ? " steps, then pulled" : " steps, then aborted"));
            Card card;
            ASSERT_EQ(card.Send(privilege), (Bytes{0x30, 0x06, 0x90, 0x00}));
            const Bytes heap = card.Heap();
            const Bytes before = card.Memory();
            ASSERT_EQ(card.Send(start), ok);
            for (size_t i = 0; i < taken; ++i)
                ASSERT_EQ(card.Send(steps[i]), (i == createG ? createdG : ok)) << i;
            if (pulled)
                card.reader->ResetCard();
            else
                ASSERT_EQ(card.Send(abort), ok);
            EXPECT_EQ(card.Send(readAttributes), oldAttributes);
            EXPECT_EQ(card.Send(readData), oldData);
            EXPECT_EQ(card.Send(findG), (Bytes{0x69, 0xC1}));
            EXPECT_EQ(card.Heap(), heap);
            EXPECT_EQ(card.Memory(), before);
        }
    Card card;
    ASSERT_EQ(card.Send(privilege), (Bytes{0x30, 0x06, 0x90, 0x00}));
    ASSERT_EQ(card.Send(start), ok);
    for (size_t i = 0; i < std::size(steps); ++i)
        ASSERT_EQ(card.Send(steps[i]), (i == createG ? createdG : ok)) << i;
    ASSERT_EQ(card.Send(end), ok);
    card.reader->ResetCard();
    EXPECT_EQ(card.Send(readAttributes), newAttributes);
    EXPECT_EQ(card.Send(readData), (Bytes{0x20, 0x03, 0x20, 0x02, 0x61, 0x04}));
    EXPECT_EQ(card.Send(Bytes{0xC0, 0xA8, 0x40, 0x07, 0x00}), (Bytes{0x20, 0x03, 0x02, 0x61, 0x03}));
    EXPECT_EQ(Bytes(card.eeprom + 0x402C, card.eeprom + 0x402E), (Bytes{0xFF, 0xFF})) << "a copy stayed";
}

// Where two images of the applications' memory first differ, for the failure message.
std::string Difference(const Bytes& a, const Bytes& b)
{
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i])
            return "first difference at the chip's 0x" + testsupport::ToHex(Bytes{uint8_t((0x4000 + i) >> 8), uint8_t(i)}) +
                   ": " + testsupport::ToHex(Bytes{a[i]}) + " against " + testsupport::ToHex(Bytes{b[i]});
    return "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
}

// Of a card with the rules, F holding four bytes, the directory D (1006) and the file H (1007,
// block length 4) holding ten bytes in three data blocks.
const Bytes createD = {0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, 'D', 0x03, 0x00, 0x00, 0x80, 0x02};
const Bytes createH = {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'H', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
const Bytes contentsH = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
const Bytes fileOk = {0x00, 0x90, 0x00};
Bytes OpenFile(char name) { return {0xC0, 0x18, 0x89, 0x28, 0x03, 0x00, 0x00, uint8_t(name), 0x03}; }
Bytes FileCommand(uint8_t operation, char name) { return {0xC0, 0x18, operation, 0x00, 0x01, uint8_t(name), 0x01}; }
Bytes Find(char name) { return {0xC0, 0xAE, 0x10, 0x00, 0x01, uint8_t(name), 0x02}; }
const Bytes closeFile = {0xC0, 0x18, 0x8A, 0x01, 0x01};
const Bytes startSequence = {0xC0, 0xB8, 0x01, 0x00}, endSequence = {0xC0, 0xB8, 0x02, 0x00};
const Bytes abortSequence = {0xC0, 0xB8, 0x03, 0x00};

void AddDirectoryAndH(Card& card)
{
    ASSERT_EQ(card.Send(OpenFile('F')), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    ASSERT_EQ(card.Send(Bytes{0xC0, 0x18, 0x93, 0x01, 0x04, 0x11, 0x22, 0x33, 0x44, 0x01}), fileOk);
    ASSERT_EQ(card.Send(closeFile), fileOk);
    ASSERT_EQ(card.Send(createD), (Bytes{0x10, 0x06, 0x90, 0x00}));
    ASSERT_EQ(card.Send(createH), (Bytes{0x10, 0x07, 0x90, 0x00}));
    ASSERT_EQ(card.Send(OpenFile('H')), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
    ASSERT_EQ(card.Send(Bytes{0xC0, 0x18, 0x93, 0x01, 0x0A} + contentsH + Bytes{0x01}), fileOk);
    ASSERT_EQ(card.Send(closeFile), fileOk);
}

// The steps of a load sequence over the earlier components: a write into F (which keeps a copy of
// it), F erased, D removed, a new file N created (1008) and H erased, N erased again.
struct Step {
    Bytes command, answer;
};
const Step sequenceSteps[] = {
    {OpenFile('F'), {0x00, 0x00, 0x01, 0x90, 0x00}},
    {{0xC0, 0x18, 0x93, 0x01, 0x02, 0xAB, 0xCD, 0x01}, fileOk},
    {closeFile, fileOk},
    {FileCommand(0x86, 'F'), fileOk},
    {FileCommand(0x81, 'D'), fileOk},
    {{0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'N', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02}, {0x10, 0x08, 0x90, 0x00}},
    {FileCommand(0x86, 'H'), fileOk},
    {FileCommand(0x86, 'N'), fileOk},
};

// The list of erased records (the chip's 0x3FC0, 16 places): free after every sequence.
Bytes ErasedList(const Card& card) { return Bytes(card.eeprom + 0x3FC0, card.eeprom + 0x3FE0); }

// The length words of the blocks of the common heap up to the free pointer, bit 15 set for a
// free one.
std::vector<unsigned> HeapBlocks(const Card& card)
{
    std::vector<unsigned> words;
    const unsigned end = ((card.eeprom[0x4012] << 8) | card.eeprom[0x4013]) - 0x8000;
    for (unsigned at = 0x4030; at < end;) {
        const unsigned word = (card.eeprom[at] << 8) | card.eeprom[at + 1];
        words.push_back(word);
        at += 2 + (word & 0x7FFF);
    }
    return words;
}

// Cut off after each step, by C0 B8 03 or by the card pulled: F holds its old bytes, F, D and H
// are there again in the order of their numbers, N is gone, and the memory is what it was.
TEST(PluvaneTears, AnAbortedSequenceLinksBackTheComponentsItErased)
{
    for (size_t taken = 0; taken <= std::size(sequenceSteps); ++taken)
        for (const bool pulled : {false, true}) {
            SCOPED_TRACE(std::to_string(taken) + (pulled ? " steps, then pulled" : " steps, then aborted"));
            Card card;
            AddDirectoryAndH(card);
            card.reader->ResetCard();
            const Bytes heap = card.Heap();
            const Bytes before = card.Memory();
            const Bytes list = ErasedList(card);
            ASSERT_EQ(card.Send(startSequence), ok);
            for (size_t i = 0; i < taken; ++i)
                ASSERT_EQ(card.Send(sequenceSteps[i].command), sequenceSteps[i].answer) << i;
            if (pulled)
                card.reader->ResetCard();
            else
                ASSERT_EQ(card.Send(abortSequence), ok);
            EXPECT_EQ(card.Send(Find('F')), (Bytes{0x10, 0x05, 0x90, 0x00}));
            EXPECT_EQ(card.Send(Find('D')), (Bytes{0x10, 0x06, 0x90, 0x00}));
            EXPECT_EQ(card.Send(Find('H')), (Bytes{0x10, 0x07, 0x90, 0x00}));
            EXPECT_EQ(card.Send(Find('N')), (Bytes{0x69, 0xC1}));
            EXPECT_EQ(card.Heap(), heap);
            EXPECT_EQ(card.Memory(), before) << Difference(card.Memory(), before);
            EXPECT_EQ(ErasedList(card), list);
            // H reads back whole, over its three blocks (the file-error byte and ten bytes: 61 0B).
            ASSERT_EQ(card.Send(OpenFile('H')), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
            EXPECT_EQ(card.Send(Bytes{0xC0, 0x18, 0x97, 0x01, 0x0A}), (Bytes{0x00} + contentsH + Bytes{0x61, 0x0B}));
        }
}

// A sequence that ends frees what it erased: of the blocks only the three rules stay in use (the
// copy of F, the records and data blocks of F, D, H and N are free), and a later load sequence
// erasing nothing finds nothing listed.
TEST(PluvaneTears, AnEndedSequenceFreesTheComponentsItErased)
{
    Card card;
    AddDirectoryAndH(card);
    ASSERT_EQ(card.Send(startSequence), ok);
    for (const auto& step : sequenceSteps)
        ASSERT_EQ(card.Send(step.command), step.answer);
    ASSERT_EQ(card.Send(endSequence), ok);
    card.reader->ResetCard();
    for (const char name : {'F', 'D', 'H', 'N'})
        EXPECT_EQ(card.Send(Find(name)), (Bytes{0x69, 0xC1})) << name;
    size_t used = 0;
    for (const unsigned word : HeapBlocks(card))
        used += (word & 0x8000) ? 0 : 1;
    EXPECT_EQ(used, 3u);
    EXPECT_EQ(Bytes(card.eeprom + 0x402C, card.eeprom + 0x402E), (Bytes{0xFF, 0xFF})) << "a copy stayed";
    EXPECT_EQ(card.eeprom[0x4011], 0xFF) << "the sequence did not end";
    ASSERT_EQ(card.Send(startSequence), ok);
    ASSERT_EQ(card.Send(abortSequence), ok);
    EXPECT_EQ(card.Send(Find('H')), (Bytes{0x69, 0xC1}));
}

// More erased components of earlier loads than the list holds: the 17th erase is refused with
// feOutOfMemory (32) before anything is written, and the abort brings back all 16.
TEST(PluvaneTears, AFullListOfErasedComponentsRefusesTheErase)
{
    Card card;
    for (int i = 0; i < 17; ++i) {
        const uint8_t name = uint8_t('g' + i);
        ASSERT_EQ(card.Send(Bytes{0xC0, 0xA2, 0x10, 0x00, 0x06, 0x01, name, 0x03, 0x00, 0x00, 0x80, 0x02}),
                  (Bytes{0x10, uint8_t(0x06 + i), 0x90, 0x00}));
    }
    ASSERT_EQ(card.Send(startSequence), ok);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(card.Send(FileCommand(0x81, char('g' + i))), fileOk) << i;
    const Bytes memory = card.Memory();
    const Bytes list = ErasedList(card);
    EXPECT_EQ(card.Send(FileCommand(0x81, 'w')), (Bytes{0x20, 0x90, 0x00}));
    EXPECT_EQ(card.Memory(), memory);
    EXPECT_EQ(ErasedList(card), list);
    ASSERT_EQ(card.Send(abortSequence), ok);
    for (int i = 0; i < 17; ++i)
        EXPECT_EQ(card.Send(Find(char('g' + i))), (Bytes{0x10, uint8_t(0x06 + i), 0x90, 0x00})) << i;
}

// Sends the commands with the power cut at EEPROM write n (the writer at that address): true
// when the cut came, which ends the commands.
bool SentUntilCut(Card& card, uint32_t writer, size_t n, const std::vector<Bytes>& commands)
{
    card.reader->TraceEepromWrites(writer);
    card.reader->cutAtWrite = n;
    bool cut = false;
    for (const auto& command : commands) {
        try {
            card.Send(command);
        } catch (const CommsException&) {
            cut = true;
            break;
        }
    }
    card.reader->cutAtWrite = SIZE_MAX;
    return cut;
}

// The power cut at each EEPROM write from the start of the sequence to its end, the creation of N
// among them: after the reset the memory is the one before the sequence or the one after it, and
// nothing stays listed.
TEST(PluvaneTears, ASequenceCutOffAtEachEepromWriteLeavesTheStateBeforeOrAfter)
{
    const uint32_t writer = MapSymbol(kMap, "_t_ee_write");
    std::vector<Bytes> commands = {startSequence};
    for (const auto& step : sequenceSteps)
        commands.push_back(step.command);
    commands.push_back(endSequence);
    Bytes after;
    {
        Card card;
        AddDirectoryAndH(card);
        for (const auto& command : commands)
            ASSERT_NE(card.Send(command), Bytes{});
        card.reader->ResetCard();
        after = card.Memory();
    }
    size_t olds = 0, news = 0;
    for (size_t n = 0;; ++n) {
        SCOPED_TRACE("cut at write " + std::to_string(n));
        Card card;
        AddDirectoryAndH(card);
        card.reader->ResetCard();
        const Bytes before = card.Memory();
        const Bytes list = ErasedList(card);
        if (!SentUntilCut(card, writer, n, commands)) {
            EXPECT_GT(olds, 10u);
            EXPECT_GT(news, 0u) << "no cut fell into the end of the sequence";
            break;
        }
        card.reader->ResetCard();
        const Bytes memory = card.Memory();
        if (memory == before) {
            ++olds;
            EXPECT_EQ(card.Send(Find('H')), (Bytes{0x10, 0x07, 0x90, 0x00}));
        } else {
            ++news;
            EXPECT_EQ(memory, after) << Difference(memory, after);
            EXPECT_EQ(card.Send(Find('H')), (Bytes{0x69, 0xC1}));
        }
        EXPECT_EQ(ErasedList(card), list);
        EXPECT_EQ(Bytes(card.eeprom + 0x402C, card.eeprom + 0x402E), (Bytes{0xFF, 0xFF})) << "a copy stayed";
    }
}

// The used blocks of the common heap: the address and length word of each.
std::vector<std::pair<unsigned, unsigned>> UsedBlocks(const Card& card)
{
    std::vector<std::pair<unsigned, unsigned>> used;
    unsigned at = 0x4030;
    for (const unsigned word : HeapBlocks(card)) {
        if (!(word & 0x8000))
            used.emplace_back(at, word);
        at += 2 + (word & 0x7FFF);
    }
    return used;
}

// A creation outside a load sequence (the file N with a data block of 4 bytes), the power cut at
// each of its EEPROM writes, its blocks placed at the free pointer or in the blocks that an erased
// file E left between F and the file K: after the reset N is there whole, or it is not and the
// heap holds the blocks in use that it held before (at the free pointer, the memory is the same
// byte for byte), with the end mark at the free pointer. Either way the card goes on: N is
// created (again) with the number that the uncut creation gives it.
TEST(PluvaneTears, ACreationCutOffAtEachEepromWriteLosesNoBlock)
{
    const uint32_t writer = MapSymbol(kMap, "_t_ee_write");
    const Bytes createN = {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'N', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
    const Bytes createE = {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'E', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
    const Bytes createK = {0xC0, 0xA2, 0x10, 0x00, 0x08, 0x01, 'K', 0x05, 0x00, 0x00, 0x00, 0x00, 0x04, 0x02};
    for (const bool freed : {false, true}) {
        const Bytes idN = freed ? Bytes{0x10, 0x08} : Bytes{0x10, 0x06};
        size_t found = 0, gone = 0;
        for (size_t n = 0;; ++n) {
            SCOPED_TRACE(std::string(freed ? "in freed blocks" : "at the free pointer") + ", cut at write " +
                         std::to_string(n));
            Card card;
            if (freed) {
                ASSERT_EQ(card.Send(createE), (Bytes{0x10, 0x06, 0x90, 0x00}));
                ASSERT_EQ(card.Send(createK), (Bytes{0x10, 0x07, 0x90, 0x00}));
                ASSERT_EQ(card.Send(FileCommand(0x86, 'E')), fileOk);
            }
            card.reader->ResetCard();
            const Bytes before = card.Memory();
            const auto usedBefore = UsedBlocks(card);
            if (!SentUntilCut(card, writer, n, {createN})) {
                EXPECT_GT(gone, 3u);
                EXPECT_GT(found, 0u);
                break;
            }
            card.reader->ResetCard();
            const unsigned freePointer = ((card.eeprom[0x4012] << 8) | card.eeprom[0x4013]) - 0x8000;
            EXPECT_EQ(card.eeprom[freePointer], 0xFF) << "no end mark";
            EXPECT_EQ(Bytes(card.eeprom + 0x3FE2, card.eeprom + 0x3FE4), (Bytes{0xFF, 0xFF})) << "still creating";
            const Bytes answer = card.Send(Find('N'));
            if (answer == idN + ok) {
                ++found;
                EXPECT_EQ(UsedBlocks(card).size(), usedBefore.size() + 2);
            } else {
                ++gone;
                EXPECT_EQ(answer, (Bytes{0x69, 0xC1}));
                EXPECT_EQ(UsedBlocks(card), usedBefore);
                if (!freed) {
                    EXPECT_EQ(card.Memory(), before) << Difference(card.Memory(), before);
                }
                EXPECT_EQ(card.Send(createN), idN + ok);
            }
            ASSERT_EQ(card.Send(OpenFile('N')), (Bytes{0x00, 0x00, 0x01, 0x90, 0x00}));
            EXPECT_EQ(card.Send(Bytes{0xC0, 0x18, 0x93, 0x01, 0x04, 1, 2, 3, 4, 0x01}), fileOk);
        }
    }
}

}  // namespace pluvane_tears
