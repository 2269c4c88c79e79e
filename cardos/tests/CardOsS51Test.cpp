// The card operating system on the independent s51 simulator: reset, ATR, PPS and T=1 exchanges
// with the operating-system commands, byte for byte as the terminal side expects them.
#include <gtest/gtest.h>

#include "S51Card.h"

namespace {

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

Bytes Text(const char* s)
{
    return Bytes(s, s + std::char_traits<char>::length(s));
}

// The default ATR of minor versions 3 and 5: TB1 0, TC1 255, TD1 T=1, TD2 T=1 with TB3 (BWI 4,
// CWI 5), the historical bytes, the check byte.
Bytes DefaultAtr(uint8_t tb3, const char* history)
{
    Bytes atr = Concat({{0x3B, 0xEF, 0x00, 0xFF, 0x81, 0x21, tb3}, Text(history)});
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    atr.push_back(tck);
    return atr;
}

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
    // Minor versions 3 and 5 (80S) and 4 and 6 (160S) have their own defaults.
    const struct {
        uint8_t variant;
        uint8_t tb3;
        const char* history;
    } cases[] = {
        {3, 0x45, "Selvandor VQ2.3"}, {5, 0x45, "Selvandor VQ2.3"},
        {4, 0x75, "Selvandor VQ2.4"}, {6, 0x75, "Selvandor VQ2.4"},
    };
    for (const auto& c : cases) {
        const S51Run run = RunOnS51(AmbrelEeprom(c.variant), {});
        ASSERT_EQ(run.status, 1) << "variant " << int(c.variant);
        ASSERT_EQ(run.answers.size(), 1u);
        EXPECT_EQ(run.answers[0], DefaultAtr(c.tb3, c.history)) << "variant " << int(c.variant);
    }
}

TEST_F(CardOsS51, StateCommandsEchoChainingAndResends)
{
    Bytes data(250);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes echo = Concat({{0xC0, 0x14, 0x00, 0x00, 250}, data, {250}});  // 256 bytes
    auto piece = [&](size_t k) {
        return Bytes(echo.begin() + static_cast<long>(32 * k),
                     echo.begin() + static_cast<long>(32 * k + 32));
    };
    const Bytes response = Concat({data, {0x90, 0x00}});  // 252 bytes
    auto answer = [&](size_t k) {
        const size_t from = 32 * k, to = std::min<size_t>(from + 32, response.size());
        return Bytes(response.begin() + static_cast<long>(from),
                     response.begin() + static_cast<long>(to));
    };
    Bytes badBlock = Block(0x60, piece(2));
    badBlock.back() ^= 0x5A;

    // Terminal blocks and the card's expected answers, in order. The terminal's N(S) starts at
    // 0 and toggles with each I-block; so does the card's.
    const std::vector<std::pair<Bytes, Bytes>> exchange = {
        // GET STATE: state 1 (LOAD) and the version text of minor version 3.
        {Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x00}),
         Block(0x00, Concat({{0x01}, Text("VQ3.3"), {0x90, 0x00}}))},
        // SET STATE 3 (RUN in the card's numbering), no data, no Le.
        {Block(0x40, {0xC0, 0x0C, 0x03, 0x00}), Block(0x40, {0x90, 0x00})},
        {Block(0x00, {0xC0, 0x00, 0x00, 0x00, 0x00}),
         Block(0x00, Concat({{0x03}, Text("VQ3.3"), {0x90, 0x00}}))},
        // ECHO of 250 bytes: 8 chained I-blocks of 32 bytes, each acknowledged by R(ACK)
        // with the N(S) expected next; the third arrives with a bad LRC, the card asks for it
        // again with an R-block naming it (error 1), and the resent block is accepted.
        {Block(0x60, piece(0)), Block(0x80)},
        {Block(0x20, piece(1)), Block(0x90)},
        {badBlock, Block(0x91)},
        {Block(0x60, piece(2)), Block(0x80)},
        {Block(0x20, piece(3)), Block(0x90)},
        {Block(0x60, piece(4)), Block(0x80)},
        {Block(0x20, piece(5)), Block(0x90)},
        {Block(0x60, piece(6)), Block(0x80)},
        // The last piece: the card answers with the first of 8 chained I-blocks.
        {Block(0x00, piece(7)), Block(0x60, answer(0))},
        {Block(0x80), Block(0x20, answer(1))},
        // The terminal got a bad block and asks for it again (error 1, N(R) of that block).
        {Block(0x81), Block(0x20, answer(1))},
        {Block(0x90), Block(0x60, answer(2))},
        {Block(0x80), Block(0x20, answer(3))},
        {Block(0x90), Block(0x60, answer(4))},
        {Block(0x80), Block(0x20, answer(5))},
        {Block(0x90), Block(0x60, answer(6))},
        {Block(0x80), Block(0x00, answer(7))},
        // Unknown instruction of the operating-system class, unknown class.
        {Block(0x40, {0xC0, 0xFE, 0x00, 0x00}), Block(0x40, {0x6D, 0x00})},
        {Block(0x00, {0x80, 0x10, 0x00, 0x00}), Block(0x00, {0x6E, 0x00})},
        // A set state outside LOAD, TEST and RUN is refused; a wrong length too.
        {Block(0x40, {0xC0, 0x0C, 0x07, 0x00}), Block(0x40, {0x69, 0x87})},
        {Block(0x00, {0xC0, 0x0C, 0x02, 0x00, 0x01}), Block(0x00, {0x67, 0x00})},
    };
    std::vector<Bytes> commands;
    for (const auto& e : exchange)
        commands.push_back(e.first);
    const S51Run run = RunOnS51(AmbrelEeprom(3), commands);
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), exchange.size() + 1);
    EXPECT_EQ(run.answers[0], DefaultAtr(0x45, "Selvandor VQ2.3"));
    for (size_t k = 0; k < exchange.size(); ++k)
        EXPECT_EQ(run.answers[k + 1], exchange[k].second) << "exchange " << k;
    // RUN: the state byte 0x00, the low bits of the state-bits byte 3, its other bits kept.
    EXPECT_EQ(run.eeprom[0x14], 0x00);
    EXPECT_EQ(run.eeprom[0x170], 0xB3);
    EXPECT_LE(run.stackDepth, 24);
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
    // ns is 1 now. A wrong NAD and an S-block are answered with R(error 2) naming the N(S)
    // expected; a block with a bad LRC with R(error 1).
    Bytes wrongNad = Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00});
    wrongNad[0] = 0x12;
    wrongNad.back() ^= 0x12;
    Bytes badLrc = Block(0x40, {0xC0, 0x00, 0x00, 0x00, 0x00});
    badLrc.back() ^= 0xFF;
    exchange.push_back({wrongNad, Block(0x92)});
    exchange.push_back({Block(0xC1, {0x20}), Block(0x92)});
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
    // Nothing was written past the command buffer.
    for (size_t a = 0x145; a < 0x16F; ++a)
        EXPECT_EQ(run.eeprom[a], 0xFF) << "EEPROM 0x" << std::hex << (0x8000 + a);
}

TEST_F(CardOsS51, ProgramAtrAndPps)
{
    // The program's ATR (TA1 0x13, T=1 with IFSC 0x40), stored without its check byte and
    // named by the system area.
    auto eeprom = AmbrelEeprom(5);
    const Bytes atr = {0x3B, 0xD2, 0x13, 0x81, 0x11, 0x40, 'V', 'Q'};
    eeprom[0x802C] = 0x81;
    eeprom[0x802D] = 0x80;
    eeprom[0x8180] = static_cast<uint8_t>(atr.size());
    for (size_t i = 0; i < atr.size(); ++i)
        eeprom[0x8181 + i] = atr[i];
    Bytes expectedAtr = atr;
    uint8_t tck = 0;
    for (size_t i = 1; i < atr.size(); ++i)
        tck ^= atr[i];
    expectedAtr.push_back(tck);

    // The request for the card's own rate is echoed.
    S51Run run = RunOnS51(eeprom, {{0xFF, 0x11, 0x13, 0xFD}, Block(0x00, {0xC0, 0x00, 0, 0, 0})});
    ASSERT_EQ(run.status, 1);
    ASSERT_EQ(run.answers.size(), 3u);
    EXPECT_EQ(run.answers[0], expectedAtr);
    EXPECT_EQ(run.answers[1], Bytes({0xFF, 0x11, 0x13, 0xFD}));
    EXPECT_EQ(run.answers[2], Block(0x00, Concat({{0x01}, Text("VQ3.5"), {0x90, 0x00}})));

    // Another rate is refused (the answer without PPS1); a bad check byte gets no answer.
    run = RunOnS51(eeprom, {{0xFF, 0x11, 0x18, 0xF6}});
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_EQ(run.answers[1], Bytes({0xFF, 0x01, 0xFE}));
    run = RunOnS51(eeprom, {{0xFF, 0x11, 0x13, 0x00}});
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_TRUE(run.answers[1].empty());

    // A system area that names no well-formed ATR gives the default.
    eeprom[0x8180] = 40;
    run = RunOnS51(eeprom, {});
    ASSERT_EQ(run.answers.size(), 1u);
    EXPECT_EQ(run.answers[0], DefaultAtr(0x45, "Selvandor VQ2.3"));
}

}  // namespace
