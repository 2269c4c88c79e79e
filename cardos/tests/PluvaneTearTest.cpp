// Image M, the Pluvane card: a card pulled in the middle of WRITE COMPONENT DATA, WRITE COMPONENT
// ATTRIBUTES or a C0 18 rename leaves the old record or the new one, never a mix; an aborted load
// sequence (C0 B8 03, or the card pulled) writes back what it wrote into earlier components.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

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
    // but the mark of the last load sequence (4 bytes at 0x4016), which stays.
    Bytes Memory() const
    {
        Bytes memory(eeprom + 0x4000, eeprom + ((eeprom[0x4012] << 8 | eeprom[0x4013]) - 0x8000));
        std::fill(memory.begin() + 0x16, memory.begin() + 0x1A, 0);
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

}  // namespace pluvane_tears
