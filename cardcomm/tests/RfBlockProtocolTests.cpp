// Contactless block transmission against a scripted card. Every frame, CRC_A included, was
// worked out independently (the CRC with the ISO/IEC 14443-3 definition, which gives A0 1E for
// 00 00 and 26 CF for 12 34).
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <utility>

#include "cardcomm/Crc.h"
#include "cardcomm/Reader.h"
#include "cardcomm/RfBlockProtocol.h"
#include "errors/Errors.h"
#include "testsupport/Bytes.h"
#include "testsupport/ScriptedCardReader.h"

namespace {

using cardcomm::CommsException;
using cardcomm::RfBlockProtocol;
using testsupport::Bytes;
using testsupport::Hex;

// A contactless reader whose card answers each expected frame with the scripted frame.
class ScriptedRfReader : public cardcomm::ProcessorCardReader {
public:
    void Exchange(const char* out, const char* in) { script.emplace_back(Hex(out), Hex(in)); }

    // Plays the next scripted pair. A frame that differs from the script is reported by EXPECT_EQ
    // but still gets its answer, so the run goes on with the following pair. answerLength carries
    // the capacity in and the real length out.
    void ExchangeRf(const uint8_t* frame, uint16_t length, uint8_t* answer,
                    uint16_t& answerLength, bool activation) override {
        EXPECT_EQ(answerLength, RfBlockProtocol::AnswerCapacity);
        // One exchange more than the script holds ends as a card time-out.
        if (script.empty()) throw CommsException(cardcomm::swCardTimedOut);
        // The pair is copied, not bound by reference, since pop_front destroys the queue's element
        // while out and in are still needed.
        const auto [out, in] = script.front();
        script.pop_front();
        EXPECT_EQ(Bytes(frame, frame + length), out);
        activations.push_back(activation);
        std::memcpy(answer, in.data(), in.size());
        answerLength = uint16_t(in.size());
    }
    void Open() override {}
    void PowerDown() override {}
    void CheckCard() override {}
    void ResetCard() override {}
    void Transmit(uint8_t*, uint16_t&, uint16_t) override {}

    std::deque<std::pair<Bytes, Bytes>> script;
    std::vector<bool> activations;
};

// A card with the four-byte UID 01 02 03 04 and the ATS 03 08 AB (FSC 256, no TC1: CID 1).
void ActivateFourByteCard(ScriptedRfReader& reader) {
    // The wake-up frame has 07 in front and nothing behind; the other frames sent have a 00 before
    // and after, and the answers start with 08.
    reader.Exchange("07 52", "08 04 00");
    reader.Exchange("00 93 20 00", "08 01 02 03 04 04");
    reader.Exchange("00 93 70 01 02 03 04 04 8E 25 00", "08 20 FC 70");
    // The low half-byte of 71 assigns CID 1. In the answer, 03 counts itself and the two bytes
    // after it, and the low half-byte of 08 stands for FSC 256.
    reader.Exchange("00 E0 71 37 95 00", "08 03 08 AB 69 9F");
}

TEST(CrcA, MatchesTheStandardsExamples) {
    // CRC_A is sent low byte first, so the value 0x1EA0 appears in a frame as A0 1E. The caller
    // supplies the preset 0x6363.
    const struct { Bytes data; uint16_t crc; } cases[] = {{{0x00, 0x00}, 0x1EA0},
                                                          {{0x12, 0x34}, 0xCF26}};
    for (const auto& c : cases) {
        uint16_t crc = 0x6363;
        cardcomm::Crc16CcittUpdate(&crc, c.data.data(), c.data.size());
        EXPECT_EQ(crc, c.crc);
    }
}

TEST(RfBlockProtocol, FourByteUidWithCidAndWaitingTimeExtension) {
    ScriptedRfReader reader;
    RfBlockProtocol rf(reader);
    ActivateFourByteCard(reader);
    rf.Activate();
    EXPECT_EQ(reader.cardState, cardcomm::CardReader::csCardReset);
    EXPECT_EQ(rf.cid, 1);
    EXPECT_EQ(rf.fsc, 256);
    // The stored ATS leaves out its length byte 03; after the format byte 08 a single historical
    // byte remains.
    EXPECT_EQ(Bytes(rf.ats, rf.ats + rf.atsLength), Hex("08 AB"));
    EXPECT_EQ(reader.activations, std::vector<bool>({true, false, false, false}));
    uint8_t historical[256];
    ASSERT_EQ(rf.GetHistoricalBytes(historical), 1);
    EXPECT_EQ(historical[0], 0xAB);

    // S(WTX) with power-level bits 10 and WTXM 1 is answered with WTXM 1.
    reader.Exchange("00 0A 01 00 B0 00 00 02 D5 28 00", "08 FA 01 81 03 D6");
    reader.Exchange("00 FA 01 01 0B 52 00", "08 0A 01 12 34 90 00 BC 13");
    uint8_t buffer[64] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    uint16_t length = 5;
    rf.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("12 34 90 00"));
    // The S(WTX) exchange does not touch the block number. The I-block exchange moves it from 0 to
    // 1, so the next command starts with 0B instead of 0A.
    EXPECT_EQ(rf.blockNumber, 1);

    // A response chained over three I-blocks, acknowledged with R(ACK) and the CID.
    reader.Exchange("00 0B 01 00 B0 00 00 02 00 B7 00", "08 1B 01 AA AF 1A");
    reader.Exchange("00 AA 01 A6 5D 00", "08 1A 01 BB 7B 41");
    reader.Exchange("00 AB 01 7E 44 00", "08 0B 01 90 00 94 D5");
    const uint8_t apdu[] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    // The first response overwrote the start of the command with 12 34 90 00, so the APDU has to
    // be put back before the next call.
    std::memcpy(buffer, apdu, sizeof apdu);
    length = 5;
    rf.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("AA BB 90 00"));
    EXPECT_TRUE(reader.script.empty());
}

TEST(RfBlockProtocol, ChainedResponseBeyondTheCapacityIsTooLong) {
    ScriptedRfReader reader;
    RfBlockProtocol rf(reader);
    ActivateFourByteCard(reader);
    rf.Activate();
    // Activation leaves the block number at 0; setting it to 1 lets this test use the frames that
    // begin with 0B.
    rf.blockNumber = 1;
    reader.Exchange("00 0B 01 00 B0 00 00 02 00 B7 00", "08 1B 01 AA AF 1A");
    reader.Exchange("00 AA 01 A6 5D 00", "08 1A 01 BB 7B 41");
    reader.Exchange("00 AB 01 7E 44 00", "08 0B 01 90 00 94 D5");
    uint8_t buffer[8] = {0x00, 0xB0, 0x00, 0x00, 0x02, 0xEE, 0xEE, 0xEE};
    uint16_t length = 5;
    // AA BB 90 00 makes four bytes against a capacity of 3. The array itself has eight, so the
    // limit must come from the argument.
    EXPECT_EQ(testsupport::StatusOf([&] { rf.Transmit(buffer, length, 3); }), cardcomm::swResponseTooLong);
    EXPECT_EQ(buffer[3], 0x00);  // nothing written past the capacity
}

TEST(RfBlockProtocol, SevenByteUidWithoutCidChainsTheCommand) {
    ScriptedRfReader reader;
    RfBlockProtocol rf(reader);
    reader.Exchange("00 C2 E0 B4 00", "08 C2 E0 B4");  // S(DESELECT) first
    reader.Exchange("07 52", "08 44 00");
    // 88 is the cascade tag, so this level yields only 04 A1 B2; SAK 04 then leads on to the 95
    // level for C3 D4 E5 F6. The check byte covers the tag too: 88 ^ 04 ^ A1 ^ B2 = 9F.
    reader.Exchange("00 93 20 00", "08 88 04 A1 B2 9F");
    reader.Exchange("00 93 70 88 04 A1 B2 9F AE 4B 00", "08 04 DA 17");
    reader.Exchange("00 95 20 00", "08 C3 D4 E5 F6 04");
    reader.Exchange("00 95 70 C3 D4 E5 F6 04 9E 03 00", "08 20 FC 70");
    // Format byte 40 gives FSC 16 and announces TC1, whose value 00 denies CID support. The later
    // blocks therefore carry no CID, although 71 asked for CID 1.
    reader.Exchange("00 E0 71 37 95 00", "08 03 40 00 16 0C");
    rf.Reactivate();
    EXPECT_EQ(rf.cid, 0);
    EXPECT_EQ(rf.fsc, 16);
    for (bool mark : reader.activations) EXPECT_FALSE(mark);

    // FSC 16 without CID: 13 information bytes per block.
    reader.Exchange("00 12 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 12 80 00", "08 A2 E6 D7");
    reader.Exchange("00 03 0E 0F 10 11 12 13 14 69 D6 00", "08 03 90 00 2D 53");
    uint8_t buffer[32];
    for (int i = 0; i < 20; ++i) buffer[i] = uint8_t(i + 1);
    uint16_t length = 20;
    rf.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("90 00"));
    EXPECT_TRUE(reader.script.empty());
}

TEST(RfBlockProtocol, MalformedAnswersAreCardErrors) {
    const char* const apduFrame = "00 0A 01 00 B0 00 00 02 D5 28 00";
    // WTXM 60 (3C) is one above the largest value ISO/IEC 14443-4 allows, the bad CRC ends in 14
    // instead of 13, and the wrong CID is 02 where 01 was assigned.
    const struct { const char* name; std::vector<std::pair<const char*, const char*>> tail; }
        cases[] = {
            {"WTXM 60", {{apduFrame, "08 FA 01 3C 6D B8"}}},
            {"bad CRC", {{apduFrame, "08 0A 01 12 34 90 00 BC 14"}}},
            {"wrong CID", {{apduFrame, "08 0A 02 90 00 4B 26"}}},
            {"short frame", {{apduFrame, "08 0A 01"}}},
        };
    for (const auto& c : cases) {
        ScriptedRfReader reader;
        RfBlockProtocol rf(reader);
        ActivateFourByteCard(reader);
        rf.Activate();
        for (const auto& [out, in] : c.tail) reader.Exchange(out, in);
        uint8_t buffer[64] = {0x00, 0xB0, 0x00, 0x00, 0x02};
        uint16_t length = 5;
        EXPECT_EQ(testsupport::StatusOf([&] { rf.Transmit(buffer, length, sizeof buffer); }), cardcomm::swCardError) << c.name;
    }
    // Activation checks: ATQA with two anticollision bits, a wrong UID check byte, a SAK without
    // ISO/IEC 14443-4.
    const std::vector<std::vector<std::pair<const char*, const char*>>> activations = {
        {{"07 52", "08 06 00"}},
        {{"07 52", "08 04 00"}, {"00 93 20 00", "08 01 02 03 04 05"}},
        {{"07 52", "08 04 00"},
         {"00 93 20 00", "08 01 02 03 04 04"},
         {"00 93 70 01 02 03 04 04 8E 25 00", "08 04 DA 17"}},
    };
    for (const auto& script : activations) {
        ScriptedRfReader reader;
        RfBlockProtocol rf(reader);
        for (const auto& [out, in] : script) reader.Exchange(out, in);
        // If a check let its bad answer pass, the protocol would ask for another frame and the
        // empty script would give swCardTimedOut, so the status also shows that activation stopped
        // in time.
        EXPECT_EQ(testsupport::StatusOf([&] { rf.Activate(); }), cardcomm::swCardError);
    }
}

}  // namespace
