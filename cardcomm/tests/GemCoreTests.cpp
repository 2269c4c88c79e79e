// The GemCore driver against a scripted serial port: its ASCII-hex frames, the status byte of
// every answer, power-up and the card status, T=0 cases and whole T=1 exchanges.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ScriptedSerialPort.h"
#include "cardcomm/Atr.h"
#include "cardcomm/SerialReaders.h"
#include "errors/Errors.h"
#include "testsupport/ScriptedCardReader.h"

namespace {

using cardcomm::CardReader;
using cardcomm::GemCore;
using cardcomm_test::ScriptedSerialPort;
using testsupport::Bytes;
using testsupport::Hex;
using testsupport::StatusOf;
using testsupport::operator+;

// Turns text into bytes without adding anything, so tests can also write frames by hand that Frame
// would never build.
Bytes GemLine(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// Header 60, length, the bytes and the exclusive-or of all of them, as upper-case hex; ETX.
Bytes Frame(const Bytes& bytes) {
    // The length must fit one byte, so a frame holds at most 255 bytes. Frame({0x17}) gives 60 01
    // 17 and the check 60 ^ 01 ^ 17 = 76, sent as the characters 60011776 and ETX.
    Bytes all = {0x60, uint8_t(bytes.size())};
    all.insert(all.end(), bytes.begin(), bytes.end());
    uint8_t x = 0;
    for (uint8_t b : all) x ^= b;
    all.push_back(x);
    std::string text;
    char pair[3];
    for (uint8_t b : all) {
        std::snprintf(pair, sizeof pair, "%02X", b);
        text += pair;
    }
    return GemLine(text + "\x03");
}

// The reader's answer: status byte, then the data.
Bytes GemAnswer(uint8_t status, const Bytes& data = {}) {
    // The status byte counts towards the length: an answer of 90 00 with status 00 has length 3.
    Bytes b = {status};
    b.insert(b.end(), data.begin(), data.end());
    return Frame(b);
}

// T=0 card 3B F0 11 00 00 00 (TA1 to TD1 present, so T0 keeps its upper bits) and a T=1 card.
const Bytes kGemT0Atr = Hex("3B F0 11 00 00 00");
// The protocol nibble of TD1 is 1, so a check byte must follow: F0 ^ 11 ^ 00 ^ 00 ^ 01 = E0.
const Bytes kT1Atr = Hex("3B F0 11 00 00 01 E0");

// The reader keeps a reference to the port, so the port is declared first and outlives it. Each
// test scripts the expected frames and their answers before it calls the driver.
struct GemCoreFixture : ::testing::Test {
    ScriptedSerialPort port;
    GemCore reader{port};

    void Reset(const Bytes& atr, uint8_t status0) {
        port.Out(Frame({0x12, 0x21})).In(GemAnswer(0x00, atr));
        // The first of six status bytes describes the card. In these tests 00 means no card, 04 a
        // card without power, 06 a powered T=0 card and 0E a powered T=1 card.
        port.Out(Frame({0x17})).In(GemAnswer(0x00, {status0, 0, 0, 0, 0, 0}));
        reader.ResetCard();
        // A failure here ends only this helper; the calling test goes on.
        ASSERT_EQ(reader.cardState, CardReader::csCardReset);
    }
};

TEST_F(GemCoreFixture, OpenNamesTheReaderByItsVersionText) {
    // 60 05 22 05 3F E0 10, check 8D.
    port.Out(GemLine("600522053FE0108D\x03")).In(GemAnswer(0x00, GemLine("GemCore-R1.21")));
    reader.Open();
    // Finished shows that the script was used up, so no expected frame was left unsent.
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(reader.name, "GemCore-R1.21");
    EXPECT_EQ(port.events, std::vector<std::string>{"8N1 9600 dtr1"});

    // Only 25 bytes of a longer text are kept.
    ScriptedSerialPort p;
    GemCore r(p);
    // 26 letters and 4 digits are 30 characters, of which the first 25, A to Y, must remain.
    p.Out(Frame(Hex("22 05 3F E0 10"))).In(GemAnswer(0x00, GemLine("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123")));
    r.Open();
    EXPECT_EQ(r.name, "ABCDEFGHIJKLMNOPQRSTUVWXY");
}

TEST_F(GemCoreFixture, ResetChoosesTheProtocolByTheCardStatus) {
    Reset(kGemT0Atr, 0x06);
    EXPECT_TRUE(port.Finished());
    EXPECT_EQ(Bytes(reader.atr, reader.atr + reader.atrLength), kGemT0Atr);
    ASSERT_TRUE(reader.protocol);
    EXPECT_EQ(reader.protocol->protocolNumber, 0);
    // A second reset on the same reader has to replace the T=0 protocol object of the first one.
    Reset(kT1Atr, 0x0E);
    EXPECT_EQ(reader.protocol->protocolNumber, 1);
}

TEST_F(GemCoreFixture, ResetFailures) {
    const struct {
        const char* what;
        Bytes atrAnswer, statusAnswer;
        int32_t status;
    } cases[] = {
        {"ATR of 34 bytes", GemAnswer(0x00, Bytes(34, 0x3B)), {}, cardcomm::swBadATR},
        {"ATR refused", GemAnswer(0xA0), {}, cardcomm::swBadATR},
        {"card not powered", GemAnswer(0x00, kGemT0Atr), GemAnswer(0x00, Hex("04 00 00 00 00 00")), cardcomm::swCardReaderError},
        {"short status", GemAnswer(0x00, kGemT0Atr), GemAnswer(0x00, Hex("06 00 00 00 00")), cardcomm::swCardReaderError},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        GemCore r(p);
        p.Out(Frame({0x12, 0x21})).In(c.atrAnswer);
        // Without a status answer no status request is scripted either: a bad ATR must end the
        // reset before the driver asks for the card status.
        if (!c.statusAnswer.empty()) p.Out(Frame({0x17})).In(c.statusAnswer);
        EXPECT_EQ(StatusOf([&] { r.ResetCard(); }), c.status) << c.what;
        EXPECT_TRUE(p.Finished()) << c.what;
        // The 34-byte ATR must not leave a length beyond the array, even though the reset failed.
        EXPECT_LE(r.atrLength, cardcomm::ProcessorCardReader::MaxAtrLength);
    }
}

TEST_F(GemCoreFixture, StatusBytesOfTheReader) {
    const struct {
        uint8_t status;
        // 0 is what StatusOf gives when the call throws nothing.
        int32_t word;
    } cases[] = {
        {0x00, 0},
        {0xE7, 0},
        {0x05, cardcomm::swResponseTooLong},
        {0x1B, cardcomm::swResponseTooLong},
        {0x10, cardcomm::swT1Error},
        {0xA4, cardcomm::swT1Error},
        {0x12, cardcomm::swCommandTooLong},
        {0x15, cardcomm::swCardNotReset},
        {0x1D, cardcomm::swBadATR},
        {0xA0, cardcomm::swBadATR},
        {0xA1, cardcomm::swCardError},  // no protocol object yet
        {0xA3, cardcomm::swCardError},
        {0xA2, cardcomm::swCardTimedOut},
        {0xE4, cardcomm::swT0Error},
        {0xE5, cardcomm::swT0Error},
        {0xF7, cardcomm::swCardPulled},
        {0xFB, cardcomm::swCardPulled},
        {0xF8, cardcomm::swCardError},
        {0x01, cardcomm::swCardReaderError},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        GemCore r(p);
        // Set directly instead of through a reset, so there is no protocol object yet. This is why
        // A1 and A3 end in the general swCardError in this table.
        r.cardState = CardReader::csCardPresent;
        // Every row answers with 90 00 as well, so only the status byte in front of it can cause
        // the different results.
        p.Out(Frame(Hex("13 00 A4 00 00 00"))).In(GemAnswer(c.status, Hex("90 00")));
        const uint8_t header[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
        uint8_t sw[2] = {};
        EXPECT_EQ(StatusOf([&] { r.SendT0Header(header, sw, 100); }), c.word) << int(c.status);
        if (c.word == cardcomm::swCardPulled) {
            EXPECT_EQ(r.cardState, CardReader::csCardPulled);
        }
    }
}

TEST_F(GemCoreFixture, CardErrorsOfTheProtocolInUse) {
    const uint8_t header[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
    uint8_t sw[2];
    Reset(kGemT0Atr, 0x06);
    // The same reader status now gets a protocol-specific error, because the reset has created a
    // protocol object.
    port.Out(Frame(Hex("13 00 A4 00 00 00"))).In(GemAnswer(0xA1));
    EXPECT_EQ(StatusOf([&] { reader.SendT0Header(header, sw, 100); }), cardcomm::swT0Error);
    Reset(kT1Atr, 0x0E);
    port.Out(Frame(Hex("13 00 A4 00 00 00"))).In(GemAnswer(0xA3));
    EXPECT_EQ(StatusOf([&] { reader.SendT0Header(header, sw, 100); }), cardcomm::swT1Error);
}

TEST_F(GemCoreFixture, FramingFaults) {
    // 9A BC contains letters, without which a change to lower case would alter less of the frame.
    Bytes lowerCase = GemAnswer(0x00, Hex("9A BC"));
    for (uint8_t& c : lowerCase)
        if (c >= 'A' && c <= 'F') c = uint8_t(c - 'A' + 'a');
    Bytes badCheck = GemAnswer(0x00, Hex("90 00"));
    // The last character is ETX, so size - 2 is the low digit of the check byte. F3 becomes F2,
    // which is still valid hex and fails only on its value.
    badCheck[badCheck.size() - 2] ^= 0x01;
    Bytes wrongEtx = GemAnswer(0x00, Hex("90 00"));
    wrongEtx.back() = 0x04;
    Bytes noEtx = GemAnswer(0x00, Hex("90 00"));
    noEtx.pop_back();
    // The hand-written frames carry correct check bytes, such as 61 ^ 03 ^ 90 = F2 and 60 ^ 00 =
    // 60, so it is the header or the length that gets them refused. Frames that stop early end in
    // a timeout instead.
    const struct {
        const char* what;
        Bytes answer;
        int32_t status;
    } cases[] = {
        {"lower-case hex", lowerCase, cardcomm::swCardReaderError},
        {"header", GemLine("610300900000F2\x03"), cardcomm::swCardReaderError},
        {"length 0", GemLine("600060\x03"), cardcomm::swCardReaderError},
        {"check byte", badCheck, cardcomm::swCardReaderError},
        {"ETX", wrongEtx, cardcomm::swCardReaderError},
        {"no ETX", noEtx, cardcomm::swCardTimedOut},
        {"characters missing", GemLine("600300"), cardcomm::swCardTimedOut},
    };
    for (const auto& c : cases) {
        ScriptedSerialPort p;
        GemCore r(p);
        p.Out(Frame(Hex("13 00 A4 00 00 00"))).In(c.answer);
        const uint8_t header[5] = {0x00, 0xA4, 0x00, 0x00, 0x00};
        uint8_t sw[2] = {};
        EXPECT_EQ(StatusOf([&] { r.SendT0Header(header, sw, 100); }), c.status) << c.what;
    }
}

// Stray characters never shift the answers of later commands: input that waits when a frame goes
// out, and the rest of a frame that could not be read, are dropped.
TEST(GemCore, StrayCharactersDoNotShiftLaterAnswers) {
    const Bytes selectAnswer = GemAnswer(0x00, Hex("90 00"));
    // The second entry waits on the line before the command goes out, the third arrives as its
    // answer. Extra characters in front spoil that one exchange; those behind it or on the idle
    // line do no harm.
    const cardcomm_test::StrayInputCase cases[] = {
        {"two characters before the answer", {}, GemLine("ZZ") + selectAnswer, cardcomm::swCardReaderError},
        {"one character before the answer", {}, GemLine("7") + selectAnswer, cardcomm::swCardReaderError},
        {"three characters before the answer", {}, GemLine("0A1") + selectAnswer, cardcomm::swCardReaderError},
        {"characters after the answer", {}, selectAnswer + GemLine("4F"), 0},
        {"characters on the idle line", GemLine("XY"), selectAnswer, 0},
    };
    for (const auto& c : cases) {
        // The two functions supply what differs between readers: the frame expected for a T=0
        // header and the frame that carries a status word back.
        cardcomm_test::ExpectStrayInputDropped<GemCore>(
            c, [](const uint8_t* h) { return Frame({0x13, h[0], h[1], h[2], h[3], 0x00}); },
            [](const Bytes& sw) { return GemAnswer(0x00, sw); });
    }
}

TEST_F(GemCoreFixture, T0Cases) {
    Reset(kGemT0Atr, 0x06);
    // Case 2 through the protocol: 13 and the header; data and status word back.
    port.Out(Frame(Hex("13 00 B0 00 00 02"))).In(GemAnswer(0x00, Hex("12 34 90 00")));
    uint8_t buffer[300] = {0x00, 0xB0, 0x00, 0x00, 0x02};
    uint16_t length = 5;
    reader.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("12 34 90 00"));
    // Case 3: 14, header and data.
    port.Out(Frame(Hex("14 00 D6 00 00 02 AA BB"))).In(GemAnswer(0x00, Hex("90 00")));
    const uint8_t update[] = {0x00, 0xD6, 0x00, 0x00, 0x02, 0xAA, 0xBB};
    uint8_t sw[2];
    reader.SendT0Data(update, sw, 100);
    EXPECT_EQ(Bytes(sw, sw + 2), Hex("90 00"));
    EXPECT_TRUE(port.Finished());

    // P3 = 0 reads only a bare status word.
    uint8_t receive[cardcomm::ProcessorCardReader::T0ReceiveCapacity];
    const uint8_t readAll[] = {0x00, 0xB0, 0x00, 0x00, 0x00};
    port.Out(Frame(Hex("13 00 B0 00 00 00"))).In(GemAnswer(0x00, Hex("6C 10")));
    EXPECT_EQ(reader.ReceiveT0Data(readAll, receive, 100), 2);
    port.Out(Frame(Hex("13 00 B0 00 00 00"))).In(GemAnswer(0x00, Hex("01 90 00")));
    // With P3 = 0 three bytes are neither a bare status word nor a length that was asked for.
    EXPECT_EQ(StatusOf([&] { reader.ReceiveT0Data(readAll, receive, 100); }), cardcomm::swT0Error);
    // An answer of the wrong length to a P3 above 252 is too long for the reader.
    const uint8_t readMany[] = {0x00, 0xB0, 0x00, 0x00, 0xFD};
    port.Out(Frame(Hex("13 00 B0 00 00 FD"))).In(GemAnswer(0x00, Hex("01 90 00")));
    EXPECT_EQ(StatusOf([&] { reader.ReceiveT0Data(readMany, receive, 100); }), cardcomm::swResponseTooLong);

    // 250 data bytes do not fit a frame: nothing is written.
    const size_t before = port.written.size();
    Bytes big = Hex("00 D6 00 00 FA");
    // Command byte 14, the 5-byte header and 250 data bytes make 256, one more than the length
    // byte of a frame can state.
    big.insert(big.end(), 250, 0x11);
    EXPECT_EQ(StatusOf([&] { reader.SendT0Data(big.data(), sw, 100); }), cardcomm::swCommandTooLong);
    EXPECT_EQ(port.written.size(), before);
    EXPECT_TRUE(port.Finished());
}

TEST_F(GemCoreFixture, T1CommandsGoOutWhole) {
    Reset(kT1Atr, 0x0E);
    // The APDU follows command byte 15 unchanged, with Lc and Le, and the whole answer comes back
    // in one frame; no T=1 block is built on this side.
    port.Out(Frame(Hex("15 00 A4 04 00 02 3F 00 00"))).In(GemAnswer(0x00, Hex("6F 01 90 00")));
    uint8_t buffer[16] = {0x00, 0xA4, 0x04, 0x00, 0x02, 0x3F, 0x00, 0x00};
    uint16_t length = 8;
    reader.Transmit(buffer, length, sizeof buffer);
    EXPECT_EQ(Bytes(buffer, buffer + length), Hex("6F 01 90 00"));
    // An answer longer than the caller's buffer.
    port.Out(Frame(Hex("15 00 B0 00 00 00"))).In(GemAnswer(0x00, Hex("01 02 03 04 05 90 00")));
    // The answer has 7 bytes and the buffer 6, so it must be refused and not cut short.
    uint8_t small[6] = {0x00, 0xB0, 0x00, 0x00, 0x00, 0xEE};
    length = 5;
    EXPECT_EQ(StatusOf([&] { reader.Transmit(small, length, sizeof small); }), cardcomm::swResponseTooLong);
    EXPECT_TRUE(port.Finished());
}

TEST_F(GemCoreFixture, CheckCardAndPowerDown) {
    reader.cardState = CardReader::csCardPresent;
    reader.PowerDown();  // never reset: nothing goes out
    EXPECT_TRUE(port.written.empty());
    // A card that is present but not powered is enough for CheckCard; it returns normally.
    port.Out(Frame({0x17})).In(GemAnswer(0x00, Hex("04 00 00 00 00 00")));
    reader.CheckCard();
    EXPECT_EQ(reader.cardState, CardReader::csCardPresent);
    port.Out(Frame({0x17})).In(GemAnswer(0x00, Hex("00 00 00 00 00 00")));
    EXPECT_EQ(StatusOf([&] { reader.CheckCard(); }), cardcomm::swNoCardInReader);
    EXPECT_EQ(reader.cardState, CardReader::csNoCard);

    Reset(kGemT0Atr, 0x06);
    // After a reset the card has power, so this time the power-down command 11 is really sent.
    port.Out(Frame({0x11})).In(GemAnswer(0x00));
    reader.PowerDown();
    EXPECT_TRUE(port.Finished());
    port.failWrites = true;
    reader.PowerDown();  // the failure stays inside
    // In contrast to PowerDown, CheckCard passes the failed write on, as swNoCardReader.
    EXPECT_EQ(StatusOf([&] { reader.CheckCard(); }), cardcomm::swNoCardReader);
}

}  // namespace
