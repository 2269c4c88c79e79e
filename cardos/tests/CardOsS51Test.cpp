// The card operating system on the independent s51 simulator: reset, ATR, PPS and T=1 exchanges
// with the operating-system commands, byte for byte as the terminal side expects them, on image
// B and on image A.
#include <gtest/gtest.h>

#include "Exchanges.h"
#include "S51Card.h"

namespace {

class CardOsS51 : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (std::string(CARDOS_S51).empty())
            GTEST_SKIP() << "s51 is not installed";
    }
};

TEST_F(CardOsS51, ResetSendsTheDefaultAtrOfTheModel)
{
    // Minor versions 3 and 5 (80S) and 4 and 6 (160S) have their own defaults; on image A each
    // minor version names itself.
    const struct {
        uint8_t variant;
        uint8_t tb3;
        const char* history;
    } cases[] = {
        {3, 0x45, "Selvandor VQ2.3"}, {5, 0x45, "Selvandor VQ2.3"},
        {4, 0x75, "Selvandor VQ2.4"}, {6, 0x75, "Selvandor VQ2.4"},
        {1, 0x75, "Selvandor VQ3.1"}, {2, 0x75, "Selvandor VQ3.2"},
        {31, 0x75, "SelvandorVQ3.31"},
    };
    for (const auto& c : cases) {
        const S51Run run = RunOnS51(AmbrelEeprom(c.variant), {}, c.variant);
        ASSERT_EQ(run.status, 1) << "variant " << int(c.variant);
        ASSERT_EQ(run.answers.size(), 1u);
        EXPECT_EQ(run.answers[0], DefaultAtr(c.tb3, c.history)) << "variant " << int(c.variant);
    }
}

TEST_F(CardOsS51, StateCommandsEchoChainingAndResends)
{
    for (uint8_t variant : {3, 31}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const auto exchange = StateEchoExchange(variant);
        std::vector<Bytes> commands;
        for (const auto& e : exchange)
            commands.push_back(e.first);
        const S51Run run = RunOnS51(AmbrelEeprom(variant), commands, variant);
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.answers.size(), exchange.size() + 1);
        EXPECT_EQ(run.answers[0], DefaultAtrOf(variant));
        for (size_t k = 0; k < exchange.size(); ++k)
            EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
        if (IsImageA(variant)) {
            // RUN: the state less 1 in the state byte; the system area untouched.
            EXPECT_EQ(run.eeprom[StateByte(variant) - 0x8000], 0x02);
            EXPECT_EQ(run.eeprom[0x38], 0xFF);
        } else {
            // RUN: the state byte 0x00, the low bits of the state-bits byte 3, its other bits
            // kept.
            EXPECT_EQ(run.eeprom[0x14], 0x00);
            EXPECT_EQ(run.eeprom[0x170], 0xB3);
        }
        EXPECT_LE(run.stackDepth, 24);
    }
}

TEST_F(CardOsS51, ProtocolErrorsAndOverlongCommands)
{
    // A command of 288 bytes (9 chained blocks) overruns the 261-byte command buffer: every
    // block is acknowledged, the answer is 6700, and the next command works.
    std::vector<std::pair<Bytes, Bytes>> exchange;
    uint8_t ns = 0;
    for (int k = 0; k < 9; ++k, ns ^= 1) {
        Bytes piece(32, static_cast<uint8_t>(k));
        if (k == 0)
            piece = Concat({{0xC0, 0x14, 0x00, 0x00, 0xFF}, Bytes(27, 0)});
        const bool last = k == 8;
        exchange.push_back({Block(static_cast<uint8_t>(ns << 6 | (last ? 0 : 0x20)), piece),
                            last ? Block(0x00, {0x67, 0x00})
                                 : Block(static_cast<uint8_t>(0x80 | (ns ^ 1) << 4))});
    }
    // ns is 1 now. A wrong NAD and S-blocks other than a good S(IFS request) are answered with
    // R(error 2) naming the N(S) expected, and change nothing; a block with a bad LRC with
    // R(error 1).
    Bytes wrongNad = Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00});
    wrongNad[0] = 0x12;
    wrongNad.back() ^= 0x12;
    Bytes badLrc = Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00});
    badLrc.back() ^= 0xFF;
    exchange.push_back({wrongNad, Block(0x92)});
    const Bytes badSBlocks[] = {
        Block(0xC1),               // S(IFS request) without its byte
        Block(0xC1, {0x00}),       // IFS 0
        Block(0xC1, {0xFF}),       // IFS 255
        Block(0xC1, {0x20, 0x20}), // two bytes
        Block(0xC0),               // S(RESYNCH request)
        Block(0xC2),               // S(ABORT request)
        Block(0xE1, {0x20}),       // an S(IFS response) the card never asked for
    };
    for (const Bytes& b : badSBlocks)
        exchange.push_back({b, Block(0x92)});
    exchange.push_back({badLrc, Block(0x91)});
    exchange.push_back({Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00}),
                        Block(0x40, Concat({{0x01}, Text("VQ3.4"), {0x90, 0x00}}))});
    // A repeated I-block (the terminal did not see the answer) gets the last answer again.
    exchange.push_back({Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00}),
                        Block(0x40, Concat({{0x01}, Text("VQ3.4"), {0x90, 0x00}}))});

    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    const S51Run run = RunOnS51(AmbrelEeprom(4), commands);
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), exchange.size() + 1);
    for (size_t k = 0; k < exchange.size(); ++k)
        EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
    // Nothing was written past the command buffer: the download chaining value lies in RAM.
    for (size_t a = 0x145; a < 0x16F; ++a)
        EXPECT_EQ(run.eeprom[a], 0xFF) << "EEPROM 0x" << std::hex << (0x8000 + a);
}

// The program's ATR (TA1 0x13, T=1 with IFSC 0x40), stored without its check byte and named by
// the system area (item 0x0C; 0x04 on image A), on a card of the minor version.
const Bytes kProgramAtr = {0x3B, 0xD2, 0x13, 0x81, 0x11, 0x40, 'V', 'Q'};

std::map<uint32_t, uint8_t> ProgramAtrCard(uint8_t variant)
{
    auto eeprom = AmbrelEeprom(variant);
    const uint32_t item = IsImageA(variant) ? 0x8024 : 0x802C;
    eeprom[item] = 0x81;
    eeprom[item + 1] = 0x80;
    eeprom[0x8180] = static_cast<uint8_t>(kProgramAtr.size());
    for (size_t i = 0; i < kProgramAtr.size(); ++i)
        eeprom[static_cast<uint32_t>(0x8181 + i)] = kProgramAtr[i];
    return eeprom;
}

TEST_F(CardOsS51, ProgramAtrAndPps)
{
    for (uint8_t variant : {5, 2}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        auto eeprom = ProgramAtrCard(variant);
        const Bytes& atr = kProgramAtr;
        Bytes expectedAtr = atr;
        uint8_t tck = 0;
        for (size_t i = 1; i < atr.size(); ++i)
            tck ^= atr[i];
        expectedAtr.push_back(tck);

        // The request for the card's own rate is echoed.
        S51Run run = RunOnS51(eeprom, {{0xFF, 0x11, 0x13, 0xFD}, Block(0x00, {0xC0, 0x00, 0, 0, 0})},
                              variant);
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.answers.size(), 3u);
        EXPECT_EQ(run.answers[0], expectedAtr);
        EXPECT_EQ(run.answers[1], Bytes({0xFF, 0x11, 0x13, 0xFD}));
        EXPECT_EQ(run.answers[2],
                  Block(0x00, Concat({{0x01}, Text(VersionText(variant).c_str()), {0x90, 0x00}})));

        // Another rate is refused (the answer without PPS1); a bad check byte gets no answer.
        run = RunOnS51(eeprom, {{0xFF, 0x11, 0x18, 0xF6}}, variant);
        ASSERT_EQ(run.answers.size(), 2u);
        EXPECT_EQ(run.answers[1], Bytes({0xFF, 0x01, 0xFE}));
        run = RunOnS51(eeprom, {{0xFF, 0x11, 0x13, 0x00}}, variant);
        ASSERT_EQ(run.answers.size(), 2u);
        EXPECT_TRUE(run.answers[1].empty());

        // A system area that names no well-formed ATR gives the default.
        eeprom[0x8180] = 40;
        run = RunOnS51(eeprom, {}, variant);
        ASSERT_EQ(run.answers.size(), 1u);
        EXPECT_EQ(run.answers[0], DefaultAtrOf(variant));
    }
}

// After a PPS a reader announces a smaller IFSD with an S(IFS request): the card confirms it,
// sends the confirmation again when asked, and from then on chains its answers in blocks of at
// most that many bytes.
TEST_F(CardOsS51, IfsRequestSetsTheSizeOfTheCardsBlocks)
{
    Bytes data(25);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(0xA0 + i);
    const Bytes answer = Concat({data, {0x90, 0x00}});  // 27 bytes
    auto part = [&](size_t from, size_t to) {
        return Bytes(answer.begin() + static_cast<long>(from), answer.begin() + static_cast<long>(to));
    };
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        {{0xFF, 0x11, 0x13, 0xFD}, {0xFF, 0x11, 0x13, 0xFD}},
        {{0x00, 0xC1, 0x01, 0x0B, 0xCB}, {0x00, 0xE1, 0x01, 0x0B, 0xEB}},
        // The terminal did not get the response and asks for the last block again.
        {Block(0x81), Block(0xE1, {0x0B})},
        // ECHO of 25 bytes: 27 answer bytes in blocks of 11, 11 and 5.
        {Block(0x00, Concat({{0xC0, 0x14, 0x00, 0x00, 25}, data, {25}})), Block(0x20, part(0, 11))},
        {Block(0x90), Block(0x60, part(11, 22))},
        {Block(0x80), Block(0x00, part(22, 27))},
        // The largest IFSD: the same answer in one block; the sequence numbers went on.
        {Block(0xC1, {0xFE}), Block(0xE1, {0xFE})},
        {Block(0x40, Concat({{0xC0, 0x14, 0x00, 0x00, 25}, data, {25}})), Block(0x40, answer)},
    };
    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    for (uint8_t variant : {5, 1}) {
        SCOPED_TRACE("variant " + std::to_string(variant));
        const S51Run run = RunOnS51(ProgramAtrCard(variant), commands, variant);
        ASSERT_EQ(run.status, 1);
        ASSERT_EQ(run.answers.size(), exchange.size() + 1);
        for (size_t k = 0; k < exchange.size(); ++k)
            EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
    }
}

}  // namespace
