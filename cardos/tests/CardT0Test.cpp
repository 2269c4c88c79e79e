// T=0 on image B: the terminal's own T=0 code (procedure bytes, 61xx and GET RESPONSE, 6Cxx)
// against the card operating system on the emulated SLE44C80S, the PPS that chooses T=0 or T=1,
// and a program compiled by drevlin with a T=0 ATR.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "ChipCardReader.h"
#include "CompiledCard.h"
#include "Exchanges.h"
#include "ProgramCard.h"
#include "S51Card.h"
#include "cardcomm/T0.h"
#include "testsupport/Bytes.h"

using namespace cardtest;
using testsupport::operator+;

namespace {

// T=0 only, no interface bytes, the historical bytes 14 50.
const Bytes kT0Atr = {0x3B, 0x02, 0x14, 0x50};
// A program ATR that speaks T=1 and announces an IFSC of 64 (TD1 T=1, TD2 T=1 with TA3 0x40).
const Bytes kWideT1Atr = {0x3B, 0x83, 0x81, 0x11, 0x40, 'V', 'Q', '1'};

// The T=0 exchanges of the last command: what the terminal sent and what the card answered.
std::vector<std::pair<Bytes, Bytes>> LastExchanges(ChipCardReader& reader, size_t before)
{
    return {reader.t0Exchanges.begin() + static_cast<long>(before), reader.t0Exchanges.end()};
}

TEST(CardT0, OperatingSystemCommandsThroughTheTerminalsT0)
{
    // Images B, T and P.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, ProgramAtrEeprom(kT0Atr), 0x102);
        reader.ResetCard();
        ASSERT_TRUE(reader.protocol);
        EXPECT_EQ(reader.protocol->protocolNumber, 0);
        EXPECT_TRUE(reader.ppsRequests.empty());
        const Bytes state = Bytes{0x01} + Text(VersionText(variant).c_str());

        // P3 asks for exactly what GET STATE gives: procedure byte, data, status word at once.
        size_t n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x06}), (state + Bytes{0x90, 0x00}));
        EXPECT_EQ(LastExchanges(reader, n),
                  (std::vector<std::pair<Bytes, Bytes>>{
                      {{0xC0, 0x00, 0x00, 0x00, 0x06}, Bytes{0x00} + state + Bytes{0x90, 0x00}}}));

        // P3 0 asks for up to 256 bytes: 61 06, then GET RESPONSE of 6 (the reader's Le
        // adjustment makes the status 61 06 as the answer is shorter than Le).
        n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x00}), (state + Bytes{0x61, 0x06}));
        EXPECT_EQ(LastExchanges(reader, n),
                  (std::vector<std::pair<Bytes, Bytes>>{
                      {{0xC0, 0x00, 0x00, 0x00, 0x00}, {0x61, 0x06}},
                      {{0x00, 0xC0, 0x00, 0x00, 0x06}, Bytes{0xC0} + state + Bytes{0x90, 0x00}}}));

        // Data in, data back: the procedure byte fetches the data, 61 03 announces the answer.
        n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0xC0, 0x14, 0x00, 0x00, 0x03, 'a', 'b', 'c', 0x03}),
                  (Bytes{'a', 'b', 'c', 0x90, 0x00}));
        EXPECT_EQ(LastExchanges(reader, n),
                  (std::vector<std::pair<Bytes, Bytes>>{
                      {{0xC0, 0x14, 0x00, 0x00, 0x03}, {0x14}},
                      {{'a', 'b', 'c'}, {0x61, 0x03}},
                      {{0x00, 0xC0, 0x00, 0x00, 0x03}, {0xC0, 'a', 'b', 'c', 0x90, 0x00}}}));

        // An Le below the answer: GET RESPONSE takes 2 of the 5 bytes, the card announces the
        // other 3 (61 03), and the terminal stops at its Le.
        n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0xC0, 0x14, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5, 0x02}),
                  (Bytes{1, 2, 0x90, 0x00}));
        EXPECT_EQ(reader.t0Exchanges.back(),
                  (std::pair<Bytes, Bytes>{{0x00, 0xC0, 0x00, 0x00, 0x02}, {0xC0, 1, 2, 0x61, 0x03}}));

        // The longest command: 255 data bytes fill the command buffer (header, Lc, data, Le 0);
        // 61 FF, and GET RESPONSE of 255 bytes from it.
        Bytes data(255);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(i * 7 + 3);
        n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 0xFF} + data + Bytes{0xFF}),
                  (data + Bytes{0x90, 0x00}));
        ASSERT_EQ(reader.t0Exchanges.size(), n + 3);
        EXPECT_EQ(reader.t0Exchanges[n + 1].second, (Bytes{0x61, 0xFF}));
        EXPECT_EQ(reader.t0Exchanges[n + 2].first, (Bytes{0x00, 0xC0, 0x00, 0x00, 0xFF}));

        // Data in without Le (WRITE, in TEST: in LOAD only the enciphered download), data back
        // without data in (READ), a whole 256-byte READ.
        EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x02, 0x00}), (Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, {0xC0, 0x06, 0x81, 0x80, 0x04, 0xDE, 0xAD, 0xBE, 0xEF}),
                  (Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, {0xC0, 0x08, 0x81, 0x80, 0x04}), (Bytes{0xDE, 0xAD, 0xBE, 0xEF, 0x90, 0x00}));
        const Bytes page = Send(reader, {0xC0, 0x08, 0x80, 0x00, 0x00});
        const uint8_t* eeprom = CardEepromByte(*reader.Chip(), 0x8000);
        // The card ends the 256 bytes with 90 00; the reader's Le adjustment makes that 61 00 for an
        // Le byte of 00.
        EXPECT_EQ(page, (Bytes(eeprom, eeprom + 256) + Bytes{0x61, 0x00}));
        EXPECT_EQ(reader.t0Exchanges.back().second.back(), 0x00);
        EXPECT_EQ(reader.t0Exchanges.back().second.at(257), 0x90);
        EXPECT_EQ(reader.t0Exchanges.back().second.size(), 259u);

        // No body at all (SET STATE): P3 0 is neither data nor Le.
        EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x02, 0x00}), (Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x02, 0x90, 0x00}));

        // Refusals are the status word alone.
        EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x09, 0x00}), (Bytes{0x69, 0x87}));
        EXPECT_EQ(Send(reader, {0xC0, 0xFE, 0x00, 0x00}), (Bytes{0x6D, 0x00}));
        // The checksum length is chosen by Le, which T=0 never shows the card with data: refused
        // rather than a checksum of the wrong kind.
        EXPECT_EQ(Send(reader, {0xC0, 0x0A, 0x81, 0x80, 0x02, 0x00, 0x04, 0x02}), (Bytes{0x67, 0x00}));
        EXPECT_EQ(reader.nullBytes, 0u);
    }
}

// Operating-system commands without data (the header, perhaps Le) are received into RAM under
// T=0 and under T=1 alike: the EEPROM command buffer (0x8040) keeps its bytes, and the commands
// answer as before. A command with data still passes through the buffer.
TEST(CardT0, CommandsWithoutDataLeaveTheEepromCommandBufferAlone)
{
    // Images B, T and P.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const struct {
            const char* name;
            std::map<uint32_t, uint8_t> eeprom;
            int protocol;
        } cards[] = {{"T=0", ProgramAtrEeprom(kT0Atr), 0}, {"T=1", {}, 1}};
        for (const auto& card : cards) {
            SCOPED_TRACE(card.name);
            ChipCardReader reader(variant, card.eeprom, 0x102);
            reader.ResetCard();
            ASSERT_TRUE(reader.protocol);
            EXPECT_EQ(reader.protocol->protocolNumber, card.protocol);
            auto buffer = [&] {
                return Bytes(CardEepromByte(*reader.Chip(), 0x8040), CardEepromByte(*reader.Chip(), 0x8045));
            };
            const Bytes before = buffer();
            const Bytes ok = {0x90, 0x00};
            // SET STATE TEST (the card's 2), GET STATE, the EEPROM size, a read of the system area's
            // first 4 bytes, each with its answer.
            EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x02, 0x00}), ok);
            EXPECT_EQ(Send(reader, {0xC0, 0x00, 0x00, 0x00, 0x06}),
                      Bytes{0x02} + Text(VersionText(variant).c_str()) + ok);
            const uint32_t size = ProgramEnd(variant) - 0x8020;  // 0x1F9D on image B
            EXPECT_EQ(Send(reader, {0xC0, 0x02, 0x00, 0x00, 0x04}),
                      (Bytes{0x80, 0x20, uint8_t(size >> 8), uint8_t(size)} + ok));
            const Bytes first(CardEepromByte(*reader.Chip(), 0x8020), CardEepromByte(*reader.Chip(), 0x8024));
            EXPECT_EQ(Send(reader, {0xC0, 0x08, 0x80, 0x20, 0x04}), first + ok);
            Send(reader, {0xC0, 0x0E, 0x00, 0x00, 0x00});  // APPLICATION ID
            Send(reader, {0xC0, 0x12, 0x00, 0x00});        // END ENCRYPTION
            EXPECT_EQ(buffer(), before);
            // ECHO of one byte: six bytes and Le, through the buffer. The short answer moves into
            // RAM and the buffer is erased at the command's end.
            EXPECT_EQ(Send(reader, {0xC0, 0x14, 0x00, 0x00, 0x01, 0x5A, 0x01}), (Bytes{0x5A} + ok));
            EXPECT_EQ(buffer(), before);
        }
    }
}

// The images that receive commands of class 0xC0 into RAM (C, T, P): the variant, the map and
// the entry of the system's EEPROM writer, traced by ChipCardReader::TraceEepromWrites.
const struct {
    uint8_t variant;
    const char* map;
    const char* writer;
    uint32_t codeBase;
} kRamImages[] = {{9, CARDOS_IMAGE_C_MAP, "_ee_write", 0},
                  {kImageT, CARDOS_IMAGE_T_MAP, "_t_ee_write", 0},
                  {kImageP, CARDOS_IMAGE_P_MAP, "_p_ee_write", 0x800000}};

// Images C, T and P receive WRITE EEPROM into RAM and write its data piece by piece as they come,
// under T=0 a stage buffer's worth behind the procedure byte, under T=1 each information field
// once its LRC is checked: the longest WRITE (255 bytes, in a card in TEST) lands in place, no
// EEPROM write of the system (traced at its EEPROM writer) takes more than the stage buffer's 34
// bytes or touches the command buffer and session bytes (0x8040-0x8164). The refusals write
// nothing: a range over the command buffer (6A02), a card in RUN (6985). A program ATR with an
// IFSC of 64 gets the S(IFS request) of 34 (the stage buffer) before the first command's answer,
// and the terminal's blocks shrink to it.
TEST(CardT0, WriteEepromInPiecesUnderT0AndT1)
{
    Bytes data(255);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes ok = {0x90, 0x00};
    for (const auto& image : kRamImages) {
        SCOPED_TRACE("variant " + std::to_string(image.variant));
        const struct {
            const char* name;
            std::map<uint32_t, uint8_t> eeprom;
            int protocol;
            bool wide;
        } cards[] = {{"T=0", ProgramAtrEeprom(kT0Atr, image.variant), 0, false},
                     {"T=1", {}, 1, false},
                     {"T=1, IFSC 64", ProgramAtrEeprom(kWideT1Atr, image.variant), 1, true}};
        for (const auto& card : cards) {
            SCOPED_TRACE(card.name);
            ChipCardReader reader(image.variant, card.eeprom, 0x102);
            reader.ResetCard();
            ASSERT_TRUE(reader.protocol);
            EXPECT_EQ(reader.protocol->protocolNumber, card.protocol);
            if (card.protocol == 1) {
                EXPECT_EQ(reader.protocol->IFSC, card.wide ? 64 : 32);
            }
            reader.cardBlocks.clear();
            EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x02, 0x00}), ok);  // TEST
            if (card.wide) {
                ASSERT_FALSE(reader.cardBlocks.empty());
                EXPECT_EQ(reader.cardBlocks.front(), (Bytes{0x00, 0xC1, 0x01, 0x22, 0xE2}));
                EXPECT_EQ(reader.protocol->IFSC, 34);
            }
            EXPECT_EQ(std::count(reader.cardBlocks.begin(), reader.cardBlocks.end(), Bytes{0x00, 0xC1, 0x01, 0x22, 0xE2}),
                      card.wide ? 1 : 0);
            reader.TraceEepromWrites(image.codeBase + MapSymbol(image.map, image.writer));
            const uint16_t at = static_cast<uint16_t>(ProgramEnd(image.variant) - 0x200);
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0x06, uint8_t(at >> 8), uint8_t(at), 0xFF} + data), ok);
            const uint8_t* eeprom = CardEepromByte(*reader.Chip(), at);
            EXPECT_EQ(Bytes(eeprom, eeprom + data.size()), data);
            unsigned written = 0;
            for (const auto& w : reader.eepromWrites) {
                EXPECT_LE(w.count, 34u) << std::hex << w.address;
                EXPECT_TRUE(w.address + w.count <= 0x8040 || w.address > 0x8164) << std::hex << w.address;
                written += w.count;
            }
            EXPECT_EQ(written, data.size());

            const Bytes buffer(CardEepromByte(*reader.Chip(), 0x8040), CardEepromByte(*reader.Chip(), 0x8165));
            reader.TraceEepromWrites(image.codeBase + MapSymbol(image.map, image.writer));
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0x06, 0x81, 0x00, 0x04, 1, 2, 3, 4}), (Bytes{0x6A, 0x02}));
            EXPECT_EQ(Send(reader, {0xC0, 0x0C, 0x03, 0x00}), ok);  // RUN
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0x06, uint8_t(at >> 8), uint8_t(at), 0x04, 1, 2, 3, 4}),
                      (Bytes{0x69, 0x85}));
            EXPECT_EQ(Bytes(eeprom, eeprom + data.size()), data);
            EXPECT_EQ(Bytes(CardEepromByte(*reader.Chip(), 0x8040), CardEepromByte(*reader.Chip(), 0x8165)), buffer);
            for (const auto& w : reader.eepromWrites)  // SET STATE's own bytes only
                EXPECT_TRUE(w.address + w.count <= 0x8040 || w.address > 0x8164) << std::hex << w.address;
        }
    }
}

// Images C, T and P receive an ECHO of up to 33 bytes (and Le) into RAM and answer it from there:
// no EEPROM write at all, under T=0 and T=1. From 34 bytes on it passes through the command
// buffer as before (the answer of up to 255 bytes), and a short answer leaves it erased. Images
// T and P keep that buffer in XRAM: the chip's EEPROM, compared at every call of the system's
// EEPROM writer, never changes, and its bytes 0x8040-0x8164 stay erased.
TEST(CardT0, AShortEchoIsReceivedIntoRam)
{
    const Bytes ok = {0x90, 0x00};
    for (const auto& image : kRamImages) {
        const struct {
            const char* name;
            std::map<uint32_t, uint8_t> eeprom;
        } cards[] = {{"T=0", ProgramAtrEeprom(kT0Atr, image.variant)}, {"T=1", {}}};
        for (const auto& card : cards) {
            ChipCardReader reader(image.variant, card.eeprom, 0x102);
            reader.ResetCard();
            for (const size_t n : {1, 33, 34, 200}) {
                SCOPED_TRACE(testing::Message() << "variant " << int(image.variant) << ", " << card.name << ", "
                                                << n << " bytes");
                Bytes data(n);
                for (size_t i = 0; i < n; ++i)
                    data[i] = static_cast<uint8_t>(0xA0 + i);
                reader.WatchEeprom(image.codeBase + MapSymbol(image.map, image.writer), EepromLast(image.variant));
                EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, uint8_t(n)} + data + Bytes{uint8_t(n)}), data + ok);
                if (n <= 33)
                    EXPECT_TRUE(reader.eepromWrites.empty());
                else
                    EXPECT_FALSE(reader.eepromWrites.empty());
                const Bytes buffer = CardBufferBytes(*reader.Chip());
                EXPECT_EQ(buffer == Bytes(buffer.size(), 0xFF), n <= 34);
                if (IsSorvik(image.variant)) {
                    EXPECT_EQ(reader.eepromChanges.size(), 0u);
                    EXPECT_EQ(Bytes(CardEepromByte(*reader.Chip(), 0x8040), CardEepromByte(*reader.Chip(), 0x8165)),
                              Bytes(0x125, 0xFF));
                }
            }
        }
    }
}

// A 200-byte ECHO leaves its answer in the command buffer, where a resend may fetch it. A program
// command that follows ends that, and the buffer is erased before the program runs: the card
// loses its power at the second write of the system's EEPROM writer during that command; the
// first lands in the buffer, and the program's own EEPROM variable is still unchanged.
TEST(CardT0, AProgramCommandErasesALongAnswerBeforeItRuns)
{
    for (const auto& image : kRamImages) {
        SCOPED_TRACE("variant " + std::to_string(image.variant));
        testsupport::TempFolder folder("card-t0-bump");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Eeprom Count As Byte\nCommand &H80 &H04 Bump()\n    Count = Count + 1\nEnd Command\n",
                                      ModelOption(image.variant) + " -OD", output))
            << output;
        ChipCardReader reader(image.variant, EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string())),
                              0x102);
        reader.ResetCard();
        Bytes data(200);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<uint8_t>(0x30 + i);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 200} + data + Bytes{200}), (data + Bytes{0x90, 0x00}));
        auto eeprom = [&](uint32_t from, uint32_t to) {
            return Bytes(CardEepromByte(*reader.Chip(), uint16_t(from)), CardEepromByte(*reader.Chip(), uint16_t(to)));
        };
        const Bytes buffer = CardBufferBytes(*reader.Chip());
        EXPECT_NE(buffer, Bytes(buffer.size(), 0xFF));
        const uint32_t end = ProgramEnd(image.variant);
        const Bytes program = eeprom(0x8165, end);
        reader.TraceEepromWrites(image.codeBase + MapSymbol(image.map, image.writer));
        reader.cutAtWrite = 1;
        EXPECT_THROW(Send(reader, {0x80, 0x04, 0x00, 0x00}), CommsException);
        ASSERT_EQ(reader.eepromWrites.size(), 1u);
        EXPECT_GE(reader.eepromWrites.front().address, 0x8040u);
        EXPECT_LE(reader.eepromWrites.front().address, 0x8164u);
        EXPECT_EQ(eeprom(0x8165, end), program);
    }
}

// GET RESPONSE asks for more than waits (6C with what waits), takes the rest in pieces, and
// fetches the status word alone once nothing is left; raw headers on the line.
TEST(CardT0, GetResponseInPieces)
{
    // Images B, T and P.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, ProgramAtrEeprom(kT0Atr), 0);
        reader.ResetCard();
        uint8_t answer[300];
        uint16_t length = sizeof answer;
        auto raw = [&](const Bytes& bytes) {
            length = sizeof answer;
            reader.ExchangeRaw(bytes.data(), static_cast<uint16_t>(bytes.size()), answer, length, 0, 0);
            return Bytes(answer, answer + length);
        };
        EXPECT_EQ(raw({0xC0, 0x14, 0x00, 0x00, 0x05}), (Bytes{0x14}));
        EXPECT_EQ(raw({1, 2, 3, 4, 5}), (Bytes{0x61, 0x05}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x06}), (Bytes{0x6C, 0x05}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x00}), (Bytes{0x6C, 0x05}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x02}), (Bytes{0xC0, 1, 2, 0x61, 0x03}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x03}), (Bytes{0xC0, 3, 4, 5, 0x90, 0x00}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x01}), (Bytes{0x90, 0x00}));
        // GET RESPONSE always concerns the last command; after one without data it gives its status
        // word again (no program here: classes 0x00 and 0x80 are unknown).
        EXPECT_EQ(raw({0xC0, 0x0C, 0x02, 0x00, 0x00}), (Bytes{0x90, 0x00}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x02}), (Bytes{0x90, 0x00}));
        EXPECT_EQ(raw({0xC0, 0x00, 0x00, 0x00, 0x00}), (Bytes{0x61, 0x06}));
        EXPECT_EQ(raw({0x80, 0x10, 0x00, 0x00, 0x00}), (Bytes{0x6E, 0x00}));
        EXPECT_EQ(raw({0x00, 0xC0, 0x00, 0x00, 0x06}), (Bytes{0x6E, 0x00}));
    }
}

// The PPS chooses among the protocols the ATR offers; a refused rate keeps the protocol asked
// for. The card then speaks what the terminal expects.
TEST(CardT0, PpsChoosesTheProtocol)
{
    // Images B, T and P.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const Bytes t0Only = {0x3B, 0x10, 0x13};                    // TA1 0x13, T=0 (no TD1)
        const Bytes t0ThenT1 = {0x3B, 0x90, 0x13, 0x80, 0x01};       // TD1 T=0, TD2 T=1
        struct Case {
            const char* what;
            Bytes atr;
            uint16_t capabilities;
            Bytes request;  // empty: no PPS
            int protocol;
            int baudRate;
        };
        const Case cases[] = {
            {"T=0 at the card's rate", t0Only, 0x08, {0xFF, 0x10, 0x13, 0xFC}, 0, 38400},
            {"T=0, another rate refused", t0Only, 0x04, {0xFF, 0x10, 0x12, 0xFD}, 0, 9600},
            {"T=0 without a rate to propose", t0Only, 0x00, {}, 0, 9600},
            {"T=1 offered, at the card's rate", t0ThenT1, 0x08, {0xFF, 0x11, 0x13, 0xFD}, 1, 38400},
            {"T=1 offered, another rate refused", t0ThenT1, 0x04, {0xFF, 0x11, 0x12, 0xFC}, 1, 9600},
            {"T=1 offered, no rate", t0ThenT1, 0x00, {0xFF, 0x01, 0xFE}, 1, 9600},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            ChipCardReader reader(variant, ProgramAtrEeprom(c.atr), c.capabilities);
            reader.ResetCard();
            ASSERT_TRUE(reader.protocol);
            if (c.request.empty())
                EXPECT_TRUE(reader.ppsRequests.empty());
            else
                EXPECT_EQ(reader.ppsRequests, (std::vector<Bytes>{c.request}));
            EXPECT_EQ(reader.protocol->protocolNumber, c.protocol);
            EXPECT_EQ(reader.protocol->baudRate, c.baudRate);
            EXPECT_EQ(Send(reader, {0xC0, 0x14, 0x00, 0x00, 0x02, 'o', 'k', 0x02}),
                      (Bytes{'o', 'k', 0x90, 0x00}));
            EXPECT_EQ(reader.t0Exchanges.empty(), c.protocol == 1);
        }
    }
}

// A card program compiled by drevlin that declares a T=0 ATR: its commands take their
// parameters behind the procedure byte and give them back through GET RESPONSE; WTX sends the
// null procedure byte, which the reader skips.
TEST(CardT0, CompiledProgramWithAT0Atr)
{
    // Images B, T and P.
    for (const uint8_t variant : {uint8_t(3), kImageT, kImageP}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        testsupport::TempFolder folder("card-t0");
        std::string output;
        ASSERT_TRUE(CompileCardSource(folder,
                                      "Declare Binary ATR = &H3B, &H02, &H14, &H50\n"
                                      "\n"
                                      "Command &H80 &H10 AddUp(a As Integer, b As Integer)\n"
                                      "    a = a + b\n"
                                      "End Command\n"
                                      "\n"
                                      "Command &H80 &H12 Slow(x As Byte)\n"
                                      "    WTX 2\n"
                                      "    x = x * 3\n"
                                      "End Command\n",
                                      ModelOption(variant) + " -OD", output))
            << output;
        const auto eeprom = EepromOf(machine::DebugFile::Read((folder.path / "prog.DBG").string()));

        ChipCardReader reader(variant, eeprom, 0x102);
        reader.ResetCard();
        ASSERT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), kT0Atr);
        ASSERT_EQ(reader.protocol->protocolNumber, 0);

        // 0x0102 + 0x0304 = 0x0406.
        size_t n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04, 0x04}),
                  (Bytes{0x04, 0x06, 0x03, 0x04, 0x90, 0x00}));
        EXPECT_EQ(LastExchanges(reader, n),
                  (std::vector<std::pair<Bytes, Bytes>>{
                      {{0x80, 0x10, 0x00, 0x00, 0x04}, {0x10}},
                      {{0x01, 0x02, 0x03, 0x04}, {0x61, 0x04}},
                      {{0x00, 0xC0, 0x00, 0x00, 0x04}, {0xC0, 0x04, 0x06, 0x03, 0x04, 0x90, 0x00}}}));
        EXPECT_EQ(reader.nullBytes, 0u);

        // 7 * 3 = 21, after one null byte.
        n = reader.t0Exchanges.size();
        EXPECT_EQ(Send(reader, {0x80, 0x12, 0x00, 0x00, 0x01, 0x07, 0x01}), (Bytes{21, 0x90, 0x00}));
        EXPECT_EQ(reader.nullBytes, 1u);
        EXPECT_EQ(reader.t0Exchanges.at(n + 1),
                  (std::pair<Bytes, Bytes>{{0x07}, {0x60, 0x61, 0x01}}));

        // A P-code error is the status word alone.
        EXPECT_EQ(Send(reader, {0x80, 0x10, 0x00, 0x00, 0x04, 0x7F, 0xFF, 0x00, 0x01, 0x04}),
                  (Bytes{0x64, 0x0A}));
    }
}

}  // namespace
