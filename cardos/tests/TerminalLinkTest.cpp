// The terminal's own card-reader code talking to the card operating system on the emulated
// SLE44 chips (image B on minor version 3, image A on 1, 2 and 31): reset and ATR evaluation,
// protocol and parameter selection, and T=1 commands with chaining, all through the same code
// paths that a real reader takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ChipCardReader.h"
#include "ImageBChip.h"
#include "S51Card.h"
#include "cardcomm/Atr.h"
#include "errors/Errors.h"
#include "cardcomm/T1.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

using namespace cardos;
using namespace cardsim;
using namespace cardtest;
using cardcomm::AtrHistoricalBytes;
using cardcomm::CardReader;

namespace {

// An I-block whose more-data bit is set.
bool IsChainedIBlock(const Bytes& block) { return block.size() >= 2 && (block[1] & 0xA0) == 0x20; }

// Readers pass a variety of rate flags; none of them leads to a PPS with the default ATR,
// which offers no rate above 9600 and starts in T=1.
constexpr uint16_t kLinkTypicalCapabilities = 0x102;

TEST(TerminalLink, DefaultAtrGivesTheCardOsT1Parameters)
{
    for (uint8_t variant : {3, 1, 2, 31, 7, 8, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        EXPECT_EQ(reader.cardState, CardReader::csCardReset);
        EXPECT_TRUE(reader.ppsRequests.empty());
        ASSERT_TRUE(reader.protocol);
        const T0T1Protocol& p = *reader.protocol;
        EXPECT_EQ(p.protocolNumber, 1);
        EXPECT_TRUE(p.useT1);
        EXPECT_TRUE(p.t1Offered);
        EXPECT_EQ(p.FI, 1);
        EXPECT_EQ(p.DI, 1);
        EXPECT_EQ(p.N, 255);
        EXPECT_EQ(p.guardTime, 11);
        EXPECT_EQ(p.baudRate, 9600);
        EXPECT_EQ(p.IFSC, 32);
        EXPECT_EQ(p.BWI, variant == 3 ? 4 : 7);
        EXPECT_EQ(p.CWI, 5);

        uint8_t copy[ProcessorCardReader::MaxAtrLength];
        std::memcpy(copy, reader.atr, reader.atrLength);
        uint16_t n = reader.atrLength;
        const uint8_t* historical = AtrHistoricalBytes(copy, n);
        const std::string history = variant == 3          ? "Selvandor VQ2.3"
                                    : variant == 31       ? "SelvandorVQ3.31"
                                    : IsSorvik(variant)   ? "Selvandor VQ3.1"
                                                          : "Selvandor VQ3." + std::to_string(variant);
        EXPECT_EQ(Bytes(historical, historical + n), Text(history.c_str()));
    }
}

TEST(TerminalLink, StateCommandsAndStatusWords)
{
    for (uint8_t variant : {3, 31, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        const Bytes version = Text(VersionText(variant).c_str());
        const uint8_t le = uint8_t(1 + version.size());

        // GET STATE: LOAD as the edition leaves the card, the version text, limited to Le.
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, le}), (Bytes{0x01} + version + Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x02}), (Bytes{0x01, 'V', 0x90, 0x00}));

        // Refusals leave the state alone.
        struct Case {
            const char* what;
            Bytes command;
            Bytes answer;
        };
        const Case cases[] = {
            {"SET STATE 0", {0xC0, 0x0C, 0x00, 0x00}, {0x69, 0x87}},
            {"SET STATE 4", {0xC0, 0x0C, 0x04, 0x00}, {0x69, 0x87}},
            {"SET STATE with data", {0xC0, 0x0C, 0x03, 0x00, 0x01, 0x00}, {0x67, 0x00}},
            {"SET STATE with Le", {0xC0, 0x0C, 0x03, 0x00, 0x01}, {0x67, 0x00}},
            {"unknown instruction", {0xC0, 0xFE, 0x00, 0x00}, {0x6D, 0x00}},
            {"unknown class", {0x80, 0x00, 0x00, 0x00, 0x06}, {0x6E, 0x00}},
        };
        for (const Case& c : cases)
            EXPECT_EQ(Send(reader, c.command), c.answer) << c.what;
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));

        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x0C, 0x02, 0x00}), (Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, le}), (Bytes{0x02} + version + Bytes{0x90, 0x00}));
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x0C, 0x03, 0x00}), (Bytes{0x90, 0x00}));
        // RUN is final: no way back to LOAD or TEST.
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x0C, 0x02, 0x00}), (Bytes{0x69, 0x85}));

        // The state is in EEPROM: a new reset still finds it.
        reader.ResetCard();
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x03, 0x90, 0x00}));
    }
}

// ECHO of 250 bytes: 256 command bytes go out in chained I-blocks of the card's IFSC, the 252
// answer bytes come back in chained I-blocks of the terminal's IFSD.
void CheckLongEcho(ChipCardReader& reader, size_t commandBlocks)
{
    const Bytes data = Filled(250, 0x31);
    reader.terminalBlocks.clear();
    reader.cardBlocks.clear();
    EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 250} + data + Bytes{250}),
              (data + Bytes{0x90, 0x00}));
    const auto chained = [](const std::vector<Bytes>& blocks) {
        return std::count_if(blocks.begin(), blocks.end(), IsChainedIBlock);
    };
    EXPECT_EQ(chained(reader.terminalBlocks), static_cast<long>(commandBlocks - 1));
    EXPECT_EQ(chained(reader.cardBlocks), 7);  // 252 bytes in blocks of 32
}

TEST(TerminalLink, LongEchoChainsBothWays)
{
    for (uint8_t variant : {3, 1, 7, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        CheckLongEcho(reader, 8);
        // The sequence numbers stay in step across commands.
        CheckLongEcho(reader, 8);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 0x01, 0x5A, 0x01}), (Bytes{0x5A, 0x90, 0x00}));
    }
}

// Noise on either direction during a chained exchange: the card asks for the garbled block
// again (R-block with error 1), the terminal does the same for the card's block, and the
// command completes as if nothing had happened.
TEST(TerminalLink, GarbledBlocksAreSentAgain)
{
    struct Case {
        const char* what;
        size_t toCard, toTerminal;
    };
    const Case cases[] = {
        {"third command block", 2, SIZE_MAX},
        {"last command block", 7, SIZE_MAX},
        {"card's acknowledgement", SIZE_MAX, 1},
        {"second answer block", SIZE_MAX, 8},
        {"both ways", 3, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChipCardReader reader(3, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        reader.garbleToCard = c.toCard;
        reader.garbleToTerminal = c.toTerminal;
        const Bytes data = Filled(250, 0x80);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 250} + data + Bytes{250}),
                  (data + Bytes{0x90, 0x00}));
        // 8 command blocks and 7 requests for the answer's next block, one more per garbled
        // block.
        const size_t garbled = (c.toCard != SIZE_MAX) + (c.toTerminal != SIZE_MAX);
        EXPECT_EQ(reader.terminalBlocks.size(), 15 + garbled);
        if (c.toCard != SIZE_MAX) {
            ASSERT_GT(reader.cardBlocks.size(), c.toCard);
            const Bytes& answer = reader.cardBlocks[c.toCard];
            ASSERT_GE(answer.size(), 2u);
            EXPECT_EQ(answer[1] & 0xEF, 0x81) << "R-block with error 1";
        }
        reader.garbleToCard = reader.garbleToTerminal = SIZE_MAX;
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));
    }
}

// A short answer that lay in the EEPROM command buffer (ECHO of 20 bytes) moves into RAM at the
// end of its command, and the buffer is erased: when noise garbles the card's one answer block,
// the terminal asks for it again and gets the same bytes from RAM.
TEST(TerminalLink, AShortAnswerMovedIntoRamIsSentAgain)
{
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        reader.terminalBlocks.clear();
        reader.cardBlocks.clear();
        reader.garbleToTerminal = 0;
        const Bytes data = Filled(20, 0x4B);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 20} + data + Bytes{20}), (data + Bytes{0x90, 0x00}));
        EXPECT_EQ(reader.cardBlocks.size(), 2u) << "the answer block, then once more";
        for (uint16_t a = 0x8040; a < 0x8165; ++a)
            ASSERT_EQ(*CardEepromByte(*reader.Chip(), a), 0xFF) << a;
    }
}

// Every pair of garbled blocks, one in each direction (or none), over the whole 250-byte echo:
// whichever blocks noise hits, the card's error R-blocks never take the place of the block it
// may have to send again, and the command completes.
TEST(TerminalLink, EveryPairOfGarbledBlocksRecovers)
{
    // 15 blocks each way without noise, up to two more with it.
    constexpr size_t kPositions = 18;
    const Bytes data = Filled(250, 0x27);
    for (size_t toCard = 0; toCard <= kPositions; ++toCard) {
        for (size_t toTerminal = 0; toTerminal <= kPositions; ++toTerminal) {
            SCOPED_TRACE(testing::Message() << "garbled block to the card " << toCard
                                            << ", to the terminal " << toTerminal
                                            << " (" << kPositions << ": none)");
            ChipCardReader reader(3, {}, kLinkTypicalCapabilities);
            reader.ResetCard();
            reader.garbleToCard = toCard == kPositions ? SIZE_MAX : toCard;
            reader.garbleToTerminal = toTerminal == kPositions ? SIZE_MAX : toTerminal;
            try {
                EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 250} + data + Bytes{250}),
                          (data + Bytes{0x90, 0x00}));
                reader.garbleToCard = reader.garbleToTerminal = SIZE_MAX;
                EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}),
                          (Bytes{0x01, 0x90, 0x00}));
            } catch (const CommsException& e) {
                ADD_FAILURE() << "exchange failed with status " << std::hex << e.status;
            }
        }
    }
}

// A reader that announces an IFSD of 11 after the reset, with the raw S(IFS request) block, gets
// the S(IFS response) with the same byte; from then on the card chains its answers in blocks of
// at most 11 bytes, and the terminal's T=1 code puts them together. A new reset brings back the
// IFSD of 32.
TEST(TerminalLink, IfsRequestLimitsTheCardsBlocks)
{
    for (uint8_t variant : {3, 2, 8, int(kImageT), int(kImageP)}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        ChipCardReader reader(variant, {}, kLinkTypicalCapabilities);
        reader.ResetCard();
        const Bytes request = {0x00, 0xC1, 0x01, 0x0B, 0xCB};
        uint8_t answer[8] = {};
        uint16_t answerLength = sizeof answer;
        reader.ExchangeRaw(request.data(), static_cast<uint16_t>(request.size()), answer, answerLength,
                           200, 200);
        EXPECT_EQ(Bytes(answer, answer + answerLength), (Bytes{0x00, 0xE1, 0x01, 0x0B, 0xEB}));

        const Bytes data = Filled(250, 0x44);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x14, 0x00, 0x00, 250} + data + Bytes{250}),
                  (data + Bytes{0x90, 0x00}));
        // 252 answer bytes: 22 chained blocks of 11 and a last one of 10.
        size_t iBlocks = 0, chained = 0;
        for (const Bytes& b : reader.cardBlocks) {
            ASSERT_GE(b.size(), 4u);
            if (b[1] & 0x80)
                continue;
            ++iBlocks;
            chained += IsChainedIBlock(b);
            EXPECT_EQ(b[2], IsChainedIBlock(b) ? 11 : 10);
        }
        EXPECT_EQ(iBlocks, 23u);
        EXPECT_EQ(chained, 22u);
        EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x06}),
                  (Bytes{0x01} + Text(VersionText(variant).c_str()) + Bytes{0x90, 0x00}));

        reader.ResetCard();
        CheckLongEcho(reader, 8);
    }
}

// A card program's ATR that offers a faster rate (TA1 0x13) and an IFSC of 64.
const Bytes kFastProgramAtr = {0x3B, 0x93, 0x13, 0x81, 0x31, 0x40, 0x45, 'V', 'Q', '1'};

TEST(TerminalLink, PpsWithTheProgramsAtr)
{
    struct Case {
        uint16_t capabilities;
        Bytes request;  // empty: no PPS
        int baudRate;
    };
    const Case cases[] = {
        {0x0C, {0xFF, 0x11, 0x13, 0xFD}, 38400},  // the card's own rate: echoed
        {0x04, {0xFF, 0x11, 0x12, 0xFC}, 9600},   // another rate: refused, the card stays
        {0x00, {}, 9600},                         // nothing to propose to a T=1 card
    };
    for (uint8_t variant : {3, 1, 9, int(kImageT), int(kImageP)})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "capabilities " << c.capabilities << ", variant "
                                            << int(variant));
            ChipCardReader reader(variant, ProgramAtrEeprom(kFastProgramAtr, variant), c.capabilities);
            reader.ResetCard();
            ASSERT_TRUE(reader.protocol);
            EXPECT_EQ(reader.protocol->protocolNumber, 1);
            EXPECT_EQ(reader.protocol->IFSC, 64);
            EXPECT_EQ(reader.protocol->DI, 3);
            if (c.request.empty())
                EXPECT_TRUE(reader.ppsRequests.empty());
            else
                EXPECT_EQ(reader.ppsRequests, (std::vector<Bytes>{c.request}));
            EXPECT_EQ(reader.protocol->baudRate, c.baudRate);
            // The card still speaks T=1 afterwards, with blocks of 64 towards it; images C, T and
            // P, whose real IFSC is their stage buffer, ask for 34 (S(IFS request)) at the first
            // command, so that the 256 command bytes of the ECHO go in 8 blocks rather than 4.
            const bool stageIfsc = variant == 9 || IsSorvik(variant);
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));
            EXPECT_EQ(reader.protocol->IFSC, stageIfsc ? 34 : 64);
            CheckLongEcho(reader, stageIfsc ? 8 : 4);
        }
}

// Images C, T and P hold one block's data in their 34-byte stage buffer: after a program ATR with
// an IFSC of 64 the card's first block is its S(IFS request) of 34 (LRC 0xE2 = 00^C1^01^22), and
// the terminal sends no longer block from then on. Noise on the request or on the terminal's
// response makes the card send the request again.
TEST(TerminalLink, AProgramAtrWithALargerIfscGetsTheCardsIfsRequest)
{
    const Bytes request = {0x00, 0xC1, 0x01, 0x22, 0xE2};
    const struct {
        const char* what;
        size_t garbleToCard;
        size_t garbleToTerminal;
        long requests;
    } cases[] = {
        {"no noise", SIZE_MAX, SIZE_MAX, 1},
        {"the request garbled", SIZE_MAX, 0, 2},
        {"the response garbled", 1, SIZE_MAX, 2},
    };
    for (uint8_t variant : {9, int(kImageT), int(kImageP)})
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "variant " << int(variant) << ", " << c.what);
            ChipCardReader reader(variant, ProgramAtrEeprom(kFastProgramAtr, variant), 0x00);
            reader.ResetCard();
            ASSERT_TRUE(reader.protocol);
            EXPECT_EQ(reader.protocol->IFSC, 64);
            reader.cardBlocks.clear();
            reader.terminalBlocks.clear();
            reader.garbleToCard = c.garbleToCard;
            reader.garbleToTerminal = c.garbleToTerminal;
            EXPECT_EQ(Send(reader, Bytes{0xC0, 0x00, 0x00, 0x00, 0x01}), (Bytes{0x01, 0x90, 0x00}));
            ASSERT_FALSE(reader.cardBlocks.empty());
            EXPECT_EQ(reader.cardBlocks.front(), request);
            EXPECT_EQ(std::count(reader.cardBlocks.begin(), reader.cardBlocks.end(), request), c.requests);
            EXPECT_EQ(reader.protocol->IFSC, 34);
            reader.garbleToCard = reader.garbleToTerminal = SIZE_MAX;
            CheckLongEcho(reader, 8);
            for (const Bytes& b : reader.terminalBlocks)
                EXPECT_LE(b.size(), 34u + 4u);
            EXPECT_EQ(std::count(reader.cardBlocks.begin(), reader.cardBlocks.end(), request), 0);
        }
}

}  // namespace
