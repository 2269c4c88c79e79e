#include <gtest/gtest.h>

#include <functional>

#include "errors/Errors.h"
#include "cardcomm/T0.h"
#include "testsupport/ScriptedCardReader.h"

using namespace testsupport;

namespace cardcomm {

namespace {

// A T=0 card (ATR 3B 00) behind the scripted line.
struct T0Card : ::testing::Test {
    void SetUp() override {
        reader.Reply(Hex("3B 00"));
        reader.ResetCard();
        ASSERT_EQ(reader.protocol->protocolNumber, 0);
    }
    // The card's answer to one TPDU: the terminal sends the header, the card answers.
    void Tpdu(const std::string& header, const Bytes& answer) {
        reader.Expect(Hex(header));
        reader.Reply(answer);
    }
    Bytes Transmit(const Bytes& command, uint16_t capacity = 1000) {
        Bytes response = TransmitThrough(reader, command, capacity);
        EXPECT_TRUE(reader.ScriptDone());
        return response;
    }
    Bytes Send(const Bytes& command) {
        PlainEncryptionParameters parameters;
        Bytes buffer = command;
        buffer.resize(1000);
        uint16_t length = uint16_t(command.size());
        reader.SendCommand(parameters, buffer.data(), length, 1000);
        buffer.resize(length);
        EXPECT_TRUE(reader.ScriptDone());
        return buffer;
    }
    ScriptedCardReader reader;
};

TEST_F(T0Card, Case1SendsTheHeaderWithP3Zero) {
    Tpdu("00 44 00 00 00", Hex("60 60 90 00"));
    EXPECT_EQ(Transmit(Hex("00 44 00 00")), Hex("90 00"));
    EXPECT_EQ(reader.timeouts.back(), 1000u);  // WI 10
}

TEST_F(T0Card, Case2ReceivesTheDataByProcedureBytes) {
    Tpdu("00 B0 00 00 04", Hex("B0 01 02 03 04 90 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 04")), Hex("01 02 03 04 90 00"));
    // One byte at a time under the complemented INS.
    Tpdu("00 B0 00 00 02", Hex("4F 0A 60 4F 0B 90 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 02")), Hex("0A 0B 90 00"));
}

TEST_F(T0Card, Case2Repeats6CWithTheLengthTheCardWants) {
    Tpdu("00 B0 00 00 00", Hex("6C 10"));
    Tpdu("00 B0 00 00 10", Hex("B0") + Filled(16) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Filled(16) + Hex("90 00"));
}

TEST_F(T0Card, Case2With6C00EndsWithoutData) {
    Tpdu("00 B0 00 00 00", Hex("6C 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Hex("90 00"));
}

TEST_F(T0Card, Case2FetchesWith61UpToLe) {
    // Le 0x20: the GET RESPONSE chain stops once 32 data bytes are in, although the card still
    // announces more.
    Tpdu("00 B0 00 00 20", Hex("61 10"));
    Tpdu("00 C0 00 00 10", Hex("C0") + Filled(16) + Hex("61 08"));
    Tpdu("00 C0 00 00 08", Hex("C0") + Filled(8, 16) + Hex("61 20"));
    Tpdu("00 C0 00 00 08", Hex("C0") + Filled(8, 24) + Hex("61 05"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 20")), Filled(32) + Hex("61 05"));
}

TEST_F(T0Card, TheLeAdjustmentTurnsTheLast61Into9000) {
    Tpdu("00 B0 00 00 20", Hex("61 20"));
    Tpdu("00 C0 00 00 20", Hex("C0") + Filled(32) + Hex("61 05"));
    EXPECT_EQ(Send(Hex("00 B0 00 00 20")), Filled(32) + Hex("90 00"));
}

TEST_F(T0Card, Case3SendsTheDataByProcedureBytes) {
    Tpdu("00 D6 00 00 02", Hex("D6"));
    Tpdu("AA BB", Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 D6 00 00 02 AA BB")), Hex("90 00"));
    // One byte at a time.
    Tpdu("00 D6 00 00 02", Hex("29"));
    Tpdu("AA", Hex("60 29"));
    Tpdu("BB", Hex("6A 82"));
    EXPECT_EQ(Transmit(Hex("00 D6 00 00 02 AA BB")), Hex("6A 82"));
}

TEST_F(T0Card, Case4FetchesTheResponseWithGetResponse) {
    Tpdu("00 A4 04 00 02", Hex("A4"));
    Tpdu("3F 00", Hex("61 20"));
    Tpdu("00 C0 00 00 20", Hex("C0") + Filled(32) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 A4 04 00 02 3F 00 00")), Filled(32) + Hex("90 00"));

    // Le 0x10 caps the first GET RESPONSE.
    Tpdu("00 A4 04 00 02", Hex("A4"));
    Tpdu("3F 00", Hex("61 20"));
    Tpdu("00 C0 00 00 10", Hex("C0") + Filled(16) + Hex("61 10"));
    EXPECT_EQ(Transmit(Hex("00 A4 04 00 02 3F 00 10")), Filled(16) + Hex("61 10"));

    // 90 00 after the data: GET RESPONSE with P3 = Le.
    Tpdu("00 A4 04 00 02", Hex("A4"));
    Tpdu("3F 00", Hex("90 00"));
    Tpdu("00 C0 00 00 10", Hex("C0") + Filled(16) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 A4 04 00 02 3F 00 10")), Filled(16) + Hex("90 00"));

    // An error after the data is the answer.
    Tpdu("00 A4 04 00 02", Hex("A4"));
    Tpdu("3F 00", Hex("6A 82"));
    EXPECT_EQ(Transmit(Hex("00 A4 04 00 02 3F 00 00")), Hex("6A 82"));
}

TEST_F(T0Card, LongCommandsTravelInEnvelopes) {
    const Bytes apdu = Hex("00 D6 00 00 00 01 2C") + Filled(300);
    ASSERT_EQ(apdu.size(), 307u);
    Tpdu("00 C2 00 00 FF", Hex("C2"));
    reader.Expect(Bytes(apdu.begin(), apdu.begin() + 255));
    reader.Reply(Hex("90 00"));
    Tpdu("00 C2 00 00 34", Hex("C2"));
    reader.Expect(Bytes(apdu.begin() + 255, apdu.end()));
    reader.Reply(Hex("90 00"));
    Tpdu("00 C2 00 00 00", Hex("90 00"));
    EXPECT_EQ(Transmit(apdu), Hex("90 00"));

    // A refused piece ends the transfer.
    Tpdu("00 C2 00 00 FF", Hex("C2"));
    reader.Expect(Bytes(apdu.begin(), apdu.begin() + 255));
    reader.Reply(Hex("6D 00"));
    EXPECT_EQ(Transmit(apdu), Hex("6D 00"));
}

TEST_F(T0Card, ExtendedCase2AsksFor256BytesAtATime) {
    Tpdu("00 B0 00 00 00", Hex("B0") + Filled(256) + Hex("90 00"));
    const Bytes r = Transmit(Hex("00 B0 00 00 00 10 00"));
    EXPECT_EQ(r, Filled(256) + Hex("90 00"));

    Tpdu("00 B0 00 00 00", Hex("61 00"));
    Tpdu("00 C0 00 00 00", Hex("C0") + Filled(256) + Hex("61 2C"));
    Tpdu("00 C0 00 00 2C", Hex("C0") + Filled(44) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00 01 2C")), Filled(256) + Filled(44) + Hex("90 00"));

    // Data, but fewer than 256 bytes, is no answer to P3 0.
    Tpdu("00 B0 00 00 00", Hex("4F 0A 90 00"));
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 B0 00 00 00 10 00")); }), swT0Error);
}

TEST_F(T0Card, ExtendedCase2Repeats6C00WithP3Zero) {
    // Unlike the short form, 6C 00 to an extended Le asks for 256 bytes.
    Tpdu("00 B0 00 00 00", Hex("6C 00"));
    Tpdu("00 B0 00 00 00", Hex("B0") + Filled(256) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00 02 00")), Filled(256) + Hex("90 00"));
}

TEST_F(T0Card, ExtendedCommandsWithShortFieldsTravelAsOneTpdu) {
    // Extended case 3 with two data bytes.
    Tpdu("00 D6 00 00 02", Hex("D6"));
    Tpdu("AA BB", Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 D6 00 00 00 00 02 AA BB")), Hex("90 00"));
    // Extended case 4 with Le 0: GET RESPONSE without a limit.
    Tpdu("00 A4 04 00 02", Hex("A4"));
    Tpdu("3F 00", Hex("90 00"));
    Tpdu("00 C0 00 00 00", Hex("C0") + Filled(256) + Hex("61 03"));
    Tpdu("00 C0 00 00 03", Hex("C0") + Filled(3) + Hex("90 00"));
    EXPECT_EQ(Transmit(Hex("00 A4 04 00 00 00 02 3F 00 00 00")), Filled(256) + Filled(3) + Hex("90 00"));
}

TEST_F(T0Card, ALongLeTravelsInAnEnvelopeAndIsFetchedUpToLe) {
    // Extended case 4 with Le 300: the APDU goes in an ENVELOPE, the answer comes by GET
    // RESPONSE, first 256 bytes, then the 44 that are still wanted.
    const Bytes apdu = Hex("00 A4 04 00 00 00 02 3F 00 01 2C");
    Tpdu("00 C2 00 00 0B", Hex("C2"));
    reader.Expect(apdu);
    reader.Reply(Hex("90 00"));
    Tpdu("00 C2 00 00 00", Hex("90 00"));
    Tpdu("00 C0 00 00 00", Hex("C0") + Filled(256) + Hex("61 40"));
    Tpdu("00 C0 00 00 2C", Hex("C0") + Filled(44) + Hex("61 14"));
    EXPECT_EQ(Transmit(apdu), Filled(256) + Filled(44) + Hex("61 14"));
}

// A T=0 reader that answers every command with 61 04 and every GET RESPONSE with the bytes the
// test gives, whatever P3 asked for.
class CannedGetResponseReader : public ScriptedCardReader {
public:
    uint16_t ReceiveT0Data(const uint8_t* header, uint8_t* receive, uint32_t) override {
        headers.push_back(Bytes(header, header + 5));
        const Bytes answer = header[1] == 0xC0 ? getResponse : Hex("61 04");
        std::copy(answer.begin(), answer.end(), receive);
        return uint16_t(answer.size());
    }
    Bytes getResponse;
};

TEST(T0GetResponse, AnAnswerOutsideWhatWasAnnouncedIsAT0Error) {
    CannedGetResponseReader reader;
    reader.Reply(Hex("3B 00"));
    reader.ResetCard();
    // Five data bytes to P3 04, and an answer without a status word.
    for (const Bytes& answer : {Hex("01 02 03 04 05 90 00"), Hex("90")}) {
        reader.getResponse = answer;
        EXPECT_EQ(StatusOf([&] { TransmitThrough(reader, Hex("00 B0 00 00 00")); }), swT0Error);
        EXPECT_EQ(reader.headers.back(), Hex("00 C0 00 00 04"));
    }
    reader.getResponse = Hex("01 02 03 04 90 00");
    EXPECT_EQ(TransmitThrough(reader, Hex("00 B0 00 00 00")), Hex("01 02 03 04 90 00"));
}

TEST_F(T0Card, ReservedClassesAndInstructionsAreRefused) {
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("FF B0 00 00 04")); }), swReservedCLA);
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 60 00 00 04")); }), swReservedINS);
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 9F 00 00 04")); }), swReservedINS);
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 B0 00 00 04"), 1); }), swResponseTooLong);
    EXPECT_TRUE(reader.line.empty());
}

TEST_F(T0Card, AResponseLongerThanTheBufferIsAnErrorNotAnOverflow) {
    Tpdu("00 B0 00 00 10", Hex("B0") + Filled(16) + Hex("90 00"));
    Bytes buffer = Hex("00 B0 00 00 10");
    buffer.resize(12, 0xEE);
    buffer.resize(40, 0x5A);  // guard bytes behind the capacity
    uint16_t length = 5;
    EXPECT_EQ(StatusOf([&] { reader.Transmit(buffer.data(), length, 12); }), swResponseTooLong);
    for (size_t i = 12; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << i;

    // The same through GET RESPONSE.
    Tpdu("00 B0 00 00 00", Hex("61 10"));
    Tpdu("00 C0 00 00 10", Hex("C0") + Filled(16) + Hex("90 00"));
    buffer = Hex("00 B0 00 00 00");
    buffer.resize(40, 0x5A);
    length = 5;
    EXPECT_EQ(StatusOf([&] { reader.Transmit(buffer.data(), length, 12); }), swResponseTooLong);
    for (size_t i = 12; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0x5A) << i;
}

TEST_F(T0Card, AnUnexpectedProcedureByteIsAT0Error) {
    Tpdu("00 B0 00 00 04", Hex("12"));
    EXPECT_EQ(StatusOf([&] { Transmit(Hex("00 B0 00 00 04")); }), swT0Error);
}

TEST_F(T0Card, AGetResponseThatNeverDeliversDoesNotHang) {
    Tpdu("00 B0 00 00 00", Hex("61 10"));
    Tpdu("00 C0 00 00 10", Hex("61 10"));
    EXPECT_EQ(Transmit(Hex("00 B0 00 00 00")), Hex("61 10"));
}

TEST_F(T0Card, TheManagersMinimumWaitingTimeIsNeverUndercut) {
    CardReaderManager manager;
    manager.minimumWaitingTime = 5000;
    reader.manager = &manager;
    Tpdu("00 44 00 00 00", Hex("90 00"));
    Transmit(Hex("00 44 00 00"));
    EXPECT_EQ(reader.timeouts.back(), 5000u);
    reader.manager = nullptr;
}

TEST(T0InverseConvention, ACardOfInverseConventionIsConvertedOnTheLine) {
    ScriptedCardReader reader;
    reader.Reply(Inverse(Hex("3F 00")));
    reader.ResetCard();
    EXPECT_TRUE(reader.inverse);
    EXPECT_EQ(reader.atr[0], 0x3F);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    reader.Expect(Inverse(Hex("00 B0 00 00 02")));
    reader.Reply(Inverse(Hex("B0 12 34 90 00")));
    Bytes buffer = Hex("00 B0 00 00 02");
    buffer.resize(64);
    uint16_t length = 5;
    reader.Transmit(buffer.data(), length, 64);
    buffer.resize(length);
    EXPECT_EQ(buffer, Hex("12 34 90 00"));
    // 0x02 on the line is 0xBF in inverse convention.
    EXPECT_EQ(reader.line, Hex("FF F2 FF FF BF"));
    EXPECT_TRUE(reader.ScriptDone());
}

}  // namespace

}  // namespace cardcomm
