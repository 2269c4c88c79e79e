/*
 * Checks a T=1 protocol layer block by block against a scripted card: a test queues the blocks the
 * terminal must send with the card's answers, runs a command through the reader and compares the
 * response or the thrown status. The fixture resets the card first, so the protocol object comes
 * from the ATR and the sequence numbers of both sides start at 0. Order matters within a test,
 * because these numbers carry over from one command to the next. The last test replaces the script
 * by a reader that reports whatever block length the test gives it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "errors/Errors.h"
#include "cardcomm/T1.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

namespace cardcomm {

namespace {

// A T=1 card with IFSC 32, BWI 4 and CWI 5 at 9600 baud behind the scripted line.
struct T1Card : ::testing::Test {
    void SetUp() override {
        // In this ATR 80 announces TD1, 81 names T=1 and announces TD2, and 31 announces TA3 and
        // TB3. TA3 = 20 is the IFSC of 32; the two nibbles of TB3 = 45 are BWI and CWI.
        reader.Reply(WithTck(Hex("3B 80 81 31 20 45")));
        reader.ResetCard();
        ASSERT_EQ(reader.protocol->protocolNumber, 1);
        // Borrowed: reader.protocol keeps the ownership, so t1 may be used only while that object
        // lives.
        t1 = dynamic_cast<T1*>(reader.protocol.get());
    }
    // The terminal sends this block, the card answers with that one.
    void Exchange(const Bytes& sent, const Bytes& answer) {
        reader.Expect(sent);
        reader.Reply(answer);
    }
    // The script must be used up after the command, so a block that was never sent shows here. An
    // exception skips this check, which is why tests that expect a status ask ScriptDone
    // themselves.
    Bytes Transmit(const Bytes& command, uint16_t capacity = 1000) {
        Bytes response = TransmitThrough(reader, command, capacity);
        EXPECT_TRUE(reader.ScriptDone());
        return response;
    }
    ScriptedCardReader reader;
    T1* t1 = nullptr;
};

// BWT is 11 + 2^4 * 960 = 15371 etu and CWT is 11 + 2^5 = 43 etu. At 9600 baud these last about
// 1601.1 ms and 4.5 ms; the expected 1602 and 5 lie above them, so the card is not cut off early.
TEST_F(T1Card, WaitingTimesFollowTheAtr) {
    EXPECT_EQ(t1->bwtEtu, 15371u);
    EXPECT_EQ(t1->blockWaitingTime, 1602u);
    EXPECT_EQ(t1->cwtEtu, 43u);
    EXPECT_EQ(t1->characterWaitingTime, 5u);
    EXPECT_EQ(t1->IFSC, 32);
}

// Bit 0x40 of an I-block's PCB is N(S). It runs 0, 1, 0 over the three commands, and each side
// counts its own blocks.
TEST_F(T1Card, OneBlockEachWayWithAlternatingSequenceNumbers) {
    Exchange(T1Block(0x00, Hex("00 B0 00 00 04")), T1Block(0x00, Hex("01 02 03 04 90 00")));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 04")), Hex("01 02 03 04 90 00"));
    Exchange(T1Block(0x40, Hex("00 44 00 00")), T1Block(0x40, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
    Exchange(T1Block(0x00, Hex("00 44 00 00")), T1Block(0x00, Hex("6A 82")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("6A 82"));
}

// Bit 0x20 says that more blocks follow. The 70 bytes go out as 32 + 32 + 6, and the card
// acknowledges each chained block with an R-block whose bit 0x10 names the number it expects next:
// 0x90 for 1, then 0x80 for 0.
TEST_F(T1Card, ALongCommandIsChainedInBlocksOfIfsc) {
    const Bytes command = Hex("00 D6 00 00 41") + Filled(65);  // 70 bytes
    Exchange(T1Block(0x20, Bytes(command.begin(), command.begin() + 32)), T1Block(0x90));
    Exchange(T1Block(0x60, Bytes(command.begin() + 32, command.begin() + 64)), T1Block(0x80));
    Exchange(T1Block(0x00, Bytes(command.begin() + 64, command.end())), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(command), Hex("90 00"));
}

// Here the terminal acknowledges, 0x90 after the card's block 0 and 0x80 after its block 1. IFSC
// limits only what the terminal sends, so blocks of 100 bytes from the card are accepted.
TEST_F(T1Card, AChainedResponseIsCollectedWithAcknowledgements) {
    Exchange(T1Block(0x00, Hex("00 B0 00 00 00")), T1Block(0x20, Filled(100)));
    Exchange(T1Block(0x90), T1Block(0x60, Filled(100, 100)));
    Exchange(T1Block(0x80), T1Block(0x00, Filled(56, 200) + Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Filled(256) + Hex("90 00"));
}

TEST_F(T1Card, TheCardAsksForTheLastBlockAgain) {
    const Bytes block = T1Block(0x00, Hex("00 B0 00 00 04"));
    Exchange(block, T1Block(0x81));  // R-block: N(R) = own N(S), EDC error
    Exchange(block, T1Block(0x82));  // other error
    Exchange(block, T1Block(0x00, Hex("01 02 03 04 90 00")));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 04")), Hex("01 02 03 04 90 00"));
}

// The first sending does not count as a resend: the block goes out four times in all, and the
// error comes when the third resend is refused as well.
TEST_F(T1Card, ThreeResendsWithoutProgressAreAT1Error) {
    const Bytes block = T1Block(0x00, Hex("00 44 00 00"));
    Exchange(block, T1Block(0x81));
    for (int i = 0; i < 3; ++i) Exchange(block, T1Block(0x81));
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 44 00 00")); }), swT1Error);
    EXPECT_TRUE(reader.ScriptDone());
}

// The R-block 0x81 carries N(R) = 0, the card's block still awaited, and error 1 for a wrong check
// byte. It stays the same in each attempt because no block was accepted in between.
TEST_F(T1Card, AnAnswerWithABadLrcIsAnsweredWithRBlocksUntilTheThirdFails) {
    Bytes bad = T1Block(0x00, Hex("90 00"));
    bad.back() ^= 0x01;
    Exchange(T1Block(0x00, Hex("00 44 00 00")), bad);
    for (int i = 0; i < 3; ++i) Exchange(T1Block(0x81), bad);
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 44 00 00")); }), swT1Error);
    EXPECT_TRUE(reader.ScriptDone());
    // Each retry first gives the card twice the character waiting time.
    EXPECT_EQ(reader.extendedWaits, (std::vector<uint32_t>{10, 10, 10, 10}));
}

TEST_F(T1Card, AGarbledAnswerIsRecoveredByAnRBlock) {
    Bytes bad = T1Block(0x00, Hex("90 00"));
    bad.back() ^= 0x01;
    Exchange(T1Block(0x00, Hex("00 44 00 00")), bad);
    Exchange(T1Block(0x81), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
    // A block from the wrong node is an error of the other kind.
    Bytes wrongNad = T1Block(0x40, Hex("90 00"));
    wrongNad[0] = 0x21;
    // The same change in the LRC keeps the block's XOR at zero, so the node address is its one
    // error. The R-block is therefore 0x92: N(R) = 1, error 2.
    wrongNad.back() ^= 0x21;
    Exchange(T1Block(0x40, Hex("00 44 00 00")), wrongNad);
    Exchange(T1Block(0x92), T1Block(0x40, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
}

// The S-response 0xE3 must repeat the multiplier of the request 0xC3. The stretched time is worked
// out in etu before rounding: 2 * 15371 etu give 3203, whereas doubling 1602 would give 3204.
TEST_F(T1Card, AWaitingTimeExtensionStretchesTheNextExchangeOnly) {
    Exchange(T1Block(0x00, Hex("00 88 00 00 00")), T1Block(0xC3, Hex("02")));
    Exchange(T1Block(0xE3, Hex("02")), T1Block(0x00, Hex("11 22 90 00")));
    EXPECT_EQ(Transmit(Hex("00 88 00 00 00")), Hex("11 22 90 00"));
    Exchange(T1Block(0x40, Hex("00 44 00 00")), T1Block(0x40, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
    EXPECT_EQ(reader.blockWaitingTimes, (std::vector<uint32_t>{1602, 3203, 1602}));
}

// The request 0xC1 arrives in the middle of a chain. The 32 bytes already sent stand and are
// acknowledged after the S-response 0xE1; the other 18 bytes then go in blocks of 16 and 2.
TEST_F(T1Card, TheCardMayChangeTheInformationFieldSize) {
    const Bytes command = Hex("00 D6 00 00 2D") + Filled(45);  // 50 bytes
    Exchange(T1Block(0x20, Bytes(command.begin(), command.begin() + 32)), T1Block(0xC1, Hex("10")));
    Exchange(T1Block(0xE1, Hex("10")), T1Block(0x90));
    Exchange(T1Block(0x60, Bytes(command.begin() + 32, command.begin() + 48)), T1Block(0x80));
    Exchange(T1Block(0x00, Bytes(command.begin() + 48, command.end())), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(command), Hex("90 00"));
    EXPECT_EQ(t1->IFSC, 16);
}

TEST_F(T1Card, AnInformationFieldSizeOfZeroIsRefused) {
    // IFS 0 would chain for ever; the request is treated as a bad block.
    Exchange(T1Block(0x00, Hex("00 44 00 00")), T1Block(0xC1, Hex("00")));
    Exchange(T1Block(0x82), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
    EXPECT_EQ(t1->IFSC, 32);
}

TEST_F(T1Card, AnSBlockOtherThanIfsOrWtxIsABadBlock) {
    // S(ABORT request), and an S(WTX request) without its byte.
    Exchange(T1Block(0x00, Hex("00 44 00 00")), T1Block(0xC2));
    Exchange(T1Block(0x82), T1Block(0xC3));
    // The last R-block goes out again, whatever the new error.
    Exchange(T1Block(0x82), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
}

TEST_F(T1Card, AGarbledAnswerToAnSResponseGetsTheSResponseAgain) {
    Bytes bad = T1Block(0x00, Hex("90 00"));
    bad.back() ^= 0x01;
    Exchange(T1Block(0x00, Hex("00 88 00 00 00")), T1Block(0xC3, Hex("03")));
    Exchange(T1Block(0xE3, Hex("03")), bad);
    Exchange(T1Block(0xE3, Hex("03")), T1Block(0x00, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 88 00 00 00")), Hex("90 00"));
    // Only the exchange that follows the handling of the request waits three times as long; the
    // resend is error recovery and waits the plain block waiting time.
    EXPECT_EQ(reader.blockWaitingTimes, (std::vector<uint32_t>{1602, 4804, 1602}));
}

// A bad block inside a chain is answered by the plain acknowledgement 0x90 again, without an error
// code, and the bytes of the bad block must not reach the response.
TEST_F(T1Card, AGarbledBlockInAChainedResponseRepeatsTheAcknowledgement) {
    Bytes bad = T1Block(0x60, Filled(10, 10));
    bad.back() ^= 0x01;
    Exchange(T1Block(0x00, Hex("00 B0 00 00 00")), T1Block(0x20, Filled(10)));
    Exchange(T1Block(0x90), bad);
    Exchange(T1Block(0x90), T1Block(0x40, Filled(10, 10) + Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Filled(20) + Hex("90 00"));
    // The card asks for the R(ACK) again by an R-block naming the terminal's own N(S).
    Exchange(T1Block(0x40, Hex("00 B0 00 00 00")), T1Block(0x20, Filled(10)));
    Exchange(T1Block(0x90), T1Block(0x92));
    Exchange(T1Block(0x90), T1Block(0x40, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Filled(10) + Hex("90 00"));
}

TEST_F(T1Card, AResponseLongerThanTheBufferIsAT1ErrorNotAnOverflow) {
    Exchange(T1Block(0x00, Hex("00 B0 00 00 20")), T1Block(0x00, Filled(32) + Hex("90 00")));
    Bytes buffer = Hex("00 B0 00 00 20");
    // The filler marks everything behind the command. The card's 34 bytes exceed the capacity of
    // 20, and no byte from index 20 on may change.
    buffer.resize(64, 0x5A);
    uint16_t length = 5;
    EXPECT_EQ(StatusOf([&] { reader.Transmit(buffer.data(), length, 20); }), swT1Error);
    for (size_t i = 20; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << i;

    // The sequence numbers survive the failure: the next command continues with them.
    Exchange(T1Block(0x40, Hex("00 44 00 00")), T1Block(0x40, Hex("90 00")));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
}

// A reader that reports blocks as the test says, whatever their content.
class CannedT1Reader : public ProcessorCardReader {
public:
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override {}
    void ResetCard() override {}
    void Transmit(uint8_t* buffer, uint16_t& length, uint16_t capacity) override {
        protocol->Transmit(buffer, length, capacity);
    }
    // Copies no more than the capacity but reports the length the test chose, so the two can
    // disagree. The waiting times are ignored, and running out of answers acts as a card timeout.
    void ExchangeT1Block(const uint8_t* block, uint16_t length, uint8_t* receive,
                         uint16_t& receivedLength, uint16_t capacity, uint32_t, uint32_t) override {
        sent.push_back(Bytes(block, block + length));
        if (answers.empty()) throw CommsException(swCardTimedOut);
        // The pair is copied, not referenced, since pop_front destroys the queue's own element.
        const auto [bytes, reported] = answers.front();
        answers.pop_front();
        std::copy(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), capacity), receive);
        receivedLength = reported;
    }
    std::deque<std::pair<Bytes, uint16_t>> answers;
    std::vector<Bytes> sent;
};

// A good block here has 6 bytes. Reported as 7 or as 600 it must be refused by its length, each
// time with R-block 0x82, and the third, matching report is accepted.
TEST(T1Blocks, ABlockOfAnotherLengthThanAnnouncedIsRejected) {
    CannedT1Reader reader;
    std::unique_ptr<T0T1Protocol> slot;
    const Bytes atr = WithTck(Hex("3B 80 01"));
    T0T1Protocol::CreateFromAtr(atr.data(), atr.size(), slot, 0, 255, true);
    // The reader must be set before the move, which leaves slot empty.
    slot->reader = &reader;
    reader.protocol = std::move(slot);

    const Bytes good = T1Block(0x00, Hex("90 00"));
    Bytes longer = good;
    longer.push_back(0x00);  // one byte more than LEN announces, LRC still fine
    reader.answers.push_back({longer, uint16_t(longer.size())});
    reader.answers.push_back({good, 600});  // more than any block can be
    reader.answers.push_back({good, uint16_t(good.size())});
    Bytes buffer = Hex("00 44 00 00");
    buffer.resize(300);
    uint16_t length = 4;
    reader.Transmit(buffer.data(), length, 300);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), Hex("90 00"));
    ASSERT_EQ(reader.sent.size(), 3u);
    EXPECT_EQ(reader.sent[1], T1Block(0x82));
    EXPECT_EQ(reader.sent[2], T1Block(0x82));
}

}  // namespace

}  // namespace cardcomm
